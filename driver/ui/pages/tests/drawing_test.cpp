// The drawing helpers on DIB sections whose pixels the tests read back.
#include "pages/drawing_helpers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A 32-bit top-down DIB section selected into a memory context.
struct DrawingCanvas {
    DrawingCanvas(int w, int h) : width(w), height(h) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc = CreateCompatibleDC(nullptr);
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bitmap);
    }
    ~DrawingCanvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // 0x00RRGGBB
    uint32_t at(int x, int y) const { return bits[y * width + x] & 0xFFFFFF; }
    void set(int x, int y, uint32_t rgb) { bits[y * width + x] = rgb; }
    void fill(uint32_t rgb) {
        for (int i = 0; i < width * height; ++i)
            bits[i] = rgb;
    }
    int width, height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    uint32_t* bits = nullptr;
};

// A 3 x 2 picture of six colours, top row first: 1 2 3 / 4 5 6, as a 24-bit bitmap.
HBITMAP sixColours() {
    const uint32_t colours[2][3] = {{0x110000, 0x220000, 0x330000}, {0x440000, 0x550000, 0x660000}};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 3;
    info.bmiHeader.biHeight = -2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* p = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    auto* row = static_cast<uint8_t*>(p);
    for (int y = 0; y < 2; ++y, row += 12)
        for (int x = 0; x < 3; ++x) {
            row[x * 3] = uint8_t(colours[y][x]);
            row[x * 3 + 1] = uint8_t(colours[y][x] >> 8);
            row[x * 3 + 2] = uint8_t(colours[y][x] >> 16);
        }
    return bitmap;
}

// The pixels of a bitmap, top row first, as 0x00RRGGBB.
std::vector<uint32_t> pixelsOf(HBITMAP bitmap, int& width, int& height) {
    BITMAP b{};
    GetObjectW(bitmap, sizeof b, &b);
    width = b.bmWidth;
    height = b.bmHeight;
    DrawingCanvas c(width, height);
    HDC from = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(from, bitmap);
    BitBlt(c.dc, 0, 0, width, height, from, 0, 0, SRCCOPY);
    SelectObject(from, old);
    DeleteDC(from);
    std::vector<uint32_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(c.at(x, y));
    return out;
}

TEST(DrawingHelpers, RotationTurnsCopiesAndDeletesItsInput) {
    struct Case {
        int turn;
        int width, height;
        std::vector<uint32_t> pixels; // top row first
    };
    // Rows count in DIB order (bottom-up), so turn 1 turns the picture clockwise as it is seen.
    const Case cases[] = {
        {1, 2, 3, {0x440000, 0x110000, 0x550000, 0x220000, 0x660000, 0x330000}},
        {2, 3, 2, {0x660000, 0x550000, 0x440000, 0x330000, 0x220000, 0x110000}},
        {3, 2, 3, {0x330000, 0x660000, 0x220000, 0x550000, 0x110000, 0x440000}},
        {5, 3, 2, {0x110000, 0x220000, 0x330000, 0x440000, 0x550000, 0x660000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turn);
        HBITMAP input = sixColours();
        HBITMAP turned = RotateBitmap(input, c.turn);
        ASSERT_NE(turned, nullptr);
        BITMAP gone{};
        EXPECT_EQ(GetObjectW(input, sizeof gone, &gone), 0) << "the input is deleted";
        int w = 0, h = 0;
        EXPECT_EQ(pixelsOf(turned, w, h), c.pixels);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        DeleteObject(turned);
    }
    EXPECT_EQ(RotateBitmap(nullptr, 1), nullptr);
}

TEST(DrawingHelpers, PalettesAndColourCountsFromDibHeaders) {
    BITMAPINFOHEADER trueColour{sizeof(BITMAPINFOHEADER), 4, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    HPALETTE steps = CreateDibPalette(&trueColour);
    ASSERT_NE(steps, nullptr);
    PALETTEENTRY entries[256] = {};
    ASSERT_EQ(GetPaletteEntries(steps, 0, 256, entries), 256u);
    for (int i : {0, 1, 9, 63, 64, 200, 255}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].peRed, 32 * (i % 8));
        EXPECT_EQ(entries[i].peGreen, 32 * ((i / 8) % 8));
        EXPECT_EQ(entries[i].peBlue, 64 * (i / 64));
    }
    DeleteObject(steps);

    struct WithTable {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } twoColours{{sizeof(BITMAPINFOHEADER), 4, 4, 1, 1, BI_RGB, 0, 0, 0, 0, 0},
                 {{0x30, 0x20, 0x10, 0}, {0xFF, 0xFE, 0xFD, 0}}};
    HPALETTE table = CreateDibPalette(&twoColours.header);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(GetPaletteEntries(table, 0, 256, entries), 2u);
    EXPECT_EQ(entries[0].peRed, 0x10);
    EXPECT_EQ(entries[0].peBlue, 0x30);
    DeleteObject(table);

    BITMAPCOREHEADER core{sizeof(BITMAPCOREHEADER), 4, 4, 1, 8};
    EXPECT_EQ(CreateDibPalette(reinterpret_cast<BITMAPINFOHEADER*>(&core)), nullptr);
    EXPECT_EQ(GetDibColorCount(reinterpret_cast<BITMAPINFOHEADER*>(&core)), 256);
    BITMAPINFOHEADER used{sizeof(BITMAPINFOHEADER), 4, 4, 1, 8, BI_RGB, 0, 0, 0, 17, 0};
    EXPECT_EQ(GetDibColorCount(&used), 17);
    auto offset = [](const BYTE* bits, const void* header) {
        return reinterpret_cast<uintptr_t>(bits) - reinterpret_cast<uintptr_t>(header);
    };
    EXPECT_EQ(offset(GetDibBits(&used), &used), 40u + 17 * 4);
    BITMAPINFOHEADER fields{sizeof(BITMAPINFOHEADER), 4, 4, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0};
    EXPECT_EQ(offset(GetDibBits(&fields), &fields), 52u);
    EXPECT_EQ(offset(GetDibBits(reinterpret_cast<BITMAPINFOHEADER*>(&core)), &core), 12u + 768);
}

