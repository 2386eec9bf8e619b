// Barcode text: the request each symbology asks for, the text split, the glyph runs of records 0x21
// and 0x22, the joining of runs, and symbols drawn by the barcode manager stand-in and read back.
#include "barcode_text_object.h"
#include "job_context.h"
#include "job_fixture.h"
#include "output_bridge.h"
#include "page_hooks.h"
#include "page_renderer.h"
#include "spool_page_writer.h"
#include "spool_store.h"

#include "barcode_job_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using jobtest::Bytes;
using jobtest::Entry;
using jobtest::put;
using jobtest::textRecord;

// Static because the output slots in SetUp are lambdas without captures, stored as plain function
// pointers, so they have no way to reach the fixture. The lists are shared by the whole process,
// hence the clearing in SetUp and again inside tests that loop over cases.
struct Drawn {
    static inline std::vector<Bytes> records, bitmaps, clips;
};

// A zeroed job with one renderer and an output table that records instead of printing. A test
// registers entries with font(), turns records into objects with page(), settles which of them
// draw with build(), then calls Prepare to make a symbol and Play to send it to the slots, where
// Drawn keeps the bytes.
class Barcodes : public ::testing::Test {
protected:
    void SetUp() override {
        job = std::make_unique<JobContext>();
        std::memset(job.get(), 0, sizeof(JobContext));
        job->objectHeap = HeapCreate(0, 0, 0);
        job->record.logicalWidth = 3000;
        job->record.logicalHeight = 3000;
        job->record.orientation = 1;
        job->record.barcodeResolutionX = job->record.barcodeResolutionY = 360;
        std::u16string_view f(jobtest::kDataFile);
        // The view's end leaves out the terminator, so nothing here writes one; the record was
        // zeroed above, and that zero ends the name.
        std::copy(f.begin(), f.end(), job->record.driverDataFile);
        std::memset(&renderer, 0, sizeof renderer);
        renderer.job = job.get();
        renderer.storeSlot = &job->spoolStores[0];
        // The clip's right and bottom are the last dots inside it, so a page 3000 dots wide ends
        // at 2999. Object bounds count differently: there a right edge of 3000 still fits.
        renderer.pageClip[2] = 2999, renderer.pageClip[3] = 2999;
        job->renderers[0] = &renderer;
        table = static_cast<OutputOpsTable*>(std::calloc(1, sizeof(OutputOpsTable)));
        // The 16-bit record is kept as its first 12 bytes: four bytes, then four 16-bit bounds, so
        // the right edge sits at offset 8, where the resize test reads it.
        table->slots.image16 = [](JobContext*, const uint8_t* r, const uint8_t* b, uint32_t n,
                                  const int16_t*) {
            Drawn::records.push_back(Bytes(r, r + 12));
            Drawn::bitmaps.push_back(Bytes(b, b + n));
            return 1;
        };
        // The wide twin carries 32-bit bounds, hence 20 bytes instead of 12. Both slots push to
        // the same lists, so index n of records belongs to index n of bitmaps whichever slot was
        // called.
        table->slots.image = [](JobContext*, const uint8_t* r, const uint8_t* b, uint32_t n, const int32_t*) {
            Drawn::records.push_back(Bytes(r, r + 20));
            Drawn::bitmaps.push_back(Bytes(b, b + n));
            return 1;
        };
        table->slots.setClip = [](JobContext*, const uint8_t* r, uint32_t n) {
            Drawn::clips.push_back(Bytes(r, r + n));
            return 1;
        };
        // The table's index and currentOutput must agree, or the drawing calls would not arrive at
        // the recording slots.
        job->outputTables[1] = table;
        job->currentOutput = 1;
        Drawn::records.clear(), Drawn::bitmaps.clear(), Drawn::clips.clear();
    }
    void TearDown() override {
        // The doubles are steered through the environment, which outlives the fixture; left set, a
        // failure mode would carry over into the next test of the same process.
        unsetenv("VKR_DOUBLE_LOG"), unsetenv("VKR_DOUBLE_FAIL");
        // Objects go first, while the spool store they were read from and the job's heap still
        // exist; the heap goes last.
        drop();
        delete job->spoolStores[0];
        std::free(table);
        HeapDestroy(job->objectHeap);
    }
    void drop() {
        for (PageObject* o : objects)
            DestroyPageObject(o);
        objects.clear();
    }
    void withManager() {
        jobtest::writeDataFile(machine,
                               "BMGModuleI64=bmg.dll\r\nBCDModuleI64=bcd.dll\r\nBSPModuleI64=bsp.dat\r\n");
        jobtest::placeModule(machine, "Barcodemanager.so", "bmg.so");
        jobtest::placeModule(machine, "Barcodemaker.so", "bcd.so");
    }
    // The counting manager double in place of the manager; its calls go to calls().
    void withDouble(const char* failing) {
        // The full set is placed first and bmg.so is then replaced by the double, so the data file
        // and the barcode maker stay as in the real arrangement. In the other order the real
        // manager would overwrite the double.
        withManager();
        jobtest::placeModule(machine, "jobtestbmg.so", "bmg.so");
        callLog = machine.root() / "calls.log";
        // Emptied on each call, so a test that loops over failure modes compares the calls of the
        // current case alone.
        std::ofstream(callLog, std::ios::trunc);
        setenv("VKR_DOUBLE_LOG", callLog.c_str(), 1);
        setenv("VKR_DOUBLE_FAIL", failing, 1);
    }
    std::vector<std::string> calls() const { return jobtest::takeLines(callLog, false); }
    void logOn() { logFile = jobtest::jobLogOn(machine, job->record.log); }
    // The log's lines since the last call.
    std::vector<std::string> logLines() { return jobtest::takeLines(logFile, true); }
    void font(const Entry& e) { job->record.barcodeFonts[job->record.barcodeFontCount++] = e.e; }
    // Puts the records on a one-page spool block and returns an object for each, in the same
    // order, so o[i] belongs to records[i]. Objects of an earlier page are destroyed before their
    // store and block are replaced, which makes pointers from a previous call invalid.
    std::vector<BarcodeTextObject*> page(const std::vector<Bytes>& records) {
        drop();
        SpoolPageWriter w;
        for (const Bytes& r : records)
            w.Add(r);
        // Held in a member so that the memory handed to SetMemoryPage outlives this function; the
        // objects are prepared and played after it returns.
        block = w.BuildMemory();
        delete job->spoolStores[0];
        job->spoolStores[0] = new SpoolStore(job.get());
        EXPECT_EQ(job->spoolStores[0]->SetMemoryPage(block.data(), int32_t(block.size())), 1);
        std::vector<BarcodeTextObject*> out;
        uint64_t at = 0;
        // Records lie end to end and the length of the object just made gives the offset of the
        // next. Without an object there is no length to step by, so the loop stops and the result
        // is shorter than the input.
        for (size_t i = 0; i < records.size(); ++i) {
            PageObject* o = SpoolRecordFactory(&renderer, at);
            EXPECT_NE(o, nullptr);
            if (!o)
                break;
            objects.push_back(o);
            // The cast is unchecked: it holds because the tests here pass text records alone.
            // Another record type would need its own handling.
            out.push_back(static_cast<BarcodeTextObject*>(o));
            at += o->length;
        }
        return out;
    }
    // The page build's barcode steps over the objects.
    void build() {
        // Two passes, because joining needs the runs of the whole page: a later record may lie to
        // the left of an earlier one and become the start of its text.
        for (PageObject* o : objects)
            CurrentPageHooks().BarcodeText(&renderer, o);
        CurrentPageHooks().CombineBarcodes(&renderer);
    }

