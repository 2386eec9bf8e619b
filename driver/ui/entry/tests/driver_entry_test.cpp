// The driver interface exports against a machine set up by vkctl: capabilities, conversion, document
// and printer events, the monitor launcher and its parameter file.
#include "entry/dev_mode_convert.h"
#include "entry/device_capabilities.h"
#include "entry/document_events.h"
#include "entry/entry_support.h"
#include "entry/monitor_launch.h"
#include "entry/printer_events.h"
#include "entry/psui_session.h"
#include "entry/debug_hook.h"

#include "c_data.h"
#include "driver_dev_mode.h"
#include "installed_printer.h"

#include <winddiui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
// C linkage lets the tests link to the plain export names and call the driver inside the test
// process. The cases that use DeviceCapabilitiesW, DocumentPropertiesW or vkctl reach the same
// code through the spooler instead.
DWORD DrvDeviceCapabilities(HANDLE, PWSTR, WORD, PVOID, PDEVMODEW);
BOOL DrvConvertDevMode(LPWSTR, PDEVMODEW, PDEVMODEW, PLONG, DWORD);
BOOL DrvQueryJobAttributes(HANDLE, PDEVMODEW, DWORD, LPBYTE);
BOOL DrvQueryColorProfile(HANDLE, PDEVMODEW, ULONG, VOID*, ULONG*, FLONG*);
LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO, LPARAM);
LONG DrvDocumentProperties(HWND, HANDLE, PWSTR, PDEVMODEW, PDEVMODEW, DWORD);
int DrvDocumentEvent(HANDLE, HDC, int, ULONG, PVOID, ULONG, PVOID);
BOOL DrvDriverEvent(DWORD, DWORD, LPBYTE, LPARAM);
BOOL DrvPrinterEvent(LPWSTR, int, DWORD, LPARAM);
}

namespace {

// Fixture for a queue whose default DEVMODE the test controls. A test edits the bytes in `stored`
// and then calls storeDefault; until that call the driver still sees the old default. The helpers
// open their own settings object or printer handle, so they don't disturb those a test holds.
class DriverEntry : public InstalledPrinter {
protected:
    void SetUp() override {
        // The base must run first: the printer name, the handle and driverDevMode all come from
        // it, and storeDefault opens the queue by that name.
        InstalledPrinter::SetUp();
        stored = driverDevMode();
        storeDefault(stored);
    }
    // The queue's default DEVMODE, which every settings object built without one starts from.
    void storeDefault(std::vector<uint8_t>& dm) {
        // A second handle is opened because changing a queue with SetPrinterW needs administer
        // access. The function returns void because the ASSERT_ macros leave it without a value;
        // they end this helper, not the test that called it.
        HANDLE admin = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &access));
        DWORD needed = 0;
        // The first call is expected to fail and just reports the size. The second fills the
        // block, whose strings lie behind the structure in the same memory, so `block` has to live
        // until SetPrinterW has returned.
        GetPrinterW(admin, 2, nullptr, 0, &needed);
        std::vector<BYTE> block(needed);
        ASSERT_TRUE(GetPrinterW(admin, 2, block.data(), needed, &needed));
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
        // Apart from the two pointers replaced here, the queue is written back as it was read. The
        // DEVMODE pointer refers to the caller's vector, which must outlive the SetPrinterW call.
        p2->pDevMode = reinterpret_cast<DEVMODEW*>(dm.data());
        // A null descriptor tells SetPrinterW to leave the queue's security as it is.
        p2->pSecurityDescriptor = nullptr;
        EXPECT_TRUE(SetPrinterW(admin, 2, block.data(), 0)) << GetLastError();
        ClosePrinter(admin);
    }
    // The path is asked of a fresh settings object on each call, so it follows the queue as it is
    // now and needs no object from the test.
    std::u16string dataFile() {
        SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
        WCHAR path[260] = {};
        s->GetDataFilePath(path, 260);
        return path;
    }
    // A null `value` deletes the key, which is how tests return to the state without it. Several
    // tests write keys after they made their settings object and expect the change to count, so
    // the driver has to read the file at the time of use.
    void setDataKey(const char16_t* section, const char16_t* key, const char16_t* value) {
        ASSERT_TRUE(WritePrivateProfileStringW(section, key, value, dataFile().c_str()));
    }
    // Tests append program names directly to this, so the driver's folder has to come back with
    // its closing backslash.
    std::u16string folder() {
        WCHAR f[260] = {};
        ReadDriverFolder(printer, f, 260);
        return f;
    }
    // Nothing is stripped, so a byte order mark at the start would show up as an extra character
    // and fail an exact comparison. An odd last byte is dropped by the division by two.
    static std::u16string readUtf16(const std::u16string& windowsPath, const vkr::testing::Machine& m) {
        std::ifstream in(m.path(windowsPath), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return text;
    }
    DWORD printerDword(const char16_t* name) {
        // Starting from 0xDEAD keeps a value that was not written from passing as the 0 or 1 the
        // tests look for.
        DWORD value = 0xDEAD, type = 0, needed = 0;
        GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, reinterpret_cast<BYTE*>(&value), 4,
                        &needed);
        return value;
    }

    // The bytes last prepared as the queue's default. Editing them changes nothing in the queue
    // until storeDefault is called.
    std::vector<uint8_t> stored;
};

