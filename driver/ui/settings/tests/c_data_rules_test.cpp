// The page geometry and the setting rules of the settings object, over the installed VK-R2200 model.
#include "c_data.h"

#include "driver_dev_mode.h"
#include "installed_printer.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace {

// Checks the rules that keep a label printer's DEVMODE consistent: page geometry, setters,
// watermark, gap file, label sizes, sources and finishing. The fixture owns the DEVMODE bytes in
// block and gives the settings object a pointer to them, so both work on the same memory: a test
// writes fields through dm(), runs a rule and reads the fields back. Where a rule depends on an
// answer of the model, a small subclass overrides that lookup. Objects made by Create go back
// through CData::Release, which this deleter calls.
struct RulesReleased {
    void operator()(CData* d) const { CData::Release(d); }
};
using RulesSettings = std::unique_ptr<CData, RulesReleased>;

// Media 2003 (matte label) has the modes 127 (360 x 360), 130 (720 x 360) and 230 (720 x 720).
constexpr int kMatteLabel = 2003;

// Writes the two fields and runs no rule, so the geometry is out of date until RecalcPrintGeometry
// or a setter runs.
void useMode(DriverDevMode& d, int media, int mode) {
    d.pvMediaTypeId = media;
    d.pvModeId = static_cast<int16_t>(mode);
}

// A custom paper of w x l (0.1 mm) as both the paper and the output paper, at the first source.
void customPaper(DriverDevMode& d, int w, int l) {
    d.dmPublic.dmPaperSize = 256;
    d.pvOutputPaperSize = 256;
    d.pvCustomWidth = w;
    d.pvCustomLength = l;
    d.dmPublic.dmPaperWidth = static_cast<short>(w);
    d.dmPublic.dmPaperLength = static_cast<short>(l);
    d.dmPublic.dmDefaultSource = 256;
    d.pvPaperSourceIndex = 0;
    d.dmPublic.dmOrientation = 1;
    d.pvMultiPage = 1;
    d.pvZoom = 100;
    d.dmPublic.dmDuplex = 1;
}

class SettingRules : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        // The base SetUp has to come first, since it installs the printer; dm() needs block filled
        // before the two calls below.
        block = driverDevMode();
        useMode(dm(), kMatteLabel, 127);
        customPaper(dm(), 1000, 1500);
    }
    DriverDevMode& dm() { return *asDevMode(block); }
    // The gap settings file in the log folder of the settings.
    std::filesystem::path gapFile(const char* text = nullptr) {
        std::filesystem::create_directories(machine.path(u"C:\\Logs"));
        // Seven characters and the zero, 8 units of 2 bytes.
        std::memcpy(dm().pvLogFilePath, u"C:\\Logs", 16);
        const auto file = machine.path(u"C:\\Logs\\gapsetting.ini");
        if (text != nullptr)
            std::ofstream(file) << text;
        return file;
    }
    // The object keeps working on the bytes of block, so block must outlive it and must not be
    // resized while it is in use. A null result means Create failed, which the tests check first.
    RulesSettings make() {
        return RulesSettings(
            CData::Create(block.data(), printer, printerName.c_str(), driverName.c_str(), 0));
    }
    std::vector<uint8_t> block;
};

} // namespace

// ---- Geometry ------------------------------------------------------------------------------------------

TEST_F(SettingRules, LayoutCodeFollowsTheLayoutOptions) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    struct Case {
        uint32_t paperFlags;
        int multiPage, duplex;
        uint32_t flags964, layoutFlags;
        // The parts add up. The last case has 1 for the reduction, 4 for several pages on a sheet,
        // 0x10 for duplex, 0x2000 for flag 32 and 0x40 for the layout flag: 0x2055. A poster gives
        // 8, and paper flag 1 alone adds 2, hence 10.
        int code;
    } cases[] = {
        {0, 1, 1, 0, 0, 0},           {1 | 2, 1, 1, 0, 0, 1}, {1, 1, 1, 0, 0, 2},   {0, 2, 1, 0, 0, 4},
        {0, 3, 1, 0, 0, 4},           {0, -2, 1, 0, 0, 8},    {1, -1, 1, 0, 0, 10}, {0, 1, 2, 0, 0, 0x10},
        {0, 1, 3, 4, 0, 0x2010},      {0, 1, 2, 1, 0, 0x20},  {0, 1, 1, 1, 0, 0},   {0, 1, 1, 0, 4, 0x40},
        {1 | 2, 2, 3, 32, 4, 0x2055},
    };
    for (const Case& c : cases) {
        dm().pvPaperFlags = c.paperFlags;
        dm().pvMultiPage = static_cast<int16_t>(c.multiPage);
        dm().dmPublic.dmDuplex = static_cast<short>(c.duplex);
        dm().pvFlags964 = c.flags964;
        dm().pvLayoutFlags = c.layoutFlags;
        EXPECT_EQ(s->GetLayoutCode(), c.code) << c.paperFlags << " " << c.multiPage << " " << c.duplex;
    }
}

TEST_F(SettingRules, PosterPrintsTheFinestModesAtHalfResolution) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    struct Case {
        // A poster halves mode 230 from 720 x 720 to 360 x 360. Mode 130 with 720 x 360 and mode
        // 127 stay as they are, and so does mode 230 without a poster.
        int mode, multiPage, x, y;
    } cases[] = {{230, -2, 360, 360}, {130, -2, 720, 360}, {230, 1, 720, 720}, {127, -4, 360, 360}};
    for (const Case& c : cases) {
        useMode(dm(), kMatteLabel, c.mode);
        dm().pvMultiPage = static_cast<int16_t>(c.multiPage);
        s->RecalcPrintGeometry(0);
        EXPECT_EQ(dm().dmPublic.dmPrintQuality, c.x) << c.mode;
        EXPECT_EQ(dm().dmPublic.dmYResolution, c.y) << c.mode;
        EXPECT_EQ(dm().pvResolution[0], c.x) << c.mode;
        EXPECT_EQ(dm().pvResolution[1], c.y) << c.mode;
        EXPECT_EQ(dm().pvPair9816[0], c.mode == 127 ? 360 : 720) << c.mode; // the record's print resolution
    }
}

TEST_F(SettingRules, OwnScaleZoomStaysWithinTenToHundred) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    dm().pvPaperFlags = 8;
    // The limited value is written back to pvZoom. Zero counts as too small and becomes 10, not
    // 100.
    for (auto [zoom, want] : {std::pair{5, 10}, {150, 100}, {55, 55}, {0, 10}}) {
        dm().pvZoom = static_cast<uint16_t>(zoom);
        s->RecalcPrintGeometry(0);
        EXPECT_EQ(dm().pvZoom, want) << zoom;
    }
}

