// The roads back from the printer as a user drives them with vkctl on a machine that vkctl set up: the
// firmware writer updating the USB-connected emulator. A failing test prints the emulator's device state
// and command log.
#include "sim_server.h"
#include "vkctl_run.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::SimServer;
using vkctltest::slurp;
using vkctltest::vkctl;

const fs::path kFirmware = VKR_FIRMWARE_DIR;

class FirmwareRoad : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = vkctl(m, {"setup", "--printer", "VK-R2200", "--port", "USB001"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The firmware version the emulator's device state reports, or "" while it has none.
    std::string version(const SimServer& sim) const {
        std::smatch found;
        const std::string device = slurp(sim.out() / "device.json");
        static const std::regex field(R"re("version": "([^"]*)")re");
        return std::regex_search(device, found, field) ? found[1].str() : "";
    }
    bool versionBecomes(const SimServer& sim, const std::string& wanted) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (version(sim) != wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return version(sim) == wanted;
    }
    std::string printerSide(const SimServer& sim) const {
        return "device.json:\n" + slurp(sim.out() / "device.json") + "\ncommands.log:\n" +
               slurp(sim.out() / "commands.log");
    }
    vkr::testing::Machine m;
};

// The generator's VK-R2200 package over USB: one whose part was damaged on its way is refused and the
// printer keeps its version; the sound package leaves the printer, after its restart, at the package's.
TEST_F(FirmwareRoad, APackageUpdatesTheUsbPrinterAndADamagedOneIsRefused) {
    SimServer sim(m, "fw", {"--usb"});
    ASSERT_TRUE(versionBecomes(sim, "1.00")) << printerSide(sim);

    std::string damaged = slurp(kFirmware / "fw120.rcx");
    ASSERT_GT(damaged.size(), 6200u);
    damaged[172 + 6000] ^= 0x55; // inside the first part's data, past its header
    const fs::path bad = m.root() / "damaged.rcx";
    std::ofstream(bad, std::ios::binary) << damaged;
    Result r = vkctl(m, {"firmware", "update", bad.string(), "--kind", "usb"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" result=1 meaning="), std::string::npos) << r.out;
    EXPECT_EQ(version(sim), "1.00") << printerSide(sim);

    r = vkctl(m, {"firmware", "update", (kFirmware / "fw120.rcx").string(), "--kind", "usb"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" result=0 meaning=succeeded"), std::string::npos) << r.out;
    EXPECT_TRUE(versionBecomes(sim, "VKR2120")) << printerSide(sim);
}

} // namespace
