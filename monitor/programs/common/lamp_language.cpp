/*
 * Picks the profile section whose resource file is really present beside the profile.
 * GetLanguageSection reads and splits the entries, tries the best match for the user's language,
 * then the one for US English, then each entry in order, and copies out the first whose ResDll
 * exists.
 */
#include "lamp_language.h"

#include <strsafe.h>

#include <string>

namespace lampctl {

namespace {

constexpr int kLanguageBytes = 260;
constexpr LANGID kUsEnglish = 0x409;

int copySection(WCHAR* out, int* size, const WCHAR* name) {
    // Bytes including the terminator: a three-letter name needs (3 + 1) * 2 = 8.
    const int needed = (lstrlenW(name) + 1) * int(sizeof(WCHAR));
    if (*size < needed) {
        *size = needed;
        return -4;
    }
    return SUCCEEDED(StringCbCopyW(out, size_t(*size), name)) ? 0 : -1;
}

bool fileBeside(const WCHAR* section, const WCHAR* profile) {
    if (!section || !section[0])
        return false;
    WCHAR name[MAX_PATH] = {};
    GetPrivateProfileStringW(section, u"ResDll", u"", name, MAX_PATH, profile);
    return name[0] && ResDllExistsBeside(name, profile);
}

} // namespace

const WCHAR* SelectLanguageEntry(const LanguageEntry* entries, LANGID language, int count) {
    if (!entries || count <= 0)
        return u"";
    // A LANGID holds the primary language in its low 10 bits and the sub-language above them:
    // 0x409 gives 9 and 1.
    const WORD primary = language & 0x3FF, sub = language >> 10;
    for (int i = 0; i < count; ++i)
        if (HexTextToShort(entries[i].primary) == primary && HexTextToShort(entries[i].sub) == sub)
            return entries[i].name;
    for (int i = 0; i < count; ++i)
        if (HexTextToShort(entries[i].primary) == primary)
            return entries[i].name;
    for (int i = 0; i < count; ++i)
        if (HexTextToShort(entries[i].primary) == 9)
            return entries[i].name;
    return entries[0].name;
}

int GetLanguageSection(WCHAR* out, int* size, const WCHAR* profile) {
    if (!out || !size || *size <= 0 || !profile || !profile[0])
        return -1;
    WCHAR buffer[kLanguageBytes / sizeof(WCHAR) + 1] = {};
    int count = 0;
    if (ReadLanguageSection(buffer, kLanguageBytes, &count, profile) < 0 || count == 0)
        return copySection(out, size, u"");
    // Room for 260 / 4 = 65 entries; the count is capped to that before splitting.
    LanguageEntry entries[kLanguageBytes / 4];
    if (count > int(std::size(entries)))
        count = int(std::size(entries));
    SplitLanguageEntries(entries, buffer, count);
    for (LANGID language : {GetUserDefaultLangID(), kUsEnglish}) {
        const WCHAR* section = lampctl::SelectLanguageEntry(entries, language, count);
        if (fileBeside(section, profile))
            return copySection(out, size, section);
    }
    for (int i = 0; i < count; ++i)
        if (fileBeside(entries[i].name, profile))
            return copySection(out, size, entries[i].name);
    // Finding no file is not a failure: the caller gets an empty name and 0, if its buffer holds
    // the terminator.
    return copySection(out, size, u"");
}

} // namespace lampctl
