// The progress dialog, the main frame's messages and the communicating dialog inside this process, with
// a manager table of the test's own and virtual time.
#include "c_comm_state_dlg.h"
#include "c_executing_dlg.h"
#include "c_main_frame.h"
#include "calibrix_app.h"
#include "host_messages.h"
#include "host_settings.h"
#include "resource.h"

#include <gtest/gtest.h>
#include <vkr/clock.h>
#include <vkr/robot.h>
#include <vkr/testing/machine.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

std::atomic<int> gCheckPortCalls{0}, gApplyCalls{0};
std::atomic<int32_t> gCheckPortAnswer{0};
HANDLE gApplyRelease = nullptr; // when set, the apply waits for it
std::atomic<bool> gSawVisibleDialog{false};
std::atomic<int> gSizesHeard{0};

int32_t searchPort(LPCWSTR, LPCWSTR, int32_t) {
    return 0;
}
int32_t checkPort(int32_t) {
    ++gCheckPortCalls;
    return gCheckPortAnswer;
}
int32_t updateCalibrix() {
    ++gApplyCalls;
    for (const auto& w : vkr::robot::windows())
        if (w.templateId == IDD_EXECUTING && w.visible)
            gSawVisibleDialog = true;
    if (gApplyRelease)
        WaitForSingleObject(gApplyRelease, 60000);
    return 7;
}

// Virtual time that runs ahead of the real one while a dialog waits for its ticks.
class FastClock {
public:
    explicit FastClock(uint64_t msPerMs) {
        vkr::clock::setVirtual(true);
        runner_ = std::thread([this, msPerMs] {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                vkr::clock::advance(msPerMs);
            }
        });
    }
    ~FastClock() {
        stop_ = true;
        runner_.join();
        vkr::clock::setVirtual(false);
    }

private:
    std::atomic<bool> stop_{false};
    std::thread runner_;
};

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        folder = m.path(u"C:\\Calibrix\\");
        std::filesystem::create_directories(folder);
        SetHostProgramFolder(u"C:\\Calibrix\\");
        app = std::make_unique<CCalibrix>();
        app->ManagerTable = std::make_unique<ManagerEntryTable>();
        *app->ManagerTable = ManagerEntryTable{};
        app->ManagerTable->loaded = 1;
        app->ManagerTable->SearchPort = searchPort;
        app->ManagerTable->CheckPort = checkPort;
        app->ManagerTable->UpdateCalibrix = updateCalibrix;
        gCheckPortCalls = gApplyCalls = 0;
        gCheckPortAnswer = 0;
        gSawVisibleDialog = false;
    }
    void TearDown() override {
        app->ManagerTable.reset();
        app.reset();
    }
    void searchTime(const char* value) {
        std::ofstream(folder / "Setting.ini") << "[Search]\r\nSearchTime=" << value << "\r\n";
    }
    vkr::testing::Machine m;
    std::filesystem::path folder;
    std::unique_ptr<CCalibrix> app;
};

} // namespace

TEST_F(Host, TheSearchWaitsItsTimeInTicksAndEndsWithMinus101) {
    gCheckPortAnswer = -103;
    for (auto [value, ticks] : {std::pair{"2", 10}, {"301", 10}, {"3", 3}}) {
        searchTime(value);
        gCheckPortCalls = 0;
        FastClock clock(20);
        EXPECT_EQ(RunSearchOperation(nullptr, u"USB001", nullptr, 1), -101) << value;
        EXPECT_EQ(gCheckPortCalls, ticks) << value;
    }
    gCheckPortAnswer = -104;
    gCheckPortCalls = 0;
    FastClock clock(20);
    EXPECT_EQ(RunSearchOperation(nullptr, u"USB001", nullptr, 1), -104);
    EXPECT_EQ(gCheckPortCalls, 1);
}

TEST_F(Host, AnOperationThatEndsAtOnceStillShowsTheDialogAboutASecond) {
    vkr::clock::setVirtual(true);
    const uint64_t start = vkr::clock::nowMs();
    std::atomic<bool> done{false};
    std::thread advance([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            vkr::clock::advance(10);
        }
    });
    EXPECT_EQ(RunApplyOperation(), 7);
    done = true;
    advance.join();
    EXPECT_GE(vkr::clock::nowMs() - start, 1000u);
    vkr::clock::setVirtual(false);
}

TEST_F(Host, TheQuietDialogIsNeverVisibleYetReturns) {
    app->QuietMode = true;
    gApplyRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> seen{false};
    std::thread watch([&] {
        vkr::robot::Query q;
        q.templateId = IDD_EXECUTING;
        q.visibleOnly = false;
        HWND dlg = vkr::robot::waitFor(q);
        EXPECT_NE(dlg, nullptr);
        for (int i = 0; i < 100; ++i, Sleep(5))
            seen = seen || vkr::robot::info(dlg).visible;
        SetEvent(gApplyRelease);
    });
    EXPECT_EQ(RunApplyOperation(), 7);
    watch.join();
    CloseHandle(gApplyRelease);
    gApplyRelease = nullptr;
    EXPECT_FALSE(seen);
    EXPECT_EQ(gApplyCalls, 1);
}

TEST_F(Host, EnterEscapeAndTheSystemCloseDoNotEndTheProgressDialog) {
    gApplyRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread user([&] {
        HWND dlg = vkr::robot::waitForDialog(IDD_EXECUTING);
        ASSERT_NE(dlg, nullptr);
        vkr::robot::key(dlg, VK_RETURN);
        vkr::robot::key(dlg, VK_ESCAPE);
        PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        vkr::robot::close(dlg);
        Sleep(300);
        EXPECT_TRUE(vkr::robot::visible(dlg)) << "still running";
        SetEvent(gApplyRelease);
    });
    EXPECT_EQ(RunApplyOperation(), 7);
    user.join();
    CloseHandle(gApplyRelease);
    gApplyRelease = nullptr;
}

