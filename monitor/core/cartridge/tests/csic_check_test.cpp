// The cartridge status checks against the printer emulator: the printer's own logo verdict, and the
// chips' origin texts asked slot by slot, with and without a window.
#include "csic_status_check.h"
#include "driver_lookup.h"
#include "process.h"
#include "resource_modules.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <vkr/robot.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace simtest;
using statustest::count;

namespace {

// Each byte of the path is widened by itself, which is right for ASCII paths only. Loading as a
// data file gives access to the resources without running the module's code.
HMODULE LoadOut(const char* file) {
    std::u16string path;
    for (char c : (vkr::testing::outDir() / file).string())
        path += char16_t(c);
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

std::vector<int> Flags(const int32_t f[4]) { return {f[0], f[1], f[2], f[3]}; }

// Gives each test its own machine with the printer "Sim" installed on SIM:vk1 and the resource
// modules set. The emulator is not started by SetUp: a test calls start() with the state it needs,
// after any further printers are added.
class CsicCheck : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Entries cached by an earlier test in the same process would otherwise answer for this
        // test's new printer.
        BdApiBase().m_deviceIdCache.clear();
        BdApiBase().m_channelCache.clear();
        res = LoadOut("WatchresE.so");
        ASSERT_NE(res, nullptr);
        SetCurrentResourceModule(res);
        SetCurrentStringModule(res);
        bmp = LoadOut("Watchbmp.so");
        ASSERT_NE(bmp, nullptr);
        SetBitmapModule(bmp);
    }
    // The emulator goes first, and the current modules are unset before their libraries are freed,
    // so no global handle outlives its module.
    void TearDown() override {
        sim.reset();
        SetCurrentResourceModule(nullptr);
        SetCurrentStringModule(nullptr);
        SetBitmapModule(nullptr);
        FreeLibrary(res);
        FreeLibrary(bmp);
    }
    // Writes the state file and starts the emulator on it. The file stays at vk1.ini under the
    // machine's root, where tests overwrite it to change the state of the running emulator.
    void start(const std::string& state, const std::string& connection = "usb") {
        const fs::path file = m.root() / "vk1.ini";
        std::ofstream(file) << state;
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out",
            (m.root() / "out-vk1").string(), "--state", file.string(), "--snmp", "0", "--connection", connection});
        // Waits for two lines of output, so the emulator is up before the test sends anything.
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    // Reads the log afresh on each call. It covers everything since start(), so counts add up over
    // several checks in one test.
    std::string commands() { return slurp(m.root() / "out-vk1" / "commands.log"); }
    vkr::testing::Machine m;
    std::unique_ptr<Emulator> sim;
    HMODULE res = nullptr;
    HMODULE bmp = nullptr;
};

TEST(CsicLogoFlags, TheTwoLowBytesWithinTheMask) {
    // The two low bytes are combined by OR and then masked, bit n standing for slot n. 0x0102
    // gives 0x01 | 0x02 = 0x03, slots 0 and 1; with mask 2 only slot 1 is left. 0x10F0 gives 0xF0,
    // which has no bit among the four slots.
    struct Case {
        int32_t logo, mask;
        std::vector<int> flags;
    } cases[] = {{0x0102, 15, {1, 1, 0, 0}}, {0x0102, 2, {0, 1, 0, 0}}, {0x0800, 15, {0, 0, 0, 1}},
                 {0x10F0, 15, {0, 0, 0, 0}}, {-1, 0, {0, 0, 0, 0}}, {0x0F, 0x1F, {1, 1, 1, 1}}};
    for (const Case& c : cases) {
        // The 7 is neither of the expected values, so an entry the function left unwritten would
        // show.
        int32_t flags[4] = {7, 7, 7, 7};
        CsicWrDlg::CheckLOGOflagErr(c.logo, c.mask, flags);
        EXPECT_EQ(Flags(flags), c.flags) << std::hex << c.logo << " " << c.mask;
    }
}

