/*
 * Builds small decision tables in memory, runs a command writer over them and compares the bytes
 * that reach a sink with sequences put together by hand. A test picks flag words and extra items,
 * turns them into resources, and hands these with a job record to a fixture that wires mode
 * settings, output buffer and writer together. Framed runs are mostly compared whole, with frames
 * and block headers. Unframed runs leave plain command bytes, which are searched, walked by their
 * length fields or compared directly. The expected numbers come from the plain job's sizes and
 * resolutions, so a change there reaches many tests.
 */
#include "band_errors.h"
#include "band_test_support.h"
#include "command_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace bandout;
using namespace bandout::testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// Decision tables that give exactly the listed items, for every colour mode.
Resources authoredMode(const std::vector<std::pair<int, int>>& modeItems,
                       const std::vector<std::pair<int, int>>& commandItems = {}) {
    Resources r;
    // All chains draw their follow-up ids from this one counter, so rows of different tables
    // cannot overwrite each other. The nine basic mode items at 20500 use 30002 to 30016, and the
    // copy at 20520 goes on from 30018.
    int next = 30000;
    // Stores a list as linked resources of three words: item, value and the id of the next row,
    // with -1 ending the chain. A one-item list is a single row under its head id. An empty list
    // stores nothing at all, so the head id would then not be found.
    auto chain = [&](int head, std::vector<std::pair<int, int>> items) {
        int id = head;
        for (size_t i = 0; i < items.size(); ++i) {
            const int following = i + 1 < items.size() ? (next += 2) : -1;
            r.byId[id] = words({items[i].first, items[i].second, following});
            id = following;
        }
    };
    chain(20050, {{10100, 1}});
    chain(20000, {{10000, 0}});
    chain(20500, modeItems);
    chain(20520, modeItems);
    // Extra command items are appended after these four, so they come later in the chain. Their
    // order is kept, which matters for items that repeat as code and value pairs.
    std::vector<std::pair<int, int>> commands = {{12000, 1}, {12001, 0}, {12002, 0}, {12003, 0}};
    commands.insert(commands.end(), commandItems.begin(), commandItems.end());
    chain(21000, commands);
    return r;
}

