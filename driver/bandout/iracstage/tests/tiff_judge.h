// libtiff as the judge of our run-length packing: packed lines become the PackBits strips of a TIFF
// that tiffcp decompresses.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "irac_test_support.h"

namespace irac::testing {

// libtiff decodes PackBits strips: a TIFF whose strips are our packed lines, decompressed by tiffcp.
inline void PutLe(Bytes& b, uint32_t v, int n) {
    // The low byte goes first: 32773 (0x8005) in two bytes is appended as 05 80.
    for (int i = 0; i < n; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes PackBitsTiff(const std::vector<Bytes>& packed, uint32_t width) {
    Bytes t = {'I', 'I', 42, 0};
    const uint32_t count = uint32_t(packed.size());
    const uint16_t entries = 10;
    // The header takes 8 bytes and the directory 2 + 10 * 12 + 4 = 126, so the arrays start at
    // 134. They hold a four-byte offset and a four-byte length per strip: three strips put the
    // data at 134 + 24 = 158. `entries` has to match the number of tag() calls below.
    uint32_t ifd = 8, arrays = ifd + 2 + entries * 12 + 4, data = arrays + 8 * count;
    PutLe(t, ifd, 4);
    PutLe(t, entries, 2);
    auto tag = [&](uint16_t id, uint16_t type, uint32_t n, uint32_t value) {
        PutLe(t, id, 2);
        PutLe(t, type, 2);
        PutLe(t, n, 4);
        PutLe(t, value, 4);
    };
    tag(256, 4, 1, width);
    tag(257, 4, 1, count);
    tag(258, 3, 1, 8);
    tag(259, 3, 1, 32773);
    tag(262, 3, 1, 1);
    // A TIFF value of up to four bytes sits in its directory entry itself, so a single strip's
    // offset goes there directly; with more strips the entry points at the array.
    tag(273, 4, count, count == 1 ? data : arrays);
    tag(277, 3, 1, 1);
    tag(278, 4, 1, 1);
    tag(279, 4, count, count == 1 ? uint32_t(packed[0].size()) : arrays + 4 * count);
    tag(284, 3, 1, 1);
    PutLe(t, 0, 4);
    uint32_t at = data;
    if (count > 1) {
        for (const Bytes& p : packed) {
            PutLe(t, at, 4);
            at += uint32_t(p.size());
        }
        for (const Bytes& p : packed)
            PutLe(t, uint32_t(p.size()), 4);
    } else {
        // One strip needs no arrays, but `data` has counted their 8 bytes: zeros fill 134 to 142
        // so that the offset in tag 273 holds.
        t.resize(data);
    }
    for (const Bytes& p : packed)
        t.insert(t.end(), p.begin(), p.end());
    return t;
}

// The pixel bytes of an uncompressed, single-sample TIFF written by tiffcp.
inline Bytes TiffPixels(const Bytes& t) {
    auto u16 = [&](size_t at) { return uint32_t(t[at] | t[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t ifd = u32(4);
    uint32_t n = u16(ifd);
    uint32_t offsetsAt = 0, countsAt = 0, strips = 0;
    uint16_t offType = 4, cntType = 4;
    for (uint32_t i = 0; i < n; ++i) {
        size_t e = ifd + 2 + 12 * i;
        uint32_t id = u16(e);
        if (id == 273) {
            strips = u32(e + 4);
            offType = uint16_t(u16(e + 2));
            // Either way this is the file position of the first offset: inside the entry for one
            // strip, in the array otherwise, so the loop below reads both alike.
            offsetsAt = strips == 1 ? uint32_t(e + 8) : u32(e + 8);
        } else if (id == 279) {
            cntType = uint16_t(u16(e + 2));
            countsAt = strips == 1 ? uint32_t(e + 8) : u32(e + 8);
        }
    }
    Bytes pixels;
    for (uint32_t s = 0; s < strips; ++s) {
        uint32_t off = offType == 3 ? u16(offsetsAt + 2 * s) : u32(offsetsAt + 4 * s);
        uint32_t cnt = cntType == 3 ? u16(countsAt + 2 * s) : u32(countsAt + 4 * s);
        pixels.insert(pixels.end(), t.begin() + off, t.begin() + off + cnt);
    }
    return pixels;
}

// Runs tiffcp on packed lines of one width; answers the decoded bytes.
inline Bytes DecodeWithTiffcp(const std::vector<Bytes>& packed, uint32_t width) {
    // mkdtemp writes the directory's name over the X's, so this must be a writable array.
    char dir[] = "/tmp/irac_tiffXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/in.tif", out = std::string(dir) + "/out.tif";
    Bytes tiff = PackBitsTiff(packed, width);
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(tiff.data(), 1, tiff.size(), f);
    std::fclose(f);
    // TiffPixels copies strips as they are, hence the uncompressed output.
    std::string cmd = "tiffcp -c none " + in + " " + out + " 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    Bytes result = TiffPixels(ReadFile(out));
    // rmdir removes only an empty directory, so both files go first.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return result;
}

} // namespace irac::testing
