// The watermark data file: default file with the built-in entries of the UI resource module, the load
// with its language check, the accessors and the bitmaps of the built-in entries.
#include "c_wat.h"

#include "c_flnx.h"
#include "entry/debug_hook.h"
#include "ox_file.h"
#include "safe_string.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the watermark records in memory and writes them back to disk as a whole.
// EnsureWatermarkFile is the way in: it resolves the paths, makes a default file when none exists,
// loads it, replaces or repairs a file that Load refuses, and renders absent bitmaps. The count
// and record accessors go through it first, so whichever is called first does the loading. Setters
// change memory alone until Save writes the header and total_ records. Load, CreateDefaultFile and
// appendUserRecords call one another when the language changes, and loaded_ stops Save from
// starting that work again.
constexpr DWORD kWatReadRetries = 10;
// String ids in the resource module. A base is added to the entry's position, so entry 3 takes its
// create info from 16023, its name from 16103 and its bitmap file name from 16123. The last two
// bases are 20 apart, so their ranges stay separate for positions below 20.
constexpr UINT kCreateInfoBase = 16020, kBuiltInCountId = 16090, kColorsId = 16091, kNameBase = 16100,
               kBitmapNameBase = 16120;
// Counts beyond these cannot come from a real file and are refused before anything is sized by them.
constexpr uint32_t kMaxBuiltIn = 100, kMaxCapacity = 10000;

// Copies at most capacity - 1 characters and zeroes the rest, so the result is terminated and
// leaves no old bytes in a record that goes to disk. A null source gives an all-zero field. The
// capacity must be at least 1 for the terminator to fit.
void copyWatText(WCHAR* dest, size_t capacity, const WCHAR* src) {
    size_t n = 0;
    while (src != nullptr && n + 1 < capacity && src[n] != 0) {
        dest[n] = src[n];
        ++n;
    }
    std::fill(dest + n, dest + capacity, WCHAR{0});
}

// Copies a fixed-width record field out to a caller's buffer. The scan stops at the field width,
// so a field without a terminator is not read past its end. Text that is too long is cut and still
// reported as success: "ABCDE" into a buffer of 4 gives "ABC" and returns 1. Only a null or
// zero-sized buffer returns 0.
int textOut(const WCHAR* field, size_t chars, WCHAR* buffer, DWORD size) {
    if (buffer == nullptr || size == 0)
        return 0;
    size_t n = 0;
    while (n < chars && field[n] != 0)
        ++n;
    // Equality counts as too long, because n characters need n + 1 places.
    if (n >= size) {
        n = size - 1;
        DebugHook();
    }
    std::memcpy(buffer, field, n * sizeof(WCHAR));
    buffer[n] = 0;
    return 1;
}

// Builds the preview path by putting SWB after the last dot, so "C:\w\a.bmp" becomes "C:\w\a.SWB".
// A path without a dot is copied unchanged.
void previewPathOf(const WCHAR* bitmap, WCHAR* out) {
    copyWatText(out, 260, bitmap);
    WCHAR* dot = nullptr;
    for (WCHAR* p = out; *p != 0; ++p)
        if (*p == u'.')
            dot = p;
    // The terminator lands four places after the dot, so that index must stay inside the 260
    // characters. A dot at 255 still fits, while one at 256 leaves the path as it was.
    if (dot != nullptr && (dot - out) + 4 < 260) {
        dot[1] = u'S';
        dot[2] = u'W';
        dot[3] = u'B';
        dot[4] = 0;
    }
}

constexpr DWORD kWatReplaceRetries = 50;

// The watermark file is rewritten as the user data file is: under its lock, through a temporary file.
bool writeWhole(const WCHAR* path, const std::vector<uint8_t>& image) {
    // The lock is a local object, so it exists until the replacement has returned. When it cannot
    // be acquired, the replacement is not attempted and the file on disk stays as it is.
    COXFileLock lock;
    return lock.Acquire(path) &&
           ReplaceFileContents(path, image.data(), image.size(), kWatReplaceRetries, nullptr);
}

} // namespace

