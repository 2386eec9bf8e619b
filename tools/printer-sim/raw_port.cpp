#include "raw_port.h"

#include <cctype>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace sim {

RawKind classifyRaw(const Bytes& head, bool whole, const State& st, Bytes& reply) {
    if (whole)
        for (const auto& [command, answer] : st.net.netCommands)
            if (command == head) {
                reply = answer;
                return RawKind::Check;
            }
    if (head.size() >= 5 && std::memcmp(head.data(), "RCX\r\n", 5) == 0)
        return RawKind::Package;
    // Motorola S-records: "S", a record type digit, then hex digits.
    if (head.size() >= 4 && head[0] == 'S' && std::isdigit(head[1]) && std::isxdigit(head[2]) && std::isxdigit(head[3]))
        return RawKind::FirmwareRecords;
    return RawKind::PrintJob;
}

const char* rawKindName(RawKind k) {
    switch (k) {
    case RawKind::FirmwareRecords:
        return "firmware-records";
    case RawKind::Package:
        return "package";
    case RawKind::Check:
        return "check";
    default:
        return "print-job";
    }
}

void endJobConnection(int fd, const std::string& refusal) {
    if (!refusal.empty()) {
        const std::string line = "refused: " + refusal + "\n";
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

} // namespace sim
