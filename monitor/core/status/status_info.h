// The status decoder: a printer's status reply (or a status number forced by the caller) into a
// status object carrying the decoded record and its row of the status information table.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"
#include "printer_status.h"

#include <windows.h>
#include <winspool.h>

#include <cstdint>

class CStatusInfo : public CBaseObject {
public:
    BOOL Initialize(const WCHAR* profilePath);
    // NULL when the reply is unsound or no row fits; the caller deletes the object.
    CPrinterStatus* CreateStatusObject(uint32_t channel, const BYTE* reply, DWORD length, int forcedStatus,
                                       int networkFlag, int jobReset);

    static BOOL ConvertStatusInfo(PrinterStatusRecord* record, const BYTE* reply, DWORD length);
    static BOOL ConvertBinaryStatus(PrinterStatusRecord* record, const BYTE* reply, DWORD length);
    static BOOL ConvertAsciiStatus(PrinterStatusRecord* record, const BYTE* reply, DWORD length);
    static uint16_t GetStatusNo(const PrinterStatusRecord* record);
    static int SearchStatusInfo(int kind, int realStatus);
    static BOOL CheckPrinterOffline(const WCHAR* printerName);
    // The derived bit sets of a decoded record.
    static uint64_t InkStateBits(const PrinterStatusRecord& record);
    static void DeriveBits(PrinterStatusRecord& record);

    CRefString m_profilePath;
    BOOL m_hasHtm = FALSE;

private:
    void SetTroubleDialogInfo(CPrinterStatus& status);
};
