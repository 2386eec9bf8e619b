// Draws the driver's pictures with cairo and writes them as the resource compiler reads them: 24-bit BMP
// files for the common resource module, 32 x 32 icons (24-bit colour with an AND mask) for the pages.
// Usage: pictures_gen OUTPUT-FOLDER, or pictures_gen --test-fixtures FOLDER for the small 8-bit and 24-bit
// bitmaps the driver's tests build their resource modules from.
#include "bmp_file.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// The transparent colour of the driver's bitmaps: the pages draw them over their own background.
// COLORREF 0x808000 (0x00BBGGRR): red 0, green 0x80, blue 0x80, written here as 0xRRGGBB.
constexpr uint32_t kMaskColour = 0x008080;

using pictures::put16;
using pictures::put32;

struct Picture {
    int width, height;
    std::vector<uint32_t> rgb; // 0xRRGGBB, top row first
    std::vector<bool> opaque;
};

Picture draw(int width, int height, uint32_t background, const std::function<void(cairo_t*)>& body) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    body(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Picture p{width, height, {}, {}};
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            bool solid = (px >> 24) == 0xFF;
            p.opaque.push_back(solid);
            p.rgb.push_back(solid ? (px & 0xFFFFFF) : background);
        }
    cairo_surface_destroy(surface);
    return p;
}

void rgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

