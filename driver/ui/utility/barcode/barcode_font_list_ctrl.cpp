// The barcode dialog's font list, name, type and display filter.
#include "barcode_font_list_ctrl.h"

#include "pages/drawing_helpers.h"
#include "settings/c_data.h"

#include <algorithm>

namespace barcode {

namespace {

// Keeps the dialog's font list, name edit, type combo and display filter in step with the shared
// selection and work record. Data runs in a loop: OnCommand() writes a user's choice into those
// two records and raises request fields such as RefillRequest, SelectPending and NameChanged, and
// a later Update() reads the fields, clears them and brings the controls up to date. List rows and
// store entries are numbered differently, so each row carries its entry index as item data.
// Drawing is separate and reads only the item's text and the current filter.
constexpr int kDisplayList = 7502, kFontListId = 7504, kNameEdit = 7506, kTypeList = 7508;
constexpr int kDisplayNames = 9300, kSymbologyNames = 9310, kLastBarcodeName = 9325;
constexpr int kNameLength = 31;
constexpr DWORD kOfferedInDialog = 2;

bool Blank(const WCHAR* text) {
    for (; *text != 0; ++text)
        if (*text != u' ' && *text != u'\t')
            return false;
    return true;
}

} // namespace

// One pass over the store per kind puts the barcodes ahead of the symbols while file order holds
// within each block. Entries of kinds barcode, symbol, barcode give 0, 2, 1 with filter 0, then 0,
// 2 with filter 1 and 1 with filter 2. The total starts at 0, so a count that is not delivered
// yields an empty result.
std::vector<int> FontListRows(CUcf& store, int displayFilter) {
    std::vector<int> rows;
    int total = 0;
    store.GetBarcodeFontTotal(&total);
    for (int16_t kind : {kKindBarcode, kKindSymbol}) {
        if ((displayFilter == 1 && kind != kKindBarcode) || (displayFilter == 2 && kind != kKindSymbol))
            continue;
        for (int i = 0; i < total; ++i)
            if (const BarcodeFontEntry* entry = store.BarcodeFontAt(WORD(i)); entry != nullptr && entry->kind == kind)
                rows.push_back(i);
    }
    return rows;
}

CBarcodeFontListCtrl::CBarcodeFontListCtrl(HWND dialog, PageState* state, BarcodeSelection* selection,
                                           FontListHost* host)
    : CSymbologyGroup(dialog, state, selection), host_(host) {
    PrepareCombo(kTypeList);
    PrepareCombo(kDisplayList);
    if (selection_ != nullptr)
        selection_->Modified = 0;
    if (dialog != nullptr)
        SendDlgItemMessageW(dialog, kNameEdit, EM_LIMITTEXT, kNameLength, 0);
    // FirstFill and RefillRequest already hold their initial 1 here, so this first pass fills the
    // list and both combos.
    Update();
}

void CBarcodeFontListCtrl::Update() {
    if (!Ready() || Work() == nullptr)
        return;
    // A one-shot skip, set while the user types a name. NameChanged and RefillRequest stay as they
    // are and are handled by the next pass.
    if (selection_->SkipGeneralUpdate != 0) {
        selection_->SkipGeneralUpdate = 0;
        return;
    }
    // The order matters: SyncName() may drop the list selection that FillFontList() has just made.
    // RefillRequest is read by both FillFontList() and FillTypeCombo(), so it is cleared only
    // after them.
    FillFontList();
    SyncName();
    FillTypeCombo();
    FillDisplayCombo();
    RefillRequest = 0;
}

void CBarcodeFontListCtrl::FillFontList() {
    HWND list = GetDlgItem(dialog, kFontListId);
    if (list == nullptr)
        return;
    const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    // A list without a selection is no reason to rebuild by itself; a selected row that differs
    // from ListIndex is.
    bool rebuild = FirstFill != 0 || RefillRequest != 0 || (selected != LB_ERR && selected != selection_->ListIndex);
    FirstFill = 0;
    if (rebuild) {
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        HDC dc = GetDC(list);
        // The names are measured in the list's own font, since a fresh DC would give the widths of
        // another one. The previous object goes back into the DC before it is released.
        HGDIOBJ previous = dc != nullptr ? SelectObject(dc, HGDIOBJ(SendMessageW(list, WM_GETFONT, 0, 0))) : nullptr;
        int widest = 0;
        for (int index : FontListRows(*settings, Work()->DisplayFilter)) {
            const BarcodeFontEntry* entry = settings->BarcodeFontAt(WORD(index));
            if (entry == nullptr)
                continue;
            const LRESULT row = SendMessageW(list, LB_ADDSTRING, 0, LPARAM(entry->name));
            if (row < 0)
                continue;
            // The row returned by LB_ADDSTRING gets the store index. Under filter 2, with entries
            // barcode, barcode, symbol, row 0 carries index 2.
            SendMessageW(list, LB_SETITEMDATA, WPARAM(row), LPARAM(index));
            SIZE extent{};
            if (dc != nullptr && GetTextExtentPoint32W(dc, entry->name, lstrlenW(entry->name), &extent))
                widest = std::max(widest, int(extent.cx));
        }
        if (dc != nullptr) {
            SelectObject(dc, previous);
            ReleaseDC(list, dc);
        }
        SendMessageW(list, LB_SETHORIZONTALEXTENT, WPARAM(widest), 0);
        // LB_RESETCONTENT discarded the selection, so it has to be made again below.
        SelectPending = 1;
    }
    if (SelectPending != 0) {
        SelectPending = 0;
        if (selection_->ListIndex != -1)
            SelectListItem(selection_->ListIndex);
    }
}

void CBarcodeFontListCtrl::SelectListItem(int row) {
    if (!Ready())
        return;
    selection_->DeleteEnabled = 1;
    SetEditText(kNameEdit, selection_->Name);
    selection_->Modified = 0;
    if (selection_->SelectByEntryIndex == 1) {
        SendDlgItemMessageW(dialog, kFontListId, LB_SETCURSEL, WPARAM(selection_->EntryIndex), 0);
        selection_->SelectByEntryIndex = 0;
    } else {
        // LB_SETCURSEL sends no LBN_SELCHANGE, so a selection made here does not come back through
        // OnCommand().
        SendDlgItemMessageW(dialog, kFontListId, LB_SETCURSEL, WPARAM(row), 0);
    }
    InvalidateRect(GetDlgItem(dialog, kFontListId), nullptr, TRUE);
}

void CBarcodeFontListCtrl::SyncName() {
    if (selection_->Name[0] == 0) {
        selection_->IsNew = 1;
        selection_->Modified = 0;
    }
    SetEditText(kNameEdit, selection_->Name);
    if (NameChanged == 0)
        return;
    NameChanged = 0;
    // The typed name no longer stands for the selected row. With nothing selected, the next
    // FillFontList() sees LB_ERR and does not rebuild on that account.
    SendDlgItemMessageW(dialog, kFontListId, LB_SETCURSEL, WPARAM(-1), 0);
    if (Blank(selection_->Name)) {
        selection_->Modified = 0;
        selection_->DeleteEnabled = 0;
        return;
    }
    selection_->Modified = 1;
    WORD position = 0;
    // The lookup decides both states: a known name can be deleted, an unknown one counts as new.
    const bool found = settings->FindBarcodeFontByName(selection_->Name, &position) != 0;
    selection_->DeleteEnabled = found ? 1 : 0;
    selection_->IsNew = found ? 0 : 1;
}

void CBarcodeFontListCtrl::FillTypeCombo() {
    const BarcodeWorkRecord& work = *Work();
    // Without a refill request the items stay and only the selection moves; a type the combo does
    // not hold shows as no selection.
    if (RefillRequest == 0) {
        if (COXComboBox* combo = Combo(kTypeList); combo != nullptr && combo->SelectByData(work.SymbolType) < 0)
            SendDlgItemMessageW(dialog, kTypeList, CB_SETCURSEL, WPARAM(-1), 0);
        return;
    }
    std::vector<ComboItem> items;
    int count = 0;
    settings->GetSymbologyCount(&count);
    for (int i = 0; i < count; ++i) {
        int type = 0, name = 0;
        if (!settings->TestSymbologyFlags(WORD(i), kOfferedInDialog) || !settings->GetSymbologyType(WORD(i), &type))
            continue;
        if ((work.DisplayFilter == 1 && !settings->IsSymbologyKind(WORD(i), 0)) ||
            (work.DisplayFilter == 2 && !settings->IsSymbologyKind(WORD(i), 1)))
            continue;
        settings->GetSymbologyName(WORD(i), &name);
        // The name index is an offset into the string table: index 15 gives 9325, the name
        // DrawFontListItem() looks for as the last barcode.
        items.push_back({LPARAM(type), kSymbologyNames + name});
    }
    Refill(kTypeList, items, work.SymbolType);
}

void CBarcodeFontListCtrl::FillDisplayCombo() {
    std::vector<ComboItem> items;
    int count = 0;
    settings->GetBarcodeDisplayCount(&count);
    for (int i = 0; i < count; ++i) {
        int name = 0;
        // The item data is the entry's position, and the filter tests take it as 0, 1 or 2, so the
        // model's entries must stand in that order.
        if (settings->GetBarcodeDisplayName(WORD(i), &name))
            items.push_back({LPARAM(i), kDisplayNames + name});
    }
    Refill(kDisplayList, items, Work()->DisplayFilter);
}

int CBarcodeFontListCtrl::OnCommand(int controlId, int code) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return 0;
    switch (controlId) {
    case kFontListId: {
        if (code != LBN_SELCHANGE)
            return 0;
        const LRESULT row = SendDlgItemMessageW(dialog, kFontListId, LB_GETCURSEL, 0, 0);
        int taken = 0;
        if (row >= 0) {
            selection_->ListIndex = int16_t(row);
            selection_->EntryIndex =
                int32_t(SendDlgItemMessageW(dialog, kFontListId, LB_GETITEMDATA, WPARAM(row), 0));
            WCHAR name[32] = {};
            settings->GetBarcodeFontName(WORD(selection_->EntryIndex), name, 32);
            lstrcpynW(selection_->Name, name, 32);
            taken = 1;
        }
        const int loaded = host_ != nullptr ? host_->LoadBarcodeFontEntry() : 0;
        // ListIndex now equals the selected row, so no rebuild follows; this request alone makes
        // the next Update() run SelectListItem(), which shows the name and enables deletion.
        SelectPending = 1;
        return taken != 0 || loaded != 0 ? 1 : 0;
    }
    case kNameEdit: {
        if (code != EN_CHANGE || (flags_ & kOwnText) != 0)
            return 0;
        WCHAR text[64] = {}, kept[64] = {};
        GetDlgItemTextW(dialog, kNameEdit, text, 64);
        int removed = 0, length = 0;
        for (const WCHAR* c = text; *c != 0; ++c) {
            // Only characters below 128 are kept. Pasting "A", two accented letters and "B" leaves
            // "AB" with removed at 2.
            if (*c >= 128)
                ++removed;
            else
                kept[length++] = *c;
        }
        if (removed > 0) {
            // A refused keystroke, or what a paste leaves: the edit shows only what the name can hold.
            flags_ |= kOwnText;
            // The edit reports EN_CHANGE before this call returns; kOwnText makes that nested
            // command return 0. The caret is then put behind the last character.
            SetDlgItemTextW(dialog, kNameEdit, kept);
            SendDlgItemMessageW(dialog, kNameEdit, EM_SETSEL, WPARAM(length), LPARAM(length));
            flags_ &= uint16_t(~kOwnText);
            if (removed == 1)
                return 0;
        }
        // Keeps the next Update() from writing the name back into the edit while the user is
        // typing in it.
        selection_->SkipGeneralUpdate = 1;
        lstrcpynW(selection_->Name, kept, kNameLength + 1);
        NameChanged = 1;
        return 1;
    }
    case kTypeList: {
        if (code != CBN_SELCHANGE)
            return 0;
        const LPARAM type = SelectedData(kTypeList);
        if (type == -1 || type == work->SymbolType)
            return 0;
        work->SymbolType = int32_t(type);
        selection_->TypeChanged = 1;
        work->Reloaded = 1;
        if (host_ != nullptr)
            host_->ShowRecommendedText(0);
        selection_->Modified = 1;
        return 1;
    }
    case kDisplayList: {
        if (code != CBN_SELCHANGE)
            return 0;
        const LPARAM filter = SelectedData(kDisplayList);
        if (filter == -1 || filter == work->DisplayFilter)
            return 0;
        work->DisplayFilter = int16_t(filter);
        selection_->DisplayFilter = int16_t(filter);
        RefillRequest = 1;
        // The previous type may be missing from the refilled type list, so a type that suits the
        // filter replaces it: 257 for filter 2, otherwise 0.
        work->SymbolType = filter == 2 ? 257 : 0;
        // Row and entry belonged to the old list. With -1 the rebuilt list gets no selection, and
        // the empty name makes SyncName() mark the entry as new.
        selection_->ListIndex = -1;
        selection_->EntryIndex = -1;
        selection_->Name[0] = 0;
        work->Reloaded = 1;
        if (host_ != nullptr)
            host_->ShowRecommendedText(0);
        return 1;
    }
    default:
        return 0;
    }
}

