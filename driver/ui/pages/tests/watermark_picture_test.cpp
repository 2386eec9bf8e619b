// The watermark picture of the settings: thumbnails, the 15 MB limit, hostile headers, the thumbnail
// cache and its stamps, and the colouring.
#include "entry/c_ox_res.h"
#include "pages/c_com_prop_sheet.h"
#include "ui_fixture.h"

#include "config/safe_string.h"
#include "vkr/bmp.h"
#include "vkr/robot.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Adds one watermark entry behind the existing ones, with its bitmap and its thumbnail cache under
// C:\wm, and binds a control group to the page state without a window. Tests write a bitmap, edit
// the entry through change() and load. The loader leaves the picture and its coloured working copy
// as global memory handles in `state`.
class WatermarkPicture : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        machine.setSetting("langid", "0x0409");
        bind();
        std::filesystem::create_directories(machine.path(u"C:\\wm"));
        settings->GetWatermarkCount(&entry);
        WatermarkRecord record{};
        // Entry 0 serves as the template, so fields not set below hold the values of an existing
        // entry.
        ASSERT_TRUE(settings->GetWatermarkRecord(0, &record, sizeof record));
        record.kind = 1;
        record.resourceId = 0;
        record.density = 100;
        // A size of 0 matches no written bitmap, so the entry's stamp cannot make the loader take
        // a cache.
        record.bitmapFileSize = 0;
        SafeStrCopyW(record.bitmapPath, 260, bitmap);
        SafeStrCopyW(record.thumbnailPath, 260, cache);
        // The old count is the index of the new entry: with 3 entries it becomes number 3 and the
        // count 4.
        const int32_t total = entry + 1;
        ASSERT_TRUE(settings->SetWatermarkCount(&total));
        ASSERT_TRUE(settings->SetWatermarkRecord(WORD(entry), &record, sizeof record));
        settings->SetWatermarkIndex(entry);
        group.Bind(nullptr, &state);
        vkr::robot::clearMessageBoxes();
    }
    void TearDown() override {
        // The fixture frees these blocks itself. A refused load leaves a null handle, which is
        // skipped.
        for (HGLOBAL block : {state.watermarkPicture, state.watermarkThumbnail})
            if (block)
                GlobalFree(block);
        UiSettings::TearDown();
    }
    WatermarkRecord record() {
        WatermarkRecord r{};
        settings->GetWatermarkRecord(WORD(entry), &r, sizeof r);
        return r;
    }
    // Reads the entry afresh before the edit, so the stamp the loader has stored survives unless
    // the edit changes it.
    void change(const std::function<void(WatermarkRecord&)>& edit) {
        WatermarkRecord r = record();
        edit(r);
        settings->SetWatermarkRecord(WORD(entry), &r, sizeof r);
    }
    static vkr::bmp::Image picture(int width, int height, uint16_t bpp) {
        vkr::bmp::Image image;
        image.allocate(width, height, bpp);
        // Index 0 is black and index 1 white; the colouring test expects its two results in this
        // order.
        if (bpp == 1)
            image.palette = {0x000000, 0xFFFFFF};
        return image;
    }
    void writeBitmap(const std::vector<uint8_t>& bytes) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the next load.
        std::ofstream(machine.path(bitmap), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The tests below expect 0 for a loaded picture, 1 for a file over the limit, 3 for a missing
    // file or one too short for its file header, and 4 for contents that are refused.
    int load() { return group.LoadWatermarkPicture(bitmap, 260, entry); }
    // The header of the loaded thumbnail.
    BITMAPINFOHEADER thumbnail() {
        // Without a picture the header stays all zero, so a comparison fails instead of reading
        // through null.
        BITMAPINFOHEADER header{};
        if (const void* at = state.watermarkPicture ? GlobalLock(state.watermarkPicture) : nullptr) {
            std::memcpy(&header, at, sizeof header);
            GlobalUnlock(state.watermarkPicture);
        }
        return header;
    }
    std::vector<RGBQUAD> workingColours(size_t count) {
        std::vector<RGBQUAD> colours(count);
        if (const auto* at = static_cast<const BYTE*>(GlobalLock(state.watermarkThumbnail))) {
            // The colour table follows the 40-byte BITMAPINFOHEADER. `count` must not exceed the
            // colours of the thumbnail, as it is not checked here.
            std::memcpy(colours.data(), at + 40, count * sizeof(RGBQUAD));
            GlobalUnlock(state.watermarkThumbnail);
        }
        return colours;
    }
    const char16_t* bitmap = u"C:\\wm\\picture.bmp";
    const char16_t* cache = u"C:\\wm\\picture.SWB";
    int entry = 0;
    CCtrlGroup group;
};

