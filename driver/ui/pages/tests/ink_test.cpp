// The ink level bars: layout, commands and mark placement as functions of the sizes, and the bars the
// ink meter paints, probed pixel by pixel in a memory DC through the owner-draw path.
#include "pages/ink/ink_bar.h"
#include "pages/ink/ink_meter.h"

#include "vkr/robot.h"
#include "vkr/unicode.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Tests the ink bars first as plain functions, from sizes and commands to layout, record, mark
// placement and colour codes, and then as painted pixels. For the painting, a fixture opens a
// parent window with owner-draw buttons as bars; its window procedure finds the meter in the
// window's user data and hands it WM_DRAWITEM. A test calls open first, since that creates the
// parent, the meter and the size that later calls rely on, then attaches bars, sets their levels
// and probes points in a memory DC. Where a probe point depends on the layout, it is computed with
// the same layout function that the first test pins down.
TEST(InkBarLayout, DepthLidAndLevelLineFollowTheClientSize) {
    const struct {
        int width, height, level, state;
        // For height 100 and lid 16 the level line runs from 16 at level 100 to 98 at level 0, so
        // level 50 gives 16 + 82 / 2 = 57. In the levels state, level 0 is held at 94, which is
        // frontBottom 97 less 3. The front bottom is the height less 3 in each row.
        int depth, lid, levelLine, frontBottom;
    } cases[] = {
        {20, 14, 50, kInkBarLevels, 2, 3, 7, 11},
        {7, 100, 50, kInkBarLevels, 2, 3, 50, 97},    // the width limits the depth
        {70, 100, 50, kInkBarLevels, 11, 16, 57, 97},
        {70, 100, 0, kInkBarLevels, 11, 16, 94, 97},  // kept 3 pixels above the bottom of the face
        {70, 100, 0, kInkBarConfigure, 11, 16, 98, 97}, // not for a bar just configured
        {70, 100, 100, kInkBarEmpty, 11, 16, 16, 97},
    };
    for (const auto& c : cases) {
        const InkBarLayout l = ComputeInkBarLayout(RECT{0, 0, c.width, c.height}, 100, c.level, c.state);
        EXPECT_EQ(l.depth, c.depth) << c.width << "x" << c.height;
        EXPECT_EQ(l.lid, c.lid) << c.width << "x" << c.height;
        EXPECT_EQ(l.levelLine, c.levelLine) << c.width << "x" << c.height << " " << c.level;
        EXPECT_EQ(l.frontBottom, c.frontBottom) << c.width << "x" << c.height;
        EXPECT_EQ(l.frontTop, c.lid);
        // The box keeps 5 pixels free on the left and 2 on the right whatever the width. The mark
        // inputs below build their client width from the same 2 pixels, and the pixel test counts
        // on x = 1 lying outside the box.
        EXPECT_EQ(l.box.left, 5);
        EXPECT_EQ(l.box.right, c.width - 2);
    }
}

