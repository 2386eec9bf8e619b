// The job entry: imposition slots, label cells and two-pass through a recording page driver; flags,
// band mode, start failures, UI margins and colour transforms.
#include "job_fixture.h"
#include "job_flow.h"
#include "page_renderer.h"
#include "sheet_driver.h"
#include "vkr/icm.h"

#include <dlfcn.h>

#include <vector>

using namespace jobtest;

namespace {

// Only the addresses matter here. Page p is sent as g_pages[p], and pageOf turns the address back
// into a number, so a case can have at most eight pages.
uint8_t g_pages[8][4];

// Finds the page by comparing the renderer's memoryBlock address with each row of g_pages. Numbers
// start at 1 so that 0 can stand for an empty slot; a null renderer and an unfamiliar block both
// give 0.
int pageOf(const PageRenderer* r) {
    for (int i = 0; i < 8; ++i)
        if (r && r->memoryBlock == g_pages[i])
            return i + 1;
    return 0;
}

// The arguments and slots of one RenderSheet call. The defaulted comparison covers both arrays
// element by element, so a whole vector of calls can be checked with a single EXPECT_EQ.
struct SheetCall {
    uint32_t count, cell;
    int32_t pass;
    // Index of the slot filled last, not a count: a full four-up sheet has 3, and a sheet holding
    // pages 5 and 6 in slots 0 and 2 has 2.
    uint32_t currentSlot;
    int pages[4];    // page number in each slot, 0 = empty
    int lastCopy[4]; // renderer flag 0x2 of each slot
    bool operator==(const SheetCall&) const = default;
};

// Records each sheet and then does with the renderers what the page driver does.
class RecordingDriver final : public SheetDriver {
public:
    // Registers itself for the lifetime of the object, so it has to be created before the pages
    // are sent and must outlive JobEnd, which can still send a partly filled sheet. The destructor
    // sets the driver back to null for the next case or test.
    RecordingDriver() { SetSheetDriver(this); }
    ~RecordingDriver() override { SetSheetDriver(nullptr); }
    // The snapshot is complete before ReleaseSheetRenderers is called, so the recorded pages and
    // flags do not depend on what that call leaves in the slots. The release also runs when the
    // answer is 0.
    int32_t RenderSheet(JobContext* job, uint32_t count, uint32_t cell, int32_t pass) override {
        SheetCall c{count, cell, pass, job->currentSlot, {}, {}};
        for (int i = 0; i < 4; ++i) {
            c.pages[i] = pageOf(job->renderers[i]);
            // Reduced to 0 or 1, with 0 for an empty slot, so an expected list written as {}
            // matches whenever no renderer carries the flag.
            c.lastCopy[i] = job->renderers[i] && (job->renderers[i]->flags & kRendererLastCopy) ? 1 : 0;
        }
        calls.push_back(c);
        ReleaseSheetRenderers(job, count, pass);
        return answer;
    }
    // Keeps the mode of each reset in order. The tests expect a single 1 after a normal end and a
    // single 2 after an end with a page error.
    void ResetOutputTables(JobContext*, int32_t mode) override { resets.push_back(mode); }
    std::vector<SheetCall> calls;
    std::vector<int32_t> resets;
    int32_t answer = 1;
};

// SetUp gives each test a fresh machine, data file and modules, but the cases looped over inside
// one test share them and info. Whatever a case changes there stays for the next one unless it is
// set again.
class JobEntry : public JobMachine {};

struct SheetCase {
    const char* name;
    uint16_t layout, imposition;
    int16_t order, cellCode;
    uint32_t options, twoPass;
    int pages;
    // One bit for each label cell, bit 0 being cell 0: 0x5 asks for cells 0 and 2, 0x8 for cell 3
    // alone.
    uint32_t mask;
    int32_t lastCopy;
    std::vector<SheetCall> expected; // sends, then JCEndDoc
};

// In four-up order 0, pages 1 to 4 go to slots 0, 2, 1 and 3, which reads back as {1, 3, 2, 4}.
// Pages 5 and 6 leave slots 1 and 3 empty, so their sheet is sent only by JobEnd. Two pages on a
// two-up sheet fill it, and JobEnd must then add no further call.
TEST_F(JobEntry, SheetsFollowTheImpositionLabelCellsAndPasses) {
    // Label rows expect one call for each mask bit, with the last-copy flag only on the cell sent
    // last: mask 0x5 gives cell 0 without it and cell 2 with it, and layout bit 0x800 reverses the
    // order, so cell 0 gets it. Cell code 5 ignores the second bit of mask 0x3. The pass is -1
    // except in the two-pass row, where the same page is sent as pass 0 and then pass 1.
    const SheetCase cases[] = {
        {"four-up order 0, six pages",
         0x8,
         3,
         0,
         0,
         0,
         0,
         6,
         0,
         0,
         {{4, 0, -1, 3, {1, 3, 2, 4}, {}}, {4, 0, -1, 2, {5, 0, 6, 0}, {}}}},
        {"four-up order 1, one page", 0x8, 3, 1, 0, 0, 0, 1, 0, 0, {{4, 0, -1, 2, {0, 0, 1, 0}, {}}}},
        {"four-up order 3, one page", 0x8, 3, 3, 0, 0, 0, 1, 0, 0, {{4, 0, -1, 2, {0, 0, 1, 0}, {}}}},
        {"four-up order 2, one page", 0x8, 3, 2, 0, 0, 0, 1, 0, 0, {{4, 0, -1, 0, {1, 0, 0, 0}, {}}}},
        {"two-up order 5", 0x8, 1, 5, 0, 0, 0, 2, 0, 0, {{2, 0, -1, 0, {2, 1, 0, 0}, {}}}},
        {"no pages", 0x8, 3, 0, 0, 0, 0, 0, 0, 0, {}},
        {"complete last sheet", 0x8, 1, 0, 0, 0, 0, 2, 0, 0, {{2, 0, -1, 1, {1, 2, 0, 0}, {}}}},
        {"label cells 0x5",
         0,
         0,
         0,
         -1,
         0x1,
         0,
         1,
         0x5,
         1,
         {{1, 0, -1, 0, {1, 0, 0, 0}, {0, 0, 0, 0}}, {1, 2, -1, 0, {1, 0, 0, 0}, {1, 0, 0, 0}}}},
        {"label cells 0x8", 0, 0, 0, -1, 0x1, 0, 1, 0x8, 1, {{1, 3, -1, 0, {1, 0, 0, 0}, {1, 0, 0, 0}}}},
        {"label cells descending",
         0x800,
         0,
         0,
         -1,
         0x1,
         0,
         1,
         0x5,
         1,
         {{1, 2, -1, 0, {1, 0, 0, 0}, {0, 0, 0, 0}}, {1, 0, -1, 0, {1, 0, 0, 0}, {1, 0, 0, 0}}}},
        {"cell code 5 is one cell", 0, 0, 0, 5, 0x1, 0, 1, 0x3, 0, {{1, 0, -1, 0, {1, 0, 0, 0}, {}}}},
        {"two-pass",
         0,
         0,
         0,
         0,
         0,
         1u << 10,
         1,
         0,
         0,
         {{1, 0, 0, 0, {1, 0, 0, 0}, {}}, {1, 0, 1, 0, {1, 0, 0, 0}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each case starts with empty lists. It is declared before the job is
        // started and so is still registered when JobEnd runs.
        RecordingDriver driver;
        auto r = plainRecord();
        r->layoutFlags = c.layout;
        r->imposition = c.imposition;
        r->pageOrder = c.order;
        r->cellCode = c.cellCode;
        r->jobOptions = c.options;
        r->twoPassBits = c.twoPass;
        JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, 0);
        ASSERT_NE(job, nullptr);
        for (int p = 0; p < c.pages; ++p)
            EXPECT_EQ(JobSendPage(job, g_pages[p], 4, nullptr, c.lastCopy, c.mask, nullptr), 1);
        EXPECT_EQ(JobEnd(job), 1);
        EXPECT_EQ(driver.calls, c.expected);
        // Exactly one reset with mode 1 is expected, even for the case that sends no pages.
        EXPECT_EQ(driver.resets, std::vector<int32_t>{1});
    }
}

// Mask 0xF asks for four label cells, but the driver answers 0 for the first. The send must then
// answer 0 without trying cells 1 to 3, which is why a single call is recorded.
TEST_F(JobEntry, FailedSheetsAnswerZeroAndTheJobEndsThroughAbort) {
    RecordingDriver driver;
    driver.answer = 0;
    auto r = plainRecord();
    r->jobOptions = kOptionLabelSheet;
    r->cellCode = -1;
    JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(JobSendPage(job, g_pages[0], 4, nullptr, 0, 0xF, nullptr), 0);
    EXPECT_EQ(driver.calls.size(), 1u) << "the first failing cell stops the run";
    // The recording driver only answers 0 and never marks the job, so the test sets the error
    // itself. That makes JobEnd reset with mode 2 instead of 1, while its own answer stays 1.
    SetPageError(job, kPageErrorSheet);
    EXPECT_EQ(JobEnd(job), 1);
    EXPECT_EQ(driver.resets, std::vector<int32_t>{2});
}

// No RecordingDriver is registered here, so the send does not go through the double and has to
// report the failure in the job's own error bits.
TEST_F(JobEntry, SheetWithoutAnOutputTableFailsVisibly) {
    auto r = plainRecord(); // not marked for the render module: no output table can be built
    JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(JobSendPage(job, g_pages[0], 4, nullptr, 0, 0, nullptr), 0);
    // Both bits must be set; masking first leaves other error bits out of the comparison.
    EXPECT_EQ(job->pageError & (kPageErrorSheet | kPageErrorAny), kPageErrorSheet | kPageErrorAny);
    EXPECT_EQ(JobEnd(job), 1);
}

TEST_F(JobEntry, RecordBitsGiveTheJobAndOptionFlags) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so each row can carry
        // its own change to the record.
        void (*set)(JobRecord&);
        uint32_t caller;
        uint8_t printerFlags;
        uint32_t jobFlags, optionFlags;
    };
    // The columns after the setter are caller flags, printer flags, expected job flags and
    // expected option flags. Whole words are compared, so an extra bit fails as surely as a
    // missing one. The seven caller bits of 0x7F come out as seven option bits, 0x9100F in all.
    // Layout bit 0x80 gives the frame flag only when the record also has an imposition.
    const Case cases[] = {
        {"caller bits", [](JobRecord&) {}, 0x7F, 0, 0, 0xF | 0x1000 | 0x10000 | 0x80000},
        {"printer flags", [](JobRecord&) {}, 0, 1, 0, 0x100000},
        {"label sheet", [](JobRecord& r) { r.jobOptions = 0x1; }, 0, 0, 0x100000, 0},
        {"option 0x8", [](JobRecord& r) { r.jobOptions = 0x8; }, 0, 0, 0x800000, 0},
        {"option correction", [](JobRecord& r) { r.jobOptions = 0x200; }, 0, 0, 0x1000, 0x30},
        {"field 1360", [](JobRecord& r) { r.correctionOn = 2; }, 0, 0, 0x1000, 0x10},
        {"option 0x200000", [](JobRecord& r) { r.jobOptions = 0x200000; }, 0, 0, 0, 0x2000},
        {"byte 2052", [](JobRecord& r) { r.decorationBits = 0x5; }, 0, 0, 0x200000, 0x40},
        {"byte 1284", [](JobRecord& r) { r.outputBits = 0x8; }, 0, 0, 0x2000, 0},
        {"field 1286", [](JobRecord& r) { r.pageOrderMode = 1; }, 0, 0, 0x800, 0},
        {"stamp", [](JobRecord& r) { r.layoutFlags = 0x100; }, 0, 0, 0x200, 0},
        {"stamp behind", [](JobRecord& r) { r.layoutFlags = 0x100, r.jobFlagBits1388 = 1; }, 0, 0, 0x600, 0},
        {"frame", [](JobRecord& r) { r.layoutFlags = 0x88, r.imposition = 3; }, 0, 0, 0x100, 0},
        {"frame without imposition", [](JobRecord& r) { r.layoutFlags = 0x80; }, 0, 0, 0, 0},
        {"label mode", [](JobRecord& r) { r.paperMode = 3; }, 0, 0, 0x10000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = plainRecord();
        c.set(*r);
        // info is shared by all cases, so it is assigned every time; otherwise the printer flag of
        // the second row would leak into the rows after it.
        info.flags = c.printerFlags;
        JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, c.caller);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->jobFlags, c.jobFlags);
        EXPECT_EQ(job->optionFlags, c.optionFlags);
        EXPECT_EQ(JobEnd(job), 1);
    }
}

