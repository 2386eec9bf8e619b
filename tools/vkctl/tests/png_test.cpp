// PNG decoding: the quick way of png_fast.h against libpng's on pictures built here. Where the quick way
// takes a file it gives libpng's pixels and resolution; every other file, damaged or merely unusual,
// gets exactly libpng's answer.
#include "../png_fast.h"
#include "../print_sources.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vkr::vkctl::Picture;

namespace {

void put32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        s += char((v >> (8 * i)) & 0xFF);
}

std::string chunk(const std::string& type, const std::string& data) {
    std::string c;
    put32(c, uint32_t(data.size()));
    c += type + data;
    put32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4))));
    return c;
}

std::string ihdr(uint32_t w, uint32_t h, const std::string& layout = std::string("\x08\x02\x00\x00\x00", 5)) {
    std::string d;
    put32(d, w);
    put32(d, h);
    return chunk("IHDR", d + layout);
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

std::string deflated(const std::string& raw, int level = 9) {
    std::vector<Bytef> out(compressBound(uLong(raw.size())));
    uLongf n = uLongf(out.size());
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), level);
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

uint8_t paethOf(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Rows of RGB pixels, each filtered by the type `filterOf(y)` gives, as an encoder writes them.
template <class FilterOf>
std::string filtered(const std::vector<uint8_t>& rgb, size_t w, size_t h, FilterOf filterOf) {
    const size_t n = w * 3;
    std::string raw;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = rgb.data() + y * n;
        const uint8_t* up = y ? row - n : nullptr;
        const int f = filterOf(y);
        raw += char(f);
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= 3 ? row[i - 3] : 0, b = up ? up[i] : 0, c = up && i >= 3 ? up[i - 3] : 0;
            const int pred = f == 0   ? 0
                             : f == 1 ? a
                             : f == 2 ? b
                             : f == 3 ? (a + b) / 2
                             : f == 4 ? paethOf(a, b, c)
                                      : 0;
            raw += char(uint8_t(row[i] - pred));
        }
    }
    return raw;
}

// Pixels with noise, smooth runs and both ends of the range, so that every Paeth choice is taken.
std::vector<uint8_t> somePixels(size_t w, size_t h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(w * h * 3);
    for (size_t i = 0; i < p.size(); ++i) {
        const size_t x = i / 3 % w, y = i / 3 / w;
        switch ((x / 3 + y) % 4) {
        case 0:
            p[i] = uint8_t(rng());
            break;
        case 1:
            p[i] = uint8_t(x * 7 + y * 3 + i % 3 * 50);
            break;
        case 2:
            p[i] = (rng() & 1) ? 255 : 0;
            break;
        default:
            p[i] = uint8_t(250 + rng() % 6);
            break;
        }
    }
    return p;
}

// IDAT chunks of `stream` cut at `cuts` (offsets into it).
std::string idats(const std::string& stream, const std::vector<size_t>& cuts = {}) {
    std::string out;
    size_t at = 0;
    for (size_t c : cuts) {
        out += chunk("IDAT", stream.substr(at, c - at));
        at = c;
    }
    return out + chunk("IDAT", stream.substr(at));
}

std::string phys(uint32_t x, uint32_t y, uint8_t unit) {
    std::string d;
    put32(d, x);
    put32(d, y);
    return chunk("pHYs", d + char(unit));
}

std::string plainPng(size_t w, size_t h, const std::string& before = "", const std::string& after = "",
                     unsigned seed = 1) {
    const std::string raw = filtered(somePixels(w, h, seed), w, h, [](size_t y) { return int(y % 5); });
    return kSignature + ihdr(uint32_t(w), uint32_t(h)) + before + idats(deflated(raw)) + after +
           chunk("IEND", "");
}

// What a decoding gave.
struct Decoded {
    bool ok = false;
    std::string error;
    Picture picture;
};

