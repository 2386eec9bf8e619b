/*
 * Draws bitmap buttons that appear transparent by having the windows beneath them print into an
 * off-screen picture first. DrawItem captures that background, lets the virtual DrawButtonFace add
 * the bitmap (and the caption in CImageTextBtn), then copies the result to the screen. It is
 * reached through WM_DRAWITEM, or from OnPaint when the control is a static one. On a static
 * control the mouse handlers also build clicks themselves, sharing m_captured, m_pressedInside and
 * m_clickKind between press, move, capture loss and release.
 */
#include "c_image_btn.h"

#include <algorithm>

// ---- CTransCtrl ----

template <class Base> CTransCtrl<Base>::CTransCtrl() {
    m_theme = ::LoadLibraryW(u"UxTheme.dll");
    // m_isAppThemed points into the loaded library, which therefore stays loaded until the
    // destructor. If the library or the function is missing, IsThemed answers false.
    if (m_theme)
        m_isAppThemed = reinterpret_cast<BOOL (*)()>(reinterpret_cast<void*>(::GetProcAddress(m_theme, "IsAppThemed")));
}

template <class Base> CTransCtrl<Base>::~CTransCtrl() {
    if (m_patternBrush)
        ::DeleteObject(m_patternBrush);
    if (m_theme)
        ::FreeLibrary(m_theme);
}

// Measures against the root window, so dragging the whole top-level window does not by itself make
// CaptureBackground rebuild its list.
template <class Base> CRect CTransCtrl<Base>::RectInTopLevel() const {
    CRect r;
    ::GetWindowRect(this->m_hWnd, &r);
    HWND top = ::GetAncestor(this->m_hWnd, GA_ROOT);
    if (top) {
        POINT a{r.left, r.top}, b{r.right, r.bottom};
        ::ScreenToClient(top, &a);
        ::ScreenToClient(top, &b);
        r = CRect(a.x, a.y, b.x, b.y);
    }
    return r;
}

template <class Base> void CTransCtrl<Base>::RebuildWindowList() {
    m_beneath.clear();
    HWND parent = ::GetParent(this->m_hWnd);
    if (!parent)
        return;
    CRect mine;
    ::GetWindowRect(this->m_hWnd, &mine);
    // Top of the z-order first, then the parent itself.
    for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        CRect r, overlap;
        ::GetWindowRect(child, &r);
        if (::IsWindowVisible(child) && overlap.IntersectRect(r, mine))
            m_beneath.push_back(child);
    }
    m_beneath.push_back(parent);
    auto self = std::find(m_beneath.begin(), m_beneath.end(), this->m_hWnd);
    // GW_HWNDNEXT walks down the z-order, so everything up to and including the control is dropped
    // and what lies under it remains.
    if (self != m_beneath.end())
        m_beneath.erase(m_beneath.begin(), self + 1);
    for (size_t i = 0; i < m_beneath.size(); ++i) {
        CRect r, both;
        ::GetWindowRect(m_beneath[i], &r);
        both.IntersectRect(r, mine);
        // A window covering the whole control hides all that is further down, so the list ends
        // there. With two siblings and the parent, where the second sibling covers the control, i
        // is 1 and the parent is cut off.
        if (both == mine) {
            m_beneath.resize(i + 1);
            break;
        }
    }
    m_lastRect = RectInTopLevel();
}

template <class Base> void CTransCtrl<Base>::CaptureBackground(HDC dc) {
    // Modes 1 and 3 rebuild the list at every capture; other modes reuse it until m_rebuild is set
    // or the control moves or resizes. A reused list can name destroyed windows, hence the
    // IsWindow test below.
    if (m_transparency == 1 || m_transparency == 3 || m_rebuild || RectInTopLevel() != m_lastRect)
        RebuildWindowList();
    m_rebuild = 0;
    CRect mine;
    ::GetWindowRect(this->m_hWnd, &mine);
    RECT fill{0, 0, mine.Width(), mine.Height()};
    ::FillRect(dc, &fill, ::GetSysColorBrush(COLOR_BTNFACE));
    // The list runs from top to bottom, so it is painted backwards to let upper windows cover
    // lower ones.
    for (auto it = m_beneath.rbegin(); it != m_beneath.rend(); ++it) {
        if (!::IsWindow(*it) || !::IsWindowVisible(*it))
            continue;
        CRect r;
        ::GetWindowRect(*it, &r);
        // The origin shift puts each window's picture where it lies relative to the control. With
        // a parent at x 100 and the control at x 130 the origin is -30, so the parent's pixel 30
        // lands on the control's pixel 0.
        POINT old{};
        ::SetViewportOrgEx(dc, r.left - mine.left, r.top - mine.top, &old);
        ::SendMessageW(*it, WM_PRINT, (WPARAM)dc,
                       PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CHILDREN | PRF_OWNED | PRF_CHECKVISIBLE);
        ::SetViewportOrgEx(dc, old.x, old.y, nullptr);
    }
}

