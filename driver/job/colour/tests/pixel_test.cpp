/*
 * Feeds small hand-made pixels through the conversion entry points and compares the bytes that
 * come out. One table covers single-pixel conversions between grey, RGB and YCC codes, and the
 * other tests cover a full grey ramp, counts of 0, refused codes and conversion within one buffer.
 * Expected 16-bit samples are spelled through words(), so both widths compare as plain byte
 * vectors.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qc_color.h"
#include "qc_pixel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores each value low byte first, as a little-endian 16-bit sample lies in memory: 0x1234
// becomes 0x34, 0x12.
Bytes words(std::initializer_list<unsigned> values) {
    Bytes b;
    for (unsigned v : values) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    return b;
}

} // namespace

TEST(PixelConvert, WorkedCases) {
    struct Case {
        const char* what;
        uint32_t src, dst;
        Bytes in, out;
    };
    // Widening shifts a byte up and leaves the low byte 0, so white becomes 255 x 256 = 65280 and
    // not 65535. Narrowing keeps the high byte without rounding: 0x12FF gives 0x12.
    const Case cases[] = {
        {"red to grey 8", QCPF_RGB24, QCPF_GRAY8, {255, 0, 0}, {76}},
        {"white to grey 16", QCPF_RGB24, QCPF_GRAY16, {255, 255, 255}, words({65280})},
        {"RGB48 white to grey 8", QCPF_RGB48, QCPF_GRAY8, words({65535, 65535, 65535}), {255}},
        {"RGB48 white to grey 16", QCPF_RGB48, QCPF_GRAY16, words({65535, 65535, 65535}), words({65535})},
        {"BGR grey", QCPF_BGR24, QCPF_GRAY8, {0, 0, 255}, {76}},
        {"XRGB to RGBX pads 0", QCPF_XRGB32, QCPF_RGBX32, {9, 1, 2, 3}, {1, 2, 3, 0}},
        {"grey to BGRX", QCPF_GRAY8, QCPF_BGRX32, {77}, {77, 77, 77, 0}},
        {"RGBX to BGRX keeps padding 0", QCPF_RGBX32, QCPF_BGRX32, {1, 2, 3, 9}, {3, 2, 1, 0}},
        {"narrowing truncates", QCPF_RGB48, QCPF_RGB24, words({0x12FF, 0x00FF, 0xFFFF}), {0x12, 0x00, 0xFF}},
        {"widening", QCPF_RGB24, QCPF_RGB48, {0xFF, 0x01, 0}, words({0xFF00, 0x0100, 0})},
        {"BGR48 to XBGR64", QCPF_BGR48, QCPF_XBGR64, words({1, 2, 3}), words({0, 1, 2, 3})},
        {"YCC48 to grey takes high byte", QCPF_YCC48, QCPF_GRAY8, words({0xAB12, 5, 6}), {0xAB}},
        {"YCC48 to YCC24", QCPF_YCC48, QCPF_YCC24, words({0x1234, 0x5678, 0x9ABC}), {0x12, 0x56, 0x9A}},
        {"YCC24 to YCC48", QCPF_YCC24, QCPF_YCC48, {1, 2, 3}, words({0x100, 0x200, 0x300})},
        {"grey to YCC", QCPF_GRAY8, QCPF_YCC24, {100, 0}, {100, 127, 127}},
        {"black grey to YCC", QCPF_GRAY8, QCPF_YCC24, {0}, {0, 128, 128}},
        {"grey 16 to YCC48", QCPF_GRAY16, QCPF_YCC48, words({5000}), words({5000, 32767, 32767})},
        {"equal codes copy", QCPF_XRGB32, QCPF_XRGB32, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"grey RGB to YCC", QCPF_BGR24, QCPF_YCC24, {90, 90, 90}, {90, 127, 127}},
    };
    for (const Case& c : cases) {
        // Four extra marker bytes follow the expected pixel, so a write beyond its end changes the
        // first of them.
        Bytes dst(c.out.size() + 4, 0xEE);
        ASSERT_EQ(QCPixel_Convert(c.src, c.dst, 1, c.in.data(), dst.data()), 0) << c.what;
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + c.out.size()), c.out) << c.what;
        EXPECT_EQ(dst[c.out.size()], 0xEE) << c.what << ": wrote past the pixel";
    }
}

TEST(PixelConvert, YccGreysComeBackOneStepApart) {
    Bytes ycc, rgb(3 * 254);
    // The ramp leaves out 0 and 255 because the results are v + 1 and v - 1: 1 gives 2, 0, 2 and
    // 254 gives 255, 253, 255, all still within a byte.
    for (int v = 1; v <= 254; ++v)
        ycc.insert(ycc.end(), {uint8_t(v), 128, 128});
    ASSERT_EQ(QCPixel_Convert(QCPF_YCC24, QCPF_RGB24, 254, ycc.data(), rgb.data()), 0);
    for (int v = 1; v <= 254; ++v) {
        const uint8_t* p = &rgb[3 * (v - 1)];
        ASSERT_EQ(p[0], v + 1) << v;
        ASSERT_EQ(p[1], v - 1) << v;
        ASSERT_EQ(p[2], v + 1) << v;
    }
    // BGR from YCC goes through RGB and exchanges the outer samples.
    const uint8_t in[3] = {100, 128, 200};
    uint8_t viaRgb[3], viaBgr[3];
    ASSERT_EQ(QCPixel_Convert(QCPF_YCC24, QCPF_RGB24, 1, in, viaRgb), 0);
    ASSERT_EQ(QCPixel_Convert(QCPF_YCC24, QCPF_BGR24, 1, in, viaBgr), 0);
    EXPECT_EQ(viaRgb[0], viaBgr[2]);
    EXPECT_EQ(viaRgb[2], viaBgr[0]);
}

TEST(PixelConvert, CountsAndRefusals) {
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8] = {};
    EXPECT_EQ(QCPixel_Convert(QCPF_RGB24, QCPF_BGR24, 0, src, dst), 0);
    EXPECT_EQ(dst[0], 0) << "a count of 0 writes nothing";
    EXPECT_EQ(QCPixel_Convert(QCPF_RGB24, QCPF_GRAY8, 0, src, dst), 0);
    // A count of 0 succeeds between RGB and grey codes but is an argument error once YCC is on
    // either side.
    EXPECT_EQ(QCPixel_Convert(QCPF_YCC24, QCPF_RGB24, 0, src, dst), QCCOLOR_ERR_ARG);
    EXPECT_EQ(QCPixel_Convert(QCPF_RGB24, QCPF_YCC24, 0, src, dst), QCCOLOR_ERR_ARG);
    EXPECT_EQ(QCPixel_Convert(QCPF_RGB24, 0x13010121, 1, src, dst), -1) << "no such destination";
    EXPECT_EQ(QCPixel_Convert(0x33010120, QCPF_GRAY8, 1, src, dst), -1) << "3-byte samples";
    EXPECT_EQ(QCPixel_Convert(QCPF_GRAY8, QCPF_RGB24, 1, src, dst), 0);
    EXPECT_EQ(QCPixel_Reorder(QCPF_RGB24, QCPF_YCC24, 1, src, dst), -1);
    EXPECT_EQ(QCPixel_ToRgb24(0x13000120, 1, src, dst), -1) << "neither RGB nor YCC nor grey";
}

TEST(PixelConvert, InPlaceWideningRunsBackwards) {
    Bytes line = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Here the destination code comes first, the reverse of QCPixel_Convert. Nine bytes grow to
    // eighteen, so the work must start at the last sample: going forwards, the first sample's two
    // bytes would overwrite the second before it was read.
    ASSERT_EQ(QCPixel_Reorder(QCPF_RGB48, QCPF_RGB24, 3, line.data(), line.data()), 0);
    EXPECT_EQ(line, words({0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800, 0x900}));
    Bytes four = {1, 2, 3, 4, 5, 6, 7, 8};
    // Shrinking needs the opposite direction. The second pixel lands on bytes 3 to 5, and byte 3
    // still holds the first pixel's blue until that pixel is done.
    ASSERT_EQ(QCPixel_Reorder(QCPF_BGR24, QCPF_XRGB32, 2, four.data(), four.data()), 0);
    EXPECT_EQ(Bytes(four.begin(), four.begin() + 6), (Bytes{4, 3, 2, 8, 7, 6}));
}
