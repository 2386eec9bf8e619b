// The printer's other side as its peers meet it: a client speaking the channel frames, net-snmp's tools
// at the agent, and a job printed while the channels are in use.
#include "bd_protocol.h"
#include "process.h"
#include "stream_writer.h"
#include "vkr/testing/fake_usb_device.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace fs = std::filesystem;
using namespace simtest;
using namespace std::chrono;

namespace {

std::string statusServeText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Builds the bytes by shifting, so the order is low byte first on any host: 5000, which is 0x1388,
// becomes 88 13 00 00. Frame lengths, channel numbers and receive timeouts all go out this way.
Bytes u32le(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A peer of the channel socket, one connection.
class BdClient {
public:
    // Connects at once and leaves fd_ at -1 when that fails, which is what connected() reports.
    // The address starts zeroed and strncpy stops one byte short of its end, so the path stays
    // terminated whatever its length.
    explicit BdClient(const fs::path& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~BdClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // MSG_NOSIGNAL turns a write to a connection the emulator has closed into an error return;
    // without it SIGPIPE would end the whole test program. A partial write counts as a failure.
    bool sendRaw(const Bytes& b) { return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
    // When ok is false, result and data keep their defaults. A result of 0 alone therefore does
    // not show that an answer came.
    struct Answer {
        bool ok = false; // a whole answer frame of the right type arrived
        int32_t result = 0;
        Bytes data;
    };
    // One exchange: sends a request frame and waits for its answer, returning with ok false at the
    // first thing that does not fit. The length counts the type byte and the payload but not
    // itself, so opening a channel, with four payload bytes, starts 05 00 00 00 and then the type.
    Answer ask(uint8_t type, const Bytes& payload = {}) {
        Bytes f = u32le(static_cast<uint32_t>(payload.size() + 1));
        f.push_back(type);
        f.insert(f.end(), payload.begin(), payload.end());
        Answer a;
        if (!sendRaw(f))
            return a;
        // The head is the four length bytes and the type byte. It is read apart from the rest
        // because the length decides how much follows.
        Bytes head = readExactly(5);
        if (head.size() < 5)
            return a;
        // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more moved
        // up 24 places does not fit a signed int.
        uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
        // An answer carries the request's type with the kAnswer bits added. Its length covers the
        // type byte and a four-byte result, so anything below 5 cannot hold a result.
        if (head[4] != (type | bdwire::kAnswer) || n < 5)
            return a;
        // The type byte came with the head, so n - 1 bytes are left. With n = 13 the body is 12
        // bytes: 4 of result and 8 of data.
        Bytes body = readExactly(n - 1);
        if (body.size() != n - 1)
            return a;
        a.ok = true;
        // The four bytes are joined unsigned and then read as signed, so FF FF FF FF gives -1.
        a.result = static_cast<int32_t>(body[0] | body[1] << 8 | body[2] << 16 | static_cast<uint32_t>(body[3]) << 24);
        a.data.assign(body.begin() + 4, body.end());
        return a;
    }
    // True when the emulator closed the connection (within ten seconds).
    bool closedByPeer() {
        // poll also wakes for data, so recv decides: 0 means an orderly end of the stream. A byte
        // of data, an error or ten quiet seconds all give false.
        pollfd p{fd_, POLLIN, 0};
        char c;
        return poll(&p, 1, 10000) == 1 && ::recv(fd_, &c, 1, 0) == 0;
    }
    // Bytes gathered by the latest readExactly alone, not by the whole answer: once the head has
    // come complete, it counts the body only.
    size_t lastRead() const { return lastRead_; }

private:
    // Collects n bytes across as many reads as it takes and returns fewer on silence, error or
    // close, so callers compare the size. The ten seconds apply to each wait, not to the whole
    // read.
    Bytes readExactly(size_t n) {
        Bytes b;
        lastRead_ = 0;
        while (b.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1)
                break;
            uint8_t buf[4096];
            // Asks for no more than is still missing, so bytes of a following frame stay in the
            // socket for the next call.
            ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - b.size()), 0);
            if (got <= 0)
                break;
            b.insert(b.end(), buf, buf + got);
            lastRead_ = b.size();
        }
        return b;
    }
    int fd_ = -1;
    size_t lastRead_ = 0;
};

// Walks the binary status reply by its item lengths; true when the walk ends exactly on L.
bool walksToL(const Bytes& r, std::map<int, Bytes>* items = nullptr) {
    // The fixed part is twelve bytes: ten of text and a two-byte length. The size is checked first
    // because the comparison copies ten bytes.
    if (r.size() < 12 || statusServeText(Bytes(r.begin(), r.begin() + 10)) != "@BDC ST2\r\n")
        return false;
    // The length has its low byte first: 2C 01 is 300. It counts the items only, hence the 12 + L
    // below.
    size_t L = r[10] | r[11] << 8, at = 0;
    if (r.size() != 12 + L)
        return false;
    while (at < L) {
        // The first test makes sure that the type and length bytes are inside L before the second
        // one reads the length. The second then makes sure that the value ends inside L too.
        if (at + 2 > L || at + 2 + r[12 + at + 1] > L)
            return false;
        // A later item of the same type replaces the earlier one. The map is not emptied first,
        // and a walk that fails halfway leaves the items it had already passed, so callers reusing
        // a map clear it.
        if (items)
            (*items)[r[12 + at]] = Bytes(r.begin() + 12 + at + 2, r.begin() + 12 + at + 2 + r[12 + at + 1]);
        // Steps over type, length and value: an item with one byte of value takes three.
        at += 2 + r[12 + at + 1];
    }
    return at == L;
}

// Each name here needs an entry in the table of the test below, which looks it up with at() and
// would throw on a missing one.
const char* kPresets[] = {"ready",    "printing",   "busy",      "ink-low",        "ink-out",    "cartridge-missing",
                          "paper-out", "cover-open", "paper-jam", "tank-near-full", "non-genuine"};

// Asks the command-line tool for each preset twice, as binary and as ASCII, and checks both
// against one table. The inks are compared by rebuilding the ASCII tokens from the binary item.
TEST(StatusReply, EveryPresetWalksToItsLengthAndItsAsciiFormAgrees) {
    vkr::testing::Machine m;
    // An error of -1 means that the reply carries neither item 2 nor an ER token.
    struct Expect {
        int status, error;
    };
    const std::map<std::string, Expect> expect = {
        {"ready", {4, -1}},     {"printing", {3, -1}},        {"busy", {1, -1}},      {"ink-low", {4, -1}},
        {"ink-out", {0, 5}},    {"cartridge-missing", {0, 5}}, {"paper-out", {0, 4}},  {"cover-open", {0, 2}},
        {"paper-jam", {0, 6}},  {"tank-near-full", {4, -1}},   {"non-genuine", {4, -1}}};
    for (const char* preset : kPresets) {
        SCOPED_TRACE(preset);
        Result bin = run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", preset});
        ASSERT_EQ(bin.status, 0) << bin.err;
        Bytes r = fromHex(bin.out);
        std::map<int, Bytes> items;
        ASSERT_TRUE(walksToL(r, &items)) << bin.out;
        const Expect& e = expect.at(preset);
        // Indexing creates an empty value for an item that is absent, so a missing status shows up
        // as a mismatch and not as a crash.
        EXPECT_EQ(items[1], Bytes{static_cast<uint8_t>(e.status)});
        // Uses count, because indexing would add item 2 to the map and make it look present.
        EXPECT_EQ(items.count(2), e.error >= 0 ? 1u : 0u);
        Result asc =
            run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", preset, "--form", "ascii", "--raw"});
        ASSERT_EQ(asc.status, 0) << asc.err;
        char st[16];
        // Both numbers are written as two upper-case hex digits, so status 4 is looked for as
        // "ST:04;".
        std::snprintf(st, sizeof st, "ST:%02X;", e.status);
        // Searching backwards from position 0 can only match at the start, which makes this a test
        // for a prefix.
        EXPECT_EQ(asc.out.rfind("@BDC ST\r\n", 0), 0u);
        EXPECT_NE(asc.out.find(st), std::string::npos) << asc.out;
        if (e.error >= 0) {
            std::snprintf(st, sizeof st, "ER:%02X;", e.error);
            EXPECT_NE(asc.out.find(st), std::string::npos) << asc.out;
        } else
            EXPECT_EQ(asc.out.find("ER:"), std::string::npos);
        // The same inks: one quantity per binary ink entry, and the same codes.
        const Bytes& inks = items[15];
        ASSERT_FALSE(inks.empty());
        std::string iq = "IQ:", ink = "INK:";
        // Starts after the size byte and steps by the size the reply states, so longer entries
        // pass too. The bound keeps the three bytes of an entry inside the item.
        for (size_t k = 1; k + 3 <= inks.size(); k += inks[0]) {
            char q[8];
            std::snprintf(q, sizeof q, "%02X", inks[k + 2]);
            // 0x6E stands in the binary form for the ASCII token NA, and other values are taken as
            // hex. A preset that used another of the letter quantities, such as 0x72, written RE,
            // would need its token here.
            iq += inks[k + 2] == 0x6E ? "NA" : q;
            // A comma goes before each code but the first: the text is still just the four
            // characters of "INK:" at that point. Codes 1 and 3 give "INK:0001,0003".
            std::snprintf(q, sizeof q, "%s%04X", ink.size() > 4 ? "," : "", inks[k]);
            ink += q;
        }
        EXPECT_NE(asc.out.find(iq + ";"), std::string::npos) << asc.out;
        EXPECT_NE(asc.out.find(ink + ";"), std::string::npos) << asc.out;
        // Cast because char may be signed, and a byte of 0xFF would then compare as -1.
        EXPECT_EQ(static_cast<uint8_t>(asc.out.back()), 0xFF);
    }
    // Item 31 carries a serial number of ten characters, each emulator's its own.
    auto serialOf = [&](const char* name) {
        std::map<int, Bytes> items;
        walksToL(fromHex(run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", "ready", "--name", name})
                             .out),
                 &items);
        return std::string(items[31].begin(), items[31].end());
    };
    // Ten characters, the same on a second run for one name and different for another name: the
    // serial has to follow from the name and not from the run.
    EXPECT_EQ(serialOf("vk1").size(), 10u);
    EXPECT_EQ(serialOf("vk1"), serialOf("vk1"));
    EXPECT_NE(serialOf("vk1"), serialOf("vk2"));
    // The output is the reply as hex text: 68 62 6D spells "hbm".
    Result hbm = run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", "paper-out", "--form", "hbm"});
    EXPECT_EQ(hbm.out, "68 62 6D FE 01 00\n");
    Result none = run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", "no-such-preset"});
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.err.find("no state preset"), std::string::npos) << none.err;
}

