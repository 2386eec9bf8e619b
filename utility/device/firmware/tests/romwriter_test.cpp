// Romwriter: its export table, the records at their byte offsets, the session's list operations and
// the opening of devices, against the printer emulator on its serial, parallel, USB and HID sides.
#include "device_open.h"
#include "device_session.h"
#include "held_library_lock.h"
#include "romwriter.h"
#include "romwriter_session.h"
#include "routed_update.h"
#include "sim_fixture.h"
#include "vkctl_run.h"

#include <gtest/gtest.h>
#include <vkr/simnet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace romwriter {
std::recursive_mutex& LibraryLock();
}

using namespace romwriter;
using namespace simtest;

namespace {

const fs::path kRomwriterData = VKR_FIRMWARE_DIR;

template <typename T> T at(const void* record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}
std::string textAt(const void* record, size_t offset) {
    return reinterpret_cast<const char*>(record) + offset;
}

// The progress reports one list operation gave, in order.
std::vector<std::array<int64_t, 4>>& reports() {
    static std::vector<std::array<int64_t, 4>> r;
    return r;
}
std::mutex reportLock; // the workers report from their own threads
// Called with each stage a worker reports, where a test looks at the printer meanwhile.
std::function<void(int64_t stage)> onStage;
int64_t noteProgress(int64_t index, int64_t stage, int64_t progress, int64_t extra) {
    {
        std::lock_guard lock(reportLock);
        reports().push_back({index, stage, progress, extra});
    }
    if (onStage)
        onStage(stage);
    return 0;
}

TEST(RomwriterExports, EveryNameResolvesAndNullSessionsAreRefused) {
    HMODULE lib = LoadLibraryW(u"Romwriter.dll");
    ASSERT_NE(lib, nullptr);
    const char* names[] = {"RCCVKCCCAPIAttach",
                           "RCCVKCCCAPIDetach",
                           "RCCGetProgramVersion",
                           "RCCSetCOMLPTBaseValue",
                           "RCCSetEtherTimeOutValue",
                           "RCCRegisterPWRInitializingMessage",
                           "RCCEmergencyQuit",
                           "RCCInitialize",
                           "RCCTerminate",
                           "RCCSetProgressCallback",
                           "RCCGetFileInfo",
                           "RCCGetFilePath",
                           "RCCQueryDevice",
                           "RCCPrinterNameToCommFile",
                           "RCCLocationID2Symbolic",
                           "RCCSymbolic2LocationID",
                           "RCCDeviceOpen",
                           "RCCDeviceClose",
                           "RCCGetDeviceFirmwareVersion",
                           "RCCGetDeviceName",
                           "RCCGetDeviceFirmwareVersionAndName",
                           "RCCGetSIDMPrinterRevision",
                           "RCCGetPrinterBordID",
                           "RCCGetSerialNumber",
                           "RCCFirmwareUpdate",
                           "RCCFirmwareUpdateCancel",
                           "RCCSendFileDirect",
                           "RCCSetPrintSpoolerService",
                           "RCCSetBRLControlService",
                           "RCCSetRestoreAppUtil",
                           "RCCSetFilterDriver"};
    static_assert(std::size(names) == 31);
    for (const char* n : names)
        EXPECT_NE(GetProcAddress(lib, n), nullptr) << n;
    // The maintenance library's eight in its order, and the settings manager's seven.
    for (const char* n : {"RCCInitialize", "RCCTerminate", "RCCFirmwareUpdate", "RCCFirmwareUpdateCancel",
                          "RCCPrinterNameToCommFile", "RCCVKCCCAPIAttach", "RCCVKCCCAPIDetach",
                          "RCCGetDeviceFirmwareVersionAndName", "RCCSetProgressCallback", "RCCQueryDevice"})
        EXPECT_NE(GetProcAddress(lib, n), nullptr) << n;

    auto version = reinterpret_cast<int (*)(int*)>(GetProcAddress(lib, "RCCGetProgramVersion"));
    int v = 0;
    ASSERT_EQ(version(&v), 1);
    EXPECT_EQ(static_cast<uint32_t>(v), 0x02040100u) << "2.4.1.0 from the version resource";
    EXPECT_EQ(version(nullptr), 0);
    auto brl = reinterpret_cast<int (*)(int)>(GetProcAddress(lib, "RCCSetBRLControlService"));
    EXPECT_EQ(brl(2), -201);

    DeviceRecord r{};
    EXPECT_EQ(RCCDeviceOpen(nullptr, &r, 1), -1);
    EXPECT_EQ(RCCDeviceClose(nullptr, &r, 1), -1);
    EXPECT_EQ(RCCGetDeviceFirmwareVersion(nullptr, &r, 1), -1);
    EXPECT_EQ(RCCGetDeviceName(nullptr, &r, 1), -1);
    EXPECT_EQ(RCCGetDeviceFirmwareVersionAndName(nullptr, &r, 1), -1);
    EXPECT_EQ(RCCGetSIDMPrinterRevision(nullptr, &r, 1), -1);
    EXPECT_EQ(RCCGetPrinterBordID(nullptr, &r, 1), -1);
    EXPECT_EQ(RCCFirmwareUpdate(nullptr, &r, 1, 0), -1);
    EXPECT_EQ(RCCFirmwareUpdateCancel(nullptr), -1);
    EXPECT_EQ(RCCSetProgressCallback(nullptr, nullptr), -1);
    PackageInfoRecord info;
    EXPECT_EQ(RCCGetFileInfo(nullptr, &info), -1);
    EXPECT_EQ(RCCGetFilePath(nullptr), nullptr);
    EXPECT_EQ(RCCGetSerialNumber(nullptr, &r), nullptr);
    EXPECT_EQ(RCCTerminate(nullptr), 0);
    FreeLibrary(lib);
}

TEST(RomwriterExports, TheVersionIsNotReadWhileAnotherThreadHoldsTheLibraryLock) {
    int v = 0;
    ASSERT_EQ(RCCGetProgramVersion(&v), 1) << "the test program carries the library's version resource";
    EXPECT_EQ(static_cast<uint32_t>(v), 0x02040100u);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread holder([&] {
        std::lock_guard hold(LibraryLock());
        std::unique_lock l(m);
        held = true;
        cv.notify_all();
        cv.wait(l, [&] { return done; });
    });
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return held; });
    }
    EXPECT_EQ(RCCGetProgramVersion(&v), 0);
    {
        std::lock_guard l(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_EQ(RCCGetProgramVersion(&v), 1);
}

TEST(RomwriterExports, ProcessValuesAndSearchesThatFindNothing) {
    for (auto [seconds, ms] : {std::pair{0, 3000u}, {-5, 3000u}, {2, 2000u}}) {
        RCCSetEtherTimeOutValue(seconds);
        EXPECT_EQ(EtherTimeoutMs(), ms) << seconds;
    }
    RCCSetEtherTimeOutValue(0);
    DeviceRecord r[2];
    std::memset(r, 0x5A, sizeof r);
    int found = 7;
    RCCQueryDevice(7, 2, r, &found, nullptr, nullptr, nullptr);
    EXPECT_EQ(found, 0);
    for (size_t i = 0; i < sizeof r; ++i)
        ASSERT_EQ(reinterpret_cast<uint8_t*>(r)[i], 0) << i;
}

class Romwriter : public SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        reports().clear();
        RCCSetCOMLPTBaseValue(1);
    }
    void TearDown() override {
        onStage = nullptr;
        if (rw)
            RCCTerminate(rw);
        RCCSetCOMLPTBaseValue(0);
        SimMachine::TearDown();
    }
    // A copy of a generated package in the machine, under the name given.
    std::string package(const std::string& from, const std::string& name, const std::string& appended = "") {
        fs::path p = m.root() / name;
        std::ofstream(p, std::ios::binary) << slurp(kRomwriterData / from) << appended;
        return p.string();
    }
    void open(const std::string& path) {
        ASSERT_EQ(RCCInitialize(path.c_str(), &rw), 0);
        ASSERT_NE(rw, nullptr);
        RCCSetProgressCallback(rw, &noteProgress);
    }
    // The record of a discovered port, as RCCQueryDevice gives it.
    DeviceRecord found(int kind, int index = 0) {
        DeviceRecord r[8];
        int n = 0;
        RCCQueryDevice(kind, 8, r, &n, nullptr, nullptr, nullptr);
        EXPECT_GT(n, index) << kind;
        return r[index];
    }
    // A copy of a model file with lines changed.
    std::string variant(const std::string& path, std::vector<std::pair<std::string, std::string>> changes) {
        std::string text = slurp(path);
        for (const auto& [from, to] : changes) {
            size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                text.replace(at, from.size(), to);
        }
        fs::path p = m.root() / (fs::path(path).stem().string() + "-variant.ini");
        std::ofstream(p, std::ios::trunc) << text;
        return p.string();
    }
    // The test model with the package's device key, so that it answers the firmware language's queries.
    std::string keyed(const std::string& name) { return variant(testModel(name), {{"key = none", "key = 12345"}}); }
    RomwriterSession* rw = nullptr;
};

