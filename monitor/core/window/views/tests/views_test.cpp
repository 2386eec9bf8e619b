// The status window's views in template 102 of the English module, hosted by a plain dialog: the
// container's layouts per dialog type, the views' edge cases, the ink views' meter commands (a recording
// meter class in place of the real one) and the sector gauge's geometry and pixels.
#include "base_info.h"
#include "c_registry_key.h"
#include "ink_meter.h"
#include "controls_fixture.h"
#include "dialog_view.h"
#include "prn_ink_info.h"
#include "process.h"
#include "sector_graph.h"
#include "status_info.h"

#include "vkr/png.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

struct MeterCall {
    int meter, command, firstWord, secondWord, kind, level;
};
std::vector<MeterCall>& meterCalls() {
    static std::vector<MeterCall> calls;
    return calls;
}
LRESULT CALLBACK recordingMeter(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        const auto* r = reinterpret_cast<const MeterCommandRecord*>(lParam);
        const int id = GetDlgCtrlID(window);
        const int index = id == 491 ? 1 : id - 389;
        meterCalls().push_back({id, int(wParam), r ? r->firstWord : -9, r ? r->secondWord : -9, r ? r->kind : -9,
                                r && index >= 1 && index <= 13 ? r->slot(index) : -9});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR CALLBACK plainViewsDialog(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

using Bytes = std::vector<uint8_t>;

class ViewsTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        GetModelProfile() = DefaultModelProfile();
        GetModelProfile().maintenanceTankNum = 1;
        CBaseInfo& info = BaseInfo();
        info.m_printerName = u"VK-R2200";
        info.m_portName = u"USB001";
        info.m_targetKey = u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget\\P0000000000000000";
        WNDCLASSW wc{};
        wc.lpfnWndProc = recordingMeter;
        wc.hInstance = language;
        wc.lpszClassName = kInkMeterClass;
        ASSERT_TRUE(RegisterClassW(&wc));
        meterCalls().clear();
        statusInfo.Initialize(nullptr);
    }
    void TearDown() override {
        container.reset();
        if (dialog)
            DestroyWindow(dialog);
        UnregisterClassW(kInkMeterClass, language);
        ControlsTest::TearDown();
    }
    void Build(BOOL displayTips = TRUE) {
        CRegistryKey target(HKEY_CURRENT_USER, BaseInfo().m_targetKey, TRUE);
        target.SetDword(u"DisplayTips", displayTips);
        dialog = CreateDialogParamW(language, MAKEINTRESOURCEW(102), nullptr, plainViewsDialog, 0);
        ASSERT_NE(dialog, nullptr);
        container = std::make_unique<CDialogView>();
        ViewTexts texts{u"", u"VK-R2200"};
        ASSERT_TRUE(container->Initialize(dialog, language, &texts));
        container->m_ready = TRUE;
    }
    std::unique_ptr<CPrinterStatus> Preset(const char* preset) {
        simtest::Result out =
            simtest::run(machine, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", preset, "--form", "binary"});
        EXPECT_EQ(out.status, 0) << out.err;
        Bytes reply = simtest::fromHex(out.out);
        return Make(reply, 0);
    }
    std::unique_ptr<CPrinterStatus> Make(const Bytes& reply, int forced) {
        return std::unique_ptr<CPrinterStatus>(statusInfo.CreateStatusObject(
            0x10000005, reply.empty() ? nullptr : reply.data(), DWORD(reply.size()), forced, 0, 0));
    }
    std::u16string Text(int id) {
        WCHAR buffer[512] = {};
        GetDlgItemTextW(dialog, id, buffer, 512);
        return buffer;
    }
    int ClientTop(int id) {
        RECT r{};
        GetWindowRect(GetDlgItem(dialog, id), &r);
        POINT p{r.left, r.top};
        ScreenToClient(dialog, &p);
        return p.y;
    }
    int WindowHeight() {
        RECT r{};
        GetWindowRect(dialog, &r);
        return r.bottom - r.top;
    }

    CStatusInfo statusInfo;
    HWND dialog = nullptr;
    std::unique_ptr<CDialogView> container;
};

// --- the container ----------------------------------------------------------------------------------

// Shown and enabled per view in list order (status, progress, support, ink tank, tank, message, tip).
struct TypeCase {
    int type;
    bool shown[7], enabled[7];
};
constexpr TypeCase kTypes[] = {
    {1, {1, 0, 1, 1, 1, 1, 0}, {1, 0, 1, 1, 1, 1, 0}},
    {2, {1, 0, 1, 1, 1, 1, 0}, {1, 0, 1, 1, 1, 1, 0}},
    {3, {0, 1, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 1, 0, 1}},
    {4, {0, 1, 1, 1, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0}},
};

TEST_F(ViewsTest, EachDialogTypeStacksItsViewsInListOrder) {
    Build();
    auto status = Preset("ink-low");
    ASSERT_TRUE(status);
    CProgressInfo progress;
    JobProgressRecord job{};
    job.windowsJobId = 7, job.option = 1, job.progress[0] = 30, job.progress[1] = 100;
    std::char_traits<WCHAR>::copy(job.documentName, u"labels.prn", 11);
    progress.SetProgressData(job);
    const int F = GetSystemMetrics(SM_CYDLGFRAME), C = GetSystemMetrics(SM_CYCAPTION);
    const std::filesystem::path folder = WATCH_VIEWS_PICTURES;
    std::filesystem::create_directories(folder);
    for (const TypeCase& c : kTypes) {
        SCOPED_TRACE(c.type);
        container->ChangeDialogType(c.type);
        container->SetViewStatus(status.get(), &progress);
        int y = F + C;
        for (int i = 0; i < CDialogView::kViewCount; ++i) {
            CViewBase* view = container->m_pViewPartsList[i];
            EXPECT_EQ(bool(view->IsWindowVisible()), c.shown[i]) << i;
            EXPECT_EQ(bool(view->IsWindowEnabled()), c.enabled[i]) << i;
            if (!view->IsWindowVisible())
                continue;
            EXPECT_EQ(view->m_originY, y) << i;
            int w = 0, h = 0;
            view->GetViewSize(&w, &h);
            EXPECT_GT(h, 0) << i;
            y += h;
        }
        EXPECT_EQ(WindowHeight(), y + F);
        EXPECT_EQ(container->m_dialogHeight, y + F);
        // Each band's controls moved with it: the first control of a shown view lies inside its band.
        if (c.type <= 2) {
            EXPECT_GE(ClientTop(IDOK), container->m_messageView.m_originY);
            EXPECT_EQ(ClientTop(410), ClientTop(IDOK)) << "print queue beside the message's buttons";
            EXPECT_GE(ClientTop(390), container->m_inkTankView.m_originY);
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 390)));
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 305)));
        } else {
            EXPECT_GE(ClientTop(305), container->m_progressView.m_originY);
            EXPECT_GE(ClientTop(308), container->m_tipView.m_originY);
            EXPECT_LT(ClientTop(308), container->m_tipView.m_originY + 40);
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDOK)));
        }
        EXPECT_EQ(bool(IsWindowVisible(dialog)), c.type != 4);
        pump();
        auto image = vkr::robot::picture(dialog);
        ASSERT_GT(image.width, 0);
        std::vector<uint32_t> argb(image.pixels.size());
        for (size_t i = 0; i < argb.size(); ++i)
            argb[i] = 0xFF000000u | image.pixels[i];
        const auto file = folder / ("type" + std::to_string(c.type) + ".png");
        ASSERT_TRUE(vkr::png::write(file, image.width, image.height, argb));
        EXPECT_EQ(std::system(("identify -quiet '" + file.string() + "' >/dev/null 2>&1").c_str()), 0) << file;
    }
}

