// The genuine-cartridge check against the printer emulator: the two-call protocol, the verdicts and the
// records as the maintenance library reads them, the user's choice, the reminder dates, and the modules
// in use before the check.
#include "base_info.h"
#include "genuine_check.h"
#include "process.h"
#include "resource_modules.h"
#include "status_info.h"

#include "vkr/machine.h"
#include "vkr/robot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace simtest;

namespace {

// The detail record as the maintenance library declares it.
#pragma pack(push, 4)
struct ReadBackEntry {
    // The two single bytes and two of padding put the verdict at offset 4, so an entry takes 8
    // bytes.
    unsigned char m1, m2, pad[2];
    int logoError;
};
// Packing to 4 puts the 8-byte pointer right behind the count, at offset 4, and the entries at
// offset 12: 12 + 4 * 8 = 44. With natural alignment the pointer would move to offset 8 and the
// record would grow to 48 bytes, so the entries would be read from the wrong place.
struct ReadBackDetail {
    unsigned int count;
    ReadBackEntry* entries;
    ReadBackEntry entry[4];
};
#pragma pack(pop)
static_assert(sizeof(ReadBackDetail) == 44);

// What a test compares of one warning request; the window and the integer array are dropped by the
// recorder.
struct WarningCall {
    int type, help;
};
// One list for the whole process, so SetUp empties it before a test counts its warnings.
std::vector<WarningCall>& warnings() {
    static std::vector<WarningCall> calls;
    return calls;
}
// The button the recorder reports as pressed. SetUp does not restore it, so a test that depends on
// the answer sets it before the check.
INT_PTR g_answer = IDOK;
INT_PTR recordWarning(int type, HWND, int help, const int32_t*) {
    warnings().push_back({type, help});
    return g_answer;
}

// A value of the debug key, under HKLM or HKCU.
void SetDebugValue(HKEY root, const char16_t* name, const char16_t* value) {
    // A failing ASSERT leaves only this helper; the calling test goes on and is reported as
    // failed.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, u"Software\\Orvex\\WLN3\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value is in bytes and counts the terminator: "244" gives (3 + 1) * 2 =
    // 8.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   DWORD((std::char_traits<char16_t>::length(value) + 1) * 2));
    RegCloseKey(key);
}
void SetDebugDate(const char16_t* date) { SetDebugValue(HKEY_LOCAL_MACHINE, u"DebugSysTimeStr", date); }
void SetNation(const char16_t* nation) { SetDebugValue(HKEY_CURRENT_USER, u"Debug_Nation", nation); }

// An empty answer covers both a missing value and a failed read, which is how the tests see that
// no date was stored. The key path comes from the shared base information, so a check has to run
// first to fill it.
std::u16string LastCheck() {
    WCHAR text[64] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, BaseInfo().m_targetKey, u"CsicLastCheck", RRF_RT_REG_SZ, nullptr, text, &size) != 0)
        return u"";
    return text;
}

// A test gets its own machine with the printer "Sim" on port SIM:vk1 and then calls start to put
// an emulator behind that port. The emulator is declared after the machine, so it is destroyed
// first and never outlives the folder it works in.
class GenuineCheck : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The printer context is shared by the whole process; without the reset a test would begin
        // with the printer of the one before.
        BaseInfo().Reset();
        warnings().clear();
        SetCsicWarning(recordWarning);
    }
    void TearDown() override {
        // Null takes the recorder out again, and the check goes back to showing its real dialogs.
        SetCsicWarning(nullptr);
        sim.reset();
        BaseInfo().Reset();
    }
    void start(const std::string& state) {
        // The old emulator has to end first, as the new one uses the same name and state file.
        sim.reset();
        std::ofstream(m.root() / "vk1.ini") << state;
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out", (m.root() / "out-vk1").string(),
            "--state", (m.root() / "vk1.ini").string(), "--snmp", "0", "--connection", "usb"});
        // Two non-empty lines from the emulator are awaited before the test talks to the printer.
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    // Lets the check write straight into the read-back layout, so a shifted field shows up as a
    // wrong value in the test. This relies on both records being 44 bytes long. A show of 0
    // forbids any window.
    int32_t check(GenuineCheckResult& result, ReadBackDetail& detail, int show) {
        DWORD size = sizeof detail;
        return CCheckGenuineCartridge::ProcMain(u"Sim", &result, reinterpret_cast<GenuineCheckDetail*>(&detail), &size,
                                                show);
    }
    vkr::testing::Machine m;
    std::unique_ptr<Emulator> sim;
};

