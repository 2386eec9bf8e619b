// Fixtures of the settings pages' tests: a page in the test host with the recording manager table, and
// a page against the manager vkctl installs and the emulator on the USB bus.
#pragma once

#include "c_lang_res_mgr.h"
#include "host_harness.h"
#include "sim_fixture.h"

#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pagetest {

namespace robot = vkr::robot;
using vkr::views::testing::HostHarness;

// The language file's line breaks are CR LF, the built-in English ones LF.
inline std::u16string Lines(std::u16string text) {
    for (size_t at; (at = text.find(u"\r\n")) != std::u16string::npos;)
        text.erase(at, 1);
    return text;
}

inline std::vector<std::u16string> BoxTexts() {
    std::vector<std::u16string> out;
    for (const auto& b : robot::messageBoxes())
        out.push_back(Lines(b.text));
    return out;
}

inline std::u16string Selected(HWND list) {
    int at = robot::selection(list);
    auto items = robot::items(list);
    return at >= 0 && at < (int)items.size() ? items[(size_t)at] : std::u16string();
}

inline bool StartsWith(const std::u16string& text, const std::u16string& start) {
    return text.rfind(start, 0) == 0;
}

// The page of the built plug-in, installed in C:\Calibrix, with the recording manager.
class RecordedPage : public ::testing::Test {
protected:
    explicit RecordedPage(std::string plugin) : plugin_(std::move(plugin)) {}
    void SetUp() override {
        robot::clearMessageBoxes();
        path = vkr::views::testing::InstallPlugin(machine, plugin_);
        host = std::make_unique<HostHarness>();
        host->BindRecordingManager();
    }
    void TearDown() override { host.reset(); }

    void LoadAndEnter() {
        ASSERT_EQ(host->Load(path.c_str()), 1);
        ASSERT_EQ(host->Enter(), 1);
    }
    HWND Control(int id) const { return host->Control(id); }
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : host->Recording().calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
    // ClearUpdateList and SetUpdateList calls, in order.
    std::vector<std::string> Updates() const {
        std::vector<std::string> out;
        for (const auto& c : host->Recording().calls)
            if (c.rfind("SetUpdateList", 0) == 0 || c == "ClearUpdateList")
                out.push_back(c);
        return out;
    }
    UINT LastApplyEnable() const {
        auto m = host->Messages(UWM_APPLY_ENABLE);
        return m.empty() ? 99u : (UINT)m.back().wParam;
    }

    vkr::testing::Machine machine;
    std::u16string path;
    std::unique_ptr<HostHarness> host;

private:
    std::string plugin_;
};

inline const std::string kUsbDeviceId =
    "MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR,D4;CLS:PRINTER;BSFU:1,1,1.00,VKR2200.BSF;";
inline const char16_t kInstalled[] = u"C:\\Program Files\\Orvex\\Calibrix\\VK-R2200\\";

// The page installed by vkctl setup beside the real manager, the emulator on USB001.
class PrinterPage : public simtest::SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        robot::clearMessageBoxes();
        simtest::Result r =
            simtest::run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "USB001", "--driver", "VK-R2200"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        host.reset();
        SimMachine::TearDown();
    }
    // The emulator's [settings] items (read codes in decimal) and any further state, then the host with
    // the installed manager bound, its printer found on USB001 and its settings loaded.
    void Start(const std::string& settings, const std::string& more = "") {
        setState("[device]\nid = " + kUsbDeviceId + "\n[settings]\n" + settings + more);
        start(model("vk-r2200"), {"--usb"});
        host = std::make_unique<HostHarness>();
        ASSERT_TRUE(host->BindRealManager((std::u16string(kInstalled) + u"CalibrixManager.dll").c_str()));
        host->SetLanguage((std::u16string(kInstalled) + u"LANG").c_str(), 0x0409);
        host->SetTargetPort(u"USB001");
        ASSERT_EQ(host->table.SearchPort(u"USB001", nullptr, 1), 0);
        simtest::FastClock clock;
        ASSERT_EQ(host->table.LoadSetting(), 0);
    }
    void LoadAndEnter(const char16_t* plugin) {
        ASSERT_EQ(host->Load((std::u16string(kInstalled) + plugin).c_str()), 1);
        ASSERT_EQ(host->Enter(), 1);
    }
    int32_t Apply() {
        simtest::FastClock clock;
        return host->Apply();
    }
    HWND Control(int id) const { return host->Control(id); }
    std::map<int, int> PrinterState() {
        const std::string j = simtest::slurp(out / "printer-state.json");
        std::map<int, int> items;
        const size_t at = j.find("\"settings\": {");
        if (at == std::string::npos)
            return items;
        const std::string body = j.substr(at + 13, j.find('}', at) - at - 13);
        for (size_t p = body.find('"'); p != std::string::npos; p = body.find('"', body.find(',', p)))
            items[std::stoi(body.substr(p + 1))] = std::stoi(body.substr(body.find(':', p) + 1));
        return items;
    }
    std::string CommandsLog() { return simtest::slurp(out / "commands.log"); }

    std::unique_ptr<HostHarness> host;
};

// The profile reader drops the blanks around a value, so the file cannot carry a default's leading blank.
inline std::u16string Trimmed(std::u16string text) {
    const size_t first = text.find_first_not_of(u' ');
    const size_t last = text.find_last_not_of(u' ');
    return first == std::u16string::npos ? std::u16string() : text.substr(first, last - first + 1);
}

// Every key is listed in the key file, and each English default equals the generated English file's
// text under the plug-in's section (a null default only asks that the key be listed).
inline void ExpectEnglishTexts(const std::string& plugin, const std::u16string& section,
                               const std::vector<std::pair<LPCWSTR, LPCWSTR>>& rows) {
    std::ifstream keyFile(VKR_LANG_KEYS);
    std::vector<std::string> keys;
    for (std::string line; std::getline(keyFile, line);)
        keys.push_back(line.substr(0, line.find_last_not_of("\r ") + 1));
    vkr::testing::Machine machine;
    vkr::views::testing::InstallPlugin(machine, plugin);
    CLangResMgr english;
    ASSERT_EQ(english.SetLanguage(vkr::views::testing::kUtilityLangFolder, 0x0409), 2);
    ASSERT_EQ(english.LoadSection(section.c_str()), 0);
    ASSERT_EQ(english.LoadCommonSections(), 0);
    for (const auto& [key, text] : rows) {
        const std::string k = vkr::toUtf8(std::u16string(key));
        SCOPED_TRACE(k);
        EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end());
        CString found;
        english.GetString(key, found);
        if (text) {
            EXPECT_EQ(Trimmed(Lines(found.str())), Trimmed(text));
        }
    }
}

template <class Row, size_t N>
void AddRows(std::vector<std::pair<LPCWSTR, LPCWSTR>>& rows, const Row (&table)[N]) {
    for (const Row& r : table)
        rows.emplace_back(r.key, r.english);
}

} // namespace pagetest
