// The General page driven in the document sheet as a user does.
#include "pages/c_prop_main.h"
#include "ui_fixture.h"

#include "dev_mode_record.h"
#include "vkr/robot.h"

#include <winddiui.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using vkr::robot::item;

class GeneralPage : public UiModules {
protected:
    void SetUp() override {
        UiModules::SetUp();
        machine.setSetting("langid", "0x0409");
        defaults.resize(kDevModeSize);
        ASSERT_EQ(DocumentPropertiesW(nullptr, printer, printerName.data(), dm(defaults), nullptr, DM_OUT_BUFFER), IDOK);
        vkr::robot::clearMessageBoxes();
    }
    static DEVMODEW* dm(std::vector<BYTE>& block) { return reinterpret_cast<DEVMODEW*>(block.data()); }
    static DriverDevMode* pv(std::vector<BYTE>& block) { return reinterpret_cast<DriverDevMode*>(block.data()); }
    LONG run(std::vector<BYTE>& in, const std::function<void(HWND sheet, HWND page)>& user, DWORD extra = 0) {
        out.assign(kDevModeSize, 0);
        dm(out)->dmSize = dm(defaults)->dmSize;
        dm(out)->dmDriverExtra = dm(defaults)->dmDriverExtra;
        std::thread robot([&] {
            HWND sheet = waitForSheet();
            ASSERT_NE(sheet, nullptr);
            HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            user(sheet, page);
        });
        const LONG answer = DocumentPropertiesW(nullptr, printer, printerName.data(), dm(out), dm(in),
                                                DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER | extra);
        robot.join();
        return answer;
    }
    // The page object behind the General page window.
    static CPropMain* pageObject(HWND page) { return DialogObject<CPropMain>(page); }
    // Leaves an edit as the user does: the focus moves to the media picture.
    static void leave(HWND page) { vkr::robot::click(item(page, 2160)); }
    static int selectedData(HWND combo) {
        return int(SendMessageW(combo, CB_GETITEMDATA, WPARAM(vkr::robot::selection(combo)), 0));
    }
    // The input settings on a media definition of the given form, with the paper handling flag word.
    std::vector<BYTE> customMedia(int form, uint32_t handling, int metric = 1) {
        std::vector<BYTE> in = defaults;
        pv(in)->pvMediaForm = int16_t(form);
        pv(in)->pvFlags488 = handling;
        pv(in)->pvMetricUnits = int16_t(metric);
        return in;
    }
    std::vector<BYTE> defaults, out;
};


int indexOfData(HWND combo, int value) {
    const int count = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == value)
            return i;
    return -1;
}

TEST_F(GeneralPage, TheCutIntervalIsClampedAndTheArrowsStayInRange) {
    struct Step {
        const char16_t* typed; // null: the arrows
        int spin;
        int expected;
    };
    const Step steps[] = {{u"300", 0, 255}, {u"0", 0, 1}, {u"", 0, 1}, {u"7", 0, 7}, {nullptr, 3, 10},
                          {nullptr, -20, 1}, {nullptr, 300, 255}};
    std::vector<int> seen;
    std::vector<BYTE> in = customMedia(0, 1 | 16);
    EXPECT_EQ(run(in, [&](HWND sheet, HWND page) {
        vkr::robot::selectText(item(page, 2156), u"Custom Size");
        vkr::robot::select(item(page, 2183), indexOfData(item(page, 2183), 2));
        EXPECT_TRUE(vkr::robot::visible(item(page, 2170)));
        for (const Step& step : steps) {
            if (step.typed) {
                vkr::robot::type(item(page, 2170), step.typed);
                leave(page);
            } else {
                vkr::robot::spin(item(page, 2171), step.spin);
            }
            seen.push_back(int(GetDlgItemInt(page, 2170, nullptr, TRUE)));
            EXPECT_EQ(vkr::robot::text(item(page, 2170)), vkr::toUtf16(std::to_string(step.expected)));
        }
        vkr::robot::click(item(sheet, IDOK));
    }), IDOK);
    EXPECT_EQ(seen, (std::vector<int>{255, 1, 1, 7, 10, 1, 255}));
    EXPECT_EQ(pv(out)->pvWord1082, 255);
    EXPECT_EQ(pv(out)->pvFlags488 & (1 | 64), 1u | 64u);
}

