#include "confirm.h"
#include "controls_fixture.h"
#include "icon_static.h"
#include "link_text.h"
#include "progress_bar.h"
#include "test_queue.h"
#include "trouble_guide_dlg.h"

#include <thread>

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

// --- progress bar ----------------------------------------------------------------------------------

struct BarCase {
    int direction;
    int position, minimum, maximum;
    // Where the bar colour is expected: a fraction of the client along the direction's axis.
    int filledPercent;
};

class ProgressBarTest : public ControlsTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(ProgressBarTest, FillsFromItsNearEdge) {
    const BarCase c = GetParam();
    HWND control = child(u"Static", 10, 10, 40, 20);
    CProgressBar bar;
    bar.Subclass(control);
    bar.m_barColor = kRed, bar.m_backColor = kBlue;
    bar.m_direction = c.direction, bar.m_position = c.position;
    bar.m_minimum = c.minimum, bar.m_maximum = c.maximum;
    bar.Draw(TRUE);
    auto image = vkr::robot::surface(control);
    ASSERT_EQ(image.width, 40);
    const bool horizontal = c.direction == 0 || c.direction == 2;
    const int length = horizontal ? 40 : 20;
    for (int i = 0; i < length; ++i) {
        // Distance from the near edge decides the colour.
        const int fromNear = c.direction <= 1 ? i : length - 1 - i;
        const bool filled = fromNear < length * c.filledPercent / 100;
        const uint32_t at = horizontal ? image.at(i, 10) : image.at(20, i);
        EXPECT_EQ(at, rgbOf(filled ? kRed : kBlue)) << "pixel " << i;
    }
    DestroyWindow(control);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, ProgressBarTest,
    ::testing::Values(BarCase{0, 0, 0, 100, 0}, BarCase{0, 100, 0, 100, 100}, BarCase{1, 0, 0, 100, 0},
                      BarCase{1, 100, 0, 100, 100}, BarCase{2, 0, 0, 100, 0}, BarCase{2, 100, 0, 100, 100},
                      BarCase{3, 0, 0, 100, 0}, BarCase{3, 100, 0, 100, 100},
                      // Beyond the maximum is full; an empty range paints empty instead of dividing by 0.
                      BarCase{0, 250, 0, 100, 100}, BarCase{0, 0, 0, 0, 0}, BarCase{3, 5, 5, 5, 0},
                      BarCase{0, 50, 0, 100, 50}, BarCase{2, 50, 0, 100, 50}),
    [](const ::testing::TestParamInfo<BarCase>& info) {
        const BarCase& c = info.param;
        return "direction" + std::to_string(c.direction) + "_at" + std::to_string(c.position) + "_of" +
               std::to_string(c.minimum) + "to" + std::to_string(c.maximum);
    });

TEST_F(ControlsTest, HalfBarEdgeIsTheIntegerFormula) {
    HWND control = child(u"Static", 0, 0, 41, 10);
    CProgressBar bar;
    bar.Subclass(control);
    bar.m_position = 1, bar.m_maximum = 3;
    bar.Draw(FALSE);
    // edge = 0 + 1 * 40 / 3 = 13: filled right and empty left at 14.
    EXPECT_EQ(bar.m_filled.right, 14);
    EXPECT_EQ(bar.m_empty.left, 14);
    EXPECT_FALSE(bar.m_nothingFilled);
    bar.m_direction = CProgressBar::kBottomToTop;
    bar.Draw(FALSE);
    EXPECT_EQ(bar.m_filled.top, 9 + (0 - 9) * 1 / 3);
    DestroyWindow(control);
}

TEST_F(ControlsTest, IconProgressBarDrawsItsIconCentredOverTheBar) {
    HWND control = child(u"Static", 10, 10, 100, 40);
    CIconProgressBar bar;
    bar.Subclass(control);
    bar.m_barColor = kRed, bar.m_backColor = kBlue;
    bar.m_position = 100;
    bar.m_iconId = 800, bar.m_iconTop = 4, bar.m_iconWidth = 32, bar.m_iconHeight = 32;
    bar.m_iconModule = tests;
    bar.Draw(TRUE);
    auto plain = vkr::robot::surface(control);
    bar.m_iconOn = TRUE;
    bar.Draw(TRUE);
    auto withIcon = vkr::robot::surface(control);
    // The icon covers x 34..65 and y 4..35 (client width / 2 - icon width / 2); the bar shows elsewhere.
    int changed = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool differs = plain.at(x, y) != withIcon.at(x, y);
            const bool inIcon = x >= 34 && x < 66 && y >= 4 && y < 36;
            (inIcon ? changed : outside) += differs;
        }
    EXPECT_GT(changed, 100);
    EXPECT_EQ(outside, 0);
    DestroyWindow(control);
}

