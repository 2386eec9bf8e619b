/*
 * Holds the one context that describes a printer, and the settings read from a model profile.
 * InitializeStatusLibrary puts both to their start values; SetPrinterInformation then resolves the
 * printer's paths and registry keys, and ReadModelProfile fills settings from an INI section.
 * BaseInfo and GetModelProfile hand out references, so callers share the same state. m_state tells
 * how far the resolving got.
 */
#include "base_info.h"

#include "bounded_format.h"
#include "driver_helper.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "system_helpers.h"
#include "c_func_log.h"
#include "window_map.h"

namespace {

constexpr int kPathChars = MAX_PATH;
constexpr const WCHAR* kBaseDriverKeyPrefix = u"Software\\Orvex\\WLN3\\Driver\\";

bool empty(const WCHAR* text) {
    return !text || !*text;
}

ModelProfile g_modelProfile = DefaultModelProfile();

} // namespace

CBaseInfo& BaseInfo() {
    // The driver helper's state is made first so that it outlives the context, whose destructor closes
    // the helper when the library is unloaded.
    [[maybe_unused]] static const BOOL helperFirst = IsDriverHelperOpen();
    static CBaseInfo info;
    return info;
}

ModelProfile& GetModelProfile() {
    return g_modelProfile;
}

ModelProfile DefaultModelProfile() {
    return ModelProfile{-1, 4, 0, 0, 0, IsWindowsNT() ? 1 : 0, 0};
}

CBaseInfo::~CBaseInfo() {
    if (m_windowMap)
        CloseHandle(m_windowMap);
    m_windowMap = nullptr;
    CloseDriverHelper();
}

// Empties only what is derived from the printer. The four given names stay, so
// SetPrinterInformation can call this after it has stored them.
void CBaseInfo::ClearResolved() {
    m_profilePath.Empty();
    m_resDllPath.Empty();
    m_bmpDllPath.Empty();
    m_targetKey.Empty();
    m_installPath.Empty();
    m_driverKey.Empty();
    m_utilityPath.Empty();
}

void CBaseInfo::Reset() {
    m_printerName.Empty();
    m_driverName.Empty();
    m_portName.Empty();
    m_modelId.Empty();
    ClearResolved();
    m_windowMap = nullptr;
    m_state = -1;
}

// Gives -1 when a name is missing or the driver helper does not open, 0 when no resource library
// is found, and 1 when there is one. Without a profile it returns 0 early and does not write
// created, so the caller sets that beforehand.
int CBaseInfo::SetPrinterInformation(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                     const WCHAR* modelId, const WCHAR* profilePath, const WCHAR* resourcePath,
                                     BOOL* created) {
    CFuncLog log(u"CBaseInfo::SetPrinterInformation");
    m_state = -1;
    if (empty(printer) || empty(driver) || empty(port) || empty(modelId))
        return -1;
    m_printerName = printer;
    m_driverName = driver;
    m_portName = port;
    m_modelId = modelId;
    if (OpenDriverHelper(2, driver) != 1)
        return -1;
    m_state = 0;
    // Nothing of the previous printer may survive: a profile-less printer would otherwise write into
    // the previous printer's monitoring target.
    ClearResolved();

    WCHAR path[kPathChars] = {};
    if (!empty(profilePath))
        m_profilePath = profilePath;
    else if (GetModelProfilePath(path, kPathChars, driver, modelId, printer) && path[0])
        m_profilePath = path;
    if (m_profilePath.IsEmpty())
        return 0;

    if (!empty(resourcePath)) {
        m_resDllPath = resourcePath;
        m_state = 1;
    } else {
        path[0] = 0;
        if (GetResDllPath(path, driver, modelId, printer) && path[0]) {
            m_resDllPath = path;
            m_state = 1;
        }
    }
    // The lookups share one buffer, so it is emptied before each to keep an earlier path from
    // passing as the result.
    path[0] = 0;
    if (GetBmpDllPath(path, driver, modelId, printer))
        m_bmpDllPath = path;

    WCHAR target[kTargetPathSize] = {};
    int network = 0;
    BOOL made = FALSE;
    if (GetMonitoringTarget(printer, port, modelId, &network, target, kTargetPathSize, &made) == 0)
        m_targetKey = target;
    if (created)
        *created = made;

    path[0] = 0;
    if (GetInstallPath(path, driver, modelId, printer))
        m_installPath = path;
    m_driverKey = kBaseDriverKeyPrefix;
    m_driverKey += driver;

    WCHAR utility[kPathChars] = {};
    GetPrivateProfileStringW(modelId, u"UTILITY", u"", utility, kPathChars, m_profilePath);
    m_utilityPath = m_installPath;
    const int64_t length = m_installPath.GetLength();
    if (length == 0 || m_installPath.GetString()[length - 1] != u'\\')
        m_utilityPath += u"\\";
    m_utilityPath += utility;
    log.Write(u"state = %d\n", m_state);
    return m_state;
}

void ReadModelProfile(const WCHAR* section, const WCHAR* profileFile) {
    // The fallbacks are fresh defaults, not the current values, so nothing of an earlier model
    // stays in the five fields read here.
    const ModelProfile defaults = DefaultModelProfile();
    ModelProfile& p = g_modelProfile;
    auto read = [&](const WCHAR* key, int fallback) {
        // The API returns an unsigned value; the cast turns a fallback of -1 back from 4294967295
        // into -1.
        return int(GetPrivateProfileIntW(section, key, fallback, profileFile));
    };
    p.inkColorNum = read(u"INKCOLORNUM", defaults.inkColorNum);
    p.setupUtility = read(u"SetupUtility", defaults.setupUtility);
    p.commErrDisableTime = read(u"CommErrDisableTime", defaults.commErrDisableTime);
    p.maintenanceTankNum = read(u"MaintenanceTankNum", defaults.maintenanceTankNum);
    p.inkTankViewCtrl = read(u"InkTankViewCtrl", defaults.inkTankViewCtrl);
}

// Has to come before SetPrinterInformation, since Reset empties what that stores.
void InitializeStatusLibrary() {
    BaseInfo().Reset();
    g_modelProfile = DefaultModelProfile();
    ReadFuncLogSwitch();
}
