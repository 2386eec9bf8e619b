// Commands 200 to 245 against the stand-in Printface's function tables, copied into an instance's
// binding as a bound printer's are: the kinds' shapes, the two-call protocol, the wide-to-ANSI
// fallback and the handles that come back.
#include "escape_instance.h"
#include "fake_printface/fake_table.h"
#include "pic_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Notes = std::vector<std::string>;

// The list lives in a function-local static, so it exists from the first use on. It outlasts a
// single test, which is why SetUp empties it.
Notes& notes() {
    static Notes n;
    return n;
}
// A plain function rather than a fixture method, because SetNote takes its address. It therefore
// writes to the shared list and not to a member.
void collect(const std::string& line) {
    notes().push_back(line);
}

// Copies the bytes, so the offset need not be aligned. Nothing checks the range: at + 8 must not
// pass the end of the buffer.
void put64(Bytes& b, size_t at, int64_t v) {
    std::memcpy(b.data() + at, &v, 8);
}
// Builds a request that is zero except for the 64-bit words named by offset. The size need not be
// a multiple of 8: ints(52, {{16, 4}, {24, 1}}) leaves four zero data bytes behind the six words
// at 0 to 40.
Bytes ints(size_t size, std::initializer_list<std::pair<size_t, int64_t>> values) {
    Bytes b(size, 0);
    for (auto [at, v] : values)
        put64(b, at, v);
    return b;
}
// Joins byte pairs, low byte first, until a pair is zero. The loop has no bound, so the text must
// end inside the buffer, and a field that still holds the 0xA5 fill must not be read with it.
std::u16string wideAt(const Bytes& b, size_t at) {
    std::u16string s;
    for (size_t i = at; b[i] || b[i + 1]; i += 2)
        s.push_back(char16_t(b[i] | b[i + 1] << 8));
    return s;
}

// The result code together with the whole reply buffer, including the bytes that the command did
// not write.
struct Reply {
    int32_t result;
    Bytes out;
    int64_t at(size_t offset) const {
        int64_t v;
        std::memcpy(&v, out.data() + offset, 8);
        return v;
    }
    // Reads up to the terminating zero, so use it just where the reply is known to hold a finished
    // ANSI text.
    std::string text(size_t offset) const { return reinterpret_cast<const char*>(out.data() + offset); }
    // Compares with the 0xA5 that send puts into the reply beforehand. An empty range counts as
    // untouched.
    bool untouched(size_t from = 0) const {
        return std::all_of(out.begin() + long(from), out.end(), [](uint8_t b) { return b == 0xA5; });
    }
};

class TableCommands : public ::testing::Test {
protected:
    void SetUp() override {
        escfake::Script() = escfake::TableScript{};
        escfake::SetNote(&collect);
        notes().clear();
    }
    void TearDown() override {
        instance.reset();
        escfake::SetNote(nullptr);
        escfake::ReleaseAll();
    }

    // The instance's binding gets the tables as a printer description names them.
    // A slot that both forms share is in both tables, as Printface's are.
    void bind(std::initializer_list<int> ansi, std::initializer_list<int> wide) {
        // Filling adds up over several calls, since no flag is cleared here. A slot without two
        // forms is marked in both tables although the test names it in the ANSI list alone.
        for (int n : ansi) {
            escfake::Script().filled[0][n] = true;
            if (!escape::kSlotHasTwoForms[n])
                escfake::Script().filled[1][n] = true;
        }
        for (int n : wide)
            escfake::Script().filled[1][n] = true;
        // The tables are built from the flags and then copied into the binding. A later change to
        // a filled flag therefore has no effect until bind runs again, and bind({}, {}) is enough
        // for that.
        escfake::FillTable(ansiTable, false, &context);
        escfake::FillTable(wideTable, true, &context);
        instance->binding->CopyFunctionTableA(reinterpret_cast<escape::PicFunctionTable*>(ansiTable));
        instance->binding->CopyFunctionTableW(reinterpret_cast<escape::PicFunctionTable*>(wideTable));
    }
    // Sets the code with which a slot answers: row 0 is the ANSI table, row 1 the wide one. Unlike
    // the filled flags it works after bind, and code 0 lets the slot succeed again.
    void answer(int slot, bool wide, int32_t code) { escfake::Script().answer[wide ? 1 : 0][slot] = code; }

