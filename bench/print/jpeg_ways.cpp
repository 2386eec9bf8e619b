/*
 * Builds one synthetic JPEG in memory and decodes it along three paths that all end in rows of
 * blue, green, red. The constructor compresses the picture, keeps the bytes in `file` and stores
 * the default decoding in `reference`, so later decodings can be compared with it. `decode`
 * changes no member and sets up its own libjpeg state per call, so calls may come in any order
 * once construction has succeeded.
 */
#include "jpeg_ways.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

JpegWays::JpegWays() {
    // A picture the size of the label's photo, gradients and texture, compressed at quality 90.
    const int w = 1200, h = 1800;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
            // The sums stay within a byte: red reaches at most 64 + 149 + 12 = 225, green 204, and
            // blue falls no lower than 178.
            p[0] = uint8_t(64 + y * 150 / h + (x * 7919 % 13));
            p[1] = uint8_t(115 + (x ^ y) % 90);
            p[2] = uint8_t(217 - y * 40 / h);
        }
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < h; ++y) {
        JSAMPROW row = rgb.data() + size_t(y) * w * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // Copied only after jpeg_finish_compress, which flushes the last bytes and sets the final
    // `out` and `size`; the buffer is malloc memory that the caller has to free.
    file.assign(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    if (!decode(Default, reference))
        error = "the JPEG photo does not decode";
}

bool JpegWays::decode(Way way, std::vector<uint8_t>& bgr) const {
    jpeg_decompress_struct d{};
    jpeg_error_mgr e{};
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    d.out_color_space = way == BgrRows ? JCS_EXT_BGR : JCS_RGB;
    // Such rows still take the one-line RGB path below, so only the inverse transform differs from
    // the default.
    if (way == FastDct)
        d.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&d);
    const size_t w = d.output_width, stride = (w * 3 + 3) / 4 * 4;
    bgr.assign(stride * d.output_height, 0);
    std::vector<uint8_t> line(w * 3);
    while (d.output_scanline < d.output_height) {
        const size_t y = d.output_scanline;
        if (way == BgrRows) {
            JSAMPROW rows[16];
            const JDIMENSION n = std::min<JDIMENSION>(16, d.output_height - d.output_scanline);
            for (JDIMENSION i = 0; i < n; ++i)
                rows[i] = bgr.data() + (y + i) * stride;
            // libjpeg may give fewer rows than asked; the next turn starts from output_scanline,
            // so no row is skipped.
            if (jpeg_read_scanlines(&d, rows, n) == 0)
                break;
            continue;
        }
        JSAMPROW row = line.data();
        if (jpeg_read_scanlines(&d, &row, 1) != 1)
            break;
        uint8_t* o = bgr.data() + y * stride;
        for (size_t x = 0; x < w; ++x) {
            o[3 * x] = line[3 * x + 2];
            o[3 * x + 1] = line[3 * x + 1];
            o[3 * x + 2] = line[3 * x];
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}
