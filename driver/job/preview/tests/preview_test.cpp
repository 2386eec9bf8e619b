// The preview handle as the preview program drives it: spool pages appear one by one in the spool
// folder, beside the job data file they name.
#include "job_fixture.h"
#include "imaging/qc_pipeline.h"
#include "preview.h"
#include "spool_page_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using jobtest::placeModule;

constexpr char16_t kSpool[] = u"C:\\spool\\";
constexpr char16_t kUiPath[] = u"C:\\drv\\pvui.so";

std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A file that cannot be opened reads as an empty vector rather than an error.
std::vector<uint8_t> readHost(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The parts writeJobData puts into a job data file. The defaults give a file the handle accepts,
// and a test then spoils one of them.
struct JobDataFile {
    std::unique_ptr<JobRecord> record = jobtest::plainRecord();
    uint32_t devmodeSize = kJcpDriverDevmodeSize;
    size_t cut = 0; // bytes dropped from the end
};

class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(machine.path(kSpool));
        placeModule(machine, "jobtestpvui.so", "pvui.so");
        job.record->printerName[0] = u'P';
    }
    // Runs before the fixture's members are destroyed, so the handles are freed while the machine
    // still exists. A test that frees a handle itself must take it out of the list first.
    void TearDown() override {
        for (JCPHandle* h : handles)
            JcpFree(h);
    }

    // The file is 32 zero bytes, the record, then a zeroed devmode of the given size. The cut
    // comes off the finished bytes, so a cut of 1 leaves a file one byte shorter than its sizes
    // promise.
    void writeJobData(const JobDataFile& d, const std::string& name = "job.dat") {
        std::vector<uint8_t> bytes(32 + sizeof(JobRecord) + d.devmodeSize, 0);
        std::memcpy(bytes.data() + 32, d.record.get(), sizeof(JobRecord));
        bytes.resize(bytes.size() - d.cut);
        std::ofstream(machine.path(kSpool) / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A spool page of one record's worth of payload; answers its Windows path.
    std::u16string writePage(int32_t page, const std::u16string& dataName = u"job.dat", bool empty = false) {
        SpoolPageWriter w;
        SpoolFileHeader& h = w.Header();
        std::copy(dataName.begin(), dataName.end(), h.jobDataFile);
        // The size the page claims. The size really written to the job data file is
        // job.devmodeSize, so a test must change both to keep them in agreement.
        h.devmodeSize = devmodeField;
        h.pageNumber = page;
        h.printMask = 0xF;
        if (!empty)
            w.AddPageAttributes(0, 1);
        std::string base = "pg" + std::to_string(page) + "_";
        w.WriteChain(machine.path(kSpool), base, {});
        return std::u16string(kSpool) + u16(base + "0.spl");
    }

    // Builds the item from which JcpInit reads the UI module path and keeps the handle for
    // TearDown. A refused item gives null, which is not kept.
    JCPHandle* open(const std::u16string& uiPath = kUiPath) {
        // 520 zero bytes hold 260 UTF-16 units: a path of up to 259 units keeps a terminator, one
        // of 260 fills the field to its end.
        std::vector<uint8_t> item(kJcpUiPathOffset + 520, 0);
        std::memcpy(item.data() + kJcpUiPathOffset, uiPath.data(), uiPath.size() * 2);
        JCPHandle* h = JcpInit(item.data());
        if (h)
            handles.push_back(h);
        return h;
    }

    // A handle over pages 1 to n of the job as it stands.
    JCPHandle* openPages(int32_t n, std::vector<std::u16string>* paths) {
        writeJobData(job);
        JCPHandle* h = open();
        for (int32_t i = 1; h && i <= n; ++i) {
            paths->push_back(writePage(i));
            JcpAnalyzePage(h, paths->back().c_str());
        }
        return h;
    }

    // Reads the index file afresh: a 32-byte signature, then one JCPPageRecord after another. The
    // signature is 16 UTF-16 units without a terminator, so it fills the 32 bytes exactly.
    std::vector<JCPPageRecord> index(JCPHandle* h) {
        std::vector<uint8_t> b = readHost(machine.path(h->shared->indexName));
        EXPECT_GE(b.size(), 32u);
        EXPECT_EQ(0, std::memcmp(b.data(), u"OrvexPrintDriver", 32));
        std::vector<JCPPageRecord> out((b.size() - 32) / sizeof(JCPPageRecord));
        std::memcpy(out.data(), b.data() + 32, out.size() * sizeof(JCPPageRecord));
        return out;
    }

    // Read back from disk, so a check sees what the calls stored in the file and not what the
    // handle remembers.
    SpoolFileHeader header(const std::u16string& path) {
        SpoolFileHeader h;
        std::vector<uint8_t> b = readHost(machine.path(path));
        std::memcpy(&h, b.data(), sizeof h);
        return h;
    }

    vkr::testing::Machine machine;
    JobDataFile job;
    uint32_t devmodeField = kJcpDriverDevmodeSize;
    std::vector<JCPHandle*> handles;
};

TEST_F(Preview, TwoUpJobIndexesTwoPagesPerFileUnderOneName) {
    // With this cell code one file holds two pages: the file of page 5 is indexed as 5 and 6, and
    // the next file starts at 7.
    job.record->cellCode = -4;
    writeJobData(job);
    JCPHandle* h = open();
    ASSERT_TRUE(h);
    EXPECT_EQ(5, JcpAnalyzePage(h, writePage(5).c_str()));
    EXPECT_EQ(7, JcpAnalyzePage(h, writePage(7).c_str()));
    auto idx = index(h);
    ASSERT_EQ(4u, idx.size());
    const int32_t pages[] = {5, 6, 7, 8};
    const char16_t* names[] = {u"pg5_0.spl", u"pg5_0.spl", u"pg7_0.spl", u"pg7_0.spl"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pages[i], idx[i].pageNumber);
        EXPECT_EQ(0, idx[i].blank);
        EXPECT_EQ(std::u16string(names[i]), std::u16string(idx[i].name));
    }
    // A 2-up page turns the preview a quarter and its margins with it.
    EXPECT_EQ(2, h->orientation);
    // The UI module double reports offsets 10, 20, 30, 40 and extras 1, 2, 3, 4, which add up to
    // 11, 22, 33, 44; the quarter turn moves the first to the end.
    const int32_t turned[] = {22, 33, 44, 11};
    EXPECT_TRUE(std::equal(std::begin(turned), std::end(turned), h->margins));
    EXPECT_EQ(777, h->widthOverride);
}

