// The command channel: the bytes of its commands and SNMP requests, the BER reader, and the worker and
// the print-server check against printer emulators (and net-snmp's agent) through the library stand-in.
#include "bd_cmd_chnl.h"
#include "ber_reader.h"
#include "snmp_packet.h"
#include "c_func_log.h"
#include "process.h"
#include "test_support.h"

#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace simtest;
using statustest::count;
using namespace std::chrono;
using Bytes = std::vector<BYTE>;

namespace {

// The request the packet layout's offsets give for a command of n bytes, with the enterprise number 7737.
Bytes expectedRequest(const Bytes& command) {
    // The whole packet has n + 47 bytes: 45 in front, the command, and the two bytes of a NULL.
    // Each length counts what follows it, so for n = 5 the packet has 52 bytes and its outer
    // length is 50.
    const BYTE n = BYTE(command.size());
    // The command bytes are the tail of the object identifier, whose length is therefore n + 15.
    // BC 39 is the enterprise number in base 128 with the top bit set on all but the last digit:
    // 60 * 128 + 57 = 7737.
    Bytes p = {0x30, BYTE(n + 45), 0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA0, BYTE(n + 32),
               0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, BYTE(n + 21), 0x30, BYTE(n + 19), 0x06,
               BYTE(n + 15), 0x2B, 0x06, 0x01, 0x04, 0x01, 0xBC, 0x39, 0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01};
    EXPECT_EQ(p.size(), 45u);
    p.insert(p.end(), command.begin(), command.end());
    p.insert(p.end(), {0x05, 0x00});
    return p;
}

Bytes of(const BYTE* b, size_t n) {
    return Bytes(b, b + n);
}

} // namespace

TEST(CommandBytes, SnmpRequestsFollowTheOffsets) {
    snmp::Config config;
    const Bytes st = of(bdcmd::kSt, sizeof bdcmd::kSt), ex = of(bdcmd::kEx, sizeof bdcmd::kEx);
    const Bytes stPacket = snmp::MakeSnmpPacket(config, st.data(), st.size());
    // The st command has 5 bytes and 5 + 47 is 52; ex has 10 and gives 57.
    ASSERT_EQ(stPacket.size(), 52u);
    EXPECT_EQ(stPacket, expectedRequest(st));
    const Bytes exPacket = snmp::MakeSnmpPacket(config, ex.data(), ex.size());
    ASSERT_EQ(exPacket.size(), 57u);
    EXPECT_EQ(exPacket, expectedRequest(ex));

    // The community and the enterprise number are settings; out of range numbers are refused.
    config.community = "private1";
    // The community is two characters longer than \"public\", so the packet grows from 52 to 54
    // bytes.
    EXPECT_EQ(snmp::MakeSnmpPacket(config, st.data(), st.size()).size(), 54u);
    config = snmp::Config();
    // The layout has two bytes for the enterprise number, which fits 128 to 16383. 127 would take
    // one byte and 16384, which is 128 * 128, would take three.
    for (uint32_t bad : {0u, 127u, 16384u}) {
        config.enterprise = bad;
        EXPECT_TRUE(snmp::MakeSnmpPacket(config, st.data(), st.size()).empty()) << bad;
    }
    config.enterprise = 128;
    EXPECT_FALSE(snmp::MakeSnmpPacket(config, st.data(), st.size()).empty());
    // A command whose lengths would need a second byte is refused, not written past the buffer.
    config = snmp::Config();
    // One length byte holds at most 127. With 100 command bytes the outer length would be 145;
    // with the 80 used below it is 125, and the packet has 127 bytes in all.
    const Bytes big(100, 0x01);
    EXPECT_TRUE(snmp::MakeSnmpPacket(config, big.data(), big.size()).empty());
    const Bytes fits(80, 0x01);
    EXPECT_EQ(snmp::MakeSnmpPacket(config, fits.data(), fits.size()).size(), 127u);
}

