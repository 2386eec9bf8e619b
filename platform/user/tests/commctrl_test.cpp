// Common controls: what they keep, what the robot does to them and what their parent hears.
#include <windows.h>

#include <commctrl.h>

#include "vkr/robot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Heard {
    std::vector<int> notes;    // WM_NOTIFY codes
    std::vector<int> scrolls;  // WM_HSCROLL/WM_VSCROLL request codes
    std::vector<int> commands; // WM_COMMAND ids
    bool refuse = false;       // answers TRUE to the "-ing" notifications
    bool customDraw = false;   // draws the tree's rows itself, red, and remembers their states
    std::vector<UINT> rowStates;
};

LRESULT CALLBACK parentProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* heard = (Heard*)GetWindowLongPtrW(h, GWLP_USERDATA);
    if (msg == WM_NOTIFY && heard) {
        auto* hdr = (NMHDR*)lp;
        heard->notes.push_back((int)hdr->code);
        if (hdr->code == TTN_GETDISPINFOW) {
            auto* d = (NMTTDISPINFOW*)lp;
            for (int i = 0; i < 5; ++i)
                d->szText[i] = u"Print"[i];
            return 0;
        }
        if (hdr->code == NM_CUSTOMDRAW && heard->customDraw) {
            auto* cd = (NMTVCUSTOMDRAW*)lp;
            if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
                return CDRF_NOTIFYITEMDRAW;
            if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                heard->rowStates.push_back(cd->nmcd.uItemState);
                HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
                FillRect(cd->nmcd.hdc, &cd->nmcd.rc, red);
                DeleteObject(red);
                return CDRF_SKIPDEFAULT;
            }
            return CDRF_DODEFAULT;
        }
        if (hdr->code == UDN_DELTAPOS)
            ((NMUPDOWN*)lp)->iDelta *= 10;
        return heard->refuse && (hdr->code == TCN_SELCHANGING || hdr->code == TVN_SELCHANGINGW);
    }
    if ((msg == WM_HSCROLL || msg == WM_VSCROLL) && heard)
        heard->scrolls.push_back(LOWORD(wp));
    if (msg == WM_COMMAND && heard)
        heard->commands.push_back(LOWORD(wp));
    return DefWindowProcW(h, msg, wp, lp);
}

class CommonControls : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = parentProc;
            wc.lpszClassName = u"CcParent";
            ASSERT_NE(RegisterClassExW(&wc), 0);
            registered = true;
        }
        parent = CreateWindowExW(0, u"CcParent", u"p", WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr, nullptr,
                                 nullptr);
        SetWindowLongPtrW(parent, GWLP_USERDATA, (LONG_PTR)&heard);
    }
    void TearDown() override { DestroyWindow(parent); }
    HWND make(LPCWSTR cls, DWORD style, int id) {
        return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 20, parent,
                               (HMENU)(uintptr_t)id, nullptr, nullptr);
    }
    HWND parent = nullptr;
    Heard heard;
};

TEST_F(CommonControls, UpDownReadsItsBuddyAndReportsBadText) {
    HWND edit = make(u"Edit", 0, 1);
    HWND ud = make(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_AUTOBUDDY, 2);
    ASSERT_EQ((HWND)SendMessageW(ud, UDM_GETBUDDY, 0, 0), edit);
    SendMessageW(ud, UDM_SETRANGE32, 0, 5000);
    SendMessageW(ud, UDM_SETPOS32, 0, 1234);
    EXPECT_EQ(vkr::robot::text(edit), u"1,234");
    BOOL error = TRUE;
    EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, (LPARAM)&error), 1234);
    EXPECT_FALSE(error);
    SetWindowTextW(edit, u"12a");
    EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, (LPARAM)&error), 1234) << "the last good position";
    EXPECT_TRUE(error);
    SetWindowTextW(edit, u"9000");
    SendMessageW(ud, UDM_GETPOS32, 0, (LPARAM)&error);
    EXPECT_TRUE(error) << "out of range";
    SetWindowTextW(edit, u"40");
    EXPECT_TRUE(vkr::robot::click(ud)); // the up arrow; the parent makes the step ten times larger
    EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, (LPARAM)&error), 50);
    EXPECT_EQ(heard.notes, std::vector<int>{(int)UDN_DELTAPOS});
    EXPECT_EQ(heard.scrolls, std::vector<int>{SB_THUMBPOSITION});
}

