// The RPC runtime between a server and a client of one machine: string bindings, calls, faults,
// context handles and the sockets behind the two protocol sequences.
#include <rpc.h>
#include <vkr/rpc.h>

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

using namespace vkr::rpc;
namespace fs = std::filesystem;

namespace {

// Version 1.0. The text form of the id is also the socket name that ncalrpc uses when no endpoint
// is given.
constexpr Interface kIface{{0x749286b0, 0xbbf4, 0x11d2, {0xb3, 0xc8, 0x00, 0x90, 0xcc, 0x00, 0x30, 0x31}}, 1, 0};

// Procedure 1 hands out a context and echoes a text; 2 adds two numbers under a context; 3 fills an
// out buffer; 4 fails with a status of its own.
void handler(Server::Call& c) {
    switch (c.procedure) {
    case 1: {
        std::u16string text;
        c.in.text(text);
        // The context goes out before the text, and open reads them back in that order.
        c.out.context(c.newContext()).text((u"echo " + text).c_str());
        break;
    }
    case 2: {
        // Reads the first argument, so it has to come before the numbers. A foreign or null
        // context raises here and nothing is added.
        c.ownContext();
        // Declarators of one declaration are evaluated from left to right, so a is the first
        // number on the wire.
        const uint32_t a = c.in.u32(), b = c.in.u32();
        c.out.u32(a + b);
        break;
    }
    case 3: {
        // The client sends only a size; the handler makes the buffer and returns it as a block.
        std::vector<uint8_t> fill(c.in.outBuffer(), 0x5A);
        c.out.block(fill.data(), uint32_t(fill.size()));
        break;
    }
    default:
        throw Raised(RPC_S_PROCNUM_OUT_OF_RANGE);
    }
}

// Takes the way of a real client: compose the string, parse it, free the string. EXPECT is used
// because ASSERT cannot stand in a function that returns a value. The caller frees the binding.
RPC_BINDING_HANDLE bind(const char16_t* protseq, const char16_t* address, const char16_t* endpoint) {
    RPC_WSTR text = nullptr;
    EXPECT_EQ(RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(protseq), const_cast<RPC_WSTR>(address),
                                       const_cast<RPC_WSTR>(endpoint), nullptr, &text),
              RPC_S_OK);
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_EQ(RpcBindingFromStringBindingW(text, &b), RPC_S_OK);
    RpcStringFreeW(&text);
    return b;
}

// Turns a raised status into a value to compare; the results of a successful call are dropped.
RPC_STATUS statusOf(RPC_BINDING_HANDLE b, const Interface& iface, uint32_t procedure, const Writer& w) {
    try {
        call(b, iface, procedure, w);
        return RPC_S_OK;
    } catch (const Raised& r) {
        return r.status();
    }
}

// Obtains a context through procedure 1. It is valid only for further calls on the same binding,
// whose connection is kept.
ContextHandle open(RPC_BINDING_HANDLE b, std::u16string* echo = nullptr) {
    Writer w;
    w.text(u"hello");
    Reader r(call(b, kIface, 1, w));
    ContextHandle h = r.context();
    std::u16string text;
    r.text(text);
    if (echo)
        *echo = text;
    return h;
}

} // namespace

