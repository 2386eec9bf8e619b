/*
 * Turns printer status records into commands for the meter controls of the ink tanks and the
 * maintenance tank. Both views build on CMeterViewBase, whose Send passes WM_USER commands, where
 * asked with the address of one reused m_record, so its fields must be set before the send that
 * needs them. A status goes through a count check, then Levels, the level commands and
 * ApplyConditions; a failed check ends in Blank. m_statusValid carries the outcome over to
 * EnableWindow, which enables controls only while it is set.
 */
#include "ink_views.h"

#include "base_info.h"
#include "ink_meter.h"
#include "prn_ink_info.h"

#include <algorithm>

namespace {

constexpr COLORREF kMeterBackground = 0xFFFFFF;
constexpr int kCommandBackground = 26, kCommandLevel = 14, kCommandBlank = 18;

// The tables end with a row whose meter is 0, which the other loops over rows rely on as well.
int MeterCount(const MeterRow* rows) {
    int n = 0;
    while (rows[n].meter)
        ++n;
    return n;
}

} // namespace

void CMeterViewBase::GetViewSize(int* width, int* height) {
    *width = m_rect.right - m_rect.left;
    *height = m_rect.bottom - m_rect.top;
}

BOOL CMeterViewBase::Destroy() {
    UnregisterMeterClasses(Module());
    return TRUE;
}

// SendMessageW returns after the control has handled the command, so m_record can be refilled for
// the next send straight away. A missing control is skipped.
void CMeterViewBase::Send(int meter, int command, bool withRecord) {
    if (HWND control = Item(meter))
        SendMessageW(control, WM_USER, WPARAM(command), withRecord ? reinterpret_cast<LPARAM>(&m_record) : 0);
}

// The kind field serves twice: it carries the background colour for the first command and the
// meter's kind for the second. The two sends must therefore stay separate and in this order.
void CMeterViewBase::SetUpMeter(const MeterRow& row, int index, int kind) {
    m_record.kind = int32_t(kMeterBackground);
    Send(row.meter, kCommandBackground, true);
    m_record.kind = kind;
    m_record.meterIndex = index;
    m_record.heightPercent = row.heightPercent;
    m_record.firstWord = 0;
    m_record.secondWord = -1;
    m_record.viewModule = Module();
    Send(row.meter, row.setupCommand, true);
}

// Clearing m_statusValid keeps a later EnableWindow(TRUE) from enabling controls until a usable
// status arrives. For this command the kind field holds the expected count.
void CMeterViewBase::Blank(const MeterRow* rows) {
    m_statusValid = FALSE;
    m_record.kind = m_expectedCount;
    std::fill(std::begin(m_record.level), std::end(m_record.level), 0);
    m_record.firstWord = 0;
    m_record.secondWord = 0;
    for (const MeterRow* row = rows; row->meter; ++row)
        Send(row->meter, kCommandBlank, true);
}

// Remains of 253 to 255 keep the meter's level: the slot says full, but no level command goes out.
void CMeterViewBase::Levels(const MeterRow* rows, const uint8_t* remains, int count) {
    // A remain of 40 is stored and sent as 40, and 120 is capped to 100 and sent, while 254 is
    // stored as 100 and not sent. Slots at or past count keep their stored level and are marked as
    // not to be sent.
    const int meters = MeterCount(rows);
    for (int i = 0; i < meters && i < 4; ++i) {
        m_sendLevel[i] = false;
        if (i >= count)
            continue;
        const int b = remains[i];
        if (b >= 253 && b <= 255) {
            m_record.level[i] = 100;
        } else {
            m_record.level[i] = std::min(b, 100);
            m_sendLevel[i] = true;
        }
    }
}

