// The preview library's entry points as the host calls them, and the application's colour palette rule.
#include "preview_app.h"

#include "main_frame.h"
#include "small_dialogs.h"
#include "vkr/clock.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/resources.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Drives the preview by two routes: the fixture loads the built library and calls its exported
// entry points as a host would, while other tests use the application object and dialogs linked
// into this process. The host callbacks write into the record behind g_host, which must be set
// before a frame can call them. start() and DoModal block in a message loop, so user actions come
// from a second thread or from a message posted beforehand. Further tests read the language
// libraries as resource files and check the placement and palette arithmetic.
std::u16string outPath(const char16_t* file) {
    return vkr::toUtf16(vkr::testing::outDir().string()) + u"/" + file;
}

// The host's side: records the calls the frame makes.
struct HostRecord {
    std::vector<int32_t> states;
    int cancels = 0;
    uint64_t context = 0;
    std::vector<int32_t> abandoned;
};
// The callbacks are plain function pointers and cannot capture anything, so they reach the current
// test's record through this pointer. It must point to a live record while a frame can call the
// host.
HostRecord* g_host = nullptr;

PreviewHostCallbacks hostTable() {
    PreviewHostCallbacks t{};
    t.setPreviewState = [](HostContext c, int32_t choice) {
        g_host->context = c;
        g_host->states.push_back(choice);
    };
    t.cancelRender = [](HostContext) { ++g_host->cancels; };
    t.abandonPreview = [](HostContext, int32_t a, int32_t b, int32_t c, int32_t d) {
        g_host->abandoned = {a, b, c, d};
        return 1;
    };
    return t;
}

using VersionFn = int32_t (*)();
using InitFn = HWND (*)(uint64_t, const PreviewHostCallbacks*, int32_t, const WCHAR*, const WCHAR*);
using StartFn = void (*)();

class PreviewEntries : public ::testing::Test {
protected:
    void SetUp() override {
        g_host = &host;
        // The library has its own copy of the preview, so state set through PreviewApp() in this
        // process does not reach it.
        pane = LoadLibraryW(outPath(u"Previewpane.dll").c_str());
        ASSERT_NE(pane, nullptr);
        version = reinterpret_cast<VersionFn>(GetProcAddress(pane, "GetDLLVersion"));
        init = reinterpret_cast<InitFn>(GetProcAddress(pane, "InitPreview"));
        start = reinterpret_cast<StartFn>(GetProcAddress(pane, "StartPreview"));
        ASSERT_TRUE(version && init && start);
    }
    void TearDown() override {
        if (pane)
            FreeLibrary(pane);
        g_host = nullptr;
    }

    vkr::testing::Machine machine;
    HostRecord host;
    // The library gets the address of this table. As a member of the fixture it outlives the
    // frames that a test opens.
    PreviewHostCallbacks table = hostTable();
    HMODULE pane = nullptr;
    VersionFn version = nullptr;
    InitFn init = nullptr;
    StartFn start = nullptr;
    const std::u16string ui = outPath(u"UitextE.dll"), second = outPath(u"Uipictures.dll");

    HWND open(int32_t options = 0) { return init(42, &table, options, ui.c_str(), second.c_str()); }
    // Runs the preview while the robot plays the user on another thread.
    template <typename F> void runWith(F&& user) {
        // start() returns only when the preview has ended, so the user's actions need a thread of
        // their own, started first. The join makes sure that no action is still running when the
        // test checks the results.
        std::thread robot(user);
        start();
        robot.join();
    }
};

