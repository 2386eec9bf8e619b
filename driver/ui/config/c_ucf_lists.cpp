// The lists of the user data file: favourites, user media, profile aliases, barcode fonts, font
// replacements and the TrueType fonts of the machine.
#include "c_ucf.h"
#include "c_ucf_shared.h"

#include "ox_file.h"
#include "safe_string.h"
#include "entry/debug_hook.h"

#include <algorithm>
#include <cstring>

using namespace ucf;

namespace {

// Searches, adds, replaces, reorders and deletes entries in the in-memory lists of the user data
// and writes the changes back. Changes to favourites, user media, barcode fonts and font
// replacements share one path: hold the file lock, call beginChange, find the entry, alter the
// list and call Save. Live entries sit packed at the front of their list with a counter beside it,
// so a removal shifts the later ones forward. The helpers that remove by position neither lock nor
// save and leave that to their callers. Profile aliases are added in memory without a lock or a
// save here. The TrueType list is temporary and has to be filled by EnumTrueTypeFonts before a
// face can be looked up.
constexpr int kBarcodeIdBase = 1024;
// Applies separately to kind 1 and kind 2, for barcode fonts and for replacements alike; two full
// kinds together reach kFontListLimit.
constexpr int kKindLimit = 30;
constexpr int kFontListLimit = 60;

// Writes the whole destination: text is cut to capacity - 1 characters and the rest is zeroed, so
// no old characters stay behind in a record. With capacity 4, "abcdef" becomes "abc" and a zero. A
// null source gives an empty text. The destination must really have room for capacity characters.
void copyText(WCHAR* dest, size_t capacity, const WCHAR* src) {
    size_t n = 0;
    if (src != nullptr)
        while (n + 1 < capacity && src[n] != 0) {
            dest[n] = src[n];
            ++n;
        }
    std::fill(dest + n, dest + capacity, WCHAR{0});
}

// Gaps are kept in 0.1 mm; definitions in 0.01 inch get them converted.
int gapInUnit(int gap, int16_t unit) {
    // Bit 0 of unit marks a definition in 0.1 mm. Otherwise the gap is converted with rounding to
    // nearest, 127 being half of 254: 30 gives 3127 / 254 = 12, and 20 gives 2127 / 254 = 8.
    return (unit & 1) ? gap : (gap * 100 + 127) / 254;
}

} // namespace

// ---- Favourites ----------------------------------------------------------------------------------------

int CUcf::FindFavoriteByName(const WCHAR* name) {
    // Returns the index, or -1 for a null name, a failed load or no match. Slots past
    // favoriteCount_ may still hold deleted records, so the search has to stop at the count.
    if (name == nullptr || !EnsureLoaded())
        return -1;
    for (WORD i = 0; i < favoriteCount_; ++i)
        if (SafeStrEqualW(favorites()[i].name, name, 256))
            return i;
    return -1;
}

int CUcf::FindFavoriteById(DWORD id) {
    if (!EnsureLoaded())
        return -1;
    for (WORD i = 0; i < favoriteCount_; ++i)
        if (favorites()[i].id == id)
            return i;
    return -1;
}

