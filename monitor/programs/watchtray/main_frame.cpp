/*
 * Runs the notification-area icon of one printer, or of a port when no printer name is set.
 * StartUp goes through a fixed chain in which each step leaves in the members what the next one
 * reads: the slot in the shared window map, the model profile, the tray settings, the resource
 * module, the icon, the menu and the timers. After that, icon clicks and timer ticks ask ChkDelPrn
 * whether the printer still exists and post WM_CLOSE when the tray has to end. DestroyWindow then
 * gives back the map slot, the icon and the menu. EntryName, the printer or else the port, names
 * the tray in the map and in the registry.
 */
#include "main_frame.h"

#include "bounded_format.h"
#include "c_setup_script.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "param_file.h"
#include "program_log.h"
#include "program_params.h"
#include "resource_modules.h"
#include "system_helpers.h"
#include "window_map.h"

#include <strsafe.h>
#include <winspool.h>

#include <cstring>

namespace {

// The order follows TrayText, whose values index the copies in m_texts; a new text needs its place
// in both.
constexpr const WCHAR* kTexts[] = {
    u"Orvex Watchline 3",
    u"\nUnable to open Printer Status window for this printer.",
    u"\nUnable to open Monitoring Preferences window for this printer.",
    u"Insufficient memory.",
    u"Could not find specified file.",
};
// Five is also the size of m_texts and the bound of the copy loop in StartUp, so the three change
// together.
static_assert(std::size(kTexts) == 5);

using QuillaCloseFn = int (*)(const WCHAR*);

// Leaves out untouched when the value is missing or is not a REG_DWORD, so the caller's earlier
// value serves as the default.
bool readDword(HKEY key, const WCHAR* name, DWORD& out) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    out = value;
    return true;
}

} // namespace

CMainFrame::CMainFrame() = default;

// Frees what is still held when DestroyWindow did not run or had nothing to free; the handles
// released earlier were set to null there. The bitmaps of the extra entries are freed only here,
// since the menu draws from them as long as it lives.
CMainFrame::~CMainFrame() {
    for (ExtraItem& item : m_extra)
        if (item.bitmap)
            DeleteObject(item.bitmap);
    if (m_menu)
        DestroyMenu(m_menu);
    if (m_windowMap)
        CloseHandle(m_windowMap);
}

// Blocks until the user closes the box, while its own message loop goes on delivering timer and
// icon messages to the window. The texts are blank until StartUp has copied them.
void CMainFrame::ShowText(TrayText text) {
    MessageBoxW(m_window, m_texts[text], m_texts[kCaptionText], MB_OK);
}

