// The fixed pieces of the main window: its splitter, the document and the page area the plug-ins create
// their pages in.
#pragma once

#include <afxext.h>
#include <afxwin.h>

#include <cstdint>
#include <vector>

// A splitter whose bars the user cannot move, drawn as 1-pixel edges.
class CUtilSplitterWnd : public CSplitterWnd {
    DECLARE_DYNAMIC(CUtilSplitterWnd)
public:
    CUtilSplitterWnd();
    enum SplitType { splitBox, splitBar, splitIntersection, splitBorder };
    // Draws one bar, box or border rectangle; nothing without a surface.
    virtual void OnDrawSplitter(CDC* dc, SplitType type, const CRect& rect);
    // The rectangles between the panes.
    std::vector<CRect> BarRects() const;

protected:
    DECLARE_MESSAGE_MAP()
    void OnMouseMove(UINT, CPoint) {}
    void OnLButtonDown(UINT, CPoint) {}
    BOOL OnSetCursor(CWnd* wnd, UINT hit, UINT msg) { return CWnd::OnSetCursor(wnd, hit, msg); }
    void OnPaint();
};

class CUtlDoc : public CDocument {
    DECLARE_DYNCREATE(CUtlDoc)
public:
    void Serialize() {}
};

// The page area, a form without controls: size changes go on to every window inside it, at every depth.
class CUtilDummyView : public CFormView {
    DECLARE_DYNCREATE(CUtilDummyView)
public:
    enum { IDD = 101 };
    CUtilDummyView() : CFormView(IDD) {}

protected:
    DECLARE_MESSAGE_MAP()
    void OnSize(UINT type, int cx, int cy);
};
