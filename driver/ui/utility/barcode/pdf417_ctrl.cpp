// The PDF417 parameter group (type 257).
#include "two_dimensional_groups.h"

#include "settings/c_data.h"

#include <new>

namespace barcode {

namespace {

// Keeps the PDF417 rows of the dialog and the work record in step. Update puts the record's values
// into the controls; OnCommand and OnDeltaPos take typed and stepped input back into it. RowOf and
// FieldOf translate a control id into its row description and its record field, so the four number
// fields share one path. Row counts 1 and 2 are barred on both input routes through Excluded.
constexpr int kPdf417GroupBox = 7550, kLevelLabel = 7559, kLevel = 7560, kTruncate = 7561;
constexpr EditRow kColumns{7551, 7552, 7553, 7554, 2, 0, 30};
constexpr EditRow kPdf417Rows{7555, 7556, 7557, 7558, 2, 0, 90};
constexpr EditRow kModuleWidth{7562, 7563, 7564, 7565, 2, 3, 15};
constexpr EditRow kModuleHeight{7566, 7567, 7568, 7569, 1, 2, 8};
// The order matters: OnCommand and OnDeltaPos recognise the row count field by the address of
// element 1.
constexpr EditRow kEdits[] = {kColumns, kPdf417Rows, kModuleWidth, kModuleHeight};

// An id outside the first three rows falls through to the module height, so callers first make
// sure that the id belongs to a row in kEdits. The result is a reference because the number
// helpers write through it.
int32_t& FieldOf(BarcodeWorkRecord& work, int editOrUpDown) {
    if (editOrUpDown == kColumns.edit || editOrUpDown == kColumns.upDown)
        return work.PdfColumns;
    if (editOrUpDown == kPdf417Rows.edit || editOrUpDown == kPdf417Rows.upDown)
        return work.PdfRows;
    if (editOrUpDown == kModuleWidth.edit || editOrUpDown == kModuleWidth.upDown)
        return work.PdfModuleWidth;
    return work.PdfModuleHeight;
}

const EditRow* RowOf(int editOrUpDown) {
    for (const EditRow& row : kEdits)
        if (row.edit == editOrUpDown || row.upDown == editOrUpDown)
            return &row;
    return nullptr;
}

} // namespace

std::vector<ComboItem> Pdf417LevelItems(CCfgDat& cfg) {
    int count = 0;
    cfg.GetPdf417LevelCount(&count);
    return FixedComboItems({0, 1, 2, 3, 4, 5, 6, 7, 8}, count, 9380);
}

CPdf417Ctrl::CPdf417Ctrl(HWND dialog, PageState* state, BarcodeSelection* selection)
    : CSymbologyGroup(dialog, state, selection) {
    // Two or fewer rows but none is no symbol.
    excludedRows_.Add(1);
    excludedRows_.Add(2);
    for (const EditRow& row : kEdits)
        PrepareEdit(row);
    PrepareCombo(kLevel);
    // Comes last, once the exclusions, edits and combo are prepared for the record's values.
    Update();
}

bool CPdf417Ctrl::Excluded(int rows) const {
    for (int32_t i = 0; i < excludedRows_.count; ++i)
        if (excludedRows_.items[i] == rows)
            return true;
    return false;
}

void CPdf417Ctrl::Update() {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr || ConsumeSkip())
        return;
    std::initializer_list<int> ids = {7551, 7552, 7553, 7554, 7555, 7556, 7557, 7558, kLevelLabel, kLevel,
                                      kTruncate, 7562, 7563, 7564, 7565, 7566, 7567, 7568, 7569};
    if (!ShowGroup(kPdf417GroupBox, ids, work->SymbolType == 257))
        return;
    for (const EditRow& row : kEdits)
        SyncEdit(row, FieldOf(*work, row.edit));
    Refill(kLevel, Pdf417LevelItems(*settings), work->PdfEccLevel);
    CheckDlgButton(dialog, kTruncate, work->PdfTruncate != 0 ? BST_CHECKED : BST_UNCHECKED);
}

int CPdf417Ctrl::OnCommand(int controlId, int code) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return 0;
    if (controlId == kLevel)
        return code == CBN_SELCHANGE ? StoreSelection(kLevel, work->PdfEccLevel) : 0;
    if (controlId == kTruncate) {
        if (code != BN_CLICKED)
            return 0;
        work->PdfTruncate = Checked(kTruncate) ? 1 : 0;
        selection_->Modified = 1;
        return 1;
    }
    const EditRow* row = RowOf(controlId);
    // RowOf also matches up-down ids; a command from one of those is dropped here.
    if (row == nullptr || row->edit != controlId)
        return 0;
    if (code == EN_CHANGE)
        return OnEditChange(controlId);
    if (code != EN_KILLFOCUS)
        return 0;
    int replaced = 0;
    if (row == &kEdits[1]) {
        BOOL translated = FALSE;
        const int typed = int(GetDlgItemInt(dialog, kPdf417Rows.edit, &translated, TRUE));
        // Typing 2 while the record holds 5 puts 5 back into the field before CommitNumber runs. A
        // barred number that equals the stored one is left alone.
        if (translated != FALSE && Excluded(typed) && typed != work->PdfRows) {
            WCHAR text[16];
            wsprintfW(text, u"%d", work->PdfRows);
            SetEditText(kPdf417Rows.edit, text);
            replaced = 1;
        }
    }
    // A restored field counts as a change even if CommitNumber answers 0.
    return CommitNumber(*row, FieldOf(*work, controlId)) != 0 || replaced != 0 ? 1 : 0;
}

int CPdf417Ctrl::OnDeltaPos(int upDownId, NMHDR* header) {
    BarcodeWorkRecord* work = Work();
    const EditRow* row = RowOf(upDownId);
    if (!Ready() || work == nullptr || row == nullptr || header == nullptr || header->code != UINT(UDN_DELTAPOS))
        return 0;
    if (row == &kEdits[1]) {
        auto* updown = reinterpret_cast<NMUPDOWN*>(header);
        if (updown->iDelta != 0) {
            int wanted = updown->iPos + updown->iDelta;
            // Steps over barred counts in the direction of travel. From 3 with delta -1 it tries
            // 2, then 1, and stops at 0, so the delta becomes -3; from 0 with delta 1 it lands on
            // 3.
            while (Excluded(wanted))
                wanted += updown->iDelta < 1 ? -1 : 1;
            updown->iDelta = wanted - updown->iPos;
        }
    }
    return DeltaPos(header, *row, FieldOf(*work, upDownId));
}

CBarcodeGroup* MakePdf417Ctrl(HWND dialog, PageState* state, BarcodeSelection* selection) {
    return new (std::nothrow) CPdf417Ctrl(dialog, state, selection);
}

} // namespace barcode
