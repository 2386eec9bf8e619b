// The whole print road as a user drives it: vkctl print on a machine whose queue prints to the printer
// emulator through the real graphics module, job engine, band writer, halftoner and raster stage; the
// emulator's decoded pages are judged by what they show and by outside decoders.
#include "sim_server.h"
#include "spy_records.h"
#include "vkctl_run.h"

#include "vkr/png.h"
#include "vkr/testing/machine.h"
#include "vkr/win/spooler.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <lcms2.h>
// The platform layer has its own INT32; libjpeg need not declare one.
#define XMD_H
#include <jpeglib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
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
    // Both QR Codes, by ZXing (zbarimg reads a QR Code alone: Road.QrCodeHasTheFontsModuleAndAllItsData).
    const std::string qr = outputOf("ZXingReader -format QRCode " + page + " 2>/dev/null");
    std::set<std::string> texts;
    const std::regex text(R"re(Text:\s+"([^"]*)")re");
    for (std::sregex_iterator it(qr.begin(), qr.end(), text), end; it != end; ++it)
        texts.insert((*it)[1]);
    EXPECT_EQ(texts, (std::set<std::string>{"VK-R2200", "https://example.com/vk-r2200/labels"})) << qr;
}

// A QR Code takes the module its font gives (6 dots) and as many modules as its data needs.
TEST_F(Road, QrCodeHasTheFontsModuleAndAllItsData) {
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

// The judged test page at 360 dpi: patches of the primaries and secondaries, a grey ramp, fine lines
// and text, 3 x 2 inches.
constexpr int kPageW = 1080, kPageH = 720, kCell = 8;
struct Patch {
    int x, y, w, h;
    double r, g, b;
    std::vector<const char*> inks; // the planes it prints with
};
const std::vector<Patch>& patches() {
    static const std::vector<Patch> p = {
        {40, 40, 128, 200, 0, 1, 1, {"cyan"}},
        {184, 40, 128, 200, 1, 0, 1, {"magenta"}},
        {328, 40, 128, 200, 1, 1, 0, {"yellow"}},
        {472, 40, 128, 200, 0, 0, 0, {"black"}},
        {616, 40, 128, 200, 1, 0, 0, {"magenta", "yellow"}},
        {760, 40, 128, 200, 0, 1, 0, {"cyan", "yellow"}},
        {904, 40, 128, 200, 0, 0, 1, {"cyan", "magenta"}},
    };
    return p;
}

std::vector<uint32_t> drawTestPage() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPageW, kPageH);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const Patch& p : patches()) {
        cairo_set_source_rgb(cr, p.r, p.g, p.b);
        cairo_rectangle(cr, p.x, p.y, p.w, p.h);
        cairo_fill(cr);
    }
    for (int i = 0; i < 16; ++i) { // the grey ramp
        cairo_set_source_rgb(cr, i / 15.0, i / 15.0, i / 15.0);
        cairo_rectangle(cr, 40 + i * 62, 280, 62, 160);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    for (int x = 40; x < 520; x += 4) { // fine lines, a dot wide
        cairo_move_to(cr, x + 0.5, 480);
        cairo_line_to(cr, x + 0.5, 680);
    }
    cairo_stroke(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 64);
    cairo_move_to(cr, 560, 560);
    cairo_show_text(cr, "Judged 0123");
    cairo_set_font_size(cr, 28);
    cairo_move_to(cr, 560, 640);
    cairo_show_text(cr, "fine text at 360 dpi");
    cairo_destroy(cr);
    cairo_surface_flush(s);
    std::vector<uint32_t> px(size_t(kPageW) * kPageH);
    const unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < kPageH; ++y)
        std::memcpy(&px[size_t(y) * kPageW], d + size_t(y) * size_t(stride), size_t(kPageW) * 4);
    cairo_surface_destroy(s);
    return px;
}

