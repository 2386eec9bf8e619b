// The page model: lookups and neighbours in arrival order, replacement and its ownership rules, and a
// reader thread walking the document while pages arrive and are replaced.
#include "page_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Exercises the page document on raw page data: pageData writes the fields at fixed byte offsets,
// page() builds a CPage from them, and the tests add such pages and look them up. The width is
// 1000 plus the page number, so a page can be recognised by its contents as well as by its number.
// Ownership is tested too: after Reset or a failed replacement, the caller has to delete the
// pages. The last test shares one document between two threads under a render lock.
std::vector<uint8_t> pageData(int32_t width, int32_t height, int32_t cellLeft) {
    std::vector<uint8_t> d(kPageDataSize, 0);
    std::memcpy(d.data(), &width, 4);
    std::memcpy(d.data() + 4, &height, 4);
    const RECT printable{1, 2, 3, 4}, cell{cellLeft, 10, cellLeft + 100, 110}, extra{7, 8, 9, 10};
    std::memcpy(d.data() + 8, &printable, 16);
    // The table begins at 88, so its second rectangle is at 88 + 16 = 104. Four rectangles of 16
    // bytes reach 152, where the print flag follows.
    std::memcpy(d.data() + 88 + 16, &cell, 16); // second table, cell 1
    const int32_t print = 1;
    std::memcpy(d.data() + 152, &print, 4);
    std::memcpy(d.data() + 156, &extra, 16);
    return d;
}

CPage* page(int32_t n, int32_t objects = 0) {
    // The temporary vector lives only until the end of this expression, so its pointer is good for
    // the constructor call alone.
    return new CPage(n, pageData(1000 + n, 2000, n).data(), objects);
}

int32_t number(CPage* p) {
    // 0 stands for no page, which works because the pages here are numbered from 1.
    return p ? p->GetPageNumber() : 0;
}