void CMeterViewBase::ApplyConditions(const MeterRow* rows, int count, uint64_t warnings, int warningLane,
                                     uint64_t errors, int errorLane) {
    // Each meter owns a lane of bits, and a condition's bit is counted from the start of its lane:
    // with lanes of 8, bit 2 of meter 3 is bit 26. Positions from 64 up are skipped, as shifting a
    // 64-bit value that far is undefined.
    auto apply = [&](const ConditionRow* list, size_t n, uint64_t bits, int lane, int severity) {
        for (size_t c = 0; c < n; ++c)
            for (int i = 0; i < count; ++i) {
                const int bit = lane * i + list[c].bit;
                if (bit >= 64 || !((bits >> bit) & 1))
                    continue;
                // The mark and the severity, 0 for warnings and 1 for errors, stay in m_record
                // after the send.
                if (list[c].withRecord) {
                    m_record.firstWord = list[c].mark;
                    m_record.secondWord = severity;
                }
                Send(rows[i].meter, list[c].command, list[c].withRecord != 0);
            }
    };
    // Warnings go out before errors, so where a meter has both, the error command is the last it
    // receives.
    apply(kWarningConditions, std::size(kWarningConditions), warnings, warningLane, 0);
    apply(kErrorConditions, std::size(kErrorConditions), errors, errorLane, 1);
}

// --- ink tank view ----------------------------------------------------------------------------------

BOOL CInkTankView::Initialize(HWND dialog, void* data, const ViewTexts* texts) {
    CViewBase::Initialize(dialog, data, texts);
    m_record.viewModule = Module();
    m_expectedCount = GetModelProfile().inkColorNum;
    // Uses the codes already in m_codes; SetViewStatus sets the meters up again once a status
    // brings different ones.
    SetInkInfo(dialog, m_codes);
    for (const MeterRow* row = kInkMeterRows; row->meter; ++row)
        Send(row->meter, row->levelCommand, true);
    if (HWND caption = Item(30601))
        SetWindowTextW(caption, u"");
    SetLabels();

    // The template's marker controls define the view's size: the height runs from 385 to 381, or
    // to 30603 in the detail layout. SetHorizontal comes before the copy so that both rectangles
    // share left and right. The markers are hidden once measured.
    const RECT d = DialogRect(), top = ItemRect(385), bottom = ItemRect(381), detail = ItemRect(30603);
    SetHorizontal();
    m_rect.top = 0;
    m_rect.bottom = bottom.top - top.top;
    m_detailRect = m_rect;
    m_detailRect.bottom = detail.top - top.top;
    m_originY = top.top - d.top;
    HideMarker(381);
    HideMarker(30603);
    return TRUE;
}

// Meters are numbered from 1 for the control, while codes and rows count from 0.
void CInkTankView::SetInkInfo(HWND, const short codes[4]) {
    for (int i = 0; i < 4; ++i)
        SetUpMeter(kInkMeterRows[i], i + 1, LookupStatusTable(codes[i]));
}

void CInkTankView::SetLabels() {
    CPrnInkInfo info(BaseInfo().m_printerName, Module());
    for (int i = 0; i < 4; ++i)
        if (HWND label = Item(kInkMeterRows[i].label)) {
            // Cleared first, so a failed lookup leaves an empty label and not the previous ink's
            // text.
            SetWindowTextW(label, u"");
            CRefString text;
            if (GetInkLabel(&info, m_codes[i], i, &text))
                SetWindowTextW(label, text);
        }
}

