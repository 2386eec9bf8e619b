// The colour profiles of the colour folder: two lists read once per object (all valid profiles, printer
// profiles), the driver's own profiles told by their private tags, the default printer profile, and the
// short names the DEVMODE keeps.
#include "c_data.h"

#include "config/safe_string.h"
#include "icc_profile_tags.h"

#include <icm.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kSignatureAcsp = 0x61637370, kClassPrinter = 0x70727472;
constexpr DWORD kElementLimit = 1u << 20;
constexpr const char16_t* kSrgb = u"sRGB Color Space Profile.icm";
constexpr const char16_t* kAdobeRgb = u"AdobeRGB1998.icc";
constexpr const char16_t* kColorMatchRgb = u"ColorMatchRGB.icc";

// Only A to Z are folded; other letters must match exactly. The comparison ends at a common NUL or
// after n units, so n = 4 makes it a prefix test.
bool sameNoCase(const WCHAR* a, const WCHAR* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        WCHAR x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<WCHAR>(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = static_cast<WCHAR>(y + 32);
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
    return true;
}

// The result points into the given path and lives no longer than it. A path without a separator
// comes back whole.
const WCHAR* fileNameOf(const WCHAR* path) {
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p != 0; ++p)
        if (*p == u'\\' || *p == u'/')
            name = p + 1;
    return name;
}

bool colorFolder(WCHAR* out) {
    // GetColorDirectoryW counts in bytes, so the caller's buffer must hold 260 WCHARs.
    DWORD bytes = 260 * sizeof(WCHAR);
    return GetColorDirectoryW(nullptr, out, &bytes) != FALSE;
}

// A whole tag element, at most 1 MiB; false when the tag is missing.
bool readElement(HPROFILE profile, DWORD tag, std::vector<uint8_t>& out) {
    BOOL present = FALSE;
    if (!IsColorProfileTagPresent(profile, tag, &present) || !present)
        return false;
    DWORD size = 0;
    BOOL reference = FALSE;
    // This call only fetches the size. Its return value is ignored because there is no buffer to
    // fill, and a size left at 0 is caught next.
    GetColorProfileElement(profile, tag, 0, &size, nullptr, &reference);
    if (size == 0 || size > kElementLimit)
        return false;
    out.assign(size, 0);
    if (!GetColorProfileElement(profile, tag, 0, &size, out.data(), &reference))
        return false;
    out.resize(size);
    return true;
}

HPROFILE openProfile(const WCHAR* path) {
    // The size of a file-name profile is in bytes and includes the terminator. The cast only
    // satisfies the structure's non-const pointer.
    PROFILE p{PROFILE_FILENAME, const_cast<WCHAR*>(path),
              static_cast<DWORD>((SafeStrLenW(path, 260) + 1) * sizeof(WCHAR))};
    return OpenColorProfileW(&p, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

// Is the newer of two profile dates (year, month, day) the second one? An equal date counts as newer.
bool notOlder(const DWORD a[3], const DWORD b[3]) {
    if (b[0] != a[0])
        return b[0] > a[0];
    // Only the high half of the second word counts, so 0x00030017 and 0x00030001 are equal dates
    // and answer true. The third word is not looked at.
    return (b[1] >> 16) >= (a[1] >> 16);
}

// Points at the members themselves, so that one loop can search the printer list and then the full
// list.
struct ProfileList {
    DWORD* count;
    HGLOBAL* block;
};

CData::ProfileEntry* entriesOf(HGLOBAL block) {
    // The blocks are allocated as GMEM_FIXED, for which GlobalLock just returns the address and
    // keeps no lock count. That is why callers can ask repeatedly without unlocking.
    return block != nullptr ? static_cast<CData::ProfileEntry*>(GlobalLock(block)) : nullptr;
}

} // namespace

int CData::ReadProfileInfo(const WCHAR* path, ProfileEntry* entry, int withDescriptions) {
    if (path == nullptr || entry == nullptr)
        return 0;
    HPROFILE h = openProfile(path);
    if (h == nullptr)
        return 0;
    // The result is 1 for a file that opens, even if its header is not accepted; the entry's flags
    // tell the difference. Only the bare file name is passed on, because it is compared with the
    // well-known profile names.
    readProfileInfo(h, fileNameOf(path), entry, withDescriptions);
    CloseColorProfile(h);
    return 1;
}

void CData::readProfileInfo(HPROFILE h, const WCHAR* name, ProfileEntry* entry, int withDescriptions) {
    // Bits built here: 0x100 accepted header, 0x200 printer class, 0x40 readable LUT version, 0x80
    // readable driver names, 0x400 this model among them, 0x10 with 0x8 and 0x1 for readable media
    // ids, 0x2 and 0x4 for well-known names. Date and description are written only when found, so
    // the caller should pass a cleared entry.
    entry->flags = 0;
    std::memset(entry->mediaIds, 0, sizeof entry->mediaIds);
    PROFILEHEADER header{};
    if (GetColorProfileHeader(h, &header) && header.phSignature == kSignatureAcsp) {
        entry->flags |= 0x100;
        if (header.phClass == kClassPrinter)
            entry->flags |= 0x200;
        std::memcpy(entry->date, header.phDateTime, sizeof entry->date);
    }
    std::vector<uint8_t> element;
    if (readElement(h, icctags::kLuti, element) &&
        icctags::ReadLutVersion(element.data(), element.size(), nullptr))
        entry->flags |= 0x40;
    bool match = false;
    std::string driver;
    // The tag's names are compared as narrow text, so at most 32 characters of the model name are
    // taken and those outside ASCII become question marks.
    for (const WCHAR* p = m_pDevMode->pvModelName; *p != 0 && p < m_pDevMode->pvModelName + 32; ++p)
        driver += static_cast<char>(*p < 0x80 ? *p : '?');
    if (readElement(h, icctags::kDrvn, element) &&
        icctags::ReadDriverNames(element.data(), element.size(), driver, &match)) {
        entry->flags |= 0x80;
        // Media ids count only for a profile that names this model. One made for another model
        // keeps 0x80 alone of the driver bits, which also bars it from the last choice in
        // MarkDefaultPrinterProfile.
        if (match) {
            entry->flags |= 0x400;
            int count = 0;
            if (readElement(h, icctags::kMdea, element) &&
                icctags::ReadMediaIds(element.data(), element.size(), entry->mediaIds, &count))
                entry->flags |= 0x19;
        }
    }
    std::string text;
    if (withDescriptions && readElement(h, icctags::kDesc, element) &&
        icctags::ReadDescription(element.data(), element.size(), &text)) {
        WCHAR wide[260] = {};
        // The limit of 259 leaves the last unit of the zeroed buffer as terminator.
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 259);
        SafeStrCopyW(entry->description, 260, wide);
    }
    // sRGB gets 0x4 on top of the 0x2 shared with the other two, which makes it the first choice
    // of GetDefaultProfileName.
    if (sameNoCase(name, kSrgb, 260))
        entry->flags |= 0x6;
    else if (sameNoCase(name, kAdobeRgb, 260) || sameNoCase(name, kColorMatchRgb, 260))
        entry->flags |= 0x2;
}