// A missing record or a buffer below 44 bytes is answered with the size error and the needed size,
// so a caller can ask first and call again. The size is corrected downwards too: 500 comes back as
// 44. A missing size pointer has its own code, and an empty printer name is refused with the size
// stored all the same.
TEST_F(GenuineCheck, TwoCallProtocol) {
    start("preset = ready\n");
    GenuineCheckResult result{};
    GenuineCheckDetail detail{};
    struct Case {
        const char* name;
        const char16_t* printer;
        bool result, detail, size;
        DWORD given;
        int32_t answer;
        DWORD stored;
    } cases[] = {
        {"no detail", u"Sim", true, false, true, 500, CSIC_ERR_BUFFSIZE, 44},
        {"no result", u"Sim", false, true, true, 44, CSIC_ERR_BUFFSIZE, 44},
        {"no size", u"Sim", true, true, false, 44, -51, 0},
        {"43 bytes", u"Sim", true, true, true, 43, CSIC_ERR_BUFFSIZE, 44},
        {"44 bytes", u"Sim", true, true, true, 44, 0, 44},
        {"no printer", u"", true, true, true, 44, -50, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, because the call overwrites it.
        DWORD size = c.given;
        const int32_t answer = watchcore::PrCheckGenuineCartridgeW(c.printer, c.result ? &result : nullptr,
                                                                   c.detail ? &detail : nullptr, c.size ? &size : nullptr);
        EXPECT_EQ(answer, c.answer);
        if (c.size) {
            EXPECT_EQ(size, c.stored);
        }
    }
}

// The ANSI form: no name, the name of the same printer, an unknown one without a driver helper. A test
// of its own, as each full check waits for the printer by the check's own timing.
TEST_F(GenuineCheck, TwoCallProtocolByAnsiName) {
    start("preset = ready\n");
    GenuineCheckResult result{};
    GenuineCheckDetail detail{};
    // Both the name and the size are missing here, and the answer is the name's -50, not the
    // size's -51: the name is looked at first.
    EXPECT_EQ(watchcore::PrCheckGenuineCartridgeA(nullptr, &result, &detail, nullptr), -50);
    DWORD size = sizeof detail;
    EXPECT_EQ(watchcore::PrCheckGenuineCartridgeA("Sim", &result, &detail, &size), 0);
    EXPECT_EQ(watchcore::PrCheckGenuineCartridgeA("Nobody", &result, &detail, &size), -1);
}

TEST_F(GenuineCheck, PassingSlotsAndTheDetailAsTheMaintenanceLibraryReadsIt) {
    start("preset = ready\n");
    // The emulator's own inks, decoded.
    Result reply = run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", "ready", "--form", "binary"});
    // The tool prints the reply as hex text, which becomes bytes before the status decoder runs
    // over it.
    ASSERT_EQ(reply.status, 0);
    const std::vector<uint8_t> bytes = fromHex(reply.out);
    PrinterStatusRecord record{};
    ASSERT_TRUE(CStatusInfo::ConvertStatusInfo(&record, bytes.data(), DWORD(bytes.size())));
    SetDebugDate(u"2017,3,10");
    // Values the check does not produce, so that a field it left untouched would fail the
    // comparisons below.
    GenuineCheckResult result{-7, -7};
    ReadBackDetail detail{};
    HMODULE before = GetCurrentResourceModule();
    ASSERT_EQ(check(result, detail, 1), 0);
    EXPECT_EQ(result.iLogoError, 0);
    EXPECT_EQ(result.iUserChoice, 1);
    EXPECT_EQ(detail.count, 4u);
    // The pointer leads into the caller's own buffer, just behind the count and the pointer
    // itself. A copy of the record would therefore still point at the original's entries.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(detail.entries), reinterpret_cast<const unsigned char*>(&detail) + 12);
    for (int i = 0; i < 4; ++i) {
        // The record's codes are wider than a byte; only their low bytes travel in the detail.
        EXPECT_EQ(detail.entry[i].m1, record.inkCode[i] & 0xFF) << i;
        EXPECT_EQ(detail.entry[i].m2, record.inkColour[i] & 0xFF) << i;
        EXPECT_EQ(detail.entry[i].logoError, 0) << i;
    }
    // Windows were allowed, but with no failed slot there is nothing to ask and no reminder date
    // to store.
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(LastCheck(), u"");
    // The modules of before the check are the current ones again.
    EXPECT_EQ(GetCurrentResourceModule(), before);
}

TEST_F(GenuineCheck, AFailedSlotAsksTheUserUnlessNoWindowMayShow) {
    start("preset = non-genuine\n");
    SetDebugDate(u"2017,3,10");
    GenuineCheckResult result{};
    ReadBackDetail detail{};
    // With windows forbidden the verdict is still reported, and the choice is set to 1 as if the
    // user had gone on.
    ASSERT_EQ(check(result, detail, 0), 0);
    EXPECT_EQ(result.iLogoError, 1);
    EXPECT_EQ(result.iUserChoice, 1);
    EXPECT_TRUE(warnings().empty());
    int failed = 0;
    // The verdicts are summed because the test needs at least one failed slot, not a particular
    // one.
    for (const ReadBackEntry& e : detail.entry)
        failed += e.logoError;
    EXPECT_GT(failed, 0);
    // With the user interface and no nation known: the default warning.
    g_answer = IDCANCEL;
    ASSERT_EQ(check(result, detail, 1), 0);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].type, -1);
    EXPECT_EQ(result.iUserChoice, 2);
    // Cancel stores no date, so the next check may ask again on the same day. OK stores it, with
    // month and day widened to four digits: 2017,3,10 becomes 2017,0003,0010.
    EXPECT_EQ(LastCheck(), u"");
    g_answer = IDOK;
    ASSERT_EQ(check(result, detail, 1), 0);
    EXPECT_EQ(result.iUserChoice, 1);
    EXPECT_EQ(LastCheck(), u"2017,0003,0010");
    // A warning that could not be shown goes on as OK would, without the date.
    SetDebugDate(u"2017,3,11");
    g_answer = -1;
    ASSERT_EQ(check(result, detail, 1), 0);
    EXPECT_EQ(result.iUserChoice, 1);
    EXPECT_EQ(LastCheck(), u"2017,0003,0010");
}

