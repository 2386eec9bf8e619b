// The manager against the emulator on the USB bus: the slots read from the printer, the two routes of an
// apply judged by the printer's own printer-state.json, the wait after direct commands as the state
// file scripts it, and a backup of one printer restored onto another.
#include "calibrix_manager.h"
#include "maintenance.h"
#include "setting_packets.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>
#include <vkr/unicode.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace calibrixmgr;
namespace fs = std::filesystem;

namespace {

// The states written below all repeat this id, so changing the status in the middle of a test
// leaves the printer's identity as it was.
const std::string kUsbDeviceId = "MFG:Orvex;MDL:VK-R2200;CMD:BDC,ESCPR,D4;CLS:PRINTER;BSFU:1,1,1.00,VKR2200.BSF;";

// Runs a blocking call while virtual time runs fast (stepMs each real millisecond).
template <class Call> auto fastRun(Call call, uint64_t stepMs = 5) {
    // The clock lives until the call has returned, so time runs fast only inside it. At the
    // default step a wait of one second takes 200 real milliseconds, at 40 it takes 25.
    simtest::FastClock clock(stepMs);
    return call();
}

// A test adds its queue and starts the printer before it calls manager(), which expects the port
// search to succeed at once. The log and state of the printer named vk1 are read from `out`; a
// second printer has a folder of its own, such as out-vk2.
class Apply : public simtest::SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        settingIni("");
    }
    // Replaces the whole file. The extra text lands after [Search], so it must open a section of
    // its own unless its keys belong there.
    void settingIni(const std::string& extra) {
        fs::create_directories(m.path(u"C:\\Calibrix"));
        std::ofstream(m.path(u"C:\\Calibrix\\Setting.ini"))
            << "[Common]\r\nApplicationModel=VK-R2200\r\n[Search]\r\nDriverName=VK-R2200\r\n" << extra;
    }
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    void queue(const std::string& name, const std::string& port) {
        simtest::Result r =
            simtest::run(m, "vkctl", {"setup", "--printer", name, "--port", port, "--driver", "VK-R2200"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The state is written before the printer starts, so that its first answers already follow it.
    // The status text comes right after the id line and counts as part of [device] unless it opens
    // another section.
    void startUsb(const std::string& status = "", const std::string& name = "vk1",
                  std::vector<std::string> extra = {"--usb"}) {
        setState("[device]\nid = " + kUsbDeviceId + "\n" + status);
        start(model("vk-r2200"), extra, name);
    }
    // A manager bound to the Romwriter beside the program, its printer the queue on USB001.
    std::unique_ptr<CCalibrixManager> manager(const char16_t* port = u"USB001") {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value; the
        // manager is handed back even when a check failed.
        auto mgr = std::make_unique<CCalibrixManager>(u"C:\\Calibrix\\");
        EXPECT_EQ(mgr->Bind(), kMgrOk);
        EXPECT_EQ(mgr->SearchPort(port, nullptr, 1), kMgrOk);
        return mgr;
    }
    // The settings of the printer's printer-state.json, item by item.
    static std::map<int, int> printerState(const fs::path& folder) {
        // A small reader for one flat object: 13 is the length of the searched text, so the body
        // starts behind the brace and ends at the first closing one. The keys are decimal, so the
        // item the tests call 0x28 stands in the file as "40". After the last pair no comma is
        // found, and the search for a quote from there ends the loop.
        const std::string j = simtest::slurp(folder / "printer-state.json");
        std::map<int, int> items;
        const size_t at = j.find("\"settings\": {");
        if (at == std::string::npos)
            return items;
        const std::string body = j.substr(at + 13, j.find('}', at) - at - 13);
        for (size_t p = body.find('"'); p != std::string::npos; p = body.find('"', body.find(',', p)))
            items[std::stoi(body.substr(p + 1))] = std::stoi(body.substr(body.find(':', p) + 1));
        return items;
    }
    std::string commandsLog() { return simtest::slurp(out / "commands.log"); }
};

// Keyed by setting id, with 524 absent because it has no slot. The value 0xFFFF is expected as
// 65535, so a slot that came back sign-extended as -1 would not match.
const std::map<int, int> kEmulatorValues = {
    {512, 0}, {513, 0}, {514, 2},      {515, 2}, {516, 2}, {517, 0xFFFF}, {518, 1}, {519, 1},
    {520, 1}, {521, 1}, {522, 2},      {523, 0xFFFF}, {525, 5}, {526, 0}, {527, 0}, {528, 0},
};

// Each value starts as -1, which the expected table does not contain, so a slot the call left
// unwritten shows up as a difference.
std::map<int, int> slotValues(CCalibrixManager& mgr) {
    std::map<int, int> values;
    for (int i = 0; i < kSlotCount; ++i) {
        int v = -1;
        EXPECT_EQ(mgr.GetSettingValue(SettingIndexToId(i), &v), kMgrOk) << SettingIndexToId(i);
        values[SettingIndexToId(i)] = v;
    }
    return values;
}

} // namespace

// The pair is kept in three places: the manager's constant, the emulator's constant and the model
// files. A printer refuses the read command when the pair is not its own, so a change has to reach
// all of them. The line feeds around the searched text make it match a whole line.
TEST(PrinterGuard, TheEmulatorsGuardPairIsTheManagers) {
    EXPECT_EQ(sim::kTpGuard[0], kTpGuard[0]);
    EXPECT_EQ(sim::kTpGuard[1], kTpGuard[1]);
    char guard[8];
    std::snprintf(guard, sizeof guard, "%02X %02X", kTpGuard[0], kTpGuard[1]);
    for (const char* name : {"vk-r2200", "vk-r2210", "vk-r2220"})
        EXPECT_NE(simtest::slurp(std::string(VKR_SOURCE_DIR "/tools/printer-sim/models/") + name + ".ini").find(std::string("\ntp-guard = ") + guard + "\n"),
                  std::string::npos)
            << name;
}

TEST_F(Apply, LoadSettingReadsEverySlotAndPc1Pc2ReplaceTheGuardBytes) {
    queue("Sim", "USB001");
    startUsb();
    auto mgr = manager();
    ASSERT_EQ(mgr->LoadSetting(), kMgrOk);
    EXPECT_EQ(slotValues(*mgr), kEmulatorValues);
    // The two bytes 04 00 give the length of what follows, low byte first: 01 for a read, the
    // guard pair and the item. Item 2E belongs to id 512.
    EXPECT_NE(commandsLog().find("74 70 04 00 01 9E 7B 2E"), std::string::npos);

    // The two keys are read as hexadecimal: PC1=12 goes out as byte 12, where decimal twelve would
    // appear as 0C.
    settingIni("[Communicate]\r\nPC1=12\r\nPC2=0\r\n");
    auto replaced = manager();
    EXPECT_EQ(replaced->LoadSetting(), kMgrNoReply) << "the printer knows only its own pair";
    EXPECT_NE(commandsLog().find("74 70 04 00 01 12 00 2E"), std::string::npos);
}

TEST_F(Apply, PackageAndDirectRoutesChangeThePrinter) {
    queue("Sim", "USB001");
    startUsb();
    auto mgr = manager();
    // These ids all travel in the package. Their values differ from the ones the emulator starts
    // with (1, 1, 2 and 65535), so an entry that did not arrive would be noticed.
    for (auto [id, value] : std::vector<std::pair<int, int>>{{520, 0}, {521, 0}, {514, 5}, {523, 43200}})
        ASSERT_EQ(mgr->SetUpdateList(id, value), kMgrOk);
    ASSERT_EQ(fastRun([&] { return mgr->UpdateCalibrix(); }), kMgrOk);
    std::map<int, int> st = printerState(out);
    EXPECT_EQ(st[0x28], 0);
    EXPECT_EQ(st[0x29], 0);
    EXPECT_EQ(st[0x24], 5);
    EXPECT_EQ(st[0x2A], 43200);
    EXPECT_NE(simtest::slurp(out / "printer-state.json").find("\"settings-saved\": true"), std::string::npos);
    int v = 0;
    EXPECT_EQ(mgr->GetSettingValue(523, &v), kMgrOk);
    EXPECT_EQ(v, 43200) << "the slots read again after the package";
    EXPECT_TRUE(mgr->directList().empty());

    // Applying keeps the list, so without this the four package entries would be sent again along
    // with 512.
    ASSERT_EQ(mgr->ClearUpdateList(), kMgrOk);
    ASSERT_EQ(mgr->SetUpdateList(512, 2), kMgrOk);
    ASSERT_EQ(fastRun([&] { return mgr->UpdateCalibrix(); }), kMgrOk);
    EXPECT_EQ(printerState(out)[0x2E], 2);
    EXPECT_NE(commandsLog().find("74 70 05 00 00 9E 7B 2E 02"), std::string::npos) << "sent directly";

    // A value no packet carries is left out, the others are sent, and the whole reports it.
    ASSERT_EQ(mgr->ClearUpdateList(), kMgrOk);
    // 512 takes the direct route and 520 the package, so this also shows that a refusal on one
    // route does not hold back the other. Item 2E keeps the 2 from the step before.
    ASSERT_EQ(mgr->SetUpdateList(512, 7), kMgrOk);
    ASSERT_EQ(mgr->SetUpdateList(520, 1), kMgrOk);
    EXPECT_EQ(fastRun([&] { return mgr->UpdateCalibrix(); }), kMgrBadValue);
    st = printerState(out);
    EXPECT_EQ(st[0x28], 1);
    EXPECT_EQ(st[0x2E], 2);

    // An id without a packet is passed over without a word.
    ASSERT_EQ(mgr->ClearUpdateList(), kMgrOk);
    ASSERT_EQ(mgr->SetUpdateList(524, 1), kMgrOk);
    EXPECT_EQ(fastRun([&] { return mgr->UpdateCalibrix(); }), kMgrOk);
}

TEST_F(Apply, AnUninitializedPrinterTakes513DirectlyAndNoPackage) {
    queue("Sim", "USB001");
    // With this status the printer reports itself not initialized, which is the case where the
    // packet of 513 takes its other form.
    startUsb("[status]\nstatus = 8\n");
    auto mgr = manager();
    ASSERT_EQ(mgr->SetUpdateList(513, 3), kMgrOk);
    ASSERT_EQ(fastRun([&] { return mgr->UpdateCalibrix(); }), kMgrOk);
    EXPECT_EQ(printerState(out)[0x30], 3);
    EXPECT_NE(commandsLog().find("74 70 05 00 00 9E 7B 30 03"), std::string::npos) << "the tp form";

    ASSERT_EQ(mgr->ClearUpdateList(), kMgrOk);
    // One entry for each route: the missing initialization has to be noticed before either is
    // sent, or the printer would be left with half of the list.
    ASSERT_EQ(mgr->SetUpdateList(512, 1), kMgrOk);
    ASSERT_EQ(mgr->SetUpdateList(514, 1), kMgrOk);
    const std::string before = commandsLog();
    EXPECT_EQ(fastRun([&] { return mgr->UpdateCalibrix(); }), kMgrNotInitialized);
    // Only what was logged after `before` is searched, since the earlier apply in this test has
    // left commands of its own.
    const std::string after = commandsLog().substr(before.size());
    EXPECT_EQ(after.find("45 58"), std::string::npos);
    EXPECT_EQ(after.find("9E 7B 2E"), std::string::npos) << "the direct entry is not sent either";
    // Starts as 1, so the 0 checked below must have been written by the call.
    uint8_t initialized = 1;
    EXPECT_EQ(mgr->IsPrinterInitialized(&initialized), kMgrOk);
    EXPECT_EQ(initialized, 0);
}

TEST_F(Apply, TheWaitAfterDirectCommands) {
    queue("Sim", "USB001");
    // In the first case the printer stays busy until the manager gives up, in the second it
    // reports an error that maps to the last code of the -41 to -53 range, and in the third it is
    // ready.
    struct Case {
        std::string status;
        int result;
    } cases[] = {
        {"[status]\nstatus = 3\n", kMgrStillBusy},
        {"[status]\nstatus = 0\nerror = 16\n", -53},
        {"[status]\nstatus = 5\n", kMgrOk},
    };
    startUsb();
    auto mgr = manager();
    ASSERT_EQ(mgr->SetUpdateList(512, 1), kMgrOk);
    // The questions travel through the bidirectional library on real time, so only the second between
    // them runs on the fast clock: thirty of them pass in under a second.
    for (const Case& c : cases) {
        // The state changes under the running printer. The list is set once before the loop and
        // sent again for each case, because applying does not empty it.
        setState("[device]\nid = " + kUsbDeviceId + "\n" + c.status);
        EXPECT_EQ(fastRun([&] { return mgr->UpdateCalibrix(); }, 40), c.result) << c.status;
    }
    // An automatic sensor adjustment keeps the printer busy for the state's number of questions.
    setState("[device]\nid = " + kUsbDeviceId + "\nsensor-busy = 4\n");
    ASSERT_EQ(mgr->ClearUpdateList(), kMgrOk);
    ASSERT_EQ(mgr->SetUpdateList(529, 1), kMgrOk);
    EXPECT_EQ(fastRun([&] { return mgr->UpdateCalibrix(); }), kMgrOk);
    const std::string log = commandsLog();
    // The entry's value 1 travels as 03 with item 50, so the value in the packet is not the one in
    // the list.
    const size_t sent = log.find("74 70 05 00 00 9E 7B 50 03");
    ASSERT_NE(sent, std::string::npos);
    // The status questions after it: four answered busy (item 1 = 3), then ready.
    std::vector<int> states;
    // The search starts at the end of the line that holds the sent command. The matched text is 16
    // characters long with its tabs, and the reply follows with three characters to a byte, so 3 *
    // 12 + 6 skips 14 bytes and two digits are read from there.
    for (size_t at = log.find('\n', sent); (at = log.find("\t73 74 01 00 01\t", at)) != std::string::npos; ++at)
        states.push_back(std::stoi(log.substr(at + 16 + 3 * 12 + 6, 2), nullptr, 16));
    ASSERT_GE(states.size(), 5u);
    // Only the first five are compared, because more questions may follow once the printer is
    // ready.
    EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 5), (std::vector<int>{3, 3, 3, 3, 4}));
    EXPECT_NE(simtest::slurp(out / "printer-state.json").find("\"sensor\": 3"), std::string::npos);
}

