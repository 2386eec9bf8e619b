/*
 * Works on bitmaps kept as one run of bytes: a BitmapBlock header, then tableBytes of colour
 * table, then pixelBytes of pixels. ImageHolder takes such a block from a record or a spool file,
 * has CheckBitmapBlock test its sizes, and turns 16-bit and 32-bit pixels into 24-bit ones. The
 * remaining functions classify, lighten, tone-adjust or colour-match a block, mostly in place.
 * They trust the header's sizes and do no bounds check of their own, so a block has to pass
 * CheckBitmapBlock first.
 */
#include "bitmap_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t kHead = sizeof(BitmapBlock);

uint8_t* pixels(BitmapBlock* b) {
    return reinterpret_cast<uint8_t*>(b) + kHead + b->tableBytes;
}
const uint8_t* pixels(const BitmapBlock* b) {
    return reinterpret_cast<const uint8_t*>(b) + kHead + b->tableBytes;
}
uint8_t* table(BitmapBlock* b) {
    return reinterpret_cast<uint8_t*>(b) + kHead;
}

// Gives the shift that brings a channel mask down to bit 0, so 0x03E0 gives 5. A zero mask gives 0
// instead of looping forever.
uint32_t lowestBit(uint32_t mask) {
    uint32_t s = 0;
    while (mask && !(mask & 1u))
        mask >>= 1, ++s;
    return s;
}

uint64_t rgbRow(uint32_t width) {
    return (uint64_t{width} * 3 + 3) / 4 * 4;
}

// Returns a kind 5 block of the same width and height, with no table and zeroed pixels for the
// caller to fill. Rows are padded to four bytes: a width of 5 needs 15 bytes and gets 16.
std::vector<uint8_t> rgbBlock(const BitmapBlock* from) {
    uint64_t row = rgbRow(from->width);
    std::vector<uint8_t> out(kHead + row * from->height);
    BitmapBlock head = *from;
    head.kind = 5;
    head.masks = 0;
    head.rowBytes = static_cast<uint32_t>(row);
    head.tableBytes = 0;
    head.pixelBytes = static_cast<uint32_t>(row * from->height);
    std::memcpy(out.data(), &head, kHead);
    return out;
}

} // namespace

// A result of 0 marks an unknown kind, and CheckBitmapBlock rejects the block on it.
uint32_t BitmapKindBits(uint16_t kind) {
    constexpr uint32_t kBits[] = {1, 4, 8, 8, 16, 24, 24, 32};
    return kind < 8 ? kBits[kind] : 0;
}

uint64_t BitmapRowBytes(uint16_t kind, uint32_t width) {
    return (uint64_t{width} * BitmapKindBits(kind) + 31) / 32 * 4;
}

// The header is copied out because p need not be aligned. Products and sums are taken in 64 bits,
// so large header values can't wrap round and pass. Rows may be longer than the width needs, but
// not shorter.
bool CheckBitmapBlock(const uint8_t* p, uint64_t available) {
    if (!p || available < kHead)
        return false;
    BitmapBlock b;
    std::memcpy(&b, p, kHead);
    if (!BitmapKindBits(b.kind) || b.tableBytes > 256 * 4 || (b.masks == 3 && b.tableBytes < 12))
        return false;
    if (b.rowBytes < BitmapRowBytes(b.kind, b.width) || b.pixelBytes < uint64_t{b.rowBytes} * b.height)
        return false;
    return kHead + uint64_t{b.tableBytes} + b.pixelBytes <= available;
}

bool ExpandToRgb24(const BitmapBlock* b, std::vector<uint8_t>& out) {
    if (b->kind != 4 && b->kind != 7)
        return false;
    const uint8_t* tbl = reinterpret_cast<const uint8_t*>(b) + kHead;
    // Masks stored in the table win; without them 16-bit pixels are read as 5-5-5 and 32-bit ones
    // as 8-8-8.
    uint32_t masks[3];
    if (b->masks == 3 && b->tableBytes >= 12)
        std::memcpy(masks, tbl, 12);
    else if (b->kind == 4)
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    else
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    out = rgbBlock(b);
    auto* head = reinterpret_cast<BitmapBlock*>(out.data());
    uint32_t bytes = b->kind == 4 ? 2 : 4;
    for (uint32_t y = 0; y < b->height; ++y) {
        const uint8_t* src = pixels(b) + uint64_t{y} * b->rowBytes;
        uint8_t* dst = pixels(head) + uint64_t{y} * head->rowBytes;
        for (uint32_t x = 0; x < b->width; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, src + uint64_t{x} * bytes, bytes);
            for (int c = 0; c < 3; ++c) {
                uint32_t shift = lowestBit(masks[c]);
                uint32_t max = masks[c] >> shift;
                // Scales the channel to the full byte range: with mask 0x7C00 the shift is 10 and
                // max is 31, so a value of 16 becomes 16 * 255 / 31 = 131. A zero mask has max 0
                // and must skip the division.
                uint32_t value = (v & masks[c]) >> shift;
                // Red, green, blue masks become blue, green, red bytes.
                dst[x * 3 + (2 - c)] = max ? static_cast<uint8_t>(uint64_t{value} * 255 / max) : 0;
            }
        }
    }
    return true;
}

