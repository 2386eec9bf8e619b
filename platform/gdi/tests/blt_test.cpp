// Transfers: every ternary raster operation against its truth table, masks, transparency, colour
// conversions, stretch modes, DIB transfers.
#include "vkr/gdi.h"
#include "vkr/win/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A DIB section of `w` by `h` at `bpp`, with a palette of distinct colours for palette depths.
HBITMAP makeDib(int w, int h, int bpp, void** bits, bool topDown = true) {
    std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* bmi = reinterpret_cast<BITMAPINFO*>(buf.data());
    bmi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi->bmiHeader.biWidth = w;
    bmi->bmiHeader.biHeight = topDown ? -h : h;
    bmi->bmiHeader.biPlanes = 1;
    bmi->bmiHeader.biBitCount = WORD(bpp);
    bmi->bmiHeader.biCompression = BI_RGB;
    if (bpp <= 8) {
        int n = 1 << bpp;
        for (int i = 0; i < n; ++i) {
            bmi->bmiColors[i] = bpp == 1 ? RGBQUAD{BYTE(i * 255), BYTE(i * 255), BYTE(i * 255), 0}
                                         : RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
        }
    }
    return CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, bits, nullptr, 0);
}

uint32_t readRaw(const uint8_t* row, int x, int bpp) {
    switch (bpp) {
    case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
        return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | (row[2 * x + 1] << 8);
    case 24:
        return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default: {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
    }
}
void writeRaw(uint8_t* row, int x, int bpp, uint32_t v) {
    switch (bpp) {
    case 1:
        row[x / 8] = uint8_t((row[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8)));
        break;
    case 4: {
        const int shift = x % 2 ? 0 : 4;
        row[x / 2] = uint8_t((row[x / 2] & ~(0x0F << shift)) | ((v & 0x0F) << shift));
        break;
    }
    case 8:
        row[x] = uint8_t(v);
        break;
    case 16:
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        break;
    case 24:
        row[3 * x] = uint8_t(v);
        row[3 * x + 1] = uint8_t(v >> 8);
        row[3 * x + 2] = uint8_t(v >> 16);
        break;
    default:
        std::memcpy(row + 4 * x, &v, 4);
    }
}

// The result the truth table of `code` gives, bit by bit (bit index = P*4 + S*2 + D).
uint32_t truthTable(uint8_t code, uint32_t p, uint32_t s, uint32_t d, int bits) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) {
        int idx = (((p >> b) & 1) << 2) | (((s >> b) & 1) << 1) | ((d >> b) & 1);
        r |= uint32_t((code >> idx) & 1) << b;
    }
    return r;
}

TEST(RasterOps, All256AgreeWithTheirTruthTables) {
    for (int bpp : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bpp);
        const int n = 24;
        // Pixel triples: for one bit, all eight combinations; for wider pixels, random values.
        std::mt19937 rng(bpp);
        const uint32_t vmask = bpp == 32 ? 0xFFFFFFu : (1u << bpp) - 1; // 32-bpp patterns carry no alpha
        std::vector<uint32_t> P(n), S(n), D(n);
        for (int i = 0; i < n; ++i) {
            if (bpp == 1) {
                P[i] = (i >> 2) & 1;
                S[i] = (i >> 1) & 1;
                D[i] = i & 1;
            } else {
                P[i] = rng() & vmask;
                S[i] = rng() & (bpp == 32 ? 0xFFFFFFFFu : vmask);
                D[i] = rng() & (bpp == 32 ? 0xFFFFFFFFu : vmask);
            }
        }
        void *dBits, *sBits, *pBits;
        HBITMAP dst = makeDib(n, 1, bpp, &dBits), src = makeDib(n, 1, bpp, &sBits),
                pat = makeDib(n, 1, bpp, &pBits);
        ASSERT_TRUE(dst && src && pat);
        for (int i = 0; i < n; ++i) {
            writeRaw(static_cast<uint8_t*>(sBits), i, bpp, S[i]);
            writeRaw(static_cast<uint8_t*>(pBits), i, bpp, P[i]);
        }
        HDC dDc = CreateCompatibleDC(nullptr), sDc = CreateCompatibleDC(nullptr);
        SelectObject(dDc, dst);
        SelectObject(sDc, src);
        HBRUSH brush = CreatePatternBrush(pat);
        SelectObject(dDc, brush);
        for (int code = 0; code < 256; ++code) {
            for (int i = 0; i < n; ++i)
                writeRaw(static_cast<uint8_t*>(dBits), i, bpp, D[i]);
            // Only the operation byte counts; the low word is noise here.
            ASSERT_TRUE(BitBlt(dDc, 0, 0, n, 1, sDc, 0, 0, DWORD(code) << 16 | 0x1234));
            for (int i = 0; i < n; ++i) {
                uint32_t want = truthTable(uint8_t(code), P[i], S[i], D[i], bpp);
                ASSERT_EQ(readRaw(static_cast<uint8_t*>(dBits), i, bpp), want)
                    << "rop " << code << " pixel " << i;
            }
        }
        DeleteDC(dDc);
        DeleteDC(sDc);
        DeleteObject(brush);
        DeleteObject(dst);
        DeleteObject(src);
        DeleteObject(pat);
    }
}

