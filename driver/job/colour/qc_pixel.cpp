/*
 * Converts runs of pixels between grey, RGB, BGR and YCC formats with one-byte or two-byte
 * samples. A format code is decoded into a Layout, which tells the helpers where the samples sit
 * and how wide they are. QCPixel_Convert picks the route by destination, and padded formats take a
 * second, in-place pass through QCPixel_Reorder. RGB and YCC change into each other through a
 * colour converter opened for each run. Intermediate results are kept in the destination buffer.
 */
#include "qc_pixel.h"

#include <climits>
#include <cstring>

#include "qc_color.h"

namespace {

// The fields of a format code, decoded once per call.
struct Layout {
    int sampleBytes;
    int samples;
    int pad; // -1 without padding sample
    bool rgb;
    bool ycc;
    // Sample indices of R, G and B within the pixel, not byte offsets; readSample scales them by
    // the sample width.
    int pos[3];
    int pixelBytes() const { return sampleBytes * samples; }
    // Checked before samples are touched, because readSample and writeSample take a width other
    // than 1 as 2 bytes.
    bool sizeOk() const { return sampleBytes == 1 || sampleBytes == 2; }
    bool grey() const { return samples == 1; }
};

// The padding field is stored plus one so that 0 can mean none. As an example, 0x14111230 gives
// four one-byte samples, RGB, with padding at 0 and R, G, B at 1, 2, 3.
Layout decode(uint32_t code) {
    Layout l;
    l.sampleBytes = int(code >> 28);
    l.samples = int((code >> 24) & 0xF);
    l.pad = int((code >> 20) & 0xF) - 1;
    l.rgb = (code >> 16) & 1;
    l.ycc = (code >> 14) & 1;
    l.pos[0] = int((code >> 12) & 3);
    l.pos[1] = int((code >> 8) & 3);
    l.pos[2] = int((code >> 4) & 3);
    return l;
}

unsigned readSample(const uint8_t* pixel, int sampleBytes, int index) {
    if (sampleBytes == 1)
        return pixel[index];
    // Two-byte samples are little-endian and read byte by byte, so the pixel needs no alignment.
    const uint8_t* p = pixel + 2 * index;
    return unsigned(p[0] | (p[1] << 8));
}
void writeSample(uint8_t* pixel, int sampleBytes, int index, unsigned v) {
    if (sampleBytes == 1) {
        pixel[index] = uint8_t(v);
        return;
    }
    uint8_t* p = pixel + 2 * index;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Widening leaves the low byte 0, so 0xFF becomes 0xFF00; narrowing drops the low byte, so a
// widened sample comes back unchanged.
unsigned resize(unsigned v, int fromBytes, int toBytes) {
    if (fromBytes == toBytes)
        return v;
    return fromBytes == 1 ? v << 8 : v >> 8;
}

// Grey that a YCC destination receives: the neutral chroma that the YCC conversion writes for the grey.
void writeGreyYcc(uint8_t* pixel, int sampleBytes, unsigned y) {
    unsigned chroma = sampleBytes == 1 ? (y ? 127 : 128) : (y ? 32767 : 32768);
    writeSample(pixel, sampleBytes, 0, y);
    writeSample(pixel, sampleBytes, 1, chroma);
    writeSample(pixel, sampleBytes, 2, chroma);
}

// Three-sample pixels through a colour-space converter opened for this run.
int convertYcc(int srcSpace, int dstSpace, void* dst, const void* src, uint32_t count, int sampleBits) {
    // The converter takes the count as an int, so a larger run is refused before the cast could
    // turn it negative.
    if (count > uint32_t(INT_MAX))
        return QCCOLOR_ERR_ARG;
    QCColorPair pair{srcSpace, sampleBits, dstSpace, sampleBits};
    QCColorConverter* c = nullptr;
    int rc = QCColor_Open(nullptr, &pair, &c);
    if (rc != 0)
        return rc;
    rc = QCColor_Convert(c, int(count), src, dst);
    // Closed even when the conversion failed, whose error then wins over one from closing.
    int closed = QCColor_Close(c);
    return rc != 0 ? rc : closed;
}

void swapOuter(uint8_t* d, uint32_t count, int sampleBytes) {
    for (uint32_t i = 0; i < count; ++i, d += 3 * sampleBytes) {
        unsigned a = readSample(d, sampleBytes, 0), b = readSample(d, sampleBytes, 2);
        writeSample(d, sampleBytes, 0, b);
        writeSample(d, sampleBytes, 2, a);
    }
}

int toGrey(uint32_t srcFormat, uint32_t count, const void* src, void* dst, int dstBytes) {
    Layout l = decode(srcFormat);
    if (!l.sizeOk())
        return -1;
    auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < count; ++i, s += l.pixelBytes(), d += dstBytes) {
        unsigned v;
        if (l.rgb) {
            uint64_t sum = 299ull * readSample(s, l.sampleBytes, l.pos[0]) +
                           587ull * readSample(s, l.sampleBytes, l.pos[1]) +
                           114ull * readSample(s, l.sampleBytes, l.pos[2]);
            // The weights add up to 1000, so sum is the grey times 1000. Dividing once, after the
            // change of width, keeps the fraction: 8-bit red 255 gives 76245, which is 76 in 8
            // bits and 19518 in 16 bits, where widening 76 would give only 19456.
            if (dstBytes == 1)
                v = unsigned(l.sampleBytes == 1 ? sum / 1000 : sum / 256000);
            else
                v = unsigned(l.sampleBytes == 2 ? sum / 1000 : sum * 256 / 1000);
        } else {
            v = resize(readSample(s, l.sampleBytes, 0), l.sampleBytes, dstBytes);
        }
        writeSample(d, dstBytes, 0, v);
    }
    return 0;
}

int toYcc(uint32_t srcFormat, uint32_t count, const void* src, void* dst, int dstBytes);

int toRgb(uint32_t srcFormat, uint32_t count, const void* src, void* dst, int dstBytes) {
    Layout l = decode(srcFormat);
    if (!l.sizeOk())
        return -1;
    uint32_t rgbFormat = dstBytes == 1 ? QCPF_RGB24 : QCPF_RGB48;
    uint32_t yccFormat = dstBytes == 1 ? QCPF_YCC24 : QCPF_YCC48;
    if (l.grey()) {
        auto* s = static_cast<const uint8_t*>(src);
        auto* d = static_cast<uint8_t*>(dst);
        // The output grows while the loop runs forwards, so src and dst must be separate: with
        // one-byte samples, pixel 0 already fills bytes 0 to 2.
        for (uint32_t i = 0; i < count; ++i, s += l.sampleBytes, d += 3 * dstBytes) {
            unsigned v = resize(readSample(s, l.sampleBytes, 0), l.sampleBytes, dstBytes);
            for (int k = 0; k < 3; ++k)
                writeSample(d, dstBytes, k, v);
        }
        return 0;
    }
    if (l.ycc) {
        if (srcFormat != yccFormat) {
            // For a YCC source toYcc only changes the sample width, leaving its result in dst; the
            // colour conversion then runs in place on it.
            int rc = toYcc(srcFormat, count, src, dst, dstBytes);
            if (rc != 0)
                return rc;
            src = dst;
        }
        return QCPixel_YccToRgb(dst, src, count, 8 * dstBytes);
    }
    if (l.rgb)
        return QCPixel_Reorder(rgbFormat, srcFormat, count, src, dst);
    return -1;
}

int toBgr(uint32_t srcFormat, uint32_t count, const void* src, void* dst, int dstBytes) {
    Layout l = decode(srcFormat);
    // RGB sources reach BGR order in one pass; grey and YCC become RGB first and have their outer
    // samples swapped afterwards.
    if (l.rgb)
        return QCPixel_Reorder(dstBytes == 1 ? QCPF_BGR24 : QCPF_BGR48, srcFormat, count, src, dst);
    int rc = toRgb(srcFormat, count, src, dst, dstBytes);
    if (rc != 0)
        return rc;
    swapOuter(static_cast<uint8_t*>(dst), count, dstBytes);
    return 0;
}

int toYcc(uint32_t srcFormat, uint32_t count, const void* src, void* dst, int dstBytes) {
    Layout l = decode(srcFormat);
    if (!l.sizeOk())
        return -1;
    auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    if (l.grey()) {
        for (uint32_t i = 0; i < count; ++i, s += l.sampleBytes, d += 3 * dstBytes)
            writeGreyYcc(d, dstBytes, resize(readSample(s, l.sampleBytes, 0), l.sampleBytes, dstBytes));
        return 0;
    }
    if (l.rgb) {
        uint32_t rgbFormat = dstBytes == 1 ? QCPF_RGB24 : QCPF_RGB48;
        // The converter gets samples in RGB order at the destination width, so other orders,
        // widths and padded pixels are first rearranged into dst, where they take the same room as
        // the final YCC.
        if (srcFormat != rgbFormat) {
            int rc = QCPixel_Reorder(rgbFormat, srcFormat, count, src, dst);
            if (rc != 0)
                return rc;
            src = dst;
        }
        return QCPixel_RgbToYcc(dst, src, count, 8 * dstBytes);
    }
    if (l.ycc) {
        for (uint32_t i = 0; i < count; ++i, s += l.pixelBytes(), d += 3 * dstBytes)
            for (int k = 0; k < 3; ++k)
                writeSample(d, dstBytes, k, resize(readSample(s, l.sampleBytes, k), l.sampleBytes, dstBytes));
        return 0;
    }
    return -1;
}

} // namespace