TEST(CommandBytes, ResetJobForms) {
    const BYTE table[8] = {'J', 'O', 'B', 0xC8, 'N', 'A', 'M', 'E'};
    // The length field counts what follows the first four bytes: 6 fixed bytes and the 8 of the
    // table make 14, and 18 bytes in all. The job ID is stored with its lowest byte first, so
    // 0x01020304 becomes 04 03 02 01.
    const Bytes local = snmp::BuildLocalRjCommand(0x01020304, 2, table, sizeof table);
    ASSERT_EQ(local.size(), 18u);
    const Bytes expected = {0x72, 0x6A, 14, 0x00, 0x00, 0x02, 0x04, 0x03, 0x02, 0x01,
                            'J',  'O',  'B', 0xC8, 'N', 'A',  'M',  'E'};
    EXPECT_EQ(local, expected);
    // The bytes become parts of an object identifier, where a value above 7F needs two base-128
    // digits: C8 is 200, or 1 * 128 + 72, hence 81 48. One escaped byte turns 18 bytes into 19.
    const Bytes escaped = snmp::EscapeRjCommand(local.data(), local.size());
    ASSERT_EQ(escaped.size(), 19u);
    EXPECT_EQ(escaped[13], 0x81);
    EXPECT_EQ(escaped[14], 0x48) << "C8 becomes 81 48";
    // A job ID byte above 7F is escaped too; the header bytes never are.
    const Bytes high = snmp::EscapeRjCommand(snmp::BuildLocalRjCommand(0x000000FF, 0x90, nullptr, 0).data(), 10);
    // FF becomes 81 7F, but the 90 in front of the job ID stays as it is. The length byte keeps 6,
    // the count before escaping, although the data has grown by one byte.
    EXPECT_EQ(high, (Bytes{0x72, 0x6A, 6, 0, 0, 0x90, 0x81, 0x7F, 0, 0, 0}));

    // The table size is passed besides the escaped bytes because two kinds of length are needed.
    // The outer ones follow the escaped size i, while the last counts in the header, 8 + 13 and 8
    // + 10, describe the command before escaping.
    const Bytes network = snmp::BuildNetworkRjCommand(snmp::Config(), escaped, sizeof table);
    const size_t i = escaped.size();
    ASSERT_EQ(network.size(), i + 50);
    const Bytes head = {0x30, BYTE(i + 48), 0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA0,
                        BYTE(i + 35), 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, BYTE(i + 24), 0x30,
                        BYTE(i + 22), 0x06, BYTE(i + 18), 0x2B, 0x06, 0x01, 0x04, 0x01, 0xBC, 0x39, 0x01, 0x02, 0x02,
                        0x28, 0x01, 0x01, 0x02, 8 + 13, 0x08, 0x00, 8 + 10};
    EXPECT_EQ(Bytes(network.begin(), network.begin() + 48), head);
    EXPECT_EQ(Bytes(network.begin() + 48, network.end() - 2), escaped);
    EXPECT_EQ(Bytes(network.end() - 2, network.end()), (Bytes{0x05, 0x00}));
}