void box(cairo_t* cr, double x, double y, double w, double h, uint32_t fill, uint32_t line) {
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    rgb(cr, fill);
    cairo_fill_preserve(cr);
    rgb(cr, line);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void lineTo(cairo_t* cr, double x0, double y0, double x1, double y1, uint32_t colour, double width = 1) {
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    rgb(cr, colour);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

// Bottom-up rows of 24-bit pixels, padded to four bytes.
std::vector<uint8_t> pixelRows(const Picture& p) {
    std::vector<uint8_t> out;
    const int pad = (4 - (p.width * 3) % 4) % 4;
    for (int y = p.height - 1; y >= 0; --y) {
        for (int x = 0; x < p.width; ++x) {
            uint32_t c = p.rgb[size_t(y) * p.width + x];
            out.push_back(uint8_t(c));
            out.push_back(uint8_t(c >> 8));
            out.push_back(uint8_t(c >> 16));
        }
        out.insert(out.end(), pad, 0);
    }
    return out;
}

std::vector<uint8_t> bmpFile(const Picture& p) {
    return pictures::bmpFile(p.width, p.height, 24, {}, pixelRows(p));
}

// One image: the BITMAPINFOHEADER of twice the height, the colour rows, then the AND mask (1 = see through).
std::vector<uint8_t> icoFile(const Picture& p) {
    std::vector<uint8_t> bits = pixelRows(p);
    std::vector<uint8_t> mask;
    const int maskStride = ((p.width + 31) / 32) * 4;
    for (int y = p.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(maskStride, 0);
        for (int x = 0; x < p.width; ++x)
            if (!p.opaque[size_t(y) * p.width + x])
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        mask.insert(mask.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> image;
    pictures::infoHeader(image, p.width, p.height * 2, 24, uint32_t(bits.size() + mask.size()), 0);
    image.insert(image.end(), bits.begin(), bits.end());
    image.insert(image.end(), mask.begin(), mask.end());
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1); // icons
    put16(out, 1);
    out.push_back(uint8_t(p.width));
    out.push_back(uint8_t(p.height));
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, 24);
    put32(out, uint32_t(image.size()));
    put32(out, 6 + 16);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

// A cursor file: the icon layout, with the hot spot where an icon keeps its planes and bit count.
std::vector<uint8_t> curFile(const Picture& p, int hotX, int hotY) {
    std::vector<uint8_t> out = icoFile(p);
    out[2] = 2;
    out[6 + 4] = uint8_t(hotX);
    out[6 + 5] = 0;
    out[6 + 6] = uint8_t(hotY);
    out[6 + 7] = 0;
    return out;
}

// An 8-bit BMP of the picture with a palette of its colours (at most 256).
std::vector<uint8_t> bmpFile8(const Picture& p) {
    std::vector<uint32_t> palette;
    std::vector<uint8_t> bits;
    const int stride = (p.width + 3) / 4 * 4;
    for (int y = p.height - 1; y >= 0; --y) {
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.rgb[size_t(y) * p.width + x];
            size_t i = 0;
            while (i < palette.size() && palette[i] != c)
                ++i;
            if (i == palette.size() && palette.size() < 256)
                palette.push_back(c);
            bits.push_back(uint8_t(i < 256 ? i : 0));
        }
        bits.insert(bits.end(), size_t(stride - p.width), 0);
    }
    return pictures::bmpFile(p.width, p.height, 8, palette, bits);
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "pictures_gen: cannot write %s\n", path.c_str());
    return ok;
}

// The notice picture: a closed envelope, on the transparent colour.
Picture envelope() {
    return draw(40, 32, kMaskColour, [](cairo_t* cr) {
        rgb(cr, kMaskColour);
        cairo_paint(cr);
        box(cr, 2, 6, 36, 22, 0xFFFFF0, 0x404040);
        lineTo(cr, 2, 6, 20, 19, 0x404040);
        lineTo(cr, 37, 6, 20, 19, 0x404040);
        lineTo(cr, 2, 27, 15, 16, 0x808080);
        lineTo(cr, 37, 27, 25, 16, 0x808080);
        box(cr, 29, 9, 6, 6, 0xD03030, 0x902020); // the stamp
    });
}

// The page icons: a sheet of labels, sliders, a printer, a wrench over a sheet.
Picture generalIcon() {
    return draw(32, 32, 0, [](cairo_t* cr) {
        box(cr, 6, 2, 20, 28, 0xFFFFFF, 0x303030);
        for (int i = 0; i < 4; ++i)
            box(cr, 9, 5 + i * 6, 14, 5, i % 2 ? 0xF0C040 : 0x40A0E0, 0x505050);
    });
}

Picture optionsIcon() {
    return draw(32, 32, 0, [](cairo_t* cr) {
        box(cr, 2, 4, 28, 24, 0xF0F0F0, 0x303030);
        for (int i = 0; i < 3; ++i) {
            lineTo(cr, 6, 10 + i * 7, 25, 10 + i * 7, 0x606060, 2);
            box(cr, 8 + i * 6, 7 + i * 7, 5, 7, 0x3070C0, 0x203050);
        }
    });
}

Picture printerIcon() {
    return draw(32, 32, 0, [](cairo_t* cr) {
        box(cr, 8, 3, 16, 10, 0xFFFFFF, 0x303030);
        box(cr, 2, 12, 28, 13, 0xA0A0A0, 0x303030);
        box(cr, 8, 21, 16, 8, 0xFFFFFF, 0x303030);
        box(cr, 24, 15, 3, 2, 0x30C030, 0x208020);
    });
}

// The status monitor's tray icons, 16 x 16, one per choice of the monitoring settings: a printer with a
// green lamp, a label roll, and the printer's front with its paper leaving it.
Picture trayIcon(int style) {
    return draw(16, 16, 0, [style](cairo_t* cr) {
        if (style == 0) {
            box(cr, 1, 5, 14, 7, 0x4060A0, 0x202040);
            box(cr, 4, 1, 8, 5, 0xFFFFFF, 0x303030);
            box(cr, 11, 7, 2, 2, 0x30E030, 0x208020);
        } else if (style == 1) {
            cairo_arc(cr, 6, 8, 5.5, 0, 6.2832);
            rgb(cr, 0xF0C040);
            cairo_fill(cr);
            cairo_arc(cr, 6, 8, 2, 0, 6.2832);
            rgb(cr, 0x303030);
            cairo_fill(cr);
            box(cr, 6, 11, 9, 3, 0xFFFFFF, 0x303030);
        } else {
            box(cr, 1, 2, 14, 8, 0x808080, 0x303030);
            box(cr, 3, 9, 10, 6, 0xFFFFFF, 0xC03030);
        }
    });
}

// The tray menu's entries, 16 x 16: nozzle check, head cleaning, gap adjustment, automatic cleaning
// and the driver update (a disc with an arrow; the tray draws the shield over it).
Picture menuEntryBitmap(int entry) {
    return draw(16, 16, 0xC0C0C0, [entry](cairo_t* cr) {
        box(cr, 2, 1, 12, 14, 0xFFFFFF, 0x303030);
        if (entry == 0) {
            for (int i = 0; i < 4; ++i)
                lineTo(cr, 4 + i * 2, 4, 4 + i * 2, 11, 0x3070C0);
        } else if (entry == 1) {
            box(cr, 5, 4, 6, 8, 0x40A0E0, 0x205080);
        } else if (entry == 2) {
            for (int i = 0; i < 3; ++i)
                lineTo(cr, 4, 4 + i * 3, 11, 5 + i * 3, 0xC03030);
        } else if (entry == 3) {
            cairo_arc(cr, 8, 8, 3.5, 0, 6.2832);
            rgb(cr, 0x30A030);
            cairo_fill(cr);
        } else {
            box(cr, 4, 10, 8, 3, 0x808080, 0x303030);
            lineTo(cr, 8, 3, 8, 9, 0x3070C0);
            lineTo(cr, 5, 6, 8, 9, 0x3070C0);
            lineTo(cr, 11, 6, 8, 9, 0x3070C0);
        }
    });
}

Picture driverUtilitiesIcon() {
    return draw(32, 32, 0, [](cairo_t* cr) {
        box(cr, 4, 2, 20, 26, 0xFFFFFF, 0x303030);
        lineTo(cr, 12, 28, 26, 12, 0x707070, 4);
        cairo_arc(cr, 26.5, 10.5, 4.5, 0, 6.2832);
        rgb(cr, 0x707070);
        cairo_fill(cr);
        box(cr, 26, 6, 4, 4, 0xFFFFFF, 0xFFFFFF);
    });
}

// The media pictures of the General page (148 x 132, on the transparent colour): a strip of media as it
// leaves the printer. The two arrows are drawn alone, to be laid over a form picture.
constexpr int kMediaWidth = 148, kMediaHeight = 132;
constexpr double kStripLeft = 34, kStripWidth = 80;
constexpr double kLabelTop = 10, kLabelLength = 48, kLabelGap = 8;

enum class MediaForm { GapLabel, MarkLabel, ContinuousLabel, ContinuousPaper, MarkPaper };

void blackMarks(cairo_t* cr) {
    for (double y = kLabelTop + kLabelLength; y < kMediaHeight; y += kLabelLength + kLabelGap)
        box(cr, kStripLeft + kStripWidth - 12, y, 10, kLabelGap, 0x101010, 0x101010);
}

Picture mediaForm(MediaForm form) {
    return draw(kMediaWidth, kMediaHeight, kMaskColour, [form](cairo_t* cr) {
        rgb(cr, kMaskColour);
        cairo_paint(cr);
        const bool label =
            form == MediaForm::GapLabel || form == MediaForm::MarkLabel || form == MediaForm::ContinuousLabel;
        // The liner of label stock is tinted; paper is white.
        box(cr, kStripLeft, 0, kStripWidth, kMediaHeight, label ? 0xE8D8A8 : 0xFFFFFF, 0x505050);
        if (form == MediaForm::GapLabel || form == MediaForm::MarkLabel) {
            for (double y = kLabelTop; y < kMediaHeight; y += kLabelLength + kLabelGap)
                box(cr, kStripLeft + 4, y, kStripWidth - 8, kLabelLength, 0xFFFFFF, 0x707070);
        } else if (form == MediaForm::ContinuousLabel) {
            box(cr, kStripLeft + 4, 0, kStripWidth - 8, kMediaHeight, 0xFFFFFF, 0x707070);
        }
        if (form == MediaForm::MarkLabel || form == MediaForm::MarkPaper)
            blackMarks(cr);
    });
}

void arrowHead(cairo_t* cr, double x, double y, double dx, double dy) {
    cairo_move_to(cr, x + 0.5, y + 0.5);
    cairo_line_to(cr, x - dx * 6 - dy * 4 + 0.5, y - dy * 6 - dx * 4 + 0.5);
    cairo_line_to(cr, x - dx * 6 + dy * 4 + 0.5, y - dy * 6 + dx * 4 + 0.5);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// A red double arrow across the strip (width) or along the first label (length).
Picture sizeArrow(bool width) {
    return draw(kMediaWidth, kMediaHeight, kMaskColour, [width](cairo_t* cr) {
        rgb(cr, kMaskColour);
        cairo_paint(cr);
        constexpr uint32_t kRed = 0xD02020;
        if (width) {
            const double y = kLabelTop + kLabelLength / 2, x0 = kStripLeft + 1,
                         x1 = kStripLeft + kStripWidth - 2;
            lineTo(cr, x0, y, x1, y, kRed, 2);
            rgb(cr, kRed);
            arrowHead(cr, x0, y, -1, 0);
            arrowHead(cr, x1, y, 1, 0);
        } else {
            const double x = kStripLeft + kStripWidth + 12, y0 = kLabelTop, y1 = kLabelTop + kLabelLength - 1;
            lineTo(cr, x, y0, x, y1, kRed, 2);
            rgb(cr, kRed);
            arrowHead(cr, x, y0, 0, -1);
            arrowHead(cr, x, y1, 0, 1);
        }
    });
}

// The watermark dialogs' pictures. The hint icon: an information mark on the hint's own colours.
Picture hintIcon() {
    return draw(24, 26, 0xFFFFE1, [](cairo_t* cr) {
        rgb(cr, 0xFFFFE1);
        cairo_paint(cr);
        cairo_arc(cr, 12, 13, 10.5, 0, 6.2832);
        rgb(cr, 0x2060C0);
        cairo_fill(cr);
        box(cr, 11, 11, 3, 9, 0xFFFFFF, 0xFFFFFF);
        box(cr, 11, 6, 3, 3, 0xFFFFFF, 0xFFFFFF);
    });
}

// A turning arrow: three quarters of a circle with its head, in `ink` on `background`.
void turningArrow(cairo_t* cr, double cx, double cy, double r, uint32_t ink) {
    cairo_set_line_width(cr, 2);
    rgb(cr, ink);
    cairo_arc(cr, cx, cy, r, 0, 4.71);
    cairo_stroke(cr);
    cairo_move_to(cr, cx, cy - r - 4);
    cairo_line_to(cr, cx + 5, cy - r);
    cairo_line_to(cr, cx, cy - r + 4);
    cairo_close_path(cr);
    cairo_fill(cr);
}

enum class RotateLook { NotArmed, Armed, Unavailable, Themed };

Picture rotateButton(RotateLook look) {
    constexpr uint32_t kThemedMask = 0x008080; // red 0, green 0x80, blue 0x80
    const uint32_t background = look == RotateLook::Themed ? kThemedMask : 0xD4D0C8;
    return draw(20, 20, background, [look, background](cairo_t* cr) {
        rgb(cr, background);
        cairo_paint(cr);
        const uint32_t ink = look == RotateLook::Armed         ? 0xC02020
                             : look == RotateLook::Unavailable ? 0x909090
                                                               : 0x202020;
        turningArrow(cr, 10, 11, 6, ink);
    });
}

Picture rotateCursor() {
    return draw(32, 32, 0, [](cairo_t* cr) {
        turningArrow(cr, 16, 16, 9, 0x000000);
        cairo_arc(cr, 16, 16, 1.5, 0, 6.2832);
        cairo_fill(cr);
    });
}

} // namespace

// A small mark on the transparent colour, for the tests of transparent colours.
Picture testMark() {
    return draw(16, 12, kMaskColour, [](cairo_t* cr) {
        rgb(cr, kMaskColour);
        cairo_paint(cr);
        box(cr, 4, 3, 8, 6, 0x2050C0, 0x102040);
    });
}

// The ink level marks, drawn on white so that an AND copy leaves the bar around them: a yellow warning
// triangle for a low ink and a red disc with a white bar for an empty one. Each has a mask, black under
// the mark and white around it, for the OR copy that clears the mark's place first.
Picture inkMark(int size, bool empty) {
    return draw(size, size, 0xFFFFFF, [size, empty](cairo_t* cr) {
        const double s = size;
        if (empty) {
            cairo_arc(cr, s / 2, s / 2, s / 2 - 0.5, 0, 6.2832);
            rgb(cr, 0xD02020);
            cairo_fill(cr);
            const double bar = std::max(1.0, s / 8);
            cairo_rectangle(cr, s / 5, s / 2 - bar, s - 2 * s / 5, 2 * bar);
            rgb(cr, 0xFFFFFF);
            cairo_fill(cr);
            return;
        }
        cairo_move_to(cr, s / 2, 0);
        cairo_line_to(cr, s, s);
        cairo_line_to(cr, 0, s);
        cairo_close_path(cr);
        rgb(cr, 0xF0C000);
        cairo_fill(cr);
        const double w = std::max(1.0, s / 8);
        cairo_rectangle(cr, s / 2 - w / 2, s * 0.35, w, s * 0.35);
        cairo_rectangle(cr, s / 2 - w / 2, s * 0.78, w, w);
        rgb(cr, 0x000000);
        cairo_fill(cr);
    });
}

Picture maskOf(const Picture& p) {
    Picture m = p;
    for (size_t i = 0; i < m.rgb.size(); ++i) {
        m.rgb[i] = m.opaque[i] ? 0x000000 : 0xFFFFFF;
        m.opaque[i] = true;
    }
    return m;
}

// Four sizes, largest first, four ids apart: low, empty, and their masks.
constexpr int kInkMarkBase = 15000;
constexpr int kInkMarkSizes[] = {32, 24, 16, 12};

bool writeInkMarks(const std::string& out) {
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        const int size = kInkMarkSizes[i], id = kInkMarkBase + 4 * i;
        const std::string stem = out + "/ink_mark_" + std::to_string(size) + "_";
        const Picture low = inkMark(size, false), empty = inkMark(size, true);
        ok = write(stem + "low_" + std::to_string(id) + ".bmp", bmpFile(low)) && ok;
        ok = write(stem + "empty_" + std::to_string(id + 1) + ".bmp", bmpFile(empty)) && ok;
        ok = write(stem + "low_mask_" + std::to_string(id + 2) + ".bmp", bmpFile(maskOf(low))) && ok;
        ok = write(stem + "empty_mask_" + std::to_string(id + 3) + ".bmp", bmpFile(maskOf(empty))) && ok;
    }
    return ok;
}

