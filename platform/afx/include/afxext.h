// The framework's extensions: control bars (tool bar, status bar), documents and views with scrolling,
// the single-document template and the static splitter.
#pragma once

#include "afxcmn.h"
#include "afxwin.h"

#include <commctrl.h>

#define CBRS_ALIGN_TOP 0x1000L
#define CBRS_ALIGN_BOTTOM 0x8000L
#define CBRS_TOP (CBRS_ALIGN_TOP)
#define CBRS_BOTTOM (CBRS_ALIGN_BOTTOM)
#define CBRS_TOOLTIPS 0x0010L
#define CBRS_FLYBY 0x0020L
#define CBRS_FLOATING 0x0001L
#define CBRS_SIZE_DYNAMIC 0x0004L
#define CBRS_ALIGN_ANY (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM)
#define AFX_IDW_DOCKBAR_TOP 0xE81B
#define AFX_IDW_DOCKBAR_FLOAT 0xE81F
#define SBPS_NORMAL 0x0000
#define SBPS_STRETCH 0x0800
#define MM_TEXT 1

// A bar at an edge of its frame, laid out by the frame and updated in its idle time.
class CControlBar : public CWnd {
    DECLARE_DYNAMIC(CControlBar)
public:
    DWORD m_dwStyle = 0;
    virtual CSize CalcFixedLayout(BOOL stretch, BOOL horz) = 0;
    // Runs the update handlers of the bar's items through target.
    virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) = 0;
    ~CControlBar() override;
    // The edges of the frame the bar may dock at (CBRS_ALIGN_*); 0 keeps it where it was created.
    DWORD m_dwDockStyle = 0;
    void EnableDocking(DWORD style) { m_dwDockStyle = style & CBRS_ALIGN_ANY; }
    // Floating: the bar sits in a dock bar of a mini dock frame (its parent's parent).
    BOOL IsFloating() const;
    // Width of the bar in a row of a dock bar.
    virtual int DockedWidth() { return CalcFixedLayout(TRUE, TRUE).cx; }

protected:
    // Joins the frame's bars once the window exists.
    BOOL createBar(LPCWSTR cls, CWnd* parent, DWORD style, UINT id);
    CFrameWnd* m_frame = nullptr;
    friend class CFrameWnd;
};

class CToolBar : public CControlBar {
    DECLARE_DYNAMIC(CToolBar)
public:
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR);
    BOOL CreateEx(CWnd* parent, DWORD ctrlStyle = 0, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP,
                  CRect borders = CRect(), UINT id = AFX_IDW_TOOLBAR);
    // Buttons by command id; ID_SEPARATOR makes a gap.
    BOOL SetButtons(const UINT* ids, int count);
    // The tool bar resource (version, button size, count, ids) of the resource handle.
    BOOL LoadToolBar(UINT id);
    int CommandToIndex(UINT id) const { return (int)SendMessage(TB_COMMANDTOINDEX, id); }
    UINT GetItemID(int index) const;
    int GetCount() const { return (int)SendMessage(TB_BUTTONCOUNT); }
    // Button and image sizes in pixels (23 x 22 and 16 x 15 until set).
    void SetSizes(SIZE button, SIZE image);
    CSize GetButtonSize() const { return m_sizeButton; }
    // A text shown on the button (the text buttons of a bar without images).
    BOOL SetButtonText(int index, LPCWSTR text);
    CString GetButtonText(int index) const;
    CSize CalcFixedLayout(BOOL, BOOL) override { return CSize(32767, 28); }
    int DockedWidth() override;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

    ~CToolBar() override;

protected:
    CSize m_sizeButton{23, 22}, m_sizeImage{16, 15};
    HIMAGELIST m_images = nullptr;           // the resource's bitmap, owned by the bar
    std::map<UINT, CString> m_texts;         // button texts by command id
};

class CStatusBar : public CControlBar {
    DECLARE_DYNAMIC(CStatusBar)
public:
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
                UINT id = AFX_IDW_STATUS_BAR);
    // Panes by string id: the first (ID_SEPARATOR) shows messages, the others their string.
    BOOL SetIndicators(const UINT* ids, int count);
    BOOL SetPaneText(int index, LPCWSTR text, BOOL update = TRUE);
    CString GetPaneText(int index) const;
    int CommandToIndex(UINT id) const;
    UINT GetItemID(int index) const {
        return index >= 0 && index < (int)m_ids.size() ? m_ids[(size_t)index] : 0;
    }
    void SetPaneInfo(int index, UINT id, UINT style, int width);
    CSize CalcFixedLayout(BOOL, BOOL) override { return CSize(32767, 20); }
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

private:
    void applyParts();
    std::vector<UINT> m_ids;
    std::vector<int> m_widths;
};

