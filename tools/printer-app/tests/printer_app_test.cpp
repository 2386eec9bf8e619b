// vkr-printer-app judged by CUPS's own tools: ipptool's conformance files and attribute checks against
// the application serving a test machine's queue on its emulator, and a private cupsd with the queue
// added as an IPP Everywhere printer, printed to with lp.
#include "sim_server.h"
#include "vkctl_run.h"

#include "vkr/machine.h"
#include "vkr/png.h"
#include "vkr/testing/machine.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::SimServer;
using vkctltest::slurp;
using vkctltest::vkctl;

bool within(double seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

struct Ran {
    int status = -1;
    std::string out;
};

// An outside program from PATH, its output and errors together.
Ran tool(const fs::path& dir, std::vector<std::string> args) {
    static int runs = 0;
    const fs::path out = dir / ("tool." + std::to_string(runs++) + ".out");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Ran r;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    return r;
}

// A server of the test, started with its program's arguments and stopped by its pid.
class Server {
public:
    Server(const fs::path& program, std::vector<std::string> args, const fs::path& log) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::string path = program.string();
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        if (!within(20, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    bool running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1; // ended by itself
        return pid_ > 0;
    }

private:
    pid_t pid_ = -1;
};

// The queue "Sim" on its emulator, whose state file the tests rewrite, offered by the application.
class PrinterApp : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = vkctl(m, {"setup", "--printer", "Sim", "--port", "SIM:app"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Each Get-Printer-Attributes reads the status afresh.
        vkr::machine::setSetting("printer_app_status_ms", "0");
        state = m.root() / "state.ini";
        setState("preset = ready\n");
        sim = std::make_unique<SimServer>(m, "app", std::vector<std::string>{"--state", state.string()});
        startApp();
    }
    void startApp() {
        app.reset();
        port = freePort();
        // A name of its own: PAPPL names its control socket after the program.
        const std::string name = "vkr-printer-app-test-" + std::to_string(getpid());
        app = std::make_unique<Server>(
            vkr::testing::outDir() / "vkr-printer-app",
            std::vector<std::string>{name, "server", "-o", "server-port=" + std::to_string(port)},
            m.root() / "app.out");
        ASSERT_TRUE(within(30, [&] { return accepts(port) || !app->running(); }) && app->running())
            << slurp(m.root() / "app.out");
        uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print/Sim";
    }
    void TearDown() override {
        app.reset();
        sim.reset();
    }
    void setState(const std::string& text) {
        const fs::path next = state.string() + ".new";
        std::ofstream(next) << text;
        fs::rename(next, state);
    }
    // ipptool's verbose answer to a test file.
    Ran ipptool(std::vector<std::string> args) {
        args.insert(args.begin(), "ipptool");
        return tool(m.root(), args);
    }
    std::string attributes() { return ipptool({"-tv", uri, "get-printer-attributes.test"}).out; }
    // A Print-Job of `file` with the job attributes of ipptool's ATTR lines `attrs`; its answer.
    Ran printWith(const fs::path& file, const std::string& attrs) {
        const fs::path t = m.root() / "print-with.test";
        std::ofstream(t) << "{\n NAME \"print\"\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                            " ATTR charset attributes-charset utf-8\n"
                            " ATTR naturalLanguage attributes-natural-language en\n"
                            " ATTR uri printer-uri $uri\n ATTR name requesting-user-name test\n"
                            " ATTR mimeMediaType document-format $filetype\n GROUP job-attributes-tag\n"
                         << attrs << " FILE $filename\n STATUS successful-ok\n EXPECT job-id\n}\n";
        return ipptool({"-tv", "-f", file.string(), uri, t.string()});
    }
    std::string appLog() { return slurp(m.root() / "log" / "vkr-printer-app.log"); }

    vkr::testing::Machine m;
    fs::path state;
    std::unique_ptr<SimServer> sim;
    std::unique_ptr<Server> app;
    int port = 0;
    std::string uri;
};

// ---- documents ----

// The test picture: four blocks of clearly different lightness inside a dark frame, so its placement on
// the page is found from the frame and its parts compared.
struct Block {
    double x, y, w, h; // fractions of the picture
    uint32_t rgb;
};
const Block kBlocks[] = {
    {0, 0, 1, 1, 0x202020},
    {0.05, 0.05, 0.425, 0.425, 0xFFFFFF},
    {0.525, 0.05, 0.425, 0.425, 0xE00000},
    {0.05, 0.525, 0.425, 0.425, 0x3050C0},
    {0.525, 0.525, 0.425, 0.425, 0xF0E040},
};

void drawBlocks(cairo_t* cr, double w, double h) {
    for (const Block& b : kBlocks) {
        cairo_set_source_rgb(cr, ((b.rgb >> 16) & 255) / 255.0, ((b.rgb >> 8) & 255) / 255.0,
                             (b.rgb & 255) / 255.0);
        cairo_rectangle(cr, b.x * w, b.y * h, b.w * w, b.h * h);
        cairo_fill(cr);
    }
}

void writePng(const fs::path& path, int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    drawBlocks(cr, w, h);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

// A document of `pages` pages of w x h points.
void writePdf(const fs::path& path, double w, double h, int pages = 1) {
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), w, h);
    cairo_t* cr = cairo_create(s);
    for (int i = 0; i < pages; ++i) {
        drawBlocks(cr, w, h);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// A PWG raster document of one page of the blocks, w x h inches at dpi, of the given kind.
void writePwg(const fs::path& path, const std::string& type, int dpi, double w, double h) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t header;
    pwg_media_t* media = pwgMediaForSize(int(w * 2540), int(h * 2540));
    cupsRasterInitPWGHeader(&header, media,
                            type == "black-1"   ? "black_1"
                            : type == "sgray-8" ? "sgray_8"
                                                : "srgb_8",
                            dpi, dpi, "one-sided", "normal");
    cupsRasterWriteHeader2(ras, &header);
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
        std::fill(line.begin(), line.end(), 0);
        for (unsigned x = 0; x < header.cupsWidth; ++x) {
            uint32_t rgb = 0xFFFFFF;
            for (const Block& b : kBlocks)
                if (x >= b.x * header.cupsWidth && x < (b.x + b.w) * header.cupsWidth &&
                    y >= b.y * header.cupsHeight && y < (b.y + b.h) * header.cupsHeight)
                    rgb = b.rgb;
            const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, bl = rgb & 255,
                      l = (r * 299 + g * 587 + bl * 114) / 1000;
            if (header.cupsBitsPerPixel == 24) {
                line[3 * x] = uint8_t(r);
                line[3 * x + 1] = uint8_t(g);
                line[3 * x + 2] = uint8_t(bl);
            } else if (header.cupsBitsPerPixel == 8) {
                line[x] = uint8_t(l);
            } else if (l < 128) {
                line[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
        cupsRasterWritePixels(ras, line.data(), header.cupsBytesPerLine);
    }
    cupsRasterClose(ras);
    close(fd);
}

// The decoded page against the blocks: the frame is found on the page, and each block's middle has
// the lightness of its source within the inks' reach. Empty when they match, else what differs.
std::string pageMatches(const fs::path& page) {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!vkr::png::read(page, w, h, px))
        return "cannot read " + page.string();
    auto light = [](uint32_t c) {
        return (((c >> 16) & 255) * 299 + ((c >> 8) & 255) * 587 + (c & 255) * 114) / 1000;
    };
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (light(px[size_t(y) * size_t(w) + size_t(x)]) < 100) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 - x0 < 20 || y1 - y0 < 20)
        return "no frame on the page";
    std::string diff;
    for (const Block& b : kBlocks) {
        const int cx = x0 + int((b.x + b.w / 2) * (x1 - x0)), cy = y0 + int((b.y + b.h / 2) * (y1 - y0));
        if (b.w == 1)
            continue; // the frame's middle is a block
        long sum = 0, n = 0;
        for (int y = cy - 3; y <= cy + 3; ++y)
            for (int x = cx - 3; x <= cx + 3; ++x, ++n)
                sum += light(px[size_t(y) * size_t(w) + size_t(x)]);
        const long got = sum / n, want = light(b.rgb);
        if (std::abs(got - want) > 45)
            diff += "block " + std::to_string(b.rgb) + ": lightness " + std::to_string(got) + ", source " +
                    std::to_string(want) + "; ";
    }
    return diff;
}

long matches(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return long(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

std::string field(const std::string& text, const std::string& name) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("\\b" + name + " \\([^)]*\\) = ([^\\n]*)")) ? m[1].str()
                                                                                             : "";
}

// The extent of the picture's dark frame on a decoded page, and the page's size, in dots.
struct PageShape {
    int width = 0, height = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1; // none found: x1 < x0
    int frameWidth() const { return x1 - x0 + 1; }
    int frameHeight() const { return y1 - y0 + 1; }
};
PageShape shapeOf(const fs::path& page) {
    PageShape s;
    std::vector<uint32_t> px;
    if (!vkr::png::read(page, s.width, s.height, px))
        return s;
    s.x0 = s.width, s.y0 = s.height;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint32_t c = px[size_t(y) * size_t(s.width) + size_t(x)];
            // The frame's dark grey: no channel as light as the blue block's blue.
            if (std::max({(c >> 16) & 255, (c >> 8) & 255, c & 255}) < 100) {
                s.x0 = std::min(s.x0, x), s.y0 = std::min(s.y0, y), s.x1 = std::max(s.x1, x),
                s.y1 = std::max(s.y1, y);
            }
        }
    return s;
}

std::ostream& operator<<(std::ostream& o, const PageShape& s) {
    return o << "page " << s.width << "x" << s.height << ", frame " << s.x0 << "," << s.y0 << " to " << s.x1
             << "," << s.y1;
}

// ---- ipptool ----

// CUPS's conformance files, with PWG raster documents of their names for each resolution and type the
// printer offers (empty files stand for the others, which the files skip).
TEST_F(PrinterApp, PassesCupsConformanceFilesAndPrintsTheirDocuments) {
    const fs::path conf = m.root() / "conformance";
    fs::create_directories(conf);
    for (const char* f : {"ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"})
        fs::copy_file(fs::path("/usr/share/cups/ipptool") / f, conf / f);
    const std::string offered = field(attributes(), "pwg-raster-document-resolution-supported");
    int printable = 0;
    for (int dpi : {150, 180, 300, 360, 600, 720})
        for (const char* type : {"black-1", "cmyk-8", "sgray-8", "srgb-8", "srgb-16"}) {
            const fs::path dir = conf / ("pwg-raster-samples-" + std::to_string(dpi) + "dpi") / type;
            fs::create_directories(dir);
            const fs::path file =
                dir / ("color.jpg-4x6-" + std::string(type) + "-" + std::to_string(dpi) + "dpi.pwg");
            const bool ours = std::string(type) == "black-1" || std::string(type) == "sgray-8" ||
                              std::string(type) == "srgb-8";
            if (ours && std::regex_search(offered, std::regex("(^|,)" + std::to_string(dpi) + "dpi"))) {
                // Small pages: the files judge the protocol, the emulator decodes each.
                writePwg(file, type, dpi, 1, 1);
                ++printable;
            } else {
                std::ofstream{file};
            }
        }
    EXPECT_GE(printable, 6) << offered;
    const fs::path pdf = m.root() / "document.pdf";
    writePdf(pdf, 144, 144);
    // The files ask for an up time above zero.
    EXPECT_TRUE(within(5, [&] { return field(attributes(), "printer-up-time") != "0"; }));
    // A loaded machine prints the files' documents slowly: ipptool waits for each answer as long as the
    // job wait below does (its own time-out cut the run short on two busy cores).
    Ran r = ipptool(
        {"-T", "120", "-V", "2.0", "-tf", pdf.string(), uri, (conf / "ipp-everywhere.test").string()});
    EXPECT_EQ(r.status, 0) << r.out << appLog() << slurp(m.root() / "app.out");
    EXPECT_EQ(r.out.find("[FAIL]"), std::string::npos) << r.out;
    // Every job printed: once none is left, each completed and the emulator read its page.
    EXPECT_TRUE(within(120, [&] { return field(attributes(), "queued-job-count") == "0"; })) << appLog();
    const std::string done = ipptool({"-tv", uri, "get-completed-jobs.test"}).out;
    // The files cancel some jobs and leave some without documents; none failed in the driver's road.
    const long completed = matches(done, "job-state \\(enum\\) = completed");
    EXPECT_GE(completed, 3 * printable) << done;
    EXPECT_EQ(matches(appLog(), "\nE [^\n]*\\[Job "), 0) << appLog();
    for (long i = 0; i < completed; ++i) {
        const std::string line = sim->line();
        ASSERT_NE(line.find(" problems 0 "), std::string::npos)
            << line << (line.empty() ? "" : sim->summary(line));
        if (i == completed - 1) {
            EXPECT_EQ(pageMatches(sim->jobFolder(line) / "page-001.png"), "") << sim->jobFolder(line);
        }
    }
    Result q = vkctl(m, {"jobs"});
    EXPECT_EQ(q.status, 0) << q.err;
}

// The emulator's state file drives what a Get-Printer-Attributes shows, read again once the last read
// is a few seconds old: an error of the printer stops it (PAPPL adds "paused") and a job sent meanwhile
// waits, printing once the error clears; an emulator that is gone reads as offline and stops it too.
TEST_F(PrinterApp, StateAndSuppliesFollowThePrinter) {
    std::string a = attributes();
    EXPECT_EQ(field(a, "marker-names"), "Black ink,Cyan ink,Magenta ink,Yellow ink,Maintenance tank") << a;
    EXPECT_EQ(field(a, "marker-levels"), "80,80,80,80,50") << a;
    EXPECT_EQ(field(a, "printer-state-reasons"), "none") << a;
    EXPECT_EQ(field(a, "printer-state"), "idle") << a;
    EXPECT_NE(field(a, "printer-supply").find("level=50"), std::string::npos) << a;
    const struct {
        const char* state;
        const char* reasons;
        const char* printerState;
        const char* levels;
    } cases[] = {
        {"preset = ready\n[inks]\n1 = 1 0 12\n", "marker-supply-low", "idle", "12,80,80,80,50"},
        {"preset = paper-out\n", "media-empty,paused", "stopped", nullptr},
        {"preset = cover-open\n", "cover-open,paused", "stopped", nullptr},
        {"preset = paper-jam\n", "media-jam,paused", "stopped", nullptr},
        {"preset = ink-out\n", "marker-supply-empty,paused", "stopped", "0,80,80,80,50"},
        {"preset = tank-near-full\n", "marker-waste-almost-full", "idle", "80,80,80,80,90"},
        {"preset = ready\n[status]\nerror = 5\n[tanks]\nremains = 100\n",
         "marker-supply-empty,marker-waste-full,paused", "stopped", "80,80,80,80,100"},
        {"preset = ready\n", "none", "idle", "80,80,80,80,50"},
    };
    for (const auto& c : cases) {
        setState(c.state);
        EXPECT_TRUE(within(30,
                           [&] {
                               a = attributes();
                               return field(a, "printer-state-reasons") == c.reasons;
                           }))
            << c.state << a;
        EXPECT_EQ(field(a, "printer-state"), c.printerState) << c.state;
        if (c.levels) {
            EXPECT_EQ(field(a, "marker-levels"), c.levels) << c.state;
        }
    }
    // A job sent to the stopped printer waits and prints when the paper is back.
    setState("preset = paper-out\n");
    ASSERT_TRUE(within(30, [&] { return field(attributes(), "printer-state") == "stopped"; }));
    const fs::path pdf = m.root() / "waits.pdf";
    writePdf(pdf, 144, 144);
    Ran sent = ipptool({"-tv", "-f", pdf.string(), uri, "print-job.test"});
    ASSERT_EQ(sent.status, 0) << sent.out;
    const fs::path jobs = m.root() / "jobs.test";
    std::ofstream(jobs) << "{\n NAME \"jobs\"\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
                           " ATTR charset attributes-charset utf-8\n"
                           " ATTR naturalLanguage attributes-natural-language en\n"
                           " ATTR uri printer-uri $uri\n ATTR keyword requested-attributes job-state\n"
                           " STATUS successful-ok\n}\n";
    a = attributes();
    EXPECT_EQ(field(a, "printer-state"), "stopped") << a;
    EXPECT_EQ(field(a, "queued-job-count"), "1") << a;
    EXPECT_EQ(field(ipptool({"-tv", uri, jobs.string()}).out, "job-state"), "pending");
    EXPECT_FALSE(fs::exists(sim->out() / "job-0001"));
    setState("preset = ready\n");
    // A client's next question finds the printer ready and starts it again (CUPS asks every few seconds).
    EXPECT_TRUE(within(30, [&] { return field(attributes(), "printer-state") != "stopped"; }));
    const std::string line = sim->line();
    EXPECT_NE(line.find("complete pages 1 problems 0"), std::string::npos) << line << appLog();
    EXPECT_TRUE(within(30, [&] { return field(attributes(), "queued-job-count") == "0"; }));
    EXPECT_NE(ipptool({"-tv", uri, "get-completed-jobs.test"}).out.find("job-state (enum) = completed"),
              std::string::npos);
    sim->stop();
    EXPECT_TRUE(within(30, [&] {
        a = attributes();
        return field(a, "printer-state-reasons") == "offline,paused";
    })) << a;
    EXPECT_EQ(field(a, "printer-state"), "stopped") << a;
}

// Whether the decoded page shows the blocks at `box` (page dots, cut at the printable part): the frame's
// dark extent is the box's part on the page and each block's middle that lands on the page has its
// source's lightness. Empty when it does, else what differs.
std::string shownAt(const fs::path& page, long left, long top, long width, long height, long printableLeft,
                    long printableWidth) {
    const PageShape s = shapeOf(page);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!vkr::png::read(page, w, h, px))
        return "cannot read " + page.string();
    std::ostringstream diff;
    const long x0 = std::max(printableLeft, left), y0 = std::max(0L, top),
               x1 = std::min(printableLeft + printableWidth, left + width) - 1,
               y1 = std::min<long>(h, top + height) - 1;
    if (std::abs(s.x0 - x0) > 3 || std::abs(s.y0 - y0) > 3 || std::abs(s.x1 - x1) > 3 ||
        std::abs(s.y1 - y1) > 3)
        diff << s << ", not " << x0 << "," << y0 << " to " << x1 << "," << y1 << "; ";
    // A grid of points over the part on the page, each against the block of the source it shows (points
    // near a block's edge are left out).
    auto light = [](uint32_t c) {
        return long((((c >> 16) & 255) * 299 + ((c >> 8) & 255) * 587 + (c & 255) * 114) / 1000);
    };
    for (int i = 1; i < 10; ++i)
        for (int j = 1; j < 10; ++j) {
            const long cx = x0 + (x1 - x0) * i / 10, cy = y0 + (y1 - y0) * j / 10;
            const double fx = double(cx - left) / double(width), fy = double(cy - top) / double(height);
            uint32_t rgb = 0xFFFFFF;
            bool nearEdge = false;
            for (const Block& b : kBlocks) {
                const bool acrossX = fy > b.y - 0.015 && fy<b.y + b.h + 0.015, acrossY = fx> b.x - 0.015 &&
                                     fx < b.x + b.w + 0.015;
                if ((acrossX && std::min(std::abs(fx - b.x), std::abs(fx - b.x - b.w)) < 0.015) ||
                    (acrossY && std::min(std::abs(fy - b.y), std::abs(fy - b.y - b.h)) < 0.015))
                    nearEdge = true;
                if (fx >= b.x && fx < b.x + b.w && fy >= b.y && fy < b.y + b.h)
                    rgb = b.rgb;
            }
            if (nearEdge || cx < 3 || cy < 3 || cx >= w - 3 || cy >= h - 3)
                continue;
            long sum = 0;
            for (long y = cy - 3; y <= cy + 3; ++y)
                for (long x = cx - 3; x <= cx + 3; ++x)
                    sum += light(px[size_t(y) * size_t(w) + size_t(x)]);
            const long got = sum / 49, want = light(rgb);
            if (std::abs(got - want) > 45)
                diff << "at " << cx << "," << cy << " lightness " << got << ", source " << want << "; ";
        }
    return diff.str();
}

