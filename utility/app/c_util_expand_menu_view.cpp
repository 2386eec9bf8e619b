#include "c_util_expand_menu_view.h"

#include "c_main_frame.h"
#include "calibrix_app.h"
#include "c_plugin_data_mgr.h"
#include "host_services.h"
#include "host_settings.h"
#include "resource.h"

#include <algorithm>
#include <cwctype>

namespace {

struct MenuFileOfKind {
    int32_t launchKind;
    const char16_t* file;
};

constexpr MenuFileOfKind kMenuFiles[] = {
    {1, u"MENUITEM_LOGO.DAT"},   {2, u"MENUITEM_PRNCTRL.DAT"}, {3, u"MENUITEM_REMOTE.DAT"},
    {4, u"MENUITEM_SAVEFILE.DAT"}, {5, u"MENUITEM_COUPON.DAT"}, {100, u"MENUITEM_KRV_5.DAT"},
    {110, u"MENUITEM_KRV_5_LOGO.DAT"}, {0, u"MENUITEM.DAT"},
};

constexpr char16_t kSettings[] = u"SETTINGS";
constexpr char16_t kItemPrefix[] = u"MENUITEM_";
constexpr char16_t kWatermarkPlugin[] = u"VKUWTMARKSTG.dll";
constexpr char16_t kCouponPlugin[] = u"VKUCOUPONSTG.dll";
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr int kIconWidth = 8;

CString profileText(LPCWSTR section, LPCWSTR key, const CString& path) {
    WCHAR value[260] = {};
    GetPrivateProfileStringW(section, key, u"", value, 260, path);
    return CString(value);
}

int32_t profileInt(LPCWSTR section, LPCWSTR key, int32_t fallback, const CString& path) {
    return (int32_t)GetPrivateProfileIntW(section, key, fallback, path);
}

// A colour from three keys; any negative part gives the fallback.
COLORREF profileColour(LPCWSTR section, LPCWSTR r, LPCWSTR g, LPCWSTR b, COLORREF fallback, const CString& path) {
    const int32_t red = profileInt(section, r, -1, path), green = profileInt(section, g, -1, path),
                  blue = profileInt(section, b, -1, path);
    if (red < 0 || green < 0 || blue < 0)
        return fallback;
    return RGB(red & 0xFF, green & 0xFF, blue & 0xFF);
}

// Every section name of the file, the buffer grown until the list fits: a list cut at a fixed size
// would read as no items and show an empty menu.
std::vector<CString> sectionNames(const CString& path) {
    std::vector<CString> names;
    std::vector<WCHAR> buffer(520);
    DWORD length = 0;
    for (;;) {
        length = GetPrivateProfileSectionNamesW(buffer.data(), (DWORD)buffer.size(), path);
        if (length + 2 < buffer.size() || buffer.size() >= (1u << 22))
            break;
        buffer.assign(buffer.size() * 2, 0);
    }
    for (size_t at = 0; at < length && buffer[at];) {
        CString name(&buffer[at]);
        at += (size_t)name.GetLength() + 1;
        names.push_back(name);
    }
    return names;
}

SIZE bitmapSize(const CBitmap& bitmap) {
    BITMAP bm{};
    if (!bitmap.m_hObject || !::GetObjectW(bitmap.m_hObject, sizeof bm, &bm))
        return SIZE{0, 0};
    return SIZE{bm.bmWidth, bm.bmHeight};
}

void drawTransparent(HDC dc, const CBitmap& bitmap, int x, int y) {
    const SIZE size = bitmapSize(bitmap);
    if (!size.cx)
        return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap.m_hObject);
    TransparentBlt(dc, x, y, size.cx, size.cy, mem, 0, 0, size.cx, size.cy, kGreen);
    SelectObject(mem, old);
    DeleteDC(mem);
}

} // namespace

LPCWSTR ChooseMenuFile(int32_t launchKind) {
    for (const auto& entry : kMenuFiles)
        if (entry.launchKind == launchKind)
            return entry.file;
    return u"MENUITEM.DAT";
}

IMPLEMENT_DYNCREATE(CUtilExpandMenuView, CTreeView)

BEGIN_MESSAGE_MAP(CUtilExpandMenuView, CTreeView)
ON_WM_ERASEBKGND()
ON_WM_CAPTURECHANGED()
ON_WM_SIZE()
ON_WM_DESTROY()
ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
ON_NOTIFY_REFLECT(TVN_SELCHANGEDW, OnSelChanged)
ON_NOTIFY_REFLECT(TVN_ITEMEXPANDINGW, OnItemExpanding)
ON_NOTIFY_REFLECT(TVN_ITEMEXPANDEDW, OnItemExpanded)
ON_NOTIFY_REFLECT(NM_SETFOCUS, OnSetFocusNotify)
END_MESSAGE_MAP()

