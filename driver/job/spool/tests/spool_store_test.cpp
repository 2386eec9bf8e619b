// The spool store over memory pages and file chains: offsets across files, the mapping rules and the
// refusal of chains that would leave their folder, loop or run short; the growth of a page's block.
#include "job_fixture.h"
#include "spool_page_writer.h"
#include "spool_store.h"

#include <vkr/unicode.h>

#include <fstream>
#include <iterator>

using namespace jobtest;

namespace {

// Checks SpoolStore and PageBytes against pages built with SpoolPageWriter and chain files written
// by hand. The fixture tests put their files in one folder, open them through OpenChain under
// their Windows path, then look at the payload pointers, the count of mapped views and the bits in
// the job's pageError. Payload comes from bytes(), whose values count up from a seed, so a wrong
// offset shows as a wrong value. The PageBytes tests need no job and compare the block with a
// plain vector after growing, copying, moving and being handed over in place.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i);
    return v;
}

class SpoolStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&job, 0, sizeof job);
        folder = machine.path(u"C:\\spool");
        std::filesystem::create_directories(folder);
    }
    // Host path to the Windows path the store is given.
    std::u16string win(const std::filesystem::path& host) { return vkr::toUtf16(host.string()); }
    // The path must be shorter than 260 units so that the zeroed buffer still ends it. The buffer
    // is writable, and a successful open has to leave the caller's path in it as it was; after a
    // refusal its content is not checked.
    int32_t open(SpoolStore& s, const std::u16string& path) {
        WCHAR buffer[260] = {};
        std::copy(path.begin(), path.end(), buffer);
        int32_t r = s.OpenChain(buffer);
        if (r) {
            EXPECT_EQ(std::u16string(buffer), path);
        }
        return r;
    }
    // The name is joined to the folder as it is, so "../x" lands beside the folder instead of in
    // it.
    void writeFile(const std::string& name, const SpoolFileHeader& h, size_t payload) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&h), sizeof h);
        out << std::string(payload, 'p');
    }
    // A name of kSpoolNameChars units fills the field and leaves no terminating zero, which the
    // "no terminator" case needs; a shorter one ends in the zeros the header starts with.
    static SpoolFileHeader naming(std::u16string_view next) {
        SpoolFileHeader h = {};
        std::copy(next.begin(), next.begin() + std::min(next.size(), kSpoolNameChars), h.nextFile);
        return h;
    }
    vkr::testing::Machine machine;
    JobContext job;
    std::filesystem::path folder;
};

TEST_F(SpoolStoreTest, OffsetsRunAcrossTheFilesOfAChain) {
    SpoolPageWriter w;
    auto payload = bytes(150, 1);
    w.Add(payload);
    // The numbers are payload offsets at which a new file starts: {100, 100} over 150 bytes gives
    // files holding 100, 0 and 50 bytes.
    auto first = w.WriteChain(folder, "pg", {100, 100});
    SpoolStore s(&job);
    ASSERT_EQ(open(s, win(first)), 1);
    EXPECT_EQ(s.FileCount(), 3u);
    EXPECT_EQ(s.PayloadSize(), 150u);
    ASSERT_NE(s.GetPayload(99), nullptr);
    EXPECT_EQ(*s.GetPayload(99), payload[99]);
    EXPECT_EQ(*s.GetPayload(100), payload[100]) << "the empty second file is skipped";
    // Offset 99 mapped the first file and offset 100 lies in the third, so only the third is still
    // mapped.
    EXPECT_EQ(s.MappedViews(), 1u) << "walking on unmaps the views passed";
    EXPECT_EQ(job.pageError, 0u);
    // The last byte is at 149; one past it must give null and set the error bits, not point behind
    // the view.
    EXPECT_EQ(s.GetPayload(150), nullptr);
    EXPECT_EQ(job.pageError, kPageErrorMemory | kPageErrorAny);
    // The tail is the last four payload bytes, here 146 to 149, so index 3 is the final byte.
    EXPECT_EQ(s.GetPageTail()[3], payload[149]);
    EXPECT_NE(s.GetFirstHeader(), nullptr);
    EXPECT_EQ(s.UnmapAll(), 1);
    EXPECT_EQ(s.MappedViews(), 0u);
}