// The size answers belong together: DC_SIZE 220 plus DC_EXTRA 18628 is 18848, the whole DEVMODE
// that the conversion and size-query tests expect. An index without an answer gives -1, which as a
// DWORD reads 0xFFFFFFFF, so it can't be confused with a zero such as that of DC_STAPLE.
TEST_F(DriverEntry, CapabilitiesAnswerFromTheTable) {
    struct Case {
        WORD index;
        DWORD answer;
    } cases[] = {
        {DC_COPIES, 9999},   {DC_ORIENTATION, 270},
        {DC_BINADJUST, 2},   {DC_EMF_COMPLIANT, 1},
        {DC_COLORDEVICE, 1}, {DC_STAPLE, 0},
        {DC_TRUETYPE, 0},    {DC_SIZE, 220},
        {DC_EXTRA, 18628},   {DC_VERSION, 0x401},
        {DC_DRIVER, 1333},   {DC_MODEL, DWORD(-1)},
        {DC_NUP, DWORD(-1)}, {DC_MANUFACTURER, DWORD(-1)},
        {99, DWORD(-1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DrvDeviceCapabilities(printer, nullptr, c.index, nullptr, nullptr), c.answer) << c.index;
    // One personality entry is 32 characters. Filling the array with question marks first means
    // the terminator that ends the comparison must have been written by the driver.
    WCHAR text[32];
    std::fill(std::begin(text), std::end(text), u'?');
    EXPECT_EQ(DrvDeviceCapabilities(printer, nullptr, DC_PERSONALITY, text, nullptr), 1u);
    EXPECT_EQ(std::u16string(text), u"QRLNL2");
    EXPECT_EQ(DrvDeviceCapabilities(printer, nullptr, DC_FILEDEPENDENCIES, text, nullptr), 0u);
    // The buffer still began with "Q" from the call before, so a zero here shows that the driver
    // writes an empty string even though it counts no entries.
    EXPECT_EQ(text[0], 0);
    // The field bits are those of the settings' DEVMODE.
    EXPECT_EQ(DrvDeviceCapabilities(printer, nullptr, DC_DUPLEX, nullptr, nullptr), 0u);
    // DM_DUPLEX is 0x1000 and DM_COLLATE 0x8000. DC_FIELDS hands back the mask itself, 0x9000,
    // while DC_DUPLEX and DC_COLLATE reduce their bit to 1. The change has to go through
    // storeDefault because these calls pass no DEVMODE and so read the queue's default.
    asDevMode(stored)->dmPublic.dmFields = DM_DUPLEX | DM_COLLATE;
    storeDefault(stored);
    EXPECT_EQ(DrvDeviceCapabilities(printer, nullptr, DC_DUPLEX, nullptr, nullptr), 1u);
    EXPECT_EQ(DrvDeviceCapabilities(printer, nullptr, DC_COLLATE, nullptr, nullptr), 1u);
    EXPECT_EQ(DrvDeviceCapabilities(printer, nullptr, DC_FIELDS, nullptr, nullptr),
              DWORD(DM_DUPLEX | DM_COLLATE));
    // A DEVMODE the settings refuse gives -1.
    auto dm = driverDevMode();
    // Twelve bytes would not even cover the device name at the start of a DEVMODE. DC_COPIES is
    // asked because it otherwise answers 9999, so -1 can come just from the refusal.
    asDevMode(dm)->dmPublic.dmSize = 12;
    EXPECT_EQ(
        DrvDeviceCapabilities(printer, nullptr, DC_COPIES, nullptr, reinterpret_cast<DEVMODEW*>(dm.data())),
        DWORD(-1));
}

TEST_F(DriverEntry, ListsAnswerTheSameCountWithAndWithoutABuffer) {
    // The interface passes no buffer length, so the driver can't check it and the caller must
    // provide enough. Paper names take 64 characters, or 128 bytes, each, so 64 KB has room for
    // 512 of them.
    std::vector<BYTE> buffer(64 * 1024);
    for (WORD index : {WORD(DC_PAPERS), WORD(DC_PAPERSIZE), WORD(DC_PAPERNAMES), WORD(DC_BINS),
                       WORD(DC_BINNAMES), WORD(DC_MEDIATYPES), WORD(DC_MEDIATYPENAMES)}) {
        // Callers ask once without a buffer, allocate for that count and ask again. If the second
        // answer were larger than the first, the driver would write past what they allocated.
        const DWORD count = DrvDeviceCapabilities(printer, nullptr, index, nullptr, nullptr);
        EXPECT_NE(count, DWORD(-1)) << index;
        EXPECT_EQ(DrvDeviceCapabilities(printer, nullptr, index, buffer.data(), nullptr), count) << index;
    }
}

TEST_F(DriverEntry, ResolutionsAreTheModelsDistinctPairsInTableOrder) {
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    ASSERT_TRUE(s);
    std::vector<std::pair<LONG, LONG>> expected;
    int16_t pair[2];
    // The loop ends at the first index that CopyPrintModeAt40 refuses. A pair is kept at its first
    // appearance: a table of 300x300, 600x600, 300x300 would give two entries, in that order.
    for (WORD n = 0; s->CopyPrintModeAt40(n, pair, sizeof pair); ++n)
        if (std::find(expected.begin(), expected.end(), std::pair<LONG, LONG>{pair[0], pair[1]}) ==
            expected.end())
            expected.push_back({pair[0], pair[1]});
    // With an empty list the comparisons below would pass without checking anything.
    ASSERT_FALSE(expected.empty());
    const DWORD count = DrvDeviceCapabilities(printer, nullptr, DC_ENUMRESOLUTIONS, nullptr, nullptr);
    // This has to stop the test on a mismatch, since the count is then used to index both lists.
    ASSERT_EQ(count, expected.size());
    // Each resolution takes two LONGs, horizontal before vertical, so three resolutions need six.
    std::vector<LONG> out(2 * count);
    EXPECT_EQ(DrvDeviceCapabilities(printer, nullptr, DC_ENUMRESOLUTIONS, out.data(), nullptr), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(out[2 * i], expected[i].first);
        EXPECT_EQ(out[2 * i + 1], expected[i].second);
    }
}

// AnswerCapability is called directly because the export takes a printer handle and gives no
// access to the settings object it used. Here the test owns the object and can see whether the
// unit it set, 0 or 1, is still there after the extents were answered.
TEST_F(DriverEntry, ExtentsAreReadInMillimetresAndInchSettingsArePutBack) {
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    ASSERT_TRUE(s);
    s->SetMetricUnits(0);
    AnswerCapability(*s.get(), DC_MAXEXTENT, nullptr);
    AnswerCapability(*s.get(), DC_MINEXTENT, nullptr);
    EXPECT_EQ(s->GetMetricUnits(), 0u);
    s->SetMetricUnits(1);
    AnswerCapability(*s.get(), DC_MAXEXTENT, nullptr);
    EXPECT_EQ(s->GetMetricUnits(), 1u);
}

TEST_F(DriverEntry, CapabilitiesThroughTheSpooler) {
    // The spooler's function returns a signed int, so the refusal is compared with -1 itself
    // rather than with its DWORD form.
    EXPECT_EQ(DeviceCapabilitiesW(printerName.c_str(), nullptr, DC_COPIES, nullptr, nullptr), 9999);
    EXPECT_EQ(DeviceCapabilitiesW(printerName.c_str(), nullptr, DC_NUP, nullptr, nullptr), -1);
}

TEST_F(DriverEntry, VkctlListsTheCapabilities) {
    const std::filesystem::path out = machine.root() / "capabilities.txt";
    const std::string cmd =
        (vkr::testing::outDir() / "vkctl").string() + " capabilities Labels >" + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The expected count comes from the driver, not from a constant, so the test holds for
    // whatever resolutions the model has. The newline in the search text keeps a count of 3 from
    // matching 30.
    const DWORD resolutions = DrvDeviceCapabilities(printer, nullptr, DC_ENUMRESOLUTIONS, nullptr, nullptr);
    EXPECT_NE(text.find("papers "), std::string::npos) << text;
    EXPECT_NE(text.find("bins "), std::string::npos) << text;
    EXPECT_NE(text.find("resolutions " + std::to_string(resolutions) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" dpi\n"), std::string::npos) << text;
}

TEST_F(DriverEntry, DefaultConversionAsksForTheWholeDevMode) {
    std::vector<uint8_t> out(18848, 0);
    // One byte short of 18848, to test the edge of the size check. The call must fail and also
    // write the needed size back, because callers allocate from it and try again.
    LONG size = 18847;
    SetLastError(0);
    EXPECT_FALSE(DrvConvertDevMode(printerName.data(), nullptr, reinterpret_cast<DEVMODEW*>(out.data()),
                                   &size, CDM_DRIVER_DEFAULT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 18848);
    // "name,suffix" opens "name": the same answer proves the printer was opened.
    size = 0;
    // A failed open would leave the size at the 0 set just before, so getting 18848 back means the
    // part after the comma was cut off before the printer was opened.
    std::u16string suffixed = printerName + u",LocalOnly";
    EXPECT_FALSE(DrvConvertDevMode(suffixed.data(), nullptr, nullptr, &size, CDM_DRIVER_DEFAULT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 18848);
    // A printer that cannot be opened converts nothing and says why.
    std::u16string missing = u"No such printer";
    // The size still holds 18848 from the call before, so the buffer is long enough and the
    // failure has to come from the printer name. Which error is set is left open; it just may not
    // be success.
    EXPECT_FALSE(DrvConvertDevMode(missing.data(), nullptr, reinterpret_cast<DEVMODEW*>(out.data()), &size,
                                   CDM_DRIVER_DEFAULT));
    EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
    // Without a size pointer there is nowhere to report the needed length, so this is a parameter
    // error and not a short buffer.
    EXPECT_FALSE(DrvConvertDevMode(printerName.data(), nullptr, nullptr, nullptr, CDM_DRIVER_DEFAULT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(DrvConvertDevMode(printerName.data(), nullptr, nullptr, &size, CDM_CONVERT351));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DriverEntry, DefaultConversionWritesACompleteDefault) {
    // The 0xEE filling makes a header field that the driver left alone fail its comparison. The
    // size is exactly 18848, the smallest that passes, against the 18847 refused in the test
    // before.
    std::vector<uint8_t> out(18848, 0xEE);
    LONG size = 18848;
    ASSERT_TRUE(DrvConvertDevMode(printerName.data(), nullptr, reinterpret_cast<DEVMODEW*>(out.data()), &size,
                                  CDM_DRIVER_DEFAULT));
    const DriverDevMode* d = asDevMode(out);
    EXPECT_EQ(d->dmPublic.dmSpecVersion, 0x401);
    EXPECT_EQ(d->dmPublic.dmDriverVersion, 1333);
    EXPECT_EQ(d->dmPublic.dmSize, 220);
    EXPECT_EQ(d->dmPublic.dmDriverExtra, 18628);
    // This name lies in the private part, so it shows that the conversion filled more than the
    // public 220 bytes.
    EXPECT_EQ(std::u16string(d->pvModelName), driverName);
}

TEST_F(DriverEntry, ConvertTakesTheOutputsFormat) {
    // The output needs a valid header before the call, since its version and sizes decide the
    // format that is written; see the ConvertDevModeVersion tests.
    auto in = driverDevMode(), out = driverDevMode();
    asDevMode(in)->dmPublic.dmFields = DM_COPIES;
    asDevMode(in)->dmPublic.dmCopies = 7;
    // A different count in the output beforehand, so that the 7 found afterwards must have come
    // from the input.
    asDevMode(out)->dmPublic.dmCopies = 1;
    LONG size = 18848;
    ASSERT_TRUE(DrvConvertDevMode(printerName.data(), reinterpret_cast<DEVMODEW*>(in.data()),
                                  reinterpret_cast<DEVMODEW*>(out.data()), &size, CDM_CONVERT));
    EXPECT_EQ(size, 18848);
    EXPECT_EQ(asDevMode(out)->dmPublic.dmCopies, 7);
    // A short size is an invalid parameter in this mode. It differs from CDM_DRIVER_DEFAULT, which
    // answers ERROR_INSUFFICIENT_BUFFER and reports the size.
    size = 100;
    EXPECT_FALSE(DrvConvertDevMode(printerName.data(), reinterpret_cast<DEVMODEW*>(in.data()),
                                   reinterpret_cast<DEVMODEW*>(out.data()), &size, CDM_CONVERT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DriverEntry, JobAttributesAndColourProfile) {
    auto dm = driverDevMode();
    asDevMode(dm)->dmPublic.dmFields = DM_COPIES | 0x00800000 /* DM_ICMMETHOD */;
    asDevMode(dm)->dmPublic.dmCopies = 3;
    asDevMode(dm)->pvLayoutFlags |= 0x80;
    ATTRIBUTE_INFO_2 info{};
    // Level 3 is refused with good settings, and the next call is refused for its null DEVMODE, so
    // each failure has one cause. Level 2 then fills the whole ATTRIBUTE_INFO_2.
    EXPECT_FALSE(DrvQueryJobAttributes(printer, reinterpret_cast<DEVMODEW*>(dm.data()), 3,
                                       reinterpret_cast<LPBYTE>(&info)));
    EXPECT_FALSE(DrvQueryJobAttributes(printer, nullptr, 1, reinterpret_cast<LPBYTE>(&info)));
    ASSERT_TRUE(DrvQueryJobAttributes(printer, reinterpret_cast<DEVMODEW*>(dm.data()), 2,
                                      reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(info.dwJobNumberOfCopies, 3u);
    EXPECT_EQ(info.dwDrvPageOrderFlags, DWORD(REVERSE_PRINT));
    EXPECT_EQ(info.dwNupBorderFlags, 1u);
    // A profile is answered only for the driver's own colour matching, and a short buffer says how long.
    ULONG size = 100;
    FLONG flags = 0;
    WCHAR path[260];
    // The query passes a null DEVMODE, so the colour settings have to be stored as the queue's
    // default to count. With method 2 and pvIcmMode 1 the driver gets as far as checking the
    // length: 100 is too short and 260 is written back.
    asDevMode(stored)->dmPublic.dmICMMethod = 2;
    asDevMode(stored)->pvIcmMode = 1;
    storeDefault(stored);
    EXPECT_FALSE(DrvQueryColorProfile(printer, nullptr, 0, path, &size, &flags));
    EXPECT_EQ(size, 260u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    asDevMode(stored)->dmPublic.dmICMMethod = 1;
    storeDefault(stored);
    // The call before left 260 here, so the size is set again. That it stays at 100 shows that
    // with method 1 the driver refuses before it looks at the length.
    size = 100;
    EXPECT_FALSE(DrvQueryColorProfile(printer, nullptr, 0, path, &size, &flags));
    EXPECT_EQ(size, 100u);
}

TEST_F(DriverEntry, SizeQueriesAnswerTheWholeDevMode) {
    DOCUMENTPROPERTYHEADER header{};
    // A null first argument makes this a size query: no property sheet is built, and the header
    // alone carries the printer in and the length out in cbOut.
    header.cbSize = sizeof header;
    header.hPrinter = printer;
    EXPECT_EQ(DrvDocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&header)), 18848);
    EXPECT_EQ(header.cbOut, 18848u);
    EXPECT_EQ(DrvDocumentPropertySheets(nullptr, 0), -1);
    // Without an output buffer the answer is the needed size, even though DM_COPY is set.
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer, printerName.data(), nullptr, nullptr, DM_COPY), 18848);
    // A copy without a prompt hands back the caller's settings merged into the printer's.
    auto in = driverDevMode();
    // dmFields names the members that count as set. With DM_COPIES alone, the copies are the
    // public setting to be merged into the printer's.
    asDevMode(in)->dmPublic.dmFields = DM_COPIES;
    asDevMode(in)->dmPublic.dmCopies = 5;
    std::vector<uint8_t> out(18848, 0);
    // The output comes before the input in this argument list. DM_PROMPT is absent from the flags,
    // so no dialog opens and IDOK reports success.
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer, printerName.data(),
                                    reinterpret_cast<DEVMODEW*>(out.data()),
                                    reinterpret_cast<DEVMODEW*>(in.data()), DM_COPY | DM_MODIFY),
              IDOK);
    EXPECT_EQ(asDevMode(out)->dmPublic.dmCopies, 5);
    EXPECT_EQ(asDevMode(out)->dmPublic.dmDriverExtra, 18628);
    // Through the spooler, as applications merge their settings.
    std::fill(out.begin(), out.end(), 0);
    // DM_OUT_BUFFER and DM_IN_BUFFER have the same values as DM_COPY and DM_MODIFY, so this is the
    // request from above by another route. The output was cleared first, so the 5 can't be left
    // over.
    EXPECT_EQ(DocumentPropertiesW(nullptr, printer, printerName.data(),
                                  reinterpret_cast<DEVMODEW*>(out.data()),
                                  reinterpret_cast<DEVMODEW*>(in.data()), DM_OUT_BUFFER | DM_IN_BUFFER),
              IDOK);
    EXPECT_EQ(asDevMode(out)->dmPublic.dmCopies, 5);
}

TEST_F(DriverEntry, TheNewQueueSettingsFileIsImportedOnce) {
    HKEY key = nullptr;
    const std::u16string path = u"SOFTWARE\\Orvex\\" + driverName + u" BSF";
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // MakeNewQueue is the one-time mark. The printer's initialize event writes it when a queue is
    // made, as InitializationPreparesTheQueue shows, and the first session uses it up.
    const DWORD one = 1;
    const char16_t file[] = u"C:\\settings.bsf";
    RegSetValueExW(key, u"MakeNewQueue", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    // The size of a REG_SZ value is in bytes and includes the terminator, which sizeof of the
    // array gives.
    RegSetValueExW(key, u"BSF_COPY", 0, REG_SZ, reinterpret_cast<const BYTE*>(file), sizeof file);
    PsuiSession* session = CreatePsuiSession(printer, nullptr, kSessionDocument);
    ASSERT_NE(session, nullptr);
    FreePsuiSession(session);
    DWORD value = 0, size = 4;
    // The value must be gone, not merely zero, after one session; a later session then finds no
    // mark and imports nothing.
    EXPECT_NE(
        RegQueryValueExW(key, u"MakeNewQueue", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(DriverEntry, DocumentEventsHandBackAndFreeTheDevMode) {
    DOCEVENT_CREATEDCPRE pre{};
    DEVMODEW* handed = nullptr;
    // The output buffer receives a pointer, not the settings themselves: the driver allocates the
    // DEVMODE and owns it until the matching CREATEDCPOST. The size passed is therefore that of
    // the pointer.
    EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof handed,
                               &handed),
              DOCUMENTEVENT_SUCCESS);
    ASSERT_NE(handed, nullptr);
    EXPECT_EQ(handed->dmDriverExtra, 18628);
    // Offset 220 is where the private part begins, so this compares its first 100 bytes with the
    // queue's default.
    EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(handed) + 220, stored.data() + 220, 100), 0);
    // The driver frees the DEVMODE in this event, so `handed` may not be used after it.
    EXPECT_EQ(
        DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_CREATEDCPOST, sizeof handed, &handed, 0, nullptr),
        DOCUMENTEVENT_SUCCESS);
    // A null pointer must be accepted too, for a device context whose CREATEDCPRE handed back
    // nothing.
    DEVMODEW* none = nullptr;
    EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_CREATEDCPOST, sizeof none, &none, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_STARTPAGE, 0, nullptr, 0, nullptr),
              DOCUMENTEVENT_UNSUPPORTED);
}

TEST_F(DriverEntry, ThePreviewLineIsExactWithAnUnsignedJobId) {
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    WCHAR line[520] = {}, program[260] = {};
    // The job number is printed unsigned here, 0xFFFFFFFF as 4294967295, whereas the monitor's
    // parameter file writes the same number as -1. The programs read different forms, so the two
    // formats can't be merged.
    ASSERT_TRUE(BuildPreviewCommandLine(printer, u"Labels", 0xFFFFFFFFu, s.get(), line, program));
    const std::u16string expected =
        folder() + u"Previewhost.exe ORVEXPPEXESMNAME4294967295," + dataFile() + u",Labels,2,1";
    EXPECT_EQ(std::u16string(line), expected);
    EXPECT_EQ(std::u16string(program), folder() + u"Previewhost.exe");
    // A line that would not fit is not started cut.
    const std::u16string longName(500, u'n');
    EXPECT_FALSE(BuildPreviewCommandLine(printer, longName.c_str(), 1, s.get(), line, program));
}

// One call of LaunchMonitorProgram. `mode` is the value given to wlx_generation, `job` says
// whether a job number is passed at all, and `answer` is the return value: 4 in the rows with mode
// 2, 3 in those with mode 1.
struct LaunchCase {
    int kind;
    const char* mode;
    bool job;
    int answer;
    const char16_t* file; // expected parameter file, or null for none
};

TEST_F(DriverEntry, TheLauncherWritesTheParameterFileExactly) {
    // With answer 4 the file ends in an /OXM line, 1 for progress and 0 otherwise, and
    // kMonitorJobOff adds /FE. With answer 3 neither appears, and kMonitorJobQuiet writes no file.
    // The /J line depends on a job being passed, as the fourth row shows. The job 0xFFFFFFFF is
    // written signed, as -1.
    const LaunchCase cases[] = {
        {kMonitorJobProgress, "2", true, 4, u"/P \"Labels\"\r\n/J \"-1\"\r\n/OXM \"1\""},
        {kMonitorJobQuiet, "2", true, 4, u"/P \"Labels\"\r\n/J \"-1\"\r\n/OXM \"0\""},
        {kMonitorJobOff, "2", true, 4, u"/P \"Labels\"\r\n/J \"-1\"\r\n/OXM \"0\"\r\n/FE"},
        {kMonitorJobProgress, "1", false, 3, u"/P \"Labels\""},
        {kMonitorJobQuiet, "1", true, 3, nullptr},
        {kMonitorJobOff, "1", true, 3, u"/P \"Labels\"\r\n/J \"-1\""},
    };
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    for (const LaunchCase& c : cases) {
        // The settings object is made once before the loop, so the launcher has to take up the
        // changed setting at each call.
        machine.setSetting("wlx_generation", c.mode);
        WCHAR line[260] = {};
        MonitorLaunch launch{};
        const DWORD job = 0xFFFFFFFFu;
        EXPECT_EQ(LaunchMonitorProgram(line, 260, printer, c.kind, c.job ? &job : nullptr, s.get(), &launch),
                  c.answer)
            << c.kind << " " << c.mode;
        // Without a parameter file the name has to come back empty, since callers tell the two
        // outcomes apart by it.
        if (!c.file) {
            EXPECT_EQ(launch.parameterFile[0], 0);
            continue;
        }
        const std::u16string file = launch.parameterFile;
        // The comparison covers the whole file: CRLF between the lines, none after the last, and
        // no byte order mark in front.
        EXPECT_EQ(readUtf16(file, machine), c.file) << c.kind << " " << c.mode;
        EXPECT_EQ(std::u16string(line), folder() + u"Watchloop.exe /FU \"" + file + u"\"");
        EXPECT_EQ(std::u16string(launch.program), folder() + u"Watchloop.exe");
        // The launcher leaves its file on disk for the program that will read it, so the test
        // removes it here.
        DeleteFileW(file.c_str());
    }
}

TEST_F(DriverEntry, TheLauncherStartsNothingOnAnyFailure) {
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    WCHAR line[260] = {};
    const DWORD job = 1;
    // Each setting is put back before the next case, so that every failure has a single cause.
    // ReplyString, tested on its own, refuses a program name that does not lie inside the module's
    // reply.
    machine.setSetting("wlx_name_outside", "1");
    EXPECT_EQ(LaunchMonitorProgram(line, 260, printer, kMonitorJobProgress, &job, s.get()), -1);
    machine.setSetting("wlx_name_outside", "0");
    machine.setSetting("wlx_result", "0");
    // A result of 0 is not an error: the launcher answers 1 and leaves the command line empty. A
    // result of -1, next, is passed on as -1. Callers must therefore look for 3 or 4, not just for
    // a positive answer.
    EXPECT_EQ(LaunchMonitorProgram(line, 260, printer, kMonitorJobProgress, &job, s.get()), 1);
    EXPECT_EQ(line[0], 0);
    machine.setSetting("wlx_result", "-1");
    EXPECT_EQ(LaunchMonitorProgram(line, 260, printer, kMonitorJobProgress, &job, s.get()), -1);
    // Back to the working result, so the two failures that follow can come just from the key that
    // names the module.
    machine.setSetting("wlx_result", "1");
    // A module without the entry point.
    setDataKey(u"User Mode Printer Driver Information", u"WLN3ModuleI64", u"Bdagent.dll");
    EXPECT_EQ(LaunchMonitorProgram(line, 260, printer, kMonitorJobProgress, &job, s.get()), -1);
    // Null deletes the key. With no module named, the launcher fails in the same way as with an
    // unsuitable one.
    setDataKey(u"User Mode Printer Driver Information", u"WLN3ModuleI64", nullptr);
    EXPECT_EQ(LaunchMonitorProgram(line, 260, printer, kMonitorJobProgress, &job, s.get()), -1);
}

TEST_F(DriverEntry, ForceUseNamesTheNationsThatForceTheMonitorOn) {
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    EXPECT_FALSE(IsUtilityForced(s.get()));
    // The word "Error" as the value must count as no list at all.
    setDataKey(u"Utility", u"ForceUse", u"Error");
    EXPECT_FALSE(IsUtilityForced(s.get()));
    const std::string nation = std::to_string(long(GetUserGeoID(GEOCLASS_NATION)));
    // The user's nation is put second, so finding it takes a search beyond the first comma. For
    // nation 244 the list reads "1,244".
    std::u16string list = u"1,";
    for (char c : nation)
        list += char16_t(c);
    setDataKey(u"Utility", u"ForceUse", list.c_str());
    EXPECT_TRUE(IsUtilityForced(s.get()));
    // Both start with values that the call must not leave standing by accident: bit 0 of the flags
    // is set so that its clearing can be seen.
    DWORD flags = 1, wln = 9;
    EXPECT_EQ(GetStatusMonitorSettings(printer, s.get(), &flags, &wln), 0u);
    EXPECT_EQ(flags & 1, 0u);
    // Zero means the monitor is on; a new queue starts with 1 in both values. Forcing thus also
    // rewrites what is stored with the printer, not just the answer of this call.
    EXPECT_EQ(printerDword(u"WLNSetting"), 0u);
    EXPECT_EQ(printerDword(u"WLNMode"), 0u);
}

TEST_F(DriverEntry, ANewQueueStartsWithTheMonitorSwitchedOff) {
    // The spooler's own event came before the queue had settings; this one finds them.
    EXPECT_TRUE(DrvPrinterEvent(printerName.data(), PRINTER_EVENT_INITIALIZE, 0, 0));
    EXPECT_EQ(printerDword(u"WLNSetting"), 1u);
    EXPECT_EQ(printerDword(u"WLNMode"), 1u);
}

// Programs that the driver starts and that record what they were given.
class StartedPrograms : public DriverEntry {
protected:
    // The copy takes the bare name, without the .exe that the driver's command lines carry. It has
    // to be in place before the event that starts the program.
    void installFake(const char* name) {
        std::filesystem::copy_file(vkr::testing::outDir() / (std::string("entry_fake_") + name),
                                   driverFolder() / name, std::filesystem::copy_options::overwrite_existing);
    }
    // The lines a program recorded, waiting a bounded while for `count` of them.
    std::vector<std::string> lines(const std::filesystem::path& log, size_t count = 1) {
        // Gives up after 200 rounds of 50 ms, about 10 seconds, and returns whatever is there.
        // Callers therefore have to check the size, which may be smaller or larger than `count`.
        std::vector<std::string> out;
        // Started programs write their line in their own time; a loaded machine can take seconds.
        for (int i = 0; i < 200; ++i) {
            // The log is read from its beginning in each round, so the lines of the round before
            // must be dropped or they would be counted twice.
            out.clear();
            std::ifstream in(log);
            for (std::string l; std::getline(in, l);)
                out.push_back(l);
            // With a count of 0 this is true in the first round, so the call returns the present
            // lines without waiting. Tests use that to take a count before an action.
            if (out.size() >= count)
                break;
            Sleep(50);
        }
        return out;
    }
    // Programs put in place by installFake record here.
    std::filesystem::path fakeLog(const char* name) {
        return machine.root() / "log" / "fakes" / (std::string(name) + ".log");
    }
    // The setup, agent and sharing programs record here; the tests use these logs without calling
    // installFake.
    std::filesystem::path outsideLog(const char* name) {
        return machine.root() / "log" / "outside" / (std::string(name) + ".log");
    }
    std::string folderA() { return vkr::toUtf8(folder()); }
    // Stores the value with the printer through an administer handle, as storeDefault does. The
    // driver reads it at its next event, so it must be set before the event under test.
    void setPrinterDword(const char16_t* name, DWORD value) {
        HANDLE admin = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &access));
        SetPrinterDataW(admin, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
        ClosePrinter(admin);
    }
    // A spooled job, whose DEVMODE is the queue's default.
    DWORD startJob() {
        // The job takes the queue's default when it is started, so storeDefault has to come first.
        // The result is the job number, or 0 on failure. The document stays open on the fixture's
        // handle until the test calls EndDocPrinter.
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"Job"), nullptr, const_cast<LPWSTR>(u"RAW")};
        return StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    }
    size_t parameterFilesLeft() {
        WCHAR temp[260] = {};
        GetTempPathW(260, temp);
        size_t n = 0;
        // Adds 1 for each name that starts with "oxi"; rfind with position 0 compares at the start
        // alone. Other programs' files in the temporary folder are left out, and tests compare
        // counts before and after.
        for (const auto& e : std::filesystem::directory_iterator(machine.path(temp)))
            n += e.path().filename().string().rfind("oxi", 0) == 0;
        return n;
    }
    std::u16string fuFile(const char* name) {
        // As long as the program has not written this file the stream yields nothing and the
        // result is empty. Tests poll for a text that is not empty, separately from the log line.
        std::ifstream in(machine.root() / "log" / "fakes" / (std::string(name) + ".fu"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return text;
    }
};

TEST_F(StartedPrograms, AnUnreadableJobStartsTheProgressMonitor) {
    installFake("Watchloop");
    setPrinterDword(u"WLNSetting", 0);
    // No job with this number was started, so the driver can't read its settings. With the monitor
    // on, WLNSetting 0, it then falls back to the progress form, seen as /OXM 1 in the file.
    DWORD job = 77;
    EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_STARTDOCPOST, 4, &job, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    const auto recorded = lines(fakeLog("Watchloop"));
    ASSERT_EQ(recorded.size(), 1u);
    // Just the start is compared, because the parameter file's name differs from run to run.
    EXPECT_EQ(recorded[0].rfind(folderA() + "Watchloop.exe /FU \"", 0), 0u) << recorded[0];
    lines(fakeLog("Watchloop"), 1);
    for (int i = 0; i < 100 && fuFile("Watchloop").empty(); ++i)
        Sleep(50);
    EXPECT_EQ(fuFile("Watchloop"), u"/P \"Labels\"\r\n/J \"77\"\r\n/OXM \"1\"");
}

TEST_F(StartedPrograms, WithTheMonitorOffOnlyAnswerFourStartsIt) {
    installFake("Watchloop");
    asDevMode(stored)->pvOptionFlags = 0; // no progress meter
    // Must be stored before startJob, because the job carries the default of that moment.
    storeDefault(stored);
    setPrinterDword(u"WLNSetting", 1);
    DWORD job = startJob();
    ASSERT_NE(job, 0u);
    machine.setSetting("wlx_generation", "1");
    // The launcher's table shows that answer 3 with the monitor off still writes a parameter file.
    // An equal count after the event thus means the event removed the file again when it started
    // nothing.
    const size_t before = parameterFilesLeft();
    EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_STARTDOCPOST, 4, &job, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    // Answer 3 without the progress bit starts nothing and leaves no parameter file.
    EXPECT_EQ(parameterFilesLeft(), before);
    machine.setSetting("wlx_generation", "2");
    EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_STARTDOCPOST, 4, &job, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    // Exactly one line covers both events: it is the second one's, and the first, with answer 3,
    // added none.
    ASSERT_EQ(lines(fakeLog("Watchloop")).size(), 1u);
    for (int i = 0; i < 100 && fuFile("Watchloop").empty(); ++i)
        Sleep(50);
    EXPECT_EQ(fuFile("Watchloop"), u"/P \"Labels\"\r\n/J \"" + vkr::toUtf16(std::to_string(int(job))) +
                                       u"\"\r\n/OXM \"0\"\r\n/FE");
    EndDocPrinter(printer);
}

TEST_F(StartedPrograms, APreviewJobStartsThePreviewHost) {
    installFake("Previewhost");
    // This marker is what makes a job a preview job; the event then starts the preview host. It is
    // stored before the job starts, since the job copies the default.
    asDevMode(stored)->pvOptionMarker = CDevMode::kOptionMarker;
    storeDefault(stored);
    DWORD job = startJob();
    ASSERT_NE(job, 0u);
    EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_STARTDOCPOST, 4, &job, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    const auto recorded = lines(fakeLog("Previewhost"));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0], folderA() + "Previewhost.exe ORVEXPPEXESMNAME" + std::to_string(job) + "," +
                               vkr::toUtf8(dataFile()) + ",Labels,2,1");
    // The job is kept open until here so that the event could read its DEVMODE.
    EndDocPrinter(printer);
}