// Rows narrower than the bitmap, starting and ending inside a byte: the pixels around them and the row
// padding stay as they were, at every depth.
TEST(Transfers, PartialRowsLeaveTheirNeighboursAlone) {
    const int w = 13, h = 3;
    for (int bpp : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bpp);
        const uint32_t vmask = bpp == 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
        const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
        std::mt19937 rng(bpp);
        std::vector<uint8_t> start(stride * h);
        for (auto& b : start)
            b = uint8_t(rng());
        void* bits = nullptr;
        HBITMAP dib = makeDib(w, h, bpp, &bits);
        ASSERT_NE(dib, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, dib);
        const struct {
            DWORD rop;
            int x0, x1;
        } cases[] = {{WHITENESS, 3, 10}, {BLACKNESS, 1, 12}, {DSTINVERT, 0, 7}, {DSTINVERT, 5, 6}};
        for (const auto& c : cases) {
            std::memcpy(bits, start.data(), start.size());
            std::vector<uint8_t> want = start;
            for (int y = 0; y < h; ++y)
                for (int x = c.x0; x < c.x1; ++x) {
                    uint8_t* row = want.data() + stride * size_t(y);
                    const uint32_t d = readRaw(row, x, bpp);
                    writeRaw(row, x, bpp, (c.rop == WHITENESS ? vmask : c.rop == BLACKNESS ? 0 : ~d) & vmask);
                }
            ASSERT_TRUE(PatBlt(dc, c.x0, 0, c.x1 - c.x0, h, c.rop));
            EXPECT_EQ(std::memcmp(bits, want.data(), want.size()), 0) << std::hex << c.rop << " " << c.x0;
        }
        // Read back in its own format, every pixel comes as it is.
        std::memcpy(bits, start.data(), start.size());
        std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
        auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
        bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, WORD(bpp), BI_RGB, 0, 0, 0, 0, 0};
        std::vector<uint8_t> copy(stride * h);
        ASSERT_EQ(GetDIBits(dc, dib, 0, h, copy.data(), bmi, DIB_RGB_COLORS), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(readRaw(copy.data() + stride * size_t(y), x, bpp) & (bpp == 32 ? 0xFFFFFFu : vmask),
                          readRaw(start.data() + stride * size_t(y), x, bpp) & (bpp == 32 ? 0xFFFFFFu : vmask))
                    << x << "," << y;
        DeleteDC(dc);
        DeleteObject(dib);
    }
}

struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp;
    uint32_t* px = nullptr;
    int w, h;
    Canvas(int width, int height, COLORREF fill = RGB(255, 255, 255)) : w(width), h(height) {
        void* bits;
        bmp = makeDib(w, h, 32, &bits);
        px = static_cast<uint32_t*>(bits);
        SelectObject(dc, bmp);
        for (int i = 0; i < w * h; ++i)
            px[i] = (GetRValue(fill) << 16) | (GetGValue(fill) << 8) | GetBValue(fill);
    }
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    uint32_t at(int x, int y) const { return px[y * w + x] & 0xFFFFFF; }
};

