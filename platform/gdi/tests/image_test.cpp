// Images from files and resource data, icons, palettes.
#include "vkr/bmp.h"
#include "vkr/gdi.h"
#include "vkr/testing/machine.h"
#include "vkr/win/error.h"
#include "vkr/win/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace {

// A 4 by 4 icon image: 32-bpp colour rows (bottom-up) and an AND mask that keeps the left column.
std::vector<uint8_t> iconImage(bool alpha) {
    std::vector<uint8_t> d(sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = 4;
    h.biHeight = 8;
    h.biPlanes = 1;
    h.biBitCount = 32;
    std::memcpy(d.data(), &h, sizeof h);
    for (int i = 0; i < 16; ++i) {
        bool left = i % 4 == 0;
        uint32_t v = left ? 0 : 0x00FF0000u; // red where the mask is clear
        if (alpha)
            v = left ? 0 : 0xFFFF0000u;
        d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    for (int row = 0; row < 4; ++row)
        d.insert(d.end(), {0x80, 0, 0, 0}); // bit 1: keep the target
    return d;
}

struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp;
    uint32_t* px = nullptr;
    Canvas(int w, int h, uint32_t fill) {
        BITMAPINFO bmi{};
        bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits;
        bmp = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        px = static_cast<uint32_t*>(bits);
        for (int i = 0; i < w * h; ++i)
            px[i] = fill;
        SelectObject(dc, bmp);
    }
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bmp);
    }
};