TEST_F(SpoolStoreTest, KeepViewsLeavesEveryTouchedFileMapped) {
    SpoolPageWriter w;
    w.Add(bytes(300, 7));
    auto first = w.WriteChain(folder, "kv", {100, 200});
    struct Case {
        uint32_t jobFlags, optionFlags;
        size_t mapped;
    };
    // Either flag alone is enough to keep all three views; with neither, only the file read last
    // stays mapped.
    for (Case c : {Case{0, 0, 1}, Case{kJobCorrection, 0, 3}, Case{0, kOptPerImageCorrection, 3}}) {
        job.jobFlags = c.jobFlags;
        job.optionFlags = c.optionFlags;
        SpoolStore s(&job);
        ASSERT_EQ(open(s, win(first)), 1);
        // Steps of 10 touch each file of 100 bytes ten times, in rising order.
        for (uint64_t o = 0; o < 300; o += 10)
            ASSERT_NE(s.GetPayload(o), nullptr);
        EXPECT_EQ(s.MappedViews(), c.mapped);
    }
}

TEST_F(SpoolStoreTest, CopyOnWriteKeepsWritesFromTheFile) {
    SpoolPageWriter w;
    w.Add(bytes(8, 0));
    auto first = w.WriteChain(folder, "cw", {});
    // Copy-on-write has to run first: the second pass really changes the file, and the expected 2
    // would be gone.
    for (bool cow : {true, false}) {
        SCOPED_TRACE(cow);
        job.jobFlags = cow ? uint32_t{kJobCopyOnWrite} : 0u;
        {
            // This scope ends the store, and with it the views, before the file is read back.
            SpoolStore s(&job);
            ASSERT_EQ(open(s, win(first)), 1);
            uint8_t* p = s.GetPayload(2);
            ASSERT_NE(p, nullptr);
            *p = 0xAB;
            // The store sees its own write in both modes; only the file differs.
            EXPECT_EQ(*s.GetPayload(2), 0xAB);
        }
        std::ifstream in(first, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(file[kSpoolHeaderSize + 2], cow ? 2 : 0xAB);
    }
}

TEST_F(SpoolStoreTest, MemoryPages) {
    SpoolPageWriter w;
    w.Add(bytes(4, 9));
    auto block = w.BuildMemory();
    // The header takes 1276 bytes and the four payload bytes make 1280.
    ASSERT_EQ(block.size(), 1280u);
    SpoolStore s(&job);
    ASSERT_EQ(s.SetMemoryPage(block.data(), 1280), 1);
    EXPECT_EQ(s.PayloadSize(), 4u);
    // With exactly four payload bytes the tail and the payload start at the same address, inside
    // the caller's block.
    EXPECT_EQ(s.GetPageTail(), block.data() + kSpoolHeaderSize);
    EXPECT_EQ(s.GetPayload(0), s.GetPageTail());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.GetFirstHeader()), block.data());
    EXPECT_EQ(s.GetPayload(4), nullptr);
    SpoolStore shortBlock(&job);
    job.pageError = 0;
    // 1275 is one byte less than the header alone, so there is no page to accept.
    EXPECT_EQ(shortBlock.SetMemoryPage(block.data(), 1275), 0);
    EXPECT_EQ(job.pageError, kPageErrorBadRecord | kPageErrorAny);
}

