// What the controls look like in the robot's picture: list views with their items, owner-drawn lists and
// menus drawn by their owner, mnemonics underlined rather than shown, and the stand-in for the dialog
// font keeping the authored widths.
#include <windows.h>

#include <commctrl.h>

#include "vkr/robot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A parent that draws each owner-drawn item as "Owned <data>" in black and answers 18-pixel rows.
struct Drawn {
    UINT type, item, state;
};
std::vector<Drawn> gDrawn;
LRESULT CALLBACK ownerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_MEASUREITEM) {
        auto* m = (MEASUREITEMSTRUCT*)lp;
        m->itemHeight = 18;
        m->itemWidth = 90;
        return TRUE;
    }
    if (msg == WM_DRAWITEM) {
        auto* d = (DRAWITEMSTRUCT*)lp;
        gDrawn.push_back({d->CtlType, d->itemID, d->itemState});
        FillRect(d->hDC, &d->rcItem, GetSysColorBrush(COLOR_WINDOW));
        std::u16string t = u"Owned " + std::u16string(1, (char16_t)(u'0' + d->itemData % 10));
        SetTextColor(d->hDC, RGB(0, 0, 0));
        SetBkMode(d->hDC, TRANSPARENT);
        DrawTextW(d->hDC, t.c_str(), (int)t.size(), &d->rcItem, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

struct Drawing : ::testing::Test {
    HWND parent = nullptr;
    void SetUp() override {
        static bool once = [] {
            INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
            InitCommonControlsEx(&icc);
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = ownerProc;
            wc.lpszClassName = u"DrawParent";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(once);
        parent = CreateWindowExW(0, u"DrawParent", u"p", WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr,
                                 nullptr, nullptr);
        gDrawn.clear();
    }
    void TearDown() override { DestroyWindow(parent); }
    HWND child(LPCWSTR cls, LPCWSTR text, DWORD style, int x, int y, int w, int h) {
        HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent, (HMENU)100,
                                 nullptr, nullptr);
        SendMessageW(c, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), FALSE);
        return c;
    }
};

// Pixels of the picture's rectangle that are dark (text) or of one colour.
int count(const vkr::robot::Image& img, RECT r, const std::function<bool(uint32_t)>& pick) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += pick(img.at(x, y)) ? 1 : 0;
    return n;
}
bool dark(uint32_t px) {
    return ((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF) < 200;
}
std::function<bool(uint32_t)> systemColour(int index) {
    COLORREF c = GetSysColor(index);
    uint32_t want = ((uint32_t)GetRValue(c) << 16) | ((uint32_t)GetGValue(c) << 8) | GetBValue(c);
    return [want](uint32_t px) { return px == want; };
}

TEST_F(Drawing, ListViewsShowTheirItemsInEveryView) {
    HWND lv = child(WC_LISTVIEWW, u"", LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER, 10, 10, 300, 120);
    std::u16string cols[] = {u"Model", u"Queue"};
    for (int k = 0; k < 2; ++k) {
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.cx = 120;
        c.pszText = cols[k].data();
        ListView_InsertColumn(lv, k, &c);
    }
    vkr::robot::Image empty = vkr::robot::picture(parent);
    std::u16string names[] = {u"VK-R2200", u"VK-R2210"};
    for (int i = 0; i < 2; ++i) {
        LVITEMW it{};
        it.mask = LVIF_TEXT;
        it.iItem = i;
        it.pszText = names[i].data();
        ListView_InsertItem(lv, &it);
        ListView_SetItemText(lv, i, 1, names[i].data());
    }
    ListView_SetItemState(lv, 1, LVIS_SELECTED, LVIS_SELECTED);
    vkr::robot::Image seen = vkr::robot::picture(parent);
    const int header = VKR_LV_HEADER_HEIGHT, row = VKR_LV_ROW_HEIGHT;
    RECT first{10, 10 + header, 130, 10 + header + row},
        second{10, 10 + header + row, 130, 10 + header + 2 * row};
    EXPECT_EQ(count(empty, first, dark), 0);
    EXPECT_GT(count(seen, first, dark), 20) << "the first item's text";
    EXPECT_GT(count(seen, RECT{130, first.top, 250, first.bottom}, dark), 20) << "its sub-item";
    EXPECT_GT(count(seen, second, systemColour(COLOR_BTNFACE)), 100) << "the selected row, kept shown";
    SetFocus(lv);
    seen = vkr::robot::picture(parent);
    EXPECT_GT(count(seen, second, systemColour(COLOR_HIGHLIGHT)), 100) << "and highlighted with the focus";
    EXPECT_GT(count(seen, RECT{10, 10, 130, 10 + header}, dark), 10) << "the column header";

    // The list and icon views lay the same items out in their grids, with their images.
    HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
    HDC screen = GetDC(nullptr);
    HBITMAP red = CreateCompatibleBitmap(screen, 16, 16);
    ReleaseDC(nullptr, screen);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, red);
    RECT all{0, 0, 16, 16};
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(mem, &all, brush);
    DeleteObject(brush);
    SelectObject(mem, old);
    DeleteDC(mem);
    ASSERT_EQ(ImageList_Add(small, red, nullptr), 0);
    EXPECT_EQ(ListView_SetImageList(lv, small, LVSIL_SMALL), nullptr);
    LVITEMW image{};
    image.mask = LVIF_IMAGE;
    image.iItem = 0;
    image.iImage = 0;
    ListView_SetItem(lv, &image);
    SetWindowLongW(lv, GWL_STYLE, (GetWindowLongW(lv, GWL_STYLE) & ~LVS_TYPEMASK) | LVS_LIST);
    seen = vkr::robot::picture(parent);
    EXPECT_EQ(seen.at(10 + 8, 10 + 8), 0xFF0000u) << "the small image of the first item";
    EXPECT_GT(count(seen, RECT{28, 10, 120, 10 + row}, dark), 20);
    // The icon view's big images come from icons: their see-through part shows the list's background.
    HIMAGELIST big = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 1, 1);
    HBITMAP mask = CreateBitmap(32, 32, 1, 1, nullptr);
    HDC maskDc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    RECT whole{0, 0, 32, 32}, clear{0, 0, 32, 8};
    FillRect(maskDc, &whole, (HBRUSH)GetStockObject(BLACK_BRUSH));
    FillRect(maskDc, &clear, (HBRUSH)GetStockObject(WHITE_BRUSH)); // the top rows see-through
    SelectObject(maskDc, oldMask);
    DeleteDC(maskDc);
    HDC desktop = GetDC(nullptr);
    HBITMAP colour = CreateCompatibleBitmap(desktop, 32, 32);
    ReleaseDC(nullptr, desktop);
    HDC colourDc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldColour = SelectObject(colourDc, colour);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(colourDc, &whole, blue);
    DeleteObject(blue);
    SelectObject(colourDc, oldColour);
    DeleteDC(colourDc);
    ICONINFO ii{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&ii);
    ASSERT_TRUE(icon);
    EXPECT_EQ(ImageList_AddIcon(big, icon), 0);
    DestroyIcon(icon);
    ListView_SetImageList(lv, big, LVSIL_NORMAL);
    SetWindowLongW(lv, GWL_STYLE, (GetWindowLongW(lv, GWL_STYLE) & ~LVS_TYPEMASK) | LVS_ICON);
    seen = vkr::robot::picture(parent);
    int cellLeft = 10 + (76 - 32) / 2;
    EXPECT_EQ(seen.at(cellLeft + 16, 10 + 2 + 20), 0x0000FFu) << "the icon's picture";
    EXPECT_EQ(seen.at(cellLeft + 16, 10 + 2 + 3), 0xFFFFFFu) << "its see-through rows";
    EXPECT_GT(count(seen, RECT{10, 40, 90, 80}, dark), 20) << "the label under the icon";
    DeleteObject(mask);
    DeleteObject(colour);
    ImageList_Destroy(big);
    DeleteObject(red);
    ImageList_Destroy(small);
}

