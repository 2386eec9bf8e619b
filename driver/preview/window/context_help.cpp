/*
 * Turns a topic number or a dialog control into a page of a compiled HTML help file, shown in
 * window types defined at run time. ShowTopic and ShowContextHelp settle the type, then go through
 * ShowTopicInType and DisplayTopic, which builds the address and keeps the window in windows_:
 * slot 1 for topics, 2 for pop-ups, 3 for a placeholder. New types copy from the file's "main"
 * type; while that cannot be read, placeholderPending_ carries the unfinished definition from
 * DefineWindowType to ShowTopicInType. The watermark dialogs reach the same methods through a
 * callback table that points back at the object.
 */
#include "context_help.h"

#include <htmlhelp.h>

#include <cstring>
#include <mutex>

#ifndef WS_EX_LAYOUTRTL
#define WS_EX_LAYOUTRTL 0x00400000L
#endif

namespace {

constexpr const WCHAR* kControlKey = u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}";
constexpr const WCHAR* kServerKey = u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";
constexpr const WCHAR* kTopicType = u"OXHelpType1";
constexpr const WCHAR* kPopupType = u"OXHelpType2";
constexpr const WCHAR* kPlaceholderType = u"OXDUMMY";
constexpr DWORD kMutexWait = 10000;
constexpr UINT kHelperQuery = WM_APP + 10, kHelperClose = WM_APP + 12;
constexpr int kContextMenu = 10;
constexpr DWORD kPopupMembers = 0xD58, kTopicMembers = 0xF52, kTopicProperties = 0x3520;
// HH_GET_WIN_TYPE answers -1, not null, for an undefined type, so a null test alone does not catch
// it.
const HWND kNoType = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

using HtmlHelpFn = HWND (*)(HWND, LPCWSTR, UINT, DWORD_PTR);

bool isWindow(HWND w) {
    return w && IsWindow(w);
}

struct Screen {
    int width = 0, height = 0;
};

// Both sizes stay 0 when no device context can be had.
Screen screenOf(HWND window) {
    Screen s;
    if (HDC dc = GetDC(window)) {
        s = {GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
        ReleaseDC(window, dc);
    }
    return s;
}

struct Geometry {
    POINT pointer{};
    HWND under = nullptr;
    int width = 0, height = 0;
    Screen screen;
};

// Collects the pointer position, the control below it and the size of the help window. On a 1920 x
// 1080 screen a small window is 480 x 270, a large one 640 x 540.
Geometry PopupGeometry(HWND window, bool small) {
    Geometry g;
    GetCursorPos(&g.pointer);
    POINT p = g.pointer;
    ScreenToClient(window, &p);
    if (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) {
        RECT r{};
        GetWindowRect(window, &r);
        p.x = r.right - g.pointer.x - r.left;
    }
    // The child is searched in client coordinates. It is null when the pointer lies outside the
    // window, and then whatever window is at the screen position is taken.
    g.under = RealChildWindowFromPoint(window, p);
    if (!g.under)
        g.under = WindowFromPoint(g.pointer);
    g.screen = screenOf(window);
    g.width = small ? g.screen.width / 4 : g.screen.width / 3;
    g.height = small ? g.screen.height / 4 : g.screen.height / 2;
    return g;
}

// Walks the pairs up to the closing 0, which is why a control without an id cannot be looked up.
// With {100, 5, 101, -1, 0}, control 100 gives topic 5 and control 101 gives 0, since -1 marks a
// control without help. The first of two equal ids wins.
int FindTopicForControl(HWND window, const int32_t* table) {
    const int id = window ? GetDlgCtrlID(window) : 0;
    if (id == 0 || !table)
        return 0;
    for (const int32_t* p = table; p[0] != 0; p += 2)
        if (p[0] == id)
            return p[1] == -1 ? 0 : p[1];
    return 0;
}

bool sameName(const WCHAR* a, const WCHAR* b) {
    return _wcsicmp(a, b) == 0;
}

// A string of an ANSI window type, widened with the thread's code page.
LPCWSTR wide(LPCWSTR text, BOOL unicode, WCHAR (&out)[260]) {
    // The result is either the given pointer or the caller's buffer, so it must not be used after
    // that buffer is gone.
    if (!text || unicode)
        return text;
    out[0] = 0;
    MultiByteToWideChar(CP_THREAD_ACP, 0, reinterpret_cast<const char*>(text), -1, out, 260);
    // A text that does not fit makes the conversion fail without a terminator.
    out[259] = 0;
    return out;
}

// The topic callbacks of the watermark dialogs, each with this object first.
HWND tableShowTopic(void* context, HWND owner, const WCHAR* file, int topic, const WCHAR* type) {
    return static_cast<ContextHelp*>(context)->ShowTopic(owner, file, topic, type);
}
int tableShowContextHelp(void* context, HWND owner, HWND target, const WCHAR* file, int command,
                         const int32_t* table) {
    return static_cast<ContextHelp*>(context)->ShowContextHelp(owner, target, file, command, table) != nullptr;
}
void tableSetMenuText(void* context, const WCHAR* text) {
    static_cast<ContextHelp*>(context)->SetMenuText(text);
}
int32_t tableIsAvailable(void* context) {
    return static_cast<ContextHelp*>(context)->IsAvailable();
}

} // namespace