// --- picture control -------------------------------------------------------------------------------

TEST_F(ControlsTest, TransparentPictureShowsTheBrushWhereTheBitmapIsMagenta) {
    for (BOOL transparent : {TRUE, FALSE}) {
        HWND control = child(u"Static", 20, 20, 40, 40);
        CIconStatic picture;
        picture.m_module = tests;
        picture.m_background = CreateSolidBrush(RGB(255, 255, 0));
        picture.Subclass(control, transparent);
        const int id = 700;
        ASSERT_TRUE(picture.SetFrames(1, &id));
        auto image = vkr::robot::surface(control);
        // The control took the bitmap's size.
        RECT client{};
        GetClientRect(control, &client);
        EXPECT_EQ(client.right, 16);
        EXPECT_EQ(client.bottom, 8);
        EXPECT_EQ(image.at(2, 4), transparent ? 0xFFFF00u : 0xFF00FFu);
        EXPECT_EQ(image.at(12, 4), 0x0000C8u);
        DestroyWindow(control);
        DeleteObject(picture.m_background);
    }
}

TEST_F(ControlsTest, TwoFramesAlternateOnTheClock) {
    HWND control = child(u"Static", 20, 20, 8, 8);
    CIconStatic picture;
    picture.m_module = tests;
    picture.Subclass(control, FALSE);
    vkr::clock::setVirtual(true);
    const int ids[2] = {701, 702};
    ASSERT_TRUE(picture.SetFrames(2, ids));
    EXPECT_EQ(vkr::robot::surface(control).at(4, 4), 0xC80000u);
    for (int round = 0; round < 3; ++round) {
        vkr::clock::advance(500);
        pump();
        EXPECT_EQ(picture.m_bitmapId, round % 2 ? 701 : 702);
        EXPECT_EQ(vkr::robot::surface(control).at(4, 4), round % 2 ? 0xC80000u : 0x00C800u);
    }
    // One id stops the animation.
    ASSERT_TRUE(picture.SetFrames(1, &ids[0]));
    EXPECT_EQ(picture.m_timer, 0u);
    vkr::clock::advance(1000);
    pump();
    EXPECT_EQ(picture.m_bitmapId, 701);
    EXPECT_FALSE(picture.SetFrames(0, ids));
    DestroyWindow(control);
}

// --- label ---------------------------------------------------------------------------------------

TEST_F(ControlsTest, ColorLabelFontFollowsTheParentsResolution) {
    CColorLabel label;
    EXPECT_FALSE(label.ApplyFont());
    label.m_window = child(u"Static", 0, 0, 100, 20);
    label.m_pointSize = 12;
    label.m_weight = 700;
    ASSERT_TRUE(label.ApplyFont());
    HDC dc = GetDC(host);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(host, dc);
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(label.m_window, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    EXPECT_EQ(lf.lfHeight, -MulDiv(12, dpi, 72));
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"MS Sans Serif");
    label.SetBackColor(10, 20, 30);
    LOGBRUSH lb{};
    GetObjectW(label.m_backBrush, sizeof lb, &lb);
    EXPECT_EQ(lb.lbColor, RGB(10, 20, 30));
    DestroyWindow(label.m_window);
}

// --- ellipsis ------------------------------------------------------------------------------------

int textWidth(HWND window, const std::u16string& text) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size.cx;
}

