/*
 * Turns bitmap files and bitmap-file images held in resources into packed DIBs, and makes palettes
 * and thumbnails from such DIBs. ReadWatermarkDib wraps an open file in a FileSource and
 * ReadWatermarkDibImage wraps memory in a MemorySource; both then run through readDib, which
 * checks the header's counts, allocates one block and fills it with header, masks or colour table,
 * and bits. The caller's DIB pointer must be null or an earlier result on entry, because both
 * readers release what it holds first. A result stays locked until FreeWatermarkDib gets it. The
 * Dib helpers recompute positions from the header alone, so they rely on the layout readDib
 * writes.
 */
#include "watermark_dib.h"

#include "text_watermark.h"
#include "watermark_files.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace watermark {

namespace {

// Where the reader takes its bytes from: the file after its 14-byte header, or a resource image.
class Source {
public:
    virtual ~Source() = default;
    // All or nothing: false means the bytes were not delivered in full, and callers stop at the
    // first false because the position is then no longer dependable.
    virtual bool read(void* buffer, size_t count) = 0;
    virtual uint64_t remaining() const = 0;
};

class FileSource : public Source {
public:
    // The handle is borrowed, not closed here, and its file pointer must already stand at
    // `position`, since read() never seeks.
    FileSource(HANDLE h, uint64_t size, uint64_t position) : h_(h), size_(size), position_(position) {}
    bool read(void* buffer, size_t count) override {
        // The comparison with remaining() comes first, so the cast to DWORD sees a count no larger
        // than the file, which ReadWatermarkDib has limited to kMaxWatermarkFileBytes.
        if (count > remaining() || ReadFileBytes(h_, buffer, DWORD(count)) != count)
            return false;
        position_ += count;
        return true;
    }
    // The comparison keeps the unsigned subtraction from wrapping when the position lies beyond
    // the end.
    uint64_t remaining() const override { return size_ > position_ ? size_ - position_ : 0; }

private:
    HANDLE h_;
    uint64_t size_, position_;
};

class MemorySource : public Source {
public:
    // The memory is borrowed and has to outlive the reader; readDib copies all it needs.
    MemorySource(const uint8_t* data, size_t size, size_t position)
        : data_(data), size_(size), at_(position) {}
    bool read(void* buffer, size_t count) override {
        if (count > remaining())
            return false;
        std::memcpy(buffer, data_ + at_, count);
        at_ += count;
        return true;
    }
    uint64_t remaining() const override { return at_ < size_ ? size_ - at_ : 0; }

private:
    const uint8_t* data_;
    size_t size_, at_;
};

bool validDepth(WORD bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// 16, 24 and 32 bits have no implied colour table, hence 0.
uint32_t defaultEntries(WORD bits) {
    return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}

// Only the 40-byte header is followed by three separate masks; a version-4 header holds them among
// its own fields, so they must not be counted twice.
bool hasMasks(const BITMAPINFOHEADER& h) {
    return h.biSize == sizeof(BITMAPINFOHEADER) && h.biCompression == BI_BITFIELDS &&
           (h.biBitCount == 16 || h.biBitCount == 32);
}

// Returns the locked pointer and drops the handle, which FreeWatermarkDib recovers from the
// pointer. The block starts zeroed.
void* allocateLocked(size_t bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (block == nullptr)
        return nullptr;
    void* p = GlobalLock(block);
    if (p == nullptr)
        GlobalFree(block);
    return p;
}

// The header, masks, colour table and bits from `src`, positioned just after the 14-byte file header.
// Every count the header states is checked against what the source holds before anything is sized by it.
short readDib(Source& src, bool fromFile, void** dib, DWORD* size) {
    // Running out of bytes is reported by origin: a short file is no bitmap, a short resource
    // counts as a missing one.
    const short shortData = fromFile ? kDibNotBitmap : kDibNoResource;
    DWORD headerSize = 0;
    if (!src.read(&headerSize, sizeof headerSize))
        return shortData;
    BITMAPINFOHEADER h{};
    const bool core = headerSize == sizeof(BITMAPCOREHEADER);
    if (core) {
        BITMAPCOREHEADER c{};
        // The size field has already been consumed, so reading resumes 4 bytes into the structure.
        // The same holds for the larger headers below.
        if (!src.read(reinterpret_cast<uint8_t*>(&c) + 4, sizeof c - 4))
            return shortData;
        // An old core header is widened to the 40-byte form, so the output has just two header
        // sizes, 40 and 108 bytes.
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = c.bcWidth;
        h.biHeight = c.bcHeight;
        h.biPlanes = c.bcPlanes;
        h.biBitCount = c.bcBitCount;
        h.biCompression = BI_RGB;
        h.biClrUsed = h.biClrImportant = defaultEntries(c.bcBitCount);
    } else if (headerSize == sizeof(BITMAPINFOHEADER) || headerSize == sizeof(BITMAPV4HEADER)) {
        // Takes only the first 40 bytes of a version-4 header too; its other 68 go straight into
        // the output block later.
        if (!src.read(reinterpret_cast<uint8_t*>(&h) + 4, sizeof h - 4))
            return shortData;
        h.biSize = headerSize;
    } else {
        return kDibNotBitmap;
    }
    // Widened to 64 bits before the sign is dropped, because the lowest LONG has no positive
    // counterpart in 32 bits.
    const int64_t absHeight = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
    if (h.biWidth <= 0 || absHeight == 0 || !validDepth(h.biBitCount))
        return kDibNotBitmap;
    // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes.
    const uint64_t stride = (uint64_t{h.biBitCount} * uint64_t(h.biWidth) + 31) / 32 * 4;
    // The stated image size counts only for formats other than BI_RGB, and only when it is not
    // zero; otherwise it is computed. The product stays below 2^64 even for the largest width and
    // height.
    uint64_t image = h.biSizeImage;
    if (image == 0 || h.biCompression == BI_RGB)
        image = stride * uint64_t(absHeight);
    uint64_t entries = core               ? defaultEntries(h.biBitCount)
                       : h.biClrUsed != 0 ? h.biClrUsed
                                          : defaultEntries(h.biBitCount);
    const bool masks = hasMasks(h);
    // Bytes of the source that follow the header: the rest of a version-4 header, masks, table, bits.
    const uint64_t extraHeader = headerSize == sizeof(BITMAPV4HEADER) ? sizeof(BITMAPV4HEADER) - sizeof h : 0;
    // Core tables have 3-byte entries in the source; the output always stores 4.
    const uint64_t tableInSource = entries * (core ? 3 : 4);
    const uint64_t need = extraHeader + (masks ? 12 : 0) + tableInSource + image;
    // The image limit is tested by itself because the sum in `need` could wrap for a huge image.
    // Once this passes, the source holds every byte that is about to be read.
    if (image > 0xFFFFFFFFu || entries > 0xFFFFFFFFu || need > src.remaining())
        return shortData;
    // From here the header states the real image size and table length, which DibColourTableBytes
    // below and later users of the DIB depend on.
    h.biSizeImage = static_cast<DWORD>(image);
    if (h.biClrUsed == 0)
        h.biClrUsed = static_cast<DWORD>(entries);

    const size_t infoSize = headerSize == sizeof(BITMAPV4HEADER) ? sizeof(BITMAPV4HEADER) : sizeof h;
    const size_t table = DibColourTableBytes(&h);
    const size_t total = infoSize + table + size_t(image);
    auto* out = static_cast<uint8_t*>(allocateLocked(total));
    if (out == nullptr)
        return kDibNoMemory;
    // *dib is set only on success, so after a failure the caller still has the null stored before
    // the call.
    auto fail = [&](short code) {
        FreeWatermarkDib(out);
        return code;
    };
    std::memcpy(out, &h, sizeof h);
    size_t at = sizeof h;
    static_assert(sizeof(BITMAPV4HEADER) > sizeof h);
    if (extraHeader && !src.read(out + at, size_t(extraHeader)))
        return fail(shortData);
    at += size_t(extraHeader);
    if (masks && !src.read(out + at, 12))
        return fail(shortData);
    at += masks ? 12 : 0;
    // A table behind the masks has no place in the packed form (its bits start after the masks).
    for (uint64_t i = 0; i < entries; ++i) {
        // Zeroed for each entry, so the fourth byte of a widened 3-byte entry is 0.
        uint8_t entry[4] = {};
        if (!src.read(entry, core ? 3 : 4))
            return fail(shortData);
        // With masks the entries are still read, to move the source on to the bits, but not
        // stored.
        if (!masks) {
            std::memcpy(out + at, entry, 4);
            at += 4;
        }
    }
    // The bits must begin exactly where DibBits will look for them, so any difference between the
    // bytes written and the computed table size ends the read.
    if (at != infoSize + table || !src.read(out + at, size_t(image)))
        return fail(shortData);
    *dib = out;
    *size = static_cast<DWORD>(total);
    return kDibOk;
}

short readResource(HINSTANCE module, WORD id, void** dib, DWORD* size) {
    // Each step passes a failure on as null, so one test of `data` covers a missing module,
    // resource or lock. The locked data needs no release.
    HRSRC found = module != nullptr
                      ? FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(kWatermarkResourceType))
                      : nullptr;
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr)
        return kDibNoResource;
    return ReadWatermarkDibImage(data, SizeofResource(module, found), dib, size);
}

} // namespace

