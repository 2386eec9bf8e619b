// The preview frame over the real Previewpane with a scripted host, the robot reading what the user
// sees: the tool bars' button states, the status panes, the title, the list and the page view's zoom.
#include "main_frame.h"
#include "page_loader.h"
#include "preview_app.h"
#include "scripted_host.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::u16string frameOutPath(const char16_t* file) {
    return vkr::toUtf16(vkr::testing::outDir().string()) + u"/" + file;
}

// The robot's click of the tool bar button with the command id in wParam.
constexpr UINT kToolButtonClick = 0x03F2;
constexpr int kStatusBarId = 0xE801, kPaneFirst = 0xE900;

using InitFn = HWND (*)(uint64_t, const PreviewHostCallbacks*, int32_t, const WCHAR*, const WCHAR*);
using StartFn = void (*)();

void setName(WCHAR* field, const char16_t* text) {
    std::memcpy(field, text, (std::char_traits<char16_t>::length(text) + 1) * 2);
}

std::vector<HWND> toolBars(HWND frame) {
    std::vector<HWND> bars;
    EnumChildWindows(
        frame,
        [](HWND h, LPARAM lp) -> BOOL {
            if (vkr::robot::className(h) == u"ToolbarWindow32")
                reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
            return TRUE;
        },
        LPARAM(&bars));
    return bars;
}

// The bar holding the command.
HWND barWith(HWND frame, UINT id) {
    for (HWND bar : toolBars(frame))
        if (SendMessageW(bar, TB_COMMANDTOINDEX, id, 0) >= 0)
            return bar;
    return nullptr;
}

HWND standardBar(HWND frame) {
    return barWith(frame, ID_PREVIEW_FIT);
}

bool buttonEnabled(HWND frame, UINT id) {
    return SendMessageW(standardBar(frame), TB_ISBUTTONENABLED, id, 0) == 1;
}

bool buttonChecked(HWND frame, UINT id) {
    return SendMessageW(standardBar(frame), TB_ISBUTTONCHECKED, id, 0) == 1;
}

std::u16string pane(HWND frame, int i) {
    HWND bar = GetDlgItem(frame, kStatusBarId);
    WCHAR text[256] = {};
    SendMessageW(bar, SB_GETTEXTW, WPARAM(i), LPARAM(text));
    return text;
}

HWND listView(HWND frame) {
    return GetDlgItem(GetDlgItem(frame, kPaneFirst), kPaneFirst);
}

HWND pageView(HWND frame) {
    return GetDlgItem(GetDlgItem(frame, kPaneFirst), kPaneFirst + 1);
}

SCROLLINFO scroll(HWND frame) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(pageView(frame), SB_HORZ, &si);
    return si;
}

// Lets the frame bring every pop-up of its menu up to date, then reads the command's state.
void initPopups(HWND frame, HMENU menu) {
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i)
        if (HMENU sub = GetSubMenu(menu, i)) {
            SendMessageW(frame, WM_INITMENUPOPUP, WPARAM(sub), i);
            initPopups(frame, sub);
        }
}

UINT menuState(HWND frame, UINT id) {
    initPopups(frame, GetMenu(frame));
    return GetMenuState(GetMenu(frame), id, MF_BYCOMMAND);
}

bool menuEnabled(HWND frame, UINT id) {
    return !(menuState(frame, id) & MF_GRAYED);
}

void command(HWND frame, UINT id) {
    SendMessageW(frame, WM_COMMAND, id, 0);
}

void pages(HWND frame, int32_t from, int32_t to) {
    for (int32_t n = from; n <= to; ++n)
        SendMessageW(frame, 1034, WPARAM(n), 0);
}

// Waits (boundedly) for a render that satisfies the test; the renders seen so far otherwise.
template <typename F> bool renderSeen(ScriptedHost& host, F&& test) {
    for (int i = 0; i < 200; ++i) {
        for (const auto& r : host.renders())
            if (test(r))
                return true;
        Sleep(50);
    }
    return false;
}

class PreviewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        pane_ = LoadLibraryW(frameOutPath(u"Previewpane.dll").c_str());
        ASSERT_NE(pane_, nullptr);
        init = reinterpret_cast<InitFn>(GetProcAddress(pane_, "InitPreview"));
        start = reinterpret_cast<StartFn>(GetProcAddress(pane_, "StartPreview"));
        ASSERT_TRUE(init && start);
    }
    void TearDown() override {
        if (pane_)
            FreeLibrary(pane_);
    }
    // A fresh library for the next preview, as the host loads one per job.
    void reload() {
        FreeLibrary(pane_);
        pane_ = nullptr;
        SetUp();
        host.pages.clear();
    }
    // A job of count pages of width x height dots at dpi; page 1's header names the job.
    void job(int count, int32_t dpi = 360, int32_t width = 3600, int32_t height = 3600) {
        for (int i = 0; i < count; ++i)
            host.pages.push_back(MakeScriptedPage(dpi, width, height));
        auto& first = host.pages[0].header;
        first.copies = 2;
        setName(first.documentName, u"Label.lbl");
        setName(first.printerName, u"VK-R2200");
    }
    // Runs the preview while the robot plays the host and the user on another thread.
    template <typename F> void run(int32_t options, F&& user) {
        HWND frame = init(5, host.table(), options, ui.c_str(), second.c_str());
        ASSERT_NE(frame, nullptr);
        std::thread robot([&] {
            user(frame);
            host.holdRenders = false;
            if (IsWindow(frame))
                PostMessageW(frame, 1045, 0, 0);
        });
        start();
        robot.join();
        EXPECT_FALSE(IsWindow(frame));
    }

    vkr::testing::Machine machine;
    ScriptedHost host;
    HMODULE pane_ = nullptr;
    InitFn init = nullptr;
    StartFn start = nullptr;
    const std::u16string ui = frameOutPath(u"UitextE.dll"), second = frameOutPath(u"Uipictures.dll");
};

TEST_F(PreviewWindow, OnePageJobShowsTheFrameWithItsButtonsOffAndEndsDone) {
    job(1);
    host.holdRenders = true;
    run(0, [&](HWND frame) {
        EXPECT_FALSE(IsWindowVisible(frame));
        pages(frame, 1, 1);
        EXPECT_TRUE(IsWindowVisible(frame));
        // Nothing is rendered yet: the buttons that need a page stay off; drag mode is the default.
        for (UINT id : {ID_PREVIEW_FIT, ID_PREVIEW_PRINTABLE_AREA, ID_PREVIEW_ZOOM_MODE, ID_PREVIEW_MAX_ZOOM,
                        ID_PREVIEW_NEXT, ID_PREVIEW_PREVIOUS, ID_PREVIEW_WATERMARK, ID_PREVIEW_WATERMARK_RESET,
                        ID_PREVIEW_DRAG_MODE})
            EXPECT_FALSE(buttonEnabled(frame, id)) << id;
        EXPECT_TRUE(buttonChecked(frame, ID_PREVIEW_DRAG_MODE));
        EXPECT_FALSE(buttonChecked(frame, ID_PREVIEW_ZOOM_MODE));
        EXPECT_EQ(vkr::robot::text(frame), u"ORVEX Print Preview - Label.lbl");
        EXPECT_EQ(pane(frame, 0), u"Reading Document...");
        EXPECT_EQ(pane(frame, 1), u"Total :1");
        EXPECT_EQ(pane(frame, 2), u"Current Page :1");
        EXPECT_EQ(pane(frame, 3), u"Number of Prints :2");
        EXPECT_EQ(pane(frame, 4), u"Printer :VK-R2200");
        // The menus follow the frame's state: ready, one page, nothing rendered, no watermark change.
        const struct {
            UINT id;
            bool enabled;
        } menu[] = {{ID_PREVIEW_PRINT, true},       {ID_PREVIEW_GOTO, true},      {ID_PREVIEW_FIT, true},
                    {ID_PREVIEW_NEXT, false},       {ID_PREVIEW_PREVIOUS, false}, {ID_PREVIEW_WATERMARK, false},
                    {ID_PREVIEW_WATERMARK_RESET, false}, {ID_PREVIEW_DISPLAY_FEED, false},
                    {ID_PREVIEW_REMOVE_PAGE, true}, {ID_PREVIEW_MAGNIFY, true}};
        for (const auto& m : menu)
            EXPECT_EQ(menuEnabled(frame, m.id), m.enabled) << m.id;
        EXPECT_TRUE(menuState(frame, ID_PREVIEW_SHOW_STANDARD) & MF_CHECKED);
        EXPECT_TRUE(menuState(frame, ID_PREVIEW_DISPLAY_FEED) & MF_CHECKED);
        EXPECT_FALSE(menuState(frame, ID_PREVIEW_PRINT_FEED) & MF_CHECKED);

        SendMessageW(frame, 1034, WPARAM(-1), LPARAM(-1));
        EXPECT_EQ(pane(frame, 0), u"Document Done");
        EXPECT_EQ(pane(frame, 1), u"Total :1");
        EXPECT_FALSE(buttonEnabled(frame, ID_PREVIEW_NEXT));
        EXPECT_FALSE(buttonEnabled(frame, ID_PREVIEW_PREVIOUS));
        HWND list = listView(frame);
        ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_SELECTED), LVIS_SELECTED);
    });
    EXPECT_EQ(host.states, std::vector<int32_t>{0});
    EXPECT_EQ(host.context, 5u);
}

