// Progress bars painted over a subclassed control in one of four directions; the icon variant draws an
// icon on top.
#pragma once

#include "c_base_object.h"

#include <windows.h>

class CProgressBar : public CBaseObject {
public:
    enum Direction { kLeftToRight = 0, kTopToBottom = 1, kRightToLeft = 2, kBottomToTop = 3 };

    CProgressBar();
    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    virtual void Paint(HDC dc);
    virtual void OnSize();

    void Subclass(HWND window);
    void Draw(BOOL invalidate);

    HWND m_window = nullptr;
    WNDPROC m_previous = nullptr;
    int m_position = 0;
    int m_maximum = 100;
    int m_minimum = 0;
    int m_direction = kLeftToRight;
    COLORREF m_barColor;
    COLORREF m_backColor;
    RECT m_filled{};
    RECT m_empty{};
    RECT m_client{};
    BOOL m_nothingFilled = TRUE;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

class CIconProgressBar : public CProgressBar {
public:
    void Paint(HDC dc) override;

    int m_iconId = 0;
    int m_iconTop = 0;
    int m_iconWidth = 0;
    int m_iconHeight = 0;
    BOOL m_iconOn = FALSE;
    // Null: the bitmap module when one is loaded, else the current resource module.
    HMODULE m_iconModule = nullptr;
};