// Answers 3 when lists already stand, 0 when nothing could be loaded, 1 after a load with
// descriptions and 2 after one without. As a standing list is not read again, the load that built
// it decides whether descriptions are filled.
int CData::LoadProfileLists(int withDescriptions) {
    if (profileCount_ != 0 || profiles_ != nullptr || profileCount2_ != 0 || profiles2_ != nullptr)
        return 3;
    WCHAR folder[260] = {};
    if (!colorFolder(folder))
        return 0;
    WCHAR pattern[260];
    SafeStrCopyW(pattern, 260, folder);
    SafeStrCatW(pattern, 260, u"\\*.*");
    // One pass: each file is opened once, checked and read with the same handle, so an entry is stored
    // only for a file that was counted as a valid profile.
    std::vector<ProfileEntry> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // Inside this do loop, continue jumps to the FindNextFileW test, so a skipped file
            // still moves the search on.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            WCHAR path[260];
            SafeStrCopyW(path, 260, folder);
            // A negative answer means the joined path was not built, so the file is passed over
            // instead of being opened under a wrong name.
            if (SafeStrCatW(path, 260, u"\\") < 0 || SafeStrCatW(path, 260, found.cFileName) < 0)
                continue;
            HPROFILE h = openProfile(path);
            if (h == nullptr)
                continue;
            BOOL valid = FALSE;
            if (IsColorProfileValid(h, &valid) && valid) {
                entries.push_back(ProfileEntry{});
                // The reference holds only until the next push_back, which may move the entries;
                // it is not used beyond this round.
                ProfileEntry& e = entries.back();
                SafeStrCopyW(e.fileName, 260, found.cFileName);
                const size_t length = SafeStrLenW(found.cFileName, 260);
                const size_t alternate = SafeStrLenW(found.cAlternateFileName, 14);
                // The DEVMODE has room for short names only, so up to 12 characters (8 + 1 + 3)
                // are stored as they are. A longer name such as AdobeRGB1998.icc, 16 characters,
                // takes the file system's 8.3 name, or failing that an alias if a version is
                // loaded. Otherwise storedName stays empty.
                if (length <= 12)
                    SafeStrCopyW(e.storedName, 16, found.cFileName);
                else if (alternate >= 1 && alternate <= 12)
                    SafeStrCopyW(e.storedName, 16, found.cAlternateFileName);
                else if (LoadedVersion() != 0)
                    GetOrAddProfileAlias(found.cFileName, e.storedName, 16);
                readProfileInfo(h, found.cFileName, &e, withDescriptions);
            }
            CloseColorProfile(h);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // The members are still untouched here, so the next call scans the folder again.
    if (entries.empty())
        return 0;
    DWORD all = 0, printers = 0;
    // 0x200 is set only together with 0x100, so the printer list is a subset of the full one. A
    // file without either bit enters neither list.
    for (const ProfileEntry& e : entries) {
        all += (e.flags & 0x100) ? 1 : 0;
        printers += (e.flags & 0x200) ? 1 : 0;
    }
    // Copies the entries carrying the flag into a new block. A count of 0 is a success that leaves
    // the handle null. The lists hold separate copies, so a flag changed in one does not show in
    // the other.
    const auto fill = [&](DWORD count, DWORD flag, HGLOBAL& block) {
        if (count == 0)
            return true;
        block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, count * sizeof(ProfileEntry));
        ProfileEntry* list = entriesOf(block);
        if (list == nullptr)
            return false;
        for (const ProfileEntry& e : entries)
            if (e.flags & flag)
                *list++ = e;
        return true;
    };
    // Both lists stand or neither does: if the second allocation fails, the first block is freed
    // too, and the null handles allow a later attempt.
    if (!fill(all, 0x100, profiles_) || !fill(printers, 0x200, profiles2_)) {
        for (HGLOBAL* block : {&profiles_, &profiles2_})
            if (*block != nullptr) {
                GlobalUnlock(*block);
                GlobalFree(*block);
                *block = nullptr;
            }
        return 0;
    }
    // The counts are set only once both blocks are filled, and before the marking, which walks the
    // printer list by its count.
    profileCount_ = all;
    profileCount2_ = printers;
    MarkDefaultPrinterProfile();
    return withDescriptions ? 1 : 2;
}

int CData::LoadProfiles(int withDescriptions) {
    const int result = LoadProfileLists(withDescriptions);
    // Only a fresh load is saved. The answer 3 for standing lists skips this, so the accessors
    // below can call LoadProfiles each time at little cost.
    if (result == 1 || result == 2)
        Save(1);
    return result;
}

