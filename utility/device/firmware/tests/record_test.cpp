// The record file reader: records found and checked, the part 1 and part 2 files written (and judged by
// the emulator and by srecord's tools), the items of records and the record sets per memory size.
#include "scx_record_file.h"
#include "vkctl_run.h"

#include "vkr/testing/machine.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;
using namespace romwriter;

namespace {

const fs::path kRecordData = VKR_FIRMWARE_DIR;
using Bytes = std::vector<uint8_t>;

std::string slurpRecord(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string hex2(unsigned v) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", v & 0xFF);
    return t;
}

// One text S-record of the type (address bytes from the type), its checksum right.
std::string srec(int type, uint32_t address, const Bytes& data = {}) {
    int abytes = AddressBytes(static_cast<char>('0' + type));
    unsigned count = static_cast<unsigned>(abytes + data.size() + 1), sum = count;
    std::string t = "S" + std::to_string(type) + hex2(count);
    for (int k = abytes - 1; k >= 0; --k)
        sum += address >> (8 * k) & 0xFF, t += hex2(address >> (8 * k));
    for (uint8_t b : data)
        sum += b, t += hex2(b);
    return t + hex2(~sum) + "\r\n";
}

Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + seed) % 251); // never 0xFF
    return b;
}

const std::string kSwitch = "\x1B\x01@OJL ENTER LANGUAGE = RCC";
const std::string kTrailer = "\x1B\x01\x1B\x01@OJL \r\n@OJL PRINTERRESET EXEC\r\n";

// A record file of these bodies, each with its header code ("1", "Z", "Z1").
std::string recordFile(const std::vector<std::pair<std::string, std::string>>& records, int extra = 0) {
    std::string f = kSwitch;
    for (size_t i = 0; i < records.size(); ++i) {
        size_t length = records[i].second.size() + (i + 1 == records.size() ? extra : 0);
        f += "\x1B\x1D\x55" + records[i].first + ";2;" + std::to_string(length) + ";0}" + records[i].second;
    }
    return f + kTrailer;
}

// The records of a converted file: header text and body, in order.
std::vector<std::pair<std::string, std::string>> convertedRecords(const std::string& f) {
    std::vector<std::pair<std::string, std::string>> out;
    EXPECT_EQ(f.rfind(kSwitch + "\r\n", 0), 0u);
    size_t at = kSwitch.size() + 2;
    while (f.compare(at, 3, "\x1B\x1D\x55") == 0) {
        size_t brace = f.find('}', at);
        std::string head = f.substr(at, brace - at + 1);
        size_t semi = head.find(';', 5);
        size_t length = std::stoul(head.substr(7, semi - 7));
        out.push_back({head, f.substr(brace + 1, length)});
        at = brace + 1 + length;
    }
    EXPECT_EQ(f.substr(at), kTrailer);
    return out;
}

// Binary records back to text, one line each.
std::string asText(const std::string& binary) {
    std::string t;
    for (size_t at = 0; at + 3 <= binary.size();) {
        size_t n = static_cast<uint8_t>(binary[at + 2]);
        t += "S";
        t += binary[at + 1];
        for (size_t i = 0; i <= n; ++i)
            t += hex2(static_cast<uint8_t>(binary[at + 2 + i]));
        t += "\r\n";
        at += n + 3;
    }
    return t;
}

int sh(const std::string& command, std::string* output = nullptr) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    std::string out;
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int rc = pclose(p);
    if (output)
        *output = out;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

RecordWork prepared(const std::string& body) {
    RecordWork w;
    EXPECT_EQ(PrepareBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), w), 0) << body;
    return w;
}

// The data lengths and addresses of items, the closing item left out.
std::vector<std::pair<uint32_t, int32_t>> layout(const RecordItems& items) {
    std::vector<std::pair<uint32_t, int32_t>> out;
    for (size_t i = 0; i + 1 < items.items.size(); ++i) {
        const uint8_t* h = items.items[i].header;
        out.push_back({uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7],
                       items.items[i].dataLength});
    }
    return out;
}

