// BMP reading and writing. The reader trusts nothing in the headers: every count and offset is set
// against the bytes actually there before anything is read or allocated.
#include "vkr/bmp.h"
#include "vkr/replace_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vkr::bmp {
namespace {

// These are the values of the header's compression field that the code handles; parseInfo refuses
// others. kAlphaBitFields differs from kBitFields in that four masks, not three, follow a 40-byte
// header.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Built from single bytes, so neither the host's byte order nor the alignment of p matters. The
// caller has to know that two bytes are there.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Low byte first, the mirror of le16, whatever the host's byte order.
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Gives false in every case, so a caller can record the reason and leave in one statement. A null
// error just drops the text.
bool fail(std::string* error, const char* why) {
    if (error)
        *error = why;
    return false;
}

// A mask is usable when its bits are one contiguous run inside the pixel.
bool maskOk(uint32_t mask, int bpp) {
    // Zero has to leave here: countr_zero would give 32, and shifting a 32-bit value by 32 is
    // undefined.
    if (mask == 0)
        return false;
    if (bpp == 16 && mask > 0xFFFF)
        return false;
    uint32_t shifted = mask >> std::countr_zero(mask);
    // After the shift a contiguous run has the form 2^n - 1, which shares no bit with its
    // successor. 0x7C00 becomes 0x1F, and 0x1F & 0x20 is 0; 0x5 gives 5 & 6 = 4 and is refused. A
    // full 32-bit mask wraps to 0 on the addition and passes.
    return (shifted & (shifted + 1)) == 0;
}

// Scales the field picked out by mask to 8 bits. The mask must be contiguous, as maskOk demands,
// since popcount is taken as the field's width.
uint8_t channel(uint32_t raw, uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = std::countr_zero(mask);
    int width = std::popcount(mask);
    uint32_t v = (raw & mask) >> shift;
    if (width >= 8)
        return static_cast<uint8_t>(v >> (width - 8));
    // Replicate the high bits into the low ones, so that full scale stays full scale.
    uint32_t out = 0;
    int have = 0;
    // Copies of the field are appended until at least 8 bits are there, then the surplus is cut
    // off. A 5-bit 16 gives 10000 10000, which is 528, and 528 >> 2 is 132; a 5-bit 31 gives 1023
    // >> 2 = 255.
    while (have < 8) {
        out = (out << width) | v;
        have += width;
    }
    return static_cast<uint8_t>(out >> (have - 8));
}

// The parsed header in one form for both layouts. After parseInfo succeeds, height is positive and
// topDown holds what the sign said, and masks are all zero unless the compression is one of the
// bit field kinds.
struct Header {
    uint32_t size = 0;
    int32_t width = 0, height = 0;
    uint16_t bpp = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xppm = 0, yppm = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    bool topDown = false;
};

// Parses header, masks and colour table from `info`; `used` is set to the bytes they take.
bool parseInfo(std::span<const uint8_t> info, bool lenientCoreTable, Header& h, Image& out, size_t& used,
               std::string* error) {
    if (info.size() < 4)
        return fail(error, "header truncated");
    h.size = le32(info.data());
    const uint8_t* p = info.data();
    bool core = false;
    // The 12-byte header has 16-bit unsigned sizes, so such an image can't be top-down, and it has
    // no compression field, so compression stays kRgb.
    if (h.size == 12) {
        if (info.size() < 12)
            return fail(error, "header truncated");
        core = true;
        h.width = le16(p + 4);
        h.height = le16(p + 6);
        if (le16(p + 8) != 1)
            return fail(error, "planes must be 1");
        h.bpp = le16(p + 10);
        // Tighter than the general check further down, which would also let 16 and 32 through.
        if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 24)
            return fail(error, "unsupported bit count");
    } else if (h.size == 40 || h.size == 52 || h.size == 56 || h.size == 108 || h.size == 124) {
        // All the fixed offsets below lie inside the header, so this one check covers each of
        // those reads.
        if (info.size() < h.size)
            return fail(error, "header truncated");
        h.width = static_cast<int32_t>(le32(p + 4));
        h.height = static_cast<int32_t>(le32(p + 8));
        if (le16(p + 12) != 1)
            return fail(error, "planes must be 1");
        h.bpp = le16(p + 14);
        h.compression = le32(p + 16);
        h.sizeImage = le32(p + 20);
        h.xppm = static_cast<int32_t>(le32(p + 24));
        h.yppm = static_cast<int32_t>(le32(p + 28));
        if (h.size >= 52) {
            h.masks[0] = le32(p + 40);
            h.masks[1] = le32(p + 44);
            h.masks[2] = le32(p + 48);
        }
        if (h.size >= 56)
            h.masks[3] = le32(p + 52);
    } else {
        return fail(error, "unsupported header size");
    }
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
        return fail(error, "unsupported bit count");
    // INT32_MIN is refused because its negation, needed for top-down images, doesn't fit in an
    // int32_t.
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        return fail(error, "bad dimensions");
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;
    }
    switch (h.compression) {
    case kRgb:
        break;
    case kRle8:
        if (h.bpp != 8 || h.topDown)
            return fail(error, "RLE8 needs a bottom-up 8-bpp image");
        break;
    case kRle4:
        if (h.bpp != 4 || h.topDown)
            return fail(error, "RLE4 needs a bottom-up 4-bpp image");
        break;
    case kBitFields:
    case kAlphaBitFields:
        if (h.bpp != 16 && h.bpp != 32)
            return fail(error, "bit fields need 16 or 32 bpp");
        break;
    default:
        return fail(error, "unsupported compression");
    }
    // The size is worked out in 64 bits and limited here, before decode allocates anything from
    // these dimensions.
    uint64_t stride = Image::strideFor(h.width, h.bpp);
    if (stride * static_cast<uint64_t>(h.height) > maxImageBytes)
        return fail(error, "image too large");

    used = h.size;
    // With a 40-byte header the masks come after it and count towards used: 40 + 12 = 52 bytes for
    // three, 56 for four. Larger headers hold the masks inside themselves, so used stays at the
    // header size.
    if ((h.compression == kBitFields || h.compression == kAlphaBitFields) && h.size == 40) {
        size_t n = h.compression == kAlphaBitFields ? 4 : 3;
        if (info.size() - used < n * 4)
            return fail(error, "bit field masks truncated");
        for (size_t i = 0; i < n; ++i)
            h.masks[i] = le32(p + used + 4 * i);
        used += n * 4;
    }
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        for (int i = 0; i < 3; ++i)
            if (!maskOk(h.masks[i], h.bpp))
                return fail(error, "bad bit field mask");
        if (h.compression == kBitFields && h.size < 56)
            h.masks[3] = 0;
        if (h.masks[3] != 0 && !maskOk(h.masks[3], h.bpp))
            return fail(error, "bad alpha mask");
        // Each bit may belong to one channel only; all gathers the bits taken so far. A zero alpha
        // mask overlaps nothing and passes.
        uint32_t all = 0;
        for (uint32_t m : h.masks) {
            if (all & m)
                return fail(error, "overlapping bit field masks");
            all |= m;
        }
    } else {
        // Larger headers may carry mask values even when the compression isn't a bit field one;
        // they are cleared so that they have no effect.
        std::fill(std::begin(h.masks), std::end(h.masks), 0u);
    }

    // Colour table.
    uint64_t count = 0;
    // Colour entries take three bytes after the 12-byte header and four after the others, the
    // fourth being ignored.
    size_t entry = core ? 3 : 4;
    if (core) {
        count = h.bpp <= 8 ? (1u << h.bpp) : 0;
    } else {
        uint32_t clrUsed = le32(p + 32);
        if (h.bpp <= 8) {
            if (clrUsed > (1u << h.bpp))
                return fail(error, "colour count larger than the bit depth allows");
            // Zero stands for the full table: at 4 bpp it means 16 entries, while an explicit 17
            // is refused above.
            count = clrUsed ? clrUsed : (1u << h.bpp);
        } else {
            if (clrUsed > 65536)
                return fail(error, "colour count too large");
            count = clrUsed; // an optional optimisation table: skipped
        }
    }
    // used can't exceed info.size() at this point, because the header and any trailing masks were
    // checked against it, so the subtraction doesn't wrap.
    uint64_t avail = (info.size() - used) / entry;
    if (count > avail) {
        if (!(core && lenientCoreTable))
            return fail(error, "colour table truncated");
        // Only read asks for this leniency. A table with 30 bytes before the pixel data is cut to
        // 10 entries, and argb shows indices beyond them as opaque black.
        count = avail;
    }
    out.palette.clear();
    if (h.bpp <= 8) {
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* e = p + used + i * entry;
            // The stored order is blue, green, red, so the entry ends up as 0x00RRGGBB.
            out.palette.push_back(static_cast<uint32_t>(e[0]) | (static_cast<uint32_t>(e[1]) << 8) |
                                  (static_cast<uint32_t>(e[2]) << 16));
        }
    }
    // The table counts even when its entries weren't kept, since readPacked finds the pixels right
    // after these bytes.
    used += static_cast<size_t>(count * entry);
    return true;
}

