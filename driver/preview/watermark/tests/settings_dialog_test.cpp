// The watermark settings dialog played by the robot through Previewpane's export, over the English
// driver texts; the font case runs the dialog directly with a font list of its own.
#include "watermark/settings_dialog.h"
#include "watermark/watermark_files.h"
#include "wm_fixture.h"

#include <vkr/robot.h>

#include <commctrl.h>

#include <cmath>
#include <numbers>
#include <thread>

using namespace wmtest;
using namespace watermark;
namespace robot = vkr::robot;

namespace {

constexpr double kDialogPi = std::numbers::pi;

using DialogFn = WatermarkRecord* (*)(HWND, HINSTANCE, const WatermarkRecord*, int16_t*, int16_t*, int, SIZE,
                                      const RECT*, void*, const WCHAR*, void*);

// The whole field is cleared first, so nothing of a longer earlier value stays behind the
// terminator; the tests compare records byte by byte. units counts characters including the
// terminator, so at most units - 1 are copied.
void setFieldText(WCHAR* field, size_t units, const std::u16string& value) {
    std::memset(field, 0, units * sizeof(WCHAR));
    std::copy_n(value.begin(), std::min(value.size(), units - 1), field);
}

// The light red of a red watermark at density 20.
constexpr uint32_t kLightRed = 0xFFCCCC;

// The fixture keeps the caller's side of the dialog: the record array and the count and index that
// the dialog updates through pointers. A test changes these, hands run() a function that operates
// the controls, checks the returned copy and gives it back with release().
class SettingsDialog : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ui = loadUiTexts();
        ASSERT_NE(ui, nullptr);
        WatermarkRecord predefined{};
        // Record 0 is a predefined watermark in red at density 20; record 1, the one selected at
        // the start, is a user text. The tests refer to them by these indices.
        predefined.resourceId = 16020;
        predefined.kind = kPredefinedFile;
        setFieldText(predefined.name, 32, u"Top Secret");
        setFieldText(predefined.bitmapPath, 260, u"C:\\WM\\TS.WBF");
        setFieldText(predefined.thumbnailPath, 260, u"C:\\WM\\TS.SWB");
        predefined.density = 20;
        predefined.color[2] = 255;
        predefined.sizePercent = 50;
        records.push_back(predefined);
        WatermarkRecord text{};
        InitTextRecordDefaults(&text, 0);
        setFieldText(text.name, 32, u"Hello");
        setFieldText(text.text, 64, u"HELLO");
        // The default slant is overridden after the defaults are filled in. Upright text starts
        // the angle slider at its middle and makes the drag tests measure from zero.
        text.angle = 0;
        setFieldText(text.thumbnailPath, 260, u"C:\\WM\\H.SWB");
        records.push_back(text);
        // Message boxes and help calls are recorded outside the fixture, so leftovers of an
        // earlier test would spoil the counts.
        robot::clearMessageBoxes();
        gHelpCalls.clear();
    }
    void TearDown() override {
        if (ui)
            FreeLibrary(ui);
        Fixture::TearDown();
    }
    WatermarkRecord& addUserBitmap(const std::u16string& name, const std::u16string& file,
                                   int32_t resourceId = 0) {
        // The picture goes into the folder its path names, by default one outside the watermark
        // folder, as a user's own file would be.
        fs::create_directories(host(u"C:\\Pictures"));
        writeAll(host(file), makeBmp(40, 20, 8));
        WatermarkRecord r{};
        InitBitmapRecordDefaults(&r, 0);
        r.resourceId = resourceId;
        // Any nonzero resource number makes the record a predefined one, although it still names a
        // plain bitmap. That combination is what the resource 1 test needs.
        r.kind = resourceId != 0 ? kPredefinedFile : kUserBitmap;
        setFieldText(r.name, 32, name);
        setFieldText(r.bitmapPath, 260, file);
        records.push_back(r);
        count = int16_t(records.size());
        // The reference points into the vector and is valid only until the next record is added;
        // count has been brought in line with the array already.
        return records.back();
    }
    // Runs the dialog with the robot's part on a thread of its own.
    template <typename Play>
    WatermarkRecord* run(Play play, int flags = 0, const WCHAR* helpFile = u"", void* callbacks = nullptr) {
        // The buffer is one unit longer than a path: units 0 to 259 hold the help file and unit
        // 260 carries the dialog flags. The flags are written after the copy, since the parameter
        // list has no place of its own for them.
        WCHAR help[261] = {};
        std::copy_n(helpFile, std::char_traits<char16_t>::length(helpFile), help);
        help[260] = WCHAR(flags);
        original = records;
        // The dialog call does not return until the dialog is closed, so the controls have to be
        // operated from a second thread, which first waits for the window to appear.
        std::thread player([&] {
            HWND d = robot::waitForDialog(16200);
            ASSERT_NE(d, nullptr);
            play(d);
        });
        WatermarkRecord* out =
            entry<DialogFn>("PreWatermarkDialog")(nullptr, ui, records.data(), &count, &selected, 10,
                                                  {1000, 1400}, &margins, nullptr, help, callbacks);
        // The thread uses locals of this function and of the test by reference, so it must have
        // finished before either returns.
        player.join();
        // The caller's array is left alone whatever the dialog did.
        EXPECT_EQ(std::memcmp(records.data(), original.data(), records.size() * sizeof(WatermarkRecord)), 0);
        return out;
    }
    static void release(WatermarkRecord* r) {
        // The result is a locked global memory block. Its handle is recovered from the pointer,
        // unlocked and then freed; the caller owns it and must do this once for each non-null
        // answer.
        HGLOBAL h = GlobalHandle(r);
        GlobalUnlock(h);
        GlobalFree(h);
    }
    static int slider(HWND d, int id) { return int(SendMessageW(robot::item(d, id), TBM_GETPOS, 0, 0)); }
    // Pixels of the preview with the colour, and their mean column.
    static std::pair<int, double> ink(HWND d, uint32_t colour) {
        // The colour has to match exactly, so blended edge pixels are not counted. With no match
        // the mean is 0.0, and a test should check the count before it uses the column.
        const robot::Image image = robot::surface(robot::item(d, 16201));
        int n = 0;
        double x = 0;
        for (int yy = 0; yy < image.height; ++yy)
            for (int xx = 0; xx < image.width; ++xx)
                if (image.at(xx, yy) == colour) {
                    ++n;
                    x += xx;
                }
        return {n, n > 0 ? x / n : 0.0};
    }
    static POINT previewCentre(HWND d) {
        RECT r{};
        GetClientRect(robot::item(d, 16201), &r);
        // These are client coordinates of the preview, the same ones the robot's clicks and drags
        // take.
        return {r.right / 2, r.bottom / 2};
    }
    HINSTANCE ui = nullptr;
    // original is the snapshot taken before the dialog opens; run() compares it with records
    // afterwards.
    std::vector<WatermarkRecord> records, original;
    int16_t count = 2, selected = 1;
    // With the 1000 x 1400 paper these margins leave a printable area of 900 x 1300.
    RECT margins{50, 50, 50, 50};
};

} // namespace

