// Commands 102 to 130 and 300 through the export, against the stand-in Printface on a test machine:
// the shared rules, the per-command shapes and the payloads checked before anything is read.
#include "escape_call.h"
#include "escape_entry.h"
#include "fake_queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

extern "C" int32_t DevEscapeForPicEntry(int32_t inSize, const void* in, int32_t outSize, void* out);

namespace {

using escapetest::Calls;
using escapetest::kCanary;
using escapetest::Sent;
using Bytes = std::vector<uint8_t>;

// Copies bytes, so the offset needs no alignment; the caller must leave 8 bytes from at, as
// nothing is checked here.
void put64(Bytes& b, size_t at, int64_t v) {
    std::memcpy(b.data() + at, &v, 8);
}
void put16(Bytes& b, size_t at, uint16_t v) {
    std::memcpy(b.data() + at, &v, 2);
}
// Each value takes 8 bytes, so ints({1, -1}) is a 16-byte payload.
Bytes ints(std::initializer_list<int64_t> values) {
    Bytes b(values.size() * 8);
    size_t at = 0;
    for (int64_t v : values)
        put64(b, 8 * at++, v);
    return b;
}
// The zero fill ends a name shorter than the field; a name of the field's length or more is cut
// and has no terminator.
Bytes ansiName(const std::string& name, size_t field = 512) {
    Bytes b(field, 0);
    std::memcpy(b.data(), name.data(), std::min(name.size(), field));
    return b;
}

// rfind with position 0 can match only at the start of an entry, so a prefix found further in does
// not count. An empty log gives false.
bool anyStartsWith(const Calls& calls, const std::string& prefix) {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Fixture for the first export. Every instance made through create() is noted in made and
// destroyed with command 101 at the end, also when a test stops at a failed assertion.
class Commands : public escapetest::FakeQueues {
protected:
    void TearDown() override {
        for (uint64_t instance : made)
            escapetest::send(DevEscapeForPicEntry, 101, instance, 0, 0);
    }

    // The payload is the version that turns up in the log as "PIC_CreateInstance 100". The reply's
    // one integer is the instance number later requests must carry; command 120 makes a preset
    // instance instead.
    uint64_t create(int64_t command = 100) {
        Sent s = escapetest::send(DevEscapeForPicEntry, command, 0, 8, 8, escapetest::int64Payload(100));
        EXPECT_EQ(s.result(), 0);
        made.push_back(uint64_t(s.payloadInt()));
        return made.back();
    }
    // in and out are the payload sizes without the header. The payload may be left out: command
    // 102 sent that way reads an empty name and binds the default queue.
    Sent send(uint64_t instance, int64_t command, size_t in, size_t out, const Bytes& payload = {}) {
        return escapetest::send(DevEscapeForPicEntry, command, instance, in, out, payload);
    }
    // An instance of the plain (100) or preset (120) interface bound to the default queue.
    uint64_t bound(int64_t create = 100) {
        // The parameter hides the method of the same name, hence this->. A preset instance must
        // bind with 121, because that command answers 11 on a plain one.
        const uint64_t instance = this->create(create);
        EXPECT_EQ(send(instance, create == 100 ? 102 : 121, 512, 1608).result(), 0);
        // Drops the entries of the bind, so a test starts with an empty log.
        calls();
        return instance;
    }

    // Instances still to be destroyed; a test that sends 101 itself must empty the list.
    std::vector<uint64_t> made;
};

// Payload sizes each command takes (105 and 106 with the size alone, 107 with a public DEVMODE).
struct Shape {
    int64_t command;
    size_t in, out;
};
// 107, 108 and 300 are left out because their payload must agree with its own size fields; the
// tests below build those requests by hand.
constexpr Shape kShapes[] = {{104, 0, 0},     {105, 8, 8},     {106, 8, 8},       {109, 0, 1208},
                             {110, 0, 2232},  {112, 3000, 1024}, {113, 4632, 2048}, {114, 0, 4024},
                             {115, 0, 6680},  {116, 0, 41776}, {117, 0, 66496},   {118, 16, 256},
                             {119, 16, 512},  {123, 816, 8},   {124, 1584, 8},    {125, 8, 1352},
                             {126, 8, 2696},  {127, 16, 0},    {128, 8, 1352},    {129, 8, 2696},
                             {130, 16, 0}};

// n goes to byte 0 and the DEVMODE starts at byte 8, with dmSize at sizeAt inside it: 36 narrow,
// 68 wide. dmSize is written only if it fits: with sizeAt 36 that takes 46 bytes, so the 8-byte
// payload stays without it. dmDriverExtra stays 0.
Bytes devmodeRequest(uint16_t dmSize, int64_t n, size_t sizeAt, size_t payload) {
    Bytes b(payload, 0);
    put64(b, 0, n);
    if (payload >= 8 + sizeAt + 2)
        put16(b, 8 + sizeAt, dmSize);
    return b;
}

// The sizes are the right ones, so the 8 comes from the missing printer and not from a bad
// argument.
TEST_F(Commands, FreshInstanceAnswersEightUntilAPrinterIsBound) {
    const uint64_t instance = create();
    for (const Shape& s : kShapes)
        EXPECT_EQ(send(instance, s.command, s.in, s.out).result(), 8) << s.command;
    EXPECT_EQ(send(instance, 107, 8 + 156, 0, devmodeRequest(156, 156, 36, 164)).result(), 8);
    EXPECT_EQ(send(instance, 108, 8 + 220, 0, devmodeRequest(220, 220, 68, 228)).result(), 8);
    // 1041 is the smallest size command 300 goes on with. The zeros ask for extended command 0,
    // whose record would not fit in 1 byte, so an answer of 8 rather than 5 shows that the binding
    // is checked before the record.
    Bytes extended(1041, 0);
    EXPECT_EQ(send(instance, 300, 1041, 0, extended).result(), 8);
    // A queue that cannot be bound fails the binding commands with 8.
    for (const Shape s : {Shape{102, 512, 1608}, Shape{121, 512, 1608}})
        EXPECT_EQ(send(instance, s.command, s.in, s.out, ansiName("No Key")).result(), 8) << s.command;
    EXPECT_FALSE(anyStartsWith(calls(), "PIC"));
    EXPECT_EQ(send(instance, 101, 0, 0).result(), 0);
    // The instance was destroyed just above; TearDown must not send 101 for it again.
    made.clear();
}

TEST_F(Commands, EmptyNameBindsTheDefaultQueueAndTheReplyCarriesItsDescription) {
    machine.setSetting("escfake.table", "0,1,5");
    const uint64_t instance = create();
    Sent s = send(instance, 102, 512, 1608);
    ASSERT_EQ(s.result(), 0);
    EXPECT_EQ(calls(), (Calls{"attach", "PIC_CreateInstance 100", "PIC_PrinterSpecifies"}));
    // The reply has 29 flags of 8 bytes from payload byte 56, so slot 1 is at 64 and slot 5 at 96.
    // Slot 0 is named as well, yet its flag stays 0.
    for (size_t k = 0; k < 29; ++k)
        EXPECT_EQ(s.payloadInt(56 + 8 * k), k == 1 || k == 5 ? 1 : 0) << k;
    // The wide form on the same queue binds nothing again.
    const std::u16string name = u"Fake A";
    // The field holds 512 UTF-16 units; the name fills 12 bytes and the zeros behind it end the
    // string.
    Bytes wide(1024, 0);
    std::memcpy(wide.data(), name.data(), name.size() * 2);
    s = send(instance, 103, 1024, 1896, wide);
    ASSERT_EQ(s.result(), 0);
    // Neither attach nor create appears: the name 102 resolved from the empty one equals this one.
    EXPECT_EQ(calls(), (Calls{"PIC_PrinterSpecifiesW Fake A"}));
    // Byte 96 is slot 5's flag again, in the same place as in the narrow reply.
    EXPECT_EQ(s.payloadInt(96), 1);
    // Payload bytes 1608 to 1815, behind the part as long as the narrow reply, must be zeroed
    // rather than left as they were.
    EXPECT_TRUE(std::all_of(s.reply.begin() + 8 + 1608, s.reply.begin() + 8 + 1816, [](uint8_t b) { return b == 0; }));
}

// The function tables the stand-in names reach the table commands: the wide slot's 11 sends 201 to the
// ANSI slot, and the second call widens that slot's text.
TEST_F(Commands, TableCommandsReachTheStandInsSlotsThroughTheExport) {
    machine.setSetting("escfake.table", "1,2");
    machine.setSetting("escfake.slot1W", "11");
    const uint64_t instance = create();
    ASSERT_EQ(send(instance, 102, 512, 1608).result(), 0);
    const std::u16string name = u"Fake A";
    Bytes wide(1024, 0);
    std::memcpy(wide.data(), name.data(), name.size() * 2);
    // 102 asks PIC_PrinterSpecifies and 103 its wide form; both are sent so that both forms have
    // been asked before a slot is used.
    ASSERT_EQ(send(instance, 103, 1024, 1896, wide).result(), 0);
    calls();
    // The last two values are the 1 and 2 that the slots log. This first call learns the size the
    // full reply needs.
    Sent first = send(instance, 201, 48, 2152, ints({0, 0, 0, 0, 1, 2}));
    ASSERT_EQ(first.result(), 0);
    EXPECT_EQ(calls(), (Calls{"slot1W 1 2", "slot1A 1 2"}));
    EXPECT_EQ(first.payloadInt(8), 1);
    const int64_t size = first.payloadInt(0);
    // The second call hands back two values of the first reply: the size, which is also the
    // reply's size, and the field at byte 24.
    Sent second = send(instance, 201, 48, size_t(size), ints({size, 1, 1, first.payloadInt(24), 0, 0}));
    ASSERT_EQ(second.result(), 0);
    const std::u16string item = u"item 1.2";
    // The text starts at payload byte 40. Comparing 9 units, 18 bytes, includes the terminator.
    EXPECT_EQ(std::memcmp(second.reply.data() + 8 + 40, item.c_str(), (item.size() + 1) * 2), 0);
    EXPECT_EQ(send(instance, 205, 2120, 2120).result(), 8) << "slot 4 is not named";
}

// A printer name or a preset list path that does not end within its field (or overruns the
// 261-character buffer) is refused before the binding or Printface reads it.
TEST_F(Commands, UnterminatedNamesAndOverlongPathsAnswerFiveWithoutACall) {
    const uint64_t plain = create();
    // 512 bytes of 'x' fill the whole field, so no terminator can be found within it.
    EXPECT_EQ(send(plain, 102, 512, 1608, Bytes(512, 'x')).result(), 5);
    EXPECT_EQ(send(plain, 121, 512, 1608, Bytes(512, 'x')).result(), 5);
    EXPECT_EQ(send(plain, 103, 1024, 1896, Bytes(1024, 'x')).result(), 5);
    EXPECT_TRUE(calls().empty());

    const uint64_t preset = bound(120);
    // A 261-character buffer takes 260 characters and the terminator. 261 does end within its
    // 512-byte field but not within the buffer; 512 does neither.
    const struct {
        size_t length;
        int64_t answer;
    } paths[] = {{512, 5}, {261, 5}, {260, 0}};
    for (const auto& p : paths) {
        Bytes in(816, 0);
        std::memset(in.data(), 'a', p.length);
        Sent s = send(preset, 123, 816, 8, in);
        EXPECT_EQ(s.result(), p.answer) << p.length;
        EXPECT_EQ(calls().empty(), p.answer != 0) << p.length;
    }
    // The wide path field is 512 units, 1024 bytes, filled to its end here; the rest of the
    // payload is zero, so a reader running past the field would find an end there.
    Bytes wide(1584, 0);
    for (size_t i = 0; i < 512; ++i)
        put16(wide, 2 * i, u'a');
    EXPECT_EQ(send(preset, 124, 1584, 8, wide).result(), 5);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Commands, SelectPresetHandsThePathAndAnswersTheResultSignExtended) {
    const uint64_t preset = bound(120);
    Bytes in(816, 0);
    // Copies 14 characters without a terminator; the zeroed field supplies it.
    std::memcpy(in.data(), "C:\\presets.ini", 14);
    Sent s = send(preset, 123, 816, 8, in);
    ASSERT_EQ(s.result(), 0);
    // The status tells whether the call was made; what Printface returned comes separately, as the
    // payload's integer.
    EXPECT_EQ(s.payloadInt(), 1);
    EXPECT_EQ(calls(), (Calls{"PICPreset_SelectPreset C:\\presets.ini"}));
    // A preset call on an instance of the plain interface is Printface's 11.
    const uint64_t plain = create();
    EXPECT_EQ(send(plain, 121, 512, 1608).result(), 11);
}

TEST_F(Commands, GetDevModeAsksTheSizeFirstThenCopiesBehindIt) {
    const uint64_t instance = bound();
    const struct {
        int64_t command;
        int64_t size;
        size_t sizeAt;
        const char* name;
    } forms[] = {{105, 156, 36, "PIC_GetDevMode"}, {106, 220, 68, "PIC_GetDevModeW"}};
    // A request of 1 asks for the size alone, 0 for the DEVMODE too. In the second case the size
    // is asked first to check the reply's room, hence two entries in the log.
    for (const auto& f : forms) {
        Sent s = send(instance, f.command, 8, 8, ints({1}));
        EXPECT_EQ(s.result(), 0);
        EXPECT_EQ(s.payloadInt(), f.size);
        EXPECT_EQ(calls(), (Calls{std::string(f.name) + " size"}));

        // The reply must have room for the size in 8 bytes and the DEVMODE behind it: 164 bytes
        // narrow, 228 wide.
        s = send(instance, f.command, 8, size_t(8 + f.size), ints({0}));
        EXPECT_EQ(s.result(), 0);
        EXPECT_EQ(s.payloadInt(), f.size);
        uint16_t dmSize = 0;
        std::memcpy(&dmSize, s.reply.data() + 16 + f.sizeAt, 2);
        EXPECT_EQ(dmSize, f.size) << "the DEVMODE from byte 8";
        EXPECT_EQ(calls(), (Calls{std::string(f.name) + " size", std::string(f.name) + " buffer"}));

        // One byte short, and room for the size only: both are refused, and the payload keeps the
        // canary, so not even the size is written.
        for (size_t out : {size_t(8 + f.size - 1), size_t(8)}) {
            s = send(instance, f.command, 8, out, ints({0}));
            EXPECT_EQ(s.result(), 5) << out;
            EXPECT_TRUE(std::all_of(s.reply.begin() + 8, s.reply.end(), [](uint8_t b) { return b == kCanary; }));
        }
        // A size-only reply must be exactly 8 bytes; 9 is refused as well.
        EXPECT_EQ(send(instance, f.command, 8, 9, ints({1})).result(), 5);
        // Drops what the refused requests logged, so the next form starts with an empty log.
        calls();
    }
}

TEST_F(Commands, SetDevModeChecksItsSizesBeforeReadingAndPassesPrintfacesAnswer) {
    const uint64_t instance = bound();
    // dmDriverExtra ends at byte 40 of a narrow DEVMODE and 72 of a wide one, so an n of 39 or 71
    // cannot hold it. The good narrow request is 156 + 8 = 164 bytes; INT64_MAX + 8 would wrap, so
    // the sum cannot be trusted to catch that n.
    const struct {
        const char* what;
        int64_t command;
        Bytes payload;
        int64_t answer;
    } cases[] = {
        {"n disagrees with dmSize", 107, devmodeRequest(150, 156, 36, 164), 5},
        {"payload not n + 8", 107, devmodeRequest(156, 156, 36, 165), 5},
        {"n of 0 and no DEVMODE", 107, devmodeRequest(0, 0, 36, 8), 5},
        {"n ends before dmDriverExtra", 107, devmodeRequest(0, 39, 36, 47), 5},
        {"n that overflows n + 8", 107, devmodeRequest(156, INT64_MAX, 36, 164), 5},
        {"wide n below 72", 108, devmodeRequest(0, 71, 68, 79), 5},
        {"wide with the narrow sizes", 108, devmodeRequest(156, 156, 36, 164), 5},
        {"narrow", 107, devmodeRequest(156, 156, 36, 164), 0},
        {"wide", 108, devmodeRequest(220, 220, 68, 228), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send(instance, c.command, c.payload.size(), 0, c.payload).result(), c.answer) << c.what;
        // A refused request must not reach Printface at all; an accepted one makes a single call.
        EXPECT_EQ(calls().size(), c.answer == 0 ? 1u : 0u) << c.what;
    }
    // Values adjusted: the settings are taken and 15 is the answer.
    machine.setSetting("escfake.PIC_SetDevMode", "15");
    EXPECT_EQ(send(instance, 107, 164, 0, devmodeRequest(156, 156, 36, 164)).result(), 15);
}

TEST_F(Commands, DataCommandsPlaceTheMessageAndTheForm) {
    const uint64_t instance = bound();
    // 4024 bytes are a message of 1024 and a form of 3000; the wide reply of 6680 is 2048 and
    // 4632. Setting takes the form as request and returns the message alone, hence 3000 and 1024
    // for 112.
    Sent s = send(instance, 114, 0, 4024);
    ASSERT_EQ(s.result(), 0);
    EXPECT_EQ(s.reply[8], 'M');
    EXPECT_TRUE(std::all_of(s.reply.begin() + 8 + 1, s.reply.end(), [](uint8_t b) { return b == 0; }))
        << "text terminated within 1024 bytes, form of zeros behind it";

    s = send(instance, 115, 0, 6680);
    ASSERT_EQ(s.result(), 0);
    EXPECT_EQ(s.reply[8], 'M');
    EXPECT_TRUE(std::all_of(s.reply.begin() + 8 + 2048, s.reply.end(), [](uint8_t b) { return b == 0; }));

    s = send(instance, 112, 3000, 1024, Bytes(3000, 0));
    ASSERT_EQ(s.result(), 0);
    EXPECT_EQ(s.reply[8], 'M');
    EXPECT_EQ(calls(), (Calls{"PIC_GetData", "PIC_GetDataW", "PIC_SetData"}));

    // A Printface failure is the answer and the form is not written.
    machine.setSetting("escfake.PIC_GetData", "10");
    s = send(instance, 114, 0, 4024);
    EXPECT_EQ(s.result(), 10);
    // Checked from payload byte 1024 on, where the form starts; the message in front of it is not
    // looked at.
    EXPECT_TRUE(std::all_of(s.reply.begin() + 8 + 1024, s.reply.end(), [](uint8_t b) { return b == kCanary; }));
}

TEST_F(Commands, RecordRepliesAndLowBitsOfRequestFields) {
    const uint64_t instance = bound(120);
    // The canary must be gone from the whole payload, so a part of the record left unwritten would
    // show.
    for (const Shape& s : {Shape{109, 0, 1208}, Shape{110, 0, 2232}, Shape{116, 0, 41776}, Shape{117, 0, 66496}}) {
        Sent r = send(instance, s.command, s.in, s.out);
        EXPECT_EQ(r.result(), 0) << s.command;
        EXPECT_TRUE(std::all_of(r.reply.begin() + 8, r.reply.end(), [](uint8_t b) { return b == 0; })) << s.command;
    }
    calls();
    // A value above 32 bits: high + 1 must reach Printface as 1, and high alone as 0.
    const int64_t high = int64_t(1) << 32;
    Sent r = send(instance, 118, 16, 256, ints({high + 1, -1}));
    EXPECT_EQ(r.result(), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.reply.data() + 8), "text");
    // One byte less than the 256 the text command takes; it is refused and leaves no entry in the
    // log compared below.
    EXPECT_EQ(send(instance, 118, 16, 255, ints({1, -1})).result(), 5);
    EXPECT_EQ(send(instance, 119, 16, 512, ints({2, 7})).result(), 0);
    EXPECT_EQ(send(instance, 125, 8, 1352, ints({high + 3})).result(), 0);
    EXPECT_EQ(send(instance, 129, 8, 2696, ints({-4})).result(), 0);
    EXPECT_EQ(send(instance, 127, 16, 0, ints({high + 3, -1})).result(), 0);
    EXPECT_EQ(send(instance, 130, 16, 0, ints({9, high})).result(), 0);
    EXPECT_EQ(send(instance, 104, 0, 0).result(), 0);
    EXPECT_EQ(calls(), (Calls{"PIC_GetString 1 -1", "PIC_GetStringW 2 7", "PICPreset_GetPresetOfIndex 3",
                              "PICPreset_GetPresetOfPresetIDW -4", "PICPreset_SetPresetOfIndex 3 -1",
                              "PICPreset_SetPresetOfPresetID 9 0", "PIC_SetToDriver"}));
}

// Command 300: the record's layout decides how much payload Printface may read.
TEST_F(Commands, ExtendedCommandChecksTheRecordItsCommandReads) {
    const uint64_t instance = bound();
    // The extended command goes to byte 0 and the size argument to byte 8. dmAt is the place of
    // dmSize in the whole payload, with dmDriverExtra 2 bytes on; 0 writes neither.
    auto payload = [](int64_t command, int64_t size, size_t total, size_t dmAt = 0, uint16_t dmSize = 0,
                      uint16_t extra = 0) {
        Bytes b(total, 0);
        put64(b, 0, command);
        put64(b, 8, size);
        if (dmAt && total >= dmAt + 4) {
            put16(b, dmAt, dmSize);
            put16(b, dmAt + 2, extra);
        }
        return b;
    };
    // The record starts at 1040, then come its header and the offset of dmSize: 2116 narrow, 3172
    // wide.
    const size_t narrowDm = 1040 + 1040 + 36, wideDm = 1040 + 2064 + 68;
    // The sizes sit one byte around each limit. With dmSize 156 and 4 extra bytes the record needs
    // 1040 + 156 + 4 = 1200: a payload of 2240 leaves exactly that, 2239 leaves 1199 and is
    // refused. Before the two sizes can be read the narrow record must have 1080 bytes and the
    // wide one 2136. Number 9 has no known layout and goes to Printface, which is why it counts as
    // a call.
    const struct {
        const char* what;
        Bytes in;
        int64_t answer;
    } cases[] = {
        {"narrow record cut at 1041", payload(0, 1040, 1041), 5},
        {"narrow record before dmDriverExtra", payload(0, 1040, 1040 + 1040 + 39), 5},
        {"narrow DEVMODE cut short", payload(0, 1040, 1040 + 1040 + 155, narrowDm, 156), 5},
        {"narrow DEVMODE and its extra", payload(3, 1040, 1040 + 1040 + 156 + 4, narrowDm, 156, 4), 0},
        {"narrow extra cut short", payload(3, 1040, 1040 + 1040 + 156 + 3, narrowDm, 156, 4), 5},
        {"wide before dmDriverExtra", payload(1, 2064, 1040 + 2064 + 71), 5},
        {"wide DEVMODE", payload(4, 2064, 1040 + 2064 + 220, wideDm, 220), 0},
        {"start page cut short", payload(2, 1032, 1040 + 1031), 5},
        {"start page", payload(2, 1032, 1040 + 1032), 0},
        {"other number passes", payload(9, 0, 1041), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send(instance, 300, c.in.size(), 24, c.in).result(), c.answer) << c.what;
        EXPECT_EQ(calls().size(), c.answer == 0 ? 1u : 0u) << c.what;
    }
    // The size argument and the reply's size go to Printface as they are.
    Bytes in = payload(0, 1040, 1040 + 1040 + 156, narrowDm, 156);
    EXPECT_EQ(send(instance, 300, in.size(), 24, in).result(), 0);
    EXPECT_EQ(calls(), (Calls{"PIC_ExtendedCommand 0 1040 24"}));
    // Without a payload there is no record, and the size check answers 5 before anything is read.
    EXPECT_EQ(send(instance, 300, 0, 0).result(), 5);
}

TEST_F(Commands, ExtendedCommandMissingFromTheModuleIsNotBound) {
    const uint64_t instance = create();
    EXPECT_EQ(send(instance, 102, 512, 1608, ansiName("No Extended")).result(), 8);
    Bytes in(1041, 0);
    // Number 9 passes the record check at any length above 1040, so the 8 can only come from the
    // missing binding.
    put64(in, 0, 9);
    EXPECT_EQ(send(instance, 300, 1041, 0, in).result(), 8);
}

} // namespace

