// The settings picture's watermark: the bitmap loaded from its file, the common module or the thumbnail
// cache, reduced to a thumbnail whose longer side is 128 pixels, and a working copy coloured for drawing.
// The page state keeps the thumbnail in watermarkPicture and the coloured copy in watermarkThumbnail.
#include "watermark_picture.h"

#include "c_com_prop_sheet.h"

#include "drawing_helpers.h"
#include "entry/c_ox_res.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "vkr/bmp.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Applies to bitmap files and cache files alike. It also keeps sizes well inside the DWORD that
// ReadFile takes.
constexpr uint64_t kLargestBitmapFile = 0xF00000; // 15 MB
constexpr int kThumbnailSide = 128;
constexpr UINT kTooLarge = 16406, kWatermarkPictureErrorCaption = 8025;
// The entry's index is added to this string number, and to the resource base below: entry 2 has
// its cache name in string 16122 and its picture in resource 16003.
constexpr UINT kPredefinedCacheNames = 16120;
constexpr int kWatermarkResourceType = 16000, kWatermarkResourceBase = 16001;
constexpr int kTextWatermark = 3, kResourceWatermark = 2, kFileWatermark = 1;

// Only kFileTooLarge leads to a message for the user. The other failures show themselves merely by
// leaving the page state without a coloured copy.
enum LoadCode {
    kLoaded = 0,
    kFileTooLarge = 1,
    kNoMemory = 2,
    kWatermarkPictureMissing = 3,
    kNotABitmap = 4,
    kNoResource = 5,
    kReadFailed = 6
};

struct BitmapStamp {
    uint64_t size = 0;
    WORD date = 0, time = 0;
};

// The whole file, at most `limit` bytes; kMissing when it cannot be opened, kFileTooLarge above the limit.
int readFile(const WCHAR* path, uint64_t limit, std::vector<uint8_t>& out, BitmapStamp* stamp = nullptr) {
    // An empty file is read successfully and gives an empty vector, so callers must check the
    // length before they look at the bytes. A short read counts as a failure, which keeps a partly
    // filled buffer from being parsed.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kWatermarkPictureMissing;
    LARGE_INTEGER size{};
    FILETIME written{};
    int code = kLoaded;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        code = kReadFailed;
    } else if (uint64_t(size.QuadPart) > limit) {
        code = kFileTooLarge;
    } else {
        if (stamp) {
            stamp->size = uint64_t(size.QuadPart);
            if (GetFileTime(file, nullptr, nullptr, &written))
                FileTimeToDosDateTime(&written, &stamp->date, &stamp->time);
        }
        try {
            out.resize(size_t(size.QuadPart));
        } catch (const std::bad_alloc&) {
            code = kNoMemory;
        }
        DWORD read = 0;
        if (code == kLoaded && !out.empty() &&
            (!ReadFile(file, out.data(), DWORD(out.size()), &read, nullptr) || read != out.size()))
            code = kReadFailed;
    }
    CloseHandle(file);
    return code;
}

// Date and time are in DOS form to match the fields of the watermark record. That form counts in
// steps of two seconds and starts in 1980, so a file time it cannot express makes the function
// return false. The stamp may be used only after true.
bool stampOf(const WCHAR* path, BitmapStamp& stamp) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    FILETIME written{};
    const bool ok = GetFileSizeEx(file, &size) && GetFileTime(file, nullptr, nullptr, &written) &&
                    FileTimeToDosDateTime(&written, &stamp.date, &stamp.time);
    stamp.size = uint64_t(size.QuadPart);
    CloseHandle(file);
    return ok;
}

// Copies the bytes because the offsets in a bitmap file, such as 14 or 34, need not suit an
// aligned 32-bit read. A field past the end reads as 0, which callers must be ready to take as a
// value.
uint32_t readU32(std::span<const uint8_t> bytes, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= bytes.size())
        std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

} // namespace

