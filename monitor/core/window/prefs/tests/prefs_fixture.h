// A machine that vkctl set up with one printer, the test host as its tray program, and the preference
// routine run on a thread of its own while the test plays the user.
#pragma once

#include "c_registry_key.h"
#include "c_setup_script.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "process.h"
#include "status_monitor_setting.h"
#include "window_map.h"

#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace prefstest {

using namespace simtest;
namespace robot = vkr::robot;

class PrefsMachine : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl",
                       {"setup", "--printer", "Sim", "--port", "FILE:/dev/null", "--status-monitor", "off"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(GetPrinterDriverAndPort(u"Sim", driver, port));
        ASSERT_TRUE(GetDriverModelID(u"Sim", driver, model));
        ASSERT_TRUE(GetModelProfilePath(profile, MAX_PATH, driver, model, u"Sim"));
        ASSERT_TRUE(GetResDllPath(resources, driver, model, u"Sim"));
        WCHAR folder[MAX_PATH] = {};
        ASSERT_TRUE(GetInstallPath(folder, driver, model, u"Sim"));
        for (const char* name : {"Watchtray", "Watchtray.EXE"})
            fs::copy_file(vkr::testing::outDir() / "launch_host", m.path(std::u16string(folder) + vkr::toUtf16(name)),
                          fs::copy_options::overwrite_existing);
    }
    std::future<int> open(const WCHAR* resourcePath = nullptr) {
        const std::u16string path = resourcePath ? resourcePath : resources;
        return std::async(std::launch::async, [this, path] {
            return StatusMonitorSetting(u"Sim", driver, port, model, profile, path.c_str());
        });
    }
    static int answer(std::future<int>& f) {
        return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? f.get() : -100;
    }
    void profileValue(const WCHAR* section, const WCHAR* key, const WCHAR* value) {
        ASSERT_TRUE(WritePrivateProfileStringW(section, key, value, profile));
    }
    std::u16string targetKey() {
        WCHAR key[kTargetPathSize] = {};
        return FindMonitoringTargetKey(u"Sim", 0, key, kTargetPathSize) == 0 ? std::u16string(key) : u"";
    }
    // The target made as the status library makes it, before any dialog ran.
    std::u16string makeTarget() {
        int network = 0;
        BOOL created = FALSE;
        WCHAR key[kTargetPathSize] = {};
        EXPECT_EQ(GetMonitoringTarget(u"Sim", port, model, &network, key, kTargetPathSize, &created), 0);
        return key;
    }
    // -1 for a missing value.
    int64_t value(const std::u16string& subkey, const WCHAR* name) {
        CRegistryKey key(HKEY_CURRENT_USER, (targetKey() + subkey).c_str(), FALSE, KEY_READ);
        if (!key.IsOpen())
            return -1;
        const DWORD v = key.QueryDwordOrMinusOne(name);
        return v == DWORD(-1) ? -1 : int64_t(v);
    }
    void setValue(const std::u16string& subkey, const WCHAR* name, DWORD v) {
        CRegistryKey key(HKEY_CURRENT_USER, (targetKey() + subkey).c_str(), TRUE, KEY_ALL_ACCESS);
        ASSERT_TRUE(key.IsOpen());
        key.SetDword(name, v);
    }
    // A value line of the driver's setup data replaced, as another installation would have written it.
    void setupValue(const std::string& name, const std::string& value) {
        CRefString script;
        ASSERT_TRUE(GetSetupScriptPathByDriver(driver, script));
        const fs::path path = m.path(std::u16string(script.GetString()));
        std::string text = slurp(path);
        const std::string key = "\"" + name + "\",";
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << name;
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text[end - 1] == '\r')
            --end;
        text.replace(at + key.size(), end - at - key.size(), value);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    std::string log(const char* name) { return slurp(m.root() / "log" / name); }
    // Bounded wait for a text in a log that another process writes.
    std::string logWith(const char* name, const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string content = log(name);
        while (content.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            content = log(name);
        }
        return content;
    }
    static std::vector<std::u16string> column(HWND list, int sub) {
        std::vector<std::u16string> texts;
        for (int i = 0, n = ListView_GetItemCount(list); i < n; ++i) {
            WCHAR text[260] = {};
            ListView_GetItemText(list, i, sub, text, 260);
            texts.emplace_back(text);
        }
        return texts;
    }

    vkr::testing::Machine m;
    WCHAR driver[260] = {}, port[260] = {}, model[260] = {}, profile[MAX_PATH] = {}, resources[MAX_PATH] = {};
};

} // namespace prefstest
