// The render module through its ordinals, judged by ImageMagick and by truth tables computed here.
#include "immd_abi.h"
#include "scene.h"

#include <windows.h>
#include <vkr/bmp.h>
#include <vkr/png.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Draws small text scenes through a render library loaded at run time and compares the delivered
// pixels with pictures made another way: by ImageMagick, by geometry or raster arithmetic done
// here, or by the same library along a different route. The library and its bound entries are
// loaded once and shared, while a test gets a scratch directory and its own scenes. A test builds
// lines of ordinals and numbers, plays them into a page, and compares 0x00BBGGRR pixels; expected
// pictures are brought into that layout first. Other tests check refusals, clip levels, delivery
// in bands, the replay program and memory use.
constexpr uint32_t kWhite = 0x00FFFFFF;

class Immd : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The binding below needs the loaded handle, so
    // a failed load stops here instead of asking a null module for its entries.
    static void SetUpTestSuite() {
        const std::u16string path = vkr::toUtf16((vkr::testing::outDir() / "Rendermodule.so").string());
        module_ = LoadLibraryW(path.c_str());
        ASSERT_NE(module_, nullptr);
        // MAKEINTRESOURCEA puts the number itself into the name argument, which makes
        // GetProcAddress look up by ordinal. The lambda needs no capture because module_ is
        // static.
        ASSERT_TRUE(entries_.bind([](uint16_t n) {
            return reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(n)));
        }));
    }
    void SetUp() override {
        // The process id together with the test's name keeps test programs running at the same
        // time out of each other's files, which TearDown deletes with the whole directory.
        dir_ = fs::temp_directory_path() / ("immd-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Plays a whole scene; the page it delivered.
    immd::DeliveredPage render(const std::string& text) {
        // The scene lives only for this call and the page is returned by value, so a test can hold
        // several pages at once. A failing scene is reported with its error but does not stop the
        // test; the comparison after it still runs.
        immd::Scene scene(entries_);
        std::string error;
        EXPECT_TRUE(scene.runAll(text, &error)) << error;
        return scene.page;
    }
    template <class F> F entry(uint16_t ordinal) { return reinterpret_cast<F>(entries_.at(ordinal)); }

    // ImageMagick's picture from its arguments, as 0x00BBGGRR pixels.
    std::vector<uint32_t> magick(const std::string& args, int& w, int& h) {
        // One file name serves every call within a test: the picture is read back before the next
        // call overwrites it. PNG24 and TrueColor keep ImageMagick from choosing a grey or palette
        // format for pictures with few colours.
        fs::path out = dir_ / "magick.png";
        std::string cmd = "convert " + args + " -depth 8 -type TrueColor PNG24:" + out.string() + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<uint32_t> argb, pixels;
        EXPECT_TRUE(vkr::png::read(out, w, h, argb)) << cmd;
        // The PNG reader gives 0xAARRGGBB, so red and blue change places and alpha is dropped:
        // opaque red 0xFFFF0000 becomes 0x000000FF.
        for (uint32_t p : argb)
            pixels.push_back((p >> 16 & 0xFF) | (p & 0xFF00) | (p & 0xFF) << 16);
        return pixels;
    }
    // Draws on a white canvas, the colour that counts as unpainted here. Smoothing is switched off
    // because a blended edge pixel could never equal one from a page that is either painted or
    // not.
    std::vector<uint32_t> magickDraw(int w, int h, const std::string& draw) {
        int mw = 0, mh = 0;
        auto px = magick(
            "-size " + std::to_string(w) + "x" + std::to_string(h) + " xc:white +antialias " + draw, mw, mh);
        EXPECT_EQ(mw, w);
        EXPECT_EQ(mh, h);
        return px;
    }

    static HMODULE module_;
    static immd::Entries entries_;
    fs::path dir_;
};
HMODULE Immd::module_ = nullptr;
immd::Entries Immd::entries_;

// Pixels that differ, where a difference is forgiven only on an edge: a pixel whose 3 x 3 neighbourhood
// holds both painted and unpainted pixels in one of the two pictures.
int offEdgeDifferences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int h,
                       int* all) {
    // The 3 x 3 window is cut off at the picture's borders, so a border pixel is judged by the
    // neighbours it has. Whatever is not exactly white counts as painted.
    auto edge = [&](const std::vector<uint32_t>& p, int x, int y) {
        bool painted = false, blank = false;
        for (int v = std::max(0, y - 1); v <= std::min(h - 1, y + 1); ++v)
            for (int u = std::max(0, x - 1); u <= std::min(w - 1, x + 1); ++u)
                (p[size_t(v) * w + u] == kWhite ? blank : painted) = true;
        return painted && blank;
    };
    int bad = 0;
    *all = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a[size_t(y) * w + x] != b[size_t(y) * w + x]) {
                // Counts the forgiven differences too. A one-pixel line present in just one
                // picture has blank pixels beside it all along, so it is edge everywhere and adds
                // nothing to the returned number; this total is what shows it.
                ++*all;
                // An edge in either picture is enough to forgive, so a boundary shifted by one
                // pixel passes, while a difference inside a solid or blank area of both pictures
                // counts.
                if (!edge(a, x, y) && !edge(b, x, y))
                    ++bad;
            }
    return bad;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    // The high half of a byte comes first and leading zeros stay, so 0x0A becomes "0A" and the
    // text is exactly two digits per byte, with no separators.
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// ---- binding and contract

TEST_F(Immd, EveryOrdinalResolvesByNumberAndByName) {
// IMMD_ORDINALS expands its argument once per table row, so a new row is tested without a change
// here. The exported name must lead to the same address that the number was bound to.
#define IMMD_SAME(n, name, type)                                                                             \
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module_, #name)), entries_.at(n)) << #name;
    IMMD_ORDINALS(IMMD_SAME)
#undef IMMD_SAME
    int unsupported = 0;
// The row's function type decides at compile time whether it is called. Only entries with the
// unsupported signature, which takes no arguments, are run; calling the others this way would
// leave out their parameters.
#define IMMD_UNSUPPORTED(n, name, type)                                                                      \
    if constexpr (std::is_same_v<type, ImmdUnsupportedFn>) {                                                 \
        EXPECT_EQ(reinterpret_cast<ImmdUnsupportedFn>(entries_.at(n))(), ImmdNotSupported) << n;             \
        ++unsupported;                                                                                       \
    }
    IMMD_ORDINALS(IMMD_UNSUPPORTED)
#undef IMMD_UNSUPPORTED
    EXPECT_EQ(unsupported, 21);
}

