// The status side's readers and builders on their own: the state file, the replies, the BER reader and
// the agent's answers, and the channel frame reader.
#include "bd_endpoint.h"
#include "maintenance.h"
#include "replies.h"
#include "snmp_agent.h"
#include "status_state.h"
#include "vkr/testing/machine.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace sim;

namespace {

std::string statusText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The null argument means that there are no presets to draw on, so a body with a "preset" line is
// refused. A parse error fails the test, but the state is still returned.
State statusParsed(const std::string& body) {
    State st;
    std::string error;
    EXPECT_TRUE(parseState(body, st, nullptr, error)) << error;
    return st;
}

TEST(StateFile, BadLinesAreRefusedWithTheirNumber) {
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"[status]\nstatus = 256\n", "line 2: bad status"},
        {"[status]\n\n; note\nshade = 3\n", "line 4: unknown key shade"},
        {"[paper]\n", "line 1: unknown section [paper]"},
        {"status = 4\n", "line 1: key outside a section"},
        {"preset = ready\n", "line 1: no preset ready"},
        {"[status]\nitem6 = 01\n", "line 2: item6 is two bytes"},
        {"[status]\nitem6 = 0G 00\n", "line 2: bad item6"},
        {"[status]\nreply = json\n", "line 2: reply is binary"},
        {"[status]\ntc = 70000\n", "line 2: bad tc"},
        {"[status]\npresence = maybe\n", "line 2: presence is yes or no"},
        {"[status]\nsolid-id = zz\n", "line 2: bad solid-id"},
        {"[device]\nex-capability = 1\n", "line 2: ex-capability is yes or no"},
        {"[inks]\n11 = 1 0 80\n", "line 2: unknown key 11"},
        {"[inks]\n1 = 1 0\n", "line 2: expected: N = code colour remain"},
        {"[slot2]\nlog = a;b\n", "line 2: log holds no ';'"},
        {"[channels]\nlist = 0x10000005\n", "line 2: expected: list"},
        {"[faults]\nno-reply = maybe\n", "line 2: no-reply takes yes or no"},
        {"[faults]\nsnmp-silent@4 = yes\n", "line 2: snmp-silent belongs to no channel"},
        {"[faults]\nflood = yes\n", "line 2: unknown fault flood"},
        {"[brs]\nversion = 3\n", "line 2: version is 1 or 2"},
        {"[brs]\nmax-data = 0\n", "line 2: bad max-data"},
        {"[brs]\nsolid-id = \n", "line 2: bad solid-id"},
        {"[brs]\nblocks = 3\n", "line 2: unknown key blocks"},
        {"[faults]\nbrs-cut = maybe\n", "line 2: brs-cut takes yes or no"},
        {"[status\n", "line 1: unclosed section"},
    };
    for (const auto& c : cases) {
        // A fresh state for each case, so one refused body cannot affect the next.
        State st;
        std::string error;
        EXPECT_FALSE(parseState(c.body, st, nullptr, error)) << c.body;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.body << " gave " << error;
    }
}

TEST(StateFile, FaultsOfAChannelComeBeforeThoseOfEvery) {
    State st = statusParsed("[faults]\ntruncate = 4\ntruncate@0x10000005 = 9\nslow@4 = 100\ndrop = yes\n"
                      "drop@0x10010003 = no\ntruncate = 5\n");
    ASSERT_NE(st.fault("truncate", 0x10000005), nullptr);
    // The channel's own line wins even though "truncate = 5" comes after it in the file: order
    // matters only between lines for the same channel.
    EXPECT_EQ(st.fault("truncate", 0x10000005)->value, 9);
    EXPECT_EQ(st.fault("truncate", 4)->value, 5) << "a later line replaces the earlier";
    // The only "slow" line names channel 4, so another channel has no such fault, shown as a null
    // pointer.
    EXPECT_EQ(st.fault("slow", 0x10000005), nullptr);
    EXPECT_EQ(st.fault("slow", 4)->value, 100);
    EXPECT_NE(st.fault("drop", 4), nullptr);
    EXPECT_EQ(st.fault("drop", 0x10010003), nullptr) << "switched off for that channel only";
}

