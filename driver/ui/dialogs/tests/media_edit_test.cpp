// The media edit dialog and its advanced colour dialog driven as a user does.
#include "dialogs/c_dlg_user.h"
#include "dialogs/c_dlg_user_adv.h"
#include "dialogs/c_dlg_user_edit.h"
#include "entry/c_ox_res.h"
#include "user_media_fixture.h"
#include "vkr/robot.h"

#include <commctrl.h>

#include <functional>
#include <thread>

namespace {

using vkr::robot::item;

// Drives the media edit dialog and the advanced colour dialog opened from it, then reads the
// stored media records back. Unlike a dialog with a single Close button, the edit dialog must be
// ended by the test itself, with OK to store or Cancel to drop the changes. The first tests cover
// names, units, cutting, coating and the way in from the definition dialog. The AdvancedColour
// fixture adds a third level, in which each modal dialog is worked by a thread started before the
// click that opens it.
constexpr int kName = 4513, kWidth = 4515, kLength = 4518, kCoating = 4529, kAdvanced = 4532, kHandling = 2183,
              kCut = 2170, kPicture = 4548, kOk = 4542, kCancel = 4543;
const std::u16string kShortText = u"Set a value of less than 15 mm / 0.59 inch as the media length. Cannot perform auto "
                                  u"cutting because the paper may jam.";

// The dialog's result is kept in a member, since run itself returns nothing. The helpers choose
// list entries by their codes, because positions depend on what the model offers.
class MediaEdit : public UserMediaFixture {
protected:
    // Opens the edit dialog for the selected medium (-1: a new one); `user` ends it.
    void run(const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kMediaEditTemplate);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        result = resources->DialogBoxParamW(kMediaEditTemplate, nullptr, CDlgUserEdit::DialogProc, LPARAM(&state));
        robot.join();
    }
    // Hides the fixture's add to give coating and quality defaults, then passes the finished
    // record on to it.
    void add(const std::u16string& name, int coating = 2003, int quality = 1) {
        MediaSettingRecord r = medium(name, coating);
        r.quality = int16_t(quality);
        UserMediaFixture::add(r);
    }
    // The record is cleared first, so if the read fails the expectation reports it and the caller
    // gets zeros.
    UserMediaRecord record(int position) {
        UserMediaRecord u{};
        EXPECT_TRUE(settings->GetUserMediaRecord(WORD(position), &u, sizeof u));
        return u;
    }
    // Sizes are in tenths of a millimetre; dimension 0 is the width.
    int sizeOf(int position, int dimension) {
        int32_t size[2] = {};
        settings->GetUserMediaSize(WORD(position), size, sizeof size);
        return size[dimension];
    }
    static int dataAt(HWND combo, int index) { return int(SendMessageW(combo, CB_GETITEMDATA, WPARAM(index), 0)); }
    static int selectedData(HWND combo) { return dataAt(combo, vkr::robot::selection(combo)); }
    // Returns -1 when no entry carries the code, for example when the model does not offer it.
    static int indexOfData(HWND combo, int value) {
        for (int i = 0; i < int(SendMessageW(combo, CB_GETCOUNT, 0, 0)); ++i)
            if (dataAt(combo, i) == value)
                return i;
        return -1;
    }
    // Types into an edit and leaves it for the picture, as the user moves on.
    static void enter(HWND dialog, int edit, std::u16string_view text) {
        vkr::robot::type(item(dialog, edit), text);
        // The click takes the focus off the edit. The dialog checks and reformats a value when its
        // edit is left, so without it the typed text would stay as it is.
        vkr::robot::click(item(dialog, kPicture));
    }
    INT_PTR result = 0;
};