// IPP's print-scaling, copies and orientation-requested on the pages the emulator decodes: a picture
// larger than the label and one smaller, each as every scaling places it.
TEST_F(PrinterApp, ScalingCopiesAndOrientationShapeThePrintedPages) {
    const fs::path large = m.root() / "large.png", small = m.root() / "small.png",
                   tall = m.root() / "tall.png";
    // At the 96 dpi of a PNG that names none: 10 inches square, half an inch square, 2 x 3 inches.
    writePng(large, 960, 960);
    writePng(small, 48, 48);
    writePng(tall, 192, 288);
    // The queue's default paper, 4 x 6 inches at 360 dpi: its printable part is 1440 x 2160 dots, the
    // decoded page its whole width.
    ASSERT_EQ(field(attributes(), "media-default"), "na_index-4x6_4x6in");
    const long dots = 1440, length = 2160;
    auto print = [&](const fs::path& file, const std::string& attrs, const std::string& pages) {
        Ran r = printWith(file, attrs);
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string line = sim->line();
        EXPECT_NE(line.find("complete pages " + pages + " problems 0"), std::string::npos)
            << attrs << line << appLog();
        return line;
    };
    const struct {
        const char* scaling;
        const fs::path& file;
        long width, height; // the picture's size on the paper, centred
    } cases[] = {
        {"fit", large, dots, dots},      {"fit", small, dots, dots},  {"fill", large, length, length},
        {"fill", small, length, length}, {"none", large, 3600, 3600}, {"none", small, 180, 180},
        {"auto", large, dots, dots},     {"auto", small, 180, 180},
    };
    for (const auto& c : cases) {
        const std::string line =
            print(c.file, std::string(" ATTR keyword print-scaling ") + c.scaling + "\n", "1");
        const fs::path page = sim->jobFolder(line) / "page-001.png";
        const long margin = (shapeOf(page).width - dots) / 2;
        EXPECT_EQ(shownAt(page, margin + (dots - c.width) / 2, (length - c.height) / 2, c.width, c.height,
                          margin, dots),
                  "")
            << c.scaling << " " << c.file.filename() << " " << page;
    }
    // Two copies are two pages of the picture; lying across the paper, a 2 x 3 picture fitted is 3 x 2.
    const std::string copies = print(tall, " ATTR integer copies 2\n ATTR keyword print-scaling fit\n", "2");
    for (const char* name : {"page-001.png", "page-002.png"}) {
        const fs::path page = sim->jobFolder(copies) / name;
        const long margin = (shapeOf(page).width - dots) / 2;
        EXPECT_EQ(shownAt(page, margin, 0, dots, length, margin, dots), "") << page;
    }
    const std::string across =
        print(tall, " ATTR enum orientation-requested 4\n ATTR keyword print-scaling fit\n", "1");
    const fs::path page = sim->jobFolder(across) / "page-001.png";
    const PageShape s = shapeOf(page);
    EXPECT_EQ(s.frameWidth(), dots) << s;
    EXPECT_NEAR(s.frameHeight(), dots * 2 / 3, 3) << s;
    EXPECT_NEAR(s.y0, (length - dots * 2 / 3) / 2, 3) << s;
    // Overrides: the second page of three (2 x 3 inches) as it is, the others fitted.
    const fs::path pdf = m.root() / "three.pdf";
    writePdf(pdf, 144, 216, 3);
    const std::string mixed =
        print(pdf,
              " ATTR keyword print-scaling fit\n ATTR collection overrides {\n"
              "  MEMBER rangeOfInteger pages 2-2\n  MEMBER keyword print-scaling none\n }\n",
              "3");
    for (const auto& [name, width] :
         {std::pair{"page-001.png", dots}, {"page-002.png", dots / 2}, {"page-003.png", dots}}) {
        const PageShape shape = shapeOf(sim->jobFolder(mixed) / name);
        EXPECT_NEAR(shape.frameWidth(), width, 3) << name << " " << shape;
    }
    // Another paper within the job the driver does not take: the job fails with the reason.
    Ran sent = printWith(pdf, " ATTR collection overrides {\n  MEMBER rangeOfInteger pages 2-3\n"
                              "  MEMBER keyword media oe_2-x-1-in-label_2x1in\n }\n");
    ASSERT_EQ(sent.status, 0) << sent.out;
    const fs::path wait = m.root() / "wait.test";
    std::ofstream(wait)
        << "{\n NAME \"job ends\"\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
           " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
           " ATTR uri printer-uri $uri\n ATTR integer job-id $job_id\n STATUS successful-ok\n}\n";
    Ran ended;
    EXPECT_TRUE(within(30, [&] {
        ended = ipptool({"-tv", "-d", "job_id=" + field(sent.out, "job-id"), uri, wait.string()});
        return field(ended.out, "job-state") == "aborted";
    })) << ended.out;
    EXPECT_NE(field(ended.out, "job-state-message").find("page 2: the driver takes no other paper"),
              std::string::npos)
        << ended.out;
}