class PngDecode : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/png_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& bytes) {
        const fs::path p = dir_ / "picture.png";
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }
    Decoded byDecodePicture(const std::string& bytes) {
        Decoded d;
        d.ok = vkr::vkctl::DecodePicture(write(bytes), d.picture, d.error);
        return d;
    }
    Decoded byLibpng(const std::string& bytes) {
        Decoded d;
        d.ok = vkr::vkctl::DecodePngByLibpng(write(bytes), d.picture, d.error);
        return d;
    }
    // The quick way alone on the file's bytes: whether it took the file, and what it gave.
    static Decoded byQuickWay(std::string bytes) {
        Decoded d;
        d.ok = vkr::vkctl::DecodePlainPng(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), d.picture,
                                          vkr::vkctl::kUsablePicturePixels);
        return d;
    }
    static void expectSame(const Decoded& a, const Decoded& b) {
        EXPECT_EQ(a.ok, b.ok);
        EXPECT_EQ(a.error, b.error);
        if (a.ok && b.ok) {
            EXPECT_EQ(a.picture.width, b.picture.width);
            EXPECT_EQ(a.picture.height, b.picture.height);
            EXPECT_EQ(a.picture.stride, b.picture.stride);
            EXPECT_EQ(a.picture.dpiX, b.picture.dpiX);
            EXPECT_EQ(a.picture.dpiY, b.picture.dpiY);
            EXPECT_TRUE(a.picture.bgr == b.picture.bgr) << "pixels differ";
        }
    }
    // The quick way takes the file (or not, `taken`) and DecodePicture answers as libpng does.
    void check(const std::string& bytes, bool taken) {
        const Decoded libpng = byLibpng(bytes);
        const Decoded quick = byQuickWay(bytes);
        EXPECT_EQ(quick.ok, taken);
        if (quick.ok) {
            EXPECT_TRUE(libpng.ok) << libpng.error;
            expectSame(quick, libpng);
        }
        expectSame(byDecodePicture(bytes), libpng);
    }

    fs::path dir_;
};

TEST_F(PngDecode, EveryFilterOnEveryWidthGivesLibpngsPixels) {
    // Widths whose rows end at each remainder of four bytes, one pixel wide or high, rows wider than the
    // sixteen-byte steps; each filter alone, all in turn, and at random.
    const std::vector<std::pair<size_t, size_t>> sizes = {
        {1, 1}, {1, 9}, {9, 1}, {4, 6}, {5, 6}, {6, 5}, {7, 7}, {33, 4}, {64, 3}, {101, 13}, {257, 40}};
    std::mt19937 rng(7);
    for (auto [w, h] : sizes)
        for (int pattern = 0; pattern < 7; ++pattern) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", filters " +
                         std::to_string(pattern));
            std::vector<int> filters(h);
            for (size_t y = 0; y < h; ++y)
                filters[y] = pattern < 5 ? pattern : pattern == 5 ? int(y % 5) : int(rng() % 5);
            const std::string raw =
                filtered(somePixels(w, h, unsigned(w * 31 + h)), w, h, [&](size_t y) { return filters[y]; });
            check(kSignature + ihdr(uint32_t(w), uint32_t(h)) + idats(deflated(raw)) + chunk("IEND", ""),
                  true);
        }
}

TEST_F(PngDecode, ImageDataSplitAnywhereIsOneStream) {
    const size_t w = 17, h = 11;
    const std::string stream =
        deflated(filtered(somePixels(w, h, 3), w, h, [](size_t y) { return int(4 - y % 5); }), 1);
    const std::vector<std::vector<size_t>> splits = {
        {1}, {2}, {1, 2, 3}, {stream.size() - 1}, {stream.size() - 4}, {5, 17, 18, 40}};
    for (const auto& cuts : splits) {
        SCOPED_TRACE(cuts.front());
        check(kSignature + ihdr(w, h) + idats(stream, cuts) + chunk("IEND", ""), true);
    }
    std::vector<size_t> bytewise;
    for (size_t i = 1; i < stream.size(); ++i)
        bytewise.push_back(i);
    check(kSignature + ihdr(w, h) + idats(stream, bytewise) + chunk("IEND", ""), true);
}

