// A machine with the driver package installed by vkctl and one queue "Labels" of the VK-R2200, its status
// monitor off as the driver alone adds a queue.
#pragma once

#include "vkr/machine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <windows.h>
#include <winspool.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

class InstalledPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string cmd = (vkr::testing::outDir() / "vkctl").string() +
                          " setup --printer Labels --port FILE:" + (machine.root() / "out.prn").string() +
                          " --status-monitor off >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_TRUE(OpenPrinterW(printerName.data(), &printer, nullptr));
    }
    void TearDown() override {
        if (printer)
            ClosePrinter(printer);
    }
    std::filesystem::path driverFolder() const {
        return machine.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
    }

    vkr::testing::Machine machine;
    std::u16string printerName = u"Labels";
    std::u16string driverName = u"VK-R2200";
    HANDLE printer = nullptr;
};
