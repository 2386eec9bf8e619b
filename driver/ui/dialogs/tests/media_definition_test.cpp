// The media definition dialog driven as a user does, its file dialogs answered by the robot.
#include "dialogs/c_dlg_user.h"
#include "dialogs/media_settings_convert.h"
#include "dialogs/media_settings_file.h"
#include "entry/c_ox_res.h"
#include "user_media_fixture.h"
#include "vkr/robot.h"

#include <functional>
#include <memory>
#include <thread>

namespace {

using vkr::robot::item;

// Works the media definition list through its buttons and compares the stored media, the exported
// file and the message texts with what a user would expect. The fixture's run method opens the
// dialog on the test thread, plays the user on a second one and then clicks Close. Message boxes
// and file dialogs take answers that are queued before the click that opens them. The tests cover
// button states, deletion of media in use, export, and import with replacement, a bad medium and
// too many media.
constexpr int kList = 4301, kNew = 4502, kEdit = 4503, kDelete = 4504, kImport = 4535, kExport = 4536,
              kDefinitionClose = 4505;
const std::u16string kExportPath = u"C:\\Users\\Public\\media.xml";

// The state passed to the dialog outlives a single run, so a selection made in one run is still
// there in the next.
class MediaDefinition : public UserMediaFixture {
protected:
    INT_PTR run(const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kMediaDefinitionTemplate);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
            // Close follows whatever the user function did, so that function must return with this
            // dialog still open.
            vkr::robot::click(item(dialog, kDefinitionClose));
        });
        const INT_PTR result = resources->DialogBoxParamW(kMediaDefinitionTemplate, nullptr, CDlgUser::DialogProc,
                                                          LPARAM(&state));
        robot.join();
        return result;
    }
    std::vector<bool> buttons(HWND d) {
        std::vector<bool> on;
        for (int id : {kNew, kEdit, kDelete, kImport, kExport})
            on.push_back(vkr::robot::enabled(item(d, id)));
        return on;
    }
    // A media-settings file of the given media, written where the open dialog will answer.
    std::u16string fileOf(const std::vector<MediaSettingRecord>& media) {
        const std::u16string path = u"C:\\Users\\Public\\import.xml";
        // A fatal assertion cannot be used in a function that returns a value, so a failed write
        // is recorded and the test goes on.
        EXPECT_TRUE(WriteMediaSettingFile(media, path.c_str()));
        return path;
    }
};

TEST_F(MediaDefinition, TheButtonsFollowTheListAndItsRoom) {
    std::vector<bool> empty, one, selected, full;
    run([&](HWND d) { empty = buttons(d); });
    add(u"First");
    run([&](HWND d) {
        one = buttons(d);
        vkr::robot::select(item(d, kList), 0);
        selected = buttons(d);
    });
    // Starts at the present count, so the list ends up exactly full, whatever the model's maximum
    // is.
    for (int i = count(); i < maximum(); ++i)
        add(u"Medium " + vkr::toUtf16(std::to_string(i)));
    // With a full list, New and Import are off because both would add media, while Edit, Delete
    // and Export work on what is there.
    run([&](HWND d) { full = buttons(d); });
    // New, Edit, Delete, Import, Export.
    EXPECT_EQ(empty, (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(one, (std::vector<bool>{true, false, false, true, true}));
    EXPECT_EQ(selected, (std::vector<bool>{true, true, true, true, true}));
    // The selection made before is shown again.
    EXPECT_EQ(full, (std::vector<bool>{false, true, true, false, true}));
}

TEST_F(MediaDefinition, TheMediumInUseIsKeptAndAnotherIsDeletedAfterTheQuestion) {
    add(u"In use");
    add(u"Spare");
    auto* d = reinterpret_cast<DriverDevMode*>(settings->GetDevMode());
    // The document names its medium by id in the paper size field, which is what makes the first
    // medium count as in use.
    d->dmPublic.dmPaperSize = int16_t(idOf(0));
    vkr::robot::answerNextMessageBox(IDOK);
    run([&](HWND dialog) {
        vkr::robot::select(item(dialog, kList), 0);
        vkr::robot::click(item(dialog, kDelete));
        vkr::robot::select(item(dialog, kList), 1);
        vkr::robot::click(item(dialog, kDelete));
    });
    ASSERT_EQ(count(), 1);
    WCHAR name[65] = {};
    settings->GetUserMediaName(0, name, 65);
    EXPECT_EQ(std::u16string(name), u"In use");
    // The message texts come in the order shown: the refusal for the first medium, then the
    // question for the second.
    const auto shown = texts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], u"This media definition is selected in \"General\" and cannot be deleted.\nChange the media "
                        u"name selected in \"General\" and try again.");
    EXPECT_EQ(shown[1], u"Do you really want to delete this setting?");
    // A reduced document prints on its output media.
    DriverDevMode reduced{};
    // The paper size is 2000 and the output size 300. For such a document only the output size
    // counts, so medium 300 is in use and 2000 is not.
    reduced.dmPublic.dmPaperSize = 2000;
    reduced.pvOutputPaperSize = 300;
    EXPECT_TRUE(CDlgUser::UsesMedium(reduced, 300));
    EXPECT_FALSE(CDlgUser::UsesMedium(reduced, 2000));
}

