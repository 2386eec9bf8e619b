// A machine set up by vkctl with the VK-R2200 queue "VK-R2200" and the recording status library
// installed as the profile's status and lamp libraries; the launcher is run with `vkctl run`.
#pragma once

#include "c_setup_script.h"
#include "driver_fixture.h"
#include "vkctl_run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// Whether the condition comes to hold within 30 s, looked at every 10 ms.
template <class Condition> bool within30s(Condition condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class LauncherTest : public InstalledQueue {
protected:
    LauncherTest() : InstalledQueue("VK-R2200") {}

    void SetUp() override {
        InstalledQueue::SetUp();
        if (HasFatalFailure())
            return;
        setenv("VKR_MSGBOX", "print", 1);
        CRefString folder;
        ASSERT_TRUE(GetDriverDirectory(u"VK-R2200", folder));
        driverFolder = machine.path(text(folder));
        for (const char* name : {"Watchcore.dll", "Lampctl.dll", "WatchresE.dll"})
            fs::copy_file(vkr::testing::outDir() / "Wlnstatus.so", driverFolder / name,
                          fs::copy_options::overwrite_existing);
    }
    void TearDown() override { unsetenv("VKR_MSGBOX"); }

    vkctltest::Result launch(const std::vector<std::string>& args,
                             const std::string& program = "Watchlaunch") {
        std::vector<std::string> all{"run", program};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--timeout", "60"});
        return vkctltest::vkctl(machine, all);
    }

    // The recording library's calls since the last look.
    // The status library's calls logged since the last look. The log is read on from where the last
    // look ended, whole lines only: removing it after a read would lose a line written in between.
    std::vector<std::string> calls() {
        std::ifstream in(machine.root() / "log" / "wlnstatus.log", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::string> lines;
        if (text.size() < callsRead_)
            callsRead_ = 0; // a new log
        for (size_t end; (end = text.find('\n', callsRead_)) != std::string::npos; callsRead_ = end + 1)
            lines.push_back(text.substr(callsRead_, end - callsRead_));
        return lines;
    }
    size_t callsRead_ = 0;

    // Replaces text in the installed setup script.
    void editScript(const std::string& from, const std::string& to) {
        const fs::path script = driverFolder / "Bdagent.dat";
        std::string content = vkctltest::slurp(script);
        for (size_t at; (at = content.find(from)) != std::string::npos;)
            content.replace(at, from.size(), to);
        std::ofstream(script, std::ios::binary) << content;
    }

    // What the programs the launcher started wrote, once it holds the text (at most 30 s): the launcher
    // does not wait for them.
    std::string started(const std::string& text) {
        const fs::path log = machine.root() / "log" / "started.log";
        std::string content;
        for (int i = 0; i < 3000; ++i) {
            content = vkctltest::slurp(log);
            if (content.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return content;
    }

    void install(const std::string& built, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(vkr::testing::outDir() / built, to, fs::copy_options::overwrite_existing);
    }

    fs::path driverFolder;
};

inline void writeUtf16(const fs::path& path, const std::u16string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size() * 2));
}

inline std::u16string tempFolder() {
    WCHAR folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    return std::u16string(folder, n);
}
