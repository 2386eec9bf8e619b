// Docking: the row of bars at the top of a frame, bars floating in a small popup frame, and what a tool
// bar needs to take part (its width in a row, its sizes and button texts).
#include "afxext.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CDockBar, CControlBar)
IMPLEMENT_DYNAMIC(CMiniDockFrameWnd, CWnd)

namespace {

constexpr int kSeparatorWidth = 8;
constexpr int kBarBorder = 2;

} // namespace

// A floating bar sits two levels below its mini frame: bar, dock bar, mini frame. The test
// therefore looks at the parent's parent, and an outer window without a permanent object counts as
// not floating.
BOOL CControlBar::IsFloating() const {
    HWND parent = ::GetParent(m_hWnd);
    HWND outer = parent ? ::GetParent(parent) : nullptr;
    CWnd* frame = outer ? CWnd::FromHandlePermanent(outer) : nullptr;
    return frame && frame->IsKindOf(RUNTIME_CLASS(CMiniDockFrameWnd));
}

// ---- Tool bar ----

CToolBar::~CToolBar() {
    // The control does not free an image list it was given, so the bar has to.
    if (m_images)
        ImageList_Destroy(m_images);
}

void CToolBar::SetSizes(SIZE button, SIZE image) {
    m_sizeButton = button;
    m_sizeImage = image;
    if (m_hWnd) {
        SendMessage(TB_SETBITMAPSIZE, 0, MAKELPARAM(image.cx, image.cy));
        SendMessage(TB_SETBUTTONSIZE, 0, MAKELPARAM(button.cx, button.cy));
    }
}

// Fails for a null text, an index the control does not know and a separator. Texts are kept by
// command id, so buttons that share an id share one entry.
BOOL CToolBar::SetButtonText(int index, LPCWSTR text) {
    TBBUTTON b{};
    if (!text || !SendMessage(TB_GETBUTTON, (WPARAM)index, (LPARAM)&b) || (b.fsStyle & BTNS_SEP))
        return FALSE;
    m_texts[(UINT)b.idCommand] = text;
    // The control keeps the text of a button as it is added: the button goes in again with it.
    b.iString = (INT_PTR)(LPCWSTR)m_texts[(UINT)b.idCommand];
    SendMessage(TB_DELETEBUTTON, (WPARAM)index);
    return (BOOL)SendMessage(TB_INSERTBUTTONW, (WPARAM)index, (LPARAM)&b);
}

CString CToolBar::GetButtonText(int index) const {
    auto it = m_texts.find(GetItemID(index));
    return it == m_texts.end() ? CString() : it->second;
}

// Counts what shows: a border on both sides, a fixed width for a separator and the button width
// for the rest. Three buttons of 23 and one separator give 4 + 69 + 8 = 81.
int CToolBar::DockedWidth() {
    int width = 2 * kBarBorder;
    for (int i = 0, n = GetCount(); i < n; ++i) {
        TBBUTTON b{};
        SendMessage(TB_GETBUTTON, (WPARAM)i, (LPARAM)&b);
        if (!(b.fsState & TBSTATE_HIDDEN))
            width += (b.fsStyle & BTNS_SEP) ? kSeparatorWidth : m_sizeButton.cx;
    }
    return width;
}

// ---- Dock bar ----

BEGIN_MESSAGE_MAP(CDockBar, CControlBar)
ON_WM_SIZE()
END_MESSAGE_MAP()

BOOL CDockBar::Create(CWnd* parent, DWORD style, UINT id) {
    return createBar(nullptr, parent, style | WS_CLIPCHILDREN, id);
}

// Asks the window tree at each call instead of keeping a list, so a bar moved in or out by
// SetParent is counted at once. Children without a permanent CControlBar object are left out.
std::vector<CControlBar*> CDockBar::bars() const {
    std::vector<CControlBar*> out;
    for (HWND h = ::GetWindow(m_hWnd, GW_CHILD); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
        CWnd* w = CWnd::FromHandlePermanent(h);
        if (w && w->IsKindOf(RUNTIME_CLASS(CControlBar)))
            out.push_back(static_cast<CControlBar*>(w));
    }
    // Left to right as they stand.
    std::stable_sort(out.begin(), out.end(), [](CControlBar* a, CControlBar* b) {
        RECT ra, rb;
        ::GetWindowRect(a->m_hWnd, &ra);
        ::GetWindowRect(b->m_hWnd, &rb);
        return ra.left < rb.left;
    });
    return out;
}

