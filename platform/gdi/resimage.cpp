// Bitmaps, icons and cursors from module resources. Resource data comes from outside modules: every
// directory entry, header and size is checked against the resource's bytes.
#include "gdi_internal.h"

#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/resources.h"
#include "vkr/win/modules.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace vkr::gdi {
std::shared_ptr<Surface> surfaceOf(HBITMAP h);

namespace {

// Read byte by byte, so the pointer needs no alignment and the value is little-endian: the bytes
// 0x28 0x00 give 40.
uint16_t rd16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Nearest-neighbour scaling. The source surface itself comes back when the size already matches,
// is not positive, or cannot be allocated, so the result may be shared and may not have the size
// asked for.
std::shared_ptr<Surface> scaled(const std::shared_ptr<Surface>& s, int w, int h) {
    if (!s || (s->width == w && s->height == h) || w <= 0 || h <= 0)
        return s;
    auto t = std::make_shared<Surface>();
    if (!t->allocate(w, h, s->bpp, true))
        return s;
    // Pixel values are copied unconverted, so they need the source's palette and masks to keep
    // their meaning. Going from 32 to 16 pixels wide, x 5 reads column 10 and x 15 column 30.
    t->palette = s->palette;
    t->rMask = s->rMask;
    t->gMask = s->gMask;
    t->bMask = s->bMask;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t->set(x, y, s->get(int(int64_t(x) * s->width / w), int(int64_t(y) * s->height / h)));
    return t;
}

// An icon image: a PNG, or a DIB of twice the icon's height (colour rows, then the AND mask).
bool parseIconImage(const uint8_t* data, size_t size, std::shared_ptr<Surface>& color,
                    std::shared_ptr<Surface>& mask) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&img, data, size))
            return false;
        // The format must be set between the two read calls. BGRA puts alpha in the top byte of a
        // 32-bit pixel, which the mask loop below tests.
        img.format = PNG_FORMAT_BGRA;
        if (img.width == 0 || img.height == 0 || img.width > 1024 || img.height > 1024) {
            png_image_free(&img);
            return false;
        }
        color = std::make_shared<Surface>();
        color->allocate(int(img.width), int(img.height), 32, true);
        if (!png_image_finish_read(&img, nullptr, color->bits, int(color->stride), nullptr)) {
            png_image_free(&img);
            return false;
        }
        // The PNG brings no AND mask, so one is made from alpha: 1 only where alpha is 0. Partly
        // transparent pixels get 0, like opaque ones.
        mask = std::make_shared<Surface>();
        mask->allocate(color->width, color->height, 1, true);
        mask->palette = {0x000000, 0xFFFFFF};
        for (int y = 0; y < color->height; ++y)
            for (int x = 0; x < color->width; ++x)
                mask->set(x, y, (color->get(x, y) >> 24) ? 0 : 1);
        return true;
    }
    // Only the 40-byte header is accepted, and the size is checked before its first field is read.
    if (size < sizeof(BITMAPINFOHEADER) || rd32(data) != sizeof(BITMAPINFOHEADER))
        return false;
    int32_t width = int32_t(rd32(data + 4)), height2 = int32_t(rd32(data + 8));
    uint16_t bpp = rd16(data + 14);
    // The height counts both halves, so it must be even: 64 means a 32-row icon. Negative heights
    // are refused.
    if (width <= 0 || width > 1024 || height2 <= 0 || height2 > 2048 || (height2 & 1))
        return false;
    int h = height2 / 2;
    // The colour half is read as a DIB of the icon's own height; its bits must fit in the data.
    std::vector<uint8_t> info(data, data + sizeof(BITMAPINFOHEADER));
    // The copied header gets the halved height at offset 8. The image size at offset 20 is
    // cleared, because it may count both halves. The caller's bytes stay unchanged.
    int32_t hh = h;
    std::memcpy(info.data() + 8, &hh, 4);
    uint32_t zero = 0;
    std::memcpy(info.data() + 20, &zero, 4);
    uint32_t clrUsed = rd32(data + 32);
    // A colour count of 0 means a full table: at 4 bpp that is 16 entries, so the pixels start at
    // 40 + 64 = 104. Above 8 bpp no table is counted.
    size_t colours = bpp <= 8 ? (clrUsed && clrUsed <= (1u << bpp) ? clrUsed : (1u << bpp)) : 0;
    size_t tableEnd = sizeof(BITMAPINFOHEADER) + colours * 4;
    if (bpp <= 8 && clrUsed > (1u << bpp))
        return false;
    if (tableEnd > size)
        return false;
    info.insert(info.end(), data + sizeof(BITMAPINFOHEADER), data + tableEnd);
    size_t xorBytes = size_t(Surface::strideFor(width, bpp)) * h;
    size_t andBytes = size_t(Surface::strideFor(width, 1)) * h;
    // The subtraction cannot wrap because tableEnd was checked against size above. At 32 by 32 and
    // 4 bpp this asks for 512 colour bytes and 128 mask bytes; an image without its whole mask is
    // refused.
    if (size - tableEnd < xorBytes + andBytes)
        return false;
    bmp::Image xorImg, andImg;
    if (!bmp::readSplit(info, std::span<const uint8_t>(data + tableEnd, xorBytes), xorImg))
        return false;
    color = fromImage(std::move(xorImg));
    andImg.palette = {0x000000, 0xFFFFFF};
    andImg.allocate(width, h, 1, false);
    std::memcpy(andImg.bits.data(), data + tableEnd + xorBytes, andBytes);
    mask = fromImage(std::move(andImg));
    return true;
}

