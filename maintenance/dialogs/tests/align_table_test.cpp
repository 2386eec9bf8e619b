// The alignment tables over hand-made words: the page navigation through a group and its value page,
// the limited item search, the command keys and the value table's walk over selected items.
#include "align_page_dialog.h"
#include "align_pattern_table.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using namespace align;

// The table is handed the address of the vector's storage. A later insert may move that storage,
// so each list is filled completely before table() is called.
struct Words {
    std::vector<WORD> w;
    CAlignRcTable table() const { return {w.data(), w.size()}; }
};

// A page record: number, pattern id, template and the actions of buttons A, B and C.
void page(Words& t, WORD number, WORD pattern, int a, int b = 0, int c = 0) {
    // Page 2, for example, gets template 402. Each button takes three words with its action last,
    // and an action left at 0 keeps its place so that the words after it don't shift. The casts
    // are needed because an int can't narrow silently inside braces.
    const WORD r[kPageWords] = {number, pattern, WORD(400 + number), 1, 10, WORD(a), 2, 11, WORD(b), 3, 12, WORD(c),
                                525, 0, 0, 0, 0};
    t.w.insert(t.w.end(), r, r + kPageWords);
}
void rows(Words& t, std::initializer_list<std::initializer_list<WORD>> list) {
    for (auto r : list)
        t.w.insert(t.w.end(), r);
}

class AlignTable : public ::testing::Test {
protected:
    void SetUp() override {
        page(pages, 1, 0, kNextPage, kCancel);
        page(pages, 2, 301, kPrint, kCancel); // a group of three patterns printed one page each
        page(pages, 3, 302, kPrint, kCancel);
        page(pages, 4, 303, kPrint, kCancel);
        page(pages, 5, 3, kSendAndBack, kSendAndNext, kCancel);
        page(pages, 6, 4, kPrint, kNextPattern);
        page(pages, 7, 4, kSendAndNext, kCancel);
        page(pages, 8, 5, kNextPage);
        pages.w.push_back(0); // an end record cut short by the resource's end
        // Pattern 4 reads as seven patterns, nine entries a box and preselection 5. The all-zero
        // record ends the table, so the record for pattern 5 behind it must never be found.
        rows(patterns, {{3, 3, 11, 6}, {4, 7, 9, 5}, {0, 0, 0, 0}, {5, 1, 1, 1}});
        // The first word is the pattern key. Group id 301 looks up 301 % 100 = 1 and gets 2001,
        // while the plain id 3 gets 2000.
        rows(commands, {{3, kPrintCommand, 2000, 0}, {1, kPrintCommand, 2001, 0}, {4, kValuesCommand, 2002, 77}});
        // Pattern 4 has seven boxes: only the first seven records are searched.
        rows(items, {{4, 1, 7, 0, 55}, {4, 3, 13, 2, 56}, {9, 1, 1, 1, 1}, {9, 2, 1, 1, 1}, {9, 3, 1, 1, 1},
                     {9, 4, 1, 1, 1}, {9, 5, 1, 1, 1}, {4, 2, 21, 3, 57}});
        t.SetTables(pages.table(), patterns.table(), commands.table(), items.table());
    }
    Words pages, patterns, commands, items;
    CGapPatternTable t;
};

TEST_F(AlignTable, WalksThroughAGroupToItsValuePageAndBack) {
    EXPECT_EQ(t.ResetPages(), 1);
    EXPECT_EQ(t.pattern, 0);
    EXPECT_EQ(t.NextPage(0), 2);
    EXPECT_EQ(t.pattern, 301);
    EXPECT_EQ(t.group, 301) << "a grouped id opens the group";
    EXPECT_TRUE(t.IsPrintPage());
    EXPECT_TRUE(t.GroupContinues());
    EXPECT_EQ(t.CommandTemplate(kPrintCommand), 2001) << "a grouped id's key is the id modulo 100";

    // Counted from the group's first page: 2 + 2 = page 4.
    EXPECT_EQ(t.NextInGroup(2), 4) << "the third page of the group";
    EXPECT_EQ(t.group, 301);
    // Page 4 itself has id 303, so finding 301 + 1 = 302 proves that the index decides and not the
    // current page.
    t.itemIndex = 1;
    ASSERT_NE(t.CurrentRecord(), nullptr);
    EXPECT_EQ(t.CurrentRecord()[1], 302) << "within a group the item index names the record";
    t.itemIndex = -1;
    EXPECT_EQ(t.NextInGroup(9), 5) << "never past the value page";
    EXPECT_EQ(t.group, 0);
    EXPECT_TRUE(t.IsValuePage());
    EXPECT_TRUE(t.GroupContinues()) << "the page before the value page is grouped";
    EXPECT_EQ(t.CommandTemplate(kPrintCommand), 2000);

    // 301 / 100 is 3, so pages 2 to 4 belong to the same pattern number as value page 5, and the
    // way back leads to the first of them.
    EXPECT_EQ(t.BackToPatternStart(), 2) << "the first page of pattern number 3";
    EXPECT_EQ(t.group, 301);
    // An index of -1 names no item and simply moves one page on.
    EXPECT_EQ(t.NextInGroup(-1), 3);
    // Pages 4 and 5 are skipped because ids 303 and 3 both count as number 3; page 6 is the first
    // with number 4.
    EXPECT_EQ(t.NextPage(1), 6) << "the next pattern number";
    EXPECT_FALSE(t.GroupContinues());
    EXPECT_EQ(t.NextPage(0), 7);
    EXPECT_EQ(t.NextPage(0), 8);
    EXPECT_EQ(t.NextPage(0), 0) << "the table ends";
    EXPECT_EQ(t.NextPage(1), 0);
}

