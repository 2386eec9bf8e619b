// The BMP layout both picture generators write: little-endian words, a 40-byte info header, the colour
// table, then the rows bottom first as given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pictures {

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline void infoHeader(std::vector<uint8_t>& out, int width, int height, int bitCount, uint32_t imageBytes,
                       uint32_t colours) {
    put32(out, 40);
    put32(out, uint32_t(width));
    put32(out, uint32_t(height));
    put16(out, 1);
    put16(out, uint32_t(bitCount));
    put32(out, 0);
    put32(out, imageBytes);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, colours);
    put32(out, 0);
}

// `palette` holds 0xRRGGBB entries, written as blue, green, red, reserved.
inline std::vector<uint8_t> bmpFile(int width, int height, int bitCount, const std::vector<uint32_t>& palette,
                                    const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> out{'B', 'M'};
    const uint32_t offset = 14 + 40 + uint32_t(palette.size()) * 4;
    put32(out, offset + uint32_t(bits.size()));
    put32(out, 0);
    put32(out, offset);
    infoHeader(out, width, height, bitCount, uint32_t(bits.size()), uint32_t(palette.size()));
    for (uint32_t c : palette)
        put32(out, c & 0xFFFFFF);
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

// Writes the bytes to path; a failure is reported on standard error under the tool's name.
inline bool writeFile(const char* tool, const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write %s\n", tool, path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "%s: writing %s failed\n", tool, path.c_str());
    return ok;
}

} // namespace pictures
