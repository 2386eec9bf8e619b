/*
 * Builds a correction parameter file in memory as a byte vector, in either layout and either byte
 * order. QCParamFile_Write lays down the header and joins the entries made by
 * QCParamFile_WriteEntry, which writes tag and keys and leaves the fields or lists to writeValues.
 * All of them emit through Bytes, which appends in the chosen byte order. Offsets and lengths
 * known only later are first written as zero and patched once the bytes behind them exist.
 * Overrides in the image or entry replace only the number written, not the data it describes.
 */
#include "qc_param_writer.h"

#include <cstring>

namespace {

// Holds a reference, so the vector must outlive it, and bytes appended directly to the vector mix
// freely with those written here.
struct Bytes {
    std::vector<uint8_t>& out;
    bool big;
    void u8(int64_t v) { out.push_back(uint8_t(v)); }
    // Keeps the low 16 bits, so -1 becomes 0xFFFF. The value 0x1234 is written as 12 34 in
    // big-endian order and as 34 12 otherwise.
    void u16(int64_t v) {
        const uint16_t w = uint16_t(v);
        big ? (u8(w >> 8), u8(w)) : (u8(w), u8(w >> 8));
    }
    void u32(int64_t v) {
        const uint32_t d = uint32_t(v);
        if (big)
            u8(d >> 24), u8(d >> 16), u8(d >> 8), u8(d);
        else
            u8(d), u8(d >> 8), u8(d >> 16), u8(d >> 24);
    }
    // Overwrites four bytes that must already be in the vector; it does not extend it.
    void put(uint32_t at, uint32_t v) { // a 32-bit field written before its value was known
        for (int i = 0; i < 4; ++i)
            out[at + size_t(i)] = uint8_t(big ? v >> (24 - 8 * i) : v >> (8 * i));
    }
};

// Written field by field because a memory copy would ignore the requested byte order. The sizes
// add up to 8 + 8 + 4 = 20 bytes.
void writeSub(Bytes& b, const QCHsbAdjustSub& s) {
    b.u16(s.infH1Size), b.u16(s.minH), b.u16(s.maxH), b.u16(s.infH2Size);
    for (uint8_t v : {s.infS1Size, s.minS, s.maxS, s.infS2Size, s.infB1Size, s.minB, s.maxB, s.infB2Size})
        b.u8(v);
    b.u16(s.hueShift), b.u8(s.saturationShift), b.u8(s.brightnessShift);
}

void writeValues(Bytes& b, const QCParamWriterEntry& e, bool newer) {
    if (e.tag == 0x130F) {
        const int64_t n = e.listCount >= 0 ? e.listCount : int64_t(e.hsb.size());
        // Both forms take four bytes before the first sub-record, but the count is one byte in the
        // newer layout and two in the first.
        if (newer)
            b.u8(n), b.u8(0), b.u16(0);
        else
            b.u16(n), b.u16(0);
        for (const QCHsbAdjustSub& s : e.hsb)
            writeSub(b, s);
        return;
    }
    if (e.tag == 0x1310) {
        // An overriding count is written for all three curves alike. The zero after the counts
        // brings them to four bytes.
        for (const auto& curve : e.curves)
            b.u8(e.listCount >= 0 ? e.listCount : int64_t(curve.size()));
        b.u8(0);
        for (const auto& curve : e.curves)
            for (auto [in, out] : curve)
                b.u8(in), b.u8(out);
        return;
    }
    const int index = QCParamFile_TagIndex(e.tag);
    const QCParamTagDesc* d = index >= 0 ? &QCParamFile_TagDesc(index) : nullptr;
    for (size_t i = 0; i < e.values.size(); ++i) {
        // Fields beyond the table (or of an unknown tag) are written 16 bits wide.
        const int size = d && i < d->fieldCount ? d->fields[i].size : 2;
        size == 1 ? b.u8(e.values[i]) : size == 2 ? b.u16(e.values[i]) : b.u32(e.values[i]);
    }
}

} // namespace