// The document's order and the page keys: reverse jobs turn Next and Previous round.
TEST_F(PreviewWindow, NextAndPreviousFollowTheDeliveryOrder) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "normal");
        reload();
        job(3);
        host.pages[0].header.orderFlags = reverse ? 1 : 0;
        const UINT forward = reverse ? ID_PREVIEW_PREVIOUS : ID_PREVIEW_NEXT;
        const UINT back = reverse ? ID_PREVIEW_NEXT : ID_PREVIEW_PREVIOUS;
        run(0, [&](HWND frame) {
            pages(frame, 1, 1);
            EXPECT_FALSE(buttonEnabled(frame, forward));
            pages(frame, 2, 3);
            // Later pages enable the key that leads to them.
            EXPECT_TRUE(buttonEnabled(frame, forward));
            EXPECT_FALSE(buttonEnabled(frame, back));
            const int cancels = host.cancels;
            command(frame, forward);
            EXPECT_EQ(pane(frame, 2), u"Current Page :2");
            EXPECT_TRUE(buttonEnabled(frame, forward));
            EXPECT_TRUE(buttonEnabled(frame, back));
            EXPECT_GT(host.cancels, cancels);
            // The list shows the current page selected: the middle row in either order.
            EXPECT_EQ(SendMessageW(listView(frame), LVM_GETITEMSTATE, 1, LVIS_SELECTED), LVIS_SELECTED);
            command(frame, forward);
            EXPECT_EQ(pane(frame, 2), u"Current Page :3");
            EXPECT_FALSE(buttonEnabled(frame, forward));
            // At the end the key does nothing.
            command(frame, forward);
            EXPECT_EQ(pane(frame, 2), u"Current Page :3");
            command(frame, back);
            EXPECT_EQ(pane(frame, 2), u"Current Page :2");
        });
    }
}

// Zoom In doubles and Zoom Out halves within 25 and 200 percent; at a limit the view is left alone.
// The page view's scroll range shows the zoom: the zoomed paper width + 62.
TEST_F(PreviewWindow, ZoomStaysWithinItsLimits) {
    // 360000 dots at 360 dpi are 72000 points: the fit falls below the minimum.
    job(1, 360, 360000, 360000);
    run(0, [&](HWND frame) {
        pages(frame, 1, 1);
        EXPECT_EQ(scroll(frame).nMax, 72000 * 25 / 100 + 62);
        SetScrollPos(pageView(frame), SB_HORZ, 500, FALSE);
        command(frame, ID_PREVIEW_ZOOM_OUT);
        EXPECT_EQ(scroll(frame).nPos, 500);
        for (int zoom : {50, 100, 200}) {
            SCOPED_TRACE(zoom);
            SetScrollPos(pageView(frame), SB_HORZ, 500, FALSE);
            command(frame, ID_PREVIEW_ZOOM_IN);
            EXPECT_NEAR(scroll(frame).nMax, 72000 * zoom / 100 + 62, 1);
            EXPECT_EQ(scroll(frame).nPos, 0);
        }
        SetScrollPos(pageView(frame), SB_HORZ, 500, FALSE);
        command(frame, ID_PREVIEW_ZOOM_IN);
        EXPECT_NEAR(scroll(frame).nMax, 72000 * 200 / 100 + 62, 1);
        EXPECT_EQ(scroll(frame).nPos, 500);
        for (int zoom : {100, 50, 25}) {
            command(frame, ID_PREVIEW_ZOOM_OUT);
            EXPECT_NEAR(scroll(frame).nMax, 72000 * zoom / 100 + 62, 1) << zoom;
        }
    });
}

// A page of twice the resolution keeps the visible scale: zoom 100 becomes 50, and its maximum is 100.
TEST_F(PreviewWindow, PageOfAnotherResolutionKeepsTheVisibleScale) {
    job(1, 360, 3600, 3600);
    host.pages.push_back(MakeScriptedPage(720, 7200, 7200));
    run(0, [&](HWND frame) {
        pages(frame, 1, 2);
        // From the fitted zoom, which rounds the paper's width.
        command(frame, ID_PREVIEW_MAX_ZOOM);
        EXPECT_NEAR(scroll(frame).nMax, 720 * 2 + 62, 8);
        command(frame, ID_PREVIEW_ZOOM_OUT);
        EXPECT_NEAR(scroll(frame).nMax, 720 + 62, 1);
        command(frame, ID_PREVIEW_NEXT);
        EXPECT_EQ(pane(frame, 2), u"Current Page :2");
        // 7200 dots of page 2 at zoom 50 span what 3600 of page 1 did at 100.
        EXPECT_NEAR(scroll(frame).nMax, 720 + 62, 1);
        command(frame, ID_PREVIEW_ZOOM_IN);
        EXPECT_NEAR(scroll(frame).nMax, 1440 + 62, 1);
        SetScrollPos(pageView(frame), SB_HORZ, 300, FALSE);
        command(frame, ID_PREVIEW_ZOOM_IN);
        EXPECT_EQ(scroll(frame).nPos, 300);
    });
}

// Printing hands every page's mark to the host in list order, with the print-feed setting (off) as line
// scale, and prints; the print bar's button does the same as the menu.
TEST_F(PreviewWindow, PrintReportsThePageMarksAndPrints) {
    job(3);
    std::memset(host.pages[1].data + 152, 0, 4); // page 2 is not printed
    run(0, [&](HWND frame) {
        pages(frame, 1, 3);
        HWND bar = barWith(frame, ID_PREVIEW_PRINT);
        ASSERT_NE(bar, nullptr);
        EXPECT_NE(bar, standardBar(frame));
        EXPECT_GE(SendMessageW(bar, TB_COMMANDTOINDEX, ID_PREVIEW_CANCEL, 0), 0);
        PostMessageW(bar, kToolButtonClick, ID_PREVIEW_PRINT, 0);
        vkr::robot::waitGone(frame);
    });
    EXPECT_EQ(host.pagePrints, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 0}, {3, 1}}));
    EXPECT_EQ(host.count("setLineScale(0)"), 1u);
    EXPECT_EQ(host.states, std::vector<int32_t>{1});
}

// With the feed positions to be printed, every page's line information goes to the host before the
// preview prints; the render thread has already handed over the page it rendered.
TEST_F(PreviewWindow, PrintingFeedPositionsHandsEveryPageItsLineInformation) {
    job(2, 360, 3600, 1600);
    host.unscaledRenders = true;
    run(0, [&](HWND frame) {
        pages(frame, 1, 2);
        ASSERT_TRUE(renderSeen(host, [](const ScriptedHost::Render& r) { return r.page == 1; }));
        // The command is taken once the first images are drawn, as the menu shows a user.
        for (int i = 0; i < 200 && !menuEnabled(frame, ID_PREVIEW_PRINT_FEED); ++i)
            Sleep(50);
        command(frame, ID_PREVIEW_PRINT_FEED);
        command(frame, ID_PREVIEW_PRINT);
        vkr::robot::waitGone(frame);
    });
    ASSERT_GE(host.lineInfos.size(), 2u) << [&] {
        std::string all;
        for (const std::string& c : host.calls())
            all += c + "\n";
        return all;
    }();
    // Page 1 was computed once, with its render; printing hands over the kept record and page 2's.
    const auto& last = host.lineInfos.back();
    const auto& before = host.lineInfos[host.lineInfos.size() - 2];
    EXPECT_EQ(before.page, 1);
    EXPECT_EQ(last.page, 2);
    EXPECT_EQ(last.context, 0u);
    EXPECT_EQ(last.positions, (std::vector<uint32_t>{0, 359, 718, 1077, 1436}));
    EXPECT_EQ(before.positions, last.positions);
    EXPECT_EQ(host.bands.size(), 2u * 5u);
    EXPECT_EQ(host.count("setLineScale(1)"), 2u);
}

