/*
 * Tests the watchdog that calls a procedure when no status comes for a whole period, the procedure
 * that posts an update to the status window, and the choice of the module that notice sounds play
 * from. The watchdog tests advance a virtual clock second by second while the watch thread runs in
 * real time, so each step also waits briefly for that thread. The sound tests work on an installed
 * queue and read what was played from a log.
 */
#include "driver_fixture.h"
#include "notice_sound.h"
#include "watchdog.h"

#include "base_info.h"
#include "resource_modules.h"

#include "vkr/clock.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Atomic because the watch thread counts while the test thread reads. It is global because the
// callback takes no argument that could carry a test object.
std::atomic<int> gCalls{0};
void countCall() {
    ++gCalls;
}

class WatchDogTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls = 0;
        vkr::clock::setVirtual(true);
    }
    // The watch thread is stopped while the clock is still virtual; only then does real time
    // return.
    void TearDown() override {
        dog.Shutdown();
        vkr::clock::setVirtual(false);
    }
    // One virtual second, then a short real look whether the watch thread has called.
    bool secondPasses(int callsBefore) {
        vkr::clock::advance(1000);
        // Up to 20 looks, a millisecond apart, give the watch thread real time to act on the new
        // second. Without them the test could run several virtual seconds ahead and count too
        // many.
        for (int i = 0; i < 20 && gCalls == callsBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return gCalls != callsBefore;
    }
    // Counts from 1, so a call during the first second gives 1. Silence up to the limit gives -1,
    // which also fails the lower bound in the caller.
    int secondsUntilCall(int limit) {
        const int before = gCalls;
        for (int s = 1; s <= limit; ++s)
            if (secondPasses(before))
                return s;
        return -1;
    }
    // Declared before the watchdog, so it is destroyed after it.
    vkr::testing::Machine machine;
    CWatchDog dog;
};

// Twenty rounds of ten seconds make 200 virtual seconds, over four periods of 45, so only the
// counter raised after each round keeps the procedure from being called.
TEST_F(WatchDogTest, StatusesEveryTenSecondsKeepItQuiet) {
    dog.SetPeriodSecond(45);
    dog.Wakeup(u"P1", countCall);
    for (int status = 0; status < 20; ++status) {
        for (int s = 0; s < 10; ++s)
            secondPasses(0);
        dog.IncrementCounter();
    }
    EXPECT_EQ(gCalls, 0);
}

// The second round starts at the first call and shows that the watch goes on by itself. The bounds
// around 45 leave room because the thread and the test's one-second steps do not run in lockstep.
TEST_F(WatchDogTest, SilenceCallsOncePerPeriod) {
    dog.SetPeriodSecond(45);
    dog.Wakeup(u"P1", countCall);
    for (int round = 1; round <= 2; ++round) {
        const int seconds = secondsUntilCall(60);
        EXPECT_GE(seconds, 44) << round;
        EXPECT_LE(seconds, 48) << round;
        EXPECT_EQ(gCalls, round);
    }
    dog.Shutdown();
    // Shutdown also drops the 45 set above: the period goes back to 180.
    EXPECT_EQ(dog.m_period, 180);
    EXPECT_EQ(dog.m_thread, nullptr);
    EXPECT_EQ(dog.m_procedure, nullptr);
}

// Backslashes in the printer name become slashes in the event name, since Windows reserves the
// backslash in object names for namespace prefixes. The second Wakeup creates no event of its own.
TEST_F(WatchDogTest, EventIsNamedByTheFirstWakeup) {
    dog.Wakeup(u"\\\\HOST2\\P1", countCall);
    dog.Wakeup(u"Other", countCall);
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, u"WatchDogPeriodEvent_//HOST2/P1");
    EXPECT_NE(event, nullptr);
    if (event)
        CloseHandle(event);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"WatchDogPeriodEvent_Other"), nullptr);
    dog.Shutdown();
    dog.Shutdown(); // a second time finds no thread
    EXPECT_EQ(dog.m_period, 180);
}