TEST_F(Preview, TwoFilesPerSheetCompleteOnTheSecondOrOnANullName) {
    // Imposition 1 puts two files on a sheet. The first file of a sheet answers 0 and the second
    // answers the page number.
    job.record->imposition = 1;
    writeJobData(job);
    JCPHandle* h = open();
    ASSERT_TRUE(h);
    EXPECT_EQ(0, JcpAnalyzePage(h, nullptr)); // no sheet open yet
    EXPECT_EQ(0, JcpAnalyzePage(h, writePage(1).c_str()));
    EXPECT_EQ(1, JcpAnalyzePage(h, writePage(1).c_str()));
    EXPECT_EQ(0, JcpAnalyzePage(h, writePage(2).c_str()));
    EXPECT_EQ(2, JcpAnalyzePage(h, nullptr));
    EXPECT_EQ(0, JcpAnalyzePage(h, nullptr));
    // An empty name stands for a blank position beside the last page.
    EXPECT_EQ(0, JcpAnalyzePage(h, writePage(3).c_str()));
    EXPECT_EQ(3, JcpAnalyzePage(h, u""));
    auto idx = index(h);
    // Records 1, 1, 2, 3 and the blank 3: closing the sheet of page 2 with a null name added no
    // record, the empty name did.
    ASSERT_EQ(5u, idx.size());
    EXPECT_EQ(3, idx[4].pageNumber);
    EXPECT_EQ(1, idx[4].blank);
    EXPECT_EQ(u'\0', idx[4].name[0]);
    // The UI module's margins, not turned for a 1-up page.
    const int32_t margins[] = {11, 22, 33, 44};
    EXPECT_TRUE(std::equal(std::begin(margins), std::end(margins), h->margins));
}

