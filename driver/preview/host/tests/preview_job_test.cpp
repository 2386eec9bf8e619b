// The preview job's shared memory between the job side (the creator) and Previewhost's reader.
#include "preview_job_creator.h"
#include "preview_shared_memory.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Plays both ends of one job in a single test: PreviewJobCreator publishes headers, page items and
// control states under the job's full name, and CPreviewSharedMemory attaches by the job name and
// reads them back. A creator has to exist before the reader that is meant to find it. Items are
// numbered from 1 and become readable through the published count. The last tests put
// PreviewLayoutMap over the reader to turn preview page numbers into layouts.
class PreviewJob : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
    const std::u16string job = PreviewJobName(12);
};

// The second argument of PreviewFullName selects the plain attempt: false adds the global prefix,
// true gives the job name back unchanged. Page item 3 then ends in _PD3.
TEST_F(PreviewJob, NamesOfJob12AreGlobalAndTheSecondAttachIsPlain) {
    EXPECT_EQ(u"ORVEXPPEXESMNAME12", job);
    ASSERT_TRUE(PreviewUsesGlobalNames());
    const std::u16string full = PreviewFullName(job, false);
    EXPECT_EQ(u"Global\\ORVEXPPEXESMNAME12", full);
    EXPECT_EQ(u"Global\\ORVEXPPEXESMNAME12_DD1", PreviewHeaderName(full, 1));
    EXPECT_EQ(u"Global\\ORVEXPPEXESMNAME12_PD3", PreviewItemName(full, 3));
    EXPECT_EQ(job, PreviewFullName(job, true));

    // A job that made its objects under the plain name is found by the plain attempt only.
    PreviewJobCreator creator(job);
    ASSERT_TRUE(creator.ok());
    // The reader tries the one name it was told to and does not fall back, so a caller that wants
    // both attempts has to construct it twice.
    EXPECT_FALSE(CPreviewSharedMemory(job, false).IsOpen());
    CPreviewSharedMemory plain(job, true);
    EXPECT_TRUE(plain.IsOpen());
    EXPECT_EQ(job, plain.Name());
    creator.SetJobState(2);
    EXPECT_EQ(2, plain.ReadJobState());
}

TEST_F(PreviewJob, ItemsAreReadWholeUpToTheirPublishedCount) {
    const std::u16string full = PreviewFullName(job, false);
    PreviewJobCreator creator(full);
    ASSERT_TRUE(creator.ok());
    CPreviewSharedMemory reader(job, false);
    ASSERT_TRUE(reader.IsOpen());
    PreviewPageHeader header{};
    header.size = sizeof header;
    header.pagesPerSheet = -4;
    ASSERT_TRUE(creator.AddHeader(header));
    ASSERT_TRUE(creator.AddPage(u"C:\\spool\\p1.spl", true));
    ASSERT_TRUE(creator.AddPage(u"C:\\spool\\p2.spl", false));
    // The count and the spool flag are separate: having read both pages does not yet mean that the
    // job has no more.
    EXPECT_EQ(2u, reader.GetPageItemCount());
    EXPECT_EQ(0u, reader.IsSpoolComplete());

    alignas(8) PreviewPageItem item{};
    uint32_t size = sizeof item;
    ASSERT_TRUE(reader.ReadPageItem(2, &item, &size));
    EXPECT_EQ(u"C:\\spool\\p2.spl", std::u16string(item.spoolPath));
    EXPECT_EQ(0u, item.newHeader);
    alignas(8) PreviewPageHeader got{};
    size = sizeof got;
    ASSERT_TRUE(reader.ReadDataItem(1, &got, &size));
    EXPECT_EQ(-4, got.pagesPerSheet);
    size = sizeof got;
    EXPECT_FALSE(reader.ReadDataItem(2, &got, &size));

    // An item that exists but whose count has not risen yet is not read.
    ASSERT_TRUE(creator.AddPage(u"C:\\spool\\p3.spl", false));
    // Made beside the creator, so the object for item 4 can be opened while the count stays at 3.
    // The reader has to refuse it by the count, since its contents may still be unwritten at that
    // moment.
    HANDLE early = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 528,
                                      PreviewItemName(full, 4).c_str());
    ASSERT_TRUE(early);
    size = sizeof item;
    EXPECT_FALSE(reader.ReadPageItem(4, &item, &size));
    EXPECT_FALSE(reader.ReadPageItem(0, &item, &size));
    CloseHandle(early);
    creator.SetSpoolDone();
    EXPECT_EQ(1u, reader.IsSpoolComplete());
}

