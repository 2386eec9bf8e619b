// Reading a settings transfer file into the current settings. The file is checked whole before anything
// changes; a step that fails after that puts back the image of the settings taken before the import.
#include "settings_transfer_file.h"

#include "config/safe_string.h"

#include <vkr/log.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace transfer {

namespace {

// Replaces the current settings with those of a file, and puts the old ones back when that fails
// midway. ImportSettingsFile reads the bytes, takes a backup image, and lets acceptWhole check the
// header and locate the lists; applyParts then runs one replace step after another and saves. Each
// list step checks its own records before it deletes the old ones, but the steps before it have
// already taken effect, so a late failure needs restore, which sends the backup through the same
// steps. TransferParts points into the byte vector, which has to outlive it.
constexpr int16_t kUserSavedKind = 2;
constexpr int kFavoriteIdFloor = 3000, kUserMediaIdFloor = 3000;

// A file's parts located by its counts; every record lies inside the bytes read.
struct TransferParts {
    SettingsTransferFile header{};
    const uint8_t* userMedia = nullptr;
    const uint8_t* favorites = nullptr;
    const uint8_t* barcodeFonts = nullptr;
    const uint8_t* replacements = nullptr;
    WlnTransferBlock block{};
};

// Records lie back to back in a byte buffer and may be misaligned for T, so each is copied out.
// sizeof(T) has to equal the kTransfer size with which acceptWhole steps over the same list.
template <class T> T recordAt(const uint8_t* base, size_t index) {
    T record;
    std::memcpy(&record, base + index * sizeof(T), sizeof(T));
    return record;
}

// Text from a file may lack its terminator; this scan stays within the field and comes before the
// text is handled as a string.
bool terminated(const WCHAR* text, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i)
        if (text[i] == 0)
            return true;
    return false;
}

bool named(const WCHAR* text, size_t capacity) {
    return terminated(text, capacity) && text[0] != 0;
}

// With 2 user media, 1 saved setting and no fonts or replacements: 540 + 568 + 19896 + 1084 =
// 22088 bytes. The counts have 16 bits, so the largest sum, about 1.34 billion, still fits a
// 32-bit size_t.
size_t imageLength(const SettingsTransferFile& h) {
    return sizeof(SettingsTransferFile) + kTransferUserMediaSize * h.userMediaCount +
           kTransferFavoriteSize * h.favoriteCount + kTransferFontSize * h.barcodeFontCount +
           kTransferFontSize * h.replacementCount + sizeof(WlnTransferBlock);
}

// Kinds 1 and 2 of a font list, each within its limit; records of another kind are left to their step.
template <class Entry> bool kindsWithin(const uint8_t* base, size_t count, int limit) {
    int kinds[3] = {};
    for (size_t i = 0; i < count; ++i) {
        const int16_t kind = recordAt<Entry>(base, i).kind;
        if (kind == 1 || kind == 2)
            ++kinds[kind];
    }
    return kinds[1] <= limit && kinds[2] <= limit;
}

// The header and the length: a file of another version, model or size, or with more records than the
// model holds, is refused before anything is touched.
bool acceptWhole(CData& s, const std::vector<uint8_t>& bytes, TransferParts& parts) {
    if (bytes.size() < sizeof(SettingsTransferFile))
        return false;
    SettingsTransferFile& h = parts.header;
    std::memcpy(&h, bytes.data(), sizeof h);
    int maxMedia = 0, maxFavorites = 0, maxFonts = 0;
    // The getters must run before the comparisons that use their maximums, and one that fails
    // refuses the file. Versions above 8192 pass here and are treated differently only in
    // replaceFavorites. Bytes beyond the computed length are tolerated.
    if (h.version < kSettingsTransferVersion || h.reserved2 != 0 || h.reserved16 != 0 ||
        !IsAcceptedModelName(h.modelName, 260) || !s.GetMaxUserMedia(&maxMedia) ||
        !s.GetMaxFavorites(&maxFavorites) || !s.GetBarcodeFontMax(&maxFonts) || h.userMediaCount > maxMedia ||
        h.favoriteCount > maxFavorites || h.barcodeFontCount > maxFonts ||
        h.replacementCount > kTransferReplacementLimit || bytes.size() < imageLength(h))
        return false;
    // The length check above keeps these pointers and the copy of the block inside the bytes.
    const uint8_t* at = bytes.data() + sizeof h;
    parts.userMedia = at;
    at += kTransferUserMediaSize * h.userMediaCount;
    parts.favorites = at;
    at += kTransferFavoriteSize * h.favoriteCount;
    parts.barcodeFonts = at;
    at += kTransferFontSize * h.barcodeFontCount;
    parts.replacements = at;
    at += kTransferFontSize * h.replacementCount;
    std::memcpy(&parts.block, at, sizeof parts.block);
    // Each kind may take half the font maximum: with a maximum of 30, 16 fonts of kind 1 are
    // refused even when there are none of kind 2.
    return kindsWithin<BarcodeFontEntry>(parts.barcodeFonts, h.barcodeFontCount, maxFonts / 2) &&
           kindsWithin<FontReplacementEntry>(parts.replacements, h.replacementCount,
                                             kTransferReplacementKindLimit);
}