// Checks name, kind and room, then lets StoreFavorite do the insertion or replacement. The
// caller's record is changed too: name and comment are written into it even if the add is then
// refused, while *id is set only on kAddStored.
int CUcf::AddFavorite(const WCHAR* name, const WCHAR* comment, FavoriteRecord* record, DWORD* id,
                      DWORD flags) {
    if (record == nullptr || id == nullptr)
        return kAddFailed;
    COXFileLock lock;
    if (!beginChange(lock))
        return kAddFailed;
    copyText(record->name, 256, name);
    copyText(record->comment, 256, comment);
    // Looks up the copied name, not the argument, so that an overlong name is compared in the cut
    // form in which it would be stored.
    const int found = FindFavoriteByName(record->name);
    if (found >= 0) {
        if ((flags & kFlagReplace) == 0)
            return kAddNameExists;
        // A replacement must keep its kind, because StoreFavorite leaves kind7Count_ alone when it
        // overwrites an entry.
        if (kindOf(favorites()[static_cast<size_t>(found)]) != kindOf(*record))
            return kAddFailed;
    } else {
        const int16_t kind = kindOf(*record);
        // The two kinds have separate quotas: kind 7 may use countG_ places, kind 2 may use
        // countD_, with everything that is not kind 7 counted against the latter. Other kinds meet
        // just the total limit below.
        if (kind == kKindUser && !(favoriteCount_ - kind7Count_ < countD_))
            return kAddNoRoom;
        if (kind == kKindDefault && !(kind7Count_ < countG_))
            return kAddNoRoom;
        if (favoriteCount_ >= favorites().size())
            return kAddNoRoom;
    }
    const int r = StoreFavorite(record, found, flags);
    if (r == kAddStored)
        *id = record->id;
    return r;
}

// Expects the checks of AddFavorite to be done: found is a valid index or negative, and for a new
// entry there is a free slot, since the shift below writes to index favoriteCount_ without testing
// it.
int CUcf::StoreFavorite(FavoriteRecord* record, int found, DWORD flags) {
    DriverDevMode& dm = record->devMode;
    int mediaCount = 0, modeCount = 0;
    GetMediaTypeCount(&mediaCount);
    GetPrintModeCount(&modeCount);
    // Index 0 doubles as the fallback: if no media type or print mode matches the ids in the
    // record, the flags below are taken from the first entry of that table.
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
        // A mode has to match both the mode id and the media type, as the same mode id may be
        // listed under several media. Modes with bit 128 set are passed over.
        if (!TestPrintModeAt24(w, 128) && modeId == dm.pvModeId && modeMedia == dm.pvMediaTypeId) {
            mode = static_cast<WORD>(i);
            break;
        }
    }
    int mediaMask = 0, modeMask = 0;
    GetMediaTypeAt4(media, &mediaMask);
    GetPrintModeAt16(mode, &modeMask);
    // Keeps the bits that media type and print mode have in common, so stale flags from the
    // caller's record are replaced.
    dm.pvFlags440 = static_cast<uint32_t>(mediaMask) & static_cast<uint32_t>(modeMask);
    // Bit 0x20000 is set or cleared to follow the media type, so a value left from an earlier
    // media choice cannot survive.
    if (TestMediaTypeAt8(media, 0x400000))
        dm.pvFlags452 |= 0x20000u;
    else
        dm.pvFlags452 &= ~0x20000u;

    size_t position = 0;
    if (found < 0) {
        if ((flags & kFlagKeepId) == 0) {
            // Starts at 3000 plus the count and goes up until the id is free. With 5 favourites it
            // tries 3005 first; deletions can leave that id in use, and then 3006 is next.
            uint32_t candidate = static_cast<uint32_t>(favoriteCount_) + kFavoriteIdBase;
            while (FindFavoriteById(candidate) >= 0)
                ++candidate;
            record->id = candidate;
        }
        // Opens slot 0 for the new favourite. It copies from the end backwards, because going
        // forwards would overwrite entries before they were moved.
        for (size_t i = favoriteCount_; i > 0; --i)
            favorites()[i] = favorites()[i - 1];
        ++favoriteCount_;
        if (kindOf(*record) == kKindDefault)
            ++kind7Count_;
    } else {
        position = static_cast<size_t>(found);
        // A replaced favourite keeps its old id, whatever the caller's record holds, so references
        // by id stay valid.
        record->id = favorites()[position].id;
    }
    favorites()[position] = *record;
    // With kFlagKeepId the time that came in the record is kept along with its id; otherwise the
    // entry is stamped with the current local time.
    if ((flags & kFlagKeepId) == 0)
        GetLocalTime(&favorites()[position].stored);
    return Save(1) ? kAddStored : kAddFailed;
}