TEST(Transfers, MaskBltKeepsTheTargetWhereTheMaskIsClear) {
    Canvas dst(8, 2, RGB(0, 0, 255)), src(8, 2, RGB(255, 0, 0));
    // Mask rows are 16-bit aligned in CreateBitmap data: 0b10110000 per row.
    const uint8_t maskBits[4] = {0xB0, 0x00, 0xB0, 0x00};
    HBITMAP mask = CreateBitmap(8, 2, 1, 1, maskBits);
    ASSERT_TRUE(MaskBlt(dst.dc, 0, 0, 8, 2, src.dc, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
            bool fore = (0xB0 >> (7 - x)) & 1;
            EXPECT_EQ(dst.at(x, y), fore ? 0xFF0000u : 0x0000FFu) << x;
        }
    // The background operation can paint the brush instead.
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    SelectObject(dst.dc, green);
    ASSERT_TRUE(MaskBlt(dst.dc, 0, 0, 8, 2, src.dc, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, PATCOPY)));
    EXPECT_EQ(dst.at(1, 0), 0x00FF00u);
    EXPECT_EQ(dst.at(0, 0), 0xFF0000u);
    // A colour mask is refused.
    EXPECT_FALSE(MaskBlt(dst.dc, 0, 0, 8, 2, src.dc, 0, 0, src.bmp, 0, 0, MAKEROP4(SRCCOPY, PATCOPY)));
    SelectObject(dst.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(green);
    DeleteObject(mask);
}

TEST(Transfers, TransparentBltSkipsTheKeyColour) {
    Canvas dst(6, 1, RGB(0, 0, 255)), src(3, 1);
    src.px[0] = 0xFF00FF;
    src.px[1] = 0x112233;
    src.px[2] = 0xFF00FF;
    // Stretched two to one: each source pixel covers two targets.
    ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 6, 1, src.dc, 0, 0, 3, 1, RGB(255, 0, 255)));
    const uint32_t want[6] = {0xFF, 0xFF, 0x112233, 0x112233, 0xFF, 0xFF};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(dst.at(x, 0), want[x]) << x;
}

TEST(Transfers, MonochromeConversionsFollowTheDcColours) {
    // Mono to colour: 0 bits take the target's text colour, 1 bits its background colour.
    const uint8_t bits[2] = {0xA0, 0};
    HBITMAP mono = CreateBitmap(4, 1, 1, 1, bits);
    HDC monoDc = CreateCompatibleDC(nullptr);
    SelectObject(monoDc, mono);
    Canvas dst(4, 1);
    SetTextColor(dst.dc, RGB(255, 0, 0));
    SetBkColor(dst.dc, RGB(0, 0, 255));
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 4, 1, monoDc, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.at(0, 0), 0x0000FFu);
    EXPECT_EQ(dst.at(1, 0), 0xFF0000u);
    EXPECT_EQ(dst.at(2, 0), 0x0000FFu);
    EXPECT_EQ(dst.at(3, 0), 0xFF0000u);

    // Colour to mono: pixels of the source's background colour become 1, all others 0.
    Canvas src(4, 1, RGB(0, 255, 0));
    src.px[1] = 0x123456;
    SetBkColor(src.dc, RGB(0, 255, 0));
    ASSERT_TRUE(BitBlt(monoDc, 0, 0, 4, 1, src.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(monoDc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(monoDc, 1, 0), RGB(0, 0, 0));
    DeleteDC(monoDc);
    DeleteObject(mono);
}

TEST(Transfers, StretchModesWhenShrinking) {
    Canvas src(4, 1, RGB(255, 255, 255));
    src.px[0] = 0;
    struct Case {
        int mode;
        uint32_t want;
    } cases[] = {
        {BLACKONWHITE, 0x000000}, {WHITEONBLACK, 0xFFFFFF}, {COLORONCOLOR, 0x000000}, {HALFTONE, 0xBFBFBF}};
    for (auto c : cases) {
        Canvas dst(1, 1, RGB(1, 2, 3));
        SetStretchBltMode(dst.dc, c.mode);
        ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 4, 1, SRCCOPY));
        EXPECT_EQ(dst.at(0, 0), c.want) << c.mode;
    }
    // Enlarging and mirroring replicate pixels.
    Canvas wide(8, 1);
    src.px[3] = 0x00FF00;
    ASSERT_TRUE(StretchBlt(wide.dc, 7, 0, -8, 1, src.dc, 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(wide.at(7, 0), 0u);
    EXPECT_EQ(wide.at(6, 0), 0u);
    EXPECT_EQ(wide.at(0, 0), 0x00FF00u);
}

TEST(Transfers, ClipRegionLimitsBlits) {
    Canvas dst(10, 10);
    HRGN r = CreateRectRgn(2, 2, 5, 5);
    SelectClipRgn(dst.dc, r);
    ASSERT_TRUE(PatBlt(dst.dc, 0, 0, 10, 10, BLACKNESS));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(dst.at(x, y), (x >= 2 && x < 5 && y >= 2 && y < 5) ? 0u : 0xFFFFFFu) << x << "," << y;
    DeleteObject(r);
    // PatBlt refuses operations that need a source.
    EXPECT_FALSE(PatBlt(dst.dc, 0, 0, 1, 1, SRCCOPY));
}

TEST(Transfers, AlphaBlendConstantAndPerPixel) {
    Canvas dst(2, 1, RGB(0, 0, 0)), src(2, 1, RGB(255, 255, 255));
    BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 2, 1, half));
    EXPECT_EQ(dst.at(0, 0), 0x808080u);
    // Premultiplied per-pixel alpha: a transparent pixel leaves the target, an opaque one replaces it.
    Canvas d2(2, 1, RGB(0, 0, 255));
    src.px[0] = 0x00000000;
    src.px[1] = 0xFFFF0000;
    BLENDFUNCTION pp{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(d2.dc, 0, 0, 2, 1, src.dc, 0, 0, 2, 1, pp));
    EXPECT_EQ(d2.at(0, 0), 0x0000FFu);
    EXPECT_EQ(d2.at(1, 0), 0xFF0000u);
}

