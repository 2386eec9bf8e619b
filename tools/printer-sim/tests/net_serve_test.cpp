// The printer's network side as its peers meet it: curl at the web pages, net-snmp's tools at the agent,
// and the platform's Winsock at 192.0.2.N for the device protocol, the raw port and hand-built uploads.
#include "process.h"

#include <winsock2.h>

#include <gtest/gtest.h>
#include <map>
#include <regex>

namespace fs = std::filesystem;
using namespace simtest;

namespace {

using Bytes = std::vector<uint8_t>;

std::map<std::string, std::string> readEndpoints(const fs::path& file) {
    std::map<std::string, std::string> m;
    std::istringstream in(slurp(file));
    for (std::string line; std::getline(in, line);) {
        size_t sp = line.find(' ');
        m[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return m;
}

Bytes packet(char letter, uint32_t code, const Bytes& payload = {}) {
    Bytes b{'O', 'R', 'V', 'E', 'X', static_cast<uint8_t>(letter), static_cast<uint8_t>(code >> 24),
            static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0, 0,
            static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

sockaddr_in at(const std::string& ip, u_short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip.c_str());
    return a;
}

std::string dotted(const sockaddr_in& a) {
    return std::string(inet_ntoa(a.sin_addr)) + ":" + std::to_string(ntohs(a.sin_port));
}

class NetServe : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        state = m.root() / "state.ini";
        setState("preset = network\n");
        std::ofstream(m.root() / "snmp.conf") << "mibs :\n";
        setenv("SNMPCONFPATH", m.root().c_str(), 1);
        setenv("SNMP_PERSISTENT_DIR", (m.root() / "snmp").c_str(), 1);
    }
    void TearDown() override {
        for (SOCKET s : sockets)
            closesocket(s);
        WSACleanup();
    }
    // One emulator at 192.0.2.N with every network service; its endpoints once all listen.
    std::map<std::string, std::string> start(const std::string& name, int n) {
        std::vector<std::string> args = {"--model", "VK-R2200", "--machine", m.root().string(), "--name", name,
                                         "--out", (m.root() / name).string(), "--state", state.string(),
                                         "--net", "192.0.2." + std::to_string(n), "--host-name", name,
                                         "--tcp", "0", "--snmp", "0", "--udp-device", "0", "--http", "0"};
        sims.push_back(std::make_unique<Emulator>(args, m.root() / (name + ".err")));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(sims.back()->line().rfind("listening on ", 0), 0u);
        return readEndpoints(m.root() / "run" / ("sim-" + name + ".endpoints"));
    }
    void setState(const std::string& body) {
        fs::path tmp = m.root() / "state.tmp";
        std::ofstream(tmp) << body;
        fs::rename(tmp, state);
    }
    SOCKET udp() {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        DWORD ms = 3000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
        sockets.push_back(s);
        return s;
    }
    Bytes ask(SOCKET s, const std::string& ip, const Bytes& req, sockaddr_in* fromOut = nullptr) {
        sockaddr_in to = at(ip, 3289);
        EXPECT_EQ(sendto(s, reinterpret_cast<const char*>(req.data()), static_cast<int>(req.size()), 0,
                         reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<int>(req.size()));
        return receive(s, fromOut);
    }
    Bytes receive(SOCKET s, sockaddr_in* fromOut = nullptr) {
        char buf[4096];
        sockaddr_in from{};
        int l = sizeof from;
        int n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
        if (fromOut)
            *fromOut = from;
        return n < 0 ? Bytes{} : Bytes(buf, buf + n);
    }
    // One TCP exchange with the printer through Winsock: the request, the sending side shut, the reply to
    // its end (or what came within the receive time-out).
    std::string exchange(const std::string& ip, u_short port, const std::string& request, DWORD waitMs = 5000,
                         bool* closed = nullptr) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockets.push_back(s);
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
        sockaddr_in a = at(ip, port);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return "connect " + std::to_string(WSAGetLastError());
        send(s, request.data(), static_cast<int>(request.size()), 0);
        shutdown(s, SD_SEND);
        std::string got;
        char buf[4096];
        int n;
        while ((n = recv(s, buf, sizeof buf, 0)) > 0)
            got.append(buf, static_cast<size_t>(n));
        if (closed)
            *closed = n == 0;
        return got;
    }
    Result curl(std::vector<std::string> args) {
        args.insert(args.begin(), {"-s", "-m", "10"});
        return runPath(m, "/usr/bin/curl", args);
    }
    Result snmp(const std::string& tool, const std::string& agent, const std::string& oid) {
        return runPath(m, "/usr/bin/" + tool, {"-v1", "-On", "-t", "1", "-r", "0", "-c", "public", agent, oid});
    }
    vkr::testing::Machine m;
    fs::path state;
    std::vector<std::unique_ptr<Emulator>> sims;
    std::vector<SOCKET> sockets;
};

const std::string kServeArc = ".1.3.6.1.4.1.7737";

TEST_F(NetServe, EndpointsFileAnnouncesEveryService) {
    auto e = start("vkn", 7);
    EXPECT_EQ(e["net-address"], "192.0.2.7");
    EXPECT_EQ(e["host-name"], "vkn");
    EXPECT_EQ(e["mac"], "00:00:5E:00:53:07");
    EXPECT_EQ(e["pid"], std::to_string(sims.back()->pid()));
    for (const char* k : {"tcp", "http", "snmp", "udp-device"})
        EXPECT_EQ(e[k].rfind("127.0.0.1:", 0), 0u) << k;
    EXPECT_NE(e["udp-alt"].find(" 3290"), std::string::npos) << e["udp-alt"];
}

TEST_F(NetServe, WebPagesJudgedByCurl) {
    std::ofstream(m.root() / "pw") << "s3cret\n";
    setState("preset = network\n[net]\nadmin-password-file = " + (m.root() / "pw").string() + "\n");
    auto e = start("vkn", 7);
    std::string base = "http://" + e["http"];
    struct Mode {
        const char* key;
        const char* code;
        const char* phrase;
    } modes[] = {{"normal", "200", "print server"},
                 {"version-check", "200", "Version Check"},
                 {"not-found", "404", "404 Not Found"},
                 {"refresh", "200", "HTTP-EQUIV=\"refresh\""}};
    for (const auto& mode : modes) {
        setState("preset = network\n[net]\nupdate-page = " + std::string(mode.key) + "\nadmin-password-file = " +
                 (m.root() / "pw").string() + "\n");
        Result r = curl({"-w", "\n%{http_code}", base + "/"});
        EXPECT_NE(r.out.find(mode.phrase), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("</HTML>\n" + std::string(mode.code)), std::string::npos) << r.out;
    }
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", base + "/firmwareupdate/"}).out, "401");
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "-u", ":wrong", base + "/firmwareupdate/"}).out, "401");
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "-u", ":s3cret", base + "/firmwareupdate/"}).out, "200");
    writeFile(m.root() / "block.bin", Bytes(5000, 0xA5));
    // Bytes that are no firmware are refused with the reason; a firmware block is taken.
    Result up = curl({"-u", ":s3cret", "-F", "f=@" + (m.root() / "block.bin").string(), base + "/firmwareupdate/writenew"});
    EXPECT_NE(up.out.find("update failed: not a firmware"), std::string::npos) << up.out;
    up = curl({"-u", ":s3cret", "-F", "f=@" + (fs::path(SIM_FIRMWARE_DIR) / "ps-fw.block").string(),
               base + "/firmwareupdate/writenew"});
    EXPECT_NE(up.out.find("firmware taken:"), std::string::npos) << up.out;
    EXPECT_NE(slurp(m.root() / "vkn" / "device.json").find("\"version\": \"01.23\""), std::string::npos);
    // The print server restarts with its new firmware; its pages come back.
    for (int i = 0; i < 100 && curl({base + "/"}).out.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    setState("preset = network\n[faults]\nhttp-error-page = yes\n");
    up = curl({"-F", "fname=@" + (m.root() / "block.bin").string(), base + "/cgi_page_down"});
    EXPECT_NE(up.out.find("Error"), std::string::npos) << up.out;
}

