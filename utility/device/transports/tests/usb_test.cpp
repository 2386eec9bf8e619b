// The maker's USB driver transport and the USB printer class transport, and the USB search, against the
// printer emulator's device nodes and devices the test serves itself.
#include "discovery.h"
#include "process.h"
#include "usb_transport.h"
#include "usbprn_transport.h"
#include "vkccc.h"

#include <gtest/gtest.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace simtest;
using vkr::testing::FakeNode;

namespace {

using Bytes = std::vector<uint8_t>;

// A fake node has to accept this request, because Open fails when the driver refuses the
// time-outs.
constexpr DWORD kSetTimeouts = 0x222010;

// The four time-outs all differ, so a swapped pair would be noticed when they are read back from
// the driver.
PortDescriptor usbDescriptor(int32_t number, int32_t syncMode) {
    PortDescriptor d{};
    d.kind = kPortUsb;
    d.syncMode = syncMode;
    d.deviceNumber = number;
    d.readTotalMultiplier = 0;
    d.readTotalConstant = 60;
    d.writeTotalMultiplier = 3;
    d.writeTotalConstant = 2500;
    return d;
}

// Gives each test its own machine, a state file for the emulators and a USB topology with one
// controller of four root ports.
class Usb : public ::testing::Test {
protected:
    void SetUp() override {
        state = m.root() / "state.ini";
        std::ofstream(state) << "[status]\nstatus = 4\n";
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
        // The root hub table outlives a single test, so it is dropped once the new topology is
        // written, and again in TearDown so that the next test does not inherit it.
        vkccc::testing::ForgetRootHubTable();
    }
    void TearDown() override { vkccc::testing::ForgetRootHubTable(); }
    // Starts an emulator and checks its "listening on" line before returning, so a test does not
    // open nodes too early. The name selects the output directory, socket and error file, which
    // lets two emulators run side by side; the state file is shared. The caller must keep the
    // returned pointer for as long as it needs the printer.
    std::unique_ptr<Emulator> start(const std::string& name, std::vector<std::string> extra,
                                    const std::string& model = "VK-R2200") {
        std::vector<std::string> args = {"--model", model, "--machine", m.root().string(), "--name", name,
                                         "--out", (m.root() / ("out-" + name)).string(), "--state", state.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<Emulator>(args, m.root() / ("sim-" + name + ".err"));
        EXPECT_EQ(sim->line(), "listening on " + (m.root() / "run" / ("sim-" + name + ".sock")).string())
            << slurp(m.root() / ("sim-" + name + ".err"));
        return sim;
    }
    // Waits (a few seconds at most) until the emulator's device.json holds every text.
    bool deviceJsonHas(const std::string& name, std::vector<std::string> texts) {
        // Reads the file again on each of 200 passes, 20 ms apart, and wants all texts in the same
        // reading. When time runs out it reports the file's content as a failure.
        for (int i = 0; i < 200; ++i) {
            std::string j = slurp(m.root() / ("out-" + name) / "device.json");
            bool all = true;
            for (const auto& t : texts)
                all = all && j.find(t) != std::string::npos;
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << slurp(m.root() / ("out-" + name) / "device.json");
        return false;
    }
    vkr::testing::Machine m;
    std::filesystem::path state;
};

// Describes a function with a single printer interface; the node name is what the test later
// passes to device.node to feed or inspect it.
vkr::testing::FakeFunction printerFunction(uint16_t vendor, const std::string& serial, const std::string& node,
                                           uint32_t portNumber) {
    vkr::testing::FakeInterface i;
    i.cls = "printer";
    i.node = node;
    i.portNumber = portNumber;
    vkr::testing::FakeFunction f;
    f.vendorId = vendor;
    f.productId = 0x0E10;
    f.serial = serial;
    f.interfaces = {i};
    return f;
}

// Tries the first eight printer interfaces and looks for the vendor as four lower-case hex digits,
// so 0x04B8 is sought as vid_04b8. The path buffer is cleared for each index, so a match cannot
// come from the previous one.
int32_t printerIndexOfVendor(uint16_t vendor) {
    for (int32_t i = 0; i < 8; ++i) {
        char path[vkccc::kDevicePathSize] = {};
        vkccc::FindDevicePathByIndex(&vkccc::kUsbPrintInterface, i, path);
        char v[16];
        std::snprintf(v, sizeof v, "vid_%04x", vendor);
        if (std::string(path).find(v) != std::string::npos)
            return i;
    }
    return -1;
}

} // namespace

TEST_F(Usb, TheMakersDriverOpensTheVkChannelOnlyAfterSetParameters) {
    auto sim = start("vk1", {"--usb", "--vkusb", "5"});
    vkccc::TVKUSB usb(0);
    PortDescriptor d = usbDescriptor(5, 1);
    // With the helper's 0 this slot could not be told from the zeroed array that receives the
    // time-outs.
    d.readTotalMultiplier = 7;
    ASSERT_EQ(usb.SetParameters(&d), 1);
    EXPECT_EQ(usb.channelSelection(), 1);
    ASSERT_EQ(usb.Open(), 1);
    // The device number is padded to three digits.
    EXPECT_EQ(usb.devicePath(), "\\\\.\\VKUSB005");
    EXPECT_NE(usb.vkHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(usb.dmHandle(), INVALID_HANDLE_VALUE);
    uint32_t t[4] = {};
    DWORD got = 0;
    // The test asks the driver directly through the transport's handle. The values come back as
    // read multiplier, read constant, write multiplier and write constant.
    ASSERT_TRUE(DeviceIoControl(usb.vkHandle(), 0x22200C, nullptr, 0, t, sizeof t, &got, nullptr));
    EXPECT_EQ(std::vector<uint32_t>(t, t + 4), (std::vector<uint32_t>{7, 60, 3, 2500})) << "the driver's order";
    EXPECT_EQ(usb.IsReady(), 1);

    UsbDeviceInfo info{};
    EXPECT_EQ(usb.GetDeviceInfo(&info), 0);
    EXPECT_STREQ(info.deviceRelease, "1.00");
    EXPECT_STREQ(info.driverVersion, "1.00");
    EXPECT_STREQ(info.string3, "VK-R2200") << "after the language list and the maker's name";
    EXPECT_STREQ(info.serialNumber, "VKR22000001");
    EXPECT_EQ(info.flag, 0);
    EXPECT_EQ(info.state, 1);

    int32_t written = 0;
    const std::string ink = "\x1B@";
    EXPECT_EQ(usb.Write(0, ink.data(), 2, &written), 1);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(usb.SetFlowControlOff(1), 1);
    EXPECT_EQ(usb.Close(), 1);
    EXPECT_EQ(usb.vkHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(deviceJsonHas("vk1", {"\"writes\": 1"}));

    // Threaded: the same device through the queues, and a device at its location id.
    d.syncMode = 0;
    d.readTotalMultiplier = 0;
    char path[vkccc::kDevicePathSize] = {};
    vkccc::FindDevicePathByIndex(&vkccc::kVkUsbInterface, 0, path);
    char instance[512] = {};
    ASSERT_EQ(vkccc::DevicePathToInstanceId(path, instance, sizeof instance), 1) << path;
    vkccc::GetUsbLocationId(instance, d.locationId);
    ASSERT_NE(d.locationId[0], 0);
    // The emulator was started as number 5, so the open can succeed only because the location id
    // is used instead of the number.
    d.deviceNumber = 9;
    ASSERT_EQ(usb.SetParameters(&d), 1);
    ASSERT_EQ(usb.Open(), 1);
    EXPECT_EQ(usb.devicePath(), path);
    EXPECT_EQ(usb.Write(0, ink.data(), 2, &written), 1);
    // A threaded Write returns while its bytes may still be queued, so the queue gets up to two
    // seconds to drain before Close.
    for (int i = 0; i < 200 && usb.GetSendQueueLength() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(usb.Close(), 1);
    EXPECT_TRUE(deviceJsonHas("vk1", {"\"writes\": 2"}));
}

TEST_F(Usb, WithoutParametersBothChannelsOpenAndTheDriverCountsATimedOutWrite) {
    FakeNode vk("VKUSB000/VK"), dm("VKUSB000/DM");
    for (FakeNode* n : {&vk, &dm})
        n->answer(vkr::devnode::kControl, kSetTimeouts, {0, {}});
    // This is the driver's count of bytes sent, low byte first; the timed-out write further on
    // reports it as written = 3.
    vk.answer(vkr::devnode::kControl, 0x222100, {0, {3, 0, 0, 0}});
    {
        // The inner scope destroys this transport before the second one opens the same nodes.
        vkccc::TVKUSB usb(0);
        // Without SetParameters there is no descriptor to carry the mode, so it is set directly.
        usb.SetSyncMode(1);
        ASSERT_EQ(usb.Open(), 1);
        EXPECT_NE(usb.vkHandle(), INVALID_HANDLE_VALUE);
        EXPECT_NE(usb.dmHandle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(usb.GetHandle(), reinterpret_cast<int64_t>(usb.vkHandle())) << "transfers go on VK";
        int32_t written = 0;
        EXPECT_EQ(usb.Write(0, "abc", 3, &written), 1);
        EXPECT_EQ(vk.written(), (Bytes{'a', 'b', 'c'}));
        EXPECT_TRUE(dm.written().empty());
        EXPECT_EQ(usb.Close(), 1);
    }
    // The printer holds the write past the write time-out: the driver says three bytes went out.
    vkccc::TVKUSB usb(0);
    PortDescriptor d = usbDescriptor(0, 1);
    d.writeTotalMultiplier = 0;
    // A zero multiplier and 100 ms make the held write time out quickly.
    d.writeTotalConstant = 100;
    ASSERT_EQ(usb.SetParameters(&d), 1);
    ASSERT_EQ(usb.Open(), 1);
    EXPECT_EQ(usb.dmHandle(), INVALID_HANDLE_VALUE);
    vk.hold(vkr::devnode::kWrite);
    int32_t written = -1;
    EXPECT_EQ(usb.Write(0, "0123456789", 10, &written), 0);
    EXPECT_EQ(written, 3);
    // The node lets the held write go before the port is closed.
    vk.release();
    EXPECT_EQ(usb.Close(), 1);

    // A driver that refuses the time-outs leaves nothing open.
    vk.answer(vkr::devnode::kControl, kSetTimeouts, {87, {}});
    // The same object is opened again with the parameters it already has. The refusal must also
    // undo the handle that was opened before the time-outs were sent.
    EXPECT_EQ(usb.Open(), 0);
    EXPECT_EQ(usb.vkHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(usb.IsOpen(), 0);
}

TEST_F(Usb, ThePrinterClassReadsWholePacketsAndKeepsTheRest) {
    vkr::testing::FakeUsbDevice device({"0", 1, 0, {printerFunction(0x0A5F, "P1", "PRN1", 1)}});
    FakeNode& node = device.node("PRN1");
    Bytes reply(300);
    // The values run 0 to 255 and start over at index 256, so a lost or repeated byte shows up in
    // the final comparison.
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<uint8_t>(i);
    node.feed(reply);
    int32_t handle = VKCCC_Create(kPortUsbPrn);
    ASSERT_GE(handle, 0);
    // The port is created as kPortUsbPrn but reports itself as kPortPrn.
    EXPECT_EQ(VKCCC_GetPortKind(handle), kPortPrn);
    PortDescriptor d{};
    d.deviceNumber = 0;
    ASSERT_EQ(VKCCC_SetParameters(handle, &d), 1);
    ASSERT_EQ(VKCCC_Open(handle), 1);
    // Counts the read requests that reached the node, which tells a read from the device apart
    // from one served out of kept bytes.
    auto reads = [&] {
        size_t n = 0;
        for (const auto& r : node.requests())
            n += r.type == vkr::devnode::kRead;
        return n;
    };
    Bytes got(1000);
    int32_t n = 0;
    // Only 100 bytes are wanted, but the device read brings all 300. The other 200 are kept and
    // answer the next call, which asks for 300 and gets 200.
    EXPECT_EQ(VKCCC_Read(handle, got.data(), 100, &n), 1);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(reads(), 1u);
    EXPECT_EQ(VKCCC_Read(handle, got.data() + 100, 300, &n), 1);
    EXPECT_EQ(n, 200);
    EXPECT_EQ(reads(), 1u) << "the rest came from the last packet";
    got.resize(300);
    EXPECT_EQ(got, reply);

    node.feed(Bytes(700, 0x55));
    got.assign(1000, 0);
    // With 700 bytes waiting, a request for 1000 is cut to one packet of 512.
    EXPECT_EQ(VKCCC_Read(handle, got.data(), 1000, &n), 1);
    EXPECT_EQ(n, 512);
    auto requests = node.requests();
    ASSERT_FALSE(requests.empty());
    uint32_t asked = 0;
    // The read request's payload starts with the size asked for; memcpy takes it from the byte
    // vector without relying on alignment.
    std::memcpy(&asked, requests.back().payload.data(), 4);
    EXPECT_EQ(asked, 512u) << "whole packets only";
    EXPECT_EQ(VKCCC_Close(handle), 1);
    VKCCC_Destroy(handle);
}

TEST_F(Usb, AStalledPrinterGetsTheRecoveryRequestsAndAnUnpluggedOneReadsNothing) {
    // Written before the emulator starts, replacing the state file from SetUp.
    std::ofstream(state) << "[status]\nstatus = 4\n[faults]\nusbprn-stall = 2\nunplug-after = 3\n";
    auto sim = start("vk1", {"--usb"});
    vkccc::TVKUSBPRN prn(0);
    PortDescriptor d{};
    d.deviceNumber = 0;
    d.readTotalConstant = 300;
    ASSERT_EQ(prn.SetParameters(&d), 1);
    ASSERT_EQ(prn.Open(), 1);
    const std::string data = "\x1B@";
    int32_t written = -1;
    // One Write call makes two attempts and both stall, which uses up the two stalls of the state
    // file and leaves the count at 0.
    EXPECT_EQ(prn.Write(0, data.data(), 2, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(deviceJsonHas("vk1", {"\"stalled\": 2", "\"0x0011\": 1", "\"0x0020\": 2", "\"0x0021\": 2"}));
    // This is the third write the emulator sees, two stalled and one taken, and after it the
    // printer leaves the bus.
    EXPECT_EQ(prn.Write(0, data.data(), 2, &written), 1);
    EXPECT_EQ(written, 2);
    EXPECT_TRUE(deviceJsonHas("vk1", {"\"0x0011\": 2", "\"writes\": 3", "\"attached\": false"}));
    char b[10];
    int32_t n = -1;
    EXPECT_EQ(prn.Read(b, sizeof b, &n), 0) << "a printer that left the bus";
    EXPECT_EQ(n, 0);
    EXPECT_EQ(prn.device().leftoverCount(), 0);
    EXPECT_EQ(prn.ResetDevice(), 0);
}

TEST_F(Usb, TheSearchListsTheEmulatorsAsTheIdListsSay) {
    auto composite = start("vk1", {"--usb", "--hid"});
    auto hidOnly = start("vk2", {"--usb", "--usb-port", "USB002"}, VKR_SOURCE_DIR "/tools/printer-sim/models/test/hid-device.ini");
    // Has a printer interface like the first emulator but another vendor, so the vendor list alone
    // decides whether it is found.
    vkr::testing::FakeUsbDevice other({"0", 4, 0, {printerFunction(0x04B8, "O1", "OTHER1", 9)}});

    std::vector<vkccc::DeviceRecord> r(8);
    auto run = [&](const GUID* cls, int32_t kind, const int32_t* vendors) {
        // Clears the records of the run before, so an old name cannot pass for a new one.
        std::memset(r.data(), 0, r.size() * sizeof r[0]);
        int32_t count = 0;
        vkccc::EnumerateUsbDevices(8, r.data(), &count, cls, kind, nullptr, vendors, nullptr);
        std::vector<std::string> models;
        for (int32_t k = 0; k < count; ++k)
            models.push_back(std::string(r[static_cast<size_t>(k)].modelName) + "|" +
                             r[static_cast<size_t>(k)].firmwareId);
        // Sorted so that the comparisons do not depend on the order of the search.
        std::sort(models.begin(), models.end());
        return models;
    };
    // No length is passed with the list; the 0 ends it.
    const int32_t ours[] = {0xFFFF, 0};
    auto printers = run(&vkccc::kUsbPrintInterface, vkccc::kRecordUsbPrint, ours);
    ASSERT_EQ(printers.size(), 1u) << "the HID-only model has no printing interface";
    EXPECT_EQ(printers[0].substr(0, 9), "VK-R2200|");
    // "VK-R2200|" is nine characters, so anything longer means that the firmware id is not empty.
    EXPECT_GT(printers[0].size(), 9u) << "the firmware id from BSFU:";
    // Without a vendor list the other vendor's printer is found as well.
    EXPECT_EQ(run(&vkccc::kUsbPrintInterface, vkccc::kRecordUsbPrint, nullptr).size(), 2u);
    auto hids = run(vkccc::GetHidInterfaceGuid(), vkccc::kRecordHid, ours);
    EXPECT_EQ(hids, (std::vector<std::string>{"|", "|"})) << "listed, with no id until a session asks";
    // The lambda fills r by reference, so it now holds the records of the HID run.
    EXPECT_EQ(r[0].port.kind, vkccc::kRecordHid);
    EXPECT_GT(printerIndexOfVendor(0x04B8), -1);
}