// The second export, with the same signature; it serves commands 400 to 413 and has its own
// failure codes, negative where a request is refused.
extern "C" int32_t DevEscapeForOxdi(int32_t inSize, const void* in, int32_t outSize, void* out);

namespace {

// A wide DEVMODE of the fixed 220 bytes and a private part; its driver version is 0x0500.
Bytes wideDevMode(const std::string& privatePart = {}) {
    // The driver version is at byte 66, dmSize at 68 and dmDriverExtra at 70. dmSize stays 220 and
    // the private part is counted only in dmDriverExtra, so it must be shorter than 65536 bytes.
    Bytes d(220 + privatePart.size(), 0);
    put16(d, 66, 0x0500);
    put16(d, 68, 220);
    put16(d, 70, uint16_t(privatePart.size()));
    std::memcpy(d.data() + 220, privatePart.data(), privatePart.size());
    return d;
}

// The open request: the queue's name, a second name, the settings source and the DEVMODE.
Bytes openRequest(const std::u16string& printer, const Bytes& devmode, int32_t source = 0) {
    // The printer's name takes bytes 0 to 511 and the second name 512 to 1023. The source is 4
    // bytes at 1024, the DEVMODE's length 8 bytes at 1032, and the DEVMODE follows from 1040. A
    // name must stay below 256 units to keep its terminator.
    Bytes b(1040 + devmode.size(), 0);
    std::memcpy(b.data(), printer.data(), printer.size() * 2);
    const std::u16string second = u"second";
    std::memcpy(b.data() + 512, second.data(), second.size() * 2);
    std::memcpy(b.data() + 1024, &source, 4);
    put64(b, 1032, int64_t(devmode.size()));
    std::copy(devmode.begin(), devmode.end(), b.begin() + 1040);
    return b;
}

// Fixture for the second export with at most one session at a time; a session still open when the
// test ends is closed, which also releases its module.
class OxdiCommands : public escapetest::FakeQueues {
protected:
    void TearDown() override {
        if (instance)
            close();
    }
    Sent open(const Bytes& request) {
        Sent s = escapetest::send(DevEscapeForOxdi, 400, 0, request.size(), 8, request);
        // The instance is kept only if the open succeeded, so a refused request leaves nothing for
        // TearDown to close.
        if (s.result() == 0)
            instance = uint64_t(s.payloadInt());
        return s;
    }
    Sent send(int64_t command, size_t in, size_t out, const Bytes& payload = {}) {
        return escapetest::send(DevEscapeForOxdi, command, instance, in, out, payload);
    }
    // Forgets the instance whatever 401 answers, since the module is released even if its close
    // reports something other than 0.
    int64_t close() {
        const int64_t r = send(401, 0, 0).result();
        instance = 0;
        return r;
    }
    // 0 means that no session is open.
    uint64_t instance = 0;
};

TEST_F(OxdiCommands, ASessionOpensReadsItsRecordAndCloses) {
    const Bytes devmode = wideDevMode("private");
    ASSERT_EQ(open(openRequest(u"Fake A", devmode)).result(), 0);
    EXPECT_EQ(calls(), (Calls{"attach", "OXDD_GetDrivInfo buffer", "OXDD_Open"}));

    Sent info = send(403, 0, 40);
    // For 403 and 404 the status is itself the value asked for, so a refused request shows as 0
    // there, not as a negative code.
    EXPECT_EQ(info.result(), 34);
    EXPECT_EQ(info.payloadInt(), 48);
    // The name is at payload byte 8; nine bytes are compared to include its terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.reply.data() + 16), 9), std::string("Esc Fake\0", 9));
    EXPECT_EQ(send(403, 0, 39).result(), 0) << "a reply of the wrong size";

    machine.setSetting("escfake.OXDD_GetCmdLevel", "3");
    EXPECT_EQ(send(404, 8, 0, ints({(int64_t(7) << 32) + 61})).result(), 3);
    EXPECT_EQ(calls().back(), "OXDD_GetCmdLevel 61") << "the id's low 32 bits";
    EXPECT_EQ(send(404, 0, 0).result(), 0);

    // The DEVMODE as the record holds it, or its size alone.
    Sent size = send(408, 8, 8, ints({1}));
    EXPECT_EQ(size.result(), 0);
    EXPECT_EQ(size.payloadInt(), int64_t(devmode.size()));
    // 220 fixed and 7 private bytes make 227, so the reply is 235 bytes: the size first, then the
    // DEVMODE from payload byte 8. One byte less is refused with -2.
    Sent copy = send(408, 8, 8 + devmode.size(), ints({0}));
    ASSERT_EQ(copy.result(), 0);
    EXPECT_TRUE(std::equal(devmode.begin(), devmode.end(), copy.reply.begin() + 16));
    EXPECT_EQ(send(408, 8, 8 + devmode.size() - 1, ints({0})).result(), -2);
    EXPECT_EQ(send(408, 8, 8, ints({0})).result(), -2);

    EXPECT_EQ(send(413, 0, 0).result(), -7) << "the module stored nothing";
    machine.setSetting("escfake.OXDD_UpdateDevMode", "1");
    EXPECT_EQ(send(413, 0, 0).result(), 0);
    EXPECT_EQ(send(402, 0, 0).result(), -7);
    EXPECT_EQ(send(406, 0, 8).result(), -2) << "no command id";
    // Leaves only the entries of the close for the comparison below.
    calls();

    // The fake's close answers 1 for the session it released; the module goes all the same.
    EXPECT_EQ(close(), 1);
    EXPECT_EQ(calls(), (Calls{"OXDD_GetDrivInfo buffer", "OXDD_Close", "detach"}));
    EXPECT_EQ(send(403, 0, 40).result(), 5) << "the instance is gone";
}

// The data commands through their record converters, against the fake's scripted answers.
TEST_F(OxdiCommands, DataCommandsConvertTheirRecords) {
    ASSERT_EQ(open(openRequest(u"Fake A", wideDevMode())).result(), 0);
    calls();
    // A list asked without room: the module's count comes back with flag 0 and no elements.
    machine.setSetting("escfake.count", "5");
    // The request is the id, the room, the element type and a flag, then 8 bytes per element: 32
    // bytes without room, 48 for two. The reply has 24 bytes in front of its elements.
    Sent counted = send(405, 32, 24, ints({60, 0, 1, 0}));
    ASSERT_EQ(counted.result(), 0);
    EXPECT_EQ(counted.payloadInt(0), 5);
    EXPECT_EQ(counted.payloadInt(8), 1) << "16-bit elements";
    EXPECT_EQ(counted.payloadInt(16), 0);
    // Room for two and an answer of 20: two elements, the count kept, nothing past the reply.
    machine.setSetting("escfake.count", "20");
    Sent listed = send(405, 48, 40, ints({60, 2, 1, 1, 0, 0}));
    ASSERT_EQ(listed.result(), 0);
    EXPECT_EQ(listed.payloadInt(0), 20);
    EXPECT_EQ(listed.payloadInt(16), 1);
    // The 16-bit elements arrive as 8 bytes each, so the second one is at 32.
    EXPECT_EQ(listed.payloadInt(24), 100);
    EXPECT_EQ(listed.payloadInt(32), 101);
    EXPECT_EQ(send(405, 48, 48, ints({60, 2, 1, 1, 0, 0})).result(), -2) << "a reply of the wrong size";

    // A text: the declared size is the wire's 24, not the native 28.
    machine.setSetting("escfake.text", "Detect");
    // Seven integers are 56 bytes, and the 16 added below are the text's room. The declared size
    // is the third integer, at byte 16. The reply is 48 bytes and the same room, 64 in all.
    Bytes text = ints({213, 1, 24, 16, 19, 3, 1});
    text.resize(text.size() + 16, 0);
    Sent got = send(406, text.size(), 64, text);
    ASSERT_EQ(got.result(), 0);
    EXPECT_EQ(got.payloadInt(16), 6) << "the module's text size";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.reply.data() + 8 + 48), 6), "Detect");
    // The text's 6 bytes end at payload byte 54, and the room behind them is left untouched.
    EXPECT_EQ(got.reply[8 + 54], kCanary) << "no more than the module's text";
    // Puts the native 28 in place of the declared 24, with everything else unchanged; the size
    // alone makes the request fail.
    put64(text, 16, 28);
    EXPECT_EQ(send(406, text.size(), 64, text).result(), -2);
    calls();

    // The saved setting of version 3: declared 542, the module's record is 544 bytes and says so.
    Bytes favourite(8 + 560, 0);
    put64(favourite, 0, 500);
    put64(favourite, 8, 3);
    put64(favourite, 16, 542);
    // The request is the id and the 560-byte record, whose version is at payload byte 8 and
    // declared size at 16; the reply is the record without the id.
    EXPECT_EQ(send(406, favourite.size(), 560, favourite).result(), 0);
    EXPECT_EQ(calls(), (Calls{"OXDD_GetData 500 size 544"}));
    // A value passed itself.
    EXPECT_EQ(send(407, 16, 0, ints({351, 1})).result(), 0);
    EXPECT_EQ(calls(), (Calls{"OXDD_SetData 351 value 1"}));
    machine.setSetting("escfake.value", "-3");
    Sent unit = send(406, 16, 8, ints({351, 0}));
    EXPECT_EQ(unit.result(), 0);
    EXPECT_EQ(unit.payloadInt(), -3) << "sign-extended";

    // Operations an id has no converter for, and ids the table does not know.
    for (int64_t command : {406, 407, 409, 410, 411, 412})
        EXPECT_EQ(send(command, 16, command == 406 ? 8 : 0, ints({61, 0})).result(), -1) << command;
    // 213 was read as a text above, so the id is known and only the list form of it is missing.
    EXPECT_EQ(send(405, 16, 8, ints({213, 0})).result(), -1);
    EXPECT_EQ(send(406, 16, 8, ints({999, 0})).result(), -1);
    machine.setSetting("escfake.OXDD_GetData", "-7");
    EXPECT_EQ(send(406, 16, 8, ints({351, 0})).result(), -7) << "the module's answer";
    // Covers the log since the 351 was set, so the refused 407 for id 61 did not reach the module.
    EXPECT_FALSE(anyStartsWith(calls(), "OXDD_SetData"));
}

