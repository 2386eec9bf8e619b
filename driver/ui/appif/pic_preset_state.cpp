/*
 * Turns the sections of a preset list into entries and settles which of them keep a display index.
 * PicReadPresetListNames gives the id and section of each preset, and ReadPreset then fills one
 * entry from that section. Each entry's selectable flag has to be settled by the caller after
 * reading, because PickBest and PicAssignDisplayIndexes both work from it. PickBest can cut the
 * selectable entries down to one, so it belongs before the numbering. The value helpers report
 * malformed input by throwing CPicException, which ReadPreset turns into a return code.
 */
#include "pic_preset.h"

#include "ox_util_profile_file.h"
#include "pic_result.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr char kListSection[] = "PicPresetList";

// Integers as the standard decimal conversion reads them: optional sign, up to the first non-digit,
// no digits give 0.
int32_t decimal(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The first 255 bytes of a text, terminated.
template <size_t N> void copyCut(char (&to)[N], const std::string& from) {
    const size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// The values a key gives: none when it is missing or has nothing after "=".
struct Values {
    ProfileLine line;
    bool found = false, any = false;
};
Values valuesOf(const OXUtilProfileFile& list, const std::string& section, const char* key) {
    Values v;
    if (list.GetValue(section, key, &v.line, &v.found) != 0)
        throw CPicException{kPicUnexpected};
    if (!v.found)
        v.line.clear();
    // A single empty text counts as no value: any becomes false while found stays true, and
    // readList relies on that difference.
    if (v.line.size() == 1 && v.line[0].empty())
        v.line.clear();
    v.any = !v.line.empty();
    return v;
}

// The result refers into v, so when v is a temporary it must be used up within the same full
// expression, as the calls in ReadPreset do.
const std::string& required(const Values& v) {
    if (!v.any)
        throw CPicException{kPicBadPresetList};
    return v.line[0];
}

// A list given with nothing after "=" has no values; a missing one makes the preset malformed.
template <size_t N> void readList(const Values& v, int32_t* count, int32_t (&into)[N]) {
    if (!v.found)
        throw CPicException{kPicBadPresetList};
    // Tested before anything is stored, so the loop below cannot run past the array: N values fit,
    // N + 1 make the preset malformed.
    if (v.line.size() > N)
        throw CPicException{kPicBadPresetList};
    *count = static_cast<int32_t>(v.line.size());
    for (size_t i = 0; i < v.line.size(); ++i)
        into[i] = decimal(v.line[i]);
}

} // namespace

int32_t PicReadPresetListNames(OXUtilProfileFile& list, std::vector<PicPresetListEntry>* names) {
    names->clear();
    const auto& sections = list.Sections();
    const auto s = sections.find(kListSection);
    // A list without this section counts as one with no presets, not as malformed.
    if (s == sections.end())
        return kPicSuccess;
    for (const auto& [key, values] : s->second) {
        // One key without a section name fails the whole list. Entries already pushed stay in
        // names, so its content means nothing after a failure.
        if (values.empty() || values[0].empty())
            return kPicBadPresetList;
        PicPresetListEntry e{};
        e.id = decimal(key);
        copyCut(e.key, key);
        copyCut(e.section, values[0]);
        names->push_back(e);
    }
    return kPicSuccess;
}

int32_t ReadPreset(const OXUtilProfileFile& list, const PicPresetListEntry& name, PicPresetEntry* entry) {
    try {
        std::memset(entry, 0, sizeof *entry);
        const std::string section = name.section;
        auto value = [&](const char* key) { return valuesOf(list, section, key); };
        entry->presetId = decimal(required(value("PresetID")));
        // The section must repeat the id under which the list names it: key 12 leading to a
        // PresetID of 13 is refused, and so is a negative id.
        if (entry->presetId != name.id || entry->presetId < 0)
            return kPicBadPresetList;
        copyCut(entry->name, required(value("PresetName")));
        if (entry->name[0] && MultiByteToWideChar(CP_ACP, 0, entry->name, -1, entry->nameW, 256) == 0)
            return kPicBadPresetList;
        entry->presetType = decimal(required(value("PresetType")));
        if (const Values code = value("CodeNo"); code.any) {
            const std::string& text = code.line[0];
            char* end = nullptr;
            errno = 0;
            // Base 0 takes the base from the prefix: "0x10" gives 16, "010" gives 8 and "10" gives
            // 10. errno is cleared beforehand because a successful call does not reset it, and the
            // test of *end refuses trailing text as in "10a".
            const unsigned long n = std::strtoul(text.c_str(), &end, 0);
            if (end == text.c_str() || *end || errno == ERANGE || n > std::numeric_limits<uint32_t>::max())
                return kPicBadPresetList;
            entry->codeNo = static_cast<uint32_t>(n);
        }
        auto single = [&](const char* key, PicPresetValue* into) {
            into->value = decimal(required(value(key)));
            into->present = 1;
        };
        single("ColorSetting", &entry->colorSetting);
        single("PaperID", &entry->paperId);
        single("RollPaperHeight", &entry->rollPaperHeight);
        // single has just set present to 1; a height of 0 takes that back, though the key itself
        // is still required.
        entry->rollPaperHeight.present = entry->rollPaperHeight.value != 0;
        single("ColorManagementMode", &entry->colorManagementMode);
        single("Source", &entry->source);
        const Values bidirectional = value("Bidirectional");
        // Unlike the keys around it this one may be missing or empty, and 3 is then used.
        entry->bidirectional = {1, bidirectional.any ? decimal(bidirectional.line[0]) : 3};
        readList(value("MediaID"), &entry->mediaCount, entry->media);
        readList(value("SourceOption"), &entry->sourceOptionCount, entry->sourceOption);
        readList(value("AutoCutMode"), &entry->autoCutCount, entry->autoCut);
        readList(value("Priority"), &entry->priorityCount, entry->priority);
        return kPicSuccess;
    } catch (const CPicException& e) {
        return e.code;
    } catch (...) {
        return kPicUnexpected;
    }
}

namespace {

// Colour settings in the order a best pick prefers them: 2, then 3, then 1.
int colourRank(int32_t colorSetting) {
    switch (colorSetting) {
    case 2:
        return 3;
    case 3:
        return 2;
    case 1:
        return 1;
    default:
        return 0;
    }
}

} // namespace

int32_t PickBest(std::vector<PicPresetEntry>& entries) {
    const PicPresetEntry* pick = nullptr;
    for (const PicPresetEntry& e : entries) {
        // An entry without a recorded priority cannot be picked, and it loses selectable in the
        // last loop even if it is the only candidate.
        if (!e.selectable || !e.priorityRecorded)
            continue;
        if (!pick) {
            pick = &e;
            continue;
        }
        if (e.recordedPriority > pick->recordedPriority)
            continue;
        const int rank = colourRank(e.colorSetting.value), pickRank = colourRank(pick->colorSetting.value);
        if (rank < pickRank || (rank == pickRank && e.presetId > pick->presetId))
            continue;
        pick = &e;
    }
    for (PicPresetEntry& e : entries)
        e.selectable = &e == pick;
    return pick ? 1 : 0;
}

void PicAssignDisplayIndexes(std::vector<PicPresetEntry>& entries) {
    for (PicPresetEntry& e : entries) {
        if (!e.selectable) {
            e.displayIndex = -1;
            continue;
        }
        // The index is the number of selectable entries with a smaller id: selectable ids 30, 10
        // and 20, in list order, get 2, 0 and 1. The entries themselves are not reordered.
        e.displayIndex = static_cast<int32_t>(std::count_if(entries.begin(), entries.end(), [&](const PicPresetEntry& o) {
            return o.selectable && o.presetId < e.presetId;
        }));
    }
}
