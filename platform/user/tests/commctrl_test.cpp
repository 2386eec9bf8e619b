// Common controls: what they keep, what the robot does to them and what their parent hears.
#include <windows.h>

#include <commctrl.h>

#include "vkr/robot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Heard {
    std::vector<int> notes;   // WM_NOTIFY codes
    std::vector<int> scrolls; // WM_HSCROLL/WM_VSCROLL request codes
    bool refuse = false;      // answers TRUE to the "-ing" notifications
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
        if (hdr->code == UDN_DELTAPOS)
            ((NMUPDOWN*)lp)->iDelta *= 10;
        return heard->refuse && (hdr->code == TCN_SELCHANGING || hdr->code == TVN_SELCHANGINGW);
    }
    if ((msg == WM_HSCROLL || msg == WM_VSCROLL) && heard)
        heard->scrolls.push_back(LOWORD(wp));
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
