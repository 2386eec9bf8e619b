// The bars of the ink level group: one bar record per ink slot, bound to its owner-drawn control, and
// the ink colours with their bar colours and label strings.
#pragma once

#include "ink_bar.h"

#include <windows.h>

#include <cstdint>

class CInkMeter {
public:
    explicit CInkMeter(HINSTANCE instance) : instance_(instance) {}
    virtual ~CInkMeter();
    CInkMeter(const CInkMeter&) = delete;
    CInkMeter& operator=(const CInkMeter&) = delete;

    // Ink colour of a model slot code: code + 1 for 1 to 15, else 0.
    static int16_t InkCodeToColor(int16_t code);
    // The label string of an ink colour, 0 for none.
    static UINT GetColorLabelId(int color);
    // The painter's colour code of an ink colour, 0 for none.
    static int GetBarColorCode(int color);

    // A zero-filled block of `count` bar records (the previous block is freed); false when it cannot be made.
    bool AllocateBars(int count);
    int BarCount() const { return count_; }
    InkBarRecord* Bar(int index);

    void AttachBar(HWND page, int barId, int color, int index);
    void ShowUnknown(HWND page, int barId, int slotCount, int letterKind, int index);
    void ShowNoData(HWND page, int barId, int slotCount, int index);
    // A level command (14, 15 or 16) with the levels of slots 1 .. slotCount; the control is invalidated.
    void SetLevels(HWND page, int barId, int command, const int32_t* levels, int slotCount, int mark, int index);
    void Paint(const DRAWITEMSTRUCT* item, int index);

private:
    void freeBars();
    void run(HWND page, int barId, int index, int command, InkBarParams& params);

    HINSTANCE instance_;
    HGLOBAL block_ = nullptr;
    InkBarRecord* bars_ = nullptr;
    int16_t count_ = 0;
};