CWat::CWat() = default;

// The object owns the module handle that loadResources keeps, and it is null if no resource was
// ever needed.
CWat::~CWat() {
    if (resources_ != nullptr)
        FreeLibrary(resources_);
}

bool CWat::ResolveWatermarkPaths(WCHAR* file, WCHAR* resources) {
    return Flnx().GetWatermarkFilePath(file, 260, 0) && Flnx().GetUiResourceModuleName(resources, 260);
}

bool CWat::ResolvePreviewModule(WCHAR* out) {
    return Flnx().GetPreviewModuleName(out, 260) != 0;
}

// Mask 0x80 is tested in the header flags of the model data. When it is set, EnsureWatermarkFile
// gives up before resolving a path, so the accessors that depend on it return 0 or null.
bool CWat::HasNoWatermarkFile() {
    return TestHeaderFlagsA(0x80);
}

// The number of user slots comes from the model data header. The zero start value is the answer if
// the getter does not write one, and CreateDefaultFile clamps the result before use.
int CWat::WatermarkCapacity() {
    int v = 0;
    GetDataHeaderWord112(&v);
    return v;
}

// Opens the resource module on first use and keeps the handle for later calls. Loading it as a
// data file gives access to its strings without running its code. A failure leaves the handle
// null, so the next call tries again. resourcePath_ must have been resolved before, which
// EnsureWatermarkFile does.
bool CWat::loadResources() {
    if (resources_ == nullptr)
        resources_ = LoadLibraryExW(resourcePath_, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return resources_ != nullptr;
}

WORD CWat::GetResourceLanguage() {
    return GetModuleLanguage(resourcePath_);
}

// ---- Loading -------------------------------------------------------------------------------------------

int CWat::EnsureWatermarkFile() {
    // This early return also ends the recursion: Save calls this method, and Save itself runs
    // inside Load and RepairDamagedFile once the records are in memory.
    if (loaded_)
        return 1;
    if (HasNoWatermarkFile())
        return 0;
    if (!ResolveWatermarkPaths(path_, resourcePath_))
        return 0;
    // The result is not checked here because the Load below decides whether a usable file exists.
    if (!COXFile::PathExists(path_))
        CreateDefaultFile();
    if (!Load()) {
        // The outcome is read from loaded_ rather than from the return value, since a successful
        // recreation ends in a Load that sets it.
        RecreateIfBadHeader();
        if (!loaded_)
            return 0;
    }
    // Bitmaps are rendered after loading because their paths come from the records. A bitmap that
    // cannot be made does not make the call fail.
    CreateMissingBitmaps();
    return 1;
}

// Called after Load has refused the file, to choose between starting afresh and rescuing records.
// Another version or a file shorter than the header is replaced by the defaults, without keeping
// its records. A file of the current version goes to RepairDamagedFile. A file that cannot be
// opened is left alone and gives 0.
int CWat::RecreateIfBadHeader() {
    COXFile file(path_);
    if (!file.Open(0))
        return 0;
    LARGE_INTEGER size{};
    std::vector<uint8_t> image;
    // The limit of 0x10000000 bytes, 256 MB, bounds the allocation. A larger file leaves the image
    // empty and so ends up replaced by the default file.
    if (GetFileSizeEx(file.Handle(), &size) && size.QuadPart >= 0 && size.QuadPart <= 0x10000000) {
        image.assign(static_cast<size_t>(size.QuadPart), 0);
        const int n = image.empty() ? 0 : file.Read(image.data(), static_cast<DWORD>(image.size()));
        // Shrinks the image to the bytes really read, so that the repair counts records from data
        // and not from the zero filling.
        image.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    // Closed before the file is moved or replaced below, so that this handle does not stand in the
    // way.
    file.Close();
    // A header cut short reads as zeros, so as another version.
    WatermarkFileHeader h{};
    if (!image.empty())
        std::memcpy(&h, image.data(), std::min(image.size(), sizeof h));
    // The size test also protects RepairDamagedFile, which copies a full header and subtracts its
    // size from the image size without checking again.
    if (h.version != kWatVersion || image.size() < sizeof h)
        return CreateDefaultFile();
    return RepairDamagedFile(image);
}

// A file of this version whose counts do not fit its size: the damaged file is moved aside, the
// built-in entries are made anew and every user record the file still holds whole follows them.
int CWat::RepairDamagedFile(const std::vector<uint8_t>& image) {
    WatermarkFileHeader h{};
    std::memcpy(&h, image.data(), sizeof h);
    // Integer division drops a record cut off at the end of the file.
    const size_t whole = (image.size() - sizeof h) / sizeof(WatermarkRecord);
    std::vector<WatermarkRecord> kept;
    // User records start right after the built-in ones, so they can be located only if the
    // built-in count is plausible and the file reaches beyond it. With 5 built-in entries, 4 user
    // entries claimed and 7 whole records present, min(7 - 5, 4) keeps 2. Otherwise nothing is
    // kept and the defaults stand alone.
    if (h.builtInCount <= kMaxBuiltIn && h.builtInCount < whole) {
        const size_t n = std::min<size_t>(whole - h.builtInCount, h.userCount);
        kept.resize(n);
        if (n > 0)
            std::memcpy(kept.data(), image.data() + sizeof h + h.builtInCount * sizeof(WatermarkRecord),
                        n * sizeof(WatermarkRecord));
    }
    WCHAR bad[270] = {};
    SafeFormatW(bad, 270, u"%s.bad", path_);
    // An earlier .bad file is overwritten. The result is not checked, as CreateDefaultFile writes
    // the path in either case and the records to keep are already in memory.
    MoveFileExW(path_, bad, MOVEFILE_REPLACE_EXISTING);
    // This also loads the new file, which sets builtIn_, capacity_ and the size of records_ that
    // appendUserRecords relies on.
    if (!CreateDefaultFile())
        return 0;
    appendUserRecords(kept);
    return 1;
}

// Puts earlier user records behind a freshly loaded set of built-in entries and saves the file.
// records_ must already have room for builtIn_ + capacity_ entries, as Load arranges. Records
// beyond the new capacity are dropped from the end.
void CWat::appendUserRecords(const std::vector<WatermarkRecord>& old) {
    const size_t keep = std::min(old.size(), static_cast<size_t>(capacity_));
    for (size_t i = 0; i < keep; ++i) {
        WatermarkRecord& r = records_[static_cast<size_t>(builtIn_) + i];
        r = old[i];
        // The index is renumbered because the built-in count may have changed: with 7 built-in
        // entries before and 5 now, the first user record goes from index 7 to 5.
        r.index = static_cast<uint16_t>(builtIn_ + i);
        // The records may come from a damaged file, so the last character of each text field is
        // forced to zero.
        r.name[31] = 0;
        r.text[63] = 0;
        r.bitmapPath[259] = 0;
        r.thumbnailPath[259] = 0;
    }
    user_ = static_cast<int32_t>(keep);
    // Both the header count and total_ must be right before Save, which writes the header as it
    // stands followed by total_ records.
    header_.userCount = static_cast<uint32_t>(keep);
    total_ = builtIn_ + user_;
    Save();
}

// Builds a file with the built-in entries alone, renders their bitmaps, writes it and loads it
// back. The user slots exist just as a capacity in the header; they take no space in the file
// until records are saved there. If the resources cannot be loaded or the write fails, it returns
// 0 with the records in memory unchanged.
int CWat::CreateDefaultFile() {
    if (!loadResources())
        return 0;
    WCHAR text[260] = {};
    LoadStringW(resources_, kBuiltInCountId, text, 260);
    int builtIn = 0;
    // Reads leading digits and stops at the first other character, so "12 x" gives 12 and an
    // absent string gives 0.
    for (const WCHAR* p = text; *p >= u'0' && *p <= u'9'; ++p)
        builtIn = builtIn * 10 + (*p - u'0');
    builtIn = static_cast<int16_t>(builtIn);
    // A count out of range gives a file without built-in entries instead of a failure. 101 becomes
    // 0, and so does 40000, which the 16-bit cast has turned into -25536.
    if (builtIn < 0 || static_cast<uint32_t>(builtIn) > kMaxBuiltIn)
        builtIn = 0;
    // Clamped to the same limit that Load checks, so that the file written here is not refused
    // when it is read back.
    const int capacity = std::clamp(WatermarkCapacity(), 0, static_cast<int>(kMaxCapacity));
    WatermarkFileHeader h{};
    h.language = GetResourceLanguage();
    h.version = kWatVersion;
    h.builtInCount = static_cast<uint32_t>(builtIn);
    h.userCount = 0;
    h.userCapacity = static_cast<uint32_t>(capacity);
    WCHAR colors[260] = {};
    LoadStringW(resources_, kColorsId, colors, 260);
    WCHAR folder[260] = {};
    copyWatText(folder, 260, path_);
    // Searches backwards for the last separator and cuts just behind it, so "C:\d\w.dat" becomes
    // "C:\d\". Without a separator the folder becomes empty and the bitmap names are used as they
    // are.
    for (size_t i = 259; i > 0; --i)
        if (folder[i - 1] == u'\\' || folder[i - 1] == u'/') {
            folder[i] = 0;
            break;
        } else if (i == 1) {
            folder[0] = 0;
        }
    std::vector<uint8_t> image(sizeof h + static_cast<size_t>(builtIn) * sizeof(WatermarkRecord), 0);
    std::memcpy(image.data(), &h, sizeof h);
    for (int i = 0; i < builtIn; ++i) {
        WatermarkRecord r{};
        r.index = static_cast<uint16_t>(i);
        // A non-zero id marks the entry as one whose bitmap can be rendered; CreateWatermarkBitmap
        // gives up on a missing file when this is 0.
        r.resourceId = kCreateInfoBase + static_cast<uint32_t>(i);
        r.kind = 3;
        r.reservedWord = 1;
        r.sizePercent = 50;
        r.density = 20;
        // One letter per entry, by position. If the string is shorter than the entry count, the
        // zero filling matches no letter and the color is 0, 0, 0.
        const WCHAR letter = colors[i < 259 ? i : 259];
        const bool b = letter == u'A' || letter == u'B' || letter == u'F';
        const bool g = letter == u'A' || letter == u'L' || letter == u'Y';
        const bool red = letter == u'F' || letter == u'R' || letter == u'Y';
        // The three flags fill the color bytes in this order, so the letter F gives 255, 0, 255, L
        // gives 0, 255, 0 and Y gives 0, 255, 255.
        r.color[0] = b ? 255 : 0;
        r.color[1] = g ? 255 : 0;
        r.color[2] = red ? 255 : 0;
        WCHAR name[260] = {};
        LoadStringW(resources_, kNameBase + static_cast<UINT>(i), name, 260);
        copyWatText(r.name, 32, name);
        WCHAR file[260] = {};
        LoadStringW(resources_, kBitmapNameBase + static_cast<UINT>(i), file, 260);
        // A path that does not fit stays as far as it was written; the bounded format reports the cut.
        SafeFormatW(r.bitmapPath, 260, u"%s%s", folder, file);
        // Derived from the finished bitmap path, so both files lie in the folder of the watermark
        // file.
        previewPathOf(r.bitmapPath, r.thumbnailPath);
        // The bitmap path must be set before this call, which opens or creates that file. The last
        // argument is 0 because EnsureWatermarkFile could find no file yet and come back into this
        // method.
        r.aspectPercent = CreateWatermarkBitmap(&r, static_cast<WORD>(i), 0);
        std::memcpy(image.data() + sizeof h + static_cast<size_t>(i) * sizeof r, &r, sizeof r);
    }
    if (!writeWhole(path_, image))
        return 0;
    // Load rebuilds the members from the file just written, so memory and disk agree. Clearing the
    // flag first means that a failed read leaves the object unloaded.
    loaded_ = false;
    return Load();
}

// Reads and checks the file, and replaces the members once the records have been read in full. A
// wrong version, implausible counts or missing bytes give 0 and leave it to EnsureWatermarkFile to
// recreate the file. When the stored language differs from that of the resource module, the
// built-in entries are made again and the user's are carried over.
int CWat::Load() {
    COXFile file(path_);
    if (!file.OpenWithRetry(0x00, kWatReadRetries))
        return 0;
    WatermarkFileHeader h{};
    LARGE_INTEGER size{};
    const bool sized = GetFileSizeEx(file.Handle(), &size) != 0;
    if (file.Read(&h, sizeof h) != static_cast<int>(sizeof h) || h.version != kWatVersion || !sized) {
        file.Close();
        loaded_ = false;
        return 0;
    }
    // Counts are checked against the format's limits and the bytes the file holds.
    const uint64_t total = uint64_t{h.builtInCount} + h.userCount;
    // The file may hold more bytes than the counts need, but not fewer. The limits also keep the
    // total at 10100 records or less, so the byte count below fits a DWORD.
    if (h.builtInCount > kMaxBuiltIn || h.userCapacity > kMaxCapacity || h.userCount > h.userCapacity ||
        sizeof h + total * sizeof(WatermarkRecord) > static_cast<uint64_t>(size.QuadPart)) {
        file.Close();
        loaded_ = false;
        return 0;
    }
    // Sized for the full user capacity, not just the stored records. The spare slots start as
    // zeros and let the user count grow without moving the array.
    std::vector<WatermarkRecord> records(h.builtInCount + size_t{h.userCapacity});
    const DWORD bytes = static_cast<DWORD>(total * sizeof(WatermarkRecord));
    // A file with no records is valid, and the read is skipped for it.
    const bool read = bytes == 0 || file.Read(records.data(), bytes) == static_cast<int>(bytes);
    file.Close();
    if (!read)
        return 0;
    // Forces a terminator into each text field, whatever the file held. The spare slots are zero
    // already, so this changes nothing there.
    for (auto& r : records) {
        r.name[31] = 0;
        r.text[63] = 0;
        r.bitmapPath[259] = 0;
        r.thumbnailPath[259] = 0;
    }
    header_ = h;
    records_.swap(records);
    builtIn_ = static_cast<int32_t>(h.builtInCount);
    user_ = static_cast<int32_t>(h.userCount);
    capacity_ = static_cast<int32_t>(h.userCapacity);
    total_ = builtIn_ + user_;
    loaded_ = true;
    // The default file made below carries the current language, so the Load nested in it does not
    // enter this branch again.
    if (h.language != GetResourceLanguage()) {
        // New built-in entries in the current language; the user's entries follow them.
        const std::vector<WatermarkRecord> old(records_.begin() + builtIn_, records_.begin() + total_);
        // If the resources are unavailable or the write fails, the entries already loaded in the
        // former language stay in use, so this still counts as a successful load.
        if (!CreateDefaultFile())
            return 1;
        appendUserRecords(old);
    }
    return 1;
}

// Writes header_ and the first total_ records as one image. Load expects builtInCount + userCount
// records to be present, so callers that change the user count must bring total_ into step before
// saving.
int CWat::Save() {
    if (!EnsureWatermarkFile())
        return 0;
    std::vector<uint8_t> image(sizeof header_ + static_cast<size_t>(total_) * sizeof(WatermarkRecord));
    std::memcpy(image.data(), &header_, sizeof header_);
    std::memcpy(image.data() + sizeof header_, records_.data(),
                static_cast<size_t>(total_) * sizeof(WatermarkRecord));
    return writeWhole(path_, image) ? 1 : 0;
}

// ---- Bitmaps -------------------------------------------------------------------------------------------

int CWat::renderBuiltIn(WORD position, WCHAR* bitmapPath) {
    if (!loadResources())
        return 0;
    WCHAR createInfo[260] = {};
    // LoadStringW returns the number of characters, so 0 means that this position has no usable
    // create info.
    if (LoadStringW(resources_, kCreateInfoBase + position, createInfo, 260) <= 0)
        return 0;
    WCHAR preview[260] = {};
    if (!ResolvePreviewModule(preview))
        return 0;
    // Loaded as executable code, unlike the resource module, since its functions are called.
    HMODULE module = LoadLibraryW(preview);
    if (module == nullptr)
        return 0;
    int result = 0;
    auto parse = reinterpret_cast<PreParseWBFCreateInfoFn>(GetProcAddress(module, "PreParseWBFCreateInfo"));
    auto render = reinterpret_cast<PreCreateTextWBFFn>(GetProcAddress(module, "PreCreateTextWBF"));
    WatermarkCreateInfo info{};
    if (parse != nullptr)
        result = parse(createInfo, &info);
    if (render != nullptr)
        result = render(resources_, &info, bitmapPath);
    // The two function pointers are valid only up to here, so both calls must come before it.
    FreeLibrary(module);
    return result;
}

// Makes sure that the record's bitmap exists and returns its width as a percentage of its height,
// or 0 on failure. A 600 by 300 bitmap gives 200, and 100 by 300 gives 33 because the division
// drops the fraction. An existing file is measured as it is; rendering is tried only when it
// cannot be opened and the record has a resource id.
int16_t CWat::CreateWatermarkBitmap(WatermarkRecord* record, WORD position, int ensureLoaded) {
    if (record == nullptr || (ensureLoaded && !EnsureWatermarkFile()))
        return 0;
    HANDLE h =
        CreateFileW(record->bitmapPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (record->resourceId == 0)
            return 0;
        // The result is ignored because opening the file again shows whether a bitmap is there.
        renderBuiltIn(position, record->bitmapPath);
        h = CreateFileW(record->bitmapPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return 0;
    }
    // Sizes of the standard BMP file header and of the 40-byte info header behind it.
    uint8_t fileHeader[14] = {}, info[40] = {};
    DWORD got = 0, gotInfo = 0;
    // The second read may return fewer than 40 bytes, which is allowed for here because the older
    // 12-byte header can belong to a very small file. The branches below check gotInfo.
    const bool ok = ReadFile(h, fileHeader, 14, &got, nullptr) && got == 14 && fileHeader[0] == 'B' &&
                    fileHeader[1] == 'M' && ReadFile(h, info, 40, &gotInfo, nullptr);
    CloseHandle(h);
    if (!ok)
        return 0;
    uint32_t headerSize = 0;
    std::memcpy(&headerSize, info, 4);
    int64_t width = 0, height = 0;
    // A header size of 12 is the old core header with 16-bit width and height at offsets 4 and 6,
    // so 8 bytes are enough. The other layout has 32-bit signed values at 4 and 8 and needs the
    // whole block.
    if (headerSize == 12 && gotInfo >= 8) {
        uint16_t w = 0, hgt = 0;
        std::memcpy(&w, info + 4, 2);
        std::memcpy(&hgt, info + 6, 2);
        width = w;
        height = hgt;
    } else if (gotInfo == 40) {
        int32_t w = 0, hgt = 0;
        std::memcpy(&w, info + 4, 4);
        std::memcpy(&hgt, info + 8, 4);
        width = w;
        height = hgt;
    } else {
        return 0;
    }
    // Guards the division below.
    if (height == 0)
        return 0;
    // Absolute values are taken because a BMP stored top-down has a negative height.
    const uint32_t ratio =
        static_cast<uint32_t>(std::llabs(width) * 100) / static_cast<uint32_t>(std::llabs(height));
    return static_cast<int16_t>(ratio);
}

// Tests loaded_ directly instead of calling EnsureWatermarkFile, which uses this method itself.
// User entries are refused, as there is no create info for them. An existing file counts as done
// and its content is not examined.
int CWat::CreateMissingBitmap(WORD position) {
    if (!loaded_ || position >= builtIn_)
        return 0;
    WatermarkRecord& r = records_[position];
    if (COXFile::PathExists(r.bitmapPath))
        return 1;
    return renderBuiltIn(position, r.bitmapPath);
}

// A failure for one entry does not stop the others, and the result is 1 in any case. Load limits
// builtIn_ to 100, so the WORD counter cannot wrap.
int CWat::CreateMissingBitmaps() {
    for (WORD i = 0; static_cast<int>(i) < builtIn_; ++i)
        CreateMissingBitmap(i);
    return 1;
}

// ---- Accessors -----------------------------------------------------------------------------------------

WatermarkRecord* CWat::recordAt(WORD position) {
    // total_ bounds the entries in use and records_.size() the memory. The pointer returned goes
    // into the vector, so it must not be kept across a Load or CreateDefaultFile, which replace
    // the array.
    if (!EnsureWatermarkFile() || position >= total_ || position >= records_.size())
        return nullptr;
    return &records_[position];
}

// The macros from here on generate the accessors. Each one loads the file if needed and returns 0
// without touching the output when the file, the position or a pointer is unusable. The setters
// write straight into the record in memory, and the byte copies demand the exact size of the
// field.
#define VKR_WAT_COUNT(Name, member)                                                                          \
    int CWat::Name(int* out) {                                                                               \
        if (out == nullptr || !EnsureWatermarkFile())                                                        \
            return 0;                                                                                        \
        *out = member;                                                                                       \
        return 1;                                                                                            \
    }
// total_ is a value of its own and not a sum made on request, so it can differ from builtIn_ +
// user_ between calls of the two count setters.
VKR_WAT_COUNT(GetWatermarkCount, total_)
VKR_WAT_COUNT(GetBuiltInWatermarkCount, builtIn_)
VKR_WAT_COUNT(GetUserWatermarkCount, user_)
VKR_WAT_COUNT(GetUserWatermarkCapacity, capacity_)

#define VKR_WAT_TEXT(Name, field, chars)                                                                     \
    int CWat::Name(WORD position, WCHAR* buffer, DWORD size) {                                               \
        WatermarkRecord* r = recordAt(position);                                                             \
        return r != nullptr ? textOut(r->field, chars, buffer, size) : 0;                                    \
    }
VKR_WAT_TEXT(GetWatermarkName, name, 32)
VKR_WAT_TEXT(GetWatermarkBitmapPath, bitmapPath, 260)
VKR_WAT_TEXT(GetWatermarkPreviewPath, thumbnailPath, 260)

#define VKR_WAT_GET(Name, field)                                                                             \
    int CWat::Name(WORD position, int* out) {                                                                \
        WatermarkRecord* r = recordAt(position);                                                             \
        if (r == nullptr || out == nullptr)                                                                  \
            return 0;                                                                                        \
        *out = static_cast<int>(r->field);                                                                   \
        return 1;                                                                                            \
    }
VKR_WAT_GET(GetWatermarkKind, kind)
VKR_WAT_GET(GetWatermarkCreateInfoId, resourceId)
VKR_WAT_GET(GetWatermarkValue440, density)
VKR_WAT_GET(GetWatermarkPosition, position)
VKR_WAT_GET(GetWatermarkSize, sizePercent)
VKR_WAT_GET(GetWatermarkMode, reservedWord)
VKR_WAT_GET(GetWatermarkRatio, aspectPercent)

#define VKR_WAT_SET(Name, field, T)                                                                          \
    int CWat::Name(WORD position, const T* value) {                                                          \
        WatermarkRecord* r = recordAt(position);                                                             \
        if (r == nullptr || value == nullptr)                                                                \
            return 0;                                                                                        \
        r->field = *value;                                                                                   \
        return 1;                                                                                            \
    }
VKR_WAT_SET(SetWatermarkPosition, position, int16_t)
VKR_WAT_SET(SetWatermarkSize, sizePercent, int16_t)
VKR_WAT_SET(SetWatermarkMode, reservedWord, uint16_t)
VKR_WAT_SET(SetWatermarkRatio, aspectPercent, int16_t)

#define VKR_WAT_COPY(GetName, SetName, offset, bytes)                                                        \
    int CWat::GetName(WORD position, void* out, DWORD size) {                                                \
        WatermarkRecord* r = recordAt(position);                                                             \
        if (r == nullptr || out == nullptr || size != (bytes))                                               \
            return 0;                                                                                        \
        std::memcpy(out, reinterpret_cast<uint8_t*>(r) + (offset), bytes);                                   \
        return 1;                                                                                            \
    }
VKR_WAT_COPY(GetWatermarkColor, , 436, 4)
VKR_WAT_COPY(GetWatermarkPlacement, , 126, 16)
VKR_WAT_COPY(GetWatermarkRecord, , 0, 1496)

int CWat::SetWatermarkPlacement(WORD position, const void* in, DWORD size) {
    WatermarkRecord* r = recordAt(position);
    // The size must be exactly 16 bytes, the same as the matching getter demands.
    if (r == nullptr || in == nullptr || size != 16)
        return 0;
    std::memcpy(r->bounds, in, 16);
    return 1;
}

// Overwrites the whole record in memory, including its index and paths. The position must already
// be within total_, so a new entry needs SetWatermarkCount first.
int CWat::SetWatermarkRecord(WORD position, const void* in, DWORD size) {
    WatermarkRecord* r = recordAt(position);
    if (r == nullptr || in == nullptr || size != sizeof(WatermarkRecord))
        return 0;
    std::memcpy(r, in, sizeof(WatermarkRecord));
    return 1;
}

// Accepts 0 up to the capacity and keeps the header count in step, but leaves total_ alone. With 5
// built-in and 2 user entries, setting 3 leaves total_ at 7 until SetWatermarkCount is given 8.
int CWat::SetUserWatermarkCount(const int32_t* value) {
    if (value == nullptr || !EnsureWatermarkFile() || *value < 0 || *value > capacity_)
        return 0;
    user_ = *value;
    header_.userCount = static_cast<uint32_t>(*value);
    return 1;
}

// The upper limit equals the number of slots Load allocated, so recordAt and Save stay inside
// records_. The user count and the header are not changed.
int CWat::SetWatermarkCount(const int32_t* value) {
    if (value == nullptr || !EnsureWatermarkFile() || *value < 0 || *value > builtIn_ + capacity_)
        return 0;
    total_ = *value;
    return 1;
}

// Gives direct access to the array, built-in entries first and spare slots included. The object
// keeps ownership, and the pointer is lost when a later load replaces the array.
WatermarkRecord* CWat::GetWatermarkRecords() {
    return EnsureWatermarkFile() ? records_.data() : nullptr;
}

// Overwrites the array from its first record, so the data must begin with the built-in entries.
// Any size up to all the slots is accepted, and what lies beyond it stays. The counts have to be
// set separately.
int CWat::SetWatermarkRecords(const void* in, DWORD size) {
    if (in == nullptr || !EnsureWatermarkFile())
        return 0;
    if (size > static_cast<size_t>(capacity_ + builtIn_) * sizeof(WatermarkRecord))
        return 0;
    std::memcpy(records_.data(), in, size);
    return 1;
}