TEST_F(CsicCheck, ThePrintersVerdictWithAndWithoutAWindow) {
    struct Case {
        const char* state;
        int mode;
        int32_t rcMask;
        int logoPresent;
        // In mode 0 the mask stays -1 and the logo verdict passes whole. In mode 1 the mask comes
        // from the cartridge flags: 0x00 gives 15, 0x10 gives 0 and clears the verdict, 0x02 gives
        // 2 and reduces {1, 1, 0, 0} to {0, 1, 0, 0}.
        std::vector<int> flags;
    } cases[] = {
        {"preset = ready\n[status]\nlogo-check = none\n", 0, -1, 0, {0, 0, 0, 0}},
        {"preset = non-genuine\n", 0, -1, 1, {1, 1, 0, 0}},
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x00\n", 1, 15, 1, {1, 1, 0, 0}},
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x10\n", 1, 0, 1, {0, 0, 0, 0}},
        {"preset = non-genuine\n[status]\ncartridge-flags = 0x02\n", 1, 2, 1, {0, 1, 0, 0}},
    };
    start("preset = ready\n");
    for (const Case& c : cases) {
        // The temporary stream closes at the end of the statement, so the whole state is written
        // before the check asks for it.
        std::ofstream(m.root() / "vk1.ini") << c.state;
        for (int window : {1, 0}) {
            // A new object for each pass, so the windowless pass cannot succeed on results left by
            // the one with a window.
            CsicStatusCheck check;
            check.m_createWindow = window;
            EXPECT_EQ(check.CheckPrnStatus(u"Sim", c.mode), 0) << c.state << window;
            EXPECT_EQ(check.m_logoPresent, c.logoPresent) << c.state << window;
            EXPECT_EQ(check.m_rcMask, c.rcMask) << c.state << window;
            EXPECT_EQ(Flags(check.m_slotFlags), c.flags) << c.state << window;
        }
    }
}

TEST_F(CsicCheck, UnusableRepliesAndNames) {
    // Replies cut short give the same code with and without a window. The two bad names further
    // down end with codes of their own: an empty name is told apart from a queue that does not
    // exist.
    start("preset = ready\n[faults]\ntruncate = 10\n");
    CsicStatusCheck shortReply;
    EXPECT_EQ(shortReply.CheckPrnStatus(u"Sim", 0), kCsicNoStatus);
    CsicStatusCheck windowless;
    windowless.m_createWindow = 0;
    EXPECT_EQ(windowless.CheckPrnStatus(u"Sim", 0), kCsicNoStatus);
    CsicStatusCheck unnamed;
    EXPECT_EQ(unnamed.CheckPrnStatus(u"", 0), kCsicNoPrinter);
    CsicStatusCheck unknown;
    EXPECT_EQ(unknown.CheckPrnStatus(u"No Such Queue", 0), kCsicNoChannel);
}

// The windowless form runs the callback on the worker: a check whose callback records its thread.
class ThreadRecordingCheck : public CsicStatusCheck {
public:
    // Passes the message on after noting the thread; the base class still has to process the
    // result, or the flags checked by the test would not be filled.
    int OnThreadResult(UINT message, WPARAM wParam, LPARAM lParam) override {
        thread = GetCurrentThreadId();
        return CsicStatusCheck::OnThreadResult(message, wParam, lParam);
    }
    DWORD thread = 0;
};

TEST_F(CsicCheck, TheWindowlessCallbackRunsOnTheWorker) {
    start("preset = non-genuine\n");
    ThreadRecordingCheck check;
    check.m_createWindow = 0;
    EXPECT_EQ(check.CheckPrnStatus(u"Sim", 0), 0);
    // Zero would mean that the callback never ran; the next line then rules out the calling
    // thread.
    EXPECT_NE(check.thread, 0u);
    EXPECT_NE(check.thread, GetCurrentThreadId());
    EXPECT_EQ(Flags(check.m_slotFlags), (std::vector<int>{1, 1, 0, 0}));
}

// The slot request as it appears in the command log, short of its last digit. Tests append the
// slot, which counts from 1 here while the flag arrays count from 0: m_slotFlags[2] belongs to the
// request ending in 3.
const std::string kSlotRequest = "69 69 02 00 01 0";

TEST_F(CsicCheck, ChipCheckAsksThePendingSlotsOneAtATime) {
    // 0x05 has bits 0 and 2 set, so two slots are pending and the requests expected are those
    // ending in 1 and 3.
    start("preset = csic-other-origin\n[status]\nlogo-check = none\ncartridge-flags = 0x05\n");
    for (int window : {1, 0}) {
        CsicIIStatusCheck check(u"");
        check.m_createWindow = window;
        EXPECT_EQ(check.CheckComInkStatus(u"Sim", 0, 0), 0) << window;
        EXPECT_EQ(check.m_state, 2);
        EXPECT_EQ(Flags(check.m_slotFlags), (std::vector<int>{0, 0, 0, 0})) << "slots 0 and 2 are genuine";
        EXPECT_EQ(check.m_checkedCount, 2);
    }
    const std::string log = commands();
    // The log holds both passes of the loop, so a count of 2 means one request in each pass.
    EXPECT_EQ(count(log, kSlotRequest + "1"), 2u) << log;
    EXPECT_EQ(count(log, kSlotRequest + "3"), 2u) << log;
    EXPECT_EQ(count(log, kSlotRequest + "2"), 0u) << log;
    EXPECT_LT(log.find(kSlotRequest + "1"), log.find(kSlotRequest + "3")) << log;
}

