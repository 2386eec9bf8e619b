// The spooler and the driver's configuration module: printer and driver events, the default DEVMODE of
// a new queue, document properties and device capabilities, all seen through the probe driver.
#include "vkr/testing/machine.h"
#include "vkr/testing/probe_driver.h"
#include "vkr/unicode.h"
#include "vkr/win/ddiui.h"
#include "vkr/win/spooler.h"

#include <gtest/gtest.h>

#include <cstring>

using vkr::testing::probe;
using vkr::testing::takeProbeLines;

namespace {

using Lines = std::vector<std::string>;

// The driver module is the probe in each case; only the configuration module varies, so a test can
// pass the probe, a missing path, an empty module or no name.
bool addDriver(const char16_t* name, const std::u16string& config) {
    return vkr::testing::addProbeDriver(name, vkr::toUtf16(vkr::testing::probeDriverPath().string()), config);
}

// A null dm leaves the new queue's DEVMODE to the driver, while a given one is stored as the
// queue's own. Returns null on failure; otherwise the caller closes the handle.
HANDLE addPrinter(const char16_t* name, const char16_t* driver, DEVMODEW* dm = nullptr) {
    PRINTER_INFO_2W i{};
    i.pPrinterName = const_cast<LPWSTR>(name);
    i.pPortName = const_cast<LPWSTR>(u"FILE:");
    i.pDriverName = const_cast<LPWSTR>(driver);
    i.pDevMode = dm;
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&i));
}

// The first call has no buffer and serves to learn the size. The strings and DEVMODE of the record
// lie inside the returned buffer, so it must outlive any PRINTER_INFO_2W pointer taken from it.
std::vector<BYTE> printerInfo(HANDLE h) {
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    EXPECT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
    return buf;
}

bool printerExists(const char16_t* name) {
    HANDLE h = nullptr;
    std::u16string n = name;
    if (!OpenPrinterW(n.data(), &h, nullptr))
        return false;
    ClosePrinter(h);
    return true;
}

// The probe's planned failures and recorded lines outlive a single test, so SetUp clears both, and
// TearDown drops failures again in case a test stopped early on an ASSERT. The machine member is
// constructed before SetUp runs.
class DriverEvents : public ::testing::Test {
protected:
    void SetUp() override {
        module = vkr::toUtf16(vkr::testing::probeDriverPath().string());
        probe().failures.clear();
        takeProbeLines();
    }
    void TearDown() override { probe().failures.clear(); }
    vkr::testing::Machine machine;
    std::u16string module;
};

// Follows one queue from installing its driver to removing it. takeProbeLines empties the record
// as it returns it, so each expectation covers just the calls made since the previous one.
TEST_F(DriverEvents, PrinterLifeRaisesItsEvents) {
    ASSERT_TRUE(addDriver(u"Probe Driver", module));
    EXPECT_EQ(takeProbeLines(), (Lines{"DrvDriverEvent event=1 level=3 driver=Probe Driver lParam=0"}));

    HANDLE h = addPrinter(u"Probe", u"Probe Driver");
    ASSERT_NE(h, nullptr);
    // The order matters: the driver hears of the new queue first, then is asked twice for its
    // default DEVMODE, once with size 0 to learn the length and once with a buffer. The length 236
    // is the 220-byte public DEVMODEW plus 16 private bytes.
    EXPECT_EQ(takeProbeLines(),
              (Lines{"DrvPrinterEvent Probe event=3 flags=1", "DrvConvertDevMode Probe mode=4 size=0 in=null",
                     "DrvConvertDevMode Probe mode=4 size=236 in=null"}));
    // The driver's default DEVMODE is the new queue's.
    auto info = printerInfo(h);
    auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    ASSERT_NE(p2->pDevMode, nullptr);
    EXPECT_EQ(p2->pDevMode->dmDriverExtra, 16);
    // The driver's private bytes start directly after the public structure.
    EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(p2->pDevMode) + sizeof(DEVMODEW), "PROBE PRIVATE 16", 16),
              0);
    DWORD base = p2->Attributes;

    // Sharing and unsharing report the old and new attributes.
    for (DWORD attributes : {base | PRINTER_ATTRIBUTE_SHARED, base}) {
        // The record is read afresh on each pass, so the old value is what the previous pass
        // stored. With a base of 0x40 the lines would read old=0x40 new=0x48, then old=0x48
        // new=0x40.
        info = printerInfo(h);
        p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        DWORD old = p2->Attributes;
        // SetPrinterW takes the whole level 2 record, so it is edited in place and the other
        // settings go back as they were read.
        p2->Attributes = attributes;
        p2->pShareName = const_cast<LPWSTR>(u"probe");
        ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0));
        char expected[128];
        std::snprintf(expected, sizeof expected, "DrvPrinterEvent Probe event=7 flags=0 old=0x%X new=0x%X",
                      old, attributes);
        EXPECT_EQ(takeProbeLines(), Lines{expected});
    }
    // Settings that leave the attributes alone raise nothing.
    info = printerInfo(h);
    // Only the comment differs from the record just read; a changed attribute value would raise
    // event 7 and break the empty expectation.
    reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pComment = const_cast<LPWSTR>(u"by the door");
    ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0));
    EXPECT_EQ(takeProbeLines(), Lines{});

    // The driver is in use until its queue goes.
    std::u16string name = u"Probe Driver";
    EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, name.data()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_DRIVER_IN_USE));
    ASSERT_TRUE(DeletePrinter(h));
    ClosePrinter(h);
    EXPECT_EQ(takeProbeLines(), Lines{"DrvPrinterEvent Probe event=4 flags=0"});
    ASSERT_TRUE(DeletePrinterDriverW(nullptr, nullptr, name.data()));
    EXPECT_EQ(takeProbeLines(), (Lines{"DrvDriverEvent event=2 level=3 driver=Probe Driver lParam=0"}));
    // A second removal fails with a different error, which shows the driver is really gone and not
    // merely still in use.
    EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, name.data()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTER_DRIVER));
}

