// CUcf: the user data file of one printer driver (favourite settings, user media definitions, profile
// name aliases, barcode fonts and font replacements), read whole on first use and rewritten whole on
// every change.
//
// Other processes use the same file. Every write (add, delete, move, Save, aliases) follows one rule:
// under the file's inter-process lock, the file is read again when another process wrote it since this
// object last read or wrote it (its file index, size and modification time differ; the contents are not
// hashed); this object's unsaved edits are then re-applied on top of it, each kept by its record's id
// (favourite id, user media id, barcode font id, replacement id, alias name), never by its position;
// then the whole file goes to a temporary file that replaces it. An edit of a record another process
// deleted is dropped; a field changed by both takes the value of the later write.
#pragma once

#include "c_cfg_dat.h"
#include "ox_file.h"
#include "dev_mode_record.h"
#include "ucf_accessors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

inline constexpr uint16_t kUcfVersion = 0x2000;
inline constexpr uint16_t kUcfOldestVersion = 0x1006;
inline constexpr uint16_t kUcfNarrowFavoriteLastVersion = 0x1007;
inline constexpr uint16_t kUcfPaperFlagFixLastVersion = 0x1100;
inline constexpr uint32_t kUcfOldFavoriteSize = 19884;
inline constexpr int kUcfFontReplacementCapacity = 60;
inline constexpr uint32_t kUcfAliasStep = 50;
// Aliases are numbered with four hexadecimal digits.
inline constexpr uint32_t kUcfAliasLimit = 0x10000;

struct UserDataFileHeader {
    uint16_t version;
    uint16_t reserved2;
    uint16_t favoriteSize;
    uint16_t favoriteSlots;
    uint16_t userMediaSize;
    uint16_t userMediaSlots;
    uint16_t barcodeFontSize;
    uint16_t barcodeFontSlots;
    uint16_t replacementSize;
    uint16_t replacementSlots;
    uint8_t reserved20[12];
};
static_assert(sizeof(UserDataFileHeader) == 32);

struct FavoriteRecord {
    DriverDevMode devMode;
    WCHAR name[256];
    WCHAR comment[256];
    SYSTEMTIME stored;
    uint32_t id;
    uint32_t selectionState;
};
static_assert(offsetof(FavoriteRecord, name) == 18848);
static_assert(offsetof(FavoriteRecord, comment) == 19360);
static_assert(offsetof(FavoriteRecord, stored) == 19872);
static_assert(offsetof(FavoriteRecord, id) == 19888);
static_assert(offsetof(FavoriteRecord, selectionState) == 19892);
static_assert(sizeof(FavoriteRecord) == 19896);

struct UserMediaRecord {
    int16_t id;
    int16_t paperField2;
    int16_t unit;
    uint16_t wide;
    int32_t width;
    int32_t length;
    uint32_t sourceMask;
    uint32_t flags20;
    uint32_t flags24;
    int16_t value28, value30, value32, value34, value36, value38, value40, value42, value44;
    uint8_t byte46;
    uint8_t rest47[21];
    int16_t position;
    int16_t state;
    uint8_t reserved72[4];
    WCHAR name[64];
    uint16_t mediaForm;
    uint16_t pad206;
    int32_t storedSize[2];
    uint32_t storedLabelGap;
    uint32_t storedLabelLength;
    uint16_t baseId;
    uint16_t user226;
    uint32_t user228, user232, user236, user240;
    uint16_t user244;
    uint16_t pad246;
    uint32_t user248, user252;
    uint8_t user256;
    uint8_t reserved257[3];
    uint32_t user260, user264, user268, user272, user276, user280;
};
static_assert(offsetof(UserMediaRecord, sourceMask) == 16);
static_assert(offsetof(UserMediaRecord, value44) == 44);
static_assert(offsetof(UserMediaRecord, byte46) == 46);
static_assert(offsetof(UserMediaRecord, position) == 68);
static_assert(offsetof(UserMediaRecord, name) == 76);
static_assert(offsetof(UserMediaRecord, mediaForm) == 204);
static_assert(offsetof(UserMediaRecord, storedSize) == 208);
static_assert(offsetof(UserMediaRecord, baseId) == 224);
static_assert(offsetof(UserMediaRecord, user244) == 244);
static_assert(offsetof(UserMediaRecord, user256) == 256);
static_assert(offsetof(UserMediaRecord, user260) == 260);
static_assert(sizeof(UserMediaRecord) == 284);
inline constexpr size_t kUserMediaPaperPart = 68;
inline constexpr size_t kUserMediaUserPart = 204; // fields from the media form on, copied from the caller