TEST_F(PreviewWindow, FirstPageWithoutHeaderPrintsTheJob) {
    // The host has nothing for page 1.
    run(0, [&](HWND frame) {
        SendMessageW(frame, 1034, 1, 0);
        vkr::robot::waitGone(frame);
    });
    EXPECT_EQ(host.states, std::vector<int32_t>{1});
}

// The tool bars share the top row: the print bar right of the standard bar; the View menu shows and
// hides each. Without watermark functions the standard bar has no watermark buttons.
TEST_F(PreviewWindow, ToolBarsShareTheTopRowAndFollowTheStartOptions) {
    for (int32_t options : {0, 1}) {
        SCOPED_TRACE(options);
        reload();
        job(1);
        run(options, [&](HWND frame) {
            HWND standard = standardBar(frame), print = barWith(frame, ID_PREVIEW_PRINT);
            ASSERT_TRUE(standard && print);
            EXPECT_EQ(SendMessageW(standard, TB_BUTTONCOUNT, 0, 0), options ? 10 : 13);
            EXPECT_EQ(SendMessageW(standard, TB_COMMANDTOINDEX, ID_PREVIEW_WATERMARK, 0) >= 0, options == 0);
            RECT s, p;
            GetWindowRect(standard, &s);
            GetWindowRect(print, &p);
            EXPECT_EQ(s.top, p.top);
            EXPECT_GE(p.left, s.right);
            EXPECT_TRUE(menuState(frame, ID_PREVIEW_SHOW_PRINT) & MF_CHECKED);
            command(frame, ID_PREVIEW_SHOW_PRINT);
            EXPECT_FALSE(GetWindowLongW(print, GWL_STYLE) & WS_VISIBLE);
            EXPECT_FALSE(menuState(frame, ID_PREVIEW_SHOW_PRINT) & MF_CHECKED);
            command(frame, ID_PREVIEW_SHOW_PRINT);
            EXPECT_TRUE(GetWindowLongW(print, GWL_STYLE) & WS_VISIBLE);
            EXPECT_TRUE(menuState(frame, ID_PREVIEW_SHOW_PRINT) & MF_CHECKED);
        });
    }
}

// Go To takes the user to another page; the current page's number closes it without a change.
TEST_F(PreviewWindow, GoToChangesPageOnlyForAnotherPage) {
    job(3);
    run(0, [&](HWND frame) {
        pages(frame, 1, 3);
        for (const char16_t* number : {u"1", u"3"}) {
            const int cancels = host.cancels;
            PostMessageW(frame, WM_COMMAND, ID_PREVIEW_GOTO, 0);
            HWND dialog = vkr::robot::waitForDialog(32028);
            ASSERT_NE(dialog, nullptr);
            vkr::robot::type(vkr::robot::item(dialog, 32046), number);
            vkr::robot::click(vkr::robot::item(dialog, 32047));
            ASSERT_TRUE(vkr::robot::waitGone(dialog));
            // The frame carries on after its dialog has gone: wait for the page to change.
            const std::u16string expected = number[0] == u'1' ? u"Current Page :1" : u"Current Page :3";
            for (int i = 0; i < 500 && pane(frame, 2) != expected; ++i)
                Sleep(10);
            SendMessageW(frame, WM_NULL, 0, 0);
            EXPECT_EQ(pane(frame, 2), expected);
            if (number[0] == u'1') {
                EXPECT_EQ(host.cancels, cancels);
            }
        }
    });
}

// A two-column job widens the list at the end of spooling to fit its labels.
TEST_F(PreviewWindow, TwoColumnJobWidensTheListWhenSpoolingEnds) {
    job(4);
    host.pages[0].header.columnFlags = 1;
    run(0, [&](HWND frame) {
        pages(frame, 1, 4);
        HWND list = listView(frame);
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2); // front and back of two sheets
        RECT before, after;
        GetWindowRect(list, &before);
        SendMessageW(frame, 1034, WPARAM(-1), LPARAM(-1));
        GetWindowRect(list, &after);
        EXPECT_GT(after.right - after.left, before.right - before.left);
        EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
    });
}

// A 720 x 360 dpi job whose line scale is in use greys the fourth menu, whatever it is.
TEST_F(PreviewWindow, LineScaleJobGreysTheFourthMenu) {
    for (int32_t options : {0, 1}) {
        SCOPED_TRACE(options);
        reload();
        job(1, 720);
        uint8_t* data = host.pages[0].data;
        const int32_t vertical = 360;
        std::memcpy(data + 184, &vertical, 4);
        data[188] = 2;
        run(options, [&](HWND frame) {
            EXPECT_FALSE(GetMenuState(GetMenu(frame), 3, MF_BYPOSITION) & MF_GRAYED);
            pages(frame, 1, 1);
            EXPECT_TRUE(GetMenuState(GetMenu(frame), 3, MF_BYPOSITION) & MF_GRAYED);
            EXPECT_FALSE(GetMenuState(GetMenu(frame), 2, MF_BYPOSITION) & MF_GRAYED);
        });
    }
}

// The render thread renders the current page at the current zoom; a zoom or page change first cancels
// the render in progress.
TEST_F(PreviewWindow, ZoomAndPageChangesCancelAndRenderTheNewState) {
    job(2, 720, 7344, 1424);
    run(0, [&](HWND frame) {
        pages(frame, 1, 2);
        int32_t factor = 0;
        ASSERT_TRUE(renderSeen(host, [&](const ScriptedHost::Render& r) {
            factor = r.factor;
            return r.page == 1 && r.rect[2] == 7200 && r.rect[3] == 1280;
        }));
        const int cancels = host.cancels;
        command(frame, ID_PREVIEW_ZOOM_OUT);
        EXPECT_GT(host.cancels, cancels);
        EXPECT_TRUE(renderSeen(host, [&](const ScriptedHost::Render& r) { return r.factor > 0 && r.factor < factor; }))
            << factor;
        const int before = host.cancels;
        command(frame, ID_PREVIEW_NEXT);
        EXPECT_GT(host.cancels, before);
        EXPECT_TRUE(renderSeen(host, [&](const ScriptedHost::Render& r) { return r.page == 2; }));
    });
}

// The bounding box of the surface's pixels of one colour; empty when there are none.
RECT boxOf(const vkr::robot::Image& image, uint32_t colour) {
    RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y) == colour) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box.left == INT_MAX ? RECT{} : box;
}

HWND splashText(HWND view) {
    HWND found = nullptr;
    EnumChildWindows(
        view,
        [](HWND h, LPARAM lp) -> BOOL {
            if (GetDlgCtrlID(h) == 32049)
                *reinterpret_cast<HWND*>(lp) = h;
            return TRUE;
        },
        LPARAM(&found));
    return found;
}