// The pointer presses what the controls show: the up-down's lower arrow steps down and its upper one up; a
// tool bar's button, laid out from the bar's border at the size set, gives its command when the press is
// let go over it, and a disabled one gives none. Both draw what they offer (the arrows, the button's text).
TEST_F(CommonControls, UpDownArrowsAndToolBarButtonsTakeThePointer) {
    HWND edit = make(u"Edit", 0, 1);
    HWND ud = CreateWindowExW(0, UPDOWN_CLASSW, u"", WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_AUTOBUDDY,
                              100, 0, 16, 22, parent, (HMENU)2, nullptr, nullptr);
    SendMessageW(ud, UDM_SETRANGE32, 0, 100);
    SendMessageW(ud, UDM_SETPOS32, 0, 50);
    EXPECT_TRUE(vkr::robot::click(ud, POINT{8, 18}));
    EXPECT_EQ(vkr::robot::text(edit), u"40") << "the lower arrow (the parent makes steps of ten)";
    EXPECT_TRUE(vkr::robot::click(ud, POINT{8, 3}));
    EXPECT_TRUE(vkr::robot::click(ud, POINT{8, 3}));
    EXPECT_EQ(vkr::robot::text(edit), u"60") << "the upper arrow";
    auto dark = [](HWND w) {
        const auto picture = vkr::robot::picture(w);
        size_t n = 0;
        for (uint32_t px : picture.pixels)
            n += ((px >> 16) & 0xFF) < 0x40 && ((px >> 8) & 0xFF) < 0x40 && (px & 0xFF) < 0x40;
        return n;
    };
    EXPECT_GE(dark(ud), 2u * 9u) << "two arrows of nine pixels";

    HWND bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT, 0, 40, 200,
                               28, parent, (HMENU)3, nullptr, nullptr);
    TBBUTTON buttons[3] = {{0, 101, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, (INT_PTR)u"Print"},
                           {0, 0, 0, BTNS_SEP, {}, 0, -1},
                           {0, 102, 0, BTNS_BUTTON, {}, 0, (INT_PTR)u"Cancel"}};
    SendMessageW(bar, TB_SETBUTTONSIZE, 0, MAKELPARAM(60, 24));
    SendMessageW(bar, TB_ADDBUTTONSW, 3, (LPARAM)buttons);
    EXPECT_GT(dark(bar), 20u) << "the first button's text";
    const struct {
        POINT down, up;
        std::vector<int> commands;
    } clicks[] = {{{30, 12}, {30, 12}, {101}},             // on Print
                  {{30, 12}, {150, 12}, {}},               // let go beside it
                  {{2 + 60 + 8 + 30, 12}, {100, 12}, {}}}; // on the disabled Cancel, past the gap
    for (const auto& c : clicks) {
        heard.commands.clear();
        EXPECT_TRUE(vkr::robot::press(bar, c.down));
        EXPECT_TRUE(vkr::robot::release(bar, c.up));
        EXPECT_EQ(heard.commands, c.commands) << c.down.x << " to " << c.up.x;
    }
}

