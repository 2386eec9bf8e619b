// What making a status channel object leaves, through the bidirectional library stand-in that vkctl
// installs, over a running printer emulator: the name copied only with a usable library and a known
// name kind, the channel chosen only when asked for, nothing opened, and the binding's users counted
// back down.
#include "bd_api.h"
#include "process.h"

#include "vkr/machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace simtest;

namespace {

constexpr uint32_t kStatusChannel = 0x10010003; // offered by the emulator with mode bit 4

class StatusChannelConstruction : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        BdApiBase().m_deviceIdCache.clear();
        const fs::path state = m.root() / "vk1.ini";
        std::ofstream(state) << "preset = ready\n";
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out",
            (m.root() / "out-vk1").string(), "--state", state.string(), "--snmp", "0", "--connection", "usb"});
        EXPECT_NE(sim->line(), "");
        EXPECT_NE(sim->line(), "");
        users = BdApiBase().m_useCount;
    }
    void TearDown() override { EXPECT_EQ(BdApiBase().m_useCount, users) << "every user given back"; }
    std::string log() { return slurp(m.root() / "log" / "outside" / "BDAPI.log"); }
    static void expectNothingChosen(const CBdApiChannel& c) {
        EXPECT_EQ(c.m_channelList, nullptr);
        EXPECT_EQ(c.m_channelCount, -1);
        EXPECT_EQ(c.m_selected, 0);
        EXPECT_EQ(c.m_selectedChannel, 0u);
        EXPECT_EQ(c.m_selectedMode, 0u);
        EXPECT_EQ(c.m_openChannel, -1);
    }
    vkr::testing::Machine m;
    std::unique_ptr<Emulator> sim;
    int users = 0;
};

} // namespace

TEST_F(StatusChannelConstruction, WithoutAUsableLibraryThereIsNoName) {
    m.setSetting("bdapi_init", "1"); // the library refuses to start
    for (int kind : {0, 1}) {
        CBdApiChannel channel(kind, kind ? u"Sim" : u"SIM:vk1", kStatusChannel, 4);
        EXPECT_EQ(BdApiBase().m_enabled, 0);
        EXPECT_EQ(channel.m_nameKind, kind);
        EXPECT_EQ(channel.m_name, nullptr);
        expectNothingChosen(channel);
    }
    EXPECT_EQ(log().find("BDGetAvailableChannel"), std::string::npos);
}

TEST_F(StatusChannelConstruction, AnUnknownKindLeavesTheNameNull) {
    CBdApiChannel channel(2, u"Sim", kStatusChannel, 4);
    EXPECT_EQ(BdApiBase().m_enabled, 1) << "the library is there";
    EXPECT_EQ(channel.m_name, nullptr);
    expectNothingChosen(channel);
    CBdApiChannel noName(1, nullptr, kStatusChannel, 4);
    EXPECT_EQ(noName.m_name, nullptr);
    expectNothingChosen(noName);
    EXPECT_EQ(log().find("BDGetAvailableChannel"), std::string::npos);
}

TEST_F(StatusChannelConstruction, ChannelZeroChoosesNothing) {
    CBdApiChannel channel(1, u"Sim", 0, 4);
    ASSERT_NE(channel.m_name, nullptr);
    EXPECT_EQ(std::u16string(channel.m_name), u"Sim");
    expectNothingChosen(channel);
    EXPECT_EQ(log().find("BDGetAvailableChannel"), std::string::npos) << "the list is not fetched";
}

TEST_F(StatusChannelConstruction, AnOfferedChannelIsChosenByPrinterOrPortName) {
    for (int kind : {1, 0}) {
        const char16_t* name = kind ? u"Sim" : u"SIM:vk1";
        CBdApiChannel channel(kind, name, kStatusChannel, 4);
        ASSERT_NE(channel.m_name, nullptr);
        EXPECT_EQ(std::u16string(channel.m_name), name);
        EXPECT_EQ(channel.m_selected, 1) << kind;
        EXPECT_EQ(channel.m_selectedChannel, kStatusChannel);
        EXPECT_NE(channel.m_selectedMode & 4u, 0u);
        EXPECT_GT(channel.m_channelCount, 0);
        EXPECT_NE(channel.m_channelList, nullptr);
        EXPECT_EQ(channel.m_openChannel, -1) << "nothing is opened";
    }
    const std::string l = log();
    EXPECT_NE(l.find("BDGetAvailableChannel kind=1 name=Sim"), std::string::npos) << l;
    EXPECT_NE(l.find("BDGetAvailableChannel kind=0 name=SIM:vk1"), std::string::npos) << l;
}
