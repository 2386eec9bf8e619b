// Drawing and text: GDI's pixel rules, golden images, font mapping, metrics and DrawText layout.
// VKR_REGENERATE_GOLDEN=1 rewrites the golden images next to this file instead of comparing.
#include "vkr/gdi.h"
#include "vkr/png.h"
#include "vkr/win/error.h"
#include "vkr/win/gdi.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = nullptr;
    uint32_t* px = nullptr;
    int w, h;
    Canvas(int width, int height) : w(width), h(height) {
        BITMAPINFO bmi{};
        bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        bmp = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        px = static_cast<uint32_t*>(bits);
        SelectObject(dc, bmp);
        for (int i = 0; i < w * h; ++i)
            px[i] = 0xFFFFFF;
    }
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    uint32_t at(int x, int y) const { return px[y * w + x] & 0xFFFFFF; }
    int count(uint32_t color) const {
        int n = 0;
        for (int i = 0; i < w * h; ++i)
            n += (px[i] & 0xFFFFFF) == color;
        return n;
    }
};

// Compares a canvas with its golden PNG (or writes the golden when regenerating).
void golden(const Canvas& c, const std::string& name) {
    fs::path file = fs::path(VKR_TEST_DIR) / "tests" / "golden" / (name + ".png");
    std::vector<uint32_t> argb(size_t(c.w) * c.h);
    for (int i = 0; i < c.w * c.h; ++i)
        argb[size_t(i)] = 0xFF000000u | (c.px[i] & 0xFFFFFF);
    const char* regen = std::getenv("VKR_REGENERATE_GOLDEN");
    if (regen && *regen == '1') {
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(vkr::png::write(file, c.w, c.h, argb));
        return;
    }
    int w = 0, h = 0;
    std::vector<uint32_t> want;
    ASSERT_TRUE(vkr::png::read(file, w, h, want)) << "missing golden " << file;
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    int diff = 0;
    for (size_t i = 0; i < want.size(); ++i)
        diff += (want[i] | 0xFF000000u) != argb[i];
    if (diff) {
        fs::path actual = fs::temp_directory_path() / (name + ".actual.png");
        vkr::png::write(actual, c.w, c.h, argb);
        ADD_FAILURE() << name << ": " << diff << " pixels differ; drawn: " << actual;
    }
}