TEST_F(Preview, HeaderOnlyFileIsBlankWhenTheJobChecksForIt) {
    job.record->layoutFlags = 0x4;
    writeJobData(job);
    JCPHandle* h = open();
    ASSERT_TRUE(h);
    EXPECT_EQ(1, JcpAnalyzePage(h, writePage(1, u"job.dat", true).c_str()));
    EXPECT_EQ(2, JcpAnalyzePage(h, writePage(2).c_str()));
    auto idx = index(h);
    ASSERT_EQ(2u, idx.size());
    EXPECT_EQ(1, idx[0].blank);
    EXPECT_EQ(0, idx[1].blank);
}

TEST_F(Preview, UiModulePathOfFullLengthIsRefused) {
    EXPECT_EQ(nullptr, open(std::u16string(260, u'a')));
    EXPECT_NE(nullptr, open(std::u16string(259, u'a')));
}

// A page whose job data cannot be accepted must answer 0 and leave the handle's job as it was,
// with no devmode and a sheet width still 0. Each case breaks one condition and keeps the others.
TEST_F(Preview, HostileJobDataIsRefusedAndNothingCopied) {
    struct Case {
        const char* what;
        std::u16string dataName;
        uint32_t headerDevmode;
        uint32_t fileDevmode;
        size_t cut;
        uint16_t secondPart;
        bool makeFile;
    };
    const uint16_t fullSecond = kJobRecordLargest - kJobRecordFixedPart;
    // The drive path leads to the very file that job.dat names, so the form of the name is what
    // gets it refused. In the devmode case both sizes are 100: they agree with each other but
    // differ from kJcpDriverDevmodeSize.
    const Case cases[] = {
        {"parent step", u"..\\job.dat", kJcpDriverDevmodeSize, kJcpDriverDevmodeSize, 0, fullSecond, true},
        {"drive path", u"C:\\spool\\job.dat", kJcpDriverDevmodeSize, kJcpDriverDevmodeSize, 0, fullSecond,
         true},
        {"missing", u"none.dat", kJcpDriverDevmodeSize, kJcpDriverDevmodeSize, 0, fullSecond, false},
        {"short file", u"job.dat", kJcpDriverDevmodeSize, kJcpDriverDevmodeSize, 1, fullSecond, true},
        {"other devmode", u"job.dat", 100, 100, 0, fullSecond, true},
        {"second part", u"job.dat", kJcpDriverDevmodeSize, kJcpDriverDevmodeSize, 0, fullSecond + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the fixture, so the file goes and the fields are set again; otherwise
        // one case's data would serve the next.
        std::filesystem::remove(machine.path(kSpool) / "job.dat");
        job.devmodeSize = c.fileDevmode;
        job.cut = c.cut;
        job.record->secondPartSize = c.secondPart;
        if (c.makeFile)
            writeJobData(job);
        devmodeField = c.headerDevmode;
        JCPHandle* h = open();
        ASSERT_TRUE(h);
        EXPECT_EQ(0, JcpAnalyzePage(h, writePage(1, c.dataName).c_str()));
        EXPECT_EQ(0, JcpAnalyzePage(h, nullptr));
        EXPECT_EQ(nullptr, h->job->devmode);
        EXPECT_EQ(0u, h->job->record.sheetWidth);
    }
}

TEST_F(Preview, LaterFilesMustLieInTheFirstFilesFolder) {
    writeJobData(job);
    JCPHandle* h = open();
    ASSERT_TRUE(h);
    EXPECT_EQ(1, JcpAnalyzePage(h, writePage(1).c_str()));
    std::filesystem::create_directories(machine.path(u"C:\\other"));
    // The first accepted file fixes the folder. This copy is a complete page, so its place is what
    // makes the call answer 0.
    std::filesystem::copy_file(machine.path(writePage(2)), machine.path(u"C:\\other\\pg2_0.spl"));
    EXPECT_EQ(0, JcpAnalyzePage(h, u"C:\\other\\pg2_0.spl"));
    // Begins with the right folder as text but leads out of it, so a comparison of leading
    // characters would let it through.
    EXPECT_EQ(0, JcpAnalyzePage(h, u"C:\\spool\\..\\other\\pg2_0.spl"));
    EXPECT_EQ(1u, index(h).size());
}

TEST_F(Preview, LineInformationGoesToTheIndexedPageOnly) {
    std::vector<std::u16string> pages;
    JCPHandle* h = openPages(2, &pages);
    ASSERT_TRUE(h);
    const std::u16string &p1 = pages[0], &p2 = pages[1];
    std::vector<int32_t> positions(200);
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<int32_t>(i + 1);
    JcpLineInfo info{200, 1, positions.data()};
    auto before = readHost(machine.path(p1));
    EXPECT_EQ(0, JcpSetLineInfo(h, 0, &info));
    EXPECT_EQ(0, JcpSetLineInfo(h, 3, &info));
    EXPECT_EQ(before, readHost(machine.path(p1)));
    EXPECT_EQ(1, JcpSetLineInfo(h, 2, &info));
    SpoolFileHeader hd = header(p2);
    // Two leading words and 128 positions. The count of 200 is cut to 128, and the last word,
    // taken from positions[127], is 128.
    uint32_t words[130];
    std::memcpy(words, hd.cutLines, sizeof words);
    EXPECT_EQ(128u, words[0]);
    EXPECT_EQ(1u, words[1]);
    EXPECT_EQ(128u, words[129]);
    EXPECT_EQ(before, readHost(machine.path(p1)));
}

TEST_F(Preview, SettingsAreWrittenToEveryPageAndReadFromTheFirst) {
    std::vector<std::u16string> pages;
    JCPHandle* h = openPages(2, &pages);
    ASSERT_TRUE(h);
    const std::u16string &p1 = pages[0], &p2 = pages[1];

    EXPECT_EQ(1, JcpSetLineScale(h, 3));
    int32_t scale = 0;
    EXPECT_EQ(1, JcpGetLineScale(h, &scale));
    EXPECT_EQ(3, scale);
    EXPECT_EQ(3, header(p2).cutLineSwitch); // what printing reads as the cut-line switch

    // The block's first two bytes are a 16-bit number that switches the stamp: -1 turns it off, 2
    // turns it on. In little-endian order 2 is the bytes 2, 0.
    uint8_t wm[kJcpWatermarkSize] = {};
    const int16_t none = -1;
    std::memcpy(wm, &none, 2);
    wm[8] = u'W';
    EXPECT_EQ(1, JcpSetWatermark(h, wm));
    EXPECT_EQ(0, header(p2).stampOn);
    wm[0] = 2;
    wm[1] = 0;
    EXPECT_EQ(1, JcpSetWatermark(h, wm));
    EXPECT_EQ(1, header(p1).stampOn);
    EXPECT_EQ(1, header(p2).stampOn);
    uint8_t back[kJcpWatermarkSize] = {};
    EXPECT_EQ(1, JcpGetWatermark(h, back));
    EXPECT_EQ(0, std::memcmp(wm, back, sizeof wm));

    JcpPageHeader ph{};
    // Filled with a value that would show up if the call copied the start bytes into the page
    // files.
    std::memset(ph.start, 0x5A, sizeof ph.start);
    ph.printMask = 0x3;
    std::copy_n(u"job.dat", 8, ph.jobDataFile);
    ph.pageNumber = 9;
    ph.gutterOffset = 12;
    ph.lineScale = 1;
    ph.pageValue = 4;
    EXPECT_EQ(1, JcpSetPageHeader(h, &ph));
    SpoolFileHeader hd = header(p2);
    EXPECT_EQ(0, hd.previewPageHeader[0]); // the first 32 bytes stay
    EXPECT_EQ(12u, hd.pageShift);
    EXPECT_EQ(4, hd.forcedStamp);
    JcpPageHeader got{};
    EXPECT_EQ(1, JcpGetPageHeader(h, &got));
    EXPECT_EQ(9, got.pageNumber);
    EXPECT_EQ(0x3u, got.printMask);
    EXPECT_EQ(1, got.lineScale);
}

TEST_F(Preview, DuplexPrintFlagRenumbersTheLaterPages) {
    job.record->jobOptions = 0x800000;
    job.record->labelGap = 50;
    std::vector<std::u16string> p;
    JCPHandle* h = openPages(3, &p);
    ASSERT_TRUE(h);
    int32_t flag = -1;
    EXPECT_EQ(1, JcpGetPagePrint(h, 2, &flag));
    EXPECT_EQ(1, flag);
    // Clearing the flag of page 2 turns the page numbers 1, 2, 3 into 1, 1, 2. The shift follows
    // the new number: the second file, now odd, gets the label gap of 50, and the third, now even,
    // gets 0.
    EXPECT_EQ(1, JcpSetPagePrint(h, 2, 0));
    EXPECT_EQ(1, JcpGetPagePrint(h, 2, &flag));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(0xEu, header(p[1]).printMask);
    EXPECT_EQ(1, header(p[0]).pageNumber);
    EXPECT_EQ(1, header(p[1]).pageNumber);
    EXPECT_EQ(2, header(p[2]).pageNumber);
    EXPECT_EQ(50u, header(p[1]).pageShift); // odd: the binding side of the front
    EXPECT_EQ(0u, header(p[2]).pageShift);
    // Setting it again changes nothing and renumbers nothing.
    EXPECT_EQ(1, JcpSetPagePrint(h, 2, 0));
    EXPECT_EQ(2, header(p[2]).pageNumber);
    EXPECT_EQ(0, JcpGetPagePrint(h, 9, &flag));
}

TEST_F(Preview, DuplicateAndOriginalFreeInEitherOrder) {
    writeJobData(job);
    // Both handles use one index file, which must outlive the first free and go with the last,
    // whichever handle that is.
    for (bool originalFirst : {true, false}) {
        SCOPED_TRACE(originalFirst);
        JCPHandle* h = open();
        ASSERT_TRUE(h);
        // The test frees this handle itself; left in the list, TearDown would free it again.
        handles.pop_back();
        EXPECT_EQ(1, JcpAnalyzePage(h, writePage(1).c_str()));
        JCPHandle* d = nullptr;
        ASSERT_EQ(1, JcpDuplicateHandle(h, &d));
        // Taken now, because h may be the handle freed next.
        std::filesystem::path indexFile = machine.path(h->shared->indexName);
        JcpFree(originalFirst ? h : d);
        JCPHandle* left = originalFirst ? d : h;
        EXPECT_TRUE(std::filesystem::exists(indexFile));
        EXPECT_EQ(2, JcpAnalyzePage(left, writePage(2).c_str()));
        int32_t flag = 0;
        EXPECT_EQ(1, JcpGetPagePrint(left, 2, &flag));
        JcpFree(left);
        EXPECT_FALSE(std::filesystem::exists(indexFile));
    }
}

} // namespace

