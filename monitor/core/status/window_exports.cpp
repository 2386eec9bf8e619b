// The window and pop-up exports. Each is one call from start to end: the driver helper it opens, the
// modules it loads and the guards it takes are all gone again when it returns.
#include "window_exports.h"

#include "base_info.h"
#include "bounded_format.h"
#include "c_func_log.h"
#include "c_ref_string.h"
#include "c_registry_key.h"
#include "detail.h"
#include "driver_helper.h"
#include "driver_lookup.h"
#include "entry_icon_dlg.h"
#include "fterr_env_dlg.h"
#include "icon_install.h"
#include "ink_order.h"
#include "linkway_url.h"
#include "monitoring_target.h"
#include "one_shot_query.h"
#include "package_popup.h"
#include "param_file.h"
#include "printer_status.h"
#include "resource_modules.h"
#include "startup_entry.h"
#include "status_monitor_setting.h"
#include "status_info.h"
#include "system_helpers.h"

#include <shellapi.h>
#include <winspool.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace watchcore {

namespace {

// Opens status views, dialogs and pop-ups for one printer and works out its web addresses. Entry
// points that need printer details hand the caller's names to BaseInfo().SetPrinterInformation,
// and later steps read paths and keys back from that shared object. For a window, modules are
// loaded and made current first, then the dialog runs modally, then ModuleScope takes the modules
// down. Both status views share RunStatusView, while the pop-ups pass straight through to helpers
// under a HelperScope. Success is not one number: the views answer 0, the tray and icon calls 1.
constexpr const WCHAR* kRunKey = u"software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr uint32_t kNetworkModeBit = 0x8000;

// Ties CloseDriverHelper to the end of the scope, so early returns close the helper too. Callers
// pass kind 1 with a printer name and kind 2 with a driver name. A copy would close a second time,
// so keep it a plain local.
struct HelperScope {
    HelperScope(int kind, const WCHAR* name) { OpenDriverHelper(kind, name); }
    ~HelperScope() { CloseDriverHelper(); }
};

// The modules a window export loaded and made current; unloaded and cleared when it returns.
struct ModuleScope {
    // Null means not loaded by this scope, which is how the destructor decides what to clear and
    // free. Call each loader once at most: a second call would overwrite the handle and leave the
    // first module loaded.
    HMODULE resources = nullptr;
    HMODULE bitmaps = nullptr;
    BOOL LoadResources(const WCHAR* path) {
        // A null or empty path fails without reaching LoadLibraryW, and a failure leaves the
        // current modules as they were.
        resources = path && *path ? LoadLibraryW(path) : nullptr;
        if (!resources)
            return FALSE;
        SetCurrentResourceModule(resources);
        SetCurrentStringModule(resources);
        return TRUE;
    }
    BOOL LoadBitmaps(const WCHAR* path) {
        bitmaps = path && *path ? LoadLibraryW(path) : nullptr;
        if (!bitmaps)
            return FALSE;
        SetBitmapModule(bitmaps);
        return TRUE;
    }
    // The settings are cleared before FreeLibrary so that they do not keep an unloaded handle.
    // They go to null, not back to an earlier value, so a nested scope would leave the outer one
    // without its modules.
    ~ModuleScope() {
        if (resources) {
            SetCurrentResourceModule(nullptr);
            SetCurrentStringModule(nullptr);
            FreeLibrary(resources);
        }
        if (bitmaps) {
            SetBitmapModule(nullptr);
            FreeLibrary(bitmaps);
        }
    }
};

BOOL Empty(const WCHAR* text) { return !text || !*text; }

// Exact, case-sensitive match. This word stored in place of an address means that CLinkwayUrl has
// to supply the real one.
BOOL IsLinkway(const CRefString& address) { return std::u16string(address.GetString()) == u"LINKWAY"; }

// The first visit of a printer whose tray icon is on but which has no logon entry yet: the launcher asks
// whether the icon should be placed, in a process of its own.
void OfferTrayIconEntry(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId) {
    CFuncLog log(u"OfferTrayIconEntry");
    // The key path comes from the shared context, so SetPrinterInformation must have run for this
    // printer. A missing TrayIconEnable reads as 0 and ends the offer.
    CRegistryKey target(HKEY_CURRENT_USER, BaseInfo().m_targetKey, FALSE, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!target.IsOpen() || target.QueryDword(u"TrayIconEnable", 0) == 0)
        return;
    const WCHAR* name = Empty(printer) ? port : printer;
    CRegistryKey run(HKEY_CURRENT_USER, kRunKey, FALSE, KEY_QUERY_VALUE);
    // A non-empty value means the logon entry is already there. If the Run key itself cannot be
    // opened, the offer still goes ahead.
    if (run.IsOpen() && !run.QueryString(name ? name : u"", u"").IsEmpty())
        return;
    WCHAR launcher[MAX_PATH] = {};
    if (!GetDriverExePath(launcher, MAX_PATH, u"O_SRUN", u"Watchlaunch.EXE", driver, modelId, printer) ||
        !*launcher)
        return;
    if (EntryQuestionOpen(printer))
        return;
    if (!IsSafeSwitchValue(name)) {
        log.Write(u"printer name unfit for a switch: no entry offer");
        return;
    }
    const std::u16string printerName = name ? name : u"";
    WCHAR text[600] = {};
    // The number after /P is the length of the name in UTF-16 units: a printer called Office gives
    // /TD, a line break, then /P6 "Office".
    FormatToBuffer(text, 600, u"/TD\r\n/P%d \"%s\"", int(printerName.size()), printerName.c_str());
    CParamFile file;
    DWORD written = 0;
    // The size is in bytes and leaves out the terminator, so 20 characters are written as 40
    // bytes.
    if (!file.WriteNew(text, DWORD(StrLen(text) * sizeof(WCHAR)), &written))
        return;
    WCHAR command[2 * MAX_PATH + 16] = {};
    if (!FormatParamCommandLine(command, 2 * MAX_PATH + 16, launcher, file.GetName(), nullptr) ||
        !RunProgram(command)) {
        log.Write(u"launcher not started: %s", launcher);
        // No launcher has taken the file over, so it is removed here.
        file.DeleteFile();
        return;
    }
    // The launcher owns the file from here.
    file.FreeNames();
}

// Returns 0 after the window has closed and 1 when it was not shown. With fatal set there is no
// tray icon offer, the window gets m_fatalOnly, and a disabled monitor alone does not stop it.
int RunStatusView(BOOL fatal, int viewType, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                  const WCHAR* modelId, const WCHAR* profilePath, const WCHAR* resourcePath, const void* block,
                  DWORD blockSize) {
    if (!Empty(printer) && IsMonitorDisabled(printer)) {
        if (!fatal)
            return 1;
        // The monitor is disabled, so the fatal view goes on only if the queue's WLNMode value can
        // be read and is 1. A queue that does not open ends up with ERROR_INVALID_HANDLE and is
        // given up too.
        HANDLE handle = nullptr;
        DWORD type = 0, mode = 0, needed = 0;
        const BOOL open = OpenPrinterForUse(printer, &handle);
        const DWORD status = open ? GetPrinterDataW(handle, const_cast<LPWSTR>(u"WLNMode"), &type,
                                                    reinterpret_cast<LPBYTE>(&mode), sizeof mode, &needed)
                                  : ERROR_INVALID_HANDLE;
        if (open)
            ClosePrinter(handle);
        if (status != ERROR_SUCCESS || mode != 1)
            return 1;
    }
    CBaseInfo& info = BaseInfo();
    if (info.SetPrinterInformation(printer, driver, port, modelId, profilePath, resourcePath, nullptr) < 0)
        return 1;
    // Declared ahead of the window object so that the modules outlast it on the way out.
    ModuleScope modules;
    if (!modules.LoadResources(resourcePath))
        return 1;
    // Bitmaps are optional here and a failed load is ignored, whereas PrEntryIconDlg gives up
    // without them.
    if (!info.m_bmpDllPath.IsEmpty())
        modules.LoadBitmaps(info.m_bmpDllPath);
    if (!fatal)
        OfferTrayIconEntry(printer, driver, port, modelId);
    ReadModelProfile(modelId, profilePath);
    auto detail = std::make_unique<CDetail>();
    if (fatal)
        detail->m_fatalOnly = TRUE;
    SetCurrentDetail(detail.get());
    const void* passed = block;
    // A type 3 block shorter than 4 bytes is dropped: with blockSize 2 the window gets a null
    // block and size 0. The fatal view hands its block on as it came.
    if (!fatal && viewType == 3 && blockSize < 4)
        passed = nullptr;
    detail->DoModal(printer, port, modelId, profilePath, 0, viewType, passed, passed ? blockSize : 0,
                    modules.resources);
    detail.reset();
    SetCurrentDetail(nullptr);
    return 0;
}

// The size rule of every address the export hands out.
int CopyAddress(const WCHAR* address, DWORD* size, WCHAR* out) {
    // Sizes count bytes with the terminator: the text abc needs (3 + 1) * 2 = 8.
    const DWORD needed = DWORD(StrLen(address) + 1) * 2;
    int result = 2;
    // 0 means copied; 2 means that size or out is null or the room is too small. The needed size
    // is reported in both cases, so a caller can ask with a null out first and then call again.
    if (size && *size >= needed && out) {
        std::memcpy(out, address, needed);
        result = 0;
    }
    if (size)
        *size = needed;
    return result;
}

CRefString SupportAddressOf(const CRegistryKey& key) { return key.QueryString(u"TSupportURL", u""); }

// "TSupportURL" of the driver's support key: subkey "E", else the first non-empty one of its subkeys.
BOOL ReadSupportAddress(const WCHAR* driver, CRefString& out) {
    const CRefString path = CRefString(u"software\\Orvex\\") + driver + u" TS_URL";
    CRegistryKey key(HKEY_LOCAL_MACHINE, path, FALSE, KEY_READ);
    if (!key.IsOpen() && !key.OpenLocalMachine32(path))
        return FALSE;
    // Each subkey in the normal view, else in the 32-bit view.
    auto addressOf = [&](const CRefString& name) {
        const CRefString subPath = path + u"\\" + name;
        CRegistryKey sub(HKEY_LOCAL_MACHINE, subPath, FALSE, KEY_READ);
        if (!sub.IsOpen() && !sub.OpenLocalMachine32(subPath))
            return CRefString();
        return SupportAddressOf(sub);
    };
    out = addressOf(CRefString(u"E"));
    // A hit in "E" skips this walk. The walk may meet "E" again, which just yields nothing once
    // more, and an empty name marks the end of the subkeys.
    for (DWORD i = 0; out.IsEmpty(); ++i) {
        const CRefString name = key.EnumKey(i);
        if (name.IsEmpty())
            break;
        out = addressOf(name);
    }
    return !out.IsEmpty();
}

// The ink levels for the purchase address, read once from the printer; empty when they cannot be read.
CRefString InkStatusSuffix(int mode) {
    CBaseInfo& info = BaseInfo();
    CGetPrinterStatus query;
    HGLOBAL reply = nullptr;
    const int32_t length = query.ProcMain(info.m_printerName, &reply);
    CRefString suffix;
    // Without a usable reply the suffix stays empty, and the purchase address goes out without ink
    // levels.
    if (length > 0 && reply) {
        CStatusInfo decoder;
        decoder.Initialize(info.m_profilePath);
        const auto* bytes = static_cast<const BYTE*>(GlobalLock(reply));
        // The network flag is passed as the masked value, 0x8000 or 0, not as 1 or 0.
        std::unique_ptr<CPrinterStatus> status(decoder.CreateStatusObject(
            query.m_channel, bytes, DWORD(length), 0, int(query.m_mode & kNetworkModeBit), 0));
        GlobalUnlock(reply);
        PrinterStatusRecord record{};
        if (status && status->CopyRecord(&record))
            suffix = GetInkStatusURL(record, mode);
    }
    // Freed outside the success branch, so that a reply handed over by a failed query is released
    // too.
    if (reply)
        GlobalFree(reply);
    return suffix;
}

BOOL WantsInkStatus() {
    CBaseInfo& info = BaseInfo();
    // Two conditions must hold: EnableStatUrl is 1 in the profile section named after the model,
    // and the resource module has string 31086.
    if (GetPrivateProfileIntW(info.m_modelId, u"EnableStatUrl", 0, info.m_profilePath) != 1)
        return FALSE;
    // Eight characters suffice because only the presence of the string matters: LoadStringW cuts
    // longer text and returns 0 for a missing one. Call this while a ModuleScope holds the string
    // module.
    WCHAR probe[8] = {};
    return LoadStringW(GetCurrentStringModule(), 31086, probe, 8) > 0;
}

} // namespace

