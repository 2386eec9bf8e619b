// The import and export dialog and the import's wait box, driven as a user does through the runner of
// the utility dialogs; the wait box on the virtual clock.
#include "utility_dialogs.h"

#include "settings_transfer_file.h"

#include "pages/tests/ui_fixture.h"
#include "vkr/clock.h"
#include "vkr/robot.h"

#include <filesystem>
#include <fstream>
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
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(templateId);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        const INT_PTR result = UtilCommon::RunUtilityDialog(templateId, nullptr, res.get(), &state);
        robot.join();
        return result;
    }
    std::vector<std::u16string> messageTexts() {
        std::vector<std::u16string> out;
        for (const auto& box : vkr::robot::messageBoxes())
            out.push_back(box.text);
        return out;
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
    // The printer's monitoring key is there: the import starts no monitor program.
    const std::u16string key = std::u16string(kWlnTargetList) + u"\\P0000000000000003";
    HKEY target = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(target, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(printerName.c_str()),
                   DWORD((printerName.size() + 1) * 2));
    RegCloseKey(target);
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
