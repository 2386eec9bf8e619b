/*
 * Runs the lamp settings dialog for one printer, from the search for one already open to the
 * result handed back to the caller. The three pattern bytes live in m_patterns, while the four
 * choice lists show just the state in m_shown; a change of state first saves the lists into the
 * old slot and then shows the new one. OK collects fields, lists and slots and writes them below
 * the target key, whereas Test talks to the lamp directly and stores nothing. Every way out goes
 * through End, whose argument becomes the result of the message loop.
 */
#include "patuty_dlg.h"

#include "bounded_format.h"
#include "c_setup_script.h"
#include "driver_lookup.h"
#include "driver_settings_dll.h"
#include "program_log.h"
#include "system_helpers.h"

#include <iterator>

namespace {

// Results of DoModal besides 0 for OK and 1 for Cancel; the export passes them on unchanged, so
// they must not clash with its own codes.
constexpr int kEmptyPrinter = -10;
constexpr int kNoKeyPath = -13;
constexpr int kAlreadyOpen = -14;
constexpr int kNoControls = -15;
constexpr int kNotWritten = -16;
constexpr DWORD kDialogTopic = 0x5300;
constexpr const WCHAR* kContextWindowType = u"PatHH_Context";

struct OpenSearch {
    const WCHAR* title;
    HWND found;
};

// A dialog is recognised by the property that OnInitDialog sets, whose value is the window's own
// handle. The title, which contains the printer's name, then tells whether it belongs to the same
// printer. FALSE ends the enumeration at the first match.
BOOL CALLBACK FindOpenDialog(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<OpenSearch*>(data);
    auto* marked = static_cast<HWND>(GetPropW(window, kPatUtyProperty));
    if (!marked)
        return TRUE;
    WCHAR title[512] = {};
    GetWindowTextW(marked, title, int(std::size(title)));
    if (lstrcmpW(title, search->title) != 0)
        return TRUE;
    search->found = marked;
    return FALSE;
}

// To the front; when the system refuses, shown above the others without taking the focus.
void BringForward(HWND window) {
    if (SetForegroundWindow(window))
        return;
    // Both calls are needed: the first lifts the window above all others, the second takes the
    // topmost style away again so that it does not stay pinned there.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// 0 stands for "no topic", which OnContextMenu tests for.
DWORD TopicOf(int id) {
    for (const auto& t : kHelpTopics)
        if (t.id == id)
            return t.topic;
    return 0;
}

// The WinHelp form of the table: id, topic pairs ending with zeros.
const DWORD* HelpIdPairs() {
    // Static, so the pointer stays valid after the return. The 15 topics fill 30 entries and the 2
    // extra ones stay zero as the end mark.
    static DWORD pairs[2 * std::size(kHelpTopics) + 2] = {};
    for (size_t i = 0; i < std::size(kHelpTopics); ++i) {
        pairs[2 * i] = DWORD(kHelpTopics[i].id);
        pairs[2 * i + 1] = kHelpTopics[i].topic;
    }
    return pairs;
}

} // namespace

int CPatUtyDlg::DoModal(const WCHAR* printer, const WCHAR* driver, const WCHAR* modelId, const WCHAR* port,
                        const WCHAR* targetKeyPath) {
    if (!printer || !printer[0])
        return kEmptyPrinter;
    if (!targetKeyPath || !targetKeyPath[0])
        return kNoKeyPath;
    CRefString title;
    title.LoadString(kStrTitle, m_module);
    // With the test's resources this gives "Signal Lamp Settings : VK-R2200". The search compares
    // whole titles, so the printer's name in it is what allows one dialog per printer rather than
    // one in all.
    m_title = title + u" : " + printer;
    OpenSearch search{m_title, nullptr};
    EnumWindows(&FindOpenDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
        BringForward(search.found);
        return kAlreadyOpen;
    }
    // Members are filled only after the search, and before the loop starts, because OnInitDialog
    // reads them. Driver, port and model id may be null and become empty.
    m_targetPath = targetKeyPath;
    m_printer = printer;
    m_driver = driver ? driver : u"";
    m_port = port ? port : u"";
    m_modelId = modelId ? modelId : u"";
    return int(DoModal());
}

void CPatUtyDlg::OnInitDialog() {
    // Property and title together make the dialog findable for the next DoModal, so both are set
    // before the slower setup work.
    SetPropW(m_window, kPatUtyProperty, m_window);
    SetWindowTextW(m_window, m_title);
    if (!SetUpControls()) {
        CProgramLog::DebugLogText(u"Control setup error");
        End(kNoControls);
        return;
    }
    CDriverSettingsDll settings(m_driver, m_modelId, m_printer, m_port);
    WCHAR profile[MAX_PATH] = {};
    // The buffer stays empty when no profile is found, and the help lookup is then given null
    // instead of an empty path.
    GetModelProfilePath(profile, MAX_PATH, m_driver, m_modelId, m_printer);
    m_helpFile = settings.GetHelpFilePath(profile[0] ? profile : nullptr);
    BringForward(m_window);
    ShowWindow(m_window, SW_SHOW);
    SetWindowContextHelpId(m_window, kDialogTopic);
    // The cookie filled in here is what End hands back to HTML Help.
    HtmlHelpW(nullptr, nullptr, HH_INITIALIZE, reinterpret_cast<DWORD_PTR>(&m_helpCookie));
}

BOOL CPatUtyDlg::SetUpControls() {
    if (!m_address.Create(GetDlgItem(m_window, kIdAddress)))
        return FALSE;
    m_portField = GetDlgItem(m_window, kIdPort);
    m_used = GetDlgItem(m_window, kIdUsed);
    m_state = GetDlgItem(m_window, kIdState);
    // The Test button is only checked for here; EnableLists fetches it again by its id.
    if (!m_portField || !m_used || !m_state || !GetDlgItem(m_window, kIdTest))
        return FALSE;
    for (size_t i = 0; i < std::size(kPatternLists); ++i)
        if (!(m_lists[i] = GetDlgItem(m_window, kPatternLists[i].id)))
            return FALSE;
    LampSettings settings;
    if (ReadLampSettings(m_targetPath, settings)) {
        for (int i = 0; i < kLampStates; ++i)
            m_patterns[i] = BYTE(settings.patterns[i] & 0xFF);
    } else {
        LoadDefaults();
    }
    EnableLists(settings.enable != 0);
    // A first argument of 1 passes the address as text; 0 would pass four bytes.
    SendMessageW(m_address.m_window, kIpAddrSet, 1, reinterpret_cast<LPARAM>(settings.address.GetString()));
    SetWindowTextW(m_portField, settings.port);
    // Setting the check by message sends no click notification, which is why EnableLists was
    // called directly above.
    SendMessageW(m_used, BM_SETCHECK, settings.enable ? BST_CHECKED : BST_UNCHECKED, 0);
    // The strings are added in the order of LampState, so the list's index can be used as the
    // index into m_patterns.
    for (UINT i = 0; i < kLampStates; ++i) {
        CRefString item;
        item.LoadString(kStrStates + i, m_module);
        SendMessageW(m_state, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.GetString()));
    }
    SendMessageW(m_state, CB_SETCURSEL, 0, 0);
    for (size_t i = 0; i < std::size(kPatternLists); ++i)
        for (UINT s : kPatternLists[i].strings) {
            CRefString item;
            item.LoadString(s, m_module);
            SendMessageW(m_lists[i], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.GetString()));
        }
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the handler is called by hand. The lists must be
    // filled by now, and as m_shown is still -1 nothing is read back from them.
    OnCbnSelChangePrnCombo();
    return TRUE;
}