// The close box asks whether to print; only "Yes" prints.
TEST_F(PreviewEntries, ClosingAsksWhetherToPrint) {
    const struct {
        const char* name;
        int answer; // 0: close box of the question
        int32_t state;
    } cases[] = {{"yes", IDOK, 1}, {"no", IDCANCEL, 0}, {"close box", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = {};
        HWND frame = open();
        ASSERT_NE(frame, nullptr);
        // Posted, not sent: the message waits in the queue until start() runs the loop. Sending it
        // would open the question at once on this thread, before the robot exists to answer it.
        PostMessageW(frame, WM_CLOSE, 0, 0);
        runWith([&] {
            HWND question = vkr::robot::waitForDialog(32025);
            ASSERT_NE(question, nullptr) << vkr::robot::dump();
            EXPECT_EQ(vkr::robot::text(vkr::robot::item(question, IDOK)), u"Yes");
            if (c.answer)
                vkr::robot::click(vkr::robot::item(question, c.answer));
            else
                vkr::robot::close(question);
        });
        EXPECT_EQ(host.states, std::vector<int32_t>{c.state});
        EXPECT_FALSE(IsWindow(frame));
        // Nothing is left in the host thread's queue to end its own loop.
        MSG m;
        EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    }
}

TEST_F(PreviewEntries, FrameKeepsItsMinimumSizeAndAbandonsAtSessionEnd) {
    HWND frame = open();
    ASSERT_NE(frame, nullptr);
    const struct {
        WPARAM edge;
        RECT in, out;
    } cases[] = {
        {1 /* left */, {200, 0, 250, 300}, {150, 0, 250, 300}},
        {2 /* right */, {200, 0, 250, 300}, {200, 0, 300, 300}},
        {5 /* top right */, {200, 0, 250, 300}, {200, 0, 300, 300}},
        {3 /* top */, {0, 200, 300, 230}, {0, 130, 300, 230}},
        {7 /* bottom left */, {200, 200, 220, 230}, {120, 200, 220, 300}},
        {6 /* bottom */, {0, 0, 400, 400}, {0, 0, 400, 400}},
    };
    for (const auto& c : cases) {
        RECT r = c.in;
        // The frame corrects the proposed rectangle in place. At least 100 x 100 must remain, and
        // only the dragged edges move: for a width of 50, the left edge goes to 250 - 100 = 150 or
        // the right edge to 200 + 100 = 300. The 400 x 400 case is large enough and stays as it
        // is.
        SendMessageW(frame, WM_SIZING, c.edge, LPARAM(&r));
        EXPECT_TRUE(EqualRect(&r, &c.out)) << c.edge << ": " << r.left << "," << r.top << "," << r.right << ","
                                           << r.bottom;
    }
    SendMessageW(frame, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(host.abandoned, (std::vector<int32_t>{0, 0, 0, 0}));
    // The frame has to end before TearDown unloads the library that holds its code.
    PostMessageW(frame, 1045, 0, 0);
    start();
}

TEST_F(PreviewEntries, MissingResourceLibraryMakesNoFrameAndStartReturnsAtOnce) {
    EXPECT_EQ(version(), 200);
    const std::u16string missing = outPath(u"NoSuchLibrary.dll");
    const struct {
        const WCHAR* ui;
        const WCHAR* second;
    } cases[] = {{ui.c_str(), u""}, {missing.c_str(), second.c_str()}, {u"", u""}, {ui.c_str(), missing.c_str()}};
    for (const auto& c : cases) {
        EXPECT_EQ(init(7, &table, 0, c.ui, c.second), nullptr);
        start();
    }
    EXPECT_TRUE(host.states.empty());
    EXPECT_EQ(version(), 200);
}

TEST_F(PreviewEntries, FrameStartsHiddenWithTitleAndEndsThroughTheCloseMessage) {
    for (int32_t options : {0, 1}) {
        SCOPED_TRACE(options);
        host = {};
        // A context with different upper and lower halves shows that all 64 bits come back through
        // the callback.
        HWND frame = init(0x1122334455667788ull, &table, options, ui.c_str(), second.c_str());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(version(), 200);
        EXPECT_FALSE(IsWindowVisible(frame));
        WCHAR title[128] = {};
        GetWindowTextW(frame, title, 128);
        EXPECT_EQ(std::u16string(title), u"ORVEX Print Preview -");
        // Without watermark functions the menu has no Watermark popup and offers the poster item.
        HMENU menu = GetMenu(frame);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(GetMenuItemCount(menu), options ? 5 : 6);
        // GetMenuState gives -1 for a missing command. Each check compares two truth values: 32085
        // must be absent exactly with option 1, and 32078 exactly with option 0.
        EXPECT_EQ(GetMenuState(menu, 32085, MF_BYCOMMAND) == UINT(-1), options == 1);
        EXPECT_EQ(GetMenuState(menu, 32078, MF_BYCOMMAND) == UINT(-1), options == 0);
        // The host sends the close message when the job ends; the preview then does not print.
        PostMessageW(frame, 1045, 0, 0);
        start();
        EXPECT_FALSE(IsWindow(frame));
        ASSERT_EQ(host.states, std::vector<int32_t>{0});
        EXPECT_EQ(host.context, 0x1122334455667788ull);
        EXPECT_EQ(host.cancels, 1);
        // A second start without a new frame returns at once.
        start();
        EXPECT_EQ(host.states.size(), 1u);
    }
}

// Every language library carries the preview's menus, accelerators, dialogs and command strings.
LRESULT CALLBACK recordCommand(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    // An accelerator's WM_COMMAND carries the command in the low word and 1 in the high word, so
    // only the low word is kept. The window's user data holds it for the test to read back.
    if (message == WM_COMMAND)
        SetWindowLongPtrW(w, GWLP_USERDATA, LOWORD(wp));
    return DefWindowProcW(w, message, wp, lp);
}

TEST(PreviewResources, EveryLanguageLibraryHoldsThePreviewResources) {
    vkr::testing::Machine machine;
    WNDCLASSW c{};
    c.lpfnWndProc = recordCommand;
    c.lpszClassName = u"PreviewAcceleratorProbe";
    RegisterClassW(&c);
    const UINT commands[] = {57607, 32086, 32091, 32092, 32071, 32073, 32076, 32074, 32075, 32077, 32090, 32079,
                             32078, 32080, 32081, 32089, 32083, 32084, 32085, 57643, 32126, 32127, 32087};
    for (const char16_t* file : {u"UitextE.dll", u"UitextJ.dll", u"UitextC.dll", u"UitextT.dll"}) {
        SCOPED_TRACE(vkr::toUtf8(file));
        HMODULE h = LoadLibraryExW(outPath(file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(h, nullptr);
        for (UINT id : {32022u, 32023u, 32025u, 32028u})
            EXPECT_NE(FindResourceW(h, MAKEINTRESOURCEW(id), RT_DIALOG), nullptr) << id;
        // The page view's cursors: one 32 x 32 image each with its hot spot.
        for (auto [id, hotX, hotY] : {std::tuple{32014u, 15, 14}, std::tuple{32029u, 15, 15}}) {
            HRSRC group = FindResourceW(h, MAKEINTRESOURCEW(id), RT_GROUP_CURSOR);
            ASSERT_NE(group, nullptr) << id;
            const auto* dir = static_cast<const uint8_t*>(LockResource(LoadResource(h, group)));
            // A cursor group is a 6-byte header followed by 14-byte entries, so one entry needs 20
            // bytes.
            ASSERT_GE(SizeofResource(h, group), 6u + 14u);
            EXPECT_EQ(dir[2] | dir[3] << 8, 2); // cursors
            EXPECT_EQ(dir[6], 32);
            // The last word of the first entry, at 6 + 12 = 18, is the resource number of the
            // image itself.
            const uint16_t image = uint16_t(dir[6 + 12] | dir[6 + 13] << 8);
            HRSRC cursor = FindResourceW(h, MAKEINTRESOURCEW(image), RT_CURSOR);
            ASSERT_NE(cursor, nullptr) << id;
            const auto* c = static_cast<const uint8_t*>(LockResource(LoadResource(h, cursor)));
            // A cursor image starts with its hot spot, two little-endian words ahead of the
            // bitmap.
            EXPECT_EQ(c[0] | c[1] << 8, hotX) << id;
            EXPECT_EQ(c[2] | c[3] << 8, hotY) << id;
        }
        for (UINT id : {32012u, 32031u, 32032u}) {
            HMENU m = LoadMenuW(h, MAKEINTRESOURCEW(id));
            EXPECT_NE(m, nullptr) << id;
            DestroyMenu(m);
        }
        WCHAR text[256];
        for (UINT id : commands) {
            ASSERT_GT(LoadStringW(h, id, text, 256), 0) << id;
            EXPECT_NE(std::u16string(text).find(u'\n'), std::u16string::npos) << id; // prompt and tool tip
        }
        for (UINT id = 32096; id <= 32102; ++id)
            EXPECT_GT(LoadStringW(h, id, text, 256), 0) << id;
        ASSERT_GT(LoadStringW(h, 32096, text, 256), 0);
        EXPECT_EQ(std::u16string(text), u"ORVEX Print Preview");
        // The page view's notice and edge labels, and the list's texts; at most 128 characters.
        for (UINT id : {32093u, 32095u, 32107u, 32108u, 32109u, 32110u, 32111u, 32114u, 32115u}) {
            const int n = LoadStringW(h, id, text, 256);
            EXPECT_GT(n, 0) << id;
            EXPECT_LE(n, 128) << id;
        }
        if (std::u16string_view(file) == u"UitextE.dll")
            for (auto [id, english] : {std::pair{32093u, u"Print Preview"}, std::pair{32107u, u"Top of Page"},
                                       std::pair{32108u, u"Bottom of Page"}, std::pair{32109u, u"Continued"},
                                       std::pair{32115u, u"flap"}}) {
                LoadStringW(h, id, text, 256);
                EXPECT_EQ(std::u16string(text), english) << id;
            }

        // Insert adds and Delete removes the selected pages.
        HACCEL keys = LoadAcceleratorsW(h, MAKEINTRESOURCEW(32012));
        ASSERT_NE(keys, nullptr);
        HWND probe = CreateWindowExW(0, u"PreviewAcceleratorProbe", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
        for (auto [key, command] : {std::pair{VK_INSERT, 32084}, std::pair{VK_DELETE, 32083}}) {
            // Cleared first, so that a command left from the previous key cannot pass the check.
            SetWindowLongPtrW(probe, GWLP_USERDATA, 0);
            MSG m{probe, WM_KEYDOWN, WPARAM(key), 0, 0, {}};
            // TranslateAcceleratorW sends the command straight to the window procedure, so the
            // user data is set when it returns and no message loop is needed.
            EXPECT_TRUE(TranslateAcceleratorW(probe, keys, &m));
            EXPECT_EQ(GetWindowLongPtrW(probe, GWLP_USERDATA), command);
        }
        DestroyWindow(probe);
        DestroyAcceleratorTable(keys);
        FreeLibrary(h);
    }
}

// Go To closes only on a page number of the document; everything else selects the text for a new try.
TEST(PreviewDialogs, GoToTakesOnlyAPageOfTheDocument) {
    vkr::testing::Machine machine;
    HMODULE ui = LoadLibraryExW(outPath(u"UitextE.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(ui, nullptr);
    // MFC looks for dialog templates in the module set here. The handle goes back to null before
    // the library is freed, so that no later lookup uses an unloaded module.
    AfxSetResourceHandle(ui);
    CGotoDialog dialog(5);
    std::thread user([] {
        HWND d = vkr::robot::waitForDialog(32028);
        ASSERT_NE(d, nullptr);
        HWND edit = vkr::robot::item(d, 32046);
        // The focus starts in the edit: a key press lands there.
        vkr::robot::key(d, '7');
        EXPECT_EQ(vkr::robot::text(edit), u"7");
        // The dialog accepts 1 to 5, so 0 and 6 lie just outside. 99999999999 does not fit in 32
        // bits, and 3x would pass as page 3 if trailing characters were ignored.
        for (const char16_t* bad : {u"", u"0", u"abc", u"6", u"99999999999", u"3x"}) {
            SCOPED_TRACE(vkr::toUtf8(bad));
            SetWindowTextW(edit, bad);
            // The selection is cleared first, so the full selection found afterwards must come
            // from the refused attempt.
            SendMessageW(edit, EM_SETSEL, 0, 0);
            ASSERT_TRUE(vkr::robot::click(vkr::robot::item(d, 32047)));
            ASSERT_TRUE(IsWindowVisible(d));
            DWORD from = 1, to = 0;
            SendMessageW(edit, EM_GETSEL, WPARAM(&from), LPARAM(&to));
            EXPECT_EQ(from, 0u);
            EXPECT_EQ(to, DWORD(std::u16string(bad).size()));
        }
        SetWindowTextW(edit, u"5");
        vkr::robot::click(vkr::robot::item(d, 32047));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    user.join();
    EXPECT_EQ(dialog.m_page, 5);
    AfxSetResourceHandle(nullptr);
    FreeLibrary(ui);
}

TEST(PreviewDialogs, PlacementIsAThirdOfTheReferenceWithinTrackSizesAndOnScreen) {
    const POINT minTrack{100, 100}, maxTrack{300, 300};
    const SIZE screen{1920, 1080};
    // The result is a square whose side is a third of the reference's width, kept within 100 to
    // 300, set into the reference's top right corner and then pushed onto the screen. Out on the
    // left, 530 / 3 gives 176, and the left edge 30 - 176 = -146 becomes 0. Out at the bottom,
    // 1000 + 300 passes 1080, so the top becomes 780.
    const struct {
        const char* name;
        RECT reference, placed;
    } cases[] = {
        {"wide reference", {0, 0, 900, 600}, {600, 0, 900, 300}},
        {"a third", {100, 50, 700, 650}, {500, 50, 700, 250}},
        {"narrow reference", {0, 0, 150, 600}, {50, 0, 150, 100}},
        {"out on the right", {1800, 0, 2100, 500}, {1820, 0, 1920, 100}},
        {"out on the left", {-500, 0, 30, 500}, {0, 0, 176, 176}},
        {"out at the top", {0, -50, 900, 500}, {600, 0, 900, 300}},
        {"out at the bottom", {0, 1000, 900, 1500}, {600, 780, 900, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RECT r = PlaceOverReference(c.reference, minTrack, maxTrack, screen);
        EXPECT_TRUE(EqualRect(&r, &c.placed)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

// A dialog over the page view with the magnifier's track sizes.
struct OverView : CPreviewDialog {
    OverView() : CPreviewDialog(nullptr, 32023, nullptr, 2) { maxTrack_ = POINT{300, 300}; }
};

TEST(PreviewDialogs, DialogOverTheViewOpensTopRightAndFollowsOnlyMoves) {
    vkr::testing::Machine machine;
    HMODULE ui = LoadLibraryExW(outPath(u"UitextE.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(ui, nullptr);
    AfxSetResourceHandle(ui);
    auto* dialog = new OverView;
    const RECT reference{50, 40, 950, 640};
    ASSERT_TRUE(dialog->CreateOver(nullptr, reference, 32023));
    // The handle is kept apart because the dialog object is deleted with its window. After the
    // cancel command below, the dialog pointer must not be used any more.
    HWND h = dialog->m_hWnd;
    RECT r;
    GetWindowRect(h, &r);
    const RECT expected{650, 40, 950, 340};
    EXPECT_TRUE(EqualRect(&r, &expected)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;

    const RECT moved{70, 30, 970, 630};
    // The reference keeps its 900 x 600 size and shifts by 20 and -10. The dialog shifts by the
    // same amount: left 650 becomes 670 and top 40 becomes 30.
    dialog->Follow(moved, FALSE);
    GetWindowRect(h, &r);
    const RECT afterMove{670, 30, 970, 330};
    EXPECT_TRUE(EqualRect(&r, &afterMove));
    // A minimized frame and a resize leave the dialog where it is; a resize still becomes the reference.
    dialog->Follow(RECT{0, 0, 900, 600}, TRUE);
    const RECT resized{70, 30, 800, 500};
    dialog->Follow(resized, FALSE);
    GetWindowRect(h, &r);
    EXPECT_TRUE(EqualRect(&r, &afterMove));
    EXPECT_TRUE(EqualRect(&dialog->referenceRect(), &resized));

    // Escape or the close box destroys it; the object goes with its window.
    SendMessageW(h, WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(IsWindow(h));
    AfxSetResourceHandle(nullptr);
    FreeLibrary(ui);
}

TEST(PreviewDialogs, LoadingNoticeIsCentredInItsParent) {
    vkr::testing::Machine machine;
    HMODULE ui = LoadLibraryExW(outPath(u"UitextE.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(ui, nullptr);
    AfxSetResourceHandle(ui);
    HWND parent = CreateWindowExW(0, u"Static", u"", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr, nullptr,
                                  nullptr, nullptr);
    CWnd view;
    // The CWnd only borrows this window. Detach has to come before the CWnd goes out of scope,
    // since its destructor would destroy a window that is still attached.
    view.Attach(parent);
    CSplashWnd splash;
    ASSERT_TRUE(splash.Create(32022, &view));
    RECT client, r;
    GetClientRect(parent, &client);
    GetWindowRect(splash.m_hWnd, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    // The sum of two opposite edges is twice the centre, so comparing sums avoids rounding. A
    // difference of 1 is half a pixel, which cannot be avoided when one width is odd and the other
    // even.
    EXPECT_LE(std::abs((r.left + r.right) - (client.left + client.right)), 1);
    EXPECT_LE(std::abs((r.top + r.bottom) - (client.top + client.bottom)), 1);
    splash.DestroyWindow();
    view.Detach();
    DestroyWindow(parent);
    AfxSetResourceHandle(nullptr);
    FreeLibrary(ui);
}

// Printing hands the line scale to the host, retrying a busy host 50 ms apart at most ten times, and
// prints in any case.
std::vector<uint64_t> g_scaleCalls;
// The number of the call that the host accepts, counted from 1. 0 matches no call, so the host
// stays busy throughout.
int32_t g_scaleAcceptedAt = 0;

TEST(PreviewFrame, PrintingRetriesTheLineScaleThenPrints) {
    vkr::testing::Machine machine;
    HostRecord record;
    g_host = &record;
    PreviewHostCallbacks table = hostTable();
    table.setLineScale = [](HostContext, int32_t value) -> int32_t {
        EXPECT_EQ(value, 0); // the print-feed-position flag starts off
        g_scaleCalls.push_back(vkr::clock::nowMs());
        return int32_t(g_scaleCalls.size()) == g_scaleAcceptedAt ? 1 : 0;
    };
    const std::u16string ui = outPath(u"UitextE.dll"), second = outPath(u"Uipictures.dll");
    std::vector<uint8_t> data(kPageDataSize, 0);
    PreviewApp().document().AddPage(new CPage(1, data.data(), 0));
    // Waiting now depends on advance() instead of real time, so the pauses between attempts cost
    // the test little.
    vkr::clock::setVirtual(true);
    for (int32_t acceptedAt : {1, 4, 0}) {
        SCOPED_TRACE(acceptedAt);
        g_scaleCalls.clear();
        g_scaleAcceptedAt = acceptedAt;
        record = {};
        ASSERT_NE(PreviewApp().InitPreview(9, &table, 0, ui.c_str(), second.c_str()), nullptr);
        std::atomic<bool> done{false};
        // OnPrintDocument waits on the test's own thread, so the clock has to be moved from
        // another one until it returns.
        std::thread clock([&] {
            while (!done) {
                vkr::clock::advance(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        PreviewApp().frame()->OnPrintDocument();
        done = true;
        clock.join();
        // Acceptance at call 1 or 4 gives that many calls; with 0 the attempts stop at ten.
        EXPECT_EQ(g_scaleCalls.size(), size_t(acceptedAt ? acceptedAt : 10));
        // Only a lower bound is checked, since the clock moves on its own thread and a gap may
        // come out longer than 50 ms.
        for (size_t i = 1; i < g_scaleCalls.size(); ++i)
            EXPECT_GE(g_scaleCalls[i] - g_scaleCalls[i - 1], 50u);
        EXPECT_EQ(record.states, std::vector<int32_t>{1});
        // MFC ends the message loop when the window in m_pMainWnd is destroyed. Clearing the
        // pointer first keeps a quit message from reaching the next round or a later test.
        PreviewApp().m_pMainWnd = nullptr;
        PreviewApp().frame()->DestroyWindow();
    }
    vkr::clock::setVirtual(false);
    g_host = nullptr;
}

TEST(PreviewApplication, NoColourPaletteOnDeepScreens) {
    vkr::testing::Machine machine;
    HDC screen = GetDC(nullptr);
    // The null palette expected below depends on this depth, so the test stops here if the screen
    // has another one.
    ASSERT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(PreviewApp().InitInstance());
    EXPECT_EQ(PreviewApp().colourPalette(), nullptr);
    EXPECT_EQ(PreviewApp().GetZoom(), 0);
    EXPECT_NE(PreviewApp().imagesDelivered(), nullptr);
    PreviewApp().ExitInstance();
    EXPECT_EQ(PreviewApp().imagesDelivered(), nullptr);
}

// Three bits of red, three of green, two of blue spread over the full range.
TEST(PreviewApplication, PaletteEntriesSpreadTheIndexBits) {
    // The index is read as RRRGGGBB, and each field is scaled to 255 with the fraction dropped.
    // 0x25 is 001 001 01, so red and green are 255 / 7 = 36 and blue is 255 / 3 = 85. 0x4A doubles
    // each field: 510 / 7 gives 72, not 73, and blue is 170.
    const struct {
        int index;
        BYTE red, green, blue;
    } cases[] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {0xE0, 255, 0, 0}, {0x1C, 0, 255, 0},
                 {0x03, 0, 0, 255}, {0x25, 36, 36, 85}, {0x4A, 72, 72, 170}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const PALETTEENTRY e = PreviewPaletteEntry(c.index);
        EXPECT_EQ(e.peRed, c.red);
        EXPECT_EQ(e.peGreen, c.green);
        EXPECT_EQ(e.peBlue, c.blue);
        EXPECT_EQ(e.peFlags, 0);
    }
}

} // namespace