    // Sends one command with the reply filled with 0xA5, so that a test can tell written bytes
    // from untouched ones. An empty request or reply is passed as a null pointer with size 0.
    Reply send(int32_t command, const Bytes& in, size_t outSize) {
        Reply r{0, Bytes(outSize, 0xA5)};
        escape::CommandCall call{command, int32_t(in.size()), in.empty() ? nullptr : in.data(),
                                 int32_t(outSize), outSize ? r.out.data() : nullptr};
        r.result = instance->Dispatch(command, call);
        return r;
    }
    // Hands over the notes and empties the list, so the next check sees just the slot calls made
    // since. Some tests call it merely to drop earlier notes.
    Notes taken() {
        Notes n = notes();
        notes().clear();
        return n;
    }

    std::unique_ptr<escape::EscapeInstance> instance = std::make_unique<escape::EscapeInstance>();
    // Its address is what both tables are filled with; the value itself is not used by the tests.
    int context = 0;
    void* ansiTable[130] = {};
    void* wideTable[130] = {};
};

// The first-call shape of every command: request and reply payload sizes.
struct Shape {
    // The sizes are those of the payloads that a first call must have; the request bytes are zero,
    // so its size word is 0 and asks for neither a second call nor a release.
    int32_t command;
    Bytes in;
    size_t out;
};
// Covers 200 to 245 without 204, which has no slot: 4 commands up to 203 and 41 from 205 on, the
// 45 that the first test counts.
std::vector<Shape> firstCalls() {
    std::vector<Shape> s;
    // Odd numbers are the wide forms. 1624 is 32 header bytes, 8 for the count and one ANSI item
    // of 1584; 2152 leaves 2112 for a wide item.
    for (int c : {200, 201, 202, 203})
        s.push_back({c, Bytes(48, 0), size_t(c % 2 ? 2152 : 1624)});
    s.push_back({205, Bytes(2120, 0), 2120});
    s.push_back({206, Bytes(40, 0), 2128});
    s.push_back({207, Bytes(40, 0), 3184});
    s.push_back({208, Bytes(40, 0), 0});
    s.push_back({209, Bytes(552, 0), 8});
    s.push_back({210, Bytes(1080, 0), 8});
    s.push_back({211, Bytes(8, 0), 0});
    for (int c : {212, 214})
        s.push_back({c, Bytes(112, 0), 0});
    for (int c : {213, 215})
        s.push_back({c, Bytes(144, 0), 0});
    s.push_back({216, Bytes(40, 0), 104});
    s.push_back({217, Bytes(40, 0), 136});
    s.push_back({218, Bytes(40, 0), 200});
    s.push_back({219, Bytes(40, 0), 296});
    s.push_back({220, Bytes(560, 0), 2776});
    s.push_back({221, Bytes(1088, 0), 3304});
    // After a 32-byte header comes an entry list form, which is 1040 bytes long when it has no
    // entries.
    s.push_back({222, Bytes(32 + 1040, 0), 32 + 1040});
    s.push_back({223, Bytes(32 + 1040, 0), 32 + 1040});
    // The list form of 1040 bytes follows a name and one word: 528 + 8 for the ANSI command, 1056
    // + 8 for the wide one.
    s.push_back({224, Bytes(536 + 1040, 0), 0});
    s.push_back({225, Bytes(1064 + 1040, 0), 0});
    s.push_back({226, Bytes(2136, 0), 2136});
    s.push_back({227, Bytes(3192, 0), 3192});
    s.push_back({228, Bytes(560, 0), 544});
    s.push_back({229, Bytes(1088, 0), 1072});
    s.push_back({230, Bytes(8, 0), 8});
    s.push_back({231, Bytes(8, 0), 8});
    // The one slot command here without a request, so send passes a null pointer for it.
    s.push_back({232, Bytes(), 16});
    s.push_back({233, Bytes(1136, 0), 1136});
    s.push_back({234, Bytes(1136, 0), 1136});
    s.push_back({235, Bytes(1048, 0), 1048});
    s.push_back({236, Bytes(1048, 0), 1048});
    s.push_back({237, Bytes(32, 0), 40});
    s.push_back({238, Bytes(48, 0), 0});
    s.push_back({239, Bytes(2112, 0), 2112});
    s.push_back({240, Bytes(40, 0), 2128});
    s.push_back({241, Bytes(40, 0), 3184});
    s.push_back({242, Bytes(40, 0), 0});
    s.push_back({243, Bytes(1064, 0), 8});
    s.push_back({244, Bytes(2120, 0), 8});
    s.push_back({245, Bytes(8, 0), 0});
    return s;
}