TEST_F(Apply, BackupOfOnePrinterRestoredOntoAnother) {
    queue("SimA", "USB001");
    queue("SimB", "USB002");
    startUsb();
    std::string twin = simtest::slurp(model("vk-r2200"));
    // Both serial texts are 20 characters long, and nothing else in the model file changes, so the
    // backup's model check passes for the twin.
    twin.replace(twin.find("serial = VKR22000001"), 20, "serial = VKR22000002");
    std::ofstream(m.root() / "twin.ini") << twin;
    start((m.root() / "twin.ini").string(), {"--usb", "0:2", "--usb-port", "USB002"}, "vk2");

    auto a = manager(u"USB001");
    // None of these is a value the emulator starts with, so the second printer can only match
    // after the restore has really sent them.
    for (auto [id, value] : std::vector<std::pair<int, int>>{{515, 1}, {518, 0}, {525, 9}, {526, 0xFFF6}})
        ASSERT_EQ(a->SetUpdateList(id, value), kMgrOk);
    ASSERT_EQ(fastRun([&] { return a->UpdateCalibrix(); }), kMgrOk);
    ASSERT_EQ(a->Backup(u"C:\\a.ini", 1), kMgrOk);

    auto b = manager(u"USB002");
    ASSERT_EQ(fastRun([&] { return b->Restore(u"C:\\a.ini"); }), kMgrOk);
    std::map<int, int> stateA = printerState(out), stateB = printerState(m.root() / "out-vk2");
    for (const SlotInfo& s : kSlotTable)
        EXPECT_EQ(stateB[s.readCode], stateA[s.readCode]) << s.id;
    // Equal states alone would also be found if neither printer had changed, so two of the new
    // values are checked by number: item 22 is id 515 and item 02 is id 526.
    EXPECT_EQ(stateB[0x22], 1);
    EXPECT_EQ(stateB[0x02], 0xFFF6);
}