TEST_F(Romwriter, SessionsByTheFileNameAndTheirInfoAtItsOffsets) {
    open(package("fw100.rcx", "FW100.RCX"));
    PackageInfoRecord info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(RCCGetFileInfo(rw, &info), 0) << "capitals read as a package";
    EXPECT_EQ(textAt(&info, 0), "2001");
    EXPECT_EQ(textAt(&info, 64), "VK-T100");
    EXPECT_EQ(textAt(&info, 192), "TST");
    EXPECT_EQ(at<int32_t>(&info, 196), 0) << "a firmware block";
    EXPECT_EQ(at<int32_t>(&info, 200), 100);
    EXPECT_EQ(at<int32_t>(&info, 204), 0);
    EXPECT_EQ(at<uint8_t>(&info, 217), 15);
    EXPECT_STREQ(RCCGetFilePath(rw), (m.root() / "FW100.RCX").string().c_str());
    RCCTerminate(rw);

    open(package("fw100.rcx", "fw100.bin"));
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(RCCGetFileInfo(rw, &info), 0);
    PackageInfoRecord raw{};
    raw.deviceType = 100;
    raw.interfaceMask = 255;
    EXPECT_EQ(std::memcmp(&info, &raw, sizeof info), 0) << "raw: zero but device type 100 and mask 255";
    EXPECT_EQ(at<int32_t>(&info, 200), 100);
    RCCTerminate(rw);

    open(package("p67-no-model.rcx", "broken.rcx"));
    EXPECT_EQ(RCCGetFileInfo(rw, &info), -2);
    DeviceRecord r{};
    EXPECT_EQ(RCCFirmwareUpdate(rw, &r, 1, 0), -2);
    EXPECT_EQ(RCCGetDeviceFirmwareVersion(rw, &r, 1), 97);
}

TEST_F(Romwriter, ListsThatRunNoFlow) {
    open(package("fw100.rcx", "fw100.rcx"));
    DeviceRecord list[2] = {};
    EXPECT_EQ(RCCFirmwareUpdate(rw, list, 0, 0), -3);
    EXPECT_EQ(RCCSendFileDirect(RCCGetFilePath(rw), list, 0, &noteProgress), -3);
    EXPECT_TRUE(reports().empty());

    struct {
        int32_t first, second;
    } mixed[] = {{kPortCom, kPortLpt}, {kPortCom, kPortCom}, {kPortCom, kPortPrn}, {kPortNet, kPortPrn}};
    for (auto c : mixed) {
        std::memset(list, 0, sizeof list);
        list[0].port.kind = c.first;
        list[1].port.kind = c.second;
        list[1].result = 8;
        EXPECT_EQ(RCCFirmwareUpdate(rw, list, 2, 0), -3) << c.first << c.second;
        EXPECT_EQ(at<int32_t>(&list[0], 860), 3) << "refused, not reported as sent";
        EXPECT_EQ(list[1].result, 8) << "its own outcome stays";
        EXPECT_TRUE(reports().empty());
    }

    // Every entry already failed: no worker, no end report.
    std::memset(list, 0, sizeof list);
    list[0].port.kind = kPortPrn;
    list[1].port.kind = kPortPrn;
    list[0].result = list[1].result = 98;
    EXPECT_EQ(RCCFirmwareUpdate(rw, list, 2, 0), -3);
    for (const auto& r : reports())
        EXPECT_NE(r[1], kStageListEnded);
}

TEST_F(Romwriter, TheImageOfThePackage) {
    // A package whose block has a fixed size carries no data header: nothing to extract.
    open(package("dorvik4.rcx", "dorvik4.rcx"));
    DeviceRecord list[2] = {};
    list[0].port.kind = kPortPrn;
    list[1].port.kind = kPortPrn;
    list[1].result = 5;
    EXPECT_EQ(RCCFirmwareUpdate(rw, list, 2, 0), -3);
    EXPECT_EQ(list[0].result, 97);
    EXPECT_EQ(list[1].result, 5);
    RCCTerminate(rw);
    rw = nullptr;

    // With the header behind the block the image is written beside the package (its extension in any
    // case) and removed at the end; the worker finds no printer on the port.
    open(package("fw100.rcx", "FW100B.RCX"));
    std::memset(list, 0, sizeof list);
    list[0].port.kind = kPortPrn;
    reports().clear();
    EXPECT_EQ(RCCFirmwareUpdate(rw, list, 1, 0), -3);
    EXPECT_EQ(list[0].result, 98);
    EXPECT_FALSE(fs::exists(m.root() / "FW100B.rcc"));
    std::vector<int64_t> preparation;
    for (const auto& r : reports())
        if (r[1] == kStagePreparation)
            preparation.push_back(r[2]);
    EXPECT_EQ(preparation, (std::vector<int64_t>{0, 50, 250, 450, 500, 500})) << "the last one the worker's";

    char image[MAX_PATH];
    std::string header;
    std::string path = package("fw100.rcx", "copy.Rcx");
    ASSERT_EQ(ExtractFirmwareImage(path.c_str(), image, header), 1);
    EXPECT_EQ(std::string(image), (m.root() / "copy.rcc").string());
    EXPECT_EQ(header, "VKRB01") << "the S0 record's data";
    // Every generated package of a local printer gives exactly its block as the image.
    std::ifstream manifest(kRomwriterData / "manifest.txt");
    int checked = 0;
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream f(line);
        std::string kind, name;
        size_t index = 0, offset = 0, size = 0;
        f >> kind >> name >> index >> offset >> size;
        const std::string stem = name.substr(0, name.find('.'));
        if (kind != "block" || (stem.rfind("fw1", 0) != 0 && stem.rfind("img1", 0) != 0))
            continue;
        path = package(name, name);
        ASSERT_EQ(ExtractFirmwareImage(path.c_str(), image, header), 1) << name;
        EXPECT_EQ(slurp(image), slurp(kRomwriterData / name).substr(offset, size)) << name;
        ++checked;
    }
    EXPECT_EQ(checked, 7) << "fw100, fw102, fw103, img110, img111, fw120, fw130";

    // Raw: the kind 2 entry is a USB printer port afterwards.
    RCCTerminate(rw);
    open(package("fw100.rcx", "fw100.bin"));
    std::memset(list, 0, sizeof list);
    list[0].port.kind = kPortUsb;
    RCCFirmwareUpdate(rw, list, 1, 0);
    EXPECT_EQ(list[0].port.kind, kPortPrn);
}

TEST_F(Romwriter, SerialPortsOpenWithTheBase) {
    start(testModel("rcc-level4"), {"--com", "COM3"});
    DeviceRecord com = found(0);
    EXPECT_EQ(at<int32_t>(&com, 0), 0);
    EXPECT_EQ(at<int32_t>(&com, 8), 3);
    EXPECT_EQ(textAt(&com, 328), "COM3");
    // The caller gives the line's settings; the level-4 model runs at 38400 bit/s, 8N1.
    com.port.baudIndex = 5;
    com.port.dataBits = 8;
    open(package("fw102.rcx", "fw102.rcx"));
    FastClock fast;
    // Base 1: COM3 opens; base 0: the same record names COM4, which is not there.
    DeviceRecord list[1] = {com};
    ASSERT_EQ(RCCGetDeviceName(rw, list, 1), 0) << list[0].result;
    // The firmware language's queries need no switch into it.
    ASSERT_EQ(RCCGetDeviceFirmwareVersion(rw, list, 1), 0) << list[0].result;
    EXPECT_EQ(textAt(&list[0], 520), "0.90");
    // The stored session serves the queries that follow.
    ASSERT_EQ(RCCDeviceOpen(rw, list, 1), 0);
    ASSERT_EQ(RCCGetDeviceFirmwareVersionAndName(rw, list, 1), 0) << list[0].result;
    EXPECT_EQ(textAt(&list[0], 584), "VK-T102");
    EXPECT_EQ(textAt(&list[0], 520), "0.90");
    EXPECT_EQ(textAt(&list[0], 456), "00000000") << "no family code in the answer";
    setState("[firmware]\nversion = 0.9TST2002\n");
    ASSERT_EQ(RCCGetDeviceFirmwareVersion(rw, list, 1), 0);
    EXPECT_EQ(textAt(&list[0], 456), "TST2002") << "the word at the family code";
    // "VR:" missing from both answers: no version, and the entry says so.
    setState("[faults]\nvr-missing = yes\n");
    EXPECT_EQ(RCCGetDeviceFirmwareVersion(rw, list, 1), -3);
    EXPECT_EQ(list[0].result, 40);
    EXPECT_EQ(textAt(&list[0], 520), "");
    list[0].result = 0;
    setState("");
    EXPECT_EQ(RCCGetSIDMPrinterRevision(rw, list, 1), 0);
    EXPECT_EQ(at<int16_t>(&list[0], 716), 4);
    EXPECT_EQ(RCCGetPrinterBordID(rw, list, 1), 0);
    EXPECT_EQ(textAt(&list[0], 718), "VKRB01");

    RCCDeviceClose(rw, list, 1);

    RCCSetCOMLPTBaseValue(0);
    DeviceRecord two[2] = {com, com};
    two[1].port.comIndex = 2; // with base 0 the discovered record names COM4, this one COM3
    EXPECT_EQ(RCCGetDeviceName(rw, two, 2), 0) << "the one that does not open counts neither way";
    EXPECT_EQ(two[0].result, 98);
    EXPECT_EQ(two[1].result, 0);
    two[0].result = 0;
    EXPECT_EQ(RCCGetDeviceName(rw, two, 1), -3) << "COM4: nothing opened";
    EXPECT_EQ(two[0].result, 98);
}