// Covers what JobStart changes in the job's record before any page is sent. The plain record
// starts at orientation 1 with a sheet of 2400 by 3600, so a width of 3600 means that width and
// height were exchanged.
TEST_F(JobEntry, OrientationAndSheetAtStart) {
    struct Case {
        const char* name;
        uint16_t layout, imposition;
        int16_t cellCode, pageOrderMode, paperMode, gapDirection;
        uint32_t caller;
        int16_t orientation;
        uint32_t width;
        int16_t pageOrder;
        uint16_t layoutAfter;
    };
    // Two-up and cell code -4 change both orientation and width, whereas layout bit 0x40 changes
    // the orientation alone. In the label gap rows, layout 0x4 gains 0x10 and becomes 0x14, but
    // 0x44 has already turned the orientation to 2 and stays as it is.
    const Case cases[] = {
        {"two-up swaps", 0x8, 1, 0, 2, 0, 0, 0, 2, 3600, 4, 0x8},
        {"four-up keeps", 0x8, 3, 0, 2, 0, 0, 0, 1, 2400, 0, 0x8},
        {"cell code -4 swaps", 0, 0, -4, 0, 0, 0, 0, 2, 3600, 7, 0},
        {"0x40 swaps orientation only", 0x40, 0, 0, 0, 0, 0, 0, 2, 2400, 7, 0x40},
        {"label gap turns", 0x4, 0, 0, 0, 3, 1, 0x1, 1, 2400, 7, 0x14},
        {"label gap already along", 0x44, 0, 0, 0, 3, 1, 0x1, 2, 2400, 7, 0x44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = plainRecord();
        r->layoutFlags = c.layout;
        r->imposition = c.imposition;
        r->cellCode = c.cellCode;
        r->pageOrderMode = c.pageOrderMode;
        r->paperMode = c.paperMode;
        r->gapDirection = c.gapDirection;
        // A starting value that no rule here produces: rows that expect 7 show the order was left
        // alone, while page order mode 2 replaces it with 4 for two-up and 0 for four-up.
        r->pageOrder = 7;
        JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, c.caller);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->record.orientation, c.orientation);
        EXPECT_EQ(job->record.sheetWidth, c.width);
        EXPECT_EQ(job->record.pageOrder, c.pageOrder);
        EXPECT_EQ(job->record.layoutFlags, c.layoutAfter);
        EXPECT_EQ(job->cellCount, c.cellCode == -4 ? 2u : 1u);
        EXPECT_EQ(JobEnd(job), 1);
    }
}