TEST_F(SettingsDialog, ShowsThePageWithTheWatermarkAndOkWritesTheTextFiles) {
    WatermarkRecord* out = run([&](HWND d) {
        EXPECT_EQ(robot::text(d), u"Watermark Settings");
        // Without flag 1 the list holds only the records, so its entries have the same numbers as
        // the array.
        EXPECT_EQ(robot::items(robot::item(d, 16203)),
                  (std::vector<std::u16string>{u"Top Secret", u"Hello"}));
        EXPECT_EQ(robot::selection(robot::item(d, 16203)), 1);
        EXPECT_EQ(robot::text(robot::item(d, 16206)), u"HELLO");
        EXPECT_TRUE(robot::visible(robot::item(d, 16205)));
        EXPECT_FALSE(robot::visible(robot::item(d, 16207)));
        EXPECT_FALSE(robot::visible(robot::item(d, 16238)));
        EXPECT_EQ(robot::selection(robot::item(d, 16210)), 4); // red
        // The density slider counts steps, not percent: step 2 stands for 20 here, and another
        // test gets 50 from step 4.
        EXPECT_EQ(slider(d, 16231), 2);                        // density 20
        EXPECT_EQ(slider(d, 16235), 50);
        // The slider runs from zero upwards, so the angle is shifted by 180: the middle means no
        // turn.
        EXPECT_EQ(slider(d, 16223), 180);
        const robot::Image page = robot::surface(robot::item(d, 16201));
        ASSERT_GT(page.width, 0);
        EXPECT_EQ(page.at(1, 1), 0xF0FFFFu); // the canvas round the page
        // Some minimum of coloured pixels proves that the text was drawn; an exact number would
        // depend on the font's rasterizing.
        EXPECT_GT(ink(d, kLightRed).first, 20);
        robot::type(robot::item(d, 16206), u"SECRET");
        robot::click(robot::item(d, 1));
    });
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(selected, 1);
    const WatermarkRecord& r = out[1];
    EXPECT_EQ(std::u16string(r.text), u"SECRET");
    EXPECT_EQ(+r.kind, 0);
    EXPECT_EQ(+r.reservedWord, 1);
    EXPECT_EQ(+r.density, 20);
    // The record named C:\WM\H.SWB but no watermark file before. OK must fill in a bitmap path in
    // the watermark folder and write both files, not just the names.
    EXPECT_TRUE(IsWatermarkFile(r.bitmapPath, u"C:\\WM\\"));
    EXPECT_TRUE(fs::exists(host(r.bitmapPath)));
    EXPECT_TRUE(fs::exists(host(r.thumbnailPath)));
    EXPECT_EQ(CheckThumbnail(out, 1, count) > 0, true);
    // Only the selected record is rewritten; its neighbour has to come back byte for byte.
    EXPECT_EQ(std::memcmp(&out[0], &records[0], sizeof(WatermarkRecord)), 0);
    release(out);
}