TEST_F(StartedPrograms, TheAgentIsInstalledByItsGeneration) {
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    const std::string dat = folderA() + "Bdagent.dat";
    struct Case {
        const char16_t* generation; // null: no key
        const char* expected;
    } cases[] = {{u"3", "PrInstallCorvelEx "}, {u"", "PrInstallCorvelEx "}, {nullptr, "PrInstallCorvelEx "}};
    // The driver events of the setup came first.
    size_t n = lines(outsideLog("Bdagent"), 0).size();
    // An agent generation of 3, an empty one and none at all lead to the same call. `n` grows by
    // one in each round, so each case must add exactly one line to those the setup left.
    for (const Case& c : cases) {
        setDataKey(u"User Mode Printer Driver Information", u"BDAPIX", c.generation);
        InstallStatusAgentForPrinter(printerName.c_str(), s.get(), printer);
        const auto recorded = lines(outsideLog("Bdagent"), ++n);
        ASSERT_EQ(recorded.size(), n);
        EXPECT_EQ(recorded.back(), c.expected + dat + " Labels");
    }
    // From these keys, generation 4 takes another way: the program named by SAInstI runs, with the
    // data file and the printer as quoted switches, instead of the agent's own entry.
    setDataKey(u"User Mode Printer Driver Information", u"BDAPIX", u"4");
    setDataKey(u"User Mode Printer Driver Information", u"SAInstI", u"Bdagentsetup.exe");
    InstallStatusAgentForPrinter(printerName.c_str(), s.get(), printer);
    const auto installer = lines(outsideLog("Bdagentsetup"));
    ASSERT_EQ(installer.size(), 1u);
    EXPECT_EQ(installer[0], folderA() + "Bdagentsetup.exe /IU:\"" + dat + "\" /P:\"Labels\"");
    // A name that could end the quoted argument starts nothing (the setup program ran once for the new
    // queue).
    const size_t setups = lines(outsideLog("Drvsetup"), 0).size();
    // The quote in this name would end the quoted printer argument early. IsSafePrinterName
    // refuses it, and both ways of starting a program must do nothing with it.
    InstallStatusAgentForConnection(u"La\"bels", s.get());
    RunSetupProgram(printer, u"La\"bels", u"Setup:Drvsetup.exe");
    EXPECT_EQ(lines(outsideLog("Bdagentsetup"), 0).size(), 1u);
    // Rather than wait out a line that must not come: a program the refused name had started would
    // write before, or beside, the one an accepted name starts now.
    RunSetupProgram(printer, u"Labels", u"Setup:Drvsetup.exe");
    // Waits for the line of the accepted name. The pause after it gives a second, unwanted line
    // time to appear, and the exact count then rules it out.
    lines(outsideLog("Drvsetup"), setups + 1);
    Sleep(300);
    const auto settled = lines(outsideLog("Drvsetup"), 0);
    ASSERT_EQ(settled.size(), setups + 1);
    // The quoted name follows the program without a space, and the comparison holds the command
    // line to exactly that form.
    EXPECT_EQ(settled.back(), folderA() + "Drvsetup.exe\"Labels\" /s");
}

