// Saving, deleting and the files of the user-defined watermarks, on a session over a record array.
#include "watermark/user_watermarks.h"
#include "watermark/watermark_controls.h"
#include "wm_fixture.h"

#include <vkr/robot.h>

#include <algorithm>
#include <numbers>

using namespace watermark;
using namespace wmtest;

namespace {

// The whole field is cleared and at most units - 1 units are copied, so the result ends in a zero
// and nothing of an older value is left behind it. units must be at least 1.
void setText(WCHAR* dest, size_t units, const std::u16string& s) {
    std::fill(dest, dest + units, 0);
    std::copy(s.begin(), s.begin() + std::min(s.size(), units - 1), dest);
}

WatermarkRecord record(int index, int resourceId, int kind, const std::u16string& name, const std::u16string& bitmap,
                       const std::u16string& thumb) {
    WatermarkRecord r{};
    r.index = int16_t(index);
    r.resourceId = resourceId;
    r.kind = kind;
    setText(r.name, 32, name);
    setText(r.bitmapPath, 260, bitmap);
    setText(r.thumbnailPath, 260, thumb);
    return r;
}

class UserMarks : public Fixture {
protected:
    void SetUp() override {
        // The base class goes first: it creates the watermark folder that the files below are
        // written into.
        Fixture::SetUp();
        ui = loadUiTexts();
        ASSERT_NE(ui, nullptr);
        fs::create_directories(host(u"C:\\Other"));
        for (const char16_t* f : {u"C:\\WM\\p0.SWB", u"C:\\WM\\mine.SWB", u"C:\\WM\\WAT1.WBF", u"C:\\WM\\WAT1.SWB"})
            writeAll(host(f), {'x'});
        writeAll(host(u"C:\\WM\\mine.bmp"), makeBmp(40, 80, 24));
        writeAll(host(u"C:\\Other\\pic.bmp"), makeBmp(50, 100, 24));
        // One record of each kind, with the array position equal to the index. Two of them are the
        // user's, which is the count the tests start from.
        records = {record(0, 16100, kPredefinedFile, u"Draft", u"C:\\WM\\OXISMJ00.WBF", u"C:\\WM\\p0.SWB"),
                   record(1, 0, kUserBitmap, u"Mine", u"C:\\WM\\mine.bmp", u"C:\\WM\\mine.SWB"),
                   record(2, 0, kUserText, u"Note", u"C:\\WM\\WAT1.WBF", u"C:\\WM\\WAT1.SWB")};
        vkr::robot::clearMessageBoxes();
    }
    void TearDown() override {
        if (ui)
            FreeLibrary(ui);
        Fixture::TearDown();
    }
    UserWatermarkSession open(int maxUser = 10) {
        return OpenUserWatermarks(nullptr, ui, records.data(), int(records.size()), 1, maxUser, {1000, 1000},
                                  {0, 0, 0, 0});
    }
    static bool listed(const std::vector<std::u16string>& list, const std::u16string& p) {
        return std::find(list.begin(), list.end(), p) != list.end();
    }
    std::u16string lastBox() {
        auto boxes = vkr::robot::messageBoxes();
        return boxes.empty() ? u"" : boxes.back().text;
    }
    HINSTANCE ui = nullptr;
    std::vector<WatermarkRecord> records;
};

} // namespace

TEST_F(UserMarks, TextUnderABitmapsNameTakesTheTextDefaultsAndKeepsNameAndIndex) {
    UserWatermarkSession s = open();
    // The answer has to be queued before the call, because the question is asked inside
    // SaveUserWatermark.
    vkr::robot::answerNextMessageBox(IDOK); // overwrite?
    ASSERT_EQ(SaveUserWatermark(s, u"Mine", u"HELLO", true), 1);
    const WatermarkRecord& r = s.records[1];
    // The unary plus hands the macro a copied number instead of a reference to the record's field,
    // and lets a byte print as a number.
    EXPECT_EQ(+r.kind, kUserText);
    EXPECT_EQ(std::u16string(r.name), u"Mine");
    EXPECT_EQ(+r.index, 1);
    EXPECT_EQ(+r.color[2], 255);
    EXPECT_EQ(+r.color[0], 0);
    EXPECT_DOUBLE_EQ(r.angle, -std::numbers::pi / 6);
    EXPECT_EQ(+r.density, 20);
    EXPECT_EQ(+r.sizePercent, 50);
    EXPECT_EQ(std::u16string(r.text), u"HELLO");
    EXPECT_TRUE(listed(s.toDelete, u"C:\\WM\\mine.SWB"));
    EXPECT_FALSE(listed(s.toDelete, u"C:\\WM\\mine.bmp")); // the user's own file stays
    EXPECT_TRUE(listed(s.created, r.bitmapPath));
    EXPECT_TRUE(fs::exists(host(r.bitmapPath)));
    // Overwriting replaces the record in place, so neither count changes.
    EXPECT_EQ(s.userCount, 2);
    EXPECT_EQ(s.records.size(), 3u);
}

