// Objects, command targets, windows and the module's state: the handle map, the window procedure that
// dispatches through the message maps, command routing and the update of command items.
#include "afxwin.h"

#include "vkr/log.h"
#include "vkr/unicode.h"

#include <exception>
#include <memory>
#include <mutex>
#include <set>

// ---- The module's state ----

struct AFX_MODULE_STATE {
    // Recursive because locked code calls other locking code: AfxRegisterWndClass holds it while
    // calling AfxGetInstanceHandle, which takes it again on the same thread.
    std::recursive_mutex lock;
    CWinApp* app = nullptr;
    HINSTANCE instance = nullptr;
    HINSTANCE resource = nullptr;
    std::map<HWND, CWnd*> windows;                   // attached by this module
    std::map<HWND, std::unique_ptr<CWnd>> temporary; // wrappers of windows this module did not attach
    std::map<HMENU, std::unique_ptr<CMenu>> menus;
    std::map<HDC, std::unique_ptr<CDC>> dcs;
    std::set<std::u16string> classes;
};

namespace {

// Built on first use: the application object may be constructed before this file's statics. An object,
// not a heap block, so that a library unloaded and loaded again does not leave its state behind; the
// application object's constructor reaches it first, so it outlives the application object.
AFX_MODULE_STATE& state() {
    static AFX_MODULE_STATE s;
    return s;
}

// The message being handled on this thread, for Default(); and whether Default() asked for the
// dialog manager's own handling.
struct Current {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wp = 0;
    LPARAM lp = 0;
    bool defaulted = false;
};
// Per thread, and saved and restored around each dispatch by the window and dialog procedures, so
// a message sent from inside a handler leaves the outer handler's Default() working on its own
// message.
thread_local Current tCurrent;
// The object whose window CreateWindowExW is creating. CWnd::CreateEx sets it and AfxWndProc takes
// it on the first message of a window it does not know, which is how that window finds its object
// before the handle has been returned.
thread_local CWnd* tCreating = nullptr;

} // namespace

thread_local CWinThread* tAfxThread = nullptr;

AFX_MODULE_STATE* AfxGetModuleState() {
    return &state();
}
AFX_MODULE_STATE* AfxGetStaticModuleState() {
    return &state();
}

HINSTANCE AfxGetInstanceHandle() {
    std::lock_guard g(state().lock);
    if (!state().instance) {
        HMODULE self = nullptr;
        // The address of a function in this module identifies the module, so inside a library this
        // yields the library's handle and not the executable's.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCWSTR)(const void*)&state, &self);
        state().instance = self;
    }
    return state().instance;
}

HINSTANCE AfxGetResourceHandle() {
    {
        std::lock_guard g(state().lock);
        if (state().resource)
            return state().resource;
    }
    return AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE h) {
    std::lock_guard g(state().lock);
    state().resource = h;
}

void afxSetApp(CWinApp* app) {
    std::lock_guard g(state().lock);
    state().app = app;
}

CWinApp* AfxGetApp() {
    return state().app;
}

CWinThread* AfxGetThread() {
    // A thread that has set no CWinThread of its own falls back to the application object, which
    // may still be null before afxSetApp runs.
    return tAfxThread ? tAfxThread : state().app;
}

CWnd* AfxGetMainWnd() {
    CWinThread* t = AfxGetThread();
    return t ? t->m_pMainWnd : nullptr;
}

void AfxLogException(const char* where, const char* what) {
    vkr::logLine("afx", std::string("exception in ") + where + ": " + what);
}

