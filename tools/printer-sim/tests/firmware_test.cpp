// The printer's firmware side without a process: the flash, the judge of every generated stream and
// package, the item transfer's status bytes, and the dialogue that carries the transfer.
#include "firmware.h"
#include "rcc_dialogue.h"
#include "replies.h"

#include "vkr/testing/machine.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using sim::Bytes;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes file(const fs::path& p) {
    std::string s = slurp(p);
    return Bytes(s.begin(), s.end());
}

const fs::path kData = SIM_FIRMWARE_DIR;

struct Entry {
    std::string kind, name, file, endpoint, model, version, digest;
    int code = 0;
};

std::vector<Entry> manifest() {
    std::vector<Entry> all;
    std::istringstream in(slurp(kData / "manifest.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream l(line);
        Entry e;
        l >> e.kind >> e.name;
        if (e.kind == "block")
            continue;
        if (e.kind == "bad") {
            e.file = e.name;
            l >> e.code;
        } else {
            l >> e.file >> e.endpoint >> e.model >> e.version >> e.digest;
            if (e.file == "-")
                e.file = e.name;
        }
        all.push_back(e);
    }
    return all;
}

sim::JudgeContext context() {
    sim::JudgeContext c;
    c.boardId = "VKRB01";
    return c;
}

// One item: "S", kind, count, address, data, checksum (wrong when asked).
Bytes item(char kind, uint32_t address, const Bytes& data, bool badSum = false) {
    uint16_t count = static_cast<uint16_t>(data.size() + 5);
    Bytes b{'S',
            static_cast<uint8_t>(kind),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count),
            static_cast<uint8_t>(address >> 24),
            static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address)};
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (size_t i = 2; i < b.size(); ++i)
        sum += b[i];
    b.push_back(static_cast<uint8_t>(~sum ^ (badSum ? 1 : 0)));
    return b;
}

std::string header(const std::vector<Bytes>& items) {
    long long length = 0;
    uint32_t sum = 0;
    for (const auto& i : items) {
        length += static_cast<long long>(i.size());
        for (uint8_t c : i)
            sum += c;
    }
    return "\x1B\x1D\x55Z;3;" + std::to_string(length) + ";" + std::to_string(static_cast<int32_t>(sum)) +
           "}";
}

} // namespace

TEST(Flash, ErasedVersionBlockReadsAsZerosAndTheRecordsReadBack) {
    sim::Flash f(sim::FlashLayout{});
    EXPECT_EQ(f.version(), "00000000");
    EXPECT_FALSE(f.inside(0x1FFFFF, 2));
    EXPECT_FALSE(f.inside(0xFFFFFFFFull, 0x10));
    EXPECT_TRUE(f.inside(0x1FFFF0, 16));
    const std::string v = "VKR2001";
    f.write(0x10000, reinterpret_cast<const uint8_t*>(v.data()), v.size());
    EXPECT_EQ(f.version(), v);
    sim::Flash back(sim::FlashLayout{});
    std::string error;
    ASSERT_TRUE(back.loadSrec(f.srec(), error)) << error;
    EXPECT_EQ(back.digest(), f.digest());
    EXPECT_FALSE(back.loadSrec("S30900200000"
                               "00000000D6\n",
                               error))
        << "a record outside the flash and no S7";
}

