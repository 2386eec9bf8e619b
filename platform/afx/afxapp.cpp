// Threads and the application with their message pump and idle time, frames with their layout, modal
// loop and the update of their command items, dialogs with data exchange, and the rectangle tracker.
#include "afxext.h"

#include <exception>

extern thread_local CWinThread* tAfxThread;

// ---- Threads ----

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

CWinThread::~CWinThread() {
    // The object owns the handle: once an auto-deleted thread has ended, a copy of m_hThread kept
    // elsewhere is no longer valid.
    if (m_hThread)
        CloseHandle(m_hThread);
}

// Body of each thread made by CreateThread. It publishes the object in tAfxThread, then runs
// either the plain procedure or the InitInstance, Run, ExitInstance sequence. An exception ends
// here as exit code -1 instead of leaving the thread function.
DWORD WINAPI CWinThread::start(LPVOID p) {
    auto* self = (CWinThread*)p;
    tAfxThread = self;
    int code = 0;
    try {
        // A procedure takes precedence. Without one, a failed InitInstance skips the message loop
        // but still goes through ExitInstance.
        if (self->m_pfnThreadProc)
            code = (int)self->m_pfnThreadProc(self->m_pThreadParams);
        else if (self->InitInstance())
            code = self->Run();
        else
            code = self->ExitInstance();
    } catch (const std::exception& e) {
        AfxLogException("a thread", e.what());
        code = -1;
    } catch (...) {
        AfxLogException("a thread", "unknown exception");
        code = -1;
    }
    tAfxThread = nullptr;
    // The exit code is held in a local because self may be gone after this.
    if (self->m_bAutoDelete)
        delete self;
    return (DWORD)code;
}

BOOL CWinThread::CreateThread(DWORD flags, UINT stackSize) {
    // Started suspended so that the caller's handle and id are in place before the body runs.
    m_hThread =
        ::CreateThread(nullptr, stackSize, &CWinThread::start, this, flags | CREATE_SUSPENDED, &m_nThreadID);
    if (!m_hThread)
        return FALSE;
    // A caller that asked for CREATE_SUSPENDED itself has to resume the thread.
    if (!(flags & CREATE_SUSPENDED))
        ::ResumeThread(m_hThread);
    return TRUE;
}

// Creates the object and its thread. With m_bAutoDelete set and no CREATE_SUSPENDED in flags, the
// thread may already have ended and deleted the object when the caller gets the pointer; a caller
// that needs the object should start it suspended.
CWinThread* AfxBeginThread(UINT (*proc)(LPVOID), LPVOID param, int priority, UINT stackSize, DWORD flags,
                           void*) {
    auto* t = new CWinThread(proc, param);
    // Suspended in any case: the priority must be set before the body runs, and a running thread
    // could delete t while it is still used here.
    if (!t->CreateThread(flags | CREATE_SUSPENDED, stackSize)) {
        delete t;
        return nullptr;
    }
    if (priority)
        SetThreadPriority(t->m_hThread, priority);
    if (!(flags & CREATE_SUSPENDED))
        t->ResumeThread();
    return t;
}

// Ends the calling thread from anywhere in its body. ExitThread does not return to start(), so the
// clean-up that start() does at its end is done here.
void AfxEndThread(UINT exitCode, BOOL deleteThread) {
    CWinThread* t = tAfxThread;
    tAfxThread = nullptr;
    if (t && deleteThread && t->m_bAutoDelete)
        delete t;
    ExitThread(exitCode);
}

// TRUE means that the message is used up and must not be dispatched. Both PumpMessage and
// CFrameWnd::RunModalLoop rely on this.
BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    // From the window of the message up to its top-level window, then the main window.
    for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
        // Windows without a permanent CWnd object are passed over, but the walk goes on to their
        // parents.
        if (CWnd* w = CWnd::FromHandlePermanent(h); w && w->PreTranslateMessage(msg))
            return TRUE;
        // GetParent gives the owner of a popup, so without this stop the walk would climb from a
        // dialog into the window that owns it.
        if (!(::GetWindowLongW(h, GWL_STYLE) & WS_CHILD))
            break;
    }
    // The main window is asked here only for messages from another top-level window; for its own,
    // the walk above has already reached it. Thread messages without a window skip both steps.
    if (m_pMainWnd && m_pMainWnd->m_hWnd && msg->hwnd &&
        ::GetAncestor(msg->hwnd, GA_ROOT) != m_pMainWnd->m_hWnd && m_pMainWnd->PreTranslateMessage(msg))
        return TRUE;
    return FALSE;
}