// Items whose first word does not tell the truth.
TEST_F(PreviewJob, HostileItemSizesAreRefused) {
    PreviewJobCreator creator(PreviewFullName(job, false));
    ASSERT_TRUE(creator.ok());
    CPreviewSharedMemory reader(job, false);
    ASSERT_TRUE(reader.IsOpen());
    struct Case {
        const char* what;
        uint32_t firstWord;
        size_t itemBytes;
        bool terminated;
        bool reads;
        uint32_t reported;
    };
    // The buffer holds 528 bytes. An item of 600 is refused but its size is reported, so the
    // caller learns how much room it needs. A claim of 5000 exceeds the buffer too, yet size stays
    // 528, because the check against the item's view comes first. A claim of 6 does not cover the
    // 8 bytes before the path, and the x filling leaves the path without a terminator.
    const Case cases[] = {
        {"larger than the buffer", 600, 600, true, false, 600},
        {"past its view", 5000, 64, true, false, 528},
        {"short of the fixed part", 6, 64, true, false, 528},
        {"path without an end", 528, 528, false, false, 528},
        {"short item", 64, 64, true, true, 64},
    };
    uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(c.itemBytes, c.terminated ? 0 : 'x');
        std::memcpy(bytes.data(), &c.firstWord, 4);
        std::memset(bytes.data() + 4, 0, 4);
        if (c.terminated && bytes.size() > 12)
            bytes[8] = 'a';
        ASSERT_TRUE(creator.AddItem(bytes.data(), bytes.size()));
        ++n;
        alignas(8) PreviewPageItem item;
        // A pattern that is not zero shows what the reader leaves behind: character 200 sits at
        // byte 408, far beyond the 64 bytes of the short item.
        std::memset(&item, 0xEE, sizeof item);
        uint32_t size = sizeof item;
        EXPECT_EQ(c.reads, reader.ReadPageItem(n, &item, &size));
        EXPECT_EQ(c.reported, size);
        if (c.reads) {
            EXPECT_EQ(u'a', item.spoolPath[0]);
            EXPECT_EQ(0, item.spoolPath[200]); // past the short item: zero, not the old buffer
        }
    }
}

// SetPreviewState answers the state it replaced, 0 and then 1 here, and sets the job state to -1.
// ReadJobState gives 0 when it cannot get the mutex, so the test stores 3 to tell the two apart.
TEST_F(PreviewJob, PreviewStateAndJobStateUnderTheControlMutex) {
    PreviewJobCreator creator(PreviewFullName(job, false));
    ASSERT_TRUE(creator.ok());
    CPreviewSharedMemory reader(job, false);
    creator.SetJobState(0);
    EXPECT_EQ(0u, reader.SetPreviewState(1));
    PreviewJobControl c = creator.Read();
    EXPECT_EQ(1u, c.previewState);
    EXPECT_EQ(-1, c.jobState); // until the job side writes it again
    EXPECT_EQ(1u, reader.SetPreviewState(2));
    creator.SetJobState(3);
    EXPECT_EQ(3, reader.ReadJobState());

    // Another process holds the control mutex: the state reads as still running.
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    // A second process is needed because a thread that owns a Windows mutex can take it again;
    // held by this thread, it would not block the reader.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE m =
            OpenMutexW(MUTEX_ALL_ACCESS, FALSE, (PreviewFullName(job, false) + kControlMutexSuffix).c_str());
        char b = m && WaitForSingleObject(m, 0) == WAIT_OBJECT_0 ? 'y' : 'n';
        (void)!write(ready[1], &b, 1);
        (void)!read(done[0], &b, 1);
        // Leaves without releasing the mutex and without running the destructors and test teardown
        // copied by fork.
        _exit(0);
    }
    char b = 0;
    // Blocks until the child has reported, otherwise the read below could run before the mutex is
    // taken.
    ASSERT_EQ(1, read(ready[0], &b, 1));
    EXPECT_EQ('y', b);
    EXPECT_EQ(0, reader.ReadJobState());
    (void)!write(done[1], &b, 1);
    int status = 0;
    waitpid(child, &status, 0);
    // The child died holding it: abandoned counts as taken.
    EXPECT_EQ(3, reader.ReadJobState());
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

