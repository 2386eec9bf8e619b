#include "registered_image.h"

#include "ut_string.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr LONG kMaxWidth = 737, kMinHeight = 78, kMaxHeight = 180;
constexpr size_t kFileHeader = 14;

uint32_t u32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t u16(const BYTE* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// The whole file in a block one byte larger than the file (zeroed); null when it cannot all be read.
BYTE* readWholeFile(const WCHAR* path, size_t* count) {
    *count = 0;
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return nullptr;
    LARGE_INTEGER length{};
    BYTE* block = nullptr;
    if (GetFileSizeEx(f, &length) && length.QuadPart > 0 && length.QuadPart < 0x7fffffff) {
        const DWORD want = DWORD(length.QuadPart);
        block = static_cast<BYTE*>(UtAlloc(SIZE_T(want) + 1));
        DWORD got = 0;
        if (block && ReadFile(f, block, want, &got, nullptr) && got == want) {
            *count = want;
        } else {
            UtFree(block);
            block = nullptr;
        }
    }
    CloseHandle(f);
    return block;
}

} // namespace

UINT CheckVoidImage(const BYTE* data, size_t size, VoidImageBits* out) {
    // Both headers, the signature, a header size and bit count the DIB functions know.
    if (!data || size < kFileHeader + 12 || data[0] != 0x42 || data[1] != 0x4D)
        return 10324;
    const BYTE* info = data + kFileHeader;
    const uint32_t headerSize = u32(info);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        return 10324;
    if (size < kFileHeader + headerSize)
        return 10324;
    const bool core = headerSize == 12;
    // A core header keeps 16-bit sizes; reading them as 32-bit would join width and height.
    const LONG width = core ? LONG(u16(info + 4)) : LONG(int32_t(u32(info + 4)));
    const LONG height = core ? LONG(u16(info + 6)) : LONG(int32_t(u32(info + 8)));
    const uint16_t bitCount = u16(info + (core ? 10 : 14));
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return 10324;
    if (width < 1)
        return 10324;
    if (height < kMinHeight || height > kMaxHeight || width > kMaxWidth)
        return 10325;

    // The colour table: the colours-used count when the header has one, else what the bit count can
    // index; none at 24 bits. A count beyond what the bits can index (or 256) is a lie the DIB functions
    // would read past the file with, whatever the bit count.
    const uint64_t most = bitCount <= 8 ? (uint64_t(1) << bitCount) : 256;
    const uint32_t used = headerSize >= 36 ? u32(info + 32) : 0;
    if (used > most)
        return 10324;
    uint64_t entries = bitCount == 24 ? 0 : used ? used : bitCount <= 8 ? most : 0;
    uint64_t table = entries * (core ? 3 : 4);
    // Channel masks of a plain info header with BI_BITFIELDS follow it.
    if (headerSize == 40 && u32(info + 16) == BI_BITFIELDS && (bitCount == 16 || bitCount == 32))
        table += 12;

    const uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
    const uint64_t bits = kFileHeader + headerSize + table;
    if (bits + stride * uint64_t(height) > size)
        return 10324;
    if (out) {
        out->info = reinterpret_cast<const BITMAPINFO*>(info);
        out->bits = data + bits;
        out->width = width;
        out->height = height;
    }
    return 0;
}

int VoidImageLeftEdge(LONG width, int pixelsPerInch) {
    if (pixelsPerInch <= 0)
        return 0;
    const double d = pixelsPerInch / 25.4;
    const int x = int((104.0 - double(width) / d) * 0.5 * d);
    return x < 0 ? 0 : x;
}

bool StoredDevModePath(const WCHAR* driver, WCHAR (&path)[MAX_PATH]) {
    path[0] = 0;
    if (!driver || !driver[0])
        return false;
    PIDLIST_ABSOLUTE list = nullptr;
    WCHAR folder[MAX_PATH] = {};
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_APPDATA, &list)) || !list)
        return false;
    const BOOL found = SHGetPathFromIDListW(list, folder);
    CoTaskMemFree(list);
    if (!found)
        return false;
    const WCHAR* parts[] = {folder, u"\\Orvex\\", driver, u"\\OXDEFDM.BIN"};
    int at = 0;
    for (const WCHAR* part : parts)
        for (const WCHAR* c = part; *c; ++c) {
            if (at >= MAX_PATH - 1) {
                path[0] = 0;
                return false;
            }
            path[at++] = *c;
        }
    path[at] = 0;
    return true;
}

const DEVMODEW* ReadStoredDevMode(CUtString& holder, const WCHAR* driver) {
    holder.Adopt(nullptr);
    WCHAR path[MAX_PATH];
    if (!StoredDevModePath(driver, path))
        return nullptr;
    size_t count = 0;
    BYTE* block = readWholeFile(path, &count);
    if (!block)
        return nullptr;
    holder.Adopt(reinterpret_cast<WCHAR*>(block));
    // A file shorter than the DEVMODEW it declares would make the driver read past it.
    const auto* mode = reinterpret_cast<const DEVMODEW*>(block);
    if (count < sizeof(DEVMODEW) || count < size_t(mode->dmSize) + mode->dmDriverExtra || mode->dmSize == 0) {
        holder.Adopt(nullptr);
        return nullptr;
    }
    return mode;
}

CRegisteredImage::~CRegisteredImage() {
    Clear();
}

void CRegisteredImage::SetPath(const WCHAR* path) {
    path_[0] = name_[0] = 0;
    UtFree(bytes_);
    bytes_ = nullptr;
    count_ = 0;
    if (!path)
        return;
    int n = 0;
    for (; n < MAX_PATH - 1 && path[n]; ++n)
        path_[n] = path[n];
    path_[n] = 0;
    int slash = -1;
    for (int i = 0; i < n; ++i)
        if (path_[i] == u'\\' || path_[i] == u'/')
            slash = i;
    if (slash >= 0)
        std::memcpy(name_, path_ + slash + 1, sizeof(WCHAR) * size_t(n - slash));
}

int CRegisteredImage::Load() {
    if (!path_[0])
        return 0;
    if (bytes_)
        return 1;
    bytes_ = readWholeFile(path_, &count_);
    return bytes_ ? 1 : 0;
}

void CRegisteredImage::Clear() {
    UtFree(bytes_);
    bytes_ = nullptr;
    count_ = 0;
}
