// Draws the pictures of the timer and adjustment pages with cairo: the small page pictures as 32-bit
// bitmaps with a premultiplied alpha channel, and the feed dialog's three media path pictures as 24-bit
// bitmaps on which the dialog's "Printable Area" and feed direction labels fall on the areas they name.
// Usage: adjustment_pictures_gen OUTPUT-FOLDER
#include "bmp_file.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Body = std::function<void(cairo_t*)>;

// Cairo's premultiplied ARGB words are the BMP's blue, green, red, alpha bytes; BMP rows go bottom first.
std::vector<uint8_t> draw(int width, int height, int bitCount, uint32_t ground, double groundAlpha, const Body& body) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, ((ground >> 16) & 0xFF) / 255.0, ((ground >> 8) & 0xFF) / 255.0, (ground & 0xFF) / 255.0,
                          groundAlpha);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    body(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> bits;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            if (bitCount == 32) {
                pictures::put32(bits, px);
            } else {
                bits.push_back(uint8_t(px));
                bits.push_back(uint8_t(px >> 8));
                bits.push_back(uint8_t(px >> 16));
            }
        }
        while (bits.size() % 4)
            bits.push_back(0);
    }
    cairo_surface_destroy(surface);
    return pictures::bmpFile(width, height, bitCount, {}, bits);
}

void colour(cairo_t* cr, uint32_t c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, alpha);
}

// A small picture: a rounded tile of the given colour with a white symbol.
std::vector<uint8_t> tile(uint32_t face, const Body& symbol) {
    return draw(32, 32, 32, 0, 0, [&](cairo_t* cr) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, 25, 7, 5, -M_PI / 2, 0);
        cairo_arc(cr, 25, 25, 5, 0, M_PI / 2);
        cairo_arc(cr, 7, 25, 5, M_PI / 2, M_PI);
        cairo_arc(cr, 7, 7, 5, M_PI, 1.5 * M_PI);
        cairo_close_path(cr);
        colour(cr, face);
        cairo_fill(cr);
        colour(cr, 0xFFFFFF);
        cairo_set_line_width(cr, 2);
        symbol(cr);
    });
}

