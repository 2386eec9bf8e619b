// Selecting a preset list, evaluating its presets on trial, and finding and applying one of them.
#include "pic_preset.h"

#include "c_data_wrapper_for_pic.h"
#include "c_pic_preset_txt.h"
#include "pic_instance.h"
#include "pic_result.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// The state owns the list that PicSelectPreset allocates, so the last one is released here.
PicPresetState::~PicPresetState() {
    delete list;
}

namespace {

constexpr int32_t kBestOnly = 10000;

bool oneOf(int32_t v, std::initializer_list<int32_t> accepted) {
    return std::find(accepted.begin(), accepted.end(), v) != accepted.end();
}

// Only mode 1 selections come through here, and -1 passes each filter that is checked. An empty
// path is accepted unless userOnly is set; a path that is given must exist.
int32_t checkSelect(PicInstance& owner, const PicPresetSelect& s, const char16_t* path) {
    if (!oneOf(s.source, {-1, 1, 2}) || !oneOf(s.sourceOption, {-1, 1, 2}) || !oneOf(s.colorSetting, {-1, 1, 2, 3}))
        return kPicBadArgument;
    if (s.paperId != -1) {
        uint32_t flags = 0;
        // The query stands first in the condition, so flags is tested only after a successful
        // call. A paper with either bit set is refused even though the adapter knows it.
        if (owner.settingsAdapter->GetPaperSizeFlags(s.paperId, &flags) != kPicSuccess || (flags & (0x800 | 0x1000)))
            return kPicBadArgument;
    }
    if (std::any_of(std::begin(s.reserved), std::end(s.reserved), [](uint8_t b) { return b != 0; }))
        return kPicBadArgument;
    if (!path[0])
        return s.userOnly ? kPicBadArgument : kPicSuccess;
    return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES ? kPicBadArgument : kPicSuccess;
}

int32_t EvaluateList(PicPresetState& state) {
    // Read into a local first, so a malformed name list leaves state.listNames and state.entries
    // as they were.
    std::vector<PicPresetListEntry> names;
    if (const int32_t code = PicReadPresetListNames(*state.list, &names); code != kPicSuccess)
        return code;
    // A list without presets leaves the entries of an earlier selection reachable.
    if (names.empty())
        return kPicSuccess;
    state.listNames = std::move(names);
    state.entries.assign(state.listNames.size(), PicPresetEntry{});
    int32_t selectable = 0;
    for (size_t k = 0; k < state.entries.size(); ++k) {
        PicPresetEntry& e = state.entries[k];
        // A preset that cannot be read ends the whole evaluation with its code, while one that
        // reads but does not apply is only marked invalid and the loop goes on.
        if (const int32_t code = ReadPreset(*state.list, state.listNames[k], &e); code != kPicSuccess)
            return code;
        // ReadPreset zeroes the entry and never sets selectable, so a non-zero value after this
        // call comes from ApplyPreset.
        e.valid = ApplyPreset(state, e, 1) == kPicSuccess;
        if (!e.valid)
            e.selectable = 0;
        selectable += e.selectable ? 1 : 0;
    }
    // PickBest clears selectable on the entries it passes over and returns 1 or 0, so five
    // selectable presets shrink to at most one. It has to run before the display indexes are
    // given, since those count only what is still selectable.
    if (state.select.presetType == kBestOnly && state.mode == 1 && selectable > 0)
        selectable = PickBest(state.entries);
    state.selectableCount = selectable;
    PicAssignDisplayIndexes(state.entries);
    return kPicSuccess;
}

// Indexes are served only after a mode 1 selection; entries that byId loaded through mode 2 give
// kPicNotReady here. The returned pointer leads into state.entries and holds only until a later
// selection reassigns them.
PicPresetEntry* byIndex(PicPresetState& state, int32_t index, int32_t* code) {
    if (state.entries.empty() || state.mode != 1) {
        *code = kPicNotReady;
        return nullptr;
    }
    const auto e = std::find_if(state.entries.begin(), state.entries.end(), [&](const PicPresetEntry& p) {
        return p.selectable && p.displayIndex == index;
    });
    *code = e == state.entries.end() ? kPicNoSuchPreset : kPicSuccess;
    return e == state.entries.end() ? nullptr : &*e;
}

// Asks for valid rather than selectable, so a preset that PickBest passed over can still be
// reached by its id.
PicPresetEntry* byId(PicPresetState& state, int32_t id, int32_t* code) {
    if (state.entries.empty()) {
        int32_t count = 0;
        const PicPresetSelect none{};
        // Mode 2 skips checkSelect, which would refuse these zeroed filters because 0 is not an
        // accepted source. It also leaves state.select untouched.
        if ((*code = PicSelectPreset(state, &count, u"", &none, 2)) != kPicSuccess)
            return nullptr;
    }
    const auto e = std::find_if(state.entries.begin(), state.entries.end(),
                                [&](const PicPresetEntry& p) { return p.valid && p.presetId == id; });
    *code = e == state.entries.end() ? kPicNoSuchPreset : kPicSuccess;
    return e == state.entries.end() ? nullptr : &*e;
}

using Lookup = PicPresetEntry* (*)(PicPresetState&, int32_t, int32_t*);

template <class Record> int32_t getPreset(PicPresetState& state, Lookup find, int32_t key, Record* out) {
    int32_t code = kPicSuccess;
    const PicPresetEntry* e = find(state, key, &code);
    // The lookup runs before out is checked, so an unknown key gives its own code even when out is
    // null.
    if (!e)
        return code;
    if (!out)
        return kPicBadArgument;
    std::memset(out, 0, sizeof *out);
    out->presetId = e->presetId;
    // The width of a name character picks the text form at compile time. The sizes are in bytes:
    // 256 wide characters copy 512 bytes from nameW.
    if constexpr (sizeof out->name[0] == 1) {
        std::memcpy(out->name, e->name, sizeof out->name);
        std::memcpy(out->message, e->message, sizeof out->message);
    } else {
        std::memcpy(out->name, e->nameW, sizeof out->name);
        std::memcpy(out->message, e->messageW, sizeof out->message);
    }
    return kPicSuccess;
}

// The set operations apply a copy: the stored entry stays as its evaluation left it.
int32_t setPreset(PicPresetState& state, Lookup find, int32_t key, int32_t value) {
    int32_t code = kPicSuccess;
    const PicPresetEntry* e = find(state, key, &code);
    if (!e)
        return code;
    // The nothrow form turns a failed allocation into a return code, as no PicGuarded surrounds
    // this function.
    std::unique_ptr<PicPresetEntry> copy(new (std::nothrow) PicPresetEntry(*e));
    if (!copy)
        return kPicOutOfMemory;
    return ApplyPreset(state, *copy, value);
}

} // namespace

