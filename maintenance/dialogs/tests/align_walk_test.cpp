// The alignment pages over a module of hand-made tables and templates: the value page's boxes, texts
// and send button, the fallback page tables, and how a walk ends.
#include "align_page_dialog.h"
#include "align_walk.h"
#include "gap_align_flow.h"

#include "carekit_loaded.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace {

using vkr::robot::item;
namespace robot = vkr::robot;

// The tests share one context, so each starts by pointing both module slots at the hand-made
// module and setting operation 3 without a fallback language. Tests that need other values change
// them after this.
class AlignPages : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryW(vkr::toUtf16(ALIGN_PAGES_MODULE).c_str());
        ASSERT_NE(module, nullptr);
        CUtContext& c = UtContext();
        c.resourceModule = c.languageModule = module;
        c.operation = 3;
        c.languageFallback = 0;
    }
    void TearDown() override {
        // The context outlives the test, so its handles are cleared before the module is freed;
        // otherwise the next user would find handles to an unloaded module.
        CUtContext& c = UtContext();
        c.resourceModule = c.languageModule = nullptr;
        c.operation = c.previousOperation = 0;
        c.resultWord = 0;
        if (module)
            FreeLibrary(module);
    }
    // Plays one page dialog on another thread while the walk runs here.
    template <class Run, class User> auto play(Run run, User user) {
        // The player has to start first, because run() blocks until the dialog closes. The join
        // comes before the return, so whatever the player wrote can be read by the caller. An
        // ASSERT in the player leaves only the player's function, not the test.
        std::thread player(user);
        auto answer = run();
        player.join();
        return answer;
    }
    vkr::testing::Machine m;
    HMODULE module = nullptr;
};

TEST_F(AlignPages, TheValuePageFillsItsBoxesAndDisablesSendingWithoutAChoice) {
    CUtContext& c = UtContext();
    CGapPatternTable t;
    ASSERT_EQ(t.Load(&c), 1);
    t.ResetPages();
    t.NextPage(0);
    ASSERT_EQ(t.NextPage(0), 3);
    ASSERT_TRUE(t.IsValuePage());
    CAlignValueTable v;
    v.Reset();
    // This stands in for the print page, which would otherwise fill the table: seven items with
    // the check box ids 645 to 651.
    v.count = 7;
    for (int i = 0; i < 7; ++i)
        v.items[i] = {0, 645 + i};
    v.filled = 1;
    CAlignPageDialog d;
    d.table = &t;
    d.values = &v;
    const INT_PTR answer = play([&] { return d.DoModal(&c, nullptr, 453); }, [] {
        HWND w = robot::waitForDialog(453);
        ASSERT_NE(w, nullptr);
        // Seven patterns: boxes from 625, labels from 605, check boxes from 645.
        EXPECT_EQ(robot::items(item(w, 625)).size(), 7u) << "the item record's seven entries";
        // The robot counts selections from 0, so entry 4 is index 3, and the pattern table's
        // preselection 5 below is index 4.
        EXPECT_EQ(robot::selection(item(w, 625)), 3) << "preselection 0 of 7: entry 4";
        EXPECT_EQ(robot::items(item(w, 626)).size(), 9u);
        EXPECT_EQ(robot::selection(item(w, 626)), 4) << "the pattern table's preselection 5";
        // Seven patterns start at the second row, 620 + 5 = 625, so the first row's boxes stay
        // empty.
        EXPECT_EQ(robot::items(item(w, 620)).size(), 0u);
        EXPECT_EQ(robot::text(item(w, 605)), u"#1");
        EXPECT_EQ(robot::text(item(w, 611)), u"#7");
        EXPECT_EQ(robot::text(item(w, 525)), u"Choose the straight candidate of #1 through #7.");
        EXPECT_TRUE(robot::visible(item(w, 645))) << "check boxes shown by 5026";
        EXPECT_EQ(robot::checkState(item(w, 645)), UINT(BST_CHECKED)) << "every item selected on a value page";
        EXPECT_TRUE(robot::enabled(item(w, IDOK)));
        // All seven boxes start checked, so one click each clears them. Checking a single one
        // again must be enough to enable the button.
        for (int i = 0; i < 7; ++i)
            robot::click(item(w, 645 + i));
        EXPECT_FALSE(robot::enabled(item(w, IDOK))) << "no choice left to send";
        robot::click(item(w, 645));
        EXPECT_TRUE(robot::enabled(item(w, IDOK)));
        robot::click(item(w, IDCANCEL));
    });
    EXPECT_EQ(answer, IDCANCEL);
    // Cancelling leaves no current page, yet the table keeps the clicks: only item 645 was checked
    // again.
    EXPECT_EQ(t.page, 0);
    EXPECT_EQ(v.SelectedCount(), 1);
}