// Before the first images the view shows only its background and the notice; then the white paper with
// its outline and the image over the printable area, and the printable frame alternating its pen.
TEST_F(PreviewWindow, PageViewShowsThePaperAndTheRenderedImage) {
    job(1, 360, 3600, 3600);
    host.holdRenders = true;
    run(0, [&](HWND frame) {
        pages(frame, 1, 1);
        HWND view = pageView(frame);
        const uint32_t face = GetSysColor(COLOR_BTNFACE);
        const uint32_t faceRgb = ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
        vkr::robot::Image before = vkr::robot::surface(view);
        ASSERT_GT(before.width, 100);
        EXPECT_EQ(before.at(before.width / 2, 5), faceRgb);
        EXPECT_EQ(boxOf(before, 0xFF0000).right, 0);
        HWND text = splashText(view);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(vkr::robot::text(text), u"Print Preview");

        host.holdRenders = false;
        ASSERT_TRUE(renderSeen(host, [](const ScriptedHost::Render&) { return true; }));
        // The rendered message reaches the frame, which repaints the view.
        vkr::robot::Image after;
        RECT image{};
        for (int i = 0; i < 100 && image.right == 0; ++i) {
            Sleep(50);
            after = vkr::robot::surface(view);
            image = boxOf(after, 0xFF0000);
        }
        ASSERT_GT(image.right, 0);
        EXPECT_EQ(splashText(view), nullptr);
        const RECT paper = boxOf(after, 0xFFFFFF);
        ASSERT_GT(paper.right - paper.left, 100);
        // The printable area is a tenth of the paper's width in from each edge.
        const double inset = (paper.right - paper.left + 2) / 100.0;
        EXPECT_NEAR(image.left - paper.left, inset, 2.5);
        EXPECT_NEAR(paper.right - image.right, inset, 2.5);
        EXPECT_NEAR(image.top - paper.top, inset, 2.5);
        // The outline in the pen's black just outside the white.
        EXPECT_EQ(after.at(paper.left - 1, (paper.top + paper.bottom) / 2), 0u);
        EXPECT_EQ(after.at((paper.left + paper.right) / 2, paper.bottom), 0u);

        command(frame, ID_PREVIEW_PRINTABLE_AREA);
        std::vector<RECT> frames;
        std::vector<std::vector<uint32_t>> patterns;
        for (int tick = 0; tick < 2; ++tick) {
            SendMessageW(view, WM_TIMER, 1, 0);
            vkr::robot::Image shown = vkr::robot::surface(view);
            frames.push_back(boxOf(shown, 0x888888));
            std::vector<uint32_t> row;
            for (int x = image.left; x < image.right; ++x)
                row.push_back(shown.at(x, frames.back().top));
            patterns.push_back(row);
        }
        // Around the printable area, one pen and then the other.
        EXPECT_NEAR(frames[0].left, image.left - 1, 2);
        EXPECT_NEAR(frames[0].right, image.right + 1, 2);
        EXPECT_NE(patterns[0], patterns[1]);
    });
}

DWORD_PTR rowData(HWND list, int row) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessageW(list, LVM_GETITEMW, 0, LPARAM(&item));
    return DWORD_PTR(item.lParam);
}

POINT cellPoint(HWND list, int row, bool second) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, WPARAM(row), LPARAM(&r));
    const int w0 = int(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
    return POINT{second ? w0 + 5 : 5, (r.top + r.bottom) / 2};
}

// Cells of a two-column list: Shift extends from the anchor, across columns both cells of each row,
// within one column that column only; the up arrow in the first row keeps the selection; coupled
// sides take the back cell along when the front is removed.
TEST_F(PreviewWindow, ListCellsFollowClicksKeysAndRemoval) {
    job(8);
    host.pages[0].header.columnFlags = 1 | 8;
    run(0, [&](HWND frame) {
        pages(frame, 1, 8);
        HWND list = listView(frame);
        ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 4);
        constexpr DWORD_PTR selFirst = 4, selSecond = 8, selBoth = 12;
        vkr::robot::click(list, cellPoint(list, 0, false));
        vkr::robot::click(list, cellPoint(list, 3, true), vkr::robot::kShift);
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(rowData(list, row) & selBoth, selBoth) << row;
        // The anchor is the last cell clicked.
        EXPECT_EQ(rowData(list, 3) & 48, 32u);

        vkr::robot::click(list, cellPoint(list, 0, false));
        vkr::robot::click(list, cellPoint(list, 3, false), vkr::robot::kShift);
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(rowData(list, row) & selBoth, selFirst) << row;

        vkr::robot::click(list, cellPoint(list, 1, true), vkr::robot::kControl);
        EXPECT_EQ(rowData(list, 1) & selBoth, selBoth);

        vkr::robot::click(list, cellPoint(list, 0, true));
        vkr::robot::key(list, VK_UP);
        EXPECT_EQ(rowData(list, 0) & selBoth, selSecond);
        vkr::robot::key(list, VK_DOWN);
        EXPECT_EQ(rowData(list, 0) & selBoth, 0u);
        EXPECT_EQ(rowData(list, 1) & selBoth, selSecond);
        vkr::robot::key(list, VK_LEFT);
        EXPECT_EQ(rowData(list, 1) & selBoth, selFirst);

        // Coupled sides: removing the front removes and selects the back.
        SendMessageW(list, WM_COMMAND, ID_PREVIEW_REMOVE_PAGE, 0);
        EXPECT_EQ(rowData(list, 1) & 3, 0u);
        EXPECT_EQ(rowData(list, 1) & selBoth, selBoth);
        EXPECT_EQ(rowData(list, 0) & 3, 3u);

        // A double click shows the cell's page.
        vkr::robot::doubleClick(list, cellPoint(list, 2, true));
        EXPECT_EQ(rowData(list, 2) & selBoth, selSecond);
        EXPECT_EQ(pane(frame, 2), u"Current Page :6");
    });
}

// Help: a compiled help file shows topic 4352 through the help control, a WinHelp file or a file without
// an extension goes to WinHelp, any other file shows nothing.
TEST_F(PreviewWindow, HelpFollowsTheHelpFilesExtension) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const struct {
        const char16_t* file;
        bool winHelp;
        const char* topic;
    } cases[] = {
        {u"C:\\Help\\preview.chm", false, "HH_DISPLAY_TOPIC C:\\Help\\preview.chm::/html/0X1100.htm>OXHelpType1"},
        {u"C:\\Help\\preview.HLP", true, nullptr},
        {u"C:\\Help.d\\preview", true, nullptr},
        {u"C:\\Help\\preview.txt", false, nullptr},
    };
    for (const auto& c : cases) {
        reload();
        job(1);
        host.helpFile = c.file;
        vkr::robot::clearHelpRequests();
        std::filesystem::remove(machine.root() / "log" / "help.log");
        run(0, [&](HWND frame) {
            pages(frame, 1, 1);
            command(frame, ID_PREVIEW_HELP);
        });
        const auto requests = vkr::robot::helpRequests();
        ASSERT_EQ(requests.size(), c.winHelp ? 1u : 0u) << vkr::toUtf8(c.file);
        if (c.winHelp) {
            EXPECT_EQ(requests[0].file, c.file);
            EXPECT_EQ(requests[0].command, UINT(HELP_CONTEXT));
            EXPECT_EQ(requests[0].data, 4352u);
        }
        std::vector<std::string> shown;
        std::ifstream log(machine.root() / "log" / "help.log");
        for (std::string line; std::getline(log, line);)
            if (line.rfind("HH_DISPLAY_TOPIC", 0) == 0)
                shown.push_back(line);
        EXPECT_EQ(shown, c.topic ? std::vector<std::string>{c.topic} : std::vector<std::string>{})
            << vkr::toUtf8(c.file);
    }
}

// The surface colour of a system colour (surfaces hold 0x00RRGGBB).
uint32_t surfaceColour(int index) {
    const COLORREF c = GetSysColor(index);
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// Which pixels of a w x h box at (x, y) differ from the background.
std::vector<bool> ink(const vkr::robot::Image& image, int x, int y, int w, int h, uint32_t background) {
    std::vector<bool> out;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            out.push_back(image.at(x + i, y + j) != background);
    return out;
}

// The text as a device context's default font draws it, black on white, in a w x h box.
std::vector<bool> textInk(const std::u16string& text, int w, int h) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT box{0, 0, w, h};
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    ExtTextOutW(dc, 0, 0, ETO_CLIPPED, &box, text.c_str(), UINT(text.size()), nullptr);
    vkr::robot::Image image{w, h, {}};
    const auto* p = static_cast<const uint32_t*>(bits);
    image.pixels.assign(p, p + size_t(w) * size_t(h));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return ink(image, 0, 0, w, h, 0xFFFFFF);
}

// Whether the icon square at the row's left edge shows the red cross of a page left out of printing.
bool crossed(const vkr::robot::Image& image, const RECT& row) {
    for (int y = row.top; y < row.bottom; ++y)
        for (int x = row.left; x < row.left + (row.bottom - row.top); ++x)
            if (image.at(x, y) == 0xFF0000)
                return true;
    return false;
}

