// Draws the troubleshooting guides' animation frames (160 x 120, 24 bits) into the folder it is given:
// a printer whose highlighted part moves from frame to frame, one colour per guide. With a second
// folder it also draws the controls tests' pictures there: a 16 x 8 picture magenta on its left half
// (8 bits with a palette) and two plain 8 x 8 frames.
#include "bmp_file.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// 24 bits, or 8 bits with a 256-entry palette of the picture's colours.
bool writeBmp(const std::string& path, int width, int height, const std::vector<Rgb>& pixels,
              bool indexed = false) {
    std::vector<uint32_t> palette;
    const int bits = indexed ? 8 : 24;
    const int stride = (width * bits / 8 + 3) & ~3;
    std::vector<uint8_t> rows;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const Rgb& p = pixels[size_t(y * width + x)];
            if (!indexed) {
                rows.insert(rows.end(), {p.b, p.g, p.r});
                continue;
            }
            const uint32_t rgb = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
            size_t k = 0;
            while (k < palette.size() && palette[k] != rgb)
                ++k;
            if (k == palette.size())
                palette.push_back(rgb);
            rows.push_back(uint8_t(k));
        }
        rows.resize(rows.size() + size_t(stride - width * bits / 8), 0);
    }
    if (indexed)
        palette.resize(256, 0);
    const std::vector<uint8_t> out = pictures::bmpFile(width, height, bits, palette, rows);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

void box(std::vector<Rgb>& p, int width, int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            p[size_t(y * width + x)] = c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: guide_frames_gen FOLDER [TESTFOLDER]\n");
        return 2;
    }
    const std::string folder = argv[1];
    constexpr int W = 160, H = 120, kFrames = 4;
    const Rgb accents[3] = {{220, 60, 40}, {40, 110, 210}, {230, 170, 20}};
    for (int guide = 0; guide < 3; ++guide) {
        for (int frame = 0; frame < kFrames; ++frame) {
            std::vector<Rgb> p(size_t(W * H), Rgb{236, 233, 216});
            box(p, W, 20, 30, 140, 95, {90, 90, 96});     // the printer's body
            box(p, W, 28, 38, 132, 60, {170, 170, 178});  // its cover
            box(p, W, 40, 95, 120, 108, {250, 250, 250}); // the label web
            const int x = 30 + frame * 24;
            box(p, W, x, 66, x + 20, 88, accents[guide]); // the part the guide points at
            char name[64];
            std::snprintf(name, sizeof name, "/guide_frame_%d.bmp", 11100 + guide * 10 + frame);
            if (!writeBmp(folder + name, W, H, p)) {
                std::fprintf(stderr, "guide_frames_gen: cannot write %s%s\n", folder.c_str(), name);
                return 1;
            }
        }
    }
    if (argc == 3) {
        const std::string tests = argv[2];
        std::vector<Rgb> half(16 * 8, Rgb{0, 0, 200});
        box(half, 16, 0, 0, 8, 8, {255, 0, 255});
        if (!writeBmp(tests + "/test_magenta.bmp", 16, 8, half, true) ||
            !writeBmp(tests + "/test_frame_red.bmp", 8, 8, std::vector<Rgb>(64, Rgb{200, 0, 0})) ||
            !writeBmp(tests + "/test_frame_green.bmp", 8, 8, std::vector<Rgb>(64, Rgb{0, 200, 0}))) {
            std::fprintf(stderr, "guide_frames_gen: cannot write the test pictures into %s\n", tests.c_str());
            return 1;
        }
    }
    return 0;
}
