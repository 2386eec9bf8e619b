// Control bars, documents, views with scrolling and the single-document template.
#include "afxext.h"

// ---- Bars ----

IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

CControlBar::~CControlBar() {
    // The frame must not keep a pointer to a dead bar. A docked bar also has m_frame set but is
    // not in m_bars; the erase then finds nothing.
    if (m_frame)
        std::erase(m_frame->m_bars, this);
}

// Splits one style word: the CBRS bits stay in m_dwStyle and the rest goes to the window. Left in,
// they would be taken by the control class as styles of its own.
BOOL CControlBar::createBar(LPCWSTR cls, CWnd* parent, DWORD style, UINT id) {
    constexpr DWORD kBarStyles =
        CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC | CBRS_FLOATING;
    m_dwStyle = style & kBarStyles;
    DWORD ws = (style & ~kBarStyles) | WS_CHILD;
    // CalcFixedLayout runs here before the window exists, so an override must cope with a null
    // m_hWnd.
    if (!CWnd::CreateEx(0, cls, nullptr, ws, CRect(0, 0, 100, CalcFixedLayout(TRUE, TRUE).cy), parent, id))
        return FALSE;
    // Only a bar made directly in a CFrameWnd joins m_bars. The dock bar of a mini frame does not,
    // as CMiniDockFrameWnd derives from CWnd.
    if (parent && parent->IsKindOf(RUNTIME_CLASS(CFrameWnd))) {
        m_frame = static_cast<CFrameWnd*>(parent);
        m_frame->m_bars.push_back(this);
        m_frame->RecalcLayout();
    }
    return TRUE;
}

BOOL CToolBar::Create(CWnd* parent, DWORD style, UINT id) {
    if (!createBar(TOOLBARCLASSNAMEW, parent, style, id))
        return FALSE;
    // The control has to know the structure's size before the first button is added.
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    return TRUE;
}

BOOL CToolBar::CreateEx(CWnd* parent, DWORD ctrlStyle, DWORD style, CRect, UINT id) {
    return Create(parent, style | ctrlStyle, id);
}

BOOL CToolBar::SetButtons(const UINT* ids, int count) {
    while (GetCount() > 0)
        SendMessage(TB_DELETEBUTTON, 0);
    // Images are counted over real buttons only: a command, a separator and a command get image 0,
    // none and image 1. Null ids just leave the bar empty.
    int image = 0;
    for (int i = 0; ids && i < count; ++i) {
        TBBUTTON b{};
        b.idCommand = (int)ids[i];
        if (ids[i] == ID_SEPARATOR)
            b.fsStyle = BTNS_SEP;
        else {
            b.iBitmap = image++;
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = BTNS_BUTTON;
        }
        b.iString = -1;
        SendMessage(TB_ADDBUTTONS, 1, (LPARAM)&b);
    }
    return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT id) {
    HINSTANCE inst = AfxGetResourceHandle();
    HRSRC r = ::FindResourceW(inst, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(241));
    if (!r)
        return FALSE;
    // Four header words take 8 bytes and each id two more, so a count of 5 needs at least 18
    // bytes; a shorter resource is refused before any id is read.
    DWORD size = ::SizeofResource(inst, r);
    auto* p = (const WORD*)::LockResource(::LoadResource(inst, r));
    // version, width, height, count, then count ids.
    if (!p || size < 8 || p[0] != 1 || size < 8u + 2u * p[3])
        return FALSE;
    std::vector<UINT> ids(p + 4, p + 4 + p[3]);
    const CSize image(p[1], p[2]);
    SetSizes(CSize(image.cx + 7, image.cy + 7), image);
    // The images come in order from the bitmap of the same number.
    if (HBITMAP bitmap = ::LoadBitmapW(inst, MAKEINTRESOURCEW(id))) {
        HIMAGELIST images = ImageList_Create(image.cx, image.cy, ILC_COLOR4 | ILC_MASK, (int)ids.size(), 0);
        if (images && ImageList_Add(images, bitmap, nullptr) >= 0) {
            // The control gets the new list before the old one is destroyed, so it is not left
            // pointing at a dead list. Without a usable bitmap the buttons are still made.
            SendMessage(TB_SETIMAGELIST, 0, (LPARAM)images);
            if (m_images)
                ImageList_Destroy(m_images);
            m_images = images;
        } else if (images)
            ImageList_Destroy(images);
        ::DeleteObject(bitmap);
    }
    return SetButtons(ids.data(), (int)ids.size());
}

UINT CToolBar::GetItemID(int index) const {
    TBBUTTON b{};
    return SendMessage(TB_GETBUTTON, (WPARAM)index, (LPARAM)&b) ? (UINT)b.idCommand : 0;
}