TEST_F(TableCommands, NothingAnswersZeroAndEverySlotCommandEightBeforeAPrinter) {
    // Command 204 accepts sizes that fit no form and leaves the reply alone.
    Reply r = send(204, Bytes(3, 1), 17);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.untouched());
    EXPECT_EQ(send(204, {}, 0).result, 0);
    const auto shapes = firstCalls();
    EXPECT_EQ(shapes.size(), 45u);
    for (const Shape& s : shapes)
        EXPECT_EQ(send(s.command, s.in, s.out).result, 8) << s.command;
    // The numbers just outside the range answer 5 and not 8, even with no printer bound.
    EXPECT_EQ(send(199, {}, 0).result, 5);
    EXPECT_EQ(send(246, {}, 0).result, 5);
    // Every slot filled, each first call reaches its slot.
    bind({1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28},
         {1, 2, 5, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 25, 27});
    for (const Shape& s : shapes) {
        // 238 is exercised with requests of its own in SupportQueryTakesExactlyItsDataAndResult.
        if (s.command == 238)
            continue;
        EXPECT_EQ(send(s.command, s.in, s.out).result, 0) << s.command;
    }
}

// Two calls: the first reports the size, form word, count and list; the second gives the form.
TEST_F(TableCommands, ListsInTwoCallsCountOneItemOrTheSlotsCount) {
    // The count applies to the list of slot 2. Slot 1 still yields one item, as the count word of
    // the first reply shows.
    escfake::Script().count = 3;
    bind({1, 2}, {1, 2});
    // The words at 32 and 40 are the two arguments of slot 1, and they return in the text "item
    // 1.1".
    Reply first = send(200, ints(48, {{32, 1}, {40, 1}}), 1624);
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(first.at(0), 32 + 8 + 1584);
    EXPECT_EQ(first.at(8), 0);
    EXPECT_EQ(first.at(16), 1);
    // The first call writes the 32 header bytes and nothing of the form, although the reply has
    // room for one item.
    EXPECT_TRUE(first.untouched(32));
    // The second call returns the size at 0, the count at 16 and the list handle at 24, and its
    // reply must be exactly as long as the size word says.
    Reply second = send(200, ints(48, {{0, first.at(0)}, {16, 1}, {24, first.at(24)}}), size_t(first.at(0)));
    ASSERT_EQ(second.result, 0);
    // The form starts at 32 with its count, so the first item is at 40, with its text in front and
    // a number 528 bytes on.
    EXPECT_EQ(second.at(32), 1);
    EXPECT_EQ(second.text(40), "item 1.1");
    EXPECT_EQ(second.at(40 + 528), 10);

    Reply list = send(202, ints(48, {{32, 1}}), 1624);
    ASSERT_EQ(list.result, 0);
    EXPECT_EQ(list.at(16), 3);
    // Three entries give 40 + 4752 = 4792 bytes.
    EXPECT_EQ(list.at(0), 32 + 8 + 3 * 1584);
    Reply all = send(202, ints(48, {{0, list.at(0)}, {16, 3}, {24, list.at(24)}}), size_t(list.at(0)));
    ASSERT_EQ(all.result, 0);
    // Entries are numbered from 0, so the third one, at 40 + 3168, is "entry 2".
    EXPECT_EQ(all.text(40 + 2 * 1584), "entry 2");
    // A first call with a reply of any other size.
    for (auto [command, size] : {std::pair{200, 1624}, {201, 2152}, {202, 1624}, {203, 2152}})
        EXPECT_EQ(send(command, Bytes(48, 0), size_t(size - 8)).result, 5) << command;
}