// The test's own reading of the geometry: custom paper, margins of 21/360 inch (none borderless),
// one method a layout family.
namespace {

// Margins 0 and 2 lie along x, 1 and 3 along y. The printable size is kept apart from the extent
// because a poster may make it larger than the sheet.
struct Expected {
    int32_t extent[2], margins[4], resolution[2], printable[2];
    int zoom;
};

// The index of the first model paper with that id, -1 when none.
int modelPaper(CData& s, int id) {
    int n = 0;
    s.GetPaperSizeCount(&n);
    for (int i = 0; i < n; ++i) {
        int v = 0;
        // An index counts only if its getter succeeds, so a failed read cannot match through the
        // preset 0.
        if (s.GetPaperSizeAt0(static_cast<WORD>(i), &v) && v == id)
            return i;
    }
    return -1;
}

// 0.1 mm to 1/360 inch, rounded by adding half of 254. 1000 gives 360127 / 254 = 1417. Meant for
// sizes that are not negative.
int to360(int v) {
    return (v * 360 + 127) / 254;
}

// Works out by hand what RecalcPrintGeometry should store. P is the printable area of the logical
// page, Q that of the output paper. The layout gives a scaled resolution e9 and a printable size
// p10, from which extents, margins and zoom follow. The integer divisions stand in the order the
// expected values need, so rearranging them can move a result by a dot.
Expected expectedGeometry(int w, int l, int rx, int ry, bool borderless, int multiPage, uint32_t paperFlags,
                          int zoom) {
    const int m = borderless ? 0 : 21;
    // The size is rounded at 360 first and scaled afterwards. 500 gives 709 and so 1418 dots at
    // 720, where a direct conversion would give 1417.
    const int64_t W = to360(w) * rx / 360, L = to360(l) * ry / 360;
    const int64_t mx = m * rx / 360, my = m * ry / 360;
    // The output paper keeps its margins; the logical one loses them under a reduction.
    const bool reduced = (paperFlags & (2 | 8)) && multiPage > 0;
    const int64_t lmx = reduced ? 0 : mx, lmy = reduced ? 0 : my;
    const int64_t Pw = W - 2 * lmx, Ph = L - 2 * lmy, Qw = W - 2 * mx, Qh = L - 2 * my;
    int64_t e9x = rx, e9y = ry, p10x = 0, p10y = 0;
    // 20 dots at 360 and 40 at 720, the same distance on paper.
    const int64_t gap = rx * 20 / 360;
    // One resolution serves both directions, so the page keeps its proportions; the printable size
    // follows from it, rounded to the nearest dot.
    auto fit = [&](int64_t e) {
        e9x = e9y = e;
        p10x = (Pw * e + rx / 2) / rx;
        p10y = (Ph * e + ry / 2) / ry;
    };
    // Flag 1 without flag 2 means a scale chosen by zoom; with flag 2 the page is fitted instead.
    const bool scale = (paperFlags & 1) != 0 && !(paperFlags & 2);
    if (multiPage == 1 && !scale) {
        // At 720 x 360 with equal areas this is min(720, 360) = 360 for both directions, so the
        // horizontal value halves and the zoom below comes out as 50.
        fit(std::min(rx * Qw / Pw, ry * Qh / Ph));
    } else if (multiPage == 1) {
        // The user's zoom replaces the fit: 50 percent of 360 is (360 * 50 + 50) / 100 = 180.
        e9x = (rx * zoom + 50) / 100;
        e9y = (ry * zoom + 50) / 100;
        p10x = (e9x * Pw + rx / 2) / rx;
        p10y = (Ph * e9y + ry / 2) / ry;
    } else if (multiPage == 2 || multiPage == 3) {
        // Two-up halves the longer side of the output. On a portrait sheet a is half the height
        // and b the full width, because the pages lie turned; four-up halves both sides.
        const int64_t a = multiPage == 3 ? Qw / 2 : Qw < Qh ? Qh / 2 : Qw / 2;
        const int64_t b = multiPage == 3 ? Qh / 2 : Qw < Qh ? Qw : Qh;
        fit(std::min(rx * (a - gap) / Pw, ry * (b - gap) / Ph));
    } else {
        // A poster of -n spreads over n + 1 sheets in each direction, so -1 means 2 x 2 and -3
        // means 4 x 4.
        const int64_t n = -multiPage;
        const int64_t e = std::min(Qw * (n + 1) * rx / Pw, Qh * (n + 1) * ry / Ph);
        e9x = e9y = e;
        p10x = e * Pw / rx;
        p10y = e * Ph / ry;
    }
    // If either direction exceeds the device, both go back to its resolution, but p10 keeps the
    // size computed before. With -1 on a page 1000 wide at 360, e is 720 and falls back to 360,
    // while the printable width stays 720 * 1375 / 360 = 2750.
    if (e9x > rx || e9y > ry)
        e9x = rx, e9y = ry;
    Expected out{};
    out.resolution[0] = static_cast<int32_t>(e9x);
    out.resolution[1] = static_cast<int32_t>(e9y);
    out.printable[0] = static_cast<int32_t>(p10x);
    out.printable[1] = static_cast<int32_t>(p10y);
    if (e9x == rx && e9y == ry) {
        out.extent[0] = static_cast<int32_t>(W);
        out.extent[1] = static_cast<int32_t>(L);
        out.margins[0] = out.margins[2] = static_cast<int32_t>(lmx);
        out.margins[1] = out.margins[3] = static_cast<int32_t>(lmy);
    } else {
        out.extent[0] = static_cast<int32_t>(W * e9x / rx);
        out.extent[1] = static_cast<int32_t>(L * e9y / ry);
        out.margins[0] = static_cast<int32_t>((lmx * e9x + rx / 2) / rx);
        out.margins[1] = static_cast<int32_t>((lmy * e9y + ry / 2) / ry);
        // The far margins take what the extent leaves after the printable size and the near
        // margin, so the parts add up. Rounding could push the rest below zero, hence the limit.
        out.margins[2] = static_cast<int32_t>(std::max<int64_t>(0, out.extent[0] - p10x - out.margins[0]));
        out.margins[3] = static_cast<int32_t>(std::max<int64_t>(0, out.extent[1] - p10y - out.margins[1]));
    }
    // N-up and poster layouts measure their zoom against the page at 100 percent, the same method.
    if (multiPage != 1) {
        out.zoom = 100;
    } else {
        // The smaller of the two percentages counts, so the stored zoom never promises more than
        // the tighter direction gives.
        const int zx = static_cast<int>(e9x * 100 / rx), zy = static_cast<int>(e9y * 100 / ry);
        out.zoom = std::clamp(std::min(zx, zy), 1, 100);
    }
    return out;
}

} // namespace

TEST_F(SettingRules, GeometryFollowsTheLayoutMethods) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    // Sizes in 0.1 mm: upright, twice as wide as high, and four times as high as wide, so both
    // directions get to be the tighter one.
    const int papers[][2] = {{1000, 1500}, {1016, 508}, {500, 2000}};
    const int modes[][3] = {{127, 360, 360}, {130, 720, 360}, {230, 720, 720}};
    // Each entry is pages, paper flags and zoom. With the papers, the modes and the two border
    // states this makes 3 * 3 * 2 * 6 = 108 rounds.
    const int layouts[][3] = {{1, 0, 100}, {1, 1, 50}, {2, 0, 100}, {3, 0, 100}, {-1, 0, 100}, {-3, 0, 100}};
    for (const auto& paper : papers)
        for (const auto& mode : modes)
            for (bool borderless : {false, true})
                for (const auto& layout : layouts) {
                    // Everything is set again in each round, because RecalcPrintGeometry writes
                    // pvZoom back and the next layout must not start from that value.
                    customPaper(dm(), paper[0], paper[1]);
                    useMode(dm(), kMatteLabel, mode[0]);
                    // Flag 2 of this field makes the page borderless, which takes the margins of
                    // 21 to 0.
                    dm().pvFlags952 = borderless ? 2 : 0;
                    dm().pvMultiPage = static_cast<int16_t>(layout[0]);
                    dm().pvPaperFlags = static_cast<uint32_t>(layout[1]);
                    dm().pvZoom = static_cast<uint16_t>(layout[2]);
                    s->RecalcPrintGeometry(0);
                    // The expected side has to apply the poster rule itself: of the three modes
                    // just 720 x 720 is halved, so 720 x 360 keeps its horizontal 720.
                    const int rx = layout[0] < 0 && mode[1] == 720 && mode[2] == 720 ? 360 : mode[1];
                    const int ry = layout[0] < 0 && mode[1] == 720 && mode[2] == 720 ? 360 : mode[2];
                    const Expected e = expectedGeometry(paper[0], paper[1], rx, ry, borderless, layout[0],
                                                        static_cast<uint32_t>(layout[1]), layout[2]);
                    const std::string what = std::to_string(paper[0]) + "x" + std::to_string(paper[1]) +
                                             " mode " + std::to_string(mode[0]) +
                                             (borderless ? " borderless" : "") + " layout " +
                                             std::to_string(layout[0]) + "/" + std::to_string(layout[1]);
                    EXPECT_EQ(std::vector<int32_t>(dm().pvOutputExtent, dm().pvOutputExtent + 2),
                              std::vector<int32_t>(e.extent, e.extent + 2))
                        << what;
                    EXPECT_EQ(std::vector<int32_t>(dm().pvOutputMargins, dm().pvOutputMargins + 4),
                              std::vector<int32_t>(e.margins, e.margins + 4))
                        << what;
                    EXPECT_EQ(std::vector<int32_t>(dm().pvResolution2, dm().pvResolution2 + 2),
                              std::vector<int32_t>(e.resolution, e.resolution + 2))
                        << what;
                    EXPECT_EQ(dm().pvDword860, static_cast<uint32_t>(e.printable[0])) << what;
                    EXPECT_EQ(dm().pvDword864, static_cast<uint32_t>(e.printable[1])) << what;
                    EXPECT_EQ(dm().pvZoom, e.zoom) << what;
                    // The output paper itself is never scaled.
                    EXPECT_EQ(dm().pvPaperExtent[0], to360(paper[0]) * rx / 360) << what;
                }
}