TEST_F(ControlsTest, EllipsisKeepsTheLongestFittingBeginning) {
    HWND control = child(u"Static", 0, 0, 80, 16);
    CWindowText holder(control);
    const std::u16string pair = u"\U0001F600";
    const std::u16string texts[] = {u"The printer cover is open and the labels have run out", u"Ready", u"W",
                                    u"Error " + pair + pair + pair + u" and more text behind it"};
    for (const std::u16string& text : texts) {
        for (int width : {80, 40, 6}) {
            SetWindowPos(control, nullptr, 0, 0, width, 16, SWP_NOMOVE | SWP_NOZORDER);
            SetTextWithEllipsis(&holder, text.c_str());
            const std::u16string shown = vkr::robot::text(control);
            if (textWidth(control, text) < width) {
                EXPECT_EQ(shown, text);
                continue;
            }
            ASSERT_GE(shown.size(), 3u) << vkr::toUtf8(text);
            ASSERT_EQ(shown.substr(shown.size() - 3), u"...");
            const std::u16string kept = shown.substr(0, shown.size() - 3);
            ASSERT_EQ(text.compare(0, kept.size(), kept), 0) << "a beginning of the text";
            EXPECT_FALSE(!kept.empty() && kept.back() >= 0xD800 && kept.back() <= 0xDBFF) << "half a pair";
            if (kept.empty())
                continue;
            EXPECT_LT(textWidth(control, shown), width);
            // One more whole character would not fit.
            size_t next =
                kept.size() + ((text[kept.size()] >= 0xD800 && text[kept.size()] <= 0xDBFF) ? 2 : 1);
            EXPECT_GE(textWidth(control, text.substr(0, next) + u"..."), width) << vkr::toUtf8(shown);
        }
    }
    DestroyWindow(control);
}

// --- guide dialog --------------------------------------------------------------------------------

struct GuideLook {
    bool ok, next, nextEnabled, backEnabled;
    std::u16string text;
};

GuideLook look(HWND dialog) {
    using namespace vkr::robot;
    return {visible(item(dialog, IDOK)), visible(item(dialog, 233)), enabled(item(dialog, 233)),
            enabled(item(dialog, 232)), text(item(dialog, 231))};
}

TEST_F(ControlsTest, GuideWalksItsPagesWithinTheirRange) {
    HRSRC guide = FindResourceW(language, MAKEINTRESOURCEW(11011), RT_RCDATA);
    ASSERT_NE(guide, nullptr);
    std::vector<GuideLook> seen;
    std::u16string caption;
    std::thread robot([&] {
        using namespace vkr::robot;
        HWND dialog = waitForDialog(103);
        if (!dialog)
            return;
        caption = text(dialog);
        seen.push_back(look(dialog));
        click(item(dialog, 232)); // Back on page 0 stays there
        seen.push_back(look(dialog));
        click(item(dialog, 233));
        seen.push_back(look(dialog));
        click(item(dialog, 233));
        seen.push_back(look(dialog));
        click(item(dialog, IDOK));
    });
    CTroubleGuideDlg dialog;
    EXPECT_EQ(dialog.DoModal(guide), IDOK);
    robot.join();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(caption, u"Paper Trouble Guide");
    // Flags 0x2, 0x6 and 0x1.
    EXPECT_TRUE(!seen[0].ok && seen[0].next && seen[0].nextEnabled && !seen[0].backEnabled);
    EXPECT_EQ(seen[1].text, seen[0].text);
    EXPECT_EQ(seen[0].text, u"The labels have run out or are not loaded correctly.");
    EXPECT_TRUE(!seen[2].ok && seen[2].next && seen[2].backEnabled);
    EXPECT_TRUE(seen[3].ok && !seen[3].next && !seen[3].backEnabled);
    EXPECT_EQ(dialog.page(), 2);
}

TEST_F(ControlsTest, GuideWithoutItsResourceClosesWithOk) {
    CTroubleGuideDlg dialog;
    EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
}

TEST_F(ControlsTest, GuideResourceIsReadAgainstItsSize) {
    const uint8_t good[] = {1, 0, 10, 0, 0, 0, 0, 0, 1, 0, 'H', 'i'};
    GuideResource r;
    ASSERT_TRUE(ParseGuideResource(good, sizeof good, r));
    EXPECT_EQ(r.pageCount, 1);
    EXPECT_EQ(r.page(0).textId, 10);
    EXPECT_EQ(r.page(0).flags, 1);
    EXPECT_EQ(std::u16string(r.caption), u"Hi"); // no zero: the caption ends with the resource
    const uint8_t shortTable[] = {2, 0, 10, 0, 0, 0, 0, 0, 1, 0};
    const uint8_t noPages[] = {0, 0, 'x', 0};
    EXPECT_FALSE(ParseGuideResource(shortTable, sizeof shortTable, r));
    EXPECT_FALSE(ParseGuideResource(noPages, sizeof noPages, r));
    EXPECT_FALSE(ParseGuideResource(good, 1, r));
}