struct ChipCase {
    const char* name;
    const char* state;
    // Goes in as the last argument of CheckComInkStatus and matters when the state has no
    // cartridge flags: with 0 no slot is asked and the result is kCsicNoSlot, with 1 the slots are
    // asked all the same.
    int missingRc;
    int32_t result;
    std::vector<int> flags;
    size_t slot2Requests; // the unparsable slot 2 of the last case is asked once on the local channel
};

// UnparsableSlot is best read against OtherOrigin. Section [slot2] is index 1, and its unreadable
// reply drops the flag expected there, so {0, 1, 0, 1} becomes {0, 0, 0, 1}, while the result
// stays 0 because the other slots could be judged.
const ChipCase kChipCases[] = {
    {"NoSlotToAsk", "preset = csic-other-origin\n[status]\nlogo-check = none\ncartridge-flags = none\n", 0,
     kCsicNoSlot, {0, 0, 0, 0}, 0},
    {"OtherOrigin", "preset = csic-other-origin\n[status]\nlogo-check = none\ncartridge-flags = none\n", 1, 0,
     {0, 1, 0, 1}, 1},
    {"Genuine", "preset = csic-genuine\n[status]\nlogo-check = none\ncartridge-flags = none\n", 1, 0, {0, 0, 0, 0}, 1},
    {"FormatZero", "preset = csic-format-0\n[status]\nlogo-check = none\ncartridge-flags = 0x00\n", 0, 0,
     {0, 0, 0, 0}, 1},
    {"UnparsableSlot", "preset = csic-other-origin\n[status]\nlogo-check = none\ncartridge-flags = 0x00\n[slot2]\nraw = 41 42\n",
     0, 0, {0, 0, 0, 1}, 1},
};

// GoogleTest finds this function by its name and uses it to show the parameter; without it a
// failure would print the raw bytes of the struct.
void PrintTo(const ChipCase& c, std::ostream* os) {
    *os << c.name;
}

// One verdict a test: each check waits out the chips' polls, so the cases run side by side.
class ChipCheck : public CsicCheck, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(ChipCheck, Verdicts) {
    const ChipCase& c = GetParam();
    start("preset = ready\n");
    // Replaces the ready state under the running emulator. Each case has its own fixture and so
    // its own log, which is why the request count below can be exact.
    std::ofstream(m.root() / "vk1.ini") << c.state;
    CsicIIStatusCheck check(u"");
    check.m_createWindow = 0;
    EXPECT_EQ(check.CheckComInkStatus(u"Sim", 0, c.missingRc), c.result) << c.state;
    EXPECT_EQ(Flags(check.m_slotFlags), c.flags) << c.state;
    const std::string log = commands();
    EXPECT_EQ(count(log, kSlotRequest + "2"), c.slot2Requests) << log;
}

// The case name becomes the test's suffix, so names must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(CsicCheck, ChipCheck, ::testing::ValuesIn(kChipCases),
                         [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });

TEST_F(CsicCheck, TheOriginTextsAreSetupValuesOfTheDriver) {
    CsicOriginTexts texts = ReadCsicOriginTexts(u"Sim");
    EXPECT_EQ(texts.name, "Orvex");
    EXPECT_EQ(texts.phrase, "Orvex True");
    // Lines appended to the driver's setup script belong to its last section, [Install].
    size_t scripts = 0;
    // Every copy of the setup script under the machine's root gets the line, whichever one the
    // driver lookup reads. The count guards against a search that matched nothing.
    for (const auto& f : fs::recursive_directory_iterator(m.root()))
        if (f.path().filename() == "Bdagent.dat") {
            std::ofstream(f.path(), std::ios::app) << "REGENTER=DRV2200,\"CsicOriginName\",\"Refill Co\"\r\n";
            ++scripts;
        }
    ASSERT_GT(scripts, 0u);
    texts = ReadCsicOriginTexts(u"Sim");
    EXPECT_EQ(texts.name, "Refill Co");
    // Only the name was appended, so the phrase must keep its earlier value; the two are read
    // independently.
    EXPECT_EQ(texts.phrase, "Orvex True");
    start("preset = csic-other-origin\n[status]\nlogo-check = none\ncartridge-flags = 0x00\n");
    CsicIIStatusCheck check(u"");
    check.m_createWindow = 0;
    EXPECT_EQ(check.CheckComInkStatus(u"Sim", 0, 0), 0);
    // The reverse of what the default texts give for the same chips: slot 1, flagged in
    // OtherOrigin, now passes because its origin is "Refill Co", while slots 0 and 2, which passed
    // there, are flagged.
    EXPECT_EQ(Flags(check.m_slotFlags), (std::vector<int>{1, 0, 1, 1})) << "only the set name and phrase pass";
}

