// Small holders of a control: its window text, its own label font and the coloured label's initial
// state.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

class CWindowText : public CBaseObject {
public:
    explicit CWindowText(HWND control = nullptr) : m_window(control) {}
    // The control's whole text; empty when it has none.
    static void GetText(const CWindowText* control, CRefString& out);

    HWND m_window;
};

class CFontHolder : public CBaseObject {
public:
    CFontHolder(HWND control = nullptr, BOOL bold = FALSE) : m_window(control), m_bold(bold) {}
    CFontHolder(const CFontHolder&) = delete;
    CFontHolder& operator=(const CFontHolder&) = delete;
    ~CFontHolder() override { Destroy(); }
    void Destroy();

    HWND m_window;
    HFONT m_font = nullptr;
    BOOL m_bold;
};

class CLabelFont {
public:
    // 10-point "MS Sans Serif" at the parent's resolution, created once; 0 without a control.
    static int Apply(CFontHolder* holder);
};

class CColorLabel : public CBaseObject {
public:
    CColorLabel();
    CColorLabel(const CColorLabel&) = delete;
    CColorLabel& operator=(const CColorLabel&) = delete;
    ~CColorLabel() override;

    // FALSE without a window; the font is made once, at the parent's resolution.
    BOOL ApplyFont();
    void SetBackColor(BYTE red, BYTE green, BYTE blue);

    HWND m_window = nullptr;
    HFONT m_font = nullptr;
    int m_weight = 0;
    int m_pointSize = 9;
    COLORREF m_textColor;
    COLORREF m_backColor;
    int m_backColorIndex = COLOR_BTNFACE;
    HBRUSH m_backBrush = nullptr;
    CRefString m_faceName;
    BOOL m_underline = FALSE;
};