namespace {

// Carries the answers of an update handler to a button, addressed by command id because these TB_
// messages take an id and not an index. A text from the handler has no effect on the button.
class CToolCmdUI : public CCmdUI {
public:
    CToolBar* bar = nullptr;
    void Enable(BOOL on) override {
        m_bEnableChanged = TRUE;
        bar->SendMessage(TB_ENABLEBUTTON, m_nID, MAKELPARAM(on ? 1 : 0, 0));
    }
    void SetCheck(int check) override {
        bar->SendMessage(TB_CHECKBUTTON, m_nID, MAKELPARAM(check ? 1 : 0, 0));
    }
    void SetText(LPCWSTR) override {}
};

// Does the same for a status pane, which is addressed by index. Disabling clears the pane's text;
// enabling leaves the text to SetText.
class CStatusCmdUI : public CCmdUI {
public:
    CStatusBar* bar = nullptr;
    void Enable(BOOL on) override {
        m_bEnableChanged = TRUE;
        if (!on)
            bar->SetPaneText((int)m_nIndex, u"");
    }
    void SetCheck(int) override {}
    void SetText(LPCWSTR text) override { bar->SetPaneText((int)m_nIndex, text); }
};

} // namespace

void CToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
    CToolCmdUI ui;
    ui.bar = this;
    ui.m_pOther = this;
    for (int i = 0, n = GetCount(); i < n; ++i) {
        UINT id = GetItemID(i);
        if (id == ID_SEPARATOR)
            continue;
        ui.m_nID = id;
        ui.m_nIndex = (UINT)i;
        ui.DoUpdate(target, disableIfNoHandler);
    }
}

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id) {
    return createBar(STATUSCLASSNAMEW, parent, style, id);
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
    // m_ids must be filled first, since SetPaneText checks its index against it, and the parts
    // must exist before they get text. A negative count makes no panes.
    m_ids.assign(ids, ids + std::max(count, 0));
    m_widths.assign(m_ids.size(), 80);
    applyParts();
    for (int i = 0; i < (int)m_ids.size(); ++i) {
        CString s;
        UINT id = m_ids[(size_t)i];
        s.LoadString(id == ID_SEPARATOR ? AFX_IDS_IDLEMESSAGE : id);
        SetPaneText(i, s);
    }
    return TRUE;
}

// SB_SETPARTS wants right edges, with -1 for the window's own edge. Three panes of 80 in a client
// 400 wide: total is 160, the first pane ends at 240, the second at 320 and the last gets -1. The
// stored width of pane 0 is not used, and x starts at 0 when the client is narrower than total.
void CStatusBar::applyParts() {
    // The first pane stretches; the others keep their widths at the right.
    std::vector<int> edges(m_ids.size());
    int total = 0;
    for (size_t i = 1; i < m_widths.size(); ++i)
        total += m_widths[i];
    CRect r;
    GetClientRect(&r);
    int x = std::max(0, (int)r.Width() - total);
    for (size_t i = 0; i < edges.size(); ++i) {
        if (i > 0)
            x += m_widths[i];
        edges[i] = i + 1 == edges.size() ? -1 : x;
    }
    if (!edges.empty())
        SendMessage(SB_SETPARTS, edges.size(), (LPARAM)edges.data());
}

BOOL CStatusBar::SetPaneText(int index, LPCWSTR text, BOOL) {
    if (index < 0 || index >= (int)m_ids.size())
        return FALSE;
    return (BOOL)SendMessage(SB_SETTEXT, (WPARAM)index, (LPARAM)(text ? text : u""));
}

CString CStatusBar::GetPaneText(int index) const {
    CString s;
    if (index < 0 || index >= (int)m_ids.size())
        return s;
    // The low word is the length, the high word the drawing style. The buffer needs one more place
    // for the terminator, by which ReleaseBuffer finds the length again.
    int n = LOWORD(SendMessage(SB_GETTEXTLENGTHW, (WPARAM)index));
    LPWSTR p = s.GetBufferSetLength(n + 1);
    SendMessage(SB_GETTEXTW, (WPARAM)index, (LPARAM)p);
    s.ReleaseBuffer();
    return s;
}

int CStatusBar::CommandToIndex(UINT id) const {
    for (size_t i = 0; i < m_ids.size(); ++i)
        if (m_ids[i] == id)
            return (int)i;
    return -1;
}

void CStatusBar::SetPaneInfo(int index, UINT id, UINT, int width) {
    if (index < 0 || index >= (int)m_ids.size())
        return;
    m_ids[(size_t)index] = id;
    m_widths[(size_t)index] = width;
    applyParts();
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* target, BOOL) {
    CStatusCmdUI ui;
    ui.bar = this;
    ui.m_pOther = this;
    for (size_t i = 0; i < m_ids.size(); ++i) {
        if (m_ids[i] == ID_SEPARATOR)
            continue;
        ui.m_nID = m_ids[i];
        ui.m_nIndex = (UINT)i;
        // FALSE whatever the caller asked: a pane without a handler would otherwise be disabled,
        // and that clears its text.
        ui.DoUpdate(target, FALSE);
    }
}

// ---- Documents ----

IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

