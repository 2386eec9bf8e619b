// The DataMatrix parameter group (types 264 square and 265 rectangle).
#include "two_dimensional_groups.h"

#include "settings/c_data.h"

#include <new>

namespace barcode {

namespace {

constexpr int kDatamatrixGroupBox = 7619;
constexpr EditRow kDatamatrixCellSize{7620, 7621, 7622, 7623, 2, 3, 29};
constexpr int kCellsLabel = 7624, kMinimizeSquare = 7625, kSpecifySquare = 7626, kSquare = 7627;
constexpr int kRowsLabel = 7643, kDatamatrixRows = 7644;
constexpr int kColumnsLabel = 7645, kMinimizeColumns = 7646, kSpecifyColumns = 7647,
              kDatamatrixColumns = 7648;

bool SameItems(HWND combo, const std::vector<ComboItem>& items) {
    bool same = SendMessageW(combo, CB_GETCOUNT, 0, 0) == LRESULT(items.size());
    for (size_t i = 0; same && i < items.size(); ++i)
        same = SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == items[i].value;
    return same;
}

} // namespace

std::vector<ComboItem> DmSquareItems(CCfgDat& cfg) {
    std::vector<ComboItem> items;
    int count = 0;
    cfg.GetDmSquareCount(&count);
    for (int i = 0; i < count; ++i)
        if (int value = 0; cfg.GetDmSquareValue(WORD(i), &value))
            items.push_back({LPARAM(value), 9430 + int(items.size())});
    return items;
}

std::vector<ComboItem> DmRectVerticalItems(CCfgDat& cfg) {
    std::vector<ComboItem> items;
    int count = 0;
    cfg.GetDmRectVerticalCount(&count);
    for (int i = 0; i < count; ++i) {
        int value = 0, name = 0;
        if (cfg.GetDmRectVerticalValue(WORD(i), &value) && cfg.GetDmRectVerticalName(WORD(i), &name))
            items.push_back({LPARAM(value), 9480 + name});
    }
    return items;
}

std::vector<ComboItem> DmRectHorizontalItems(CCfgDat& cfg, int rows) {
    std::vector<ComboItem> items;
    int count = 0;
    cfg.GetDmRectHorizontalCount(&count);
    for (int i = 0; i < count; ++i) {
        int value = 0, name = 0;
        if (cfg.IsDmRectHorizontalFor(WORD(i), DWORD(rows)) && cfg.GetDmRectHorizontalValue(WORD(i), &value) &&
            cfg.GetDmRectHorizontalName(WORD(i), &name))
            items.push_back({LPARAM(value), 9490 + name});
    }
    return items;
}

CDataMatrixCtrl::CDataMatrixCtrl(HWND dialog, PageState* state, BarcodeSelection* selection)
    : CSymbologyGroup(dialog, state, selection) {
    PrepareEdit(kDatamatrixCellSize);
    for (int combo : {kSquare, kDatamatrixRows, kDatamatrixColumns})
        PrepareCombo(combo);
    Update();
}

void CDataMatrixCtrl::FillColumns(BarcodeWorkRecord& work) {
    HWND combo = GetDlgItem(dialog, kDatamatrixColumns);
    if (work.DmRectMinimize == 1) {
        Empty(kDatamatrixColumns);
        Enable(kDatamatrixColumns, false);
        if (VerticalChanged == 0)
            PickDefaultHorizontal = 0;
        return;
    }
    Enable(kDatamatrixColumns, true);
    const std::vector<ComboItem> items = DmRectHorizontalItems(*settings, work.DmRectVertical);
    if (combo != nullptr && !SameItems(combo, items)) {
        // Another row count takes the model's default column count for it; a loaded entry keeps its own.
        if (VerticalChanged == 1)
            PickDefaultHorizontal = 1;
        if (selection_->EntryJustLoaded == 1)
            PickDefaultHorizontal = 0;
        if (PickDefaultHorizontal == 1) {
            int count = 0;
            settings->GetDmRectHorizontalCount(&count);
            for (int i = 0; i < count; ++i) {
                int value = 0;
                if (settings->IsDmRectHorizontalFor(WORD(i), DWORD(work.DmRectVertical)) &&
                    settings->TestDmRectHorizontalFlags(WORD(i), 1) &&
                    settings->GetDmRectHorizontalValue(WORD(i), &value)) {
                    work.DmRectHorizontal = value;
                    break;
                }
            }
            PickDefaultHorizontal = 0;
            VerticalChanged = 0;
        }
    }
    Refill(kDatamatrixColumns, items, work.DmRectHorizontal);
}

void CDataMatrixCtrl::Update() {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr || ConsumeSkip())
        return;
    const bool square = work->SymbolType == 264, rectangle = work->SymbolType == 265;
    if (!ShowGroup(kDatamatrixGroupBox, {7620, 7621, 7622, 7623}, square || rectangle)) {
        ShowGroup(kCellsLabel, {kMinimizeSquare, kSpecifySquare, kSquare}, false);
        ShowGroup(kRowsLabel,
                  {kDatamatrixRows, kColumnsLabel, kMinimizeColumns, kSpecifyColumns, kDatamatrixColumns},
                  false);
        return;
    }
    SyncEdit(kDatamatrixCellSize, work->DmCellSize);
    if (ShowGroup(kCellsLabel, {kMinimizeSquare, kSpecifySquare, kSquare}, square)) {
        CheckPair(kMinimizeSquare, kSpecifySquare, work->DmSizeMinimize == 1);
        Enable(kSquare, work->DmSizeMinimize != 1);
        if (work->DmSizeMinimize == 1)
            Empty(kSquare);
        else
            Refill(kSquare, DmSquareItems(*settings), work->DmCells);
    }
    if (ShowGroup(kRowsLabel,
                  {kDatamatrixRows, kColumnsLabel, kMinimizeColumns, kSpecifyColumns, kDatamatrixColumns},
                  rectangle)) {
        Refill(kDatamatrixRows, DmRectVerticalItems(*settings), work->DmRectVertical);
        CheckPair(kMinimizeColumns, kSpecifyColumns, work->DmRectMinimize == 1);
        FillColumns(*work);
    }
}

