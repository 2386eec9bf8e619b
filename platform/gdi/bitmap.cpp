// Bitmaps: DDBs, DIB sections, DIB transfers in and out, colour tables, palettes.
#include "gdi_internal.h"
#include "printer_dc.h"

#include "vkr/png.h"

#include <algorithm>
#include <cstring>

namespace vkr::gdi {

bool stretchFrom(DcObject& d, int x, int y, int w, int h, const Surface& s, bool monoDdb, COLORREF srcBk,
                 int sx, int sy, int sw, int sh, DWORD rop);

namespace {

// Size in bytes of a BITMAPINFO's header, masks and colour table; 0 when the header is not one we know.
size_t infoSize(const BITMAPINFO* bmi, UINT usage) {
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    size_t size = h.biSize;
    if (size == sizeof(BITMAPCOREHEADER)) {
        auto* c = reinterpret_cast<const BITMAPCOREHEADER*>(bmi);
        return size +
               (c->bcBitCount <= 8 ? (size_t(1) << c->bcBitCount) * (usage == DIB_PAL_COLORS ? 2 : 3) : 0);
    }
    if (size != 40 && size != 52 && size != 56 && size != 108 && size != 124)
        return 0;
    if (size == 40 && h.biCompression == BI_BITFIELDS)
        size += 12;
    size_t colours = h.biClrUsed;
    if (h.biBitCount <= 8) {
        if (colours == 0 || colours > (size_t(1) << h.biBitCount))
            colours = size_t(1) << h.biBitCount;
    } else if (colours > 256) {
        colours = 0;
    }
    return size + colours * (usage == DIB_PAL_COLORS ? 2 : 4);
}

size_t bitsSize(const BITMAPINFO* bmi) {
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize == sizeof(BITMAPCOREHEADER)) {
        auto* c = reinterpret_cast<const BITMAPCOREHEADER*>(bmi);
        return size_t(Surface::strideFor(c->bcWidth, c->bcBitCount)) * c->bcHeight;
    }
    if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4)
        return h.biSizeImage;
    int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if (h.biWidth <= 0 || h.biWidth > 0x7FFFFFF || height > 0x7FFFFFF)
        return 0;
    uint64_t n = uint64_t(Surface::strideFor(h.biWidth, h.biBitCount)) * uint64_t(height);
    return n > vkr::bmp::maxImageBytes ? 0 : size_t(n);
}

// Converts DIB_PAL_COLORS indices into RGB entries through the DC's palette.
std::vector<uint8_t> resolvePalColors(const BITMAPINFO* bmi, size_t size, const DcObject* dc) {
    std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(bmi),
                             reinterpret_cast<const uint8_t*>(bmi) + bmi->bmiHeader.biSize);
    size_t headerEnd = bmi->bmiHeader.biSize;
    if (headerEnd == 40 && bmi->bmiHeader.biCompression == BI_BITFIELDS)
        headerEnd += 12;
    out.assign(reinterpret_cast<const uint8_t*>(bmi), reinterpret_cast<const uint8_t*>(bmi) + headerEnd);
    size_t n = (size - headerEnd) / 2;
    auto* idx = reinterpret_cast<const WORD*>(reinterpret_cast<const uint8_t*>(bmi) + headerEnd);
    for (size_t i = 0; i < n; ++i) {
        PALETTEENTRY e{0, 0, 0, 0};
        if (dc && dc->st.palette && idx[i] < dc->st.palette->entries.size())
            e = dc->st.palette->entries[idx[i]];
        out.push_back(e.peBlue);
        out.push_back(e.peGreen);
        out.push_back(e.peRed);
        out.push_back(0);
    }
    return out;
}