    vkr::testing::Machine machine;
    std::unique_ptr<JobContext> job;
    PageRenderer renderer;
    OutputOpsTable* table = nullptr;
    Bytes block;
    std::vector<PageObject*> objects;
    std::filesystem::path logFile, callLog;
};

using Lines = std::vector<std::string>;

std::u16string text(const BarcodeTextObject* o) {
    return std::u16string(o->text.begin(), o->text.end());
}

// Checks how an entry's stored parameters become manager request fields, without loading a
// manager. Each case names its resolution, since bar heights and encoding resolution depend on it.
TEST_F(Barcodes, RequestFieldsBySymbology) {
    struct Case {
        const char* name;
        Entry entry;
        uint32_t resH, resV;
        std::function<void(const BarcodeImageBuilder&)> check;
    };
    const Case cases[] = {
        {"PDF417 level 3", Entry(2, 257).p(0, 4).p(1, 10).p(2, 3).p(3, 2).p(4, 6).p(6, 2), 360, 360,
         [](const BarcodeImageBuilder& b) {
             EXPECT_EQ(b.TwoD().PDFErrCrctLvlType, 0);
             EXPECT_EQ(b.TwoD().PDFErrCrctLvl, 3);
             EXPECT_EQ(b.TwoD().PDFCol, 4);
             EXPECT_EQ(b.Request().ModW, 2);
             EXPECT_EQ(b.Request().QtZone, 2);
             EXPECT_EQ(b.Request().H, 1);
         }},
        {"DataMatrix automatic", Entry(2, 264).p(0, 1).p(1, 10), 360, 360,
         [](const BarcodeImageBuilder& b) { EXPECT_EQ(b.Matrix().DMSqSize, 0); }},
        {"DataMatrix index 10", Entry(2, 264).p(0, 0).p(1, 10).p(2, 3), 360, 360,
         [](const BarcodeImageBuilder& b) {
             // The automatic case above carries the same index 10 but yields size 0, so the index
             // counts only while parameter 0 is 0. The tenth square size, counting 10, 12, 14 up
             // to 26 and then 32, is 32.
             EXPECT_EQ(b.Matrix().DMSqSize, 32);
             EXPECT_EQ(b.Request().ModW, 3);
         }},
        {"Expanded Stacked 4 segments", Entry(2, 262).p(0, 4).p(1, 3), 360, 180,
         [](const BarcodeImageBuilder& b) { EXPECT_EQ(b.Linear().RSSMaxW, 307); }},
        {"Expanded Stacked even module", Entry(2, 262).p(0, 4).p(1, 2), 360, 180,
         [](const BarcodeImageBuilder& b) { EXPECT_EQ(b.Linear().RSSMaxW, 204); }},
        {"Code 39 small HRI", Entry(1, 4).put16(90, 1).p(1, 2).p(2, 101), 360, 180,
         [](const BarcodeImageBuilder& b) {
             // Bar heights are stored in dots at 360 dpi and converted to the resolution along the
             // bars. Upright at 360 x 180 that is the vertical one: 101 * 180 / 360 = 50.5,
             // rounded up to 51. In the rotated cases below it is the horizontal one: 101 stays
             // 101 at 360, and 50 becomes 100 at 720.
             EXPECT_FLOAT_EQ(b.Linear().HRISize, 4.8f);
             EXPECT_EQ(b.Request().H, 51);
             EXPECT_EQ(b.Request().EncRes, 180);
         }},
        {"Code 128 HRI and height", Entry(1, 8).put16(90, 0).p(2, 100), 360, 360,
         [](const BarcodeImageBuilder& b) {
             EXPECT_FLOAT_EQ(b.Linear().HRISize, 9.5f);
             EXPECT_EQ(b.Request().H, 100);
             EXPECT_EQ(b.Request().EncRes, 360);
         }},
        {"rotated keeps the height at 360 x 180", Entry(1, 2).put16(80, 1).p(2, 101), 360, 180,
         [](const BarcodeImageBuilder& b) { EXPECT_EQ(b.Request().H, 101); }},
        {"rotated doubles at 720 x 360", Entry(1, 2).put16(80, 3).p(2, 50), 720, 360,
         [](const BarcodeImageBuilder& b) { EXPECT_EQ(b.Request().H, 100); }},
        {"composite type", Entry(1, 9).p(7, 1), 360, 360,
         [](const BarcodeImageBuilder& b) {
             EXPECT_EQ(b.Linear().CmpType, 4);
             EXPECT_EQ(b.Linear().Code128Conv, 0);
         }},
        {"Code 128 converted", Entry(1, 8).p(8, 1), 360, 360,
         [](const BarcodeImageBuilder& b) { EXPECT_EQ(b.Linear().Code128Conv, 1); }},
        {"Code 128 as typed", Entry(1, 8).p(8, 0), 360, 360,
         [](const BarcodeImageBuilder& b) { EXPECT_EQ(b.Linear().Code128Conv, 0); }},
        {"Code 93 with the flag's place set", Entry(1, 7).p(8, 1), 360, 360,
         [](const BarcodeImageBuilder& b) { EXPECT_EQ(b.Linear().Code128Conv, 0); }},
        {"QR Code", Entry(2, 258).p(0, 2).put16(92, 2).p(2, 5).p(3, 4).p(4, 4), 360, 360,
         [](const BarcodeImageBuilder& b) {
             EXPECT_EQ(b.TwoD().QRErrLvl, 2);
             EXPECT_EQ(b.TwoD().QRModel, 2);
             EXPECT_EQ(b.TwoD().QRInVer, 5);
             EXPECT_EQ(b.Request().ModW, 4);
         }},
        {"Aztec without quiet zone", Entry(2, 263).p(1, 1).p(2, 7).p(3, 0).p(4, 3).p(5, 4), 360, 360,
         [](const BarcodeImageBuilder& b) {
             // Parameter 2 asks for 7 layers, yet 0 goes out: with parameter 1 set, the layer
             // count is left to be chosen from the data.
             EXPECT_EQ(b.Matrix().ATLayNum, 0);
             EXPECT_EQ(b.Matrix().ATErrLvl, 3);
             EXPECT_EQ(b.Request().QtZone, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job->record.barcodeResolutionX = c.resH, job->record.barcodeResolutionY = c.resV;
        BarcodeImageBuilder b(false);
        ASSERT_TRUE(b.BuildRequest(job.get(), c.entry.e));
        int32_t type = 0;
        // The type is read back from the entry's own bytes at offset 4, so the comparison needs no
        // second list of expected types.
        std::memcpy(&type, c.entry.e.bytes + 4, 4);
        EXPECT_EQ(b.Request().Type, type);
        // The width is a placeholder of one dot, because the size is known only once the manager
        // has laid the symbol out; its answer replaces it.
        EXPECT_EQ(b.Request().W, 1);
        c.check(b);
    }
    BarcodeImageBuilder b(false);
    // Two refusals: an entry whose first value is 0 even though type 8 is a valid linear one, and
    // a two-dimensional entry with a type number outside the known set.
    EXPECT_FALSE(b.BuildRequest(job.get(), Entry(0, 8).e));
    EXPECT_FALSE(b.BuildRequest(job.get(), Entry(2, 300).e));
}

// The text before the separator becomes the composite part and the text after it the linear part.
// Both spellings count, bar then backslash and backslash then bar. Without the flag, or without a
// separator, the whole text is linear and the composite part is empty.
TEST_F(Barcodes, CompositeSplit) {
    BarcodeImageBuilder b(false);
    auto run = [&](std::u16string t, bool flag) {
        EXPECT_TRUE(b.PrepareText(t.data(), int32_t(t.size()), false, flag, false));
        return std::make_pair(std::string(b.LinearData().begin(), b.LinearData().end()),
                              std::string(b.CompositeData().begin(), b.CompositeData().end()));
    };
    EXPECT_EQ(run(u"12345|\\(01)0950", true), std::make_pair(std::string("(01)0950"), std::string("12345")));
    // Lengths are those of the parts, with the two separator characters in neither: "(01)0950" has
    // 8 and "12345" has 5.
    EXPECT_EQ(b.Request().Len, 8);
    EXPECT_EQ(b.Linear().CmpLen, 5);
    EXPECT_EQ(run(u"ab\\|cd", true), std::make_pair(std::string("cd"), std::string("ab")));
    EXPECT_EQ(run(u"ab\\|cd", false), std::make_pair(std::string("ab\\|cd"), std::string()));
    EXPECT_EQ(run(u"abcd", true), std::make_pair(std::string("abcd"), std::string()));
    // One character over the limit makes PrepareText fail; the text is not cut to fit.
    std::u16string huge(kBarcodeTextMax + 1, u'1');
    EXPECT_FALSE(b.PrepareText(huge.data(), int32_t(huge.size()), false, false, false));
}

// Reads runs from both record widths. A run's kind bytes must agree: {1, 1} gives kind 1, while
// {0, 2} is mixed and leaves the text empty. A run without glyphs reports kind 3.
TEST_F(Barcodes, GlyphRunsOfBothRecordTypes) {
    auto o = page({textRecord(false, 1024, {10, 20, 30, 40}, u"AB", {1, 1}),
                   textRecord(true, 1025, {100, 200, 300, 400}, u"XYZ", {0, 0, 0}),
                   textRecord(false, 1024, {0, 0, 0, 0}, u""),
                   textRecord(true, 1024, {0, 0, 0, 0}, u"AB", {0, 2})});
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(text(o[0]), u"AB");
    EXPECT_EQ(o[0]->glyphKind, 1);
    EXPECT_EQ(o[0]->bounds[2], 30);
    EXPECT_FALSE(o[0]->Wide());
    EXPECT_EQ(text(o[1]), u"XYZ");
    EXPECT_TRUE(o[1]->Wide());
    EXPECT_EQ(o[1]->bounds[3], 400);
    EXPECT_EQ(o[1]->fontId, 1025);
    EXPECT_TRUE(o[2]->text.empty());
    EXPECT_EQ(o[2]->glyphKind, 3);
    EXPECT_TRUE(o[3]->text.empty()); // mixed kind bytes
    // Parsing alone activates nothing; that is decided by the page build's barcode steps, so an
    // object that skips build() stays inactive.
    for (auto* x : o)
        EXPECT_EQ(x->active, 0);
}

TEST_F(Barcodes, RunsJoinOnOneLineWithinTheAllowance) {
    // This bit turns joining on. The end of the test clears it to show the other path, where
    // objects are active without being joined.
    job->record.featureBits |= 0x4000;
    font(Entry(1, 8, 1024).put32(132, 8)); // allowance 10
    font(Entry(1, 8, 1025).put32(132, 8));
    // Pieces join in order of their left edges, not record order: ab ends at 110 and cd starts at
    // 120, a gap of 10, which is still allowed; cd ends at 150 and ef starts at 160, again 10.
    // From ij at 310 to kl at 321 is 11, one too many. mn is within reach of ij but has another
    // font, and gh differs in its top by one dot.
    auto o = page({
        textRecord(false, 1024, {120, 0, 150, 10}, u"cd"), textRecord(false, 1024, {100, 0, 110, 10}, u"ab"),
        textRecord(false, 1024, {160, 0, 190, 10}, u"ef"),  // three pieces joined in order
        textRecord(false, 1024, {200, 1, 210, 11}, u"gh"),  // a top one apart
        textRecord(false, 1024, {300, 50, 310, 60}, u"ij"), // a gap over the allowance
        textRecord(false, 1024, {321, 50, 330, 60}, u"kl"),
        textRecord(false, 1025, {320, 50, 330, 60}, u"mn"),
        textRecord(false, 999, {0, 100, 10, 110}, u"op"), // no entry
    });
    build();
    // The object of the leftmost piece carries the joined text and the widened bounds, 100 to 190,
    // even though it came second in the records. The other two pieces go inactive, so the barcode
    // is drawn once.
    EXPECT_EQ(o[1]->active, 1);
    EXPECT_EQ(text(o[1]), u"abcdef");
    EXPECT_EQ(o[1]->bounds[0], 100);
    EXPECT_EQ(o[1]->bounds[2], 190);
    EXPECT_EQ(o[0]->active, 0);
    EXPECT_EQ(o[2]->active, 0);
    EXPECT_EQ(o[3]->active, 1);
    EXPECT_EQ(text(o[3]), u"gh");
    EXPECT_EQ(o[4]->active, 1);
    EXPECT_EQ(o[5]->active, 1);
    EXPECT_EQ(text(o[4]), u"ij");
    EXPECT_EQ(o[6]->active, 1);
    EXPECT_EQ(text(o[6]), u"mn");
    EXPECT_EQ(o[7]->active, 0);
    // The pieces joined into another run, and the one without an entry, draw nothing and say so.
    logOn();
    for (size_t i : {0, 2, 7})
        o[i]->Prepare();
    EXPECT_EQ(logLines(), (Lines{"JBC,BCOM,Barcode Combined Erase : Left=120/Top=0/Right=150/Bottom=10",
                                 "JBC,BCOM,Barcode Combined Erase : Left=160/Top=0/Right=190/Bottom=10",
                                 "JBC,BCOM,Barcode Combined Erase : Left=0/Top=100/Right=10/Bottom=110"}));
    o[0]->Play();
    EXPECT_TRUE(logLines().empty());
    EXPECT_TRUE(Drawn::bitmaps.empty());
    // Off: every object is active as it stands.
    job->record.featureBits &= ~0x4000u;
    o = page({textRecord(false, 999, {0, 100, 10, 110}, u"op")});
    build();
    EXPECT_EQ(o[0]->active, 1);
    o[0]->Prepare();
    // Active but without an entry for font 999, so Prepare has nothing to build a request from and
    // fails. With joining on, the same record was inactive instead.
    EXPECT_EQ(o[0]->success, 0);
}

// The symbol bitmap block as a PBM file, dark bits black.
std::string writePbm(const Bytes& block, const std::string& name) {
    BitmapBlock h;
    std::memcpy(&h, block.data(), sizeof h);
    // The block is a header, then a colour table of tableBytes, then the rows; the table's first
    // entry tells which colour a 0 bit has.
    const uint8_t* bits = block.data() + sizeof h + h.tableBytes;
    uint32_t black = 0;
    std::memcpy(&black, block.data() + sizeof h, 4);
    // PBM defines a 1 bit as black. When entry 0 of the table is black the bits mean the opposite,
    // and each byte is inverted on the way out.
    const bool zeroIsBlack = (black & 0xFFFFFF) == 0;
    // Named for this process: the same test of another build tree may run beside it.
    std::string path =
        (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "-" + name)).string();
    std::ofstream f(path, std::ios::binary);
    f << "P4\n" << h.width << " " << h.height << "\n";
    for (uint32_t y = 0; y < h.height; ++y)
        for (uint32_t x = 0; x < (h.width + 7) / 8; ++x) {
            // Rows are stepped by rowBytes, which may include padding, but just (width + 7) / 8
            // bytes go to the file, since P4 packs rows to whole bytes: 116 dots give 15.
            // Inverting also flips the unused bits of the last byte, which P4 readers ignore.
            uint8_t b = bits[size_t(y) * h.rowBytes + x];
            f.put(char(zeroIsBlack ? ~b : b));
        }
    return path;
}

// Read by zbarimg or ZXingReader after scaling the dots to square pixels.
std::string readBack(const std::string& pbm, bool zxing, int sx, int sy) {
    const std::string png = pbm + ".png";
    // The white border stands in for label paper around the symbol, because readers need clear
    // space to find its edge. The scaling uses whole multiples, which keeps the modules sharp.
    const std::string conv = "convert " + pbm + " -scale " + std::to_string(sx) + "%x" + std::to_string(sy) +
                             "% -bordercolor white -border 40 " + png;
    // The message comes back as if it had been read, so a failed conversion shows up as a mismatch
    // with the expected data.
    if (std::system(conv.c_str()) != 0)
        return "convert failed";
    return jobtest::commandOutput(zxing ? "ZXingReader -bytes " + png + " 2>/dev/null"
                                        : "zbarimg -q --raw " + png);
}

// Eight entries at three resolutions and four rotations make 96 symbols, each drawn and decoded by
// an outside reader, so an error in size, colour or row order cannot hide behind a matching
// mistake in this code.
TEST_F(Barcodes, SymbolsAreDrawnOncePerPageAndReadBack) {
    withManager();
    struct Case {
        const char* name;
        Entry entry;
        std::u16string data;
        std::string expect;
        bool zxing;
    };
    const Case cases[] = {
        {"Code 128 converted", Entry(1, 8, 1024).p(1, 2).p(2, 80).p(6, 10).p(8, 1), u"VK-R2200 12345678",
         "VK-R2200 12345678", false},
        {"QR Code", Entry(2, 258, 1024).p(0, 1).put16(92, 2).p(3, 4).p(4, 4), u"label 42", "label 42", false},
        {"QR Code from hexadecimal", Entry(2, 258, 1024).put32(84, 1).p(0, 1).put16(92, 2).p(3, 4).p(4, 4),
         u"4C6162656C", "Label", false},
        {"DataMatrix", Entry(2, 264, 1024).p(0, 1).p(2, 4).p(3, 2), u"DM 123", "DM 123", true},
        {"Aztec", Entry(2, 263, 1024).p(1, 1).p(3, 1).p(5, 4), u"Aztec 77", "Aztec 77", true},
        // As the barcode settings store them with the model's defaults: the stored version word 1, a quiet
        // zone flag, the correction share kept beside its default switch.
        {"DataMatrix as stored", Entry(2, 264, 1024).put16(2, 1).p(0, 1).p(1, 1).p(2, 4).p(3, 1),
         u"VK-4711 datamatrix", "VK-4711 datamatrix", true},
        {"Aztec as stored", Entry(2, 263, 1024).put16(2, 1).p(1, 1).p(3, 1).p(4, 23).p(5, 4),
         u"VK-4711 aztec", "VK-4711 aztec", true},
        {"Aztec 50 % on 6 compact layers", Entry(2, 263, 1024).put16(88, 1).p(2, 4).p(4, 50).p(5, 4),
         u"Aztec 50", "Aztec 50", true},
    };
    struct Resolution {
        uint32_t h, v;
    };
    const Resolution resolutions[] = {{360, 180}, {360, 360}, {720, 360}};
    for (const Case& c : cases)
        for (const Resolution& res : resolutions)
            for (uint16_t rotation = 0; rotation < 4; ++rotation) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(res.h) + "x" +
                             std::to_string(res.v) + " rotation " + std::to_string(rotation));
                // Starts the entry list again, so that font 1024 finds the current case's entry
                // and not one left by an earlier round.
                job->record.barcodeFontCount = 0;
                job->record.barcodeResolutionX = res.h, job->record.barcodeResolutionY = res.v;
                // Works on a copy because put16 changes the entry, and the case is used again for
                // the other rotations and resolutions.
                Entry e = c.entry;
                font(e.put16(80, rotation));
                Drawn::records.clear(), Drawn::bitmaps.clear();
                auto o = page({textRecord(false, 1024, {100, 100, 200, 200}, c.data)});
                build();
                ASSERT_EQ(o[0]->active, 1);
                o[0]->Prepare();
                ASSERT_EQ(o[0]->success, 1) << o[0]->builder.lastResult;
                EXPECT_GT(o[0]->bounds[2], 100);
                o[0]->Play();
                o[0]->Play(); // a second band: from the cache
                ASSERT_EQ(Drawn::bitmaps.size(), 2u);
                EXPECT_EQ(Drawn::bitmaps[0], Drawn::bitmaps[1]);
                // 0x41 is the image record sent for a 16-bit text record; the 32-bit twin sends
                // 0x42.
                EXPECT_EQ(Drawn::records[0][0], 0x41);
                const std::string pbm = writePbm(Drawn::bitmaps[0], "vkr_bc_symbol.pbm");
                // The vertical scale makes up for unequal dots: at 360 x 180 and at 720 x 360 it
                // is 200 * 2 = 400 %, at 360 x 360 it is 200 %.
                EXPECT_EQ(readBack(pbm, c.zxing, 200, int(200 * res.h / res.v)), c.expect);
                std::remove(pbm.c_str());
                std::remove((pbm + ".png").c_str());
            }
}