TEST(DrawingHelpers, MaskedCopiesKeepTheTargetUnderTheKeyColour) {
    constexpr uint32_t key = 0x808000, target = 0x123456, mark = 0x2050C0;
    DrawingCanvas source(4, 3), into(6, 5);
    source.fill(key);
    source.set(1, 1, mark);
    source.set(2, 1, mark);
    into.fill(target);
    DrawMaskedBlt(into.dc, 1, 1, source.dc, 4, 3, RGB(0x80, 0x80, 0x00));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool marked = y == 2 && (x == 2 || x == 3);
            EXPECT_EQ(into.at(x, y), marked ? mark : target);
        }
    EXPECT_EQ(source.at(0, 0), key) << "the source is put back";
    EXPECT_EQ(source.at(1, 1), mark);

    // The same through a bitmap, and on a background colour.
    HBITMAP picture = sixColours();
    DrawingCanvas onColour(3, 2);
    DrawBitmapOnColor(onColour.dc, picture, 0, 0, 3, 2, RGB(0x22, 0, 0), RGB(0, 0xFF, 0));
    EXPECT_EQ(onColour.at(1, 0), 0x00FF00u) << "the key colour shows the background";
    EXPECT_EQ(onColour.at(0, 0), 0x110000u);
    DeleteObject(picture);
}

TEST(DrawingHelpers, FocusRectanglesAndDlgItems) {
    DrawingCanvas c(20, 20);
    c.fill(0xFFFFFF);
    DRAWITEMSTRUCT item{};
    item.hDC = c.dc;
    item.rcItem = RECT{0, 0, 20, 20};
    DrawItemFocusRect(&item, FALSE);
    for (int i = 0; i < 20 * 20; ++i)
        ASSERT_EQ(c.bits[i] & 0xFFFFFF, 0xFFFFFFu) << "nothing without the focus";
    item.itemState = ODS_FOCUS;
    DrawItemFocusRect(&item, FALSE);
    EXPECT_NE(c.at(4, 4), 0xFFFFFFu);
    EXPECT_EQ(c.at(3, 3), 0xFFFFFFu);
    DrawItemFocusRect(&item, TRUE);
    EXPECT_NE(c.at(3, 3), 0xFFFFFFu) << "pressed: one pixel further out";

    c.fill(0xFFFFFF);
    DrawDottedBottomLine(&item);
    EXPECT_EQ(c.at(0, 19), 0u);
    EXPECT_EQ(c.at(1, 19), 0xFFFFFFu);
    EXPECT_EQ(c.at(0, 18), 0xFFFFFFu);

    HWND dialog = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExW(0, u"Button", u"B", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, dialog,
                                 reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ShowDlgItem(dialog, 7, FALSE);
    EXPECT_FALSE(IsWindowEnabled(child));
    EXPECT_FALSE(IsWindowVisible(child));
    ShowDlgItem(dialog, 7, TRUE);
    EXPECT_TRUE(IsWindowEnabled(child));
    EXPECT_EQ(GetTextWidth(c.dc, u"abc\0def", 10), GetTextWidth(c.dc, u"abc", 3));
    EXPECT_EQ(GetTextWidth(c.dc, u"abc", 0), 0);
    DestroyWindow(dialog);
}

} // namespace