// Takes one message, waiting if there is none. FALSE means WM_QUIT, whose wParam becomes the exit
// code that ExitInstance returns.
BOOL CWinThread::PumpMessage() {
    if (!::GetMessageW(&m_msgCur, nullptr, 0, 0)) {
        m_exitCode = (int)m_msgCur.wParam;
        return FALSE;
    }
    // Caught for each message, so that a handler that throws costs only its own message and the
    // loop goes on.
    try {
        if (!PreTranslateMessage(&m_msgCur)) {
            ::TranslateMessage(&m_msgCur);
            ::DispatchMessageW(&m_msgCur);
        }
    } catch (const std::exception& e) {
        AfxLogException("the message pump", e.what());
    } catch (...) {
        AfxLogException("the message pump", "unknown exception");
    }
    return TRUE;
}

// Command items are updated in the first round only. The result asks for another round after count
// 0 and ends idle time after count 1.
BOOL CWinThread::OnIdle(LONG count) {
    if (count <= 0 && m_pMainWnd && m_pMainWnd->m_hWnd && ::IsWindowVisible(m_pMainWnd->m_hWnd)) {
        m_pMainWnd->SendMessage(WM_IDLEUPDATECMDUI, TRUE);
        m_pMainWnd->SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE);
    }
    return count < 1;
}

// Alternates idle time and message handling until WM_QUIT. With an empty queue OnIdle(0) returns
// TRUE and OnIdle(1) FALSE; the loop then waits inside PumpMessage. The peeks leave the message in
// the queue for PumpMessage to take.
int CWinThread::Run() {
    for (;;) {
        MSG m;
        LONG idle = 0;
        while (!::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            // Stays false when OnIdle throws, so a failing idle handler is not called again until
            // messages have been handled.
            bool more = false;
            try {
                more = OnIdle(idle++);
            } catch (...) {
                AfxLogException("idle time", "unknown exception");
            }
            if (!more)
                break;
        }
        // Empties the queue before idle time starts over at 0.
        do {
            if (!PumpMessage())
                return ExitInstance();
        } while (::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    }
}

int CWinThread::ExitInstance() {
    return m_exitCode;
}

// ---- The application ----

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

CWinApp::CWinApp(LPCWSTR appName) {
    // The application object is not deleted when its thread ends, neither by start() nor by
    // AfxEndThread.
    m_bAutoDelete = FALSE;
    if (appName)
        m_appName = appName;
    m_pszAppName = m_appName;
    AFX_MODULE_STATE* s = AfxGetModuleState();
    (void)s;
    extern void afxSetApp(CWinApp*);
    afxSetApp(this);
}

CWinApp::~CWinApp() {
    for (CDocTemplate* t : m_templates)
        delete t;
    extern void afxSetApp(CWinApp*);
    // Another application object may have registered itself since; its registration must stay.
    if (AfxGetApp() == this)
        afxSetApp(nullptr);
}

// Runs the application on the calling thread, without CreateThread. The fields and tAfxThread are
// set first because InitInstance may already use them. As in CWinThread::start, an exception
// becomes the exit code -1.
int CWinApp::Start(HINSTANCE instance, LPWSTR commandLine, int show) {
    m_hInstance = instance ? instance : AfxGetInstanceHandle();
    m_lpCmdLine = commandLine;
    m_nCmdShow = show;
    m_nThreadID = GetCurrentThreadId();
    tAfxThread = this;
    int code;
    try {
        if (!InitInstance()) {
            // InitInstance may have made its window before it failed.
            if (m_pMainWnd && m_pMainWnd->m_hWnd)
                m_pMainWnd->DestroyWindow();
            code = ExitInstance();
        } else
            code = Run();
    } catch (const std::exception& e) {
        AfxLogException("the application", e.what());
        code = -1;
    } catch (...) {
        AfxLogException("the application", "unknown exception");
        code = -1;
    }
    tAfxThread = nullptr;
    return code;
}

int CWinApp::Run() {
    // Without a main window no window could end the loop, so a WM_QUIT is queued first and Run
    // returns after taking it.
    if (!m_pMainWnd)
        PostQuitMessage(0);
    return CWinThread::Run();
}

int CWinApp::ExitInstance() {
    return m_exitCode;
}

void CWinApp::WinHelp(DWORD_PTR data, UINT cmd) {
    CWnd* main = m_pMainWnd;
    ::WinHelpW(main ? main->m_hWnd : nullptr, m_pszHelpFilePath, cmd, data);
}

// Takes ownership: the destructor deletes each entry, so t must come from new and be added only
// once.
void CWinApp::AddDocTemplate(CDocTemplate* t) {
    m_templates.push_back(t);
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
    CWnd* main = AfxGetMainWnd();
    CWinApp* app = AfxGetApp();
    return ::MessageBoxW(main ? main->m_hWnd : nullptr, text, app ? app->m_pszAppName : nullptr, type);
}

int AfxMessageBox(UINT id, UINT type, UINT helpId) {
    CString s;
    s.LoadString(id);
    return AfxMessageBox(s, type, helpId);
}

// ---- Frames ----

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_DESTROY()
ON_WM_CLOSE()
ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdate)
ON_MESSAGE(WM_INITMENUPOPUP, OnInitMenuPopup)
END_MESSAGE_MAP()