// Cartridge flags unknown with nation 244: its interval (type 0) lets no warning show.
TEST_F(GenuineCheck, UnknownCartridgeFlagsAndANationShowNoWarning) {
    start("preset = non-genuine\n");
    SetNation(u"244");
    GenuineCheckResult result{};
    ReadBackDetail detail{};
    // The verdict stays "failed" although nobody is asked; only the question is left out.
    ASSERT_EQ(check(result, detail, 1), 0);
    EXPECT_EQ(result.iLogoError, 1);
    EXPECT_EQ(result.iUserChoice, 1);
    EXPECT_TRUE(warnings().empty());
}

// The profile's "MKIWT" 1, known cartridge flags and nation 244: the nation's warning, template 133,
// played by the robot.
TEST_F(GenuineCheck, TheNationsWarningThroughTheExport) {
    start("preset = non-genuine\n[status]\ncartridge-flags = 15\n");
    SetNation(u"244");
    // SetUp installed the recorder; it has to go so that the real dialog opens.
    SetCsicWarning(nullptr);
    // The export does not return while its dialog is open, so the button must be pressed from
    // another thread that is already waiting.
    auto user = std::async(std::launch::async, [] {
        HWND window = vkr::robot::waitForDialog(133);
        if (window)
            vkr::robot::click(vkr::robot::item(window, IDCANCEL));
        return window != nullptr;
    });
    GenuineCheckResult result{};
    GenuineCheckDetail detail{};
    DWORD size = sizeof detail;
    EXPECT_EQ(watchcore::PrCheckGenuineCartridgeW(u"Sim", &result, &detail, &size), 0);
    // Waits for the robot to end; true means that the dialog with the expected template appeared.
    EXPECT_TRUE(user.get());
    EXPECT_EQ(result.iLogoError, 1);
    EXPECT_EQ(result.iUserChoice, 2);
    // An unlisted nation: the default warning.
    SetNation(u"9999");
    user = std::async(std::launch::async, [] {
        HWND window = vkr::robot::waitForDialog(132);
        if (window)
            vkr::robot::click(vkr::robot::item(window, 32102));
        return window != nullptr;
    });
    EXPECT_EQ(watchcore::PrCheckGenuineCartridgeW(u"Sim", &result, &detail, &size), 0);
    EXPECT_TRUE(user.get());
    EXPECT_EQ(result.iUserChoice, 1);
}