// A rectangle whose columns follow the data keeps the rows it was given, and grows along them; squares
// stay square.
TEST_F(Barcodes, DataMatrixShapesFollowTheirSettings) {
    withManager();
    struct Case {
        const char* name;
        Entry entry;
        std::string data;
        int rows, cols; // modules, quiet zone included
    };
    // Parameter 7 is the number of rows and is left out here, so this entry by itself lets the
    // data choose them. The cases add 8 or 12.
    const Entry rect = Entry(2, 265, 1024).put16(2, 1).put16(104, 1).p(2, 3).p(3, 1).p(5, 1);
    const Case cases[] = {
        {"8 rows, short data", Entry(rect).p(7, 8), "VK-4711", 10, 20},
        {"8 rows, longer data", Entry(rect).p(7, 8), "VK-4711 dm", 10, 34},
        {"12 rows", Entry(rect).p(7, 12), "VK-4711", 14, 28},
        {"rows by the data", Entry(rect), "VK-4711", 10, 20},
        {"square", Entry(2, 264, 1024).put16(2, 1).p(0, 1).p(2, 3).p(3, 1), "VK-4711", 14, 14},
    };
    job->record.barcodeResolutionX = job->record.barcodeResolutionY = 360;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarcodeImageBuilder b(false);
        ASSERT_TRUE(b.BuildRequest(job.get(), c.entry.e));
        const std::u16string data(c.data.begin(), c.data.end());
        ASSERT_TRUE(b.PrepareText(data.c_str(), int32_t(data.size()), false, false, false));
        ASSERT_EQ(b.Make(job.get()), 1) << b.lastResult;
        // Modules are 3 dots and the quiet zone adds one module on each side. VK-4711 needs five
        // codewords, since digit pairs share one, and fits 8 x 18: 10 x 20 with the quiet zone, 30
        // x 60 dots. Adding " dm" makes eight codewords, which move it on to 8 x 32, or 10 x 34.
        EXPECT_EQ(b.Request().H, 3 * c.rows);
        EXPECT_EQ(b.Request().W, 3 * c.cols);
    }
    // Data beyond the largest rectangle of the rows asked for is a data error, not another shape.
    BarcodeImageBuilder b(false);
    ASSERT_TRUE(b.BuildRequest(job.get(), Entry(rect).p(7, 8).e));
    const std::u16string data = u"VK-R2200 label 4711 DataMatrix";
    ASSERT_TRUE(b.PrepareText(data.c_str(), int32_t(data.size()), false, false, false));
    EXPECT_EQ(b.Make(job.get()), 0);
    EXPECT_EQ(b.lastResult, -5);
}

