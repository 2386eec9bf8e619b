// The preview's context help over the platform's HTML help control, judged by the control's record of
// calls (log/help.log) and the window types it keeps.
#include "context_help.h"

#include "vkr/clock.h"
#include "vkr/machine.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"

#include <htmlhelp.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The expected help.log lines below spell this path out again, so a change here has to be made in
// those strings too.
const std::u16string kFile = u"C:\\Help\\vkr22.chm";
constexpr int kControlId = 1001, kOtherId = 1002;

// Writes the server path that WithoutTheControlNothingIsShown later deletes. ASSERT_EQ needs a
// function returning void, and a failure leaves only this helper, not the calling SetUp.
void registerHelpControl() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    static const char16_t kServer[] = u"C:\\Windows\\System32\\hhctrl.ocx";
    // A null value name sets the key's default value. sizeof counts bytes and includes the
    // terminating null, as REG_SZ wants: 31 characters, 62 bytes.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kServer), sizeof kServer);
    RegCloseKey(key);
}

// Handles what is already queued for this thread and returns without waiting. Posted messages take
// effect only when dispatched, so a window closed by a post still exists until this has run.
void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Counts the menus opened over the listed button. These three are globals because the window
// procedure that uses them is a lambda without captures.
std::atomic<int> gMenus{0};
size_t gCallsAtMenu = 0;
WNDPROC gButtonProc = nullptr;