// The driver's defaults of the setup script's model section; an absent one is -1, all lamps on.
void CPatUtyDlg::LoadDefaults() {
    const WCHAR* names[kLampStates] = {u"PatReady", u"PatPrint", u"PatError"};
    for (int i = 0; i < kLampStates; ++i) {
        // The value is decimal text cut to its low byte: 66 becomes 0x42, the first choice for
        // lamp 2 and the second for... no lamp 1, just bits 0x02 and 0x40 of lamp 2. The lists are
        // not touched, so a caller with the dialog on screen has to show the pattern itself.
        const CRefString value = GetSetupFileValue(m_printer, m_modelId, names[i]);
        m_patterns[i] = value.IsEmpty() ? BYTE(0xFF) : BYTE(_wtoi(value) & 0xFF);
    }
}

BYTE CPatUtyDlg::ListPattern() const {
    BYTE pattern = 0;
    for (size_t i = 0; i < std::size(kPatternLists); ++i) {
        // No selection answers CB_ERR, which is negative, and adds no bits. Lamp 1 on its first
        // item and lamp 2 on its second, the rest none, give 0x01 | 0x40 = 0x41.
        const LRESULT at = SendMessageW(m_lists[i], CB_GETCURSEL, 0, 0);
        if (at >= 0 && at < 3)
            pattern |= kPatternLists[i].bits[at];
    }
    return pattern;
}