TEST_F(PreviewJob, RunningMarkerIsHeldWhileThePreviewRuns) {
    PreviewJobCreator creator(PreviewFullName(job, false));
    CPreviewSharedMemory reader(job, false);
    const std::u16string marker = PreviewFullName(job, false) + kRunningSuffix;
    EXPECT_EQ(nullptr, OpenMutexW(MUTEX_ALL_ACCESS, FALSE, marker.c_str()));
    ASSERT_TRUE(reader.MarkRunning());
    ASSERT_TRUE(reader.MarkRunning()); // once
    // Keeps the mutex in being after the release, since a named object disappears with its last
    // handle.
    HANDLE seen = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, marker.c_str());
    ASSERT_TRUE(seen);
    reader.ReleaseRunning();
    // Released: the job side can take it.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(seen, 0));
    ReleaseMutex(seen);
    CloseHandle(seen);
    // Without the block every read answers nothing.
    CPreviewSharedMemory none(PreviewJobName(13), false);
    // Nobody created job 13 here. The reader is still a usable object whose calls answer 0 or
    // false.
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(0u, none.SetPreviewState(1));
    EXPECT_EQ(0u, none.GetPageItemCount());
    alignas(8) PreviewPageItem item{};
    uint32_t size = sizeof item;
    EXPECT_FALSE(none.ReadPageItem(1, &item, &size));
}

} // namespace

#include "page_layouts.h"

namespace {

// Preview pages to layouts over published headers and items, as one table.
TEST_F(PreviewJob, PagesMapToTheLayoutsOfTheirHeaders) {
    struct Case {
        const char* what;
        std::vector<int32_t> perSheet; // the headers' pages-per-sheet values
        std::vector<bool> items;       // new-header flags of the page items
        std::vector<int32_t> layouts;  // of pages 1, 2, ...
    };
    // Pages count from 1 and layouts from 0. Three items at 2-up need two pages, so page 3 gives
    // -1. In the last row items 1 and 2 share page 1, then item 3 opens layout 1, where items 3
    // and 4 take pages 2 and 3.
    const Case cases[] = {
        {"3 items 2-up", {2}, {false, false, false}, {0, 0, -1}},
        {"item 3 opens layout 1", {1, 1}, {false, false, true}, {0, 0, 1, -1}},
        {"-4", {-4}, {false}, {0, 0, 0, 0, -1}},
        {"pages per sheet 0", {0}, {false, false}, {-1, -1}},
        {"2-up then 1-up", {2, 1}, {false, false, true, false}, {0, 1, 1, -1}},
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string name = PreviewJobName(id++);
        PreviewJobCreator creator(PreviewFullName(name, false));
        ASSERT_TRUE(creator.ok());
        for (int32_t v : c.perSheet) {
            alignas(8) PreviewPageHeader h{};
            h.size = sizeof h;
            h.pagesPerSheet = v;
            ASSERT_TRUE(creator.AddHeader(h));
        }
        for (bool n : c.items)
            ASSERT_TRUE(creator.AddPage(u"C:\\spool\\p.spl", n));
        CPreviewSharedMemory memory(name, false);
        PreviewLayoutMap map(memory);
        for (size_t p = 0; p < c.layouts.size(); ++p)
            EXPECT_EQ(c.layouts[p], map.PageToLayout(int32_t(p + 1))) << "page " << p + 1;
        // A second walk answers the same from what the first kept.
        for (size_t p = c.layouts.size(); p-- > 0;)
            EXPECT_EQ(c.layouts[p], map.PageToLayout(int32_t(p + 1))) << "again, page " << p + 1;
    }
}

// An answer of -1 must not be kept: page 2 is missing with one item published and belongs to
// layout 0 once the second arrives.
TEST_F(PreviewJob, LaterItemsExtendTheMapAndCopiesReadAsOne) {
    const std::u16string name = PreviewJobName(200);
    PreviewJobCreator creator(PreviewFullName(name, false));
    alignas(8) PreviewPageHeader h{};
    h.size = sizeof h;
    h.pagesPerSheet = 1;
    ASSERT_TRUE(creator.AddHeader(h));
    ASSERT_TRUE(creator.AddPage(u"C:\\spool\\1.spl", false));
    CPreviewSharedMemory memory(name, false);
    PreviewLayoutMap map(memory);
    EXPECT_EQ(0, map.PageToLayout(1));
    EXPECT_EQ(-1, map.PageToLayout(2));
    ASSERT_TRUE(creator.AddPage(u"C:\\spool\\2.spl", false));
    EXPECT_EQ(0, map.PageToLayout(2));
    alignas(8) PreviewPageHeader got{};
    ASSERT_TRUE(map.ReadHeader(1, &got));
    EXPECT_EQ(1, got.copies);
}

} // namespace
