// The mechanics every symbology group of the barcode dialog shares.
#include "symbology_group.h"

#include "entry/c_ox_res.h"
#include "entry/page_state.h"
#include "pages/drawing_helpers.h"

#include <algorithm>
#include <new>

namespace barcode {

// The selection is held by pointer and written to by the edit handlers, so it must outlive the
// group.
CSymbologyGroup::CSymbologyGroup(HWND dialog, PageState* state, BarcodeSelection* selection)
    : selection_(selection) {
    Bind(dialog, state);
}

BarcodeWorkRecord* CSymbologyGroup::Work() const { return WorkRecordOf(settings); }

// May be null; Refill then adds its items with empty texts instead of failing.
HINSTANCE CSymbologyGroup::Language() const {
    return resources != nullptr ? resources->LanguageModule() : nullptr;
}

// The limit restrains typing only; text set by the program can still be longer. The same row
// minimum and maximum later clamp the value in CommitEdit and DeltaPos.
void CSymbologyGroup::PrepareEdit(const EditRow& row) {
    if (dialog == nullptr)
        return;
    SendDlgItemMessageW(dialog, row.edit, EM_LIMITTEXT, WPARAM(row.limit), 0);
    // An up-down id of 0 marks a row without a spinner.
    if (row.upDown == 0)
        return;
    HWND upDown = GetDlgItem(dialog, row.upDown);
    if (upDown == nullptr)
        return;
    SendMessageW(upDown, UDM_SETRANGE32, WPARAM(row.minimum), LPARAM(row.maximum));
    // A buddy that is already attached is kept; the edit is attached only when there is none.
    if (SendMessageW(upDown, UDM_GETBUDDY, 0, 0) == 0)
        SendMessageW(upDown, UDM_SETBUDDY, WPARAM(GetDlgItem(dialog, row.edit)), 0);
}

// If the wrapper cannot be allocated the combo still gets its item height, but Combo finds nothing
// for it, so SelectedData reports -1 and Refill clears the selection.
void CSymbologyGroup::PrepareCombo(int comboId) {
    if (dialog == nullptr || GetDlgItem(dialog, comboId) == nullptr)
        return;
    std::unique_ptr<COXComboBox> combo(new (std::nothrow) COXComboBox(dialog, comboId));
    if (combo != nullptr)
        combos_.push_back(std::move(combo));
    SetComboItemHeight(comboId);
}

// The returned pointer stays owned by the group; callers must not delete it.
COXComboBox* CSymbologyGroup::Combo(int comboId) {
    for (const auto& combo : combos_)
        if (combo->id == comboId)
            return combo.get();
    return nullptr;
}

// Id 0 stands for a control the row does not have, so callers can pass every member of a row
// unchecked.
void CSymbologyGroup::Show(int id, bool show) {
    if (id != 0 && GetDlgItem(dialog, id) != nullptr)
        ShowDlgItem(dialog, id, show ? TRUE : FALSE);
}

void CSymbologyGroup::Enable(int id, bool enable) {
    if (HWND control = id != 0 ? GetDlgItem(dialog, id) : nullptr; control != nullptr)
        EnableWindow(control, enable ? TRUE : FALSE);
}

// The text is cleared through SetEditText so that the change is not taken for typing.
void CSymbologyGroup::DisableEditRow(const EditRow& row) {
    SetEditText(row.edit, u"");
    for (int id : {row.label, row.edit, row.upDown, row.rangeText})
        Enable(id, false);
}

// The text cleared by DisableEditRow does not come back here; SyncEdit has to write the value
// again.
void CSymbologyGroup::EnableEditRow(const EditRow& row) {
    for (int id : {row.label, row.edit, row.upDown, row.rangeText})
        Enable(id, true);
}

// Equal text is not written again, which spares the caret and a needless change notification.
void CSymbologyGroup::SetEditText(int editId, const WCHAR* text) {
    WCHAR shown[64] = {};
    GetDlgItemTextW(dialog, editId, shown, 64);
    if (lstrcmpW(shown, text) == 0)
        return;
    // Setting the text sends EN_CHANGE before the call returns. The flag must therefore be up
    // around it, or OnEditChange would mark the selection as modified.
    flags_ |= kOwnText;
    SetDlgItemTextW(dialog, editId, text);
    flags_ &= uint16_t(~kOwnText);
}

// Writes both the edit and the spinner position, so that the next arrow click starts from this
// value.
void CSymbologyGroup::SyncEdit(const EditRow& row, int32_t value) {
    WCHAR text[16] = {};
    wsprintfW(text, u"%d", value);
    SetEditText(row.edit, text);
    if (row.upDown != 0)
        SendDlgItemMessageW(dialog, row.upDown, UDM_SETPOS32, 0, LPARAM(value));
}

void CSymbologyGroup::Refill(int comboId, const std::vector<ComboItem>& items, LPARAM selected) {
    HWND combo = GetDlgItem(dialog, comboId);
    if (combo == nullptr)
        return;
    // The list is rebuilt only when the count or an item value differs. The displayed texts are
    // not compared.
    bool same = SendMessageW(combo, CB_GETCOUNT, 0, 0) == LRESULT(items.size());
    for (size_t i = 0; same && i < items.size(); ++i)
        same = SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == items[i].value;
    if (!same) {
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        HINSTANCE language = Language();
        for (const ComboItem& item : items) {
            WCHAR text[128] = {};
            if (language != nullptr)
                LoadStringW(language, UINT(item.textId), text, 128);
            // The returned index is used instead of a loop counter because a sorted combo may
            // insert the item elsewhere. A negative index means the insertion failed.
            const LRESULT row = SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(text));
            if (row >= 0 && item.value != -1)
                SendMessageW(combo, CB_SETITEMDATA, WPARAM(row), item.value);
        }
    }
    // The selection is set even when the list was kept. With no wrapper or no matching value, the
    // combo is left with nothing selected.
    COXComboBox* wrapper = Combo(comboId);
    const LRESULT row = wrapper != nullptr ? wrapper->SelectByData(selected) : -1;
    if (row < 0)
        SendMessageW(combo, CB_SETCURSEL, WPARAM(-1), 0);
}

