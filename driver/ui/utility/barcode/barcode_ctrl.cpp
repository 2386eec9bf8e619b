// The linear barcode parameter group.
#include "barcode_ctrl.h"

#include "pages/c_com_prop_sheet.h"
#include "settings/c_data.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace barcode {

namespace {

// Edits the parameters of the linear symbologies, types 0 to 15. The four numbers live twice: in
// the work record and in copies_, which holds ratio and spacing as whole tenths. User input
// changes the copies, and the next Update writes any copy that differs from the shown text into
// both the edit and the record. After a reload the direction turns round, and the copies are taken
// from the record. Flags on the group and on the shared selection keep these refreshes from
// overwriting text the user is still typing.
constexpr int kGroupBox = 7521;
constexpr int kHriPositionLabel = 7532, kHriPosition = 7533, kHriFontLabel = 7534, kHriFont = 7535;
constexpr int kAdjustBarWidth = 7641, kMinimizeWidth = 7649;
constexpr int kHriPositionNames = 9360, kHriFontNames = 9370;

// Indexes both kRows and copies_, so its order must match the rows of the table.
enum Value { kModule, kBarHeight, kRatio, kSpacing };

bool InRange(int32_t type, int32_t first, int32_t last) { return type >= first && type <= last; }

// The four value edits; ratio and spacing are held in tenths.
struct LinearRow {
    EditRow edit;
    // Set when the copy counts tenths; the limits do too, so 20 to 30 stands for a ratio of 2.0 to
    // 3.0.
    bool decimal;
    // Tells whether the symbol uses the value; if not, Update disables the row.
    bool (*applies)(const BarcodeWorkRecord&);
};
constexpr LinearRow kRows[] = {
    {{7522, 7523, 7524, 7525, 1, 3, 9}, false, [](const BarcodeWorkRecord&) { return true; }},
    {{7526, 7527, 7528, 7529, 3, 9, 999}, false,
     [](const BarcodeWorkRecord& w) {
         // Types 0 to 3 and 9 to 13 lose their bar height edit while a composite component is on;
         // the other linear types keep it.
         return InRange(w.SymbolType, 4, 8) || InRange(w.SymbolType, 14, 15) || w.Composite == 0;
     }},
    {{7536, 7537, 7538, 0, 4, 20, 30}, true,
     [](const BarcodeWorkRecord& w) { return InRange(w.SymbolType, 4, 6); }},
    {{7539, 7540, 7541, 0, 4, 10, 100}, true,
     [](const BarcodeWorkRecord& w) { return w.SymbolType == 4 || w.SymbolType == 6; }},
};

// Accepts the id of the edit or of its up-down control and returns the row index, or -1 for other
// controls.
int RowOfControl(int id) {
    for (int i = 0; i < 4; ++i)
        if (kRows[i].edit.edit == id || kRows[i].edit.upDown == id)
            return i;
    return -1;
}

bool HriFontApplies(const BarcodeWorkRecord& w) {
    return w.SymbolType != 2 && w.SymbolType != 3 && w.HriPosition != 0;
}

// Rounds instead of cutting off: 2.3f is slightly below 2.3, so cutting off would give 22 rather
// than 23.
int32_t Tenths(float value) { return int32_t(std::lround(double(value) * 10.0)); }

} // namespace

// Turns the font's point size into units of 1/360 inch, drops to an even number and adds a quarter
// for the line. Type 4 with font 0: 6.175 points give 30.875, then 30, then 37.5, so the result is
// 37. A font outside 0 to 2 gives 0.
int HriTextHeight(int32_t type, int hriFont) {
    static constexpr float kPoints[2][3] = {{9.5f, 7.0f, 6.2f}, {6.175f, 4.8f, 4.04f}};
    const float points = hriFont >= 0 && hriFont <= 2 ? kPoints[InRange(type, 4, 6) ? 1 : 0][hriFont] : 0.0f;
    int f = int(std::floor(points * 360.0f / 72.0f));
    if (f % 2 != 0)
        --f;
    return int(std::floor(float(f) * 1.25f));
}