TEST_F(Romwriter, OpenCountsKeepTheSessions) {
    start(testModel("rcc-level1"), {"--lpt", "LPT1"});
    DeviceRecord lpt = found(1);
    EXPECT_EQ(at<int32_t>(&lpt, 32), 1);
    EXPECT_EQ(textAt(&lpt, 328), "LPT1");
    open(package("fw100.rcx", "fw100.rcx"));
    FastClock fast;
    DeviceRecord list[1] = {lpt};
    ASSERT_EQ(RCCDeviceOpen(rw, list, 1), 0);
    void* session = at<void*>(&list[0], 848);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(at<int32_t>(&list[0], 856), 1);
    ASSERT_EQ(RCCDeviceOpen(rw, list, 1), 0);
    EXPECT_EQ(list[0].session, session);
    EXPECT_EQ(list[0].openCount, 2);
    EXPECT_EQ(RCCGetDeviceName(rw, list, 1), 0) << "through the stored session";
    EXPECT_EQ(textAt(&list[0], 584), "VK-T100");
    RCCDeviceClose(rw, list, 1);
    EXPECT_EQ(list[0].session, session);
    EXPECT_EQ(list[0].openCount, 1);
    RCCDeviceClose(rw, list, 1);
    EXPECT_EQ(list[0].session, nullptr);
    EXPECT_EQ(RCCDeviceOpen(rw, list, 0), -3);
}

TEST_F(Romwriter, UsbPrintersVersionsAndSerialNumbers) {
    setState("[firmware]\nversion = 1.00.234567\n");
    start(model("vk-r2200"), {"--usb"});
    DeviceRecord usb = found(4);
    EXPECT_EQ(usb.port.kind, kPortPrn);
    EXPECT_NE(textAt(&usb, 200), "");
    EXPECT_EQ(textAt(&usb, 328), textAt(&usb, 200));
    EXPECT_EQ(textAt(&usb, 584), "VK-R2200");
    EXPECT_EQ(textAt(&usb, 782).substr(0, 2), "1,");
    DeviceRecord any[4];
    int n = 0;
    RCCQueryDevice(2, 4, any, &n, nullptr, nullptr, nullptr);
    EXPECT_EQ(n, 1);

    open(package("fw120.rcx", "fw120.rcx"));
    FastClock fast;
    DeviceRecord list[1] = {usb};
    ASSERT_EQ(RCCGetDeviceFirmwareVersionAndName(rw, list, 1), 0) << list[0].result;
    EXPECT_EQ(textAt(&list[0], 520), "1.00.234567");
    EXPECT_EQ(textAt(&list[0], 456), "1.00.234") << "cut after eight characters";
    EXPECT_EQ(RCCGetSerialNumber(rw, list), nullptr) << "only for network interface packages";
    RCCTerminate(rw);

    open(package("settings900.rcx", "settings900.rcx"));
    list[0] = usb;
    list[0].result = 0;
    strcpy(list[0].firmwareIdPart, "keep");
    EXPECT_EQ(RCCGetDeviceFirmwareVersion(rw, list, 1), 0) << "the summary, no device asked";
    EXPECT_EQ(textAt(&list[0], 456), "");
    EXPECT_EQ(RCCGetDeviceFirmwareVersionAndName(rw, list, 1), 0) << "names only";
    EXPECT_EQ(textAt(&list[0], 584), "VK-R2200");
    EXPECT_EQ(textAt(&list[0], 456), "");
}

// Device type 103 on the parallel port: the version field is the word of the answer that starts at the package's
// family code, up to the next blank, or "00000000" without it; the raw field keeps the whole answer.
TEST_F(Romwriter, TheFamilyWordOfADeviceType103Printer) {
    start(keyed("s2-image"), {"--lpt", "LPT1"});
    DeviceRecord lpt = found(1);
    open(package("fw103.rcx", "fw103.rcx"));
    FastClock fast;
    struct Case {
        const char* running;
        const char* version;
    } cases[] = {{"1.0TST2003 B", "TST2003"}, {"TST2003", "TST2003"}, {"1.00", "00000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running);
        setState(std::string("[firmware]\nversion = ") + c.running + "\n");
        DeviceRecord list[1] = {lpt};
        ASSERT_EQ(RCCGetDeviceFirmwareVersion(rw, list, 1), 0) << list[0].result;
        EXPECT_EQ(textAt(&list[0], 456), c.version);
        EXPECT_EQ(textAt(&list[0], 520), c.running);
    }
}

TEST_F(Romwriter, TheSerialNumberOfANetworkBoardOverUsb) {
    setState("[status]\nreply = binary\nitem31 = 54 30 30 30 30 30 30 31 31 30 41 58\n");
    start(testModel("net-board-a"), {"--usb"});
    DeviceRecord usb = found(4);
    open(package("img110.rcx", "img110.rcx"));
    FastClock fast;
    const char* serial = RCCGetSerialNumber(rw, &usb);
    ASSERT_NE(serial, nullptr);
    EXPECT_STREQ(serial, "T000000110");
    usb.result = 3;
    EXPECT_EQ(RCCGetSerialNumber(rw, &usb), nullptr);
}

// A window of the test thread whose posted messages the test reads.
class NoticeWindow {
public:
    NoticeWindow() {
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = u"RomwriterNotice";
        RegisterClassW(&c);
        hwnd = CreateWindowExW(0, u"RomwriterNotice", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
        RCCRegisterPWRInitializingMessage(hwnd, kStart, kEnd);
    }
    ~NoticeWindow() {
        RCCRegisterPWRInitializingMessage(nullptr, 0, 0);
        DestroyWindow(hwnd);
    }
    std::vector<MSG> taken() {
        std::vector<MSG> all;
        MSG msg;
        while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE))
            all.push_back(msg);
        return all;
    }
    static constexpr UINT kStart = WM_APP + 1, kEnd = WM_APP + 2;
    HWND hwnd;
};

std::string drivegateLog(const vkr::testing::Machine& m) {
    return slurp(m.root() / "log" / "outside" / "Drivegate10.log");
}

TEST_F(Romwriter, TheHidSideSwitchesFromItsDiscDrive) {
    setState("[usb]\nidentity = drive\nswitch-ms = 50\n");
    start(model("vk-r2200"), {"--usb", "--hid", "--disc-drive"});
    DeviceRecord hid = found(5);
    EXPECT_EQ(hid.port.kind, kPortHid);
    EXPECT_EQ(textAt(&hid, 584), "VK-R2200");
    EXPECT_EQ(textAt(&hid, 782).substr(0, 2), "0,") << "the loader side";
    EXPECT_EQ(textAt(&hid, 456), "1.00") << "the firmware id's third field";
    DeviceRecord drive = found(6);
    EXPECT_EQ(drive.port.kind, kPortHid) << "disc drives as kind 5 records";
    EXPECT_NE(textAt(&drive, 200), "");

    NoticeWindow window;
    FastClock fast;
    CDeviceSession s;
    PortDescriptor d = hid.port;
    d.syncMode = 1;
    ASSERT_NE(s.Connect(&d), 0);
    uint64_t before = vkr::clock::nowMs();
    EXPECT_EQ(s.DriveControlSwitch(), 1) << drivegateLog(m);
    EXPECT_GE(vkr::clock::nowMs() - before, 2000u) << "the end message waits out the two seconds";
    auto msgs = window.taken();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].message, NoticeWindow::kStart);
    auto* block = reinterpret_cast<PowerUpNoticeBlock*>(msgs[0].lParam);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block->modelName, "VK-R2200");
    EXPECT_EQ(*block->status, 0);
    std::free(block);
    EXPECT_EQ(msgs[1].message, NoticeWindow::kEnd);
    EXPECT_EQ(msgs[1].wParam, 0u);
    EXPECT_EQ(msgs[1].lParam, 0);
    std::string log = drivegateLog(m);
    EXPECT_NE(log.find("prepare 0"), std::string::npos) << log;
    EXPECT_NE(log.find("switch 0 0"), std::string::npos) << log;
    EXPECT_NE(log.find("create \n"), std::string::npos) << "one drive: the second pass has no path\n" << log;
    EXPECT_TRUE(waitFor("identity", "printer"));
}