// The window must exist before this call, because the map slot, the icon and the timers all take
// m_window.
int CMainFrame::StartUp() {
    for (int i = 0; i < 5; ++i)
        StringCchCopyW(m_texts[i], MAX_PATH, kTexts[i]);
    // FALSE covers both a tray already running, which has been sent a message by then, and a
    // failed map; either way this process ends quietly and the start-up entry stays.
    if (!DuplicationChk())
        return 0;
    // A removal that gets this far found no running tray, so the slot just reserved is given back
    // and nothing is shown.
    if (m_remove) {
        ClearMapPrinter(m_windowMap, m_printer, m_port, 3);
        CloseHandle(m_windowMap);
        m_windowMap = nullptr;
        return 0;
    }
    // A tray known only by its port has no printer to be switched off.
    if (m_printer[0] && IsMonitorDisabled(m_printer)) {
        CProgramLog::DebugLogText(u"StartUp: monitoring is off for the printer");
        return -1;
    }
    // Must come before LoadRegSet, which falls back on this profile when the user has no settings
    // key.
    if (!GetModelProfilePath(m_profile, MAX_PATH, m_driver, m_model, m_printer)) {
        CProgramLog::DebugLogText(u"StartUp: no model profile");
        return -1;
    }
    if (!LoadRegSet()) {
        CProgramLog::DebugLogText(u"StartUp: the tray icon is not enabled");
        return -1;
    }
    if (!LoadResDll(m_resourcePath)) {
        CProgramLog::DebugLogText2(u"StartUp: resource module not loaded", m_resourcePath);
        return -1;
    }
    if (!SetTrayIcon(m_iconIndex, TRUE))
        return 0;
    m_menu = LoadMenuW(m_resources, MAKEINTRESOURCEW(kTrayMenuId));
    m_trayMenu = m_menu ? GetSubMenu(m_menu, 0) : nullptr;
    if (!m_trayMenu)
        return 0;
    // The first entry of the menu resource is replaced by the printer or port name and carries the
    // status command. It becomes the default entry, matching the double click in OnIconNotify.
    ModifyMenuW(m_trayMenu, 0, MF_BYPOSITION | MF_STRING, kStatusWindowCommand, EntryName());
    SetMenuDefaultItem(m_trayMenu, kStatusWindowCommand, FALSE);
    AddExMenu(m_trayMenu);
    // m_pictures is freed only when it is a module of its own; otherwise it is the same handle as
    // m_resources and would be released twice. Icons, menu, strings and bitmaps have been loaded
    // by now, so neither module is needed further.
    if (m_separatePictures && m_pictures)
        FreeLibrary(m_pictures);
    FreeLibrary(m_resources);
    m_pictures = m_resources = nullptr;
    SetCurrentStringModule(nullptr);
    // The period is in milliseconds, and 0 or a missing entry means no regular check for a deleted
    // printer. The other timer, which watches for monitoring being switched off, runs in either
    // case.
    m_checkPeriod = GetPrivateProfileIntW(m_model, u"TrayIconEndTime", 0, m_profile);
    if (m_checkPeriod)
        m_checkTimer = SetTimer(m_window, kPrinterCheckTimer, m_checkPeriod, nullptr);
    m_maskTimer = SetTimer(m_window, kMaskCheckTimer, kMaskCheckPeriod, nullptr);
    return 1;
}

// Returns TRUE when this process owns the slot, with the open mapping kept in m_windowMap so that
// the shared memory outlives the call. Otherwise it has either passed the request on to the
// running tray or reported the failure.
BOOL CMainFrame::DuplicationChk() {
    // Trays starting together take turns from the look-up to the stored handle: between the two the slot
    // holds only the reservation -1, which the next tray's look-up takes for a free slot.
    struct Turn {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"WLN3 TrayIcon start");
        // The wait is bounded at 10 seconds; after a timeout the start goes on without the turn,
        // and held then keeps the destructor from releasing a mutex this thread does not own.
        bool held = mutex && WaitForSingleObject(mutex, 10000) != WAIT_TIMEOUT;
        ~Turn() {
            if (held)
                ReleaseMutex(mutex);
            if (mutex)
                CloseHandle(mutex);
        }
    } turn;
    WCHAR mapName[MAX_PATH] = {};
    if (GetMapFileName(EntryName(), mapName) <= 0)
        StringCchCopyW(mapName, MAX_PATH, kDefaultMapFileName);
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kWindowMapBytes, mapName);
    // An existing mapping also yields a valid handle, so only the error code tells the two apart,
    // and it has to be read before another call overwrites it.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    // Stays 2 when there is no mapping, which leads to the memory message below.
    int found = 2;
    HWND running = nullptr;
    if (mapping) {
        if (!existed) {
            if (void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(WCHAR))) {
                // A new mapping is filled with zeros; the end marker in the first name makes it an
                // empty list for the searches. Writing it into an existing mapping would cut off
                // the entries of other trays.
                const WCHAR mark = kWindowMapEndMarker;
                std::memcpy(view, &mark, sizeof mark);
                UnmapViewOfFile(view);
            }
        }
        found = CheckMapPrinter(mapping, EntryName(), 3, reinterpret_cast<HWND>(INT_PTR(-1)), &running);
    }
    if (found == 0) {
        m_windowMap = mapping;
        CProgramLog::DebugLogNumber(u"SethWindow", SethWindow());
        return TRUE;
    }
    if (found == 1)
        PostMessageW(running, m_remove ? WM_CLOSE : kTrayIconChangedMessage, 0, 0);
    else
        ShowText(kNoMemoryText);
    if (mapping)
        CloseHandle(mapping);
    return FALSE;
}

