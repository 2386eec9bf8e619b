// The serial transport over a pseudo-terminal linked as the machine's COM3.
#include "tvkcom.h"
#include "vkccc.h"
#include "write_log.h"

#include <gtest/gtest.h>
#include <vkr/machine.h>
#include <vkr/testing/machine.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Holds the master side of a pseudo-terminal and links its slave under the machine's dev
// directory. The transport opens the slave as a serial port while the test plays the far end with
// take and put.
class Pty {
public:
    explicit Pty(const std::string& node) {
        // O_CLOEXEC keeps the master out of the stty children that popen starts, so closing it
        // here really ends the line. O_NOCTTY stops the terminal from becoming the test's
        // controlling one.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        // The slave can be opened only after grantpt and unlockpt. ptsname returns a static
        // buffer, so the name is copied into slave_ at once.
        grantpt(master_);
        unlockpt(master_);
        slave_ = ptsname(master_);
        link_ = vkr::machine::root() / "dev" / node;
        std::filesystem::create_directories(link_.parent_path());
        std::filesystem::create_symlink(slave_, link_);
        // Non-blocking reads let take give up after its passes instead of hanging on a silent
        // line.
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~Pty() {
        // The error_code overload keeps a link that is already gone from throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove(link_, ec);
        hangUp();
    }
    // A test may call this before the destructor does; -1 marks the master as closed, so the
    // descriptor is not closed twice.
    void hangUp() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    const std::string& slave() const { return slave_; }
    // Collects up to n bytes, sleeping 10 ms after each read that brings nothing, for 300 passes
    // or about three seconds. On running out it returns what it has, and the caller's comparison
    // fails. Asking for no more than is still wanted leaves later bytes for the next call.
    std::string take(size_t n) {
        std::string out;
        for (int i = 0; i < 300 && out.size() < n; ++i) {
            char buf[4096];
            ssize_t k = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (k > 0)
                out.append(buf, static_cast<size_t>(k));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }
    void put(const std::string& s) { (void)!::write(master_, s.data(), s.size()); }
    // The far end saw its line closed: no process holds the slave any more.
    bool sawHangUp() {
        // Unread output would make poll return at once and use up the passes, so a test takes its
        // bytes before calling this.
        for (int i = 0; i < 300; ++i) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1 && (p.revents & POLLHUP))
                return true;
        }
        return false;
    }
    // Asks the slave itself, so the answer is the line's real setting and not the transport's
    // record of it. Error text is merged into the result and shows up in a failed comparison.
    std::string stty(const std::string& what) {
        std::string cmd = "stty -F " + slave_ + " " + what + " 2>&1";
        std::string out;
        if (FILE* f = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (size_t n = std::fread(buf, 1, sizeof buf, f))
                out.append(buf, n);
            ::pclose(f);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
    std::filesystem::path link_;
};

// An RCC request as the firmware language frames it: 1B 7C 00, length, key, C, ~C, C rotated right.
std::string rccFrame(uint8_t c) {
    // A character list keeps the zero bytes that would end a C string. The length 05 00, low byte
    // first, counts the two key bytes and the three bytes added below.
    std::string f = {'\x1b', '|', '\0', '\x05', '\0', '\0', '\0'};
    f += static_cast<char>(c);
    f += static_cast<char>(~c);
    // The cast keeps the low eight bits, so bit 0 moves to bit 7: for 01 the frame ends 01 FE 80.
    f += static_cast<char>((c >> 1) | (c << 7));
    return f;
}

// syncMode 1 is synchronous and 0 threaded. comIndex counts from zero, so 2 is COM3. Fields not
// set here, flowControl among them, stay zero.
PortDescriptor comDescriptor(int32_t syncMode, int32_t comIndex = 2) {
    PortDescriptor d{};
    d.kind = kPortCom;
    d.syncMode = syncMode;
    d.comIndex = comIndex;
    d.baudIndex = 4;
    d.dataBits = 8;
    d.readTotalConstant = 1000;
    d.writeTotalConstant = 2000;
    return d;
}

class SerialPort : public ::testing::Test {
protected:
    // Must be declared before pty, which asks for the machine's root when built and removes its
    // link while the machine still exists.
    vkr::testing::Machine machine;
    Pty pty{"COM3"};
};

TEST_F(SerialPort, BaudIndexesSetTheLineSpeed) {
    vkccc::TVKCOM com(0);
    PortDescriptor d = comDescriptor(1);
    ASSERT_EQ(com.SetParameters(&d), 1);
    ASSERT_EQ(com.Open(), 1);
    EXPECT_EQ(com.devicePath(), "\\\\.\\ComPortName");
    EXPECT_EQ(pty.stty("speed"), "19200");
    struct Case {
        int32_t index;
        // -3 follows 9600, so 19200 there shows that the index selects that speed instead of
        // leaving the line alone. 8 comes right after 19200 and could not show this.
        const char* speed;
    } cases[] = {{8, "19200"}, {-2, "300"}, {7, "115200"}, {3, "9600"}, {-3, "19200"}};
    for (const auto& c : cases) {
        d.baudIndex = c.index;
        EXPECT_EQ(com.SetParameters(&d), 1);
        EXPECT_EQ(pty.stty("speed"), c.speed) << c.index;
    }
}

TEST_F(SerialPort, UnknownFlowControlLeavesTheFlowFields) {
    vkccc::TVKCOM com(0);
    PortDescriptor d = comDescriptor(1);
    // The port is never opened here; the checks read the DCB that SetParameters prepares.
    d.flowControl = 7;
    ASSERT_EQ(com.SetParameters(&d), 1);
    EXPECT_EQ(com.dcb().fOutxCtsFlow, 0u);
    EXPECT_EQ(com.dcb().fOutxDsrFlow, 1u);
    EXPECT_EQ(com.dcb().fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
    EXPECT_EQ(com.dcb().fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(com.dcb().fDsrSensitivity, 0u);
    EXPECT_EQ(com.dcb().XonChar, 0x11);
    EXPECT_EQ(com.dcb().XoffChar, 0x13);
    // 6 must come between the two uses of 7: it moves CTS flow from 0 to 1 and RTS from disabled
    // to handshake, giving the second 7 something to keep.
    d.flowControl = 6;
    ASSERT_EQ(com.SetParameters(&d), 1);
    EXPECT_EQ(com.dcb().fOutxCtsFlow, 1u);
    EXPECT_EQ(com.dcb().fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
    EXPECT_EQ(com.dcb().fOutX, 1u);
    EXPECT_EQ(com.dcb().fInX, 1u);
    d.flowControl = 7;
    ASSERT_EQ(com.SetParameters(&d), 1);
    EXPECT_EQ(com.dcb().fOutX, 1u) << "7 keeps what 6 set";
}

class BothModes : public SerialPort, public ::testing::WithParamInterface<int32_t> {};

TEST_P(BothModes, AFrameAndItsReplyCross) {
    vkccc::TVKCOM com(0);
    PortDescriptor d = comDescriptor(GetParam());
    ASSERT_EQ(com.SetParameters(&d), 1);
    ASSERT_EQ(com.Open(), 1);
    std::string frame = rccFrame(0x01);
    int32_t written = 0;
    EXPECT_EQ(com.Write(0, frame.data(), static_cast<int32_t>(frame.size()), &written), 1);
    EXPECT_EQ(written, static_cast<int32_t>(frame.size()));
    // take waits, so this also holds when the threaded mode sends after Write has returned.
    EXPECT_EQ(pty.take(frame.size()), frame);
    std::string reply = "\x1b|\x00\x06\x00\x00\x00\x01\xfe\x80OK";
    reply.resize(12);
    pty.put(reply);
    char buffer[12] = {};
    int32_t read = 0;
    EXPECT_EQ(com.Read(buffer, 12, &read), 1);
    EXPECT_EQ(read, 12);
    EXPECT_EQ(std::string(buffer, 12), reply);
    // WriteJob sends as Write does.
    EXPECT_EQ(com.WriteJob(0, "job", 3, &written), 1);
    EXPECT_EQ(pty.take(3), "job");
    EXPECT_EQ(com.Close(), 1);
    // read still holds 12 from before, so the zero shows that a failed Read clears its count.
    EXPECT_EQ(com.Read(buffer, 1, &read), 0);
    EXPECT_EQ(read, 0);
}

INSTANTIATE_TEST_SUITE_P(SyncAndThreaded, BothModes, ::testing::Values(1, 0));

TEST_F(SerialPort, DetachClosesOpenPortsAndTheLineHangsUp) {
    VKCCC_Attach();
    int32_t h = VKCCC_Create(kPortCom);
    PortDescriptor d = comDescriptor(0);
    ASSERT_EQ(VKCCC_SetParameters(h, &d), 1);
    ASSERT_EQ(VKCCC_Open(h), 1);
    char id[64];
    EXPECT_EQ(VKCCC_GetDeviceID(h, sizeof id, id), -1);
    EXPECT_EQ(VKCCC_IsD4Initialized(h), 0);
    int32_t written = 0;
    EXPECT_EQ(VKCCC_WriteJob(h, 0, "abc", 3, &written), 1);
    EXPECT_EQ(pty.take(3), "abc");
    // The handle is neither closed nor destroyed first, so only Detach can have let go of the
    // slave.
    VKCCC_Detach();
    EXPECT_TRUE(pty.sawHangUp());
}

TEST(SpoolerPipe, APipeAloneLeavesThePlainPortName) {
    vkr::testing::Machine machine;
    // The SerialPort fixture is not used because it would link a real line as COM3.
    Pty pty("COM4");
    // The spooler redirected COM3 to its pipe of a port whose line is COM4.
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM3", u"\\Device\\NamedPipe\\Spooler\\COM4"));
    vkccc::TVKCOM com(0);
    PortDescriptor d = comDescriptor(1);
    ASSERT_EQ(com.SetParameters(&d), 1);
    ASSERT_EQ(com.Open(), 1);
    EXPECT_EQ(com.devicePath(), "\\\\.\\COM3");
    char target[256];
    EXPECT_EQ(QueryDosDeviceA("ComPortName", target, sizeof target), 0u);
}

TEST_F(SerialPort, APipeInFrontOfTheDeviceOpensItsAlias) {
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM3", u"\\Device\\NamedPipe\\Spooler\\COM3"));
    vkccc::TVKCOM com(0);
    PortDescriptor d = comDescriptor(1);
    ASSERT_EQ(com.SetParameters(&d), 1);
    ASSERT_EQ(com.Open(), 1);
    EXPECT_EQ(com.devicePath(), "\\\\.\\ComPortName");
    char target[256] = {};
    ASSERT_GT(QueryDosDeviceA("ComPortName", target, sizeof target), 0u);
    EXPECT_STREQ(target, "\\Device\\COM3");
    EXPECT_EQ(com.Write(0, "x", 1, nullptr), 1);
    EXPECT_EQ(pty.take(1), "x");
    // The next open removes the alias it left before making it again.
    com.Close();
    ASSERT_EQ(com.Open(), 1);
    // The count covers 12 characters, their terminator and the null that ends the list, 14 in all.
    // A second definition stacked on the first would give 27.
    EXPECT_EQ(QueryDosDeviceA("ComPortName", target, sizeof target), std::strlen("\\Device\\COM3") + 2);
}

TEST_F(SerialPort, ASynchronousWriteTheStalledLineTakesInPartReturnsZero) {
    vkccc::TVKCOM com(0);
    PortDescriptor d = comDescriptor(1);
    d.writeTotalConstant = 200;
    ASSERT_EQ(com.SetParameters(&d), 1);
    ASSERT_EQ(com.Open(), 1);
    // Nothing reads the master, so the terminal's buffer fills long before 1 MiB is through and
    // the 200 ms time-out ends the write.
    std::string big(1 << 20, 'z');
    int32_t written = -1;
    EXPECT_EQ(com.Write(0, big.data(), static_cast<int32_t>(big.size()), &written), 0);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int32_t>(big.size()));
}

TEST_F(SerialPort, AThreadedWriteOnALineGoneLogsAndStopsOnClose) {
    machine.setSetting("ROMWRITER_LOG", "yes");
    vkccc::TVKCOM com(0);
    PortDescriptor d = comDescriptor(0);
    ASSERT_EQ(com.SetParameters(&d), 1);
    ASSERT_EQ(com.Open(), 1);
    // The line goes after Open, so the open succeeds and the write alone fails. The threaded Write
    // still answers 1; the failure shows in the log.
    pty.hangUp();
    EXPECT_EQ(com.Write(0, "lost", 4, nullptr), 1);
    std::filesystem::path log =
        vkr::machine::hostPath(std::u16string(u"") + [&] {
            vkccc::TString p = vkccc::CWriteLog::GetLog().Path();
            std::u16string w;
            // Widening byte by byte is right for an ASCII path.
            for (const char* c = p.GetBuffer(); *c; ++c)
                w += static_cast<char16_t>(*c);
            return w;
        }());
    bool logged = false;
    // The entry comes from another thread, so the file is opened afresh on each pass, for about
    // three seconds at most.
    for (int i = 0; i < 300 && !logged; ++i) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        logged = text.find("dwErr=") != std::string::npos;
        if (!logged)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(com.Close(), 1);
}

} // namespace