BOOL CFrameWnd::Create(LPCWSTR className, LPCWSTR title, DWORD style, const RECT& rect, CWnd* parent,
                       LPCWSTR menuName, DWORD exStyle, void* context) {
    HMENU menu = menuName ? ::LoadMenuW(AfxGetResourceHandle(), menuName) : nullptr;
    // Must be stored before CreateEx, since OnCreate runs inside that call and hands it to
    // OnCreateClient.
    m_createContext = context;
    if (!className)
        className = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW));
    return CreateEx(exStyle, className, title, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr, menu, context);
}

// One id names the title string, the accelerator table and the menu.
BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, void* context) {
    CString title;
    title.LoadString(id);
    int nl = title.Find(u'\n');
    // Only the part before the first line break is the title: "Editor\nText" gives "Editor".
    if (nl >= 0)
        title = title.Left(nl);
    m_hAccelTable = ::LoadAcceleratorsW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id));
    // Looked up first so that a frame without a menu resource is created with no menu name.
    HRSRC menu = ::FindResourceW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id), RT_MENU);
    return Create(nullptr, title, style, CRect(0, 0, 640, 480), parent, menu ? MAKEINTRESOURCEW(id) : nullptr,
                  0, context);
}

int CFrameWnd::OnCreate(LPCREATESTRUCTW cs) {
    // -1 from WM_CREATE makes the window's creation fail.
    if (!OnCreateClient(cs, m_createContext))
        return -1;
    RecalcLayout();
    return 0;
}

// Places the visible bars and then the pane. In a client area 480 high, a top bar of 30 and a
// bottom bar of 20 leave the pane the range 30 to 460.
void CFrameWnd::RecalcLayout(BOOL) {
    if (!m_hWnd)
        return;
    CRect client;
    GetClientRect(&client);
    // Bars take their height at the top or bottom in the order they came; the pane gets the rest.
    for (CControlBar* bar : m_bars) {
        // A hidden bar takes no space, so showing or hiding one needs a new layout.
        if (!bar->m_hWnd || !(bar->GetStyle() & WS_VISIBLE))
            continue;
        int h = bar->CalcFixedLayout(TRUE, TRUE).cy;
        bool bottom = (bar->m_dwStyle & CBRS_ALIGN_BOTTOM) != 0;
        if (bottom) {
            bar->MoveWindow(client.left, client.bottom - h, client.Width(), h);
            client.bottom -= h;
        } else {
            bar->MoveWindow(client.left, client.top, client.Width(), h);
            client.top += h;
        }
    }
    if (HWND pane = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST))
        ::MoveWindow(pane, client.left, client.top, client.Width(), client.Height(), TRUE);
}

void CFrameWnd::OnSize(UINT, int, int) {
    RecalcLayout();
}

void CFrameWnd::OnDestroy() {
    if (m_hAccelTable) {
        ::DestroyAcceleratorTable(m_hAccelTable);
        // PreTranslateMessage tests this handle, so it must not keep the destroyed table.
        m_hAccelTable = nullptr;
    }
    Default();
}

void CFrameWnd::OnClose() {
    // This ends in PostNcDestroy and so in the deletion of the frame; no member may be used
    // afterwards.
    DestroyWindow();
}

void CFrameWnd::PostNcDestroy() {
    // Frames live on the heap and go with their window.
    delete this;
}

// A command goes to the active view, then to the frame, then to the application, and stops at the
// first that handles it. The test against this keeps a frame that is its own view from calling
// itself without end.
BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra) {
    if (CWnd* view = GetActiveView(); view && view != this && view->OnCmdMsg(nID, nCode, pExtra))
        return TRUE;
    if (CWnd::OnCmdMsg(nID, nCode, pExtra))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(nID, nCode, pExtra);
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg) {
    // Key messages alone can be accelerators. A nonzero result means the command was already sent,
    // so the key is not dispatched as well.
    if (m_hAccelTable && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST)
        return ::TranslateAcceleratorW(m_hWnd, m_hAccelTable, msg);
    return FALSE;
}

