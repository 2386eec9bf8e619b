// The correction parameter file's field table and reader. Every read is held to the block it was read
// into: counts and lengths of any value never reach past it.
#include "qc_param_file.h"

#include <array>
#include <cstring>

#include "qc_memory.h"
#include "vkr/win/files.h"
#include "vkr/win/handle.h"

namespace {

// Byte size, signedness, lowest and highest value. I16 takes two bytes in the file yet admits just
// -128 to 127, so the range does not follow from the size. Ranges are enforced by the layout 2
// parser; the layout 1 parser uses only the size.
constexpr QCParamFieldDesc U8 = {1, 0, 0, 255}, U16 = {2, 0, 0, 255}, U16W = {2, 0, 0, 511},
                           HUE = {2, 0, 0, 360}, I16 = {2, 1, -128, 127}, THOUSAND = {2, 0, 0, 1000};

// Tags first..last share one field list.
struct TagGroup {
    uint16_t first, last;
    uint8_t isList;
    uint8_t count;
    QCParamFieldDesc fields[9];
};
// The groups must rise by tag, because buildTable numbers the tags in this order and
// QCParamFile_TagIndex computes the same numbers by arithmetic. A new tag needs a change in both
// places and in QCPF_TAGS.
constexpr TagGroup kGroups[] = {
    {0x1201, 0x1202, 0, 1, {U16}},
    {0x1203, 0x1204, 0, 1, {U16W}},
    {0x1205, 0x1207, 0, 1, {U16}},
    {0x1208, 0x120B, 0, 4, {U16, U16, U16, U16}},
    {0x120C, 0x1210, 0, 1, {U16}},
    {0x1211, 0x1211, 0, 1, {U16W}},
    {0x1212, 0x1213, 0, 1, {U16}},
    {0x1214, 0x1217, 0, 4, {I16, I16, I16, I16}},
    {0x1218, 0x121F, 0, 8, {HUE, HUE, U16, U16, U16, U16, U16, U16}},
    {0x1220, 0x1247, 0, 9, {HUE, U16, U16, HUE, U16, U16, U16, U16, U16}},
    {0x1250, 0x1251, 0, 2, {U8, U8}},
    {0x1260, 0x1260, 0, 3, {U8, U8, U8}},
    {0x1261, 0x1267, 0, 8, {HUE, U8, U8, U8, U8, U8, U8, U8}},
    {0x1301, 0x1302, 0, 4, {I16, I16, I16, I16}},
    {0x1303, 0x1304, 0, 1, {I16}},
    {0x1305, 0x1307, 0, 4, {I16, I16, I16, I16}},
    {0x1308, 0x1308, 0, 1, {I16}},
    {0x1309, 0x1309, 0, 1, {U16}},
    {0x130A, 0x130D, 0, 4, {I16, I16, I16, I16}},
    {0x130E, 0x130E, 0, 1, {I16}},
    {0x130F, 0x1310, 1, 0, {}},
    {0x1311, 0x1311, 0, 3, {I16, I16, I16}},
    {0x2201, 0x2201, 0, 4, {{4, 1, 0, 2147483647}, {4, 1, 0, 2147483647}, {4, 1, 0, 2147483647},
                            {4, 1, 0, 2147483647}}},
    {0x2202, 0x2202, 0, 3, {U8, U8, U8}},
    {0x2203, 0x2203, 0, 4, {U16, U16, U16, U16}},
    {0x2204, 0x2205, 0, 1, {THOUSAND}},
    {0x2206, 0x2206, 0, 2, {I16, I16}},
    {0x2207, 0x2207, 0, 1, {U16}},
    {0x2208, 0x2208, 0, 1, {{2, 0, 0, 65535}}},
    {0x2209, 0x2209, 0, 1, {THOUSAND}},
};

// Spreads the ranges at compile time: 0x1205..0x1207 become three records with equal fields. More
// tags than QCPF_TAGS would write past the array, which a constant expression turns into a build
// error.
constexpr std::array<QCParamTagDesc, QCPF_TAGS> buildTable() {
    std::array<QCParamTagDesc, QCPF_TAGS> t{};
    size_t n = 0;
    for (const TagGroup& g : kGroups)
        for (uint32_t tag = g.first; tag <= g.last; ++tag) {
            QCParamTagDesc& d = t[n++];
            d.tag = uint16_t(tag);
            d.isList = g.isList;
            d.fieldCount = g.count;
            for (int i = 0; i < 9; ++i)
                d.fields[i] = g.fields[i];
        }
    return t;
}
constexpr std::array<QCParamTagDesc, QCPF_TAGS> kTags = buildTable();
// Samples the edges of the ranges, so a group inserted or widened ahead of one of them stops the
// build until QCParamFile_TagIndex agrees again.
static_assert(kTags[70].tag == 0x1247 && kTags[71].tag == 0x1250 && kTags[73].tag == 0x1260 &&
                  kTags[80].tag == 0x1267 && kTags[81].tag == 0x1301 && kTags[97].tag == 0x1311 &&
                  kTags[98].tag == 0x2201 && kTags[106].tag == 0x2209,
              "the tags are numbered in the order of the item table");

// A read position inside one block; a read past the end marks the cursor and reads nothing.
struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    bool big;
    // Stays set once a read fails. Later value reads yield 0, so a parser can read a whole record
    // and test the flag once.
    bool past = false;

