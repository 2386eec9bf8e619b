// The parameter set of the monitor programs: read from a command line and the "/FU" file it names, and
// written as such a file by a starter.
#pragma once

#include "c_ref_string.h"

#include <windows.h>

#include <cstdint>

// Owns the text being parsed: the command line, later the parameter file's content.
class CArgumentText {
public:
    virtual ~CArgumentText() = default;
    CRefString m_argument;
};

constexpr int kParamValueSize = 260; // name and value outs of GetArgument
constexpr int kParamNameMax = 79;
constexpr int kParamLineSize = 276;
// "/FU" files naming further files are followed this deep.
constexpr int kParamFileDepth = 3;

class CCommandParam : public CArgumentText {
public:
    CCommandParam() { Clear(); }

    void Clear();
    BOOL WriteParamFile(const WCHAR* printer, const WCHAR* port, const WCHAR* model);
    BOOL MakeTempName();
    BOOL WriteParamLines();
    // Deletes a parameter file named as given or in the temporary folder; any other file is kept.
    BOOL DeleteParamFile(const WCHAR* name);
    // 1 done; 0 a parameter file could not be read or named files too deep.
    BOOL Parse();
    // The value's length (0 for a flag), -1 when there is no such switch or its value does not fit.
    int GetArgument(int index, WCHAR* name, WCHAR* value);
    void ApplySwitch(const WCHAR* name, const WCHAR* value);

    CRefString m_tempFolder;
    int m_r, m_s, m_e, m_c, m_u;
    CRefString m_printer, m_driver, m_port, m_model;
    CRefString m_paramFile;
    CRefString m_writtenFile;
    CRefString m_job, m_oxm;
    int m_i;
    int m_registryRoot;
    int m_spl;
    int64_t m_window;
    int m_dp, m_a;
    CRefString m_t, m_l, m_n, m_ic, m_cn;
    int m_asmrt;
    CRefString m_tc;
    int m_ppop;
    CRefString m_x, m_ps;
    int m_bsr;
    CRefString m_rp;
    int m_td, m_plu, m_fe, m_fs;

private:
    BOOL ParseAt(int depth);
    void TakeTempFolder();
};