void CFrameWnd::OnIdleUpdateCmdUI() {
    for (CControlBar* bar : m_bars)
        if (bar->m_hWnd)
            bar->OnUpdateCmdUI(this, TRUE);
}

LRESULT CFrameWnd::OnIdleUpdate(WPARAM, LPARAM) {
    OnIdleUpdateCmdUI();
    return 0;
}

// Lets the command handlers set the state of each item just before the menu shows. The count is
// taken once, so items that a handler adds are not visited in this pass.
void CFrameWnd::UpdateMenuItems(HMENU popup) {
    CCmdUI ui;
    ui.m_pMenu = CMenu::FromHandle(popup);
    int n = ::GetMenuItemCount(popup);
    for (int i = 0; i < n; ++i) {
        UINT id = ::GetMenuItemID(popup, i);
        if (id == 0 || id == (UINT)-1)
            continue; // separators and sub-menus
        ui.m_nID = id;
        ui.m_nIndex = (UINT)i;
        ui.DoUpdate(this, m_bAutoMenuEnable);
    }
}

LRESULT CFrameWnd::OnInitMenuPopup(WPARAM wp, LPARAM) {
    UpdateMenuItems((HMENU)wp);
    return 0;
}

// Runs messages until EndModalLoop is called, the window goes or WM_QUIT comes. Any handler may
// delete the frame, so after each step that runs one, state.gone is tested before a member is
// touched.
int CFrameWnd::RunModalLoop(DWORD flags) {
    // The loop's state lives here: the frame may be destroyed, and deleted, by a message it handles.
    ModalState state;
    m_modalState = &state;
    m_modal = true;
    // Copied because the loop condition must not read a member of a deleted frame.
    HWND h = m_hWnd;
    CWinThread* thread = AfxGetThread();
    bool idle = !(flags & MLF_NOIDLEMSG);
    while (!state.ended && IsWindow(h)) {
        MSG m;
        // One round of idle work for each time the queue runs empty; idle is then cleared and
        // GetMessageW waits.
        while (idle && !::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            ::SendMessageW(h, WM_KICKIDLE, 0, 0);
            // The WM_KICKIDLE handler may have deleted the frame, and the next call would use it.
            if (state.gone)
                break;
            OnIdleUpdateCmdUI();
            idle = false;
        }
        // The idle work may have ended the loop; without this test GetMessageW would wait for one
        // more message.
        if (state.gone || state.ended)
            break;
        if (!::GetMessageW(&m, nullptr, 0, 0)) {
            PostQuitMessage((int)m.wParam); // the application's loop ends too
            break;
        }
        try {
            if (!(thread && thread->PreTranslateMessage(&m))) {
                ::TranslateMessage(&m);
                ::DispatchMessageW(&m);
            }
        } catch (...) {
            AfxLogException("a modal loop", "unknown exception");
        }
        if (state.gone)
            break;
        idle = !(flags & MLF_NOIDLEMSG);
    }
    // The members are reset only if the frame still exists; the result comes from the local state
    // in either case.
    if (!state.gone) {
        m_modal = false;
        m_modalState = nullptr;
    }
    return state.result;
}

// Records the result and marks the loop as ended; RunModalLoop returns only when control comes
// back to it. Without a running loop only m_modal is cleared.
void CFrameWnd::EndModalLoop(int result) {
    if (m_modalState) {
        m_modalState->result = result;
        m_modalState->ended = true;
    }
    m_modal = false;
    // The empty message wakes a loop that waits in GetMessageW, which would otherwise not notice
    // the end until something else arrived.
    if (m_hWnd)
        PostMessage(WM_NULL);
}

CFrameWnd::~CFrameWnd() {
    // Tells a running modal loop, through the state on its stack, that the frame no longer exists.
    if (m_modalState)
        m_modalState->gone = true;
}

// ---- Dialogs and data exchange ----

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

namespace {
// A name wins over the number, which is passed in the pointer form that the resource functions
// expect.
LPCWSTR templateOf(UINT id, LPCWSTR name) {
    return name ? name : MAKEINTRESOURCEW(id);
}
} // namespace

// Returns what EndDialog was given. m_modal is set before the dialog exists, as its handlers
// already run inside DialogBoxParamW.
INT_PTR CDialog::DoModal() {
    m_modal = true;
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    // Falls back to the main window, so that it is disabled while the dialog is open.
    if (!parent)
        if (CWnd* main = AfxGetMainWnd())
            parent = main->m_hWnd;
    INT_PTR r = ::DialogBoxParamW(AfxGetResourceHandle(), templateOf(m_templateId, m_templateName), parent,
                                  AfxDlgProc, (LPARAM)this);
    m_modal = false;
    return r;
}