// Reads as many bytes as the header's counts name; a shorter file gives fewer, which the checks refuse.
bool readWhole(HANDLE file, std::vector<uint8_t>& bytes) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0)
        return false;
    bytes.clear();
    // A file too short for a header is no read error; the empty result is refused later by
    // acceptWhole.
    if (size.QuadPart < LONGLONG(sizeof(SettingsTransferFile)))
        return true;
    // The header is read first because its counts give the length wanted. They are unchecked at
    // this point, so the file's real size caps the allocation.
    SettingsTransferFile header{};
    DWORD done = 0;
    if (!ReadFile(file, &header, sizeof header, &done, nullptr) || done != sizeof header)
        return false;
    // What lies behind the block is not part of the file.
    const size_t wanted = std::min<size_t>(imageLength(header), size_t(size.QuadPart));
    bytes.assign(wanted, 0);
    std::memcpy(bytes.data(), &header, sizeof header);
    size_t at = sizeof header;
    while (at < wanted) {
        const DWORD chunk = DWORD(std::min<size_t>(wanted - at, size_t{1} << 20));
        if (!ReadFile(file, bytes.data() + at, chunk, &done, nullptr) || done == 0)
            break;
        at += done;
    }
    // After an early end or a failed read only the bytes that arrived are kept, so acceptWhole
    // finds the image too short.
    bytes.resize(at);
    return true;
}

// ---- The steps ---------------------------------------------------------------------------------------

bool replaceUserMedia(CData& s, const uint8_t* records, size_t count) {
    std::set<int> ids;
    for (size_t i = 0; i < count; ++i) {
        const UserMediaRecord m = recordAt<UserMediaRecord>(records, i);
        // Every record is checked before the first deletion, so a refusal leaves the old list as
        // it was. The insert reports false for an id that an earlier record already used.
        if (!named(m.name, 64) || m.state != 2 || m.id < kUserMediaIdFloor || !ids.insert(m.id).second)
            return false;
    }
    // Runs from the end so that deleting one entry does not shift those still to be visited.
    for (int i = int(s.UserMediaCount()) - 1; i >= 0; --i)
        s.CUcf::DeleteUserMediaById(s.UserMediaAt(WORD(i))->id);
    for (size_t i = 0; i < count; ++i) {
        const UserMediaRecord m = recordAt<UserMediaRecord>(records, i);
        // A failure here comes after the old list is gone, and the caller has to restore it.
        if (s.AddUserMedia(&m, CUcf::kFlagKeepId) != CUcf::kAddStored)
            return false;
    }
    return true;
}

// The name must hold text, while an empty comment is fine as long as it is terminated. The two
// DEVMODE sizes must equal this driver's own, because they state how many bytes the public and the
// private part occupy.
bool acceptableFavorite(const FavoriteRecord& f) {
    const DEVMODEW& pub = f.devMode.dmPublic;
    return named(f.name, 256) && terminated(f.comment, 256) && f.devMode.pvSettingSource == kUserSavedKind &&
           f.id >= uint32_t(kFavoriteIdFloor) && pub.dmSize == kDevModePublicSize &&
           pub.dmDriverExtra == kDevModeDriverExtra && pub.dmDriverVersion == 1333;
}