TEST_F(ViewsTest, TheSameTypeLaysOutOnlyWhenTheInkTankStateChanged) {
    Build();
    container->ChangeDialogType(3);
    const int height = WindowHeight();
    SetWindowPos(dialog, nullptr, 0, 0, 300, 50, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(container->ChangeDialogType(3), 3);
    EXPECT_EQ(WindowHeight(), 50);
    // Hiding the ink tank view shortens the window by the ink band.
    int w = 0, inkHeight = 0;
    container->m_inkTankView.GetViewSize(&w, &inkHeight);
    container->ToggleInkTankViewState();
    EXPECT_FALSE(container->m_inkTankView.IsWindowVisible());
    EXPECT_EQ(WindowHeight(), height - inkHeight);
    EXPECT_EQ(Text(387), u"Show Ink Levels");
    container->ToggleInkTankViewState();
    EXPECT_EQ(WindowHeight(), height);
    EXPECT_EQ(Text(387), u"Hide Ink Levels");
}

TEST_F(ViewsTest, DetailTypeShowsTheCloseButtonForAStopReset) {
    Build();
    container->ChangeDialogType(2);
    auto status = Preset("ink-out");
    ASSERT_TRUE(status);
    status->m_statusRow[kColButton1] = 1612;
    status->m_statusRow[kColButton2] = 0;
    container->SetViewStatus(status.get(), nullptr);
    EXPECT_EQ(container->m_mainButtonId, 1600);
    EXPECT_EQ(Text(IDOK), u"Close");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDOK)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 325)));
    EXPECT_EQ(GetMenuState(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
    // The pop-up keeps the status's own main button, and "Close" grays out.
    container->ChangeDialogType(1);
    container->m_mainButtonId = 0;
    container->SetViewStatus(status.get(), nullptr);
    EXPECT_EQ(Text(IDOK), u"Stop and Reset");
    EXPECT_NE(GetMenuState(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
    // Buttons off keep their visibility.
    container->EnableButtons(FALSE);
    EXPECT_EQ(container->m_messageView.GetControlState(IDOK), 2);
    container->EnableButtons(TRUE);
    EXPECT_EQ(container->m_messageView.GetControlState(IDOK), 3);
    // The absent sub button is enabled and stays hidden.
    EXPECT_EQ(container->m_messageView.GetControlState(325), 1);
    EXPECT_EQ(container->m_messageView.GetControlState(310), 1);
    EXPECT_EQ(container->m_messageView.GetControlState(326), -1);
    EXPECT_FALSE(container->m_messageView.SetControlState(326, 3));
}

TEST_F(ViewsTest, MinimizedProgressWindowShowsThePercentage) {
    Build();
    container->ChangeDialogType(3);
    ShowWindow(dialog, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(dialog));
    CProgressInfo progress;
    JobProgressRecord job{};
    job.option = 1, job.windowsJobId = 3, job.progress[0] = 50, job.progress[1] = 100;
    progress.SetProgressData(job);
    auto status = Preset("printing");
    container->SetViewStatus(status.get(), &progress);
    WCHAR caption[200] = {};
    GetWindowTextW(dialog, caption, 200);
    EXPECT_EQ(std::u16string(caption), u"(50%) VK-R2200 - USB001");
    job.progress[1] = 0;
    progress.SetProgressData(job);
    container->SetViewStatus(status.get(), &progress);
    GetWindowTextW(dialog, caption, 200);
    EXPECT_EQ(std::u16string(caption), u"VK-R2200 - USB001");
    // The other types name the monitor and the printer.
    container->ChangeDialogType(2);
    GetWindowTextW(dialog, caption, 200);
    EXPECT_EQ(std::u16string(caption), u"Orvex Watchline 3 : VK-R2200");
}

TEST_F(ViewsTest, TipsOffMakeTheTipViewShorter) {
    int heights[2] = {};
    for (BOOL tips : {TRUE, FALSE}) {
        Build(tips);
        container->ChangeDialogType(3);
        int w = 0;
        container->m_tipView.GetViewSize(&w, &heights[tips]);
        EXPECT_EQ(bool(IsWindowVisible(GetDlgItem(dialog, 318))), bool(tips));
        if (!tips) {
            EXPECT_EQ(WindowHeight(), container->m_dialogHeight);
        }
        container.reset();
        DestroyWindow(dialog);
        dialog = nullptr;
    }
    EXPECT_LT(heights[0], heights[1]);
    EXPECT_GT(heights[0], 0);
}

// --- the views' edge cases --------------------------------------------------------------------------

TEST_F(ViewsTest, StatusPictureTimerStopsForIconZero) {
    Build();
    container->ChangeDialogType(1);
    auto blinking = Preset("paper-out"); // display kind 4: icon 835
    ASSERT_TRUE(blinking);
    ASSERT_NE(blinking->m_displayRow[4], 0);
    container->SetViewStatus(blinking.get(), nullptr);
    EXPECT_NE(container->m_statusView.m_picture.m_timer, 0u);
    EXPECT_NE(container->m_statusView.m_picture.m_secondIcon, nullptr);
    EXPECT_EQ(container->m_statusView.m_picture.m_bitmapId, blinking->m_displayRow[1]);
    // The background comes from the bitmap module at its own size.
    pump();
    auto picture = vkr::robot::surface(GetDlgItem(dialog, 210));
    EXPECT_EQ(picture.width, 111);
    EXPECT_EQ(picture.height, 88);
    EXPECT_EQ(picture.at(50, 50), 0xD23C32u); // 512: the error background
    auto ready = Preset("ready"); // display kind 1: no icon
    container->SetViewStatus(ready.get(), nullptr);
    EXPECT_EQ(container->m_statusView.m_picture.m_timer, 0u);
    EXPECT_EQ(container->m_statusView.m_picture.m_secondIcon, nullptr);
    EXPECT_FALSE(Text(212).empty());
}

TEST_F(ViewsTest, ProgressViewBarTimeAndPause) {
    Build();
    container->ChangeDialogType(3);
    CProgressView& view = container->m_progressView;
    CProgressInfo progress;
    JobProgressRecord job{};
    job.option = 1, job.windowsJobId = 9, job.sheets[0] = 2, job.sheets[1] = 5;
    job.progress[0] = 40, job.progress[1] = 0;
    job.auxiliaryValid = 1, job.auxiliaryValue = 59;
    progress.SetProgressData(job);
    view.SetViewStatus(nullptr, &progress);
    EXPECT_EQ(view.m_bar.m_maximum, 100);
    EXPECT_EQ(view.m_bar.m_position, 0);
    EXPECT_EQ(Text(302), u"About 59 second(s) left");
    EXPECT_EQ(Text(301), u"Page 2 of 5");
    EXPECT_EQ(Text(309), u"Pause");
    job.progress[0] = 30, job.progress[1] = 60, job.auxiliaryValue = 60;
    progress.SetProgressData(job);
    view.SetViewStatus(nullptr, &progress);
    EXPECT_EQ(view.m_bar.m_maximum, 60);
    EXPECT_EQ(view.m_bar.m_position, 30);
    EXPECT_EQ(Text(302), u"About 1 minute(s) left");
    job.progress[0] = DWORD(-5), job.auxiliaryValid = 0, job.jobStatus = 0x10;
    progress.SetProgressData(job);
    view.SetViewStatus(nullptr, &progress);
    EXPECT_EQ(view.m_bar.m_position, 30);
    EXPECT_EQ(view.m_bar.m_maximum, 60);
    EXPECT_EQ(Text(302), u"");
    EXPECT_EQ(Text(309), u"Resume");
    EXPECT_EQ(view.m_animation.m_overlay.id, 640);
    EXPECT_TRUE(view.m_animation.m_overlay.blinking);
    EXPECT_EQ(Text(306), u"Paper source : \r\nMedia type : \r\n");
    // Without job information the view stays as it was.
    CProgressInfo none;
    view.SetViewStatus(nullptr, &none);
    EXPECT_EQ(Text(309), u"Resume");
}

TEST_F(ViewsTest, TipsChangeEveryFifteenSecondsUnlessTheJobEndsSoon) {
    vkr::clock::setVirtual(true);
    Build();
    container->ChangeDialogType(3);
    CTipView& tips = container->m_tipView;
    ASSERT_EQ(tips.m_tips.size(), 3u);
    const std::u16string first = Text(318);
    EXPECT_EQ(first, u"Store labels away from direct sunlight.");
    auto status = Preset("ready");
    CProgressInfo progress;
    JobProgressRecord job{};
    job.option = 1, job.windowsJobId = 4, job.auxiliaryValid = 1, job.auxiliaryValue = 14;
    progress.SetProgressData(job);
    tips.SetViewStatus(status.get(), &progress);
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            vkr::clock::advance(CTipView::kTipPeriod);
            pump();
        }
    };
    ticks(5);
    EXPECT_EQ(Text(318), first);
    job.auxiliaryValue = 15;
    progress.SetProgressData(job);
    tips.SetViewStatus(status.get(), &progress);
    ticks(4);
    EXPECT_EQ(Text(318), first);
    ticks(1);
    EXPECT_EQ(Text(318), u"Clean the print head when lines appear in the print.");
    ticks(5);
    ticks(5);
    EXPECT_EQ(Text(318), first); // three tips: around to the first
    ticks(5);
    EXPECT_NE(Text(318), first);
    // Hidden and shown again: the rotation starts over at the first tip.
    tips.ShowWindow(FALSE);
    tips.ShowWindow(TRUE);
    ticks(5);
    EXPECT_EQ(Text(318), first);
}

TEST_F(ViewsTest, InkAndCartridgeTipsFollowTheRecord) {
    Build();
    container->ChangeDialogType(3);
    CTipView& tips = container->m_tipView;
    CProgressInfo progress;
    JobProgressRecord job{};
    job.option = 1, job.windowsJobId = 4;
    progress.SetProgressData(job);
    auto status = Preset("ink-low");
    ASSERT_TRUE(status);
    status->m_record.warningBits = 0x10; // the first warning bit of ink 1
    status->m_record.logoCheck = 0x002;
    tips.SetViewStatus(status.get(), &progress);
    ASSERT_EQ(tips.m_tips.size(), 5u);
    EXPECT_EQ(tips.m_tips.front().first, 2304u);
    EXPECT_EQ(tips.m_tips.back().first, 2201u);
    EXPECT_EQ(Text(318), u"A cartridge may not be a genuine one.");
    status->m_record.warningBits = 0, status->m_record.inkBits = 0, status->m_record.logoCheck = -1;
    tips.SetViewStatus(status.get(), &progress);
    EXPECT_EQ(tips.m_tips.size(), 3u);
}

// --- the ink views ----------------------------------------------------------------------------------

std::vector<MeterCall> callsOf(int meter) {
    std::vector<MeterCall> out;
    for (const MeterCall& c : meterCalls())
        if (c.meter == meter)
            out.push_back(c);
    return out;
}

TEST_F(ViewsTest, InkMetersGetSetUpWithWhiteBackgroundsAndKinds) {
    Build();
    for (int i = 0; i < 4; ++i) {
        auto calls = callsOf(390 + i);
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[0].command, 26);
        EXPECT_EQ(calls[0].kind, 0xFFFFFF);
        EXPECT_EQ(calls[1].command, 13);
        EXPECT_EQ(calls[1].kind, i + 1);
        EXPECT_EQ(calls[1].secondWord, -1);
        EXPECT_EQ(calls[2].command, 14);
        EXPECT_EQ(calls[2].level, 0);
    }
    EXPECT_EQ(callsOf(491).at(1).kind, 1);
    EXPECT_EQ(Text(490), u"");
}

