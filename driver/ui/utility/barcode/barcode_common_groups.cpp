// The common settings and the point size of the barcode dialog.
#include "barcode_groups.h"

#include "barcode_model.h"
#include "entry/c_ox_res.h"
#include "entry/page_state.h"
#include "settings/c_data.h"

#include <commctrl.h>

namespace barcode {

namespace {

// Runs the settings that the symbologies share (rotation, hex input, composite, quiet zone) and
// the point size display. The rules sit in free functions that work on the record alone:
// ViewOfCommonSettings decides what the check boxes show, ApplyCommonSettingsCommand what a
// command changes, and PointSizeHeight which height counts. The two control classes only move data
// between these functions and the dialog. Both get the record through WorkRecordOf and do nothing
// without one.
constexpr int kRotationList = 7517;
constexpr int kHexInput = 7518;
constexpr int kComposite = 7519;
constexpr int kQuietZone = 7520;
constexpr int kPointSize = 7510;
constexpr int kPrint = 7514;
constexpr int kRotationNames = 9350;

HINSTANCE LanguageModuleOf(PageState* state) {
    return state != nullptr && state->resources != nullptr ? state->resources->LanguageModule() : nullptr;
}

bool BarcodeCommonGroupsInRange(int32_t type, int32_t first, int32_t last) {
    return type >= first && type <= last;
}

// Types that take a composite component: UPC/EAN, GS1-128, the DataBar family.
bool TakesComposite(int32_t type) {
    return BarcodeCommonGroupsInRange(type, 0, 3) || BarcodeCommonGroupsInRange(type, 9, 13) ||
           BarcodeCommonGroupsInRange(type, 260, 262);
}

void ShowCheck(HWND dialog, int id, const CheckState& state) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr)
        return;
    CheckDlgButton(dialog, id, state.checked ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(control, state.enabled ? TRUE : FALSE);
}

} // namespace

BarcodeWorkRecord* WorkRecordOf(CData* settings) {
    return settings != nullptr ? static_cast<BarcodeWorkRecord*>(settings->GetBarcodeWorkRecord()) : nullptr;
}

// Only computes what to show and leaves the record alone, so a stored quiet zone choice reappears
// once the type or the composite setting allows it again.
CommonSettingsView ViewOfCommonSettings(const BarcodeWorkRecord& work) {
    const int32_t type = work.SymbolType;
    CommonSettingsView view;
    if (TakesComposite(type))
        view.composite = {true, work.Composite != 0};
    // The first matching case wins. Types 2 and 3 with readable text show the box checked but
    // locked. Types 10 to 13 and 260 to 262 show it cleared and locked while there is no
    // composite: type 10 with Composite 0 is locked, with Composite 1 it shows the stored value.
    // Type 9 falls through to the stored value.
    if ((type == 2 || type == 3) && work.HriPosition != 0)
        view.quietZone = {false, true};
    else if ((BarcodeCommonGroupsInRange(type, 10, 13) || BarcodeCommonGroupsInRange(type, 260, 262)) &&
             work.Composite == 0)
        view.quietZone = {false, false};
    else if (type == 15 || type == 263)
        view.quietZone = {false, false};
    else
        view.quietZone = {true, work.QuietZone != 0};
    // Hex input and minimized width exclude each other for type 8, so the box is locked while the
    // width is minimized.
    view.hexInput = {!(type == 8 && work.MinimizeWidth == 1), work.HexInput != 0};
    return view;
}

// Returns 1 and marks the selection modified when the command was taken, 0 when it was ignored. It
// needs no window: the caller passes in the check state and the item data, with -1 for no selected
// row.
int ApplyCommonSettingsCommand(BarcodeWorkRecord& work, BarcodeSelection& selection, int controlId, int code,
                               bool checked, LPARAM itemData) {
    const int32_t value = checked ? 1 : 0;
    switch (controlId) {
    case kComposite:
        if (code != BN_CLICKED)
            return 0;
        work.Composite = value;
        break;
    case kQuietZone:
        if (code != BN_CLICKED)
            return 0;
        work.QuietZone = value;
        break;
    case kHexInput:
        if (code != BN_CLICKED)
            return 0;
        work.HexInput = value;
        // Turning hex input on drops the minimized width; turning it off does not bring it back.
        // CBarcodeCtrl::OnCommand does the reverse.
        if (checked)
            work.MinimizeWidth = 0;
        break;
    case kRotationList:
        // Choosing the rotation already in the record is no change and must not set Modified.
        if (code != CBN_SELCHANGE || itemData == -1 || int16_t(itemData) == work.Rotation)
            return 0;
        work.Rotation = int16_t(itemData);
        break;
    default:
        return 0;
    }
    selection.Modified = 1;
    return 1;
}

CCommonSettingsCtrl::CCommonSettingsCtrl(HWND dialog, PageState* state, BarcodeSelection* selection)
    : selection_(selection) {
    Bind(dialog, state);
}