// One record goes through all the commands without a new InkBarInit, so each case starts from what
// the one before it left. Keep that in mind when adding or reordering rows.
TEST(InkBarCommands, LevelsAreClampedAndEachCommandKeepsItsOwnValues) {
    InkBarRecord r{};
    InkBarInit(nullptr, &r);
    EXPECT_EQ(r.captionFlag, 1);
    EXPECT_EQ(r.style, -1);
    EXPECT_EQ(r.background, RGB(0, 128, 128));
    InkBarParams p{};
    // Configuring takes the bar's kind from levels[0], so this 3 is expected back in r.kind and
    // not as a level.
    p.levels[0] = 3;
    p.slot = 2;
    p.maximum = 100;
    p.style = -1;
    // A value other than 0 is planted here, because otherwise the check that configuring clears
    // the level would pass without any clearing.
    r.levels[1] = 77;
    InkBarRunCommand(&r, kInkBarConfigure, &p);
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.slot, 2);
    EXPECT_EQ(r.levels[1], 0) << "configuring clears the bar's own level";

    const struct {
        int command, level, mark, style;
        int stored, captionFlag, markOn, markKind;
    } cases[] = {
        {kInkBarLevels, 150, 0, 0, 100, 1, 0, 0},
        {kInkBarLevels, -5, 0, 0, 0, 1, 0, 0},
        {kInkBarLow, 12, 0, 0, 12, 0, 0, 0}, // the ink level group's low mark clears the caption flag
        {kInkBarEmpty, 60, 0, 0, 0, 0, 0, 0},
        {kInkBarMarked, 101, 1, 1, 100, 0, 1, 1},
    };
    for (const auto& c : cases) {
        // The fresh parameters have slot 0 and maximum 0. Reading levels[2] and limiting it to 100
        // therefore rest on the slot and maximum that kInkBarConfigure stored in the record: 150
        // becomes 100 and -5 becomes 0.
        p = InkBarParams{};
        p.levels[2] = c.level;
        p.mark = c.mark;
        p.style = c.style;
        InkBarRunCommand(&r, c.command, &p);
        EXPECT_EQ(r.state, c.command);
        // The level read through slot 2 lands in the record's levels[1]. kInkBarEmpty stores 0
        // although 60 is passed.
        EXPECT_EQ(r.levels[1], c.stored) << c.command << " " << c.level;
        EXPECT_EQ(r.captionFlag, c.captionFlag) << c.command;
        EXPECT_EQ(r.markOn, c.markOn) << c.command;
        EXPECT_EQ(r.markKind, c.markKind) << c.command;
    }
}

// Builds a placement input whose client starts at the origin and ends 2 pixels right of the box,
// so a row only has to give what differs between the cases.
InkMarkInput markInput(RECT box, int clientBottom, int levelLine, int state, int captionFlag, int size) {
    InkMarkInput in{};
    in.box = box;
    in.client = RECT{0, 0, box.right + 2, clientBottom};
    in.depth = 2;
    in.levelLine = levelLine;
    in.state = state;
    in.captionFlag = captionFlag;
    // The sizes fall by 4 from the one given, so 24 offers 24, 20, 16, 12. The last placement row
    // expects 12, the fourth of them, because its box is only 7 wide and 5 high.
    for (int i = 0; i < kInkMarkSizes; ++i)
        in.sizes[i] = {size - 4 * i, size - 4 * i};
    return in;
}