// The utility pages' button pictures (32 x 32 on the transparent colour): what each button does.
enum class UtilityPicture { Monitor, MonitorSettings, DriverPreferences, Queue, Log, Barcode, Fonts, ImportExport,
                            HeadCleaning, NozzleCheck, SettingsUtility };

Picture utilityPicture(UtilityPicture which) {
    return draw(32, 32, kMaskColour, [which](cairo_t* cr) {
        rgb(cr, kMaskColour);
        cairo_paint(cr);
        switch (which) {
        case UtilityPicture::Monitor: // a screen with an ink gauge
            box(cr, 3, 4, 26, 19, 0xFFFFFF, 0x303030);
            for (int i = 0; i < 4; ++i)
                box(cr, 7 + i * 5, 10 + i * 2, 4, 11 - i * 2, i == 0 ? 0x202020 : i == 1 ? 0x00C0E0 : i == 2 ? 0xD030C0 : 0xF0D000, 0x303030);
            box(cr, 12, 24, 8, 4, 0xA0A0A0, 0x303030);
            break;
        case UtilityPicture::MonitorSettings: // the screen with a check mark
            box(cr, 3, 4, 26, 19, 0xFFFFFF, 0x303030);
            lineTo(cr, 9, 14, 14, 19, 0x20A020, 3);
            lineTo(cr, 14, 19, 23, 8, 0x20A020, 3);
            box(cr, 12, 24, 8, 4, 0xA0A0A0, 0x303030);
            break;
        case UtilityPicture::DriverPreferences: // sliders
            box(cr, 3, 3, 26, 26, 0xF0F0F0, 0x303030);
            for (int i = 0; i < 3; ++i) {
                lineTo(cr, 7, 9 + i * 7, 25, 9 + i * 7, 0x606060, 2);
                box(cr, 9 + i * 5, 6 + i * 7, 5, 7, 0x3070C0, 0x203050);
            }
            break;
        case UtilityPicture::Queue: // a list of jobs
            box(cr, 4, 3, 24, 26, 0xFFFFFF, 0x303030);
            for (int i = 0; i < 4; ++i)
                lineTo(cr, 8, 8 + i * 5, 24, 8 + i * 5, 0x404080, 2);
            break;
        case UtilityPicture::Log: // a page of lines with a pencil
            box(cr, 5, 3, 20, 26, 0xFFFFF0, 0x303030);
            for (int i = 0; i < 4; ++i)
                lineTo(cr, 8, 8 + i * 5, 21, 8 + i * 5, 0x808080, 1);
            lineTo(cr, 18, 27, 29, 12, 0xD08020, 3);
            break;
        case UtilityPicture::Barcode: // bars of two widths
            box(cr, 3, 5, 26, 22, 0xFFFFFF, 0x303030);
            for (int x = 6, i = 0; x < 26; x += (i % 3 == 0 ? 3 : 2), ++i)
                lineTo(cr, x, 8, x, 23, 0x000000, i % 3 == 0 ? 2 : 1);
            break;
        case UtilityPicture::Fonts: // a letter over bars
            box(cr, 3, 3, 26, 26, 0xFFFFFF, 0x303030);
            lineTo(cr, 8, 22, 16, 6, 0x2040A0, 3);
            lineTo(cr, 16, 6, 24, 22, 0x2040A0, 3);
            lineTo(cr, 11, 16, 21, 16, 0x2040A0, 2);
            break;
        case UtilityPicture::ImportExport: // two arrows
            box(cr, 3, 3, 26, 26, 0xF0F0F0, 0x303030);
            lineTo(cr, 7, 11, 24, 11, 0x208020, 3);
            lineTo(cr, 19, 6, 24, 11, 0x208020, 3);
            lineTo(cr, 8, 21, 25, 21, 0xC03020, 3);
            lineTo(cr, 8, 21, 13, 26, 0xC03020, 3);
            break;
        case UtilityPicture::HeadCleaning: // a print head with drops
            box(cr, 4, 4, 24, 12, 0xA0A0A0, 0x303030);
            for (int i = 0; i < 4; ++i)
                box(cr, 7 + i * 5, 20 + (i % 2) * 3, 3, 4, i == 0 ? 0x202020 : i == 1 ? 0x00C0E0 : i == 2 ? 0xD030C0 : 0xF0D000, 0x303030);
            break;
        case UtilityPicture::NozzleCheck: // the check pattern's steps
            box(cr, 3, 3, 26, 26, 0xFFFFFF, 0x303030);
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < 3; ++k)
                    lineTo(cr, 6 + i * 6 + k, 8 + k * 5, 9 + i * 6 + k, 8 + k * 5, 0x202020, 1);
            break;
        case UtilityPicture::SettingsUtility: // a printer with a gear
            box(cr, 3, 10, 26, 13, 0xA0A0A0, 0x303030);
            box(cr, 8, 4, 16, 7, 0xFFFFFF, 0x303030);
            cairo_arc(cr, 22, 24, 5, 0, 6.2832);
            rgb(cr, 0x606060);
            cairo_fill(cr);
            break;
        }
    });
}

