// The frame of both exports, called as an application calls them: unusable arguments, instances made,
// refused and destroyed, the ranges, and the commands whose answer needs no printer.
#include "escape_call.h"
#include "escape_entry.h"
#include "oxdi_escape_instance.h"

#include <gtest/gtest.h>

#include <climits>

// Declared by hand with C linkage, so the linker matches these by name only; a change of signature
// at the definition has to be repeated here.
extern "C" int32_t DevEscapeForPicEntry(int32_t inSize, const void* in, int32_t outSize, void* out);
extern "C" int32_t DevEscapeForOxdi(int32_t inSize, const void* in, int32_t outSize, void* out);

namespace {

using escapetest::int64Payload;
using escapetest::send;
using escapetest::Sent;

constexpr escape::DevEscapeFn kExports[] = {DevEscapeForPicEntry, DevEscapeForOxdi};

// The request and the reply each carry one 8-byte value, and the one that comes back names the
// instance. The checks are EXPECT because a function that returns a value cannot use ASSERT, so
// after a failure the callers still run with whatever was in the reply.
uint64_t create(int64_t command = 100) {
    Sent s = send(DevEscapeForPicEntry, command, 0, 8, 8, int64Payload(100));
    EXPECT_EQ(s.value, 1);
    EXPECT_EQ(s.result(), 0);
    return static_cast<uint64_t>(s.payloadInt());
}

int64_t dispose(uint64_t instance) {
    Sent s = send(DevEscapeForPicEntry, 101, instance, 0, 0);
    EXPECT_EQ(s.value, 1);
    return s.result();
}

// Every unusable call answers 0 and leaves the reply as it was, whatever the command.
TEST(EscapeFrame, UnusableArgumentsLeaveTheReplyUntouched) {
    struct Case {
        const char* what;
        int32_t inSize, outSize;
        bool nullIn, nullOut;
    };
    // The sizes 23 and 7 are one byte short of the 24-byte request header and the 8-byte reply
    // header. In the null cases the sizes are good, so the pointer alone is what makes the call
    // unusable.
    const Case cases[] = {
        {"null request", 24, 16, true, false},      {"null reply", 32, 16, false, true},
        {"request size 0", 0, 16, false, false},    {"reply size 0", 32, 0, false, false},
        {"request of 23", 23, 16, false, false},    {"reply of 7", 32, 7, false, false},
        {"negative request", -1, 16, false, false}, {"negative reply", 32, INT_MIN, false, false},
    };
    for (auto fn : kExports) {
        for (int64_t command : {100, 102, 400, 401}) {
            for (const Case& c : cases) {
                // Buffers of exactly the sizes given, so that a read or write past them is seen.
                std::vector<uint8_t> whole = escapetest::request(command, 0, 8, int64Payload(100));
                // A size of 0 or less cannot size a buffer, so those cases get the full 32 bytes,
                // a 24-byte header and 8 of payload, and only the number passed is wrong.
                std::vector<uint8_t> in(whole.begin(), whole.begin() + (c.inSize > 0 ? c.inSize : 32));
                const size_t outBytes = c.outSize > 0 ? size_t(c.outSize) : 16;
                std::vector<uint8_t> out(outBytes, escapetest::kCanary);
                // Each export counts its own instances, so the sum catches one left behind by
                // either of them.
                const size_t before = escape::LivePicInstances() + escape::LiveOxdiInstances();
                EXPECT_EQ(
                    fn(c.inSize, c.nullIn ? nullptr : in.data(), c.outSize, c.nullOut ? nullptr : out.data()),
                    0)
                    << c.what << ", command " << command;
                EXPECT_EQ(out, std::vector<uint8_t>(outBytes, escapetest::kCanary)) << c.what;
                EXPECT_EQ(escape::LivePicInstances() + escape::LiveOxdiInstances(), before) << c.what;
            }
        }
    }
}

TEST(EscapeFrame, CreateHandsOutAnInstanceThatDisposeEnds) {
    const size_t before = escape::LivePicInstances();
    for (int64_t command : {100, 120}) {
        Sent s = send(DevEscapeForPicEntry, command, 0x1234, 8, 8, int64Payload(100));
        ASSERT_EQ(s.value, 1);
        EXPECT_EQ(s.result(), 0);
        const uint64_t instance = static_cast<uint64_t>(s.payloadInt());
        EXPECT_NE(instance, 0u);
        EXPECT_NE(instance, 0x1234u) << "the request's instance field is not read by a create";
        EXPECT_EQ(escape::LivePicInstances(), before + 1);
        EXPECT_EQ(dispose(instance), 0);
        EXPECT_EQ(escape::LivePicInstances(), before);
        EXPECT_EQ(send(DevEscapeForPicEntry, 104, instance, 0, 0).result(), 5) << "a destroyed instance";
    }
}

// A create whose answer is not 0 leaves nothing behind; its value never reached the application.
TEST(EscapeFrame, FailedCreateLeavesNoInstance) {
    const size_t before = escape::LivePicInstances();
    const struct {
        int64_t command;
        // Both sizes must match exactly: the list has a request or a reply that is too large as
        // well as ones too small or absent. The call itself still returns 1, since the frame was
        // usable and the refusal is in the result.
        size_t in, out;
    } cases[] = {{100, 8, 16}, {100, 16, 8}, {100, 0, 8}, {120, 8, 0}, {120, 4, 8}};
    for (const auto& c : cases) {
        Sent s = send(DevEscapeForPicEntry, c.command, 0, c.in, c.out, int64Payload(100));
        EXPECT_EQ(s.value, 1);
        EXPECT_EQ(s.result(), 5) << c.command << " " << c.in << "/" << c.out;
        EXPECT_EQ(escape::LivePicInstances(), before);
    }
}

TEST(EscapeFrame, DisposeWithWrongSizesStillDestroysTheInstance) {
    const size_t before = escape::LivePicInstances();
    uint64_t instance = create();
    Sent s = send(DevEscapeForPicEntry, 101, instance, 8, 0);
    EXPECT_EQ(s.value, 1);
    EXPECT_EQ(s.result(), 5);
    EXPECT_EQ(escape::LivePicInstances(), before);
    EXPECT_EQ(send(DevEscapeForPicEntry, 101, instance, 0, 0).result(), 5);
}

TEST(EscapeFrame, CommandsOutsideTheRangesOrWithoutInstance) {
    const uint64_t instance = create();
    // These are the numbers at the edges of and between 100 to 132, 200 to 245 and 300, plus 400,
    // which belongs to the other export. The value 2^32 + 100 would pass for command 100 if it
    // were cut to 32 bits.
    const int64_t picOutside[] = {133, 199, 246, 299, 301, -1, INT64_MIN, (int64_t(1) << 32) + 100, 400};
    for (int64_t command : picOutside) {
        Sent s = send(DevEscapeForPicEntry, command, instance, 0, 0);
        EXPECT_EQ(s.value, 1);
        EXPECT_EQ(s.result(), 5) << command;
        EXPECT_EQ(send(DevEscapeForPicEntry, command, 0, 0, 0).result(), 5) << command << " without instance";
    }
    for (int64_t command : {399, 414, 100, 401, 413}) {
        EXPECT_EQ(send(DevEscapeForOxdi, command, 0, 0, 0).result(), 5) << command << " without instance";
    }
    // The device-data side answers its own code for a number outside its range once an instance has it.
    escape::OxdiEscapeInstance oxdi;
    // Calling Dispatch on an instance made here goes past the export's frame, which answers 5 to
    // such numbers before an instance sees them.
    for (int32_t command : {399, 414, 0, -1})
        EXPECT_EQ(oxdi.Dispatch(command, {command, 0, nullptr, 0, nullptr}), -7) << command;
    EXPECT_EQ(dispose(instance), 0);
}

TEST(EscapeFrame, EmptySlotsAndUnboundCommands) {
    const uint64_t instance = create();
    for (int64_t command : {111, 131, 132})
        EXPECT_EQ(send(DevEscapeForPicEntry, command, instance, 0, 0).result(), 10) << command;
    // With the sizes each command takes, nothing answers before a printer is bound.
    const struct {
        // The sizes have to be right for the 8 to appear, because size is judged before binding:
        // 300 answers 8 with 1041 bytes but 5 with 1040 or none.
        int64_t command;
        size_t in, out;
    } unbound[] = {{102, 512, 1608}, {103, 1024, 1896}, {104, 0, 0},     {109, 0, 1208}, {116, 0, 41776},
                   {121, 512, 1608}, {127, 16, 0},      {200, 48, 1624}, {245, 8, 0},    {300, 1041, 0}};
    for (const auto& c : unbound) {
        Sent s = send(DevEscapeForPicEntry, c.command, instance, c.in, c.out);
        EXPECT_EQ(s.result(), 8) << c.command;
        EXPECT_TRUE(std::all_of(s.reply.begin() + 8, s.reply.end(),
                                [](uint8_t b) { return b == escapetest::kCanary; }))
            << c.command << " wrote into its reply";
    }
    EXPECT_EQ(send(DevEscapeForPicEntry, 204, instance, 0, 0).result(), 0);
    EXPECT_EQ(send(DevEscapeForPicEntry, 300, instance, 0, 0).result(), 5) << "no record";
    EXPECT_EQ(send(DevEscapeForPicEntry, 300, instance, 1040, 0).result(), 5) << "a record of nothing";
    EXPECT_EQ(dispose(instance), 0);
}

// Values the bridge never handed out, or has taken back, are refused without being followed.
TEST(EscapeFrame, ForgedAndForeignInstanceValuesAreRefused) {
    const uint64_t instance = create();
    // One value is arbitrary, one lies 8 past a live instance and one is its complement, so
    // neither closeness to a real value nor a plausible look is enough to be accepted.
    for (uint64_t forged : {uint64_t(0x1234), instance + 8, ~instance}) {
        EXPECT_EQ(send(DevEscapeForPicEntry, 102, forged, 512, 1608).result(), 5);
        EXPECT_EQ(send(DevEscapeForOxdi, 403, forged, 0, 8).result(), 5);
    }
    Sent s = send(DevEscapeForOxdi, 401, instance, 0, 0);
    EXPECT_EQ(s.value, 1);
    EXPECT_EQ(s.result(), 5) << "an instance of the other export";
    EXPECT_EQ(dispose(instance), 0) << "and still alive on its own";
}

TEST(EscapeFrame, DeviceDataOpenFailsAndLeavesNothing) {
    const size_t before = escape::LiveOxdiInstances();
    // The size is that of an open request with nothing after its fixed 1040 bytes. The reply must
    // keep its filler past the header, so no instance value is given out with the failure.
    Sent s = send(DevEscapeForOxdi, 400, 0, 1040, 8);
    EXPECT_EQ(s.value, 1);
    EXPECT_EQ(s.result(), -2) << "an open request without a DEVMODE";
    EXPECT_EQ(escape::LiveOxdiInstances(), before);
    EXPECT_TRUE(
        std::all_of(s.reply.begin() + 8, s.reply.end(), [](uint8_t b) { return b == escapetest::kCanary; }));
}

// The command table agrees with the ranges that the frame routes by.
TEST(EscapeFrame, CommandTableCoversExactlyTheRanges) {
    size_t count = 0;
    for (int64_t n = 0; n < 500; ++n) {
        const escape::EscapeCommand* c = escape::FindEscapeCommand(n);
        const bool inRange =
            (n >= 100 && n <= 132) || (n >= 200 && n <= 245) || n == 300 || (n >= 400 && n <= 413);
        EXPECT_EQ(c != nullptr, inRange) << n;
        count += c != nullptr;
    }
    // The ranges hold 33, 46, 1 and 14 numbers, 94 in all. Equality with the table's size also
    // rules out a duplicate entry or one outside the scanned numbers, which the loop alone would
    // not notice.
    EXPECT_EQ(count, std::size(escape::kEscapeCommands));
    EXPECT_EQ(escape::FindEscapeCommand((int64_t(1) << 32) + 100), nullptr);
}

} // namespace