// Checks the header fields against the file length before the decoder sees them, then requires a
// decoded picture of positive size. A file under 14 bytes counts as missing, while other malformed
// input is kNotABitmap.
int ParseWatermarkBitmap(std::span<const uint8_t> file, vkr::bmp::Image& image) {
    if (file.size() < 14)
        return kWatermarkPictureMissing;
    if (file[0] != 'B' || file[1] != 'M' || file.size() < 18)
        return kNotABitmap;
    const uint32_t headerSize = readU32(file, 14);
    if (headerSize != 12 && headerSize != 40 && headerSize != 108)
        return kNotABitmap;
    // The 12-byte header has 16-bit dimensions at other offsets, so the field checks below fit
    // only the 40 and 108 byte forms.
    if (headerSize != 12) {
        if (file.size() < 14 + headerSize)
            return kNotABitmap;
        int32_t width = 0, height = 0;
        uint16_t bits = 0;
        std::memcpy(&width, file.data() + 18, 4);
        std::memcpy(&height, file.data() + 22, 4);
        std::memcpy(&bits, file.data() + 28, 2);
        const uint32_t colours = readU32(file, 46), sizeImage = readU32(file, 34);
        // The test of the bit depth comes first so that the shift stays small. A 4-bit picture may
        // name at most 16 colours, so 17 is refused. A negative height, meaning rows stored from
        // the top, passes here.
        if (width <= 0 || height == 0 || (bits <= 8 && colours > (1u << bits)) || colours > 256)
            return kNotABitmap;
        if (uint64_t(sizeImage) > file.size() - 14)
            return kNotABitmap;
    }
    if (!vkr::bmp::read(file, image) || image.width <= 0 || image.height <= 0)
        return kNotABitmap;
    return kLoaded;
}

// A cache file is a 14-byte file header followed by a packed DIB. Its pixel offset field holds 14,
// the start of the DIB, where an ordinary bitmap has a larger value past its info header; this
// tells the two apart. Bytes after the recorded total are ignored. On failure `dib` may already be
// filled, so the caller has to discard it.
bool ParseWatermarkCache(std::span<const uint8_t> file, std::vector<uint8_t>& dib) {
    if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M' || readU32(file, 10) != 14)
        return false;
    const uint32_t total = readU32(file, 2);
    if (total < 14 + 40 || total > file.size())
        return false;
    dib.assign(file.begin() + 14, file.begin() + total);
    vkr::bmp::Image check;
    return vkr::bmp::readPacked(dib, check) && check.width > 0 && check.height > 0;
}

namespace {

bool readCacheFile(const WCHAR* path, std::vector<uint8_t>& dib) {
    std::vector<uint8_t> file;
    return readFile(path, kLargestBitmapFile, file) == kLoaded && ParseWatermarkCache(file, dib);
}

// The total size and the offset of 14 written here are what ParseWatermarkCache checks on reading.
// A failed write costs only time, since the thumbnail is then made from its source again.
bool writeCacheFile(const WCHAR* path, const std::vector<uint8_t>& dib) {
    if (!path[0])
        return false;
    std::vector<uint8_t> file(14);
    file[0] = 'B';
    file[1] = 'M';
    const uint32_t total = uint32_t(14 + dib.size()), offset = 14;
    std::memcpy(file.data() + 2, &total, 4);
    std::memcpy(file.data() + 10, &offset, 4);
    file.insert(file.end(), dib.begin(), dib.end());
    HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(out, file.data(), DWORD(file.size()), &written, nullptr) && written == file.size();
    CloseHandle(out);
    return ok;
}

// The folder of `path` (with its last separator) and the file name of `name` with the extension "SWB".
std::u16string cacheNameIn(const std::u16string& folderOf, const std::u16string& name) {
    // With "C:\w\a.SWB" as the folder's source and "D:\x\logo.bmp" as the name, the result is
    // "C:\w\logo.SWB". A path without a separator gives no folder, so the bare file name remains.
    const size_t slash = folderOf.find_last_of(u"\\/");
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : folderOf.substr(0, slash + 1);
    std::u16string file = name.substr(name.find_last_of(u"\\/") == std::u16string::npos ? 0 : name.find_last_of(u"\\/") + 1);
    const size_t dot = file.find_last_of(u'.');
    file = (dot == std::u16string::npos ? file : file.substr(0, dot)) + u".SWB";
    return folder + file;
}

// The caller owns the returned block and must free it or hand it to the page state.
HGLOBAL blockOf(const std::vector<uint8_t>& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size());
    if (!block)
        return nullptr;
    if (void* at = GlobalLock(block)) {
        std::memcpy(at, bytes.data(), bytes.size());
        GlobalUnlock(block);
    }
    return block;
}

// Clearing the handle makes a second call harmless and lets the rest of the code use null to mean
// that there is no picture.
void pictureFreeBlock(HGLOBAL& block) {
    if (block)
        GlobalFree(block);
    block = nullptr;
}