// The row at an edge of a frame that docked bars share, left to right; also the inside of a mini dock
// frame. Its bars are its child windows.
class CDockBar : public CControlBar {
    DECLARE_DYNAMIC(CDockBar)
public:
    BOOL Create(CWnd* parent, DWORD style, UINT id);
    // Puts bar into the row; at rect's left edge when given (screen coordinates), else after the last.
    void DockBar(CControlBar* bar, LPCRECT rect = nullptr);
    // Lays the visible bars out left to right, each no further left than it stands.
    void LayoutBars();
    CSize CalcFixedLayout(BOOL, BOOL) override;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSize(UINT type, int cx, int cy);
    // The bars' commands go on to the frame (the owner of a mini frame).
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override { delete this; }
    std::vector<CControlBar*> bars() const;
};

// The small popup frame a floating bar lives in (its own dock bar inside), owned by the frame.
class CMiniDockFrameWnd : public CWnd {
    DECLARE_DYNAMIC(CMiniDockFrameWnd)
public:
    BOOL Create(CFrameWnd* owner, CPoint at);
    CDockBar* m_wndDockBar = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSize(UINT type, int cx, int cy);
    void OnClose();
    void PostNcDestroy() override { delete this; }
    CFrameWnd* m_owner = nullptr;
};

// ---- Documents and views ----

struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    class CDocTemplate* m_pNewDocTemplate = nullptr;
    CFrameWnd* m_pCurrentFrame = nullptr;
};

class CDocument : public CCmdTarget {
    DECLARE_DYNAMIC(CDocument)
public:
    ~CDocument() override;
    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(LPCWSTR path);
    virtual void DeleteContents() {}
    virtual void OnCloseDocument();
    void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
    void AddView(CView* view);
    void RemoveView(CView* view);
    POSITION GetFirstViewPosition() const { return m_views.empty() ? nullptr : (POSITION)(uintptr_t)1; }
    CView* GetNextView(POSITION& pos) const;
    void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
    BOOL IsModified() const { return m_bModified; }
    void SetTitle(LPCWSTR title) { m_strTitle = title; }
    const CString& GetTitle() const { return m_strTitle; }
    const CString& GetPathName() const { return m_strPathName; }
    void SetPathName(LPCWSTR path) { m_strPathName = path; }
    class CDocTemplate* m_pDocTemplate = nullptr;

protected:
    CString m_strTitle, m_strPathName;
    BOOL m_bModified = FALSE;
    std::vector<CView*> m_views;
};

class CView : public CWnd {
    DECLARE_DYNAMIC(CView)
public:
    CDocument* GetDocument() const { return m_pDocument; }
    virtual void OnDraw(CDC* dc) = 0;
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
    virtual void OnPrepareDC(CDC*) {}
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra) override;
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    CDocument* m_pDocument = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCTW cs);
    void OnPaint();
    void OnDestroy();
    LRESULT OnInitialUpdateMessage(WPARAM, LPARAM);
    void PostNcDestroy() override;
    friend class CDocument;
};

// A view made from a dialog template: a child dialog window with the template's controls, bound to
// members by dialog data exchange in OnInitialUpdate. The object deletes itself with its window.
class CFormView : public CView {
    DECLARE_DYNAMIC(CFormView)
public:
    explicit CFormView(UINT templateId) : m_nIDHelp(templateId), m_templateId(templateId) {}
    // The window from the template in the resources of this module: the template's dialog styles with
    // the given window styles, the child id and the rectangle; shown only when the style asks for it.
    BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                void* context = nullptr) override;
    void OnInitialUpdate() override;
    void OnDraw(CDC*) override {}
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    UINT m_nIDHelp;

protected:
    UINT m_templateId;
};

// A push button drawn from bitmaps: normal, selected, focused and disabled.
class CBitmapButton : public CButton {
public:
    // The bitmaps by resource id of this module; 0 leaves one out. FALSE when the normal one is missing.
    BOOL LoadBitmaps(UINT normal, UINT selected = 0, UINT focused = 0, UINT disabled = 0);
    CBitmap m_bitmap, m_bitmapSel, m_bitmapFocus, m_bitmapDisabled;
};

// A view larger than its window: scroll bars over a total size in device units.
class CScrollView : public CView {
    DECLARE_DYNAMIC(CScrollView)
public:
    static const SIZE sizeDefault;
    void SetScrollSizes(int mapMode, SIZE total, const SIZE& page = sizeDefault,
                        const SIZE& line = sizeDefault);
    CPoint GetScrollPosition() const { return m_pos; }
    CSize GetTotalSize() const { return m_total; }
    void ScrollToPosition(POINT p);
    void OnPrepareDC(CDC* dc) override;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSize(UINT type, int cx, int cy);
    void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
    BOOL OnMouseWheel(UINT flags, short delta, CPoint p);
    void UpdateBars();
    void scrollBy(int bar, UINT code, UINT pos);
    CSize m_total, m_page, m_line;
    CPoint m_pos;
    bool m_pageDefault = true, m_lineDefault = true;
};

