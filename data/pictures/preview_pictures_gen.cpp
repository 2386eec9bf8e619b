// Draws the preview window's pictures from their descriptions (preview_pictures.txt) into 16-colour
// bitmap files as the resource compiler reads them: the tool bar strips and the loading notice.
// Usage: preview_pictures_gen DESCRIPTIONS OUTPUT-FOLDER
#include "bmp_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Pixels lie row after row, one byte each, although the files hold two to a byte. set() checks
// only against width and height, so pixels must be resized whenever they change.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // palette indices, top row first
    // Points outside the picture are dropped, so shapes may run over an edge.
    void set(int x, int y, int c) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            pixels[size_t(y) * width + x] = uint8_t(c);
    }
};

// A colour's index is its place in the palette, and the names map to these indices. The maps fill
// as lines are read, so colours and icons must be described before they are used.
struct Description {
    std::vector<uint32_t> palette; // 0xRRGGBB
    std::map<std::string, int> colours;
    std::map<std::string, Picture> icons;
};

// Ends the program, so callers use what they looked up without a further check. Pictures written
// by earlier lines stay on disk.
void fail(int line, const std::string& why) {
    std::fprintf(stderr, "preview_pictures_gen: line %d: %s\n", line, why.c_str());
    std::exit(1);
}

int colourOf(const Description& d, const std::string& name, int line) {
    auto it = d.colours.find(name);
    if (it == d.colours.end())
        fail(line, "unknown colour '" + name + "'");
    return it->second;
}

// Covers x to x + w - 1 and y to y + h - 1; a zero or negative size draws nothing.
void fill(Picture& p, int x, int y, int w, int h, int c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            p.set(i, j, c);
}