TEST_F(PngDecode, ResolutionAndAncillaryChunksAsLibpngReadsThem) {
    const std::string text = chunk("tEXt", std::string("Title\0label", 11));
    const std::string time = chunk("tIME", std::string("\x07\xea\x0c\x14\x08\x00\x00", 7));
    const std::string gama = chunk("gAMA", std::string("\x00\x00\x27\x10", 4)); // 0.1
    const std::string chrm = chunk("cHRM", std::string(32, '\x01'));
    const struct {
        const char* name;
        std::string before, after;
        bool taken;
    } cases[] = {
        {"pHYs in metres", phys(11811, 5906, 1), "", true},
        {"pHYs of no unit", phys(3, 1, 0), "", true},
        {"pHYs of unit 2", phys(11811, 11811, 2), "", true},
        {"pHYs of zero", phys(0, 11811, 1), "", true},
        {"pHYs of the largest", phys(0xFFFFFFFF, 0xFFFFFFFF, 1), "", true},
        {"text before and after, time after", text + phys(2835, 2835, 1) + text, text + time + text, true},
        {"gamma of 0.1", gama, "", true},
        {"gamma of 10", chunk("gAMA", std::string("\x00\x00\x03\xe8", 4)), "", true},
        {"sRGB", chunk("sRGB", std::string("\x03", 1)), "", true},
        {"sRGB and gamma that disagree", chunk("sRGB", std::string("\x00", 1)) + gama, "", true},
        {"chromaticities", chrm, "", true},
        {"significant bits", chunk("sBIT", std::string("\x05\x06\x05", 3)), "", true},
        {"background", chunk("bKGD", std::string("\x00\x00\x00\x00\x00\x00", 6)), "", true},
        // Taken by libpng, left to it.
        {"pHYs twice", phys(2835, 2835, 1) + phys(5670, 5670, 1), "", false},
        {"pHYs of eight bytes", chunk("pHYs", std::string(8, '\x01')), "", false},
        {"pHYs after the image data", "", phys(11811, 11811, 1), false},
        {"gamma after the image data", "", gama, false},
        {"an unknown ancillary chunk", chunk("vkRz", "x"), "", false},
        {"a compressed text", chunk("zTXt", std::string("k\0\0", 3) + deflated("text")), "", false},
        {"a palette", chunk("PLTE", std::string(6, '\x10')), "", false},
        {"transparency", chunk("tRNS", std::string(6, '\0')), "", false},
        {"an empty image data chunk", chunk("IDAT", ""), "", false},
        {"an ancillary chunk's CRC wrong", phys(2835, 2835, 1).replace(8, 1, "\x01"), "", false},
    };
    const size_t w = 6, h = 4;
    const Decoded bare = byLibpng(plainPng(w, h));
    ASSERT_TRUE(bare.ok) << bare.error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = plainPng(w, h, c.before, c.after);
        check(png, c.taken);
        // What is taken is taken because libpng's pixels are the same without the chunk.
        const Decoded libpng = byLibpng(png);
        EXPECT_TRUE(libpng.ok);
        if (c.taken) {
            EXPECT_TRUE(libpng.picture.bgr == bare.picture.bgr);
        }
    }
    EXPECT_EQ(byQuickWay(plainPng(w, h, phys(11811, 5906, 1))).picture.dpiX, 11811 * 0.0254);
    // Data after IEND, a gray picture and an interlaced one are libpng's too.
    check(plainPng(w, h) + "junk", false);
    const std::string grayRows(h * (w + 1), '\0');
    check(kSignature + ihdr(w, h, std::string("\x08\x00\x00\x00\x00", 5)) + idats(deflated(grayRows)) +
              chunk("IEND", ""),
          false);
}

// A zlib stream's bytes changed after it was made.
std::string withByte(std::string s, size_t at, char v) {
    s[at] = v;
    return s;
}

TEST_F(PngDecode, DamagedFilesGetLibpngsAnswer) {
    const size_t w = 5, h = 3, rowBytes = w * 3 + 1;
    const std::string raw = filtered(somePixels(w, h, 5), w, h, [](size_t y) { return int(y % 5); });
    const std::string stream = deflated(raw), head = kSignature + ihdr(w, h), end = chunk("IEND", "");
    const std::string good = head + idats(stream) + end;
    std::string storedBlock("\x78\x01\x01", 3);
    storedBlock += char(raw.size() & 0xFF);
    storedBlock += char(raw.size() >> 8);
    storedBlock += char(~raw.size() & 0xFF);
    storedBlock += char(~raw.size() >> 8 & 0xFF);
    storedBlock += raw;
    put32(storedBlock, uint32_t(adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw.data()),
                                        uInt(raw.size()))));
    ASSERT_TRUE(byQuickWay(head + idats(storedBlock) + end).ok);
    const std::string withCinfo6 = withByte(withByte(stream, 0, 0x68), 1, char(0x81)); // 0x6881 % 31 == 0
    std::string badFilter = raw;
    badFilter[rowBytes] = 5;
    const struct {
        const char* name;
        std::string png;
    } cases[] = {
        {"IDAT CRC wrong",
         head + withByte(idats(stream), idats(stream).size() - 1, char(idats(stream).back() ^ 1)) + end},
        {"IEND CRC wrong", head + idats(stream) + chunk("IEND", "").replace(11, 1, 1, '\0')},
        {"IEND missing", head + idats(stream)},
        {"IEND with data", head + idats(stream) + chunk("IEND", "x")},
        {"cut in a chunk", good.substr(0, good.size() - 20)},
        {"cut in the stream", head + idats(stream.substr(0, stream.size() / 2)) + end},
        {"adler32 missing", head + idats(stream.substr(0, stream.size() - 4)) + end},
        {"adler32 wrong", head + idats(withByte(stream, stream.size() - 1, char(stream.back() ^ 1))) + end},
        {"bytes after the stream", head + idats(stream + "xyz") + end},
        {"a second stream after it", head + idats(stream + stream) + end},
        {"too much image data", head + idats(deflated(raw + std::string(rowBytes, '\0'))) + end},
        {"a row short", head + idats(deflated(raw.substr(0, raw.size() - rowBytes))) + end},
        {"a byte short", head + idats(deflated(raw.substr(0, raw.size() - 1))) + end},
        {"a window of 16 KB", head + idats(withCinfo6) + end},
        {"a preset dictionary", head + idats(withByte(withByte(stream, 0, 0x78), 1, char(0xBB))) + end},
        {"filter type 5", head + idats(deflated(badFilter)) + end},
        {"a stored block's NLEN wrong",
         head + idats(withByte(storedBlock, 5, char(storedBlock[5] ^ 1))) + end},
        {"image data after another chunk", head + idats(stream.substr(0, 4)) +
                                               chunk("tEXt", std::string("a\0b", 3)) +
                                               idats(stream.substr(4)) + end},
        {"no image data", head + end},
        {"IHDR CRC wrong", kSignature + ihdr(w, h).replace(20, 1, 1, 'x') + idats(stream) + end},
        {"no pixels", kSignature + ihdr(0, h) + idats(stream) + end},
        {"too wide", kSignature + ihdr(30001, 1) + idats(deflated(std::string(90004, '\0'))) + end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c.png, false);
    }
    // The damaged files above refused as before.
    EXPECT_EQ(byDecodePicture(head + idats(deflated(raw + std::string(rowBytes, '\0'))) + end).error,
              "corrupt PNG data: IDAT: Too much image data");
}