// Every good stream and package is taken with its version; every bad one is refused.
TEST(Judge, TakesEveryGoodFileAndRefusesEveryBadOne) {
    auto all = manifest();
    ASSERT_GT(all.size(), 30u);
    for (const auto& e : all) {
        if (e.endpoint == "com-transfer")
            continue; // a transfer, not a stream
        Bytes d = file(kData / e.file);
        sim::Verdict v = sim::judgeStream(d, context(), true);
        if (e.kind == "bad") {
            EXPECT_EQ(v.outcome, sim::Verdict::Refused) << e.file;
            EXPECT_FALSE(v.reason.empty()) << e.file;
            if (e.code >= 64 && e.code <= 89 && e.file.find(".rcx") != std::string::npos) {
                EXPECT_NE(v.reason.find("parse " + std::to_string(e.code)), std::string::npos)
                    << e.file << ": " << v.reason;
            }
            continue;
        }
        ASSERT_EQ(v.outcome, sim::Verdict::Taken) << e.file << ": " << v.reason;
        EXPECT_EQ(v.version, e.version) << e.file;
        if (e.kind == "good") {
            sim::Verdict p = sim::judgeStream(file(kData / (e.name + ".rcx")), context(), true);
            EXPECT_EQ(p.outcome, sim::Verdict::Taken) << e.name << ".rcx: " << p.reason;
            EXPECT_EQ(p.version, e.version) << e.name;
        }
        // What has come so far never refuses a good stream.
        for (size_t cut : {d.size() / 3, d.size() - 1})
            EXPECT_NE(sim::judgeStream(Bytes(d.begin(), d.begin() + static_cast<long>(cut)), context(), false)
                          .outcome,
                      sim::Verdict::Refused)
                << e.file << " cut at " << cut;
    }
}

TEST(Judge, TheGeneratorWritesTheSameBytesTwiceAndSrecInfoReadsItsImages) {
    vkr::testing::Machine m;
    fs::path again = m.root() / "again";
    ASSERT_EQ(std::system((std::string(SIM_FIRMWARE_GEN) + " " + again.string()).c_str()), 0);
    size_t files = 0;
    for (const auto& f : fs::directory_iterator(kData)) {
        ++files;
        EXPECT_EQ(slurp(f.path()), slurp(again / f.path().filename())) << f.path().filename();
        if (f.path().extension() == ".srec") {
            std::string cmd = "srec_info " + f.path().string() + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
    EXPECT_EQ(files,
              static_cast<size_t>(std::distance(fs::directory_iterator(again), fs::directory_iterator())));
}

// One case per status byte the printer answers an item with.
TEST(RccTransfer, EachStatusByteHasItsCause) {
    const Bytes data(16, 0x5A);
    struct Case {
        const char* what;
        std::vector<Bytes> items;
        bool flashFails;
        uint32_t memory;
        uint8_t first, last;
    } cases[] = {
        {"taken", {item('C', 0x1000, data), item('X', 0, {})}, false, 32768, 0x84, 0x84},
        {"checksum", {item('C', 0x1000, data, true), item('X', 0, {})}, false, 32768, 0x7F, 0x7D},
        {"outside", {item('C', 0x1FFFF8, data), item('X', 0, {})}, false, 32768, 0x7E, 0x7D},
        {"too long", {item('C', 0x1000, Bytes(30, 1)), item('X', 0, {})}, false, 39, 0x7D, 0x7D},
        {"flash", {item('C', 0x1000, data), item('X', 0, {})}, true, 32768, 0x04, 0x7D},
        {"board", {item('C', 0x1FFF00, {'X', 'Y'}), item('X', 0, {})}, false, 32768, 0x84, 0x24},
    };
    for (const auto& c : cases) {
        sim::JudgeContext ctx = context();
        ctx.memorySize = c.memory;
        sim::RccTransfer t(ctx);
        ASSERT_EQ(t.header(header(c.items)), 0x84) << c.what;
        EXPECT_EQ(t.item(c.items[0].data(), c.items[0].size(), c.flashFails), c.first) << c.what;
        EXPECT_EQ(t.item(c.items[1].data(), c.items[1].size(), false), c.last) << c.what;
        EXPECT_EQ(t.complete(), c.last == 0x84) << c.what;
    }
    // The closing item's length and sum must be what the header said.
    sim::RccTransfer t(context());
    std::vector<Bytes> items{item('C', 0x1000, data), item('X', 0, {})};
    ASSERT_EQ(t.header(header({items[0]})), 0x84);
    t.item(items[0].data(), items[0].size(), false);
    EXPECT_EQ(t.item(items[1].data(), items[1].size(), false), 0x7D);
    EXPECT_EQ(t.header("\x1B\x1D\x55Z;3;x;1}"), 0x7D);
}

// The transfer as the serial line carries it: the id request, the switch and its status, headers and
// items answered "1", status, 00, the reset that commits; a busy printer answers 01.
TEST(RccTransfer, TheDialogueAnswersAndTheResetCommits) {
    vkr::testing::Machine m;
    sim::DeviceModel model;
    sim::FirmwareStore store(model, m.root());
    sim::State st;
    store.start(st);
    sim::PlainDialogue d(sim::DeviceFacts{&model, "VK-R2200", "MFG:Orvex;", &store, "com", true});
    Bytes out, data;
    auto send = [&](const std::string& s) {
        out.clear();
        d.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), st, out, data);
        return out;
    };
    auto sendBytes = [&](const Bytes& b) { return send(std::string(b.begin(), b.end())); };
    EXPECT_EQ(send("\x1B\x01@OJL ID\r\n").back(), 0x0C);
    EXPECT_EQ(send("\x1B\x01@OJL ENTER LANGUAGE = RCC\r\n"), (Bytes{'1', 0x84, 0}));
    const std::string v = "VKR3001";
    Bytes version(v.begin(), v.end());
    version.resize(16, 0);
    std::vector<Bytes> items{item('C', 0x10000, version), item('C', 0x1FFF00, {'V', 'K', 'R', 'B', '0', '1'}),
                             item('X', 0, {})};
    EXPECT_EQ(send(header(items)), (Bytes{'1', 0x84, 0}));
    for (const auto& i : items)
        EXPECT_EQ(sendBytes(i), (Bytes{'1', 0x84, 0}));
    EXPECT_EQ(store.version(), "1.00") << "nothing is committed before the reset";
    send("\x1B\x01\x1B\x01@OJL \r\n@OJL PRINTERRESET EXEC\r\n");
    EXPECT_EQ(store.version(), v);
    EXPECT_EQ(store.restarts(), 1);
    EXPECT_NE(slurp(m.root() / "flash.srec").find("S3"), std::string::npos);
    // A busy printer says so at the header; nothing changes.
    sim::Fault busy;
    busy.name = "rcc-busy";
    st.faults.push_back(busy);
    send("\x1B\x01@OJL ENTER LANGUAGE = RCC\r\n");
    EXPECT_EQ(send(header(items)), (Bytes{'1', 0x01, 0}));
}