// Mode items for flag words A, B and C and further items.
std::vector<std::pair<int, int>> words3(uint16_t a, uint16_t b, uint32_t c,
                                        std::vector<std::pair<int, int>> more = {}) {
    // The flag words are split into byte-sized items, high byte first: A bit 11 becomes item 11002
    // with value 8, and C bit 17 becomes item 11007 with value 2. Keep the order of the pairs,
    // since one test changes the high byte of A by its index, 1.
    std::vector<std::pair<int, int>> v = {
        {11025, 70},      {11002, a >> 8},          {11003, a & 255},         {11004, b >> 8},
        {11005, b & 255}, {11006, (c >> 24) & 255}, {11007, (c >> 16) & 255}, {11008, (c >> 8) & 255},
        {11009, c & 255}};
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// A sheet of 8 by 10 inches at 360 dpi, with the printable width 80 dots narrower than the paper.
// Tests take a copy and change single fields. Expected bytes such as the 2032 and 2540 of "SN" are
// worked out from these values, so they must change together.
BandJobRecord plainJob() {
    BandJobRecord j{};
    j.version = 11;
    j.colourMode = 0;
    j.imageXRes = j.imageYRes = 360;
    j.printXRes = j.printYRes = 360;
    j.paperWidth = 2880;
    j.paperLength = 3600;
    j.printableWidth = 2800;
    j.printableLength = 3500;
    j.bitsPerDot = 2;
    j.copies = 1;
    j.flags2 = 1u << 31;
    return j;
}

// Members are initialised in the order they are declared, and the later ones are built from the
// earlier: the finder points into res, the buffer at sink, and the writer takes mode, option and
// out. Do not reorder them, and do not copy or move a Writer, because those pointers would still
// lead to the old object.
struct Writer {
    Resources res;
    BandJobRecord job;
    BandOptionRecord option{};
    Sink sink;
    PrintModeSettings mode;
    OutputBuffer out;
    CommandWriter writer;
    Writer(Resources r, BandJobRecord j, bool framed = true, const BandNameRecord* names = nullptr,
           const BandAdjustmentRecord* adj = nullptr, BandOptionRecord opt = {})
        : res(std::move(r)), job(j), option(opt), mode(job, adj, names, res.Finder()),
          out(Sink::Write, &sink, framed), writer(mode, option, names, adj, out) {}
};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
// Adds no terminating zero; a command that carries one has it written out in the expected bytes.
Bytes str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// A frame is four bytes with the code in the third. Its first word is zero, which tells it from a
// data block, whose header has the top bit set.
Bytes frame(int code) {
    return {0, 0, static_cast<uint8_t>(code), 0};
}
Bytes block(const Bytes& data) {
    // The header is a little-endian word holding the size plus 0x8000, so three data bytes give 03
    // 80. Data must stay below 0x8000 bytes, or the sum no longer fits the word and the top bit is
    // lost.
    const int h = static_cast<int>(data.size()) + 0x8000;
    return cat({{static_cast<uint8_t>(h & 255), static_cast<uint8_t>(h >> 8)}, data});
}
// The length 8 covers one zero byte and the seven letters of "REMOTE1".
const Bytes kRemoteEntry = cat({{0x1B, 0x28, 0x52, 0x08, 0x00, 0x00}, str("REMOTE1")});
const Bytes kRemoteExit = {0x1B, 0x00, 0x00, 0x00};

// The "SN" command of the plain job: width and length in tenths of a millimetre, then the sum.
Bytes snOfPlainJob() {
    // The payload starts as all FF, and bytes that are not set below stay so. The command length
    // 0x1A is 26: the two bytes 00 FF and these 24.
    Bytes sn(24, 0xFF);
    sn[2] = 2032 & 255; // ceil(2880 * 254 / 360)
    sn[3] = 2032 >> 8;
    sn[4] = 2540 & 255; // ceil(3600 * 254 / 360)
    sn[5] = 2540 >> 8;
    // The sum runs over the first 22 bytes and leaves out the 00 FF before them: 18 times 255 plus
    // 240, 7, 236 and 9 is 5082, stored low byte first as DA 13.
    int sum = 0;
    for (int i = 0; i < 22; ++i)
        sum += sn[i];
    sn[22] = sum & 255;
    sn[23] = sum >> 8;
    return cat({str("SN"), {0x1A, 0x00, 0x00, 0xFF}, sn});
}

// The baseline: with no flag set, one data block stands between frames 9 and 10. The unit value 10
// is 3600 / 360.
TEST(CommandWriter, FramedZeroFlagsJobStart) {
    Writer w(authoredMode(words3(0, 0, 0)), plainJob());
    ASSERT_EQ(w.writer.WriteJobStart(false), 0);
    const Bytes data = cat({{0x1B, 0x40, 0x1B, 0x40},
                            kRemoteEntry,
                            cat({str("PM"), {0x02, 0x00, 0x00, 0x00}}),
                            cat({str("EX"), {0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x01}}),
                            snOfPlainJob(),
                            kRemoteExit,
                            {0x1B, 0x28, 0x47, 0x01, 0x00, 0x01},
                            {0x1B, 0x28, 0x55, 0x01, 0x00, 10},
                            {0x1B, 0x55, 0x01},
                            {0x1B, 0x28, 0x69, 0x01, 0x00, 0x00},
                            {0x1B, 0x72, 0x00}});
    EXPECT_EQ(w.sink.all, cat({frame(9), block(data), frame(10)}));
}

TEST(CommandWriter, A7DropsTheFramesAndPadsWithZeros) {
    Writer w(authoredMode(words3(1 << 7, 0, 0)), plainJob());
    ASSERT_EQ(w.writer.WriteJobStart(false), 0);
    w.out.Flush();
    const Bytes& all = w.sink.all;
    ASSERT_GE(all.size(), 2u + 4);
    EXPECT_EQ(all[1] & 0x80, 0x80); // one data block, no frame before it
    const Bytes data(all.begin() + 2, all.end());
    // The ending is a remote exit code followed by 24 zeros, 28 bytes in all, the same padding
    // that is looked for after the first remote block further down.
    const Bytes tail = cat({{0x1B}, Bytes(27, 0)});
    ASSERT_GE(data.size(), tail.size());
    EXPECT_EQ(Bytes(data.end() - 28, data.end()), tail);
    const Bytes afterRemote = cat({kRemoteExit, Bytes(24, 0), {0x1B, 0x28, 0x47, 0x01, 0x00, 0x01}});
    EXPECT_NE(std::search(data.begin(), data.end(), afterRemote.begin(), afterRemote.end()), data.end());
}

TEST(CommandWriter, RestartWritesOnlyTheResolutionAndPageSettings) {
    // Item 11000 and B1 set, so steps 6 and 7 show.
    Writer w(authoredMode(words3(0, 1 << 1, 0, {{11000, 3}})), plainJob());
    ASSERT_EQ(w.writer.WriteJobStart(true), 0);
    // Compared with a full job start, the resets, the remote block and the ESC ( G and ESC ( i
    // commands are missing. The 3 in ESC ( e is the value given to item 11000.
    const Bytes data = cat({{0x1B, 0x28, 0x55, 0x01, 0x00, 10},
                            {0x1B, 0x55, 0x01},
                            {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x03},
                            {0x1B, 0x28, 0x73, 0x01, 0x00, 0x02},
                            {0x1B, 0x72, 0x00}});
    EXPECT_EQ(w.sink.all, cat({frame(9), block(data), frame(10)}));
}

TEST(CommandWriter, UnitCommandWithBaseResolution) {
    struct Case {
        int printX, printY, doubled, multiplier;
        Bytes want;
    };
    // The last two bytes are the base, low byte first: 1440 in the first two rows, 5760 in the
    // third. In the first row 1440 / 360 gives 4 twice and 1440 / 720 gives 2. In the second, the
    // doubled item brings the last unit from 2 down to 1.
    const Case cases[] = {
        {720, 360, -1, -1, {0x1B, 0x28, 0x55, 0x05, 0x00, 4, 4, 2, 0xA0, 0x05}},
        {720, 720, 1, -1, {0x1B, 0x28, 0x55, 0x05, 0x00, 2, 2, 1, 0xA0, 0x05}},
        {1440, 540, -1, 2, {0x1B, 0x28, 0x55, 0x05, 0x00, 1, 1, 2, 0x80, 0x16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printX);
        BandJobRecord j = plainJob();
        j.printXRes = c.printX;
        j.printYRes = c.printY;
        Writer w(authoredMode(words3(1 << 11, 0, 0, {{11022, c.doubled}, {11026, c.multiplier}})), j);
        ASSERT_EQ(w.writer.WriteJobStart(true), 0);
        const Bytes& all = w.sink.all;
        // Six bytes are skipped: the four of frame 9 and the two of the block header. A restart
        // puts the unit command first in the block.
        EXPECT_EQ(Bytes(all.begin() + 6, all.begin() + 6 + c.want.size()), c.want);
    }
}

// Walks every remote command from "REMOTE1" by its length field; true when the walk ends exactly
// on the exit command. Collects the command names.
bool walkRemote(const Bytes& data, std::vector<std::string>& names) {
    auto at = std::search(data.begin(), data.end(), kRemoteEntry.begin(), kRemoteEntry.end());
    if (at == data.end())
        return false;
    size_t i = static_cast<size_t>(at - data.begin()) + kRemoteEntry.size();
    // Four bytes must remain for a name and its length. This also covers the reads of the exit
    // code below.
    while (i + 4 <= data.size()) {
        // An ESC where a name should start has to be the exit code. A command whose length field
        // is wrong would put the walk in the middle of some parameters, and the walk then fails
        // here or runs off the end.
        if (data[i] == 0x1B)
            return data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 0;
        names.emplace_back(data.begin() + i, data.begin() + i + 2);
        // The shift binds tighter than the OR, so this is the little-endian length plus the four
        // bytes of name and length. For 07 01 the length is 263 and the step is 267.
        i += 4 + (data[i + 2] | data[i + 3] << 8);
    }
    return false;
}

TEST(CommandWriter, EveryRemoteBlockLandsOnItsExit) {
    // 259 characters take the length past one byte: three zeros, the name and its final zero make
    // 263, or 07 01. These strings must outlive the names record, which holds bare pointers to
    // them.
    std::string longName(259, 'n');
    std::string user(259, 'u');
    std::string host = "hostname";
    BandNameRecord names{};
    names.version = 4;
    names.text40 = longName.c_str();
    names.count48 = 259;
    names.text24 = user.c_str();
    names.count32 = 259;
    names.text56 = host.c_str();
    names.count64 = 8;
    names.value68 = 2;
    names.value72 = 77;
    names.text80 = host.c_str();
    names.count88 = 8;
    names.text96 = host.c_str();
    names.count104 = 8;
    names.text112 = host.c_str();
    names.count120 = 8;
    BandAdjustmentRecord adj{};
    adj.version = 3;
    adj.flags = 0x4 | 0x8 | 0x40 | 0x200;
    adj.w22 = 1;
    adj.w24 = 300;
    adj.w32 = 5;
    adj.w38 = 7;
    BandColourOffsetRecord co{1, 3, 100, 200};
    // The raw block is a well-formed command itself, the name "ZZ" with length 1 and one byte, so
    // the walk can step over it like the others.
    const uint8_t raw[] = {'Z', 'Z', 0x01, 0x00, 0x09};
    BandRemoteBlock rawBlock{raw, sizeof raw};
    BandJobRecord j = plainJob();
    j.copies = 3;
    j.paperCode = 263;
    j.colourOffset = &co;
    j.remoteBlock = &rawBlock;
    j.flags2 |= 1u << 0 | 1u << 2 | 1u << 5 | 1u << 10 | 1u << 12;
    BandOptionRecord opt{};
    opt.version = 1;
    opt.remote24 = 1;
    opt.remote25 = 2;
    opt.startDistance = 3;
    opt.buttonValue = 9;
    opt.value36 = 1;
    opt.value40 = -12;
    // Nearly all flags are set at once, so that many commands follow one another and a wrong
    // length in one upsets the walk. A15 is left clear here because the loop below runs both
    // cases.
    const auto modeItems =
        words3(0xFFFF & ~(1 << 7 | 1 << 10 | 1 << 15 | 1 << 11 | 1 << 12), 0xFFFF & ~(1 << 14),
               0xFFFFFFFFu & ~(1u << 11 | 1u << 12 | 1u << 17), {{10002, 4}});
    for (bool a15 : {false, true}) {
        SCOPED_TRACE(a15);
        auto items = modeItems;
        // Index 1 is item 11002, the high byte of A, where bit 15 shows up as 0x80.
        if (a15)
            items[1].second |= 0x80; // A15 lives in the high byte of word A
        // Items 12200 and 12201 repeat as pairs of code and value: code 0 with 10, code 1 with 20
        // and code 0x42 with 30. Their order is what ties a value to its code.
        const auto commands = std::vector<std::pair<int, int>>{
            {12200, 0}, {12201, 10}, {12200, 1}, {12201, 20}, {12200, 0x42}, {12201, 30}, {12250, 1},
            {12251, 2}, {12220, 2},  {12221, 9}, {12222, 8},  {12210, 4},    {12211, 5},  {12102, 3}};
        Resources r = authoredMode(items, commands);
        r.byId[25000] = words({20000, 7, -1}); // C15 asks for the paper class
        // Unframed, so the captured bytes hold no frames or block headers that would break the
        // walk by length fields. The resources are moved, so r must be complete by now.
        Writer w(std::move(r), j, false, &names, &adj, opt);
        ASSERT_EQ(w.writer.WriteJobStart(false), 0);
        std::vector<std::string> seen;
        ASSERT_TRUE(walkRemote(w.sink.all, seen));
        for (const char* name : {"TI", "JS", "JH", "HD", "MI", "EX", "DP", "DN", "PN", "CB", "IR",
                                 "SN", "US", "NS", "FP", "DR", "IK", "MS", "CS", "BB", "BC", "ZZ"})
            EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
        // A15 swaps commands: "JU" and "PH" appear with it, "CO" and "PM" without it. The
        // comparisons check both presence and absence.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "JU") != seen.end(), a15);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "PH") != seen.end(), a15);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "CO") != seen.end(), !a15);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "PM") != seen.end(), !a15);
        // The 259-character name goes whole: three zeros, the name, its zero.
        const Bytes js = cat({str("JS"), {0x07, 0x01, 0, 0, 0}, str(longName), {0}});
        EXPECT_NE(std::search(w.sink.all.begin(), w.sink.all.end(), js.begin(), js.end()), w.sink.all.end());
        // "DR" values carry the adjustments: code 0 (A15 clear) gains 100, code 1 gains 5, 0x42 gains 7.
        const Bytes dr1 = cat({str("DR"), {0x04, 0x00, 0x00, 0x01, 25, 0}});
        const Bytes dr42 = cat({str("DR"), {0x04, 0x00, 0x00, 0x42, 37, 0}});
        const Bytes dr0 = cat({str("DR"), {0x04, 0x00, 0x00, 0x00, static_cast<uint8_t>(a15 ? 10 : 110), 0}});
        for (const Bytes* want : {&dr1, &dr42, &dr0})
            EXPECT_NE(std::search(w.sink.all.begin(), w.sink.all.end(), want->begin(), want->end()),
                      w.sink.all.end());
        // "MS" of paper 263 at 360 dpi: media pair 6, 0.
        const Bytes ms = cat({str("MS"), {0x08, 0x00, 0x00, 0x00, 6, 0, 0x40, 0x0B, 0x10, 0x0E}});
        EXPECT_NE(std::search(w.sink.all.begin(), w.sink.all.end(), ms.begin(), ms.end()), w.sink.all.end());
        if (!a15) {
            // The colour offsets 100 and 200 come out as two separate commands, with codes 1 and
            // 2.
            const Bytes co1 = cat({str("CO"), {0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 100, 0, 0, 0}});
            const Bytes co2 = cat({str("CO"), {0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 200, 0, 0, 0}});
            for (const Bytes* want : {&co1, &co2})
                EXPECT_NE(std::search(w.sink.all.begin(), w.sink.all.end(), want->begin(), want->end()),
                          w.sink.all.end());
        }
    }
}

// The remote commands from "REMOTE1" on, each whole (name, length, parameters).
std::vector<Bytes> remoteCommands(const Bytes& data) {
    std::vector<Bytes> commands;
    auto at = std::search(data.begin(), data.end(), kRemoteEntry.begin(), kRemoteEntry.end());
    // Without an entry code the index starts at the end, so the loop is skipped and the list comes
    // back empty.
    size_t i = at == data.end() ? data.size() : static_cast<size_t>(at - data.begin()) + kRemoteEntry.size();
    while (i + 4 <= data.size() && data[i] != 0x1B) {
        // At least 4, so the loop moves on even for a command without parameters. A length that
        // points past the data is cut off in the copy below and then ends the loop. Unlike the
        // walk above, nothing here checks that an exit code was reached.
        const size_t n = 4 + (data[i + 2] | data[i + 3] << 8);
        commands.emplace_back(data.begin() + i, data.begin() + std::min(data.size(), i + n));
        i += n;
    }
    return commands;
}

// Row by row: the flag or value that asks for a remote command gives exactly its bytes, and without it
// the command is not written.
TEST(CommandWriter, RemoteRowsGoldenBytes) {
    // One row holds the flag words, a change to the records and the command items that ask for a
    // command. The field always marks commands that the plain job gets even when nothing asks for
    // them.
    struct Row {
        const char* what;
        uint16_t a, b;
        uint32_t c;
        void (*tweak)(BandJobRecord&, BandOptionRecord&);
        std::vector<std::pair<int, int>> commandItems;
        Bytes want;
        bool always;
    };
    // The lambdas in this table capture nothing, which is what lets them convert to the plain
    // function pointer in Row.
    auto none = [](BandJobRecord&, BandOptionRecord&) {};
    const Row rows[] = {
        {"PM with A15 clear", 0, 0, 0, none, {}, cat({str("PM"), {2, 0, 0, 0}}), true},
        {"EX 2D", 0, 0, 0, none, {}, cat({str("EX"), {6, 0, 0, 0, 0, 0, 0x2D, 1}}), true},
        {"DP of F2 bit 12",
         0,
         1 << 10,
         0,
         [](BandJobRecord& j, BandOptionRecord&) { j.flags2 |= 1u << 12; },
         {},
         cat({str("DP"), {2, 0, 0, 1}}),
         false},
        {"DN copies",
         0,
         1 << 15,
         0,
         [](BandJobRecord& j, BandOptionRecord&) { j.copies = 3; },
         {},
         cat({str("DN"), {5, 0, 0, 3, 0, 0, 0}}),
         false},
        {"PN", 0, 1 << 6, 0, none, {}, cat({str("PN"), {2, 0, 0, 1}}), false},
        {"CB", 1 << 3, 0, 0, none, {}, cat({str("CB"), {2, 0, 0, 0}}), false},
        {"IR", 0, 1 << 3, 0, none, {}, cat({str("IR"), {2, 0, 0, 3}}), false},
        {"NS of media id 2",
         1 << 4,
         0,
         0,
         [](BandJobRecord& j, BandOptionRecord&) { j.mediaId = 2; },
         {},
         cat({str("NS"), {2, 0, 0, 1}}),
         false},
        {"EX 05 of F2 bit 26",
         1 << 5,
         0,
         0,
         [](BandJobRecord& j, BandOptionRecord&) { j.flags2 |= 1u << 26; },
         {},
         cat({str("EX"), {6, 0, 0, 0, 0, 0, 0x05, 2}}),
         false},
        {"FP of its items",
         0,
         1 << 12,
         0,
         none,
         {{12210, 7}, {12211, 9}},
         cat({str("FP"), {3, 0, 0, 7, 9}}),
         false},
        {"IK of item 12102", 0, 0, 0, none, {{12102, 5}}, cat({str("IK"), {2, 0, 0, 5}}), false},
        {"PC with A8", 1 << 8, 0, 0, none, {}, cat({str("PC"), {2, 0, 0, 0}}), false},
        {"MT with A8", 1 << 8, 0, 0, none, {}, cat({str("MT"), {3, 0, 0, 0, 0}}), false},
        {"PC of C5",
         0,
         0,
         1u << 5,
         [](BandJobRecord& j, BandOptionRecord&) { j.flags2 |= 1u << 3; },
         {},
         cat({str("PC"), {2, 0, 0, 1}}),
         false},
        {"EX 17 of +160",
         0,
         0,
         1u << 4,
         [](BandJobRecord& j, BandOptionRecord&) { j.exValue = 2; },
         {},
         cat({str("EX"), {6, 0, 0, 0, 0, 0, 0x17, 2}}),
         false},
        {"CS",
         0,
         0,
         0,
         [](BandJobRecord& j, BandOptionRecord&) {
             // Flag and copy count change together, so this row does not show whether one of them
             // alone would be enough.
             j.flags2 |= 1u << 2;
             j.copies = 2;
         },
         {},
         cat({str("CS"), {2, 0, 0, 0}}),
         false},
        {"EX 25 of option +24",
         0,
         0,
         0,
         [](BandJobRecord&, BandOptionRecord& o) { o.remote24 = 1; },
         {},
         cat({str("EX"), {6, 0, 0, 0, 0, 0, 0x25, 2}}),
         false},
        {"BB of option +25",
         0,
         0,
         0,
         [](BandJobRecord&, BandOptionRecord& o) { o.remote25 = 2; },
         {},
         cat({str("BB"), {5, 0, 0, 0, 0, 1, 0}}),
         false},
        {"BC with its value",
         0,
         0,
         0,
         [](BandJobRecord&, BandOptionRecord& o) {
             // With a start distance of 3 the button value 9 is sent, as parameters 0, 0, 9, 0.
             // The next row uses a distance of 1 and gets 0, 1, 0, 0.
             o.startDistance = 3;
             o.buttonValue = 9;
         },
         {},
         cat({str("BC"), {4, 0, 0, 0, 9, 0}}),
         false},
        {"BC closing",
         0,
         0,
         0,
         [](BandJobRecord&, BandOptionRecord& o) { o.startDistance = 1; },
         {},
         cat({str("BC"), {4, 0, 0, 1, 0, 0}}),
         false},
        {"JS without a name record", 0, 0, 1u << 2, none, {}, cat({str("JS"), {4, 0, 0, 0, 0, 0}}), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Runs a fresh job with or without the row's request and tells whether the wanted command
        // was written. Whole commands are compared, not names, because "EX" occurs with several
        // different selectors, and 2D is present in the plain job too.
        auto written = [&](bool asked) {
            BandJobRecord j = plainJob();
            BandOptionRecord o{};
            o.version = 1;
            if (asked)
                r.tweak(j, o);
            Writer w(authoredMode(words3(asked ? r.a : 0, asked ? r.b : 0, asked ? r.c : 0),
                                  asked ? r.commandItems : std::vector<std::pair<int, int>>{}),
                     j, false, nullptr, nullptr, o);
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // this lambda returns a bool.
            EXPECT_EQ(w.writer.WriteJobStart(false), 0);
            const auto commands = remoteCommands(w.sink.all);
            return std::find(commands.begin(), commands.end(), r.want) != commands.end();
        };
        EXPECT_TRUE(written(true));
        EXPECT_EQ(written(false), r.always);
    }
}

// "MS" carries the paper size in 360ths of an inch: 1000 dots at 180 dpi become 2000 (D0 07) and
// 1200 become 2400 (60 09). Paper code 0 gives the media pair FF FF.
TEST(CommandWriter, MediaWidthOfA180DpiJobIsDoubled) {
    BandJobRecord j = plainJob();
    j.imageXRes = j.imageYRes = 180;
    j.paperWidth = 1000;
    j.paperLength = 1200;
    Writer w(authoredMode(words3(1 << 8, 0, 0)), j, false);
    ASSERT_EQ(w.writer.WriteJobStart(false), 0);
    const Bytes ms = cat({str("MS"), {0x08, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xD0, 0x07, 0x60, 0x09}});
    EXPECT_NE(std::search(w.sink.all.begin(), w.sink.all.end(), ms.begin(), ms.end()), w.sink.all.end());
}

TEST(CommandWriter, PageStartAndEnd) {
    BandJobRecord j = plainJob();
    j.imageXRes = j.imageYRes = 180;
    j.printYRes = 720; // V = H = 40
    j.bottomDistance = 10;
    Writer w(authoredMode(words3(0, 0, 0, {{11010, 20}, {11011, 5}})), j, false);
    ASSERT_EQ(w.writer.WritePageStart(false, 8), 0);
    ASSERT_EQ(w.writer.WritePageEnd(true), 0);
    w.out.Flush();
    // Four bytes, low byte first, with negative values in two's complement: -20 becomes EC FF FF
    // FF.
    auto le = [](int64_t v) {
        return Bytes{static_cast<uint8_t>(v & 255), static_cast<uint8_t>((v >> 8) & 255),
                     static_cast<uint8_t>((v >> 16) & 255), static_cast<uint8_t>((v >> 24) & 255)};
    };
    // The factor 4 is 720 / 180, and the 8 passed to the page start is taken off both the length
    // and the bottom. Length: 14400 - 8 = 14392. Left margin: 40 * 4 = 160. Top: item 11010
    // negated. Bottom: 3510 * 4 + 5 - 8 = 14037, where 5 is item 11011. The page end adds the form
    // feed.
    const Bytes want = cat({{0x1B, 0x28, 0x43, 0x04, 0x00},
                            le(3600 * 4 - 8),
                            {0x1B, 0x28, 0x6C, 0x04, 0x00},
                            le((2880 - 2800) / 2 * 4),
                            {0x1B, 0x28, 0x63, 0x08, 0x00},
                            le(-20),
                            le((10 + 3500) * 4 + 5 - 8),
                            {0x0C}});
    EXPECT_EQ(w.sink.all, want);
}

TEST(CommandWriter, LineFeedRunsOfAnAbandonedPage) {
    struct Case {
        int spacing;
        Bytes want;
    };
    // Without a spacing, six plain line feeds are written. Otherwise the distance is covered in
    // steps of at most 255, and the spacing is set back to 0x3C afterwards. 300 is split into 255
    // and 45; 510 is twice 255, so the spacing is set once and two line feeds follow.
    const Case cases[] = {
        {-1, Bytes(6, 0x0A)},
        {60, {0x1B, 0x2B, 60, 0x0A, 0x1B, 0x2B, 0x3C}},
        {300, {0x1B, 0x2B, 0xFF, 0x0A, 0x1B, 0x2B, 45, 0x0A, 0x1B, 0x2B, 0x3C}},
        {510, {0x1B, 0x2B, 0xFF, 0x0A, 0x0A, 0x1B, 0x2B, 0x3C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spacing);
        BandJobRecord j = plainJob();
        j.flags2 |= 1;
        std::vector<std::pair<int, int>> cmds;
        // A spacing of -1 leaves item 12101 out of the table.
        if (c.spacing >= 0)
            cmds.push_back({12101, c.spacing});
        Writer w(authoredMode(words3(1 << 5 | 1 << 14, 0, 0), cmds), j, false);
        PageValues page;
        page.abandoned = true;
        // The page values must be set before the page end, which reads from them that the page was
        // abandoned.
        w.writer.SetPageValues(page);
        ASSERT_EQ(w.writer.WritePageEnd(true), 0);
        w.out.Flush();
        EXPECT_EQ(w.sink.all, c.want);
    }
}

TEST(CommandWriter, JobEnd) {
    Writer w(authoredMode(words3(0, 1 << 3 | 1 << 5 | 1 << 13, 0)), plainJob());
    ASSERT_EQ(w.writer.WriteJobEnd(), 0);
    // One reset here, where the job start has two. "IR" carries 2 at the end, while the same flag
    // gives 3 at the start. "LD" has length zero, so its four bytes are the whole command.
    const Bytes data = cat({{0x1B, 0x40},
                            kRemoteEntry,
                            cat({str("IR"), {0x02, 0x00, 0x00, 0x02}}),
                            cat({str("LD"), {0x00, 0x00}}),
                            cat({str("JE"), {0x01, 0x00, 0x00}}),
                            kRemoteExit,
                            Bytes(3, 0)});
    EXPECT_EQ(w.sink.all, cat({frame(1), block(data), frame(2)}));
}

TEST(CommandWriter, ARefusedWriteGivesMinus15AndNothingFollows) {
    // The framed plain job writes frame, block and frame, so k goes through each of the three
    // writes. The sink counts the refused call as well; a count that stays at k shows that no
    // further write was tried.
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        Writer w(authoredMode(words3(0, 0, 0)), plainJob());
        w.sink.refuse = k;
        EXPECT_EQ(w.writer.WriteJobStart(false), -15);
        EXPECT_EQ(w.sink.calls, k);
    }
}

TEST(CommandWriter, ResolutionsBelowOneAreRefusedBeforeAnyDivision) {
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        Resources r = authoredMode(words3(0, 0, 0));
        BandJobRecord bad = plainJob();
        // The pointers refer to this round's record, so exactly one of the four resolutions is
        // zero each time.
        int32_t* badRes[] = {&bad.imageXRes, &bad.imageYRes, &bad.printXRes, &bad.printYRes};
        *badRes[field] = 0;
        // Built outside the EXPECT_THROW on purpose of scope: the exception has to come from the
        // command writer's constructor, and one thrown here would fail the test.
        PrintModeSettings badMode(bad, nullptr, nullptr, r.Finder());
        Sink sink;
        OutputBuffer out(Sink::Write, &sink, false);
        EXPECT_THROW(CommandWriter(badMode, BandOptionRecord{}, nullptr, nullptr, out), TextException);
    }
}

} // namespace