// The thumbnail of a decoded picture as a packed DIB of `depth` bits: drawn with StretchDIBits into a
// bitmap of the display and read back with GetDIBits, which gives the colour table of that depth.
bool MakeWatermarkThumbnail(HWND window, const vkr::bmp::Image& source, int depth,
                            std::vector<uint8_t>& out) {
    const int w = source.width, h = source.height;
    // The longer side becomes 128 and the other follows in proportion: 400 by 200 gives 128 by 64.
    // Smaller pictures are enlarged by the same rule. The lower bound of 1 keeps very narrow
    // pictures from rounding to a side of 0, for which no bitmap could be made.
    const int tw = h < w ? kThumbnailSide : std::max(1, w * kThumbnailSide / h);
    const int th = h < w ? std::max(1, h * kThumbnailSide / w) : kThumbnailSide;
    const std::vector<uint8_t> packed = vkr::bmp::writePacked(source);
    if (packed.size() < 40)
        return false;
    // The pixels begin after the 40-byte header and the colour table, so a source with 256 colours
    // has them at 40 + 1024 = 1064. Above 8 bits no table is counted.
    const size_t colours = source.bpp <= 8 ? source.palette.size() : 0;
    const size_t bitsAt = 40 + colours * 4;
    if (packed.size() < bitsAt)
        return false;
    HDC screen = GetDC(window);
    if (!screen)
        return false;
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, tw, th);
    bool ok = false;
    if (memory && bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        HPALETTE palette = nullptr, oldPalette = nullptr;
        const bool paletteDevice =
            GetDeviceCaps(screen, BITSPIXEL) <= 8 && (GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE);
        if (paletteDevice && (palette = CreateDibPalette(reinterpret_cast<const BITMAPINFOHEADER*>(packed.data())))) {
            oldPalette = SelectPalette(memory, palette, FALSE);
            RealizePalette(memory);
        }
        SetStretchBltMode(memory, COLORONCOLOR);
        StretchDIBits(memory, 0, 0, tw, th, 0, 0, w, h, packed.data() + bitsAt,
                      reinterpret_cast<const BITMAPINFO*>(packed.data()), DIB_RGB_COLORS, SRCCOPY);
        // GetDIBits requires that the bitmap is not selected into a device context, so the old
        // object goes back before the pixels are read.
        SelectObject(memory, old);
        if (oldPalette)
            SelectPalette(memory, oldPalette, FALSE);
        // Room is made for the full table of the target depth, 2 entries at 1 bit or 256 at 8
        // bits, as biClrUsed stays 0. A 128 by 64 thumbnail at 8 bits takes 40 + 1024 + 8192 =
        // 9256 bytes.
        const size_t tableBytes = size_t(1u << depth) * 4;
        const size_t stride = vkr::bmp::Image::strideFor(tw, depth);
        out.assign(40 + tableBytes + stride * size_t(th), 0);
        auto* info = reinterpret_cast<BITMAPINFO*>(out.data());
        info->bmiHeader.biSize = 40;
        info->bmiHeader.biWidth = tw;
        info->bmiHeader.biHeight = th;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biBitCount = WORD(depth);
        info->bmiHeader.biCompression = BI_RGB;
        ok = GetDIBits(screen, bitmap, 0, UINT(th), out.data() + 40 + tableBytes, info, DIB_RGB_COLORS) == th;
        info->bmiHeader.biSizeImage = DWORD(stride * size_t(th));
        if (palette)
            DeleteObject(palette);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(window, screen);
    return ok;
}

} // namespace

// Loads the picture of the selected watermark and colours it, or clears the coloured copy when no
// record is selected. The result is 1 in every case, so success has to be read from
// watermarkThumbnail.
int CCtrlGroup::UpdateWatermarkPicture() {
    if (!settings || !pageState)
        return 1;
    const int index = int(settings->GetWatermarkIndex());
    WatermarkRecord record{};
    if (index >= 0 && settings->GetWatermarkRecord(WORD(index), &record, sizeof record)) {
        if (LoadWatermarkPicture(record.bitmapPath, 260, index) == kFileTooLarge) {
            WCHAR text[260] = {}, caption[260] = {};
            if (HINSTANCE language = resources ? resources->LanguageModule() : nullptr) {
                LoadStringW(language, kTooLarge, text, 260);
                LoadStringW(language, kWatermarkPictureErrorCaption, caption, 260);
            }
            MessageBox(text, caption, MB_OK);
        }
    } else {
        pictureFreeBlock(pageState->watermarkThumbnail);
    }
    // The load frees the coloured copy before anything else, so a handle here means that this load
    // succeeded and not an earlier one.
    if (pageState->watermarkThumbnail)
        ColourWatermarkPicture();
    else
        settings->ResetColorDefaults();
    return 1;
}