// Checks the life of a context from both ends: a good one is made, used and ended, then the same
// calls are repeated with handles that must be turned away, and last come requests for which
// create must give null.
TEST_F(Immd, RefusesContextsItDidNotMakeOrHasEnded) {
    auto create = entry<ImmdCreateContextFn>(1000);
    auto destroy = entry<ImmdContextFn>(1001);
    auto startPage = entry<ImmdValueFn>(1100);
    auto fill = entry<ImmdValueFn>(1601);
    auto rect = entry<ImmdRectFn>(1211);
    int sink = 0;
    RenderContextRequest req{};
    req.callback = [](uint16_t, uint16_t, const uint8_t*, uint32_t, void*, const ImmdBandRect*) { return 1; };
    req.bytesPerPixel = 4;
    RenderSurfaceSize size{100, 100, 64};
    void* ctx = create(&req, &size);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(startPage(3, ctx), ImmdOk);
    EXPECT_EQ(destroy(ctx), ImmdOk);
    // Two kinds of bad handle: one that was valid until destroy ended it, and the address of a
    // local int that never was a context. Each of the four entries must answer with a code, not by
    // using what the pointer leads to.
    for (void* bad : {ctx, static_cast<void*>(&sink)}) {
        EXPECT_EQ(startPage(3, bad), ImmdBadContext);
        EXPECT_EQ(rect(0, 0, 1, 1, bad), ImmdBadContext);
        EXPECT_EQ(fill(0, bad), ImmdBadContext);
        EXPECT_EQ(destroy(bad), ImmdBadContext);
    }
    // Nothing to end is no failure: the job engine ends its context also when no page made one.
    EXPECT_EQ(destroy(nullptr), ImmdOk);

    // Measured against the good request of 4 bytes per pixel, 100 x 100 and unit 64, the first
    // four rows spoil one value each. The last has an accepted depth and unit but would need 20000
    // x 20000 x 4 = 1,600,000,000 bytes.
    struct Bad {
        uint32_t bpp, w, h, unit;
    } const bads[] = {
        {3, 100, 100, 64}, {4, 0, 100, 64}, {4, 100, 0, 64}, {4, 100, 100, 32}, {4, 20000, 20000, 64}};
    for (const Bad& b : bads) {
        req.bytesPerPixel = b.bpp;
        RenderSurfaceSize s{b.w, b.h, b.unit};
        void* c = create(&req, &s);
        EXPECT_EQ(c, nullptr) << b.w << "x" << b.h;
        // Normally passes null, which was just shown to be accepted. Should create hand out a
        // context after all, this ends it before the next row.
        destroy(c);
    }
    // Puts the depth back to a good value, since the loop left its last row's value there, so that
    // the missing callback is the one thing wrong with this request.
    req.bytesPerPixel = 4;
    req.callback = nullptr;
    EXPECT_EQ(create(&req, &size), nullptr);
}

TEST_F(Immd, RefusesValuesOutsideTheContract) {
    immd::Scene scene(entries_);
    // The steps follow the order of states: with a surface but no page a path may be built but not
    // painted, and once a page is open a second one is refused. The refusals that follow need that
    // open page, or they could fail for the wrong reason.
    ASSERT_EQ(scene.run("surface 64 64"), ImmdOk);
    EXPECT_EQ(scene.run("1211 0 0 10 10"), ImmdOk);
    EXPECT_EQ(scene.run("1601 0"), ImmdBadState) << "no page open";
    ASSERT_EQ(scene.run("page 3"), ImmdOk);
    EXPECT_EQ(scene.run("page 3"), ImmdBadState);
    // Mostly numbers outside an entry's range. The three 1400 lines are a shear, a scale that
    // differs between the axes, and a matrix that flattens x to nothing (0 x 1 - 0 x 0 = 0); 1207
    // gets four numbers where a curve takes six. The loop asks only that the answer is not ImmdOk,
    // so the particular code is left open.
    const char* bad[] = {"1100 4",           "1601 2",       "1500 7 0",         "1302 3",
                         "1303 3",           "1305 1 2 3 2", "1306 2",           "1308 256",
                         "1402 0",           "1402 -1",      "1400 1 1 0 1 0 0", "1400 2 0 0 1 0 0",
                         "1400 0 0 0 1 0 0", "1207 1 1 2 2", "1301 4 -1"};
    for (const char* line : bad)
        EXPECT_NE(scene.run(line), ImmdOk) << line;
    // A bitmap whose lines cannot hold its width.
    auto stretch = entry<ImmdStretchFn>(1700);
    uint8_t bits[16] = {};
    ImmdBitmap bm{bits, 5, 2, 4, ImmdBitsRgb};
    EXPECT_EQ(stretch(&bm, 0, 0, 5, 2, scene.context()), ImmdBadArgument);
    bm.bitCode = 7;
    EXPECT_EQ(stretch(&bm, 0, 0, 5, 2, scene.context()), ImmdBadArgument);
    EXPECT_EQ(scene.run("1207 1 1 2 2 3 3"), ImmdBadState) << "a curve needs a current point";
}

// ---- golden pictures

TEST_F(Immd, RectanglesAreExactAgainstImageMagick) {
    // Chosen for their edges: a plain rectangle, one a single pixel wide, one starting left of the
    // surface, one running past its right and bottom, and one a single pixel high. The second
    // overlaps the first, so painting order is compared as well.
    struct Rect {
        int x, y, w, h;
        const char* colour;
        int r, g, b;
    } const rects[] = {{3, 4, 40, 20, "rgb(255,0,0)", 255, 0, 0},
                       {30, 15, 1, 30, "rgb(0,0,255)", 0, 0, 255},
                       {-10, 60, 30, 5, "rgb(0,128,0)", 0, 128, 0},
                       {100, 70, 50, 40, "rgb(9,8,7)", 9, 8, 7},
                       {50, 2, 7, 1, "rgb(200,100,50)", 200, 100, 50}};
    std::string scene = "surface 120 90\npage 3\n", draw;
    for (const Rect& r : rects) {
        scene += "1305 " + std::to_string(r.r) + " " + std::to_string(r.g) + " " + std::to_string(r.b) +
                 "\n1211 " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) +
                 " " + std::to_string(r.h) + "\n1601 0\n";
        // ImageMagick's rectangle includes its second corner, whereas 1211 takes a width and
        // height. The far corner is therefore one less: 3,4 with 40 x 20 becomes 3,4 to 42,23.
        draw += " -fill '" + std::string(r.colour) + "' -draw 'rectangle " + std::to_string(r.x) + "," +
                std::to_string(r.y) + " " + std::to_string(r.x + r.w - 1) + "," +
                std::to_string(r.y + r.h - 1) + "'";
    }
    auto page = render(scene + "end\n");
    EXPECT_EQ(page.pixels, magickDraw(120, 90, draw));
}

TEST_F(Immd, FillRulesAgreeWithImageMagick) {
    // A star and a square with a square hole wound the same way: the rules differ inside both.
    const std::string star = "60 5 95 110 5 45 115 45 25 110";
    const std::string outer = "130 10 230 10 230 110 130 110", inner = "160 40 200 40 200 80 160 80";
    for (int rule : {0, 1}) {
        std::string scene = "surface 240 120\npage 3\n1305 0 0 0\n";
        auto figure = [&](const std::string& pts) {
            std::istringstream in(pts);
            int x, y;
            in >> x >> y;
            // The first point starts the figure with 1201, the remaining ones follow as pairs on a
            // single 1203 line, and 1210 closes it.
            scene += "1201 " + std::to_string(x) + " " + std::to_string(y) + "\n1203";
            while (in >> x >> y)
                scene += " " + std::to_string(x) + " " + std::to_string(y);
            scene += "\n1210\n";
        };
        // The three figures go into one path painted by one fill. Filled one at a time, the inner
        // square could not act as a hole in the outer one and the two rules would give the same
        // picture there.
        figure(star);
        figure(outer);
        figure(inner);
        scene += "1601 " + std::to_string(rule) + "\nend\n";
        // ImageMagick samples pixel centres at whole coordinates: our corners sit half a pixel before them.
        auto shifted = [](const std::string& pts) {
            std::istringstream in(pts);
            std::string out;
            int x, y;
            bool first = true;
            while (in >> x >> y) {
                // The star's first corner 60 5 is written as 59.5,4.5. Without the shift the two
                // pictures would sample the same outline at different places.
                out += (first ? "M " : " L ") + std::to_string(x - 0.5) + "," + std::to_string(y - 0.5);
                first = false;
            }
            return out + " Z ";
        };
        std::string draw = "-fill black -draw \"fill-rule " + std::string(rule ? "evenodd" : "nonzero") +
                           " path '" + shifted(star) + shifted(outer) + shifted(inner) + "'\"";
        auto page = render(scene);
        auto expected = magickDraw(240, 120, draw);
        int all = 0;
        EXPECT_EQ(offEdgeDifferences(page.pixels, expected, 240, 120, &all), 0) << "rule " << rule;
        // The rules must really differ where the figures overlap themselves.
        EXPECT_EQ(page.pixels[size_t(60) * 240 + 180] == kWhite, rule == 1);
        EXPECT_EQ(page.pixels[size_t(50) * 240 + 60] == kWhite, rule == 1);
    }
}

