/*
 * Drives the bands of the status dialog: printer status, job progress, message buttons, the ink
 * tank button and the tips. Initialize has to come first, since it measures the band between
 * marker controls, takes over the controls it draws and sets the origin that SetViewPos later
 * moves from. EnableWindow and ShowWindow store flags, and ApplyControls combines them with the
 * layout type and each view's own conditions. SetViewStatus brings in new printer and job data.
 * The bands are not fully separate: the tip view can move some of the progress view's controls.
 */
#include "views.h"

#include "resource_modules.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

constexpr int kPictureWidth = 111, kPictureHeight = 88;

HMODULE PictureModule(HMODULE language) {
    return GetBitmapModule() ? GetBitmapModule() : language;
}

// The controls draw from the bitmap module unless none is loaded.
void SetUpPicture(CIconStatic& picture, HWND control, HMODULE language, int bitmapId) {
    if (!control)
        return;
    picture.m_module = GetBitmapModule() ? nullptr : language;
    picture.Subclass(control, FALSE);
    if (bitmapId)
        picture.SetFrames(1, &bitmapId);
}

void SetIcon(HWND control, HMODULE language, int iconId) {
    if (!control)
        return;
    HANDLE icon = LoadImageW(PictureModule(language), MAKEINTRESOURCEW(iconId), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR);
    if (icon)
        SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

void SetLinkText(CLinkText& link, const WCHAR* text) {
    link.m_text = text;
    if (link.m_window) {
        SetWindowTextW(link.m_window, text);
        InvalidateRect(link.m_window, nullptr, TRUE);
    }
}

// The purchase links: bold on the link colour, the text of string 31299.
void SetUpPurchaseLink(CLinkText& link, HWND control, const CRefString& text) {
    if (!control)
        return;
    link.Subclass(control);
    link.m_background = CreateSolidBrush(0x00CCFF);
    link.m_weight = 700;
    link.ApplyFont();
    SetLinkText(link, text);
}

CRefString WindowText(HWND control) {
    CRefString text;
    if (!control)
        return text;
    const int length = GetWindowTextLengthW(control);
    if (WCHAR* buffer = text.GetBuffer(length + 1)) {
        GetWindowTextW(control, buffer, length + 1);
        text.ReleaseBuffer();
    }
    return text;
}

bool SameText(const CRefString& a, const WCHAR* b) {
    // The count takes in b's terminating null, so a mere prefix is no match: for b "ab" three
    // units are compared, and "abc" differs at the third.
    return std::char_traits<WCHAR>::compare(a.GetString(), b, std::char_traits<WCHAR>::length(b) + 1) == 0;
}

} // namespace

BOOL CBandView::EnableWindow(BOOL enable) {
    BOOL previous = CViewBase::EnableWindow(enable);
    ApplyControls();
    return previous;
}

BOOL CBandView::ShowWindow(BOOL show) {
    BOOL previous = CViewBase::ShowWindow(show);
    ApplyControls();
    return previous;
}

void CBandView::GetViewSize(int* width, int* height) {
    *width = m_rect.right - m_rect.left;
    *height = m_rect.bottom - m_rect.top;
}

// --- status view ------------------------------------------------------------------------------------

CStatusView::~CStatusView() {
    // WM_SETFONT does not hand the font over to the control, so the view deletes what it created.
    if (m_titleFont)
        DeleteObject(m_titleFont);
}

