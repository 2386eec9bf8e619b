// The monitoring target's values, the notice lists, the print-to-file hand-over, the old start-up
// entries' files, the cartridge names, the status messages and the trouble choice.
#include "base_info.h"
#include "c_registry_key.h"
#include "driver_fixture.h"
#include "monitoring_target.h"
#include "printer_status.h"
#include "prn_ink_info.h"
#include "resource_modules.h"
#include "status_info.h"
#include "target_values.h"
#include "test_support.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <winspool.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void SetString(HKEY root, const char16_t* key, const char16_t* name, const std::u16string& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(h);
}

void SetDword(const std::u16string& key, const char16_t* name, DWORD value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(h);
}

// Loads a built library for its resources alone, without running its code. The caller frees the
// handle. Path bytes are widened one by one, which suits an ASCII path.
HMODULE LoadOut(const char* file) {
    std::u16string path = u"";
    for (char c : (vkr::testing::outDir() / file).string())
        path += char16_t(c);
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// The driver fixture's queue "Label Queue", and a monitoring target "Sim".
class TargetValues : public DriverScript {
protected:
    // The base fixture runs first and sets up the queue; then the shared base info and model
    // profile are put back to defaults before the target is added. AddMonitoringTarget hands back
    // the target's key path, which the tests use below HKEY_CURRENT_USER and extend with subkeys
    // such as Notify.
    void SetUp() override {
        DriverScript::SetUp();
        BaseInfo().Reset();
        GetModelProfile() = DefaultModelProfile();
        WCHAR key[kTargetPathSize] = {};
        ASSERT_EQ(AddMonitoringTarget(u"Sim", 0, key), 0);
        target = key;
    }
    // The base info and the current modules outlive a test, so they are cleared here; otherwise
    // the next test could meet a module handle that has already been freed.
    void TearDown() override {
        BaseInfo().Reset();
        SetCurrentStringModule(nullptr);
        SetCurrentResourceModule(nullptr);
    }
    fs::path Host(const std::u16string& windowsPath) const { return machine.path(windowsPath); }
    void WriteFile(const std::u16string& windowsPath, const std::string& text) const {
        fs::path p = Host(windowsPath);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    std::u16string target;
};

// Follows the decision from the target down to one value. The value name is the notice number
// padded to three digits, 9 as 009. A notify value of 0 also silences the sound: 12 with sound 1
// and notify 0 gives neither.
TEST_F(TargetValues, NoticeDecisions) {
    struct Case {
        int number;
        const char16_t* value;
        DWORD sound, notify;
        int wantSound, wantPopup;
    } cases[] = {
        {501, u"501", 1, 1, 1, 1}, {9, u"009", 0, 1, 0, 1}, {12, u"012", 1, 0, 0, 0}, {11, u"011", 1, 1, 1, 1},
    };
    int sound = -1, popup = -1;
    EXPECT_EQ(CheckNotifySettings(u"Nobody", nullptr, 12, &sound, &popup), 1);
    EXPECT_EQ(sound + popup, 0);
    // The sound switch is read from the target itself, so sound is 1 even though the missing
    // Notify key makes the call return 1.
    SetDword(target, u"SoundNotifyEnable", 1);
    EXPECT_EQ(CheckNotifySettings(u"Sim", nullptr, 12, &sound, &popup), 1) << "no Notify key";
    EXPECT_EQ(sound, 1);
    EXPECT_EQ(popup, 0);
    for (const Case& c : cases) {
        SetDword(target, u"SoundNotifyEnable", c.sound);
        SetDword(target + u"\\Notify", c.value, c.notify);
        ASSERT_EQ(CheckNotifySettings(u"Sim", nullptr, c.number, &sound, &popup), 0);
        EXPECT_EQ(sound, c.wantSound) << c.number;
        EXPECT_EQ(popup, c.wantPopup) << c.number;
    }
}

TEST_F(TargetValues, NoticeLists) {
    HMODULE res = LoadOut("WatchresE.so");
    ASSERT_NE(res, nullptr);
    WCHAR text[260];
    // The enumerators keep their place in index: it starts at 0, moves on through the items and is
    // set back to 0 at the end, so the same variable can start the next list.
    int index = 0, number = -1;
    std::vector<std::pair<std::u16string, int>> items;
    while (EnumNotifyItem(res, &index, text, &number) == 0)
        items.emplace_back(text, number);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(items.size(), 6u);
    const int numbers[] = {12, 11, 9, 501, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(items[i].second, numbers[i]) << i;
    WCHAR want[260];
    LoadStringW(res, 1006, want, 260);
    EXPECT_EQ(items[5].first, std::u16string(want));
    std::vector<int> fatal;
    while (EnumFatalErrorItem(res, &index, text, &number) == 0)
        fatal.push_back(number);
    EXPECT_EQ(fatal, (std::vector<int>{701, 702, 704}));
    index = 7;
    EXPECT_EQ(EnumNotifyItem(res, &index, text, &number), 1);
    EXPECT_EQ(index, 0);
    FreeLibrary(res);
}

TEST_F(TargetValues, StatusAndComStatus) {
    // ReadComStatus gives 1 for an unknown target and 2 for a target without a stored value.
    // Writing a status does not store one, so 2 still comes back until WriteComStatus runs.
    EXPECT_EQ(ReadComStatus(u"Sim", nullptr), 2u) << "absent";
    EXPECT_EQ(ReadComStatus(u"Nobody", nullptr), 1u);
    const BYTE reply[] = {'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n', 3, 0, 1, 1, 4};
    EXPECT_EQ(WriteStatusToRegistry(u"Nobody", nullptr, reply, sizeof reply, 4), 1);
    ASSERT_EQ(WriteStatusToRegistry(u"Sim", nullptr, reply, sizeof reply, 0x10000005), 0);
    BYTE read[64];
    DWORD size = sizeof read, type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, target.c_str(), u"Status", RRF_RT_ANY, &type, read, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    ASSERT_EQ(size, sizeof reply);
    EXPECT_EQ(std::memcmp(read, reply, size), 0);
    DWORD channel = 0;
    // RegGetValueW takes the buffer size and returns the data size in the same variable, so the 15
    // left by the first read must be replaced by 4.
    size = 4;
    RegGetValueW(HKEY_CURRENT_USER, target.c_str(), u"Channel", RRF_RT_REG_DWORD, nullptr, &channel, &size);
    EXPECT_EQ(channel, 0x10000005u);
    EXPECT_EQ(ReadComStatus(u"Sim", nullptr), 2u);
    WriteComStatus(u"Sim", nullptr, 5);
    EXPECT_EQ(ReadComStatus(u"Sim", nullptr), 5u);
}

using statustest::JobBlock;

TEST_F(TargetValues, PrintToFileJobs) {
    DWORD job = 99;
    // Entry 10 carries the job number as text, so "42" comes back as 42, replacing the 99 that job
    // starts with.
    std::vector<BYTE> block = JobBlock({{11, u"x"}, {10, u"42"}}, {0, 7, 0, 0});
    EXPECT_TRUE(IsPrintingPortFile(block.data(), block.size(), &job));
    EXPECT_EQ(job, 42u);
    std::vector<BYTE> noFlag = JobBlock({{10, u"42"}}, {0, 1, 0, 0});
    EXPECT_FALSE(IsPrintingPortFile(noFlag.data(), noFlag.size(), &job));
    std::vector<BYTE> noJob = JobBlock({{11, u"42"}}, {7});
    EXPECT_FALSE(IsPrintingPortFile(noJob.data(), noJob.size(), &job));
    EXPECT_EQ(job, 0u);
    // The caller's size bounds what is read: a block that claims more than it has is not examined.
    EXPECT_FALSE(IsPrintingPortFile(block.data(), block.size() - 1, &job));
    std::vector<BYTE> empty(24, 0);
    EXPECT_FALSE(IsPrintingPortFile(empty.data(), empty.size(), &job));
}

TEST_F(TargetValues, PrintToFileWaitEndsWithoutTheJob) {
    // Job 4711 was not put in the queue, and a job that is not there counts as finished.
    EXPECT_TRUE(WaitForPrintingCompletion(u"Label Queue", u"FILE:", 4711));
}

TEST_F(TargetValues, OldStartupEntriesDeleteOnlyOurParameterFiles) {
    WCHAR temp[MAX_PATH + 1] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    std::u16string folder = temp;
    if (!folder.empty() && folder.back() != u'\\')
        folder += u'\\';
    const std::u16string ours = folder + u"O_S1A2.tmp", document = u"C:\\Users\\u\\Documents\\a.txt",
                         lookalike = u"C:\\Users\\u\\Documents\\O_S1A2.tmp";
    for (const auto& f : {ours, document, lookalike})
        WriteFile(f, "x");
    const char16_t* run = u"software\\Microsoft\\Windows\\CurrentVersion\\Run";
    struct Case {
        std::u16string value;
        std::u16string file;
        bool deleted;
    } cases[] = {
        {u"\"C:\\p\\Watchtray.exe\" /FU \"" + document + u"\"", document, false},
        {u"\"C:\\p\\Watchtray.exe\" /FU \"" + lookalike + u"\"", lookalike, false},
        {u"\"C:\\p\\Watchtray.exe\" \"" + ours + u"\"", ours, false},
        {u"\"C:\\p\\Watchtray.exe\" /FU \"" + ours + u"\" /EF \"HKCU\"", ours, true},
    };
    for (const Case& c : cases) {
        // Each round overwrites the same start-up entry. Only the last value joins the /FU switch
        // with a file that has the O_ name and lies in the temp folder; the others lack one of
        // these, and their files stay.
        SetString(HKEY_CURRENT_USER, run, u"VK tray", c.value);
        DelOldIconRegFile(u"VK tray");
        EXPECT_EQ(fs::exists(Host(c.file)), !c.deleted);
    }
}

// GetNation tries the Debug_Nation text first, then the Geo key, and gives -1 if neither has a
// value. The steps add one source at a time to show the order.
TEST_F(TargetValues, NationAndFatalErrors) {
    EXPECT_EQ(GetNation(), -1);
    SetString(HKEY_CURRENT_USER, u"Control Panel\\International\\Geo", u"Nation", u"244");
    EXPECT_EQ(GetNation(), 244);
    SetString(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3\\Debug", u"Debug_Nation", u"");
    EXPECT_EQ(GetNation(), 244) << "an empty override is none";
    SetString(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3\\Debug", u"Debug_Nation", u"122");
    EXPECT_EQ(GetNation(), 122);

    // IsFatalError finds its switches through the base info's target key, so this must be set
    // first. With 702 and 704 on and 701 off, 31, 32 and 81 are fatal.
    BaseInfo().m_targetKey = target.c_str();
    EXPECT_FALSE(IsFatalError(31)) << "no FtErrNtfy key";
    SetDword(target + u"\\FtErrNtfy", u"702", 1);
    SetDword(target + u"\\FtErrNtfy", u"701", 0);
    SetDword(target + u"\\FtErrNtfy", u"704", 1);
    const std::pair<int, bool> cases[] = {{31, true}, {32, true}, {79, false}, {80, false}, {81, true}, {1, false}};
    for (const auto& [real, fatal] : cases)
        EXPECT_EQ(IsFatalError(real), fatal) << real;
}

TEST_F(TargetValues, CartridgeNamesAndMessages) {
    // A slash separates the numbers of one ink. LC has 63 + 1 + 63 = 127 characters; the vertical
    // form turns the slash into two characters, and the resulting 128 leave no room for the
    // terminator.
    write(u"\\VKR22.DAT", "[InkInfo]\r\nBK=VKI-22BK\r\nYE=VKI-22YE/VKI-22YEH\r\nLC=" + std::string(63, '1') + "/" +
                               std::string(63, '2') + "\r\n");
    HMODULE res = LoadOut("WatchresE.so");
    ASSERT_NE(res, nullptr);
    SetCurrentStringModule(res);
    CPrnInkInfo info(u"Label Queue", nullptr);
    const WCHAR* black = info.GetCardridgeTypeNum(u"Label Queue", 4150, 0);
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(std::u16string(black), u"Black VKI-22BK");
    WCHAR lines[CPrnInkInfo::kVerticalChars];
    ASSERT_TRUE(info.GetVifInkInfoVertical(u"Label Queue", 4, lines));
    EXPECT_EQ(std::u16string(lines), u"VKI-22YE\r\nVKI-22YEH");
    EXPECT_FALSE(info.GetVifInkInfoVertical(u"Label Queue", 5, lines)) << "the line breaks overflow 128 characters";
    EXPECT_EQ(info.GetCardridgeTypeNum(u"Label Queue", 4150, 16), nullptr);
    EXPECT_EQ(info.GetCardridgeTypeNum(u"Label Queue", 4150, 2), nullptr) << "no number for cyan";
    EXPECT_EQ(info.GetCardridgeTypeNum(u"Nobody", 4150, 0), nullptr);
    EXPECT_EQ(info.GetCardridgeTypeNum(u"Label Queue", 1, 0), nullptr) << "no such string";

    // Ink out in black and yellow: the message lists both names, one per line.
    BaseInfo().m_printerName = u"Label Queue";
    CStatusInfo decoder;
    decoder.Initialize(nullptr);
    // The length 21 is 3 + 3 + 15. Item 15 lists four inks as code, colour and remain; black (1,
    // 0) and yellow (5, 3) stand at 0, the other two at 80.
    const BYTE reply[] = {'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n', 21, 0, 1, 1, 0, 2, 1, 5,
                          15, 13, 3, 1, 0, 0, 3, 1, 80, 4, 2, 80, 5, 3, 0};
    std::unique_ptr<CPrinterStatus> s(decoder.CreateStatusObject(4, reply, sizeof reply, 0, 0, 0));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->MessageId(), 3024);
    CRefString text;
    int n = BuildStatusMessage(*s, &text);
    WCHAR format[256];
    LoadStringW(res, 3024, format, 256);
    std::u16string want = format;
    // One line per empty ink replaces %s, each ended by a line break. The format must contain %s,
    // since replace throws when find gives npos.
    want.replace(want.find(u"%s"), 2, u"Black VKI-22BK\r\nYellow VKI-22YE/VKI-22YEH\r\n");
    EXPECT_EQ(std::u16string(text.GetString()), want);
    EXPECT_EQ(n, int(want.size()));
    std::unique_ptr<CPrinterStatus> ready(decoder.CreateStatusObject(4, nullptr, 0, 1, 0, 0));
    ASSERT_TRUE(ready);
    EXPECT_GT(BuildStatusMessage(*ready, &text), 0);
    EXPECT_EQ(std::u16string(text.GetString()).find(u"%"), std::u16string::npos);

    // The ink status address: the first four remains, "NA" for 252 and above.
    PrinterStatusRecord r{};
    // Three inks are known, yet the address has four values. The fourth slot holds 0 in the zeroed
    // record but shows as NA, so the count decides and not the slot.
    r.inkCount = 3;
    r.inkRemain[0] = 80;
    r.inkRemain[1] = 255;
    r.inkRemain[2] = 0;
    std::u16string url = GetInkStatusURL(r, 0).GetString();
    EXPECT_NE(url.find(u"n=4&k=80&c=NA&m=0&y=NA"), std::u16string::npos) << std::string(url.begin(), url.end());
    SetCurrentStringModule(nullptr);
    FreeLibrary(res);
}

} // namespace

namespace {

// The trouble choice without direct access (no bidirectional library here), by (real status, module,
// support answer, help switch) → trouble type and parameter.
TEST_F(TargetValues, TroubleChoice) {
    const std::u16string dir = folderText();
    // The INI names the module, the resource library and the help switches TSS000 to TSS002.
    // TSS001=0 is what keeps the ink-out case, status 2, at trouble type 0.
    write(u"\\VKR2200W.INI", "[VK-R2200]\r\nUTILITY=Carekit.dll\r\n[Language]\r\nEnglish=09,01\r\n[English]\r\n"
                             "ResDll=WatchresE.dll\r\nTSS000=1\r\nTSS001=0\r\nTSS002=1\r\n");
    fs::copy_file(vkr::testing::outDir() / "WatchresE.so", Host(dir + u"\\WatchresE.dll"));
    struct Case {
        const char* module; // built stand-in, or none
        // The answer is a set of bits, one per kind: 0x10 has bit 4 set, which allows the paper
        // jam window, and 0x01 does not.
        const char* support;
        int forced;
        int type, parameter;
    } cases[] = {
        {"FakeCarekit.so", "0x10", 6, 6, 0},         // paper out, paper jam window supported
        {"FakeCarekit.so", "0x01", 6, 0, 0},         // paper out, kind 4 not supported: no help resource here
        {"FakeCarekit.so", "0x10", 73, 6, 0},
        {"FakeCarekit.so", "0x00", 5, 4, 0xFFFF},    // paper jam, no direct access: the ink replacement window
        {"FakeCarekitWindows.so", "0", 6, 0, 0},     // no support question: no paper jam window
        {"FakeCarekitWindows.so", "0", 14, 4, 0xFFFF},
        {"FakeCarekit.so", "0x1F", 2, 0, 0},         // help topic 1 switched off
        {nullptr, "0", 14, 0, 0},                    // no module
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.forced) + " " + (c.module ? c.module : "none") + " " + c.support);
        // The old module must go first: copy_file fails when the target exists, and the case
        // without a module would otherwise find the previous one.
        fs::remove(Host(dir + u"\\Carekit.dll"));
        if (c.module)
            fs::copy_file(vkr::testing::outDir() / c.module, Host(dir + u"\\Carekit.dll"));
        setenv("FAKE_CAREKIT_SUPPORT", c.support, 1);
        BaseInfo().m_printerName = u"Label Queue";
        BaseInfo().m_utilityPath = (dir + u"\\Carekit.dll").c_str();
        CStatusInfo decoder;
        decoder.Initialize((dir + u"\\VKR2200W.INI").c_str());
        std::unique_ptr<CPrinterStatus> s(decoder.CreateStatusObject(4, nullptr, 0, c.forced, 0, 0));
        ASSERT_TRUE(s);
        CTroubleDialogInfo info;
        EXPECT_EQ(s->GetTroubleDialogInfo(&info), c.type);
        // The cast brings a parameter of -1 and one of 0xFFFF to the same 65535, whatever the
        // field's type.
        EXPECT_EQ(uint16_t(info.parameter), c.parameter);
    }
    unsetenv("FAKE_CAREKIT_SUPPORT");
}

// The user's copy of the machine's ink-package switches: made once with the reset done, then only read;
// no copy without the machine's key.
TEST_F(TargetValues, InkPackageSwitchesAreCopiedOnce) {
    BaseInfo().m_targetKey = target.c_str();
    const std::u16string user = target + u"\\IC_JP";
    DWORD env = 7;
    // Without the machine's key the call gives 255 and leaves env alone, which the 7 set above
    // shows.
    EXPECT_EQ(CheckIniFlagIC_JP(u"VK-R2200", &env), 255) << "no machine key";
    EXPECT_EQ(env, 7u);
    const char16_t* machineKey = u"software\\Orvex\\VK-R2200 IC_JP";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, machineKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    const DWORD one = 1;
    RegSetValueExW(h, u"Initialize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegSetValueExW(h, u"Disable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(h);
    // A result of 0 means that the copy was made by this call, and 1 below that it was already
    // there.
    EXPECT_EQ(CheckIniFlagIC_JP(u"VK-R2200", &env), 0);
    EXPECT_EQ(env, 1u);
    CRegistryKey copy(HKEY_CURRENT_USER, user.c_str(), FALSE, KEY_READ);
    ASSERT_TRUE(copy.IsOpen());
    EXPECT_EQ(copy.QueryDword(u"Initialize", 7), 0u) << "cleared after the reset";
    EXPECT_EQ(copy.QueryDword(u"Disable", 7), 1u);
    copy.Close();
    // A later start finds the copy and reads its switch; the stored entries stay.
    SetDword(user + u"\\Site1\\Deep", u"Seen", 1);
    SetDword(user, u"EnvCheck", 0);
    EXPECT_EQ(CheckIniFlagIC_JP(u"VK-R2200", &env), 1);
    EXPECT_EQ(env, 0u);
    EXPECT_TRUE(CRegistryKey(HKEY_CURRENT_USER, (user + u"\\Site1").c_str(), FALSE, KEY_READ).IsOpen());
}

TEST_F(TargetValues, ShutOffButtonTexts) {
    struct Case {
        const char* line;
        // The value is the number as read, so 2 comes back as 2, but the texts know two cases: 1
        // gives 1620 and 1621, the others here 1618 and 1619.
        int value, first, second;
    } cases[] = {{"ShutOffDefON=1\r\n", 1, 1620, 1621}, {"ShutOffDefON=0\r\n", 0, 1618, 1619},
                 {"ShutOffDefON=2\r\n", 2, 1618, 1619}, {"", 0, 1618, 1619}};
    for (const Case& c : cases) {
        // The section Other holds 1 as a trap. With the line missing from Model the result must be
        // 0, so the search must stay inside the section named by m_modelId.
        WriteFile(u"C:\\shutoff.ini", std::string("[Model]\r\n") + c.line + "[Other]\r\nShutOffDefON=1\r\n");
        BaseInfo().m_modelId = u"Model";
        BaseInfo().m_profilePath = u"C:\\shutoff.ini";
        int first = 0, second = 0;
        EXPECT_EQ(GetShutOffStatusNumbers(&first, &second), c.value) << c.line;
        EXPECT_EQ(first, c.first) << c.line;
        EXPECT_EQ(second, c.second) << c.line;
    }
}

} // namespace

namespace {

// The offline row's second button (1614, clear the queue) goes when the printer's queue is empty, and
// stays when the queue cannot be asked.
TEST_F(TargetValues, OfflineRowAsksTheQueue) {
    CStatusInfo decoder;
    decoder.Initialize(nullptr);
    // The queue is asked while the object is made, so the printer name is set first. Label Queue
    // is empty and 1614 is cleared to 0; Nobody has no queue to ask, and 1614 stays.
    for (const auto& [printer, button2] : {std::pair<const char16_t*, int>{u"Label Queue", 0}, {u"Nobody", 1614}}) {
        BaseInfo().m_printerName = printer;
        std::unique_ptr<CPrinterStatus> s(decoder.CreateStatusObject(4, nullptr, 0, 59, 0x8000, 0));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->m_statusRow[kColButton1], 1600);
        EXPECT_EQ(s->m_statusRow[kColButton2], button2);
        EXPECT_FALSE(CStatusInfo::CheckPrinterOffline(printer));
    }
}

} // namespace
