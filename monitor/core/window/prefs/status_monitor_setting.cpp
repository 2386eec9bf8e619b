/*
 * Chooses one of two dialogs, hands it the caller's strings, runs it modally and turns its end
 * into a return code. Only OK goes on to the startup entry and the tray program, both given the
 * tray setting read from the closed dialog.
 */
#include "status_monitor_setting.h"

#include "c_func_log.h"
#include "c_setup_script.h"
#include "driver_lookup.h"
#include "env_dlg.h"
#include "env_dlg2.h"
#include "startup_entry.h"

int StatusMonitorSetting(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                         const WCHAR* profilePath, const WCHAR* resourcePath) {
    CFuncLog log(u"StatusMonitorSetting");
    CWlnEnvDlg plain;
    CWlnEnvDlg2 inkOrder;
    const CRefString module =
        GetPrivateRegString(printer, CRefString(u"Software\\Orvex\\WLN3\\Driver\\") + (driver ? driver : u""), u"SMRT_QUILLA");
    log.Write(u"Smart QUILLA dll = %s\n", module.GetString());
    bool variant;
    // A named module decides alone: if its file is missing the plain dialog opens, even with a
    // site number in the profile.
    if (!module.IsEmpty()) {
        variant = FileExists(module) != FALSE;
    } else {
        WCHAR site[64] = {};
        GetPrivateProfileStringW(modelId, u"QuillaJpSiteNum", u"", site, 64, profilePath);
        variant = site[0] != 0;
    }
    CWlnEnvDlg& dialog = variant ? static_cast<CWlnEnvDlg&>(inkOrder) : plain;
    // The dialog gets empty strings for null arguments, while the tray calls after OK receive the
    // caller's pointers unchanged.
    dialog.m_printerName = printer ? printer : u"";
    dialog.m_driverName = driver ? driver : u"";
    dialog.m_portName = port ? port : u"";
    dialog.m_modelId = modelId ? modelId : u"";
    dialog.m_profilePath = profilePath ? profilePath : u"";
    dialog.m_resourcePath = resourcePath ? resourcePath : u"";
    dialog.Initialize();
    if (!dialog.IsInitialized())
        return -1;
    switch (dialog.DoModal()) {
    case IDOK: {
        const int tray = dialog.GetTrayIconEnable();
        RegStartupEntry(tray, printer, driver, port, modelId);
        StartTrayIconExe(tray, printer, driver, port, modelId);
        return 0;
    }
    case IDCANCEL: return 1;
    default: return -3;
    }
}
