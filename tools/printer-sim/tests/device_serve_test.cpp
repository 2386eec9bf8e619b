// The printer's local endpoints as the system's own calls meet them: CreateFile, DeviceIoControl and
// the HID and SetupAPI calls on the nodes of a running emulator, and a serial line over its
// pseudo-terminal. No code of the firmware tools, only the plain calls.
#include "drive_control_codes.h"
#include "device_paths.h"
#include "process.h"
#include "stream_writer.h"
#include "vkr/testing/fake_usb_device.h"
#include "vkr/win/devices.h"
#include "vkr/win/hid.h"
#include "vkr/win/setupapi.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <windows.h>

namespace fs = std::filesystem;
using namespace simtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the view's whole length. A plain literal ends at its first zero byte, so text with zeros
// inside needs a view with an explicit length.
Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Keeps zero bytes, so a reply's closing zero counts in comparisons.
std::string deviceServeText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The emulator with its local endpoints on a machine with one host controller.
struct Local : ::testing::Test {
    // Leaves the emulator unstarted, so that a test can first script its state or set up a queue.
    void SetUp() override {
        out = m.root() / "sim-out";
        state = m.root() / "state.ini";
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before anything reads it.
        std::ofstream(state) << "[status]\nstatus = 4\n";
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
    }
    // Starts the emulator with the arguments shared by the tests, then the test's own. The
    // endpoint list is read only after the listening line, which serves as the sign that the
    // emulator is up.
    void start(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1",
                                         "--out", out.string(), "--state", state.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<Emulator>(args, m.root() / "sim.err");
        ASSERT_EQ(sim->line(), "listening on " + (m.root() / "run" / "sim-vk1.sock").string())
            << slurp(m.root() / "sim.err");
        ends = endpoints(m.root() / "run" / "sim-vk1.endpoints");
    }
    // Swaps the whole state file by rename, so a running emulator can't read a half-written one.
    // Nothing is merged: a section missing from the new body is gone, which is why tests repeat
    // the identity when they change the faults.
    void setState(const std::string& body) {
        fs::path tmp = m.root() / "state.tmp";
        std::ofstream(tmp) << body;
        fs::rename(tmp, state);
    }
    // Opens with no sharing, and gives reads and writes a five-second limit so that a missing
    // reply fails the test instead of blocking it. On failure the caller gets INVALID_HANDLE_VALUE
    // and GetLastError still holds the reason.
    HANDLE open(const std::string& name) {
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            COMMTIMEOUTS t{};
            t.ReadTotalTimeoutConstant = 5000;
            t.WriteTotalTimeoutConstant = 5000;
            SetCommTimeouts(h, &t);
        }
        return h;
    }
    vkr::testing::Machine m;
    fs::path out, state;
    std::unique_ptr<Emulator> sim;
    std::map<std::string, std::string> ends;
};

// True only when the whole buffer was taken. A stalled write succeeds with a count of zero and
// would be false here, so the stall test calls WriteFile itself.
bool writeAll(HANDLE h, const Bytes& b) {
    DWORD done = 0;
    return WriteFile(h, b.data(), static_cast<DWORD>(b.size()), &done, nullptr) && done == b.size();
}

// Makes one read and cuts the buffer to what came. A failed read and a read that timed out both
// give an empty result.
Bytes readSome(HANDLE h, size_t max = 4096) {
    Bytes b(max);
    DWORD got = 0;
    if (!ReadFile(h, b.data(), static_cast<DWORD>(max), &got, nullptr))
        got = 0;
    b.resize(got);
    return b;
}

