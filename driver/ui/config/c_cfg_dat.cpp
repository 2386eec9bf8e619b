#include "c_cfg_dat.h"

#include "ox_file.h"
#include "safe_string.h"
#include "entry/debug_hook.h"

#include "vkr/log.h"
#include "vkr/unicode.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const WCHAR* kCfgVersionError = u"Version Error of cfg data. Please install again.";
constexpr const WCHAR* kDatVersionError = u"Version Error of dat data. Please install again.";
constexpr const WCHAR* kDat2VersionError = u"Version Error of dat2 data. Please install again.";
constexpr const WCHAR* kMessageCaption = u"UI DLL Message";

constexpr uint32_t widthBytes(CfgWidth w) {
    return w == CfgWidth::U8 ? 1 : (w == CfgWidth::U16 || w == CfgWidth::S16) ? 2 : 4;
}

constexpr uint32_t recordSize(int table) {
    return table == CCfgDat::kPrintSettings ? cfgfmt::kPrintSettingSize
           : table == CCfgDat::kLfpRecords  ? cfgfmt::kLfpRecordSize
           : table == CCfgDat::kExtRecords  ? cfgfmt::kExtRecordSize
                                            : cfgfmt::kTableRecordSize[table - 1];
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int readWidened(const uint8_t* p, CfgWidth w) {
    switch (w) {
    case CfgWidth::U8:
        return p[0];
    case CfgWidth::U16:
        return le16(p);
    case CfgWidth::S16:
        return static_cast<int16_t>(le16(p));
    case CfgWidth::U32:
    case CfgWidth::S32:
        return static_cast<int>(le32(p));
    }
    return 0;
}

DWORD readZeroExtended(const uint8_t* p, CfgWidth w) {
    const uint32_t bytes = widthBytes(w);
    return bytes == 1 ? p[0] : bytes == 2 ? le16(p) : le32(p);
}

// True when [offset, offset + length) lies inside a buffer of the given size.
bool inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// The one place that puts a fixed message of the configuration store in front of the user.
void ShowCfgMessage(const WCHAR* text) {
    vkr::logLine("printface",
                 std::string("message box \"") + vkr::toUtf8(kMessageCaption) + "\": " + vkr::toUtf8(text));
    MessageBoxW(nullptr, text, kMessageCaption, MB_OK | MB_ICONERROR);
}

} // namespace

bool CCfgBlock::Alloc(size_t bytes) {
    Free();
    // A block of no bytes still exists, so that an empty table has an address.
    handle_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes == 0 ? 1 : bytes);
    if (handle_ == nullptr)
        return false;
    data_ = static_cast<uint8_t*>(GlobalLock(handle_));
    if (data_ == nullptr) {
        GlobalFree(handle_);
        handle_ = nullptr;
        return false;
    }
    size_ = bytes;
    return true;
}