template <class Base> BOOL CTransCtrl<Base>::OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (msg == WM_CTLCOLOR && (UINT)lParam == CTLCOLOR_STATIC) {
        HDC dc = (HDC)wParam;
        if (m_transparency == 0 || m_transparency == 1) {
            ::SetBkMode(dc, TRANSPARENT);
            if (IsThemed()) {
                CRect r;
                ::GetClientRect(this->m_hWnd, &r);
                HDC mem = ::CreateCompatibleDC(dc);
                HBITMAP picture = ::CreateCompatibleBitmap(dc, std::max<int>(r.Width(), 1), std::max<int>(r.Height(), 1));
                HGDIOBJ old = ::SelectObject(mem, picture);
                CaptureBackground(mem);
                ::SelectObject(mem, old);
                ::DeleteDC(mem);
                if (m_patternBrush)
                    ::DeleteObject(m_patternBrush);
                // The brush keeps its own copy of the picture, so the bitmap can go at once. The
                // brush is still needed after this call returns, so m_patternBrush holds it until
                // the next request or the destructor.
                m_patternBrush = ::CreatePatternBrush(picture);
                ::DeleteObject(picture);
                *result = (LRESULT)m_patternBrush;
                return TRUE;
            }
        }
        *result = (LRESULT)::GetStockObject(NULL_BRUSH);
        return TRUE;
    }
    return Base::OnChildNotify(msg, wParam, lParam, result);
}

template class CTransCtrl<CButton>;

// ---- CImageBtn ----

BEGIN_MESSAGE_MAP(CImageBtn, CTransCtrl<CButton>)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_MESSAGE(WM_GETDLGCODE, OnGetDlgCode)
ON_MESSAGE(WM_LBUTTONDOWN, OnButtonDown)
ON_MESSAGE(WM_LBUTTONDBLCLK, OnButtonDblClk)
ON_MESSAGE(WM_LBUTTONUP, OnButtonUp)
ON_MESSAGE(WM_MOUSEMOVE, OnMouseMoveMsg)
ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeaveMsg)
ON_MESSAGE(WM_CAPTURECHANGED, OnCaptureChangedMsg)
ON_MESSAGE(WM_KEYDOWN, OnKeyDownMsg)
ON_MESSAGE(WM_KEYUP, OnKeyUpMsg)
ON_MESSAGE(WM_ENABLE, OnEnableMsg)
END_MESSAGE_MAP()

CImageBtn::~CImageBtn() {
    for (HBITMAP b : {m_normal, m_pressed, m_focus, m_disabled, m_hoverBitmap})
        if (b)
            ::DeleteObject(b);
}

int32_t CImageBtn::SetBitmaps(UINT normal, UINT pressed, UINT focus, UINT disabled, UINT hover) {
    if (!normal)
        return 0;
    auto load = [](HBITMAP& slot, UINT id) {
        if (slot)
            ::DeleteObject(slot);
        slot = id ? ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id)) : nullptr;
    };
    load(m_normal, normal);
    load(m_pressed, pressed);
    load(m_focus, focus);
    load(m_disabled, disabled);
    load(m_hoverBitmap, hover);
    BITMAP bm{};
    if (m_autoSize && m_hWnd && m_normal && ::GetObjectW(m_normal, sizeof bm, &bm))
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (m_hWnd)
        Repaint();
    return 1;
}

bool CImageBtn::OnStatic() const {
    WCHAR cls[32] = {};
    ::GetClassNameW(m_hWnd, cls, 32);
    return lstrcmpiW(cls, u"Static") == 0;
}

// The state picks one slot, and a missing bitmap does not move on to the next state. A toggled
// button without a pressed bitmap ignores hover and takes the focus bitmap if it is focused, else
// the normal one.
HBITMAP CImageBtn::BitmapFor(UINT state) const {
    HBITMAP chosen = nullptr;
    if (state & ODS_DISABLED)
        chosen = m_disabled;
    else if (m_toggleState == 1)
        chosen = m_pressed;
    else if (state & ODS_SELECTED)
        chosen = m_pressed;
    else if (m_hover)
        chosen = m_hoverBitmap;
    if (!chosen && (state & ODS_FOCUS))
        chosen = m_focus;
    return chosen ? chosen : m_normal;
}

