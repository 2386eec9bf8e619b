/*
 * Sets up the row of ink bars on a dialog page and fills it from the printer's status. Create
 * builds the meter and the slot table, places the controls and asks for the status; a reply
 * without an error is drawn at once, otherwise a timer polls until the helper answers or the time
 * limit passes. Timer and Refresh need the reader and Draw needs the meter, so they do nothing
 * before Create has made them. drawInkBars turns a reply into one meter command per bar, and the
 * repaint comes back through Draw.
 */
#include "ink_level_group.h"

#include "entry/c_ox_res.h"
#include "entry/monitor_launch.h"

#include "c_data.h"
#include "config/c_status_reader.h"

#include <algorithm>
#include <new>

namespace {

// layoutMode_ starts at 0, which equals kOneBarPerInk, so the mode alone does not prove that bars
// exist.
constexpr int kOneBarPerInk = 0, kNoBars = 2;
constexpr DWORD kModelBarsPerInk = 512;
constexpr DWORD kHideInkLevels = 8;
// kCartridgeLetter is one of the kLetterStates bits, so a state with it also becomes unknown in
// drawInkBars.
constexpr LONG kLetterStates = 0x0F, kUnknownState = 0x8000, kLevelState = 0x10, kCartridgeLetter = 0x8;
constexpr LONG kFieldMarkedState = 0x8018;

HWND item(HWND page, int id) {
    return page ? GetDlgItem(page, id) : nullptr;
}

} // namespace

InkBarSpacing ComputeInkBarSpacing(int left, int right, int barWidth, int count) {
    // There are count + 1 gaps, one before each bar and one after the last. For 300 pixels and six
    // bars of 30, the wider bars take 6 * 36 = 216, and the 84 left give seven gaps of 12.
    if (count <= 0)
        return {barWidth, 0};
    const int usable = right - left;
    int width = barWidth;
    int free = usable - count * width;
    if (free > 0) {
        const int wider = width * 120 / 100;
        const int widerFree = usable - count * wider;
        if (widerFree > 0 && widerFree >= count + 1) {
            width = wider;
            free = widerFree;
        }
    }
    return {width, free / (count + 1)};
}

CInkLevelGroup::~CInkLevelGroup() {
    delete reader_;
    delete meter_;
}

void CInkLevelGroup::Create(HWND page, PageState* state) {
    Bind(page, state);
    if (!settings || !resources)
        return;
    meter_ = new (std::nothrow) CInkMeter(resources->LanguageModule());
    if (!meter_)
        return;
    // The clamp keeps every slot index inside slots_ and, at 8 at most, inside the 16 codes read
    // below.
    slotCount_ = static_cast<int16_t>(std::clamp(settings->GetInkCount(), 0, kInkMaxSlots));
    layoutMode_ = settings->TestModelCapabilities(kModelBarsPerInk) ? kOneBarPerInk : kNoBars;
    // Without bar records the count drops to 0, so the later loops over the slots do nothing.
    if (layoutMode_ == kOneBarPerInk && !meter_->AllocateBars(slotCount_))
        slotCount_ = 0;
    if (layoutMode_ == kOneBarPerInk) {
        BYTE codes[16] = {};
        settings->GetInkSlotCodes(codes, sizeof codes);
        for (int i = 0; i < slotCount_; ++i) {
            const int color = CInkMeter::InkCodeToColor(codes[i]);
            slots_[i] = {kInkFirstBar + i, kInkFirstLabel + i, CInkMeter::GetColorLabelId(color), color};
        }
    }
    // Leaving here skips startStatus, so reader_ stays null and no timer is started.
    if (settings->TestDisplayFlags(kHideInkLevels)) {
        ShowWindow(item(page, kInkGroupBox), SW_HIDE);
        if (layoutMode_ == kOneBarPerInk)
            for (int i = 0; i < slotCount_; ++i)
                ShowWindow(item(page, slots_[i].barId), SW_HIDE);
        return;
    }
    if (layoutMode_ == kOneBarPerInk) {
        HINSTANCE language = resources->LanguageModule();
        for (int i = 0; i < slotCount_; ++i) {
            meter_->AttachBar(page, slots_[i].barId, slots_[i].color, i);
            // The text stays empty for a colour without a label string, which clears the label.
            WCHAR text[64] = {};
            if (language && slots_[i].labelString)
                LoadStringW(language, slots_[i].labelString, text, 64);
            if (HWND label = item(page, slots_[i].labelId))
                SetWindowTextW(label, text);
        }
        // Bar ids 2131 to 2138 run right up to the label ids from 2139, so more slots would need
        // new ids.
        for (int i = slotCount_; i < kInkMaxSlots; ++i)
            for (int id : {kInkFirstBar + i, kInkFirstLabel + i})
                if (HWND control = item(page, id)) {
                    EnableWindow(control, FALSE);
                    ShowWindow(control, SW_HIDE);
                }
        layOutBars();
    }
    startStatus();
}

