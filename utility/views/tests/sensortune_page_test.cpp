// The sensor adjustment page through the test host with a recording manager: what each button sends,
// the question before it, and the outcome shown.
#include "adjustment_page_fixture.h"

#include "../sensortune/sensortune_view.h"

#include <gtest/gtest.h>

namespace robot = vkr::robot;

namespace {

class SensortunePage : public vkr::views::testing::AdjustmentPage {
protected:
    // SENSORTUNE_PLUGIN is the library the fixture works with; the tests here reach the page
    // through host, which LoadAndEnter has to prepare first.
    SensortunePage() : AdjustmentPage(SENSORTUNE_PLUGIN) {}
};

// Both are English texts, so the comparisons hold as long as the page shows its English wording.
const std::u16string kQuestion = u"Adjustment will begin. Are you sure?";
const std::u16string kDone = u"The process completed successfully.";

} // namespace

// Opens the page once and presses four buttons in turn. Settings 529 and 530 get 1 from a Start
// button and 0 from a Default button, so the expected call tells both the sensor and the kind of
// button apart.
TEST_F(SensortunePage, EachButtonSendsItsOneCommandAfterYes) {
    LoadAndEnter();
    EXPECT_EQ(host->Messages(UWM_SET_VIEW_CONTEXT).back().wParam, 33u);
    EXPECT_EQ(host->Messages(UWM_APPLY_SHOW).back().wParam, 0u);
    EXPECT_EQ(robot::text(host->Control(IDC_GAP_GROUP)), u"Adjust the Label Gap Detection Sensor");
    EXPECT_EQ(robot::text(host->Control(IDC_MARK_DEFAULT)), u"Default Settings");
    struct Case {
        int button;
        const char* sent;
    } cases[] = {{IDC_GAP_START, "SetUpdateList 529 1"},
                 {IDC_GAP_DEFAULT, "SetUpdateList 529 0"},
                 {IDC_MARK_START, "SetUpdateList 530 1"},
                 {IDC_MARK_DEFAULT, "SetUpdateList 530 0"}};
    // The record and the boxes are cleared in each pass; the exact comparisons below would
    // otherwise also see the earlier passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        host->Recording().calls.clear();
        robot::clearMessageBoxes();
        // Queued before the click, because the question comes up while the click is still being
        // handled.
        robot::answerNextMessageBox(IDYES);
        ASSERT_TRUE(robot::click(host->Control(c.button)));
        EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", c.sent, "UpdateCalibrix"}));
        auto boxes = robot::messageBoxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, kQuestion);
        // MB_DEFBUTTON2 makes No the default, so a stray Enter does not start an adjustment.
        EXPECT_EQ(boxes[0].type, (UINT)(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
        EXPECT_EQ(boxes[1].text, kDone);
    }
}

TEST_F(SensortunePage, NoSendsNothingAndQuietAsksNothing) {
    LoadAndEnter();
    robot::answerNextMessageBox(IDNO);
    ASSERT_TRUE(robot::click(host->Control(IDC_MARK_DEFAULT)));
    // The record was not cleared after entering, so an empty one also shows that opening the page
    // recorded no manager call.
    EXPECT_TRUE(host->Recording().calls.empty());
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{kQuestion});

    robot::clearMessageBoxes();
    host->SetQuiet(true);
    ASSERT_TRUE(robot::click(host->Control(IDC_GAP_START)));
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ClearUpdateList", "SetUpdateList 529 1", "UpdateCalibrix"}));
    EXPECT_TRUE(robot::messageBoxes().empty());
}

// Both failures come after a Yes, so two boxes are expected each time: the question, then the
// error with its code.
TEST_F(SensortunePage, AFailedCommandAndAMissingManagerShowTheirErrorTexts) {
    LoadAndEnter();
    host->Recording().updateResult = -22;
    robot::answerNextMessageBox(IDYES);
    ASSERT_TRUE(robot::click(host->Control(IDC_GAP_START)));
    auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[1].find(u"Unable to communicate with the specified printer. (Error code: -22)"),
              std::u16string::npos);

    robot::clearMessageBoxes();
    // Without a table the question is still asked, and -5 is then shown where a manager result
    // would be.
    host->block.ManagerTable = nullptr;
    robot::answerNextMessageBox(IDYES);
    ASSERT_TRUE(robot::click(host->Control(IDC_MARK_START)));
    texts = BoxTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], kQuestion);
    EXPECT_NE(texts[1].find(u"An unexpected error occurred. (Error code: -5)"), std::u16string::npos);
}

TEST_F(SensortunePage, TheLibraryExportsWhatTheBinderBindsAndLoadsBesideTheOthers) {
    EXPECT_EQ(MissingExports(), std::vector<std::string>{});
    // Bind answers 0 for success, unlike the harness's Load, where success is 1.
    ASSERT_EQ(host->plugin.proc.Bind(path.c_str()), 0);
    PluginInfo info{};
    EXPECT_EQ(host->plugin.proc.m_getPluginInfo(&info), 0);
    // The timer page's test expects this same id, so it does not tell the two plug-ins apart.
    EXPECT_EQ(info.id, 0x00010007u);
}

TEST(SensortuneTexts, EveryKeyIsListedAndTheEnglishDefaultsAreTheEnglishFile) {
    std::vector<std::pair<LPCWSTR, LPCWSTR>> rows;
    for (const auto& t : kSensortuneTexts)
        rows.emplace_back(t.key, t.english);
    vkr::views::testing::ExpectEnglishDefaults(SENSORTUNE_PLUGIN, u"Sensortune_DLL", rows);
}