int CDataMatrixCtrl::OnCommand(int controlId, int code) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return 0;
    switch (controlId) {
    case kDatamatrixCellSize.edit:
        if (code == EN_CHANGE)
            return OnEditChange(controlId);
        return code == EN_KILLFOCUS ? CommitNumber(kDatamatrixCellSize, work->DmCellSize) : 0;
    case kSquare:
        return code == CBN_SELCHANGE ? StoreSelection(kSquare, work->DmCells) : 0;
    case kDatamatrixRows:
        if (code != CBN_SELCHANGE)
            return 0;
        VerticalChanged = 1;
        return StoreSelection(kDatamatrixRows, work->DmRectVertical);
    case kDatamatrixColumns:
        return code == CBN_SELCHANGE ? StoreSelection(kDatamatrixColumns, work->DmRectHorizontal) : 0;
    case kMinimizeSquare:
    case kSpecifySquare:
    case kMinimizeColumns:
    case kSpecifyColumns:
        if (code != BN_CLICKED)
            return 0;
        if (controlId == kMinimizeSquare || controlId == kSpecifySquare)
            work->DmSizeMinimize = Checked(kMinimizeSquare) ? 1 : 0;
        else
            work->DmRectMinimize = Checked(kMinimizeColumns) ? 1 : 0;
        selection_->Modified = 1;
        return 1;
    default:
        return 0;
    }
}

CBarcodeGroup* MakeDataMatrixCtrl(HWND dialog, PageState* state, BarcodeSelection* selection) {
    return new (std::nothrow) CDataMatrixCtrl(dialog, state, selection);
}

} // namespace barcode