// Deflate blocks made bit by bit, to hold zlib and libdeflate to the same bad data.
class Bits {
public:
    void put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bit((v >> i) & 1);
    }
    // A Huffman code, its first bit first.
    void code(uint32_t c, int len) {
        for (int i = len - 1; i >= 0; --i)
            bit((c >> i) & 1);
    }
    std::string bytes() const { return out_ + (n_ ? std::string(1, char(acc_)) : ""); }

private:
    void bit(unsigned b) {
        acc_ |= b << n_;
        if (++n_ == 8) {
            out_ += char(acc_);
            acc_ = n_ = 0;
        }
    }
    std::string out_;
    unsigned acc_ = 0, n_ = 0;
};

std::vector<uint32_t> canonical(const std::vector<int>& lens) {
    int count[16] = {}, next[16] = {};
    for (int l : lens)
        ++count[l];
    count[0] = 0;
    for (int b = 1, c = 0; b < 16; ++b)
        next[b] = c = (c + count[b - 1]) << 1;
    std::vector<uint32_t> codes(lens.size());
    for (size_t s = 0; s < lens.size(); ++s)
        if (lens[s])
            codes[s] = uint32_t(next[lens[s]]++);
    return codes;
}

// One final dynamic block: `lit` and `dist` the code lengths declared (their sizes the counts), then
// `symbols`: literals and end of block as themselves, {length symbol, extra, distance code, extra}
// as four entries after a marker of -1.
std::string dynamicStream(const std::vector<int>& lit, const std::vector<int>& dist,
                          const std::vector<int>& symbols, const std::string& expected) {
    Bits b;
    b.put(1, 1);
    b.put(2, 2);
    b.put(uint32_t(lit.size() - 257), 5);
    b.put(uint32_t(dist.size() - 1), 5);
    b.put(15, 4);
    // The code length code: 0 to 15 in four bits each, no repeats.
    for (int s : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15})
        b.put(s >= 16 ? 0 : 4, 3);
    for (int l : lit)
        b.code(uint32_t(l), 4);
    for (int l : dist)
        b.code(uint32_t(l), 4);
    const auto litCodes = canonical(lit), distCodes = canonical(dist);
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i] >= 0) {
            b.code(litCodes[size_t(symbols[i])], lit[size_t(symbols[i])]);
            continue;
        }
        const int len = symbols[i + 1], lenExtra = symbols[i + 2], d = symbols[i + 3],
                  dExtra = symbols[i + 4];
        b.code(litCodes[size_t(len)], lit[size_t(len)]);
        b.put(uint32_t(lenExtra & 0xFFFF), lenExtra >> 16);
        b.code(distCodes[size_t(d)], dist[size_t(d)]);
        b.put(uint32_t(dExtra & 0xFFFF), dExtra >> 16);
        i += 4;
    }
    std::string s = std::string("\x78\x01", 2) + b.bytes();
    put32(s, uint32_t(adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(expected.data()),
                              uInt(expected.size()))));
    return s;
}