// Callers hold the lock. A cx or cy of 0 or less keeps the image's own size. The hot spot is
// scaled with the image: 8 in a 32-wide cursor made 64 wide becomes 16.
HICON makeIcon(std::shared_ptr<Surface> color, std::shared_ptr<Surface> mask, bool icon, int hx, int hy,
               int cx, int cy) {
    int w = cx > 0 ? cx : color->width, h = cy > 0 ? cy : color->height;
    auto o = std::make_shared<IconObject>();
    o->icon = icon;
    o->hotX = DWORD(int64_t(hx) * w / std::max(1, color->width));
    o->hotY = DWORD(int64_t(hy) * h / std::max(1, color->height));
    o->color = scaled(color, w, h);
    o->mask = scaled(mask, w, h);
    return static_cast<HICON>(insert(o));
}

} // namespace
} // namespace vkr::gdi

using namespace vkr::gdi;
// The functions below read and decode their input first and take the lock only to build, register
// or label the object.
#define LOCKED std::lock_guard guard_(lock())

int LookupIconIdFromDirectoryEx(PBYTE dir, BOOL icon, int cx, int cy, UINT) {
    // A directory of at least its header; the caller vouches for the entries' room only by the count,
    // so callers inside this area pass a checked size (see below).
    if (!dir)
        return 0;
    uint16_t type = rd16(dir + 2), count = rd16(dir + 4);
    if (rd16(dir) != 0 || type != (icon ? 1 : 2) || count == 0)
        return 0;
    if (cx == 0)
        cx = 32;
    if (cy == 0)
        cy = 32;
    int best = 0, bestScore = INT32_MAX, bestBpp = -1;
    for (uint16_t i = 0; i < count; ++i) {
        // Six header bytes, then 14 per entry. Icon entries hold sizes in single bytes, where 0
        // means 256; cursor entries hold words, and their height counts both halves.
        const uint8_t* e = dir + 6 + size_t(i) * 14;
        int w, h, bpp;
        if (icon) {
            w = e[0] ? e[0] : 256;
            h = e[1] ? e[1] : 256;
        } else {
            w = rd16(e);
            h = rd16(e + 2) / 2;
        }
        bpp = rd16(e + 6);
        // The closest size wins, then the deeper image: for 32 by 32, images of 16 by 16 and 48 by
        // 48 both score 32, so bpp decides. On a full tie the earlier entry stays.
        int score = std::abs(w - cx) + std::abs(h - cy);
        if (score < bestScore || (score == bestScore && bpp > bestBpp)) {
            bestScore = score;
            bestBpp = bpp;
            best = rd16(e + 12);
        }
    }
    return best;
}

HICON CreateIconFromResourceEx(PBYTE data, DWORD size, BOOL icon, DWORD, int cx, int cy, UINT) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int hx = 0, hy = 0;
    if (!icon) {
        // Cursors start with their hot spot.
        if (size < 4) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        hx = rd16(data);
        hy = rd16(data + 2);
        // The image starts after the hot spot. Without the check above, size would wrap here, as
        // it is unsigned.
        data += 4;
        size -= 4;
    }
    std::shared_ptr<Surface> color, mask;
    if (!parseIconImage(data, size, color, mask)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    LOCKED;
    return makeIcon(color, mask, icon, hx, hy, cx, cy);
}

