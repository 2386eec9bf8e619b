// The HID transport on the emulator's HID side, and the bidirectional-library transport on a queue
// whose port is the emulator's USB printing port.
#include "bdapi_transport.h"
#include "discovery.h"
#include "hid_transport.h"
#include "process.h"

#include <gtest/gtest.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace simtest;

namespace {

using Bytes = std::vector<uint8_t>;

// One emulated USB printer is reached in two ways: directly through HID feature reports, and
// through a print queue with the bidirectional library. The fixture prepares the machine, the
// state file and the USB topology, and each test calls start with the switches for the interfaces
// it needs before opening its transport. Faults are injected while the emulator runs, by replacing
// the state file through setState. What reached the printer is read from the emulator's output
// directory.
const Bytes kModelQuery{0x01, 0x28, 0x32, 0x02, 0x00, 0x30, 0x41};

class Local : public ::testing::Test {
protected:
    void SetUp() override {
        state = m.root() / "state.ini";
        setState("");
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
        // The root hub table outlives a fixture object, so it is forgotten after the topology is
        // written and again in TearDown. Otherwise a test could work with the hubs of an earlier
        // one.
        vkccc::testing::ForgetRootHubTable();
    }
    void TearDown() override { vkccc::testing::ForgetRootHubTable(); }
    // The whole file is replaced, so a new fault ends the former one and an empty string leaves no
    // faults section.
    void setState(const std::string& faults) {
        std::filesystem::path tmp = m.root() / "state.tmp";
        // The stream is a temporary and closes at the end of this statement, so the text is
        // complete before the rename. A reader then finds either the old file or the new one, not
        // half of one.
        std::ofstream(tmp) << "preset = ready\n" << (faults.empty() ? "" : "[faults]\n" + faults + "\n");
        std::filesystem::rename(tmp, state);
    }
    void start(std::vector<std::string> extra) {
        std::vector<std::string> args{"--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1",
                                      "--out", (m.root() / "out").string(), "--state", state.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<Emulator>(args, m.root() / "sim.err");
        // Waiting for this line keeps a test from opening its port before the emulator is up.
        ASSERT_EQ(sim->line(), "listening on " + (m.root() / "run" / "sim-vk1.sock").string())
            << slurp(m.root() / "sim.err");
    }
    std::string deviceJson() { return slurp(m.root() / "out" / "device.json"); }
    vkr::testing::Machine m;
    std::filesystem::path state;
    std::unique_ptr<Emulator> sim;
};

} // namespace

TEST_F(Local, TheHidTransportSpeaksInFeatureReports) {
    start({"--usb", "--hid"});
    vkccc::TVKHID hid(0);
    PortDescriptor d{};
    d.kind = kPortHid;
    ASSERT_EQ(hid.SetParameters(&d), 1);
    ASSERT_EQ(hid.Open(), 1);
    const auto& reports = hid.featureReports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].id, 1);
    EXPECT_EQ(reports[0].size, 256);
    EXPECT_EQ(reports[1].size, 1024);
    char location[64] = {};
    int32_t n = 0;
    EXPECT_EQ(hid.GetLocationID(location, sizeof location, &n), 0);
    EXPECT_GT(n, 0);

    // Too long for report 1: refused before the device hears of it.
    Bytes tooLong(253, 'x');
    // Starts at -1 so that the 0 checked below must have been set by Write. The 253 data bytes
    // would leave just three of report 1's 256.
    int32_t written = -1;
    EXPECT_EQ(hid.Write(0, tooLong.data(), 253, &written), 0);
    EXPECT_EQ(written, 0);
    // Gives the emulator time to record a command if one had arrived; an immediate look could pass
    // on a file not yet updated.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_NE(deviceJson().find("\"hid-commands\": 0"), std::string::npos);

    ASSERT_EQ(hid.Write(0, kModelQuery.data(), static_cast<int32_t>(kModelQuery.size()), &written), 1);
    EXPECT_EQ(written, 7);
    char small[4];
    // The reply does not fit in four bytes, so Read fails rather than cutting it. The next Write
    // must clear what is left, or the Read after it could answer for the wrong query.
    EXPECT_EQ(hid.Read(small, sizeof small, &n), 0) << "a reply longer than the buffer";
    ASSERT_EQ(hid.Write(0, kModelQuery.data(), 7, &written), 1) << "the stale reply is drained first";
    char reply[256] = {};
    ASSERT_EQ(hid.Read(reply, sizeof reply, &n), 1);
    EXPECT_NE(std::string(reply, static_cast<size_t>(n)).find("VK-R2200"), std::string::npos);
    EXPECT_EQ(hid.Read(reply, sizeof reply, &n), 0) << "nothing more waits";

    // A long transfer goes in blocks of report 2's size less its header.
    Bytes block(10 * 1024, 0);
    // With a header in each block, 10240 bytes need more than ten blocks of 1024. The count
    // returned covers the data alone.
    EXPECT_EQ(hid.WriteReport(0, 3, block.data(), static_cast<int32_t>(block.size()), &written), 1);
    EXPECT_EQ(written, 10 * 1024);
    EXPECT_EQ(hid.WriteReport(0, 2, block.data(), 10, &written), 0) << "no such report kind";

    // The emulator is not restarted; it must act on the new file by the next command.
    setState("hid-reply-long = yes");
    ASSERT_EQ(hid.Write(0, kModelQuery.data(), 7, &written), 1);
    EXPECT_EQ(hid.Read(reply, sizeof reply, &n), 0) << "a told length past the report";
    setState("hid-status-stuck = yes");
    EXPECT_EQ(hid.Write(0, kModelQuery.data(), 7, &written), 0) << "the device never became ready";
    // A failed write must not keep the port from closing.
    EXPECT_EQ(hid.Close(), 1);
    EXPECT_EQ(hid.IsOpen(), 0);
}