TEST(Replies, RemainsAreWrittenRawAndTheAsciiFormHasTheirTokens) {
    // Sets almost every kind of item at once. Ink entries of four bytes hold code, colour,
    // remaining quantity and one more byte, which is 0 where the line gives none.
    State st = statusParsed("[status]\nstatus = 0\nerror = 5\nwarnings = 16 71\nrc = 2\nink-entry-size = 4\n"
                      "item25 = 1 0x01020304 hello\nitem31 = 01 02 03\ncartridge-flags = 0x0F\nitem37 = 123\n"
                      "extra = 99 AB CD\nascii-end = 0c\n"
                      "[inks]\ncount = 6\n1 = 1 0 0x6E 7\n2 = 3 1 0x72\n3 = 4 2 0x77\n4 = 5 3 0x69\n"
                      "5 = 1 0 0x67\n6 = 1 0 200\n[tanks]\nremains = 0x6E 10\n");
    Bytes b = statusReply(st, ReplyForm::Binary);
    // Each item is type, length and value. Item 15 has length 25: the entry size and six entries
    // of four bytes. Item 25 has 10: the 1, the number 0x01020304 with its low byte first, and the
    // five letters. The extra item 99 comes last.
    const Bytes items{1, 1, 0, 2, 1, 5, 4, 2, 16, 71, 13, 2, 0x6E, 10, 14, 1, 0x0F,
                      15, 25, 4, 1, 0, 0x6E, 7, 3, 1, 0x72, 0, 4, 2, 0x77, 0, 5, 3, 0x69, 0, 1, 0, 0x67, 0, 1, 0, 200, 0,
                      25, 10, 1, 4, 3, 2, 1, 'h', 'e', 'l', 'l', 'o', 31, 3, 1, 2, 3, 37, 1, 123, 99, 2, 0xAB, 0xCD};
    // The items take 68 bytes, so the low length byte is enough and the high one is 0. Items added
    // here must keep the sum below 256.
    Bytes expected{'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n', static_cast<uint8_t>(items.size()), 0};
    expected.insert(expected.end(), items.begin(), items.end());
    EXPECT_EQ(b, expected);
    // The quantities 6E, 72, 77 and 69 become NA, RE, WE and CI. 67 has no token and is written as
    // hex, like 200, which is C8. The last byte comes from "ascii-end".
    EXPECT_EQ(statusText(statusReply(st, ReplyForm::Ascii)),
              "@BDC ST\r\nST:00;ER:05;IQ:NAREWECI67C8;WR:10,47;RC:02;INK:0001,0003,0004,0005,0001,0001;\x0C");
    EXPECT_EQ(statusReply(st, ReplyForm::Hbm), (Bytes{'h', 'b', 'm', 0xFE, 1, 0}));
    // A short status that is set takes the place of the final byte, which was 0 before.
    st.shortStatus = 22;
    EXPECT_EQ(statusReply(st, ReplyForm::Hbm).back(), 22);
}