TEST(Icons, FromResourceDataDrawnWithTheirMasks) {
    for (bool alpha : {false, true}) {
        std::vector<uint8_t> data = iconImage(alpha);
        HICON icon = CreateIconFromResourceEx(data.data(), DWORD(data.size()), TRUE, 0x00030000, 0, 0, 0);
        ASSERT_TRUE(icon);
        Canvas c(4, 4, 0x0000FF);
        ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
        EXPECT_EQ(c.px[0] & 0xFFFFFF, 0x0000FFu); // transparent column keeps the target
        EXPECT_EQ(c.px[1] & 0xFFFFFF, 0xFF0000u);
        ICONINFO ii{};
        ASSERT_TRUE(GetIconInfo(icon, &ii));
        BITMAP bm{};
        GetObjectW(ii.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 4);
        DeleteObject(ii.hbmColor);
        DeleteObject(ii.hbmMask);
        // Scaled when a size is asked for.
        Canvas big(8, 8, 0x0000FF);
        DrawIconEx(big.dc, 0, 0, icon, 8, 8, 0, nullptr, DI_NORMAL);
        EXPECT_EQ(big.px[1] & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(big.px[2] & 0xFFFFFF, 0xFF0000u);
        DestroyIcon(icon);
    }
    // Icon data that lies about its size is refused.
    std::vector<uint8_t> bad = iconImage(false);
    for (size_t n : {size_t(0), size_t(10), sizeof(BITMAPINFOHEADER), bad.size() - 1}) {
        EXPECT_EQ(CreateIconFromResourceEx(bad.data(), DWORD(n), TRUE, 0x00030000, 0, 0, 0), nullptr) << n;
    }
    std::vector<uint8_t> huge = bad;
    uint32_t h = 0x7FFFFFFE;
    std::memcpy(huge.data() + 8, &h, 4);
    EXPECT_EQ(CreateIconFromResourceEx(huge.data(), DWORD(huge.size()), TRUE, 0x00030000, 0, 0, 0), nullptr);
}

TEST(Icons, LookupPicksTheNearestSize) {
    // Group directory: 16x16 (id 5), 32x32 at 4 bpp (id 6), 32x32 at 32 bpp (id 7).
    std::vector<uint8_t> dir = {0, 0, 1, 0, 3, 0};
    auto entry = [&](uint8_t w, uint16_t bpp, uint16_t id) {
        dir.insert(dir.end(), {w, w, 0, 0, 1, 0, uint8_t(bpp), uint8_t(bpp >> 8), 0, 0, 0, 0, uint8_t(id),
                               uint8_t(id >> 8)});
    };
    entry(16, 32, 5);
    entry(32, 4, 6);
    entry(32, 32, 7);
    EXPECT_EQ(LookupIconIdFromDirectoryEx(dir.data(), TRUE, 16, 16, 0), 5);
    EXPECT_EQ(LookupIconIdFromDirectoryEx(dir.data(), TRUE, 30, 30, 0), 7);
    EXPECT_EQ(LookupIconIdFromDirectoryEx(dir.data(), FALSE, 16, 16, 0), 0); // not a cursor directory
}

TEST(Images, LoadImageFromBmpAndIcoFiles) {
    vkr::testing::Machine m;
    vkr::bmp::Image img;
    img.palette = {0x000000, 0xFFFFFF};
    img.allocate(9, 3, 1);
    img.setRaw(4, 1, 1);
    std::filesystem::path host = m.path(u"C:\\Labels\\logo.bmp");
    std::filesystem::create_directories(host.parent_path());
    ASSERT_TRUE(vkr::bmp::writeFile(host, img));

    HBITMAP b = static_cast<HBITMAP>(
        LoadImageW(nullptr, u"C:\\labels\\LOGO.BMP", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_TRUE(b);
    BITMAP bm{};
    GetObjectW(b, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 9);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, b);
    EXPECT_EQ(GetPixel(dc, 4, 1), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 3, 1), RGB(0, 0, 0));
    DeleteDC(dc);
    DeleteObject(b);
    // Stretched on load, and as a DIB section.
    b = static_cast<HBITMAP>(LoadImageW(nullptr, u"C:\\Labels\\logo.bmp", IMAGE_BITMAP, 18, 6,
                                        LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    ASSERT_TRUE(b);
    GetObjectW(b, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 18);
    EXPECT_NE(bm.bmBits, nullptr);
    DeleteObject(b);
    EXPECT_EQ(LoadImageW(nullptr, u"C:\\Labels\\none.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // An .ico file with one 4x4 image.
    std::vector<uint8_t> image = iconImage(false);
    std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 4, 4, 0, 0, 1, 0, 32, 0};
    uint32_t size = uint32_t(image.size()), offset = 22;
    ico.insert(ico.end(), {uint8_t(size), uint8_t(size >> 8), 0, 0, uint8_t(offset), 0, 0, 0});
    ico.insert(ico.end(), image.begin(), image.end());
    std::ofstream(m.path(u"C:\\Labels\\app.ico"), std::ios::binary)
        .write(reinterpret_cast<char*>(ico.data()), ico.size());
    HICON icon =
        static_cast<HICON>(LoadImageW(nullptr, u"C:\\Labels\\app.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    ASSERT_TRUE(icon);
    DestroyIcon(icon);
    // A directory entry pointing outside the file is refused.
    ico[18] = 0xFF;
    std::ofstream(m.path(u"C:\\Labels\\bad.ico"), std::ios::binary)
        .write(reinterpret_cast<char*>(ico.data()), ico.size());
    EXPECT_EQ(LoadImageW(nullptr, u"C:\\Labels\\bad.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
}

TEST(Palettes, NearestIndexAndPaletteColours) {
    std::vector<uint8_t> buf(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 3;
    lp->palPalEntry[0] = {255, 0, 0, 0};
    lp->palPalEntry[1] = {0, 255, 0, 0};
    lp->palPalEntry[2] = {0, 0, 255, 0};
    HPALETTE pal = CreatePalette(lp);
    ASSERT_TRUE(pal);
    EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(10, 200, 30)), 1u);
    EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(0, 0, 140)), 2u);
    Canvas c(2, 1, 0);
    HPALETTE old = SelectPalette(c.dc, pal, FALSE);
    EXPECT_NE(old, nullptr);
    RealizePalette(c.dc);
    SetPixel(c.dc, 0, 0, PALETTEINDEX(2));
    EXPECT_EQ(c.px[0] & 0xFFFFFF, 0x0000FFu);
    SelectPalette(c.dc, old, FALSE);
    WORD n = 0;
    EXPECT_EQ(GetObjectW(pal, sizeof n, &n), 2);
    EXPECT_EQ(n, 3);
    DeleteObject(pal);

    // An 8-bpp target takes the nearest table colour; the colour table can be changed.
    std::vector<uint8_t> bi(sizeof(BITMAPINFOHEADER) + 256 * 4);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(bi.data());
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 1, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
    bmi->bmiColors[0] = {0, 0, 0, 0};
    bmi->bmiColors[1] = {255, 255, 255, 0};
    void* bits;
    HBITMAP dib = CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, dib);
    SetPixel(dc, 1, 0, RGB(200, 200, 200));
    EXPECT_EQ(static_cast<uint8_t*>(bits)[1], 1);
    RGBQUAD q[2];
    EXPECT_EQ(GetDIBColorTable(dc, 0, 2, q), 2u);
    RGBQUAD red{0, 0, 255, 0};
    EXPECT_EQ(SetDIBColorTable(dc, 1, 1, &red), 1u);
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
    DeleteDC(dc);
    DeleteObject(dib);
}

TEST(Bitmaps, CreateDIBitmapAndCopyImage) {
    // A 4-bpp DIB with a palette becomes a full-colour DDB with the same colours.
    std::vector<uint8_t> bi(sizeof(BITMAPINFOHEADER) + 16 * 4);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(bi.data());
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 1, 1, 4, BI_RGB, 0, 0, 0, 0, 0};
    bmi->bmiColors[3] = {10, 20, 30, 0};
    const uint8_t bits[4] = {0x30, 0, 0, 0};
    Canvas c(1, 1, 0);
    HBITMAP ddb = CreateDIBitmap(c.dc, &bmi->bmiHeader, CBM_INIT, bits, bmi, DIB_RGB_COLORS);
    ASSERT_TRUE(ddb);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, ddb);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(30, 20, 10));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 0));
    SelectObject(dc, old);
    HBITMAP copy = static_cast<HBITMAP>(CopyImage(ddb, IMAGE_BITMAP, 4, 2, 0));
    ASSERT_TRUE(copy);
    BITMAP bm{};
    GetObjectW(copy, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmHeight, 2);
    DeleteObject(copy);
    DeleteObject(ddb);
    DeleteDC(dc);
    // Sizes beyond what a bitmap may take are refused rather than allocated.
    BITMAPINFO big{};
    big.bmiHeader = {sizeof(BITMAPINFOHEADER), 100000, -100000, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bp = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, &big, DIB_RGB_COLORS, &bp, nullptr, 0), nullptr);
    EXPECT_EQ(CreateBitmap(100000, 100000, 1, 32, nullptr), nullptr);
    big.bmiHeader.biClrUsed = 1000;
    big.bmiHeader.biWidth = 4;
    big.bmiHeader.biHeight = 4;
    big.bmiHeader.biBitCount = 8; // more colours than 8 bits can index
    std::vector<uint8_t> withTable(sizeof(BITMAPINFOHEADER) + 1000 * 4);
    std::memcpy(withTable.data(), &big.bmiHeader, sizeof(BITMAPINFOHEADER));
    HBITMAP clamped = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(withTable.data()),
                                       DIB_RGB_COLORS, &bp, nullptr, 0);
    EXPECT_EQ(clamped, nullptr);
    // Header sizes we do not know are refused.
    BITMAPINFO odd{};
    odd.bmiHeader = {20, 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, &odd, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
    EXPECT_EQ(p, nullptr);
}

} // namespace