// Where ImageMagick 6 cannot judge (it closes a polyline drawn with mitred joins, and refuses round caps
// with other joins), the stroke's outline is computed here: a pixel is inside when its centre is inside
// one of the segments' rectangles, caps or joins.
struct V {
    double x, y;
};
// The cross product tells on which side of each edge the point lies; inside a convex polygon the
// side stays the same all the way round, whichever way the corners run. A product of zero takes no
// side, so points on the outline count as inside. For the square 0,0 2,0 2,2 0,2 the point 3,1
// gives +2 on the first edge and -2 on the second, and is outside. The corners must form a convex
// shape.
bool insideConvex(const std::vector<V>& poly, V p) {
    int sign = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        V a = poly[i], b = poly[(i + 1) % poly.size()];
        double c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        int s = c > 0 ? 1 : c < 0 ? -1 : 0;
        if (s && sign && s != sign)
            return false;
        if (s)
            sign = s;
    }
    return true;
}
// Gathers convex pieces and discs whose union is the stroke, then paints each pixel whose centre,
// taken at whole coordinates, lies in one of them. Neighbouring points must differ, because
// directions are divided by their distance, and with mitred joins the line must really turn at
// each inner point, because the corner is found by dividing by the turn. Without round caps the
// ends are cut flat.
std::vector<uint32_t> strokeOutline(const std::vector<V>& pts, double width, bool roundCaps, int join,
                                    double miterLimit, int w, int h) {
    const double hw = width / 2;
    std::vector<std::vector<V>> shapes;
    std::vector<V> discs;
    auto dir = [](V a, V b) {
        double l = std::hypot(b.x - a.x, b.y - a.y);
        return V{(b.x - a.x) / l, (b.y - a.y) / l};
    };
    for (size_t i = 1; i < pts.size(); ++i) {
        // n is the direction turned by a quarter and half a width long. For a segment running
        // right with width 5 it is 0,2.5, so the rectangle reaches 2.5 to either side of the line.
        V a = pts[i - 1], b = pts[i], d = dir(a, b), n{-d.y * hw, d.x * hw};
        shapes.push_back(
            {{a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y}, {b.x - n.x, b.y - n.y}, {a.x - n.x, a.y - n.y}});
    }
    for (size_t i = 1; i + 1 < pts.size(); ++i) {
        V v = pts[i], d1 = dir(pts[i - 1], v), d2 = dir(v, pts[i + 1]);
        double turn = d1.x * d2.y - d1.y * d2.x;
        // The two segment rectangles overlap on the inner side of a bend and leave a wedge open on
        // the outer one. Running right and then down gives turn = 1 and side = -1, which puts both
        // offsets on the upper right, where the wedge is.
        double side = turn > 0 ? -1 : 1; // the outer side of the turn
        V o1{-d1.y * hw * side, d1.x * hw * side}, o2{-d2.y * hw * side, d2.x * hw * side};
        V p1{v.x + o1.x, v.y + o1.y}, p2{v.x + o2.x, v.y + o2.y};
        // The cosine of the angle between the two segments at the joint: -1 when the line runs
        // straight on, 1 when it doubles back.
        double cosTheta = -(d1.x * d2.x + d1.y * d2.y);
        // Mitre length over line width. A right angle gives 1 / sin 45° = 1.41, far below a limit
        // of 10. The clamp stops rounding from pushing the cosine past 1, where acos has no
        // result; a full reversal gives infinity and so falls through to the bevel.
        double ratio = 1 / std::sin(std::acos(std::clamp(cosTheta, -1.0, 1.0)) / 2);
        if (join == 0) {
            discs.push_back(v);
        } else if (join == 2 && ratio <= miterLimit) {
            // How far to go from p1 along the first direction to meet the second segment's outer
            // edge. Right then down at 0,0 with half width 2: p1 is 0,-2, p2 is 2,0, t is 2, and
            // the tip lands on 2,-2.
            double t = ((p2.x - p1.x) * d2.y - (p2.y - p1.y) * d2.x) / (d1.x * d2.y - d1.y * d2.x);
            shapes.push_back({v, p1, {p1.x + d1.x * t, p1.y + d1.y * t}, p2});
        } else {
            // The bevel is the bare wedge between the two outer corners. It also stands in for a
            // mitre longer than the limit.
            shapes.push_back({v, p1, p2});
        }
    }
    // A disc on each end point gives the round cap; its inner half is already covered by the
    // segment's rectangle.
    if (roundCaps) {
        discs.push_back(pts.front());
        discs.push_back(pts.back());
    }
    std::vector<uint32_t> out(size_t(w) * h, kWhite);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            V c{double(x), double(y)};
            bool in = false;
            for (const auto& s : shapes)
                in = in || insideConvex(s, c);
            for (V d : discs)
                in = in || std::hypot(c.x - d.x, c.y - d.y) <= hw;
            if (in)
                out[size_t(y) * w + x] = 0;
        }
    return out;
}