TEST_F(Apply, ARestoredValueNoPacketCarriesIsReportedAndTheOthersApplied) {
    queue("Sim", "USB001");
    startUsb();
    auto mgr = manager();
    // The digits in a key are the id in hexadecimal: 205 is 517 and 208 is 520. Slots without a
    // line are not put in the list, so just these two are applied.
    std::ofstream(m.path(u"C:\\edited.ini"), std::ios::binary)
        << "[Printer]\r\nPrinter=VK-R2200\r\n[Setting]\r\nSetting00000205=1\r\nSetting00000208=0\r\n";
    EXPECT_EQ(fastRun([&] { return mgr->Restore(u"C:\\edited.ini"); }), kMgrBadValue);
    std::map<int, int> st = printerState(out);
    EXPECT_EQ(st[0x28], 0);
    EXPECT_EQ(st[0x20], 0xFFFF) << "517 keeps its value";
}

// The library vkctl installs in the model's utility folder, through its exports: its own Setting.ini and
// Romwriter beside it; the backup's reload flag is read from its low byte only.
TEST_F(Apply, TheInstalledLibraryThroughItsExports) {
    queue("Sim", "USB001");
    startUsb();
    const std::u16string folder = u"C:\\Program Files\\Orvex\\Calibrix\\VK-R2200\\";
    ASSERT_TRUE(fs::exists(m.path(folder + u"Romwriter.dll")));
    HMODULE lib = LoadLibraryW((folder + u"CalibrixManager.dll").c_str());
    ASSERT_NE(lib, nullptr);
    // The casts below have to repeat the exports' signatures exactly, since nothing checks them at
    // compile time.
    auto fn = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); };
    using V = int32_t (*)();
    using S = int32_t (*)(LPCWSTR, LPCWSTR, int32_t);
    using B = int32_t (*)(LPCWSTR, int32_t);
    using IP = int32_t (*)(int32_t, int32_t*);
    ASSERT_EQ(reinterpret_cast<V>(fn("CXMGR_Initialize"))(), kMgrOk);
    ASSERT_EQ(reinterpret_cast<S>(fn("CXMGR_SearchPort"))(u"USB001", nullptr, 1), kMgrOk);
    int v = -1;
    EXPECT_EQ(reinterpret_cast<IP>(fn("CXMGR_GetSettingValue"))(515, &v), kMgrNotRead);
    // The low byte of 0x100 is 0, so the file gets the value the manager starts with, 0 for id 515
    // (hexadecimal 203), although the printer holds 2. With 0x101 the low byte is 1, the slots are
    // read first, and GetSettingValue succeeds from then on.
    ASSERT_EQ(reinterpret_cast<B>(fn("CXMGR_Backup"))(u"C:\\b.ini", 0x100), kMgrOk);
    EXPECT_NE(simtest::slurp(m.path(u"C:\\b.ini")).find("Setting00000203=0\r\n"), std::string::npos) << "no reload";
    ASSERT_EQ(reinterpret_cast<B>(fn("CXMGR_Backup"))(u"C:\\b.ini", 0x101), kMgrOk);
    EXPECT_NE(simtest::slurp(m.path(u"C:\\b.ini")).find("Setting00000203=2\r\n"), std::string::npos) << "reloaded";
    EXPECT_EQ(reinterpret_cast<IP>(fn("CXMGR_GetSettingValue"))(515, &v), kMgrOk);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(reinterpret_cast<V>(fn("CXMGR_Terminate"))(), kMgrOk);
    FreeLibrary(lib);
}
