// firmware_gen OUT: writes the firmware test data the printer emulator and the firmware tools are
// tried with: record files (S1, S2 and S3 bodies), their two converted forms, the S2 image, image, web
// and settings blocks, and .rcx packages of every device type and target kind, each good one with the
// flash image it leaves (<name>.image.srec), and bad ones, each named in manifest.txt with the code the
// update library must give. Written from the formats alone; the same bytes every run.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The family's flash, as the models describe it.
constexpr uint32_t kFlashBase = 0, kFlashSize = 0x200000, kVersionAddress = 0x10000, kVersionLength = 16,
                   kBoardIdAddress = 0x1FFF00;
constexpr char kBoardId[] = "VKRB01";

void append(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

uint32_t crc32(const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// A fixed pseudo-random sequence, so that every run writes the same bytes.
struct Noise {
    uint32_t s;
    uint8_t next() {
        s = s * 1103515245u + 12345u;
        return static_cast<uint8_t>(s >> 16);
    }
    Bytes take(size_t n) {
        Bytes b(n);
        for (auto& c : b) {
            c = next();
            if (c == 0xFF)
                c = 0xFE; // runs of the erased value only where they are put on purpose
        }
        return b;
    }
};

struct Segment {
    uint32_t address;
    Bytes data;
};

// One record of a record file: its code, the address size of its S-records, its data, an S0 text.
struct Record {
    std::string code;
    int type; // 1, 2 or 3
    std::vector<Segment> segments;
    std::string s0;
};

std::string hex2(unsigned v) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", v & 0xFF);
    return t;
}

// One S-record as text: "S", type, count, address, data, checksum.
std::string srecord(int type, uint32_t address, const uint8_t* p, size_t n) {
    int abytes = type == 0 || type == 1 || type == 9 || type == 5 ? 2 : type == 2 || type == 8 ? 3 : 4;
    unsigned count = static_cast<unsigned>(abytes + n + 1);
    unsigned sum = count;
    std::string t = "S" + std::to_string(type) + hex2(count);
    for (int k = abytes - 1; k >= 0; --k) {
        unsigned b = address >> (8 * k) & 0xFF;
        sum += b;
        t += hex2(b);
    }
    for (size_t i = 0; i < n; ++i) {
        sum += p[i];
        t += hex2(p[i]);
    }
    return t + hex2(~sum) + "\r\n";
}

std::string srecordText(const Record& r, uint8_t corruptAt = 0) {
    std::string t;
    if (!r.s0.empty())
        t += srecord(0, 0, reinterpret_cast<const uint8_t*>(r.s0.data()), r.s0.size());
    int n = 0;
    for (const auto& s : r.segments)
        for (size_t i = 0; i < s.data.size(); i += 32) {
            std::string line = srecord(r.type, s.address + static_cast<uint32_t>(i), s.data.data() + i,
                                       std::min<size_t>(32, s.data.size() - i));
            if (corruptAt && ++n == corruptAt)
                line[line.size() - 3] = line[line.size() - 3] == '0' ? '1' : '0'; // the checksum's last digit
            t += line;
        }
    return t + srecord(10 - r.type, 0, nullptr, 0);
}

const std::string kSwitch = "\x1B\x01@OJL ENTER LANGUAGE = RCC";
const std::string kReset = "@OJL PRINTERRESET EXEC";
const std::string kResetLines = std::string("\x1B\x01\x1B\x01@OJL \r\n") + kReset + "\r\n";

std::string recordHead(const Record& r) {
    return "\x1B\x1D\x55" + r.code + ";";
}

struct RecordFileFaults {
    uint8_t badChecksumAt = 0; // corrupt the nth S-record of the first record
    bool shortLast = false;    // the last record's length past the file's end
    bool noTrailer = false;
};

Bytes recordFile(const std::vector<Record>& records, RecordFileFaults f = {}) {
    Bytes out = bytes(kSwitch);
    for (size_t i = 0; i < records.size(); ++i) {
        std::string body = srecordText(records[i], i == 0 ? f.badChecksumAt : 0);
        size_t length = body.size() + (f.shortLast && i + 1 == records.size() ? 4096 : 0);
        append(out, recordHead(records[i]) + "1;" + std::to_string(length) + ";0}");
        append(out, body);
    }
    if (!f.noTrailer)
        append(out, kReset + "\r\n");
    return out;
}

// The binary forms of the converted files: data runs re-split into records of at most 250 bytes.
Bytes binaryRecords(const Record& r) {
    Bytes out;
    int abytes = r.type + 1;
    auto put = [&](char type, uint32_t address, const uint8_t* p, size_t n) {
        uint8_t count = static_cast<uint8_t>(abytes + n + 1);
        Bytes b{'S', static_cast<uint8_t>(type), count};
        unsigned sum = count;
        for (int k = abytes - 1; k >= 0; --k) {
            b.push_back(static_cast<uint8_t>(address >> (8 * k)));
            sum += b.back();
        }
        for (size_t i = 0; i < n; ++i) {
            b.push_back(p[i]);
            sum += p[i];
        }
        b.push_back(static_cast<uint8_t>(~sum));
        out.insert(out.end(), b.begin(), b.end());
    };
    size_t piece = r.type == 1 ? 32 : 250;
    for (const auto& s : r.segments)
        for (size_t i = 0; i < s.data.size(); i += piece)
            put(static_cast<char>('0' + r.type), s.address + static_cast<uint32_t>(i), s.data.data() + i,
                std::min(piece, s.data.size() - i));
    put(static_cast<char>('0' + 10 - r.type), 0, nullptr, 0);
    return out;
}

// Items of at most `size` data bytes, runs of ten or more erased bytes inside a segment left out, the
// erased tail of a segment too; then the closing item.
Bytes items(const Record& r, size_t size, int corruptItem = 0) {
    Bytes out;
    int n = 0;
    auto put = [&](char kind, uint32_t address, const uint8_t* p, size_t len) {
        uint16_t count = static_cast<uint16_t>(len + 5);
        Bytes b{'S', static_cast<uint8_t>(kind), static_cast<uint8_t>(count >> 8),
                static_cast<uint8_t>(count)};
        for (int k = 3; k >= 0; --k)
            b.push_back(static_cast<uint8_t>(address >> (8 * k)));
        b.insert(b.end(), p, p + len);
        unsigned sum = 0;
        for (size_t i = 2; i < b.size(); ++i)
            sum += b[i];
        b.push_back(static_cast<uint8_t>(~sum));
        if (corruptItem && ++n == corruptItem)
            b.back() ^= 0x5A;
        out.insert(out.end(), b.begin(), b.end());
    };
    for (const auto& s : r.segments) {
        const Bytes& d = s.data;
        size_t end = d.size();
        while (end > 0 && d[end - 1] == 0xFF)
            --end;
        size_t start = 0;
        while (start < end) {
            size_t stop = start;
            for (;;) {
                while (stop < end && d[stop] != 0xFF)
                    ++stop;
                size_t run = stop;
                while (run < end && d[run] == 0xFF)
                    ++run;
                if (stop >= end || run - stop >= 10)
                    break;
                stop = run;
            }
            for (size_t i = start; i < stop; i += size)
                put('C', s.address + static_cast<uint32_t>(i), d.data() + i, std::min(size, stop - i));
            start = stop;
            while (start < end && d[start] == 0xFF)
                ++start;
        }
    }
    put('X', 0, nullptr, 0);
    return out;
}

// A converted file: the switch with its line end, per record "first five header bytes" "3;" length ";"
// sum "}" and the body, then the reset lines.
template <class Body> Bytes convertedFile(const std::vector<Record>& records, Body body) {
    Bytes out = bytes(kSwitch + "\r\n");
    for (const auto& r : records) {
        Bytes b = body(r);
        uint32_t sum = 0;
        for (uint8_t c : b)
            sum += c;
        std::string head = recordHead(r).substr(0, 5);
        append(out, head + "3;" + std::to_string(b.size()) + ";" + std::to_string(static_cast<int32_t>(sum)) +
                        "}");
        out.insert(out.end(), b.begin(), b.end());
    }
    append(out, kResetLines);
    return out;
}

// What a record set leaves in the erased flash.
Bytes flashOf(const std::vector<Segment>& writes) {
    Bytes f(kFlashSize, 0xFF);
    for (const auto& s : writes)
        std::copy(s.data.begin(), s.data.end(), f.begin() + (s.address - kFlashBase));
    return f;
}

std::vector<Segment> writesOf(const std::vector<Record>& records) {
    std::vector<Segment> w;
    for (const auto& r : records)
        w.insert(w.end(), r.segments.begin(), r.segments.end());
    return w;
}

std::string imageSrec(const std::vector<Segment>& writes) {
    std::string t = srecord(0, 0, reinterpret_cast<const uint8_t*>("flash image"), 11);
    for (const auto& s : writes)
        for (size_t i = 0; i < s.data.size(); i += 32)
            t += srecord(3, s.address + static_cast<uint32_t>(i), s.data.data() + i,
                         std::min<size_t>(32, s.data.size() - i));
    return t + srecord(7, 0, nullptr, 0);
}

std::string digestOf(const std::vector<Segment>& writes) {
    Bytes f = flashOf(writes);
    char t[16];
    std::snprintf(t, sizeof t, "crc32:%08x", crc32(f.data(), f.size()));
    return t;
}

Segment versionBlock(const std::string& version) {
    Bytes b(kVersionLength, 0x00);
    std::copy(version.begin(), version.end(), b.begin());
    return {kVersionAddress, b};
}

// The firmware of one printer: three records, one per address size, the version in its block and the
// board id as the data of the very last data record.
std::vector<Record> firmware(const std::string& version, uint32_t seed, const std::string& s0 = "",
                             const std::string& middleCode = "Z") {
    Noise n{seed};
    Bytes low = n.take(600);
    std::fill(low.begin() + 100, low.begin() + 130, 0xFF); // left out of the items
    std::fill(low.begin() + 300, low.begin() + 309, 0xFF); // too short to be left out
    std::fill(low.end() - 20, low.end(), 0xFF);            // an erased tail
    Record r1{"1", 1, {{0x0100, low}, {0x4000, n.take(300)}}, s0};
    Record r2{middleCode, 2, {versionBlock(version), {0x12000, n.take(3000)}}, ""};
    Record r3{"1", 3, {{0x100000, n.take(1500)}, {kBoardIdAddress, bytes(kBoardId)}}, ""};
    return {r1, r2, r3};
}

// The S2 image of device type 103: an RCC frame header, 7A 85 3D right before the first S2 record.
Bytes image103(const std::string& version, uint32_t seed) {
    Noise n{seed};
    Record r{"", 2, {{0x0400, n.take(2000)}, versionBlock(version), {kBoardIdAddress, bytes(kBoardId)}}, ""};
    Bytes out{0x1B, 0x7C, 0x00, 0x10, 0x00, 'T', 'S', 'T', '1', '0', '3', 0x00, 0x00, 0x7A, 0x85, 0x3D};
    append(out, srecordText(r).substr(0)); // begins with the first S2 record
    append(out, kResetLines);
    return out;
}

// Image and web blocks: magic, version name (16), load address, length, CRC-32, payload.
Bytes block(const char* magic, const std::string& name, uint32_t address, const Bytes& payload) {
    Bytes b(magic, magic + 4);
    Bytes nm(16, 0);
    std::copy(name.begin(), name.end(), nm.begin());
    b.insert(b.end(), nm.begin(), nm.end());
    uint32_t crc = crc32(payload.data(), payload.size());
    for (uint32_t v : {address, static_cast<uint32_t>(payload.size()), crc})
        for (int k = 3; k >= 0; --k)
            b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The settings block: packet-mode entry, reset and remote mode, setting packets, the closing commands.
Bytes settingsBlock() {
    Bytes b = bytes(std::string("\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL     \n", 27));
    append(b, std::string("\x1B\x40\x1B(R\x08\x00\x00REMOTE1", 15));
    const Bytes packets[] = {{0x74, 0x70, 0x05, 0x00, 0x00, 0x4B, 0x52, 0x2E, 0x01},
                             {0x45, 0x58, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x01},
                             {0x45, 0x58, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x10, 0x0E},
                             {0x44, 0x44, 0x05, 0x00, 0x00, 0x60, 0x01, 0xFB, 0x00}};
    for (const auto& p : packets)
        b.insert(b.end(), p.begin(), p.end());
    append(b, std::string(
                  "SV\x00\x00\x1B\x00\x00\x00\x1B\x40\x1B(R\x08\x00\x00REMOTE1JE\x01\x00\x00\x1B\x00\x00\x00",
                  32));
    return b;
}

// A package: the two header lines, sections in order, a form feed, the blocks.
struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

struct PackageBlock {
    Bytes data;
    bool sizeZero = false; // size 0 and the data header after the block
};

// The offsets and sizes of the blocks of the package made last, for the manifest.
std::vector<std::pair<size_t, size_t>> lastBlocks;

Bytes package(const std::vector<Section>& sections, const std::vector<PackageBlock>& blocks,
              bool headerAfterFf = false) {
    std::string t = "RCX\r\nTamlo Orvex OrvexNet Form\r\n";
    for (const auto& s : sections) {
        t += "[" + s.name + "]\r\n";
        for (const auto& [k, v] : s.keys)
            t += k + "=\"" + v + "\"\r\n";
    }
    Bytes out = bytes(t);
    out.push_back(0x0C);
    if (headerAfterFf)
        append(out, "Tamlo Orvex OrvexNet Data");
    lastBlocks.clear();
    for (const auto& b : blocks) {
        lastBlocks.emplace_back(out.size(), b.data.size());
        out.insert(out.end(), b.data.begin(), b.data.end());
        if (b.sizeZero)
            append(out, "Tamlo Orvex OrvexNet Data");
    }
    return out;
}

Section zSection(int n, const std::string& kind, const std::string& version, const Bytes& data,
                 const std::string& tmpl = "", bool sizeZero = false) {
    Section s{"Z_" + std::to_string(n), {{"1", kind}, {"3", version}}};
    if (!tmpl.empty())
        s.keys.push_back({"4", tmpl});
    s.keys.push_back({"5", sizeZero ? "0" : std::to_string(data.size())});
    return s;
}

Section aPrinter(const std::string& model, const std::string& family) {
    return {"A", {{"1", "1"}, {"2", "3"}, {"3", model}, {"5", family}}};
}

const Section kB{"B", {{"1", "FALSE"}, {"3", "2"}, {"4", "30"}}};

Section ePrinter(int deviceType, int e3, const std::vector<std::string>& lines = {},
                 const std::string& key = "") {
    Section e{"E", {{"1", "1"}, {"2", std::to_string(deviceType)}, {"3", std::to_string(e3)}}};
    if (!key.empty())
        e.keys.push_back({"4", key});
    if (!lines.empty()) {
        e.keys.push_back({"5", std::to_string(lines.size())});
        for (size_t i = 0; i < lines.size(); ++i)
            e.keys.push_back({"5." + std::to_string(i + 1), lines[i]});
    }
    return e;
}

class Writer {
public:
    explicit Writer(fs::path out) : out_(std::move(out)) {}
    bool file(const std::string& name, const Bytes& b) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".rcx")
            for (size_t i = 0; i < lastBlocks.size(); ++i)
                manifest_ += "block " + name + " " + std::to_string(i) + " " +
                             std::to_string(lastBlocks[i].first) + " " +
                             std::to_string(lastBlocks[i].second) + "\n";
        std::ofstream f(out_ / name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        if (!f.flush()) {
            std::fprintf(stderr, "firmware_gen: cannot write %s\n", (out_ / name).c_str());
            ok_ = false;
        }
        return ok_;
    }
    // A good package: the package, the stream its endpoint takes, the image it leaves.
    void good(const std::string& name, const Bytes& rcx, const std::string& pushName, const Bytes& push,
              const std::string& endpoint, const std::string& model, const std::string& version,
              const std::vector<Segment>* writes) {
        file(name + ".rcx", rcx);
        if (pushName != name + ".rcx")
            file(pushName, push);
        std::string digest = "-";
        if (writes) {
            std::string s = imageSrec(*writes);
            file(name + ".image.srec", Bytes(s.begin(), s.end()));
            digest = digestOf(*writes);
        }
        manifest_ += "good " + name + " " + pushName + " " + endpoint + " " + model + " " + version + " " +
                     digest + "\n";
    }
    void stream(const std::string& name, const Bytes& b, const std::string& version,
                const std::vector<Segment>& writes) {
        file(name, b);
        manifest_ += "stream " + name + " - - - " + version + " " + digestOf(writes) + "\n";
    }
    // A bad file and the code the update library gives for it.
    void bad(const std::string& name, const Bytes& b, int code, const std::string& why) {
        file(name, b);
        manifest_ += "bad " + name + " " + std::to_string(code) + " " + why + "\n";
    }
    bool finish() {
        file("manifest.txt", bytes(manifest_));
        return ok_;
    }

private:
    fs::path out_;
    std::string manifest_ = "# kind name file endpoint model version digest | bad name code why\n";
    bool ok_ = true;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: firmware_gen OUT\n");
        return 2;
    }
    fs::path out = argv[1];
    std::error_code ec;
    fs::create_directories(out, ec);
    Writer w(out);
    const std::vector<std::string> checks = {"D4:7374010001:4042", "ND4:1B40:00"};

    // The packages of local printers end their block with the data header: the per-printer update takes
    // its image from the form feed up to that header.
    // Device type 100 with a device key: the level-1 printer takes the part 1 file on its parallel port.
    {
        auto fw = firmware("TST2001", 100, kBoardId); // the board id in its S0 record too
        Bytes rf = recordFile(fw);
        Bytes rcx = package({aPrinter("VK-T100", "TST"), kB, ePrinter(100, 0, {}, "12345"),
                             zSection(1, "Firmware", "2001", rf, "", true)},
                            {{rf, true}});
        auto writes = writesOf(fw);
        w.good("fw100", rcx, "fw100.part1", convertedFile(fw, [](const Record& r) { return items(r, 2048); }),
               "lpt", "test/rcc-level1", "TST2001", &writes);
        w.file("fw100.rcc", rf);
        w.file("fw100.part2", convertedFile(fw, binaryRecords));
    }
    // Device type 102 at level 4 (the key the model wants): items sent one by one on the serial line.
    {
        auto fw = firmware("TST2002", 102, "", "Z1");
        Bytes rf = recordFile(fw);
        Bytes rcx = package({aPrinter("VK-T102", "TST"), kB, ePrinter(102, 4, {}, "12345"),
                             zSection(1, "Firmware", "2002", rf, "", true)},
                            {{rf, true}});
        auto writes = writesOf(fw);
        w.good("fw102", rcx, "fw102.transfer",
               convertedFile(fw, [](const Record& r) { return items(r, 2038); }), "com-transfer",
               "test/rcc-level4", "TST2002", &writes);
        w.file("fw102.rcc", rf);
        // The same transfer with one item's checksum wrong: answered 0x7F.
        w.bad("fw102-bad-item.transfer",
              convertedFile(fw, [](const Record& r) { return items(r, 2038, r.type == 2 ? 2 : 0); }), 568,
              "item-checksum-wrong");
    }
    // Device type 103: the S2 image with its frame header.
    {
        Bytes img = image103("TST2003", 103);
        Noise n{103};
        std::vector<Segment> writes{
            {0x0400, n.take(2000)}, versionBlock("TST2003"), {kBoardIdAddress, bytes(kBoardId)}};
        Bytes rcx = package({aPrinter("VK-T103", "TST"), kB, ePrinter(103, 0, {}, "12345"),
                             zSection(1, "Firmware", "2003", img, "", true)},
                            {{img, true}});
        w.good("fw103", rcx, "fw103.image", img, "usb", "test/s2-image", "TST2003", &writes);
    }
    // Device types 110 and 111: image packages, the image block over the raw port and the packet channel.
    for (int type : {110, 111}) {
        std::string t = std::to_string(type), version = "TST76" + t.substr(1);
        Noise n{static_cast<uint32_t>(type)};
        Bytes payload(kVersionLength, 0x00);
        std::copy(version.begin(), version.end(), payload.begin());
        Bytes rest = n.take(4000);
        payload.insert(payload.end(), rest.begin(), rest.end());
        Bytes blk = block("VKIM", version, kVersionAddress, payload);
        std::vector<Segment> writes{{kVersionAddress, payload}};
        Bytes rcx = package({aPrinter("VK-T" + t, "TST"), kB, ePrinter(type, 1, checks),
                             zSection(1, "Image", "76" + t.substr(1), blk, "", true)},
                            {{blk, true}});
        w.good("img" + t, rcx, "img" + t + ".block", blk, type == 110 ? "raw" : "usb",
               type == 110 ? "test/net-board-a" : "test/net-board-b", version, &writes);
    }
    // Device type 120: the S0 header names the firmware file; the printer takes the part 2 file.
    {
        auto fw = firmware("VKR2120", 120, "VK-R2200 firmware,VKR2200.BSF");
        Bytes rf = recordFile(fw);
        Bytes rcx = package(
            {aPrinter("VK-R2200", "VKR"), kB, ePrinter(120, 3), zSection(1, "Firmware", "2120", rf, "", true)},
            {{rf, true}});
        auto writes = writesOf(fw);
        w.good("fw120", rcx, "fw120.part2", convertedFile(fw, binaryRecords), "usb", "vk-r2200", "VKR2120",
               &writes);
        w.file("fw120.part1", convertedFile(fw, [](const Record& r) { return items(r, 2048); }));
    }
    // Device type 130: the HID side takes the record file in data reports.
    {
        auto fw = firmware("TST2130", 130, "VK-T130 firmware,TST130.BSF");
        Bytes rf = recordFile(fw);
        Bytes rcx = package(
            {aPrinter("VK-T130", "TST"), kB, ePrinter(130, 0), zSection(1, "Firmware", "2130", rf, "", true)},
            {{rf, true}});
        auto writes = writesOf(fw);
        w.good("fw130", rcx, "fw130.rcc", rf, "hid", "test/hid-device", "TST2130", &writes);
    }
    // The settings package: target kind 7, device type 900, one block up to the data header.
    {
        Bytes blk = settingsBlock();
        Bytes rcx = package({{"A", {{"1", "1"}, {"2", "7"}, {"3", "VK-R2210"}, {"5", "XXX"}}},
                             {"B", {{"1", "TRUE"}, {"2", "TRUE"}, {"3", "2"}, {"4", "30"}}},
                             {"C", {{"1", "1"}, {"2", "0"}}},
                             {"E", {{"1", "1"}, {"2", "900"}, {"3", "0"}}},
                             zSection(1, "Firmware", "88888", blk, "%0%1%2%3%4", true)},
                            {{blk, true}});
        w.good("settings900", rcx, "settings900.block", blk, "usb", "vk-r2210", "88888", nullptr);
    }
    // Print-server packages (target kind 1): firmware, web, both.
    {
        auto fw = firmware("01.23", 201);
        Bytes rf = recordFile(fw);
        Noise n{202};
        Bytes web = block("VKWB", "01.05", 0, n.take(2000));
        Section a{"A", {{"1", "1"}, {"2", "1"}, {"6", "2"}, {"7", "291"}, {"8", "5"}}};
        auto writes = writesOf(fw);
        w.good("ps-fw", package({a, zSection(1, "Firmware", "0123", rf)}, {{rf}}), "ps-fw.block", rf,
               "http-firmware", "vk-r2200", "01.23", &writes);
        w.good("ps-web", package({a, zSection(1, "Web", "0105", web)}, {{web}}), "ps-web.block", web,
               "http-web", "vk-r2200", "01.05", nullptr);
        w.file("ps-both.rcx",
               package({a, zSection(1, "Firmware", "0123", rf), zSection(2, "Web", "0105", web)},
                       {{rf}, {web}}));
    }
    // DORVIK packages: class 4 (firmware) and class 2 (the VK-R160 image), with device command checks.
    {
        auto fw = firmware("VKR2400", 240);
        Bytes rf = recordFile(fw);
        Bytes rcx = package({aPrinter("VK-R2200,VK-R2210", "VKR"), kB, ePrinter(120, 3, checks),
                             zSection(1, "Firmware", "2400", rf)},
                            {{rf}});
        auto writes = writesOf(fw);
        w.good("dorvik4", rcx, "dorvik4.block", rf, "raw", "vk-r2200", "VKR2400", &writes);
        // DirectSend: the whole package to the raw port.
        w.good("direct", rcx, "direct.rcx", rcx, "raw", "vk-r2200", "VKR2400", &writes);
        Noise n{160};
        Bytes payload(kVersionLength, 0x00);
        std::string version = "VKR7612";
        std::copy(version.begin(), version.end(), payload.begin());
        Bytes rest = n.take(3000);
        payload.insert(payload.end(), rest.begin(), rest.end());
        Bytes blk = block("VKIM", version, kVersionAddress, payload);
        std::vector<Segment> iw{{kVersionAddress, payload}};
        w.good("dorvik2",
               package({aPrinter("VK-R160", "VKR"), kB, ePrinter(110, 1, checks),
                        zSection(1, "Image", "7612", blk)},
                       {{blk}}),
               "dorvik2.block", blk, "raw", "vk-r2200", version, &iw);
        // Class 3: a block whose version is 88888 on a printer package.
        w.file("class3.rcx", package({aPrinter("VK-T100", "TST"), kB, ePrinter(100, 0),
                                      zSection(1, "Firmware", "88888", rf)},
                                     {{rf}}));
    }
    // 127 records are taken, the 128th is one too many.
    for (int count : {127, 128}) {
        std::vector<Record> rs;
        Noise n{static_cast<uint32_t>(count)};
        for (int i = 0; i < count; ++i)
            rs.push_back({"1", 3, {{static_cast<uint32_t>(0x20000 + i * 64), n.take(40)}}, ""});
        rs[0].segments.push_back(versionBlock("TST0127"));
        rs.back().segments.push_back({kBoardIdAddress, bytes(kBoardId)});
        if (count == 127)
            w.stream("records127.rcc", recordFile(rs), "TST0127", writesOf(rs));
        else
            w.bad("records128.rcc", recordFile(rs), 65535, "128-records");
    }
    // The record file faults.
    {
        auto fw = firmware("TST2009", 9);
        w.stream("fw-plain.rcc", recordFile(fw), "TST2009", writesOf(fw));
        w.bad("srec-checksum.rcc", recordFile(fw, {3, false, false}), 520, "s-record-checksum-wrong");
        w.bad("body-past-end.rcc", recordFile(fw, {0, true, false}), 521, "record-body-past-the-file-end");
        w.bad("no-trailer.rcc", recordFile(fw, {0, false, true}), 519, "no-trailer");
        w.bad("item-checksum.part1",
              convertedFile(fw, [](const Record& r) { return items(r, 2048, r.type == 1 ? 1 : 0); }), 100,
              "item-checksum-wrong");
        // A firmware for another board.
        auto other = fw;
        other[2].segments.back().data = bytes("VKRB99");
        w.bad("other-board.rcc", recordFile(other), 85, "board-id-of-another-board");
    }
    // Packages that the reader refuses, one per parse code.
    {
        auto fw = firmware("TST2010", 10);
        Bytes rf = recordFile(fw);
        Section z = zSection(1, "Firmware", "2010", rf);
        struct Bad {
            const char* name;
            int code;
            std::vector<Section> sections;
        };
        auto a = [](std::vector<std::pair<std::string, std::string>> k) { return Section{"A", k}; };
        std::vector<Bad> bads = {
            {"p64-version", 64, {a({{"1", "2"}, {"2", "3"}, {"3", "VK-T100"}, {"5", "TST"}}), z}},
            {"p65-no-target", 65, {a({{"1", "1"}, {"3", "VK-T100"}, {"5", "TST"}}), z}},
            {"p66-target-4", 66, {a({{"1", "1"}, {"2", "4"}, {"3", "VK-T100"}, {"5", "TST"}}), z}},
            {"p67-no-model", 67, {a({{"1", "1"}, {"2", "3"}, {"5", "TST"}}), z}},
            {"p69-no-family", 69, {a({{"1", "1"}, {"2", "3"}, {"3", "VK-T100"}}), z}},
            {"p70-no-series", 70, {a({{"1", "1"}, {"2", "1"}, {"7", "1"}, {"8", "1"}}), z}},
            {"p71-no-firmware-value",
             71,
             {a({{"1", "1"}, {"2", "1"}, {"6", "2"}, {"8", "1"}}), zSection(1, "Firmware", "0123", rf)}},
            {"p72-no-web-level",
             72,
             {a({{"1", "1"}, {"2", "1"}, {"6", "2"}, {"7", "1"}}), zSection(1, "Web", "0123", rf)}},
            {"p74-no-version",
             74,
             {aPrinter("VK-T100", "TST"), {"Z_1", {{"1", "Firmware"}, {"5", std::to_string(rf.size())}}}}},
            {"p75-template", 75, {aPrinter("VK-T100", "TST"), zSection(1, "Firmware", "2010", rf, "%0!")}},
            {"p76-no-size", 76, {aPrinter("VK-T100", "TST"), {"Z_1", {{"1", "Firmware"}, {"3", "2010"}}}}},
            {"p86-no-e1", 86, {aPrinter("VK-T100", "TST"), {"E", {{"2", "100"}, {"3", "0"}}}, z}},
            {"p87-no-e2", 87, {aPrinter("VK-T100", "TST"), {"E", {{"1", "1"}, {"3", "0"}}}, z}},
            {"p88-no-e3", 88, {aPrinter("VK-T100", "TST"), {"E", {{"1", "1"}, {"2", "100"}}}, z}},
            {"p89-command-line",
             89,
             {aPrinter("VK-T100", "TST"),
              {"E", {{"1", "1"}, {"2", "100"}, {"3", "0"}, {"5", "2"}, {"5.1", "D4:1B40:00"}}},
              z}},
        };
        for (const auto& b : bads)
            w.bad(std::string(b.name) + ".rcx", package(b.sections, {{rf}}), b.code, b.name);
        w.bad("block-past-end.rcx",
              package({aPrinter("VK-T100", "TST"), zSection(1, "Firmware", "2010", Bytes(rf.size() + 100))},
                      {{rf}}),
              76, "block-size-past-the-file-end");
        w.bad("header-after-ff.rcx",
              package({aPrinter("VK-T100", "TST"), zSection(1, "Firmware", "2010", rf, "", true)},
                      {{rf, true}}, true),
              76, "data-header-right-after-the-form-feed");
    }
    return w.finish() ? 0 : 1;
}