TEST(BerReader, AResponseAndTheMalformedOnes) {
    // A GetResponse with one binding of an OCTET STRING 00 41 42.
    const Bytes good = {0x30, 0x1C, 0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA2, 0x0F, 0x02,
                        0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x04, 0x30, 0x82, 0x00, 0x00};
    ber::Response r;
    // The binding above is a long-form empty SEQUENCE: read, but it has no identifier.
    ASSERT_TRUE(ber::ParseResponse(good.data(), good.size(), r));
    EXPECT_EQ(r.pduTag, 0xA2);
    ASSERT_EQ(r.bindings.size(), 1u);
    EXPECT_TRUE(r.bindings[0].oid.empty());

    // The smallest real answer: one binding with the identifier 2B 06 and a value of one byte. The
    // cases below are made from it by changing single bytes, so its offsets must stay as they are.
    const Bytes response = {0x30, 0x21, 0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA2, 0x14,
                            0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x09, 0x30, 0x07, 0x06,
                            0x02, 0x2B, 0x06, 0x04, 0x01, 0x00};
    ASSERT_TRUE(ber::ParseResponse(response.data(), response.size(), r));
    ASSERT_EQ(r.bindings.size(), 1u);
    EXPECT_EQ(r.bindings[0].oid, (Bytes{0x2B, 0x06}));
    EXPECT_EQ(r.bindings[0].value, (Bytes{0x00}));
    EXPECT_EQ(r.errorStatus, 0);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Replaces the one byte at the offset by the given bytes and leaves the lengths around it
    // alone.
    auto edit = [&](size_t at, std::initializer_list<BYTE> with) {
        Bytes b = response;
        b.erase(b.begin() + long(at));
        b.insert(b.begin() + long(at), with);
        return b;
    };
    // The binding starts at offset 26 and has 9 bytes. Adding a second one raises the three
    // lengths that enclose it: the message at 1, the PDU at 14 and the binding list at 25.
    Bytes twoBindings = response;
    twoBindings[1] += 9;
    twoBindings[14] += 9;
    twoBindings[25] += 9;
    twoBindings.insert(twoBindings.end(), response.begin() + 26, response.end());
    // Each entry breaks one thing. In \"child overrun\" the binding claims 0x30 = 48 bytes inside
    // a list of 9; in \"missing PDU\" the outer length 0B does match the 11 bytes after it, so it
    // is the absent PDU that is refused.
    const Case bad[] = {
        {"80 length", edit(1, {0x80})},
        {"85 length", edit(1, {0x85})},
        {"child overrun", edit(26 + 1, {0x30})},
        {"missing PDU", Bytes{0x30, 0x0B, 0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c'}},
        {"truncated", Bytes(response.begin(), response.end() - 1)},
        {"not a SEQUENCE", edit(0, {0x31})},
    };
    for (const Case& c : bad) {
        // A new result for each case, so nothing parsed before can hide a failure.
        ber::Response out;
        EXPECT_FALSE(ber::ParseResponse(c.bytes.data(), c.bytes.size(), out)) << c.what;
    }
    // Read, but not an answer: two bindings, a one-byte value.
    ASSERT_TRUE(ber::ParseResponse(twoBindings.data(), twoBindings.size(), r));
    EXPECT_EQ(r.bindings.size(), 2u);
    ber::Node deep;
    Bytes nested;
    // Builds SEQUENCEs inside one another, two bytes per level. Each length is the number of bytes
    // after it: with 10 levels there are 20 bytes, the outermost length is 18 and the innermost 0.
    auto nest = [&](int levels) {
        nested.clear();
        for (int i = 0; i < levels; ++i)
            nested.insert(nested.end(), {0x30, 0x00});
        for (int i = levels - 1; i >= 0; --i)
            nested[size_t(i) * 2 + 1] = BYTE(nested.size() - size_t(i) * 2 - 2);
        return nested.size();
    };
    EXPECT_EQ(ber::ParseNode(nested.data(), nest(10), deep), 20u);
    ber::Node deeper;
    EXPECT_EQ(ber::ParseNode(nested.data(), nest(60), deeper), 0u) << "too deep";
}

namespace {

// SetUp makes the queue but starts no printer. A test calls start() with the connection and state
// it needs, and one that merely looks at the queue of commands does without.
class CommandChannel : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        BdApiBase().m_deviceIdCache.clear();
    }
    void start(const std::string& connection, const std::string& state) {
        const fs::path file = m.root() / "vk1.ini";
        std::ofstream(file) << state;
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out",
            (m.root() / "out-vk1").string(), "--state", file.string(), "--snmp", "0", "--connection", connection});
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    // Writes the file the emulator was started with, which is how a test changes the printer's
    // behaviour while it runs.
    void setState(const std::string& state) { std::ofstream(m.root() / "vk1.ini") << state; }
    std::string log() { return slurp(m.root() / "log" / "outside" / "BDAPI.log"); }
    // The machine is declared first and destroyed last, so the emulator ends before its folder
    // goes away.
    vkr::testing::Machine m;
    std::unique_ptr<Emulator> sim;
};

// The function log switched on for a while; its text.
class FunctionLog {
public:
    // The machine is kept by reference and must outlive this object.
    explicit FunctionLog(vkr::testing::Machine& m) : m_(m) {
        set(1);
        WCHAR common[MAX_PATH] = {};
        SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common);
        folder_ = std::u16string(common) + u"\\Orvex\\WLN3";
        fs::create_directories(m_.path(folder_));
    }
    // The switch belongs to the process, so it is turned off here for the tests that come later.
    // An object declared before a channel is destroyed after it and logs the channel's end as
    // well.
    ~FunctionLog() { set(0); }
    // Reads the whole log at the time of the call. Its UTF-16 bytes are copied into characters of
    // two bytes each before the conversion.
    std::string text() {
        std::ifstream in(m_.path(folder_ + u"\\WLN3_V5_BS.LOG"), std::ios::binary);
        const std::string raw(std::istreambuf_iterator<char>(in), {});
        std::u16string wide(raw.size() / 2, u'\0');
        std::memcpy(wide.data(), raw.data(), wide.size() * 2);
        return vkr::toUtf8(wide);
    }

private:
    static void set(DWORD on) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) == 0) {
            RegSetValueExW(key, u"log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
            RegCloseKey(key);
        }
        // The library keeps its own copy of the switch; the registry value alone would change
        // nothing until it is read again.
        ReadFuncLogSwitch();
    }
    vkr::testing::Machine& m_;
    std::u16string folder_;
};