namespace {

// Points at what LockResource returned; nothing is copied, and nothing here frees it.
struct ResourceBytes {
    const uint8_t* data = nullptr;
    DWORD size = 0;
};

bool resource(HINSTANCE inst, LPCWSTR name, LPCWSTR type, ResourceBytes& out) {
    HRSRC r = FindResourceW(inst, name, type);
    if (!r)
        return false;
    HGLOBAL g = LoadResource(inst, r);
    out.data = static_cast<const uint8_t*>(LockResource(g));
    out.size = SizeofResource(inst, r);
    return out.data != nullptr;
}

HANDLE iconFromResources(HINSTANCE inst, LPCWSTR name, bool icon, int cx, int cy, UINT flags) {
    ResourceBytes dir;
    if (!resource(inst, name, icon ? RT_GROUP_ICON : RT_GROUP_CURSOR, dir)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // LookupIconIdFromDirectoryEx relies on the entry count, so the directory must hold all its
    // entries: three need 6 + 3 * 14 = 48 bytes.
    if (dir.size < 6 || dir.size < 6 + size_t(rd16(dir.data + 4)) * 14) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if ((flags & LR_DEFAULTSIZE) && cx == 0)
        cx = 32;
    if ((flags & LR_DEFAULTSIZE) && cy == 0)
        cy = 32;
    // The search size is kept apart from cx and cy. When both are 0 they stay so, and makeIcon
    // then keeps the chosen image's own size.
    int lookW = cx, lookH = cy;
    if (cx == 0 && cy == 0) {
        // Without a size the first image's own size is taken.
        const uint8_t* e = dir.data + 6;
        lookW = icon ? (e[0] ? e[0] : 256) : rd16(e);
        lookH = icon ? (e[1] ? e[1] : 256) : rd16(e + 2) / 2;
    }
    int id = LookupIconIdFromDirectoryEx(const_cast<PBYTE>(dir.data), icon, lookW, lookH, flags);
    ResourceBytes img;
    if (!id || !resource(inst, MAKEINTRESOURCEW(id), icon ? RT_ICON : RT_CURSOR, img)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    HICON made =
        CreateIconFromResourceEx(const_cast<PBYTE>(img.data), img.size, icon, 0x00030000, cx, cy, flags);
    if (made) {
        // Where it came from, which the notification area shows as the icon's identity.
        WCHAR file[MAX_PATH] = {};
        DWORD n = GetModuleFileNameW(inst, file, MAX_PATH);
        std::u16string path(file, n);
        size_t slash = path.find_last_of(u"\\/");
        std::string module = vkr::toUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
        // A numeric name is an id held in the pointer and must not be read as a string. Icon 101
        // of app.exe gets the origin app.exe#101.
        std::string res =
            IS_INTRESOURCE(name) ? std::to_string((uintptr_t)name) : vkr::toUtf8(vkr::view(name));
        LOCKED;
        // CreateIconFromResourceEx has already let go of the lock, so the handle is looked up
        // again and may be gone.
        if (auto o = get<IconObject>(made))
            o->origin = module + "#" + res;
    }
    return made;
}

} // namespace

HBITMAP loadBitmapResource(HINSTANCE inst, LPCWSTR name, int cx, int cy, UINT flags) {
    ResourceBytes r;
    if (!resource(inst, name, RT_BITMAP, r)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    vkr::bmp::Image img;
    if (!vkr::bmp::readPacked(std::span<const uint8_t>(r.data, r.size), img)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    LOCKED;
    auto s = scaled(fromImage(img), cx > 0 ? cx : img.width, cy > 0 ? cy : img.height);
    // Palette order matters for the kind chosen below: 1 bpp with black first can become a DDB,
    // while white first stays a DIB section.
    auto b = std::make_shared<BitmapObject>();
    b->surface = s;
    // Without LR_CREATEDIBSECTION a black-and-white bitmap becomes a monochrome DDB.
    b->dibSection = (flags & LR_CREATEDIBSECTION) || s->bpp != 1 ||
                    !(s->palette.size() >= 2 && s->palette[0] == 0 && s->palette[1] == 0xFFFFFF);
    return static_cast<HBITMAP>(insert(b));
}

HANDLE loadIconResource(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    return iconFromResources(inst, name, type == IMAGE_ICON, cx, cy, flags);
}

HANDLE loadIconFile(LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    // An .ico/.cur file: the same directory with file offsets instead of resource ids.
    std::filesystem::path path = vkr::machine::hostPath(vkr::view(name));
    std::error_code ec;
    auto fsize = std::filesystem::file_size(path, ec);
    if (ec || fsize > (16u << 20)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<uint8_t> data(fsize);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    size_t got = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    bool icon = type == IMAGE_ICON;
    // This and the later bounds use got, the bytes really read, which may be fewer than the file
    // size promised.
    if (got < 6 || rd16(data.data()) != 0 || rd16(data.data() + 2) != (icon ? 1 : 2)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    uint16_t count = rd16(data.data() + 4);
    if (count == 0 || got < 6 + size_t(count) * 16) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if ((flags & LR_DEFAULTSIZE) && cx == 0)
        cx = 32;
    if ((flags & LR_DEFAULTSIZE) && cy == 0)
        cy = 32;
    // 32 is only the size searched for; a cx or cy of 0 is passed on and keeps the image's own
    // size.
    int want = cx ? cx : 32, wantH = cy ? cy : 32;
    size_t best = 0;
    int bestScore = INT32_MAX;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = data.data() + 6 + size_t(i) * 16;
        int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        int score = std::abs(w - want) + std::abs(h - wantH);
        // Only size counts here: unlike in the resource lookup, a tie keeps the earlier entry
        // whatever its depth.
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    const uint8_t* e = data.data() + 6 + best * 16;
    uint32_t bytes = rd32(e + 8), offset = rd32(e + 12);
    // Written as a subtraction because offset + bytes could wrap in 32 bits: 0xFFFFFFF0 + 0x20
    // gives 0x10, which would pass.
    if (offset > got || bytes > got - offset) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::shared_ptr<Surface> color, mask;
    if (!parseIconImage(data.data() + offset, bytes, color, mask)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    LOCKED;
    // In a file the cursor's hot spot sits in the directory entry, not before the image as in a
    // resource, so the image bytes went straight to parseIconImage.
    return makeIcon(color, mask, icon, icon ? 0 : rd16(e + 4), icon ? 0 : rd16(e + 6), cx, cy);
}