TEST_F(StartedPrograms, ANewQueueRunsTheStampAndSetupPrograms) {
    // The spooler's own event for the new queue ran them once already; wait for those lines first.
    const auto stampsBefore = lines(outsideLog("Stampsetup")).size();
    // Taken before the event, as the base for the exact counts below; a line from the queue's
    // creation that came later would make them one too high.
    const auto setupsBefore = lines(outsideLog("Drvsetup")).size();
    EXPECT_TRUE(DrvPrinterEvent(printerName.data(), PRINTER_EVENT_INITIALIZE, 0, 0));
    WCHAR system[260] = {};
    GetSystemDirectoryW(system, 260);
    const auto stamp = lines(outsideLog("Stampsetup"), stampsBefore + 1);
    ASSERT_EQ(stamp.size(), stampsBefore + 1);
    // The stamp program gets the system directory as its argument, while the setup program gets
    // the quoted printer name and /s.
    EXPECT_EQ(stamp.back(), folderA() + "Stampsetup.exe " + vkr::toUtf8(system));
    const auto setup = lines(outsideLog("Drvsetup"), setupsBefore + 1);
    ASSERT_EQ(setup.size(), setupsBefore + 1);
    EXPECT_EQ(setup.back(), folderA() + "Drvsetup.exe\"Labels\" /s");
}