TEST(Rpc, StringBindingsComposeAndParse) {
    vkr::testing::Machine m;
    RPC_WSTR text = nullptr;
    ASSERT_EQ(RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncacn_np"), const_cast<RPC_WSTR>(u"HOST2"),
                                       const_cast<RPC_WSTR>(u"\\pipe\\ORVEX_PM_RPCV2_01"), nullptr, &text),
              RPC_S_OK);
    EXPECT_EQ(std::u16string(text), u"ncacn_np:HOST2[\\pipe\\ORVEX_PM_RPCV2_01]");
    RpcStringFreeW(&text);
    ASSERT_EQ(RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncalrpc"), nullptr, nullptr, nullptr, &text),
              RPC_S_OK);
    // Without endpoint and options there are no brackets, but the colon stays.
    EXPECT_EQ(std::u16string(text), u"ncalrpc:");
    RpcStringFreeW(&text);

    struct Case {
        const char16_t* binding;
        RPC_STATUS status;
    } cases[] = {
        {u"ncalrpc:", RPC_S_OK},
        {u"ncacn_np:HOST2[\\pipe\\P]", RPC_S_OK},
        {u"0c2a1d3e-0000-0000-0000-000000000000@ncalrpc:", RPC_S_OK},
        {u"no colon", RPC_S_INVALID_STRING_BINDING},
        {u"ncacn_ip_tcp:host[135]", RPC_S_PROTSEQ_NOT_SUPPORTED},
        {u"ncacn_np:HOST2[\\other\\P]", RPC_S_INVALID_ENDPOINT_FORMAT},
        {u"ncacn_np:HOST2[\\pipe\\..]", RPC_S_INVALID_ENDPOINT_FORMAT},
        {u"ncacn_np:HOST2[\\pipe\\a/b]", RPC_S_INVALID_ENDPOINT_FORMAT},
        {u"ncacn_np:../x[\\pipe\\P]", RPC_S_INVALID_NET_ADDR},
        {u"ncacn_np:HOST2[\\pipe\\P", RPC_S_INVALID_STRING_BINDING},
    };
    for (const auto& c : cases) {
        // Starts from a value that is not null, to show that a failed parse resets the handle.
        RPC_BINDING_HANDLE b = reinterpret_cast<RPC_BINDING_HANDLE>(1);
        // The index of the case is printed on failure, as the strings alone are hard to tell
        // apart.
        EXPECT_EQ(RpcBindingFromStringBindingW(const_cast<RPC_WSTR>(c.binding), &b), c.status)
            << &c - cases;
        EXPECT_EQ(b != nullptr, c.status == RPC_S_OK);
        if (b) {
            EXPECT_EQ(RpcBindingFree(&b), RPC_S_OK);
        }
        // Holds on both ways: a refused string leaves null, and RpcBindingFree sets it.
        EXPECT_EQ(b, nullptr);
    }
    RPC_BINDING_HANDLE none = nullptr;
    EXPECT_EQ(RpcBindingFree(&none), RPC_S_INVALID_BINDING);
}

// The same server reached by local RPC (its interface picks the socket) and by a named pipe of a
// server computer that the test plays.
TEST(Rpc, AServerAnswersItsInterfaceOnBothSequences) {
    // Declared before the servers and so destroyed after them, which keeps the machine in place
    // while they remove their sockets.
    vkr::testing::Machine m;
    Server local, pipe;
    ASSERT_EQ(local.listen(u"ncalrpc", nullptr, kIface, handler), RPC_S_OK);
    // The server name is given in capitals, while the path below expects the lower-case directory
    // host2.
    ASSERT_EQ(pipe.listen(u"ncacn_np", u"\\pipe\\ORVEX_PM_RPCV2_01", kIface, handler, u"HOST2"), RPC_S_OK);
    const fs::path socket = m.root() / "run" / "rpc" / "np" / "host2" / "ORVEX_PM_RPCV2_01";
    ASSERT_TRUE(fs::exists(socket));
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    // Only the owner may read and write the socket, whatever mask the test runs under.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(m.root() / "run" / "rpc" / "lrpc" / "749286b0-bbf4-11d2-b3c8-0090cc003031"));

    // The client writes the server name with leading backslashes, which socketPath strips, so both
    // sides arrive at one socket.
    for (RPC_BINDING_HANDLE b : {bind(u"ncalrpc", nullptr, nullptr), bind(u"ncacn_np", u"\\\\HOST2", u"\\pipe\\ORVEX_PM_RPCV2_01")}) {
        std::u16string echo;
        const ContextHandle h = open(b, &echo);
        EXPECT_FALSE(h.null());
        EXPECT_EQ(echo, u"echo hello");
        Writer add;
        // The context was given out on the connection that b still holds, so procedure 2 accepts
        // it and returns 40 + 2.
        add.context(h).u32(40).u32(2);
        EXPECT_EQ(Reader(call(b, kIface, 2, add)).u32(), 42u);
        Writer out;
        out.outBuffer(5);
        EXPECT_EQ(Reader(call(b, kIface, 3, out)).block(), std::vector<uint8_t>(5, 0x5A));
        // Procedure 9 falls to the default branch. The status crosses as a fault and the
        // connection survives, as the next call on b shows.
        EXPECT_EQ(statusOf(b, kIface, 9, Writer()), RPC_S_PROCNUM_OUT_OF_RANGE) << "the handler's own fault";
        Writer wrong;
        // Procedure 2 expects a context first and finds the tag of a number, so the reader raises
        // before any value is used.
        wrong.u32(1);
        EXPECT_EQ(statusOf(b, kIface, 2, wrong), RPC_X_BAD_STUB_DATA) << "an argument of another kind";
        RpcBindingFree(&b);
    }
    Server second, own;
    // The probe in listen reaches the first server, so its socket is not taken over.
    EXPECT_EQ(second.listen(u"ncalrpc", nullptr, kIface, handler), RPC_S_ALREADY_LISTENING);
    // A pipe server without a name serves this computer's; "." names it on the client.
    ASSERT_EQ(own.listen(u"ncacn_np", u"\\pipe\\P", kIface, handler), RPC_S_OK);
    // Both sides fall back to the name of this computer: the server by giving none, the client by
    // the dot.
    RPC_BINDING_HANDLE here = bind(u"ncacn_np", u".", u"\\pipe\\P");
    EXPECT_FALSE(open(here).null());
    RpcBindingFree(&here);
    // stop unlinks the socket file, so later clients find nothing to connect to.
    pipe.stop();
    EXPECT_FALSE(fs::exists(socket)) << "removed with the server";
}