// Replaces the reservation -1 in slot 3 by the real window handle. The result is 0 when stored, -1
// when the map cannot be opened or viewed, -2 when the end marker comes first, and 1 when no entry
// matches; DuplicationChk only logs it.
int CMainFrame::SethWindow() {
    WCHAR mapName[MAX_PATH] = {};
    // The name must be formed just as in DuplicationChk, including the default, or a different
    // mapping would be opened.
    if (GetMapFileName(EntryName(), mapName) <= 0)
        StringCchCopyW(mapName, MAX_PATH, kDefaultMapFileName);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, mapName);
    if (!mapping)
        return -1;
    BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kWindowMapBytes));
    int result = -1;
    if (view) {
        result = 1;
        for (int i = 0; i < kWindowMapEntries; ++i) {
            BYTE* entry = view + size_t(i) * sizeof(WindowMapEntry);
            WCHAR name[520];
            // The name is compared in a local copy whose last character is forced to zero, so the
            // comparison stops inside the buffer even if the shared entry has no terminator.
            std::memcpy(name, entry, sizeof name);
            name[519] = 0;
            if (name[0] == kWindowMapEndMarker) {
                result = -2;
                break;
            }
            if (_wcsicmp(name, EntryName()) == 0) {
                std::memcpy(entry + WindowMapSlotOffset(3), &m_window, sizeof m_window);
                result = 0;
                break;
            }
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return result;
}

// Settles whether the icon is wanted, which of the icons to show and where the resource module
// lies. FALSE makes StartUp return -1.
BOOL CMainFrame::LoadRegSet() {
    int network = m_printer[0] ? 0 : 1;
    BOOL created = FALSE;
    GetMonitoringTarget(m_printer, m_port, m_model, &network, m_targetKey, MAX_PATH, &created);
    HKEY key = nullptr;
    // The user's key wins as a whole: once it opens, the profile is not consulted, and a missing
    // TrayIconEnable there counts as off.
    if (m_targetKey[0] && RegOpenKeyExW(HKEY_CURRENT_USER, m_targetKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD enabled = 0;
        readDword(key, u"TrayIconSelected", m_iconIndex);
        const bool on = readDword(key, u"TrayIconEnable", enabled) && enabled != 0;
        RegCloseKey(key);
        if (!on)
            return FALSE;
    } else {
        m_iconIndex = GetPrivateProfileIntW(m_model, u"TrayIconSelected", 0, m_profile);
        if (GetPrivateProfileIntW(m_model, u"TrayIconEnable", 0, m_profile) == 0)
            return FALSE;
    }
    // The index is unsigned, so a negative number from the profile becomes a large one and is
    // caught too. With three icons, 0 to 2 pass and 3 turns into 0.
    if (m_iconIndex >= kTrayIconCount) {
        CProgramLog::DebugLogNumber(u"TrayIconSelected out of range, icon 0 shown", int(m_iconIndex));
        m_iconIndex = 0;
    }
    GetResDllPath(m_resourcePath, m_driver, m_model, m_printer);
    return TRUE;
}

// Leaves both module handles set for SetTrayIcon, the menu and AddExMenu; StartUp frees them
// afterwards. A missing picture module is no error, as the pictures are then taken from the
// resource module.
BOOL CMainFrame::LoadResDll(const WCHAR* path) {
    m_resources = path && path[0] ? LoadLibraryW(path) : nullptr;
    if (!m_resources) {
        ShowText(kNoFileText);
        return FALSE;
    }
    SetCurrentStringModule(m_resources);
    WCHAR pictures[MAX_PATH] = {};
    if (GetBmpDllPath(pictures, m_driver, m_model, m_printer) && FileExists(pictures))
        m_pictures = LoadLibraryW(pictures);
    m_separatePictures = m_pictures != nullptr;
    if (!m_pictures)
        m_pictures = m_resources;
    return TRUE;
}

// With adding TRUE it loads all icons and registers the tray; with FALSE it only swaps the
// picture, so it relies on an earlier adding call for the icons and the filled m_notify.
BOOL CMainFrame::SetTrayIcon(DWORD index, BOOL adding) {
    if (index >= kTrayIconCount) {
        CProgramLog::DebugLogNumber(u"TrayIconSelected out of range, icon 0 shown", int(index));
        index = 0;
    }
    // The copy fails rather than cuts when the name does not fit the tip, and the call then ends
    // before the shell is asked.
    if (FAILED(StringCchCopyW(m_notify.szTip, std::size(m_notify.szTip), EntryName())))
        return FALSE;
    if (!adding) {
        m_notify.hIcon = m_icons[index];
        m_notify.uFlags = NIF_ICON;
        return Shell_NotifyIconW(NIM_MODIFY, &m_notify);
    }
    m_notify.cbSize = kNotifyDataSize;
    m_notify.hWnd = m_window;
    m_notify.uID = 0;
    m_notify.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
    m_notify.uCallbackMessage = kTrayCallbackMessage;
    // Loaded without LR_SHARED, the icons do not depend on the module that StartUp frees later.
    // The resource numbers are 700, 701 and 702.
    for (int i = 0; i < kTrayIconCount; ++i)
        m_icons[i] = static_cast<HICON>(
            LoadImageW(m_pictures, MAKEINTRESOURCEW(kFirstTrayIcon + UINT(i)), IMAGE_ICON, 16, 16, 0));
    m_notify.hIcon = m_icons[index];
    m_iconAdded = Shell_NotifyIconW(NIM_ADD, &m_notify);
    return m_iconAdded;
}

// The command line must be a writable buffer, because CreateProcessW may change it in place. The
// child is not waited for; closing the two handles does not end it.
BOOL CMainFrame::StartExe(WCHAR* commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    if (started) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return started;
}

// Hands the names over in a parameter file instead of on the command line. Each name is preceded
// by its length in characters: a printer called Office gives the line /P6 "Office".
BOOL CMainFrame::StartWLNExe(const WCHAR* path, BOOL preferences) {
    CCommandParam param;
    param.m_printer = m_printer;
    // The port is looked up anew at each start and kept in m_port.
    if (m_printer[0] && FillDriverPort(param) && FAILED(StringCchCopyW(m_port, MAX_PATH, param.m_port)))
        return FALSE;
    // Three names of at most 259 characters, up to 27 characters around them, the /E and the
    // terminator make 806, within the 844 of the buffer.
    WCHAR text[3 * MAX_PATH + 64];
    if (FAILED(FormatToBuffer(text, std::size(text), u"/P%d \"%s\"\n/O%d \"%s\"\n/M%d \"%s\"\n%s",
                              int(wcslen(m_printer)), m_printer, int(wcslen(m_port)), m_port,
                              int(wcslen(m_model)), m_model, preferences ? u"/E" : u"")))
        return FALSE;
    CParamFile file;
    DWORD written = 0;
    // The byte count includes the terminating zero.
    if (!file.WriteNew(text, DWORD((wcslen(text) + 1) * sizeof(WCHAR)), &written))
        return FALSE;
    WCHAR line[2 * MAX_PATH + 16];
    // The program quoted: a path with a blank would start whatever its first word names.
    if (!FormatParamCommandLine(line, std::size(line), path, file.GetName(), nullptr) || !StartExe(line)) {
        // Deleted here only when no program was started to read it.
        file.DeleteFile();
        return FALSE;
    }
    return TRUE;
}

void CMainFrame::OnCommand(UINT command) {
    if (command == kStatusWindowCommand || command == kPreferencesCommand) {
        const BOOL preferences = command == kPreferencesCommand;
        WCHAR launcher[MAX_PATH] = {};
        if (!GetDriverExePath(launcher, MAX_PATH, u"O_SRUN", u"Watchlaunch.EXE", m_driver, m_model,
                              m_printer) ||
            !StartWLNExe(launcher, preferences))
            ShowText(preferences ? kPreferencesFailedText : kStatusFailedText);
    }
    // Reached for the two fixed commands as well; OnUniAux returns at once when the driver's Menu
    // key holds no value under that number.
    OnUniAux(command);
}

void CMainFrame::OnIconNotify(LPARAM mouse) {
    if (mouse != WM_LBUTTONDBLCLK && mouse != WM_RBUTTONDOWN)
        return;
    // While installing, a printer that cannot be found yet must not lead to the removal of its
    // settings.
    if (!m_installing && !ChkDelPrn()) {
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        return;
    }
    if (mouse == WM_LBUTTONDBLCLK) {
        OnCommand(kStatusWindowCommand);
        return;
    }
    // Without the foreground, the popup menu would stay open when the user clicks elsewhere.
    SetForegroundWindow(m_window);
    SetFocus(m_window);
    // GetKeyState is negative while a key is down: a right click with Ctrl, Shift and Space held
    // ends the tray without the menu.
    if (GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_SHIFT) < 0 && GetKeyState(VK_SPACE) < 0) {
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        return;
    }
    POINT at{};
    GetCursorPos(&at);
    TrackPopupMenu(m_trayMenu, TPM_RIGHTBUTTON, at.x, at.y, 0, m_window, nullptr);
}

void CMainFrame::OnTimer(UINT_PTR id) {
    // The timers are left running here, so the check is merely put off to a later tick while
    // CheckUtyCall reports a call.
    if (CheckUtyCall())
        return;
    if (id == kMaskCheckTimer) {
        // Stopped for the length of the check and set again afterwards, so a slow answer from the
        // spooler cannot bring in the next tick meanwhile.
        KillTimer(m_window, kMaskCheckTimer);
        m_maskTimer = 0;
        // An empty printer name (a tray of a port) does not count as switched off.
        if (m_printer[0] && IsMonitorDisabled(m_printer)) {
            // The result does not matter, since the tray closes anyway; the call is made to clear
            // the traces if the printer has been deleted as well.
            ChkDelPrn();
            PostMessageW(m_window, WM_CLOSE, 0, 0);
        } else {
            m_maskTimer = SetTimer(m_window, kMaskCheckTimer, kMaskCheckPeriod, nullptr);
        }
    } else if (id == kPrinterCheckTimer) {
        KillTimer(m_window, kPrinterCheckTimer);
        m_checkTimer = 0;
        if (m_installing || ChkDelPrn())
            m_checkTimer = SetTimer(m_window, kPrinterCheckTimer, m_checkPeriod, nullptr);
        else
            PostMessageW(m_window, WM_CLOSE, 0, 0);
    }
}

// TRUE means the tray may stay. FALSE means the printer is gone and its Run value, parameter file
// and settings key have been dealt with, so callers follow it with closing.
BOOL CMainFrame::ChkDelPrn() {
    if (CheckUtyCall())
        return TRUE;
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (OpenPrinterW(m_printer, &printer, &defaults)) {
        ClosePrinter(printer);
        return TRUE;
    }
    // Only a printer the spooler does not know is gone; a spooler that cannot answer now keeps the
    // user's settings.
    if (GetLastError() != ERROR_INVALID_PRINTER_NAME) {
        CProgramLog::DebugLogNumber(u"ChkDelPrn: printer not opened, kept", int(GetLastError()));
        return TRUE;
    }
    CProgramLog::DebugLogText2(u"ChkDelPrn: the printer is gone, its traces removed", m_printer);
    KillTimer(m_window, kPrinterCheckTimer);
    m_checkTimer = 0;
    const WCHAR* entry = EntryName();
    // Must precede the deletion of the Run value, because the file's path is read from that value.
    DelOldIconRegFile(HKEY_CURRENT_USER, kRunKey, entry);
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &run) == ERROR_SUCCESS) {
        RegDeleteValueW(run, entry);
        RegCloseKey(run);
    }
    WCHAR target[MAX_PATH] = {};
    if (FindMonitoringTargetKey(entry, m_printer[0] ? 0 : 1, target, MAX_PATH) == 0)
        RegDeleteKeyW(HKEY_CURRENT_USER, target);
    CRefString key(u"Software\\Orvex\\WLN3\\Driver\\");
    key += m_driver;
    const CRefString quilla = GetPrivateRegStringByDriver(m_driver, key, u"SMRT_QUILLA");
    if (!quilla.IsEmpty()) {
        if (HMODULE module = LoadLibraryW(quilla)) {
            // The module has to stay loaded until the call has returned, hence the FreeLibrary
            // after it.
            if (auto close = reinterpret_cast<QuillaCloseFn>(GetProcAddress(module, "FY07QuillaCloseExW")))
                CProgramLog::DebugLogNumber(u"FY07QuillaCloseExW", close(m_printer));
            FreeLibrary(module);
        }
    }
    return FALSE;
}

