/*
 * Names, creates, opens and checks the files behind watermarks, and fills in the defaults of new
 * records. WriteThumbnailFile gets its name either from MakeUniqueFileName or, derived from the
 * source picture, from ThumbnailName; ThumbnailExists derives the same name again, and
 * CheckThumbnail tests a stored file against the header that was written. Paths live in buffers of
 * kPathUnits, and FieldLength and CopyField keep every scan and copy inside them. Nothing is
 * remembered between calls except what is on disk.
 */
#include "watermark_files.h"

#include "text_watermark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace watermark {

namespace {

constexpr int kMaxUniqueNames = 1000;

bool isSeparator(WCHAR c) {
    return c == u'\\' || c == u'/';
}

// True for folders as well as files.
bool exists(const WCHAR* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Position just after the last separator of `path` (0 when it has none).
size_t nameStart(const WCHAR* path, size_t length) {
    // A colon is not a separator, so "C:logo.bmp" gives 0; FolderOfPath deals with the drive
    // itself.
    size_t start = 0;
    for (size_t i = 0; i < length; ++i)
        if (isSeparator(path[i]))
            start = i + 1;
    return start;
}

bool append(WCHAR* out, size_t& at, const WCHAR* text, size_t length) {
    // Leaves room for the terminator, so `out` stays a valid string; on refusal it is unchanged.
    if (at + length >= kPathUnits)
        return false;
    std::memcpy(out + at, text, length * sizeof(WCHAR));
    at += length;
    out[at] = 0;
    return true;
}

// What text and bitmap records share: placement, strength, no frame, and the font (zeroed for a bitmap).
void commonDefaults(WatermarkRecord& r, Kind kind) {
    // Sets only what both kinds share. Colour and angle are left to the two callers.
    r.kind = kind;
    r.density = 20;
    r.sizePercent = 50;
    r.position = 0;
    r.circle = 0;
    r.square = 0;
    LOGFONTW font;
    DefaultWatermarkFont(&font, kind == kUserBitmap ? 1 : 0);
    SetRecordFont(r, font);
    std::memset(r.reserved1, 0, sizeof r.reserved1);
}

} // namespace

// Fields may lack a terminator: the scan stops at `units` and then returns `units`. Null counts as
// empty.
size_t FieldLength(const WCHAR* s, size_t units) {
    size_t n = 0;
    while (s != nullptr && n < units && s[n] != 0)
        ++n;
    return n;
}

// The result is always terminated and the rest of the buffer is zeroed, so nothing of a longer old
// value remains. With 8 units, "watermark" is cut to its first 7. The buffers may overlap.
void CopyField(WCHAR* dest, size_t units, const WCHAR* src, size_t srcUnits) {
    if (units == 0)
        return;
    const size_t n = std::min(FieldLength(src, srcUnits), units - 1);
    if (n > 0)
        std::memmove(dest, src, n * sizeof(WCHAR));
    std::fill(dest + n, dest + units, WCHAR{0});
}

// Other users' previews parse these files, so they are made with the user's default rights like every
// other common file of the driver rather than open to everyone; the readers check what they read.
int CreateSharedFile(const WCHAR* path) {
    // Makes sure a file exists: 1 means it was created or was already there. CREATE_NEW leaves the
    // contents of an existing file alone.
    if (path == nullptr || path[0] == 0)
        return 0;
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 1;
    }
    // Saved before exists() runs, since that call can replace the last error.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || exists(path) ? 1 : 0;
}