void CCfgBlock::Free() {
    if (handle_ != nullptr) {
        GlobalUnlock(handle_);
        GlobalFree(handle_);
    }
    handle_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

CCfgDat::CCfgDat() = default;

CCfgDat::~CCfgDat() = default;

// ---- Loading -------------------------------------------------------------------------------------------

void CCfgDat::ResetCfgData() {
    dataHeader_.Free();
    printSettings_.Free();
    tableArea_.Free();
    lfpBlock_.Free();
    lfpRecords_.Free();
    std::fill(std::begin(tables_), std::end(tables_), nullptr);
    std::fill(std::begin(counts_), std::end(counts_), 0);
    cfgVersion_ = dataVersion_ = 0;
    countA_ = countB_ = countC_ = countD_ = countE_ = countF_ = countG_ = 0;
    sumABCD_ = sumABC_ = sumAB_ = 0;
    lfpRecordOffset_ = lfpWord2_ = lfpFlags_ = lfpRecordCount_ = 0;
}

bool CCfgDat::EnsureLoaded() {
    return IsLoaded() || LoadCfgFile();
}

// The model file is read once per load: its ink-variant list picks the variant's file, which is read
// only when it is another file.
bool CCfgDat::LoadCfgFile() {
    ResetCfgData();
    WCHAR basePath[260] = {};
    CCfgBlock base;
    const bool haveBase = GetCfgFilePath(basePath, 256, nullptr) && ReadWholeFile(basePath, base);
    // The variant list would otherwise be read from the same file by the suffix choice below.
    if (haveBase && !inkListRead_)
        parseInkVariants(base.Data(), base.Size());
    WCHAR suffix[kSuffixChars + 1];
    const bool bySuffix = choosePathSuffix(suffix);
    WCHAR path[260] = {};
    if (!GetCfgFilePath(path, 256, bySuffix ? suffix : nullptr))
        return false;
    CCfgBlock other;
    const bool same = haveBase && lstrcmpiW(path, basePath) == 0;
    if (!same && !ReadWholeFile(path, other))
        return false;
    const CCfgBlock& image = same ? base : other;
    if (!loadImage(image.Data(), image.Size())) {
        ResetCfgData();
        return false;
    }
    return true;
}

// Every offset and count of the file is checked against the image before it is followed: a file whose
// blocks or tables reach past its end is refused like a missing one.
bool CCfgDat::loadImage(const uint8_t* image, size_t size) {
    if (size < 2 || le16(image) == 0)
        return false;
    uint8_t header[cfgfmt::kFileHeaderMax] = {};
    const size_t headerBytes = std::min<size_t>(le16(image), cfgfmt::kFileHeaderMax);
    if (headerBytes > size)
        return false;
    std::memcpy(header, image, headerBytes);
    const uint32_t dataOffset = le32(header + cfgfmt::kFileHeaderDataHeader);
    const uint32_t countOffset = le32(header + cfgfmt::kFileHeaderCountBlock);
    const uint32_t lfpOffset = le32(header + cfgfmt::kFileHeaderLfpBlock);
    const uint32_t extOffset = le32(header + cfgfmt::kFileHeaderExtension);

    if (lfpOffset != 0 && !inside(lfpOffset, cfgfmt::kLfpBlockSize, size))
        return false;
    if (!inside(countOffset, cfgfmt::kCountBlockSize, size))
        return false;
    const uint8_t* countBlock = image + countOffset;
    if (!LoadExtensionBlock(image, size, extOffset))
        return false;
    if (le16(countBlock) != cfgfmt::kVersion) {
        ShowError(kCfgVersionError);
        return false;
    }
    if (!inside(dataOffset, cfgfmt::kDataHeaderSize, size) || !dataHeader_.Alloc(cfgfmt::kDataHeaderSize))
        return false;
    std::memcpy(dataHeader_.Data(), image + dataOffset, cfgfmt::kDataHeaderSize);
    if (le16(dataHeader_.Data() + cfgfmt::kDhVersion) != cfgfmt::kVersion) {
        ShowError(kDatVersionError);
        return false;
    }
    // The ink-variant records the header declares must be in the file too, even when the list of this
    // object was loaded from elsewhere.
    if (!inside(uint64_t{dataOffset} + cfgfmt::kDataHeaderSize,
                uint64_t{le16(dataHeader_.Data() + cfgfmt::kDhInkVariantCount)} * cfgfmt::kInkVariantSize,
                size))
        return false;

    countA_ = le16(countBlock + 2);
    countB_ = le16(countBlock + 4);
    countC_ = le16(countBlock + 6);
    countD_ = le16(countBlock + 8);
    countE_ = le16(countBlock + 10);
    countF_ = le16(countBlock + 12);
    countG_ = le16(countBlock + 14);
    sumAB_ = countA_ + countB_;
    sumABC_ = sumAB_ + countC_;
    sumABCD_ = sumABC_ + countD_;
    if (!inside(countOffset + uint64_t{cfgfmt::kCountBlockSize},
                uint64_t{sumABC_} * cfgfmt::kPrintSettingSize, size) ||
        !printSettings_.Alloc(size_t{sumABCD_} * cfgfmt::kPrintSettingSize))
        return false;
    std::memcpy(printSettings_.Data(), countBlock + cfgfmt::kCountBlockSize,
                size_t{sumABC_} * cfgfmt::kPrintSettingSize);

    LoadInkVariantFile();
    uint64_t area = 0;
    for (int t = 1; t <= cfgfmt::kTableCount; ++t) {
        counts_[t - 1] = le16(dataHeader_.Data() + cfgfmt::tableCountOffset(t));
        area += uint64_t{counts_[t - 1]} * cfgfmt::kTableRecordSize[t - 1];
    }
    const uint64_t areaOffset =
        uint64_t{dataOffset} + cfgfmt::kDataHeaderSize + uint64_t{cfgfmt::kInkVariantSize} * inkVariantCount_;
    if (!inside(areaOffset, area, size) || !tableArea_.Alloc(area))
        return false;
    std::memcpy(tableArea_.Data(), image + areaOffset, area);
    uint8_t* next = tableArea_.Data();
    for (int t = 0; t < cfgfmt::kTableCount; ++t) {
        tables_[t] = next;
        next += size_t{counts_[t]} * cfgfmt::kTableRecordSize[t];
    }

    if (lfpOffset != 0) {
        const uint8_t* lfp = image + lfpOffset;
        lfpRecordOffset_ = le16(lfp);
        lfpWord2_ = le16(lfp + 2);
        lfpFlags_ = le32(lfp + 4);
        lfpRecordCount_ = le16(lfp + 8);
        if (!inside(uint64_t{lfpOffset} + lfpRecordOffset_,
                    uint64_t{lfpRecordCount_} * cfgfmt::kLfpRecordSize, size) ||
            !lfpBlock_.Alloc(cfgfmt::kLfpBlockSize) ||
            !lfpRecords_.Alloc(size_t{lfpRecordCount_} * cfgfmt::kLfpRecordSize))
            return false;
        std::memcpy(lfpBlock_.Data(), lfp, cfgfmt::kLfpBlockSize);
        std::memcpy(lfpRecords_.Data(), lfp + lfpRecordOffset_,
                    size_t{lfpRecordCount_} * cfgfmt::kLfpRecordSize);
    }
    cfgVersion_ = le16(countBlock);
    dataVersion_ = le16(dataHeader_.Data() + cfgfmt::kDhVersion);
    return true;
}

bool CCfgDat::LoadExtensionBlock(const uint8_t* image, size_t size, uint32_t offset) {
    extDescriptor_.Free();
    extRecords_.Free();
    extRecordCount_ = 0;
    if (offset == 0)
        return true;
    if (!inside(offset, cfgfmt::kExtDescriptorSize, size))
        return false;
    const uint8_t* descriptor = image + offset;
    const uint32_t recordOffset = le16(descriptor);
    const uint32_t count = le16(descriptor + 2);
    if (!inside(uint64_t{offset} + recordOffset, uint64_t{count} * cfgfmt::kExtRecordSize, size))
        return false;
    if (!extDescriptor_.Alloc(cfgfmt::kExtDescriptorSize) ||
        !extRecords_.Alloc(size_t{count} * cfgfmt::kExtRecordSize)) {
        extDescriptor_.Free();
        extRecords_.Free();
        return false;
    }
    std::memcpy(extDescriptor_.Data(), descriptor, cfgfmt::kExtDescriptorSize);
    std::memcpy(extRecords_.Data(), descriptor + recordOffset, size_t{count} * cfgfmt::kExtRecordSize);
    extRecordCount_ = count;
    return true;
}

DWORD CCfgDat::ReadCfgFileData(void* buffer, DWORD size) {
    WCHAR path[260];
    WCHAR suffix[kSuffixChars + 1];
    const bool bySuffix = choosePathSuffix(suffix);
    if (!GetCfgFilePath(path, 256, bySuffix ? suffix : nullptr))
        return 0;
    CCfgBlock image;
    if (!ReadWholeFile(path, image))
        return 0;
    if (buffer == nullptr)
        return static_cast<DWORD>(image.Size());
    const DWORD bytes = static_cast<DWORD>(std::min<size_t>(size, image.Size()));
    std::memcpy(buffer, image.Data(), bytes);
    return bytes;
}

bool CCfgDat::GetCfgFilePath(WCHAR* out, DWORD size, const WCHAR* suffix) {
    return flnx_.GetCfgFilePath(out, size, suffix) != 0;
}

bool CCfgDat::GetUcfFilePath(WCHAR* out, const WCHAR* suffix) {
    return flnx_.GetUcfFilePath(out, suffix) != 0;
}

// A failed read (-1) and a read that stops short are both refused: a part of the file is not the file.
bool CCfgDat::ReadWholeFile(const WCHAR* path, CCfgBlock& image) {
    COXFile file(path);
    if (!file.Open(0))
        return false;
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file.Handle(), &length) || length.QuadPart <= 0 || length.QuadPart > 0x7FFFFFFF)
        return false;
    if (!image.Alloc(static_cast<size_t>(length.QuadPart)))
        return false;
    const int read = ReadFileBytes(file, image.Data(), static_cast<DWORD>(length.QuadPart));
    if (read != static_cast<int>(length.QuadPart)) {
        image.Free();
        return false;
    }
    return true;
}