struct RemainCase {
    int remain;
    bool levelCommand;
    int level;
    // The last command and its mark, or 0 for none.
    int lastCommand, mark;
};

TEST_F(ViewsTest, InkRemainsAndBitsBecomeMeterCommands) {
    Build();
    container->ChangeDialogType(1);
    auto base = Preset("ready");
    ASSERT_TRUE(base);
    ASSERT_EQ(base->m_record.inkCount, 4);
    const RemainCase cases[] = {
        {100, true, 100, 14, 0}, {101, true, 100, 14, 0}, {252, true, 100, 14, 0}, {40, true, 40, 14, 0},
        {253, false, 100, 18, 0}, {254, false, 100, 18, 1}, {255, false, 100, 18, 1}, {0, true, 0, 16, 0},
        {251, true, 100, 18, 0},
    };
    for (const RemainCase& c : cases) {
        SCOPED_TRACE(c.remain);
        CPrinterStatus status = *base;
        status.m_record.inkRemain[2] = uint8_t(c.remain);
        // The decoder's bits of a remain: 0 → bit 0, 254 → 1, 255 → 2, 253 → 3, 251 → 4.
        const std::map<int, int> bit = {{0, 0}, {254, 1}, {255, 2}, {253, 3}, {251, 4}};
        status.m_record.inkBits = bit.count(c.remain) ? uint64_t(1) << (16 + bit.at(c.remain)) : 0;
        status.m_record.warningBits = 0;
        meterCalls().clear();
        container->m_inkTankView.SetViewStatus(&status, nullptr);
        auto calls = callsOf(392);
        ASSERT_FALSE(calls.empty());
        const bool sentLevel = calls.front().command == 14;
        EXPECT_EQ(sentLevel, c.levelCommand);
        if (sentLevel) {
            EXPECT_EQ(calls.front().level, c.level);
        }
        EXPECT_EQ(container->m_inkTankView.m_record.level[2], c.level);
        EXPECT_EQ(calls.back().command, c.lastCommand);
        if (c.lastCommand == 18) {
            EXPECT_EQ(calls.back().firstWord, c.mark);
            EXPECT_EQ(calls.back().secondWord, 1);
        }
        // The other inks only get their levels.
        EXPECT_EQ(callsOf(391).size(), 1u);
    }
    // A warning and an error of the same ink: the error comes last.
    CPrinterStatus both = *base;
    both.m_record.warningBits = uint64_t(1) << 4; // ink 1, warning bit 0
    both.m_record.inkBits = uint64_t(1) << (8 + 1);
    meterCalls().clear();
    container->m_inkTankView.SetViewStatus(&both, nullptr);
    auto calls = callsOf(391);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].command, 15);
    EXPECT_EQ(calls[1].secondWord, 0);
    EXPECT_EQ(calls[2].command, 18);
    EXPECT_EQ(calls[2].secondWord, 1);
}