TEST_F(SettingRules, TwoUpSplitsTheLongSideOfTheOutput) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    // ScaleForLayout takes the device resolution from the DEVMODE and not from its arguments.
    dm().pvResolution[0] = dm().pvResolution[1] = 360;
    const int32_t P[2] = {1000, 1500};
    struct Case {
        int multiPage;
        int32_t Q[2];
        int a, b; // the cell
    } cases[] = {
        {2, {1000, 1500}, 750, 1000}, // portrait: the height is split
        {2, {1500, 1000}, 750, 1000}, // landscape: the width is split
        {3, {1000, 1500}, 500, 750},
    };
    for (const Case& c : cases) {
        dm().pvMultiPage = static_cast<int16_t>(c.multiPage);
        int32_t e9[2] = {}, e10[2] = {};
        s->ScaleForLayout(P, c.Q, e9, e10);
        // For the first case: 360 * 730 / 1000 = 262 and 360 * 980 / 1500 = 235, so 235 wins. The
        // 20 is the gap between the pages at 360. The printable width is then (1000 * 235 + 180) /
        // 360 = 653.
        const int e = std::min(360 * (c.a - 20) / 1000, 360 * (c.b - 20) / 1500);
        EXPECT_EQ(e9[0], e) << c.multiPage << " " << c.Q[0];
        EXPECT_EQ(e9[1], e);
        EXPECT_EQ(e10[0], (1000 * e + 180) / 360);
    }
    // A zero printable size writes nothing.
    const int32_t none[2] = {0, 1500};
    // The -1 would survive only if the function leaves the output alone; the check comes before a
    // division by the zero width.
    int32_t e9[2] = {-1, -1}, e10[2] = {-1, -1};
    s->ScaleForLayout(none, cases[0].Q, e9, e10);
    EXPECT_EQ(e9[0], -1);
}

TEST_F(SettingRules, BindingMarginWidensTheBindingSide) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    dm().dmPublic.dmDuplex = 2;
    dm().pvBindingMargin = 100; // 0.01 inch: 360/360 inch
    const int32_t size[2] = {1440, 2160};
    struct Case {
        // The side is an index into the margins. Edges 0, 1 and 2 mean sides 0, 2 and 1 on a
        // portrait page, and 1, 3 and 2 on a landscape page.
        int orientation, edge, side;
    } cases[] = {{1, 0, 0}, {1, 1, 2}, {1, 2, 1}, {2, 0, 1}, {2, 1, 3}, {2, 2, 2}};
    for (const Case& c : cases) {
        dm().dmPublic.dmOrientation = static_cast<short>(c.orientation);
        dm().pvBindingEdge = static_cast<uint16_t>(c.edge);
        // Set again for each case, since the function changes the margins in place.
        int32_t margins[4] = {21, 21, 21, 21}, ext[4] = {};
        s->AddBindingMargin(size, margins, ext);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(margins[i], i == c.side ? 360 : 21) << c.orientation << " " << c.edge << " " << i;
            // The margin grows to the binding width rather than by it: 21 becomes 360, not 381,
            // and ext reports the difference of 339.
            EXPECT_EQ(ext[i], i == c.side ? 339 : 0) << c.orientation << " " << c.edge << " " << i;
        }
    }
    // Booklets and the flag-32 kind take no binding margin.
    dm().pvFlags964 = 32;
    int32_t margins[4] = {21, 21, 21, 21}, ext[4] = {};
    s->AddBindingMargin(size, margins, ext);
    EXPECT_EQ(margins[1], 21);
}

namespace {

// A paper whose margin record is fixed, with or without kind 3.
class FixedMargins : public CData {
public:
    using CData::CData;
    int32_t record[4] = {10, 20, 30, 50};
    int kind3 = 1;
    // Ignores which paper and source are asked for, so ComputePaperMargins always starts from the
    // record the test has chosen.
    int GetPaperMarginRecord(int32_t margins[4], int, int) override {
        std::memcpy(margins, record, sizeof record);
        return kind3;
    }
};

} // namespace

TEST_F(SettingRules, EqualisedMarginsMoveTheExcessBottomToTheTop) {
    // Built directly and not through Create, so there is no null to test for and IsValid takes
    // that place.
    FixedMargins s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    // Flag 1 switches the equalising on. Left and right both take the larger value, and the result
    // is right minus left: 30 - 10 = 20, or 30 - 40 = -10 in the last case. Without kind 3 top and
    // bottom do the same, so 20 and 50 become 50 and 50.
    dm().pvFlags952 = 1;
    struct Case {
        int32_t record[4];
        int kind3;
        int32_t want[4];
        int result;
    } cases[] = {
        {{10, 20, 30, 50}, 1, {30, 28, 30, 50}, 20},
        {{10, 20, 30, 30}, 1, {30, 20, 30, 20}, 20},
        {{40, 20, 30, 50}, 0, {40, 50, 40, 50}, -10},
    };
    for (const Case& c : cases) {
        std::memcpy(s.record, c.record, sizeof c.record);
        s.kind3 = c.kind3;
        int32_t margins[4] = {};
        EXPECT_EQ(s.ComputePaperMargins(margins, 1001, 1), c.result);
        EXPECT_EQ(std::vector<int32_t>(margins, margins + 4), std::vector<int32_t>(c.want, c.want + 4));
    }
    // Turned once by 180 degrees, the sides swap.
    const int32_t plain[4] = {10, 20, 30, 50};
    std::memcpy(s.record, plain, sizeof plain);
    dm().pvFlags952 = 0;
    // Left swaps with right and top with bottom: 10, 20, 30, 50 becomes 30, 50, 10, 20. The result
    // is 0 because equalising is off.
    dm().pvLayoutFlags = 256;
    int32_t margins[4] = {};
    EXPECT_EQ(s.ComputePaperMargins(margins, 1001, 1), 0);
    EXPECT_EQ(std::vector<int32_t>(margins, margins + 4), (std::vector<int32_t>{30, 50, 10, 20}));
}

// ---- Setters and change kinds --------------------------------------------------------------------------

TEST_F(SettingRules, RejectedAndUnchangedValuesRunNoRule) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    s->RecalcPrintGeometry(0);
    // A copy of the whole DEVMODE, so a change to any field is noticed, not just to the one the
    // setter is named after.
    const auto before = block;
    // Orientations are 1 and 2, so 3 is refused; the 1 page asked for below is the value
    // customPaper stored already.
    s->ChangeOrientation(3);
    EXPECT_EQ(block, before);
    s->ChangeMultiPage(1);
    EXPECT_EQ(block, before);
    s->ChangeColorKind(5);
    EXPECT_EQ(block, before);
    s->ChangeSelectionState(dm().pvSelectionState);
    EXPECT_EQ(block, before);
}

TEST_F(SettingRules, ChangeKindsStoreTheirValues) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    dm().pvDword364 = 1;
    // The first argument names the setting and the second is the value. 3 is not a value of
    // setting 11, so the 1 stays; 2 is accepted.
    s->ApplySettingChange(11, 3);
    EXPECT_EQ(dm().pvDword364, 1u);
    s->ApplySettingChange(11, 2);
    EXPECT_EQ(dm().pvDword364, 2u);
    // The value lies in the three bits of mask 0xE00. Both old bits have to go before 0x400 is
    // set, or the field would mix two values; an unknown 7 clears the field and leaves it empty.
    dm().pvFlags444 = 0xA00;
    s->ApplySettingChange(20, 1);
    EXPECT_EQ(dm().pvFlags444 & 0xE00, 0x400u);
    s->ApplySettingChange(20, 7);
    EXPECT_EQ(dm().pvFlags444 & 0xE00, 0u);
    s->ApplySettingChange(18, 1);
    EXPECT_EQ(dm().pvFlags444 & 8, 8u);
    // The value is an index into a table, so 1 stores 220. Unlike setting 20, an index outside it
    // keeps the old value.
    dm().pvWord350 = 150;
    s->ApplySettingChange(13, 1);
    EXPECT_EQ(dm().pvWord350, 220);
    s->ApplySettingChange(13, 5); // outside the table: nothing stored
    EXPECT_EQ(dm().pvWord350, 220);
    s->ApplySettingChange(12, 4);
    EXPECT_EQ(dm().pvColorMode, 4);
    EXPECT_EQ(s->IsColorModeIndirect(), 1);
    // A print mode that exists leaves the selection as it is.
    dm().pvSelectionState = 0;
    s->ApplySettingChange(3, 0);
    EXPECT_EQ(dm().pvSelectionState, 0);
    // Media and mode that name no print mode fall back to the first preset.
    useMode(dm(), kMatteLabel, 999);
    s->ApplySettingChange(6, 0);
    EXPECT_EQ(dm().pvSelectionState, 1);
}