// A buddy the control does not write is still read: a decimal text is no position.
TEST_F(CommonControls, UpDownReadsABuddyItDoesNotWrite) {
    HWND edit = make(u"Edit", 0, 1);
    HWND ud = make(UPDOWN_CLASSW, UDS_AUTOBUDDY, 2);
    SendMessageW(ud, UDM_SETRANGE32, 0, 2000);
    SetWindowTextW(edit, u"101.6");
    SendMessageW(ud, UDM_SETPOS32, 0, 1016);
    EXPECT_EQ(vkr::robot::text(edit), u"101.6") << "the buddy's text is its owner's";
    LRESULT answer = SendMessageW(ud, UDM_GETPOS, 0, 0);
    EXPECT_NE(HIWORD(answer), 0);
    EXPECT_EQ(LOWORD(answer), 1016) << "the last good position";
    EXPECT_TRUE(vkr::robot::click(ud));
    EXPECT_EQ(LOWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 1026) << "the arrow steps from the position";
    EXPECT_EQ(vkr::robot::text(edit), u"101.6");
    SetWindowTextW(edit, u"40");
    answer = SendMessageW(ud, UDM_GETPOS, 0, 0);
    EXPECT_EQ(HIWORD(answer), 0);
    EXPECT_EQ(LOWORD(answer), 40);
}

TEST_F(CommonControls, BarsKeepTheirPositionsInRange) {
    HWND bar = make(PROGRESS_CLASSW, 0, 1);
    SendMessageW(bar, PBM_SETRANGE32, 10, 20);
    EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 50, 0), 10);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 20);
    SendMessageW(bar, PBM_SETSTEP, 3, 0);
    SendMessageW(bar, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 13) << "stepping past the end wraps";
    HWND track = make(TRACKBAR_CLASSW, 0, 2);
    SendMessageW(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 8));
    EXPECT_TRUE(vkr::robot::select(track, 5));
    EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 5);
    EXPECT_EQ(heard.scrolls, (std::vector<int>{TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK}));
}

TEST_F(CommonControls, ListViewReportRowsAndSelectionNotices) {
    HWND lv = make(WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL, 1);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 80;
    col.pszText = (LPWSTR)u"Printer";
    EXPECT_EQ(ListView_InsertColumn(lv, 0, &col), 0);
    col.pszText = (LPWSTR)u"Status";
    EXPECT_EQ(ListView_InsertColumn(lv, 1, &col), 1);
    for (int i = 0; i < 3; ++i) {
        LVITEMW it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = i;
        std::u16string name = u"VK-R22" + std::u16string(1, u'0' + i) + u"0";
        it.pszText = name.data();
        it.lParam = 100 + i;
        EXPECT_EQ(ListView_InsertItem(lv, &it), i);
        ListView_SetItemText(lv, i, 1, (LPWSTR)u"Ready");
    }
    WCHAR buf[16];
    ListView_GetItemText(lv, 2, 1, buf, 16);
    EXPECT_EQ(std::u16string(buf), u"Ready");
    heard.notes.clear();
    EXPECT_TRUE(vkr::robot::select(lv, 1));
    EXPECT_EQ(vkr::robot::selection(lv), 1);
    EXPECT_TRUE(vkr::robot::select(lv, 2));
    EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), 2);
    EXPECT_EQ(ListView_GetSelectedCount(lv), 1u);
    const int ing = (int)LVN_ITEMCHANGING, ed = (int)LVN_ITEMCHANGED, click = (int)NM_CLICK;
    EXPECT_EQ(heard.notes, (std::vector<int>{ing, ed, click, ing, ed, ing, ed, click}));
    LVFINDINFOW find{LVFI_PARAM, nullptr, 101, {}, 0};
    EXPECT_EQ(SendMessageW(lv, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find), 1);
}