    bool take(size_t n) {
        if (past || size_t(end - p) < n) {
            past = true;
            return false;
        }
        return true;
    }
    uint8_t u8() {
        if (!take(1))
            return 0;
        return *p++;
    }
    uint16_t u16() {
        if (!take(2))
            return 0;
        uint16_t v = big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        p += 2;
        return v;
    }
    uint32_t u32() {
        if (!take(4))
            return 0;
        uint32_t v = big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        p += 4;
        return v;
    }
    void bytes(void* to, size_t n) {
        if (take(n)) {
            std::memcpy(to, p, n);
            p += n;
        }
    }
    void skip(uint64_t n) {
        if (n > uint64_t(end - p)) {
            past = true;
            return;
        }
        p += n;
    }
    // Moves to an offset of the block (past its end marks the cursor at the next read).
    void seekTo(const uint8_t* start, uint64_t offset) {
        // An offset equal to the block size is accepted, and the next read then fails. Moving back
        // is possible, as the offset counts from start and not from p.
        if (offset > uint64_t(end - start)) {
            p = end;
            past = true;
            return;
        }
        p = start + offset;
    }
};

// Takes the pointer by reference and clears it, so a repeated call finds null and frees nothing.
void freeBlock(void*& block) {
    if (block)
        FreeLockedBlock(block);
    block = nullptr;
}

// Drops pointers and counts together, so no count outlives its table. header.entryCount is cleared
// too, which is why the parsers get the entry count as an argument.
void freeLists(QCParamFileReader* r) {
    freeBlock(r->entryBlock);
    freeBlock(r->hsbBlock);
    freeBlock(r->curveBlock);
    r->entries = nullptr;
    r->lists = {};
    r->entryCount = 0;
    r->header.entryCount = 0;
}

// The tables for the counted lists and entries; 272 when one cannot be had.
int allocateTables(QCParamFileReader* r, uint32_t entries, uint32_t hsb, uint32_t curves) {
    // Tables of an earlier read go first. If an allocation below fails, the blocks already
    // obtained stay in the reader and the caller has to run freeLists.
    freeLists(r);
    if (entries && !(r->entryBlock = QCSys_AllocLocked(size_t(entries) * sizeof(QCParamFileEntry))))
        return QCPF_ERR_MEMORY;
    if (hsb && !(r->hsbBlock = QCSys_AllocLocked(size_t(hsb) * sizeof(QCHsbAdjustList))))
        return QCPF_ERR_MEMORY;
    if (curves && !(r->curveBlock = QCSys_AllocLocked(size_t(curves) * sizeof(QCToneCurveList))))
        return QCPF_ERR_MEMORY;
    r->entries = static_cast<QCParamFileEntry*>(r->entryBlock);
    r->lists.hsb = static_cast<QCHsbAdjustList*>(r->hsbBlock);
    r->lists.curves = static_cast<QCToneCurveList*>(r->curveBlock);
    r->lists.hsbCount = uint16_t(hsb);
    r->lists.curveCount = uint16_t(curves);
    for (uint32_t i = 0; i < entries; ++i)
        QCParamFile_InitEntry(&r->entries[i]);
    return 0;
}

