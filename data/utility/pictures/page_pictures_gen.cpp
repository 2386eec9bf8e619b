// Draws the pictures of the paper, behaviour and notification pages with cairo: the paper page's
// pictures of the feeders, the detection methods and the fanfold paper guide as 24-bit bitmaps, and the
// small pictures beside the lists as 32-bit bitmaps with a premultiplied alpha channel.
// Usage: page_pictures_gen OUTPUT-FOLDER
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

// Bits of a cairo surface in BMP order: rows bottom first, each padded to four bytes.
std::vector<uint8_t> rows(cairo_surface_t* surface, int width, int height, bool alpha) {
    // The pixels still belong to the surface, so a caller flushes it before this call and destroys
    // it only afterwards.
    const uint8_t* data = cairo_image_surface_get_data(surface);
    // The stride is cairo's own row length and may exceed width * 4, so each row is located
    // through it.
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> bits;
    for (int y = height - 1; y >= 0; --y) {
        const size_t start = bits.size();
        for (int x = 0; x < width; ++x) {
            // Each pixel is one native 32-bit word with blue in the low byte, so pushing the low
            // byte first gives the blue, green, red order of a BMP.
            const uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            if (alpha) {
                pictures::put32(bits, px);
            } else {
                bits.push_back(uint8_t(px));
                bits.push_back(uint8_t(px >> 8));
                bits.push_back(uint8_t(px >> 16));
            }
        }
        // Padding counts from this row's own start. A row 170 pixels wide has 510 bytes and gets 2
        // more, while one of 500 pixels has 1500 and gets none. Rows of 32-bit pixels need no
        // padding.
        while ((bits.size() - start) % 4)
            bits.push_back(0);
    }
    return bits;
}

// A picture on a white ground, 24 bits a pixel.
std::vector<uint8_t> opaque(int width, int height, const Body& body) {
    // In this format the top byte of a pixel word is unused, so the surface has to go through rows
    // with alpha false, which drops that byte.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Bodies start with this width and rely on it; arrow changes it and puts it back.
    cairo_set_line_width(cr, 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    body(cr);
    // The surface outlives the context because it holds its own reference. The flush completes
    // pending drawing before the pixels are read directly.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    auto bits = rows(surface, width, height, false);
    cairo_surface_destroy(surface);
    return pictures::bmpFile(width, height, 24, {}, bits);
}

// A 32 x 32 picture on a clear ground, with its alpha channel.
std::vector<uint8_t> small(const Body& body) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    // SOURCE replaces the pixels, alpha included; painting a clear colour with OVER would change
    // nothing. OVER is then restored so that the antialiased edges of shapes blend with what lies
    // beneath.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_line_width(cr, 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    body(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    auto bits = rows(surface, 32, 32, true);
    cairo_surface_destroy(surface);
    return pictures::bmpFile(32, 32, 32, {}, bits);
}