BOOL CStatusView::Initialize(HWND dialog, void* data, const ViewTexts* texts) {
    CViewBase::Initialize(dialog, data, texts);
    const RECT d = DialogRect();
    const int F = DialogFrame(), C = CaptionHeight();
    SetHorizontal();
    // The band is in window units, from below the caption down to marker 380. With F 3, C 23, the
    // dialog's top at 100 and the marker at 400, top is 26, bottom 300 and the height 274.
    m_rect.top = F + C;
    m_rect.bottom = ItemRect(380).top - d.top;
    m_originY = F + C;
    HideMarker(380);

    SetUpPicture(m_logo, Item(377), Module(), 595);
    SetUpPicture(m_picture, Item(210), Module(), 0);
    SetIcon(Item(241), Module(), 631);
    if (HWND document = Item(307))
        m_document.Subclass(document);
    if (HWND message = Item(212)) {
        RECT r{};
        GetWindowRect(message, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        m_normalMessage = m_detailMessage = r;
        RECT picture = ItemRect(210);
        POINT top{picture.left, picture.top};
        ScreenToClient(dialog, &top);
        // In the detail layout the message starts at the picture's top edge, with its other edges
        // unchanged. Without a picture control both rectangles stay equal.
        if (Item(210))
            m_detailMessage.top = top.y;
    }
    if (HWND title = Item(384)) {
        HDC dc = GetDC(title);
        // A negative height asks for a character height, here 12 points: at 96 dots per inch that
        // is -16.
        const int height = -MulDiv(12, dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96, 72);
        if (dc)
            ReleaseDC(title, dc);
        LOGFONTW lf{};
        auto font = reinterpret_cast<HFONT>(SendMessageW(title, WM_GETFONT, 0, 0));
        // WM_GETFONT returns null when the control uses the system font, so a description is built
        // from scratch then; lfHeight is set after either path.
        if (!font || !GetObjectW(font, sizeof lf, &lf)) {
            lf = LOGFONTW{};
            lf.lfCharSet = DEFAULT_CHARSET;
            lf.lfQuality = PROOF_QUALITY;
            lf.lfPitchAndFamily = FF_ROMAN;
        }
        lf.lfHeight = height;
        m_titleFont = CreateFontIndirectW(&lf);
        if (m_titleFont)
            SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(m_titleFont), FALSE);
    }
    return TRUE;
}

void CStatusView::ApplyControls() {
    for (int id : {377, 212, 210, 384})
        Apply(Item(id), m_enabled, m_shown);
    for (int id : {215, 241})
        Apply(Item(id), m_enabled && m_trouble, m_shown && m_trouble);
    const BOOL popup = m_layoutType == WLN_DLGTYPE_POPUP;
    Apply(Item(307), m_enabled && popup, m_shown && popup);
}

BOOL CStatusView::SetViewPos(int x, int y) {
    static constexpr int kIds[] = {377, 210, 212, 384, 241, 215, 307};
    // The offsets are taken before MoveBy, which overwrites the origin. The two stored message
    // rectangles must shift along, or the next SetLayoutType would put the message back at its old
    // place.
    const int dx = x - m_originX, dy = y - m_originY;
    MoveBy(kIds, int(std::size(kIds)), x, y);
    OffsetRect(&m_normalMessage, dx, dy);
    OffsetRect(&m_detailMessage, dx, dy);
    return TRUE;
}

