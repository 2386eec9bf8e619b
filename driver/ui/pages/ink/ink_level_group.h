// The ink level group of the General page: a bar and a label per ink slot of the model across the group
// box, filled from the printer's status as the status helper reports it, and the Refresh button.
#pragma once

#include "ink_meter.h"
#include "pages/c_com_prop_sheet.h"

#include <cstdint>

class CStatusReader;

inline constexpr int kInkGroupBox = 2130, kInkFirstBar = 2131, kInkFirstLabel = 2139, kInkRefresh = 2181;
inline constexpr int kInkMaxSlots = 8;
inline constexpr UINT_PTR kInkTimer = 3;
// A helper that never answers is given up after this long on the process clock.
inline constexpr ULONGLONG kInkPollLimitMs = 30000;

// Bar width and gap of `count` bars across [left, right): the bars are widened by a fifth when every gap
// still keeps at least one pixel.
struct InkBarSpacing {
    int width, gap;
};
InkBarSpacing ComputeInkBarSpacing(int left, int right, int barWidth, int count);

class CInkLevelGroup : public CCtrlGroup {
public:
    CInkLevelGroup() = default;
    ~CInkLevelGroup();
    CInkLevelGroup(const CInkLevelGroup&) = delete;
    CInkLevelGroup& operator=(const CInkLevelGroup&) = delete;

    void Create(HWND page, PageState* state);
    void Draw(const DRAWITEMSTRUCT* item);
    void Timer(UINT_PTR id);
    // The Refresh button (2181).
    void Refresh();

    int SlotCount() const { return slotCount_; }
    int LayoutMode() const { return layoutMode_; }
    CInkMeter* Meter() const { return meter_; }
    CStatusReader* Reader() const { return reader_; }

private:
    struct InkSlot {
        int barId, labelId;
        UINT labelString;
        int color;
    };
    void layOutBars();
    void startStatus();
    void startPolling(UINT ms);
    void drawInkBars();
    void showNoData();
    bool countryListed();

    InkSlot slots_[kInkMaxSlots] = {};
    CInkMeter* meter_ = nullptr;
    int16_t slotCount_ = 0;
    CStatusReader* reader_ = nullptr;
    int16_t layoutMode_ = 0;
    ULONGLONG pollStart_ = 0;
};