int CCfgDat::ReadFileBytes(COXFile& file, void* buffer, DWORD bytes) {
    return file.Read(buffer, bytes);
}

void CCfgDat::ShowError(const WCHAR* text) {
    ShowCfgMessage(text);
}

LONG CCfgDat::ReadInkInfoValue(void* data, DWORD* size) {
    return reg_.GetById(kInkInfoValueId, data, size, 0);
}

// ---- Ink variants --------------------------------------------------------------------------------------

void CCfgDat::PrepareInkVariants() {
    const WCHAR* printer = flnx_.GetPrinterName();
    const WCHAR* device = flnx_.GetDeviceName();
    if (printer != nullptr && printer[0] != 0 && device != nullptr && device[0] != 0)
        LoadInkVariantFile();
}

bool CCfgDat::LoadInkVariantFile() {
    if (inkListRead_ || (inkVariants_.Data() != nullptr && inkVariantCount_ > 0))
        return inkVariantCount_ > 0;
    WCHAR path[260];
    if (!GetCfgFilePath(path, 256, nullptr))
        return false;
    CCfgBlock image;
    if (!ReadWholeFile(path, image))
        return false;
    return parseInkVariants(image.Data(), image.Size());
}

bool CCfgDat::parseInkVariants(const uint8_t* data, size_t size) {
    inkListRead_ = true;
    if (data == nullptr || size < 2 || le16(data) == 0)
        return false;
    uint8_t header[cfgfmt::kFileHeaderMax] = {};
    const size_t headerBytes = std::min<size_t>(le16(data), cfgfmt::kFileHeaderMax);
    if (headerBytes > size)
        return false;
    std::memcpy(header, data, headerBytes);
    const uint32_t dataOffset = le32(header + cfgfmt::kFileHeaderDataHeader);
    if (!inside(dataOffset, cfgfmt::kDataHeaderSize, size))
        return false;
    const uint8_t* dh = data + dataOffset;
    if (le16(dh + cfgfmt::kDhVersion) != cfgfmt::kVersion) {
        ShowError(kDat2VersionError);
        return false;
    }
    const uint32_t count = le16(dh + cfgfmt::kDhInkVariantCount);
    if (!inside(uint64_t{dataOffset} + cfgfmt::kDataHeaderSize, uint64_t{count} * cfgfmt::kInkVariantSize,
                size))
        return false;
    inkVariants_.Free();
    inkVariantCount_ = 0;
    if (!inkVariants_.Alloc(size_t{count} * cfgfmt::kInkVariantSize))
        return false;
    std::memcpy(inkVariants_.Data(), dh + cfgfmt::kDataHeaderSize, size_t{count} * cfgfmt::kInkVariantSize);
    inkVariantCount_ = count;
    inkCodeMask_ = le32(dh + cfgfmt::kDhInkCodeMask);
    defaultInkVariant_ = le16(dh + cfgfmt::kDhDefaultInkVariant);
    inkPositions_ = cfgfmt::inkPositions(le32(dh + cfgfmt::kDhInkCount));
    return count > 0;
}