TEST_F(StartedPrograms, SharingOnThenOffRunsTheSharedPrinterInstaller) {
    for (DWORD shared : {DWORD(PRINTER_ATTRIBUTE_SHARED), DWORD(0)}) {
        HANDLE admin = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &access));
        std::vector<BYTE> block = ReadPrinterInfo(admin, 2);
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
        // Clears the shared bit and then sets it as the round asks, keeping the other attributes.
        // The first round turns sharing on and the second turns it off, and each SetPrinterW makes
        // the spooler send the driver an event.
        p2->Attributes = (p2->Attributes & ~DWORD(PRINTER_ATTRIBUTE_SHARED)) | shared;
        p2->pShareName = const_cast<LPWSTR>(u"Labels");
        p2->pSecurityDescriptor = nullptr;
        EXPECT_TRUE(SetPrinterW(admin, 2, block.data(), 0)) << GetLastError();
        ClosePrinter(admin);
    }
    const auto recorded = lines(outsideLog("Bdpprgsrv"), 2);
    ASSERT_EQ(recorded.size(), 2u);
    // This program runs from the common data folder, not from the driver's folder like the others.
    const std::string program = "C:\\ProgramData\\Orvex\\OXW!3 SSRP\\Bdpprgsrv.exe";
    // The two runs are separate processes: which writes its line first is theirs to decide.
    std::vector<std::string> sorted(recorded.begin(), recorded.end());
    // After sorting, /IR comes before /IS whichever process wrote first, so the expected list can
    // have a fixed order.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{program + " /IR /PN:\"Labels\"", program + " /IS /PN:\"Labels\""}));
}