BOOL CStatusView::SetLayoutType(int type) {
    if (type > 5)
        return FALSE;
    if (type != m_layoutType) {
        m_layoutType = type;
        SetLinkText(m_document, u"");
        // A hidden or disabled view is left alone here; a later EnableWindow or ShowWindow applies
        // the new type.
        if (m_enabled && m_shown)
            ApplyControls();
    }
    if (HWND message = Item(212)) {
        const RECT& r = type == WLN_DLGTYPE_DETAIL ? m_detailMessage : m_normalMessage;
        SetWindowPos(message, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (type == WLN_DLGTYPE_DETAIL)
        Apply(Item(307), FALSE, FALSE);
    return TRUE;
}

BOOL CStatusView::SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) {
    if (!status)
        return TRUE;
    JobProgressRecord job{};
    const BOOL haveJob = progress && progress->GetProgressData(&job, FALSE);

    CRefString message;
    BuildStatusMessage(*status, &message);
    if (!SameText(m_lastMessage, message)) {
        if (HWND control = Item(212))
            SetWindowTextW(control, message);
        m_lastMessage = message;
    }

    const int32_t* row = status->m_displayRow;
    if (m_picture.m_window) {
        m_picture.m_width = kPictureWidth;
        m_picture.m_height = kPictureHeight;
        const int bitmap = row[1], icon = row[4];
        if (bitmap != m_picture.m_bitmapId)
            m_picture.SetFrames(1, &bitmap);
        const int value4 = row[3] ? row[3] : 750;
        // A changed icon id replaces the second icon. The timer stops, the old handle is destroyed
        // and the pointer cleared, so a failed load or id 0 leaves no dead handle behind. The new
        // id is remembered before the load, so a failed load is not tried again until the id
        // changes.
        if (icon != m_pictureIcon) {
            m_picture.KillTimerOnly();
            if (m_picture.m_secondIcon)
                DestroyIcon(m_picture.m_secondIcon);
            m_picture.m_secondIcon = nullptr;
            m_picture.m_secondBlinking = FALSE;
            m_pictureIcon = icon;
            if (icon) {
                m_picture.m_secondIcon = static_cast<HICON>(
                    LoadImageW(PictureModule(Module()), MAKEINTRESOURCEW(icon), IMAGE_ICON, kPictureWidth,
                               kPictureHeight, LR_DEFAULTCOLOR));
                m_picture.m_secondBlinking = m_picture.m_secondIcon != nullptr;
                m_picture.StartTimer();
            }
            InvalidateRect(m_picture.m_window, nullptr, TRUE);
        } else if (row[5] == 1 && value4 != m_value4) {
            // With the same icon, a new value in row[3] restarts the timer only while row[5] is 1.
            // A zero in row[3] counts as 750, so going from 0 to 750 is no change.
            m_picture.KillTimerOnly();
            if (icon)
                m_picture.StartTimer();
        }
        m_value4 = value4;
    }

    if (HWND title = Item(384))
        SetWindowTextW(title, Text(UINT(status->MessageId())));
    m_trouble = status->m_troubleType != 0;
    for (int id : {215, 241})
        Apply(Item(id), m_enabled && m_shown && m_trouble, m_shown && m_trouble);
    SetLinkText(m_document, haveJob ? job.documentName : u"");
    return TRUE;
}

BOOL CStatusView::OnDrawItem(int controlId, DRAWITEMSTRUCT* item) {
    if (controlId == 307 && m_document.m_window)
        m_document.DrawItem(item);
    return TRUE;
}

// --- progress view ----------------------------------------------------------------------------------

BOOL CProgressView::Initialize(HWND dialog, void* data, const ViewTexts* texts) {
    CViewBase::Initialize(dialog, data, texts);
    const RECT d = DialogRect(), marker = ItemRect(382);
    SetHorizontal();
    m_rect.top = 0;
    // The band runs from marker 382 to the bottom frame. With the dialog from 100 to 600, the
    // marker at 450 and F 3, the height is 147 and the origin y 350.
    m_rect.bottom = d.bottom - marker.top - DialogFrame();
    m_originY = marker.top - d.top;
    HideMarker(382);

    SetUpPicture(m_logo, Item(378), Module(), 595);
    if (HWND animation = Item(304)) {
        SetUpPicture(m_animation, animation, Module(), 0);
        static constexpr int kFrames[] = {589, 590, 591};
        if (!m_animation.SetFrames(3, kFrames))
            m_animation.SetFrames(1, &kFrames[2]);
    }
    if (HWND document = Item(300))
        m_document.Subclass(document);
    SetUpPurchaseLink(m_link, Item(389), Text(31299));
    if (HWND bar = Item(305)) {
        m_bar.Subclass(bar);
        m_bar.m_barColor = GetSysColor(COLOR_ACTIVECAPTION);
        m_bar.m_backColor = RGB(255, 255, 255);
        m_bar.m_maximum = 100;
        m_bar.m_position = 0;
        m_bar.Draw(TRUE);
    }
    return TRUE;
}

void CProgressView::ApplyControls() {
    for (int id : {378, 300, 301, 302, 304, 305, 306, 308, 309, 411})
        Apply(Item(id), m_enabled, m_shown);
    Apply(Item(389), m_enabled, m_shown && m_linkAvailable);
}

BOOL CProgressView::SetViewPos(int x, int y) {
    // Controls 308, 309, 389 and 411 are left out although this view shows them: the tip view
    // moves them while its m_neighbour is set.
    static constexpr int kIds[] = {378, 300, 301, 302, 304, 305, 306};
    MoveBy(kIds, int(std::size(kIds)), x, y);
    return TRUE;
}

BOOL CProgressView::SetControlState(int id, int flags) {
    if (std::find(std::begin(kControls), std::end(kControls), id) == std::end(kControls))
        return FALSE;
    // Value 1 in flags enables and value 2 shows, each only if the view itself has that state:
    // flags 2 on a shown view leaves the control visible but disabled.
    Apply(Item(id), (flags & 1) && m_enabled, (flags & 2) && m_shown);
    return TRUE;
}

BOOL CProgressView::SetViewStatus(CPrinterStatus*, CProgressInfo* progress) {
    JobProgressRecord job{};
    if (!progress || !progress->GetProgressData(&job, FALSE))
        return TRUE;
    // The first record sets the job id beforehand, so it does not count as a job change further
    // down.
    if (!m_started) {
        m_jobId = job.windowsJobId;
        m_started = TRUE;
    }
    SetLinkText(m_document, job.documentName);
    if (HWND pages = Item(301)) {
        CRefString text;
        text.Format(Text(1700), int(job.sheets[0]), int(job.sheets[1]));
        SetWindowTextW(pages, text);
    }
    // The paper lines are rebuilt when the property codes differ from the last ones or none were
    // seen yet; a change in the texts alone does not get through.
    if (!m_statesKnown || std::memcmp(m_states, job.propertyCodes, sizeof m_states) != 0) {
        CRefString text = Text(1560) + u" : " + job.paperSource + u"\r\n" + Text(1500) + u" : " + job.mediaType +
                          u"\r\n";
        HWND lines = Item(306);
        if (lines && !SameText(WindowText(lines), text))
            SetWindowTextW(lines, text);
        std::memcpy(m_states, job.propertyCodes, sizeof m_states);
        m_statesKnown = TRUE;
    }
    if (HWND remain = Item(302)) {
        CRefString text;
        if (job.auxiliaryValid) {
            const DWORD seconds = job.auxiliaryValue;
            // Whole minutes, rounded down: 125 seconds gives 2 with string 1702, while 59 stays 59
            // with string 1703. When the value is not valid the text becomes empty.
            if (seconds >= 60)
                text.Format(Text(1702), int(seconds / 60));
            else
                text.Format(Text(1703), int(seconds));
        }
        SetWindowTextW(remain, text);
    }
    if (m_bar.m_window) {
        const int range = int(job.progress[1]), position = int(job.progress[0]);
        // A range below 1 resets the bar to 0 of 100. With a usable range but a negative position
        // neither branch runs, and the bar keeps its last state.
        if (range < 1) {
            m_bar.m_maximum = 100;
            m_bar.m_position = 0;
            m_bar.Draw(TRUE);
        } else if (position >= 0) {
            m_bar.m_maximum = range;
            m_bar.m_position = position;
            m_bar.Draw(TRUE);
        }
    }
    HWND stop = Item(308), pause = Item(309);
    // A new job gets both buttons enabled again, since SetControlState may have disabled them
    // during the job before. The comparison has to come before m_jobId is overwritten at the end.
    if (job.windowsJobId != m_jobId && m_enabled) {
        for (HWND button : {pause, stop})
            if (button)
                ::EnableWindow(button, TRUE);
    }
    if (pause) {
        const bool paused = job.jobStatus & 0x10;
        const CRefString wanted = Text(paused ? 1603 : 1602);
        // The caption on the button doubles as the remembered state: the overlay and the focus are
        // touched only when the caption has to change.
        if (!SameText(WindowText(pause), wanted)) {
            SetWindowTextW(pause, wanted);
            static constexpr IconOverlay kPaused{640, 32, 0, 32, 32, TRUE};
            m_animation.SetOverlay(paused ? &kPaused : nullptr);
            if (!::IsWindowEnabled(pause) && stop && ::IsWindowEnabled(stop) && m_enabled) {
                ::EnableWindow(pause, TRUE);
                ::SetFocus(pause);
            }
        }
    }
    m_jobId = job.windowsJobId;
    return TRUE;
}

BOOL CProgressView::OnDrawItem(int controlId, DRAWITEMSTRUCT* item) {
    if (controlId == 300 && m_document.m_window)
        m_document.DrawItem(item);
    else if (controlId == 389 && m_link.m_window)
        m_link.DrawItem(item);
    return TRUE;
}

// --- message view -----------------------------------------------------------------------------------

namespace {

constexpr int kMessageButtons[3] = {IDOK, 325, 327};

int ButtonSlot(int id) {
    for (int i = 0; i < 3; ++i)
        if (kMessageButtons[i] == id)
            return i;
    return id == 310 ? 1 : -1;
}

} // namespace

BOOL CMessageView::Initialize(HWND dialog, void* data, const ViewTexts* texts) {
    CViewBase::Initialize(dialog, data, texts);
    const RECT d = DialogRect(), top = ItemRect(381), bottom = ItemRect(379);
    SetHorizontal();
    m_rect.top = 0;
    // The band spans marker 381 to marker 379. Hiding a marker does not change its rectangle, so
    // the tip view can still measure from 379 afterwards.
    m_rect.bottom = bottom.top - top.top;
    m_originY = top.top - d.top;
    HideMarker(379);
    SetUpPurchaseLink(m_link, Item(388), Text(31299));
    return TRUE;
}

void CMessageView::ApplyControls() {
    // The buttons belong to the pop-up and detail layouts; the progress types hide them whatever
    // m_present says.
    const BOOL buttons = m_layoutType == WLN_DLGTYPE_POPUP || m_layoutType == WLN_DLGTYPE_DETAIL;
    for (int i = 0; i < 3; ++i)
        Apply(Item(kMessageButtons[i]), buttons && m_enabled && m_present[i], buttons && m_shown && m_present[i]);
    Apply(Item(410), m_enabled, buttons && m_shown);
    Apply(Item(388), m_enabled, buttons && m_shown && m_linkAvailable);
}

BOOL CMessageView::SetFocus() {
    if (!m_enabled || !m_shown)
        return FALSE;
    // The pop-up layout focuses control 325 and the detail layout IDOK, other types none.
    // IsWindowVisible also checks the parents, so the result is FALSE while the dialog itself is
    // hidden.
    const int id = m_layoutType == WLN_DLGTYPE_POPUP ? 325 : m_layoutType == WLN_DLGTYPE_DETAIL ? IDOK : 0;
    HWND button = id ? Item(id) : nullptr;
    if (!button || !::IsWindowVisible(button))
        return FALSE;
    ::SetFocus(button);
    return TRUE;
}

BOOL CMessageView::SetViewPos(int x, int y) {
    static constexpr int kIds[] = {IDOK, 325, 327, 388, 410};
    MoveBy(kIds, int(std::size(kIds)), x, y);
    return TRUE;
}

BOOL CMessageView::SetViewStatus(CPrinterStatus*, CProgressInfo*) {
    return TRUE;
}

BOOL CMessageView::SetButtons(int mainId, int subId, int sub2Id) {
    const int ids[3] = {mainId, subId, sub2Id};
    for (int i = 0; i < 3; ++i) {
        HWND button = Item(kMessageButtons[i]);
        const CRefString text = Text(UINT(ids[i]));
        // Id 0 or a string that does not load marks the button absent; it is then disabled and
        // hidden, and ApplyControls keeps it so.
        m_present[i] = ids[i] != 0 && !text.IsEmpty();
        if (button) {
            if (m_present[i])
                SetWindowTextW(button, text);
            Apply(button, m_present[i], m_present[i]);
        }
    }
    return TRUE;
}

int CMessageView::GetControlState(int id) {
    const int slot = ButtonSlot(id);
    if (slot < 0)
        return -1;
    HWND button = Item(kMessageButtons[slot]);
    if (!button)
        return 0;
    // The result uses the same bit values SetControlState takes: visible but disabled is 2, both
    // is 3. An id without a slot gives -1, a missing control 0.
    return (::IsWindowVisible(button) ? 2 : 0) | (::IsWindowEnabled(button) ? 1 : 0);
}

BOOL CMessageView::SetControlState(int id, int flags) {
    const int slot = ButtonSlot(id);
    if (slot < 0)
        return FALSE;
    const BOOL enable = (flags & 1) && m_enabled, show = (flags & 2) && m_shown;
    Apply(Item(kMessageButtons[slot]), enable, show);
    // Id 310 shares the slot of control 325 but leaves m_present alone, so the next ApplyControls
    // goes by the earlier value; the other ids record their enable result there.
    if (id != 310)
        m_present[slot] = enable;
    return TRUE;
}

BOOL CMessageView::OnDrawItem(int controlId, DRAWITEMSTRUCT* item) {
    if (controlId == 388 && m_link.m_window)
        m_link.DrawItem(item);
    return TRUE;
}

// --- support view -----------------------------------------------------------------------------------

BOOL CSupportView::Initialize(HWND dialog, void* data, const ViewTexts* texts) {
    CViewBase::Initialize(dialog, data, texts);
    const RECT d = DialogRect(), top = ItemRect(380), bottom = ItemRect(385);
    SetHorizontal();
    m_rect.top = 0;
    m_rect.bottom = bottom.top - top.top;
    m_originY = top.top - d.top;
    HideMarker(385);
    m_hInkTankViewCtrlBtn = Item(387);
    GetShutOffStatusNumbers(&m_textIds[0], &m_textIds[1]);
    m_bInkTankViewState = TRUE;
    m_inkTankButtonAllowed = FALSE;
    Apply(Item(386), FALSE, FALSE);
    return TRUE;
}

void CSupportView::ApplyControls() {
    Apply(Item(386), FALSE, FALSE);
    // The button appears only in the progress layout and once m_inkTankButtonAllowed is set, which
    // Initialize clears.
    const BOOL show = m_shown && m_inkTankButtonAllowed && m_layoutType == WLN_DLGTYPE_PROGRESS;
    Apply(m_hInkTankViewCtrlBtn, m_enabled, show);
    SetInkTankViewCtrlButtonText(nullptr);
}

BOOL CSupportView::SetViewPos(int x, int y) {
    static constexpr int kIds[] = {386, 387};
    MoveBy(kIds, int(std::size(kIds)), x, y);
    return TRUE;
}

BOOL CSupportView::SetViewStatus(CPrinterStatus* status, CProgressInfo*) {
    SetInkTankViewCtrlButtonText(status);
    return TRUE;
}

void CSupportView::SetInkTankViewCtrlButtonText(CPrinterStatus* status) {
    // The status serves only as a signal to fetch the two text ids again; its contents are not
    // read here. With null the stored ids are used, so ToggleInkTankViewState changes just which
    // of the two is shown.
    if (status)
        GetShutOffStatusNumbers(&m_textIds[0], &m_textIds[1]);
    if (m_hInkTankViewCtrlBtn)
        SetWindowTextW(m_hInkTankViewCtrlBtn, Text(UINT(m_textIds[m_bInkTankViewState ? 1 : 0])));
}

void CSupportView::ToggleInkTankViewState() {
    m_bInkTankViewState = !m_bInkTankViewState;
    SetInkTankViewCtrlButtonText(nullptr);
}

// --- tip view ---------------------------------------------------------------------------------------

namespace {

constexpr UINT kTipCount = 2200, kInkTipText = 2201, kInkTipDetail = 2202, kCartridgeTipText = 2304,
               kCartridgeTipDetail = 2404, kTipTextBase = 2300, kTipDetailBase = 2400;

} // namespace

CTipView::~CTipView() {
    StopTimer();
}

BOOL CTipView::Initialize(HWND dialog, void* data, const ViewTexts* texts) {
    CViewBase::Initialize(dialog, data, texts);
    const RECT d = DialogRect(), top = ItemRect(379), bottom = ItemRect(382), text = ItemRect(318);
    SetHorizontal();
    m_rect.top = 0;
    m_rect.bottom = bottom.top - top.top;
    m_tipsOffBottom = text.top - top.top;
    m_originY = top.top - d.top;
    HideMarker(382);
    SetIcon(Item(319), Module(), 631);

    auto exists = [&](UINT id) { return !Text(id).IsEmpty(); };
    // String 2200 gives the number of tips, from which the two special ones are taken off when
    // they exist. A count of 6 with both present leaves 4 general tips, texts 2300 to 2303 with
    // details 2400 to 2403. An empty string gives 0 and no general tips.
    int count = int(wcstol(Text(kTipCount), nullptr, 10));
    m_inkTipAvailable = exists(kInkTipText) && exists(kInkTipDetail);
    if (m_inkTipAvailable)
        --count;
    m_cartridgeTipAvailable = exists(kCartridgeTipText) && exists(kCartridgeTipDetail);
    if (m_cartridgeTipAvailable)
        --count;
    m_tips.clear();
    for (int k = 0; k < count; ++k)
        if (exists(kTipTextBase + UINT(k)) && exists(kTipDetailBase + UINT(k)))
            m_tips.emplace_back(kTipTextBase + UINT(k), kTipDetailBase + UINT(k));
    if (HWND control = Item(318)) {
        // The view pointer must be in place before the window procedure is swapped, because
        // TextProc reads it on every message. The view therefore has to outlive the control.
        SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CTipView::TextProc)));
    }
    ShowTipNow();
    return TRUE;
}