void FreeWatermarkDib(void* dib) {
    if (dib == nullptr)
        return;
    // The handle is found from the pointer, so this must be the exact address the reader returned,
    // not one inside the block.
    HGLOBAL block = GlobalHandle(dib);
    if (block != nullptr) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
}

short ReadWatermarkDibImage(const void* image, size_t bytes, void** dib, DWORD* size) {
    if (dib == nullptr || size == nullptr)
        return kDibNoResource;
    FreeWatermarkDib(*dib);
    *dib = nullptr;
    if (image == nullptr || bytes < sizeof(BITMAPFILEHEADER))
        return kDibNoResource;
    // Starts behind the 14-byte file header, whose fields play no part here.
    MemorySource src(static_cast<const uint8_t*>(image), bytes, sizeof(BITMAPFILEHEADER));
    return readDib(src, false, dib, size);
}

// The flags matter only when the file can't be opened. With either of the low two bits set, string
// `id` of the module describes a text watermark that is drawn into `fileName` and read back;
// without such a string, bitmap resource `id` is used instead.
short ReadWatermarkDib(const WCHAR* fileName, void** dib, DWORD* size, int flags, HINSTANCE module, WORD id) {
    if (dib == nullptr || size == nullptr)
        return kDibUnreadable;
    FreeWatermarkDib(*dib);
    *dib = nullptr;
    *size = 0;
    // Mode 0x20 opens for reading and shares with nobody, so the file can't be changed during the
    // read.
    HANDLE h = OpenExistingFile(fileName, 0x20);
    if (h == INVALID_HANDLE_VALUE) {
        if (!(flags & 3))
            return kDibUnreadable;
        WCHAR createInfo[260] = {};
        if (fileName == nullptr || LoadStringW(module, id, createInfo, 260) <= 0)
            return readResource(module, id, dib, size);
        WatermarkCreateInfo info{};
        ParseWatermarkCreateInfo(createInfo, &info);
        WCHAR name[kPathUnits];
        CopyField(name, kPathUnits, fileName, kPathUnits);
        const int built = CreateTextWbf(module, &info, name);
        h = OpenExistingFile(fileName, 0x20);
        if (h == INVALID_HANDLE_VALUE)
            return kDibUnreadable;
        // A picture that could not be drawn falls back on the bitmap resource, even though a file
        // of that name now opens.
        if (!built) {
            // The empty file made for the picture that could not be drawn would stand in the way of the
            // next rebuild.
            const DWORD length = FileSizeOf(h);
            // The handle shares nothing, deletion included, so it is closed before the file is
            // removed, and the length is taken before that.
            CloseHandle(h);
            if (length == 0)
                RemoveFile(fileName);
            return readResource(module, id, dib, size);
        }
    }
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(h, &fileSize)) {
        CloseHandle(h);
        return kDibUnreadable;
    }
    // The size is judged before anything is read or allocated.
    if (static_cast<uint64_t>(fileSize.QuadPart) > kMaxWatermarkFileBytes) {
        CloseHandle(h);
        return kDibTooLarge;
    }
    BITMAPFILEHEADER file{};
    if (ReadFileBytes(h, &file, sizeof file) != sizeof file) {
        CloseHandle(h);
        return kDibUnreadable;
    }
    if (file.bfType != 0x4D42) {
        CloseHandle(h);
        return kDibNotBitmap;
    }
    // The file header has just been read, so the file pointer and the position given here agree.
    FileSource src(h, static_cast<uint64_t>(fileSize.QuadPart), sizeof file);
    const short result = readDib(src, true, dib, size);
    CloseHandle(h);
    return result;
}