// Bar height plus the room for readable text. Types 2 and 3 derive that room from the module
// width, the others from the font: type 4, font 0, position 3 and height 100 give 100 + 2 * 37 =
// 174. For those others an unknown position gives 0.
int LinearSymbolHeight(const BarcodeWorkRecord& work) {
    const int32_t bh = work.BarHeight, m = work.ModuleWidth;
    // Each division cuts off on its own, so regrouping the terms can change the result. With m = 3
    // the sum is 285 + 43 + 30 = 358, and 358 * 15 / 373 adds 14.
    if (work.SymbolType == 2)
        return work.HriPosition == 0 ? bh : bh + ((95 * m + 4275 * m / 296 + 3040 * m / 296) * 15) / 373;
    if (work.SymbolType == 3)
        return work.HriPosition == 0 ? bh : bh + ((67 * m + 2 * (1541 * m / 221)) * 15) / 267;
    const int h = HriTextHeight(work.SymbolType, work.HriFont);
    switch (work.HriPosition) {
    case 0: return bh;
    case 1:
    case 2: return bh + h;
    case 3: return bh + 2 * h;
    default: return 0;
    }
}

CBarcodeCtrl::CBarcodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection)
    : CSymbologyGroup(dialog, state, selection) {
    // The copies must be filled before Update below, which writes them to the edits and to the
    // record.
    if (BarcodeWorkRecord* work = Work(); work != nullptr)
        TakeCopies(*work);
    for (const LinearRow& row : kRows)
        PrepareEdit(row.edit);
    PrepareCombo(kHriPosition);
    PrepareCombo(kHriFont);
    Update();
}

void CBarcodeCtrl::TakeCopies(const BarcodeWorkRecord& work) {
    copies_[kModule] = work.ModuleWidth;
    copies_[kBarHeight] = work.BarHeight;
    copies_[kRatio] = Tenths(work.ElementRatio);
    copies_[kSpacing] = Tenths(work.CharacterSpacing);
}

void CBarcodeCtrl::StoreCopy(BarcodeWorkRecord& work, int value) const {
    switch (value) {
    case kModule: work.ModuleWidth = copies_[kModule]; break;
    case kBarHeight: work.BarHeight = copies_[kBarHeight]; break;
    case kRatio: work.ElementRatio = float(copies_[kRatio]) / 10.0f; break;
    case kSpacing: work.CharacterSpacing = float(copies_[kSpacing]) / 10.0f; break;
    default: break;
    }
}

void CBarcodeCtrl::CopyText(int value, WCHAR* text) const {
    if (kRows[value].decimal)
        FormatScaledNumber(copies_[value], text, -1);
    else
        wsprintfW(text, u"%d", copies_[value]);
}

void CBarcodeCtrl::FillHriPositions(BarcodeWorkRecord& work) {
    // A new type or a reloaded record empties the list first, so that a model with suitable
    // positions gets a rebuild and the stored position is checked against the new type.
    const bool force = selection_->TypeChanged == 1 || work.Reloaded == 1;
    if (force) {
        Empty(kHriPosition);
        selection_->TypeChanged = 0;
        // While this is 1, OnCommand ignores notifications, so refilling the controls is not
        // mistaken for user input.
        work.Reloaded = 1;
    }
    std::vector<ComboItem> items;
    int count = 0;
    settings->GetHriPositionCount(&count);
    for (int i = 0; i < count; ++i) {
        int kind = 0, name = 0;
        // Unsuitable positions are left out, so a row number can differ from the model index; the
        // index is therefore kept as the item data.
        if (!settings->GetHriPositionKind(WORD(i), &kind) || !HriKindSuitsType(work.SymbolType, kind))
            continue;
        settings->GetHriPositionName(WORD(i), &name);
        items.push_back({LPARAM(i), kHriPositionNames + name});
    }
    const LRESULT before = SendDlgItemMessageW(dialog, kHriPosition, CB_GETCOUNT, 0, 0);
    bool same = before == LRESULT(items.size());
    for (size_t i = 0; same && i < items.size(); ++i)
        same = SendDlgItemMessageW(dialog, kHriPosition, CB_GETITEMDATA, WPARAM(i), 0) == items[i].value;
    // A rebuilt list no longer offers a placement the new type does not print.
    if (!same && (((work.SymbolType == 2 || work.SymbolType == 3) && (work.HriPosition == 1 || work.HriPosition == 3)) ||
                  (InRange(work.SymbolType, 4, 6) && work.HriPosition == 3)))
        work.HriPosition = 2;
    Refill(kHriPosition, items, work.HriPosition);
}

// Empties and disables the list where no font applies, but leaves HriFont in the record.
void CBarcodeCtrl::FillHriFonts(const BarcodeWorkRecord& work) {
    if (!HriFontApplies(work)) {
        Empty(kHriFont);
        Enable(kHriFont, false);
        Enable(kHriFontLabel, false);
        return;
    }
    Enable(kHriFont, true);
    Enable(kHriFontLabel, true);
    std::vector<ComboItem> items;
    int count = 0;
    settings->GetHriFontCount(&count);
    for (int i = 0; i < count; ++i) {
        int name = 0;
        if (settings->GetHriFontName(WORD(i), &name))
            items.push_back({LPARAM(i), kHriFontNames + name});
    }
    Refill(kHriFont, items, work.HriFont);
}

