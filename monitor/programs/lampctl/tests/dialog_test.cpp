// The lamp settings dialog opened by PrPatliteSettingUty on a thread of the test and driven by the
// robot; its address field on a window of the test's own thread.
#include "ip_addr.h"
#include "lamp_settings.h"
#include "lamp_test_util.h"
#include "launcher_fixture.h"
#include "monitoring_target.h"
#include "patuty_ids.h"
#include "vkr/robot.h"

#include <future>

namespace {

namespace robot = vkr::robot;

using SettingFn = int32_t (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);
constexpr const WCHAR* kDialogPrinter = u"VK-R2200";
constexpr const WCHAR* kDialogPort = u"FILE:/dev/null";

// Runs the export on a second thread, because it returns only when the dialog closes, while the
// test's thread drives the controls. The future in running carries the export's result and tells
// TearDown whether a dialog is still open.
class LampDialog : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        // A failed assertion in the base SetUp leaves only that function, so it has to be asked
        // for here.
        if (HasFatalFailure())
            return;
        // Of the four resource modules named here only WatchresE.dll stays; the template and the
        // English texts checked below come from it.
        install("WatchresE.so", driverFolder / "WatchresE.dll");
        for (const char* other : {"WatchresJ.dll", "WatchresC.dll", "WatchresT.dll"})
            std::filesystem::remove(driverFolder / other);
        module = LoadLibraryW(u"Lampctl.dll");
        ASSERT_NE(module, nullptr);
        // The export is looked up by its ordinal, 2, so renumbering the exports breaks these
        // tests.
        setting = reinterpret_cast<SettingFn>(GetProcAddress(module, MAKEINTRESOURCEA(2)));
        ASSERT_NE(setting, nullptr);
        int network = 0;
        BOOL created = FALSE;
        // Fetches the target key for the same printer, port and model that the dialog is opened
        // with, so store and stored work on the settings the dialog uses.
        ASSERT_EQ(GetMonitoringTarget(kDialogPrinter, kDialogPort, u"VK-R2200", &network, target,
                                      kTargetPathSize, &created),
                  0);
    }
    void TearDown() override {
        // A test that stopped half-way leaves its dialog open: cancel it.
        if (running.valid() && running.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            if (HWND dialog = robot::waitForDialog(kPatUtyTemplate, 1000))
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        // The thread runs code of the module, so it must have ended before FreeLibrary.
        if (running.valid())
            running.wait();
        if (module)
            FreeLibrary(module);
        LauncherTest::TearDown();
    }
    // The dialog for the printer, open on its own thread.
    HWND open(const WCHAR* printer = kDialogPrinter) {
        // The lambda keeps just the pointer, so the name passed in has to outlive the dialog;
        // string literals do.
        running = std::async(std::launch::async, [this, printer] {
            return setting(printer, u"VK-R2200", kDialogPort, u"VK-R2200");
        });
        return robot::waitForDialog(kPatUtyTemplate);
    }
    int result() {
        // 999 is none of the export's results and so marks a dialog that did not close in time.
        // get empties the future, so this can be called once per open.
        if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return 999;
        return running.get();
    }
    // The model section's default patterns replaced by these lines.
    void defaults(const std::string& lines) {
        const fs::path script = driverFolder / "Bdagent.dat";
        std::string content = vkctltest::slurp(script);
        for (const char* name : {"PatReady=", "PatPrint=", "PatError="})
            for (size_t at; (at = content.find(name)) != std::string::npos;)
                content.erase(at, content.find('\n', at) + 1 - at);
        const size_t at = content.find("[VK-R2200]");
        ASSERT_NE(at, std::string::npos);
        // 10 is the length of "[VK-R2200]". The lines go in directly behind it, so they start with
        // their own line break and leave the last one to the break that was already there.
        content.insert(at + 10, lines);
        std::ofstream(script, std::ios::binary) << content;
    }
    void store(const LampSettings& s) { ASSERT_EQ(WriteLampSettings(target, s), 0); }
    LampSettings stored() {
        LampSettings s;
        EXPECT_TRUE(ReadLampSettings(target, s));
        return s;
    }
    // The selected items in the order of kPatternLists: the three lamps, then the sound. A lamp's
    // item 2 is none, while the sound's none is item 0.
    static std::vector<int> lists(HWND dialog) {
        std::vector<int> at;
        for (const auto& list : kPatternLists)
            at.push_back(robot::selection(robot::item(dialog, list.id)));
        return at;
    }
    HMODULE module = nullptr;
    SettingFn setting = nullptr;
    WCHAR target[kTargetPathSize] = {};
    std::future<int32_t> running;
};