// Each test starts with a visible dialog and two buttons, one paired with a topic and one paired
// with -1. The listed button is subclassed so that a test can tell whether and when its menu
// opened.
class ContextHelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerHelpControl();
        dialog = CreateWindowExW(0, u"STATIC", u"Dialog", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(dialog, nullptr);
        // For a child window the menu argument carries the control id, the value the table pairs
        // with a topic.
        control = CreateWindowExW(0, u"BUTTON", u"Listed", WS_CHILD | WS_VISIBLE, 10, 10, 100, 30, dialog,
                                  reinterpret_cast<HMENU>(kControlId), nullptr, nullptr);
        other = CreateWindowExW(0, u"BUTTON", u"Unlisted", WS_CHILD | WS_VISIBLE, 10, 100, 100, 30, dialog,
                                reinterpret_cast<HMENU>(kOtherId), nullptr, nullptr);
        // The counter outlives a test, so it has to start again from zero for each.
        gMenus = 0;
        // The menu comes before the topic: the record's length when the menu opens.
        gButtonProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                // The system sends this to the window that owns the menu, before the menu appears,
                // so only menus owned by this button are counted.
                if (m == WM_INITMENUPOPUP) {
                    ++gMenus;
                    gCallsAtMenu = lines().size();
                }
                return CallWindowProcW(gButtonProc, h, m, w, l);
            })));
    }
    void TearDown() override {
        // The buttons go with their parent. The test also covers a SetUp that stopped before the
        // dialog existed.
        if (IsWindow(dialog))
            DestroyWindow(dialog);
        pump();
    }
    // Reads the whole record afresh on each call. A file that cannot be opened gives an empty
    // vector, the same as a record without calls.
    static std::vector<std::string> lines() {
        std::ifstream in(vkr::machine::root() / "log" / "help.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // The pointer over the middle of a child of the dialog.
    static void pointAt(HWND window) {
        RECT r{};
        GetWindowRect(window, &r);
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Asks the control for the type kept under "file>type". A type it does not know leaves the
    // pointer null and gives an empty rectangle, which then fails the comparisons.
    RECT keptRect(const char16_t* type) {
        HH_WINTYPEW* kept = nullptr;
        const std::u16string address = kFile + u">" + type;
        ContextHelp::CallHtmlHelp(dialog, address.c_str(), HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&kept));
        return kept ? kept->rcWindowPos : RECT{};
    }

    vkr::testing::Machine machine;
    HWND dialog = nullptr, control = nullptr, other = nullptr;
    // Pairs of control id and topic, closed by a pair of zeros; -1 marks a control without a
    // topic. 0x2100 is the page /html/0X2100.htm in the record.
    const int32_t table[6] = {kControlId, 0x2100, kOtherId, -1, 0, 0};
};

TEST_F(ContextHelpTest, TopicIsShownInItsOwnTypeDefinedFirst) {
    ContextHelp help;
    ASSERT_TRUE(help.htmlHelpAvailable());
    EXPECT_EQ(std::u16string(help.menuText()), u"&Help");
    // The topic number becomes the page name in hexadecimal: 4352 is 0x1100, hence
    // /html/0X1100.htm.
    HWND shown = help.ShowTopic(dialog, kFile.c_str(), 4352, nullptr);
    EXPECT_TRUE(IsWindow(shown));
    EXPECT_EQ(help.topicWindow(1), shown);
    const std::vector<std::string> expected = {
        "HH_GET_WIN_TYPE C:\\Help\\vkr22.chm>main",
        "HH_SET_WIN_TYPE C:\\Help\\vkr22.chm type OXHelpType1",
        "HH_DISPLAY_TOPIC C:\\Help\\vkr22.chm::/html/0X1100.htm>OXHelpType1",
    };
    // Compared before the query below, which is itself a further HH_GET_WIN_TYPE call.
    EXPECT_EQ(lines(), expected);
    // The type takes the file's own contents and the top-right third of the screen (1024 x 768 here).
    HH_WINTYPEW* kept = nullptr;
    ContextHelp::CallHtmlHelp(dialog, (kFile + u">OXHelpType1").c_str(), HH_GET_WIN_TYPE,
                              reinterpret_cast<DWORD_PTR>(&kept));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->fsValidMembers, 0xF52u);
    EXPECT_EQ(kept->fsWinProperties, 0x3520u);
    EXPECT_EQ(kept->nShowState, SW_RESTORE);
    EXPECT_EQ(std::u16string(kept->pszToc), kFile + u"::/toc.hhc");
    // The width is 1024 / 3 = 341 by integer division, so left is 1023 - 341 = 682. The height is
    // half the screen, so bottom is 10 + 384 = 394.
    EXPECT_EQ(kept->rcWindowPos.right, 1023);
    EXPECT_EQ(kept->rcWindowPos.left, 1023 - 1024 / 3);
    EXPECT_EQ(kept->rcWindowPos.top, 10);
    EXPECT_EQ(kept->rcWindowPos.bottom, 10 + 768 / 2);
    // The four samples sit on both sides of the two boundaries: entries 4 and 11 hold their own
    // index, 5 and 10 hold 255.
    EXPECT_EQ(kept->tabOrder[4], 4);
    EXPECT_EQ(kept->tabOrder[5], 255);
    EXPECT_EQ(kept->tabOrder[10], 255);
    EXPECT_EQ(kept->tabOrder[11], 11);

    // Closing posts WM_CLOSE to the topic windows.
    help.Close();
    pump();
    EXPECT_FALSE(IsWindow(shown));
}

TEST_F(ContextHelpTest, RightClickShowsTheMenuFirstAndOnlyForListedControls) {
    ContextHelp help;
    pointAt(other);
    // The dialog is passed as both windows here, so the control has to be found from the pointer.
    EXPECT_EQ(help.ShowContextHelp(dialog, dialog, kFile.c_str(), 10, table), nullptr) << "topic -1 is missing";
    EXPECT_EQ(gMenus, 0);
    EXPECT_TRUE(lines().empty());

    pointAt(control);
    EXPECT_EQ(help.ShowContextHelp(dialog, dialog, kFile.c_str(), 10, table), nullptr) << "the menu was dismissed";
    EXPECT_EQ(gMenus, 1);
    EXPECT_TRUE(lines().empty());

    // The answer has to be arranged beforehand: ShowContextHelp returns the topic's window, so the
    // menu is over by the time it comes back.
    vkr::robot::answerNextPopupMenu(1);
    HWND shown = help.ShowContextHelp(dialog, dialog, kFile.c_str(), 10, table);
    EXPECT_EQ(gMenus, 2);
    // The record was still empty when the menu opened, so the calls to the control came after the
    // choice.
    EXPECT_EQ(gCallsAtMenu, 0u);
    EXPECT_TRUE(IsWindow(shown));
    EXPECT_EQ(lines().back(), "HH_DISPLAY_TOPIC C:\\Help\\vkr22.chm::/html/0X2100.htm>OXHelpType2");
    help.SetMenuText(u"&What's This?");
    EXPECT_EQ(std::u16string(help.menuText()), u"&What's This?");
}