// The rectangle follows the layout, so m_layoutType must be set before the window restacks its
// views.
void CInkTankView::GetViewSize(int* width, int* height) {
    const RECT& r = m_layoutType == WLN_DLGTYPE_DETAIL ? m_detailRect : m_rect;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

// Works in two stages: without a status, a copied record or the expected ink count, the meters are
// blanked and the frame disabled. Otherwise changed ink codes are taken over first, then levels
// and conditions are sent.
BOOL CInkTankView::SetViewStatus(CPrinterStatus* status, CProgressInfo*) {
    const bool detail = m_layoutType == WLN_DLGTYPE_DETAIL;
    const bool anotherModel = status && status->RealStatus() == 16;
    PrinterStatusRecord record{};
    if (!status || !status->CopyRecord(&record) || record.inkCount != m_expectedCount) {
        Blank(kInkMeterRows);
        if (HWND caption = Item(30601)) {
            SetWindowTextW(caption, u"");
            ::ShowWindow(caption, SW_HIDE);
        }
        if (detail) {
            ::EnableWindow(Item(30602), FALSE);
            ::EnableWindow(Item(30600), !anotherModel);
        } else {
            ::EnableWindow(Item(311), FALSE);
        }
        return TRUE;
    }
    // Compared as unsigned 16-bit values: a stored -1 and a record's 65535 are the same code, but
    // would differ after promotion to int.
    if (!std::equal(m_codes, m_codes + 4, record.inkCode,
                    [](short a, uint16_t b) { return uint16_t(a) == b; })) {
        short codes[4];
        for (int i = 0; i < 4; ++i)
            codes[i] = short(record.inkCode[i]);
        SetInkInfo(m_dialog, codes);
        // Has to precede SetLabels, which reads its codes from m_codes.
        std::copy(codes, codes + 4, m_codes);
        SetLabels();
    }
    m_statusValid = TRUE;
    ::EnableWindow(Item(detail ? 30602 : 311), TRUE);
    // Fills the levels before the sends below, as the level command takes them from m_record. This
    // happens in a disabled view too, though nothing is sent then.
    Levels(kInkMeterRows, record.inkRemain, std::min(m_expectedCount, 4));
    if (detail) {
        ::ShowWindow(Item(30601), SW_SHOW);
        ::EnableWindow(Item(30600), !anotherModel);
    }
    if (m_enabled) {
        for (int i = 0; i < 4; ++i) {
            ::EnableWindow(Item(kInkMeterRows[i].meter), TRUE);
            if (m_sendLevel[i])
                Send(kInkMeterRows[i].meter, kInkMeterRows[i].levelCommand, true);
        }
        // Warnings use 4 bits per ink and errors 8: condition bit 1 of the third ink is warning
        // bit 9 and error bit 17.
        ApplyConditions(kInkMeterRows, 4, record.warningBits, 4, record.inkBits, 8);
    }
    return TRUE;
}

// Disabling blanks the meters but leaves m_statusValid alone, so the view can be enabled again
// without a new status. Enabling does not send levels; they go out with the next SetViewStatus.
BOOL CInkTankView::EnableWindow(BOOL enable) {
    BOOL previous = CViewBase::EnableWindow(enable);
    const int frame = m_layoutType == WLN_DLGTYPE_DETAIL ? 30602 : 311;
    if (!enable) {
        m_record.firstWord = 0;
        for (const MeterRow* row = kInkMeterRows; row->meter; ++row)
            Send(row->meter, kCommandBlank, true);
    }
    // Disabling goes through in either case, while enabling waits for a valid status.
    if (!enable || m_statusValid) {
        ::EnableWindow(Item(frame), enable);
        for (const MeterRow* row = kInkMeterRows; row->meter; ++row)
            ::EnableWindow(Item(row->label), enable);
    }
    return previous;
}

BOOL CInkTankView::ShowWindow(BOOL show) {
    BOOL previous = CViewBase::ShowWindow(show);
    // Hiding makes the status invalid, and showing makes it valid at once, so an
    // EnableWindow(TRUE) that follows takes effect without waiting for SetViewStatus.
    m_statusValid = show;
    const int mode = show ? SW_SHOW : SW_HIDE;
    for (const MeterRow* row = kInkMeterRows; row->meter; ++row)
        ::ShowWindow(Item(row->meter), mode);
    // The type may have changed since the last call, so the controls of the other layout are
    // hidden here as well.
    if (m_layoutType == WLN_DLGTYPE_DETAIL) {
        ::ShowWindow(Item(30602), mode);
        ::ShowWindow(Item(30600), mode);
        ::ShowWindow(Item(30601), SW_SHOW);
        ::ShowWindow(Item(311), SW_HIDE);
    } else {
        ::ShowWindow(Item(30602), SW_HIDE);
        ::ShowWindow(Item(30600), SW_HIDE);
        if (HWND caption = Item(30601)) {
            SetWindowTextW(caption, u"");
            ::ShowWindow(caption, SW_HIDE);
        }
        ::ShowWindow(Item(311), mode);
    }
    for (const MeterRow* row = kInkMeterRows; row->meter; ++row)
        ::ShowWindow(Item(row->label), mode);
    return previous;
}

BOOL CInkTankView::SetViewPos(int x, int y) {
    // Holds the frames of both layouts, so the one not on show moves along with the meters.
    static constexpr int kIds[] = {390, 359, 391, 360, 392, 361, 393, 362, 311, 30602, 30600, 30601};
    MoveBy(kIds, int(std::size(kIds)), x, y);
    return TRUE;
}

// --- maintenance tank view --------------------------------------------------------------------------

BOOL CMaintenanceTankView::Initialize(HWND dialog, void* data, const ViewTexts* texts) {
    CViewBase::Initialize(dialog, data, texts);
    m_record.viewModule = Module();
    m_expectedCount = GetModelProfile().maintenanceTankNum;
    SetTankInfo(dialog);
    Send(491, kCommandLevel, true);
    if (HWND caption = Item(490)) {
        // The caption comes from the model's profile section; without a path, a model or an entry
        // it is set to an empty text.
        WCHAR text[260] = {};
        if (texts && texts->profilePath && texts->modelId)
            GetPrivateProfileStringW(texts->modelId, u"MAINTENANCEBOX", u"", text, 260, texts->profilePath);
        SetWindowTextW(caption, text);
    }
    // Starts at 381, the marker that ends the ink tank view, and runs down to 450. Marker 381 is
    // hidden by then, but its rectangle can still be read.
    const RECT d = DialogRect(), top = ItemRect(381), bottom = ItemRect(450);
    SetHorizontal();
    m_rect.top = 0;
    m_rect.bottom = bottom.top - top.top;
    m_originY = top.top - d.top;
    HideMarker(450);
    return TRUE;
}

void CMaintenanceTankView::SetTankInfo(HWND) {
    SetUpMeter(kTankMeterRows[0], 1, 1);
}

// Follows the ink tank view's steps without ink codes or layouts. A tank count other than the
// model's blanks the meter.
BOOL CMaintenanceTankView::SetViewStatus(CPrinterStatus* status, CProgressInfo*) {
    PrinterStatusRecord record{};
    if (!status || !status->CopyRecord(&record) || record.tankCount != m_expectedCount) {
        Blank(kTankMeterRows);
        ::EnableWindow(Item(451), FALSE);
        return TRUE;
    }
    m_statusValid = TRUE;
    ::EnableWindow(Item(451), TRUE);
    ::EnableWindow(Item(490), TRUE);
    Levels(kTankMeterRows, record.tankRemain, std::min(m_expectedCount, 1));
    if (m_enabled) {
        ::EnableWindow(Item(491), TRUE);
        if (m_sendLevel[0])
            Send(491, kCommandLevel, true);
        // With a single meter the lane index is 0, so condition bits are read as they stand and
        // the lane widths have no effect.
        ApplyConditions(kTankMeterRows, 1, record.secondWarningBits, 4, record.tankBits, 8);
    }
    return TRUE;
}

BOOL CMaintenanceTankView::EnableWindow(BOOL enable) {
    BOOL previous = CViewBase::EnableWindow(enable);
    // Enabling waits for a status that passed the count check, as in the ink tank view, and also
    // for the meter control to exist.
    if (!enable) {
        m_record.firstWord = 0;
        Send(491, kCommandBlank, true);
        ::EnableWindow(Item(451), FALSE);
        ::EnableWindow(Item(490), FALSE);
    } else if (m_statusValid && Item(491)) {
        ::EnableWindow(Item(451), TRUE);
        ::EnableWindow(Item(490), TRUE);
    }
    return previous;
}

// Unlike the ink tank view this leaves m_statusValid as it is, so SetViewStatus alone can make it
// TRUE here.
BOOL CMaintenanceTankView::ShowWindow(BOOL show) {
    BOOL previous = CViewBase::ShowWindow(show);
    for (int id : {491, 451, 490})
        ::ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE);
    return previous;
}

BOOL CMaintenanceTankView::SetViewPos(int x, int y) {
    static constexpr int kIds[] = {491, 490, 451};
    MoveBy(kIds, int(std::size(kIds)), x, y);
    return TRUE;
}
