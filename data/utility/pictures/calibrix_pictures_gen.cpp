// Draws the settings utility's own bitmaps with cairo: the tree menu's pane background and selection
// band, its two arrows on pure green (their transparent colour, so drawn without antialiasing), the four
// states of the Apply Settings and Help buttons, and the status pane's printer picture with alpha.
// Usage: calibrix_pictures_gen OUTPUT-FOLDER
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

// 24-bit rows (padded to four bytes) or 32-bit premultiplied rows with alpha, bottom row first.
std::vector<uint8_t> draw(int width, int height, bool alpha, const Body& body, bool antialias = true) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    if (!antialias)
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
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
            const uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            if (alpha) {
                pictures::put32(bits, px);
            } else {
                bits.push_back(uint8_t(px));
                bits.push_back(uint8_t(px >> 8));
                bits.push_back(uint8_t(px >> 16));
            }
        }
        while (!alpha && bits.size() % 4)
            bits.push_back(0);
    }
    cairo_surface_destroy(surface);
    return pictures::bmpFile(width, height, alpha ? 32 : 24, {}, bits);
}

void colour(cairo_t* cr, uint32_t c, double a = 1.0) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, a);
}

void vertical(cairo_t* cr, int w, int h, uint32_t top, uint32_t bottom) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, ((top >> 16) & 0xFF) / 255.0, ((top >> 8) & 0xFF) / 255.0,
                                     (top & 0xFF) / 255.0);
    cairo_pattern_add_color_stop_rgb(p, 1, ((bottom >> 16) & 0xFF) / 255.0, ((bottom >> 8) & 0xFF) / 255.0,
                                     (bottom & 0xFF) / 255.0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// The pane: light at the top, a soft blue towards the bottom, where a faint label roll shows.
std::vector<uint8_t> paneBackground() {
    return draw(300, 600, false, [](cairo_t* cr) {
        vertical(cr, 300, 600, 0xF4F7FB, 0xD6E2F0);
        colour(cr, 0xFFFFFF, 0.35);
        cairo_arc(cr, 230, 520, 60, 0, 2 * M_PI);
        cairo_fill(cr);
        colour(cr, 0xB8CCE2, 0.6);
        cairo_set_line_width(cr, 6);
        cairo_arc(cr, 230, 520, 60, 0, 2 * M_PI);
        cairo_stroke(cr);
        cairo_arc(cr, 230, 520, 18, 0, 2 * M_PI);
        cairo_stroke(cr);
    });
}

// The selected row: a deep blue band, lighter at its top edge, white text goes on it.
std::vector<uint8_t> selectionBand() {
    return draw(300, 30, false, [](cairo_t* cr) {
        vertical(cr, 300, 30, 0x3C78C8, 0x1E4E96);
        colour(cr, 0x6FA0E0);
        cairo_rectangle(cr, 0, 0, 300, 1);
        cairo_fill(cr);
    });
}

// An 8 x 8 triangle on pure green: pointing down (expanded) or right (collapsed).
std::vector<uint8_t> arrow(bool expanded) {
    return draw(
        8, 8, false,
        [expanded](cairo_t* cr) {
            colour(cr, 0x00FF00);
            cairo_paint(cr);
            colour(cr, 0x204A80);
            if (expanded) {
                cairo_move_to(cr, 0, 2);
                cairo_line_to(cr, 8, 2);
                cairo_line_to(cr, 4, 7);
            } else {
                cairo_move_to(cr, 2, 0);
                cairo_line_to(cr, 7, 4);
                cairo_line_to(cr, 2, 8);
            }
            cairo_close_path(cr);
            cairo_fill(cr);
        },
        false);
}

enum class State { Normal, Pressed, Disabled, Focus };

void buttonFace(cairo_t* cr, int w, int h, State s) {
    const uint32_t top = s == State::Disabled ? 0xE4E4E4 : s == State::Pressed ? 0xBCD3EE : 0xFAFCFF;
    const uint32_t bottom = s == State::Disabled ? 0xD0D0D0 : s == State::Pressed ? 0x9DBDE6 : 0xDDE7F4;
    vertical(cr, w, h, top, bottom);
    colour(cr, s == State::Disabled ? 0xA8A8A8 : s == State::Focus ? 0x2A6AC8 : 0x7A95B8);
    cairo_set_line_width(cr, s == State::Focus ? 2 : 1);
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_stroke(cr);
}

// Apply Settings, 108 x 36: a check mark in the upper part; the caption goes below it at y 20.
std::vector<uint8_t> applyButton(State s) {
    return draw(108, 36, false, [s](cairo_t* cr) {
        buttonFace(cr, 108, 36, s);
        colour(cr, s == State::Disabled ? 0x9A9A9A : 0x2E8A3A);
        cairo_set_line_width(cr, 2.5);
        const double dy = s == State::Pressed ? 1 : 0;
        cairo_move_to(cr, 46, 10 + dy);
        cairo_line_to(cr, 52, 16 + dy);
        cairo_line_to(cr, 62, 5 + dy);
        cairo_stroke(cr);
    });
}

// Help, 48 x 32: a question mark in a circle.
std::vector<uint8_t> helpButton(State s) {
    return draw(48, 32, false, [s](cairo_t* cr) {
        buttonFace(cr, 48, 32, s);
        const double dy = s == State::Pressed ? 1 : 0;
        colour(cr, s == State::Disabled ? 0xA0A0A0 : 0x2060C0);
        cairo_arc(cr, 24, 16 + dy, 10, 0, 2 * M_PI);
        cairo_fill(cr);
        colour(cr, 0xFFFFFF);
        cairo_set_line_width(cr, 2.2);
        cairo_arc(cr, 24, 13 + dy, 3.5, M_PI, 2.3 * M_PI);
        cairo_line_to(cr, 24, 18 + dy);
        cairo_stroke(cr);
        cairo_arc(cr, 24, 21.5 + dy, 1.4, 0, 2 * M_PI);
        cairo_fill(cr);
    });
}

// The printer, 32 x 32 with alpha: a label printer with a label coming out of its front.
std::vector<uint8_t> printer() {
    return draw(32, 32, true, [](cairo_t* cr) {
        colour(cr, 0x505A66);
        cairo_rectangle(cr, 3, 9, 26, 16);
        cairo_fill(cr);
        colour(cr, 0x8A96A4);
        cairo_rectangle(cr, 5, 5, 22, 6);
        cairo_fill(cr);
        colour(cr, 0xFFFFFF);
        cairo_rectangle(cr, 9, 21, 14, 9);
        cairo_fill(cr);
        colour(cr, 0x3A8A3A);
        cairo_arc(cr, 25, 13, 1.5, 0, 2 * M_PI);
        cairo_fill(cr);
        colour(cr, 0x303030);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, 11, 24.5);
        cairo_line_to(cr, 21, 24.5);
        cairo_move_to(cr, 11, 27.5);
        cairo_line_to(cr, 18, 27.5);
        cairo_stroke(cr);
    });
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    return pictures::writeFile("calibrix_pictures_gen", path, bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: calibrix_pictures_gen OUTPUT-FOLDER\n");
        return 2;
    }
    const std::string out = std::string(argv[1]) + "/";
    bool ok = write(out + "menu_background_132.bmp", paneBackground());
    ok = write(out + "menu_band_134.bmp", selectionBand()) && ok;
    ok = write(out + "arrow_expanded_168.bmp", arrow(true)) && ok;
    ok = write(out + "arrow_collapsed_169.bmp", arrow(false)) && ok;
    ok = write(out + "apply_normal_176.bmp", applyButton(State::Normal)) && ok;
    ok = write(out + "apply_pressed_177.bmp", applyButton(State::Pressed)) && ok;
    ok = write(out + "apply_disabled_178.bmp", applyButton(State::Disabled)) && ok;
    ok = write(out + "apply_focus_179.bmp", applyButton(State::Focus)) && ok;
    ok = write(out + "help_normal_182.bmp", helpButton(State::Normal)) && ok;
    ok = write(out + "help_pressed_183.bmp", helpButton(State::Pressed)) && ok;
    ok = write(out + "help_disabled_184.bmp", helpButton(State::Disabled)) && ok;
    ok = write(out + "help_focus_185.bmp", helpButton(State::Focus)) && ok;
    ok = write(out + "printer_1037.bmp", printer()) && ok;
    return ok ? 0 : 1;
}
