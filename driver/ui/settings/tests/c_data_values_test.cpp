// Lists, per-printer values, registry forwarders, log settings, favourites and ink variants of the
// settings object, on a machine set up by vkctl.
#include "c_data.h"

#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "settings_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class SettingsValues : public FreshSettings {
protected:
    std::u16string dataFile() {
        WCHAR path[260] = {};
        EXPECT_TRUE(s->GetDataFilePath(path, 260));
        return path;
    }
    DWORD readDword(int id, bool* found = nullptr) {
        DWORD value = 0, size = sizeof value;
        const bool ok = s->Reg().GetById(id, &value, &size, 0) == ERROR_SUCCESS;
        if (found != nullptr)
            *found = ok;
        return value;
    }
    void writeDword(int id, DWORD value) { ASSERT_EQ(s->Reg().SetById(id, &value, sizeof value, 4), 0); }
    static void setMachineValue(const std::u16string& key, const char16_t* name,
                                const std::u16string& value) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                  nullptr),
                  0);
        RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
        RegCloseKey(h);
    }
};

} // namespace

TEST_F(SettingsValues, TruncateForAnsiCutsBeforeTheCharacterThatReachesTheBudget) {
    machine.setSetting("acp", "932");
    struct Case {
        const char16_t* text;
        DWORD budget;
        const char16_t* result;
    } cases[] = {
        {u"\u65e5\u672c\u8a9e", 7, u"\u65e5\u672c\u8a9e"}, // 6 bytes and the NUL fit
        {u"\u65e5\u672c\u8a9e", 6, u"\u65e5\u672c"},
        {u"\u65e5\u672c\u8a9e", 5, u"\u65e5\u672c"},
        {u"\u65e5\u672c\u8a9e", 4, u"\u65e5"},
        {u"ab\u65e5c", 4, u"ab"}, // the second byte of the wide character would pass the budget
        {u"abcd", 3, u"ab"},
    };
    for (const Case& c : cases) {
        WCHAR text[16] = {};
        std::memcpy(text, c.text, (std::char_traits<char16_t>::length(c.text) + 1) * 2);
        CData::TruncateForAnsi(text, 16, c.budget);
        EXPECT_EQ(std::u16string(text), std::u16string(c.result)) << c.budget;
    }
    CData::TruncateForAnsi(nullptr, 16, 2);
}

TEST_F(SettingsValues, SourceListsHideThePpSourceUntilThePrinterReportsIt) {
    int count = 0, flagged = 0;
    s->GetPaperSourceCount(&count);
    for (int i = 0; i < count; ++i)
        flagged += s->TestPaperSourceAt8(static_cast<WORD>(i), 0x8000) ? 1 : 0;
    std::vector<WORD> ids(count + 1, 0);
    std::vector<WCHAR> names((count + 1) * CData::kSourceNameSlot, 0);
    EXPECT_EQ(s->GetPaperSourceIds(nullptr), count - flagged);
    EXPECT_EQ(s->GetPaperSourceIds(ids.data()), count - flagged);
    EXPECT_EQ(s->GetPaperSourceNames(names.data(), nullptr), count - flagged);
    EXPECT_NE(names[0], 0);
    // The stored printer ID record with the PP flags at 56 and 60.
    uint8_t record[112] = {};
    const uint32_t one = 1;
    std::memcpy(record + 56, &one, 4);
    std::memcpy(record + 60, &one, 4);
    ASSERT_EQ(s->Reg().SetById(116, record, sizeof record, 4), 0);
    EXPECT_EQ(s->GetPaperSourceIds(nullptr), s->TestHeaderFlagsA(2) ? count : count - flagged);
    // A default source that names no source is source 0.
    d().dmPublic.dmDefaultSource = 12345;
    EXPECT_EQ(s->FindSourceIndexById(12345), 0);
    int id0 = 0;
    s->GetPaperSourceAt0(0, &id0);
    EXPECT_EQ(s->FindSourceIndexById(id0), 0);
    const DWORD mask = s->CurrentSourceMask();
    EXPECT_EQ(mask & 1u, 1u);
    EXPECT_EQ((mask & 2u) != 0, !s->TestPaperSourceAt8(0, 8192));
}