// Runs the pens through caps, joins and dashes, taking the expected picture from ImageMagick where
// it can draw the combination and from strokeOutline otherwise. For each width 10 of the 18
// combinations go to ImageMagick, 3 to the outline and 5 are left out.
TEST_F(Immd, StrokesAgreeWithAnIndependentRenderer) {
    // The positions in these two arrays are the numbers sent with 1302 and 1303, so their order
    // must not change.
    const char* caps[] = {"butt", "round", "square"};
    const char* joins[] = {"round", "bevel", "miter"};
    // The same line is spelled out again in the scene and in the polyline for ImageMagick; a
    // change to one has to be made in all three.
    const std::vector<V> pts{{20, 20}, {140, 30}, {60, 90}, {150, 100}};
    for (int width : {0, 1, 5})
        for (int cap = 0; cap < 3; ++cap)
            for (int join = 0; join < 3; ++join)
                for (bool dashed : {false, true}) {
                    // Join 2 is the mitre, and cap 1 is the round cap, which ImageMagick gets here
                    // only together with round joins.
                    const bool magickCan = join != 2 && !(cap == 1 && join != 0);
                    if (!magickCan && (dashed || cap == 2))
                        continue; // the outline below draws neither dashes nor square caps
                    std::string scene = "surface 170 120\npage 3\n1305 0 0 0\n1300 " + std::to_string(width) +
                                        "\n1302 " + std::to_string(cap) + "\n1303 " + std::to_string(join) +
                                        "\n1304 10\n" + (dashed ? "1301 12 6\n" : "") +
                                        "1201 20 20\n1203 140 30 60 90 150 100\n1600\nend\n";
                    // Both expected pictures use max(width, 1): pen width 0 means the thinnest
                    // visible line, so it is held against a stroke one pixel wide.
                    std::vector<uint32_t> expected;
                    if (magickCan)
                        expected = magickDraw(
                            170, 120,
                            "-fill none -stroke black -strokewidth " + std::to_string(std::max(width, 1)) +
                                " -draw \"stroke-linejoin " + joins[join] + " stroke-linecap " + caps[cap] +
                                " stroke-miterlimit 10 " + (dashed ? "stroke-dasharray 12 6 " : "") +
                                "polyline 20,20 140,30 60,90 150,100\"");
                    else
                        expected = strokeOutline(pts, std::max(width, 1), cap == 1, join, 10, 170, 120);
                    auto page = render(scene);
                    int all = 0;
                    EXPECT_EQ(offEdgeDifferences(page.pixels, expected, 170, 120, &all), 0)
                        << "width " << width << " cap " << caps[cap] << " join " << joins[join] << " dashed "
                        << dashed;
                    // Thin strokes are edge along nearly their whole length, so the check above
                    // forgives almost any difference in them. This limit on the total is what
                    // catches a thin line that is missing or in the wrong place.
                    EXPECT_LT(all, 400)
                        << "width " << width << " cap " << caps[cap] << " join " << joins[join];
                }
}

TEST_F(Immd, TheThinnestPenIsOnePixelAStepAndPaintsEachPixelOnce) {
    // Under XOR a pixel painted twice would come back white.
    auto page = render("surface 100 60\npage 3\n1308 90\n1305 255 255 255\n1300 0\n"
                       "1201 3 5\n1203 90 37 60 55\n1210\n1600\nend\n");
    int painted = 0;
    // Follows the first side, 87 columns across and 32 rows down, allowing one row either way: at
    // column 45 the row is 5 + 42 * 32 / 87 = 20, so rows 19 to 21 are searched. The columns near
    // both ends are left out because another side comes too close there.
    for (int x = 10; x < 86; ++x) {
        int inColumn = 0;
        for (int y = 5; y <= 37; ++y)
            inColumn += page.pixels[size_t(y) * 100 + x] == 0 && y <= 5 + (x - 3) * 32 / 87 + 1 &&
                        y >= 5 + (x - 3) * 32 / 87 - 1;
        EXPECT_EQ(inColumn, 1) << "column " << x;
    }
    for (uint32_t p : page.pixels)
        painted += p == 0;
    // A side has as many steps as its longer extent: 87 of 87 x 32, 30 of 30 x 18 and 57 of 57 x
    // 50. The sum of 174 comes out only if each corner is counted for one of its two sides.
    EXPECT_EQ(painted, 87 + 30 + 57) << "each step of the three sides once";
    EXPECT_EQ(page.pixels[size_t(5) * 100 + 3], 0u) << "the closing joint";
}

// A source picture of w x h with every pixel its own colour; written as a BMP of depth bpp.
struct Picture {
    int w, h, bpp;
    vkr::bmp::Image image;
    std::string hex; // the rows for a scene, least bytes per line
    std::vector<uint32_t> palette;
};

