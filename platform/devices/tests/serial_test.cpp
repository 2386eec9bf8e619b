// Serial lines over pseudo-terminals; the kernel's own view of the line (stty) judges the settings.
#include "fixture.h"
#include "vkr/clock.h"
#include "vkr/testing/machine.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace devtest;

namespace {

std::set<std::string> sttyWords(const std::string& device) {
    std::string cmd = "stty -a -F " + device + " 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 512> buf;
    while (p && std::fgets(buf.data(), buf.size(), p))
        out += buf.data();
    if (p)
        pclose(p);
    std::set<std::string> words;
    std::istringstream in(out);
    for (std::string w; in >> w;)
        words.insert(w.back() == ';' ? w.substr(0, w.size() - 1) : w);
    return words;
}

struct LineCase {
    DWORD baud;
    BYTE bits, parity, stop;
    std::vector<std::string> words; // what stty must show
};

class Serial : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
    Pty pty{"COM1"};
    HANDLE h = INVALID_HANDLE_VALUE;
    void SetUp() override {
        h = openDevice("\\\\.\\COM1", 0, FILE_FLAG_OVERLAPPED);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    DCB state() {
        DCB d{};
        d.DCBlength = sizeof d;
        EXPECT_TRUE(GetCommState(h, &d));
        return d;
    }
};

} // namespace

TEST_F(Serial, LineSettingsReachTheKernel) {
    // A pseudo-terminal's driver keeps everything but the character size and the parity enable, which
    // it fixes at cs8 -parenb; those two are looked at only where the line keeps them.
    const LineCase cases[] = {
        {9600,
         7,
         EVENPARITY,
         ONESTOPBIT,
         {"speed", "9600", "cs7", "parenb", "-parodd", "-cmspar", "-cstopb"}},
        {115200, 8, NOPARITY, TWOSTOPBITS, {"115200", "cs8", "-parenb", "-parodd", "cstopb"}},
        {19200, 8, MARKPARITY, ONESTOPBIT, {"19200", "cs8", "parenb", "parodd", "cmspar", "-cstopb"}},
        {4800, 8, SPACEPARITY, ONESTOPBIT, {"4800", "parenb", "-parodd", "cmspar"}},
        {300, 5, ODDPARITY, ONE5STOPBITS, {"300", "cs5", "parenb", "parodd", "cstopb"}},
    };
    const bool keepsFraming = [&] {
        DCB d = state();
        d.ByteSize = 7;
        d.Parity = EVENPARITY;
        SetCommState(h, &d);
        return sttyWords(pty.slave()).count("cs7") != 0;
    }();
    for (const auto& c : cases) {
        DCB d = state();
        d.BaudRate = c.baud;
        d.ByteSize = c.bits;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        ASSERT_TRUE(SetCommState(h, &d)) << c.baud << " " << GetLastError();
        auto words = sttyWords(pty.slave());
        for (const auto& w : c.words) {
            bool framing = w.rfind("cs", 0) == 0 || w == "parenb" || w == "-parenb";
            if (keepsFraming || !framing) {
                EXPECT_TRUE(words.count(w)) << c.baud << ": stty lacks " << w;
            }
        }
        DCB back = state();
        EXPECT_EQ(back.BaudRate, c.baud);
        EXPECT_EQ(back.Parity, c.parity);
    }
    // Flow control and the XON/XOFF characters.
    DCB d = state();
    d.fOutxCtsFlow = 1;
    d.fOutX = d.fInX = 1;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    ASSERT_TRUE(SetCommState(h, &d));
    auto words = sttyWords(pty.slave());
    EXPECT_TRUE(words.count("crtscts") && words.count("ixon") && words.count("ixoff"));
    EXPECT_TRUE(words.count("-icanon") && words.count("-echo")) << "the line passes bytes as they are";
}