TEST_F(AlignTable, BackToTheStartFailsWithoutAnEarlierPattern) {
    t.ResetPages();
    EXPECT_EQ(t.BackToPatternStart(), -1);
    EXPECT_EQ(t.page, 1) << "nothing changes";
    // A value page with no print page before it has nothing to go back to either.
    Words lone;
    page(lone, 1, 3, kSendAndBack);
    t.SetTables(lone.table(), patterns.table(), commands.table(), items.table());
    t.ResetPages();
    EXPECT_EQ(t.BackToPatternStart(), -1);
}

TEST_F(AlignTable, ItemRecordsAreSearchedWithinTheFirstNRecords) {
    t.ResetPages();
    // The first step goes from page 1 to page 2 (number 3), the second over the rest of that
    // number to page 6 (pattern 4).
    t.NextPage(1);
    t.NextPage(1);
    ASSERT_EQ(t.pattern, 4);
    EXPECT_EQ(t.PatternCount(), 7);
    EXPECT_EQ(t.EntriesPerBox(), 9);
    int entries = 0, pre = 0, param = 0;
    // Item indexes start at 0 and the records' box numbers at 1, so item 0 finds {4, 1, 7, 0, 55}.
    // Its preselection 0 means the middle entry: 4 of 7.
    ASSERT_EQ(t.GetItemInfo(0, &entries, &pre, &param), 1);
    EXPECT_EQ(entries, 7);
    EXPECT_EQ(pre, 4) << "preselection 0 of 7 entries";
    EXPECT_EQ(param, 55);
    ASSERT_EQ(t.GetItemInfo(2, &entries, &pre, &param), 1);
    EXPECT_EQ(entries, 13);
    EXPECT_EQ(pre, 2);
    EXPECT_EQ(t.GetItemInfo(1, &entries, &pre, &param), 0) << "its record lies past the first seven";
    EXPECT_EQ(t.GetItemInfo(7, &entries, &pre, &param), 0) << "not below the number of patterns";
    EXPECT_EQ(t.GetItemInfo(-1, &entries, &pre, &param), 0);
    EXPECT_EQ(t.CommandRecord(kValuesCommand)[3], 77);

    t.NextPage(1); // pattern 5 lies after the pattern table's end record
    EXPECT_EQ(t.pattern, 5);
    EXPECT_EQ(t.PatternCount(), 0);
    EXPECT_EQ(t.GetItemInfo(0, &entries, &pre, &param), 0);
}

TEST(AlignPageBoxes, SixToTenPatternsStartAtTheSecondRow) {
    // The cases sit on both sides of each limit: 5 and 6, 10 and 11. With offset 5, ten patterns
    // fill boxes 5 to 14.
    const struct {
        int n, offset;
    } cases[] = {{1, 0}, {5, 0}, {6, 5}, {10, 5}, {11, 0}, {15, 0}};
    for (const auto& k : cases)
        EXPECT_EQ(CAlignPageDialog::BoxOffset(k.n), k.offset) << k.n;
}

TEST(AlignValueTable, NextSelectedWalksTheSelectedItemsToTheCount) {
    CAlignValueTable v;
    v.Reset();
    v.count = 4;
    for (int i : {0, 2, 3})
        v.items[i].selected = 1;
    std::vector<int> walk;
    for (int i = 0; i < 5; ++i)
        walk.push_back(v.NextSelected());
    // Item 1 is skipped as unselected. After item 3 the answer is the count, 4, and it stays there
    // on further calls, which still add to the call counter.
    EXPECT_EQ(walk, (std::vector<int>{0, 2, 3, 4, 4}));
    EXPECT_EQ(v.calls, 5);
    EXPECT_EQ(v.SelectedCount(), 3);
    v.Reset();
    EXPECT_EQ(v.current, -1);
    EXPECT_EQ(v.NextSelected(), 0) << "none used: the count";
}

TEST(AlignRcTable, RecordsEndAtAZeroWordOrTheResourcesEnd) {
    const WORD w[] = {1, 2, 3, 4, 5, 6, 7};
    CAlignRcTable t{w, 7};
    EXPECT_EQ(t.Records(3), 2u) << "the partial third record is not read";
    const WORD z[] = {1, 2, 0, 4, 5, 6};
    EXPECT_EQ((CAlignRcTable{z, 6}).Records(2), 1u);
    // Record 2 would need words 6 to 8, but the table ends after word 6.
    EXPECT_EQ(t.Record(2, 3), nullptr);
    EXPECT_EQ(t.At(7), 0);
    // A counted table never reads past the resource, whatever its count says.
    const WORD counted[] = {5, 1, 2, 3, 4, 5, 6, 7};
    // The count word claims five records, but the seven words behind it hold only two whole
    // records of three. With one word a record all five fit, so the count is kept.
    EXPECT_EQ((CAlignRcTable{counted, 8}).Counted(3), 2u);
    EXPECT_EQ((CAlignRcTable{counted, 8}).Counted(1), 5u);
    EXPECT_EQ((CAlignRcTable{counted, 0}).Counted(3), 0u);
}

} // namespace