TEST_F(SettingRules, NoPrintModeAppliesTheFirstPreset) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    useMode(dm(), kMatteLabel, 999);
    // The whole record; the model data's settings pointer starts 16 bytes into it.
    const uint8_t* first = s->RecordBytes(33, 0, nullptr);
    ASSERT_NE(first, nullptr);
    // Two ways to the same memory: the settings pointer must land 16 bytes into the record that
    // RecordBytes returns.
    ASSERT_EQ(s->GetPrintSettingPointer(0), first + 16);
    s->ApplySettingChange(3, 0);
    EXPECT_EQ(dm().pvSelectionState, 1);
    // Up to the option bytes the model may keep, the DEVMODE holds the record.
    EXPECT_EQ(std::memcmp(&dm().pvPresetIndex, first, 408 - 328), 0);
}

TEST_F(SettingRules, BindingMarginIsKeptInItsRange) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    dm().pvFlags964 = 16; // 0.1 mm: 30..300
    // A value outside the range is limited, not refused as in other setters: 5 becomes 30 and 400
    // becomes 300.
    for (auto [v, want] : {std::pair{5, 30}, {120, 120}, {400, 300}}) {
        s->ChangeBindingMargin(v);
        EXPECT_EQ(dm().pvBindingMargin, want) << v;
    }
}

namespace {

// Counts the geometry runs and answers a chosen kind word for the current paper.
class CountingRules : public CData {
public:
    using CData::CData;
    int geometry = 0, paperKind = 0;
    // Still runs the real geometry, so results stay the same. As the method is virtual, runs that
    // other rules start are counted as well.
    int RecalcPrintGeometry(int a) override {
        ++geometry;
        return CData::RecalcPrintGeometry(a);
    }
    int GetCurrentPaperSizeKind() override { return paperKind; }
};

} // namespace

TEST_F(SettingRules, MultiPageRulesKeepOrderDuplexAndPaperKind) {
    CountingRules s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    s.RecalcPrintGeometry(0);
    // From two-up to normal the two-up order kind 2 goes; from four-up it stays.
    for (auto [from, want] : {std::pair{2, 0}, {3, 2}}) {
        dm().pvMultiPage = static_cast<int16_t>(from);
        dm().pvNupMode = 2;
        dm().pvPosterFlags = 9;
        s.ChangeMultiPage(1);
        EXPECT_EQ(dm().pvNupMode, want) << from;
        EXPECT_EQ(dm().pvPosterFlags, 0u);
    }
    // A poster turns duplex off before the geometry is laid out again.
    dm().dmPublic.dmDuplex = 2;
    s.ChangeMultiPage(-2);
    EXPECT_EQ(dm().dmPublic.dmDuplex, 1);
    EXPECT_EQ(dm().pvMultiPage, -2);
    // Turning a portrait page to landscape with two-up selected takes order kind 2.
    s.ChangeMultiPage(2);
    // Set after the change to two-up, so that the 2 found below can come only from turning the
    // page.
    dm().pvNupMode = 0;
    s.ChangeOrientation(2);
    EXPECT_EQ(dm().pvNupMode, 2);
    // A paper of kind 2 or 3 takes the page back to normal without the multi-page rule.
    s.paperKind = 3;
    dm().pvLayoutFlags = 64;
    dm().pvNupMode = 2;
    // Two things show that ChangeMultiPage was not used: the geometry count stands still, and the
    // order kind stays 2, which a change from two-up to normal would have set to 0.
    const int before = s.geometry;
    s.CheckMultiPageAllowed();
    EXPECT_EQ(dm().pvMultiPage, 1);
    EXPECT_EQ(dm().pvLayoutFlags & 64, 0u);
    EXPECT_EQ(dm().pvNupMode, 2);
    EXPECT_EQ(s.geometry, before);
}

TEST_F(SettingRules, ColourRulesOfKindPresetAndOption) {
    CountingRules s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    dm().pvColorKind = 1;
    dm().dmPublic.dmColor = 2;
    // The colour kind already stored runs nothing, not even the geometry.
    const auto before = block;
    s.ChangeColorKind(1);
    EXPECT_EQ(block, before);
    EXPECT_EQ(s.geometry, 0);
    // Preset 4 has the fixed colour mode 3.
    s.ApplyColorPreset(4);
    EXPECT_EQ(dm().pvColorPreset, 4);
    EXPECT_EQ(dm().pvColorMode, 3);
    // The first allowed value in the order 3, 1, 2, 0 replaces one the mode does not allow.
    CData::PrintModeOptions options{};
    // With these two bits 2 is not allowed and gives way to 3, the first in the order. 1 is
    // allowed and stays, although 3 would come before it.
    options.allowed342 = 1 | 2;
    dm().pvWord342 = 2;
    s.ApplyOptionRecordKind(options);
    EXPECT_EQ(dm().pvWord342, 3);
    dm().pvWord342 = 1;
    s.ApplyOptionRecordKind(options);
    EXPECT_EQ(dm().pvWord342, 1);
    // The resolution of the print mode, halved only in the public fields for a poster.
    useMode(dm(), kMatteLabel, 230);
    dm().pvMultiPage = -1;
    // This step alone leaves pvResolution at 720. RecalcPrintGeometry halves that field too, as
    // the poster test shows, so the two cannot stand in for each other.
    s.ApplyPrintModeResolution();
    EXPECT_EQ(dm().dmPublic.dmPrintQuality, 360);
    EXPECT_EQ(dm().pvResolution[0], 720);
}

TEST_F(SettingRules, ColourPresetsThatMakeThePageColourSetDmColour) {
    for (int preset : {1, 2}) {
        RulesSettings s = make();
        ASSERT_NE(s, nullptr);
        // All objects share block, so the fields are put back to a monochrome page before each
        // preset; dmColor 1 is monochrome and 2 is colour.
        dm().pvColorKind = 0;
        dm().dmPublic.dmColor = 1;
        dm().pvColorPreset = 0;
        s->ApplySettingChange(7, preset);
        EXPECT_EQ(dm().pvColorPreset, preset);
        EXPECT_EQ(dm().pvColorKind, 1) << preset;
        EXPECT_EQ(dm().dmPublic.dmColor, 2) << preset;
    }
}

