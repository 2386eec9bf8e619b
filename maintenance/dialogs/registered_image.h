// The AID void image: the BMP the user chose, the checks that let it be printed, where it goes on the
// paper, and the DEVMODEW the registration prints with.
#pragma once
#include <windows.h>

#include <cstddef>

class CUtString;

// Where the pixels of an accepted image are, for StretchDIBits.
struct VoidImageBits {
    const BITMAPINFO* info = nullptr;
    const BYTE* bits = nullptr;
    LONG width = 0;
    LONG height = 0;
};

// 0 when the bytes are a BMP whose headers, colour table and bits lie inside them and whose size fits
// the printer's void image (width at most 737, height 78 to 180); else the message that refuses it:
// 10324 for what is not a usable BMP, 10325 for the size.
UINT CheckVoidImage(const BYTE* data, size_t size, VoidImageBits* out);

// Left edge in device pixels of an image `width` pixels wide centred across the 104 mm wide paper.
int VoidImageLeftEdge(LONG width, int pixelsPerInch);

// The DEVMODEW stored for the driver in "<common app data>\Orvex\<driver>\OXDEFDM.BIN", owned by
// `holder`; null when missing, empty or shorter than the DEVMODEW it declares.
const DEVMODEW* ReadStoredDevMode(CUtString& holder, const WCHAR* driver);
// The same file's path (false when it does not fit 260 characters).
bool StoredDevModePath(const WCHAR* driver, WCHAR (&path)[MAX_PATH]);

class CRegisteredImage {
public:
    CRegisteredImage() = default;
    ~CRegisteredImage();
    CRegisteredImage(const CRegisteredImage&) = delete;
    CRegisteredImage& operator=(const CRegisteredImage&) = delete;

    // At most 259 characters; the part after the last backslash (or slash) becomes the file name.
    void SetPath(const WCHAR* path);
    // 1 when the whole file is in memory.
    int Load();
    void Clear();

    const WCHAR* Path() const { return path_; }
    const WCHAR* FileName() const { return name_; }
    const BYTE* Bytes() const { return bytes_; }
    size_t Size() const { return count_; }

private:
    WCHAR path_[MAX_PATH] = {};
    WCHAR name_[MAX_PATH] = {};
    BYTE* bytes_ = nullptr;
    size_t count_ = 0;
};