void CBarcodeCtrl::Update() {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return;
    // Both skip requests hold for one refresh only. This one belongs to the group, the next one is
    // shared through the selection, and a call consumes at most one of them.
    if ((flags_ & kSkipUpdate) != 0) {
        flags_ &= uint16_t(~kSkipUpdate);
        return;
    }
    if (selection_->SkipGeneralUpdate == 1) {
        selection_->SkipGeneralUpdate = 0;
        return;
    }
    // The unsigned comparison also hides the group for negative types, since -1 becomes a huge
    // number.
    const bool visible = uint32_t(work->SymbolType) <= 15;
    Show(kGroupBox, visible);
    for (const LinearRow& row : kRows)
        for (int id : {row.edit.label, row.edit.edit, row.edit.upDown, row.edit.rangeText})
            Show(id, visible);
    for (int id : {kHriPositionLabel, kHriPosition, kHriFontLabel, kHriFont, kAdjustBarWidth, kMinimizeWidth})
        Show(id, visible);
    if (!visible)
        return;
    // Taken before FillHriPositions, which may set Reloaded itself; the edits below must go by the
    // state at entry.
    const bool reloaded = work->Reloaded == 1;
    if (reloaded)
        TakeCopies(*work);
    for (int value = 0; value < 4; ++value) {
        const EditRow& row = kRows[value].edit;
        if (!kRows[value].applies(*work)) {
            DisableEditRow(row);
            continue;
        }
        EnableEditRow(row);
        WCHAR text[260] = {}, shown[260] = {};
        CopyText(value, text);
        GetDlgItemTextW(dialog, row.edit, shown, 260);
        // A difference means that the copy has moved on, for example from 3 to 4 by an arrow click
        // while the edit still shows 3. The copy then goes to the record as well, except after a
        // reload, when it came from there.
        if (lstrcmpW(text, shown) != 0) {
            if (!reloaded) {
                StoreCopy(*work, value);
                selection_->Modified = 1;
            }
            SetEditText(row.edit, text);
        }
        // OnScroll measures a step as the distance between position and copy, so the two must
        // agree after each refresh.
        SendDlgItemMessageW(dialog, row.upDown, UDM_SETPOS32, 0, LPARAM(copies_[value]));
    }
    // This may correct HriPosition, on which both the font list and the symbol height depend, so
    // it has to come before them.
    FillHriPositions(*work);
    FillHriFonts(*work);
    CheckDlgButton(dialog, kAdjustBarWidth, work->BarWidthAdjust != 0 ? BST_CHECKED : BST_UNCHECKED);
    // With hex input on, the box is locked and shown cleared, whatever the record holds.
    const bool minimize = work->SymbolType == 8 && work->HexInput == 0;
    Enable(kMinimizeWidth, minimize);
    CheckDlgButton(dialog, kMinimizeWidth, minimize && work->MinimizeWidth != 0 ? BST_CHECKED : BST_UNCHECKED);
    work->SymbolHeight = LinearSymbolHeight(*work);
}

int CBarcodeCtrl::OnDecimalChange(int editId) {
    // Setting the text below sends EN_CHANGE straight back to this method; the flag ends that
    // nested call.
    if ((flags_ & kOwnText) != 0)
        return 0;
    WCHAR text[260] = {};
    GetDlgItemTextW(dialog, editId, text, 260);
    if (CleanDecimalText(text, 260)) {
        flags_ |= kOwnText;
        SetDlgItemTextW(dialog, editId, text);
        const int length = lstrlenW(text);
        // Replacing the text moves the caret to the start, so it is put back at the end for
        // further typing.
        SendDlgItemMessageW(dialog, editId, EM_SETSEL, WPARAM(length), LPARAM(length));
        flags_ &= uint16_t(~kOwnText);
    }
    return AcceptTyping();
}

// Takes over the text when the edit loses the focus. For the ratio, a typed 3.5 is read as 35 and
// clamped to 30, the record gets 3.0, and the result is 1 because the typed value was altered.
// Invalid text is replaced by the last good copy.
int CBarcodeCtrl::CommitDecimal(int value) {
    BarcodeWorkRecord* work = Work();
    const EditRow& row = kRows[value].edit;
    WCHAR text[260] = {};
    GetDlgItemTextW(dialog, row.edit, text, 260);
    int changed = 0;
    if (IsValidDecimalText(text)) {
        int32_t typed = 0;
        ParseScaledNumber(text, &typed, -1);
        const int32_t clamped = std::clamp(typed, row.minimum, row.maximum);
        changed = clamped != typed || clamped != copies_[value] ? 1 : 0;
        copies_[value] = clamped;
        StoreCopy(*work, value);
    }
    CopyText(value, text);
    SetEditText(row.edit, text);
    selection_->Modified = 1;
    return changed;
}