TEST_F(ContextHelpTest, PopupFlipsLeftAndUpNearTheScreenEdges) {
    // A quarter of the 1024 x 768 screen at the pointer.
    const struct {
        POINT at;
        RECT expected;
    } cases[] = {
        {{100, 100}, {100, 100, 100 + 256, 100 + 192}},
        {{1000, 100}, {1000 - 256, 100, 1000, 100 + 192}},
        {{100, 700}, {100, 700 - 192, 100 + 256, 700}},
    };
    // At x = 1000 the right edge would be 1256, beyond 1024, so the window spans 744 to 1000
    // instead. At y = 700 the bottom would be 892, beyond 768, so it spans 508 to 700.
    for (const auto& c : cases) {
        // A new object for each case, closed at its end, makes every case define the pop-up
        // afresh. The part after the loop keeps one open on purpose.
        ContextHelp help;
        SetCursorPos(c.at.x, c.at.y);
        // F1 on the control: no menu.
        HWND shown = help.ShowContextHelp(dialog, control, kFile.c_str(), 12, table);
        // Both the rectangle kept in the type and the real window are checked, since either could
        // be right without the other.
        const RECT kept = keptRect(u"OXHelpType2");
        RECT window{};
        GetWindowRect(shown, &window);
        for (const RECT& got : {kept, window}) {
            EXPECT_EQ(got.left, c.expected.left) << c.at.x << "," << c.at.y;
            EXPECT_EQ(got.right, c.expected.right);
            EXPECT_EQ(got.top, c.expected.top);
            EXPECT_EQ(got.bottom, c.expected.bottom);
        }
        help.Close();
        pump();
        EXPECT_FALSE(IsWindow(shown));
    }
    // An open pop-up moves to the pointer instead of being defined again.
    ContextHelp help;
    SetCursorPos(100, 100);
    HWND shown = help.ShowContextHelp(dialog, control, kFile.c_str(), 12, table);
    SetCursorPos(1000, 100);
    // Marks where the second call's lines begin, so the definition made by the first call is not
    // counted.
    const size_t before = lines().size();
    EXPECT_EQ(help.ShowContextHelp(dialog, control, kFile.c_str(), 12, table), shown);
    RECT window{};
    GetWindowRect(shown, &window);
    EXPECT_EQ(window.left, 1000 - 256);
    const std::vector<std::string> all = lines();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    for (size_t i = before; i < all.size(); ++i)
        EXPECT_EQ(all[i].rfind("HH_SET_WIN_TYPE", 0), std::string::npos) << all[i];
    EXPECT_EQ(gMenus, 0);
}

