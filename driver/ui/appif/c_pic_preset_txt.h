// A preset list: the driver's built-in list, when it is written for the user's language, with the
// presets and sections of a list file the caller names merged in.
#pragma once

#include <windows.h>

#include "ox_util_profile_file.h"

#include <cstdint>
#include <string>

struct PicInstance;

inline constexpr int kPicPresetPathChars = 261;

class CPicPresetTxt : public OXUtilProfileFile {
public:
    CPicPresetTxt(PicInstance* owner, const WCHAR* path);

    // A PicResult: 1 a file not found, 2 a key of the built-in list given again in the same section,
    // the profile codes as the interface maps them, or what the language check answers.
    int32_t Load(bool parse, bool localized);
    // 0 and the built-in list's path when it is written for the user's language; 12 when it is not; 6
    // without an owner or settings; the settings' failure as 4 or 10.
    int32_t ResolveLocalizedPath(WCHAR path[kPicPresetPathChars]);
    const OXUtilProfileFile& Header() const { return header_; }

private:
    int32_t readFile(const WCHAR* path);

    std::u16string path_;
    bool parse_ = true;
    OXUtilProfileFile header_;
    PicInstance* owner_;
};