// Collects what a worker reports. The callback runs on the worker's thread while the test reads on
// its own, so the list is guarded by the lock. In each pair the first number is the handle of the
// open channel and the second the result of the command. The object has to outlive the channel
// that calls it.
struct Replies {
    std::mutex lock;
    std::vector<std::pair<WPARAM, LPARAM>> got;
    static void callback(void* user, UINT message, WPARAM w, LPARAM l) {
        auto* self = static_cast<Replies*>(user);
        EXPECT_EQ(message, WM_BDSENDREV);
        std::lock_guard hold(self->lock);
        self->got.emplace_back(w, l);
    }
    size_t size() {
        std::lock_guard hold(lock);
        return got.size();
    }
    // Looks at the count every 20 ms until the limit. The last check after the loop still counts a
    // reply that came in during the final sleep.
    bool waitFor(size_t n, milliseconds limit = milliseconds(15000)) {
        for (auto until = steady_clock::now() + limit; steady_clock::now() < until;) {
            if (size() >= n)
                return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return size() >= n;
    }
};

} // namespace

TEST_F(CommandChannel, TheTableCommandIsQueuedAsItIs) {
    // Channel 0 leaves the object without a selection, which is enough here because the commands
    // are just queued and no worker is started.
    CBdCmdChnl channel(1, u"Sim", 0);
    EXPECT_EQ(channel.m_printServerType, -1);
    EXPECT_EQ(channel.m_pollInterval, 1000u);
    EXPECT_EQ(channel.SendTableCommand(3), 1);
    ASSERT_EQ(channel.SendQueueCount(), 1);
    const CBdCommand* head = channel.m_sendQueue.GetHead();
    // The last byte is the table slot plus one, so slot 3 gives 4.
    EXPECT_EQ(of(head->m_command, size_t(head->m_commandLength)), (Bytes{0x69, 0x69, 0x02, 0x00, 0x01, 0x04}));
    EXPECT_EQ(head->m_command[head->m_commandLength], 0) << "one zero after the bytes";
    CBdCommand copy(*head);
    // The copy has its own buffer; with a shared one both records would free the same memory.
    EXPECT_NE(copy.m_command, head->m_command);
    const BYTE table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    channel.ResetPrinterRJ(0x01020304, 2, table, 8);
    EXPECT_EQ(channel.SendQueueCount(), 2);
    // Ending works without a worker too, and it still empties the queue.
    channel.EndBlockingThread(1);
    EXPECT_EQ(channel.SendQueueCount(), 0) << "dropped";
}

TEST_F(CommandChannel, TheWorkerOpensTheFirstOfferedCandidateAndRepliesInOrder) {
    start("usb", "preset = ready\n");
    // Declared outside the block so that it is still there when the channel, whose worker calls
    // into it, is destroyed.
    Replies replies;
    {
        CBdCmdChnl channel(1, u"Sim", 0);
        // In order of preference. The USB printer does not offer the network channel, so the
        // worker passes over it and takes the second.
        const uint32_t candidates[] = {kChannelNetwork, kChannelLocalCommand};
        // Starting drops what was queued before.
        channel.SendTpOn();
        // The last argument is the size of the list in bytes, not the number of candidates.
        ASSERT_EQ(channel.StartBlockingThread(nullptr, candidates, int(sizeof candidates)), 1);
        EXPECT_EQ(channel.SendQueueCount(), 0);
        channel.SendTableCommand(0);
        channel.SendTableCommand(1);
        for (auto until = steady_clock::now() + seconds(15); channel.ReplyQueueCount() < 2 && steady_clock::now() < until;)
            std::this_thread::sleep_for(milliseconds(20));
        ASSERT_EQ(channel.ReplyQueueCount(), 2) << log();
        EXPECT_EQ(channel.m_selectedChannel, kChannelLocalCommand);
        EXPECT_GT(channel.m_openChannel, 0);
        CBdCommand first, second;
        // PopReply copies the oldest reply and leaves it in the queue; DropReply removes it.
        // Without the drop the next PopReply would return the same reply, and a drop without
        // reading loses one.
        ASSERT_EQ(channel.PopReply(first), 1);
        EXPECT_EQ(first.m_command[5], 1);
        EXPECT_GT(first.m_result, 0);
        EXPECT_EQ(first.m_replyLength, first.m_result);
        channel.DropReply();
        ASSERT_EQ(channel.PopReply(second), 1);
        EXPECT_EQ(second.m_command[5], 2) << "in the order they were queued";
        channel.DropReply();
        EXPECT_EQ(channel.PopReply(second), 0);

        // The owner's form: a callback, the channel already open.
        channel.EndBlockingThread(1);
        // This form has no candidate list and goes on with the channel that is already open. It
        // also polls every 500 ms instead of 1000.
        ASSERT_EQ(channel.StartBlockingThread(nullptr, &Replies::callback, &replies), 1);
        EXPECT_EQ(channel.m_pollInterval, 500u);
        // Queued after the start, since starting empties the queue.
        channel.SendTpOn();
        channel.SendTpOff();
        ASSERT_TRUE(replies.waitFor(2)) << log();
        EXPECT_EQ(replies.got[0].first, WPARAM(channel.m_openChannel));
        EXPECT_GE(replies.got[0].second, 0);
        // The worker is ended before the receive is cancelled and the channel closed, so that it
        // cannot use the handle afterwards.
        channel.EndBlockingThread(1);
        channel.BDReceiveCancel(channel.m_openChannel);
        channel.CloseChannel();
    }
    // One open for both workers: ending the first left the channel open and the second used it.
    EXPECT_EQ(count(log(), "BDOpenChannel"), 1u) << log();
}