TEST_F(ViewsTest, AWrongInkCountBlanksEveryMeter) {
    Build();
    container->ChangeDialogType(2);
    auto status = Preset("ready");
    status->m_record.inkCount = 3;
    meterCalls().clear();
    container->m_inkTankView.SetViewStatus(status.get(), nullptr);
    ASSERT_EQ(meterCalls().size(), 4u);
    for (const MeterCall& c : meterCalls()) {
        EXPECT_EQ(c.command, 18);
        EXPECT_EQ(c.firstWord, 0);
        EXPECT_EQ(c.level, 0);
    }
    EXPECT_FALSE(container->m_inkTankView.m_statusValid);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 30602)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 30600)));
    // Another model on the port disables the cartridge button in the detail layout, levels or not.
    auto another = Make({}, 16);
    ASSERT_TRUE(another);
    container->m_inkTankView.SetViewStatus(another.get(), nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 30600)));
    auto valid = Preset("ready");
    valid->m_statusRow[kColRealStatus] = 16;
    container->m_inkTankView.SetViewStatus(valid.get(), nullptr);
    EXPECT_TRUE(container->m_inkTankView.m_statusValid);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 30600)));
    valid->m_statusRow[kColRealStatus] = 1;
    container->m_inkTankView.SetViewStatus(valid.get(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 30600)));
    // The tank: a near-full tank warns, a wrong count blanks.
    auto tank = Preset("tank-near-full");
    ASSERT_EQ(tank->m_record.tankCount, 1);
    meterCalls().clear();
    container->m_maintenanceTankView.SetViewStatus(tank.get(), nullptr);
    auto calls = callsOf(491);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().command, tank->m_record.secondWarningBits & 3 ? 15 : 14);
    GetModelProfile().maintenanceTankNum = 0;
    container->m_maintenanceTankView.m_expectedCount = 0;
    meterCalls().clear();
    container->m_maintenanceTankView.SetViewStatus(tank.get(), nullptr);
    ASSERT_EQ(callsOf(491).size(), 1u);
    EXPECT_EQ(callsOf(491)[0].command, 18);
}

