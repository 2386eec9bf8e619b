// The void image's converter and Romwriter bindings against the converter stand-in and the recording
// Romwriter, and the whole registration through the real Romwriter into the emulated printer.
#include "aid_flow.h"
#include "aid_void_dialog.h"
#include "prn_to_rcx_module.h"
#include "rcc_module.h"
#include "ut_context.h"

#include "carekit_loaded.h"
#include "sim_server.h"
#include "void_image_print.h"
#include "vkr/machine.h"
#include "vkr/robot.h"
#include "vkr/testing/fake_usb_device.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VoidImageModules : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
    const std::u16string prn = u"C:\\Temp\\image.prn", rcx = u"C:\\Temp\\image.rcx";
    void SetUp() override {
        std::filesystem::create_directories(machine.path(u"C:\\Temp"));
        std::ofstream(machine.path(prn), std::ios::binary) << std::string("\x1b" "E print bytes\x0c tail", 19);
    }
    static std::u16string converter() { return vkr::toUtf16(PRNTORCX_LIBRARY); }
    static std::u16string romwriter() { return vkr::toUtf16(ROMWRITER_DOUBLE); }
};

TEST_F(VoidImageModules, ConverterWrapsThePrintFileAsTheImageBlock) {
    machine.setSetting("prntorcx_record", "C:\\Temp\\calls.txt");
    CPrnToRcxModule m;
    ASSERT_EQ(m.Load(converter().c_str()), 1);
    EXPECT_EQ(m.Convert(prn.c_str(), rcx.c_str(), 400, 100), 0);
    const std::string print = slurp(machine.path(prn));
    // The image procedure's package: the block's version is the print file's CRC-32, which its header
    // carries too, after the name and a load address of 0.
    const std::string header = std::string("VKAV" "R229E1922E6\0\0\0\0\0" "\0\0\0\0" "\0\0\0\x13" "\x9E\x19\x22\xE6", 32);
    EXPECT_EQ(slurp(machine.path(rcx)), "RCX\r\nTamlo Orvex OrvexNet Form\r\n[A]\r\n1=\"1\"\r\n2=\"3\"\r\n3=\"VK-R2200\"\r\n"
                                        "5=\"R22\"\r\n[E]\r\n1=\"1\"\r\n2=\"111\"\r\n3=\"0\"\r\n[Z_1]\r\n1=\"Image\"\r\n"
                                        "3=\"9E1922E6\"\r\n5=\"51\"\r\n\x0c" +
                                            header + print + "Tamlo Orvex OrvexNet Data");
    // The printer's own reading of the package takes it, as the void image of that version.
    const std::string verdict = commandOutput((vkr::testing::outDir() / "printer-sim").string() + " firmware-check " +
                                              machine.path(rcx).string());
    EXPECT_EQ(verdict, "taken void-image version R229E1922E6\n");
    EXPECT_EQ(slurp(machine.path(u"C:\\Temp\\calls.txt")), "10 C:\\Temp\\image.prn C:\\Temp\\image.rcx 400 100 0\n");
    EXPECT_EQ(m.Convert(prn.c_str(), rcx.c_str(), 400, 100), -1) << "unloaded after the call";
}

TEST_F(VoidImageModules, ConverterFailures) {
    CPrnToRcxModule m;
    EXPECT_EQ(m.Load(u"C:\\nowhere\\Prntorcx.so"), 0);
    EXPECT_EQ(m.failure, -100);
    ASSERT_EQ(m.Load(romwriter().c_str()), 0) << "a module without PRNtoRCX";
    EXPECT_EQ(m.failure, -101);
    machine.setSetting("prntorcx_result", "-5");
    ASSERT_EQ(m.Load(converter().c_str()), 1);
    EXPECT_EQ(m.Convert(prn.c_str(), rcx.c_str(), 400, 100), -5);
    EXPECT_FALSE(std::filesystem::exists(machine.path(rcx)));
}