TEST_F(TableCommands, WideListFallsBackToTheAnsiSlotWithFormWordOne) {
    bind({1, 5}, {1, 5});
    answer(1, true, 11);
    Reply first = send(201, ints(48, {{32, 2}, {40, 3}}), 2152);
    ASSERT_EQ(first.result, 0);
    // The wide slot is tried first, and its 11 leads to a call of the ANSI slot with the same
    // arguments.
    EXPECT_EQ(taken(), (Notes{"slot1W 2 3", "slot1A 2 3"}));
    EXPECT_EQ(first.at(8), 1);
    // The form word 1 has to come back with the handle, because it tells the second call that the
    // list holds ANSI records.
    const Bytes again = ints(48, {{0, first.at(0)}, {8, 1}, {16, 1}, {24, first.at(24)}});
    Reply second = send(201, again, size_t(first.at(0)));
    ASSERT_EQ(second.result, 0);
    // The caller asked for the wide command and gets wide text, even though the list came from the
    // ANSI slot.
    EXPECT_EQ(wideAt(second.out, 40), u"item 2.3");
    EXPECT_EQ(second.at(40 + 1056), 20);
    // Form word 0 names the wide slot's list, which this handle is not.
    Bytes wrong = again;
    put64(wrong, 8, 0);
    EXPECT_EQ(send(201, wrong, size_t(first.at(0))).result, 5);
    // 11 with no ANSI slot is the answer; both empty is 8.
    answer(5, true, 11);
    // Clearing the flag does not reach the binding by itself; the empty bind below copies the
    // tables again.
    escfake::Script().filled[0][5] = false;
    bind({}, {});
    EXPECT_EQ(send(207, Bytes(40, 0), 3184).result, 11);
    // With the wide slot succeeding, the missing ANSI slot no longer matters.
    answer(5, true, 0);
    EXPECT_EQ(send(207, Bytes(40, 0), 3184).result, 0);
}

TEST_F(TableCommands, BufferIsHandedOutBeforeTheSlotAndReleasedOnce) {
    bind({4}, {});
    Reply first = send(205, Bytes(2120, 0), 2120);
    ASSERT_EQ(first.result, 0);
    // 32 header bytes, the 1040-byte list head and two elements of 1048 make 3168.
    EXPECT_EQ(first.at(0), 32 + 1040 + 2 * 1048);
    const int64_t handle = first.at(16);
    EXPECT_EQ(instance->tableCommands->HandedOut().Outstanding(), 1u);
    // A release: a negative size word, with the reply of the first-call size.
    EXPECT_EQ(send(205, ints(2120, {{0, -1}, {16, handle}}), 100).result, 5);
    EXPECT_EQ(send(205, ints(2120, {{0, -1}, {16, handle}}), 2120).result, 0);
    EXPECT_EQ(instance->tableCommands->HandedOut().Outstanding(), 0u);
    // The handle is no longer known after its release, so a repeated one answers 5 instead of
    // freeing twice.
    EXPECT_EQ(send(205, ints(2120, {{0, -1}, {16, handle}}), 2120).result, 5);

    // The second call converts and frees; a slot answer after the handle went out keeps it.
    first = send(205, Bytes(2120, 0), 2120);
    Reply second = send(205, ints(2120, {{0, first.at(0)}, {16, first.at(16)}}), size_t(first.at(0)));
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(second.at(32 + 8), 2);
    // Element 1 starts at 32 + 1040 + 1048 = 2120 and has its value 8 bytes in.
    EXPECT_EQ(second.at(32 + 1040 + 1048 + 8), 11);
    answer(4, false, 10);
    // The slot fails with 10, yet the reply carries the handle at 16. The caller has to release
    // it, and the count of 1 below also shows that the collected buffer before it is gone.
    Reply failed = send(205, Bytes(2120, 0), 2120);
    EXPECT_EQ(failed.result, 10);
    EXPECT_EQ(instance->tableCommands->HandedOut().Outstanding(), 1u);
    EXPECT_EQ(send(205, ints(2120, {{0, -1}, {16, failed.at(16)}}), 2120).result, 0);
}

// The module replaces its element array at its next call of the slot: an older buffer points at
// freed memory and is refused.
TEST_F(TableCommands, ABufferWhoseElementsTheModuleReplacedIsRefused) {
    bind({4}, {});
    Reply older = send(205, Bytes(2120, 0), 2120);
    Reply newer = send(205, Bytes(2120, 0), 2120);
    // Both buffers have the same size and were handed out properly; what differs is that slot 4
    // ran again after the older one.
    EXPECT_EQ(send(205, ints(2120, {{0, older.at(0)}, {16, older.at(16)}}), size_t(older.at(0))).result, 5);
    EXPECT_EQ(send(205, ints(2120, {{0, newer.at(0)}, {16, newer.at(16)}}), size_t(newer.at(0))).result, 0);
}