// Writes raw bytes, and an empty vector stores a value of length zero, which differs from a
// missing key. A failed ASSERT leaves only this helper; the calling test carries on.
void setPmFlag(const std::u16string& key, const std::vector<BYTE>& value) {
    HKEY k = nullptr;
    std::u16string path = u"SOFTWARE\\Orvex\\PRINTER\\" + key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, u"PMFlag", 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(JobEntry, BandModeFollowsPmFlagAndTheRecord) {
    setPmFlag(u"Off", {0x04});
    setPmFlag(u"On", {0x03, 0xFF});
    setPmFlag(u"Empty", {});
    struct Case {
        const char16_t* key;
        uint32_t featureBits, options;
        bool devmode;
        int32_t band;
    };
    // The value 0x04 turns band mode off; a missing key, an empty value and 0x03 leave it on.
    // Feature bit 0x200 turns it off even where the key says on, and job option 0x1 turns it on
    // even where the key says off. Without a devmode it is off despite the key.
    const Case cases[] = {
        {u"Off", 0, 0, true, 0},         {u"On", 0, 0, true, 1},    {u"Missing", 0, 0, true, 1},
        {u"Missing", 0x200, 0, true, 0}, {u"Empty", 0, 0, true, 1}, {u"On", 0x200, 0, true, 0},
        {u"Off", 0, 0x1, true, 1},       {u"On", 0, 0, false, 0},
    };
    // The cases differ only in whether this pointer or null is passed; the bytes stay zero.
    char devmode[8] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.key, c.key + std::u16string_view(c.key).size())
                                        << " " << c.featureBits << " " << c.options << " " << c.devmode);
        auto r = plainRecord();
        std::u16string_view k(c.key);
        // The copy brings no terminator; the zeros from plainRecord end the key.
        std::copy(k.begin(), k.end(), r->bandModeKey);
        r->featureBits = c.featureBits;
        r->jobOptions = c.options;
        JobContext* job = JobStart(r.get(), c.devmode ? devmode : nullptr, nullptr, &info, 0);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ((job->jobFlags & kJobBandMode) != 0, c.band == 1);
        EXPECT_EQ(job->objectHeap == nullptr, c.band == 1) << "band mode leaves the object heap to the sheet";
        EXPECT_EQ(JobEnd(job), 1);
    }
}

