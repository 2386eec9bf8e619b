// Carekit's own SNMP packets: the BER lengths and nodes, the command OID, the GetRequest of a command
// against a fixed packet, the reply checks, and net-snmp's agent answering a packet built here.
#include "snmp_message.h"

#include "vkr/testing/machine.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Tests the SNMP code from the bottom up: BER lengths, then nodes, then whole packets, against
// bytes written out by hand. Requests come from packetOf(), replies from response(), and check()
// sends a reply through CSnmpMessage and UtReplyOfPacket to get a result code and the printer's
// bytes. Since the expected bytes are fixed, encoder and decoder are not merely compared with each
// other. The last test sends built packets over loopback UDP to a real snmpd.
Bytes lengthOf(int value) {
    CBerLength l;
    if (!l.Set(value))
        return {};
    return Bytes(l.bytes, l.bytes + l.count);
}

// Returns how many bytes the length field took, or 0 when it is refused.
int readLength(const Bytes& b, int* value = nullptr) {
    CBerLength l;
    const int n = l.Read(b.data(), int(b.size()));
    if (value)
        *value = l.value;
    return n;
}

// Builds in two passes: a null buffer asks for the size, then a real buffer is filled and must
// report the same size. A refused command gives an empty vector.
Bytes packetOf(const Bytes& command) {
    const int size = BuildCommandPacket(command.data(), int(command.size()), nullptr, 0);
    if (size <= 0)
        return {};
    Bytes b(size_t(size) + 1);
    EXPECT_EQ(BuildCommandPacket(command.data(), int(command.size()), b.data(), int(b.size())), size);
    b.resize(size_t(size));
    return b;
}

// A GetResponse around the bindings' bytes, with the error status and index given.
Bytes response(const Bytes& bindings, BYTE status = 0, BYTE index = 0) {
    // The lengths here are single bytes, so the bindings may take at most 103 bytes: 11 bytes of
    // PDU fields and 13 of message fields come on top, and a total above 127 would read as a
    // long-form length.
    Bytes pdu{0x02, 0x01, 0x01, 0x02, 0x01, status, 0x02, 0x01, index, 0x30, BYTE(bindings.size())};
    pdu.insert(pdu.end(), bindings.begin(), bindings.end());
    Bytes msg{0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA2, BYTE(pdu.size())};
    msg.insert(msg.end(), pdu.begin(), pdu.end());
    Bytes out{0x30, BYTE(msg.size())};
    out.insert(out.end(), msg.begin(), msg.end());
    return out;
}

// One binding: the OID 1.3.6 and an octet string of 00 41. The leading zero is not part of the
// reply, so check() yields just 0x41.
const Bytes kBinding{0x30, 0x08, 0x06, 0x02, 0x2B, 0x06, 0x04, 0x02, 0x00, 0x41};

// Copies the reply out before the message is destroyed, and only if a reply pointer was set.
int check(const Bytes& packet, Bytes* reply = nullptr) {
    CSnmpMessage m(packet.data(), int(packet.size()));
    const BYTE* r = nullptr;
    int n = 0;
    const int code = UtReplyOfPacket(m, &r, &n);
    if (reply && r)
        *reply = Bytes(r, r + n);
    return code;
}

} // namespace