TEST_F(MediaEdit, ANewMediumTakesTheFirstFreeNumberedName) {
    std::u16string first, second, title;
    run([&](HWND d) {
        first = vkr::robot::text(item(d, kName));
        title = vkr::robot::text(d);
        vkr::robot::click(item(d, kOk));
    });
    EXPECT_EQ(first, u"Media Definition1");
    EXPECT_EQ(title, u"New");
    EXPECT_EQ(result, -1);
    ASSERT_EQ(count(), 1);
    // OK makes the new medium the selected one, which is why the next run opens it for editing
    // instead of creating another.
    EXPECT_EQ(state.selectedUserMedia, idOf(0));
    run([&](HWND d) {
        second = vkr::robot::text(item(d, kName));
        title = vkr::robot::text(d);
        vkr::robot::click(item(d, kCancel));
    });
    // The medium just made is opened for editing, under its name.
    EXPECT_EQ(second, u"Media Definition1");
    EXPECT_EQ(title, u"Edit");
    // Back to no selection: a new medium is named again, and since number 1 is taken it gets
    // number 2. Cancel then leaves the count at 1.
    state.selectedUserMedia = -1;
    run([&](HWND d) {
        second = vkr::robot::text(item(d, kName));
        vkr::robot::click(item(d, kCancel));
    });
    EXPECT_EQ(second, u"Media Definition2");
    EXPECT_EQ(count(), 1);
    // The colour dialog's way to the medium ends with the dialog.
    EXPECT_EQ(state.mediaEditState, nullptr);
}

TEST_F(MediaEdit, AModelNameIsRefusedAndAUserNameIsOverwrittenAfterTheQuestion) {
    add(u"Existing", 2003);
    const int existing = idOf(0);
    bool stillOpen = false, okBlank = true;
    // The answers are used in the order they are queued, so they must follow the order in which
    // the boxes appear.
    vkr::robot::answerNextMessageBox(IDOK); // the model-name message
    vkr::robot::answerNextMessageBox(IDOK); // the overwrite question
    run([&](HWND d) {
        vkr::robot::type(item(d, kName), u"   ");
        // A name of blanks alone must disable OK.
        okBlank = vkr::robot::enabled(item(d, kOk));
        // The blanks at the end must not hide that this is one of the model's own names.
        vkr::robot::type(item(d, kName), u"Plain Paper  ");
        vkr::robot::click(item(d, kOk));
        // Read after the refusal: the dialog has to stay open so that the user can type another
        // name.
        stillOpen = vkr::robot::visible(d);
        vkr::robot::type(item(d, kName), u"Existing");
        vkr::robot::select(item(d, kCoating), indexOfData(item(d, kCoating), 2012));
        vkr::robot::click(item(d, kOk));
    });
    EXPECT_FALSE(okBlank);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(texts(), (std::vector<std::u16string>{
                           u"This media name is defined in driver and cannot be overwritten.\nSave the media definition "
                           u"under a different name.",
                           u"Do you want to overwrite the previous setting?"}));
    // One medium with the same id and the new coating: the entry was overwritten in place and not
    // replaced by a second one.
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(idOf(0), existing);
    EXPECT_EQ(record(0).user228, 2012u);
}

TEST_F(MediaEdit, InchesAreShownWithTwoDecimalsAndStoredInTenthMillimetres) {
    settings->SetMetricUnits(0);
    std::u16string shown, range;
    run([&](HWND d) {
        enter(d, kWidth, u"4");
        shown = vkr::robot::text(item(d, kWidth));
        range = vkr::robot::text(item(d, 4549));
        vkr::robot::click(item(d, kOk));
    });
    EXPECT_EQ(shown, u"4.00");
    EXPECT_EQ(range.rfind(u"inch (", 0), 0u);
    ASSERT_EQ(count(), 1);
    // 4 inches are 101.6 mm, stored as 1016.
    EXPECT_EQ(sizeOf(0, 0), 1016);
}

TEST_F(MediaEdit, ALengthTooShortForAutoCutWarnsOnceAndTakesTheCutKindsAway) {
    settings->SetMetricUnits(1);
    std::vector<int> shortList, longList;
    int chosen = -1;
    run([&](HWND d) {
        HWND handling = item(d, kHandling);
        // Starts from handling code 0, one of the kinds that need a cut, so the short length has
        // something to take away.
        vkr::robot::select(handling, indexOfData(handling, 0));
        enter(d, kLength, u"14.9");
        // Still below 15 mm, so nothing changes and the warning must not come a second time.
        enter(d, kLength, u"14.8");
        chosen = selectedData(handling);
        for (int i = 0; i < int(SendMessageW(handling, CB_GETCOUNT, 0, 0)); ++i)
            shortList.push_back(dataAt(handling, i));
        // 15.0 is the limit itself and already long enough: the list must begin with code 0 again.
        enter(d, kLength, u"15.0");
        for (int i = 0; i < int(SendMessageW(handling, CB_GETCOUNT, 0, 0)); ++i)
            longList.push_back(dataAt(handling, i));
        vkr::robot::click(item(d, kCancel));
    });
    EXPECT_EQ(texts(), (std::vector<std::u16string>{kShortText}));
    EXPECT_EQ(vkr::robot::messageBoxes().at(0).caption, u"Settings For Paper Handling After Print");
    // The chosen code 0 is no longer offered, so the selection has moved to 2000. The list must
    // not start with a code below that either.
    EXPECT_EQ(chosen, 2000);
    ASSERT_FALSE(shortList.empty());
    EXPECT_GE(shortList.front(), 2000);
    ASSERT_FALSE(longList.empty());
    EXPECT_EQ(longList.front(), 0);
    EXPECT_EQ(count(), 0);
}