TEST_F(SettingRules, QualityPresetsMatchTheRecordsColourKindAndQuality) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    int groupA = 0;
    ASSERT_TRUE(s->GetPrintSettingCountA(&groupA));
    // Reads a signed 16-bit number, low byte first, at a byte offset of the record: 0 holds the
    // preset index, 2 the quality and 12 the colour kind.
    auto field = [&](int i, int at) {
        const uint8_t* r = s->RecordBytes(33, static_cast<WORD>(i), nullptr);
        return static_cast<int>(static_cast<int16_t>(r[at] | r[at + 1] << 8));
    };
    int checked = 0;
    for (int kind : {0, 1}) {
        for (int quality : {1, 2, 3}) {
            // Applying a preset rewrites these fields, so they are set again in each round, and
            // the media index is read after that.
            dm().pvSelectionState = 1;
            dm().pvColorKind = static_cast<int16_t>(kind);
            dm().dmPublic.dmColor = static_cast<short>(kind == 0 ? 1 : 2);
            const int media = s->CurrentMediaIndex();
            int want = -1;
            // Stops at the first record that fits, since the rule is expected to take the earliest
            // one too. Only the records of group A are looked at.
            for (int i = 0; i < groupA && want < 0; ++i)
                if (field(i, 12) == kind && s->GetPrintSettingMediaIndex(static_cast<WORD>(i)) == media &&
                    field(i, 2) == quality)
                    want = i;
            // A colour kind and quality without a preset is skipped. The count of checked pairs at
            // the end keeps the test from passing without having tried one.
            if (want < 0)
                continue;
            ++checked;
            s->ApplySettingChange(2, quality);
            EXPECT_EQ(dm().pvPresetIndex, field(want, 0)) << kind << " " << quality;
            EXPECT_EQ(dm().pvQualityLevel, quality) << kind << " " << quality;
            EXPECT_EQ(dm().pvColorKind, kind) << kind << " " << quality;
            EXPECT_EQ(dm().dmPublic.dmColor, kind == 0 ? 1 : 2) << kind << " " << quality;
        }
    }
    EXPECT_GT(checked, 0); // the model has presets of the matte label by quality
}

TEST_F(SettingRules, ReductionOffTakesTheOutputPaperBack) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    dm().pvPaperFlags = 1 | 2;
    dm().pvZoom = 50;
    // Unlike the paper itself, which is 256, so the output paper below can only have come from
    // dmPaperSize.
    dm().pvOutputPaperSize = 1002;
    s->SetPaperFitMode(0);
    EXPECT_EQ(dm().pvPaperFlags, 0u);
    EXPECT_EQ(dm().pvOutputPaperSize, 256);
    EXPECT_EQ(dm().pvZoom, 100);
    // Fit to page keeps the output paper and marks the reduction.
    s->SetPaperFitMode(2);
    EXPECT_EQ(dm().pvPaperFlags, 1u | 2u);
    EXPECT_EQ(s->GetLayoutCode(), 1);
}

// ---- Watermark -----------------------------------------------------------------------------------------

TEST_F(SettingRules, WatermarkPositions) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    // The size of the mark on a page taken as 10000 x 10000. Position 5 sits at the right and in
    // the middle: left 10000 - 2000 = 8000 and top (10000 - 1000) / 2 = 4500.
    const int W = 2000, H = 1000;
    struct Case {
        int position;
        int32_t rect[4];
    } cases[] = {
        {1, {0, 0, 2000, 1000}},
        {2, {4000, 0, 6000, 1000}},
        {3, {8000, 0, 10000, 1000}},
        {4, {0, 4500, 2000, 5500}},
        {5, {8000, 4500, 10000, 5500}},
        {6, {0, 9000, 2000, 10000}},
        {7, {4000, 9000, 6000, 10000}},
        {8, {8000, 9000, 10000, 10000}},
        {0, {4000, 4500, 6000, 5500}},
        {10, {4000, 4500, 6000, 5500}},
        // Position 9 keeps the centre of the rectangle it had.
        {9, {1000, 1500, 3000, 2500}},
    };
    for (const Case& c : cases) {
        // Restored for each case because the call overwrites it and position 9 reads it. Its
        // centre is (2000, 2000), so the new rectangle runs from 1000 to 3000 and from 1500 to
        // 2500.
        const int32_t old[4] = {0, 1000, 4000, 3000};
        std::memcpy(dm().pvWatermarkRect, old, sizeof old);
        dm().pvWatermarkPosition = static_cast<int16_t>(c.position);
        s->PlaceWatermarkRect(W, H);
        EXPECT_EQ(std::vector<int32_t>(dm().pvWatermarkRect, dm().pvWatermarkRect + 4),
                  std::vector<int32_t>(c.rect, c.rect + 4))
            << c.position;
    }
}

namespace {

// A watermark whose bitmap is a file of the test.
class FileWatermark : public CData {
public:
    using CData::CData;
    std::u16string file;
    // The comma operator stores 0 in out and then returns 1.
    int GetWatermarkKind(WORD, int* out) override { return *out = 0, 1; }
    int GetWatermarkBitmapPath(WORD, WCHAR* buffer, DWORD size) override {
        // The size counts characters, and the closing zero needs one of them; a buffer too small
        // gets nothing.
        if (file.size() + 1 > size)
            return 0;
        std::memcpy(buffer, file.c_str(), (file.size() + 1) * sizeof(WCHAR));
        return 1;
    }
};

// Builds the 14 bytes of the file header and 40 of the info header, without pixels. With an info
// size of 12 width and height are 16-bit numbers at 18 and 20; otherwise they are 32-bit numbers
// at 18 and 22.
std::string bitmapHeader(const char* magic, uint32_t infoSize, int32_t width, int32_t height) {
    std::string h(54, '\0');
    std::memcpy(h.data(), magic, 2);
    std::memcpy(h.data() + 14, &infoSize, 4);
    if (infoSize == 12) {
        const int16_t w = static_cast<int16_t>(width), v = static_cast<int16_t>(height);
        std::memcpy(h.data() + 18, &w, 2);
        std::memcpy(h.data() + 20, &v, 2);
    } else {
        std::memcpy(h.data() + 18, &width, 4);
        std::memcpy(h.data() + 22, &height, 4);
    }
    return h;
}

} // namespace

TEST_F(SettingRules, WatermarkBitmapGivesTheAspectOrSwitchesTheWatermarkOff) {
    FileWatermark s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    s.file = u"C:\\mark.bmp";
    // The aspect is width times 100 by height without its sign: 300 and 150 give 200, also with
    // -150 for a top-down picture, and 100 and 400 give 25. The cut file of 30 bytes still
    // contains both numbers but is refused, because the header is not whole.
    struct Case {
        const char* what;
        std::string bytes;
        bool on;
        int aspect;
    } cases[] = {
        {"bottom-up", bitmapHeader("BM", 40, 300, 150), true, 200},
        {"top-down", bitmapHeader("BM", 40, 300, -150), true, 200},
        {"core header", bitmapHeader("BM", 12, 100, 400), true, 25},
        {"no BM", bitmapHeader("MB", 40, 300, 150), false, 77},
        {"short", bitmapHeader("BM", 40, 300, 150).substr(0, 30), false, 77},
        {"no height", bitmapHeader("BM", 40, 300, 0), false, 77},
    };
    for (const Case& c : cases) {
        std::ofstream(machine.path(s.file), std::ios::binary) << c.bytes;
        dm().pvWatermarkFlags = 1;
        // 77 is none of the right answers, so finding it afterwards means that a bad bitmap did
        // not touch the aspect.
        dm().pvWatermarkAspect = 77;
        s.MeasureWatermarkBitmap();
        EXPECT_EQ(s.TestWatermarkFlag1() != 0, c.on) << c.what;
        EXPECT_EQ(dm().pvWatermarkAspect, c.aspect) << c.what;
    }
    // No file at all switches it off as well.
    std::filesystem::remove(machine.path(s.file));
    dm().pvWatermarkFlags = 1;
    s.MeasureWatermarkBitmap();
    EXPECT_EQ(s.TestWatermarkFlag1(), 0);
}

TEST_F(SettingRules, WatermarkLayoutKeepsTheRectangleWithoutRoom) {
    FileWatermark s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    s.file = u"C:\\mark.bmp";
    std::ofstream(machine.path(s.file), std::ios::binary) << bitmapHeader("BM", 40, 200, 100);
    dm().pvWatermarkFlags = 1;
    dm().pvWatermarkSize = 50;
    dm().pvWatermarkPosition = 1;
    const int32_t extent[2] = {1000, 2000}, margins[4] = {0, 0, 0, 0};
    std::memcpy(dm().pvOutputExtent, extent, sizeof extent);
    std::memcpy(dm().pvOutputMargins, margins, sizeof margins);
    s.LayoutWatermark();
    // Aspect 200 on a 1:2 page: the width limits, 50 percent of it.
    EXPECT_EQ(dm().pvWatermarkRect[2], 5000);
    // 5000 is half the width, 500 of 1000 dots. At aspect 200 that needs 250 dots of height, which
    // is 1250 of 10000 on a page 2000 high.
    EXPECT_EQ(dm().pvWatermarkRect[3], 5000 * 1000 / 2000 * 100 / 200);
    // Side margins of 600 and 400 use up the whole width of 1000. With no room left the old
    // rectangle must stay.
    const int32_t wide[4] = {600, 0, 400, 0};
    std::memcpy(dm().pvOutputMargins, wide, sizeof wide);
    const int32_t rect[4] = {1, 2, 3, 4};
    std::memcpy(dm().pvWatermarkRect, rect, sizeof rect);
    s.LayoutWatermark();
    EXPECT_EQ(std::vector<int32_t>(dm().pvWatermarkRect, dm().pvWatermarkRect + 4),
              (std::vector<int32_t>{1, 2, 3, 4}));
}