TEST(Dibs, SetDIBitsToDeviceBands) {
    // An 8-bpp bottom-up DIB of 2 by 4 with two colours, copied in two bands of two scan lines.
    std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 2 * 4);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(buf.data());
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 4, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
    bmi->bmiColors[0] = {0, 0, 0, 0};
    bmi->bmiColors[1] = {255, 0, 0, 0};
    // Scan lines from the bottom: 0 and 1 are black, 2 and 3 blue (rows are 4 bytes).
    const uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0};
    Canvas dst(2, 4, RGB(9, 9, 9));
    EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 2, 4, 0, 0, 0, 2, bits, bmi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(dst.at(0, 3), 0u);
    EXPECT_EQ(dst.at(0, 0), 0x090909u); // scan lines not given stay as they were
    EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 2, 4, 0, 0, 0, 4, bits, bmi, DIB_RGB_COLORS), 4);
    EXPECT_EQ(dst.at(0, 0), 0x0000FFu);
    EXPECT_EQ(dst.at(1, 1), 0x0000FFu);
    EXPECT_EQ(dst.at(1, 2), 0u);
}

TEST(Dibs, GetAndSetDIBitsConvertDepthsAndRle) {
    Canvas c(5, 3);
    for (int i = 0; i < 15; ++i)
        c.px[i] = (i % 3 == 0) ? 0x000000 : 0xFFFFFF;
    // Out to 1 bpp, bottom-up.
    std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 256 * 4);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(buf.data());
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), 5, 3, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bits(3 * 4);
    ASSERT_EQ(GetDIBits(c.dc, c.bmp, 0, 3, bits.data(), bmi, DIB_RGB_COLORS), 3);
    // Bottom row (y = 2: pixels 10..14) first: only 12 is black.
    EXPECT_EQ(bits[0], 0b11011000);
    EXPECT_EQ(bmi->bmiColors[1].rgbRed, 255);

    // Into an 8-bpp RLE stream and back through SetDIBits.
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), 5, 3, 1, 8, BI_RLE8, 0, 0, 0, 0, 0};
    ASSERT_EQ(GetDIBits(c.dc, c.bmp, 0, 3, nullptr, bmi, DIB_RGB_COLORS), 3);
    std::vector<uint8_t> rle(bmi->bmiHeader.biSizeImage);
    ASSERT_GT(rle.size(), 0u);
    ASSERT_EQ(GetDIBits(c.dc, c.bmp, 0, 3, rle.data(), bmi, DIB_RGB_COLORS), 3);
    Canvas back(5, 3, RGB(9, 9, 9));
    ASSERT_EQ(SetDIBits(back.dc, back.bmp, 0, 3, rle.data(), bmi, DIB_RGB_COLORS), 3);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(back.px[i] & 0xFFFFFF, c.px[i]) << i;

    // Describing a bitmap.
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    ASSERT_TRUE(GetDIBits(c.dc, c.bmp, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS));
    EXPECT_EQ(h.biWidth, 5);
    EXPECT_EQ(h.biBitCount, 32);

    BITMAP bm{};
    ASSERT_EQ(GetObjectW(c.bmp, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 5);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_NE(bm.bmBits, nullptr);
}