void CBarcodeFontListCtrl::DrawFontListItem(const DRAWITEMSTRUCT* item) {
    // An owner-drawn control without items passes itemID -1, which has no text to fetch.
    if (item == nullptr || !Ready() || Work() == nullptr || int(item->itemID) < 0)
        return;
    const bool isList = item->CtlID == UINT(kFontListId);
    if (!isList && item->CtlID != UINT(kTypeList))
        return;
    WCHAR text[260] = {};
    const UINT lengthMessage = isList ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
    const LRESULT length = SendMessageW(item->hwndItem, lengthMessage, item->itemID, 0);
    // The buffer holds 259 characters and the terminator; a longer text is not drawn at all.
    if (length < 0 || length >= 260 ||
        SendMessageW(item->hwndItem, isList ? LB_GETTEXT : CB_GETLBTEXT, item->itemID, LPARAM(text)) < 0)
        return;
    // The type combo's drawing code serves the rows of both controls, so they look alike.
    if (COXComboBox* combo = Combo(kTypeList); combo != nullptr)
        combo->DrawItem(item, text, int(length));
    // Only the unfiltered lists hold both blocks, so only they need a line between them.
    if (Work()->DisplayFilter != 0)
        return;
    // The dotted line ends the barcode block.
    WCHAR last[64] = {};
    if (isList)
        settings->GetLastBarcodeFontName(last);
    else if (HINSTANCE language = Language(); language != nullptr)
        LoadStringW(language, kLastBarcodeName, last, 64);
    if (last[0] != 0 && lstrcmpW(text, last) == 0)
        DrawDottedBottomLine(item);
}

} // namespace barcode