void CCfgDat::GetInkInfoKey(InkInfoRecord* out) {
    if (out == nullptr)
        return;
    InkInfoRecord record{};
    DWORD size = sizeof(record);
    if (ReadInkInfoValue(&record, &size) == 0 && size == sizeof(record)) {
        *out = record;
        return;
    }
    record = InkInfoRecord{};
    if (LoadInkVariantFile()) {
        record.valid = 1;
        record.inkPositions = inkPositions_;
        // A default index past the list names no variant; the first one stands in.
        const DWORD variant = defaultInkVariant_ < inkVariantCount_ ? defaultInkVariant_ : 0;
        std::memcpy(record.key, inkVariants_.Data() + size_t{variant} * cfgfmt::kInkVariantSize + 8, 16);
    }
    *out = record;
}

WORD CCfgDat::FindInkVariant(const BYTE* key) {
    if (key == nullptr || !LoadInkVariantFile())
        return 0;
    for (DWORD i = 0; i < inkVariantCount_; ++i)
        if (std::memcmp(inkVariants_.Data() + size_t{i} * cfgfmt::kInkVariantSize + 8, key, 16) == 0)
            return static_cast<WORD>(i);
    return 0;
}

void CCfgDat::BuildInkVariantSuffix(WORD variant, WCHAR* out) {
    if (out == nullptr)
        return;
    out[0] = 0;
    if (!LoadInkVariantFile() || variant >= inkVariantCount_)
        return;
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const uint8_t* codes = inkVariants_.Data() + size_t{variant} * cfgfmt::kInkVariantSize + 8;
    // The record carries codes for 16 positions; positions above them have no code to add.
    const DWORD positions = std::min<DWORD>(inkPositions_, 16);
    DWORD length = 0;
    for (DWORD i = 0; i < positions; ++i) {
        if (!(inkCodeMask_ & (1u << i)))
            continue;
        if (length + 2 > kSuffixChars) {
            DebugHook();
            break;
        }
        out[length++] = kHex[codes[i] >> 4];
        out[length++] = kHex[codes[i] & 0xF];
    }
    out[length] = 0;
}

