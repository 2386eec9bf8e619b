// The one-shot status query against a printer emulator through the library stand-in that vkctl
// installs: the channel choice, the model check, the reply block and the library's failures.
#include "one_shot_query.h"
#include "process.h"

#include "vkr/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using namespace simtest;

namespace {

class OneShotQuery : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        for (const char* s : {"bdapi_throw", "bdapi_answer_BDGetDeviceID", "bdapi_answer_BDGetStatus"})
            vkr::machine::setSetting(s, "");
    }
    void start(const std::string& state) {
        std::ofstream(m.root() / "vk1.ini") << state;
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out", (m.root() / "out-vk1").string(),
            "--state", (m.root() / "vk1.ini").string(), "--snmp", "0", "--connection", "usb"});
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    std::string bdapiLog() { return slurp(m.root() / "log" / "outside" / "BDAPI.log"); }

    vkr::testing::Machine m;
    std::unique_ptr<Emulator> sim;
};

TEST_F(OneShotQuery, ReadsOneReplyIntoABlockOneByteLonger) {
    start("preset = ready\n");
    HGLOBAL reply = nullptr;
    BYTE genuine = 7;
    const int32_t size = watchcore::PrGetPrinterStatus2(u"Sim", &reply, &genuine);
    ASSERT_GT(size, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_GE(GlobalSize(reply), SIZE_T(size) + 1);
    const auto* bytes = static_cast<const BYTE*>(reply);
    EXPECT_EQ(std::memcmp(bytes, "@BDC ST", 7), 0);
    EXPECT_EQ(bytes[size], 0);
    // All slots passed the cartridge check.
    EXPECT_EQ(genuine, 2);
    watchcore::PrReleasePrinterStatus(reply);
    // Without a flag address, and through the ANSI entry.
    reply = nullptr;
    EXPECT_EQ(watchcore::PrGetPrinterStatus2(u"Sim", &reply, nullptr), size);
    watchcore::PrReleasePrinterStatus(reply);
    reply = nullptr;
    EXPECT_EQ(watchcore::PrGetPrinterStatus("Sim", &reply), size);
    watchcore::PrReleasePrinterStatus(reply);
    watchcore::PrReleasePrinterStatus(nullptr);
    // Each query released the library it initialised; only the first, with a flag address, ran the
    // cartridge check, which binds the library once more.
    const std::string log = bdapiLog();
    size_t inits = 0, releases = 0;
    for (size_t at = log.find("BDInitialize"); at != std::string::npos; at = log.find("BDInitialize", at + 1))
        ++inits;
    for (size_t at = log.find("BDRelease"); at != std::string::npos; at = log.find("BDRelease", at + 1))
        ++releases;
    EXPECT_EQ(inits, 4u);
    EXPECT_EQ(releases, 4u);
}

TEST_F(OneShotQuery, WatchprobePrintsTheReplyAndTheFlag) {
    start("preset = ready\n[inks]\n2 = 2 2 35\n");
    Result r = run(m, "vkctl", {"run", "watchprobe", "--", "--query", "Sim"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("genuine=2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n40424443205354"), std::string::npos) << r.out; // "@BDC ST"
    // The reply as the decoder reads it: the second ink's level is the one the emulator was given.
    const size_t decoded = r.out.find("\nstatus=");
    ASSERT_NE(decoded, std::string::npos) << r.out;
    const std::string line = r.out.substr(decoded + 1, r.out.find('\n', decoded + 1) - decoded - 1);
    EXPECT_NE(line.find(" status-byte=0x04 "), std::string::npos) << line;
    EXPECT_NE(line.find(" ink=80,35,80,80"), std::string::npos) << line;
    EXPECT_EQ(run(m, "vkctl", {"run", "watchprobe", "--", "--query", "Nobody"}).status, 1);
    EXPECT_EQ(run(m, "vkctl", {"run", "watchprobe", "--", "--query"}).status, 2);
}

// The genuine-cartridge check: every slot passes, so no warning waits for a user.
TEST_F(OneShotQuery, WatchprobeRunsTheGenuineCheck) {
    start("preset = ready\n[inks]\n2 = 2 2 35\n");
    Result r = run(m, "vkctl", {"run", "watchprobe", "--", "--genuine", "Sim"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("PrCheckGenuineCartridgeW=0\nlogo-error=0 user-choice=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("slot 3: m1="), std::string::npos) << r.out;
    EXPECT_EQ(run(m, "vkctl", {"run", "watchprobe", "--", "--genuine", "Nobody"}).status, 1);
}

TEST_F(OneShotQuery, AFailedSlotGivesFlagOne) {
    start("preset = non-genuine\n");
    HGLOBAL reply = nullptr;
    BYTE genuine = 7;
    EXPECT_GT(watchcore::PrGetPrinterStatus2(u"Sim", &reply, &genuine), 0);
    EXPECT_EQ(genuine, 1);
    watchcore::PrReleasePrinterStatus(reply);
}

// Without a flag address no cartridge check runs: the chips, which a check without the printer's logo
// verdict asks, hear nothing until a flag is wanted.
TEST_F(OneShotQuery, NoFlagAddressNoCartridgeCheck) {
    start("preset = ready\n[status]\nlogo-check = none\n");
    const std::string chipRequest = "69 69 02 00 01 0";
    auto commands = [&] { return slurp(m.root() / "out-vk1" / "commands.log"); };
    HGLOBAL reply = nullptr;
    EXPECT_GT(watchcore::PrGetPrinterStatus2(u"Sim", &reply, nullptr), 0);
    watchcore::PrReleasePrinterStatus(reply);
    EXPECT_EQ(commands().find(chipRequest), std::string::npos) << commands();
    BYTE genuine = 7;
    reply = nullptr;
    EXPECT_GT(watchcore::PrGetPrinterStatus2(u"Sim", &reply, &genuine), 0);
    watchcore::PrReleasePrinterStatus(reply);
    EXPECT_NE(commands().find(chipRequest), std::string::npos) << commands();
}

// A driver whose setup names no model ID takes a device ID without a model.
TEST_F(OneShotQuery, NoModelOnEitherSideIsTheSameModel) {
    const fs::path script = m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Bdagent.dat");
    std::string text = slurp(script);
    const std::string line = "REGENTER=DRV2200,\"ModelID\",\"VK-R2200\"";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    text.erase(at, line.size());
    std::ofstream(script, std::ios::binary) << text;
    start("preset = ready\n[device]\nid = MFG:Orvex;CMD:BDC;\n");
    HGLOBAL reply = nullptr;
    EXPECT_GT(watchcore::PrGetPrinterStatus2(u"Sim", &reply, nullptr), 0);
    watchcore::PrReleasePrinterStatus(reply);
}

TEST_F(OneShotQuery, TakesTheFirstWantedChannelWithModeBitTwo) {
    start("preset = ready\n[channels]\nlist = 0x00000004:0x0000, 0x10000005:0x0004, 0x10000003:0x0004\n");
    CGetPrinterStatus query;
    HGLOBAL reply = nullptr;
    EXPECT_GT(query.ProcMain(u"Sim", &reply), 0);
    EXPECT_EQ(query.m_channel, 0x10000005u);
    EXPECT_EQ(query.m_mode, 0x0004);
    watchcore::PrReleasePrinterStatus(reply);
}

TEST_F(OneShotQuery, Failures) {
    struct Case {
        const char* name;
        std::string state;
        const char* setting;
        const char* value;
        int32_t result;
        bool block;
    } cases[] = {
        {"no wanted channel", "preset = ready\n[channels]\nlist = 0x00000004:0x0000, 0x00000007:0x0004\n", nullptr, nullptr, kQueryNoChannel, false},
        {"no MDL", "preset = ready\n[device]\nid = MFG:Orvex;CMD:BDC;\n", nullptr, nullptr, kQueryOtherModel, false},
        {"other model", "preset = ready\n[device]\nid = MFG:Orvex;MDL:vk-r2200;\n", nullptr, nullptr, kQueryOtherModel, false},
        {"size query 0 skips the model", "preset = ready\n[device]\nid = MFG:Orvex;CMD:BDC;\n", "bdapi_answer_BDGetDeviceID", "0", 1, true},
        // Both reads answer "too small": the second one's failure comes back with the block allocated.
        {"second read fails", "preset = ready\n", "bdapi_answer_BDGetStatus", "-4", kBdNoBuffer, true},
        {"library throws", "preset = ready\n", "bdapi_throw", "BDGetStatus", kBdFault, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device ID and the channels are the emulator's from its start on.
        sim.reset();
        start(c.state);
        if (c.setting)
            vkr::machine::setSetting(c.setting, c.value);
        HGLOBAL reply = nullptr;
        const int32_t result = watchcore::PrGetPrinterStatus2(u"Sim", &reply, nullptr);
        if (c.result > 0) {
            EXPECT_GT(result, 0);
        } else {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(reply != nullptr, c.block);
        watchcore::PrReleasePrinterStatus(reply);
        if (c.setting)
            vkr::machine::setSetting(c.setting, "");
    }
    // The fault still released the library.
    const std::string log = bdapiLog();
    const size_t thrown = log.find("BDGetStatus throws");
    ASSERT_NE(thrown, std::string::npos);
    EXPECT_NE(log.find("BDRelease", thrown), std::string::npos);
    HGLOBAL reply = nullptr;
    EXPECT_EQ(watchcore::PrGetPrinterStatus2(u"", &reply, nullptr), kQueryNoPrinter);
    EXPECT_EQ(watchcore::PrGetPrinterStatus2(nullptr, &reply, nullptr), kQueryNoPrinter);
    EXPECT_EQ(watchcore::PrGetPrinterStatus2(u"Sim", nullptr, nullptr), kQueryNoHandle);
    EXPECT_EQ(watchcore::PrGetPrinterStatus(nullptr, &reply), kQueryNoPrinter);
}

} // namespace