bool ExpandPalette(const BitmapBlock* b, std::vector<uint8_t>& out) {
    if (b->kind != 2)
        return false;
    const uint8_t* tbl = reinterpret_cast<const uint8_t*>(b) + kHead;
    uint32_t entries = b->tableBytes / 4;
    out = rgbBlock(b);
    auto* head = reinterpret_cast<BitmapBlock*>(out.data());
    for (uint32_t y = 0; y < b->height; ++y) {
        const uint8_t* src = pixels(b) + uint64_t{y} * b->rowBytes;
        uint8_t* dst = pixels(head) + uint64_t{y} * head->rowBytes;
        for (uint32_t x = 0; x < b->width; ++x) {
            uint32_t i = src[x];
            // An index past the end of the table leaves the pixel black, since rgbBlock zeroed it.
            // The fourth byte of a table entry is dropped.
            if (i < entries)
                std::memcpy(dst + x * 3, tbl + i * 4, 3);
        }
    }
    return true;
}

// block_ is taken after the move, so it points into the holder's own vector and stays valid only
// while owned_ is left unchanged.
bool ImageHolder::own(std::vector<uint8_t> bytes) {
    owned_ = std::move(bytes);
    block_ = reinterpret_cast<BitmapBlock*>(owned_.data());
    size_ = owned_.size();
    flags |= kOwns;
    return true;
}

bool ImageHolder::FromRecord(uint8_t* p, uint64_t available, uint32_t mode) {
    if (!CheckBitmapBlock(p, available))
        return false;
    auto* b = reinterpret_cast<BitmapBlock*>(p);
    std::vector<uint8_t> converted;
    if (ExpandToRgb24(b, converted))
        return own(std::move(converted));
    // Palette expansion happens only when bit 0 of mode asks for it, and kTableExpanded records
    // that the table is gone.
    if ((mode & 0x1) && b->kind == 2 && b->masks == 0 && ExpandPalette(b, converted)) {
        flags |= kTableExpanded;
        return own(std::move(converted));
    }
    // No copy is made here: block_ points into the record, which must outlive its use, and later
    // edits in place change the record itself.
    block_ = b;
    size_ = kHead + uint64_t{b->tableBytes} + b->pixelBytes;
    return true;
}