// Slot n takes bytes 2n and 2n + 1 of values, in the machine's own byte order.
void putSlot16(QCParamFileEntry* e, int slot, uint16_t v) {
    std::memcpy(e->values + 2 * slot, &v, 2);
}

// Consumes exactly 20 bytes: 8 for hue, 4 for saturation, 4 for brightness and 4 for the shifts.
// The count walk of layout 1 skips 20 per record and must change along with it. The statement
// order is the file order.
QCHsbAdjustSub readSub(Cursor& c) {
    QCHsbAdjustSub s{};
    s.infH1Size = c.u16(), s.minH = c.u16(), s.maxH = c.u16(), s.infH2Size = c.u16();
    s.infS1Size = c.u8(), s.minS = c.u8(), s.maxS = c.u8(), s.infS2Size = c.u8();
    s.infB1Size = c.u8(), s.minB = c.u8(), s.maxB = c.u8(), s.infB2Size = c.u8();
    s.hueShift = int16_t(c.u16());
    s.saturationShift = int8_t(c.u8());
    s.brightnessShift = int8_t(c.u8());
    return s;
}

// An HSB list (the count already read): sub-records into the next list element when they fit.
void QCParamFile_ReadHsbAdjustList(Cursor& c, QCParamFileReader* r, QCParamFileEntry* e, uint32_t count,
                                   uint16_t& next) {
    // A list the count walk did not see, or longer than its element, is consumed and left unused.
    const bool fits = count <= QCPF_MAX_HSB && next < r->lists.hsbCount;
    QCHsbAdjustList* list = fits ? &r->lists.hsb[next] : nullptr;
    if (list)
        list->count = uint8_t(count);
    // Announced records are read even when they have nowhere to go, so that the cursor ends at the
    // next entry.
    for (uint32_t i = 0; i < count && !c.past; ++i) {
        QCHsbAdjustSub s = readSub(c);
        if (list)
            list->subs[i] = s;
    }
    // A list too long for its element still uses up its index, so later lists keep their
    // numbering. Its entry remains in the table with inUse 0.
    e->hsbListIndex = int16_t(next);
    if (next < r->lists.hsbCount)
        ++next;
    if (!fits)
        e->inUse = 0;
}

void QCParamFile_ReadToneCurveList(Cursor& c, QCParamFileReader* r, QCParamFileEntry* e, uint16_t& next) {
    uint8_t counts[3] = {c.u8(), c.u8(), c.u8()};
    c.u8();
    // The counts also go into slots 0 to 2, where QCParamFile_EntryValue finds them.
    for (int k = 0; k < 3; ++k)
        putSlot16(e, k, counts[k]);
    // Either all three curves fit or none is stored. Their pairs are consumed regardless: counts
    // of 3, 0 and 2 take ten bytes after the four of the head.
    const bool fits = counts[0] <= QCPF_MAX_POINTS && counts[1] <= QCPF_MAX_POINTS &&
                      counts[2] <= QCPF_MAX_POINTS && next < r->lists.curveCount;
    QCToneCurveList* list = fits ? &r->lists.curves[next] : nullptr;
    for (int k = 0; k < 3; ++k) {
        if (list)
            list->counts[k] = counts[k];
        for (int j = 0; j < counts[k] && !c.past; ++j) {
            uint8_t in = c.u8(), out = c.u8();
            if (list)
                list->pairs[k][j][0] = in, list->pairs[k][j][1] = out;
        }
    }
    e->curveListIndex = int16_t(next);
    if (next < r->lists.curveCount)
        ++next;
    if (!fits)
        e->inUse = 0;
}