TEST_F(SettingsDialog, NoneDisablesEverythingAndOkChangesNoRecord) {
    WatermarkRecord* out = run(
        [&](HWND d) {
            HWND list = robot::item(d, 16203);
            EXPECT_EQ(robot::items(list)[0], u"None");
            // Flag 1 puts "None" in front, which moves each record down by one: record 1 is now
            // entry 2.
            EXPECT_EQ(robot::selection(list), 2);
            robot::select(list, 0);
            for (int id : {16206, 16210, 16213, 16215, 16218, 16224, 16227, 16231, 16235})
                EXPECT_FALSE(robot::enabled(robot::item(d, id))) << id;
            robot::click(robot::item(d, 1));
        },
        1);
    ASSERT_NE(out, nullptr);
    // Choosing "None" is a valid answer: a copy of the records still comes back, unchanged, and
    // only the index of -1 says that no watermark is wanted.
    EXPECT_EQ(selected, -1);
    EXPECT_EQ(std::memcmp(out, records.data(), records.size() * sizeof(WatermarkRecord)), 0);
    release(out);
}

TEST_F(SettingsDialog, OkAfterChoosingAnotherWatermarkWritesOnlyTheLast) {
    WatermarkRecord* out = run([&](HWND d) {
        robot::type(robot::item(d, 16206), u"CHANGED");
        // Changing the selection drops the text just typed for record 1. Only the record selected
        // when OK is clicked gets written.
        robot::select(robot::item(d, 16203), 0);
        EXPECT_FALSE(robot::visible(robot::item(d, 16206)));
        EXPECT_FALSE(robot::visible(robot::item(d, 16213)));
        // Step 4 on the density slider is stored as 50.
        robot::select(robot::item(d, 16231), 4);
        robot::click(robot::item(d, 1));
    });
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(std::memcmp(&out[1], &records[1], sizeof(WatermarkRecord)), 0);
    EXPECT_EQ(+out[0].density, 50);
    EXPECT_EQ(+out[0].kind, kPredefinedFile);
    // The rewritten record carries a 1 here, even though it stays a predefined one.
    EXPECT_EQ(+out[0].reservedWord, 1);
    EXPECT_EQ(std::u16string(out[0].name), u"Top Secret");
    EXPECT_TRUE(fs::exists(host(out[0].thumbnailPath)));
    release(out);
}