TEST_F(AlignPages, TheFallbackLanguageTakesItsOwnPageTableWhenThereIsOne) {
    CUtContext& c = UtContext();
    // The gap table changes from 451 to 454 with the fallback language. The cutter has no fallback
    // table of its own here and keeps 455 in both cases.
    struct Case {
        DWORD fallback;
        bool cutter;
        WORD firstTemplate;
    } cases[] = {{0, false, 451}, {1, false, 454}, {0, true, 455}, {1, true, 455}};
    for (const Case& k : cases) {
        c.languageFallback = k.fallback;
        CGapPatternTable gap;
        CCutterPatternTable cutter;
        // The two tables are different classes, so one side is cast to the common base to give the
        // conditional a type. The result is a reference, so nothing is sliced. Both objects are
        // new in each round because a table loads only once.
        CAlignPatternTable& t = k.cutter ? static_cast<CAlignPatternTable&>(cutter) : gap;
        ASSERT_EQ(t.Load(&c), 1);
        ASSERT_NE(t.FindPage(1), nullptr);
        EXPECT_EQ(t.FindPage(1)[2], k.firstTemplate) << k.fallback << k.cutter;
        EXPECT_EQ(t.Load(&c), 1) << "loaded once";
    }
}

TEST_F(AlignPages, AWalkEndsCancelledOnCancelAndOnAPageWithoutTemplate) {
    CUtContext& c = UtContext();
    {
        CGapAlignFlow flow(c);
        // RunManual is called directly here, so the page table must be loaded first.
        ASSERT_EQ(flow.patterns.Load(&c), 1);
        const WORD result = play([&] { return flow.RunManual(false); }, [] {
            if (HWND w = robot::waitForDialog(451))
                robot::click(item(w, IDOK));
            if (HWND w = robot::waitForDialog(452)) {
                EXPECT_EQ(robot::text(item(w, 525)), u"7 patterns are printed.") << "format kind 1: the count";
                EXPECT_EQ(robot::text(item(w, 529)), u"Patterns: 7");
                robot::click(item(w, IDCANCEL));
            }
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(c.resultWord, 1);
        EXPECT_EQ(c.previousOperation, 3);
    }
    // The first walk left its result and operation codes in the shared context, so they are set
    // again. The 10 differs from the expected 1, which shows that the walk overwrites it.
    c.operation = 3;
    c.resultWord = 10; // a failed operation before: the walk stores its own result
    // The fallback table begins with template 454. Its next page has no template, so one OK is all
    // the player has to give.
    c.languageFallback = 1;
    CGapAlignFlow flow(c);
    ASSERT_EQ(flow.patterns.Load(&c), 1);
    const WORD result = play([&] { return flow.RunManual(false); }, [] {
        if (HWND w = robot::waitForDialog(454))
            robot::click(item(w, IDOK));
    });
    EXPECT_EQ(result, 1) << "a page without template ends like a cancel";
    EXPECT_EQ(c.resultWord, 1);
}

TEST_F(AlignPages, ThePrintPagesRadiosChooseOneValue) {
    CUtContext& c = UtContext();
    CGapPatternTable t;
    ASSERT_EQ(t.Load(&c), 1);
    t.ResetPages();
    ASSERT_EQ(t.NextPage(0), 2);
    CAlignValueTable v;
    v.Reset();
    CAlignPageDialog d;
    d.table = &t;
    d.values = &v;
    const INT_PTR answer = play([&] { return d.DoModal(&c, nullptr, 452); }, [] {
        HWND w = robot::waitForDialog(452);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(robot::text(item(w, 660)), u"Standard");
        EXPECT_TRUE(robot::visible(item(w, 661)));
        EXPECT_EQ(robot::checkState(item(w, 660)), UINT(BST_CHECKED)) << "the first one found";
        robot::click(item(w, 661));
        EXPECT_EQ(robot::checkState(item(w, 660)), UINT(BST_UNCHECKED));
        EXPECT_EQ(robot::checkState(item(w, 661)), UINT(BST_CHECKED));
        robot::click(item(w, IDCANCEL));
    });
    EXPECT_EQ(answer, IDCANCEL);
    // The value of the radio clicked last is kept although the page was cancelled.
    EXPECT_EQ(d.radio.chosen, 9);
    EXPECT_EQ(v.count, 7) << "the print page filled the value table";
    // Item 6 gets 645 + 6 = 651, the id of its check box on the value page.
    EXPECT_EQ(v.items[6].controlId, 651);
}

TEST_F(AlignPages, AFailedPrintShowsItsMessageAndFailsTheWalk) {
    CUtContext& c = UtContext();
    // Recorded boxes outlast a test, so they are cleared to make the count of one below belong to
    // this walk.
    robot::clearMessageBoxes();
    CGapAlignFlow flow(c);
    ASSERT_EQ(flow.patterns.Load(&c), 1);
    const WORD result = play([&] { return flow.RunManual(false); }, [] {
        if (HWND w = robot::waitForDialog(451))
            robot::click(item(w, IDOK));
        if (HWND w = robot::waitForDialog(452))
            robot::click(item(w, IDOK)); // pattern 1's print template is not in the module
    });
    EXPECT_EQ(result, 10);
    EXPECT_EQ(c.resultWord, 10);
    // A failure also leaves no current page, as a cancel does.
    EXPECT_EQ(flow.patterns.page, 0);
    const auto boxes = robot::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The command was not sent.");
    EXPECT_EQ(boxes[0].caption, u"Print Head Alignment");
}

TEST_F(AlignPages, TheMethodDialogChoosesTheClickedMethod) {
    CUtContext& c = UtContext();
    // Without a click the automatic method is chosen. Clicking 513 twice must not turn it off, and
    // a choice made before Cancel still stands in the dialog object.
    struct Case {
        std::vector<int> clicks;
        int end, automatic;
    } cases[] = {{{}, IDOK, 1}, {{514}, IDOK, 0}, {{514, 513}, IDOK, 1}, {{513, 513}, IDOK, 1}, {{514}, IDCANCEL, 0}};
    for (const Case& k : cases) {
        CAlignMethodDialog d;
        // The player captures the case by reference, which holds because play() joins it before
        // the loop moves on.
        const INT_PTR answer = play([&] { return d.DoModal(&c, nullptr, 300); }, [&] {
            HWND w = robot::waitForDialog(300);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(robot::text(item(w, 525)), u"How shall the gap be aligned?");
            EXPECT_EQ(robot::text(item(w, 513)), u"Automatically");
            for (int id : k.clicks)
                robot::click(item(w, id));
            EXPECT_EQ(robot::checkState(item(w, 513)), UINT(k.automatic ? BST_CHECKED : BST_UNCHECKED));
            EXPECT_EQ(robot::checkState(item(w, 514)), UINT(k.automatic ? BST_UNCHECKED : BST_CHECKED));
            robot::click(item(w, k.end));
        });
        EXPECT_EQ(answer, k.end);
        EXPECT_EQ(d.automatic, k.automatic) << k.clicks.size();
    }
}

// The cutter's print page over the installed printer, whose user interface module reports media 100 to 129.
class CutterPages : public CarekitLoaded {
protected:
    void SetUp() override {
        CarekitLoaded::SetUp();
        // A skip or fatal failure in the base set-up returns only from that function, so it has to
        // be asked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::copy_file(PRESET_DOUBLE, m.root() / "c/Windows/System32/spool/drivers/x64/3/Presetdouble.dll",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", u"UIModuleI",
                                               u"Presetdouble.dll", dataFile().c_str()));
        CUtContext& c = UtContext();
        ASSERT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 9, nullptr, 0), 0);
        // The modules that are current after Setup are kept so that TearDown can put them back
        // before the test module is freed.
        saved_[0] = c.resourceModule;
        saved_[1] = c.languageModule;
        pages_ = LoadLibraryW(vkr::toUtf16(ALIGN_PAGES_MODULE).c_str());
        ASSERT_NE(pages_, nullptr);
        c.resourceModule = c.languageModule = pages_;
    }
    void TearDown() override {
        CUtContext& c = UtContext();
        // Null when SetUp stopped early; then no modules were exchanged and there is nothing to
        // restore.
        if (pages_) {
            c.resourceModule = saved_[0];
            c.languageModule = saved_[1];
            FreeLibrary(pages_);
        }
        CarekitLoaded::TearDown();
    }
    HMODULE saved_[2] = {};
    HMODULE pages_ = nullptr;
};

