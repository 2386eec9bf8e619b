// How a media layout record of the device-data interface and a user media record of the user data file
// carry the same values: one table of rows per field, read in both directions.
#pragma once

#include "config/c_ucf.h"
#include "devdata/oxdd_records.h"

#include <cstdint>
#include <cstring>

namespace media_layout {

// A record value and the value the user media record stores for it.
struct ValueRow {
    int16_t record;
    int32_t stored;
};

inline constexpr ValueRow kMediaSaving[] = {{1, 0}, {2, 1}, {0, 2}};
inline constexpr ValueRow kPaperHandling[] = {{1, 0}, {2, 1}, {4, 2}, {256, 2000}, {512, 2001}, {1024, 2002}};
inline constexpr ValueRow kPrintQuality[] = {{1, 2}, {2, 3}};
// Colour mode and gamma: the first row is the record value named, the second what any other gives.
inline constexpr ValueRow kColorMode[] = {{1, 1}, {0, 14}};
inline constexpr ValueRow kGamma[] = {{18, 180}, {22, 220}};
inline constexpr int16_t kCoatings[] = {2001, 2003, 2007, 2011, 2012};
// Coatings whose quality print has a second mode, chosen by banding reduction.
inline constexpr int16_t kQualityModeCoatings[] = {2003, 2007, 2008, 2012};
inline constexpr int32_t kSecondQualityMode = 4;

inline constexpr int16_t kNone = -1;          // a switch or choice not given
inline constexpr int16_t kNoNumber = -32768;  // a number not given
inline constexpr int32_t kInkStepBase = 100;  // density in percent at step 0
inline constexpr int32_t kInkStepPercent = 5; // percent per step
inline constexpr int32_t kDefaultCutInterval = 1;
inline constexpr int32_t kDefaultGamma = 220;
inline constexpr int32_t kDefaultColorMode = 14;

// The user media fields the layout record does not carry.
inline constexpr int16_t kFixedUnit = 1;
inline constexpr uint32_t kFixedLabelGap = 30;
inline constexpr uint16_t kFixedBaseId = 256;

template <size_t N> constexpr bool toStored(const ValueRow (&rows)[N], int v, int32_t* out) {
    for (const ValueRow& r : rows)
        if (r.record == v) {
            *out = r.stored;
            return true;
        }
    return false;
}
template <size_t N> constexpr int16_t toRecord(const ValueRow (&rows)[N], int32_t stored, int16_t other) {
    for (const ValueRow& r : rows)
        if (r.stored == stored)
            return r.record;
    return other;
}
template <size_t N> constexpr bool listed(const int16_t (&values)[N], int v) {
    for (int16_t x : values)
        if (x == v)
            return true;
    return false;
}

constexpr int32_t inkStepToPercent(int16_t step) {
    return step == kNoNumber ? kInkStepBase : kInkStepBase + kInkStepPercent * step;
}
constexpr int16_t percentToInkStep(int32_t percent) {
    return percent >= 70 && percent <= 100 ? static_cast<int16_t>((percent - 101) / 5) : kNoNumber;
}

// The layout's values in the user part of `out` (name and size are the caller's); false for a value the
// table refuses.
inline bool ToUserMedia(const OxddMediaLayout& l, UserMediaRecord* out) {
    UserMediaRecord& u = *out;
    int32_t saving = 0, handling = 0, quality = 0;
    if (l.form < 0 || l.form > 8 || !toStored(kMediaSaving, l.mediaSaving, &saving) ||
        !listed(kCoatings, l.coating) || !toStored(kPrintQuality, l.printQuality, &quality) ||
        !toStored(kPaperHandling, l.paperHandling, &handling))
        return false;
    if (l.printQuality == 2 && listed(kQualityModeCoatings, l.coating) && l.bandingReduction == 1)
        quality = kSecondQualityMode;
    u.mediaForm = static_cast<uint16_t>(l.form);
    u.user226 = static_cast<uint16_t>(saving);
    u.user228 = static_cast<uint32_t>(l.coating);
    u.user232 = static_cast<uint32_t>(quality);
    u.user236 = static_cast<uint32_t>(handling);
    u.user240 = static_cast<uint32_t>(l.cutInterval == kNoNumber ? kDefaultCutInterval : l.cutInterval);
    u.user248 = kDefaultColorMode;
    u.user252 = kDefaultGamma;
    u.user256 = 0;
    u.user260 = 0;
    u.user264 = u.user268 = kInkStepBase;
    u.user272 = 0;
    u.user276 = u.user280 = 1;
    if (l.colorManagement == kNone && l.bidirectional == kNone && l.bandingReduction == kNone) {
        u.user244 = 1; // the model's defaults
        return true;
    }
    u.user244 = 0;
    u.user276 = l.bidirectional != 0 ? 1 : 0;
    u.user280 = l.bandingReduction != 0 ? 1 : 0;
    if (l.colorManagement == 0) {
        u.user272 = 1;
    } else if (l.colorManagement == 1) {
        int32_t mode = kDefaultColorMode, gamma = kDefaultGamma;
        toStored(kColorMode, l.colorMode == 1 ? 1 : 0, &mode);
        toStored(kGamma, l.gamma, &gamma);
        u.user248 = static_cast<uint32_t>(mode);
        u.user252 = static_cast<uint32_t>(gamma);
        if (l.inkProfileAndBrightness == 1) {
            u.user256 = 1;
            u.user264 = static_cast<uint32_t>(inkStepToPercent(l.inkProfileBkCmy));
            u.user268 = static_cast<uint32_t>(inkStepToPercent(l.inkProfileBk));
            u.user260 = static_cast<uint32_t>(l.brightness == kNoNumber ? 0 : l.brightness);
        }
    }
    return true;
}

// The stored values of a user media as the layout record gives them (id, width and length are the
// caller's).
inline void FromUserMedia(const UserMediaRecord& u, OxddMediaLayout* out) {
    OxddMediaLayout& l = *out;
    l.form = static_cast<int16_t>(u.mediaForm);
    l.coating = static_cast<int16_t>(u.user228);
    l.printQuality = u.user232 == 2 ? 1 : 2;
    l.paperHandling = toRecord(kPaperHandling, static_cast<int32_t>(u.user236), 1024);
    l.cutInterval = static_cast<int16_t>(u.user240);
    l.mediaSaving = toRecord(kMediaSaving, u.user226, 0);
    l.colorManagement = l.colorMode = l.gamma = l.inkProfileAndBrightness = l.bidirectional =
        l.bandingReduction = kNone;
    l.inkProfileBkCmy = l.inkProfileBk = l.brightness = kNoNumber;
    if (u.user244 == 1) {
        if (listed(kQualityModeCoatings, l.coating) && (u.user232 == 3 || u.user232 == 4))
            l.bandingReduction = u.user232 == 4 ? 1 : 0;
        return;
    }
    l.colorManagement = u.user272 == 1 ? 0 : 1;
    l.bidirectional = u.user276 != 0 ? 1 : 0;
    l.bandingReduction = u.user280 != 0 ? 1 : 0;
    if (l.colorManagement == 0)
        return;
    l.colorMode = u.user248 == 14 ? 0 : 1;
    l.gamma = toRecord(kGamma, static_cast<int32_t>(u.user252), kNone);
    l.inkProfileAndBrightness = u.user256 == 0 ? 0 : u.user256 == 1 ? 1 : kNone;
    if (u.user256 == 1) {
        l.inkProfileBkCmy = percentToInkStep(static_cast<int32_t>(u.user264));
        l.inkProfileBk = percentToInkStep(static_cast<int32_t>(u.user268));
        const int32_t b = static_cast<int32_t>(u.user260);
        l.brightness = b >= -2 && b <= 2 ? static_cast<int16_t>(b) : kNoNumber;
    }
}

static_assert(percentToInkStep(inkStepToPercent(-2)) == -2 && percentToInkStep(100) == 0);
static_assert(percentToInkStep(70) == -6 && percentToInkStep(69) == kNoNumber);

} // namespace media_layout