TEST_F(Barcodes, TextLimitsOfRunsAndJoins) {
    logOn();
    const std::u16string most(kBarcodeTextMax, u'7'), over(kBarcodeTextMax + 1, u'7');
    auto o = page({textRecord(false, 1024, {0, 0, 0, 0}, most), textRecord(true, 1024, {0, 0, 0, 0}, over)});
    EXPECT_EQ(o[0]->text.size(), most.size());
    EXPECT_TRUE(o[1]->text.empty()) << "a run longer than the builder holds gives no text";
    // The first run holds exactly the maximum, 65534, and logs its count. The longer one is
    // dropped before its count is written, so there is a single line.
    EXPECT_EQ(logLines(), Lines{"JBC,TO1C,GlyphCount=65534"});
    // Joining stops before the text would outgrow the builder.
    BarcodeRunCombiner c;
    const std::u16string piece(30000, u'1'), tail(10000, u'2');
    const int32_t a[4] = {0, 0, 10, 10}, b[4] = {10, 0, 20, 10}, d[4] = {20, 0, 30, 10};
    BarcodeTextObject* owner = o[0];
    // The three runs touch, so distance would let all of them join. Length decides: 30000 + 30000
    // = 60000 fits under 65534, while another 10000 would make 70000, so the last run starts an
    // output of its own and the first ends at 20.
    ASSERT_EQ(c.AddRun(0, owner, a, int32_t(piece.size()), piece.data(), 5), 1);
    ASSERT_EQ(c.AddRun(0, owner, b, int32_t(piece.size()), piece.data(), 5), 1);
    ASSERT_EQ(c.AddRun(0, owner, d, int32_t(tail.size()), tail.data(), 5), 1);
    // A first argument of 60 is refused with 0, and the run adds nothing to the output below.
    EXPECT_EQ(c.AddRun(60, owner, d, int32_t(tail.size()), tail.data(), 5), 0);
    c.Combine();
    ASSERT_EQ(c.Output().size(), 2u);
    EXPECT_EQ(c.Output()[0].text.size(), 60000u);
    EXPECT_EQ(c.Output()[0].right, 20);
    EXPECT_EQ(c.Output()[1].text.size(), tail.size());
}