// A document the road refuses (a PDF cut short) fails its IPP job with the reason, and nothing reaches
// the printer; the next document prints.
TEST_F(PrinterApp, ARefusedDocumentFailsItsJobWithTheReason) {
    const fs::path whole = m.root() / "whole.pdf", cut = m.root() / "cut.pdf";
    writePdf(whole, 288, 432, 2);
    const std::string bytes = slurp(whole);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    const fs::path wait = m.root() / "wait.test";
    std::ofstream(wait)
        << "{\n NAME \"job ends\"\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
           " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
           " ATTR uri printer-uri $uri\n ATTR integer job-id $job_id\n STATUS successful-ok\n"
           " EXPECT job-state\n EXPECT job-state-message\n}\n";
    Ran printed = ipptool({"-tv", "-f", cut.string(), uri, "print-job.test"});
    ASSERT_EQ(printed.status, 0) << printed.out;
    const std::string id = field(printed.out, "job-id");
    Ran ended;
    EXPECT_TRUE(within(30, [&] {
        ended = ipptool({"-tv", "-d", "job_id=" + id, uri, wait.string()});
        return field(ended.out, "job-state") == "aborted";
    })) << ended.out;
    EXPECT_NE(
        field(ended.out, "job-state-message").find("the document cannot be printed: corrupt PDF document"),
        std::string::npos)
        << ended.out;
    // The next job is the first the printer sees.
    Ran next = ipptool({"-tv", "-f", whole.string(), uri, "print-job.test"});
    ASSERT_EQ(next.status, 0) << next.out;
    const std::string line = sim->line();
    EXPECT_NE(line.find("complete pages 2"), std::string::npos) << line << appLog();
    EXPECT_EQ(line.rfind("job-0001 ", 0), 0u) << line;
}

