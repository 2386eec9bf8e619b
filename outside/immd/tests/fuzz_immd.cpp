// Random call sequences with random values into the module's entries; buffers are always as large as the
// counts say, so whatever goes wrong is the module's.
#include "immd_abi.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The table gives pointer types; removing the pointer leaves a function type, so "type name;"
// declares the entry itself.
#define IMMD_DECLARE(n, name, type) extern "C" std::remove_pointer_t<type> name;
#include <type_traits>
IMMD_ORDINALS(IMMD_DECLARE)
#undef IMMD_DECLARE

namespace {

// Once the data is used up, byte answers 0 for good, so a short input still yields complete
// arguments.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    int32_t value() {
        // Mostly small coordinates, sometimes anything.
        uint8_t kind = byte();
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        // Gives -100 to 299; for example v = 450 leaves 50 and becomes -50. v is unsigned, so the
        // remainder cannot be negative. Kinds 200 to 255 pass the raw 32 bits, including the
        // extremes of int32_t.
        if (kind < 200)
            return int32_t(v % 400) - 100;
        return int32_t(v);
    }
    std::vector<uint8_t> bytes(size_t count) {
        std::vector<uint8_t> out(count);
        for (auto& b : out)
            b = byte();
        return out;
    }
};

int sink(uint16_t, uint16_t, const uint8_t* bits, uint32_t value, void*, const ImmdBandRect* rect) {
    // Touch the first and last byte the unit promises.
    volatile uint8_t a = bits[0];
    // Right is inclusive, hence the + 1 to get the width. The offset reaches the fourth byte of
    // the last row's first pixel, and value must be at least 1 or the subtraction wraps. Volatile
    // keeps the compiler from dropping the reads, so a memory checker can see them.
    volatile uint8_t b = bits[(size_t(value) - 1) * ImmdBytesPerLine(uint32_t(rect->right + 1)) + 3];
    (void)a;
    (void)b;
    return 1;
}

