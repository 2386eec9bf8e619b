// Printer DCs over the probe driver: the document events, the calls the graphics module receives, the
// job they fill, and the errors of unknown queues, missing modules and drawing without a page.
#include "vkr/testing/machine.h"
#include "vkr/testing/probe_driver.h"
#include "vkr/unicode.h"
#include "vkr/win/ddiui.h"
#include "vkr/win/gdi.h"
#include "vkr/win/spooler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using vkr::testing::addProbeDriver;
using vkr::testing::probe;
using vkr::testing::takeProbeLines;

namespace {

// Opens in binary so the printed bytes come back unchanged. A file that cannot be opened gives an
// empty string rather than an error, so a comparison with expected contents still fails.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first word of each document event and module call, without the interface query and clips.
std::vector<std::string> sequence(const std::vector<std::string>& lines) {
    // Events and module calls end up in one list in the order they happened. For instance
    // "DrvDocumentEvent STARTDOC printer=..." gives "STARTDOC" and "startDoc job=3 ..." gives
    // "startDoc": events are in capitals, module calls are not.
    std::vector<std::string> out;
    for (const auto& l : lines) {
        std::istringstream in(l);
        std::string first, second;
        in >> first >> second;
        // An event is told by its second word, because the first is the same for all events. The
        // names dropped below would otherwise appear in the middle of the sequences that the
        // scenarios compare exactly.
        if (first == "DrvDocumentEvent")
            out.push_back(second);
        else if (first != "VkrDdiGetInterface" && first != "clip" && first != "DrvConvertDevMode" &&
                 first != "DrvPrinterEvent")
            out.push_back(first);
    }
    return out;
}

// Keeps the whole line, not just its first word, so that coordinates and raster operations can be
// compared. Clips stay in here, unlike in sequence(), since their place before a transfer is part
// of what is tested.
std::vector<std::string> drawing(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind("path", 0) == 0 || l.rfind("blt", 0) == 0 || l.rfind("text", 0) == 0 ||
            l.rfind("clip", 0) == 0)
            out.push_back(l);
    return out;
}

// The caller owns the returned handle and closes it with ClosePrinter. The driver must already be
// installed under the given name.
HANDLE addPrinter(const std::u16string& name, const std::u16string& port, const char16_t* driver) {
    // PRINTER_INFO_2W holds non-const pointers, so the name and port are copied into strings that
    // live until AddPrinterW returns.
    std::u16string n = name, p = port;
    PRINTER_INFO_2W i{};
    i.pPrinterName = n.data();
    i.pPortName = p.data();
    i.pDriverName = const_cast<LPWSTR>(driver);
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&i));
}

// A view into the vector, not a copy: writes through it change the bytes, and it dangles once the
// vector is resized or destroyed.
DEVMODEW* devmodeOf(std::vector<uint8_t>& bytes) {
    return reinterpret_cast<DEVMODEW*>(bytes.data());
}

// A caller's DEVMODE with private bytes of its own.
std::vector<uint8_t> callerDevmode(short dpi) {
    // The private bytes lie directly behind the public structure, so the block is sizeof(DEVMODEW)
    // + 8 bytes long and zeroed. Whatever is not set below, dmYResolution among it, stays 0.
    std::vector<uint8_t> b(sizeof(DEVMODEW) + 8, 0);
    DEVMODEW* dm = devmodeOf(b);
    // 12 bytes are the five UTF-16 units of "Probe" and their terminator.
    std::memcpy(dm->dmDeviceName, u"Probe", 12);
    dm->dmSize = sizeof(DEVMODEW);
    // Must equal the 8 bytes reserved behind the structure. dmSize + dmDriverExtra is the length a
    // reader of the block goes by.
    dm->dmDriverExtra = 8;
    dm->dmFields = DM_PAPERSIZE | DM_PRINTQUALITY;
    dm->dmPaperSize = DMPAPER_A4;
    dm->dmPrintQuality = dpi;
    // Copies exactly 8 characters without the terminator, which would not fit. The text differs
    // from the driver's own private bytes, so a test can tell whose DEVMODE arrived.
    std::memcpy(b.data() + sizeof(DEVMODEW), "CALLER!!", 8);
    return b;
}

// Asks for the size first, then for the data. With no jobs there is nothing to return, needed
// stays 0 and the answer is 0. At most the first 100 jobs are counted.
DWORD queuedJobs(HANDLE printer) {
    DWORD needed = 0, count = 0;
    EnumJobsW(printer, 0, 100, 1, nullptr, 0, &needed, &count);
    if (!needed)
        return 0;
    std::vector<BYTE> buf(needed);
    EXPECT_TRUE(EnumJobsW(printer, 0, 100, 1, buf.data(), needed, &needed, &count));
    return count;
}