TEST(InkMarkPlacement, EveryPlacementCaseIsReachedWithItsTops) {
    const struct {
        InkMarkInput in;
        int placement, markTop, captionTop, size;
    } cases[] = {
        // In the glass, above a low level line.
        {markInput({5, 0, 38, 117}, 118, 60, kInkBarEmpty, 1, 32), 0, 2, 2, 32},
        {markInput({5, 0, 38, 117}, 118, 60, kInkBarLow, 1, 32), 0, 17, 2, 32},
        // Beside or below a full glass.
        {markInput({5, 0, 60, 40}, 60, 10, kInkBarEmpty, 1, 44), 11, 1, 45, 44},
        {markInput({5, 0, 38, 30}, 50, 10, kInkBarEmpty, 1, 32), 12, 2, 34, 32},
        {markInput({5, 0, 38, 40}, 60, 10, kInkBarEmpty, 1, 32), 13, 2, 43, 32},
        {markInput({5, 0, 38, 30}, 70, 10, kInkBarLow, 1, 32), 14, 17, 49, 32},
        {markInput({5, 0, 38, 50}, 70, 10, kInkBarLow, 1, 32), 15, 17, 53, 32},
        {markInput({5, 0, 38, 40}, 70, 10, kInkBarLow, 1, 32), 16, 17, 49, 32},
        // In the corner: first without the caption strip, last when nothing else fits.
        {markInput({5, 10, 38, 30}, 40, 60, kInkBarEmpty, 0, 32), 31, 0, 0, 32},
        {markInput({5, 0, 38, 30}, 40, 60, kInkBarEmpty, 0, 32), 32, 2, 0, 32},
        {markInput({5, 0, 38, 30}, 100, 60, kInkBarEmpty, 0, 32), 33, 2, 0, 32},
        {markInput({5, 0, 38, 90}, 100, 10, kInkBarEmpty, 1, 32), 33, 17, 0, 32},
        {markInput({5, 30, 12, 35}, 40, 60, kInkBarEmpty, 0, 24), 34, 18, 0, 12},
    };
    for (const auto& c : cases) {
        const InkMarkPlacement p = PlaceInkMark(c.in);
        EXPECT_TRUE(p.drawn) << c.placement;
        EXPECT_EQ(p.placement, c.placement);
        EXPECT_EQ(p.markTop, c.markTop) << c.placement;
        // In rows 11 to 16 the caption top is the larger of the box bottom plus 3 and the mark's
        // lower edge. Row 13 gives 40 + 3 = 43 against 2 + 32 = 34, so 43; row 14 gives 33 against
        // 17 + 32 = 49, so 49.
        EXPECT_EQ(p.captionTop, c.captionTop) << c.placement;
        EXPECT_EQ(p.size, c.size) << c.placement;
    }
    // This is the input of the first row, which does get a mark, so an undrawn result can only
    // come from the sizes being zero.
    InkMarkInput none = markInput({5, 0, 38, 117}, 118, 60, kInkBarEmpty, 1, 32);
    for (InkMarkSize& s : none.sizes)
        s = {};
    EXPECT_FALSE(PlaceInkMark(none).drawn);
}

TEST(InkMeter, SlotCodesGiveTheColoursLabelsAndBarColours) {
    const struct {
        int16_t code;
        int color;
        UINT label;
        COLORREF bar;
    } cases[] = {
        {1, 2, 2300, RGB(0, 0, 0)},     {2, 3, 2301, RGB(0, 255, 255)}, {3, 4, 2302, RGB(255, 0, 255)},
        {4, 5, 2303, RGB(255, 255, 0)}, {7, 8, 0, RGB(128, 128, 0)},    {15, 16, 2314, RGB(255, 150, 0)},
        {0, 0, 0, RGB(0, 0, 0)},        {16, 0, 0, RGB(0, 0, 0)},
    };
    for (const auto& c : cases) {
        // Codes 1 to 15 in the table give the code plus 1; 0 and 16 lie outside and give colour 0,
        // which has no label. A colour can also lack a label and still have a bar colour, as code
        // 7 does.
        const int color = CInkMeter::InkCodeToColor(c.code);
        EXPECT_EQ(color, c.color) << c.code;
        EXPECT_EQ(CInkMeter::GetColorLabelId(color), c.label) << c.code;
        EXPECT_EQ(InkBarColor(CInkMeter::GetBarColorCode(color)), c.bar) << c.code;
    }
    // Colour 0 and black ink both come out as RGB(0, 0, 0) in the table, so the code for colour 0
    // is checked directly.
    EXPECT_EQ(CInkMeter::GetBarColorCode(0), 0);
    EXPECT_EQ(CInkMeter::GetBarColorCode(16), 13);
}