struct ProfileAliasEntry {
    WCHAR alias[16];
    WCHAR name[260];
};
static_assert(offsetof(ProfileAliasEntry, name) == 32);
static_assert(sizeof(ProfileAliasEntry) == 552);

struct BarcodeFontEntry {
    int16_t kind;
    uint16_t mark;
    uint32_t fontValue;
    WCHAR name[32];
    uint8_t reserved72[8];
    uint16_t value80;
    uint16_t pad82;
    uint32_t value84;
    uint8_t params[40];
    int16_t id;
    uint8_t reserved130[2];
    uint32_t value132;
};
static_assert(offsetof(BarcodeFontEntry, name) == 8);
static_assert(offsetof(BarcodeFontEntry, value80) == 80);
static_assert(offsetof(BarcodeFontEntry, params) == 88);
static_assert(offsetof(BarcodeFontEntry, id) == 128);
static_assert(offsetof(BarcodeFontEntry, value132) == 132);
static_assert(sizeof(BarcodeFontEntry) == 136);

struct FontReplacementEntry {
    int16_t kind;
    WCHAR replacement[32];
    WCHAR trueType[32];
    int16_t barcodeFontId;
    int16_t id;
    uint8_t reserved134[2];
};
static_assert(offsetof(FontReplacementEntry, trueType) == 66);
static_assert(offsetof(FontReplacementEntry, barcodeFontId) == 130);
static_assert(offsetof(FontReplacementEntry, id) == 132);
static_assert(sizeof(FontReplacementEntry) == 136);

// Allocates like std::allocator, but an element made without a value is left uninitialised: for the
// saved-setting list, which a read fills whole and which is some 600 KB.
template <class T>
struct FilledByReadAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = FilledByReadAllocator<U>;
    };
    FilledByReadAllocator() = default;
    template <class U>
    FilledByReadAllocator(const FilledByReadAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};
using FavoriteList = std::vector<FavoriteRecord, FilledByReadAllocator<FavoriteRecord>>;

class CUcf : public virtual CCfgDat {
public:
    static constexpr int kAddFailed = 0, kAddStored = 1, kAddNameExists = 2, kAddNoRoom = 3;
    static constexpr int kFlagReplace = 0x1;
    static constexpr DWORD kFlagKeepId = 0x80000000u;

    CUcf();
    ~CUcf() override;

    virtual int EnsureLoaded();
    virtual int Load();
    virtual int Reload();
    virtual int Save(int checkLoaded);

    virtual int AddFavorite(const WCHAR* name, const WCHAR* comment, FavoriteRecord* record, DWORD* id,
                            DWORD flags);
    virtual int DeleteFavorite(const WCHAR* name);
    virtual int FindFavoriteByName(const WCHAR* name);
    virtual int FindFavoriteById(DWORD id);
    virtual int CanMoveFavorite(WORD position, int down);
    virtual int MoveFavorite(WORD position, int down);

    virtual int AddUserMedia(const UserMediaRecord* record, DWORD flags);
    virtual int AddUserMediaFromFields(const WCHAR* name, int width, int length, WORD mediaForm,
                                       const int32_t storedSize[2], DWORD storedLabelLength,
                                       const UserMediaRecord* userValues);
    virtual int DeleteUserMediaAt(WORD position);
    virtual int DeleteUserMediaById(int id);
    virtual int FindUserMediaById(int id, WORD* position);
    virtual int ComputeUserMediaSourceMask(UserMediaRecord* record);
    virtual int GetUserMediaSizeWithGaps(WORD position, int32_t out[2], const WCHAR* folder);
    virtual int GetUserMediaLabelGap(WORD position, int32_t* out, const WCHAR* folder);
    virtual int GetUserMediaLabelLength(WORD position, int32_t* out, const WCHAR* folder);
    virtual void ResetUserMedia();

    virtual int GetOrAddProfileAlias(const WCHAR* profile, WCHAR* alias, DWORD size);
    virtual int FindProfileAlias(const WCHAR* alias, WCHAR* name);

