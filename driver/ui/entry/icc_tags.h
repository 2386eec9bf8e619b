// The tests CreateMirelInfo makes on a colour profile file, apart from the windows header set: the
// platform's colour header and its graphics header both declare the CIE types.
#pragma once

#include <cstdint>

struct ProfileTags {
    bool driverTag; // "drvn"
    bool excluded;  // "mdea"
};

// True when the file opens as a valid profile; its two private tags then in `tags`.
bool ReadProfileTags(const char16_t* path, ProfileTags* tags);
// The system colour folder, a backslash and `name`; false when it does not fit `size` characters.
bool ColorDirectoryPath(const char16_t* name, char16_t* out, uint32_t size);