// Bresenham's line with both ends included. dy is kept negative so that one error term serves
// every slope. From (0,0) to (3,1) err starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1).
void line(Picture& p, int x0, int y0, int x1, int y1, int c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        p.set(x0, y0, c);
        if (x0 == x1 && y0 == y1)
            return;
        // Taken before either step, so both tests see the same error and a diagonal move can step
        // x and y together.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Midpoint circle: one eighth is walked from (r, 0) until y passes x, and each point is mirrored
// eight ways. Radius 2 walks (2,0) and (2,1), giving a ring 5 pixels wide; radius 0 gives a single
// pixel.
void ring(Picture& p, int cx, int cy, int r, int c) {
    int x = r, y = 0, err = 1 - r;
    while (x >= y) {
        const int pts[8][2] = {{x, y}, {y, x}, {-y, x}, {-x, y}, {-x, -y}, {-y, -x}, {y, -x}, {x, -y}};
        for (auto& q : pts)
            p.set(cx + q[0], cy + q[1], c);
        ++y;
        if (err < 0)
            err += 2 * y + 1;
        else {
            --x;
            err += 2 * (y - x) + 1;
        }
    }
}

// 4 bits a pixel, bottom row first, rows padded to four bytes, the 16 colours after the header.
std::vector<uint8_t> bmp4(const Picture& p, const std::vector<uint32_t>& palette) {
    // Two pixels a byte, an odd last one taking its own, then rounded up to four: width 16 gives 8
    // bytes, width 18 needs 9 and gives 12.
    const int stride = ((p.width + 1) / 2 + 3) / 4 * 4;
    std::vector<uint8_t> bits;
    for (int y = p.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(size_t(stride), 0);
        // The left pixel of a pair goes in the high half: colours 3 and 5 make 0x35. Indices must
        // stay below 16 or they would spill into the neighbour.
        for (int x = 0; x < p.width; ++x)
            row[size_t(x / 2)] |= uint8_t(p.pixels[size_t(y) * p.width + x] << (x % 2 ? 0 : 4));
        bits.insert(bits.end(), row.begin(), row.end());
    }
    // A shorter palette is filled up with black, which keeps the table at 64 bytes; cur4 counts on
    // that to find the rows.
    std::vector<uint32_t> colours(palette.begin(), palette.begin() + std::min<size_t>(palette.size(), 16));
    colours.resize(16, 0);
    return pictures::bmpFile(p.width, p.height, 4, colours, bits);
}

// A cursor file of one 16-colour image: the picture, with `clear` transparent through the mask, and the
// hot spot.
std::vector<uint8_t> cur4(const Picture& p, const std::vector<uint32_t>& palette, int clear, int hotX, int hotY) {
    const std::vector<uint8_t> bmp = bmp4(p, palette);
    // The info header, colours and rows of the BMP, then the mask rows, bottom first.
    std::vector<uint8_t> image(bmp.begin() + 14, bmp.end());
    // The header's height counts the colour rows and the mask rows together, so a 32-pixel cursor
    // stores 64.
    image[8] = uint8_t(p.height * 2);
    image[9] = uint8_t((p.height * 2) >> 8);
    // One bit a pixel, rounded up to four bytes: width 32 gives 4, width 33 gives 8.
    const int maskStride = (p.width + 31) / 32 * 4;
    for (int y = p.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(size_t(maskStride), 0);
        for (int x = 0; x < p.width; ++x)
            if (p.pixels[size_t(y) * p.width + x] == clear)
                row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        image.insert(image.end(), row.begin(), row.end());
    }
    // Transparent pixels are black in the colour rows, so that the screen shows through unchanged.
    const size_t rows = 40 + 16 * 4;
    // Must match the stride in bmp4, whose rows are edited here in place.
    const int stride = ((p.width + 1) / 2 + 3) / 4 * 4;
    // y counts stored rows, bottom first, hence the flipped picture row. Only the pixel's own half
    // byte is cleared, to index 0, so the description's first colour has to be black.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.pixels[size_t(p.height - 1 - y) * p.width + x] == clear)
                image[rows + size_t(y) * stride + size_t(x / 2)] &= uint8_t(x % 2 ? 0xF0 : 0x0F);
    std::vector<uint8_t> out;
    pictures::put16(out, 0);
    pictures::put16(out, 2);
    pictures::put16(out, 1);
    // The directory entry takes the picture's real height, not the doubled one.
    out.push_back(uint8_t(p.width));
    out.push_back(uint8_t(p.height));
    out.push_back(16);
    out.push_back(0);
    // In a cursor's entry the hot spot stands where an icon has its planes and bit count.
    pictures::put16(out, uint32_t(hotX));
    pictures::put16(out, uint32_t(hotY));
    pictures::put32(out, uint32_t(image.size()));
    // The image begins after the 6-byte header and the single 16-byte entry.
    pictures::put32(out, 6 + 16);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and a failed close counts as failure because
    // buffered bytes may be lost then.
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "preview_pictures_gen: cannot write %s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: preview_pictures_gen DESCRIPTIONS OUTPUT-FOLDER\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "preview_pictures_gen: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string out = argv[2];
    Description d;
    Picture* current = nullptr;
    bool ok = true;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        std::istringstream words(text);
        std::string op;
        if (!(words >> op) || op[0] == '#')
            continue;
        // Takes the next word of the line, so calls must follow the order of the words; numbers
        // that come first are read into a variable beforehand.
        auto colour = [&] {
            std::string name;
            words >> name;
            return colourOf(d, name, number);
        };
        auto ints = [&](int n) {
            std::vector<int> v(static_cast<size_t>(n));
            for (int& x : v)
                if (!(words >> x))
                    fail(number, "'" + op + "' needs " + std::to_string(n) + " numbers");
            return v;
        };
        if (op == "colour") {
            std::string name, hex;
            words >> name >> hex;
            if (d.palette.size() == 16)
                fail(number, "more than 16 colours");
            // The size before the push is the new index, so the name must be stored first.
            d.colours[name] = int(d.palette.size());
            d.palette.push_back(uint32_t(std::stoul(hex, nullptr, 16)));
        } else if (op == "icon") {
            std::string name;
            words >> name;
            auto size = ints(2);
            Picture& p = d.icons[name];
            p.width = size[0];
            p.height = size[1];
            p.pixels.assign(size_t(p.width) * p.height, uint8_t(colour()));
            // Map elements stay put when others are added, so the pointer holds while later icons
            // are inserted.
            current = &p;
        } else if (op == "end") {
            current = nullptr;
        } else if (op == "strip" || op == "picture") {
            std::string file, name;
            words >> file;
            Picture strip;
            if (op == "strip") {
                auto size = ints(2);
                strip.width = size[0];
                strip.height = size[1];
                strip.pixels.assign(size_t(strip.width) * strip.height, uint8_t(colourOf(d, "silver", number)));
                int x = 0;
                // Icons stand side by side from the top left: two of width 16 start at 0 and 16.
                // Silver shows wherever none reaches, and anything past the strip is clipped.
                while (words >> name) {
                    auto it = d.icons.find(name);
                    if (it == d.icons.end())
                        fail(number, "unknown icon '" + name + "'");
                    for (int j = 0; j < it->second.height; ++j)
                        for (int i = 0; i < it->second.width; ++i)
                            strip.set(x + i, j, it->second.pixels[size_t(j) * it->second.width + i]);
                    x += it->second.width;
                }
            } else {
                words >> name;
                auto it = d.icons.find(name);
                if (it == d.icons.end())
                    fail(number, "unknown icon '" + name + "'");
                strip = it->second;
            }
            // The write comes before ok in the test, so later pictures are still written after one
            // fails.
            ok = write(out + "/" + file, bmp4(strip, d.palette)) && ok;
        } else if (op == "cursor") {
            std::string file, name;
            words >> file >> name;
            auto it = d.icons.find(name);
            if (it == d.icons.end())
                fail(number, "unknown icon '" + name + "'");
            auto hot = ints(2);
            const int clear = colour();
            ok = write(out + "/" + file, cur4(it->second, d.palette, clear, hot[0], hot[1])) && ok;
        } else if (!current) {
            fail(number, "'" + op + "' outside an icon");
        } else if (op == "fill") {
            auto v = ints(4);
            fill(*current, v[0], v[1], v[2], v[3], colour());
        } else if (op == "box") {
            auto v = ints(4);
            const int edge = colour();
            std::string inside;
            words >> inside;
            if (inside != "-")
                fill(*current, v[0], v[1], v[2], v[3], colourOf(d, inside, number));
            // The edges go over the filling. As line() includes its end, the far side is at size
            // minus one: a box at 2, 2 of 5 by 4 has its corners at (2,2) and (6,5).
            line(*current, v[0], v[1], v[0] + v[2] - 1, v[1], edge);
            line(*current, v[0], v[1] + v[3] - 1, v[0] + v[2] - 1, v[1] + v[3] - 1, edge);
            line(*current, v[0], v[1], v[0], v[1] + v[3] - 1, edge);
            line(*current, v[0] + v[2] - 1, v[1], v[0] + v[2] - 1, v[1] + v[3] - 1, edge);
        } else if (op == "line") {
            auto v = ints(4);
            line(*current, v[0], v[1], v[2], v[3], colour());
        } else if (op == "ring") {
            auto v = ints(3);
            ring(*current, v[0], v[1], v[2], colour());
        } else if (op == "dot") {
            auto v = ints(2);
            current->set(v[0], v[1], colour());
        } else
            fail(number, "unknown drawing '" + op + "'");
    }
    return ok ? 0 : 1;
}
