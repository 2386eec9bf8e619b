// The tray icon question: its animation on the virtual clock, one question per printer by the mutex,
// and a connection's name that would make the mutex name a path.
#include "entry_icon_dlg.h"
#include "prefs_fixture.h"
#include "resource_modules.h"

#include "vkr/clock.h"

#include <functional>

using namespace prefstest;

namespace {

// Loads the resource and bitmap modules the dialog draws on and makes them current for each test.
// The questions run on threads of their own, so a test can drive the windows while DoModal blocks.
class EntryIconDlg : public PrefsMachine {
protected:
    void SetUp() override {
        PrefsMachine::SetUp();
        resourceModule = LoadLibraryW(resources);
        ASSERT_TRUE(resourceModule);
        bitmapModule = LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "Watchbmp.so").string()).c_str());
        ASSERT_TRUE(bitmapModule);
        SetCurrentResourceModule(resourceModule);
        SetBitmapModule(bitmapModule);
    }
    void TearDown() override {
        // Switched off here rather than in the test, so a failed assertion cannot leave the
        // virtual clock on for the next one. The modules are likewise unset before they are freed.
        vkr::clock::setVirtual(false);
        SetBitmapModule(nullptr);
        SetCurrentResourceModule(nullptr);
        FreeLibrary(bitmapModule);
        FreeLibrary(resourceModule);
    }
    // The question as the export asks it: the mutex first, then the dialog; -1 when one is open.
    std::future<int> ask(CEntryIconDlg& dialog, const WCHAR* printer) {
        // The thread gets its own copy of the name, but only a reference to the dialog, which must
        // therefore outlive the answer.
        const std::u16string name = printer;
        return std::async(std::launch::async, [&dialog, name] {
            HANDLE mutex = nullptr;
            if (!CEntryIconDlg::CreateMutex(name.c_str(), &mutex))
                return -1;
            const int answer = int(dialog.DoModal());
            // Released on the thread that took it, as a mutex requires, and only after the dialog
            // has closed.
            ReleaseMutex(mutex);
            CloseHandle(mutex);
            return answer;
        });
    }
    static bool waitFor(const std::function<bool()>& condition) {
        // The limit is 20 seconds of std::chrono::steady_clock time; the condition is tested once
        // more at the end, so a late success still counts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return condition();
    }
    HMODULE resourceModule = nullptr, bitmapModule = nullptr;
};

TEST_F(EntryIconDlg, ThePictureAlternatesAndOkAnswers) {
    // Set before the dialog opens, so that its animation moves only when the test advances the
    // clock.
    vkr::clock::setVirtual(true);
    CEntryIconDlg dialog;
    auto answer = ask(dialog, u"Sim");
    HWND window = robot::waitForDialog(CEntryIconDlg::kTemplate);
    ASSERT_TRUE(window);
    EXPECT_EQ(robot::text(robot::item(window, CEntryIconDlg::kMessage)),
              u"Show the printer's status icon in the notification area?");
    EXPECT_TRUE(waitFor([&] { return dialog.m_picture.m_bitmapId == 501; }));
    // 501 shows without any advance; each further period then flips the picture, giving 500, 501,
    // 500.
    for (int frame : {500, 501, 500}) {
        vkr::clock::advance(CEntryIconDlg::kPeriodMs);
        EXPECT_TRUE(waitFor([&] { return dialog.m_picture.m_bitmapId == frame; })) << frame;
    }
    ASSERT_TRUE(robot::click(robot::item(window, IDOK)));
    EXPECT_EQ(PrefsMachine::answer(answer), IDOK);
    // Once the question is answered the printer's mutex is gone, so another could be asked.
    EXPECT_FALSE(CEntryIconDlg::MultiEntryIconDlgCheck(u"Sim"));
}

TEST_F(EntryIconDlg, OneQuestionPerPrinterAndConnectionsGetTheirsToo) {
    CEntryIconDlg first, again, other, connection;
    auto a = ask(first, u"Sim");
    HWND window = robot::waitForDialog(CEntryIconDlg::kTemplate);
    ASSERT_TRUE(window);
    EXPECT_TRUE(CEntryIconDlg::MultiEntryIconDlgCheck(u"Sim"));
    EXPECT_FALSE(CEntryIconDlg::MultiEntryIconDlgCheck(nullptr));
    auto b = ask(again, u"Sim");
    // The second question for the same printer ends with -1 before DoModal, so it never opens a
    // window.
    EXPECT_EQ(PrefsMachine::answer(b), -1);
    auto c = ask(other, u"Other");
    auto d = ask(connection, u"\\\\HOST2\\P1");
    // The two threads reach their mutexes in their own time, hence the wait instead of a direct
    // check.
    EXPECT_TRUE(waitFor([] {
        return CEntryIconDlg::MultiEntryIconDlgCheck(u"Other") && CEntryIconDlg::MultiEntryIconDlgCheck(u"\\\\HOST2\\P1");
    }));
    // A backslash in a kernel object name separates a namespace prefix, so the connection's
    // backslashes have to become slashes for the mutex to be created.
    EXPECT_EQ(CEntryIconDlg::MutexName(u"\\\\HOST2\\P1"), u"ENTRY_ICON_DLG_MUOBJNAME_//HOST2/P1");
    HANDLE named = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"ENTRY_ICON_DLG_MUOBJNAME_//HOST2/P1");
    EXPECT_TRUE(named);
    if (named)
        CloseHandle(named);
    // Three questions at once; Escape answers Cancel.
    std::vector<HWND> open;
    EXPECT_TRUE(waitFor([&] {
        // Collected afresh on each poll, so handles from an incomplete round do not add up. Three
        // are expected: "Sim", "Other" and the connection, as the repeated question was refused.
        open.clear();
        for (const auto& w : robot::windows())
            if (w.templateId == int(CEntryIconDlg::kTemplate) && w.visible)
                open.push_back(w.handle);
        return open.size() == 3;
    }));
    for (HWND w : open)
        robot::key(w, VK_ESCAPE);
    EXPECT_EQ(PrefsMachine::answer(a), IDCANCEL);
    EXPECT_EQ(PrefsMachine::answer(c), IDCANCEL);
    EXPECT_EQ(PrefsMachine::answer(d), IDCANCEL);
}

} // namespace