TEST_F(MediaDefinition, AMediumUsedByAFavouriteOrAlsoInUseIsKept) {
    add(u"Favoured");
    add(u"Current");
    // A favourite on the first medium, and the settings on the second.
    auto favourite = std::make_unique<FavoriteRecord>();
    // The snapshot fills the record from the current settings, so only the medium has to be
    // changed to make a valid favourite.
    settings->SnapshotUserSetting(favourite.get());
    favourite->devMode.dmPublic.dmPaperSize = int16_t(idOf(0));
    DWORD favouriteId = 0;
    ASSERT_EQ(settings->AddFavorite(u"Labels", u"", favourite.get(), &favouriteId, 0), CUcf::kAddStored);
    auto* d = reinterpret_cast<DriverDevMode*>(settings->GetDevMode());
    // Moves the settings to the second medium, so that the first is held by the favourite alone
    // and the favourite's own message must come.
    d->dmPublic.dmPaperSize = int16_t(idOf(1));
    run([&](HWND dialog) {
        vkr::robot::select(item(dialog, kList), 0);
        vkr::robot::click(item(dialog, kDelete));
    });
    // Now the settings use the favourite's medium as well.
    d->dmPublic.dmPaperSize = int16_t(idOf(0));
    run([&](HWND dialog) {
        vkr::robot::select(item(dialog, kList), 0);
        vkr::robot::click(item(dialog, kDelete));
    });
    // Neither attempt deletes anything. The texts of both runs are compared together, and the
    // double blank in the first belongs to the expected text.
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(texts(), (std::vector<std::u16string>{
                           u"This media definition is specified in \"Favorite Setting\" and cannot be deleted.\nChange "
                           u"the  media name selected in \"Favorite Setting\" and try again.",
                           u"This media definition cannot be deleted because it is selected/used in \"General\" and "
                           u"\"Favorite Setting\".\nChange the media name selected/used in \"General\" and \"Favorite "
                           u"Setting\" to a different media name and then try deleting again."}));
}

TEST_F(MediaDefinition, ExportWritesTheFileAndCancelWritesNothing) {
    add(u"First");
    add(u"Second & <third>");
    run([&](HWND d) { vkr::robot::click(item(d, kExport)); }); // no answer: the dialog is cancelled
    // A cancelled file dialog must leave neither a file nor a message behind.
    EXPECT_EQ(GetFileAttributesW(kExportPath.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(texts().empty());
    vkr::robot::answerNextFileDialog(kExportPath);
    run([&](HWND d) { vkr::robot::click(item(d, kExport)); });
    std::vector<MediaSettingRecord> read;
    // Fatal, as is the size check after it, because the second record is indexed next. Its name
    // holds characters that XML must escape, so it proves both the writing and the reading.
    ASSERT_EQ(ReadMediaSettingFile(read, kExportPath.c_str()), 0);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].name, u"Second & <third>");
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Processing complete."}));
}

TEST_F(MediaDefinition, ImportReplacesASameNameOnceAndKeepsWhatCameBeforeABadMedium) {
    add(u"Kept");
    // Kept to show that the replacement happens in place: anything that refers to the medium by id
    // still finds it.
    const int keptId = idOf(0);
    // The same name asks once; OK replaces it under its id.
    vkr::robot::answerNextFileDialog(fileOf({medium(u"Kept", 2003, 800), medium(u"New one")}));
    vkr::robot::answerNextMessageBox(IDOK);
    run([&](HWND d) { vkr::robot::click(item(d, kImport)); });
    ASSERT_EQ(count(), 2);
    EXPECT_EQ(idOf(0), keptId);
    // Two boxes in all: the question about the name that exists already, and the closing message.
    // The new name asks nothing.
    EXPECT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts().back(), u"Processing complete.");
    // A third medium the model cannot print: the first two stay.
    vkr::robot::clearMessageBoxes();
    // The first two media of the file are taken before the third is refused for its quality, so
    // the count goes from 2 to 4 and the failure message still appears.
    MediaSettingRecord plainQuality = medium(u"C", 2000);
    plainQuality.quality = 2;
    vkr::robot::answerNextFileDialog(fileOf({medium(u"A"), medium(u"B"), plainQuality}));
    run([&](HWND d) { vkr::robot::click(item(d, kImport)); });
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Setting import has failed."}));
    // Past the maximum: the list-full message with the number.
    vkr::robot::clearMessageBoxes();
    // One medium more than the maximum, on top of the four already stored. The import fills the
    // list to the maximum and then stops with the message that names the number.
    std::vector<MediaSettingRecord> many;
    for (int i = 0; i <= maximum(); ++i)
        many.push_back(medium(u"Many " + vkr::toUtf16(std::to_string(i))));
    vkr::robot::answerNextFileDialog(fileOf(many));
    run([&](HWND d) { vkr::robot::click(item(d, kImport)); });
    EXPECT_EQ(count(), maximum());
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Setting import has failed.The maximum number of settings is " +
                                                    vkr::toUtf16(std::to_string(maximum())) + u"."}));
}

} // namespace
