// The settings summary's rows, text fitting and pictures, and the media layout picture's records and
// drawing, over the installed queue's settings.
#include "dialogs/c_setting_summary.h"
#include "pages/drawing_helpers.h"
#include "pages/tests/ui_fixture.h"

#include "dev_mode_record.h"
#include "vkr/robot.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// A window with the summary's frame control (2961) to paint into.
struct Host {
    Host() {
        window =
            CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 240, 520, nullptr, nullptr, nullptr, nullptr);
        frame = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 0, 0, 210, 500, window,
                                reinterpret_cast<HMENU>(2961), nullptr, nullptr);
    }
    ~Host() { DestroyWindow(window); }
    HWND window = nullptr, frame = nullptr;
};

// A 32-bit DIB section to draw into and read back, 0xRRGGBB per pixel.
struct Canvas {
    Canvas(int w, int h) : width(w), height(h) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        old = SelectObject(dc, bitmap);
        fill(0xC0FFEE);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    void fill(uint32_t c) { std::fill(bits, bits + width * height, c); }
    uint32_t at(int x, int y) const { return bits[y * width + x] & 0xFFFFFF; }
    // For a person to look at: the picture as a PNG beside the test's output.
    void save(const std::string& name) const {
        const std::filesystem::path dir = vkr::testing::outDir() / "layout_pictures";
        std::filesystem::create_directories(dir);
        const std::string ppm = (dir / (name + ".ppm")).string();
        FILE* f = std::fopen(ppm.c_str(), "wb");
        if (!f)
            return;
        std::fprintf(f, "P6 %d %d 255\n", width, height);
        for (int i = 0; i < width * height; ++i) {
            const unsigned char rgb[3] = {uint8_t(bits[i] >> 16), uint8_t(bits[i] >> 8), uint8_t(bits[i])};
            std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
        const std::string png = (dir / (name + ".png")).string();
        if (std::system(("convert '" + ppm + "' '" + png + "' 2>/dev/null").c_str()) == 0)
            std::filesystem::remove(ppm);
    }
    int width, height;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
};

class SettingSummary : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        bindEnglish();
        state.mayChangeSettings = 1;
    }
    DriverDevMode& dm() { return *reinterpret_cast<DriverDevMode*>(settings->GetDevMode()); }
    std::map<int, SummaryRow> rows(CSettingSummary& summary) {
        std::map<int, SummaryRow> byRow;
        for (const SummaryRow& r : summary.Rows())
            byRow.emplace(r.row, r);
        return byRow;
    }
    // Pictures of a common module without the sample bitmaps, so the drawing shows the sheets alone.
    void useBareCommonModule() {
        delete resources;
        installModule("Masktest8");
        setKey(u"UIRESModuleCommon64", u"Masktest8.dll");
        resources = new COXRes(printerName.c_str(), driverName.c_str(), printer);
        state.resources = resources;
    }
    Host host;
};

TEST_F(SettingSummary, RowsStayInTheirPlaces) {
    CSettingSummary summary(host.window, &state);
    auto byRow = rows(summary);
    ASSERT_FALSE(byRow.empty());
    EXPECT_EQ(byRow.at(1).kind, SummaryRow::kHeading);
    EXPECT_EQ(byRow.at(1).label, u"General");
    for (int r = 8; r <= 13; ++r)
        EXPECT_EQ(byRow.count(r), 0u) << "without reduction row " << r << " is blank";
    EXPECT_EQ(byRow.at(14).label, u"Settings For Paper Handling After Print");
    EXPECT_EQ(byRow.at(15).kind, SummaryRow::kValueOnly);
    EXPECT_FALSE(byRow.at(15).value.empty());
    EXPECT_EQ(byRow.at(24).label, u"Options");
    EXPECT_EQ(byRow.at(26).value, vkr::toUtf16(std::to_string(settings->GetCopies())));

    // The double-sided and watermark rows take the next rows only for models that have them.
    const bool duplexRow = settings->TestModelFlags(0x400), watermarkRow = !settings->TestModelFlags(0x80);
    EXPECT_EQ(summary.PictureRow(), 28 + int(duplexRow) + int(watermarkRow));
    EXPECT_EQ(byRow.count(27), size_t(duplexRow || watermarkRow));
    if (duplexRow && watermarkRow) {
        EXPECT_EQ(byRow.at(27).label, u"Double-Sided Printing");
        EXPECT_EQ(byRow.at(28).label, u"Watermark");
        EXPECT_EQ(summary.PictureRow(), 30);
    }

    // Reduced output fills rows 8-13 and names the size before reduction with its unit.
    dm().pvPaperFlags |= 0x2;
    dm().pvMetricUnits = 1;
    dm().pvCustomWidthMm = 1000;
    dm().pvCustomLengthMm = 1500;
    dm().pvZoom = 80;
    byRow = rows(summary);
    EXPECT_EQ(byRow.at(8).label, u"Media Size Before Reduction");
    EXPECT_EQ(byRow.at(9).value, u"100.0 x 150.0 mm");
    EXPECT_EQ(byRow.at(10).kind, SummaryRow::kArrow);
    EXPECT_EQ(byRow.at(13).value, u"80%");
}