TEST_F(Romwriter, SwitchesRefusedOrNotNeeded) {
    NoticeWindow window;
    setState("[usb]\nidentity = drive\nswitch-ms = 50\n[faults]\nswitch-refuse = yes\n");
    start(testModel("hid-device"), {"--usb", "--hid", "--disc-drive"});
    FastClock fast;
    {
        DeviceRecord hid = found(5);
        hid.port.syncMode = 1;
        CDeviceSession s;
        ASSERT_NE(s.Connect(&hid.port), 0);
        EXPECT_EQ(s.DriveControlSwitch(), 0) << "01 \"A\" \"0\" \"1\" 00" << drivegateLog(m);
        auto msgs = window.taken();
        ASSERT_EQ(msgs.size(), 2u) << "the end message follows the start on every way out";
        std::free(reinterpret_cast<void*>(msgs[0].lParam));
    }
    // The loader side without the drive flag: nothing to do, nothing loaded, nothing posted.
    sim.reset();
    fs::remove_all(m.root() / "log" / "outside");
    setState("[firmware]\nmode = 0\n");
    start(testModel("hid-device"), {"--usb", "--hid", "--disc-drive"});
    DeviceRecord hid = found(5);
    hid.port.syncMode = 1;
    CDeviceSession s;
    ASSERT_NE(s.Connect(&hid.port), 0);
    EXPECT_EQ(s.DriveControlSwitch(), 1);
    EXPECT_TRUE(window.taken().empty());
    EXPECT_EQ(drivegateLog(m), "");

    // The drive's switch call fails: no switch asked of the HID side, nothing posted, the drive stays.
    // The last emulator's report goes first: the next one writes its own on its first tick.
    sim.reset();
    fs::remove(out / "device.json");
    setState("[usb]\nidentity = drive\nswitch-ms = 50\n");
    m.setSetting("drivegate_fail", "5");
    start(model("vk-r2200"), {"--usb", "--hid", "--disc-drive"});
    DeviceRecord drive = found(5);
    drive.port.syncMode = 1;
    CDeviceSession failing;
    ASSERT_NE(failing.Connect(&drive.port), 0);
    EXPECT_EQ(failing.DriveControlSwitch(), 0);
    EXPECT_TRUE(window.taken().empty());
    EXPECT_NE(drivegateLog(m).find("switch 0 1"), std::string::npos) << drivegateLog(m);
    EXPECT_TRUE(waitFor("identity", "drive")) << member("identity");
}

TEST_F(Romwriter, FindingAndRefindingHidDevices) {
    {
        // Two HID functions behind one device's own hub: the default count wants one.
        vkr::testing::FakeFunction a{
            1, 0xFFFF, 0x0311, 0x0100, "H1", {}, {{"hid", "HIDA", {}, 0, 64, 64, 0, {}}}};
        vkr::testing::FakeFunction b{
            2, 0xFFFF, 0x0311, 0x0100, "H2", {}, {{"hid", "HIDB", {}, 0, 64, 64, 0, {}}}};
        vkr::testing::FakeUsbDevice pair({"0", 3, 4, {a, b}});
        DeviceRecord all[4];
        int n = 0;
        RCCQueryDevice(5, 4, all, &n, nullptr, nullptr, nullptr);
        ASSERT_EQ(n, 2);
        DeviceRecord r[2];
        EXPECT_EQ(FindUsbDevice(all[0].port.locationId, 5, r, nullptr), -6);
        int32_t two = 2;
        EXPECT_EQ(FindUsbDevice(all[0].port.locationId, 5, r, &two), 0);
        EXPECT_EQ(two, 2);
        EXPECT_EQ(FindUsbDevice(all[0].port.locationId, 4, r, &two), 0) << "no printer side";
        EXPECT_EQ(two, 0);
    }
    // Two devices on two ports of the root hub, told apart by their serial numbers.
    std::string twin = slurp(testModel("hid-device"));
    twin.replace(twin.find("serial = TST130"), 15, "serial = TST131");
    std::ofstream(m.root() / "twin.ini") << twin;
    start(testModel("hid-device"), {"--usb", "0:1", "--hid"});
    start((m.root() / "twin.ini").string(), {"--usb", "0:2", "--hid", "--usb-port", "USB002"}, "vk2");
    DeviceRecord second = found(5, 1);
    // A 130 package: an entry without a location id and interface index 1 takes the second HID device.
    open(package("fw130.rcx", "fw130.rcx"));
    FastClock fast;
    PortDescriptor d{};
    d.kind = kPortUsb;
    d.deviceNumber = 1;
    ASSERT_EQ(RelocateDevice(*rw, d), 1);
    EXPECT_EQ(d.kind, kPortHid);
    EXPECT_STREQ(d.locationId, second.port.locationId);
    DeviceRecord list[1] = {};
    list[0].port.kind = kPortUsb;
    list[0].port.deviceNumber = 1;
    ASSERT_EQ(RCCGetDeviceName(rw, list, 1), 0) << list[0].result;
    EXPECT_EQ(textAt(&list[0], 584), textAt(&second, 584));
}

TEST_F(Romwriter, AfterTheSwitchThePrinterSideIsFound) {
    setState("[usb]\nidentity = drive\nswitch-ms = 50\n");
    start(model("vk-r2200"), {"--usb", "--hid", "--disc-drive"});
    DeviceRecord hid = found(5);
    open(package("fw120.rcx", "fw120.rcx"));
    FastClock fast;
    PortDescriptor d = hid.port;
    d.kind = kPortUsb;
    std::string cut = hid.port.locationId;
    cut.resize(cut.size() - 2);
    std::memset(d.locationId, 0, sizeof d.locationId);
    std::memcpy(d.locationId, cut.data(), cut.size());
    ASSERT_EQ(RelocateDevice(*rw, d), 1) << slurp(out / "device.json");
    EXPECT_EQ(d.kind, kPortPrn) << "the printer side behind the same hub port";
    EXPECT_NE(std::string(d.locationId).rfind(cut, 0), std::string::npos);
}