TEST_F(TableCommands, EntryListFallbackHandsOutOnlyTheAnsiBuffer) {
    bind({13}, {13});
    answer(13, true, 11);
    Bytes in(1088, 0);
    // Eight bytes are the three characters and their terminator. The name field starts at 32,
    // after the header words.
    std::memcpy(in.data() + 32, u"Lab", 8);
    Reply first = send(221, in, 3304);
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(taken(), (Notes{"slot13W Lab", "slot13A Lab"}));
    EXPECT_EQ(first.at(8), 1);
    // Two slot calls were made, but one buffer is outstanding: nothing is left over from the wide
    // attempt.
    EXPECT_EQ(instance->tableCommands->HandedOut().Outstanding(), 1u);
    Bytes again = in;
    put64(again, 0, first.at(0));
    put64(again, 8, 1);
    put64(again, 16, first.at(16));
    Reply second = send(221, again, size_t(first.at(0)));
    ASSERT_EQ(second.result, 0);
    // The first word of the list passes through in its full 64 bits.
    EXPECT_EQ(second.at(32), 0x0102030405060708);
    // The second wide entry lies one stride of 2232 after the first, at offset 3304.
    EXPECT_EQ(wideAt(second.out, 32 + 1040 + 2232), u"entry 1");
    // The 16-bit field is extended without sign, so it arrives as 65535 and not as -1.
    EXPECT_EQ(second.at(32 + 1040 + 1056), 0xFFFF);
    EXPECT_EQ(instance->tableCommands->HandedOut().Outstanding(), 0u);
    // A name that does not end in its field is not passed on.
    EXPECT_EQ(send(220, Bytes(560, 'x'), 2776).result, 5);
}

TEST_F(TableCommands, RangeKeepsTheHeaderBetweenItsTwoCalls) {
    escfake::Script().count = 2;
    bind({12}, {12});
    Reply first = send(219, ints(40, {{32, 14}}), 296);
    ASSERT_EQ(first.result, 0);
    // 32 header bytes, the 88-byte range head and two entries of 176 make 472.
    EXPECT_EQ(first.at(0), 32 + 88 + 2 * 176);
    EXPECT_EQ(first.at(8), 0);
    Reply second =
        send(219, ints(40, {{0, first.at(0)}, {16, first.at(16)}, {24, first.at(24)}}), size_t(first.at(0)));
    ASSERT_EQ(second.result, 0);
    // The second request left its word at 32 zero, so the 14 comes from the header kept since the
    // first call.
    EXPECT_EQ(second.at(32), 14);
    EXPECT_EQ(second.at(32 + 8), 2);
    EXPECT_EQ(second.at(32 + 24), -2);
    // The second entry starts at 32 + 88 + 176 = 296, and the value is 40 bytes into it.
    EXPECT_EQ(second.at(32 + 88 + 176 + 40), 15);
    EXPECT_EQ(instance->tableCommands->HandedOut().Outstanding(), 0u);
    // An entries handle other than the slot's last is refused.
    first = send(218, ints(40, {{32, 3}}), 200);
    EXPECT_EQ(send(218, ints(40, {{0, first.at(0)}, {16, first.at(16)}, {24, first.at(24) + 8}}),
                   size_t(first.at(0)))
                  .result,
              5);
    // The refused call did not use up the buffer, so it can still be released.
    EXPECT_EQ(send(218, ints(40, {{0, -1}, {16, first.at(16)}}), 200).result, 0);
}

TEST_F(TableCommands, ItemValuesSetAndGetThroughTheirForms) {
    bind({9, 10, 11}, {9, 10, 11});
    Reply got = send(217, ints(40, {{32, 5}}), 136);
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.at(0), 5);
    EXPECT_EQ(got.at(8), -1);
    EXPECT_EQ(got.at(40), -2);
    EXPECT_EQ(got.at(64), 9);
    // The reply converter leaves this byte as it was, so the fill is still there.
    EXPECT_EQ(got.out[72], 0xA5);
    Bytes set(144, 0);
    put64(set, 0, 12);
    // The 144-byte request of 215 is one leading word and then the 136-byte form that 217 returns,
    // so the values read can be sent back as they are.
    std::memcpy(set.data() + 8, got.out.data(), 136);
    answer(10, true, 11);
    // Drops the note of the get call, so that the next check sees the two set calls alone.
    taken();
    ASSERT_EQ(send(215, set, 0).result, 0);
    EXPECT_EQ(taken(), (Notes{"slot10W 12 5 -2", "slot10A 12 5 -2"}));
    // A set command has no reply payload, and offering room for one is an error.
    EXPECT_EQ(send(215, set, 8).result, 5);
}