bool parseInfo(const BITMAPINFO* bmi, UINT usage, const void* bits, const DcObject* dc, vkr::bmp::Image& img,
               bool withBits, std::string* error) {
    if (!bmi) {
        if (error)
            *error = "no bitmap information";
        return false;
    }
    size_t size = infoSize(bmi, usage);
    if (size == 0) {
        if (error)
            *error = "unsupported header";
        return false;
    }
    std::vector<uint8_t> info;
    std::span<const uint8_t> infoSpan(reinterpret_cast<const uint8_t*>(bmi), size);
    if (usage == DIB_PAL_COLORS && bmi->bmiHeader.biSize != sizeof(BITMAPCOREHEADER)) {
        info = resolvePalColors(bmi, size, dc);
        infoSpan = info;
    }
    if (!withBits || !bits) {
        // Header only: zeroed pixels of the described size.
        if (!vkr::bmp::readInfo(infoSpan, img, error))
            return false;
        img.bits.assign(size_t(img.stride()) * size_t(img.height), 0);
        return true;
    }
    size_t nbits = bitsSize(bmi);
    return vkr::bmp::readSplit(infoSpan, std::span<const uint8_t>(static_cast<const uint8_t*>(bits), nbits),
                               img, error);
}

} // namespace

std::shared_ptr<Surface> fromImage(vkr::bmp::Image img) {
    auto s = std::make_shared<Surface>();
    s->width = img.width;
    s->height = img.height;
    s->bpp = img.bpp;
    s->stride = img.stride();
    s->topDown = img.topDown;
    s->storage = std::move(img.bits);
    s->storage.resize(size_t(s->stride) * s->height);
    s->bits = s->storage.data();
    s->palette = img.palette;
    s->rMask = img.redMask;
    s->gMask = img.greenMask;
    s->bMask = img.blueMask;
    return s;
}

bool toImage(const Surface& s, vkr::bmp::Image& out) {
    out = vkr::bmp::Image{};
    out.width = s.width;
    out.height = s.height;
    out.bpp = uint16_t(s.bpp);
    out.topDown = s.topDown;
    out.palette = s.palette;
    if (s.bpp <= 8)
        out.palette.resize(size_t(1) << s.bpp, 0);
    out.redMask = s.rMask;
    out.greenMask = s.gMask;
    out.blueMask = s.bMask;
    out.bits.assign(s.bits, s.bits + size_t(s.stride) * s.height);
    return true;
}

std::shared_ptr<Surface> surfaceFromInfo(const BITMAPINFO* bmi, UINT usage, const void* bits,
                                         const DcObject* dc, bool withBits, std::string* error) {
    vkr::bmp::Image img;
    if (!parseInfo(bmi, usage, bits, dc, img, withBits, error))
        return nullptr;
    return fromImage(std::move(img));
}