// The registry key of the help control decides whether help can be shown; enabled_ is set either
// way, so IsAvailable answers 1 even without the control.
ContextHelp::ContextHelp() {
    // GPTR gives fixed, zeroed memory: the address does not change, so the pointer handed out by
    // FillHelpCallbackTable stays good after its GlobalUnlock.
    table_ = GlobalAlloc(GPTR, sizeof(watermark::HelpCallbackTable));
    WCHAR name[64] = {};
    _snwprintf_s(name, 64, _TRUNCATE, u"orvex.chhelp.%x.mutex", 1);
    // Created unowned. If another process already made the mutex, this opens the same one.
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kControlKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        htmlHelp_ = 1;
        RegCloseKey(key);
    }
    enabled_ = 1;
    if (htmlHelp_)
        StringCchCopyW(menuText_, 260, u"&Help");
}

ContextHelp::~ContextHelp() {
    Close();
}

// The text is copied and cut to 259 characters; null keeps the present one.
void ContextHelp::SetMenuText(const WCHAR* text) {
    if (text)
        _snwprintf_s(menuText_, 260, _TRUNCATE, u"%s", text);
}

// The table holds a bare pointer to this object, so it may be used only until Close, which frees
// the block. After that the answer is null.
watermark::HelpCallbackTable* ContextHelp::FillHelpCallbackTable() {
    auto* t = table_ ? static_cast<watermark::HelpCallbackTable*>(GlobalLock(table_)) : nullptr;
    if (!t)
        return nullptr;
    t->context = this;
    t->showTopic = tableShowTopic;
    t->showContextHelp = tableShowContextHelp;
    t->setMenuText = tableSetMenuText;
    t->isAvailable = tableIsAvailable;
    GlobalUnlock(table_);
    return t;
}

HWND ContextHelp::CallHtmlHelpLocked(HWND owner, const WCHAR* address, UINT command, DWORD_PTR data) {
    // A holder that keeps the mutex longer only delays the call: it goes ahead after the wait.
    DWORD wait = WAIT_FAILED;
    if (mutex_ && mutex_ != INVALID_HANDLE_VALUE)
        wait = WaitForSingleObject(mutex_, kMutexWait);
    HWND result = CallHtmlHelp(owner, address, command, data);
    // An abandoned mutex is owned by the waiter just like a normally acquired one and must be
    // released. After a timeout it is not ours and must be left alone.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        ReleaseMutex(mutex_);
    return result;
}