// A null printer gives the bare prefix, so calls without a name share one guard. Characters are
// swapped one for one in place, which keeps the length.
void DocumentPropertiesMutexName(const WCHAR* printer, WCHAR* out, size_t size) {
    FormatToBuffer(out, size, u"WLN3 CallDocumentProperties /DP_%s", printer ? printer : u"");
    for (WCHAR* p = out; *p; ++p)
        if (*p == u'\\')
            *p = u'/';
}

BOOL EntryQuestionOpen(const WCHAR* printer) { return CEntryIconDlg::MultiEntryIconDlgCheck(printer); }

int PrStartView(int viewType, const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                const WCHAR* profilePath, const WCHAR* resourcePath, const void* block, DWORD blockSize) {
    CFuncLog log(u"PrStartView");
    return RunStatusView(FALSE, viewType, printer, driver, port, modelId, profilePath, resourcePath, block,
                         blockSize);
}

int PrnStartViewFE(int viewType, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                   const WCHAR* modelId, const WCHAR* profilePath, const WCHAR* resourcePath, const void* block,
                   DWORD blockSize) {
    CFuncLog log(u"PrnStartViewFE");
    return RunStatusView(TRUE, viewType, printer, driver, port, modelId, profilePath, resourcePath, block,
                         blockSize);
}

