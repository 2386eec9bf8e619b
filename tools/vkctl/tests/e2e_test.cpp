// The whole print road as a user drives it: vkctl print on a machine whose queue prints to the printer
// emulator through the real graphics module, job engine, band writer, halftoner and raster stage; the
// emulator's decoded pages are judged by what they show and by outside decoders.
#include "sim_server.h"
#include "vkctl_run.h"

#include "vkr/png.h"
#include "vkr/testing/machine.h"
#include "vkr/win/spooler.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::SimServer;
using vkctltest::slurp;
using vkctltest::vkctl;

std::string outputOf(const std::string& cmd) {
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            text += buf;
        pclose(p);
    }
    return text;
}

// A queue "Sim" on SIM:e2e of a fresh machine; its emulator is started by each test as it needs.
class Road : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = vkctl(m, {"setup", "--printer", "Sim", "--port", "SIM:e2e"});
        ASSERT_EQ(r.status, 0) << r.err;
        spool = m.path(u"C:\\Windows\\System32\\spool\\PRINTERS");
    }
    Result print(std::vector<std::string> args) {
        args.insert(args.begin(), "print");
        args.insert(args.end(), {"--printer", "Sim"});
        return vkctl(m, args);
    }
    void addFont(const std::string& face, std::vector<std::string> settings) {
        std::vector<std::string> a{"barcode-font", "add", "--printer", "Sim", "--face", face};
        a.insert(a.end(), settings.begin(), settings.end());
        Result r = vkctl(m, a);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The queue's jobs as vkctl lists them, a line each.
    std::string jobs() { return vkctl(m, {"jobs"}).out; }
    size_t spoolFiles() const {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(spool, ec))
            n += e.is_regular_file();
        return n;
    }
    vkr::testing::Machine m;
    fs::path spool;
};