// Hidden bars count for nothing, so a row without a visible bar measures 0 by 0. Bars of 81 by 26
// and 60 by 30 give 141 by 30; gaps between them are not in the width.
CSize CDockBar::CalcFixedLayout(BOOL, BOOL) {
    int height = 0, width = 0;
    for (CControlBar* bar : bars())
        if (bar->GetStyle() & WS_VISIBLE) {
            height = std::max(height, (int)bar->CalcFixedLayout(TRUE, TRUE).cy);
            width += bar->DockedWidth();
        }
    return CSize(width, height);
}

// A bar keeps its left edge unless the one before it reaches over that edge, and is then pushed
// right. After an 81 wide bar at 0, a bar at 60 moves to 81 while one at 200 stays.
void CDockBar::LayoutBars() {
    int x = 0;
    for (CControlBar* bar : bars()) {
        if (!(bar->GetStyle() & WS_VISIBLE))
            continue;
        RECT r;
        bar->GetWindowRect(&r);
        ScreenToClient(&r);
        x = std::max(x, (int)r.left);
        const int w = bar->DockedWidth();
        bar->MoveWindow(x, 0, w, bar->CalcFixedLayout(TRUE, TRUE).cy);
        x += w;
    }
}

// rect is in screen coordinates, and only its left edge counts, held at 0 or more. Without it the
// bar goes after the rightmost visible one; the bar itself is skipped, as it may already be in
// this row.
void CDockBar::DockBar(CControlBar* bar, LPCRECT rect) {
    int x = 0;
    if (rect) {
        POINT p{rect->left, rect->top};
        ScreenToClient(&p);
        x = std::max(0, (int)p.x);
    } else
        for (CControlBar* other : bars())
            if (other != bar && (other->GetStyle() & WS_VISIBLE)) {
                RECT r;
                other->GetWindowRect(&r);
                ScreenToClient(&r);
                x = std::max(x, (int)r.right);
            }
    ::SetParent(bar->m_hWnd, m_hWnd);
    // The move must come before LayoutBars, which orders the bars by where they stand.
    bar->MoveWindow(x, 0, bar->DockedWidth(), bar->CalcFixedLayout(TRUE, TRUE).cy);
    LayoutBars();
}

// DockControlBar and FloatControlBar take a bar out of the frame's m_bars, so the update has to be
// handed on to it from here.
void CDockBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
    for (CControlBar* bar : bars())
        bar->OnUpdateCmdUI(target, disableIfNoHandler);
}

void CDockBar::OnSize(UINT, int, int) {
    LayoutBars();
}

// A command goes on to the frame: the parent of a docked row, or the owner of the mini frame for a
// floating one. TRUE ends it here whatever the frame answers.
BOOL CDockBar::OnCommand(WPARAM wParam, LPARAM lParam) {
    HWND target = ::GetParent(m_hWnd);
    CWnd* parent = CWnd::FromHandlePermanent(target);
    if (parent && parent->IsKindOf(RUNTIME_CLASS(CMiniDockFrameWnd)))
        target = ::GetWindow(target, GW_OWNER);
    if (target)
        ::SendMessageW(target, WM_COMMAND, wParam, lParam);
    return TRUE;
}

// ---- Mini dock frame ----

BEGIN_MESSAGE_MAP(CMiniDockFrameWnd, CWnd)
ON_WM_SIZE()
ON_WM_CLOSE()
END_MESSAGE_MAP()

BOOL CMiniDockFrameWnd::Create(CFrameWnd* owner, CPoint at) {
    m_owner = owner;
    if (!CreateEx(WS_EX_TOOLWINDOW, AfxRegisterWndClass(0), nullptr,
                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE, at.x, at.y, 100, 60,
                  owner ? owner->m_hWnd : nullptr, nullptr))
        return FALSE;
    m_wndDockBar = new CDockBar;
    if (!m_wndDockBar->Create(this, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_DOCKBAR_FLOAT)) {
        delete m_wndDockBar;
        m_wndDockBar = nullptr;
        return FALSE;
    }
    return TRUE;
}