void CImageBtn::DrawButtonFace(HDC dc, int width, UINT state) {
    CRect client;
    GetClientRect(&client);
    const int height = client.Height();
    if (HBITMAP bitmap = BitmapFor(state)) {
        BITMAP bm{};
        ::GetObjectW(bitmap, sizeof bm, &bm);
        HDC mem = ::CreateCompatibleDC(dc);
        HGDIOBJ old = ::SelectObject(mem, bitmap);
        ::StretchBlt(dc, 0, 0, width, height, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        ::SelectObject(mem, old);
        ::DeleteDC(mem);
    }
    if ((state & ODS_FOCUS) && m_focusRect) {
        const int cx = ::GetSystemMetrics(SM_CXEDGE), cy = ::GetSystemMetrics(SM_CYEDGE);
        RECT r{cx, cy, width - cx, height - cy};
        ::DrawFocusRect(dc, &r);
    }
}

void CImageBtn::DrawItem(LPDRAWITEMSTRUCT draw) {
    CRect client;
    GetClientRect(&client);
    // An empty client area still gets a 1 by 1 picture. Composing off screen and copying once,
    // with OnEraseBkgnd suppressing the erase, avoids flicker.
    const int w = std::max<int>(client.Width(), 1), h = std::max<int>(client.Height(), 1);
    HDC mem = ::CreateCompatibleDC(draw->hDC);
    HBITMAP picture = ::CreateCompatibleBitmap(draw->hDC, w, h);
    HGDIOBJ old = ::SelectObject(mem, picture);
    CaptureBackground(mem);
    DrawButtonFace(mem, w, draw->itemState);
    ::BitBlt(draw->hDC, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
    ::DeleteObject(picture);
    ::DeleteDC(mem);
}

BOOL CImageBtn::OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (msg == WM_DRAWITEM) {
        DrawItem((LPDRAWITEMSTRUCT)lParam);
        *result = TRUE;
        return TRUE;
    }
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && m_toggleMode == 1 && IsWindowEnabled())
        m_toggleState = m_toggleState ? 0 : 1;
    return CTransCtrl<CButton>::OnChildNotify(msg, wParam, lParam, result);
}

void CImageBtn::Repaint() {
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CImageBtn::OnPaint() {
    if (!OnStatic()) {
        Default();
        return;
    }
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    DRAWITEMSTRUCT d{};
    // Fills in by hand what WM_DRAWITEM would carry. No focus flag is set, so neither the focus
    // bitmap nor the focus rectangle appears on this path.
    d.CtlType = ODT_STATIC;
    d.CtlID = (UINT)GetDlgCtrlID();
    d.itemAction = ODA_DRAWENTIRE;
    d.hwndItem = m_hWnd;
    d.hDC = dc;
    ::GetClientRect(m_hWnd, &d.rcItem);
    if (m_pressedInside)
        d.itemState |= ODS_SELECTED;
    if (!IsWindowEnabled())
        d.itemState |= ODS_DISABLED;
    DrawItem(&d);
    ::EndPaint(m_hWnd, &ps);
}

LRESULT CImageBtn::OnGetDlgCode(WPARAM wParam, LPARAM lParam) {
    if (GetStyle() & WS_TABSTOP)
        return DefWindowProc(WM_GETDLGCODE, wParam, lParam);
    return DLGC_STATIC;
}

void CImageBtn::Press(LPARAM, int32_t kind) {
    ::SetCapture(m_hWnd);
    // The press is recorded after SetCapture, so a capture change sent during that call cannot
    // wipe it.
    m_pressedInside = 1;
    m_captured = 1;
    m_clickKind = kind;
    Repaint();
}

LRESULT CImageBtn::OnButtonDown(WPARAM wParam, LPARAM lParam) {
    if (!OnStatic())
        return DefWindowProc(WM_LBUTTONDOWN, wParam, lParam);
    Press(lParam, 0);
    return 0;
}

LRESULT CImageBtn::OnButtonDblClk(WPARAM wParam, LPARAM lParam) {
    if (!OnStatic())
        return DefWindowProc(WM_LBUTTONDBLCLK, wParam, lParam);
    Press(lParam, 1);
    return 0;
}

LRESULT CImageBtn::OnButtonUp(WPARAM wParam, LPARAM lParam) {
    if (!OnStatic())
        return DefWindowProc(WM_LBUTTONUP, wParam, lParam);
    if (!m_captured)
        return 0;
    // ReleaseCapture sends WM_CAPTURECHANGED before it returns, and that handler clears
    // m_pressedInside and sets m_clickKind to 2. Both are therefore read first, or the click would
    // be lost.
    const bool inside = m_pressedInside != 0;
    const int32_t kind = m_clickKind;
    m_captured = 0;
    ::ReleaseCapture();
    if (kind != 2 && inside) {
        const UINT id = (UINT)GetDlgCtrlID();
        HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
        if (!owner)
            owner = ::GetParent(m_hWnd);
        // Kind 0 posts code 0 to the control and to its owner or parent; kind 1 posts code 5 to
        // the latter alone. A double click thus gives code 0 at its first release and 5 at its
        // second.
        if (kind == 0) {
            ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(id, 0), (LPARAM)m_hWnd);
            if (owner)
                ::PostMessageW(owner, WM_COMMAND, MAKEWPARAM(id, 0), (LPARAM)m_hWnd);
        } else if (owner) {
            ::PostMessageW(owner, WM_COMMAND, MAKEWPARAM(id, 5), (LPARAM)m_hWnd);
        }
    }
    m_pressedInside = 0;
    Repaint();
    return 0;
}