TEST(PixelRules, RectanglesLinesAndFills) {
    Canvas c(12, 12);
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(c.dc, red);
    ASSERT_TRUE(Rectangle(c.dc, 2, 2, 7, 6));
    // The outline takes columns 2..6 and rows 2..5; the right and bottom edges stay outside.
    EXPECT_EQ(c.at(2, 2), 0u);
    EXPECT_EQ(c.at(6, 5), 0u);
    EXPECT_EQ(c.at(7, 5), 0xFFFFFFu);
    EXPECT_EQ(c.at(6, 6), 0xFFFFFFu);
    EXPECT_EQ(c.at(3, 3), 0xFF0000u);
    EXPECT_EQ(c.at(5, 4), 0xFF0000u);
    EXPECT_EQ(c.count(0xFF0000), 3 * 2);

    // FillRect covers [left, right) x [top, bottom).
    Canvas f(6, 6);
    RECT r{1, 1, 4, 3};
    FillRect(f.dc, &r, red);
    EXPECT_EQ(f.count(0xFF0000), 3 * 2);
    EXPECT_EQ(f.at(3, 2), 0xFF0000u);
    EXPECT_EQ(f.at(4, 2), 0xFFFFFFu);
    // A system colour index + 1 stands for its brush.
    FillRect(f.dc, &r, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    EXPECT_EQ(f.at(1, 1), GetSysColor(COLOR_BTNFACE) == RGB(212, 208, 200) ? 0xD4D0C8u : 0u);

    // LineTo leaves its end point out; the next segment starts there.
    Canvas l(10, 3);
    MoveToEx(l.dc, 1, 1, nullptr);
    LineTo(l.dc, 6, 1);
    EXPECT_EQ(l.at(1, 1), 0u);
    EXPECT_EQ(l.at(5, 1), 0u);
    EXPECT_EQ(l.at(6, 1), 0xFFFFFFu);
    EXPECT_EQ(l.count(0), 5);
    POINT cp;
    GetCurrentPositionEx(l.dc, &cp);
    EXPECT_EQ(cp.x, 6);

    // ROP2 applies to pens: XOR twice restores.
    SetROP2(l.dc, R2_XORPEN);
    HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    SelectObject(l.dc, white);
    MoveToEx(l.dc, 0, 0, nullptr);
    LineTo(l.dc, 10, 0);
    EXPECT_EQ(l.at(3, 0), 0u);
    MoveToEx(l.dc, 0, 0, nullptr);
    LineTo(l.dc, 10, 0);
    EXPECT_EQ(l.at(3, 0), 0xFFFFFFu);
    SelectObject(l.dc, GetStockObject(BLACK_PEN));
    DeleteObject(white);
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    SelectObject(f.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(red);
}

TEST(Golden, PenStyles) {
    Canvas c(96, 72);
    const int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL};
    SetBkColor(c.dc, RGB(255, 255, 0));
    for (int i = 0; i < 6; ++i) {
        HPEN p = CreatePen(styles[i], 1, RGB(0, 0, 160));
        HGDIOBJ old = SelectObject(c.dc, p);
        SetBkMode(c.dc, i % 2 ? OPAQUE : TRANSPARENT);
        MoveToEx(c.dc, 2, 3 + i * 5, nullptr);
        LineTo(c.dc, 93, 3 + i * 5 + (i == 3 ? 4 : 0));
        SelectObject(c.dc, old);
        DeleteObject(p);
    }
    // Wide pens: round caps, flat caps with a mitre join, inside frame, a user dash style.
    HPEN wide = CreatePen(PS_SOLID, 5, RGB(200, 0, 0));
    SelectObject(c.dc, wide);
    MoveToEx(c.dc, 6, 40, nullptr);
    LineTo(c.dc, 40, 50);
    LOGBRUSH lb{BS_SOLID, RGB(0, 128, 0), 0};
    HPEN flat = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER, 4, &lb, 0, nullptr);
    SelectObject(c.dc, flat);
    POINT zig[] = {{50, 60}, {60, 40}, {70, 60}};
    Polyline(c.dc, zig, 3);
    HPEN frame = CreatePen(PS_INSIDEFRAME, 3, RGB(0, 0, 0));
    SelectObject(c.dc, frame);
    SelectObject(c.dc, GetStockObject(NULL_BRUSH));
    Rectangle(c.dc, 76, 38, 92, 54);
    DWORD dashes[] = {4, 2, 1, 2};
    LOGBRUSH lb2{BS_SOLID, RGB(128, 0, 128), 0};
    HPEN user = ExtCreatePen(PS_COSMETIC | PS_USERSTYLE, 1, &lb2, 4, dashes);
    SelectObject(c.dc, user);
    SetBkMode(c.dc, TRANSPARENT);
    MoveToEx(c.dc, 2, 68, nullptr);
    LineTo(c.dc, 93, 62);
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    for (HPEN p : {wide, flat, frame, user})
        DeleteObject(p);
    golden(c, "pens");
}

TEST(Golden, PolygonFillModes) {
    const POINT star[] = {{32, 2}, {50, 60}, {3, 22}, {61, 22}, {14, 60}};
    for (int mode : {ALTERNATE, WINDING}) {
        Canvas c(64, 64);
        HBRUSH b = CreateSolidBrush(RGB(0, 120, 255));
        SelectObject(c.dc, b);
        SetPolyFillMode(c.dc, mode);
        ASSERT_TRUE(Polygon(c.dc, star, 5));
        // The pentagon in the middle is inside only under the winding rule.
        EXPECT_EQ(c.at(32, 30), mode == WINDING ? 0x0078FFu : 0xFFFFFFu);
        EXPECT_EQ(c.at(32, 12), 0x0078FFu);
        golden(c, mode == WINDING ? "polygon_winding" : "polygon_alternate");
        SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
        DeleteObject(b);
    }
}