namespace {
CData::ProfileEntry* entryAt(HGLOBAL block, DWORD count, int index) {
    // A negative index is refused before the cast to unsigned. The -1 of findByName can therefore
    // be passed straight in and comes out as a null entry.
    if (index < 0 || static_cast<DWORD>(index) >= count)
        return nullptr;
    CData::ProfileEntry* list = entriesOf(block);
    return list != nullptr ? list + index : nullptr;
}
// Gives -1 for a null name, a null block or no match; of equal names the first wins.
int findByName(HGLOBAL block, DWORD count, const WCHAR* name) {
    CData::ProfileEntry* list = entriesOf(block);
    for (DWORD i = 0; list != nullptr && name != nullptr && i < count; ++i)
        if (sameNoCase(list[i].fileName, name, 260))
            return static_cast<int>(i);
    return -1;
}
// The path of a profile in the colour folder by the two-call size protocol: the size answer is the ANSI
// length with its NUL, plus one.
enum class PathAnswer { Size, TooSmall, Copied };
PathAnswer profilePath(const WCHAR* file, WCHAR* out, DWORD* size) {
    WCHAR path[260] = {};
    colorFolder(path);
    SafeStrCatW(path, 260, u"\\");
    SafeStrCatW(path, 260, file);
    // With -1 as length the count includes the NUL. A path of 49 ANSI bytes gives 50, the size
    // answer is 51, and a buffer of 51 passes below while one of 50 is too small.
    const int ansi = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (out == nullptr) {
        if (size != nullptr)
            *size = static_cast<DWORD>(ansi + 1);
        return PathAnswer::Size;
    }
    if (size == nullptr || static_cast<DWORD>(ansi) >= *size)
        return PathAnswer::TooSmall;
    // The size was checked against the ANSI length, but here it serves as the capacity of out in
    // WCHARs.
    SafeStrCopyW(out, *size, path);
    return PathAnswer::Copied;
}
} // namespace

void CData::MarkDefaultPrinterProfile() {
    ProfileEntry* list = entriesOf(profiles2_);
    if (list == nullptr)
        return;
    // Finds the newest entry whose flags qualify, or -1. Since notOlder is true for equal dates,
    // the later entry in the list wins a tie.
    const auto newest = [&](auto&& qualifies) {
        int winner = -1;
        for (DWORD i = 0; i < profileCount2_; ++i)
            if (qualifies(list[i].flags) && (winner < 0 || notOlder(list[winner].date, list[i].date)))
                winner = static_cast<int>(i);
        return winner;
    };
    // Three choices in falling order: a profile for this model with a readable LUT version, then
    // one for this model without that demand, then one with a LUT version but no driver names. The
    // first two leave out profiles bound to media ids, which already got their default bits when
    // read.
    int winner = newest([](DWORD f) { return (f & 0x400) && (f & 0x40) && !(f & 0x10); });
    if (winner < 0)
        winner = newest([](DWORD f) { return (f & 0x400) && !(f & 0x10); });
    if (winner < 0)
        winner = newest([](DWORD f) { return (f & 0x40) && !(f & 0x80); });
    if (winner < 0)
        return;
    // 0x9 is 0x8 for a default choice plus 0x1. The same file in the full list is a separate copy
    // and has to be marked as well.
    list[winner].flags |= 0x9;
    if (ProfileEntry* same =
            entryAt(profiles_, profileCount_, findByName(profiles_, profileCount_, list[winner].fileName)))
        same->flags |= 0x9;
}

// Only the value 1 triggers a load; with any other the count is that of the lists as they stand, 0
// before the first load.
int CData::GetProfileCount(int load) {
    if (load == 1)
        LoadProfiles(0);
    return static_cast<int>(profileCount_);
}
int CData::GetPrinterProfileCount(int load) {
    if (load == 1)
        LoadProfiles(0);
    return static_cast<int>(profileCount2_);
}

// Writes one text getter per use. The block and count arguments are pasted in as member names and
// so are read after LoadProfiles has filled them. On failure the buffer is left alone.
#define VKR_PROFILE_TEXT(Name, block, count, field)                                                          \
    int CData::Name(int index, WCHAR* out, DWORD size) {                                                     \
        LoadProfiles(0);                                                                                     \
        const ProfileEntry* e = entryAt(block, count, index);                                                \
        if (e == nullptr || out == nullptr)                                                                  \
            return 0;                                                                                        \
        SafeStrCopyW(out, size, e->field);                                                                   \
        return 1;                                                                                            \
    }
VKR_PROFILE_TEXT(GetProfileName, profiles_, profileCount_, fileName)
VKR_PROFILE_TEXT(GetPrinterProfileName, profiles2_, profileCount2_, fileName)
VKR_PROFILE_TEXT(GetProfileDescription, profiles_, profileCount_, description)
VKR_PROFILE_TEXT(GetPrinterProfileDescription, profiles2_, profileCount2_, description)
#undef VKR_PROFILE_TEXT
// By file name; an unknown name leaves the buffer as it is, as an index out of range does.
int CData::GetProfileDescriptionByName(const WCHAR* name, WCHAR* out, DWORD size) {
    // The load must come before the search: the name is looked up while the arguments are
    // evaluated, ahead of the load inside the called getter.
    LoadProfiles(0);
    return GetProfileDescription(findByName(profiles_, profileCount_, name), out, size);
}
int CData::GetPrinterProfileDescriptionByName(const WCHAR* name, WCHAR* out, DWORD size) {
    LoadProfiles(0);
    return GetPrinterProfileDescription(findByName(profiles2_, profileCount2_, name), out, size);
}

int CData::TestProfileFlags(int index, DWORD mask) {
    LoadProfiles(0);
    const ProfileEntry* e = entryAt(profiles_, profileCount_, index);
    // One common bit is enough: mask 0x30 answers 1 for an entry that has only 0x10.
    return e != nullptr && (e->flags & mask) ? 1 : 0;
}
int CData::TestPrinterProfileFlags(int index, DWORD mask) {
    LoadProfiles(0);
    const ProfileEntry* e = entryAt(profiles2_, profileCount2_, index);
    return e != nullptr && (e->flags & mask) ? 1 : 0;
}
void CData::SetProfileFlags(int index, DWORD mask, int on) {
    LoadProfiles(0);
    // Only the copy in the full list changes. The printer list has its own setter, and an index
    // out of range does nothing.
    if (ProfileEntry* e = entryAt(profiles_, profileCount_, index))
        e->flags = on ? (e->flags | mask) : (e->flags & ~mask);
}
void CData::SetPrinterProfileFlags(int index, DWORD mask, int on) {
    LoadProfiles(0);
    if (ProfileEntry* e = entryAt(profiles2_, profileCount2_, index))
        e->flags = on ? (e->flags | mask) : (e->flags & ~mask);
}