TEST_F(JobEntry, StartFailsWithoutItsHelperOrWithAnUnusableRecord) {
    // A module that loads but lacks one of the ordinals the job needs, for the row that names
    // aid.dll.
    placeModule(machine, "jobtestaid.so", "aid.so");
    struct Case {
        const char* name;
        const char* dataFile;
        void (*set)(JobRecord&);
        bool withInfo;
    };
    auto none = [](JobRecord&) {};
    // Each row breaks one thing: either the data file is wrong and the record plain, or the data
    // file is good and the record or printer record is not. Size 15497 is one above the limit that
    // the end of the test shows to be accepted.
    const Case cases[] = {
        {"no key 112", "UIModuleI64=ui.dll\r\n", none, true},
        {"key 112 Error", "OXAUDF0164=Error\r\n", none, true},
        {"missing module", "OXAUDF0164=nothere.dll\r\n", none, true},
        {"helper outside the folder", "OXAUDF0164=..\\Windows\\Drvaid.dll\r\n", none, true},
        {"helper without ordinal 7", "OXAUDF0164=aid.dll\r\n", none, true},
        {"oversized record", "OXAUDF0164=Drvaid.dll\r\n", [](JobRecord& r) { r.secondPartSize = 15497; },
         true},
        {"zero sheet", "OXAUDF0164=Drvaid.dll\r\n", [](JobRecord& r) { r.sheetHeight = 0; }, true},
        {"zero logical page", "OXAUDF0164=Drvaid.dll\r\n", [](JobRecord& r) { r.logicalWidth = 0; }, true},
        {"zero resolution", "OXAUDF0164=Drvaid.dll\r\n", [](JobRecord& r) { r.resolutionY = 0; }, true},
        {"no printer record", "OXAUDF0164=Drvaid.dll\r\n", none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each row, because the module section is what the first five rows vary.
        writeDataFile(machine, c.dataFile);
        auto r = plainRecord();
        c.set(*r);
        EXPECT_EQ(JobStart(r.get(), nullptr, nullptr, c.withInfo ? &info : nullptr, 0), nullptr);
    }
    writeDataFile(machine, "OXAUDF0164=Drvaid.dll\r\n");
    // The other side of the size limit: 15496 must start, so the refusal of 15497 comes from the
    // size alone.
    auto r = plainRecord();
    r->secondPartSize = 15496;
    JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, 0);
    EXPECT_NE(job, nullptr) << "the largest record is taken";
    EXPECT_EQ(JobEnd(job), 1);
    EXPECT_EQ(JobStart(nullptr, nullptr, nullptr, &info, 0), nullptr);
}