TEST_F(SettingSummary, CutIntervalAndColourRowsByTheirFlags) {
    CSettingSummary summary(host.window, &state);
    struct Case {
        uint32_t handling;
        bool interval;
    };
    for (const Case& c :
         {Case{0x1 | 0x40, true}, Case{0x1 | 0x10, false}, Case{0x40, false}, Case{0x80, false}}) {
        SCOPED_TRACE(c.handling);
        dm().pvFlags488 = c.handling;
        dm().pvWord1082 = 7;
        const auto byRow = rows(summary);
        EXPECT_EQ(byRow.count(16), size_t(c.interval));
        if (c.interval) {
            EXPECT_EQ(byRow.at(16).value, u"7");
        }
    }
    struct Colour {
        int preset, autoMode;
        bool shown;
    };
    for (const Colour& c :
         {Colour{0, 0, true}, Colour{3, 0, false}, Colour{0, 1, false}, Colour{4, 0, true}}) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " auto " << c.autoMode);
        dm().pvColorPreset = uint16_t(c.preset);
        dm().pvSelectionState = int16_t(c.autoMode);
        const auto byRow = rows(summary);
        EXPECT_EQ(byRow.count(19), size_t(c.shown));
        if (c.preset == 3 || c.autoMode) {
            EXPECT_EQ(byRow.count(20), 0u);
        }
    }
    // Colour controls name their mode; an indirect mode the mode it stands for.
    dm().pvColorPreset = 0;
    dm().pvColorKind = 1;
    dm().pvSelectionState = 0;
    dm().pvColorMode = 2;
    EXPECT_EQ(rows(summary).at(20).value, u"Vivid");
    dm().pvColorMode = 6;
    const int stands = settings->GetDefaultColorMode();
    if (stands == 2)
        EXPECT_EQ(rows(summary).at(20).value, u"Vivid");
    else
        EXPECT_NE(rows(summary).at(20).value, u"Vivid") << stands;
    // A correction mode the language module has no text for shows an empty value.
    dm().pvColorPreset = 2;
    dm().pvSelectionState = 0;
    dm().pvColorKind = 1;
    dm().pvCorrectionMode = 3;
    EXPECT_EQ(rows(summary).at(20).value, u"Sepia");
    dm().pvCorrectionMode = 99;
    EXPECT_EQ(rows(summary).at(20).value, u"");
}

TEST_F(SettingSummary, LongValuesEndInAnEllipsisAndNarrowRoomShowsNone) {
    CSettingSummary summary(host.window, &state);
    Canvas c(300, 40);
    HFONT font = summary.CreateTextFont(c.dc, FW_NORMAL);
    HGDIOBJ old = SelectObject(c.dc, font);
    const std::u16string value = u"A value far too long for the room it has been given";
    const int dots = GetTextWidth(c.dc, u"...", 3);
    EXPECT_EQ(CSettingSummary::FitText(c.dc, value, 10000), value);
    const std::u16string cut = CSettingSummary::FitText(c.dc, value, 60);
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), u"...");
    EXPECT_LE(GetTextWidth(c.dc, cut.c_str(), int(cut.size()) + 1), 60);
    EXPECT_EQ(CSettingSummary::FitText(c.dc, value, dots - 1), u"");
    EXPECT_EQ(CSettingSummary::FitText(c.dc, value, -5), u"");
    SelectObject(c.dc, old);
    DeleteObject(font);
}

