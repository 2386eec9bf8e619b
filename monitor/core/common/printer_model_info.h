// What the status library knows of a printer's model: its driver data file and its model name, read
// once when the object is made.
#pragma once

#include "c_ref_string.h"

#include <windows.h>

#include <vector>

class CPrinterModelInfo {
public:
    // A printer that cannot be opened, or whose driver cannot be read, leaves both texts empty.
    explicit CPrinterModelInfo(const WCHAR* printer);
    ~CPrinterModelInfo();

    // A copy of the data file's path; empty when it was not read.
    CRefString GetDataFile() const { return m_dataFile; }
    CRefString GetModelName() const { return m_modelName; }
    CRefString GetPrinterName() const { return m_printerName; }

private:
    CRefString m_printerName;
    CRefString m_modelName;
    CRefString m_dataFile;
    std::vector<BYTE> m_work; // the driver information as the spooler answered
};