void CPatUtyDlg::ShowPattern(BYTE pattern) {
    for (size_t i = 0; i < std::size(kPatternLists); ++i) {
        // Bits that match no item fall back to the first one, so showing and reading back can
        // change a pattern: 0x21 has both bits of lamp 1, shows the first choice and reads back as
        // 0x01. For the sound the first item is none, so 0x18 reads back as 0.
        int choose = 0;
        for (int item = 0; item < 3; ++item)
            if (kPatternLists[i].bits[item] == (pattern & kPatternLists[i].mask)) {
                choose = item;
                break;
            }
        SendMessageW(m_lists[i], CB_SETCURSEL, choose, 0);
    }
}

// Address, port and the default button are not touched, so they can be used while the lamp is
// switched off.
void CPatUtyDlg::EnableLists(BOOL on) {
    EnableWindow(m_state, on);
    for (HWND list : m_lists)
        EnableWindow(list, on);
    EnableWindow(GetDlgItem(m_window, kIdTest), on);
}

void CPatUtyDlg::OnCbnSelChangePrnCombo() {
    const int chosen = int(SendMessageW(m_state, CB_GETCURSEL, 0, 0));
    // Choosing the state already shown must not go on, as ShowPattern with unchanged data would
    // only repeat; a negative index means no selection.
    if (chosen == m_shown || chosen < 0 || chosen >= kLampStates)
        return;
    // Saved before m_shown changes, since the lists still hold the edits of the state being left.
    // These stay in memory until OK.
    if (m_shown >= 0)
        m_patterns[m_shown] = ListPattern();
    m_shown = chosen;
    ShowPattern(m_patterns[chosen]);
}