namespace {

TEST(PreviewCorrection, JobSettingsMapToTheRequest) {
    struct Case {
        uint32_t options;
        uint16_t layout;
        uint32_t features;
        uint16_t mode;
        int32_t subMode;
        int32_t level;
        uint16_t noise;
        bool wants;
        int32_t qMode, qSub, qLevel, qNoise;
    };
    // In the first row mode 2 becomes 3, level 1 becomes 0, and noise 0x41 has both bits, giving
    // 2. Mode 13 is out of range and becomes -1, which still counts as a request with sub-mode 2
    // but not with 0 or 9. The last row has the layout bit that refuses correction and the feature
    // bit that overrides it.
    const Case cases[] = {
        {0, 0, 0, 2, 1, 1, 0x41, true, 3, 1, 0, 2},    {0, 0, 0, 3, 4, 3, 0x01, true, 2, -1, 10, 1},
        {0, 0, 0, 13, 0, 2, 0x40, false, -1, 0, 5, 0}, {0, 0, 0, 13, 9, 2, 0, false, -1, -1, 5, 0},
        {0, 0, 0, 13, 2, 2, 0, true, -1, 2, 5, 0},     {0, 0x400, 0x40, 1, 0, 0, 0, true, 1, 0, 5, 0},
    };
    for (const Case& c : cases) {
        auto r = jobtest::plainRecord();
        r->jobOptions = c.options;
        r->layoutFlags = c.layout;
        r->featureBits = c.features;
        r->correctionMode = c.mode;
        r->correctionValue1376 = c.subMode;
        r->correctionLevel = c.level;
        r->correctionValue1368 = c.noise;
        r->correctionFlags = 0xFFFF;
        QCCorrRequest q{};
        EXPECT_EQ(c.wants, JcpWantsCorrection(*r, &q)) << c.mode << " " << c.subMode;
        EXPECT_EQ(56, q.size);
        EXPECT_EQ(0x7FFFu, q.flags);
        EXPECT_EQ(c.qMode, q.mode);
        EXPECT_EQ(c.qSub, q.subMode);
        EXPECT_EQ(c.qLevel, q.level);
        EXPECT_EQ(c.qNoise, q.noiseSetting);
    }
    auto r = jobtest::plainRecord();
    r->correctionMode = 1;
    QCCorrRequest q{};
    r->jobOptions = 0x200;
    EXPECT_FALSE(JcpWantsCorrection(*r, &q));
    r->jobOptions = 0;
    r->layoutFlags = 0x400;
    EXPECT_FALSE(JcpWantsCorrection(*r, &q));
}

TEST_F(Preview, ProgressFollowsTheFractionRuleAndNeverGoesBack) {
    JCPHandle* h = open();
    ASSERT_TRUE(h);
    JobContext* job = h->job;
    EXPECT_EQ(0u, JcpRenderProgress(h));
    // The numerator is in the low half and the denominator in the high half of the result.
    auto pair = [](uint64_t v) { return std::pair<uint32_t, uint32_t>(uint32_t(v), uint32_t(v >> 32)); };
    h->progress.filesOfSheet = 2;
    EXPECT_EQ(std::make_pair(0u, 2u), pair(JcpRenderProgress(h))); // 0/1 of two files
    // 5 of 10 with no objects yet counts as 5/20, and over two files as 5/40.
    job->prePassTotal = 10, job->prePassDone = 5;                  // a quarter of the first file
    EXPECT_EQ(std::make_pair(5u, 40u), pair(JcpRenderProgress(h)));
    // (10000 + 5000) / 20000 is halved three times to 1875/2500; two files double the denominator
    // to 5000.
    job->objectTotal = 10000, job->objectsPlayed = 5000; // 3/4 of the first file, halved to 4096 or less
    EXPECT_EQ(std::make_pair(1875u, 5000u), pair(JcpRenderProgress(h)));
    // 1000/10000 becomes 250/5000 for the sheet, which is below the pair reported before.
    job->prePassTotal = 0, job->objectsPlayed = 1000; // smaller: the last pair stays
    EXPECT_EQ(std::make_pair(1875u, 5000u), pair(JcpRenderProgress(h)));
    h->progress.filesPlayed = 1, job->objectsPlayed = 10000; // the second file done
    EXPECT_EQ(std::make_pair(5000u, 5000u), pair(JcpRenderProgress(h)));
    JcpCancelRender(h);
    EXPECT_TRUE(job->jobFlags & kJobCancel);
}

} // namespace
