// Draws the status window's pictures into the folder it is given: the logo (595), the printing frames
// (589-591), the status backgrounds (510-512) as 24-bit bitmaps, and the status, tip, pause and gauge
// icons as 32 x 32 icons with an AND mask; and the monitoring preferences' notify marks, tray icon
// previews and icons.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};
using Painter = std::function<Rgb(int x, int y)>;

void put16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

void pixels(std::vector<uint8_t>& out, int w, int h, const Painter& paint) {
    const int pad = (4 - (w * 3) % 4) % 4;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const Rgb p = paint(x, y);
            out.insert(out.end(), {p.b, p.g, p.r});
        }
        out.insert(out.end(), size_t(pad), 0);
    }
}

void info(std::vector<uint8_t>& out, int w, int h) {
    put32(out, 40);
    put32(out, uint32_t(w));
    put32(out, uint32_t(h));
    put16(out, 1);
    put16(out, 24);
    for (int i = 0; i < 6; ++i)
        put32(out, 0);
}

std::vector<uint8_t> bitmap(int w, int h, const Painter& paint) {
    std::vector<uint8_t> body;
    info(body, w, h);
    pixels(body, w, h, paint);
    std::vector<uint8_t> out{'B', 'M'};
    put32(out, uint32_t(14 + body.size()));
    put32(out, 0);
    put32(out, 54);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Inside: drawn; outside: transparent through the mask.
std::vector<uint8_t> icon(const std::function<bool(int, int)>& inside, const Painter& paint) {
    constexpr int n = 32;
    std::vector<uint8_t> body;
    info(body, n, n * 2);
    pixels(body, n, n, [&](int x, int y) { return inside(x, y) ? paint(x, y) : Rgb{0, 0, 0}; });
    for (int y = n - 1; y >= 0; --y)
        for (int byte = 0; byte < 4; ++byte) {
            uint8_t bits = 0;
            for (int b = 0; b < 8; ++b)
                if (!inside(byte * 8 + b, y))
                    bits |= uint8_t(0x80 >> b);
            body.push_back(bits);
        }
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.insert(out.end(), {n, n, 0, 0});
    put16(out, 1);
    put16(out, 24);
    put32(out, uint32_t(body.size()));
    put32(out, 22);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool write(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f)
        std::fclose(f);
    return ok;
}

bool circle(int x, int y) {
    const double dx = x - 15.5, dy = y - 15.5;
    return dx * dx + dy * dy <= 15.0 * 15.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = write(dir + "status_logo_595.bmp", bitmap(120, 42, [](int x, int y) {
        return y > 30 ? Rgb{0, 90, 170} : (x / 8 + y / 8) % 2 ? Rgb{255, 255, 255} : Rgb{220, 232, 245};
    }));
    // A sheet that moves through the printer, one third per frame.
    for (int f = 0; f < 3; ++f)
        ok &= write(dir + "status_print_" + std::to_string(589 + f) + ".bmp", bitmap(111, 88, [f](int x, int y) {
            const bool body = y >= 30 && y < 70 && x >= 10 && x < 101;
            const bool sheet = x >= 35 && x < 76 && y >= 5 + f * 20 && y < 30 + f * 20;
            return sheet ? Rgb{255, 255, 255} : body ? Rgb{90, 90, 100} : Rgb{236, 233, 216};
        }));
    // The backgrounds: 510 warning (amber), 511 ready (green), 512 error (red).
    const Rgb backgrounds[3] = {{250, 200, 60}, {80, 180, 90}, {210, 60, 50}};
    for (int i = 0; i < 3; ++i)
        ok &= write(dir + "status_back_" + std::to_string(510 + i) + ".bmp", bitmap(111, 88, [&, i](int x, int y) {
            const bool printer = y >= 28 && y < 72 && x >= 12 && x < 99;
            return printer ? backgrounds[i] : Rgb{236, 233, 216};
        }));
    std::vector<int> icons;
    for (int id = 750; id <= 762; ++id)
        icons.push_back(id);
    for (int id : {823, 835, 836, 837, 631, 640, 15110, 15111, 621})
        icons.push_back(id);
    for (int id : icons) {
        // A colour of its own for each icon, a white mark across the middle.
        const Rgb colour{uint8_t(40 + (id * 37) % 200), uint8_t(40 + (id * 59) % 200), uint8_t(40 + (id * 83) % 200)};
        ok &= write(dir + "status_icon_" + std::to_string(id) + ".ico", icon(circle, [colour](int x, int y) {
            return (y >= 14 && y < 18 && x >= 6 && x < 26) ? Rgb{255, 255, 255} : colour;
        }));
    }
    // The preferences dialog's notify marks (400): two 16-pixel images on the list's mask colour,
    // 0 an empty box (off), 1 a ticked box (on).
    ok &= write(dir + "prefs_notify_400.bmp", bitmap(32, 16, [](int x, int y) {
        const int cx = x % 16;
        const bool on = x >= 16;
        const bool frame = cx >= 2 && cx < 14 && y >= 2 && y < 14;
        const bool border = frame && (cx == 2 || cx == 13 || y == 2 || y == 13);
        const bool tick = on && ((cx - 4 == y - 7 && y >= 7 && y < 10) || (cx + y == 18 && y >= 5 && y < 10));
        return tick ? Rgb{0, 150, 40} : border ? Rgb{60, 60, 60} : frame ? Rgb{255, 255, 255} : Rgb{0, 0, 128};
    }));
    // The tray icon previews: 501-503 the three icons at the clock, 500 no icon at all.
    for (int i = 0; i < 4; ++i)
        ok &= write(dir + "prefs_preview_" + std::to_string(500 + i) + ".bmp", bitmap(105, 80, [i](int x, int y) {
            const bool bar = y >= 56 && y < 76;
            const bool mark = i > 0 && bar && x >= 80 && x < 96 && y >= 58 && y < 74;
            const Rgb marks[3] = {{0, 120, 215}, {230, 120, 0}, {40, 160, 60}};
            return mark ? marks[i - 1] : bar ? Rgb{200, 200, 200} : Rgb{236, 233, 216};
        }));
    // The tray choice's (611) and the sound's (612) icons.
    for (int id : {611, 612}) {
        const Rgb colour{uint8_t(40 + (id * 37) % 200), uint8_t(40 + (id * 59) % 200), uint8_t(40 + (id * 83) % 200)};
        ok &= write(dir + "prefs_icon_" + std::to_string(id) + ".ico", icon(circle, [colour](int, int) { return colour; }));
    }
    return ok ? 0 : 1;
}
