/*
 * Converts between user media and the records that the media-settings file holds. One direction
 * reads a medium's size and fields by index, checks that they fit 16 bits and turns them into file
 * values; CollectUserMediaSettings runs it over the whole list. The other takes a record read from
 * a file, undoes the same tables, starts from fixed colour defaults and stores the result through
 * AddUserMediaFromFields. Both directions share kConvertSavings and kHandlings, so changing a row
 * there changes both.
 */
#include "media_settings_convert.h"

#include "c_data.h"

#include <algorithm>
#include <cstring>
#include <limits>

// The media dialogs keep their values in the user part of a user media record, in this order: saving
// (226), coating (228), quality (232), paper handling (236), cut interval (240), colour-absent flag
// (244), colour mode (248), gamma (252), ink profile flag (256), brightness (260), colour-ink density
// (264), black-ink density (268), colour correction off (272), bidirectional (276), banding reduction
// (280).

namespace {

constexpr int16_t kAbsent = MediaSettingRecord::kAbsent, kAbsentNumber = MediaSettingRecord::kAbsentNumber;

bool hasQualityModes(int coating) {
    return coating == 2003 || coating == 2007 || coating == 2008 || coating == 2012;
}

// Compared in 64 bits so that the later casts to int16_t cannot wrap: 40000 is refused, -1 passes.
template <class T> bool fits16(T v) {
    return int64_t(v) >= std::numeric_limits<int16_t>::min() &&
           int64_t(v) <= std::numeric_limits<int16_t>::max();
}

// Pairs of (user value, record value); `other` for a value not listed.
struct Pair {
    int from, to;
};
int mapped(std::initializer_list<Pair> pairs, int v, int other) {
    for (const Pair& p : pairs)
        if (p.from == v)
            return p.to;
    return other;
}
// The same the other way; false for a value not listed.
bool unmapped(std::initializer_list<Pair> pairs, int v, int* out) {
    for (const Pair& p : pairs)
        if (p.to == v) {
            *out = p.from;
            return true;
        }
    return false;
}

// User value 2 stands for no saving, which the file counts as 0. Each value occurs once per
// column, so the way back is exact.
constexpr std::initializer_list<Pair> kConvertSavings = {{0, 1}, {1, 2}, {2, 0}};
constexpr std::initializer_list<Pair> kHandlings = {{0, 1},      {1, 2},      {2, 4},
                                                    {2000, 256}, {2001, 512}, {2002, 1024}};

// Turns a density of 70 to 100 into a step of -6 to 0; the division drops the remainder, so 100
// gives -1 / 5 = 0, 95 gives -6 / 5 = -1 and 70 gives -31 / 5 = -6. The way back is step * 5 +
// 100, so 97 returns as 100.
int16_t level(uint32_t density) {
    const int d = int(density);
    return d >= 70 && d <= 100 ? int16_t((d - 101) / 5) : kAbsentNumber;
}

} // namespace

int UserMediaToMediaSetting(CData* settings, int index, MediaSettingRecord* record) {
    if (settings == nullptr || record == nullptr || index < 0 || index > 0xFFFF)
        return 0;
    settings->SetCustomSizeUnit(1);
    const WORD at = WORD(index);
    int32_t size[2] = {};
    UserMediaRecord u{};
    if (!settings->GetUserMediaSize(at, size, sizeof size) || !settings->GetUserMediaRecord(at, &u, sizeof u))
        return 0;
    // The refusals all come before the first write to `record`, so an answer of 0 leaves it
    // untouched.
    if (u.mediaForm > 8 || !fits16(size[0]) || !fits16(size[1]) || !fits16(int32_t(u.user228)) ||
        !fits16(int32_t(u.user240)))
        return 0;
    MediaSettingRecord& r = *record;
    r.width = int16_t(size[0]);
    r.length = int16_t(size[1]);
    r.form = int16_t(u.mediaForm);
    r.saving = int16_t(mapped(kConvertSavings, u.user226, 0));
    r.coating = int16_t(u.user228);
    r.quality = u.user232 == 2 ? 1 : 2;
    r.paperHandling = int16_t(mapped(kHandlings, int(u.user236), 1024));
    r.cutInterval = int16_t(u.user240);
    r.colorManagement = r.mode = r.gamma = r.inkProfileAndBrightness = r.bidirectional = r.bandingReduction =
        kAbsent;
    r.bkcmyLevel = r.bkLevel = r.brightness = kAbsentNumber;
    // Without colour data the banding field still carries the quality mode of coatings that have
    // two: user quality 3 gives 0 and 4 gives 1, from which the file writer picks Mode1 or Mode2.
    if (u.user244 == 1) {
        if (hasQualityModes(r.coating))
            r.bandingReduction = u.user232 == 3 ? 0 : u.user232 == 4 ? 1 : kAbsent;
        return 1;
    }
    r.colorManagement = u.user272 == 1 ? 0 : 1;
    r.bidirectional = u.user276 != 0 ? 1 : 0;
    r.bandingReduction = u.user280 != 0 ? 1 : 0;
    // With colour correction off, mode, gamma and the ink fields keep their absent marks.
    if (r.colorManagement == 0)
        return 1;
    r.mode = u.user248 == 14 ? 0 : 1;
    r.gamma = u.user252 == 180 ? 18 : u.user252 == 220 ? 22 : kAbsent;
    if (u.user256 == 0) {
        r.inkProfileAndBrightness = 0;
    } else if (u.user256 == 1) {
        r.inkProfileAndBrightness = 1;
        r.bkcmyLevel = level(u.user264);
        r.bkLevel = level(u.user268);
        const int brightness = int(int32_t(u.user260));
        r.brightness = brightness >= -2 && brightness <= 2 ? int16_t(brightness) : kAbsentNumber;
    }
    return 1;
}