// Borrows a unique base name from a temporary file and swaps its extension: "C:\T\SWB1A2.tmp" with
// "SWB" becomes "C:\T\SWB1A2.SWB". On success `out` names a file that exists; on failure it is
// untouched.
int MakeUniqueFileName(WCHAR* out, const WCHAR* prefix, const WCHAR* extension, const WCHAR* folder) {
    if (out == nullptr || folder == nullptr)
        return 0;
    // The extension may come with or without its dot.
    const WCHAR* ext = extension != nullptr && extension[0] == u'.' ? extension + 1 : extension;
    const size_t extLength = FieldLength(ext, kPathUnits);
    WCHAR temp[kPathUnits] = {};
    WCHAR candidate[kPathUnits] = {};
    for (int tries = 0; tries < kMaxUniqueNames; ++tries) {
        // Clears away the temporary file of the previous round, whose base name was already taken
        // with the wanted extension.
        if (temp[0] != 0)
            DeleteFileW(temp);
        temp[0] = 0;
        if (GetTempFileNameW(folder, prefix != nullptr ? prefix : u"", 0, temp) == 0)
            return 0;
        const size_t length = FieldLength(temp, kPathUnits);
        size_t dot = length;
        // The search starts at the file name so that a dot in a folder name is not mistaken for
        // the extension.
        for (size_t i = nameStart(temp, length); i < length; ++i)
            if (temp[i] == u'.')
                dot = i;
        size_t at = 0;
        candidate[0] = 0;
        bool fits = append(candidate, at, temp, dot);
        if (extLength > 0)
            fits = fits && append(candidate, at, u".", 1) && append(candidate, at, ext, extLength);
        if (!fits)
            break;
        if (!exists(candidate)) {
            const int created = CreateSharedFile(candidate);
            // The temporary file goes only after the real one has been created, so it holds the
            // base name until then.
            DeleteFileW(temp);
            if (!created)
                return 0;
            CopyField(out, kPathUnits, candidate, kPathUnits);
            return 1;
        }
    }
    // Reached when the path did not fit or the tries ran out, possibly with a temporary file left
    // over.
    if (temp[0] != 0)
        DeleteFileW(temp);
    return 0;
}

// The folder keeps its trailing separator, which ThumbnailName needs. An empty path gives the
// Windows folder, and a bare file name gives an empty string.
void FolderOfPath(const WCHAR* path, WCHAR* folder) {
    if (folder == nullptr)
        return;
    const size_t length = FieldLength(path, kPathUnits);
    if (length == 0) {
        // One unit is held back for the separator that may be added below.
        const UINT n = GetWindowsDirectoryW(folder, kPathUnits - 1);
        if (n == 0 || n >= kPathUnits - 1) {
            folder[0] = 0;
            return;
        }
        if (!isSeparator(folder[n - 1])) {
            folder[n] = u'\\';
            folder[n + 1] = 0;
        }
        return;
    }
    size_t end = nameStart(path, length);
    // "C:logo.bmp" has no separator, but its drive is kept as "C:".
    if (end == 0 && length >= 2 && path[1] == u':')
        end = 2;
    CopyField(folder, kPathUnits, path, end);
}

// Compares text only and does not touch the disk: the file must lie directly in `folder`, not in a
// subfolder, and end in .SWB or .WBF, in either case of letters.
bool IsWatermarkFile(const WCHAR* path, const WCHAR* folder) {
    const size_t length = FieldLength(path, kPathUnits), folderLength = FieldLength(folder, kPathUnits);
    if (length < 5 || folderLength == 0 || length >= kPathUnits)
        return false;
    const WCHAR* extension = path + length - 4;
    if (_wcsicmp(extension, u".SWB") != 0 && _wcsicmp(extension, u".WBF") != 0)
        return false;
    WCHAR own[kPathUnits] = {}, given[kPathUnits] = {};
    FolderOfPath(path, own);
    CopyField(given, kPathUnits, folder, folderLength);
    auto trim = [](WCHAR* f) {
        size_t n = FieldLength(f, kPathUnits);
        while (n > 0 && isSeparator(f[n - 1]))
            f[--n] = 0;
    };
    // FolderOfPath leaves a separator at the end while the given folder may have none, so both are
    // trimmed before they are compared.
    trim(own);
    trim(given);
    // The last test wants a name before the extension: in "C:\T\.SWB" the name starts at 5 and
    // length - 4 is 5, so it is refused.
    return own[0] != 0 && _wcsicmp(own, given) == 0 && nameStart(path, length) < length - 4;
}

