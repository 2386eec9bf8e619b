// Preset sections read into entries over a table of small lists: what is accepted, what makes the list
// malformed (90).
#include "ox_util_profile_file.h"
#include "pic_preset.h"
#include "pic_result.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A complete preset 7 with the given lines replacing or adding keys ("Key=" with nothing after it
// gives an empty key; "-Key" leaves the key out).
std::string preset(const std::vector<std::string>& changes, const std::string& listLine = "7=Seven") {
    // CodeNo and Bidirectional are not in this base set, yet it is read with code 0, so both are
    // optional; a test that wants them adds them through changes.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"PresetID", "7"},     {"PresetName", "RollColour"},  {"PresetType", "1"},    {"ColorSetting", "2"},
        {"PaperID", "256"},    {"RollPaperHeight", "0"},       {"ColorManagementMode", "1"},
        {"Source", "2"},       {"MediaID", "1,2"},             {"SourceOption", "1"},  {"AutoCutMode", "0,1"},
        {"Priority", "10"},
    };
    for (const std::string& c : changes) {
        const bool drop = c[0] == '-';
        // The key ends at the first '=', so "PresetID=-7" is a change of PresetID: a minus sign
        // means "leave out" only as the first character.
        const std::string key = drop ? c.substr(1) : c.substr(0, c.find('='));
        auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
        // The old line has to go before the new one is added: the profile reader refuses a key
        // repeated in a section with 7, and the text would not even parse.
        if (it != keys.end())
            keys.erase(it);
        if (!drop)
            keys.emplace_back(key, c.substr(c.find('=') + 1));
    }
    // The section heading is fixed while the list line varies, so "7=" gives a list key that names
    // no section and "-7=Seven" still leads to [Seven].
    std::string text = "[PicPresetList]\r\n" + listLine + "\r\n[Seven]\r\n";
    for (const auto& [k, v] : keys)
        text += k + "=" + v + "\r\n";
    return text;
}

struct Read {
    int32_t code;
    std::unique_ptr<PicPresetEntry> entry = std::make_unique<PicPresetEntry>();
};
Read read(const std::string& text) {
    OXUtilProfileFile list;
    // Parse supplies the first code, which must be 0. The texts here are well-formed profiles, so
    // a 90 comes from one of the two preset steps below.
    Read r{list.Parse(text.data(), static_cast<int>(text.size()))};
    EXPECT_EQ(r.code, 0) << text;
    std::vector<PicPresetListEntry> names;
    r.code = PicReadPresetListNames(list, &names);
    if (r.code == kPicSuccess) {
        EXPECT_EQ(names.size(), 1u);
        // An empty list gives -1, which no case expects, instead of indexing names[0] in an empty
        // vector.
        r.code = names.empty() ? -1 : ReadPreset(list, names[0], r.entry.get());
    }
    return r;
}

// The counts probe the upper limits: 30 media pass and 31 do not, and 5 source options, 7 cut
// modes and 5 priorities are refused. 0x100000000 is 2^32, one more than 32 bits hold. A list key
// must be there but may be empty (AutoCutMode= gives 0), while a required single value such as
// PaperID may not.
TEST(PresetRead, MalformedPresetsMakeTheListInvalid) {
    vkr::testing::Machine machine;
    const std::string thirty = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30";
    const struct {
        const char* name;
        std::string text;
        int32_t code;
    } cases[] = {
        {"complete", preset({}), 0},
        {"id not the list key's", preset({"PresetID=8"}), 90},
        {"negative id", preset({"PresetID=-7"}, "-7=Seven"), 90},
        {"31 media", preset({"MediaID=" + thirty + ",31"}), 90},
        {"30 media", preset({"MediaID=" + thirty}), 0},
        {"5 source options", preset({"SourceOption=1,2,3,4,1"}), 90},
        {"7 auto cut modes", preset({"AutoCutMode=0,1,2,3,4,5,0"}), 90},
        {"5 priorities", preset({"Priority=10,20,30,40,11"}), 90},
        {"hexadecimal code", preset({"CodeNo=0x1F"}), 0},
        {"code with letters after", preset({"CodeNo=12ab"}), 90},
        {"code out of range", preset({"CodeNo=0x100000000"}), 90},
        {"missing required key", preset({"-ColorSetting"}), 90},
        {"required key without value", preset({"PaperID="}), 90},
        {"missing list", preset({"-Priority"}), 90},
        {"list without values", preset({"AutoCutMode="}), 0},
        {"list key without section", preset({}, "7="), 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.text).code, c.code);
    }
}