// Makes a modeless dialog. The call returns at once and the window keeps using this object through
// AfxDlgProc, so the object must outlive it.
BOOL CDialog::Create(UINT id, CWnd* parent) {
    m_templateId = id;
    m_pParentWnd = parent;
    return ::CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id),
                                parent ? parent->m_hWnd : nullptr, AfxDlgProc, (LPARAM)this) != nullptr;
}

BOOL CDialog::Create(LPCWSTR name, CWnd* parent) {
    m_templateName = name;
    m_pParentWnd = parent;
    return ::CreateDialogParamW(AfxGetResourceHandle(), name, parent ? parent->m_hWnd : nullptr, AfxDlgProc,
                                (LPARAM)this) != nullptr;
}

void CDialog::EndDialog(int result) {
    ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
    // Moves the members' values into the controls; derived classes that set members must do so
    // before calling this.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // When validation fails the dialog stays open, so the user can correct the input.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    // A modal dialog gets its keys handled by the dialog manager's own loop. A modeless one
    // depends on the application's pump, and without this Tab, Enter and Escape would not work in
    // it.
    if (!m_modal && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST)
        return ::IsDialogMessageW(m_hWnd, msg);
    return FALSE;
}

LRESULT CDialog::DefWindowProc(UINT, WPARAM, LPARAM) {
    return 0; // the dialog manager does the default
}

void CDialog::GotoDlgCtrl(CWnd* control) {
    if (control)
        ::SetFocus(control->m_hWnd);
}

// Finds the control and notes its id for Fail and the DDV checks, so a check must directly follow
// the exchange of its own control. A missing control throws, which spares callers a null test.
HWND CDataExchange::PrepareCtrl(int id) {
    m_idLastControl = id;
    HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!h)
        throw CUserException{};
    return h;
}

// Does not return: the exception abandons the whole exchange, and exchanges further down are not
// made. Only when saving does the focus move to the faulty control.
void CDataExchange::Fail() {
    if (m_bSaveAndValidate && m_idLastControl)
        if (HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl))
            ::SetFocus(h);
    throw CUserException{};
}

// In this and the other exchanges, m_bSaveAndValidate set means from the control to the variable,
// otherwise the reverse.
void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        CWnd::FromHandle(h)->GetWindowText(value);
    else
        ::SetWindowTextW(h, value);
}

namespace {

// Accepts blanks around an optional sign and decimal digits. "+5" passes also for unsigned values,
// "-5" only with allowSign. out is written on success only.
bool parseInteger(const CString& text, bool allowSign, long long lo, long long hi, long long& out) {
    CString t = text;
    t.Trim();
    int i = 0;
    bool negative = false;
    if (i < t.GetLength() && (t[i] == u'-' || t[i] == u'+')) {
        if (!allowSign && t[i] == u'-')
            return false;
        negative = t[i] == u'-';
        ++i;
    }
    // Refuses an empty text and a sign on its own.
    if (i >= t.GetLength())
        return false;
    long long v = 0;
    for (; i < t.GetLength(); ++i) {
        if (t[i] < u'0' || t[i] > u'9')
            return false;
        v = v * 10 + (t[i] - u'0');
        // Stops long before v could overflow. The one extra is for the lowest signed value:
        // "-2147483648" reaches 2147483648, which is hi + 1, before the sign is applied.
        if (v > hi + 1)
            return false;
    }
    v = negative ? -v : v;
    // Catches what the loop let through: "2147483648" without a minus passes there but exceeds hi
    // here.
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Shared by the int, long and UINT exchanges; lo and hi must fit T, so that the cast below loses
// nothing.
template <class T>
void exchangeInteger(CDataExchange* dx, int id, T& value, bool isSigned, long long lo, long long hi) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        CString s;
        CWnd::FromHandle(h)->GetWindowText(s);
        long long v = 0;
        if (!parseInteger(s, isSigned, lo, hi, v)) {
            AfxMessageBox(u"Please enter an integer.", MB_ICONEXCLAMATION);
            // Throws, so value keeps its old content when the input is wrong.
            dx->Fail();
        }
        value = (T)v;
    } else {
        CString s;
        if (isSigned)
            s.Format(u"%I64d", (long long)value);
        else
            s.Format(u"%I64u", (unsigned long long)value);
        ::SetWindowTextW(h, s);
    }
}

} // namespace