HANDLE OpenExistingFile(const WCHAR* path, int mode) {
    if (path == nullptr || path[0] == 0)
        return INVALID_HANDLE_VALUE;
    // Reading is always requested; bit 1 adds writing, bit 2 full access, and either bit of 0x30
    // turns sharing off. Mode 0x21 thus means reading and writing with no one else.
    DWORD access = GENERIC_READ;
    if (mode & 1)
        access |= GENERIC_WRITE;
    if (mode & 2)
        access |= GENERIC_ALL;
    const DWORD share = (mode & 0x30) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    return CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int ThumbnailName(const WCHAR* sourcePath, const WCHAR* folder, WCHAR* out) {
    if (out == nullptr)
        return 0;
    // Cleared before the source is read, so `out` must not be the same buffer as `sourcePath`.
    out[0] = 0;
    const size_t length = FieldLength(sourcePath, kPathUnits);
    const size_t start = nameStart(sourcePath, length);
    size_t dot = length;
    for (size_t i = start; i < length; ++i)
        if (sourcePath[i] == u'.')
            dot = i;
    size_t at = 0;
    // No separator is added between folder and name, so the folder must end in one. "D:\T\" and
    // "C:\Pics\logo.big.bmp" give "D:\T\logo.big.SWB"; sources that differ only in extension share
    // one thumbnail name.
    const bool fits = append(out, at, folder != nullptr ? folder : u"", FieldLength(folder, kPathUnits)) &&
                      append(out, at, sourcePath + start, dot - start) && append(out, at, u".SWB", 4);
    if (!fits)
        out[0] = 0;
    return fits ? 1 : 0;
}

// Looks only under the derived name, so a thumbnail stored under a unique one is not found here.
int ThumbnailExists(const WCHAR* sourcePath, const WCHAR* folder) {
    WCHAR name[kPathUnits];
    return ThumbnailName(sourcePath, folder, name) && FileIsReadable(name);
}

int WriteThumbnailFile(DWORD bitmapBytes, const void* packedBitmap, WCHAR* path, int fresh,
                       const WCHAR* folder) {
    // `path` brings the source's name in and takes the thumbnail's path out. The size test keeps
    // the total in the header below from wrapping.
    if (packedBitmap == nullptr || path == nullptr || bitmapBytes > 0xFFFFFFFFu - sizeof(SwbFileHeader))
        return 0;
    WCHAR name[kPathUnits] = {};
    if (fresh ? !MakeUniqueFileName(name, u"SWB", u"SWB", folder) : !ThumbnailName(path, folder, name))
        return 0;
    CopyField(path, kPathUnits, name, kPathUnits);
    // An existing file keeps its contents here and is overwritten from the start below. A failure
    // shows up when the file is opened.
    CreateSharedFile(name);
    HANDLE h = OpenExistingFile(name, 0x21);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    SwbFileHeader header{{'B', 'M'}, bitmapBytes + DWORD{sizeof(SwbFileHeader)}, 0, 0, sizeof(SwbFileHeader)};
    // SetEndOfFile cuts at the current file position, so it comes last; it removes the tail of a
    // longer earlier thumbnail.
    const bool ok = WriteFileBytes(h, &header, sizeof header) == sizeof header &&
                    WriteFileBytes(h, packedBitmap, bitmapBytes) == bitmapBytes && SetEndOfFile(h);
    CloseHandle(h);
    return ok ? 1 : 0;
}

DWORD CheckThumbnail(const WatermarkRecord* records, int index, int count) {
    if (records == nullptr || index < 0 || index >= count)
        return 0;
    WCHAR path[kPathUnits];
    // The local copy is terminated even if the record's field is not.
    CopyField(path, kPathUnits, records[index].thumbnailPath, kPathUnits);
    HANDLE h = OpenExistingFile(path, 0);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    SwbFileHeader header{};
    LARGE_INTEGER size{};
    const bool ok = ReadFileBytes(h, &header, sizeof header) == sizeof header && GetFileSizeEx(h, &size);
    CloseHandle(h);
    // The stated size must be there in full; nothing is read or allocated by it.
    if (!ok || header.type[0] != 'B' || header.type[1] != 'M' || header.infoOffset != sizeof header ||
        header.fileSize < sizeof header || uint64_t{header.fileSize} > static_cast<uint64_t>(size.QuadPart))
        return 0;
    // Gives the size of the packed bitmap without the file header, the same count
    // WriteThumbnailFile was given. The check above keeps it from wrapping.
    return header.fileSize - DWORD{sizeof header};
}

int RecordFileStamp(WatermarkRecord* record, const WCHAR* path) {
    if (record == nullptr)
        return 0;
    HANDLE h = OpenExistingFile(path, 0);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    FILETIME written{};
    WORD date = 0, time = 0;
    const bool ok =
        GetFileTime(h, nullptr, nullptr, &written) && FileTimeToDosDateTime(&written, &date, &time);
    // Moving to the end returns the file's length.
    const DWORD end = SetFilePointer(h, 0, nullptr, FILE_END);
    CloseHandle(h);
    if (!ok || end == INVALID_SET_FILE_POINTER)
        return 0;
    // The record changes only after every query has succeeded, so a failure leaves the old stamp
    // whole. DOS times have a resolution of two seconds.
    record->bitmapFileDate = date;
    record->bitmapFileTime = time;
    record->bitmapFileSize = static_cast<int32_t>(end);
    return 1;
}

void InitTextRecordDefaults(WatermarkRecord* records, int index) {
    // Only a null array or negative index is refused; the caller must keep the index within the
    // array.
    if (records == nullptr || index < 0)
        return;
    WatermarkRecord& r = records[index];
    commonDefaults(r, kUserText);
    r.color[0] = 0;
    r.color[1] = 0;
    r.color[2] = 255;
    r.color[3] = 0;
    // 30 degrees, in radians, with a negative sign.
    r.angle = -std::numbers::pi / 6;
}

void InitBitmapRecordDefaults(WatermarkRecord* records, int index) {
    if (records == nullptr || index < 0)
        return;
    WatermarkRecord& r = records[index];
    commonDefaults(r, kUserBitmap);
    // Unlike a text record, a bitmap record also has its colour and text wiped.
    std::memset(r.color, 0, sizeof r.color);
    std::memset(r.text, 0, sizeof r.text);
    r.angle = 0;
    r.reservedWord = 1;
}

// ---- File wrappers -------------------------------------------------------------------------------------

HANDLE OpenNewFile(const WCHAR* name) {
    if (name == nullptr)
        return INVALID_HANDLE_VALUE;
    // CREATE_ALWAYS empties an existing file, where CreateSharedFile would keep it.
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

void CloseFileIfOpen(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
        CloseHandle(handle);
}

// 0 stands for failure as well as for the end of the file, so callers compare the result with the
// count they asked for.
DWORD ReadFileBytes(HANDLE handle, void* buffer, DWORD count) {
    DWORD got = 0;
    if (handle == INVALID_HANDLE_VALUE || !ReadFile(handle, buffer, count, &got, nullptr))
        return 0;
    return got;
}

DWORD WriteFileBytes(HANDLE handle, const void* buffer, DWORD count) {
    DWORD wrote = 0;
    if (handle == INVALID_HANDLE_VALUE || !WriteFile(handle, buffer, count, &wrote, nullptr))
        return 0;
    return wrote;
}

int FileIsReadable(const WCHAR* name) {
    if (name == nullptr || name[0] == 0)
        return 0;
    // Writers are not shared with, so a file that someone has open for writing counts as
    // unreadable.
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(h);
    return 1;
}

DWORD SeekFile(HANDLE handle, DWORD method, LONG distance, LONG* highPart) {
    // The same value SetFilePointer returns on failure, so callers need one test.
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<DWORD>(reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE));
    return SetFilePointer(handle, distance, highPart, method);
}

DWORD FileSizeOf(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    // Only the low 32 bits of the size are asked for. An empty file and a failed query both give
    // 0.
    const DWORD size = GetFileSize(handle, nullptr);
    return size == INVALID_FILE_SIZE ? 0 : size;
}

int RemoveFile(const WCHAR* name) {
    return name != nullptr && DeleteFileW(name) ? 1 : 0;
}

} // namespace watermark
