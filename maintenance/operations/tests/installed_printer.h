// A machine set up by vkctl with a VK-R2200 queue, whose driver folder holds Carekit and the modules it
// loads; vkctl runs as a second process of the same machine.
#pragma once

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <string>
#include <vector>

inline constexpr const char16_t* kFolder = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3";

inline std::u16string str(const WCHAR* s) { return s ? std::u16string(s) : u"<null>"; }

class InstalledPrinter : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VKCTL_PROGRAM
        GTEST_SKIP() << "vkctl is not part of this build";
#else
        ASSERT_EQ(vkctl("setup --printer VK-R2200 --port FILE:"), 0);
#endif
    }
    // vkctl's exit status; its standard output into *out when asked.
    int vkctl(const std::string& args, std::string* out = nullptr) {
#ifdef VKCTL_PROGRAM
        const std::string file = (m.root() / "vkctl.out").string();
        const int status = std::system((std::string(VKCTL_PROGRAM) + " " + args + " >" + file + " 2>&1").c_str());
        if (out) {
            std::ifstream in(file);
            std::ostringstream text;
            text << in.rdbuf();
            *out = text.str();
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
        (void)args;
        (void)out;
        return -1;
#endif
    }
    std::u16string dataFile() const { return std::u16string(kFolder) + u"\\VKR2200.VIF"; }
    std::vector<std::string> logLines(const char* name) const {
        std::vector<std::string> lines;
        std::ifstream in(m.root() / "log" / name);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    vkr::testing::Machine m;
};