// Layout 1 packs its entries without lengths, so an entry is found only by sizing those before it.
// A first walk checks the whole block and counts the lists, then the tables are allocated, and a
// second pass fills them. On an error the caller frees the tables.
int QCParamFile_ParseLayout1(QCParamFileReader* r, uint32_t count, const uint8_t* block, uint32_t size) {
    Cursor c{block, block + size, r->bigEndian != 0};
    uint32_t hsb = 0, curves = 0;
    {
        Cursor walk = c;
        for (uint32_t i = 0; i < count && !walk.past; ++i) {
            uint16_t tag = walk.u16();
            // These ten bytes are key1 to key6: three words, two bytes and a word.
            walk.skip(10);
            if (tag == 0x130F) {
                uint32_t n = walk.u16();
                walk.skip(2 + 20ull * n);
                ++hsb;
            } else if (tag == 0x1310) {
                uint32_t n = walk.u8() + walk.u8() + walk.u8();
                walk.skip(1 + 2ull * n);
                ++curves;
            } else if (int vs = QCParamFile_ValueSize(tag)) {
                walk.skip(uint32_t(vs));
            } else if (!walk.past) {
                // Without a size the next entry cannot be found, so an unknown tag fails the whole
                // file. QCParamFile_ValueSize gives 0 for tags from 0x2201 up as well, which
                // refuses them in this layout.
                return QCPF_ERR_FORMAT;
            }
        }
        if (walk.past)
            return QCPF_ERR_SHORT;
    }
    if (int rc = allocateTables(r, count, hsb, curves))
        return rc;
    uint16_t nextHsb = 0, nextCurve = 0;
    for (uint32_t i = 0; i < count; ++i) {
        QCParamFileEntry* e = &r->entries[i];
        e->tag = c.u16();
        e->key1 = c.u16(), e->key2 = c.u16(), e->key3 = c.u16();
        e->key4 = c.u8(), e->key5 = c.u8();
        e->key6 = c.u16();
        if (e->tag == 0x130F) {
            // The list head is a 16-bit count and two unused bytes here, but an 8-bit count and
            // three unused bytes in layout 2.
            uint16_t n = c.u16();
            putSlot16(e, 0, n);
            c.skip(2);
            QCParamFile_ReadHsbAdjustList(c, r, e, n, nextHsb);
        } else if (e->tag == 0x1310) {
            QCParamFile_ReadToneCurveList(c, r, e, nextCurve);
        } else {
            const int index = QCParamFile_TagIndex(e->tag);
            if (index < 0 || c.past) // the count walk read the same bytes; this cannot follow from it
                return c.past ? QCPF_ERR_SHORT : QCPF_ERR_FORMAT;
            const QCParamTagDesc& d = kTags[size_t(index)];
            // One-byte fields are widened, so field f is found in slot f. QCParamFile_EntryValue
            // relies on this for versions below 121.
            for (int f = 0; f < d.fieldCount; ++f)
                putSlot16(e, f, d.fields[f].size == 1 ? c.u8() : c.u16());
        }
        // The result is ignored: an entry with bad keys keeps its place and is marked by inUse 0,
        // whereas layout 2 reuses its slot.
        QCParamFile_CheckKeys(e);
    }
    if (c.past)
        return QCPF_ERR_SHORT;
    r->entryCount = count;
    return 0;
}

// Tag, lengths and the keys the header holds; 512 for a header that ends inside its fixed part or a key.
int QCParamFile_ReadEntryHeader(Cursor& c, QCParamFileEntry* e, const uint8_t* start) {
    e->tag = c.u16();
    e->entryLength = c.u16();
    e->headerLength = c.u16();
    e->key1 = c.u16();
    if (c.past)
        return QCPF_ERR_SHORT;
    const uint16_t h = e->headerLength;
    // The header length counts from the tag and decides which keys exist. 8 holds key1 alone, 13
    // ends after key4 and 18 holds all seven, while 9, 11, 15 and 17 would cut a two-byte key in
    // half. Keys left out keep what QCParamFile_InitEntry gave them.
    if (h < 8 || h == 9 || h == 11 || h == 15 || h == 17)
        return QCPF_ERR_FORMAT;
    if (h > 8)
        e->key2 = c.u16();
    if (h > 10)
        e->key3 = c.u16();
    if (h > 12)
        e->key4 = c.u8();
    if (h > 13)
        e->key5 = c.u8();
    if (h > 14)
        e->key6 = c.u16();
    if (h > 16)
        e->key7 = c.u16();
    if (h > 18)
        c.seekTo(start, h);
    return 0;
}