// Each test gets a fresh Machine with one queue, "Probe", that prints to a file below the
// machine's root. The probe's settings are reached through probe() and outlive a single test, so
// SetUp puts them back to known values.
class PrinterDc : public ::testing::Test {
protected:
    void SetUp() override {
        auto& p = probe();
        p.calls.clear();
        p.failures.clear();
        p.handYResolution = 0;
        p.handBadSize = false;
        p.pageBytes = 300000;
        // One file serves as both modules of the driver. The first of the two is the graphics
        // module, as the "Half Driver" case shows by naming a missing file there.
        module = vkr::toUtf16(vkr::testing::probeDriverPath().string());
        ASSERT_TRUE(addProbeDriver(u"Probe Driver", module, module));
        // The queue's port is this file, so a finished job can be read back with readFile(output).
        // The driver is installed before the queue because the queue refers to it by name.
        output = machine.root() / "out.prn";
        printer = addPrinter(u"Probe", u"FILE:" + vkr::toUtf16(output.string()), u"Probe Driver");
        ASSERT_NE(printer, nullptr);
        // Installing the driver and adding the queue may already have called the probe. Those
        // lines are dropped so that a test sees just what it caused itself.
        takeProbeLines();
    }
    void TearDown() override {
        ClosePrinter(printer);
        probe().failures.clear();
    }
    // Null means that the caller brings no DEVMODE, and the queue's default is then used. The
    // bytes are passed in place, so the vector must live through the call.
    HDC create(const std::vector<uint8_t>* dm = nullptr) {
        return CreateDCW(nullptr, u"Probe", nullptr,
                         dm ? reinterpret_cast<const DEVMODEW*>(dm->data()) : nullptr);
    }
    // A DC with a document started and, when asked, its first page.
    HDC startedDc(const char16_t* document, bool page, const std::vector<uint8_t>* dm = nullptr) {
        // These are EXPECTs because an ASSERT cannot be used in a function that returns a value.
        // The caller gets the DC even after a failure, and has to end or abort the document and
        // delete the DC.
        HDC dc = create(dm);
        EXPECT_NE(dc, nullptr);
        DOCINFOW di{sizeof di, document, nullptr, nullptr, 0};
        EXPECT_GT(StartDocW(dc, &di), 0);
        if (page) {
            EXPECT_GT(StartPage(dc), 0);
        }
        return dc;
    }
    // Returns the first match, so the lines of an earlier DC must be taken before looking for the
    // same call again. The pointer leads into probe().calls: use it before those calls are taken
    // or cleared.
    const vkr::testing::ProbeCall* find(const std::string& prefix) {
        for (auto& c : probe().calls)
            if (c.line.rfind(prefix, 0) == 0)
                return &c;
        return nullptr;
    }

    vkr::testing::Machine machine;
    std::u16string module;
    fs::path output;
    HANDLE printer = nullptr;
};

// Steps: C create, I information context, S start document, P page, R reset, A abort, E end
// document, D delete; "!" after a step: it must fail.
struct Scenario {
    // Shown by SCOPED_TRACE, so a failing row of the table can be recognised.
    const char* name;
    const char* steps;
    const char* failKey; // the probe call that answers otherwise, or null
    // The exact list that sequence() must give for the whole run, from creation to deletion.
    std::vector<std::string> expected;
    // What the call named by failKey returns. -1 refuses; the last two rows set 0 to show that
    // this value is no refusal.
    long long answer = -1;
};