// RLE decoding into bottom-up rows. Writes outside the image are dropped, reads never pass the data.
bool decodeRle(std::span<const uint8_t> data, bool four, Image& img, std::string* error) {
    const int32_t w = img.width, h = img.height;
    const uint32_t stride = img.stride();
    int32_t x = 0, y = 0; // y counts rows from the bottom
    size_t i = 0;
    // Stores one pixel at the current position and steps right. x moves on even when the pixel is
    // dropped, so deltas and later pixels keep their place in the stream's own coordinates.
    auto put = [&](uint8_t v) {
        if (x < w && y < h) {
            uint8_t* row = img.bits.data() + static_cast<size_t>(y) * stride;
            if (four) {
                // Two pixels share a byte, the left one in the high half; the other half has to be
                // kept.
                uint8_t& b = row[x / 2];
                b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F))
                            : static_cast<uint8_t>((b & 0x0F) | (v << 4));
            } else {
                row[x] = v;
            }
        }
        ++x;
    };
    while (true) {
        // Every step starts with a two-byte code. Running out exactly on a code boundary is a
        // normal end, but a single byte left over is an error.
        if (i + 2 > data.size()) {
            if (i == data.size())
                return true; // no end-of-bitmap mark: accepted, as other readers do
            return fail(error, "RLE data truncated");
        }
        uint8_t n = data[i], v = data[i + 1];
        i += 2;
        if (n > 0) {
            // In 4-bpp data the two halves of v alternate, high half first: a count of 5 with 0x12
            // gives 1, 2, 1, 2, 1.
            for (int k = 0; k < n; ++k)
                put(four ? ((k & 1) ? (v & 0x0F) : (v >> 4)) : v);
            continue;
        }
        if (v == 0) { // end of line
            x = 0;
            ++y;
        } else if (v == 1) { // end of bitmap
            return true;
        } else if (v == 2) { // delta
            if (i + 2 > data.size())
                return fail(error, "RLE delta truncated");
            // Both offsets are unsigned, so the position can only go right and up. The pixels
            // jumped over keep the zero that decode filled in.
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else { // absolute run of v pixels, padded to a word
            // Five 4-bpp pixels take 3 bytes and are padded to 4. Only the 3 real bytes are
            // required to be present.
            size_t bytes = four ? (v + 1u) / 2 : v;
            size_t padded = (bytes + 1) & ~size_t{1};
            if (data.size() - i < bytes)
                return fail(error, "RLE absolute run truncated");
            for (int k = 0; k < v; ++k) {
                uint8_t b = data[i + (four ? k / 2 : k)];
                put(four ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            // A final run may lack its pad byte; the limit keeps i from passing the end, so the
            // size subtraction above can't wrap.
            i += std::min(padded, data.size() - i);
        }
        // y equal to h is what the last row's own end-of-line leaves, so decoding goes on there to
        // reach the end-of-bitmap mark.
        if (y > h)
            return true; // past the image: nothing more can land
    }
}

// Common path of read, readPacked and readSplit. With bitsFollow set, the bits argument is ignored
// and the pixels are taken from whatever follows the header, masks and table in info.
bool decode(std::span<const uint8_t> info, std::span<const uint8_t> bits, bool lenientCore, bool bitsFollow,
            Image& out, std::string* error) {
    Header h;
    size_t used = 0;
    // Everything is built in a local image and moved to out at the end, so a failed read leaves
    // the caller's image as it was.
    Image img;
    if (!parseInfo(info, lenientCore, h, img, used, error))
        return false;
    if (bitsFollow)
        bits = info.subspan(used);
    img.width = h.width;
    img.height = h.height;
    img.bpp = h.bpp;
    img.topDown = h.topDown;
    img.xPelsPerMeter = h.xppm;
    img.yPelsPerMeter = h.yppm;
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        img.redMask = h.masks[0];
        img.greenMask = h.masks[1];
        img.blueMask = h.masks[2];
        img.alphaMask = h.masks[3];
    }
    size_t total = static_cast<size_t>(img.stride()) * static_cast<size_t>(img.height);
    if (h.compression == kRle8 || h.compression == kRle4) {
        std::span<const uint8_t> data = bits;
        // Zero means the size wasn't stated, so all the bytes on hand are offered to the decoder,
        // which stops at its end mark.
        if (h.sizeImage != 0) {
            if (h.sizeImage > bits.size())
                return fail(error, "RLE image size larger than the data");
            data = bits.first(h.sizeImage);
        }
        // Must come before decodeRle, which writes into existing rows and never resizes. Pixels
        // the stream doesn't reach stay at index 0.
        img.bits.assign(total, 0);
        if (!decodeRle(data, h.compression == kRle4, img, error))
            return false;
    } else {
        // Uncompressed rows are copied in stored order, with topDown telling how to read them.
        // Surplus bytes after the last row are ignored.
        if (bits.size() < total)
            return fail(error, "pixel data truncated");
        img.bits.assign(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(total));
    }
    out = std::move(img);
    return true;
}

} // namespace

