/*
 * Reads a control's text and gives labels a font scaled to the screen. The font is created on the
 * first Apply and kept in its holder, which deletes it.
 */
#include "c_label_font.h"

void CWindowText::GetText(const CWindowText* control, CRefString& out) {
    out.Empty();
    if (!control)
        return;
    // One character must stay spare to prove the text was not cut: at size 64 a count of 62 is
    // accepted, while 63 reads again with 128.
    int size = 64;
    int count = 0;
    for (;;) {
        WCHAR* buffer = out.GetBuffer(size - 1);
        if (!buffer) {
            out.Empty();
            return;
        }
        count = GetWindowTextW(control->m_window, buffer, size);
        if (count + 1 < size)
            break;
        size += 64;
    }
    out.ReleaseBuffer();
    if (count == 0)
        out.Empty();
}

void CFontHolder::Destroy() {
    if (m_font)
        DeleteObject(m_font);
    m_font = nullptr;
}

int CLabelFont::Apply(CFontHolder* holder) {
    if (!holder || !holder->m_window)
        return 0;
    if (!holder->m_font) {
        int dpi = 96;
        HWND parent = GetParent(holder->m_window);
        if (HDC dc = GetDC(parent)) {
            dpi = GetDeviceCaps(dc, LOGPIXELSY);
            ReleaseDC(parent, dc);
        }
        // The negative height asks for character height: 10 points at 96 dpi give -13. WM_SETFONT
        // leaves ownership with the holder, so it must outlive the control's use of the font.
        holder->m_font = CreateFontW(-MulDiv(10, dpi, 72), 0, 0, 0, holder->m_bold ? FW_HEAVY : 0, FALSE,
                                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                     PROOF_QUALITY, FF_SWISS, u"MS Sans Serif");
    }
    SendMessageW(holder->m_window, WM_SETFONT, reinterpret_cast<WPARAM>(holder->m_font), FALSE);
    return 1;
}

CColorLabel::CColorLabel()
    : m_textColor(GetSysColor(COLOR_BTNTEXT)), m_backColor(GetSysColor(COLOR_BTNFACE)),
      m_faceName(u"MS Sans Serif") {}

CColorLabel::~CColorLabel() {
    if (m_font)
        DeleteObject(m_font);
    if (m_backBrush)
        DeleteObject(m_backBrush);
}
