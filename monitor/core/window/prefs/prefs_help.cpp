/*
 * Serves context help for one dialog at a time, in HTML Help or WinHelp depending on the file
 * Begin stored. Help requests turn a control id into a topic through the table and show it as a
 * pop-up, or hand the whole table to the help system as flat pairs. Begin must come before the
 * requests, since without a file name they return at once, and End gives back what Begin obtained.
 * Two free functions prepare a dialog's surroundings: one locates the help file, the other loads
 * the resource and bitmap modules.
 */
#include "prefs_help.h"

#include "bounded_format.h"
#include "driver_lookup.h"
#include "driver_settings_dll.h"
#include "resource_modules.h"
#include "system_helpers.h"

// An id already in the table takes the new topic and an unknown one is appended: with {5, 10}
// present, adding {5, 20} and {6, 30} leaves {5, 20} and {6, 30}.
void CPrefsHelp::AddTopics(const std::vector<PrefsHelpTopic>& topics) {
    for (const auto& t : topics) {
        bool replaced = false;
        for (auto& mine : m_topics)
            if (mine.id == t.id) {
                mine.topic = t.topic;
                replaced = true;
            }
        if (!replaced)
            m_topics.push_back(t);
    }
    // The flat copy may hold replaced topics; emptying it makes the next Pairs call build it
    // again.
    m_pairs.clear();
}

void CPrefsHelp::Begin(HWND dialog, const WCHAR* helpFile) {
    m_dialog = dialog;
    m_file = helpFile ? helpFile : u"";
    // HTML Help writes its cookie into m_cookie, and End has to pass the same value back to
    // uninitialize.
    HtmlHelpW(nullptr, nullptr, HH_INITIALIZE, reinterpret_cast<DWORD_PTR>(&m_cookie));
    m_started = TRUE;
    if (IsChm()) {
        HH_WINTYPEW* type = nullptr;
        HtmlHelpW(nullptr, m_file, HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&type));
    }
}

void CPrefsHelp::End() {
    // The destructor calls End as well, so the flag keeps a second call from uninitializing twice.
    if (!m_started)
        return;
    m_started = FALSE;
    HtmlHelpW(nullptr, nullptr, HH_UNINITIALIZE, m_cookie);
}

BOOL CPrefsHelp::IsChm() const {
    return !m_file.IsEmpty() && IsChmFile(m_file);
}

DWORD CPrefsHelp::TopicOf(int id) const {
    for (const auto& t : m_topics)
        if (t.id == id)
            return t.topic;
    // 0 means no topic, so an entry whose topic is 0 behaves like an id that is not in the table.
    return 0;
}

// The WinHelp form of the table: id, topic pairs ending with zeros.
const DWORD* CPrefsHelp::Pairs() {
    // Built on first use. The closing zeros keep the vector from being empty even without topics,
    // and the returned pointer holds only until AddTopics changes the table.
    if (m_pairs.empty()) {
        for (const auto& t : m_topics) {
            m_pairs.push_back(DWORD(t.id));
            m_pairs.push_back(t.topic);
        }
        m_pairs.push_back(0);
        m_pairs.push_back(0);
    }
    return m_pairs.data();
}

void CPrefsHelp::ShowContext(DWORD topic) {
    if (m_file.IsEmpty())
        return;
    if (IsChm())
        HtmlHelpW(m_dialog, m_file, HH_HELP_CONTEXT, topic);
    else
        WinHelpW(m_dialog, m_file, HELP_CONTEXT, topic);
}

void CPrefsHelp::ShowPopup(DWORD topic) {
    // A quarter of the screen at the cursor, moved back where it would leave the screen.
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    const int width = screenWidth / 4, height = screenHeight / 4;
    POINT cursor{};
    GetCursorPos(&cursor);
    // On a screen 1920 wide the pop-up is 480 wide: at cursor x 1440 it just fits and stays, at
    // 1500 it would end at 1980, so it opens to the left from 1020.
    const int left = cursor.x + width > screenWidth ? cursor.x - width : cursor.x;
    const int top = cursor.y + height > screenHeight ? cursor.y - height : cursor.y;
    HH_WINTYPEW type{};
    type.cbStruct = sizeof type;
    type.fUniCodeStrings = TRUE;
    type.pszType = m_windowType;
    type.fsValidMembers = HHWIN_PARAM_RECT | HHWIN_PARAM_STYLES;
    type.dwStyles = WS_POPUP;
    type.rcWindowPos = RECT{left, top, left + width, top + height};
    // The window type has to be defined before the topic is displayed, because the target names it
    // after the ">".
    HtmlHelpW(nullptr, nullptr, HH_SET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&type));
    WCHAR target[MAX_PATH * 2] = {};
    // Topic 0x1A gives the help file's name followed by "::HTML\0X001A.htm>" and the window type.
    FormatToBuffer(target, MAX_PATH * 2, u"%s::HTML\\0X%04X.htm>%s", m_file.GetString(), unsigned(topic), m_windowType);
    HtmlHelpW(m_dialog, target, HH_DISPLAY_TOPIC, 0);
}

