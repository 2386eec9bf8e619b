// User media of an installed queue into media-settings records and back.
#include "dialogs/media_settings_convert.h"

#include "settings/tests/settings_fixture.h"
#include "vkr/unicode.h"

namespace {

// The media live in the queue behind s. Storing a record returns just a status, while reading one
// back needs its index, so the tests look each medium up by name in between.
class MediaConversion : public FreshSettings {
protected:
    MediaSettingRecord colourful() const {
        MediaSettingRecord r;
        r.name = u"Colourful";
        r.form = 1;
        r.coating = 2003;
        r.width = 1016;
        r.length = 508;
        r.paperHandling = 256;
        r.cutInterval = 7;
        r.saving = 2;
        r.quality = 2;
        r.colorManagement = 1;
        r.mode = 1;
        r.gamma = 18;
        r.inkProfileAndBrightness = 1;
        r.bkcmyLevel = -6;
        // The round trip returns 0 here, so the expected record has to be adjusted before the
        // comparison.
        r.bkLevel = MediaSettingRecord::kAbsentNumber;
        r.brightness = 2;
        r.bidirectional = 0;
        r.bandingReduction = 1; // quality mode 2
        return r;
    }
    // Walks the media by index and returns -1 if the name is not among them or the count stays 0.
    // The buffer is zeroed and one unit longer than the 64 passed on, which leaves room for a
    // terminator.
    int position(const std::u16string& name) {
        int count = 0;
        s->GetUserMediaCount(&count);
        for (int i = 0; i < count; ++i) {
            WCHAR text[65] = {};
            s->GetUserMediaName(WORD(i), text, 64);
            if (name == text)
                return i;
        }
        return -1;
    }
};

TEST_F(MediaConversion, RecordsBecomeUserMediaAndComeBackTheSame) {
    MediaSettingRecord plain;
    plain.name = u"Plain";
    plain.form = 5;
    plain.coating = 2001;
    plain.width = 800;
    plain.length = 1200;
    plain.paperHandling = 1024;
    plain.saving = 0;
    plain.quality = 1;
    for (const MediaSettingRecord& r : {colourful(), plain}) {
        // The two directions report success differently: 0 when storing, 1 when reading back.
        ASSERT_EQ(MediaSettingToUserMedia(s.get(), r, r.name.c_str()), 0) << vkr::toUtf8(r.name);
        const int at = position(r.name);
        ASSERT_GE(at, 0);
        MediaSettingRecord back;
        ASSERT_EQ(UserMediaToMediaSetting(s.get(), at, &back), 1);
        // The name is copied from the input, so the comparison below covers the other fields but
        // proves nothing about the name.
        back.name = r.name;
        MediaSettingRecord expected = r;
        if (r.coating == 2001) {
            // Without colour values the medium keeps the coating's defaults, and a medium at speed has
            // no quality mode to tell.
            expected.cutInterval = 1;
        } else {
            expected.bkLevel = 0; // an absent level is stored as full density
        }
        EXPECT_EQ(back, expected) << vkr::toUtf8(r.name);
    }
}

TEST_F(MediaConversion, RefusedValuesAndAFullList) {
    MediaSettingRecord r = colourful();
    // The unary plus turns each lambda into a function pointer, giving the list a single element
    // type. Each change spoils one field of a valid copy, so a result other than -2 points to that
    // field.
    for (auto change :
         {+[](MediaSettingRecord& m) { m.coating = 2008; }, +[](MediaSettingRecord& m) { m.form = 9; },
          +[](MediaSettingRecord& m) { m.saving = 3; }, +[](MediaSettingRecord& m) { m.quality = 3; },
          +[](MediaSettingRecord& m) { m.paperHandling = 8; }}) {
        MediaSettingRecord bad = r;
        change(bad);
        EXPECT_EQ(MediaSettingToUserMedia(s.get(), bad, u"Bad"), -2);
    }
    // A refused record must not leave an entry behind.
    EXPECT_EQ(position(u"Bad"), -1);
    int result = 0;
    // The loop ends at the first result other than 0. If all 200 media were accepted, the result
    // would still be 0 and the check for -18 would fail.
    for (int i = 0; i < 200 && result == 0; ++i)
        result = MediaSettingToUserMedia(s.get(), r, (u"Medium " + vkr::toUtf16(std::to_string(i))).c_str());
    EXPECT_EQ(result, -18);
}

TEST_F(MediaConversion, ExportLeavesOutWhatCannotBeConverted) {
    ASSERT_EQ(MediaSettingToUserMedia(s.get(), colourful(), u"First"), 0);
    // A medium of a form the file does not know, made as the media dialog would store it.
    UserMediaRecord odd{};
    odd.user228 = 2001;
    // MediaSettingToUserMedia refuses form 9 with -2, as the test above shows, so this medium has
    // to be added from its fields.
    ASSERT_EQ(s->AddUserMediaFromFields(u"Odd", 500, 500, 9, nullptr, 500, &odd), 1);
    ASSERT_EQ(MediaSettingToUserMedia(s.get(), colourful(), u"Last"), 0);
    std::vector<MediaSettingRecord> list;
    // The medium in the middle is skipped without turning the result into a failure, and the one
    // after it is still collected.
    EXPECT_EQ(CollectUserMediaSettings(nullptr, s.get(), list, false), 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, u"First");
    EXPECT_EQ(list[1].name, u"Last");
    int id = 0;
    s->GetUserMediaId(WORD(position(u"Last")), &id);
    // A collected record carries the id the queue gave the medium, not its place in the list.
    EXPECT_EQ(list[1].id, id);
    std::vector<MediaSettingRecord> names;
    // With the last argument true the odd medium is listed as well, giving three entries instead
    // of two.
    EXPECT_EQ(CollectUserMediaSettings(nullptr, s.get(), names, true), 1);
    EXPECT_EQ(names.size(), 3u);
}

} // namespace