bool CCfgDat::GetInkVariantKey(WORD index, BYTE* out) {
    if (out == nullptr || !EnsureLoaded() || index >= inkVariantCount_)
        return false;
    std::memcpy(out, inkVariants_.Data() + size_t{index} * cfgfmt::kInkVariantSize + 8, 16);
    return true;
}

// Mask bits 0..15 stand for the key bytes; the chosen bytes fill the id from its least significant
// byte up, four at most.
bool CCfgDat::GetModelId(uint32_t* out) {
    if (out == nullptr || !EnsureLoaded())
        return false;
    const uint32_t mask = HeaderDword(cfgfmt::kDhInkCodeMask) & 0xFFFF;
    const WORD variant = static_cast<WORD>(HeaderByte(cfgfmt::kDhCurrentInkVariant) |
                                           HeaderByte(cfgfmt::kDhCurrentInkVariant + 1) << 8);
    BYTE key[16] = {};
    if (mask != 0 && !GetInkVariantKey(variant, key))
        return false;
    uint32_t id = 0;
    int placed = 0;
    for (int bit = 0; bit < 16 && placed < 4; ++bit) {
        if (mask & (1u << bit))
            id |= uint32_t{key[bit]} << (8 * placed++);
    }
    *out = id;
    return true;
}

bool CCfgDat::choosePathSuffix(WCHAR* suffix) {
    suffix[0] = 0;
    LoadInkVariantFile();
    if (inkVariantCount_ < 2)
        return false;
    InkInfoRecord info{};
    GetInkInfoKey(&info);
    BuildInkVariantSuffix(FindInkVariant(info.key), suffix);
    return true;
}

bool CCfgDat::GetUserDataFilePath(WCHAR* out) {
    if (out == nullptr)
        return false;
    WCHAR suffix[kSuffixChars + 1];
    const bool bySuffix = choosePathSuffix(suffix);
    return GetUcfFilePath(out, bySuffix ? suffix : nullptr);
}

// ---- Accessors -----------------------------------------------------------------------------------------

WORD CCfgDat::tableCount(int table) const {
    if (table == kPrintSettings)
        return static_cast<WORD>(sumABC_);
    if (table == kLfpRecords)
        return static_cast<WORD>(lfpRecordCount_);
    if (table == kExtRecords)
        return static_cast<WORD>(extRecordCount_);
    return counts_[table - 1];
}

const uint8_t* CCfgDat::recordAt(int table, WORD index) {
    if (!EnsureLoaded() || index >= tableCount(table))
        return nullptr;
    const size_t offset = size_t{index} * recordSize(table);
    if (table == kPrintSettings)
        return printSettings_.Data() + offset;
    if (table == kLfpRecords)
        return lfpRecords_.Data() + offset;
    if (table == kExtRecords)
        return extRecords_.Data() + offset;
    return tables_[table - 1] + offset;
}

const uint8_t* CCfgDat::RecordBytes(int table, WORD index, size_t* size) {
    const uint8_t* r = table >= 1 ? recordAt(table, index) : nullptr;
    if (size != nullptr)
        *size = r != nullptr ? recordSize(table) : 0;
    return r;
}

uint32_t CCfgDat::HeaderDword(size_t offset) {
    const uint8_t* h = offset + 4 <= cfgfmt::kDataHeaderSize ? headerAt(offset) : nullptr;
    return h != nullptr ? uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24
                        : 0;
}

uint8_t CCfgDat::HeaderByte(size_t offset) {
    const uint8_t* h = offset < cfgfmt::kDataHeaderSize ? headerAt(offset) : nullptr;
    return h != nullptr ? h[0] : 0;
}

const uint8_t* CCfgDat::headerAt(size_t offset) {
    return EnsureLoaded() ? dataHeader_.Data() + offset : nullptr;
}

#define VKR_CFG_FIELD_FITS(table, off, bytes)                                                                \
    static_assert((off) + (bytes) <= recordSize(table), "field past the end of its record")

#define VKR_CFG_DEF_HGET(Name, off, w)                                                                       \
    bool CCfgDat::Name(int* out) {                                                                           \
        static_assert((off) + widthBytes(CfgWidth::w) <= cfgfmt::kDataHeaderSize);                           \
        const uint8_t* p = out != nullptr ? headerAt(off) : nullptr;                                         \
        if (p == nullptr)                                                                                    \
            return false;                                                                                    \
        *out = readWidened(p, CfgWidth::w);                                                                  \
        return true;                                                                                         \
    }