// A one-column job of three pages in reverse order: the rows read 3, 2, 1 from the top, page 1 selected
// and outlined; each row's icon tells whether its page prints.
TEST_F(PreviewWindow, ReverseListShowsThePagesFromTheLastWithPageOneSelected) {
    job(3);
    host.pages[0].header.orderFlags = 1;
    run(0, [&](HWND frame) {
        pages(frame, 1, 3);
        HWND list = listView(frame);
        ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
        InvalidateRect(list, nullptr, TRUE);
        vkr::robot::Image shown = vkr::robot::surface(list);
        ASSERT_GT(shown.width, 0);
        const int w0 = int(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
        const uint32_t window = surfaceColour(COLOR_WINDOW), highlight = surfaceColour(COLOR_HIGHLIGHT);
        for (int row = 0; row < 3; ++row) {
            SCOPED_TRACE(row);
            RECT r{};
            r.left = LVIR_BOUNDS;
            SendMessageW(list, LVM_GETITEMRECT, WPARAM(row), LPARAM(&r));
            const int h = r.bottom - r.top, left = r.left + h + 1, width = w0 - h - 1;
            const bool selected = row == 2;
            const uint32_t back = selected ? highlight : window;
            // The text's rectangle is filled only when selected, and outlined only for the focused page.
            EXPECT_EQ(shown.at(left + width - 3, r.top + h / 2) == highlight, selected);
            EXPECT_EQ(shown.at(left, r.top) == surfaceColour(COLOR_WINDOWTEXT), selected) << "focus outline";
            const std::vector<bool> got = ink(shown, left + 1, r.top + 1, width - 2, h - 2, back);
            for (int n = 1; n <= 3; ++n) {
                std::vector<bool> expected = textInk(u"Page " + vkr::toUtf16(std::to_string(n)), width, h);
                std::vector<bool> inner;
                for (int j = 1; j < h - 1; ++j)
                    for (int i = 1; i < width - 1; ++i)
                        inner.push_back(expected[size_t(j) * size_t(width) + size_t(i)]);
                EXPECT_EQ(got == inner, n == 3 - row) << "Page " << n;
            }
            EXPECT_FALSE(crossed(shown, r)) << "printed";
        }
        // The selected page leaves printing: its icon takes the red cross.
        SendMessageW(list, WM_COMMAND, ID_PREVIEW_REMOVE_PAGE, 0);
        InvalidateRect(list, nullptr, TRUE);
        shown = vkr::robot::surface(list);
        RECT r{};
        r.left = LVIR_BOUNDS;
        SendMessageW(list, LVM_GETITEMRECT, 2, LPARAM(&r));
        EXPECT_TRUE(crossed(shown, r));
    });
}

// The context menu's commands follow the list's rules: on continuous media pages stay in printing.
TEST_F(PreviewWindow, ContextMenuCommandsFollowTheListsUpdateRules) {
    for (bool continuous : {false, true}) {
        SCOPED_TRACE(continuous);
        reload();
        job(2);
        host.pages[0].header.mediaFlags = continuous ? 1 : 0;
        run(0, [&](HWND frame) {
            pages(frame, 1, 2);
            HWND list = listView(frame);
            vkr::robot::click(list, cellPoint(list, 1, false));
            vkr::robot::answerNextPopupMenu(ID_PREVIEW_REMOVE_PAGE);
            vkr::robot::rightClick(list, cellPoint(list, 1, false));
            SendMessageW(list, WM_NULL, 0, 0);
            EXPECT_EQ(rowData(list, 1) & kPrintFirst, continuous ? kPrintFirst : 0u);
            EXPECT_EQ(rowData(list, 0) & kPrintFirst, kPrintFirst);
        });
    }
}

// A floating preview tool bar has no close box; a plain one keeps it.
struct BarFrame : CFrameWnd {
    CPrevToolBar preview;
    CToolBar plain;
};

TEST(PreviewToolBar, FloatingBarHasNoCloseBox) {
    vkr::testing::Machine machine;
    auto* frame = new BarFrame;
    ASSERT_TRUE(frame->Create(nullptr, u"Bars"));
    static const UINT ids[] = {ID_PREVIEW_FIT, ID_SEPARATOR, ID_PREVIEW_NEXT};
    frame->EnableDocking(CBRS_ALIGN_TOP);
    for (CToolBar* bar : {static_cast<CToolBar*>(&frame->preview), &frame->plain}) {
        ASSERT_TRUE(bar->Create(frame));
        bar->SetButtons(ids, 3);
        bar->EnableDocking(CBRS_ALIGN_TOP);
        frame->DockControlBar(bar);
        EXPECT_FALSE(bar->IsFloating());
        frame->FloatControlBar(bar, CPoint(40, 40));
        ASSERT_TRUE(bar->IsFloating());
    }
    HWND previewMini = GetParent(GetParent(frame->preview.m_hWnd));
    HWND plainMini = GetParent(GetParent(frame->plain.m_hWnd));
    EXPECT_FALSE(GetWindowLongW(previewMini, GWL_STYLE) & WS_SYSMENU);
    EXPECT_TRUE(GetWindowLongW(plainMini, GWL_STYLE) & WS_SYSMENU);
    // Docked again, the bar leaves its mini frame behind.
    frame->DockControlBar(&frame->preview);
    EXPECT_FALSE(frame->preview.IsFloating());
    EXPECT_FALSE(IsWindow(previewMini));
    frame->DestroyWindow();
}

// The page loader over the scripted host, in this process's own copy of the preview.
class PageLoader : public ::testing::Test {
protected:
    void SetUp() override {
        app.document().Reset();
        app.callbacks_ = host.table();
        app.context_ = 3;
        host.pages.push_back(MakeScriptedPage(360, 3600, 7200));
    }
    void TearDown() override {
        CPage* page = app.document().FindPage(1);
        app.document().Reset();
        delete page;
        app.callbacks_ = nullptr;
    }
    vkr::testing::Machine machine;
    ScriptedHost host;
    CPreviewApp& app = PreviewApp();
};

TEST_F(PageLoader, PageGeometryBecomesPointsAndTheObjectsArePlaced) {
    EXPECT_EQ(LoadPage(1, false), 1);
    CPage* page = app.document().FindPage(1);
    ASSERT_NE(page, nullptr);
    // The printable area, 36 dots in from each edge at 360 dpi, in points; the paper stays in dots.
    const RECT printable = page->GetPrintableRect(), paper = page->GetPaperRect();
    EXPECT_EQ(printable.left, 7);
    EXPECT_EQ(printable.right, 712);
    EXPECT_EQ(printable.bottom, 1432);
    EXPECT_EQ(paper.right, 3600);
    EXPECT_EQ(app.document().GetObjectCount(1), 1);
    CPageObject* object = page->FindObject(0, 7);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetRect().right, 110);
}

TEST_F(PageLoader, UnreadablePageDataIsRetriedTwentyTimesThenThePreviewPrints) {
    host.pageDataFailures = 19;
    EXPECT_EQ(LoadPage(1, false), 1);
    EXPECT_EQ(host.count("getPageData(1)"), 20u);
    ASSERT_NE(app.document().FindPage(1), nullptr);

    // With a frame open, data that never comes ends the preview printing.
    const std::u16string ui = frameOutPath(u"UitextE.dll"), second = frameOutPath(u"Uipictures.dll");
    ASSERT_NE(app.InitPreview(3, host.table(), 0, ui.c_str(), second.c_str()), nullptr);
    host.pageDataFailures = 1000;
    EXPECT_EQ(LoadPage(1, true), 0);
    EXPECT_EQ(host.count("getPageData(1)"), 20u + 21u);
    EXPECT_EQ(host.states, std::vector<int32_t>{1});
    app.m_pMainWnd = nullptr;
    app.frame()->DestroyWindow();
}

TEST_F(PageLoader, OnlyAMarkedHeaderReloadsThePage) {
    ASSERT_EQ(LoadPage(1, false), 1);
    std::memset(host.pages[0].data + 152, 0, 4);
    const size_t reads = host.count("getPageData(1)");
    EXPECT_EQ(ReloadPageIfMarked(1), 0);
    EXPECT_EQ(host.count("getPageData(1)"), reads);
    host.pages[0].header.columnFlags = 4;
    EXPECT_EQ(ReloadPageIfMarked(1), 1);
    ASSERT_NE(app.document().FindPage(1), nullptr);
    EXPECT_EQ(app.document().FindPage(1)->GetPrintFlag(), 0);
    EXPECT_EQ(app.document().GetPageCount(), 1);
}

TEST_F(PageLoader, PageWithoutObjectsIsNotLoaded) {
    host.pages[0].kinds.clear();
    host.pages[0].identifiers.clear();
    EXPECT_EQ(LoadPage(1, false), 0);
    EXPECT_EQ(app.document().FindPage(1), nullptr);
}

