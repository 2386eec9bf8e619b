// The user data file: loading with conversion of older versions, the list operations and the whole-file
// save through a temporary file under the file's inter-process lock.
#include "c_ucf.h"

#include "ox_file.h"
#include "safe_string.h"
#include "entry/debug_hook.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

constexpr DWORD kReadRetries = 10;
constexpr DWORD kReplaceRetries = 50;
constexpr DWORD kLockWaitMs = 10000;
constexpr int kFavoriteIdBase = 3000;
constexpr int kUserMediaIdBase = 3000;
constexpr int kBarcodeIdBase = 1024;
constexpr int kKindLimit = 30;
constexpr int kFontListLimit = 60;
constexpr int16_t kKindUser = 2, kKindDefault = 7, kKindFreed = 3;

void copyText(WCHAR* dest, size_t capacity, const WCHAR* src) {
    size_t n = 0;
    if (src != nullptr)
        while (n + 1 < capacity && src[n] != 0) {
            dest[n] = src[n];
            ++n;
        }
    std::fill(dest + n, dest + capacity, WCHAR{0});
}

// Case-insensitive for A-Z only, as the alias table compares.
bool sameTextAsciiNoCase(const WCHAR* a, const WCHAR* b, size_t capacity) {
    auto up = [](WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c; };
    for (size_t i = 0; i < capacity; ++i) {
        if (up(a[i]) != up(b[i]))
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

// Gaps are kept in 0.1 mm; definitions in 0.01 inch get them converted.
int gapInUnit(int gap, int16_t unit) {
    return (unit & 1) ? gap : (gap * 100 + 127) / 254;
}

struct Span {
    size_t offset, size;
};

// Copies into `live` what this object changed in a record since the file was read (`mine` against
// `base`): a text field as a whole, everything else in 16-bit units, the narrowest field width the
// records share, so an edit by another process to a neighbouring field stays.
template <class R>
void mergeRecord(R& live, const R& mine, const R& base, std::initializer_list<Span> texts) {
    auto* out = reinterpret_cast<uint8_t*>(&live);
    const auto* m = reinterpret_cast<const uint8_t*>(&mine);
    const auto* b = reinterpret_cast<const uint8_t*>(&base);
    std::vector<bool> inText(sizeof(R), false);
    for (const Span& t : texts) {
        std::fill(inText.begin() + static_cast<std::ptrdiff_t>(t.offset),
                  inText.begin() + static_cast<std::ptrdiff_t>(t.offset + t.size), true);
        if (std::memcmp(m + t.offset, b + t.offset, t.size) != 0)
            std::memcpy(out + t.offset, m + t.offset, t.size);
    }
    for (size_t i = 0; i < sizeof(R); i += 2) {
        const size_t n = std::min<size_t>(2, sizeof(R) - i);
        if (!inText[i] && std::memcmp(m + i, b + i, n) != 0)
            std::memcpy(out + i, m + i, n);
    }
}

// Re-applies one list's unsaved edits by record key onto the list as the file now holds it: records
// this object deleted go, records it changed get its changes (unless another process deleted them),
// records it added and the file lacks are appended.
template <class R>
void reapplyList(const std::vector<R>& mine, size_t mineCount, const std::vector<R>& base, size_t baseCount,
                 std::initializer_list<Span> texts, auto key, auto find, auto at, auto remove, auto append) {
    auto findIn = [&](const std::vector<R>& list, size_t count, const auto& k) -> const R* {
        for (size_t i = 0; i < count && i < list.size(); ++i)
            if (key(list[i]) == k)
                return &list[i];
        return nullptr;
    };
    for (size_t i = 0; i < baseCount && i < base.size(); ++i) {
        const R& b = base[i];
        const R* m = findIn(mine, mineCount, key(b));
        const int live = find(key(b));
        if (live < 0)
            continue; // deleted by another process: this object's edit goes with it
        if (m == nullptr)
            remove(live);
        else if (std::memcmp(m, &b, sizeof(R)) != 0)
            mergeRecord(at(live), *m, b, texts);
    }
    for (size_t i = 0; i < mineCount && i < mine.size(); ++i)
        if (findIn(base, baseCount, key(mine[i])) == nullptr && find(key(mine[i])) < 0)
            append(mine[i]);
}

int16_t kindOf(const FavoriteRecord& r) {
    return r.devMode.pvSettingSource;
}

} // namespace

CUcf::CUcf() = default;

CUcf::~CUcf() {
    if (resources_ != nullptr)
        FreeLibrary(resources_);
}

bool CUcf::ResolveUserDataPath(WCHAR* out) {
    return GetUserDataFilePath(out);
}

bool CUcf::EnsureResourceModule() {
    if (resources_ != nullptr)
        return true;
    WCHAR name[260] = {};
    if (!Flnx().GetUiResourceModuleName(name, 260))
        return false;
    resources_ = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return resources_ != nullptr;
}

void CUcf::ShowIncompatibleVersion() {
    WCHAR text[260] = {}, caption[260] = {};
    if (resources_ != nullptr) {
        LoadStringW(resources_, 2292, text, 260);
        LoadStringW(resources_, 2293, caption, 260);
    }
    MessageBoxW(nullptr, text, caption, MB_ICONERROR);
}

FavoriteRecord* CUcf::FavoriteAt(WORD position) {
    return position < favoriteCount_ && position < favorites_.size() ? &favorites_[position] : nullptr;
}
UserMediaRecord* CUcf::UserMediaAt(WORD position) {
    return position < userMediaCount_ && position < userMedia_.size() ? &userMedia_[position] : nullptr;
}
BarcodeFontEntry* CUcf::BarcodeFontAt(WORD position) {
    return position < barcodeCount_ && position < barcodeFonts_.size() ? &barcodeFonts_[position] : nullptr;
}
FontReplacementEntry* CUcf::FontReplacementAt(WORD position) {
    return position < replacementCount_ && position < replacements_.size() ? &replacements_[position]
                                                                           : nullptr;
}
const ProfileAliasEntry* CUcf::AliasAt(DWORD position) const {
    return position < aliasCount_ && position < aliases_.size() ? &aliases_[position] : nullptr;
}

// ---- Loading -------------------------------------------------------------------------------------------

bool CUcf::readCapacities() {
    int d = 0, e = 0, g = 0, f = 0;
    GetFavoriteCapacity(&d);
    GetUserMediaCapacity(&e);
    if (d == 0 && e == 0)
        return false;
    GetFavoriteCapacity2(&g);
    if (g == 0)
        return false;
    GetBarcodeCapacity(&f);
    if (f == 0)
        return false;
    countD_ = static_cast<WORD>(d);
    countG_ = static_cast<WORD>(g);
    favoriteCapacity_ = d + g;
    userMediaCapacity_ = e;
    barcodeCapacity_ = f;
    replacementCapacity_ = kUcfFontReplacementCapacity;
    return true;
}

bool CUcf::allocateLists() {
    favorites_.assign(static_cast<size_t>(favoriteCapacity_), FavoriteRecord{});
    userMedia_.assign(static_cast<size_t>(userMediaCapacity_), UserMediaRecord{});
    aliases_.assign(aliasCapacity_, ProfileAliasEntry{});
    barcodeFonts_.assign(static_cast<size_t>(barcodeCapacity_), BarcodeFontEntry{});
    replacements_.assign(static_cast<size_t>(replacementCapacity_), FontReplacementEntry{});
    favoriteCount_ = userMediaCount_ = kind7Count_ = 0;
    aliasCount_ = 0;
    barcodeCount_ = barcodeKind1_ = barcodeKind2_ = 0;
    replacementCount_ = replacementKind1_ = replacementKind2_ = 0;
    return true;
}

CUcf::ReadResult CUcf::readFile(std::vector<uint8_t>& image, FileStamp* stamp) {
    COXFile file(path_);
    if (!file.IsPresent())
        return ReadResult::Missing;
    // Reading shares the file for reading and writing; a file that stays held is not a missing one.
    if (!file.OpenWithRetry(0x00, kReadRetries))
        return file.IsPresent() ? ReadResult::Held : ReadResult::Missing;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Handle(), &size) || size.QuadPart < 0 || size.QuadPart > 0x40000000) {
        file.Close();
        return ReadResult::Held;
    }
    *stamp = StampOfHandle(file.Handle());
    image.assign(static_cast<size_t>(size.QuadPart), 0);
    size_t done = 0;
    while (done < image.size()) {
        const int n = file.Read(image.data() + done, static_cast<DWORD>(image.size() - done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    image.resize(done);
    file.Close();
    return ReadResult::Read;
}

int CUcf::EnsureLoaded() {
    return loadedVersion_ != 0 ? 1 : Load();
}

int CUcf::Load() {
    return loadFromDisk();
}

int CUcf::Reload() {
    loadedVersion_ = 0;
    favoriteCount_ = userMediaCount_ = 0;
    favoriteCapacity_ = userMediaCapacity_ = 0;
    favorites_.clear();
    userMedia_.clear();
    return Load();
}

int CUcf::loadFromDisk() {
    if (!readCapacities())
        return 1;
    if (!EnsureResourceModule())
        return 0;
    if (!ResolveUserDataPath(path_))
        return 0;
    std::vector<uint8_t> image;
    FileStamp read;
    const ReadResult result = readFile(image, &read);
    if (result == ReadResult::Held)
        return 0; // never mistaken for a damaged file: the lists are kept and the load fails
    allocateLists();
    stamp_ = read;
    if (result == ReadResult::Missing) {
        loadedVersion_ = kUcfVersion;
        ResetUserMedia();
    } else if (!ParseImage(image.data(), image.size())) {
        ShowIncompatibleVersion();
        allocateLists();
        loadedVersion_ = kUcfVersion;
        ResetUserMedia();
    }
    base_ = captureLists();
    return 1;
}

int CUcf::ParseImage(const uint8_t* image, size_t size) {
    if (favoriteCapacity_ == 0 && !readCapacities())
        return 0;
    allocateLists();
    if (image == nullptr || size < sizeof(UserDataFileHeader))
        return 0;
    UserDataFileHeader header;
    std::memcpy(&header, image, sizeof header);
    const uint16_t version = header.version;
    if (version < kUcfOldestVersion || version > kUcfVersion)
        return 0;
    size_t at = sizeof header;
    // A section the file is too short for stays zero, and so does everything after it.
    auto take = [&](void* dest, size_t bytes) {
        const size_t n = std::min(bytes, size - std::min(at, size));
        if (n > 0)
            std::memcpy(dest, image + at, n);
        at += bytes;
        return n == bytes;
    };
    const size_t slots = favorites_.size();
    if (version <= kUcfNarrowFavoriteLastVersion) {
        std::vector<uint8_t> old(slots * kUcfOldFavoriteSize, 0);
        take(old.data(), old.size());
        for (size_t i = 0; i < slots; ++i) {
            const uint8_t* src = old.data() + i * kUcfOldFavoriteSize;
            auto* dst = reinterpret_cast<uint8_t*>(&favorites_[i]);
            std::memset(dst, 0, sizeof(FavoriteRecord));
            std::memcpy(dst, src, 18832);
            std::memcpy(dst + 18844, src + 18832, 4);
            std::memcpy(dst + 18848, src + 18836, 1048);
        }
    } else {
        take(favorites_.data(), slots * sizeof(FavoriteRecord));
    }
    if (version != kUcfVersion) {
        for (auto& f : favorites_) {
            if (f.id >= static_cast<uint32_t>(kFavoriteIdBase)) {
                f.devMode.dmPublic.dmDriverVersion = 1333;
                f.devMode.dmPublic.dmDriverExtra = kDevModeDriverExtra;
            }
            if (version <= kUcfPaperFlagFixLastVersion)
                f.devMode.pvPaperFlags &= ~0x4u;
        }
    }
    take(userMedia_.data(), userMedia_.size() * sizeof(UserMediaRecord));
    uint32_t aliasCount = 0;
    bool intact = take(&aliasCount, sizeof aliasCount);
    // The count must fit both the format's numbering and the bytes actually present.
    const size_t remaining = at < size ? size - at : 0;
    if (!intact || aliasCount > kUcfAliasLimit ||
        size_t{aliasCount} * sizeof(ProfileAliasEntry) > remaining) {
        aliasCount = 0;
        intact = false;
    }
    if (aliasCount > aliasCapacity_) {
        aliasCapacity_ = aliasCount;
        aliases_.assign(aliasCapacity_, ProfileAliasEntry{});
    }
    aliasCount_ = aliasCount;
    take(aliases_.data(), size_t{aliasCount} * sizeof(ProfileAliasEntry));
    for (DWORD i = 0; i < aliasCount_; ++i) {
        aliases_[i].alias[15] = 0;
        aliases_[i].name[259] = 0;
    }
    if (intact) {
        take(barcodeFonts_.data(), barcodeFonts_.size() * sizeof(BarcodeFontEntry));
        take(replacements_.data(), replacements_.size() * sizeof(FontReplacementEntry));
    }
    // Names are kept terminated inside their fields whatever the file held.
    for (auto& f : favorites_) {
        f.name[255] = 0;
        f.comment[255] = 0;
    }
    for (auto& m : userMedia_)
        m.name[63] = 0;
    for (auto& b : barcodeFonts_)
        b.name[31] = 0;
    for (auto& r : replacements_) {
        r.replacement[31] = 0;
        r.trueType[31] = 0;
    }
    orderFavorites();
    if (version <= kUcfNarrowFavoriteLastVersion)
        fillConvertedDevModeValues();
    // Used definitions stay at the front; the count is that of the slots in use.
    std::stable_partition(userMedia_.begin(), userMedia_.end(),
                          [](const UserMediaRecord& m) { return m.state == 2; });
    userMediaCount_ = static_cast<WORD>(std::count_if(userMedia_.begin(), userMedia_.end(),
                                                      [](const UserMediaRecord& m) { return m.state == 2; }));
    remapFavoriteMediaIds();
    recountFonts();
    loadedVersion_ = kUcfVersion;
    return 1;
}

void CUcf::orderFavorites() {
    std::vector<FavoriteRecord> ordered(favorites_.size(), FavoriteRecord{});
    size_t n = 0;
    WORD kind7 = 0;
    for (int16_t kind : {kKindUser, kKindDefault})
        for (const auto& f : favorites_)
            if (kindOf(f) == kind) {
                ordered[n++] = f;
                if (kind == kKindDefault)
                    ++kind7;
            }
    favorites_.swap(ordered);
    favoriteCount_ = static_cast<WORD>(n);
    kind7Count_ = kind7;
}

void CUcf::fillConvertedDevModeValues() {
    static constexpr WORD kIds[3] = {0, 257, 259};
    for (int e = 0; e < 3; ++e) {
        int index = 0, value = 0;
        if (!FindCodeListValue(kIds[e], &index) || !GetBarcodeList28At44(static_cast<WORD>(index), &value))
            continue;
        for (WORD i = 0; i < favoriteCount_; ++i)
            favorites_[i].devMode.pvTriple4[e] = static_cast<uint32_t>(value);
    }
}

void CUcf::remapFavoriteMediaIds() {
    int paperCount = 0;
    GetPaperSizeCount(&paperCount);
    for (auto& f : favorites_) {
        const int id = f.devMode.dmPublic.dmPaperSize;
        bool found = false;
        for (int p = 0; p < paperCount && !found; ++p) {
            int pid = 0;
            if (GetPaperSizeAt0(static_cast<WORD>(p), &pid) && pid == id) {
                f.devMode.pvPaperIndex = static_cast<int16_t>(p);
                found = true;
            }
        }
        for (WORD m = 0; m < userMediaCount_ && !found; ++m)
            if (userMedia_[m].id == id) {
                f.devMode.pvPaperIndex = static_cast<int16_t>(paperCount + m);
                found = true;
            }
    }
}

void CUcf::recountFonts() {
    barcodeCount_ = barcodeKind1_ = barcodeKind2_ = 0;
    for (const auto& b : barcodeFonts_) {
        barcodeCount_ += b.kind != 0;
        barcodeKind1_ += b.kind == 1;
        barcodeKind2_ += b.kind == 2;
    }
    replacementCount_ = replacementKind1_ = replacementKind2_ = 0;
    for (const auto& r : replacements_) {
        replacementCount_ += r.kind != 0;
        replacementKind1_ += r.kind == 1;
        replacementKind2_ += r.kind == 2;
    }
}

// ---- Saving --------------------------------------------------------------------------------------------

std::vector<uint8_t> CUcf::BuildImage() const {
    UserDataFileHeader header{};
    header.version = kUcfVersion;
    header.favoriteSize = sizeof(FavoriteRecord);
    header.favoriteSlots = static_cast<uint16_t>(favorites_.size());
    header.userMediaSize = sizeof(UserMediaRecord);
    header.userMediaSlots = static_cast<uint16_t>(userMedia_.size());
    header.barcodeFontSize = sizeof(BarcodeFontEntry);
    header.barcodeFontSlots = static_cast<uint16_t>(barcodeFonts_.size());
    header.replacementSize = sizeof(FontReplacementEntry);
    header.replacementSlots = static_cast<uint16_t>(replacements_.size());
    std::vector<uint8_t> out;
    auto put = [&out](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    put(&header, sizeof header);
    put(favorites_.data(), favorites_.size() * sizeof(FavoriteRecord));
    put(userMedia_.data(), userMedia_.size() * sizeof(UserMediaRecord));
    const uint32_t aliasCount = aliasCount_;
    put(&aliasCount, sizeof aliasCount);
    if (aliasCount_ > 0)
        put(aliases_.data(), size_t{aliasCount_} * sizeof(ProfileAliasEntry));
    put(barcodeFonts_.data(), barcodeFonts_.size() * sizeof(BarcodeFontEntry));
    put(replacements_.data(), replacements_.size() * sizeof(FontReplacementEntry));
    return out;
}

int CUcf::writeFile() {
    const std::vector<uint8_t> image = BuildImage();
    if (!ReplaceFileContents(path_, image.data(), image.size(), kReplaceRetries, &stamp_))
        return 0;
    base_ = captureLists();
    return 1;
}

int CUcf::Save(int checkLoaded) {
    if (checkLoaded == 1 && !EnsureLoaded())
        return 0;
    // Lists that were never loaded would overwrite the user's file with empty sections.
    if (loadedVersion_ == 0)
        return 0;
    if (path_[0] == 0 && !ResolveUserDataPath(path_))
        return 0;
    COXFileLock lock;
    if (!lock.Acquire(path_) || !syncWithFile())
        return 0;
    return writeFile();
}

// Takes the file's lock and brings the lists up to the file's current contents, with this object's
// unsaved edits on top, so that a change made now is made on what other processes have saved.
int CUcf::beginChange(COXFileLock& lock) {
    if (!EnsureLoaded() || loadedVersion_ == 0)
        return 0;
    if (!lock.Acquire(path_))
        return 0;
    return syncWithFile();
}

CUcf::Lists CUcf::captureLists() const {
    Lists l;
    l.favorites = favorites_;
    l.userMedia = userMedia_;
    l.aliases = aliases_;
    l.barcodeFonts = barcodeFonts_;
    l.replacements = replacements_;
    l.favoriteCount = favoriteCount_;
    l.userMediaCount = userMediaCount_;
    l.aliasCount = aliasCount_;
    return l;
}

void CUcf::restoreLists(const Lists& l) {
    favorites_ = l.favorites;
    userMedia_ = l.userMedia;
    aliases_ = l.aliases;
    aliasCapacity_ = static_cast<DWORD>(aliases_.size());
    barcodeFonts_ = l.barcodeFonts;
    replacements_ = l.replacements;
    userMediaCount_ = l.userMediaCount;
    aliasCount_ = l.aliasCount;
    orderFavorites();
    recountFonts();
}

// Called under the file's lock. 0 only when the file is there but cannot be read: nothing is written
// over what this object has not seen.
int CUcf::syncWithFile() {
    const FileStamp now = StampOfPath(path_);
    // Unchanged since our last read or write, or gone: our lists are what is to be written.
    if (!now.valid || now == stamp_)
        return 1;
    std::vector<uint8_t> image;
    FileStamp read;
    const ReadResult result = readFile(image, &read);
    if (result == ReadResult::Held)
        return 0;
    if (result == ReadResult::Missing)
        return 1;
    const Lists mine = captureLists();
    if (!ParseImage(image.data(), image.size())) {
        // Another process left a file we cannot read; ours replaces it.
        restoreLists(mine);
        stamp_ = read;
        return 1;
    }
    stamp_ = read;
    Lists theirs = captureLists();
    reapplyEdits(mine);
    base_ = std::move(theirs);
    return 1;
}

void CUcf::reapplyEdits(const Lists& mine) {
    const Lists& base = base_;
    reapplyList<FavoriteRecord>(
        mine.favorites, mine.favoriteCount, base.favorites, base.favoriteCount,
        {{offsetof(FavoriteRecord, name), sizeof(FavoriteRecord::name)},
         {offsetof(FavoriteRecord, comment), sizeof(FavoriteRecord::comment)},
         {offsetof(FavoriteRecord, stored), sizeof(SYSTEMTIME)}},
        [](const FavoriteRecord& r) { return r.id; },
        [this](uint32_t id) {
            for (WORD i = 0; i < favoriteCount_; ++i)
                if (favorites_[i].id == id)
                    return static_cast<int>(i);
            return -1;
        },
        [this](int i) -> FavoriteRecord& { return favorites_[static_cast<size_t>(i)]; },
        [this](int i) {
            favorites_[static_cast<size_t>(i)].devMode.pvSettingSource = kKindFreed;
            orderFavorites();
        },
        [this](const FavoriteRecord& r) {
            if (favoriteCount_ < favorites_.size()) {
                favorites_[favoriteCount_] = r;
                orderFavorites();
            }
        });
    reapplyList<UserMediaRecord>(
        mine.userMedia, mine.userMediaCount, base.userMedia, base.userMediaCount,
        {{offsetof(UserMediaRecord, name), sizeof(UserMediaRecord::name)}},
        [](const UserMediaRecord& r) { return r.id; },
        [this](int16_t id) {
            for (WORD i = 0; i < userMediaCount_; ++i)
                if (userMedia_[i].id == id)
                    return static_cast<int>(i);
            return -1;
        },
        [this](int i) -> UserMediaRecord& { return userMedia_[static_cast<size_t>(i)]; },
        [this](int i) { DeleteUserMediaAt(static_cast<WORD>(i)); },
        [this](const UserMediaRecord& r) {
            if (userMediaCount_ < userMedia_.size())
                userMedia_[userMediaCount_++] = r;
        });
    for (WORD i = 0; i < userMediaCount_; ++i)
        userMedia_[i].position = static_cast<int16_t>(i);
    // The two font lists: slots of kind 0 are free, entries are keyed by their id.
    auto reapplyFontList = [this](auto& live, const auto& mineList, const auto& baseList, const WORD& count,
                                  std::initializer_list<Span> texts, auto remove) {
        using R = std::decay_t<decltype(live[0])>;
        auto key = [](const R& r) { return r.kind != 0 ? int{r.id} : -1 - int{r.id}; };
        reapplyList<R>(
            mineList, mineList.size(), baseList, baseList.size(), texts, key,
            [&live, key](int k) {
                for (size_t i = 0; i < live.size(); ++i)
                    if (live[i].kind != 0 && key(live[i]) == k)
                        return static_cast<int>(i);
                return -1;
            },
            [&live](int i) -> R& { return live[static_cast<size_t>(i)]; }, remove,
            [this, &live, &count](const R& r) {
                if (r.kind != 0 && count < live.size()) {
                    live[count] = r;
                    recountFonts();
                }
            });
    };
    reapplyFontList(barcodeFonts_, mine.barcodeFonts, base.barcodeFonts, barcodeCount_,
                    {{offsetof(BarcodeFontEntry, name), sizeof(BarcodeFontEntry::name)},
                     {offsetof(BarcodeFontEntry, params), sizeof(BarcodeFontEntry::params)}},
                    [this](int i) { RemoveBarcodeFontAt(static_cast<WORD>(i)); });
    reapplyFontList(replacements_, mine.replacements, base.replacements, replacementCount_,
                    {{offsetof(FontReplacementEntry, replacement), sizeof(FontReplacementEntry::replacement)},
                     {offsetof(FontReplacementEntry, trueType), sizeof(FontReplacementEntry::trueType)}},
                    [this](int i) { RemoveFontReplacementAt(static_cast<WORD>(i)); });
    recountFonts();
    // Aliases are only ever added. One this object added keeps its name unless the file already gives
    // that name to another profile; a profile the file already has keeps the file's alias.
    for (DWORD i = 0; i < mine.aliasCount && i < mine.aliases.size(); ++i) {
        const ProfileAliasEntry& a = mine.aliases[i];
        bool known = false;
        for (DWORD j = 0; j < base.aliasCount && j < base.aliases.size() && !known; ++j)
            known = SafeStrEqualW(base.aliases[j].alias, a.alias, 16);
        bool present = false, nameTaken = false;
        for (DWORD j = 0; j < aliasCount_; ++j) {
            present = present || sameTextAsciiNoCase(aliases_[j].name, a.name, 260);
            nameTaken = nameTaken || sameTextAsciiNoCase(aliases_[j].alias, a.alias, 16);
        }
        if (known || present)
            continue;
        if (aliasCount_ >= aliasCapacity_ && !growAliases())
            return;
        ProfileAliasEntry& e = aliases_[aliasCount_];
        e = a;
        for (DWORD n = aliasCount_; nameTaken; ++n) {
            SafeFormatW(e.alias, 16, u"%s%04x", u"QCFN", static_cast<unsigned>(n));
            nameTaken = false;
            for (DWORD j = 0; j < aliasCount_; ++j)
                nameTaken = nameTaken || sameTextAsciiNoCase(aliases_[j].alias, e.alias, 16);
        }
        ++aliasCount_;
    }
}

void CUcf::ResetUserMedia() {
    userMedia_.assign(static_cast<size_t>(userMediaCapacity_), UserMediaRecord{});
    for (int n = 0; n < userMediaCapacity_; ++n) {
        userMedia_[static_cast<size_t>(n)].position = -1;
        userMedia_[static_cast<size_t>(n)].state = 3;
        userMedia_[static_cast<size_t>(n)].id = static_cast<int16_t>(kUserMediaIdBase + n);
    }
    userMediaCount_ = 0;
    Save(0);
}

// ---- Favourites ----------------------------------------------------------------------------------------

int CUcf::FindFavoriteByName(const WCHAR* name) {
    if (name == nullptr || !EnsureLoaded())
        return -1;
    for (WORD i = 0; i < favoriteCount_; ++i)
        if (SafeStrEqualW(favorites_[i].name, name, 256))
            return i;
    return -1;
}

int CUcf::FindFavoriteById(DWORD id) {
    if (!EnsureLoaded())
        return -1;
    for (WORD i = 0; i < favoriteCount_; ++i)
        if (favorites_[i].id == id)
            return i;
    return -1;
}

int CUcf::AddFavorite(const WCHAR* name, const WCHAR* comment, FavoriteRecord* record, DWORD* id,
                      DWORD flags) {
    if (record == nullptr || id == nullptr)
        return kAddFailed;
    COXFileLock lock;
    if (!beginChange(lock))
        return kAddFailed;
    copyText(record->name, 256, name);
    copyText(record->comment, 256, comment);
    const int found = FindFavoriteByName(record->name);
    if (found >= 0) {
        if ((flags & kFlagReplace) == 0)
            return kAddNameExists;
        if (kindOf(favorites_[static_cast<size_t>(found)]) != kindOf(*record))
            return kAddFailed;
    } else {
        const int16_t kind = kindOf(*record);
        if (kind == kKindUser && !(favoriteCount_ - kind7Count_ < countD_))
            return kAddNoRoom;
        if (kind == kKindDefault && !(kind7Count_ < countG_))
            return kAddNoRoom;
        if (favoriteCount_ >= favorites_.size())
            return kAddNoRoom;
    }
    const int r = storeFavorite(record, found, flags);
    if (r == kAddStored)
        *id = record->id;
    return r;
}

int CUcf::storeFavorite(FavoriteRecord* record, int found, DWORD flags) {
    DriverDevMode& dm = record->devMode;
    int mediaCount = 0, modeCount = 0;
    GetMediaTypeCount(&mediaCount);
    GetPrintModeCount(&modeCount);
    WORD media = 0, mode = 0;
    for (int i = 0; i < mediaCount; ++i) {
        int v = 0;
        if (GetMediaTypeAt0(static_cast<WORD>(i), &v) && v == dm.pvMediaTypeId) {
            media = static_cast<WORD>(i);
            break;
        }
    }
    for (int i = 0; i < modeCount; ++i) {
        int modeId = 0, modeMedia = 0;
        const WORD w = static_cast<WORD>(i);
        if (!GetPrintModeAt0(w, &modeId) || !GetPrintModeAt12(w, &modeMedia))
            continue;
        if (!TestPrintModeAt24(w, 128) && modeId == dm.pvModeId && modeMedia == dm.pvMediaTypeId) {
            mode = static_cast<WORD>(i);
            break;
        }
    }
    int mediaMask = 0, modeMask = 0;
    GetMediaTypeAt4(media, &mediaMask);
    GetPrintModeAt16(mode, &modeMask);
    dm.pvFlags440 = static_cast<uint32_t>(mediaMask) & static_cast<uint32_t>(modeMask);
    if (TestMediaTypeAt8(media, 0x400000))
        dm.pvFlags452 |= 0x20000u;
    else
        dm.pvFlags452 &= ~0x20000u;

    size_t position = 0;
    if (found < 0) {
        if ((flags & kFlagKeepId) == 0) {
            uint32_t candidate = static_cast<uint32_t>(favoriteCount_) + kFavoriteIdBase;
            while (FindFavoriteById(candidate) >= 0)
                ++candidate;
            record->id = candidate;
        }
        for (size_t i = favoriteCount_; i > 0; --i)
            favorites_[i] = favorites_[i - 1];
        ++favoriteCount_;
        if (kindOf(*record) == kKindDefault)
            ++kind7Count_;
    } else {
        position = static_cast<size_t>(found);
        record->id = favorites_[position].id;
    }
    favorites_[position] = *record;
    if ((flags & kFlagKeepId) == 0)
        GetLocalTime(&favorites_[position].stored);
    return Save(1) ? kAddStored : kAddFailed;
}

int CUcf::DeleteFavorite(const WCHAR* name) {
    COXFileLock lock;
    if (name == nullptr || !beginChange(lock))
        return 0;
    const int found = FindFavoriteByName(name);
    if (found < 0)
        return 0;
    const bool kind7 = kindOf(favorites_[static_cast<size_t>(found)]) == kKindDefault;
    FavoriteRecord removed = favorites_[static_cast<size_t>(found)];
    for (size_t i = static_cast<size_t>(found); i + 1 < favoriteCount_; ++i)
        favorites_[i] = favorites_[i + 1];
    favorites_[favoriteCount_ - 1u] = removed;
    favorites_[favoriteCount_ - 1u].devMode.pvSettingSource = kKindFreed;
    --favoriteCount_;
    if (kind7)
        --kind7Count_;
    return Save(1);
}

int CUcf::CanMoveFavorite(WORD position, int down) {
    if (!EnsureLoaded())
        return 0;
    const int block = favoriteCount_ - kind7Count_;
    if (position >= block)
        return 0;
    return down ? (position + 1 < block ? 1 : 0) : (position >= 1 ? 1 : 0);
}

int CUcf::MoveFavorite(WORD position, int down) {
    COXFileLock lock;
    if (!beginChange(lock))
        return 1;
    if (CanMoveFavorite(position, down)) {
        const size_t other = down ? position + 1u : position - 1u;
        std::swap(favorites_[position], favorites_[other]);
        Save(1);
    }
    return 1;
}

// ---- User media ----------------------------------------------------------------------------------------

int CUcf::FindUserMediaById(int id, WORD* position) {
    if (position != nullptr)
        *position = 0;
    if (!EnsureLoaded())
        return 0;
    for (WORD i = 0; i < userMediaCount_; ++i)
        if (userMedia_[i].id == id) {
            if (position != nullptr)
                *position = i;
            return 1;
        }
    return 0;
}

int CUcf::ComputeUserMediaSourceMask(UserMediaRecord* record) {
    int sources = 0;
    GetPaperSourceCount(&sources);
    uint32_t bits = 0;
    for (int n = 0; n < sources && n < 16; ++n) {
        const WORD s = static_cast<WORD>(n);
        int maxW = 0, minW = 0, maxL = 0, minL = 0;
        GetPaperSourceAt56(s, &maxW);
        GetPaperSourceAt60(s, &minW);
        GetPaperSourceAt64(s, &maxL);
        GetPaperSourceAt68(s, &minL);
        if (record->mediaForm == 5 || record->mediaForm == 6) {
            int32_t pair[2] = {};
            if (CopyPaperSourceAt40(s, pair, sizeof pair))
                minW = pair[0];
        }
        if (record->unit != 1) {
            for (int* v : {&maxW, &minW, &maxL, &minL})
                *v = (*v * 100 + 127) / 254;
        }
        if (minW <= record->width && record->width <= maxW && minL <= record->length &&
            record->length <= maxL)
            bits |= 3u << (2 * n);
    }
    int paperCount = 0;
    GetPaperSizeCount(&paperCount);
    bool baseFound = false;
    for (int p = 0; p < paperCount && !baseFound; ++p) {
        int id = 0;
        baseFound = GetPaperSizeAt0(static_cast<WORD>(p), &id) && id == record->baseId;
    }
    if (!baseFound)
        return 0;
    uint32_t plainUse = 0;
    bool plainSeen = false, otherSeen = false;
    for (int p = 0; p < paperCount && !(plainSeen && otherSeen); ++p) {
        int use = 0, labelKind = 0;
        GetPaperSizeAt16(static_cast<WORD>(p), &use);
        GetPaperSizeAt64(static_cast<WORD>(p), &labelKind);
        if (labelKind == 0) {
            plainUse = static_cast<uint32_t>(use);
            plainSeen = true;
        } else {
            otherSeen = true;
        }
    }
    record->sourceMask = bits & plainUse;
    return 1;
}

int CUcf::AddUserMedia(const UserMediaRecord* record, DWORD flags) {
    if (record == nullptr)
        return kAddFailed;
    COXFileLock lock;
    if (!beginChange(lock))
        return kAddFailed;
    UserMediaRecord built{};
    int position = -1;
    for (WORD i = 0; i < userMediaCount_; ++i)
        if (SafeStrEqualW(userMedia_[i].name, record->name, 64)) {
            position = i;
            break;
        }
    const bool replace = position >= 0;
    if (replace) {
        if ((flags & kFlagReplace) == 0)
            return kAddNameExists;
        built = userMedia_[static_cast<size_t>(position)];
    } else {
        if (userMediaCount_ >= userMediaCapacity_)
            return kAddNoRoom;
        int paperCount = 0, base = -1;
        GetPaperSizeCount(&paperCount);
        for (int p = 0; p < paperCount && base < 0; ++p) {
            int id = 0;
            if (GetPaperSizeAt0(static_cast<WORD>(p), &id) && id == record->baseId)
                base = p;
        }
        if (base < 0 || !GetPaperSizeRecord(static_cast<WORD>(base), &built, kUserMediaPaperPart))
            return kAddFailed;
        position = userMediaCount_;
    }
    copyText(built.name, 64, record->name);
    built.state = 2;
    built.position = static_cast<int16_t>(position);
    built.unit = record->unit;
    if (!replace) {
        if (flags & kFlagKeepId) {
            built.id = record->id;
        } else {
            int candidate = userMediaCount_ + kUserMediaIdBase;
            WORD unused = 0;
            while (FindUserMediaById(candidate, &unused))
                ++candidate;
            built.id = static_cast<int16_t>(candidate);
        }
    }
    built.width = record->width;
    built.length = record->length;
    std::memcpy(reinterpret_cast<uint8_t*>(&built) + kUserMediaUserPart,
                reinterpret_cast<const uint8_t*>(record) + kUserMediaUserPart,
                sizeof(UserMediaRecord) - kUserMediaUserPart);
    if (!ComputeUserMediaSourceMask(&built))
        return kAddFailed;
    built.wide = built.width > built.length ? 1 : 0;
    userMedia_[static_cast<size_t>(position)] = built;
    if (!replace)
        ++userMediaCount_;
    return Save(1) ? kAddStored : kAddFailed;
}

int CUcf::AddUserMediaFromFields(const WCHAR* name, int width, int length, WORD mediaForm,
                                 const int32_t storedSize[2], DWORD storedLabelLength,
                                 const UserMediaRecord* userValues) {
    UserMediaRecord r{};
    if (userValues != nullptr)
        std::memcpy(reinterpret_cast<uint8_t*>(&r) + 226, reinterpret_cast<const uint8_t*>(userValues) + 226,
                    sizeof(UserMediaRecord) - 226);
    copyText(r.name, 64, name);
    r.width = width;
    r.length = length;
    r.unit = 1;
    r.storedLabelGap = 30;
    r.baseId = 256;
    r.mediaForm = mediaForm;
    if (storedSize != nullptr) {
        r.storedSize[0] = storedSize[0];
        r.storedSize[1] = storedSize[1];
    }
    r.storedLabelLength = storedLabelLength;
    return AddUserMedia(&r, kFlagReplace);
}

int CUcf::DeleteUserMediaAt(WORD position) {
    if (!EnsureLoaded() || position >= userMediaCount_)
        return 0;
    UserMediaRecord last = userMedia_[position];
    for (size_t i = position; i + 1 < userMedia_.size(); ++i)
        userMedia_[i] = userMedia_[i + 1];
    last.state = 3;
    last.position = -1;
    std::fill(std::begin(last.name), std::end(last.name), WCHAR{0});
    std::memset(reinterpret_cast<uint8_t*>(&last) + 204, 0, 22);
    userMedia_.back() = last;
    --userMediaCount_;
    return 1;
}

int CUcf::DeleteUserMediaById(int id) {
    COXFileLock lock;
    if (!beginChange(lock))
        return 0;
    WORD position = 0;
    const int found = FindUserMediaById(id, &position);
    if (found)
        DeleteUserMediaAt(position);
    Save(1);
    return found;
}

int CUcf::GetUserMediaSizeWithGaps(WORD position, int32_t out[2], const WCHAR* folder) {
    if (out == nullptr || !GetUserMediaSize(position, out, 8))
        return 0;
    const UserMediaRecord* m = UserMediaAt(position);
    if (m->mediaForm == 0 || m->mediaForm == 1 || m->mediaForm == 3)
        out[0] += 2 * gapInUnit(ReadGapSetting(folder, u"LEFTRIGHT", 20, 20), m->unit);
    return 1;
}

int CUcf::GetUserMediaLabelGap(WORD position, int32_t* out, const WCHAR* folder) {
    const UserMediaRecord* m = EnsureLoaded() ? UserMediaAt(position) : nullptr;
    if (m == nullptr || out == nullptr)
        return 0;
    *out = (m->mediaForm == 0 || m->mediaForm == 1)
               ? gapInUnit(ReadGapSetting(folder, u"LABEL", 30, 60), m->unit)
               : 0;
    return 1;
}

int CUcf::GetUserMediaLabelLength(WORD position, int32_t* out, const WCHAR* folder) {
    int32_t size[2] = {};
    if (out == nullptr || !GetUserMediaSize(position, size, 8))
        return 0;
    const UserMediaRecord* m = UserMediaAt(position);
    if (m->mediaForm == 1)
        *out = size[1] + gapInUnit(ReadGapSetting(folder, u"LABEL", 30, 60), m->unit);
    else
        *out = m->mediaForm == 6 ? size[1] : 0;
    return 1;
}

// ---- Profile aliases -----------------------------------------------------------------------------------

bool CUcf::growAliases() {
    if (aliasCapacity_ + kUcfAliasStep > kUcfAliasLimit)
        return false;
    aliasCapacity_ += kUcfAliasStep;
    aliases_.resize(aliasCapacity_, ProfileAliasEntry{});
    return true;
}

int CUcf::GetOrAddProfileAlias(const WCHAR* profile, WCHAR* alias, DWORD size) {
    if (profile == nullptr || alias == nullptr || size == 0 || !EnsureLoaded())
        return 0;
    for (DWORD i = 0; i < aliasCount_; ++i)
        if (sameTextAsciiNoCase(aliases_[i].name, profile, 260)) {
            copyText(alias, size, aliases_[i].alias);
            return 1;
        }
    if (aliasCount_ >= aliasCapacity_ && !growAliases())
        return 0;
    ProfileAliasEntry& e = aliases_[aliasCount_];
    e = ProfileAliasEntry{};
    // The bounded format calls the debug hook itself when it fails.
    if (!SafeFormatW(e.alias, 16, u"%s%04x", u"QCFN", static_cast<unsigned>(aliasCount_)))
        return 0;
    copyText(e.name, 260, profile);
    ++aliasCount_;
    copyText(alias, size, e.alias);
    return 1;
}

int CUcf::FindProfileAlias(const WCHAR* alias, WCHAR* name) {
    if (alias == nullptr || name == nullptr || !EnsureLoaded())
        return 0;
    for (DWORD i = 0; i < aliasCount_; ++i)
        if (sameTextAsciiNoCase(aliases_[i].alias, alias, 16)) {
            copyText(name, 260, aliases_[i].name);
            return 1;
        }
    return 0;
}

// ---- Barcode fonts and font replacements ---------------------------------------------------------------

int CUcf::AddBarcodeFont(BarcodeFontEntry* entry, DWORD flags) {
    if (entry == nullptr)
        return kAddFailed;
    COXFileLock lock;
    if (!beginChange(lock))
        return kAddFailed;
    BarcodeFontEntry built{};
    int position = -1;
    for (WORD i = 0; i < barcodeCount_; ++i)
        if (SafeStrEqualW(barcodeFonts_[i].name, entry->name, 32)) {
            position = i;
            break;
        }
    const bool replace = position >= 0;
    if (replace) {
        if ((flags & kFlagReplace) == 0)
            return kAddNameExists;
        built = barcodeFonts_[static_cast<size_t>(position)];
    } else {
        if (barcodeCount_ >= kFontListLimit || barcodeCount_ >= barcodeCapacity_)
            return kAddNoRoom;
        if ((entry->kind == 1 && barcodeKind1_ >= kKindLimit) ||
            (entry->kind == 2 && barcodeKind2_ >= kKindLimit))
            return kAddNoRoom;
        position = barcodeCount_;
    }
    copyText(built.name, 32, entry->name);
    if (!replace) {
        if (flags & kFlagKeepId) {
            built.id = entry->id;
        } else {
            int candidate = barcodeCount_ + kBarcodeIdBase;
            for (bool used = true; used; ++candidate) {
                used = false;
                for (WORD i = 0; i < barcodeCount_; ++i)
                    used = used || barcodeFonts_[i].id == candidate;
                if (!used)
                    break;
            }
            built.id = static_cast<int16_t>(candidate);
        }
    }
    built.kind = entry->kind;
    built.fontValue = entry->fontValue;
    built.value80 = entry->value80;
    built.value84 = entry->value84;
    built.value132 = entry->value132;
    std::memcpy(built.params, entry->params, sizeof built.params);
    if ((flags & kFlagKeepId) == 0)
        entry->mark = 1;
    built.mark = entry->mark;
    barcodeFonts_[static_cast<size_t>(position)] = built;
    recountFonts();
    return Save(1) ? kAddStored : kAddFailed;
}

int CUcf::RemoveBarcodeFontAt(WORD position) {
    if (position >= barcodeFonts_.size())
        return 0;
    for (size_t i = position; i + 1 < barcodeFonts_.size(); ++i)
        barcodeFonts_[i] = barcodeFonts_[i + 1];
    barcodeFonts_.back() = BarcodeFontEntry{};
    recountFonts();
    return 1;
}

int CUcf::DeleteBarcodeFontById(int id) {
    COXFileLock lock;
    if (!beginChange(lock))
        return 0;
    int found = 0;
    for (WORD i = 0; i < barcodeCount_; ++i)
        if (barcodeFonts_[i].id == id) {
            found = RemoveBarcodeFontAt(i);
            break;
        }
    Save(1);
    return found;
}

int CUcf::AddFontReplacement(const FontReplacementEntry* entry, DWORD flags) {
    if (entry == nullptr)
        return kAddFailed;
    COXFileLock lock;
    if (!beginChange(lock))
        return kAddFailed;
    FontReplacementEntry built{};
    int position = -1;
    for (WORD i = 0; i < replacementCount_; ++i)
        if (SafeStrEqualW(replacements_[i].trueType, entry->trueType, 32)) {
            position = i;
            break;
        }
    const bool replace = position >= 0;
    if (replace) {
        if ((flags & kFlagReplace) == 0)
            return kAddNameExists;
        built = replacements_[static_cast<size_t>(position)];
    } else {
        if (replacementCount_ >= kFontListLimit || (entry->kind == 1 && replacementKind1_ >= kKindLimit) ||
            (entry->kind == 2 && replacementKind2_ >= kKindLimit))
            return kAddNoRoom;
        position = replacementCount_;
        int candidate = replacementCount_;
        for (bool used = true; used;) {
            used = false;
            for (WORD i = 0; i < replacementCount_; ++i)
                used = used || replacements_[i].id == candidate;
            if (used)
                ++candidate;
        }
        built.id = static_cast<int16_t>(candidate);
    }
    copyText(built.replacement, 32, entry->replacement);
    copyText(built.trueType, 32, entry->trueType);
    built.kind = entry->kind;
    built.barcodeFontId = entry->barcodeFontId;
    replacements_[static_cast<size_t>(position)] = built;
    recountFonts();
    return Save(1) ? kAddStored : kAddFailed;
}

int CUcf::RemoveFontReplacementAt(WORD position) {
    if (position >= replacements_.size())
        return 0;
    for (size_t i = position; i + 1 < replacements_.size(); ++i)
        replacements_[i] = replacements_[i + 1];
    replacements_.back() = FontReplacementEntry{};
    recountFonts();
    return 1;
}

int CUcf::DeleteFontReplacementById(int id, int byBarcodeFont) {
    COXFileLock lock;
    if (!beginChange(lock))
        return 0;
    int found = 0;
    for (WORD i = 0; i < replacementCount_; ++i) {
        const int key = byBarcodeFont ? replacements_[i].barcodeFontId : replacements_[i].id;
        if (key == id) {
            found = RemoveFontReplacementAt(i);
            break;
        }
    }
    Save(1);
    return found;
}

// ---- TrueType fonts ------------------------------------------------------------------------------------

namespace {

int CALLBACK collectTrueType(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data) {
    auto* list = reinterpret_cast<std::vector<LOGFONTW>*>(data);
    if ((type & TRUETYPE_FONTTYPE) == 0)
        return 1;
    for (const auto& f : *list)
        if (SafeStrEqualW(f.lfFaceName, font->lfFaceName, 32))
            return 1;
    list->push_back(*font);
    return 1;
}

} // namespace

int CUcf::EnumTrueTypeFonts(HWND window) {
    fonts_.clear();
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return 0;
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    query.lfPitchAndFamily = DEFAULT_PITCH;
    EnumFontFamiliesExW(dc, &query, collectTrueType, reinterpret_cast<LPARAM>(&fonts_), 0);
    ReleaseDC(window, dc);
    return 1;
}

int CUcf::FreeFontList() {
    fonts_.clear();
    fonts_.shrink_to_fit();
    return 1;
}

int CUcf::IsTrueTypeFontInstalled(const WCHAR* face) {
    if (face == nullptr || face[0] == 0)
        return 0;
    for (const auto& f : fonts_)
        if (f.lfFaceName[0] != 0 && SafeStrEqualW(f.lfFaceName, face, 32))
            return 1;
    return 0;
}

const LOGFONTW* CUcf::GetFontList() {
    return fonts_.empty() ? nullptr : fonts_.data();
}

int CUcf::GetFontCount() {
    return static_cast<int>(fonts_.size());
}

int CUcf::RemoveUninstalledFontReplacements(HWND window) {
    EnumTrueTypeFonts(window);
    for (size_t i = replacementCount_; i > 0; --i) {
        if (i - 1 >= replacementCount_ || IsTrueTypeFontInstalled(replacements_[i - 1].trueType))
            continue;
        DeleteFontReplacementById(replacements_[i - 1].barcodeFontId, 1);
    }
    FreeFontList();
    return 1;
}
