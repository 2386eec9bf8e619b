#include "link_text.h"

#include <cstring>
#include <new>

namespace {

void frame(HDC dc, RECT r, HBRUSH brush) {
    FrameRect(dc, &r, brush);
}

RECT shrink(RECT r, int left, int top, int right, int bottom) {
    return RECT{r.left + left, r.top + top, r.right - right, r.bottom - bottom};
}

} // namespace

HFONT CreateControlFont(HWND resolutionOf, int pointSize, int weight, BOOL underline, const WCHAR* face) {
    HDC dc = GetDC(resolutionOf);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc)
        ReleaseDC(resolutionOf, dc);
    return CreateFontW(-MulDiv(pointSize, dpi, 72), 0, 0, 0, weight, FALSE, underline, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_SWISS, face);
}

CLinkText::CLinkText() : m_faceName(u"MS Sans Serif") {}

CLinkText::~CLinkText() {
    if (m_background)
        DeleteObject(m_background);
    if (m_font)
        DeleteObject(m_font);
}

void CLinkText::Subclass(HWND window) {
    if (window)
        m_window = window;
    if (!window)
        return;
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CLinkText::WindowProc)));
}

BOOL CLinkText::ApplyFont() {
    if (!m_window)
        return FALSE;
    if (!m_font) {
        HDC dc = GetDC(m_window);
        int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
        if (dc)
            ReleaseDC(m_window, dc);
        m_font = CreateFontW(-MulDiv(m_pointSize, dpi, 72), 0, 0, 0, m_weight, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY,
                             FF_SWISS, m_faceName);
    }
    SendMessageW(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    return TRUE;
}

LRESULT CALLBACK CLinkText::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto self = reinterpret_cast<CLinkText*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        if (self->m_blinkTimer)
            KillTimer(window, self->m_blinkTimer);
        self->m_blinkTimer = 0;
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_TIMER:
        if (self->m_blinkTimer && wParam == self->m_blinkTimer) {
            self->m_blinkPhase = 1 - self->m_blinkPhase;
            InvalidateRect(window, nullptr, FALSE);
        }
        break;
    }
    return CallWindowProcW(self->m_previous, window, message, wParam, lParam);
}

void CLinkText::DrawItem(const DRAWITEMSTRUCT* item) {
    if (!item)
        return;
    HDC dc = item->hDC;
    const RECT r = item->rcItem;
    HBRUSH ownFace = m_background ? nullptr : CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    HBRUSH face = m_background ? m_background : ownFace;
    HBRUSH light = CreateSolidBrush(GetSysColor(COLOR_BTNHIGHLIGHT));
    HBRUSH dark = CreateSolidBrush(GetSysColor(COLOR_3DDKSHADOW));
    HBRUSH shadow = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    HPEN darkPen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    const bool pressed = item->itemState & ODS_SELECTED;
    const bool focused = item->itemState & ODS_FOCUS;

    RECT inner = shrink(r, 1, 1, 1, 1);
    FillRect(dc, &inner, face);
    frame(dc, shrink(r, 0, 0, 1, 1), shadow);
    frame(dc, r, light);
    HGDIOBJ oldPen = SelectObject(dc, darkPen);
    MoveToEx(dc, r.right - 1, r.top, nullptr);
    LineTo(dc, r.right - 1, r.bottom);
    MoveToEx(dc, r.left, r.bottom - 1, nullptr);
    LineTo(dc, r.right, r.bottom - 1);
    SelectObject(dc, oldPen);
    if (pressed) {
        frame(dc, r, dark);
        frame(dc, shrink(r, 1, 1, 1, 1), shadow);
    } else if (focused) {
        frame(dc, shrink(r, 0, 0, 2, 2), shadow);
        frame(dc, shrink(r, 1, 1, 0, 0), light);
        frame(dc, r, dark);
        frame(dc, shrink(r, 0, 0, 1, 1), dark);
    }
    RECT focusRect = shrink(r, 4, 4, 4, 4);
    if (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
        if (m_iconWidth && m_iconHeight) {
            int top = r.top + ((r.bottom - r.top) - m_iconHeight) / 2;
            RECT area{r.left + m_iconLeft, top, r.left + m_iconLeft + m_iconWidth + 1,
                      top + m_iconHeight + 1};
            FillRect(dc, &area, face);
            HICON icon = m_blinkTimer && m_blinkPhase == 1 ? m_secondIcon : m_firstIcon;
            if (icon)
                DrawIconEx(dc, area.left + 2 + (pressed ? 1 : 0), area.top + (pressed ? 1 : 0), icon,
                           m_iconWidth, m_iconHeight, 0, nullptr, DI_NORMAL);
        }
        if (!m_text.IsEmpty()) {
            RECT textRect{r.left + m_iconLeft + m_iconWidth, r.top, r.right - m_iconLeft, r.bottom};
            if (pressed)
                OffsetRect(&textRect, 2, 2);
            HGDIOBJ oldFont = m_font ? SelectObject(dc, m_font) : nullptr;
            DrawTextW(dc, m_text, -1, &textRect, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
            if (oldFont)
                SelectObject(dc, oldFont);
        }
        if (focused)
            DrawFocusRect(dc, &focusRect);
    } else if ((item->itemAction & ODA_FOCUS) && focused) {
        DrawFocusRect(dc, &focusRect);
    }
    SetBkMode(dc, oldMode);
    for (HGDIOBJ object :
         {HGDIOBJ(ownFace), HGDIOBJ(light), HGDIOBJ(dark), HGDIOBJ(shadow), HGDIOBJ(darkPen)})
        if (object)
            DeleteObject(object);
}

void SetTextWithEllipsis(const CWindowText* control, const WCHAR* text) {
    if (!control || !control->m_window || !text)
        return;
    HWND window = control->m_window;
    const size_t length = std::char_traits<WCHAR>::length(text);
    WCHAR* buffer = new (std::nothrow) WCHAR[length + 4];
    if (!buffer) {
        SetWindowTextW(window, text);
        return;
    }
    std::memcpy(buffer, text, (length + 1) * sizeof(WCHAR));
    RECT client{};
    GetClientRect(window, &client);
    HDC dc = GetDC(window);
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0));
    HGDIOBJ oldFont = dc && font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    if (dc && GetTextExtentPoint32W(dc, buffer, int(length), &size) && size.cx >= client.right) {
        // Each round measures a shorter beginning of the original with "..." behind it.
        size_t kept = length;
        while (kept > 0) {
            kept = size_t(CharPrevW(text, text + kept) - text);
            std::memcpy(buffer + kept, u"...", 4 * sizeof(WCHAR));
            if (!GetTextExtentPoint32W(dc, buffer, int(kept + 3), &size)) {
                std::memcpy(buffer, text, (length + 1) * sizeof(WCHAR));
                break;
            }
            if (size.cx < client.right)
                break;
        }
    }
    if (oldFont)
        SelectObject(dc, oldFont);
    if (dc)
        ReleaseDC(window, dc);
    SetWindowTextW(window, buffer);
    delete[] buffer;
}
