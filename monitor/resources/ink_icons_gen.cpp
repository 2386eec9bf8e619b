// Draws the cartridge information dialog's ink icons (32 x 32, 24 bits with an AND mask) into the
// folder it is given: a drop in the ink's colour, one icon per id from 779 to 791.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// Black, matte black, cyan, magenta, yellow, light cyan, light magenta, dark yellow, and the five others.
constexpr Rgb kInks[13] = {{20, 20, 20},   {60, 60, 60},   {0, 160, 230},  {220, 0, 120}, {250, 220, 0},
                           {120, 210, 240}, {240, 140, 200}, {180, 150, 0}, {130, 130, 130}, {200, 30, 30},
                           {30, 60, 200},  {240, 130, 20}, {190, 190, 190}};

void put16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Inside the drop: a circle at the bottom narrowing to a point at the top.
bool inDrop(int x, int y) {
    const double cx = 15.5, cy = 20.0, r = 10.0;
    const double dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy <= r * r)
        return true;
    return y >= 3 && y < cy && (dx < 0 ? -dx : dx) <= r * (y - 3) / (cy - 3);
}

std::vector<uint8_t> icon(Rgb ink) {
    constexpr int n = 32;
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.insert(out.end(), {n, n, 0, 0});
    put16(out, 1);
    put16(out, 24);
    const uint32_t xorBytes = n * n * 3, andBytes = n * 4;
    put32(out, 40 + xorBytes + andBytes);
    put32(out, 22);
    put32(out, 40);
    put32(out, n);
    put32(out, n * 2);
    put16(out, 1);
    put16(out, 24);
    for (int i = 0; i < 6; ++i)
        put32(out, 0);
    for (int y = n - 1; y >= 0; --y)
        for (int x = 0; x < n; ++x) {
            const Rgb p = inDrop(x, y) ? ink : Rgb{0, 0, 0};
            out.insert(out.end(), {p.b, p.g, p.r});
        }
    for (int y = n - 1; y >= 0; --y)
        for (int byte = 0; byte < 4; ++byte) {
            uint8_t bits = 0;
            for (int b = 0; b < 8; ++b)
                if (!inDrop(byte * 8 + b, y))
                    bits |= uint8_t(0x80 >> b);
            out.push_back(bits);
        }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    for (int i = 0; i < 13; ++i) {
        const std::string path = std::string(argv[1]) + "/ink_icon_" + std::to_string(779 + i) + ".ico";
        const std::vector<uint8_t> data = icon(kInks[i]);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size())
            return 1;
        std::fclose(f);
    }
    return 0;
}