int PrStartPreference(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                      const WCHAR* profilePath, const WCHAR* resourcePath) {
    CFuncLog log(u"PrStartPreference");
    // The paths are left null for the shared context and go directly to StatusMonitorSetting
    // instead.
    const int state = BaseInfo().SetPrinterInformation(printer, driver, port, modelId, nullptr, nullptr, nullptr);
    if ((!Empty(printer) && IsMonitorDisabled(printer)) || state < 0)
        return 1;
    return StatusMonitorSetting(printer, driver, port, modelId, profilePath, resourcePath);
}

int PrFatalErrorSetting(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId) {
    CFuncLog log(u"PrFatalErrorSetting");
    if (Empty(printer) || Empty(driver) || Empty(modelId))
        return -10;
    WCHAR found[261] = {};
    // Without a port the queue is asked for it. The driver it reports lands in a throwaway buffer,
    // so the caller's driver name stays in force.
    if (Empty(port)) {
        WCHAR unusedDriver[261] = {};
        GetPrinterDriverAndPort(printer, unusedDriver, found);
        port = found;
    }
    CBaseInfo& info = BaseInfo();
    if (info.SetPrinterInformation(printer, driver, port, modelId, nullptr, nullptr, nullptr) < 0)
        return -10;
    CWlnFtErrEnvDlg dialog;
    dialog.m_printerName = info.m_printerName;
    dialog.m_driverName = info.m_driverName;
    dialog.m_portName = info.m_portName;
    dialog.m_modelId = info.m_modelId;
    dialog.m_profilePath = info.m_profilePath;
    dialog.m_resourcePath = info.m_resDllPath;
    dialog.Initialize();
    return dialog.DoModal();
}

