// A test machine with one queue of the VK-R2200 driver whose data file names the setup script
// "Bdagent.dat" in the driver's folder; the tests write the script and other files there.
#pragma once

#include "c_setup_script.h"
#include "test_queue.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <winspool.h>

#include <cstdlib>
#include <fstream>
#include <string>

class DriverScript : public ::testing::Test {
protected:
    void SetUp() override {
        HANDLE queue = AddTestQueue(u"Label Queue");
        ASSERT_NE(queue, nullptr);
        ClosePrinter(queue);
        ASSERT_TRUE(GetDriverDirectory(u"Label Queue", folder));
        write(u"\\VKR22.DAT", "[User Mode Printer Driver Information]\r\nSADatI=Bdagent.dat\r\n");
    }
    void write(const std::u16string& name, const std::string& content) {
        std::ofstream out(machine.path(folderText() + name), std::ios::binary);
        out << content;
    }
    std::u16string folderText() const {
        return std::u16string(folder.GetString(), size_t(folder.GetLength()));
    }
    vkr::testing::Machine machine;
    CRefString folder;
};

inline std::u16string text(const CRefString& s) {
    return std::u16string(s.GetString(), size_t(s.GetLength()));
}

#ifdef VKCTL_PROGRAM
// Runs vkctl on the test machine, its output dropped; the exit status.
inline int runVkctl(const vkr::testing::Machine& machine, const std::string& args) {
    std::string command(VKCTL_PROGRAM);
    command.append(" --machine '").append(machine.root().string()).append("' ");
    command.append(args).append(" >/dev/null 2>&1");
    return std::system(command.c_str());
}

// A machine set up by vkctl with one VK-R2200 queue of the given name, its status monitor off as the driver
// alone adds a queue.
class InstalledQueue : public ::testing::Test {
protected:
    explicit InstalledQueue(const char* queue) : queueName(queue) {}
    void SetUp() override {
        ASSERT_EQ(runVkctl(machine, "setup"), 0);
        ASSERT_EQ(runVkctl(machine, "add-printer '" + queueName +
                                        "' --driver VK-R2200 --port FILE:/dev/null --status-monitor off"),
                  0);
    }
    vkr::testing::Machine machine;
    std::string queueName;
};
#endif
