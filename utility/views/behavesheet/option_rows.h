// The rows of a settings page's drop-down lists: language key, English text and setting value, in
// display order; the value is each item's data. Shared by the settings pages of this suite's plug-ins.
#pragma once

#include "c_common_form_view.h"
#include "view_controls.h"

#include <cstddef>
#include <cstdint>

struct OptionRow {
    LPCWSTR key;
    LPCWSTR english;
    int32_t value;
};

// A list's rows with their count.
struct OptionTable {
    const OptionRow* rows;
    size_t count;
    template <size_t N>
    constexpr OptionTable(const OptionRow (&r)[N]) : rows(r), count(N) {}

    bool Lists(int32_t value) const {
        for (size_t i = 0; i < count; ++i)
            if (rows[i].value == value)
                return true;
        return false;
    }
};

// Empties the list and adds the rows, each text from the page's language section or its English default.
inline void FillOptionList(const CCommonFormView& view, CCXComboBox& list, const OptionTable& table) {
    list.ResetContent();
    for (size_t i = 0; i < table.count; ++i) {
        int at = list.AddString(view.Text(table.rows[i].key, table.rows[i].english));
        list.SetItemData(at, (DWORD_PTR)(uint32_t)table.rows[i].value);
    }
}

// The item data of the selection, or `otherwise` when nothing is selected.
inline int32_t SelectedOption(const CCXComboBox& list, int32_t otherwise) {
    int sel = list.GetCurSel();
    return sel >= 0 ? (int32_t)(uint32_t)list.GetItemData(sel) : otherwise;
}

// The texts of a page outside its option tables.
struct ViewText {
    LPCWSTR key;
    LPCWSTR english;
};

inline constexpr ViewText kUnsupportedValuesText = {
    u"MSG_300_00", u"The printer to be set contains settings that cannot be displayed with the current version of "
                   u"Calibrix. \nThe corresponding settings will be displayed as blanks. \n\nTo configure those "
                   u"settings correctly, use the new version of Calibrix."};
inline constexpr ViewText kCompletedText = {u"MSG_031_00", u"Configuration completed successfully."};