// Writes 0 into the value that LoadRegSet reads, so the next start ends there with -1. TRUE is
// returned only when the value was really written.
BOOL CMainFrame::DisableIconReg() {
    WCHAR target[MAX_PATH] = {};
    if (FindMonitoringTargetKey(EntryName(), m_printer[0] ? 0 : 1, target, MAX_PATH) != 0)
        return FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, target, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return FALSE;
    const DWORD zero = 0;
    const bool written = RegSetValueExW(key, u"TrayIconEnable", 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&zero), sizeof zero) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

void CMainFrame::DestroyWindow() {
    if (m_destroyed)
        return;
    m_destroyed = TRUE;
    KillTimer(m_window, kMaskCheckTimer);
    m_maskTimer = 0;
    if (m_windowMap) {
        // The slot is emptied while the window still exists, so that a later start does not post
        // to a dead handle.
        ClearMapPrinter(m_windowMap, m_printer, m_port, 3);
        CloseHandle(m_windowMap);
        m_windowMap = nullptr;
    }
    if (m_iconAdded) {
        Shell_NotifyIconW(NIM_DELETE, &m_notify);
        m_iconAdded = FALSE;
    }
    if (m_menu) {
        DestroyMenu(m_menu);
        m_menu = m_trayMenu = nullptr;
    }
    KillTimer(m_window, kPrinterCheckTimer);
    m_checkTimer = 0;
    // Comes last because it may take time in the spooler and the registry; by then the icon has
    // gone from the screen.
    ChkDelPrn();
}