#define VKR_CFG_DEF_HTEST(Name, off, w)                                                                      \
    bool CCfgDat::Name(DWORD mask) {                                                                         \
        const uint8_t* p = headerAt(off);                                                                    \
        return p != nullptr && (static_cast<DWORD>(readWidened(p, CfgWidth::w)) & mask) != 0;                \
    }
#define VKR_CFG_DEF_HCOPY(Name, off, bytes)                                                                  \
    bool CCfgDat::Name(void* out, DWORD size) {                                                              \
        static_assert((off) + (bytes) <= cfgfmt::kDataHeaderSize);                                           \
        if (out == nullptr || size != (bytes))                                                               \
            return false;                                                                                    \
        const uint8_t* p = headerAt(off);                                                                    \
        if (p == nullptr)                                                                                    \
            return false;                                                                                    \
        std::memcpy(out, p, bytes);                                                                          \
        return true;                                                                                         \
    }
#define VKR_CFG_DEF_MGET(Name, member, w)                                                                    \
    bool CCfgDat::Name(int* out) {                                                                           \
        if (out == nullptr || !EnsureLoaded())                                                               \
            return false;                                                                                    \
        *out = static_cast<int>(member);                                                                     \
        return true;                                                                                         \
    }
#define VKR_CFG_DEF_LGET(Name, off, w)                                                                       \
    bool CCfgDat::Name(int* out) {                                                                           \
        if (out == nullptr || !EnsureLoaded())                                                               \
            return false;                                                                                    \
        uint8_t block[cfgfmt::kLfpBlockSize] = {};                                                           \
        if (lfpBlock_.Data() != nullptr)                                                                     \
            std::memcpy(block, lfpBlock_.Data(), sizeof(block));                                             \
        *out = readWidened(block + (off), CfgWidth::w);                                                      \
        return true;                                                                                         \
    }
#define VKR_CFG_DEF_LTEST(Name, off, w)                                                                      \
    bool CCfgDat::Name(DWORD mask) {                                                                         \
        if (!EnsureLoaded() || lfpBlock_.Data() == nullptr)                                                  \
            return false;                                                                                    \
        return (static_cast<DWORD>(readWidened(lfpBlock_.Data() + (off), CfgWidth::w)) & mask) != 0;         \
    }
#define VKR_CFG_DEF_GET(Name, table, off, w)                                                                 \
    bool CCfgDat::Name(WORD index, int* out) {                                                               \
        VKR_CFG_FIELD_FITS(table, off, widthBytes(CfgWidth::w));                                             \
        const uint8_t* r = out != nullptr ? recordAt(table, index) : nullptr;                                \
        if (r == nullptr)                                                                                    \
            return false;                                                                                    \
        *out = readWidened(r + (off), CfgWidth::w);                                                          \
        return true;                                                                                         \
    }
#define VKR_CFG_DEF_TEST(Name, table, off, w)                                                                \
    bool CCfgDat::Name(WORD index, DWORD mask) {                                                             \
        VKR_CFG_FIELD_FITS(table, off, widthBytes(CfgWidth::w));                                             \
        const uint8_t* r = recordAt(table, index);                                                           \
        return r != nullptr && (static_cast<DWORD>(readWidened(r + (off), CfgWidth::w)) & mask) != 0;        \
    }
#define VKR_CFG_DEF_EQ(Name, table, off, w)                                                                  \
    bool CCfgDat::Name(WORD index, DWORD value) {                                                            \
        VKR_CFG_FIELD_FITS(table, off, widthBytes(CfgWidth::w));                                             \
        const uint8_t* r = recordAt(table, index);                                                           \
        return r != nullptr && readZeroExtended(r + (off), CfgWidth::w) == value;                            \
    }
#define VKR_CFG_DEF_SET(Name, table, off, w)                                                                 \
    bool CCfgDat::Name(WORD index, const CfgSetArg<CfgWidth::w>* value) {                                    \
        VKR_CFG_FIELD_FITS(table, off, widthBytes(CfgWidth::w));                                             \
        auto* r = const_cast<uint8_t*>(value != nullptr ? recordAt(table, index) : nullptr);                 \
        if (r == nullptr)                                                                                    \
            return false;                                                                                    \
        const CfgSetArg<CfgWidth::w> v = *value;                                                             \
        for (uint32_t i = 0; i < sizeof(v); ++i)                                                             \
            r[(off) + i] = static_cast<uint8_t>(v >> (8 * i));                                               \
        return true;                                                                                         \
    }