TEST_F(StartedPrograms, TheDefaultPrinterSurvivesDeleteAndRecreate) {
    // A second queue is needed so that the default can move away from Labels and back.
    const std::string add =
        (vkr::testing::outDir() / "vkctl").string() +
        " add-printer Other --driver VK-R2200 --port FILE:" + (machine.root() / "other.prn").string() +
        " >/dev/null 2>&1";
    ASSERT_EQ(std::system(add.c_str()), 0);
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    DWORD zero = 0, value = 9, size = 4;
    // Value 264 remembers that this queue was the default: 0 means it was not. The delete event
    // sets it to 1, and the initialize event, finding 1, makes the queue the default again and
    // puts the value back to 0.
    ASSERT_EQ(s->RegSetById(264, &zero, 4, 0), 0);
    EXPECT_TRUE(DrvPrinterEvent(printerName.data(), PRINTER_EVENT_DELETE, 0, 0));
    s->RegGetById(264, &value, &size, 0);
    EXPECT_EQ(value, 1u);
    // Stands for what happens when the default queue is deleted and another takes its place. The
    // events are called directly here, so the queue itself stays.
    ASSERT_TRUE(SetDefaultPrinterW(u"Other"));
    EXPECT_TRUE(DrvPrinterEvent(printerName.data(), PRINTER_EVENT_INITIALIZE, 0, 0));
    WCHAR current[256] = {};
    DWORD chars = 256;
    ASSERT_TRUE(GetDefaultPrinterW(current, &chars));
    EXPECT_EQ(std::u16string(current), printerName);
    size = 4;
    s->RegGetById(264, &value, &size, 0);
    EXPECT_EQ(value, 0u);
}