// The last argument in this group of wrappers is the bytes per destination sample: 1 for the 8-bit
// formats, 2 for the 16-bit ones.
int QCPixel_ToGray8(uint32_t srcFormat, uint32_t count, const void* src, void* dst) {
    return toGrey(srcFormat, count, src, dst, 1);
}
int QCPixel_ToGray16(uint32_t srcFormat, uint32_t count, const void* src, void* dst) {
    return toGrey(srcFormat, count, src, dst, 2);
}
int QCPixel_ToRgb24(uint32_t srcFormat, uint32_t count, const void* src, void* dst) {
    return toRgb(srcFormat, count, src, dst, 1);
}
int QCPixel_ToRgb48(uint32_t srcFormat, uint32_t count, const void* src, void* dst) {
    return toRgb(srcFormat, count, src, dst, 2);
}
int QCPixel_ToBgr24(uint32_t srcFormat, uint32_t count, const void* src, void* dst) {
    return toBgr(srcFormat, count, src, dst, 1);
}
int QCPixel_ToBgr48(uint32_t srcFormat, uint32_t count, const void* src, void* dst) {
    return toBgr(srcFormat, count, src, dst, 2);
}
int QCPixel_ToYcc24(uint32_t srcFormat, uint32_t count, const void* src, void* dst) {
    return toYcc(srcFormat, count, src, dst, 1);
}
int QCPixel_ToYcc48(uint32_t srcFormat, uint32_t count, const void* src, void* dst) {
    return toYcc(srcFormat, count, src, dst, 2);
}

