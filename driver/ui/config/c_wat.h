// CWat: the watermark data file, built-in entries made from the UI resource module followed by the
// user's entries, with the bitmap files of the built-in text watermarks made by the preview module.
#pragma once

#include "../../preview/watermark/watermark_record.h"
#include "c_cfg_dat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Describes the file as a packed header followed by records, and declares the class that caches
// them. The built-in records come first and the user's directly behind, so a position below the
// built-in count means a built-in entry. Positions passed to the accessors count across both
// groups. Callers read and change the cached records and then call Save. The protected virtual
// methods supply paths, capacity and the no-file condition, so a derived class can replace these
// without touching the loading.
inline constexpr uint32_t kWatVersion = 0x10000;

#pragma pack(push, 1)
// The header as it lies on disk, copied to and from the file byte by byte. A change to the fields
// needs a new kWatVersion, because Load tells layouts apart by that value alone.
struct WatermarkFileHeader {
    // Language of the built-in entries. When it differs from that of the resource module, Load
    // makes those entries again.
    uint16_t language;
    uint32_t version;
    uint32_t builtInCount;
    // Records really stored behind the built-in ones, at most userCapacity.
    uint32_t userCount;
    // Slots reserved in memory for user records. The file does not have to contain them.
    uint32_t userCapacity;
};

#pragma pack(pop)
// 2 + 4 * 4 bytes. Without the packing, two bytes of padding would follow language and the size
// would be 20.
static_assert(sizeof(WatermarkFileHeader) == 18);

using PreParseWBFCreateInfoFn = int (*)(WCHAR* createInfo, WatermarkCreateInfo* info);
using PreCreateTextWBFFn = int (*)(HINSTANCE resources, WatermarkCreateInfo* info, WCHAR* path);

// Reads its capacity and the no-file flag from the model data of CCfgDat. The base is virtual, so
// it is shared with other classes that derive from it in the same way and is constructed by the
// most derived class.
class CWat : public virtual CCfgDat {
public:
    CWat();
    ~CWat() override;

    virtual int Save();
    virtual int GetWatermarkCount(int* out);
    virtual int GetBuiltInWatermarkCount(int* out);
    virtual int GetUserWatermarkCount(int* out);
    virtual int GetUserWatermarkCapacity(int* out);
    virtual int GetWatermarkName(WORD position, WCHAR* buffer, DWORD size);
    virtual int GetWatermarkBitmapPath(WORD position, WCHAR* buffer, DWORD size);
    virtual int GetWatermarkPreviewPath(WORD position, WCHAR* buffer, DWORD size);
    virtual int GetWatermarkKind(WORD position, int* out);
    virtual int GetWatermarkCreateInfoId(WORD position, int* out);
    virtual int GetWatermarkColor(WORD position, void* out, DWORD size);
    virtual int GetWatermarkValue440(WORD position, int* out);
    virtual int GetWatermarkPosition(WORD position, int* out);
    virtual int GetWatermarkPlacement(WORD position, void* out, DWORD size);
    virtual int GetWatermarkSize(WORD position, int* out);
    virtual int GetWatermarkMode(WORD position, int* out);
    virtual int GetWatermarkRecord(WORD position, void* out, DWORD size);
    virtual int GetWatermarkRatio(WORD position, int* out);
    virtual int SetUserWatermarkCount(const int32_t* value);
    virtual int SetWatermarkPosition(WORD position, const int16_t* value);
    virtual int SetWatermarkPlacement(WORD position, const void* in, DWORD size);
    virtual int SetWatermarkSize(WORD position, const int16_t* value);
    virtual int SetWatermarkMode(WORD position, const uint16_t* value);
    virtual int SetWatermarkCount(const int32_t* value);
    virtual int SetWatermarkRecord(WORD position, const void* in, DWORD size);
    virtual int SetWatermarkRatio(WORD position, const int16_t* value);
    virtual WatermarkRecord* GetWatermarkRecords();
    virtual int SetWatermarkRecords(const void* in, DWORD size);
    virtual int CreateMissingBitmap(WORD position);
    virtual int CreateMissingBitmaps();

    // The names the other subsystems use.
    VKR_WAT_ALIASES(VKR_ALIAS_GET, VKR_ALIAS_TEXT, VKR_ALIAS_COUNT)

    int EnsureWatermarkFile();
    int Load();
    int CreateDefaultFile();
    int RecreateIfBadHeader();
    int RepairDamagedFile(const std::vector<uint8_t>& image);
    WORD GetResourceLanguage();
    int16_t CreateWatermarkBitmap(WatermarkRecord* record, WORD position, int ensureLoaded);

    // Reports the state without loading anything, unlike the count and record accessors.
    bool IsWatermarkLoaded() const { return loaded_; }

protected:
    // The watermark data file and the UI resource module paths; the module map resolves them.
    virtual bool ResolveWatermarkPaths(WCHAR* file, WCHAR* resources);
    virtual bool ResolvePreviewModule(WCHAR* out);
    virtual bool HasNoWatermarkFile();
    virtual int WatermarkCapacity();

private:
    // Returns null for a position outside the entries in use.
    WatermarkRecord* recordAt(WORD position);
    bool loadResources();
    int renderBuiltIn(WORD position, WCHAR* bitmapPath);
    void appendUserRecords(const std::vector<WatermarkRecord>& old);

    // After a load, total_ is builtIn_ + user_ and records_ has builtIn_ + capacity_ elements. The
    // count setters change total_ and user_ independently.
    int32_t total_ = 0, builtIn_ = 0, user_ = 0, capacity_ = 0;
    bool loaded_ = false;
    // Written out by Save as it stands, so its userCount must follow user_.
    WatermarkFileHeader header_{};
    std::vector<WatermarkRecord> records_;
    WCHAR path_[260] = {};
    WCHAR resourcePath_[260] = {};
    // Opened on demand by loadResources and freed in the destructor.
    HMODULE resources_ = nullptr;
};