#define VKR_CFG_DEF_COPY(Name, table, off, bytes)                                                            \
    bool CCfgDat::Name(WORD index, void* out, DWORD size) {                                                  \
        VKR_CFG_FIELD_FITS(table, off, bytes);                                                               \
        if (out == nullptr || size != (bytes))                                                               \
            return false;                                                                                    \
        const uint8_t* r = recordAt(table, index);                                                           \
        if (r == nullptr)                                                                                    \
            return false;                                                                                    \
        std::memcpy(out, r + (off), bytes);                                                                  \
        return true;                                                                                         \
    }
#define VKR_CFG_DEF_SPECIAL(Name)

VKR_CFG_ACCESSORS(VKR_CFG_DEF_HGET, VKR_CFG_DEF_HTEST, VKR_CFG_DEF_HCOPY, VKR_CFG_DEF_MGET, VKR_CFG_DEF_LGET,
                  VKR_CFG_DEF_LTEST, VKR_CFG_DEF_GET, VKR_CFG_DEF_TEST, VKR_CFG_DEF_EQ, VKR_CFG_DEF_SET,
                  VKR_CFG_DEF_COPY, VKR_CFG_DEF_SPECIAL)
VKR_CFG_PLAIN_ACCESSORS(VKR_CFG_DEF_HGET, VKR_CFG_DEF_HTEST, VKR_CFG_DEF_GET, VKR_CFG_DEF_TEST)

uint8_t* CCfgDat::GetPrintSettingPointer(short index) {
    // Callers pass an index below the records in memory; others get no address rather than a wild one.
    if (!EnsureLoaded() || index < 0 || static_cast<DWORD>(index) >= sumABCD_)
        return nullptr;
    return printSettings_.Data() + size_t(index) * cfgfmt::kPrintSettingSize + 16;
}

int CCfgDat::GetInkPositionCount() {
    const uint8_t* p = headerAt(cfgfmt::kDhInkCount);
    return p != nullptr ? static_cast<int>(cfgfmt::inkPositions(le32(p))) : 0;
}

int CCfgDat::GetInkCountByte() {
    const uint8_t* p = headerAt(cfgfmt::kDhInkCount);
    return p != nullptr ? p[0] : 0;
}

void CCfgDat::GetStatusQueryOptions(StatusQueryOptions* out) {
    if (out == nullptr)
        return;
    out->inkPositions = static_cast<DWORD>(GetInkPositionCount());
    out->inkCountByte = static_cast<DWORD>(GetInkCountByte());
    out->queryKind = TestInkCountField(0x4000) ? 2 : 1;
    out->reserved = 0;
}

bool CCfgDat::ComparePrintSettingRecord(WORD index, const void* record, DWORD size) {
    if (record == nullptr || size != cfgfmt::kPrintSettingSize)
        return false;
    const uint8_t* r = recordAt(kPrintSettings, index);
    return r != nullptr && std::memcmp(r, record, cfgfmt::kPrintSettingSize) == 0;
}

bool CCfgDat::GetPaperWidthWithSideGaps(WORD index, int* out, const WCHAR* gapFolder, const int* resolution) {
    const uint8_t* r = out != nullptr ? recordAt(1, index) : nullptr;
    if (r == nullptr)
        return false;
    const int gap = ReadGapSetting(gapFolder, u"LEFTRIGHT", 20, 20);
    const int dpi = resolution != nullptr ? *resolution : 360;
    const int d = (dpi * gap + 127) / 254;
    const int width = static_cast<int>(le32(r + 8));
    const int form = static_cast<int16_t>(le16(r + 64));
    *out = (form == 0 || form == 1 || form == 3) ? width + 2 * d : width;
    return true;
}

bool CCfgDat::GetLabelGap(WORD index, int* out, const WCHAR* gapFolder, const int* resolution) {
    const uint8_t* r = out != nullptr ? recordAt(1, index) : nullptr;
    if (r == nullptr)
        return false;
    const int gap = ReadGapSetting(gapFolder, u"LABEL", 30, 60);
    const int dpi = resolution != nullptr ? *resolution : 360;
    const int form = static_cast<int16_t>(le16(r + 64));
    *out = (form == 0 || form == 1) ? (dpi * gap + 127) / 254 : 0;
    return true;
}

bool CCfgDat::SetPaperSizeAt8(WORD index, const void* value, DWORD size) {
    if (value == nullptr || size != 8)
        return false;
    auto* r = const_cast<uint8_t*>(recordAt(1, index));
    if (r == nullptr)
        return false;
    std::memcpy(r + 8, value, 8);
    return true;
}