TEST_F(CommandChannel, NoOfferedCandidateIsLoggedOncePerPollAndANegativeSendIsReported) {
    start("usb", "preset = ready\n");
    {
        FunctionLog functions(m);
        CBdCmdChnl channel(1, u"Sim", 0);
        const uint32_t candidates[] = {kChannelNetwork};
        ASSERT_EQ(channel.StartBlockingThread(nullptr, candidates, int(sizeof candidates)), 1);
        channel.SendExCommand();
        // With a poll interval of 1000 ms the worker tries at about 0, 1000 and 2000 ms, which
        // makes three errors, or two if it starts late.
        std::this_thread::sleep_for(milliseconds(2700));
        EXPECT_EQ(channel.SendQueueCount(), 1) << "nothing is sent without a channel";
        channel.EndBlockingThread(1);
        EXPECT_EQ(channel.SendQueueCount(), 0);
        EXPECT_EQ(channel.m_openChannel, -1);
        // Read after the worker has ended, because the lines about leaving the two functions are
        // written on the way out.
        const std::string text = functions.text();
        const size_t errors = count(text, "Channel select error");
        EXPECT_GE(errors, 2u) << text;
        EXPECT_LE(errors, 3u) << "once per poll interval";
        EXPECT_NE(text.find("Exit CBdCmdChnl::EndBlockingThread"), std::string::npos);
        EXPECT_NE(text.find("Exit CBdCmdChnl::BdBlockingThreadMain"), std::string::npos);
    }
    Replies replies;
    // Makes the library answer each send with -5.
    m.setSetting("bdapi_answer_BDSend", "-5");
    {
        CBdCmdChnl channel(1, u"Sim", kChannelLocalCommand);
        ASSERT_EQ(channel.m_selected, 1);
        ASSERT_GT(channel.OpenChannel(), 0);
        ASSERT_EQ(channel.StartBlockingThread(nullptr, &Replies::callback, &replies), 1);
        channel.SendExCommand();
        ASSERT_TRUE(replies.waitFor(1));
        // A failed send is reported like any other command: the callback gets the library's
        // answer, and the record in the reply queue holds it with no reply buffer.
        EXPECT_EQ(replies.got[0].second, -5);
        CBdCommand record;
        ASSERT_EQ(channel.PopReply(record), 1);
        EXPECT_EQ(record.m_result, -5);
        EXPECT_EQ(record.m_reply, nullptr);
        const auto before = steady_clock::now();
        channel.EndBlockingThread(1);
        EXPECT_LT(steady_clock::now() - before, seconds(6)) << "within one pending receive";
        // The record was read but not dropped, so it is EndBlockingThread that empties the reply
        // queue.
        EXPECT_EQ(channel.ReplyQueueCount(), 0);
    }
}