int PrEntryIconDlg(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId) {
    CFuncLog log(u"PrEntryIconDlg");
    CBaseInfo& info = BaseInfo();
    if (info.SetPrinterInformation(printer, driver, port, modelId, nullptr, nullptr, nullptr) < 0)
        return -1;
    ModuleScope modules;
    if (!modules.LoadResources(info.m_resDllPath) || !modules.LoadBitmaps(info.m_bmpDllPath))
        return -1;
    CRegistryKey target(HKEY_CURRENT_USER, info.m_targetKey, FALSE, KEY_QUERY_VALUE | KEY_SET_VALUE);
    HANDLE mutex = nullptr;
    // The question's mutex is taken after the other steps that can fail, so the failure returns
    // have none to release.
    if (!target.IsOpen() || !CEntryIconDlg::CreateMutex(printer, &mutex))
        return -1;
    CEntryIconDlg dialog;
    if (dialog.DoModal() == IDOK) {
        RegStartupEntry(1, printer, driver, port, modelId);
        StartTrayIconExe(1, printer, driver, port, modelId);
    } else {
        // With the value at 0, OfferTrayIconEntry returns early at the next visit, so a declined
        // question is not repeated.
        target.SetDword(u"TrayIconEnable", 0);
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}

int PrDisplaySpoolJob(const WCHAR* printer, HWND owner) {
    HelperScope helper(1, printer);
    if (Empty(printer))
        return -1;
    // TRUE makes the shell wait until the command is completed, which keeps the driver helper open
    // for that time. The shell's own result is not passed on.
    SHInvokePrinterCommandW(owner, PRINTACTION_OPEN, printer, nullptr, TRUE);
    return 0;
}

int PrDocumentProperties(const WCHAR* printer) {
    CFuncLog log(u"PrDocumentProperties");
    HelperScope helper(1, printer);
    WCHAR name[400] = {};
    DocumentPropertiesMutexName(printer, name, 400);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    // A guard that cannot be made could not keep a second sheet out: show none.
    if (!mutex) {
        log.Write(u"mutex not created: %s", name);
        return 0;
    }
    // The existence of the name is the guard. The error code has to be read before another system
    // call can overwrite it.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return 0;
    }
    DocumentPropertiesForPrinter(printer);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 1;
}