LPCWSTR AfxRegisterWndClass(UINT style, HCURSOR cursor, HBRUSH background, HICON icon) {
    // The procedure is this module's own: the name carries the module so modules never share a class.
    char name[96];
    // The name encodes every argument, so equal arguments give the same name and reuse one class,
    // while a different cursor or style gives a new one.
    snprintf(name, sizeof name, "Afx:%p:%x:%p:%p:%p", (void*)&state, style, (void*)cursor, (void*)background,
             (void*)icon);
    std::u16string n = vkr::toUtf16(name);
    std::lock_guard g(state().lock);
    auto it = state().classes.find(n);
    if (it != state().classes.end())
        return it->c_str();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = AfxWndProc;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = n.c_str();
    if (!RegisterClassExW(&wc))
        return nullptr;
    // The returned pointer refers to the string stored in the set. Set nodes do not move on later
    // insertions, so callers may keep it as a class name for as long as the module's state lives.
    return state().classes.insert(n).first->c_str();
}

// ---- Run-time classes ----

const CRuntimeClass CObject::classCObject = {"CObject", (int)sizeof(CObject), nullptr, nullptr};
const CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == base)
            return TRUE;
    return FALSE;
}

BOOL CRect::IntersectRect(const RECT& a, const RECT& b) {
    return ::IntersectRect(this, &a, &b);
}
BOOL CRect::UnionRect(const RECT& a, const RECT& b) {
    return ::UnionRect(this, &a, &b);
}

// ---- Command targets ----

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The entry with a null pfn ends the table: FindEntry stops on it, so each map needs one even
    // when it has no handlers.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

// Searches this object's most derived map first, then follows pfnGetBaseMap towards CCmdTarget, so
// a derived class's entry hides a base entry for the same key. The id range is inclusive: an entry
// with nID 100 and nLastID 105 matches 103 and 105 but not 106. Plain window messages are looked
// up with code and id 0, so their entries must cover id 0.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT msg, UINT code, UINT id) const {
    for (const AFX_MSGMAP* m = GetMessageMap(); m; m = m->pfnGetBaseMap ? m->pfnGetBaseMap() : nullptr)
        for (const AFX_MSGMAP_ENTRY* e = m->lpEntries; e->pfn; ++e)
            if (e->nMessage == msg && e->nCode == code && id >= e->nID && id <= e->nLastID)
                return e;
    return nullptr;
}

namespace {
// Asks whether a command has a handler without running it (the update's automatic enabling).
char kProbe;
} // namespace

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra) {
    const AFX_MSGMAP_ENTRY* e = FindEntry(WM_COMMAND, (UINT)nCode, nID);
    if (!e)
        return FALSE;
    // Compared by address only. It must come before the handler call, or merely asking whether a
    // command can be enabled would execute it.
    if (pExtra == &kProbe)
        return TRUE;
    LRESULT r = 0;
    if ((UINT)nCode == CN_UPDATE_COMMAND_UI) {
        auto* ui = (CCmdUI*)pExtra;
        // Finding an update handler ends the routing unless the handler sets this flag back to
        // TRUE; then the call returns FALSE, as if there were no entry, and the caller may try the
        // next target.
        ui->m_bContinueRouting = FALSE;
        e->pfn(this, WM_COMMAND, 0, 0, &r, ui);
        return !ui->m_bContinueRouting;
    }
    // For a command the last argument carries the command id itself, cast to a pointer, where the
    // update branch passes the CCmdUI.
    e->pfn(this, WM_COMMAND, 0, 0, &r, (void*)(ULONG_PTR)nID);
    return TRUE;
}

// ---- Command items ----