TEST_F(Barcodes, ManagerWritesOnlyTheFirstWordOfTheSizeBlock) {
    withManager();
    BarcodeImageBuilder b(false);
    ASSERT_TRUE(b.BuildRequest(job.get(), Entry(1, 8).p(1, 2).p(2, 80).e));
    const std::u16string t = u"{Babc";
    ASSERT_TRUE(b.PrepareText(t.data(), int32_t(t.size()), false, false, true));
    // A copy of the request, pointed at the builder's text buffer. The builder therefore has to
    // stay alive and unchanged until the call below is done.
    BarcodeManagerRequest q = b.Request();
    q.data = b.LinearData().data();
    HMODULE m = LoadLibraryW(u"C:\\drv\\bmg.dll");
    ASSERT_NE(m, nullptr);
    auto make = reinterpret_cast<MakeBarcodeEXFn>(GetProcAddress(m, "MakeBarcodeEX"));
    ASSERT_NE(make, nullptr);
    // The fill pattern makes any write visible: words 1 to 3 must still hold it after the call.
    // The first word is the one the manager may set and is not checked.
    uint32_t block[4] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    char16_t* text = nullptr;
    const int r = make(q.Type, &q, &q.W, &q.H, block, &text, 0, u"C:\\drv\\bsp.dat", u"C:\\drv\\bcd.dll");
    // Both answers are fine here: the request still has its placeholder width, so the manager may
    // report the real size instead of plain success.
    EXPECT_TRUE(r == 0 || r == kBarcodeResized) << r;
    EXPECT_EQ(block[1], 0xAAAAAAAAu);
    EXPECT_EQ(block[2], 0xAAAAAAAAu);
    EXPECT_EQ(block[3], 0xAAAAAAAAu);
    EXPECT_EQ(text, nullptr);
    // The image belongs to the caller once the call returns and is released with GlobalFree.
    if (q.image)
        GlobalFree(q.image);
    FreeLibrary(m);
}