int QCPixel_Reorder(uint32_t dstFormat, uint32_t srcFormat, uint32_t count, const void* src, void* dst) {
    Layout sl = decode(srcFormat), dl = decode(dstFormat);
    if (!sl.rgb || !dl.rgb || !sl.sizeOk() || !dl.sizeOk())
        return -1;
    auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    int sp = sl.pixelBytes(), dp = dl.pixelBytes();
    // Wider output is written from the last pixel down, so that src and dst may be the same
    // buffer. Going from 3 to 4 bytes forwards, pixel 0 would fill bytes 0 to 3 and destroy byte
    // 3, the first sample of pixel 1.
    bool backwards = sp < dp;
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t i = backwards ? count - 1 - n : n;
        const uint8_t* sPixel = s + size_t(i) * sp;
        uint8_t* dPixel = d + size_t(i) * dp;
        // The whole pixel is held here before writing starts, since in place its source and
        // destination bytes overlap. The padding is 0 when the source has none.
        unsigned rgb[3], pad = 0;
        for (int k = 0; k < 3; ++k)
            rgb[k] = resize(readSample(sPixel, sl.sampleBytes, sl.pos[k]), sl.sampleBytes, dl.sampleBytes);
        if (sl.pad >= 0)
            pad = resize(readSample(sPixel, sl.sampleBytes, sl.pad), sl.sampleBytes, dl.sampleBytes);
        for (int k = 0; k < 3; ++k)
            writeSample(dPixel, dl.sampleBytes, dl.pos[k], rgb[k]);
        if (dl.pad >= 0)
            writeSample(dPixel, dl.sampleBytes, dl.pad, pad);
    }
    return 0;
}

