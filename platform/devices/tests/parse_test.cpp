#include "devices/frame.h"
#include "devices/ini.h"
#include "vkr/win/error.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace vkr::devices;
namespace devnode = vkr::devnode;

namespace {

std::vector<uint8_t> answerPacket(uint16_t type, uint32_t error, size_t payload, uint32_t claimed) {
    std::vector<uint8_t> p(devnode::kHeaderSize + payload, 0xAB);
    devnode::FrameHeader h{claimed, type, 0, error};
    std::memcpy(p.data(), &h, sizeof h);
    return p;
}

} // namespace

TEST(DevnodeFrames, AnswersAreCheckedAgainstPacketAndBuffer) {
    struct Case {
        const char* what;
        uint16_t type;
        size_t payload;
        uint32_t claimed;
        size_t capacity;
        size_t packetCut; // bytes removed from the end after building
        DWORD result;
    };
    const uint16_t read = devnode::kRead | devnode::kAnswer;
    const Case cases[] = {
        {"well formed", read, 10, 10, 10, 0, 0},
        {"empty answer", read, 0, 0, 0, 0, 0},
        {"length past the packet", read, 10, 11, 64, 0, ERROR_INVALID_DATA},
        {"length short of the packet", read, 10, 9, 64, 0, ERROR_INVALID_DATA},
        {"too long for the buffer", read, 11, 11, 10, 0, ERROR_INVALID_DATA},
        {"header cut", read, 0, 0, 10, 5, ERROR_INVALID_DATA},
        {"not an answer", devnode::kRead, 4, 4, 10, 0, ERROR_INVALID_DATA},
        {"answer to another request", devnode::kWrite | devnode::kAnswer, 4, 4, 10, 0, ERROR_INVALID_DATA},
        {"huge claimed length", read, 4, 0xFFFFFFF0u, 0xFFFFFFFFu, 0, ERROR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        auto p = answerPacket(c.type, 7, c.payload, c.claimed);
        p.resize(p.size() - c.packetCut);
        Answer a;
        EXPECT_EQ(parseAnswer(p.data(), p.size(), devnode::kRead, c.capacity, a), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(a.error, 7u) << c.what;
            EXPECT_EQ(a.size, c.payload) << c.what;
        }
    }
}

TEST(DevnodeFrames, CountedRequestsCarryTheCountFirst) {
    const uint8_t in[] = {1, 2, 3};
    auto f = buildCountedFrame(devnode::kControl, 0x222010, 16, in, sizeof in);
    ASSERT_EQ(f.size(), devnode::kHeaderSize + 4 + 3);
    devnode::FrameHeader h;
    std::memcpy(&h, f.data(), sizeof h);
    EXPECT_EQ(h.length, 7u);
    EXPECT_EQ(h.type, devnode::kControl);
    EXPECT_EQ(h.code, 0x222010u);
    uint32_t count;
    std::memcpy(&count, f.data() + devnode::kHeaderSize, 4);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(f.back(), 3);
}

TEST(BusFiles, IniNumbersAndSections) {
    Ini ini = Ini::parse("[HCD0]\nRootPorts = 4\r\n[Hub 0.2]\nports=0x07\nService=usbhub3\n"
                         "bad line\n[Device]\nPid=-3\nPort=12abc\n[unclosed\nKey=1\n");
    EXPECT_EQ(ini.number("hcd0", "ROOTPORTS", 0), 4);
    EXPECT_EQ(ini.number("Hub 0.2", "Ports", 0), 7);
    EXPECT_EQ(ini.text("hub 0.2", "service"), "usbhub3");
    EXPECT_EQ(ini.number("device", "Pid", -1), -1) << "signs are not numbers here";
    EXPECT_EQ(ini.number("device", "Port", -1), -1);
    EXPECT_FALSE(ini.has("device", "Key")) << "a key after a broken section line belongs to none";
    long v = 0;
    EXPECT_FALSE(parseNumber("99999999999999999999999", v));
    EXPECT_FALSE(parseNumber("0x", v));
    EXPECT_TRUE(parseNumber(" 0x10 ", v));
    EXPECT_EQ(v, 16);
}
