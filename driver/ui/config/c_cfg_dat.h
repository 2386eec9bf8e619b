// CCfgDat: the model configuration file of the printer's model, read once on the first access that needs
// it into zero-filled blocks, and served through range-checked accessors; and the ink variants of the
// model, which pick the model file and the user data file of the printer's ink set.
#pragma once

#include "c_flnx.h"
#include "ox_file.h"
#include "c_reg.h"
#include "cfg_dat_accessors.h"
#include "cfg_dat_aliases.h"
#include "cfg_format.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum class CfgWidth { U8, U16, S16, U32, S32 };

// A zero-filled movable global block, kept locked while it is held.
class CCfgBlock {
public:
    CCfgBlock() = default;
    ~CCfgBlock() { Free(); }
    CCfgBlock(const CCfgBlock&) = delete;
    CCfgBlock& operator=(const CCfgBlock&) = delete;

    bool Alloc(size_t bytes);
    void Free();
    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    HGLOBAL handle_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// What the printer status reader asks for before it queries the status module.
struct StatusQueryOptions {
    DWORD inkPositions;
    DWORD inkCountByte;
    WORD queryKind;
    DWORD reserved;
};

// The 24 size values of one barcode symbology, in the order the size dialog reads them.
struct BarcodeSizeValues {
    int values[24];
};

// The INKINF printer value.
struct InkInfoRecord {
    DWORD valid;
    DWORD inkPositions;
    BYTE key[16];
    BYTE zero[8];
};
static_assert(sizeof(InkInfoRecord) == 32);

class CCfgDat {
public:
    static constexpr int kPrintSettings = 33;
    static constexpr int kLfpRecords = 34;
    static constexpr int kExtRecords = 35;
    static constexpr int kInkInfoValueId = 108;
    static constexpr DWORD kSuffixChars = 64;

    CCfgDat();
    virtual ~CCfgDat();
    CCfgDat(const CCfgDat&) = delete;
    CCfgDat& operator=(const CCfgDat&) = delete;

#define VKR_CFG_DECL_HGET(Name, off, w) virtual bool Name(int* out);
#define VKR_CFG_DECL_HTEST(Name, off, w) virtual bool Name(DWORD mask);
#define VKR_CFG_DECL_HCOPY(Name, off, bytes) virtual bool Name(void* out, DWORD size);
#define VKR_CFG_DECL_MGET(Name, member, w) virtual bool Name(int* out);
#define VKR_CFG_DECL_GET(Name, table, off, w) virtual bool Name(WORD index, int* out);
#define VKR_CFG_DECL_TEST(Name, table, off, w) virtual bool Name(WORD index, DWORD mask);
#define VKR_CFG_DECL_EQ(Name, table, off, w) virtual bool Name(WORD index, DWORD value);
#define VKR_CFG_DECL_SET(Name, table, off, w)                                                                \
    virtual bool Name(WORD index, const CfgSetArg<CfgWidth::w>* value);
#define VKR_CFG_DECL_COPY(Name, table, off, bytes) virtual bool Name(WORD index, void* out, DWORD size);
#define VKR_CFG_DECL_SPECIAL(Name) VKR_CFG_SPECIAL_##Name

    template <CfgWidth W>
    using CfgSetArg = std::conditional_t<W == CfgWidth::U32 || W == CfgWidth::S32, DWORD, WORD>;

#define VKR_CFG_SPECIAL_GetPrintSettingPointer virtual uint8_t* GetPrintSettingPointer(short index);
#define VKR_CFG_SPECIAL_ShowError virtual void ShowError(const WCHAR* text);
#define VKR_CFG_SPECIAL_GetInkPositionCount virtual int GetInkPositionCount();
#define VKR_CFG_SPECIAL_GetInkCountByte virtual int GetInkCountByte();
#define VKR_CFG_SPECIAL_PrepareInkVariants virtual void PrepareInkVariants();
#define VKR_CFG_SPECIAL_GetStatusQueryOptions virtual void GetStatusQueryOptions(StatusQueryOptions* out);
#define VKR_CFG_SPECIAL_ComparePrintSettingRecord                                                            \
    virtual bool ComparePrintSettingRecord(WORD index, const void* record, DWORD size);
#define VKR_CFG_SPECIAL_GetPaperWidthWithSideGaps                                                            \
    virtual bool GetPaperWidthWithSideGaps(WORD index, int* out, const WCHAR* gapFolder,                     \
                                           const int* resolution);
#define VKR_CFG_SPECIAL_GetLabelGap                                                                          \
    virtual bool GetLabelGap(WORD index, int* out, const WCHAR* gapFolder, const int* resolution);
#define VKR_CFG_SPECIAL_SetPaperSizeAt8                                                                      \
    virtual bool SetPaperSizeAt8(WORD index, const void* value, DWORD size);
#define VKR_CFG_SPECIAL_FindCodeListValue virtual bool FindCodeListValue(WORD key, int* out);
#define VKR_CFG_SPECIAL_GetBarcodeSizeRecord                                                                 \
    virtual bool GetBarcodeSizeRecord(WORD index, BarcodeSizeValues* out, int* extra);

