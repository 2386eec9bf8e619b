// Draws the ink-package pop-up's pictures into the folder it is given: one package per cartridge colour
// (package_<id>.bmp), 8-bit bitmaps with a four-entry colour table: a white ground, the box in the ink's
// colour with a dark outline and a white label band. The clear cartridge's package (31199) is drawn
// wider than the pop-up's picture control.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Package {
    int id;
    uint8_t r, g, b;
    int width;
};
constexpr Package kPackages[] = {
    {31199, 0xD8, 0xE8, 0xF0, 400}, {31200, 0x20, 0x20, 0x20, 120}, {31201, 0x00, 0xA0, 0xE0, 120},
    {31202, 0xE0, 0x00, 0x80, 120}, {31203, 0xF0, 0xE0, 0x00, 120}, {31204, 0x70, 0xD0, 0xF0, 120},
    {31205, 0xF0, 0x80, 0xC0, 120}, {31206, 0xB0, 0x90, 0x00, 120}, {31207, 0x00, 0x90, 0x40, 120},
    {31208, 0x10, 0x10, 0x10, 120}, {31209, 0x40, 0x40, 0x40, 120}, {31210, 0xD0, 0x10, 0x10, 120},
    {31221, 0x10, 0x30, 0xC0, 120}, {31222, 0xE8, 0xF0, 0xF0, 120}, {31223, 0xB0, 0xB0, 0xB0, 120}};
constexpr int kHeight = 140;

void put16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// 0 ground, 1 outline, 2 ink, 3 label band.
uint8_t index(int x, int y, int w) {
    const int left = 10, right = w - 11, top = 10, bottom = kHeight - 11;
    if (x < left || x > right || y < top || y > bottom)
        return 0;
    if (x < left + 3 || x > right - 3 || y < top + 3 || y > bottom - 3)
        return 1;
    if (y > 60 && y < 85 && x > left + 12 && x < right - 12)
        return 3;
    return 2;
}

std::vector<uint8_t> bitmap(const Package& p) {
    const int stride = (p.width + 3) / 4 * 4;
    std::vector<uint8_t> out{'B', 'M'};
    const uint32_t offset = 14 + 40 + 4 * 4;
    put32(out, offset + uint32_t(stride * kHeight));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, uint32_t(p.width));
    put32(out, kHeight);
    put16(out, 1);
    put16(out, 8);
    put32(out, 0);
    put32(out, uint32_t(stride * kHeight));
    put32(out, 3780);
    put32(out, 3780);
    put32(out, 4);
    put32(out, 4);
    const uint8_t table[4][3] = {{0xFF, 0xFF, 0xFF}, {0x30, 0x30, 0x30}, {p.r, p.g, p.b}, {0xFF, 0xFF, 0xFF}};
    for (const auto& c : table)
        out.insert(out.end(), {c[2], c[1], c[0], 0});
    for (int y = kHeight - 1; y >= 0; --y) {
        for (int x = 0; x < p.width; ++x)
            out.push_back(index(x, y, p.width));
        out.insert(out.end(), size_t(stride - p.width), 0);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: package_pictures_gen FOLDER\n");
        return 2;
    }
    for (const Package& p : kPackages) {
        const std::string path = std::string(argv[1]) + "/package_" + std::to_string(p.id) + ".bmp";
        const std::vector<uint8_t> data = bitmap(p);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "package_pictures_gen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
