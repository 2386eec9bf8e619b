/*
 * Owns the memory of the bar records and turns level, unknown and no-data requests into bar
 * commands. AllocateBars must succeed before the other bar methods have an effect, and AttachBar
 * configures a record with its colour. The request methods fill an InkBarParams and hand it to
 * run, which completes it, updates the record and invalidates the control; Paint later draws from
 * that record.
 */
#include "ink_meter.h"

#include <algorithm>

namespace {

struct InkColor {
    int color;
    UINT label;
    int barCode;
};
// Bar codes are not unique: colours 2, 9 and 10 share code 1, so a code cannot be turned back into
// a colour. Colour 8 has a bar code but no label.
constexpr InkColor kInkColors[] = {
    {2, 2300, 1},  {3, 2301, 2},  {4, 2302, 3},  {5, 2303, 4},   {6, 2304, 5},   {7, 2305, 6},
    {8, 0, 7},     {9, 2307, 1},  {10, 2306, 1}, {11, 2308, 8},  {12, 2310, 9},  {13, 2311, 10},
    {14, 2312, 11}, {15, 2309, 12}, {16, 2314, 13},
};

const InkColor* find(int color) {
    for (const InkColor& c : kInkColors)
        if (c.color == color)
            return &c;
    return nullptr;
}

constexpr int kFullLevel = 100;

} // namespace

int16_t CInkMeter::InkCodeToColor(int16_t code) {
    return code >= 1 && code <= 15 ? static_cast<int16_t>(code + 1) : int16_t{0};
}

UINT CInkMeter::GetColorLabelId(int color) {
    const InkColor* c = find(color);
    return c ? c->label : 0;
}

int CInkMeter::GetBarColorCode(int color) {
    const InkColor* c = find(color);
    return c ? c->barCode : 0;
}

CInkMeter::~CInkMeter() {
    freeBars();
}

void CInkMeter::freeBars() {
    // The palette handles live inside the block, so they are deleted before the memory goes.
    for (int i = 0; i < count_; ++i)
        if (InkBarRecord* bar = Bar(i); bar->palette)
            DeleteObject(bar->palette);
    if (block_) {
        GlobalUnlock(block_);
        GlobalFree(block_);
    }
    block_ = nullptr;
    bars_ = nullptr;
    count_ = 0;
}

bool CInkMeter::AllocateBars(int count) {
    freeBars();
    // The old bars are already gone here, so a refused count leaves the meter empty.
    if (count <= 0 || count > INT16_MAX)
        return false;
    static_assert(kInkBarRecordSize % alignof(InkBarRecord) == 0);
    // Zero filling leaves palette null in records that were never attached, which freeBars relies
    // on. The block stays locked until freeBars, so bars_ remains valid.
    block_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kInkBarRecordSize * size_t(count));
    void* locked = block_ ? GlobalLock(block_) : nullptr;
    if (!locked) {
        if (block_)
            GlobalFree(block_);
        block_ = nullptr;
        return false;
    }
    // Records are 912 bytes apart (Bar); each is a zero-filled InkBarRecord at the start of its slot.
    bars_ = static_cast<InkBarRecord*>(locked);
    count_ = static_cast<int16_t>(count);
    return true;
}

InkBarRecord* CInkMeter::Bar(int index) {
    if (index < 0 || index >= count_)
        return nullptr;
    // The step is 912 bytes, not the size of the struct: index 2 starts at byte 1824.
    return reinterpret_cast<InkBarRecord*>(reinterpret_cast<BYTE*>(bars_) + kInkBarRecordSize * size_t(index));
}

void CInkMeter::run(HWND page, int barId, int index, int command, InkBarParams& params) {
    InkBarRecord* bar = Bar(index);
    if (!bar)
        return;
    // These three fields are set here for every command, so values from the caller would be
    // overwritten. Slots count from 1 in the record.
    params.instance = instance_;
    params.slot = index + 1;
    params.maximum = kFullLevel;
    InkBarRunCommand(bar, command, &params);
    if (HWND control = page ? GetDlgItem(page, barId) : nullptr)
        InvalidateRect(control, nullptr, TRUE);
}

void CInkMeter::AttachBar(HWND page, int barId, int color, int index) {
    InkBarRecord* bar = Bar(index);
    if (!bar)
        return;
    InkBarInit(page ? GetDlgItem(page, barId) : nullptr, bar);
    InkBarCreatePalette(bar);
    InkBarParams params{};
    params.levels[0] = GetBarColorCode(color);
    params.mark = 0;
    params.style = -1;
    run(page, barId, index, kInkBarConfigure, params);
}

void CInkMeter::ShowUnknown(HWND page, int barId, int slotCount, int letterKind, int index) {
    InkBarParams params{};
    // Entry 0 is reserved for the kind, which leaves 63 entries for levels. Letter kind 1 gives
    // empty bars without a mark, 0 gives full bars with mark 1.
    for (int i = 1; i <= std::min(slotCount, 63); ++i)
        params.levels[i] = letterKind == 1 ? 0 : kFullLevel;
    params.mark = letterKind == 0 ? 1 : 0;
    params.style = 1;
    run(page, barId, index, kInkBarMarked, params);
}

void CInkMeter::ShowNoData(HWND page, int barId, int, int index) {
    // All levels, the mark and the style stay 0; the style is what sets this apart from
    // ShowUnknown with letter kind 1.
    InkBarParams params{};
    run(page, barId, index, kInkBarMarked, params);
}

void CInkMeter::SetLevels(HWND page, int barId, int command, const int32_t* levels, int slotCount, int mark,
                          int index) {
    InkBarParams params{};
    // The caller's levels start at 0 and the record's at 1, so levels[0] goes to entry 1. A null
    // array leaves them all at 0.
    for (int i = 1; levels && i <= std::min(slotCount, 63); ++i)
        params.levels[i] = levels[i - 1];
    params.mark = mark;
    run(page, barId, index, command, params);
}

void CInkMeter::Paint(const DRAWITEMSTRUCT* item, int index) {
    if (InkBarRecord* bar = Bar(index); bar && item)
        InkBarPaint(item->hwndItem, item->hDC, bar);
}