void DDX_Text(CDataExchange* dx, int id, int& value) {
    exchangeInteger(dx, id, value, true, INT32_MIN, INT32_MAX);
}
void DDX_Text(CDataExchange* dx, int id, long& value) {
    // Uses the limits of a 32-bit LONG, whatever the width of long on the platform.
    exchangeInteger(dx, id, value, true, INT32_MIN, INT32_MAX);
}
void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    exchangeInteger(dx, id, value, false, 0, UINT32_MAX);
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        CString s;
        CWnd::FromHandle(h)->GetWindowText(s);
        s.Trim();
        std::string narrow;
        // A character outside ASCII becomes '?', at which strtod stops, so the input is refused
        // and not silently shortened.
        for (int i = 0; i < s.GetLength(); ++i)
            narrow += s[i] < 0x80 ? (char)s[i] : '?';
        char* end = nullptr;
        double v = strtod(narrow.c_str(), &end);
        // The whole text must be used up: "1.5" passes, while "1.5x" leaves end at the x and is
        // refused.
        if (narrow.empty() || !end || *end) {
            AfxMessageBox(u"Please enter a number.", MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = v;
    } else {
        CString s;
        s.Format(u"%.15g", value);
        ::SetWindowTextW(h, s);
    }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = (int)::SendMessageW(h, BM_GETCHECK, 0, 0);
    else
        ::SendMessageW(h, BM_SETCHECK, (WPARAM)value, 0);
}

// Maps a group of buttons to the index of the checked one: the third button gives 2, no checked
// button gives -1. Writing -1 clears the whole group. id must name the group's first button.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = -1;
    // The group runs from the first button to the next control that starts a group.
    int index = 0;
    // Each sibling window counts, so a label between the buttons would shift the indexes after it.
    for (HWND b = h; b; b = ::GetWindow(b, GW_HWNDNEXT), ++index) {
        // The first button normally has WS_GROUP itself and must not end its own group.
        if (b != h && (::GetWindowLongW(b, GWL_STYLE) & WS_GROUP))
            break;
        if (dx->m_bSaveAndValidate) {
            if (::SendMessageW(b, BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = index;
        } else
            ::SendMessageW(b, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

// No selection is -1 in both directions: CB_GETCURSEL returns it and CB_SETCURSEL clears the
// selection with it.
void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        index = (int)::SendMessageW(h, CB_GETCURSEL, 0, 0);
    else
        ::SendMessageW(h, CB_SETCURSEL, (WPARAM)index, 0);
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        CWnd::FromHandle(h)->GetWindowText(value);
        return;
    }
    // -1 searches the list from its beginning. The match covers the whole string but ignores case;
    // a text that is not in the list goes into the edit field instead.
    int i = (int)::SendMessageW(h, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)(LPCWSTR)value);
    if (i >= 0)
        ::SendMessageW(h, CB_SETCURSEL, (WPARAM)i, 0);
    else
        ::SetWindowTextW(h, value);
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        index = (int)::SendMessageW(h, LB_GETCURSEL, 0, 0);
    else
        ::SendMessageW(h, LB_SETCURSEL, (WPARAM)index, 0);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // Every exchange comes through here, but a control may be subclassed only once; the first
    // UpdateData attaches it and later ones leave it alone.
    if (control.m_hWnd)
        return;
    control.SubclassWindow(dx->PrepareCtrl(id));
}

// Checks only when saving. The message comes before Fail, since Fail throws.
void DDV_MinMaxInt(CDataExchange* dx, int value, int lo, int hi) {
    if (!dx->m_bSaveAndValidate || (value >= lo && value <= hi))
        return;
    CString s;
    s.Format(u"Please enter an integer between %d and %d.", lo, hi);
    AfxMessageBox(s, MB_ICONEXCLAMATION);
    dx->Fail();
}

// Works in both directions: saving checks the length, while loading sets the limit in the edit
// control so that longer text cannot be typed.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int count) {
    if (dx->m_bSaveAndValidate && value.GetLength() > count) {
        CString s;
        s.Format(u"Enter no more than %d characters.", count);
        AfxMessageBox(s, MB_ICONEXCLAMATION);
        dx->Fail();
    } else if (!dx->m_bSaveAndValidate && dx->m_idLastControl)
        ::SendMessageW(::GetDlgItem(dx->m_pDlgWnd->m_hWnd, dx->m_idLastControl), EM_LIMITTEXT, (WPARAM)count,
                       0);
}

// ---- The rectangle tracker ----

LPCWSTR CRectTracker::CursorFor(int hit) {
    // Opposite handles share a cursor, as they resize along the same line.
    switch (hit) {
    case hitTopLeft:
    case hitBottomRight:
        return IDC_SIZENWSE;
    case hitTopRight:
    case hitBottomLeft:
        return IDC_SIZENESW;
    case hitTop:
    case hitBottom:
        return IDC_SIZENS;
    case hitLeft:
    case hitRight:
        return IDC_SIZEWE;
    case hitMiddle:
        return IDC_SIZEALL;
    }
    return IDC_ARROW;
}

