// Control bars, documents, views with scrolling and the single-document template.
#include "afxext.h"

// ---- Bars ----

IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

CControlBar::~CControlBar() {
    if (m_frame)
        std::erase(m_frame->m_bars, this);
}

BOOL CControlBar::createBar(LPCWSTR cls, CWnd* parent, DWORD style, UINT id) {
    m_dwStyle = style & (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM | CBRS_TOOLTIPS | CBRS_FLYBY);
    DWORD ws = (style & ~(CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM | CBRS_TOOLTIPS | CBRS_FLYBY)) | WS_CHILD;
    if (!CWnd::CreateEx(0, cls, nullptr, ws, CRect(0, 0, 100, CalcFixedLayout(TRUE, TRUE).cy), parent, id))
        return FALSE;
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
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    return TRUE;
}

BOOL CToolBar::CreateEx(CWnd* parent, DWORD ctrlStyle, DWORD style, CRect, UINT id) {
    return Create(parent, style | ctrlStyle, id);
}

BOOL CToolBar::SetButtons(const UINT* ids, int count) {
    while (GetCount() > 0)
        SendMessage(TB_DELETEBUTTON, 0);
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
    DWORD size = ::SizeofResource(inst, r);
    auto* p = (const WORD*)::LockResource(::LoadResource(inst, r));
    // version, width, height, count, then count ids.
    if (!p || size < 8 || p[0] != 1 || size < 8u + 2u * p[3])
        return FALSE;
    std::vector<UINT> ids(p + 4, p + 4 + p[3]);
    return SetButtons(ids.data(), (int)ids.size());
}

UINT CToolBar::GetItemID(int index) const {
    TBBUTTON b{};
    return SendMessage(TB_GETBUTTON, (WPARAM)index, (LPARAM)&b) ? (UINT)b.idCommand : 0;
}

namespace {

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
        ui.DoUpdate(target, FALSE);
    }
}

// ---- Documents ----

IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

CDocument::~CDocument() {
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

CView* CDocument::GetNextView(POSITION& pos) const {
    auto i = (size_t)(uintptr_t)pos - 1;
    if (i >= m_views.size()) {
        pos = nullptr;
        return nullptr;
    }
    pos = i + 1 < m_views.size() ? (POSITION)(uintptr_t)(i + 2) : nullptr;
    return m_views[i];
}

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

void CView::PostNcDestroy() {
    delete this;
}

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

// ---- Scrolling ----

IMPLEMENT_DYNAMIC(CScrollView, CView)

BEGIN_MESSAGE_MAP(CScrollView, CView)
ON_WM_SIZE()
ON_WM_HSCROLL()
ON_WM_VSCROLL()
ON_WM_MOUSEWHEEL()
END_MESSAGE_MAP()

const SIZE CScrollView::sizeDefault = {0, 0};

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
    if (m_lineDefault)
        m_line = CSize(std::max(1, (int)page.cx / 10), std::max(1, (int)page.cy / 10));
    if (m_pageDefault)
        m_page = page;
    const int bars[2] = {SB_HORZ, SB_VERT};
    const int totals[2] = {(int)m_total.cx, (int)m_total.cy};
    const int views[2] = {client.Width(), client.Height()};
    LONG* pos[2] = {&m_pos.x, &m_pos.y};
    for (int i = 0; i < 2; ++i) {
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
    ScrollToPosition(POINT{m_pos.x, m_pos.y - notches * 3 * (int)m_line.cy});
    return TRUE;
}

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
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
    RecalcLayout();
    if (makeVisible)
        ShowWindow(SW_SHOW);
}

CSingleDocTemplate::~CSingleDocTemplate() {
    delete m_pOnlyDoc;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCWSTR path, BOOL makeVisible) {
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