TEST_F(CommonControls, TreeAndTabSelectionsCanBeRefused) {
    HWND tv = make(WC_TREEVIEWW, TVS_HASBUTTONS, 1);
    TVINSERTSTRUCTW ins{};
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = (LPWSTR)u"Printers";
    HTREEITEM root = TreeView_InsertItem(tv, &ins);
    ins.hParent = root;
    ins.item.pszText = (LPWSTR)u"VK-R2210";
    HTREEITEM child = TreeView_InsertItem(tv, &ins);
    ASSERT_TRUE(root && child);
    EXPECT_EQ(TreeView_GetChild(tv, root), child);
    EXPECT_EQ(TreeView_GetParent(tv, child), root);
    EXPECT_TRUE(vkr::robot::select(tv, 1));
    EXPECT_EQ(TreeView_GetSelection(tv), child);
    EXPECT_EQ(SendMessageW(tv, TVM_GETITEMSTATE, (WPARAM)root, TVIS_EXPANDED), TVIS_EXPANDED);

    HWND tab = make(WC_TABCONTROLW, 0, 2);
    TCITEMW ti{};
    ti.mask = TCIF_TEXT;
    ti.pszText = (LPWSTR)u"General";
    TabCtrl_InsertItem(tab, 0, &ti);
    ti.pszText = (LPWSTR)u"Advanced";
    TabCtrl_InsertItem(tab, 1, &ti);
    heard.refuse = true;
    EXPECT_FALSE(vkr::robot::select(tab, 1));
    EXPECT_FALSE(vkr::robot::select(tv, 0));
    EXPECT_EQ(TreeView_GetSelection(tv), child);
    heard.refuse = false;
    EXPECT_TRUE(vkr::robot::select(tab, 1));
    EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
    EXPECT_EQ(heard.notes.back(), (int)TCN_SELCHANGE);
}

TEST_F(CommonControls, ToolTipAsksItsWindowForCallbackText) {
    HWND tip =
        CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = parent;
    ti.uId = 7;
    ti.lpszText = LPSTR_TEXTCALLBACKW;
    ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, (LPARAM)&ti));
    WCHAR buf[80] = {};
    ti.lpszText = buf;
    SendMessageW(tip, TTM_GETTEXTW, 80, (LPARAM)&ti);
    EXPECT_EQ(std::u16string(buf), u"Print");
    EXPECT_EQ(heard.notes, std::vector<int>{(int)TTN_GETDISPINFOW});
    ti.lpszText = (LPWSTR)u"Cut";
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, (LPARAM)&ti);
    ti.lpszText = buf;
    SendMessageW(tip, TTM_GETTEXTW, 80, (LPARAM)&ti);
    EXPECT_EQ(std::u16string(buf), u"Cut");
    EXPECT_EQ(heard.notes.size(), 1u);
}

} // namespace

namespace {

struct OwnerLog {
    std::vector<UINT> measured, drawn;
    HBRUSH brush = (HBRUSH)(uintptr_t)0x1234;
};
OwnerLog* gOwner = nullptr;

LRESULT CALLBACK ownerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_MEASUREITEM && gOwner) {
        auto* m = (MEASUREITEMSTRUCT*)lp;
        gOwner->measured.push_back(m->itemID);
        m->itemHeight = 24;
        return TRUE;
    }
    if (msg == WM_DRAWITEM && gOwner) {
        auto* d = (DRAWITEMSTRUCT*)lp;
        gOwner->drawn.push_back((UINT)d->itemData);
        return TRUE;
    }
    if (msg == WM_CTLCOLORLISTBOX && gOwner)
        return (LRESULT)gOwner->brush;
    return DefWindowProcW(h, msg, wp, lp);
}

TEST(OwnerDraw, ListsWithoutStringsKeepDataAndAskTheirParent) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ownerProc;
    wc.lpszClassName = u"OwnerParent";
    RegisterClassExW(&wc);
    OwnerLog log;
    gOwner = &log;
    HWND parent =
        CreateWindowExW(0, u"OwnerParent", u"", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND list = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | LBS_OWNERDRAWVARIABLE, 0, 0, 50, 50, parent,
                                (HMENU)4, nullptr, nullptr);
    EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, 0x77), 0) << "the value is data, not a string";
    EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 0, 0), 0x77);
    EXPECT_EQ(SendMessageW(list, LB_FINDSTRING, (WPARAM)-1, 0x77), 0);
    EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 24);
    EXPECT_EQ(log.measured, (std::vector<UINT>{0, 0}));
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_TRUE(vkr::robot::drawItem(list, 0, dc));
    EXPECT_EQ(log.drawn, std::vector<UINT>{0x77});
    EXPECT_EQ(vkr::robot::controlColor(list, dc), log.brush);
    DeleteDC(dc);
    DestroyWindow(parent);
    gOwner = nullptr;
}

} // namespace