UINT CRectTracker::GetHandleMask() const {
    // One bit for each of the eight handles; without a resize style the rectangle can only be
    // moved.
    return (m_nStyle & (resizeInside | resizeOutside)) ? 0xFF : 0;
}

// Gives the area including handles that lie outside: 10 to 50 with handles of 6 becomes 4 to 56.
void CRectTracker::GetTrueRect(LPRECT r) const {
    CRect t = m_rect;
    t.NormalizeRect();
    if (m_nStyle & resizeOutside)
        t.InflateRect(m_nHandleSize, m_nHandleSize);
    *r = t;
}

// Computes one handle's square. For a rectangle from x 10 to 50 with outside handles of 6, x0 is
// 4, x1 is 50 and xm is 27, so the left handles cover 4 to 10 and the right ones 50 to 56.
void CRectTracker::HandleRect(int handle, CRect* out) const {
    CRect r = m_rect;
    r.NormalizeRect();
    int s = m_nHandleSize;
    int off = (m_nStyle & resizeOutside) ? -s : 0;
    int x0 = r.left + off, x1 = r.right - s - off, xm = (r.left + r.right - s) / 2;
    int y0 = r.top + off, y1 = r.bottom - s - off, ym = (r.top + r.bottom - s) / 2;
    // Corners clockwise from the top left, then sides clockwise from the top. HitTest returns this
    // index as the hit code, so the order must agree with the hit constants.
    const POINT at[8] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {xm, y0}, {x1, ym}, {xm, y1}, {x0, ym}};
    *out = CRect(at[handle].x, at[handle].y, at[handle].x + s, at[handle].y + s);
}

int CRectTracker::HitTest(CPoint p) const {
    UINT mask = GetHandleMask();
    // Handles come before the interior, because those drawn inside overlap it and would otherwise
    // be taken for the middle.
    for (int h = 0; h < 8; ++h) {
        if (!(mask & (1u << h)))
            continue;
        CRect r;
        HandleRect(h, &r);
        if (r.PtInRect(p))
            return h;
    }
    CRect r = m_rect;
    // PtInRect finds nothing in a rectangle whose edges are swapped, as an inverted drag can leave
    // them.
    r.NormalizeRect();
    return r.PtInRect(p) ? hitMiddle : hitNothing;
}

BOOL CRectTracker::SetCursor(CWnd* wnd, UINT hitTest) const {
    // FALSE leaves the cursor to the caller, here for borders and the caption and below for points
    // off the tracker.
    if (hitTest != HTCLIENT || !wnd)
        return FALSE;
    CPoint p;
    ::GetCursorPos(&p);
    wnd->ScreenToClient(&p);
    int hit = HitTest(p);
    if (hit < 0)
        return FALSE;
    ::SetCursor(::LoadCursorW(nullptr, CursorFor(hit)));
    return TRUE;
}

void CRectTracker::Draw(CDC* dc) const {
    if (!dc)
        return;
    CRect r = m_rect;
    r.NormalizeRect();
    dc->DrawFocusRect(r);
}

void CRectTracker::DrawTrackerRect(LPCRECT r, CWnd*, CDC* dc, CWnd*) {
    if (dc && r)
        dc->DrawFocusRect(*r); // XOR: drawing twice erases
}

// Called with the proposed rectangle before it is stored, so an override can change it in place,
// for example to snap it to a grid.
void CRectTracker::AdjustRect(int, LPRECT) {}

// Called after the change: the argument is the old rectangle and m_rect already holds the new one.
void CRectTracker::OnChangedRect(const CRect&) {}

// FALSE means either that the point missed the tracker or that the drag changed nothing.
BOOL CRectTracker::Track(CWnd* wnd, CPoint point, BOOL allowInvert, CWnd* clipTo) {
    int hit = HitTest(point);
    if (hit < 0)
        return FALSE;
    m_bAllowInvert = allowInvert;
    return TrackHandle(hit, wnd, point, clipTo);
}

// Starts from an empty rectangle and drags its bottom right corner. With allowInvert the result
// may have swapped edges: from (50,50) to (20,30) gives left 50 and right 20, so callers should
// normalize it.
BOOL CRectTracker::TrackRubberBand(CWnd* wnd, CPoint point, BOOL allowInvert) {
    m_bAllowInvert = allowInvert;
    m_rect.SetRect(point.x, point.y, point.x, point.y);
    return TrackHandle(hitBottomRight, wnd, point, nullptr);
}