// A page's block moves from the heap to a mapping of its own as it passes a megabyte and keeps growing
// there; whatever the pieces, it holds what was added, and so do its copies and what it moves to.
TEST(PageBytesTest, GrowingPastAMegabyteKeepsEveryByte) {
    struct Case {
        size_t piece, total;
    };
    // The first case passes a megabyte with its first piece of 2211840 bytes. The second creeps up
    // to it: 256 pieces make 1047808 bytes and a last one of 785 crosses the line. The third adds
    // two pieces of 3 MB and a byte, then a shorter rest.
    for (const Case c : {Case{256 * 3 * 2880, 3 * 2880 * 2160}, Case{4093, (1u << 20) + 17},
                         Case{(3u << 20) + 1, 7u << 20}}) {
        SCOPED_TRACE(c.piece);
        PageBytes page;
        std::vector<uint8_t> expected;
        for (size_t at = 0; at < c.total; at += c.piece) {
            // The seed is the piece's number, so neighbouring pieces differ and one put in the
            // wrong place fails the comparison.
            const std::vector<uint8_t> piece = bytes(std::min(c.piece, c.total - at), uint8_t(at / c.piece));
            page.append(piece.data(), piece.size());
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        ASSERT_EQ(page.size(), c.total);
        EXPECT_GE(page.capacity(), c.total);
        EXPECT_EQ(std::memcmp(page.data(), expected.data(), c.total), 0);
        PageBytes copy;
        // The target already holds a byte, so the assignment must replace content and not append
        // to it.
        copy.append("x", 1);
        copy = page;
        ASSERT_EQ(copy.size(), c.total);
        EXPECT_EQ(std::memcmp(copy.data(), expected.data(), c.total), 0);
        PageBytes moved(std::move(page));
        ASSERT_EQ(moved.size(), c.total);
        EXPECT_EQ(std::memcmp(moved.data(), expected.data(), c.total), 0);
        EXPECT_EQ(page.size(), 0u);
        // Here the target owns a full block of its own, which the move has to replace.
        moved = std::move(copy);
        ASSERT_EQ(moved.size(), c.total);
        EXPECT_EQ(std::memcmp(moved.data(), expected.data(), c.total), 0);
    }
}

// The page handed over in place: the header as it stands laid in front of the payload that was added,
// the same bytes as the copied block, whether the page is empty, on the heap or in a mapping of its own.
TEST(PageBytesTest, MemoryPageIsTheHeaderBeforeThePayloadInPlace) {
    // The largest total is added as 48 pieces of 65536 bytes and one of 5.
    for (size_t total : {size_t(0), size_t(4), (size_t(3) << 20) + 5}) {
        SCOPED_TRACE(total);
        SpoolPageWriter w;
        for (size_t at = 0; at < total; at += 65536) {
            const std::vector<uint8_t> piece = bytes(std::min<size_t>(65536, total - at), uint8_t(at >> 16));
            w.Add(piece);
        }
        // Set before both blocks are built, since each takes the header as it stands at that
        // moment.
        w.Header().pageNumber = 7;
        const std::vector<uint8_t> copied = w.BuildMemory();
        uint8_t* block = w.MemoryPage();
        ASSERT_EQ(w.MemorySize(), copied.size());
        EXPECT_EQ(std::memcmp(block, copied.data(), copied.size()), 0);
        // An empty page has no payload address worth comparing.
        if (total)
            EXPECT_EQ(block + kSpoolHeaderSize, w.Payload().data()) << "the payload is not copied";
        // A good memory page must open without a job context.
        SpoolStore s(nullptr);
        ASSERT_EQ(s.SetMemoryPage(block, int32_t(w.MemorySize())), 1);
        EXPECT_EQ(s.PayloadSize(), total);
        EXPECT_EQ(s.GetFirstHeader()->pageNumber, 7);
    }
}

TEST_F(SpoolStoreTest, ChainsEndInTheirFolder) {
    // A decoy beside the folder that no chain may reach.
    auto decoy = machine.path(u"C:\\x");
    // The decoy exists, so "..\x" and "C:\x" must be refused for their form and not because
    // nothing is there.
    writeFile("../x", naming(u""), 4);
    auto decoyBefore = std::filesystem::last_write_time(decoy);
    struct Case {
        const char* name;
        std::u16string next;
        // 1 and 2 select a kind of file, not a size: 1 writes b.spl, which links back to A.spl,
        // and 2 writes short.spl with 1000 bytes, less than a header.
        size_t secondSize; // 0: no second file
        uint32_t error;
        size_t files;
    };
    const Case cases[] = {
        {"parent folder", u"..\\x", 0, kPageErrorBadRecord, 1},
        {"drive", u"C:\\x", 0, kPageErrorBadRecord, 1},
        {"slash", u"a/b", 0, kPageErrorBadRecord, 1},
        {"dot dot", u"..", 0, kPageErrorBadRecord, 1},
        {"no terminator", std::u16string(32, u'n'), 0, kPageErrorBadRecord, 1},
        {"missing second file", u"gone.spl", 0, kPageErrorBadRecord, 1},
        {"loop back", u"B.SPL", 1, kPageErrorBadRecord, 2},
        {"short second file", u"short.spl", 2, kPageErrorBadRecord, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("a.spl", naming(c.next), 10);
        if (c.secondSize == 1)
            writeFile("b.spl", naming(u"A.spl"), 10);
        if (c.secondSize == 2)
            std::ofstream(folder / "short.spl", std::ios::binary) << std::string(1000, 's');
        // Cleared for each case, or bits left by the one before would satisfy the check.
        job.pageError = 0;
        SpoolStore s(&job);
        // Replaces the link written above, so the chain runs a.spl, b.spl, A.spl and closes on a
        // name that differs only in case.
        if (c.secondSize == 1) {
            writeFile("a.spl", naming(u"b.spl"), 10);
        }
        EXPECT_EQ(open(s, win(folder / "a.spl")), 0);
        EXPECT_EQ(job.pageError, c.error | kPageErrorAny);
        EXPECT_EQ(s.FileCount(), c.files) << "files already opened stay with the store";
    }
    EXPECT_EQ(std::filesystem::last_write_time(decoy), decoyBefore);
    // A first name of 32 characters is refused before anything is opened.
    job.pageError = 0;
    SpoolStore s(&job);
    EXPECT_EQ(open(s, win(folder / (std::string(28, 'l') + ".spl"))), 0);
    // Unlike a bad link inside a chain, a bad first name sets no error bit.
    EXPECT_EQ(job.pageError, 0u);
    EXPECT_EQ(s.FileCount(), 0u);
}

} // namespace