// Owner-drawn bars in a window of this thread, painted by the meter when the window is asked to draw one.
class InkBars : public ::testing::Test {
protected:
    static constexpr int kFirstBar = 2131;
    static LRESULT CALLBACK parentProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
        if (message == WM_DRAWITEM) {
            auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            // The user data is null until open has stored the meter, so a draw request that
            // arrives earlier is answered without painting.
            if (auto* meter = reinterpret_cast<CInkMeter*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
                meter->Paint(item, int(item->CtlID) - kFirstBar);
            return TRUE;
        }
        return DefWindowProcW(window, message, wp, lp);
    }
    void open(int count, int width, int height, HINSTANCE instance = nullptr) {
        WNDCLASSW plain{};
        plain.lpfnWndProc = parentProc;
        plain.lpszClassName = u"InkBarsParent";
        // The class stays registered after the first open. Later calls fail here without harm and
        // the window is created from the existing class.
        RegisterClassW(&plain);
        parent = CreateWindowExW(0, u"InkBarsParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        meter = std::make_unique<CInkMeter>(instance);
        // The pointer is stored before the buttons exist, so their first draw request already
        // finds the meter. The parent does not own it; the fixture does.
        SetWindowLongPtrW(parent, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(meter.get()));
        ASSERT_TRUE(meter->AllocateBars(count));
        for (int i = 0; i < count; ++i)
            CreateWindowExW(0, u"Button", u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10 + 50 * i, 10, width, height,
                            parent, reinterpret_cast<HMENU>(intptr_t(kFirstBar + i)), nullptr, nullptr);
        size = {width, height};
    }
    // The parent goes while the meter member is still alive, so no draw message can reach a
    // deleted meter. A test that destroys the window itself must set parent to null.
    void TearDown() override {
        if (parent)
            DestroyWindow(parent);
    }
    // Draws bar i through the parent into a memory DC first filled with `under`; the pixel colours at
    // the points asked for.
    std::vector<COLORREF> probe(int i, std::initializer_list<POINT> points, COLORREF under = RGB(1, 2, 3)) {
        HDC dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), size.x, size.y, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, bitmap);
        HBRUSH brush = CreateSolidBrush(under);
        const RECT all{0, 0, size.x, size.y};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        vkr::robot::drawItem(GetDlgItem(parent, kFirstBar + i), 0, dc);
        std::vector<COLORREF> colours;
        for (const POINT& p : points)
            colours.push_back(GetPixel(dc, p.x, p.y));
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        return colours;
    }
    vkr::testing::Machine machine;
    HWND parent = nullptr;
    std::unique_ptr<CInkMeter> meter;
    POINT size{};
};

// kUnder equals the default fill of probe, so a pixel that reads as kUnder was left untouched by
// the painting.
constexpr COLORREF kWhite = RGB(255, 255, 255), kUnder = RGB(1, 2, 3);

TEST_F(InkBars, TheFillIsTheInkColourBelowTheLevelLineAndWhiteAbove) {
    for (const POINT client : {POINT{20, 14}, POINT{30, 60}, POINT{40, 120}}) {
        SCOPED_TRACE(std::to_string(client.x) + "x" + std::to_string(client.y));
        open(2, client.x, client.y);
        meter->AttachBar(parent, kFirstBar, 3, 0);     // cyan
        meter->AttachBar(parent, kFirstBar + 1, 5, 1); // yellow
        const int32_t levels[2] = {50, 180};
        meter->SetLevels(parent, kFirstBar, kInkBarLevels, levels, 2, 0, 0);
        meter->SetLevels(parent, kFirstBar + 1, kInkBarLevels, levels, 2, 0, 1);
        const InkBarLayout l = ComputeInkBarLayout(RECT{0, 0, client.x, client.y}, 100, 50, kInkBarLevels);
        const int x = (l.box.left + 1 + l.box.right - l.depth) / 2;
        const POINT above{x, (l.frontTop + 1 + l.levelLine) / 2}, below{x, (l.levelLine + 1 + l.frontBottom) / 2};
        const POINT outside{1, client.y / 2};
        EXPECT_EQ(probe(0, {below, above, outside}), (std::vector<COLORREF>{RGB(0, 255, 255), kWhite, kUnder}));
        // The second bar's level is clamped to 100: full at both probes.
        EXPECT_EQ(probe(1, {below, above}), (std::vector<COLORREF>{RGB(255, 255, 0), RGB(255, 255, 0)}));
        // The next open replaces the meter, so the window that points to the old one has to be
        // gone by then.
        DestroyWindow(parent);
        parent = nullptr;
    }
}