bool writeUtilityPictures(const std::string& out) {
    const struct {
        const char* file;
        UtilityPicture which;
    } pictures[] = {{"utility_monitor_24100.bmp", UtilityPicture::Monitor},
                    {"utility_monitor_settings_24101.bmp", UtilityPicture::MonitorSettings},
                    {"utility_driver_preferences_24102.bmp", UtilityPicture::DriverPreferences},
                    {"utility_queue_24103.bmp", UtilityPicture::Queue},
                    {"utility_log_24104.bmp", UtilityPicture::Log},
                    {"utility_barcode_24105.bmp", UtilityPicture::Barcode},
                    {"utility_fonts_24106.bmp", UtilityPicture::Fonts},
                    {"utility_import_export_24108.bmp", UtilityPicture::ImportExport},
                    {"utility_head_cleaning_24200.bmp", UtilityPicture::HeadCleaning},
                    {"utility_nozzle_check_24201.bmp", UtilityPicture::NozzleCheck},
                    {"utility_settings_utility_24212.bmp", UtilityPicture::SettingsUtility}};
    bool ok = true;
    for (const auto& p : pictures)
        ok = write(out + "/" + p.file, bmpFile(utilityPicture(p.which))) && ok;
    return ok;
}

// ---- The folder selection group ----------------------------------------------------------------------