TEST_F(Romwriter, VkctlShowsTheDevicesAndTheirVersions) {
    start(testModel("rcc-level4"), {"--com", "COM3"});
    start(model("vk-r2200"), {"--usb"}, "vk2");
    Result r = run(m, "vkctl", {"firmware", "devices", "--kind", "com"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kind=0 name=COM3 "), std::string::npos) << r.out;
    r = run(m, "vkctl", {"firmware", "devices", "--kind", "usb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kind=4 name="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("model=VK-R2200 firmware-id=1,"), std::string::npos) << r.out;
    r = run(m, "vkctl", {"firmware", "versions", package("fw120.rcx", "fw120.rcx"), "--kind", "usb"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("result=0 version=1.00 raw=1.00 model=VK-R2200 revision=0"), std::string::npos)
        << r.out;
    EXPECT_EQ(run(m, "vkctl", {"firmware", "devices", "--kind", "usb2"}).status, 2);
}

TEST_F(Romwriter, TheEmergencyQuitEndsTheProgram) {
    fs::path folder = m.path(u"C:\\Program Files\\Orvex\\Quit");
    fs::create_directories(folder);
    fs::copy_file(vkr::testing::outDir() / "romwriter_quit", folder / "romwriter_quit",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(m.path(u"C:\\pkg"));
    std::ofstream(m.path(u"C:\\pkg\\fw100.rcx"), std::ios::binary) << slurp(kRomwriterData / "fw100.rcx");
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    fs::path tempFolder = m.path(std::u16string(temp, temp + std::strlen(temp)));
    fs::create_directories(tempFolder);
    auto entries = [&] {
        return std::distance(fs::directory_iterator(tempFolder), fs::directory_iterator());
    };
    auto before = entries();
    Result r =
        run(m, "vkctl", {"run", "C:\\Program Files\\Orvex\\Quit\\romwriter_quit.exe", "C:\\pkg\\fw100.rcx"});
    EXPECT_EQ(r.status, 255) << "exit code -1\n" << r.out << r.err;
    EXPECT_EQ(entries(), before) << "no work folder left";
    EXPECT_FALSE(fs::exists(m.path(u"C:\\pkg\\fw100.rcc")));
}

// The network engine as the routed flow sees it: what it was handed, and the results it leaves.
struct FakeEngine {
    static inline std::vector<UpdateTarget> seen;
    static inline uint32_t flags = 0;
    static inline std::vector<uint32_t> results;
    static inline int64_t (*hook)(int64_t, int64_t, int64_t, int64_t) = nullptr;
    static int32_t run(const char*, UpdateTarget* targets, int32_t count, uint32_t f, int32_t) {
        seen.assign(targets, targets + count);
        flags = f;
        if (cancelFrom)
            RCCFirmwareUpdateCancel(cancelFrom);
        // The engine's progress for target 1: its stage code, and a status code that is not passed on.
        hook(1, 0x20000002, 500, 0);
        hook(1, 0x30000002, 1, 0);
        for (int32_t i = 0; i < count && i < static_cast<int32_t>(results.size()); ++i)
            targets[i].result = results[static_cast<size_t>(i)];
        return 0;
    }
    static void setHook(int64_t (*h)(int64_t, int64_t, int64_t, int64_t)) {
        if (h)
            hook = h;
    }
    // A cancel from the caller while the engine runs reaches the engine's own cancel.
    static inline RomwriterSession* cancelFrom = nullptr;
    static inline int cancels = 0;
    static void cancelAll() { ++cancels; }
};

TEST_F(Romwriter, RoutedUpdatesThroughTheNetworkEngine) {
    open(package("fw100.rcx", "fw100.rcx"));
    DeviceRecord list[3] = {};
    for (auto& e : list) {
        e.port.kind = kPortNet;
        e.port.addressKind = 7;
        strcpy(e.port.name, "192.0.2.9");
        strcpy(e.password, "pw");
    }
    list[0].result = 3;
    // The library's own engine: the repeated address is refused, and the first printer fails in its
    // preparation: no printer answers the status request at that address (17).
    EXPECT_EQ(RCCFirmwareUpdate(rw, list, 3, 0), -3);
    EXPECT_EQ(list[1].result, 17);
    EXPECT_EQ(list[2].result, 113);

    NetworkSeam seam{&FakeEngine::run, nullptr, nullptr, &FakeEngine::setHook, &FakeEngine::cancelAll};
    SetNetworkSeam(&seam);
    EXPECT_EQ(RCCFirmwareUpdateCancel(rw), 0);
    EXPECT_EQ(FakeEngine::cancels, 0) << "no update running";
    FakeEngine::cancelFrom = rw;
    list[1].result = list[2].result = 0;
    FakeEngine::results = {0x00020000u | 0, kNdxPending};
    reports().clear();
    EXPECT_EQ(RCCFirmwareUpdate(rw, list, 3, 0x10), -4);
    SetNetworkSeam(&NetworkEngineSeam());
    FakeEngine::cancelFrom = nullptr;
    EXPECT_EQ(FakeEngine::cancels, 1);
    ASSERT_EQ(FakeEngine::seen.size(), 2u) << "entries already failed are not handed on";
    EXPECT_EQ(FakeEngine::seen[0].size, 32);
    EXPECT_EQ(FakeEngine::seen[0].addressKind, 2) << "an unknown address kind is taken as an address";
    EXPECT_STREQ(FakeEngine::seen[0].address, "192.0.2.9");
    EXPECT_STREQ(FakeEngine::seen[0].password, "pw");
    EXPECT_EQ(FakeEngine::flags, 0x100u | 0x200u | 0x200000u | 0x400000u);
    EXPECT_EQ(list[1].result, 0) << "the low 16 bits";
    EXPECT_EQ(list[2].result, 65535) << "still pending when the engine ended";
    ASSERT_EQ(reports().size(), 1u) << "status codes are dropped";
    EXPECT_EQ(reports()[0], (std::array<int64_t, 4>{2, 2, 500, 0})) << "target 1 is the caller's entry 2";

    // While another routed update holds the library, this one is refused before it is handed on.
    auto held = std::make_unique<HeldLibraryLock>();
    SetNetworkSeam(&seam);
    FakeEngine::seen.clear();
    list[1].result = list[2].result = 0;
    EXPECT_EQ(RCCFirmwareUpdate(rw, list, 3, 0), -3);
    SetNetworkSeam(&NetworkEngineSeam());
    held.reset();
    EXPECT_TRUE(FakeEngine::seen.empty());
    EXPECT_EQ(list[1].result, 128);
    EXPECT_EQ(list[2].result, 128);
}

// Runs the call on a thread while virtual time moves whenever it waits on the network (or every
// idleTicks milliseconds while it only sleeps; for a call nobody answers, 0); the virtual time it took.
template <class Call> uint64_t virtualRun(Call call, int idleTicks = 20) {
    vkr::clock::setVirtual(true);
    const uint64_t start = vkr::clock::nowMs();
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    for (int idle = 0; !done;) {
        if (vkr::simnet::blockedWaits() > 0 || ++idle > idleTicks) {
            vkr::clock::advance(50);
            idle = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    const uint64_t took = vkr::clock::nowMs() - start;
    vkr::clock::setVirtual(false);
    return took;
}

TEST_F(Romwriter, TheNetworkSearchWaitsTheSetTime) {
    std::ofstream(m.root() / "net.ini")
        << "preset = network\n[net]\nseries = 0x00112233\n[status]\nitem31 = 534E3030303030303432\n";
    std::vector<std::string> args = {"--model",      model("vk-r2200"),
                                     "--machine",    m.root().string(),
                                     "--name",       "vkn",
                                     "--out",        (m.root() / "vkn").string(),
                                     "--state",      (m.root() / "net.ini").string(),
                                     "--net",        "192.0.2.31",
                                     "--host-name",  "vkn",
                                     "--tcp",        "0",
                                     "--udp-device", "0",
                                     "--http",       "0",
                                     "--snmp",       "0"};
    sim = std::make_unique<Emulator>(args, m.root() / "vkn.err");
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(sim->line().rfind("listening on ", 0), 0u) << slurp(m.root() / "vkn.err");
    RCCVKCCCAPIAttach();
    // One second against the default three: the virtual clock also runs on while the search works, so
    // the bound leaves that room under load.
    RCCSetEtherTimeOutValue(1);
    DeviceRecord r[4];
    int n = 0;
    const uint64_t took = virtualRun([&] { RCCQueryDevice(3, 4, r, &n, nullptr, nullptr, nullptr); });
    RCCSetEtherTimeOutValue(0);
    RCCVKCCCAPIDetach();
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 3000u);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(at<int32_t>(&r[0], 0), 3);
    EXPECT_EQ(at<int32_t>(&r[0], 68), 2);
    EXPECT_EQ(textAt(&r[0], 72), "192.0.2.31");
    EXPECT_EQ(textAt(&r[0], 328), "192.0.2.31");
    EXPECT_EQ(textAt(&r[0], 584).size(), 17u) << "the MAC address text";
    const uint32_t series = r[0].serverValue;

    // A print-server package names the device "PrintServer" with the value of its request 5.
    RCCVKCCCAPIAttach();
    open(package("ps-fw.rcx", "ps-fw.rcx"));
    DeviceRecord list[1] = {};
    list[0].port.kind = kPortNet;
    list[0].port.addressKind = 2;
    strcpy(list[0].port.name, "192.0.2.31");
    EXPECT_EQ(RCCGetDeviceName(rw, list, 1), 0) << list[0].result;
    EXPECT_EQ(textAt(&list[0], 584), "PrintServer");
    EXPECT_EQ(at<uint32_t>(&list[0], 712), series);
    strcpy(list[0].port.name, "192.0.2.99");
    int32_t silent = 0;
    virtualRun([&] { silent = RCCGetDeviceName(rw, list, 1); });
    EXPECT_EQ(silent, -3) << "nobody answers";
    EXPECT_EQ(list[0].result, 21);
    RCCTerminate(rw);
    rw = nullptr;

    // A network board's serial number over SNMP, kept by the session.
    open(package("img110.rcx", "img110.rcx"));
    DeviceRecord board = {};
    board.port.kind = kPortNet;
    board.port.addressKind = 2;
    strcpy(board.port.name, "192.0.2.31");
    const char* serial = RCCGetSerialNumber(rw, &board);
    ASSERT_NE(serial, nullptr);
    EXPECT_STREQ(serial, "SN00000042");
    strcpy(board.port.name, "192.0.2.99");
    // Its replies are polled between sleeps: time runs on at every tick.
    virtualRun([&] { serial = RCCGetSerialNumber(rw, &board); }, 0);
    EXPECT_EQ(serial, nullptr) << "nobody answers";
    RCCVKCCCAPIDetach();
}

// ---- the per-printer worker end to end; the flash the emulator keeps is judged by srec_cmp

class Worker : public Romwriter {
protected:
    static DeviceRecord lpt() {
        DeviceRecord r{};
        r.port.kind = kPortLpt;
        r.port.lptIndex = 1;
        return r;
    }
    // A USB entry by interface index only, as for a device first seen on its loader side: the session
    // finds it again by its sides' mode digits.
    static DeviceRecord firstUsb() {
        DeviceRecord r{};
        r.port.kind = kPortUsb;
        return r;
    }
    bool flashIs(const std::string& image) {
        Result r = runPath(m, "/usr/bin/srec_cmp",
                           {(kRomwriterData / image).string(), "-fill", "0xFF", "0", "0x200000",
                            (out / "flash.srec").string(), "-fill", "0xFF", "0", "0x200000"});
        return r.status == 0;
    }
    // A fresh emulator of the model with the state given.
    void restart(const std::string& model, const std::string& stateText, std::vector<std::string> extra) {
        if (rw)
            RCCTerminate(rw);
        rw = nullptr;
        sim.reset();
        std::error_code ec;
        if (stateText.find("keep-flash = yes") == std::string::npos)
            fs::remove_all(out, ec);
        setState(stateText);
        start(model, std::move(extra));
    }
    // The line speed of an emulator's serial port, as stty reads it.
    std::string speedOf(const std::string& port) {
        Result r = runPath(m, "/bin/stty", {"-F", (m.root() / "dev" / port).string(), "speed"});
        return r.out.substr(0, r.out.find('\n'));
    }
    // The stage 11 steps of one entry, as the preparation stage carries them.
    static std::vector<int64_t> stepsOf(int64_t index) {
        std::vector<int64_t> steps;
        for (const auto& r : stagesOf(index))
            if (r[0] == kStagePreparation && r[1] >= 500)
                steps.push_back((r[1] - 500) * 2);
        return steps;
    }
    // The stages without the verification's steps between its start and its end, which follow the clock.
    static std::vector<std::array<int64_t, 3>> endsOf(std::vector<std::array<int64_t, 3>> s) {
        std::erase_if(s, [](const auto& r) { return r[0] == kStageVerifyWait && r[1] != 0 && r[1] != 1000; });
        return s;
    }
    // The stages one entry reported, in order, without the transfer's own progress.
    static std::vector<std::array<int64_t, 3>> stagesOf(int64_t index) {
        std::lock_guard lock(reportLock);
        std::vector<std::array<int64_t, 3>> s;
        for (const auto& r : reports())
            if (r[0] == index && r[1] != kStageTransfer)
                s.push_back({r[1], r[2], r[1] == kStageTransferBegins ? 0 : r[3]});
        return s;
    }
    // The verification of an image update for each case of its check lines.
    struct Case {
        const char* what;
        std::string lines;
        int32_t result;
    };
    void verify(const std::vector<Case>& cases) {
        start(testModel("net-board-b"), {"--usb"});
        DeviceRecord usb = found(4);
        const std::string original = slurp(kRomwriterData / "img111.rcx");
        const std::string lines = "5=\"2\"\r\n5.1=\"D4:7374010001:4042\"\r\n5.2=\"ND4:1B40:00\"\r\n";
        ASSERT_NE(original.find(lines), std::string::npos);
        FastClock fast;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::string changed = original;
            changed.replace(changed.find(lines), lines.size(), c.lines);
            fs::path p = m.root() / "img111.rcx";
            std::ofstream(p, std::ios::binary | std::ios::trunc) << changed;
            if (rw)
                RCCTerminate(rw);
            open(p.string());
            reports().clear();
            DeviceRecord list[1] = {usb};
            RCCFirmwareUpdate(rw, list, 1, 0x02);
            EXPECT_EQ(list[0].result, c.result) << slurp(m.root() / "vk1.err");
            EXPECT_EQ(member("version"), "TST7611");
            int64_t last = -1;
            for (const auto& r : stagesOf(0))
                if (r[0] == kStageVerifyWait)
                    last = r[1];
            EXPECT_EQ(last, 1000) << "the verification's end";
        }
    }
};

TEST_F(Worker, ALevelOnePrinterOnTheParallelPort) {
    start(keyed("rcc-level1"), {"--lpt", "LPT1"});
    open(package("fw100.rcx", "fw100.rcx"));
    FastClock fast;
    DeviceRecord list[1] = {lpt()};
    ASSERT_EQ(RCCFirmwareUpdate(rw, list, 1, 0), 0) << list[0].result << "\n" << slurp(m.root() / "vk1.err");
    ASSERT_TRUE(waitFor("version", "TST2001")) << slurp(out / "device.json");
    EXPECT_TRUE(flashIs("fw100.image.srec"));
    // The first is the list's own end of preparation.
    EXPECT_EQ(stepsOf(0), (std::vector<int64_t>{0, 0, 500, 520, 550, 600, 700, 800, 900, 1000})) << "part 1";
    // Stage 4, stage 5 each second of the package's 2 seconds, 1000 at the end; then, without the
    // caller asking, the printer's word: the verification from 0 to its end.
    auto s = endsOf(stagesOf(0));
    ASSERT_GE(s.size(), 6u);
    EXPECT_EQ(s.back(), (std::array<int64_t, 3>{kStageListEnded, 0, 0}));
    const std::vector<std::array<int64_t, 3>> tail(s.end() - 6, s.end());
    EXPECT_EQ(tail, (std::vector<std::array<int64_t, 3>>{{kStageRestart, 0, 0},
                                                         {kStageRestartWait, 500, 2000},
                                                         {kStageRestartWait, 1000, 2000},
                                                         {kStageVerifyWait, 0, 30000},
                                                         {kStageVerifyWait, 1000, 30000},
                                                         {kStageListEnded, 0, 0}}));
}

TEST_F(Worker, LevelFourOnTheSerialLine) {
    start(testModel("rcc-level4"), {"--com", "COM3"});
    DeviceRecord com = found(0);
    com.port.baudIndex = 5; // the model's own line: 38400 bit/s, 8N1
    com.port.dataBits = 8;
    const std::string before = speedOf("COM3");
    FastClock fast;
    // A package requiring no level, or level 1, on a level-4 printer: 3, and nothing sent.
    std::string level1 = slurp(kRomwriterData / "fw100.rcx");
    const std::string required = "2=\"100\"\r\n3=\"0\"";
    ASSERT_NE(level1.find(required), std::string::npos);
    level1.replace(level1.find(required), required.size(), "2=\"100\"\r\n3=\"1\"");
    std::ofstream(m.root() / "fw100-level1.rcx", std::ios::binary | std::ios::trunc) << level1;
    DeviceRecord list[1] = {com};
    for (const std::string& p : {package("fw100.rcx", "fw100.rcx"), (m.root() / "fw100-level1.rcx").string()}) {
        SCOPED_TRACE(p);
        open(p);
        list[0] = com;
        EXPECT_EQ(RCCFirmwareUpdate(rw, list, 1, 0), -3);
        EXPECT_EQ(list[0].result, 3);
        EXPECT_EQ(member("last-result"), "none") << "nothing sent";
        RCCTerminate(rw);
        rw = nullptr;
    }

    // The record set for the emulator's memory size, at the negotiated speed, the line put back after.
    open(package("fw102.rcx", "fw102.rcx"));
    reports().clear();
    list[0] = com;
    ASSERT_EQ(RCCFirmwareUpdate(rw, list, 1, 0x01), 0) << list[0].result << "\n" << slurp(m.root() / "vk1.err");
    ASSERT_TRUE(waitFor("version", "TST2002")) << slurp(out / "device.json");
    EXPECT_TRUE(flashIs("fw102.image.srec"));
    EXPECT_EQ(stepsOf(0), (std::vector<int64_t>{0, 0, 550, 600, 700, 800, 1000}));
    int64_t total = -1;
    for (const auto& r : stagesOf(0))
        if (r[0] == kStageTransferBegins)
            total = r[1];
    EXPECT_GT(total, 0) << "the record set's data bytes";
    EXPECT_EQ(speedOf("COM3"), before) << "restored after the transfer";
}

// The S2 image of device type 103 as the package carries it, with its opening bytes changed.
TEST_F(Worker, TheS2ImageIsPreparedBeforeSending) {
    start(keyed("s2-image"), {"--usb"});
    DeviceRecord usb = found(4);
    FastClock fast;
    struct Case {
        const char* what;
        size_t at;
        std::string bytes;
        int32_t result;
    } cases[] = {
        {"an \"S2\" at position 5", 5, "S2", 100},
        {"no 1B 7C 00 at the start", 0, "XYZ", 0},
    };
    std::string original = slurp(kRomwriterData / "fw103.rcx");
    const size_t image = original.find('\x0C') + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string changed = original;
        changed.replace(image + c.at, c.bytes.size(), c.bytes);
        fs::path p = m.root() / "fw103.rcx";
        std::ofstream(p, std::ios::binary | std::ios::trunc) << changed;
        if (rw)
            RCCTerminate(rw);
        open(p.string());
        DeviceRecord list[1] = {usb};
        RCCFirmwareUpdate(rw, list, 1, 0);
        EXPECT_EQ(list[0].result, c.result) << slurp(m.root() / "vk1.err");
        if (c.result == 0) {
            ASSERT_TRUE(waitFor("version", "TST2003")) << slurp(out / "device.json");
            EXPECT_TRUE(flashIs("fw103.image.srec"));
        } else {
            EXPECT_EQ(member("last-result"), "none") << "nothing sent";
        }
    }
}

// Image packages of the network boards: the version must be new enough for a device type 110 image.
TEST_F(Worker, ImagePackagesOfTheNetworkBoards) {
    struct Case {
        const char* model;
        const char* package;
        const char* version;
        bool packet;
        int32_t result;
    } cases[] = {
        {"net-board-a", "img110.rcx", "TST7605", true, 9},
        {"net-board-a", "img110.rcx", "TST7606", true, 0},
        {"net-board-b", "img111.rcx", "TST7605", true, 0},
        // An image needs the packet protocol.
        {"net-board-a", "img110.rcx", "TST7606", false, 9},
        {"net-board-b", "img111.rcx", "TST7605", false, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.package) + " " + c.version + (c.packet ? "" : " without packet mode"));
        // The version the model starts with, so that the one the printer took is read back after it;
        // the package's data channel check line is answered as the state scripts it.
        restart(variant(testModel(c.model), {{"version = 0.90", std::string("version = ") + c.version}}),
                std::string(c.packet ? "" : "[usb]\npacket-mode = no\n") + "[net-commands]\n1B40 = 00\n",
                {"--usb"});
        DeviceRecord list[1] = {found(4)};
        open(package(c.package, c.package));
        FastClock fast;
        RCCFirmwareUpdate(rw, list, 1, 0);
        EXPECT_EQ(list[0].result, c.result) << slurp(m.root() / "vk1.err");
        if (c.result == 0) {
            std::string image = std::string(c.package).substr(0, 6) + ".image.srec";
            ASSERT_TRUE(waitFor("last-result", "taken")) << slurp(out / "device.json");
            EXPECT_TRUE(flashIs(image));
        } else {
            EXPECT_EQ(member("last-result"), "none") << "nothing sent";
        }
    }
}

// The settings stream of device type 900 goes out once the printer is idle; busy for 80 s: 44.
TEST_F(Worker, SettingsWhenThePrinterIsIdle) {
    start(model("vk-r2210"), {"--usb"});
    DeviceRecord list[1] = {found(4)};
    open(package("settings900.rcx", "settings900.rcx"));
    FastClock fast;
    ASSERT_EQ(RCCFirmwareUpdate(rw, list, 1, 0), 0) << list[0].result << "\n" << slurp(m.root() / "vk1.err");
    ASSERT_TRUE(waitFor("settings", "1")) << slurp(out / "device.json");
    EXPECT_EQ(slurp(out / "settings-0001.bin"), slurp(kRomwriterData / "settings900.block"));

    // The same through the bidirectional library's port of a queue on the printer.
    Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "USB001"});
    ASSERT_EQ(r.status, 0) << r.err;
    DeviceRecord library{};
    library.port.kind = kPortBdapi;
    std::strcpy(library.port.name, "Sim");
    list[0] = library;
    ASSERT_EQ(RCCFirmwareUpdate(rw, list, 1, 0), 0) << list[0].result << "\n" << slurp(m.root() / "vk1.err");
    ASSERT_TRUE(waitFor("settings", "2")) << slurp(out / "device.json");
    EXPECT_EQ(slurp(out / "settings-0002.bin"), slurp(kRomwriterData / "settings900.block"));

    setState("[status]\nstatus = 3\n");
    list[0] = found(4);
    reports().clear();
    // Each half-second poll of the busy printer stands for ten seconds, so that the 80 s pass in a few
    // polls; the jump falls between the status reads, never inside one's reply time-out.
    onStage = [](int64_t stage) {
        if (stage == kStagePreparation)
            vkr::clock::advance(9500);
    };
    EXPECT_EQ(RCCFirmwareUpdate(rw, list, 1, 0), -3);
    onStage = nullptr;
    EXPECT_EQ(list[0].result, 44);
    EXPECT_EQ(member("settings"), "2");
    const std::vector<int64_t> steps = stepsOf(0);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 1000) << "busy until the 80 s were over, no status read failed";
}

