// The emulator taking firmware as a printer does: every generated package's stream pushed over the
// endpoint its update road uses, by plain calls and no code of the firmware tools; device.json and the
// flash afterwards, judged by srec_cmp. Also the serial line's item transfer and refusals, the scripted
// power cut and the settings blocks.
#include "device_paths.h"
#include "process.h"
#include "vkr/testing/fake_usb_device.h"
#include "vkr/win/devices.h"
#include "vkr/win/hid.h"
#include "vkr/win/setupapi.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <windows.h>

namespace fs = std::filesystem;
using namespace simtest;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const fs::path kData = SIM_FIRMWARE_DIR;

Bytes fileBytes(const fs::path& p) {
    std::string s = slurp(p);
    return Bytes(s.begin(), s.end());
}

struct Good {
    std::string name, file, endpoint, model, version, digest;
};

std::vector<Good> goods() {
    std::vector<Good> all;
    std::istringstream in(slurp(kData / "manifest.txt"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string kind;
        Good g;
        if (l >> kind && kind == "good" &&
            l >> g.name >> g.file >> g.endpoint >> g.model >> g.version >> g.digest)
            all.push_back(g);
    }
    return all;
}

// The value of one member of device.json's firmware object (quotes taken off).
std::string member(const std::string& json, const std::string& key) {
    size_t f = json.find("\"firmware\": {");
    if (f == std::string::npos)
        return "";
    size_t k = json.find("\"" + key + "\": ", f);
    if (k == std::string::npos)
        return "";
    size_t v = k + key.size() + 4;
    size_t end = json.find_first_of(",}", v);
    std::string s = json.substr(v, end - v);
    if (s.size() >= 2 && s.front() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

bool writeAll(HANDLE h, const uint8_t* p, size_t n) {
    DWORD done = 0;
    return WriteFile(h, p, static_cast<DWORD>(n), &done, nullptr) && done == n;
}

// Up to `n` bytes within the port's time-outs.
Bytes readFirmwareSome(HANDLE h, size_t n) {
    Bytes b(n);
    DWORD got = 0;
    if (!ReadFile(h, b.data(), static_cast<DWORD>(n), &got, nullptr))
        got = 0;
    b.resize(got);
    return b;
}

Bytes readExactly(HANDLE h, size_t n) {
    Bytes all;
    auto until = Clock::now() + std::chrono::seconds(5);
    while (all.size() < n && Clock::now() < until) {
        Bytes b = readFirmwareSome(h, n - all.size());
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

const std::string kEnter = "\x1B\x01@OJL ENTER LANGUAGE = RCC\r\n";
const std::string kReset = "\x1B\x01\x1B\x01@OJL \r\n@OJL PRINTERRESET EXEC\r\n";

struct Firmware : ::testing::Test {
    void SetUp() override {
        out = m.root() / "sim-out";
        state = m.root() / "state.ini";
        setState("");
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
    }
    void setState(const std::string& extra) {
        fs::path tmp = m.root() / "state.tmp";
        std::ofstream(tmp) << "[status]\nstatus = 4\n[firmware]\nrestart-ms = 300\n" << extra;
        fs::rename(tmp, state);
    }
    void start(const std::string& model, std::vector<std::string> extra) {
        sim.reset();
        std::vector<std::string> args = {"--model",   std::string(SIM_MODELS_DIR) + "/" + model + ".ini",
                                         "--machine", m.root().string(),
                                         "--name",    "vk1",
                                         "--out",     out.string(),
                                         "--state",   state.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<Emulator>(args, m.root() / "sim.err");
        ASSERT_EQ(sim->line(), "listening on " + (m.root() / "run" / "sim-vk1.sock").string())
            << slurp(m.root() / "sim.err");
        ends = endpoints(m.root() / "run" / "sim-vk1.endpoints");
    }
    std::string json() { return slurp(out / "device.json"); }
    // Waits (five seconds at most) until the firmware member `key` reads `value`.
    bool waitFor(const std::string& key, const std::string& value) {
        auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until) {
            if (member(json(), key) == value)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    HANDLE open(const std::string& name) {
        HANDLE h =
            CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            COMMTIMEOUTS t{};
            t.ReadIntervalTimeout = 50;
            t.ReadTotalTimeoutConstant = 1000;
            t.WriteTotalTimeoutConstant = 5000;
            SetCommTimeouts(h, &t);
        }
        return h;
    }
    // Blocks of 1024 bytes to a device node, as a data file is sent; false when one did not go out.
    bool pushNode(const std::string& name, const Bytes& b) {
        HANDLE h = open(name);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        bool ok = true;
        for (size_t at = 0; at < b.size() && ok; at += 1024)
            ok = writeAll(h, b.data() + at, std::min<size_t>(1024, b.size() - at));
        CloseHandle(h);
        return ok;
    }
    // Data reports of the HID side, 1020 bytes each.
    bool pushHid(const Bytes& b) {
        auto hids = interfacePaths(GUID_DEVINTERFACE_HID);
        if (hids.size() != 1)
            return false;
        HANDLE h = CreateFileA(hids[0].c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        bool ok = h != INVALID_HANDLE_VALUE;
        for (size_t at = 0; at < b.size() && ok; at += 1020) {
            size_t n = std::min<size_t>(1020, b.size() - at);
            Bytes r(1024, 0);
            r[0] = 0x02;
            r[1] = 0x03;
            r[2] = static_cast<uint8_t>(n);
            r[3] = static_cast<uint8_t>(n >> 8);
            std::copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n),
                      r.begin() + 4);
            ok = HidD_SetFeature(h, r.data(), static_cast<ULONG>(r.size()));
        }
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return ok;
    }
    // The raw port: the whole stream, then our side shut and the printer's close awaited.
    bool pushRaw(const Bytes& b) {
        std::string ep = ends["tcp"];
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(ep.substr(ep.find(':') + 1))));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
        ::shutdown(fd, SHUT_WR);
        char c;
        timeval t{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        ::recv(fd, &c, 1, 0);
        ::close(fd);
        return ok;
    }
    // The item transfer on the serial line: the id request, the switch and its status, then each
    // header and item with its status. The statuses come back; it stops at the first refusal.
    Bytes transfer(const Bytes& file) {
        HANDLE h = open("\\\\.\\COM3");
        Bytes statuses;
        if (h == INVALID_HANDLE_VALUE)
            return statuses;
        auto send = [&](const uint8_t* p, size_t n) {
            if (!writeAll(h, p, n))
                return false;
            Bytes s = readExactly(h, 3);
            statuses.push_back(s.size() == 3 && s[0] == '1' && s[2] == 0 ? s[1] : 0);
            return statuses.back() == 0x84;
        };
        std::string id = "\x1B\x01@OJL ID\r\n";
        writeAll(h, reinterpret_cast<const uint8_t*>(id.data()), id.size());
        Bytes reply = readFirmwareSome(h, 4096);
        bool ok = send(reinterpret_cast<const uint8_t*>(kEnter.data()), kEnter.size());
        size_t at = kEnter.size();
        while (ok && at < file.size() && file[at] == 0x1B && file[at + 1] == 0x1D) {
            size_t close = at;
            while (file[close] != '}')
                ++close;
            long long length = std::stoll(std::string(file.begin() + static_cast<long>(at) + 7, file.end()));
            ok = send(file.data() + at, close + 1 - at);
            size_t end = close + 1 + static_cast<size_t>(length);
            for (size_t i = close + 1; ok && i < end;) {
                size_t n = static_cast<size_t>(file[i + 2] << 8 | file[i + 3]) + 4;
                ok = send(file.data() + i, n);
                i += n;
            }
            at = end;
        }
        writeAll(h, reinterpret_cast<const uint8_t*>(kReset.data()), kReset.size());
        CloseHandle(h);
        return statuses;
    }
    bool push(const Good& g) {
        Bytes b = fileBytes(kData / g.file);
        std::string base = "http://" + ends["http"];
        if (g.endpoint == "lpt")
            return pushNode("\\\\.\\LPT1", b);
        if (g.endpoint == "usb")
            return pushNode("\\\\.\\USB001", b);
        if (g.endpoint == "hid")
            return pushHid(b);
        if (g.endpoint == "raw")
            return pushRaw(b);
        if (g.endpoint == "com-transfer") {
            Bytes s = transfer(b);
            return !s.empty() && std::all_of(s.begin(), s.end(), [](uint8_t c) { return c == 0x84; });
        }
        std::string path = g.endpoint == "http-web" ? "fname=@" : "f=@";
        Result r =
            runPath(m, "/usr/bin/curl",
                    {"-s", "-m", "10", "-F", path + (kData / g.file).string(),
                     base + (g.endpoint == "http-web" ? "/cgi_page_down" : "/firmwareupdate/writenew")});
        return r.out.find("taken") != std::string::npos;
    }
    std::vector<std::string> endpointArgs(const std::string& endpoint) {
        if (endpoint == "lpt")
            return {"--lpt", "LPT1"};
        if (endpoint == "usb")
            return {"--usb"};
        if (endpoint == "hid")
            return {"--usb", "--hid"};
        if (endpoint == "raw")
            return {"--usb", "--tcp", "0"};
        if (endpoint == "com-transfer")
            return {"--com", "COM3"};
        return {"--http", "0"};
    }
    bool flashIs(const std::string& image) {
        Result r = runPath(m, "/usr/bin/srec_cmp",
                           {(kData / image).string(), "-fill", "0xFF", "0", "0x200000",
                            (out / "flash.srec").string(), "-fill", "0xFF", "0", "0x200000"});
        return r.status == 0;
    }
    vkr::testing::Machine m;
    fs::path out, state;
    std::unique_ptr<Emulator> sim;
    std::map<std::string, std::string> ends;
};

TEST_F(Firmware, EveryGoodPackageReachesItsPrinterOverItsEndpoint) {
    auto all = goods();
    ASSERT_GE(all.size(), 12u);
    for (const auto& g : all) {
        SCOPED_TRACE(g.name + " over " + g.endpoint);
        // The last printer still writes its state while it restarts: stop it before its output goes.
        sim.reset();
        fs::remove_all(out);
        start(g.model, endpointArgs(g.endpoint));
        ASSERT_TRUE(waitFor("restarts", "0")) << json();
        EXPECT_TRUE(push(g)) << slurp(m.root() / "sim.err");
        if (g.version == "88888") {
            // A settings block is kept, not flashed: no restart.
            EXPECT_TRUE(waitFor("settings", "1")) << json();
            EXPECT_EQ(slurp(out / "settings-0001.bin"), slurp(kData / g.file));
            continue;
        }
        EXPECT_TRUE(waitFor("restarts", "1")) << json();
        if (g.digest == "-") {
            EXPECT_EQ(member(json(), "web-version"), g.version) << json();
            continue;
        }
        EXPECT_EQ(member(json(), "version"), g.version) << json();
        EXPECT_EQ(member(json(), "flash-digest"), g.digest) << json();
        EXPECT_TRUE(flashIs(g.name + ".image.srec"));
    }
}

TEST_F(Firmware, AWrongItemChecksumIsAnswered7FAndChangesNothing) {
    start("test/rcc-level4", {"--com", "COM3"});
    ASSERT_TRUE(waitFor("restarts", "0"));
    std::string digest = member(json(), "flash-digest");
    Bytes s = transfer(fileBytes(kData / "fw102-bad-item.transfer"));
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), 0x7F);
    EXPECT_TRUE(waitFor("last-result", "refused"));
    EXPECT_EQ(member(json(), "version"), "0.90");
    EXPECT_EQ(member(json(), "flash-digest"), digest);
    EXPECT_EQ(member(json(), "restarts"), "0");
    // A printer that is busy says so after the switch.
    setState("[faults]\nrcc-busy = yes\n");
    s = transfer(fileBytes(kData / "fw102.transfer"));
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[1], 0x01);
}

TEST_F(Firmware, ARefusedBlockOnTheSerialLineGetsItsReason) {
    start("test/rcc-level1", {"--com", "COM3"});
    HANDLE h = open("\\\\.\\COM3");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Bytes b = fileBytes(kData / "item-checksum.part1"), reply;
    size_t blocks = 0;
    for (size_t at = 0; at < b.size() && reply.empty(); at += 1024, ++blocks) {
        ASSERT_TRUE(writeAll(h, b.data() + at, std::min<size_t>(1024, b.size() - at)));
        reply = readFirmwareSome(h, 256);
    }
    CloseHandle(h);
    std::string r(reply.begin(), reply.end());
    EXPECT_EQ(r.rfind("ER:item checksum wrong", 0), 0u) << r;
    EXPECT_EQ(r.back(), '\x0C');
    EXPECT_LT(blocks * 1024, b.size()) << "refused at the block that carries the fault, not at the end";
    EXPECT_TRUE(waitFor("last-result", "refused")) << json();
    EXPECT_EQ(member(json(), "version"), "0.90");
}

TEST_F(Firmware, APowerCutLeavesTheLoaderAndTheNextUpdateFinishes) {
    setState("[faults]\npower-cut-after = 5000\n");
    // A flash file half written by a killed emulator goes with the next start.
    fs::create_directories(out);
    std::ofstream(out / "flash.srec.tmp") << "S0";
    start("vk-r2200", {"--usb"});
    EXPECT_FALSE(fs::exists(out / "flash.srec.tmp"));
    Bytes b = fileBytes(kData / "fw120.part2");
    EXPECT_FALSE(pushNode("\\\\.\\USB001", b)) << "the printer went away mid-stream";
    bool gone = false;
    for (int i = 0; i < 10 && !gone; ++i) {
        gone = interfacePaths(GUID_DEVINTERFACE_USBPRINT).empty();
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
    // Back after the restart, on its loader: mode 0 and no version.
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        back = !interfacePaths(GUID_DEVINTERFACE_USBPRINT).empty();
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(member(json(), "flash"), "incomplete") << json();
    EXPECT_EQ(member(json(), "version"), "00000000");
    EXPECT_NE(json().find("\"mode-digit\": 0"), std::string::npos) << json();
    EXPECT_EQ(member(json(), "power-cuts"), "1");
    EXPECT_TRUE(pushNode("\\\\.\\USB001", b));
    EXPECT_TRUE(waitFor("version", "VKR2120")) << json();
    EXPECT_EQ(member(json(), "flash"), "complete");
    EXPECT_TRUE(flashIs("fw120.image.srec"));
}

TEST_F(Firmware, SettingsBlocksOverUsbAndTheRawPortLandWhole) {
    start("vk-r2210", {"--usb", "--tcp", "0"});
    Bytes b = fileBytes(kData / "settings900.block");
    ASSERT_TRUE(pushNode("\\\\.\\USB001", b));
    ASSERT_TRUE(pushRaw(b));
    EXPECT_TRUE(waitFor("settings", "2")) << json();
    EXPECT_EQ(fileBytes(out / "settings-0001.bin"), b);
    EXPECT_EQ(fileBytes(out / "settings-0002.bin"), b);
    EXPECT_EQ(member(json(), "restarts"), "0") << "settings take no restart";
}

TEST_F(Firmware, FirmwareCheckTakesEveryGoodPackageAndRefusesEveryBadOne) {
    std::istringstream in(slurp(kData / "manifest.txt"));
    int goodSeen = 0, badSeen = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string kind, name;
        l >> kind >> name;
        if (kind == "good") {
            Result r = run(m, "printer-sim", {"firmware-check", (kData / (name + ".rcx")).string()});
            EXPECT_EQ(r.status, 0) << name << ": " << r.out << r.err;
            EXPECT_EQ(r.out.rfind("taken ", 0), 0u) << r.out;
            ++goodSeen;
        } else if (kind == "bad" && name.find(".transfer") == std::string::npos) {
            Result r = run(m, "printer-sim", {"firmware-check", (kData / name).string()});
            EXPECT_EQ(r.status, 1) << name << ": " << r.out << r.err;
            EXPECT_EQ(r.out.rfind("refused ", 0), 0u) << r.out;
            EXPECT_GT(r.out.find(':'), 0u);
            ++badSeen;
        }
    }
    EXPECT_GE(goodSeen, 12);
    EXPECT_GE(badSeen, 20);
    Result r =
        run(m, "printer-sim", {"firmware-check", (kData / "fw100.rcx").string(), "--device-type", "102"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("device type 100"), std::string::npos) << r.out;
}

} // namespace
