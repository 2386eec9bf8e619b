// The import and export dialog and the import's wait box, driven as a user does through the runner of
// the utility dialogs; the wait box on the virtual clock.
#include "utility_dialogs.h"

#include "settings_transfer_file.h"

#include "pages/tests/ui_fixture.h"
#include "vkr/clock.h"
#include "vkr/robot.h"

#include <commdlg.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using vkr::robot::item;

namespace {

class ExpImpDialogTest : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        bindEnglish();
        res = std::make_unique<UtilCommon::CUtilRes>(resources);
        currentSettings = std::make_unique<CDlgControl>(nullptr, 0);
        state.currentSettings = currentSettings.get();
        fs::create_directories(machine.path(u"C:\\out"));
    }
    void TearDown() override {
        res.reset();
        UiSettings::TearDown();
    }
    INT_PTR run(int templateId, const std::function<void(HWND)>& user) {
        std::atomic<bool> done{false};
        std::thread robot([&] {
            struct Done {
                std::atomic<bool>& flag;
                ~Done() { flag = true; }
            } mark{done};
            HWND dialog = vkr::robot::waitForDialog(templateId);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        const INT_PTR result = UtilCommon::RunUtilityDialog(templateId, nullptr, res.get(), &state);
        // A key that ended the dialog may leave its release queued here, and the robot waits until this
        // thread has taken its input: the queue is pumped until the robot is done (its waits are bounded).
        while (!done) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        robot.join();
        return result;
    }
    std::vector<std::u16string> messageTexts() {
        std::vector<std::u16string> out;
        for (const auto& box : vkr::robot::messageBoxes())
            out.push_back(box.text);
        return out;
    }
    // The printer's monitoring key is there: an import starts no monitor program.
    void knownToTheMonitor() {
        const std::u16string key = std::u16string(kWlnTargetList) + u"\\P0000000000000003";
        HKEY target = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &target, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(target, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(printerName.c_str()),
                       DWORD((printerName.size() + 1) * 2));
        RegCloseKey(target);
    }
    // True when the file dialog answer queued last is still waiting: no file dialog was shown. It is
    // taken here either way.
    static bool fileAnswerUnused() {
        WCHAR path[260] = {};
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.lpstrFile = path;
        dialog.nMaxFile = 260;
        return GetSaveFileNameW(&dialog) != FALSE;
    }
    std::unique_ptr<UtilCommon::CUtilRes> res;
    std::unique_ptr<CDlgControl> currentSettings;
};

} // namespace