// The folder group draws its drives and folders over pure blue (COLORREF 0xFF0000), not the mask colour
// of the other pictures; nothing drawn here may use that blue.
constexpr uint32_t kFolderBlue = 0x0000FF;

// Bitmaps 2 to 6 follow the drive types (removable, fixed, network, CD, RAM disk); 10 to 12 are a closed
// folder, an open folder on the path and the open current folder.
enum class FolderPicture { Removable, Fixed, Network, Cd, RamDisk, Closed, OnPath, Current };

Picture folderPicture(FolderPicture which) {
    return draw(16, 16, kFolderBlue, [which](cairo_t* cr) {
        rgb(cr, kFolderBlue);
        cairo_paint(cr);
        constexpr uint32_t kLine = 0x303030, kCase = 0xC0C0C0, kFolder = 0xF0C850, kFolderEdge = 0x806020;
        switch (which) {
        case FolderPicture::Removable: // a slot and its eject button
            box(cr, 1, 5, 14, 7, kCase, kLine);
            lineTo(cr, 3, 8, 10, 8, 0x000000);
            box(cr, 11, 7, 3, 3, 0x808080, kLine);
            break;
        case FolderPicture::Fixed: // a case with its light
            box(cr, 1, 5, 14, 7, kCase, kLine);
            lineTo(cr, 2, 10, 13, 10, 0x808080);
            box(cr, 11, 7, 2, 2, 0x20C020, 0x20C020);
            break;
        case FolderPicture::Network: // the case on a cable
            box(cr, 1, 2, 14, 7, kCase, kLine);
            box(cr, 11, 4, 2, 2, 0x20C020, 0x20C020);
            lineTo(cr, 7, 9, 7, 13, kLine);
            lineTo(cr, 2, 13, 13, 13, kLine);
            break;
        case FolderPicture::Cd: // a disc with its hole
            cairo_arc(cr, 8, 8, 7, 0, 6.2832);
            rgb(cr, 0xE0E0E0);
            cairo_fill_preserve(cr);
            rgb(cr, kLine);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            cairo_arc(cr, 8, 8, 2, 0, 6.2832);
            rgb(cr, 0x606060);
            cairo_fill(cr);
            break;
        case FolderPicture::RamDisk: // a chip with its legs
            box(cr, 3, 4, 10, 8, 0x404040, 0x000000);
            for (int x = 4; x <= 11; x += 2) {
                lineTo(cr, x, 2, x, 3, kLine);
                lineTo(cr, x, 12, x, 13, kLine);
            }
            break;
        case FolderPicture::Closed: // the tab over the body
            box(cr, 1, 2, 6, 3, kFolder, kFolderEdge);
            box(cr, 1, 4, 14, 10, kFolder, kFolderEdge);
            break;
        case FolderPicture::OnPath:
        case FolderPicture::Current: // the back, a sheet for the current folder, the front flap open
            box(cr, 1, 2, 6, 3, kFolder, kFolderEdge);
            box(cr, 1, 4, 13, 10, 0xC8A040, kFolderEdge);
            if (which == FolderPicture::Current)
                box(cr, 4, 3, 8, 8, 0xFFFFFF, kLine);
            cairo_move_to(cr, 1.5, 13.5);
            cairo_line_to(cr, 4.5, 7.5);
            cairo_line_to(cr, 15.5, 7.5);
            cairo_line_to(cr, 12.5, 13.5);
            cairo_close_path(cr);
            rgb(cr, 0xF8E088);
            cairo_fill_preserve(cr);
            rgb(cr, kFolderEdge);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            break;
        }
    });
}

