// vkctl print as a user runs it: pictures, PDF documents and label files drawn on a printer DC of a
// VK-R2200 queue whose job engine is a double that keeps every spooled page; the pages read back through
// the job engine's own record readers.
#include "pages_pdf.h"
#include "preview_answer.h"
#include "sim_server.h"
#include "test_pictures.h"
#include "spool_walk.h"
#include "vkctl_run.h"

#include "vkr/png.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/ddiui.h"
#include "vkr/win/gdi.h"
#include "vkr/win/spooler.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
// The platform layer has its own INT32; libjpeg need not declare one.
#define XMD_H
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::slurp;
using vkctltest::vkctl;
using vkctltest::writeJpeg;
using vkctltest::writePng;

void writeFile(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void be32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        s += char((v >> (8 * i)) & 0xFF);
}

// A PNG chunk of its type and data, with its length and check.
std::string pngChunk(const char* type, const std::string& data) {
    std::string c;
    be32(c, uint32_t(data.size()));
    c += std::string(type, 4) + data;
    be32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4))));
    return c;
}

// The signature and header of an 8-bit RGB PNG.
std::string pngHead(uint32_t w, uint32_t h) {
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr + std::string("\x08\x02\x00\x00\x00", 5));
}

// A PNG of one colour whose compressed rows are followed by `extra` bytes more.
std::string pngOf(uint32_t w, uint32_t h, size_t extra) {
    std::string png = pngHead(w, h);
    std::string raw;
    for (uint32_t y = 0; y < h; ++y)
        raw += '\0' + std::string(size_t(w) * 3, '\x60');
    raw += std::string(extra, '\0');
    std::vector<Bytef> packed(compressBound(uLong(raw.size())));
    uLongf size = uLongf(packed.size());
    compress(packed.data(), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    png += pngChunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), size));
    return png + pngChunk("IEND", "");
}

// A PDF of `pages` pages of 100 x 60 mm, each with a filled box and a line of text, made by cairo.
void writePdf(const fs::path& p, int pages) {
    const double w = 100 / 25.4 * 72, h = 60 / 25.4 * 72;
    cairo_surface_t* s = cairo_pdf_surface_create(p.c_str(), w, h);
    cairo_t* cr = cairo_create(s);
    for (int i = 0; i < pages; ++i) {
        cairo_set_source_rgb(cr, 0.1 * i, 0.5, 0.8);
        cairo_rectangle(cr, 10, 10, 80, 40);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 20, 100);
        cairo_set_font_size(cr, 18);
        cairo_show_text(cr, ("page " + std::to_string(i + 1)).c_str());
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        out.push_back(l);
    return out;
}

// A page kept by the double, walked as the job engine walks it.
SpoolWalk readBack(const fs::path& firstFile) {
    return WalkSpool([&](SpoolStore& store) {
        std::u16string path = vkr::toUtf16(firstFile.string());
        WCHAR buf[260] = {};
        std::memcpy(buf, path.c_str(), std::min<size_t>(path.size(), 259) * sizeof(WCHAR));
        return store.OpenChain(buf) == 1;
    });
}

bool has(const std::vector<uint8_t>& types, uint8_t t) {
    return std::find(types.begin(), types.end(), t) != types.end();
}

class Print : public ::testing::Test {
protected:
    void SetUp() override {
        out = m.root() / "out.prn";
        Result r = vkctl(m, {"setup", "--printer", "Lab", "--port", "FILE:" + out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // The queue's job engine becomes the double, named by the driver data file as the real one is.
        const fs::path drivers = m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
        fs::copy_file(vkr::testing::outDir() / "Jobdouble.so", drivers / "Jobdouble.so",
                      fs::copy_options::overwrite_existing);
        std::string ini = slurp(drivers / "VKR2200.VIF");
        ini = std::regex_replace(ini, std::regex("\nJobConModule=[^\r\n]*"), "\nJobConModule=Jobdouble.dll");
        writeFile(drivers / "VKR2200.VIF", ini);
        kept = m.root() / "double";
        fs::create_directories(kept);
        setenv("VKR_JOBDOUBLE_DIR", kept.c_str(), 1);
        unsetenv("VKR_JOBDOUBLE_FAIL");
        unsetenv("VKR_GRAPHICS_SPOOL_FILE_BYTES");
        spool = m.path(u"C:\\Windows\\System32\\spool\\PRINTERS");
    }
    void TearDown() override {
        unsetenv("VKR_JOBDOUBLE_DIR");
        unsetenv("VKR_JOBDOUBLE_FAIL");
        unsetenv("VKR_GRAPHICS_SPOOL_FILE_BYTES");
    }
    std::vector<std::string> calls() const { return lines(slurp(kept / "calls.log")); }
    std::vector<std::string> pageCalls() const {
        std::vector<std::string> out;
        for (const auto& l : calls())
            if (l.rfind("page ", 0) == 0)
                out.push_back(l);
        return out;
    }
    size_t printedPages() const {
        size_t n = 0;
        for (const auto& l : lines(slurp(out)))
            n += l.rfind("PAGE ", 0) == 0;
        return n;
    }
    std::vector<std::string> spoolLeft() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(spool, ec))
            if (e.path().extension() == ".spl")
                names.push_back(e.path().filename().string());
        return names;
    }
    // JOB_INFO_2W of the queue's newest job, or nothing.
    std::vector<BYTE> lastJob() const {
        HANDLE p = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(u"Lab"), &p, nullptr))
            return {};
        DWORD needed = 0, count = 0;
        EnumJobsW(p, 0, 100, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> jobs(needed), job;
        if (needed && EnumJobsW(p, 0, 100, 1, jobs.data(), needed, &needed, &count) && count) {
            const DWORD id = reinterpret_cast<JOB_INFO_1W*>(jobs.data())[count - 1].JobId;
            GetJobW(p, id, 2, nullptr, 0, &needed);
            job.resize(needed);
            if (!needed || !GetJobW(p, id, 2, job.data(), needed, &needed))
                job.clear();
        }
        ClosePrinter(p);
        return job;
    }
    DWORD jobsInQueue() const {
        HANDLE p = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(u"Lab"), &p, nullptr))
            return 999;
        DWORD needed = 0, count = 0;
        EnumJobsW(p, 0, 100, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> buf(needed);
        if (needed)
            EnumJobsW(p, 0, 100, 1, buf.data(), needed, &needed, &count);
        ClosePrinter(p);
        return count;
    }
    void resetKept() {
        fs::remove_all(kept);
        fs::create_directories(kept);
        std::error_code ec;
        fs::remove(out, ec);
    }
    vkr::testing::Machine m;
    fs::path out, kept, spool;
};

TEST_F(Print, EachKindOfFileBecomesItsPagesAndReadsBackClean) {
    writePng(m.root() / "red.png", 200, 100, 0xFFFF0000);
    writeJpeg(m.root() / "ramp.jpg", 300, 150);
    writePdf(m.root() / "three.pdf", 3);
    writePng(m.root() / "logo.png", 40, 40, 0xFF0000FF);
    writeFile(m.root() / "ship.label", "vk-label 1\n# a shipping label\nsize 100mm 50mm\n"
                                       "text 5mm 5mm \"Orvex ü\" size=14pt bold colour=#cc0000\n"
                                       "line 5mm 20mm 95mm 20mm width=0.5mm\n"
                                       "box 5mm 25mm 40mm 20mm fill=#00aa00\n"
                                       "image 60mm 25mm 20mm 20mm logo.png fit=fit\n");
    struct Case {
        const char* file;
        size_t pages;
        std::vector<uint8_t> wanted; // record types every page of the file has
    };
    const Case cases[] = {
        {"red.png", 1, {0x41}},
        {"ramp.jpg", 1, {0x41}},
        {"three.pdf", 3, {0x41}},
        {"ship.label", 1, {0x23, 0x31, 0x32, 0x33, 0x41, 0x61, 0x62}},
    };
    for (const Case& c : cases) {
        resetKept();
        Result r = vkctl(m, {"print", (m.root() / c.file).string(), "--printer", "Lab"});
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_NE(r.out.find("printed on Lab"), std::string::npos) << r.out;
        std::vector<std::string> pc = pageCalls();
        ASSERT_EQ(pc.size(), c.pages) << c.file;
        EXPECT_EQ(printedPages(), c.pages) << c.file;
        for (size_t i = 0; i < pc.size(); ++i) {
            // A page that fits one spool file goes over in memory, without files.
            EXPECT_NE(pc[i].find("block=yes"), std::string::npos) << pc[i];
            EXPECT_NE(pc[i].find("number=" + std::to_string(i + 1)), std::string::npos) << pc[i];
            EXPECT_NE(pc[i].find(std::string("document=") + c.file), std::string::npos) << pc[i];
            SpoolWalk b = readBack(kept / ("page-" + std::to_string(i + 1) + "-0.spl"));
            EXPECT_TRUE(b.clean) << c.file << " page " << i + 1;
            ASSERT_FALSE(b.types.empty());
            EXPECT_EQ(b.types.back(), 0x14);
            for (uint8_t t : c.wanted)
                EXPECT_TRUE(has(b.types, t)) << c.file << " lacks record 0x" << std::hex << int(t);
        }
        EXPECT_EQ(calls().back(), "end") << c.file;
        EXPECT_TRUE(spoolLeft().empty()) << c.file;
    }
    // Several files are one job, a page per picture and label and per PDF page.
    resetKept();
    Result r = vkctl(m, {"print", (m.root() / "red.png").string(), (m.root() / "three.pdf").string(),
                         (m.root() / "ship.label").string(), "--printer", "Lab", "--pages", "2-3"});
    EXPECT_EQ(r.status, 1) << "--pages applies to PDF files only";
    r = vkctl(m, {"print", (m.root() / "three.pdf").string(), "--pages", "3,1", "--printer", "Lab"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pageCalls().size(), 2u);
    resetKept();
    r = vkctl(m, {"print", (m.root() / "red.png").string(), (m.root() / "three.pdf").string(),
                  (m.root() / "ship.label").string(), "--printer", "Lab"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pageCalls().size(), 5u);
    const std::vector<std::string> all = calls();
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("start", 0) == 0; }),
        1);
}