TEST_F(SettingsDialog, ResourceOneIsWrittenBackAsAUserBitmap) {
    addUserBitmap(u"Logo", u"C:\\Pictures\\logo.bmp", 1);
    selected = 2;
    WatermarkRecord* out = run([&](HWND d) {
        // At first the record is treated as predefined, so the text and font controls are hidden;
        // only after OK does it count as a user bitmap, still with its resource number.
        EXPECT_FALSE(robot::visible(robot::item(d, 16206)));
        EXPECT_FALSE(robot::visible(robot::item(d, 16213)));
        robot::select(robot::item(d, 16235), 30);
        robot::click(robot::item(d, 1));
    });
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(+out[2].kind, kUserBitmap);
    EXPECT_EQ(+out[2].resourceId, 1);
    // The user's picture is referred to where it lies and is not copied; only the thumbnail is
    // made in the watermark folder.
    EXPECT_EQ(std::u16string(out[2].bitmapPath), u"C:\\Pictures\\logo.bmp");
    EXPECT_TRUE(IsWatermarkFile(out[2].thumbnailPath, u"C:\\WM\\"));
    EXPECT_GT(CheckThumbnail(out, 2, count), 0u);
    // The size slider counts in the printable diagonal, sizePercent in the limiting side (here the width).
    EXPECT_NE(+out[2].sizePercent, 50);
    // Bounds are ten-thousandths, so their width over 100 is the percentage. Before pixel
    // rounding, 30 percent of the diagonal of 900 x 1300, about 1581, is some 474 units; that is
    // nearly 53 percent of the 900 wide area.
    EXPECT_EQ(+out[2].sizePercent, (out[2].bounds[2] - out[2].bounds[0]) / 100);
    release(out);
}

TEST_F(SettingsDialog, BrowseReplacesAUserPictureAndLeavesFilesOutsideTheFolder) {
    // The reference stays good because no further record is added in this test.
    WatermarkRecord& r = addUserBitmap(u"Logo", u"C:\\Pictures\\logo.bmp");
    // A thumbnail outside the watermark folder, as a shared data file may name: never deleted.
    fs::create_directories(host(u"C:\\Else"));
    writeAll(host(u"C:\\Else\\keep.SWB"), makeBmp(4, 4, 8));
    setFieldText(r.thumbnailPath, 260, u"C:\\Else\\keep.SWB");
    selected = 2;
    writeAll(host(u"C:\\Pictures\\new.bmp"), makeBmp(30, 60, 24));
    WatermarkRecord* out = run([&](HWND d) {
        EXPECT_TRUE(robot::visible(robot::item(d, 16204)));
        EXPECT_TRUE(robot::visible(robot::item(d, 16207)));
        EXPECT_FALSE(robot::visible(robot::item(d, 16210)));
        // One field serves two purposes: it shows the watermark's words for a text record and the
        // picture's path for a user bitmap.
        EXPECT_EQ(robot::text(robot::item(d, 16206)), u"C:\\Pictures\\logo.bmp");
        // The answer is queued before the click, because the click opens the file dialog and would
        // otherwise wait for input.
        robot::answerNextFileDialog(u"C:\\Pictures\\new.bmp");
        robot::click(robot::item(d, 16207));
        EXPECT_EQ(robot::text(robot::item(d, 16206)), u"C:\\Pictures\\new.bmp");
        robot::click(robot::item(d, 1));
    });
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(+out[2].kind, kUserBitmap);
    EXPECT_EQ(std::u16string(out[2].bitmapPath), u"C:\\Pictures\\new.bmp");
    // The record is pointed at a new thumbnail in the watermark folder, while the old one outside
    // it survives. Deleting it could take a file that another user of the data still needs.
    EXPECT_TRUE(IsWatermarkFile(out[2].thumbnailPath, u"C:\\WM\\"));
    EXPECT_GT(CheckThumbnail(out, 2, count), 0u);
    EXPECT_TRUE(fs::exists(host(u"C:\\Else\\keep.SWB")));
    // The stored size has to belong to the newly chosen picture, not to the one the record started
    // with.
    EXPECT_EQ(+out[2].bitmapFileSize, int32_t(fs::file_size(host(u"C:\\Pictures\\new.bmp"))));
    release(out);
}