CUtilExpandMenuView::~CUtilExpandMenuView() {
    ReleaseItems();
}

CMainFrame* CUtilExpandMenuView::Frame() const {
    return dynamic_cast<CMainFrame*>(GetParentFrame());
}

CWnd* CUtilExpandMenuView::PageArea() const {
    CMainFrame* frame = Frame();
    return frame ? frame->PageArea() : nullptr;
}

void CUtilExpandMenuView::OnInitialUpdate() {
    CTreeView::OnInitialUpdate();
    if (m_built)
        return;
    m_built = true;
    CCalibrix* app = HostApp();
    if (!app)
        return;
    // The pages the menu enters show and enable the status pane's Apply button: the pane comes first.
    if (CMainFrame* frame = Frame())
        if (CUtilStatusView* status = frame->StatusPane())
            status->OnInitialUpdate();
    if (!SetPaneLanguage(m_lang, this))
        return;
    CWnd* main = AfxGetMainWnd() ? AfxGetMainWnd() : GetParentFrame();
    m_lang.LoadSection(u"MENU_ITEM");
    m_lang.LoadCommonSections();
    m_menuFile = HostProgramFolder() + ChooseMenuFile(app->SharedBlock.LaunchKind);
    ReadMenuSettings();
    if (!BuildMenuItems()) {
        HostMessage(u"To use this function, virtual port driver version 8.00 is required.", MB_ICONWARNING);
        if (main)
            main->PostMessage(WM_CLOSE);
        return;
    }
    RegisterPluginData();
    RegisterDependPluginData();
    if (CMainFrame* frame = Frame())
        frame->AttachMenuItems(&m_items);
    ComputeMenuLevels();
    FillTree();
    SelectInitialItem();

    LOGFONTW lf{};
    HGDIOBJ current = (HGDIOBJ)SendMessage(WM_GETFONT);
    ::GetObjectW(current ? current : ::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    HDC screen = ::GetDC(nullptr);
    lf.lfHeight = -MulDiv(10 * m_fontSize + 40, ::GetDeviceCaps(screen, LOGPIXELSY), 720);
    ::ReleaseDC(nullptr, screen);
    m_font.DeleteObject();
    if (m_font.CreateFontIndirect(&lf))
        SendMessage(WM_SETFONT, (WPARAM)m_font.m_hObject, TRUE);
}

void CUtilExpandMenuView::ReadMenuSettings() {
    const CString& f = m_menuFile;
    static constexpr const char16_t* kIndentKeys[5] = {u"LEVEL1_INDENT", u"LEVEL2_INDENT", u"LEVEL3_INDENT",
                                                        u"LEVEL4_INDENT", u"LEVEL5_INDENT"};
    static constexpr int32_t kIndentDefaults[5] = {6, 12, 24, 24, 24};
    for (int i = 0; i < 5; ++i)
        m_indents[i] = profileInt(kSettings, kIndentKeys[i], kIndentDefaults[i], f);
    m_itemHeight = profileInt(kSettings, u"MENU_ITEM_HEIGHT", -1, f);
    m_itemWidth = profileInt(kSettings, u"MENU_ITEM_WIDTH", -1, f);
    m_backgroundFile = profileText(kSettings, u"BACKGROUND_BITMAP", f);
    m_stretch = profileInt(kSettings, u"ITEM_BITMAP_STRETCH", 0, f);
    m_bitmapTransparent = profileInt(kSettings, u"ITEM_BITMAP_BK_TRANSPARENT", 0, f);
    m_fontSize = profileInt(kSettings, u"DEFALT_FONT_SIZE", -1, f);
    m_defaultColor = profileColour(kSettings, u"DEFALT_FONT_COLOR_R", u"DEFALT_FONT_COLOR_G",
                                   u"DEFALT_FONT_COLOR_B", RGB(0, 0, 0), f);
    m_expand = profileInt(kSettings, u"EXPAND", 0, f);
    for (auto [bitmap, id] : {std::pair{&m_background, IDB_MENU_BACKGROUND}, {&m_band, IDB_MENU_BAND},
                              {&m_expanded, IDB_MENU_EXPANDED}, {&m_collapsed, IDB_MENU_COLLAPSED}}) {
        bitmap->DeleteObject();
        bitmap->LoadBitmap(id);
    }
}

int32_t CUtilExpandMenuView::BuildMenuItems() {
    CCalibrix* app = HostApp();
    if (!app)
        return 1;
    HostSharedBlock& block = app->SharedBlock;
    CWnd* frame = GetParentFrame();
    CWnd* page = PageArea();
    const CString& f = m_menuFile;
    for (const CString& section : sectionNames(f)) {
        if (section.Left(9) != kItemPrefix)
            continue;
        auto item = std::make_unique<MenuItem>();
        item->ItemId = profileInt(section, u"ITEMID", 0, f);
        item->Selecting = profileInt(section, u"SELECTING", 0, f);
        item->ParentItemId = profileInt(section, u"PARENTITEMID", 0, f);
        item->DllName = profileText(section, u"USE_DLL_NAME", f);
        item->HideInSaveMode = profileInt(section, u"HIDEBACKUPMODE", 0, f) != 0;
        item->FontBold = profileInt(section, u"FONT_BOLD", 0, f);
        item->FontSize = profileInt(section, u"FONT_SIZE", 0, f);
        item->TextColor =
            profileColour(section, u"FONT_COLOR_R", u"FONT_COLOR_G", u"FONT_COLOR_B", m_defaultColor, f);
        const bool visible = !(app->RunMode == kRunSaveToFile && item->HideInSaveMode);

        int32_t loaded = 0;
        if (item->DllName.CompareNoCase(kWatermarkPlugin) == 0) {
            if (block.WatermarkMenuEnabled)
                loaded = item->LoadItemPlugin(frame, page, &block);
        } else if (item->DllName.CompareNoCase(kCouponPlugin) == 0) {
            if ((block.UrlPortFlag == 1 && block.UrlPortType == 3) ||
                (IsVirtualPortDriverReady() && IsVirtualSerialOrParallelPort(block.PortName)))
                loaded = item->LoadItemPlugin(frame, page, &block);
            else if (block.LaunchKind == 5)
                return 0;
        } else if (visible) {
            loaded = item->LoadItemPlugin(frame, page, &block);
        }

        bool fromPlugin = false;
        const CString key = profileText(section, u"STRING", f);
        if (!key.IsEmpty())
            m_lang.GetString(key, item->Text);
        if (item->Text.IsEmpty())
            item->Text = profileText(section, u"DEFAULT", f);
        if (item->Text.IsEmpty()) {
            item->Text = item->ItemMenuName(profileText(section, u"MENU_NAME_KEY", f));
            fromPlugin = true;
        }
        const int underscore = item->Text.ReverseFind(u'_');
        if (!fromPlugin && underscore >= 0) {
            int32_t n = 0;
            for (int i = underscore + 1; i < item->Text.GetLength() && std::iswdigit(item->Text[i]) && n < 100000;
                 ++i)
                n = n * 10 + (item->Text[i] - u'0');
            CString entry;
            if (m_lang.GetListText(n, &entry) == 0)
                item->Text = entry;
        }
        item->IsParent = profileInt(section, u"PARENT", 0, f) == 1;

        if (item->IsItemValid() && loaded && visible) {
            m_items.push_back(std::move(item));
            continue;
        }
        // A plug-in that was loaded for an item that goes is shut down with it.
        if (item->proc.IsLoaded())
            item->proc.m_finalize();
        item->proc.Unbind();
    }
    for (size_t i = 0; i < m_items.size();) {
        const MenuItem& group = *m_items[i];
        const bool named = std::any_of(m_items.begin(), m_items.end(), [&](const auto& other) {
            return other->ParentItemId == group.ItemId;
        });
        if (group.IsParent && !named) {
            if (m_items[i]->proc.IsLoaded())
                m_items[i]->proc.m_finalize();
            m_items[i]->proc.Unbind();
            m_items.erase(m_items.begin() + (std::ptrdiff_t)i);
            continue;
        }
        ++i;
    }
    return 1;
}

namespace {

// Adds the block of one PluginInfo when the store lacks it and has the plug-in fill its defaults.
bool registerBlock(CPluginDataMgr& store, const PluginInfo& info, CMenuDLLProc& filler) {
    if (store.FindIndex(info.id) != -1 || info.dataSize == 0)
        return true;
    if (store.AddEntry(PluginInfo{info.id, info.secondValue, info.dataSize}) != 0)
        return false;
    filler.m_setDefaltDataToPluginDataMgr(info.id);
    return true;
}

} // namespace

void CUtilExpandMenuView::RegisterPluginData() {
    CCalibrix* app = HostApp();
    if (!app || !app->PluginDataMgr)
        return;
    for (const auto& item : m_items) {
        if (!item)
            break;
        if (item->DllName.IsEmpty() || !item->proc.IsLoaded())
            continue;
        PluginInfo info{};
        item->proc.m_getPluginInfo(&info);
        registerBlock(*app->PluginDataMgr, info, item->proc);
    }
}

void CUtilExpandMenuView::RegisterDependPluginData() {
    CCalibrix* app = HostApp();
    if (!app || !app->PluginDataMgr)
        return;
    for (const auto& item : m_items) {
        if (!item)
            break;
        if (item->DllName.IsEmpty() || !item->proc.IsLoaded())
            continue;
        int32_t count = 0;
        item->proc.m_getDependPluginData(nullptr, &count);
        if (count <= 0 || count > 4096)
            continue;
        std::vector<PluginInfo> infos((size_t)count);
        item->proc.m_getDependPluginData(infos.data(), &count);
        for (size_t i = 0; i < infos.size() && (int32_t)i < count; ++i)
            registerBlock(*app->PluginDataMgr, infos[i], item->proc);
    }
}

void CUtilExpandMenuView::ComputeMenuLevels() {
    for (auto& item : m_items) {
        item->Level = 0;
        if (item->ParentItemId == 0)
            continue;
        for (const auto& other : m_items)
            if (other->ItemId == item->ParentItemId) {
                item->Level = other->Level + 1;
                break;
            }
    }
}

void CUtilExpandMenuView::FillTree() {
    ModifyStyle(0, TVS_SHOWSELALWAYS | TVS_NOTOOLTIPS | TVS_TRACKSELECT | TVS_SINGLEEXPAND |
                       TVS_FULLROWSELECT | TVS_NOSCROLL);
    CTreeCtrl& tree = GetTreeCtrl();
    HTREEITEM group = nullptr;
    int topLevel = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        TVINSERTSTRUCTW insert{};
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM;
        insert.item.pszText = (LPWSTR)(LPCWSTR)m_items[i]->Text;
        insert.item.lParam = (LPARAM)i;
        if (m_items[i]->Level == 0) {
            insert.hParent = TVI_ROOT;
            group = tree.InsertItem(&insert);
            ++topLevel;
        } else {
            insert.hParent = group ? group : TVI_ROOT;
            if (!group)
                ++topLevel;
            tree.InsertItem(&insert);
        }
        if (m_expand == 1 && group)
            tree.Expand(group, TVE_EXPAND);
    }
    const int32_t width = m_itemWidth != -1 ? m_itemWidth : bitmapSize(m_band).cx;
    if (width != 0)
        m_itemWidth = width;
    if (const int height = tree.GetItemHeight(); height != 0)
        m_itemHeight = height;
    if (CMainFrame* frame = Frame()) {
        frame->m_menuWidth = width;
        frame->m_menuHeight = m_itemHeight * topLevel;
        frame->LayoutPanes();
    }
}