TEST_F(Print, JobRecordAndDevmodeTheEngineReceives) {
    writePng(m.root() / "red.png", 200, 100, 0xFFFF0000);
    Result r = vkctl(m, {"print", (m.root() / "red.png").string(), "--printer", "Lab", "--copies", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(calls()[0], "start size=16720 flags=0 handover=1 release=1 preview=none band=set printer=set");
    std::string rec = slurp(kept / "record.bin");
    ASSERT_EQ(rec.size(), 16720u);
    uint16_t second = 0, flags = 0;
    int16_t mode = 0;
    std::memcpy(&second, rec.data() + 1224, 2);
    std::memcpy(&flags, rec.data(), 2);
    std::memcpy(&mode, rec.data() + 1230, 2);
    EXPECT_EQ(second, 15496);
    EXPECT_EQ(flags & 0x4000, 0x4000);
    EXPECT_EQ(mode, 3);
    // The picture's own size (200 x 100 at 96 dpi) is the page: 52.9 x 26.5 mm at the queue's resolution.
    uint32_t w = 0, h = 0;
    uint16_t dpi = 0;
    std::memcpy(&w, rec.data() + 12, 4);
    std::memcpy(&h, rec.data() + 16, 4);
    std::memcpy(&dpi, rec.data() + 1236, 2);
    ASSERT_GT(dpi, 0);
    EXPECT_NEAR(w * 25.4 / dpi, 52.9, 0.3);
    EXPECT_NEAR(h * 25.4 / dpi, 26.5, 0.3);
    // The copies are made by sending the page again, so the engine's DEVMODE asks for one.
    std::string dm = slurp(kept / "devmode.bin");
    ASSERT_GE(dm.size(), sizeof(DEVMODEW) - 8 * sizeof(DWORD));
    DEVMODEW d{};
    std::memcpy(&d, dm.data(), std::min(dm.size(), sizeof d));
    EXPECT_EQ(d.dmCopies, 1);
    EXPECT_EQ(printedPages(), 4u);
}

TEST_F(Print, CopiesAreMadeOnceUncollatedOrCollated) {
    writePdf(m.root() / "two.pdf", 2);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> order; // page number of the spooled page and its last-copy flag
        const char* block;              // in memory ("yes") or in files kept to the end ("no")
    };
    const Case cases[] = {
        {{"--copies", "3"}, {"1/0", "1/0", "1/1", "2/0", "2/0", "2/1"}, "yes"},
        {{"--copies", "3", "--collate"}, {"1/0", "2/0", "1/0", "2/0", "1/1", "2/1"}, "no"},
        {{"--copies", "1", "--collate"}, {"1/1", "2/1"}, "yes"},
    };
    std::regex page(R"(^page \d+ name=\S+ last=(\d) mask=\d+ block=\S+ number=(\d+) )");
    for (const Case& c : cases) {
        resetKept();
        std::vector<std::string> args{"print", (m.root() / "two.pdf").string(), "--printer", "Lab"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = vkctl(m, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> order;
        for (const auto& l : pageCalls()) {
            std::smatch s;
            ASSERT_TRUE(std::regex_search(l, s, page)) << l;
            EXPECT_NE(l.find(std::string(" block=") + c.block + " "), std::string::npos) << l;
            order.push_back(s[2].str() + "/" + s[1].str());
        }
        EXPECT_EQ(order, c.order) << c.options[1];
        EXPECT_EQ(printedPages(), c.order.size());
        EXPECT_TRUE(spoolLeft().empty());
    }
}

TEST_F(Print, LargePagesGoOnInFurtherSpoolFiles) {
    writePng(m.root() / "big.png", 300, 300, 0xFF808080);
    setenv("VKR_GRAPHICS_SPOOL_FILE_BYTES", "65536", 1);
    Result r = vkctl(m, {"print", (m.root() / "big.png").string(), "--printer", "Lab", "--fit", "actual"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A record larger than a file's share stays whole in its file.
    std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), 3u);
    EXPECT_NE(c[1].find("block=no"), std::string::npos) << c[1];
    EXPECT_NE(c[1].find("mode=0600"), std::string::npos) << c[1];
    EXPECT_EQ(c[2], "files 2");
    SpoolWalk b = readBack(kept / "page-1-0.spl");
    EXPECT_TRUE(b.clean);
    EXPECT_EQ(b.files, 2u);
    // Two strips of the picture; the second and the page attributes go on in the second file.
    EXPECT_EQ(b.types, (std::vector<uint8_t>{0x41, 0x41, 0x14}));
    EXPECT_TRUE(spoolLeft().empty());
}

TEST_F(Print, LeftoversOfDeadProcessesGoAtTheNextJob) {
    // A process that has ended, and this one, which lives.
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    char deadName[40], liveName[40];
    std::snprintf(deadName, sizeof deadName, "VKG%08X-000001-0.spl", unsigned(dead));
    std::snprintf(liveName, sizeof liveName, "VKG%08X-000001-0.spl", unsigned(getpid()));
    fs::create_directories(spool);
    writeFile(spool / deadName, "x");
    writeFile(spool / liveName, "x");
    writePng(m.root() / "red.png", 20, 10, 0xFFFF0000);
    ASSERT_EQ(vkctl(m, {"print", (m.root() / "red.png").string(), "--printer", "Lab"}).status, 0);
    EXPECT_EQ(spoolLeft(), std::vector<std::string>{liveName});
}

TEST_F(Print, ErrorsMakeNoJobAndLeaveNoSpoolFile) {
    writePng(m.root() / "good.png", 20, 10, 0xFF000000);
    writeFile(m.root() / "bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x'));
    writeFile(m.root() / "bad.jpg", "\xFF\xD8\xFF\xE0 truncated");
    writeFile(m.root() / "bad.pdf", "%PDF-1.4\nthis is not a document\n");
    writeFile(m.root() / "bad.label", "vk-label 1\nsize 50mm 30mm\ntext 1mm 2mm \"open\n");
    writeFile(m.root() / "big.label", "vk-label 1\nsize 50mm 30mm\n" + std::string(1 << 20, '#'));
    writeFile(m.root() / "nosuch.label",
              "vk-label 1\nsize 50mm 30mm\nbarcode 1mm 1mm 10mm face=Nothing \"12\"\n");
    writeFile(m.root() / "text.txt", "hello\n");
    writePng(m.root() / "wide.png", 30001, 1, 0xFFFFFFFF);
    writeJpeg(m.root() / "photo.jpg", 300, 200);
    const std::string photo = readFile(m.root() / "photo.jpg");
    writeJpeg(m.root() / "onedpi.jpg", 2, 40, 1);
    writeFile(m.root() / "cut.jpg", photo.substr(0, photo.size() / 2));
    // A JPEG byte changed in its coded data: libjpeg warns and fills with grey.
    std::string flipped = photo;
    flipped[photo.size() / 2] = char(0xFF);
    flipped[photo.size() / 2 + 1] = char(0xD0 + 3);
    writeFile(m.root() / "flipped.jpg", flipped);
    // A PNG whose compressed data holds more than its picture.
    writeFile(m.root() / "toomuch.png", pngOf(20, 10, 100));
    writePdf(m.root() / "doc.pdf", 1);
    const std::string doc = readFile(m.root() / "doc.pdf");
    // Cut short: poppler rebuilds its cross-reference table, with complaints.
    writeFile(m.root() / "cut.pdf", doc.substr(0, doc.size() * 2 / 3));
    writeFile(m.root() / "long.label", "vk-label 1\nsize 50.8mm 1016mm\ntext 1mm 2mm \"long\"\n");
    ASSERT_EQ(mkfifo((m.root() / "fifo.png").c_str(), 0600), 0);
    writeFile(m.root() / "fifo.label", "vk-label 1\nsize 50mm 30mm\nimage 1mm 1mm 5mm 5mm fifo.png\n");
    fs::create_symlink(m.root() / "loop2.png", m.root() / "loop1.png");
    fs::create_symlink(m.root() / "loop1.png", m.root() / "loop2.png");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        bool engineStarted = false;
    };
    const std::string root = m.root().string();
    const std::vector<Case> cases = {
        {{root + "/missing.png"}, 1, root + "/missing.png: no such file"},
        {{root + "/bad.png"}, 1, root + "/bad.png: corrupt PNG data"},
        {{root + "/bad.jpg"}, 1, root + "/bad.jpg: corrupt JPEG data"},
        {{root + "/bad.pdf"}, 1, root + "/bad.pdf: corrupt PDF document"},
        {{root + "/text.txt"}, 1, root + "/text.txt: not a PNG or JPEG picture"},
        {{root + "/wide.png"}, 1, root + "/wide.png: picture of 30001 x 1 pixels is too large"},
        {{root + "/bad.label"}, 1, root + "/bad.label:3:14: quoted text without its closing quote"},
        {{root + "/cut.pdf"}, 1, root + "/cut.pdf: corrupt PDF document: "},
        {{root + "/cut.jpg"}, 1, root + "/cut.jpg: the picture is cut short"},
        {{root + "/flipped.jpg"}, 1, root + "/flipped.jpg: corrupt JPEG data"},
        {{root + "/toomuch.png"}, 1, root + "/toomuch.png: corrupt PNG data: IDAT: Too much image data"},
        {{root + "/fifo.label"}, 1, root + "/fifo.label:3: " + root + "/fifo.png: not a file"},
        {{root + "/fifo.png"}, 1, root + "/fifo.png: not a file"},
        {{root + "/loop1.png"}, 1, root + "/loop1.png: a loop of symbolic links"},
        {{root + "/onedpi.jpg", "--fit", "actual"},
         1,
         root + "/onedpi.jpg: a page of 2.00 x 40.00 inches is larger than printer 'Lab' takes"},
        {{root + "/long.label"},
         1,
         root + "/long.label: a page of 2.00 x 40.00 inches is larger than printer 'Lab' takes"},
        {{root + "/big.label"}, 1, root + "/big.label: label file larger than 1 MB"},
        {{root + "/nosuch.label"},
         1,
         root + "/nosuch.label:3: 'Nothing' is not a barcode font of printer 'Lab'"},
        {{root + "/good.png", "--fit", "stretch"}, 2, "unknown fit 'stretch'; valid: fit, fill, actual"},
        {{root + "/good.png", "--copies", "0"}, 2, "--copies takes a number from 1 to 999"},
        {{root + "/good.png", "--orientation", "sideways"},
         2,
         "unknown orientation 'sideways'; valid: portrait, landscape"},
        {{root + "/good.png", "--printer", "Nope"}, 1, "Nope"},
        {{root + "/good.png", "FAIL=start"}, 1, "cannot start the job on 'Lab'", true},
        {{root + "/good.png", "FAIL=page:1"},
         1,
         "page 1 (" + root + "/good.png) not printed: the printer driver refused it (error 31)",
         true},
        {{root + "/good.png", "FAIL=cancel:1"},
         1,
         "page 1 (" + root + "/good.png) not printed: print job cancelled (error 63)",
         true},
    };
    for (const Case& c : cases) {
        resetKept();
        std::vector<std::string> args{"print"};
        std::string failure;
        for (const auto& a : c.args) {
            if (a.rfind("FAIL=", 0) == 0)
                failure = a.substr(5);
            else
                args.push_back(a);
        }
        if (std::find(args.begin(), args.end(), "--printer") == args.end())
            args.insert(args.end(), {"--printer", "Lab"});
        if (!failure.empty())
            setenv("VKR_JOBDOUBLE_FAIL", failure.c_str(), 1);
        Result r = vkctl(m, args);
        unsetenv("VKR_JOBDOUBLE_FAIL");
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args.back() : "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(jobsInQueue(), 0u) << what;
        EXPECT_TRUE(spoolLeft().empty()) << what;
        EXPECT_EQ(printedPages(), 0u) << what;
        std::vector<std::string> log = calls();
        if (c.engineStarted) {
            ASSERT_FALSE(log.empty()) << what;
            EXPECT_EQ(log.back(), failure == "start" ? log.front() : "abort") << what;
        } else {
            EXPECT_TRUE(log.empty()) << what;
        }
    }
}

TEST_F(Print, TwentyPagesPrintInFlatMemory) {
    writePdf(m.root() / "two.pdf", 2);
    writePdf(m.root() / "twenty.pdf", 20);
    Result small = vkctl(m, {"print", (m.root() / "two.pdf").string(), "--printer", "Lab", "--paper-free"});
    EXPECT_EQ(small.status, 2); // an unknown option makes no job
    small = vkctl(m, {"print", (m.root() / "two.pdf").string(), "--printer", "Lab"});
    ASSERT_EQ(small.status, 0) << small.err;
    resetKept();
    Result large = vkctl(m, {"print", (m.root() / "twenty.pdf").string(), "--printer", "Lab"});
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_EQ(pageCalls().size(), 20u);
    // Every page leaves memory once it is handed over: ten times the pages, about the same peak.
    EXPECT_LT(large.maxRssKb, small.maxRssKb * 13 / 10 + 8192) << small.maxRssKb << " kB for 2 pages";
}

// A PNG of one colour, written a row at a time: a test that measures memory keeps none of its own.
void writeLargePng(const fs::path& p, uint32_t w, uint32_t h) {
    std::ofstream out(p, std::ios::binary);
    out << pngHead(w, h);
    z_stream z{};
    deflateInit(&z, 6);
    std::string row(1 + size_t(w) * 3, '\0');
    for (uint32_t x = 0; x < w; ++x)
        row.replace(1 + size_t(x) * 3, 3, "\x20\x60\xA0");
    std::vector<Bytef> buf(1 << 16);
    for (uint32_t y = 0; y <= h; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = y < h ? uInt(row.size()) : 0;
        const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, flush);
            if (size_t n = buf.size() - z.avail_out)
                out << pngChunk("IDAT", std::string(reinterpret_cast<char*>(buf.data()), n));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    out << pngChunk("IEND", "");
}

// A JPEG whose frame claims another size than its data: the small picture's start-of-frame rewritten.
void claimSize(const fs::path& p, int w, int h) {
    std::string jpeg = readFile(p);
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = char(h >> 8), jpeg[sof + 6] = char(h & 0xFF);
    jpeg[sof + 7] = char(w >> 8), jpeg[sof + 8] = char(w & 0xFF);
    writeFile(p, jpeg);
}

// Pictures with more pixels than the printer's largest page are scaled as they are decoded, and only so
// many are kept decoded at once; each is refused or printed with a message, in bounded memory.
constexpr long kLimitKb = 1024 * 1024;

TEST_F(Print, LargePicturesAreDecodedInBoundedMemory) {
    writeJpeg(m.root() / "claims.jpg", 64, 64);
    claimSize(m.root() / "claims.jpg", 30000, 17000);
    Result r = vkctl(m, {"print", (m.root() / "claims.jpg").string(), "--printer", "Lab"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((m.root() / "claims.jpg").string() + ": corrupt JPEG data"), std::string::npos) << r.err;
    EXPECT_LT(r.maxRssKb, kLimitKb);
}

// Four at once: more than the pictures kept decoded may take together. The keep budget made small (a
// machine setting) lets pictures of 48 MB decoded show it: one fits, the others are let go once checked
// and decoded again for their page, so four take about one picture more than one does, not three.
TEST_F(Print, LargePicturesOnOneCommandLineAreNotAllHeldDecoded) {
    constexpr uint32_t kSide = 4000;
    constexpr long kPictureKb = long(kSide) * kSide * 3 / 1024;
    m.setSetting("vkctl_picture_keep_bytes", std::to_string(64u << 20));
    writeLargePng(m.root() / "large.png", kSide, kSide);
    auto printing = [&](int pictures) {
        std::vector<std::string> args{"print"};
        for (int i = 0; i < pictures; ++i)
            args.push_back((m.root() / "large.png").string());
        args.insert(args.end(), {"--printer", "Lab", "--paper", "4 x 6 in Label"});
        resetKept();
        return vkctl(m, args);
    };
    const Result one = printing(1);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(pageCalls().size(), 1u);
    const Result four = printing(4);
    EXPECT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(pageCalls().size(), 4u);
    EXPECT_LT(four.maxRssKb, one.maxRssKb + 2 * kPictureKb)
        << "one picture took " << one.maxRssKb << " kB, four " << four.maxRssKb << " kB, a picture "
        << kPictureKb << " kB decoded";
    EXPECT_LT(four.maxRssKb, kLimitKb);
}

// A label of a thousand images of one picture: each goes out at the size it is drawn.
TEST_F(Print, ALabelOfAThousandImagesIsDrawnInBoundedMemory) {
    writeJpeg(m.root() / "logo.jpg", 200, 200);
    std::string label = "vk-label 1\nsize 4in 6in\n";
    for (int i = 0; i < 1000; ++i)
        label += "image " + std::to_string(i % 40 * 2 + 1) + "mm " + std::to_string(i / 40 * 2 + 1) + "mm 5mm 5mm logo.jpg\n";
    writeFile(m.root() / "many.label", label);
    resetKept();
    Result r = vkctl(m, {"print", (m.root() / "many.label").string(), "--printer", "Lab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.maxRssKb, 200 * 1024);
}

// vkctl run with its address space bounded; only its status and standard error are kept.
Result vkctlWithin(const vkr::testing::Machine& m, rlim_t bytes, const std::vector<std::string>& args) {
    std::vector<std::string> all = {(vkr::testing::outDir() / "vkctl").string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err = (m.root() / "vkctl.err").string();
    Result r;
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = slurp(err);
    return r;
}

// Memory that runs out while a picture is decoded is said of the file.
TEST_F(Print, OutOfMemoryNamesTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own address space is larger than any bound";
#endif
    writeLargePng(m.root() / "huge.png", 12000, 12000);
    const std::string small = (m.root() / "small.png").string(), huge = (m.root() / "huge.png").string();
    // The least address space in which a picture is read and checked, in steps of 32 MB: the huge one,
    // decoded to 6000 x 6000 pixels (103 MB), is then refused for its size, before any job.
    auto least = [&](const std::string& file, rlim_t from) -> rlim_t {
        for (rlim_t mb = from; mb <= 4096; mb += 32)
            if (vkctlWithin(m, mb << 20, {"print", file, "--printer", "Lab", "--fit", "actual"})
                    .err.find("is larger than printer") != std::string::npos)
                return mb;
        return 0;
    };
    writePng(m.root() / "small.png", 2000, 10, 0xFF000000); // 20.8 inches wide at 96 dpi
    const rlim_t base = least(small, 32);
    ASSERT_NE(base, 0u);
    const rlim_t enough = least(huge, base);
    ASSERT_GT(enough, base + 64);
    const Result r =
        vkctlWithin(m, (enough - 64) << 20, {"print", huge, "--printer", "Lab", "--fit", "actual"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vkctl print: " + huge + ": out of memory\n");
}

// A one-page PDF of 100 x 60 mm drawing `paths` short lines.
void writePathsPdf(const fs::path& p, int paths) {
    std::string content;
    for (int i = 0; i < paths; ++i) {
        const int x = i % 280, y = i / 280 % 170;
        content += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 3) + " " +
                   std::to_string(y + 2) + " l S\n";
    }
    writeFile(p, vkctltest::pdfOfPages({content}));
}

// The print `r` of `file` failed its page for `why` in one line, and the test's other print `printed`
// went out.
void expectPageNotRendered(const Result& r, const fs::path& file, const std::string& why, const Result& printed) {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page 1 (" + file.string() + " page 1) not printed: cannot render page 1: " + why),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(printed.status, 0) << printed.err;
}

// A one-page PDF whose page is covered by transparency groups nested `depth` deep: poppler draws each
// into a bitmap of its own the size of the page, beside the page's.
std::string pdfOfNestedGroups(int depth) {
    vkctltest::PdfObjects o;
    o.add("<< /Type /Catalog /Pages 2 0 R >>");
    o.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    o.add("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(vkctltest::kPageBox) +
          " /Contents 4 0 R /Resources << /XObject << /G 5 0 R >> >> >>");
    o.addStream("", "/G Do\n");
    for (int level = 0; level < depth; ++level) {
        const bool last = level + 1 == depth;
        const std::string inner = last ? "" : " /Resources << /XObject << /G " + std::to_string(6 + level) + " 0 R >> >>";
        o.addStream("/Type /XObject /Subtype /Form /BBox " + std::string(vkctltest::kPageBox) +
                        " /Group << /S /Transparency /I true /K false >>" + inner,
                    last ? "0 0 1 rg 10 10 200 100 re f\n" : "/G Do\n");
    }
    return o.document();
}

// A PDF page whose render needs more memory beside its image than the bound fails its job naming the
// page, in one line, and nothing is left queued; with the bound as shipped the same page prints. Poppler
// leaves out a transparency group whose bitmap it cannot have and reports the page drawn: the render
// hears it run out of memory and refuses the page rather than print it without the group.
TEST_F(Print, APdfPageHasABoundedRenderMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own address space is larger than any bound";
#endif
    writeFile(m.root() / "groups.pdf", pdfOfNestedGroups(48));
    setenv("VKR_PRINT_PAGE_MB", "1", 1);
    Result r = vkctl(m, {"print", (m.root() / "groups.pdf").string(), "--printer", "Lab"});
    unsetenv("VKR_PRINT_PAGE_MB");
    Result shipped = vkctl(m, {"print", (m.root() / "groups.pdf").string(), "--printer", "Lab"});
    expectPageNotRendered(r, m.root() / "groups.pdf", "out of memory: poppler left part of the page out", shipped);
    EXPECT_EQ(pageCalls().size(), 1u);
    EXPECT_EQ(jobsInQueue(), 0u);
    EXPECT_TRUE(spoolLeft().empty());
}

// A PDF page that takes longer than its bound to render fails its job naming the page, instead of
// holding the print for minutes; a page of a few paths still prints.
TEST_F(Print, APdfPageHasABoundedRenderTime) {
    writePathsPdf(m.root() / "paths.pdf", 1000000);
    writePathsPdf(m.root() / "few.pdf", 100);
    setenv("VKR_PRINT_PAGE_SECONDS", "1", 1);
    Result r = vkctl(m, {"print", (m.root() / "paths.pdf").string(), "--printer", "Lab"});
    Result few = vkctl(m, {"print", (m.root() / "few.pdf").string(), "--printer", "Lab"});
    unsetenv("VKR_PRINT_PAGE_SECONDS");
    expectPageNotRendered(r, m.root() / "paths.pdf", "it takes longer than 1 s to render", few);
    EXPECT_EQ(pageCalls().size(), 1u);
    EXPECT_EQ(jobsInQueue(), 0u);
    EXPECT_TRUE(spoolLeft().empty());
}

// A PDF page that poppler draws only in part (a picture it does not find) fails its job with poppler's
// words, which come back from the render beside its image, in one line; the page of the same lines
// without the picture prints.
TEST_F(Print, APdfPageDrawnWithAnErrorIsRefusedInPopplersWords) {
    writeFile(m.root() / "missing.pdf", vkctltest::pdfOfPages({"0 0 m 100 100 l S\nq 50 0 0 50 10 10 cm /Gone Do Q\n"}));
    writeFile(m.root() / "lines.pdf", vkctltest::pdfOfPages({"0 0 m 100 100 l S\n"}));
    Result r = vkctl(m, {"print", (m.root() / "missing.pdf").string(), "--printer", "Lab"});
    Result lines = vkctl(m, {"print", (m.root() / "lines.pdf").string(), "--printer", "Lab"});
    expectPageNotRendered(r, m.root() / "missing.pdf", "error: XObject 'Gone' is unknown", lines);
    EXPECT_EQ(pageCalls().size(), 1u);
    EXPECT_EQ(jobsInQueue(), 0u);
    EXPECT_TRUE(spoolLeft().empty());
}

// A one-page PDF drawing an image XObject of 40 x 20 RGB pixels with the dictionary entries `entries`
// and the stream `data`, placed by the matrix `place`.
std::string pdfOfPicture(const std::string& entries, const std::string& data, const std::string& place) {
    vkctltest::PdfObjects o;
    o.add("<< /Type /Catalog /Pages 2 0 R >>");
    o.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    o.add("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(vkctltest::kPageBox) +
          " /Contents 4 0 R /Resources << /XObject << /Im 5 0 R >> >> >>");
    o.addStream("", "0 0 m 100 100 l S\nq " + place + " cm /Im Do Q\n");
    o.add(
        "<< /Type /XObject /Subtype /Image /Width 40 /Height 20 /ColorSpace /DeviceRGB /BitsPerComponent 8 " +
        entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    return o.document();
}

// A picture poppler cannot decode, or whose buffer it cannot have, is left out of a page it reports
// drawn: each such page fails its job in one line naming the page and why, and nothing is left queued;
// the same picture decoded and in bounds prints.
TEST_F(Print, APdfPageWithAPicturePopplerLeftOutIsRefused) {
    const std::string pixels(40 * 20 * 3, '\x40');
    std::vector<Bytef> packed(compressBound(uLong(pixels.size())));
    uLongf size = uLongf(packed.size());
    ASSERT_EQ(
        compress(packed.data(), &size, reinterpret_cast<const Bytef*>(pixels.data()), uLong(pixels.size())),
        Z_OK);
    const std::string flate(reinterpret_cast<const char*>(packed.data()), size);
    const std::string onPage = "200 0 0 100 10 10";
    writeFile(m.root() / "picture.pdf", pdfOfPicture("/Filter /FlateDecode", flate, onPage));
    struct Case {
        const char* file;
        std::string pdf;
        const char* pageMb; // the render's memory bound, or the shipped one
        std::string why;
    } cases[] = {
        {"broken.pdf", pdfOfPicture("/Filter /FlateDecode", std::string(300, 'Z'), onPage), nullptr,
         "Unknown compression method in flate stream"},
        {"cut.pdf", pdfOfPicture("/Filter /FlateDecode", flate.substr(0, flate.size() / 3), onPage), nullptr,
         "Unexpected end of file in flate stream"},
        // Scaled far past the page, its buffer is larger than poppler asks for at all.
        {"scaled.pdf", pdfOfPicture("/Filter /FlateDecode", flate, "4000000 0 0 4000000 -100 -100"), nullptr,
         "a part of the page needs a larger block than poppler can allocate: poppler left it out"},
        // Four pages wide, its scaled picture is more than the render may have beside the page's image.
        {"bounded.pdf", pdfOfPicture("/Filter /FlateDecode", flate, "1200 0 0 700 -400 -300"), "1",
         "out of memory: poppler left part of the page out"},
    };
    for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.pageMb)
            continue; // the sanitizer's own address space is larger than any bound
#endif
        const fs::path file = m.root() / c.file;
        writeFile(file, c.pdf);
        if (c.pageMb)
            setenv("VKR_PRINT_PAGE_MB", c.pageMb, 1);
        Result r = vkctl(m, {"print", file.string(), "--printer", "Lab"});
        unsetenv("VKR_PRINT_PAGE_MB");
        EXPECT_EQ(r.status, 1) << c.file;
        const std::string line = "page 1 (" + file.string() + " page 1) not printed: cannot render page 1: ";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(jobsInQueue(), 0u) << c.file;
        EXPECT_TRUE(spoolLeft().empty()) << c.file;
    }
    EXPECT_TRUE(pageCalls().empty());
    Result picture = vkctl(m, {"print", (m.root() / "picture.pdf").string(), "--printer", "Lab"});
    EXPECT_EQ(picture.status, 0) << picture.err;
    EXPECT_EQ(pageCalls().size(), 1u);
}

// Text drawn with an opaque background: the module hears the background as a fill of the DC's
// background colour before the glyphs, so the page paints it under them.
TEST_F(Print, OpaqueTextPaintsItsBackgroundUnderTheGlyphs) {
    HDC dc = CreateDCW(nullptr, u"Lab", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    DOCINFOW di{};
    di.cbSize = sizeof di;
    di.lpszDocName = u"opaque";
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    HFONT font = CreateFontW(-60, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"DejaVu Sans");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(255, 255, 0));
    SetTextColor(dc, RGB(0, 0, 255));
    EXPECT_TRUE(TextOutW(dc, 100, 100, u"Hi", 2));
    SetBkMode(dc, TRANSPARENT);
    EXPECT_TRUE(TextOutW(dc, 100, 300, u"Hi", 2));
    DeleteObject(SelectObject(dc, old));
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    SpoolWalk w = readBack(kept / "page-1-0.spl");
    EXPECT_TRUE(w.clean);
    const std::vector<uint8_t> want{0x62, 0x64, 0x31, 0x32, 0x33, 0x63, 0x23, 0x23, 0x23, 0x23, 0x14};
    EXPECT_EQ(w.types, want);
}

TEST_F(Print, BarcodeFontsOfTheQueueBecomeBarcodeRecords) {
    Result r =
        vkctl(m, {"barcode-font", "add", "--printer", "Lab", "--face", "Ship Code", "--type", "code128"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "barcode font 'Ship Code' added on Lab\n");
    r = vkctl(m, {"barcode-font", "add", "--printer", "Lab", "--face", "Ship Code", "--type", "qr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists on Lab (--replace to change it)"), std::string::npos) << r.err;
    EXPECT_EQ(vkctl(m, {"barcode-font", "add", "--printer", "Lab", "--face", "Square", "--type", "qr",
                        "--ecc", "H", "--module", "6"})
                  .status,
              0);
    r = vkctl(m, {"barcode-font", "add", "--printer", "Lab", "--face", "X", "--type", "morse"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown barcode type 'morse'; valid: upc-a,"), std::string::npos) << r.err;
    // Settings outside the dialog's ranges, or of another kind of symbol, are refused with no font added.
    const std::vector<std::vector<std::string>> refused = {
        {"--type", "code128", "--module", "2"},    {"--type", "code128", "--height", "1000"},
        {"--type", "code128", "--text", "left"},   {"--type", "qr", "--height", "50"},
        {"--type", "code128", "--ecc", "M"},       {"--type", "code128", "--rotation", "45"},
        {"--type", "qr", "--quiet-zone", "maybe"}, {"--type", "ean-13", "--minimize", "yes"},
    };
    for (const auto& extra : refused) {
        std::vector<std::string> a{"barcode-font", "add", "--printer", "Lab", "--face", "Bad"};
        a.insert(a.end(), extra.begin(), extra.end());
        r = vkctl(m, a);
        EXPECT_EQ(r.status, 2) << extra[1] << " " << extra[2] << ": " << r.err;
    }
    r = vkctl(m, {"barcode-font", "list", "--printer", "Lab"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> listed = lines(r.out);
    ASSERT_EQ(listed.size(), 2u) << r.out;
    EXPECT_EQ(listed[0].rfind("Ship Code\tcode128\t", 0), 0u) << listed[0];
    EXPECT_EQ(listed[1].rfind("Square\tqr\t", 0), 0u) << listed[1];

    writeFile(m.root() / "code.label", "vk-label 1\nsize 60mm 30mm\nbarcode 5mm 5mm 15mm face=\"ship code\" "
                                       "\"ABC-123\"\ntext 5mm 22mm \"ABC-123\"\n");
    r = vkctl(m, {"print", (m.root() / "code.label").string(), "--printer", "Lab"});
    ASSERT_EQ(r.status, 0) << r.err;
    SpoolWalk b = readBack(kept / "page-1-0.spl");
    EXPECT_TRUE(b.clean);
    EXPECT_TRUE(has(b.types, 0x21));
    EXPECT_TRUE(has(b.types, 0x23)); // the plain text below it
    // The job record carries the queue's barcode fonts.
    std::string rec = slurp(kept / "record.bin");
    uint32_t fonts = 0;
    std::memcpy(&fonts, rec.data() + 4560, 4);
    EXPECT_EQ(fonts, 2u);
    // Each entry carries the symbol's settings where the barcode objects read them: the model's defaults
    // (module 3 dots, bars 120 dots, text below, a quiet zone) unless the font asked for others.
    auto field = [&](int entry, size_t at, size_t width) {
        int32_t v = 0;
        std::memcpy(&v, rec.data() + 4564 + 136 * entry + at, width);
        return width == 2 ? int32_t(int16_t(v)) : v;
    };
    EXPECT_EQ(field(0, 0, 2), 1);          // linear
    EXPECT_EQ(field(0, 4, 4), 8);          // Code 128
    EXPECT_EQ(field(0, 88, 2), 2);         // text below the bars
    EXPECT_EQ(field(0, 92, 4), 3);         // module
    EXPECT_EQ(field(0, 96, 4), 120);       // bar height
    EXPECT_EQ(field(0, 112, 4), 1);        // quiet zone
    EXPECT_EQ(field(0, 120, 4), 0);        // Code 128 data given set by set
    EXPECT_EQ(field(0, 132, 4), 120 + 57); // the symbol with its text
    EXPECT_EQ(field(1, 0, 2), 2);          // two-dimensional
    EXPECT_EQ(field(1, 88, 4), 3);         // error correction H
    EXPECT_EQ(field(1, 92, 2), 2);         // model 2
    EXPECT_EQ(field(1, 100, 4), 6);        // module
    EXPECT_EQ(field(1, 104, 4), 1);        // quiet zone

    r = vkctl(m, {"barcode-font", "remove", "--printer", "Lab", "--face", "Square"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = vkctl(m, {"barcode-font", "remove", "--printer", "Lab", "--face", "Square"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no barcode font 'Square' on Lab"), std::string::npos) << r.err;
    EXPECT_EQ(lines(vkctl(m, {"barcode-font", "list", "--printer", "Lab"}).out).size(), 1u);
}

// Needs the driver's answers to DeviceCapabilitiesW and DocumentPropertiesW (its paper, media and
// resolution lists and its private DEVMODE, where the preview switch lives).
TEST_F(Print, OptionsShowInTheJobsDevmode) {
    Result r = vkctl(m, {"print", "--list-options", "--printer", "Lab"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = lines(r.out);
    // The first name of the line that starts with the list's name.
    auto first = [&](const std::string& list) {
        for (const std::string& line : l)
            if (line.rfind(list + ": ", 0) == 0) {
                std::string rest = line.substr(list.size() + 2);
                return rest.substr(0, rest.find(", "));
            }
        return std::string("(none)");
    };
    const std::string paper = first("paper"), quality = first("quality");
    ASSERT_NE(paper, "(none)");
    ASSERT_NE(quality, "(none)");
    // The listing's trial pages went through the engine too; only the job below counts.
    fs::remove(kept / "calls.log");
    ASSERT_EQ(vkctl(m, {"pause", "Lab"}).status, 0);
    writePng(m.root() / "red.png", 20, 10, 0xFFFF0000);
    // The driver holds a previewed job until the preview says print.
    auto held = std::async(std::launch::async, [&] {
        return vkctl(m, {"print", (m.root() / "red.png").string(), "--printer", "Lab", "--paper", paper,
                         "--quality", quality, "--orientation", "landscape", "--copies", "2", "--collate",
                         "--preview"});
    });
    const std::string preview = vkctltest::previewWindow(m, "red.png");
    EXPECT_TRUE(!preview.empty() && vkctltest::answerPreview(m, preview, true));
    r = held.get();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(calls()[0].find("preview=block"), std::string::npos) << calls()[0];
    ASSERT_EQ(jobsInQueue(), 1u);
    const std::vector<BYTE> job = lastJob();
    ASSERT_FALSE(job.empty());
    const DEVMODEW* d = reinterpret_cast<const JOB_INFO_2W*>(job.data())->pDevMode;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(d->dmCopies, 2);
    EXPECT_EQ(d->dmCollate, 1);
    EXPECT_EQ(std::to_string(d->dmPrintQuality) + "x" + std::to_string(d->dmYResolution), quality);
    r = vkctl(m, {"print", (m.root() / "red.png").string(), "--printer", "Lab", "--paper", "Nope"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown paper 'Nope'; valid: " + paper), std::string::npos) << r.err;
    EXPECT_EQ(jobsInQueue(), 1u) << "an unknown name makes no job";
}

// The media and quality asked for are the job's, alone or together: the driver takes both from its own
// selection, not from the public fields the caller set.
TEST_F(Print, MediaAndQualityShowInTheJobsDevmode) {
    ASSERT_EQ(vkctl(m, {"pause", "Lab"}).status, 0);
    writePng(m.root() / "red.png", 20, 10, 0xFFFF0000);
    const struct {
        std::vector<std::string> args;
        DWORD media; // the model's ids: 2000 plain paper, 2003 matte label (the queue's: its paper brings it)
        std::string quality;
    } cases[] = {
        {{"--media", "Matte Label"}, 2003, "360x360"}, // the queue's medium already, at its paper's quality
        {{"--media", "Matte Label", "--quality", "360x360"}, 2003, "360x360"},
        {{"--quality", "720x720", "--media", "Matte Label"}, 2003, "720x720"},
        {{"--quality", "360x360"}, 2003, "360x360"},
        {{"--media", "Plain Paper", "--quality", "360x360"}, 2000, "360x360"},
        {{"--paper", "4 x 6 in Label"}, 2003, "360x360"}, // a model paper brings matte label
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"print", (m.root() / "red.png").string(), "--printer", "Lab"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = vkctl(m, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<BYTE> job = lastJob();
        ASSERT_FALSE(job.empty());
        const DEVMODEW* d = reinterpret_cast<const JOB_INFO_2W*>(job.data())->pDevMode;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->dmMediaType, c.media) << c.args[1];
        EXPECT_EQ(std::to_string(d->dmPrintQuality) + "x" + std::to_string(d->dmYResolution), c.quality)
            << c.args[1];
    }
}

// The emulator's page is the paper fed: die-cut labels, the queue's default form, sit on a liner
// 2 mm wider on either side (28 dots at 360 dpi).
constexpr double kLinerSides = 2 * 28 / 360.0;

struct RoadCase {
    std::vector<std::string> args;
    size_t pages;
    double widthIn, lengthIn;
};

// `printer-sim serve` answering the "Sim" queue's SIM: port on the test machine.
class Emulator : public vkctltest::SimServer {
public:
    explicit Emulator(vkr::testing::Machine& m) : SimServer(withQueue(m), "vk1") {}

private:
    static vkr::testing::Machine& withQueue(vkr::testing::Machine& m) {
        Result r = vkctl(m, {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        EXPECT_EQ(r.status, 0) << r.err;
        return m;
    }
};

// Prints one case to the "Sim" queue and judges the emulator's pages by their size; answers the
// folder of the decoded job.
fs::path printAndJudge(vkr::testing::Machine& m, Emulator& sim, const RoadCase& c) {
    std::vector<std::string> args{"print", (m.root() / c.args[0]).string(), "--printer", "Sim"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    Result r = vkctl(m, args);
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    const std::string done = sim.line();
    EXPECT_NE(done.find(" complete pages " + std::to_string(c.pages) + " problems 0"), std::string::npos)
        << c.args[0] << ": " << done;
    const fs::path job = sim.jobFolder(done);
    const std::string summary = slurp(job / "summary.json");
    std::regex size(R"("size_inches": \{"width": ([0-9.]+), "length": ([0-9.]+))");
    size_t found = 0;
    for (std::sregex_iterator it(summary.begin(), summary.end(), size), end; it != end; ++it, ++found) {
        EXPECT_NEAR(std::stod((*it)[1]), c.widthIn + kLinerSides, 0.05) << c.args[0];
        EXPECT_NEAR(std::stod((*it)[2]), c.lengthIn, 0.05) << c.args[0];
    }
    EXPECT_EQ(found, c.pages) << c.args[0];
    return job;
}

// The whole road on the real job engine, band writer and render module, to the emulator serving the
// queue's port: each source's pages have the source's size, and three copies of a page are three pages.
TEST(PrintOnEmulator, PagesHaveTheSourcesSize) {
    vkr::testing::Machine m;
    Emulator sim(m);
    writePng(m.root() / "red.png", 400, 200, 0xFFFF0000); // 4.17 x 2.08 in at 96 dpi
    writeJpeg(m.root() / "ramp.jpg", 300, 150);           // 2 x 1 in at 150 dpi
    writePdf(m.root() / "three.pdf", 3);                  // 100 x 60 mm
    const RoadCase cases[] = {
        {{"red.png"}, 1, 400 / 96.0, 200 / 96.0},
        {{"ramp.jpg"}, 1, 2, 1},
        {{"three.pdf"}, 3, 100 / 25.4, 60 / 25.4},
        {{"red.png", "--copies", "3"}, 3, 400 / 96.0, 200 / 96.0},
    };
    for (const RoadCase& c : cases)
        printAndJudge(m, sim, c);
}

// What a decoder prints for a page image.
std::string decoded(const std::string& cmd) {
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            text += buf;
        pclose(p);
    }
    return text;
}

// The first page's resolution in a decoded job's summary, as "XxY".
std::string resolutionOf(const std::string& summary) {
    const std::regex resolution(R"("resolution": \{"horizontal": ([0-9]+), "vertical": ([0-9]+)\})");
    std::smatch r;
    return std::regex_search(summary, r, resolution) ? r[1].str() + "x" + r[2].str() : "(none)";
}

// Prints red.png to the emulator at the media and quality given and answers the page's resolution.
std::string printedResolution(vkr::testing::Machine& m, Emulator& sim, const char* media, const char* quality) {
    std::vector<std::string> args{"red.png", "--quality", quality};
    if (media)
        args.insert(args.end(), {"--media", media});
    const fs::path job = printAndJudge(m, sim, {args, 1, 400 / 96.0, 200 / 96.0});
    return resolutionOf(slurp(job / "summary.json"));
}

// The quality chosen is the resolution the page is printed at, end to end, and the page keeps its size.
TEST(PrintOnEmulator, QualityIsThePagesResolution) {
    vkr::testing::Machine m;
    Emulator sim(m);
    writePng(m.root() / "red.png", 400, 200, 0xFFFF0000);
    const struct {
        const char *media, *quality;
    } cases[] = {{"Matte Label", "720x360"}, {"Matte Label", "360x360"}, {nullptr, "360x360"}, {nullptr, "720x360"}};
    for (const auto& c : cases)
        EXPECT_EQ(printedResolution(m, sim, c.media, c.quality), c.quality) << (c.media ? c.media : "");
    // Plain paper has no fine modes: refused before any job, not printed at another quality.
    Result r = vkctl(m, {"print", (m.root() / "red.png").string(), "--printer", "Sim", "--media", "Plain Paper",
                         "--quality", "720x360"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("quality '720x360' is not offered for media 'Plain Paper'"), std::string::npos) << r.err;
    // A named paper brings its own medium and quality with it: what it undoes is refused before any job,
    // never printed otherwise.
    const struct {
        const char *media, *quality, *message;
    } undone[] = {{"Glossy Label", "720x360", "media 'Glossy Label' is not kept with paper '4 x 6 in Label'"},
                  {"Matte Label", "720x360", "quality '720x360' is not kept with paper '4 x 6 in Label'"}};
    for (const auto& c : undone) {
        r = vkctl(m, {"print", (m.root() / "red.png").string(), "--printer", "Sim", "--paper",
                      "4 x 6 in Label", "--media", c.media, "--quality", c.quality});
        EXPECT_EQ(r.status, 2) << c.media;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    for (size_t at = 0; at < list.size();) {
        const size_t comma = list.find(", ", at);
        out.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? list.size() : comma + 2;
    }
    return out;
}

// Every medium the "Sim" queue's driver names, printable or not.
std::vector<std::string> driverMedia() {
    std::vector<std::string> out;
    const int n = DeviceCapabilitiesW(u"Sim", nullptr, DC_MEDIATYPENAMES, nullptr, nullptr);
    std::vector<WCHAR> buf(size_t(std::max(n, 0)) * 64 + 1, 0);
    if (n <= 0 || DeviceCapabilitiesW(u"Sim", nullptr, DC_MEDIATYPENAMES, buf.data(), nullptr) != n)
        return out;
    for (int i = 0; i < n; ++i)
        out.push_back(vkr::toUtf8(std::u16string(buf.data() + size_t(i) * 64)));
    return out;
}

// What `--list-options` offers: the papers with what each brings, the media with their qualities.
struct Offered {
    std::vector<std::string> papers, media, qualities;
    std::map<std::string, std::pair<std::string, std::string>> paperBrings; // paper: medium, quality
    std::map<std::string, std::vector<std::string>> mediumQualities;
};

Offered offered(vkr::testing::Machine& m) {
    Result r = vkctl(m, {"print", "--list-options", "--printer", "Sim"});
    EXPECT_EQ(r.status, 0) << r.err;
    Offered o;
    std::istringstream in(r.out);
    std::smatch g;
    const std::regex brings(R"(  (.+): on (.+) at ([0-9]+x[0-9]+), whatever --media and --quality say)");
    const std::regex differs(R"(  quality on (.+): (.+))");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("paper: ", 0) == 0)
            o.papers = split(line.substr(7));
        else if (line.rfind("media: ", 0) == 0)
            o.media = split(line.substr(7));
        else if (line.rfind("quality: ", 0) == 0)
            o.qualities = split(line.substr(9));
        else if (std::regex_match(line, g, brings))
            for (const std::string& p : g[1] == "every named paper" ? o.papers : split(g[1]))
                o.paperBrings[p] = {g[2], g[3]};
        else if (std::regex_match(line, g, differs))
            for (const std::string& medium : split(g[1]))
                o.mediumQualities[medium] = split(g[2]);
    }
    for (const std::string& medium : o.media)
        o.mediumQualities.emplace(medium, o.qualities);
    return o;
}

// red.png printed with the options to the emulator: the decoded page's resolution, or "refused: " and
// the reason; a refused job reaches no printer.
std::string printedAs(vkr::testing::Machine& m, Emulator& sim, const std::vector<std::string>& options) {
    std::vector<std::string> args{"print", (m.root() / "red.png").string(), "--printer", "Sim"};
    args.insert(args.end(), options.begin(), options.end());
    Result r = vkctl(m, args);
    if (r.status != 0)
        return "refused: " + r.err;
    return resolutionOf(sim.summary(sim.line()));
}

// Every medium and quality `--list-options` offers prints at the resolution it offers, as the emulator
// decodes the printer data; every other combination is refused in words, never printed at another
// resolution. One quality a test, so that the three run side by side.
void everyMediumPrintsAtItsResolutionOrIsRefused(const char* quality) {
    vkr::testing::Machine m;
    Emulator sim(m);
    writePng(m.root() / "red.png", 40, 20, 0xFFFF0000);
    const Offered o = offered(m);
    ASSERT_FALSE(o.media.empty());
    ASSERT_FALSE(o.qualities.empty());
    const std::vector<std::string> media = driverMedia();
    ASSERT_GE(media.size(), o.media.size());
    for (const std::string& medium : media) {
        const auto q = o.mediumQualities.find(medium);
        const bool offer = q != o.mediumQualities.end() &&
                           std::find(q->second.begin(), q->second.end(), quality) != q->second.end();
        const std::string got = printedAs(m, sim, {"--media", medium, "--quality", quality});
        if (offer) {
            EXPECT_EQ(got, quality) << medium;
        } else {
            // In words: the medium and quality the driver's rules refuse, or the page its job road does.
            EXPECT_EQ(got.rfind("refused: vkctl print: ", 0), 0u) << medium << " " << quality << ": " << got;
            EXPECT_TRUE(got.find("quality '" + std::string(quality) + "' is not offered for media '" + medium +
                                 "'") != std::string::npos ||
                        got.find("page 1 (" + (m.root() / "red.png").string() + ") not printed: ") !=
                            std::string::npos)
                << got;
        }
    }
}

TEST(PrintOnEmulator, EveryOfferedQualityPrintsAtItsResolution) {
    everyMediumPrintsAtItsResolutionOrIsRefused("360x360");
}
TEST(PrintOnEmulator, EveryOfferedQualityPrintsAtItsResolution720x360) {
    everyMediumPrintsAtItsResolutionOrIsRefused("720x360");
}
TEST(PrintOnEmulator, EveryOfferedQualityPrintsAtItsResolution720x720) {
    everyMediumPrintsAtItsResolutionOrIsRefused("720x720");
}

// A machine with the emulator's queue, red.png and what `--list-options` offers there.
struct PapersOnEmulator {
    vkr::testing::Machine m;
    Emulator sim{m};
    const Offered o = [this] {
        writePng(m.root() / "red.png", 40, 20, 0xFFFF0000);
        return offered(m);
    }();
};

// A named paper prints at the quality it brings, and refuses a medium it undoes before any job. The
// papers in four groups (every fourth from `first`) and the refusal in tests of their own, so that they
// run side by side.
void everyFourthPaperPrintsAtTheQualityItBrings(size_t first) {
    PapersOnEmulator run;
    auto& [m, sim, o] = run;
    ASSERT_FALSE(o.media.empty());
    ASSERT_FALSE(o.papers.empty());
    for (size_t i = first; i < o.papers.size(); i += 4) {
        const std::string& paper = o.papers[i];
        const auto b = o.paperBrings.find(paper);
        ASSERT_NE(b, o.paperBrings.end()) << paper;
        EXPECT_EQ(printedAs(m, sim, {"--paper", paper, "--quality", b->second.second}), b->second.second) << paper;
    }
}

TEST(PrintOnEmulator, EveryOfferedPaperPrintsAtTheQualityItBrings) { everyFourthPaperPrintsAtTheQualityItBrings(0); }
TEST(PrintOnEmulator, EveryOfferedPaperPrintsAtTheQualityItBringsSecondGroup) {
    everyFourthPaperPrintsAtTheQualityItBrings(1);
}
TEST(PrintOnEmulator, EveryOfferedPaperPrintsAtTheQualityItBringsThirdGroup) {
    everyFourthPaperPrintsAtTheQualityItBrings(2);
}
TEST(PrintOnEmulator, EveryOfferedPaperPrintsAtTheQualityItBringsFourthGroup) {
    everyFourthPaperPrintsAtTheQualityItBrings(3);
}

TEST(PrintOnEmulator, EveryOfferedPaperRefusesAMediumItUndoes) {
    PapersOnEmulator run;
    auto& [m, sim, o] = run;
    ASSERT_FALSE(o.media.empty());
    ASSERT_FALSE(o.papers.empty());
    const std::string paper = o.papers.back(), brought = o.paperBrings.at(paper).first;
    const auto other = std::find_if(o.media.begin(), o.media.end(), [&](const std::string& x) { return x != brought; });
    ASSERT_NE(other, o.media.end());
    const std::string got = printedAs(m, sim, {"--paper", paper, "--media", *other});
    EXPECT_NE(got.find("media '" + *other + "' is not kept with paper '" + paper + "'"), std::string::npos) << got;
}

// The driver keeps its 720 x 720 mode, but the band writer's raster modes have rows of 360 lines an inch
// only, so the job road refuses the page: the one line says which quality and medium do not print and
// which qualities do, and the queue prints the next job as it should.
TEST(PrintOnEmulator, FinestQualityIsRefusedNamingItsSettings) {
    vkr::testing::Machine m;
    Emulator sim(m);
    writePng(m.root() / "red.png", 400, 200, 0xFFFF0000);
    for (const char* media : {"Matte Label", "Glossy Label"}) {
        Result r = vkctl(m, {"print", (m.root() / "red.png").string(), "--printer", "Sim", "--media", media,
                             "--quality", "720x720"});
        EXPECT_EQ(r.status, 2) << media;
        EXPECT_EQ(
            r.err,
            "vkctl print: page 1 (" + (m.root() / "red.png").string() +
                ") not printed: quality 720x720 does not print on media '" + media +
                "' on printer 'Sim' (valid: 360x360, 720x360): the printer driver refused it (error 31)\n")
            << media;
    }
    EXPECT_EQ(printedResolution(m, sim, "Matte Label", "720x360"), "720x360");
}

// A shipping label with every kind of item, its Code 128 in a barcode font of the queue, printed to
// the emulator; answers the page image.
fs::path printShippingLabel(vkr::testing::Machine& m, Emulator& sim) {
    Result r = vkctl(m, {"barcode-font", "add", "--printer", "Sim", "--face", "Ship Code", "--type",
                         "code128", "--module", "4", "--height", "160", "--minimize", "yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    writePng(m.root() / "logo.png", 40, 40, 0xFF0000FF);
    writeFile(m.root() / "ship.label", "vk-label 1\nsize 100mm 50mm\n"
                                       "text 5mm 3mm \"Orvex\" size=12pt bold colour=#cc0000\n"
                                       "box 2mm 2mm 96mm 46mm\n"
                                       "line 5mm 10mm 95mm 10mm width=0.3mm\n"
                                       "image 75mm 14mm 20mm 20mm logo.png\n"
                                       "barcode 8mm 14mm 12mm face=\"Ship Code\" \"VK-4711\"\n");
    return printAndJudge(m, sim, {{"ship.label"}, 1, 100 / 25.4, 50 / 25.4}) / "page-001.png";
}

// Label files print whole and with their size: an 80 x 40 mm label is 567 lines, whose render surface
// ends in a border that no band of the page reaches. Every band reaches the page where it belongs: the
// picture in the middle of the shipping label and the box's bottom edge come out where they were drawn,
// and decoders read its barcode off the emulator's page.
TEST(PrintOnEmulator, LabelFilesHaveTheirSizeTheirItemsAndAReadableBarcode) {
    vkr::testing::Machine m;
    Emulator sim(m);
    writeFile(m.root() / "tag.label", "vk-label 1\nsize 80mm 40mm\ntext 5mm 5mm \"tag\" size=20pt\n"
                                      "box 2mm 2mm 76mm 36mm\n");
    printAndJudge(m, sim, {{"tag.label"}, 1, 80 / 25.4, 40 / 25.4});

    const fs::path page = printShippingLabel(m, sim);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(vkr::png::read(page, w, h, px)) << page;
    // The page image is the paper fed: the label, 28 dots of liner either side.
    const double dots = 360 / 25.4;
    auto at = [&](double xMm, double yMm) {
        const int x = int(28 + xMm * dots), y = int(yMm * dots);
        return x >= 0 && x < w && y >= 0 && y < h ? px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF : 0u;
    };
    auto blue = [](uint32_t c) { return (c & 0xFF) > 0x60 && ((c >> 16) & 0xFF) < 0x40; };
    EXPECT_TRUE(blue(at(85, 24))) << std::hex << at(85, 24); // the picture's middle
    EXPECT_EQ(at(60, 30), 0xFFFFFFu);                        // nothing was drawn here
    // Within the 3 mm by which the emulator may still place this print mode's first line above the paper.
    int inked = 0;
    for (double y = 44.6; y <= 48.6; y += 0.1)
        inked += (at(50, y) & 0xFF) < 0x80;
    EXPECT_GT(inked, 0) << "the box's bottom edge";
    // The Code 128 reads as it was given.
    EXPECT_EQ(decoded("zbarimg -q --raw -Sdisable -Scode128.enable " + page.string()), "VK-4711\n");
    EXPECT_EQ(decoded("ZXingReader -bytes -format Code128 " + page.string() + " 2>/dev/null"), "VK-4711");
}

// A barcode that cannot be drawn fails its job with the barcode named, instead of a blank label with exit
// 0; nothing reaches the printer and nothing stays queued, and a label whose barcodes fit still prints.
TEST(PrintOnEmulator, BarcodesThatDoNotFitFailTheJobNamingThem) {
    vkr::testing::Machine m;
    Emulator sim(m);
    for (const std::vector<std::string>& font :
         {std::vector<std::string>{"--face", "Long Code", "--type", "code128", "--module", "4"},
          std::vector<std::string>{"--face", "Big QR", "--type", "qr", "--module", "6"}}) {
        std::vector<std::string> add{"barcode-font", "add", "--printer", "Sim"};
        add.insert(add.end(), font.begin(), font.end());
        ASSERT_EQ(vkctl(m, add).status, 0);
    }
    std::string digits, letters(3000, 'A');
    for (int i = 0; i < 6; ++i)
        digits += "1234567890";
    const struct {
        std::string label, message;
    } cases[] = {
        {"size 2in 1in\nbarcode 2mm 2mm 8mm face=\"Long Code\" \"" + digits + "\"\n",
         "barcode 'Long Code' of 60 digits (line 3) does not fit the label"},
        {"size 1in 1in\nbarcode 2mm 2mm 8mm face=\"Big QR\" \"" + letters + "\"\n",
         "barcode 'Big QR' of 3000 characters (line 3) does not fit the label"},
        {"size 2in 1in\nbarcode 2mm 2mm 8mm face=\"Big QR\" \"ABC\"\nbarcode 2mm 14mm 8mm face=\"Long Code\" \"" +
             digits + "\"\n",
         "a barcode does not fit the label: one of 'Big QR' of 3 characters (line 3), 'Long Code' of 60 digits "
         "(line 4)"},
    };
    for (const auto& c : cases) {
        writeFile(m.root() / "bad.label", "vk-label 1\n" + c.label);
        Result r = vkctl(m, {"print", (m.root() / "bad.label").string(), "--printer", "Sim"});
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_NE(r.err.find("page 1 (" + (m.root() / "bad.label").string() + ") not printed: " + c.message),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(vkctl(m, {"jobs"}).out, "");
    writeFile(m.root() / "good.label", "vk-label 1\nsize 2in 1in\nbarcode 2mm 2mm 8mm face=\"Big QR\" \"ABC\"\n");
    printAndJudge(m, sim, {{"good.label"}, 1, 2, 1});
}

// A label is fed with the gap after it, so the page the printer is asked for is the label and its gap:
// the longest label the driver takes leaves room for it. A page longer than that is refused before any
// job, naming what the printer takes, and the longest one taken prints whole on the emulator.
TEST(PrintOnEmulator, PagesLongerThanThePrinterTakesAreRefusedBeforeAnyJob) {
    vkr::testing::Machine m;
    Emulator sim(m);
    writeJpeg(m.root() / "onedpi.jpg", 2, 36, 1);
    const struct {
        std::string file, label;
        double lengthIn;
    } cases[] = {
        {"long.label", "vk-label 1\nsize 2in 35.9in\ntext 1mm 2mm \"long\"\n", 35.9},
        {"edge.label", "vk-label 1\nsize 2in 36in\ntext 1mm 2mm \"edge\"\n", 36},
        {"onedpi.jpg", "", 36},
    };
    std::string most;
    for (const auto& c : cases) {
        if (!c.label.empty())
            writeFile(m.root() / c.file, c.label);
        // At its actual size: a picture would be fitted onto the default medium otherwise.
        Result r = vkctl(m, {"print", (m.root() / c.file).string(), "--printer", "Sim", "--fit", "actual"});
        EXPECT_EQ(r.status, 1) << c.file << ": " << r.err;
        char length[16];
        std::snprintf(length, sizeof length, "%.2f", c.lengthIn);
        const std::string head = (m.root() / c.file).string() + ": a page of 2.00 x " + length +
                                 " inches is larger than printer 'Sim' takes (at most 2.00 x ";
        ASSERT_NE(r.err.find(head), std::string::npos) << r.err;
        most = r.err.substr(r.err.find(head) + head.size());
        most = most.substr(0, most.find(' '));
        EXPECT_LT(std::stod(most), 36 - 0.1) << r.err;
    }
    EXPECT_EQ(vkctl(m, {"jobs"}).out, "");
    writeFile(m.root() / "longest.label", "vk-label 1\nsize 2in " + most + "in\ntext 1mm 2mm \"longest\"\n");
    printAndJudge(m, sim, {{"longest.label"}, 1, 2, std::stod(most)});
}

// Two-dimensional symbols in barcode fonts added with the model's defaults, or with a module and a
// rotation of their own, print and read back off the emulator's page.
TEST(PrintOnEmulator, MatrixSymbolsReadBack) {
    vkr::testing::Machine m;
    Emulator sim(m);
    struct Case {
        const char* face;
        std::vector<std::string> font;
        std::string data;
    };
    const Case cases[] = {
        {"DM", {"--type", "datamatrix"}, "VK-4711 datamatrix"},
        {"DM rect", {"--type", "265"}, "VK-4711"},
        {"DM turned", {"--type", "datamatrix", "--module", "6", "--rotation", "90"}, "https://example.com/vk"},
        {"Aztec", {"--type", "aztec"}, "VK-4711 aztec"},
        {"Aztec turned", {"--type", "aztec", "--module", "5", "--rotation", "270"}, "https://example.com/vk"},
        {"QR", {"--type", "qr"}, "VK-4711 qr"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        std::vector<std::string> add{"barcode-font", "add", "--printer", "Sim", "--face", c.face};
        add.insert(add.end(), c.font.begin(), c.font.end());
        Result r = vkctl(m, add);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string label = "matrix" + std::to_string(++n) + ".label";
        writeFile(m.root() / label, "vk-label 1\nsize 60mm 40mm\nbarcode 10mm 8mm 3mm face=\"" +
                                         std::string(c.face) + "\" \"" + c.data + "\"\n");
        const fs::path page = printAndJudge(m, sim, {{label}, 1, 60 / 25.4, 40 / 25.4}) / "page-001.png";
        // ZXing finds a small symbol on a large empty page only once it is cut out with a margin.
        const fs::path cut = m.root() / "symbol.png";
        ASSERT_EQ(std::system(("convert " + page.string() + " -trim +repage -bordercolor white -border 16 " +
                               cut.string())
                                  .c_str()),
                  0);
        EXPECT_EQ(decoded("ZXingReader -bytes " + cut.string() + " 2>/dev/null"), c.data);
    }
}

} // namespace
