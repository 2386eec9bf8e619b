/*
 * Builds the byte frames sent to a printer and reads single answer values through small lookup
 * tables. The builders return a fresh vector each time and the lookups keep no state, so calls
 * need no order.
 */
#include "rcc_frame.h"

#include <string>

namespace romwriter {

std::vector<uint8_t> RccFrame(uint8_t keyHigh, uint8_t keyLow, uint8_t command, const uint8_t* data, size_t length) {
    // The length counts two key bytes, three command bytes and the data, low byte first: 10 data
    // bytes give n = 15 and a frame of 20 bytes.
    size_t n = length + 5;
    std::vector<uint8_t> f(n + 5);
    f[0] = 0x1B;
    f[1] = 0x7C;
    f[2] = 0x00;
    f[3] = static_cast<uint8_t>(n);
    f[4] = static_cast<uint8_t>(n >> 8);
    f[5] = keyHigh;
    f[6] = keyLow;
    f[7] = command;
    f[8] = static_cast<uint8_t>(~command);
    // The cast drops what the left shift pushes past bit 7: 0x21 gives 0x1090, cut to 0x90.
    f[9] = static_cast<uint8_t>(command >> 1 | command << 7);
    for (size_t i = 0; i < length; ++i)
        f[10 + i] = data[i];
    return f;
}

std::vector<uint8_t> RemoteBlock(std::string_view command) {
    std::string all = std::string(kRemoteOpen) + std::string(command) + std::string(kRemoteClose);
    return std::vector<uint8_t>(all.begin(), all.end());
}

int32_t StatusByteToResult(uint8_t status) {
    struct Entry {
        uint8_t status;
        int32_t result;
    };
    static constexpr Entry kTable[] = {{0x84, 0},   {0xFF, 0},   {0x00, 100}, {0xC0, 100}, {0x01, 561},
                                       {0x04, 563}, {0x24, 567}, {0x7D, 573}, {0x7E, 574}, {0x7F, 568}};
    for (const Entry& e : kTable)
        if (e.status == status)
            return e.result;
    // A status outside the table is reported as 65535, never as success.
    return 65535;
}

int32_t BaudIndexOfSpeed(char c) {
    for (const SerialSpeedEntry& e : kSerialSpeeds)
        if (e.character == c)
            return e.baudIndex;
    return kSerialSpeedOther;
}

uint32_t WriteTimeoutOfBaud(int32_t baudIndex) {
    for (const WriteTimeoutEntry& e : kWriteTimeouts)
        if (e.baudIndex == baudIndex)
            return e.milliseconds;
    return kWriteTimeoutOther;
}

} // namespace romwriter
