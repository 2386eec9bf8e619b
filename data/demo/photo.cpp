// Draws the demo label's photo: a sky gradient, a sun, textured hills, and patches of skin tones and
// colour ramps along the bottom, written as a JPEG. The picture is made at build time so no photo sits
// in the tree.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A cheap repeatable texture in [-1, 1] for the hills' grass.
double grain(int x, int y) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double(h & 0xFFFF) / 32767.5 - 1;
}

Rgb hue(double t) {
    const double k = t * 6;
    auto c = [&](double off) { return std::clamp(std::fabs(std::fmod(k + off, 6.0) - 3) - 1, 0.0, 1.0); };
    return {c(0), c(4), c(2)};
}

Rgb pixel(int x, int y, int w, int h) {
    const double u = double(x) / w, v = double(y) / h;
    const int strip = h * 4 / 5; // the patches below this line
    if (y >= strip) {
        static const Rgb skin[] = {{0.96, 0.85, 0.75}, {0.90, 0.72, 0.60}, {0.78, 0.57, 0.44},
                                   {0.62, 0.42, 0.30}, {0.45, 0.30, 0.20}, {0.30, 0.20, 0.13}};
        const bool upper = y < strip + (h - strip) / 2;
        if (upper)
            return skin[std::min(5, int(u * 6))];
        return u < 0.5 ? hue(u * 2) : mix({0, 0, 0}, {1, 1, 1}, (u - 0.5) * 2);
    }
    Rgb c = mix({0.25, 0.45, 0.85}, {0.80, 0.90, 1.00}, v / 0.8); // sky
    const double sx = u - 0.75, sy = v - 0.2;
    const double sun = std::sqrt(sx * sx + sy * sy);
    if (sun < 0.08)
        c = {1.0, 0.85, 0.2};
    else if (sun < 0.12)
        c = mix({1.0, 0.9, 0.5}, c, (sun - 0.08) / 0.04);
    const double far = 0.5 + 0.06 * std::sin(u * 9 + 1), near = 0.62 + 0.08 * std::sin(u * 5.5 - 0.5);
    if (v > near)
        c = mix({0.20, 0.50, 0.15}, {0.10, 0.30, 0.08}, (v - near) / 0.2), c.g += 0.08 * grain(x, y);
    else if (v > far)
        c = {0.35 + 0.04 * grain(x, y), 0.55 + 0.06 * grain(x / 2, y / 2), 0.30};
    return c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_photo OUT.jpg\n");
        return 2;
    }
    const int w = 600, h = 400;
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.density_unit = 1;
    c.X_density = c.Y_density = 200;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb p = pixel(x, y, w, h);
            const double ch[] = {p.r, p.g, p.b};
            for (int k = 0; k < 3; ++k)
                row[size_t(x) * 3 + size_t(k)] = uint8_t(std::lround(std::clamp(ch[k], 0.0, 1.0) * 255));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0 ? 0 : 1;
}
