/*
 * Shows topics of a compiled help file through the HTML Help control, in a main window for whole
 * dialogs and in a small popup for single controls. Static tables turn a dialog id into a topic or
 * into a list of control and topic pairs. A window type is defined before a topic is shown in it;
 * when the help file's own "main" type cannot be had yet, a dummy window is opened first and the
 * definition repeated. Calls into the control go through one place, which takes a named mutex, and
 * the window handles that come back are kept so that the destructor can close them.
 */
#include "c_context_help.h"

#include "config/safe_string.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr const WCHAR* kHtmlHelpClassKey = u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}";
constexpr const WCHAR* kHtmlHelpServerKey = u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";
constexpr const WCHAR* kMainType = u"OXHelpType1";
constexpr const WCHAR* kPopupType = u"OXHelpType2";
constexpr const WCHAR* kDummyType = u"OXDUMMY";
constexpr DWORD kMutexWait = 10000;
constexpr UINT kHelperMenuQuery = 32778;
constexpr UINT kHelperMenuClose = 32780;

constexpr DWORD kMainMembers = 0xF52;  // properties, rectangle, show state, tool bar, expansion, tabs
constexpr DWORD kPopupMembers = 0xD58; // extended styles, rectangle, show state, tool bar, tabs
constexpr DWORD kMainProperties = 0x3520;
constexpr BYTE kTabOrder[HH_MAX_TABS + 1] = {0,   1,   2,   3,   4,  255, 255, 255, 255, 255,
                                             255, 11,  12,  13,  14, 15,  16,  17,  18,  19};

using HtmlHelpFn = HWND (*)(HWND, LPCWSTR, UINT, DWORD_PTR);

// HtmlHelpW of the HTML Help control, bound once for the process; null for good when it cannot be.
HtmlHelpFn htmlHelp() {
    static std::once_flag once;
    static HtmlHelpFn bound = nullptr;
    std::call_once(once, [] {
        WCHAR file[260] = {};
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kHtmlHelpServerKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            WCHAR value[260] = {};
            // One character is held back from the size, so a registry value stored without a
            // terminator still ends in the zeroed last element.
            DWORD type = 0, size = sizeof value - sizeof(WCHAR);
            if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS) {
                if (type == REG_EXPAND_SZ)
                    ExpandEnvironmentStringsW(value, file, 260);
                else if (type == REG_SZ)
                    SafeStrCopyW(file, 260, value);
            }
            RegCloseKey(key);
        }
        // The registered path is tried first; if there is none, or it does not load, the plain
        // file name is left to the system's search. The module stays loaded because the bound
        // pointer is used for the rest of the process.
        HMODULE control = file[0] ? LoadLibraryW(file) : nullptr;
        if (!control)
            control = LoadLibraryW(u"hhctrl.ocx");
        if (control)
            bound = reinterpret_cast<HtmlHelpFn>(GetProcAddress(control, MAKEINTRESOURCEA(15)));
    });
    return bound;
}

bool windowExists(HWND window) {
    return window && IsWindow(window);
}

struct ScreenSize {
    int width, height;
};