// The real meters: a fuller remain shows more rows of its ink, a blanked meter none.
TEST_F(ViewsTest, InkMetersDrawTheirRemains) {
    UnregisterClassW(kInkMeterClass, language);
    ASSERT_EQ(RegisterMeterClasses(language), 1);
    Build();
    container->ChangeDialogType(1);
    auto status = Preset("ready");
    ASSERT_TRUE(status);
    status->m_record.inkRemain[0] = 100, status->m_record.inkRemain[1] = 40;
    status->m_record.inkBits = 0, status->m_record.warningBits = 0;
    container->m_inkTankView.SetViewStatus(status.get(), nullptr);
    pump();
    auto inkRows = [&](int id) {
        HWND meter = GetDlgItem(dialog, id);
        const InkMeterData* d = InkMeterOf(meter);
        EXPECT_NE(d, nullptr);
        auto image = vkr::robot::surface(meter);
        int n = 0;
        for (int y = 0; d && y < image.height; ++y)
            n += image.at(image.width / 2, y) == rgbOf(InkColour(*d));
        return n;
    };
    const int full = inkRows(390), part = inkRows(391);
    EXPECT_GT(full, part);
    EXPECT_GT(part, 0);
    status->m_record.inkCount = 3;
    container->m_inkTankView.SetViewStatus(status.get(), nullptr);
    pump();
    EXPECT_EQ(inkRows(390), 0);
    container.reset();
    UnregisterMeterClasses(language);
}