void CCommonSettingsCtrl::FillRotationList(const BarcodeWorkRecord& work) {
    HWND list = GetDlgItem(dialog, kRotationList);
    if (list == nullptr || settings == nullptr)
        return;
    const int count = ModelListCount(*settings, ModelList::Rotation);
    // The list is rebuilt only if its item data is not exactly 0 to count - 1, so an ordinary
    // refresh leaves the rows in place. The texts are not compared.
    bool same = SendMessageW(list, CB_GETCOUNT, 0, 0) == count;
    for (int i = 0; same && i < count; ++i)
        same = SendMessageW(list, CB_GETITEMDATA, WPARAM(i), 0) == i;
    if (!same) {
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        for (int i = 0; i < count; ++i) {
            int nameIndex = 0;
            // The row's value is the list index i, but its text follows the model's name index: a
            // name index of 2 loads string 9352. Without a language module the row is still added,
            // with empty text.
            ModelListNameIndex(*settings, ModelList::Rotation, i, &nameIndex);
            WCHAR text[128] = {};
            if (HINSTANCE language = LanguageModuleOf(pageState); language != nullptr)
                LoadStringW(language, UINT(kRotationNames + nameIndex), text, 128);
            const LRESULT row = SendMessageW(list, CB_ADDSTRING, 0, LPARAM(text));
            if (row >= 0)
                SendMessageW(list, CB_SETITEMDATA, WPARAM(row), LPARAM(i));
        }
    }
    const LRESULT rows = SendMessageW(list, CB_GETCOUNT, 0, 0);
    // The row is found by its item data, not by its position. When no row carries the stored
    // rotation, the selection is left as it is.
    for (LRESULT row = 0; row < rows; ++row)
        if (SendMessageW(list, CB_GETITEMDATA, WPARAM(row), 0) == work.Rotation) {
            SendMessageW(list, CB_SETCURSEL, WPARAM(row), 0);
            break;
        }
}

void CCommonSettingsCtrl::Update() {
    BarcodeWorkRecord* work = WorkRecordOf(settings);
    if (work == nullptr)
        return;
    const CommonSettingsView view = ViewOfCommonSettings(*work);
    ShowCheck(dialog, kComposite, view.composite);
    ShowCheck(dialog, kQuietZone, view.quietZone);
    if (HWND hex = GetDlgItem(dialog, kHexInput); hex != nullptr)
        ShowWindow(hex, SW_SHOW);
    ShowCheck(dialog, kHexInput, view.hexInput);
    FillRotationList(*work);
}

int CCommonSettingsCtrl::OnCommand(int controlId, int code) {
    BarcodeWorkRecord* work = WorkRecordOf(settings);
    if (work == nullptr || selection_ == nullptr)
        return 0;
    // The value -1 stands for no selected row, which ApplyCommonSettingsCommand refuses.
    LPARAM itemData = -1;
    if (controlId == kRotationList) {
        const LRESULT row = SendDlgItemMessageW(dialog, kRotationList, CB_GETCURSEL, 0, 0);
        if (row >= 0)
            itemData = SendDlgItemMessageW(dialog, kRotationList, CB_GETITEMDATA, WPARAM(row), 0);
    }
    // Read for whichever control sent the command, but used only for the check boxes.
    const bool checked = IsDlgButtonChecked(dialog, controlId) == BST_CHECKED;
    return ApplyCommonSettingsCommand(*work, *selection_, controlId, code, checked, itemData);
}

// Picks the height the point size is worked out from, or -1 when the type has none. Type 2 with
// Composite 1 takes entry[2], type 4 takes the record's SymbolHeight, type 257 takes entry[0], and
// type 260 takes entry[2] or entry[0] depending on Composite. CBarcodeCtrl::Update stores
// SymbolHeight, so a changed bar height counts here only after that has run.
int PointSizeHeight(const BarcodeWorkRecord& work, const SymbolHeights& heights) {
    const int32_t type = work.SymbolType;
    if (IsLinearType(type))
        return work.Composite == 1 &&
                       (BarcodeCommonGroupsInRange(type, 0, 3) || BarcodeCommonGroupsInRange(type, 9, 13))
                   ? heights.entry[2]
                   : work.SymbolHeight;
    if (BarcodeCommonGroupsInRange(type, 257, 265))
        return work.Composite == 1 && BarcodeCommonGroupsInRange(type, 260, 262) ? heights.entry[2]
                                                                                 : heights.entry[0];
    return -1;
}

CPointSizeCtrl::CPointSizeCtrl(HWND dialog, PageState* state) { Bind(dialog, state); }

void CPointSizeCtrl::Update() {
    BarcodeWorkRecord* work = WorkRecordOf(settings);
    if (work == nullptr)
        return;
    // A record exists only if settings is not null, so the check above also covers this
    // dereference.
    const int height = PointSizeHeight(*work, ModelSymbolHeights(*settings));
    if (height < 0)
        return;
    // The symbol resolution is the print mode's second pair; the point size counts in its first.
    int32_t symbol[2] = {};
    settings->GetResolution2(symbol);
    LONG printMode = 0;
    settings->GetResolution(&printMode, nullptr);
    WCHAR text[32];
    const int points =
        FormatPointSize(text, 32, symbol[0], symbol[1], int(printMode), height, int(settings->GetScale()));
    // A negative result leaves the old text and the print button untouched. Zero is still written
    // as text but disables the button.
    if (points < 0)
        return;
    SetDlgItemTextW(dialog, kPointSize, text);
    if (HWND print = GetDlgItem(dialog, kPrint); print != nullptr)
        EnableWindow(print, points > 0 ? TRUE : FALSE);
}

} // namespace barcode