    VKR_CFG_ACCESSORS(VKR_CFG_DECL_HGET, VKR_CFG_DECL_HTEST, VKR_CFG_DECL_HCOPY, VKR_CFG_DECL_MGET,
                      VKR_CFG_DECL_HGET, VKR_CFG_DECL_HTEST, VKR_CFG_DECL_GET, VKR_CFG_DECL_TEST,
                      VKR_CFG_DECL_EQ, VKR_CFG_DECL_SET, VKR_CFG_DECL_COPY, VKR_CFG_DECL_SPECIAL)

#undef VKR_CFG_DECL_HGET
#undef VKR_CFG_DECL_HTEST
#undef VKR_CFG_DECL_HCOPY
#undef VKR_CFG_DECL_MGET
#undef VKR_CFG_DECL_GET
#undef VKR_CFG_DECL_TEST
#undef VKR_CFG_DECL_EQ
#undef VKR_CFG_DECL_SET
#undef VKR_CFG_DECL_COPY
#undef VKR_CFG_DECL_SPECIAL

#define VKR_CFG_DECL_PLAIN_HGET(Name, off, w) bool Name(int* out);
#define VKR_CFG_DECL_PLAIN_HTEST(Name, off, w) bool Name(DWORD mask);
#define VKR_CFG_DECL_PLAIN_GET(Name, table, off, w) bool Name(WORD index, int* out);
#define VKR_CFG_DECL_PLAIN_TEST(Name, table, off, w) bool Name(WORD index, DWORD mask);
    VKR_CFG_PLAIN_ACCESSORS(VKR_CFG_DECL_PLAIN_HGET, VKR_CFG_DECL_PLAIN_HTEST, VKR_CFG_DECL_PLAIN_GET,
                            VKR_CFG_DECL_PLAIN_TEST)
#undef VKR_CFG_DECL_PLAIN_HGET
#undef VKR_CFG_DECL_PLAIN_HTEST
#undef VKR_CFG_DECL_PLAIN_GET
#undef VKR_CFG_DECL_PLAIN_TEST

    // The names the other subsystems use.
    VKR_CFG_ALIASES(VKR_ALIAS_HGET, VKR_ALIAS_HTEST, VKR_ALIAS_HCOPY, VKR_ALIAS_CALL, VKR_ALIAS_GET,
                    VKR_ALIAS_TEST, VKR_ALIAS_COPY)

    // Raw reads for the job records, which take many single fields: a record of a table with its size,
    // or null; a little-endian field of the data header, 0 outside it.
    const uint8_t* RecordBytes(int table, WORD index, size_t* size);
    uint32_t HeaderDword(size_t offset);
    uint8_t HeaderByte(size_t offset);
    bool IsValidIndex(WORD count, WORD index);
    bool IsValidIndexOut(WORD count, WORD index, const void* out);
    int IsPrintSettingFlagSet(WORD index);
    uint8_t* GetColorKindBlock(WORD index, int colorKind);
    bool GetPrintModeSubValue(WORD index, int* out, int colorKind, int adjustmentKind);
    bool TestPrintModeSubFlag(WORD index, int colorKind, int adjustmentKind);

    // Loading (the model configuration file).
    bool LoadCfgFile();
    void ResetCfgData();
    bool EnsureLoaded();
    virtual DWORD ReadCfgFileData(void* buffer, DWORD size);
    bool LoadExtensionBlock(const uint8_t* image, size_t imageSize, uint32_t offset);

    // Ink variants.
    bool LoadInkVariantFile();
    void GetInkInfoKey(InkInfoRecord* out);
    WORD FindInkVariant(const BYTE* key);
    void BuildInkVariantSuffix(WORD variant, WCHAR* out);
    bool GetInkVariantKey(WORD index, BYTE* out);
    // The model's id: the key bytes of the current ink variant that the header's selection mask picks.
    bool GetModelId(uint32_t* out);
    bool GetUserDataFilePath(WCHAR* out);

    CFlnx& Flnx() {
        return flnx_;
    }
    CReg& Reg() {
        return reg_;
    }
    bool IsLoaded() const {
        return cfgVersion_ != 0 && dataVersion_ != 0;
    }

protected:
    // The path of the model file, at most 256 characters; the suffix picks an ink variant's key.
    virtual bool GetCfgFilePath(WCHAR* out, DWORD size, const WCHAR* suffix);
    virtual bool GetUcfFilePath(WCHAR* out, const WCHAR* suffix);
    // Reads a whole file into a block; false when it is missing, empty or unreadable.
    virtual bool ReadWholeFile(const WCHAR* path, CCfgBlock& image);
    // The one read of a whole file: the bytes read, or -1.
    virtual int ReadFileBytes(COXFile& file, void* buffer, DWORD bytes);
    // The printer's INKINF value: 0 or the registry accessor's error.
    virtual LONG ReadInkInfoValue(void* data, DWORD* size);

private:
    const uint8_t* recordAt(int table, WORD index);
    const uint8_t* headerAt(size_t offset);
    WORD tableCount(int table) const;
    bool choosePathSuffix(WCHAR* suffix);
    bool loadImage(const uint8_t* image, size_t size);
    bool parseInkVariants(const uint8_t* data, size_t size);

    DWORD cfgVersion_ = 0, dataVersion_ = 0;
    DWORD countA_ = 0, countB_ = 0, countC_ = 0, countD_ = 0, countE_ = 0, countF_ = 0, countG_ = 0;
    DWORD sumABCD_ = 0, sumABC_ = 0, sumAB_ = 0;
    DWORD reserved_ = 0;
    WORD counts_[cfgfmt::kTableCount] = {};
    DWORD lfpRecordOffset_ = 0, lfpWord2_ = 0, lfpFlags_ = 0, lfpRecordCount_ = 0;
    DWORD extRecordCount_ = 0;

    CFlnx flnx_;
    CReg reg_;

    CCfgBlock printSettings_, dataHeader_, tableArea_, lfpBlock_, lfpRecords_, extDescriptor_, extRecords_,
        inkVariants_;
    uint8_t* tables_[cfgfmt::kTableCount] = {};

    // The model file's variant list was read (with or without variants); it is not read again.
    bool inkListRead_ = false;
    DWORD inkVariantCount_ = 0, inkCodeMask_ = 0, defaultInkVariant_ = 0, inkPositions_ = 0;
};