// The result points into store, so store must outlive the call that uses the bitmap and must not
// be refilled before it.
ImmdBitmap bitmap(Input& in, std::vector<uint8_t>& store) {
    static const uint32_t codes[] = {1, 4, 8, 255, 24, 7};
    ImmdBitmap bm{};
    bm.bitCode = codes[in.byte() % 6];
    // Gives 0 to 40. Zero is rare while data lasts, but it is what an exhausted input produces.
    bm.width = in.byte() % 40 + (in.byte() == 0 ? 0 : 1);
    bm.height = in.byte() % 20 + 1;
    // Adds up to two spare bytes a row, so the module also meets rows longer than the least size.
    bm.bytesPerLine = uint32_t(ImmdLeastBytesPerLine(bm.width, bm.bitCode)) + in.byte() % 3;
    // Exactly as large as the header says, so a read past the last row leaves the allocation.
    store = in.bytes(size_t(bm.bytesPerLine) * bm.height);
    bm.bits = store.data();
    return bm;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    RenderContextRequest req{};
    req.callback = sink;
    req.bytesPerPixel = 4;
    // Up to 300 rows make as many as five units of 64, the last usually short. Braces evaluate
    // left to right, so the same data gives the same surface.
    RenderSurfaceSize surf{uint32_t(in.byte() % 200 + 1), uint32_t(in.byte() % 300 + 1), 64};
    void* c = ImmdCreateContext(&req, &surf);
    if (!c)
        return 0;
    ImmdStartPage(in.byte() % 2 + 2, c);
    std::vector<int32_t> pts;
    std::vector<int16_t> pts16;
    std::vector<uint8_t> store;
    // Stops when the data ends or after 200 calls, which bounds the time one input can take.
    for (int steps = 0; in.n && steps < 200; ++steps) {
        uint16_t ordinal = ImmdOrdinalTable[in.byte() % 65];
        uint32_t count = in.byte() % 12;
        // Room for count pairs plus six more, so entries with fixed arguments, up to the six of
        // ImmdRoundRect, have values even when count is 0.
        pts.assign(size_t(count) * 2 + 6, 0);
        // Each value takes five bytes, so a step uses at least 30 bytes of data here, even for an
        // entry without arguments.
        for (auto& v : pts)
            v = in.value();
        pts16.assign(pts.begin(), pts.end());
        switch (ordinal) {
        // Creating and destroying are left out of the loop because c has to stay valid until the
        // end.
        case 1000:
        case 1001:
            break;
        case 1100:
        case 1103:
        case 1104:
        case 1300:
        case 1302:
        case 1303:
        case 1304:
        case 1308:
        case 1601:
            // These entries share one signature, so one call serves them all. The value turns
            // unsigned before the remainder, which keeps it within 0 to 299: -1 becomes 195.
            reinterpret_cast<ImmdValueFn>(ordinal == 1100   ? &ImmdStartPage
                                          : ordinal == 1103 ? &ImmdNextBand
                                          : ordinal == 1104 ? &ImmdPageOption
                                          : ordinal == 1300 ? &ImmdSetLineWidth
                                          : ordinal == 1302 ? &ImmdSetEndCap
                                          : ordinal == 1303 ? &ImmdSetJoin
                                          : ordinal == 1304 ? &ImmdSetMiterLimit
                                          : ordinal == 1308 ? &ImmdSetRop
                                                            : &ImmdFillPath)(uint32_t(in.value()) % 300, c);
            break;
        case 1101:
            ImmdEndPage(c);
            break;
        case 1102:
            ImmdAbortPage(c);
            break;
        case 1200:
            ImmdBeginPath(c);
            break;
        case 1201:
            ImmdMoveTo(pts[0], pts[1], c);
            break;
        case 1202:
            ImmdMoveTo16(pts16[0], pts16[1], c);
            break;
        case 1203:
            ImmdLineTo(pts.data(), count, c);
            break;
        case 1204:
            ImmdLineTo16(pts16.data(), count, c);
            break;
        case 1207:
            ImmdBezierTo(pts.data(), count, c);
            break;
        case 1208:
            ImmdBezierTo16(pts16.data(), count, c);
            break;
        case 1209:
            ImmdFigure3(pts.data(), c);
            break;
        case 1210:
            ImmdCloseFigure(c);
            break;
        case 1211:
            ImmdRectangle(pts[0], pts[1], pts[2], pts[3], c);
            break;
        case 1212:
            ImmdRoundRect(pts[0], pts[1], pts[2], pts[3], pts[4], pts[5], c);
            break;
        case 1213:
            ImmdFigure7(pts.data(), c);
            break;
        case 1214:
            ImmdFigure23(pts.data(), c);
            break;
        case 1215:
            ImmdFigure39(pts.data(), c);
            break;
        case 1216:
            // The run is drawn independently of count, so it may be zero or larger than the number
            // of points.
            ImmdLineRun(pts.data(), count, in.byte(), c);
            break;
        case 1217:
            ImmdLineRun16(pts16.data(), count, in.byte(), c);
            break;
        case 1218:
            ImmdKeepPath(c);
            break;
        case 1301:
            ImmdSetDash(pts.data(), count, 0, c);
            break;
        case 1305:
            ImmdSetColor(in.byte(), in.byte(), in.byte(), in.byte() % 3, c);
            break;
        case 1306: {
            ImmdBitmap bm = bitmap(in, store);
            ImmdSetBrush(in.byte() % 2 ? &bm : nullptr, in.byte() % 3, c);
            break;
        }
        case 1400: {
            // The remainder keeps the sign, so each matrix term is -1, 0 or 1, and matrices that
            // cannot be inverted occur too.
            PageTransform t{pts[0] % 2, pts[1] % 2, pts[2] % 2, pts[3] % 2, pts[4], pts[5]};
            ImmdSetTransform(&t, c);
            break;
        }
        case 1401:
            ImmdMoveOrigin(pts[0], pts[1], c);
            break;
        case 1402: {
            float s;
            int32_t bits = pts[0];
            // Reuses the integer's bits as a float: small negative integers become NaN and small
            // positive ones tiny fractions. The other branch below gives ordinary scales of 0.5,
            // 1, 1.5 or 2.
            std::memcpy(&s, &bits, 4);
            ImmdSetScale(in.byte() % 2 ? s : float(in.byte() % 4 + 1) / 2, c);
            break;
        }
        case 1500:
            ImmdClipPath(in.byte() % 3, 0, c);
            break;
        case 1502:
            ImmdPushClip(c);
            break;
        case 1503:
            ImmdPopClip(c);
            break;
        case 1600:
            ImmdStrokePath(c);
            break;
        case 1602:
            ImmdSetPixel(pts[0], pts[1], c);
            break;
        case 1700: {
            ImmdBitmap bm = bitmap(in, store);
            ImmdStretchBitmap(&bm, pts[0], pts[1], pts[2], pts[3], c);
            break;
        }
        case 1701: {
            ImmdBitmap bm = bitmap(in, store);
            ImmdBitBlock b{bm.bits, bm.width, bm.bytesPerLine, bm.height, bm.bitCode == 7 ? 7u : 1u};
            // Only these two codes go on as bit blocks; for the others the bitmap has used its
            // data but no call is made.
            if (bm.bitCode == ImmdBits1 || bm.bitCode == 7)
                ImmdBitBlockOut(&b, pts[0], pts[1], 0, c);
            break;
        }
        case 1702: {
            // Between 1 and 221 entries, so the remainder by 257 below leaves the size as it is.
            std::vector<uint32_t> pal(count * 20 + 1);
            for (auto& e : pal)
                e = uint32_t(in.value());
            ImmdSetPalette(pal.data(), uint32_t(pal.size()) % 257, c);
            break;
        }
        // Table ordinals without a case land here: their data is used up, but nothing is called.
        default:
            break;
        }
    }
    // Runs even if the loop has already ended or aborted the page; the context is then destroyed
    // so that none piles up from input to input.
    ImmdEndPage(c);
    ImmdDestroyContext(c);
    return 0;
}