void CCmdUI::Enable(BOOL on) {
    if (m_pMenu)
        ::EnableMenuItem(m_pMenu->m_hMenu, m_nID, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    else if (m_pOther)
        m_pOther->EnableWindow(on);
    // Set even when there is neither a menu nor a control, because DoUpdate reads it to learn that
    // a handler has decided the state.
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int check) {
    if (m_pMenu)
        ::CheckMenuItem(m_pMenu->m_hMenu, m_nID, MF_BYCOMMAND | (check ? MF_CHECKED : MF_UNCHECKED));
    else if (m_pOther)
        m_pOther->SendMessage(BM_SETCHECK, (WPARAM)check);
}

void CCmdUI::SetText(LPCWSTR text) {
    if (m_pOther && !m_pMenu)
        m_pOther->SetWindowText(text);
}

// Lets the target's update handler set the item. If none handled it and none called Enable, the
// item is enabled exactly when a CN_COMMAND handler exists: a menu item with no entry in any map
// the target consults is greyed, one with only a command handler is enabled.
BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler) {
    m_bEnableChanged = FALSE;
    BOOL handled = target->OnCmdMsg(m_nID, (int)CN_UPDATE_COMMAND_UI, this);
    if (!handled && disableIfNoHandler && !m_bEnableChanged)
        Enable(target->OnCmdMsg(m_nID, CN_COMMAND, &kProbe));
    return handled;
}

namespace {

// Whether a command is enabled now, by the same update handlers that draw it.
class CTestCmdUI : public CCmdUI {
public:
    // Starts TRUE so that a command without an update handler counts as enabled; only a handler
    // calling Enable(FALSE) makes OnCommand refuse it.
    BOOL m_bEnabled = TRUE;
    void Enable(BOOL on) override {
        m_bEnabled = on;
        m_bEnableChanged = TRUE;
    }
    void SetCheck(int) override {}
    void SetText(LPCWSTR) override {}
};

} // namespace

// ---- Menus and device contexts ----

CMenu* CMenu::FromHandle(HMENU h) {
    if (!h)
        return nullptr;
    std::lock_guard g(state().lock);
    // Indexing creates an empty slot for a new handle, filled below; later calls with the same
    // handle return the same wrapper. The map owns it, so callers must not delete it.
    auto& slot = state().menus[h];
    if (!slot) {
        slot = std::make_unique<CMenu>();
        slot->m_hMenu = h;
    }
    return slot.get();
}

BOOL CMenu::LoadMenu(UINT id) {
    return (m_hMenu = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id))) != nullptr;
}

BOOL CMenu::DestroyMenu() {
    HMENU h = Detach();
    return h && ::DestroyMenu(h);
}

CMenu* CMenu::GetSubMenu(int pos) const {
    return FromHandle(::GetSubMenu(m_hMenu, pos));
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT) {
    // With TPM_RETURNCMD in flags the result is the chosen command id rather than a plain success
    // value, with 0 for no choice.
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, nullptr);
}

// Leaves the menu itself alone, so wrappers handed out by FromHandle never destroy menus that
// belong to someone else. An owner has to call DestroyMenu.
CMenu::~CMenu() = default;

CDC* CDC::FromHandle(HDC h) {
    if (!h)
        return nullptr;
    std::lock_guard g(state().lock);
    auto& slot = state().dcs[h];
    if (!slot) {
        slot = std::make_unique<CDC>();
        slot->m_hDC = h;
    }
    return slot.get();
}

BOOL CDC::DeleteDC() {
    HDC h = Detach();
    return h && ::DeleteDC(h);
}

void CDC::FillSolidRect(const RECT& r, COLORREF c) {
    HBRUSH b = ::CreateSolidBrush(c);
    ::FillRect(m_hDC, &r, b);
    ::DeleteObject(b);
}

// ---- Windows ----

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

CWnd::~CWnd() {
    if (m_hWnd && !m_temporary) {
        HWND h = m_hWnd;
        // Detached before the window goes, so the messages sent during destruction find no object
        // in AfxWndProc and cannot reach one that is half destroyed.
        Detach();
        // DestroyWindow works only on the thread that created the window, so from another thread
        // the window is left standing.
        if (IsWindow(h) && GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId())
            ::DestroyWindow(h);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND h) {
    std::lock_guard g(state().lock);
    auto it = state().windows.find(h);
    return it == state().windows.end() ? nullptr : it->second;
}

// Gives the attached object if there is one, else a temporary wrapper owned by the map. Do not
// store the result: a temporary is deleted when an object attaches to the same handle or when
// AfxWndProc finishes the window's WM_NCDESTROY.
CWnd* CWnd::FromHandle(HWND h) {
    if (!h)
        return nullptr;
    if (CWnd* w = FromHandlePermanent(h))
        return w;
    std::lock_guard g(state().lock);
    auto& slot = state().temporary[h];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = h;
        slot->m_temporary = true;
    }
    return slot.get();
}