TEST_F(SettingsValues, MediaTypeListsAndTheCurrentPaperName) {
    int count = 0;
    s->GetMediaTypeCount(&count);
    ASSERT_GT(count, 0);
    std::vector<DWORD> ids(count);
    EXPECT_EQ(s->GetMediaTypeIds(nullptr), count);
    EXPECT_EQ(s->GetMediaTypeIds(ids.data()), count);
    EXPECT_EQ(s->IsKnownMediaTypeId(static_cast<int>(ids[0])), 1);
    EXPECT_EQ(s->IsKnownMediaTypeId(-77), 0);
    std::vector<WCHAR> names(count * CData::kPaperNameSlot, 0);
    EXPECT_EQ(s->GetMediaTypeNames(nullptr, nullptr), 0);
    EXPECT_EQ(s->GetMediaTypeNames(names.data(), nullptr), count);
    EXPECT_NE(names[0], 0);
    WCHAR paper[64] = {u'x', 0};
    EXPECT_EQ(s->GetCurrentPaperName(paper, nullptr), 1);
    EXPECT_NE(std::u16string(paper), u"x");
    // A paper id neither the model nor the user media know leaves the buffer.
    d().dmPublic.dmPaperSize = 4321;
    WCHAR unknown[64] = {u'y', 0};
    EXPECT_EQ(s->GetCurrentPaperName(unknown, nullptr), 0);
    EXPECT_EQ(std::u16string(unknown), u"y");
    int first = 0;
    s->GetPaperSizeAt0(0, &first);
    EXPECT_EQ(s->GetPaperIdAtPosition(0), first);
}

// A user medium is listed only for the sources it fits (the family's widest source takes 108 mm); its
// size in 0.01 inch is listed in 0.1 mm, rounded.
TEST_F(SettingsValues, UserMediaSizesAreListedInTenthMillimetres) {
    const int oversized = addUserMedium(*s, u"Big label", 2100, 2970, 0);
    ASSERT_NE(oversized, 0);
    const int fitting = addUserMedium(*s, u"Tag", 401, 1001, 0);
    ASSERT_NE(fitting, 0);
    const int n = s->GetAllowedPaperIds(nullptr);
    ASSERT_GT(n, 0);
    std::vector<WORD> ids(n);
    std::vector<int32_t> sizes(2 * n);
    ASSERT_EQ(s->GetAllowedPaperIds(ids.data()), n);
    ASSERT_EQ(s->GetAllowedPaperSizes(sizes.data()), n);
    EXPECT_EQ(ids[n - 1], fitting);
    EXPECT_EQ(sizes[2 * n - 2], 1019);
    EXPECT_EQ(sizes[2 * n - 1], 2543);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), oversized), 0);
    int count = 0;
    ASSERT_EQ(s->GetPaperIdsForSourceIndex(nullptr, &count), 1);
    std::vector<WORD> bySource(count + 1);
    ASSERT_EQ(s->GetPaperIdsForSourceIndex(bySource.data(), &count), 1);
    bySource.resize(count);
    EXPECT_EQ(std::count(bySource.begin(), bySource.end(), 2000), 0);
    EXPECT_EQ(std::count(bySource.begin(), bySource.end(), fitting), 1);
    EXPECT_EQ(std::count(bySource.begin(), bySource.end(), oversized), 0);
}

