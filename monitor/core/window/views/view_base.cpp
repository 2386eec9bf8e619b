/*
 * Holds the machinery the status dialog's views share. Initialize stores the dialog and the
 * resource module, and the item, text and move helpers work from those two. EnableWindow and
 * ShowWindow here just record flags and leave the controls to the derived view. Movement is
 * relative: a view remembers the origin its band stands at, and MoveBy shifts the controls by the
 * difference to the new one. The label lookups go through one table keyed by index and code.
 */
#include "view_base.h"

#include "base_info.h"
#include "prn_ink_info.h"

#include <cstring>

const WCHAR* DialogTypeName(int type) {
    switch (type) {
    case WLN_DLGTYPE_POPUP:
        return u"WLN_DLGTYPE_POPUP";
    case WLN_DLGTYPE_DETAIL:
        return u"WLN_DLGTYPE_DETAIL";
    case WLN_DLGTYPE_PROGRESS:
        return u"WLN_DLGTYPE_PROGRESS";
    case WLN_DLGTYPE_HIDEPROGRESS:
        return u"WLN_DLGTYPE_HIDEPROGRESS";
    }
    return u"";
}

BOOL CProgressInfo::GetProgressData(JobProgressRecord* out, BOOL force) const {
    if (!out)
        return FALSE;
    // A valid record whose option word is 0 is held back unless force is exactly 1; another
    // nonzero force, such as 2, does not release it.
    if (m_valid && (m_record.option != 0 || force == 1)) {
        *out = m_record;
        return TRUE;
    }
    // Zeroing the output keeps a caller that ignores the result from reading an earlier job's
    // values.
    std::memset(out, 0, sizeof *out);
    return FALSE;
}

void CProgressInfo::SetProgressData(const JobProgressRecord& record) {
    m_valid = TRUE;
    m_record = record;
}

int DialogFrame() {
    return GetSystemMetrics(SM_CYDLGFRAME);
}

int CaptionHeight() {
    return GetSystemMetrics(SM_CYCAPTION);
}

BOOL CViewBase::Initialize(HWND dialog, void* data, const ViewTexts*) {
    m_dialog = dialog;
    m_data = data;
    return TRUE;
}

BOOL CViewBase::Destroy() {
    return TRUE;
}

BOOL CViewBase::IsWindowEnabled() {
    return m_enabled;
}

BOOL CViewBase::EnableWindow(BOOL enable) {
    BOOL previous = m_enabled;
    m_enabled = enable;
    return previous;
}

BOOL CViewBase::IsWindowVisible() {
    return m_shown;
}

BOOL CViewBase::ShowWindow(BOOL show) {
    BOOL previous = m_shown;
    m_shown = show;
    return previous;
}

BOOL CViewBase::SetFocus() {
    return FALSE;
}

BOOL CViewBase::OnDrawItem(int, DRAWITEMSTRUCT*) {
    return TRUE;
}

// The control keeps its place relative to the client area, moved by (dx, dy). The client origin comes
// from the dialog itself: on a framed dialog it lies F and F + C inside the window rectangle, but our
// windows draw no frame, and subtracting the metrics there would shift every control on each layout.
BOOL CViewBase::MoveControl(HWND control, int dx, int dy) {
    if (!control || !m_dialog)
        return TRUE;
    RECT r{};
    GetWindowRect(control, &r);
    POINT p{r.left, r.top};
    // SetWindowPos places a child in its parent's client units, so the screen position is
    // converted first. With the client origin at screen (100, 200), a control at (150, 260), dx 0
    // and dy 10, p is (50, 60) and the control goes to (50, 70).
    ScreenToClient(m_dialog, &p);
    SetWindowPos(control, nullptr, p.x + dx, p.y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

RECT CViewBase::ItemRect(int id) const {
    RECT r{};
    if (HWND control = Item(id))
        GetWindowRect(control, &r);
    return r;
}

RECT CViewBase::DialogRect() const {
    RECT r{};
    if (m_dialog)
        GetWindowRect(m_dialog, &r);
    return r;
}

void CViewBase::SetHorizontal() {
    const RECT d = DialogRect();
    m_rect.left = DialogFrame();
    m_rect.right = d.right - d.left - DialogFrame();
    m_originX = DialogFrame();
}

void CViewBase::HideMarker(int id) const {
    if (HWND marker = Item(id))
        ::ShowWindow(marker, SW_HIDE);
}

void CViewBase::MoveBy(const int* ids, int count, int x, int y) {
    // With the origin at (3, 26), a call for (3, 126) moves each control down by 100; repeating
    // the call moves nothing, because the origin has been updated.
    const int dx = x - m_originX, dy = y - m_originY;
    for (int i = 0; i < count; ++i)
        if (HWND control = Item(ids[i]))
            MoveControl(control, dx, dy);
    m_originX = x;
    m_originY = y;
}

void CViewBase::Apply(HWND control, BOOL enable, BOOL show) {
    if (!control)
        return;
    ::EnableWindow(control, enable);
    ::ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

CRefString CViewBase::Text(UINT id) const {
    CRefString text;
    if (id)
        text.LoadString(id, Module());
    return text;
}

namespace {

const CartridgeLabelRow* FindLabelRow(short code, int index) {
    // Both index and code must match: index 1 with code 3 finds name 31401 and column 2, index 1
    // with code 4 finds nothing. The row with index -1 ends the table.
    for (const CartridgeLabelRow* row = kCartridgeLabels; row->index != -1; ++row)
        if (row->index == index && row->code == code)
            return row;
    return nullptr;
}

} // namespace

int GetInkLabel(CPrnInkInfo* info, short code, int index, CRefString* out) {
    const CartridgeLabelRow* row = FindLabelRow(code, index);
    if (!row || !info || !out)
        return 0;
    WCHAR vertical[260] = {};
    info->GetVifInkInfoVertical(BaseInfo().m_printerName, row->column, vertical);
    *out = vertical;
    return 1;
}

int GetCartridgeColorLabel(CPrnInkInfo* info, short code, int index, CRefString* name, CRefString* vertical) {
    const CartridgeLabelRow* row = FindLabelRow(code, index);
    if (!row || !info)
        return 0;
    WCHAR text[260] = {};
    if (name) {
        info->GetCardridgeTypeName(row->nameId, text);
        *name = text;
    }
    if (vertical) {
        // The buffer may still hold the name from the step above, so it is emptied before its
        // second use.
        text[0] = 0;
        info->GetVifInkInfoVertical(BaseInfo().m_printerName, row->column, text);
        *vertical = text;
    }
    return 1;
}