TEST(Rpc, AnotherVersionIsAnUnknownInterface) {
    vkr::testing::Machine m;
    Server server;
    ASSERT_EQ(server.listen(u"ncalrpc", u"progress", kIface, handler), RPC_S_OK);
    RPC_BINDING_HANDLE b = bind(u"ncalrpc", nullptr, u"progress");
    Writer w;
    w.text(u"x");
    // The server has 1.0: 2.0 fails on the major version, and 1.1 on a minor version higher than
    // the server's.
    for (Interface other : {Interface{kIface.id, 2, 0}, Interface{kIface.id, 1, 1}}) {
        EXPECT_EQ(statusOf(b, other, 1, w), RPC_S_UNKNOWN_IF);
    }
    Interface otherId = kIface;
    // Flips one bit of the id. The named endpoint still leads to this server; without it the id
    // would pick another socket, and the status would be that of a missing server.
    otherId.id.Data1 ^= 1;
    EXPECT_EQ(statusOf(b, otherId, 1, w), RPC_S_UNKNOWN_IF);
    // The refusals before this were ordinary faults, so the same binding goes on working.
    EXPECT_EQ(statusOf(b, kIface, 1, w), RPC_S_OK);
    RpcBindingFree(&b);
}

TEST(Rpc, NoServerIsRaisedAtOnce) {
    vkr::testing::Machine m;
    // Binding succeeds with no server there, because only the names are checked at this point.
    RPC_BINDING_HANDLE b = bind(u"ncacn_np", u"HOST3", u"\\pipe\\ORVEX_PM_RPCV2_01");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(statusOf(b, kIface, 1, Writer()), RPC_S_SERVER_UNAVAILABLE);
    // The missing socket must be reported by the connect itself, not after the 30-second wait for
    // an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // A server that goes away between calls: the next call finds none.
    Server server;
    ASSERT_EQ(server.listen(u"ncacn_np", u"\\pipe\\ORVEX_PM_RPCV2_01", kIface, handler, u"host3"), RPC_S_OK);
    Writer w;
    w.text(u"x");
    // The failed call left the binding without a connection, so this one connects anew. HOST3 and
    // host3 give the same path.
    EXPECT_EQ(statusOf(b, kIface, 1, w), RPC_S_OK);
    server.stop();
    // The kept connection is dead: writing to it fails, the one new attempt finds no socket, and
    // the status is that of a missing server.
    EXPECT_EQ(statusOf(b, kIface, 1, w), RPC_S_SERVER_UNAVAILABLE);
    RpcBindingFree(&b);
    // The pointer leads to a Writer, not to a Binding, and is refused by the magic number.
    EXPECT_EQ(statusOf(reinterpret_cast<RPC_BINDING_HANDLE>(&w), kIface, 1, w), RPC_S_INVALID_BINDING);
}

TEST(Rpc, AContextBelongsToItsConnection) {
    vkr::testing::Machine m;
    Server server;
    ASSERT_EQ(server.listen(u"ncalrpc", nullptr, kIface, handler), RPC_S_OK);
    // Two bindings mean two connections, and so two separate sets of contexts in the server.
    RPC_BINDING_HANDLE first = bind(u"ncalrpc", nullptr, nullptr), second = bind(u"ncalrpc", nullptr, nullptr);
    const ContextHandle mine = open(first);
    const ContextHandle theirs = open(second);
    EXPECT_FALSE(mine == theirs);
    Writer add;
    add.context(mine).u32(1).u32(2);
    EXPECT_EQ(statusOf(first, kIface, 2, add), RPC_S_OK);
    // The same bytes that first has just used are refused here, since second's connection never
    // received them.
    EXPECT_EQ(statusOf(second, kIface, 2, add), RPC_X_SS_CONTEXT_MISMATCH);
    Writer none;
    none.context(ContextHandle{}).u32(1).u32(2);
    EXPECT_EQ(statusOf(first, kIface, 2, none), RPC_X_SS_CONTEXT_MISMATCH) << "the null context";
    RpcBindingFree(&first);
    RpcBindingFree(&second);
}