// Layout 2 entries carry their length, so an unknown or invalid one can be dropped without failing
// the file. The first walk follows the lengths and counts the list tags; the second pass reads the
// entries and keeps the accepted ones side by side. On an error the tables are freed here.
int QCParamFile_ParseLayout2(QCParamFileReader* r, uint32_t count, const uint8_t* block, uint32_t size) {
    Cursor c{block, block + size, r->bigEndian != 0};
    uint32_t hsb = 0, curves = 0;
    {
        Cursor walk = c;
        for (uint32_t i = 0; i < count && !walk.past; ++i) {
            const uint8_t* start = walk.p;
            uint16_t tag = walk.u16(), length = walk.u16();
            walk.u16();
            hsb += tag == 0x130F, curves += tag == 0x1310;
            // The last entry has no successor to reach, so its length is not followed.
            if (i + 1 < count)
                walk.seekTo(block, uint64_t(start - block) + length);
        }
        if (walk.past)
            return QCPF_ERR_SHORT;
    }
    int rc = allocateTables(r, count, hsb, curves);
    uint32_t kept = 0;
    uint16_t nextHsb = 0, nextCurve = 0;
    for (uint32_t i = 0; i < count && rc == 0; ++i) {
        // kept advances only for an accepted entry, so the next one overwrites a dropped one.
        // Initialising again is needed because the dropped entry may have left keys and values
        // behind.
        QCParamFileEntry* e = &r->entries[kept];
        QCParamFile_InitEntry(e);
        const uint8_t* start = c.p;
        if ((rc = QCParamFile_ReadEntryHeader(c, e, start)) != 0)
            break;
        const int index = QCParamFile_TagIndex(e->tag);
        // Only a dropped entry is skipped by its length; nothing follows the last one.
        auto dropEntry = [&] {
            if (i + 1 < count)
                c.seekTo(block, uint64_t(start - block) + e->entryLength);
        };
        if (!QCParamFile_CheckKeys(e) || index < 0) {
            dropEntry();
        } else if (e->tag == 0x130F) {
            uint8_t n = c.u8();
            putSlot16(e, 0, n);
            c.skip(3);
            QCParamFile_ReadHsbAdjustList(c, r, e, n, nextHsb);
            ++kept;
        } else if (e->tag == 0x1310) {
            QCParamFile_ReadToneCurveList(c, r, e, nextCurve);
            ++kept;
        } else {
            const QCParamTagDesc& d = kTags[size_t(index)];
            uint32_t at = 0;
            bool inRange = true;
            for (int f = 0; f < d.fieldCount && inRange; ++f) {
                const QCParamFieldDesc& fd = d.fields[f];
                // Fields are packed in the file but aligned in values: after a single byte, a
                // two-byte field goes to (1 + 2 - 1) / 2 * 2 = 2. QCParamFile_EntryValue repeats
                // this formula and must stay in step.
                at = (at + fd.size - 1) / fd.size * fd.size;
                int64_t v;
                if (fd.size == 1) {
                    uint8_t b = c.u8();
                    e->values[at] = b;
                    v = fd.isSigned ? int8_t(b) : b;
                } else if (fd.size == 2) {
                    uint16_t w = c.u16();
                    std::memcpy(e->values + at, &w, 2);
                    v = fd.isSigned ? int16_t(w) : w;
                } else {
                    uint32_t d4 = c.u32();
                    std::memcpy(e->values + at, &d4, 4);
                    v = fd.isSigned ? int64_t(int32_t(d4)) : int64_t(d4);
                }
                at += fd.size;
                // For I16 the word 0xFF80 reads as -128 and passes, while 0xFF7F reads as -129 and
                // drops the whole entry.
                inRange = v >= fd.minimum && v <= fd.maximum;
            }
            if (inRange)
                ++kept;
            else
                dropEntry();
        }
        if (c.past)
            rc = QCPF_ERR_SHORT;
    }
    if (rc) {
        freeLists(r);
        return rc;
    }
    // The table was sized for the announced entries; the surplus slots are reset and marked
    // unused.
    for (uint32_t i = kept; i < count; ++i) {
        QCParamFile_InitEntry(&r->entries[i]);
        r->entries[i].inUse = 0;
    }
    r->entryCount = kept;
    r->header.entryCount = uint16_t(kept);
    return 0;
}

