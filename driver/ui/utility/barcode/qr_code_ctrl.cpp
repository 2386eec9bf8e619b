// The QR Code parameter group (type 258).
#include "two_dimensional_groups.h"

#include "entry/c_ox_res.h"
#include "settings/c_data.h"

#include <algorithm>
#include <new>

namespace barcode {

namespace {

// Runs the QR Code rows of the dialog: model, error correction level, module size, version, and a
// read-only count of the characters the symbol holds. Update refreshes these from the work record,
// and the two notification methods write user input back. The model decides the highest version,
// so the version row is built from the record when needed instead of being a constant like the
// module row. The shown capacity comes from QrSymbolMetrics.
constexpr int kQrGroupBox = 7570, kModelLabel = 7571, kModel = 7572, kQrLevelLabel = 7573, kQrLevel = 7574;
constexpr int kCharactersLabel = 7586, kCharacters = 7587, kCharactersUnit = 7588;
constexpr EditRow kQrModule{7575, 7576, 7577, 7578, 2, 3, 29};
constexpr int kVersionEdit = 7583, kVersionUpDown = 7584, kVersionRange = 7585;
constexpr int kModel1Range = 17548, kModel2Range = 17549;

} // namespace

std::vector<ComboItem> QrModelItems(CCfgDat& cfg) {
    int count = 0;
    cfg.GetQrModelCount(&count);
    return FixedComboItems({1, 2}, count, 9390);
}

std::vector<ComboItem> QrLevelItems(CCfgDat& cfg) {
    int count = 0;
    cfg.GetQrLevelCount(&count);
    return FixedComboItems({0, 1, 2, 3}, count, 9400);
}

CQRCodeCtrl::CQRCodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection)
    : CSymbologyGroup(dialog, state, selection) {
    PrepareEdit(kQrModule);
    // The version row needs the record for its upper limit, so it is not prepared when there is
    // none.
    if (BarcodeWorkRecord* work = Work(); work != nullptr)
        PrepareEdit(VersionRow(*work));
    PrepareCombo(kModel);
    PrepareCombo(kQrLevel);
    Update();
}

EditRow CQRCodeCtrl::VersionRow(const BarcodeWorkRecord& work) const {
    // The last two values are the limits: versions 1 to 14 for model 1, 1 to 40 otherwise.
    return {7582, kVersionEdit, kVersionUpDown, kVersionRange, 2, 1, work.QrModel == 1 ? 14 : 40};
}

// Gives the up-down control and the range label the limits of the record's model. Without a
// language module the text stays empty and the label is cleared.
void CQRCodeCtrl::ApplyVersionRange(const BarcodeWorkRecord& work) {
    const EditRow row = VersionRow(work);
    SendDlgItemMessageW(dialog, kVersionUpDown, UDM_SETRANGE32, WPARAM(row.minimum), LPARAM(row.maximum));
    WCHAR text[32] = {};
    if (HINSTANCE language = Language(); language != nullptr)
        LoadStringW(language, UINT(work.QrModel == 1 ? kModel1Range : kModel2Range), text, 32);
    SetEditText(kVersionRange, text);
}

void CQRCodeCtrl::Update() {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr || ConsumeSkip())
        return;
    const std::initializer_list<int> ids = {kModelLabel,
                                            kModel,
                                            kQrLevelLabel,
                                            kQrLevel,
                                            7575,
                                            7576,
                                            7577,
                                            7578,
                                            7582,
                                            kVersionEdit,
                                            kVersionUpDown,
                                            kVersionRange,
                                            kCharactersLabel,
                                            kCharacters,
                                            kCharactersUnit};
    if (!ShowGroup(kQrGroupBox, ids, work->SymbolType == 258))
        return;
    Refill(kModel, QrModelItems(*settings), work->QrModel);
    Refill(kQrLevel, QrLevelItems(*settings), work->QrEccLevel);
    // Set before the version is synchronised below, so the up-down control already has the model's
    // limits when the number arrives.
    ApplyVersionRange(*work);
    SyncEdit(kQrModule, work->QrModule);
    SyncEdit(VersionRow(*work), work->QrVersion);
    float width = 0, height = 0;
    int capacity = 0;
    WCHAR text[16] = {};
    // When the metrics are refused the text stays empty, which clears the field instead of leaving
    // an outdated count. Width and height are required by the call but not used here.
    if (QrSymbolMetrics(&width, &height, &capacity, settings->IsMetric(), work->QrModel, work->QrVersion,
                        work->QrEccLevel, work->QrModule) != 0)
        wsprintfW(text, u"%d", capacity);
    SetEditText(kCharacters, text);
}

int CQRCodeCtrl::OnCommand(int controlId, int code) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return 0;
    switch (controlId) {
    case kModel: {
        if (code != CBN_SELCHANGE)
            return 0;
        // Must run before VersionRow, which reads the model just stored.
        StoreSelection(kModel, work->QrModel);
        // The version follows the model's range at once.
        const EditRow row = VersionRow(*work);
        SendDlgItemMessageW(dialog, kVersionUpDown, UDM_SETRANGE32, WPARAM(row.minimum), LPARAM(row.maximum));
        // Version 25 becomes 14 on a change to model 1. Going back to model 2 keeps 14, as the
        // earlier number is not remembered.
        work->QrVersion = std::clamp(work->QrVersion, row.minimum, row.maximum);
        // Answers 1 whatever StoreSelection returned.
        return 1;
    }
    case kQrLevel:
        return code == CBN_SELCHANGE ? StoreSelection(kQrLevel, work->QrEccLevel) : 0;
    case 7576:
    case kVersionEdit:
        if (code == EN_CHANGE)
            return OnEditChange(controlId);
        // Leaving the field commits the number; while the user types, changes go to OnEditChange
        // instead.
        if (code == EN_KILLFOCUS)
            return controlId == kVersionEdit ? CommitNumber(VersionRow(*work), work->QrVersion)
                                             : CommitNumber(kQrModule, work->QrModule);
        return 0;
    default:
        return 0;
    }
}

int CQRCodeCtrl::OnDeltaPos(int upDownId, NMHDR* header) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return 0;
    if (upDownId == kQrModule.upDown)
        return DeltaPos(header, kQrModule, work->QrModule);
    // The row is built afresh for the step, so it carries the limits of the model now in the
    // record.
    if (upDownId == kVersionUpDown)
        return DeltaPos(header, VersionRow(*work), work->QrVersion);
    return 0;
}

CBarcodeGroup* MakeQrCodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection) {
    return new (std::nothrow) CQRCodeCtrl(dialog, state, selection);
}

} // namespace barcode
