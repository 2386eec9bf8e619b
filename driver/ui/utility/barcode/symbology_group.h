// What the symbology parameter groups of the barcode dialog share: showing a group for the current type,
// refilling its combo boxes, and the numeric edits with their up-downs.
#pragma once

#include "barcode_groups.h"

#include "pages/c_ux_theme.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace barcode {

// A numeric edit with its label, up-down and range text (0: the control is absent).
struct EditRow {
    int label, edit, upDown, rangeText;
    int limit;
    int32_t minimum, maximum;
};

// One item a combo box should hold: its item data and the string of its text.
struct ComboItem {
    LPARAM value;
    int textId;
};

// A fixed list of values cut to the model's count, texts by position from `textBase`.
std::vector<ComboItem> FixedComboItems(std::initializer_list<int> values, int modelCount, int textBase);

class CSymbologyGroup : public CBarcodeGroup {
public:
    CSymbologyGroup(HWND dialog, PageState* state, BarcodeSelection* selection);

protected:
    enum : uint16_t { kSkipUpdate = 0x0001, kOwnText = 0x8000 };

    BarcodeWorkRecord* Work() const;
    HINSTANCE Language() const;
    bool Ready() const { return dialog != nullptr && settings != nullptr && selection_ != nullptr; }

    // Constructor steps: the edit's limit, the up-down's range and buddy; one wrapper a combo box.
    void PrepareEdit(const EditRow& row);
    void PrepareCombo(int comboId);
    COXComboBox* Combo(int comboId);

    // Shown and enabled, or hidden and disabled, together.
    void Show(int id, bool show);
    void Enable(int id, bool enable);
    // An edit row shown but not applicable: emptied and disabled with its label, up-down and range text.
    void DisableEditRow(const EditRow& row);
    void EnableEditRow(const EditRow& row);
    // The edit's text set to `text` when it differs, with the own-change bit around it.
    void SetEditText(int editId, const WCHAR* text);
    // The decimal text of `value` and the up-down's position.
    void SyncEdit(const EditRow& row, int32_t value);
    // Combo box refill: unchanged when it already holds the items in order, else rebuilt; then the item of
    // `selected` is chosen (none when no item holds it).
    void Refill(int comboId, const std::vector<ComboItem>& items, LPARAM selected);
    void Empty(int comboId);
    LPARAM SelectedData(int comboId);

    // Bit 0 of the flags word: the Update it asks to skip is this one.
    bool ConsumeSkip() {
        const bool skip = (flags_ & kSkipUpdate) != 0;
        flags_ &= uint16_t(~kSkipUpdate);
        return skip;
    }
    // The group box and every control shown or hidden with it; answers `visible`.
    bool ShowGroup(int groupBox, std::initializer_list<int> ids, bool visible);
    bool Checked(int id) const;
    void CheckPair(int first, int second, bool firstChecked);
    // CBN_SELCHANGE of a list that always reports a change: the item data into the field unless none.
    template <typename Field> int StoreSelection(int comboId, Field& field) {
        if (const LPARAM data = SelectedData(comboId); data != -1)
            field = Field(data);
        selection_->Modified = 1;
        return 1;
    }
    // The commit of the two-dimensional groups: also a text that is no number asks for a refresh.
    int CommitNumber(const EditRow& row, int32_t& field);

    // EN_CHANGE of a numeric edit: digits only, the caret at the end; true (and the next Update skipped)
    // while an entry of the font list is chosen.
    int OnEditChange(int editId);
    // The end of an accepted EN_CHANGE: only while an entry is chosen does typing mark the settings.
    int AcceptTyping();
    // EN_KILLFOCUS: the typed number clamped into the field; `notNumber` tells a text that was none.
    int CommitEdit(const EditRow& row, int32_t& field, bool* notNumber = nullptr);
    // UDN_DELTAPOS: position + delta clamped into the field; the delta zeroed when it acted.
    int DeltaPos(NMHDR* header, const EditRow& row, int32_t& field);

    BarcodeSelection* selection_ = nullptr;
    uint16_t flags_ = 0;

private:
    std::vector<std::unique_ptr<COXComboBox>> combos_;
};

} // namespace barcode