// Takes dst before src, unlike the functions driven by a format code.
int QCPixel_YccToRgb(void* dst, const void* src, uint32_t count, int sampleBits) {
    return convertYcc(QCCS_YCC, QCCS_RGB, dst, src, count, sampleBits);
}
int QCPixel_RgbToYcc(void* dst, const void* src, uint32_t count, int sampleBits) {
    return convertYcc(QCCS_RGB, QCCS_YCC, dst, src, count, sampleBits);
}

int QCPixel_Convert(uint32_t srcFormat, uint32_t dstFormat, uint32_t count, const void* src, void* dst) {
    if (srcFormat == dstFormat) {
        // The buffers must not overlap for memcpy, and the test keeps the null pointers of an
        // empty run away from it.
        if (count)
            std::memcpy(dst, src, size_t(count) * decode(srcFormat).pixelBytes());
        return 0;
    }
    int rc;
    switch (dstFormat) {
    case QCPF_GRAY8:
        return QCPixel_ToGray8(srcFormat, count, src, dst);
    case QCPF_GRAY16:
        return QCPixel_ToGray16(srcFormat, count, src, dst);
    case QCPF_RGB24:
        return QCPixel_ToRgb24(srcFormat, count, src, dst);
    case QCPF_RGB48:
        return QCPixel_ToRgb48(srcFormat, count, src, dst);
    case QCPF_BGR24:
        return QCPixel_ToBgr24(srcFormat, count, src, dst);
    case QCPF_BGR48:
        return QCPixel_ToBgr48(srcFormat, count, src, dst);
    case QCPF_YCC24:
        return QCPixel_ToYcc24(srcFormat, count, src, dst);
    case QCPF_YCC48:
        return QCPixel_ToYcc48(srcFormat, count, src, dst);
    case QCPF_XRGB32:
    case QCPF_RGBX32:
        // The three-sample form goes to dst first, then QCPixel_Reorder spreads it in place to
        // four samples, relying on its backward walk. dst must hold the final size, and the
        // padding comes out as 0 because the step in between carries none.
        rc = QCPixel_ToRgb24(srcFormat, count, src, dst);
        return rc != 0 ? rc : QCPixel_Reorder(dstFormat, QCPF_RGB24, count, dst, dst);
    case QCPF_XBGR32:
    case QCPF_BGRX32:
        rc = QCPixel_ToBgr24(srcFormat, count, src, dst);
        return rc != 0 ? rc : QCPixel_Reorder(dstFormat, QCPF_BGR24, count, dst, dst);
    case QCPF_XRGB64:
    case QCPF_RGBX64:
        rc = QCPixel_ToRgb48(srcFormat, count, src, dst);
        return rc != 0 ? rc : QCPixel_Reorder(dstFormat, QCPF_RGB48, count, dst, dst);
    case QCPF_XBGR64:
    case QCPF_BGRX64:
        rc = QCPixel_ToBgr48(srcFormat, count, src, dst);
        return rc != 0 ? rc : QCPixel_Reorder(dstFormat, QCPF_BGR48, count, dst, dst);
    default:
        return -1;
    }
}