void CInkLevelGroup::layOutBars() {
    HWND box = item(dialog, kInkGroupBox), refresh = item(dialog, kInkRefresh), first = item(dialog, kInkFirstBar);
    if (!box || !refresh || !first || slotCount_ <= 0)
        return;
    RECT boxRect{}, refreshRect{}, firstRect{};
    GetWindowRect(box, &boxRect);
    GetWindowRect(refresh, &refreshRect);
    GetWindowRect(first, &firstRect);
    // Window rectangles are on the screen; the bars are placed in the page's client coordinates.
    POINT origin{boxRect.left, 0}, end{refreshRect.left - 5, 0};
    // The row runs from the left edge of the group box to 5 pixels before the Refresh button.
    ScreenToClient(dialog, &origin);
    ScreenToClient(dialog, &end);
    const InkBarSpacing spacing =
        ComputeInkBarSpacing(origin.x, end.x, firstRect.right - firstRect.left, slotCount_);
    for (int i = 0; i < slotCount_; ++i) {
        const int x = origin.x + spacing.width * i + spacing.gap * (i + 1);
        for (int id : {slots_[i].barId, slots_[i].labelId}) {
            HWND control = item(dialog, id);
            if (!control)
                continue;
            RECT r{};
            GetWindowRect(control, &r);
            // Only x and the width change; the control's own top is converted so that it keeps its
            // row and height.
            POINT top{r.left, r.top};
            ScreenToClient(dialog, &top);
            MoveWindow(control, x, top.y, spacing.width, r.bottom - r.top, TRUE);
            InvalidateRect(control, nullptr, TRUE);
        }
    }
}

// Windows raises periods under 10 ms to 10 ms, and setting the same timer id again replaces the
// running timer.
void CInkLevelGroup::startPolling(UINT ms) {
    SetTimer(dialog, kInkTimer, ms, nullptr);
}

void CInkLevelGroup::startStatus() {
    reader_ = settings->CreateStatusReader();
    if (!reader_)
        return;
    if (reader_->Refresh() == 0) {
        if (!CStatusReader::IsError(reader_->GetErrorFlags())) {
            // A reply without warnings is shown as it is: no helper, no polling.
            if (layoutMode_ == kOneBarPerInk)
                drawInkBars();
            return;
        }
        reader_->LaunchStatusHelper();
    }
    pollStart_ = GetTickCount64();
    startPolling(5);
}

void CInkLevelGroup::Timer(UINT_PTR id) {
    if (id != kInkTimer || !reader_)
        return;
    // Window timers repeat, so this one is stopped first and started again only while the request
    // is still pending.
    KillTimer(dialog, kInkTimer);
    switch (reader_->GetRequestState()) {
    case 2:
        reader_->ReadStatusReply();
        if (layoutMode_ == kOneBarPerInk)
            drawInkBars();
        break;
    case 1:
        if (layoutMode_ == kOneBarPerInk)
            showNoData();
        break;
    case 0:
    case -1:
        // A helper that died leaves its state at 0 for good.
        if (GetTickCount64() - pollStart_ >= kInkPollLimitMs) {
            if (layoutMode_ == kOneBarPerInk)
                showNoData();
            break;
        }
        startPolling(1);
        break;
    default:
        break;
    }
}