int CUcf::DeleteFavorite(const WCHAR* name) {
    COXFileLock lock;
    if (name == nullptr || !beginChange(lock))
        return 0;
    const int found = FindFavoriteByName(name);
    if (found < 0)
        return 0;
    // The kind has to be read before the shift, which puts another record at this index.
    const bool kind7 = kindOf(favorites()[static_cast<size_t>(found)]) == kKindDefault;
    FavoriteRecord removed = favorites()[static_cast<size_t>(found)];
    for (size_t i = static_cast<size_t>(found); i + 1 < favoriteCount_; ++i)
        favorites()[i] = favorites()[i + 1];
    // The deleted record is not erased but parked in the first slot behind the live ones and
    // marked as freed. Deleting B from A B C D leaves A C D with a count of 3, and B in slot 3.
    favorites()[favoriteCount_ - 1u] = removed;
    favorites()[favoriteCount_ - 1u].devMode.pvSettingSource = kKindFreed;
    --favoriteCount_;
    if (kind7)
        --kind7Count_;
    return Save(1);
}

// Movable entries are the first favoriteCount_ - kind7Count_ positions. With 5 favourites, 2 of
// them of kind 7, positions 0 to 2 qualify: 0 cannot go up and 2 cannot go down.
int CUcf::CanMoveFavorite(WORD position, int down) {
    if (!EnsureLoaded())
        return 0;
    const int block = favoriteCount_ - kind7Count_;
    if (position >= block)
        return 0;
    return down ? (position + 1 < block ? 1 : 0) : (position >= 1 ? 1 : 0);
}

// Returns 1 on every path, so the result does not tell whether anything moved; CanMoveFavorite
// answers that. Its check also keeps position - 1 from wrapping below zero.
int CUcf::MoveFavorite(WORD position, int down) {
    COXFileLock lock;
    if (!beginChange(lock))
        return 1;
    if (CanMoveFavorite(position, down)) {
        const size_t other = down ? position + 1u : position - 1u;
        std::swap(favorites()[position], favorites()[other]);
        Save(1);
    }
    return 1;
}

// ---- User media ----------------------------------------------------------------------------------------

int CUcf::FindUserMediaById(int id, WORD* position) {
    // Position is 0 on failure as well as for a match in the first slot, so callers must go by the
    // return value.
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

// Works out which paper sources can take the medium and stores them as two bits per source.
// Returns 0 and leaves sourceMask untouched if baseId is not in the paper size table.
int CUcf::ComputeUserMediaSourceMask(UserMediaRecord* record) {
    int sources = 0;
    GetPaperSourceCount(&sources);
    uint32_t bits = 0;
    // Sixteen sources at two bits each fill the 32-bit mask; a higher n would shift past its
    // width.
    for (int n = 0; n < sources && n < 16; ++n) {
        const WORD s = static_cast<WORD>(n);
        int maxW = 0, minW = 0, maxL = 0, minL = 0;
        GetPaperSourceAt56(s, &maxW);
        GetPaperSourceAt60(s, &minW);
        GetPaperSourceAt64(s, &maxL);
        GetPaperSourceAt68(s, &minL);
        // Forms 5 and 6 have their own minimum width for a source. It has to be fetched before the
        // conversion below, so that it is converted with the other limits.
        if (record->mediaForm == 5 || record->mediaForm == 6) {
            int32_t pair[2] = {};
            if (CopyPaperSourceAt40(s, pair, sizeof pair))
                minW = pair[0];
        }
        // The source limits are brought to the unit of the record before comparing: 2100 becomes
        // 210127 / 254 = 827.
        if (record->unit != 1) {
            for (int* v : {&maxW, &minW, &maxL, &minL})
                *v = (*v * 100 + 127) / 254;
        }
        // Both ends of each range are included. A fitting source n sets bits 2n and 2n + 1, so
        // source 2 adds 0x30.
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
    // Stops once a size with labelKind 0 and one with another value have been seen. For labelKinds
    // 0, 0, 1 the use value of the second size counts. With no labelKind 0 size plainUse stays 0,
    // which empties the mask.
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

// Assembles the entry in a local copy and writes it to the list after the last check, so a refused
// add leaves the list as it was. The name is the key for deciding between adding and replacing.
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
        // A new medium inherits the leading part of its record from the paper size named by
        // baseId; without that size there is nothing to build on and the add fails.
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
            // Same scheme as for favourites: the first try is 3000 plus the count, then upwards
            // past ids still in use.
            int candidate = userMediaCount_ + kUserMediaIdBase;
            WORD unused = 0;
            while (FindUserMediaById(candidate, &unused))
                ++candidate;
            built.id = static_cast<int16_t>(candidate);
        }
    }
    built.width = record->width;
    built.length = record->length;
    // Takes everything from kUserMediaUserPart to the end of the record from the caller; what lies
    // before it comes from the base size or the old entry, apart from the fields set one by one
    // above.
    std::memcpy(reinterpret_cast<uint8_t*>(&built) + kUserMediaUserPart,
                reinterpret_cast<const uint8_t*>(record) + kUserMediaUserPart,
                sizeof(UserMediaRecord) - kUserMediaUserPart);
    // Has to follow the assignments above, since it reads size, unit, form and base from the
    // finished record.
    if (!ComputeUserMediaSourceMask(&built))
        return kAddFailed;
    built.wide = built.width > built.length ? 1 : 0;
    userMedia_[static_cast<size_t>(position)] = built;
    if (!replace)
        ++userMediaCount_;
    return Save(1) ? kAddStored : kAddFailed;
}

