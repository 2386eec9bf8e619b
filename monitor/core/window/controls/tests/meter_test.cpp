#include "controls_fixture.h"
#include "ink_meter.h"

#include "vkr/png.h"

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

class MeterTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        ASSERT_EQ(RegisterMeterClasses(tests), 1);
    }
    void TearDown() override {
        for (HWND m : made)
            DestroyWindow(m);
        UnregisterMeterClasses(tests);
        ControlsTest::TearDown();
    }
    HWND meter(int w = 40, int h = 80) {
        HWND m = child(kInkMeterClass, 10, 10, w, h);
        made.push_back(m);
        return m;
    }
    static void send(HWND m, int command, const MeterCommandRecord* r = nullptr) {
        SendMessageW(m, WM_USER, WPARAM(command), reinterpret_cast<LPARAM>(r));
    }
    MeterCommandRecord indexed(int kind, int index, int height = 100, int clickCommand = -1) const {
        MeterCommandRecord r{};
        r.kind = kind, r.meterIndex = index, r.heightPercent = height, r.secondWord = clickCommand;
        r.viewModule = language;
        return r;
    }
    std::vector<HWND> made;
};

TEST_F(MeterTest, ClassesAreRegisteredOnceUnderTheModule) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExW(tests, kInkMeterClass, &wc));
    EXPECT_EQ(wc.style, UINT(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(wc.cbWndExtra, 40);
    EXPECT_EQ(wc.hbrBackground, nullptr);
    ASSERT_TRUE(GetClassInfoExW(tests, kTrackBarClass, &wc));
    // A second registration leaves the first in place.
    EXPECT_EQ(RegisterMeterClasses(tests), 1);
    HWND m = meter();
    ASSERT_NE(InkMeterOf(m), nullptr);
    // Single-byte classes, driven here by wide senders: the commands carry no text and arrive as sent.
    EXPECT_FALSE(IsWindowUnicode(m));
    made.push_back(child(kTrackBarClass, 60, 10, 80, 20));
    EXPECT_FALSE(IsWindowUnicode(made.back()));
    MeterCommandRecord r = indexed(2, 3);
    send(m, 13, &r);
    r.level[2] = 42;
    send(m, 14, &r);
    EXPECT_EQ(InkMeterOf(m)->levels[3], 42);
    // Its window text goes through the code page and back unchanged.
    ASSERT_TRUE(SetWindowTextW(m, u"Cyan \u00e9"));
    char ansi[16] = {};
    SendMessageA(m, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(ansi));
    EXPECT_STREQ(ansi, "Cyan \xe9");
    WCHAR wide[16] = {};
    GetWindowTextW(m, wide, 16);
    EXPECT_EQ(std::u16string(wide), u"Cyan \u00e9");
    EXPECT_EQ(InkMeterOf(m)->clickCommand, -1);
    EXPECT_EQ(InkMeterOf(m)->background, kMeterTransparent);
    EXPECT_EQ(InkMeterOf(host), nullptr);
}

struct CommandCase {
    const char* name;
    std::vector<std::pair<int, std::function<void(MeterCommandRecord&)>>> steps;
    int style;
    std::vector<std::pair<int, int>> levels; // slot, value
    int levelY;                              // -1: not looked at
};

TEST_F(MeterTest, CommandsSetStyleLevelsAndFillLine) {
    using Fill = std::function<void(MeterCommandRecord&)>;
    auto setup = [](int kind, int index, int height) {
        return Fill(
            [=](MeterCommandRecord& r) { r.kind = kind, r.meterIndex = index, r.heightPercent = height; });
    };
    auto slot = [](int n, int v) { return Fill([=](MeterCommandRecord& r) { r.level[n - 1] = v; }); };
    const Fill none;
    // A 40 x 80 meter: bevel 6, the body from y 9, an available height of 69.
    const CommandCase cases[] = {
        {"slot 150 shows 100", {{13, setup(2, 3, 100)}, {14, slot(3, 150)}}, 14, {{3, 100}}, 9},
        {"slot -5 shows 0 with the 3-pixel fill",
         {{13, setup(2, 3, 100)}, {14, slot(3, -5)}},
         14,
         {{3, 0}},
         75},
        {"style 13 has no minimum fill", {{13, setup(2, 3, 100)}}, 13, {{3, 0}}, 78},
        {"a shortened tank", {{13, setup(2, 1, 50)}, {14, slot(1, 0)}}, 14, {{1, 0}}, 40},
        {"index outside the slots stores nothing",
         {{13, setup(2, 20, 100)}, {14, slot(13, 70)}},
         14,
         {{13, 0}},
         -1},
        {"a record command without a record", {{14, none}}, 14, {}, -1},
        {"by kind", {{9, setup(4, 0, 0)}, {10, slot(4, 40)}}, 10, {{4, 40}}, 50},
        {"a kind beyond the slots", {{9, setup(20, 0, 0)}, {10, slot(1, 40)}}, 10, {{1, 0}}, -1},
        {"level 1 clamped", {{1, slot(1, 250)}}, 1, {{1, 100}}, 9},
        {"near end without record", {{2, none}}, 2, {{1, 5}}, -1},
        {"multi-colour copy", {{5, setup(2, 0, 0)}, {6, slot(2, 10)}}, 6, {{2, 10}}, -1},
        {"multi-colour other types get 5", {{5, setup(4, 0, 0)}, {7, slot(2, 90)}}, 7, {{2, 5}, {6, 5}}, -1},
        {"disabling clears", {{13, setup(2, 3, 100)}, {14, slot(3, 60)}, {-1, none}}, 14, {{3, 0}}, -1},
    };
    for (const CommandCase& c : cases) {
        HWND m = meter();
        for (const auto& [command, fill] : c.steps) {
            if (command == -1) {
                EnableWindow(m, FALSE);
                continue;
            }
            MeterCommandRecord r{};
            if (fill)
                fill(r);
            send(m, command, fill ? &r : nullptr);
        }
        vkr::robot::surface(m);
        const InkMeterData* d = InkMeterOf(m);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->style, c.style) << c.name;
        for (auto [n, v] : c.levels)
            EXPECT_EQ(d->levels[n], v) << c.name << " slot " << n;
        if (c.levelY >= 0) {
            EXPECT_EQ(d->levelY, c.levelY) << c.name;
        }
    }
}