// With verification the new image's version is read back after the restart and the package's check
// lines are sent on the control channel: a reply other than the expected one gives 8. The case that
// waits out the reply's time-out is a test of its own, so that the two run side by side.

TEST_F(Worker, VerificationReadsTheNewVersionBack) {
    verify({{"no check lines", "", 0},
            {"the status reply's opening", "5=\"1\"\r\n5.1=\"D4:7374010001:4042\"\r\n", 0}});
}

TEST_F(Worker, VerificationWithAnotherReplyExpectedGivesEight) {
    verify({{"another reply expected", "5=\"1\"\r\n5.1=\"D4:7374010001:4058\"\r\n", 8}});
}

// A cancel before the workers run, or once the printer is prepared, sends nothing; one during the
// restart wait ends the entry there.
RomwriterSession* cancelling = nullptr;
int64_t cancelAt = -1, cancelAtProgress = -1;
int64_t noteAndCancel(int64_t index, int64_t stage, int64_t progress, int64_t extra) {
    noteProgress(index, stage, progress, extra);
    if (stage == cancelAt && progress == cancelAtProgress)
        RCCFirmwareUpdateCancel(cancelling);
    return 0;
}

TEST_F(Worker, ACancelEndsTheEntryWith4096) {
    start(keyed("rcc-level1"), {"--lpt", "LPT1"});
    open(package("fw100.rcx", "fw100.rcx"));
    cancelling = rw;
    RCCSetProgressCallback(rw, &noteAndCancel);
    FastClock fast;
    struct Case {
        const char* what;
        int64_t stage, progress;
        const char* taken;
    } cases[] = {{"the list prepared", kStagePreparation, 500, "none"},
                 {"the printer prepared, before the transfer", kStagePreparation, 1000, "none"},
                 {"the restart wait", kStageRestart, 0, "taken"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reports().clear();
        cancelAt = c.stage;
        cancelAtProgress = c.progress;
        DeviceRecord list[1] = {lpt()};
        EXPECT_EQ(RCCFirmwareUpdate(rw, list, 1, 0x02), -3);
        EXPECT_EQ(list[0].result, 4096);
        EXPECT_TRUE(waitFor("last-result", c.taken)) << slurp(out / "device.json");
        for (const auto& r : stagesOf(0))
            EXPECT_NE(r[0], kStageVerifyWait) << "nothing after the cancel";
    }
    cancelAt = -1;
}

// Device type 130 on its HID side: the record file in data reports.
TEST_F(Worker, TheHidDevice) {
    start(testModel("hid-device"), {"--usb", "--hid"});
    open(package("fw130.rcx", "fw130.rcx"));
    FastClock fast;
    DeviceRecord list[1] = {firstUsb()};
    ASSERT_EQ(RCCFirmwareUpdate(rw, list, 1, 0x02), 0) << list[0].result << "\n" << slurp(m.root() / "vk1.err");
    ASSERT_TRUE(waitFor("version", "TST2130")) << slurp(out / "device.json");
    EXPECT_EQ(member("last-endpoint").rfind("hid", 0), 0u) << slurp(out / "device.json");
    EXPECT_TRUE(flashIs("fw130.image.srec"));

    // vkctl names the printer by its kind and location.
    const std::string location = found(5).port.locationId;
    const std::string pkg = package("fw130.rcx", "fw130.rcx");
    auto r = vkctltest::vkctl(m, {"firmware", "update", pkg, "--kind", "hid", "--location", location, "--verify"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("progress entry=0 stage=6 value=1000 "), std::string::npos) << "verified\n" << r.out;
    EXPECT_NE(r.out.find(" result=0 meaning="), std::string::npos) << r.out;
    r = vkctltest::vkctl(m, {"firmware", "update", pkg, "--kind", "hid", "--location", location + "9"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.err.find("no hid device at "), std::string::npos) << r.err;
}

// A level-1 printer on the serial line: the board id must match the record file's unless the match
// checks are off; the printer starts at 9600 bit/s and offers 38400, which the transfer runs at, and the
// line is put back after it.
TEST_F(Worker, ALevelOnePrinterOnTheSerialLine) {
    struct Case {
        const char* what;
        const char* boardId;
        int32_t flags;
        int32_t result;
    } cases[] = {
        {"its own board, the speed negotiated", "VKRB01", 0x01, 0},
        {"another board", "OTHER9", 0x01, 85},
        // The check skipped, the printer refuses the file itself and keeps its version: the update failed.
        {"another board, no match checks", "OTHER9", 0x21, 8},
    };
    // The record code of the middle record "2": a code whose packages name their board.
    std::string text = slurp(kRomwriterData / "fw100.rcx");
    const size_t code = text.find("\x1B\x1D\x55Z");
    ASSERT_NE(code, std::string::npos);
    text[code + 3] = '2';
    std::ofstream(m.root() / "fw100.rcx", std::ios::binary | std::ios::trunc) << text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart(variant(testModel("rcc-level1"),
                        {{"key = none", "key = 12345"}, {"rcc-level = 1", std::string("rcc-level = 1\nline-settings = 5100\nserial-settings = 7100\nboard-id = ") + c.boardId}}),
                "", {"--com", "COM3"});
        DeviceRecord com = found(0);
        com.port.baudIndex = 3; // the model's own line: 9600 bit/s, 8N1
        com.port.dataBits = 8;
        std::string during;
        onStage = [&](int64_t stage) {
            if (stage == kStageTransferBegins)
                during = speedOf("COM3");
        };
        open((m.root() / "fw100.rcx").string());
        FastClock fast;
        DeviceRecord list[1] = {com};
        RCCFirmwareUpdate(rw, list, 1, c.flags);
        onStage = nullptr;
        EXPECT_EQ(list[0].result, c.result) << slurp(m.root() / "vk1.err");
        if (c.result == 85) {
            EXPECT_EQ(member("last-result"), "none") << "nothing sent";
            continue;
        }
        EXPECT_EQ(during, "38400") << "the negotiated speed";
        EXPECT_EQ(speedOf("COM3"), "9600") << "restored after the transfer";
        if (c.flags == 0x01) {
            ASSERT_TRUE(waitFor("version", "TST2001")) << slurp(out / "device.json");
            EXPECT_TRUE(flashIs("fw100.image.srec"));
        } else {
            // The check skipped, the file went out; the printer itself refuses a firmware for another board.
            ASSERT_TRUE(waitFor("last-result", "refused")) << slurp(out / "device.json");
            EXPECT_NE(member("last-why").find("board id"), std::string::npos) << member("last-why");
        }
    }
}

// Two printers of one list are updated at once, each reporting under its own index; one printer's
// reports are always the same list.
TEST_F(Worker, TwoPrintersAtOnce) {
    setState("[net-commands]\n1B40 = 00\n"); // the package's data channel check line
    start(testModel("net-board-b"), {"--usb", "0:1"});
    start(variant(testModel("net-board-b"), {{"serial = TST111", "serial = TST112"}}),
          {"--usb", "0:2", "--usb-port", "USB002"}, "vk2");
    open(package("img111.rcx", "img111.rcx"));
    FastClock fast;
    DeviceRecord list[2] = {found(4, 0), found(4, 1)};
    ASSERT_EQ(RCCFirmwareUpdate(rw, list, 2, 0), 0) << list[0].result << " " << list[1].result;
    for (const fs::path& o : {out, m.root() / "out-vk2"}) {
        SCOPED_TRACE(o.string());
        std::string json = slurp(o / "device.json");
        EXPECT_NE(json.find("\"last-result\": \"taken\""), std::string::npos) << json;
    }
    std::vector<std::array<int64_t, 4>> all;
    {
        std::lock_guard lock(reportLock);
        all = reports();
    }
    // Each was in its restart wait before the other's had ended.
    auto at = [&](int64_t index, int64_t stage, int64_t value) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i][0] == index && all[i][1] == stage && (value < 0 || all[i][2] == value))
                return i;
        return all.size();
    };
    EXPECT_LT(at(0, kStageRestart, -1), at(1, kStageRestartWait, 1000));
    EXPECT_LT(at(1, kStageRestart, -1), at(0, kStageRestartWait, 1000));
    const int64_t size = static_cast<int64_t>(fs::file_size(kRomwriterData / "img111.block"));
    CNewRcxFile img111((m.root() / "img111.rcx").string());
    ASSERT_EQ(img111.Parse(), 0);
    const int64_t verifyMs = int64_t(img111.b4) * 1000; // the package's check time
    const std::vector<std::array<int64_t, 3>> golden = {
        {kStagePreparation, 0, 0},       {kStagePreparation, 50, 0},      {kStagePreparation, 250, 0},
        {kStagePreparation, 450, 0},     {kStagePreparation, 500, 0},     {kStagePreparation, 500, 0},
        {kStagePreparation, 900, 0},     {kStagePreparation, 1000, 0},    {kStageTransferBegins, size, 0},
        {kStageTransferEnded, 0, 0},     {kStageRestart, 0, 0},           {kStageRestartWait, 500, 2000},
        {kStageRestartWait, 1000, 2000}, {kStageVerifyWait, 0, verifyMs}, {kStageVerifyWait, 1000, verifyMs},
        {kStageListEnded, 0, 0}};
    for (int64_t index : {0, 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(endsOf(stagesOf(index)), golden);
    }
}

