// The AztecCode parameter group (type 263).
#include "two_dimensional_groups.h"

#include "settings/c_data.h"

#include <new>

namespace barcode {

namespace {

// Shows and edits the AztecCode settings of the barcode dialog. Update copies the shared work
// record into the controls, while OnCommand and OnDeltaPos carry the user's changes back, so the
// record holds the state and the controls only mirror it. The layer limits hang on the symbol
// type, so LayersRow is asked again at each use, whereas the other two number rows are constants.
constexpr int kAztecGroupBox = 7601, kTypeLabel = 7602, kType = 7603;
constexpr int kLayersLabel = 7608, kMinimizeLayers = 7609, kSpecifyLayers = 7610;
constexpr int kEccLabel = 7613, kDefaultEcc = 7614, kSpecifyEcc = 7615, kPercentSign = 7618;
constexpr EditRow kCellSize{7604, 7605, 7606, 7607, 2, 3, 29};
constexpr EditRow kEccPercent{0, 7616, 7617, 0, 2, 1, 99};
constexpr int kLayersEdit = 7611, kLayersUpDown = 7612;

} // namespace

std::vector<ComboItem> AztecTypeItems(CCfgDat& cfg) {
    int count = 0;
    cfg.GetAztecTypeCount(&count);
    return FixedComboItems({0, 1}, count, 9420);
}

CAztecCtrl::CAztecCtrl(HWND dialog, PageState* state, BarcodeSelection* selection)
    : CSymbologyGroup(dialog, state, selection) {
    PrepareEdit(kCellSize);
    PrepareEdit(kEccPercent);
    if (BarcodeWorkRecord* work = Work(); work != nullptr)
        PrepareEdit(LayersRow(*work));
    PrepareCombo(kType);
    Update();
}

// A compact symbol has one to four layers, a full-range one four to 32.
EditRow CAztecCtrl::LayersRow(const BarcodeWorkRecord& work) const {
    return {0, kLayersEdit, kLayersUpDown, 0, 2, work.AztecType == 1 ? 1 : 4, work.AztecType == 1 ? 4 : 32};
}

void CAztecCtrl::Update() {
    BarcodeWorkRecord* work = Work();
    // The order matters: the skip request is consumed only once the group is ready and has a
    // record, so an early call does not use it up.
    if (!Ready() || work == nullptr || ConsumeSkip())
        return;
    const std::initializer_list<int> ids = {kTypeLabel, kType, 7604, 7605, 7606, 7607, kLayersLabel,
                                            kMinimizeLayers, kSpecifyLayers, kLayersEdit, kLayersUpDown,
                                            kEccLabel, kDefaultEcc, kSpecifyEcc, 7616, 7617, kPercentSign};
    if (!ShowGroup(kAztecGroupBox, ids, work->SymbolType == 263))
        return;
    Refill(kType, AztecTypeItems(*settings), work->AztecType);
    // The up-down control keeps the range of the previous type until told otherwise, so the range
    // is sent on each refresh, before the layer count is shown.
    const EditRow layers = LayersRow(*work);
    SendDlgItemMessageW(dialog, kLayersUpDown, UDM_SETRANGE32, WPARAM(layers.minimum), LPARAM(layers.maximum));
    SyncEdit(kCellSize, work->AztecCellSize);
    CheckPair(kMinimizeLayers, kSpecifyLayers, work->AztecLayersMinimize == 1);
    // While the layers are minimized the row is only disabled; AztecLayers keeps its number in the
    // record for a later return to the specified count.
    if (work->AztecLayersMinimize == 1) {
        DisableEditRow(layers);
    } else {
        EnableEditRow(layers);
        SyncEdit(layers, work->AztecLayers);
    }
    CheckPair(kDefaultEcc, kSpecifyEcc, work->AztecEccDefault == 1);
    if (work->AztecEccDefault == 1) {
        DisableEditRow(kEccPercent);
    } else {
        EnableEditRow(kEccPercent);
        SyncEdit(kEccPercent, work->AztecEccPercent);
    }
}

int CAztecCtrl::OnCommand(int controlId, int code) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return 0;
    switch (controlId) {
    case kType:
        if (code != CBN_SELCHANGE)
            return 0;
        StoreSelection(kType, work->AztecType);
        // The type must be stored first, because LayersRow reads it from the record. The old count
        // may lie outside the new limits, so it becomes the new maximum: 4 for type 1, otherwise
        // 32.
        work->AztecLayers = LayersRow(*work).maximum;
        return 1;
    case kMinimizeLayers:
    case kSpecifyLayers:
    case kDefaultEcc:
    case kSpecifyEcc:
        if (code != BN_CLICKED)
            return 0;
        // The clicked id only picks the pair. The value comes from the first button of that pair,
        // so a click on either button is handled alike.
        if (controlId == kMinimizeLayers || controlId == kSpecifyLayers)
            work->AztecLayersMinimize = Checked(kMinimizeLayers) ? 1 : 0;
        else
            work->AztecEccDefault = Checked(kDefaultEcc) ? 1 : 0;
        selection_->Modified = 1;
        return 1;
    case 7605:
    case kLayersEdit:
    case 7616: {
        // Typing goes to the shared edit handling; the number is committed to the record when the
        // edit loses the focus.
        if (code == EN_CHANGE)
            return OnEditChange(controlId);
        if (code != EN_KILLFOCUS)
            return 0;
        if (controlId == kLayersEdit)
            return CommitNumber(LayersRow(*work), work->AztecLayers);
        return controlId == 7605 ? CommitNumber(kCellSize, work->AztecCellSize)
                                 : CommitNumber(kEccPercent, work->AztecEccPercent);
    }
    default:
        return 0;
    }
}

int CAztecCtrl::OnDeltaPos(int upDownId, NMHDR* header) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return 0;
    if (upDownId == kCellSize.upDown)
        return DeltaPos(header, kCellSize, work->AztecCellSize);
    if (upDownId == kLayersUpDown)
        return DeltaPos(header, LayersRow(*work), work->AztecLayers);
    if (upDownId == kEccPercent.upDown)
        return DeltaPos(header, kEccPercent, work->AztecEccPercent);
    return 0;
}

CBarcodeGroup* MakeAztecCtrl(HWND dialog, PageState* state, BarcodeSelection* selection) {
    // Yields null when memory runs out; otherwise the caller owns the group.
    return new (std::nothrow) CAztecCtrl(dialog, state, selection);
}

} // namespace barcode