void CPatUtyDlg::OnOK() {
    BYTE address[4] = {};
    SendMessageW(m_address.m_window, kIpAddrGet, 0, reinterpret_cast<LPARAM>(address));
    WCHAR addressText[32] = {};
    FormatToBuffer(addressText, std::size(addressText), u"%u.%u.%u.%u", unsigned(address[0]), unsigned(address[1]),
                   unsigned(address[2]), unsigned(address[3]));
    WCHAR port[MAX_PATH] = {};
    GetWindowTextW(m_portField, port, MAX_PATH);
    const int selected = int(SendMessageW(m_state, CB_GETCURSEL, 0, 0));
    // The shown state's edits exist only in the lists until now. States that were never shown keep
    // their bytes exactly: from 0xFF in all three, with ready shown, 0x07, 0xFF and 0xFF are
    // stored.
    if (selected >= 0 && selected < kLampStates)
        m_patterns[selected] = ListPattern();
    LampSettings settings;
    settings.address = addressText;
    // The port is stored as the typed text; ParseLampPort makes a number of it only when the lamp
    // is contacted.
    settings.port = port;
    settings.enable = SendMessageW(m_used, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    for (int i = 0; i < kLampStates; ++i)
        settings.patterns[i] = m_patterns[i];
    // The dialog closes in either case; a failed write is reported through the result -16 alone.
    End(WriteLampSettings(m_targetPath, settings) == 0 ? 0 : kNotWritten);
}

// Tries the lists' pattern with the fields' address and port, then puts the lamp back as it was; the
// stored settings stay as they are.
void CPatUtyDlg::OnTest() {
    BYTE address[4] = {};
    SendMessageW(m_address.m_window, kIpAddrGet, 0, reinterpret_cast<LPARAM>(address));
    WCHAR portText[MAX_PATH] = {};
    GetWindowTextW(m_portField, portText, MAX_PATH);
    const ULONG to = LampAddress(address);
    const USHORT port = ParseLampPort(portText);
    const BYTE read[1] = {kLampRead};
    // The present pattern is read first, because without it there would be nothing to put back; if
    // the lamp cannot be reached, the test stops before changing it.
    if (!m_pinger.DoPing(to, port, read, 1)) {
        Message(kStrCommError, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Copied out at once, as the next exchange clears m_reply. The buffer is zeroed before each
    // receive, so a reply of a single byte gives 0 here.
    const BYTE previous = m_pinger.m_reply[1];
    const BYTE trial[2] = {kLampWrite, ListPattern()};
    if (!m_pinger.DoPing(to, port, trial, 2)) {
        Message(kStrCommError, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The message box is modal and so holds the trial pattern on the lamp until the user closes
    // it.
    Message(kStrTesting, MB_OK | MB_ICONINFORMATION);
    const BYTE back[2] = {kLampWrite, previous};
    if (!m_pinger.DoPing(to, port, back, 2))
        Message(kStrCommError, MB_OK | MB_ICONEXCLAMATION);
}

void CPatUtyDlg::OnDefault() {
    CRefString question;
    // When the resource module has no text for the question, it is not asked and the defaults are
    // loaded straight away.
    if (question.LoadString(kStrAskDefault, m_module) && Message(kStrAskDefault, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return;
    LoadDefaults();
    const int selected = int(SendMessageW(m_state, CB_GETCURSEL, 0, 0));
    // Only the lists are refreshed; m_shown stays, and nothing is stored before OK.
    if (selected >= 0 && selected < kLampStates)
        ShowPattern(m_patterns[selected]);
}

void CPatUtyDlg::OnHelp(DWORD topic) {
    if (m_helpFile.IsEmpty())
        return;
    if (IsChmFile(m_helpFile)) {
        HtmlHelpW(m_window, m_helpFile, HH_HELP_CONTEXT, topic);
        return;
    }
    WinHelpW(m_window, m_helpFile, HELP_CONTEXT, topic);
}

void CPatUtyDlg::OnContextMenu(HWND window, int x, int y) {
    // WinHelp gets the whole id table and finds the topic for the control itself; the menu below
    // is only for CHM files.
    if (!IsChmFile(m_helpFile)) {
        if (!m_helpFile.IsEmpty())
            WinHelpW(window, m_helpFile, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(HelpIdPairs()));
        return;
    }
    DWORD topic = window == m_window ? 0 : TopicOf(GetDlgCtrlID(window));
    const POINT at{x, y};
    if (!topic) {
        // Used when the window clicked has no topic of its own: the point is tested against these
        // controls' rectangles. The loop runs to the end, so where areas overlap the last match
        // counts.
        const HelpTopic areas[] = {{34251, 0x5305}, {34258, 0x5315}, {34261, 0x5325}, {34262, 0x5325},
                                   {34263, 0x5325}, {34264, 0x5325}, {34268, 0x5330}, {kIdHelp, 0x5300}};
        for (const auto& area : areas) {
            RECT r{};
            HWND control = GetDlgItem(m_window, area.id);
            if (control && GetWindowRect(control, &r) && PtInRect(&r, at))
                topic = area.topic;
        }
    }
    HMENU menu = CreatePopupMenu();
    CRefString item;
    item.LoadString(kStrHelpItem, m_module);
    AppendMenuW(menu, MF_STRING, kCmdHelpItem, item);
    // TPM_RETURNCMD makes the call return the chosen id instead of sending WM_COMMAND; it is 0
    // when the menu is dismissed.
    const UINT chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, 0, m_window, nullptr));
    DestroyMenu(menu);
    if (chosen != kCmdHelpItem)
        return;
    if (!topic) {
        HtmlHelpW(window, m_helpFile, HH_TP_HELP_CONTEXTMENU, reinterpret_cast<DWORD_PTR>(HelpIdPairs()));
        return;
    }
    // A pop-up a quarter of the screen in each direction at the cursor, kept on the screen.
    const int width = GetSystemMetrics(SM_CXSCREEN) / 4, height = GetSystemMetrics(SM_CYSCREEN) / 4;
    POINT cursor{};
    GetCursorPos(&cursor);
    // On a screen 1920 wide the pop-up is 480 wide; with the cursor at 1500 it would end at 1980,
    // so it opens to the left, at 1020.
    const int left = cursor.x + width > GetSystemMetrics(SM_CXSCREEN) ? cursor.x - width : cursor.x;
    const int top = cursor.y + height > GetSystemMetrics(SM_CYSCREEN) ? cursor.y - height : cursor.y;
    HH_WINTYPEW type{};
    type.cbStruct = sizeof type;
    type.pszType = kContextWindowType;
    type.fsValidMembers = HHWIN_PARAM_RECT | HHWIN_PARAM_STYLES;
    type.dwStyles = WS_POPUP;
    type.rcWindowPos = RECT{left, top, left + width, top + height};
    // The window type has to be defined before the topic is displayed, because the target string
    // below names it after the ">".
    HtmlHelpW(nullptr, nullptr, HH_SET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&type));
    WCHAR target[MAX_PATH * 2] = {};
    // Topic 0x5325 gives the help file's path followed by ::HTML\0X5325.htm>PatHH_Context.
    FormatToBuffer(target, std::size(target), u"%s::HTML\\0X%04X.htm>%s", m_helpFile.GetString(), unsigned(topic),
                   kContextWindowType);
    HtmlHelpW(m_window, target, HH_DISPLAY_TOPIC, 0);
}

void CPatUtyDlg::End(int result) {
    // Once the property is gone, a new DoModal for this printer no longer takes this window for an
    // open dialog.
    RemovePropW(m_window, kPatUtyProperty);
    HtmlHelpW(nullptr, nullptr, HH_UNINITIALIZE, m_helpCookie);
    ShowWindow(m_window, SW_HIDE);
    PostQuitMessage(result);
}

int CPatUtyDlg::Message(UINT id, UINT style) {
    CRefString text, caption;
    text.LoadString(id, m_module);
    caption.LoadString(kStrTitle, m_module);
    return MessageBoxW(m_window, text, caption, style);
}

BOOL CPatUtyDlg::PreTranslateMessage(MSG* message) {
    if (message->message != WM_KEYDOWN)
        return FALSE;
    // TRUE swallows the key, so Esc does not close the dialog.
    if (message->wParam == VK_ESCAPE)
        return TRUE;
    if (message->wParam != VK_RETURN)
        return FALSE;
    const int id = GetDlgCtrlID(message->hwnd);
    // Enter goes through only on the dialog's own buttons. The parent is checked as well because a
    // child of another control, such as a part of the address field, could carry the same id.
    const bool button = GetParent(message->hwnd) == m_window &&
                        (id == IDOK || id == IDCANCEL || id == kIdHelp || id == kIdTest || id == kIdDefault);
    return button ? FALSE : TRUE;
}

INT_PTR CPatUtyDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // Stored first, as OnInitDialog and everything it calls work on m_window.
        m_window = window;
        OnInitDialog();
        return TRUE;
    case WM_CONTEXTMENU:
        // The casts to short keep the sign, since screen coordinates are negative on a monitor
        // left of or above the primary one.
        OnContextMenu(reinterpret_cast<HWND>(wParam), short(LOWORD(lParam)), short(HIWORD(lParam)));
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            End(1);
            return TRUE;
        case kIdHelp:
            OnHelp(kDialogTopic);
            return TRUE;
        case kIdUsed:
            EnableLists(SendMessageW(m_used, BM_GETCHECK, 0, 0) == BST_CHECKED);
            return TRUE;
        case kIdState:
            if (HIWORD(wParam) == CBN_SELCHANGE)
                OnCbnSelChangePrnCombo();
            return TRUE;
        case kIdTest:
            OnTest();
            return TRUE;
        case kIdDefault:
            OnDefault();
            return TRUE;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return FALSE;
}
