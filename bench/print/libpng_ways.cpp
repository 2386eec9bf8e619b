/*
 * Decodes an in-memory PNG through libpng, with `way` choosing the transformations, the buffer
 * size and where red and blue are swapped. libpng pulls its input through `readBytes`, and every
 * failure it raises ends in `fail`, which stores the reason and jumps back to the setjmp in
 * `LibpngDecode`. Each way fills the same padded row layout, so results can be compared byte for
 * byte.
 */
#include "libpng_ways.h"

#include <csetjmp>
#include <cstring>
#include <utility>

#include <png.h>

namespace {

struct Source {
    const std::vector<uint8_t>* file;
    size_t at = 0;
};

void readBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    // `at` never passes the file's size, so the subtraction cannot wrap, as `at + n` could.
    if (s->file->size() - s->at < n)
        png_error(png, "the file ends early");
    std::memcpy(out, s->file->data() + s->at, n);
    s->at += n;
}

// libpng requires that an error handler does not return, hence the jump; the text goes into the
// caller's `error` string first.
void fail(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message ? message : "libpng failed";
    png_longjmp(png, 1);
}

} // namespace

bool LibpngDecode(const std::vector<uint8_t>& file, LibpngWay way, long& width, long& height,
                  std::vector<uint8_t>& bgr, std::string& error) {
    // Freed however the decoding ends.
    struct Reader {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    } r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, fail, nullptr);
    r.info = r.png ? png_create_info_struct(r.png) : nullptr;
    if (!r.info) {
        error = "out of memory";
        return false;
    }
    png_structp png = r.png;
    png_infop info = r.info;
    // Declared before setjmp so that a jump back does not pass over its destructor; the return
    // below then frees it.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png)))
        return false;
    Source source{&file};
    png_set_read_fn(png, &source, readBytes);
    if (way == LibpngWay::LargeBuffer)
        png_set_compression_buffer_size(png, 64 << 10);
    png_read_info(png, info);
    width = long(png_get_image_width(png, info));
    height = long(png_get_image_height(png, info));
    // Raising this through png_error sends the refusal along the same path as a damaged file.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8 ||
        png_get_valid(png, info, PNG_INFO_tRNS))
        png_error(png, "not an eight-bit colour picture without transparency");
    if (way == LibpngWay::AsPrinted || way == LibpngWay::LargeBuffer) {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_color_16 white{0, 255, 255, 255, 255};
        png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    }
    if (way != LibpngWay::SwapAfter)
        png_set_bgr(png);
    png_set_interlace_handling(png);
    // Has to follow the transformation calls, since it fixes the row layout they lead to.
    png_read_update_info(png, info);
    // Rounds up to a multiple of four: 1201 pixels take 3603 bytes and get a stride of 3604.
    const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    bgr.assign(stride * size_t(height), 0);
    rows.resize(size_t(height));
    for (long y = 0; y < height; ++y)
        rows[size_t(y)] = bgr.data() + size_t(y) * stride;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    if (way == LibpngWay::SwapAfter)
        for (png_bytep row : rows)
            for (long x = 0; x < width; ++x)
                std::swap(row[3 * x], row[3 * x + 2]);
    return true;
}
