/*
 * Builds a fixed-size main window from two nested splitters and passes messages between its panes
 * and the host application. The outer splitter stacks the inner one above the status pane, and the
 * inner one sets the menu beside the page area. Panes are looked up by splitter id at each use, so
 * handlers cope with a missing pane. Real pane sizes wait until the client is made and the menu
 * width and height are set. The operation handlers return 1 and hand the outcome back through a
 * pointer.
 */
#include "c_main_frame.h"

#include "c_executing_dlg.h"
#include "calibrix_app.h"
#include "host_messages.h"
#include "host_settings.h"
#include "resource.h"
#include "result_messages.h"

#include <vector>

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_WM_SIZE()
ON_WM_SYSCOMMAND()
ON_MESSAGE(WM_SIZING, OnSizing)
ON_MESSAGE(UWM_COMM_DIALOG_SHOW, OnCommDialogShow)
ON_MESSAGE(UWM_COMM_DIALOG_CLOSE, OnCommDialogClose)
ON_MESSAGE(UWM_STATUS_REFRESH, OnStatusPost)
AFX_ENTRY_(UWM_STATUS_GET, 0, 0, 0, *result = self->OnStatusSend(UWM_STATUS_GET, wParam, lParam))
AFX_ENTRY_(UWM_STATUS_UPDATE, 0, 0, 0, *result = self->OnStatusSend(UWM_STATUS_UPDATE, wParam, lParam))
AFX_ENTRY_(UWM_STATUS_RESET, 0, 0, 0, *result = self->OnStatusSend(UWM_STATUS_RESET, wParam, lParam))
ON_MESSAGE(UWM_APPLY_ENABLE, OnApplyEnable)
ON_MESSAGE(UWM_APPLY_SHOW, OnApplyShow)
ON_MESSAGE(UWM_RUN_APPLY, OnRunApply)
ON_MESSAGE(UWM_RUN_BACKUP, OnRunBackup)
ON_MESSAGE(UWM_RUN_RESTORE, OnRunRestore)
ON_MESSAGE(UWM_BACKUP_FLOW, OnBackupFlow)
ON_MESSAGE(UWM_RESTORE_FLOW, OnRestoreFlow)
ON_MESSAGE(UWM_RUN_OPERATION5, OnRunOperation5)
ON_MESSAGE(UWM_SET_VIEW_CONTEXT, OnSetViewContext)
ON_MESSAGE(UWM_APPLY_VIEW_CONTEXT, OnApplyViewContext)
ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CMainFrame::~CMainFrame() = default;

CString CMainFrame::PropertyName() {
    CString name;
    name.Format(u"%s_%s", u"VK-R2210_UTILITY", (LPCWSTR)ModelOrDefault());
    return name;
}