// Reads up to and including a form feed (at most five seconds).
Bytes readReply(HANDLE h) {
    Bytes all;
    // The deadline is looked at between reads, so a read that blocks can overrun it by its own
    // time-out.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The test for empty must come first, because back() on an empty vector is undefined.
    while (std::chrono::steady_clock::now() < until && (all.empty() || all.back() != 0x0C)) {
        Bytes b = readSome(h, 1024);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// Sends one control request and returns only the bytes the driver reported. Failure also gives an
// empty result, so a request without output needs the ok flag to tell success from refusal.
Bytes control(HANDLE h, DWORD code, const Bytes& in, DWORD outSize, bool* ok = nullptr) {
    Bytes o(outSize);
    DWORD got = 0;
    // Empty buffers are passed as null pointers. The cast is needed because DeviceIoControl takes
    // its input buffer as non-const.
    BOOL r = DeviceIoControl(h, code, in.empty() ? nullptr : const_cast<uint8_t*>(in.data()), static_cast<DWORD>(in.size()),
                             o.empty() ? nullptr : o.data(), outSize, &got, nullptr);
    if (ok)
        *ok = r;
    o.resize(r ? got : 0);
    return o;
}

// Puts the six-byte 1284.4 header before a command on socket 0: two socket bytes, the length with
// its high byte first, credit 1 and a control byte. The length counts the header, so the body 00
// 10 gives 00 00 00 08 01 00 00 10.
Bytes transaction(Bytes body) {
    size_t n = body.size() + 6;
    Bytes b{0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 1, 0};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The same header for data on an open channel, with the socket number twice and credit 0. The
// five-byte status request on socket 2 starts 02 02 00 0B 00 00, since 5 + 6 = 11.
Bytes channelPacket(uint8_t socket, const Bytes& payload) {
    size_t n = payload.size() + 6;
    Bytes b{socket, socket, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The length of 27 is given by hand because the string begins with zero bytes, which would end a
// plain literal at once.
const Bytes kMagic = bytes(std::string_view("\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL\n@OJL\n", 27));

// Follows one session in the order the protocol needs: the magic string, init, open, credit both
// ways, data, close and exit. Each step relies on the one before, so moving a line changes the
// later replies.
TEST_F(Local, The1284PeripheralWalksItsSessionOnTheSpoolerPortNode) {
    start({"--usb", "--usb-port", "USB003"});
    EXPECT_EQ(ends["usb-location"], "0.1");
    EXPECT_EQ(ends["usb-port"], "USB003");
    HANDLE h = open("\\\\.\\USB003");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    std::string id = deviceServeText(control(h, IOCTL_USBPRINT_GET_1284_ID, {}, 512));
    // The identifier comes with a closing zero byte, which the later comparison with the
    // job-language answer cuts off again.
    EXPECT_EQ(id, std::string("MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR,D4;CLS:PRINTER;BSFU:1,1,1.00,VKR2200.BSF;") + '\0');
    // 0x18 is the selected bit 0x10 together with the no-error bit 0x08 of the printer port
    // status.
    EXPECT_EQ(control(h, IOCTL_USBPRINT_GET_LPT_STATUS, {}, 1), Bytes{0x18});
    auto exchange = [&](const Bytes& request) {
        EXPECT_TRUE(writeAll(h, request));
        return readSome(h, 512);
    };
    EXPECT_EQ(exchange(kMagic), (Bytes{0, 0, 0, 8, 1, 0, 0xCF, 0}));
    // A reply carries the command with its top bit set, then a result byte that is 0 for success.
    // Init 0x00 therefore answers 0x80, 0, and the revision 0x10 as asked.
    EXPECT_EQ(exchange(transaction({0x00, 0x10})), (Bytes{0, 0, 0, 9, 1, 0, 0x80, 0, 0x10}));
    // Opens socket 2 with packet sizes 0x0040 and 0x0200, that is 64 and 512 bytes. Both come back
    // unchanged.
    EXPECT_EQ(exchange(transaction({0x01, 2, 2, 0x00, 0x40, 0x02, 0x00, 0, 0, 0, 0})),
              (Bytes{0, 0, 0, 16, 1, 0, 0x81, 0, 2, 2, 0x00, 0x40, 0x02, 0x00, 0, 0}));
    // Gives the printer one credit, with which it may send one packet on this channel.
    EXPECT_EQ(exchange(transaction({0x03, 2, 2, 0x00, 0x01})), (Bytes{0, 0, 0, 10, 1, 0, 0x83, 0, 2, 2}));
    // Asks for credit in the other direction and is granted one packet. Without it the status
    // request below would be refused for lack of credit.
    EXPECT_EQ(exchange(transaction({0x04, 2, 2, 0xFF, 0xFF, 0x00, 0x01})),
              (Bytes{0, 0, 0, 12, 1, 0, 0x84, 0, 2, 2, 0x00, 0x01}));
    // The command is two letters, a length with its low byte first (01 00) and one byte of
    // payload.
    Bytes st = exchange(channelPacket(2, {'s', 't', 0x01, 0x00, 0x01}));
    // Stops the test on a short reply, as the slices below reach up to byte 16.
    ASSERT_GT(st.size(), 18u);
    EXPECT_EQ(Bytes(st.begin(), st.begin() + 2), (Bytes{2, 2}));
    // The length in the header must match the bytes read, which shows that the whole packet came
    // in one read.
    EXPECT_EQ(size_t(st[2] << 8 | st[3]), st.size());
    EXPECT_EQ(deviceServeText(Bytes(st.begin() + 6, st.begin() + 16)), "@BDC ST2\r\n");
    // Looks for the bytes 08 04 followed by the four characters of the version. The literal is
    // split because the digit 1 would otherwise be read as part of the hexadecimal escape.
    EXPECT_NE(deviceServeText(st).find(std::string("\x08\x04"
                                                   "1.00",
                                                   6)),
              std::string::npos)
        << "the running version";
    EXPECT_EQ(exchange(transaction({0x02, 2, 2, 0})), (Bytes{0, 0, 0, 10, 1, 0, 0x82, 0, 2, 2}));
    // A packet with a wrong length is refused; the next good request is answered.
    EXPECT_EQ(exchange({0, 0, 0, 30, 1, 0, 0x01}), (Bytes{0, 0, 0, 10, 1, 0, 0x7F, 0, 0, 0x80}));
    // The channel was closed above, so the same status request now gets error 0x84 naming socket
    // 2.
    EXPECT_EQ(exchange(channelPacket(2, {'s', 't', 0x01, 0x00, 0x01})), (Bytes{0, 0, 0, 10, 1, 0, 0x7F, 2, 2, 0x84}));
    // Exit ends packet mode. Without it the job-language request below would still be taken as a
    // packet.
    EXPECT_EQ(exchange(transaction({0x08})), (Bytes{0, 0, 0, 8, 1, 0, 0x88, 0}));
    // Back in plain mode the job language answers.
    EXPECT_EQ(deviceServeText(exchange(bytes("\x1B\x01@OJL ID\r\n"))),
              "@OJL ID\r\n" + id.substr(0, id.size() - 1) + "\x0C");
    // The vendor requests count what the printer took.
    EXPECT_TRUE(control(h, IOCTL_USBPRINT_VENDOR_SET_COMMAND, {0x11, 0, 0}, 0).empty());
    EXPECT_TRUE(writeAll(h, bytes("\x1B@")));
    // The count is a 32-bit value with its low byte first. It covers only the two bytes written
    // since request 0x11, not the session before it.
    EXPECT_EQ(control(h, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x12, 0, 0}, 4), (Bytes{2, 0, 0, 0}));
    bool ok = true;
    // An unknown vendor request has to fail. Only the flag shows this, since the output is empty
    // either way.
    control(h, IOCTL_USBPRINT_VENDOR_SET_COMMAND, {0x55, 0, 0}, 0, &ok);
    EXPECT_FALSE(ok);
    CloseHandle(h);
    std::string log = slurp(out / "commands.log");
    // A log entry has the channel, the request and the reply in hexadecimal, split by tabs. The
    // reply begins 40 42 44 43 20 53 54 32, which is "@BDC ST2".
    EXPECT_NE(log.find("usb-d4-control\t73 74 01 00 01\t40 42 44 43 20 53 54 32"), std::string::npos) << log;
    EXPECT_EQ(sim->stop(), 0);
}

// Takes the path of a real print job: a queue on USB001, the print command, the port node and then
// the emulator's job output. The queue is made before the emulator runs, and USB001 is the port it
// takes when none is named.
TEST_F(Local, AJobPrintedToAQueueOnTheUsbPortReachesThePrinter) {
    Result setup = run(m, "vkctl", {"setup", "--printer", "Usb", "--port", "USB001"});
    ASSERT_EQ(setup.status, 0) << setup.err;
    start({"--usb"});
    writeFile(m.root() / "job.prn", smallJob());
    Result r = run(m, "vkctl", {"print", "--raw", (m.root() / "job.prn").string(), "--printer", "Usb"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Waits for the emulator's next line after the listening one, which reports the finished job.
    // The text is compared only at its start, so more may follow.
    std::string line = sim->line();
    EXPECT_EQ(line.rfind("job-0001 complete pages 1 problems 0", 0), 0u) << line << slurp(m.root() / "sim.err");
    EXPECT_TRUE(fs::exists(out / "job-0001" / "page-001.png"));
}

TEST_F(Local, ScriptedPacketFaultsReachTheHost) {
    // The value is an error code and the command it hits: init, command 0x00, is answered with
    // error 0x85. The magic string is not that command and still gets its normal reply.
    setState("[faults]\nd4-error = 0x85@0x00\n");
    start({"--usb"});
    HANDLE h = open("\\\\.\\USB001");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(writeAll(h, kMagic));
    EXPECT_EQ(readSome(h).size(), 8u);
    ASSERT_TRUE(writeAll(h, transaction({0x00, 0x10})));
    EXPECT_EQ(readSome(h), (Bytes{0, 0, 0, 10, 1, 0, 0x7F, 0, 0, 0x85}));
    setState("[usb]\nready = no\n");
    // Gives the running emulator time to pick up the replaced state file.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // With the printer not ready the no-error bit 0x08 is gone and only the selected bit 0x10 is
    // left.
    EXPECT_EQ(control(h, IOCTL_USBPRINT_GET_LPT_STATUS, {}, 1), Bytes{0x10});
    CloseHandle(h);
}

TEST_F(Local, AStalledPrinterTakesNothingAndAnUnpluggedOneLeavesTheBus) {
    // The stalled write counts towards the three: one write that takes nothing and two that
    // succeed, then the device leaves.
    setState("[faults]\nusbprn-stall = 1\nunplug-after = 3\n");
    start({"--usb"});
    HANDLE h = open("\\\\.\\USB001");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at a value the call can't report for two bytes, so that a zero afterwards must have
    // been set by WriteFile.
    DWORD done = 99;
    Bytes data = bytes("\x1B@");
    control(h, IOCTL_USBPRINT_VENDOR_SET_COMMAND, {0x11, 0, 0}, 0);
    // The call itself succeeds although nothing was taken. Only the count tells a stall from a
    // finished write.
    EXPECT_TRUE(WriteFile(h, data.data(), 2, &done, nullptr));
    EXPECT_EQ(done, 0u) << "the first write stalls";
    EXPECT_EQ(control(h, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x12, 0, 0}, 4), (Bytes{0, 0, 0, 0}));
    control(h, IOCTL_USBPRINT_VENDOR_SET_COMMAND, {0x20, 0, 0}, 0);
    control(h, IOCTL_USBPRINT_VENDOR_SET_COMMAND, {0x21, 0, 0}, 0);
    EXPECT_TRUE(writeAll(h, data));
    // The count is 2 and not 4, because the stalled write added nothing.
    EXPECT_EQ(control(h, IOCTL_USBPRINT_VENDOR_GET_COMMAND, {0x12, 0, 0}, 4), (Bytes{2, 0, 0, 0}));
    EXPECT_TRUE(writeAll(h, data));
    // The third write was the last: the device leaves the bus and its node goes.
    bool gone = false;
    // Removal is not immediate, so the bus is polled up to 100 times at 20 ms, about two seconds.
    for (int i = 0; i < 100 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gone = interfacePaths(GUID_DEVINTERFACE_USBPRINT).empty();
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(CreateFileA("\\\\.\\USB001", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(Local, TheMakersDriverNodeAnswersItsCodesWithTheModelsValues) {
    start({"--usb", "--vkusb", "7"});
    // The number 7 becomes three digits in the node name, and the driver offers two sub-nodes
    // under it.
    HANDLE vk = open("\\\\.\\VKUSB007\\VK"), dm = open("\\\\.\\VKUSB007\\DM");
    ASSERT_NE(vk, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(dm, INVALID_HANDLE_VALUE) << GetLastError();
    // Four 32-bit values, 1 to 4, low byte first. They differ so that a swapped or dropped field
    // would show when they are read back.
    Bytes times{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    bool ok = false;
    control(vk, 0x222010, times, 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(control(vk, 0x22200C, {}, 16), times);
    EXPECT_EQ(control(dm, 0x22200C, {}, 16), Bytes(16, 0)) << "time-outs are kept per sub-node";
    Bytes descriptor = control(vk, 0x222040, {}, 18);
    ASSERT_EQ(descriptor.size(), 18u);
    // Fields of the 18-byte USB device descriptor have their low byte first: the release is at
    // offset 12 and the vendor id at offset 8.
    EXPECT_EQ(descriptor[12] | descriptor[13] << 8, 0x0100) << "bcdDevice";
    EXPECT_EQ(descriptor[8] | descriptor[9] << 8, 0xFFFF) << "the maker's vendor id";
    EXPECT_EQ(control(vk, 0x2220C4, {}, 2), (Bytes{2, 0})) << "ready, flow control on";
    control(vk, 0x2220C8, {2, 0}, 0, &ok);
    EXPECT_EQ(control(vk, 0x2220C4, {}, 2), (Bytes{0, 0}));
    Bytes serial = control(vk, 0x2220CC, {}, 512);
    ASSERT_GE(serial.size(), 2u);
    // A USB string descriptor starts with its own length and the type 3, so the first byte must
    // equal the number of bytes returned.
    EXPECT_EQ(serial[1], 0x03);
    EXPECT_EQ(serial[0], serial.size());
    Bytes strings = control(vk, 0x222048, {}, 1024);
    ASSERT_GE(strings.size(), 4u);
    // The language list is a string descriptor too: length, type and one 16-bit language id make
    // four bytes.
    EXPECT_EQ(strings[0], 4) << "the language list first";
    EXPECT_EQ(control(vk, 0x2220C0, {}, 4), (Bytes{4, 0, 0, 0}));
    EXPECT_EQ(control(vk, 0x222000, {}, 4), (Bytes{0, 1, 0, 0}));
    EXPECT_TRUE(writeAll(vk, bytes("\x1B\x01@OJL ID\r\n")));
    // The request just written has 11 bytes: two prefix bytes, seven of "@OJL ID" and the line end
    // of two.
    EXPECT_EQ(control(vk, 0x222100, {}, 4), (Bytes{11, 0, 0, 0}));
    EXPECT_EQ(deviceServeText(readReply(vk)).rfind("@OJL ID\r\nMFG:Orvex;", 0), 0u);
    EXPECT_EQ(control(vk, 0x2221FC, {0, 0, 0, 0}, 4).size(), 4u);
    CloseHandle(vk);
    CloseHandle(dm);
}

// Over the pseudo-terminal: the firmware language, a wrong key, and a line-speed switch.
TEST_F(Local, TheSerialLineSpeaksRccAndCountsNoiseAfterASpeedSwitch) {
    start({"--com", "COM3"});
    EXPECT_EQ(ends["com"], "COM3");
    // Opened without the helper because this test sets shorter time-outs of its own.
    HANDLE h = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS t{};
    // A read ends once 50 ms pass between two bytes, or after 500 ms in all, so readReply can
    // gather an answer from several short reads.
    t.ReadIntervalTimeout = 50;
    t.ReadTotalTimeoutConstant = 500;
    SetCommTimeouts(h, &t);
    DCB dcb{};
    // Windows requires the structure's size to be filled in before the settings are read.
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(dcb.BaudRate, DWORD(9600));
    // Builds a frame by hand: 1B 7C 00, a length with its low byte first, the key with its high
    // byte first, the command, its complement, the command rotated right by one bit, then the
    // data. The length counts the five bytes from the key on. Command 0x74 with ten data bytes
    // gives length 0F, complement 8B and rotation 3A.
    auto frame = [](uint8_t c, Bytes data, uint16_t key = 0) {
        size_t n = data.size() + 5;
        Bytes b{0x1B, 0x7C, 0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(key >> 8),
                static_cast<uint8_t>(key), c, static_cast<uint8_t>(~c), static_cast<uint8_t>(c >> 1 | c << 7)};
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    // The test line: no bits, each single bit in turn, then all bits.
    const Bytes test{0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF};
    Bytes testFrame = frame(0x74, test);
    EXPECT_EQ(Bytes(testFrame.begin(), testFrame.begin() + 10),
              (Bytes{0x1B, 0x7C, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x74, 0x8B, 0x3A}));
    // Nothing is read after the switch to RCC, because it gives no answer.
    ASSERT_TRUE(writeAll(h, bytes("\x1B\x01@OJL ENTER LANGUAGE = RCC\r\n")));
    // One session serves all the cases. The last repeats the version request with a key the
    // printer does not expect and must be refused.
    struct Case {
        Bytes frame;
        const char* answer;
    } cases[] = {
        {frame(0x21, {}), "VR:1.00;\x0C"},    {frame(0x70, {}), "RCC:0;\x0C"},
        {frame(0x71, {}), "SN:0000000001;\x0C"}, {frame(0x72, {}), "SR:5100;\x0C"},
        {frame(0x74, test), "RCV:OK;\x0C"},   {frame(0x75, {}), "ID:VKRB01;\x0C"},
        {frame(0x76, {}), "SIZE:32;\x0C"},    {frame(0x21, {}, 0x1234), "ER:KEY;\x0C"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeAll(h, c.frame));
        std::string got = deviceServeText(readReply(h));
        // XON/XOFF stay out of the answers unless asked for.
        EXPECT_EQ(got, c.answer) << int(c.frame[7]);
    }
    // The printer switches; the host still sends at 9600 8N1.
    ASSERT_TRUE(writeAll(h, frame(0x73, bytes("7121")))); // 38400, 8 bits, even, two stop bits
    // The printer needs time to change its side of the line, or the next frame could still arrive
    // under the old settings.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(writeAll(h, frame(0x74, test)));
    // The two ends now disagree on speed and parity, so the test line arrives garbled and the
    // printer reports it as bad.
    EXPECT_EQ(deviceServeText(readReply(h)), "RCV:NG;\x0C");
    std::string json = slurp(out / "device.json");
    // The noise count may reach device.json after the reply has come, so the file is read again
    // for up to 50 rounds of 50 ms.
    for (int i = 0; i < 50 && json.find("\"noise\": 0") != std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        json = slurp(out / "device.json");
    }
    EXPECT_NE(json.find("\"emulator\": \"38400 8E2\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"noise\": 0"), std::string::npos) << json;
    // The host follows; stty sees the slave's settings and the test line passes.
    dcb.BaudRate = 38400;
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(h, &dcb));
    // Asks a separate program about the terminal, to show that SetCommState changed the real line
    // settings and not just the values kept for this handle.
    Result stty = runPath(m, "/bin/stty", {"-F", (m.root() / "dev" / "COM3").string()});
    EXPECT_NE(stty.out.find("speed 38400 baud"), std::string::npos) << stty.out << stty.err;
    ASSERT_TRUE(writeAll(h, frame(0x74, test)));
    std::string last = deviceServeText(readReply(h));
    // The answer is already read. The wait gives device.json time to be written, so that a failure
    // message shows its latest contents.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(last, "RCV:OK;\x0C") << slurp(out / "device.json") << stty.out;
    CloseHandle(h);
}

// The interface class the disc drive is listed under. It tells whether the drive is on the bus
// before the switch and gone after it.
const GUID kDisc = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// A HID command in feature report 1 and its reply read back from the same report.
Bytes hidRequest(HANDLE h, const Bytes& request, bool answered = true) {
    // Report 1 has four header bytes: the id, a 1 and the length. The request starts at offset 4,
    // so at most 252 bytes fit.
    Bytes r(256, 0);
    r[0] = 0x01;
    r[1] = 0x01;
    r[2] = static_cast<uint8_t>(request.size());
    std::copy(request.begin(), request.end(), r.begin() + 4);
    EXPECT_TRUE(HidD_SetFeature(h, r.data(), static_cast<ULONG>(r.size())));
    Bytes reply;
    if (!answered) {
        // A request without an answer: the status says no reply is waiting.
        Bytes status(8, 0);
        status[0] = 0x03;
        EXPECT_TRUE(HidD_GetFeature(h, status.data(), 8));
        // Bit 0 of byte 5 in status report 3 says that a reply is waiting.
        EXPECT_EQ(status[5] & 1, 0);
        return reply;
    }
    // Polls the status for up to three seconds, as an answer may come late. If none comes the
    // result stays empty and the caller's comparison fails.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (reply.empty() && std::chrono::steady_clock::now() < until) {
        Bytes status(8, 0);
        status[0] = 0x03;
        if (HidD_GetFeature(h, status.data(), 8) && (status[5] & 1)) {
            Bytes f(256, 0);
            f[0] = 0x01;
            if (HidD_GetFeature(h, f.data(), 256)) {
                size_t n = static_cast<size_t>(f[2] | f[3] << 8);
                // The length comes from the device, so it is cut to the 252 bytes that follow the
                // header. A larger value would read past the report.
                reply.assign(f.begin() + 4, f.begin() + 4 + static_cast<long>(std::min<size_t>(n, 252)));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return reply;
}

TEST_F(Local, InDriveIdentityTheSwitchReportsBringThePrinterSide) {
    // The device starts as a drive and takes 50 ms to switch, so the last switch report is
    // answered only after some polling.
    setState("[usb]\nidentity = drive\nswitch-ms = 50\n");
    start({"--usb", "--hid", "--disc-drive"});
    ASSERT_TRUE(interfacePaths(GUID_DEVINTERFACE_USBPRINT).empty());
    auto hids = interfacePaths(GUID_DEVINTERFACE_HID);
    auto discs = interfacePaths(kDisc);
    ASSERT_EQ(hids.size(), 1u);
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_NE(hids[0].find("vid_ffff&pid_0311"), std::string::npos) << hids[0];
    HANDLE hid = CreateFileA(hids[0].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hid, INVALID_HANDLE_VALUE) << GetLastError();
    Bytes state = hidRequest(hid, {0x01, 0x28, 0x33, 0x02, 0x00, 0x30, 0x01});
    ASSERT_EQ(state.size(), 12u);
    // The literal is split because the 3 would otherwise be taken into the hexadecimal escape.
    EXPECT_EQ(deviceServeText(Bytes(state.begin(), state.begin() + 5)), "\x01" "300\x1F");
    EXPECT_EQ(state[11] & 0x10, 0x10) << "the drive must be switched";
    std::string id = deviceServeText(hidRequest(hid, {0x01, 0x28, 0x32, 0x02, 0x00, 0x30, 0x3F}));
    EXPECT_NE(id.find("BSFU:0,"), std::string::npos) << id;
    // The disc drive's filter.
    HANDLE disc = CreateFileA(discs[0].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disc, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(control(disc, 0x22BBC, {}, 4), (Bytes{0, 0, 0, 0}));
    bool ok = false;
    // This code turns on the value that 0x22BBC reads: 0 before it and 1 after it.
    control(disc, 0x22BB4, {}, 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(control(disc, 0x22BBC, {}, 4), (Bytes{1, 0, 0, 0}));
    // The drive-control operations, each recorded.
    control(disc, drivecontrol::kPrepare, {}, 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(control(disc, drivecontrol::kState, {}, 4), (Bytes{0, 0, 0, 0})) << "the drive needs switching";
    control(disc, drivecontrol::kRelease, {0, 0, 0, 0}, 0, &ok);
    EXPECT_TRUE(ok);
    CloseHandle(disc);
    std::string json;
    for (int i = 0; i < 50 && json.find("\"drive release\": 1") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        json = slurp(out / "device.json");
    }
    // Each operation must be counted exactly once, so a further state request above would break
    // this comparison.
    EXPECT_NE(json.find("\"drive\": {\"drive prepare\": 1, \"drive release\": 1, \"drive state\": 1}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"identity\": \"drive\""), std::string::npos);
    Result devices = run(m, "vkctl", {"devices"});
    for (const char* part : {"VKHID001", "VKDISC001", "USB\\VID_FFFF&PID_0311"})
        EXPECT_NE(devices.out.find(part), std::string::npos) << part << "\n" << devices.out << devices.err;
    // The three switch reports; the answer comes after switch-ms, then the printer side is there.
    hidRequest(hid, {0x01, 0x28, 0x32, 0x02, 0x00, 0xE0, 0x00, 0x00}, false);
    // The first two switch reports expect no reply. Only the third is answered, which is why these
    // two pass false.
    hidRequest(hid, {0x01, 0x28, 0x41, 0x03, 0x00, 0x30, 0x30, 0x30, 0x00}, false);
    EXPECT_EQ(hidRequest(hid, {0x01, 0x28, 0x32, 0x02, 0x00, 0xE1, 0x00, 0x00}), (Bytes{0x01, 'A', '0', '0', 0x00}));
    CloseHandle(hid);
    std::vector<std::string> printers;
    // The printer interface appears some time after the answer, so it is polled for up to about
    // two seconds.
    for (int i = 0; i < 100 && printers.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        printers = interfacePaths(GUID_DEVINTERFACE_USBPRINT);
    }
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_NE(printers[0].find("vid_ffff&pid_0e10"), std::string::npos) << printers[0];
    EXPECT_TRUE(interfacePaths(kDisc).empty()) << "the drive has left";
    devices = run(m, "vkctl", {"devices"});
    EXPECT_NE(devices.out.find("USB001"), std::string::npos) << devices.out;
}

TEST_F(Local, ARefusedSwitchSaysSoInByteThree) {
    setState("[usb]\nidentity = drive\nswitch-ms = 0\n[faults]\nswitch-refuse = yes\n");
    start({"--usb", "--hid"});
    auto hids = interfacePaths(GUID_DEVINTERFACE_HID);
    ASSERT_EQ(hids.size(), 1u);
    HANDLE hid = CreateFileA(hids[0].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hid, INVALID_HANDLE_VALUE);
    hidRequest(hid, {0x01, 0x28, 0x32, 0x02, 0x00, 0xE0, 0x00, 0x00}, false);
    hidRequest(hid, {0x01, 0x28, 0x41, 0x03, 0x00, 0x30, 0x30, 0x30, 0x00}, false);
    // The digit after 'A', '0' is the result: '0' when the switch is accepted, '1' here where it
    // is refused.
    EXPECT_EQ(hidRequest(hid, {0x01, 0x28, 0x32, 0x02, 0x00, 0xE1, 0x00, 0x00}), (Bytes{0x01, 'A', '0', '1', 0x00}));
    // A status that never says ready, and a reply whose length runs past its report.
    setState("[usb]\nidentity = drive\n[faults]\nhid-status-stuck = yes\nhid-reply-long = yes\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // From here the reports are sent by hand. With a status that stays unready hidRequest would
    // poll until it gave up, and its limit of 252 would hide the overlong length.
    Bytes status(8, 0);
    status[0] = 0x03;
    ASSERT_TRUE(HidD_GetFeature(hid, status.data(), 8));
    EXPECT_EQ(status[4], 0);
    Bytes r(256, 0);
    r[0] = r[1] = 0x01;
    // The length of the seven-byte request copied in below.
    r[2] = 7;
    Bytes ask{0x01, 0x28, 0x32, 0x02, 0x00, 0x30, 0x42};
    std::copy(ask.begin(), ask.end(), r.begin() + 4);
    ASSERT_TRUE(HidD_SetFeature(hid, r.data(), 256));
    Bytes f(256, 0);
    f[0] = 0x01;
    ASSERT_TRUE(HidD_GetFeature(hid, f.data(), 256));
    // A 256-byte report has room for 252 bytes after its header, so a larger value claims more
    // than was sent.
    EXPECT_GT(f[2] | f[3] << 8, 252);
    CloseHandle(hid);
    // After a refused switch the printer side must still be missing from the bus.
    EXPECT_TRUE(interfacePaths(GUID_DEVINTERFACE_USBPRINT).empty());
}

} // namespace