HTREEITEM CUtilExpandMenuView::TreeItemOf(int32_t index) const {
    CTreeCtrl& tree = GetTreeCtrl();
    for (HTREEITEM top = tree.GetRootItem(); top; top = tree.GetNextSiblingItem(top)) {
        if ((int32_t)tree.GetItemData(top) == index)
            return top;
        for (HTREEITEM child = tree.GetChildItem(top); child; child = tree.GetNextSiblingItem(child))
            if ((int32_t)tree.GetItemData(child) == index)
                return child;
    }
    return nullptr;
}

MenuItem* CUtilExpandMenuView::SelectedItem() const {
    return m_selected >= 0 && (size_t)m_selected < m_items.size() ? m_items[(size_t)m_selected].get() : nullptr;
}

void CUtilExpandMenuView::Redraw() {
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CUtilExpandMenuView::SelectInitialItem() {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->Selecting != 1)
            continue;
        if (m_items[i]->proc.IsLoaded())
            m_items[i]->proc.m_changeMenuState(kMenuStateEnterView);
        m_selected = (int32_t)i;
        if (HTREEITEM t = TreeItemOf((int32_t)i))
            GetTreeCtrl().SelectItem(t);
        Redraw();
        return;
    }
}

void CUtilExpandMenuView::SelectNextItem(bool backwards) {
    if (m_items.empty())
        return;
    int32_t found = -1;
    if (!backwards) {
        for (size_t i = (size_t)(m_selected + 1); i < m_items.size(); ++i)
            if (m_items[i]->Selecting == 1) {
                found = (int32_t)i;
                break;
            }
    } else {
        // Down to the second item: the first is never reached this way.
        for (int32_t i = std::min<int32_t>(m_selected, (int32_t)m_items.size()) - 1; i >= 1; --i)
            if (m_items[(size_t)i]->Selecting == 1) {
                found = i;
                break;
            }
    }
    if (found < 0)
        return;
    if (HTREEITEM t = TreeItemOf(found))
        GetTreeCtrl().SelectItem(t);
}