BOOL CWnd::Attach(HWND h) {
    // An object stands for one window at a time; attaching a second one without Detach is refused
    // and leaves the first binding unchanged.
    if (!h || m_hWnd)
        return FALSE;
    std::lock_guard g(state().lock);
    m_hWnd = h;
    state().windows[h] = this;
    state().temporary.erase(h);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h) {
        std::lock_guard g(state().lock);
        auto it = state().windows.find(h);
        // Only the registered object may remove the entry. A temporary wrapper, or the control
        // wrapper inside a tree or list view, holds the same handle without being the one in the
        // map.
        if (it != state().windows.end() && it->second == this)
            state().windows.erase(it);
    }
    m_hWnd = nullptr;
    return h;
}

// Attaches before replacing the procedure, so the first message that reaches AfxWndProc already
// finds its object.
BOOL CWnd::SubclassWindow(HWND h) {
    if (!Attach(h))
        return FALSE;
    auto old = (WNDPROC)GetWindowLongPtrW(h, GWLP_WNDPROC);
    // A window already running AfxWndProc keeps m_pfnSuper null. Storing AfxWndProc there would
    // make DefWindowProc call back into it without end.
    if (old != AfxWndProc) {
        m_pfnSuper = old;
        SetWindowLongPtrW(h, GWLP_WNDPROC, (LONG_PTR)AfxWndProc);
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND h = parent ? ::GetDlgItem(parent->m_hWnd, (int)id) : nullptr;
    return h && SubclassWindow(h);
}

HWND CWnd::UnsubclassWindow() {
    // Must run before Detach, which clears the m_hWnd needed here.
    if (m_pfnSuper)
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, (LONG_PTR)m_pfnSuper);
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW& cs) {
    // Without a class name the window gets one of this module's own classes, whose procedure is
    // AfxWndProc, so it is attached during creation rather than subclassed afterwards.
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW));
    return TRUE;
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  void* context) {
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, context);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& r,
                    CWnd* parent, UINT id, void* param) {
    // Turns corners into a position and size: left 10 and right 110 give x 10 and width 100.
    return CreateEx(exStyle, className, windowName, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                    parent ? parent->m_hWnd : nullptr, (HMENU)(UINT_PTR)id, param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int w,
                    int h, HWND parent, HMENU idOrMenu, void* param) {
    // The initialisers follow the member order of CREATESTRUCTW, where height comes before width
    // and y before x.
    CREATESTRUCTW cs{
        param,  AfxGetInstanceHandle(), idOrMenu, parent, h, w, y, x, (LONG)style, windowName, className,
        exStyle};
    // PreCreateWindow may change any of these values or refuse creation, which is why the call
    // below reads them from cs and not from the parameters.
    if (!PreCreateWindow(cs))
        return FALSE;
    // Creation can nest: a WM_CREATE handler may create children. By then the outer value is
    // already null, and restoring it keeps a child control that never claimed tCreating from
    // making the outer window look unclaimed.
    CWnd* saved = tCreating;
    tCreating = this;
    HWND hwnd = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, (DWORD)cs.style, cs.x, cs.y, cs.cx,
                                  cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // Null means AfxWndProc received a message and attached the object. A standard control's class
    // runs its own procedure, so the pointer is still set and the window must be subclassed below.
    bool ours = tCreating == nullptr;
    tCreating = saved;
    if (!hwnd)
        return FALSE;
    // A class of another procedure (the standard controls) is subclassed once it exists.
    if (!ours && !m_hWnd)
        SubclassWindow(hwnd);
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd)
        return FALSE;
    // The object is not detached here; that happens when WM_NCDESTROY arrives, and PostNcDestroy
    // may then delete the object, so do not touch it after this call unless you know it does not.
    return ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    if (m_pfnSuper)
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, msg, wp, lp);
    return ::DefWindowProcW(m_hWnd, msg, wp, lp);
}

