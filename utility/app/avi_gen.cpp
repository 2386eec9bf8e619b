// The progress dialog's clip: a short uncompressed AVI (RIFF "AVI ", one video stream of 24-bit DIB
// frames and its index) of a printer whose paper arrow moves a step each frame.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 32, kHeight = 32, kFrames = 4;
constexpr int kStride = kWidth * 3; // 96 bytes, a multiple of four
// 96 * 32 = 3072 bytes. The headers, the index and the pixel buffer all take the frame size from
// here, so they stay in agreement when the dimensions change.
constexpr uint32_t kFrameBytes = kStride * kHeight;

struct Writer {
    std::string bytes;
    void u16(uint32_t v) { bytes.append({char(v & 0xFF), char((v >> 8) & 0xFF)}); }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void tag(const char* t) { bytes.append(t, 4); }
    // Writes the tag and a zero size, and returns the position of that size field for close() to
    // patch. The optional type tag comes after the size and so counts as content. Chunks nest, so
    // each inner one has to be closed before the one around it.
    size_t open(const char* kind, const char* type = nullptr) {
        tag(kind);
        const size_t at = bytes.size();
        u32(0);
        if (type)
            tag(type);
        return at;
    }
    // Patches the size in little-endian order, counting what follows the four-byte size field. The
    // count is taken before the padding byte is added: a chunk of 5 bytes records 5 but takes up
    // 6, since RIFF chunks start on even positions.
    void close(size_t at) {
        const uint32_t n = uint32_t(bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((n >> (8 * i)) & 0xFF);
        if (bytes.size() & 1)
            bytes.push_back(0);
    }
};

// Bottom-up rows, blue-green-red.
std::vector<uint8_t> frame(int n) {
    std::vector<uint8_t> px(kFrameBytes, 0xF0);
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
            return;
        // Flips the row, since the picture is drawn top-down but stored bottom-up: y = 31 starts
        // at byte 0, y = 0 at 31 * 96 = 2976.
        uint8_t* p = &px[size_t((kHeight - 1 - y) * kStride + x * 3)];
        p[0] = b, p[1] = g, p[2] = r;
    };
    for (int y = 10; y < 24; ++y) // the printer's body
        for (int x = 4; x < 28; ++x)
            put(x, y, y == 10 || y == 23 || x == 4 || x == 27 ? 0x40 : 0xB0, 0xB0, 0xB8);
    for (int x = 10; x < 22; ++x) // the paper slot
        put(x, 14, 0x20, 0x20, 0x20);
    // For n = 0 to 3 the tip moves from row 26 to row 29, still inside the 32 rows. The shaft
    // starts five rows higher and is painted over the lower part of the body, so it must be drawn
    // after it.
    const int tip = 26 + n; // the arrow below the slot, one row further each frame
    for (int y = tip - 5; y <= tip; ++y)
        put(16, y, 0x10, 0x60, 0xD0);
    for (int d = 1; d <= 3; ++d) {
        put(16 - d, tip - d, 0x10, 0x60, 0xD0);
        put(16 + d, tip - d, 0x10, 0x60, 0xD0);
    }
    return px;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: avi_gen OUT.avi\n");
        return 2;
    }
    Writer w;
    const size_t riff = w.open("RIFF", "AVI ");
    const size_t hdrl = w.open("LIST", "hdrl");
    const size_t avih = w.open("avih");
    // 250000 microseconds per frame is four frames a second, hence 4 * 3072 bytes per second in
    // the next field. The stream header repeats this as rate 4 over scale 1; change them together.
    for (uint32_t v : {250000u, kFrameBytes * 4u, 0u, 0x10u /* has index */, uint32_t(kFrames), 0u, 1u,
                       kFrameBytes, uint32_t(kWidth), uint32_t(kHeight), 0u, 0u, 0u, 0u})
        w.u32(v);
    w.close(avih);
    const size_t strl = w.open("LIST", "strl");
    const size_t strh = w.open("strh");
    w.tag("vids");
    w.tag("DIB ");
    for (uint32_t v : {0u, 0u, 0u, 1u, 4u, 0u, uint32_t(kFrames), kFrameBytes, 0xFFFFFFFFu, 0u})
        w.u32(v);
    w.u16(0), w.u16(0), w.u16(kWidth), w.u16(kHeight);
    w.close(strh);
    const size_t strf = w.open("strf");
    // A positive height declares bottom-up rows, which is the order frame() stores them in.
    for (uint32_t v : {40u, uint32_t(kWidth), uint32_t(kHeight)})
        w.u32(v);
    w.u16(1), w.u16(24);
    for (uint32_t v : {0u, kFrameBytes, 0u, 0u, 0u, 0u})
        w.u32(v);
    w.close(strf);
    w.close(strl);
    w.close(hdrl);
    const size_t movi = w.open("LIST", "movi");
    std::vector<uint32_t> offsets;
    for (int n = 0; n < kFrames; ++n) {
        // Index offsets count from the "movi" type tag, four bytes past the size field. The first
        // chunk is at 4, the second at 4 + 8 + 3072 = 3084. This must be taken before open() adds
        // the chunk header.
        offsets.push_back(uint32_t(w.bytes.size() - movi - 4));
        const size_t chunk = w.open("00db");
        const std::vector<uint8_t> px = frame(n);
        w.bytes.append(px.begin(), px.end());
        w.close(chunk);
    }
    w.close(movi);
    const size_t idx = w.open("idx1");
    for (uint32_t off : offsets) {
        w.tag("00db");
        w.u32(0x10); // key frame
        w.u32(off);
        w.u32(kFrameBytes);
    }
    w.close(idx);
    w.close(riff);
    std::ofstream out(argv[1], std::ios::binary);
    out << w.bytes;
    if (!out) {
        std::fprintf(stderr, "avi_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
