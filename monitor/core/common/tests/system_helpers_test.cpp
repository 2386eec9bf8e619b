#include "c_heap_text.h"
#include "c_printer_handle.h"
#include "copy_data_block.h"
#include "system_helpers.h"
#include "test_queue.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<BYTE> dataBlock(uint32_t total, uint32_t header, uint32_t index, uint32_t flags, size_t bytes) {
    std::vector<BYTE> block(bytes, 0xAB);
    const uint32_t fields[6] = {total, header, index, 8, 2, flags};
    for (int f = 0; f < 6; ++f)
        for (int b = 0; b < 4; ++b)
            block[size_t(f * 4 + b)] = BYTE(fields[f] >> (8 * b));
    return block;
}

} // namespace

TEST(SystemHelpers, TextTests) {
    struct Chm {
        const char16_t* path;
        BOOL expected;
    };
    for (const Chm& c : {Chm{u"a.CHM", TRUE}, Chm{u"help\\a.chm", TRUE}, Chm{u"a.chm.txt", FALSE},
                         Chm{u"a.chmx", TRUE}, Chm{u"a.ch", FALSE}, Chm{u"chm", FALSE}, Chm{u"", FALSE}})
        EXPECT_EQ(IsChmFile(c.path), c.expected) << vkr::toUtf8(c.path);
    EXPECT_FALSE(IsChmFile(nullptr));

    EXPECT_EQ(CompareAnsiNoCaseN("ABCx", "abcy", 3), 0);
    EXPECT_LT(CompareAnsiNoCaseN("ABCx", "abcy", 4), 0);
    EXPECT_GT(CompareAnsiNoCaseN("b", "A", 1), 0);

    EXPECT_EQ(StrLen(nullptr), 0u);
    EXPECT_EQ(StrLen(u""), 0u);
    EXPECT_EQ(StrLen(u"abc"), 3u);
    EXPECT_EQ(StrDup(nullptr), nullptr);
    EXPECT_EQ(StrDup(u""), nullptr);
    WCHAR* one = StrDup(u"A");
    ASSERT_NE(one, nullptr) << "a one-character text is copied";
    EXPECT_EQ(std::u16string(one), u"A");
    HeapFreeBlock(one);
    HeapFreeBlock(nullptr);

    CHeapText held;
    held.Assign(u"A");
    ASSERT_NE(held.Get(), nullptr) << "a printer named A";
    EXPECT_EQ(std::u16string(held.Get()), u"A");
    held.Assign(u"");
    EXPECT_EQ(held.Get(), nullptr);

    EXPECT_EQ(HeapAllocZero(0), nullptr);
    auto* zeroed = static_cast<BYTE*>(HeapAllocZero(16));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(std::count(zeroed, zeroed + 16, 0), 16);
    HeapFreeBlock(zeroed);

    EXPECT_TRUE(IsWindowsNT());
}

TEST(SystemHelpers, WideToAnsi) {
    vkr::testing::Machine machine;
    machine.setSetting("acp", "932");
    char out[8];
    EXPECT_EQ(WideToAnsi(out, u"日本語", 8), 7);
    EXPECT_EQ(std::string(out), "\x93\xfa\x96\x7b\x8c\xea");
    std::memset(out, 'q', sizeof out);
    EXPECT_EQ(WideToAnsi(out, u"日本語", 6), 0) << "no room for the terminator";
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(WideToAnsi(out, u"abc", 0), 0);
}

TEST(SystemHelpers, MonitorSwitchOfAQueue) {
    vkr::testing::Machine machine;
    HANDLE queue = AddTestQueue(u"Label Queue");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(IsMonitorDisabled(u"No Such Queue"), 1);
    EXPECT_EQ(IsMonitorDisabled(u""), 0);
    EXPECT_EQ(IsMonitorDisabled(nullptr), 0);
    EXPECT_EQ(IsMonitorDisabled(u"Label Queue"), 0) << "no WLNSetting";
    for (DWORD value : {1u, 0u, 2u}) {
        ASSERT_EQ(SetPrinterDataW(queue, const_cast<LPWSTR>(u"WLNSetting"), REG_DWORD,
                                  reinterpret_cast<LPBYTE>(&value), sizeof value),
                  DWORD(ERROR_SUCCESS));
        EXPECT_EQ(IsMonitorDisabled(u"Label Queue"), value == 1 ? 1 : 0) << value;
    }

    CPrinterHandle holder;
    HANDLE opened = nullptr;
    EXPECT_FALSE(holder.Open(u"", &opened));
    EXPECT_FALSE(holder.Open(u"Label Queue", nullptr));
    EXPECT_TRUE(holder.Open(u"Label Queue", &opened));
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(holder.Get(), opened);
    EXPECT_FALSE(holder.Open(u"No Such Queue", &opened));
    EXPECT_EQ(holder.Get(), nullptr);
    ClosePrinter(queue);
}

TEST(SystemHelpers, RunProgramStartsAProgramOfTheMachine) {
    vkr::testing::Machine machine;
    EXPECT_EQ(RunProgram(u"no_such_program.exe"), 0);
    EXPECT_EQ(RunProgram(u""), 0);

    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"Local\\watch_marker_go");
    ASSERT_NE(go, nullptr);
    fs::path marker = machine.path(u"C:\\marker.txt");
    ASSERT_EQ(RunProgram(u"watch_marker.exe C:\\marker.txt"), 1);
    std::string pid;
    for (int i = 0; i < 1000 && pid.empty(); ++i) {
        std::ifstream in(marker);
        std::getline(in, pid);
        if (pid.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(pid.empty()) << "the program left no marker";
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, DWORD(std::stoul(pid)));
    ASSERT_NE(process, nullptr);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(process);
    CloseHandle(go);
}

TEST(SystemHelpers, CopyDataBlockTakesOnlyWhatTheCallerHas) {
    struct Case {
        const char* what;
        std::vector<BYTE> block;
        int expected;
    };
    const Case cases[] = {
        {"a whole block", dataBlock(64, 24, 16, 8, 64), 1},
        {"a block inside a larger buffer", dataBlock(40, 24, 8, 8, 100), 1},
        {"total beyond the bytes given", dataBlock(1000000, 24, 0, 0, 24), 0},
        {"total below the header", dataBlock(20, 24, 0, 0, 24), 0},
        {"sizes beyond the total", dataBlock(64, 24, 32, 16, 64), 0},
        {"sizes that wrap", dataBlock(64, 24, 0xFFFFFFF0u, 0x20, 64), 0},
        {"fewer bytes than a header", std::vector<BYTE>(16, 0), 0},
    };
    for (const Case& c : cases) {
        CopyDataBlock copy;
        EXPECT_EQ(copy.Copy(c.block.data(), c.block.size()), c.expected) << c.what;
        if (c.expected) {
            ASSERT_NE(copy.data, nullptr);
            EXPECT_EQ(std::memcmp(copy.data, c.block.data(), copy.totalSize), 0) << c.what;
            EXPECT_EQ(copy.headerSize, 24u);
            EXPECT_EQ(copy.slotSize, 8u);
            EXPECT_EQ(copy.entryCount, 2u);
        } else {
            EXPECT_EQ(copy.data, nullptr) << c.what;
        }
    }
    CopyDataBlock copy;
    EXPECT_EQ(copy.Copy(nullptr, 64), 0);
}