struct Records : ::testing::Test {
    vkr::testing::Machine m;
    std::string file(const std::string& name, const std::string& bytes) {
        put(m.root() / name, bytes);
        return (m.root() / name).string();
    }
};

} // namespace

TEST(RecordBodies, ClassesAndResplits) {
    const Bytes d = pattern(200);
    std::string s2 = srec(2, 0x1000, d) + srec(2, 0x10C8, d) + srec(2, 0x1190, d);
    RecordWork w = prepared(srec(0, 0, {'h'}) + s2 + srec(8, 0x1000));
    ASSERT_EQ(w.addressClass, kClass24);
    ASSERT_EQ(w.index.size(), 4u);
    const std::pair<uint32_t, size_t> want[] = {{0x1000, 250}, {0x10FA, 250}, {0x11F4, 100}, {0x1000, 0}};
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* r = w.records().data() + w.index[i].start;
        EXPECT_EQ(RecordAddress(r), want[i].first) << i;
        EXPECT_EQ(RecordDataLength(r), want[i].second) << i;
    }
    EXPECT_EQ(w.records()[w.index[0].start + 2], 254) << "a full S2 record";
    RecordWork w3 = prepared(srec(3, 0x100000, pattern(200)) + srec(3, 0x1000C8, pattern(200)) + srec(7, 0));
    ASSERT_EQ(w3.index.size(), 3u);
    EXPECT_EQ(w3.records()[w3.index[0].start + 2], 255) << "a full S3 record";
    EXPECT_EQ(RecordDataLength(w3.records().data() + w3.index[1].start), 150u);

    auto classOf = [](const std::string& body) {
        return ClassifySRecords(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    };
    EXPECT_EQ(classOf(s2 + srec(8, 0) + srec(8, 0)), kClassNone) << "two S8";
    EXPECT_EQ(classOf(s2 + srec(8, 0) + srec(2, 0x2000, d)), kClassNone) << "S2 data after the S8";
    EXPECT_EQ(classOf(s2 + srec(8, 0) + srec(5, 3)), kClass24) << "S5 anywhere";
    EXPECT_EQ(classOf(srec(1, 0, d) + srec(9, 0) + "S4"), kClassNone);
    EXPECT_EQ(classOf(srec(1, 0, d) + srec(8, 0)), kClassNone) << "mixed sizes";

    // An S1 body keeps its records as they are, a lower-case 's' made 'S'.
    std::string s1 = srec(1, 0x0100, pattern(32)) + srec(1, 0x0120, pattern(16)) + srec(9, 0x0100);
    s1[0] = 's';
    RecordWork w1 = prepared(s1);
    ASSERT_EQ(w1.addressClass, kClass16);
    ASSERT_EQ(w1.index.size(), 3u);
    EXPECT_EQ(w1.records()[0], 'S');
    EXPECT_EQ(RecordDataLength(w1.records().data() + w1.index[0].start), 32u);
    EXPECT_EQ(asText(std::string(w1.records().begin(), w1.records().end())), "S" + s1.substr(1));

    std::string wrong = srec(2, 0x1000, d) + srec(8, 0);
    wrong[wrong.find("\r\n") - 1] ^= 1;
    RecordWork bad;
    EXPECT_EQ(PrepareBody(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size(), bad), 520) << "checksum";
    std::string cut = srec(2, 0x1000, d).substr(0, 40) + srec(8, 0);
    EXPECT_EQ(PrepareBody(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), bad), 520) << "count past the record";
}

