// The printer context: the one printer this process's status library works for, with everything that
// belongs to it resolved once per export call, and the model profile values the window exports read.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

class CBaseInfo : public CBaseObject {
public:
    CBaseInfo() = default;
    CBaseInfo(const CBaseInfo&) = delete;
    CBaseInfo& operator=(const CBaseInfo&) = delete;
    ~CBaseInfo() override;

    // The new state: -1 no usable context, 0 no resource module, 1 complete. created may be null.
    int SetPrinterInformation(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                              const WCHAR* profilePath, const WCHAR* resourcePath, BOOL* created);
    int IsEnablePrnInfo() const { return m_state; }
    // Every string empty, no window-map handle, state -1: the context as the library loads it.
    void Reset();

    CRefString m_printerName;
    CRefString m_driverName;
    CRefString m_portName;
    CRefString m_modelId;
    CRefString m_profilePath;
    CRefString m_resDllPath;
    CRefString m_bmpDllPath;
    CRefString m_targetKey;
    CRefString m_installPath;
    CRefString m_driverKey;
    CRefString m_utilityPath;
    HANDLE m_windowMap = nullptr;
    int m_state = -1;

private:
    void ClearResolved();
};

// The model profile values; all fields keep their load values until a window export reads a profile.
struct ModelProfile {
    int lastRealStatus;
    int inkColorNum;
    int setupUtility;
    int commErrDisableTime;
    int maintenanceTankNum;
    int isWindowsNT;
    int inkTankViewCtrl;
};

CBaseInfo& BaseInfo();
ModelProfile& GetModelProfile();
// The record as the library loads it: 4 inks, no tank, the NT flag of this system.
ModelProfile DefaultModelProfile();
// Missing keys take the load values, never the values of the previous section.
void ReadModelProfile(const WCHAR* section, const WCHAR* profileFile);
// What the library does when it is loaded, before any export runs: the context and the profile values
// reset and the function log switched by the user's "log" value.
void InitializeStatusLibrary();