TEST_F(TableCommands, EntryListExchangeChecksItsCountBeforeItAllocates) {
    bind({14}, {14});
    // Count 0: an empty array reaches slot 14.
    Reply r = send(222, Bytes(32 + 1040, 0), 32 + 1040);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(taken(), (Notes{"slot14A 0 -1"}));
    // One entry of 1704 bytes follows the head. Its word 0x1FFFF goes into a 16-bit field, so the
    // slot sees 0xFFFF, which is 65535.
    Bytes one = ints(32 + 1040 + 1704, {{40, 1}, {32 + 1040 + 528, 0x1FFFF}});
    r = send(222, one, one.size());
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(taken(), (Notes{"slot14A 1 65535"}));
    EXPECT_EQ(r.at(32 + 1040 + 528), 0xFFFF);
    // A count that the 32-bit product would wrap.
    Bytes huge = ints(32 + 1040, {{40, 0x40000000}});
    // 0x40000000 * 1704 is 213 * 2^33, whose low 32 bits are zero. Computed in 32 bits, the form
    // would seem to have just the 1072 bytes it was sent with.
    EXPECT_EQ(send(222, huge, huge.size()).result, 5);
    EXPECT_EQ(send(222, ints(32 + 1040, {{40, -1}}), 32 + 1040).result, 5);
    EXPECT_TRUE(taken().empty());
}

TEST_F(TableCommands, ChoiceListOfTheWrongSizeNeverReachesSlotFifteen) {
    bind({15}, {15});
    // The word at 528 follows the name, the count sits at 536 + 8, and the value 42 is in the
    // single element behind the list head.
    Bytes in = ints(536 + 1040 + 1048, {{528, 7}, {536 + 8, 1}, {536 + 1040 + 8, 42}});
    std::memcpy(in.data(), "Saved", 5);
    ASSERT_EQ(send(224, in, 0).result, 0);
    EXPECT_EQ(taken(), (Notes{"slot15A Saved 1 42 7"}));
    Bytes shorter = in;
    // Eight bytes less than one element needs, with the count still 1.
    shorter.resize(in.size() - 8);
    EXPECT_EQ(send(224, shorter, 0).result, 5);
    // The reverse case: the full size for one element, but a count of 2.
    put64(in, 536 + 8, 2);
    EXPECT_EQ(send(224, in, 0).result, 5);
    EXPECT_TRUE(taken().empty());
}

TEST_F(TableCommands, WideSpecFromTheAnsiSlotHalvesItsTextSize) {
    escfake::Script().count = 4;
    bind({16}, {16});
    answer(16, true, 11);
    Reply r = send(227, Bytes(3192, 0), 3192);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.at(8), 4);
    // The ANSI slot's size is halved on the way into the wide form, so 260 stands for 520.
    EXPECT_EQ(r.at(24), 260);
    // The second text follows the first text at 48 and its own flag word at 1104, hence 1112.
    EXPECT_EQ(wideAt(r.out, 1112), u"VK-R2200 label printer");
}

TEST_F(TableCommands, InkNameOnFallbackDoublesTheLengthAndHalvesTheAnswer) {
    bind({17}, {17});
    answer(17, true, 11);
    // The request asks for 100; the ANSI slot is told 200, and its answer of 100 comes back as 50.
    Reply r = send(229, ints(1088, {{0, 1}, {8, 2}, {1080, 100}}), 1072);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(taken(), (Notes{"slot17W 1 2 100 buffer", "slot17A 1 2 200 buffer"}));
    EXPECT_EQ(r.at(0), 0);
    EXPECT_EQ(wideAt(r.out, 8), u"Cyan");
    EXPECT_EQ(r.at(1064), 50);
    // Size only: no buffer, flag 1.
    r = send(228, ints(560, {{16, 1}, {552, 3}}), 544);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.at(0), 1);
    EXPECT_EQ(r.at(536), 100);
    // A text as long as the buffer still ends within it.
    r = send(228, ints(560, {{552, 2}}), 544);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.text(8), "C");
    EXPECT_EQ(send(228, ints(560, {{552, -1}}), 544).result, 5);
}