CString CMainFrame::FileVersionText() {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (!size)
        return CString();
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data()))
        return CString();
    CString text;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), u"\\", (LPVOID*)&fixed, &length) && fixed && length >= sizeof *fixed) {
        // Each 32-bit half holds two numbers, high word first: 0x00010002 in dwFileVersionMS gives
        // "1.2" as the first two parts.
        text.Format(u"%d.%d.%d.%d", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        return text;
    }
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    if (VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", (LPVOID*)&translation, &length) &&
        translation && length >= sizeof *translation) {
        CString key;
        // The string table is named by language and code page in hex: 0x0409 and 0x04b0 give
        // "040904b0". Only the first translation entry is tried. The value found points into
        // block, so it is copied into text before block goes away.
        key.Format(u"\\StringFileInfo\\%04x%04x\\FileVersion", translation->language, translation->codePage);
        LPWSTR value = nullptr;
        if (VerQueryValueW(block.data(), key, (LPVOID*)&value, &length) && value)
            text = value;
    }
    return text;
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs) {
    if (cs.hMenu) {
        ::DestroyMenu(cs.hMenu);
        cs.hMenu = nullptr;
    }
    constexpr DWORD kAddToTitle = 0x00008000L; // the frame's document-title addition
    // Without a sizing border or maximize box the user cannot resize the frame. Dropping the title
    // addition keeps the framework from adding a document name to the title that OnCreate sets.
    cs.style &= ~(WS_MAXIMIZEBOX | WS_THICKFRAME | kAddToTitle);
    cs.cx = kFrameWidth;
    cs.cy = kFrameHeight;
    return CFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(LPCREATESTRUCTW cs) {
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    if (CCalibrix* app = HostApp()) {
        m_lang.SetLanguage(app->SharedBlock.LanguageFolder, (uint32_t)app->SharedBlock.LanguageId);
        m_lang.LoadSection(u"MAIN_WINDOW");
        m_lang.LoadCommonSections();
    }
    ::SetPropW(m_hWnd, PropertyName(), (HANDLE)AfxGetInstanceHandle());
    CString format(u"%s Calibrix Version %s");
    // A translated format must take the same two strings in the same order, model and then
    // version.
    m_lang.GetString(u"STR_000_00", format);
    CString title;
    title.Format(format, (LPCWSTR)ModelOrDefault(), (LPCWSTR)FileVersionText());
    SetWindowText(title);
    if (HMENU system = ::GetSystemMenu(m_hWnd, FALSE)) {
        ::DeleteMenu(system, SC_SIZE, MF_BYCOMMAND);
        ::DeleteMenu(system, SC_MAXIMIZE, MF_BYCOMMAND);
    }
    return 0;
}

BOOL CMainFrame::OnCreateClient(LPCREATESTRUCTW, void* context) {
    auto* ctx = static_cast<CCreateContext*>(context);
    // The order matters: the outer splitter must exist before its panes, and the inner splitter
    // takes the id of the outer cell (0, 0) so that the outer one lays it out as a pane. The first
    // failure skips the rest and makes the frame's creation fail.
    if (!m_outer.CreateStatic(this, 2, 1, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST) ||
        !CreateFormPane(m_outer, 1, 0, new CUtilStatusView, ctx) ||
        !m_inner.CreateStatic(&m_outer, 1, 2, WS_CHILD | WS_VISIBLE, (UINT)m_outer.IdFromRowCol(0, 0)) ||
        !m_inner.CreateView(0, 0, RUNTIME_CLASS(CUtilExpandMenuView), CSize(1, 1), ctx) ||
        !CreateFormPane(m_inner, 0, 1, new CUtilDummyView, ctx))
        return FALSE;
    m_clientMade = true;
    CRect mine, desktop;
    GetWindowRect(&mine);
    ::GetWindowRect(::GetDesktopWindow(), &desktop);
    // Centres the frame on the desktop window: 1920 wide with a frame of 912 leaves 1008, so the
    // left edge is at 504.
    SetWindowPos(nullptr, desktop.left + (desktop.Width() - mine.Width()) / 2,
                 desktop.top + (desktop.Height() - mine.Height()) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return TRUE;
}

// The page area and the status pane are forms made from their templates, which the splitter's own view
// creation does not do.
bool CMainFrame::CreateFormPane(CUtilSplitterWnd& splitter, int row, int col, CFormView* view, void* context) {
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), &splitter,
                      (UINT)splitter.IdFromRowCol(row, col), context)) {
        delete view;
        return false;
    }
    // The inner splitter has two columns and is sized by column; the outer has one column and is
    // sized by row. The size of 1 is a placeholder until LayoutPanes runs.
    if (splitter.GetColumnCount() > 1)
        splitter.SetColumnInfo(col, 1, 0);
    else
        splitter.SetRowInfo(row, 1, 0);
    splitter.RecalcLayout();
    return true;
}

// Gives null before the splitter exists, or when the cell holds no permanent window object of this
// type, so callers must test the result.
CUtilStatusView* CMainFrame::StatusPane() const {
    return m_outer.m_hWnd ? dynamic_cast<CUtilStatusView*>(CWnd::FromHandlePermanent(
                                ::GetDlgItem(m_outer.m_hWnd, m_outer.IdFromRowCol(1, 0))))
                          : nullptr;
}

CUtilDummyView* CMainFrame::PageArea() const {
    return m_inner.m_hWnd ? dynamic_cast<CUtilDummyView*>(CWnd::FromHandlePermanent(
                                ::GetDlgItem(m_inner.m_hWnd, m_inner.IdFromRowCol(0, 1))))
                          : nullptr;
}

CUtilExpandMenuView* CMainFrame::MenuPane() const {
    return m_inner.m_hWnd ? dynamic_cast<CUtilExpandMenuView*>(CWnd::FromHandlePermanent(
                                ::GetDlgItem(m_inner.m_hWnd, m_inner.IdFromRowCol(0, 0))))
                          : nullptr;
}

void CMainFrame::RecalcLayout(BOOL notify) {
    CFrameWnd::RecalcLayout(notify);
    LayoutPanes();
}

void CMainFrame::OnSize(UINT, int, int) {
    RecalcLayout();
}

