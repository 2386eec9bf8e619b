#include "frame_pieces.h"

IMPLEMENT_DYNAMIC(CUtilSplitterWnd, CSplitterWnd)

BEGIN_MESSAGE_MAP(CUtilSplitterWnd, CSplitterWnd)
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONDOWN()
ON_WM_SETCURSOR()
ON_WM_PAINT()
END_MESSAGE_MAP()

CUtilSplitterWnd::CUtilSplitterWnd() {
    m_cxSplitter = m_cySplitter = 1;
}

std::vector<CRect> CUtilSplitterWnd::BarRects() const {
    std::vector<CRect> bars;
    CRect client;
    GetClientRect(&client);
    int x = 0;
    for (int c = 0; c + 1 < m_cols; ++c) {
        x += m_colInfo[(size_t)c].current;
        bars.emplace_back(x, 0, x + m_cxSplitter, client.bottom);
        x += m_cxSplitter;
    }
    int y = 0;
    for (int r = 0; r + 1 < m_rows; ++r) {
        y += m_rowInfo[(size_t)r].current;
        bars.emplace_back(0, y, client.right, y + m_cySplitter);
        y += m_cySplitter;
    }
    return bars;
}

void CUtilSplitterWnd::OnPaint() {
    CPaintDC dc(this);
    for (const CRect& r : BarRects())
        OnDrawSplitter(&dc, splitBar, r);
}

void CUtilSplitterWnd::OnDrawSplitter(CDC* dc, SplitType, const CRect& rect) {
    if (!dc || !dc->m_hDC)
        return;
    CPen pen(PS_SOLID, 1, RGB(240, 240, 240));
    HGDIOBJ old = dc->SelectObject(pen.m_hObject);
    // The four edges only: the inside is left as it is.
    dc->MoveTo(rect.left, rect.top);
    dc->LineTo(rect.right - 1, rect.top);
    dc->LineTo(rect.right - 1, rect.bottom - 1);
    dc->LineTo(rect.left, rect.bottom - 1);
    dc->LineTo(rect.left, rect.top);
    dc->SelectObject(old);
}

IMPLEMENT_DYNCREATE(CUtlDoc, CDocument)

IMPLEMENT_DYNCREATE(CUtilDummyView, CFormView)

BEGIN_MESSAGE_MAP(CUtilDummyView, CFormView)
ON_WM_SIZE()
END_MESSAGE_MAP()

void CUtilDummyView::OnSize(UINT type, int cx, int cy) {
    Default();
    struct Size {
        UINT type;
        int cx, cy;
    } size{type, cx, cy};
    ::EnumChildWindows(
        m_hWnd,
        [](HWND child, LPARAM lp) -> BOOL {
            const auto* s = reinterpret_cast<const Size*>(lp);
            ::SendMessageW(child, WM_SIZE, s->type, MAKELPARAM(s->cx, s->cy));
            return TRUE;
        },
        (LPARAM)&size);
}