CDocument::~CDocument() {
    // Views can outlive the document. Without this a view's OnDestroy would call RemoveView on a
    // deleted object.
    for (CView* v : m_views)
        v->m_pDocument = nullptr;
}

BOOL CDocument::OnNewDocument() {
    DeleteContents();
    m_strPathName.Empty();
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnOpenDocument(LPCWSTR path) {
    DeleteContents();
    m_strPathName = path;
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument() {
    DeleteContents();
}

void CDocument::AddView(CView* view) {
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
    std::erase(m_views, view);
    view->m_pDocument = nullptr;
}

// A POSITION is an index plus one, so that null can mean the end. With two views, 1 gives the
// first view and leaves 2, which gives the second and leaves null. A null pos wraps to the largest
// size_t and fails the range check.
CView* CDocument::GetNextView(POSITION& pos) const {
    auto i = (size_t)(uintptr_t)pos - 1;
    if (i >= m_views.size()) {
        pos = nullptr;
        return nullptr;
    }
    pos = i + 1 < m_views.size() ? (POSITION)(uintptr_t)(i + 2) : nullptr;
    return m_views[i];
}

// Walks a copy, so an OnUpdate that adds or removes a view leaves the loop's iterators alone. A
// null sender reaches every view.
void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject) {
    for (CView* v : std::vector<CView*>(m_views))
        if (v != sender)
            v->OnUpdate(sender, hint, hintObject);
}

// ---- Views ----

IMPLEMENT_DYNAMIC(CView, CWnd)

BEGIN_MESSAGE_MAP(CView, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_DESTROY()
ON_MESSAGE(WM_INITIALUPDATE, OnInitialUpdateMessage)
END_MESSAGE_MAP()

BOOL CView::PreCreateWindow(CREATESTRUCTW& cs) {
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW));
    return TRUE;
}

// lpCreateParams must be null or point to a CCreateContext, as CreateView passes it. Joining the
// document here sets m_pDocument before the first OnInitialUpdate.
int CView::OnCreate(LPCREATESTRUCTW cs) {
    auto* ctx = cs ? (CCreateContext*)cs->lpCreateParams : nullptr;
    if (ctx && ctx->m_pCurrentDoc)
        ctx->m_pCurrentDoc->AddView(this);
    return 0;
}

void CView::OnDestroy() {
    if (m_pDocument)
        m_pDocument->RemoveView(this);
    Default();
}

// The view frees itself once its window is gone, so it must come from new, and other code must not
// delete it after that.
void CView::PostNcDestroy() {
    delete this;
}

// OnPrepareDC comes before OnDraw so that a scrolled view has its origin set. The DC belongs to
// BeginPaint: Detach keeps the CDC's destructor from deleting it.
void CView::OnPaint() {
    PAINTSTRUCT ps;
    HDC h = ::BeginPaint(m_hWnd, &ps);
    CDC dc;
    dc.Attach(h);
    OnPrepareDC(&dc);
    OnDraw(&dc);
    dc.Detach();
    ::EndPaint(m_hWnd, &ps);
}

void CView::OnInitialUpdate() {
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView*, LPARAM, CObject*) {
    Invalidate(TRUE);
}

LRESULT CView::OnInitialUpdateMessage(WPARAM, LPARAM) {
    OnInitialUpdate();
    return 0;
}

BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra))
        return TRUE;
    return m_pDocument && m_pDocument->OnCmdMsg(nID, nCode, pExtra);
}

// ---- Form views ----

IMPLEMENT_DYNAMIC(CFormView, CView)

BOOL CFormView::Create(LPCWSTR, LPCWSTR, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(m_templateId), RT_DIALOG);
    if (!found)
        return FALSE;
    DWORD size = ::SizeofResource(module, found);
    const auto* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(module, found)));
    // 18 bytes cover the style at either place, as it ends at byte 4 or at byte 16.
    if (!bytes || size < 18)
        return FALSE;
    std::vector<BYTE> copy(bytes, bytes + size);
    // DLGTEMPLATEEX keeps its style behind version, signature, help id and extended style.
    const bool extended = copy[0] == 1 && copy[1] == 0 && copy[2] == 0xFF && copy[3] == 0xFF;
    const size_t at = extended ? 12 : 0;
    DWORD templateStyle = 0;
    memcpy(&templateStyle, copy.data() + at, 4);
    // The dialog styles (low word) of the template stay; the window styles are the caller's.
    DWORD made = ((style | WS_CHILD) & 0xFFFF0000u & ~(DWORD)WS_VISIBLE) | (style & 0xFFFFu) |
                 (templateStyle & 0xFFFFu);
    // A caller's 0x50000000 over a template's 0x80C80040 gives 0x40000040: popup, caption and
    // system menu go, the font bit stays, and visibility waits until the form has its place.
    memcpy(copy.data() + at, &made, 4);
    HWND h = ::CreateDialogIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()),
                                          parent ? parent->m_hWnd : nullptr, AfxDlgProc, (LPARAM)this);
    if (!h)
        return FALSE;
    ::SetWindowLongPtrW(h, GWLP_ID, (LONG_PTR)id);
    ::SetWindowPos(h, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (style & WS_VISIBLE)
        ::ShowWindow(h, SW_SHOWNORMAL);
    return TRUE;
}

