// Every packet the builder can produce, each accepted range at its bounds and just outside it, the size
// column, and the frame of the command block.
#include "setting_packets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace calibrixmgr;

namespace {

// Writes two upper-case digits for each byte with a space between bytes, so n bytes give 3n - 1
// characters; the size checks below turn that round with (length + 1) / 3. The four characters of
// b are just enough for a space, two digits and the terminator.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// Builds one packet with ample room and gives it back as hex. The builder takes an index counted
// from kFirstSettingId, not the id itself. A refused value yields 0 bytes and so an empty string,
// which is how kCases marks a refusal.
std::string packet(uint8_t form, int id, int32_t value) {
    uint8_t buf[64] = {};
    const int n = BuildSettingPacket(form, buf, value, sizeof buf, id - kFirstSettingId);
    return hex(buf, static_cast<size_t>(n));
}

// Shared starts of the packets, 7, 8, 8 and 5 bytes long. Each ends in a space so that a case can
// append its own bytes directly: kTp with "2E 00" makes 9 bytes, kEx7 with "27 00 00" makes 11.
constexpr const char* kTp = "74 70 05 00 00 9E 7B ";
constexpr const char* kEx6 = "45 58 06 00 00 00 00 00 ";
constexpr const char* kEx7 = "45 58 07 00 00 00 00 00 ";
constexpr const char* kDd = "44 44 05 00 00 ";

// One call of the builder and the bytes it must give. The form decides the packet of 513: with 0
// it starts with kTp, with 1 or 7 it starts with kEx6.
struct Case {
    uint8_t form;
    int id;
    int32_t value;
    std::string bytes; // empty: refused
};

// Some values are converted on the way. Id 526 takes 0 to 252, or a negative number as a 16-bit
// pattern, and sends half of it, rounded towards zero: 252 gives 7E (126), 0xFFF5 is -11 and gives
// FB (-5), while a plain -10 is refused. Id 528 takes 0 to 32 and 224 to 248, the upper range
// meaning value - 256, and sends a quarter: 225 is -31 and gives F9 (-7). Id 523 sends the low
// byte first, so 43200 (A8C0) becomes C0 A8.
const std::vector<Case> kCases = {
    {1, 512, 0, std::string(kTp) + "2E 00"}, {1, 512, 2, std::string(kTp) + "2E 02"}, {1, 512, 3, ""},
    {1, 512, -1, ""},
    {0, 513, 0, std::string(kTp) + "30 00"}, {0, 513, 3, std::string(kTp) + "30 03"}, {0, 513, 4, ""},
    {1, 513, 0, std::string(kEx6) + "24 00"}, {1, 513, 3, std::string(kEx6) + "24 03"}, {1, 513, 4, ""},
    {7, 513, 3, std::string(kEx6) + "24 03"},
    {1, 514, 0, std::string(kEx6) + "28 00"}, {1, 514, 2, std::string(kEx6) + "28 02"},
    {1, 514, 5, std::string(kEx6) + "28 05"}, {1, 514, 3, ""}, {1, 514, 4, ""}, {1, 514, 6, ""},
    {1, 515, 0, std::string(kEx7) + "27 00 00"}, {1, 515, 2, std::string(kEx7) + "27 00 02"}, {1, 515, 3, ""},
    {1, 516, 0, std::string(kEx7) + "27 01 00"}, {1, 516, 2, std::string(kEx7) + "27 01 02"}, {1, 516, 3, ""},
    {1, 517, 0xFFFF, std::string(kEx6) + "02 00"}, {1, 517, 0, std::string(kEx6) + "02 01"}, {1, 517, 1, ""},
    {1, 517, -1, ""},
    {1, 518, 0, std::string(kEx6) + "2A 00"}, {1, 518, 1, std::string(kEx6) + "2A 01"}, {1, 518, 2, ""},
    {1, 519, 0, std::string(kEx7) + "29 00 00"}, {1, 519, 1, std::string(kEx7) + "29 01 01"}, {1, 519, 2, ""},
    {1, 520, 0, std::string(kEx7) + "2C 00 00"}, {1, 520, 1, std::string(kEx7) + "2C 00 01"}, {1, 520, 2, ""},
    {1, 521, 0, std::string(kEx7) + "2C 01 00"}, {1, 521, 1, std::string(kEx7) + "2C 01 01"}, {1, 521, 2, ""},
    {1, 522, 0, std::string(kEx7) + "2C 02 00"}, {1, 522, 2, std::string(kEx7) + "2C 02 02"}, {1, 522, 3, ""},
    {1, 523, 0, std::string(kEx7) + "34 00 00"}, {1, 523, 43200, std::string(kEx7) + "34 C0 A8"},
    {1, 523, 43201, ""}, {1, 523, 0xFFFF, std::string(kEx7) + "34 FF FF"}, {1, 523, 0xFFFE, ""},
    {1, 523, -1, ""},
    {1, 524, 0, ""}, {0, 524, 1, ""},
    {1, 525, 3, std::string(kEx6) + "35 03"}, {1, 525, 15, std::string(kEx6) + "35 0F"}, {1, 525, 2, ""},
    {1, 525, 16, ""},
    {1, 526, 0, std::string(kDd) + "60 01 00 00"}, {1, 526, 252, std::string(kDd) + "60 01 7E 00"},
    {1, 526, 253, ""}, {1, 526, 0xFFF5, std::string(kDd) + "60 01 FB 00"},
    {1, 526, 0xFF04, std::string(kDd) + "60 01 82 00"}, {1, 526, 0xFFFF, std::string(kDd) + "60 01 00 00"},
    {1, 526, 0xFF03, ""}, {1, 526, -10, ""}, {1, 526, 0x10000, ""},
    {1, 527, 252, std::string(kDd) + "70 01 7E 00"}, {1, 527, 0xFF04, std::string(kDd) + "70 01 82 00"},
    {1, 527, 253, ""}, {1, 527, 0xFF03, ""}, {1, 527, -10, ""},
    {1, 528, 0, std::string(kDd) + "32 01 00 00 " + kDd + "33 01 00 00"},
    {1, 528, 32, std::string(kDd) + "32 01 08 00 " + kDd + "33 01 08 00"},
    {1, 528, 224, std::string(kDd) + "32 01 F8 00 " + kDd + "33 01 F8 00"},
    {1, 528, 225, std::string(kDd) + "32 01 F9 00 " + kDd + "33 01 F9 00"},
    {1, 528, 248, std::string(kDd) + "32 01 FE 00 " + kDd + "33 01 FE 00"},
    {1, 528, 33, ""}, {1, 528, 223, ""}, {1, 528, 249, ""}, {1, 528, 252, ""}, {1, 528, -8, ""},
    {1, 529, 0, std::string(kTp) + "50 01"}, {1, 529, 1, std::string(kTp) + "50 03"}, {1, 529, 2, ""},
    {1, 530, 0, std::string(kTp) + "50 02"}, {1, 530, 1, std::string(kTp) + "50 04"}, {1, 530, 2, ""},
    {1, 531, -2, std::string(kDd) + "20 01 FE 01"}, {1, 531, 5, std::string(kDd) + "20 01 05 01"},
    {1, 531, -3, ""}, {1, 531, 6, ""},
    {1, 532, -6, std::string(kDd) + "01 01 FA 02"}, {1, 532, 6, std::string(kDd) + "01 01 06 02"},
    {1, 532, -7, ""}, {1, 532, 7, ""},
    {1, 533, -6, std::string(kDd) + "04 01 FA 02"}, {1, 533, 6, std::string(kDd) + "04 01 06 02"},
    {1, 533, -7, ""}, {1, 533, 7, ""},
};

} // namespace