// ---- Gap settings file ---------------------------------------------------------------------------------

TEST_F(SettingRules, GapSettingsFileIsRepairedAndClamped) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    // Makes the folder and sets the path but no file, so the first read has to create it with the
    // defaults 20 and 30.
    const auto file = gapFile();
    auto write = [&](const char* text) { std::ofstream(file) << text; };
    auto read = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    dm().pvMediaForm = 0;
    EXPECT_EQ(s->ReadLabelSideGap(), 20);
    EXPECT_NE(read().find("LEFTRIGHT=20"), std::string::npos);
    EXPECT_NE(read().find("LABEL=30"), std::string::npos);
    struct Case {
        const char* text;
        // The side gap is held between 0 and 20, the label gap between 0 and 60. Form 2 answers 0
        // for the side although the file says 15.
        int form, side, label;
    } cases[] = {
        {"[SETTING]\r\nLEFTRIGHT=-5\r\nLABEL=10\r\n", 1, 0, 10},
        {"[SETTING]\r\nLEFTRIGHT=35\r\nLABEL=75\r\n", 3, 20, 60},
        {"[SETTING]\r\nLEFTRIGHT=15\r\nLABEL=-1\r\n", 2, 0, 0},
    };
    for (const Case& c : cases) {
        write(c.text);
        dm().pvMediaForm = static_cast<uint16_t>(c.form);
        EXPECT_EQ(s->ReadLabelSideGap(), c.side) << c.text;
        EXPECT_EQ(s->ReadLabelGap(), c.label) << c.text;
    }
    // A form without side gaps still repairs a missing key.
    write("[SETTING]\r\nLABEL=40\r\n");
    dm().pvMediaForm = 5;
    EXPECT_EQ(s->ReadLabelSideGap(), 0);
    EXPECT_NE(read().find("LEFTRIGHT=20"), std::string::npos);
    // A missing LABEL rewrites both keys.
    write("[SETTING]\r\nLEFTRIGHT=5\r\n");
    EXPECT_EQ(s->ReadLabelGap(), 30);
    dm().pvMediaForm = 0;
    EXPECT_EQ(s->ReadLabelSideGap(), 20);
    // A folder that does not fit the path is neither read nor written.
    std::filesystem::remove(file);
    // Leaves no closing zero in the whole array, so code that looks for the end of the string has
    // to stop at the size of the field.
    for (WCHAR& c : dm().pvLogFilePath)
        c = u'a';
    EXPECT_EQ(s->ReadLabelSideGap(), 20);
    EXPECT_EQ(s->ReadLabelGap(), 30);
    // Now the string ends, but 250 characters and the 15 of \gapsetting.ini make 265, more than
    // the 260 of MAX_PATH.
    dm().pvLogFilePath[250] = 0;
    EXPECT_EQ(s->ReadLabelGap(), 30);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Without a log folder nothing is written anywhere.
    dm().pvLogFilePath[0] = 0;
    EXPECT_EQ(s->ReadLabelSideGap(), 20);
    EXPECT_FALSE(std::filesystem::exists(machine.path(u"C:\\gapsetting.ini")));
}

// Needs the paper lookup by id and source.
TEST_F(SettingRules, ModelPapersTakeTheirRecordSizeAndMargins) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    dm().dmPublic.dmPaperSize = 1001;
    dm().pvOutputPaperSize = 1001;
    // The position in the paper list goes with the id; the id alone does not say where the record
    // is.
    dm().pvPaperIndex = static_cast<int16_t>(modelPaper(*s, 1001));
    for (auto [mode, x] : {std::pair{127, 360}, {130, 720}}) {
        useMode(dm(), kMatteLabel, mode);
        s->RecalcPrintGeometry(0);
        // The record holds 1/360 inch, 1440 for 4 inches, so 720 dots an inch give 2880. The
        // vertical values stay the same, since both modes print 360 that way.
        EXPECT_EQ(dm().pvPaperExtent[0], 1440 * x / 360) << mode;
        EXPECT_EQ(dm().pvPaperExtent[1], 2160) << mode;
        EXPECT_EQ(dm().pvPaperMargins[0], 21 * x / 360) << mode;
        EXPECT_EQ(dm().pvPaperMargins[1], 21) << mode;
    }
}

// ---- Paper and label geometry --------------------------------------------------------------------------

namespace {

// The paper list position of an id, as the paper lookup answers it.
class PaperPositions : public CData {
public:
    using CData::CData;
    // modelPaper answers -1 for an unknown id, which would be no usable index, so such an id gets
    // position 0.
    int GetPaperListPosition(int id) override { return std::max(0, modelPaper(*this, id)); }
};

} // namespace

TEST_F(SettingRules, PaperSizeDimensionsAreTakenInTenthMillimetres) {
    PaperPositions s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    const int index = s.GetPaperListPosition(1001);
    const int32_t size[2] = {1440, 2880};
    // Changes the model's own record, 8 bytes for two 32-bit numbers. 1440 is 4 inches or 1016
    // tenths of a millimetre, and 2880 is 8 inches or 2032.
    ASSERT_TRUE(s.SetPaperSizeAt8(static_cast<WORD>(index), size, 8));
    s.ApplyPaperSizeDimensions(1001);
    EXPECT_EQ(dm().pvCustomWidthMm, 1016);
    EXPECT_EQ(dm().pvCustomLengthMm, 2032);
    EXPECT_EQ(dm().pvOutputPaperSize, 1001);
    EXPECT_EQ(dm().pvPaperIndex, index);
    EXPECT_EQ(dm().pvPaperFlags & 3, 3u);
}

TEST_F(SettingRules, LabelWidthClasses) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    // Dots mean a width only at a known resolution. At 300 the first class begins at 732 dots,
    // about 62 mm, and the third at 1145, about 97 mm; the cases lie on both sides of these
    // limits.
    dm().pvResolution[0] = 300;
    for (auto [dots, want] : {std::pair{945, 2}, {731, 0}, {732, 1}, {1144, 2}, {1145, 3}, {1322, 4}, {0, 0}})
        EXPECT_EQ(s->ClassifyLabelWidth(dots), want) << dots;
}

TEST_F(SettingRules, PositionAdjustmentKeepsItsSign) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    dm().pvResolution[0] = 720;
    dm().pvResolution[1] = 360;
    dm().pvPositionAdjustH = -25;
    dm().pvPositionAdjustV = 30;
    s->ApplyPositionAdjustment();
    // 25 * 720 / 254 is 70.87, rounded to 71 before the sign returns. Adding 127 to the negative
    // product would give -70, so the amount is rounded without its sign.
    EXPECT_EQ(dm().pvPositionAdjustHDots, -71);
    EXPECT_EQ(dm().pvPositionAdjustVDots, 43);
}

TEST_F(SettingRules, CustomLabelGeometryInDots) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    // Has to run before ApplyMediaGeometry, because it also sets the log folder in which the gaps
    // are looked up.
    gapFile("[SETTING]\r\nLEFTRIGHT=10\r\nLABEL=40\r\n");
    dm().pvMediaForm = 1;
    dm().dmPublic.dmPaperWidth = 1000;
    dm().dmPublic.dmPaperLength = 500;
    dm().pvResolution[0] = 720;
    dm().pvResolution[1] = 360;
    s->ApplyMediaGeometry();
    EXPECT_EQ(dm().pvDword780, 1000u * 720 / 254);
    EXPECT_EQ(dm().pvDword784, (2u * 10 + 1000) * 720 / 254);
    EXPECT_EQ(dm().pvDword788, 500u * 360 / 254);
    EXPECT_EQ(dm().pvDword792, 360u * 40 / 254);
    // Gap and label are added before the conversion: 540 * 360 / 254 = 765, while the separate
    // results 708 and 56 add up to 764.
    EXPECT_EQ(dm().pvDword816, (40u + 500) * 360 / 254);
    // This one is rounded and the sizes above are cut off: 500 at 360 gives 708 there, although
    // 708.66 is nearer to 709.
    EXPECT_EQ(dm().pvLabelGapLeft, (10 * 720 + 127) / 254);
    EXPECT_EQ(dm().pvCustomWidth, 1000);
}