void CFormView::OnInitialUpdate() {
    UpdateData(FALSE);
    CView::OnInitialUpdate();
}

LRESULT CFormView::DefWindowProc(UINT, WPARAM, LPARAM) {
    return 0; // the dialog manager does the default
}

BOOL CFormView::PreTranslateMessage(MSG* msg) {
    // Only keys meant for the form or a window inside it are handled. IsDialogMessageW comes last
    // and gives the form its Tab, arrow and default button keys.
    if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST || !m_hWnd ||
        (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd)))
        return FALSE;
    // The dialog manager takes every key of the form: the frames around it see them first, so that their
    // accelerators and keys (a frame's F6 or F9) still work while the focus is in the form.
    for (CFrameWnd* frame = GetParentFrame(); frame; frame = frame->GetParentFrame())
        if (frame->PreTranslateMessage(msg))
            return TRUE;
    return ::IsDialogMessageW(m_hWnd, msg);
}

// The old bitmaps are dropped first, so a failed load leaves no picture from before. normal is
// required; 0 for another means it is not wanted, and one that fails turns the result FALSE while
// the rest stay loaded.
BOOL CBitmapButton::LoadBitmaps(UINT normal, UINT selected, UINT focused, UINT disabled) {
    m_bitmap.DeleteObject();
    m_bitmapSel.DeleteObject();
    m_bitmapFocus.DeleteObject();
    m_bitmapDisabled.DeleteObject();
    if (!m_bitmap.LoadBitmap(normal))
        return FALSE;
    BOOL all = TRUE;
    if (selected && !m_bitmapSel.LoadBitmap(selected))
        all = FALSE;
    if (focused && !m_bitmapFocus.LoadBitmap(focused))
        all = FALSE;
    if (disabled && !m_bitmapDisabled.LoadBitmap(disabled))
        all = FALSE;
    return all;
}

// ---- Scrolling ----

IMPLEMENT_DYNAMIC(CScrollView, CView)

BEGIN_MESSAGE_MAP(CScrollView, CView)
ON_WM_SIZE()
ON_WM_HSCROLL()
ON_WM_VSCROLL()
ON_WM_MOUSEWHEEL()
END_MESSAGE_MAP()

const SIZE CScrollView::sizeDefault = {0, 0};

// A page or line of 0 by 0 asks for the defaults, which UpdateBars works out. Without a window the
// values just wait for the first WM_SIZE.
void CScrollView::SetScrollSizes(int, SIZE total, const SIZE& page, const SIZE& line) {
    m_total = CSize(std::max(0, (int)total.cx), std::max(0, (int)total.cy));
    m_pageDefault = page.cx == 0 && page.cy == 0;
    m_lineDefault = line.cx == 0 && line.cy == 0;
    m_page = page;
    m_line = line;
    UpdateBars();
}

void CScrollView::UpdateBars() {
    if (!m_hWnd)
        return;
    CRect client;
    GetClientRect(&client);
    // Defaults: a tenth of the total a page, a tenth of a page a line.
    CSize page = m_pageDefault ? CSize(m_total.cx / 10, m_total.cy / 10) : m_page;
    // A total of 1000 by 500 gives a default page of 100 by 50 and a line of 10 by 5. The floor of
    // 1 keeps a small page from giving a line of 0.
    if (m_lineDefault)
        m_line = CSize(std::max(1, (int)page.cx / 10), std::max(1, (int)page.cy / 10));
    if (m_pageDefault)
        m_page = page;
    const int bars[2] = {SB_HORZ, SB_VERT};
    const int totals[2] = {(int)m_total.cx, (int)m_total.cy};
    const int views[2] = {client.Width(), client.Height()};
    LONG* pos[2] = {&m_pos.x, &m_pos.y};
    for (int i = 0; i < 2; ++i) {
        // With 1000 in total and 300 in view the last position is 700. The bar gets the range 0 to
        // 999 and a page of 300, which ends at the same 700. The clamp pulls the position back
        // when the window grows.
        int maxPos = std::max(0, totals[i] - views[i]);
        *pos[i] = std::clamp((int)*pos[i], 0, maxPos);
        SCROLLINFO si{sizeof si,    SIF_ALL, 0, std::max(0, totals[i] - 1), (UINT)std::max(0, views[i]),
                      (int)*pos[i], 0};
        ::SetScrollInfo(m_hWnd, bars[i], &si, TRUE);
    }
}

void CScrollView::OnSize(UINT, int, int) {
    UpdateBars();
}