    virtual int AddBarcodeFont(BarcodeFontEntry* entry, DWORD flags);
    virtual int DeleteBarcodeFontById(int id);
    virtual int RemoveBarcodeFontAt(WORD position);
    virtual int AddFontReplacement(const FontReplacementEntry* entry, DWORD flags);
    virtual int DeleteFontReplacementById(int id, int byBarcodeFont);
    virtual int RemoveFontReplacementAt(WORD position);
    virtual int EnumTrueTypeFonts(HWND window);
    virtual int FreeFontList();
    virtual int RemoveUninstalledFontReplacements(HWND window);
    virtual int IsTrueTypeFontInstalled(const WCHAR* face);
    virtual const LOGFONTW* GetFontList();
    virtual int GetFontCount();

    // Field accessors over the lists (the table in ucf_accessors.h).
#define VKR_UCF_DECL_GET(Name, L, off, T) virtual int Name(WORD position, int* out);
#define VKR_UCF_DECL_GET16(Name, L, off, T) virtual int Name(WORD position, WORD* out);
#define VKR_UCF_DECL_GET8(Name, L, off, T) virtual int Name(WORD position, BYTE* out);
#define VKR_UCF_DECL_TEST(Name, L, off, T) virtual int Name(WORD position, DWORD mask);
#define VKR_UCF_DECL_SET(Name, L, off, T) virtual int Name(WORD position, const T* value);
#define VKR_UCF_DECL_SET16(Name, L, off) virtual int Name(WORD position, const WORD* value);
#define VKR_UCF_DECL_TEXTGET(Name, L, off, n) virtual int Name(WORD position, WCHAR* buffer, DWORD size);
#define VKR_UCF_DECL_TEXTSET(Name, L, off, n) virtual int Name(WORD position, const WCHAR* text);
#define VKR_UCF_DECL_COPYOUT(Name, L, off, n) virtual int Name(WORD position, void* out, DWORD size);
#define VKR_UCF_DECL_COPYIN(Name, L, off, n) virtual int Name(WORD position, const void* in, DWORD size);
#define VKR_UCF_DECL_COUNT(Name, member) virtual int Name(int* out);
#define VKR_UCF_DECL_COUNTSET(Name, member) virtual int Name(const WORD* value);
    VKR_UCF_ACCESSORS(VKR_UCF_DECL_GET, VKR_UCF_DECL_GET16, VKR_UCF_DECL_GET8, VKR_UCF_DECL_TEST,
                      VKR_UCF_DECL_SET, VKR_UCF_DECL_SET16, VKR_UCF_DECL_TEXTGET, VKR_UCF_DECL_TEXTSET,
                      VKR_UCF_DECL_COPYOUT, VKR_UCF_DECL_COPYIN, VKR_UCF_DECL_COUNT, VKR_UCF_DECL_COUNTSET)
#undef VKR_UCF_DECL_GET
#undef VKR_UCF_DECL_TEST
#undef VKR_UCF_DECL_TEXTGET
#undef VKR_UCF_DECL_COPYOUT
#define VKR_UCF_DECL_GET(Name, L, off, T) int Name(WORD position, int* out);
#define VKR_UCF_DECL_TEST(Name, L, off, T) int Name(WORD position, DWORD mask);
#define VKR_UCF_DECL_TEXTGET(Name, L, off, n) int Name(WORD position, WCHAR* buffer, DWORD size);
#define VKR_UCF_DECL_COPYOUT(Name, L, off, n) int Name(WORD position, void* out, DWORD size);
    VKR_UCF_PLAIN_ACCESSORS(VKR_UCF_DECL_GET, VKR_UCF_DECL_TEST, VKR_UCF_DECL_TEXTGET, VKR_UCF_DECL_COPYOUT)
#undef VKR_UCF_DECL_GET
#undef VKR_UCF_DECL_GET16
#undef VKR_UCF_DECL_GET8
#undef VKR_UCF_DECL_TEST
#undef VKR_UCF_DECL_SET
#undef VKR_UCF_DECL_SET16
#undef VKR_UCF_DECL_TEXTGET
#undef VKR_UCF_DECL_TEXTSET
#undef VKR_UCF_DECL_COPYOUT
#undef VKR_UCF_DECL_COPYIN
#undef VKR_UCF_DECL_COUNT
#undef VKR_UCF_DECL_COUNTSET