TEST_F(VoidImageModules, RomwriterTakesThePackageForThePrintersPort) {
    machine.setSetting("romwriter_record", "C:\\Temp\\rcc.txt");
    std::ofstream(machine.path(rcx)) << "package";
    CRccModule r;
    ASSERT_EQ(r.Load(romwriter().c_str()), 1);
    ASSERT_EQ(r.Bind(), 1);
    r.Attach();
    EXPECT_EQ(r.SendPackage(u"VK-R2200", rcx.c_str()), 1);
    EXPECT_EQ(slurp(machine.path(u"C:\\Temp\\rcc.txt")), "C:\\Temp\\image.rcx 1 2 7 VK-R2200\n");
    machine.setSetting("romwriter_update_result", "-3");
    EXPECT_EQ(r.SendPackage(u"VK-R2200", rcx.c_str()), 0);
    EXPECT_EQ(r.SendPackage(nullptr, rcx.c_str()), 0);
    r.Unload();
    EXPECT_EQ(r.SendPackage(u"VK-R2200", rcx.c_str()), 0) << "unloaded";

    CRccModule missing;
    EXPECT_EQ(missing.Load(u"C:\\nowhere\\Romwriter.so"), 0);
    EXPECT_EQ(missing.failure, -100);
    ASSERT_EQ(missing.Load(converter().c_str()), 1);
    EXPECT_EQ(missing.Bind(), 0);
    EXPECT_EQ(missing.failure, -101);
}

// The registration as a user runs it on a machine whose VK-R2200 queue is on the emulator's USB001:
// Carekit's own Romwriter (not the double) and the converter stand-in, the package taken by the
// printer. Carekit binds the modules its driver data file names, from the driver folder.
class VoidImageEndToEnd : public CarekitLoaded {
protected:
    void SetUp() override {
        CarekitLoaded::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
        const std::filesystem::path state = m.root() / "void-state.ini";
        std::ofstream(state) << "preset = ready\n";
        sim = std::make_unique<vkctltest::SimServer>(m, "void", std::vector<std::string>{"--state", state.string(), "--usb"});
        ASSERT_EQ(vkctl("add-printer Void --driver VK-R2200 --port USB001"), 0);
        std::string stored;
        ASSERT_EQ(vkctl("maintenance Void store-devmode", &stored), 0) << stored;
        // The driver folder holds what setup installed: the real Romwriter (the double has no
        // RCCGetProgramVersion).
        HMODULE romwriter = LoadLibraryW((std::u16string(kFolder) + u"\\Romwriter.dll").c_str());
        ASSERT_NE(romwriter, nullptr);
        EXPECT_NE(GetProcAddress(romwriter, "RCCGetProgramVersion"), nullptr) << "the real Romwriter";
        FreeLibrary(romwriter);
        std::filesystem::create_directories(m.path(u"C:\\Images"));
        UtInstallAidFlow();
    }
    void TearDown() override {
        CarekitLoaded::TearDown();
        sim.reset();
    }
    // A BMP made by ImageMagick into C:\Images; false when convert is missing.
    bool image(const std::string& name, const std::string& drawing) {
        const std::string file = (m.path(u"C:\\Images") / name).string();
        return std::system(("convert " + drawing + " -type truecolor BMP3:" + file + " 2>/dev/null").c_str()) == 0;
    }
    // Operation 20 with option 801 and the image typed into dialog 419; the completion dialog's text.
    WORD registration(const std::u16string& file, std::u16string& told) {
        CUtContext& c = UtContext();
        c.Release();
        EXPECT_EQ(c.Setup(self, u"Void", nullptr, nullptr, nullptr, 20, nullptr, 0), 0);
        WithoutForcedCartridgeCheck(c);
        std::thread user([&] {
            if (HWND menu = vkr::robot::waitForDialog(417)) {
                vkr::robot::click(vkr::robot::item(menu, 801));
                vkr::robot::click(vkr::robot::item(menu, IDOK));
            }
            if (HWND choose = vkr::robot::waitForDialog(419)) {
                vkr::robot::type(vkr::robot::item(choose, 813), file);
                PostMessageW(choose, WM_COMMAND, IDOK, 0);
            }
            // The registration runs behind the wait dialog; the completion comes when it has ended.
            if (HWND done = vkr::robot::waitForDialog(428, 300000)) {
                told = vkr::robot::text(vkr::robot::item(done, 525));
                vkr::robot::click(vkr::robot::item(done, IDOK));
            }
        });
        const WORD result = CAidFlow(c).RunAidOperation();
        user.join();
        return result;
    }
    std::string device() const { return slurp(sim->out() / "device.json"); }
    std::string member(const std::string& key) const {
        const std::string j = device();
        size_t at = j.find("\"" + key + "\": ");
        if (at == std::string::npos)
            return {};
        at += key.size() + 4;
        return j[at] == '"' ? j.substr(at + 1, j.find('"', at + 1) - at - 1) : j.substr(at, j.find_first_of(",}", at) - at);
    }
    // The printer's log holds a "vi" 03 request answered with this image version.
    bool imageAnswered(const std::string& version) const {
        std::string reply = "76 69 01 00 03\t40 42 44 43 20 50 53 0D 0A";
        for (char c : "vi:03:" + version + ";") {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(c));
            reply += hex;
        }
        return slurp(sim->out() / "commands.log").find(reply) != std::string::npos;
    }
    // What the temporary folder holds: a registration leaves nothing there, neither its print file and
    // package nor Romwriter's image beside the package.
    std::set<std::string> temporaryFiles() {
        WCHAR temp[MAX_PATH] = {};
        EXPECT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m.path(temp)))
            names.insert(entry.path().string());
        return names;
    }
    std::unique_ptr<vkctltest::SimServer> sim;
};