TEST_F(ExpImpDialogTest, EnterExportsToTheChosenFile) {
    vkr::robot::answerNextFileDialog(u"C:\\out\\dialog.bsf");
    const INT_PTR result = run(7900, [](HWND d) {
        EXPECT_TRUE(vkr::robot::enabled(item(d, 7902)));
        EXPECT_TRUE(vkr::robot::enabled(item(d, 7903)));
        vkr::robot::key(d, VK_RETURN);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(messageTexts(), std::vector<std::u16string>{u"Processing complete."});
    const fs::path file = machine.path(u"C:\\out\\dialog.bsf");
    ASSERT_TRUE(fs::exists(file));
    const std::string check =
        "python3 '" + std::string(VKR_BSF_READER) + "' '" + file.string() + "' > /dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(ExpImpDialogTest, ACancelledImportQuestionKeepsTheDialogOpenAndEscapeCloses) {
    vkr::robot::answerNextMessageBox(IDCANCEL);
    vkr::robot::answerNextFileDialog(u"C:\\out\\unused.bsf");
    const INT_PTR result = run(7900, [](HWND d) {
        vkr::robot::click(item(d, 7903));
        EXPECT_TRUE(vkr::robot::visible(d)) << "still open";
        // What the Escape key sends.
        SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(result, IDCANCEL);
    const std::vector<vkr::robot::MessageBoxRecord> boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Import/Export Settings");
    EXPECT_EQ(boxes[0].type & 0xF, UINT(MB_OKCANCEL));
    EXPECT_EQ(boxes[0].answer, IDCANCEL);
    EXPECT_TRUE(fileAnswerUnused()) << "no file dialog after the question";
}

TEST_F(ExpImpDialogTest, WithoutAdministeringTheExportAsksFirst) {
    // The user may print but not administer the printer: the status monitor values cannot be written.
    machine.setSetting("user_admin", "0");
    const std::u16string question =
        u"Export driver preferences. Some of the settings will not be exported "
        u"because you lack administrative privileges.\nAre you sure that you want "
        u"to continue?";
    for (const int answer : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(answer);
        vkr::robot::clearMessageBoxes();
        vkr::robot::answerNextMessageBox(answer);
        vkr::robot::answerNextFileDialog(u"C:\\out\\user.bsf");
        bool openAfterQuestion = false;
        const INT_PTR result = run(7900, [&](HWND d) {
            vkr::robot::click(item(d, 7902));
            openAfterQuestion = IsWindow(d) && vkr::robot::visible(d);
            if (openAfterQuestion)
                SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
        });
        const std::vector<vkr::robot::MessageBoxRecord> boxes = vkr::robot::messageBoxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].text, question);
        EXPECT_EQ(boxes[0].caption, u"Import/Export Settings");
        EXPECT_EQ(boxes[0].type & 0xF, UINT(MB_OKCANCEL));
        if (answer == IDCANCEL) {
            EXPECT_TRUE(openAfterQuestion);
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(fileAnswerUnused()) << "no file dialog after Cancel";
            EXPECT_FALSE(fs::exists(machine.path(u"C:\\out\\user.bsf")));
        } else {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(boxes.back().text, u"Processing complete.");
            EXPECT_TRUE(fs::exists(machine.path(u"C:\\out\\user.bsf")));
        }
    }
}

TEST_F(ExpImpDialogTest, AnImportAppliesTheLastUserSavedSetting) {
    // Three user-saved settings and the two kind-7 ones: the one at position 5 - 2 - 1 = 2 is applied.
    auto add = [&](const char16_t* name, int16_t kind, int16_t copies) {
        FavoriteRecord r{};
        settings->SnapshotUserSetting(&r);
        r.devMode.pvSettingSource = kind;
        r.devMode.dmPublic.dmCopies = copies;
        DWORD id = 0;
        ASSERT_EQ(settings->AddFavorite(name, u"", &r, &id, 0), CUcf::kAddStored);
    };
    knownToTheMonitor();
    add(u"Second default", 7, 8);
    add(u"One", 2, 2);
    add(u"Two", 2, 3);
    add(u"Three", 2, 4);
    int n = 0, k = 0;
    settings->GetFavoriteCount(&n);
    settings->GetKind7FavoriteCount(&k);
    ASSERT_EQ(n, 5);
    ASSERT_EQ(k, 2);
    SettingsTransferRequest request{};
    request.settings = settings;
    request.resources = resources;
    ASSERT_EQ(ExportSettingsFile(&request, u"C:\\out\\five.bsf"), 1);
    settings->GetDevMode()->dmPublic.dmCopies = 1;
    vkr::robot::answerNextMessageBox(IDOK);
    vkr::robot::answerNextFileDialog(u"C:\\out\\five.bsf");
    const INT_PTR result = run(7900, [](HWND d) { vkr::robot::click(item(d, 7903)); });
    EXPECT_EQ(result, IDOK);
    const FavoriteRecord* applied = settings->FavoriteAt(2);
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(settings->GetDevMode()->dmPublic.dmCopies, applied->devMode.dmPublic.dmCopies);
    EXPECT_EQ(messageTexts().back(), u"Processing complete.");
}

TEST_F(ExpImpDialogTest, AnImportOverAUserPaperFallsBackToAModelPaper) {
    // A user paper of id 3005 selected, no saved setting of kind 7.
    UserMediaRecord record{};
    std::u16string(u"Tag 40 x 60").copy(record.name, 63);
    int base = 0, papers = 0;
    ASSERT_TRUE(settings->GetPaperSizeAt0(0, &base));
    settings->GetPaperSizeCount(&papers);
    record.baseId = uint16_t(base);
    record.unit = 1;
    record.width = 400;
    record.length = 600;
    ASSERT_EQ(settings->AddUserMedia(&record, 0), 1);
    int users = 0;
    settings->GetUserMediaCount(&users);
    ASSERT_GT(users, 0);
    settings->UserMediaAt(WORD(users - 1))->id = 3005;
    settings->SetPaperIndex(papers + users - 1);
    settings->GetDevMode()->dmPublic.dmPaperSize = 3005;
    ASSERT_TRUE(settings->IsPaperIndexOutOfRange());
    // The installed saved settings of kind 7 go.
    int saved = 0;
    settings->GetFavoriteCount(&saved);
    for (int i = saved - 1; i >= 0; --i)
        if (const FavoriteRecord* f = settings->FavoriteAt(WORD(i));
            f != nullptr && f->devMode.pvSettingSource == 7) {
            ASSERT_TRUE(settings->DeleteFavorite(std::u16string(f->name).c_str()));
        }
    int kind7 = 0;
    settings->GetKind7FavoriteCount(&kind7);
    ASSERT_EQ(kind7, 0);
    const int expected = settings->GetFallbackPaperSizeIndex();
    int expectedId = 0;
    ASSERT_TRUE(settings->GetPaperSizeId(WORD(expected), &expectedId));
    knownToTheMonitor();
    SettingsTransferRequest request{};
    request.settings = settings;
    request.resources = resources;
    ASSERT_EQ(ExportSettingsFile(&request, u"C:\\out\\user-paper.bsf"), 1);
    vkr::robot::answerNextMessageBox(IDOK);
    vkr::robot::answerNextFileDialog(u"C:\\out\\user-paper.bsf");
    EXPECT_EQ(run(7900, [](HWND d) { vkr::robot::click(item(d, 7903)); }), IDOK);
    EXPECT_EQ(messageTexts().back(), u"Processing complete.");
    EXPECT_EQ(settings->GetPaperIndex(), expected);
    EXPECT_EQ(settings->GetDevMode()->dmPublic.dmPaperSize, expectedId);
    EXPECT_FALSE(settings->IsPaperIndexOutOfRange());
}

// The wait box polls the status-information module every 3 s of the process clock.
class WaitBox : public ExpImpDialogTest {
protected:
    void SetUp() override {
        ExpImpDialogTest::SetUp();
        vkr::clock::setVirtual(true);
    }
    void TearDown() override {
        vkr::clock::setVirtual(false);
        ExpImpDialogTest::TearDown();
    }
    size_t polls() {
        std::ifstream in(machine.root() / "log" / "wlx.log");
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.rfind("request 3 ", 0) == 0;
        return n;
    }
    // Advances the clock one poll interval at a time, each once the box has polled or gone, until it is
    // gone; the polls it made.
    size_t runOut(HWND box, size_t limit) {
        // The box starts polling on a message it posts to itself: two sends served by its thread in turn
        // put that message between them.
        SendMessageW(box, WM_NULL, 0, 0);
        SendMessageW(box, WM_NULL, 0, 0);
        // An interval that passed before the box set its timer is not seen by it: the clock moves on
        // again when no poll came within a second, which a poll that was merely slow survives (the box
        // gives up after its count of polls, however many intervals passed).
        for (size_t tick = 1; tick <= limit && IsWindow(box); ++tick) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (polls() < tick && IsWindow(box) && std::chrono::steady_clock::now() < deadline) {
                vkr::clock::advance(3000);
                const auto step = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                while (polls() < tick && IsWindow(box) && std::chrono::steady_clock::now() < step)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (IsWindow(box) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return polls();
    }
    INT_PTR wait(const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND box = vkr::robot::waitForDialog(kImportWaitDialog);
            ASSERT_NE(box, nullptr);
            user(box);
        });
        const INT_PTR result =
            resources->DialogBoxParam(kImportWaitDialog, nullptr, CImpWaitUI::DialogProc, LPARAM(&state));
        robot.join();
        return result;
    }
};

TEST_F(WaitBox, EndsWithOkWhenTheMonitorBecomesKnown) {
    machine.setSetting("wlx_result_sequence", "0,0,0,1");
    size_t ticks = 0;
    const INT_PTR result = wait([&](HWND box) {
        vkr::robot::key(box, VK_ESCAPE);
        EXPECT_TRUE(IsWindow(box)) << "Escape does nothing";
        ticks = runOut(box, 25);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ticks, 4u);
}

TEST_F(WaitBox, GivesUpAfterTwentyPolls) {
    machine.setSetting("wlx_result_sequence", "0");
    size_t ticks = 0;
    const INT_PTR result = wait([&](HWND box) { ticks = runOut(box, 25); });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(ticks, 20u);
}