TEST(Dibs, StretchDIBitsFromABottomUpDib) {
    // A 2 by 2 24-bpp bottom-up DIB: the first row in memory is the bottom row.
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const uint8_t bits[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    Canvas dst(4, 4);
    ASSERT_EQ(StretchDIBits(dst.dc, 0, 0, 4, 4, 0, 0, 2, 2, bits, &bmi, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(dst.at(0, 3), 0xFF0000u); // bottom-left: red
    EXPECT_EQ(dst.at(3, 3), 0x00FF00u);
    EXPECT_EQ(dst.at(0, 0), 0x0000FFu); // top-left: blue
    EXPECT_EQ(dst.at(3, 0), 0xFFFFFFu);
    // SRCAND keeps black where the DIB is black.
    const uint8_t black[16] = {};
    ASSERT_TRUE(StretchDIBits(dst.dc, 0, 0, 2, 2, 0, 0, 2, 2, black, &bmi, DIB_RGB_COLORS, SRCAND));
    EXPECT_EQ(dst.at(0, 0), 0u);
    EXPECT_EQ(dst.at(2, 0), 0xFFFFFFu);
    EXPECT_EQ(dst.at(1, 1), 0u);
}

// The DC's own rows as the source: each row is read as it was before the transfer wrote any.
TEST(Dibs, StretchDIBitsOfTheTargetsOwnRows) {
    Canvas c(3, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            c.px[y * 3 + x] = uint32_t(0x10 * (y + 1));
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ASSERT_EQ(StretchDIBits(c.dc, 0, 1, 3, 3, 0, 0, 3, 3, c.px, &bmi, DIB_RGB_COLORS, SRCCOPY), 3);
    for (int y = 1; y < 4; ++y)
        EXPECT_EQ(c.at(1, y), uint32_t(0x10 * y)) << y;
}

TEST(Dibs, DibSectionWithBitFieldsAnd16Bpp) {
    std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 12);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(buf.data());
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 1, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0};
    DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(bmi->bmiColors, masks, 12);
    void* bits;
    HBITMAP b = CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(b);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, b);
    SetPixel(dc, 0, 0, RGB(255, 0, 0));
    SetPixel(dc, 1, 0, RGB(0, 255, 0));
    EXPECT_EQ(static_cast<uint16_t*>(bits)[0], 0xF800);
    EXPECT_EQ(static_cast<uint16_t*>(bits)[1], 0x07E0);
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 255, 0));
    DeleteDC(dc);
    DeleteObject(b);
}

TEST(Objects, SelectDeleteAndStock) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP a = CreateBitmap(2, 2, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(dc, a);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), a);
    // A selected bitmap cannot be deleted nor selected into a second DC.
    EXPECT_FALSE(DeleteObject(a));
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, a), nullptr);
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(a));
    EXPECT_EQ(GetObjectType(a), 0);
    // Stock objects survive DeleteObject.
    HGDIOBJ white = GetStockObject(WHITE_BRUSH);
    EXPECT_TRUE(DeleteObject(white));
    EXPECT_EQ(GetObjectType(white), OBJ_BRUSH);
    LOGBRUSH lb{};
    ASSERT_EQ(GetObjectW(white, sizeof lb, &lb), int(sizeof lb));
    EXPECT_EQ(lb.lbColor, RGB(255, 255, 255));
    // A pen deleted while selected stays usable by the DC.
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    SelectObject(dc, pen);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(MoveToEx(dc, 0, 0, nullptr));
    EXPECT_TRUE(LineTo(dc, 1, 0));
    DeleteDC(other);
    DeleteDC(dc);
}