// Reads n bytes at offset into a new block of exactly that size.
int readBlock(const QCParamSource* s, uint32_t offset, uint32_t n, void** out) {
    *out = nullptr;
    // The sum is formed in 64 bits, so an offset near 4 GiB cannot wrap. Testing it first also
    // means that a length beyond the source is refused before any allocation.
    if (uint64_t(offset) + n > s->size)
        return QCPF_ERR_SHORT;
    void* block = QCSys_AllocLocked(n);
    if (!block)
        return QCPF_ERR_MEMORY;
    // A partial read counts as a failure. On success the block passes to the caller, who must free
    // it.
    if (s->seek(s->context, offset) != 0 || s->read(s->context, block, n) != n) {
        FreeLockedBlock(block);
        return QCPF_ERR_SHORT;
    }
    *out = block;
    return 0;
}

int QCParamFile_ReadLayout1(QCParamFileReader* r, const QCParamSource* s) {
    // Copied out first, since allocateTables clears header.entryCount through freeLists.
    const uint32_t count = r->header.entryCount;
    if (count == 0)
        return 0;
    const uint32_t end = r->header.endOffset;
    // No room for the announced entries: refused before anything is allocated.
    if (end <= QCPF_HEADER_BYTES)
        return QCPF_ERR_FORMAT;
    void* block = nullptr;
    if (int rc = readBlock(s, QCPF_HEADER_BYTES, end - QCPF_HEADER_BYTES, &block))
        return rc;
    int rc = QCParamFile_ParseLayout1(r, count, static_cast<uint8_t*>(block), end - QCPF_HEADER_BYTES);
    FreeLockedBlock(block);
    if (rc)
        freeLists(r);
    return rc;
}

int QCParamFile_ReadLayout2(QCParamFileReader* r, const QCParamSource* s) {
    // In layout 2 endOffset leads to a second head of ten bytes: tag, 32-bit block end, tag and
    // count. The offset is copied because the field is overwritten with that block end below.
    const uint32_t at = r->header.endOffset;
    void* head = nullptr;
    if (int rc = readBlock(s, at, 10, &head))
        return rc;
    Cursor c{static_cast<uint8_t*>(head), static_cast<uint8_t*>(head) + 10, r->bigEndian != 0};
    const uint16_t tag1 = c.u16();
    const uint32_t blockEnd = c.u32();
    const uint16_t tag2 = c.u16();
    const uint16_t count = c.u16();
    // The values are already copied out, so releasing the block ahead of the checks spares each
    // error return from doing it.
    FreeLockedBlock(head);
    if (tag1 != 0x2101)
        return QCPF_ERR_FORMAT;
    r->header.endOffset = blockEnd;
    if (tag2 != 0x2102)
        return QCPF_ERR_FORMAT;
    r->header.entryCount = count;
    if (count == 0)
        return 0;
    // At least one byte must follow the head. This also keeps the subtraction below from wrapping.
    if (uint64_t(blockEnd) <= uint64_t(at) + 10)
        return QCPF_ERR_FORMAT;
    void* block = nullptr;
    const uint32_t size = uint32_t(blockEnd - at - 10);
    if (int rc = readBlock(s, at + 10, size, &block))
        return rc;
    int rc = QCParamFile_ParseLayout2(r, count, static_cast<uint8_t*>(block), size);
    FreeLockedBlock(block);
    return rc;
}

struct FileContext {
    HANDLE file;
};
// A failed read reports 0 bytes, which readBlock notices by comparing with the size it asked for.
uint32_t fileRead(void* context, void* to, uint32_t n) {
    DWORD got = 0;
    if (!ReadFile(static_cast<FileContext*>(context)->file, to, n, &got, nullptr))
        return 0;
    return got;
}
int fileSeek(void* context, uint32_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(static_cast<FileContext*>(context)->file, to, nullptr, FILE_BEGIN) ? 0 : 1;
}

} // namespace