// The value itself stays; callers delete it afterwards.
void DelOldIconRegFile(HKEY root, const WCHAR* key, const WCHAR* entry) {
    HKEY opened = nullptr;
    if (!entry ||
        RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr) != ERROR_SUCCESS)
        return;
    // The size given to the query is in bytes, and the two zero bytes beyond it terminate a string
    // stored without its own zero.
    BYTE data[MAX_PATH + sizeof(WCHAR)] = {};
    DWORD type = 0, size = MAX_PATH;
    if (RegQueryValueExW(opened, entry, nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_SZ)
        DeleteAutostartParamFile(reinterpret_cast<const WCHAR*>(data));
    RegCloseKey(opened);
}

void DeleteStartupReg(const WCHAR* printer, const WCHAR* file) {
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &run) != ERROR_SUCCESS)
        return;
    if (printer && printer[0]) {
        // The entry's own parameter file, which it keeps for later starts, goes with it.
        DelOldIconRegFile(HKEY_CURRENT_USER, kRunKey, printer);
        RegDeleteValueW(run, printer);
    } else if (file && file[0]) {
        // Only the first value containing the file name is deleted. The loop must stop there,
        // since a deletion shifts the indexes of the values after it.
        for (DWORD index = 0;; ++index) {
            WCHAR name[256] = {};
            BYTE data[256 + sizeof(WCHAR)] = {};
            // Set afresh in each round, because RegEnumValueW overwrites both sizes with the
            // lengths it found.
            DWORD nameChars = 256, bytes = 256, type = 0;
            if (RegEnumValueW(run, index, name, &nameChars, nullptr, &type, data, &bytes) != ERROR_SUCCESS ||
                !data[0])
                break;
            if (wcsstr(reinterpret_cast<const WCHAR*>(data), file)) {
                RegDeleteValueW(run, name);
                break;
            }
        }
    }
    RegCloseKey(run);
}