TEST_F(SettingRules, ModelLabelGapsAreTakenOnceAtTheirResolution) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    gapFile("[SETTING]\r\nLEFTRIGHT=20\r\nLABEL=30\r\n");
    const int index = modelPaper(*s, 1001);
    ASSERT_GE(index, 0);
    dm().dmPublic.dmPaperSize = 1001;
    dm().pvPaperIndex = static_cast<int16_t>(index);
    // Two rounds on the same DEVMODE: if the gaps were added to an already widened label, the
    // second result would be too large.
    for (int x : {360, 720}) {
        dm().pvResolution[0] = x;
        dm().pvResolution[1] = 360;
        s->ApplyMediaGeometry();
        // 4 inch plus 2 x 2 mm (28/360 inch each side), then in dots.
        EXPECT_EQ(dm().pvDword784, static_cast<uint32_t>((1440 + 2 * 28) * x / 360)) << x;
        EXPECT_EQ(dm().pvDword780, static_cast<uint32_t>(1440 * x / 360)) << x;
        EXPECT_EQ(dm().pvDword792, static_cast<uint32_t>(43 * 360 / 360)) << x;
        EXPECT_EQ(dm().pvCustomWidth, 1016) << x;
    }
}

TEST_F(SettingRules, LocalePapersFollowTheMeasurementSystem) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    dm().pvPaperSourceIndex = 0;
    // US English measures in inches and gets paper 1001, 4 x 6 inches. The Japanese locale below
    // is metric and gets 1007.
    machine.setSetting("lcid", "0x0409");
    s->SelectLocalePaperPlain();
    EXPECT_EQ(dm().pvOutputPaperSize, 1001);
    machine.setSetting("lcid", "0x0411");
    s->SelectLocalePaperPlain();
    EXPECT_EQ(dm().pvOutputPaperSize, 1007);
    // Both calls answer a position in the paper list; the id has to be read from the record at
    // that position.
    EXPECT_EQ(s->FindAllowedPaperForLocale(1), s->GetDefaultMediaIndex());
    int id = 0;
    s->GetPaperSizeAt0(static_cast<WORD>(s->GetDefaultMediaIndex()), &id);
    EXPECT_EQ(id, 1007);
}

// ---- Source, duplex and finishing ----------------------------------------------------------------------

TEST_F(SettingRules, SourceWithoutDuplexSwitchesDuplexOff) {
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    dm().dmPublic.dmDefaultSource = 257;
    dm().dmPublic.dmDuplex = 2;
    s->ChangeDefaultSource(259, 0);
    EXPECT_EQ(dm().dmPublic.dmDefaultSource, 259);
    // The index is the position in the source list and cannot be worked out from the id: 259 is at
    // 2, not at 259 - 256.
    EXPECT_EQ(dm().pvPaperSourceIndex, 2);
    EXPECT_EQ(dm().dmPublic.dmDuplex, 1);
    // An id the model does not have takes a source it has.
    s->ChangeDefaultSource(999, 0);
    EXPECT_GE(dm().pvPaperSourceIndex, 0);
    EXPECT_LT(dm().pvPaperSourceIndex, 4);
}

namespace {

// A source with chosen flag words, a square-paper answer and a duplex-capable source answer.
class ChosenSource : public CData {
public:
    using CData::CData;
    int flagsA = 0, flagsB = 0, maxLength = 2540;
    int square = 0;
    // Stores the chosen word through out and returns true, so the rules see a successful lookup
    // whatever source index they pass.
    bool GetPaperSourceAt8(WORD, int* out) override { return *out = flagsA, true; }
    bool GetPaperSourceAt12(WORD, int* out) override { return *out = flagsB, true; }
    bool GetPaperSourceAt64(WORD, int* out) override { return *out = maxLength, true; }
    int IsPaperSquare(int) override { return square; }
    int IsPaperSourceAllowedForSourceKind(int, int) override { return 1; }
};

} // namespace

TEST_F(SettingRules, CollateFollowsTheSourceKind) {
    ChosenSource s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    struct Case {
        // Kind 1 collates when asked to, kind 3 in either case; kinds 2 and 4 switch it off, and
        // kind 5 leaves the value that was there.
        int kind, apply, before, after;
    } cases[] = {{1, 1, 0, 1}, {1, 0, 0, 0}, {3, 0, 0, 1}, {3, 1, 0, 1},
                 {2, 1, 1, 0}, {4, 0, 1, 0}, {5, 1, 1, 1}};
    for (const Case& c : cases) {
        s.flagsA = c.kind;
        dm().dmPublic.dmCollate = static_cast<short>(c.before);
        s.SetCollateBySourceKind(c.apply);
        EXPECT_EQ(dm().dmPublic.dmCollate, c.after) << c.kind << " " << c.apply;
    }
}

TEST_F(SettingRules, SquareOutputPaperStaysSingleSided) {
    ChosenSource s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    // The duplex bit of the source is set, so the refusal that follows can only come from the
    // square paper.
    s.flagsA = 0x100000;
    s.square = 1;
    s.ChangeDuplex(3);
    EXPECT_EQ(dm().dmPublic.dmDuplex, 1);
    s.square = 0;
    s.ChangeDuplex(3);
    EXPECT_EQ(dm().dmPublic.dmDuplex, 3);
    // Kind 3 binds at edge 2, and collating is switched on with duplex; the refused change further
    // down leaves it off.
    EXPECT_EQ(dm().pvBindingEdge, 2);
    EXPECT_EQ(dm().dmPublic.dmCollate, 1);
    // Without the duplex flag the source keeps single-sided printing.
    s.flagsA = 0;
    s.ChangeDuplex(2);
    EXPECT_EQ(dm().dmPublic.dmDuplex, 1);
    EXPECT_EQ(dm().dmPublic.dmCollate, 0);
}

namespace {

// Counts the runs of the paper-fit rule that a duplex change starts on a source that cannot reduce.
class CountedFit : public ChosenSource {
public:
    using ChosenSource::ChosenSource;
    int fitRuns = 0;
    // Counts and then runs the real rule, as its switch back to single-sided printing is what
    // might start it a second time.
    void SetPaperFitMode(int kind) override {
        ++fitRuns;
        ChosenSource::SetPaperFitMode(kind);
    }
};

} // namespace

// The fit rule of such a source checks the output paper, and a square one switches to simplex again:
// that inner switch must not start the fit rule once more (a bare DEVMODE holds duplex 0, not 1).
TEST_F(SettingRules, SquareOutputPaperOnASourceThatCannotReduceRunsTheFitRuleOnce) {
    CountedFit s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    // 0x2000 marks a source that cannot reduce, 0x100000 one that can print both sides.
    s.flagsA = 0x2000 | 0x100000;
    s.square = 1;
    struct Case {
        short before;
        int kind;
    } cases[] = {{0, 1}, {2, 1}, {3, 1}, {0, 2}, {2, 3}, {1, 2}};
    for (const Case& c : cases) {
        dm().dmPublic.dmDuplex = c.before;
        // A reduction is in force before each change, so flags 0 and zoom 100 afterwards show that
        // the fit rule really ran.
        dm().pvZoom = 60;
        dm().pvPaperFlags = 2 | 1;
        s.fitRuns = 0;
        s.ChangeDuplex(c.kind);
        EXPECT_EQ(dm().dmPublic.dmDuplex, 1) << c.before << " " << c.kind;
        EXPECT_EQ(dm().dmPublic.dmCollate, 0) << c.before << " " << c.kind;
        EXPECT_EQ(dm().pvPaperFlags, 0u) << c.before << " " << c.kind;
        EXPECT_EQ(dm().pvZoom, 100) << c.before << " " << c.kind;
        EXPECT_EQ(s.fitRuns, 1) << c.before << " " << c.kind;
    }
    // Already simplex: nothing runs.
    s.fitRuns = 0;
    s.ChangeDuplex(1);
    EXPECT_EQ(s.fitRuns, 0);
}