TEST_F(Local, TheLibraryTransportGoesThroughTheQueue) {
    // Ties the queue name Sim to USB001. The transport is given the queue name alone and has to
    // find the port behind it.
    Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "USB001"});
    ASSERT_EQ(r.status, 0) << r.err;
    start({"--usb"});
    vkccc::CCtrlPrinter::InitLock();
    vkccc::TVKBDAPI bd(0);
    PortDescriptor d{};
    d.kind = kPortBdapi;
    std::strcpy(d.name, "Sim");
    d.readTotalConstant = 7000;
    ASSERT_EQ(bd.SetParameters(&d), 1);
    // The descriptor's read constant becomes the transport's time-out.
    EXPECT_EQ(bd.timeout(), 7000);
    char id[512];
    EXPECT_EQ(bd.GetDeviceID(sizeof id, id), -2) << "closed";

    m.setSetting("bdapi_init", "-1");
    EXPECT_EQ(bd.Open(), 0) << "a library that does not start leaves the port closed";
    EXPECT_EQ(bd.IsOpen(), 0);
    // A failed Open must give back its use of the library, or the count would stay above zero
    // after the last Close.
    EXPECT_EQ(vkccc::testing::BdApiUseCount(), 0);
    m.setSetting("bdapi_init", "0");
    ASSERT_EQ(bd.Open(), 1);
    char location[64] = {};
    int32_t n = 0;
    EXPECT_EQ(bd.GetLocationID(location, sizeof location, &n), 0);
    char path[vkccc::kDevicePathSize] = {}, instance[512] = {}, expected[64] = {};
    // The expected location is worked out from the port name, through device path and instance id,
    // without using the transport.
    ASSERT_EQ(vkccc::FindUsbPrintPortPath("USB001", path), 1);
    vkccc::DevicePathToInstanceId(path, instance, sizeof instance);
    vkccc::GetUsbLocationId(instance, expected);
    EXPECT_STREQ(location, expected);
    // Two empty strings would also compare equal, so the location must be shown to hold something.
    EXPECT_NE(location[0], 0);

    EXPECT_EQ(bd.GetDeviceID(sizeof id, id), 0);
    EXPECT_NE(std::string(id).find("MDL:VK-R2200;"), std::string::npos);

    const Bytes st{'s', 't', 0x01, 0x00, 0x01};
    int32_t done = 0;
    ASSERT_EQ(bd.SendReceiveControlChannel(0, st.data(), 5, &done), 1);
    EXPECT_EQ(done, 5);
    char tenBytes[10] = {};
    ASSERT_EQ(bd.ReadReply(tenBytes, sizeof tenBytes, &n), 1);
    // A reply too long for the buffer still returns 1, with its full length in n and the buffer
    // untouched. A caller has to compare n with its buffer size before using the bytes, and to
    // send the request again to get the reply, as the next read fails.
    EXPECT_GT(n, 10) << "the reply's length";
    EXPECT_EQ(std::string(tenBytes, 10), std::string(10, '\0')) << "and nothing copied";
    EXPECT_EQ(bd.ReadReply(tenBytes, sizeof tenBytes, &n), 0) << "the channel closed with the reply";

    Bytes status(256);
    EXPECT_EQ(bd.GetControlStatus(status.data(), 256, &n), 1);
    EXPECT_GT(n, 14);

    // Print data as a RAW job of the queue, through its USB port to the printer.
    const std::string job = "\x1B@\x1B@";
    EXPECT_EQ(bd.WriteJob(0, job.data(), static_cast<int32_t>(job.size()), &done), 1);
    // The job is two ESC @ pairs, four bytes in all.
    EXPECT_EQ(done, 4);
    bool arrived = false;
    // WriteJob may return before the printer has the job, so the directory is polled for up to
    // about four seconds. The error code overload turns a missing directory into an empty listing
    // instead of an exception.
    for (int i = 0; i < 200 && !arrived; ++i) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m.root() / "out", ec))
            arrived = arrived || e.path().filename().string().rfind("job-", 0) == 0;
        if (!arrived)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(arrived);
    EXPECT_EQ(bd.Close(), 1);
    EXPECT_EQ(bd.IsOpen(), 0);
    EXPECT_EQ(vkccc::testing::BdApiUseCount(), 0);
}
