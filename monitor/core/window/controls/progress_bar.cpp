#include "progress_bar.h"

#include "resource_modules.h"

#include <algorithm>

namespace {

void fill(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

} // namespace

CProgressBar::CProgressBar()
    : m_barColor(GetSysColor(COLOR_WINDOWTEXT)), m_backColor(GetSysColor(COLOR_WINDOW)) {}

void CProgressBar::Subclass(HWND window) {
    if (window)
        m_window = window;
    if (!m_window)
        return;
    GetClientRect(m_window, &m_client);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CProgressBar::WindowProc)));
}

void CProgressBar::Draw(BOOL invalidate) {
    const RECT& c = m_client;
    int nearEdge, farEdge;
    switch (m_direction) {
    case kTopToBottom:
        nearEdge = c.top, farEdge = c.bottom - 1;
        break;
    case kRightToLeft:
        nearEdge = c.right - 1, farEdge = c.left;
        break;
    case kBottomToTop:
        nearEdge = c.bottom - 1, farEdge = c.top;
        break;
    default:
        nearEdge = c.left, farEdge = c.right - 1;
        break;
    }
    int value = std::min(m_position, m_maximum);
    // An empty range counts as nothing filled: no division by a zero span.
    if (value <= m_minimum || m_maximum <= m_minimum) {
        m_nothingFilled = TRUE;
        value = m_minimum;
    } else {
        m_nothingFilled = FALSE;
    }
    int edge = nearEdge;
    if (!m_nothingFilled)
        edge = nearEdge +
               int(int64_t(value - m_minimum) * (farEdge - nearEdge) / (int64_t(m_maximum) - m_minimum));
    m_filled = m_empty = c;
    switch (m_direction) {
    case kTopToBottom:
        m_filled.bottom = m_empty.top = edge + 1;
        break;
    case kRightToLeft:
        m_filled.left = m_empty.right = edge;
        break;
    case kBottomToTop:
        m_filled.top = m_empty.bottom = edge;
        break;
    default:
        m_filled.right = m_empty.left = edge + 1;
        break;
    }
    if (invalidate && m_window)
        InvalidateRect(m_window, nullptr, FALSE);
}

void CProgressBar::Paint(HDC dc) {
    RECT client{};
    GetClientRect(m_window, &client);
    if (!EqualRect(&client, &m_client)) {
        m_client = client;
        Draw(FALSE);
    }
    if (m_nothingFilled) {
        fill(dc, m_client, m_backColor);
    } else {
        fill(dc, m_empty, m_backColor);
        fill(dc, m_filled, m_barColor);
    }
}

void CProgressBar::OnSize() {
    GetClientRect(m_window, &m_client);
    Draw(TRUE);
}

LRESULT CALLBACK CProgressBar::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto self = reinterpret_cast<CProgressBar*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_SIZE) {
        self->OnSize();
    } else if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        CallWindowProcW(self->m_previous, window, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
        self->Paint(dc);
        EndPaint(window, &ps);
    } else {
        CallWindowProcW(self->m_previous, window, message, wParam, lParam);
    }
    return 0;
}

void CIconProgressBar::Paint(HDC dc) {
    CProgressBar::Paint(dc);
    if (!m_iconOn)
        return;
    HMODULE module = m_iconModule ? m_iconModule : GetBitmapModule();
    if (!module)
        module = GetCurrentResourceModule();
    auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(m_iconId), IMAGE_ICON, m_iconWidth,
                                              m_iconHeight, LR_DEFAULTCOLOR));
    if (!icon)
        return;
    RECT client{};
    GetClientRect(m_window, &client);
    DrawIconEx(dc, client.right / 2 - m_iconWidth / 2, m_iconTop, icon, m_iconWidth, m_iconHeight, 0, nullptr,
               DI_NORMAL);
    DestroyIcon(icon);
}