LRESULT CALLBACK CTipView::TextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto self = reinterpret_cast<CTipView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    // The tip timer's message is consumed here; other messages go on to the previous procedure,
    // including WM_DESTROY once the timer is stopped.
    if (message == WM_TIMER && wParam == kTipTimer && self->m_timer) {
        self->OnTipTimer();
        return 0;
    }
    if (message == WM_DESTROY)
        self->StopTimer();
    return CallWindowProcW(self->m_previous, window, message, wParam, lParam);
}

void CTipView::ChangeNextTip() {
    // With three tips the index runs -1, 0, 1, 2, 0. An empty list also gives 0, which
    // GetTipString answers with an empty text.
    if (m_iNowIndex < 0 || m_iNowIndex + 1 >= int(m_tips.size()))
        m_iNowIndex = 0;
    else
        ++m_iNowIndex;
}

CRefString CTipView::GetTipString() const {
    if (m_iNowIndex < 0 || m_iNowIndex >= int(m_tips.size()))
        return CRefString();
    return Text(m_tips[size_t(m_iNowIndex)].first);
}

void CTipView::ShowTipNow() {
    ChangeNextTip();
    if (HWND control = Item(318))
        SetWindowTextW(control, GetTipString());
    m_ticks = kTicksPerTip;
}