TEST(Objects, DeviceCapsOfScreenAndMemoryDcs) {
    HDC screen = vkr::gdi::createScreenDC();
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(screen, TECHNOLOGY), DT_RASDISPLAY);
    EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
    EXPECT_EQ(GetDeviceCaps(screen, NUMCOLORS), -1);
    HDC win = vkr::gdi::createWindowDC(20, 10);
    RECT wr{0, 0, 5, 5};
    FillRect(win, &wr, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    vkr::bmp::Image shot;
    ASSERT_TRUE(vkr::gdi::dcImage(win, shot));
    EXPECT_EQ(shot.width, 20);
    EXPECT_EQ(shot.argb(4, 4) & 0xFFFFFF, 0u);
    EXPECT_EQ(GetDeviceCaps(win, LOGPIXELSY), 96);
    DeleteDC(win);
    HDC mem = CreateCompatibleDC(screen);
    EXPECT_EQ(GetDeviceCaps(mem, HORZRES), GetDeviceCaps(screen, HORZRES));
    DeleteDC(mem);
    DeleteDC(screen);
}

TEST(Objects, MappingModes) {
    HDC dc = CreateCompatibleDC(nullptr);
    SetMapMode(dc, MM_LOMETRIC); // 96 dpi: 254 units are 96 pixels, y up
    POINT p{254, -254};
    LPtoDP(dc, &p, 1);
    EXPECT_EQ(p.x, 96);
    EXPECT_EQ(p.y, 96);
    DPtoLP(dc, &p, 1);
    EXPECT_EQ(p.x, 254);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 100, 100, nullptr);
    SetViewportExtEx(dc, 200, 50, nullptr);
    SetViewportOrgEx(dc, 10, 10, nullptr);
    p = {10, 10};
    LPtoDP(dc, &p, 1);
    EXPECT_EQ(p.x, 30);
    EXPECT_EQ(p.y, 15);
    SetMapMode(dc, MM_ISOTROPIC);
    SetWindowExtEx(dc, 100, 100, nullptr);
    SetViewportExtEx(dc, 200, 50, nullptr);
    SIZE ext;
    GetViewportExtEx(dc, &ext);
    EXPECT_EQ(ext.cx, 50); // shrunk to keep the aspect
    EXPECT_EQ(ext.cy, 50);
    int saved = SaveDC(dc);
    SetMapMode(dc, MM_TEXT);
    RestoreDC(dc, saved);
    EXPECT_EQ(GetMapMode(dc), MM_ISOTROPIC);
    DeleteDC(dc);
}

} // namespace

TEST(Dibs, HugeStretchesTouchOnlyTheTarget) {
    // A 2 by 2 top-down source: left column red, right column blue.
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const uint8_t bits[16] = {0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0};
    // A negative extent runs from the origin (included) towards smaller coordinates.
    struct Case {
        int x, y, w, h;
        uint32_t at0; // colour at (0, 0); 0x123456 where nothing may be drawn
    } cases[] = {
        {0, 0, 100000000, 200, 0xFF0000u},    // the left half of a width of 1e8 covers the target
        {0, 0, -100000000, 200, 0xFF0000u},   // mirrored: only column 0 is inside
        {-1, 0, -100000000, 200, 0x123456u},  // mirrored wholly to the left of the target
        {199, 0, -100000000, 200, 0xFF0000u}, // mirrored over it: still the first half
        {-2000000000, 0, 2000000000, 200, 0x123456u},
        {-1000000000, -1000000000, 2000000000, 2000000000, 0x0000FFu},
        {2000000000, 2000000000, -2000000000, -2000000000, 0x123456u},
        {0, 0, 2147483647, -2147483647, 0xFF0000u},
    };
    for (const auto& c : cases) {
        Canvas dst(200, 200, RGB(0x12, 0x34, 0x56));
        StretchDIBits(dst.dc, c.x, c.y, c.w, c.h, 0, 0, 2, 2, bits, &bmi, DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(dst.at(0, 0), c.at0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        // Also through StretchBlt with a raster operation that reads the target.
        Canvas src(2, 2);
        StretchBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, 0, 0, 2, 2, SRCINVERT);
    }
}