TEST(RecordItemsTest, SizesGapsAndPacking) {
    RecordItems items;
    ASSERT_TRUE(BuildItems(prepared(srec(3, 0x20000, pattern(250)) + [] {
        std::string t;
        for (uint32_t a = 0x20000 + 250; a < 0x20000 + 5000; a += 250)
            t += srec(3, a, pattern(250));
        return t;
    }() + srec(7, 0)),
                           2048 - 10, ItemDropping::Packed, items));
    ASSERT_EQ(items.items.size(), 4u);
    const int counts[] = {2043, 2043, 929, 5};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(items.items[i].header[2] << 8 | items.items[i].header[3], counts[i]) << i;
    EXPECT_EQ(items.items[0].header[1], 'C');
    EXPECT_EQ(items.items[3].header[1], 'X');
    EXPECT_EQ(std::string(items.items[3].header + 4, items.items[3].header + 8), std::string(4, '\0'));
    EXPECT_EQ(items.dataBytes, 5000);
    EXPECT_EQ(items.totalLength, 5000 + 4 * 9);
    Bytes all = items.AllBytes();
    uint32_t sum = 0;
    for (uint8_t b : all)
        sum += b;
    EXPECT_EQ(items.byteSum, static_cast<int32_t>(sum));
    // Each checksum: the one's complement of count, address and data.
    unsigned s = 0;
    for (size_t k = 2; k < 8 + 2038; ++k)
        s += all[k];
    EXPECT_EQ(all[8 + 2038], static_cast<uint8_t>(~s));

    auto with = [](size_t run, size_t before, bool tail = false) {
        Bytes d = pattern(before);
        d.insert(d.end(), run, 0xFF);
        Bytes after = pattern(20, 3);
        if (!tail)
            d.insert(d.end(), after.begin(), after.end());
        return srec(2, 0x4000, d) + srec(8, 0);
    };
    ASSERT_TRUE(BuildItems(prepared(with(9, 40)), 2038, ItemDropping::Plain, items));
    EXPECT_EQ(layout(items), (std::vector<std::pair<uint32_t, int32_t>>{{0x4000, 69}})) << "nine are sent";
    ASSERT_TRUE(BuildItems(prepared(with(10, 40)), 2038, ItemDropping::Plain, items));
    EXPECT_EQ(layout(items), (std::vector<std::pair<uint32_t, int32_t>>{{0x4000, 40}, {0x4000 + 50, 20}}));
    ASSERT_TRUE(BuildItems(prepared(with(23, 40)), 2038, ItemDropping::Packed, items));
    EXPECT_EQ(layout(items).size(), 1u) << "packing leaves out runs of 24 or more";
    ASSERT_TRUE(BuildItems(prepared(with(30, 3)), 2038, ItemDropping::Packed, items));
    EXPECT_EQ(layout(items), (std::vector<std::pair<uint32_t, int32_t>>{{0x4000, 4}, {0x4000 + 32, 21}}))
        << "a 4-byte piece, a 28-byte gap";
    ASSERT_TRUE(BuildItems(prepared(with(30, 4)), 2038, ItemDropping::Packed, items));
    EXPECT_EQ(layout(items), (std::vector<std::pair<uint32_t, int32_t>>{{0x4000, 4}, {0x4000 + 34, 20}}));
    ASSERT_TRUE(BuildItems(prepared(with(5, 40, true)), 2038, ItemDropping::Plain, items));
    EXPECT_EQ(layout(items), (std::vector<std::pair<uint32_t, int32_t>>{{0x4000, 40}})) << "an erased tail";
    ASSERT_TRUE(BuildItems(prepared(with(5, 40, true)), 2038, ItemDropping::None, items));
    EXPECT_EQ(layout(items), (std::vector<std::pair<uint32_t, int32_t>>{{0x4000, 45}})) << "packing flag 0";
}