// Topic 18 of file F in type T becomes "F::/html/0X0012.htm>T", so the pages in the help file must
// be named by four upper-case hex digits.
void ContextHelp::DisplayTopic(HWND owner, const WCHAR* file, int topic, const WCHAR* windowType, int slot) {
    if (!htmlHelp_)
        return;
    WCHAR address[520] = {};
    if (windowType && windowType[0])
        _snwprintf_s(address, 520, _TRUNCATE, u"%s::/html/0X%04X.htm>%s", file, topic, windowType);
    else
        _snwprintf_s(address, 520, _TRUNCATE, u"%s::/html/0X%04X.htm", file, topic);
    HWND window = CallHtmlHelpLocked(owner, address, HH_DISPLAY_TOPIC, 0);
    // A failed call stores null here, so the slot then no longer refers to an earlier window.
    if (slot >= 1 && slot <= 3)
        windows_[slot - 1] = window;
}

// With a definition pending, the topic is first shown in the placeholder window, which gets the
// file opened; the wanted type can then be derived from "main" and the topic shown again in it.
// The flag is cleared first because DefineWindowType copies nothing from "main" while it is set.
void ContextHelp::ShowTopicInType(HWND owner, const WCHAR* file, int topic, const WCHAR* windowType,
                                  int slot) {
    if (placeholderPending_) {
        placeholderPending_ = 0;
        DisplayTopic(owner, file, topic, kPlaceholderType, 3);
        DefineWindowType(owner, file, windowType);
    }
    DisplayTopic(owner, file, topic, windowType, slot);
}

// With a 1920 x 1080 screen and a 480 x 270 pop-up at (1700, 900), both directions overflow, so it
// spans 1220 to 1700 and 630 to 900, its lower right corner at the pointer. Not at the pointer, a
// 640 x 540 window gets 1279, 10, 1919, 550.
RECT ContextHelp::PlacePopupRect(int screenWidth, int screenHeight, int x, int y, int w, int h, bool atPointer) {
    RECT r{};
    if (!atPointer)
        return RECT{screenWidth - w - 1, 10, screenWidth - 1, h + 10};
    if (x + w > screenWidth)
        r.left = x - w, r.right = x;
    else
        r.left = x, r.right = x + w;
    if (y + h > screenHeight)
        r.top = y - h, r.bottom = y;
    else
        r.top = y, r.bottom = y + h;
    return r;
}

// Registers the type `name` for the file, taking captions, start page and toolbar from its "main"
// type when that can be read. If it cannot, the placeholder type is registered instead and the
// caller's type is left for ShowTopicInType.
void ContextHelp::DefineWindowType(HWND owner, const WCHAR* file, const WCHAR* name) {
    WCHAR address[520] = {};
    _snwprintf_s(address, 520, _TRUNCATE, u"%s>%s", file, u"main");
    HH_WINTYPEW* main = nullptr;
    const HWND got = CallHtmlHelpLocked(owner, address, HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&main));
    const bool haveMain = got != kNoType && main;
    if (intptr_t(got) < 0 || !main) {
        // With a placeholder window already open, another placeholder would not help; the wanted
        // type stays as it is.
        if (isWindow(windows_[2]))
            return;
        placeholderPending_ = 1;
        name = kPlaceholderType;
    }
    const bool popup = sameName(name, kPopupType);
    HH_WINTYPEW type{};
    // These buffers must live until HH_SET_WIN_TYPE at the end, because the type's string members
    // may point into them.
    WCHAR caption[260], toc[260], index[260], home[260], start[260];
    type.cbStruct = sizeof type;
    type.fUniCodeStrings = TRUE;
    type.pszType = name;
    type.hwndCaller = owner;
    // "main" may hold ANSI strings, while the new type is declared Unicode, hence the widening.
    if (!placeholderPending_ && haveMain) {
        const BOOL u = main->fUniCodeStrings;
        type.pszCaption = wide(main->pszCaption, u, caption);
        type.pszToc = wide(main->pszToc, u, toc);
        type.pszIndex = wide(main->pszIndex, u, index);
        type.pszFile = wide(main->pszFile, u, start);
        type.pszHome = wide(main->pszHome, u, home);
        type.nShowState = SW_RESTORE;
    }
    const Geometry g = PopupGeometry(owner, popup);
    type.rcWindowPos = PlacePopupRect(g.screen.width, g.screen.height, g.pointer.x, g.pointer.y, g.width, g.height,
                                      popup);
    // fsValidMembers tells the control which members to read, so a member filled in elsewhere has
    // no effect unless its bit is in the mask used here.
    if (popup) {
        type.fsValidMembers = kPopupMembers;
        type.dwExStyles = WS_EX_TOOLWINDOW;
    } else {
        type.fsValidMembers = kTopicMembers;
        type.fsWinProperties = kTopicProperties;
        if (haveMain && !placeholderPending_) {
            type.fsToolBarFlags = main->fsToolBarFlags;
            type.fNotExpanded = main->fNotExpanded;
            type.curNavType = main->curNavType;
        }
    }
    // Entries 0 to 4 and those from 11 up hold their own index; 5 to 10 hold 255.
    for (int i = 0; i < HH_MAX_TABS + 1; ++i)
        type.tabOrder[i] = BYTE(i >= 5 && i <= 10 ? 255 : i);
    CallHtmlHelpLocked(owner, file, HH_SET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&type));
}