int CData::FindProfileIndex(const WCHAR* name) {
    LoadProfiles(0);
    const int i = findByName(profiles_, profileCount_, name);
    // An unknown name gives 0, which is also the index of the first entry, so the result does not
    // tell whether the name is present.
    return i < 0 ? 0 : i;
}
int CData::FindPrinterProfileIndex(const WCHAR* name) {
    LoadProfiles(0);
    const int i = findByName(profiles2_, profileCount2_, name);
    return i < 0 ? 0 : i;
}
int CData::FindSrgbProfile() {
    return FindProfileIndex(kSrgb);
}
int CData::FindAdobeRgbProfile() {
    return FindProfileIndex(kAdobeRgb);
}
int CData::FindColorMatchRgbProfile() {
    return FindProfileIndex(kColorMatchRgb);
}

// Converts in place, and the buffer must hold at least 16 WCHARs. The ways are tried in order: the
// file system's short name, an alias, then the storedName of a listed profile. When all fail the
// name is left as it was.
int CData::ProfileNameToStored(WCHAR* name) {
    if (name == nullptr)
        return 0;
    WCHAR folder[260] = {}, path[260] = {}, shortPath[260] = {};
    colorFolder(folder);
    SafeStrCopyW(path, 260, folder);
    SafeStrCatW(path, 260, u"\\");
    SafeStrCatW(path, 260, name);
    const DWORD n = GetShortPathNameW(path, shortPath, 260);
    WCHAR candidate[260] = {};
    // GetShortPathNameW answers 0 on failure and the needed size when the buffer is too small. In
    // both cases the given name itself becomes the candidate.
    SafeStrCopyW(candidate, 260, n > 0 && n < 260 ? fileNameOf(shortPath) : name);
    if (SafeStrLenW(candidate, 260) <= 12) {
        SafeStrCopyW(name, 16, candidate);
        return 1;
    }
    WCHAR alias[16] = {};
    if (LoadedVersion() != 0 && GetOrAddProfileAlias(candidate, alias, 16)) {
        SafeStrCopyW(name, 16, alias);
        return 1;
    }
    // The lists are searched by the original name, the printer list first, and are not loaded
    // here; before a load this step finds nothing.
    for (const ProfileList& l :
         {ProfileList{&profileCount2_, &profiles2_}, ProfileList{&profileCount_, &profiles_}})
        if (const ProfileEntry* e = entryAt(*l.block, *l.count, findByName(*l.block, *l.count, name))) {
            SafeStrCopyW(name, 16, e->storedName);
            return 1;
        }
    return 0;
}

// The reverse of ProfileNameToStored, also in place. The buffer needs 260 WCHARs, because the full
// name can be much longer than the stored one.
int CData::StoredToProfileName(WCHAR* name) {
    if (name == nullptr)
        return 0;
    // Only the first four characters are compared, so this prefix marks an alias. It is resolved
    // by the alias lookup first and then by the storedName of the lists; if both miss, it is tried
    // as an ordinary file name below.
    if (sameNoCase(name, u"QCFN", 4)) {
        WCHAR full[260] = {};
        if (FindProfileAlias(name, full)) {
            SafeStrCopyW(name, 260, full);
            return 1;
        }
        for (const ProfileList& l :
             {ProfileList{&profileCount2_, &profiles2_}, ProfileList{&profileCount_, &profiles_}}) {
            const ProfileEntry* list = entriesOf(*l.block);
            for (DWORD i = 0; list != nullptr && i < *l.count; ++i)
                if (sameNoCase(list[i].storedName, name, 16)) {
                    SafeStrCopyW(name, 260, list[i].fileName);
                    return 1;
                }
        }
    }
    WCHAR folder[260] = {}, path[260] = {}, longer[260] = {};
    colorFolder(folder);
    SafeStrCopyW(path, 260, folder);
    SafeStrCatW(path, 260, u"\\");
    SafeStrCatW(path, 260, name);
    // GetLongPathNameW needs the file to exist, so the stored name of a profile that has left the
    // folder ends in 0.
    const DWORD n = GetLongPathNameW(path, longer, 260);
    if (n == 0 || n >= 260)
        return 0;
    SafeStrCopyW(name, 260, fileNameOf(longer));
    return 1;
}

namespace {
// Numbers 1 to 3 are the source profiles of the three kinds and 4 to 6 their printer profiles, so
// callers use 1 + kind and 4 + kind with kind from 0. Other numbers give null.
WCHAR* profileNameField(DriverDevMode& d, int n) {
    WCHAR* fields[6] = {d.pvProfileName1, d.pvProfileName2, d.pvProfileName3,
                        d.pvProfileName4, d.pvProfileName5, d.pvProfileName6};
    return n >= 1 && n <= 6 ? fields[n - 1] : nullptr;
}
} // namespace

int CData::GetProfileNameN(int n, WCHAR* out) {
    WCHAR* field = profileNameField(*m_pDevMode, n);
    if (field == nullptr || out == nullptr)
        return 0;
    // The stored form is put into the caller's buffer and converted there, so it must hold 260
    // WCHARs. After a failed conversion it still contains the stored form.
    SafeStrCopyW(out, 16, field);
    if (out[0] == 0)
        return 0;
    return StoredToProfileName(out);
}

// In ICM mode 2 one source profile serves the three kinds.
void CData::SetProfileNameN(int n, const WCHAR* name) {
    WCHAR* field = profileNameField(*m_pDevMode, n);
    if (field == nullptr)
        return;
    // The conversion edits in place, so it works on a copy. A null or empty name skips it and
    // clears the field.
    WCHAR stored[260] = {};
    if (name != nullptr)
        SafeStrCopyW(stored, 260, name);
    if (stored[0] != 0)
        ProfileNameToStored(stored);
    SafeStrCopyW(field, 16, stored);
    // Only number 1 spreads to the other source names; setProfileNameOnly gets round this copy by
    // setting the mode aside.
    if (n == 1 && m_pDevMode->pvIcmMode == 2) {
        SafeStrCopyW(m_pDevMode->pvProfileName2, 16, stored);
        SafeStrCopyW(m_pDevMode->pvProfileName3, 16, stored);
    }
}