int32_t PicSelectPreset(PicPresetState& state, int32_t* count, const char16_t* path, const PicPresetSelect* select,
                        int32_t mode) {
    if (!count || !select)
        return kPicBadArgument;
    state.mode = mode;
    *count = 0;
    PicInstance& owner = *state.owner;
    if (!owner.settingsAdapter)
        return kPicNotReady;
    if (!path)
        path = u"";
    return PicGuarded([&]() -> int32_t {
        if (mode == 1) {
            // Checked before the list and the entries are touched, so a refused selection leaves
            // the earlier ones in place.
            if (const int32_t code = checkSelect(owner, *select, path); code != kPicSuccess)
                return code;
            state.select = *select;
            // Read before EvaluateList starts applying presets, so it is the value from before the
            // trials.
            state.capturedColour = owner.CurrentValue(8);
            state.selectableCount = 0;
        } else if (mode != 2) {
            return kPicBadArgument;
        }
        delete state.list;
        // Cleared before the allocation: if that throws, the pointer would still name the deleted
        // list and the destructor would delete it again.
        state.list = nullptr;
        state.userOnly = mode == 1 && select->userOnly ? 1 : 0;
        state.list = new CPicPresetTxt(&owner, path);
        if (state.list->Load(true, true) != kPicSuccess)
            return kPicBadPresetList;
        // The snapshot must exist before the first trial; without one, nothing is evaluated.
        std::unique_ptr<PicSnapshot> saved;
        try {
            saved = std::make_unique<PicSnapshot>(owner);
        } catch (...) {
            return kPicOutOfMemory;
        }
        // Evaluation has a guard of its own inside the outer one, so a failure in it still reaches
        // Restore and the trial settings do not stay behind.
        const int32_t code = PicGuarded([&] { return EvaluateList(state); });
        saved->Restore();
        if (code == kPicSuccess)
            *count = state.selectableCount;
        return code;
    });
}

int32_t PicInstance::SelectPreset(int32_t* count, const WCHAR* path, const PicPresetSelect* select) {
    return PicSelectPreset(*presetState, count, path, select, 1);
}

int32_t PicInstance::GetPresetOfIndexW(PicPresetW* preset, int32_t index) {
    return getPreset(*presetState, byIndex, index, preset);
}

int32_t PicInstance::GetPresetOfIndex(PicPresetA* preset, int32_t index) {
    return getPreset(*presetState, byIndex, index, preset);
}

int32_t PicInstance::SetPresetOfIndex(int32_t index, int32_t value) {
    return setPreset(*presetState, byIndex, index, value);
}

int32_t PicInstance::GetPresetOfPresetIDW(PicPresetW* preset, int32_t id) {
    return getPreset(*presetState, byId, id, preset);
}

int32_t PicInstance::GetPresetOfPresetID(PicPresetA* preset, int32_t id) {
    return getPreset(*presetState, byId, id, preset);
}

int32_t PicInstance::SetPresetOfPresetID(int32_t id, int32_t value) {
    return setPreset(*presetState, byId, id, value);
}