void CUtilExpandMenuView::OnSelChanged(NMHDR* hdr, LRESULT* result) {
    *result = 0;
    const auto* n = reinterpret_cast<const NMTREEVIEWW*>(hdr);
    if (!n->itemNew.hItem)
        return;
    const int32_t b = (int32_t)GetTreeCtrl().GetItemData(n->itemNew.hItem);
    if (b < 0 || (size_t)b >= m_items.size())
        return;
    MenuItem& next = *m_items[(size_t)b];
    if (next.Selecting != 0 && b != m_selected) {
        const int32_t previous = m_selected;
        m_selected = b;
        if (previous != -1 && m_items[(size_t)previous]->proc.IsLoaded() &&
            m_items[(size_t)previous]->proc.m_changeMenuState(kMenuStateLeaveView) == -5) {
            // The old page stays, and so does its row.
            m_selected = previous;
            if (HTREEITEM t = TreeItemOf(previous))
                GetTreeCtrl().SelectItem(t);
            return;
        }
        if (next.proc.IsLoaded())
            next.proc.m_changeMenuState(kMenuStateEnterView);
    }
    Redraw();
}

void CUtilExpandMenuView::OnItemExpanding(NMHDR* hdr, LRESULT* result) {
    *result = 0;
    ::LockWindowUpdate(m_hWnd);
    if (m_expand == 1)
        return;
    const auto* n = reinterpret_cast<const NMTREEVIEWW*>(hdr);
    CTreeCtrl& tree = GetTreeCtrl();
    for (HTREEITEM top = tree.GetRootItem(); top; top = tree.GetNextSiblingItem(top))
        if (top != n->itemNew.hItem && (tree.GetItemState(top, TVIS_EXPANDED) & TVIS_EXPANDED))
            tree.Expand(top, TVE_COLLAPSE);
}

