// The emulator's decoder on printer data written by hand: framing, commands, packing, dots, pages.
#include "decoder.h"
#include "maintenance.h"
#include "model.h"
#include "output.h"
#include "stream_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace simtest;

namespace {

const fs::path kModels = fs::path(VKR_TEST_DIR) / ".." / "models";

const sim::Model& model() {
    static sim::Model m = [] {
        std::string error;
        auto loaded = sim::loadModel((kModels / "vk-r2200.ini").string(), error);
        if (!loaded)
            throw std::runtime_error(error);
        return *loaded;
    }();
    return m;
}

// Keeps every finished page with its planes.
struct Capture : sim::PageSink {
    std::vector<sim::Page> pages;
    void page(sim::Page& p) override { pages.push_back(p); }
};

struct Decoded {
    sim::JobSummary job;
    std::vector<sim::Page> pages;
};

Decoded decode(const Bytes& data, sim::Framing framing = sim::Framing::Auto, size_t piece = 4093) {
    Capture cap;
    sim::Decoder d(model(), framing, &cap);
    for (size_t i = 0; i < data.size(); i += piece)
        d.feed(data.data() + i, std::min(piece, data.size() - i));
    d.finish(true);
    return {d.summary(), cap.pages};
}

std::vector<std::string> names(const sim::JobSummary& job) {
    std::vector<std::string> n;
    for (const auto& e : job.commands)
        n.push_back(e.name);
    return n;
}

bool hasProblem(const sim::JobSummary& job, const std::string& kind, const std::string& words) {
    for (const auto& p : job.problems)
        if (p.kind == kind && p.text.find(words) != std::string::npos)
            return true;
    return false;
}

std::string problems(const sim::JobSummary& job) {
    std::string s;
    for (const auto& p : job.problems)
        s += std::to_string(p.offset) + " " + p.kind + ": " + p.text + "\n";
    return s;
}

// Every dot of a page as (plane, x, y) -> value.
using DotMap = std::map<std::tuple<std::string, int64_t, int64_t>, int>;
DotMap dots(const sim::Page& p) {
    DotMap m;
    for (const auto& pl : p.planes)
        for (size_t y = 0; y < pl.rows.size(); ++y)
            for (size_t x = 0; x < pl.rows[y].size(); ++x)
                if (pl.rows[y][x])
                    m[{pl.name, static_cast<int64_t>(x), static_cast<int64_t>(y)}] = pl.rows[y][x];
    return m;
}

// ---- a job as the data module's modes write it: 720 x 360, two phases, two rows per ink ----

constexpr int kTop = -20, kHeadStart = -41, kLineBytes = 8;

struct Dot {
    int pass;   // feeds: pass 0 at the start position, pass 1 three lines further
    int code;   // raster colour code
    int phase;  // horizontal phase 0 or 1
    int nozzle; // line of the raster command
    int index;  // dot in the line
    int value;  // 1-3
};

struct Ink {
    int code;
    const char* ink;
    int row;
};
constexpr Ink kInks[] = {{0, "black", 0}, {64, "black", 1}, {1, "magenta", 0}, {65, "magenta", 1},
                         {2, "cyan", 0},  {66, "cyan", 1},  {4, "yellow", 0},  {68, "yellow", 1}};

const Ink& inkOf(int code) {
    for (const auto& i : kInks)
        if (i.code == code)
            return i;
    throw std::logic_error("no such code");
}

const std::vector<Dot> kPage1 = {
    {0, 0, 0, 0, 0, 3},  {0, 64, 0, 0, 0, 2},  {0, 1, 1, 5, 7, 1},  {0, 65, 1, 80, 31, 3},
    {0, 2, 0, 10, 3, 2}, {0, 66, 1, 11, 4, 1}, {0, 4, 0, 2, 30, 3}, {0, 68, 0, 3, 1, 2},
    {1, 0, 1, 1, 0, 1},  {1, 64, 1, 1, 2, 3},  {1, 2, 0, 40, 9, 3}, {1, 4, 1, 20, 15, 2},
};
const std::vector<Dot> kPage2 = {
    {0, 65, 0, 7, 8, 3}, {0, 66, 1, 60, 12, 2}, {0, 68, 1, 89, 20, 1}, {0, 0, 0, 89, 25, 3},
    {1, 1, 0, 0, 0, 2},  {1, 64, 0, 0, 16, 1},  {1, 2, 1, 33, 3, 3},   {1, 4, 0, 4, 4, 3},
};
constexpr int kPassFeed = 3;

DotMap expected(const std::vector<Dot>& table) {
    DotMap m;
    for (const auto& d : table) {
        const Ink& i = inkOf(d.code);
        int64_t x = d.phase + d.index * 2;
        int64_t y = d.pass * kPassFeed + i.row + 2 * d.nozzle;
        m[{i.ink, x, y}] |= d.value;
    }
    return m;
}

void jobHeader(Stream& s, bool fillers) {
    s.frame(9);
    if (fillers) {
        s.add(Bytes(16384, 0x11));
        s.add(cat({{0, 0, 0, 0x1B, 0x01},
                   {'@', 'O', 'J', 'L', ' ', '1', '2', '8', '4', '.', '4', 0x0A},
                   {'@', 'O', 'J', 'L', ' ', ' ', ' ', ' ', ' ', 0x0A}}));
    }
    s.add({0x1B, 0x40}).add({0x1B, 0x40}).add(remoteEntry());
    // "JS": the length counts one byte more than the name and its NUL.
    s.add(remote("JS", cat({{0, 0}, {'l', 'a', 'b', 'e', 'l'}, {0, 0}})));
    s.add(remote("PM", {0, 0}))
        .add(remote("EX", {0, 0, 0, 0, 0x2D, 0x01}))
        .add(snCommand())
        .add(remoteExit());
    s.add(esc('G', {1})).add(esc('U', {4, 4, 2, 0xA0, 0x05})).add({0x1B, 0x55, 0x00}).add(esc('i', {0}));
    s.add(esc('K', {0, 2})).frame(10);
}

// The commands of one pass: per code and phase a raster command of the table's dots.
void pass(Stream& s, const std::vector<Dot>& table, int number, bool packed) {
    std::map<std::pair<int, int>, std::vector<Bytes>> rasters; // (code, phase) -> lines
    for (const auto& d : table) {
        if (d.pass != number)
            continue;
        auto& lines = rasters[{d.code, d.phase}];
        if (static_cast<int>(lines.size()) <= d.nozzle)
            lines.resize(static_cast<size_t>(d.nozzle) + 1, Bytes(kLineBytes, 0));
        lines[static_cast<size_t>(d.nozzle)][static_cast<size_t>(d.index / 4)] |=
            static_cast<uint8_t>(d.value << (6 - 2 * (d.index % 4)));
    }
    if (number > 0)
        s.add(esc('v', le32(kPassFeed)));
    for (const auto& [key, lines] : rasters) {
        if (key.second)
            s.add(esc('$', le32(key.second)));
        s.add(packed ? packedRaster(key.first, 2, kLineBytes, lines)
                     : raster(key.first, 2, kLineBytes, lines));
        s.flush();
    }
}

void page(Stream& s, const std::vector<Dot>& table, bool first, bool packed, int copies = 1) {
    s.add(esc('C', le32(180))).add(esc('S', cat({le32(360), le32(180)}))).add(esc('l', le32(0)));
    s.add(esc('c', cat({le32(kTop), le32(200)})));
    if (first)
        s.frame(13).add(esc('j', {1})).frame(14);
    s.add(esc('D', {0x40, 0x38, 0x50, 0x28})).add(esc('m', {65})).add(esc('e', {0, 20}));
    s.add(esc('v', le32(-kHeadStart))).add(esc('d', {0})).flush(); // nozzle 0 to the paper's edge
    if (first) {
        Bytes pad = cat({{0x1B, 0x28, 0x64, 0xFF, 0x7F}, Bytes(32767, 0)});
        s.add(pad).add(pad).flush();
    }
    pass(s, table, 0, packed);
    pass(s, table, 1, packed);
    s.frame(3).add({0x0C});
    if (copies > 1) {
        s.add({0x1B, 0x40}).add(remoteEntry()).add(remote("CE", {0})).add(remoteExit()).add(Bytes(45, 0));
        s.add(remoteEntry())
            .add(remote("CG", cat({{0}, le16(copies - 1)})))
            .add(remoteExit())
            .add(Bytes(24, 0));
    }
    s.frame(4);
}

void jobEnd(Stream& s) {
    s.frame(1).add({0x1B, 0x40}).add(remoteEntry()).add(remote("JE", {0})).add(remoteExit()).frame(2);
}

Stream twoPageJob(bool fillers = true) {
    Stream s;
    jobHeader(s, fillers);
    page(s, kPage1, true, false);
    page(s, kPage2, false, true, 2);
    jobEnd(s);
    return s;
}

// ---- framing ----

TEST(Framing, BlocksOfTheOutputBufferReadBack) {
    struct Case {
        size_t bytes;
        std::vector<uint16_t> headers;
    } cases[] = {{40000, {0x7FFD, 0x9C43}}, {70000, {0x7FFD, 0x7FFD, 0x8000 + 4470}}, {10, {0x800A}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Stream s;
        s.add(Bytes(c.bytes, 0x11)).flush();
        Bytes framed = s.framed();
        // The headers sit where the output buffer puts them.
        size_t at = 0;
        for (uint16_t h : c.headers) {
            ASSERT_LT(at + 1, framed.size());
            EXPECT_EQ(framed[at] | framed[at + 1] << 8, h);
            at += 2 + (h == 0x7FFD ? 0x7FFD : h - 0x8000u);
        }
        EXPECT_EQ(at, framed.size());
        auto d = decode(framed);
        EXPECT_EQ(d.job.framing, "framed");
        EXPECT_EQ(d.job.fillers.xon, c.bytes);
    }
    // Unframed, ten bytes are the bytes themselves.
    Bytes ten = {0x1B, 0x40, 0x1B, 0x40, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A};
    auto d = decode(ten);
    EXPECT_EQ(d.job.framing, "unframed");
    EXPECT_EQ(names(d.job), (std::vector<std::string>{"ESC @", "ESC @", "LF", "LF", "LF", "LF", "LF", "LF"}));
}

TEST(Framing, KindIsToldFromTheFirstBytes) {
    struct Case {
        Bytes start;
        const char* framing;
    } cases[] = {
        {{0x00, 0x00, 0x09, 0x00, 0x0A, 0x80, 0x1B, 0x40, 0x1B, 0x40, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A},
         "framed"},
        {{0x06, 0x80, 0x1B, 0x40, 0x1B, 0x40, 0x0A, 0x0A}, "framed"},
        {{0x1B, 0x40, 0x1B, 0x40}, "unframed"},
        {{0x00, 0x00, 0x00, 0x1B, 0x01}, "unframed"},
        {{0x11, 0x11, 0x11, 0x11, 0x11, 0x11}, "unframed"},
    };
    for (const auto& c : cases) {
        auto d = decode(c.start);
        EXPECT_EQ(d.job.framing, c.framing);
        EXPECT_FALSE(hasProblem(d.job, "framing", "")) << problems(d.job);
    }
}

TEST(Framing, ImpossibleHeaderIsReportedAndTheRestReadUnframed) {
    // A block, then the word 0x4000, which no block or frame starts with.
    Bytes data = {0x02, 0x80, 0x1B, 0x40, 0x00, 0x40, 0x0A, 0x1B, 0x40};
    auto d = decode(data);
    ASSERT_TRUE(hasProblem(d.job, "framing", "impossible block header 4000")) << problems(d.job);
    EXPECT_EQ(d.job.problems[0].offset, 4u);
    EXPECT_EQ(d.job.framing, "framed, then unframed");
    EXPECT_EQ(names(d.job), (std::vector<std::string>{"ESC @", "LF", "ESC @"}));
}

// ---- packing ----

TEST(Packing, CodesUnpackToTheirLines) {
    struct Case {
        Bytes packed;
        Bytes line;
    } cases[] = {
        {{0x81, 0xAA, 0x81, 0xAA, 0xD5, 0xAA}, Bytes(300, 0xAA)},
        {{0x00, 0x01, 0xFD, 0x02}, {0x01, 0x02, 0x02, 0x02, 0x02}},
        {{0x04, 0x01, 0x02, 0x02, 0x02, 0x02}, {0x01, 0x02, 0x02, 0x02, 0x02}},
        {{0xFE, 0x05, 0x01, 0x01, 0x02}, {0x05, 0x05, 0x05, 0x01, 0x02}},
        {{0xF7, 0x00}, Bytes(10, 0)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        size_t used = 0;
        bool over = true, reserved = true;
        ASSERT_TRUE(
            sim::unpackLine(c.packed.data(), c.packed.size(), c.line.size(), out, used, over, reserved));
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(used, c.packed.size());
        EXPECT_FALSE(over);
        EXPECT_FALSE(reserved);
        // One byte short is never a line.
        EXPECT_FALSE(
            sim::unpackLine(c.packed.data(), c.packed.size() - 1, c.line.size(), out, used, over, reserved));
    }
    std::vector<uint8_t> out;
    size_t used = 0;
    bool over = false, reserved = false;
    Bytes overshoot = {0xFB, 0x07};
    ASSERT_TRUE(sim::unpackLine(overshoot.data(), overshoot.size(), 3, out, used, over, reserved));
    EXPECT_TRUE(over);
    EXPECT_EQ(out, Bytes(3, 0x07));
    Bytes withReserved = {0x80, 0x00, 0x09};
    ASSERT_TRUE(sim::unpackLine(withReserved.data(), withReserved.size(), 1, out, used, over, reserved));
    EXPECT_TRUE(reserved);
    EXPECT_EQ(out, Bytes{0x09});
    // A line of nothing but reserved codes ends instead of waiting for more without bound.
    Bytes reservedOnly(1000, 0x80);
    ASSERT_TRUE(sim::unpackLine(reservedOnly.data(), reservedOnly.size(), 4, out, used, over, reserved));
    EXPECT_EQ(used, 129u);
    EXPECT_EQ(out, Bytes(4, 0));
}

TEST(Packing, LinesPackedByLibtiffUnpackBack) {
    // One strip per row: each raw strip is libtiff's PackBits of one line.
    std::mt19937 gen(11);
    constexpr int width = 301, rows = 40;
    std::vector<Bytes> lines;
    for (int r = 0; r < rows; ++r) {
        Bytes l(width);
        for (int i = 0; i < width;) {
            int run = static_cast<int>(gen() % (r % 3 == 0 ? 3 : 200)) + 1;
            uint8_t v = static_cast<uint8_t>(gen() % 4 == 0 ? gen() : 0);
            for (int k = 0; k < run && i < width; ++k, ++i)
                l[static_cast<size_t>(i)] = r % 2 ? v : static_cast<uint8_t>(gen());
        }
        lines.push_back(l);
    }
    fs::path file = fs::temp_directory_path() / ("sim-packbits-" + std::to_string(getpid()) + ".tif");
    TIFF* t = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    for (int r = 0; r < rows; ++r)
        ASSERT_GE(
            TIFFWriteEncodedStrip(t, static_cast<uint32_t>(r), lines[static_cast<size_t>(r)].data(), width),
            0);
    TIFFClose(t);
    t = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(t, nullptr);
    for (int r = 0; r < rows; ++r) {
        Bytes raw(static_cast<size_t>(TIFFRawStripSize(t, static_cast<uint32_t>(r))));
        ASSERT_EQ(
            TIFFReadRawStrip(t, static_cast<uint32_t>(r), raw.data(), static_cast<tmsize_t>(raw.size())),
            static_cast<tmsize_t>(raw.size()));
        std::vector<uint8_t> out;
        size_t used = 0;
        bool over = false, reserved = false;
        ASSERT_TRUE(sim::unpackLine(raw.data(), raw.size(), width, out, used, over, reserved)) << r;
        EXPECT_EQ(out, lines[static_cast<size_t>(r)]) << r;
        EXPECT_EQ(used, raw.size());
        EXPECT_FALSE(over);
    }
    TIFFClose(t);
    fs::remove(file);
}

// ---- job and remote commands ----

Stream minimalHeader(bool breakSum) {
    Stream s;
    s.frame(9).add({0x1B, 0x40}).add({0x1B, 0x40}).add(remoteEntry());
    s.add(remote("PM", {0, 0})).add(remote("EX", {0, 0, 0, 0, 0x2D, 0x01})).add(snCommand(breakSum));
    s.add(remoteExit()).add(esc('G', {1})).add(esc('U', {10})).add({0x1B, 0x55, 0x01}).add(esc('i', {0}));
    s.add({0x1B, 0x72, 0x00}).frame(10);
    return s;
}

TEST(Commands, MinimalFramedJobHeaderGivesExactlyItsCommands) {
    auto d = decode(minimalHeader(false).framed());
    EXPECT_EQ(d.job.framing, "framed");
    EXPECT_EQ(names(d.job),
              (std::vector<std::string>{"frame", "ESC @", "ESC @", "ESC ( R", "PM", "EX", "SN", "remote exit",
                                        "ESC ( G", "ESC ( U", "ESC U", "ESC ( i", "ESC r", "frame"}));
    EXPECT_EQ(d.job.commands[0].values, "{\"code\":9}");
    EXPECT_EQ(d.job.commands[9].values, "{\"n\":10,\"unit\":360}");
    EXPECT_NE(d.job.commands[6].values.find("\"sum_ok\":true"), std::string::npos);
    EXPECT_EQ(d.job.commands[5].values, "{\"size\":6,\"code\":\"2d\",\"n\":1}");
    // Offsets are those of the framed stream: the first 1B 40 follows the frame and a block header.
    EXPECT_EQ(d.job.commands[1].offset, 6u);
    EXPECT_FALSE(hasProblem(d.job, "malformed", ""));
    EXPECT_FALSE(d.job.complete); // no job end

    auto bad = decode(minimalHeader(true).framed());
    EXPECT_TRUE(hasProblem(bad.job, "malformed", "remote SN sum")) << problems(bad.job);
}

TEST(Commands, RemoteCommandsCarryTheirValues) {
    Stream s;
    s.add({0x1B, 0x40}).add(remoteEntry());
    s.add(remote("TI", {0, 0x07, 0xEA, 12, 17, 3, 41, 5}));
    s.add(remote("DN", cat({{0}, le16(3), {0, 0}})));
    s.add(remote("MS", cat({{0, 0, 10, 0}, le16(2160), le16(4320)})));
    s.add(remote("EX", {0, 0, 0, 0, 0x1A, 1, 2, 3, 0, 0, 0, 0, 0}));
    s.add(remote("DR", cat({{0, 0x40}, le16(300)})));
    s.add(remote("ZZ", {1, 2, 3}));
    s.add(remoteExit());
    auto d = decode(s.unframed());
    ASSERT_EQ(d.job.commands.size(), 9u) << problems(d.job);
    EXPECT_EQ(d.job.commands[2].values,
              "{\"size\":8,\"year\":2026,\"month\":12,\"day\":17,\"hour\":3,\"minute\":41,\"second\":5}");
    EXPECT_EQ(d.job.commands[3].values, "{\"size\":5,\"copies\":3}");
    EXPECT_EQ(d.job.copies, 3);
    EXPECT_EQ(d.job.commands[4].values,
              "{\"size\":8,\"e\":10,\"f\":0,\"width\":2160,\"length\":4320,\"media\":5}");
    EXPECT_EQ(d.job.commands[5].values, "{\"size\":13,\"code\":\"1a\",\"values\":\"0102030000000000\"}");
    EXPECT_EQ(d.job.commands[6].values, "{\"size\":4,\"code\":64,\"value\":300}");
    EXPECT_EQ(d.job.commands[7].name, "ZZ");
    EXPECT_TRUE(hasProblem(d.job, "unknown", "remote command ZZ with 3 bytes"));
}

// The settings manager's "EX" in a job's remote block is kept for the served printer to apply.
TEST(Commands, SettingsInAJobsRemoteBlockAreKept) {
    Stream s;
    s.add({0x1B, 0x40}).add(remoteEntry());
    s.add(remote("EX", {0, 0, 0, 0, 0x2C, 0, 0}));
    s.add(remoteExit());
    auto d = decode(s.unframed());
    ASSERT_EQ(d.job.maintenance.size(), 1u) << problems(d.job);
    const sim::MaintenanceEntry& e = d.job.maintenance[0];
    EXPECT_EQ(e.name, "EX");
    Bytes c = {'E', 'X', 7, 0};
    c.insert(c.end(), e.parameters.begin(), e.parameters.end());
    auto w = sim::settingWrite(c.data(), c.size());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->items, (std::map<int, int>{{0x28, 0}}));
}

// The settings sheet: a text line, the "AI" requests and, with the time stamp, "TI" and "JE". Fed a byte
// at a time, so that the text line arrives in pieces.
Bytes settingsSheet(bool preamble, bool timeStamp, const std::vector<uint8_t>& kinds) {
    Stream s;
    if (preamble)
        s.add(cat({{0, 0, 0, 0x1B, 0x01},
                   {'@', 'O', 'J', 'L', ' ', '1', '2', '8', '4', '.', '4', 0x0A},
                   {'@', 'O', 'J', 'L', ' ', ' ', ' ', ' ', ' ', 0x0A}}));
    s.add({0x1B, 0x40, 0x1B, 0x40});
    s.add({'P', 'r', 'i', 'n', 't', 'e', 'r', ' ', 'I', 'D', 0x0D, 0x0A, 0x00});
    s.add(remoteEntry());
    if (timeStamp)
        s.add(remote("TI", {0, 0x07, 0xEA, 12, 19, 17, 5, 9}));
    for (uint8_t k : kinds)
        s.add(remote("AI", {0, 0, k}));
    s.add(remoteExit()).add({0x0C});
    s.add({0x1B, 0x40, 0x1B, 0x40}).add(remoteEntry()).add(remote("LD", {}));
    if (timeStamp)
        s.add(remote("JE", {0}));
    s.add(remoteExit());
    return s.unframed();
}

TEST(Commands, TheSettingsSheetIsAJobOfItsOwn) {
    for (bool timeStamp : {true, false}) {
        auto d = decode(settingsSheet(timeStamp, timeStamp, {0, 1, 3}), sim::Framing::Auto, 1);
        EXPECT_TRUE(d.job.problems.empty()) << timeStamp << "\n" << problems(d.job);
        EXPECT_TRUE(d.job.complete) << timeStamp;
        EXPECT_EQ(d.job.text, "Printer ID");
        EXPECT_TRUE(d.job.sheet.asked);
        EXPECT_EQ(d.job.sheet.kinds, (std::vector<int>{0, 1, 3}));
        EXPECT_EQ(d.job.sheet.time, timeStamp ? "{\"year\":2026,\"month\":12,\"day\":19,\"hour\":17,"
                                                "\"minute\":5,\"second\":9}"
                                              : "null");
        EXPECT_TRUE(d.pages.empty());
        const std::vector<std::string> n = names(d.job);
        EXPECT_EQ(std::count(n.begin(), n.end(), "AI"), 3);
        EXPECT_EQ(n[2], "text") << "after the two resets";
    }
    // Text without its ending is no text line; nor does it make a sheet.
    Stream s;
    s.add({0x1B, 0x40}).add({'P', 'r', 'i', 'n', 't', 0x0D, 0x0A}).add(remoteEntry()).add(remote("JE", {0}));
    s.add(remoteExit());
    auto d = decode(s.unframed());
    EXPECT_TRUE(hasProblem(d.job, "garbage", "5 bytes")) << problems(d.job);
    EXPECT_EQ(d.job.text, "");
    EXPECT_FALSE(d.job.sheet.asked);
}

// ---- dots ----

TEST(Dots, TwoPagesPlaceEveryDotOfTheirTables) {
    auto d = decode(twoPageJob().framed());
    EXPECT_TRUE(d.job.problems.empty()) << problems(d.job);
    EXPECT_TRUE(d.job.complete);
    ASSERT_EQ(d.pages.size(), 2u);
    EXPECT_EQ(dots(d.pages[0]), expected(kPage1));
    EXPECT_EQ(dots(d.pages[1]), expected(kPage2));
    for (const auto& p : d.pages) {
        EXPECT_EQ(p.widthDots, 720);
        EXPECT_EQ(p.lengthDots, 180);
        EXPECT_EQ(p.hUnit, 720);
        EXPECT_EQ(p.vUnit, 360);
        EXPECT_EQ(p.collisions, 0u);
        EXPECT_EQ(p.outside, 0u);
    }
    EXPECT_EQ(d.job.pages[0].copies, 1);
    EXPECT_EQ(d.job.pages[1].copies, 2);
    EXPECT_EQ(d.job.fillers.xon, 16384u);
    EXPECT_EQ(d.job.fillers.ojl, 1u);
    EXPECT_EQ(d.job.fillers.pads, 2u);
    // Dots per plane and size.
    const auto& black = d.pages[0].planes[0];
    EXPECT_EQ(black.name, "black");
    EXPECT_EQ(black.dots[1], 1u);
    EXPECT_EQ(black.dots[2], 1u);
    EXPECT_EQ(black.dots[3], 2u);
}

TEST(Dots, FramedAndUnframedCopiesGiveIdenticalPages) {
    Stream s = twoPageJob();
    auto framed = decode(s.framed(), sim::Framing::Auto, 1000);
    auto unframed = decode(s.unframed(), sim::Framing::Auto, 7);
    ASSERT_EQ(framed.pages.size(), 2u);
    ASSERT_EQ(unframed.pages.size(), 2u);
    EXPECT_EQ(unframed.job.framing, "unframed");
    EXPECT_TRUE(unframed.job.problems.empty()) << problems(unframed.job);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(dots(framed.pages[i]), dots(unframed.pages[i]));
    EXPECT_EQ(names(unframed.job).size() + 10, names(framed.job).size()); // the control frames
}

TEST(Dots, TwiceWrittenDotCollidesAndDotsPastThePageAreCounted) {
    Stream s;
    jobHeader(s, false);
    s.add(esc('C', le32(180))).add(esc('S', cat({le32(360), le32(180)}))).add(esc('l', le32(0)));
    s.add(esc('c', cat({le32(kTop), le32(200)}))).add(esc('D', {0x40, 0x38, 0x50, 0x28})).add(esc('m', {65}));
    s.add(esc('v', le32(-kHeadStart)));
    Bytes line(kLineBytes, 0);
    line[0] = 0xC0; // dot 0, value 3
    s.add(raster(0, 2, kLineBytes, {line}));
    s.add(esc('v', le32(0))); // the repeat feed: the same place again
    line[0] = 0x40;
    s.add(raster(0, 2, kLineBytes, {line}));
    // Past the right edge (x = 719 + 2) and above the top (nozzle 0 one feed up).
    s.add(esc('$', le32(719))).add(raster(2, 2, kLineBytes, {Bytes{0x30, 0, 0, 0, 0, 0, 0, 0}}));
    s.add(esc('v', le32(-10))).add(raster(4, 2, kLineBytes, {Bytes{0xC0, 0, 0, 0, 0, 0, 0, 0}}));
    s.add({0x0C});
    jobEnd(s);
    auto d = decode(s.framed());
    ASSERT_EQ(d.pages.size(), 1u);
    const auto& p = d.pages[0];
    EXPECT_EQ(p.collisions, 1u);
    ASSERT_EQ(p.firstCollisions.size(), 1u);
    EXPECT_EQ(p.firstCollisions[0].plane, "black");
    EXPECT_EQ(p.firstCollisions[0].x, 0);
    EXPECT_EQ(p.firstCollisions[0].y, 0);
    EXPECT_EQ(p.firstCollisions[0].pass, 2);
    EXPECT_EQ(p.outside, 2u);
    EXPECT_EQ((dots(p)[{"black", 0, 0}]), 3);
    EXPECT_EQ(p.planes[0].dots[3] + p.planes[0].dots[1], 2u);
}

TEST(Dots, OneBitRasterIsTheLargestDot) {
    Stream s;
    jobHeader(s, false);
    s.add(esc('C', le32(180))).add(esc('l', le32(0))).add(esc('c', cat({le32(20), le32(200)})));
    s.add(esc('D', {0x40, 0x38, 0x50, 0x28})).add(esc('m', {34})).add(esc('v', le32(20)));
    s.add(raster(1, 1, 2, {Bytes{0x81, 0x01}})).add(esc('K', {0, 1})).add({0x0C});
    jobEnd(s);
    auto d = decode(s.unframed());
    ASSERT_EQ(d.pages.size(), 1u);
    // Head start -20 for mode 34, fed 20 down to the paper's edge; dots two units apart.
    DotMap want = {{{"magenta", 0, 0}, 3}, {{"magenta", 14, 0}, 3}, {{"magenta", 30, 0}, 3}};
    EXPECT_EQ(dots(d.pages[0]), want);
    // Without S the width is that of the widest data.
    EXPECT_EQ(d.pages[0].widthDots, 31);
    // After the page's first raster command the colour command is the edge command.
    EXPECT_EQ(names(d.job)[names(d.job).size() - 6], "ESC ( K edge");
}

// A page's lines count from the paper's top edge whatever its top margin says: the margin is how far
// above the edge the head may print, not where the page begins.
TEST(Dots, TheTopMarginDoesNotMoveThePage) {
    for (int top : {-20, 0, 20}) {
        SCOPED_TRACE(top);
        Stream s;
        jobHeader(s, false);
        s.add(esc('C', le32(180))).add(esc('S', cat({le32(360), le32(180)}))).add(esc('l', le32(0)));
        s.add(esc('c', cat({le32(top), le32(200)}))).add(esc('D', {0x40, 0x38, 0x50, 0x28})).add(esc('m', {65}));
        s.add(esc('v', le32(-kHeadStart))).add(raster(0, 2, kLineBytes, {Bytes{0xC0, 0, 0, 0, 0, 0, 0, 0}}));
        s.add({0x0C});
        jobEnd(s);
        auto d = decode(s.unframed());
        ASSERT_EQ(d.pages.size(), 1u);
        EXPECT_EQ(dots(d.pages[0]), (DotMap{{{"black", 0, 0}, 3}}));
        EXPECT_EQ(d.pages[0].outside, 0u);
    }
}

// ---- bad data ----

TEST(BadData, RasterFaultsAreReportedAndDecodingGoesOn) {
    struct Case {
        const char* name;
        Bytes raster;
        const char* kind;
        const char* words;
    } cases[] = {
        {"too wide", cat({{0x1B, 0x69, 0, 0, 2}, le16(40000), le16(1)}), "raster", "above 32767"},
        {"unknown code", raster(9, 2, 1, {Bytes{0xC0}}), "raster", "colour code 9"},
        {"beyond the nozzles", raster(0, 2, 1, std::vector<Bytes>(181, Bytes{0})), "raster", "181 lines"},
        {"no carriage return", cat({{0x1B, 0x69, 0, 0, 2}, le16(1), le16(1), {0x00}}), "raster",
         "carriage return"},
        {"overshoot", cat({{0x1B, 0x69, 0, 1, 2}, le16(2), le16(1), {0xFC, 0xFF, 0x0D}}), "raster",
         "past its length"},
        {"bad bits", cat({{0x1B, 0x69, 0, 0, 7}, le16(1), le16(1), {0x00, 0x0D}}), "raster", "bits 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        jobHeader(s, false);
        s.add(esc('C', le32(180))).add(esc('S', cat({le32(360), le32(180)}))).add(esc('l', le32(0)));
        s.add(esc('c', cat({le32(0), le32(200)})))
            .add(esc('D', {0x40, 0x38, 0x50, 0x28}))
            .add(esc('m', {65}));
        s.add(esc('v', le32(41)));
        s.add(c.raster);
        s.add(raster(2, 2, 1, {Bytes{0x80}})).add({0x0C});
        jobEnd(s);
        auto d = decode(s.framed());
        EXPECT_TRUE(hasProblem(d.job, c.kind, c.words)) << problems(d.job);
        ASSERT_EQ(d.pages.size(), 1u);
        // The raster after it is still placed.
        EXPECT_EQ((dots(d.pages[0])[{"cyan", 0, 0}]), 2) << problems(d.job);
    }
    // The unknown code gets a plane of its own.
    Stream s;
    jobHeader(s, false);
    s.add(esc('C', le32(180))).add(esc('D', {0x40, 0x38, 0x50, 0x28})).add(esc('m', {65}));
    s.add(esc('v', le32(41))).add(raster(9, 2, 1, {Bytes{0xC0}})).add({0x0C});
    auto d = decode(s.unframed());
    ASSERT_EQ(d.pages.size(), 1u);
    EXPECT_EQ(d.pages[0].planes.back().name, "code-9");
    EXPECT_EQ(d.pages[0].planes.back().dots[3], 1u);
}

TEST(BadData, GarbageAndUnknownCommandsBetweenPagesAreReportedWithOffsets) {
    Stream clean = twoPageJob(false);
    auto good = decode(clean.unframed());
    ASSERT_EQ(good.pages.size(), 2u);
    // Just after page 1's form feed.
    Bytes data = clean.unframed();
    size_t at = 0;
    for (const auto& e : good.job.commands)
        if (e.name == "FF") {
            at = e.offset + 1;
            break;
        }
    ASSERT_GT(at, 0u);
    Bytes junk = cat({{'g', 'a', 'r', 'b', 'a', 'g', 'e', 0xFF, 0x80}, esc('Z', {1, 2, 3})});
    data.insert(data.begin() + static_cast<long>(at), junk.begin(), junk.end());
    auto d = decode(data);
    ASSERT_GE(d.job.problems.size(), 2u);
    EXPECT_EQ(d.job.problems[0].kind, "garbage");
    EXPECT_EQ(d.job.problems[0].offset, at);
    EXPECT_EQ(d.job.problems[1].kind, "unknown");
    EXPECT_EQ(d.job.problems[1].offset, at + 9);
    ASSERT_EQ(d.pages.size(), 2u);
    EXPECT_EQ(dots(d.pages[0]), dots(good.pages[0]));
    EXPECT_EQ(dots(d.pages[1]), dots(good.pages[1]));
}

// Streams the fuzzer found: each once crashed the decoder.
TEST(BadData, StreamsThatOnceCrashedDecode) {
    Bytes start = cat({{0x1B, 0x40, 0x1B, 0x40}, esc('G', {1})});
    Bytes page = cat({esc('C', le32(90)), esc('D', {0x40, 0x38, 0x50, 0x28}), esc('m', {65})});
    Bytes line = {0xC0};
    struct Case {
        const char* name;
        Stream stream;
        const char* kind;
        const char* words;
    } cases[] = {
        {"job end frame inside a raster command",
         Stream()
             .add(start)
             .add(esc('U', {10}))
             .add(page)
             .add(cat({{0x1B, 0x69, 0, 0, 2}, le16(1), le16(2), line}))
             .frame(1)
             .add(cat({line, {0x0D}})),
         "order", "page ended by job end without a form feed"},
        {"units below one per inch",
         Stream().add(start).add(esc('U', {4, 4, 2, 1, 0})).add(page).add(raster(0, 2, 1, {line})),
         "malformed", "ESC ( U with 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decode(c.stream.framed(), sim::Framing::Auto, 3);
        EXPECT_TRUE(hasProblem(d.job, c.kind, c.words)) << problems(d.job);
        EXPECT_EQ(d.job.pages.size(), 1u);
    }
}

// A settings delivery: one reset and remote blocks only. Its header is no job header, until a print
// command shows the stream is a job after all.
TEST(BadData, RemoteBlocksAloneRaiseNoOrderProblem) {
    auto block = [](Stream& s) {
        s.add({0x1B, 0x40}).add(remoteEntry()).add(remote("EX", {0, 0, 0, 0, 0x2C, 0x00, 0x01}));
        s.add(remote("DD", {0, 0x60, 0x01, 0xFB, 0})).add(remote("SV", {})).add(remoteExit());
        s.add({0x1B, 0x40}).add(remoteEntry()).add(remote("JE", {0})).add(remoteExit());
    };
    Stream alone;
    block(alone);
    auto d = decode(alone.unframed());
    EXPECT_TRUE(d.job.problems.empty()) << problems(d.job);
    EXPECT_TRUE(d.job.pages.empty());

    Stream job;
    block(job);
    job.add(esc('G', {1}));
    auto j = decode(job.unframed());
    EXPECT_TRUE(hasProblem(j.job, "order", "ESC ( R where ESC @ belongs")) << problems(j.job);
}

// A page the driver feeds out blank ends with its form feed right after its page start; a page start
// cut short by a form feed is still out of order.
TEST(BadData, ABlankPageEndsWithItsFormFeedAfterAWholePageStart) {
    Stream blank;
    jobHeader(blank, false);
    blank.add(esc('C', le32(180))).add(esc('S', cat({le32(360), le32(180)}))).add(esc('l', le32(0)));
    blank.add(esc('c', cat({le32(kTop), le32(200)})));
    blank.add(esc('D', {0x40, 0x38, 0x50, 0x28})).add(esc('m', {65})).add(esc('e', {0, 20}));
    blank.frame(3).add({0x0C}).frame(4);
    jobEnd(blank);
    auto d = decode(blank.framed());
    EXPECT_TRUE(d.job.problems.empty()) << problems(d.job);
    EXPECT_EQ(d.job.pages.size(), 1u);

    Stream cut;
    jobHeader(cut, false);
    cut.add(esc('C', le32(180))).add(esc('l', le32(0))).add(esc('c', cat({le32(kTop), le32(200)})));
    cut.frame(3).add({0x0C}).frame(4);
    jobEnd(cut);
    auto c = decode(cut.framed());
    EXPECT_TRUE(hasProblem(c.job, "order", "FF where ESC ( D belongs")) << problems(c.job);
}

TEST(BadData, CommandsOutOfOrderAreReported) {
    Bytes resets = {0x1B, 0x40, 0x1B, 0x40};
    Bytes setup = cat({esc('G', {1}), esc('U', {10}), {0x1B, 0x55, 0x00}});
    Bytes margins = cat({esc('l', le32(0)), esc('c', cat({le32(0), le32(0)}))});
    struct Case {
        const char* name;
        Stream stream;
        const char* words;
    } cases[] = {
        {"graphics mode before the resets", Stream().add(esc('G', {1})).add(resets).add(setup),
         "ESC ( G where ESC @ belongs"},
        {"resolution before the margins",
         Stream().add(resets).add(setup).add(esc('C', le32(90))).add(esc('D', {0x40, 0x38, 0x50, 0x28})),
         "ESC ( D where ESC ( l belongs"},
        {"frame 14 alone", Stream().add(resets).add(setup).add(esc('C', le32(90))).frame(14),
         "control frame 14 without its frame 13"},
        {"raster before the print method",
         Stream().add(resets).add(setup).add(esc('C', le32(90))).add(margins).add(raster(0, 2, 1, {{0}})),
         "before the resolution and print method"},
        {"no form feed",
         Stream()
             .add(resets)
             .add(setup)
             .add(esc('C', le32(90)))
             .add(raster(0, 2, 1, {{0}}))
             .add(esc('C', le32(90))),
         "without a form feed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decode(c.stream.framed());
        EXPECT_TRUE(hasProblem(d.job, "order", c.words)) << problems(d.job);
    }
}

TEST(BadData, StreamsCutAtEverySixteenthKeepTheirWholePages) {
    Stream s = twoPageJob();
    for (bool framed : {true, false}) {
        Bytes whole = framed ? s.framed() : s.unframed();
        auto full = decode(whole);
        ASSERT_EQ(full.pages.size(), 2u);
        size_t compared = 0;
        // Every sixteenth of the stream, and of its last part, where the pages' commands are.
        std::vector<size_t> cuts;
        size_t tail = std::min<size_t>(whole.size(), 2500);
        for (size_t k = 1; k < 16; ++k) {
            cuts.push_back(whole.size() * k / 16);
            cuts.push_back(whole.size() - tail + tail * k / 16);
        }
        for (size_t cut : cuts) {
            SCOPED_TRACE(std::to_string(cut) + (framed ? " framed" : " unframed"));
            auto d = decode(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
            EXPECT_FALSE(d.job.complete);
            EXPECT_FALSE(d.job.problems.empty());
            EXPECT_TRUE(hasProblem(d.job, "truncated", "") || hasProblem(d.job, "order", "job end"))
                << problems(d.job);
            for (size_t i = 0; i < d.pages.size() && i < 2; ++i) {
                if (d.pages[i].ejected) {
                    EXPECT_EQ(dots(d.pages[i]), dots(full.pages[i]));
                    ++compared;
                }
            }
        }
        EXPECT_GE(compared, 4u); // the cuts past page 1 keep it whole
    }
}

TEST(BadData, PagesBeyondTheLargestPaperAreRefused) {
    Stream s;
    jobHeader(s, false);
    // 40 inches at 360 per inch; the model's paper ends at 36.
    s.add(esc('C', le32(40 * 360))).add(esc('D', {0x40, 0x38, 0x50, 0x28})).add(esc('m', {65}));
    s.add(raster(0, 2, 1, {Bytes{0xC0}})).add({0x0C});
    jobEnd(s);
    auto d = decode(s.unframed());
    EXPECT_TRUE(hasProblem(d.job, "page", "largest paper")) << problems(d.job);
    EXPECT_TRUE(d.pages.empty());
    ASSERT_EQ(d.job.pages.size(), 1u);
    EXPECT_TRUE(d.job.pages[0].refused);
}

// ---- outputs ----

TEST(Output, JobFolderHoldsImagesThatImageMagickReads) {
    fs::path out = fs::temp_directory_path() / ("sim-out-" + std::to_string(getpid()));
    fs::remove_all(out);
    {
        sim::JobFolder folder(out, model());
        ASSERT_TRUE(folder.ok()) << folder.error();
        sim::Decoder d(model(), sim::Framing::Auto, &folder);
        Bytes data = twoPageJob().framed();
        d.feed(data.data(), data.size());
        d.finish(true);
        // Nothing shows under the final name before the job is whole.
        EXPECT_FALSE(fs::exists(out / "job-0001"));
        ASSERT_TRUE(folder.commit(d.summary())) << folder.error();
    }
    fs::path job = out / "job-0001";
    ASSERT_TRUE(fs::is_directory(job));
    std::vector<std::pair<std::string, std::string>> images = {{"page-001.png", "360 180"},
                                                               {"page-002.png", "360 180"}};
    for (const char* ink : {"black", "magenta", "cyan", "yellow"})
        for (const char* n : {"001", "002"})
            images.push_back({std::string("page-") + n + "-" + ink + ".png", "720 180"});
    for (const auto& [name, size] : images) {
        std::string cmd = "identify -format '%w %h' '" + (job / name).string() + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256] = {};
        size_t n = fread(buf, 1, sizeof buf - 1, p);
        int status = pclose(p);
        EXPECT_EQ(status, 0) << name << ": " << buf;
        EXPECT_EQ(std::string(buf, n), size) << name;
    }
    // The plane shows each dot as 255 - 85 x value: the largest black dot of page 1 at (0, 0).
    std::string cmd =
        "convert '" + (job / "page-001-black.png").string() + "' -format '%[fx:int(255*p{0,0}.r)]' info:";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), "0");
    std::ifstream f(job / "summary.json");
    std::stringstream text;
    text << f.rdbuf();
    std::string json = text.str();
    for (const char* key : {"\"framing\": \"framed\"", "\"complete\": true", "\"size_dots\": {\"width\": 720",
                            "\"size_inches\": {\"width\": 1.0000, \"length\": 0.5000}", "\"copies\": 2",
                            "\"collisions\": {\"count\": 0"})
        EXPECT_NE(json.find(key), std::string::npos) << key;
    // Another program reads it as JSON, where the host has one.
    if (std::system("command -v python3 >/dev/null") == 0) {
        std::string check = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" +
                            (job / "summary.json").string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
    fs::remove_all(out);
}

// ---- model descriptions ----

TEST(Models, EveryModelFileReads) {
    int count = 0;
    for (const auto& e : fs::directory_iterator(kModels)) {
        if (!e.is_regular_file() || e.path().filename() == "maintenance.ini")
            continue; // the test models have their own folder; the family's commands are no model
        std::string error;
        auto m = sim::loadModel(e.path().string(), error);
        ASSERT_TRUE(m) << error;
        EXPECT_EQ(m->inks.size(), 4u);
        EXPECT_EQ(m->codes.size(), 8u);
        for (int key : {32, 33, 34, 35, 65, 67, 69, 70, 71, 72})
            EXPECT_TRUE(m->headStart.count(key)) << e.path() << " " << key;
        ++count;
    }
    EXPECT_EQ(count, 3);
}

TEST(Models, UnknownKeysAreRefusedWithTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[model]\nname = X\ncolour = 3\n", "line 3: unknown key colour"},
        {"[model]\nname = X\n[extras]\n", "line 3: unknown section [extras]"},
        {"[inks]\nblack = 12345\n", "line 2: bad colour 12345"},
        {"[codes]\n0 = black 0\n", "line 2: ink black not declared"},
        {"[dots]\n4 = 0.5\n", "line 2: dot value"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(sim::parseModel(c.text, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// The print-mode blocks of Modetables (type 4000), by resource id, from the generated resource script.
std::map<int, Bytes> modeBlocks(const fs::path& rc) {
    std::map<int, Bytes> blocks;
    std::ifstream in(rc);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        int id = 0, type = 0;
        std::string name;
        if (!(l >> id >> type >> name) || type != 4000 || name.size() < 2)
            continue;
        std::ifstream f(rc.parent_path() / name.substr(1, name.size() - 2), std::ios::binary);
        blocks[id] = Bytes(std::istreambuf_iterator<char>(f), {});
    }
    return blocks;
}

int16_t i16(const Bytes& b, size_t at) {
    return at + 2 <= b.size() ? static_cast<int16_t>(b[at] | b[at + 1] << 8) : int16_t(-32768);
}
int32_t i32(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? static_cast<int32_t>(static_cast<uint32_t>(b[at]) | b[at + 1] << 8 |
                                                     b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24)
                              : INT32_MIN;
}

TEST(Models, HeadStartsAgreeWithTheModeTables) {
    // The print-mode blocks carry each mode's nozzle count and paper position at page start.
    fs::path rc = SIM_MODETABLES_RC;
    if (!fs::exists(rc))
        GTEST_SKIP() << rc << " is not generated in this build";
    auto blocks = modeBlocks(rc);
    ASSERT_TRUE(blocks.count(256)) << "no mode index block";
    const Bytes& index = blocks[256];
    int rows = i16(index, 22), nozzles = i16(index, 24), modes = i16(index, 49);
    size_t entries = 55 + 2 * static_cast<size_t>(rows);
    for (size_t k = 0; k < 3; ++k)
        entries += 4 * static_cast<size_t>(static_cast<uint16_t>(i16(index, 33 + 2 * k)));
    entries += static_cast<uint16_t>(i16(index, 39));
    for (size_t k = 0; k < 4; ++k)
        entries += static_cast<uint16_t>(i16(index, 41 + 2 * k));
    for (const auto& e : fs::directory_iterator(kModels)) {
        if (!e.is_regular_file() || e.path().filename() == "maintenance.ini")
            continue; // the test models have their own folder; the family's commands are no model
        SCOPED_TRACE(e.path().filename().string());
        std::string error;
        auto m = sim::loadModel(e.path().string(), error);
        ASSERT_TRUE(m) << error;
        EXPECT_EQ(m->nozzlesPerRow, nozzles);
        for (int i = 0; i < modes; ++i) {
            size_t at = entries + 5 * static_cast<size_t>(i);
            ASSERT_LE(at + 5, index.size());
            int key = index[at], number = index[at + 1] | index[at + 2] << 8;
            ASSERT_TRUE(blocks.count(number)) << "no pass-layout block " << number;
            const Bytes& layout = blocks[number];
            // Version 0 has no extent-record byte: the later fields sit one byte earlier.
            size_t shift = i16(layout, 2) == 0 ? 1 : 0;
            // The variant that names a weave table is the one the mode prints with.
            for (size_t v = 0; v < 5; ++v)
                if (i16(layout, 434 - shift + 8 * v) != -1) {
                    ASSERT_TRUE(m->headStart.count(key)) << "mode key " << key;
                    EXPECT_EQ(m->headStart.at(key), i32(layout, 476 - shift + 4 * v)) << "mode key " << key;
                    break;
                }
        }
    }
}

} // namespace