// The host's own upload: no Host, delimiter lines that are the boundary, the 57-byte closing line,
// a padded page request before it on one kept connection.
TEST_F(NetServe, HostUploadFormatThroughWinsock) {
    start("vkn", 9);
    const std::string boundary = std::string(27, '-') + "ORVEXOP2BELSANOGROUP1999";
    std::string data(3000, 'Z');
    std::string partHead = boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"fw.rcx\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
    std::string closing = "\r\n" + boundary + "--\r\n";
    ASSERT_EQ(closing.size(), 57u);
    auto post = [&](size_t length) {
        return "POST /firmwareupdate/writenew HTTP/1.1\r\nAccept: */*\r\nContent-Type: multipart/form-data; boundary=" +
               boundary + "\r\nContent-Length: " + std::to_string(length) +
               "\r\nAuthorization: Basic Og==\r\nConnection: Keep-Alive\r\n\r\n" + partHead + data + closing;
    };
    std::string page = "GET / HTTP/1.1\r\nAccept: */*\r\nConnection: Keep-Alive\r\n\r\n";
    page.resize(2048, '\0');
    std::string both = exchange("192.0.2.9", 80, page + post(partHead.size() + data.size() + 57));
    EXPECT_EQ(both.rfind("HTTP/1.1 200", 0), 0u) << both;
    EXPECT_NE(both.find("update failed: not a firmware"), std::string::npos) << both << "the upload read whole";
    std::string wrong = exchange("192.0.2.9", 80, post(partHead.size() + data.size() + 50));
    EXPECT_EQ(wrong.rfind("HTTP/1.1 400", 0), 0u) << wrong;
}