// The printer as the endpoints read it: busy while busy-for runs, the flash kept across runs when the
// state says so, and the component table naming what was taken.
TEST(FirmwareStore, StateFollowsTheFlashAndTheScript) {
    vkr::testing::Machine m;
    fs::path stateFile = m.root() / "state.ini";
    std::ofstream(stateFile)
        << "[firmware]\nbusy-for = 600000\nkeep-flash = yes\n[components]\nMAIN = 01000100\n";
    sim::DeviceModel model;
    sim::PrinterConfig config;
    config.out = m.root() / "out";
    config.device = model;
    {
        sim::Printer printer(config, sim::StateSource(stateFile.string(), nullptr));
        sim::State st = printer.state();
        EXPECT_EQ(st.status, 3);
        EXPECT_EQ(*st.device.version, "1.00");
        EXPECT_EQ(st.net.components[0].second, "01000100");
        sim::Verdict v =
            sim::judgeStream(file(kData / "fw-plain.rcc"), printer.firmware()->context(st), true);
        ASSERT_EQ(v.outcome, sim::Verdict::Taken) << v.reason;
        printer.firmware()->commit(v, "test", st);
        EXPECT_EQ(*printer.state().device.version, "TST2009");
        EXPECT_EQ(printer.state().net.components[0].second, "TST2009");
    }
    // The next run starts from the flash the last one left.
    sim::Printer again(config, sim::StateSource(stateFile.string(), nullptr));
    EXPECT_EQ(*again.state().device.version, "TST2009");
}