TEST(PageDoc, NeighboursFollowArrivalOrder) {
    CPageDoc doc;
    for (int32_t n : {3, 1, 2}) // arrival order, not number order
        doc.AddPage(page(n));
    EXPECT_EQ(3, doc.GetPageCount());
    struct Case {
        int32_t n, next, previous;
    };
    for (const Case& c : {Case{3, 1, 0}, Case{1, 2, 3}, Case{2, 0, 1}, Case{9, 0, 0}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(c.next, number(doc.NextPage(c.n)));
        EXPECT_EQ(c.previous, number(doc.PreviousPage(c.n)));
    }
    EXPECT_EQ(nullptr, doc.FindPage(9));
    // -1 marks an absent page and so stays distinct from a page with 0 objects.
    EXPECT_EQ(-1, doc.GetObjectCount(9));
    EXPECT_EQ(0, doc.GetObjectCount(1)); // a page without objects
    EXPECT_TRUE(doc.FindPage(1)->Objects().IsEmpty());
}

TEST(PageDoc, PageGeometryAndObjects) {
    CPageDoc doc;
    CPage* p = page(1, 2);
    p->AddObject(new CPageObject(0, 7, RECT{1, 1, 5, 5}, RECT{2, 2, 6, 6}));
    p->AddObject(new CPageObject(0, 9, RECT{3, 3, 8, 8}, RECT{0, 0, 1, 1}));
    doc.AddPage(p);
    EXPECT_EQ(2, doc.GetObjectCount(1));
    const RECT paper = p->GetPaperRect(), expected{0, 0, 1001, 2000};
    EXPECT_TRUE(EqualRect(&paper, &expected));
    const RECT printable = p->GetPrintableRect(), cell = doc.GetCellRect(1, 1), extra = p->GetExtraRect();
    EXPECT_EQ((std::vector<LONG>{1, 2, 3, 4, 1, 10, 101, 110, 7, 8, 9, 10}),
              (std::vector<LONG>{printable.left, printable.top, printable.right, printable.bottom, cell.left,
                                 cell.top, cell.right, cell.bottom, extra.left, extra.top, extra.right,
                                 extra.bottom}));
    EXPECT_EQ(1, p->GetPrintFlag());

    // There is one slot per object, and the starting values differ from the expected ones, so the
    // checks show that the slots were written.
    int32_t kinds[2] = {-1, -1}, ids[2] = {};
    uint8_t data[kPageDataSize] = {};
    doc.GetPageObjects(1, kinds, ids, data);
    EXPECT_EQ(0, kinds[0]);
    EXPECT_EQ(0, kinds[1]);
    EXPECT_EQ(7, ids[0]);
    EXPECT_EQ(9, ids[1]);
    EXPECT_EQ(0, std::memcmp(data, pageData(1001, 2000, 1).data(), kPageDataSize));
    // An absent page leaves the arrays alone.
    ids[0] = 55;
    doc.GetPageObjects(4, kinds, ids, data);
    EXPECT_EQ(55, ids[0]);

    CPageObject* o = p->FindObject(0, 9);
    ASSERT_TRUE(o);
    o->SetRect(RECT{10, 10, 20, 20});
    EXPECT_EQ(10, o->GetRect().left);
    EXPECT_EQ(3, o->GetDeliveredRect().left); // as delivered stays
    EXPECT_EQ(nullptr, p->FindObject(1, 9));
}

TEST(PageDoc, ReplaceKeepsThePlaceAndOwnership) {
    CPageDoc doc;
    for (int32_t n : {1, 2, 3})
        doc.AddPage(page(n));
    CPage* again = page(2, 4);
    EXPECT_EQ(1, doc.ReplacePage(2, again));
    EXPECT_EQ(again, doc.FindPage(2));
    EXPECT_EQ(again, doc.NextPage(1));
    EXPECT_EQ(4, doc.GetObjectCount(2));
    EXPECT_EQ(3, doc.GetPageCount());
    // An absent page: 0, and the new page stays the caller's.
    CPage* stray = page(8);
    EXPECT_EQ(0, doc.ReplacePage(8, stray));
    EXPECT_EQ(8, stray->GetPageNumber());
    delete stray;
    // Reset forgets the pages without deleting them.
    CPage* kept = doc.FindPage(1);
    std::vector<CPage*> all{kept, doc.FindPage(2), doc.FindPage(3)};
    doc.Reset();
    EXPECT_EQ(0, doc.GetPageCount());
    EXPECT_EQ(nullptr, doc.FindPage(1));
    EXPECT_EQ(1, kept->GetPageNumber());
    for (CPage* p : all)
        delete p;
}

// The render thread reads the document while the UI thread adds pages and reloads them; a replaced
// page waits for the render lock before it goes.
TEST(PageDoc, ReadersMeetOnlyWholePages) {
    CPageDoc doc;
    CRITICAL_SECTION render;
    InitializeCriticalSection(&render);
    doc.SetRenderLock(&render);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            // The lock spans both lookup and use: without it, a page returned by FindPage could be
            // replaced and deleted while its fields are read. Pages that have not arrived yet give
            // null and are passed over.
            EnterCriticalSection(&render);
            for (int32_t n = 1; n <= 50; ++n)
                if (CPage* p = doc.FindPage(n);
                    p && (p->GetPageNumber() != n || p->GetPaperRect().right != 1000 + n))
                    ++bad;
            LeaveCriticalSection(&render);
        }
    });
    for (int32_t n = 1; n <= 50; ++n) {
        doc.AddPage(page(n));
        // At n = 5 page 3 is replaced, at n = 50 page 48. The new page has the same number and
        // width, so the reader's check holds for the old page and the new one.
        if (n % 5 == 0) {
            EXPECT_EQ(1, doc.ReplacePage(n - 2, page(n - 2)));
        }
    }
    stop = true;
    // The reader uses the lock and the document, so it must have ended before the lock is deleted.
    reader.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(50, doc.GetPageCount());
    DeleteCriticalSection(&render);
}

} // namespace
