/*
 * Turns a watermark bitmap's file image into a packed DIB for drawing: a 40-byte header, a table
 * of four-byte colours and the rows, all in one heap block. A constructor finds the bytes,
 * loadImage checks and repacks them into source_, ConvertTo24 widens 16- and 32-bit pixels in
 * place, and work_ starts as a copy. Tint reads source_ and writes work_, so repeated tints do not
 * build up, and Palette reads the tinted table from work_. After construction source_ and work_
 * are both set or both null, which is how a failed load shows.
 */
#include "preview_watermark_bitmap.h"

#include "watermark/text_watermark.h"
#include "watermark/watermark_dib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The fields are copied out with memcpy because many lie at unaligned offsets, such as the width
// at byte 18 of the file.
uint32_t u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
void put16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}

// Header fields of the packed DIB blocks.
constexpr size_t kWidth = 4, kHeight = 8, kBitCount = 14, kCompression = 16, kSizeImage = 20, kClrUsed = 32;

// Share mode 0 makes the open fail while someone else holds the file open. An empty file counts as
// read and leaves out empty; loadImage then turns it away by its size.
bool readFile(const WCHAR* path, std::vector<uint8_t>& out) {
    HANDLE f = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD high = 0;
    const DWORD low = GetFileSize(f, &high);
    bool ok = high == 0 && low != INVALID_FILE_SIZE; // 4 GiB or more stays empty
    if (ok) {
        out.resize(low);
        DWORD got = 0;
        // A short read counts as failure, so the caller does not parse a partly filled buffer.
        ok = low == 0 || (ReadFile(f, out.data(), low, &got, nullptr) && got == low);
    }
    CloseHandle(f);
    return ok;
}

// 255 - (255 - v) x density / 100: lower densities move the value toward white.
uint8_t blend(int v, int density) {
    // Black at density 50 gives 255 - 255 x 50 / 100 = 255 - 127 = 128, and density 0 gives white
    // for every value. The density has to stay within 0 to 100, or the result can leave the byte
    // range and wrap.
    return uint8_t(255 - (255 - v) * density / 100);
}

} // namespace

// Kind 2 with a resource id and a stamp module is taken from that module alone; if this fails, the
// file is not tried. Any other record goes by its path, and a file that cannot be read may be
// rebuilt at that path and read once more.
PreviewWatermarkBitmap::PreviewWatermarkBitmap(const WatermarkRecord* record, HMODULE stamp, HMODULE ui) {
    if (!record)
        return;
    if (stamp && record->resourceId != 0 && record->kind == 2) {
        HRSRC r = FindResourceW(stamp, MAKEINTRESOURCEW(record->resourceId & 0xFFFF),
                                MAKEINTRESOURCEW(watermark::kWatermarkResourceType));
        // Resource memory belongs to the module and is not freed here; loadImage copies what it
        // needs. Six bytes are the least that will do, because the file length sits at bytes 2 to
        // 5.
        const auto* data = r ? static_cast<const uint8_t*>(LockResource(LoadResource(stamp, r))) : nullptr;
        const DWORD size = r ? SizeofResource(stamp, r) : 0;
        // The image is as long as its file header says, but never longer than its resource.
        if (data && size >= 6)
            loadImage(data, std::min<size_t>(size, u32(data + 2)));
        return;
    }
    WCHAR path[260];
    std::memcpy(path, record->bitmapPath, sizeof path);
    // Cuts the path at 259 characters, so it is terminated even when the record's field is full.
    path[259] = 0;
    std::vector<uint8_t> file;
    if (!readFile(path, file)) {
        // A predefined text watermark whose file went is drawn again from its create-info string: string
        // resourceId of the stamp module, else of the user-interface library.
        if (!stamp || record->resourceId == 0)
            return;
        const UINT id = UINT(record->resourceId & 0xFFFF);
        WCHAR text[260] = {};
        // Remembers which module supplied the string, because CreateTextWbf is given that same
        // module.
        HMODULE from = stamp;
        if (LoadStringW(stamp, id, text, 260) <= 0) {
            from = ui;
            if (!ui || LoadStringW(ui, id, text, 260) <= 0)
                return;
        }
        WatermarkCreateInfo info{};
        watermark::ParseWatermarkCreateInfo(text, &info);
        if (!watermark::CreateTextWbf(from, &info, path) || !readFile(path, file))
            return;
    }
    loadImage(file.data(), file.size());
}