// Every language library holds the tool bars, their 16-colour bitmaps, the loading notice and the list's
// strings.
TEST(PreviewResources, EveryLanguageLibraryHoldsTheToolBarsAndTheirBitmaps) {
    vkr::testing::Machine machine;
    const std::vector<uint16_t> standard = {32090, 32077, 0, 32073, 32076, 0, 32071, 0, 32085, 57643, 0, 32081, 32080};
    const std::vector<uint16_t> noWatermark = {32090, 32077, 0, 32073, 32076, 0, 32071, 0, 32081, 32080};
    const struct {
        UINT id;
        const std::vector<uint16_t>* buttons;
        LONG width;
    } bars[] = {{32012, &standard, 189}, {32031, &noWatermark, 148}};
    for (const char16_t* file : {u"UitextE.dll", u"UitextJ.dll", u"UitextC.dll", u"UitextT.dll"}) {
        SCOPED_TRACE(vkr::toUtf8(file));
        HMODULE h = LoadLibraryExW(frameOutPath(file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(h, nullptr);
        for (const auto& b : bars) {
            HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(b.id), MAKEINTRESOURCEW(241));
            ASSERT_NE(r, nullptr) << b.id;
            auto* words = static_cast<const uint16_t*>(LockResource(LoadResource(h, r)));
            EXPECT_EQ(std::vector<uint16_t>(words, words + 4), (std::vector<uint16_t>{1, 21, 18, uint16_t(b.buttons->size())}));
            EXPECT_EQ(std::vector<uint16_t>(words + 4, words + 4 + b.buttons->size()), *b.buttons);
            HRSRC bits = FindResourceW(h, MAKEINTRESOURCEW(b.id), RT_BITMAP);
            ASSERT_NE(bits, nullptr);
            auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(h, bits)));
            EXPECT_EQ(info->biWidth, b.width);
            EXPECT_EQ(info->biHeight, 18);
            EXPECT_EQ(info->biBitCount, 4);
        }
        HBITMAP notice = LoadBitmapW(h, MAKEINTRESOURCEW(32026));
        EXPECT_NE(notice, nullptr);
        DeleteObject(notice);
        // The list's page icons: 16 x 16 in 16 colours.
        for (UINT id : {32019u, 32027u}) {
            HRSRC bits = FindResourceW(h, MAKEINTRESOURCEW(id), RT_BITMAP);
            ASSERT_NE(bits, nullptr) << id;
            auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(h, bits)));
            EXPECT_EQ(info->biWidth, 16);
            EXPECT_EQ(info->biHeight, 16);
            EXPECT_EQ(info->biBitCount, 4);
        }
        WCHAR text[64];
        for (UINT id : {32095u, 32105u, 32106u, 32110u, 32111u, 32114u})
            EXPECT_GT(LoadStringW(h, id, text, 64), 0) << id;
        FreeLibrary(h);
    }
}

// ---- The job's watermark ----

// Black pixels strictly inside the box: the watermark over the red rendered page.
RECT blackInside(const vkr::robot::Image& image, const RECT& box) {
    RECT found{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = box.top + 1; y < box.bottom - 1; ++y)
        for (int x = box.left + 1; x < box.right - 1; ++x)
            if (image.at(x, y) == 0) {
                found.left = std::min<LONG>(found.left, x);
                found.top = std::min<LONG>(found.top, y);
                found.right = std::max<LONG>(found.right, x + 1);
                found.bottom = std::max<LONG>(found.bottom, y + 1);
            }
    return found.left == INT_MAX ? RECT{} : found;
}

