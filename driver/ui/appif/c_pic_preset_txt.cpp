/*
 * Builds a preset list from up to two text files: the built-in one that the settings adapter
 * names, used only when its Location suits the user's language, and the caller's path_. Load picks
 * and parses a file, then in the localized case reads path_ through a second object and merges its
 * sections into this one. The caller's Header section is kept apart in header_.
 */
#include "c_pic_preset_txt.h"

#include "c_data_wrapper_for_pic.h"
#include "ox_util.h"
#include "pic_instance.h"
#include "pic_result.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace {

// Which "Location" of the built-in list each user language accepts: the first rule whose primary
// language (and sublanguage, unless any) matches decides; -1 is no location.
struct LocationRule {
    uint16_t primary;
    int16_t sublanguage; // -1: any
    int32_t locations[2];
};
// A rule for one sublanguage must stand before the general rule of its language: 0x0C0C splits
// into 0x0C and 3 and gets location 14, while 0x040C has sublanguage 1 and falls to the next rule
// with 5.
constexpr LocationRule kLocationRules[] = {
    {0x11, -1, {1, -1}}, {0x09, -1, {2, 3}},  {0x13, -1, {4, -1}},  {0x0C, 3, {14, -1}}, {0x0C, -1, {5, -1}},
    {0x10, -1, {6, -1}}, {0x07, -1, {7, -1}}, {0x0A, -1, {8, 15}},  {0x16, 1, {16, -1}}, {0x16, -1, {9, -1}},
    {0x19, -1, {10, -1}}, {0x04, 1, {12, -1}}, {0x04, -1, {11, -1}}, {0x12, -1, {13, -1}},
};

// The test for location >= 0 keeps a -1 from the file from matching the -1 that fills unused
// places.
bool accepted(LANGID language, int32_t location) {
    const uint16_t primary = language & 0x3FF;
    const int16_t sublanguage = static_cast<int16_t>(language >> 10);
    for (const LocationRule& r : kLocationRules)
        if (r.primary == primary && (r.sublanguage < 0 || r.sublanguage == sublanguage))
            return location >= 0 && std::find(std::begin(r.locations), std::end(r.locations), location) !=
                                        std::end(r.locations);
    return false;
}

constexpr char kHeaderSection[] = "Header";

} // namespace

CPicPresetTxt::CPicPresetTxt(PicInstance* owner, const WCHAR* path)
    : path_(path ? path : u""), owner_(owner) {
    if (path_.size() >= kPicPresetPathChars)
        path_.resize(kPicPresetPathChars - 1);
}

int32_t CPicPresetTxt::ResolveLocalizedPath(WCHAR path[kPicPresetPathChars]) {
    if (!owner_ || !owner_->settingsAdapter)
        return kPicProfileSyntax;
    std::u16string builtIn;
    if (const int32_t code = owner_->settingsAdapter->GetPresetFilePath(&builtIn); code != kPicSuccess)
        return PicAdapterFailure(code);
    // The copy below has no bound of its own; this check also leaves room for the terminator.
    if (builtIn.empty() || builtIn.size() >= kPicPresetPathChars)
        return kPicPrinterFailure;
    // A missing Location reads as 0, which no rule lists, so such a file is refused.
    const int32_t location = static_cast<int32_t>(GetPrivateProfileIntW(u"Header", u"Location", 0, builtIn.c_str()));
    if (!accepted(GetUserDefaultLangID(), location))
        return kPicNoSuchPreset;
    std::copy(builtIn.begin(), builtIn.end(), path);
    path[builtIn.size()] = 0;
    return kPicSuccess;
}

int32_t CPicPresetTxt::readFile(const WCHAR* path) {
    try {
        const char* text = nullptr;
        int size = 0;
        OXUtilFileBuffer file(path, &text, &size);
        const int code = Parse(text, size);
        return code == 0 ? kPicSuccess : MapPicExceptionCode(code);
    } catch (const OXUtilException& e) {
        return MapPicExceptionCode(e.code);
    }
}

int32_t CPicPresetTxt::Load(bool parse, bool localized) {
    parse_ = parse;
    std::u16string file = path_;
    bool found = false;
    if (localized) {
        WCHAR resolved[kPicPresetPathChars] = {};
        found = ResolveLocalizedPath(resolved) == kPicSuccess;
        if (found)
            file = resolved;
    } else {
        found = !file.empty() && FileExists(file.c_str());
    }
    // In the localized case an unresolved built-in list is no error, and the caller's list is then
    // used alone.
    if (parse && (found || !localized)) {
        if (!found)
            return kPicFileNotOpened;
        if (const int32_t code = readFile(file.c_str()); code != kPicSuccess)
            return code;
    }
    header_.EditSections().clear();
    if (!localized || path_.empty())
        return kPicSuccess;

    // The inner Load has `localized` off and returns before this point, which ends the recursion.
    CPicPresetTxt caller(owner_, path_.c_str());
    if (const int32_t code = caller.Load(true, false); code != kPicSuccess)
        return code;
    auto& theirs = caller.EditSections();
    // Taken out first, or keys found in both Headers would count as clashes below.
    if (auto header = theirs.find(kHeaderSection); header != theirs.end()) {
        header_.EditSections()[kHeaderSection] = std::move(header->second);
        theirs.erase(header);
    }
    // The caller's list adds presets and sections; it may not say again what the built-in list says.
    auto& ours = EditSections();
    // Checked in full before merging, so a clash adds nothing to `ours`. A shared section may gain
    // new keys; only a key present in both fails.
    for (const auto& [section, keys] : theirs) {
        if (auto here = ours.find(section); here != ours.end())
            for (const auto& key : keys)
                if (here->second.count(key.first))
                    return kPicUnknownName;
    }
    for (auto& [section, keys] : theirs)
        ours[section].merge(keys);
    return kPicSuccess;
}