// Checks first and allocates late; a false return leaves source_ and work_ null. An earlier block
// is not freed here, so this may run just once per object, as the constructors do.
bool PreviewWatermarkBitmap::loadImage(const uint8_t* file, size_t size) {
    // The file header, then a core (12-byte) or an info header; everything read must lie in the file.
    if (size < 14 + 12 || file[0] != 'B' || file[1] != 'M')
        return false;
    const uint32_t offBits = u32(file + 10);
    const uint32_t headerSize = u32(file + 14);
    const bool core = headerSize == 12;
    // A core header has 16-bit sizes and three-byte table entries. Any other header must have at
    // least 40 bytes, all inside the file, which makes the fields read below reachable.
    if (!core && (headerSize < 40 || size < 14 + uint64_t(headerSize)))
        return false;
    int64_t width, height;
    uint32_t bitCount, compression = 0, used = 0;
    if (core) {
        width = u16(file + 18);
        height = u16(file + 20);
        bitCount = u16(file + 24);
    } else {
        width = int32_t(u32(file + 18));
        height = int32_t(u32(file + 22));
        bitCount = u16(file + 28);
        compression = u32(file + 30);
        used = u32(file + 46);
    }
    // The 64-bit type lets even the smallest 32-bit height be negated without overflow. A negative
    // height means top-down rows: its sign is kept for the stored header, while rows carries the
    // count.
    const int64_t rows = height < 0 ? -height : height;
    if (width <= 0 || rows == 0 || width > 0x7FFF || rows > 0x7FFF)
        return false;
    uint32_t entries = 0;
    // Run-length coded rows (text WBFs are 4-bit RLE) are decoded by the drawers within the image bytes.
    const bool runLength = (bitCount == 8 && compression == 1) || (bitCount == 4 && compression == 2);
    if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
        if (compression != 0 && !runLength)
            return false;
        const uint32_t full = 1u << bitCount;
        // A used count of zero stands for the full table, 16 entries at 4 bits; a count beyond
        // what the depth can index is refused. Entries take four bytes in the block even where a
        // core file holds three.
        entries = core || used == 0 ? full : used;
        if (entries > full)
            return false;
        colourBytes_ = entries * 4;
    } else if (bitCount == 16 || bitCount == 32) {
        if (compression != 0 && compression != 3)
            return false; // no defined conversion
        colourBytes_ = compression == 3 ? 12 : 0;
    } else if (bitCount == 24) {
        colourBytes_ = 0;
    } else
        return false;
    // A colour table follows the header whatever its size; bit-field masks sit at byte 54 both after a
    // 40-byte header and inside the larger ones.
    const uint64_t tableAt = entries ? 14 + uint64_t(headerSize) : 54, tableBytes = core ? entries * 3 : colourBytes_;
    // First byte the bits may occupy. A 40-byte header with 16 entries gives 54 + 64 = 118. A
    // 124-byte header holds its bit-field masks at bytes 54 to 65, inside itself, so there the
    // header's end at 138 counts.
    const uint64_t tableEnd = std::max<uint64_t>(tableAt + tableBytes, 14 + uint64_t(headerSize));
    // The bits lie in the file, behind the header and the table.
    if (tableAt + tableBytes > size || offBits < tableEnd || offBits > size)
        return false;
    colourCount_ = entries;
    // Rows are padded to four bytes: 5 pixels at 24 bits need 15 bytes and take 16, while 33
    // pixels at 1 bit need 5 and take 8.
    rowBytes_ = uint32_t(((bitCount * width + 7) / 8 + 3) / 4 * 4);
    imageBytes_ = uint32_t(size - offBits);
    const uint64_t pictureBytes = uint64_t(rowBytes_) * uint64_t(rows);
    // A picture cut short would have the drawers read past its block.
    if (imageBytes_ < pictureBytes && !runLength)
        return false;
    const uint32_t taken = uint32_t(std::min<uint64_t>(imageBytes_, pictureBytes));
    uint64_t block = 40 + colourBytes_ + uint64_t(imageBytes_);
    // Two-byte pixels grow to three when widened, so the block is sized for the result. A row of 3
    // pixels is 8 bytes with its padding, and 8 / 2 x 3 = 12 bytes are set aside. 32-bit rows
    // shrink and need no extra room.
    if (bitCount == 16)
        block = 40 + colourBytes_ + uint64_t((rowBytes_ / 2 * 3 + 3) / 4) * 4 * uint64_t(rows);
    // Compared in 64 bits, before the size is narrowed to blockBytes_.
    if (block > watermark::kMaxWatermarkFileBytes * 4)
        return false;
    blockBytes_ = uint32_t(block);
    source_ = static_cast<uint8_t*>(std::calloc(blockBytes_, 1));
    if (!source_)
        return false;
    put32(source_, 40);
    put32(source_ + kWidth, uint32_t(width));
    put32(source_ + kHeight, uint32_t(int32_t(height)));
    put16(source_ + 12, 1);
    put16(source_ + kBitCount, uint16_t(bitCount));
    put32(source_ + kCompression, compression);
    put32(source_ + kSizeImage, imageBytes_);
    put32(source_ + kClrUsed, entries);
    if (core)
        for (uint32_t i = 0; i < entries; ++i) {
            // Widening the core entries to four bytes lets Tint and Palette step through every
            // table the same way.
            std::memcpy(source_ + 40 + 4 * i, file + tableAt + 3 * i, 3);
            source_[40 + 4 * i + 3] = 0;
        }
    else
        std::memcpy(source_ + 40, file + tableAt, colourBytes_);
    // 16-bit bits sit at the end of the block, where widening to 24 bits reads them.
    const size_t bitsAt = bitCount == 16 ? blockBytes_ - taken : 40 + colourBytes_;
    const uint32_t copied = bitCount == 16 ? taken : std::min<uint32_t>(imageBytes_, blockBytes_ - 40 - colourBytes_);
    std::memcpy(source_ + bitsAt, file + offBits, copied);
    // Conversion has to come before the copy to work_, so that both blocks share one layout and
    // the same rowBytes_ and colourBytes_.
    if ((bitCount == 16 || bitCount == 32) && !ConvertTo24()) {
        Release(false);
        return false;
    }
    work_ = static_cast<uint8_t*>(std::malloc(blockBytes_));
    if (!work_) {
        Release(false);
        return false;
    }
    std::memcpy(work_, source_, blockBytes_);
    return true;
}