TEST_F(Drawing, OwnerDrawnListsAndCombosAreDrawnByTheirOwner) {
    HWND list = child(u"ListBox", u"", LBS_OWNERDRAWFIXED | LBS_NOTIFY | WS_BORDER, 10, 10, 120, 80);
    HWND combo = child(u"ComboBox", u"", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 150, 10, 120, 100);
    vkr::robot::Image empty = vkr::robot::picture(parent);
    for (int i = 1; i <= 3; ++i) {
        SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)i);
        SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)(i + 4));
    }
    SendMessageW(list, LB_SETCURSEL, 1, 0);
    SendMessageW(combo, CB_SETCURSEL, 2, 0);
    gDrawn.clear();
    vkr::robot::Image seen = vkr::robot::picture(parent);
    RECT rows{12, 12, 128, 12 + 3 * 18};
    EXPECT_EQ(count(empty, rows, dark), 0);
    EXPECT_GT(count(seen, rows, dark), 60) << "three rows of the owner's text";
    EXPECT_GT(count(seen, RECT{152, 12, 250, 30}, dark), 20) << "the combo's field";
    ASSERT_EQ(gDrawn.size(), 4u);
    for (const Drawn& d : gDrawn)
        if (d.type == ODT_LISTBOX)
            EXPECT_EQ((d.state & ODS_SELECTED) != 0, d.item == 1) << d.item;
        else
            EXPECT_TRUE(d.type == ODT_COMBOBOX && d.item == 2 && (d.state & ODS_COMBOBOXEDIT));
}

