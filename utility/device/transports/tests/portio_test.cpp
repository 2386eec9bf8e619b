// Raw port I/O over a test node, the transport log's layout, the string class and the credit wait.
#include "port_io.h"
#include "tstring.h"
#include "write_log.h"

#include <gtest/gtest.h>
#include <vkr/clock.h>
#include <vkr/machine.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using vkccc::CPortIO;
using vkccc::CWriteLog;
using vkccc::TString;

namespace {

// Several small helpers of the transports are tested here, each by itself. CPortIO works on a
// handle to a fake node, whose request list shows how often it was really read; readsOf counts the
// reads and leaves out other requests. The log tests switch logging on through a machine setting
// and compare the file's exact text, read back by logText. The string and heap classes need no
// machine, and the credit wait runs on a virtual clock so that whole days pass at once.
size_t readsOf(const vkr::testing::FakeNode& node) {
    size_t n = 0;
    for (const auto& r : node.requests())
        n += r.type == vkr::devnode::kRead;
    return n;
}

class PortIO : public ::testing::Test {
protected:
    void SetUp() override {
        handle = CreateFileA("\\\\.\\PIO", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // An empty read ends after 20 ms.
        COMMTIMEOUTS t{0, 0, 20, 0, 1000};
        // The read multiplier is zero, so the 20 ms do not grow with the buffer size. Writes get
        // 1000 ms.
        ASSERT_TRUE(SetCommTimeouts(handle, &t));
        ASSERT_EQ(io.SetHandle(handle), 1);
    }
    // Runs before the members are destroyed, so the node still exists when its handle is closed.
    void TearDown() override { CloseHandle(handle); }
    vkr::testing::Machine machine;
    vkr::testing::FakeNode node{"PIO"};
    HANDLE handle = INVALID_HANDLE_VALUE;
    CPortIO io;
};

TEST_F(PortIO, ReceiveWithoutRetriesReadsOnce) {
    io.SetRetry(0, 0);
    uint8_t buffer[16];
    int32_t length = 0;
    // Silence is -4, distinct from the -2 of a failed read tested further down.
    EXPECT_EQ(io.Receive(buffer, sizeof buffer, &length), -4);
    EXPECT_EQ(readsOf(node), 1u);
    node.feed({'a', 'b', 'c'});
    // Three bytes in a buffer of sixteen are a success: Receive does not wait for it to fill.
    EXPECT_EQ(io.Receive(buffer, sizeof buffer, &length), 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(buffer[2], 'c');
}

TEST_F(PortIO, DrainEndsOnTwoEmptyReadsOrGivesUpOnAChatteringPrinter) {
    io.SetRetry(25, 1);
    uint8_t buffer[1];
    EXPECT_EQ(io.DrainInput(buffer, 1), 1);
    // One empty read does not end the drain; a second must confirm that the line is quiet.
    EXPECT_EQ(readsOf(node), 2u);
    node.feed(std::vector<uint8_t>(100, 0x55));
    // Each read takes one byte, so 28 reads leave 72 of the 100 fed. The drain gives up with input
    // still waiting, which keeps a printer that never stops from holding the caller.
    EXPECT_EQ(io.DrainInput(buffer, 1), -4);
    // The node's list runs from the start of the test, so the two reads of the first drain count
    // too.
    EXPECT_EQ(readsOf(node), 2u + 28u);
}

TEST_F(PortIO, SendAndTheFailures) {
    EXPECT_EQ(io.Send("\x1b@", 2), 1);
    EXPECT_EQ(node.written(), (std::vector<uint8_t>{0x1b, '@'}));
    // From here the device fails every call, so the successful send has to come first.
    node.die();
    uint8_t buffer[4];
    int32_t length = 0;
    EXPECT_EQ(io.Receive(buffer, sizeof buffer, &length), -2);
    EXPECT_EQ(io.Send("x", 1), -1);
    CPortIO none;
    // An invalid handle is refused with -5, and the calls below answer the same instead of
    // touching a device.
    EXPECT_EQ(none.SetHandle(INVALID_HANDLE_VALUE), -5);
    EXPECT_EQ(none.Send("x", 1), -5);
    EXPECT_EQ(none.Receive(buffer, 4, &length), -5);
    EXPECT_EQ(none.DrainInput(buffer, 4), -5);
}

std::string logText() {
    TString p = CWriteLog::GetLog().Path();
    std::string w = p.GetBuffer();
    // The path is widened character by character, which suits plain ASCII names. Binary mode keeps
    // the line ends as written, and a file that is not there gives an empty string.
    std::ifstream in(vkr::machine::hostPath(std::u16string(w.begin(), w.end())), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WriteLog, IsOffUnlessTheMachineSaysSo) {
    vkr::testing::Machine machine;
    CWriteLog::GetLog().Printf("nothing %d\n", 1);
    EXPECT_STREQ(CWriteLog::GetLog().Path().GetBuffer(), "");
    // The same log object must notice the setting without being made anew.
    machine.setSetting("ROMWRITER_LOG", "yes");
    std::string path = CWriteLog::GetLog().Path().GetBuffer();
    // The last 14 characters are the backslash and the file name; the directory in front is left
    // open.
    EXPECT_EQ(path.substr(path.size() - 14), "\\@NDXBTLib.log");
    // The line printed while the log was off must not turn up later.
    EXPECT_EQ(logText(), "");
}

TEST(WriteLog, EntriesAndTheHexDumpLayout) {
    vkr::testing::Machine machine;
    machine.setSetting("ROMWRITER_LOG", "yes");
    uint8_t bytes[17] = {0x00};
    for (int i = 1; i < 17; ++i)
        bytes[i] = static_cast<uint8_t>(0x40 + i);
    // Seventeen bytes make one full row and a row of one, which shows the padding of a short row.
    // The values run from 0x41 to 0x50, A to P, after a zero that prints as a dot.
    CWriteLog::GetLog().DumpHex(bytes, 17);
    const char* golden =
        "Addr     : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F : 0123456789ABCDEF\n"
        "---------+-------------------------------------------------+-----------------\n"
        "00000000 : 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F : .ABCDEFGHIJKLMNO\n"
        "00000010 : 50                                              : P\n"
        "\n";
    EXPECT_EQ(logText(), golden);
    // Neither an empty block nor a null pointer writes anything, not even the two heading lines.
    CWriteLog::GetLog().DumpHex(bytes, 0);
    CWriteLog::GetLog().DumpHex(nullptr, 4);
    EXPECT_EQ(logText(), golden);

    CWriteLog::GetLog().PrintfWithSeparator("<<< %s >>>\n", "Open");
    // Entries are appended, so the new one starts where the dump ends.
    std::string text = logText().substr(std::strlen(golden));
    // The tick as at least eight digits (more once the machine has run for 28 hours).
    size_t digits = text.find_first_not_of("0123456789");
    ASSERT_NE(digits, std::string::npos);
    EXPECT_GE(digits, 8u);
    char tick[32];
    // Formatting the number again proves the padding: zeros up to eight digits and none beyond.
    std::snprintf(tick, sizeof tick, "%08ld", std::strtol(text.substr(0, digits).c_str(), nullptr, 10));
    EXPECT_EQ(text.substr(0, digits), tick);
    // The 77 slashes are as wide as the dump's heading lines.
    EXPECT_EQ(text.substr(digits), ": <<< Open >>>\n" + std::string(77, '/') + "\n");
    EXPECT_EQ(std::string(vkccc::kLogOpening), std::string(54, '+') + "\n");
    EXPECT_EQ(std::string(vkccc::kLogClosing), std::string(54, '+') + "\n\n");
}

TEST(TString, ComparesAndCuts) {
    TString empty, abc("abc");
    struct Case {
        const TString* s;
        const char* text;
        int32_t compare, noCase;
    } cases[] = {
        {&empty, "", -1, -1}, {&empty, "x", -1, -1}, {&empty, nullptr, 0, 0}, {&abc, nullptr, 1, 1},
        {&abc, "abc", 0, 0},  {&abc, "ABC", 1, 0},   {&abc, "abd", -1, -1}, {&abc, "ab", 1, 1},
    };
    // An empty TString stands for null: it equals a null pointer and ranks below any text, even
    // "". A non-empty one ranks above null.
    for (const auto& c : cases) {
        EXPECT_EQ(c.s->Compare(c.text), c.compare) << c.s->GetBuffer() << " / " << (c.text ? c.text : "null");
        EXPECT_EQ(c.s->CompareNoCase(c.text), c.noCase) << c.s->GetBuffer();
    }
    // A negative count gives an empty string and one past the end gives the whole text.
    EXPECT_EQ(abc.Left(-1).IsEmpty(), 1);
    EXPECT_STREQ(abc.Left(2).GetBuffer(), "ab");
    EXPECT_STREQ(abc.Left(10).GetBuffer(), "abc");
    EXPECT_EQ(abc.ReverseFind('b'), 1);
    EXPECT_EQ(abc.ReverseFind('z'), -1);
    // The position just past the text, like a negative one, reads as 0.
    EXPECT_EQ(abc.GetAt(3), 0);
    EXPECT_EQ(abc.GetAt(-1), 0);
    TString s;
    s.Append(nullptr);
    s.Append("");
    EXPECT_STREQ(s.GetBuffer(), "");
    s.Assign(abc);
    s.Append("def");
    EXPECT_STREQ(s.GetBuffer(), "abcdef");
    EXPECT_EQ(s.GetLength(), 6);
}

TEST(TString, FormatBoundsHoldTheLongestResults) {
    std::string longText(5000, 'q');
    TString s;
    // An unset variable gives a null pointer, which %s must print as (null).
    const char* none = std::getenv("VKR_TRANSPORTS_TEST_UNSET");
    s.Format("[%s|%-40.30d|%#x|%c|%%|%s]", longText.c_str(), -123456, 0xABCDu, 'z', none);
    // Precision 30 turns -123456 into a sign and 30 digits, 31 characters, and width 40 adds nine
    // spaces on the right.
    std::string expected = "[" + longText + "|" + "-000000000000000000000000123456" + std::string(9, ' ') +
                           "|0xabcd|z|%|(null)]";
    EXPECT_EQ(s.GetBuffer(), expected);
    // Each star takes its own argument ahead of the value: 12 is the width for 7, and 2 the
    // precision for 3.14159.
    s.Format("%*d|%.*f", 12, 7, 2, 3.14159);
    EXPECT_STREQ(s.GetBuffer(), "           7|3.14");
}

TEST(HeapHolders, ZeroedBlocksAndTextCopies) {
    vkccc::CDebgMem mem;
    EXPECT_EQ(mem.Allocate(0), nullptr);
    EXPECT_EQ(mem.GetSize(), 0u);
    auto* p = static_cast<uint8_t*>(mem.Allocate(10));
    ASSERT_NE(p, nullptr);
    ASSERT_GE(mem.GetSize(), 10u);
    // The block may be larger than asked for, and the surplus must be zero too.
    EXPECT_EQ(std::count(p, p + mem.GetSize(), 0), static_cast<long>(mem.GetSize()));
    p[3] = 9;
    mem.Clear();
    // Clear wipes the bytes but keeps the block, so the old pointer still works.
    EXPECT_EQ(p[3], 0);
    // Empty text gives null just as a null pointer does, so a caller must test the result before
    // reading it.
    EXPECT_EQ(vkccc::HeapStrDup(""), nullptr);
    EXPECT_EQ(vkccc::HeapStrDup(nullptr), nullptr);
    vkccc::CStrLoader text;
    text.Set("VK-R2200");
    EXPECT_STREQ(text.Get(), "VK-R2200");
    text.Set("");
    EXPECT_EQ(text.Get(), nullptr);
}

TEST(CreditWait, EndsOnTheVirtualClockWhateverTheWallClockDoes) {
    vkr::testing::Machine machine;
    vkr::clock::setVirtual(true);
    vkccc::CWtcLclTime wait;
    // Zero and 3600 seconds both lie outside the range Start accepts.
    EXPECT_EQ(wait.Start(0), -2);
    EXPECT_EQ(wait.Start(3600), -2);
    ASSERT_EQ(wait.Start(30), 1);
    EXPECT_EQ(wait.CheckElapsed(), 0);
    // A daylight-saving step back changes nothing.
    vkr::clock::setWallMs(vkr::clock::wallMs() - 3600 * 1000);
    // One millisecond short of the 30 seconds, so the next single step must end the wait.
    vkr::clock::advance(29999);
    EXPECT_EQ(wait.CheckElapsed(), 0);
    vkr::clock::advance(1);
    EXPECT_EQ(wait.CheckElapsed(), 1);
    // Monday 23:59:50 to Wednesday 00:00:10 counts the whole time (the local clock answered -1).
    ASSERT_EQ(wait.Start(20), 1);
    vkr::clock::advance((24 * 3600 + 20) * 1000);
    EXPECT_EQ(wait.CheckElapsed(), 1);
    // The clock mode is not tied to this test's objects, so it is put back for the tests that
    // follow.
    vkr::clock::setVirtual(false);
}

} // namespace