std::vector<uint8_t> QCParamFile_WriteEntry(const QCParamWriterEntry& e, bool newer, bool big) {
    std::vector<uint8_t> out;
    Bytes b{out, big};
    // Every negative key becomes -1, which the 8-bit and 16-bit writers cut to 0xFF and 0xFFFF,
    // the "any" values.
    auto key = [&](int k) { return e.keys[k] < 0 ? -1 : e.keys[k]; };
    b.u16(e.tag);
    // The first layout has a fixed 12-byte head of the tag and keys 1 to 6, with neither a length
    // nor key 7.
    if (!newer) {
        b.u16(key(0)), b.u16(key(1)), b.u16(key(2)), b.u8(key(3)), b.u8(key(4)), b.u16(key(5));
        writeValues(b, e, false);
        return out;
    }
    // The zero reserves the entry length at offset 2. Tag, length, header length and key 1 make up
    // the smallest header, 8 bytes.
    b.u16(0), b.u16(e.headerLength), b.u16(key(0));
    const int h = e.headerLength;
    // Each test compares the header length with the offset where that key starts: 8, 10, 12, 13,
    // 14 and 16. A header length of 12 therefore holds keys 1 to 3 only, and 18 holds all seven.
    if (h > 8)
        b.u16(key(1));
    if (h > 10)
        b.u16(key(2));
    if (h > 12)
        b.u8(key(3));
    if (h > 13)
        b.u8(key(4));
    if (h > 14)
        b.u16(key(5));
    if (h > 16)
        b.u16(key(6));
    while (out.size() < size_t(h))
        b.u8(0);
    writeValues(b, e, true);
    // The true length counts the header as well as the values.
    const size_t length = e.entryLength >= 0 ? size_t(e.entryLength) : out.size();
    out[2] = uint8_t(big ? length >> 8 : length), out[3] = uint8_t(big ? length : length >> 8);
    return out;
}

std::vector<uint8_t> QCParamFile_Write(const QCParamFileImage& image) {
    std::vector<uint8_t> out;
    Bytes b{out, image.bigEndian};
    // A version that is not four characters long is treated as the first layout.
    const bool newer = image.version.size() == 4 && QCParamFile_Version(image.version.data()) >= 121;
    // Twenty bytes include the terminating zero of the 19-character signature.
    out.insert(out.end(), QCPF_SIGNATURE, QCPF_SIGNATURE + 20);
    for (size_t i = 0; i < 4; ++i)
        b.u8(i < image.version.size() ? image.version[i] : '0');
    b.u8(image.bigEndian ? 'M' : 'I'), b.u8(image.bigEndian ? 'M' : 'I');
    b.u16(0);
    b.u16(0x1101);
    const uint32_t endAt = uint32_t(out.size());
    b.u32(0);
    b.u16(0x1102);
    out.resize(out.size() + 32);
    b.u16(0x1103);
    out.resize(out.size() + 20);
    b.u16(0x1104), b.u16(0);
    b.u16(0x1105);
    // In the newer layout this first table carries the skipped entries, and the real ones follow
    // in the extension block.
    const auto& firstLayout = newer ? image.skipped : image.entries;
    // The count override applies to the table that holds image.entries, so in the newer layout it
    // is used further down instead.
    b.u16(image.entryCount >= 0 && !newer ? image.entryCount : int32_t(firstLayout.size()));
    for (const QCParamWriterEntry& e : firstLayout) {
        std::vector<uint8_t> bytes = QCParamFile_WriteEntry(e, false, image.bigEndian);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    const uint32_t end = uint32_t(out.size());
    // Counted from the start of the file, this is where the first table ends and, in the newer
    // layout, where the 0x2101 block begins.
    b.put(endAt, uint32_t(image.endOffset >= 0 ? image.endOffset : end));
    if (!newer)
        return out;
    b.u16(0x2101);
    const uint32_t blockEndAt = uint32_t(out.size());
    b.u32(0);
    b.u16(0x2102);
    b.u16(image.entryCount >= 0 ? image.entryCount : int32_t(image.entries.size()));
    for (const QCParamWriterEntry& e : image.entries) {
        std::vector<uint8_t> bytes = QCParamFile_WriteEntry(e, true, image.bigEndian);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    b.put(blockEndAt, uint32_t(image.blockEnd >= 0 ? image.blockEnd : int64_t(out.size())));
    return out;
}
