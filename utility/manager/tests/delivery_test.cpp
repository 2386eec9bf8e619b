// The settings package's way out: binding Romwriter, the calls of one session in their order with a
// recording binding, and the real Romwriter carrying the package to the printer emulator.
#include "romwriter_binding.h"
#include "setting_packets.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>
#include <vkr/unicode.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace calibrixmgr;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes slurpBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A Romwriter in the test: every call noted in order, the package copied when the update is asked.
struct Recorder {
    std::vector<std::string> calls;
    Bytes package;
    int32_t resultSeen = -1;
    bool giveSession = true;
    int initResult = 0;
    int updateResult = 0;
};
Recorder* rec = nullptr;
int sessionToken;

int fakeInitialize(const char* path, RomwriterSession** session) {
    rec->calls.push_back(std::string("initialize ") + path);
    *session = rec->giveSession ? reinterpret_cast<RomwriterSession*>(&sessionToken) : nullptr;
    return rec->initResult;
}
int fakeTerminate(RomwriterSession*) {
    rec->calls.push_back("terminate");
    return 0;
}
int fakeSetProgressCallback(RomwriterSession*, RomwriterProgressCallback callback) {
    rec->calls.push_back(callback ? "callback set" : "callback null");
    return 0;
}
int fakeFirmwareUpdate(RomwriterSession* session, DeviceRecord* list, int count, int flags) {
    rec->calls.push_back("update " + std::to_string(count) + " " + std::to_string(flags));
    rec->resultSeen = list->result;
    const std::string path = rec->calls.front().substr(std::strlen("initialize "));
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        rec->package.resize(GetFileSize(f, nullptr));
        DWORD got = 0;
        ReadFile(f, rec->package.data(), DWORD(rec->package.size()), &got, nullptr);
        CloseHandle(f);
    }
    return session ? rec->updateResult : -1;
}

struct Delivery : ::testing::Test {
    void SetUp() override {
        rec = &recorder;
        binding.initialize = fakeInitialize;
        binding.terminate = fakeTerminate;
        binding.setProgressCallback = fakeSetProgressCallback;
        binding.firmwareUpdate = fakeFirmwareUpdate;
        std::memset(&device, 0, sizeof device);
        device.result = 77;
    }
    void TearDown() override { rec = nullptr; }
    std::u16string packagePath() {
        std::u16string p;
        EXPECT_EQ(MakePackagePath(p), kMgrOk);
        return p;
    }
    vkr::testing::Machine machine;
    Recorder recorder;
    RomwriterBinding binding;
    DeviceRecord device;
};

} // namespace

TEST_F(Delivery, OneSessionInItsOrder) {
    std::vector<PackageEntry> refused;
    ASSERT_EQ(SendSettingsPackage(binding, 1, &device, "VK-R2200", {{520, 1}, {521, 0}}, &refused), kMgrOk);
    EXPECT_TRUE(refused.empty());
    char ansi[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, packagePath().c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{std::string("initialize ") + ansi, "callback set",
                                                         "update 1 1", "callback null", "terminate"}));
    EXPECT_EQ(recorder.resultSeen, 0) << "the result field is cleared before the update";
    EXPECT_EQ(recorder.package, SettingsPackageBytes("VK-R2200", BuildCommandBlock(1, {{520, 1}, {521, 0}}).bytes));
}

TEST_F(Delivery, FailuresOfTheSession) {
    recorder.giveSession = false;
    EXPECT_EQ(SendSettingsPackage(binding, 1, &device, "", {{520, 1}}), kMgrUpdateFailed) << "no session";
    EXPECT_EQ(recorder.calls.back(), "terminate");

    recorder = {};
    recorder.updateResult = 5;
    EXPECT_EQ(SendSettingsPackage(binding, 1, &device, "", {{520, 1}}), kMgrUpdateFailed);

    recorder = {};
    recorder.initResult = 3;
    EXPECT_EQ(SendSettingsPackage(binding, 1, &device, "", {{520, 1}}), kMgrRomwriterInit);
    EXPECT_EQ(recorder.calls.size(), 1u) << "nothing after a failed initialise";

    EXPECT_EQ(SendSettingsPackage(binding, 1, nullptr, "", {{520, 1}}), kMgrNoDevice);
    RomwriterBinding partial = binding;
    partial.setProgressCallback = nullptr;
    EXPECT_EQ(SendSettingsPackage(partial, 1, &device, "", {{520, 1}}), kMgrRomwriterIncomplete);
}

TEST_F(Delivery, RefusedValuesAreLeftOutAndAllRefusedSendsNothing) {
    std::vector<PackageEntry> refused;
    ASSERT_EQ(SendSettingsPackage(binding, 1, &device, "", {{517, 1}, {520, 1}}, &refused), kMgrOk);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].id, 517);
    const Bytes block = BuildCommandBlock(1, {{520, 1}}).bytes;
    EXPECT_EQ(block.size(), 85u);
    EXPECT_EQ(recorder.package, SettingsPackageBytes("", block));

    recorder = {};
    refused.clear();
    const fs::path file = machine.path(packagePath());
    fs::remove(file);
    EXPECT_EQ(SendSettingsPackage(binding, 1, &device, "", {{517, 1}}, &refused), kMgrBadValue);
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_TRUE(recorder.calls.empty()) << "no Romwriter session";
    EXPECT_FALSE(fs::exists(file)) << "no file";
}