// Builds one picture in two forms from the same values: a BMP for ImageMagick, and the row bytes
// as hex for a scene. Both have to be filled in the same step, or the tests would compare
// different sources.
Picture picture(int w, int h, int bpp) {
    Picture p{w, h, bpp, {}, {}, {}};
    int colours = bpp == 24 ? 0 : 1 << bpp;
    // 97 is odd, so the red values of up to 256 entries are all different and a wrong index shows
    // as a wrong colour. Entry 1 is 0x6E39F8.
    for (int i = 0; i < colours; ++i)
        p.palette.push_back(uint32_t((i * 97 + 13) % 256) << 16 | uint32_t((i * 57) % 256) << 8 |
                            uint32_t(255 - i * 7 % 256));
    // Clear bits are white and set bits are 32,64,192, the colour that the bit block test draws
    // with.
    if (bpp == 1)
        p.palette = {0xFFFFFF, 0x2040C0};
    p.image.allocate(w, h, uint16_t(bpp), true);
    if (colours)
        p.image.palette = p.palette;
    std::vector<uint8_t> rows;
    for (int y = 0; y < h; ++y) {
        // Starts zeroed, so the unused bits at a row's end and the fourth byte of a 24-bit pixel
        // stay zero.
        std::vector<uint8_t> row(size_t(ImmdLeastBytesPerLine(w, bpp == 24 ? 24 : bpp)), 0);
        for (int x = 0; x < w; ++x) {
            // Changes along both axes and by their product, so swapped axes or a slipped row show
            // up. Pixel 2,1 gets 6 + 5 + 2 = 13. Equal values give equal colours, as at 5,0 and
            // 0,3, which both have 15.
            uint32_t v = uint32_t(x * 3 + y * 5 + x * y);
            if (bpp == 24) {
                // The unsigned product may wrap; its low 24 bits spread neighbouring values over
                // distant colours. The BMP takes them as 0xRRGGBB, the scene's row as red, green,
                // blue and a zero byte.
                uint32_t rgb = (v * 2654435761u) & 0xFFFFFF;
                p.image.setRaw(x, y, rgb);
                row[size_t(x) * 4] = uint8_t(rgb >> 16);
                row[size_t(x) * 4 + 1] = uint8_t(rgb >> 8);
                row[size_t(x) * 4 + 2] = uint8_t(rgb);
                continue;
            }
            uint32_t idx = v % uint32_t(colours);
            p.image.setRaw(x, y, idx);
            // The leftmost pixel sits in the highest bit, so x = 10 is bit 5 of byte 1. With 4
            // bits, an even x takes the upper half of the byte.
            if (bpp == 1)
                row[size_t(x) / 8] |= uint8_t(idx << (7 - x % 8));
            else if (bpp == 4)
                row[size_t(x) / 2] |= uint8_t(idx << (x % 2 ? 0 : 4));
            else
                row[size_t(x)] = uint8_t(idx);
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    p.hex = hexOf(rows);
    return p;
}

// Entries go out as 0xRRGGBB in index order. A 24-bit picture has none, which leaves a bare 1702.
std::string paletteLine(const Picture& p) {
    std::string s = "1702";
    char buf[16];
    for (uint32_t c : p.palette) {
        std::snprintf(buf, sizeof buf, " 0x%06X", c);
        s += buf;
    }
    return s + "\n";
}

TEST_F(Immd, StretchesAndBitBlocksAreExactAgainstImageMagick) {
    // Whole-number scales turn each source pixel into a block of fx x fy, so there is one right
    // answer and the comparison can be exact. The two factors differ in some rows, so exchanged
    // axes are noticed.
    struct Case {
        int bpp, fx, fy;
        bool mirror;
    } const cases[] = {{1, 1, 1, false},  {1, 3, 2, false},  {4, 2, 2, false}, {8, 3, 1, false},
                       {24, 2, 3, false}, {24, 1, 1, false}, {8, 2, 2, true}};
    for (const Case& c : cases) {
        // 13 pixels do not fill whole bytes at 1 or 4 bits, so the rows end in unused bits that
        // must not be drawn.
        Picture p = picture(13, 7, c.bpp);
        fs::path bmp = dir_ / "source.bmp";
        ASSERT_TRUE(vkr::bmp::writeFile(bmp, p.image));
        int w = p.w * c.fx, h = p.h * c.fy, x = 5, y = 4;
        // 1308 204 is 0xCC, a plain copy of the source. A mirrored picture starts at its right
        // side with a negative width: for x = 5 and w = 26 the line reads 31 4 -26 and still
        // covers columns 5 to 30.
        std::string scene =
            "surface " + std::to_string(w + 10) + " " + std::to_string(h + 8) + "\npage 3\n" +
            paletteLine(p) + "1308 204\n1700 " +
            (c.mirror ? std::to_string(x + w) + " " + std::to_string(y) + " " + std::to_string(-w)
                      : std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w)) +
            " " + std::to_string(h) + " " + std::to_string(c.bpp) + " " + std::to_string(p.w) + " " +
            std::to_string(p.h) + " " + p.hex + "\nend\n";
        auto page = render(scene);
        int mw = 0, mh = 0;
        // -sample repeats pixels without blending them, and the exclamation mark makes ImageMagick
        // take the size as given instead of keeping the proportions.
        auto expected = magick(bmp.string() + (c.mirror ? " -flop" : "") + " -sample " + std::to_string(w) +
                                   "x" + std::to_string(h) + "!",
                               mw, mh);
        ASSERT_EQ(mw, w);
        ASSERT_EQ(mh, h);
        int wrong = 0;
        for (int v = 0; v < page.height; ++v)
            for (int u = 0; u < page.width; ++u) {
                bool inside = u >= x && u < x + w && v >= y && v < y + h;
                // The margin around the picture must have stayed white, so painting one row or
                // column too many fails as well.
                uint32_t want = inside ? expected[size_t(v - y) * w + (u - x)] : kWhite;
                wrong += page.pixels[size_t(v) * page.width + u] != want;
            }
        EXPECT_EQ(wrong, 0) << "bpp " << c.bpp << " x" << c.fx << " y" << c.fy
                            << (c.mirror ? " mirrored" : "");
    }

    // A bit block paints its set bits in the colour and leaves the rest; the BMP's white/colour palette
    // makes ImageMagick's picture of it the same.
    Picture p = picture(21, 9, 1);
    fs::path bmp = dir_ / "block.bmp";
    ASSERT_TRUE(vkr::bmp::writeFile(bmp, p.image));
    auto page = render("surface 40 20\npage 3\n1305 32 64 192\n1701 6 5 21 9 " + p.hex + "\nend\n");
    int mw = 0, mh = 0;
    auto expected = magick(bmp.string(), mw, mh);
    int wrong = 0;
    for (int v = 0; v < 20; ++v)
        for (int u = 0; u < 40; ++u) {
            bool inside = u >= 6 && u < 27 && v >= 5 && v < 14;
            uint32_t want = inside ? expected[size_t(v - 5) * 21 + (u - 6)] : kWhite;
            wrong += page.pixels[size_t(v) * 40 + u] != want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Immd, RasterOperationsFollowTheirTruthTables) {
    // D: stripes of four colours; P: a 24-bit brush pattern; S: a 24-bit picture.
    const uint32_t stripes[] = {0x000000, 0xFFFFFF, 0x3C5AA5, 0xC3F00F};
    Picture src = picture(24, 16, 24);
    std::vector<uint8_t> pat;
    std::vector<uint32_t> patPx;
    for (int i = 0; i < 5 * 3; ++i) {
        // The values are kept as page pixels, so the lowest byte, written first, is red.
        uint32_t c = uint32_t(i * 0x1F3A5B) & 0xFFFFFF;
        patPx.push_back(c);
        pat.insert(pat.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
    }
    // In terms of the table below: 0xCC is S, 0x88 is S and D, 0x5A is P xor D, 0x66 is S xor D,
    // and 0xB8 takes P where S is clear and D where it is set.
    for (int code : {0xCC, 0x88, 0x5A, 0x66, 0xB8}) {
        std::string scene = "surface 24 16\npage 3\n";
        // Four stripes, each 6 columns wide, fill the surface before the brush pattern and the
        // operation are set, so that D is known at every pixel.
        for (int i = 0; i < 4; ++i) {
            uint32_t c = stripes[i];
            scene += "1305 " + std::to_string(c & 0xFF) + " " + std::to_string(c >> 8 & 0xFF) + " " +
                     std::to_string(c >> 16) + "\n1211 " + std::to_string(i * 6) + " 0 6 16\n1601 0\n";
        }
        scene += "1306 1 24 5 3 " + hexOf(pat) + "\n1308 " + std::to_string(code) +
                 "\n1700 0 0 24 16 24 24 16 " + src.hex + "\nend\n";
        auto page = render(scene);
        int wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                // The pattern is laid from the surface's corner. Its 5 x 3 size divides neither 24
                // nor 16, so tiles are cut off at the right and bottom and a wrong phase shows.
                uint32_t D = stripes[x / 6], P = patPx[size_t(y % 3) * 5 + x % 5];
                uint32_t s = src.image.argb(x, y);
                uint32_t S = (s >> 16 & 0xFF) | (s & 0xFF00) | (s & 0xFF) << 16;
                uint32_t want = 0;
                for (int bit = 0; bit < 24; ++bit) {
                    // The three bits form a number from 0 to 7 that picks one bit of the code.
                    // With 0x88, P = 0, S = 1 and D = 1 give 3, and bit 3 of 0x88 is set.
                    int idx = int((P >> bit & 1) << 2 | (S >> bit & 1) << 1 | (D >> bit & 1));
                    want |= uint32_t(code >> idx & 1) << bit;
                }
                wrong += page.pixels[size_t(y) * 24 + x] != want;
            }
        EXPECT_EQ(wrong, 0) << "rop " << std::hex << code;
    }
}

TEST_F(Immd, EntriesThatDrawTheSameFigureDrawTheSamePixels) {
    // The pairs spell one figure in two ways: corners for a size (10 12 with 40 x 28 ends at 50
    // 40), corners in reverse order, one numbered entry for its twin, or a rounded rectangle whose
    // corner has no width.
    struct Pair {
        const char *a, *b;
    } const pairs[] = {
        {"1201 10 12\n1203 50 12 50 40 10 40\n1210", "1202 10 12\n1204 50 12 50 40 10 40\n1210"},
        {"1211 10 12 40 28", "1213 10 12 50 40"},
        {"1211 10 12 40 28", "1213 50 40 10 12"},
        {"1209 5 6 60 45 0", "1214 5 6 60 45 0"},
        {"1209 5 6 60 45 0", "1215 60 45 5 6 0"},
        {"1201 5 6\n1207 30 0 40 60 60 40", "1202 5 6\n1208 30 0 40 60 60 40"},
        {"1216 3 5 5 60 5 60 40 5 40", "1217 3 5 5 60 5 60 40 5 40"},
        {"1216 2 5 5 60 5 60 40 5 40", "1201 5 5\n1203 60 5 60 40"},
        {"1212 10 10 40 30 0 8", "1211 10 10 40 30"},
    };
    // A fill alone can hide where a figure starts and whether it is closed; a stroke shows both.
    for (const Pair& p : pairs)
        for (const char* paint : {"1601 0", "1300 3\n1600"}) {
            auto draw = [&](const char* figure) {
                return render(std::string("surface 70 50\npage 3\n1305 0 0 0\n") + figure + "\n" + paint +
                              "\nend\n")
                    .pixels;
            };
            auto a = draw(p.a);
            EXPECT_EQ(a, draw(p.b)) << p.a << " / " << p.b << " / " << paint;
            // Two empty pages would be equal as well, so the figure must have painted something.
            EXPECT_NE(std::count(a.begin(), a.end(), 0u), 0) << p.a;
        }
}

TEST_F(Immd, BrushesScaleAndOriginPlaceWhatIsPainted) {
    // A one-bit brush: set bits in the colour; clear bits in the background in mode 1, untouched in mode 0.
    for (int mode : {0, 1}) {
        // The pattern is two pixels wide and one high; its byte 80 sets just the first bit, so
        // even columns take the colour and odd ones count as clear. The grey fill underneath makes
        // untouched pixels differ from white.
        auto page =
            render("surface 8 4\npage 3\n1305 9 9 9\n1211 0 0 8 4\n1601 0\n1306 " + std::to_string(mode) +
                   " 1 2 1 80\n1305 255 0 0\n1305 0 0 255 1\n1211 0 0 8 4\n1601 0\nend\n");
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(page.pixels[size_t(8) + x], x % 2 ? (mode ? 0x00FF0000u : 0x00090909u) : 0x000000FFu)
                << "mode " << mode << " x " << x;
    }
    // A hollow brush fills nothing, yet strokes still draw.
    auto hollow =
        render("surface 20 20\npage 3\n1306 0\n1305 0 0 0\n1211 2 2 10 10\n1218\n1601 0\n1600\nend\n");
    EXPECT_EQ(hollow.pixels[size_t(6) * 20 + 6], kWhite);
    EXPECT_EQ(hollow.pixels[size_t(2) * 20 + 6], 0u);
    // Scale 2 doubles a rectangle; the origin moves it by device pixels.
    auto scaled = render("surface 40 40\npage 3\n1402 2\n1401 3 1\n1305 0 0 0\n1211 1 2 5 4\n1601 0\nend\n");
    int painted = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // x runs from 1 * 2 + 3 = 5 to (1 + 5) * 2 + 3 = 15, y from 2 * 2 + 1 = 5 to (2 + 4) *
            // 2 + 1 = 13, which is 10 x 8 = 80 pixels.
            bool in = x >= 5 && x < 15 && y >= 5 && y < 13;
            painted += in;
            EXPECT_EQ(scaled.pixels[size_t(y) * 40 + x], in ? 0u : kWhite) << x << "," << y;
        }
    EXPECT_EQ(painted, 80);
}

// ---- page geometry and bands

// Everything a page can hold, in page pixels of a 90 x 60 page; edges avoid pixel centres so that a turn
// of the page is a turn of its pixels.
std::string drawing() {
    Picture bits = picture(11, 6, 1), photo = picture(5, 4, 24);
    return "1305 255 0 0\n1211 3 4 30 12\n1601 0\n"
           "1305 0 0 255\n1201 10 50\n1203 41 20 70 52\n1210\n1601 1\n"
           "1305 0 120 0\n1300 5\n1201 5 30\n1203 85 30 85 58\n1600\n"
           "1300 0\n1201 50 2\n1203 88 2\n1600\n"
           "1305 10 20 30\n1701 60 8 11 6 " +
           bits.hex +
           "\n"
           "1308 204\n1700 40 35 15 12 24 5 4 " +
           photo.hex +
           "\n1308 240\n"
           "1306 1 1 4 2 A050\n1305 200 0 200\n1305 250 250 0 1\n1211 2 40 20 16\n1601 0\n1306 1\n";
}

TEST_F(Immd, TurnedPagesAreTheUprightPageTurned) {
    const int pw = 90, ph = 60;
    auto run = [&](int w, int h, const char* transform) {
        return render("surface " + std::to_string(w) + " " + std::to_string(h) + "\npage 3\n1400 " +
                      transform + "\n" + drawing() + "end\n");
    };
    // The upright page is the reference: it is saved, turned by ImageMagick, and compared with
    // pages that the library itself drew turned.
    auto upright = run(pw, ph, "1 0 0 1 0 0");
    fs::path png = dir_ / "upright.png";
    ASSERT_TRUE(upright.writePng(png));
    // The six numbers map x,y to a x + c y + e, b x + d y + f. Pixel centres are whole numbers,
    // hence the offsets of size minus one: in the 90 degree row 0,0 goes to 59,0 and 89,59 goes to
    // 0,89. The quarter turns swap the surface's sides.
    struct Turn {
        int w, h;
        std::string transform;
        const char* rotate;
    } const turns[] = {{pw, ph, "-1 0 0 -1 " + std::to_string(pw - 1) + " " + std::to_string(ph - 1), "180"},
                       {ph, pw, "0 1 -1 0 " + std::to_string(ph - 1) + " 0", "90"},
                       {ph, pw, "0 -1 1 0 0 " + std::to_string(pw - 1), "270"}};
    for (const Turn& t : turns) {
        auto page = run(t.w, t.h, t.transform.c_str());
        int mw = 0, mh = 0;
        auto expected = magick(png.string() + " -rotate " + t.rotate, mw, mh);
        ASSERT_EQ(mw, t.w);
        ASSERT_EQ(mh, t.h);
        EXPECT_EQ(page.pixels, expected) << "rotate " << t.rotate;
    }
}

TEST_F(Immd, BandedPagesMatchTheWholePageAndDeliverEachUnitOnce) {
    const int w = 90, h = 300; // five units, the last one 44 lines
    // Curves and dashes as well, which a turn of the page need not keep exact but a band split must.
    std::string body = "1400 1 0 0 1 0 0\n1305 90 30 0\n1209 5 40 80 290 0\n1601 0\n1300 3\n1301 9 4 2 4\n"
                       "1201 3 3\n1207 80 100 10 200 85 297\n1600\n1301\n1212 20 100 60 150 15 30\n1600\n";
    // Shifts from 1401 add up, so the copies start at rows 50, 100, 150, 200 and 250 and run
    // across the unit borders at 64, 128, 192 and 256.
    for (int k = 0; k < 5; ++k)
        body += "1401 0 50\n" + drawing();
    auto whole = render("surface 90 300\npage 3\n" + body + "end\n");
    std::vector<uint16_t> order{0, 1, 2, 3, 4};
    EXPECT_EQ(whole.units, order);
    EXPECT_TRUE(whole.rectsRight);
    ASSERT_EQ(whole.kinds.size(), 5u);
    // Bands are counted in units. The splits add up to the page's five, except the 9, which asks
    // for more than there are; the last one has an empty band in the middle.
    for (const std::vector<int>& split :
         std::vector<std::vector<int>>{{1, 1, 1, 1, 1}, {2, 3}, {3, 2}, {5}, {9}, {1, 0, 4}}) {
        std::string scene = "surface 90 300\npage 2\n";
        for (int n : split)
            scene += "band " + std::to_string(n) + "\n" + body;
        auto banded = render(scene + "end\n");
        EXPECT_EQ(banded.pixels, whole.pixels) << split.size() << " bands";
        EXPECT_EQ(banded.units, order);
        EXPECT_EQ(banded.kinds, whole.kinds);
        EXPECT_TRUE(banded.rectsRight);
    }
    (void)w;
    (void)h;
    // Units with nothing on them say so; in band mode the page ends with the units its bands asked for,
    // so a surface's bottom border that no band reached is never handed on.
    auto blank = render("surface 90 300\npage 2\nband 2\n1305 0 0 0\n1211 0 10 5 5\n1601 0\nband 1\nend\n");
    EXPECT_EQ(blank.kinds, (std::vector<uint16_t>{ImmdBandDrawn, ImmdBandWhite, ImmdBandWhite}));
    EXPECT_EQ(blank.units, (std::vector<uint16_t>{0, 1, 2}));
}

// The band's pixels are kept from band to band and page to page: whatever a band or page before drew,
// a band shows only what was drawn on it. Pictures of one size drawn at other columns, copied one to one
// or stretched, each find their own source columns.
TEST_F(Immd, ReusedBandsShowOnlyWhatWasDrawnOnThem) {
    Picture wide = picture(70, 40, 24), photo = picture(5, 4, 24);
    const std::string full = "1308 204\n1700 0 0 90 300 24 5 4 " + photo.hex + "\n";
    // The 1400 at the start clears earlier shifts; the 1401 lines then add up to 13,70, -7,170,
    // 23,170, -10,30 and -5,55. The last two place the 120-wide picture from columns -20 and -15,
    // so in both cases it covers the full width of 90.
    const std::string light = "1400 1 0 0 1 0 0\n1308 204\n1700 7 3 70 40 24 70 40 " + wide.hex + "\n1401 13 70\n1700 7 3 70 40 24 70 40 " +
                              wide.hex + "\n1401 -20 100\n1700 7 3 70 80 24 70 40 " + wide.hex +
                              "\n1401 30 0\n1700 0 0 15 12 24 5 4 " + photo.hex + "\n1305 0 0 200\n1211 60 10 20 8\n1601 0\n" +
                              // wider than the surface: the same columns drawn, from other source columns
                              "1401 -33 -140\n1700 -10 0 120 20 24 70 40 " + wide.hex + "\n1401 5 25\n1700 -10 0 120 20 24 70 40 " +
                              wide.hex + "\n";
    auto fresh = render("surface 90 300\npage 3\n" + light + "end\n");
    ASSERT_TRUE(fresh.unitsWhiteBelow);
    // The wide picture at rows 55.. is the one at rows 30.. moved five columns right.
    int moved = 0;
    // Starts at column 5 so that the column five to the left exists.
    for (int r = 0; r < 20; ++r)
        for (int x = 5; x < 90; ++x)
            moved += fresh.pixels[size_t(55 + r) * 90 + x] != fresh.pixels[size_t(30 + r) * 90 + x - 5];
    EXPECT_EQ(moved, 0);
    for (const char* first : {"page 2\nband 1\n", "page 2\nband 5\n", "page 3\n"})
        for (const char* then : {"band 1\n", "band 2\n", "band 5\n"}) {
            // A page covered with a picture first, then the light page in bands.
            std::string scene = std::string("surface 90 300\n") + first;
            // With one-unit bands the picture has to be repeated in each of the five; the first
            // band line is already part of first. In the other cases one band or page simply takes
            // all five copies.
            for (int k = 0; k < 5; ++k)
                scene += (std::string(first).find("band 1") != std::string::npos && k ? "band 1\n" : "") + full;
            scene += "end\npage 2\n";
            // Reads the digit after "band ". With 2, the loop below opens three bands, asking for
            // six units of a page that has five.
            const int per = then[5] - '0';
            for (int k = 0; k < 5; k += per)
                scene += std::string(then) + light;
            auto page = render(scene + "end\n");
            EXPECT_EQ(page.pixels, fresh.pixels) << first << then;
            EXPECT_TRUE(page.unitsWhiteBelow) << first << then;
        }
}

TEST_F(Immd, ARefusedUnitFailsTheCallAndADroppedPageDeliversNothing) {
    immd::Scene scene(entries_);
    ASSERT_TRUE(scene.runAll("surface 40 200\npage 3\n"));
    // Makes the scene's receiver refuse the next unit. The refusal must come back from the end
    // call, and the page must be over afterwards, since a new one can be opened right away.
    scene.page.failNext = true;
    EXPECT_EQ(scene.run("end"), ImmdCallbackFailed);
    ASSERT_EQ(scene.run("page 2"), ImmdOk);
    ASSERT_EQ(scene.run("band 1"), ImmdOk);
    EXPECT_EQ(scene.run("abort"), ImmdOk);
    // The open band was never handed on, and the abort leaves no page for the end below.
    EXPECT_TRUE(scene.page.units.empty());
    EXPECT_EQ(scene.run("end"), ImmdBadState);
}

TEST_F(Immd, ClipLevelsPushPopAndIntersect) {
    // A = 10..49 x 10..49, B = 30..69 x 30..69.
    immd::Scene scene(entries_);
    ASSERT_TRUE(scene.runAll("surface 80 80\npage 3\n"
                             "1211 10 10 40 40\n1500 0 0\n1502\n"     // clip A, pushed
                             "1211 30 30 40 40\n1500 0 0\n"           // B within A
                             "1305 0 255 0\n1211 0 0 80 80\n1601 0\n" // green: A and B
                             "1502\n1503\n"                           // back to A
                             "1305 255 0 0\n1211 0 0 80 80\n1218\n1601 0\n"
                             "1305 0 0 255\n1503\n1601 0\n" // no clip: the kept path fills everything left
                             "1503\nend\n"));
    auto at = [&](int x, int y) { return scene.page.pixels[size_t(y) * 80 + x]; };
    EXPECT_EQ(at(40, 40), 0x00FF0000u) << "blue covers all, last";
    // Redo without the last blue fill to see the levels.
    immd::Scene levels(entries_);
    // A push stores the current clip as the top level; a pop drops the top and returns to the
    // level below it. So A is pushed, narrowed to A and B, and that is pushed too; popping it
    // gives A again. The next pop leaves no level, which opens the whole surface, and one more is
    // accepted. Red stops at column 29 to keep the green at 40,40 visible.
    ASSERT_TRUE(levels.runAll("surface 80 80\npage 3\n"
                              "1211 10 10 40 40\n1500 0 0\n1502\n"
                              "1211 30 30 40 40\n1500 0 0\n"
                              "1305 0 255 0\n1211 0 0 80 80\n1601 0\n"
                              "1502\n1503\n"
                              "1305 255 0 0\n1211 0 0 30 80\n1601 0\n"
                              "1503\n1503\n1305 0 0 255\n1211 75 75 5 5\n1601 0\nend\n"));
    auto px = [&](int x, int y) { return levels.page.pixels[size_t(y) * 80 + x]; };
    EXPECT_EQ(px(40, 40), 0x0000FF00u) << "inside A and B";
    EXPECT_EQ(px(60, 60), kWhite) << "inside B only";
    EXPECT_EQ(px(20, 20), 0x000000FFu) << "A again after the pop";
    EXPECT_EQ(px(5, 5), kWhite) << "outside A";
    EXPECT_EQ(px(77, 77), 0x00FF0000u) << "popped to the whole surface";

    // At most 1024 levels.
    immd::Scene deep(entries_);
    ASSERT_TRUE(deep.runAll("surface 8 8\npage 3\n"));
    // The page is tiny because only the depth matters: 1024 pushes succeed and the next must be
    // refused.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(deep.run("1502"), ImmdOk);
    EXPECT_EQ(deep.run("1502"), ImmdBadState);
}

TEST_F(Immd, ShapedClipsKeepTheirOutlineAndNest) {
    // An ellipse clip (centre 40,40, radius 20), then the right half of the surface within it; a clip
    // of no area leaves nothing drawable.
    immd::Scene scene(entries_);
    ASSERT_TRUE(scene.runAll("surface 80 80\npage 3\n"
                             "1209 20 20 60 60 0\n1500 0 0\n1502\n"
                             "1305 0 255 0\n1211 0 0 80 80\n1601 0\n"
                             "1211 40 0 40 80\n1500 0 0\n"
                             "1305 255 0 0\n1211 0 0 80 80\n1601 0\n"
                             "1503\n1211 10 10 0 10\n1500 0 0\n1305 0 0 255\n1211 0 0 80 80\n1601 0\n"
                             "1503\nend\n"));
    auto at = [&](int x, int y) { return scene.page.pixels[size_t(y) * 80 + x]; };
    EXPECT_EQ(at(30, 40), 0x0000FF00u) << "left half of the ellipse";
    EXPECT_EQ(at(35, 23), 0x0000FF00u) << "top of the ellipse, left of the half";
    EXPECT_EQ(at(50, 30), 0x000000FFu) << "right half of the ellipse";
    EXPECT_EQ(at(45, 57), 0x000000FFu);
    // The first four points lie in or near the corners of the ellipse's box but more than 20 from
    // its centre, such as 24,24 at 22.6, so a clip to the bounding box would fail. 10,15 lies on
    // the line of the clip without width.
    for (auto [x, y] : {std::pair{24, 24}, {55, 25}, {70, 40}, {56, 56}, {5, 5}, {10, 15}})
        EXPECT_EQ(at(x, y), kWhite) << x << "," << y << " is outside the ellipse";
}

// Plays one scene through the separate replay program and through this process, and expects the
// same pixels from both.
TEST_F(Immd, ReplayWritesTheScenesPage) {
    const std::string text = "surface 60 40\npage 3\n1305 0 90 200\n1209 4 4 50 30 0\n1601 0\nend\n";
    fs::path scene = dir_ / "scene.txt", png = dir_ / "scene.png";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program reads it.
    std::ofstream(scene) << text;
    std::string cmd =
        (vkr::testing::outDir() / "immd-replay").string() + " " + scene.string() + " " + png.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    int w = 0, h = 0;
    std::vector<uint32_t> argb;
    ASSERT_TRUE(vkr::png::read(png, w, h, argb));
    auto page = render(text);
    ASSERT_EQ(argb.size(), page.pixels.size());
    for (size_t i = 0; i < argb.size(); ++i)
        ASSERT_EQ((argb[i] >> 16 & 0xFF) | (argb[i] & 0xFF00) | (argb[i] & 0xFF) << 16, page.pixels[i]) << i;
    // A scene that fails names its line.
    std::ofstream(scene) << "surface 60 40\n1601 0\n";
    // This scene fills with no page open. The failure must reach the exit status; its message is
    // discarded.
    EXPECT_NE(std::system((cmd + " 2>/dev/null").c_str()), 0);
}

// ---- outside input

// Peak memory of a child process that draws the given calls on a surface, less its memory at the start.
long peakGrowthKb(const immd::Entries& entries, const std::string& text, std::vector<uint32_t>* rowOut) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Finds the line that starts with key and reads the number after it, in kilobytes; a
        // missing key gives 0.
        auto status = [](const char* key) {
            std::ifstream in("/proc/self/status");
            for (std::string line; std::getline(in, line);)
                if (line.rfind(key, 0) == 0)
                    return std::atol(line.c_str() + std::strlen(key));
            return 0L;
        };
        long base = status("VmRSS:");
        immd::Scene scene(entries);
        bool ok = scene.runAll(text);
        long growth = ok ? status("VmHWM:") - base : -1;
        if (write(fds[1], &growth, sizeof growth) != sizeof growth)
            _exit(1);
        uint32_t row[16];
        // Samples row 500 at columns 0, 125 and so on up to 1875, so the scene's page must be at
        // least 1876 wide and 501 high.
        for (int i = 0; i < 16; ++i)
            row[i] = ok ? scene.page.pixels[size_t(500) * scene.page.width + size_t(i) * 125] : 0;
        if (write(fds[1], row, sizeof row) != sizeof row)
            _exit(1);
        // Leaves without running the exit handlers copied from the test program, which belong to
        // the parent.
        _exit(0);
    }
    // The parent has to give up its writing end, or reading would wait forever when the child ends
    // without writing.
    close(fds[1]);
    long growth = -1;
    uint32_t row[16] = {};
    if (read(fds[0], &growth, sizeof growth) != sizeof growth || read(fds[0], row, sizeof row) != sizeof row)
        growth = -1;
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    rowOut->assign(row, row + 16);
    return growth;
}