// An index outside the table yields the record of index 0, so a caller cannot recognise a bad
// index by the result.
const QCParamTagDesc& QCParamFile_TagDesc(int index) {
    return kTags[size_t(index < 0 || index >= QCPF_TAGS ? 0 : index)];
}

// Computes the position in kTags without a search: 0x1262 gives 73 + 2 = 75. Tags in the gaps give
// -1.
int QCParamFile_TagIndex(uint16_t tag) {
    if (tag >= 0x1201 && tag <= 0x1247)
        return tag - 0x1201;
    if (tag == 0x1250 || tag == 0x1251)
        return 71 + (tag - 0x1250);
    if (tag >= 0x1260 && tag <= 0x1267)
        return 73 + (tag - 0x1260);
    if (tag >= 0x1301 && tag <= 0x1311)
        return 81 + (tag - 0x1301);
    if (tag >= 0x2201 && tag <= 0x2209)
        return 98 + (tag - 0x2201);
    return -1;
}

// The packed size of a value in layout 1: 0x1261 gives 2 + 7 * 1 = 9. A result of 0 means the tag
// is unknown, a list or from 0x2201 up, and has no fixed size to skip by.
int QCParamFile_ValueSize(uint16_t tag) {
    const int index = QCParamFile_TagIndex(tag);
    if (index < 0 || tag >= 0x2201 || kTags[size_t(index)].isList)
        return 0;
    const QCParamTagDesc& d = kTags[size_t(index)];
    int size = 0;
    for (int f = 0; f < d.fieldCount; ++f)
        size += d.fields[f].size;
    return size;
}

// Leaves self null, so QCParamFile_ReleaseReader answers QCPF_ERR_SELF until self is set to the
// reader's own address.
int QCParamFile_InitReader(QCParamFileReader* reader) {
    if (!reader)
        return QCPF_ERR_ARG;
    std::memset(reader, 0, sizeof *reader);
    return 0;
}

int QCParamFile_ReleaseReader(QCParamFileReader* reader) {
    if (!reader)
        return QCPF_ERR_ARG;
    // A bytewise copy of a reader still holds the address of its origin and is refused, so the
    // shared blocks are not freed through it.
    if (reader->self != reader)
        return QCPF_ERR_SELF;
    freeLists(reader);
    if (reader->block)
        FreeLockedBlock(reader->block);
    return 0;
}

int QCParamFile_InitEntry(QCParamFileEntry* e) {
    if (!e)
        return QCPF_ERR_ARG;
    std::memset(e, 0, sizeof *e);
    e->inUse = 1;
    // All bits set stands for a key that is not given, and QCParamFile_CheckKeys accepts it beside
    // the normal range.
    e->key1 = e->key2 = e->key3 = e->key6 = e->key7 = 0xFFFF;
    e->key4 = e->key5 = 0xFF;
    return 0;
}

// key4 is not tested. A failed test clears inUse, but a passed one does not set it again, so a
// mark left by a list reader survives.
int QCParamFile_CheckKeys(QCParamFileEntry* e) {
    auto ok16 = [](uint16_t k, uint16_t below) { return k == 0xFFFF || k < below; };
    if (ok16(e->key1, 512) && ok16(e->key2, 512) && ok16(e->key3, 256) && (e->key5 == 0xFF || e->key5 <= 1) &&
        ok16(e->key6, 256) && ok16(e->key7, 256))
        return 1;
    e->inUse = 0;
    return 0;
}

// Takes four digit characters without a terminator. 53328 is 48 * 1111, the code of '0' at all
// four weights, so 0121 gives 121.
int QCParamFile_Version(const char v[4]) {
    return 1000 * int8_t(v[0]) + 100 * int8_t(v[1]) + 10 * int8_t(v[2]) + int8_t(v[3]) - 53328;
}

