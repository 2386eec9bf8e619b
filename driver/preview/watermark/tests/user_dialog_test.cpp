// The user-defined watermarks dialog played by the robot through Previewpane's export.
#include "wm_fixture.h"

#include <vkr/robot.h>

#include <thread>

using namespace wmtest;

namespace {

using DialogFn = WatermarkRecord* (*)(HWND, HINSTANCE, const WatermarkRecord*, int16_t*, int16_t*, int, SIZE,
                                      const RECT*, void*, const WCHAR*, void*);

// Holds what the dialog takes and changes: a one-record array, its count and the selected index.
// The export writes count and selected back through pointers, so tests read them after run
// returns.
class UserDialog : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ui = loadUiTexts();
        ASSERT_NE(ui, nullptr);
        WatermarkRecord r{};
        r.resourceId = 16100;
        r.kind = 3;
        std::u16string name = u"Draft", thumb = u"C:\\WM\\p0.SWB";
        // The copies leave out the terminators; the zeroed record supplies them.
        std::copy(name.begin(), name.end(), r.name);
        std::copy(thumb.begin(), thumb.end(), r.thumbnailPath);
        records.push_back(r);
        // The robot's list of message boxes is shared, so it is emptied for a test that counts its
        // own.
        vkr::robot::clearMessageBoxes();
    }
    void TearDown() override {
        if (ui)
            FreeLibrary(ui);
        Fixture::TearDown();
    }
    // Runs the dialog with the robot's part on a thread of its own.
    template <typename Play>
    WatermarkRecord* run(Play play, HINSTANCE module, const WCHAR* help = nullptr,
                         void* callbacks = nullptr) {
        // The export returns only when the dialog closes, so the clicks must come from a second
        // thread. Each play has to end by pressing item 1 or 2, or the call never comes back. A
        // failed ASSERT in here leaves just this lambda, not the test.
        std::thread robot([&] {
            HWND d = vkr::robot::waitForDialog(16360);
            ASSERT_NE(d, nullptr);
            play(d);
        });
        WatermarkRecord* out =
            entry<DialogFn>("PreWaterAddDeleteDlg")(nullptr, module, records.data(), &count, &selected, 10,
                                                    {1000, 1000}, &margins, nullptr, help, callbacks);
        // The thread uses play and other locals by reference, so it must finish before they go out
        // of scope.
        robot.join();
        return out;
    }
    // The answered array is a locked global memory block that the caller owns: its handle is
    // looked up from the pointer, unlocked and then freed.
    static void release(WatermarkRecord* r) {
        HGLOBAL h = GlobalHandle(r);
        GlobalUnlock(h);
        GlobalFree(h);
    }
    HINSTANCE ui = nullptr;
    std::vector<WatermarkRecord> records;
    int16_t count = 1, selected = 0;
    RECT margins{};
};

} // namespace

// The name field holds 30 characters, so the 31st is lost, and the text field follows the name as
// it is typed. Button 16371 stays disabled until there is a name. Pressing OK without using that
// button still saves the entry.
TEST_F(UserDialog, TypedNameIsCutAndFillsTheTextWhichOkSaves) {
    WatermarkRecord* out = run(
        [&](HWND d) {
            HWND name = vkr::robot::item(d, 16366), field = vkr::robot::item(d, 16369);
            EXPECT_EQ(vkr::robot::checkState(vkr::robot::item(d, 16362)), UINT(BST_CHECKED));
            EXPECT_FALSE(vkr::robot::enabled(vkr::robot::item(d, 16371)));
            vkr::robot::type(name, std::u16string(31, u'w'));
            EXPECT_EQ(vkr::robot::text(name), std::u16string(30, u'w'));
            EXPECT_EQ(vkr::robot::text(field), std::u16string(30, u'w'));
            EXPECT_TRUE(vkr::robot::enabled(vkr::robot::item(d, 16371)));
            vkr::robot::click(vkr::robot::item(d, 1));
        },
        ui);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(count, 2);
    // The new record is added after the caller's one, so the count grows to 2 and index 1 becomes
    // the selection.
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(std::u16string(out[1].name), std::u16string(30, u'w'));
    EXPECT_EQ(+out[1].kind, 0);
    EXPECT_EQ(+out[1].resourceId, 0);
    EXPECT_TRUE(fs::exists(host(out[1].bitmapPath)));
    EXPECT_EQ(std::u16string(records[0].name), u"Draft"); // the caller's array is left alone
    release(out);
}