TEST(SettingPackets, EveryRowAtItsBoundsAndJustOutside) {
    for (const Case& c : kCases)
        EXPECT_EQ(packet(c.form, c.id, c.value), c.bytes) << "id " << c.id << " value " << c.value << " form " << int(c.form);
}

TEST(SettingPackets, SizeQueryGivesTheSizeWhateverTheValue) {
    // The size column, id 512 onwards; 513 with the form flag set.
    const int sizes[] = {9, 10, 10, 11, 11, 10, 10, 11, 11, 11, 11, 11, 0, 10, 9, 9, 18, 9, 9, 9, 9, 9};
    // The table above has 22 entries, for 512 to 533. Raising kLastSettingId without adding an
    // entry would make this loop read past its end.
    for (int id = kFirstSettingId; id <= kLastSettingId; ++id) {
        const int expected = sizes[id - kFirstSettingId];
        // A null buffer turns the call into a size query, which does not judge the value: 517
        // refuses 1 when building, yet its size is still 10.
        for (int32_t value : {0, 1, 252, 43201, 0xFFFF, -10})
            EXPECT_EQ(BuildSettingPacket(1, nullptr, value, 0, id - kFirstSettingId), expected) << id << " " << value;
    }
    EXPECT_EQ(BuildSettingPacket(0, nullptr, 0, 0, 513 - kFirstSettingId), 9);
    // A built packet is as long as its size query says.
    for (const Case& c : kCases) {
        if (c.bytes.empty())
            continue;
        // For 528, two packets of 9 bytes are 53 characters of hex, and (53 + 1) / 3 is 18.
        EXPECT_EQ((c.bytes.size() + 1) / 3, size_t(BuildSettingPacket(c.form, nullptr, c.value, 0, c.id - kFirstSettingId)));
    }
}