ScreenSize screenOf(HWND owner) {
    ScreenSize size{0, 0};
    // A null owner gives the device context of the whole screen. If none can be had the size stays
    // 0 by 0, and the rectangles built from it collapse.
    if (HDC dc = GetDC(owner)) {
        size = {GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
        ReleaseDC(owner, dc);
    }
    return size;
}

// A quarter of the screen at the cursor, to its left and above it where it would leave the screen.
RECT popupRect(HWND owner) {
    const ScreenSize screen = screenOf(owner);
    POINT cursor{};
    GetCursorPos(&cursor);
    const int width = screen.width / 4, height = screen.height / 4;
    RECT r{cursor.x, cursor.y, cursor.x + width, cursor.y + height};
    // The shift is one full width or height: on a 1920 by 1080 screen with the cursor at 1800,
    // 1000, the 480 by 270 rectangle moves to 1320..1800 and 730..1000.
    if (r.right > screen.width)
        OffsetRect(&r, -width, 0);
    if (r.bottom > screen.height)
        OffsetRect(&r, 0, -height);
    return r;
}

// A third of the screen's width by half its height at the top right corner.
RECT mainRect(HWND owner) {
    const ScreenSize screen = screenOf(owner);
    const int right = screen.width - 1;
    // A 1920 by 1080 screen gives left 1279, top 10, right 1919 and bottom 550.
    return RECT{right - screen.width / 3, 10, right, 10 + screen.height / 2};
}

// UTF-16 copies of the strings of an ANSI window type.
struct WideStrings {
    WCHAR caption[260], toc[260], index[260], file[260], home[260];
};

// Null and text that is already wide come back as they are. Otherwise the result lies in out,
// which needs 260 characters and must live as long as the result is used.
LPCWSTR wideOf(LPCWSTR text, BOOL unicode, WCHAR* out) {
    if (!text || unicode)
        return text;
    out[0] = 0;
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(text), -1, out, 260);
    // Ends the text even when the conversion ran out of room and wrote no terminator.
    out[259] = 0;
    return out;
}

} // namespace

CContextHelp::CContextHelp(const WCHAR* helpFile) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kHtmlHelpClassKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        htmlHelpInstalled_ = 1;
        RegCloseKey(key);
    }
    processId_ = GetCurrentProcessId();
    SafeStrCopyW(menuText_, 260, u"&Help");
    WCHAR name[64] = {};
    // The number in the name is fixed, so instances in different processes of one session open the
    // same mutex and take turns.
    SafeFormatW(name, 64, u"orvex.chhelp.%x.mutex", 1);
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    if (helpFile) {
        // The object keeps its own copy of the path and frees it in the destructor; if the
        // allocation fails, the path stays unset.
        helpFile_ = static_cast<WCHAR*>(GlobalAlloc(GPTR, 260 * sizeof(WCHAR)));
        if (helpFile_)
            SafeStrCopyW(helpFile_, 260, helpFile);
    }
    ready_ = 1;
}

CContextHelp::~CContextHelp() {
    // The windows are closed while the mutex and the path still exist; without HTML Help there are
    // none to close.
    if (ready_ && htmlHelpInstalled_) {
        CloseHelperMenu();
        CloseHelpWindows();
    }
    if (mutex_)
        CloseHandle(mutex_);
    if (helpFile_)
        GlobalFree(helpFile_);
}

void CContextHelp::SetMenuText(const WCHAR* text) {
    SafeFormatW(menuText_, 260, u"%s", text ? text : u"");
}

// A variant other than 0 selects the second topic of the row; a dialog that is not in the table
// gives 0.
int CContextHelp::DialogTopic(int dialogId, int variant) {
    for (const auto& row : help_tables::kDialogTopics)
        if (row.dialog == dialogId)
            return variant ? row.variantTopic : row.topic;
    return 0;
}

// A dialog without a table gives null, on which ShowContextHelp returns without showing anything.
const HelpPair* CContextHelp::DialogHelpTable(int dialogId) {
    for (const auto& row : help_tables::kDialogTables)
        if (row.dialog == dialogId)
            return row.pairs;
    return nullptr;
}

HWND CContextHelp::callHtmlHelp(HWND owner, const WCHAR* address, UINT command, DWORD_PTR data) {
    HtmlHelpFn call = htmlHelp();
    if (!call)
        return nullptr;
    // A holder that never lets go only delays us; the call is made after the wait either way.
    const DWORD wait = mutex_ ? WaitForSingleObject(mutex_, kMutexWait) : WAIT_FAILED;
    HWND answer = call(owner, address, command, data);
    // An abandoned mutex also passes to the waiting thread and must be released. After a timeout
    // the thread does not own it and must leave it alone.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        ReleaseMutex(mutex_);
    return answer;
}