TEST_F(LampDialog, OnePerPrinterAndOkStoresWhatTheListsShow) {
    LampSettings s;
    s.enable = 1;
    s.address = u"10.0.0.5";
    s.port = u"3000";
    s.patterns[kLampReady] = 0x21; // both lamp-1 bits: the first item
    s.patterns[kLampPrinting] = 0x40;
    s.patterns[kLampError] = 0x90;
    store(s);
    HWND dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(robot::text(dialog), u"Signal Lamp Settings : VK-R2200");
    // Called on the test's own thread: the open dialog is found by its title, so the call returns
    // at once without a loop of its own.
    EXPECT_EQ(setting(kDialogPrinter, u"VK-R2200", kDialogPort, u"VK-R2200"), -14);
    EXPECT_EQ(lists(dialog), (std::vector<int>{0, 2, 2, 0}));
    EXPECT_EQ(robot::items(robot::item(dialog, kIdState)), (std::vector<std::u16string>{u"Ready", u"Printing", u"Error"}));
    HWND state = robot::item(dialog, kIdState);
    ASSERT_TRUE(robot::select(state, 1));
    // 0x40 is the second choice of lamp 2, item 1, with all else none.
    EXPECT_EQ(lists(dialog), (std::vector<int>{2, 1, 2, 0}));
    ASSERT_TRUE(robot::select(robot::item(dialog, kIdLamp1), 0)); // printing becomes 0x41
    // Leaving the printing state is what saves the edit, 0x01 | 0x40; coming back to it further
    // down shows that it was kept.
    ASSERT_TRUE(robot::select(state, 2));
    EXPECT_EQ(lists(dialog), (std::vector<int>{2, 2, 1, 2})) << "0x90: lamp 3 second, sound second";
    ASSERT_TRUE(robot::select(state, 1));
    EXPECT_EQ(lists(dialog), (std::vector<int>{0, 1, 2, 0}));
    // Esc and Enter in the port field leave the dialog open.
    HWND port = robot::item(dialog, kIdPort);
    ASSERT_TRUE(robot::type(port, u"4321"));
    robot::key(dialog, VK_ESCAPE);
    robot::key(port, VK_RETURN);
    // A time-out is the wanted outcome here: the export has not returned, so neither key closed
    // the dialog.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(robot::visible(dialog));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(result(), 0);
    const LampSettings after = stored();
    EXPECT_EQ(text(after.address), u"10.0.0.5");
    EXPECT_EQ(text(after.port), u"4321");
    EXPECT_EQ(after.enable, 1u);
    // Stored as 0x21, but the lists showed only the first choice, and that was read back when the
    // state was changed.
    EXPECT_EQ(after.patterns[kLampReady], 0x01u);
    EXPECT_EQ(after.patterns[kLampPrinting], 0x41u);
    // 0x90 also passed through the lists, but has at most one bit per list and so comes back
    // unchanged.
    EXPECT_EQ(after.patterns[kLampError], 0x90u);
}

TEST_F(LampDialog, WithoutSettingsTheDriverDefaultsOrAllLampsOn) {
    // Removes the three default lines from the script and adds none, so each pattern becomes 0xFF.
    defaults("");
    HWND dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(robot::checkState(robot::item(dialog, kIdUsed)), UINT(BST_UNCHECKED));
    EXPECT_FALSE(robot::enabled(robot::item(dialog, kIdTest)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDOK)));
    EXPECT_EQ(result(), 0);
    const LampSettings after = stored();
    EXPECT_EQ(text(after.address), u"0.0.0.0");
    EXPECT_EQ(after.enable, 0u);
    // In 0xFF no list finds a single matching item, so each takes its first: 0x01 | 0x02 | 0x04,
    // and none for the sound.
    EXPECT_EQ(after.patterns[kLampReady], 0x07u) << "0xFF shown as every first item";
    // Printing and error were never shown, so their bytes did not pass through the lists.
    EXPECT_EQ(after.patterns[kLampPrinting], 0xFFu);
    EXPECT_EQ(after.patterns[kLampError], 0xFFu);
}

TEST_F(LampDialog, DefaultReloadsTheSetupScriptsPatterns) {
    // In hex these are 0x01, 0x42 and 0x84; only the first is visible, as the dialog opens on the
    // ready state.
    defaults("\r\nPatReady=1\r\nPatPrint=66\r\nPatError=132");
    HWND dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(lists(dialog), (std::vector<int>{0, 2, 2, 0}));
    // Without stored settings the lists start disabled; ticking the box enables them for the next
    // step.
    ASSERT_TRUE(robot::click(robot::item(dialog, kIdUsed)));
    ASSERT_TRUE(robot::select(robot::item(dialog, kIdLamp2), 1));
    ASSERT_TRUE(robot::click(robot::item(dialog, kIdDefault)));
    // The second choice just made for lamp 2 is gone again, since the reload replaces edits that
    // were not stored.
    EXPECT_EQ(lists(dialog), (std::vector<int>{0, 2, 2, 0}));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(result(), 1);
    // The dialog works on defaults without creating the key, so after Cancel there is still none
    // to open.
    LampSettings none;
    EXPECT_FALSE(ReadLampSettings(target, none)) << "nothing written on Cancel";
}