TEST_F(Records, HeadersPackingAndFaults) {
    std::string body = srec(2, 0x1000, pattern(64)) + srec(8, 0);
    CScxRecordFile r;
    ASSERT_EQ(r.LoadRecords(file("a.rcc", recordFile({{"Z", body}, {"Z1", body}, {"1", body}}))), 0);
    ASSERT_EQ(r.RecordCount(), 3);
    EXPECT_EQ(r.Record(0).packing, 0);
    EXPECT_EQ(r.Record(1).packing, 1);
    EXPECT_EQ(r.Record(2).packing, 1);
    EXPECT_EQ(r.Record(0).bodyLength, body.size());

    EXPECT_EQ(PartFileName("C:\\fw\\image.rcc", "b.rcc"), "C:\\fw\\imageb.rcc");
    EXPECT_EQ(PartFileName("C:\\fw\\image.rcc", "s.rcc"), "C:\\fw\\images.rcc");
    EXPECT_EQ(PartFileName("a.rcc", "b.rcc"), "");

    EXPECT_EQ(CScxRecordFile().LoadRecords((m.root() / "missing.rcc").string()), 1);
    EXPECT_EQ(CScxRecordFile().LoadRecords(file("past.rcc", recordFile({{"1", body}, {"1", body}}, 40))), 521)
        << "a body past the end of the file";
    EXPECT_EQ(CScxRecordFile().LoadRecords(file("zero.rcc", kSwitch + "\x1B\x1D\x55" "1;2;0;0}" + body + kTrailer)),
              521);
    std::string image = file("image.rcc", body);
    EXPECT_EQ(CScxRecordFile().LoadRecords(image), 519);
    EXPECT_EQ(CScxRecordFile().WriteBinaryRecordFile(image), 519) << "no language switch";
    EXPECT_FALSE(fs::exists(m.root() / "imageb.rcc"));
    std::string noTrailer = recordFile({{"1", body}});
    EXPECT_EQ(CScxRecordFile().LoadRecords(file("t.rcc", noTrailer.substr(0, noTrailer.size() - 10))), 519);

    // A path of five characters or less would be its own output: refused, nothing made.
    fs::path here = fs::current_path();
    fs::current_path(m.root());
    put("a.rcc", recordFile({{"1", body}}));
    {
        CScxRecordFile s;
        EXPECT_EQ(s.WritePacketFile("a.rcc"), 519);
        EXPECT_EQ(s.Part1Path(), "");
        EXPECT_EQ(slurpRecord("a.rcc"), recordFile({{"1", body}})) << "the record file as it was";
    }
    fs::current_path(here);
}

// Every record file of the generated data: the part files equal the generator's and the emulator takes
// them; each bad one gives the code its manifest line names.
TEST_F(Records, GeneratedRecordFilesConvert) {
    struct Good {
        const char* name;
        const char* model;
    } goods[] = {{"fw100", "rcc-level1"}, {"fw102", "rcc-level4"}, {"fw130", "hid-device"}};
    for (const Good& g : goods) {
        std::string path =
            file(std::string(g.name) + ".rcc", slurpRecord(kRecordData / (std::string(g.name) + ".rcc")));
        CScxRecordFile r;
        ASSERT_EQ(r.WritePacketFile(path), 0) << g.name;
        EXPECT_EQ(r.BoardIdText(), "VKRB01") << g.name << ": the last data record";
        ASSERT_EQ(r.WriteBinaryRecordFile(path), 0) << g.name;
        EXPECT_EQ(r.Part1Path(), (m.root() / (std::string(g.name) + "s.rcc")).string());
        EXPECT_EQ(r.Part2Path(), (m.root() / (std::string(g.name) + "b.rcc")).string());
        if (std::string(g.name) == "fw100") {
            EXPECT_EQ(r.BoardIdText(), "VKRB01") << "the first S0 record";
            EXPECT_TRUE(slurpRecord(r.Part1Path()) == slurpRecord(kRecordData / "fw100.part1"))
                << "the generator's part 1 file";
            EXPECT_TRUE(slurpRecord(r.Part2Path()) == slurpRecord(kRecordData / "fw100.part2"))
                << "the generator's part 2 file";
        }
        std::string model = (fs::path(VKR_SOURCE_DIR) / "tools/printer-sim/models/test" / (std::string(g.model) + ".ini")).string();
        for (const std::string& part : {r.Part1Path(), r.Part2Path()}) {
            auto out = vkctltest::run(m, "printer-sim", {"firmware-check", part, "--model", model});
            EXPECT_EQ(out.status, 0) << part << ": " << out.out << out.err;
            EXPECT_EQ(out.out.rfind("taken ", 0), 0u) << out.out;
        }
    }

    std::ifstream manifest(kRecordData / "manifest.txt");
    int seen = 0;
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream s(line);
        std::string kind, name, third;
        s >> kind >> name >> third;
        if ((kind != "bad" && kind != "stream") || name.size() < 4 || name.substr(name.size() - 4) != ".rcc")
            continue;
        CScxRecordFile r;
        std::string path = file(name, slurpRecord(kRecordData / name));
        int32_t code = r.LoadRecords(path);
        if (code == 0)
            code = r.WriteBinaryRecordFile(path);
        if (code == 0)
            code = r.WritePacketFile(path);
        int32_t want = kind == "stream" || third == "85" ? 0 : std::stoi(third);
        EXPECT_EQ(code, want) << name;
        if (third == "85") {
            EXPECT_NE(r.BoardIdText(), "VKRB01") << "another board's id";
        }
        if (name == "records127.rcc") {
            EXPECT_EQ(r.RecordCount(), 127);
        }
        ++seen;
    }
    EXPECT_GE(seen, 6);
}