TEST_F(SettingsDialog, AngleFieldSignAndSlider) {
    WatermarkRecord* out = run([&](HWND d) {
        HWND field = robot::item(d, 16218), sign = robot::item(d, 16220);
        struct Case {
            std::u16string typed, shown;
            int slider;
        } cases[] = {
            {u"-45", u"-45", 135}, {u"400", u"360", 180}, {u"+30", u"+30", 210}, {u"1234", u"30", 210}};
        for (const Case& c : cases) {
            robot::type(field, c.typed);
            EXPECT_EQ(slider(d, 16223), c.slider) << int(c.slider);
            std::u16string shown = robot::text(field);
            // The sign is left out of the comparison on both sides, so the field may show it or
            // leave it to the separate sign button; the slider check above covers the direction.
            if (shown.size() > 0 && (shown[0] == u'+' || shown[0] == u'-'))
                shown = shown.substr(1);
            EXPECT_EQ(shown, c.shown[0] == u'+' || c.shown[0] == u'-' ? c.shown.substr(1) : c.shown);
        }
        robot::click(sign);
        // The sign button turns 30 into -30, hence 180 - 30 = 150.
        EXPECT_EQ(slider(d, 16223), 150);
        robot::select(robot::item(d, 16223), 225);
        // The coupling works the other way as well: moving the slider to 225 rewrites the field as
        // 45, and that is the angle OK stores in radians.
        EXPECT_EQ(robot::text(field), u"45");
        robot::click(robot::item(d, 1));
    });
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(+out[1].angle, 45 * kDialogPi / 180, 1e-9);
    release(out);
}

TEST_F(SettingsDialog, RotationDragsSnapWithinADegree) {
    struct Case {
        // The drag starts straight to the right of the centre, so the end point alone sets the
        // angle. (1, 95) lies at about 89.4 degrees and snaps to 90; (2, 95) lies at about 88.8,
        // more than a degree away, and stays as it is.
        POINT offset;
        double degrees; // NaN: not snapped
    } cases[] = {{{1, 95}, 90}, {{1, -95}, -90}, {{2, 95}, NAN}};
    for (const Case& c : cases) {
        WatermarkRecord* out = run([&](HWND d) {
            // The rotate button has to be pressed first; without it the same drag would move the
            // watermark.
            robot::click(robot::item(d, 16224));
            const POINT centre = previewCentre(d);
            robot::drag(robot::item(d, 16201), {centre.x + 60, centre.y},
                        {centre.x + c.offset.x, centre.y + c.offset.y}, 6);
            robot::click(robot::item(d, 1));
        });
        ASSERT_NE(out, nullptr);
        // NaN compares unequal even to itself, so the marker has to be tested with isnan.
        if (std::isnan(c.degrees)) {
            EXPECT_NEAR(+out[1].angle * 180 / kDialogPi, 88.8, 0.3);
            EXPECT_NE(+out[1].angle, kDialogPi / 2);
        } else {
            // A snapped angle is stored as the exact multiple, not merely close to it, which is
            // why the unsnapped case above also checks for inequality.
            EXPECT_DOUBLE_EQ(+out[1].angle, c.degrees * kDialogPi / 180);
        }
        release(out);
    }
}

TEST_F(SettingsDialog, ClickOnTheTextTogglesRotateAndMoveAndPlacesItFreely) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down, and 32 bits a pixel let the button's colours
    // be read back exactly.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -64, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The button draws itself, so its state can be seen only in its picture: it is painted into
    // the memory bitmap and searched for the red that marks rotation as active.
    auto armed = [&](HWND d) {
        HWND button = robot::item(d, 16224);
        robot::drawItem(button, 0, dc);
        RECT r{};
        GetClientRect(button, &r);
        for (int y = 0; y < r.bottom; ++y)
            for (int x = 0; x < r.right; ++x)
                if ((GetPixel(dc, x, y) & 0xFFFFFF) == RGB(0xC0, 0x20, 0x20))
                    return true;
        return false;
    };
    WatermarkRecord* out = run([&](HWND d) {
        HWND preview = robot::item(d, 16201);
        const POINT centre = previewCentre(d);
        EXPECT_FALSE(armed(d));
        robot::moveTo(preview, centre);
        // A click without movement on the watermark toggles between moving and rotating. It also
        // turns the position into 9, free placement, before anything has been dragged.
        robot::click(preview, centre);
        EXPECT_TRUE(armed(d));
        EXPECT_EQ(robot::selection(robot::item(d, 16227)), 9);
        // The second click returns to moving; otherwise the drag that follows would turn the text
        // instead of shifting it.
        robot::click(preview, centre);
        EXPECT_FALSE(armed(d));
        // A move drag puts it down elsewhere.
        robot::drag(preview, centre, {centre.x - 20, centre.y + 10}, 4);
        robot::click(robot::item(d, 1));
    });
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back in first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(+out[1].position, 9);
    // Left plus right is twice the centre, and the middle of the page is 5000, so 10000 is the
    // dividing value. The same holds for top plus bottom.
    EXPECT_LT(out[1].bounds[0] + out[1].bounds[2], 10000); // left of the middle
    EXPECT_GT(out[1].bounds[1] + out[1].bounds[3], 10000); // below it
    EXPECT_NE(+out[1].previewCorners[8], 0);
    release(out);
}

