// The preferences block of the settings transfer file: driver preference bits, temporary folder, log
// settings, display bits and the status monitor's tray and notification values, read from the current
// settings and applied back.
#include "settings_transfer_file.h"

#include "config/safe_string.h"
#include "entry/monitor_launch.h"
#include "entry/page_state.h"

#include <vkr/log.h>

#include <string>

ImportWaitBox importWaitBox = [](SettingsTransferRequest*) -> INT_PTR { return IDCANCEL; };

namespace transfer {

namespace {

constexpr int kTrayLaunch = 3, kStatusLibraryLaunch = 10;
constexpr size_t kShortFolderLimit = 130;

bool readDword(HKEY key, const WCHAR* name, DWORD* out) {
    DWORD type = 0, size = sizeof *out;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof *out;
}

bool writeDword(HKEY key, const WCHAR* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

DWORD printerDword(HANDLE printer, const WCHAR* name, DWORD fallback) {
    DWORD value = 0, type = 0, needed = 0;
    if (GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, reinterpret_cast<BYTE*>(&value),
                        sizeof value, &needed) != ERROR_SUCCESS ||
        needed != sizeof value)
        return fallback;
    return value;
}

bool monitorOn(CData& s) {
    HANDLE printer = s.GetPrinterHandle();
    return (printerDword(printer, u"WLNSetting", 1) & 1) == 0 && printerDword(printer, u"WLNMode", 1) == 0;
}

DWORD storedPreferenceWord(CData& s) {
    DWORD value = 0;
    s.GetMessageDialogFlag(&value);
    return value;
}

// The Notify (or FtErrNtfy) bits of the key; false when any value cannot be read.
bool readNotificationBits(HKEY target, const WCHAR* subkey, int32_t* bits) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(target, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool all = true;
    for (const NotificationBit& n : kNotificationBits) {
        if (lstrcmpW(n.subkey, subkey) != 0)
            continue;
        DWORD value = 0;
        if (!readDword(key, n.value, &value))
            all = false;
        else if (value == 1)
            *bits |= n.bit;
    }
    RegCloseKey(key);
    return all;
}

bool writeNotificationBits(HKEY target, const WCHAR* subkey, int32_t bits) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(target, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool all = true;
    for (const NotificationBit& n : kNotificationBits)
        if (lstrcmpW(n.subkey, subkey) == 0)
            all = writeDword(key, n.value, (bits & n.bit) ? 1 : 0) && all;
    RegCloseKey(key);
    return all;
}

void readMonitorValues(CData& s, WlnTransferBlock& block) {
    int32_t notify = 0, fatal = 0;
    DWORD tray = 0, selected = 0;
    HKEY target = OpenMonitorTarget(s.GetPrinterName(), KEY_READ);
    const bool trayRead = target != nullptr && readDword(target, u"TrayIconEnable", &tray) &&
                          readDword(target, u"TrayIconSelected", &selected) &&
                          readNotificationBits(target, kNotifyKey, &notify);
    const bool fatalRead = target != nullptr && readNotificationBits(target, kFatalErrorKey, &fatal);
    if (target != nullptr)
        RegCloseKey(target);
    if (!trayRead) {
        tray = selected = 0;
        notify = kNotifyUnreadBits;
    }
    if (!fatalRead)
        fatal = kFatalErrorUnreadBits;
    block.trayIconEnable = int32_t(tray);
    block.trayIconSelected = int32_t(selected);
    block.notifyBits = notify | fatal;
}

bool exportedBit(SettingsTransferRequest& request, const PreferenceBit& p) {
    CData& s = *request.settings;
    switch (p.rule) {
    case PreferenceRule::Monitor: {
        const bool on = monitorOn(s);
        if (on || (printerDword(s.GetPrinterHandle(), u"WLNSetting", 1) & 1) == 0)
            request.monitorModeZero = on ? 1 : 0;
        return on;
    }
    case PreferenceRule::HelpOffInverted:
        return (s.GetHelpFlags() & p.flag) == 0 || (storedPreferenceWord(s) & p.flag) == 0;
    case PreferenceRule::PageFlagInverted:
        return !s.TestPageFlag(p.flag);
    case PreferenceRule::Metric:
        return s.IsMetric() != 0;
    default:
        return s.TestFlag(p.flag) != 0;
    }
}

// Turns the status monitor on or off as the block says; with it off, two-sided printing that needs the
// monitor goes back to one-sided, as the driver preferences do.
bool applyMonitorBit(SettingsTransferRequest& request, bool on) {
    CData& s = *request.settings;
    HANDLE printer = s.GetPrinterHandle();
    DWORD flags = 0, setting = 0;
    GetStatusMonitorSettings(printer, &s, &flags, &setting);
    if (flags & 1)
        return true;
    const DWORD value = on ? 0 : 1;
    const bool written =
        SetStatusMonitorSetting(printer, &s, value) & SetStatusMonitorMode(printer, &s, value);
    request.monitorOnByImport = on ? 1 : 0;
    PageState* state = request.pageState;
    if (state != nullptr) {
        state->statusMonitorUsable = request.monitorOnByImport;
        if (!on && s.IsDuplexActive() && (s.GetFeatureFlags() & (0x4 | 0x20)) == 0) {
            s.ChangeDuplex(1);
            if (state->currentSettings != nullptr && state->currentSettings->window != nullptr)
                SendMessageW(state->currentSettings->window, WM_USER, 0, 0);
        }
    }
    return written;
}

void setHelpOff(CData& s, DWORD bit, bool on) {
    const DWORD word = s.GetHelpFlags();
    s.SetHelpFlags(on ? word | bit : word & ~bit);
    const DWORD stored = storedPreferenceWord(s);
    const DWORD wanted = on ? stored | bit : stored & ~bit;
    if (wanted != stored)
        s.SetMessageDialogFlag(wanted);
}

bool applyPreferences(SettingsTransferRequest& request, int32_t bits) {
    CData& s = *request.settings;
    bool ok = true;
    for (const PreferenceBit& p : kPreferenceBits) {
        const bool set = (bits & int32_t(p.bit)) != 0;
        switch (p.rule) {
        case PreferenceRule::Monitor:
            ok = applyMonitorBit(request, set) && ok;
            break;
        case PreferenceRule::HelpOffInverted:
            setHelpOff(s, p.flag, !set);
            break;
        case PreferenceRule::PageFlagInverted:
            s.SetPageFlag(p.flag, set ? 0 : 1);
            break;
        case PreferenceRule::Metric:
            s.SetMetric(set ? 1 : 0);
            break;
        case PreferenceRule::FlagThenUtility:
            s.SetFlag(p.flag, set ? 1 : 0);
            ok = s.SavePrinterUtilityButtonEnable() != 0 && ok;
            break;
        case PreferenceRule::FlagThenRearFan:
            s.SetFlag(p.flag, set ? 1 : 0);
            ok = s.SaveRearFanTypeEnable() != 0 && ok;
            break;
        case PreferenceRule::Flag:
            s.SetFlag(p.flag, set ? 1 : 0);
            break;
        }
    }
    return ok;
}

// The folder the block asks for when the driver may use it, else the driver's own; in its long form.
void chooseFolder(CData& s, const WCHAR* asked, int32_t userFlag, WCHAR* out) {
    WCHAR folder[260] = {};
    if (IsUsableUserFolder(asked, userFlag))
        SafeStrCopyW(folder, 260, asked);
    else
        s.GetTempFolder(folder);
    const DWORD n = GetLongPathNameW(folder, out, 260);
    if (n == 0 || n >= 260)
        GetWindowsDirectoryW(out, 260);
}

bool applyFolder(SettingsTransferRequest& request, const WlnTransferBlock& block) {
    CData& s = *request.settings;
    const DWORD flag = DWORD(block.userRegFlag);
    bool ok = s.Reg().SetById(kUserRegFlagValueId, &flag, sizeof flag, 4) == ERROR_SUCCESS;
    WCHAR folder[260] = {};
    chooseFolder(s, block.tempFolder, block.userRegFlag, folder);
    const DWORD bytes = DWORD((SafeStrLenW(folder, 260) + 1) * sizeof(WCHAR));
    ok = s.Reg().SetById(kTempFilePathValueId, folder, bytes, 4) == ERROR_SUCCESS && ok;
    if (request.pageState != nullptr) {
        request.pageState->utilityUpdate = block.userRegFlag;
        SafeStrCopyW(request.pageState->text, 260, folder);
    }
    return ok;
}

// Creates the printer's status monitor key by starting the monitor program once.
bool startMonitorForKey(SettingsTransferRequest& request, bool fatalErrorStep) {
    CData& s = *request.settings;
    HANDLE printer = s.GetPrinterHandle();
    WCHAR command[1024] = {};
    auto ask = [&] {
        command[0] = 0;
        const int answer = fatalErrorStep ? s.BuildMonitorCommandEx(command, 1024, kTrayLaunch, nullptr)
                                          : s.BuildMonitorCommand(command, 1024, kTrayLaunch, nullptr);
        return answer >= 3 && command[0] != 0;
    };
    if (!ask()) {
        SetStatusMonitorSetting(printer, &s, 0);
        SetStatusMonitorMode(printer, &s, 0);
        if (!ask()) {
            if (importWaitBox(&request) != IDOK) {
                request.cancelled = 1;
                return false;
            }
            if (!ask())
                return false;
        }
        if (!request.monitorOnByImport) {
            SetStatusMonitorSetting(printer, &s, 1);
            SetStatusMonitorMode(printer, &s, 1);
        }
    }
    PROCESS_INFORMATION info{};
    const bool started = RunProgramHidden(command, &info, nullptr);
    HKEY target = OpenMonitorTarget(s.GetPrinterName(), KEY_READ);
    if (started)
        EnumWindows(CloseProcessWindow, LPARAM(info.dwProcessId));
    if (target == nullptr)
        return false;
    RegCloseKey(target);
    return started;
}

HKEY targetOrStartMonitor(SettingsTransferRequest& request, bool fatalErrorStep) {
    HKEY target = OpenMonitorTarget(request.settings->GetPrinterName(), KEY_ALL_ACCESS);
    if (target == nullptr && startMonitorForKey(request, fatalErrorStep))
        target = OpenMonitorTarget(request.settings->GetPrinterName(), KEY_ALL_ACCESS);
    return target;
}

// The status library's tray switch; without a status library named for the printer there is none.
bool switchTray(CData& s, UINT on) {
    WCHAR library[1024] = {};
    if (s.BuildMonitorCommand(library, 1024, kStatusLibraryLaunch, nullptr) < 2 || library[0] == 0)
        return true;
    HMODULE module = LoadLibraryW(library);
    if (module == nullptr)
        return false;
    using StartTrayIcon = int (*)(const WCHAR*, UINT);
    auto start = reinterpret_cast<StartTrayIcon>(GetProcAddress(module, "PrStartTrayIcon"));
    const bool ok = start != nullptr && start(s.GetPrinterName(), on) != 0;
    FreeLibrary(module);
    return ok;
}

bool applyTray(SettingsTransferRequest& request, const WlnTransferBlock& block) {
    HKEY target = targetOrStartMonitor(request, false);
    if (target == nullptr)
        return false;
    DWORD tray = 0, selected = 0;
    const bool trayRead = readDword(target, u"TrayIconEnable", &tray);
    bool ok = true;
    if (!trayRead || tray != DWORD(block.trayIconEnable))
        ok = writeDword(target, u"TrayIconEnable", DWORD(block.trayIconEnable)) && ok;
    if (!readDword(target, u"TrayIconSelected", &selected) || selected != DWORD(block.trayIconSelected))
        ok = writeDword(target, u"TrayIconSelected", DWORD(block.trayIconSelected)) && ok;
    ok = writeNotificationBits(target, kNotifyKey, block.notifyBits) && ok;
    RegCloseKey(target);
    CData& s = *request.settings;
    if (trayRead && tray != 0)
        ok = switchTray(s, 0) && ok;
    if (block.trayIconEnable != 0)
        ok = switchTray(s, 1) && ok;
    return ok;
}

bool applyFatalErrors(SettingsTransferRequest& request, const WlnTransferBlock& block) {
    HKEY target = targetOrStartMonitor(request, true);
    if (target == nullptr)
        return false;
    const bool ok = writeNotificationBits(target, kFatalErrorKey, block.notifyBits);
    RegCloseKey(target);
    return ok;
}

// The log folder passes the temporary folder's rule; else the log goes to the driver's own folder.
bool applyLog(CData& s, const WlnTransferBlock& block) {
    CData::LogSettingsRecord log = block.log;
    if (!IsUsableUserFolder(log.folder, log.useFolder)) {
        log.useFolder = 0;
        s.GetTempFolder(log.folder);
    }
    return s.SetLogSettings(&log) && s.SaveLogSettings();
}

bool applyDisplay(SettingsTransferRequest& request, const WlnTransferBlock& block) {
    CData& s = *request.settings;
    s.SetFlag(kPreviewFlag, (block.displayBits & kDisplayPreviewBit) ? 1 : 0);
    const bool shown = (block.displayBits & kDisplayCurrentSettingsBit) != 0;
    const DWORD word = s.GetHelpFlags();
    s.SetHelpFlags(shown ? word | kCurrentSettingsWordBit : word & ~kCurrentSettingsWordBit);
    const DWORD stored = storedPreferenceWord(s);
    const DWORD wanted = shown ? stored | kCurrentSettingsWordBit : stored & ~kCurrentSettingsWordBit;
    bool ok = wanted == stored || s.SetMessageDialogFlag(wanted) != 0;
    PageState* state = request.pageState;
    if (state == nullptr)
        return ok;
    if (state->currentSettings == nullptr)
        return false;
    CDlgControl& window = *state->currentSettings;
    window.shown = shown ? 1 : 0;
    if (window.window != nullptr) {
        ShowWindow(window.window, shown ? SW_SHOW : SW_HIDE);
        if (shown)
            SendMessageW(window.window, WM_USER, 0, 0);
    }
    return ok;
}

} // namespace

HKEY OpenMonitorTarget(const WCHAR* printerName, REGSAM access) {
    if (printerName == nullptr)
        return nullptr;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kWlnRootKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return nullptr;
    RegCloseKey(root);
    HKEY list = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kWlnTargetList, 0, KEY_READ, &list) != ERROR_SUCCESS)
        return nullptr;
    HKEY found = nullptr;
    for (DWORD index = 0; found == nullptr; ++index) {
        WCHAR sub[256] = {};
        DWORD chars = 256;
        if (RegEnumKeyExW(list, index, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY target = nullptr;
        if (RegOpenKeyExW(list, sub, 0, access, &target) != ERROR_SUCCESS)
            continue;
        WCHAR name[261] = {};
        DWORD bytes = 520, type = 0;
        if (RegQueryValueExW(target, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_SZ && lstrcmpW(name, printerName) == 0)
            found = target;
        else
            RegCloseKey(target);
    }
    RegCloseKey(list);
    return found;
}

bool IsUsableUserFolder(const WCHAR* folder, int32_t userFlag) {
    const size_t length = SafeStrLenW(folder, 260);
    if (userFlag == 0 || length <= 1 || length >= kShortFolderLimit)
        return false;
    const DWORD attributes = GetFileAttributesW(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_READONLY);
}

void BuildTransferBlock(SettingsTransferRequest& request, WlnTransferBlock& block) {
    CData& s = *request.settings;
    readMonitorValues(s, block);
    for (const PreferenceBit& p : kPreferenceBits)
        if (exportedBit(request, p))
            block.preferenceBits |= int32_t(p.bit);
    if (request.pageState != nullptr) {
        block.userRegFlag = request.pageState->utilityUpdate;
        SafeStrCopyW(block.tempFolder, 260, request.pageState->text);
    }
    s.GetLogSettings(&block.log);
    if (s.TestFlag(kPreviewFlag))
        block.displayBits |= kDisplayPreviewBit;
    if ((s.GetHelpFlags() & kCurrentSettingsWordBit) && (storedPreferenceWord(s) & kCurrentSettingsWordBit))
        block.displayBits |= kDisplayCurrentSettingsBit;
}

bool ApplyTransferBlock(SettingsTransferRequest& request, const WlnTransferBlock& block) {
    CData& s = *request.settings;
    if (!applyPreferences(request, block.preferenceBits))
        return false;
    PumpMessages(request.owner);
    if (!applyFolder(request, block))
        return false;
    PumpMessages(request.owner);
    if (!request.cancelled && !request.restoring && request.pageState != nullptr) {
        const bool monitorEnabled = request.monitorOnByImport != 0;
        if ((monitorEnabled || request.monitorModeZero) && !applyTray(request, block))
            return false;
        PumpMessages(request.owner);
        if ((monitorEnabled || !request.monitorModeZero) && !request.cancelled &&
            !applyFatalErrors(request, block))
            return false;
        PumpMessages(request.owner);
    }
    if (!applyLog(s, block))
        return false;
    PumpMessages(request.owner);
    return applyDisplay(request, block);
}

} // namespace transfer