TEST_F(OxdiCommands, BadOpenRequestsAnswerMinusTwoWithoutACall) {
    const Bytes devmode = wideDevMode();
    // n says 221 and one byte is added to match, so the payload's length agrees with n and only
    // the DEVMODE's own 220 + 0 does not.
    Bytes wrongN = openRequest(u"Fake A", devmode);
    put64(wrongN, 1032, 221);
    wrongN.push_back(0);
    // dmDriverExtra of 4 makes the DEVMODE claim 224 bytes while n and the payload say 220.
    Bytes disagrees = openRequest(u"Fake A", devmode);
    put16(disagrees, 1040 + 70, 4);
    // Eight bytes end before dmSize at 68, so the DEVMODE's sizes cannot be read from it.
    Bytes tooShort = openRequest(u"Fake A", Bytes(8, 0));
    Bytes tooLong = openRequest(u"Fake A", Bytes(8, 0));
    put64(tooLong, 1032, 40000);
    Bytes unterminated = openRequest(u"Fake A", devmode);
    std::fill(unterminated.begin(), unterminated.begin() + 512, 'x');
    const Bytes cases[] = {wrongN, disagrees, tooShort, openRequest(u"Fake A", devmode, 3),
                           openRequest(u"", devmode), unterminated};
    for (const Bytes& c : cases)
        EXPECT_EQ(open(c).result(), -2);
    // Sent directly because open() takes the request size from the vector, which is shorter than
    // the 41040 bytes that n asks for.
    EXPECT_EQ(escapetest::send(DevEscapeForOxdi, 400, 0, 1040 + 40000, 8, tooLong).result(), -2);
    EXPECT_EQ(escapetest::send(DevEscapeForOxdi, 400, 0, devmode.size() + 1040, 16,
                               openRequest(u"Fake A", devmode))
                  .result(),
              -2)
        << "a reply of the wrong size";
    // This request is well formed; the queue that does not open has its own code, -6.
    EXPECT_EQ(open(openRequest(u"Nobody", devmode)).result(), -6);
    EXPECT_FALSE(anyStartsWith(calls(), "OXDD"));
    // None of the failed opens may leave an instance behind.
    EXPECT_EQ(escape::LiveOxdiInstances(), 0u);
}

