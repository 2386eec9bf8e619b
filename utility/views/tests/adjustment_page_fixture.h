// What the tests of the timer and adjustment pages share: a plug-in installed on a machine, loaded into
// the test host with a recording manager, the manager calls that changed the printer, the boxes shown,
// and a modal dialog driven by the robot while the page's handler runs it.
#pragma once

#include "host_harness.h"

#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include "c_lang_res_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vkr::views::testing {

// Each key is in the list of keys and the English file holds its English default (CR LF read as LF).
inline void ExpectEnglishDefaults(const std::string& plugin, LPCWSTR section,
                                  const std::vector<std::pair<LPCWSTR, LPCWSTR>>& rows) {
    std::ifstream keyFile(VKR_LANG_KEYS);
    std::vector<std::string> keys;
    for (std::string line; std::getline(keyFile, line);)
        keys.push_back(line.substr(0, line.find_last_not_of("\r ") + 1));
    vkr::testing::Machine machine;
    InstallPlugin(machine, plugin);
    CLangResMgr english;
    ASSERT_EQ(english.SetLanguage(kUtilityLangFolder, 0x0409), 2);
    english.LoadSection(section);
    ASSERT_EQ(english.LoadCommonSections(), 0);
    for (const auto& [key, text] : rows) {
        const std::string k = vkr::toUtf8(std::u16string(key));
        SCOPED_TRACE(k);
        EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end());
        CString found;
        english.GetString(key, found);
        std::u16string file = found.str();
        for (size_t at; (at = file.find(u"\r\n")) != std::u16string::npos;)
            file.erase(at, 1);
        EXPECT_EQ(file, std::u16string(text));
    }
}

class AdjustmentPage : public ::testing::Test {
protected:
    explicit AdjustmentPage(std::string plugin) : plugin_(std::move(plugin)) {}

    void SetUp() override {
        vkr::robot::clearMessageBoxes();
        path = InstallPlugin(machine, plugin_);
        host = std::make_unique<HostHarness>();
        host->BindRecordingManager();
    }
    void TearDown() override { host.reset(); }

    void LoadAndEnter() {
        ASSERT_EQ(host->Load(path.c_str()), 1);
        ASSERT_EQ(host->Enter(), 1);
    }
    // The calls that change what the printer or the file holds, in order.
    std::vector<std::string> Changes() const {
        std::vector<std::string> out;
        for (const auto& c : host->Recording().calls)
            if (c.rfind("SetUpdateList", 0) == 0 || c.rfind("UpdateBackupValue", 0) == 0 ||
                c.rfind("SendPrnFile", 0) == 0 || c == "ClearUpdateList" || c == "UpdateCalibrix")
                out.push_back(c);
        return out;
    }
    // The texts of the boxes shown, line breaks as the built-in English texts have them.
    static std::vector<std::u16string> BoxTexts() {
        std::vector<std::u16string> out;
        for (const auto& b : vkr::robot::messageBoxes()) {
            std::u16string text = b.text;
            for (size_t at; (at = text.find(u"\r\n")) != std::u16string::npos;)
                text.erase(at, 1);
            out.push_back(text);
        }
        return out;
    }
    // Clicks the page's button; while its handler runs, the robot plays the user in each dialog of the
    // template that opens, one function a dialog, in order. A dialog that never comes fails the test.
    void ClickWithDialogs(int button, int dialogTemplate, std::vector<std::function<void(HWND)>> users) {
        std::atomic<bool> done{false};
        std::thread robot([&] {
            for (auto& user : users) {
                HWND dialog = vkr::robot::waitForDialog(dialogTemplate);
                if (!dialog) {
                    ADD_FAILURE() << "dialog " << dialogTemplate << " did not open";
                    return;
                }
                user(dialog);
                // Gone before the next one is looked for, so a second round finds the new window.
                EXPECT_TRUE(vkr::robot::waitGone(dialog));
            }
            // A dialog beyond those expected is a fault; cancelling it lets the handler return.
            while (!done) {
                if (HWND extra = vkr::robot::waitForDialog(dialogTemplate, 50)) {
                    ADD_FAILURE() << "an unexpected dialog " << dialogTemplate << " opened";
                    vkr::robot::click(vkr::robot::item(extra, IDCANCEL));
                    vkr::robot::waitGone(extra);
                }
            }
        });
        EXPECT_TRUE(vkr::robot::click(host->Control(button)));
        done = true;
        robot.join();
    }

    // The FORMVIEWDLL_ names the installed library does not export.
    std::vector<std::string> MissingExports() const {
        static const char* const kNames[] = {
            "FORMVIEWDLL_Initialize",      "FORMVIEWDLL_InitializeEngine",
            "FORMVIEWDLL_Finalize",        "FORMVIEWDLL_GetActiveView",
            "FORMVIEWDLL_ChangeMenuState", "FORMVIEWDLL_GetPluginInfo",
            "FORMVIEWDLL_ReadCalibrixs",   "FORMVIEWDLL_SetDefaltDataToPluginDataMgr",
            "FORMVIEWDLL_GetDependPluginData", "FORMVIEWDLL_UpdatePrinter",
            "FORMVIEWDLL_InitializeUpdatePrinter"};
        std::vector<std::string> missing;
        HMODULE module = LoadLibraryW(path.c_str());
        if (!module)
            return {"the library itself"};
        for (const char* name : kNames)
            if (!GetProcAddress(module, name))
                missing.push_back(name);
        FreeLibrary(module);
        return missing;
    }

    vkr::testing::Machine machine;
    std::u16string path;
    std::unique_ptr<HostHarness> host;

private:
    std::string plugin_;
};

} // namespace vkr::views::testing