TEST_F(TableCommands, InkArraysHoldWhatTheModuleWritesWhateverTheCount) {
    escfake::Script().count = 3;
    bind({18, 19, 20, 21}, {18, 20, 21});
    // Slot 18 writes three items into a request for one.
    Reply r = send(230, ints(8 + 2160, {{0, 1}}), 8 + 2160);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.text(16), "ink 0");
    // The two neighbouring fields are extended differently: this one without sign, the next one
    // with it.
    EXPECT_EQ(r.at(8 + 536), int64_t(0xFFFFFFFF));
    EXPECT_EQ(r.at(8 + 544), -1);
    EXPECT_EQ(r.text(8 + 608), "second 0");
    // Five raw bytes asked; the module writes ten.
    const size_t size = 1136 + 2 * 3216 + 1040;
    // Five raw bytes, two wide items of 3216 and one pair of 1040 are announced at 8, 96 and 104;
    // the sizes add up to 8608.
    r = send(234, ints(size, {{8, 5}, {96, 2}, {104, 1}}), size);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.at(0), 4);
    // The raw bytes begin at 16. The fifth is copied, and the sixth keeps the fill although the
    // module produced it.
    EXPECT_EQ(r.out[16 + 4], 5);
    EXPECT_EQ(r.out[16 + 5], 0xA5);
    EXPECT_EQ(wideAt(r.out, 1136 + 3216 + 8), u"ink 1");
    EXPECT_EQ(r.at(1136 + 2 * 3216 + 8), -1);
    // The raw bytes have the 80 bytes from 16 to 95, before the counts; 200 would run over them.
    EXPECT_EQ(send(233, ints(1136, {{8, 200}}), 1136).result, 5);
    r = send(235, ints(1048 + 2 * 2160, {{0, 2}}), 1048 + 2 * 2160);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.at(8), 2);
    // This form reports its own size at 16: 1048 + 4320 = 5368.
    EXPECT_EQ(r.at(16), 1048 + 2 * 2160);
    r = send(232, {}, 16);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.at(0), 5);
    EXPECT_EQ(r.at(8), int64_t(0xFFFFFFFF));
}

TEST_F(TableCommands, PrinterStatusBlockComesBackOnceAndWhole) {
    bind({22}, {});
    escfake::Script().rawLength = 0;
    // A block of no bytes still has a handle, and its size of 40 is the 32-byte header and the
    // length word. It has to be released like a filled one.
    Reply empty = send(237, Bytes(32, 0), 40);
    ASSERT_EQ(empty.result, 0);
    EXPECT_EQ(empty.at(0), 40);
    EXPECT_EQ(send(237, ints(32, {{0, -1}, {16, 0}, {24, empty.at(24)}}), 40).result, 0);

    escfake::Script().rawLength = 12;
    Reply first = send(237, Bytes(32, 0), 40);
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(first.at(0), 52);
    EXPECT_EQ(first.at(16), 12);
    // A length other than the module's would copy past the block.
    EXPECT_EQ(send(237, ints(32, {{0, 1000040}, {16, 1000000}, {24, first.at(24)}}), 1000040).result, 5);
    // A reply one byte short is refused too, and the block stays available for the correct call
    // below.
    EXPECT_EQ(send(237, ints(32, {{0, 52}, {16, 12}, {24, first.at(24)}}), 51).result, 5);
    Reply second = send(237, ints(32, {{0, 52}, {16, 12}, {24, first.at(24)}}), 52);
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(second.at(32), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(second.out[size_t(40 + i)], 0x40 + i);
    // The successful call used up the handle, so the block cannot be fetched again.
    EXPECT_EQ(send(237, ints(32, {{0, 52}, {16, 12}, {24, first.at(24)}}), 52).result, 5);
}

TEST_F(TableCommands, SupportQueryTakesExactlyItsDataAndResult) {
    bind({23}, {});
    // One byte more than the 48 fixed bytes, with a data size of 0.
    EXPECT_EQ(send(238, ints(49, {{0, 2}, {8, 1}}), 0).result, 5);
    // The word at 32 is the size of the result, and the reply must match it exactly: 4 passes and
    // 5 below does not.
    Reply r = send(238, ints(48, {{0, 2}, {8, 1}, {32, 4}, {40, 1}}), 4);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.out[0], 1);
    EXPECT_EQ(send(238, ints(48, {{0, 2}, {8, 1}, {32, 4}, {40, 1}}), 5).result, 5);
    // Four data bytes follow the 48 fixed ones, as the word at 16 says. The sizes are accepted, so
    // the answer is 11 and not 5.
    EXPECT_EQ(send(238, ints(52, {{16, 4}, {24, 1}}), 0).result, 11);
    EXPECT_EQ(send(238, ints(52, {{16, 5}, {24, 1}}), 0).result, 5);
}