TEST_F(ViewsTest, CartridgeLabelsNeedTheRowOfIndexAndCode) {
    CPrnInkInfo info(u"VK-R2200", language);
    CRefString name, vertical;
    EXPECT_EQ(GetCartridgeColorLabel(&info, 3, 1, &name, &vertical), 1);
    EXPECT_EQ(std::u16string(name.GetString()), u"Cyan");
    EXPECT_EQ(GetCartridgeColorLabel(&info, 3, 0, &name, &vertical), 0);
    EXPECT_EQ(GetInkLabel(&info, 5, 3, &vertical), 1);
    EXPECT_EQ(GetInkLabel(&info, 6, 3, &vertical), 0);
}

// --- the sector gauge -------------------------------------------------------------------------------

TEST(SectorGraph, ValueAngles) {
    EXPECT_DOUBLE_EQ(CSectorGraph::ValueAngle(0), -180.0);
    EXPECT_DOUBLE_EQ(CSectorGraph::ValueAngle(1), -175.5);
    EXPECT_DOUBLE_EQ(CSectorGraph::ValueAngle(50), 0.0);
    EXPECT_DOUBLE_EQ(CSectorGraph::ValueAngle(100), 180.0);
    EXPECT_DOUBLE_EQ(CSectorGraph::ValueAngle(25), -90.0);
    EXPECT_FALSE(CSectorGraph::ValueVisible(-3));
    EXPECT_FALSE(CSectorGraph::ValueVisible(0));
    EXPECT_TRUE(CSectorGraph::ValueVisible(1));
}

