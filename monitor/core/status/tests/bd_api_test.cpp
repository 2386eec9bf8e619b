// The binding and its channels against running printer emulators, through the library stand-in that
// vkctl installs, on a machine with one queue per emulator.
#include "bd_api.h"
#include "test_support.h"
#include "process.h"

#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace simtest;

namespace {

using statustest::count;

// The length is passed along, so the conversion does not depend on a terminating zero.
std::string utf8(const CRefString& s) {
    return vkr::toUtf8(std::u16string(s.GetString(), size_t(s.GetLength())));
}

// The queue Sim prints to the port SIM:vk1 and the emulator is started under the name vk1, which
// ties the two together. The same printer can then be reached with kind 1 and the queue name or
// with kind 0 and the port name.
class Channels : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The device ID lasts for the process; each test starts from a printer not asked yet.
        BdApiBase().m_deviceIdCache.clear();
        usb = start("vk1", "usb");
    }
    std::unique_ptr<Emulator> start(const std::string& name, const std::string& connection) {
        const fs::path state = m.root() / (name + ".ini");
        std::ofstream(state) << "preset = ready\n";
        auto sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", name, "--out",
            (m.root() / ("out-" + name)).string(), "--state", state.string(), "--snmp", "0", "--connection",
            connection});
        // Two non-empty lines of the emulator's output are read before it is handed out, so that a
        // test does not talk to a printer that is still starting.
        EXPECT_NE(sim->line(), "");
        EXPECT_NE(sim->line(), "");
        return sim;
    }
    std::string log() { return slurp(m.root() / "log" / "outside" / "BDAPI.log"); }
    // Declared before the emulator and so destroyed after it: the emulator ends while its machine
    // folder still exists.
    vkr::testing::Machine m;
    std::unique_ptr<Emulator> usb;
};

} // namespace

TEST_F(Channels, TheFirstUserLoadsTheLastReleasesAndTheDeviceIdIsReadOnce) {
    CBdApiBase& base = BdApiBase();
    // Kept outside the blocks so that the ID read through the first binding can be compared with
    // the one a later binding returns.
    std::string id;
    {
        CBdApi first;
        EXPECT_EQ(base.m_useCount, 1);
        EXPECT_EQ(base.m_enabled, 1);
        EXPECT_EQ(base.m_initAnswer, 0);
        {
            CBdApi second;
            EXPECT_EQ(base.m_useCount, 2);
        }
        EXPECT_NE(base.m_module, nullptr) << "one user left: still loaded";
        id = utf8(first.GetDeviceID(1, u"Sim"));
        EXPECT_EQ(id.rfind("MFG:Orvex;MDL:VK-R2200;", 0), 0u) << id;
        EXPECT_EQ(utf8(first.m_deviceId), id);
        // A name that is missing gives no ID, even though the ID of Sim is cached by now.
        EXPECT_TRUE(first.GetDeviceID(1, u"").IsEmpty());
    }
    EXPECT_EQ(base.m_useCount, 0);
    EXPECT_EQ(base.m_module, nullptr);
    std::string l = log();
    EXPECT_EQ(count(l, "BDInitialize answer=0"), 1u) << l;
    EXPECT_EQ(count(l, "BDRelease answer=0"), 1u) << l;
    {
        CBdApi later;
        EXPECT_EQ(base.m_enabled, 1);
        EXPECT_EQ(utf8(later.GetDeviceID(1, u"Sim")), id);
    }
    l = log();
    EXPECT_EQ(count(l, "BDInitialize answer=0"), 2u) << "loaded again";
    // The line with size=0 is the size query that starts a read. It stays at one after the reload
    // because the ID cache is not emptied when the last user releases the library.
    EXPECT_EQ(count(l, "BDGetDeviceID kind=1 name=Sim size=0"), 1u) << "not asked again";
}