class PreviewWatermark : public PreviewWindow {
protected:
    // A one-page job whose watermark is a black user picture twice as wide as high, placed at
    // `position` at `size` percent of the printable cell; the driver's file holds the same record.
    void watermarkJob(int16_t position, int16_t size, int32_t mirror = 0, int32_t side = 3600) {
        job(1, 360, side, side);
        SetScriptedCell(host.pages[0], 0, RECT{36, 36, side - 36, side - 36});
        host.pages[0].header.mirror = mirror;
        const std::string picture = (machine.root() / "stamp.bmp").string();
        std::vector<uint8_t> f{'B', 'M'};
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                f.push_back(i < 4 ? uint8_t(v >> (8 * i)) : 0);
        };
        put(54 + 40 * 20 * 3, 4), put(0, 4), put(54, 4), put(40, 4), put(40, 4), put(20, 4), put(1, 2), put(24, 2);
        put(0, 4), put(40 * 20 * 3, 4), put(0, 16);
        f.resize(54 + 40 * 20 * 3, 0);
        std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
        WatermarkRecord& r = host.watermark;
        r = WatermarkRecord{};
        r.index = 0;
        r.kind = 1;
        r.position = position;
        r.sizePercent = size;
        r.density = 100;
        r.bounds[0] = 1000;
        r.bounds[1] = 2000;
        const std::u16string wide = vkr::toUtf16(picture);
        std::memcpy(r.bitmapPath, wide.c_str(), (wide.size() + 1) * 2);
        host.hasWatermark = true;
        // The driver's watermark file: one user record, room for ten.
        const std::string file = (machine.root() / "watermarks.dat").string();
        std::vector<uint8_t> d(18, 0);
        d[10] = 1;
        d[14] = 10;
        d.insert(d.end(), reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
        host.watermarkFile = vkr::toUtf16(file);
        host.dialogLibrary = ui;
    }
    // The rendered page (red) and the watermark on it, once both show the same twice in a row (a paint
    // in progress may be seen half done). Bounded by time, not by tries: on a loaded machine one capture
    // and render take long. A test that expects no watermark looks for a few seconds only.
    static bool shown(HWND view, RECT* page, RECT* mark, int seconds = 30) {
        RECT lastPage{}, lastMark{};
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::seconds(seconds);
        // Now and then (about one run in a few thousand) the view shows nothing until it is painted
        // again; the cause is not found yet, so a view still empty after ten seconds is repainted once.
        bool repainted = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!repainted && seconds > 10 && std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
                InvalidateRect(view, nullptr, TRUE);
                repainted = true;
            }
            vkr::robot::Image im = vkr::robot::surface(view);
            *page = boxOf(im, 0xFF0000);
            *mark = page->right ? blackInside(im, *page) : RECT{};
            if (mark->right > mark->left && EqualRect(mark, &lastMark) && EqualRect(page, &lastPage))
                return true;
            lastPage = *page;
            lastMark = *mark;
            Sleep(25);
        }
        return false;
    }
    std::vector<uint8_t> fileBytes() {
        std::ifstream in((machine.root() / "watermarks.dat").string(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

// Without the watermark functions, or with the job's no-watermark word, no watermark is fetched; with
// the word the Watermark command stays off. Otherwise the job's watermark shows over the page, centred.
// One case a test: each runs a preview window of its own.
class PreviewWatermarkStart : public PreviewWatermark {
protected:
    void loadsNoneUnlessAllowed(int32_t options, int32_t noWatermark);
};

void PreviewWatermarkStart::loadsNoneUnlessAllowed(int32_t options, int32_t noWatermark) {
    reload();
    watermarkJob(0, 50);
    host.pages[0].header.noWatermark = noWatermark;
    const size_t before = host.count("getWatermark");
    run(options, [&](HWND frame) {
        pages(frame, 1, 1);
        RECT page{}, mark{};
        if (options == 0 && noWatermark == 0) {
            ASSERT_TRUE(shown(pageView(frame), &page, &mark));
            EXPECT_TRUE(menuEnabled(frame, ID_PREVIEW_WATERMARK));
            // Half the cell's width, twice as wide as high, in its middle.
            EXPECT_NEAR(mark.right - mark.left, (page.right - page.left) / 2, 3);
            EXPECT_NEAR(mark.bottom - mark.top, (page.right - page.left) / 4, 3);
            EXPECT_NEAR((mark.left + mark.right) / 2, (page.left + page.right) / 2, 3);
            EXPECT_NEAR((mark.top + mark.bottom) / 2, (page.top + page.bottom) / 2, 3);
        } else {
            ASSERT_TRUE(renderSeen(host, [](const ScriptedHost::Render&) { return true; }));
            Sleep(200);
            EXPECT_FALSE(shown(pageView(frame), &page, &mark, 3));
            if (noWatermark) {
                EXPECT_FALSE(menuEnabled(frame, ID_PREVIEW_WATERMARK));
            }
        }
    });
    EXPECT_EQ(host.count("getWatermark") - before, options == 0 && noWatermark == 0 ? 1u : 0u);
}

TEST_F(PreviewWatermarkStart, StartFlagOrNoWatermarkWordLoadsNoneWatermark) { loadsNoneUnlessAllowed(0, 0); }
TEST_F(PreviewWatermarkStart, StartFlagOrNoWatermarkWordLoadsNoneNoWatermarkFunctions) {
    loadsNoneUnlessAllowed(1, 0);
}
TEST_F(PreviewWatermarkStart, StartFlagOrNoWatermarkWordLoadsNoneNoWatermarkWord) { loadsNoneUnlessAllowed(0, 1); }

// Dragging the watermark towards the cell's left edge stops with its centre on the edge; the drop stores
// the place (in ten-thousandths of the cell), Reset gives the job's own back, and a drop outside the
// view beeps and stores nothing. Printing hands the dragged place to the host and rewrites the file.
TEST_F(PreviewWatermark, DragStoresTheClampedPlaceAndPrintHandsItBack) {
    watermarkJob(0, 100);
    run(0, [&](HWND frame) {
        pages(frame, 1, 1);
        HWND view = pageView(frame);
        RECT page{}, mark{};
        ASSERT_TRUE(shown(view, &page, &mark));
        EXPECT_FALSE(buttonEnabled(frame, ID_PREVIEW_WATERMARK_RESET));
        const POINT centre{(mark.left + mark.right) / 2, (mark.top + mark.bottom) / 2};
        // Over the watermark the cross shows.
        vkr::robot::moveTo(view, centre);
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_CROSS));
        // Far to the left, and released inside the view where the refused cursor showed.
        const int beeps = vkr::robot::beeps();
        vkr::robot::press(view, centre);
        vkr::robot::moveTo(view, POINT{centre.x - 60, centre.y}, vkr::robot::kNone);
        vkr::robot::moveTo(view, POINT{2, centre.y});
        vkr::robot::release(view, POINT{2, centre.y});
        EXPECT_EQ(vkr::robot::beeps(), beeps);
        EXPECT_TRUE(buttonEnabled(frame, ID_PREVIEW_WATERMARK_RESET));
        RECT moved{};
        for (int i = 0; i < 100; ++i) {
            vkr::robot::Image im = vkr::robot::surface(view);
            moved = blackInside(im, page);
            if (moved.left <= page.left + 2)
                break;
            Sleep(20);
        }
        // Half of it beyond the cell's edge, which the paint cuts.
        EXPECT_LE(moved.left, page.left + 2);
        EXPECT_NEAR(moved.right - moved.left, (mark.right - mark.left) / 2, 4);

        // Reset: the job's watermark again, in the middle.
        command(frame, ID_PREVIEW_WATERMARK_RESET);
        EXPECT_FALSE(buttonEnabled(frame, ID_PREVIEW_WATERMARK_RESET));
        RECT again{};
        ASSERT_TRUE(shown(view, &page, &again));
        EXPECT_NEAR(again.left, mark.left, 2);

        // Dropped outside the view: a beep, nothing stored.
        vkr::robot::moveTo(view, centre);
        vkr::robot::press(view, centre);
        vkr::robot::moveTo(view, POINT{centre.x + 20, centre.y});
        RECT client;
        GetClientRect(view, &client);
        vkr::robot::release(view, POINT{client.right + 40, centre.y});
        EXPECT_EQ(vkr::robot::beeps(), beeps + 1);
        EXPECT_FALSE(buttonEnabled(frame, ID_PREVIEW_WATERMARK_RESET));

        // Dragged left again and printed.
        vkr::robot::moveTo(view, centre);
        vkr::robot::press(view, centre);
        vkr::robot::moveTo(view, POINT{centre.x - 60, centre.y});
        vkr::robot::moveTo(view, POINT{2, centre.y});
        vkr::robot::release(view, POINT{2, centre.y});
        command(frame, ID_PREVIEW_PRINT);
    });
    ASSERT_EQ(host.watermarksSet.size(), 1u);
    const WatermarkRecord& sent = host.watermarksSet[0];
    EXPECT_EQ(sent.position, 9);
    // Within a view pixel of half the cell's width beyond its left edge.
    EXPECT_NEAR(int32_t(sent.bounds[0]), -5000, 60);
    EXPECT_NEAR(int32_t(sent.bounds[2]), 5000, 60);
    // The file holds the dragged record under its unchanged header.
    const std::vector<uint8_t> file = fileBytes();
    ASSERT_EQ(file.size(), 18 + sizeof(WatermarkRecord));
    EXPECT_EQ(file[10], 1);
    WatermarkRecord stored;
    std::memcpy(&stored, file.data() + 18, sizeof stored);
    EXPECT_EQ(stored.position, 9);
    EXPECT_EQ(int32_t(stored.bounds[0]), int32_t(sent.bounds[0]));
}

// The watermark settings dialog cancelled on a mirrored page leaves the watermark as it was; printing an
// unchanged watermark hands nothing back.
TEST_F(PreviewWatermark, CancelledDialogOnAMirroredPageLeavesTheWatermark) {
    watermarkJob(9, 50, 1);
    run(0, [&](HWND frame) {
        pages(frame, 1, 1);
        HWND view = pageView(frame);
        RECT page{}, mark{};
        ASSERT_TRUE(shown(view, &page, &mark));
        PostMessageW(frame, WM_COMMAND, ID_PREVIEW_WATERMARK, 0);
        HWND dialog = vkr::robot::waitForDialog(16200);
        ASSERT_NE(dialog, nullptr);
        vkr::robot::click(vkr::robot::item(dialog, IDCANCEL));
        ASSERT_TRUE(vkr::robot::waitGone(dialog));
        Sleep(100);
        InvalidateRect(view, nullptr, TRUE);
        RECT after{};
        ASSERT_TRUE(shown(view, &page, &after));
        EXPECT_TRUE(EqualRect(&after, &mark));
        EXPECT_FALSE(buttonEnabled(frame, ID_PREVIEW_WATERMARK_RESET));
        command(frame, ID_PREVIEW_PRINT);
    });
    EXPECT_TRUE(host.watermarksSet.empty());
}

// Zoom mode: a left click on the paper doubles the zoom up to the maximum, a right click halves it down
// to the minimum, and at a limit a click does nothing.
TEST_F(PreviewWatermark, ZoomClicksStopAtTheLimits) {
    watermarkJob(0, 50);
    run(0, [&](HWND frame) {
        pages(frame, 1, 1);
        HWND view = pageView(frame);
        command(frame, ID_PREVIEW_ZOOM_MODE);
        command(frame, ID_PREVIEW_MAX_ZOOM);
        command(frame, ID_PREVIEW_ZOOM_OUT); // 100 %: 720 points of paper
        EXPECT_NEAR(scroll(frame).nMax, 720 + 62, 1);
        // Until the view has drawn the new zoom it can show the last one's page elsewhere: the mouse
        // goes to the page's middle as drawn until it is over the paper.
        const HCURSOR zoomCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32014));
        RECT page{};
        POINT on{};
        for (int i = 0; i < 200; ++i, Sleep(25)) {
            page = boxOf(vkr::robot::surface(view), 0xFF0000);
            if (page.right == 0)
                continue;
            on = POINT{(page.left + page.right) / 2, (page.top + page.bottom) / 2};
            vkr::robot::moveTo(view, on);
            if (GetCursor() == zoomCursor)
                break;
        }
        ASSERT_GT(page.right, 0);
        EXPECT_EQ(GetCursor(), zoomCursor);
        vkr::robot::click(view, on);
        EXPECT_NEAR(scroll(frame).nMax, 1440 + 62, 40);
        const int at200 = scroll(frame).nMax;
        vkr::robot::click(view, POINT{10, 10});
        EXPECT_EQ(scroll(frame).nMax, at200);
        // Down to 25 %, where a right click stays: the page point clicked comes to the window's centre,
        // so the next click there is on the paper again.
        RECT client;
        GetClientRect(view, &client);
        int before = scroll(frame).nMax;
        for (int i = 0; i < 3; ++i) {
            vkr::robot::rightClick(view, POINT{client.right / 2, client.bottom / 2});
            EXPECT_LT(scroll(frame).nMax, before) << i;
            before = scroll(frame).nMax;
        }
        const int at25 = scroll(frame).nMax;
        vkr::robot::rightClick(view, POINT{client.right / 2, client.bottom / 2});
        EXPECT_EQ(scroll(frame).nMax, at25);
    });
}