TEST_F(NetServe, AgentJudgedByNetSnmp) {
    setState("preset = network\n[snmp-commands]\n6162010000 = 41420C\n");
    auto e = start("vkn", 7);
    Result walk = runPath(m, "/usr/bin/snmpwalk",
                          {"-v1", "-On", "-c", "public", e["snmp"], kServeArc + ".1.2.2.2.1.1"});
    ASSERT_EQ(walk.status, 0) << walk.err;
    EXPECT_NE(walk.out.find(kServeArc + ".1.2.2.2.1.1.3.1 = STRING: \"MAIN\""), std::string::npos)
        << walk.out;
    EXPECT_NE(walk.out.find(kServeArc + ".1.2.2.2.1.1.2.2 = STRING: \"01000100\""), std::string::npos)
        << walk.out;
    // The loader state ends with its form feed, as every device command reply inside SNMP does.
    Result fl = snmp("snmpget", e["snmp"], kServeArc + ".1.2.2.44.1.1.2.1.102.108.1.0.1");
    EXPECT_TRUE(
        std::regex_search(fl.out, std::regex("Hex-STRING: 00 66 6C 3A 30 31 3A( [0-9A-F]{2})* 3B 0C \\n")))
        << fl.out << fl.err;
    Result next = snmp("snmpgetnext", e["snmp"], "1.3.6.1.2.1.1.2");
    EXPECT_NE(next.out.find(".1.3.6.1.2.1.1.2.0 = OID: " + kServeArc + ".1.1.1.78.80.65.49"),
              std::string::npos)
        << next.out;
    Result scripted = snmp("snmpget", e["snmp"], kServeArc + ".1.2.2.44.1.1.2.1.97.98.1.0.0");
    EXPECT_NE(scripted.out.find("Hex-STRING: 00 41 42 0C"), std::string::npos) << scripted.out;
    // In the loader every component version reads as zeros.
    setState("preset = network\n[firmware]\nmode = 0\n");
    Result loader = snmp("snmpget", e["snmp"], kServeArc + ".1.2.2.2.1.1.2.1");
    EXPECT_NE(loader.out.find("STRING: \"00000000\""), std::string::npos) << loader.out << loader.err;
    setState("preset = network\n[faults]\nsnmp-busy = 60\n");
    Result busy = snmp("snmpget", e["snmp"], ".1.3.6.1.2.1.1.1.0");
    EXPECT_NE(busy.err.find("badValue"), std::string::npos) << busy.out << busy.err;

    // The community is the state file's, else the environment's, never an argument others could read.
    auto asks = [&](const std::string& agent, const std::string& community) {
        return runPath(m, "/usr/bin/snmpget",
                       {"-v1", "-On", "-t", "1", "-r", "0", "-c", community, agent, ".1.3.6.1.2.1.1.1.0"})
                   .status == 0;
    };
    setState("preset = network\n[net]\ncommunity = inner\n");
    EXPECT_TRUE(asks(e["snmp"], "inner"));
    EXPECT_FALSE(asks(e["snmp"], "public"));
    setState("preset = network\n");
    setenv("VKR_SIM_COMMUNITY", "outer", 1);
    auto other = start("vko", 8);
    unsetenv("VKR_SIM_COMMUNITY");
    EXPECT_TRUE(asks(other["snmp"], "outer"));
    EXPECT_FALSE(asks(other["snmp"], "public"));
    EXPECT_TRUE(asks(e["snmp"], "public"));
}