TEST_F(MediaEdit, TheCutIntervalShowsWithItsKindAndStaysWithinOneTo255) {
    settings->SetMetricUnits(1);
    bool hidden = false, shown = false;
    std::vector<std::u16string> seen;
    run([&](HWND d) {
        HWND handling = item(d, kHandling);
        vkr::robot::select(handling, indexOfData(handling, 0));
        // The interval belongs to handling code 2 only, of the two tried here; with code 0 its
        // edit is hidden.
        hidden = !vkr::robot::visible(item(d, kCut));
        vkr::robot::select(handling, indexOfData(handling, 2));
        shown = vkr::robot::visible(item(d, kCut));
        // 0 is raised to 1, 300 is lowered to 255 and 12 stays. The last one is what OK stores,
        // next to handling code 2.
        for (const char16_t* typed : {u"0", u"300", u"12"}) {
            enter(d, kCut, typed);
            seen.push_back(vkr::robot::text(item(d, kCut)));
        }
        vkr::robot::click(item(d, kOk));
    });
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(shown);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"1", u"255", u"12"}));
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(record(0).user236, 2u);
    EXPECT_EQ(record(0).user240, 12u);
}

TEST_F(MediaEdit, ACoatingChangeResetsTheQualityAndMarksTheColourDefaults) {
    // Quality 2 is stored on purpose, so that the change to 3 below can only come from the new
    // coating.
    add(u"Matte", 2003, 2);
    state.selectedUserMedia = idOf(0);
    int quality = 0;
    run([&](HWND d) {
        vkr::robot::select(item(d, kCoating), indexOfData(item(d, kCoating), 2012));
        // Read before OK, which shows that the list itself is reset at the moment the coating
        // changes.
        quality = selectedData(item(d, 4531));
        vkr::robot::answerNextMessageBox(IDOK);
        vkr::robot::click(item(d, kOk));
    });
    // Glossy label's default quality is quality mode 1.
    EXPECT_EQ(quality, 3);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(record(0).user228, 2012u);
    EXPECT_EQ(record(0).user232, 3u);
    // The flag says that the colour values are to be taken from the new coating's defaults; the
    // advanced dialog has not been opened to settle them.
    EXPECT_EQ(record(0).user244, 1u);
}

TEST_F(MediaEdit, ANewNameThroughTheDefinitionDialogKeepsTheOldMediumAndSelectsTheNew) {
    add(u"Old");
    std::vector<std::u16string> listed;
    int selected = -1;
    std::thread robot([&] {
        HWND list = vkr::robot::waitForDialog(kMediaDefinitionTemplate);
        ASSERT_NE(list, nullptr);
        vkr::robot::select(item(list, 4301), 0);
        // The click on Edit does not return until the edit dialog has ended, so a further thread
        // has to be waiting for that dialog before the click.
        std::thread editor([&] {
            HWND d = vkr::robot::waitForDialog(kMediaEditTemplate);
            ASSERT_NE(d, nullptr);
            vkr::robot::type(item(d, kName), u"New");
            vkr::robot::click(item(d, kOk));
        });
        vkr::robot::click(item(list, 4503));
        // Joined before the list is read, so that the medium saved by the edit dialog is already
        // in it.
        editor.join();
        listed = vkr::robot::items(item(list, 4301));
        selected = vkr::robot::selection(item(list, 4301));
        vkr::robot::click(item(list, 4505));
    });
    resources->DialogBoxParamW(kMediaDefinitionTemplate, nullptr, CDlgUser::DialogProc, LPARAM(&state));
    robot.join();
    // Changing the name and pressing OK adds a medium and leaves the old one as it was; the
    // selection moves to the new entry.
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"Old", u"New"}));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(state.selectedUserMedia, idOf(1));
}