// The test reads the lamp, shows the lists' pattern, and puts back what it read: a lamp that answers
// the read with one byte gets 0.
TEST_F(LampDialog, TestRestoresTheLampAndLeavesTheSettings) {
    lamptest::LampSim sim(machine, {"--mode", "one-byte", "--pattern", "33"});
    ASSERT_GT(sim.port(), 0);
    LampSettings s;
    // The Test button is enabled only while the lamp is in use.
    s.enable = 1;
    s.address = u"127.0.0.1";
    const std::u16string portText = vkr::toUtf16(std::to_string(sim.port()));
    s.port = portText.c_str();
    s.patterns[kLampReady] = 0x40;
    store(s);
    // Forgets earlier boxes, so that the count below covers this test alone.
    robot::clearMessageBoxes();
    HWND dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(robot::click(robot::item(dialog, kIdTest)));
    ASSERT_TRUE(robot::click(robot::item(dialog, IDCANCEL)));
    EXPECT_EQ(result(), 1);
    const std::string log = sim.log();
    // The three log lines follow the exchanges of OnTest: read, trial pattern 0x40 from the ready
    // state, and restore.
    EXPECT_NE(log.find(" in 52 read pattern 33"), std::string::npos) << log;
    EXPECT_NE(log.find(" in 57 40 write pattern 40"), std::string::npos) << log;
    // The lamp had 33, but its one-byte reply leaves the second reply byte at zero, and that is
    // what gets written back.
    EXPECT_NE(log.find(" in 57 00 write pattern 00"), std::string::npos) << log;
    const auto boxes = robot::messageBoxes();
    // Exactly one box means that no exchange failed, as a failure would have shown the
    // communication error.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The lamp shows the pattern now. Click OK to end the test.");
    EXPECT_EQ(boxes[0].caption, u"Signal Lamp Settings");
    EXPECT_EQ(stored().patterns[kLampReady], 0x40u);
}

TEST_F(LampDialog, ATemplateWithoutAControlEndsTheDialog) {
    // Takes the place of the usual module under the same file name, so it must be installed before
    // the export loads it.
    install("LampctlTestRes.so", driverFolder / "WatchresE.dll");
    EXPECT_EQ(setting(kDialogPrinter, u"VK-R2200", kDialogPort, u"VK-R2200"), -15);
    // The export refuses the empty name itself, before it looks for a resource module.
    EXPECT_EQ(setting(kDialogPrinter, u"", kDialogPort, u"VK-R2200"), -10);
    std::filesystem::remove(driverFolder / "WatchresE.dll");
    // The file is missing now, which gives -11 and not the -12 of a module that fails to load.
    EXPECT_EQ(setting(kDialogPrinter, u"VK-R2200", kDialogPort, u"VK-R2200"), -11);
}

// The address field on a window of this thread, typed into key by key.
TEST(LampAddressField, KeysMoveBetweenThePartsAndTheFieldAnswersItsBytes) {
    vkr::testing::Machine m;
    HWND parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND control = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 10, 10, 160, 24, parent, nullptr,
                                   nullptr, nullptr);
    CIPAddrMan field;
    ASSERT_TRUE(field.Create(control));
    SetFocus(control);
    auto typeKeys = [](const std::u16string& keys) {
        for (char16_t c : keys)
            SendMessageW(GetFocus(), WM_CHAR, c, 0);
    };
    typeKeys(u"192.168.1.10");
    BYTE got[4] = {};
    EXPECT_EQ(SendMessageW(control, kIpAddrGet, 0, reinterpret_cast<LPARAM>(got)), 1);
    EXPECT_EQ(std::vector<int>(got, got + 4), (std::vector<int>{192, 168, 1, 10}));
    // A full part that is no byte keeps the focus.
    SendMessageW(control, kIpAddrSet, 1, reinterpret_cast<LPARAM>(u"1.2.3.4"));
    SetFocus(field.m_parts[1].m_window);
    // 300 is above 255. With the caret behind it, a further digit must not carry the focus to the
    // next part.
    SetWindowTextW(field.m_parts[1].m_window, u"300");
    SendMessageW(field.m_parts[1].m_window, EM_SETSEL, 3, 3);
    typeKeys(u"5");
    EXPECT_EQ(GetFocus(), field.m_parts[1].m_window);
    // Left at the start and Right at the end cross into the neighbours.
    SendMessageW(field.m_parts[1].m_window, EM_SETSEL, 0, 0);
    SendMessageW(GetFocus(), WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(GetFocus(), field.m_parts[0].m_window);
    // Part 0 holds "1" from the address set above, so position 1 is its end.
    SendMessageW(GetFocus(), EM_SETSEL, 1, 1);
    SendMessageW(GetFocus(), WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(GetFocus(), field.m_parts[1].m_window);
    const BYTE in[4] = {7, 8, 9, 10};
    // With 0 as the first argument the field takes four bytes instead of text.
    SendMessageW(control, kIpAddrSet, 0, reinterpret_cast<LPARAM>(in));
    SendMessageW(control, kIpAddrGet, 0, reinterpret_cast<LPARAM>(got));
    EXPECT_EQ(std::vector<int>(got, got + 4), (std::vector<int>{7, 8, 9, 10}));
    DestroyWindow(parent);
}

} // namespace