TEST_F(SettingSummary, APaletteBitmapIsDrawnThroughOnePalette) {
    useBareCommonModule();
    CSettingSummary summary(host.window, &state);
    ASSERT_EQ(resources->Common()->GetBitmapColorBits(3100), 8);
    HBITMAP first = summary.LoadPicture(3100), second = summary.LoadPicture(3100);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(summary.palette, nullptr);
    EXPECT_EQ(summary.palettesMade, 1) << "the palette is made once";
    DeleteObject(first);
    DeleteObject(second);
    // The full paint runs through the same palette.
    summary.Paint(2961);
    summary.Paint(2961);
    EXPECT_EQ(summary.palettesMade, 1);
}

TEST_F(SettingSummary, FeedIconsAndOverlaysNeverDivideByAZeroResolution) {
    CSettingSummary summary(host.window, &state);
    dm().dmPublic.dmPrintQuality = 0;
    const int overlay = summary.OverlayId();
    EXPECT_TRUE(overlay == 0 || (overlay - 3101) % 50 % 10 == 0 || (overlay - 3101) % 50 % 10 == 5);
    EXPECT_LT(overlay % 100, 50) << "no narrow-image overlay without a resolution";
    dm().dmPublic.dmPrintQuality = -3;
    summary.FeedIconId();
    dm().dmPublic.dmPrintQuality = 360;
    const int icon = summary.FeedIconId();
    EXPECT_TRUE(icon == 3100 || icon == 3150 || icon == 3200 || icon == 3250 || icon >= 3300) << icon;
    // The package's pictures hold the icon the installed model asks for: it is drawn beside the picture.
    HBITMAP bitmap = summary.LoadPicture(icon);
    EXPECT_NE(bitmap, nullptr) << icon;
    if (bitmap)
        DeleteObject(bitmap);
}

// ---- The layout picture ----------------------------------------------------------------------------------

class LayoutPicture : public SettingSummary {
protected:
    PictureLayout layoutOf(CSettingSummary& summary, HDC dc, int w = 180, int h = 180) {
        PictureLayout layout{};
        layout.target = RECT{0, 0, w, h};
        layout.dc = dc;
        EXPECT_EQ(summary.LayoutPicture(&layout, 2, nullptr), 1);
        return layout;
    }
};