bool writeJpeg360(const fs::path& p, const std::vector<uint32_t>& px) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = kPageW;
    c.image_height = kPageH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 98, TRUE);
    c.density_unit = 1;
    c.X_density = c.Y_density = 360;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(kPageW) * 3);
    for (int y = 0; y < kPageH; ++y) {
        for (int x = 0; x < kPageW; ++x) {
            const uint32_t v = px[size_t(y) * kPageW + size_t(x)];
            row[size_t(x) * 3] = uint8_t(v >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(v >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(v);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

// CIE L* of each 8 x 8 cell of an sRGB picture, from its top left at (x0, y0); cells that leave the
// picture are NaN.
std::vector<double> cellLightness(const std::vector<uint32_t>& px, int w, int h, int x0, int y0, int cols,
                                  int rows) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    std::vector<double> out(size_t(cols) * size_t(rows), std::nan(""));
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < cols; ++cx) {
            const int x = x0 + cx * kCell, y = y0 + cy * kCell;
            if (x < 0 || y < 0 || x + kCell > w || y + kCell > h)
                continue;
            double sum[3] = {};
            for (int j = 0; j < kCell; ++j)
                for (int i = 0; i < kCell; ++i) {
                    const uint32_t v = px[size_t(y + j) * size_t(w) + size_t(x + i)];
                    sum[0] += (v >> 16) & 0xFF, sum[1] += (v >> 8) & 0xFF, sum[2] += v & 0xFF;
                }
            double rgb[3], l[3];
            for (int k = 0; k < 3; ++k)
                rgb[k] = sum[k] / (kCell * kCell * 255.0);
            cmsDoTransform(t, rgb, l, 1);
            out[size_t(cy) * size_t(cols) + size_t(cx)] = l[0];
        }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return out;
}

struct Judgement {
    int dx = 0, dy = 0; // the decoded page's offset, in cells
    double gain = 0, mean = 1e9, within20 = 0;
};

// Decoded against source L*, at the best offset within two cells, after a linear fit; the outermost
// cells are left out.
Judgement judge(const std::vector<double>& src, const std::vector<uint32_t>& page, int pw, int ph, int left) {
    const int cols = kPageW / kCell, rows = kPageH / kCell;
    Judgement best;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const std::vector<double> dec =
                cellLightness(page, pw, ph, left + dx * kCell, dy * kCell, cols, rows);
            std::vector<std::array<double, 2>> pairs;
            for (int cy = 1; cy < rows - 1; ++cy)
                for (int cx = 1; cx < cols - 1; ++cx) {
                    const size_t i = size_t(cy) * size_t(cols) + size_t(cx);
                    if (!std::isnan(dec[i]))
                        pairs.push_back({src[i], dec[i]});
                }
            if (pairs.size() < size_t((cols - 2) * (rows - 2)) * 9 / 10)
                continue;
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const auto& p : pairs)
                sx += p[0], sy += p[1], sxx += p[0] * p[0], sxy += p[0] * p[1];
            const double n = double(pairs.size());
            const double gain = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - gain * sx) / n;
            double sum = 0;
            size_t ok = 0;
            for (const auto& p : pairs) {
                const double d = std::fabs(p[1] - (gain * p[0] + offset));
                sum += d;
                ok += d <= 20;
            }
            if (sum / n < best.mean)
                best = {dx, dy, gain, sum / n, double(ok) / n};
        }
    return best;
}

// The test page printed in a 360 x 360 and a 720 x 360 mode; answers each mode's job folder.
std::vector<fs::path> printJudgedPage(vkr::testing::Machine& m, SimServer& sim, const std::vector<uint32_t>& source) {
    std::vector<fs::path> jobs;
    EXPECT_TRUE(writeJpeg360(m.root() / "judged.jpg", source));
    // The media has the last word on the mode: plain paper prints at 360 x 360, a glossy label at 720 x 360,
    // whatever the quality asked.
    const struct {
        const char *quality, *media;
    } modes[] = {{"360x360", "Plain Paper"}, {"720x360", "Glossy Label"}};
    for (const auto [quality, media] : modes) {
        Result r = vkctl(m, {"print", (m.root() / "judged.jpg").string(), "--quality", quality, "--media", media,
                             "--printer", "Sim"});
        EXPECT_EQ(r.status, 0) << quality << ": " << r.err;
        const std::string done = sim.line();
        EXPECT_NE(done.find(" complete pages 1 problems 0"), std::string::npos) << quality << ": " << done;
        const std::string across = std::string("\"horizontal\": ") + (quality[0] == '7' ? "720" : "360");
        const std::string summary = sim.summary(done);
        EXPECT_NE(summary.find(across), std::string::npos)
            << quality << ": " << summary.substr(summary.find("\"resolution\""), 48);
        jobs.push_back(sim.jobFolder(done));
    }
    return jobs;
}