void CUtilExpandMenuView::OnItemExpanded(NMHDR*, LRESULT* result) {
    *result = 0;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::LockWindowUpdate(nullptr);
}

void CUtilExpandMenuView::OnSetFocusNotify(NMHDR*, LRESULT* result) {
    *result = 0;
    MenuItem* item = SelectedItem();
    CWnd* active = item && item->proc.IsLoaded() ? item->proc.m_getActiveView() : nullptr;
    if (active && active->m_hWnd) {
        ::SetFocus(active->m_hWnd);
        return;
    }
    CWnd* page = PageArea();
    ::SetFocus(page ? page->m_hWnd : nullptr);
}

void CUtilExpandMenuView::OnCustomDraw(NMHDR* hdr, LRESULT* result) {
    auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(hdr);
    switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        *result = CDRF_NOTIFYITEMDRAW;
        return;
    case CDDS_ITEMPREPAINT:
        DrawRow(*cd);
        *result = CDRF_SKIPDEFAULT;
        return;
    default:
        *result = CDRF_DODEFAULT;
    }
}

void CUtilExpandMenuView::DrawRow(const NMTVCUSTOMDRAW& cd) {
    const int32_t index = (int32_t)cd.nmcd.lItemlParam;
    if (index < 0 || (size_t)index >= m_items.size())
        return;
    const MenuItem& item = *m_items[(size_t)index];
    HDC dc = cd.nmcd.hdc;
    CTreeCtrl& tree = GetTreeCtrl();
    const HTREEITEM handle = (HTREEITEM)cd.nmcd.dwItemSpec;
    const bool topLevel = tree.GetParentItem(handle) == nullptr;
    int state = 0;
    if (index == m_selected)
        state = 1;
    else if (topLevel && (tree.GetItemState(handle, TVIS_EXPANDED) & TVIS_EXPANDED))
        state = 3;
    else if (!topLevel && (cd.nmcd.uItemState & CDIS_FOCUS))
        state = 2;
    const bool hot = (cd.nmcd.uItemState & CDIS_HOT) != 0;

    RECT row = cd.nmcd.rc;
    PaintBackground(dc, row);
    const int level = std::clamp<int32_t>(item.Level, 0, 4);
    row.left += m_indents[level];
    row.right -= m_indents[level];

    if (state == 1) {
        const SIZE band = bitmapSize(m_band);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, m_band.m_hObject);
        if (m_stretch)
            StretchBlt(dc, 0, cd.nmcd.rc.top, std::max<int>(band.cx, m_itemWidth),
                       std::max<int>(band.cy, m_itemHeight), mem, 0, 0, band.cx, band.cy, SRCCOPY);
        else
            BitBlt(dc, 0, cd.nmcd.rc.top, band.cx, band.cy, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
    }

    LOGFONTW lf{};
    ::GetObjectW(m_font.m_hObject ? m_font.m_hObject : ::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    if (item.FontBold == 1)
        lf.lfWeight = FW_BOLD;
    if (item.FontSize != 0)
        lf.lfHeight = -MulDiv(item.FontSize, ::GetDeviceCaps(dc, LOGPIXELSY), 72);
    HFONT font = ::CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, state == 1 ? RGB(255, 255, 255) : item.TextColor);
    SetBkMode(dc, TRANSPARENT);

    const CBitmap* icon = state == 3 ? &m_expanded : (item.Level == 0 && item.IsParent ? &m_collapsed : nullptr);
    if (icon) {
        const SIZE size = bitmapSize(*icon);
        drawTransparent(dc, *icon, std::max<int>(0, row.left - size.cx),
                        row.top + (row.bottom - row.top - size.cy) / 2);
    }
    RECT text{row.left + kIconWidth / 2, row.top, row.right, row.bottom};
    DrawTextW(dc, item.Text, item.Text.GetLength(), &text, DT_SINGLELINE | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    ::DeleteObject(font);

    if (hot && std::find(m_hotDrawn.begin(), m_hotDrawn.end(), index) == m_hotDrawn.end()) {
        m_hotDrawn.push_back(index);
        ::LockWindowUpdate(m_hWnd);
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
        ::LockWindowUpdate(nullptr);
    }
}

void CUtilExpandMenuView::PaintBackground(HDC dc, const RECT& part) {
    CRect client;
    GetClientRect(&client);
    if (client.IsRectEmpty())
        return;
    SIZE size = bitmapSize(m_background);
    if (m_stretch) {
        size.cx = std::max<LONG>(size.cx, m_itemWidth);
        size.cy = std::max<LONG>(size.cy, m_itemHeight);
    }
    HDC image = CreateCompatibleDC(dc);
    HBITMAP surface = CreateCompatibleBitmap(dc, client.Width(), client.Height());
    HGDIOBJ oldSurface = SelectObject(image, surface);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ oldSource = SelectObject(source, m_background.m_hObject);
    const SIZE own = bitmapSize(m_background);
    // The bitmap sits at the bottom; above it the colour of its top-left pixel goes on.
    const int top = client.Height() - size.cy;
    if (top > 0) {
        HBRUSH fill = CreateSolidBrush(own.cx ? GetPixel(source, 0, 0) : GetSysColor(COLOR_WINDOW));
        RECT above{0, 0, client.Width(), top};
        FillRect(image, &above, fill);
        DeleteObject(fill);
    }
    if (own.cx)
        StretchBlt(image, 0, top, size.cx, size.cy, source, 0, 0, own.cx, own.cy, SRCCOPY);
    BitBlt(dc, part.left, part.top, part.right - part.left, part.bottom - part.top, image, part.left, part.top,
           SRCCOPY);
    SelectObject(source, oldSource);
    DeleteDC(source);
    SelectObject(image, oldSurface);
    DeleteObject(surface);
    DeleteDC(image);
}

BOOL CUtilExpandMenuView::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    PaintBackground(dc->m_hDC, client);
    return TRUE;
}

void CUtilExpandMenuView::OnCaptureChanged(CWnd*) {
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
}

void CUtilExpandMenuView::OnSize(UINT, int, int) {
    Default();
}

void CUtilExpandMenuView::ReleaseItems() {
    for (auto& item : m_items) {
        if (item->proc.IsLoaded())
            item->proc.m_finalize();
        item->proc.Unbind();
    }
    m_items.clear();
}

void CUtilExpandMenuView::OnDestroy() {
    ReleaseItems();
    for (CBitmap* bitmap : {&m_background, &m_band, &m_expanded, &m_collapsed})
        bitmap->DeleteObject();
    Default();
}