TEST_F(Barcodes, ManagerTextConversions) {
    withManager();
    HMODULE m = LoadLibraryW(u"C:\\drv\\bmg.dll");
    ASSERT_NE(m, nullptr);
    // These three functions are looked up by ordinal, 4 to 6, so the export numbers are part of
    // what the manager has to keep.
    auto hex = reinterpret_cast<ConvertInputFn>(GetProcAddress(m, MAKEINTRESOURCEA(4)));
    auto split = reinterpret_cast<SplitCompositeFn>(GetProcAddress(m, MAKEINTRESOURCEA(5)));
    auto c128 = reinterpret_cast<ConvertCode128Fn>(GetProcAddress(m, MAKEINTRESOURCEA(6)));
    ASSERT_TRUE(hex && split && c128);
    std::u16string t = u"48656c6C6F";
    int n = int(t.size());
    // Converts in place and updates the length: ten digits become the five characters of Hello, in
    // either letter case. An odd number of digits or a letter beyond F fails and leaves the length
    // as it was.
    EXPECT_NE(hex(t.data(), 1, &n), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(t.substr(0, 5), u"Hello");
    for (std::u16string bad : {u"486", u"48G5"}) {
        n = int(bad.size());
        EXPECT_EQ(hex(bad.data(), 1, &n), 0);
        EXPECT_EQ(n, int(bad.size()));
    }
    // The split: the composite part before the separator with the composite flag, the lengths of the
    // hexadecimal count or the converted text taken as given.
    struct Split {
        // Text converted from hexadecimal or for Code 128 may contain zero characters, so its
        // length is passed in, 3 or 4 in the cases below; measured up to a terminator, a\0b would
        // end after a. Empty text fails, and so does a separator with nothing after it.
        std::u16string text;
        int count, hexadecimal, composite, minimize, converted;
        int result;
        std::u16string compositePart, mainPart;
    };
    const Split splits[] = {
        {u"ab|\\cd", 0, 0, 1, 0, 0, 1, u"ab", u"cd"},
        {u"ab\\|cd", 0, 0, 1, 0, 0, 1, u"ab", u"cd"},
        {u"ab|\\cd", 0, 0, 0, 0, 0, 1, u"", u"ab|\\cd"},
        {u"abcd", 0, 0, 1, 0, 0, 1, u"", u"abcd"},
        {std::u16string(u"a\0b", 3), 3, 1, 0, 0, 0, 1, u"", std::u16string(u"a\0b", 3)},
        {std::u16string(u"{C\0\x0c", 4), 0, 0, 0, 1, 4, 1, u"", std::u16string(u"{C\0\x0c", 4)},
        {u"", 0, 0, 0, 0, 0, 0, u"", u""},
        {u"ab|\\", 0, 0, 1, 0, 0, 0, u"", u""},
    };
    for (const Split& c : splits) {
        // One character longer than the text, for the terminator, and filled with x, so that the
        // zero checks below prove it was written.
        std::u16string compositeOut(c.text.size() + 1, u'x'), mainOut(c.text.size() + 1, u'x');
        int mainLength = -1, compositeLength = -1;
        ASSERT_EQ(split(c.text.c_str(), compositeOut.data(), mainOut.data(), c.count, &mainLength, &compositeLength,
                        c.hexadecimal, c.composite, c.minimize, c.converted) != 0,
                  c.result != 0);
        if (c.result == 0)
            continue;
        EXPECT_EQ(mainOut.substr(0, size_t(mainLength)), c.mainPart);
        EXPECT_EQ(mainOut[size_t(mainLength)], 0);
        EXPECT_EQ(compositeOut.substr(0, size_t(compositeLength)), c.compositePart);
        EXPECT_EQ(compositeOut[size_t(compositeLength)], 0);
    }
    struct Conversion {
        std::u16string in, out;
    };
    // Digits go out in pairs as code set C values: 12 becomes 0x0C, 34 becomes 0x22. Other text
    // uses set B, a brace in the data is doubled because it starts the set marks, a single control
    // character is shifted with {S, and the four digits after ab are enough to switch to C.
    const Conversion conversions[] = {
        {u"12345678", u"{C\x0C\x22\x38\x4E"}, {u"ab", u"{Bab"}, {u"{x", u"{B{{x"}, {u"abc\nd", u"{Babc{S\nd"},
        {u"ab1234", u"{Bab{C\x0C\x22"},
    };
    for (const auto& c : conversions) {
        char16_t* out = nullptr;
        int len = 0;
        ASSERT_EQ(c128(c.in.data(), int(c.in.size()), &out, &len), 0);
        EXPECT_EQ(std::u16string(out, size_t(len)), c.out);
        GlobalFree(out);
    }
    char16_t* out = nullptr;
    int len = 0;
    // A character outside ASCII is refused with a nonzero result, where success is 0.
    EXPECT_NE(c128(u"\u00e9", 1, &out, &len), 0);
    FreeLibrary(m);
}

TEST_F(Barcodes, PrintableAreaAndMissingManager) {
    font(Entry(2, 258, 1024).p(0, 1).put16(92, 2).p(3, 4).p(4, 4));
    auto o = page({textRecord(false, 1024, {100, 100, 200, 200}, u"abc")});
    build();
    o[0]->Prepare(); // no manager in the data file
    EXPECT_EQ(o[0]->success, 0);
    // A failed Prepare leaves the record's bounds alone, while a successful one replaces right and
    // bottom with the symbol's size.
    EXPECT_EQ(o[0]->bounds[2], 200);
    o[0]->Play();
    EXPECT_TRUE(Drawn::bitmaps.empty());
    // A barcode left out fails its page rather than printing the label without it.
    EXPECT_TRUE(job->pageError & kPageErrorBarcode);
    job->pageError = 0;
    withManager();
    // The same object is prepared again after the manager appears, so an earlier failure does not
    // stick to it.
    o[0]->Prepare();
    ASSERT_EQ(o[0]->success, 1) << o[0]->builder.lastResult;
    const int32_t w = o[0]->bounds[2] - o[0]->bounds[0];
    // Right edge on the page width: drawn; one more: not.
    o[0]->bounds[0] = 3000 - w, o[0]->bounds[2] = 3000;
    o[0]->Play();
    EXPECT_EQ(Drawn::bitmaps.size(), 1u);
    EXPECT_EQ(job->pageError, 0u);
    // Moved one dot to the right, the symbol ends at 3001 on a page of 3000. It is left out as a
    // whole, not cut, and the page is marked as failed.
    o[0]->bounds[0] += 1, o[0]->bounds[2] += 1;
    o[0]->Play();
    EXPECT_EQ(Drawn::bitmaps.size(), 1u);
    EXPECT_TRUE(job->pageError & kPageErrorBarcode);
    job->pageError = 0;
    // The whole-page clip goes out before the symbol, and the renderer's clip is put back.
    renderer.pageClip[0] = 500, renderer.pageClip[2] = 600;
    // The symbol ends near dot 126, well left of a clip that starts at 500, and is still drawn
    // whole: the renderer's clip does not apply to barcodes.
    o[0]->bounds[0] = 10, o[0]->bounds[2] = 10 + w;
    Drawn::clips.clear();
    o[0]->Play();
    ASSERT_FALSE(Drawn::clips.empty());
    EXPECT_EQ(Drawn::clips.back()[1], 0x81);
    EXPECT_EQ(renderer.pageClip[0], 500);
    EXPECT_EQ(Drawn::bitmaps.size(), 2u);
}

TEST_F(Barcodes, LogLinesOfEachStep) {
    withManager();
    logOn();
    const Entry qr = Entry(2, 258, 1024).p(0, 1).put16(92, 2).p(3, 4).p(4, 4);
    font(qr);
    font(Entry(qr).put16(128, 1025).put32(84, 1)); // hexadecimal input
    // Four records for four outcomes: a normal symbol, an empty run, a run of mixed kinds, and a
    // wide record with hexadecimal text. Counts are logged while the page is parsed, before
    // Prepare, so the last one shows 6 digits here and Len=3 after conversion.
    auto o =
        page({textRecord(false, 1024, {100, 100, 200, 200}, u"abc"),
              textRecord(false, 1024, {0, 0, 0, 0}, u""), textRecord(true, 1024, {0, 0, 0, 0}, u"AB", {0, 2}),
              textRecord(true, 1025, {400, 300, 500, 400}, u"4C6162")});
    // Runs of count 0 or of mixed kinds write no count.
    EXPECT_EQ(logLines(), (Lines{"JBC,TO1C,GlyphCount=3", "JBC,TO3C,GlyphCount=6"}));
    build();

    o[0]->Prepare();
    const BarcodeManagerRequest& q = o[0]->builder.Request();
    // Version 1, four dots a module and a quiet zone of four modules each side.
    EXPECT_EQ(q.W, (21 + 8) * 4);
    EXPECT_EQ(q.H, (21 + 8) * 4);
    const std::string W = std::to_string(q.W), H = std::to_string(q.H);
    EXPECT_EQ(
        logLines(),
        (Lines{"JBC,BICA,Success=1,Result(0:OK,-4:Len,-5:Data)=0,Type=258,W=" + W + ",H=" + H +
                   ",ModW=4,Len=3,PrnResH=360,PrnResV=360,BaseRes=360,MinRes=180,EncRes=360,QtZone=4,Rotate=0"
                   ",HRIPos=0,HRISize=0.0,ReductBar=0,CmpType=0,CmpLen=0,RSSMaxW=0"
                   ",PDFCol=0,PDFRow=0,PDFModH=0,PDFErrCrctLvlType=0,PDFErrCrctLvl=0,PDFOpt=0,QRModel=2,"
                   "QRInVer=0,QRErrLvl=1,MaxiMode=0"
                   ",ATSmbType=0,ATLayNum=0,ATErrLvl=0,DMSmbType=0,DMSqSize=0,DMRecHSize=0,DMRecVSize=0,"
                   "ElRatio=0.0,CharGap=0.0,ElH=0",
               "JBC,TO1A,Success=TRUE, ConvertHex=NO, Len=3"}));
    o[0]->Play();
    const std::string right = std::to_string(100 + q.W), bottom = std::to_string(100 + q.H);
    // The drawing step logs first and the text object after it with the final area. Digit 1 in the
    // tags marks the 16-bit record, 3 the 32-bit one.
    EXPECT_EQ(logLines(),
              (Lines{"JBC,BI1E,Success=1", "JBC,TO1E,Success=1,TxtAreaL=100,TxtAreaT=100,TxtAreaR=" + right +
                                               ",TxtAreaB=" + bottom +
                                               ",PrnAreaL=0,PrnAreaT=0,PrnAreaR=3000,PrnAreaB=3000"}));

    // No text: the request goes out empty, fails, and the failure names page, font and result.
    o[1]->Prepare();
    ASSERT_EQ(o[1]->success, 0);
    Lines failed = logLines();
    ASSERT_EQ(failed.size(), 3u);
    // Matched by its beginning only, as the rest of the line repeats request fields that the
    // successful case has already checked in full.
    EXPECT_EQ(failed[0].rfind("JBC,BICA,Success=0,Result(0:OK,-4:Len,-5:Data)=" +
                                  std::to_string(o[1]->builder.lastResult) + ",Type=258,",
                              0),
              0u)
        << failed[0];
    EXPECT_NE(o[1]->builder.lastResult, 0);
    EXPECT_EQ(failed[1], "JBC,TO1A,Success=FALSE, ConvertHex=NO, Len=0");
    EXPECT_EQ(failed[2], "JBC,BCER,Page=0,Font=1024,Result=" + std::to_string(o[1]->builder.lastResult));
    o[1]->Play();
    EXPECT_EQ(logLines(), (Lines{"JBC,TO1E,Success=0,TxtAreaL=0,TxtAreaT=0,TxtAreaR=0,TxtAreaB=0,PrnAreaL=0,"
                                 "PrnAreaT=0,PrnAreaR=3000,PrnAreaB=3000"}));

    // The 32-bit twin, its text converted from hexadecimal.
    o[3]->Prepare();
    Lines wide = logLines();
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0].rfind("JBC,BICA,Success=1,", 0), 0u);
    EXPECT_EQ(wide[1], "JBC,TO3A,Success=TRUE, ConvertHex=YES, Len=3");
    o[3]->Play();
    wide = logLines();
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0], "JBC,BI3E,Success=1");
    EXPECT_EQ(wide[1].rfind("JBC,TO3E,Success=1,TxtAreaL=400,TxtAreaT=300,", 0), 0u);
    // Two records from three Play calls: the failed object logged its area but sent no image.
    ASSERT_EQ(Drawn::records.size(), 2u);
    EXPECT_EQ(Drawn::records[1][0], 0x42);

    // Off: nothing is written.
    job->record.log.logOn = 0;
    o[0]->Prepare();
    o[0]->Play();
    EXPECT_TRUE(logLines().empty());
}