TEST_F(Immd, HugeShapesCostOnlyTheVisibleArea) {
    // What the surface, its page copy here and the process cost without anything drawn.
    const long surfaceKb = 2000L * 1000 * 4 / 1024;
    // A shape drawn at its own size would cost gigabytes; the slack is the allocator's (the sanitizers'
    // shadow and quarantine move the peak by a few pages from run to run).
    const long boundKb = surfaceKb + surfaceKb / 8;
    std::vector<uint32_t> row;
    // A one-pixel rectangle measures what any page costs. Taking this off the later results leaves
    // what the huge shapes add.
    long base = peakGrowthKb(entries_, "surface 2000 1000\npage 3\n1211 0 0 1 1\n1601 0\nend\n", &row);
    ASSERT_GE(base, 0);
    // The rectangle spans columns from minus to plus 1,000,000,000 and rows 400 to 599, so the
    // sampled row lies inside it. The line's ends at 2,000,000,000 are close to the limit of a
    // signed 32-bit number, and it stays well above that row.
    long rect =
        peakGrowthKb(entries_,
                     "surface 2000 1000\npage 3\n1305 0 0 0\n1211 -1000000000 400 2000000000 200\n1601 0\n"
                     "1300 3\n1201 -2000000000 300\n1203 2000000000 320\n1600\nend\n",
                     &row);
    EXPECT_GE(rect, 0);
    EXPECT_LT(rect - base, boundKb) << "the module's peak stays near twice the surface";
    EXPECT_EQ(row, std::vector<uint32_t>(16, 0u)) << "the rectangle covers the whole row";
    Picture photo = picture(4, 2, 24);
    // Each of the four source columns becomes 250,000,000 pixels wide, far more than the surface
    // shows. Rows 450 to 549 include the sampled row.
    long stretch =
        peakGrowthKb(entries_,
                     "surface 2000 1000\npage 3\n1308 204\n1700 -500000000 450 1000000000 100 24 4 2 " +
                         photo.hex + "\nend\n",
                     &row);
    EXPECT_GE(stretch, 0);
    EXPECT_LT(stretch - base, boundKb);
    // The middle of a 1e9-wide stretch of four columns is columns 1 and 2 around x = 0.
    for (uint32_t p : row)
        EXPECT_NE(p, kWhite);
}

} // namespace