// ---- Small DIB helpers ---------------------------------------------------------------------------------

DWORD DibColourTableBytes(const BITMAPINFOHEADER* header) {
    if (header == nullptr)
        return 0;
    if (header->biSize == sizeof(BITMAPCOREHEADER)) {
        const auto* c = reinterpret_cast<const BITMAPCOREHEADER*>(header);
        return defaultEntries(c->bcBitCount) * 4;
    }
    // Masks take the table's place whatever biClrUsed says, matching readDib, which drops a table
    // behind them.
    if (hasMasks(*header))
        return 12;
    const DWORD entries = header->biClrUsed != 0 ? header->biClrUsed : defaultEntries(header->biBitCount);
    return entries * 4;
}

LONG DibWidth(const BITMAPINFOHEADER* header) {
    if (header == nullptr)
        return 0;
    if (header->biSize == sizeof(BITMAPCOREHEADER))
        return reinterpret_cast<const BITMAPCOREHEADER*>(header)->bcWidth;
    return header->biWidth;
}

LONG DibHeight(const BITMAPINFOHEADER* header) {
    if (header == nullptr)
        return 0;
    if (header->biSize == sizeof(BITMAPCOREHEADER))
        return reinterpret_cast<const BITMAPCOREHEADER*>(header)->bcHeight;
    // Top-down pictures have a negative height; callers get the number of rows.
    return header->biHeight < 0 ? -header->biHeight : header->biHeight;
}