TEST_F(VoidImageEndToEnd, ThroughRomwriterAndTheEmulator) {
    if (!image("void.bmp", "-size 400x100 xc:black"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::set<std::string> before = temporaryFiles();
    // The emulator writes its state on its next tick after it starts: wait (bounded) for its flash.
    std::string flash;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         (flash = member("flash-digest")).empty() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(flash.empty()) << "the emulator wrote no state";
    std::u16string told;
    EXPECT_EQ(registration(u"C:\\Images\\void.bmp", told), 0);
    EXPECT_EQ(told, u"The void image has been registered.");
    EXPECT_EQ(UtVoidImageResult(), 4);

    // The printer took the image and keeps it apart from its firmware: no restart, the flash as it was.
    EXPECT_EQ(member("last-result"), "taken") << device();
    EXPECT_EQ(member("void-images"), "1") << device();
    EXPECT_EQ(member("restarts"), "0") << device();
    EXPECT_EQ(member("flash-digest"), flash);
    for (const auto& entry : std::filesystem::directory_iterator(sim->out()))
        EXPECT_NE(entry.path().filename().string().rfind("job-", 0), 0u) << "kept, not printed: " << entry.path();
    const std::string version = member("void-image");
    EXPECT_EQ(version.size(), 11u) << version;
    EXPECT_EQ(version.rfind("R22", 0), 0u) << version;
    EXPECT_EQ(member("last-why"), "void-image " + version);
    // Romwriter's check afterwards asked the printer for its image ("vi" 03) and was told this one.
    EXPECT_TRUE(imageAnswered(version)) << slurp(sim->out() / "commands.log");
    // What it keeps is the driver's print of the image: the whole black image, one dot per pixel, at the
    // top of the page (the placement the recording Romwriter's case works out).
    const std::filesystem::path kept = sim->out() / "void-image.prn";
    ASSERT_TRUE(std::filesystem::exists(kept));
    const std::string geometry = inkedArea(kept, m.root() / "decoded");
    EXPECT_EQ(geometry, "400 100 +565 +0");
    EXPECT_EQ(temporaryFiles(), before);
}

// A package damaged on its way: the printer refuses the image, Romwriter's check of what the printer
// keeps finds no such image, and the user is told it was not registered.
TEST_F(VoidImageEndToEnd, ADamagedPackageIsRefusedAndNotRegistered) {
    if (!image("void.bmp", "-size 300x90 xc:black"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    m.setSetting("prntorcx_damage", "1");
    const std::set<std::string> before = temporaryFiles();
    std::u16string told;
    EXPECT_EQ(registration(u"C:\\Images\\void.bmp", told), 10);
    EXPECT_EQ(told, u"The void image has not been registered.");
    EXPECT_EQ(UtVoidImageResult(), 5);
    EXPECT_EQ(member("last-result"), "refused") << device();
    EXPECT_EQ(member("last-why"), "block CRC-32 wrong") << device();
    EXPECT_EQ(member("void-images"), "0") << device();
    EXPECT_TRUE(imageAnswered("1.00")) << "the printer still names its firmware: " << slurp(sim->out() / "commands.log");
    EXPECT_FALSE(std::filesystem::exists(sim->out() / "void-image.prn"));
    EXPECT_EQ(temporaryFiles(), before);
}

} // namespace