// The web interface shows the printer's supplies, and its test page is the nozzle check pattern, printed
// through the maintenance library with its dialogs answered.
TEST_F(PrinterApp, TheWebPagesShowSuppliesAndPrintTheNozzleCheck) {
    const fs::path dir = m.root(), cookies = dir / "cookies";
    const std::string page = "http://localhost:" + std::to_string(port) + "/Sim/";
    Ran supplies = tool(dir, {"curl", "-sf", page + "supplies"});
    ASSERT_EQ(supplies.status, 0) << supplies.out << appLog();
    EXPECT_NE(supplies.out.find("Maintenance tank"), std::string::npos) << supplies.out;
    Ran home = tool(dir, {"curl", "-sf", "-c", cookies.string(), page});
    ASSERT_EQ(home.status, 0) << home.out << appLog();
    std::smatch session;
    ASSERT_TRUE(std::regex_search(home.out, session, std::regex("name=\"session\" value=\"([0-9a-f]+)\"")))
        << home.out;
    Ran asked = tool(dir, {"curl", "-sf", "-b", cookies.string(), "-d",
                           "session=" + session[1].str() + "&action=print-test-page", page});
    EXPECT_EQ(asked.status, 0) << asked.out;
    const std::string line = sim->line();
    ASSERT_NE(line.find("complete pages 1 problems 0"), std::string::npos) << line << appLog();
    EXPECT_NE(sim->summary(line).find("\"nozzle_check\""), std::string::npos) << sim->summary(line);
}