const uint8_t* DibBits(const BITMAPINFOHEADER* header) {
    if (header == nullptr)
        return nullptr;
    // A 16-colour DIB has its bits 40 + 16 * 4 = 104 bytes in; with the 14-byte file header before
    // it that is kWbfBitsOffset, 118.
    return reinterpret_cast<const uint8_t*>(header) + header->biSize + DibColourTableBytes(header);
}

// Serves 40-byte headers only. The caller owns the palette and deletes it after selecting it out.
HPALETTE MakeDibPalette(const BITMAPINFOHEADER* header) {
    if (header == nullptr || header->biSize != sizeof(BITMAPINFOHEADER))
        return nullptr;
    const DWORD entries = header->biClrUsed != 0 ? header->biClrUsed : defaultEntries(header->biBitCount);
    // Without a table only 24-bit pictures get a palette, the fixed one built below.
    if (entries == 0 && header->biBitCount != 24)
        return nullptr;
    const DWORD count = entries != 0 ? std::min<DWORD>(entries, 256) : 256;
    // LOGPALETTE already contains one entry, so the block has one to spare.
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
    auto* pal = reinterpret_cast<LOGPALETTE*>(block.data());
    pal->palVersion = 0x300;
    pal->palNumEntries = static_cast<WORD>(count);
    const auto* table =
        reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(header) + header->biSize);
    // The fixed palette has 8 reds, 8 greens and 4 blues. Entry 100 gives red 32 * 4 = 128, green
    // 32 * (12 % 8) = 128 and blue 64 * 1 = 64.
    for (DWORD i = 0; i < count; ++i) {
        PALETTEENTRY& e = pal->palPalEntry[i];
        if (entries != 0)
            e = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
        else
            e = {BYTE(32 * (i % 8)), BYTE(32 * ((i / 8) % 8)), BYTE(64 * (i / 64)), 0};
    }
    return CreatePalette(pal);
}

// ---- Thumbnails ----------------------------------------------------------------------------------------

SIZE SmallDibSize(LONG width, LONG height) {
    if (width <= 0 || height <= 0)
        return {0, 0};
    // The longer side becomes 128 and the other is scaled and cut down: 1000 x 300 gives 128 x 38.
    // A very flat or narrow picture can reach 0 on its short side.
    if (width > height)
        return {kThumbnailSide, static_cast<LONG>(int64_t{height} * kThumbnailSide / width)};
    return {static_cast<LONG>(int64_t{width} * kThumbnailSide / height), kThumbnailSide};
}