// Positions are clamped here, so callers may pass values beyond either end. An unchanged position
// causes no repaint.
void CScrollView::ScrollToPosition(POINT p) {
    CRect client;
    GetClientRect(&client);
    CPoint old = m_pos;
    m_pos.x = std::clamp((int)p.x, 0, std::max(0, (int)m_total.cx - client.Width()));
    m_pos.y = std::clamp((int)p.y, 0, std::max(0, (int)m_total.cy - client.Height()));
    ::SetScrollPos(m_hWnd, SB_HORZ, m_pos.x, TRUE);
    ::SetScrollPos(m_hWnd, SB_VERT, m_pos.y, TRUE);
    if (m_pos != old)
        Invalidate(TRUE);
}

void CScrollView::scrollBy(int bar, UINT code, UINT thumb) {
    bool horz = bar == SB_HORZ;
    int cur = horz ? m_pos.x : m_pos.y;
    int line = horz ? m_line.cx : m_line.cy, page = horz ? m_page.cx : m_page.cy;
    int total = horz ? m_total.cx : m_total.cy;
    int next = cur;
    switch (code) {
    case SB_LINEUP:
        next -= line;
        break;
    case SB_LINEDOWN:
        next += line;
        break;
    case SB_PAGEUP:
        next -= page;
        break;
    case SB_PAGEDOWN:
        next += page;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        next = (int)thumb;
        break;
    case SB_TOP:
        next = 0;
        break;
    case SB_BOTTOM:
        // Lies past the last position; ScrollToPosition brings it back to the total less the view.
        next = total;
        break;
    default:
        return;
    }
    ScrollToPosition(horz ? POINT{next, m_pos.y} : POINT{m_pos.x, next});
}

void CScrollView::OnHScroll(UINT code, UINT pos, CScrollBar*) {
    scrollBy(SB_HORZ, code, pos);
}

void CScrollView::OnVScroll(UINT code, UINT pos, CScrollBar*) {
    scrollBy(SB_VERT, code, pos);
}

BOOL CScrollView::OnMouseWheel(UINT, short delta, CPoint) {
    // Three lines a notch, up for a positive turn.
    int notches = delta / WHEEL_DELTA;
    // With a line of 5, a delta of 120 moves 15 up and a delta of -240 moves 30 down.
    ScrollToPosition(POINT{m_pos.x, m_pos.y - notches * 3 * (int)m_line.cy});
    return TRUE;
}

// Shifts the origin so that OnDraw can use document coordinates: with m_pos.y at 50, something at
// 60 appears at 10.
void CScrollView::OnPrepareDC(CDC* dc) {
    if (dc)
        dc->SetViewportOrg(-m_pos.x, -m_pos.y);
}

// ---- Frames with views, and the template ----

CWnd* CFrameWnd::CreateView(void* context, UINT id) {
    auto* ctx = (CCreateContext*)context;
    if (!ctx || !ctx->m_pNewViewClass)
        return nullptr;
    CObject* o = ctx->m_pNewViewClass->CreateObject();
    if (!o || !o->IsKindOf(RUNTIME_CLASS(CWnd))) {
        delete o;
        return nullptr;
    }
    auto* view = static_cast<CWnd*>(o);
    // The context travels as the creation parameter and reaches CView::OnCreate. The 10 by 10 size
    // is only a start, to be replaced by the layout.
    if (!view->CreateEx(0, nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this, id, ctx)) {
        delete view;
        return nullptr;
    }
    return view;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCTW, void* context) {
    auto* ctx = (CCreateContext*)context;
    if (ctx && ctx->m_pNewViewClass) {
        CWnd* view = CreateView(ctx, AFX_IDW_PANE_FIRST);
        if (!view)
            return FALSE;
        SetActiveView(view);
    }
    return TRUE;
}

void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL makeVisible) {
    // The message goes to all descendants, so views nested in splitters get their first update
    // too, and they get it before the frame is shown.
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
    RecalcLayout();
    if (makeVisible)
        ShowWindow(SW_SHOW);
}