void CContextHelp::DisplayTopic(HWND owner, const WCHAR* helpFile, int topic, const WCHAR* windowType,
                                int kind) {
    if (!htmlHelpInstalled_)
        return;
    // Topic 18 becomes the page "/html/0X0012.htm"; the part after ">" names the window type to
    // show it in.
    WCHAR address[520] = {};
    if (windowType)
        SafeFormatW(address, 520, u"%s::/html/0X%04X.htm>%s", helpFile, topic, windowType);
    else
        SafeFormatW(address, 520, u"%s::/html/0X%04X.htm", helpFile, topic);
    HWND window = callHtmlHelp(owner, address, HH_DISPLAY_TOPIC, 0);
    (kind == 1 ? mainWindow_ : kind == 2 ? popupWindow_ : dummyWindow_) = window;
}

void CContextHelp::ShowTopicInWindow(HWND owner, const WCHAR* helpFile, int topic, const WCHAR* windowType,
                                     int kind) {
    if (firstDisplayPending_) {
        // Cleared before the calls below because DefineWindowType copies the texts of the main
        // type only while the flag is 0, and sets the flag again if that type still cannot be had.
        firstDisplayPending_ = 0;
        DisplayTopic(owner, helpFile, topic, kDummyType, 3);
        DefineWindowType(owner, helpFile, windowType);
    }
    DisplayTopic(owner, helpFile, topic, windowType, kind);
}

void CContextHelp::DefineWindowType(HWND owner, const WCHAR* helpFile, const WCHAR* windowType) {
    WCHAR address[520] = {};
    SafeFormatW(address, 520, u"%s>%s", helpFile, u"main");
    HH_WINTYPEW* main = nullptr;
    HWND got = callHtmlHelp(owner, address, HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&main));
    // The control answers -1 for an unknown window type, so both the handle and the filled pointer
    // are tested.
    const bool haveMain = got != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && main != nullptr;
    const WCHAR* type = windowType;
    if (!haveMain) {
        // An open dummy window ends the attempt here. Otherwise the dummy type is defined in place
        // of the requested one, and the flag makes ShowTopicInWindow come back for the real type
        // after its first display.
        if (windowExists(dummyWindow_))
            return;
        firstDisplayPending_ = 1;
        type = kDummyType;
    }
    const bool popup = std::u16string_view(type) == kPopupType;
    const bool dummy = std::u16string_view(type) == kDummyType;
    HH_WINTYPEW w{};
    // The window type points into these buffers, so they must live until the HH_SET_WIN_TYPE call
    // at the end.
    WideStrings wide{};
    w.cbStruct = sizeof w;
    w.fUniCodeStrings = TRUE;
    w.pszType = type;
    w.hwndCaller = owner;
    // The mask tells the control which members to read, so setting another member also needs its
    // bit here.
    w.fsValidMembers = popup ? kPopupMembers : kMainMembers;
    if (popup)
        w.dwExStyles = WS_EX_TOOLWINDOW;
    else
        w.fsWinProperties = kMainProperties;
    std::memcpy(w.tabOrder, kTabOrder, sizeof kTabOrder);
    if (haveMain && !firstDisplayPending_) {
        const BOOL u = main->fUniCodeStrings;
        w.pszCaption = wideOf(main->pszCaption, u, wide.caption);
        w.pszToc = wideOf(main->pszToc, u, wide.toc);
        w.pszIndex = wideOf(main->pszIndex, u, wide.index);
        w.pszFile = wideOf(main->pszFile, u, wide.file);
        w.pszHome = wideOf(main->pszHome, u, wide.home);
        w.nShowState = SW_RESTORE;
        // Only the main type takes over the tool bar, expansion and navigation of the help file;
        // the popup keeps zeros.
        if (!popup && !dummy) {
            w.fsToolBarFlags = main->fsToolBarFlags;
            w.fNotExpanded = main->fNotExpanded;
            w.curNavType = main->curNavType;
        }
    }
    w.rcWindowPos = popup ? popupRect(owner) : mainRect(owner);
    callHtmlHelp(owner, helpFile, HH_SET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&w));
}

