// The coloured label's font and background; its construction lives with the common library.
#include "c_label_font.h"
#include "link_text.h"

// Creates the font on the first successful call and keeps it in m_font; later calls just send the
// same handle again. Without a window it returns FALSE and creates nothing.
BOOL CColorLabel::ApplyFont() {
    if (!m_window)
        return FALSE;
    if (!m_font) {
        HWND parent = GetParent(m_window);
        HDC dc = GetDC(parent);
        int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
        if (dc)
            ReleaseDC(parent, dc);
        // A negative height asks for character height: 9 points at 96 dpi give -12.
        m_font = CreateFontW(-MulDiv(m_pointSize, dpi, 72), 0, 0, 0, m_weight, FALSE, m_underline, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY,
                             FF_SWISS, m_faceName);
    }
    SendMessageW(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    return TRUE;
}

void CColorLabel::SetBackColor(BYTE red, BYTE green, BYTE blue) {
    m_backColor = RGB(red, green, blue);
    // The previous brush is released first, since m_backBrush holds a single handle.
    if (m_backBrush)
        DeleteObject(m_backBrush);
    m_backBrush = CreateSolidBrush(m_backColor);
}