class SectorGraphTest : public ControlsTest {};

TEST_F(SectorGraphTest, NeedleEndsAndStateColours) {
    HWND layoutFrame = child(u"Static", 20, 30, 200, 100, kSectorFrame);
    CSectorGraph gauge;
    ASSERT_TRUE(gauge.Create(host));
    EXPECT_FALSE(IsWindowVisible(layoutFrame));
    RECT r{};
    GetWindowRect(gauge.m_window, &r);
    POINT at{r.left, r.top};
    ScreenToClient(host, &at);
    EXPECT_EQ(at.x, 20);
    EXPECT_EQ(at.y, 30);
    // cx 100, cy 100 - 12 = 88, rx 70, ry 80; the needle at 85 % (59, 68).
    EXPECT_EQ(gauge.m_cx, 100);
    EXPECT_EQ(gauge.m_cy, 88);
    EXPECT_EQ(gauge.m_rx, 70);
    EXPECT_EQ(gauge.m_ry, 80);
    for (int v : {1, 10, 25, 50, 73, 100}) {
        const double t = CSectorGraph::ValueAngle(v) * 3.14159265358979323846 / 360.0;
        const long x = std::lround(100 + std::sin(t) * 59), y = std::lround(88 - std::cos(t) * 68);
        const POINT p = gauge.AnglePoint(CSectorGraph::ValueAngle(v), true);
        EXPECT_EQ(p.x, x) << v;
        EXPECT_EQ(p.y, y) << v;
    }
    EXPECT_EQ(gauge.AnglePoint(-180, false).x, 30);
    EXPECT_EQ(gauge.AnglePoint(180, false).x, 170);
    EXPECT_EQ(gauge.AnglePoint(0, false).y, 8);
    // The fill of each state, read right of the centre near the top where no sector or needle reaches.
    gauge.m_value = 10;
    gauge.m_baseColor = RGB(250, 250, 240);
    const std::pair<int, COLORREF> states[] = {
        {0, gauge.m_defaultColor}, {1, gauge.m_baseColor}, {2, gauge.m_baseColor}, {5, gauge.m_baseColor}, {9, gauge.m_defaultColor}};
    for (auto [state, colour] : states) {
        gauge.m_state = state;
        InvalidateRect(gauge.m_window, nullptr, TRUE);
        auto image = vkr::robot::surface(gauge.m_window);
        EXPECT_EQ(image.at(140, 60), rgbOf(colour)) << state;
        EXPECT_EQ(image.at(5, 95), 0xFFFFFFu) << state; // outside the ellipse
    }
    // The sector in its value colour up to the value, the threshold colour at or below the threshold.
    gauge.m_state = 2;
    gauge.m_value = 50;
    InvalidateRect(gauge.m_window, nullptr, TRUE);
    auto image = vkr::robot::surface(gauge.m_window);
    // The sector is masked onto the base colour.
    EXPECT_EQ(image.at(60, 60), rgbOf(gauge.m_valueColor & gauge.m_baseColor));
    EXPECT_EQ(image.at(140, 60), rgbOf(gauge.m_baseColor));
    gauge.m_threshold = 50;
    InvalidateRect(gauge.m_window, nullptr, TRUE);
    EXPECT_EQ(vkr::robot::surface(gauge.m_window).at(60, 60), rgbOf(gauge.m_thresholdColor & gauge.m_baseColor));
    // The hatch: both the hatch colour and the base colour inside the half ellipse.
    gauge.m_state = 6;
    InvalidateRect(gauge.m_window, nullptr, TRUE);
    image = vkr::robot::surface(gauge.m_window);
    EXPECT_NE(image.at(140, 60), image.at(141, 60));
    // The needle's hub in the hub colour at the centre, the mark in 0x0066FF.
    gauge.m_state = 0;
    gauge.m_markOn = TRUE;
    gauge.m_markPoint = POINT{150, 70};
    InvalidateRect(gauge.m_window, nullptr, TRUE);
    image = vkr::robot::surface(gauge.m_window);
    EXPECT_EQ(image.at(100, 88), rgbOf(gauge.m_hubColor));
    EXPECT_EQ(image.at(150, 70), rgbOf(0x0066FF));
}

} // namespace