// Counterpart of the default DEVMODE case: when the caller supplies one, no DrvConvertDevMode call
// appears among the lines.
TEST_F(DriverEvents, AQueueWithItsOwnDevmodeKeepsIt) {
    ASSERT_TRUE(addDriver(u"Probe Driver", module));
    takeProbeLines();
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_PAPERSIZE;
    dm.dmPaperSize = DMPAPER_LETTER;
    HANDLE h = addPrinter(u"Own", u"Probe Driver", &dm);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(takeProbeLines(), Lines{"DrvPrinterEvent Own event=3 flags=1"});
    auto info = printerInfo(h);
    const DEVMODEW* stored = reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode;
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->dmPaperSize, DMPAPER_LETTER);
    // Still zero as passed in, so no private part of the driver's was added to the caller's
    // record.
    EXPECT_EQ(stored->dmDriverExtra, 0);
    ClosePrinter(h);
}

TEST_F(DriverEvents, ARefusedOrUnloadableDriverLeavesNoQueue) {
    ASSERT_TRUE(addDriver(u"Probe Driver", module));
    // The key joins the function and the event number, here the event raised for a new queue; the
    // value holds the result to return and the last error to set.
    probe().failures["DrvPrinterEvent:3"] = {FALSE, ERROR_ACCESS_DENIED};
    takeProbeLines();
    EXPECT_EQ(addPrinter(u"Refused", u"Probe Driver"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(printerExists(u"Refused"));
    // The refusal ends the work at once: no DrvConvertDevMode call follows, and no event 4 is
    // raised for a queue that did not come to exist.
    EXPECT_EQ(takeProbeLines(), Lines{"DrvPrinterEvent Refused event=3 flags=1"});
    probe().failures.clear();
    // The name is free again.
    HANDLE h = addPrinter(u"Refused", u"Probe Driver");
    ASSERT_NE(h, nullptr);
    ClosePrinter(h);

    // Installing a driver whose configuration module is missing succeeds; the failure shows when a
    // queue is added and the module is needed.
    std::u16string missing = vkr::toUtf16((machine.root() / "no-config.so").string());
    ASSERT_TRUE(addDriver(u"Lost Driver", missing));
    EXPECT_EQ(addPrinter(u"Lost", u"Lost Driver"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(printerExists(u"Lost"));

    // A RAW driver names no configuration module and hears nothing.
    takeProbeLines();
    ASSERT_TRUE(addDriver(u"Raw Driver", u""));
    h = addPrinter(u"Raw", u"Raw Driver");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(DeletePrinter(h));
    ClosePrinter(h);
    std::u16string raw = u"Raw Driver";
    EXPECT_TRUE(DeletePrinterDriverW(nullptr, nullptr, raw.data()));
    // One check covers installing the driver, adding and deleting the queue, and removing the
    // driver.
    EXPECT_EQ(takeProbeLines(), Lines{});
}

// Makes all the calls first and compares the probe's lines at the end, so the list also proves
// their order and that each request reached the module once.
TEST_F(DriverEvents, PropertiesAndCapabilitiesReachTheConfigurationModule) {
    ASSERT_TRUE(addDriver(u"Probe Driver", module));
    HANDLE h = addPrinter(u"Probe", u"Probe Driver");
    ASSERT_NE(h, nullptr);
    takeProbeLines();
    std::u16string device = u"Probe";

    // Mode 0 asks for the size alone: 220 public bytes plus 16 private ones, which sizes the
    // buffer below.
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, device.data(), nullptr, nullptr, 0), 236);
    std::vector<BYTE> out(236);
    auto* dmOut = reinterpret_cast<DEVMODEW*>(out.data());
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, device.data(), dmOut, nullptr, DM_OUT_BUFFER), IDOK);
    EXPECT_EQ(dmOut->dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(std::memcmp(out.data() + sizeof(DEVMODEW), "PROBE PRIVATE 16", 16), 0);
    DEVMODEW in{};
    in.dmSize = sizeof in;
    in.dmFields = DM_ORIENTATION;
    in.dmOrientation = DMORIENT_LANDSCAPE;
    // No printer handle is passed here, so the queue is found by the device name; the mode=10 line
    // below still shows printer=set. The mode is 8 for input plus 2 for output.
    EXPECT_EQ(DocumentPropertiesW(nullptr, nullptr, device.data(), dmOut, &in, DM_IN_BUFFER | DM_OUT_BUFFER),
              IDOK);
    EXPECT_EQ(dmOut->dmOrientation, DMORIENT_LANDSCAPE);
    // The input has no private part, so its size is that of the public structure, not 236. This
    // must be read before the next driver call replaces the last entry.
    EXPECT_EQ(probe().calls.back().devmode.size(), sizeof in) << "the caller's input reached the driver";
    EXPECT_EQ(AdvancedDocumentPropertiesW(nullptr, h, device.data(), dmOut, &in), 1);

    EXPECT_EQ(DeviceCapabilitiesW(u"Probe", nullptr, DC_PAPERS, nullptr, nullptr), 3);
    WORD papers[3] = {};
    // The output parameter is declared as a string pointer whatever the capability, so the array
    // of WORDs needs the cast. The count from the call above tells how many entries it must hold.
    EXPECT_EQ(DeviceCapabilitiesW(u"Probe", nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(papers), &in), 3);
    EXPECT_EQ(papers[0], DMPAPER_A4);
    EXPECT_EQ(papers[1], DMPAPER_LETTER);
    EXPECT_EQ(papers[2], DMPAPER_A5);
    // The -1 is the driver's own answer: the cap=33 line below shows that the question reached it.
    EXPECT_EQ(DeviceCapabilitiesW(u"Probe", nullptr, DC_NUP, nullptr, nullptr), -1);
    EXPECT_TRUE(PrinterProperties(nullptr, h));

    EXPECT_EQ(takeProbeLines(),
              (Lines{
                  "DrvDocumentProperties device=Probe hwnd=null printer=set out=null in=null mode=0",
                  "DrvDocumentProperties device=Probe hwnd=null printer=set out=set in=null mode=2",
                  "DrvDocumentProperties device=Probe hwnd=null printer=set out=set in=set mode=10",
                  "DrvAdvancedDocumentProperties device=Probe hwnd=null printer=set out=set in=set",
                  "DrvDeviceCapabilities device=Probe printer=set cap=2 out=null dm=null",
                  "DrvDeviceCapabilities device=Probe printer=set cap=2 out=set dm=set",
                  "DrvDeviceCapabilities device=Probe printer=set cap=33 out=null dm=null",
                  "PrinterProperties hwnd=null printer=set",
              }));
    // Here -1 has another cause: the name matches no queue, and the last error says so.
    EXPECT_EQ(DeviceCapabilitiesW(u"No Such Printer", nullptr, DC_PAPERS, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    ClosePrinter(h);
}

// The module loads but lacks the driver entry points. Unlike a module that cannot be loaded, it
// does not stop the queue from being created; the missing functions surface as ERROR_NOT_SUPPORTED
// when a call needs them.
TEST_F(DriverEvents, AModuleWithoutTheExportsAnswersNotSupported) {
    ASSERT_TRUE(addDriver(u"Empty Driver", vkr::toUtf16(VKR_EMPTY_MODULE)));
    HANDLE h = addPrinter(u"Empty", u"Empty Driver");
    ASSERT_NE(h, nullptr);
    std::u16string device = u"Empty";
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, device.data(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(DeviceCapabilitiesW(u"Empty", nullptr, DC_PAPERS, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(PrinterProperties(nullptr, h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    ClosePrinter(h);
}

} // namespace
