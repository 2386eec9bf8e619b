/*
 * Runs the preview's small dialogs: a splash centred on its parent or owner, a prompt that accepts
 * only a page number in range, and a modeless window placed at the top right of a reference
 * rectangle. That window remembers the reference and its own place, and Follow shifts it by as
 * much as the reference moved. When it is destroyed it first tells the frame and then deletes
 * itself.
 */
#include "small_dialogs.h"

#include "main_frame.h"

#include "../../resources/preview_window.h"

#include <cwctype>
#include <string>

namespace {

// WM_GETMINMAXINFO's record as Windows lays it out (the window layer has no declaration of it).
struct MinMaxInfo {
    // The order of the five points matters, because OnGetMinMaxInfo lays this record over the
    // message's memory.
    POINT reserved, maxSize, maxPosition, minTrackSize, maxTrackSize;
};

} // namespace

CCloseDialog::CCloseDialog() : CDialog(IDD_PREVIEW_CLOSE) {}

CSplashWnd::CSplashWnd() : CDialog(IDD_PREVIEW_SPLASH) {}

BOOL CSplashWnd::OnInitDialog() {
    CDialog::OnInitDialog();
    // Centred on the parent's client area (a child) or on the owner's window (a pop-up).
    HWND parent = ::GetParent(m_hWnd);
    // A child's position counts from its parent's client corner, as the client rectangle does; a
    // pop-up's counts from the screen, as GetWindowRect does.
    const bool child = (::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD) != 0;
    RECT area{}, own{};
    if (child && parent)
        ::GetClientRect(parent, &area);
    else if (HWND owner = ::GetWindow(m_hWnd, GW_OWNER))
        ::GetWindowRect(owner, &area);
    else
        area = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    ::GetWindowRect(m_hWnd, &own);
    // An owner from 100 to 900 and a dialog 300 wide give a left edge of 100 + (800 - 300) / 2 =
    // 350.
    const LONG w = own.right - own.left, h = own.bottom - own.top;
    ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - w) / 2,
                   area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return TRUE;
}

BEGIN_MESSAGE_MAP(CGotoDialog, CDialog)
ON_COMMAND(IDC_GOTO_BUTTON, OnGoTo)
END_MESSAGE_MAP()

CGotoDialog::CGotoDialog(int32_t pageCount, CWnd* parent)
    : CDialog(IDD_PREVIEW_GOTO, parent), pageCount_(pageCount) {}

BOOL CGotoDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    ::SetFocus(::GetDlgItem(m_hWnd, IDC_GOTO_PAGE));
    return TRUE;
}

void CGotoDialog::OnGoTo() {
    HWND edit = ::GetDlgItem(m_hWnd, IDC_GOTO_PAGE);
    WCHAR text[32] = {};
    ::GetWindowTextW(edit, text, 32);
    // An unsigned number only: digits, nothing else, no overflow past the page count.
    uint64_t number = 0;
    // An empty field is no number. The loop ends as soon as the value passes INT32_MAX, so the
    // 64-bit sum cannot overflow.
    bool digits = text[0] != 0;
    for (const WCHAR* p = text; *p && digits; ++p) {
        if (*p < u'0' || *p > u'9')
            digits = false;
        else if ((number = number * 10 + uint64_t(*p - u'0')) > uint64_t(INT32_MAX))
            digits = false;
    }
    // With 12 pages, 0 and 13 are refused and 007 means 7; a negative count allows no page. A
    // refused entry leaves the dialog open with its text selected.
    if (digits && number >= 1 && number <= uint64_t(pageCount_ < 0 ? 0 : pageCount_)) {
        m_page = int32_t(number);
        EndDialog(IDOK);
        return;
    }
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    ::SetFocus(edit);
}