class CDocTemplate : public CCmdTarget {
public:
    CDocTemplate(UINT resourceId, const CRuntimeClass* doc, const CRuntimeClass* frame,
                 const CRuntimeClass* view)
        : m_nIDResource(resourceId), m_pDocClass(doc), m_pFrameClass(frame), m_pViewClass(view) {}
    virtual CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) = 0;
    UINT m_nIDResource;
    const CRuntimeClass* m_pDocClass;
    const CRuntimeClass* m_pFrameClass;
    const CRuntimeClass* m_pViewClass;
};

// One document at a time in one frame.
class CSingleDocTemplate : public CDocTemplate {
public:
    using CDocTemplate::CDocTemplate;
    ~CSingleDocTemplate() override;
    CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) override;
    CDocument* m_pOnlyDoc = nullptr;
};

// ---- Splitters and list views ----

// A static splitter: a grid of panes (views) with bars between them that the user drags.
class CSplitterWnd : public CWnd {
    DECLARE_DYNAMIC(CSplitterWnd)
public:
    BOOL CreateStatic(CWnd* parent, int rows, int cols, DWORD style = WS_CHILD | WS_VISIBLE,
                      UINT id = AFX_IDW_PANE_FIRST);
    BOOL CreateView(int row, int col, const CRuntimeClass* viewClass, SIZE initial, CCreateContext* context);
    CWnd* GetPane(int row, int col) const;
    int IdFromRowCol(int row, int col) const { return AFX_IDW_PANE_FIRST + row * 16 + col; }
    void SetColumnInfo(int col, int ideal, int minimum);
    void SetRowInfo(int row, int ideal, int minimum);
    void GetColumnInfo(int col, int& current, int& minimum) const;
    void GetRowInfo(int row, int& current, int& minimum) const;
    int GetRowCount() const { return m_rows; }
    int GetColumnCount() const { return m_cols; }
    virtual void RecalcLayout();
    int m_cxSplitter = 6, m_cySplitter = 6;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSize(UINT type, int cx, int cy);
    void OnLButtonDown(UINT flags, CPoint p);
    void OnMouseMove(UINT flags, CPoint p);
    void OnLButtonUp(UINT flags, CPoint p);
    BOOL OnSetCursor(CWnd* wnd, UINT hit, UINT msg);
    void OnCaptureChanged(CWnd*);
    // The bar under the point: column bars 0.., row bars 100..; -1 for none.
    int barAt(CPoint p) const;
    struct Info {
        int ideal = 0, minimum = 0, current = 0;
    };
    std::vector<Info> m_colInfo, m_rowInfo;
    int m_rows = 0, m_cols = 0;
    int m_dragBar = -1, m_dragOffset = 0;
};

class CListCtrl : public CWnd {
public:
    int InsertColumn(int col, LPCWSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    int InsertItem(int item, LPCWSTR text);
    BOOL SetItemText(int item, int sub, LPCWSTR text);
    CString GetItemText(int item, int sub) const;
    int GetItemCount() const { return (int)SendMessage(LVM_GETITEMCOUNT); }
    BOOL SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const {
        return (UINT)SendMessage(LVM_GETITEMSTATE, (WPARAM)item, mask);
    }
    int GetNextItem(int start, int flags) const {
        return (int)SendMessage(LVM_GETNEXTITEM, (WPARAM)start, flags);
    }
    BOOL DeleteAllItems() { return (BOOL)SendMessage(LVM_DELETEALLITEMS); }
    BOOL DeleteItem(int item) { return (BOOL)SendMessage(LVM_DELETEITEM, (WPARAM)item); }
    int HitTest(CPoint p, UINT* flags = nullptr) const;
    BOOL GetItemRect(int item, LPRECT r, UINT code) const;
    DWORD SetExtendedStyle(DWORD ex) { return (DWORD)SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ex); }
};

// A view that is a tree view control.
class CTreeView : public CView {
    DECLARE_DYNCREATE(CTreeView)
public:
    // The control wrapper over this very window (it owns nothing).
    CTreeCtrl& GetTreeCtrl() const {
        m_ctrl.m_hWnd = m_hWnd;
        return m_ctrl;
    }
    ~CTreeView() override { m_ctrl.m_hWnd = nullptr; }
    void OnDraw(CDC*) override {}
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;

protected:
    DECLARE_MESSAGE_MAP()
    // The control paints itself, asking its parent where it draws custom.
    void OnPaint() { Default(); }
    mutable CTreeCtrl m_ctrl;
};

// A view that is a list view control.
class CListView : public CView {
    DECLARE_DYNCREATE(CListView)
public:
    // The control wrapper over this very window (it owns nothing).
    CListCtrl& GetListCtrl() const {
        m_ctrl.m_hWnd = m_hWnd;
        return m_ctrl;
    }
    ~CListView() override { m_ctrl.m_hWnd = nullptr; }
    void OnDraw(CDC*) override {}
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;

protected:
    DECLARE_MESSAGE_MAP()
    void OnPaint() { Default(); }
    mutable CListCtrl m_ctrl;
};