void clock(cairo_t* cr) {
    cairo_arc(cr, 16, 16, 9, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_move_to(cr, 16, 10);
    cairo_line_to(cr, 16, 16);
    cairo_line_to(cr, 21, 18);
    cairo_stroke(cr);
}

void hourglass(cairo_t* cr) {
    cairo_move_to(cr, 9, 7);
    cairo_line_to(cr, 23, 7);
    cairo_line_to(cr, 9, 25);
    cairo_line_to(cr, 23, 25);
    cairo_close_path(cr);
    cairo_stroke(cr);
}

// A roll feeding a sheet under the given marker drawing.
void sheet(cairo_t* cr) {
    cairo_rectangle(cr, 9, 6, 14, 20);
    cairo_stroke(cr);
}

void scissorsLine(cairo_t* cr) {
    sheet(cr);
    const double dashes[] = {2, 2};
    cairo_set_dash(cr, dashes, 2, 0);
    cairo_move_to(cr, 5, 18);
    cairo_line_to(cr, 27, 18);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
}

void startMark(cairo_t* cr, bool horizontal) {
    sheet(cr);
    if (horizontal) {
        cairo_move_to(cr, 13, 10);
        cairo_line_to(cr, 13, 22);
    } else {
        cairo_move_to(cr, 12, 11);
        cairo_line_to(cr, 20, 11);
    }
    cairo_stroke(cr);
}

void headLines(cairo_t* cr) {
    for (int y : {9, 14, 19, 24}) {
        cairo_move_to(cr, 7, y);
        cairo_line_to(cr, 25, y);
        cairo_stroke(cr);
    }
}

void bidirectional(cairo_t* cr) {
    cairo_move_to(cr, 6, 11);
    cairo_line_to(cr, 26, 11);
    cairo_move_to(cr, 22, 7);
    cairo_line_to(cr, 26, 11);
    cairo_line_to(cr, 22, 15);
    cairo_move_to(cr, 26, 21);
    cairo_line_to(cr, 6, 21);
    cairo_move_to(cr, 10, 17);
    cairo_line_to(cr, 6, 21);
    cairo_line_to(cr, 10, 25);
    cairo_stroke(cr);
}

void gapSensor(cairo_t* cr) {
    cairo_rectangle(cr, 5, 12, 9, 8);
    cairo_rectangle(cr, 18, 12, 9, 8);
    cairo_stroke(cr);
    cairo_move_to(cr, 16, 5);
    cairo_line_to(cr, 16, 27);
    cairo_stroke(cr);
}

void markSensor(cairo_t* cr) {
    cairo_rectangle(cr, 7, 8, 18, 16);
    cairo_stroke(cr);
    cairo_rectangle(cr, 7, 14, 18, 4);
    cairo_fill(cr);
}

// The feed dialog's picture lies at dialog units (6, 84); one unit is 1.5 pixels across and 13/8 down.
constexpr double kUnitX = 1.5, kUnitY = 13.0 / 8.0;
constexpr int kPictureWidth = 447, kPictureHeight = 221;
double px(double unitsX) { return (unitsX - 6) * kUnitX; }
double py(double unitsY) { return (unitsY - 84) * kUnitY; }

// The media path: the web of labels running right to left through the printer, three labels with
// their printable area under the "Printable Area" labels (dialog units 87, 151 and 213 across, 132 down,
// 32 x 17), the feed direction under its label (14, 149, 48 x 27), and a marker for what is adjusted.
enum class Mark { Cut, VerticalStart, HorizontalStart };
std::vector<uint8_t> mediaPath(Mark mark) {
    return draw(kPictureWidth, kPictureHeight, 24, 0xFFFFFF, 1, [mark](cairo_t* cr) {
        // The printer's outline and the web of labels.
        colour(cr, 0x606060);
        cairo_set_line_width(cr, 2);
        cairo_rectangle(cr, px(70), py(90), px(300) - px(70), py(200) - py(90));
        cairo_stroke(cr);
        colour(cr, 0xE8E0C8);
        cairo_rectangle(cr, 0, py(124), kPictureWidth, py(157) - py(124));
        cairo_fill(cr);
        for (double left : {87.0, 151.0, 213.0}) {
            // A die-cut label a little larger than its printable area.
            colour(cr, 0xFFFFFF);
            cairo_rectangle(cr, px(left - 8), py(126), px(left + 40) - px(left - 8), py(155) - py(126));
            cairo_fill(cr);
            colour(cr, 0xCCCCCC);
            cairo_rectangle(cr, px(left), py(132), px(left + 32) - px(left), py(149) - py(132));
            cairo_fill(cr);
        }
        // The feed direction: an arrow pointing out of the printer, below its label's white box.
        colour(cr, 0x2060C0);
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, px(60), py(181));
        cairo_line_to(cr, px(16), py(181));
        cairo_stroke(cr);
        cairo_move_to(cr, px(16), py(181));
        cairo_line_to(cr, px(24), py(176));
        cairo_line_to(cr, px(24), py(186));
        cairo_close_path(cr);
        cairo_fill(cr);
        // What the adjustment moves, in red.
        colour(cr, 0xD02020);
        cairo_set_line_width(cr, 2);
        const double dashes[] = {5, 3};
        cairo_set_dash(cr, dashes, 2, 0);
        switch (mark) {
        case Mark::Cut: // the cut line between two labels
            cairo_move_to(cr, px(83), py(110));
            cairo_line_to(cr, px(83), py(170));
            break;
        case Mark::VerticalStart: // the first printed line of a label, across the feed
            cairo_move_to(cr, px(151), py(112));
            cairo_line_to(cr, px(151), py(168));
            break;
        case Mark::HorizontalStart: // the label's edge along the feed
            cairo_move_to(cr, px(140), py(132));
            cairo_line_to(cr, px(260), py(132));
            break;
        }
        cairo_stroke(cr);
    });
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "adjustment_pictures_gen: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "adjustment_pictures_gen: writing %s failed\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: adjustment_pictures_gen OUTPUT-FOLDER\n");
        return 2;
    }
    const std::string out = argv[1] + std::string("/");
    struct Picture {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Picture pictures[] = {
        {"timer_pause_13039.bmp", tile(0x3A7AB8, clock)},
        {"timer_standby_13040.bmp", tile(0x6A5AA8, hourglass)},
        {"feed_cut_13048.bmp", tile(0xC07020, scissorsLine)},
        {"feed_vertical_13049.bmp", tile(0x3A8A3A, [](cairo_t* c) { startMark(c, false); })},
        {"feed_horizontal_13050.bmp", tile(0x3A8A3A, [](cairo_t* c) { startMark(c, true); })},
        {"feed_cut_path_13001.bmp", mediaPath(Mark::Cut)},
        {"feed_vertical_path_13007.bmp", mediaPath(Mark::VerticalStart)},
        {"feed_horizontal_path_13012.bmp", mediaPath(Mark::HorizontalStart)},
        {"head_feed_13033.bmp", tile(0x2878C8, headLines)},
        {"head_bidirectional_13034.bmp", tile(0x2878C8, bidirectional)},
        {"sensor_gap_13031.bmp", tile(0x8A6A2A, gapSensor)},
        {"sensor_mark_13032.bmp", tile(0x8A6A2A, markSensor)},
    };
    bool ok = true;
    for (const Picture& p : pictures)
        ok = write(out + p.name, p.bytes) && ok;
    return ok ? 0 : 1;
}