void CInkLevelGroup::Refresh() {
    if (!reader_)
        return;
    reader_->stPresent = 0;
    reader_->erPresent = 0;
    reader_->wrPresent = 0;
    reader_->LaunchStatusHelper();
    // A new request gets the full 30 seconds, whatever the previous one had used.
    pollStart_ = GetTickCount64();
    startPolling(5);
}

void CInkLevelGroup::Draw(const DRAWITEMSTRUCT* drawn) {
    if (!drawn || !meter_ || layoutMode_ != kOneBarPerInk)
        return;
    for (int i = 0; i < slotCount_; ++i)
        if (int(drawn->CtlID) == slots_[i].barId)
            meter_->Paint(drawn, i);
}

void CInkLevelGroup::showNoData() {
    for (int i = 0; i < slotCount_; ++i)
        meter_->ShowNoData(dialog, slots_[i].barId, slotCount_, i);
}

bool CInkLevelGroup::countryListed() {
    return IsUserNationListed(settings, u"InkLevel");
}

void CInkLevelGroup::drawInkBars() {
    const DWORD flags = reader_->GetErrorFlags();
    if (flags == kStatusFlagNoStatus) {
        EnableWindow(item(dialog, kInkGroupBox), FALSE);
        showNoData();
        return;
    }
    if (!reader_->iqLevels)
        return;
    const bool listed = countryListed();
    // Entry 0 holds the number of levels and the levels follow from entry 1; slots beyond that
    // number stay at 0.
    const int replied = reader_->iqLevels[0];
    int32_t levels[kInkMaxSlots] = {};
    for (int i = 0; i < slotCount_ && i < replied; ++i)
        levels[i] = reader_->iqLevels[i + 1];
    // Entry 0 is the count of the bytes that follow, and bit n of any of them marks slot n: {2,
    // 0x01, 0x04} marks slots 0 and 2.
    auto markedByField36 = [this](int slot) {
        const BYTE* list = reader_->record36List.get();
        if (!list)
            return false;
        for (int k = 1; k <= list[0]; ++k)
            if (list[k] & (1u << slot))
                return true;
        return false;
    };
    for (int i = 0; i < slotCount_; ++i) {
        // Low warnings use bits 0 to 7 and empty warnings bits 10 to 17; slot 2 is low with 0x4
        // and empty with 0x1000.
        const bool empty = (flags & (1u << (10 + i))) != 0;
        LONG s = reader_->iqFlags && i < reader_->iqFlags[0] ? reader_->iqFlags[i + 1] : 0;
        if (s & kLetterStates)
            s |= kUnknownState;
        // Only a state of exactly 0x10 is replaced. The new 0x8018 contains both kUnknownState and
        // kCartridgeLetter, so the bar is shown as unknown with letter kind 1.
        if (!listed && s == kLevelState && !empty && markedByField36(i))
            s = kFieldMarkedState;
        // Unknown is tested first and so wins over the empty and low warnings.
        if (s & kUnknownState) {
            meter_->ShowUnknown(dialog, slots_[i].barId, slotCount_, (s & kCartridgeLetter) ? 1 : 0, i);
        } else if (!empty) {
            const int command = (flags & (1u << i)) ? kInkBarLow : kInkBarLevels;
            meter_->SetLevels(dialog, slots_[i].barId, command, levels, slotCount_, 0, i);
        } else {
            meter_->SetLevels(dialog, slots_[i].barId, kInkBarEmpty, levels, slotCount_, 0, i);
        }
    }
}