// The AID void image: our header with address 0 in front of a print file, its CRC checked; kept whole
// beside the flash, which it does not touch, with no restart; "vi" 03 names it from then on.
TEST(FirmwareStore, TheVoidImageIsKeptApartFromTheFlash) {
    const std::string print = "\x1B@\x1B(R\x08\x00\x00REMOTE1 print data";
    auto voidImage = [&](uint32_t address, bool damaged) {
        Bytes b{'V', 'K', 'A', 'V'};
        std::string name = "R22ABCD0123";
        name.resize(16, '\0');
        b.insert(b.end(), name.begin(), name.end());
        const uint32_t crc = sim::crc32(reinterpret_cast<const uint8_t*>(print.data()), print.size());
        for (uint32_t v : {address, static_cast<uint32_t>(print.size()), crc})
            for (int k = 3; k >= 0; --k)
                b.push_back(static_cast<uint8_t>(v >> (8 * k)));
        b.insert(b.end(), print.begin(), print.end());
        if (damaged)
            b.back() ^= 1;
        return b;
    };
    struct Case {
        uint32_t address;
        bool damaged;
        const char* refusal;
    } const cases[] = {{0, false, ""}, {0, true, "block CRC-32 wrong"}, {0x10000, false, "void image with a load address"}};
    for (const Case& c : cases) {
        sim::Verdict v = sim::judgeStream(voidImage(c.address, c.damaged), context(), true);
        EXPECT_EQ(v.kind, sim::StreamKind::VoidImage);
        EXPECT_EQ(v.outcome == sim::Verdict::Refused ? v.reason : "", c.refusal);
    }

    vkr::testing::Machine m;
    fs::path stateFile = m.root() / "state.ini";
    std::ofstream(stateFile) << "[status]\nstatus = 4\n";
    sim::PrinterConfig config;
    config.out = m.root() / "out";
    config.device = sim::DeviceModel{};
    sim::Printer printer(config, sim::StateSource(stateFile.string(), nullptr));
    const std::string flash = slurp(config.out / "flash.srec");
    ASSERT_FALSE(flash.empty());
    sim::DeviceFacts facts{&*config.device, "VK-R2200", {}, printer.firmware(), "usb", false};
    std::optional<std::chrono::steady_clock::time_point> since;
    auto vi = [&](uint8_t item) {
        std::optional<Bytes> r = sim::dialogueReply(Bytes{'v', 'i', 1, 0, item}, printer.state(), facts, true, since);
        return r ? std::string(r->begin(), r->end()) : std::string();
    };
    EXPECT_EQ(vi(3), "@BDC PS\r\nvi:03:1.00;\x0C");
    sim::StreamIntake intake(*printer.firmware(), "usb", 1 << 20);
    const Bytes stream = voidImage(0, false);
    Bytes passOn;
    EXPECT_EQ(intake.feed(stream.data(), stream.size(), printer.state(), passOn), sim::StreamIntake::Step::Done);
    intake.end(printer.state());
    EXPECT_EQ(slurp(config.out / "void-image.prn"), print);
    EXPECT_EQ(printer.firmware()->restarts(), 0);
    EXPECT_FALSE(printer.firmware()->offline());
    EXPECT_EQ(slurp(config.out / "flash.srec"), flash);
    EXPECT_EQ(vi(3), "@BDC PS\r\nvi:03:R22ABCD0123;\x0C");
    EXPECT_EQ(vi(0).find("R22ABCD0123"), std::string::npos) << "item 00 still names the firmware";
    EXPECT_NE(printer.firmware()->json().find("\"void-image\": \"R22ABCD0123\", \"void-images\": 1"), std::string::npos);
}