// Device type 120 on its printer port in packet mode: the file the printer's selector names, or the whole
// record file; the loader prepared first where the printer runs its firmware with mode digit 0.
TEST_F(Worker, TheVkR2200OnItsPrinterPort) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> model;
        const char* state;
        int32_t flags;
        int32_t result;
        const char* lastWhy;
        bool prepared;
    } cases[] = {
        {"the loader prepared, part 1", {}, "[firmware]\nmode = 0\n", 0, 0, "part1-file VKR2120", true},
        {"part 2 by the selector", {{"selector = 1", "selector = 2"}}, "", 0, 0, "part2-file VKR2120", false},
        {"the whole file", {}, "", 0x08, 0, "record-file VKR2120", false},
        {"verified", {{"selector = 1", "selector = 2"}}, "", 0x02, 0, "part2-file VKR2120", false},
        // A firmware for another board: refused, the old version stays and the check finds it.
        {"refused and verified", {{"board-id = VKRB01", "board-id = VKRB99"}}, "", 0x02, 8, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart(variant(model("vk-r2200"), c.model), c.state, {"--usb", "--hid"});
        DeviceRecord list[1] = {firstUsb()};
        open(package("fw120.rcx", "fw120.rcx"));
        reports().clear();
        FastClock fast;
        RCCFirmwareUpdate(rw, list, 1, c.flags);
        EXPECT_EQ(list[0].result, c.result) << slurp(m.root() / "vk1.err");
        if (*c.lastWhy) {
            ASSERT_TRUE(waitFor("version", "VKR2120")) << slurp(out / "device.json");
            EXPECT_EQ(member("last-why"), c.lastWhy);
            EXPECT_TRUE(flashIs("fw120.image.srec"));
        } else {
            EXPECT_EQ(member("last-result"), "refused");
            EXPECT_EQ(member("version"), "1.00");
        }
        const std::vector<int64_t> steps = stepsOf(0);
        const std::vector<int64_t> loader = {700, 750, 760, 770, 780, 800};
        EXPECT_EQ(std::search(steps.begin(), steps.end(), loader.begin(), loader.end()) != steps.end(), c.prepared);
    }
}

