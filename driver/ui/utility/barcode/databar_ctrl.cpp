// The GS1 DataBar stacked parameter group (types 260-262).
#include "two_dimensional_groups.h"

#include "settings/c_data.h"

#include <new>

namespace barcode {

namespace {

constexpr int kDatabarGroupBox = 7592, kSegmentsLabel = 7597, kSegments = 7598;
constexpr EditRow kDatabarModule{7593, 7594, 7595, 7596, 1, 3, 9};

} // namespace

std::vector<ComboItem> DataBarSegmentItems(CCfgDat& cfg) {
    std::vector<ComboItem> items;
    int count = 0;
    cfg.GetDataBarSegmentCount(&count);
    for (int i = 0; i < count; ++i)
        if (int value = 0; cfg.GetDataBarSegmentValue(WORD(i), &value))
            items.push_back({LPARAM(value), 9460 + int(items.size())});
    return items;
}

CDataBarCtrl::CDataBarCtrl(HWND dialog, PageState* state, BarcodeSelection* selection)
    : CSymbologyGroup(dialog, state, selection) {
    PrepareEdit(kDatabarModule);
    PrepareCombo(kSegments);
    Update();
}

void CDataBarCtrl::Update() {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr || ConsumeSkip())
        return;
    const bool visible = work->SymbolType >= 260 && work->SymbolType <= 262;
    if (!ShowGroup(kDatabarGroupBox, {7593, 7594, 7595, 7596, kSegmentsLabel, kSegments}, visible))
        return;
    SyncEdit(kDatabarModule, work->DataBarModule);
    // Only the expanded stacked symbol has a number of segments per row.
    const bool segments = work->SymbolType == 262;
    Enable(kSegmentsLabel, segments);
    Enable(kSegments, segments);
    if (segments)
        Refill(kSegments, DataBarSegmentItems(*settings), work->DataBarSegments);
    else
        Empty(kSegments);
}

int CDataBarCtrl::OnCommand(int controlId, int code) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return 0;
    if (controlId == kSegments)
        return code == CBN_SELCHANGE ? StoreSelection(kSegments, work->DataBarSegments) : 0;
    if (controlId != kDatabarModule.edit)
        return 0;
    if (code == EN_CHANGE)
        return OnEditChange(controlId);
    return code == EN_KILLFOCUS ? CommitNumber(kDatabarModule, work->DataBarModule) : 0;
}

CBarcodeGroup* MakeDataBarCtrl(HWND dialog, PageState* state, BarcodeSelection* selection) {
    return new (std::nothrow) CDataBarCtrl(dialog, state, selection);
}

} // namespace barcode