// srecord's tools judge the part 2 conversion: bodies that srec_cat made go through it and come back
// equal by srec_cmp, and srec_info reads each.
TEST_F(Records, SrecordJudgesThePartTwoConversion) {
    struct Case {
        const char* address;
        int blockSize;
        const char* ranges;
    } cases[] = {{"2", 16, "0x0100 0x0400 -repeat-string 'VK firmware'"},
                 {"3", 32, "0x10000 0x10A00 -repeat-string 'low' -generate 0x12000 0x12345 -repeat-string 'high'"},
                 {"4", 64, "0x200000 0x200800 -repeat-data 1 2 3 -generate 0x300000 0x300100 -constant 0xFF"},
                 {"3", 255 - 5, "0x4000 0x6000 -repeat-string 'S-record'"}};
    int n = 0;
    for (const Case& c : cases) {
        fs::path in = m.root() / ("in" + std::to_string(++n) + ".srec");
        std::string cmd = std::string("srec_cat -generate ") + c.ranges + " -o " + in.string() +
                          " -address-length=" + c.address + " -obs=" + std::to_string(c.blockSize) +
                          " -execution-start-address=0";
        std::string out;
        ASSERT_EQ(sh(cmd, &out), 0) << cmd << ": " << out;
        std::string path = file("gen" + std::to_string(n) + ".rcc", recordFile({{"1", slurpRecord(in)}}));
        CScxRecordFile r;
        ASSERT_EQ(r.WriteBinaryRecordFile(path), 0) << cmd;
        auto records = convertedRecords(slurpRecord(r.Part2Path()));
        ASSERT_EQ(records.size(), 1u);
        fs::path back = m.root() / ("back" + std::to_string(n) + ".srec");
        put(back, asText(records[0].second));
        EXPECT_EQ(sh("srec_cmp " + in.string() + " " + back.string(), &out), 0) << cmd << ": " << out;
        EXPECT_EQ(sh("srec_info " + back.string(), &out), 0) << out;
        uint32_t sum = 0;
        for (char ch : records[0].second)
            sum += static_cast<uint8_t>(ch);
        EXPECT_EQ(records[0].first, ConvertedHeader("\x1B\x1D\x55" "1;", static_cast<int32_t>(records[0].second.size()),
                                                    static_cast<int32_t>(sum)));
    }
}

