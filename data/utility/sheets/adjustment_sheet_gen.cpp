// Draws the pages of the print head adjustment sheets as PNG pictures at 360 dpi, 4.25 inches wide and
// 140 mm long (the label the page's questions ask for): the feed sheet with five numbered bar patterns,
// whose bands meet with a gap or an overlap that differs from pattern to pattern, and the bidirectional
// sheet with nine numbered patterns of vertical lines, the lower half shifted against the upper half as
// the two print directions would be. The print step turns each page into the printer data of its sheet.
// Usage: adjustment_sheet_gen feed|bidirectional OUTPUT.png
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDpi = 360;
constexpr int kWidth = 1530; // 4.25 in, the printable width of the label the queue takes
constexpr int kHeight = int(140.0 / 25.4 * kDpi + 0.5); // 140 mm

struct Page {
    std::vector<uint8_t> grey = std::vector<uint8_t>(size_t(kWidth) * kHeight, 255);
    // Ink laid over ink darkens, as two passes over one line do.
    void fill(int x, int y, int w, int h, uint8_t level = 0) {
        for (int row = std::max(y, 0); row < std::min(y + h, kHeight); ++row)
            for (int col = std::max(x, 0); col < std::min(x + w, kWidth); ++col) {
                uint8_t& px = grey[size_t(row) * kWidth + col];
                px = uint8_t(std::max(0, int(px) - (255 - int(level))));
            }
    }
};

// A digit of seven segments, h high, with strokes of t.
void digit(Page& p, int x, int y, int h, int d) {
    static const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const int w = h / 2, t = h / 8, half = h / 2;
    const uint8_t s = kSegments[d % 10];
    if (s & 0x01) p.fill(x, y, w, t);                  // top
    if (s & 0x02) p.fill(x + w - t, y, t, half);       // upper right
    if (s & 0x04) p.fill(x + w - t, y + half, t, half); // lower right
    if (s & 0x08) p.fill(x, y + h - t, w, t);          // bottom
    if (s & 0x10) p.fill(x, y + half, t, half);        // lower left
    if (s & 0x20) p.fill(x, y, t, half);               // upper left
    if (s & 0x40) p.fill(x, y + half - t / 2, w, t);   // middle
}

// Five blocks of bands one pass high; pattern n leaves 2 (n - 3) dots between them (overlap below 0).
Page feedSheet() {
    Page p;
    const int band = 64, blockTop = 180, blockHeight = 300;
    for (int n = 1; n <= 5; ++n) {
        const int top = blockTop + (n - 1) * (blockHeight + 40);
        digit(p, 60, top + 60, 160, n);
        const int step = band + 2 * (n - 3);
        for (int y = top; y + band <= top + blockHeight; y += step)
            p.fill(260, y, kWidth - 340, band, 96);
    }
    return p;
}

// Nine patterns of vertical lines in a 3 x 3 grid; pattern n shifts the lower half by its correction.
Page bidirectionalSheet() {
    Page p;
    static const int kShift[9] = {-6, -4, -2, -1, 0, 1, 2, 4, 6};
    const int cellWidth = 460, cellHeight = 560, left = 60, top = 160;
    for (int n = 1; n <= 9; ++n) {
        const int cx = left + ((n - 1) % 3) * (cellWidth + 20), cy = top + ((n - 1) / 3) * (cellHeight + 40);
        digit(p, cx + cellWidth / 2 - 40, cy, 160, n);
        const int linesTop = cy + 200, half = 160;
        for (int x = cx + 20; x + 4 <= cx + cellWidth - 20; x += 24) {
            p.fill(x, linesTop, 4, half);
            p.fill(x + kShift[n - 1], linesTop + half, 4, half);
        }
    }
    return p;
}

bool writePng(const std::string& path, const Page& page) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "adjustment_sheet_gen: cannot write %s\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::fprintf(stderr, "adjustment_sheet_gen: writing %s failed\n", path.c_str());
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const png_uint_32 perMetre = png_uint_32(kDpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y)
        png_write_row(png, page.grey.data() + size_t(y) * kWidth);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "adjustment_sheet_gen: writing %s failed\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "feed") && std::strcmp(argv[1], "bidirectional"))) {
        std::fprintf(stderr, "usage: adjustment_sheet_gen feed|bidirectional OUTPUT.png\n");
        return 2;
    }
    const Page page = std::strcmp(argv[1], "feed") == 0 ? feedSheet() : bidirectionalSheet();
    return writePng(argv[2], page) ? 0 : 1;
}