Bytes tlv(uint8_t tag, const Bytes& v) {
    Bytes b{tag, static_cast<uint8_t>(v.size())}; // short form: every piece here stays below 128
    b.insert(b.end(), v.begin(), v.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The "st" command of the status side, answered inside one GetResponse that the host reads into a
// 260-byte buffer: the network preset's reply fits, one with extra items does not.
TEST_F(NetServe, StatusInsideSnmpFitsTheHostsBuffer) {
    start("vkn", 7);
    Bytes oid{0x2B, 6, 1, 4, 1, 0xBC, 0x39, 1, 2, 2, 44, 1, 1, 2, 1, 's', 't', 1, 0, 1};
    Bytes get = tlv(0x30, cat({tlv(0x02, {0}), tlv(0x04, {'p', 'u', 'b', 'l', 'i', 'c'}),
                               tlv(0xA0, cat({tlv(0x02, {1}), tlv(0x02, {0}), tlv(0x02, {0}),
                                              tlv(0x30, tlv(0x30, cat({tlv(0x06, oid), tlv(0x05, {})})))}))}));
    SOCKET s = udp();
    auto reply = [&] {
        sockaddr_in to = at("192.0.2.7", 161);
        sendto(s, reinterpret_cast<const char*>(get.data()), static_cast<int>(get.size()), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
        return receive(s);
    };
    Bytes fits = reply();
    ASSERT_FALSE(fits.empty());
    EXPECT_LE(fits.size(), 260u);
    setState("preset = network\n[status]\nextra = 40 " + std::string(400, 'A') + "\n");
    EXPECT_GT(reply().size(), 260u);
}

TEST_F(NetServe, DeviceProtocolThroughWinsock) {
    std::ofstream(m.root() / "pw") << "s3cret\n";
    setState("preset = network\n[net]\nadmin-password-file = " + (m.root() / "pw").string() + "\nscramble = yes\n");
    start("vkn", 7);
    SOCKET s = udp();
    sockaddr_in from{};
    Bytes block = ask(s, "192.0.2.7", Bytes{'O', 'R', 'V', 'E', 'X', 'Q', 0, 0, 0, 0, 0, 0, 0, 0}, &from);
    ASSERT_EQ(block.size(), 512u);
    EXPECT_EQ(dotted(from), "192.0.2.7:3289");
    EXPECT_EQ(Bytes(block.begin() + 54, block.begin() + 60), (Bytes{0x00, 0x00, 0x5E, 0x00, 0x53, 0x07}));
    EXPECT_EQ(block[70], 1);
    // Set requests, scrambled with the MAC's key (00 00: rotation 1).
    auto setStatus = [&](const std::string& pw) {
        Bytes p{0x00, 0x00, 0x5E, 0x00, 0x53, 0x07, 0xF0, 0, 0, 0, static_cast<uint8_t>(pw.size())};
        p.insert(p.end(), pw.begin(), pw.end());
        size_t n = p.size();
        if (p.size() % 2)
            p.push_back(0);
        for (size_t i = 0; i < p.size(); i += 2) {
            uint16_t w = static_cast<uint16_t>(p[i] << 8 | p[i + 1]);
            w = static_cast<uint16_t>(w << 1 | w >> 15);
            p[i] = static_cast<uint8_t>(w >> 8);
            p[i + 1] = static_cast<uint8_t>(w);
        }
        Bytes req = packet('S', 0x100, p);
        req[13] = static_cast<uint8_t>(n);
        Bytes r = ask(s, "192.0.2.7", req);
        return r.size() >= 12 ? r[10] << 8 | r[11] : -1;
    };
    EXPECT_EQ(setStatus("s3cret"), 0);
    EXPECT_EQ(setStatus("nope"), 0x2000);
    EXPECT_EQ(setStatus(""), 0x0001);
    std::string view = slurp(m.root() / "vkn" / "device.json");
    EXPECT_NE(view.find("\"admin-password\": \"set\""), std::string::npos) << view;
    EXPECT_NE(view.find("\"last-login-udp\": \"refused\""), std::string::npos) << view;
    EXPECT_NE(view.find("\"udp-matched\": 1"), std::string::npos) << view;
    EXPECT_NE(view.find("\"net-address\": \"192.0.2.7\""), std::string::npos) << view;
    EXPECT_EQ(view.find("s3cret"), std::string::npos);
    EXPECT_EQ(slurp(m.root() / "vkn" / "commands.log").find("s3cret"), std::string::npos);

    // The reply faults, each as the host meets it.
    setState("preset = network\n[faults]\nudp-two-replies = yes\n");
    EXPECT_EQ(ask(s, "192.0.2.7", packet('Q', 5)).size(), 56u);
    setState("preset = network\n[faults]\nudp-split = yes\n");
    EXPECT_EQ(ask(s, "192.0.2.7", packet('Q', 5)).size() + receive(s).size(), 28u);
    setState("preset = network\n[faults]\nudp-long-reply = yes\n");
    EXPECT_EQ(ask(s, "192.0.2.7", packet('Q', 5)).size(), 614u);
    setState("preset = network\n[faults]\nudp-other-mac = yes\n");
    Bytes other = ask(s, "192.0.2.7", packet('Q', 0x100));
    ASSERT_GE(other.size(), 20u);
    EXPECT_NE(other[19], 0x07);
    setState("preset = network\n[faults]\nudp-reply-alt-port = yes\n");
    ask(s, "192.0.2.7", packet('Q', 5), &from);
    EXPECT_EQ(dotted(from), "192.0.2.7:3290");
    setState("preset = network\n[faults]\nudp-silent = yes\n");
    DWORD shortWait = 300;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&shortWait), sizeof shortWait);
    EXPECT_TRUE(ask(s, "192.0.2.7", packet('Q', 5)).empty());
}

TEST_F(NetServe, ProbeBroadcastAnsweredByTwoEmulators) {
    start("vka", 21);
    start("vkb", 22);
    SOCKET s = udp();
    BOOL yes = TRUE;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&yes), sizeof yes), 0);
    Bytes probe = packet('P', 0);
    sockaddr_in all = at("255.255.255.255", 3289);
    ASSERT_EQ(sendto(s, reinterpret_cast<const char*>(probe.data()), 14, 0, reinterpret_cast<sockaddr*>(&all), sizeof all), 14);
    std::vector<std::string> heard;
    for (int i = 0; i < 2; ++i) {
        sockaddr_in from{};
        Bytes r = receive(s, &from);
        ASSERT_GE(r.size(), 14u + 62u);
        EXPECT_EQ(r[5], 'p');
        EXPECT_EQ(r[14 + 61], 2);
        heard.push_back(dotted(from));
    }
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"192.0.2.21:3289", "192.0.2.22:3289"}));
}