// Three passes over the printer list: a default profile listing the current media type, then a
// default one without media ids, then one that is not a default. The last still fills in a name
// but returns 0, so a caller can use the name and yet know it was no media match. The lists must
// already be loaded.
int CData::GetMediaProfileName(WCHAR* out, int driverOnly) {
    const ProfileEntry* list = entriesOf(profiles2_);
    if (out == nullptr || list == nullptr || profileCount2_ == 0)
        return 0;
    const auto qualifies = [&](const ProfileEntry& e) { return driverOnly != 1 || (e.flags & 1); };
    const int32_t media = m_pDevMode->pvMediaTypeId;
    for (DWORD i = 0; i < profileCount2_; ++i) {
        const ProfileEntry& e = list[i];
        if (qualifies(e) && (e.flags & 0x8) && (e.flags & 0x10))
            for (int32_t id : e.mediaIds)
                if (id == media && id != 0) {
                    SafeStrCopyW(out, 260, e.fileName);
                    return 1;
                }
    }
    for (DWORD i = 0; i < profileCount2_; ++i)
        if (qualifies(list[i]) && (list[i].flags & 0x8) && !(list[i].flags & 0x10)) {
            SafeStrCopyW(out, 260, list[i].fileName);
            return 1;
        }
    for (DWORD i = 0; i < profileCount2_; ++i)
        if (!(list[i].flags & 0x8) && (qualifies(list[i]) || (m_pDevMode->pvIcmFlags & 4))) {
            SafeStrCopyW(out, 260, list[i].fileName);
            return 0;
        }
    out[0] = 0;
    return 0;
}

int CData::GetDefaultProfileName(WCHAR* out) {
    if (out == nullptr)
        return 0;
    out[0] = 0;
    const ProfileEntry* list = entriesOf(profiles_);
    if (list == nullptr || profileCount_ == 0)
        return 0;
    // The outer loop runs over the masks, so an sRGB entry anywhere in the list beats an earlier
    // one that has only 0x2. With neither present the first entry is used.
    for (DWORD mask : {0x4u, 0x2u})
        for (DWORD i = 0; i < profileCount_; ++i)
            if (list[i].flags & mask) {
                SafeStrCopyW(out, 260, list[i].fileName);
                return 1;
            }
    SafeStrCopyW(out, 260, list[0].fileName);
    return 1;
}

// The size answer is the ANSI length with its NUL, plus one.
int CData::GetIcmProfilePath(WCHAR* out, DWORD* size) {
    LoadProfiles(1);
    const ProfileEntry* list = entriesOf(profiles2_);
    const ProfileEntry* found = nullptr;
    // Takes the first default profile that is not bound to media ids. The answers are 2 for none,
    // 3 for a buffer too small and 0 for a size or a copied path.
    for (DWORD i = 0; list != nullptr && i < profileCount2_ && found == nullptr; ++i)
        if ((list[i].flags & 0x8) && !(list[i].flags & 0x10))
            found = &list[i];
    if (found == nullptr)
        return 2;
    const PathAnswer a = profilePath(found->fileName, out, size);
    return a == PathAnswer::TooSmall ? 3 : 0;
}

// Looks through the enabled kinds in order and returns the first LUT version it can read from
// their printer profiles; 99 means that none was found.
int CData::CheckIcmProfileVersion() {
    if (LoadProfiles(0) == 0)
        return 99;
    const DWORD kindBits[3] = {8, 16, 32};
    for (int kind = 0; kind < 3; ++kind) {
        if (!(m_pDevMode->pvIcmFlags & kindBits[kind]))
            continue;
        WCHAR name[260] = {};
        if (!GetProfileNameN(4 + kind, name))
            continue;
        const ProfileEntry* e =
            entryAt(profiles2_, profileCount2_, findByName(profiles2_, profileCount2_, name));
        // The flag was set when the list was read, so files without a readable LUT version are not
        // opened again.
        if (e == nullptr || !(e->flags & 0x40))
            continue;
        WCHAR path[260] = {};
        colorFolder(path);
        SafeStrCatW(path, 260, u"\\");
        SafeStrCatW(path, 260, e->fileName);
        HPROFILE h = openProfile(path);
        if (h == nullptr)
            continue;
        std::vector<uint8_t> element;
        int version = 99;
        if (!readElement(h, icctags::kLuti, element) ||
            !icctags::ReadLutVersion(element.data(), element.size(), &version))
            version = 99;
        CloseColorProfile(h);
        if (version != 99)
            return version;
    }
    return 99;
}

// ---- ICM modes and the profiles of the three kinds ------------------------------------------------------

namespace {
// Both tables are indexed by kind from 0. The first bit enables the kind; the second, set by
// SelectMediaProfiles, records that its printer profile came from the media choice.
constexpr DWORD kKindBits[3] = {8, 16, 32};
constexpr DWORD kPrinterBits[3] = {64, 128, 256};

} // namespace

int CData::SetIcmMode1(int withDescriptions) {
    return setIcmMode(1, withDescriptions);
}
int CData::SetIcmMode2(int withDescriptions) {
    return setIcmMode(2, withDescriptions);
}
int CData::SetIcmMode3(int withDescriptions) {
    return setIcmMode(3, withDescriptions);
}