TEST_F(CutterPages, TheMediaListHoldsTheReportedMediaInTheTablesOrder) {
    CUtContext& c = UtContext();
    CCutterPatternTable t;
    ASSERT_EQ(t.Load(&c), 1);
    ASSERT_EQ(t.ResetPages(), 1);
    ASSERT_TRUE(t.IsPrintPage());
    CAlignValueTable v;
    v.Reset();
    CCutterAlignPageDialog d;
    d.table = &t;
    d.values = &v;
    BYTE value = 0;
    UINT raw = 0;
    int found = -1;
    std::thread player([&] {
        HWND w = robot::waitForDialog(455);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(robot::items(item(w, 670)), (std::vector<std::u16string>{u"Medium 0", u"Medium 5"}));
        EXPECT_EQ(robot::selection(item(w, 670)), 0);
        EXPECT_EQ(robot::items(item(w, 671)), (std::vector<std::u16string>{u"Standard", u"Fine"}));
        robot::select(item(w, 670), 1);
        robot::select(item(w, 671), 1);
        // Asked while the dialog is still up, with the second entry chosen in both lists: Medium 5
        // and Fine. The results are read only after the join.
        found = d.GetMediaValue(&value, &raw);
        robot::click(item(w, IDCANCEL));
    });
    EXPECT_EQ(d.DoModal(&c, nullptr, 455), IDCANCEL);
    player.join();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(value, 23) << "medium 105's value of index 3";
    EXPECT_EQ(raw, 7061u);

    // No media the preset interface reports: the page does not open.
    m.setSetting("preset_count", "0");
    // The cancel above ended the walk, so the table is set to its first page again.
    t.ResetPages();
    CCutterAlignPageDialog none;
    none.table = &t;
    none.values = &v;
    // No player runs here: DoModal has to return by itself, and a page that did open would wait
    // forever.
    EXPECT_EQ(none.DoModal(&c, nullptr, 455), IDCANCEL) << "ended as a cancel";
}

TEST(AlignWalkResult, FinishedCancelledFailed) {
    // Only IDOK with no missing template counts as finished. A missing template turns even IDOK
    // into a cancel, the answers 0 and -1 are cancels too, and 399 is the failure that gives 10.
    const struct {
        INT_PTR answer;
        int missing;
        WORD result;
    } cases[] = {{IDOK, 0, 0}, {IDCANCEL, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {399, 0, 10}, {IDOK, 1, 1}};
    for (const auto& k : cases)
        EXPECT_EQ(UtAlignWalkResult(k.answer, k.missing), k.result) << k.answer;
}

} // namespace