TEST_F(NetServe, RawPortCheckCommandsAndHolding) {
    start("vkn", 7);
    // The network preset scripts "ck" 01 00 01.
    std::string check = exchange("192.0.2.7", 9100, std::string("ck\x01\x00\x01", 5));
    EXPECT_EQ(check, "ck:01:OK;\x0c");
    setState("preset = network\n[faults]\nnever-close-9100 = yes\n");
    bool closed = true;
    check = exchange("192.0.2.7", 9100, std::string("ck\x01\x00\x01", 5), 500, &closed);
    EXPECT_EQ(check, "ck:01:OK;\x0c");
    EXPECT_FALSE(closed); // the client gave up first
    // A refused port refuses the connect itself, once the printer has read the fault.
    setState("preset = network\n[faults]\nrefuse-9100 = yes\n");
    std::string refused;
    for (int i = 0; i < 100 && refused.rfind("connect ", 0) != 0; ++i) {
        refused = exchange("192.0.2.7", 9100, std::string("ck\x01\x00\x01", 5), 2000);
        if (refused.rfind("connect ", 0) != 0) {
            EXPECT_EQ(refused, "") << "an accepted connection is closed at once";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(refused, "connect " + std::to_string(WSAECONNREFUSED));
    setState("preset = network\n");
    check.clear();
    for (int i = 0; i < 100 && check != "ck:01:OK;\x0c"; ++i) {
        check = exchange("192.0.2.7", 9100, std::string("ck\x01\x00\x01", 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(check, "ck:01:OK;\x0c") << "the port listens again";
}

} // namespace

// A client that connects and says nothing, and one that trickles its request, hold up no other: the raw
// port and the web pages answer the next clients at once.
TEST_F(NetServe, NoClientHoldsUpAnother) {
    auto e = start("vkn", 7);
    auto open = [&](const std::string& ip, u_short port) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockets.push_back(s);
        sockaddr_in a = at(ip, port);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return s;
    };
    open("192.0.2.7", 9100);
    SOCKET trickling = open("192.0.2.7", 80);
    send(trickling, "GET / HT", 8, 0);
    EXPECT_EQ(exchange("192.0.2.7", 9100, std::string("ck\x01\x00\x01", 5), 3000), "ck:01:OK;\x0c");
    Result page = curl({"-m", "3", "-o", "/dev/null", "-w", "%{http_code}", "http://" + e["http"] + "/"});
    EXPECT_EQ(page.out, "200") << page.err;
}