void CMainFrame::LayoutPanes() {
    if (!m_clientMade || m_outer.GetRowCount() != 2 || m_inner.GetColumnCount() != 2 || m_menuWidth <= 0 ||
        m_menuHeight <= 0)
        return;
    CRect client;
    GetClientRect(&client);
    const int w = client.Width(), h = client.Height();
    m_outer.SetColumnInfo(0, w, 1);
    // With a client height of 600 the outer rows get 503 and 95 and the inner row gets 505. The
    // absolute value keeps sizes from going negative in a very small client. The outer layout runs
    // first because it sizes the window of the inner splitter, which then divides its own space.
    m_outer.SetRowInfo(0, std::abs(h - 97), 1);
    m_outer.SetRowInfo(1, 95, 1);
    m_outer.RecalcLayout();
    m_inner.SetColumnInfo(0, m_menuWidth, 1);
    m_inner.SetColumnInfo(1, std::abs(w - m_menuWidth), 1);
    m_inner.SetRowInfo(0, std::abs(h - 95), 1);
    m_inner.RecalcLayout();
}

// A null list keeps the one already attached; OnCommDialogClose uses this to register the status
// callback again. The callback is given the raw pane pointer, so the pane must exist for as long
// as it is registered.
void CMainFrame::AttachMenuItems(void* items) {
    CUtilStatusView* status = StatusPane();
    if (!status)
        return;
    // The list is handed over directly: the refresh message also comes from pages, with their own values.
    if (items)
        status->m_menuItems = static_cast<const MenuItemList*>(items);
    status->SendMessage(UWM_STATUS_REFRESH, 0, 0);
    CCalibrix* app = HostApp();
    if (app)
        status->m_vkcomm = &app->VKComm;
    if (app && app->VKComm.bound())
        reinterpret_cast<PFN_VKC_RegisterStatusProc>(app->VKComm.RegisterStatusProc)(
            &CUtilStatusView::StatusProc, status);
}

LRESULT CMainFrame::OnSizing(WPARAM, LPARAM lParam) {
    auto* r = reinterpret_cast<RECT*>(lParam);
    if (r) {
        // Too small a rectangle grows to the right and downwards: left 100 and right 900 is 800
        // wide, so right becomes 1012.
        if (r->right - r->left < kFrameWidth)
            r->right = r->left + kFrameWidth;
        if (r->bottom - r->top < kFrameHeight)
            r->bottom = r->top + kFrameHeight;
    }
    return TRUE;
}

void CMainFrame::OnSysCommand(UINT id, LPARAM) {
    if (id == ID_APP_ABOUT)
        return;
    Default();
}

void CMainFrame::OnClose() {
    // A page that refuses to be left has asked the user already (its save question).
    CUtilExpandMenuView* menu = MenuPane();
    MenuItem* item = menu ? menu->SelectedItem() : nullptr;
    // A nonzero answer from the selected item's page vetoes the close. With no menu, no selection
    // or no loaded page the window closes directly.
    if (item && item->proc.IsLoaded() && item->proc.m_changeMenuState(kMenuStateLeaveView) != 0)
        return;
    CFrameWnd::OnClose();
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F9) {
        CUtilStatusView* status = StatusPane();
        CWnd* apply = status ? status->ApplyButton() : nullptr;
        // F9 acts as a click on the Apply button, and only when the user could click it. Neither
        // F9 nor F6 is consumed; both go on to the base class.
        if (apply && apply->IsWindowVisible() && apply->IsWindowEnabled())
            status->SendMessage(WM_COMMAND, MAKEWPARAM(apply->GetDlgCtrlID(), BN_CLICKED),
                                (LPARAM)apply->m_hWnd);
    }
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F6)
        if (CUtilExpandMenuView* menu = MenuPane())
            menu->SelectNextItem((::GetKeyState(VK_SHIFT) & 0x8000) != 0);
    return CFrameWnd::PreTranslateMessage(msg);
}

LRESULT CMainFrame::OnCommDialogShow(WPARAM wParam, LPARAM) {
    auto* owner = reinterpret_cast<CWnd*>(wParam);
    // The dialog goes into m_commDialog only once its window exists, so a failed creation leaves
    // the member as it was and returns 0. It then stays there until OnCommDialogClose.
    auto dlg = std::make_unique<CCommStateDlg>();
    if (!dlg->Create(IDD_COMM_STATE, owner ? owner : this))
        return 0;
    CString caption;
    if (m_lang.GetListText(0, &caption) != 0 || caption.IsEmpty())
        caption = u"Communicating with the printer";
    dlg->SetWindowText(caption);
    m_commDialog = std::move(dlg);
    return (LRESULT)m_commDialog->m_hWnd;
}