// Finds the source bytes, takes the thumbnail from the entry's cache if that is still current, and
// otherwise decodes the source and writes the cache. On success both page state blocks are
// replaced. On failure watermarkThumbnail is null, while watermarkPicture may still hold the
// previous thumbnail, so test the former.
int CCtrlGroup::LoadWatermarkPicture(const WCHAR* path, size_t capacity, int index) {
    if (!settings || !pageState)
        return kNoMemory;
    pictureFreeBlock(pageState->watermarkThumbnail);
    WatermarkRecord record{};
    if (index < 0 || !settings->GetWatermarkRecord(WORD(index), &record, sizeof record))
        return kWatermarkPictureMissing;
    std::u16string bitmapPath;
    // The path may fill its buffer without a terminator, so the copy stops at the capacity as well
    // as at a zero; a null path gives an empty string.
    for (size_t i = 0; path && i < capacity && path[i]; ++i)
        bitmapPath.push_back(path[i]);
    int predefined = 0, total = 0;
    settings->GetPredefinedWatermarkCount(&predefined);
    settings->GetWatermarkCount(&total);
    const std::u16string entryCache(record.thumbnailPath, SafeStrLenW(record.thumbnailPath, 260));

    // The source: a predefined entry's cache, the bitmap file, or the common module's picture.
    std::vector<uint8_t> source;
    bool fromFile = true;
    int code = kWatermarkPictureMissing;
    // Predefined entries come first in the list. Each looks for its named cache in the folder of
    // the record's own thumbnail path; a text entry then falls back on its bitmap file and a
    // resource entry on the common module.
    if (index < predefined) {
        WCHAR name[260] = {};
        if (HINSTANCE language = resources ? resources->LanguageModule() : nullptr)
            LoadStringW(language, kPredefinedCacheNames + UINT(index), name, 260);
        if (name[0])
            code = readFile(cacheNameIn(entryCache, name).c_str(), kLargestBitmapFile, source);
        if (record.kind == kTextWatermark) {
            settings->CreateWatermarkBitmap(&record, WORD(index));
            if (code != kLoaded)
                code = readFile(bitmapPath.c_str(), kLargestBitmapFile, source);
        } else if (record.kind == kResourceWatermark && code != kLoaded) {
            // Resource bytes have no file whose date could be compared, so they skip the stamp and
            // cache checks and go straight to decoding.
            fromFile = false;
            HMODULE common = resources ? resources->CommonModule() : nullptr;
            HRSRC found = common ? FindResourceW(common, MAKEINTRESOURCEW(kWatermarkResourceBase + index),
                                                 MAKEINTRESOURCEW(kWatermarkResourceType))
                                 : nullptr;
            HGLOBAL loaded = found ? LoadResource(common, found) : nullptr;
            const auto* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
            if (!bytes)
                return kNoResource;
            source.assign(bytes, bytes + SizeofResource(common, found));
            code = kLoaded;
        }
    } else {
        code = readFile(bitmapPath.c_str(), kLargestBitmapFile, source);
    }
    if (code != kLoaded)
        return code;

    std::vector<uint8_t> picture;
    if (fromFile) {
        if (source.size() < 14)
            return kWatermarkPictureMissing;
        if (source[0] != 'B' || source[1] != 'M' || source.size() < 14 + 40)
            return kNotABitmap;
        // The cache stays in use when the bitmap file cannot be stamped, for instance because it
        // is absent. When size, date or time differ from the record, the new stamp is stored and
        // the old cache is passed over.
        bool useCache = true;
        BitmapStamp stamp;
        if (index < total && stampOf(bitmapPath.c_str(), stamp)) {
            if (stamp.size != uint64_t(uint32_t(record.bitmapFileSize)) || stamp.date != record.bitmapFileDate ||
                stamp.time != record.bitmapFileTime) {
                record.bitmapFileSize = int32_t(stamp.size);
                record.bitmapFileDate = stamp.date;
                record.bitmapFileTime = stamp.time;
                settings->SetWatermarkRecord(WORD(index), &record, sizeof record);
                useCache = false;
            }
        }
        // A cache that fails its check may have left bytes in `picture`. They must be cleared,
        // because an empty vector is what starts the decoding below.
        if (useCache && readCacheFile(entryCache.c_str(), picture))
            code = kLoaded;
        else
            picture.clear();
    }
    if (picture.empty()) {
        vkr::bmp::Image image;
        code = ParseWatermarkBitmap(source, image);
        if (code != kLoaded)
            return code;
        // Only a file watermark whose resourceId is not 1 keeps 256 colours. The rest become
        // two-colour pictures, whose table ColourWatermarkPicture can then recolour.
        const int depth = record.kind == kFileWatermark && record.resourceId != 1 ? 8 : 1;
        if (!MakeWatermarkThumbnail(dialog, image, depth, picture))
            return kNoMemory;
        writeCacheFile(entryCache.c_str(), picture);
    }
    // Both blocks are allocated before the old thumbnail is freed, so running out of memory leaves
    // the page state consistent. The working block stays zeroed until ColourWatermarkPicture fills
    // it.
    HGLOBAL thumbnail = blockOf(picture);
    HGLOBAL working = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, picture.size());
    if (!thumbnail || !working) {
        pictureFreeBlock(thumbnail);
        pictureFreeBlock(working);
        return kNoMemory;
    }
    pictureFreeBlock(pageState->watermarkPicture);
    pageState->watermarkPicture = thumbnail;
    pageState->watermarkThumbnail = working;
    return kLoaded;
}

