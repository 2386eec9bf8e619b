// Lampctl's choice of the model profile's language section: looser than the status library's, it takes
// an entry of the user's primary language whatever its sub-language, and never looks at the resource
// file's own language.
#pragma once

#include "driver_lookup.h"

#include <windows.h>

namespace lampctl {

// Equal primary and sub-language, else the first of the same primary language, else the first English
// entry, else the first; "" without entries.
const WCHAR* SelectLanguageEntry(const LanguageEntry* entries, LANGID language, int count);
// Sizes in bytes. 0 with the section's name; -1 failure, -4 too small (*size then the bytes needed).
int GetLanguageSection(WCHAR* out, int* size, const WCHAR* profile);

} // namespace lampctl
