// The user data file as a file: loading with conversion of older versions, and the whole-file save through
// a temporary file under the file's inter-process lock, merging what other processes saved meanwhile. The
// list operations are c_ucf_lists.cpp.
#include "c_ucf.h"
#include "c_ucf_shared.h"

#include "ox_file.h"
#include "safe_string.h"
#include "entry/debug_hook.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

using namespace ucf;

namespace {

constexpr DWORD kReadRetries = 10;
constexpr DWORD kReplaceRetries = 50;
constexpr DWORD kLockWaitMs = 10000;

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
template <class R, class List>
void reapplyList(const List& mine, size_t mineCount, const List& base, size_t baseCount,
                 std::initializer_list<Span> texts, auto key, auto find, auto at, auto remove, auto append) {
    auto findIn = [&](const List& list, size_t count, const auto& k) -> const R* {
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
    return position < favoriteCount_ && position < favorites().size() ? &favorites()[position] : nullptr;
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

bool CUcf::allocateLists(bool favoritesFollow, bool favoritesLater) {
    favoritesPending_ = false;
    if (favoritesLater) {
        favoriteList_.clear();
    } else if (favoritesFollow) {
        favoriteList_.clear();
        favoriteList_.resize(static_cast<size_t>(favoriteCapacity_));
    } else {
        favoriteList_.assign(static_cast<size_t>(favoriteCapacity_), FavoriteRecord{});
    }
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

CUcf::ReadResult CUcf::readFile(std::vector<FileByte>& image, FileStamp* stamp) {
    static_assert(sizeof(FileByte) == 1, "a buffer of file bytes is read as bytes");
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
    image.resize(static_cast<size_t>(size.QuadPart)); // not cleared: what is not read is cut off below
    size_t done = 0;
    while (done < image.size()) {
        const int n = file.Read(&image[done].value, static_cast<DWORD>(image.size() - done));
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
    favoritesPending_ = false;
    favoriteList_.clear();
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
    std::vector<FileByte> image;
    FileStamp read;
    const ReadResult result = readFile(image, &read);
    if (result == ReadResult::Held)
        return 0; // never mistaken for a damaged file: the lists are kept and the load fails
    stamp_ = read;
    if (result == ReadResult::Missing) {
        allocateLists(); // a read file's lists are made afresh by its parse
        loadedVersion_ = kUcfVersion;
        ResetUserMedia();
    } else if (!parseImage(image.empty() ? nullptr : &image[0].value, image.size(), true)) {
        ShowIncompatibleVersion();
        allocateLists();
        loadedVersion_ = kUcfVersion;
        ResetUserMedia();
    } else {
        // What the file held is these bytes: its lists are parsed again only when a save merges.
        keepBaseImage(std::move(image));
        return 1;
    }
    keepBaseLists();
    return 1;
}

int CUcf::ParseImage(const uint8_t* image, size_t size) {
    return parseImage(image, size, false);
}

int CUcf::parseImage(const uint8_t* image, size_t size, bool deferFavorites) {
    if (favoriteCapacity_ == 0 && !readCapacities())
        return 0;
    UserDataFileHeader header{};
    const bool headed = image != nullptr && size >= sizeof header;
    if (headed)
        std::memcpy(&header, image, sizeof header);
    const uint16_t version = header.version;
    const bool known = headed && version >= kUcfOldestVersion && version <= kUcfVersion;
    const size_t slots = static_cast<size_t>(favoriteCapacity_);
    const size_t bytes = known ? slots * FavoriteRecordSize(version) : 0;
    // A file that holds every saved-setting record fills their list whole: it is not cleared first.
    const bool whole = known && size - sizeof header >= bytes;
    // Only the current layout read whole is left in its bytes: older ones are mended as they are read.
    const bool later = deferFavorites && whole && version == kUcfVersion;
    allocateLists(whole, later);
    if (!known)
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
    WORD users = 0, defaults = 0;
    if (later) {
        // The counts the ordering would give: saved settings, then defaults; every other slot is free.
        constexpr size_t kKindAt =
            offsetof(FavoriteRecord, devMode) + offsetof(DriverDevMode, pvSettingSource);
        for (size_t i = 0; i < slots; ++i) {
            int16_t kind = 0;
            std::memcpy(&kind, image + at + i * sizeof(FavoriteRecord) + kKindAt, sizeof kind);
            users += kind == kKindUser;
            defaults += kind == kKindDefault;
        }
        at += bytes;
    } else if (whole) {
        ReadFavoriteRecords(image + at, bytes, version, favorites().data(), slots);
        at += bytes;
    } else {
        std::vector<uint8_t> stored(bytes, 0);
        take(stored.data(), bytes);
        ReadFavoriteRecords(stored.data(), bytes, version, favorites().data(), slots);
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
    for (auto& f : favoriteList_) {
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
    if (later) {
        favoriteCount_ = static_cast<WORD>(users + defaults);
        kind7Count_ = defaults;
    } else {
        orderFavorites();
    }
    if (version <= kUcfNarrowFavoriteLastVersion)
        FillConvertedDevModeValues();
    // Used definitions stay at the front; the count is that of the slots in use.
    std::stable_partition(userMedia_.begin(), userMedia_.end(),
                          [](const UserMediaRecord& m) { return m.state == 2; });
    userMediaCount_ = static_cast<WORD>(std::count_if(userMedia_.begin(), userMedia_.end(),
                                                      [](const UserMediaRecord& m) { return m.state == 2; }));
    if (later) {
        pendingMediaIds_ = mediaIds();
        favoritesPending_ = true; // the caller keeps the image as baseImage_
    } else {
        RemapFavoriteMediaIds(favoriteList_.data(), favoriteList_.size());
    }
    recountFonts();
    loadedVersion_ = kUcfVersion;
    return 1;
}

// The list the parse left in the bytes, made as the parse would have made it then: the media ids are
// those of the read, and counts set since (SetFavoriteCount) stay.
void CUcf::materializeFavorites() {
    if (!favoritesPending_)
        return;
    favoritesPending_ = false;
    const size_t slots = static_cast<size_t>(favoriteCapacity_);
    if (baseImage_.size() < sizeof(UserDataFileHeader) + slots * sizeof(FavoriteRecord)) {
        DebugHook(); // the bytes the counts came from are kept until this list is made
        favoriteList_.assign(slots, FavoriteRecord{});
        return;
    }
    favoriteList_.clear();
    favoriteList_.resize(slots);
    ReadFavoriteRecords(&baseImage_[0].value + sizeof(UserDataFileHeader), slots * sizeof(FavoriteRecord),
                        kUcfVersion, favoriteList_.data(), slots);
    for (auto& f : favoriteList_) {
        f.name[255] = 0;
        f.comment[255] = 0;
    }
    const WORD count = favoriteCount_, defaults = kind7Count_;
    orderFavorites();
    favoriteCount_ = count;
    kind7Count_ = defaults;
    applyMediaIds(favoriteList_.data(), favoriteList_.size(), pendingMediaIds_);
    pendingMediaIds_ = MediaIds{};
}

void CUcf::orderFavorites() {
    // In place: a list read from a file this driver wrote is already in order, and moving 600 KB of
    // records through a second list at every load showed in each print's set-up. Only the defaults are
    // held aside, as the saved settings before them may move over their slots.
    FavoriteList& favorites_ = favorites();
    std::vector<FavoriteRecord> defaults;
    size_t n = 0;
    for (size_t i = 0; i < favorites_.size(); ++i) {
        const int16_t kind = kindOf(favorites_[i]);
        if (kind == kKindUser) {
            if (i != n)
                favorites_[n] = favorites_[i];
            ++n;
        } else if (kind == kKindDefault) {
            defaults.push_back(favorites_[i]);
        }
    }
    for (const FavoriteRecord& f : defaults)
        favorites_[n++] = f;
    static constexpr FavoriteRecord kFree{};
    for (size_t i = n; i < favorites_.size(); ++i)
        if (std::memcmp(&favorites_[i], &kFree, sizeof kFree) != 0)
            favorites_[i] = kFree;
    favoriteCount_ = static_cast<WORD>(n);
    kind7Count_ = static_cast<WORD>(defaults.size());
}

void CUcf::FillConvertedDevModeValues() {
    static constexpr WORD kIds[3] = {0, 257, 259};
    for (int e = 0; e < 3; ++e) {
        int index = 0, value = 0;
        if (!FindCodeListValue(kIds[e], &index) || !GetBarcodeList28At44(static_cast<WORD>(index), &value))
            continue;
        for (WORD i = 0; i < favoriteCount_; ++i)
            favorites()[i].devMode.pvTriple4[e] = static_cast<uint32_t>(value);
    }
}

size_t CUcf::FavoriteRecordSize(WORD version) {
    return version <= kUcfNarrowFavoriteLastVersion ? kUcfOldFavoriteSize : sizeof(FavoriteRecord);
}

int CUcf::ReadFavoriteRecords(const uint8_t* data, size_t size, WORD version, FavoriteRecord* out,
                              size_t count) {
    const size_t width = FavoriteRecordSize(version);
    if (count > 0 && (out == nullptr || data == nullptr || size / width < count))
        return 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* src = data + i * width;
        auto* dst = reinterpret_cast<uint8_t*>(&out[i]);
        if (width == kUcfOldFavoriteSize) {
            // The narrow layout lacks the 12 bytes before the name; they stay zero.
            std::memset(dst, 0, sizeof(FavoriteRecord));
            std::memcpy(dst, src, 18832);
            std::memcpy(dst + 18844, src + 18832, 4);
            std::memcpy(dst + 18848, src + 18836, 1048);
        } else {
            std::memcpy(dst, src, sizeof(FavoriteRecord));
        }
        FavoriteRecord& f = out[i];
        if (version != kUcfVersion) {
            if (f.id >= static_cast<uint32_t>(kFavoriteIdBase)) {
                f.devMode.dmPublic.dmDriverVersion = 1333;
                f.devMode.dmPublic.dmDriverExtra = kDevModeDriverExtra;
            }
            if (version <= kUcfPaperFlagFixLastVersion)
                f.devMode.pvPaperFlags &= ~0x4u;
        }
    }
    return 1;
}

void CUcf::RemapFavoriteMediaIds(FavoriteRecord* records, size_t count) {
    if (records == nullptr)
        return;
    applyMediaIds(records, count, mediaIds());
}

CUcf::MediaIds CUcf::mediaIds() {
    MediaIds ids;
    GetPaperSizeCount(&ids.paperCount);
    for (int p = 0; p < ids.paperCount; ++p) {
        int pid = 0;
        if (GetPaperSizeAt0(static_cast<WORD>(p), &pid))
            ids.papers.emplace_back(p, pid);
    }
    for (WORD m = 0; m < userMediaCount_ && m < userMedia_.size(); ++m)
        ids.userMedia.push_back(userMedia_[m].id);
    return ids;
}

void CUcf::applyMediaIds(FavoriteRecord* records, size_t count, const MediaIds& ids) {
    for (size_t i = 0; i < count; ++i) {
        FavoriteRecord& f = records[i];
        const int id = f.devMode.dmPublic.dmPaperSize;
        bool found = false;
        for (const auto& [p, pid] : ids.papers)
            if (pid == id) {
                f.devMode.pvPaperIndex = static_cast<int16_t>(p);
                found = true;
                break;
            }
        for (size_t m = 0; m < ids.userMedia.size() && !found; ++m)
            if (ids.userMedia[m] == id) {
                f.devMode.pvPaperIndex = static_cast<int16_t>(ids.paperCount + static_cast<int>(m));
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
    header.favoriteSlots = static_cast<uint16_t>(favorites().size());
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
    put(favorites().data(), favorites().size() * sizeof(FavoriteRecord));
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
    keepBaseLists();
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
    l.favorites = favorites();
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
    favorites() = l.favorites;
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
    std::vector<FileByte> image;
    FileStamp read;
    const ReadResult result = readFile(image, &read);
    if (result == ReadResult::Held)
        return 0;
    if (result == ReadResult::Missing)
        return 1;
    const Lists mine = captureLists();
    // The lists of the last read are needed now, before the new read replaces them.
    materializeBase();
    if (!ParseImage(image.empty() ? nullptr : &image[0].value, image.size())) {
        // Another process left a file we cannot read; ours replaces it.
        restoreLists(mine);
        stamp_ = read;
        return 1;
    }
    stamp_ = read;
    reapplyEdits(mine);
    keepBaseImage(std::move(image));
    return 1;
}

void CUcf::keepBaseLists() {
    base_ = captureLists(); // makes a pending saved-setting list from the bytes cleared below
    baseImage_.clear();
    baseFromImage_ = false;
}

void CUcf::keepBaseImage(std::vector<FileByte>&& image) {
    baseImage_ = std::move(image);
    baseFromImage_ = true;
    base_ = Lists{};
}

// Parsing is a function of the bytes and of the model file, which this object reads once: the lists
// come out as they did at the read. The live lists are overwritten by the caller's parse right after.
void CUcf::materializeBase() {
    materializeFavorites(); // before the bytes it is made from go
    if (!baseFromImage_)
        return;
    baseFromImage_ = false;
    if (ParseImage(baseImage_.empty() ? nullptr : &baseImage_[0].value, baseImage_.size()))
        base_ = captureLists();
    baseImage_.clear();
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
                if (favorites()[i].id == id)
                    return static_cast<int>(i);
            return -1;
        },
        [this](int i) -> FavoriteRecord& { return favorites()[static_cast<size_t>(i)]; },
        [this](int i) {
            favorites()[static_cast<size_t>(i)].devMode.pvSettingSource = kKindFreed;
            orderFavorites();
        },
        [this](const FavoriteRecord& r) {
            if (favoriteCount_ < favorites().size()) {
                favorites()[favoriteCount_] = r;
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