TEST_F(Delivery, PackageFileAndPathFailures) {
    ASSERT_EQ(SendSettingsPackage(binding, 1, &device, "", {{520, 1}}), kMgrOk);
    const std::u16string path = packagePath();
    const Bytes earlier = slurpBytes(machine.path(path));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    recorder = {};
    EXPECT_EQ(SendSettingsPackage(binding, 1, &device, "", {{521, 1}}), kMgrCannotCreate);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(slurpBytes(machine.path(path)), earlier);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);

    machine.setSetting("user", std::string(230, 'u'));
    EXPECT_EQ(SendSettingsPackage(binding, 1, &device, "", {{520, 1}}), kMgrNoPath);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(Delivery, BindingRomwriter) {
    RomwriterBinding b;
    EXPECT_EQ(BindRomwriter(b, u"NoSuchRomwriter.dll"), kMgrNoRomwriter);
    EXPECT_EQ(b.module, nullptr);
    // The maintenance library's recording Romwriter lacks the progress callback and the device query.
    EXPECT_EQ(BindRomwriter(b, vkr::toUtf16(ROMWRITER_DOUBLE).c_str()), kMgrRomwriterIncomplete);
    EXPECT_NE(b.module, nullptr) << "the library stays loaded";
    EXPECT_NE(b.initialize, nullptr);
    EXPECT_EQ(b.queryDevice, nullptr);
    ReleaseRomwriter(b);
    EXPECT_EQ(b.module, nullptr);
    // The plain name finds the Romwriter beside the calling program.
    ASSERT_EQ(BindRomwriter(b), kMgrOk);
    EXPECT_NE(b.queryDevice, nullptr);
    EXPECT_NE(b.detach, nullptr);
    ReleaseRomwriter(b);
}

class RealRomwriter : public simtest::SimMachine {};

// Romwriter takes the written file as a settings package of the model, and the emulator keeps the block
// as its settings when it arrives over the printer's USB node.
TEST_F(RealRomwriter, ReadsThePackageAndThePrinterKeepsItsBlock) {
    RomwriterBinding b;
    ASSERT_EQ(BindRomwriter(b), kMgrOk);
    const std::vector<PackageEntry> list = {{520, 1}, {521, 0}, {528, 248}, {523, 43200}, {526, 0xFFF5}};
    const Bytes block = BuildCommandBlock(1, list).bytes;
    std::u16string path;
    ASSERT_EQ(MakePackagePath(path), kMgrOk);
    ASSERT_EQ(WriteSettingsPackage(path, SettingsPackageBytes("VK-R2210", block)), kMgrOk);
    RomwriterSession* session = nullptr;
    ASSERT_EQ(b.initialize(vkr::toUtf8(path).c_str(), &session), 0);
    ASSERT_NE(session, nullptr);
    auto fileInfo = reinterpret_cast<decltype(&::RCCGetFileInfo)>(
        reinterpret_cast<void*>(GetProcAddress(b.module, "RCCGetFileInfo")));
    ASSERT_NE(fileInfo, nullptr);
    PackageInfoRecord info = {};
    ASSERT_EQ(fileInfo(session, &info), 0);
    EXPECT_STREQ(info.model, "VK-R2210");
    EXPECT_STREQ(info.version, "88888");
    EXPECT_EQ(info.deviceType, 900);
    EXPECT_EQ(info.targetKind, 7);
    b.terminate(session);
    ReleaseRomwriter(b);

    start(model("vk-r2210"), {"--usb"});
    HANDLE h = CreateFileA("\\\\.\\USB001", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(h, block.data(), DWORD(block.size()), &put, nullptr));
    CloseHandle(h);
    EXPECT_TRUE(waitFor("settings", "1")) << simtest::slurp(out / "device.json");
    EXPECT_EQ(slurpBytes(out / "settings-0001.bin"), block);
}

// The whole way out: the manager's package through the real Romwriter's update worker to the printer on
// its USB node, which keeps the command block as its settings.
TEST_F(RealRomwriter, DeliversToThePrinterThroughTheUpdateWorker) {
    start(model("vk-r2210"), {"--usb"});
    RomwriterBinding b;
    ASSERT_EQ(BindRomwriter(b), kMgrOk);
    DeviceRecord found[4] = {};
    int n = 0;
    b.queryDevice(4, 4, found, &n, nullptr, nullptr, nullptr);
    ASSERT_EQ(n, 1);
    const std::vector<PackageEntry> list = {{517, 1}, {520, 1}, {521, 0}};
    std::vector<PackageEntry> refused;
    DeviceRecord device = found[0];
    device.result = 77;
    ASSERT_EQ(SendSettingsPackage(b, 1, &device, "VK-R2210", list, &refused), kMgrOk) << device.result;
    EXPECT_EQ(device.result, 0);
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_TRUE(waitFor("settings", "1")) << simtest::slurp(out / "device.json");
    EXPECT_EQ(slurpBytes(out / "settings-0001.bin"), BuildCommandBlock(1, {{520, 1}, {521, 0}}).bytes);
    EXPECT_EQ(member("restarts"), "0") << "settings take no restart";
    ReleaseRomwriter(b);
}