TEST(PresetRead, AnEntryHoldsWhatItsSectionSays) {
    vkr::testing::Machine machine;
    // RollPaperHeight and AutoCutMode replace base lines; CodeNo and Bidirectional are added to
    // them.
    Read r = read(preset({"CodeNo=0x1F", "RollPaperHeight=1200", "Bidirectional=", "AutoCutMode="}));
    ASSERT_EQ(r.code, 0);
    const PicPresetEntry& e = *r.entry;
    EXPECT_EQ(e.presetId, 7);
    EXPECT_STREQ(e.name, "RollColour");
    EXPECT_EQ(std::u16string(e.nameW), u"RollColour");
    EXPECT_EQ(e.codeNo, 0x1Fu);
    EXPECT_EQ(e.rollPaperHeight.present, 1);
    EXPECT_EQ(e.rollPaperHeight.value, 1200);
    EXPECT_EQ(e.bidirectional.present, 1);
    EXPECT_EQ(e.bidirectional.value, 3) << "an empty optional key counts as missing";
    EXPECT_EQ(e.mediaCount, 2);
    EXPECT_EQ(e.media[1], 2);
    // The empty AutoCutMode replaced "0,1", so the list is read as having no values.
    EXPECT_EQ(e.autoCutCount, 0);
    Read plain = read(preset({}));
    ASSERT_EQ(plain.code, 0);
    EXPECT_EQ(plain.entry->codeNo, 0u);
    EXPECT_EQ(plain.entry->rollPaperHeight.present, 0) << "a height of 0 is no roll";
}

// Builds an entry by hand, without a profile. A negative priority stands for none recorded:
// priorityRecorded becomes 0 and recordedPriority keeps the -1.
PicPresetEntry evaluated(int32_t id, int32_t selectable, int32_t colour = 2, int32_t priority = -1) {
    PicPresetEntry e{};
    e.presetId = id;
    e.selectable = selectable;
    e.valid = selectable;
    e.colorSetting = {1, colour};
    e.priorityRecorded = priority >= 0;
    e.recordedPriority = priority;
    return e;
}

// Id 30 has 10 and 20 below it and gets 2; id 5 is not selectable, so it is not counted and gets
// -1 itself. The entries keep their places in the vector.
TEST(PresetRead, DisplayIndexesCountTheSmallerSelectableIds) {
    std::vector<PicPresetEntry> entries = {evaluated(30, 1), evaluated(10, 1), evaluated(5, 0), evaluated(20, 1)};
    PicAssignDisplayIndexes(entries);
    std::vector<int32_t> indexes;
    for (const PicPresetEntry& e : entries)
        indexes.push_back(e.displayIndex);
    EXPECT_EQ(indexes, (std::vector<int32_t>{2, 0, -1, 1}));
}

// Priority is weighed before colour: an entry with colour 3 and priority 10 stays picked against
// colour 2 with priority 20. At equal priority colour 2 wins, and at equal colour the smaller id.
// Entries without a recorded priority are not picked and lose their selectable mark.
TEST(PresetRead, TheBestPickPrefersColourTwoThenTheSmallerId) {
    const struct {
        const char* name;
        std::vector<PicPresetEntry> entries;
        int32_t count, picked; // the id left selectable
    } cases[] = {
        {"colour 2 beats 3", {evaluated(1, 1, 3, 10), evaluated(2, 1, 2, 10)}, 1, 2},
        {"colour 3 does not beat 2", {evaluated(1, 1, 2, 10), evaluated(2, 1, 3, 10)}, 1, 1},
        {"the smaller id wins", {evaluated(4, 1, 2, 10), evaluated(3, 1, 2, 10)}, 1, 3},
        {"a greater priority does not replace", {evaluated(1, 1, 3, 10), evaluated(2, 1, 2, 20)}, 1, 1},
        {"none recorded", {evaluated(1, 1, 2), evaluated(2, 1, 2)}, 0, -1},
        {"not selectable", {evaluated(1, 0, 2, 10)}, 0, -1},
    };
    // Taken by value because PickBest clears selectable in the entries it is given, and the table
    // is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PickBest(c.entries), c.count);
        // The -1 remains when no entry is left selectable, which is what the rows with count 0
        // expect.
        int32_t picked = -1, selectable = 0;
        for (const PicPresetEntry& e : c.entries)
            if (e.selectable) {
                picked = e.presetId;
                ++selectable;
            }
        EXPECT_EQ(selectable, c.count);
        EXPECT_EQ(picked, c.picked);
    }
}

} // namespace