TEST_F(UserDialog, CancelAnswersNullAndDeletesWhatSaveMade) {
    std::u16string made;
    WatermarkRecord* out = run(
        [&](HWND d) {
            vkr::robot::type(vkr::robot::item(d, 16366), u"Mark");
            vkr::robot::click(vkr::robot::item(d, 16371));
            // The list shows the new name alone, although the caller's array already holds
            // "Draft".
            EXPECT_EQ(vkr::robot::items(vkr::robot::item(d, 16364)), std::vector<std::u16string>{u"Mark"});
            // The file has to be looked up while the dialog is open, as Cancel is expected to
            // delete it.
            for (const auto& f : folderFiles())
                if (f.ends_with(".WBF"))
                    made = wide(f);
            vkr::robot::click(vkr::robot::item(d, 2));
        },
        ui);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count, 1);
    // Proves that saving did write a file, so its absence afterwards means it was deleted.
    ASSERT_FALSE(made.empty());
    EXPECT_FALSE(fs::exists(host(u"C:\\WM\\" + made)));
}

TEST_F(UserDialog, MissingModuleIsReported) {
    HWND owner =
        CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // No robot thread is needed: without a module no dialog opens, and the call returns null after
    // its message box, which the robot records.
    EXPECT_EQ(entry<DialogFn>("PreWaterAddDeleteDlg")(owner, nullptr, records.data(), &count, &selected, 10,
                                                      {}, &margins, nullptr, nullptr, nullptr),
              nullptr);
    auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Couldn't Open Resource");
    EXPECT_EQ(boxes[0].caption, u"Error!");
    DestroyWindow(owner);
}

TEST_F(UserDialog, HelpGoesThroughTheCallerOrWinHelp) {
    WCHAR chm[261] = u"C:\\Help\\vkr.chm";
    RecordingHelp table = recordingHelp();
    // The list of calls is global and may hold entries from an earlier test.
    gHelpCalls.clear();
    HWND nameField = nullptr;
    run(
        [&](HWND d) {
            nameField = vkr::robot::item(d, 16366);
            vkr::robot::click(vkr::robot::item(d, 16373));
            vkr::robot::click(nameField);
            vkr::robot::help(nameField);
            vkr::robot::click(vkr::robot::item(d, 2));
        },
        ui, chm, &table);
    // With a .chm file both requests go to the caller's table: the Help button through slot 1 with
    // its topic number, F1 through slot 2 with a map from controls to topics.
    ASSERT_EQ(gHelpCalls.size(), 2u);
    EXPECT_EQ(gHelpCalls[0].slot, 1);
    EXPECT_EQ(gHelpCalls[0].value, 5632);
    EXPECT_EQ(gHelpCalls[0].file, u"C:\\Help\\vkr.chm");
    EXPECT_EQ(gHelpCalls[1].slot, 2);
    EXPECT_EQ(gHelpCalls[1].value, 12);
    // F1 goes to the control with the keyboard focus.
    EXPECT_EQ(GetParent(gHelpCalls[1].target), GetParent(nameField));
    EXPECT_EQ(topicOf(gHelpCalls[1].topics, 16366), 5648);

    WCHAR hlp[261] = u"C:\\Help\\vkr.hlp";
    // With a .hlp file the same button goes to WinHelp instead, even though the caller's table is
    // passed again; the table's count therefore stays at 2.
    vkr::robot::clearHelpRequests();
    run(
        [&](HWND d) {
            vkr::robot::click(vkr::robot::item(d, 16373));
            vkr::robot::click(vkr::robot::item(d, 2));
        },
        ui, hlp, &table);
    auto requests = vkr::robot::helpRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, UINT(HELP_CONTEXT));
    EXPECT_EQ(requests[0].data, 5632u);
    EXPECT_EQ(gHelpCalls.size(), 2u);
}