void CContextHelp::ShowHelpTopic(HWND owner, const WCHAR* helpFile, int topic, const WCHAR* windowType) {
    if (!htmlHelpInstalled_)
        return;
    if (!owner)
        owner = GetDesktopWindow();
    // Without a type the main one is defined anew, which also places it by the current screen
    // size. A type named by the caller goes on without being defined here.
    if (!windowType || !windowType[0]) {
        DefineWindowType(owner, helpFile, kMainType);
        windowType = kMainType;
    }
    ShowTopicInWindow(owner, helpFile, topic, windowType, 1);
}

void CContextHelp::ShowContextHelp(HWND owner, HWND control, const WCHAR* helpFile, UINT command,
                                   const HelpPair* table) {
    POINT cursor{};
    GetCursorPos(&cursor);
    POINT inControl = cursor;
    ScreenToClient(control, &inControl);
    HWND under = RealChildWindowFromPoint(control, inControl);
    if (!under)
        under = WindowFromPoint(cursor);
    if (!htmlHelpInstalled_ || !table || !helpFile)
        return;
    // For a context menu, control is the surrounding window and the child under the cursor counts;
    // for WM_HELP, control is the item itself.
    const int id = GetDlgCtrlID(command == HELP_CONTEXTMENU ? under : control);
    if (id == 0)
        return;
    int topic = 0;
    // An entry with control 0 ends the table, which is why an id of 0 is turned away above.
    for (const HelpPair* p = table; p->control != 0; ++p)
        if (p->control == id) {
            topic = p->topic;
            break;
        }
    // 0 means that the table does not list the control, and -1 marks a listed control that gets no
    // help.
    if (topic == 0 || topic == -1)
        return;
    if (command == HELP_CONTEXTMENU) {
        HMENU menu = CreatePopupMenu();
        if (!menu)
            return;
        AppendMenuW(menu, MF_STRING, 1, menuText_);
        // TPM_RETURNCMD makes the call return the chosen item's id, here 1, or 0 when the menu is
        // dismissed.
        const BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD, cursor.x, cursor.y, 0, under, nullptr);
        DestroyMenu(menu);
        if (!chosen)
            return;
    }
    WCHAR address[520] = {};
    SafeFormatW(address, 520, u"%s>%s", helpFile, kPopupType);
    HH_WINTYPEW* popup = nullptr;
    HWND shown = windowExists(popupWindow_)
                     ? callHtmlHelp(owner, address, HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&popup))
                     : nullptr;
    // A popup that is still open is moved to the cursor. With none open, or with an answer of null
    // or -1, the type is defined afresh, and that sets the position too.
    if (shown && shown != reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        const RECT r = popupRect(owner);
        MoveWindow(shown, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    } else {
        DefineWindowType(owner, helpFile, kPopupType);
    }
    ShowTopicInWindow(owner, helpFile, topic, kPopupType, 2);
}

void CContextHelp::CloseHelperMenu() {
    WCHAR className[64] = {}, title[64] = {};
    // Class name and title both contain the process id in hexadecimal, so the search finds the
    // helper window that belongs to this process.
    SafeFormatW(className, 64, u"Orvex.%s.%X", u"OXECLASS", processId_);
    SafeFormatW(title, 64, u"Orvex.%s.%X", u"OXEMENU", processId_);
    HWND helper = FindWindowW(className, title);
    if (!helper)
        return;
    const LRESULT answer = SendMessageW(helper, kHelperMenuQuery, 0, 0);
    // The low word of the answer is used as the handle of the window to close; 0 means that there
    // is nothing to close.
    if (LOWORD(answer) != 0)
        SendMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(LOWORD(answer))), kHelperMenuClose, 0, 0);
}

void CContextHelp::CloseHelpWindows() {
    for (HWND window : {mainWindow_, popupWindow_, dummyWindow_})
        if (windowExists(window))
            PostMessageW(window, WM_CLOSE, 0, 0);
}