TEST(EmergencyProc, PostsToTheCurrentStatusWindowOnly) {
    vkr::testing::Machine machine;
    HWND window =
        CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    MSG m;
    // Empties the queue first, so that what is found later comes from EmergencyProc.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        ;
    SetCurrentStatusWindow(nullptr);
    EmergencyProc();
    EXPECT_FALSE(PeekMessageW(&m, window, WM_UPDATESTATUS, WM_UPDATESTATUS, PM_REMOVE));
    SetCurrentStatusWindow(window);
    EmergencyProc();
    ASSERT_TRUE(PeekMessageW(&m, window, WM_UPDATESTATUS, WM_UPDATESTATUS, PM_REMOVE));
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_EQ(m.lParam, 0);
    // Cleared before the window goes, so that no destroyed handle stays registered for later
    // tests.
    SetCurrentStatusWindow(nullptr);
    DestroyWindow(window);
}

// --- notice sounds ---------------------------------------------------------------------------------

class NoticeSoundTest : public InstalledQueue {
protected:
    NoticeSoundTest() : InstalledQueue("Sound Queue") {}
    void SetUp() override {
        InstalledQueue::SetUp();
        language = LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "WatchresE.so").string()).c_str());
        ASSERT_NE(language, nullptr);
        SetCurrentResourceModule(language);
        BaseInfo().m_driverName = u"VK-R2200";
        BaseInfo().m_printerName = vkr::toUtf16(queueName).c_str();
    }
    void TearDown() override {
        BaseInfo().Reset();
        SetCurrentResourceModule(nullptr);
        FreeLibrary(language);
    }
    // A log that does not exist reads as an empty string, so the searches fail instead of the
    // read.
    std::string soundLog() {
        std::ifstream in(machine.root() / "log" / "sound.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    HMODULE language = nullptr;
};

TEST_F(NoticeSoundTest, SoundsComeFromTheInstalledSoundModule) {
    CNoticeSound player(u"VK-R2200");
    ASSERT_TRUE(player.m_usable);
    ASSERT_NE(player.m_module, nullptr);
    EXPECT_NE(player.m_module, language);
    // The flags add up to the logged value: 0x40004 + 0x2000 + 0x2 + 0x1 = 0x42007. SND_NODEFAULT
    // makes the missing sound 16050 a refusal instead of the system's default sound.
    const DWORD flags = SND_RESOURCE | SND_NOWAIT | SND_NODEFAULT | SND_ASYNC;
    EXPECT_TRUE(PlaySoundW(MAKEINTRESOURCEW(16004), player.m_module, flags));
    EXPECT_FALSE(PlaySoundW(MAKEINTRESOURCEW(16050), player.m_module, flags));
    EXPECT_TRUE(PlaySoundW(nullptr, nullptr, SND_PURGE));
    const std::string log = soundLog();
    EXPECT_NE(log.find("sound=16004 flags=0x00042007 played"), std::string::npos) << log;
    EXPECT_NE(log.find("sound=16050 flags=0x00042007 refused"), std::string::npos) << log;
    EXPECT_NE(log.find("sound=stop flags=0x00000040"), std::string::npos) << log;
}

TEST_F(NoticeSoundTest, WithoutWavresTheLanguageModulePlays) {
    {
        // This player only supplies the section and the path of the profile. Writing a null value
        // deletes the WAVRES key, and the player built afterwards finds it gone.
        CNoticeSound probe(u"VK-R2200");
        ASSERT_FALSE(probe.m_languageSection.IsEmpty());
        ASSERT_TRUE(
            WritePrivateProfileStringW(probe.m_languageSection, u"WAVRES", nullptr, probe.m_profilePath));
    }
    {
        CNoticeSound player(u"VK-R2200");
        EXPECT_TRUE(player.m_usable);
        EXPECT_EQ(player.m_module, language);
    }
    // The player never frees the language module.
    EXPECT_TRUE(FindResourceW(language, MAKEINTRESOURCEW(103), RT_DIALOG));
}

// The constructor gets the same name as in the other tests; the driver name in BaseInfo alone
// makes the player unusable.
TEST_F(NoticeSoundTest, WithoutAnInstallFolderThePlayerIsUnusable) {
    BaseInfo().m_driverName = u"No such driver";
    CNoticeSound player(u"VK-R2200");
    EXPECT_FALSE(player.m_usable);
    EXPECT_EQ(player.m_module, nullptr);
}

} // namespace