int inkRows(const vkr::robot::Image& image, int x, COLORREF ink) {
    int n = 0;
    for (int y = 0; y < image.height; ++y)
        n += image.at(x, y) == rgbOf(ink);
    return n;
}

TEST_F(MeterTest, EmptyLevelShowsTheMinimumFillOnlyWhereTheStyleHasIt) {
    HWND m = meter();
    MeterCommandRecord setup = indexed(2, 3);
    send(m, 13, &setup);
    EXPECT_EQ(inkRows(vkr::robot::surface(m), 18, 0xFFFF00), 0);
    MeterCommandRecord level{};
    send(m, 14, &level);
    EXPECT_GE(inkRows(vkr::robot::surface(m), 18, 0xFFFF00), 2);
    level.level[2] = 50;
    send(m, 14, &level);
    EXPECT_GE(inkRows(vkr::robot::surface(m), 18, 0xFFFF00), 30);
}

TEST_F(MeterTest, EndStyleDrawsTheEndMark) {
    HWND m = meter(40, 120);
    MeterCommandRecord setup = indexed(3, 2);
    send(m, 13, &setup);
    send(m, 16);
    auto image = vkr::robot::surface(m);
    const InkMeterData* d = InkMeterOf(m);
    EXPECT_EQ(DisplayedLevel(*d), 0);
    EXPECT_EQ((d->markBitmapId - 15001) % 4, 0) << d->markBitmapId;
    EXPECT_GT(d->markSize, 0);
    // The mark's pixels differ from the tank's at its place.
    int marked = 0;
    for (int y = d->markY; y < d->markY + d->markSize; ++y)
        for (int x = 20 - d->markSize / 2; x < 20 + d->markSize / 2; ++x)
            marked += image.at(x, y) != 0xFFFFFFu && image.at(x, y) != rgbOf(GetSysColor(COLOR_BTNFACE));
    EXPECT_GT(marked, 0);
}

TEST_F(MeterTest, BackgroundCommandAloneLeavesTheMeterBlank) {
    HWND m = meter();
    MeterCommandRecord r{};
    r.kind = int32_t(RGB(10, 20, 30));
    send(m, 26, &r);
    auto image = vkr::robot::surface(m);
    for (uint32_t p : image.pixels)
        ASSERT_EQ(p & 0xFFFFFF, rgbOf(RGB(10, 20, 30)));
}