bool ImageHolder::FromFile(const char* ansiPath, const std::u16string& spoolFolder, bool deleteFile) {
    if (!ansiPath || spoolFolder.empty())
        return false;
    WCHAR wide[MAX_PATH] = {};
    if (!MultiByteToWideChar(CP_ACP, 0, ansiPath, -1, wide, MAX_PATH))
        return false;
    // Only a regular file beside the page's own spool files is opened (or deleted).
    WCHAR full[MAX_PATH] = {}, folder[MAX_PATH] = {};
    LPWSTR name = nullptr;
    DWORD n = GetFullPathNameW(wide, MAX_PATH, full, &name);
    DWORD m = GetFullPathNameW(spoolFolder.c_str(), MAX_PATH, folder, nullptr);
    // A length of MAX_PATH or more means the path did not fit the buffer. A null name means the
    // path ends in a folder, with no file part.
    if (!n || n >= MAX_PATH || !m || m >= MAX_PATH || !name)
        return false;
    // The parent keeps its trailing backslash, so the expected folder is given one too before the
    // two are compared, ignoring case.
    std::u16string parent(full, name);
    std::u16string expected(folder);
    if (!expected.empty() && expected.back() != u'\\')
        expected += u'\\';
    DWORD attributes = GetFileAttributesW(full);
    if (lstrcmpiW(parent.c_str(), expected.c_str()) != 0 || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    HANDLE f = CreateFileW(full, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size = {};
    std::vector<uint8_t> bytes;
    // ReadFile takes a 32-bit count, so a file of 4 GiB or more is refused before the size is
    // narrowed.
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart < (int64_t{1} << 32);
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
             read == bytes.size();
    }
    // The handle was opened without sharing, so it must be closed before DeleteFileW can succeed.
    // A file that fails the check is kept even when deleteFile is set.
    CloseHandle(f);
    if (!ok || !CheckBitmapBlock(bytes.data(), bytes.size()))
        return false;
    if (deleteFile)
        DeleteFileW(full);
    std::vector<uint8_t> converted;
    if (ExpandToRgb24(reinterpret_cast<BitmapBlock*>(bytes.data()), converted))
        return own(std::move(converted));
    return own(std::move(bytes));
}

uint32_t ClassifyColourTable(const BitmapBlock* b, uint32_t rop) {
    // Compares the raster operation's result bits for source 0 and source 1. 0xCC (copy source)
    // gives 0x33 and goes on; 0xF0 (pattern only) gives 0, so the table has no bearing on the
    // result.
    if (!(((rop >> 2) ^ rop) & 0x33))
        return 0;
    uint32_t flags = b->tableBytes < 12 ? 0x8000 : 0;
    const uint8_t* tbl = reinterpret_cast<const uint8_t*>(b) + kHead;
    for (uint32_t i = 0; i + 4 <= b->tableBytes; i += 4) {
        uint8_t bl = tbl[i], g = tbl[i + 1], r = tbl[i + 2];
        auto bw = [](uint8_t v) { return v == 0 || v == 255; };
        if (bl == g && g == r) {
            flags |= bw(bl) ? 0x3000 : 0x1000;
        } else {
            // One entry with unequal channels settles the answer as colour, so the rest need not
            // be read.
            flags |= 0x4000;
            break;
        }
    }
    if (flags & 0x4000)
        return 0x4000;
    if (flags & 0x2000)
        return 0x2000;
    return flags;
}

void LightenBlock(BitmapBlock* b, uint16_t percent, uint32_t colour, int32_t fill) {
    // Moves a value towards white by keeping percent of its distance from 255: at 40 percent, 55
    // becomes 255 - 200 * 40 / 100 = 175. The xor equals that subtraction only while percent is 0
    // to 100.
    auto lighten = [percent](uint8_t v) { return static_cast<uint8_t>(((255 - v) * percent / 100) ^ 255); };
    if (b->kind <= 2) {
        uint8_t* t = table(b);
        for (uint32_t i = 0; i + 4 <= b->tableBytes; i += 4) {
            // With fill set, black entries take the lightened fill colour. The colour holds red in
            // its low byte while the table starts with blue, hence the reversed shifts.
            if (fill && !t[i] && !t[i + 1] && !t[i + 2]) {
                t[i] = lighten(static_cast<uint8_t>(colour >> 16));
                t[i + 1] = lighten(static_cast<uint8_t>(colour >> 8));
                t[i + 2] = lighten(static_cast<uint8_t>(colour));
            } else {
                for (int c = 0; c < 3; ++c)
                    t[i + c] = lighten(t[i + c]);
            }
        }
    } else if (b->kind == 3 || b->kind == 5) {
        // Only the bytes that hold pixels are changed, not the row padding.
        uint32_t used = b->kind == 3 ? b->width : b->width * 3;
        for (uint32_t y = 0; y < b->height; ++y) {
            uint8_t* row = pixels(b) + uint64_t{y} * b->rowBytes;
            for (uint32_t x = 0; x < used; ++x)
                row[x] = lighten(row[x]);
        }
    }
}

// Maps one byte through a curve that ends at 255, with contrast a and brightness b. Arguments out
// of range return 0 and leave the byte alone.
int32_t ToneCurveByte(uint8_t* v, int32_t a, int32_t b) {
    if (a < -50 || a > 50 || b < 0 || b > 50)
        return 0;
    double d = 255.0 - b, value = *v, f = value / 255.0 * d, l;
    // Zero contrast needs its own straight line from b to 255, because the formula for positive a
    // would have o equal to d and divide by zero.
    if (a == 0) {
        l = d * value / 255.0 + b;
    } else if (a > 0) {
        // A straight part of slope m / 100 runs up to o, then a cubic flattens out at 255; both
        // meet at o with equal value and slope. With a = 50 and b = 0, m is 200 and o is 63.75, so
        // 51 becomes 102.
        double m = 10000.0 / (100 - a), o = (300 - m) * d / (2 * m);
        if (f < o) {
            l = f * m / 100 + b;
        } else {
            double q = b + f - 255;
            l = d * d * m / (3 * (o - d) * (o - d)) * q * q * q / (100 * d * d) + 255;
        }
    } else {
        // The mirror case: the cubic lies below o, rising slowly from b, and the straight part
        // reaches 255 at full input.
        double m = 10000.0 / (a + 100), o = 3 * d * (m - 100) / (2 * m);
        if (f >= o)
            l = ((100 - m) * d + f * m) / 100 + b;
        else
            l = d * d * m / (3 * o * o) * f * f * f / (100 * d * d) + b;
    }
    *v = static_cast<uint8_t>(std::clamp(l, 0.0, 255.0));
    return 1;
}

void AdjustBlock(BitmapBlock* b, int32_t contrast, int32_t brightness) {
    if (!contrast && !brightness)
        return;
    if (b->kind <= 2) {
        uint8_t* t = table(b);
        for (uint32_t i = 0; i + 4 <= b->tableBytes; i += 4)
            for (int c = 0; c < 3; ++c)
                ToneCurveByte(t + i + c, contrast, brightness);
    } else if (b->kind == 3 || b->kind == 5 || b->kind == 6) {
        // The curve treats all channels alike, so the pixels can be walked as plain bytes, padding
        // included. Kinds 4 and 7 are left as they are.
        uint8_t* p = pixels(b);
        for (uint32_t i = 0; i < b->pixelBytes; ++i)
            ToneCurveByte(p + i, contrast, brightness);
    }
}

// An empty result means there is nothing to adjust and the caller should go on using the original
// block.
std::vector<uint8_t> AdjustedCopy(const BitmapBlock* b, int32_t contrast, int32_t brightness) {
    if (!contrast && !brightness)
        return {};
    auto* p = reinterpret_cast<const uint8_t*>(b);
    std::vector<uint8_t> copy(p, p + kHead + uint64_t{b->tableBytes} + b->pixelBytes);
    AdjustBlock(reinterpret_cast<BitmapBlock*>(copy.data()), contrast, brightness);
    return copy;
}

BOOL MatchColour(uint16_t fields[3], HTRANSFORM transform) {
    // The fields go in reversed and come back the same way, each cut to its low 8 bits. They stay
    // unchanged when the translation fails.
    uint8_t in[3] = {static_cast<uint8_t>(fields[2]), static_cast<uint8_t>(fields[1]),
                     static_cast<uint8_t>(fields[0])};
    uint8_t out[3] = {};
    if (!TranslateBitmapBits(transform, in, BM_RGBTRIPLETS, 1, 1, 0, out, BM_RGBTRIPLETS, 0, nullptr, 0))
        return FALSE;
    fields[0] = out[2], fields[1] = out[1], fields[2] = out[0];
    return TRUE;
}

BOOL MatchColourTable(BitmapBlock* b, HTRANSFORM transform) {
    uint8_t* t = table(b);
    // Entries are translated one at a time, so a failure midway restores the saved table rather
    // than leaving it half matched.
    std::vector<uint8_t> saved(t, t + b->tableBytes);
    for (uint32_t i = 0; i + 4 <= b->tableBytes; i += 4) {
        uint8_t out[3] = {};
        if (!TranslateBitmapBits(transform, t + i, BM_RGBTRIPLETS, 1, 1, 0, out, BM_RGBTRIPLETS, 0, nullptr,
                                 0)) {
            std::memcpy(t, saved.data(), saved.size());
            return FALSE;
        }
        std::memcpy(t + i, out, 3);
    }
    return TRUE;
}

BOOL MatchBitmap(BitmapBlock* b, HTRANSFORM transform) {
    if (b->tableBytes && b->kind <= 2)
        return MatchColourTable(b, transform);
    if (b->kind != 5)
        return FALSE;
    // Translating into a separate buffer leaves the block untouched on failure. The output uses
    // the same row length, so it can be copied straight back.
    std::vector<uint8_t> out(b->pixelBytes);
    if (!TranslateBitmapBits(transform, pixels(b), BM_RGBTRIPLETS, b->width, b->height, b->rowBytes,
                             out.data(), BM_RGBTRIPLETS, b->rowBytes, nullptr, 0))
        return FALSE;
    std::memcpy(pixels(b), out.data(), out.size());
    return TRUE;
}