TEST_F(SettingRules, SourceSizeRangesInTheDisplayUnit) {
    ChosenSource s(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_TRUE(s.IsValid());
    dm().dmPublic.dmDefaultSource = 256;
    SourceSize limits{};
    dm().pvMetricUnits = 0;
    ASSERT_EQ(s.GetSourceSizeLimits(&limits), 1);
    // 2540 tenths of a millimetre are 1000 hundredths of an inch, and 1080 are 425. The same
    // limits come back unconverted in metric units below.
    EXPECT_EQ(limits.maxLength, 1000);
    EXPECT_EQ(limits.maxWidth, 425);
    EXPECT_EQ(limits.minWidth, 100);
    dm().pvMetricUnits = 1;
    s.GetSourceSizeLimits(&limits);
    EXPECT_EQ(limits.maxLength, 2540);
    EXPECT_EQ(limits.maxWidth, 1080);
    // An id no source has writes zeros in the inch unit only.
    limits = SourceSize{1, 2, 3, 4};
    EXPECT_EQ(s.GetSourceSizeLimitsById(999, &limits), 0);
    EXPECT_EQ(limits.maxWidth, 2);
    dm().pvMetricUnits = 0;
    s.GetSourceSizeLimitsById(999, &limits);
    EXPECT_EQ(limits.maxWidth, 0);
}

// ---- Names --------------------------------------------------------------------------------------------

TEST_F(SettingRules, EveryRuleNameOfTheOtherSubsystemsNamesAnOperation) {
// Taking the address of a member makes the compiler check that it exists, so an alias without its
// method stops the build. The three calls below then show at run time that an alias reaches its
// rule.
#define VKR_TAKE_RULE_ADDRESS(Name, Target, params, args) (void)&CData::Name;
    VKR_DATA_RULE_ALIASES(VKR_TAKE_RULE_ADDRESS)
#undef VKR_TAKE_RULE_ADDRESS
    RulesSettings s = make();
    ASSERT_NE(s, nullptr);
    s->SetLayout(2);
    EXPECT_EQ(dm().pvMultiPage, 2);
    s->ChangeSetting(12, 5);
    EXPECT_EQ(dm().pvColorMode, 5);
    s->SetOrientationByUser(2);
    EXPECT_EQ(dm().dmPublic.dmOrientation, 2);
}

// ---- A random walk of setters --------------------------------------------------------------------------

// Every model, a seeded walk over the setters; after each step the settings hold together.
TEST_F(SettingRules, RandomSettersKeepTheSettingsConsistent) {
    const char16_t* drivers[] = {u"VK-R2200", u"VK-R2210", u"VK-R2220"};
    for (const char16_t* driver : drivers) {
        std::u16string name = driver == drivers[0] ? printerName : std::u16string(u"Q-") + driver;
        // The first model uses the fixture's printer. The others get a queue of their own from
        // vkctl, which must exist before OpenPrinterW can find it.
        HANDLE queue = printer;
        if (driver != drivers[0]) {
            const std::string cmd = (vkr::testing::outDir() / "vkctl").string() + " add-printer " +
                                    std::string(name.begin(), name.end()) + " --driver " +
                                    std::string(driver, driver + std::char_traits<char16_t>::length(driver)) +
                                    " --port FILE:" + (machine.root() / "q.prn").string() +
                                    " >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            ASSERT_TRUE(OpenPrinterW(name.data(), &queue, nullptr));
        }
        auto devmode = driverDevMode(driver);
        useMode(*asDevMode(devmode), kMatteLabel, 127);
        customPaper(*asDevMode(devmode), 1000, 1500);
        RulesSettings s(CData::Create(devmode.data(), queue, name.c_str(), driver, 0));
        ASSERT_NE(s, nullptr);
        DriverDevMode& d = *asDevMode(devmode);
        // Colour kind and dmColor have to agree from the start, since the check after each step
        // would otherwise blame the first setter.
        d.dmPublic.dmColor = static_cast<short>(d.pvColorKind == 0 ? 1 : 2);
        s->RecalcPrintGeometry(0);
        // A fixed seed and a new generator for each model, so a failing step can be repeated. An
        // extra draw anywhere in the loop changes all steps after it.
        std::mt19937 random(2200);
        int papers = 0, sources = 0, modes = 0;
        s->GetPaperSizeCount(&papers);
        s->GetPaperSourceCount(&sources);
        s->GetPrintModeCount(&modes);
        for (int step = 0; step < 300; ++step) {
            const int pick = static_cast<int>(random() % 10);
            const int v = static_cast<int>(random() % 8);
            switch (pick) {
            case 0: {
                int id = 0;
                s->GetPaperSizeAt0(static_cast<WORD>(random() % papers), &id);
                s->ChangePaperSize(id);
                break;
            }
            case 1: {
                int id = 0;
                s->GetPaperSourceAt0(static_cast<WORD>(random() % sources), &id);
                s->ChangeDefaultSource(id, v & 1);
                break;
            }
            case 2:
                // Covers -4 to 3, so posters, several pages on a sheet and the value 0 all occur.
                s->ChangeMultiPage(v % 8 - 4);
                break;
            case 3:
                // Includes 0, which is none of the duplex values 1 to 3; the settings must hold
                // together after it as well.
                s->ChangeDuplex(v % 4);
                break;
            case 4:
                s->ChangeColorKind(v % 3);
                break;
            case 5:
                s->ApplySettingChange(2, v % 3 + 1);
                break;
            case 6:
                s->ChangePaperIndex(static_cast<int>(random() % papers));
                break;
            case 7:
                s->ApplySettingChange(7, v);
                break;
            case 8:
                // Odd values fit to the page with 2, 2 and 4 take 8, and 0 and 6 take -2.
                s->SetPaperFitMode(v % 2 ? 2 : v % 3 ? 8 : -2);
                break;
            default:
                s->ChangeOrientation(v % 2 + 1);
                break;
            }
            const std::string at =
                std::string("step ") + std::to_string(step) + " pick " + std::to_string(pick);
            int found = 0;
            for (int i = 0; i < modes; ++i) {
                int id = 0, media = 0;
                s->GetPrintModeAt0(static_cast<WORD>(i), &id);
                s->GetPrintModeAt12(static_cast<WORD>(i), &media);
                // Media and mode have to match in the same record; a mode that exists for another
                // media does not count.
                found += id == d.pvModeId && media == d.pvMediaTypeId;
            }
            EXPECT_GT(found, 0) << at;
            // With a reduction the paper may be one the source does not take, so it is not
            // checked. An index past the list has no record to look at.
            if (!(d.pvPaperFlags & (2 | 8)) && d.pvPaperIndex < papers) {
                // The flags hold two bits for each source and the lower one is tested: source 2
                // asks for 1 << 4.
                EXPECT_TRUE(s->TestPaperSizeFlags(static_cast<WORD>(d.pvPaperIndex),
                                                  1u << (2 * d.pvPaperSourceIndex)))
                    << at;
            }
            EXPECT_EQ(d.dmPublic.dmColor, d.pvColorKind == 0 ? 1 : 2) << at;
            EXPECT_GE(d.pvZoom, 1) << at;
            EXPECT_LE(d.pvZoom, 100) << at;
            int16_t pair[2] = {};
            s->CopyPrintModeAt40(static_cast<WORD>(s->CurrentPrintModeIndex()), pair, 4);
            int x = pair[0], y = pair[1];
            // Repeats the poster rule for the expected value, and here 540 x 540 is halved as well
            // as 720 x 720.
            if (d.pvMultiPage < 0 && ((x == 720 && y == 720) || (x == 540 && y == 540)))
                x /= 2, y /= 2;
            EXPECT_EQ(d.pvResolution[0], x) << at;
            EXPECT_EQ(d.pvResolution[1], y) << at;
        }
        // Closes just the queue opened above; the handle of the first model belongs to the
        // fixture.
        if (queue != printer)
            ClosePrinter(queue);
    }
}