bool writeFolderPictures(const std::string& out) {
    const struct {
        const char* file;
        FolderPicture which;
    } pictures[] = {{"folder_removable_2.bmp", FolderPicture::Removable},
                    {"folder_fixed_3.bmp", FolderPicture::Fixed},
                    {"folder_network_4.bmp", FolderPicture::Network},
                    {"folder_cd_5.bmp", FolderPicture::Cd},
                    {"folder_ram_disk_6.bmp", FolderPicture::RamDisk},
                    {"folder_closed_10.bmp", FolderPicture::Closed},
                    {"folder_on_path_11.bmp", FolderPicture::OnPath},
                    {"folder_current_12.bmp", FolderPicture::Current}};
    bool ok = true;
    for (const auto& p : pictures)
        ok = write(out + "/" + p.file, bmpFile(folderPicture(p.which))) && ok;
    return ok;
}

// ---- The Options page and the settings summary -------------------------------------------------------

// The true-colour pictures of the Options page and the feed icons are drawn on the dialog grey.
constexpr uint32_t kDialogGrey = 0xC6C3C6;

// A sheet with a figure (a head over a body) that shows which way is up.
void figureSheet(cairo_t* cr, double x, double y, double w, double h, bool upsideDown, uint32_t ink) {
    box(cr, x, y, w, h, 0xFFFFFF, 0x303030);
    const double cx = x + w / 2, head = std::min(w, h) / 6;
    const double top = upsideDown ? y + h - head * 2 - 3 : y + 3;
    cairo_arc(cr, cx + 0.5, (upsideDown ? top + head * 2 - head : top + head) + 0.5, head, 0, 6.2832);
    rgb(cr, ink);
    cairo_fill(cr);
    const double bodyTop = upsideDown ? y + 4 : top + head * 2 + 1;
    const double bodyBottom = upsideDown ? top - 1 : y + h - 4;
    box(cr, cx - head, bodyTop, head * 2, bodyBottom - bodyTop, ink, ink);
}

// Orientation: portrait or landscape, upright or turned by 180 degrees.
Picture orientationPicture(bool landscape, bool rotated) {
    return draw(48, 48, kDialogGrey, [=](cairo_t* cr) {
        rgb(cr, kDialogGrey);
        cairo_paint(cr);
        if (landscape)
            figureSheet(cr, 4, 12, 40, 28, rotated, 0x3070C0);
        else
            figureSheet(cr, 10, 4, 28, 40, rotated, 0x3070C0);
    });
}

// Copies: two stacks of three pages; a page's number is shown by its count of bars. Collated stacks hold
// 1-2-3 each; uncollated ones 1-1, 2-2, 3-3 in turn. Reverse order puts the last page on top.
Picture copiesPicture(bool colour, bool collate, bool reverse) {
    return draw(64, 40, kMaskColour, [=](cairo_t* cr) {
        rgb(cr, kMaskColour);
        cairo_paint(cr);
        const uint32_t ink[3] = {colour ? 0xD03030u : 0x303030u, colour ? 0x30A030u : 0x606060u,
                                 colour ? 0x3050D0u : 0x909090u};
        for (int stack = 0; stack < 2; ++stack)
            for (int layer = 2; layer >= 0; --layer) {
                // The page on this layer, from the top of the stack down.
                int page = collate ? layer : (stack * 3 + layer) / 2;
                if (reverse)
                    page = collate ? 2 - layer : 2 - (stack * 3 + layer) / 2;
                const double x = 4 + stack * 30 + layer * 3, y = 4 + layer * 4;
                box(cr, x, y, 20, 26, 0xFFFFFF, 0x303030);
                for (int bar = 0; bar <= page; ++bar)
                    box(cr, x + 4, y + 5 + bar * 5, 12, 3, ink[page], ink[page]);
            }
    });
}