bool replaceFavorites(SettingsTransferRequest& request, WORD version, const uint8_t* data, size_t count) {
    CData& s = *request.settings;
    std::vector<FavoriteRecord> records(count);
    if (!CUcf::ReadFavoriteRecords(data, count * kTransferFavoriteSize, version, records.data(), count))
        return false;
    if (version != kSettingsTransferVersion)
        s.RemapFavoriteMediaIds(records.data(), records.size());
    std::set<uint32_t> ids;
    for (const FavoriteRecord& f : records)
        if (!acceptableFavorite(f) || !ids.insert(f.id).second)
            return false;
    for (int i = int(s.FavoriteCount()) - 1; i >= 0; --i) {
        const FavoriteRecord* f = s.FavoriteAt(WORD(i));
        // Entries of other kinds stay, just as the export leaves them out.
        if (f != nullptr && f->devMode.pvSettingSource == kUserSavedKind) {
            WCHAR name[256];
            // The name is copied first so that DeleteFavorite does not read its argument from the
            // entry it is removing.
            SafeStrCopyW(name, 256, f->name);
            s.DeleteFavorite(name);
        }
    }
    int watermarks = 0;
    // A restore skips the watermark check, so the backup's selections come back unchanged. On an
    // import, a count that cannot be read becomes 0, and ResetMissingWatermark then clears the
    // selections.
    if (!request.restoring && !s.GetWatermarkCount(&watermarks))
        watermarks = 0;
    for (FavoriteRecord& f : records) {
        if (!request.restoring)
            ResetMissingWatermark(f, watermarks);
        WCHAR name[256], comment[256];
        SafeStrCopyW(name, 256, f.name);
        SafeStrCopyW(comment, 256, f.comment);
        DWORD id = 0;
        if (s.AddFavorite(name, comment, &f, &id, CUcf::kFlagKeepId) != CUcf::kAddStored)
            return false;
    }
    return true;
}

bool replaceBarcodeFonts(CData& s, const uint8_t* records, size_t count) {
    int maxFonts = 0;
    if (!s.GetBarcodeFontMax(&maxFonts))
        return false;
    std::set<int> ids;
    for (size_t i = 0; i < count; ++i) {
        const BarcodeFontEntry b = recordAt<BarcodeFontEntry>(records, i);
        // A kind other than 1 or 2 is refused here, while kindsWithin alone lets it pass
        // uncounted.
        if ((b.kind != 1 && b.kind != 2) || !named(b.name, 32) || !ids.insert(b.id).second)
            return false;
    }
    if (!kindsWithin<BarcodeFontEntry>(records, count, maxFonts / 2))
        return false;
    for (int i = int(s.BarcodeCount()) - 1; i >= 0; --i)
        s.DeleteBarcodeFont(s.BarcodeFontAt(WORD(i))->id);
    for (size_t i = 0; i < count; ++i) {
        BarcodeFontEntry b = recordAt<BarcodeFontEntry>(records, i);
        if (s.AddBarcodeFont(&b, CUcf::kFlagKeepId) != CUcf::kAddStored)
            return false;
    }
    s.LoadBarcodeFontSettings();
    return true;
}

bool replaceFontReplacements(CData& s, const uint8_t* records, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const FontReplacementEntry r = recordAt<FontReplacementEntry>(records, i);
        if ((r.kind != 1 && r.kind != 2) || !named(r.replacement, 32) || !named(r.trueType, 32))
            return false;
    }
    if (count > size_t(kTransferReplacementLimit) ||
        !kindsWithin<FontReplacementEntry>(records, count, kTransferReplacementKindLimit))
        return false;
    for (int i = int(s.ReplacementCount()) - 1; i >= 0; --i)
        s.DeleteFontReplacement(s.FontReplacementAt(WORD(i))->id, 0);
    for (size_t i = 0; i < count; ++i) {
        const FontReplacementEntry r = recordAt<FontReplacementEntry>(records, i);
        // Unlike the other lists, this add gets 0 rather than kFlagKeepId, and the ids in the file
        // are not compared with each other.
        if (s.AddFontReplacement(&r, 0) != CUcf::kAddStored)
            return false;
    }
    s.LoadFontReplacementSettings();
    return true;
}

bool acceptableBlock(const WlnTransferBlock& block) {
    return terminated(block.tempFolder, 260) && terminated(block.log.folder, 260);
}

// Applies an accepted file; `changed` tells whether any of the settings were touched.
bool applyParts(SettingsTransferRequest& request, const TransferParts& parts, bool* changed) {
    CData& s = *request.settings;
    const SettingsTransferFile& h = parts.header;
    *changed = true;
    // The changed flag is already true at this point, so a refusal by the very first step also
    // leads to a restore.
    if (!replaceUserMedia(s, parts.userMedia, h.userMediaCount))
        return false;
    PumpMessages(request.owner);
    if (!replaceFavorites(request, h.version, parts.favorites, h.favoriteCount))
        return false;
    PumpMessages(request.owner);
    if (!replaceBarcodeFonts(s, parts.barcodeFonts, h.barcodeFontCount))
        return false;
    PumpMessages(request.owner);
    if (!replaceFontReplacements(s, parts.replacements, h.replacementCount))
        return false;
    PumpMessages(request.owner);
    // The block's folder texts must be terminated before ApplyTransferBlock gets them.
    if (!acceptableBlock(parts.block) || !ApplyTransferBlock(request, parts.block))
        return false;
    PumpMessages(request.owner);
    return s.Save(1) != 0;
}