TEST_F(SettingsDialog, MirroredPageShowsTopLeftOnTheRightAndStoresTheUnmirroredBounds) {
    WatermarkRecord* out = run(
        [&](HWND d) {
            robot::select(robot::item(d, 16227), 1);
            // The mean column of the coloured pixels shows on which side the text is drawn,
            // without depending on its exact shape.
            const auto [n, meanX] = ink(d, kLightRed);
            ASSERT_GT(n, 0);
            EXPECT_GT(meanX, previewCentre(d).x);
            robot::click(robot::item(d, 1));
        },
        2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(+out[1].position, 1);
    // On screen the text is at the right, yet the stored left and top bounds lie within one
    // percent of the plain page's top left corner. A small allowance is needed because the preview
    // works in whole pixels.
    EXPECT_LE(+out[1].bounds[0], 100);
    EXPECT_LE(+out[1].bounds[1], 100);
    EXPECT_LT(+out[1].bounds[2], 10000);
    release(out);
}

TEST_F(SettingsDialog, FixedColourGreysTheSwatchesAndKeepsTheRecordsColour) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The bitmap is large enough to hold the swatch wherever the drawing puts it; column 10 is
    // then searched from top to bottom.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 400, -400, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // Whether the entry's swatch, a square at the left of the entry, shows the colour.
    auto swatch = [&](HWND list, int entry, COLORREF colour) {
        robot::drawItem(list, entry, dc);
        for (int y = 0; y < 400; ++y)
            if ((GetPixel(dc, 10, y) & 0xFFFFFF) == colour)
                return true;
        return false;
    };
    // Flag 4 shows the colour list disabled with grey swatches, and flag 8 hides it. The list
    // still paints its real colours in the second case, since only flag 4 turns them grey.
    for (int flags : {0, 4, 8}) {
        WatermarkRecord* out = run(
            [&](HWND d) {
                HWND list = robot::item(d, 16210);
                EXPECT_EQ(robot::enabled(list), flags == 0) << flags;
                EXPECT_EQ(robot::visible(list), flags != 8) << flags;
                EXPECT_TRUE(swatch(list, 4, flags & 4 ? RGB(128, 128, 128) : RGB(255, 0, 0))) << flags;
                if (flags == 0)
                    robot::select(list, 1); // blue
                robot::click(robot::item(d, 1));
            },
            flags);
        ASSERT_NE(out, nullptr);
        // Byte 0 is blue and byte 2 is red. Where the list cannot be used, OK must write the
        // record's own red back even though the swatch was drawn grey.
        EXPECT_EQ(out[1].color[0], flags == 0 ? 255 : 0) << flags;
        EXPECT_EQ(out[1].color[2], flags == 0 ? 0 : 255) << flags;
        release(out);
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(SettingsDialog, WithoutRecordsNothingCanBeChosenAndNothingIsAnswered) {
    // run() passes the fixture's records, so this test starts its own thread and calls the export
    // with no array and a count of zero.
    std::thread player([&] {
        HWND d = robot::waitForDialog(16200);
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(robot::enabled(robot::item(d, 16203)));
        EXPECT_FALSE(robot::enabled(robot::item(d, 16202)));
        EXPECT_FALSE(robot::enabled(robot::item(d, 16206)));
        // OK still closes the dialog, but with no record to write the answer is null.
        robot::click(robot::item(d, 1));
    });
    int16_t none = 0, index = -1;
    // Margins, help buffer and callbacks are null as well, and the paper has no size: the dialog
    // has to open without any of them.
    EXPECT_EQ(entry<DialogFn>("PreWatermarkDialog")(nullptr, ui, nullptr, &none, &index, 10, {}, nullptr,
                                                    nullptr, nullptr, nullptr),
              nullptr);
    player.join();
}

TEST_F(SettingsDialog, HelpGoesThroughTheCallerForCompiledHelp) {
    RecordingHelp table = recordingHelp();
    WatermarkRecord* out = run(
        [&](HWND d) {
            robot::click(robot::item(d, 16236));
            // Control 2 is Cancel, which answers null, so there is nothing to release.
            robot::click(robot::item(d, 2));
        },
        0, u"C:\\Help\\vkr.chm", &table);
    EXPECT_EQ(out, nullptr);
    // A help file ending in .chm is not opened by the dialog itself. The request reaches the
    // caller's table instead, exactly once, and lands in slot 1.
    ASSERT_EQ(gHelpCalls.size(), 1u);
    EXPECT_EQ(gHelpCalls[0].slot, 1);
    EXPECT_EQ(gHelpCalls[0].value, 2048);
}

TEST_F(SettingsDialog, MissingModuleAndEmptyTextAnswerNull) {
    HWND owner =
        CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Without a module there are no dialog resources to load, so the call returns after one
    // message box. No dialog appears, and so no player thread is needed.
    EXPECT_EQ(entry<DialogFn>("PreWatermarkDialog")(owner, nullptr, records.data(), &count, &selected, 10, {},
                                                    &margins, nullptr, nullptr, nullptr),
              nullptr);
    auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Couldn't Open Resource");
    EXPECT_EQ(boxes[0].caption, u"Error!");
    DestroyWindow(owner);

    WatermarkRecord* out = run([&](HWND d) {
        robot::type(robot::item(d, 16206), u"");
        robot::click(robot::item(d, 1));
    });
    // A text watermark without any text is not written; OK then gives the same null answer as
    // Cancel.
    EXPECT_EQ(out, nullptr);
}

// A font list with a face that is not TrueType next to the screen's first family.
std::vector<FontFamily> mixedFamilies() {
    std::vector<FontFamily> families = ScreenFontFamilies();
    FontFamily vector{};
    std::u16string face = u"Aaa Vector";
    std::copy(face.begin(), face.end(), vector.font.lfFaceName);
    // Type 0 lacks the TrueType mark, and that is what makes the dialog treat the face as one that
    // cannot turn.
    vector.type = 0;
    families.insert(families.begin(), vector);
    return families;
}

TEST_F(SettingsDialog, FontThatCannotTurnShowsAngleZeroAndTrueTypeRestoresIt) {
    records[1].angle = -kDialogPi / 6;
    // The list has to be replaced before the dialog opens and fills its font box. The dialog is
    // then started by a direct call and not through the export, so both calls reach the same code.
    SetFontFamilyLister(&mixedFamilies);
    original = records;
    std::thread player([&] {
        HWND d = robot::waitForDialog(16200);
        ASSERT_NE(d, nullptr);
        HWND fonts = robot::item(d, 16213), field = robot::item(d, 16218);
        EXPECT_EQ(robot::text(field), u"30");
        EXPECT_EQ(slider(d, 16223), 150);
        // The starting font is remembered by name, since the added face at the front shifts the
        // positions.
        const std::u16string trueType = robot::items(fonts)[robot::selection(fonts)];
        robot::selectText(fonts, u"Aaa Vector");
        // The zero is only shown: the record's own angle is kept aside, which is why 30 and 150
        // come back with the TrueType face.
        EXPECT_EQ(robot::text(field), u"0");
        EXPECT_EQ(slider(d, 16223), 180);
        EXPECT_FALSE(robot::enabled(robot::item(d, 16224)));
        EXPECT_FALSE(robot::enabled(field));
        robot::selectText(fonts, trueType);
        EXPECT_EQ(robot::text(field), u"30");
        EXPECT_EQ(slider(d, 16223), 150);
        EXPECT_TRUE(robot::enabled(robot::item(d, 16224)));
        robot::click(robot::item(d, 1));
    });
    WatermarkRecord* out = RunWatermarkDialog(nullptr, ui, records.data(), &count, &selected, 10,
                                              {1000, 1400}, &margins, nullptr, nullptr);
    player.join();
    // The lister stays in place after the dialog has closed; without this reset, later tests in
    // the same process would see the made-up face too.
    SetFontFamilyLister(nullptr);
    ASSERT_NE(out, nullptr);
    // Passing through a font that cannot turn must not cost the user the stored angle, sign
    // included.
    EXPECT_NEAR(+out[1].angle, -kDialogPi / 6, 1e-9);
    release(out);
}