TEST_F(StartedPrograms, DriverEventsActOnlyAtLevelThree) {
    std::vector<BYTE> info = ReadDriverInfo(printer, 3);
    ASSERT_FALSE(info.empty());
    const size_t before = lines(outsideLog("Bdagent"), 0).size();
    // Level 2 is refused even with a valid event, and the next call is refused for an event number
    // that is neither initialize nor delete, though its level is right.
    EXPECT_FALSE(DrvDriverEvent(DRIVER_EVENT_INITIALIZE, 2, info.data(), 0));
    EXPECT_FALSE(DrvDriverEvent(3, 3, info.data(), 0));
    EXPECT_EQ(lines(outsideLog("Bdagent"), 0).size(), before);
    EXPECT_TRUE(DrvDriverEvent(DRIVER_EVENT_INITIALIZE, 3, info.data(), 0));
    EXPECT_TRUE(DrvDriverEvent(DRIVER_EVENT_DELETE, 3, info.data(), 0));
    const auto recorded = lines(outsideLog("Bdagent"), before + 2);
    // The exact count also shows that the refused calls started nothing that merely wrote its line
    // late.
    ASSERT_EQ(recorded.size(), before + 2);
    // The driver's own install passes just the data file, without the Ex form and printer name
    // used for a queue. Removal passes the driver's name instead.
    EXPECT_EQ(recorded[before], "PrInstallCorvel " + folderA() + "Bdagent.dat");
    EXPECT_EQ(recorded[before + 1], "PrUnInstallCorvel " + vkr::toUtf8(driverName));
}

// Through the spooler: vkctl removes and re-adds the default queue.
TEST_F(StartedPrograms, RemovingAndReaddingTheDefaultQueueKeepsItTheDefault) {
    const std::string vkctl = (vkr::testing::outDir() / "vkctl").string();
    // Both queues print to the same file, which does no harm because nothing is printed. The
    // redirection keeps vkctl's output out of the test's.
    const std::string port = " --port FILE:" + (machine.root() / "out.prn").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system((vkctl + " add-printer Other --driver VK-R2200" + port).c_str()), 0);
    {
        // The installer's mark: this driver's queue is not the remembered default.
        SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
        const DWORD zero = 0;
        ASSERT_EQ(s->RegSetById(264, &zero, 4, 0), 0);
    }
    // An open handle can hold back the deletion of a queue, so the fixture's own is closed before
    // vkctl removes it. The settings object made from it has already gone out of scope, and the
    // null keeps the closed handle from being used again.
    ClosePrinter(printer);
    printer = nullptr;
    ASSERT_EQ(std::system((vkctl + " remove-printer Labels >/dev/null 2>&1").c_str()), 0);
    // Makes Other the default while Labels is gone, so that finding Labels afterwards must be the
    // work of the initialize event sent when the queue is added again.
    ASSERT_TRUE(SetDefaultPrinterW(u"Other"));
    ASSERT_EQ(std::system((vkctl + " add-printer Labels --driver VK-R2200" + port).c_str()), 0);
    WCHAR current[256] = {};
    DWORD chars = 256;
    ASSERT_TRUE(GetDefaultPrinterW(current, &chars));
    EXPECT_EQ(std::u16string(current), printerName);
}

TEST_F(DriverEntry, PrinterDriverDataBecomesPrinterDataUnlessTooLarge) {
    // Each key of this section is to become a printer data value of the same name, here Alpha with
    // the text "one".
    setDataKey(u"PrinterDriverData", u"Alpha", u"one");
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    WriteAgentPrinterData(printerName.c_str(), s.get());
    WCHAR text[16] = {};
    DWORD type = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(printer, const_cast<LPWSTR>(u"Alpha"), &type, reinterpret_cast<BYTE*>(text),
                              sizeof text, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(text), u"one");
    // A section that fills the 32K buffer is refused whole.
    setDataKey(u"PrinterDriverData", u"Big", std::u16string(33000, u'x').c_str());
    // Beta is small, but it shares the section with the 33000-character value. Since 33000 is
    // above 32768, the section is refused whole and Beta must not arrive either.
    setDataKey(u"PrinterDriverData", u"Beta", u"two");
    const std::filesystem::path log = machine.root() / "trace.log";
    // The trace is switched on for this one call, so a message found in the log belongs to it. The
    // tests see the message box through this log.
    setenv("VKR_LOG", log.c_str(), 1);
    WriteAgentPrinterData(printerName.c_str(), s.get());
    unsetenv("VKR_LOG");
    std::ifstream in(log);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("MessageBox \"VIF Read Error\": The size of a section exceeded 32KByte(s)."),
              std::string::npos)
        << trace;
    EXPECT_NE(GetPrinterDataW(printer, const_cast<LPWSTR>(u"Beta"), &type, reinterpret_cast<BYTE*>(text),
                              sizeof text, &needed),
              DWORD(ERROR_SUCCESS));
}