// Puts the backup back. Every step runs even when one fails; what failed goes to the log.
void restore(SettingsTransferRequest& request, const std::vector<uint8_t>& backup) {
    request.restoring = 1;
    TransferParts parts;
    CData& s = *request.settings;
    if (!acceptWhole(s, backup, parts)) {
        vkr::logLine("transfer", "restore: the backup image of the settings was not readable");
        request.restoring = 0;
        return;
    }
    const SettingsTransferFile& h = parts.header;
    struct Step {
        const char* name;
        bool ok;
    };
    // The initialisers of a braced list are evaluated in the order written, so the steps run from
    // top to bottom with the save last, and a false result is merely recorded.
    const Step steps[] = {
        {"user media", replaceUserMedia(s, parts.userMedia, h.userMediaCount)},
        {"saved settings", replaceFavorites(request, h.version, parts.favorites, h.favoriteCount)},
        {"barcode fonts", replaceBarcodeFonts(s, parts.barcodeFonts, h.barcodeFontCount)},
        {"font replacements", replaceFontReplacements(s, parts.replacements, h.replacementCount)},
        {"preferences", ApplyTransferBlock(request, parts.block)},
        {"user data file", s.Save(1) != 0},
    };
    for (const Step& step : steps)
        if (!step.ok)
            vkr::logLine("transfer", std::string("restore: putting back the ") + step.name + " failed");
    request.restoring = 0;
}

} // namespace

} // namespace transfer

using namespace transfer;

int ImportSettingsFile(SettingsTransferRequest* request, const WCHAR* path) {
    if (request == nullptr)
        return 0;
    request->status = kTransferRunning;
    if (request->settings == nullptr || request->resources == nullptr || path == nullptr)
        return 0;
    if (!HasTransferExtension(path)) {
        request->status = kTransferWrongExtension;
        return 0;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        request->status = kTransferCannotOpen;
        return 0;
    }
    std::vector<uint8_t> bytes;
    const bool read = readWhole(file, bytes);
    CloseHandle(file);

    // While this is set, BuildTransferImage leaves the watermark selections as they are, so a
    // restore brings back the same values.
    request->buildingBackup = 1;
    const std::optional<std::vector<uint8_t>> backup = BuildTransferImage(*request);
    request->buildingBackup = 0;
    if (!backup)
        return 0;
    PumpMessages(request->owner);

    TransferParts parts;
    // No setting has been replaced yet, so a refusal here needs no restore.
    if (!read || !acceptWhole(*request->settings, bytes, parts)) {
        request->status = kTransferBadContent;
        return 0;
    }
    PumpMessages(request->owner);
    bool changed = false;
    if (applyParts(*request, parts, &changed)) {
        request->status = kTransferDone;
        return 1;
    }
    // The status reports the failed import whatever becomes of the restore, whose own failures go
    // only to the log.
    request->status = kTransferBadContent;
    if (changed)
        restore(*request, *backup);
    return 0;
}

namespace {

// The settings model's import of a new queue's file runs through this engine.
int importForNewQueue(CData::SettingsImportContext* context, const WCHAR* path) {
    if (context == nullptr)
        return 0;
    // The empty braces leave cancelled, restoring and buildingBackup at 0. The context passes the
    // owner window in reserved0 and the page state in reserved3.
    SettingsTransferRequest request{};
    request.owner = static_cast<HWND>(context->reserved0);
    request.settings = context->settings;
    request.resources = context->resources;
    request.pageState = static_cast<PageState*>(context->reserved3);
    request.monitorModeZero = context->flag1;
    request.monitorOnByImport = context->flag2;
    const int done = ImportSettingsFile(&request, path);
    context->status = request.status;
    return done != 0 ? 1 : 0;
}

// The comma expression stores the function pointer while the globals are initialised; the constant
// itself only carries that assignment.
[[maybe_unused]] const bool kNewQueueImportInstalled = (CData::settingsFileImport = &importForNewQueue, true);

} // namespace
