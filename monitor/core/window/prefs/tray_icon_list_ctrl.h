// The tray icon choice of the preferences dialog: an icon view of the three tray icons that paints
// its own frames around the chosen one, and a greyed empty look while the tray icon is switched off.
#pragma once

#include <windows.h>
#include <commctrl.h>

class CTrayIconListCtrl {
public:
    static constexpr UINT kFirstIcon = 700;
    static constexpr int kIconCount = 3, kIconSize = 32, kFrames = 5;

    CTrayIconListCtrl() = default;
    CTrayIconListCtrl(const CTrayIconListCtrl&) = delete;
    CTrayIconListCtrl& operator=(const CTrayIconListCtrl&) = delete;
    ~CTrayIconListCtrl();

    // Subclasses the list; the helper must outlive the window's subclassing.
    void Attach(HWND list);
    // Icon view, single selection, the icons from the module.
    void Prepare(HMODULE icons);
    // selected may lie outside the icons: then none is chosen.
    void SetLook(BOOL enabled, int selected);
    void SetFocusFlag(BOOL focus);
    BOOL enabled() const { return m_enabled; }
    HWND window() const { return m_list; }
    // The channel-wise average of the button face and the window colour.
    static COLORREF DisabledColour();

    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    RECT CellRect(int index) const;
    RECT IconRect(int index) const;
    void Paint(HDC dc);
    int HitTest(POINT client) const;

    HWND m_list = nullptr;
    WNDPROC m_previous = nullptr;
    HIMAGELIST m_images = nullptr;
    HICON m_icons[kIconCount] = {};
    BOOL m_enabled = TRUE, m_focus = FALSE;
    int m_selected = 0;
};