// Rewrites source_ in place: the input rows are copied out, the block behind the header is
// cleared, and each channel is shifted down, masked and scaled to 0-255. On false the block is
// untouched, still at its old depth, and loadImage releases it.
bool PreviewWatermarkBitmap::ConvertTo24() {
    const uint32_t bitCount = u16(source_ + kBitCount), compression = u32(source_ + kCompression);
    const int32_t width = int32_t(u32(source_ + kWidth));
    const int32_t rows = std::abs(int32_t(u32(source_ + kHeight)));
    uint32_t mask[3], shift[3] = {0, 0, 0}; // blue, green, red
    if (compression == 0) {
        const uint32_t m = bitCount == 16 ? 31 : 255;
        mask[0] = mask[1] = mask[2] = m;
        shift[0] = 0;
        shift[1] = bitCount == 16 ? 5 : 8;
        shift[2] = bitCount == 16 ? 10 : 16;
    } else {
        if (colourBytes_ < 12)
            return false;
        // Red, green and blue masks in that order.
        const uint32_t given[3] = {u32(source_ + 48), u32(source_ + 44), u32(source_ + 40)};
        for (int c = 0; c < 3; ++c) {
            uint32_t m = given[c];
            // A zero mask would keep the shift loop running for ever and later divide by zero.
            if (m == 0)
                return false;
            while (!(m & 1)) {
                m >>= 1;
                ++shift[c];
            }
            // A green mask of 0x07E0 ends up as shift 5 and mask 63.
            mask[c] = m;
        }
    }
    // The input rows, where the loader put them.
    const uint64_t inBytes = uint64_t(rowBytes_) * uint64_t(rows);
    const size_t inAt = bitCount == 16 ? size_t(blockBytes_ - std::min<uint64_t>(inBytes, imageBytes_))
                                       : size_t(40 + colourBytes_);
    // The copy is needed because the output starts at byte 40 and would overwrite input not yet
    // read.
    std::vector<uint8_t> in(source_ + inAt, source_ + blockBytes_);
    in.resize(size_t(inBytes), 0);
    const uint32_t perRow = bitCount == 16 ? uint32_t(width) : rowBytes_ / 4;
    const uint32_t outRow = (perRow * 3 + 3) / 4 * 4;
    const uint64_t needed = 40 + uint64_t(outRow) * uint64_t(rows);
    if (needed > blockBytes_)
        return false; // cannot happen for 16 and 32 bits, but never write past the block
    std::memset(source_ + 40, 0, blockBytes_ - 40);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* src = in.data() + size_t(y) * rowBytes_;
        uint8_t* out = source_ + 40 + size_t(y) * outRow;
        for (uint32_t x = 0; x < perRow; ++x) {
            uint32_t pixel;
            if (bitCount == 16) {
                if (2 * x + 2 > rowBytes_)
                    break;
                pixel = u16(src + 2 * x);
            } else
                pixel = u32(src + 4 * x);
            // Dividing by the mask maps a channel's top value to 255: with 5 bits, 31 gives 255
            // and 16 gives 16 x 255 / 31 = 131.
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] = uint8_t(((pixel >> shift[c]) & mask[c]) * 255 / mask[c]);
        }
    }
    // The fields and the header have to change together. With colourBytes_ at 0, Bits points
    // straight behind the 40-byte header, where Tint also expects 24-bit pixels.
    rowBytes_ = outRow;
    put16(source_ + kBitCount, 24);
    put32(source_ + kCompression, 0);
    colourBytes_ = 0;
    return true;
}

