// The notice lists of the preference dialogs: a report view whose first column names a printer
// condition with an on/off mark and whose second column spells the state out.
#pragma once

#include "c_ref_string.h"

#include <windows.h>
#include <commctrl.h>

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
