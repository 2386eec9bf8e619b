// Pictures the print tests write: a plain PNG of one colour, and a JPEG of a ramp that says its dpi.
#pragma once

#include "vkr/png.h"

#include <gtest/gtest.h>
// The platform layer has its own INT32; libjpeg need not declare one.
#ifndef XMD_H
#define XMD_H
#endif
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace vkctltest {

inline void writePng(const std::filesystem::path& p, int w, int h, uint32_t colour) {
    std::vector<uint32_t> px(size_t(w) * size_t(h), colour);
    ASSERT_TRUE(vkr::png::write(p, w, h, px));
}

inline void writeJpeg(const std::filesystem::path& p, int w, int h, int dpi = 150) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.density_unit = 1;
    c.X_density = c.Y_density = UINT16(dpi);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int x = 0; x < w; ++x)
        row[size_t(x) * 3] = uint8_t(x * 255 / w);
    for (int y = 0; y < h; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

} // namespace vkctltest