TEST(CarekitBer, Lengths) {
    EXPECT_EQ(lengthOf(5), Bytes{5});
    EXPECT_EQ(lengthOf(127), Bytes{127});
    // Up to 127 a length is its own single byte; above that, the first byte is 0x80 plus the
    // number of length bytes. 300 is 1 * 256 + 44, hence 82 01 2C.
    EXPECT_EQ(lengthOf(200), (Bytes{0x81, 0xC8}));
    EXPECT_EQ(lengthOf(300), (Bytes{0x82, 0x01, 0x2C}));
    EXPECT_EQ(lengthOf(0x01000000), (Bytes{0x84, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(lengthOf(-1).empty());
    int v = 0;
    EXPECT_EQ(readLength({0x7F}, &v), 1);
    EXPECT_EQ(v, 127);
    // Leading zero bytes are accepted when reading, though Set writes the shortest form.
    EXPECT_EQ(readLength({0x84, 0x00, 0x00, 0x01, 0x00}, &v), 5);
    EXPECT_EQ(v, 256);
    // Refused: the indefinite form, more than four length bytes, and a field that ends before its
    // announced bytes.
    EXPECT_EQ(readLength({0x80}), 0);
    EXPECT_EQ(readLength({0x85, 1, 1, 1, 1, 1}), 0);
    EXPECT_EQ(readLength({0xFF}), 0);
    EXPECT_EQ(readLength({0x82, 0x01}), 0);
}

TEST(CarekitBer, NodesEncodeOnlyTheKnownPrimitives) {
    CBerNode seq(0x30);
    EXPECT_TRUE(seq.AddChild(CBerNode::Primitive(0x02, reinterpret_cast<const BYTE*>("\x07"), 1)));
    EXPECT_TRUE(seq.AddChild(CBerNode::Primitive(0x05, nullptr, 0)));
    // 3 bytes for the integer, 2 for the null and 2 for the sequence's own header.
    ASSERT_EQ(seq.ComputeSize(), 7);
    BYTE out[7];
    ASSERT_EQ(seq.Encode(out, 7), 7);
    EXPECT_EQ(Bytes(out, out + 7), (Bytes{0x30, 0x05, 0x02, 0x01, 0x07, 0x05, 0x00}));
    EXPECT_EQ(seq.Encode(out, 6), -1);
    CBerNode other(0x30);
    other.AddChild(CBerNode::Primitive(0x01, reinterpret_cast<const BYTE*>("\x01"), 1));
    // An unsupported tag shows up only here, as -1 from the size; the test does not look at what
    // AddChild returned.
    EXPECT_EQ(other.ComputeSize(), -1);
    // A primitive takes no children; many children go through several pool blocks.
    CBerNode leaf(0x04);
    EXPECT_FALSE(leaf.AddChild(new CBerNode(0x05)));
    CBerNode many(0xA0);
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(many.AddChild(CBerNode::Primitive(0x05, nullptr, 0)));
    EXPECT_EQ(many.Children().Count(), 25);
    // 25 nulls of 2 bytes, plus a 2-byte header.
    EXPECT_EQ(many.ComputeSize(), 52);
    // Decoding checks every size against the bytes.
    CBerNode d;
    const Bytes good{0x30, 0x05, 0x02, 0x01, 0x07, 0x05, 0x00};
    EXPECT_EQ(d.Decode(good.data(), int(good.size())), 7);
    CBerNode cut;
    EXPECT_EQ(cut.Decode(good.data(), 6), 0);
    CBerNode inner;
    // The outer length fits the buffer, but the integer inside claims 5 bytes where 1 is left.
    const Bytes overlong{0x30, 0x03, 0x02, 0x05, 0x07};
    EXPECT_EQ(inner.Decode(overlong.data(), int(overlong.size())), 0);
}

TEST(CarekitSnmp, CommandOidAndItsLimit) {
    COidBytes o;
    const BYTE cmd[] = {0x74, 0x70, 0x9E};
    ASSERT_TRUE(o.Encode(cmd, 3));
    // Each command byte becomes one OID sub-identifier in base 128: 0x9E is 158 = 1 * 128 + 30, so
    // it takes two bytes, 81 1E, while bytes below 0x80 stay as they are.
    EXPECT_EQ(Bytes(o.Bytes(), o.Bytes() + o.Length()), (Bytes{0x74, 0x70, 0x81, 0x1E}));
    BYTE head[15];
    UtCommandOidHead(7737, head);
    // 7737 is 60 * 128 + 57, which gives BC 39.
    EXPECT_EQ(Bytes(head, head + 15),
              (Bytes{0x2B, 0x06, 0x01, 0x04, 0x01, 0xBC, 0x39, 0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01}));
    // The limit applies to the encoded OID, not to the command: 15 head bytes + 113 = 128 still
    // fit. 57 bytes of 0x90 need two bytes each, 114 in all, and are refused just like 114 plain
    // ones.
    EXPECT_GT(BuildCommandPacket(Bytes(113, 'a').data(), 113, nullptr, 0), 0);
    EXPECT_EQ(BuildCommandPacket(Bytes(114, 'a').data(), 114, nullptr, 0), -2);
    EXPECT_EQ(BuildCommandPacket(Bytes(57, 0x90).data(), 57, nullptr, 0), -2);
    EXPECT_EQ(BuildCommandPacket(nullptr, 3, nullptr, 0), 0);
}

TEST(CarekitSnmp, StatusCommandPacket) {
    // The same packet the library stand-in's test sends to net-snmp.
    const Bytes st{0x30, 0x32, 0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA0, 0x25, 0x02, 0x01,
                   0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x1A, 0x30, 0x18, 0x06, 0x14, 0x2B, 0x06, 0x01,
                   0x04, 0x01, 0xBC, 0x39, 0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01, 0x73, 0x74, 0x01, 0x00,
                   0x01, 0x05, 0x00};
    // The OID length 0x14 is 15 head bytes plus 5 command bytes. Each enclosing length follows
    // from it: 0x18, 0x1A, 0x25 and 0x32, for 52 bytes in total.
    EXPECT_EQ(packetOf({0x73, 0x74, 0x01, 0x00, 0x01}), st);
    // A buffer too small gets nothing but the size.
    BYTE small[10] = {};
    const BYTE cmd[] = {0x73, 0x74, 0x01, 0x00, 0x01};
    EXPECT_EQ(BuildCommandPacket(cmd, 5, small, 10), 52);
    EXPECT_EQ(small[0], 0);
    // The request decodes as a message again.
    CSnmpMessage back(st.data(), int(st.size()));
    EXPECT_FALSE(back.Failed());
    EXPECT_EQ(back.pduTag, 0xA0);
    EXPECT_EQ(back.requestId, 1);
    const UtSnmpSettings s = UtReadSnmpSettings();
    EXPECT_EQ(std::u16string(s.community), u"public");
    EXPECT_EQ(s.enterprise, UtDefaultSnmpEnterprise());
    CSnmpMessage none(nullptr);
    EXPECT_EQ(none.Encode(), -10);
}

TEST(CarekitSnmp, ReplyChecksInOrder) {
    Bytes reply;
    EXPECT_EQ(check(response(kBinding), &reply), 0);
    EXPECT_EQ(reply, Bytes{0x41});
    // The error status is reported even though the binding itself is good.
    EXPECT_EQ(check(response(kBinding, 2, 1)), 8205);
    Bytes two = kBinding;
    two.insert(two.end(), kBinding.begin(), kBinding.end());
    EXPECT_EQ(check(response(two)), 8206);
    // One binding with nothing in it; the next case has a value of just the zero byte, with no
    // reply after it.
    EXPECT_EQ(check(response({0x30, 0x00})), 8207);
    EXPECT_EQ(check(response({0x30, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x04, 0x01, 0x00})), 8208);
    // The indefinite length form, cut replies and other shapes do not decode.
    Bytes indefinite = response(kBinding);
    // Byte 1 is the length of the outermost sequence.
    indefinite[1] = 0x80;
    EXPECT_EQ(check(indefinite), 8204);
    const Bytes whole = response(kBinding);
    EXPECT_EQ(check(Bytes(whole.begin(), whole.end() - 1)), 8204);
    EXPECT_EQ(check({0x04, 0x00}), 8204);
    Bytes wideId = response(kBinding);
    wideId[15] = 0x04; // the request id's INTEGER read as an OCTET STRING
    EXPECT_EQ(check(wideId), 8204);
}

TEST(CarekitSnmp, ChunksInArrivalOrder) {
    CBrsChunkList list;
    EXPECT_EQ(list.Add(nullptr, 3, 0), nullptr);
    const CBrsChunk* first = list.Add(reinterpret_cast<const BYTE*>("abc"), 3, 1);
    ASSERT_NE(first, nullptr);
    // The byte after the data is zero, which the string comparison below relies on.
    EXPECT_EQ(first->data[3], 0);
    ASSERT_NE(list.Add(reinterpret_cast<const BYTE*>("de"), 2, 2), nullptr);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Head(), first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->next->data)), "de");
    EXPECT_EQ(first->next->block, 2);
}