// A default medium and print quality chosen through IPP (as the web pages choose them) become the
// queue's own defaults, which the driver gives every print of the machine: vkctl print prints at the
// quality's resolution (the driver's named papers print at its coarsest: the medium is a roll's custom
// size), and the application started again offers them as its defaults.
TEST_F(PrinterApp, ChosenDefaultsAreTheQueuesOwn) {
    const fs::path set = m.root() / "set.test";
    std::ofstream(set) << "{\n NAME \"defaults\"\n OPERATION Set-Printer-Attributes\n"
                          " GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
                          " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
                          " GROUP printer-attributes-tag\n ATTR keyword media-default custom_label_3.5x2in\n"
                          " ATTR enum print-quality-default high\n STATUS successful-ok\n}\n";
    const std::string before = attributes();
    ASSERT_NE(field(before, "media-default"), "custom_label_3.5x2in");
    ASSERT_NE(field(before, "print-quality-default"), "high");
    const std::string coarse = field(before, "printer-resolution-default");
    ASSERT_EQ(coarse, "360dpi");
    Ran r = ipptool({"-t", uri, set.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(within(30, [&] { return appLog().find("is the queue's own now") != std::string::npos; }))
        << appLog();
    // High quality's resolution is 720 dpi; the driver's finest for the medium is 720 x 360.
    const std::string fine = field(attributes(), "printer-resolution-default");
    EXPECT_EQ(fine, "720x360dpi");
    const fs::path png = m.root() / "small.png";
    writePng(png, 96, 48);
    Result printed = vkctl(m, {"print", png.string(), "--printer", "Sim"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::string line = sim->line();
    EXPECT_NE(sim->summary(line).find("\"resolution\": {\"horizontal\": 720, \"vertical\": 360}"),
              std::string::npos)
        << sim->summary(line).substr(0, 800) << appLog();
    startApp();
    const std::string after = attributes();
    EXPECT_EQ(field(after, "media-default"), "custom_default_3.5x2in") << appLog();
    EXPECT_EQ(field(after, "printer-resolution-default"), fine);
}

// ---- a private cupsd ----

class Cupsd {
public:
    explicit Cupsd(const fs::path& dir) : dir_(dir) {
        for (const char* d : {"spool", "cache", "state", "tmp", "log", "ppd"})
            fs::create_directories(dir / d);
        // cupsd's filters run as its user, who must reach the folders.
        fs::permissions(dir, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
        fs::permissions(dir / "tmp", fs::perms::all | fs::perms::sticky_bit);
        port_ = freePort();
        std::ofstream(dir / "cupsd.conf")
            << "Listen 127.0.0.1:" << port_ << "\nLogLevel info\nWebInterface No\nBrowsing Off\n"
            << "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        std::ofstream(dir / "cups-files.conf")
            << "ServerRoot " << dir.string() << "\nRequestRoot " << (dir / "spool").string() << "\nCacheDir "
            << (dir / "cache").string() << "\nStateDir " << (dir / "state").string() << "\nTempDir "
            << (dir / "tmp").string() << "\nErrorLog " << (dir / "log" / "error_log").string()
            << "\nAccessLog " << (dir / "log" / "access_log").string() << "\nPageLog "
            << (dir / "log" / "page_log").string()
            << "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nPrintcap " << (dir / "printcap").string()
            << "\nSystemGroup root\n";
        server_ = std::make_unique<Server>("/usr/sbin/cupsd",
                                           std::vector<std::string>{"cupsd", "-f", "-c",
                                                                    (dir / "cupsd.conf").string(), "-s",
                                                                    (dir / "cups-files.conf").string()},
                                           dir / "cupsd.out");
        up_ = within(30, [&] { return accepts(port_) || !server_->running(); }) && server_->running();
    }
    bool up() const { return up_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return slurp(dir_ / "cupsd.out") + slurp(dir_ / "log" / "error_log"); }

private:
    fs::path dir_;
    int port_ = 0;
    std::unique_ptr<Server> server_;
    bool up_ = false;
};

// The queue added to a running CUPS as the README does it, printed to from lp as applications print:
// a held job cancelled never reaches the printer, a PDF, a PNG and a JPEG print their pictures, and lpstat
// shows the state the printer reported while it printed.
TEST_F(PrinterApp, CupsPrintsToTheQueueAsAnEverywherePrinter) {
    char folder[] = "/tmp/vkr-cupsd-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    struct Gone {
        fs::path p;
        ~Gone() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } gone{folder};
    Cupsd cups(folder);
    ASSERT_TRUE(cups.up()) << cups.log();
    const fs::path dir = m.root();
    // The README's command, for a user whose CUPS is this one and whose application already runs.
    Ran added = tool(dir, {"env", "CUPS_SERVER=" + cups.host(), "HOME=" + dir.string(),
                           "XDG_CONFIG_HOME=" + (dir / "config").string(),
                           "VKR_PRINTER_APP_PORT=" + std::to_string(port),
                           "VKR_OUT=" + vkr::testing::outDir().string(), PRINTER_APP_SETUP});
    ASSERT_EQ(added.status, 0) << added.out << cups.log();
    EXPECT_NE(added.out.find("added 'Sim' to CUPS (" + uri + ")"), std::string::npos) << added.out;
    EXPECT_NE(
        slurp(dir / "config" / "systemd" / "user" / "vkr-printer-app.service").find("server -o server-port="),
        std::string::npos);
    EXPECT_NE(tool(dir, {"lpstat", "-h", cups.host(), "-v", "Sim"}).out.find(uri), std::string::npos);

    const fs::path png = dir / "blocks.png", pdf = dir / "blocks.pdf", jpeg = dir / "blocks.jpg";
    writePng(png, 384, 576);
    writePdf(pdf, 288, 432);
    ASSERT_EQ(tool(dir, {"convert", png.string(), "-quality", "95", jpeg.string()}).status, 0);
    Ran held = tool(dir, {"lp", "-h", cups.host(), "-d", "Sim", "-H", "hold", png.string()});
    ASSERT_EQ(held.status, 0) << held.out;
    std::smatch id;
    ASSERT_TRUE(std::regex_search(held.out, id, std::regex("Sim-[0-9]+"))) << held.out;
    Ran cancelled = tool(dir, {"cancel", "-h", cups.host(), id.str()});
    EXPECT_EQ(cancelled.status, 0) << cancelled.out;
    EXPECT_EQ(tool(dir, {"lpstat", "-h", cups.host(), "-o", "Sim"}).out, "");

    // The printer tells of low ink before the jobs, as it would while they print.
    setState("preset = ready\n[inks]\n2 = 3 1 12\n");
    ASSERT_TRUE(
        within(30, [&] { return field(attributes(), "printer-state-reasons") == "marker-supply-low"; }));
    for (const fs::path& file : {pdf, png, jpeg}) {
        Ran sent = tool(dir, {"lp", "-h", cups.host(), "-d", "Sim", file.string()});
        ASSERT_EQ(sent.status, 0) << sent.out;
        const std::string line = sim->line();
        ASSERT_NE(line.find("complete pages 1 problems 0"), std::string::npos)
            << file << ": " << line << appLog() << cups.log();
        EXPECT_EQ(pageMatches(sim->jobFolder(line) / "page-001.png"), "")
            << file << " " << sim->jobFolder(line);
    }
    // Three jobs reached the printer: the held one was never sent.
    EXPECT_FALSE(fs::exists(sim->out() / "job-0004"));
    Ran state;
    EXPECT_TRUE(within(30, [&] {
        state = tool(dir, {"lpstat", "-h", cups.host(), "-l", "-p", "Sim"});
        return state.out.find("marker-supply-low") != std::string::npos &&
               state.out.find("printer Sim is idle") != std::string::npos;
    })) << state.out;
}

} // namespace