// Takes 0xRRGGBB and sets the source for all later drawing on the context. The helpers below leave
// their own last colour behind, so a body sets its colour again after calling them.
void colour(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

constexpr uint32_t kInk = 0x303840, kBody = 0xD8DCE0, kPaper = 0xFFFFFF, kLabel = 0xF4E6B0, kMark = 0x101010,
                   kArrow = 0x2870C8, kAlert = 0xD04020;

// Expects no pending path, since that would be filled and outlined along with the rectangle. The
// fill keeps the path for the stroke, which is centred on the edge: at line width 2 the outline
// reaches 1 pixel outside the given size. Ink is left as the current colour.
void box(cairo_t* cr, double x, double y, double w, double h, uint32_t fill) {
    cairo_rectangle(cr, x, y, w, h);
    colour(cr, fill);
    cairo_fill_preserve(cr);
    colour(cr, kInk);
    cairo_stroke(cr);
}

void arrow(cairo_t* cr, double x0, double y0, double x1, double y1) {
    colour(cr, kArrow);
    cairo_set_line_width(cr, 4);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    // The head is turned to the shaft's angle. Its tip lies 4 pixels beyond the end point and its
    // two back corners 14 pixels behind it, 0.5 radians to either side. For a shaft from (90, 55)
    // to (30, 55) the tip is at x 26 and the corners are near x 42, about 7 pixels above and
    // below.
    const double a = std::atan2(y1 - y0, x1 - x0);
    cairo_move_to(cr, x1 + 4 * std::cos(a), y1 + 4 * std::sin(a));
    cairo_line_to(cr, x1 - 14 * std::cos(a - 0.5), y1 - 14 * std::sin(a - 0.5));
    cairo_line_to(cr, x1 - 14 * std::cos(a + 0.5), y1 - 14 * std::sin(a + 0.5));
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_line_width(cr, 2);
}

// The printer from the side, its paper outlet on the left; (x, y) the top-left of its body.
void printer(cairo_t* cr, double x, double y, double w, double h) {
    // The body goes first because the outlet is painted over it. With the values from guidePicture
    // (60, 70, 240, 150) the outlet is 10 x 45 at (68, 122.5), and the cover sits on top from y 62
    // to 70.
    box(cr, x, y, w, h, kBody);
    box(cr, x + 8, y + h * 0.35, 10, h * 0.3, 0x9098A0); // outlet
    box(cr, x + w * 0.55, y - 8, w * 0.35, 8, 0xB0B8C0);  // roll paper cover
}

// The fanfold paper guide: a tray with its folded stack.
void guide(cairo_t* cr, double x, double y) {
    box(cr, x, y, 120, 14, 0xA0A8B0);
    box(cr, x + 100, y - 60, 14, 60, 0xA0A8B0);
    colour(cr, kInk);
    // Four lines, 10 pixels apart going up, each rising 5 pixels to the right. Each move starts a
    // separate subpath, so the single stroke below draws them all unconnected.
    for (int i = 0; i < 4; ++i) {
        cairo_move_to(cr, x + 10, y - 4 - 10 * i);
        cairo_line_to(cr, x + 90, y - 9 - 10 * i);
    }
    cairo_stroke(cr);
}

std::vector<uint8_t> guidePicture(bool attached) {
    return opaque(500, 300, [attached](cairo_t* cr) {
        printer(cr, 60, 70, 240, 150);
        if (attached) {
            // The printer's body ends at x 300 and y 220, so the 14 pixel high tray at y 206
            // touches its right side and shares its bottom edge. Moving the printer means moving
            // this too.
            guide(cr, 300, 206);
        } else {
            guide(cr, 340, 270);
            arrow(cr, 320, 200, 400, 250);
        }
    });
}

// A strip of media running along the picture; each picture marks it its own way.
void strip(cairo_t* cr, uint32_t fill) {
    // Covers y 30 to 60, with the outline reaching 61; the marks drawn by the callers start at y
    // 62, just below it.
    box(cr, 6, 30, 158, 30, fill);
}

std::vector<uint8_t> rollPaper() {
    return opaque(170, 90, [](cairo_t* cr) {
        cairo_arc(cr, 130, 45, 28, 0, 2 * M_PI);
        colour(cr, kPaper);
        cairo_fill_preserve(cr);
        colour(cr, kInk);
        cairo_stroke(cr);
        cairo_arc(cr, 130, 45, 8, 0, 2 * M_PI);
        cairo_stroke(cr);
        // The strip ends under the roll's centre at x 130, and its lower edge at y 73 is level
        // with the roll's lowest point, 45 + 28.
        box(cr, 10, 70, 120, 3, kPaper);
        arrow(cr, 90, 55, 30, 55);
    });
}

std::vector<uint8_t> fanfoldPaper() {
    return opaque(170, 90, [](cairo_t* cr) {
        colour(cr, kInk);
        cairo_move_to(cr, 100, 80);
        // Folds alternate between x 160 and x 100, each 8 pixels higher: (160, 72), (100, 64) and
        // so on to (100, 32), from where the sheet runs off to the left.
        for (int i = 0; i < 6; ++i)
            cairo_line_to(cr, i % 2 ? 100 : 160, 80 - 8 * (i + 1));
        cairo_line_to(cr, 20, 20);
        cairo_stroke(cr);
        arrow(cr, 80, 35, 30, 35);
    });
}

std::vector<uint8_t> largeRollPaper() {
    return opaque(170, 90, [](cairo_t* cr) {
        box(cr, 8, 30, 70, 40, kBody); // the printer, its rear slot on the right
        box(cr, 74, 48, 6, 10, kInk);
        cairo_arc(cr, 135, 45, 32, 0, 2 * M_PI);
        colour(cr, kPaper);
        cairo_fill_preserve(cr);
        colour(cr, kInk);
        cairo_stroke(cr);
        cairo_arc(cr, 135, 45, 6, 0, 2 * M_PI);
        cairo_stroke(cr);
        // The head's tip lands 4 pixels past the end point, at x 80, which is the slot's right
        // edge; y 53 is the slot's middle.
        arrow(cr, 110, 53, 84, 53);
    });
}

std::vector<uint8_t> continuousMedia() {
    return opaque(170, 90, [](cairo_t* cr) { strip(cr, kPaper); });
}

void labels(cairo_t* cr, bool marks) {
    strip(cr, kPaper);
    for (int i = 0; i < 4; ++i) {
        // Labels are 33 wide at a pitch of 39, which leaves gaps of 6: the first spans x 10 to 43
        // and the next starts at 49. The first mark covers x 44 to 49, so pitch and mark offset
        // have to change together.
        cairo_rectangle(cr, 10 + 39 * i, 33, 33, 24);
        colour(cr, kLabel);
        cairo_fill_preserve(cr);
        colour(cr, kInk);
        cairo_stroke(cr);
        if (marks) {
            cairo_rectangle(cr, 44 + 39 * i, 62, 5, 10); // the mark under each gap
            colour(cr, kMark);
            cairo_fill(cr);
        }
    }
}

std::vector<uint8_t> gapLabels() {
    return opaque(170, 90, [](cairo_t* cr) { labels(cr, false); });
}

std::vector<uint8_t> blackMarkLabels() {
    return opaque(170, 90, [](cairo_t* cr) { labels(cr, true); });
}

std::vector<uint8_t> blackMarkContinuous() {
    return opaque(170, 90, [](cairo_t* cr) {
        strip(cr, kPaper);
        colour(cr, kMark);
        // Same mark size, pitch and height as in labels, at x 30, 69, 108 and 147. The rectangles
        // gather in one path and are filled together.
        for (int i = 0; i < 4; ++i)
            cairo_rectangle(cr, 30 + 39 * i, 62, 5, 10);
        cairo_fill(cr);
    });
}

// Small pictures: a paper roll, a sensor over marks, the print head's nozzles, a sheet being loaded,
// a speaker, a lamp and a sheet with a warning.
std::vector<uint8_t> feederSmall() {
    return small([](cairo_t* cr) {
        cairo_arc(cr, 20, 14, 10, 0, 2 * M_PI);
        colour(cr, kPaper);
        cairo_fill_preserve(cr);
        colour(cr, kInk);
        cairo_stroke(cr);
        cairo_arc(cr, 20, 14, 3, 0, 2 * M_PI);
        cairo_stroke(cr);
        box(cr, 2, 24, 18, 3, kPaper); // the paper leaving the roll
    });
}

std::vector<uint8_t> detectionSmall() {
    return small([](cairo_t* cr) {
        box(cr, 3, 20, 26, 8, kPaper);
        colour(cr, kMark);
        cairo_rectangle(cr, 13, 20, 5, 8);
        cairo_fill(cr);
        colour(cr, kArrow);
        // The triangle's tip is at x 15.5, the middle of the mark that spans x 13 to 18.
        cairo_move_to(cr, 15.5, 4);
        cairo_line_to(cr, 10, 14);
        cairo_line_to(cr, 21, 14);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
}

std::vector<uint8_t> nozzleSmall() {
    return small([](cairo_t* cr) {
        box(cr, 5, 4, 22, 10, kBody);
        colour(cr, kArrow);
        for (int i = 0; i < 4; ++i) {
            // Odd drops sit 4 pixels lower. Each is filled before the next arc is added, because
            // cairo would otherwise join the arcs with a line.
            cairo_arc(cr, 9 + 5 * i, 22 + (i % 2) * 4, 2, 0, 2 * M_PI);
            cairo_fill(cr);
        }
    });
}

std::vector<uint8_t> loadingSmall() {
    return small([](cairo_t* cr) {
        box(cr, 4, 18, 24, 10, kBody);
        // Drawn after the body, so the sheet's lower end covers the body's top edge.
        box(cr, 10, 4, 12, 16, kPaper);
        colour(cr, kArrow);
        cairo_move_to(cr, 16, 17);
        cairo_line_to(cr, 11, 10);
        cairo_line_to(cr, 21, 10);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
}

std::vector<uint8_t> beepSmall() {
    return small([](cairo_t* cr) {
        colour(cr, kInk);
        cairo_move_to(cr, 4, 12);
        cairo_line_to(cr, 10, 12);
        cairo_line_to(cr, 17, 5);
        cairo_line_to(cr, 17, 27);
        cairo_line_to(cr, 10, 20);
        cairo_line_to(cr, 4, 20);
        cairo_close_path(cr);
        cairo_fill(cr);
        colour(cr, kArrow);
        for (double r : {6.0, 11.0}) {
            // Angles of 0.8 radians either side of zero open the wave to the right. Stroking
            // inside the loop keeps the two arcs from being joined.
            cairo_arc(cr, 17, 16, r, -0.8, 0.8);
            cairo_stroke(cr);
        }
    });
}

std::vector<uint8_t> ledSmall() {
    return small([](cairo_t* cr) {
        cairo_arc(cr, 16, 13, 8, 0, 2 * M_PI);
        colour(cr, 0xF0B020);
        cairo_fill_preserve(cr);
        colour(cr, kInk);
        cairo_stroke(cr);
        box(cr, 12, 22, 8, 6, kBody);
    });
}

std::vector<uint8_t> mediaErrorSmall() {
    return small([](cairo_t* cr) {
        box(cr, 5, 3, 18, 24, kPaper);
        // The disc reaches x 31 and y 30, so it just fits in the 32 pixel square while overlapping
        // the sheet's corner.
        cairo_arc(cr, 23, 22, 8, 0, 2 * M_PI);
        colour(cr, kAlert);
        cairo_fill(cr);
        colour(cr, kPaper);
        cairo_move_to(cr, 23, 17);
        cairo_line_to(cr, 23, 23);
        cairo_stroke(cr);
        cairo_arc(cr, 23, 26, 1.2, 0, 2 * M_PI);
        cairo_fill(cr);
    });
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "page_pictures_gen: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. It can also report
    // an error from data that was still buffered.
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "page_pictures_gen: writing %s failed\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_pictures_gen OUTPUT-FOLDER\n");
        return 2;
    }
    // The folder has to exist already, as fopen does not create it.
    const std::string out = argv[1] + std::string("/");
    // The table holds functions, so a picture is drawn only when the loop reaches it. Some numbers
    // recur, such as 13028 in three names, and only the prefix keeps those files apart.
    const std::pair<const char*, std::function<std::vector<uint8_t>()>> pictures[] = {
        {"paper_guide_removed_13009.bmp", [] { return guidePicture(false); }},
        {"paper_guide_attached_13010.bmp", [] { return guidePicture(true); }},
        {"paper_roll_13012.bmp", rollPaper},
        {"paper_fanfold_13013.bmp", fanfoldPaper},
        {"paper_large_roll_13015.bmp", largeRollPaper},
        {"paper_continuous_13016.bmp", continuousMedia},
        {"paper_gap_label_13017.bmp", gapLabels},
        {"paper_bm_label_13018.bmp", blackMarkLabels},
        {"paper_bm_continuous_13019.bmp", blackMarkContinuous},
        {"paper_feeder_13027.bmp", feederSmall},
        {"paper_detection_13028.bmp", detectionSmall},
        {"behave_nozzle_13028.bmp", nozzleSmall},
        {"behave_loading_13029.bmp", loadingSmall},
        {"notice_beep_13027.bmp", beepSmall},
        {"notice_led_13028.bmp", ledSmall},
        {"notice_media_13029.bmp", mediaErrorSmall},
    };
    bool ok = true;
    // write comes before ok, so one failure does not stop the remaining pictures from being
    // written; it only makes the exit code 1.
    for (const auto& [name, draw] : pictures)
        ok = write(out + name, draw()) && ok;
    return ok ? 0 : 1;
}