    // The names the other subsystems use.
    VKR_UCF_ALIASES(VKR_ALIAS_GET, VKR_ALIAS_TEST, VKR_ALIAS_TEXT, VKR_ALIAS_COPY, VKR_ALIAS_COUNT)

    virtual int IsFavoriteDevModeEqual(WORD position, const void* devMode, DWORD size);
    virtual int TestFavoriteFlags952(WORD position, int* out, DWORD mask);
    virtual int GetFavoritePair9816(WORD position, int32_t out[2]);
    virtual int GetBarcodeFontParameters(WORD position, void* out);
    virtual int GetBarcodeFontList(BarcodeFontEntry** out);
    virtual int GetFontReplacementList(FontReplacementEntry** out);
    virtual int FindBarcodeFontByName(const WCHAR* name, WORD* position);
    virtual int GetBarcodeFontAt(WORD position, BarcodeFontEntry* out);
    virtual int GetBarcodeFontByName(const WCHAR* name, BarcodeFontEntry* out);
    virtual int GetBarcodeFontById(int id, BarcodeFontEntry* out);
    virtual int GetBarcodeFontKindByName(const WCHAR* name);
    // The kind word of the entry named `name` (lstrcmpW), 0 when none.
    int GetBarcodeFontKind(const WCHAR* name) { return GetBarcodeFontKindByName(name); }
    virtual int GetLastBarcodeFontName(WCHAR* name);

    // Read-only views for the accessors and the settings object.
    WORD FavoriteCount() const {
        return favoriteCount_;
    }
    WORD Kind7Count() const {
        return kind7Count_;
    }
    WORD UserMediaCount() const {
        return userMediaCount_;
    }
    DWORD AliasCount() const {
        return aliasCount_;
    }
    DWORD AliasCapacity() const {
        return aliasCapacity_;
    }
    WORD BarcodeCount() const {
        return barcodeCount_;
    }
    WORD ReplacementCount() const {
        return replacementCount_;
    }
    WORD LoadedVersion() const {
        return loadedVersion_;
    }
    FavoriteRecord* FavoriteAt(WORD position);
    UserMediaRecord* UserMediaAt(WORD position);
    BarcodeFontEntry* BarcodeFontAt(WORD position);
    FontReplacementEntry* FontReplacementAt(WORD position);
    const ProfileAliasEntry* AliasAt(DWORD position) const;

    // Parses a whole file image into the lists; every count is checked against the image and the
    // format's limits. 1 when the lists were filled, 0 when the image was refused.
    int ParseImage(const uint8_t* image, size_t size);
    // Serialises the lists as the file holds them.
    std::vector<uint8_t> BuildImage() const;

    // The width of a saved-setting record in files of `version`.
    static size_t FavoriteRecordSize(WORD version);
    // Reads `count` saved-setting records of a file of `version` from `data` (`size` bytes), widening the
    // older layouts and mending their fields as loading this file does; 0 when the bytes are too few.
    static int ReadFavoriteRecords(const uint8_t* data, size_t size, WORD version, FavoriteRecord* out,
                                   size_t count);
    // Points the records' paper index at the model paper or user medium of their paper id.
    void RemapFavoriteMediaIds(FavoriteRecord* records, size_t count);
    int DeleteBarcodeFont(int id) {
        return DeleteBarcodeFontById(id);
    }
    int DeleteFontReplacement(int id, int byTarget) {
        return DeleteFontReplacementById(id, byTarget);
    }
    // The TrueType font list of the font replacement dialog, as EnumTrueTypeFonts built it.
    const LOGFONTW* GetTrueTypeFontList() { return GetFontList(); }
    int GetTrueTypeFontCount() { return GetFontCount(); }
    int FreeTrueTypeFonts() { return FreeFontList(); }
    // The barcode font entry at `index` (a valid one); 1 when its slot is in use.
    int ReadBarcodeFont(WORD index, BarcodeFontEntry* out) {
        return out != nullptr && GetBarcodeFont(index, out, sizeof *out) && out->kind != 0 ? 1 : 0;
    }

protected:
    // The file's path; the model configuration resolves it.
    virtual bool ResolveUserDataPath(WCHAR* out);
    virtual bool EnsureResourceModule();
    // Tells the user that the file's version is not supported.
    virtual void ShowIncompatibleVersion();

private:
    enum class ReadResult { Read, Missing, Held };
    // A byte of the file as read: a buffer of them is sized without clearing, as the read fills it.
    struct FileByte {
        uint8_t value;
        FileByte() {}
    };
    // The lists as one value, to keep what the file held at the last read or write.
    struct Lists {
        FavoriteList favorites;
        std::vector<UserMediaRecord> userMedia;
        std::vector<ProfileAliasEntry> aliases;
        std::vector<BarcodeFontEntry> barcodeFonts;
        std::vector<FontReplacementEntry> replacements;
        WORD favoriteCount = 0, userMediaCount = 0;
        DWORD aliasCount = 0;
    };

