/*
 * Tests a colour profile file for validity and for two tags, and builds a file path inside the
 * system colour folder. Both functions answer false on failure.
 */
#include "icc_tags.h"

#include <icm.h>
#include <vkr/win/files.h>

#include <string>

namespace {
constexpr TAGTYPE kTagDriverProfile = 0x6472766E;
constexpr TAGTYPE kTagExcluded = 0x6D646561;
} // namespace

bool ReadProfileTags(const char16_t* path, ProfileTags* tags) {
    *tags = {};
    // The size is in bytes and counts the terminator: a path of 5 characters gives 12.
    PROFILE file{PROFILE_FILENAME, const_cast<char16_t*>(path),
                 DWORD((std::char_traits<char16_t>::length(path) + 1) * sizeof(char16_t))};
    HPROFILE profile = OpenColorProfileW(&file, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (profile == nullptr)
        return false;
    BOOL valid = FALSE, present = FALSE;
    const bool ok = IsColorProfileValid(profile, &valid) && valid;
    if (ok) {
        tags->driverTag = IsColorProfileTagPresent(profile, kTagDriverProfile, &present) && present;
        present = FALSE;
        tags->excluded = IsColorProfileTagPresent(profile, kTagExcluded, &present) && present;
    }
    CloseColorProfile(profile);
    return ok;
}

bool ColorDirectoryPath(const char16_t* name, char16_t* out, uint32_t size) {
    // The folder query takes its buffer size in bytes, so 260 characters become 520.
    DWORD bytes = size * sizeof(char16_t);
    if (size == 0 || !GetColorDirectoryW(nullptr, out, &bytes))
        return false;
    std::u16string path(out);
    path += u'\\';
    path += name;
    // One place stays free for the terminator: a size of 10 takes at most 9 characters.
    if (path.size() >= size)
        return false;
    path.copy(out, path.size());
    out[path.size()] = 0;
    return true;
}