bool readPage(const fs::path& png, int& w, int& h, std::vector<uint32_t>& px) {
    return vkr::png::read(png, w, h, px) && w >= kPageW && h >= kPageH;
}

// The decoded composite matches the source in lightness, at 360 x 360 and 720 x 360. The colour path prints
// sRGB primaries and secondaries as solid ink, so the emulator's cyan is a light one (L* 76, green over
// yellow 69): with process cyan (L* 67) solid cyan and green cells land 21 and 26 below the fit.
TEST_F(Road, JudgedPagesMatchTheirSourceInLightness) {
    const std::vector<uint32_t> source = drawTestPage();
    const std::vector<double> src = cellLightness(source, kPageW, kPageH, 0, 0, kPageW / kCell, kPageH / kCell);
    SimServer sim(m, "e2e");
    for (const fs::path& job : printJudgedPage(m, sim, source)) {
        int pw = 0, ph = 0;
        std::vector<uint32_t> page;
        ASSERT_TRUE(readPage(job / "page-001.png", pw, ph, page)) << job;
        // The page is the paper fed: 28 dots of liner either side.
        const Judgement j = judge(src, page, pw, ph, (pw - kPageW) / 2);
        EXPECT_GE(j.gain, 0.7) << job;
        EXPECT_LE(j.gain, 1.3) << job;
        EXPECT_LE(j.mean, 6) << job << " offset " << j.dx << "," << j.dy << " gain " << j.gain;
        EXPECT_GE(j.within20, 0.99) << job << " offset " << j.dx << "," << j.dy << " within 20: " << j.within20;
    }
}


// Each patch of a primary or secondary colour gets at least 80 % of its dots from its own inks; the
// black patch prints mostly with black.
TEST_F(Road, JudgedPagePatchesPrintWithTheirOwnInks) {
    const std::vector<uint32_t> source = drawTestPage();
    SimServer sim(m, "e2e");
    for (const fs::path& job : printJudgedPage(m, sim, source)) {
        SCOPED_TRACE(job.string());
        // The composite has square pixels; a plane has the dot grid, twice as wide in a 720 x 360 mode.
        int cw = 0, ch = 0, pw = 0, ph = 0;
        std::vector<uint32_t> composite;
        ASSERT_TRUE(readPage(job / "page-001.png", cw, ch, composite));
        std::map<std::string, std::vector<uint32_t>> planes;
        for (const char* ink : {"cyan", "magenta", "yellow", "black"})
            ASSERT_TRUE(readPage(job / (std::string("page-001-") + ink + ".png"), pw, ph, planes[ink])) << ink;
        const int left = (cw - kPageW) / 2, across = pw / cw;
        for (const Patch& p : patches()) {
            // The patch less two cells all round, clear of its edges.
            std::map<std::string, double> dots;
            double all = 0;
            for (auto& [ink, px] : planes)
                for (int y = p.y + 2 * kCell; y < p.y + p.h - 2 * kCell; ++y)
                    for (int x = (left + p.x + 2 * kCell) * across; x < (left + p.x + p.w - 2 * kCell) * across; ++x) {
                        // A plane's pixel is 255 less 85 for each dot level.
                        const double level = double(255 - (px[size_t(y) * size_t(pw) + size_t(x)] & 0xFF)) / 85;
                        dots[ink] += level;
                        all += level;
                    }
            double own = 0;
            for (const char* ink : p.inks)
                own += dots[ink];
            const std::string name = p.inks[0] + (p.inks.size() > 1 ? std::string("+") + p.inks[1] : "");
            const std::string counts = ": c " + std::to_string(dots["cyan"]) + " m " +
                                       std::to_string(dots["magenta"]) + " y " + std::to_string(dots["yellow"]) +
                                       " k " + std::to_string(dots["black"]);
            EXPECT_GT(all, 0) << name;
            if (name == "black")
                for (const char* other : {"cyan", "magenta", "yellow"})
                    EXPECT_GT(dots["black"], dots[other]) << name << counts;
            else
                EXPECT_GE(own, 0.8 * all) << name << counts;
        }
    }
}