    // Where each favourite's paper index points: the model's paper ids and the user media ids as they
    // stood when the list was read.
    struct MediaIds {
        int paperCount = 0;
        std::vector<std::pair<int, int>> papers; // (index, id) of the model papers that answered
        std::vector<int16_t> userMedia;
    };

    bool readCapacities();
    // With favoritesFollow the saved-setting slots are left for the caller to fill whole; with
    // favoritesLater they are not made until the list is first used.
    bool allocateLists(bool favoritesFollow = false, bool favoritesLater = false);
    int parseImage(const uint8_t* image, size_t size, bool deferFavorites);
    MediaIds mediaIds();
    static void applyMediaIds(FavoriteRecord* records, size_t count, const MediaIds& ids);
    // The saved-setting list, parsed from the kept bytes of the last read on first use.
    FavoriteList& favorites() const {
        if (favoritesPending_)
            const_cast<CUcf*>(this)->materializeFavorites();
        return favoriteList_;
    }
    void materializeFavorites();
    ReadResult readFile(std::vector<FileByte>& image, FileStamp* stamp);
    int loadFromDisk();
    int beginChange(COXFileLock& lock);
    int syncWithFile();
    void reapplyEdits(const Lists& mine);
    Lists captureLists() const;
    void keepBaseLists();
    void keepBaseImage(std::vector<FileByte>&& image);
    void materializeBase();
    void restoreLists(const Lists& lists);
    int writeFile();
    void orderFavorites();
    void FillConvertedDevModeValues();
    void recountFonts();
    int StoreFavorite(FavoriteRecord* record, int found, DWORD flags);
    bool growAliases();
    uint8_t* recordF(WORD position);
    uint8_t* recordU(WORD position);
    uint8_t* recordB(WORD position);
    uint8_t* recordR(WORD position);

    WORD loadedVersion_ = 0;
    WORD favoriteCount_ = 0;
    WORD userMediaCount_ = 0;
    int favoriteCapacity_ = 0;
    int userMediaCapacity_ = 0;
    WORD kind7Count_ = 0;
    int barcodeCapacity_ = 0;
    WORD barcodeCount_ = 0, barcodeKind1_ = 0, barcodeKind2_ = 0;
    int replacementCapacity_ = kUcfFontReplacementCapacity;
    WORD replacementCount_ = 0, replacementKind1_ = 0, replacementKind2_ = 0;
    // A read of a current file counts its saved settings and keeps their bytes in baseImage_; the
    // list itself (some 600 KB, copied, put in order and pointed at its media) is made on first use,
    // which most settings objects, asking only whether a default exists, never make.
    mutable FavoriteList favoriteList_;
    bool favoritesPending_ = false;
    MediaIds pendingMediaIds_;
    std::vector<UserMediaRecord> userMedia_;
    WCHAR path_[260] = {};
    DWORD aliasCount_ = 0;
    DWORD aliasCapacity_ = kUcfAliasStep;
    std::vector<ProfileAliasEntry> aliases_;
    std::vector<BarcodeFontEntry> barcodeFonts_;
    std::vector<FontReplacementEntry> replacements_;
    HMODULE resources_ = nullptr;
    std::vector<LOGFONTW> fonts_;
    WORD countD_ = 0, countG_ = 0;
    // The file as this object last read or wrote it, and what its lists held then: after a read, the bytes
    // read, which materializeBase parses into base_ when a merge needs them.
    FileStamp stamp_;
    Lists base_;
    std::vector<FileByte> baseImage_;
    bool baseFromImage_ = false;
};