TEST_F(Drawing, OwnerDrawnMenuItemsAreMeasuredDrawnAndReadBack) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 10, u"&Open");
    AppendMenuW(menu, MF_OWNERDRAW, 11, (LPCWSTR)(uintptr_t)7);
    TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, parent, nullptr);
    auto shown = vkr::robot::lastPopupMenu();
    ASSERT_EQ(shown.items.size(), 2u);
    EXPECT_EQ(shown.items[0].text, u"&Open");
    EXPECT_TRUE(shown.items[1].ownerDrawn);
    EXPECT_EQ(shown.items[1].text, u"Owned 7") << "what the owner drew";
    EXPECT_EQ(gDrawn.size(), 1u);
    DestroyMenu(menu);
}

TEST_F(Drawing, StaticsUnderlineTheirMnemonicUnlessTheyTakeTextAsIs) {
    HWND marked = child(u"Static", u"Displa&y :", SS_LEFT, 10, 10, 120, 16);
    HWND plain = child(u"Static", u"Display :", SS_LEFT, 10, 40, 120, 16);
    HWND raw = child(u"Static", u"Displa&y :", SS_LEFT | SS_NOPREFIX, 10, 70, 120, 16);
    (void)marked, (void)plain, (void)raw;
    vkr::robot::Image seen = vkr::robot::picture(parent);
    int differing = 0, lowest = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 10; x < 130; ++x)
            if (seen.at(x, 10 + y) != seen.at(x, 40 + y)) {
                ++differing;
                lowest = std::max(lowest, y);
            }
    EXPECT_GT(differing, 0) << "the underline";
    EXPECT_LT(differing, 10) << "only the underline: no '&' drawn";
    EXPECT_GE(lowest, 10) << "below the letters";
    int wider = count(seen, RECT{10, 70, 130, 86}, dark) - count(seen, RECT{10, 40, 130, 56}, dark);
    EXPECT_GT(wider, 10) << "SS_NOPREFIX shows the '&'";
}

TEST_F(Drawing, WrappingLabelsAndTheDialogFontKeepTheAuthoredWidths) {
    // The dialog font's base unit stays near the 6 by 13 pixels the dialog templates were laid out for.
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTW lf{};
    lf.lfHeight = -11;
    std::u16string face = u"MS Shell Dlg";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    SelectObject(dc, font);
    const char16_t* alphabet = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    SIZE sz{};
    GetTextExtentPoint32W(dc, alphabet, 52, &sz);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int base = (sz.cx / 26 + 1) / 2;
    EXPECT_GE(base, 5);
    EXPECT_LE(base, 6) << "a wider stand-in clips the authored texts";
    EXPECT_EQ(tm.tmHeight, 13);
    DeleteDC(dc);
    DeleteObject(font);

    // A label wraps at its word breaks; a multi-line button too.
    HWND label = child(u"Static", u"Cleaning uses ink from every cartridge.", SS_LEFT, 10, 10, 120, 40);
    HWND button = child(u"Button", u"Check the nozzles now", BS_PUSHBUTTON | BS_MULTILINE, 10, 60, 80, 40);
    (void)label, (void)button;
    vkr::robot::Image seen = vkr::robot::picture(parent);
    EXPECT_GT(count(seen, RECT{10, 23, 130, 36}, dark), 20) << "the label's second line";
    EXPECT_GT(count(seen, RECT{12, 62, 88, 79}, dark), 10);
    EXPECT_GT(count(seen, RECT{12, 80, 88, 98}, dark), 10) << "the button's second line";
}

} // namespace
