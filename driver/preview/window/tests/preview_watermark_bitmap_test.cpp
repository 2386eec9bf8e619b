// The job watermark's picture in the preview: loading, widening and recolouring.
#include "preview_app.h"
#include "preview_watermark_bitmap.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A bottom-up BMP file of `bits` per pixel with the colour table (0x00RRGGBB) and rows of raw bytes.
std::vector<uint8_t> bmp(int width, int height, int bits, const std::vector<uint32_t>& table,
                         const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> pixels;
    const size_t stride = (size_t(width) * bits / 8 + 3) / 4 * 4;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        std::vector<uint8_t> row = *it;
        row.resize(stride, 0);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> out{'B', 'M'};
    const uint32_t offset = 14 + 40 + uint32_t(table.size()) * 4;
    put(out, offset + uint32_t(pixels.size()), 4);
    put(out, 0, 4);
    put(out, offset, 4);
    put(out, 40, 4);
    put(out, uint32_t(width), 4);
    put(out, uint32_t(height), 4);
    put(out, 1, 2);
    put(out, uint32_t(bits), 2);
    put(out, 0, 4);
    put(out, uint32_t(pixels.size()), 4);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, uint32_t(table.size()), 4);
    put(out, 0, 4);
    for (uint32_t c : table)
        put(out, c, 4);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

class WatermarkBitmap : public ::testing::Test {
protected:
    // The record of a user picture written to a file of this test's machine, so that the tests of this
    // fixture, run as processes side by side, never read each other's picture.
    WatermarkRecord picture(const std::vector<uint8_t>& file) {
        const std::string path = (machine.root() / "preview_watermark_test.bmp").string();
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        WatermarkRecord r{};
        const std::u16string wide = vkr::toUtf16(path);
        std::memcpy(r.bitmapPath, wide.c_str(), (wide.size() + 1) * 2);
        r.kind = 1;
        return r;
    }
    static std::vector<uint8_t> pixel(const PreviewWatermarkBitmap& b, int x, int row) {
        const uint8_t* p = b.Bits() + size_t(row) * ((size_t(b.Width()) * 3 + 3) / 4 * 4) + size_t(x) * 3;
        return {p[0], p[1], p[2]};
    }
    vkr::testing::Machine machine;
};

// A 5-5-5 picture shows with its own colours, widened to 24 bits.
TEST_F(WatermarkBitmap, SixteenBitPictureIsWidenedTo24Bits) {
    // Red, green, blue, white as 5-5-5 words (little-endian).
    const WatermarkRecord r = picture(bmp(4, 1, 16, {}, {{0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}}));
    PreviewWatermarkBitmap b(&r, nullptr);
    ASSERT_TRUE(b.HasPicture());
    EXPECT_EQ(b.BitCount(), 24);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Height(), 1);
    EXPECT_EQ(pixel(b, 0, 0), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(pixel(b, 1, 0), (std::vector<uint8_t>{0, 255, 0}));
    EXPECT_EQ(pixel(b, 2, 0), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(pixel(b, 3, 0), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(b.Palette(), nullptr);
}

// Density, colour and grey mode recolour the work copy; the source stays for the next tint.
TEST_F(WatermarkBitmap, TintFollowsDensityColourAndGreyMode) {
    // A black text on white, as a text WBF holds it: index 0 black, 1 white.
    const WatermarkRecord text = picture(bmp(2, 1, 8, {0x000000, 0xFFFFFF}, {{0, 1}}));
    PreviewWatermarkBitmap b(&text, nullptr);
    ASSERT_TRUE(b.HasPicture());
    auto entry = [&](int i) {
        const RGBQUAD q = b.Info()->bmiColors[i];
        return std::vector<int>{q.rgbRed, q.rgbGreen, q.rgbBlue};
    };
    b.Tint(20, 0xFF0000, 1, 0); // red at density 20
    EXPECT_EQ(entry(0), (std::vector<int>{255, 204, 204}));
    EXPECT_EQ(entry(1), (std::vector<int>{255, 255, 255}));
    LOGPALETTE* palette = b.Palette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->palNumEntries, 2);
    EXPECT_EQ(palette->palPalEntry[0].peGreen, 204);

    // Grey mode: red at full density is grey 76; white stays.
    const WatermarkRecord red = picture(bmp(2, 1, 24, {}, {{0, 0, 255, 255, 255, 255}}));
    PreviewWatermarkBitmap g(&red, nullptr);
    ASSERT_TRUE(g.HasPicture());
    g.Tint(100, 0, 0, 1);
    EXPECT_EQ(pixel(g, 0, 0), (std::vector<uint8_t>{76, 76, 76}));
    EXPECT_EQ(pixel(g, 1, 0), (std::vector<uint8_t>{255, 255, 255}));
    // Plain mode at full density leaves the work copy as it was; at half density toward white.
    g.Tint(100, 0, 0, 0);
    EXPECT_EQ(pixel(g, 0, 0), (std::vector<uint8_t>{76, 76, 76}));
    g.Tint(50, 0, 0, 0);
    EXPECT_EQ(pixel(g, 0, 0), (std::vector<uint8_t>{128, 128, 255}));
}

TEST_F(WatermarkBitmap, MissingOrBrokenPicturesLeaveNothingToDraw) {
    WatermarkRecord missing{};
    std::memcpy(missing.bitmapPath, u"/no/such/watermark.wbf", sizeof(u"/no/such/watermark.wbf"));
    std::vector<uint8_t> truncated = bmp(64, 64, 24, {}, std::vector<std::vector<uint8_t>>(64, std::vector<uint8_t>(192, 9)));
    truncated.resize(100);
    std::vector<uint8_t> notBitmap(200, 'x');
    std::vector<uint8_t> oddDepth = bmp(2, 2, 24, {}, {{1, 2, 3}, {4, 5, 6}});
    oddDepth[28] = 7; // 7 bits per pixel
    const struct {
        const char* name;
        WatermarkRecord record;
    } cases[] = {{"missing file", missing},
                 {"cut short", picture(truncated)},
                 {"not a bitmap", picture(notBitmap)},
                 {"odd depth", picture(oddDepth)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewWatermarkBitmap b(&c.record, nullptr);
        EXPECT_FALSE(b.HasPicture());
        EXPECT_EQ(b.Bits(), nullptr);
        EXPECT_EQ(b.Width(), 0);
        b.Tint(50, 0, 1, 1); // nothing to tint, nothing breaks
    }
    // The application answers whether the job's watermark has a picture, replacing the last one.
    const WatermarkRecord good = picture(bmp(2, 1, 24, {}, {{0, 0, 0, 255, 255, 255}}));
    EXPECT_TRUE(PreviewApp().LoadWatermarkBitmap(good));
    EXPECT_FALSE(PreviewApp().LoadWatermarkBitmap(missing));
    ASSERT_NE(PreviewApp().watermarkBitmap(), nullptr);
    EXPECT_FALSE(PreviewApp().watermarkBitmap()->HasPicture());
}

} // namespace