int CData::setIcmMode(int mode, int withDescriptions) {
    DriverDevMode& d = *m_pDevMode;
    // Asking for the current mode changes nothing and returns 0, so profile names already chosen
    // survive.
    if (d.pvIcmMode == static_cast<uint32_t>(mode))
        return 0;
    d.pvColorPreset = 1;
    d.pvIcmMode = static_cast<uint32_t>(mode);
    d.dmPublic.dmICMMethod = mode == 1 ? 2 : 3;
    // Mode 2 enables all three kinds but clears the names of the second and third. Empty names
    // count as missing, so the two calls further down fill them afresh.
    if (mode == 2) {
        d.pvIcmFlags |= 8 | 16 | 32;
        d.pvIcmFlags &= ~(128u | 256u);
        for (WCHAR* name : {d.pvProfileName2, d.pvProfileName3, d.pvProfileName5, d.pvProfileName6})
            std::memset(name, 0, 16 * sizeof(WCHAR));
    } else {
        // The other modes keep only the first kind: flags 0x38 become 0x08. Mode 1 also drops flag
        // 4, so only profiles with the driver's own marks are accepted.
        d.pvIcmFlags = (d.pvIcmFlags | 8) & ~(16u | 32u);
        if (mode == 1)
            d.pvIcmFlags &= ~4u;
    }
    // The order matters: the next two calls read the mode and flags set above and search the lists
    // without loading them. The argument also reaches SelectMediaProfiles as driverOnly, where 1
    // limits the choice to entries with 0x1.
    LoadProfiles(withDescriptions);
    ValidateProfileNames();
    SelectMediaProfiles(withDescriptions);
    ApplyDefaultColorMode();
    m_pDevMode->pvColorKind = 1;
    int id = 0;
    if (GetMediaTypeAt0(static_cast<WORD>(GetCurrentMediaTypeIndex()), &id))
        m_pDevMode->dmPublic.dmMediaType = static_cast<DWORD>(id);
    return 1;
}

int CData::ValidateProfileNames() {
    DriverDevMode& d = *m_pDevMode;
    WCHAR fallback[260] = {};
    // This does not load the lists. If they are missing, the fallback is empty and the names of
    // enabled kinds end up cleared.
    GetDefaultProfileName(fallback);
    for (int kind = 0; kind < 3; ++kind) {
        if (!(d.pvIcmFlags & kKindBits[kind])) {
            SetProfileNameN(1 + kind, nullptr);
            continue;
        }
        WCHAR name[260] = {};
        const bool named = GetProfileNameN(1 + kind, name) != 0;
        const ProfileEntry* e =
            named ? entryAt(profiles_, profileCount_, findByName(profiles_, profileCount_, name)) : nullptr;
        // A name is kept if it is in the full list and either flag 4 accepts any profile or the
        // entry has 0x2. Otherwise the default profile takes its place.
        if (e == nullptr || !((d.pvIcmFlags & 4) || (e->flags & 0x2)))
            setProfileNameOnly(1 + kind, fallback);
    }
    return 1;
}

// One name without the mode-2 copy of the kind-1 source name.
void CData::setProfileNameOnly(int n, const WCHAR* name) {
    const uint32_t mode = m_pDevMode->pvIcmMode;
    // With the mode at 0 for a moment, SetProfileNameN finds no mode 2 and writes the one field
    // only. The mode must be put back before anything else reads it.
    m_pDevMode->pvIcmMode = 0;
    SetProfileNameN(n, name);
    m_pDevMode->pvIcmMode = mode;
}

int CData::SelectMediaProfiles(int driverOnly) {
    DriverDevMode& d = *m_pDevMode;
    WCHAR media[260] = {};
    // The profile for the current media type is chosen once and offered to each enabled kind.
    // Without a true match it may still be a usable fallback name, or empty.
    const int found = GetMediaProfileName(media, driverOnly);
    using Setter = int (CData::*)(const WCHAR*);
    static constexpr Setter kSetters[3] = {&CData::SetKindProfiles, &CData::SetKind2Profile,
                                           &CData::SetKind3Profile};
    for (int kind = 0; kind < 3; ++kind) {
        // A disabled kind loses its printer name and the mark of the media choice, so nothing
        // stale returns when it is enabled again.
        if (!(d.pvIcmFlags & kKindBits[kind])) {
            d.pvIcmFlags &= ~kPrinterBits[kind];
            setProfileNameOnly(4 + kind, nullptr);
            continue;
        }
        WCHAR name[260] = {};
        const bool named = GetProfileNameN(4 + kind, name) != 0;
        const ProfileEntry* e =
            named ? entryAt(profiles2_, profileCount2_, findByName(profiles2_, profileCount2_, name))
                  : nullptr;
        // A missing profile is replaced, and so is one that came from the media choice, which lets
        // it follow a change of media. A profile picked otherwise stays if flag 4 is set; without
        // it, it stays only with 0x1 and no 0x8. Flags 0x19 are thus replaced, 0x1 alone is kept.
        bool replace = e == nullptr || (d.pvIcmFlags & kPrinterBits[kind]);
        if (!replace && !(d.pvIcmFlags & 4))
            replace = !(e->flags & 1) || ((e->flags & 0x8) && (e->flags & 0x1));
        if (!replace)
            continue;
        // The bit must be settled before the setter runs, because in mode 2 SetKindProfiles copies
        // the first kind's bit to the other two.
        if (found)
            d.pvIcmFlags |= kPrinterBits[kind];
        else
            d.pvIcmFlags &= ~kPrinterBits[kind];
        (this->*kSetters[kind])(media);
    }
    return found;
}

int CData::IsPrinterProfileDriverOnly(const WCHAR* name) {
    const ProfileEntry* e = entryAt(profiles2_, profileCount2_, findByName(profiles2_, profileCount2_, name));
    // True for a listed profile with a LUT version or driver names but no media ids. An unknown
    // name answers 0, and so does any name before the lists are loaded.
    return e != nullptr && (e->flags & (0x40 | 0x80)) && !(e->flags & 0x10) ? 1 : 0;
}