TEST_F(WatermarkPicture, TheThumbnailsLongerSideIs128) {
    struct Case {
        int width, height;
        int thumbWidth, thumbHeight;
    };
    // The shorter side is scaled by the same factor and cut to a whole number: 100 * 128 / 300 =
    // 42.67 gives 42.
    for (const Case& c : {Case{300, 100, 128, 42}, Case{100, 300, 42, 128}, Case{128, 128, 128, 128}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        writeBitmap(vkr::bmp::write(picture(c.width, c.height, 24)));
        // Needed between the cases: 300 x 100 and 100 x 300 at 24 bits both take 90000 bytes of
        // pixels, so the file size alone would not tell them apart and the old cache could be
        // served.
        change([](WatermarkRecord& r) { r.bitmapFileSize = 0; });
        ASSERT_EQ(load(), 0);
        EXPECT_EQ(thumbnail().biWidth, c.thumbWidth);
        EXPECT_EQ(thumbnail().biHeight, c.thumbHeight);
        EXPECT_EQ(thumbnail().biBitCount, 8) << "a bitmap file's thumbnail has 256 colours";
        ASSERT_NE(state.watermarkThumbnail, nullptr);
        EXPECT_EQ(GlobalSize(state.watermarkThumbnail), GlobalSize(state.watermarkPicture));
    }
    // The cache file is a BMP whose bfOffBits says 14; with the real offset ImageMagick reads it.
    std::ifstream in(machine.path(cache), std::ios::binary);
    std::vector<char> swb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(swb.size(), 54u);
    uint32_t offBits = 0;
    std::memcpy(&offBits, swb.data() + 10, 4);
    EXPECT_EQ(offBits, 14u);
    // File header, info header and 256 colours of 4 bytes: the pixels start at 1078.
    offBits = 14 + 40 + 256 * 4;
    std::memcpy(swb.data() + 10, &offBits, 4);
    const std::filesystem::path patched = machine.root() / "patched.bmp";
    std::ofstream(patched, std::ios::binary).write(swb.data(), std::streamsize(swb.size()));
    // Error output is joined to the normal output, so if the tool fails its message shows up in
    // the comparison below.
    FILE* p = popen(("identify -format '%w %h' '" + patched.string() + "' 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    if (!fgets(line, sizeof line, p))
        line[0] = 0;
    pclose(p);
    // The cache holds the thumbnail of the last case, 128 x 128.
    EXPECT_STREQ(line, "128 128");
}

TEST_F(WatermarkPicture, FifteenMegabytesLoadAndOneByteMoreIsRefused) {
    std::vector<uint8_t> file = vkr::bmp::write(picture(64, 32, 24));
    // 15 * 1024 * 1024 bytes. The picture itself needs only about 6 KB and the rest is padding, so
    // the limit is tested on the file's size, not on the picture's dimensions.
    file.resize(15728640, 0);
    writeBitmap(file);
    EXPECT_EQ(load(), 0);
    file.push_back(0);
    writeBitmap(file);
    change([](WatermarkRecord& r) { r.bitmapFileSize = 0; });
    EXPECT_EQ(load(), 1);
    // The load before had succeeded, so null here shows that a refusal also drops the earlier
    // thumbnail.
    EXPECT_EQ(state.watermarkThumbnail, nullptr);
    vkr::robot::answerNextMessageBox(IDOK);
    // The result is 1 although the picture is refused; the user learns of it through the message
    // box, whose answer has to be queued beforehand.
    EXPECT_EQ(group.UpdateWatermarkPicture(), 1);
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The bitmap must be less than 15MB.");
    EXPECT_EQ(boxes[0].caption, u"Error");
}

TEST_F(WatermarkPicture, HostileHeadersGiveTheirCodes) {
    const std::vector<uint8_t> good = vkr::bmp::write(picture(40, 20, 8));
    // Overwrites a little-endian field at a file offset: 14 is the info header's size, 18 the
    // width, 22 the height, 34 the image size and 46 the number of colours used.
    auto with = [&](size_t at, uint32_t value, size_t bytes = 4) {
        std::vector<uint8_t> f = good;
        std::memcpy(f.data() + at, &value, bytes);
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int code;
    };
    // 10 bytes are fewer than the 14 of a file header. 300 bytes hold both headers but not the 40
    // * 20 = 800 bytes of pixels.
    std::vector<uint8_t> shortFile(good.begin(), good.begin() + 10), cut(good.begin(), good.begin() + 300);
    const Case cases[] = {
        {"a valid picture", good, 0},
        {"no file header", shortFile, 3},
        {"not BM", with(0, 'B' | ('X' << 8), 2), 4},
        {"header size 50", with(14, 50), 4},
        {"width 0", with(18, 0), 4},
        {"height 0", with(22, 0), 4},
        {"300 colours", with(46, 300), 4},
        {"more colours than 8 bits have", with(46, 257), 4},
        {"an image size past the file", with(34, 0x7FFFFFF0), 4},
        {"bits past the file", cut, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBitmap(c.file);
        // Most of the altered files are as long as the valid one, so a stamp left in place could
        // let the valid picture's cache answer for them.
        change([](WatermarkRecord& r) { r.bitmapFileSize = 0; });
        EXPECT_EQ(load(), c.code);
        // The valid picture comes first, so the first refused case also has an older thumbnail to
        // drop.
        EXPECT_EQ(state.watermarkThumbnail != nullptr, c.code == 0);
    }
    std::filesystem::remove(machine.path(bitmap));
    EXPECT_EQ(load(), 3) << "no file";
}

// The cache serves while the bitmap file's size, date and time are those in the entry; touching the file
// makes a new thumbnail and stores the new stamp.
TEST_F(WatermarkPicture, TheCacheServesUntilTheBitmapChanges) {
    writeBitmap(vkr::bmp::write(picture(300, 100, 24)));
    ASSERT_EQ(load(), 0);
    const WatermarkRecord first = record();
    EXPECT_NE(first.bitmapFileSize, 0);
    // A cache of another size shows that the cache, not the bitmap, was read.
    const std::vector<uint8_t> other = vkr::bmp::writePacked(picture(10, 5, 8));
    // Builds the cache by hand: a 14-byte file header, then the packed bitmap, with the offset
    // field set to 14 as in the caches the loader writes.
    std::vector<uint8_t> swb(14);
    swb[0] = 'B';
    swb[1] = 'M';
    const uint32_t total = uint32_t(14 + other.size()), offset = 14;
    std::memcpy(swb.data() + 2, &total, 4);
    std::memcpy(swb.data() + 10, &offset, 4);
    swb.insert(swb.end(), other.begin(), other.end());
    std::ofstream(machine.path(cache), std::ios::binary).write(reinterpret_cast<const char*>(swb.data()), std::streamsize(swb.size()));
    ASSERT_EQ(load(), 0);
    // The bitmap would have given a width of 128.
    EXPECT_EQ(thumbnail().biWidth, 10);

    // A touch: a new last-write time.
    HANDLE file = CreateFileW(bitmap, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written{};
    GetFileTime(file, nullptr, nullptr, &written);
    ULARGE_INTEGER later{{written.dwLowDateTime, written.dwHighDateTime}};
    // One day in units of 100 ns. A whole day changes the stored date and not just the time of
    // day, which the date comparison below relies on.
    later.QuadPart += 24ull * 3600 * 10000000;
    written = FILETIME{later.LowPart, later.HighPart};
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    // The handle was opened without sharing, so it must be closed before the loader can open the
    // file.
    CloseHandle(file);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(thumbnail().biWidth, 128);
    const WatermarkRecord second = record();
    EXPECT_NE(second.bitmapFileDate, first.bitmapFileDate);
    // The cache was written again: another load reads the new thumbnail from it.
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(thumbnail().biWidth, 128);
}

TEST_F(WatermarkPicture, TheWorkingCopyTakesTheColourAndTheDensity) {
    struct Case {
        int density;
        int colorKind;
        RGBQUAD first, second;
    };
    // RGBQUAD lists blue first, so {255, 0, 0, 0} is blue. At density 50 black moves halfway to
    // white, 255 * 50 / 100 = 127 after cutting, while white stays white.
    const Case cases[] = {
        {100, 0, {0, 0, 0, 0}, {255, 255, 255, 0}},
        {50, 0, {127, 127, 127, 0}, {255, 255, 255, 0}},
        {100, 1, {255, 0, 0, 0}, {255, 255, 255, 0}}, // the entry's colour, blue
    };
    writeBitmap(vkr::bmp::write(picture(200, 50, 1)));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "density " << c.density << " colour kind " << c.colorKind);
        change([&](WatermarkRecord& r) {
            r.resourceId = 1; // a user bitmap: a 1-bit thumbnail
            r.density = int16_t(c.density);
            r.color[0] = 255;
            r.color[1] = r.color[2] = 0;
            r.bitmapFileSize = 0;
        });
        // The colour kind must be set before the update, which colours the working copy.
        settings->SetColorKind(c.colorKind);
        ASSERT_EQ(group.UpdateWatermarkPicture(), 1);
        ASSERT_NE(state.watermarkThumbnail, nullptr);
        EXPECT_EQ(thumbnail().biBitCount, 1);
        const auto colours = workingColours(2);
        for (const auto& [got, wanted] : {std::pair{colours[0], c.first}, std::pair{colours[1], c.second}}) {
            EXPECT_EQ(got.rgbRed, wanted.rgbRed);
            EXPECT_EQ(got.rgbGreen, wanted.rgbGreen);
            EXPECT_EQ(got.rgbBlue, wanted.rgbBlue);
        }
        // The aspect is the width in percent of the height: 200 * 100 / 50 = 400.
        EXPECT_EQ(settings->GetWatermarkAspect(), 400u) << "200 x 50";
    }
}

} // namespace