// Repeats the message being dispatched on this thread with its original arguments, so it is
// meaningful only inside a handler. The flag tells AfxDlgProc to answer FALSE and let the dialog
// manager do its own handling.
LRESULT CWnd::Default() {
    tCurrent.defaulted = true;
    return DefWindowProc(tCurrent.msg, tCurrent.wp, tCurrent.lp);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT r = 0;
    if (!OnWndMsg(msg, wp, lp, &r))
        r = DefWindowProc(msg, wp, lp);
    return r;
}

// TRUE means the message is finished and *result is its answer; FALSE sends it to the default
// processing of the caller. A handler found in the map can still decline by returning FALSE.
BOOL CWnd::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    *result = 0;
    if (msg == WM_COMMAND)
        return OnCommand(wp, lp);
    if (msg == WM_NOTIFY)
        return OnNotify(wp, lp, result);
    if (msg == WM_DRAWITEM && lp) {
        // Owner draw of a control this module wraps goes to the control first.
        auto* d = (LPDRAWITEMSTRUCT)lp;
        if (CWnd* child = FromHandlePermanent(d->hwndItem);
            child && child != this && child->OnChildNotify(msg, wp, lp, result))
            return TRUE;
    }
    // The seven colour messages are folded into one WM_CTLCOLOR with the control type in lp:
    // WM_CTLCOLOREDIT is 0x0133 and the base 0x0132, so an edit control gets type 1.
    // WM_CTLCOLORDLG names the dialog itself, which the child != this test keeps from being
    // reflected.
    if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC && lp) {
        // A control of this module answers its own colour request first (ON_WM_CTLCOLOR_REFLECT).
        if (CWnd* child = FromHandlePermanent((HWND)lp);
            child && child != this && child->OnChildNotify(WM_CTLCOLOR, wp, (LPARAM)(msg - WM_CTLCOLORMSGBOX), result))
            return TRUE;
    }
    const AFX_MSGMAP_ENTRY* e = FindEntry(msg, 0, 0);
    if (!e)
        return FALSE;
    return e->pfn(this, msg, wp, lp, result, nullptr) ? TRUE : FALSE;
}

// Offers a parent's message to the control that caused it. Adding WM_REFLECT_BASE keeps these
// entries apart from the messages the control receives as a window in its own right. Only commands
// and notifications carry a code; others are looked up with 0.
BOOL CWnd::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    UINT code = 0;
    if (msg == WM_COMMAND)
        code = HIWORD(wp);
    else if (msg == WM_NOTIFY)
        code = ((NMHDR*)lp)->code;
    const AFX_MSGMAP_ENTRY* e = FindEntry(WM_REFLECT_BASE + msg, code, 0);
    if (!e)
        return FALSE;
    return e->pfn(this, WM_REFLECT_BASE + msg, wp, lp, result, nullptr) ? TRUE : FALSE;
}