// net-snmp's agent answers the packet built here: a command OID it knows gives the value (00 and
// the reply), one it does not gives error status 2.
TEST(CarekitSnmp, NetSnmpAgentAnswersABuiltPacket) {
    if (access("/usr/sbin/snmpd", X_OK) != 0)
        GTEST_SKIP() << "no snmpd";
    namespace fs = std::filesystem;
    vkr::testing::Machine m;
    // Binding to port 0 lets the system pick a free port. getsockname writes it into a, which
    // later serves to connect to the agent, and the socket is closed so that snmpd can bind the
    // port itself.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    close(sock);
    const int port = ntohs(a.sin_port);
    // "tp" 04 00 01 9E 7B 22: the setting item 0x22.
    const std::string oid = ".1.3.6.1.4.1.7737.1.2.2.44.1.1.2.1.116.112.4.0.1.158.123.34";
    const fs::path script = m.root() / "pass.sh", conf = m.root() / "snmpd.conf";
    // snmpd calls a pass script with -g and the OID, and expects the OID, a type and a value on
    // three lines. For any other OID the script prints nothing, which the agent reports as an
    // error.
    std::ofstream(script) << "#!/bin/sh\nif [ \"$1\" = \"-g\" ] && [ \"$2\" = \"" << oid
                          << "\" ]; then echo \"$2\"; echo octet; echo \"00 74 70 3A 30 31 32 32 3A 30 33 3B 0C\"; fi\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(conf) << "agentaddress udp:127.0.0.1:" << port << "\nrocommunity public 127.0.0.1\n"
                        << "pass .1.3.6.1.4.1.7737.1.2.2.44 " << script.string() << "\n";
    // Keeps the agent's persistent files inside the test machine's folder.
    setenv("SNMP_PERSISTENT_DIR", (m.root() / "snmpd").c_str(), 1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (m.root() / "snmpd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open: standard error is made a copy of whatever descriptor 1 is at that
    // point.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const std::string c = conf.string();
    // -f keeps the agent in the foreground, so the spawned process id is the agent's own and Stop
    // reaches it; -C with -c leaves the test's configuration as the only one read.
    std::vector<std::string> args{"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", c};
    // The pointers refer to the strings in args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t agent = -1;
    const int spawned = posix_spawn(&agent, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(spawned, 0);
    // The agent is stopped by its id however the test ends.
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    } stop{agent};

    int u = socket(AF_INET, SOCK_DGRAM, 0);
    // Connecting the UDP socket limits it to datagrams from the agent's address.
    ASSERT_EQ(connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto ask = [&](const Bytes& command) {
        const Bytes packet = packetOf(command);
        Bytes answer(2048);
        using namespace std::chrono;
        for (auto until = steady_clock::now() + seconds(10); steady_clock::now() < until;) {
            send(u, packet.data(), packet.size(), 0);
            pollfd p{u, POLLIN, 0};
            if (poll(&p, 1, 200) == 1) {
                const ssize_t n = recv(u, answer.data(), answer.size(), 0);
                // A request sent again while the agent started is answered again: a late answer to the
                // one before is known by its identifier, whose tail (the command) ends the request
                // before its null value.
                const auto tail = packet.end() - std::min<ptrdiff_t>(10, ptrdiff_t(packet.size()));
                // The tail searched for is 8 bytes: the last 10 of the request less the null value
                // 05 00. For the two commands below it ends in 22 or 23, which tells their answers
                // apart.
                if (n > 0 && std::search(answer.begin(), answer.begin() + n, tail, packet.end() - 2) !=
                                 answer.begin() + n) {
                    answer.resize(size_t(n));
                    return answer;
                }
                continue;
            }
            std::this_thread::sleep_for(milliseconds(100)); // refused while the agent is not up yet
        }
        return Bytes{};
    };
    Bytes reply;
    const Bytes known = ask({0x74, 0x70, 0x04, 0x00, 0x01, 0x9E, 0x7B, 0x22});
    EXPECT_EQ(check(known, &reply), 0);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), "tp:0122:03;\f");
    // Differs from the known command in its last byte only, so the script stays silent.
    const Bytes unknown = ask({0x74, 0x70, 0x04, 0x00, 0x01, 0x9E, 0x7B, 0x23});
    CSnmpMessage m2(unknown.data(), int(unknown.size()));
    EXPECT_EQ(m2.errorStatus, 2);
    EXPECT_EQ(check(unknown), 8205);
    close(u);
}