TEST_F(CommandChannel, ADirectPrintServerGetsEveryLaterCommandInsideSnmp) {
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "Net", "--driver", "VK-R2200", "--port", "SIM:vk1"}).status, 0);
    start("network", "preset = ready\n[device]\nprint-server = d4\n");
    CBdCmdChnl channel(1, u"Net", kChannelNetwork);
    ASSERT_EQ(channel.m_selected, 1);
    ASSERT_GT(channel.OpenChannel(), 0);
    EXPECT_EQ(channel.CheckPrintServer(), 1) << log();
    // CheckPrintServer stores its finding in the object. From here on commands are wrapped when
    // they are queued or sent, so the check has to come before them.
    EXPECT_EQ(channel.m_printServerType, 1);
    BYTE* reply = nullptr;
    // The reply is a buffer that passes to the caller, who gives it back through FreeReply.
    const int n = channel.GetPrinterStatus(&reply);
    EXPECT_GT(n, 0);
    if (reply) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 4), "@BDC");
    }
    CBdApiEx::FreeReply(reply);
    channel.SendTableCommand(0);
    ASSERT_EQ(channel.SendQueueCount(), 1);
    // The 6 command bytes and the 47 of the SNMP request make 53. No worker is started in this
    // test, so the command stays in the queue.
    EXPECT_EQ(channel.m_sendQueue.GetHead()->m_commandLength, 6 + 47) << "wrapped";
    EXPECT_GE(channel.GetCsicReplacementReset(&reply), 0);
    CBdApiEx::FreeReply(reply);
    EXPECT_NE(log().find("length=57 answer=57"), std::string::npos) << "the wrapped ex went out: " << log();
    // The printer saw both inside SNMP requests on channel 4 and nothing plain there.
    const std::string arrivals = slurp(m.root() / "out-vk1" / "commands.log");
    // At least once, because the status command may go out for the server check as well as for
    // GetPrinterStatus. The ex command went out through a single call and must appear exactly
    // once.
    EXPECT_GE(count(arrivals, "\tsnmp\t73 74 01 00 01\t"), 1u) << arrivals;
    EXPECT_EQ(count(arrivals, "\tsnmp\t65 78 06 00 00 00 00 00 19 00\t"), 1u) << arrivals;
    EXPECT_EQ(count(arrivals, "\t0x00000004\t"), 0u) << arrivals;

    // An error status gives 0 and is kept.
    setState("preset = ready\n[device]\nprint-server = d4\n[faults]\nsnmp-error = 2\n");
    // The answer 0 by itself does not tell a refusal from silence; m_lastErrorStatus holds the
    // printer's error status 2 for the first.
    EXPECT_EQ(channel.GetPrinterStatus(&reply), 0);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(channel.m_lastErrorStatus, 2);
    // Silent: nothing within 2000 ms.
    setState("preset = ready\n[device]\nprint-server = d4\n[faults]\nsnmp-silent = 1\n");
    const auto before = steady_clock::now();
    EXPECT_EQ(channel.GetPrinterStatus(&reply), 0);
    // The wait itself is 2000 ms; the limit is twice that, so a slow machine does not fail the
    // test.
    EXPECT_LT(steady_clock::now() - before, milliseconds(4000));
    channel.CloseChannel();
}

TEST_F(CommandChannel, APlainPrintServerKeepsPlainBytes) {
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "Net", "--driver", "VK-R2200", "--port", "SIM:vk1"}).status, 0);
    start("network", "preset = ready\n[device]\nprint-server = plain\n");
    CBdCmdChnl channel(1, u"Net", kChannelNetwork);
    ASSERT_GT(channel.OpenChannel(), 0);
    // No answer to the wrapped request leaves the type at -1, and the command queued below keeps
    // its 6 bytes instead of growing to 53.
    EXPECT_EQ(channel.CheckPrintServer(), -1);
    EXPECT_EQ(channel.m_printServerType, -1);
    channel.SendTableCommand(0);
    EXPECT_EQ(channel.m_sendQueue.GetHead()->m_commandLength, 6);
    channel.CloseChannel();
}