TEST(Golden, EllipseAndShapes) {
    Canvas c(80, 48);
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 128, 0));
    SelectObject(c.dc, hatch);
    SetBkMode(c.dc, TRANSPARENT);
    ASSERT_TRUE(Ellipse(c.dc, 2, 2, 42, 30));
    HBRUSH solid = CreateSolidBrush(RGB(255, 160, 0));
    SelectObject(c.dc, solid);
    ASSERT_TRUE(RoundRect(c.dc, 46, 2, 78, 22, 10, 10));
    ASSERT_TRUE(Pie(c.dc, 46, 24, 78, 46, 78, 35, 62, 24));
    ASSERT_TRUE(Arc(c.dc, 4, 32, 40, 46, 40, 39, 4, 39));
    // The ellipse's box is exclusive at the right and bottom.
    EXPECT_EQ(c.at(42, 16), 0xFFFFFFu);
    EXPECT_EQ(c.at(41, 16), 0u);
    golden(c, "ellipse");
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(hatch);
    DeleteObject(solid);
}

TEST(Golden, ClipRegion) {
    Canvas c(64, 48);
    HRGN ell = CreateEllipticRgn(4, 4, 60, 44);
    HRGN hole = CreateRectRgn(24, 16, 40, 32);
    ASSERT_EQ(CombineRgn(ell, ell, hole, RGN_DIFF), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(ell, 10, 24));
    EXPECT_FALSE(PtInRegion(ell, 30, 24));
    EXPECT_FALSE(PtInRegion(ell, 1, 1));
    RECT box;
    EXPECT_EQ(GetRgnBox(ell, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 4);
    EXPECT_EQ(box.right, 60);
    ASSERT_NE(SelectClipRgn(c.dc, ell), ERROR);
    HBRUSH b = CreateHatchBrush(HS_CROSS, RGB(160, 0, 0));
    SetBkColor(c.dc, RGB(255, 230, 230));
    RECT all{0, 0, 64, 48};
    FillRect(c.dc, &all, b);
    EXPECT_EQ(c.at(30, 24), 0xFFFFFFu);
    EXPECT_EQ(c.at(1, 1), 0xFFFFFFu);
    IntersectClipRect(c.dc, 0, 0, 32, 48);
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
    SelectObject(c.dc, pen);
    MoveToEx(c.dc, 0, 0, nullptr);
    LineTo(c.dc, 64, 48);
    EXPECT_EQ(c.at(16, 12), 0x0000FFu);
    EXPECT_NE(c.at(40, 30), 0x0000FFu); // on the line, but right of the clip rectangle
    golden(c, "clip");
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
    DeleteObject(b);
    DeleteObject(ell);
    DeleteObject(hole);
}

TEST(Regions, CombineAndPaths) {
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), r = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(r, a, b, RGN_AND), SIMPLEREGION);
    RECT box;
    GetRgnBox(r, &box);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.bottom, 10);
    EXPECT_EQ(CombineRgn(r, a, b, RGN_XOR), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(r, 7, 7));
    EXPECT_TRUE(PtInRegion(r, 12, 12));
    EXPECT_EQ(CombineRgn(r, a, a, RGN_DIFF), NULLREGION);
    // A path made into a clip region.
    Canvas c(20, 20);
    BeginPath(c.dc);
    MoveToEx(c.dc, 2, 2, nullptr);
    LineTo(c.dc, 18, 2);
    LineTo(c.dc, 2, 18);
    CloseFigure(c.dc);
    EndPath(c.dc);
    ASSERT_TRUE(SelectClipPath(c.dc, RGN_COPY));
    PatBlt(c.dc, 0, 0, 20, 20, BLACKNESS);
    EXPECT_EQ(c.at(4, 4), 0u);
    EXPECT_EQ(c.at(15, 15), 0xFFFFFFu);
    SelectClipRgn(c.dc, nullptr);
    // FillPath with the DC's brush.
    BeginPath(c.dc);
    Rectangle(c.dc, 10, 10, 14, 14);
    EndPath(c.dc);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(c.dc, red);
    ASSERT_TRUE(FillPath(c.dc));
    EXPECT_EQ(c.count(0xFF0000), 16);
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(red);
    for (HRGN h : {a, b, r})
        DeleteObject(h);
}