int CreateSmallDib(HWND window, const BITMAPINFO* source, int bitCount, WCHAR* thumbnailName,
                   const WCHAR* sourceName, int unique, const WCHAR* folder) {
    // The byte count below holds a picture of at most one byte per pixel.
    if (bitCount != 1 && bitCount != 4)
        bitCount = 8;
    const BITMAPINFOHEADER* src = source != nullptr ? &source->bmiHeader : nullptr;
    const SIZE thumb = SmallDibSize(DibWidth(src), DibHeight(src));
    const DWORD colours = DWORD{1} << bitCount;
    // The spare 552 bytes must hold the 40-byte header and, at 8 bits, up to 3 padding bytes on
    // each of at most 128 rows, 424 together.
    const DWORD n = colours * 4 + DWORD(thumb.cx * thumb.cy) + 552;
    std::vector<uint8_t> packed(n, 0);
    auto* info = reinterpret_cast<BITMAPINFO*>(packed.data());
    BITMAPINFOHEADER& h = info->bmiHeader;
    h = {sizeof(BITMAPINFOHEADER), thumb.cx, thumb.cy, 1, WORD(bitCount), BI_RGB, 0, 0, 0, colours, 0};

    HDC windowDc = GetDC(window);
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, thumb.cx, thumb.cy);
    // Without a bit buffer this call only fills in the header, which is why it is set again before
    // the pixels are fetched.
    if (bitmap != nullptr)
        GetDIBits(windowDc, bitmap, 0, UINT(thumb.cy), nullptr, info, DIB_RGB_COLORS);
    HDC dc = CreateCompatibleDC(windowDc);
    if (dc != nullptr && bitmap != nullptr && src != nullptr) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        HPALETTE palette = nullptr, oldPalette = nullptr;
        // Only a screen of 8 bits or fewer with a palette needs the source's colours realised
        // before the stretch.
        if (GetDeviceCaps(windowDc, BITSPIXEL) <= 8 && (GetDeviceCaps(windowDc, RASTERCAPS) & RC_PALETTE) &&
            (palette = MakeDibPalette(src)) != nullptr) {
            oldPalette = SelectPalette(dc, palette, FALSE);
            RealizePalette(dc);
        }
        // BLACKONWHITE keeps thin black lines that would vanish in a two-colour reduction;
        // COLORONCOLOR simply drops surplus rows and columns.
        SetStretchBltMode(dc, bitCount == 1 ? BLACKONWHITE : COLORONCOLOR);
        StretchDIBits(dc, 0, 0, thumb.cx, thumb.cy, 0, 0, DibWidth(src), DibHeight(src), DibBits(src), source,
                      DIB_RGB_COLORS, SRCCOPY);
        if (palette != nullptr) {
            SelectPalette(dc, oldPalette, FALSE);
            DeleteObject(palette);
        }
        // GetDIBits requires that the bitmap is not selected into a device context, so it is taken
        // out before the pixels are read.
        SelectObject(dc, old);
    }
    h = {sizeof(BITMAPINFOHEADER), thumb.cx, thumb.cy, 1, WORD(bitCount), BI_RGB, 0, 0, 0, colours, 0};
    if (bitmap != nullptr && thumb.cy > 0)
        GetDIBits(dc != nullptr ? dc : windowDc, bitmap, 0, UINT(thumb.cy),
                  packed.data() + sizeof h + colours * 4, info, DIB_RGB_COLORS);
    h.biClrUsed = colours;
    if (dc != nullptr)
        DeleteDC(dc);
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (windowDc != nullptr)
        ReleaseDC(window, windowDc);
    // WriteThumbnailFile takes the source's name from this buffer and puts the thumbnail's path in
    // its place, hence the copy first.
    if (thumbnailName != nullptr) {
        CopyField(thumbnailName, kPathUnits, sourceName, kPathUnits);
        WriteThumbnailFile(n, packed.data(), thumbnailName, unique, folder);
    }
    // The size of the packed thumbnail, returned whether or not a file was written.
    return static_cast<int>(n);
}

} // namespace watermark