// Builds a record from single values and passes it to AddUserMedia with kFlagReplace, so an
// existing medium of the same name is overwritten. Sizes are taken as 0.1 mm, because unit is set
// to 1.
int CUcf::AddUserMediaFromFields(const WCHAR* name, int width, int length, WORD mediaForm,
                                 const int32_t storedSize[2], DWORD storedLabelLength,
                                 const UserMediaRecord* userValues) {
    UserMediaRecord r{};
    // Copied first so that the explicit values below win wherever they overlap this part of the
    // record.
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

// Expects the caller to hold the lock and to save afterwards, as DeleteUserMediaById does.
int CUcf::DeleteUserMediaAt(WORD position) {
    if (!EnsureLoaded() || position >= userMediaCount_)
        return 0;
    UserMediaRecord last = userMedia_[position];
    // Shifts the whole array, not just the live part, so the removed record goes to the very last
    // slot, unlike a deleted favourite, which lands right behind the live ones.
    for (size_t i = position; i + 1 < userMedia_.size(); ++i)
        userMedia_[i] = userMedia_[i + 1];
    last.state = 3;
    last.position = -1;
    std::fill(std::begin(last.name), std::end(last.name), WCHAR{0});
    // Clears bytes 204 to 225, ending where the block copied by AddUserMediaFromFields begins;
    // that later block stays in the retired record.
    std::memset(reinterpret_cast<uint8_t*>(&last) + 204, 0, 22);
    userMedia_.back() = last;
    --userMediaCount_;
    return 1;
}

// The result says whether the id was found. Save runs in either case and its outcome is not
// reported.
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

// Adds the side gap twice, for left and right, to the width of forms 0, 1 and 3. For a medium in
// 0.01 inch a gap of 20 becomes 8, so the width grows by 16. Other forms return the plain size.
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
    // Success with a gap of 0 is the normal answer for forms other than 0 and 1; a return of 0
    // means a bad position, a failed load or a null out.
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
    // Form 1 counts the gap into the label length, so a length of 1000 with a gap of 30 in 0.1 mm
    // gives 1030. Form 6 uses the bare length, and the other forms report 0.
    if (m->mediaForm == 1)
        *out = size[1] + gapInUnit(ReadGapSetting(folder, u"LABEL", 30, 60), m->unit);
    else
        *out = m->mediaForm == 6 ? size[1] : 0;
    return 1;
}