TEST_F(ContextHelpTest, FileWithoutMainOpensThePlaceholderOnce) {
    // Has to be set before the first topic. That topic is then shown twice, first in OXDUMMY and
    // then in OXHelpType1, while the second topic goes straight to OXHelpType1.
    machine.setSetting("hh_main", "0");
    ContextHelp help;
    help.ShowTopic(dialog, kFile.c_str(), 0x2005, nullptr);
    help.ShowTopic(dialog, kFile.c_str(), 0x2006, nullptr);
    std::vector<std::string> shown;
    // Leaves out the HH_GET_WIN_TYPE queries, so the expected list holds definitions and displays
    // only.
    for (const auto& line : lines())
        if (line.rfind("HH_DISPLAY_TOPIC", 0) == 0 || line.rfind("HH_SET_WIN_TYPE", 0) == 0)
            shown.push_back(line);
    const std::vector<std::string> expected = {
        "HH_SET_WIN_TYPE C:\\Help\\vkr22.chm type OXDUMMY",
        "HH_DISPLAY_TOPIC C:\\Help\\vkr22.chm::/html/0X2005.htm>OXDUMMY",
        "HH_DISPLAY_TOPIC C:\\Help\\vkr22.chm::/html/0X2005.htm>OXHelpType1",
        "HH_DISPLAY_TOPIC C:\\Help\\vkr22.chm::/html/0X2006.htm>OXHelpType1",
    };
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(IsWindow(help.topicWindow(3)));
}

TEST_F(ContextHelpTest, WithoutTheControlNothingIsShown) {
    // Removed before the object is constructed, so it cannot have seen the registration SetUp
    // made.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}");
    ContextHelp help;
    EXPECT_FALSE(help.htmlHelpAvailable());
    // Stays 1 although the control is missing, so it does not answer the same question as
    // htmlHelpAvailable().
    EXPECT_EQ(help.IsAvailable(), 1);
    EXPECT_EQ(help.ShowTopic(dialog, kFile.c_str(), 4352, nullptr), nullptr);
    pointAt(control);
    // A window comes back although no help is shown, so a caller cannot take a non-null result as
    // a topic window.
    EXPECT_EQ(help.ShowContextHelp(dialog, dialog, kFile.c_str(), 10, table), control)
        << "the window under the pointer";
    EXPECT_EQ(gMenus, 0);
    for (const auto& line : lines())
        EXPECT_EQ(line.rfind("HH_DISPLAY_TOPIC", 0), std::string::npos) << line;
}

TEST_F(ContextHelpTest, CallbackTableReachesTheObject) {
    ContextHelp help;
    watermark::HelpCallbackTable* t = help.FillHelpCallbackTable();
    ASSERT_NE(t, nullptr);
    // The entries are plain functions that get this pointer back as their first argument, so the
    // object has to outlive any use of the table.
    EXPECT_EQ(t->context, &help);
    EXPECT_EQ(t->isAvailable(t->context), 1);
    t->setMenuText(t->context, u"Hilfe");
    EXPECT_EQ(std::u16string(help.menuText()), u"Hilfe");
    EXPECT_TRUE(IsWindow(t->showTopic(t->context, dialog, kFile.c_str(), 0x2005, nullptr)));
    // This point is to the right of both buttons, so the topic 0x2100 below must come from the
    // control passed in, not from the pointer.
    SetCursorPos(300, 300);
    EXPECT_NE(t->showContextHelp(t->context, dialog, control, kFile.c_str(), 12, table), 0);
    EXPECT_EQ(lines().back(), "HH_DISPLAY_TOPIC C:\\Help\\vkr22.chm::/html/0X2100.htm>OXHelpType2");
}