TEST_F(InkBars, AConfiguredBarIsAnEmptyBoxAndNoDataIsMarkedWithoutLevels) {
    open(1, 30, 60);
    meter->AttachBar(parent, kFirstBar, 2, 0); // black
    const InkBarLayout l = ComputeInkBarLayout(RECT{0, 0, 30, 60}, 100, 0, kInkBarConfigure);
    const int x = (l.box.left + 1 + l.box.right - l.depth) / 2;
    // A configured bar's level line lies below the front bottom (98 against 97 in the layout
    // table), so even the lowest row probed must be white.
    EXPECT_EQ(probe(0, {{x, l.frontBottom - 1}, {x, l.frontTop + 2}}), (std::vector<COLORREF>{kWhite, kWhite}));

    // The reference follows the meter's own record, so each check below sees the state after the
    // latest call.
    const InkBarRecord& bar = *meter->Bar(0);
    meter->ShowNoData(parent, kFirstBar, 4, 0);
    EXPECT_EQ(bar.state, kInkBarMarked);
    EXPECT_EQ(bar.levels[0], 0);
    EXPECT_EQ(bar.markOn, 0);
    EXPECT_EQ(bar.markKind, 0);
    // With 0 as the fourth argument the bar becomes full and carries a mark; with 1, as below, it
    // ends with the same level and mark values as ShowNoData.
    meter->ShowUnknown(parent, kFirstBar, 4, 0, 0);
    EXPECT_EQ(bar.levels[0], 100);
    EXPECT_EQ(bar.markOn, 1);
    EXPECT_EQ(bar.markKind, 1);
    meter->ShowUnknown(parent, kFirstBar, 4, 1, 0);
    EXPECT_EQ(bar.levels[0], 0);
    EXPECT_EQ(bar.markOn, 0);
    // No data: a black and white checker fills the empty glass.
    const auto checker = probe(0, {{x, l.frontTop + 4}, {x + 1, l.frontTop + 4}});
    // Two neighbouring pixels must differ and each must be pure black or white, which a plain fill
    // or a grey cannot satisfy.
    EXPECT_NE(checker[0], checker[1]);
    for (COLORREF c : checker)
        EXPECT_TRUE(c == kWhite || c == RGB(0, 0, 0)) << std::hex << c;
}

// The English module's marks, drawn over the bar where the placement puts them.
TEST_F(InkBars, AnEmptyBarShowsItsMarkAndAConfiguredOneNone) {
    // The module is loaded as a data file, which gives access to its resources without running its
    // code.
    const std::u16string path = vkr::toUtf16(vkr::testing::outDir().string()) + u"/UitextE.dll";
    HMODULE english = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(english, nullptr);
    open(1, 40, 120, english);
    meter->AttachBar(parent, kFirstBar, 3, 0);
    // Counts mark pixels in two middle columns on every second row. Each row calls probe, so the
    // bar is painted afresh 60 times per count.
    auto reds = [&] {
        int count = 0;
        for (int y = 0; y < 120; y += 2)
            for (const COLORREF c : probe(0, {{19, y}, {20, y}}))
                count += c == RGB(0xD0, 0x20, 0x20) ? 1 : 0;
        return count;
    };
    // The bar is only configured here, so a zero count shows that the red comes from the mark and
    // not from the bar itself.
    EXPECT_EQ(reds(), 0);
    meter->SetLevels(parent, kFirstBar, kInkBarEmpty, nullptr, 1, 0, 0);
    EXPECT_GT(reds(), 0);
    const InkBarRecord& bar = *meter->Bar(0);
    EXPECT_EQ(bar.markId, kInkMarkEmpty);
    EXPECT_EQ(bar.markSize, 32);
    EXPECT_EQ(bar.placement, 0);
    // The window is destroyed before the module is freed, so no repaint can ask for a mark from an
    // unloaded module.
    DestroyWindow(parent);
    parent = nullptr;
    FreeLibrary(english);
}

} // namespace