TEST_F(Barcodes, ToneAdjustmentTintsTheSymbolOnce) {
    withManager();
    font(Entry(2, 258, 1024).p(0, 1).put16(92, 2).p(3, 4).p(4, 4));
    auto o = page({textRecord(false, 1024, {100, 100, 200, 200}, u"abc")});
    build();
    // Set before Prepare, because the adjustment goes into the cached bitmap when it is built;
    // Play just sends that cache.
    job->record.toneOn = 1, job->record.toneBrightness = 50;
    o[0]->Prepare();
    ASSERT_EQ(o[0]->success, 1);
    o[0]->Play();
    o[0]->Play();
    ASSERT_EQ(Drawn::bitmaps.size(), 2u);
    EXPECT_EQ(Drawn::bitmaps[0], Drawn::bitmaps[1]) << "adjusted once, when the cache was built";
    // Brightness 50 lifts black to 50 and keeps white.
    auto entry = [](const Bytes& b, size_t i) {
        // Colour table entries are four bytes each, right after the header. The first three are
        // compared and the fourth is skipped.
        return std::vector<int>(b.begin() + long(sizeof(BitmapBlock) + 4 * i),
                                b.begin() + long(sizeof(BitmapBlock) + 4 * i + 3));
    };
    EXPECT_EQ(entry(Drawn::bitmaps[0], 0), (std::vector<int>{50, 50, 50}));
    EXPECT_EQ(entry(Drawn::bitmaps[0], 1), (std::vector<int>{255, 255, 255}));
    // Values outside the adjustment's range leave it off.
    job->record.toneBrightness = 51;
    // A second Prepare rebuilds the cache with the current settings. The range ends at 50, so 51
    // gives the untouched black and white, seen in the third bitmap.
    o[0]->Prepare();
    o[0]->Play();
    EXPECT_EQ(entry(Drawn::bitmaps[2], 0), (std::vector<int>{0, 0, 0}));
}