namespace {
// A model whose header flag words A and B are set as a case asks, with a paper whose per-setting
// printable-area indices are 10 + setting.
class AreaColumns : public CData {
public:
    using CData::CData;
    DWORD flagsA = 0, flagsB = 0;
    bool TestHeaderFlagsA(DWORD mask) override { return (flagsA & mask) != 0; }
    bool TestHeaderFlagsB(DWORD mask) override { return (flagsB & mask) != 0; }
    bool GetPaperSizeAt32(WORD, int* out) override { return *out = 10, true; }
    bool GetPaperSizeAt34(WORD, int* out) override { return *out = 11, true; }
    bool GetPaperSizeAt36(WORD, int* out) override { return *out = 12, true; }
    bool GetPaperSizeAt38(WORD, int* out) override { return *out = 13, true; }
    bool GetPaperSizeAt40(WORD, int* out) override { return *out = 14, true; }
};
} // namespace

// The settings' printable-area index keeps per-setting indices under header flag word A, the job
// records' one under word B; otherwise both give the paper's own.
TEST_F(SettingsValues, AreaIndicesPerMarginSettingFollowTheirOwnFlagWord) {
    auto block = driverDevMode();
    AreaColumns m(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_EQ(m.IsValid(), 1);
    const struct {
        DWORD a, b;
        int16_t setting;
        int printable, forMargin;
    } cases[] = {
        {0, 0, 3, 10, 10},           {0x8000, 0, 3, 13, 10}, {0, 0x8000, 3, 10, 13},
        {0x8000, 0x8000, 1, 11, 11}, {0, 0x8000, 4, 10, 14}, {0, 0x8000, 7, 10, 10},
    };
    for (const auto& c : cases) {
        m.flagsA = c.a;
        m.flagsB = c.b;
        m.GetDevMode()->pvWord492 = c.setting;
        int printable = -1, forMargin = -1;
        ASSERT_EQ(m.GetPrintableAreaIndex(&printable, 0, 1), 1);
        ASSERT_EQ(m.GetAreaIndexForMargin(&forMargin, 0, 1), 1);
        EXPECT_EQ(printable, c.printable) << c.a << " " << c.b << " " << c.setting;
        EXPECT_EQ(forMargin, c.forMargin) << c.a << " " << c.b << " " << c.setting;
    }
    EXPECT_EQ(m.GetAreaIndexForMargin(nullptr, 0, 1), 0);
}

TEST_F(SettingsValues, PerPrinterValuesAndTheirDefaults) {
    // DUPLEXINFO answers the model default and is created.
    bool found = true;
    readDword(265, &found);
    EXPECT_FALSE(found);
    const DWORD duplex = s->GetDuplexInfo();
    EXPECT_EQ(duplex, s->TestHeaderFlagsD(32) ? 1u : 0u);
    EXPECT_EQ(readDword(265, &found), duplex);
    EXPECT_TRUE(found);
    EXPECT_EQ(s->IsDuplexInfoOne(), duplex == 1 ? 1 : 0);
    // Without a serial number no BRS name is read or written.
    WCHAR name[130] = {u'k', 0};
    EXPECT_EQ(s->GetBrsFileName(name), 0);
    EXPECT_EQ(s->GetBrsExtractFileName(name), 0);
    EXPECT_EQ(s->SetBrsExtractFileName(u"x.brs"), 0);
    EXPECT_EQ(name[0], u'k');
    DWORD info = 5;
    EXPECT_EQ(s->GetBrsInfo(&info), 0);
    EXPECT_EQ(info, 0u);
    ASSERT_EQ(s->SetBrsInfo(0x42), 1);
    EXPECT_EQ(s->GetBrsInfo(&info), 1);
    EXPECT_EQ(info, 0x42u);
    // A missing PLATENINF reads as 0 and the getter fails; written it reads back.
    WORD platen = 9;
    EXPECT_EQ(s->GetPlatenInfo(&platen), 0);
    EXPECT_EQ(platen, 0);
    ASSERT_EQ(s->SetPlatenInfo(3), 1);
    EXPECT_EQ(s->GetPlatenInfo(&platen), 1);
    EXPECT_EQ(platen, 3);
    // Silent: the model flag until written.
    EXPECT_EQ(s->GetSilentFlagA(), s->TestHeaderFlagsA(0x2000000) ? 1 : 0);
    EXPECT_EQ(s->GetSilentFlagB(), s->TestHeaderFlagsD(0x400) ? 1 : 0);
    ASSERT_EQ(s->SetSilentFlag(7), 1);
    EXPECT_EQ(s->GetSilentFlagA(), 7);
    // The switches of 192 and 193 exist after the defaults and follow the option bits.
    EXPECT_EQ(readDword(192, &found), 0u);
    EXPECT_TRUE(found);
    d().pvOptionFlags |= 0x100000;
    ASSERT_EQ(s->SaveRearFanTypeEnable(), 1);
    d().pvOptionFlags &= ~0x100000u;
    EXPECT_EQ(s->LoadRearFanTypeEnable(), 1);
    EXPECT_EQ(d().pvOptionFlags & 0x100000u, 0x100000u);
    // Registry id 119 is unknown to the accessor.
    DWORD dummy = 0, size = 4;
    EXPECT_NE(s->Reg().GetById(119, &dummy, &size, 0), 0);
}

TEST_F(SettingsValues, SerialNumberAndBrsFileNames) {
    const std::u16string serial = u"SN0042";
    ASSERT_EQ(s->Reg().SetById(159, serial.c_str(), static_cast<DWORD>((serial.size() + 1) * 2), 4), 0);
    WCHAR got[260] = {};
    ASSERT_EQ(s->GetPrinterSerialNo(got), 1);
    EXPECT_EQ(std::u16string(got), serial);
    // The short name is written with its terminator only; both views read it back.
    ASSERT_EQ(s->SetBrsExtractFileName(u"a.brs"), 1);
    WCHAR name[130] = {};
    ASSERT_EQ(s->GetBrsExtractFileName(name), 1);
    EXPECT_EQ(std::u16string(name), u"a.brs");
}

TEST_F(SettingsValues, InkOptionDefaultsFollowTheModel) {
    BYTE iwf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const int result = s->GetIwfInfo(iwf);
    EXPECT_EQ(result, 0);
    if (s->TestInkFlags(1)) {
        int n = 0;
        s->GetDataHeaderByte129(&n);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(iwf[i], i == 0 ? n : (i <= n ? 0x32 : 0)) << i;
        const BYTE stored[8] = {3, 1, 2, 3, 0, 0, 0, 0};
        ASSERT_EQ(s->SetIwfInfo(stored), 1);
        EXPECT_EQ(s->GetIwfInfo(iwf), 1);
        EXPECT_EQ(std::memcmp(iwf, stored, 8), 0);
    } else {
        EXPECT_EQ(iwf[0], 9);
        EXPECT_EQ(s->SetIwfInfo(iwf), 0);
    }
    EXPECT_EQ(s->GetRtInfo(), 0u);
}

TEST_F(SettingsValues, RegionCodesOfTheDriverDataFile) {
    const std::u16string file = dataFile();
    EXPECT_EQ(s->GetRegion(), 0);
    struct Case {
        const char16_t* value;
        int code, groupA, groupB;
    } cases[] = {{u"A", 1, 0, 1}, {u"W", 2, 1, 0}, {u"J", 3, 1, 0}, {u"P", 4, 1, 0},
                 {u"L", 5, 0, 1}, {u"a", 0, 0, 0}, {u"", 0, 0, 0},  {u"JA", 0, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(WritePrivateProfileStringW(u"Region Setting", u"Region", c.value, file.c_str()));
        EXPECT_EQ(s->GetRegion(), c.code)
            << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
        EXPECT_EQ(s->IsRegionGroupA(), c.groupA);
        EXPECT_EQ(s->IsRegionGroupB(), c.groupB);
    }
}

TEST_F(SettingsValues, SupportKeyFilePrefersTheRegionE) {
    const std::u16string solver = u"SOFTWARE\\Orvex\\VK-R2200 PSOLVER\\";
    WCHAR out[260] = {};
    EXPECT_EQ(s->GetSupportKeyFile(out, 260, 0), 0);
    setMachineValue(u"SOFTWARE\\Orvex\\VK-R2200 TS_URL\\J", u"TSupportURL", u"https://support.example/j");
    EXPECT_EQ(s->GetSupportKeyFile(out, 260, 0), 2);
    EXPECT_EQ(std::u16string(out), u"https://support.example/j");
    setMachineValue(solver + u"J", u"KeyFile", u"j.key");
    setMachineValue(solver + u"A", u"KeyFile", u"a.key");
    EXPECT_EQ(s->GetSupportKeyFile(out, 260, 0), 1);
    EXPECT_EQ(std::u16string(out), u"a.key");
    setMachineValue(solver + u"E", u"KeyFile", u"e.key");
    EXPECT_EQ(s->GetSupportKeyFile(out, 260, 0), 1);
    EXPECT_EQ(std::u16string(out), u"e.key");
    EXPECT_EQ(s->ReadMakerKeyValueNative(u" PSOLVER\\J", u"KeyFile", out, 260, 0), 1);
    EXPECT_EQ(std::u16string(out), u"j.key");
}

TEST_F(SettingsValues, LogSizeBoundsAreInclusive) {
    int low = 0, high = 0;
    ASSERT_TRUE(s->GetDefaultsAt36(0, &low));
    ASSERT_TRUE(s->GetDefaultsAt40(0, &high));
    CData::LogSettingsRecord r{};
    r.enable = 5;
    for (int size : {low, high}) {
        r.maxFileSize = size;
        EXPECT_EQ(s->SetLogSettings(&r), 1);
        EXPECT_EQ(d().pvLogMaxFileSize, static_cast<uint32_t>(size));
        EXPECT_EQ(d().pvLogEnable, 1u);
    }
    const std::u16string before(d().pvLogFilePath);
    r.maxFileSize = high + 1;
    r.useFolder = 1;
    EXPECT_EQ(s->SetLogSettings(&r), 0);
    EXPECT_EQ(d().pvLogMaxFileSize, static_cast<uint32_t>(high));
    EXPECT_EQ(d().pvLogUseDefaultPath, 0u);
    EXPECT_EQ(std::u16string(d().pvLogFilePath), before);
    // A record of the flag 0 carries the log folder of the DEVMODE.
    CData::LogSettingsRecord out{};
    ASSERT_EQ(s->GetLogSettings(&out), 1);
    EXPECT_EQ(std::u16string(out.folder), before);
    WCHAR temp[260] = {};
    ASSERT_EQ(s->GetTempFolder(temp), 1);
    EXPECT_EQ(before, std::u16string(temp));
    EXPECT_EQ(s->GetTempFolder(nullptr), 0);
}

TEST_F(SettingsValues, ReadOnlyLogFolderFallsBackToTheTemporaryFolder) {
    const std::filesystem::path host = machine.path(u"C:\\ReadOnlyLogs");
    std::filesystem::create_directories(host);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ReadOnlyLogs", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    const std::u16string folder = u"C:\\ReadOnlyLogs";
    ASSERT_EQ(s->Reg().SetById(187, folder.c_str(), static_cast<DWORD>((folder.size() + 1) * 2), 4), 0);
    writeDword(188, 1);
    ASSERT_EQ(s->LoadLogSettings(), 1);
    WCHAR temp[260] = {};
    s->GetTempFolder(temp);
    EXPECT_EQ(std::u16string(d().pvLogFilePath), std::u16string(temp));
    WCHAR stored[261] = {};
    DWORD bytes = 520;
    ASSERT_EQ(s->Reg().GetById(187, stored, &bytes, 0), 0);
    EXPECT_EQ(std::u16string(stored), std::u16string(temp));
    // The image-log file sits in the temporary folder under the module map's file name.
    EXPECT_EQ(std::u16string(d().pvPath18284).rfind(std::u16string(temp) + u"\\", 0), 0u);
}

TEST_F(SettingsValues, DriverFilesOfThePrinterSetup) {
    ASSERT_EQ(s->WriteDefaultDevModeFile(), 1);
    WCHAR path[260] = {};
    ASSERT_TRUE(s->Flnx().GetDefaultDevModeFilePath(path));
    auto bytes = [&] {
        HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        std::vector<uint8_t> data(kDevModeSize + 10);
        DWORD got = 0;
        ReadFile(f, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
        CloseHandle(f);
        data.resize(got);
        return data;
    };
    EXPECT_EQ(bytes().size(), kDevModeSize);
    d().dmPublic.dmCopies = 6;
    ASSERT_EQ(s->WriteDefaultDevModeFile(), 1);
    EXPECT_EQ(reinterpret_cast<const DriverDevMode*>(bytes().data())->dmPublic.dmCopies, 6);
    // The image-log INI is written once and never touched again.
    ASSERT_EQ(s->EnsureImageLogIni(), 1);
    WCHAR dataFile[260] = {}, ini[260] = {}, driver[260] = {};
    ASSERT_TRUE(s->GetDataFilePath(dataFile, 260));
    ASSERT_TRUE(ReadModuleMapKey(262, ini, 260, dataFile));
    ASSERT_TRUE(s->Flnx().GetDriverName(driver));
    ASSERT_TRUE(s->Flnx().BuildPathInFolder(driver, ini, 260));
    WCHAR value[16] = {};
    GetPrivateProfileStringW(u"IMAGE_LOG_INFO", u"MAX_FILE_COUNT", u"", value, 16, ini);
    EXPECT_EQ(std::u16string(value), u"3600");
    WritePrivateProfileStringW(u"IMAGE_LOG_INFO", u"ENABLE", u"1", ini);
    ASSERT_EQ(s->EnsureImageLogIni(), 1);
    GetPrivateProfileStringW(u"IMAGE_LOG_INFO", u"ENABLE", u"", value, 16, ini);
    EXPECT_EQ(std::u16string(value), u"1");
}

TEST_F(SettingsValues, PrinterDefaultDevModeRefusesMoreThanItHolds) {
    std::vector<uint8_t> out(kDevModeSize + 4);
    // The spooler stored the driver's whole default with the new queue.
    ASSERT_EQ(s->GetPrinterDefaultDevMode(out.data(), kDevModeSize), 1);
    EXPECT_EQ(asDevMode(out)->dmPublic.dmDriverExtra, kDevModeSize - 220);
    // A stored public part alone gives nothing to read and nothing to write over.
    std::vector<uint8_t> shortBlock(220, 0);
    asDevMode(shortBlock)->dmPublic.dmSize = 220;
    asDevMode(shortBlock)->dmPublic.dmSpecVersion = 0x401;
    storePrinterDefault(printerName, shortBlock);
    EXPECT_EQ(s->GetPrinterDefaultDevMode(out.data(), 220), 1);
    EXPECT_EQ(s->GetPrinterDefaultDevMode(out.data(), kDevModeSize), 0);
    EXPECT_EQ(s->SetPrinterDefaultDevMode(s->GetDevMode(), kDevModeSize), 0);
    auto stored = driverDevMode();
    storePrinterDefault(printerName, stored);
    d().dmPublic.dmCopies = 3;
    ASSERT_EQ(s->SetPrinterDefaultDevMode(s->GetDevMode(), kDevModeSize), 1);
    EXPECT_EQ(s->GetPrinterDefaultDevMode(out.data(), kDevModeSize), 1);
    EXPECT_EQ(std::memcmp(out.data(), s->GetDevMode(), kDevModeSize), 0);
    EXPECT_EQ(s->GetPrinterDefaultDevMode(out.data(), kDevModeSize + 4), 0);
    EXPECT_EQ(s->SetPrinterDefaultDevMode(out.data(), kDevModeSize + 4), 0);
    WCHAR printerText[260] = {}, driverText[260] = {};
    ASSERT_EQ(s->GetPrinterAndDriverName(printerText, 260, driverText, 260), 1);
    EXPECT_EQ(std::u16string(printerText), u"Labels");
    EXPECT_EQ(std::u16string(driverText), u"VK-R2200");
}

TEST_F(SettingsValues, PrinterKeysPrinterDataAndTheTemporaryFilePath) {
    ASSERT_EQ(s->EnsurePrinterKey(0), 1);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\PRINTER\\Labels", 0, KEY_READ, &key), 0);
    if (key != nullptr)
        RegCloseKey(key);
    DWORD type = 0, needed = 0;
    BYTE data[8] = {};
    EXPECT_EQ(s->GetPrinterData(printer, nullptr, &type, data, 8, &needed), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(s->SetPrinterData(printer, nullptr, REG_SZ, data, 8), DWORD{ERROR_FILE_NOT_FOUND});
    const DWORD value = 0x5A;
    HANDLE admin = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &access));
    EXPECT_EQ(s->SetPrinterData(admin, u"TestValue", REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              0u);
    ClosePrinter(admin);
    ASSERT_EQ(s->GetPrinterData(printer, u"TestValue", &type, data, 8, &needed), 0u);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(data[0], 0x5A);
    // Without TempFilePath the Windows folder is answered and written back; the next read finds it.
    WCHAR path[260] = {}, temp[260] = {};
    ASSERT_EQ(s->GetUserTempFilePath(path, 260), 1);
    ASSERT_GT(GetWindowsDirectoryW(temp, 260), 0u);
    EXPECT_EQ(std::u16string(path), std::u16string(temp));
    WCHAR stored[261] = {};
    DWORD bytes = 520;
    ASSERT_EQ(s->Reg().GetById(114, stored, &bytes, 0), 0);
    EXPECT_EQ(std::u16string(stored), std::u16string(temp));
    const std::u16string mine = u"C:\\Labels\\Temp";
    ASSERT_EQ(s->Reg().SetById(114, mine.c_str(), DWORD((mine.size() + 1) * 2), 0), 0);
    ASSERT_EQ(s->GetUserTempFilePath(path, 260), 1);
    EXPECT_EQ(std::u16string(path), mine);
    // Module-map paths come with the driver folder in front.
    WCHAR module[260] = {};
    if (s->GetCommandModuleName(module, 260)) {
        EXPECT_NE(std::u16string(module).find(u"\\"), std::u16string::npos);
    }
}

namespace {
// A model with both option-information values and three of the first kind.
class OptionInfoModel : public CData {
public:
    using CData::CData;
    bool TestInkFlags(DWORD) override { return true; }
    bool GetDataHeaderByte129(int* out) override {
        *out = 3;
        return true;
    }
    bool GetDataHeaderByte130(int* out) override {
        *out = 2;
        return true;
    }
};
} // namespace

TEST_F(SettingsValues, OptionInformationDefaultsOfAModelThatHasThem) {
    auto block = driverDevMode();
    OptionInfoModel m(block.data(), printer, u"Labels", u"VK-R2200", 0);
    ASSERT_EQ(m.IsValid(), 1);
    BYTE iwf[8] = {9, 9, 9, 9, 9, 9, 9, 9}, ht[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(m.GetIwfInfo(iwf), 0);
    EXPECT_EQ(std::vector<BYTE>(iwf, iwf + 8), (std::vector<BYTE>{3, 0x32, 0x32, 0x32, 0, 0, 0, 0}));
    EXPECT_EQ(m.GetHtInfo(ht), 0);
    EXPECT_EQ(std::vector<BYTE>(ht, ht + 8), (std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0}));
    const BYTE stored[8] = {1, 7, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(m.SetHtInfo(stored), 1);
    EXPECT_EQ(m.GetHtInfo(ht), 1);
    EXPECT_EQ(ht[1], 7);
}