// net-snmp's agent judges the request: its value comes back without the first byte, and the agent
// counted no parse error.
TEST_F(CommandChannel, AnOutsideAgentAnswersTheStatusRequest) {
    // Just a free port number is wanted here, since snmpd opens the port itself.
    int port = 0;
    statustest::loopbackUdp(port, false);
    ASSERT_NE(port, 0);
    const fs::path script = m.root() / "pass.sh", conf = m.root() / "snmpd.conf";
    std::ofstream(script) << "#!/bin/sh\nif [ \"$1\" = \"-g\" ]; then echo \"$2\"; echo octet; "
                             "echo \"00 40 42 44 43 20 53 54 32 0D 0A\"; fi\n";
    // The agent runs the script as a program, so it must be executable.
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(m.root() / "run" / "sim-ext.endpoints")
        << "snmp 127.0.0.1:" << port << "\ndevice-id MFG:Orvex;MDL:VK-R2210;CMD:BDC,D4;\nchannels 0x00000004:0x8007\n";
    // Keeps the agent's saved state inside the test's own folder. It must be set before the agent
    // is started, because the child process inherits it.
    setenv("SNMP_PERSISTENT_DIR", (m.root() / "snmpd").c_str(), 1);
    // The agent with the handler for the enterprise arc, or without: then it knows no such object.
    auto startAgent = [&](bool handler) {
        // The arc ends in 44, the 2C of the request layout, and the command bytes lie below it.
        // The file is written anew for each agent.
        std::ofstream(conf) << "agentaddress udp:127.0.0.1:" << port << "\nrocommunity public 127.0.0.1\n"
                            << (handler ? "pass .1.3.6.1.4.1.7737.1.2.2.44 " + script.string() + "\n" : "");
        int out = open((m.root() / "snmpd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = spawn({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf.string()}, out, out);
        // The child has its own copy of the descriptor, so this one is not needed any more.
        close(out);
        return pid;
    };
    // The agent's own counters of unparsable requests and bad versions, stopping it afterwards.
    auto countersAndStop = [&](pid_t agent) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        // The counters live in the agent, so they are read before it is stopped.
        Result counters = runPath(m, "/usr/bin/snmpget",
                                  {"-v1", "-c", "public", "-Oqv", host, "1.3.6.1.2.1.11.6.0", "1.3.6.1.2.1.11.3.0"});
        EXPECT_EQ(counters.out, "0\n0\n") << counters.err;
        kill(agent, SIGTERM);
        // Waits until the agent is gone, because the next one needs the same port.
        waitExit(agent);
    };
    pid_t agent = startAgent(true);
    ASSERT_GT(agent, 0);
    {
        CBdCmdChnl channel(0, u"SIM:ext", kChannelNetwork);
        ASSERT_GT(channel.OpenChannel(), 0);
        BYTE* reply = nullptr;
        int n = 0;
        // The agent takes a moment to open its port, so early requests get nothing and are
        // repeated for up to ten seconds.
        for (auto until = steady_clock::now() + seconds(10); n <= 0 && steady_clock::now() < until;) {
            n = channel.GetPrinterStatus(&reply);
            if (n <= 0)
                std::this_thread::sleep_for(milliseconds(100));
        }
        // The script returns 11 bytes. The leading 00 is taken off, which leaves the 10 characters
        // compared below.
        ASSERT_EQ(n, 10) << log() << slurp(m.root() / "snmpd.out");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), size_t(n)), "@BDC ST2\r\n");
        CBdApiEx::FreeReply(reply);
        EXPECT_EQ(channel.CheckPrintServer(), 1);
        channel.CloseChannel();
    }
    countersAndStop(agent);

    // noSuchName (error status 2): no reply, the error status kept.
    agent = startAgent(false);
    ASSERT_GT(agent, 0);
    {
        CBdCmdChnl channel(0, u"SIM:ext", kChannelNetwork);
        ASSERT_GT(channel.OpenChannel(), 0);
        BYTE* reply = nullptr;
        int n = 0;
        // Waits for the error status and not for n, because n is 0 both while the agent is still
        // starting and when it refuses the object.
        for (auto until = steady_clock::now() + seconds(10); channel.m_lastErrorStatus != 2 && steady_clock::now() < until;) {
            n = channel.GetPrinterStatus(&reply);
            if (channel.m_lastErrorStatus != 2)
                std::this_thread::sleep_for(milliseconds(100));
        }
        EXPECT_EQ(channel.m_lastErrorStatus, 2) << log() << slurp(m.root() / "snmpd.out");
        EXPECT_EQ(n, 0);
        EXPECT_EQ(reply, nullptr);
        channel.CloseChannel();
    }
    countersAndStop(agent);
}

