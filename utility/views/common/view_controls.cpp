/*
 * Colours and paints the controls of the settings pages. Labels and buttons answer the reflected
 * WM_CTLCOLOR message with a brush that they create on first need and keep as a member, so the
 * handle stays valid after the call returns; a null answer passes the question on to the parent.
 * The picture controls handle WM_PAINT themselves and draw through BlendBitmap.
 */
#include "view_controls.h"

BEGIN_MESSAGE_MAP(CCXStatic, CStatic)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

void CCXStatic::SetBackColor(COLORREF colour) {
    m_backColour = colour;
    if (!m_brush.m_hObject)
        m_brush.CreateSolidBrush(colour);
}

HBRUSH CCXStatic::OnCtlColor(CDC* dc, UINT kind) {
    if (!m_brush.m_hObject)
        m_brush.CreateSolidBrush(m_backColour);
    if (!dc || !dc->m_hDC || kind != CTLCOLOR_STATIC)
        return nullptr;
    dc->SetBkMode(TRANSPARENT);
    // The null brush paints nothing, so what lies behind the label stays visible.
    if (m_transparent == 1)
        return (HBRUSH)::GetStockObject(NULL_BRUSH);
    return (HBRUSH)m_brush.m_hObject;
}

int32_t CCXComboBox::SelectByItemData(int32_t value) {
    const int count = GetCount();
    // The first item with the value wins. Item data is pointer-sized, so it is cut to 32 bits for
    // negative values to match.
    for (int i = 0; i < count; ++i)
        if ((int32_t)GetItemData(i) == value)
            return SetCurSel(i);
    return -1;
}

void BlendBitmap(HDC dc, HBITMAP bitmap, const RECT& dest) {
    BITMAP info{};
    if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info))
        return;
    HDC memory = ::CreateCompatibleDC(dc);
    // The old bitmap is selected back before the context is deleted, which frees the caller's
    // bitmap for other use.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    // AC_SRC_ALPHA expects colours already multiplied by their alpha; 255 adds no further fading.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::AlphaBlend(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, memory, 0, 0,
                 info.bmWidth, info.bmHeight, blend);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
}

BEGIN_MESSAGE_MAP(CStaticPictureItem, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CStaticPictureItem::OnPaint() {
    // Created before any early return, because it validates the window; otherwise WM_PAINT would
    // keep coming.
    CPaintDC dc(this);
    HBITMAP bitmap = GetBitmap();
    if (!bitmap)
        return;
    RECT client{};
    GetClientRect(&client);
    // Each window keeps its own pixels here, so the clear parts of the picture show the colour the parent
    // gives its statics, else the page colour, rather than nothing.
    HBRUSH behind = (HBRUSH)::SendMessageW(::GetParent(m_hWnd), WM_CTLCOLORSTATIC, (WPARAM)dc.m_hDC, (LPARAM)m_hWnd);
    // A null brush would leave the old pixels in place, so it counts as no answer.
    if (behind && behind != (HBRUSH)::GetStockObject(NULL_BRUSH)) {
        ::FillRect(dc.m_hDC, &client, behind);
    } else {
        HBRUSH page = ::CreateSolidBrush(kPageColour);
        ::FillRect(dc.m_hDC, &client, page);
        ::DeleteObject(page);
    }
    BlendBitmap(dc.m_hDC, bitmap, client);
}

BEGIN_MESSAGE_MAP(CTransBmpButton, CBitmapButton)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CTransBmpButton::OnPaint() {
    CPaintDC dc(this);
    if (!m_bitmap.m_hObject)
        return;
    BITMAP info{};
    ::GetObjectW(m_bitmap.m_hObject, sizeof info, &info);
    BlendBitmap(dc.m_hDC, (HBITMAP)m_bitmap.m_hObject, RECT{0, 0, info.bmWidth, info.bmHeight});
}

BEGIN_MESSAGE_MAP(CCXButton, CButton)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

HBRUSH CCXButton::OnCtlColor(CDC* dc, UINT kind) {
    if (!m_brush.m_hObject)
        m_brush.CreateSolidBrush(kPageColour);
    // Push buttons ask with CTLCOLOR_BTN and keep the system look.
    if (!dc || !dc->m_hDC || kind != CTLCOLOR_STATIC)
        return nullptr;
    dc->SetBkMode(TRANSPARENT);
    return (HBRUSH)m_brush.m_hObject;
}
