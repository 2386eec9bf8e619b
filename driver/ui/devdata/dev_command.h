// The command frame behind the device-data exports: the caller's record with its session, the command
// classes' base and the holder each export keeps on its stack.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class CData;

// Byte offsets in the caller's record. Only these fields are Printface's; the rest is the caller's.
namespace oxdd_record {
inline constexpr size_t kHeaderSize = 130;
inline constexpr size_t kDeviceName = 136;
inline constexpr size_t kPrinterName = 646;
inline constexpr size_t kSessionHandle = 912;
inline constexpr size_t kDeviceNameBytes = 32;
inline constexpr size_t kPrinterNameBytes = 260;
// A header this long has room for the session handle.
inline constexpr uint16_t kSessionHeader = 1184;
// Callers never pass longer headers; such a record is refused rather than followed.
inline constexpr uint16_t kLargestHeader = 32767;
} // namespace oxdd_record

enum OxddResult : int32_t {
    kOxddOk = 0,
    kOxddNotSupported = -1,
    kOxddBadArgument = -2,
    kOxddNoMemory = -5,
    kOxddUnavailable = -7,
    kOxddNameClash = -9,
    kOxddNoFile = -12,
    kOxddWrongExtension = -13,
    kOxddBadContent = -14,
    kOxddWriteFailed = -15,
    kOxddExists = -16,
    kOxddNameTooLong = -17,
    kOxddListFull = -18,
};

// The first three pointer-sized fields of the 152-byte zero-filled session block.
struct OxddSession {
    CData* settings;
    HANDLE printer;
    HMODULE resources;
};
inline constexpr SIZE_T kOxddSessionBlockSize = 152;
static_assert(sizeof(OxddSession) <= kOxddSessionBlockSize);

#pragma pack(push, 2)
struct OxddDriverInfo {
    uint16_t version; // always 48
    char deviceName[32];
};
#pragma pack(pop)
static_assert(sizeof(OxddDriverInfo) == 34);

// Reads of the record's own fields; the record may sit on any address.
uint16_t OxddHeaderSize(const uint8_t* record);
HGLOBAL OxddSessionHandle(const uint8_t* record);
void OxddSetSessionHandle(uint8_t* record, HGLOBAL handle);
// The record's name fields as texts, or null when a field holds no terminator.
const char* OxddDeviceName(const uint8_t* record);
const char* OxddPrinterName(const uint8_t* record);
bool OxddHasSession(const uint8_t* record);

class CCommand {
public:
    virtual ~CCommand() = default;
    virtual int32_t SetData(void* data) = 0;
    virtual int32_t GetData(void* data) = 0;
    virtual int32_t GetRange(void* data) = 0;
    virtual int32_t AddData(void* data) = 0;
    virtual int32_t DeleteData(void* data) = 0;
    virtual int32_t ImportData(void* data) = 0;
    virtual int32_t ExportData(void* data) = 0;
};

class CDevCommand : public CCommand {
public:
    explicit CDevCommand(uint8_t* record);
    ~CDevCommand() override;
    CDevCommand(const CDevCommand&) = delete;
    CDevCommand& operator=(const CDevCommand&) = delete;

    int32_t SetData(void* data) override;
    int32_t GetData(void* data) override;
    int32_t GetRange(void* data) override;
    int32_t AddData(void* data) override;
    int32_t DeleteData(void* data) override;
    int32_t ImportData(void* data) override;
    int32_t ExportData(void* data) override;

    // Maintenance module entry points by operation.
    enum UtilityOperation { kUtilityGet = 1, kUtilitySet = 2, kUtilityRange = 3 };
    // Setting types of the maintenance module.
    enum UtilitySetting { kMediaPositionDetection = 1, kHeadCleaning = 2, kOperatingMode = 3 };

protected:
    virtual int32_t DoSetData(void* data);
    virtual int32_t DoGetData(void* data);
    virtual int32_t DoGetRange(void* data);
    virtual int32_t DoAddData(void* data);
    virtual int32_t DoDeleteData(void* data);
    virtual int32_t DoImportData(void* data);
    virtual int32_t DoExportData(void* data);
    static int32_t NotSupported() { return kOxddNotSupported; }

    // 1 with a settings object in both fields, 0 without.
    int EnsureSettings();
    CData* CreateSettings();
    HMODULE EnsureResourceModule();
    int32_t CallUtilityEntry(int operation, int settingType, intptr_t value);
    // Text `id` of the resource module into `out` of `chars` characters; 0, or -7 without module.
    int32_t LoadTextW(UINT id, WCHAR* out, int chars);
    // The same converted to the ANSI code page into `out` of `bytes` bytes.
    int32_t LoadText(UINT id, char* out, int bytes, int chars);

    HGLOBAL utilityPath_ = nullptr;     // 260 wide characters, filled on first use
    HGLOBAL utilityArgument_ = nullptr; // 32 wide characters
    HMODULE utilityModule_ = nullptr;
    OxddSession* session_ = nullptr;
    CData* settings_ = nullptr;
    uint8_t* record_ = nullptr;
    CData* data_ = nullptr;
    void* devMode_ = nullptr;
    // The caller's DEVMODE, aligned for the settings object, where the record's header size is no
    // multiple of 4; given back to the record when the command ends.
    std::vector<uint32_t> alignedDevMode_;
    size_t alignedBytes_ = 0;
    HMODULE resources_ = nullptr;
    HANDLE printer_ = nullptr;
};

// What the command table says of an id: its level, and whether a class of this library serves it.
int32_t OxddCommandLevel(int32_t id);

class COXDI {
public:
    COXDI() = default;
    virtual ~COXDI();
    COXDI(const COXDI&) = delete;
    COXDI& operator=(const COXDI&) = delete;

    void CreateCommand(uint8_t* record, int32_t id);

    virtual int32_t SetData(void* data);
    virtual int32_t GetData(void* data);
    virtual int32_t GetRange(void* data);
    virtual int32_t AddData(void* data);
    virtual int32_t DeleteData(void* data);
    virtual int32_t ImportData(void* data);
    virtual int32_t ExportData(void* data);

private:
    CCommand* command_ = nullptr;
};

// The settings object's answers these commands need, over the fields that hold them.
namespace oxdd_settings {
// The private DEVMODE's model name (32 characters).
const WCHAR* GetDeviceName(CData& settings);
int GetUtilityModulePath(CData& settings, WCHAR* out, DWORD size);
int GetUtilityTextArgument(CData& settings, WCHAR* out, DWORD size);
int GetSavedSettingState(CData& settings);
// The driver's default DEVMODE, then the printer name as the device name.
int RestoreDefaultDevMode(CData& settings, const WCHAR* deviceName);
// The index the media-type availability masks are read at: the current paper source's.
int GetMediaAvailabilityIndex(CData& settings);
// The availability mask of media-type entry `index`: the model's entry carries its paper-source bits,
// two a source, in the first word.
bool GetMediaTypeAvailability(CData& settings, WORD index, uint32_t out[8]);
} // namespace oxdd_settings