TEST_F(Barcodes, ResizedAnswerCausesExactlyOneMoreCall) {
    struct Case {
        const char* failing;
        Lines calls;
        int32_t success;
    };
    const std::string first = "MakeBarcodeEX type=258 W=1 H=1 Len=3",
                      again = "MakeBarcodeEX type=258 W=24 H=16 Len=3";
    // The first request carries the placeholder size 1 x 1. A resized answer is followed once with
    // the size it reported, 24 x 16; a second one counts as failure, which keeps a manager that
    // always resizes from looping. A plain failure is not retried, and the bitmap step follows
    // success alone.
    const Case cases[] = {
        {"", {first, "ChangeBMPHeightFormat"}, 1},
        {"Resize", {first, again, "ChangeBMPHeightFormat"}, 1},
        {"ResizeAlways", {first, again}, 0},
        {"MakeBarcodeEX", {first}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        withDouble(c.failing);
        job->record.barcodeFontCount = 0;
        font(Entry(2, 258, 1024).p(0, 1).put16(92, 2).p(3, 4).p(4, 4));
        Drawn::bitmaps.clear(), Drawn::records.clear();
        auto o = page({textRecord(false, 1024, {100, 100, 200, 200}, u"abc")});
        build();
        o[0]->Prepare();
        EXPECT_EQ(o[0]->success, c.success);
        o[0]->Play();
        o[0]->Play();
        // Both Play calls come before this check, so a manager call made while drawing a band
        // would show up as an extra line.
        EXPECT_EQ(calls(), c.calls) << "the bands draw from the cache";
        EXPECT_EQ(Drawn::bitmaps.size(), c.success ? 2u : 0u);
        if (c.success) {
            // The record's left and top stay at 100 and the double's symbol is 24 x 16 dots,
            // giving 124 and 116; the record's own 200 is replaced.
            EXPECT_EQ(o[0]->bounds[2], 124);
            EXPECT_EQ(o[0]->bounds[3], 116);
            int16_t right = 0;
            std::memcpy(&right, Drawn::records[0].data() + 8, 2);
            EXPECT_EQ(right, 124);
        } else {
            EXPECT_EQ(o[0]->bounds[2], 200) << "a failed barcode keeps the record's bounds";
        }
    }
}

} // namespace