TEST_F(Host, TheFramesMessagesAndItsSize) {
    // The panes close the window without a language file.
    std::filesystem::create_directories(folder / "LANG");
    std::ofstream(folder / "LANG" / "0409.DAT", std::ios::binary) << "[COMMON]\r\nSTR_060_00=Apply Settings\r\n";
    lstrcpynW(app->SharedBlock.LanguageFolder, u"C:\\Calibrix\\LANG", 260);
    app->SharedBlock.LanguageId = 0x0409;
    app->SharedBlock.PluginDataMgr = app->PluginDataMgr.get();
    CSingleDocTemplate tmpl(IDR_MAINFRAME, RUNTIME_CLASS(CUtlDoc), RUNTIME_CLASS(CMainFrame),
                            RUNTIME_CLASS(CUtilDummyView));
    ASSERT_NE(tmpl.OpenDocumentFile(nullptr), nullptr);
    auto* frame = dynamic_cast<CMainFrame*>(app->m_pMainWnd);
    ASSERT_NE(frame, nullptr);
    HWND h = frame->m_hWnd;
    CRect r;
    ::GetWindowRect(h, &r);
    EXPECT_EQ(r.Size(), CSize(912, 684));
    EXPECT_EQ(::GetMenu(h), nullptr);
    EXPECT_FALSE(frame->GetStyle() & (WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_NE(::GetPropW(h, u"VK-R2210_UTILITY_VK-R2210"), nullptr);
    // The page area is the form of template 101; a page inside it hears of every size change.
    CUtilDummyView* area = frame->PageArea();
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(vkr::robot::info(area->m_hWnd).dialog);
    EXPECT_TRUE(vkr::robot::info(area->m_hWnd).visible);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = u"SizeProbe";
    wc.lpfnWndProc = [](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_SIZE && lp == MAKELPARAM(300, 200))
            ++gSizesHeard;
        return DefWindowProcW(w, msg, wp, lp);
    };
    RegisterClassExW(&wc);
    HWND page = ::CreateWindowExW(0, u"SizeProbe", u"", WS_CHILD, 0, 0, 5, 5, area->m_hWnd, nullptr, nullptr,
                                  nullptr);
    ::CreateWindowExW(0, u"SizeProbe", u"", WS_CHILD, 0, 0, 5, 5, page, nullptr, nullptr, nullptr);
    ::SendMessageW(area->m_hWnd, WM_SIZE, 0, MAKELPARAM(300, 200));
    EXPECT_EQ(gSizesHeard, 2) << "the page and the window inside it";
    frame->m_menuWidth = 200;
    frame->m_menuHeight = 500;
    frame->LayoutPanes();
    CRect pane;
    ::GetWindowRect(frame->MenuPane()->m_hWnd, &pane);
    EXPECT_EQ(pane.Width(), 200);

    RECT drag{10, 10, 510, 310};
    ::SendMessageW(h, WM_SIZING, 8 /* the bottom right corner */, (LPARAM)&drag);
    EXPECT_EQ(CRect(drag), CRect(10, 10, 922, 694));

    EXPECT_EQ(::SendMessageW(h, UWM_COMM_DIALOG_CLOSE, 0, 0), -1) << "no dialog shown";
    EXPECT_EQ(::SendMessageW(h, UWM_RUN_APPLY, 0, 0), 1);
    EXPECT_EQ(gApplyCalls, 1);
    int result = 0;
    EXPECT_EQ(::SendMessageW(h, UWM_RUN_APPLY, (WPARAM)&result, 0), 1);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(::SendMessageW(h, UWM_SET_VIEW_CONTEXT, 19, 0), 1);
    EXPECT_EQ(app->HelpContextId, 19);

    // The communicating dialog: hidden when made, a lower progress refused, invisible for work done
    // before its delay and closed at the next progress tick.
    HWND comm = (HWND)::SendMessageW(h, UWM_COMM_DIALOG_SHOW, 0, 0);
    ASSERT_NE(comm, nullptr);
    EXPECT_FALSE(::IsWindowVisible(comm));
    EXPECT_EQ(vkr::robot::text(comm), u"Communicating with the printer");
    EXPECT_EQ(::SendMessageW(comm, UWM_COMM_DIALOG_PROGRESS, 50, 0), 0);
    EXPECT_EQ(::SendMessageW(comm, UWM_COMM_DIALOG_PROGRESS, 40, 0), -1);
    HANDLE done = CreateEventW(nullptr, TRUE, TRUE, nullptr),
           progress = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CommStateRequest request{&done, &progress, 5000};
    std::atomic<bool> finished{false}, seen{false};
    std::thread watch([&] {
        while (!finished) {
            seen = seen || ::IsWindowVisible(comm);
            Sleep(5);
        }
    });
    EXPECT_EQ(::SendMessageW(h, UWM_COMM_DIALOG_CLOSE, (WPARAM)&request, 0), 0);
    finished = true;
    watch.join();
    EXPECT_FALSE(seen);
    EXPECT_FALSE(::IsWindow(comm));
    EXPECT_TRUE(::IsWindowEnabled(h));
    CloseHandle(done);
    CloseHandle(progress);
    frame->DestroyWindow();
}