// Runs the dialog created by OnCommDialogShow through its modal loop and then destroys it, so the
// sender waits until communication ends. Returns -1 when no dialog was created.
LRESULT CMainFrame::OnCommDialogClose(WPARAM wParam, LPARAM lParam) {
    if (!m_commDialog)
        return -1;
    CWnd* disable = lParam ? reinterpret_cast<CWnd*>(lParam) : this;
    // A window that was already disabled is left so at the end, because only the state changed
    // here is undone.
    const bool wasEnabled = disable->IsWindowEnabled();
    if (wasEnabled)
        disable->EnableWindow(FALSE);
    CCalibrix* app = HostApp();
    // Decided once, so that the callback removed before the loop is matched by Initialize and a
    // new registration after it.
    const bool tracking = StatusPane() && app && app->VKComm.bound();
    if (tracking)
        app->VKComm.Call(app->VKComm.UnregisterStatusProc);
    if (const auto* request = reinterpret_cast<const CommStateRequest*>(wParam))
        m_commDialog->SetRequest(*request);
    m_commDialog->SendMessage(UWM_COMM_DIALOG_START);
    m_commDialog->EnableWindow(TRUE);
    HCURSOR old = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    m_commDialog->RunModalLoop();
    ::SetCursor(old);
    m_commDialog->DestroyWindow();
    m_commDialog.reset();
    if (tracking) {
        app->VKComm.Call(app->VKComm.Initialize);
        AttachMenuItems(nullptr);
    }
    if (wasEnabled)
        disable->EnableWindow(TRUE);
    return 0;
}

// Posts, so the sender does not wait and any pointer passed must stay valid after this returns.
// OnStatusSend waits for the pane instead, but discards the pane's own result and returns 0.
LRESULT CMainFrame::OnStatusPost(WPARAM wParam, LPARAM lParam) {
    if (CUtilStatusView* status = StatusPane())
        status->PostMessage(UWM_STATUS_REFRESH, wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnStatusSend(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (CUtilStatusView* status = StatusPane())
        status->SendMessage(msg, wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnApplyEnable(WPARAM wParam, LPARAM) {
    CUtilStatusView* status = StatusPane();
    if (CWnd* apply = status ? status->ApplyButton() : nullptr)
        apply->EnableWindow(wParam == 1);
    return 1;
}

LRESULT CMainFrame::OnApplyShow(WPARAM wParam, LPARAM) {
    CUtilStatusView* status = StatusPane();
    if (CWnd* apply = status ? status->ApplyButton() : nullptr)
        apply->ShowWindow(wParam == 1 ? SW_SHOW : SW_HIDE);
    return 1;
}

LRESULT CMainFrame::OnRunApply(WPARAM wParam, LPARAM) {
    // Without the application object the output is left untouched, so the caller should preset it.
    // The return value of 1 says nothing about success.
    if (!HostApp())
        return 1;
    const int32_t r = RunApplyOperation();
    if (auto* out = reinterpret_cast<int*>(wParam))
        *out = r;
    return 1;
}

LRESULT CMainFrame::OnRunBackup(WPARAM wParam, LPARAM lParam) {
    if (!HostApp())
        return 1;
    // Here wParam carries the text argument and lParam the optional output, unlike OnRunApply,
    // which takes its output in wParam. OnRunRestore follows this layout.
    const int32_t r = RunBackupOperation(reinterpret_cast<LPCWSTR>(wParam));
    if (auto* out = reinterpret_cast<int*>(lParam))
        *out = r;
    return 1;
}

LRESULT CMainFrame::OnRunRestore(WPARAM wParam, LPARAM lParam) {
    if (!HostApp())
        return 1;
    const int32_t r = RunRestoreOperation(reinterpret_cast<LPCWSTR>(wParam));
    if (auto* out = reinterpret_cast<int*>(lParam))
        *out = r;
    return 1;
}

// Runs no backup: wParam is already a result code, and this only shows its message. OnRestoreFlow
// does the same for a restore.
LRESULT CMainFrame::OnBackupFlow(WPARAM wParam, LPARAM) {
    if (HostApp())
        ShowBackupResult((int32_t)wParam);
    return 1;
}

LRESULT CMainFrame::OnRestoreFlow(WPARAM wParam, LPARAM) {
    if (HostApp())
        ShowRestoreResult((int32_t)wParam);
    return 1;
}

LRESULT CMainFrame::OnRunOperation5(WPARAM wParam, LPARAM) {
    if (!HostApp())
        return 1;
    const int32_t r = RunSamePrinterCheck();
    if (auto* out = reinterpret_cast<int*>(wParam))
        *out = r;
    return 1;
}

LRESULT CMainFrame::OnSetViewContext(WPARAM wParam, LPARAM) {
    // Only stores the id, which stays until the next such message; opening help is a separate
    // request, through OnApplyViewContext or the help command.
    if (CCalibrix* app = HostApp())
        app->HelpContextId = (int32_t)wParam;
    return 1;
}

LRESULT CMainFrame::OnApplyViewContext(WPARAM, LPARAM) {
    if (CCalibrix* app = HostApp())
        app->ShowHelp();
    return 1;
}

void CMainFrame::OnHelp() {
    if (CCalibrix* app = HostApp())
        app->ShowHelp();
}
