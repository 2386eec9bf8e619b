// The main loop's feeding of page items to the job engine, over a double whose JCPAnalyzePage answers
// from a script.
#include "page_feeder.h"
#include "preview_job_creator.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The engine double behind the feeder. One queue of answers serves all handles in call order, and
// an empty queue answers 0. The members are static because the table holds plain function
// pointers.
struct Script {
    static inline std::vector<int32_t> answers;
    static inline std::vector<std::string> calls;
    static inline uintptr_t handles = 0;
    static JcpFunctionTable table() {
        JcpFunctionTable t{};
        t.init = [](const void*) { return reinterpret_cast<JcpHandle>(++handles); };
        // A null path is the feeder's request to complete a partly filled sheet; it is recorded as
        // the word null so that tests can see where it falls among the files.
        t.analyzePage = [](JcpHandle h, LPCWSTR path) {
            std::string p =
                path ? std::string(std::u16string_view(path).begin(), std::u16string_view(path).end())
                     : "null";
            calls.push_back(std::to_string(reinterpret_cast<uintptr_t>(h)) + " " + p);
            int32_t a = answers.empty() ? 0 : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            return a;
        };
        return t;
    }
};

using Posts = std::vector<std::pair<int32_t, int32_t>>;

class Feeder : public ::testing::Test {
protected:
    void SetUp() override {
        Script::answers.clear();
        Script::calls.clear();
        Script::handles = 0;
        std::filesystem::create_directories(machine.path(u"C:\\spool"));
        engine = Script::table();
        // No layout is added here, unlike in the host callback tests: the feeder opens one through
        // init when an item starts a new layout.
        host.table = &engine;
    }
    // A positive value is the number of pages that share a sheet; a negative one, such as -4,
    // means that one item yields that many pages.
    void headers(std::initializer_list<int32_t> perSheet) {
        for (int32_t v : perSheet) {
            alignas(8) PreviewPageHeader h{};
            h.size = sizeof h;
            h.pagesPerSheet = v;
            ASSERT_TRUE(creator.AddHeader(h));
        }
    }
    void page(int n, bool newLayout) {
        // The name has room for one digit, so n must be from 0 to 9.
        std::u16string path = u"C:\\spool\\" + std::u16string(1, char16_t(u'0' + n)) + u".spl";
        // The temporary stream closes at the end of this statement, so the file exists before its
        // item is published.
        std::ofstream(machine.path(path)) << "page";
        ASSERT_TRUE(creator.AddPage(path, newLayout));
    }

    vkr::testing::Machine machine;
    const std::u16string name = PreviewJobName(41);
    PreviewJobCreator creator{PreviewFullName(name, false)};
    CPreviewSharedMemory memory{name, false};
    PreviewHostState host{memory};
    JcpFunctionTable engine{};
    Posts posts;
    PreviewPageFeeder feeder{host, nullptr, [this](int32_t a, int32_t b) { posts.emplace_back(a, b); }};
};

TEST_F(Feeder, TwoUpWithFivePagesPostsThreeAndTheEnd) {
    headers({2});
    // An answer of 0 means the sheet is not full yet. Items 2 and 4 complete sheets 1 and 2, item
    // 5 waits, and the null call made once spooling is done answers 3.
    Script::answers = {0, 1, 0, 2, 0, 3};
    for (int i = 1; i <= 5; ++i)
        page(i, i == 1);
    feeder.Pass(true);
    EXPECT_EQ((Posts{{1, 0}, {2, 0}}), posts);
    creator.SetSpoolDone();
    feeder.Pass(true);
    EXPECT_EQ((Posts{{1, 0}, {2, 0}, {3, 0}, {-1, -1}}), posts);
    EXPECT_EQ("1 null", Script::calls.back()); // the half sheet completed
    EXPECT_EQ(6u, Script::calls.size());
    feeder.Pass(true);
    EXPECT_EQ(4u, posts.size()); // announced once
}

TEST_F(Feeder, OneItemOfFourPagesPostsFourCounts) {
    headers({-4});
    // Each answer is the first of an item's four pages, so 1 posts 1 to 4 and 5 posts 5 to 8.
    Script::answers = {1, 5};
    page(1, true);
    page(2, false);
    creator.SetSpoolDone();
    feeder.Pass(true);
    EXPECT_EQ((Posts{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {-1, -1}}), posts);
}

TEST_F(Feeder, NewLayoutCompletesThePendingSheetFirst) {
    headers({2, 1});
    // Page 3 is alone on its sheet when page 4 opens layout 2, so handle 1 is asked to complete it
    // first and answers 2. Handle 2 counts from 1 again, and its answer is posted as 2 + 1 = 3.
    Script::answers = {0, 1, 0, 2, 1};
    page(1, true);
    page(2, false);
    page(3, false);
    page(4, true);
    feeder.Pass(true);
    EXPECT_EQ((Posts{{1, 0}, {2, 0}, {3, 0}}), posts);
    const std::vector<std::string> calls = {"1 C:\\spool\\1.spl", "1 C:\\spool\\2.spl", "1 C:\\spool\\3.spl",
                                            "1 null", "2 C:\\spool\\4.spl"};
    EXPECT_EQ(calls, Script::calls);
    EXPECT_EQ(2u, host.LayoutCount());
}

TEST_F(Feeder, OnlyExistingAbsoluteSpoolPathsAreAnalysed) {
    headers({1});
    page(1, true);
    ASSERT_TRUE(creator.AddPage(u"spool\\2.spl", false));     // relative
    ASSERT_TRUE(creator.AddPage(u"C:\\spool\\9.spl", false)); // not there
    feeder.Pass(false);
    EXPECT_TRUE(Script::calls.empty()); // no frame yet: nothing taken
    feeder.Pass(true);
    EXPECT_EQ((std::vector<std::string>{"1 C:\\spool\\1.spl"}), Script::calls);
    // Skipped items still count as consumed, so the feeder moves past them rather than stopping
    // there.
    EXPECT_EQ(3u, host.ItemsConsumed());
}

} // namespace