TEST_F(JobEntry, UiMarginsComeFromTheUiModuleInPixels) {
    struct Case {
        uint16_t resolution;
        uint32_t options;
        uint16_t recordFlags;
        int32_t margins[6];
        uint32_t sheetHeight;
    };
    // The margins scale with the resolution, so the first is 36 at 360 and 72 at 720. The fourth
    // is taken off the sheet height: 3600 - 144 = 3456, or 3600 - 288 = 3312. With both the label
    // length option and record flag 0x4000 the height becomes the sixth margin, 7200, and nothing
    // is subtracted; the option without the flag still subtracts.
    const Case cases[] = {
        {360, 0, 0, {36, 72, 108, 144, 360, 3600}, 3600 - 144},
        {720, 0, 0, {72, 144, 216, 288, 720, 7200}, 3600 - 288},
        {720, kOptionLabelLength, 0x4000, {72, 144, 216, 288, 720, 7200}, 7200},
        {720, kOptionLabelLength, 0, {72, 144, 216, 288, 720, 7200}, 3600 - 288},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolution);
        auto r = plainRecord();
        r->resolutionX = r->resolutionY = c.resolution;
        // This bit asks for the margins; the job at the end of the test leaves it clear and gets
        // none.
        r->featureBits = 0x1;
        r->jobOptions = c.options;
        r->recordFlags = c.recordFlags;
        JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, 0);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(std::vector<int32_t>(job->uiMargins, job->uiMargins + 6),
                  std::vector<int32_t>(c.margins, c.margins + 6));
        EXPECT_EQ(job->record.sheetHeight, c.sheetHeight);
        EXPECT_EQ(JobEnd(job), 1);
    }
    // Not asked for: no margins, the sheet as it came.
    auto r = plainRecord();
    JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->uiMargins[3], 0);
    EXPECT_EQ(job->record.sheetHeight, 3600u);
    JobEnd(job);
}