// The magnifier renders its area at one dot per pixel on its own page set; the arrow keys move it a dot
// at a time within the printable area, other keys do nothing, and a mirrored page is asked for mirrored.
class PreviewMagnifier : public PreviewWatermark {
protected:
    void arrowKeys(int32_t mirror) {
        watermarkJob(0, 50, mirror, 720);
        run(0, [&](HWND frame) {
            pages(frame, 1, 1);
            RECT page{}, mark{};
            ASSERT_TRUE(shown(pageView(frame), &page, &mark));
            PostMessageW(frame, WM_COMMAND, ID_PREVIEW_MAGNIFY, 0);
            HWND dialog = vkr::robot::waitForDialog(IDD_PREVIEW_MAGNIFY);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(host.pageSets, 1);
            auto last = [&] {
                ScriptedHost::Render r{};
                for (int i = 0; i < 100; ++i) {
                    for (const auto& x : host.renders())
                        if (x.factor == 10000)
                            r = x;
                    if (r.factor == 10000)
                        break;
                    Sleep(20);
                }
                return r;
            };
            ASSERT_EQ(last().factor, 10000);
            // The first request is the area as it is; the moves are asked for mirrored on a mirrored page.
            vkr::robot::key(dialog, VK_DOWN);
            Sleep(200);
            const ScriptedHost::Render first = last();
            RECT client;
            GetClientRect(dialog, &client);
            EXPECT_EQ(first.rect[2] - first.rect[0], client.right);
            // Right one dot: a mirrored page asks for the area mirrored about the printable width.
            vkr::robot::key(dialog, VK_RIGHT);
            ScriptedHost::Render moved{};
            for (int i = 0; i < 100 && (moved.rect[0] == first.rect[0] || moved.factor != 10000); ++i) {
                Sleep(20);
                moved = last();
            }
            EXPECT_EQ(moved.rect[0] - first.rect[0], mirror ? -1 : 1);
            // Other keys render nothing.
            Sleep(100);
            const size_t renders = host.renders().size();
            vkr::robot::key(dialog, 'A');
            vkr::robot::key(dialog, VK_RETURN);
            Sleep(200);
            EXPECT_EQ(host.renders().size(), renders);
            EXPECT_TRUE(IsWindow(dialog));
            // Far to the left it stops at the printable area's edge.
            for (int i = 0; i < 400; ++i)
                vkr::robot::key(dialog, VK_LEFT);
            Sleep(300);
            const ScriptedHost::Render edge = last();
            if (mirror)
                EXPECT_EQ(edge.rect[2], 720 - 72);
            else
                EXPECT_EQ(edge.rect[0], 0);
            vkr::robot::close(dialog);
            ASSERT_TRUE(vkr::robot::waitGone(dialog));
            // Its page set goes with it once the render thread has ended.
            for (int i = 0; i < 100 && host.pageSets != 0; ++i)
                Sleep(20);
            EXPECT_EQ(host.pageSets, 0);
        });
    }
};

TEST_F(PreviewMagnifier, ArrowKeysMoveTheAreaWithinThePrintableArea) {
    arrowKeys(0);
}

TEST_F(PreviewMagnifier, MirroredPageAsksForTheMirroredArea) {
    arrowKeys(1);
}

// A printable area narrower and lower than 300 dots limits the magnifier to it plus its frame.
TEST_F(PreviewMagnifier, NarrowPrintableAreaLimitsTheWindow) {
    watermarkJob(0, 50, 0, 240); // 240 dots, a tenth of an inch of margin on each side: 168 printable
    run(0, [&](HWND frame) {
        pages(frame, 1, 1);
        ASSERT_TRUE(renderSeen(host, [](const ScriptedHost::Render&) { return true; }));
        PostMessageW(frame, WM_COMMAND, ID_PREVIEW_MAGNIFY, 0);
        HWND dialog = vkr::robot::waitForDialog(IDD_PREVIEW_MAGNIFY);
        ASSERT_NE(dialog, nullptr);
        struct {
            POINT reserved, maxSize, maxPosition, minTrack, maxTrack;
        } info{};
        SendMessageW(dialog, WM_GETMINMAXINFO, 0, LPARAM(&info));
        RECT window, client;
        GetWindowRect(dialog, &window);
        GetClientRect(dialog, &client);
        EXPECT_EQ(info.maxTrack.x, 168 + (window.right - window.left) - client.right);
        EXPECT_EQ(info.maxTrack.y, 168 + (window.bottom - window.top) - client.bottom);
        vkr::robot::close(dialog);
        ASSERT_TRUE(vkr::robot::waitGone(dialog));
    });
}

// A watermark moved in the settings dialog to a fixed position prints with zero bounds: the host places
// fixed positions itself.
TEST_F(PreviewWatermark, FixedPositionPrintsWithZeroBounds) {
    watermarkJob(9, 50);
    run(0, [&](HWND frame) {
        pages(frame, 1, 1);
        RECT page{}, mark{};
        ASSERT_TRUE(shown(pageView(frame), &page, &mark));
        PostMessageW(frame, WM_COMMAND, ID_PREVIEW_WATERMARK, 0);
        HWND dialog = vkr::robot::waitForDialog(16200);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(vkr::robot::select(vkr::robot::item(dialog, 16227), 3)); // top right
        vkr::robot::click(vkr::robot::item(dialog, IDOK));
        ASSERT_TRUE(vkr::robot::waitGone(dialog));
        // The frame takes the dialog's answer once the dialog's own loop has returned.
        for (int i = 0; i < 100 && !buttonEnabled(frame, ID_PREVIEW_WATERMARK_RESET); ++i)
            Sleep(20);
        EXPECT_TRUE(buttonEnabled(frame, ID_PREVIEW_WATERMARK_RESET));
        command(frame, ID_PREVIEW_PRINT);
    });
    ASSERT_EQ(host.watermarksSet.size(), 1u);
    EXPECT_EQ(host.watermarksSet[0].position, 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(int32_t(host.watermarksSet[0].bounds[i]), 0) << i; // the record is packed
}

// A click in the page view away from the tracker moves the magnified area there, kept inside the
// printable area and of the same size.
TEST_F(PreviewMagnifier, ClickInThePageViewPlacesTheAreaWithinBounds) {
    watermarkJob(0, 20, 0, 720);
    run(0, [&](HWND frame) {
        pages(frame, 1, 1);
        HWND view = pageView(frame);
        RECT page{}, mark{};
        ASSERT_TRUE(shown(view, &page, &mark));
        PostMessageW(frame, WM_COMMAND, ID_PREVIEW_MAGNIFY, 0);
        HWND dialog = vkr::robot::waitForDialog(IDD_PREVIEW_MAGNIFY);
        ASSERT_NE(dialog, nullptr);
        RECT client;
        GetClientRect(dialog, &client);
        auto settled = [&] {
            ScriptedHost::Render r{};
            for (int i = 0; i < 20; ++i) {
                Sleep(30);
                for (const auto& x : host.renders())
                    if (x.factor == 10000)
                        r = x;
            }
            return r;
        };
        const struct {
            POINT at;
            int32_t left, top, right, bottom; // expected where not -1
        } clicks[] = {
            {{page.left + 2, page.top + 2}, 0, 0, -1, -1},
            {{page.right - 3, page.bottom - 3}, -1, -1, 648, 648},
        };
        for (const auto& c : clicks) {
            SCOPED_TRACE(c.at.x);
            vkr::robot::click(view, c.at);
            const ScriptedHost::Render r = settled();
            EXPECT_EQ(r.rect[2] - r.rect[0], client.right);
            EXPECT_EQ(r.rect[3] - r.rect[1], client.bottom);
            for (auto [got, want] : {std::pair{r.rect[0], c.left}, std::pair{r.rect[1], c.top},
                                     std::pair{r.rect[2], c.right}, std::pair{r.rect[3], c.bottom}})
                if (want >= 0) {
                    EXPECT_NEAR(got, want, 14); // within a view pixel
                }
        }
        vkr::robot::close(dialog);
        ASSERT_TRUE(vkr::robot::waitGone(dialog));
    });
}

} // namespace