void CTipView::OnTipTimer() {
    if (--m_ticks > 0)
        return;
    // With 14 seconds or less remaining the current tip stays; at 15, or when the remaining time
    // is not valid, the next one comes. The tick count restarts either way.
    if (!(m_remainValid && m_remainSeconds <= 14)) {
        ChangeNextTip();
        if (HWND control = Item(318))
            SetWindowTextW(control, GetTipString());
    }
    m_ticks = kTicksPerTip;
}

void CTipView::StartTimer() {
    HWND control = Item(318);
    if (!m_timer && control)
        m_timer = SetTimer(control, kTipTimer, kTipPeriod, nullptr) ? kTipTimer : 0;
}

void CTipView::StopTimer() {
    if (m_timer) {
        if (HWND control = Item(318))
            KillTimer(control, kTipTimer);
        m_timer = 0;
    }
    // The index is reset even if no timer ran, so the next ChangeNextTip begins with the first
    // tip.
    m_iNowIndex = -1;
}

void CTipView::AddTip(int flag) {
    // The flag records that a special tip is in the list, which keeps it from being added twice.
    if (m_tipFlags & flag)
        return;
    if (flag == kInkTip) {
        if (!m_inkTipAvailable)
            return;
        m_tips.emplace_back(kInkTipText, kInkTipDetail);
    } else {
        if (!m_cartridgeTipAvailable)
            return;
        // The cartridge tip goes to the front, so that it is the first one shown after StopTimer
        // has reset the index; the ink tip joins the end.
        m_tips.insert(m_tips.begin(), {kCartridgeTipText, kCartridgeTipDetail});
    }
    m_tipFlags |= flag;
}