// A table of step strings is run against one queue. For "CSPPED" the expected list is the
// creation, the document start, two pages of four entries each, the document end and the deletion.
TEST_F(PrinterDc, DocumentEventsComeInWindowsOrder) {
    // The module is enabled between the two creation events. Every scenario that gets a DC starts
    // with these three, which with() puts in front of its own list.
    const std::vector<std::string> created{"CREATEDCPRE", "enable", "CREATEDCPOST"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = created;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::vector<std::string> doc{"STARTDOC", "startDoc", "STARTDOCPOST"};
    const std::vector<std::string> page{"STARTPAGE", "startPage", "ENDPAGE", "endPage"};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::string> end{"ENDDOC", "endDoc", "ENDDOCPOST"};
    const std::vector<std::string> del{"DELETEDC", "disable"};
    const std::vector<std::string> reset{"RESETDCPRE", "reset", "RESETDCPOST"};
    const std::vector<std::string> abort{"ABORTDOC", "abortDoc"};
    // The number in a failKey selects the event, as the lists show: 1 is CREATEDCPRE, 3
    // RESETDCPRE, 5 STARTDOC, 7 ENDPAGE and 13 STARTDOCPOST. A refused STARTDOCPOST comes after
    // the job has begun, so StartDocW itself aborts it, without an A step. A refused ENDPAGE
    // leaves the document open, and the A step ends it.
    const Scenario scenarios[] = {
        {"created and deleted", "CD", nullptr, with(del)},
        {"information context", "ID", nullptr, with(del)},
        {"two pages", "CSPPED", nullptr, with(join({doc, page, page, end, del}))},
        {"abort after page 1", "CSPAD", nullptr, with(join({doc, page, abort, del}))},
        {"reset between pages", "CSPRPED", nullptr, with(join({doc, page, reset, page, end, del}))},
        {"create refused", "C!", "DrvDocumentEvent:1", {"CREATEDCPRE"}},
        {"reset refused", "CR!D", "DrvDocumentEvent:3", with(join({{"RESETDCPRE"}, del}))},
        {"start refused", "CS!D", "DrvDocumentEvent:5", with(join({{"STARTDOC"}, del}))},
        {"start post refused", "CS!D", "DrvDocumentEvent:13", with(join({doc, abort, del}))},
        {"end page refused", "CSP!AD", "DrvDocumentEvent:7",
         with(join({doc, {"STARTPAGE", "startPage", "ENDPAGE"}, abort, del}))},
        // Only -1 fails: an event answered "unsupported" changes nothing.
        {"create answered 0", "CD", "DrvDocumentEvent:1", with(del), 0},
        {"start post answered 0", "CSPED", "DrvDocumentEvent:13", with(join({doc, page, end, del})), 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // The failure of the previous row must go first, or it would also hit this one. The lines
        // are taken last, just before the steps begin.
        probe().failures.clear();
        if (s.failKey)
            probe().failures[s.failKey] = {s.answer, ERROR_ACCESS_DENIED};
        takeProbeLines();
        HDC dc = nullptr;
        // Serves both the creation and the reset step, so the reset scenarios change the order of
        // events but not the resolution.
        std::vector<uint8_t> dm = callerDevmode(300);
        for (const char* p = s.steps; *p; ++p) {
            // Looking one character ahead is fine at the last step too: there p[1] is the string's
            // terminator.
            bool mustFail = p[1] == '!';
            bool ok = false;
            DOCINFOW di{sizeof di, u"events", nullptr, nullptr, 0};
            switch (*p) {
            case 'C':
                dc = create(&dm);
                ok = dc != nullptr;
                break;
            case 'I':
                // Passes no DEVMODE, yet expects the same events as a real DC, enable and disable
                // included.
                dc = CreateICW(nullptr, u"Probe", nullptr, nullptr);
                ok = dc != nullptr;
                break;
            case 'S':
                ok = StartDocW(dc, &di) > 0;
                break;
            case 'P':
                // One step covers both calls, and "P!" is met if either fails. In "end page
                // refused" StartPage works and EndPage does not, hence STARTPAGE, startPage and
                // ENDPAGE without the module's endPage.
                ok = StartPage(dc) > 0;
                if (ok)
                    ok = EndPage(dc) > 0;
                break;
            case 'R':
                // Success gives back the very handle that was passed in, so the DC is compared and
                // not just tested for null.
                ok = ResetDCW(dc, devmodeOf(dm)) == dc;
                break;
            case 'A':
                ok = AbortDoc(dc) > 0;
                break;
            case 'E':
                ok = EndDoc(dc) > 0;
                break;
            case 'D':
                ok = DeleteDC(dc);
                break;
            }
            EXPECT_EQ(ok, !mustFail) << "step " << *p;
            if (mustFail) {
                // The error set with the probe's refusal has to reach the caller unchanged.
                EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << "step " << *p;
                // Skips the "!" so that the loop goes on with the next step and does not take it
                // for one.
                ++p;
            }
        }
        EXPECT_EQ(sequence(takeProbeLines()), s.expected);
        // Nothing the refused paths began is left in the queue.
        if (s.failKey) {
            EXPECT_EQ(queuedJobs(printer), 0u);
        }
    }
}

// Follows the blocks by content and by address: what the caller passes, what the driver hands
// back, what the post event receives, and finally what the spooler stores with the job.
TEST_F(PrinterDc, EventsReceiveTheDevmodesAndTheJobId) {
    std::vector<uint8_t> dm = callerDevmode(300);
    HDC dc = create(&dm);
    ASSERT_NE(dc, nullptr);
    const auto* pre = find("DrvDocumentEvent CREATEDCPRE");
    ASSERT_NE(pre, nullptr);
    EXPECT_NE(pre->line.find("device=Probe ic=0 pdm=set"), std::string::npos) << pre->line;
    EXPECT_EQ(pre->devmode, dm) << "CREATEDCPRE reads the caller's DEVMODE, private bytes and all";
    const auto* post = find("DrvDocumentEvent CREATEDCPOST");
    ASSERT_NE(post, nullptr);
    // Both sides are addresses, so this asks for the same block, not for one with equal contents.
    EXPECT_EQ(post->in, pre->handed) << "the post event gets back the block the pre event handed";
    EXPECT_NE(post->line.find("hdc=set"), std::string::npos);
    takeProbeLines();

    // 600 differs from the 300 the DC was created with, so the LOGPIXELSX check below can only
    // pass if the reset took effect.
    std::vector<uint8_t> next = callerDevmode(600);
    ASSERT_EQ(ResetDCW(dc, devmodeOf(next)), dc);
    const auto* rpre = find("DrvDocumentEvent RESETDCPRE");
    const auto* rpost = find("DrvDocumentEvent RESETDCPOST");
    ASSERT_TRUE(rpre && rpost);
    EXPECT_EQ(rpre->devmode, next);
    EXPECT_NE(rpre->in, reinterpret_cast<uintptr_t>(next.data()))
        << "the driver reads a copy, never the caller's";
    EXPECT_EQ(rpost->in, rpre->handed);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 600);
    takeProbeLines();

    DOCINFOW di{sizeof di, u"Label run", nullptr, nullptr, 0};
    int job = StartDocW(dc, &di);
    ASSERT_GT(job, 0);
    // The space at the end matters: without it the prefix would also match STARTDOCPOST.
    const auto* start = find("DrvDocumentEvent STARTDOC ");
    ASSERT_NE(start, nullptr);
    EXPECT_NE(start->line.find("doc=Label run"), std::string::npos);
    const auto* spost = find("DrvDocumentEvent STARTDOCPOST");
    ASSERT_NE(spost, nullptr);
    EXPECT_NE(spost->line.find(" job=" + std::to_string(job)), std::string::npos) << spost->line;
    EXPECT_NE(find("startDoc job=" + std::to_string(job) + " name=Label run"), nullptr);
    DWORD needed = 0, count = 0;
    EnumJobsW(printer, 0, 10, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(EnumJobsW(printer, 0, 10, 1, buf.data(), needed, &needed, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(reinterpret_cast<JOB_INFO_1W*>(buf.data())->JobId, DWORD(job)) << "the spooler's own job id";
    // DOCINFOW named no data type, so RAW is what the job gets by default.
    EXPECT_EQ(std::u16string(reinterpret_cast<JOB_INFO_1W*>(buf.data())->pDatatype), u"RAW");
    // The job carries the DC's DEVMODE, as the driver reads it at STARTDOCPOST.
    GetJobW(printer, DWORD(job), 2, nullptr, 0, &needed);
    std::vector<BYTE> jobInfo(needed);
    ASSERT_TRUE(GetJobW(printer, DWORD(job), 2, jobInfo.data(), needed, &needed));
    const DEVMODEW* jobDm = reinterpret_cast<JOB_INFO_2W*>(jobInfo.data())->pDevMode;
    ASSERT_NE(jobDm, nullptr);
    // next is the DEVMODE of the reset, not that of the creation. Its size takes in the 8 private
    // bytes, so those must have survived as well.
    EXPECT_EQ(std::memcmp(jobDm, next.data(), next.size()), 0);
    EXPECT_EQ(AbortDoc(dc), 1);
    DeleteDC(dc);
}

// The probe can alter the DEVMODE it hands back from CREATEDCPRE. What the module then sees in
// enable, and the resolution that GetDeviceCaps reports, tell which block became the DC's.
TEST_F(PrinterDc, HandedBackDevmodeBecomesTheDcsUnlessItsSizesAreWrong) {
    std::vector<uint8_t> dm = callerDevmode(300);
    probe().handYResolution = 150;
    HDC dc = create(&dm);
    ASSERT_NE(dc, nullptr);
    const auto* enable = find("enable");
    ASSERT_NE(enable, nullptr);
    ASSERT_GE(enable->devmode.size(), sizeof(DEVMODEW));
    EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(enable->devmode.data())->dmYResolution, 150);
    // The two axes differ only because the handed-back block was used: 300 across is the caller's
    // print quality, 150 down is the dmYResolution the probe put in.
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 150);
    DeleteDC(dc);

    takeProbeLines();
    // handYResolution is still 150 here. Had the badly sized block been used, LOGPIXELSY would be
    // 150 again; 300 shows that the caller's DEVMODE took its place. The lines were taken first so
    // that find("enable") meets the new DC's call.
    probe().handBadSize = true;
    dc = create(&dm);
    ASSERT_NE(dc, nullptr);
    enable = find("enable");
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->devmode, dm) << "a handed-back DEVMODE with sizes out of bounds is not used";
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 300);
    DeleteDC(dc);

    // A caller's DEVMODE is only read within sizes that hold together.
    std::vector<uint8_t> bad = callerDevmode(300);
    // 40 bytes end inside dmDeviceName, which alone takes 64, so the size cannot describe a
    // DEVMODE with the fields used here. The creation fails before there is a DC to delete.
    devmodeOf(bad)->dmSize = 40;
    EXPECT_EQ(create(&bad), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(PrinterDc, WithoutACallersDevmodeTheQueuesDefaultIsUsed) {
    HDC dc = create();
    ASSERT_NE(dc, nullptr);
    const auto* pre = find("DrvDocumentEvent CREATEDCPRE");
    ASSERT_NE(pre, nullptr);
    // The default has 16 private bytes where callerDevmode has 8, so the two cannot be confused.
    // The ASSERT also guards the read of those 16 bytes that follows.
    ASSERT_EQ(pre->devmode.size(), sizeof(DEVMODEW) + 16) << "the default the driver gave the new queue";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pre->devmode.data()) + sizeof(DEVMODEW), 16),
              "PROBE PRIVATE 16");
    // GetDeviceCaps answers from the module's device description: A4 at 600 dpi, 1/8 inch margins.
    const std::pair<int, int> caps[] = {
        {TECHNOLOGY, DT_RASPRINTER},
        {LOGPIXELSX, 600},
        {LOGPIXELSY, 600},
        {PHYSICALWIDTH, 4961},
        {PHYSICALHEIGHT, 7016},
        {PHYSICALOFFSETX, 75},
        {PHYSICALOFFSETY, 75},
        {HORZRES, 4811},
        {VERTRES, 6866},
        {HORZSIZE, 204},
        {BITSPIXEL, 24},
    };
    // The values follow from A4, 210 by 297 mm, at 600 dpi: 210 / 25.4 * 600 rounds to 4961 and
    // 297 mm to 7016. A margin of 1/8 inch is 75 pixels, which leaves 4961 - 150 = 4811 and 7016 -
    // 150 = 6866 printable. 4811 pixels are 203.7 mm, rounded to 204.
    for (auto [index, value] : caps)
        EXPECT_EQ(GetDeviceCaps(dc, index), value) << "index " << index;
    // Pixels of a printer DC cannot be read: no page bitmap exists.
    DOCINFOW di{sizeof di, u"pixels", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    // The page is open, so the failing reads below cannot be put down to a missing page.
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_EQ(GetPixel(dc, 10, 10), CLR_INVALID);
    HDC mem = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(BitBlt(mem, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
    DeleteDC(mem);
    EXPECT_EQ(AbortDoc(dc), 1);
    DeleteDC(dc);
}

// One DC carries four documents in turn: one completed, one whose job is deleted, one aborted and
// one whose module fails. This also shows that the DC can start again after each of these ends.
TEST_F(PrinterDc, PagesArriveWholeAtTheFilePortAndFailuresLeaveNoJob) {
    HDC dc = create();
    ASSERT_NE(dc, nullptr);
    DOCINFOW di{sizeof di, u"two pages", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_GT(StartPage(dc), 0);
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);
    // The size must match the pageBytes set in SetUp. The comparison is of the whole file, so a
    // lost, doubled or swapped piece of a page would show.
    EXPECT_EQ(readFile(output),
              vkr::testing::probePageBytes(1, 300000) + vkr::testing::probePageBytes(2, 300000) + "END\n");
    EXPECT_EQ(queuedJobs(printer), 0u);
    // Removed so that the later check for a missing file speaks of the aborted documents and not
    // of this one.
    fs::remove(output);

    // The job deleted under the document: the module's write is refused and EndPage fails.
    int job = StartDocW(dc, &di);
    ASSERT_GT(job, 0);
    ASSERT_GT(StartPage(dc), 0);
    // Level 0 with no job data sends just the command.
    ASSERT_TRUE(SetJobW(printer, DWORD(job), 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_LE(EndPage(dc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
    // The DC still holds its document although the job is gone, and has to be aborted before the
    // next StartDocW.
    EXPECT_EQ(AbortDoc(dc), 1);

    // An aborted document leaves nothing in the queue and nothing at the port.
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_EQ(queuedJobs(printer), 1u);
    EXPECT_EQ(AbortDoc(dc), 1);
    EXPECT_EQ(queuedJobs(printer), 0u);
    EXPECT_FALSE(fs::exists(output));

    // A module that fails its page fails EndPage with its error.
    probe().failures["endPage"] = {0, ERROR_NOT_ENOUGH_MEMORY};
    // The key is the module's own call this time, not the ENDPAGE event, so the error comes from
    // the graphics module.
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_LE(EndPage(dc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(AbortDoc(dc), 1);
    DeleteDC(dc);
}

TEST_F(PrinterDc, UnknownPrintersMissingModulesAndMissingPagesFail) {
    EXPECT_EQ(CreateDCW(nullptr, u"No Such Printer", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(CreateICW(nullptr, u"No Such Printer", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));

    // A graphics module that is not there: the log names the file.
    std::u16string missing = vkr::toUtf16((machine.root() / "no-graphics.so").string());
    // The graphics module is missing while the other module is the working probe. Adding the queue
    // still succeeds; the gap shows when a DC is created.
    ASSERT_TRUE(addProbeDriver(u"Half Driver", missing, module));
    HANDLE half = addPrinter(u"Half", u"FILE:" + vkr::toUtf16(output.string()), u"Half Driver");
    ASSERT_NE(half, nullptr);
    const char* previous = std::getenv("VKR_LOG");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // the variable.
    std::string kept = previous ? previous : "";
    fs::path log = machine.root() / "trace.log";
    // The variable is set for this one creation and put back before the log is checked, so a
    // failed expectation does not leave it changed.
    setenv("VKR_LOG", log.c_str(), 1);
    EXPECT_EQ(CreateDCW(nullptr, u"Half", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    if (previous)
        setenv("VKR_LOG", kept.c_str(), 1);
    else
        unsetenv("VKR_LOG");
    EXPECT_NE(
        readFile(log).find("graphics module will not load: " + (machine.root() / "no-graphics.so").string()),
        std::string::npos);
    ClosePrinter(half);

    // A module that will not enable the device.
    probe().failures["enable"] = {0, ERROR_BAD_FORMAT};
    takeProbeLines();
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_FORMAT));
    EXPECT_EQ(sequence(takeProbeLines()), (std::vector<std::string>{"CREATEDCPRE", "enable", "CREATEDCPOST"}))
        << "the handed-back block is still returned to the driver";
    // Without this the creation below would be refused as well.
    probe().failures.clear();

    HDC dc = create();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(StartPage(dc), SP_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));
    DOCINFOW di{sizeof di, u"outside", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    // Between pages there is nothing to draw on.
    MoveToEx(dc, 0, 0, nullptr);
    // A document is open but no page is. Every drawing call has to report failure, and the empty
    // list below shows that none of them reached the module.
    EXPECT_FALSE(LineTo(dc, 100, 100));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));
    RECT r{0, 0, 10, 10};
    EXPECT_FALSE(FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_FALSE(PatBlt(dc, 0, 0, 10, 10, BLACKNESS));
    EXPECT_FALSE(TextOutW(dc, 0, 0, u"A", 1));
    EXPECT_EQ(drawing(takeProbeLines()), std::vector<std::string>{});
    EXPECT_EQ(AbortDoc(dc), 1);
    // The first abort ended the document, so a second one has nothing to abort and gives an error.
    EXPECT_EQ(AbortDoc(dc), SP_ERROR);
    DeleteDC(dc);
}

// An information context answers GetDeviceCaps like a DC, but StartDocW refuses it as the wrong
// kind of handle.
TEST_F(PrinterDc, InformationContextsDescribeButDoNotPrint) {
    HDC ic = CreateICW(nullptr, u"Probe", nullptr, nullptr);
    ASSERT_NE(ic, nullptr);
    EXPECT_NE(find("DrvDocumentEvent CREATEDCPRE")->line.find("ic=1"), std::string::npos);
    EXPECT_EQ(GetDeviceCaps(ic, LOGPIXELSX), 600);
    EXPECT_EQ(GetDeviceCaps(ic, TECHNOLOGY), DT_RASPRINTER);
    DOCINFOW di{sizeof di, u"ic", nullptr, nullptr, 0};
    EXPECT_EQ(StartDocW(ic, &di), SP_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    DeleteDC(ic);
}

TEST_F(PrinterDc, EscapesGoToTheDriverAfterTheirEvent) {
    HDC dc = create();
    ASSERT_NE(dc, nullptr);
    takeProbeLines();
    char in[3] = {1, 2, 3}, out[8] = {};
    // 0x1234 is 4660, the number that both probe lines show. The event comes first, then the
    // module's escape.
    EXPECT_EQ(ExtEscape(dc, 0x1234, 3, in, 8, out), 1);
    EXPECT_EQ(takeProbeLines(), (std::vector<std::string>{
                                    "DrvDocumentEvent ESCAPE printer=set hdc=set escape=4660 cjInput=3",
                                    "escape code=4660 in=3 out=8",
                                }));
    probe().failures["escape"] = {0, ERROR_NOT_SUPPORTED};
    EXPECT_EQ(ExtEscape(dc, 0x1234, 0, nullptr, 0, nullptr), 0) << "an escape the module does not know";
    // A negative input length is answered with 0.
    EXPECT_EQ(ExtEscape(dc, 0x1234, -1, in, 0, nullptr), 0);
    DeleteDC(dc);
    HDC mem = CreateCompatibleDC(nullptr);
    // A memory DC belongs to no printer, so its escape also gives 0.
    EXPECT_EQ(ExtEscape(mem, 0x1234, 0, nullptr, 0, nullptr), 0);
    DeleteDC(mem);
}

// A memory DC over a 24-bpp DIB section, as a source of transfers.
struct SourceDc {
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    SourceDc(int w, int h) {
        BITMAPINFO info{};
        // 24 bits per pixel without a palette, stored as blue, green, red. The positive height
        // makes the rows run from the bottom up.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        old = SelectObject(dc, bitmap);
    }
    ~SourceDc() {
        // The bitmap has to leave the DC before it is deleted, since GDI does not delete a bitmap
        // that is still selected.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

struct DrawCase {
    const char* name;
    // Runs on an open page of the DC shared by all cases. Whatever it leaves selected is still
    // there for the cases after it.
    std::function<void(HDC)> draw;
    std::vector<std::string> expected;
};

// Each case draws on a page of its own and compares the module's lines exactly. In them flags=1
// goes with a pen and flags=2 with a brush, and the numbers are device pixels at the default 600
// dpi.
TEST_F(PrinterDc, DrawingReachesTheModuleInDevicePixels) {
    HDC dc = startedDc(u"drawing", false);

    // An 8-bpp DIB of 4 by 2 pixels with a grey palette.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD) + 8);
    // The block holds the header, 256 palette entries and the pixels. A row of 4 one-byte pixels
    // already fills the 4 bytes that DIB rows are aligned to, so two rows need 8 bytes and no
    // padding.
    auto* bmi = reinterpret_cast<BITMAPINFO*>(dib.data());
    bmi->bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 2, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    for (int i = 0; i < 256; ++i)
        bmi->bmiColors[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    uint8_t* pixels = dib.data() + sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
    for (int i = 0; i < 8; ++i)
        pixels[i] = uint8_t(i * 30);

    const DrawCase cases[] = {
        {"dashed wide line",
         [](HDC h) {
             // The dash lengths follow the pen width: 6 * 30 = 180 drawn and 2 * 30 = 60 left out.
             // Blue appears as 0xFF0000 because a COLORREF keeps blue in its third byte.
             LOGBRUSH lb{BS_SOLID, RGB(0, 0, 255), 0};
             HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_DASH | PS_ENDCAP_FLAT, 30, &lb, 0, nullptr);
             HGDIOBJ old = SelectObject(h, pen);
             MoveToEx(h, 100, 100, nullptr);
             EXPECT_TRUE(LineTo(h, 1000, 100));
             // The inner call puts the old pen back and returns the new one, which can then be
             // deleted because it is no longer selected.
             DeleteObject(SelectObject(h, old));
         },
         {"path flags=1 fill=1 rop2=13 pen=0x201/30/0xFF0000 dash=180,60 : M100,100 L1000,100"}},
        {"Bezier path, both fill rules",
         [](HDC h) {
             // FillPath uses up the path, so it is built anew for each rule. fill=1 is ALTERNATE
             // and fill=2 WINDING. The last mode and the black brush stay in the DC: the polygon
             // of a later case is expected with fill=2, and later rectangles with colour 0, for
             // that reason.
             for (int mode : {ALTERNATE, WINDING}) {
                 SetPolyFillMode(h, mode);
                 BeginPath(h);
                 MoveToEx(h, 100, 100, nullptr);
                 POINT c[] = {{200, 0}, {300, 200}, {400, 100}};
                 PolyBezierTo(h, c, 3);
                 LineTo(h, 100, 300);
                 CloseFigure(h);
                 EndPath(h);
                 SelectObject(h, GetStockObject(BLACK_BRUSH));
                 EXPECT_TRUE(FillPath(h));
             }
         },
         {"path flags=2 fill=1 rop2=13 brush=style=0 color=0x0 : M100,100 B200,0 B300,200 B400,100 L100,300 "
          "Z",
          "path flags=2 fill=2 rop2=13 brush=style=0 color=0x0 : M100,100 B200,0 B300,200 B400,100 L100,300 "
          "Z"}},
        {"8-bpp StretchDIBits",
         [&](HDC h) {
             // The result is the number of rows taken from the DIB, 2. The target 10,20 with a
             // size of 40 by 20 becomes the edges 10,20,50,40.
             EXPECT_EQ(StretchDIBits(h, 10, 20, 40, 20, 0, 0, 4, 2, pixels, bmi, DIB_RGB_COLORS, SRCCOPY), 2);
         },
         {"blt dst=10,20,50,40 src=8bpp 4x2 pal=256 sr=0,0,4,2 mask=none brush=none rop4=0xCCCC"}},
        {"BitBlt 0x5A with a pattern brush",
         [](HDC h) {
             // A monochrome bitmap has rows padded to 16 bits, so each of the 8 rows takes one
             // WORD.
             const WORD bits[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
             HBITMAP pat = CreateBitmap(8, 8, 1, 1, bits);
             HBRUSH brush = CreatePatternBrush(pat);
             HGDIOBJ old = SelectObject(h, brush);
             // No source DC is needed, as PATINVERT combines just the brush and the page. Without
             // a mask the operation 0x5A stands in both halves of the code, giving 0x5A5A.
             EXPECT_TRUE(BitBlt(h, 5, 6, 100, 50, nullptr, 0, 0, PATINVERT));
             SelectObject(h, old);
             DeleteObject(brush);
             DeleteObject(pat);
         },
         {"blt dst=5,6,105,56 src=none mask=none brush=style=3 color=0x0 pattern=1bpp 8x8 pal=2 "
          "rop4=0x5A5A"}},
        {"MaskBlt",
         [](HDC h) {
             SourceDc src(16, 16);
             HBITMAP mask = CreateBitmap(16, 16, 1, 1, nullptr);
             // The low half of 0xAACC is SRCCOPY, 0xCC, for pixels where the mask is set; the high
             // half 0xAA leaves the page as it is. 2,3 is the offset into the mask.
             EXPECT_TRUE(MaskBlt(h, 50, 60, 16, 16, src.dc, 0, 0, mask, 2, 3, MAKEROP4(SRCCOPY, 0x00AA0029)));
             DeleteObject(mask);
         },
         {"blt dst=50,60,66,76 src=24bpp 16x16 sr=0,0,16,16 mask=1bpp 16x16 pal=2@2,3 brush=none "
          "rop4=0xAACC"}},
        {"TransparentBlt and SetPixel",
         [](HDC h) {
             SourceDc src(2, 1);
             static_cast<BYTE*>(src.bits)[0] = 0xFF; // blue: the transparent colour, then black
             // Arrives as a masked copy with the same 0xAACC. The mask is 4 by 2, the size of the
             // target and not of the 2 by 1 source.
             EXPECT_TRUE(TransparentBlt(h, 10, 10, 4, 2, src.dc, 0, 0, 2, 1, RGB(0, 0, 255)));
             // A single pixel is sent as a brush transfer of one by one. RGB(1, 2, 3) reads
             // 0x30201, red being the lowest byte.
             EXPECT_EQ(SetPixel(h, 7, 8, RGB(1, 2, 3)), RGB(1, 2, 3));
         },
         {"blt dst=10,10,14,12 src=24bpp 2x1 sr=0,0,2,1 mask=1bpp 4x2 pal=2@0,0 brush=none rop4=0xAACC",
          "blt dst=7,8,8,9 src=none mask=none brush=style=0 color=0x30201 rop4=0xF0F0"}},
        {"path clip",
         [](HDC h) {
             BeginPath(h);
             Rectangle(h, 0, 0, 200, 100);
             EndPath(h);
             EXPECT_TRUE(SelectClipPath(h, RGN_COPY));
             RECT r{-50, -50, 400, 400};
             // The rectangle from -50 to 400 is cut to the clip, which leaves 0,0,200,100 as the
             // target.
             EXPECT_TRUE(FillRect(h, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
             SelectClipRgn(h, nullptr);
             RECT outside{3000, 3000, 3100, 3100};
             EXPECT_TRUE(FillRect(h, &outside, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
         },
         {"clip n=1 0,0,200,100",
          "blt dst=0,0,200,100 src=none mask=none brush=style=0 color=0x0 rop4=0xF0F0", "clip n=0",
          "blt dst=3000,3000,3100,3100 src=none mask=none brush=style=0 color=0x0 rop4=0xF0F0"}},
        {"MM_LOMETRIC",
         [](HDC h) {
             // One unit is 0.1 mm, so 254 units are one inch or 600 pixels, and y grows upwards,
             // so -508 lies 1200 pixels down. The rectangle leaves out its right and bottom edge
             // and therefore ends at 599. MM_TEXT is restored because later cases count in pixels.
             SetMapMode(h, MM_LOMETRIC);
             SelectObject(h, GetStockObject(BLACK_PEN));
             MoveToEx(h, 0, 0, nullptr);
             EXPECT_TRUE(LineTo(h, 254, -508));
             SelectObject(h, GetStockObject(NULL_PEN));
             EXPECT_TRUE(Rectangle(h, 0, 0, 254, -254));
             SetMapMode(h, MM_TEXT);
         },
         {"path flags=1 fill=1 rop2=13 pen=0x0/0/0x0 : M0,0 L600,1200",
          "path flags=2 fill=1 rop2=13 brush=style=0 color=0x0 : M0,0 L599,0 L599,599 L0,599 Z"}},
        {"far beyond the page",
         [](HDC h) {
             SelectObject(h, GetStockObject(BLACK_PEN));
             // The ends lie 4,000,000,000 apart, more than a signed 32-bit integer holds. The
             // margin is 6866 + 2 = 6868, so x runs from -6868 to 4811 + 6868 = 11679, and for the
             // polygon y runs to 6866 + 6868 = 13734.
             MoveToEx(h, -2000000000, 100, nullptr);
             EXPECT_TRUE(LineTo(h, 2000000000, 100));
             SelectObject(h, GetStockObject(NULL_PEN));
             POINT huge[] = {{-1000000000, -1000000000}, {1000000000, -1000000000}, {0, 1000000000}};
             EXPECT_TRUE(Polygon(h, huge, 3));
         },
         // Cut to the page and a margin of its larger side (and the pen) all round: the line's ends, and
         // the triangle that covers it all becomes that band.
         {"path flags=1 fill=1 rop2=13 pen=0x0/0/0x0 : M-6868,100 L11679,100",
          "path flags=2 fill=2 rop2=13 brush=style=0 color=0x0 : M11679,-6868 L11679,13734 L-6868,13734 "
          "L-6868,-6868 Z"}},
        {"shapes wholly outside the page are not sent",
         [](HDC h) {
             SelectObject(h, GetStockObject(BLACK_PEN));
             // This rectangle lies within the margin of 6868 that far shapes are cut to, but not
             // on the page, and so is still not sent. The calls report success all the same.
             EXPECT_TRUE(Rectangle(h, -5000, -5000, -4000, -4000));
             EXPECT_TRUE(Ellipse(h, 100000, 100, 100500, 600));
             RECT r{-900, -900, -100, -100};
             EXPECT_TRUE(FillRect(h, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
         },
         {}},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(StartPage(dc), 0);
        // Taken after StartPage, so that lines from opening the page do not count as part of the
        // case.
        takeProbeLines();
        c.draw(dc);
        EXPECT_EQ(drawing(takeProbeLines()), c.expected);
        ASSERT_GT(EndPage(dc), 0);
    }
    EXPECT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
}

TEST_F(PrinterDc, TextGoesOutAsGlyphRunsAtEitherAngle) {
    HDC dc = startedDc(u"text", true);
    // In the default opaque mode the text would paint its background too, and the single line
    // expected below could have company.
    SetBkMode(dc, TRANSPARENT);
    // With this alignment the given point is the origin of the first glyph, which is why A must
    // stand at exactly 1000,2000 at both angles.
    SetTextAlign(dc, TA_BASELINE | TA_LEFT);
    // Angles are in tenths of a degree, so 900 is a quarter turn counterclockwise.
    for (int esc : {0, 900}) {
        SCOPED_TRACE(esc);
        HFONT font =
            CreateFontW(-100, 0, esc, esc, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
        HGDIOBJ old = SelectObject(dc, font);
        takeProbeLines();
        EXPECT_TRUE(TextOutW(dc, 1000, 2000, u"AB", 2));
        auto lines = drawing(takeProbeLines());
        ASSERT_EQ(lines.size(), 1u);
        const std::string& t = lines[0];
        EXPECT_EQ(t.rfind("text face=", 0), 0u) << t;
        EXPECT_NE(t.find(" h=100 esc=" + std::to_string(esc) + " color=0x0 :"), std::string::npos) << t;
        EXPECT_NE(t.find(" A@1000,2000["), std::string::npos) << t;
        // The second glyph follows along the baseline: to the right, or up the page when turned.
        size_t b = t.find(" B@");
        ASSERT_NE(b, std::string::npos) << t;
        int bx = 0, by = 0;
        ASSERT_EQ(std::sscanf(t.c_str() + b, " B@%d,%d", &bx, &by), 2);
        // Along the baseline there is only a lower bound of 30 pixels, because the advance depends
        // on the font that is found. Across the baseline the position must not move at all.
        if (esc == 0) {
            EXPECT_GT(bx, 1030);
            EXPECT_EQ(by, 2000);
        } else {
            EXPECT_EQ(bx, 1000);
            EXPECT_LT(by, 1970);
        }
        DeleteObject(SelectObject(dc, old));
    }
    // A run across the page's edge reaches the module whole, its characters being data to a barcode
    // font; a run wholly off the page does not go.
    {
        HFONT font = CreateFontW(-100, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
        HGDIOBJ old = SelectObject(dc, font);
        const int right = GetDeviceCaps(dc, HORZRES);
        takeProbeLines();
        // Starts 60 pixels before the edge, too little room for eight characters at this height. H
        // lies beyond the edge, so finding it shows that the run was not cut.
        EXPECT_TRUE(TextOutW(dc, right - 60, 2000, u"ABCDEFGH", 8));
        auto run = drawing(takeProbeLines());
        ASSERT_EQ(run.size(), 1u);
        EXPECT_NE(run[0].find(" H@"), std::string::npos) << run[0];
        EXPECT_TRUE(TextOutW(dc, right + 100, 2000, u"AB", 2));
        EXPECT_TRUE(drawing(takeProbeLines()).empty());
        DeleteObject(SelectObject(dc, old));
    }
    // ETO_CLIPPED limits the run to its rectangle: the module hears the clip, then the clip returns.
    takeProbeLines();
    RECT box{900, 1900, 1040, 2100};
    EXPECT_TRUE(ExtTextOutW(dc, 1000, 2000, ETO_CLIPPED, &box, u"A", 1, nullptr));
    auto lines = drawing(takeProbeLines());
    // Exactly two lines: the clip's return is not among them. It reaches the module with the next
    // drawing call, which the FillRect below brings about.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "clip n=1 900,1900,1040,2100");
    EXPECT_EQ(lines[1].rfind("text ", 0), 0u);
    RECT r{0, 0, 10, 10};
    EXPECT_TRUE(FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(drawing(takeProbeLines()).front(), "clip n=0");
    EXPECT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
}

// The second number in statm is the resident size, counted in pages, hence the multiplication. If
// the file cannot be read the result is 0.
long residentBytes() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(PrinterDc, TwentyA4PagesAt720DpiKeepNoPagesInMemory) {
    // Keeps the module's own output small, so that the measurement is about what the DC holds.
    probe().pageBytes = 1000;
    std::vector<uint8_t> dm = callerDevmode(720);
    HDC dc = startedDc(u"twenty", false, &dm);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 720);
    // Measured after the DC and the document exist, so their fixed cost is not counted.
    long before = residentBytes();
    for (int i = 0; i < 20; ++i) {
        ASSERT_GT(StartPage(dc), 0);
        RECT r{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        ASSERT_GT(EndPage(dc), 0);
        // The probe's records grow with every page and would be counted as memory kept by the DC.
        probe().calls.clear();
    }
    ASSERT_GT(EndDoc(dc), 0);
    // The limit is 16 MiB. A4 at 720 dpi is about 5953 by 8419 pixels, some 150 MB at 24 bits
    // each, so even a single page bitmap kept in memory would go far beyond it.
    EXPECT_LT(residentBytes() - before, 16L << 20);
    DeleteDC(dc);
}

} // namespace