// The array length is deduced from the field, so an over-long name is cut rather than written past
// the end. A name has to be shorter than N to keep a terminating zero.
template <size_t N> void setName(WCHAR (&field)[N], std::u16string_view name) {
    std::fill(field, field + N, u'\0');
    std::copy(name.begin(), name.begin() + std::min(name.size(), N), field);
}

TEST_F(JobEntry, ColourTransformsFromTheColourFolder) {
    // The profiles must be in the colour folder before the first JobStart, since the transforms
    // are checked straight after it.
    ASSERT_TRUE(vkr::icm::installProfiles(machine.root(), VKR_ICC_DIR));
    struct Case {
        const char16_t* source;
        const char16_t* destination;
        uint32_t intent;
        bool built;
    };
    // Intents 1 to 4 build a transform and 5 does not. A source name with a folder part and a
    // destination that is not there also give none. In all of these the job itself still starts,
    // with a null transform.
    const Case cases[] = {
        {u"AdobeRGB1998.icc", u"VKR22RGB.icc", 1, true},  {u"AdobeRGB1998.icc", u"VKR22RGB.icc", 2, true},
        {u"AdobeRGB1998.icc", u"VKR22RGB.icc", 3, true},  {u"AdobeRGB1998.icc", u"VKR22RGB.icc", 4, true},
        {u"AdobeRGB1998.icc", u"VKR22RGB.icc", 5, false}, {u"..\\x.icc", u"VKR22RGB.icc", 1, false},
        {u"AdobeRGB1998.icc", u"missing.icc", 1, false},  {u"AdobeRGB1998.icc", u"QCFN0001", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intent);
        auto r = plainRecord();
        r->transformBits = 0x08;
        setName(r->sourceProfile[0], c.source);
        setName(r->destinationProfile[0], c.destination);
        r->intentCode[0] = c.intent;
        JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, 0);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->transforms[0] != nullptr, c.built);
        EXPECT_EQ(job->transforms[1], nullptr);
        JobEnd(job);
    }
    // Record order 1, 3, 2 lands as 1, 2, 3.
    auto r = plainRecord();
    // Bit 0x20 goes with record index 2, as 0x08 went with index 0. The transform has to appear at
    // job index 1, leaving index 2 null.
    r->transformBits = 0x20;
    setName(r->sourceProfile[2], u"AdobeRGB1998.icc");
    setName(r->destinationProfile[2], u"VKR22RGB.icc");
    r->intentCode[2] = 2;
    JobContext* job = JobStart(r.get(), nullptr, nullptr, &info, 0);
    ASSERT_NE(job, nullptr);
    EXPECT_NE(job->transforms[1], nullptr);
    EXPECT_EQ(job->transforms[2], nullptr);
    JobEnd(job);
}

