// The notice lists of the preference dialogs: a report view whose first column names a printer
// condition with an on/off mark and whose second column spells the state out.
#pragma once

#include "c_ref_string.h"

#include <windows.h>
#include <commctrl.h>

#include <vector>

struct NotifyItemRecord {
    int statusNumber;
    int value; // 1 notify, 0 not
    WCHAR valueName[260]; // "%03d" of the status number
    WCHAR text[260];
};

class CNotifyListCtrl {
public:
    static constexpr UINT kMarks = 400;
    static constexpr COLORREF kMaskColour = RGB(0, 0, 128);
    static constexpr UINT kStrTitle = 1120, kStrStateTitle = 1121, kStrOn = 1122, kStrOff = 1123;

    CNotifyListCtrl() = default;
    CNotifyListCtrl(const CNotifyListCtrl&) = delete;
    CNotifyListCtrl& operator=(const CNotifyListCtrl&) = delete;
    ~CNotifyListCtrl();

    void SetModules(HMODULE resources, HMODULE bitmaps);
    // Report view, single selection, no sort header, the marks and the two columns.
    BOOL Prepare(HWND list);
    int AddItem(const WCHAR* text, BOOL on, int statusNumber);
    int Count() const;
    int StatusNumber(int index) const;
    BOOL IsOn(int index) const;
    void SetOn(int index, BOOL on);
    void ToggleSelected();
    // A click toggles only when it hit the item's mark or its text.
    void ToggleAt(POINT client);
    // Each column gets what its widest text needs; spare width goes half to the first column.
    void FitColumns();
    HWND window() const { return m_list; }

private:
    int TextWidth(HDC dc, const WCHAR* text) const;

    HWND m_list = nullptr;
    HIMAGELIST m_images = nullptr;
    HMODULE m_resources = nullptr, m_bitmaps = nullptr;
    CRefString m_onText, m_offText;
};

// An item enumeration of the resource module: 0 an item delivered, 1 the end.
using NotifyEnumFn = int (*)(HMODULE module, int* index, WCHAR* text, int* statusNumber);

// The records and the list from the enumeration, in its order; a value missing under the key takes
// the profile key made by profileFormat ("ITEM%03d") of the status number, default 0, and is written back.
void FillNotifyList(CNotifyListCtrl& list, std::vector<NotifyItemRecord>& records, HMODULE module,
                    NotifyEnumFn enumerate, HKEY key, const WCHAR* profileFormat, const WCHAR* section,
                    const WCHAR* profile);
// Every item's state into its record and under the key.
void StoreNotifyList(const CNotifyListCtrl& list, std::vector<NotifyItemRecord>& records, HKEY key);
// Every item from its profile key (1 on, anything else off).
void DefaultNotifyList(CNotifyListCtrl& list, const WCHAR* profileFormat, const WCHAR* section, const WCHAR* profile);
