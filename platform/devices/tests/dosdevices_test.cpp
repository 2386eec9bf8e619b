/*
 * Exercises the table of DOS device names through QueryDosDevice and DefineDosDevice, and checks
 * that opening a name follows what the table says. A serial node backed by a pseudo-terminal and a
 * fake parallel node supply the names that exist from the start. The steps form one sequence on
 * the same machine: definitions are stacked on COM1 and taken off again, so each expected list
 * depends on the calls before it.
 */
#include "fixture.h"
#include "vkr/testing/fake_usb_device.h"
#include "vkr/testing/machine.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace devtest;
namespace devnode = vkr::devnode;

namespace {

// Splits the answer, a run of zero-terminated strings closed by an empty one. A failed query
// returns 0 characters and so gives an empty vector.
std::vector<std::string> list(const char* name) {
    char buf[4160];
    DWORD n = QueryDosDeviceA(name, buf, sizeof buf);
    std::vector<std::string> out;
    for (DWORD i = 0; i < n && buf[i];) {
        out.emplace_back(buf + i);
        // The extra 1 steps over the terminator to the start of the next string.
        i += static_cast<DWORD>(out.back().size()) + 1;
    }
    return out;
}

} // namespace

TEST(DosDevices, NodesAndPushedTargetsNewestFirst) {
    vkr::testing::Machine m;
    Pty com("COM1");
    vkr::testing::FakeNode lpt("LPT1");
    auto names = list(nullptr);
    EXPECT_NE(std::find(names.begin(), names.end(), "COM1"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "LPT1"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "usb"), names.end());
    EXPECT_EQ(list("COM1"), (std::vector<std::string>{"\\Device\\COM1"}));

    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "COM1", "\\Device\\NamedPipe\\Spooler\\COM1"));
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "COM1", "\\Device\\LPT1"));
    EXPECT_EQ(list("COM1"), (std::vector<std::string>{"\\Device\\LPT1", "\\Device\\NamedPipe\\Spooler\\COM1",
                                                      "\\Device\\COM1"}));
    // Without a target, removal takes off the newest definition, here the one to LPT1.
    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "COM1", nullptr));
    EXPECT_EQ(list("COM1"),
              (std::vector<std::string>{"\\Device\\NamedPipe\\Spooler\\COM1", "\\Device\\COM1"}));
    // With the spooler's pipe in front, the port still reaches its line.
    HANDLE h = openDevice("\\\\.\\COM1");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    // Exact match takes off the definition whose target equals this text. The raw flag is repeated
    // so that the target is compared as it was stored.
    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_RAW_TARGET_PATH,
                                 "COM1", "\\Device\\NamedPipe\\Spooler\\COM1"));
    EXPECT_EQ(list("COM1"), (std::vector<std::string>{"\\Device\\COM1"}));
    // Only the node's own target is left. It was not made by a definition, so there is nothing to
    // remove.
    EXPECT_FALSE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "COM1", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // An alias of its own opens its target.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "LptPortName", "\\Device\\LPT1"));
    names = list(nullptr);
    EXPECT_NE(std::find(names.begin(), names.end(), "LptPortName"), names.end());
    h = openDevice("\\\\.\\LptPortName");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    lpt.answer(devnode::kControl, IOCTL_PAR_QUERY_DEVICE_ID, {0, {'M', 'D', 'L', ':', 'X', ';'}});
    char id[64];
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, id, sizeof id, &n, nullptr));
    // The answer carries no terminator, so the string is built from the returned count.
    EXPECT_EQ(std::string(id, n), "MDL:X;");
    CloseHandle(h);
    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "LptPortName", nullptr));
    EXPECT_EQ(openDevice("\\\\.\\LptPortName"), INVALID_HANDLE_VALUE);

    char tiny[8];
    // The target "\Device\COM1" has 12 characters and cannot fit in 8.
    EXPECT_EQ(QueryDosDeviceA("COM1", tiny, sizeof tiny), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(QueryDosDeviceA("COM9", tiny, sizeof tiny), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DefineDosDeviceA(0, "BAD\\NAME", "C:\\x"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    WCHAR wide[64];
    ASSERT_GT(QueryDosDeviceW(u"COM1", wide, 64), 0u);
    EXPECT_EQ(std::u16string(wide), u"\\Device\\COM1");

    // A definition without the raw flag names a path, which the alias then opens.
    std::ofstream(m.path(u"C:\\port.txt")) << "x";
    ASSERT_TRUE(DefineDosDeviceA(0, "FilePort", "C:\\port.txt"));
    EXPECT_EQ(list("FilePort"), (std::vector<std::string>{"\\??\\C:\\port.txt"}));
    h = openDevice("\\\\.\\FilePort");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetFileType(h), DWORD(FILE_TYPE_DISK));
    CloseHandle(h);
}