// A type named by the caller is used without being defined here. The answer is the window now in
// slot 1, null if the topic could not be shown.
HWND ContextHelp::ShowTopic(HWND owner, const WCHAR* file, int topic, const WCHAR* windowType) {
    if (!owner)
        owner = GetDesktopWindow();
    if (!windowType || !windowType[0]) {
        DefineWindowType(owner, file, kTopicType);
        windowType = kTopicType;
    }
    ShowTopicInType(owner, file, topic, windowType, 1);
    return windows_[0];
}

HWND ContextHelp::ShowContextHelp(HWND owner, HWND target, const WCHAR* file, int command, const int32_t* table) {
    if (!owner)
        owner = GetDesktopWindow();
    // Taken before the menu opens, so the pop-up appears where the user clicked and not where the
    // menu item was chosen.
    const Geometry g = PopupGeometry(target, true);
    if (!htmlHelp_)
        return g.under;
    // A right click concerns the control below the pointer, as `target` is then the whole dialog;
    // otherwise `target` is the control itself.
    const int topic = FindTopicForControl(command == kContextMenu ? g.under : target, table);
    if (topic == 0)
        return nullptr;
    if (command == kContextMenu) {
        HMENU menu = CreatePopupMenu();
        if (!menu)
            return nullptr;
        AppendMenuW(menu, MF_STRING, 1, menuText_);
        // TPM_RETURNCMD makes the call wait and return the item's id, or 0 when the menu is
        // dismissed.
        const BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD, g.pointer.x, g.pointer.y, 0, g.under, nullptr);
        DestroyMenu(menu);
        if (chosen != 1)
            return nullptr;
    }
    WCHAR address[520] = {};
    _snwprintf_s(address, 520, _TRUNCATE, u"%s>%s", file, kPopupType);
    HH_WINTYPEW* kept = nullptr;
    // An open pop-up whose type is still known is moved to the new place and reused. Otherwise the
    // type is defined afresh, which also places it at the pointer.
    const HWND shown = isWindow(windows_[1]) ? CallHtmlHelpLocked(owner, address, HH_GET_WIN_TYPE,
                                                                  reinterpret_cast<DWORD_PTR>(&kept))
                                             : nullptr;
    if (shown && shown != kNoType && IsWindow(shown)) {
        const RECT r = PlacePopupRect(g.screen.width, g.screen.height, g.pointer.x, g.pointer.y, g.width, g.height,
                                      true);
        MoveWindow(windows_[1], r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    } else {
        DefineWindowType(owner, file, kPopupType);
    }
    ShowTopicInType(owner, file, topic, kPopupType, 2);
    return windows_[1];
}

// The helper's class and title both end in this process's id in hex, so the helper of another
// process is not found.
void ContextHelp::CloseHelperWindow() {
    const DWORD process = GetCurrentProcessId();
    WCHAR className[64] = {}, title[64] = {};
    _snwprintf_s(className, 64, _TRUNCATE, u"Orvex.%s.%X", u"OXECLASS", process);
    _snwprintf_s(title, 64, _TRUNCATE, u"Orvex.%s.%X", u"OXEMENU", process);
    HWND helper = FindWindowW(className, title);
    if (!helper)
        return;
    const LRESULT reply = SendMessageW(helper, kHelperQuery, 0, 0);
    // The low word of the reply is taken as a window handle; 0 means there is nothing to close.
    if (HWND menu = reinterpret_cast<HWND>(static_cast<uintptr_t>(LOWORD(reply))))
        SendMessageW(menu, kHelperClose, 0, 0);
}