// The helper program's window of this process is asked to close its help when the object closes.
TEST_F(ContextHelpTest, CloseAsksTheHelperWindowOfThisProcess) {
    static std::atomic<int> queries{0};
    // The static is initialised only once per process, so a repeated run needs the reset.
    queries = 0;
    WNDCLASSW wc{};
    WCHAR name[64] = {}, title[64] = {};
    // The process id in hexadecimal ties the window to this process: id 4660 gives
    // "Orvex.OXECLASS.1234".
    _snwprintf_s(name, 64, _TRUNCATE, u"Orvex.OXECLASS.%X", GetCurrentProcessId());
    _snwprintf_s(title, 64, _TRUNCATE, u"Orvex.OXEMENU.%X", GetCurrentProcessId());
    wc.lpszClassName = name;
    wc.lpfnWndProc = +[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_APP + 10) {
            ++queries;
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    };
    RegisterClassW(&wc);
    HWND helper = CreateWindowExW(0, name, title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(helper, nullptr);
    {
        ContextHelp help;
        help.Close();
        // No messages are pumped in between, so the request must have been delivered by the time
        // Close returns.
        EXPECT_EQ(queries, 1);
    }
    // The inner scope has run the destructor by now, and it must not ask a second time after an
    // explicit Close.
    EXPECT_EQ(queries, 1) << "closed once";
    DestroyWindow(helper);
}

// A holder of the help mutex delays a call by ten seconds at most (in virtual time).
TEST_F(ContextHelpTest, HeldMutexDelaysTheCallTenSecondsThenItGoesAhead) {
    std::atomic<bool> held{false}, release{false};
    // A separate thread has to hold the mutex, because a thread that owns one passes its own waits
    // on it at once. The same thread must also release it.
    std::thread holder([&] {
        HANDLE m = CreateMutexW(nullptr, FALSE, u"orvex.chhelp.1.mutex");
        WaitForSingleObject(m, INFINITE);
        held = true;
        while (!release)
            Sleep(1);
        ReleaseMutex(m);
        CloseHandle(m);
    });
    // Without this wait the caller could take the mutex first and finish with no delay.
    while (!held)
        Sleep(1);
    vkr::clock::setVirtual(true);
    std::atomic<bool> done{false};
    std::thread caller([&] {
        ContextHelp help;
        help.ShowTopic(nullptr, kFile.c_str(), 4352, u"OXHelpType1");
        // Set before Close, so the loop below times the topic call alone.
        done = true;
        help.Close();
    });
    uint64_t advanced = 0;
    // The limit of 120 steps ends the loop even if the call never returns; ten seconds are reached
    // after 20 steps.
    while (!done && advanced < 60000) {
        vkr::clock::advance(500);
        advanced += 500;
        // Lets the caller's thread run between steps; otherwise the clock could go far past ten
        // seconds before done is seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(done);
    EXPECT_GE(advanced, 10000u);
    caller.join();
    vkr::clock::setVirtual(false);
    // The mutex is held up to this point, so the call went ahead without owning it.
    release = true;
    holder.join();
    EXPECT_EQ(lines().back(), "HH_DISPLAY_TOPIC C:\\Help\\vkr22.chm::/html/0X1100.htm>OXHelpType1");
}

TEST(HelpControlPath, OnlyTheSystemFolderIsTrusted) {
    const std::u16string system = u"C:\\Windows\\System32";
    const struct {
        const char16_t* registered;
        const char16_t* loaded;
    } cases[] = {
        {u"C:\\Windows\\System32\\hhctrl.ocx", u"C:\\Windows\\System32\\hhctrl.ocx"},
        {u"c:\\windows\\system32\\HHCtrl.ocx", u"c:\\windows\\system32\\HHCtrl.ocx"},
        {u"C:\\Users\\me\\AppData\\hhctrl.ocx", u"C:\\Windows\\System32\\hhctrl.ocx"},
        {u"C:\\Windows\\System32\\sub\\hhctrl.ocx", u"C:\\Windows\\System32\\hhctrl.ocx"},
        {u"C:\\Windows\\System32\\..\\Temp\\x.dll", u"C:\\Windows\\System32\\hhctrl.ocx"},
        {u"C:\\Windows\\System32/x.dll", u"C:\\Windows\\System32\\hhctrl.ocx"},
        {u"hhctrl.ocx", u"C:\\Windows\\System32\\hhctrl.ocx"},
        {u"", u"C:\\Windows\\System32\\hhctrl.ocx"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(ContextHelp::HelpControlPath(c.registered, system) == c.loaded);
}

} // namespace