TEST_F(JobEntry, PreviewCommandAndProgressCrossTheControlBlock) {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 60, nullptr);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_TRUE(mapping && mutex);
    // Has to come before the handles are stored, while info still has neither mapping nor mutex.
    EXPECT_EQ(ReadPreviewCommand(&info), -1) << "no preview host";
    info.previewMapping = mapping;
    info.previewMutex = mutex;
    // The test's own view of the mapping stands in for the preview host. The 60 bytes are fifteen
    // 32-bit words: the command is read from word 11, and progress is written to words 9 and 10.
    auto* block = static_cast<int32_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 60));
    block[11] = 3;
    EXPECT_EQ(ReadPreviewCommand(&info), 3);
    WritePreviewProgress(&info, 2, 5);
    EXPECT_EQ(block[9], 2);
    EXPECT_EQ(block[10], 5);
    UnmapViewOfFile(block);
    CloseHandle(mutex);
    CloseHandle(mapping);
}

// The deliverables: a null job, and which module keys each build reads.
TEST_F(JobEntry, DeliverablesReadTheirOwnModuleKeys) {
    struct Case {
        const char* library;
        const char* dataFile;
        bool starts;
    };
    // Each library is tried with its own key and with the other's. A key meant for the other build
    // must count as absent, so the start fails.
    const Case cases[] = {
        {"Jobengine.so", "OXAUDF0164=Drvaid.dll\r\n", true},
        {"Jobengine.so", "OXAUDF01=Drvaid.dll\r\n", false},
        {"Jobengine32.so", "OXAUDF01=Drvaid.dll\r\n", true},
        {"Jobengine32.so", "OXAUDF0164=Drvaid.dll\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.library << " " << c.dataFile);
        writeDataFile(machine, c.dataFile);
        void* lib = dlopen((vkr::testing::outDir() / c.library).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        // dlsym knows nothing of types, so these casts must match the exported signatures exactly.
        auto start =
            reinterpret_cast<JobContext* (*)(JobRecord*, void*, PrintObject*, PrinterInfoRecord*, uint32_t)>(
                dlsym(lib, "JCStartDoc"));
        auto send = reinterpret_cast<int32_t (*)(JobContext*, uint8_t*, int32_t, LPCWSTR, int32_t, uint32_t,
                                                 PageInfoRecord*)>(dlsym(lib, "JCSendPage"));
        auto end = reinterpret_cast<int32_t (*)(JobContext*)>(dlsym(lib, "JCEndDoc"));
        auto abort = reinterpret_cast<int32_t (*)(JobContext*)>(dlsym(lib, "JCAbortDoc"));
        ASSERT_TRUE(start && send && end && abort && dlsym(lib, "JCService"));
        EXPECT_EQ(dlsym(lib, "JobStart"), nullptr) << "only the exports are visible";
        auto r = plainRecord();
        JobContext* job = start(r.get(), nullptr, nullptr, &info, 0);
        EXPECT_EQ(job != nullptr, c.starts);
        // The null-job answers are checked in every row, including those where the start failed:
        // sending gives 0, while ending and aborting give 1.
        EXPECT_EQ(send(nullptr, nullptr, 0, nullptr, 0, 0, nullptr), 0);
        EXPECT_EQ(end(nullptr), 1);
        EXPECT_EQ(abort(nullptr), 1);
        // The job has to be ended before dlclose, as the code that ends it lives in the library.
        if (job) {
            EXPECT_EQ(abort(job), 1);
        }
        dlclose(lib);
    }
}

} // namespace