TEST_F(GeneralPage, AMediaTooShortForAutoCutTakesTheAutoCutEntriesAway) {
    std::vector<std::u16string> shortList, longList;
    int shortChoice = -1;
    std::vector<BYTE> in = customMedia(0, 1 | 16);
    run(in, [&](HWND sheet, HWND page) {
        vkr::robot::selectText(item(page, 2156), u"Custom Size");
        vkr::robot::select(item(page, 2183), indexOfData(item(page, 2183), 0));
        vkr::robot::answerNextMessageBox(IDOK);
        vkr::robot::type(item(page, 2188), u"14.9");
        leave(page);
        shortList = vkr::robot::items(item(page, 2183));
        shortChoice = selectedData(item(page, 2183));
        // Leaving the edit again without a change shows nothing more.
        vkr::robot::type(item(page, 2188), u"14.9");
        leave(page);
        vkr::robot::type(item(page, 2188), u"15.0");
        leave(page);
        longList = vkr::robot::items(item(page, 2183));
        vkr::robot::click(item(sheet, IDOK));
    });
    const auto boxes = vkr::robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Set a value of less than 15 mm / 0.59 inch as the media length. Cannot perform auto "
                             u"cutting because the paper may jam.");
    EXPECT_EQ(shortList, (std::vector<std::u16string>{u"Feed to Peel Position", u"Feed to Cut Position"}));
    EXPECT_EQ(shortChoice, 2000);
    EXPECT_EQ(longList.size(), 5u);
    EXPECT_EQ(pv(out)->dmPublic.dmPaperLength, 150);
    EXPECT_EQ(pv(out)->pvFlags488, 128u) << "the first no-auto-cut entry alone";
}

// PSN_SETACTIVE sets the too-short flag from the length in 0.1 mm; a size change judges it in the
// display unit, where 149 (0.1 mm) is long enough in inches.
TEST_F(GeneralPage, TheTooShortFlagFollowsTheMediaLength) {
    struct Case {
        int metric;
        int length;
        int shown;       // after the page is shown
        int afterArrow;  // after an arrow of the length's up-down
    };
    for (const Case& c : {Case{1, 149, 1, 1}, Case{1, 150, 0, 0}, Case{0, 149, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "metric " << c.metric << " length " << c.length);
        // The length is set on the page first, in millimetres.
        std::vector<BYTE> in = customMedia(0, 128, 1);
        run(in, [&](HWND sheet, HWND page) {
            vkr::robot::selectText(item(page, 2156), u"Custom Size");
            vkr::robot::type(item(page, 2188), c.length == 149 ? u"14.9" : u"15.0");
            leave(page);
            vkr::robot::click(item(sheet, IDOK));
        });
        ASSERT_EQ(pv(out)->dmPublic.dmPaperLength, c.length);
        in = out;
        pv(in)->pvMetricUnits = int16_t(c.metric);
        int shown = -1, afterArrow = -1;
        std::vector<std::u16string> list;
        vkr::robot::clearMessageBoxes();
        run(in, [&](HWND sheet, HWND page) {
            shown = pageObject(page)->paperHandling->tooShort;
            vkr::robot::spin(item(page, 2189), 1);
            list = vkr::robot::items(item(page, 2183));
            afterArrow = pageObject(page)->paperHandling->tooShort;
            vkr::robot::click(item(sheet, IDCANCEL));
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(afterArrow, c.afterArrow);
        EXPECT_EQ(list.size(), c.afterArrow ? 2u : 5u);
        EXPECT_TRUE(vkr::robot::messageBoxes().empty());
    }
}

} // namespace