void CMiniDockFrameWnd::OnSize(UINT, int cx, int cy) {
    // WM_SIZE already comes while the window is being created, before there is a dock bar.
    if (m_wndDockBar && m_wndDockBar->m_hWnd)
        m_wndDockBar->MoveWindow(0, 0, cx, cy);
}

// Closing hides the bar it holds, as the frame's show command would.
void CMiniDockFrameWnd::OnClose() {
    ShowWindow(SW_HIDE);
}

// ---- The frame's side ----

void CFrameWnd::EnableDocking(DWORD style) {
    if (!(style & CBRS_ALIGN_TOP) || m_dockBarTop)
        return;
    // Create registers the bar at the end of m_bars, which is why it is taken out below before it
    // goes in at the front.
    auto* bar = new CDockBar;
    if (!bar->Create(this, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_DOCKBAR_TOP)) {
        delete bar;
        return;
    }
    // The dock row goes above the bars made before it.
    std::erase(m_bars, bar);
    m_bars.insert(m_bars.begin(), bar);
    m_dockBarTop = bar;
    RecalcLayout();
}

void CFrameWnd::DockControlBar(CControlBar* bar, UINT dockBarId, LPCRECT rect) {
    // A dockBarId of 0 means the top row as well. EnableDocking must have run, and the bar must
    // allow top docking in m_dwDockStyle.
    if (!bar || !bar->m_hWnd || !m_dockBarTop || !(bar->m_dwDockStyle & CBRS_ALIGN_TOP) ||
        (dockBarId && dockBarId != AFX_IDW_DOCKBAR_TOP))
        return;
    // Read before DockBar changes the parent; it tells afterwards whether the bar left a mini
    // frame.
    HWND oldParent = ::GetParent(bar->m_hWnd);
    // The frame lays out the dock row now, not the bar itself.
    std::erase(m_bars, bar);
    bar->m_frame = this;
    bar->m_dwStyle &= ~CBRS_FLOATING;
    m_dockBarTop->DockBar(bar, rect);
    if (oldParent && oldParent != m_hWnd && oldParent != m_dockBarTop->m_hWnd) {
        // Leaving a mini frame: it goes with its last bar.
        if (HWND mini = ::GetParent(oldParent); mini && !::GetWindow(oldParent, GW_CHILD))
            ::DestroyWindow(mini);
    }
    RecalcLayout();
}

void CFrameWnd::FloatControlBar(CControlBar* bar, CPoint at) {
    if (!bar || !bar->m_hWnd)
        return;
    auto* mini = new CMiniDockFrameWnd;
    // The mini frame is made before the bar is touched, so on failure the bar stays where it was.
    // Create can fail with or without a window left behind, and m_hWnd tells which.
    if (!mini->Create(this, at)) {
        if (mini->m_hWnd)
            mini->DestroyWindow();
        else
            delete mini;
        return;
    }
    std::erase(m_bars, bar);
    bar->m_frame = this;
    bar->m_dwStyle |= CBRS_FLOATING;
    mini->m_wndDockBar->DockBar(bar, nullptr);
    // Big enough for the bar.
    RECT r{0, 0, bar->DockedWidth(), bar->CalcFixedLayout(TRUE, TRUE).cy};
    ::AdjustWindowRectEx(&r, (DWORD)mini->GetStyle(), FALSE, WS_EX_TOOLWINDOW);
    mini->SetWindowPos(nullptr, at.x, at.y, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    // A move after the bar is inside, as a user's drag ends, so the bar sees its new home.
    ::SendMessageW(bar->m_hWnd, WM_MOVE, 0, 0);
    RecalcLayout();
}

void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL) {
    if (!bar || !bar->m_hWnd)
        return;
    bar->ShowWindow(show ? SW_SHOWNA : SW_HIDE);
    // A floating bar takes its mini frame along, or an empty frame would stay on screen. In the
    // docked row the bars are laid out again, since one shown anew may overlap its neighbours.
    if (bar->IsFloating()) {
        if (HWND mini = ::GetParent(::GetParent(bar->m_hWnd)))
            ::ShowWindow(mini, show ? SW_SHOWNA : SW_HIDE);
    } else if (m_dockBarTop && ::GetParent(bar->m_hWnd) == m_dockBarTop->m_hWnd)
        m_dockBarTop->LayoutBars();
    RecalcLayout();
}