int CollectUserMediaSettings(HWND, CData* settings, std::vector<MediaSettingRecord>& list, bool namesOnly) {
    int count = 0;
    if (settings == nullptr || !settings->GetUserMediaCount(&count))
        return 0;
    // The list may arrive filled, so success is judged by growth, not by size.
    const size_t before = list.size();
    for (int i = 0; i < count && i <= 0xFFFF; ++i) {
        MediaSettingRecord r;
        int id = 0;
        WCHAR name[65] = {};
        // Media appended before the unreadable name stay in the list although the answer is 0.
        if (!settings->GetUserMediaName(WORD(i), name, 64))
            return 0;
        settings->GetUserMediaId(WORD(i), &id);
        r.id = int16_t(id);
        r.name = name;
        if (!r.name.empty() && (namesOnly || UserMediaToMediaSetting(settings, i, &r)))
            list.push_back(std::move(r));
    }
    return list.size() > before ? 1 : 0;
}

int MediaSettingToUserMedia(CData* settings, const MediaSettingRecord& r, const WCHAR* name) {
    if (settings == nullptr || name == nullptr)
        return -2;
    UserMediaRecord u{};
    int saving = 0, handling = 0;
    if (r.form < 0 || r.form > 8 || !unmapped(kConvertSavings, r.saving, &saving) ||
        !unmapped(kHandlings, r.paperHandling, &handling))
        return -2;
    // 2008 and 2010 are missing because the file reader gives 2007 for "Synthetic" and 2011 for
    // "WristBand".
    if (r.coating != 2001 && r.coating != 2003 && r.coating != 2007 && r.coating != 2011 && r.coating != 2012)
        return -2;
    if (r.quality != 1 && r.quality != 2)
        return -2;
    u.user226 = uint16_t(saving);
    u.user228 = uint32_t(r.coating);
    // Coating 2003 at quality 2 gives 4 with banding 1 and 3 with banding 0; coating 2011 gives 3
    // with either.
    u.user232 = r.quality == 1 ? 2 : hasQualityModes(r.coating) && r.bandingReduction != 0 ? 4 : 3;
    u.user236 = uint32_t(handling);
    u.user240 = uint32_t(r.cutInterval == kAbsentNumber ? 1 : r.cutInterval);
    // The colour defaults.
    u.user248 = 14;
    u.user252 = 220;
    u.user256 = 0;
    u.user260 = 0;
    u.user264 = u.user268 = 100;
    u.user272 = 0;
    u.user276 = u.user280 = 1;
    if (r.colorManagement == kAbsent && r.bidirectional == kAbsent && r.bandingReduction == kAbsent) {
        u.user244 = 1;
    } else {
        u.user244 = 0;
        u.user276 = r.bidirectional != 0 ? 1 : 0;
        u.user280 = r.bandingReduction != 0 ? 1 : 0;
        // The user field says "correction off", so the sense is inverted. A value other than 0 or
        // 1 keeps the defaults set above.
        if (r.colorManagement == 0) {
            u.user272 = 1;
        } else if (r.colorManagement == 1) {
            u.user248 = r.mode == 1 ? 1 : 14;
            u.user252 = r.gamma == 18 ? 180 : 220;
            if (r.inkProfileAndBrightness == 1) {
                u.user256 = 1;
                u.user264 = uint32_t(r.bkcmyLevel == kAbsentNumber ? 100 : r.bkcmyLevel * 5 + 100);
                u.user268 = uint32_t(r.bkLevel == kAbsentNumber ? 100 : r.bkLevel * 5 + 100);
                u.user260 = uint32_t(r.brightness == kAbsentNumber ? 0 : r.brightness);
            }
        }
    }
    WCHAR stored[64] = {};
    std::u16string_view given(name);
    // At most 63 characters are copied, so the last element of the zeroed buffer still ends the
    // string.
    std::copy_n(given.begin(), std::min<size_t>(given.size(), 63), stored);
    const int32_t pair[2] = {r.width, r.length};
    const int result =
        settings->AddUserMediaFromFields(stored, r.width, r.length, WORD(r.form), pair, DWORD(r.length), &u);
    return result == CUcf::kAddStored ? 0 : result == CUcf::kAddNoRoom ? -18 : -2;
}