TEST_F(CsicCheck, OnADirectPrintServerAnUnparsableSlotIsAskedThreeTimes) {
    // A second queue on the same port and driver; the emulator's connection and print-server
    // settings are what make it a network printer.
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "Net", "--driver", "VK-R2200", "--port", "SIM:vk1"}).status, 0);
    start("preset = ready\n[status]\nlogo-check = none\ncartridge-flags = 0x02\n[device]\nprint-server = d4\n"
          "[slot2]\nraw = 41 42\n",
          "network");
    CsicIIStatusCheck check(u"");
    check.m_createWindow = 0;
    // Flags 0x02 leave slot 1 as the only one to ask, and its reply never parses, so nothing is
    // judged. In UnparsableSlot other slots could be read and the result was 0.
    EXPECT_EQ(check.CheckComInkStatus(u"Net", 0, 0), kCsicNotAnalysed);
    EXPECT_EQ(check.m_channel->m_selectedChannel, kChannelNetwork);
    EXPECT_EQ(check.m_sendCount, 3);
    EXPECT_EQ(check.m_analysis[1], -1);
}

// The dialog run by the robot: once `ready` holds for its texts (or ten seconds passed) they are read
// with the icons, and the dialog is closed.
struct DialogView {
    std::vector<std::u16string> texts; // slot after slot: date, name, type, verdict
    std::vector<bool> icons;
    INT_PTR result = 0;
};

// DoModal blocks the calling thread, so a second thread plays the user. ready receives all 16
// texts, slot by slot, on that thread. With logoFlags left at -1 the chips' origin texts decide
// the verdicts.
template <class Ready>
DialogView RunInkInfo(CInkInfoDlg& dialog, const WCHAR* profile, const WCHAR* printer, const uint16_t* codes,
                      Ready ready, int32_t logoFlags = -1) {
    DialogView view;
    std::thread robot([&] {
        HWND window = vkr::robot::waitForDialog(kInkInfoTemplate);
        if (!window)
            return;
        auto read = [&] {
            view.texts.clear();
            for (const InkInfoRow& row : kInkInfoRows)
                for (int id : {row.date, row.name, row.type, row.verdict})
                    view.texts.push_back(vkr::robot::text(GetDlgItem(window, id)));
        };
        for (int i = 0; i < 500; ++i) {
            read();
            if (ready(view.texts))
                break;
            Sleep(20);
        }
        // The pass that satisfied ready may have read some controls just before the dialog filled
        // them, so all are read once more.
        read();
        for (const InkInfoRow& row : kInkInfoRows)
            view.icons.push_back(SendMessageW(GetDlgItem(window, row.icon), STM_GETICON, 0, 0) != 0);
        // This click is what lets DoModal return, with IDCANCEL as its result.
        vkr::robot::click(GetDlgItem(window, IDCANCEL));
    });
    view.result = dialog.DoModal(profile, printer, codes, logoFlags);
    // The robot writes to view by reference, so it has to finish before view is returned.
    robot.join();
    return view;
}

// Four texts a slot: slot 2 takes indexes 8 to 11, and index 15 is the verdict of slot 3, the last
// text of all.
std::vector<std::u16string> Row(const DialogView& v, int slot) {
    return std::vector<std::u16string>(v.texts.begin() + slot * 4, v.texts.begin() + slot * 4 + 4);
}

// The model profile vkctl installed for the printer.
std::u16string ProfileOf(const WCHAR* printer) {
    WCHAR path[MAX_PATH] = {};
    return GetModelProfilePath(path, MAX_PATH, u"VK-R2200", u"VK-R2200", printer) ? path : u"";
}

