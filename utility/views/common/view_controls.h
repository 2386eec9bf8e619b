// The control classes that give the settings pages their look: labels and group boxes on the page
// colour, lists that select by setting value, alpha-blended pictures, the hidden help button and the
// owner-coloured button of the adjustment pages.
#pragma once

#include <afxext.h>
#include <afxwin.h>

#include <cstdint>

inline constexpr COLORREF kPageColour = 0xF0F0F0;

class CCXStatic : public CStatic {
public:
    // An existing brush keeps its colour; only a control without one gets a brush of the new colour.
    void SetBackColor(COLORREF colour);
    void SetTransparent(int32_t on) { m_transparent = on; }
    HBRUSH OnCtlColor(CDC* dc, UINT kind);

    CBrush m_brush;
    COLORREF m_backColour = kPageColour;
    int32_t m_transparent = 0;

protected:
    DECLARE_MESSAGE_MAP()
};

class CCXComboBox : public CComboBox {
public:
    // The index selected, or -1 when no item carries the value (the selection stays).
    int32_t SelectByItemData(int32_t value);
};

class CStaticPictureItem : public CStatic {
protected:
    DECLARE_MESSAGE_MAP()
    void OnPaint();
};

class CTransBmpButton : public CBitmapButton {
protected:
    DECLARE_MESSAGE_MAP()
    void OnPaint();
};

class CCXButton : public CButton {
public:
    HBRUSH OnCtlColor(CDC* dc, UINT kind);
    CBrush m_brush;

protected:
    DECLARE_MESSAGE_MAP()
};

// Draws the bitmap over dest, stretched from its full size, with its per-pixel alpha.
void BlendBitmap(HDC dc, HBITMAP bitmap, const RECT& dest);