TEST_F(DriverEntry, InitializationPreparesTheQueue) {
    HKEY key = nullptr;
    const std::u16string bsf = u"SOFTWARE\\Orvex\\" + driverName + u" BSF";
    // The key is made without values. The event adds MakeNewQueue with 1, the mark that the next
    // session uses up.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, bsf.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_TRUE(DrvPrinterEvent(printerName.data(), PRINTER_EVENT_INITIALIZE, 0, 0));
    DWORD value = 0, size = 4;
    EXPECT_EQ(
        RegQueryValueExW(key, u"MakeNewQueue", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    RegCloseKey(key);
    EXPECT_TRUE(std::filesystem::is_directory(machine.path(u"C:\\ProgramData\\Orvex\\" + driverName)));
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    WCHAR files[260] = {};
    size = sizeof files;
    ASSERT_EQ(s->RegGetById(105, files, &size, 0), 0);
    // The stored folder ends with a backslash, so users of value 105 can append a file name
    // directly.
    EXPECT_EQ(std::u16string(files), u"C:\\ProgramData\\Orvex\\" + driverName + u"\\");
    WCHAR zcr[260] = {};
    size = sizeof zcr;
    ASSERT_EQ(s->RegGetById(126, zcr, &size, 0), 0);
    EXPECT_EQ(std::u16string(zcr), folder() + u"Zcrparam.dat");
    // The model-flag values: each is written only when the model has the flag.
    WORD platen = 0xFFFF;
    // The size is in bytes, and each read may change it, so it is set again before every
    // RegGetById. This value is a WORD, two bytes long.
    size = sizeof platen;
    const bool hasPlaten = s->RegGetById(121, &platen, &size, 0) == 0;
    EXPECT_EQ(hasPlaten, s->TestHeaderFlagsB(0x18) || s->TestHeaderFlagsB(0x60));
    if (hasPlaten) {
        // Flag 0x10 gives 1 and flag 0x40 gives 2, so a model with both stores 3 and one with
        // neither stores 0. The test works for any model because it derives the expected value
        // from the flags.
        EXPECT_EQ(platen, (s->TestHeaderFlagsB(0x10) ? 1 : 0) | (s->TestHeaderFlagsB(0x40) ? 2 : 0));
    }
    DWORD duplex = 0xFFFF;
    size = sizeof duplex;
    const bool hasDuplex = s->RegGetById(265, &duplex, &size, 0) == 0;
    // The value is 1 or 0 by flag 0x20. For a model with neither flag 4 nor flag 8 the test makes
    // no claim.
    if (s->TestHeaderFlagsD(4) || s->TestHeaderFlagsD(8)) {
        ASSERT_TRUE(hasDuplex);
        EXPECT_EQ(duplex, s->TestHeaderFlagsD(0x20) ? 1u : 0u);
    }
    DWORD preview = 0;
    size = sizeof preview;
    ASSERT_EQ(s->RegGetById(266, &preview, &size, 0), 0);
    EXPECT_EQ(preview, 1u);
    // A value of the printer key takes the place of 1.
    HKEY printerKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, s->Reg().PrinterKey(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &printerKey, nullptr),
              ERROR_SUCCESS);
    const DWORD zero = 0;
    // Zero is chosen because it differs from the 1 the event stores by itself. The event has to
    // run again to take it up.
    RegSetValueExW(printerKey, u"PRINTPREVIEWOFF", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
    RegCloseKey(printerKey);
    EXPECT_TRUE(DrvPrinterEvent(printerName.data(), PRINTER_EVENT_INITIALIZE, 0, 0));
    size = sizeof preview;
    ASSERT_EQ(s->RegGetById(266, &preview, &size, 0), 0);
    EXPECT_EQ(preview, 0u);
}

TEST_F(DriverEntry, DocumentValuesArePreparedAndResetByTheModelsFlags) {
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    // Starts with bytes that are not zero, so that the reset at the end of the document can be
    // seen.
    const BYTE status[20] = {1, 2, 3};
    ASSERT_EQ(s->RegSetById(112, status, sizeof status, 0), 0);
    EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_STARTDOC, 0, nullptr, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    WCHAR temp[260] = {}, stored[260] = {};
    GetTempPathW(260, temp);
    DWORD size = sizeof stored;
    ASSERT_EQ(s->RegGetById(125, stored, &size, 0), 0);
    // The start of a document stores the current temporary folder in value 125 and 0 in value 186;
    // the 9 set before reading keeps a failed read from passing as that 0.
    EXPECT_EQ(std::u16string(stored), std::u16string(temp));
    DWORD flag = 9;
    size = sizeof flag;
    ASSERT_EQ(s->RegGetById(186, &flag, &size, 0), 0);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_ENDDOC, 0, nullptr, 0, nullptr),
              DOCUMENTEVENT_SUCCESS);
    BYTE after[20];
    size = sizeof after;
    ASSERT_EQ(s->RegGetById(112, after, &size, 0), 0);
    EXPECT_EQ(after[0], 0);
    struct Row {
        int id;
        DWORD mask;
    } rows[] = {{128, 0x2}, {129, 0x1002100}, {130, 0x1000}, {162, 0x80000}};
    for (const Row& r : rows) {
        DWORD v = 0;
        size = sizeof v;
        // A value counts as reset when it can be read and holds -1, that is 0xFFFFFFFF. A readable
        // value with other contents counts as not written.
        const bool written = s->RegGetById(r.id, &v, &size, 0) == 0 && v == DWORD(-1);
        // Checked in both directions: a model with the flag must have the reset value, and one
        // without it must not.
        EXPECT_EQ(written, bool(s->TestHeaderFlagsB(r.mask))) << r.id;
    }
    DWORD ppck = 9;
    size = sizeof ppck;
    // Unlike the four rows above, value 263 is expected to be 0 whatever the model's flags are.
    ASSERT_EQ(s->RegGetById(263, &ppck, &size, 0), 0);
    EXPECT_EQ(ppck, 0u);
}

TEST_F(DriverEntry, TheRawFlagIsOnlyEverSet) {
    SettingsScope s(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    s->SetOptionFlags(0);
    AdjustRawSpoolFlag(printer, s.get(), true); // WSD without preview: unchanged
    EXPECT_EQ(s->GetOptionFlags() & 0x20, 0u);
    // The raw flag, 0x20, is set when both conditions hold: the port is WSD and the settings carry
    // the preview marker. The call before had the first alone and changed nothing.
    s->GetDevMode()->pvOptionMarker = CDevMode::kOptionMarker;
    AdjustRawSpoolFlag(printer, s.get(), true);
    EXPECT_EQ(s->GetOptionFlags() & 0x20, 0x20u);
    // Now neither condition holds, but the flag is already set. The function must leave it,
    // because it may have been set for another reason, so a caller who wants it cleared has to do
    // that first.
    s->GetDevMode()->pvOptionMarker = 1;
    s->SetOptionFlags(0x20);
    AdjustRawSpoolFlag(printer, s.get(), false);
    EXPECT_EQ(s->GetOptionFlags() & 0x20, 0x20u);
    // A queue may have several ports, separated by commas; one WSD port anywhere in the list is
    // enough, here the second.
    EXPECT_EQ(IsWsdPortList(u"FILE:out.prn,WSD-1234"), 1);
}

TEST(ExeNameList, EntriesEndAtTheNextComma) {
    WCHAR out[260];
    // An entry is a label with its colon, followed by a file name up to the next comma or the end
    // of the list. "Stamp:" ends at the comma and "Setup:" at the end of the text, so both endings
    // are covered.
    EXPECT_TRUE(ExeNameEntry(u"Stamp:Stampsetup.exe,Setup:Drvsetup.exe", u"Stamp:", out, 260));
    EXPECT_EQ(std::u16string(out), u"Stampsetup.exe");
    EXPECT_TRUE(ExeNameEntry(u"Stamp:Stampsetup.exe,Setup:Drvsetup.exe", u"Setup:", out, 260));
    EXPECT_EQ(std::u16string(out), u"Drvsetup.exe");
    // A label that is not in the list gives false, which tells the caller that there is no program
    // to start.
    EXPECT_FALSE(ExeNameEntry(u"Stamp:Stampsetup.exe", u"Setup:", out, 260));
}

} // namespace
