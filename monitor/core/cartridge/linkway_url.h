// The support and purchase addresses that the driver's web-link module knows for a printer.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

// The categories the status library answers itself before asking the module.
constexpr BYTE LW_CT_BUYINK = 2;
constexpr BYTE LW_CT_ELINK = 6;
constexpr BYTE LW_CT_SMART = 7;
constexpr BYTE LW_CT_SINTRO = 11;

class CLinkwayUrl : public CBaseObject {
public:
    explicit CLinkwayUrl(const WCHAR* printer);
    CLinkwayUrl(const CLinkwayUrl&) = delete;
    CLinkwayUrl& operator=(const CLinkwayUrl&) = delete;
    ~CLinkwayUrl() override;

    // 0 copied, 2 buffer too small (size set to what the address needs, in bytes), 1 no address (buffer
    // and size untouched). additional may be null.
    int GetLinkwayUrl(WCHAR* out, const WCHAR* additional, BYTE category, DWORD* size);
    BOOL ReadModelInfo();
    BOOL GetModulePath(CRefString& out);

    const CRefString& ModelName() const { return m_modelName; }
    const CRefString& DataFile() const { return m_dataFile; }

private:
    BOOL ReadDataFile(CRefString& dataFile, CRefString& driverName);

    CRefString m_printerName;
    CRefString m_modelName;
    CRefString m_dataFile;
    HGLOBAL m_urlBuffer = nullptr;
};
