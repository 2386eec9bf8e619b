// The tree menu at the left of the main window: the pages of the menu file, each item loading the view
// plug-in it names, drawn row by row over the pane's background; choosing an item leaves the old page
// and enters the new one.
#pragma once

#include "c_lang_res_mgr.h"
#include "c_menu_dll_proc.h"

#include <afxext.h>
#include <afxwin.h>

#include <cstdint>
#include <memory>
#include <vector>

// One kept item section of the menu file; the plug-in part holds its file name, ids and binding.
struct MenuItem : MenuItemPlugin {
    CString Text;
    int32_t Selecting = 0;
    int32_t FontBold = 0;
    int32_t FontSize = 0;
    int32_t Level = 0;
    COLORREF TextColor = 0;
    bool IsParent = false;
    bool HideInSaveMode = false;
};

using MenuItemList = std::vector<std::unique_ptr<MenuItem>>;

// The menu file of a launch kind, looked up in the program folder.
LPCWSTR ChooseMenuFile(int32_t launchKind);

class CUtilExpandMenuView : public CTreeView {
    DECLARE_DYNCREATE(CUtilExpandMenuView)
public:
    CUtilExpandMenuView() = default;
    ~CUtilExpandMenuView() override;
    void OnInitialUpdate() override;

    // The steps of the start, in the order OnInitialUpdate runs them.
    void ReadMenuSettings();
    // 1 built (also with an empty list); 0 the coupon page is required and cannot be used.
    int32_t BuildMenuItems();
    void RegisterPluginData();
    void RegisterDependPluginData();
    void ComputeMenuLevels();
    void FillTree();
    void SelectInitialItem();
    // F6 and Shift+F6 of the frame: the next (or nearest earlier) item whose Selecting is 1.
    void SelectNextItem(bool backwards);
    // Paints the slice of the pane background under `part` (client coordinates) into dc.
    void PaintBackground(HDC dc, const RECT& part);

    const MenuItemList& Items() const { return m_items; }
    // The item whose page is shown, or null.
    MenuItem* SelectedItem() const;
    int32_t SelectedIndex() const { return m_selected; }
    HTREEITEM TreeItemOf(int32_t index) const;
    const int32_t* Indents() const { return m_indents; }
    HFONT TreeFont() const { return (HFONT)m_font.m_hObject; }
    const CString& MenuFilePath() const { return m_menuFile; }
    int32_t ItemWidth() const { return m_itemWidth; }
    int32_t ItemHeight() const { return m_itemHeight; }

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC* dc);
    void OnCaptureChanged(CWnd* wnd);
    void OnSize(UINT type, int cx, int cy);
    void OnDestroy();
    void OnCustomDraw(NMHDR* hdr, LRESULT* result);
    void OnSelChanged(NMHDR* hdr, LRESULT* result);
    void OnItemExpanding(NMHDR* hdr, LRESULT* result);
    void OnItemExpanded(NMHDR* hdr, LRESULT* result);
    void OnSetFocusNotify(NMHDR* hdr, LRESULT* result);
    void DrawRow(const NMTVCUSTOMDRAW& cd);
    void Redraw();
    void ReleaseItems();
    class CMainFrame* Frame() const;
    CWnd* PageArea() const;

    MenuItemList m_items;
    int32_t m_indents[5] = {6, 12, 24, 24, 24};
    CBitmap m_background, m_band, m_expanded, m_collapsed;
    int32_t m_selected = -1;
    int32_t m_itemHeight = -1;
    int32_t m_itemWidth = -1;
    int32_t m_fontSize = -1;
    COLORREF m_defaultColor = 0;
    int32_t m_stretch = 0;
    int32_t m_expand = 0;
    // Read and kept: the pane always draws its own background and no step looks at the flag.
    CString m_backgroundFile;
    int32_t m_bitmapTransparent = 0;
    CString m_menuFile;
    CLangResMgr m_lang;
    CFont m_font;
    std::vector<int32_t> m_hotDrawn;
    bool m_built = false;
};