TEST(PixelRules, FramesEdgesFocusAndClipEdits) {
    Canvas c(16, 16);
    RECT r{2, 2, 10, 8};
    ASSERT_TRUE(FrameRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(c.at(2, 2), 0u);
    EXPECT_EQ(c.at(9, 7), 0u);
    EXPECT_EQ(c.at(5, 5), 0xFFFFFFu);
    EXPECT_EQ(c.count(0), 2 * 8 + 2 * 4);
    // InvertRect and DrawFocusRect undo themselves when drawn twice.
    std::vector<uint32_t> before(c.px, c.px + 256);
    InvertRect(c.dc, &r);
    EXPECT_EQ(c.at(5, 5), 0u);
    InvertRect(c.dc, &r);
    DrawFocusRect(c.dc, &r);
    EXPECT_NE(c.count(0), 2 * 8 + 2 * 4);
    DrawFocusRect(c.dc, &r);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), c.px));
    // A sunken edge: shadow at the top left, highlight at the bottom right; BF_ADJUST shrinks the box.
    RECT e{0, 0, 16, 16};
    ASSERT_TRUE(DrawEdge(c.dc, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST | BF_MIDDLE));
    EXPECT_EQ(c.at(0, 5), 0x808080u);
    EXPECT_EQ(c.at(15, 5), 0xFFFFFFu);
    EXPECT_EQ(c.at(1, 5), 0x404040u);
    EXPECT_EQ(c.at(8, 8), 0xD4D0C8u);
    EXPECT_EQ(e.left, 2);
    EXPECT_EQ(e.bottom, 14);

    // Clip edits and the clip box.
    Canvas k(20, 20);
    RECT box;
    EXPECT_EQ(GetClipBox(k.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 20);
    ExcludeClipRect(k.dc, 5, 5, 10, 10);
    HRGN extra = CreateRectRgn(0, 0, 3, 3);
    EXPECT_EQ(ExtSelectClipRgn(k.dc, extra, RGN_DIFF), COMPLEXREGION);
    PatBlt(k.dc, 0, 0, 20, 20, BLACKNESS);
    EXPECT_EQ(k.at(7, 7), 0xFFFFFFu);
    EXPECT_EQ(k.at(1, 1), 0xFFFFFFu);
    EXPECT_EQ(k.at(15, 15), 0u);
    EXPECT_EQ(GetClipBox(k.dc, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_TRUE(PtVisible(k.dc, 12, 1));
    EXPECT_FALSE(PtVisible(k.dc, 6, 6));
    int saved = SaveDC(k.dc);
    SelectClipRgn(k.dc, nullptr);
    EXPECT_TRUE(PtVisible(k.dc, 6, 6));
    RestoreDC(k.dc, saved);
    EXPECT_FALSE(PtVisible(k.dc, 6, 6));
    DeleteObject(extra);

    // A Bezier through its end points; StrokePath draws a path with the pen.
    Canvas b(40, 20);
    POINT pts[] = {{2, 18}, {10, 0}, {30, 0}, {38, 18}};
    ASSERT_TRUE(PolyBezier(b.dc, pts, 4));
    EXPECT_EQ(b.at(2, 18), 0u);
    EXPECT_GT(b.count(0), 30);
    EXPECT_EQ(b.at(20, 18), 0xFFFFFFu);
    BeginPath(b.dc);
    MoveToEx(b.dc, 0, 10, nullptr);
    LineTo(b.dc, 39, 10);
    EndPath(b.dc);
    ASSERT_TRUE(StrokePath(b.dc));
    EXPECT_EQ(b.at(20, 10), 0u);
}

HFONT font(const char16_t* face, int height, int escapement = 0, BYTE pitch = DEFAULT_PITCH,
           int weight = FW_NORMAL) {
    return CreateFontW(height, 0, escapement, escapement, weight, 0, 0, 0, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, pitch, face);
}

std::u16string face(HDC dc) {
    WCHAR name[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, name);
    return name;
}

TEST(Fonts, FaceMappingAndFallback) {
    Canvas c(4, 4);
    struct Case {
        const char16_t* asked;
        BYTE pitch;
        const char16_t* got;
    } cases[] = {
        {u"MS Sans Serif", DEFAULT_PITCH, u"DejaVu Sans"},
        {u"MS Shell Dlg", DEFAULT_PITCH, u"DejaVu Sans"},
        {u"Arial", DEFAULT_PITCH, u"DejaVu Sans"},
        {u"Courier New", DEFAULT_PITCH, u"DejaVu Sans Mono"},
        {u"Times New Roman", DEFAULT_PITCH, u"DejaVu Serif"},
        {u"No Such Face 42", DEFAULT_PITCH, u"DejaVu Sans"},
        {u"No Such Face 42", FF_ROMAN, u"DejaVu Serif"},
        {u"Arial", FIXED_PITCH, u"DejaVu Sans Mono"},
        {u"", FIXED_PITCH | FF_MODERN, u"DejaVu Sans Mono"},
        {u"DejaVu Serif", DEFAULT_PITCH, u"DejaVu Serif"},
    };
    for (const Case& k : cases) {
        HFONT f = font(k.asked, -12, 0, k.pitch);
        HGDIOBJ old = SelectObject(c.dc, f);
        EXPECT_EQ(face(c.dc), k.got) << std::string(k.asked,
                                                    k.asked + std::char_traits<char16_t>::length(k.asked));
        SelectObject(c.dc, old);
        DeleteObject(f);
    }
}

// Which characters the chosen face can draw: DejaVu has no kanji, WenQuanYi Micro Hei has them.
TEST(Fonts, MissingGlyphs) {
    Canvas c(4, 4);
    struct Case {
        const char16_t* face;
        const char16_t* text;
        int missing;
    } cases[] = {
        {u"Arial", u"Top Secret", -1},
        {u"Arial", u"ab\u6975c", 2},
        {u"WenQuanYi Micro Hei", u"\u6975\u79d8", -1},
        {u"WenQuanYi Micro Hei", u"\U0001F600", 0},
    };
    for (const Case& k : cases) {
        HFONT f = font(k.face, -16);
        HGDIOBJ old = SelectObject(c.dc, f);
        EXPECT_EQ(vkr::gdi::missingGlyph(c.dc, k.text), k.missing);
        SelectObject(c.dc, old);
        DeleteObject(f);
    }
}

TEST(Fonts, MetricsAndWidths) {
    Canvas c(4, 4);
    HFONT em = font(u"Arial", -20), cell = font(u"Arial", 20), mono = font(u"Courier New", -16);
    TEXTMETRICW tm;
    SelectObject(c.dc, em);
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 20); // negative heights are the em size
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);
    EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH); // set means variable pitch
    // Extents are the sums of the character widths.
    const char16_t* text = u"Label 123";
    int widths[256];
    ASSERT_TRUE(GetCharWidth32W(c.dc, 0, 255, widths));
    int sum = 0;
    for (const char16_t* p = text; *p; ++p)
        sum += widths[*p];
    SIZE sz;
    ASSERT_TRUE(GetTextExtentPoint32W(c.dc, text, 9, &sz));
    EXPECT_EQ(sz.cx, sum);
    EXPECT_EQ(sz.cy, tm.tmHeight);
    EXPECT_GT(widths['W'], widths['i']);
    SetTextCharacterExtra(c.dc, 2);
    GetTextExtentPoint32W(c.dc, text, 9, &sz);
    EXPECT_EQ(sz.cx, sum + 18);
    SetTextCharacterExtra(c.dc, 0);

    SelectObject(c.dc, cell);
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_NEAR(tm.tmHeight, 20, 1); // positive heights are the cell height

    SelectObject(c.dc, mono);
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_FALSE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH);
    ASSERT_TRUE(GetCharWidth32W(c.dc, 'A', 'z', widths));
    for (int i = 0; i <= 'z' - 'A'; ++i)
        EXPECT_EQ(widths[i], tm.tmAveCharWidth);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    for (HFONT f : {em, cell, mono})
        DeleteObject(f);
}