CSingleDocTemplate::~CSingleDocTemplate() {
    delete m_pOnlyDoc;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCWSTR path, BOOL makeVisible) {
    // The first call builds document, frame and view; later calls find m_pOnlyDoc set and load
    // into the same objects.
    if (!m_pOnlyDoc) {
        CObject* o = m_pDocClass ? m_pDocClass->CreateObject() : nullptr;
        if (!o || !o->IsKindOf(RUNTIME_CLASS(CDocument))) {
            delete o;
            return nullptr;
        }
        m_pOnlyDoc = static_cast<CDocument*>(o);
        m_pOnlyDoc->m_pDocTemplate = this;
        CObject* f = m_pFrameClass ? m_pFrameClass->CreateObject() : nullptr;
        if (!f || !f->IsKindOf(RUNTIME_CLASS(CFrameWnd))) {
            delete f;
            delete m_pOnlyDoc;
            m_pOnlyDoc = nullptr;
            return nullptr;
        }
        auto* frame = static_cast<CFrameWnd*>(f);
        CCreateContext ctx;
        ctx.m_pNewViewClass = m_pViewClass;
        // The document goes into the context so that the view joins it in OnCreate, inside
        // LoadFrame and before OnOpenDocument or OnNewDocument runs.
        ctx.m_pCurrentDoc = m_pOnlyDoc;
        ctx.m_pNewDocTemplate = this;
        if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW, nullptr, &ctx)) {
            delete m_pOnlyDoc;
            m_pOnlyDoc = nullptr;
            return nullptr; // the frame went with its window
        }
        if (CWinThread* t = AfxGetThread(); t && !t->m_pMainWnd)
            t->m_pMainWnd = frame;
        BOOL ok = path ? m_pOnlyDoc->OnOpenDocument(path) : m_pOnlyDoc->OnNewDocument();
        if (!ok) {
            frame->DestroyWindow();
            return nullptr;
        }
        frame->InitialUpdateFrame(m_pOnlyDoc, makeVisible);
        return m_pOnlyDoc;
    }
    BOOL ok = path ? m_pOnlyDoc->OnOpenDocument(path) : m_pOnlyDoc->OnNewDocument();
    if (ok)
        m_pOnlyDoc->UpdateAllViews(nullptr);
    return ok ? m_pOnlyDoc : nullptr;
}

void CWinApp::OnFileNew() {
    if (!m_templates.empty())
        m_templates.front()->OpenDocumentFile(nullptr);
}

// ---- Splitters ----

IMPLEMENT_DYNAMIC(CSplitterWnd, CWnd)

BEGIN_MESSAGE_MAP(CSplitterWnd, CWnd)
ON_WM_SIZE()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_SETCURSOR()
ON_WM_CAPTURECHANGED()
END_MESSAGE_MAP()

BOOL CSplitterWnd::CreateStatic(CWnd* parent, int rows, int cols, DWORD style, UINT id) {
    // The limit of 16 keeps column bars below 100, where barAt starts numbering the row bars.
    if (rows < 1 || cols < 1 || rows > 16 || cols > 16)
        return FALSE;
    m_rows = rows;
    m_cols = cols;
    m_rowInfo.assign((size_t)rows, Info{});
    m_colInfo.assign((size_t)cols, Info{});
    return CWnd::CreateEx(0, nullptr, nullptr, style | WS_CHILD, CRect(0, 0, 10, 10), parent, id);
}

BOOL CSplitterWnd::CreateView(int row, int col, const CRuntimeClass* cls, SIZE initial, CCreateContext* ctx) {
    if (row < 0 || row >= m_rows || col < 0 || col >= m_cols || !cls || GetPane(row, col))
        return FALSE;
    // The size counts for the whole column and row, so the pane made last in a column decides its
    // ideal width.
    m_colInfo[(size_t)col].ideal = initial.cx;
    m_rowInfo[(size_t)row].ideal = initial.cy;
    CObject* o = cls->CreateObject();
    if (!o || !o->IsKindOf(RUNTIME_CLASS(CWnd))) {
        delete o;
        return FALSE;
    }
    auto* w = static_cast<CWnd*>(o);
    if (!w->CreateEx(0, nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this,
                     (UINT)IdFromRowCol(row, col), ctx)) {
        delete w;
        return FALSE;
    }
    RecalcLayout();
    return TRUE;
}

CWnd* CSplitterWnd::GetPane(int row, int col) const {
    HWND h = ::GetDlgItem(m_hWnd, IdFromRowCol(row, col));
    return h ? CWnd::FromHandle(h) : nullptr;
}

void CSplitterWnd::SetColumnInfo(int col, int ideal, int minimum) {
    if (col >= 0 && col < m_cols)
        m_colInfo[(size_t)col] = Info{ideal, minimum, m_colInfo[(size_t)col].current};
}

void CSplitterWnd::SetRowInfo(int row, int ideal, int minimum) {
    if (row >= 0 && row < m_rows)
        m_rowInfo[(size_t)row] = Info{ideal, minimum, m_rowInfo[(size_t)row].current};
}

void CSplitterWnd::GetColumnInfo(int col, int& current, int& minimum) const {
    current = minimum = 0;
    if (col >= 0 && col < m_cols) {
        current = m_colInfo[(size_t)col].current;
        minimum = m_colInfo[(size_t)col].minimum;
    }
}

void CSplitterWnd::GetRowInfo(int row, int& current, int& minimum) const {
    current = minimum = 0;
    if (row >= 0 && row < m_rows) {
        current = m_rowInfo[(size_t)row].current;
        minimum = m_rowInfo[(size_t)row].minimum;
    }
}