// One emulator with channels and an agent, its state in a file the test rewrites by rename.
class Status : public ::testing::Test {
protected:
    // Writes a state file before any emulator runs. start() is left to the test, so that it can
    // first replace the state or choose other arguments.
    void SetUp() override {
        out = m.root() / "out";
        state = m.root() / "state.ini";
        setState("preset = ready\n");
        // net-snmp's tools read no configuration of the user's and keep their files on the machine.
        // No MIB files are installed: names are given as numbers and no module is looked for.
        std::ofstream(m.root() / "snmp.conf") << "mibs :\n";
        // The last argument overwrites what is set. These variables belong to the whole test
        // process, and each test has its own machine, so each must point the tools at its own
        // directory again.
        setenv("SNMPCONFPATH", m.root().c_str(), 1);
        setenv("SNMP_PERSISTENT_DIR", (m.root() / "snmp").c_str(), 1);
    }
    // Launches the emulator and waits until it has printed both listening lines, so sockets and
    // endpoints can be used on return. An ASSERT that fails here leaves only this function; the
    // calling test goes on.
    void start(std::vector<std::string> extra = {}) {
        // Port 0 leaves the choice of a free UDP port to the system. The real one is learned from
        // the second line printed.
        std::vector<std::string> args = {"--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1",
                                         "--out", out.string(), "--state", state.string(), "--snmp", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<Emulator>(args, m.root() / "sim.err");
        ASSERT_EQ(sim->line(), "listening on " + (m.root() / "run" / "sim-vk1.sock").string());
        std::string udp = sim->line();
        ASSERT_EQ(udp.rfind("listening on udp 127.0.0.1:", 0), 0u) << udp;
        // Read only after both lines have come, and checked against the printed address, so that
        // the file and the output cannot disagree unnoticed.
        ends = endpoints(m.root() / "run" / "sim-vk1.endpoints");
        ASSERT_EQ(ends["snmp"], udp.substr(std::string("listening on udp ").size()));
        agent = ends["snmp"];
    }
    // Replaced by rename, as a test harness does: the emulator sees a new file.
    void setState(const std::string& body) {
        // The temporary file sits in the same directory, so the rename is a single replacement and
        // a reader never meets half a file. The stream is a temporary object: it is flushed and
        // closed at the end of its statement, before the rename.
        fs::path tmp = m.root() / "state.tmp";
        std::ofstream(tmp) << body;
        fs::rename(tmp, state);
    }
    BdClient::Answer openOn(BdClient& c, uint32_t channel) { return c.ask(bdwire::kOpenChannel, u32le(channel)); }
    // One net-snmp tool at the agent: a second's wait, no retry.
    Result snmp(const std::string& tool, const std::string& community, std::vector<std::string> oids) {
        // The -On option prints object names as numbers, which the expected strings in the tests
        // rely on.
        std::vector<std::string> args = {"-v1", "-On", "-t", "1", "-r", "0", "-c", community, agent};
        args.insert(args.end(), oids.begin(), oids.end());
        return runPath(m, "/usr/bin/" + tool, args);
    }
    std::string summary() {
        // Stops the emulator before reading the summary, so this comes last in a test, after
        // everything that needs a running emulator. It also checks for a clean exit.
        EXPECT_EQ(sim->stop(), 0);
        return slurp(out / "summary.json");
    }
    vkr::testing::Machine m;
    fs::path out, state;
    std::unique_ptr<Emulator> sim;
    std::map<std::string, std::string> ends;
    std::string agent;
};

// A command is a two-letter name, a count with the low byte first, and that many data bytes: here
// "st", 1, and the byte 01.
const Bytes kSt{0x73, 0x74, 0x01, 0x00, 0x01};
// The last five numbers are the bytes of kSt in decimal: 115 and 116 are 0x73 and 0x74. The
// command travels inside the name of the object asked for.
const std::string kStOid = ".1.3.6.1.4.1.7737.1.2.2.44.1.1.2.1.115.116.1.0.1";

TEST_F(Status, AClientListsOpensAsksAndSeesTheStateChange) {
    start();
    fs::path bd = m.root() / "run" / "sim-vk1-bd.sock";
    EXPECT_EQ(ends["bd"], bd.string());
    EXPECT_EQ(ends["device-id"], "MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR;CLS:PRINTER;");
    EXPECT_EQ(ends["channels"], "0x10000005:0x0007,0x10010003:0x0004");
    // The mask drops bits such as sticky, leaving a plain 0600: other users must not be able to
    // reach the channels.
    EXPECT_EQ(fs::status(bd).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    BdClient c(bd);
    ASSERT_TRUE(c.connected());
    auto list = c.ask(bdwire::kGetChannels);
    ASSERT_TRUE(list.ok);
    // Here the result is the number of channels, not of bytes.
    EXPECT_EQ(list.result, 2);
    // Two entries of eight bytes, each a pair of 32-bit numbers with the low byte first. 05 00 00
    // 10 is 0x10000005 and 07 00 00 00 is 0x0007, the same pair as in the endpoints text.
    EXPECT_EQ(list.data, (Bytes{0x05, 0, 0, 0x10, 0x07, 0, 0, 0, 0x03, 0, 0x01, 0x10, 0x04, 0, 0, 0}));
    auto id = c.ask(bdwire::kGetDeviceId);
    EXPECT_EQ(statusServeText(id.data), ends["device-id"]);
    // Status before a channel is open is refused; a channel that is not offered does not open.
    EXPECT_EQ(c.ask(bdwire::kGetStatus).result, bdwire::kResultNotOpen);
    // Channel 4 is the one offered with a network connection, as a later test shows, so this
    // emulator has to turn it down.
    EXPECT_EQ(openOn(c, 4).result, bdwire::kResultFailed);
    auto open = openOn(c, bdwire::kChannelCommand);
    EXPECT_GT(open.result, 0);
    EXPECT_EQ(openOn(c, bdwire::kChannelStatus).result, bdwire::kResultFailed) << "one channel per connection";

    auto status = c.ask(bdwire::kGetStatus);
    std::map<int, Bytes> items;
    ASSERT_TRUE(walksToL(status.data, &items));
    // For a status request the result repeats the number of data bytes.
    EXPECT_EQ(status.result, static_cast<int32_t>(status.data.size()));
    EXPECT_EQ(items[1], Bytes{4});

    // A second connection with the other channel at the same time.
    BdClient other(bd);
    // The second open has to return a larger number than the first, so the two open channels are
    // told apart.
    EXPECT_GT(openOn(other, bdwire::kChannelStatus).result, open.result);
    EXPECT_TRUE(walksToL(other.ask(bdwire::kGetStatus).data));

    // Sending returns the number of bytes taken, here six. The final 03 picks the slot, seen in
    // the answer's IK1:03, while II:01 is a version and not the slot.
    EXPECT_EQ(c.ask(bdwire::kSend, {0x69, 0x69, 0x02, 0x00, 0x01, 0x03}).result, 6);
    auto ii = c.ask(bdwire::kReceive, u32le(5000));
    EXPECT_EQ(statusServeText(ii.data),
              "@BDC PS\r\nII:01;PDY:1A;PDM:05;IC1:0014;IC2:0036;IK1:03;IK2:00;LOG:Orvex;\x0C");
    // Nothing more was said: the next receive times out.
    EXPECT_EQ(c.ask(bdwire::kReceive, u32le(100)).result, bdwire::kResultNothing);

    // No restart and no new connection: the client that is already open has to see the new state
    // on its next request.
    setState("preset = paper-out\n");
    // Without this, items of the earlier reply could stay in the map and stand in for ones missing
    // from the new reply.
    items.clear();
    ASSERT_TRUE(walksToL(c.ask(bdwire::kGetStatus).data, &items));
    EXPECT_EQ(items[1], Bytes{0});
    EXPECT_EQ(items[2], Bytes{4});
    EXPECT_EQ(items[6], (Bytes{1, 0}));

    // The other commands and their replies.
    struct Case {
        Bytes command;
        std::string reply;
    } cases[] = {
        {{0x65, 0x78, 0x06, 0, 0, 0, 0, 0, 0x19, 0}, "ex:OK;"},
        {{0x74, 0x70, 0x05, 0, 0, 0x27, 0x03, 0x07, 0x01}, "tp:0007:OK;"},
        {{0x70, 0x6A, 0x01, 0x00, 0x01}, "pj:01:"},
        {{0x70, 0x65, 0x01, 0x00, 0x01}, "pe:01:"},
        {{0x70, 0x72, 0x01, 0x00, 0x01}, "pr:01:"},
        {{0x72, 0x73, 0x01, 0x00, 0x01}, "rs:01:OK;\f"},
        {{0x72, 0x6A, 0x08, 0, 0, 0x02, 0x39, 0x30, 0, 0, 0xAB, 0xCD}, "rj:OK;"},
        {{0x7A, 0x7A, 0x01, 0x00, 0x01}, "zz:NA;"},
        {{0x65, 0x78, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05}, "ex:01;\f"}, // the capability query
        {{0x74, 0x70, 0x04, 0x00, 0x01, 0x9E, 0x7B, 0x2C}, "tp:012C:NA;\f"}, // an item the printer lacks
        {{0x74, 0x70, 0x04, 0x00, 0x01, 0x9E, 0x7B, 0x22}, "tp:0122:02;\f"}, // item 34's first value
    };
    for (const auto& k : cases) {
        // Each command is answered before the next is sent, so a reply cannot be taken for that of
        // another command.
        EXPECT_EQ(c.ask(bdwire::kSend, k.command).result, static_cast<int32_t>(k.command.size()));
        EXPECT_EQ(statusServeText(c.ask(bdwire::kReceive, u32le(5000)).data), k.reply);
    }
    setState("preset = ready\n[device]\ntp = busy\nrj = na\nex-capability = no\n[settings]\n32 = 300\n34 = 5\n");
    c.ask(bdwire::kSend, cases[1].command);
    EXPECT_EQ(statusServeText(c.ask(bdwire::kReceive, u32le(5000)).data), "tp:0007:BUSY;");
    // The setting reads, item 80 from the sensor state, and the capability query as the state says.
    auto asked = [&](const Bytes& command) {
        c.ask(bdwire::kSend, command);
        return statusServeText(c.ask(bdwire::kReceive, u32le(5000)).data);
    };
    EXPECT_EQ(asked({0x74, 0x70, 0x04, 0x00, 0x01, 0x9E, 0x7B, 0x22}), "tp:0122:05;\f");
    // The state file numbers settings in decimal and the command in hex: 32 is 0x20, and its value
    // 300 comes back as 012C.
    EXPECT_EQ(asked({0x74, 0x70, 0x04, 0x00, 0x01, 0x9E, 0x7B, 0x20}), "tp:0120:012C;\f");
    // 0x50 is 80. It answers BUSY because of "tp = busy", while the two settings read above still
    // give their values under the same state.
    EXPECT_EQ(asked({0x74, 0x70, 0x04, 0x00, 0x01, 0x9E, 0x7B, 0x50}), "tp:0050:BUSY;\f");
    EXPECT_EQ(asked({0x65, 0x78, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05}), "ex:00;\f");
    c.ask(bdwire::kSend, cases[6].command);
    EXPECT_EQ(statusServeText(c.ask(bdwire::kReceive, u32le(5000)).data), "rj:NA;");
    EXPECT_EQ(c.ask(bdwire::kCloseChannel).result, 0);
    EXPECT_EQ(c.ask(bdwire::kSend, kSt).result, bdwire::kResultNotOpen);

    std::string log = slurp(out / "commands.log");
    // The fields are separated by tabs: channel, command bytes and reply bytes. The reply begins
    // with "@BDC PS" in hex.
    EXPECT_NE(log.find("\t0x10000005\t69 69 02 00 01 03\t40 42 44 43 20 50 53"), std::string::npos) << log;
    // Taken from the "rj" in the table above: after the type byte 02, the job number is 39 30 00
    // 00 with the low byte first, so 0x3039 or 12345, and AB CD is left as the table.
    EXPECT_NE(log.find("rj form=local job=12345 type=2 table=AB CD"), std::string::npos) << log;
    std::string s = summary();
    EXPECT_NE(s.find("\"ii\": 1"), std::string::npos) << s;
    EXPECT_NE(s.find("\"replacements\": 1"), std::string::npos) << s;
    // Four status requests were made in this test, counting the one refused before a channel was
    // open.
    EXPECT_NE(s.find("\"status\": 4"), std::string::npos) << s;
    // Checked after summary(), because it is the clean stop that removes the endpoints file and
    // the socket.
    EXPECT_FALSE(fs::exists(m.root() / "run" / "sim-vk1.endpoints"));
    EXPECT_FALSE(fs::exists(bd));
}

// A printer on the USB bus has one IEEE 1284 id, read alike by the bidirectional library and from its
// USB printer node: the packet protocol while its USB side offers it, and the firmware's own item.
TEST_F(Status, AUsbPrinterGivesTheLibraryTheIdOfItsUsbNode) {
    // Has to come before start(), as the emulator is launched onto port USB003 of this bus.
    vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
    start({"--usb", "--usb-port", "USB003"});
    const fs::path bd = m.root() / "run" / "sim-vk1-bd.sock";
    const std::string usbId = "MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR,D4;CLS:PRINTER;BSFU:1,1,1.00,VKR2200.BSF;";
    EXPECT_EQ(ends["device-id"], usbId);
    {
        BdClient c(bd);
        EXPECT_EQ(statusServeText(c.ask(bdwire::kGetDeviceId).data), usbId);
    }
    // Only the D4 entry of the command list goes; the BSFU item stays. The endpoints text was read
    // at launch, so the changed id is asked for over the socket.
    setState("preset = ready\n[usb]\npacket-mode = no\n");
    BdClient c(bd);
    EXPECT_EQ(statusServeText(c.ask(bdwire::kGetDeviceId).data),
              "MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR;CLS:PRINTER;BSFU:1,1,1.00,VKR2200.BSF;");
}

// Goes through the faults one at a time. Each rewrite replaces the whole file and so ends the
// fault before it, and each part opens fresh connections so that no reply is left over from the
// last.
TEST_F(Status, EveryFaultOfTheStateFile) {
    start();
    fs::path bd = m.root() / "run" / "sim-vk1-bd.sock";
    auto openClient = [&](uint32_t channel = bdwire::kChannelCommand) {
        // Held by pointer because a BdClient owns its descriptor: a copy would close it a second
        // time.
        auto c = std::make_unique<BdClient>(bd);
        EXPECT_GT(openOn(*c, channel).result, 0);
        return c;
    };
    // The reference reply is made under the emulator's own name. The serial number in item 31
    // depends on the name, and the exact comparisons below would fail under another.
    Result good = run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", "ready", "--name", "vk1"});
    const Bytes ready = fromHex(good.out);

    setState("preset = ready\n[faults]\nno-reply = yes\n");
    {
        auto c = openClient();
        // The command is still accepted with its five bytes counted. Only the reply is missing,
        // and a status request gives a result of 0.
        EXPECT_EQ(c->ask(bdwire::kSend, kSt).result, 5);
        EXPECT_EQ(c->ask(bdwire::kReceive, u32le(200)).result, bdwire::kResultNothing);
        EXPECT_EQ(c->ask(bdwire::kGetStatus).result, 0);
    }
    setState("preset = ready\n[faults]\ngarbage = yes\n");
    {
        auto c = openClient();
        auto a = c->ask(bdwire::kGetStatus), b = c->ask(bdwire::kGetStatus);
        // Garbage keeps the length of the real reply, so only its content can give it away.
        EXPECT_EQ(a.data.size(), ready.size());
        EXPECT_NE(a.data, ready);
        EXPECT_EQ(a.data, b.data) << "the same fixed bytes each time";
    }
    setState("preset = ready\n[faults]\ntruncate = 7\n");
    {
        auto c = openClient();
        c->ask(bdwire::kSend, kSt);
        auto r = c->ask(bdwire::kReceive, u32le(5000));
        // The frame itself is whole and says 7; it is the reply inside that is cut, to "@BDC ST".
        EXPECT_EQ(r.result, 7);
        EXPECT_EQ(r.data, Bytes(ready.begin(), ready.begin() + 7));
    }
    setState("preset = ready\n[faults]\nslow = 400\n");
    {
        auto c = openClient();
        // Taken before the command is sent, so the measured time covers the whole delay whether it
        // runs from the send or from the receive.
        auto t0 = steady_clock::now();
        c->ask(bdwire::kSend, kSt);
        auto r = c->ask(bdwire::kReceive, u32le(5000));
        EXPECT_GE(steady_clock::now() - t0, milliseconds(400));
        EXPECT_EQ(r.data, ready);
        // A receive shorter than the delay finds nothing yet.
        c->ask(bdwire::kSend, kSt);
        EXPECT_EQ(c->ask(bdwire::kReceive, u32le(50)).result, bdwire::kResultNothing);
    }
    setState("preset = ready\n[faults]\ndrop = yes\n");
    {
        auto c = openClient();
        c->ask(bdwire::kSend, kSt);
        EXPECT_FALSE(c->ask(bdwire::kReceive, u32le(5000)).ok);
        // A quiet connection would also give ok false. Counting the bytes read tells a cut answer
        // from none; if the head came whole, at least one byte of the body must have followed it.
        EXPECT_GT(c->lastRead(), 0u) << "part of the answer came";
    }
    // Faults of one channel leave the others alone.
    setState("preset = ready\n[faults]\nrefuse-open@0x10000005 = yes\nstatus-busy@0x10010003 = yes\n");
    {
        // Two clients, since a connection holds one channel. The number after @ limits a fault to
        // that channel, so the open is refused on one and the other only reports busy.
        BdClient c(bd), s(bd);
        EXPECT_EQ(openOn(c, bdwire::kChannelCommand).result, bdwire::kResultFailed);
        EXPECT_GT(openOn(s, bdwire::kChannelStatus).result, 0);
        EXPECT_EQ(s.ask(bdwire::kGetStatus).result, bdwire::kResultBusy);
    }
    setState("preset = ready\n[faults]\nwrong-model = yes\n");
    {
        BdClient c(bd);
        EXPECT_EQ(statusServeText(c.ask(bdwire::kGetDeviceId).data),
                  "MFG:Orvex;MDL:VK-R2210;CMD:BDC,ESCPR;CLS:PRINTER;");
    }
    // The agent's faults, judged by snmpget.
    setState("preset = ready\n[faults]\nsnmp-error = 5\n");
    // In SNMPv1, error-status 5 is genErr, the word the tool prints.
    Result r = snmp("snmpget", "public", {".1.3.6.1.2.1.1.1.0"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("genErr"), std::string::npos) << r.out << r.err;
    // Both look the same from outside: snmpget drops an answer whose request id is not its own and
    // then waits out its second, just as it does when nothing comes.
    for (const char* f : {"snmp-bad-id", "snmp-silent"}) {
        setState(std::string("preset = ready\n[faults]\n") + f + " = yes\n");
        r = snmp("snmpget", "public", {".1.3.6.1.2.1.1.1.0"});
        EXPECT_NE(r.status, 0) << f;
        EXPECT_NE(r.err.find("Timeout"), std::string::npos) << f << r.err;
    }
    setState("preset = ready\n");
    // Shows that the agent recovers once the faults are gone from the file.
    EXPECT_EQ(snmp("snmpget", "public", {".1.3.6.1.2.1.1.1.0"}).status, 0);
    std::string s = summary();
    // Looks only for the name of each fault used above, not for how often it struck.
    for (const char* f : {"no-reply", "garbage", "truncate", "slow", "drop", "refuse-open", "status-busy",
                          "wrong-model", "snmp-error", "snmp-bad-id", "snmp-silent"})
        EXPECT_NE(s.find(std::string("\"") + f + "\": "), std::string::npos) << f << s;
}

TEST_F(Status, NetSnmpJudgesTheAgent) {
    // Many raw items make a reply longer than a short BER length holds.
    std::string extras;
    // 200 hex digits are 100 bytes. With type and length each item takes 102, so the three add 306
    // bytes, enough for both bytes of L to count.
    for (int type : {200, 201, 202})
        extras += "extra = " + std::to_string(type) + " " + std::string(200, 'A') + "\n";
    setState("preset = ready\n[status]\n" + extras);
    start();
    Result r = snmp("snmpget", "public", {".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.2.0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Orvex VK-R2200 colour label printer\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.7737.1"), std::string::npos) << r.out;

    // The value has a 00 in front of the reply: 40 42 44 43 20 53 54 32 is "@BDC ST2".
    r = snmp("snmpget", "public", {kStOid});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kStOid + " = Hex-STRING: 00 40 42 44 43 20 53 54 32"), std::string::npos) << r.out;
    // The whole reply came: 1 + 12 + L bytes, L above 255.
    Result st =
        run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", state.string(), "--name", "vk1"});
    Bytes reply = fromHex(st.out);
    ASSERT_GT(reply.size(), 300u);
    // Skips the twelve characters of the label. The hex text may run over several lines, and
    // reading it word by word passes over line ends as well as spaces.
    std::string hexOut = r.out.substr(r.out.find("Hex-STRING: ") + 12);
    Bytes got;
    std::istringstream in(hexOut);
    for (std::string x; in >> x;)
        got.push_back(static_cast<uint8_t>(std::stoi(x, nullptr, 16)));
    ASSERT_EQ(got.size(), reply.size() + 1);
    EXPECT_EQ(Bytes(got.begin() + 1, got.end()), reply);

    // A wrong community gets silence and not an error, so the tool can only report a timeout.
    r = snmp("snmpget", "wrong", {".1.3.6.1.2.1.1.1.0"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Timeout"), std::string::npos) << r.err;
    r = snmp("snmpget", "public", {".1.3.6.1.2.1.1.9.0"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("noSuchName"), std::string::npos) << r.out << r.err;
    r = snmp("snmpwalk", "public", {".1.3.6.1.2.1.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares the whole output, so an extra object, a different order or a missing end would each
    // show.
    EXPECT_EQ(r.out, ".1.3.6.1.2.1.1.1.0 = STRING: \"Orvex VK-R2200 colour label printer\"\n"
                     ".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.7737.1.1.1.78.80.65.49\n" // the print-server type "NPA1"
                     "End of MIB\n");
    EXPECT_EQ(r.err, "");

    // Garbage datagrams get no answer and the next good request is answered.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(agent.substr(agent.find(':') + 1))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In order: an indefinite length, a length of five bytes, a length far beyond the datagram, a
    // lone tag, and an empty datagram, which UDP delivers like any other.
    const Bytes bad[] = {{0x30, 0x80, 0x02}, {0x30, 0x85, 1, 2, 3, 4, 5}, {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF}, {}};
    for (const auto& b : bad)
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
    EXPECT_EQ(snmp("snmpget", "public", {".1.3.6.1.2.1.1.1.0"}).status, 0);
    std::string s = summary();
    // The count is exact because the tools run without retries: the request with the wrong
    // community arrives once.
    EXPECT_NE(s.find("\"snmp_refused\": 6"), std::string::npos) << s; // five garbage, one community
}

// The SNMP-wrapped requests of a client behind a D4 print server, sent over the network channel.
Bytes snmpRequest(const Bytes& oid) {
    Bytes vb{0x06, static_cast<uint8_t>(oid.size())};
    vb.insert(vb.end(), oid.begin(), oid.end());
    // A request carries an empty value, the BER null 05 00, next to the name.
    vb.insert(vb.end(), {0x05, 0x00});
    Bytes list{0x30, static_cast<uint8_t>(vb.size() + 2), 0x30, static_cast<uint8_t>(vb.size())};
    list.insert(list.end(), vb.begin(), vb.end());
    // Three integers come before the list: request id 1, error status 0 and error index 0.
    Bytes pdu{0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    pdu.insert(pdu.end(), list.begin(), list.end());
    // Version 0 is SNMPv1, then comes the community, and 0xA0 is the tag of a GetRequest.
    Bytes msg{0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA0, static_cast<uint8_t>(pdu.size())};
    msg.insert(msg.end(), pdu.begin(), pdu.end());
    Bytes out{0x30, static_cast<uint8_t>(msg.size())};
    out.insert(out.end(), msg.begin(), msg.end());
    return out;
}

// The first byte joins the first two numbers, 1 * 40 + 3 = 43 or 0x2B. 7737 needs two groups of
// seven bits: 60 * 128 + 57, written BC 39 with the top bit set on the first.
const Bytes kArc{0x2B, 0x06, 0x01, 0x04, 0x01, 0xBC, 0x39}; // 1.3.6.1.4.1.7737

TEST_F(Status, ANetworkPrintServerAnswersWrappedCommands) {
    setState("preset = ready\n[device]\nprint-server = d4\n");
    start({"--connection", "network"});
    EXPECT_EQ(ends["channels"], "0x00000004:0x8007");
    EXPECT_EQ(ends["device-id"], "MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR,D4;CLS:PRINTER;");
    BdClient c(m.root() / "run" / "sim-vk1-bd.sock");
    ASSERT_GT(openOn(c, 4).result, 0);

    Bytes oid = kArc;
    // The same 1.2.2.44.1.1.2.1 as in kStOid, followed by the command bytes.
    oid.insert(oid.end(), {0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01});
    oid.insert(oid.end(), kSt.begin(), kSt.end());
    Bytes req = snmpRequest(oid);
    // 7 + 8 + 5 bytes of object name and 32 around them. Should this fail, the request is built
    // wrongly and the answer would say nothing about the emulator.
    ASSERT_EQ(req.size(), 52u);
    EXPECT_EQ(c.ask(bdwire::kSend, req).result, 52);
    auto a = c.ask(bdwire::kReceive, u32le(2000));
    // The length is given because the text starts with a zero byte: built without it, the string
    // would be empty and be found at once.
    size_t at = statusServeText(a.data).find(std::string("\x00@BDC ST2\r\n", 11));
    ASSERT_NE(at, std::string::npos) << "the value is a leading 00 and the status reply";
    EXPECT_EQ(a.data[0], 0x30);
    // The octet string tag stands two bytes before the value, so the length between them is a
    // single byte and the value is shorter than 128 bytes.
    EXPECT_EQ(a.data[at - 2], 0x04);

    // The network "rj": the job ID and table bytes above 7F travel as two-byte sub-identifiers.
    Bytes rj{0x72, 0x6A, 0x08, 0x00, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x00, 0x81, 0x48, 0x41};
    oid = kArc;
    // The counts are of numbers, not of encoded bytes. The command has 2 + 10 = 12 once decoded;
    // the outer 2 + 13 = 15 adds the three numbers in front of it: 08, 00 and 12.
    oid.insert(oid.end(), {0x01, 0x02, 0x02, 0x28, 0x01, 0x01, 0x02, 2 + 13, 0x08, 0x00, 2 + 10});
    oid.insert(oid.end(), rj.begin(), rj.end());
    c.ask(bdwire::kSend, snmpRequest(oid));
    a = c.ask(bdwire::kReceive, u32le(2000));
    EXPECT_NE(statusServeText(a.data).find(std::string("\x00rj:OK;", 7)), std::string::npos);
    std::string log = slurp(out / "commands.log");
    EXPECT_NE(log.find("rj form=network job=129 type=1 table=C8 41"), std::string::npos) << log;
    // The log shows the command taken out of its wrapping, and marks the channel with "/snmp".
    EXPECT_NE(log.find("\t0x00000004/snmp\t73 74 01 00 01\t"), std::string::npos) << log;
}

TEST_F(Status, TheLegacyChannelAnswersTheShortForm) {
    setState("preset = ready\n[status]\nshort-status = 22\n");
    start({"--connection", "legacy"});
    BdClient c(m.root() / "run" / "sim-vk1-bd.sock");
    ASSERT_GT(openOn(c, bdwire::kChannelLegacy).result, 0);
    // Six bytes in all, the last being the short-status number from the state file.
    EXPECT_EQ(c.ask(bdwire::kGetStatus).data, (Bytes{'h', 'b', 'm', 0xFE, 0x01, 22}));
}

TEST_F(Status, BadFramesDropTheirConnectionOnly) {
    start();
    fs::path bd = m.root() / "run" / "sim-vk1-bd.sock";
    // One byte over the limit, nothing at all, and the largest 32-bit number. Only the four length
    // bytes are sent, so the emulator has to judge them without waiting for a body.
    const Bytes bad[] = {u32le(bdwire::kMaxFrame + 1), u32le(0), u32le(0xFFFFFFFF)};
    for (const auto& b : bad) {
        BdClient c(bd);
        ASSERT_TRUE(c.sendRaw(b));
        EXPECT_TRUE(c.closedByPeer());
    }
    // A new connection is served as usual. The two malformed requests on it have readable frames,
    // so they get an answer and the connection goes on.
    BdClient c(bd);
    EXPECT_EQ(c.ask(bdwire::kGetChannels).result, 2);
    EXPECT_EQ(c.ask(0x55).result, bdwire::kResultFailed) << "an unknown request is answered, not fatal";
    EXPECT_EQ(c.ask(bdwire::kOpenChannel, {1, 2}).result, bdwire::kResultFailed);
    std::string s = summary();
    // Only the three bad lengths count as frame faults, not the unknown request or the two-byte
    // channel number.
    EXPECT_NE(s.find("\"frame\": 3"), std::string::npos) << s;
}

TEST_F(Status, ABadStateFileIsRefusedWithItsLine) {
    setState("preset = ready\n[status]\nstatus = 4\ncolour = red\n");
    Result r = run(m, "printer-sim", {"serve", "--model", "VK-R2200", "--tcp", "0", "--out", out.string(), "--state",
                                      state.string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("line 4: unknown key colour"), std::string::npos) << r.err;
    // Running, a bad rewrite keeps the last good state.
    setState("preset = paper-out\n");
    start();
    setState("[status]\nstatus = 999\n");
    BdClient c(m.root() / "run" / "sim-vk1-bd.sock");
    ASSERT_GT(openOn(c, bdwire::kChannelCommand).result, 0);
    std::map<int, Bytes> items;
    ASSERT_TRUE(walksToL(c.ask(bdwire::kGetStatus).data, &items));
    EXPECT_EQ(items[2], Bytes{4});
    // The error text is read after the emulator has stopped.
    sim->stop();
    EXPECT_NE(slurp(m.root() / "sim.err").find("line 2: bad status"), std::string::npos);
}

TEST_F(Status, AJobPrintedWhileTheChannelsAreInUseStillDecodes) {
    // The printer is set up before the emulator starts, on a port whose name, vk1, is the one
    // start() gives to the emulator.
    Result setup = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
    ASSERT_EQ(setup.status, 0) << setup.err;
    start();
    BdClient c(m.root() / "run" / "sim-vk1-bd.sock");
    ASSERT_GT(openOn(c, bdwire::kChannelCommand).result, 0);
    setState("preset = ready\n[faults]\nslow = 300\n");
    // The reply is left waiting on purpose: it becomes due 300 ms later, while the job is being
    // sent, and is fetched after the print command returns.
    c.ask(bdwire::kSend, kSt);
    writeFile(m.root() / "job.prn", smallJob());
    Result r = run(m, "vkctl", {"print", "--raw", (m.root() / "job.prn").string(), "--printer", "Sim"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The channel answers while the job is on its way and after it.
    EXPECT_TRUE(walksToL(c.ask(bdwire::kReceive, u32le(5000)).data));
    // start() took the two listening lines, so the next line is the one about the job.
    std::string line = sim->line();
    EXPECT_EQ(line.rfind("job-0001 complete pages 1 problems 0", 0), 0u) << line;
    EXPECT_TRUE(walksToL(c.ask(bdwire::kGetStatus).data));
    EXPECT_TRUE(fs::exists(out / "job-0001" / "page-001.png"));
}

} // namespace