// Colours only the table of the working copy and leaves the pixels alone, then records the
// picture's aspect. It needs both blocks of a successful load and returns without effect
// otherwise.
void CCtrlGroup::ColourWatermarkPicture() {
    if (!settings || !pageState || !pageState->watermarkPicture || !pageState->watermarkThumbnail)
        return;
    const size_t size = std::min(GlobalSize(pageState->watermarkPicture), GlobalSize(pageState->watermarkThumbnail));
    const auto* from = static_cast<const uint8_t*>(GlobalLock(pageState->watermarkPicture));
    auto* to = static_cast<uint8_t*>(GlobalLock(pageState->watermarkThumbnail));
    if (from && to && size >= 40) {
        // Starting from the untouched thumbnail each time keeps repeated calls from lightening a
        // table that was already lightened.
        std::memcpy(to, from, size);
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(to);
        auto* table = reinterpret_cast<RGBQUAD*>(to + header->biSize);
        // A biClrUsed of 0 means the full table, 256 entries at 8 bits, and above 8 bits there is
        // none. The second limit keeps the count inside the block whatever the header says.
        const size_t colours = std::min<size_t>(
            header->biClrUsed ? header->biClrUsed : header->biBitCount <= 8 ? (size_t(1) << header->biBitCount) : 0,
            (size - header->biSize) / sizeof(RGBQUAD));
        WatermarkRecord record{};
        settings->GetWatermarkRecord(WORD(settings->GetWatermarkIndex()), &record, sizeof record);
        if (header->biBitCount == 1 && colours >= 2) {
            RGBQUAD colour{0, 0, 0, 0};
            if (settings->GetColorKind() == 1)
                colour = RGBQUAD{record.color[0], record.color[1], record.color[2], 0};
            const int sum0 = table[0].rgbRed + table[0].rgbGreen + table[0].rgbBlue;
            const int sum1 = table[1].rgbRed + table[1].rgbGreen + table[1].rgbBlue;
            table[0] = sum1 < sum0 ? RGBQUAD{255, 255, 255, 0} : colour;
        }
        HDC screen = GetDC(nullptr);
        const int displayBits = screen ? GetDeviceCaps(screen, BITSPIXEL) : 32;
        if (screen)
            ReleaseDC(nullptr, screen);
        // Displays with fewer than 5 bits per pixel get the colours at full density. Otherwise a
        // channel of 200 at density 25 becomes 200 + 55 * 75 / 100 = 241, and density 0 gives
        // white.
        const int density = displayBits < 5 ? 100 : record.density;
        // Each channel moves towards white by the part of the density left out: black at 50 % is 127.
        if (density != 100)
            for (size_t i = 0; i < colours; ++i)
                for (BYTE* c : {&table[i].rgbRed, &table[i].rgbGreen, &table[i].rgbBlue})
                    *c = BYTE(*c + (255 - *c) * (100 - std::clamp(density, 0, 100)) / 100);
        const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
        // The aspect is the width as a percentage of the height: 128 by 64 gives 200 and 64 by 128
        // gives 50. A height of 0 is left out to avoid dividing by it.
        if (height > 0)
            settings->SetWatermarkAspect(header->biWidth * 100 / height);
    }
    if (from)
        GlobalUnlock(pageState->watermarkPicture);
    if (to)
        GlobalUnlock(pageState->watermarkThumbnail);
}