void CTipView::RemoveTip(int flag) {
    if (!(m_tipFlags & flag))
        return;
    m_tipFlags &= ~flag;
    const UINT text = flag == kInkTip ? kInkTipText : kCartridgeTipText;
    for (size_t i = 0; i < m_tips.size(); ++i)
        if (m_tips[i].first == text) {
            m_tips.erase(m_tips.begin() + ptrdiff_t(i));
            if (int(i) == int(m_tips.size()) - 1)
                --m_iNowIndex;
            break;
        }
}

void CTipView::ApplyControls() {
    Apply(Item(317), m_enabled, m_shown);
    for (int id : {318, 320, 319})
        Apply(Item(id), m_enabled && m_displayTips, m_shown && m_displayTips);
    Apply(Item(216), m_enabled, m_shown);
}

BOOL CTipView::EnableWindow(BOOL enable) {
    BOOL previous = CViewBase::EnableWindow(enable);
    ApplyControls();
    if (m_dialog && IsWindow(m_dialog))
        if (HWND button = Item(317))
            ::SetFocus(button);
    return previous;
}

BOOL CTipView::ShowWindow(BOOL show) {
    BOOL previous = CViewBase::ShowWindow(show);
    ApplyControls();
    if (show)
        StartTimer();
    else
        StopTimer();
    return previous;
}