TEST(Replies, CartridgeItemsCanBeLeftOutOrReplaced) {
    // Slots are numbered from 1 in the file and from 0 in the array, so [slot2] is slots[1].
    // "none" drops a whole token, name included, and "end" changes the closing byte.
    State st = statusParsed("[slot2]\npdy = none\nic2 = none\nlog = none\nend = ff\nversion = 2\n"
                      "[slot3]\nraw = 41 42\n");
    EXPECT_EQ(statusText(cartridgeReply(st.slots[0])),
              "@BDC PS\r\nII:01;PDY:1A;PDM:05;IC1:0012;IC2:0034;IK1:01;IK2:00;LOG:Orvex;\x0C");
    EXPECT_EQ(statusText(cartridgeReply(st.slots[1])), "@BDC PS\r\nII:02;PDM:05;IC1:0013;IK1:02;IK2:00;\xFF");
    // Raw bytes replace the entire reply, header and closing byte too.
    EXPECT_EQ(statusText(cartridgeReply(st.slots[2])), "AB");
    std::string note;
    // The sixth byte of "ii" is the slot number, here 5.
    EXPECT_EQ(statusText(commandReply({0x69, 0x69, 0x02, 0x00, 0x01, 0x05}, st, RjForm::Local, note)),
              "ii:NA;")
        << "there are four slots";
    // The count promises six bytes and none follow.
    EXPECT_EQ(statusText(commandReply({0x72, 0x6A, 6, 0}, st, RjForm::Local, note)), "rj:NA;")
        << "too short an rj";
    // An empty command has no two letters to repeat, so the refusal starts with the colon.
    EXPECT_EQ(statusText(commandReply({}, st, RjForm::Local, note)), ":NA;");
}

TEST(Ber, LengthFormsBeyondFourBytesOrIndefiniteAreRefused) {
    // The length counts only where ok is true. The accepted cases are a short length, a one-byte
    // long form, and four length bytes with leading zeros. Refused are the indefinite form, five
    // length bytes, lengths that run past the buffer, a length cut short, a tag of several bytes,
    // and a tag alone.
    struct Case {
        Bytes b;
        bool ok;
        size_t length;
    } cases[] = {
        {{0x04, 0x02, 'a', 'b'}, true, 2},
        {{0x04, 0x81, 0x02, 'a', 'b'}, true, 2},
        {{0x04, 0x84, 0, 0, 0, 1, 'a'}, true, 1},
        {{0x04, 0x80, 'a', 0, 0}, false, 0},
        {{0x04, 0x85, 0, 0, 0, 0, 1, 'a'}, false, 0},
        {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false, 0},
        {{0x04, 0x03, 'a', 'b'}, false, 0},
        {{0x04, 0x82, 0x01}, false, 0},
        {{0x1F, 0x01, 0x00}, false, 0},
        {{0x04}, false, 0},
    };
    for (const auto& c : cases) {
        const uint8_t* p = c.b.data();
        uint8_t tag;
        const uint8_t* v;
        size_t n = 0;
        EXPECT_EQ(ber::read(p, c.b.data() + c.b.size(), tag, v, n), c.ok) << c.b.size();
        if (c.ok) {
            EXPECT_EQ(n, c.length);
        }
    }
    std::vector<uint32_t> o;
    // 2B gives 1 and 3, BC 39 gives 60 * 128 + 57 = 7737, and 81 48 gives 128 + 72 = 200. The
    // temporary bytes live until the end of the statement, so the pointer holds for the call.
    EXPECT_TRUE(ber::oid(Bytes{0x2B, 0x06, 0xBC, 0x39, 0x81, 0x48}.data(), 6, o));
    EXPECT_EQ(o, (std::vector<uint32_t>{1, 3, 6, 7737, 200}));
    EXPECT_FALSE(ber::oid(Bytes{0x2B, 0x86}.data(), 2, o)) << "cut in a sub-identifier";
    EXPECT_FALSE(ber::oid(Bytes{0x2B, 0x80, 0x01}.data(), 3, o)) << "leading zero";
    // Five groups with the payload 1F 7F 7F 7F 7F make 33 bits, one more than a number can hold.
    EXPECT_FALSE(ber::oid(Bytes{0x2B, 0x9F, 0xFF, 0xFF, 0xFF, 0x7F}.data(), 6, o)) << "above 32 bits";
}