// Sets the shape and clears the pixels. An existing palette is kept, and masks and resolution
// aren't touched, so reusing an Image carries them over.
void Image::allocate(int32_t w, int32_t h, uint16_t depth, bool topDownRows) {
    width = w;
    height = h;
    bpp = depth;
    topDown = topDownRows;
    // stride() works from the members, so they have to be set before this call.
    bits.assign(static_cast<size_t>(stride()) * static_cast<size_t>(h), 0);
    if (bpp <= 8 && palette.empty()) {
        uint32_t n = 1u << bpp;
        for (uint32_t i = 0; i < n; ++i) {
            // An even grey ramp from 0 to 255: at 4 bpp the step is 17, at 1 bpp the two entries
            // are black and white.
            uint32_t g = i * 255 / (n - 1);
            palette.push_back(g | (g << 8) | (g << 16));
        }
    }
}

// Returns the stored value, a palette index up to 8 bpp and the packed pixel above that. x isn't
// checked here, so the caller must keep it inside the width.
uint32_t Image::raw(int32_t x, int32_t y) const {
    const uint8_t* r = row(y);
    switch (bpp) {
    case 1:
        // The leftmost pixel is the top bit: x = 10 reads byte 1 and shifts by 5.
        return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) ? (r[x >> 1] & 0x0F) : (r[x >> 1] >> 4);
    case 8:
        return r[x];
    case 16:
        return le16(r + 2 * x);
    case 24:
        return static_cast<uint32_t>(r[3 * x]) | (static_cast<uint32_t>(r[3 * x + 1]) << 8) |
               (static_cast<uint32_t>(r[3 * x + 2]) << 16);
    default:
        return le32(r + 4 * x);
    }
}

