#include "tray_icon_list_ctrl.h"

namespace {

constexpr const WCHAR* kHelperProperty = u"WlnTrayIconList";

void Fill(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void Frame(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FrameRect(dc, &r, brush);
    DeleteObject(brush);
}

} // namespace

CTrayIconListCtrl::~CTrayIconListCtrl() {
    if (m_list && m_previous && IsWindow(m_list)) {
        SetWindowLongPtrW(m_list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
        RemovePropW(m_list, kHelperProperty);
    }
    for (HICON icon : m_icons)
        if (icon)
            DestroyIcon(icon);
    if (m_images)
        ImageList_Destroy(m_images);
}

void CTrayIconListCtrl::Attach(HWND list) {
    m_list = list;
    if (!list)
        return;
    SetPropW(list, kHelperProperty, this);
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CTrayIconListCtrl::SubclassProc)));
}

void CTrayIconListCtrl::Prepare(HMODULE icons) {
    if (!m_list)
        return;
    LONG style = GetWindowLongW(m_list, GWL_STYLE);
    SetWindowLongW(m_list, GWL_STYLE, (style & ~LVS_TYPEMASK) | LVS_ICON | LVS_SINGLESEL);
    if (!m_images) {
        m_images = ImageList_Create(kIconSize, kIconSize, ILC_COLOR32 | ILC_MASK, kIconCount, 0);
        for (int i = 0; i < kIconCount; ++i) {
            m_icons[i] = static_cast<HICON>(
                LoadImageW(icons, MAKEINTRESOURCEW(kFirstIcon + i), IMAGE_ICON, kIconSize, kIconSize, 0));
            if (m_icons[i])
                ImageList_AddIcon(m_images, m_icons[i]);
        }
    }
    ListView_SetImageList(m_list, m_images, LVSIL_NORMAL);
}

COLORREF CTrayIconListCtrl::DisabledColour() {
    const COLORREF face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
    return RGB((GetRValue(face) + GetRValue(window)) / 2, (GetGValue(face) + GetGValue(window)) / 2,
               (GetBValue(face) + GetBValue(window)) / 2);
}

void CTrayIconListCtrl::SetLook(BOOL enabled, int selected) {
    m_enabled = enabled;
    m_selected = selected;
    if (!m_list)
        return;
    ListView_DeleteAllItems(m_list);
    if (enabled) {
        SendMessageW(m_list, LVM_SETBKCOLOR, 0, LPARAM(GetSysColor(COLOR_WINDOW)));
        for (int i = 0; i < kIconCount; ++i) {
            LVITEMW item{};
            item.mask = LVIF_IMAGE | LVIF_PARAM;
            item.iItem = i;
            item.iImage = i;
            item.lParam = i;
            ListView_InsertItem(m_list, &item);
        }
        if (selected >= 0 && selected < kIconCount)
            ListView_SetItemState(m_list, selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    } else {
        SendMessageW(m_list, LVM_SETBKCOLOR, 0, LPARAM(DisabledColour()));
    }
    InvalidateRect(m_list, nullptr, TRUE);
}

void CTrayIconListCtrl::SetFocusFlag(BOOL focus) {
    m_focus = focus;
    if (m_list)
        InvalidateRect(m_list, nullptr, TRUE);
}

// Evenly spaced across the width; with fewer than four items one row, centred vertically.
RECT CTrayIconListCtrl::CellRect(int index) const {
    RECT client{};
    GetClientRect(m_list, &client);
    const int count = ListView_GetItemCount(m_list);
    const int perRow = count < 4 ? (count > 0 ? count : 1) : 4;
    const int width = (client.right - client.left) / perRow;
    const int row = index / perRow, column = index % perRow;
    const int cellHeight = kIconSize + 2 * (kFrames + 2);
    const int top = count < 4 ? (client.bottom - client.top - cellHeight) / 2 : row * cellHeight;
    return RECT{column * width, top, column * width + width, top + cellHeight};
}

RECT CTrayIconListCtrl::IconRect(int index) const {
    const RECT cell = CellRect(index);
    const int left = cell.left + (cell.right - cell.left - kIconSize) / 2;
    const int top = cell.top + (cell.bottom - cell.top - kIconSize) / 2;
    return RECT{left, top, left + kIconSize, top + kIconSize};
}

int CTrayIconListCtrl::HitTest(POINT client) const {
    for (int i = 0, n = ListView_GetItemCount(m_list); i < n; ++i) {
        const RECT cell = CellRect(i);
        if (PtInRect(&cell, client))
            return i;
    }
    return -1;
}

void CTrayIconListCtrl::Paint(HDC dc) {
    RECT client{};
    GetClientRect(m_list, &client);
    const COLORREF window = GetSysColor(COLOR_WINDOW), highlight = GetSysColor(COLOR_HIGHLIGHT);
    if (!m_enabled) {
        Fill(dc, client, DisabledColour());
        return;
    }
    Fill(dc, client, window);
    for (int i = 0, n = ListView_GetItemCount(m_list); i < n; ++i) {
        const RECT icon = IconRect(i);
        const bool chosen = (ListView_GetItemState(m_list, i, LVIS_SELECTED) & LVIS_SELECTED) != 0;
        // Outermost first: two frames mark the choice, the inner three also the focus.
        for (int f = 0; f < kFrames; ++f) {
            RECT r = icon;
            InflateRect(&r, kFrames - f, kFrames - f);
            const bool lit = chosen && (f < 2 || m_focus);
            Frame(dc, r, lit ? highlight : window);
        }
        if (i < kIconCount && m_icons[i])
            DrawIconEx(dc, icon.left, icon.top, m_icons[i], kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
    }
}

LRESULT CALLBACK CTrayIconListCtrl::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CTrayIconListCtrl*>(GetPropW(window, kHelperProperty));
    if (!self || !self->m_previous)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        self->Paint(dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
        SetFocus(window);
        const int index = self->HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (index >= 0)
            ListView_SetItemState(window, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        const LRESULT result = CallWindowProcW(self->m_previous, window, message, wParam, lParam);
        NMHDR header{window, UINT_PTR(GetDlgCtrlID(window)), message == WM_SETFOCUS ? UINT(NM_SETFOCUS) : UINT(NM_KILLFOCUS)};
        SendMessageW(GetParent(window), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
        return result;
    }
    case WM_NCDESTROY: {
        WNDPROC previous = self->m_previous;
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        RemovePropW(window, kHelperProperty);
        self->m_previous = nullptr;
        return CallWindowProcW(previous, window, message, wParam, lParam);
    }
    default: return CallWindowProcW(self->m_previous, window, message, wParam, lParam);
    }
}