TEST_F(LayoutPicture, APosterIsCutIntoTilesWithGapsSteppedFromTheSheetsWidth) {
    useBareCommonModule();
    CSettingSummary summary(host.window, &state);
    Canvas c(180, 180);
    struct Case {
        int layout, tiles, side;
    };
    for (const Case& k : {Case{-1, 4, 2}, Case{-2, 9, 3}, Case{-3, 16, 4}}) {
        SCOPED_TRACE(k.layout);
        dm().pvMultiPage = int16_t(k.layout);
        const PictureLayout L = layoutOf(summary, c.dc);
        ASSERT_EQ(L.tileCount, k.tiles);
        const RECT& sheet = L.sheet;
        EXPECT_EQ(L.sheets[0].left, sheet.left) << "tile 0 starts at the sheet's corner";
        EXPECT_EQ(L.sheets[0].top, sheet.top);
        for (int i = 0; i < k.side; ++i)
            for (int j = 0; j < k.side; ++j) {
                const RECT& t = L.sheets[i * k.side + j];
                EXPECT_GT(t.right, t.left);
                EXPECT_GT(t.bottom, t.top);
                if (j > 0) {
                    EXPECT_EQ(t.left - L.sheets[i * k.side + j - 1].right, 2) << "2-pixel gap";
                }
                if (i > 0) {
                    EXPECT_EQ(t.top - L.sheets[(i - 1) * k.side + j].bottom, 2);
                }
            }
        // Each step is a hundredth of the sheet over n less the gaps in hundredths, so the last tile
        // reaches past the sheet's edge by nearly the gaps: 2(n - 1) pixels at most.
        const RECT& last = L.sheets[k.tiles - 1];
        const long long tx = (sheet.right - sheet.left) * 100LL / k.side - 2 * (k.side - 1),
                        ty = (sheet.bottom - sheet.top) * 100LL / k.side - 2 * (k.side - 1);
        EXPECT_EQ(last.right, sheet.left + 2 * (k.side - 1) + tx * k.side / 100);
        EXPECT_EQ(last.bottom, sheet.top + 2 * (k.side - 1) + ty * k.side / 100);
        EXPECT_GT(last.right, sheet.right);
        EXPECT_LE(last.right, sheet.right + 2 * (k.side - 1));
        EXPECT_LE(last.bottom, sheet.bottom + 2 * (k.side - 1));
        EXPECT_GE(L.sheets[0].left, L.box.left);
        EXPECT_LE(last.right, L.target.right);
    }
    // Tiles of the poster mask are light grey, the others white.
    dm().pvMultiPage = -3;
    dm().pvDword944 = 0x1 | 0x20;
    c.fill(0x123456);
    PictureLayout L = layoutOf(summary, c.dc);
    ASSERT_EQ(summary.DrawLayoutPicture(c.dc, &L), 1);
    c.save("poster_4x4");
    auto centre = [&](int t) {
        return c.at((L.sheets[t].left + L.sheets[t].right) / 2, (L.sheets[t].top + L.sheets[t].bottom) / 2);
    };
    EXPECT_EQ(centre(0), 0xC0C0C0u);
    EXPECT_EQ(centre(5), 0xC0C0C0u);
    EXPECT_EQ(centre(1), 0xFFFFFFu);
    EXPECT_EQ(centre(15), 0xFFFFFFu);
}

TEST_F(LayoutPicture, TwoUpPortraitSplitsALandscapeSheetLeftAndRight) {
    CSettingSummary summary(host.window, &state);
    Canvas c(180, 180);
    dm().pvMultiPage = 2;
    dm().dmPublic.dmOrientation = 1;
    dm().pvNupMode = 0;
    PictureLayout L = layoutOf(summary, c.dc);
    const RECT& sheet = L.sheets[0];
    EXPECT_GT(sheet.right - sheet.left, sheet.bottom - sheet.top) << "a landscape sheet";
    EXPECT_LT(L.cells[0].right, L.cells[1].left + 2) << "cell 1 left of cell 2";
    EXPECT_LE(L.cells[0].right, (sheet.left + sheet.right) / 2 + 1);
    EXPECT_EQ(summary.SampleBitmap(0), 2654 + (dm().dmPublic.dmColor == 2 ? 0 : 1));
    EXPECT_EQ(summary.SampleBitmap(1), 2656);
    dm().pvNupMode = 1;
    EXPECT_EQ(summary.SampleBitmap(0), 2656) << "order 1 exchanges pages 1 and 2";
    EXPECT_EQ(summary.SampleBitmap(1), 2654 + (dm().dmPublic.dmColor == 2 ? 0 : 1));
    ASSERT_EQ(summary.DrawLayoutPicture(c.dc, &L), 1);
    c.save("two_up_portrait");
}

TEST_F(LayoutPicture, ABookletBoundAtTheTopIsTwiceAsTallWithAWhiteTriangle) {
    useBareCommonModule();
    CSettingSummary summary(host.window, &state);
    Canvas c(180, 180);
    dm().pvMultiPage = 1;
    dm().dmPublic.dmDuplex = 2;
    dm().pvFlags964 |= 0x1;
    dm().pvBindingEdge = 2;
    const PictureLayout single = [&] {
        dm().dmPublic.dmDuplex = 1;
        PictureLayout l = layoutOf(summary, c.dc);
        dm().dmPublic.dmDuplex = 2;
        return l;
    }();
    PictureLayout L = layoutOf(summary, c.dc);
    ASSERT_EQ(L.booklet, 1);
    const double pageAspect = double(single.sheets[0].bottom - single.sheets[0].top) /
                              double(single.sheets[0].right - single.sheets[0].left);
    const double spreadAspect =
        double(L.sheets[0].bottom - L.sheets[0].top) / double(L.sheets[0].right - L.sheets[0].left);
    EXPECT_NEAR(spreadAspect, 2 * pageAspect, 0.1 * pageAspect)
        << "a spread of two pages, one above the other";
    c.fill(0x123456);
    ASSERT_EQ(summary.DrawLayoutPicture(c.dc, &L), 1);
    c.save("booklet_top");
    EXPECT_EQ(c.at(L.sheets[0].left + 2, L.sheets[0].top - 4), 0xFFFFFFu) << "the binding triangle";
    EXPECT_EQ(c.at(L.sheets[0].left + 2, L.sheets[0].top - 8), 0x123456u);
}