LRESULT CImageBtn::OnMouseMoveMsg(WPARAM wParam, LPARAM lParam) {
    const LRESULT r = DefWindowProc(WM_MOUSEMOVE, wParam, lParam);
    if (!m_hover) {
        // Leave tracking ends once WM_MOUSELEAVE has been delivered, so it is requested again at
        // each new entry; m_hover keeps it to one request per visit.
        TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, m_hWnd, 0};
        ::TrackMouseEvent(&t);
        m_hover = m_hoverDrawn = true;
        Repaint();
    }
    if (OnStatic() && m_captured) {
        CRect client;
        GetClientRect(&client);
        const uint8_t inside = client.PtInRect(CPoint(lParam)) ? 1 : 0;
        if (inside != m_pressedInside) {
            m_pressedInside = inside;
            Repaint();
        }
    }
    return r;
}

LRESULT CImageBtn::OnMouseLeaveMsg(WPARAM wParam, LPARAM lParam) {
    m_hover = m_hoverDrawn = false;
    // m_captured stays set, so a drag that returns inside gets its pressed look back from
    // OnMouseMoveMsg.
    m_pressedInside = 0;
    Repaint();
    return DefWindowProc(WM_MOUSELEAVE, wParam, lParam);
}

LRESULT CImageBtn::OnCaptureChangedMsg(WPARAM wParam, LPARAM lParam) {
    // Losing the capture to another window, or to none, cancels the press. OnButtonUp then finds
    // m_captured at 0 and reports nothing.
    if ((HWND)lParam != m_hWnd) {
        m_pressedInside = 0;
        m_captured = 0;
        m_clickKind = 2;
    }
    Repaint();
    return DefWindowProc(WM_CAPTURECHANGED, wParam, lParam);
}

LRESULT CImageBtn::OnKey(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Keys reach the default handling only on a non-static control with WS_TABSTOP; otherwise they
    // are swallowed, so the space bar cannot press the button.
    if ((GetStyle() & WS_TABSTOP) && !OnStatic())
        return DefWindowProc(msg, wParam, lParam);
    return 0;
}

LRESULT CImageBtn::OnEnableMsg(WPARAM wParam, LPARAM lParam) {
    const LRESULT r = DefWindowProc(WM_ENABLE, wParam, lParam);
    // The headless button keeps no painting of its own: it is drawn again in its new state.
    Repaint();
    return r;
}

// ---- CImageTextBtn ----

void CImageTextBtn::DrawButtonFace(HDC dc, int width, UINT state) {
    CImageBtn::DrawButtonFace(dc, width, state);
    if (m_caption.IsEmpty())
        return;
    CRect client;
    GetClientRect(&client);
    LOGFONTW lf{};
    lf.lfHeight = m_fontHeight;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, m_face, LF_FACESIZE);
    HFONT font = ::CreateFontIndirectW(&lf);
    HGDIOBJ old = ::SelectObject(dc, font);
    ::SetTextColor(dc, IsWindowEnabled() ? m_textColor : ::GetSysColor(COLOR_GRAYTEXT));
    ::SetBkMode(dc, TRANSPARENT);
    // The caption is centred between m_textLeft and the full width, so a left inset moves it by
    // half: with width 100 and m_textLeft 20 the centre is at 60, not 50. Vertically it starts at
    // m_textTop.
    RECT r{m_textLeft, m_textTop, width, client.Height()};
    ::DrawTextW(dc, m_caption, m_caption.GetLength(), &r, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::DeleteObject(font);
}
