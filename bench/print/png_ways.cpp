/*
 * Decodes an in-memory PNG with libspng row by row, on one of two paths. Opaque eight-bit
 * truecolour is decoded straight into the output and swapped there; all other pictures come as
 * RGBA in a scratch row and are blended onto white. `rc` carries the first failure through the
 * set-up calls, so later ones are skipped and one check reports it.
 */
#include "png_ways.h"

#include <fstream>
#include <utility>
#include <iterator>

#include <spng.h>

bool SpngDecode(const std::vector<uint8_t>& file, long& width, long& height, std::vector<uint8_t>& bgr,
                std::string& error) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) {
        error = "out of memory";
        return false;
    }
    struct Free {
        spng_ctx* c;
        ~Free() { spng_ctx_free(c); }
    } free{ctx};
    spng_ihdr ihdr{};
    size_t size = 0;
    int rc = spng_set_png_buffer(ctx, file.data(), file.size());
    if (!rc)
        rc = spng_get_ihdr(ctx, &ihdr);
    // Eight-bit colour without transparency needs no laying on white: its rows come as they are.
    spng_trns trns{};
    // spng_get_trns answers non-zero when there is no transparency chunk; a truecolour picture
    // with one takes the RGBA path.
    const bool plain = !rc && ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && ihdr.bit_depth == 8 &&
                       spng_get_trns(ctx, &trns) != 0;
    // A plain picture is taken in its own layout, which is RGB8, without libspng's conversion.
    const int fmt = plain ? SPNG_FMT_PNG : SPNG_FMT_RGBA8;
    if (!rc)
        rc = spng_decoded_image_size(ctx, fmt, &size);
    // In progressive mode this only prepares the decoding, hence the null buffer; the pixels come
    // from spng_decode_row.
    if (!rc)
        rc = spng_decode_image(ctx, nullptr, 0, fmt, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (rc) {
        error = spng_strerror(rc);
        return false;
    }
    width = long(ihdr.width);
    height = long(ihdr.height);
    const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    bgr.assign(stride * size_t(height), 0);
    std::vector<uint8_t> row(size_t(width) * (plain ? 3 : 4));
    for (long y = 0; y < height; ++y) {
        uint8_t* o = bgr.data() + size_t(y) * stride;
        // Plain rows are decoded in place and only their red and blue swapped.
        rc = plain ? spng_decode_row(ctx, o, size_t(width) * 3) : spng_decode_row(ctx, row.data(), row.size());
        // SPNG_EOI comes with the last row and marks the end of the image, so that row is still
        // converted.
        if (rc && rc != SPNG_EOI) {
            error = spng_strerror(rc);
            return false;
        }
        if (plain) {
            for (long x = 0; x < width; ++x)
                std::swap(o[3 * x], o[3 * x + 2]);
            continue;
        }
        for (long x = 0; x < width; ++x) {
            const uint8_t* p = row.data() + size_t(x) * 4;
            // White's share is scaled by 255 like the colour's, and 127 rounds the division. Black
            // at alpha 128 gives (0 + 32385 + 127) / 255 = 127; alpha 255 returns the colour
            // unchanged and alpha 0 gives 255.
            const unsigned a = p[3], white = 255 * (255 - a);
            for (int c = 0; c < 3; ++c)
                o[3 * x + 2 - c] = uint8_t((p[c] * a + white + 127) / 255);
        }
    }
    return true;
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