// The sample images laid into the layout picture's pages: page 1 a landscape scene (in colour or in greys),
// pages 2 to 4 simple compositions, each for portrait and landscape pages.
Picture samplePicture(int page, bool colour, bool landscape) {
    const int w = landscape ? 64 : 48, h = landscape ? 48 : 64;
    return draw(w, h, 0xFFFFFF, [=](cairo_t* cr) {
        auto c = [colour](uint32_t v) {
            if (colour)
                return v;
            const uint32_t grey = (((v >> 16) & 0xFF) * 30 + ((v >> 8) & 0xFF) * 59 + (v & 0xFF) * 11) / 100;
            return grey << 16 | grey << 8 | grey;
        };
        rgb(cr, 0xFFFFFF);
        cairo_paint(cr);
        switch (page) {
        case 0: // sky, sun, hills
            box(cr, 0, 0, w, h * 0.6, c(0x80C0F0), c(0x80C0F0));
            cairo_arc(cr, w * 0.75, h * 0.2, h * 0.1, 0, 6.2832);
            rgb(cr, c(0xF0D020));
            cairo_fill(cr);
            cairo_move_to(cr, 0, h * 0.7);
            cairo_curve_to(cr, w * 0.3, h * 0.35, w * 0.6, h * 0.8, w, h * 0.5);
            cairo_line_to(cr, w, h);
            cairo_line_to(cr, 0, h);
            cairo_close_path(cr);
            rgb(cr, c(0x40A040));
            cairo_fill(cr);
            break;
        case 1: // a bar chart
            for (int i = 0; i < 4; ++i)
                box(cr, 6 + i * (w - 12) / 4.0, h - 8 - (i + 1) * (h - 16) / 4.0, (w - 12) / 4.0 - 2,
                    (i + 1) * (h - 16) / 4.0, 0xE07030, 0x804020);
            break;
        case 2: // lines of text under a heading
            box(cr, 5, 5, w - 10, 6, 0x2050A0, 0x2050A0);
            for (double y = 16; y < h - 6; y += 6)
                lineTo(cr, 5, y, w - 8, y, 0x606060, 2);
            break;
        default: // a table
            for (int i = 0; i <= 4; ++i) {
                lineTo(cr, 4, 4 + i * (h - 8) / 4.0, w - 5, 4 + i * (h - 8) / 4.0, 0x404040);
                lineTo(cr, 4 + i * (w - 9) / 4.0, 4, 4 + i * (w - 9) / 4.0, h - 5, 0x404040);
            }
            box(cr, 5, 5, w - 10, (h - 8) / 4.0 - 1, 0xA0C8E8, 0xA0C8E8);
            break;
        }
    });
}

// Feed icons: the printer seen from the front with the media leaving it; narrow or wide roll media, tall
// or wide sheets.
enum class Feed { NarrowRoll, WideRoll, TallSheet, WideSheet };

Picture feedIcon(Feed feed) {
    return draw(64, 64, kDialogGrey, [feed](cairo_t* cr) {
        rgb(cr, kDialogGrey);
        cairo_paint(cr);
        box(cr, 4, 20, 56, 24, 0x909090, 0x303030);
        box(cr, 10, 26, 44, 4, 0x303030, 0x303030); // the exit slot
        box(cr, 48, 36, 6, 3, 0x30C030, 0x208020);
        const bool roll = feed == Feed::NarrowRoll || feed == Feed::WideRoll;
        const double width = feed == Feed::NarrowRoll || feed == Feed::TallSheet ? 22 : 40;
        const double x = 32 - width / 2;
        if (roll) {
            box(cr, x, 2, width, 26, 0xFFFFFF, 0x303030); // the roll behind
            cairo_arc(cr, 32.5, 8.5, 5, 0, 6.2832);
            rgb(cr, 0xC0C0C0);
            cairo_fill(cr);
        }
        const double length = feed == Feed::TallSheet ? 18 : feed == Feed::WideSheet ? 12 : 16;
        box(cr, x, 44, width, length, 0xFFFFFF, 0x303030);
        lineTo(cr, x + 3, 47, x + width - 4, 47, 0x3070C0, 2);
    });
}

// The overlays ANDed into a feed icon's corner: a small page of the orientation, upright or turned, for
// an image of the source's width or of less than half of it. White leaves the icon as it is.
Picture feedOverlay(bool landscape, bool turned, bool narrow) {
    return draw(24, 24, 0xFFFFFF, [=](cairo_t* cr) {
        rgb(cr, 0xFFFFFF);
        cairo_paint(cr);
        const double w = landscape ? (narrow ? 12 : 20) : (narrow ? 9 : 14), h = landscape ? 12 : 20;
        const double x = 22 - w, y = 22 - h;
        box(cr, x, y, w, h, 0xFFFFFF, 0x202020);
        // An arrow points to the top of the image.
        const double cx = x + w / 2;
        const double tip = turned ? y + h - 3 : y + 3, tail = turned ? y + 4 : y + h - 4;
        lineTo(cr, cx, tail, cx, tip, 0xC02020, 2);
        rgb(cr, 0xC02020);
        arrowHead(cr, cx, tip, 0, turned ? 1 : -1);
    });
}

// A watermark picture of the common module (resource type 16000): a stamp frame with a pattern of its own.
Picture watermarkStamp(int n) {
    return draw(128, 48, 0xFFFFFF, [n](cairo_t* cr) {
        rgb(cr, 0xFFFFFF);
        cairo_paint(cr);
        box(cr, 2, 2, 124, 44, 0xFFFFFF, 0x000000);
        box(cr, 5, 5, 118, 38, 0xFFFFFF, 0x000000);
        for (int i = 0; i <= n % 6; ++i)
            box(cr, 12 + i * 18, 14, 12, 20, n < 6 ? 0x000000 : 0x808080, 0x000000);
    });
}