int CData::SetKindProfiles(const WCHAR* name) {
    DriverDevMode& d = *m_pDevMode;
    if (IsPrinterProfileDriverOnly(name))
        SetKind1Intent(2);
    setProfileNameOnly(4, name);
    // In mode 2 one printer profile serves all kinds, so the name and its media-choice bit are
    // passed on: flags 0x78 become 0x1F8, while 0x1B8, where bit 64 is clear, become 0x38.
    if (d.pvIcmMode == 2) {
        const DWORD bit = d.pvIcmFlags & 64;
        d.pvIcmFlags = (d.pvIcmFlags & ~(128u | 256u)) | (bit ? 128u | 256u : 0u);
        setProfileNameOnly(5, name);
        setProfileNameOnly(6, name);
    }
    return 1;
}
int CData::SetKind2Profile(const WCHAR* name) {
    if (IsPrinterProfileDriverOnly(name))
        SetKind2Intent(2);
    setProfileNameOnly(5, name);
    return 1;
}
int CData::SetKind3Profile(const WCHAR* name) {
    if (IsPrinterProfileDriverOnly(name))
        SetKind3Intent(2);
    setProfileNameOnly(6, name);
    return 1;
}

int CData::GetMediaProfilePath(int mediaId, WCHAR* out, DWORD* size) {
    LoadProfiles(0);
    const ProfileEntry* list = entriesOf(profiles2_);
    const ProfileEntry* found = nullptr;
    // A profile listing this media id comes first; the second loop falls back to a default one
    // without media ids. A mediaId of 0 goes straight to the fallback.
    for (DWORD i = 0; list != nullptr && i < profileCount2_ && found == nullptr; ++i)
        if ((list[i].flags & 0x8) && (list[i].flags & 0x10))
            for (int32_t id : list[i].mediaIds)
                if (id == mediaId && id != 0)
                    found = &list[i];
    for (DWORD i = 0; list != nullptr && i < profileCount2_ && found == nullptr; ++i)
        if ((list[i].flags & 0x8) && !(list[i].flags & 0x10))
            found = &list[i];
    if (found == nullptr)
        return 0;
    // Here 0 covers both no profile and a buffer too small, while 1 covers a size answer and a
    // copied path.
    return profilePath(found->fileName, out, size) == PathAnswer::TooSmall ? 0 : 1;
}

// Answers 1 when no print mode with flag 2048 uses this media, 2 when no profile lists it, 3 for a
// buffer too small and 0 otherwise. Unlike GetMediaProfilePath, it has no fallback to a profile
// without media ids.
int CData::GetIcmProfilePathForMode(int mediaId, WCHAR* out, DWORD* size) {
    int modes = 0;
    bool withProfile = false;
    GetPrintModeCount(&modes);
    for (int i = 0; i < modes && !withProfile; ++i) {
        int media = 0;
        // The chain stops at the first failure, so media is compared only after it has been filled
        // in.
        withProfile = GetPrintModeAt12(static_cast<WORD>(i), &media) && media == mediaId &&
                      TestPrintModeAt24(static_cast<WORD>(i), 2048);
    }
    if (!withProfile)
        return 1;
    LoadProfiles(1);
    const ProfileEntry* list = entriesOf(profiles2_);
    for (DWORD i = 0; list != nullptr && i < profileCount2_; ++i)
        if ((list[i].flags & 0x8) && (list[i].flags & 0x10))
            for (int32_t id : list[i].mediaIds)
                if (id == mediaId && id != 0) {
                    const PathAnswer a = profilePath(list[i].fileName, out, size);
                    return a == PathAnswer::TooSmall ? 3 : 0;
                }
    return 2;
}

// ---- Profile questions -----------------------------------------------------------------------------------

namespace {
const CData::ProfileEntry* listed(HGLOBAL block, DWORD count, const WCHAR* name) {
    return entryAt(block, count, findByName(block, count, name));
}
// A stored DEVMODE name in its file-name form, through the settings object's conversion.
bool fileNameForm(CData& data, const WCHAR* stored, WCHAR* out) {
    // The stored name is copied first and then expanded in place, so out needs 260 WCHARs although
    // only 16 are copied here.
    SafeStrCopyW(out, 16, stored);
    return out[0] != 0 && data.StoredToProfileName(out);
}
} // namespace

DWORD CData::GetKind1Intent() {
    return (m_pDevMode->pvIcmFlags & 8) ? m_pDevMode->pvIntent752 : 2;
}

int CData::GetKind1ProfileName(WCHAR* out) {
    if (out == nullptr)
        return 0;
    WCHAR name[260] = {};
    // A stored name counts only while its profile is in the full list; otherwise the answer is the
    // default profile.
    if (GetProfileNameN(1, name) && listed(profiles_, profileCount_, name) != nullptr) {
        SafeStrCopyW(out, 260, name);
        return 1;
    }
    return GetDefaultProfileName(out);
}

int CData::GetKind1PrinterProfileName(WCHAR* out) {
    if (out == nullptr)
        return 0;
    WCHAR name[260] = {};
    if (GetProfileNameN(4, name) && listed(profiles2_, profileCount2_, name) != nullptr) {
        SafeStrCopyW(out, 260, name);
        // The name is filled in either way. The result says whether it came from the media choice,
        // as with GetMediaProfileName in the fallback below.
        return (m_pDevMode->pvIcmFlags & 64) ? 1 : 0;
    }
    return GetMediaProfileName(out, 1);
}

int CData::IsPrinterProfileForCurrentMedia(int index) {
    const ProfileEntry* e = entryAt(profiles2_, profileCount2_, index);
    // A profile without media ids answers 0 here, even though it may be used with any media.
    if (e == nullptr || !(e->flags & 0x10))
        return 0;
    for (int32_t id : e->mediaIds)
        if (id != 0 && id == m_pDevMode->pvMediaTypeId)
            return 1;
    return 0;
}

int CData::IsPrinterProfileUsable(const WCHAR* name, int requireDriver) {
    const ProfileEntry* e = listed(profiles2_, profileCount2_, name);
    return e != nullptr && (e->flags & 0x8) && (!requireDriver || (e->flags & 0x1)) ? 1 : 0;
}

int CData::IsPrinterProfileSelectedByName(const WCHAR* name) {
    const ProfileEntry* e = listed(profiles2_, profileCount2_, name);
    return e != nullptr && (e->flags & 0x1) ? 1 : 0;
}

