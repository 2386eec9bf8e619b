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
};

constexpr std::array<ModeDigits, 12> kModeDigits = {{
    {11, "PLAIN", 360, 717, "size17", MediaClass::Plain},
    {15, "PLAIN2", 360, 717, "size17", MediaClass::Plain},
    {21, "OSF", 360, 717, "size17", MediaClass::Film},
    {24, "OSF", 720, 714, "size20", MediaClass::Film},
    {27, "FINE", 360, 717, "size17", MediaClass::Coated},
    {30, "FINE", 720, 714, "size20", MediaClass::Coated},
    {40, "NEW_SF", 360, 717, "size17", MediaClass::Coated},
    {43, "NEW_SF", 720, 714, "size20", MediaClass::Coated},
    {47, "CANVAS", 360, 717, "size17", MediaClass::Canvas},
    {50, "CANVAS", 720, 714, "size20", MediaClass::Canvas},
    {61, "OXP", 360, 717, "size17", MediaClass::Film},
    {64, "OXP", 720, 714, "size20", MediaClass::Film},
}};

struct DocGroup {
    int offset;
    const char* docType;
};
constexpr std::array<DocGroup, 3> kDocGroups = {{{0, "BASE"}, {100, "PHOTO"}, {500, "BIZ-COLOR"}}};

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