TEST(Golden, TextAtAngles) {
    for (int angle : {0, 900, 300}) {
        Canvas c(angle == 900 ? 40 : 120, angle == 900 ? 120 : (angle ? 80 : 30));
        HFONT f = font(u"Arial", -16, angle);
        SelectObject(c.dc, f);
        SetBkMode(c.dc, TRANSPARENT);
        SetTextColor(c.dc, RGB(0, 0, 0));
        int x = angle == 900 ? 8 : 4, y = angle == 900 ? 112 : (angle ? 70 : 6);
        ASSERT_TRUE(TextOutW(c.dc, x, y, u"VK-R2200 Ag", 11));
        EXPECT_GT(c.count(0), 40);
        // The same text draws the same pixels again.
        std::vector<uint32_t> first(c.px, c.px + c.w * c.h);
        for (int i = 0; i < c.w * c.h; ++i)
            c.px[i] = 0xFFFFFF;
        TextOutW(c.dc, x, y, u"VK-R2200 Ag", 11);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), c.px));
        golden(c, "text_" + std::to_string(angle / 10));
        SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
    }
}

TEST(Text, OpaqueBackgroundAlignmentAndMonochromeTargets) {
    // Human-readable digits into a one-bit DIB with a fixed-pitch font.
    std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 8);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(buf.data());
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -20, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    bmi->bmiColors[1] = {255, 255, 255, 0};
    void* bits;
    HBITMAP mono = CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::memset(bits, 0xFF, 8 * 20);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, mono);
    HFONT f = font(nullptr, -12, 0, FIXED_PITCH | FF_MODERN);
    SelectObject(dc, f);
    SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    SetBkMode(dc, TRANSPARENT);
    ASSERT_TRUE(TextOutW(dc, 32, 15, u"0123", 4));
    vkr::bmp::Image img;
    ASSERT_TRUE(vkr::gdi::bitmapImage(mono, img));
    int black = 0, minX = 64, maxX = 0, maxY = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 64; ++x)
            if (img.raw(x, y) == 0) {
                ++black;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
    EXPECT_GT(black, 20);
    EXPECT_NEAR((minX + maxX) / 2.0, 32, 2); // centred on x = 32
    EXPECT_LE(maxY, 15);                     // digits stand on the baseline
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
    DeleteDC(dc);
    DeleteObject(mono);

    // ETO_OPAQUE fills the rectangle with the background colour; ETO_CLIPPED keeps glyphs inside it.
    Canvas c(60, 20);
    HFONT g = font(u"Arial", -14);
    SelectObject(c.dc, g);
    SetBkColor(c.dc, RGB(0, 255, 0));
    RECT r{0, 0, 20, 20};
    ASSERT_TRUE(ExtTextOutW(c.dc, 2, 2, ETO_OPAQUE | ETO_CLIPPED, &r, u"WWWWWW", 6, nullptr));
    EXPECT_EQ(c.at(19, 19), 0x00FF00u);
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 60; ++x)
            ASSERT_EQ(c.at(x, y), 0xFFFFFFu);
    // Underline and strike-out bars span the run.
    Canvas u(80, 30);
    HFONT ul = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, TRUE, TRUE, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    SelectObject(u.dc, ul);
    SetBkMode(u.dc, TRANSPARENT);
    TEXTMETRICW tm;
    GetTextMetricsW(u.dc, &tm);
    EXPECT_TRUE(tm.tmUnderlined);
    EXPECT_TRUE(tm.tmStruckOut);
    TextOutW(u.dc, 2, 2, u"....", 4);
    SIZE ext;
    GetTextExtentPoint32W(u.dc, u"....", 4, &ext);
    int underRow = -1, strikeRow = -1;
    for (int y = 2 + tm.tmAscent + 1; y < 30 && underRow < 0; ++y)
        if (u.at(4, y) == 0 && u.at(2 + ext.cx - 2, y) == 0)
            underRow = y;
    for (int y = 2; y < 2 + tm.tmAscent - 3 && strikeRow < 0; ++y)
        if (u.at(4, y) == 0 && u.at(2 + ext.cx - 2, y) == 0)
            strikeRow = y;
    EXPECT_GT(underRow, 0);
    EXPECT_GT(strikeRow, 0);
    SelectObject(u.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(ul);

    // A dx array sets the advances.
    Canvas d(60, 20);
    SelectObject(d.dc, g);
    SetBkMode(d.dc, TRANSPARENT);
    INT dx[2] = {30, 10};
    ExtTextOutW(d.dc, 0, 0, 0, nullptr, u"II", 2, dx);
    int cols = 0;
    for (int x = 25; x < 40; ++x)
        for (int y = 0; y < 20; ++y)
            if (d.at(x, y) == 0) {
                ++cols;
                break;
            }
    EXPECT_GT(cols, 0);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    SelectObject(d.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(g);
}

TEST(Text, DrawTextCalcRectAndEllipses) {
    Canvas c(200, 100);
    HFONT f = font(u"MS Sans Serif", -11);
    SelectObject(c.dc, f);
    TEXTMETRICW tm;
    GetTextMetricsW(c.dc, &tm);
    SIZE sz;
    GetTextExtentPoint32W(c.dc, u"Print quality", 13, &sz);

    RECT r{10, 10, 11, 11};
    int h = DrawTextW(c.dc, u"Print quality", -1, &r, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(h, tm.tmHeight);
    EXPECT_EQ(r.right - r.left, sz.cx);
    EXPECT_EQ(r.bottom - r.top, tm.tmHeight);

    // Word break: each word on its own line when the box is narrower than two words.
    SIZE word;
    GetTextExtentPoint32W(c.dc, u"quality", 7, &word);
    r = {0, 0, word.cx + 2, 0};
    h = DrawTextW(c.dc, u"Print quality now", -1, &r, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_EQ(h, 3 * tm.tmHeight);
    EXPECT_EQ(r.bottom, 3 * tm.tmHeight);
    EXPECT_LE(r.right, word.cx + 2);
    // Line breaks in the text count.
    r = {0, 0, 200, 0};
    EXPECT_EQ(DrawTextW(c.dc, u"a\r\nb\nc", -1, &r, DT_CALCRECT), 3 * tm.tmHeight);
    // Prefixes do not take room.
    r = {0, 0, 200, 0};
    DrawTextW(c.dc, u"&Print quality", -1, &r, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(r.right, sz.cx);

    // End ellipsis: the longest prefix that fits with "...".
    const int width = sz.cx / 2;
    WCHAR buf[32] = u"Print quality";
    r = {0, 0, width, 20};
    DrawTextW(c.dc, buf, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    std::u16string got = buf;
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(got.size() - 3), u"...");
    std::u16string kept = got.substr(0, got.size() - 3);
    EXPECT_EQ(std::u16string(u"Print quality").substr(0, kept.size()), kept);
    GetTextExtentPoint32W(c.dc, got.data(), int(got.size()), &sz);
    EXPECT_LE(sz.cx, width);
    std::u16string longer = std::u16string(u"Print quality").substr(0, kept.size() + 1) + u"...";
    GetTextExtentPoint32W(c.dc, longer.data(), int(longer.size()), &sz);
    EXPECT_GT(sz.cx, width);
    // With DT_CALCRECT the rectangle bounds the shortened text.
    WCHAR buf2[32] = u"Print quality";
    r = {0, 0, width, 20};
    DrawTextW(c.dc, buf2, -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    GetTextExtentPoint32W(c.dc, buf2, int(std::u16string(buf2).size()), &sz);
    EXPECT_EQ(r.right, sz.cx);
    EXPECT_EQ(std::u16string(buf2), got);

    // Path ellipsis keeps the file name.
    WCHAR path[64] = u"C:\\Program Files\\Labels\\Layouts\\shipping.lbl";
    SIZE tail;
    GetTextExtentPoint32W(c.dc, u"C:\\Pr...\\shipping.lbl", 21, &tail);
    r = {0, 0, tail.cx, 20};
    DrawTextW(c.dc, path, -1, &r, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING);
    std::u16string p = path;
    EXPECT_NE(p.find(u"...\\shipping.lbl"), std::u16string::npos) << std::string(p.begin(), p.end());
    EXPECT_EQ(p.rfind(u"C:\\", 0), 0u);

    // Drawing centred text lands inside the box.
    for (int i = 0; i < c.w * c.h; ++i)
        c.px[i] = 0xFFFFFF;
    r = {0, 0, 200, 40};
    SetBkMode(c.dc, TRANSPARENT);
    DrawTextW(c.dc, u"Centre", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    int minX = 200, maxX = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            if (c.at(x, y) == 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    EXPECT_NEAR((minX + maxX) / 2.0, 100, 3);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

int CALLBACK collect(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM lp) {
    auto* out = reinterpret_cast<std::vector<std::pair<std::u16string, DWORD>>*>(lp);
    out->push_back({lf->lfFaceName, type});
    return 1;
}

TEST(Fonts, EnumFontFamiliesListsInstalledTrueTypeFaces) {
    Canvas c(2, 2);
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    std::vector<std::pair<std::u16string, DWORD>> seen;
    EnumFontFamiliesExW(c.dc, &lf, collect, reinterpret_cast<LPARAM>(&seen), 0);
    bool sans = false, mono = false;
    for (auto& [name, type] : seen) {
        EXPECT_EQ(type, DWORD(TRUETYPE_FONTTYPE));
        sans = sans || name == u"DejaVu Sans";
        mono = mono || name == u"DejaVu Sans Mono";
    }
    EXPECT_TRUE(sans);
    EXPECT_TRUE(mono);
    // A named family gives its styles.
    std::u16string n = u"DejaVu Sans Mono";
    std::copy(n.begin(), n.end(), lf.lfFaceName);
    seen.clear();
    EnumFontFamiliesExW(c.dc, &lf, collect, reinterpret_cast<LPARAM>(&seen), 0);
    EXPECT_GE(seen.size(), 2u);
    for (auto& s : seen)
        EXPECT_EQ(s.first, n);
}

TEST(Fonts, EnumFontFamiliesTakesAFamilyNameOrNone) {
    Canvas c(2, 2);
    std::vector<std::pair<std::u16string, DWORD>> all, named;
    EnumFontFamiliesW(c.dc, nullptr, collect, reinterpret_cast<LPARAM>(&all));
    std::set<std::u16string> unique;
    for (auto& s : all)
        unique.insert(s.first);
    EXPECT_EQ(unique.size(), all.size()); // each family once
    EXPECT_TRUE(unique.count(u"DejaVu Sans"));
    EnumFontFamiliesW(c.dc, u"DejaVu Sans Mono", collect, reinterpret_cast<LPARAM>(&named));
    EXPECT_GE(named.size(), 2u);
    EXPECT_EQ(EnumFontFamiliesW(c.dc, u"No Such Family", collect, 0), 1);
}

} // namespace

TEST(PixelRules, BezierCountsThatAreNotWholeCurvesFail) {
    HDC dc = CreateCompatibleDC(nullptr);
    const POINT pts[7] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
    for (DWORD n : {0u, 1u, 3u, 5u, 6u}) {
        SetLastError(0);
        EXPECT_FALSE(PolyBezier(dc, pts, n)) << n;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << n;
    }
    EXPECT_TRUE(PolyBezier(dc, pts, 7));
    SetLastError(0);
    EXPECT_FALSE(PolyBezierTo(dc, pts, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DeleteDC(dc);
}

TEST(PixelRules, HugeShapesDrawOnlyWhatTheTargetShows) {
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 200, -200, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bmp);
    const int big = 2000000000;
    auto* px = static_cast<uint32_t*>(bits);
    std::fill(px, px + 200 * 200, 0xFFFFFFu);
    // A cosmetic line of four billion pixels through the target: its visible part only, exactly.
    MoveToEx(dc, -big, -big, nullptr);
    LineTo(dc, big, big);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(px[i * 200 + i] & 0xFFFFFF, 0u) << i;
    EXPECT_EQ(px[10 * 200 + 11] & 0xFFFFFF, 0xFFFFFFu);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Rectangle(dc, -big, -big, big, big);
    EXPECT_EQ(px[100 * 200 + 100] & 0xFFFFFF, 0u);
    const POINT tri[3] = {{-big, 0}, {big, 0}, {0, big}};
    Polygon(dc, tri, 3);
    Ellipse(dc, -big, -big, big, 100);
    RoundRect(dc, -big, -big, big, big, big, big);
    DeleteDC(dc);
    DeleteObject(bmp);
}