namespace {
const uint32_t kVga[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                           0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The colour table GetDIBits hands out for a depth the bitmap does not have.
std::vector<uint32_t> defaultPalette(int bpp) {
    if (bpp == 1)
        return {0x000000, 0xFFFFFF};
    if (bpp == 4)
        return {std::begin(kVga), std::end(kVga)};
    std::vector<uint32_t> p(std::begin(kVga), std::begin(kVga) + 8);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back(uint32_t(r * 51) << 16 | uint32_t(g * 51) << 8 | uint32_t(b * 51));
    while (p.size() < 248)
        p.push_back(uint32_t((p.size() - 224) * 10) * 0x010101u);
    p.insert(p.end(), std::begin(kVga) + 8, std::end(kVga));
    return p;
}

std::shared_ptr<BitmapObject> newBitmap(std::shared_ptr<Surface> s, bool dib) {
    auto b = std::make_shared<BitmapObject>();
    b->surface = std::move(s);
    b->dibSection = dib;
    return b;
}

std::shared_ptr<Surface> ddb(int w, int h, int bpp) {
    auto s = std::make_shared<Surface>();
    if (!s->allocate(w, h, bpp, true))
        return nullptr;
    if (bpp == 1)
        s->palette = {0x000000, 0xFFFFFF};
    else if (bpp <= 8)
        s->palette = defaultPalette(bpp);
    return s;
}

// Copies pixels from `from` into `to` by colour (or raw when the formats agree).
void convertInto(const Surface& from, Surface& to, int fromY0, int toY0, int rows) {
    bool same = from.bpp == to.bpp &&
                (from.bpp > 8 ? (from.rMask == to.rMask && from.gMask == to.gMask && from.bMask == to.bMask)
                              : from.palette == to.palette);
    std::vector<uint32_t> lut;
    if (!same && from.bpp <= 8) {
        lut.resize(size_t(1) << from.bpp);
        for (size_t i = 0; i < lut.size(); ++i)
            lut[i] = to.fromColor(from.toColor(uint32_t(i)));
    }
    int w = std::min(from.width, to.width);
    std::vector<uint32_t> row(size_t(std::max(w, 1)));
    for (int r = 0; r < rows; ++r) {
        int fy = fromY0 + r, ty = toY0 + r;
        if (fy < 0 || fy >= from.height || ty < 0 || ty >= to.height)
            continue;
        if (same) {
            // Equal formats: the whole bytes of the row at once, a pixel that shares its byte with the
            // padding by itself, so the padding bits stay as they are.
            const size_t whole = size_t(w) * size_t(from.bpp) / 8;
            const int done = static_cast<int>(whole * 8 / size_t(from.bpp));
            std::memcpy(to.row(ty), from.row(fy), whole);
            from.readRow(fy, done, w - done, row.data());
            to.writeRow(ty, done, w - done, row.data());
            continue;
        }
        from.readRow(fy, 0, w, row.data());
        if (!same)
            for (int x = 0; x < w; ++x)
                row[size_t(x)] =
                    lut.empty() ? to.fromColor(from.toColor(row[size_t(x)])) : lut[row[size_t(x)]];
        to.writeRow(ty, 0, w, row.data());
    }
}
} // namespace

std::shared_ptr<Surface> surfaceOf(HBITMAP h) {
    auto b = get<BitmapObject>(h);
    return b ? b->surface : nullptr;
}

} // namespace vkr::gdi

using namespace vkr::gdi;
#define LOCKED std::lock_guard guard_(lock())

HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
    if (w <= 0 || h <= 0 || planes != 1 ||
        (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = ddb(w, h, int(bpp));
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (bits) {
        // DDB rows are padded to 16 bits.
        size_t src = ((size_t(w) * bpp + 15) / 16) * 2;
        for (int y = 0; y < h; ++y)
            std::memcpy(s->row(y), static_cast<const uint8_t*>(bits) + src * y,
                        std::min<size_t>(src, s->stride));
    }
    return static_cast<HBITMAP>(insert(newBitmap(s, false)));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    LOCKED;
    auto d = dc(hdc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int bpp = 32;
    std::shared_ptr<Surface> s;
    if (d->kind == DcKind::Memory && d->st.bitmap) {
        const Surface& cur = *d->st.bitmap->surface;
        bpp = cur.bpp;
        s = ddb(cx, cy, bpp);
        if (s && bpp <= 8 && bpp != 1)
            s->palette = cur.palette;
        if (s && bpp > 8) {
            s->rMask = cur.rMask;
            s->gMask = cur.gMask;
            s->bMask = cur.bMask;
        }
    } else {
        s = ddb(cx, cy, bpp);
    }
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<HBITMAP>(insert(newBitmap(s, false)));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** ppvBits, HANDLE, DWORD) {
    LOCKED;
    if (ppvBits)
        *ppvBits = nullptr;
    if (!bmi || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD comp = bmi->bmiHeader.biSize >= 40 ? bmi->bmiHeader.biCompression : BI_RGB;
    if (comp != BI_RGB && comp != BI_BITFIELDS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto d = hdc ? dc(hdc) : nullptr;
    std::string err;
    auto s = surfaceFromInfo(bmi, usage, nullptr, d.get(), false, &err);
    if (!s) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ppvBits)
        *ppvBits = s->bits;
    return static_cast<HBITMAP>(insert(newBitmap(s, true)));
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* bits,
                       const BITMAPINFO* pbmi, UINT usage) {
    LOCKED;
    if (!pbmih) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int w, h;
    if (pbmih->biSize == sizeof(BITMAPCOREHEADER)) {
        auto* c = reinterpret_cast<const BITMAPCOREHEADER*>(pbmih);
        w = c->bcWidth;
        h = c->bcHeight;
    } else {
        w = pbmih->biWidth;
        h = pbmih->biHeight < 0 ? -pbmih->biHeight : pbmih->biHeight;
    }
    auto d = hdc ? dc(hdc) : nullptr;
    // A DIB given with a two-colour table of black and white becomes a monochrome DDB; others full colour.
    int bpp = 32;
    if (pbmih->biSize >= 40 && pbmih->biBitCount == 1 && pbmi) {
        const RGBQUAD* t = pbmi->bmiColors;
        if (usage == DIB_RGB_COLORS && (t[0].rgbRed | t[0].rgbGreen | t[0].rgbBlue) == 0 &&
            (t[1].rgbRed & t[1].rgbGreen & t[1].rgbBlue) == 255)
            bpp = 1;
    }
    auto s = ddb(w, h, bpp);
    if (!s) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((flInit & CBM_INIT) && bits && pbmi) {
        auto src = surfaceFromInfo(pbmi, usage, bits, d.get(), true);
        if (!src) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        convertInto(*src, *s, 0, 0, s->height);
    }
    return static_cast<HBITMAP>(insert(newBitmap(s, false)));
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO bmi, UINT usage) {
    LOCKED;
    auto b = get<BitmapObject>(hbm);
    if (!b || !bmi || !dc(hdc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Surface& s = *b->surface;
    BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize != sizeof(BITMAPINFOHEADER) && h.biSize != sizeof(BITMAPV4HEADER) &&
        h.biSize != sizeof(BITMAPV5HEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (h.biBitCount == 0) {
        // Describe the bitmap.
        h.biWidth = s.width;
        h.biHeight = s.height;
        h.biPlanes = 1;
        h.biBitCount = WORD(s.bpp);
        h.biCompression = (s.rMask | s.gMask | s.bMask) ? BI_BITFIELDS : BI_RGB;
        h.biSizeImage = s.stride * uint32_t(s.height);
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        if (h.biCompression == BI_BITFIELDS) {
            auto* m = reinterpret_cast<DWORD*>(bmi->bmiColors);
            m[0] = s.rMask;
            m[1] = s.gMask;
            m[2] = s.bMask;
        }
        return 1;
    }
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool rle = h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4;
    if ((h.biCompression == BI_RLE8 && bpp != 8) || (h.biCompression == BI_RLE4 && bpp != 4) ||
        (h.biCompression == BI_BITFIELDS && bpp != 16 && bpp != 32) ||
        (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS && !rle)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int w = h.biWidth > 0 ? h.biWidth : s.width;
    bool topDown = h.biHeight < 0 && !rle;
    int height = h.biHeight != 0 ? (h.biHeight < 0 ? -h.biHeight : h.biHeight) : s.height;
    // The target layout.
    Surface out;
    if (!out.allocate(w, height, bpp, topDown)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (bpp <= 8)
        out.palette = (s.bpp == bpp && !s.palette.empty()) ? s.palette : defaultPalette(bpp);
    if (out.palette.size() < (size_t(1) << bpp) && bpp <= 8)
        out.palette.resize(size_t(1) << bpp, 0);
    if (h.biCompression == BI_BITFIELDS) {
        auto* m = reinterpret_cast<DWORD*>(bmi->bmiColors);
        if (m[0] == 0 && m[1] == 0 && m[2] == 0) {
            m[0] = bpp == 16 ? 0xF800 : 0xFF0000;
            m[1] = bpp == 16 ? 0x07E0 : 0xFF00;
            m[2] = bpp == 16 ? 0x001F : 0xFF;
        }
        out.rMask = m[0];
        out.gMask = m[1];
        out.bMask = m[2];
    }
    if (bpp <= 8 && usage == DIB_RGB_COLORS) {
        for (size_t i = 0; i < out.palette.size(); ++i) {
            uint32_t c = out.palette[i];
            bmi->bmiColors[i] = {BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0};
        }
    }
    h.biPlanes = 1;
    if (bpp <= 8)
        h.biClrUsed = 0;
    // Convert the whole picture (rows by colour), then hand out the requested scan lines.
    convertInto(s, out, 0, 0, std::min(height, s.height));
    if (rle) {
        vkr::bmp::Image img;
        toImage(out, img);
        auto data =
            vkr::bmp::encodeRle(img, bpp == 8 ? vkr::bmp::Compression::Rle8 : vkr::bmp::Compression::Rle4);
        if (!lpvBits) {
            h.biSizeImage = DWORD(data.size());
            return height;
        }
        if (h.biSizeImage < data.size()) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpvBits, data.data(), data.size());
        h.biSizeImage = DWORD(data.size());
        return height;
    }
    h.biSizeImage = out.stride * uint32_t(height);
    if (!lpvBits)
        return height;
    if (start >= UINT(height))
        return 0;
    UINT lines = std::min<UINT>(cLines, UINT(height) - start);
    // Scan line n counts from the bottom of a bottom-up DIB and from the top of a top-down one.
    for (UINT i = 0; i < lines; ++i) {
        UINT scan = start + i;
        int y = topDown ? int(scan) : height - 1 - int(scan);
        std::memcpy(static_cast<uint8_t*>(lpvBits) + size_t(i) * out.stride, out.row(y), out.stride);
    }
    return int(lines);
}

namespace {
// Decodes `lines` scan lines starting at scan `start` of a DIB into a surface of the DIB's full height.
std::shared_ptr<Surface> decodeScans(const BITMAPINFO* bmi, UINT usage, const void* bits, const DcObject* d,
                                     UINT start, UINT lines) {
    if (!bmi || bmi->bmiHeader.biSize < 40)
        return surfaceFromInfo(bmi, usage, bits, d, true);
    LONG height = bmi->bmiHeader.biHeight;
    LONG full = height < 0 ? -height : height;
    bool rle = bmi->bmiHeader.biCompression == BI_RLE8 || bmi->bmiHeader.biCompression == BI_RLE4;
    if (rle || (start == 0 && LONG(lines) >= full))
        return surfaceFromInfo(bmi, usage, bits, d, true);
    if (start >= UINT(full) || lines == 0)
        return nullptr;
    lines = std::min<UINT>(lines, UINT(full) - start);
    // Decode the given band alone, then place it.
    size_t size = infoSize(bmi, usage);
    if (!size)
        return nullptr;
    std::vector<uint8_t> info(reinterpret_cast<const uint8_t*>(bmi),
                              reinterpret_cast<const uint8_t*>(bmi) + size);
    auto* ih = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    ih->biHeight = height < 0 ? -LONG(lines) : LONG(lines);
    ih->biSizeImage = 0;
    auto band = surfaceFromInfo(reinterpret_cast<const BITMAPINFO*>(info.data()), usage, bits, d, true);
    if (!band)
        return nullptr;
    auto whole = std::make_shared<Surface>();
    if (!whole->allocate(band->width, int(full), band->bpp, height < 0))
        return nullptr;
    whole->palette = band->palette;
    whole->rMask = band->rMask;
    whole->gMask = band->gMask;
    whole->bMask = band->bMask;
    for (UINT i = 0; i < lines; ++i) {
        UINT scan = start + i;
        int y = height < 0 ? int(scan) : int(full) - 1 - int(scan);
        int by = height < 0 ? int(i) : int(lines) - 1 - int(i);
        std::memcpy(whole->row(y), band->row(by), whole->stride);
    }
    return whole;
}
} // namespace

int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* bits, const BITMAPINFO* bmi,
              UINT use) {
    LOCKED;
    auto b = get<BitmapObject>(hbm);
    auto d = hdc ? dc(hdc) : nullptr;
    if (!b || !bits || !bmi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto src = decodeScans(bmi, use, bits, d.get(), start, cLines);
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LONG full = src->height;
    UINT lines = std::min<UINT>(cLines, UINT(std::max<LONG>(0, full - LONG(start))));
    Surface& t = *b->surface;
    for (UINT i = 0; i < lines; ++i) {
        UINT scan = start + i;
        int y = src->topDown ? int(scan) : int(full) - 1 - int(scan);
        convertInto(*src, t, y, y, 1);
    }
    return int(lines);
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan,
                      UINT cLines, const void* bits, const BITMAPINFO* bmi, UINT use) {
    LOCKED;
    auto d = dc(hdc);
    if (!d || !bits || !bmi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto src = decodeScans(bmi, use, bits, d.get(), startScan, cLines);
    if (!src)
        return 0;
    // Source y counts from the bottom of a bottom-up DIB.
    int top = src->topDown ? ySrc : src->height - ySrc - int(h);
    // Only the given scan lines are drawn.
    UINT lines = std::min<UINT>(cLines, UINT(std::max(0, src->height - int(startScan))));
    int bandTop = src->topDown ? int(startScan) : src->height - int(startScan) - int(lines);
    int from = std::max(top, bandTop), to = std::min(top + int(h), bandTop + int(lines));
    if (from < to) {
        int saved = d->st.stretchMode;
        d->st.stretchMode = COLORONCOLOR;
        stretchFrom(*d, xDest, yDest + (from - top), int(w), to - from, *src, false, 0, xSrc, from, int(w),
                    to - from, SRCCOPY);
        d->st.stretchMode = saved;
    }
    return int(lines);
}

namespace {
// A surface over the caller's own rows of an uncompressed 24- or 32-bit DIB, which read as they are.
bool borrowRows(const BITMAPINFO* bmi, UINT usage, const void* bits, Surface& out) {
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (usage != DIB_RGB_COLORS || h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB ||
        (h.biBitCount != 24 && h.biBitCount != 32) || h.biPlanes != 1)
        return false;
    const size_t info = infoSize(bmi, usage), rows = bitsSize(bmi);
    vkr::bmp::Image img;
    if (!info || !rows || h.biWidth <= 0 || h.biHeight == 0 ||
        !vkr::bmp::readInfo(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bmi), info), img))
        return false;
    out.width = img.width;
    out.height = img.height;
    out.bpp = img.bpp;
    out.stride = img.stride();
    out.topDown = img.topDown;
    if (size_t(out.stride) * size_t(out.height) != rows)
        return false;
    out.bits = static_cast<uint8_t*>(const_cast<void*>(bits));
    return true;
}
} // namespace

int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                  int SrcWidth, int SrcHeight, const void* bits, const BITMAPINFO* bmi, UINT usage,
                  DWORD rop) {
    LOCKED;
    auto d = dc(hdc);
    if (!d || !bmi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uint8_t code = uint8_t(rop >> 16);
    if (!(((code >> 2) ^ code) & 0x33))
        return PatBlt(hdc, xDest, yDest, DestWidth, DestHeight, rop) ? std::abs(SrcHeight) : 0;
    if (!bits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Plain deep rows are read where the caller holds them, for the length of the call; others decoded.
    Surface borrowed;
    std::shared_ptr<Surface> decoded;
    const Surface* src = &borrowed;
    const Surface* target = d->target();
    auto overlaps = [&] {
        const auto* b = static_cast<const uint8_t*>(bits);
        return target && target->bits && b < target->bits + size_t(target->stride) * target->height &&
               target->bits < b + size_t(borrowed.stride) * borrowed.height;
    };
    // Rows that are the destination's own are read from a copy.
    if (!borrowRows(bmi, usage, bits, borrowed) || overlaps()) {
        decoded = surfaceFromInfo(bmi, usage, bits, d.get(), true);
        if (!decoded) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        src = decoded.get();
    }
    int top = src->topDown ? ySrc : src->height - ySrc - SrcHeight;
    if (!stretchFrom(*d, xDest, yDest, DestWidth, DestHeight, *src, false, 0, xSrc, top, SrcWidth, SrcHeight,
                     rop))
        return 0;
    return std::abs(SrcHeight);
}

UINT GetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, RGBQUAD* q) {
    LOCKED;
    auto d = dc(hdc);
    if (!d || !d->st.bitmap || !q)
        return 0;
    const Surface& s = *d->st.bitmap->surface;
    if (s.bpp > 8 || iStart >= s.palette.size())
        return 0;
    UINT n = std::min<UINT>(cEntries, UINT(s.palette.size()) - iStart);
    for (UINT i = 0; i < n; ++i) {
        uint32_t c = s.palette[iStart + i];
        q[i] = {BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0};
    }
    return n;
}

UINT SetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, const RGBQUAD* q) {
    LOCKED;
    auto d = dc(hdc);
    if (!d || !d->st.bitmap || !q || !d->st.bitmap->dibSection)
        return 0;
    Surface& s = *d->st.bitmap->surface;
    if (s.bpp > 8)
        return 0;
    size_t max = size_t(1) << s.bpp;
    if (iStart >= max)
        return 0;
    UINT n = std::min<UINT>(cEntries, UINT(max) - iStart);
    if (s.palette.size() < iStart + n)
        s.palette.resize(iStart + n, 0);
    for (UINT i = 0; i < n; ++i)
        s.palette[iStart + i] = uint32_t(q[i].rgbRed) << 16 | uint32_t(q[i].rgbGreen) << 8 | q[i].rgbBlue;
    return n;
}

LONG GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits) {
    LOCKED;
    auto b = get<BitmapObject>(hbit);
    if (!b || cb < 0)
        return 0;
    const Surface& s = *b->surface;
    size_t row = ((size_t(s.width) * s.bpp + 15) / 16) * 2;
    size_t total = row * s.height;
    if (!lpvBits)
        return LONG(total);
    size_t n = std::min(total, size_t(cb));
    for (size_t y = 0; y * row < n; ++y)
        std::memcpy(static_cast<uint8_t*>(lpvBits) + y * row, s.row(int(y)), std::min(row, n - y * row));
    return LONG(n);
}

LONG SetBitmapBits(HBITMAP hbm, DWORD cb, const void* pvBits) {
    LOCKED;
    auto b = get<BitmapObject>(hbm);
    if (!b || !pvBits)
        return 0;
    Surface& s = *b->surface;
    size_t row = ((size_t(s.width) * s.bpp + 15) / 16) * 2;
    size_t n = std::min(row * s.height, size_t(cb));
    for (size_t y = 0; y * row < n; ++y)
        std::memcpy(s.row(int(y)), static_cast<const uint8_t*>(pvBits) + y * row, std::min(row, n - y * row));
    return LONG(n);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    LOCKED;
    auto d = dc(hdc);
    if (!d)
        return CLR_INVALID;
    Surface* s = d->target();
    POINT p = d->toDevice(x, y);
    if (!s || p.x < 0 || p.y < 0 || p.x >= s->width || p.y >= s->height)
        return CLR_INVALID;
    if (d->st.clip && !d->st.clip->contains(p.x, p.y))
        return CLR_INVALID;
    return s->toColor(s->get(p.x, p.y));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    LOCKED;
    auto d = dc(hdc);
    if (!d)
        return CLR_INVALID;
    Surface* s = d->target();
    POINT p = d->toDevice(x, y);
    if (prn::active(*d)) {
        // A pixel of the page is a one-pixel fill for the graphics module.
        BrushObject dot;
        dot.color = resolveColor(*d, color);
        bool ok = prn::blt(*d, {p.x, p.y, p.x + 1, p.y + 1}, nullptr, {}, false, nullptr, {}, &dot, 0xF0F0);
        return ok ? dot.color : CLR_INVALID;
    }
    if (!s || p.x < 0 || p.y < 0 || p.x >= s->width || p.y >= s->height)
        return CLR_INVALID;
    if (d->st.clip && !d->st.clip->contains(p.x, p.y))
        return CLR_INVALID;
    uint32_t v = s->fromColor(resolveColor(*d, color));
    s->set(p.x, p.y, v);
    return s->toColor(v);
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color) {
    return SetPixel(hdc, x, y, color) != CLR_INVALID;
}

// ---------------------------------------------------------------------------------------------------
// Palettes.

HPALETTE CreatePalette(const LOGPALETTE* lp) {
    if (!lp || lp->palNumEntries == 0 || lp->palVersion != 0x300) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<PaletteObject>();
    p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    return static_cast<HPALETTE>(insert(p));
}

HPALETTE SelectPalette(HDC hdc, HPALETTE hPal, BOOL) {
    LOCKED;
    auto d = dc(hdc);
    auto p = get<PaletteObject>(hPal);
    if (!d || !p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HPALETTE old = static_cast<HPALETTE>(d->st.hPalette);
    d->st.palette = p;
    d->st.hPalette = hPal;
    return old;
}

UINT RealizePalette(HDC hdc) {
    LOCKED;
    auto d = dc(hdc);
    if (!d)
        return GDI_ERROR;
    // True-colour devices have nothing to realise; a palette DIB in a memory DC keeps its own table.
    return d->st.palette ? UINT(d->st.palette->entries.size()) : 0;
}

UINT GetNearestPaletteIndex(HPALETTE h, COLORREF color) {
    LOCKED;
    auto p = get<PaletteObject>(h);
    if (!p || p->entries.empty())
        return CLR_INVALID;
    UINT best = 0;
    int64_t bestD = INT64_MAX;
    for (size_t i = 0; i < p->entries.size(); ++i) {
        auto& e = p->entries[i];
        int dr = int(e.peRed) - GetRValue(color), dg = int(e.peGreen) - GetGValue(color),
            db = int(e.peBlue) - GetBValue(color);
        int64_t dd = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
        if (dd < bestD) {
            bestD = dd;
            best = UINT(i);
        }
    }
    return best;
}

UINT GetPaletteEntries(HPALETTE h, UINT iStart, UINT n, LPPALETTEENTRY out) {
    LOCKED;
    auto p = get<PaletteObject>(h);
    if (!p)
        return 0;
    if (!out)
        return UINT(p->entries.size());
    if (iStart >= p->entries.size())
        return 0;
    n = std::min<UINT>(n, UINT(p->entries.size()) - iStart);
    std::copy_n(p->entries.begin() + iStart, n, out);
    return n;
}

UINT SetPaletteEntries(HPALETTE h, UINT iStart, UINT n, const PALETTEENTRY* in) {
    LOCKED;
    auto p = get<PaletteObject>(h);
    if (!p || p->stock || !in || iStart >= p->entries.size())
        return 0;
    n = std::min<UINT>(n, UINT(p->entries.size()) - iStart);
    std::copy_n(in, n, p->entries.begin() + iStart);
    return n;
}

COLORREF GetNearestColor(HDC hdc, COLORREF color) {
    LOCKED;
    auto d = dc(hdc);
    if (!d)
        return CLR_INVALID;
    Surface* s = d->target();
    COLORREF c = resolveColor(*d, color);
    return s ? s->toColor(s->fromColor(c)) : c;
}

// ---------------------------------------------------------------------------------------------------
// PNG views of bitmaps and DCs.

namespace vkr::png {

bool writeBitmap(const std::filesystem::path& path, HBITMAP bitmap) {
    std::lock_guard g(lock());
    auto s = surfaceOf(bitmap);
    if (!s)
        return false;
    vkr::bmp::Image img;
    toImage(*s, img);
    return writeImage(path, img);
}

bool writeDC(const std::filesystem::path& path, HDC hdc) {
    std::lock_guard g(lock());
    auto d = dc(hdc);
    Surface* s = d ? d->target() : nullptr;
    if (!s)
        return false;
    vkr::bmp::Image img;
    toImage(*s, img);
    return writeImage(path, img);
}

} // namespace vkr::png