BOOL CWnd::OnCommand(WPARAM wp, LPARAM lp) {
    UINT id = LOWORD(wp), code = HIWORD(wp);
    HWND control = (HWND)lp;
    if (control) {
        if (CWnd* child = FromHandlePermanent(control); child && child != this) {
            LRESULT r = 0;
            if (child->OnChildNotify(WM_COMMAND, wp, lp, &r))
                return TRUE;
        }
    } else {
        // Menu and accelerator commands: a command its update disables is refused.
        code = CN_COMMAND;
        CTestCmdUI test;
        test.m_nID = id;
        // The return value is not needed: with no update handler, test keeps its initial enabled
        // state.
        OnCmdMsg(id, (int)CN_UPDATE_COMMAND_UI, &test);
        // TRUE marks the command as dealt with, so a disabled one is neither run nor passed to
        // default processing.
        if (!test.m_bEnabled)
            return TRUE;
    }
    return OnCmdMsg(id, (int)code, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lp, LRESULT* result) {
    auto* n = (NMHDR*)lp;
    if (!n)
        return FALSE;
    // The sending control gets the first chance; only if it declines is this window's map searched
    // by notification code and control id.
    if (CWnd* child = FromHandlePermanent(n->hwndFrom);
        child && child != this && child->OnChildNotify(WM_NOTIFY, 0, lp, result))
        return TRUE;
    const AFX_MSGMAP_ENTRY* e = FindEntry(WM_NOTIFY, n->code, (UINT)n->idFrom);
    if (!e)
        return FALSE;
    return e->pfn(this, WM_NOTIFY, 0, lp, result, nullptr) ? TRUE : FALSE;
}

BOOL CWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra) {
    return CCmdTarget::OnCmdMsg(nID, nCode, pExtra);
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

void CWnd::SendMessageToDescendants(UINT msg, WPARAM wp, LPARAM lp, BOOL deep) {
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        ::SendMessageW(c, msg, wp, lp);
        if (deep)
            FromHandle(c)->SendMessageToDescendants(msg, wp, lp, TRUE);
    }
}

void CWnd::GetWindowText(CString& s) const {
    int n = ::GetWindowTextLengthW(m_hWnd);
    // One more than the length leaves room for the terminator; ReleaseBuffer then sets the string
    // to the text actually copied, which may be shorter than the reported length.
    LPWSTR p = s.GetBufferSetLength(n + 1);
    ::GetWindowTextW(m_hWnd, p, n + 1);
    s.ReleaseBuffer();
}

int CWnd::GetDlgItemText(int id, CString& s) const {
    HWND h = ::GetDlgItem(m_hWnd, id);
    if (!h) {
        s.Empty();
        return 0;
    }
    FromHandle(h)->GetWindowText(s);
    return s.GetLength();
}

// A RECT has the layout of two POINTs, so a count of 2 converts both corners in one call.
void CWnd::ClientToScreen(LPRECT r) const {
    ::MapWindowPoints(m_hWnd, nullptr, (LPPOINT)r, 2);
}

void CWnd::ScreenToClient(LPRECT r) const {
    ::MapWindowPoints(nullptr, m_hWnd, (LPPOINT)r, 2);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    DWORD s = (DWORD)::GetWindowLongW(m_hWnd, GWL_STYLE);
    // Bits are removed before others are added, so a bit in both masks ends up set: style 3 with
    // remove 1 and add 4 gives 6.
    DWORD n = (s & ~remove) | add;
    if (n == s)
        return FALSE;
    ::SetWindowLongW(m_hWnd, GWL_STYLE, (LONG)n);
    // Needed for frame styles, which Windows caches: passing SWP_FRAMECHANGED makes the new border
    // or caption take effect. Size, position and order stay as they are.
    if (flags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
    return TRUE;
}

BOOL CWnd::UpdateData(BOOL save) {
    CDataExchange dx(this, save);
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        return FALSE;
    }
    return TRUE;
}

CWnd* CWnd::GetTopLevelParent() const {
    HWND h = ::GetAncestor(m_hWnd, GA_ROOT);
    return h ? FromHandle(h) : nullptr;
}

// Starts at the parent, so a frame never finds itself. Windows without an attached object are
// passed over, and since GetParent gives a popup's owner, the search also climbs out of popups.
CFrameWnd* CWnd::GetParentFrame() const {
    for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h))
        if (CWnd* w = FromHandlePermanent(h); w && w->IsKindOf(RUNTIME_CLASS(CFrameWnd)))
            return static_cast<CFrameWnd*>(w);
    return nullptr;
}