TEST_F(Channels, SelectOpenAndClose) {
    CBdApiChannel command(1, u"Sim", kChannelLocalCommand, 3);
    EXPECT_EQ(command.m_selected, 1);
    EXPECT_EQ(command.m_selectedChannel, kChannelLocalCommand);
    // The mode kept is what the channel offers, not what was asked for: 3 was requested, 7 is
    // offered, and 7 & 3 is 3, so all requested bits are there.
    EXPECT_EQ(command.m_selectedMode, 7u);
    EXPECT_EQ(command.m_channelCount, 2);
    EXPECT_EQ(command.m_openChannel, -1);
    const int handle = command.OpenChannel();
    ASSERT_GT(handle, 0);
    EXPECT_EQ(command.SelectChannel(0x10010003, 4), -1) << "open: nothing else is chosen";
    EXPECT_EQ(command.m_selectedChannel, kChannelLocalCommand);
    int32_t size = 0;
    // A null buffer asks for the size: the answer is kBdNoBuffer and the size needed is put in the
    // variable.
    EXPECT_EQ(command.BDGetStatus(handle, nullptr, &size), kBdNoBuffer);
    EXPECT_GT(size, 0);
    command.CloseChannel();
    EXPECT_EQ(command.m_openChannel, -1);
    EXPECT_EQ(command.SelectChannel(0x10010003, 4), 1) << "closed: another one can be chosen";

    // Offered, but without every mode bit asked for; not offered at all.
    CBdApiChannel status(0, u"SIM:vk1", 0x10010003, 0x8004);
    // The mode 0x8004 asks for two bits. Bit 4 alone was accepted on this same channel just above,
    // so it is the missing 0x8000 that makes the choice fail.
    EXPECT_EQ(status.m_selected, 0);
    EXPECT_EQ(status.m_selectedChannel, 0u);
    EXPECT_EQ(status.m_selectedMode, 0u);
    EXPECT_EQ(status.SelectChannel(kChannelNetwork, 4), 0);
    EXPECT_EQ(status.OpenChannel(), 0) << "nothing selected";
    std::string l = log();
    // One fetch serves the constructor and both later SelectChannel calls. The other object asks
    // with kind=0 and the port name, so its fetch is not in this count.
    EXPECT_EQ(count(l, "BDGetAvailableChannel kind=1 name=Sim size=0"), 1u) << "the list is fetched once";
    EXPECT_NE(l.find("BDCloseChannel handle=" + std::to_string(handle) + " answer=0"), std::string::npos) << l;
}

// Each printer of a process gets its own channel list, also while another's list is cached.
TEST_F(Channels, TwoPrintersInOneProcessKeepTheirOwnLists) {
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "Net", "--driver", "VK-R2200", "--port", "SIM:vk2"}).status, 0);
    auto network = start("vk2", "network");
    CBdApiChannel local(1, u"Sim", kChannelLocalCommand, 3);
    EXPECT_EQ(local.m_selected, 1);
    // Made while the first channel object is still alive, so both lists are in use at once.
    CBdApiChannel remote(1, u"Net", kChannelNetwork, 4);
    EXPECT_EQ(remote.m_selected, 1);
    EXPECT_EQ(remote.m_channelCount, 1);
    EXPECT_EQ(remote.m_selectedMode, 0x8007u);
    EXPECT_EQ(remote.SelectChannel(kChannelLocalCommand, 3), 0) << "the local channel is the other printer's";
    EXPECT_NE(local.m_channelList, remote.m_channelList);
    // Walking the status channel table as the monitoring exports do.
    uint32_t found = 0;
    // The table answers 0 past its last row, which ends the walk if no row fits. The channel has
    // to stay closed here, since SelectChannel answers -1 while one is open.
    for (int i = 0; !found && CBdApiChannel::EnumStatusChannel(i); ++i)
        if (remote.SelectChannel(CBdApiChannel::EnumStatusChannel(i), 4) == 1)
            found = CBdApiChannel::EnumStatusChannel(i);
    EXPECT_EQ(found, kChannelNetwork);
}