// The demo's label with an EAN-13 below its Code 128 and QR Code: every symbol reads back off the
// emulator's page, by zbarimg and by ZXing, as exactly the data given.
TEST_F(Road, TheDemoLabelsSymbolsReadBackExactly) {
    const fs::path demo = vkr::testing::outDir() / "demo";
    fs::copy_file(demo / "photo.jpg", m.root() / "photo.jpg");
    std::string label = slurp(demo / "label.vkl");
    ASSERT_FALSE(label.empty()) << demo;
    // A QR Code whose data, drawn as text, would reach past the label's edge.
    label += "barcode 8mm 125mm 8mm face=\"Demo EAN\" \"4006381333931\"\n"
             "barcode 40mm 125mm 8mm face=\"Demo QR\" \"https://example.com/vk-r2200/labels\"\n";
    std::ofstream(m.root() / "label.vkl") << label;
    addFont("Demo Code 128", {"--type", "code128", "--module", "4", "--height", "160", "--minimize", "yes"});
    addFont("Demo QR", {"--type", "qr", "--module", "6", "--ecc", "M"});
    addFont("Demo EAN", {"--type", "ean-13", "--module", "4", "--height", "200"});
    SimServer sim(m, "e2e");
    Result r = print({(m.root() / "label.vkl").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string done = sim.line();
    ASSERT_NE(done.find(" complete pages 1 problems 0"), std::string::npos) << done;
    const std::string page = (sim.jobFolder(done) / "page-001.png").string();
    struct Symbol {
        const char *zbar, *zxing, *data;
    } const symbols[] = {
        {"code128", "Code128", "VK-R2200-DEMO"},
        {"ean13", "EAN-13", "4006381333931"},
    };
    for (const Symbol& s : symbols) {
        EXPECT_EQ(outputOf("zbarimg -q --raw -Sdisable -S" + std::string(s.zbar) + ".enable " + page),
                  s.data + std::string("\n"))
            << s.zbar << " on " << page << "\n"
            << sim.summary(done);
        EXPECT_EQ(outputOf("ZXingReader -bytes -format " + std::string(s.zxing) + " " + page + " 2>/dev/null"),
                  s.data)
            << s.zxing << " on " << page;
    }
    // Both QR Codes, by ZXing; zbarimg joins in once the symbol is drawn with the font's module
    // (Road.DISABLED_QrCodeHasTheFontsModuleAndAllItsData).
    const std::string qr = outputOf("ZXingReader -format QRCode " + page + " 2>/dev/null");
    std::set<std::string> texts;
    const std::regex text(R"re(Text:\s+"([^"]*)")re");
    for (std::sregex_iterator it(qr.begin(), qr.end(), text), end; it != end; ++it)
        texts.insert((*it)[1]);
    EXPECT_EQ(texts, (std::set<std::string>{"VK-R2200", "https://example.com/vk-r2200/labels"})) << qr;
}

// A QR Code takes the module its font gives (6 dots) and as many modules as its data needs. Waits for
// the barcode objects: the symbol comes out with one dot a module, which zbarimg does not read.
TEST_F(Road, DISABLED_QrCodeHasTheFontsModuleAndAllItsData) {
    const std::string data = "https://example.com/vk-r2200";
    std::ofstream(m.root() / "qr.label") << "vk-label 1\nsize 60mm 60mm\nbarcode 5mm 5mm 5mm face=Square \""
                                         << data << "\"\n";
    addFont("Square", {"--type", "qr", "--module", "6", "--ecc", "M"});
    SimServer sim(m, "e2e");
    Result r = print({(m.root() / "qr.label").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string done = sim.line();
    const std::string page = (sim.jobFolder(done) / "page-001.png").string();
    EXPECT_EQ(outputOf("zbarimg -q --raw -Sdisable -Sqrcode.enable " + page), data + "\n");
    EXPECT_EQ(outputOf("ZXingReader -bytes -format QRCode " + page + " 2>/dev/null"), data);
    // Version 3 (29 modules) holds 28 bytes at level M.
    const std::string found = outputOf("ZXingReader -format QRCode " + page + " 2>/dev/null");
    std::smatch corners;
    ASSERT_TRUE(std::regex_search(found, corners, std::regex(R"(Position:\s+(\d+)x\d+ (\d+)x)"))) << found;
    EXPECT_NEAR(std::stoi(corners[2]) - std::stoi(corners[1]), 29 * 6, 12) << found;
}

// A page per PDF page, known by where its box stands: in order, copies collated or not, and a range.
TEST_F(Road, PdfPagesComeInOrderWithTheirCopies) {
    const double w = 100 / 25.4 * 72, h = 60 / 25.4 * 72, mm = 72 / 25.4;
    cairo_surface_t* s = cairo_pdf_surface_create((m.root() / "three.pdf").c_str(), w, h);
    cairo_t* cr = cairo_create(s);
    for (int i = 0; i < 3; ++i) {
        cairo_rectangle(cr, (10 + 30 * i) * mm, 20 * mm, 20 * mm, 20 * mm);
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);

    // Which of the three places is inked: the page's number, 0 for none or several.
    auto pageNumber = [](const fs::path& png) {
        int pw = 0, ph = 0;
        std::vector<uint32_t> px;
        if (!vkr::png::read(png, pw, ph, px))
            return -1;
        int found = 0;
        for (int i = 0; i < 3; ++i) {
            // The paper carries 28 dots of liner on either side of the label.
            const int x = int(28 + (20 + 30 * i) * 360 / 25.4), y = int(30 * 360 / 25.4);
            if (x < pw && y < ph && (px[size_t(y) * size_t(pw) + size_t(x)] & 0xFF) < 0x60)
                found = found ? 0 : i + 1;
        }
        return found;
    };
    struct Case {
        std::vector<std::string> options;
        std::vector<int> pages;
    } const cases[] = {
        {{}, {1, 2, 3}},
        {{"--copies", "2", "--collate"}, {1, 2, 3, 1, 2, 3}},
        {{"--copies", "2"}, {1, 1, 2, 2, 3, 3}},
        {{"--pages", "2-3"}, {2, 3}},
    };
    SimServer sim(m, "e2e");
    std::regex copies(R"("number": (\d+), "offset": \d+, "refused": \w+, "ejected": \w+, "copies": (\d+))");
    for (const Case& c : cases) {
        std::vector<std::string> args{(m.root() / "three.pdf").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = print(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string done = sim.line();
        const std::string summary = sim.summary(done);
        EXPECT_NE(done.find(" problems 0"), std::string::npos) << done;
        // Each page the printer took, as often as the summary says it printed it.
        std::vector<int> seen;
        for (std::sregex_iterator it(summary.begin(), summary.end(), copies), end; it != end; ++it) {
            char name[32];
            std::snprintf(name, sizeof name, "page-%03d.png", std::stoi((*it)[1]));
            const int n = pageNumber(sim.jobFolder(done) / name);
            for (int k = 0; k < std::stoi((*it)[2]); ++k)
                seen.push_back(n);
        }
        EXPECT_EQ(seen, c.pages) << (c.options.empty() ? "" : c.options[0]) << "\n" << summary;
    }
}

// A port that fails never counts as printed: vkctl names it and the job stays, failed, with the reason;
// restarted once the emulator runs, it prints once.
TEST_F(Road, AFailedPortLeavesTheJobQueuedUntilItIsRestarted) {
    std::ofstream(m.root() / "one.label") << "vk-label 1\nsize 50mm 30mm\nbox 2mm 2mm 46mm 26mm\n";
    Result r = print({(m.root() / "one.label").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed and stays in the queue: SIM:e2e:"), std::string::npos) << r.err;
    std::string queued = jobs();
    EXPECT_NE(queued.find("\terror\tSIM:e2e: "), std::string::npos) << queued;

    SimServer sim(m, "e2e");
    HANDLE p = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &p, nullptr));
    const DWORD id = DWORD(std::stoul(queued));
    EXPECT_TRUE(SetJobW(p, id, 0, nullptr, JOB_CONTROL_RESTART));
    ClosePrinter(p);
    const std::string done = sim.line();
    EXPECT_NE(done.find("job-0001 complete pages 1 problems 0"), std::string::npos) << done;
    EXPECT_EQ(jobs(), "");
    sim.stop();
    EXPECT_EQ(sim.line(), "") << "the job went to the printer once";
    EXPECT_FALSE(fs::exists(sim.out() / "job-0002"));
}

// An emulator that dies mid-job fails the job as a missing one does, and reports the job incomplete.
TEST_F(Road, AnEmulatorDyingMidJobFailsTheJob) {
    std::ofstream(m.root() / "one.label") << "vk-label 1\nsize 50mm 30mm\nbox 2mm 2mm 46mm 26mm\n";
    SimServer sim(m, "e2e", {"--drop-after", "4000"});
    Result r = print({(m.root() / "one.label").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed and stays in the queue: SIM:e2e:"), std::string::npos) << r.err;
    EXPECT_NE(jobs().find("\terror\tSIM:e2e: "), std::string::npos);
    const std::string done = sim.line();
    EXPECT_NE(done.find("(dropped)"), std::string::npos) << done;
    EXPECT_NE(sim.summary(done).find("\"complete\": false"), std::string::npos) << sim.summary(done);
}

// A FILE: port in a folder that is not there names the folder; a job engine that cannot start names
// the job engine and leaves neither a job nor a spool file.
TEST_F(Road, PortsAndEnginesThatCannotWorkAreNamed) {
    std::ofstream(m.root() / "one.label") << "vk-label 1\nsize 50mm 30mm\nbox 2mm 2mm 46mm 26mm\n";
    const fs::path missing = m.root() / "no" / "such";
    ASSERT_EQ(vkctl(m, {"setup", "--printer", "Lost", "--port", "FILE:" + (missing / "out.prn").string()}).status,
              0);
    Result r = vkctl(m, {"print", (m.root() / "one.label").string(), "--printer", "Lost"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(missing.string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(missing));

    const fs::path ini = m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3") / "VKR2200.INI";
    std::string text = slurp(ini);
    std::ofstream(ini, std::ios::binary) << std::regex_replace(text, std::regex("\nOXAUDF0164=[^\r\n]*"), "");
    const std::string before = jobs();
    const size_t files = spoolFiles();
    r = print({(m.root() / "one.label").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the job engine"), std::string::npos) << r.err;
    EXPECT_EQ(jobs(), before);
    EXPECT_EQ(spoolFiles(), files);
}

} // namespace