int CData::IsPrinterProfileMediaIndependent(const WCHAR* name) {
    const ProfileEntry* e = listed(profiles2_, profileCount2_, name);
    return e != nullptr && (!(e->flags & 0x10) || (e->flags & 0x20)) ? 1 : 0;
}

int CData::HasMediaOrPlainPrinterProfile() {
    const DriverDevMode& d = *m_pDevMode;
    if (d.pvIcmMode == 0)
        return 0;
    const WCHAR* names[3] = {d.pvProfileName4, d.pvProfileName5, d.pvProfileName6};
    for (int kind = 0; kind < 3; ++kind) {
        WCHAR name[260] = {};
        if (!(d.pvIcmFlags & kKindBits[kind]) || !fileNameForm(*this, names[kind], name))
            continue;
        const ProfileEntry* e = listed(profiles2_, profileCount2_, name);
        // Counts a profile bound to media ids, or a plain one with neither LUT version nor driver
        // names. One with driver marks but no media ids does not count.
        if (e != nullptr && ((e->flags & 0x10) || !(e->flags & (0x40 | 0x80))))
            return 1;
    }
    return 0;
}

// Takes the DEVMODE as an argument so that the current settings and a favourite go through the
// same test. Mode 0 uses no profiles and cannot be broken, whereas a folder without readable
// profiles makes any other mode broken.
int CData::isSelectionBroken(const DriverDevMode& d) {
    if (d.pvIcmMode == 0)
        return 0;
    if (LoadProfiles(0) == 0)
        return 1;
    const WCHAR* sources[3] = {d.pvProfileName1, d.pvProfileName2, d.pvProfileName3};
    const WCHAR* printers[3] = {d.pvProfileName4, d.pvProfileName5, d.pvProfileName6};
    const bool anyProfile = (d.pvIcmFlags & 4) != 0;
    for (int kind = 0; kind < 3; ++kind) {
        if (!(d.pvIcmFlags & kKindBits[kind]))
            continue;
        WCHAR name[260] = {};
        const ProfileEntry* p =
            fileNameForm(*this, printers[kind], name) ? listed(profiles2_, profileCount2_, name) : nullptr;
        // An entry with 0x1 passes. Another one passes only if flag 4 is set and the name was not
        // a media choice: with flags 0x0C the first kind may use it, with 0x4C it may not.
        const bool printerOk =
            p != nullptr && ((p->flags & 1) || (anyProfile && !(d.pvIcmFlags & kPrinterBits[kind])));
        const ProfileEntry* s =
            fileNameForm(*this, sources[kind], name) ? listed(profiles_, profileCount_, name) : nullptr;
        // Source profiles follow a simpler rule: flag 4 accepts any listed one, otherwise 0x2 is
        // needed. One failing profile in an enabled kind is enough for the answer 1.
        const bool sourceOk = s != nullptr && (anyProfile || (s->flags & 0x2));
        if (!printerOk || !sourceOk)
            return 1;
    }
    return 0;
}

int CData::IsProfileSelectionBroken() {
    return isSelectionBroken(*m_pDevMode);
}

int CData::IsFavoriteProfileSelectionBroken(WORD favorite) {
    const FavoriteRecord* f = FavoriteAt(favorite);
    // A favourite that does not exist is reported as not broken.
    return f != nullptr ? isSelectionBroken(f->devMode) : 0;
}

namespace {
using FavoriteGet = int (CUcf::*)(WORD, WCHAR*, DWORD);
using FavoriteSet = int (CUcf::*)(WORD, const WCHAR*);
// Both tables are indexed by n - 1 and must keep the same order, or a name would be written to one
// field and read from another: n = 4 is 656 in both.
constexpr FavoriteGet kFavoriteGets[6] = {&CUcf::GetFavoriteName560, &CUcf::GetFavoriteName592,
                                          &CUcf::GetFavoriteName624, &CUcf::GetFavoriteName656,
                                          &CUcf::GetFavoriteName688, &CUcf::GetFavoriteName720};
constexpr FavoriteSet kFavoriteSets[6] = {&CUcf::SetFavoriteName560, &CUcf::SetFavoriteName592,
                                          &CUcf::SetFavoriteName624, &CUcf::SetFavoriteName656,
                                          &CUcf::SetFavoriteName688, &CUcf::SetFavoriteName720};
} // namespace

int CData::GetFavoriteProfileName(WORD favorite, int n, WCHAR* out) {
    if (n < 1 || n > 6 || out == nullptr)
        return 0;
    // One unit more than the getter is told about, so the text stays terminated even if all 16 are
    // filled.
    WCHAR stored[17] = {};
    if (!(this->*kFavoriteGets[n - 1])(favorite, stored, 16) || stored[0] == 0)
        return 0;
    SafeStrCopyW(out, 260, stored);
    return StoredToProfileName(out);
}

int CData::SetFavoriteProfileName(WORD favorite, int n, const WCHAR* name) {
    if (n < 1 || n > 6)
        return 0;
    WCHAR stored[260] = {};
    if (name != nullptr)
        SafeStrCopyW(stored, 260, name);
    if (stored[0] != 0)
        ProfileNameToStored(stored);
    // Limits the stored name to 15 characters and a terminator, whatever the conversion left in
    // the larger buffer.
    stored[15] = 0;
    return (this->*kFavoriteSets[n - 1])(favorite, stored);
}

// The kind setters of a favourite: a driver-only printer profile sets that kind's intent to 2.
int CData::SetFavoriteKindProfile(WORD favorite, int kind, const WCHAR* name) {
    if (kind < 1 || kind > 3)
        return 0;
    // The check needs loaded lists; without them the intent stays as it was and only the name is
    // written.
    if (IsPrinterProfileDriverOnly(name)) {
        const uint32_t intent = 2;
        if (kind == 1)
            SetFavoriteIntent752(favorite, &intent);
        else if (kind == 2)
            SetFavoriteIntent756(favorite, &intent);
        else
            SetFavoriteIntent760(favorite, &intent);
    }
    // Kinds count from 1 here, so kind 2 becomes name number 5. The result is that of writing the
    // name alone.
    return SetFavoriteProfileName(favorite, 3 + kind, name);
}