namespace {

// Writes one length byte, so the content may have at most 127 bytes.
Bytes tlv(BYTE tag, const Bytes& content) {
    Bytes b = {tag, BYTE(content.size())};
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A GetResponse for `oid` whose value is 00 followed by `text`.
Bytes responseFor(const Bytes& oid, const std::string& text) {
    // The leading 00 is the byte that the channel takes off a value, so the caller gets just the
    // text.
    Bytes value = {0x00};
    value.insert(value.end(), text.begin(), text.end());
    const Bytes one = {0x01}, zero = {0x00};
    // Built from the inside out, because each length needs the finished content. The PDU holds the
    // request ID 1, the error status 0 and the error index 0 in front of its bindings.
    const Bytes binding = tlv(0x30, cat({tlv(0x06, oid), tlv(0x04, value)}));
    const Bytes pdu = tlv(0xA2, cat({tlv(0x02, one), tlv(0x02, zero), tlv(0x02, zero), tlv(0x30, binding)}));
    return tlv(0x30, cat({tlv(0x02, zero), tlv(0x04, Bytes{'p', 'u', 'b', 'l', 'i', 'c'}), pdu}));
}

} // namespace

// Every request carries request-id 1: a late answer to an earlier command that timed out must not be
// taken as the answer to the next one.
TEST_F(CommandChannel, ALateAnswerToAnEarlierRequestIsDropped) {
    int port = 0;
    // The socket is kept this time: the thread below plays the agent on it.
    const int agent = statustest::loopbackUdp(port, true);
    ASSERT_GE(agent, 0);
    std::ofstream(m.root() / "run" / "sim-late.endpoints")
        << "snmp 127.0.0.1:" << port
        << "\ndevice-id MFG:Orvex;MDL:VK-R2210;CMD:BDC,D4;\nchannels 0x00000004:0x8007\n";
    // The agent leaves the first request unanswered and answers it late, just before the second.
    std::atomic<bool> stop{false};
    std::thread server([&] {
        Bytes first;
        while (!stop) {
            // Waits 50 ms at a time, so that the thread notices the stop flag even when no request
            // comes.
            pollfd p{agent, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            BYTE buffer[512];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = recvfrom(agent, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            ber::Response request;
            // The reader for responses also reads the request, which has the same structure.
            // Anything that is not a request with one binding is ignored.
            if (n <= 0 || !ber::ParseResponse(buffer, size_t(n), request) || request.bindings.size() != 1)
                continue;
            const Bytes& oid = request.bindings[0].oid;
            if (first.empty()) {
                // The command is part of the object identifier, so the two requests differ there
                // although their request IDs are equal. That is what lets the channel recognise
                // the late answer.
                first = oid;
                continue;
            }
            for (const Bytes& answer : {responseFor(first, "slot 1"), responseFor(oid, "slot 2")})
                sendto(agent, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    });
    Replies replies;
    {
        CBdCmdChnl channel(0, u"SIM:late", kChannelNetwork);
        ASSERT_GT(channel.OpenChannel(), 0);
        // Set by hand, because CheckPrintServer would send a request of its own, and the agent
        // would take that for the first command.
        channel.m_printServerType = 1;
        ASSERT_EQ(channel.StartBlockingThread(nullptr, &Replies::callback, &replies), 1);
        channel.SendTableCommand(0);
        channel.SendTableCommand(1);
        ASSERT_TRUE(replies.waitFor(2));
        CBdCommand record;
        ASSERT_EQ(channel.PopReply(record), 1);
        // A command that timed out still gets its record with the result 0, so the replies stay in
        // step with the commands.
        EXPECT_EQ(record.m_result, 0) << "slot 1 timed out";
        channel.DropReply();
        ASSERT_EQ(channel.PopReply(record), 1);
        ASSERT_GT(record.m_result, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record.m_reply), size_t(record.m_replyLength)), "slot 2");
        channel.EndBlockingThread(1);
        channel.CloseChannel();
    }
    // The thread is told to stop and joined before the socket closes, since it polls and reads
    // that socket until then.
    stop = true;
    server.join();
    close(agent);
}

namespace {

// Global because a window procedure has no pointer to the test. It needs no lock: posted messages
// are handled on the test's own thread while it dispatches them.
std::vector<std::pair<WPARAM, LPARAM>> g_posted;

LRESULT CALLBACK replyProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_BDSENDREV)
        g_posted.emplace_back(w, l);
    return DefWindowProcW(window, message, w, l);
}

} // namespace

TEST_F(CommandChannel, RepliesArePostedToTheWindowInOrder) {
    start("usb", "preset = ready\n");
    WNDCLASSW c{};
    c.lpfnWndProc = replyProc;
    c.lpszClassName = u"CommandChannelTestWindow";
    RegisterClassW(&c);
    HWND window = CreateWindowExW(0, u"CommandChannelTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    // The list outlives a test, so it is emptied before the worker can post.
    g_posted.clear();
    {
        CBdCmdChnl channel(1, u"Sim", 0);
        const uint32_t candidates[] = {kChannelNetwork, kChannelLocalCommand};
        ASSERT_EQ(channel.StartBlockingThread(window, candidates, int(sizeof candidates)), 1);
        channel.SendTableCommand(2);
        channel.SendTableCommand(3);
        // Posted messages wait in the queue of the thread that made the window. Without this loop
        // replyProc would never run and the list would stay empty.
        for (auto until = steady_clock::now() + seconds(15); g_posted.size() < 2 && steady_clock::now() < until;) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            std::this_thread::sleep_for(milliseconds(10));
        }
        ASSERT_EQ(g_posted.size(), 2u) << log();
        EXPECT_EQ(g_posted[0].first, WPARAM(channel.m_openChannel));
        CBdCommand first;
        // The message carries just the handle and the result; the reply itself is fetched from the
        // channel's queue, whose order matches that of the messages.
        ASSERT_EQ(channel.PopReply(first), 1);
        EXPECT_EQ(first.m_command[5], 3);
        EXPECT_EQ(LPARAM(first.m_result), g_posted[0].second);
        // The worker ends before the window is destroyed, so it has no chance to post to a window
        // that is gone.
        channel.EndBlockingThread(1);
        channel.CloseChannel();
    }
    DestroyWindow(window);
}