namespace {
// Every pane but the last takes its ideal size (at least its minimum, never past the space); the last
// takes the rest.
void share(std::vector<int>& sizes, const std::vector<int>& ideal, const std::vector<int>& minimum, int space,
           int bar) {
    int left = space;
    for (size_t i = 0; i < ideal.size(); ++i) {
        bool last = i + 1 == ideal.size();
        // Room for the bar after the pane is held back. With 300 to share, bars of 7 and ideals of
        // 100 and 50, three panes get 100, 50 and 136. With 60 for two panes and an ideal of 100,
        // the first gets 53 and the last 0. The inner max keeps clamp's upper bound from falling
        // below its lower one.
        int s = last ? left : std::clamp(std::max(ideal[i], minimum[i]), 0, std::max(0, left - bar));
        sizes[i] = std::max(0, s);
        left -= sizes[i] + (last ? 0 : bar);
    }
}
} // namespace

void CSplitterWnd::RecalcLayout() {
    if (!m_hWnd)
        return;
    CRect client;
    GetClientRect(&client);
    std::vector<int> colSizes((size_t)m_cols), rowSizes((size_t)m_rows), ideal, minimum;
    for (auto& c : m_colInfo) {
        ideal.push_back(c.ideal);
        minimum.push_back(c.minimum);
    }
    share(colSizes, ideal, minimum, client.Width(), m_cxSplitter);
    ideal.clear();
    minimum.clear();
    for (auto& r : m_rowInfo) {
        ideal.push_back(r.ideal);
        minimum.push_back(r.minimum);
    }
    share(rowSizes, ideal, minimum, client.Height(), m_cySplitter);
    int y = 0;
    for (int r = 0; r < m_rows; ++r) {
        // barAt and the drag code measure with current, so it must match the panes as placed.
        m_rowInfo[(size_t)r].current = rowSizes[(size_t)r];
        int x = 0;
        for (int c = 0; c < m_cols; ++c) {
            m_colInfo[(size_t)c].current = colSizes[(size_t)c];
            if (HWND pane = ::GetDlgItem(m_hWnd, IdFromRowCol(r, c)))
                ::MoveWindow(pane, x, y, colSizes[(size_t)c], rowSizes[(size_t)r], TRUE);
            x += colSizes[(size_t)c] + m_cxSplitter;
        }
        y += rowSizes[(size_t)r] + m_cySplitter;
    }
}

void CSplitterWnd::OnSize(UINT, int, int) {
    RecalcLayout();
}

// Gives the column index for a vertical bar, 100 plus the row for a horizontal one and -1 for
// neither. With a first column of 100 and a bar of 7, x from 100 to 106 gives 0. Columns are tried
// first, so they win where bars cross.
int CSplitterWnd::barAt(CPoint p) const {
    int x = 0;
    for (int c = 0; c + 1 < m_cols; ++c) {
        x += m_colInfo[(size_t)c].current;
        if (p.x >= x && p.x < x + m_cxSplitter)
            return c;
        x += m_cxSplitter;
    }
    int y = 0;
    for (int r = 0; r + 1 < m_rows; ++r) {
        y += m_rowInfo[(size_t)r].current;
        if (p.y >= y && p.y < y + m_cySplitter)
            return 100 + r;
        y += m_cySplitter;
    }
    return -1;
}

void CSplitterWnd::OnLButtonDown(UINT, CPoint p) {
    m_dragBar = barAt(p);
    if (m_dragBar < 0)
        return;
    // start is the near edge of the grabbed bar, and the offset remembers where in the bar it was
    // caught, so the pane does not jump at release. With two columns of 100 before it and bars of
    // 7, bar 1 starts at 207; caught at 210 the offset is 3.
    int start = 0;
    if (m_dragBar < 100)
        for (int c = 0; c <= m_dragBar; ++c)
            start += m_colInfo[(size_t)c].current + (c < m_dragBar ? m_cxSplitter : 0);
    else
        for (int r = 0; r <= m_dragBar - 100; ++r)
            start += m_rowInfo[(size_t)r].current + (r < m_dragBar - 100 ? m_cySplitter : 0);
    m_dragOffset = (m_dragBar < 100 ? p.x : p.y) - start;
    SetCapture();
}

void CSplitterWnd::OnMouseMove(UINT, CPoint) {}

void CSplitterWnd::OnLButtonUp(UINT, CPoint p) {
    if (m_dragBar < 0 || ::GetCapture() != m_hWnd)
        return;
    // Copied and cleared first, because ReleaseCapture sends WM_CAPTURECHANGED and
    // OnCaptureChanged clears m_dragBar.
    int bar = m_dragBar;
    m_dragBar = -1;
    ::ReleaseCapture();
    // The pane before the bar ends where the bar was let go.
    if (bar < 100) {
        int before = 0;
        for (int c = 0; c < bar; ++c)
            before += m_colInfo[(size_t)c].current + m_cxSplitter;
        // For that bar caught at 210 and let go at 250, the second column gets 250 - 3 - 107 =
        // 140. RecalcLayout then limits it to the space there is.
        m_colInfo[(size_t)bar].ideal =
            std::max(m_colInfo[(size_t)bar].minimum, (int)p.x - m_dragOffset - before);
    } else {
        int row = bar - 100, before = 0;
        for (int r = 0; r < row; ++r)
            before += m_rowInfo[(size_t)r].current + m_cySplitter;
        m_rowInfo[(size_t)row].ideal =
            std::max(m_rowInfo[(size_t)row].minimum, (int)p.y - m_dragOffset - before);
    }
    RecalcLayout();
}