// A module that reports another interface version gets neither open nor close.
TEST_F(OxdiCommands, AnotherVersionOpensNoSession) {
    machine.setSetting("escfake.version", "47");
    ASSERT_EQ(open(openRequest(u"Fake A", wideDevMode())).result(), 0);
    EXPECT_FALSE(anyStartsWith(calls(), "OXDD_Open"));
    // The 0 stands in contrast to the 1 that the fake's close answers for a session it released.
    EXPECT_EQ(close(), 0);
    EXPECT_FALSE(anyStartsWith(calls(), "OXDD_Close"));
}

TEST_F(OxdiCommands, DefaultSettingsComeFromTheModule) {
    // Source 1 takes the settings from the module in place of the request's DEVMODE, so the module
    // is loaded before the failure can be known and must be unloaded again.
    EXPECT_EQ(open(openRequest(u"Fake A", wideDevMode(), 1)).result(), -4) << "the module has none";
    EXPECT_EQ(calls(), (Calls{"attach", "OXDD_GetOrgDevMode", "detach"})) << "and is released";
    machine.setSetting("escfake.OXDD_GetOrgDevMode", "1");
    EXPECT_EQ(open(openRequest(u"Fake A", wideDevMode(), 1)).result(), 0);
}

// Without the data file's key the DEVMODE may name the module, as a bare file name ending within its
// private part.
TEST_F(OxdiCommands, TheDevModeNamesTheModuleOnlyAsABareFileName) {
    const std::string name = "DLLName32=EscFakePic.dll";
    // The second case finds the key behind other bytes, so it need not start the private part.
    // Separators, a drive colon and ".." are refused, as each would lead out of the folder the
    // module is looked for in. A name must have its zero inside the private part: the same name
    // that works in the first case fails without it.
    const struct {
        std::string privatePart;
        int64_t result;
    } cases[] = {
        {name + std::string(1, '\0') + "pad", 0},
        {"xx" + name + std::string(13, '\0'), 0},
        {"DLLName32=..\\..\\x.dll" + std::string(4, '\0'), -4},
        {"DLLName32=C:x.dll" + std::string(4, '\0'), -4},
        {"DLLName32=.." + std::string(4, '\0'), -4},
        {name, -4},               // the name runs to the part's end
        {"DLLName32=x", -4},      // shorter than 13 bytes: not searched
        {"DLL", -4},
    };
    for (const auto& c : cases) {
        // This queue's data file has no module key, so the name can only come from the DEVMODE.
        EXPECT_EQ(open(openRequest(u"No Key", wideDevMode(c.privatePart))).result(), c.result) << c.privatePart;
        // A case that opened a session closes it, so the next one starts without an instance.
        if (instance)
            close();
    }
}