TEST(SettingPackets, CapacityOneShortGivesNothingAndWritesNothing) {
    for (const Case& c : kCases) {
        if (c.bytes.empty())
            continue;
        const size_t size = (c.bytes.size() + 1) / 3;
        // The AA fill makes a partial write visible. With 528 a capacity of 17 has room for the
        // first of its two packets, and even that one must not be written.
        std::vector<uint8_t> buf(size, 0xAA);
        EXPECT_EQ(BuildSettingPacket(c.form, buf.data(), c.value, size - 1, c.id - kFirstSettingId), 0) << c.id;
        EXPECT_EQ(buf, std::vector<uint8_t>(size, 0xAA)) << c.id;
        // The exact size is enough; the builder needs no spare byte.
        EXPECT_EQ(BuildSettingPacket(c.form, buf.data(), c.value, size, c.id - kFirstSettingId), int(size)) << c.id;
    }
}

TEST(SettingPackets, PreambleAndTrailer) {
    uint8_t buf[64] = {};
    ASSERT_EQ(BuildRemotePreamble(buf, sizeof buf), 42);
    EXPECT_EQ(hex(buf, 42), "00 00 00 1B 01 40 4F 4A 4C 20 31 32 38 34 2E 34 0A 40 4F 4A 4C 20 20 20 20 20 0A "
                            "1B 40 1B 28 52 08 00 00 52 45 4D 4F 54 45 31");
    // The trailer is written over the preamble in the same buffer, so bytes from 32 onwards are
    // left from the preamble and stay out of the comparison.
    ASSERT_EQ(BuildRemoteTrailer(buf, sizeof buf), 32);
    EXPECT_EQ(hex(buf, 32), "53 56 00 00 1B 00 00 00 1B 40 1B 28 52 08 00 00 52 45 4D 4F 54 45 31 "
                            "4A 45 01 00 00 1B 00 00 00");
    EXPECT_EQ(BuildRemotePreamble(buf, 41), 0);
    EXPECT_EQ(BuildRemoteTrailer(buf, 31), 0);
    // Here a null buffer gives 0 even with enough capacity, whereas BuildSettingPacket answers one
    // with the packet's size.
    EXPECT_EQ(BuildRemotePreamble(nullptr, 64), 0);
}