// ---- Profile aliases -----------------------------------------------------------------------------------

bool CUcf::growAliases() {
    // Grows in fixed steps and refuses a step that would pass the limit. The resize may move the
    // array, so references into aliases_ must not be kept across this call.
    if (aliasCapacity_ + kUcfAliasStep > kUcfAliasLimit)
        return false;
    aliasCapacity_ += kUcfAliasStep;
    aliases_.resize(aliasCapacity_, ProfileAliasEntry{});
    return true;
}

// Returns the alias already given to a profile or makes a new one. The alias buffer must hold size
// characters, since its unused part is zeroed as well.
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

// Reverse lookup of GetOrAddProfileAlias. The name buffer must have room for 260 characters,
// because the copy fills it to the end.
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
        // Kinds other than 1 and 2 have no quota of their own and are held back by the total
        // alone.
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
            // Leaves by the break when no font has the candidate, before the loop's increment
            // could skip the free id. With 2 fonts it tries 1026, then 1027 if that is taken.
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
    // The counters are not adjusted by hand after a change; recountFonts has to run before the
    // next search or limit check relies on them.
    recountFonts();
    return Save(1) ? kAddStored : kAddFailed;
}

// Accepts a position up to the size of the array, not the live count. The last slot is emptied
// after the shift, as it would otherwise remain as a duplicate. Locking and saving are up to the
// caller.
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
            // The removal has shifted the array and changed the counters, so the loop must not
            // carry on.
            break;
        }
    Save(1);
    return found;
}

// The TrueType name is the key, so a face has one replacement, and adding it again needs
// kFlagReplace. A replaced entry keeps its id.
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
        // Ids start at the count without a base. With ids 0, 1 and 3 in the list the first try is
        // 3, which is taken, so the new entry gets 4.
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

// The id is compared with barcodeFontId if byBarcodeFont is set, otherwise with the entry's own
// id. The first match is removed and the search ends, even if several entries name the same
// barcode font.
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

// Returning 1 tells Windows to go on, so skipped fonts do so too. A face can be reported once per
// character set, hence the check for names already in the list.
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

// The old list is dropped first, so it is empty if no device context can be had.
int CUcf::EnumTrueTypeFonts(HWND window) {
    fonts_.clear();
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return 0;
    LOGFONTW query{};
    // DEFAULT_CHARSET with an empty face name asks for the fonts of all character sets.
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

// Looks in the list from the last EnumTrueTypeFonts, not in the system; before that call, or after
// FreeFontList, the answer is 0 for every face.
int CUcf::IsTrueTypeFontInstalled(const WCHAR* face) {
    if (face == nullptr || face[0] == 0)
        return 0;
    for (const auto& f : fonts_)
        if (f.lfFaceName[0] != 0 && SafeStrEqualW(f.lfFaceName, face, 32))
            return 1;
    return 0;
}

// The pointer goes into the list itself and becomes invalid with the next EnumTrueTypeFonts or
// FreeFontList. GetFontCount gives its length.
const LOGFONTW* CUcf::GetFontList() {
    return fonts_.empty() ? nullptr : fonts_.data();
}

int CUcf::GetFontCount() {
    return static_cast<int>(fonts_.size());
}

int CUcf::RemoveUninstalledFontReplacements(HWND window) {
    EnumTrueTypeFonts(window);
    for (size_t i = replacementCount_; i > 0; --i) {
        // The count is compared again on each round, because a deletion inside the loop lowers it
        // and the index may then lie past the live entries.
        if (i - 1 >= replacementCount_ || IsTrueTypeFontInstalled(replacements_[i - 1].trueType))
            continue;
        DeleteFontReplacementById(replacements_[i - 1].barcodeFontId, 1);
    }
    FreeFontList();
    return 1;
}