// --- confirmation ----------------------------------------------------------------------------------

TEST_F(ControlsTest, ConfirmationWithAMissingTextCancels) {
    SetCurrentStringModule(tests); // 31137 is missing there
    CConfirm confirm(501, tests);
    EXPECT_EQ(confirm.DoModal(), IDCANCEL);
}

TEST_F(ControlsTest, ConfirmationShowsItsTextsAndAnswersOk) {
    std::u16string message, okText;
    std::thread robot([&] {
        using namespace vkr::robot;
        HWND dialog = waitForDialog(501);
        if (!dialog)
            return;
        message = text(item(dialog, CConfirm::kMessage));
        okText = text(item(dialog, CConfirm::kOk));
        click(item(dialog, CConfirm::kOk));
    });
    CConfirm confirm(501, tests);
    EXPECT_EQ(confirm.DoModal(), IDOK);
    robot.join();
    EXPECT_EQ(message, u"Do you want to go on?");
    EXPECT_EQ(okText, u"OK");
    CConfirm missing(599, tests);
    EXPECT_EQ(missing.DoModal(), -1);
}

// --- EMF despooling --------------------------------------------------------------------------------

TEST_F(ControlsTest, EmfDespoolingReadsThePrintersValue) {
    EXPECT_FALSE(IsEmfDespoolingOn(nullptr));
    EXPECT_FALSE(IsEmfDespoolingOn(u"No such printer"));
    HANDLE printer = AddTestQueue(u"Label printer");
    ASSERT_NE(printer, nullptr);
    EXPECT_FALSE(IsEmfDespoolingOn(u"Label printer")); // no value
    LPWSTR name = const_cast<LPWSTR>(u"EMFDespoolingSetting");
    for (DWORD value : {1u, 0u}) {
        ASSERT_EQ(SetPrinterDataW(printer, name, REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value),
                  DWORD(ERROR_SUCCESS));
        EXPECT_EQ(IsEmfDespoolingOn(u"Label printer"), value ? TRUE : FALSE);
    }
    const BYTE shortValue[2] = {1, 1};
    ASSERT_EQ(SetPrinterDataW(printer, name, REG_BINARY, const_cast<LPBYTE>(shortValue), 2),
              DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(IsEmfDespoolingOn(u"Label printer"));
    ClosePrinter(printer);
}

} // namespace

namespace {

TEST_F(ControlsTest, LinkTextBlinksOnItsTimerUntilDestroyed) {
    HWND control = child(u"Button", 0, 0, 120, 24);
    SetWindowLongPtrW(control, GWL_STYLE, GetWindowLongPtrW(control, GWL_STYLE) | BS_OWNERDRAW);
    CLinkText link;
    link.Subclass(control);
    link.m_text = u"Open the guide";
    ASSERT_TRUE(link.ApplyFont());
    vkr::clock::setVirtual(true);
    link.m_blinkTimer = SetTimer(control, 5, 300, nullptr);
    ASSERT_NE(link.m_blinkTimer, 0u);
    for (int expected : {1, 0, 1}) {
        vkr::clock::advance(300);
        pump();
        EXPECT_EQ(link.m_blinkPhase, expected);
    }
    // Drawn like a push button: the face inside, the text in the window-text colour somewhere.
    HDC dc = GetDC(control);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON, item.hwndItem = control, item.hDC = dc;
    item.itemAction = ODA_DRAWENTIRE;
    GetClientRect(control, &item.rcItem);
    link.DrawItem(&item);
    ReleaseDC(control, dc);
    auto image = vkr::robot::surface(control);
    EXPECT_EQ(image.at(2, 2), rgbOf(GetSysColor(COLOR_BTNFACE)));
    EXPECT_EQ(image.at(0, 0), rgbOf(GetSysColor(COLOR_BTNHIGHLIGHT)));
    int text = 0;
    for (uint32_t p : image.pixels)
        text += (p & 0xFFFFFF) == rgbOf(GetSysColor(COLOR_BTNTEXT));
    EXPECT_GT(text, 10);
    DestroyWindow(control);
    EXPECT_EQ(link.m_blinkTimer, 0u);
}

} // namespace