int PrIconInstall(const WCHAR* optionPrinter, const WCHAR* driver, const WCHAR* modelId) {
    CFuncLog log(u"PrIconInstall");
    HelperScope helper(2, driver);
    // Owned for the registration, so that waiting registrations run one after another; it exists exactly
    // while one runs, as programs that only look for it expect.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"WLN3 StartCallingIcon /I");
    // Without a mutex the registration still runs, just not in turn with others. WAIT_ABANDONED
    // also grants ownership, which is why both results lead to a release.
    const DWORD wait = mutex ? WaitForSingleObject(mutex, INFINITE) : WAIT_FAILED;
    StartCallingIcon(optionPrinter, driver, modelId);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        ReleaseMutex(mutex);
    if (mutex)
        CloseHandle(mutex);
    return 1;
}

int PrStartTrayIcon(const WCHAR* printer, int trayOn) {
    CFuncLog log(u"PrStartTrayIcon");
    if (Empty(printer) || trayOn > 1)
        return 0;
    WCHAR driver[261] = {}, port[261] = {}, modelId[261] = {};
    if (!GetPrinterDriverAndPort(printer, driver, port) || !*driver || !GetDriverModelID(printer, driver, modelId))
        return 0;
    CBaseInfo& info = BaseInfo();
    if (info.SetPrinterInformation(printer, driver, port, modelId, nullptr, nullptr, nullptr) < 0)
        return 0;
    if (IsMonitorDisabled(printer))
        return 0;
    CRegistryKey target(HKEY_CURRENT_USER, info.m_targetKey, FALSE, KEY_ALL_ACCESS);
    if (!target.IsOpen())
        return 0;
    // A trayOn of 1 stores 1 and anything lower stores 0; higher values were refused at the top.
    // The setting is written before the tray program is dealt with.
    target.SetDword(u"TrayIconEnable", trayOn == 1 ? 1 : 0);
    target.Close();
    RegStartupEntry(trayOn, printer, driver, port, modelId);
    StartTrayIconExe(trayOn, printer, driver, port, modelId);
    return 1;
}

int PrQuillaPopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                  const InkOrderParams* params) {
    CFuncLog log(u"PrQuillaPopUp");
    HelperScope helper(2, driver);
    // A null params becomes an all-zero struct, so CallInkOrder2 gets a valid pointer either way.
    InkOrderParams copy{};
    if (params)
        copy = *params;
    CallInkOrder2(printer, driver, port, modelId, &copy);
    return 1;
}

int PrPackagePopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                   const WCHAR* inkNumber, const WCHAR* inkStatus) {
    CFuncLog log(u"PrPackagePopUp");
    HelperScope helper(2, driver);
    CallPackagePopUp(printer, driver, port, modelId, inkNumber, inkStatus);
    return 1;
}

int PrQuilSameDrvs(const WCHAR* driver, const WCHAR* modelId, const WCHAR* mode) {
    CFuncLog log(u"PrQuilSameDrvs");
    HelperScope helper(2, driver);
    ExecuteInkOrderWithSameDrivers(driver, modelId, mode);
    return 1;
}

// Answers -1 without a printer context and 1 when the category's address cannot be had. Otherwise
// the answer is that of CopyAddress or of CLinkwayUrl.
int PrGetLinkwayUrl(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                    BYTE category, const WCHAR* additional, DWORD* size, WCHAR* out) {
    CFuncLog log(u"PrGetLinkwayUrl");
    CBaseInfo& info = BaseInfo();
    if (info.SetPrinterInformation(printer, driver, port, modelId, nullptr, nullptr, nullptr) < 0)
        return -1;
    const WCHAR* driverName = info.m_driverName;
    CRefString address;
    CRefString extra(additional ? additional : u"");
    // TRUE leads to CLinkwayUrl, FALSE copies the found address to the caller. Categories without
    // a case of their own keep TRUE.
    BOOL toModule = TRUE;
    switch (category) {
    case LW_CT_ELINK:
        if (!ReadSupportAddress(driverName, address))
            return 1;
        toModule = IsLinkway(address);
        break;
    case LW_CT_SINTRO:
        if (!GetSmrtQuillaIntroURL(u"INK_IntroURL", driverName, 0, address) || address.IsEmpty())
            return 1;
        toModule = IsLinkway(address);
        break;
    case LW_CT_SMART:
        if (!GetNewInkOrderURL(u"INK_SmartURL", driverName, 0, address) || address.IsEmpty())
            return 1;
        toModule = IsLinkway(address);
        break;
    case LW_CT_BUYINK: {
        if (!GetNewInkOrderURL(u"INK_OrderURL", driverName, 0, address) || address.IsEmpty())
            return 1;
        // Lives to the end of this case, because both WantsInkStatus and the LoadString below read
        // from the current string module.
        ModuleScope modules;
        if (!modules.LoadResources(info.m_resDllPath)) {
            CloseDriverHelper();
            return 1;
        }
        toModule = IsLinkway(address);
        const CRefString suffix = WantsInkStatus() ? InkStatusSuffix(toModule ? 0 : 1) : CRefString();
        if (toModule) {
            // The suffix comes first in the extra text, so its leading '&' is dropped: &a=1
            // followed by &b=2 becomes a=1&b=2.
            const WCHAR* s = suffix.GetString();
            if (*s == u'&')
                ++s;
            extra = CRefString(s) + extra;
        } else {
            CRefString full;
            full.LoadString(31085, GetCurrentStringModule());
            full += address;
            full += suffix;
            address = full;
        }
        break;
    }
    default:
        break;
    }
    // A copied address does not include the caller's additional text, which goes to CLinkwayUrl
    // alone.
    if (!toModule)
        return CopyAddress(address, size, out);
    CLinkwayUrl link(info.m_printerName);
    return link.GetLinkwayUrl(out, extra.IsEmpty() ? nullptr : extra.GetString(), category, size);
}

} // namespace watchcore