void CPrefsHelp::OnHelpInfo(const HELPINFO* info) {
    if (!info || m_file.IsEmpty())
        return;
    HWND item = static_cast<HWND>(info->hItemHandle);
    // WinHelp gets the whole table and finds the control's topic itself.
    if (!IsChm()) {
        WinHelpW(item, m_file, HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(Pairs()));
        return;
    }
    const int id = info->iCtrlId;
    // These three buttons skip TopicOf; HTML Help looks them up in the pairs and shows its own
    // text pop-up.
    if (id == IDOK || id == IDCANCEL || id == 9) {
        HtmlHelpW(item, m_file, HH_TP_HELP_WM_HELP, reinterpret_cast<DWORD_PTR>(Pairs()));
        return;
    }
    if (const DWORD topic = TopicOf(id))
        ShowPopup(topic);
}

void CPrefsHelp::OnContextMenu(HWND window, int x, int y, const std::vector<PrefsHelpTopic>& areas, HMODULE resources) {
    if (m_file.IsEmpty())
        return;
    if (!IsChm()) {
        WinHelpW(window, m_file, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(Pairs()));
        return;
    }
    // A click on the dialog's own surface has no control id, so 0 is used and the topic normally
    // comes from the areas below.
    const int id = window == m_dialog ? 0 : GetDlgCtrlID(window);
    const bool button = id == IDOK || id == IDCANCEL || id == 9;
    DWORD topic = button ? 0 : TopicOf(id);
    const POINT at{x, y};
    for (const auto& area : areas) {
        RECT r{};
        HWND control = GetDlgItem(m_dialog, area.id);
        // The point and the window rectangle are both in screen coordinates. The control's own
        // topic wins, then the first area that contains the point.
        if (!topic && !button && control && GetWindowRect(control, &r) && PtInRect(&r, at))
            topic = area.topic;
    }
    if (!topic && !button)
        return;
    HMENU menu = CreatePopupMenu();
    CRefString item;
    item.LoadString(kStrHelpItem, resources);
    AppendMenuW(menu, MF_STRING, kCmdHelpItem, item);
    // TPM_RETURNCMD returns the chosen command instead of sending it to the dialog, and 0 when the
    // menu is dismissed.
    const UINT chosen =
        UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, 0, m_dialog, nullptr));
    DestroyMenu(menu);
    if (chosen != kCmdHelpItem)
        return;
    if (button)
        HtmlHelpW(window, m_file, HH_TP_HELP_CONTEXTMENU, reinterpret_cast<DWORD_PTR>(Pairs()));
    else
        ShowPopup(topic);
}

CRefString FindPrefsHelpFile(const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer, const WCHAR* port,
                             const WCHAR* profile) {
    WCHAR section[260] = {};
    int size = int(sizeof section);
    WCHAR name[MAX_PATH] = {};
    // A negative result or an empty section leaves name empty, which leads to the driver settings
    // library below.
    if (GetLanguageSection(section, &size, profile) >= 0 && section[0])
        GetPrivateProfileStringW(section, u"HelpFile", u"", name, MAX_PATH, profile);
    if (name[0]) {
        WCHAR folder[MAX_PATH] = {};
        GetInstallPath(folder, driver, modelId, printer);
        return CRefString(folder) + name;
    }
    CDriverSettingsDll settings(driver, modelId, printer, port);
    return settings.GetHelpFilePath(profile);
}

BOOL LoadPrefsModules(const WCHAR* resourcePath, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer,
                      HMODULE* resources, HMODULE* bitmaps, BOOL* loaded) {
    *resources = resourcePath && resourcePath[0] ? LoadLibraryW(resourcePath) : nullptr;
    // On this path bitmaps and loaded are not written, so the caller may read them only after
    // TRUE.
    if (!*resources) {
        MessageBoxW(nullptr, u"Cannot link Resource Dll", u"Orvex Watchline 3", MB_OK | MB_ICONERROR);
        return FALSE;
    }
    SetCurrentResourceModule(*resources);
    WCHAR path[MAX_PATH] = {};
    *bitmaps = GetBmpDllPath(path, driver, modelId, printer) && path[0] ? LoadLibraryW(path) : nullptr;
    *loaded = *bitmaps != nullptr;
    // Both handles now stand for one LoadLibraryW call; loaded is FALSE so the caller can tell not
    // to free the module twice.
    if (!*bitmaps)
        *bitmaps = *resources;
    return TRUE;
}