void CSplitterWnd::OnCaptureChanged(CWnd*) {
    // Losing the capture to another window ends the drag without moving a pane.
    m_dragBar = -1;
}

BOOL CSplitterWnd::OnSetCursor(CWnd* wnd, UINT hit, UINT msg) {
    // Panes pass this message up with their own window as wnd, so the test leaves their cursors
    // alone. TRUE keeps the default from setting the class cursor again.
    if (wnd == this && hit == HTCLIENT) {
        CPoint p;
        ::GetCursorPos(&p);
        ScreenToClient(&p);
        int bar = barAt(p);
        if (bar >= 0) {
            ::SetCursor(::LoadCursorW(nullptr, bar < 100 ? IDC_SIZEWE : IDC_SIZENS));
            return TRUE;
        }
    }
    return CWnd::OnSetCursor(wnd, hit, msg);
}

// ---- List views ----

IMPLEMENT_DYNCREATE(CListView, CView)

BEGIN_MESSAGE_MAP(CListView, CView)
ON_WM_PAINT()
END_MESSAGE_MAP()

BOOL CListView::PreCreateWindow(CREATESTRUCTW& cs) {
    cs.lpszClass = WC_LISTVIEWW;
    cs.style |= LVS_REPORT;
    return TRUE;
}

IMPLEMENT_DYNCREATE(CTreeView, CView)

BEGIN_MESSAGE_MAP(CTreeView, CView)
ON_WM_PAINT()
END_MESSAGE_MAP()

BOOL CTreeView::PreCreateWindow(CREATESTRUCTW& cs) {
    cs.lpszClass = WC_TREEVIEWW;
    return TRUE;
}

int CListCtrl::InsertColumn(int col, LPCWSTR heading, int format, int width, int subItem) {
    LVCOLUMNW c{};
    // A negative width or subItem leaves its bit out of the mask, and the control then ignores the
    // field.
    c.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0) | (subItem >= 0 ? LVCF_SUBITEM : 0);
    c.fmt = format;
    c.cx = width;
    c.pszText = (LPWSTR)heading;
    c.iSubItem = subItem;
    return (int)SendMessage(LVM_INSERTCOLUMNW, (WPARAM)col, (LPARAM)&c);
}

// Returns the index the control chose, which can differ from item in a sorted list, or -1 on
// failure.
int CListCtrl::InsertItem(int item, LPCWSTR text) {
    LVITEMW it{};
    it.mask = LVIF_TEXT;
    it.iItem = item;
    it.pszText = (LPWSTR)text;
    return (int)SendMessage(LVM_INSERTITEMW, 0, (LPARAM)&it);
}

BOOL CListCtrl::SetItemText(int item, int sub, LPCWSTR text) {
    LVITEMW it{};
    it.iSubItem = sub;
    it.pszText = (LPWSTR)text;
    return (BOOL)SendMessage(LVM_SETITEMTEXTW, (WPARAM)item, (LPARAM)&it);
}

CString CListCtrl::GetItemText(int item, int sub) const {
    CString s;
    LVITEMW it{};
    it.iSubItem = sub;
    // The limit counts the terminator, so a text longer than 1023 characters comes back cut.
    it.cchTextMax = 1024;
    it.pszText = s.GetBufferSetLength(1024);
    SendMessage(LVM_GETITEMTEXTW, (WPARAM)item, (LPARAM)&it);
    s.ReleaseBuffer();
    return s;
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = item;
    it.lParam = (LPARAM)data;
    return (BOOL)SendMessage(LVM_SETITEMW, 0, (LPARAM)&it);
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = item;
    return SendMessage(LVM_GETITEMW, 0, (LPARAM)&it) ? (DWORD_PTR)it.lParam : 0;
}

// Only the bits in mask change. An item of -1 applies them to every item.
BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
    LVITEMW it{};
    it.state = state;
    it.stateMask = mask;
    return (BOOL)SendMessage(LVM_SETITEMSTATE, (WPARAM)item, (LPARAM)&it);
}

int CListCtrl::HitTest(CPoint p, UINT* flags) const {
    LVHITTESTINFO hi{p, 0, 0, 0, 0};
    int i = (int)SendMessage(LVM_HITTEST, 0, (LPARAM)&hi);
    if (flags)
        *flags = hi.flags;
    return i;
}

BOOL CListCtrl::GetItemRect(int item, LPRECT r, UINT code) const {
    // The message reads from r->left which part of the item is wanted, then overwrites the
    // rectangle with the result.
    if (r)
        r->left = (LONG)code;
    return (BOOL)SendMessage(LVM_GETITEMRECT, (WPARAM)item, (LPARAM)r);
}