// Two threads checking two printers: each check keeps its own printer, one at a time.
// The first printer's status carries its verdict, as the second's does: reading its chips would make
// its three serialised checks take twelve seconds, and the lock covers both kinds of check alike.
TEST_F(GenuineCheck, ChecksOfTwoPrintersOnTwoThreads) {
    start("preset = ready\n[status]\nlogo-check = 0x0000\n");
    // The same driver on a port of its own, so the two checks differ only in their printer.
    Result r = run(m, "vkctl", {"add-printer", "Sim2", "--driver", "VK-R2200", "--port", "SIM:vk2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ofstream(m.root() / "vk2.ini") << "preset = non-genuine\n";
    Emulator second(std::vector<std::string>{"--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk2",
                                             "--out", (m.root() / "out-vk2").string(), "--state",
                                             (m.root() / "vk2.ini").string(), "--snmp", "0", "--connection", "usb"});
    ASSERT_NE(second.line(), "");
    ASSERT_NE(second.line(), "");
    auto checks = [](const char16_t* printer) {
        std::vector<int> verdicts;
        for (int i = 0; i < 3; ++i) {
            GenuineCheckResult result{};
            GenuineCheckDetail detail{};
            DWORD size = sizeof detail;
            const int32_t answer = CCheckGenuineCartridge::ProcMain(printer, &result, &detail, &size, 0);
            // A failed call puts its error code into the list, so a mismatch shows the code
            // instead of a misleading verdict.
            verdicts.push_back(answer == 0 ? result.iLogoError : int(answer));
        }
        return verdicts;
    };
    const HMODULE before = GetCurrentResourceModule();
    auto first = std::async(std::launch::async, checks, u"Sim");
    auto other = std::async(std::launch::async, checks, u"Sim2");
    EXPECT_EQ(first.get(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(other.get(), (std::vector<int>{1, 1, 1}));
    // Overlapping checks would leave the modules of one of them, unloaded, as the current ones.
    EXPECT_EQ(GetCurrentResourceModule(), before);
    EXPECT_EQ(GetBitmapModule(), nullptr);
}

TEST_F(GenuineCheck, CartridgeFlagsWithoutSlotBits) {
    start("preset = ready\n[status]\ncartridge-flags = 10\n");
    GenuineCheckResult result{};
    // Flags that name no slot end the check with an error, even though the preset itself is a
    // ready printer.
    ReadBackDetail detail{};
    EXPECT_EQ(check(result, detail, 0), -64);
}

// Type 1 falls due after 7 days (the 10th to the 17th), type 2 after one, type 4 after 60: from 10
// March to 8 May is 21 + 30 + 8 = 59 days, to 9 May 60. Type 3 is due on the same day, and a
// missing date is due at once. The 2018 row proves that the year counts, since the days of the
// month alone differ by only 2.
TEST_F(GenuineCheck, ReminderDates) {
    start("preset = ready\n");
    GenuineCheckResult result{};
    ReadBackDetail detail{};
    ASSERT_EQ(check(result, detail, 0), 0); // the printer context and its target
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, BaseInfo().m_targetKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    struct Case {
        const char16_t* stored;
        const char16_t* today;
        int type;
        int due;
    } cases[] = {
        {u"2017,0003,0010", u"2017,3,14", 1, 0}, {u"2017,0003,0010", u"2017,3,17", 1, 1},
        {u"2017,0003,0010", u"2018,3,12", 1, 1}, {u"2017,0003,0010", u"2017,3,10", 2, 0},
        {u"2017,0003,0010", u"2017,3,11", 2, 1}, {u"2017,0003,0010", u"2017,5,8", 4, 0},
        {u"2017,0003,0010", u"2017,5,9", 4, 1},  {nullptr, u"2017,3,10", 1, 1},
        {u"2017,0003,0010", u"2017,3,10", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.today ? "" : "") + std::to_string(c.type));
        if (c.stored)
            RegSetValueExW(key, u"CsicLastCheck", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.stored),
                           DWORD((std::char_traits<char16_t>::length(c.stored) + 1) * 2));
        else
            RegDeleteValueW(key, u"CsicLastCheck");
        // The date must be set before GetCheckDate, which takes it as today's.
        SetDebugDate(c.today);
        CTavinWaitDlg wait;
        wait.m_date = CTavinWaitDlg::GetCheckDate();
        EXPECT_EQ(wait.IsReminderDue(c.type, 0x0F), c.due);
    }
    CTavinWaitDlg wait;
    // For type 0 the cartridge flags decide: unknown flags (-1) and 0x10, outside the low four
    // bits, give no reminder, while the slot bit 0x02 does.
    EXPECT_EQ(wait.IsReminderDue(0, -1), 0);
    EXPECT_EQ(wait.IsReminderDue(0, 0x10), 0);
    EXPECT_EQ(wait.IsReminderDue(0, 0x02), 1);
    RegCloseKey(key);
}

} // namespace