// A module in the driver folder that lacks a name is tried again from the system folder. (A module name
// has at most 15 characters.)
TEST_F(OxdiCommands, AModuleLackingANameIsTriedFromTheSystemFolder) {
    namespace fs = std::filesystem;
    const fs::path folder = machine.path(escapetest::kDriverFolder);
    // The copy without the OXDD names is stored under the name the data file gives, so it is the
    // one found first.
    fs::copy_file(vkr::testing::outDir() / "EscFakePicNoOxdd.so", folder / "EscNoOxdd.so");
    std::ofstream(folder / "ESCNOOXDD.VIF", std::ios::binary) << escapetest::dataFileNaming("EscNoOxdd.dll");
    escapetest::addDriver(u"Esc NoOxdd", u"ESCNOOXDD.VIF");
    escapetest::addQueue(u"No Oxdd", u"Esc NoOxdd");
    // Nothing of that name is in the system folder yet, so the second try fails as well.
    EXPECT_EQ(open(openRequest(u"No Oxdd", wideDevMode())).result(), -4);
    const fs::path system = machine.path(u"C:\\Windows\\System32");
    fs::create_directories(system);
    fs::copy_file(vkr::testing::outDir() / "EscFakePic.so", system / "EscNoOxdd.so");
    EXPECT_EQ(open(openRequest(u"No Oxdd", wideDevMode())).result(), 0);
}

} // namespace