TEST_F(MeterTest, ParentShowsThroughEveryTransparentPixel) {
    // The same meter once opaque on the transparent colour (a map of it) and once transparent.
    auto draw = [&](bool opaque) {
        HWND m = meter();
        if (opaque) {
            MeterCommandRecord background{};
            background.kind = int32_t(kMeterTransparent);
            send(m, 26, &background);
        }
        MeterCommandRecord setup = indexed(4, 2), level{};
        level.level[1] = 40;
        send(m, 13, &setup);
        send(m, 14, &level);
        return vkr::robot::surface(m);
    };
    auto map = draw(true), shown = draw(false);
    ASSERT_EQ(map.pixels.size(), shown.pixels.size());
    int through = 0;
    for (size_t i = 0; i < map.pixels.size(); ++i) {
        if ((map.pixels[i] & 0xFFFFFF) == rgbOf(kMeterTransparent)) {
            EXPECT_EQ(shown.pixels[i] & 0xFFFFFF, rgbOf(kHostGreen)) << i;
            ++through;
        } else {
            EXPECT_EQ(shown.pixels[i] & 0xFFFFFF, map.pixels[i] & 0xFFFFFF) << i;
        }
    }
    EXPECT_GT(through, 100);
}

TEST_F(MeterTest, ClickSendsTheClickCommandOnly) {
    HWND m = meter();
    MeterCommandRecord r = indexed(1, 1);
    send(m, 13, &r);
    SendMessageW(m, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_TRUE(hostMessages().empty());
    r = indexed(1, 1, 100, 4711);
    send(m, 13, &r);
    SendMessageW(m, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ASSERT_EQ(hostMessages().size(), 1u);
    EXPECT_EQ(hostMessages()[0].message, UINT(WM_COMMAND));
    EXPECT_EQ(LOWORD(hostMessages()[0].wParam), 4711);
    EXPECT_EQ(hostMessages()[0].lParam, reinterpret_cast<LPARAM>(m));
}

TEST_F(MeterTest, InkColoursByKindAndStyle) {
    InkMeterData d{};
    d.enabled = 1, d.style = 14;
    const std::pair<int, COLORREF> table[] = {{1, 0x000000}, {2, 0xFFFF00},  {7, 0x008080},
                                              {9, 0x5000FF}, {13, 0x0096FF}, {14, 0x000000}};
    for (auto [kind, colour] : table) {
        d.kind = kind;
        EXPECT_EQ(InkColour(d), colour) << kind;
    }
    d.kind = 1, d.style = 18, d.blackAsGrey = 1;
    EXPECT_EQ(InkColour(d), COLORREF(0xC0C0C0));
    d.kind = 2, d.style = 1;
    EXPECT_EQ(InkColour(d), COLORREF(0)); // the narrow tank is black
    d.enabled = 0;
    EXPECT_EQ(InkColour(d), GetSysColor(COLOR_BTNFACE));
    // Cartridge type 2: the smaller of its two inks; type 4: the smallest of levels 2 to 4.
    InkMeterData m{};
    m.style = 6, m.kind = 2, m.levels[2] = 70, m.levels[5] = 30;
    EXPECT_EQ(DisplayedLevel(m), 30);
    m.kind = 4, m.levels[3] = 20, m.levels[4] = 90;
    EXPECT_EQ(DisplayedLevel(m), 20);
}

// Every style at two sizes, for a person to look at; ImageMagick reads each.
TEST_F(MeterTest, EveryStyleIsWrittenAsAPicture) {
    const std::filesystem::path folder = WATCH_CONTROLS_PICTURES;
    std::filesystem::create_directories(folder);
    for (auto [w, h] : {std::pair{30, 60}, std::pair{60, 120}}) {
        for (int style = 0; style <= 27; ++style) {
            HWND m = meter(w, h);
            MeterCommandRecord r = indexed(style >= 5 && style <= 8 ? 6 : 2, 2, 70);
            r.setModule(language);
            if ((style >= 5 && style <= 8) || style == 20)
                send(m, 5, &r);
            else if (style >= 9 && style <= 12)
                send(m, 9, &r);
            else
                send(m, 13, &r);
            MeterCommandRecord level{};
            for (int& v : level.level)
                v = 60;
            level.firstWord = 1; // mark on, percentage shown
            const bool setupCommand = style == 0 || style == 5 || style == 9 || style == 13 || style == 21;
            send(m, style, setupCommand ? &r : &level);
            auto image = vkr::robot::surface(m);
            ASSERT_EQ(image.width, w);
            std::vector<uint32_t> argb(image.pixels.size());
            for (size_t i = 0; i < argb.size(); ++i)
                argb[i] = 0xFF000000u | image.pixels[i];
            const auto file = folder / ("style" + std::to_string(style) + "_" + std::to_string(w) + "x" +
                                        std::to_string(h) + ".png");
            ASSERT_TRUE(vkr::png::write(file, w, h, argb));
            const std::string identify = "identify -quiet '" + file.string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(identify.c_str()), 0) << file;
            DestroyWindow(m);
            made.pop_back();
        }
    }
}

} // namespace