int32_t QCParamFile_EntryValue(const QCParamFileReader* r, const QCParamFileEntry* e, int i) {
    const int index = QCParamFile_TagIndex(e->tag);
    if (index < 0)
        return 0;
    const QCParamTagDesc& d = kTags[size_t(index)];
    // List tags and versions below 121 use 16-bit slots; other entries hold fields of their own
    // size at aligned offsets. The header's version must therefore be the one the entries were
    // read with.
    if (d.isList || QCParamFile_Version(r->header.version) < 121) {
        uint16_t w;
        std::memcpy(&w, e->values + 2 * i, 2);
        return !d.isList && i < d.fieldCount && d.fields[i].isSigned ? int16_t(w) : w;
    }
    uint32_t at = 0;
    for (int f = 0; f < d.fieldCount; ++f) {
        const QCParamFieldDesc& fd = d.fields[f];
        at = (at + fd.size - 1) / fd.size * fd.size;
        if (f == i) {
            if (fd.size == 1)
                return fd.isSigned ? int8_t(e->values[at]) : e->values[at];
            if (fd.size == 2) {
                uint16_t w;
                std::memcpy(&w, e->values + at, 2);
                return fd.isSigned ? int16_t(w) : w;
            }
            int32_t d4;
            std::memcpy(&d4, e->values + at, 4);
            return d4;
        }
        at += fd.size;
    }
    return 0;
}

int QCParamFile_ReadSource(QCParamFileReader* r, const QCParamSource* s) {
    if (!r || !s)
        return QCPF_ERR_ARG;
    void* head = nullptr;
    if (int rc = readBlock(s, 0, QCPF_HEADER_BYTES, &head))
        return rc;
    const auto* h = static_cast<const uint8_t*>(head);
    QCParamFileHeader& hd = r->header;
    std::memcpy(hd.signature, h, 20);
    int rc = 0;
    if (std::memcmp(h, QCPF_SIGNATURE, 20) != 0) {
        rc = QCPF_ERR_SIGNATURE;
    } else {
        std::memcpy(hd.version, h + 20, 4);
        // Both valid marks repeat one byte, so they read alike in either byte order and can be
        // tested before the order is known.
        const uint16_t mark = uint16_t(h[24] << 8 | h[25]);
        if (mark != 0x4949 && mark != 0x4D4D) {
            rc = QCPF_ERR_BYTE_ORDER;
        } else {
            r->bigEndian = mark == 0x4D4D;
            Cursor c{h + 24, h + QCPF_HEADER_BYTES, r->bigEndian != 0};
            hd.byteOrder = c.u16();
            hd.reserved = c.u16();
            // A wrong tag only sets rc and reading goes on, so the header block is released in one
            // place below.
            if (c.u16() != 0x1101)
                rc = QCPF_ERR_FORMAT;
            hd.endOffset = c.u32();
            if (c.u16() != 0x1102)
                rc = QCPF_ERR_FORMAT;
            c.bytes(hd.description1, 32);
            if (c.u16() != 0x1103)
                rc = QCPF_ERR_FORMAT;
            c.bytes(hd.description2, 20);
            if (c.u16() != 0x1104)
                rc = QCPF_ERR_FORMAT;
            hd.reservedWord = c.u16();
            if (c.u16() != 0x1105)
                rc = QCPF_ERR_FORMAT;
            hd.entryCount = c.u16();
        }
    }
    FreeLockedBlock(head);
    if (rc)
        return rc;
    // Up to version 120 the entries follow the header directly; from 121 on they sit behind a
    // second head.
    return QCParamFile_Version(hd.version) <= 120 ? QCParamFile_ReadLayout1(r, s)
                                                  : QCParamFile_ReadLayout2(r, s);
}

int QCParamFile_Read(QCParamFileReader* r, const char* path) {
    if (!r || !path)
        return QCPF_ERR_ARG;
    // A path that does not fit the field would name another file.
    if (strnlen(path, 260) >= 260)
        return QCPF_ERR_ARG;
    // Sharing for reading only keeps others from opening the file for writing meanwhile, so the
    // size taken below stays valid.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return QCPF_ERR_OPEN;
    FileContext context{file};
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    QCParamSource source{&context, fileRead, fileSeek, uint64_t(high) << 32 | low};
    const int rc = QCParamFile_ReadSource(r, &source);
    CloseHandle(file);
    return rc;
}