TEST_F(LayoutPicture, FramesShadowsSheetsAndPrintableAreasHaveTheirColours) {
    useBareCommonModule();
    CSettingSummary summary(host.window, &state);
    Canvas c(180, 180);
    dm().pvMultiPage = 3;
    dm().dmPublic.dmDuplex = 1;
    for (bool frame : {true, false}) {
        SCOPED_TRACE(frame);
        if (frame)
            dm().pvLayoutFlags |= 0x40;
        else
            dm().pvLayoutFlags &= ~0x40u;
        c.fill(0x123456);
        PictureLayout L = layoutOf(summary, c.dc);
        ASSERT_EQ(summary.DrawLayoutPicture(c.dc, &L), 1);
        c.save(frame ? "four_up_frames" : "four_up_grey_frames");
        const RECT& cell = L.cells[3];
        EXPECT_EQ(c.at((cell.left + cell.right) / 2, cell.top), frame ? 0x000000u : 0xA0A0A0u)
            << "page frame";
        const RECT& sheet = L.sheets[0];
        EXPECT_EQ(c.at(sheet.right + 2, (sheet.top + sheet.bottom) / 2), 0x808080u) << "the shadow";
        EXPECT_EQ(c.at(sheet.right - 1, (sheet.top + sheet.bottom) / 2), 0x000000u) << "the outline";
        EXPECT_EQ(c.at((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2), 0xFFFFFFu) << "the sheet";
        EXPECT_EQ(c.at(0, 0), 0x123456u) << "nothing outside the picture";
        // The printable area's dotted line: some of its pixels are the dots' colour.
        const RECT& p = L.printable[0];
        int dots = 0;
        for (int x = p.left; x < p.right; ++x)
            dots += c.at(x, p.top) == 0x505050u;
        EXPECT_GT(dots, 0);
    }
}

TEST_F(LayoutPicture, UserMediaInHundredthsOfAnInchAndInTenthsOfAMillimetreGiveTheSameSheet) {
    CSettingSummary summary(host.window, &state);
    Canvas c(180, 180);
    int count = 0;
    settings->GetUserMediaCount(&count);
    if (count == 0) {
        const WORD one = 1;
        settings->SetUserMediaCount(&one);
        const int16_t id = 3000;
        settings->SetUserMediaId(0, &id);
    }
    const WORD position = 0;
    int id = 0;
    settings->GetUserMediaId(position, &id);
    BYTE record[284] = {};
    if (!settings->GetUserMediaRecord(position, record, sizeof record) || id < 3000)
        GTEST_SKIP() << "no user media definition to change";
    PictureLayout tenth{}, hundredth{};
    auto layoutWith = [&](int16_t unit, int32_t w, int32_t h, PictureLayout* out) {
        std::memcpy(record + 4, &unit, 2);
        std::memcpy(record + 8, &w, 4);
        std::memcpy(record + 12, &h, 4);
        ASSERT_TRUE(settings->SetUserMediaRecord(position, record, sizeof record));
        out->target = RECT{0, 0, 180, 180};
        out->dc = c.dc;
        ASSERT_EQ(summary.LayoutOutputPaper(id, out), 1);
    };
    layoutWith(1, 1016, 1524, &tenth);   // 101.6 x 152.4 mm
    layoutWith(0, 400, 600, &hundredth); // 4.00 x 6.00 inch
    EXPECT_EQ(tenth.output.width, hundredth.output.width);
    EXPECT_EQ(tenth.output.height, hundredth.output.height);
}

} // namespace