// The inverse of raw. Bits of v above the pixel's depth are dropped, and below 8 bpp the
// neighbours sharing the byte are kept.
void Image::setRaw(int32_t x, int32_t y, uint32_t v) {
    uint8_t* r = row(y);
    switch (bpp) {
    case 1: {
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        r[x >> 3] = (v & 1) ? (r[x >> 3] | bit) : (r[x >> 3] & ~bit);
        break;
    }
    case 4:
        r[x >> 1] = (x & 1) ? static_cast<uint8_t>((r[x >> 1] & 0xF0) | (v & 0x0F))
                            : static_cast<uint8_t>((r[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
        break;
    case 8:
        r[x] = static_cast<uint8_t>(v);
        break;
    case 16:
        r[2 * x] = static_cast<uint8_t>(v);
        r[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        break;
    case 24:
        r[3 * x] = static_cast<uint8_t>(v);
        r[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        r[3 * x + 2] = static_cast<uint8_t>(v >> 16);
        break;
    default:
        for (int i = 0; i < 4; ++i)
            r[4 * x + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t Image::argb(int32_t x, int32_t y) const {
    uint32_t v = raw(x, y);
    // An index past the end of the palette, possible with a short table, gives opaque black
    // instead of reading outside it.
    if (bpp <= 8)
        return 0xFF000000u | (v < palette.size() ? palette[v] : 0u);
    // The bytes lie as blue, green, red, so the value from raw is already 0xRRGGBB.
    if (bpp == 24)
        return 0xFF000000u | v;
    uint32_t rm = redMask, gm = greenMask, bm = blueMask;
    if (rm == 0 && gm == 0 && bm == 0) {
        if (bpp == 16) {
            // Without masks a 16-bpp pixel is read as five bits per channel, the top bit unused.
            rm = 0x7C00;
            gm = 0x03E0;
            bm = 0x001F;
        } else {
            // Without masks the fourth byte isn't treated as alpha, and the pixel comes out
            // opaque.
            return 0xFF000000u | (v & 0xFFFFFF);
        }
    }
    uint32_t a = alphaMask ? channel(v, alphaMask) : 0xFF;
    return (a << 24) | (static_cast<uint32_t>(channel(v, rm)) << 16) |
           (static_cast<uint32_t>(channel(v, gm)) << 8) | channel(v, bm);
}

// Fills in the description and palette only, without looking for pixels. It goes through the same
// parseInfo checks as a full read, including the limit on image size, and leaves out alone on
// failure.
bool readInfo(std::span<const uint8_t> info, Image& out, std::string* error) {
    Header h;
    size_t used = 0;
    Image img;
    if (!parseInfo(info, false, h, img, used, error))
        return false;
    img.width = h.width;
    img.height = h.height;
    img.bpp = h.bpp;
    img.topDown = h.topDown;
    img.xPelsPerMeter = h.xppm;
    img.yPelsPerMeter = h.yppm;
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        img.redMask = h.masks[0];
        img.greenMask = h.masks[1];
        img.blueMask = h.masks[2];
        img.alphaMask = h.masks[3];
    }
    out = std::move(img);
    return true;
}

bool read(std::span<const uint8_t> file, Image& out, std::string* error) {
    if (file.size() < 14 + 12)
        return fail(error, "file too short");
    if (file[0] != 'B' || file[1] != 'M')
        return fail(error, "not a BMP file");
    uint32_t offBits = le32(file.data() + 10);
    // The lower bound also keeps offBits - 14 from wrapping in the lines that follow.
    if (offBits < 14 + 12 || offBits > file.size())
        return fail(error, "pixel data offset outside the file");
    uint32_t hsize = le32(file.data() + 14);
    if (hsize > offBits - 14)
        return fail(error, "header overlaps the pixel data");
    // The info part ends where the pixels begin, so a colour table can't run into them. With
    // offBits at 1078 it is 1064 bytes: a 40-byte header and 256 entries of four bytes.
    return decode(file.subspan(14, offBits - 14), file.subspan(offBits), true, false, out, error);
}

bool readPacked(std::span<const uint8_t> dib, Image& out, std::string* error) {
    return decode(dib, {}, false, true, out, error);
}

bool readSplit(std::span<const uint8_t> info, std::span<const uint8_t> bits, Image& out, std::string* error) {
    return decode(info, bits, false, false, out, error);
}

namespace {

// How many of the first n values equal p[0], eight at a time: watermark and mask pictures are mostly long
// runs of their background.
int32_t runLength(const uint8_t* p, int32_t n) {
    // The multiplication repeats the byte in all eight places of the word. p[0] is read at once,
    // so n must be at least 1.
    const uint64_t pattern = 0x0101010101010101ull * p[0];
    int32_t i = 1;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (const uint64_t diff = word ^ pattern) {
            // The lowest differing address is in the low bits on a little-endian host and in the
            // high bits on a big-endian one. If p[4] is the first to differ, it is byte 3 of the
            // word loaded from p + 1, so the result is 1 + 3 = 4.
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff);
            return i + bit / 8;
        }
    }
    while (i < n && p[i] == p[0])
        ++i;
    return i;
}

} // namespace

std::vector<uint8_t> encodeRle(const Image& image, Compression compression) {
    const bool four = compression == Compression::Rle4;
    std::vector<uint8_t> out;
    const int32_t w = image.width;
    // One row unpacked to a byte per pixel, so that the run search is the same for both depths.
    std::vector<uint8_t> px(static_cast<size_t>(w));
    out.reserve(static_cast<size_t>(image.stride()) * static_cast<size_t>(image.height) / 2 + 2);
    for (int32_t yb = 0; yb < image.height; ++yb) { // bottom row first
        int32_t y = image.height - 1 - yb;
        const uint8_t* bits = image.row(y);
        const size_t pairs = size_t(w) / 2;
        // Comparing the row with itself shifted by one byte proves that all whole pairs equal the
        // first. An odd width leaves a last pixel in a high half, checked on its own. pairs must
        // be non-zero, or pairs - 1 would wrap.
        if (image.bpp == 4 && pairs && (bits[0] >> 4) == (bits[0] & 0x0F) &&
            std::memcmp(bits, bits + 1, pairs - 1) == 0 && (!(w & 1) || (bits[pairs] >> 4) == (bits[0] >> 4))) {
            std::memset(px.data(), bits[0] & 0x0F, px.size()); // a row of one colour
        } else if (image.bpp == 4) {
            for (int32_t x = 0; x + 1 < w; x += 2) {
                px[x] = bits[x >> 1] >> 4;
                px[x + 1] = bits[x >> 1] & 0x0F;
            }
            if (w & 1)
                px[w - 1] = bits[(w - 1) >> 1] >> 4;
        } else if (image.bpp == 8) {
            std::memcpy(px.data(), bits, px.size());
        } else {
            for (int32_t x = 0; x < w; ++x)
                px[x] = static_cast<uint8_t>(image.raw(x, y));
        }
        int32_t x = 0;
        while (x < w) {
            const int32_t run = runLength(px.data() + x, std::min(255, w - x));
            // With one or two pixels left, even a run of 1 is written this way, as a literal
            // stretch needs at least three.
            if (run >= 2 || w - x < 3) {
                out.push_back(static_cast<uint8_t>(run));
                out.push_back(four ? static_cast<uint8_t>((px[x] << 4) | px[x]) : px[x]);
                x += run;
                continue;
            }
            // Literal stretch: until two equal neighbours start a run.
            int32_t lit = 1;
            // Here px[x] is known to differ from its neighbour, so lit can start at 1. For 1 2 3 3
            // 3 the stretch stops at 2, and the three 3s are left for the next run.
            while (x + lit < w && lit < 255 && !(x + lit + 1 < w && px[x + lit] == px[x + lit + 1]))
                ++lit;
            // After a zero byte the counts 0, 1 and 2 are the end-of-line, end-of-bitmap and delta
            // codes, so one or two literals are written as runs of length 1.
            if (lit < 3) {
                for (int32_t k = 0; k < lit; ++k) {
                    out.push_back(1);
                    out.push_back(four ? static_cast<uint8_t>(px[x + k] << 4) : px[x + k]);
                }
            } else {
                out.push_back(0);
                out.push_back(static_cast<uint8_t>(lit));
                size_t start = out.size();
                if (four) {
                    for (int32_t k = 0; k < lit; k += 2)
                        out.push_back(
                            static_cast<uint8_t>((px[x + k] << 4) | (k + 1 < lit ? px[x + k + 1] : 0)));
                } else {
                    out.insert(out.end(), px.begin() + x, px.begin() + x + lit);
                }
                // Only the pixel bytes count for the padding, which is the word alignment
                // decodeRle skips over.
                if ((out.size() - start) & 1)
                    out.push_back(0);
            }
            x += lit;
        }
        out.push_back(0);
        // The last row gets the end-of-bitmap mark in place of an end-of-line; the others get 0,
        // 0.
        out.push_back(yb + 1 == image.height ? 1 : 0);
    }
    if (image.height == 0) {
        out.push_back(0);
        out.push_back(1);
    }
    return out;
}

// Returns header, masks, colour table and pixels in one block, the layout readPacked takes. An
// empty result means that the image has no area or its depth doesn't fit the compression; write
// and writeFile rely on that.
std::vector<uint8_t> writePacked(const Image& image, Compression compression) {
    std::vector<uint8_t> out;
    if (image.width <= 0 || image.height <= 0)
        return out;
    if ((compression == Compression::Rle8 && image.bpp != 8) ||
        (compression == Compression::Rle4 && image.bpp != 4) ||
        (compression == Compression::BitFields && image.bpp != 16 && image.bpp != 32))
        return out;
    // With no compression asked for, masks still force the bit field form, or a reader would fall
    // back on default channels. The 16-bpp masks left out here are the very ones argb assumes when
    // there are none.
    bool bitfields =
        compression == Compression::BitFields ||
        ((image.bpp == 16 || image.bpp == 32) && (image.redMask | image.greenMask | image.blueMask) != 0 &&
         compression == Compression::None &&
         !(image.bpp == 16 && image.redMask == 0x7C00 && image.greenMask == 0x03E0 &&
           image.blueMask == 0x1F));
    // A bit field header with zero masks would be refused by parseInfo, so the plain form is
    // written.
    if (bitfields && (image.redMask | image.greenMask | image.blueMask) == 0)
        bitfields = false;
    std::vector<uint8_t> rle;
    bool rleMode = compression == Compression::Rle8 || compression == Compression::Rle4;
    if (rleMode)
        rle = encodeRle(image, compression);
    // Surplus palette entries are dropped, since parseInfo refuses a count above 2 to the power of
    // the depth.
    uint32_t colours =
        image.bpp <= 8 ? static_cast<uint32_t>(std::min<size_t>(image.palette.size(), 1u << image.bpp)) : 0;
    size_t bitsSize = rleMode ? rle.size() : static_cast<size_t>(image.stride()) * image.height;
    put32(out, 40);
    put32(out, static_cast<uint32_t>(image.width));
    // A negative height marks top-down rows. RLE output is always bottom-up, whatever the image's
    // own order, so its height stays positive.
    put32(out, static_cast<uint32_t>((image.topDown && !rleMode) ? -image.height : image.height));
    put16(out, 1);
    put16(out, image.bpp);
    put32(out,
          rleMode ? (compression == Compression::Rle8 ? kRle8 : kRle4) : (bitfields ? kBitFields : kRgb));
    put32(out, static_cast<uint32_t>(bitsSize));
    put32(out, static_cast<uint32_t>(image.xPelsPerMeter));
    put32(out, static_cast<uint32_t>(image.yPelsPerMeter));
    put32(out, colours);
    put32(out, 0);
    if (bitfields) {
        put32(out, image.redMask);
        put32(out, image.greenMask);
        put32(out, image.blueMask);
    }
    // Written low byte first, 0x00RRGGBB becomes blue, green, red and a zero byte.
    for (uint32_t i = 0; i < colours; ++i)
        put32(out, image.palette[i] & 0xFFFFFF);
    if (rleMode) {
        out.insert(out.end(), rle.begin(), rle.end());
    } else {
        out.insert(out.end(), image.bits.begin(),
                   image.bits.begin() + static_cast<std::ptrdiff_t>(std::min(bitsSize, image.bits.size())));
        // If the image holds fewer bytes than its shape calls for, zeros make up the rest, so the
        // size given in the header stays true.
        out.resize(out.size() + (bitsSize - std::min(bitsSize, image.bits.size())), 0);
    }
    return out;
}

std::vector<uint8_t> write(const Image& image, Compression compression) {
    std::vector<uint8_t> dib = writePacked(image, compression);
    if (dib.empty())
        return dib;
    // The colour count and compression are read back from the block just built, so the pixel
    // offset agrees with what writePacked chose. 256 colours give 14 + 40 + 1024 = 1078; a bit
    // field image without a table gives 14 + 40 + 12 = 66.
    uint32_t colours = le32(dib.data() + 32);
    uint32_t masks = le32(dib.data() + 16) == kBitFields ? 12 : 0;
    uint32_t offBits = 14 + 40 + masks + colours * 4;
    std::vector<uint8_t> out;
    out.reserve(14 + dib.size());
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<uint32_t>(14 + dib.size()));
    put32(out, 0);
    put32(out, offBits);
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

bool readFile(const std::filesystem::path& path, Image& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(error, "cannot open file");
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    // tellg gives -1 on failure, which is caught here too. The limit leaves 1 MiB above the
    // largest image for headers and tables, and is applied before the buffer is allocated.
    if (size < 0 || static_cast<uint64_t>(size) > maxImageBytes + (1u << 20))
        return fail(error, "file too large");
    in.seekg(0);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(data.data()), size))
        return fail(error, "cannot read file");
    return read(data, out, error);
}

// The whole file is built in memory first, so an image that can't be encoded returns false before
// replaceFile is called and path isn't touched.
bool writeFile(const std::filesystem::path& path, const Image& image, Compression compression) {
    std::vector<uint8_t> data = write(image, compression);
    if (data.empty())
        return false;
    return replaceFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size())) ==
           ReplaceResult::ok;
}

} // namespace vkr::bmp
