// The modes of the shipped table: media and resolution by the last two digits of a mode number.
#pragma once

#include <array>
#include <cstdint>

namespace modetables {

enum class MediaClass { Plain, Coated, Film, Canvas };

struct ModeDigits {
    int digits;
    const char* media;
    int hRes;
    int dither;
    const char* micro;
    MediaClass mediaClass;
    bool square; // the printers also print this media at 720 x 720, with the tables of 720 x 360
};

constexpr std::array<ModeDigits, 12> kModeDigits = {{
    {11, "PLAIN", 360, 717, "size17", MediaClass::Plain, false},
    {15, "PLAIN2", 360, 717, "size17", MediaClass::Plain, false},
    {21, "OSF", 360, 717, "size17", MediaClass::Film, false},
    {24, "OSF", 720, 714, "size20", MediaClass::Film, true},
    {27, "FINE", 360, 717, "size17", MediaClass::Coated, false},
    {30, "FINE", 720, 714, "size20", MediaClass::Coated, true},
    {40, "NEW_SF", 360, 717, "size17", MediaClass::Coated, false},
    {43, "NEW_SF", 720, 714, "size20", MediaClass::Coated, true},
    {47, "CANVAS", 360, 717, "size17", MediaClass::Canvas, false},
    {50, "CANVAS", 720, 714, "size20", MediaClass::Canvas, false},
    {61, "OXP", 360, 717, "size17", MediaClass::Film, false},
    {64, "OXP", 720, 714, "size20", MediaClass::Film, true},
}};

// The parameter blocks come in three groups by mode number; the document types of the table's rows name
// one of them each, so that every intent the band writer hands finds its rows.
constexpr std::array<int, 3> kBlockGroups = {0, 100, 500};

struct DocGroup {
    int blocks; // mode number offset of the blocks the rows use
    const char* docType;
};
constexpr std::array<DocGroup, 6> kDocGroups = {
    {{0, "BASE"}, {100, "PHOTO"}, {500, "BIZ-COLOR"}, {100, "O-PHOTO"}, {0, "O-RGB"}, {100, "PROOF"}}};

// The blocks that the "GRAPH" document type reaches (its rows are those of "BASE") carry its gray rows
// and gray curve.
constexpr bool HasGraphicsRecords(int mode) {
    return mode / 100 == 0;
}

// Total ink limit of a media class, in percent of one full ink.
constexpr int InkLimitPercent(MediaClass c) {
    switch (c) {
    case MediaClass::Plain:
        return 200;
    case MediaClass::Film:
        return 240;
    case MediaClass::Canvas:
        return 260;
    case MediaClass::Coated:
        return 280;
    }
    return 200;
}

// The dot-gain pair of a mode: the 720 x 360 modes spread less, "FINE" at 720 x 360 least.
struct DotGain {
    uint16_t level0, level255;
};
constexpr DotGain DotGainOf(const ModeDigits& m) {
    if (m.digits == 30)
        return {500, 125};
    return m.hRes == 720 ? DotGain{444, 111} : DotGain{465, 116};
}

// The blocks with the "egry" gray axis: every PHOTO and BIZ-COLOR mode except those on plain paper.
constexpr bool HasGrayAxis(int mode) {
    int digits = mode % 100, group = mode / 100;
    return group != 0 && digits != 11 && digits != 15;
}

} // namespace modetables