int CBarcodeCtrl::OnCommand(int controlId, int code) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr || work->Reloaded == 1)
        return 0;
    // RowOfControl also accepts up-down ids, hence the second comparison.
    if (const int value = RowOfControl(controlId); value >= 0 && kRows[value].edit.edit == controlId) {
        int result = 0;
        if (code == EN_CHANGE)
            result = kRows[value].decimal ? OnDecimalChange(controlId) : OnEditChange(controlId);
        else if (code == EN_KILLFOCUS && kRows[value].decimal)
            return CommitDecimal(value);
        else if (code == EN_KILLFOCUS) {
            const int changed = CommitEdit(kRows[value].edit, copies_[value]);
            StoreCopy(*work, value);
            return changed;
        }
        // Accepted typing skips the next general refresh, which would otherwise replace the
        // unfinished text with the old copy.
        if (result != 0)
            selection_->SkipGeneralUpdate = 1;
        return result;
    }
    switch (controlId) {
    case kHriPosition:
    case kHriFont: {
        if (code != CBN_SELCHANGE)
            return 0;
        const LPARAM data = SelectedData(controlId);
        int16_t& field = controlId == kHriPosition ? work->HriPosition : work->HriFont;
        if (data == -1 || data == field)
            return 0;
        field = int16_t(data);
        break;
    }
    case kAdjustBarWidth:
        if (code != BN_CLICKED)
            return 0;
        work->BarWidthAdjust = IsDlgButtonChecked(dialog, kAdjustBarWidth) == BST_CHECKED ? 1 : 0;
        break;
    case kMinimizeWidth:
        if (code != BN_CLICKED)
            return 0;
        work->MinimizeWidth = IsDlgButtonChecked(dialog, kMinimizeWidth) == BST_CHECKED ? 1 : 0;
        // Minimized width and hex input exclude each other; ApplyCommonSettingsCommand clears the
        // other way round.
        if (work->MinimizeWidth == 1)
            work->HexInput = 0;
        break;
    default:
        return 0;
    }
    selection_->Modified = 1;
    return 1;
}

int CBarcodeCtrl::OnDeltaPos(int upDownId, NMHDR* header) {
    const int value = RowOfControl(upDownId);
    // Decimal rows are refused here, so their control moves by itself and OnScroll picks up the
    // step.
    if (value < 0 || kRows[value].decimal || header == nullptr || header->code != UINT(UDN_DELTAPOS))
        return 0;
    if (!Ready() || Work() == nullptr)
        return 0;
    DeltaPos(header, kRows[value].edit, copies_[value]);
    // The group writes text and position itself on the refresh that follows.
    reinterpret_cast<NMUPDOWN*>(header)->iDelta = 0;
    return 1;
}

void CBarcodeCtrl::OnScroll(int upDownId) {
    const int value = RowOfControl(upDownId);
    if (value < 0 || !kRows[value].decimal || !Ready() || Work() == nullptr)
        return;
    const EditRow& row = kRows[value].edit;
    WCHAR text[260] = {};
    GetDlgItemTextW(dialog, row.edit, text, 260);
    // Starts from the typed text if it is valid, so a number not yet committed is not lost. With a
    // copy of 25, a typed 2.7 and a position of 26, the result is 27 + (26 - 25) = 28, then
    // clamped.
    int32_t typed = copies_[value];
    if (IsValidDecimalText(text))
        ParseScaledNumber(text, &typed, -1);
    // A nonzero high word reports that the buddy text could not be read as a position; the low
    // word is then used for the step.
    const LRESULT position = SendDlgItemMessageW(dialog, upDownId, UDM_GETPOS, 0, 0);
    // A decimal buddy text is no position: the step is how far the control moved from the copy.
    if (HIWORD(position) != 0)
        copies_[value] =
            std::clamp(typed + (int32_t(SHORT(LOWORD(position))) - copies_[value]), row.minimum, row.maximum);
    selection_->Modified = 1;
}

CBarcodeGroup* MakeBarcodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection) {
    // Yields null when memory runs out; otherwise the caller owns the group.
    return new (std::nothrow) CBarcodeCtrl(dialog, state, selection);
}

} // namespace barcode