// Handles that this instance did not hand out are refused without a slot call or a free.
TEST_F(TableCommands, MadeUpHandlesAndCountsAnswerFive) {
    bind({2, 4, 22}, {});
    // The sizes are plausible, but the handle was never given out. It has to be looked up and not
    // dereferenced.
    EXPECT_EQ(send(205, ints(2120, {{0, 2120}, {16, 0x10}}), 2120).result, 5);
    EXPECT_EQ(send(205, ints(2120, {{0, -1}, {16, 0x10}}), 2120).result, 5);
    Reply list = send(202, Bytes(48, 0), 1624);
    ASSERT_EQ(list.result, 0);
    // Size word 100 with a count of 3: the reply cannot hold the form.
    escfake::Script().count = 3;
    list = send(202, Bytes(48, 0), 1624);
    EXPECT_EQ(send(202, ints(48, {{0, 100}, {16, 3}, {24, list.at(24)}}), 100).result, 5);
    // The handle is genuine and the list has three entries, so a count of 4 would read past its
    // end.
    EXPECT_EQ(send(202, ints(48, {{0, list.at(0)}, {16, 4}, {24, list.at(24)}}), size_t(list.at(0))).result,
              5);
    EXPECT_EQ(send(237, ints(32, {{0, 52}, {16, 12}, {24, 0x10}}), 52).result, 5);
    taken();
    // The refusals left the list usable, and the second call converts it without calling the slot
    // again.
    EXPECT_EQ(send(202, ints(48, {{0, list.at(0)}, {16, 3}, {24, list.at(24)}}), size_t(list.at(0))).result,
              0);
    EXPECT_TRUE(taken().empty());
}

// A new printer replaces every list the module handed out.
TEST_F(TableCommands, ListsOfAnEarlierPrinterAreRefused) {
    bind({2}, {});
    Reply list = send(202, Bytes(48, 0), 1624);
    ASSERT_EQ(list.result, 0);
    // Called directly, without binding new tables, so the refusal comes from the dropped list
    // records alone.
    instance->tableCommands->ModuleChanged();
    EXPECT_EQ(send(202, ints(48, {{0, list.at(0)}, {16, 2}, {24, list.at(24)}}), size_t(list.at(0))).result,
              5);
}

// What an application never collected goes with the instance (the sanitizer build checks the leak).
TEST_F(TableCommands, DisposalFreesWhatIsStillHandedOut) {
    bind({4, 12, 13, 22}, {});
    ASSERT_EQ(send(205, Bytes(2120, 0), 2120).result, 0);
    ASSERT_EQ(send(218, Bytes(40, 0), 200).result, 0);
    ASSERT_EQ(send(220, Bytes(560, 0), 2776).result, 0);
    ASSERT_EQ(send(237, Bytes(32, 0), 40).result, 0);
    // One buffer from each of the four commands, none of them collected.
    EXPECT_EQ(instance->tableCommands->HandedOut().Outstanding(), 4u);
    instance.reset();
}

TEST_F(TableCommands, NamedValuesNarrowTheirTextsForTheAnsiSlot) {
    bind({7, 27}, {7, 27});
    answer(7, true, 11);
    answer(27, true, 11);
    // A wide name of 1056 bytes and three words make 1080. The name is narrowed for the ANSI slot
    // and the words pass unchanged.
    Bytes in = ints(1080, {{1056, 100}, {1064, 200}, {1072, 3}});
    std::memcpy(in.data(), u"Tag", 8);
    Reply r = send(210, in, 8);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.at(0), 768);
    EXPECT_EQ(taken(), (Notes{"slot7W Tag 100 200 3", "slot7A Tag 100 200 3"}));
    // Two wide names of 1056 bytes, then one word at 2112.
    Bytes two = ints(2120, {{2112, 9}});
    std::memcpy(two.data(), u"A", 4);
    std::memcpy(two.data() + 1056, u"B", 4);
    r = send(244, two, 8);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.at(0), 769);
    EXPECT_EQ(taken(), (Notes{"slot27W A/B 9", "slot27A A/B 9"}));
    // The 528-byte ANSI name field has no terminator, so the request is refused.
    EXPECT_EQ(send(209, Bytes(552, 'x'), 8).result, 5);
}

} // namespace