// A GetRequest or GetNextRequest of one or more OIDs given as encoded bytes.
Bytes request(uint8_t pdu, const Bytes& id, const std::vector<Bytes>& oids, int version = 0,
              const std::string& community = "public") {
    auto tlv = [](uint8_t tag, const Bytes& v) {
        Bytes b{tag};
        // From 128 bytes on, the length needs the long form, 81 and one byte. There is no form for
        // 256 or more, so requests built here must stay below that.
        if (v.size() >= 0x80)
            b.insert(b.end(), {0x81, static_cast<uint8_t>(v.size())});
        else
            b.push_back(static_cast<uint8_t>(v.size()));
        b.insert(b.end(), v.begin(), v.end());
        return b;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const auto& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    Bytes list;
    for (const auto& o : oids) {
        Bytes one = tlv(0x30, cat({tlv(0x06, o), Bytes{0x05, 0x00}}));
        list.insert(list.end(), one.begin(), one.end());
    }
    // The request id goes in as raw bytes, so a test can choose its encoding and see whether it
    // comes back unchanged. Error status and index are 0 in a request.
    Bytes body = cat({tlv(0x02, id), tlv(0x02, {0}), tlv(0x02, {0}), tlv(0x30, list)});
    // Version 0 is SNMPv1 and 1 is v2c.
    return tlv(0x30, cat({tlv(0x02, {static_cast<uint8_t>(version)}), tlv(0x04, Bytes(community.begin(), community.end())),
                          tlv(pdu, body)}));
}

// The second follows the first in the order of the agent's objects, which the GetNext checks
// depend on.
const Bytes kSysDescr{0x2B, 6, 1, 2, 1, 1, 1, 0}, kSysObjectId{0x2B, 6, 1, 2, 1, 1, 2, 0};

// Puts datagrams straight into the agent, without a socket. The members are built in the order
// written: the printer needs the machine's directory, and the agent needs the printer.
struct AgentFixture : ::testing::Test {
    vkr::testing::Machine m;
    Printer printer{PrinterConfig{"VK-R2200", Connection::Usb, 7737, "public", m.root() / "out", true}, StateSource()};
    SnmpAgent agent{printer};
    // An empty optional means that no answer would be sent.
    std::optional<Bytes> ask(const Bytes& datagram) { return agent.handle(datagram.data(), datagram.size(), "test"); }
};

// The fields of an answer that tests look at: request-id, error-status, error-index and the first OID.
struct Answer {
    Bytes id;
    // Both stay at -1 when decoding stops before reaching them, so an answer of the wrong shape
    // cannot pass for success.
    int status = -1, index = -1;
    Bytes firstOid;
};

// Goes down one level at a time by narrowing p and end to the content of the value just read.
// Whatever was decoded before a mismatch is kept.
Answer decodeAnswer(const Bytes& b) {
    Answer a;
    const uint8_t* p = b.data();
    const uint8_t* end = b.data() + b.size();
    uint8_t tag;
    const uint8_t* v;
    size_t n;
    // Reads the next element, moving p past it, and requires the given tag. On success v and n
    // describe its content.
    auto in = [&](uint8_t want) { return ber::read(p, end, tag, v, n) && tag == want; };
    if (!in(0x30))
        return a;
    p = v, end = v + n;
    // Version and community are passed over; 0xA2 is the tag of a response.
    if (!in(0x02) || !in(0x04) || !in(0xA2))
        return a;
    p = v, end = v + n;
    if (!in(0x02))
        return a;
    a.id.assign(v, v + n);
    if (!in(0x02))
        return a;
    // Takes one byte, which is enough for the small values tested here.
    a.status = v[0];
    if (!in(0x02))
        return a;
    a.index = v[0];
    if (!in(0x30))
        return a;
    p = v, end = v + n;
    if (in(0x30)) {
        p = v, end = v + n;
        if (in(0x06))
            a.firstOid.assign(v, v + n);
    }
    return a;
}

TEST_F(AgentFixture, AnswersGetAndGetNextAndRefusesWhatIsNotV1) {
    auto a = ask(request(0xA0, {0x12, 0x34, 0x56, 0x78}, {kSysDescr}));
    ASSERT_TRUE(a);
    Answer d = decodeAnswer(*a);
    EXPECT_EQ(d.id, (Bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.firstOid, kSysDescr);

    // The name asked for is no object itself, only the start of some.
    d = decodeAnswer(*ask(request(0xA1, {1}, {{0x2B, 6, 1, 2, 1, 1}})));
    EXPECT_EQ(d.firstOid, kSysDescr) << "the next of the system group is its first object";
    d = decodeAnswer(*ask(request(0xA1, {1}, {kSysDescr})));
    EXPECT_EQ(d.firstOid, kSysObjectId);
    d = decodeAnswer(*ask(request(0xA1, {1}, {kSysObjectId})));
    // 2 is noSuchName, which is also how SNMPv1 reports the end of a GetNext walk.
    EXPECT_EQ(d.status, 2) << "past the end of the MIB";

    d = decodeAnswer(*ask(request(0xA0, {0x80}, {kSysDescr, {0x2B, 6, 1, 2, 1, 1, 9, 0}})));
    EXPECT_EQ(d.id, Bytes{0x80}) << "a negative request-id comes back as it was";
    EXPECT_EQ(d.status, 2);
    // The index counts from 1: the first object exists and the second does not.
    EXPECT_EQ(d.index, 2);

    EXPECT_FALSE(ask(request(0xA0, {1}, {kSysDescr}, 1))) << "v2c";
    EXPECT_FALSE(ask(request(0xA3, {1}, {kSysDescr}))) << "SetRequest";
    EXPECT_FALSE(ask(request(0xA0, {1}, {kSysDescr}, 0, "private")));
    // A complete message with one byte after it: the outer length must account for the whole
    // datagram.
    Bytes trailing = request(0xA0, {1}, {kSysDescr});
    trailing.push_back(0);
    EXPECT_FALSE(ask(trailing));
    EXPECT_FALSE(ask(request(0xA0, {1}, {})));
    // The five requests above that got no answer. Those answered with noSuchName are not counted.
    EXPECT_NE(printer.summaryJson().find("\"snmp_refused\": 5"), std::string::npos) << printer.summaryJson();
}

TEST_F(AgentFixture, CommandArcsCarryTheCommandBytes) {
    Bytes arc{0x2B, 6, 1, 4, 1, 0xBC, 0x39, 1, 2, 2};
    Bytes st = arc;
    // The command bytes follow the arc as plain sub-identifiers, one byte each while they are
    // below 128.
    st.insert(st.end(), {0x2C, 1, 1, 2, 1, 0x73, 0x74, 0x01, 0x00, 0x01});
    auto a = ask(request(0xA0, {7}, {st}));
    ASSERT_TRUE(a);
    const std::string reply = statusText(*a);
    EXPECT_NE(reply.find(std::string("\x00@BDC ST2\r\n", 11)), std::string::npos);
    // A command byte above 255 is no command: noSuchName.
    Bytes wide = arc;
    // 82 00 is 2 * 128 = 256, the first number that no longer fits a byte.
    wide.insert(wide.end(), {0x2C, 1, 1, 2, 1, 0x73, 0x82, 0x00, 0x01});
    EXPECT_EQ(decodeAnswer(*ask(request(0xA0, {7}, {wide}))).status, 2);
    // The D4 "rj" on the command arc, with its escaped job ID and table bytes undone.
    Bytes rj = arc;
    // 81 7F is 255, the low byte of the job number, and 81 00 is 128, the table byte 80. The count
    // 07 is for the decoded bytes: 00, the type 03, four for the job and one for the table.
    rj.insert(rj.end(), {0x2C, 1, 1, 2, 1, 0x72, 0x6A, 0x07, 0, 0, 0x03, 0x81, 0x7F, 0, 0, 0, 0x81, 0x00});
    EXPECT_NE(statusText(*ask(request(0xA0, {7}, {rj}))).find(std::string("\x00rj:OK;", 7)),
              std::string::npos);
    // Read while the printer still exists, so each entry has to reach the file as its command is
    // handled.
    std::ifstream log(m.root() / "out" / "commands.log");
    std::string all((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(all.find("rj form=d4 job=255 type=3 table=80"), std::string::npos) << all;
    // A network "rj" whose counts do not agree with its bytes is no command.
    Bytes bad = arc;
    // The first count says 20, but only 15 numbers follow: 8, 0, 12 and the twelve command bytes.
    bad.insert(bad.end(), {0x28, 1, 1, 2, 20, 8, 0, 12, 0x72, 0x6A, 8, 0, 0, 1, 0, 0, 0, 0, 0x41, 0x42});
    EXPECT_EQ(decodeAnswer(*ask(request(0xA0, {7}, {bad}))).status, 2);
}

TEST(Frames, LengthsAreCheckedBeforeReading) {
    FrameReader r;
    uint8_t type;
    Bytes payload;
    std::string why;
    // The 5 goes in front of the data as a 32-bit number, which is why the payload below starts 05
    // 00 00 00.
    Bytes f = frame(bdwire::kSend, 5, {1, 2, 3});
    // Fed a byte at a time, it is whole only at its last byte.
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        r.feed(&f[i], 1);
        EXPECT_EQ(r.next(type, payload, why), FrameReader::Incomplete);
    }
    r.feed(&f.back(), 1);
    ASSERT_EQ(r.next(type, payload, why), FrameReader::Ready);
    EXPECT_EQ(type, bdwire::kSend);
    EXPECT_EQ(payload, (Bytes{5, 0, 0, 0, 1, 2, 3}));

    // Only the four length bytes are fed, so a bad length must be reported at once and not as
    // incomplete.
    for (uint32_t n : {0u, bdwire::kMaxFrame + 1, 0xFFFFFFFFu}) {
        FrameReader bad;
        Bytes h{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                static_cast<uint8_t>(n >> 24)};
        bad.feed(h.data(), h.size());
        EXPECT_EQ(bad.next(type, payload, why), FrameReader::Bad) << n;
    }
    FrameReader biggest;
    // The length 00 00 01 00 is 65536, with the low byte first, and has to equal kMaxFrame for
    // this to be the largest frame allowed.
    Bytes h{0, 0, 1, 0, bdwire::kSend};
    // The length does not count its own four bytes but does count the type, so the payload is one
    // byte short of the limit.
    h.resize(4 + bdwire::kMaxFrame, 0xAA);
    biggest.feed(h.data(), h.size());
    EXPECT_EQ(biggest.next(type, payload, why), FrameReader::Ready);
    EXPECT_EQ(payload.size(), bdwire::kMaxFrame - 1);
}

} // namespace

// The settings manager's writes as the setting items they change, alone and inside a remote block.
TEST(SettingWrites, CommandsChangeTheirItems) {
    // An empty "recorded" means that nothing is expected under a name. Three entries are used
    // again by index for the remote block below, so their places matter.
    struct Case {
        Bytes command;
        std::map<int, int> items;
        std::string recorded;
    } cases[] = {
        {{'E', 'X', 6, 0, 0, 0, 0, 0, 0x24, 2}, {{0x30, 2}}, ""},
        {{'E', 'X', 6, 0, 0, 0, 0, 0, 0x28, 5}, {{0x24, 5}}, ""},
        {{'E', 'X', 7, 0, 0, 0, 0, 0, 0x27, 0, 1}, {{0x22, 1}}, ""},
        {{'E', 'X', 7, 0, 0, 0, 0, 0, 0x27, 1, 2}, {{0x23, 2}}, ""},
        {{'E', 'X', 6, 0, 0, 0, 0, 0, 0x02, 0}, {{0x20, 0xFFFF}}, ""},
        {{'E', 'X', 6, 0, 0, 0, 0, 0, 0x02, 1}, {{0x20, 0}}, ""},
        {{'E', 'X', 6, 0, 0, 0, 0, 0, 0x2A, 0}, {{0x27, 0}}, ""},
        {{'E', 'X', 7, 0, 0, 0, 0, 0, 0x29, 1, 1}, {{0x25, 1}}, ""},
        {{'E', 'X', 7, 0, 0, 0, 0, 0, 0x2C, 2, 1}, {{0x2F, 1}}, ""},
        {{'E', 'X', 7, 0, 0, 0, 0, 0, 0x34, 0xC0, 0xA8}, {{0x2A, 43200}}, ""},
        {{'E', 'X', 6, 0, 0, 0, 0, 0, 0x35, 9}, {{0x2B, 9}}, ""},
        {{'D', 'D', 5, 0, 0, 0x60, 1, 0xFB, 0}, {{0x02, 0xFFF6}}, ""},
        {{'D', 'D', 5, 0, 0, 0x33, 1, 0xFE, 0}, {{0x00, 248}}, ""},
        {{'D', 'D', 5, 0, 0, 0x20, 1, 0x03, 1}, {}, "head-adjust-20"},
        {{'t', 'p', 5, 0, 0, 0x9E, 0x7B, 0x2E, 2}, {{0x2E, 2}}, ""},
    };
    // The expected values show the conversions. C0 A8 is read low byte first, 0xA8C0 or 43200. FB,
    // -5 as a signed byte, becomes FFF6, which is -10 in 16 bits; FE, -2, becomes 248, which is -8
    // in eight bits.
    for (const Case& c : cases) {
        auto w = settingWrite(c.command.data(), c.command.size());
        ASSERT_TRUE(w) << c.command[0] << c.command[1] << " " << int(c.command[8]);
        EXPECT_EQ(w->items, c.items) << int(c.command[8]);
        EXPECT_EQ(w->recorded.count(c.recorded), c.recorded.empty() ? 0u : 1u);
    }
    const Bytes otherGuard = {'t', 'p', 5, 0, 0, 0x12, 0x34, 0x2E, 2};
    // Other bytes in place of 9E 7B still make a setting write, but one marked as refused. A
    // command that is no setting write gives an empty result instead.
    EXPECT_TRUE(settingWrite(otherGuard.data(), otherGuard.size())->refused);
    const Bytes panel = {'t', 'p', 5, 0, 0, 0x27, 0x03, 0x07, 1}, read = {'t', 'p', 4, 0, 1, 0x9E, 0x7B, 0x2E};
    EXPECT_FALSE(settingWrite(panel.data(), panel.size()));
    EXPECT_FALSE(settingWrite(read.data(), read.size()));
    const Bytes sensor = {'t', 'p', 5, 0, 0, 0x9E, 0x7B, 0x50, 3};
    // 0x50 is reported apart from the ordinary items, as a sensor value.
    EXPECT_EQ(settingWrite(sensor.data(), sensor.size())->sensor, 3);

    // A remote block: its commands until the escape that ends remote mode; "SV" marks them saved.
    Bytes block = {0x1B, '(', 'R', 8, 0, 0, 'R', 'E', 'M', 'O', 'T', 'E', '1'};
    for (const Case& c : {cases[1], cases[9], cases[11]})
        block.insert(block.end(), c.command.begin(), c.command.end());
    // The "EX" after the closing escape is a trap: on its own it would set item 0x2B to 9, and the
    // map expected below leaves that out.
    block.insert(block.end(), {'S', 'V', 0, 0, 0x1B, 0, 0, 0, 'E', 'X', 6, 0, 0, 0, 0, 0, 0x35, 9});
    SettingWrite all = remoteBlockWrites(block);
    EXPECT_EQ(all.items, (std::map<int, int>{{0x24, 5}, {0x2A, 43200}, {0x02, 0xFFF6}}));
    EXPECT_TRUE(all.saved);
}