void CTipView::GetViewSize(int* width, int* height) {
    *width = m_rect.right - m_rect.left;
    *height = (m_displayTips ? m_rect.bottom : m_tipsOffBottom) - m_rect.top;
}

BOOL CTipView::SetViewPos(int x, int y) {
    static constexpr int kOwn[] = {216, 317, 318, 320, 319};
    // The progress view's buttons and link move with this band when m_neighbour is set. Their
    // offset must be computed before MoveBy replaces the origin.
    const int dx = x - m_originX, dy = y - m_originY;
    if (m_neighbour)
        for (int id : {308, 309, 389, 411})
            if (HWND control = Item(id))
                MoveControl(control, dx, dy);
    MoveBy(kOwn, int(std::size(kOwn)), x, y);
    return TRUE;
}

BOOL CTipView::SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) {
    JobProgressRecord job{};
    PrinterStatusRecord record{};
    if (!progress || !progress->GetProgressData(&job, FALSE) || !status || !status->CopyRecord(&record))
        return TRUE;
    // The ink tip goes away only when both words are 0, and comes in on the lowest bit of a hex
    // digit in warningBits: 0x10 adds it, 0x20 leaves the list as it is.
    if (record.inkBits == 0 && record.warningBits == 0)
        RemoveTip(kInkTip);
    else if (record.warningBits & 0x11111111)
        AddTip(kInkTip);
    // The value -1 is excluded first because it would pass the mask. 0xF0F takes the lowest and
    // the third hex digit: 0x100 counts, 0x0F0 does not. Availability is part of the test, since
    // AddTip refuses a missing tip and the lasting mismatch would restart the tips on each update.
    const bool cartridge = record.logoCheck != -1 && (record.logoCheck & 0xF0F) && m_cartridgeTipAvailable;
    if (cartridge != bool(m_tipFlags & kCartridgeTip)) {
        // StopTimer clears m_timer and the index, so the running state is saved first; ShowTipNow
        // then starts at the front of the changed list.
        const BOOL running = m_timer != 0;
        StopTimer();
        if (cartridge)
            AddTip(kCartridgeTip);
        else
            RemoveTip(kCartridgeTip);
        ShowTipNow();
        if (running)
            StartTimer();
    }
    // The first record is not taken for a job change, and job id 0 is ignored. A real change moves
    // on to the next tip at once and restarts its ticks.
    if (m_ran && job.windowsJobId != 0 && job.windowsJobId != m_jobId)
        ShowTipNow();
    m_remainValid = job.auxiliaryValid != 0;
    m_remainSeconds = job.auxiliaryValue;
    m_jobId = job.windowsJobId;
    m_ran = TRUE;
    return TRUE;
}

void CTipView::SetDisplayTips(BOOL on) {
    // Normalised so that another nonzero value, such as 2, compares equal to a stored TRUE and
    // returns early.
    on = on ? TRUE : FALSE;
    if (on == m_displayTips)
        return;
    m_displayTips = on;
    for (int id : {318, 320, 319})
        Apply(Item(id), on && m_enabled, on && m_shown);
}