// The one window procedure of the module's windows. No exception leaves it: a handler's is logged and
// the message answers 0.
LRESULT CALLBACK AfxWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    CWnd* w = CWnd::FromHandlePermanent(h);
    // Clearing tCreating at once matters: otherwise the next unknown window on this thread to get
    // a message would be attached to the same object.
    if (!w && tCreating) {
        w = tCreating;
        tCreating = nullptr;
        w->Attach(h);
    }
    if (!w)
        return ::DefWindowProcW(h, msg, wp, lp);
    Current saved = tCurrent;
    tCurrent = Current{h, msg, wp, lp, false};
    LRESULT r = 0;
    try {
        r = w->WindowProc(msg, wp, lp);
    } catch (const std::exception& e) {
        AfxLogException("a window's handler", e.what());
    } catch (...) {
        AfxLogException("a window's handler", "unknown exception");
    }
    tCurrent = saved;
    if (msg == WM_NCDESTROY) {
        WNDPROC super = w->m_pfnSuper;
        // WM_NCDESTROY is a window's last message, and the handler has already run, so the binding
        // can go. This and the main window check come before PostNcDestroy because that may delete
        // w; after it only h is used.
        w->Detach();
        w->m_pfnSuper = nullptr;
        (void)super;
        CWinThread* t = AfxGetThread();
        if (t && t->m_pMainWnd == w) {
            t->m_pMainWnd = nullptr;
            PostQuitMessage(0);
        }
        try {
            w->PostNcDestroy();
        } catch (...) {
            AfxLogException("PostNcDestroy", "unknown exception");
        }
        std::lock_guard g(state().lock);
        // Removes a temporary wrapper of this handle too, so a later window given the same handle
        // value does not inherit it.
        state().temporary.erase(h);
    }
    return r;
}

// Dialogs: the template's dialog manager calls this procedure; what a map does not take (or hands
// back through Default) gets the manager's own handling.
INT_PTR CALLBACK AfxDlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    CWnd* w = CWnd::FromHandlePermanent(h);
    // The creator passes the object as the WM_INITDIALOG parameter. Messages that arrive earlier
    // find no object and get FALSE, the manager's default.
    if (msg == WM_INITDIALOG && !w && lp) {
        w = (CWnd*)lp;
        w->Attach(h);
    }
    if (!w)
        return FALSE;
    Current saved = tCurrent;
    tCurrent = Current{h, msg, wp, lp, false};
    INT_PTR answer = FALSE;
    try {
        if (msg == WM_INITDIALOG) {
            // A form view is made from a template too but has no dialog's initialisation.
            answer = w->IsKindOf(RUNTIME_CLASS(CDialog)) ? static_cast<CDialog*>(w)->OnInitDialog() : TRUE;
        } else {
            LRESULT r = 0;
            // Calls OnWndMsg rather than WindowProc, since unhandled messages must return FALSE to
            // the dialog manager instead of going through DefWindowProc here.
            if (w->OnWndMsg(msg, wp, lp, &r) && !tCurrent.defaulted) {
                // For these messages the dialog manager takes the procedure's return value as the
                // answer, such as the brush; for the others TRUE only means handled and the answer
                // goes through DWLP_MSGRESULT.
                if ((msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_QUERYDRAGICON)
                    answer = (INT_PTR)r;
                else {
                    SetWindowLongPtrW(h, DWLP_MSGRESULT, r);
                    answer = TRUE;
                }
            }
        }
    } catch (const std::exception& e) {
        AfxLogException("a dialog's handler", e.what());
    } catch (...) {
        AfxLogException("a dialog's handler", "unknown exception");
    }
    tCurrent = saved;
    if (msg == WM_NCDESTROY) {
        w->Detach();
        try {
            w->PostNcDestroy();
        } catch (...) {
            AfxLogException("PostNcDestroy", "unknown exception");
        }
    }
    return answer;
}