void CSymbologyGroup::Empty(int comboId) { SendDlgItemMessageW(dialog, comboId, CB_RESETCONTENT, 0, 0); }

// Returns -1 both for no selection and for a combo that PrepareCombo never wrapped.
LPARAM CSymbologyGroup::SelectedData(int comboId) {
    if (COXComboBox* wrapper = Combo(comboId); wrapper != nullptr) {
        const LRESULT data = wrapper->GetSelData();
        return data == CB_ERR ? -1 : data;
    }
    return -1;
}

bool CSymbologyGroup::ShowGroup(int groupBox, std::initializer_list<int> ids, bool visible) {
    Show(groupBox, visible);
    for (int id : ids)
        Show(id, visible);
    return visible;
}

bool CSymbologyGroup::Checked(int id) const { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void CSymbologyGroup::CheckPair(int first, int second, bool firstChecked) {
    CheckDlgButton(dialog, first, firstChecked ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, second, firstChecked ? BST_UNCHECKED : BST_CHECKED);
}

// Text ids follow the position, not the value: values 1, 2, 4 with a model count of 2 and text
// base 100 give 1 with 100 and 2 with 101. A count of 0 gives an empty list.
std::vector<ComboItem> FixedComboItems(std::initializer_list<int> values, int modelCount, int textBase) {
    std::vector<ComboItem> items;
    for (int value : values) {
        if (int(items.size()) >= modelCount)
            break;
        items.push_back({LPARAM(value), textBase + int(items.size())});
    }
    return items;
}

// Input that is not a number also counts as a change, although the field keeps its value, because
// CommitEdit has replaced the text.
int CSymbologyGroup::CommitNumber(const EditRow& row, int32_t& field) {
    bool notNumber = false;
    const int changed = CommitEdit(row, field, &notNumber);
    return changed != 0 || notNumber ? 1 : 0;
}

// Filters while the user types and leaves the stored number alone until CommitEdit. Anything but 0
// to 9 is dropped, a minus sign included: "1a2" becomes "12".
int CSymbologyGroup::OnEditChange(int editId) {
    if ((flags_ & kOwnText) != 0 || !Ready())
        return 0;
    WCHAR text[64] = {};
    GetDlgItemTextW(dialog, editId, text, 64);
    WCHAR digits[64] = {};
    size_t kept = 0;
    bool removed = false;
    for (const WCHAR* c = text; *c != 0; ++c) {
        if (*c >= u'0' && *c <= u'9')
            digits[kept++] = *c;
        else
            removed = true;
    }
    if (removed) {
        flags_ |= kOwnText;
        SetDlgItemTextW(dialog, editId, digits);
        // Replacing the text moves the caret to the start, so it is put back after the last kept
        // digit.
        SendDlgItemMessageW(dialog, editId, EM_SETSEL, WPARAM(kept), LPARAM(kept));
        flags_ &= uint16_t(~kOwnText);
    }
    return AcceptTyping();
}

// With no list entry selected nothing is marked and 0 is returned. Otherwise kSkipUpdate is raised
// and stays set when this returns.
int CSymbologyGroup::AcceptTyping() {
    if (selection_->ListIndex == -1)
        return 0;
    selection_->Modified = 1;
    flags_ |= kSkipUpdate;
    return 1;
}

// Empty or overflowing text fails to translate, so the field is kept and its old value is written
// back. When not ready, notNumber is left untouched and the caller must initialise it.
int CSymbologyGroup::CommitEdit(const EditRow& row, int32_t& field, bool* notNumber) {
    if (!Ready())
        return 0;
    BOOL translated = FALSE;
    const int typed = int(GetDlgItemInt(dialog, row.edit, &translated, TRUE));
    int changed = 0;
    if (notNumber != nullptr)
        *notNumber = translated == FALSE;
    if (translated != FALSE) {
        const int32_t value = std::clamp<int32_t>(typed, row.minimum, row.maximum);
        // Clamping alone counts as a change: with a maximum of 100 and a field of 100, typing 250
        // leaves the field as it was but returns 1.
        if (value != typed || value != field)
            changed = 1;
        field = value;
    }
    WCHAR text[16] = {};
    wsprintfW(text, u"%d", field);
    SetEditText(row.edit, text);
    selection_->Modified = 1;
    return changed;
}

// The notification arrives before the spinner moves, so the target is position plus step. With a
// maximum of 100, position 98 and step 5 ask for 103 and store 100.
int CSymbologyGroup::DeltaPos(NMHDR* header, const EditRow& row, int32_t& field) {
    if (!Ready() || header == nullptr || header->code != UINT(UDN_DELTAPOS))
        return 0;
    auto* updown = reinterpret_cast<NMUPDOWN*>(header);
    const int wanted = updown->iPos + updown->iDelta;
    const int32_t value = std::clamp<int32_t>(wanted, row.minimum, row.maximum);
    const int changed = value != wanted || value != field ? 1 : 0;
    field = value;
    selection_->Modified = 1;
    // A zero step keeps the spinner where it is, so after a return of 1 the edit and position
    // still need to be set from the field, as SyncEdit does.
    if (changed)
        updown->iDelta = 0;
    return changed;
}

} // namespace barcode