TEST_F(Records, RecordSetsPerMemorySize) {
    std::string body;
    for (uint32_t at = 0; at < 5000; at += 250)
        body += srec(3, 0x100000 + at, pattern(250));
    body += srec(3, 0x1FFF00, {'V', 'K', 'R', 'B', '0', '1', 0, 0}) + srec(7, 0);
    std::string path = file("set.rcc", recordFile({{"1", body}, {"Z", body}}));
    CScxRecordFile r;
    EXPECT_EQ(r.AddRecordSet(2048), 0xFFFF) << "nothing loaded";
    EXPECT_EQ(r.PrepareRecordSet(nullptr, 0), 1);
    ASSERT_EQ(r.PrepareRecordSet(path.c_str(), 0), 0);
    const CSCXFormatRecordInfoManager* set = r.FindRecordSet(2048);
    ASSERT_NE(set, nullptr) << "size 0 means 2048";
    EXPECT_EQ(set->memorySize, 2048);
    ASSERT_EQ(set->entryCount, 2);
    EXPECT_EQ(set->entries[0].itemCount, 5);
    EXPECT_EQ(set->entries[0].dataBytes, 5008);
    EXPECT_EQ(set->totalDataBytes, 2 * 5008);
    EXPECT_EQ(std::string(set->entries[1].headerCommand).substr(0, 7), "\x1B\x1D\x55Z;3;");
    EXPECT_EQ(r.BoardIdText(), "VKRB01");

    fs::remove(path);
    EXPECT_EQ(r.PrepareRecordSet(path.c_str(), 2048), 0) << "the set is there: nothing loaded again";
    EXPECT_EQ(r.FindRecordSet(2048), set);
    EXPECT_EQ(r.PrepareRecordSet(path.c_str(), 4096), 0xFFFF) << "sets of another size are held";
    EXPECT_EQ(r.FindRecordSet(4096), nullptr);
    ASSERT_EQ(r.AddRecordSet(4096), 0);
    const CSCXFormatRecordInfoManager* big = r.FindRecordSet(4096);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->entries[0].itemCount, 4) << "4086 + 914 bytes, the board id, the closing item";
    EXPECT_EQ(r.FindRecordSet(2048), set) << "the first set is unchanged";

    CScxRecordFile empty;
    EXPECT_EQ(empty.PrepareRecordSet(file("none.rcc", kSwitch + kTrailer).c_str(), 0), 519) << "no record";
    std::string erased = srec(3, 0x100000, Bytes(64, 0xFF)) + srec(7, 0);
    CScxRecordFile blank;
    EXPECT_EQ(blank.PrepareRecordSet(file("blank.rcc", recordFile({{"1", erased}})).c_str(), 0), 0xFFFF)
        << "a record without data bytes";
    EXPECT_EQ(blank.FindRecordSet(2048), nullptr);
}

TEST_F(Records, WorkFilesGoEvenReadOnly) {
    std::string path = file("work.rcc", slurpRecord(kRecordData / "fw100.rcc"));
    {
        CScxRecordFile r;
        ASSERT_EQ(r.WritePacketFile(path), 0);
        ASSERT_EQ(r.WriteBinaryRecordFile(path), 0);
        for (const std::string& p : {path, r.Part1Path(), r.Part2Path()})
            ASSERT_TRUE(SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY)) << p;
        r.DeleteWorkFiles();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(m.root() / "works.rcc"));
        EXPECT_FALSE(fs::exists(m.root() / "workb.rcc"));
    }
    path = file("work.rcc", slurpRecord(kRecordData / "fw100.rcc"));
    {
        CScxRecordFile r;
        ASSERT_EQ(r.LoadRecords(path), 0);
    }
    EXPECT_TRUE(fs::exists(path)) << "no conversion, no work files";
    {
        CScxRecordFile r;
        ASSERT_EQ(r.WriteBinaryRecordFile(path), 0);
    }
    EXPECT_FALSE(fs::exists(path)) << "the destructor removes them";
    EXPECT_FALSE(fs::exists(m.root() / "workb.rcc"));
}