TEST_F(UserMarks, BitmapUnderATextsNameSchedulesItsFilesAndCancelKeepsThem) {
    UserWatermarkSession s = open();
    vkr::robot::answerNextMessageBox(IDOK);
    ASSERT_EQ(SaveUserWatermark(s, u"Note", u"C:\\Other\\pic.bmp", false), 1);
    const WatermarkRecord& r = s.records[2];
    EXPECT_EQ(+r.kind, kUserBitmap);
    EXPECT_EQ(std::u16string(r.text), u"");
    EXPECT_EQ(std::u16string(r.bitmapPath), u"C:\\Other\\pic.bmp");
    EXPECT_TRUE(listed(s.toDelete, u"C:\\WM\\WAT1.WBF"));
    EXPECT_TRUE(listed(s.toDelete, u"C:\\WM\\WAT1.SWB"));
    // Copied now because r refers into the session, which is handed to the finishing call below.
    const std::u16string thumb = r.thumbnailPath;
    ASSERT_FALSE(thumb.empty());
    ASSERT_TRUE(fs::exists(host(thumb)));
    // With false the scheduled deletions are dropped and the thumbnail made by this save is
    // removed instead; the picked bitmap is the user's and stays.
    FinishUserWatermarks(s, false);
    EXPECT_TRUE(fs::exists(host(u"C:\\WM\\WAT1.WBF")));
    EXPECT_TRUE(fs::exists(host(u"C:\\WM\\WAT1.SWB")));
    EXPECT_FALSE(fs::exists(host(thumb)));
    EXPECT_TRUE(fs::exists(host(u"C:\\Other\\pic.bmp")));
}

TEST_F(UserMarks, NewNamesStopAtTheLimitAndPredefinedNamesAreRefused) {
    // The array already holds two user records, so a limit of 2 leaves no room for a new name.
    UserWatermarkSession s = open(2);
    EXPECT_EQ(SaveUserWatermark(s, u"Third", u"TEXT", true), 0);
    // The number in the message does not follow maxUser: 2 was passed and the text still says 10.
    EXPECT_EQ(lastBox(), u"You can save up to 10 custom watermarks.");
    EXPECT_EQ(SaveUserWatermark(s, u"Draft", u"TEXT", true), 0);
    EXPECT_EQ(lastBox(), u"A predefined watermark cannot be overwritten. Please change the watermark name.");
    EXPECT_EQ(SaveUserWatermark(s, u"Fourth", u"C:\\Other\\none.bmp", false), 0);
    EXPECT_EQ(s.records.size(), 3u);
}

TEST_F(UserMarks, NewBitmapIsPlacedByItsAspectAndTheNameIsCut) {
    UserWatermarkSession s = open();
    // 31 units and a terminator would just fill the 32-unit name field, yet a saved name is cut to
    // 30.
    const std::u16string longName(31, u'n');
    ASSERT_EQ(SaveUserWatermark(s, longName.c_str(), u"C:\\Other\\pic.bmp", false), 1);
    ASSERT_EQ(s.records.size(), 4u);
    const WatermarkRecord& r = s.records[3];
    EXPECT_EQ(+r.index, 3);
    EXPECT_EQ(+r.kind, kUserBitmap);
    EXPECT_EQ(std::u16string(r.name), longName.substr(0, 30));
    // The box is 2500 wide and 5000 high, the 1:2 shape of the 50 by 100 picture, and centred on
    // 5000 both ways.
    const int32_t expected[4] = {3750, 2500, 6250, 7500};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(+r.bounds[i], expected[i]);
    EXPECT_EQ(s.userCount, 3);
}

TEST_F(UserMarks, DeleteOnOkRemovesOnlyFilesOfTheWatermarkFolder) {
    // The thumbnail path leads out of the watermark folder, so deleting by the recorded path alone
    // would remove a foreign file. The record is changed before open() hands the array to the
    // session.
    writeAll(host(u"C:\\Other\\victim.SWB"), {'v'});
    setText(records[1].thumbnailPath, 260, u"C:\\Other\\victim.SWB");
    UserWatermarkSession s = open();
    vkr::robot::answerNextMessageBox(IDOK);
    ASSERT_EQ(DeleteUserWatermark(s, 1), 1);
    vkr::robot::answerNextMessageBox(IDOK);
    ASSERT_EQ(DeleteUserWatermark(s, 1), 1); // the text record, moved down
    EXPECT_EQ(s.records.size(), 1u);
    EXPECT_TRUE(s.openingDeleted);
    EXPECT_EQ(s.userCount, 0);
    FinishUserWatermarks(s, true);
    EXPECT_TRUE(fs::exists(host(u"C:\\Other\\victim.SWB")));
    EXPECT_FALSE(fs::exists(host(u"C:\\WM\\WAT1.WBF")));
    EXPECT_FALSE(fs::exists(host(u"C:\\WM\\WAT1.SWB")));
    // This file does lie in the watermark folder, but as the user's own bitmap it has to survive
    // too.
    EXPECT_TRUE(fs::exists(host(u"C:\\WM\\mine.bmp")));
}