TEST_F(PngDecode, DeflateStrictnessOfZlibAndLibdeflate) {
    // A 2 x 1 picture: filter 0, a pixel, and the pixel again as a match of 3 at distance 3.
    const std::string raw("\x00\x0a\x14\x1e\x0a\x14\x1e", 7);
    auto lits = [](size_t count, std::initializer_list<std::pair<int, int>> lens) {
        std::vector<int> v(count, 0);
        for (auto [s, l] : lens)
            v[size_t(s)] = l;
        return v;
    };
    // Literals 0, 10, 20, 30, end of block and length 3 (symbol 257): six codes, complete.
    const auto lit = [&](size_t count, int extraSymbol = -1) {
        if (extraSymbol < 0)
            return lits(count, {{0, 2}, {10, 2}, {20, 3}, {30, 3}, {256, 3}, {257, 3}});
        return lits(count, {{0, 2}, {10, 2}, {20, 3}, {30, 3}, {256, 3}, {257, 4}, {extraSymbol, 4}});
    };
    const std::vector<int> data = {0, 10, 20, 30, -1, 257, 0, 2, 0, 256};
    const struct {
        const char* name;
        std::string stream;
        bool zlib, libdeflate;
    } cases[] = {
        {"sound", dynamicStream(lit(286), lits(30, {{2, 1}, {3, 1}}), data, raw), true, true},
        {"287 length codes declared", dynamicStream(lit(287), lits(30, {{2, 1}, {3, 1}}), data, raw), false,
         true},
        {"288 length codes declared", dynamicStream(lit(288), lits(30, {{2, 1}, {3, 1}}), data, raw), false,
         true},
        {"31 distance codes declared", dynamicStream(lit(286), lits(31, {{2, 1}, {3, 1}}), data, raw), false,
         true},
        {"32 distance codes declared", dynamicStream(lit(286), lits(32, {{2, 1}, {3, 1}}), data, raw), false,
         true},
        {"length symbol 286 used",
         dynamicStream(lit(287, 286), lits(30, {{2, 1}, {3, 1}}), {0, 10, 20, 30, -1, 286, 0, 2, 0, 256},
                       raw),
         false, false},
        {"length symbol 287 used",
         dynamicStream(lit(288, 287), lits(30, {{2, 1}, {3, 1}}), {0, 10, 20, 30, -1, 287, 0, 2, 0, 256},
                       raw),
         false, false},
        {"distance code 30 used",
         dynamicStream(lit(286), lits(31, {{2, 1}, {30, 1}}), {0, 10, 20, 30, -1, 257, 0, 30, 0, 256}, raw),
         false, false},
        {"distance code 31 used",
         dynamicStream(lit(286), lits(32, {{2, 1}, {31, 1}}), {0, 10, 20, 30, -1, 257, 0, 31, 0, 256}, raw),
         false, false},
        {"an incomplete literal code",
         dynamicStream(lits(286, {{0, 2}, {10, 3}, {20, 3}, {30, 3}, {256, 3}, {257, 4}}),
                       lits(30, {{2, 1}, {3, 1}}), data, raw),
         false, false},
        {"an incomplete distance code", dynamicStream(lit(286), lits(30, {{2, 2}, {3, 2}}), data, raw), false,
         false},
        {"a single distance code", dynamicStream(lit(286), lits(30, {{2, 1}}), data, raw), true, true},
        {"a distance before the start",
         dynamicStream(lit(286), lits(30, {{2, 1}, {3, 1}}), {0, 10, -1, 257, 0, 2, 0, 10, 20, 256}, raw),
         false, false},
    };
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_NE(d, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(64);
        uLongf n = uLongf(out.size());
        const bool z = uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(c.stream.data()),
                                  uLong(c.stream.size())) == Z_OK &&
                       std::string(reinterpret_cast<char*>(out.data()), n) == raw;
        size_t made = 0;
        const bool l = libdeflate_zlib_decompress(d, c.stream.data(), c.stream.size(), out.data(), out.size(),
                                                  &made) == LIBDEFLATE_SUCCESS &&
                       std::string(reinterpret_cast<char*>(out.data()), made) == raw;
        EXPECT_EQ(z, c.zlib);
        EXPECT_EQ(l, c.libdeflate);
        // In a picture: libpng's answer wherever the two libraries agree.
        const std::string png = kSignature + ihdr(2, 1) + idats(c.stream) + chunk("IEND", "");
        if (z == l)
            check(png, z);
    }
    libdeflate_free_decompressor(d);
}

} // namespace