// Runs its own message loop until the button is released or the drag is cancelled. m_rect follows
// the mouse meanwhile and gets its first value back unless the drag ends with a change.
BOOL CRectTracker::TrackHandle(int handle, CWnd* wnd, CPoint start, CWnd* clipTo) {
    if (!wnd || !wnd->m_hWnd || ::GetCapture())
        return FALSE;
    ::UpdateWindow(wnd->m_hWnd);
    // With the capture, mouse moves outside the window still arrive here.
    wnd->SetCapture();
    // Each position is computed from this and the whole distance moved, so limits and adjustments
    // do not add up from move to move.
    const CRect original = m_rect;
    HDC hdc = ::GetDC(clipTo ? clipTo->m_hWnd : wnd->m_hWnd);
    CDC* dc = CDC::FromHandle(hdc);
    // The outline is drawn by XOR, so erasing needs exactly the rectangle drawn last, even after
    // m_rect has moved on.
    CRect shown = m_rect;
    bool drawn = false;
    auto erase = [&] {
        if (drawn)
            DrawTrackerRect(&shown, clipTo, dc, wnd);
        drawn = false;
    };
    BOOL changed = FALSE;
    bool done = false;
    while (!done) {
        MSG m;
        if (!::GetMessageW(&m, nullptr, 0, 0)) {
            // Put back so that the application's own loop sees the quit as well.
            PostQuitMessage((int)m.wParam);
            break;
        }
        if (::GetCapture() != wnd->m_hWnd)
            break; // capture lost: the drag ends unchanged
        switch (m.message) {
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP: {
            CPoint p(m.lParam);
            // lParam is relative to the window that got the message, while start is in wnd's
            // coordinates.
            if (m.hwnd != wnd->m_hWnd) {
                ::MapWindowPoints(m.hwnd, wnd->m_hWnd, &p, 1);
            }
            int dx = p.x - start.x, dy = p.y - start.y;
            CRect r = original;
            if (handle == hitMiddle)
                r.OffsetRect(dx, dy);
            else {
                if (handle == hitTopLeft || handle == hitBottomLeft || handle == hitLeft)
                    r.left += dx;
                if (handle == hitTopRight || handle == hitBottomRight || handle == hitRight)
                    r.right += dx;
                if (handle == hitTopLeft || handle == hitTopRight || handle == hitTop)
                    r.top += dy;
                if (handle == hitBottomLeft || handle == hitBottomRight || handle == hitBottom)
                    r.bottom += dy;
                // The dragged edge gives way and the opposite one stays: with left at 10 and a
                // minimum of 8, a right edge dragged to 5 is set to 18.
                if (!m_bAllowInvert) {
                    if (r.right - r.left < m_sizeMin.cx)
                        (handle == hitTopLeft || handle == hitBottomLeft || handle == hitLeft)
                            ? (void)(r.left = r.right - m_sizeMin.cx)
                            : (void)(r.right = r.left + m_sizeMin.cx);
                    if (r.bottom - r.top < m_sizeMin.cy)
                        (handle == hitTopLeft || handle == hitTopRight || handle == hitTop)
                            ? (void)(r.top = r.bottom - m_sizeMin.cy)
                            : (void)(r.bottom = r.top + m_sizeMin.cy);
                }
            }
            AdjustRect(handle, &r);
            CRect old = m_rect;
            m_rect = r;
            if (m_rect != old)
                OnChangedRect(old);
            // Must come before shown is overwritten below.
            erase();
            if (m.message == WM_LBUTTONUP) {
                // Compared with the start, so a drag that returns to its origin counts as no
                // change.
                changed = m_rect != original;
                done = true;
                break;
            }
            shown = m_rect;
            shown.NormalizeRect();
            DrawTrackerRect(&shown, clipTo, dc, wnd);
            drawn = true;
            break;
        }
        case WM_KEYDOWN:
            // Leaves changed at FALSE, so the original rectangle is restored after the loop; the
            // right button does the same.
            if (m.wParam == VK_ESCAPE) {
                done = true;
                break;
            }
            break;
        case WM_RBUTTONDOWN:
            done = true;
            break;
        default:
            ::DispatchMessageW(&m);
            // A handler run by the dispatch may have taken the capture; waiting for the next
            // message could then leave the drag hanging.
            if (::GetCapture() != wnd->m_hWnd)
                done = true;
            break;
        }
    }
    // A cancelled drag leaves the loop with its outline still on the screen.
    erase();
    if (!changed)
        m_rect = original;
    ::ReleaseDC(clipTo ? clipTo->m_hWnd : wnd->m_hWnd, hdc);
    // If another window holds the capture by now, it must keep it.
    if (::GetCapture() == wnd->m_hWnd)
        ::ReleaseCapture();
    return changed;
}