// A power cut in the middle of the transfer: 100; the printer comes back on its loader ("00000000",
// mode digit 0) and the next run sends the file directly, without preparing the loader.
TEST_F(Worker, APowerCutAndTheNextRun) {
    restart(model("vk-r2200"), "[faults]\npower-cut-after = 1500\n", {"--usb", "--hid"});
    open(package("fw120.rcx", "fw120.rcx"));
    FastClock fast;
    DeviceRecord list[1] = {firstUsb()};
    RCCFirmwareUpdate(rw, list, 1, 0);
    EXPECT_EQ(list[0].result, 100);
    ASSERT_TRUE(waitFor("power-cuts", "1")) << slurp(out / "device.json");
    bool back = false;
    for (int i = 0; i < 250 && !back; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        DeviceRecord r[8];
        int n = 0;
        RCCQueryDevice(4, 8, r, &n, nullptr, nullptr, nullptr);
        back = n > 0;
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(member("version"), "00000000");
    reports().clear();
    list[0] = firstUsb();
    EXPECT_EQ(RCCFirmwareUpdate(rw, list, 1, 0), 0) << list[0].result << "\n" << slurp(m.root() / "vk1.err");
    ASSERT_TRUE(waitFor("version", "VKR2120")) << slurp(out / "device.json");
    EXPECT_EQ(member("flash"), "complete");
    EXPECT_TRUE(flashIs("fw120.image.srec"));
    for (int64_t step : stepsOf(0))
        EXPECT_NE(step, 700) << "no loader preparation";
}

// vkctl names a local printer by its queue, whose port the firmware writer turns into the entry.
TEST_F(Worker, VkctlNamesAPrinterByItsQueue) {
    restart(variant(model("vk-r2200"), {{"selector = 1", "selector = 2"}}), "", {"--usb", "--hid"});
    auto r = vkctltest::vkctl(m, {"setup", "--printer", "Sim", "--port", "USB001"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = vkctltest::vkctl(m, {"firmware", "update", package("fw120.rcx", "fw120.rcx"), "--printer", "Sim"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("entry=0 name=Sim result=0 meaning="), std::string::npos) << r.out;
    ASSERT_TRUE(waitFor("version", "VKR2120")) << slurp(out / "device.json");
    EXPECT_TRUE(flashIs("fw120.image.srec"));
}

// vkctl's update: every progress report, the entry's result with its meaning, exit 0 only on success.
TEST_F(Worker, VkctlUpdatesAPrinter) {
    start(keyed("rcc-level1"), {"--lpt", "LPT1"});
    std::string pkg = package("fw100.rcx", "fw100.rcx");
    auto r = vkctltest::vkctl(m, {"firmware", "update", pkg, "--lpt", "LPT1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("progress entry=0 stage=1 value="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("progress entry=0 stage=5 value=1000 extra=2000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("entry=0 name=LPT1 result=0 meaning=succeeded / usable\n"), std::string::npos) << r.out;
    EXPECT_TRUE(flashIs("fw100.image.srec"));
}

// A printer whose level the package does not fit: the code and its meaning, exit 1; no printer named: 2.
TEST_F(Worker, VkctlReportsAPackageThatDoesNotFit) {
    start(keyed("rcc-level1"), {"--lpt", "LPT1"});
    auto r = vkctltest::vkctl(m, {"firmware", "update", package("fw102.rcx", "fw102.rcx"), "--lpt", "LPT1"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("result=3 meaning=the package does not fit the printer"), std::string::npos) << r.out;
    r = vkctltest::vkctl(m, {"firmware", "update", package("fw100.rcx", "fw100.rcx")});
    EXPECT_EQ(r.status, 2) << "no printer named";
}

// vkctl's send: a file sent as it is, the part 1 file reaching a printer that still runs its old firmware.
TEST_F(Worker, VkctlSendsAFileAsItIs) {
    start(keyed("rcc-level1"), {"--lpt", "LPT1"});
    auto r =
        vkctltest::vkctl(m, {"firmware", "send", (kRomwriterData / "fw100.part1").string(), "--lpt", "LPT1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("progress entry=0 stage=3 value=0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("entry=0 name=LPT1 result=0 meaning="), std::string::npos) << r.out;
    ASSERT_TRUE(waitFor("version", "TST2001")) << slurp(out / "device.json");
    EXPECT_TRUE(flashIs("fw100.image.srec"));
    r = vkctltest::vkctl(m, {"firmware", "send", (m.root() / "missing.bin").string(), "--lpt", "LPT1"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("result=100 "), std::string::npos) << r.out;
}

} // namespace