void PreviewWatermarkBitmap::Release(bool full) {
    if (full) {
        std::free(palette_);
        palette_ = nullptr;
    }
    // Setting the pointers to null afterwards lets the destructor follow an earlier Release
    // without freeing twice.
    std::free(work_);
    std::free(source_);
    work_ = source_ = nullptr;
}

int PreviewWatermarkBitmap::Width() const {
    return source_ ? int32_t(u32(source_ + kWidth)) : 0;
}

int PreviewWatermarkBitmap::Height() const {
    return source_ ? int32_t(u32(source_ + kHeight)) : 0;
}

int PreviewWatermarkBitmap::BitCount() const {
    return source_ ? u16(source_ + kBitCount) : 0;
}

// Rebuilt on first use and after Tint has recoloured the table. The object owns the result, and a
// rebuild frees the one handed out before, so callers must not keep it across a Tint. A failed
// allocation leaves the dirty flag set, and the next call tries again.
LOGPALETTE* PreviewWatermarkBitmap::Palette() {
    if (!source_)
        return nullptr;
    if (!paletteDirty_)
        return palette_;
    if (colourBytes_ == 0 || colourCount_ > 256)
        return nullptr;
    std::free(palette_);
    // LOGPALETTE already contains one entry, hence room for colourCount_ - 1 more.
    palette_ = static_cast<LOGPALETTE*>(
        std::calloc(1, sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * (colourCount_ > 0 ? colourCount_ - 1 : 0)));
    if (!palette_)
        return nullptr;
    palette_->palVersion = 0x300;
    palette_->palNumEntries = WORD(colourCount_);
    for (uint32_t i = 0; i < colourCount_; ++i) {
        const uint8_t* q = work_ + 40 + 4 * i;
        // Table entries run blue, green, red, while PALETTEENTRY starts with red.
        palette_->palPalEntry[i] = PALETTEENTRY{q[2], q[1], q[0], 0};
    }
    paletteDirty_ = 0;
    return palette_;
}

// Indexed pictures are recoloured through their table alone, which also covers run-length rows
// without decoding them; 24-bit ones are done pixel by pixel. Grey mode wins over colour mode.
void PreviewWatermarkBitmap::Tint(uint16_t density, uint32_t colour, int colourMode, int greyMode) {
    if (!source_ || !work_)
        return;
    const int bitCount = BitCount();
    const int d = density;
    // One value as blue, green, red: source bytes to work bytes.
    auto tint = [&](const uint8_t* in, uint8_t* out) {
        const int b = in[0], g = in[1], r = in[2];
        if (greyMode) {
            if (b == 255 && g == 255 && r == 255) {
                out[0] = out[1] = out[2] = 255;
                return;
            }
            // Pure red gives 30 x 255 / 100 = 76, which density 50 turns into 255 - 179 x 50 / 100
            // = 255 - 89 = 166.
            out[0] = out[1] = out[2] = blend((30 * r + 59 * g + 11 * b) / 100, d);
        } else if (colourMode && b == 0 && g == 0 && r == 0) {
            // Exact black takes the watermark colour, whose low byte is blue; other values are
            // merely lightened.
            out[0] = blend(int(colour & 0xFF), d);
            out[1] = blend(int((colour >> 8) & 0xFF), d);
            out[2] = blend(int((colour >> 16) & 0xFF), d);
        } else {
            out[0] = blend(b, d);
            out[1] = blend(g, d);
            out[2] = blend(r, d);
        }
    };
    // Plain pictures at full strength keep what the work copy holds.
    if (!greyMode && !colourMode && d == 100)
        return;
    if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
        for (uint32_t i = 0; i < colourCount_; ++i)
            tint(source_ + 40 + 4 * i, work_ + 40 + 4 * i);
        paletteDirty_ = 1;
    } else if (bitCount == 24) {
        const int rows = std::abs(Height()), width = Width();
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t at = 40 + size_t(y) * rowBytes_ + size_t(x) * 3;
                if (at + 3 <= blockBytes_)
                    tint(source_ + at, work_ + at);
            }
    }
}