// A tree drawn by its parent row by row: the rows shown, their states with the pointer's hot row, the
// rectangles the parent drew in; its updates held back while locked, and its picture through WM_PRINT.
TEST_F(CommonControls, TreeRowsDrawnByTheParentLockedAndPrinted) {
    HWND tv = make(WC_TREEVIEWW, WS_VISIBLE | TVS_TRACKSELECT | TVS_FULLROWSELECT, 3);
    SetWindowPos(tv, nullptr, 0, 0, 120, 100, SWP_NOZORDER | SWP_NOMOVE);
    TVINSERTSTRUCTW ins{};
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = (LPWSTR)u"Group";
    HTREEITEM group = TreeView_InsertItem(tv, &ins);
    ins.hParent = group;
    ins.item.pszText = (LPWSTR)u"Page";
    ins.item.lParam = 7;
    HTREEITEM page = TreeView_InsertItem(tv, &ins);
    EXPECT_EQ(vkr::robot::items(tv), (std::vector<std::u16string>{u"Group", u"Page"}));
    RECT row{};
    EXPECT_FALSE(TreeView_GetItemRect(tv, page, &row, FALSE)) << "inside a collapsed group";
    EXPECT_TRUE(vkr::robot::selectText(tv, u"Page"));
    EXPECT_EQ(vkr::robot::selection(tv), 1);
    const int height = TreeView_GetItemHeight(tv);
    ASSERT_GT(height, 0);
    ASSERT_TRUE(TreeView_GetItemRect(tv, page, &row, FALSE));
    EXPECT_EQ(row.top, height);
    EXPECT_EQ(row.right, 120) << "the whole row";

    heard.customDraw = true;
    SendMessageW(tv, WM_MOUSEMOVE, 0, MAKELPARAM(5, 2)); // over the group row
    InvalidateRect(tv, nullptr, TRUE);
    UpdateWindow(tv);
    ASSERT_EQ(heard.rowStates.size(), 2u);
    EXPECT_TRUE(heard.rowStates[0] & CDIS_HOT);
    EXPECT_TRUE(heard.rowStates[1] & CDIS_SELECTED);
    vkr::robot::Image seen = vkr::robot::picture(tv);
    ASSERT_FALSE(seen.pixels.empty());
    EXPECT_EQ(seen.at(60, height + height / 2), 0xFF0000u) << "the parent's row";

    // Locked, the tree does not paint; unlocked, it paints what it held back.
    heard.rowStates.clear();
    ASSERT_TRUE(LockWindowUpdate(tv));
    EXPECT_FALSE(LockWindowUpdate(parent)) << "one window at a time";
    InvalidateRect(tv, nullptr, TRUE);
    UpdateWindow(tv);
    EXPECT_TRUE(heard.rowStates.empty());
    ASSERT_TRUE(LockWindowUpdate(nullptr));
    UpdateWindow(tv);
    EXPECT_EQ(heard.rowStates.size(), 2u);

    // WM_PRINT draws the window as seen into the surface given, at its origin.
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 200, -200, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SetViewportOrgEx(dc, 30, 40, nullptr);
    SendMessageW(tv, WM_PRINT, (WPARAM)dc, PRF_CLIENT | PRF_CHILDREN | PRF_CHECKVISIBLE);
    EXPECT_EQ(GetPixel(dc, 60, height + height / 2) & 0xFFFFFF, RGB(255, 0, 0)) << "moved by the origin";
    SetViewportOrgEx(dc, 0, 0, nullptr);
    EXPECT_NE(GetPixel(dc, 10, 10) & 0xFFFFFF, RGB(255, 0, 0)) << "nothing outside the window";
    ShowWindow(tv, SW_HIDE);
    SetViewportOrgEx(dc, 100, 100, nullptr);
    SendMessageW(tv, WM_PRINT, (WPARAM)dc, PRF_CLIENT | PRF_CHECKVISIBLE);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    EXPECT_NE(GetPixel(dc, 130, 100 + height / 2) & 0xFFFFFF, RGB(255, 0, 0)) << "hidden: not drawn";
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    heard.customDraw = false;
}