bool writeOptionsPictures(const std::string& out) {
    bool ok = true;
    const char* orientation[4] = {"orientation_portrait_2630.bmp", "orientation_portrait_turned_2631.bmp",
                                  "orientation_landscape_2632.bmp", "orientation_landscape_turned_2633.bmp"};
    for (int i = 0; i < 4; ++i)
        ok = write(out + "/" + orientation[i], bmpFile(orientationPicture(i >= 2, i % 2 == 1))) && ok;
    // 2646 + 4 x monochrome: reverse only, neither, collate and reverse, collate only.
    for (int i = 0; i < 8; ++i) {
        const bool colour = i < 4, collate = i % 4 >= 2, reverse = i % 4 == 0 || i % 4 == 2;
        ok = write(out + "/copies_" + std::to_string(2646 + i) + ".bmp", bmpFile(copiesPicture(colour, collate, reverse))) &&
             ok;
    }
    const struct {
        int id, page;
        bool colour, landscape;
    } samples[] = {{2654, 0, true, false}, {2655, 0, false, false}, {2656, 1, true, false}, {2657, 2, true, false},
                   {2658, 3, true, false}, {2659, 0, true, true},   {2660, 0, false, true},  {2661, 1, true, true},
                   {2662, 2, true, true},  {2663, 3, true, true}};
    for (const auto& s : samples)
        ok = write(out + "/sample_" + std::to_string(s.id) + ".bmp", bmpFile(samplePicture(s.page, s.colour, s.landscape))) &&
             ok;
    const struct {
        int id;
        Feed feed;
    } feeds[] = {{3100, Feed::NarrowRoll}, {3150, Feed::WideRoll}, {3200, Feed::TallSheet}, {3250, Feed::WideSheet}};
    for (const auto& f : feeds)
        ok = write(out + "/feed_" + std::to_string(f.id) + ".bmp", bmpFile(feedIcon(f.feed))) && ok;
    // 3101 + 10 x (orientation - 1) + 50 for a narrow image + 5 turned.
    for (int narrow = 0; narrow < 2; ++narrow)
        for (int landscape = 0; landscape < 2; ++landscape)
            for (int turned = 0; turned < 2; ++turned) {
                const int id = 3101 + 10 * landscape + 50 * narrow + 5 * turned;
                ok = write(out + "/feed_overlay_" + std::to_string(id) + ".bmp",
                           bmpFile(feedOverlay(landscape, turned, narrow))) &&
                     ok;
            }
    for (int n = 0; n < 12; ++n)
        ok = write(out + "/watermark_picture_" + std::to_string(16001 + n) + ".bmp", bmpFile(watermarkStamp(n))) && ok;
    return ok;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--test-fixtures") {
        const std::string out = argv[2];
        bool ok = write(out + "/mark_8bit.bmp", bmpFile8(testMark()));
        return write(out + "/mark_24bit.bmp", bmpFile(testMark())) && ok ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: pictures_gen OUTPUT-FOLDER | --test-fixtures FOLDER\n");
        return 2;
    }
    const std::string out = argv[1];
    bool ok = write(out + "/envelope_2362.bmp", bmpFile(envelope()));
    ok = write(out + "/page_general_920.ico", icoFile(generalIcon())) && ok;
    ok = write(out + "/page_options_921.ico", icoFile(optionsIcon())) && ok;
    ok = write(out + "/page_printer_utilities_922.ico", icoFile(printerIcon())) && ok;
    ok = write(out + "/page_driver_utilities_923.ico", icoFile(driverUtilitiesIcon())) && ok;
    for (int i = 0; i < 3; ++i)
        ok = write(out + "/tray_icon_" + std::to_string(700 + i) + ".ico", icoFile(trayIcon(i))) && ok;
    for (int i = 0; i < 4; ++i)
        ok = write(out + "/tray_entry_" + std::to_string(920 + i) + ".bmp", bmpFile(menuEntryBitmap(i))) && ok;
    ok = write(out + "/tray_entry_950.bmp", bmpFile(menuEntryBitmap(4))) && ok;
    const struct {
        const char* file;
        MediaForm form;
    } forms[] = {{"media_gap_label_24500.bmp", MediaForm::GapLabel},
                 {"media_mark_label_24501.bmp", MediaForm::MarkLabel},
                 {"media_continuous_label_24502.bmp", MediaForm::ContinuousLabel},
                 {"media_continuous_paper_24503.bmp", MediaForm::ContinuousPaper},
                 {"media_mark_paper_24504.bmp", MediaForm::MarkPaper}};
    for (const auto& f : forms)
        ok = write(out + "/" + f.file, bmpFile8(mediaForm(f.form))) && ok;
    ok = write(out + "/media_width_arrow_24505.bmp", bmpFile8(sizeArrow(true))) && ok;
    ok = write(out + "/media_length_arrow_24506.bmp", bmpFile8(sizeArrow(false))) && ok;
    ok = writeInkMarks(out) && ok;
    ok = writeUtilityPictures(out) && ok;
    ok = writeFolderPictures(out) && ok;
    ok = write(out + "/watermark_hint_16151.bmp", bmpFile8(hintIcon())) && ok;
    ok = write(out + "/watermark_rotate_16300.bmp", bmpFile8(rotateButton(RotateLook::NotArmed))) && ok;
    ok = write(out + "/watermark_rotate_armed_16301.bmp", bmpFile8(rotateButton(RotateLook::Armed))) && ok;
    ok =
        write(out + "/watermark_rotate_off_16302.bmp", bmpFile8(rotateButton(RotateLook::Unavailable))) && ok;
    ok = write(out + "/watermark_rotate_themed_16303.bmp", bmpFile8(rotateButton(RotateLook::Themed))) && ok;
    ok = write(out + "/watermark_rotate_16280.cur", curFile(rotateCursor(), 16, 16)) && ok;
    ok = writeOptionsPictures(out) && ok;
    return ok ? 0 : 1;
}