// Posted, so closing does not wait for the help windows. The user may have closed some already,
// hence the test.
void ContextHelp::closeHelpWindows() {
    for (HWND w : windows_)
        if (isWindow(w))
            PostMessageW(w, WM_CLOSE, 0, 0);
}

void ContextHelp::Close() {
    // Once: the frame closes the object before deleting it.
    if (closed_)
        return;
    closed_ = true;
    if (table_) {
        GlobalFree(table_);
        table_ = nullptr;
    }
    if (enabled_ && htmlHelp_) {
        CloseHelperWindow();
        closeHelpWindows();
    }
    // Released last. With mutex_ null, a later help call would go ahead without the lock.
    if (mutex_ && mutex_ != INVALID_HANDLE_VALUE)
        CloseHandle(mutex_);
    mutex_ = nullptr;
}

// With the system folder C:\Windows\System32, "c:\windows\system32\hhctrl.ocx" is returned as
// registered, while a file in a subfolder or elsewhere, a bare file name or an empty text gives
// the fallback.
std::u16string ContextHelp::HelpControlPath(const std::u16string& registered, const std::u16string& systemFolder) {
    std::u16string folder = systemFolder;
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/'))
        folder.pop_back();
    const size_t slash = registered.find_last_of(u"\\/");
    // The lengths are compared as well because _wcsicmp stops at a null character inside the
    // string.
    if (slash != std::u16string::npos && slash + 1 < registered.size() && registered.find(u'/') == std::u16string::npos &&
        registered.substr(0, slash).size() == folder.size() &&
        _wcsicmp(registered.substr(0, slash).c_str(), folder.c_str()) == 0 &&
        registered.find(u"..", slash) == std::u16string::npos)
        return registered;
    return folder + u"\\hhctrl.ocx";
}

// The lock covers the binding only; the help call itself runs outside it. A failure is remembered,
// so later calls return null without trying again, and a loaded module is kept until the process
// ends.
HWND ContextHelp::CallHtmlHelp(HWND caller, const WCHAR* file, UINT command, DWORD_PTR data) {
    static std::mutex lock;
    static HMODULE module = nullptr;
    static HtmlHelpFn function = nullptr;
    static bool failed = false;
    {
        std::lock_guard g(lock);
        if (!module && !failed) {
            WCHAR value[260] = {}, expanded[260] = {}, system[MAX_PATH] = {};
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
                // One character is held back so that the zeroed buffer stays terminated even if
                // the stored value is not.
                DWORD type = 0, size = sizeof value - sizeof(WCHAR);
                if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
                        ERROR_SUCCESS ||
                    (type != REG_SZ && type != REG_EXPAND_SZ))
                    value[0] = 0;
                RegCloseKey(key);
            }
            if (!ExpandEnvironmentStringsW(value, expanded, 260))
                expanded[0] = 0;
            GetSystemDirectoryW(system, MAX_PATH);
            // A per-user class entry must not make the preview load code from elsewhere.
            const std::u16string fallback = HelpControlPath(u"", system);
            const std::u16string chosen = expanded[0] ? HelpControlPath(expanded, system) : fallback;
            module = LoadLibraryW(chosen.c_str());
            // A registered file that will not load gets a second chance as the standard one,
            // unless both are the same path.
            if (!module && chosen != fallback)
                module = LoadLibraryW(fallback.c_str());
            if (!module) {
                failed = true;
                return nullptr;
            }
        }
        if (!function && !failed) {
            // HtmlHelpW is exported under ordinal 15.
            function = reinterpret_cast<HtmlHelpFn>(GetProcAddress(module, MAKEINTRESOURCEA(15)));
            if (!function)
                failed = true;
        }
        if (failed)
            return nullptr;
    }
    return function(caller, file, command, data);
}
