// Draws the ten EAN digit glyphs (17 x 31, black on white, OCR-B style) as one-bit BMP files for the
// resource script: ean_glyph_gen <output folder>.
#include "vkr/bmp.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

constexpr int kGlyphWidth = 17, kGlyphHeight = 31;

namespace {

// Strokes of each digit on a 13 x 25 ink box (y down): lines, and elliptical arcs given by centre,
// radii and start and end angle in degrees (0 right, 90 down).
struct Stroke {
    char kind; // 'L' or 'A'
    float a, b, c, d, e, f;
};

constexpr float kPen = 1.25f; // half the stroke width

constexpr Stroke kStrokes[10][4] = {
    // clang-format off
    {{'A', 6.5f, 12.5f, 5.2f, 11.2f, 0, 360}},
    {{'L', 6.8f, 1.3f, 6.8f, 23.7f, 0, 0}, {'L', 6.8f, 1.3f, 2.6f, 5.8f, 0, 0}},
    {{'A', 6.5f, 6.5f, 5.2f, 5.2f, 200, 400}, {'L', 10.48f, 9.84f, 1.3f, 23.7f, 0, 0}, {'L', 1.3f, 23.7f, 11.7f, 23.7f, 0, 0}},
    {{'L', 1.6f, 1.3f, 11.0f, 1.3f, 0, 0}, {'L', 11.0f, 1.3f, 5.3f, 10.2f, 0, 0}, {'A', 6.2f, 16.8f, 5.5f, 6.9f, 262, 510}},
    {{'L', 8.0f, 1.3f, 1.3f, 16.5f, 0, 0}, {'L', 1.3f, 16.5f, 11.7f, 16.5f, 0, 0}, {'L', 8.6f, 8.0f, 8.6f, 23.7f, 0, 0}},
    {{'L', 11.0f, 1.3f, 2.2f, 1.3f, 0, 0}, {'L', 2.2f, 1.3f, 1.9f, 12.0f, 0, 0}, {'A', 6.3f, 16.3f, 5.4f, 7.4f, 215, 505}},
    {{'A', 6.5f, 16.5f, 5.2f, 7.2f, 0, 360}, {'A', 12.0f, 16.5f, 10.7f, 15.2f, 180, 255}},
    {{'L', 1.3f, 1.3f, 11.7f, 1.3f, 0, 0}, {'L', 11.7f, 1.3f, 4.5f, 23.7f, 0, 0}},
    {{'A', 6.5f, 6.4f, 4.4f, 5.1f, 0, 360}, {'A', 6.5f, 17.2f, 5.2f, 6.5f, 0, 360}},
    {{'A', 6.5f, 8.5f, 5.2f, 7.2f, 0, 360}, {'A', 1.0f, 8.5f, 10.7f, 15.2f, 0, 75}},
    // clang-format on
};

float segmentDistance(float px, float py, float x0, float y0, float x1, float y1) {
    const float dx = x1 - x0, dy = y1 - y0;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const float ex = x0 + t * dx - px, ey = y0 + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

float strokeDistance(const Stroke& s, float px, float py) {
    if (s.kind == 'L')
        return segmentDistance(px, py, s.a, s.b, s.c, s.d);
    constexpr int steps = 72;
    constexpr float rad = 3.14159265f / 180.0f;
    float best = 1e9f;
    float x0 = s.a + s.c * std::cos(s.e * rad), y0 = s.b + s.d * std::sin(s.e * rad);
    for (int i = 1; i <= steps; ++i) {
        const float ang = (s.e + (s.f - s.e) * i / steps) * rad;
        const float x1 = s.a + s.c * std::cos(ang), y1 = s.b + s.d * std::sin(ang);
        best = std::fmin(best, segmentDistance(px, py, x0, y0, x1, y1));
        x0 = x1, y0 = y1;
    }
    return best;
}

using Cell = std::array<uint8_t, kGlyphWidth * kGlyphHeight>;

std::array<Cell, 10> drawGlyphs() {
    std::array<Cell, 10> cells{};
    for (int d = 0; d < 10; ++d)
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 13; ++x) {
                bool ink = false;
                for (const Stroke& s : kStrokes[d])
                    if (s.kind && strokeDistance(s, x + 0.5f, y + 0.5f) <= kPen)
                        ink = true;
                cells[d][(y + 3) * kGlyphWidth + x + 2] = ink ? 1 : 0;
            }
    return cells;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ean_glyph_gen <output folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::array<Cell, 10> cells = drawGlyphs();
    for (int d = 0; d < 10; ++d) {
        vkr::bmp::Image image;
        image.allocate(kGlyphWidth, kGlyphHeight, 1);
        image.palette = {0x000000, 0xFFFFFF};
        for (int y = 0; y < kGlyphHeight; ++y)
            for (int x = 0; x < kGlyphWidth; ++x)
                image.setRaw(x, y, cells[d][y * kGlyphWidth + x] ? 0 : 1);
        const auto path = out / ("digit" + std::to_string(d) + ".bmp");
        if (!vkr::bmp::writeFile(path, image)) {
            std::fprintf(stderr, "ean_glyph_gen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