RECT PlaceOverReference(const RECT& reference, POINT minTrack, POINT maxTrack, SIZE screen) {
    // The window is a square with a third of the reference's width, so 1500 gives 500. A side
    // outside the tracking widths takes both dimensions from the limit it broke, and the result
    // need not be square.
    const LONG side = (reference.right - reference.left) / 3;
    SIZE size{side, side};
    if (side > maxTrack.x)
        size = SIZE{maxTrack.x, maxTrack.y};
    else if (side < minTrack.x)
        size = SIZE{minTrack.x, minTrack.y};
    RECT r{reference.right - size.cx, reference.top, reference.right, reference.top + size.cy};
    // Each overhang adds its own correction: a right edge at 2000 on a screen 1920 wide moves the
    // window 80 to the left.
    LONG dx = 0, dy = 0;
    if (r.right > screen.cx)
        dx -= r.right - screen.cx;
    if (r.left < 0)
        dx -= r.left;
    if (r.bottom > screen.cy)
        dy -= r.bottom - screen.cy;
    if (r.top < 0)
        dy -= r.top;
    ::OffsetRect(&r, dx, dy);
    return r;
}

RECT FollowReference(const RECT& window, const RECT& oldReference, const RECT& newReference) {
    // A reference that changed size leaves the window where it is. One that moved from (100, 50)
    // to (130, 40) shifts it by +30 and -10.
    const bool sameSize = newReference.right - newReference.left == oldReference.right - oldReference.left &&
                          newReference.bottom - newReference.top == oldReference.bottom - oldReference.top;
    if (!sameSize)
        return window;
    RECT r = window;
    ::OffsetRect(&r, newReference.left - oldReference.left, newReference.top - oldReference.top);
    return r;
}

BEGIN_MESSAGE_MAP(CPreviewDialog, CDialog)
ON_MESSAGE(WM_MOVE, OnMoveOrSize)
ON_MESSAGE(WM_SIZE, OnMoveOrSize)
ON_MESSAGE(WM_GETMINMAXINFO, OnGetMinMaxInfo)
ON_WM_PAINT()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CPreviewDialog::CPreviewDialog(CWnd* parent, UINT templateId, CMainFrame** frameHolder, int32_t kind)
    : CDialog(templateId, parent), templateId_(templateId), kind_(kind), frameHolder_(frameHolder) {}

BOOL CPreviewDialog::CreateOver(CWnd* parent, const RECT& reference, UINT templateId) {
    // Has to be set before Create, because OnInitDialog runs inside that call and places the
    // window by it.
    reference_ = reference;
    return Create(templateId, parent);
}

// The dialog manager gives the framework no WM_CREATE of a dialog; the placement runs at its start.
BOOL CPreviewDialog::OnInitDialog() {
    const BOOL focus = CDialog::OnInitDialog();
    const RECT r = PlaceOverReference(reference_, minTrack_, maxTrack_,
                                      SIZE{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)});
    window_ = r;
    ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    return focus;
}

// Moves by the user arrive here too, so window_ is current when Follow adds its offset.
LRESULT CPreviewDialog::OnMoveOrSize(WPARAM, LPARAM) {
    Default();
    ::GetWindowRect(m_hWnd, &window_);
    return 0;
}

LRESULT CPreviewDialog::OnGetMinMaxInfo(WPARAM, LPARAM lp) {
    if (auto* info = reinterpret_cast<MinMaxInfo*>(lp)) {
        info->minTrackSize = minTrack_;
        info->maxTrackSize = maxTrack_;
    }
    return 0;
}

void CPreviewDialog::Follow(const RECT& reference, BOOL frameMinimized) {
    // A minimised frame has no useful position to follow. reference_ keeps the last good one, and
    // the next shift is measured from there.
    if (frameMinimized || ::EqualRect(&reference, &reference_))
        return;
    const RECT r = FollowReference(window_, reference_, reference);
    if (!::EqualRect(&r, &window_))
        ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    // Updated even when the window stayed put after a size change, so the next move counts from
    // the newest rectangle.
    reference_ = reference;
}

void CPreviewDialog::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(client, RGB(255, 255, 255));
}

// The frame forgets the dialog while its window goes; the object itself goes after it (PostNcDestroy).
void CPreviewDialog::OnDestroy() {
    Default();
    // The holder is a pointer to the frame's pointer: once that is null the call is skipped. The
    // holder itself has to outlive the dialog.
    if (frameHolder_ && *frameHolder_)
        (*frameHolder_)->OnPreviewDialogDestroyed(this, kind_);
}

void CPreviewDialog::OnCancel() {
    // A modeless dialog must be destroyed; EndDialog, which the base class uses, would merely hide
    // it.
    DestroyWindow();
}

void CPreviewDialog::PostNcDestroy() {
    // The object must therefore come from new, and nobody may touch it after its window is gone.
    delete this;
}