bool CCfgDat::FindCodeListValue(WORD key, int* out) {
    int count = 0;
    if (out == nullptr || !GetBarcodeList29Count(&count))
        return false;
    for (int i = 0; i < count; ++i) {
        int id = 0, record = 0;
        if (GetBarcodeList29At0(static_cast<WORD>(i), &id) && id == key &&
            GetBarcodeList29At2(static_cast<WORD>(i), &record)) {
            *out = record;
            return true;
        }
    }
    return false;
}

bool CCfgDat::GetBarcodeSizeRecord(WORD index, BarcodeSizeValues* out, int* extra) {
    if (out == nullptr)
        return false;
    using Getter = bool (CCfgDat::*)(WORD, int*);
    static constexpr Getter kOrder[24] = {
        &CCfgDat::GetBarcodeList28At10, &CCfgDat::GetBarcodeList28At12, &CCfgDat::GetBarcodeList28At14,
        &CCfgDat::GetBarcodeList28At16, &CCfgDat::GetBarcodeList28At18, &CCfgDat::GetBarcodeList28At20,
        &CCfgDat::GetBarcodeList28At22, &CCfgDat::GetBarcodeList28At0,  &CCfgDat::GetBarcodeList28At1,
        &CCfgDat::GetBarcodeList28At2,  &CCfgDat::GetBarcodeList28At24, &CCfgDat::GetBarcodeList28At3,
        &CCfgDat::GetBarcodeList28At26, &CCfgDat::GetBarcodeList28At28, &CCfgDat::GetBarcodeList28At4,
        &CCfgDat::GetBarcodeList28At30, &CCfgDat::GetBarcodeList28At32, &CCfgDat::GetBarcodeList28At5,
        &CCfgDat::GetBarcodeList28At6,  &CCfgDat::GetBarcodeList28At7,  &CCfgDat::GetBarcodeList28At8,
        &CCfgDat::GetBarcodeList28At34, &CCfgDat::GetBarcodeList28At36, &CCfgDat::GetBarcodeList28At40};
    bool all = true;
    for (int i = 0; i < 24; ++i)
        all = (this->*kOrder[i])(index, &out->values[i]) && all;
    int spare = 0;
    all = GetBarcodeList28At44(index, extra != nullptr ? extra : &spare) && all;
    return all;
}

// ---- Non-virtual accessors -----------------------------------------------------------------------------

bool CCfgDat::IsValidIndex(WORD count, WORD index) {
    return EnsureLoaded() && index < count;
}

bool CCfgDat::IsValidIndexOut(WORD count, WORD index, const void* out) {
    return out != nullptr && IsValidIndex(count, index);
}

int CCfgDat::IsPrintSettingFlagSet(WORD index) {
    const uint8_t* r = recordAt(kPrintSettings, index);
    return r != nullptr && (r[128] & 1) ? 1 : 0;
}

uint8_t* CCfgDat::GetColorKindBlock(WORD index, int colorKind) {
    static constexpr size_t kBlockOffset[3] = {144, 56, 232};
    if (colorKind < 0 || colorKind > 2)
        return nullptr;
    auto* r = const_cast<uint8_t*>(recordAt(8, index));
    return r != nullptr ? r + kBlockOffset[colorKind] : nullptr;
}

namespace {
struct AdjustmentKind {
    int kind;
    size_t valueOffset;
    uint16_t availabilityBit;
};
constexpr AdjustmentKind kAdjustmentKinds[] = {{1, 64, 1 << 0},  {4, 66, 1 << 1},  {2, 68, 1 << 2},
                                               {10, 70, 1 << 3}, {11, 72, 1 << 4}, {14, 76, 1 << 5}};
const AdjustmentKind* findAdjustment(int kind) {
    for (const auto& a : kAdjustmentKinds)
        if (a.kind == kind)
            return &a;
    return nullptr;
}
} // namespace

bool CCfgDat::GetPrintModeSubValue(WORD index, int* out, int colorKind, int adjustmentKind) {
    const AdjustmentKind* a = findAdjustment(adjustmentKind);
    const uint8_t* block = out != nullptr && a != nullptr ? GetColorKindBlock(index, colorKind) : nullptr;
    if (block == nullptr)
        return false;
    *out = le16(block + a->valueOffset);
    return true;
}

bool CCfgDat::TestPrintModeSubFlag(WORD index, int colorKind, int adjustmentKind) {
    const AdjustmentKind* a = findAdjustment(adjustmentKind);
    const uint8_t* block = a != nullptr ? GetColorKindBlock(index, colorKind) : nullptr;
    return block != nullptr && (le16(block + 78) & a->availabilityBit) != 0;
}