// The spy raster stage installed under the name the data file gives the raster stage, forwarding to
// the real one copied beside it; its records go to a file of the machine.
class SpiedRoad : public Road {
protected:
    void SetUp() override {
        Road::SetUp();
        const fs::path driver = m.path(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
        const std::string ini = slurp(driver / "VKR2200.INI");
        std::smatch name;
        ASSERT_TRUE(std::regex_search(ini, name, std::regex("\nMWModule=([^\r\n]+)"))) << "no raster stage named";
        const fs::path stage = driver / name[1].str();
        ASSERT_TRUE(fs::exists(stage)) << stage;
        fs::copy_file(stage, driver / "IracReal.dll", fs::copy_options::overwrite_existing);
        fs::copy_file(vkr::testing::outDir() / "IracSpy.so", stage, fs::copy_options::overwrite_existing);
        records = m.root() / "spy.records";
        setenv("VKR_IRAC_SPY_TARGET", "IracReal.dll", 1);
        setenv("VKR_IRAC_SPY_RECORDS", records.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VKR_IRAC_SPY_TARGET");
        unsetenv("VKR_IRAC_SPY_RECORDS");
    }
    fs::path records;
};


// Bit for bit through the whole road: every dot of every line the raster stage was handed is on the
// emulator's plane of its ink with its value, all planes shifted alike (sideways by the left margin), and
// the planes hold no other dot, each drawn line on its own paper line. Every paper and media vkctl offers
// prints in the modes of the alternate printable size (34 at 360 x 360, 67 at 720 x 360): the driver
// asks for that size whenever the DEVMODE's alternate printable-area flag is on, which the defaults set
// and no paper source of the models clears. So those are the modes judged here; 32, 65 and 70 (and 34
// and 67 again) are held to the emulator by the band writer's own spy test.
TEST_F(SpiedRoad, EmulatorPlanesAreTheRasterStagesInput) {
    const std::vector<uint32_t> source = drawTestPage();
    ASSERT_TRUE(writeJpeg360(m.root() / "judged.jpg", source));
    SimServer sim(m, "e2e");
    const struct {
        const char *quality, *media;
    } cases[] = {{"360x360", "Plain Paper"}, {"720x360", "Glossy Label"}};
    for (const auto [quality, media] : cases) {
        SCOPED_TRACE(quality);
        fs::remove(records);
        Result r = vkctl(m, {"print", (m.root() / "judged.jpg").string(), "--quality", quality, "--media", media,
                             "--printer", "Sim"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string done = sim.line();
        ASSERT_NE(done.find(" complete pages 1 problems 0"), std::string::npos) << done;
        std::vector<iracspy::Job> spied;
        ASSERT_TRUE(iracspy::Read(records, spied)) << records;
        ASSERT_EQ(spied.size(), 1u);
        ASSERT_EQ(spied[0].pages.size(), 1u);
        const iracspy::Job& job = spied[0];
        const int planes = job.size.planes, lineBytes = job.size.lineBytes;
        const std::string summary = sim.summary(done);
        std::smatch left;
        ASSERT_TRUE(std::regex_search(summary, left, std::regex(R"("ESC \( l", "values": \{"left":(\d+)\})")))
            << summary.substr(0, 2000);
        using Dots = std::map<std::pair<int, int>, int>; // (line, column) -> dot value
        std::vector<Dots> drawn(static_cast<size_t>(planes));
        for (const auto& [number, bytes] : job.lines(job.pages[0]))
            for (int p = 0; p < planes; ++p)
                for (int b = 0; b < lineBytes; ++b)
                    for (int k = 0; k < 4; ++k)
                        if (const int v = bytes[size_t(p) * size_t(lineBytes) + size_t(b)] >> (6 - 2 * k) & 3)
                            drawn[size_t(p)][{number, 4 * b + k}] = v;
        std::vector<Dots> decoded;
        for (const char* ink : {"black", "magenta", "cyan", "yellow"}) {
            int w = 0, h = 0;
            std::vector<uint32_t> px;
            ASSERT_TRUE(vkr::png::read(sim.jobFolder(done) / (std::string("page-001-") + ink + ".png"), w, h, px)) << ink;
            Dots d;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (const int v = (255 - int(px[size_t(y) * size_t(w) + size_t(x)] & 0xFF)) / 85)
                        d[{y, x}] = v;
            decoded.push_back(std::move(d));
        }
        int dy = 0, dx = 0;
        bool first = true;
        for (int p = 0; p < planes; ++p) {
            const Dots& mine = drawn[size_t(p)];
            ASSERT_FALSE(mine.empty()) << "plane " << p;
            const auto ink = std::find_if(decoded.begin(), decoded.end(), [&](const Dots& d) { return d.size() == mine.size(); });
            ASSERT_NE(ink, decoded.end()) << "no ink with the " << mine.size() << " dots of plane " << p;
            if (first) {
                dy = ink->begin()->first.first - mine.begin()->first.first;
                dx = ink->begin()->first.second - mine.begin()->first.second;
                first = false;
            }
            int mismatched = 0;
            for (const auto& [where, v] : mine) {
                const auto it = ink->find({where.first + dy, where.second + dx});
                mismatched += it == ink->end() || it->second != v;
            }
            EXPECT_EQ(mismatched, 0) << "plane " << p << " of mode " << int(job.mode.modeKey) << " shifted " << dy << ", " << dx;
        }
        // The margin is given in 360ths; the planes are in dots of the page's horizontal resolution.
        EXPECT_EQ(dx, std::stoi(left[1]) * (quality[0] == '7' ? 2 : 1)) << "mode " << int(job.mode.modeKey);
        // Drawn line L is paper line L: the page starts at the paper's top edge.
        EXPECT_EQ(dy, 0) << "mode " << int(job.mode.modeKey);
    }
}

// A page per PDF page, known by where its box stands: in order, copies collated or not, and a range.
// One print a test: a three-page PDF with the options, each page the printer took in order.
class RoadPdf : public Road {
protected:
    void pagesInOrder(const std::vector<std::string>& options, const std::vector<int>& pages);
};

void RoadPdf::pagesInOrder(const std::vector<std::string>& options, const std::vector<int>& pages) {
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
    SimServer sim(m, "e2e");
    std::regex copies(R"("number": (\d+), "offset": \d+, "refused": \w+, "ejected": \w+, "copies": (\d+))");
    {
        std::vector<std::string> args{(m.root() / "three.pdf").string()};
        args.insert(args.end(), options.begin(), options.end());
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
        EXPECT_EQ(seen, pages) << (options.empty() ? "" : options[0]) << "\n" << summary;
    }
}

TEST_F(RoadPdf, PdfPagesComeInOrderWithTheirCopiesPlain) { pagesInOrder({}, {1, 2, 3}); }
TEST_F(RoadPdf, PdfPagesComeInOrderWithTheirCopiesCollated) {
    pagesInOrder({"--copies", "2", "--collate"}, {1, 2, 3, 1, 2, 3});
}
TEST_F(RoadPdf, PdfPagesComeInOrderWithTheirCopiesUncollated) { pagesInOrder({"--copies", "2"}, {1, 1, 2, 2, 3, 3}); }
TEST_F(RoadPdf, PdfPagesComeInOrderWithTheirCopiesPageRange) { pagesInOrder({"--pages", "2-3"}, {2, 3}); }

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