// ---- The advanced colour dialog --------------------------------------------------------------------------

class AdvancedColour : public MediaEdit {
protected:
    // Opens 5199 from the edit dialog of a new medium; `user` plays on it, then both dialogs close with OK.
    void runAdvanced(const std::function<void(HWND)>& user) {
        run([&](HWND d) {
            // The same nesting as above: the click on Advanced holds this thread until the colour
            // dialog closes, so its user must already be waiting.
            std::thread inner([&] {
                HWND advanced = vkr::robot::waitForDialog(kAdvancedColourTemplate);
                ASSERT_NE(advanced, nullptr);
                user(advanced);
                vkr::robot::click(item(advanced, 5128));
            });
            vkr::robot::click(item(d, kAdvanced));
            inner.join();
            // Only this OK writes the medium, including the values chosen in the colour dialog;
            // without it there would be no record to check.
            vkr::robot::click(item(d, kOk));
        });
    }
};

TEST_F(AdvancedColour, NoCorrectionEmptiesTheListsAndTheMediumIsSavedWithout) {
    settings->SetColorKind(1);
    // Start values that the test does not expect, so they cannot pass if the dialog was never
    // reached.
    bool modeOn = true, gammaOn = true, adjustmentOn = true;
    size_t modes = 9, gammas = 9;
    runAdvanced([&](HWND a) {
        vkr::robot::click(item(a, 5065));
        modeOn = vkr::robot::enabled(item(a, 5080));
        gammaOn = vkr::robot::enabled(item(a, 5067));
        adjustmentOn = vkr::robot::enabled(item(a, 5185));
        modes = vkr::robot::items(item(a, 5080)).size();
        gammas = vkr::robot::items(item(a, 5067)).size();
    });
    EXPECT_FALSE(modeOn);
    EXPECT_FALSE(gammaOn);
    EXPECT_FALSE(adjustmentOn);
    EXPECT_EQ(modes, 0u);
    EXPECT_EQ(gammas, 0u);
    ASSERT_EQ(count(), 1);
    const UserMediaRecord u = record(0);
    EXPECT_EQ(u.user272, 1u);
    // With both lists empty there is no mode or gamma to store, and -1 takes their place. The
    // fields are unsigned, hence the casts.
    EXPECT_EQ(int32_t(u.user248), -1);
    EXPECT_EQ(int32_t(u.user252), -1);
    // Closing the advanced dialog clears the pending defaults, so its values are the medium's.
    EXPECT_EQ(u.user244, 0u);
}

TEST_F(AdvancedColour, TheDensityBarsStoreTheirLevelsAndTheNoticeShowsOnEachCheck) {
    settings->SetColorKind(1);
    runAdvanced([&](HWND a) {
        vkr::robot::click(item(a, 5063));
        // Checked, unchecked and checked again: two notices, and the adjustment ends switched on.
        vkr::robot::click(item(a, 5185));
        vkr::robot::click(item(a, 5185));
        vkr::robot::click(item(a, 5185));
        // The bars use the same scale as in the colour settings dialog: position 3 is level 80 and
        // position 7 level 100.
        vkr::robot::slide(item(a, 5243), 3);
        vkr::robot::slide(item(a, 5247), 7);
        vkr::robot::slide(item(a, 5191), -1);
    });
    const std::u16string notice = u"Changing the ink profile and brightness may affect the quality of barcode reading.";
    EXPECT_EQ(texts(), (std::vector<std::u16string>{notice, notice}));
    ASSERT_EQ(count(), 1);
    const UserMediaRecord u = record(0);
    EXPECT_EQ(u.user256, 1);
    EXPECT_EQ(u.user264, 80u);
    EXPECT_EQ(u.user268, 100u);
    // A negative brightness is kept in an unsigned field and has to be cast back to compare as -1.
    EXPECT_EQ(int32_t(u.user260), -1);
}

} // namespace
