// The evaluated presets of a preset list: the list's names and one entry per preset, as read from the
// preset's section and marked by its evaluation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class OXUtilProfileFile;

struct PicPresetListEntry {
    int32_t id; // the list key read as an integer
    char key[256];
    char section[256];
};

struct PicPresetValue {
    int32_t present;
    int32_t value;
};

struct PicPresetEntry {
    int32_t selectable;
    int32_t valid;
    char message[1024];
    int32_t presetId;
    int32_t displayIndex; // -1 unless selectable
    char name[256];
    int32_t presetType;
    uint32_t codeNo;
    PicPresetValue colorSetting, paperId, rollPaperHeight, colorManagementMode, source, bidirectional;
    int32_t mediaCount;
    int32_t media[30];
    int32_t sourceOptionCount;
    int32_t sourceOption[4];
    int32_t autoCutCount;
    int32_t autoCut[6];
    int32_t priorityCount;
    int32_t priority[4];
    int32_t priorityRecorded;
    int32_t recordedPriority; // item 10 after the application, kept when item 9 then is 1
    int32_t specialMedia;
    char16_t nameW[256];
    char16_t messageW[1024];
};

// The names of section "PicPresetList" in ascending key order: 0, or 90 for a key without a section name.
int32_t PicReadPresetListNames(OXUtilProfileFile& list, std::vector<PicPresetListEntry>* names);
// One preset's section into a zeroed entry: 0, or 90 for a missing or empty required key, an id that is
// not its list key's or is negative, a malformed "CodeNo" or a list longer than its limit.
int32_t ReadPreset(const OXUtilProfileFile& list, const PicPresetListEntry& name, PicPresetEntry* entry);
// Under the PresetType filter 10000: the one selectable preset kept of those with a recorded priority;
// answers the selectable count, 1 or 0.
int32_t PickBest(std::vector<PicPresetEntry>& entries);
// Each selectable entry's index is the number of selectable entries with a smaller id; others get -1.
void PicAssignDisplayIndexes(std::vector<PicPresetEntry>& entries);

struct PicPresetSelect;
struct PicPresetState;

// Loads and evaluates a list: mode 1 for a caller's selection with its filters, mode 2 for the automatic
// one (empty path, zeroed filters). The instance's settings end as they were, whatever the result.
int32_t PicSelectPreset(PicPresetState& state, int32_t* count, const char16_t* path, const PicPresetSelect* select,
                        int32_t mode);
// Writes one preset into the owner's settings (value goes to the orientation); 0 when it fits.
int32_t ApplyPreset(PicPresetState& state, PicPresetEntry& entry, int32_t value);