TEST_F(CsicCheck, InkInfoDialogAsksTheSlotsInOrderAndFillsTheirRows) {
    start("preset = csic-other-origin\n[slot3]\nraw = 41 42 43\n");
    const std::u16string profile = ProfileOf(u"Sim");
    ASSERT_FALSE(profile.empty());
    const uint16_t codes[4] = {0x1140, 0x0002, 0x3202, 0x9999};
    CInkInfoDlg dialog;
    // The slots are asked in order, so once the last verdict is there the earlier rows are filled
    // too.
    const DialogView v = RunInkInfo(dialog, profile.c_str(), u"Sim", codes,
                                    [](const auto& t) { return !t[15].empty(); });
    EXPECT_EQ(v.result, IDCANCEL);
    using R = std::vector<std::u16string>;
    EXPECT_EQ(Row(v, 0), (R{u"2026/05", u"VKI-22BK", u"Black standard", u"Genuine"}));
    EXPECT_EQ(Row(v, 1), (R{u"2026/05", u"VKI-22CY", u"Colour standard", u"Refill Co"}));
    EXPECT_EQ(Row(v, 2), (R{u"---", u"---", u"---", u"---"})) << "a garbage reply";
    EXPECT_EQ(Row(v, 3), (R{u"2026/05", u"VKI-22YE(R)", u"Colour economy", u"orvex"})) << "case counts";
    // Icons do not follow the verdict: slot 2 has one in spite of its garbage reply, and the
    // print-server dialog, run without codes, shows none even beside a genuine slot.
    EXPECT_EQ(v.icons, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(dialog.m_open, 0);
    EXPECT_EQ(dialog.m_channel, nullptr);
    const std::string log = commands();
    size_t at = 0;
    for (char slot : {'1', '2', '3', '4'}) {
        // Each search starts at the previous hit, so a slot asked out of order would not be found.
        // The count of 1 also shows that the garbage reply of slot 3 did not lead to a second
        // request.
        const size_t next = log.find(kSlotRequest + slot, at);
        ASSERT_NE(next, std::string::npos) << slot << log;
        at = next;
        EXPECT_EQ(count(log, kSlotRequest + slot), 1u) << log;
    }
}

TEST_F(CsicCheck, InkInfoDialogOnADirectPrintServerAndWithLogoFlags) {
    ASSERT_EQ(run(m, "vkctl", {"add-printer", "Net", "--driver", "VK-R2200", "--port", "SIM:vk1"}).status, 0);
    start("preset = csic-format-0\n[device]\nprint-server = d4\n[slot2]\npdy = none\n", "network");
    const std::u16string profile = ProfileOf(u"Net");
    CInkInfoDlg dialog;
    const DialogView v = RunInkInfo(dialog, profile.c_str(), u"Net", nullptr, [](const auto& t) { return !t[15].empty(); });
    EXPECT_EQ(Row(v, 0)[3], u"Refill Co") << "the origin text decides";
    EXPECT_EQ(Row(v, 1)[0], u"---") << "no production date";
    EXPECT_EQ(Row(v, 3)[3], u"Genuine");
    EXPECT_EQ(v.icons, (std::vector<bool>{false, false, false, false}));
    // Without a slot digit the text matches the requests of all slots, one for each of the four.
    // It is counted before the second dialog run, whose requests could add to the same log.
    EXPECT_EQ(count(commands(), "\tsnmp\t" + kSlotRequest), 4u) << "inside SNMP requests: " << commands();

    // A logo-flags value given: its bits decide, slot 0 here (0x01 | 0x00).
    const DialogView f = RunInkInfo(dialog, profile.c_str(), u"Net", nullptr, [](const auto& t) { return !t[15].empty(); },
                                    0x0100);
    EXPECT_EQ(Row(f, 0)[3], u"Logo error");
    EXPECT_EQ(Row(f, 2)[3], u"Genuine");
}

TEST_F(CsicCheck, InkInfoDialogWithoutRepliesOrPrinter) {
    start("preset = ready\n[faults]\nno-reply = yes\n");
    CInkInfoDlg dialog;
    // Closed while the first request waits: the rows stay empty.
    const DialogView silent = RunInkInfo(dialog, u"", u"Sim", nullptr, [](const auto&) { return true; });
    for (const std::u16string& t : silent.texts)
        EXPECT_EQ(t, u"");
    EXPECT_EQ(silent.result, IDCANCEL);
    EXPECT_EQ(dialog.m_channel, nullptr) << "closing stopped the worker";
    // An unknown printer is told apart from a silent one: its rows are filled with dashes, whereas
    // rows still waiting for a reply are empty. The first date is enough to wait for, since the
    // texts are read again before closing.
    const DialogView none = RunInkInfo(dialog, u"", u"No Such Queue", nullptr, [](const auto& t) { return !t[0].empty(); });
    for (const std::u16string& t : none.texts)
        EXPECT_EQ(t, u"---");
}

} // namespace
