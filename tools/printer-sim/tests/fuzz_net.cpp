// Any bytes as a device protocol datagram and as the front of a web request: answered or refused,
// never read out of bounds.
#include "http_server.h"
#include "udp_device.h"

#include <cstddef>
#include <cstdint>

namespace {

std::string ignore(void*, const std::string&, const sim::Bytes&) {
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const sim::State plain = [] {
        sim::State s;
        s.net.scramble = true;
        return s;
    }();
    sim::NetIdentity id;
    id.mac = {0x00, 0x00, 0x5E, 0x00, 0x53, 0x07};
    id.modelName = "VK-R2200";
    std::string why, what;
    sim::udpDeviceReply(data, size, plain, id, std::string("secret"), why, what);
    sim::Bytes in(data, data + size);
    sim::HttpRequest r;
    size_t used = 0;
    if (sim::parseHttpRequest(in, 1 << 16, r, used, why) == sim::HttpParse::Done)
        sim::httpAnswer(r, plain, std::string("secret"), "VK-R2200", ignore, nullptr);
    return 0;
}