TEST_F(Serial, SettingsWindowsRefusesAreRefused) {
    struct Bad {
        DWORD baud;
        BYTE bits, parity, stop;
    };
    const Bad cases[] = {
        {9600, 8, NOPARITY, ONE5STOPBITS}, // one and a half stop bits need five data bits
        {9600, 7, NOPARITY, ONE5STOPBITS}, {9600, 9, NOPARITY, ONESTOPBIT},
        {9600, 8, 5, ONESTOPBIT},          {12345, 8, NOPARITY, ONESTOPBIT},
    };
    DCB before = state();
    for (const auto& c : cases) {
        DCB d = before;
        d.BaudRate = c.baud;
        d.ByteSize = c.bits;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        EXPECT_FALSE(SetCommState(h, &d)) << int(c.bits) << " " << int(c.stop);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(state().BaudRate, before.BaudRate) << "a refused state leaves the line as it was";
}

TEST_F(Serial, BytesPassBothWaysAndTheEventWaitEnds) {
    DWORD n = 0;
    Overlapped w;
    if (!WriteFile(h, "PING", 4, &n, &w.ov)) {
        ASSERT_TRUE(GetOverlappedResult(h, &w.ov, &n, TRUE));
    }
    EXPECT_EQ(pty.take(4), "PING");

    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    DWORD events = 0xFF;
    Overlapped e;
    ASSERT_FALSE(WaitCommEvent(h, &events, &e.ov));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    pty.put("PONG");
    ASSERT_TRUE(e.waitDone());
    ASSERT_TRUE(GetOverlappedResult(h, &e.ov, &n, FALSE));
    EXPECT_EQ(events, DWORD(EV_RXCHAR));

    COMSTAT stat{};
    DWORD errors = 1;
    for (int i = 0; i < 100 && stat.cbInQue < 4; ++i)
        ASSERT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 4u);
    EXPECT_FALSE(stat.fDsrHold);
    char buf[8] = {};
    Overlapped r;
    if (!ReadFile(h, buf, 4, &n, &r.ov)) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        ASSERT_TRUE(GetOverlappedResult(h, &r.ov, &n, TRUE));
    }
    EXPECT_EQ(std::string(buf, n), "PONG");

    // With the queue empty the next wait stays pending until another thread clears the mask.
    Overlapped e2;
    events = 0xFF;
    ASSERT_FALSE(WaitCommEvent(h, &events, &e2.ov));
    EXPECT_FALSE(GetOverlappedResult(h, &e2.ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    std::thread([&] { SetCommMask(h, 0); }).join();
    ASSERT_TRUE(e2.waitDone());
    EXPECT_TRUE(GetOverlappedResult(h, &e2.ov, &n, FALSE));
    EXPECT_EQ(events, 0u);
    EXPECT_FALSE(WaitCommEvent(h, &events, nullptr)) << "no mask, nothing to wait for";
}

TEST_F(Serial, ReadTimeOutsEndOnThePlatformClock) {
    struct VirtualTime {
        VirtualTime() { vkr::clock::setVirtual(true); }
        ~VirtualTime() { vkr::clock::setVirtual(false); }
    } virtualTime;
    COMMTIMEOUTS t{0, 0, 500, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    char buf[16];
    DWORD n = 9;
    Overlapped r;
    ASSERT_FALSE(ReadFile(h, buf, sizeof buf, &n, &r.ov));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    vkr::clock::advance(400);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(HasOverlappedIoCompleted(&r.ov)) << "time-out before the clock reached it";
    vkr::clock::advance(200);
    ASSERT_TRUE(r.waitDone());
    EXPECT_TRUE(GetOverlappedResult(h, &r.ov, &n, FALSE));
    EXPECT_EQ(n, 0u) << "a read that times out succeeds with what came";

    // Interval MAXDWORD without totals: whatever is there, at once.
    COMMTIMEOUTS now{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &now));
    pty.put("AB");
    COMSTAT stat{};
    for (int i = 0; i < 200 && stat.cbInQue < 2; ++i) {
        ClearCommError(h, nullptr, &stat);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Overlapped r2;
    if (!ReadFile(h, buf, sizeof buf, &n, &r2.ov)) {
        ASSERT_TRUE(GetOverlappedResult(h, &r2.ov, &n, TRUE));
    }
    EXPECT_EQ(std::string(buf, n), "AB");
    COMMTIMEOUTS back{};
    ASSERT_TRUE(GetCommTimeouts(h, &back));
    EXPECT_EQ(back.ReadIntervalTimeout, MAXDWORD);
}

TEST_F(Serial, TheLineIsExclusiveAndOnlyTerminalsAreLines) {
    EXPECT_EQ(openDevice("\\\\.\\COM1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    auto dev = machine.root() / "dev";
    std::filesystem::create_symlink("/etc/hostname", dev / "COM2");
    std::filesystem::create_symlink("/dev/tty", dev / "COM3");
    std::filesystem::create_symlink("/dev/null", dev / "COM4");
    for (const char* name : {"\\\\.\\COM2", "\\\\.\\COM3", "\\\\.\\COM4"}) {
        EXPECT_EQ(openDevice(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED))
            << name << ": host devices are not allowed here";
    }
    DWORD modem = 0;
    ASSERT_TRUE(GetCommModemStatus(h, &modem));
    EXPECT_TRUE(modem & MS_DSR_ON);
    EXPECT_TRUE(EscapeCommFunction(h, CLRDTR));
    EXPECT_FALSE(EscapeCommFunction(h, 99));
    EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT));
    EXPECT_TRUE(SetupComm(h, 4096, 4096));
}
