// Draws the settings pages' pictures with cairo and writes them as 32-bit BMP files whose fourth byte is
// a real alpha channel, premultiplied as per-pixel alpha blending takes it: the help mark of every page
// and the three operation panel buttons of the panel button page.
// Usage: utility_pictures_gen OUTPUT-FOLDER
#include "bmp_file.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> draw(int size, const std::function<void(cairo_t*)>& body) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    body(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Cairo's premultiplied ARGB words are the BMP's blue, green, red, alpha bytes; BMP rows go bottom first.
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> bits;
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) {
            uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            pictures::put32(bits, px);
        }
    cairo_surface_destroy(surface);
    return pictures::bmpFile(size, size, 32, {}, bits);
}

void colour(cairo_t* cr, uint32_t c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, alpha);
}

// A round panel key with a soft edge and its symbol drawn in white.
void panelKey(cairo_t* cr, uint32_t face, const std::function<void(cairo_t*)>& symbol) {
    cairo_arc(cr, 16, 16, 14.5, 0, 2 * M_PI);
    colour(cr, 0x404850);
    cairo_fill(cr);
    cairo_arc(cr, 16, 16, 12.5, 0, 2 * M_PI);
    colour(cr, face);
    cairo_fill(cr);
    colour(cr, 0xFFFFFF);
    cairo_set_line_width(cr, 2);
    symbol(cr);
}

std::vector<uint8_t> helpMark() {
    return draw(16, [](cairo_t* cr) {
        cairo_arc(cr, 8, 8, 7.5, 0, 2 * M_PI);
        colour(cr, 0x2060C0);
        cairo_fill(cr);
        colour(cr, 0xFFFFFF);
        cairo_set_line_width(cr, 1.8);
        cairo_arc(cr, 8, 6, 2.6, M_PI, 2.3 * M_PI);
        cairo_line_to(cr, 8, 9.5);
        cairo_stroke(cr);
        cairo_arc(cr, 8, 12.2, 1.1, 0, 2 * M_PI);
        cairo_fill(cr);
    });
}

std::vector<uint8_t> feedKey() {
    // Paper moving forward: an arrow downwards over a sheet edge.
    return draw(32, [](cairo_t* cr) {
        panelKey(cr, 0x3A8A3A, [](cairo_t* c) {
            cairo_move_to(c, 16, 8);
            cairo_line_to(c, 16, 21);
            cairo_stroke(c);
            cairo_move_to(c, 10.5, 16);
            cairo_line_to(c, 16, 22.5);
            cairo_line_to(c, 21.5, 16);
            cairo_stroke(c);
            cairo_move_to(c, 10, 25);
            cairo_line_to(c, 22, 25);
            cairo_stroke(c);
        });
    });
}

std::vector<uint8_t> cutKey() {
    // Scissors: two rings and crossing blades.
    return draw(32, [](cairo_t* cr) {
        panelKey(cr, 0xC07020, [](cairo_t* c) {
            cairo_arc(c, 11.5, 21, 3, 0, 2 * M_PI);
            cairo_stroke(c);
            cairo_arc(c, 20.5, 21, 3, 0, 2 * M_PI);
            cairo_stroke(c);
            cairo_move_to(c, 13.5, 18.5);
            cairo_line_to(c, 21, 8);
            cairo_stroke(c);
            cairo_move_to(c, 18.5, 18.5);
            cairo_line_to(c, 11, 8);
            cairo_stroke(c);
        });
    });
}

std::vector<uint8_t> cleaningKey() {
    // A print head nozzle with a drop under it.
    return draw(32, [](cairo_t* cr) {
        panelKey(cr, 0x2878C8, [](cairo_t* c) {
            cairo_rectangle(c, 10, 8, 12, 6);
            cairo_fill(c);
            cairo_move_to(c, 14, 14);
            cairo_line_to(c, 18, 14);
            cairo_line_to(c, 16, 17);
            cairo_close_path(c);
            cairo_fill(c);
            cairo_move_to(c, 16, 18);
            cairo_curve_to(c, 12, 23, 13, 26, 16, 26);
            cairo_curve_to(c, 19, 26, 20, 23, 16, 18);
            cairo_fill(c);
        });
    });
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "utility_pictures_gen: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "utility_pictures_gen: writing %s failed\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: utility_pictures_gen OUTPUT-FOLDER\n");
        return 2;
    }
    const std::string out = argv[1];
    bool ok = write(out + "/help_13020.bmp", helpMark());
    ok = write(out + "/panel_feed_13027.bmp", feedKey()) && ok;
    ok = write(out + "/panel_cut_13028.bmp", cutKey()) && ok;
    ok = write(out + "/panel_cleaning_13029.bmp", cleaningKey()) && ok;
    return ok ? 0 : 1;
}
