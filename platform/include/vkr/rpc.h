// Calls and servers of the RPC runtime without generated stubs: a call is (binding, interface and
// version, procedure number, marshalled arguments) and answers marshalled results or raises a status.
// Sockets lie under <machine>/run/rpc/: "lrpc/<endpoint or interface id>" and "np/<server>/<pipe>",
// the server name in lower case; only this user may reach them.
#pragma once
#ifndef VKR_INCLUDE_VKR_RPC_H
#define VKR_INCLUDE_VKR_RPC_H

#include <rpc.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkr::rpc {

struct Interface {
    GUID id;
    uint16_t major;
    uint16_t minor;
};

// A context handle as it travels: 20 bytes the server chose; all zeros is the null context.
struct ContextHandle {
    uint8_t bytes[20] = {};
    bool null() const;
    bool operator==(const ContextHandle& other) const;
};

// What a failed call raises; the status is what Windows' RPC exceptions carry.
class Raised : public std::runtime_error {
public:
    explicit Raised(RPC_STATUS status);
    RPC_STATUS status() const { return status_; }

private:
    RPC_STATUS status_;
};

// Arguments and results: typed items in order. An out buffer travels as its size only; the server
// answers it as a block.
class Writer {
public:
    Writer& u32(uint32_t value);
    Writer& text(const WCHAR* value); // null travels as null
    Writer& block(const void* data, uint32_t size);
    Writer& outBuffer(uint32_t size);
    Writer& context(const ContextHandle& handle);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Reads what a Writer wrote; an item of another kind, or one that overruns, raises RPC_X_BAD_STUB_DATA.
class Reader {
public:
    explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint32_t u32();
    // False for a null text.
    bool text(std::u16string& out);
    std::vector<uint8_t> block();
    uint32_t outBuffer();
    ContextHandle context();
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    uint8_t kind();
    const uint8_t* take(size_t n);
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

// One call of a binding; the binding keeps its connection for the next.
std::vector<uint8_t> call(RPC_BINDING_HANDLE binding, const Interface& iface, uint32_t procedure,
                          const Writer& arguments);

class Server {
public:
    // What a handler sees of one call. Contexts belong to the connection that made them.
    class Call {
    public:
        uint32_t procedure = 0;
        Reader in{{}};
        Writer out;
        ContextHandle newContext();
        // Raises RPC_X_SS_CONTEXT_MISMATCH for a context of another connection (or none).
        ContextHandle ownContext();
        void dropContext(const ContextHandle& handle);

        struct Connection;
        Connection* connection = nullptr;
    };
    // Raise Raised(status) to answer a fault.
    using Handler = std::function<void(Call&)>;

    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves one interface on a protocol sequence and endpoint ("\pipe\NAME" for "ncacn_np", whose
    // server name is this computer's unless given; for "ncalrpc" a name, or null for the interface id).
    RPC_STATUS listen(const WCHAR* protseq, const WCHAR* endpoint, const Interface& iface, Handler handler,
                      const WCHAR* serverName = nullptr);
    // Ends every connection and removes the socket.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vkr::rpc
#endif // VKR_INCLUDE_VKR_RPC_H
