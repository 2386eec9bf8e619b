// A person's first prints, on the printer emulator: pictures and documents wider than the roll fitted
// onto the queue's default medium, the default printer, clear words, and Ctrl-C at every point of a job.
#include "desktop_session.h"
#include "preview_answer.h"
#include "sim_server.h"
#include "test_pictures.h"
#include "vkctl_run.h"

#include "vkr/png.h"
#include "vkr/testing/machine.h"
#include "vkr/win/spooler.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
// The platform layer has its own INT32; libjpeg need not declare one.
#define XMD_H
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <signal.h>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::SimServer;
using vkctltest::vkctl;
using vkctltest::writeJpeg;
using vkctltest::writePng;

// The emulator's page is the paper fed: die-cut labels sit on a liner 2 mm wider on either side.
constexpr double kLinerSides = 2 * 28 / 360.0;

// An A4 page with a box and a line of text.
void writeA4(const fs::path& p) {
    cairo_surface_t* s = cairo_pdf_surface_create(p.c_str(), 595.28, 841.89);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_rectangle(cr, 50, 50, 495, 300);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 60, 500);
    cairo_set_font_size(cr, 40);
    cairo_show_text(cr, "A4 letter");
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// A queue "Sim" on a fresh machine, its emulator serving the queue's port.
class FirstPrints : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = vkctl(m, {"setup", "--printer", "Sim", "--port", "SIM:road"});
        ASSERT_EQ(r.status, 0) << r.err;
        sim.emplace(m, "road");
        writePng(m.root() / "photo.png", 600, 400, 0xFF3080C0); // 6.25 x 4.17 in at 96 dpi
        writePng(m.root() / "small.png", 100, 50, 0xFFC08030);
    }
    std::string file(const std::string& name) const { return (m.root() / name).string(); }
    Result print(std::vector<std::string> args) {
        args.insert(args.begin(), "print");
        args.insert(args.end(), {"--printer", "Sim"});
        return vkctl(m, args);
    }
    // The emulator's next job: its announcement, judged whole, and its pages' sizes in inches.
    std::vector<std::pair<double, double>> nextJob(size_t pages) {
        const std::string done = sim->line();
        EXPECT_NE(done.find(" complete pages " + std::to_string(pages) + " problems 0"), std::string::npos)
            << done << "\n"
            << sim->summary(done);
        const std::string summary = sim->summary(done);
        const std::regex size(R"("size_inches": \{"width": ([0-9.]+), "length": ([0-9.]+))");
        std::vector<std::pair<double, double>> sizes;
        for (std::sregex_iterator it(summary.begin(), summary.end(), size), end; it != end; ++it)
            sizes.emplace_back(std::stod((*it)[1]) - kLinerSides, std::stod((*it)[2]));
        return sizes;
    }
    std::string jobs() { return vkctl(m, {"jobs"}).out; }

    vkr::testing::Machine m;
    std::optional<SimServer> sim;
};

// What a print dialog does with a document larger than the roll, without a single option: it is fitted,
// keeping its proportions, onto the queue's default 4 x 6 in label, turned a quarter when that shows it
// larger, and vkctl says so once. A turned page, a blank page and the smallest picture print clean.
TEST_F(FirstPrints, DocumentsLargerThanTheRollAreFittedOntoTheDefaultMedium) {
    writeA4(m.root() / "a4.pdf");
    writeJpeg(m.root() / "phone.jpg", 4000, 3000, 72);
    writePng(m.root() / "blank.png", 200, 100, 0xFFFFFFFF);
    writePng(m.root() / "dot.png", 1, 1, 0xFF000000);
    writeJpeg(m.root() / "dot.jpg", 1, 1, 2400);
    const struct {
        std::vector<std::string> args;
        std::string said;
        size_t pages;
        double width, length; // 0: not judged
    } cases[] = {
        {{"photo.png"}, "photo.png: 6.25 x 4.17 in turned and fitted to 4.0 x 6.0 in", 1, 4.0, 6.0},
        {{"a4.pdf"}, "a4.pdf: 8.27 x 11.69 in fitted to 4.0 x 5.7 in", 1, 4.0, 5.66},
        {{"phone.jpg"}, "phone.jpg: 55.56 x 41.67 in turned and fitted to 4.0 x 5.3 in", 1, 4.0, 5.33},
        // Turned by its own setting, the photo is 4.17 in across: the roll takes it as it is.
        {{"photo.png", "--orientation", "landscape"}, "", 1, 4.17, 6.25},
        {{"blank.png", "--orientation", "landscape", "--fit", "fill", "--copies", "2"}, "", 2, 0, 0},
        {{"dot.png", "--media", "Glossy Label"}, "", 1, 0, 0},
        {{"dot.jpg", "--media", "Glossy Label"}, "", 1, 0, 0}, // a hundredth of a millimetre
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args[0] = file(args[0]);
        const Result r = print(args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        const std::string said = c.said.empty() ? "" : file(c.said) + "\n";
        EXPECT_EQ(r.out.substr(0, said.size()), said) << r.out;
        EXPECT_EQ(r.out.find(" in\n", said.size()), std::string::npos) << "said twice: " << r.out;
        const auto sizes = nextJob(c.pages);
        ASSERT_EQ(sizes.size(), c.pages) << c.args[0];
        if (c.width > 0) {
            EXPECT_NEAR(sizes[0].first, c.width, 0.05) << c.args[0];
            EXPECT_NEAR(sizes[0].second, c.length, 0.05) << c.args[0];
        }
    }
}

// At its actual size the photo is still refused before any job, with the way out.
TEST_F(FirstPrints, ActualSizeKeepsTheRefusalWithItsHint) {
    const Result r = print({file("photo.png"), "--fit", "actual"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vkctl print: " + file("photo.png") +
                  ": a page of 6.25 x 4.17 inches is larger than printer 'Sim' takes (at most 4.25 x 4.17 "
                  "inches here); use --paper or --fit\n");
    EXPECT_EQ(jobs(), "");
}

// Without --printer the user's default printer prints, from the options saved for it; an unknown job is
// said to be unknown; prints that take turns between two media do not each add a warning to the event log.
TEST_F(FirstPrints, TheDefaultPrinterPrintsAndTheWordsAreClear) {
    ASSERT_EQ(vkctl(m, {"default", "Sim"}).status, 0);
    Result r = vkctl(m, {"print", file("small.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("printed on Sim"), std::string::npos) << r.out;
    nextJob(1);

    // Saved options are what a print starts from, shown by --list-options, until they are reset.
    r = vkctl(m, {"options", "Sim", "media=Glossy Label", "quality=720x360"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "saved options of Sim: media=Glossy Label, quality=720x360\n");
    ASSERT_EQ(vkctl(m, {"print", file("small.png")}).status, 0);
    const std::string done = sim->line();
    EXPECT_NE(sim->summary(done).find(R"("resolution": {"horizontal": 720, "vertical": 360})"),
              std::string::npos)
        << done;
    r = vkctl(m, {"print", "--list-options"});
    EXPECT_NE(r.out.find("\nsaved: media=Glossy Label, quality=720x360\n"), std::string::npos) << r.out;
    EXPECT_EQ(
        vkctl(m, {"options", "Sim", "media=No Such"}).err.rfind("vkctl options: unknown media 'No Such'", 0),
        0u);
    EXPECT_EQ(vkctl(m, {"options", "Sim", "--reset"}).out, "saved options of Sim: (none)\n");
    EXPECT_NE(vkctl(m, {"print", "--list-options"}).out.find("\nsaved: (none)\n"), std::string::npos);

    r = vkctl(m, {"jobs", "Sim", "--cancel", "99"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vkctl jobs: no job 99 on 'Sim'\n");

    auto warnings = [&] {
        const std::string log = vkctl(m, {"events"}).out;
        size_t n = 0;
        for (size_t at = log.find("warning"); at != std::string::npos; at = log.find("warning", at + 1))
            ++n;
        return n;
    };
    for (const char* media : {"Matte Label", "Glossy Label"}) {
        ASSERT_EQ(print({file("small.png"), "--media", media}).status, 0);
        nextJob(1);
    }
    const size_t once = warnings();
    ASSERT_EQ(print({file("small.png"), "--media", "Matte Label"}).status, 0);
    nextJob(1);
    EXPECT_EQ(warnings(), once) << vkctl(m, {"events"}).out;
}

// The state of the queue's only job ("" when there is none), read as the spooler keeps it.
std::string jobState() {
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &h, nullptr))
        return "no printer";
    DWORD needed = 0, returned = 0;
    EnumJobsW(h, 0, 16, 1, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buf(needed + 1);
    std::string state;
    if (needed && EnumJobsW(h, 0, 16, 1, buf.data(), needed, &needed, &returned) && returned) {
        const DWORD s = reinterpret_cast<JOB_INFO_1W*>(buf.data())->Status;
        state = (s & JOB_STATUS_SPOOLING) ? "spooling" : (s & JOB_STATUS_PRINTING) ? "printing" : "other";
    }
    ClosePrinter(h);
    return state;
}

// Whether the process has the file open.
bool hasOpen(pid_t pid, const fs::path& file) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code rc;
        if (fs::read_symlink(fd.path(), rc) == file)
            return true;
    }
    return false;
}

// Ctrl-C while the files are read, a kill while the job is spooled and a hang-up while it is sent: each
// ends vkctl with "cancelled" and the signal's status, leaves no job in the queue, and the printer's next
// job prints whole.
TEST_F(FirstPrints, SignalsCancelTheJobAtEveryPoint) {
    writeJpeg(m.root() / "phone.jpg", 4000, 3000, 72);
    // Twelve large pictures are read, and spooled, long enough that the signal lands while vkctl is at
    // it (a FIFO to hold the reading is refused as not a file); sent in three pages.
    const std::vector<std::string> many(12, file("phone.jpg")), three(3, file("phone.jpg"));
    const struct {
        const char* point;
        int signal;
        std::vector<std::string> files;
        const char* waitFor; // the job's state, or null: the first picture open in vkctl
    } cases[] = {
        {"reading", SIGINT, many, nullptr},
        {"spooling", SIGTERM, many, "spooling"},
        {"sending", SIGHUP, three, "printing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        std::vector<std::string> args{"print"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        args.insert(args.end(), {"--printer", "Sim", "--quality", "720x360"});
        const fs::path err = m.root() / (std::string(c.point) + ".err");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = vkctltest::spawnProgram("vkctl", args, &fa);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_GT(pid, 0);
        if (!c.waitFor) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!hasOpen(pid, m.root() / "phone.jpg") && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ASSERT_TRUE(hasOpen(pid, m.root() / "phone.jpg"));
            ASSERT_EQ(jobState(), "") << "the signal is to land before the job starts";
        } else {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (jobState() != c.waitFor && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(jobState(), c.waitFor);
        }
        kill(pid, c.signal);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_EQ(vkctltest::slurp(err), "vkctl print: cancelled\n");
        EXPECT_EQ(jobState(), "");
        EXPECT_EQ(jobs(), "");
        // A job that had reached the printer went whole; the next one prints whole after it.
        if (std::string(c.point) == "sending")
            nextJob(3);
        ASSERT_EQ(print({file("small.png")}).status, 0);
        nextJob(1);
    }
}

// A print with preview is held in the driver's preview until the person answers: the preview window,
// driven with vkctl window as a person without a display would, shows the label's page; yes to the
// close question prints it, no cancels it with nothing sent, and no answer in time or Ctrl-C end as a
// cancel.
TEST_F(FirstPrints, ThePreviewHoldsTheJobUntilThePersonAnswers) {
    std::ofstream(m.root() / "shown.label") << "vk-label 1\nsize 50mm 30mm\n"
                                               "box 5mm 5mm 30mm 15mm fill=#00aa00 width=1pt\n";
    const char* display = std::getenv("DISPLAY");
    const std::string keptDisplay = display ? display : "";
    unsetenv("DISPLAY");
    auto printHeld = [&] {
        return std::async(std::launch::async, [&] { return print({file("shown.label"), "--preview"}); });
    };

    auto held = printHeld();
    const std::string window = vkctltest::previewWindow(m, "shown.label");
    ASSERT_NE(window, "");
    EXPECT_EQ(jobState(), "spooling") << "held in the driver, nothing sent";
    // The page is rendered behind the window's first showing: the picture is looked at until it shows
    // the label's green box (a picture taken while the box is being drawn shows a few of its pixels).
    const fs::path picture = m.root() / "preview.png";
    size_t green = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         green <= 100 && std::chrono::steady_clock::now() < until;) {
        ASSERT_EQ(vkctl(m, {"window", "png", window, picture.string()}).status, 0);
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        ASSERT_TRUE(vkr::png::read(picture, w, h, px));
        green = size_t(std::count_if(px.begin(), px.end(), [](uint32_t c) {
            return ((c >> 16) & 0xFF) < 0x30 && ((c >> 8) & 0xFF) > 0x90 && (c & 0xFF) < 0x30;
        }));
    }
    EXPECT_GT(green, 100u) << picture;
    ASSERT_TRUE(vkctltest::answerPreview(m, window, true));
    Result r = held.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("vkctl window list "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("printed on Sim"), std::string::npos) << r.out;
    nextJob(1);

    held = printHeld();
    const std::string second = vkctltest::previewWindow(m, "shown.label");
    ASSERT_NE(second, "");
    ASSERT_TRUE(vkctltest::answerPreview(m, second, false));
    r = held.get();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cancelled in its preview; nothing printed"), std::string::npos) << r.err;
    EXPECT_EQ(jobs(), "");

    m.setSetting("preview_wait_ms", "1500");
    r = print({file("shown.label"), "--preview"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cancelled: no answer from its preview within 1500 ms; nothing printed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(jobs(), "");

    // Ctrl-C while the preview waits cancels the job as the spooler's cancel does.
    const fs::path err = m.root() / "held.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    m.setSetting("preview_wait_ms", "60000");
    const pid_t pid = vkctltest::spawnProgram(
        "vkctl", {"print", file("shown.label"), "--printer", "Sim", "--preview"}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_GT(pid, 0);
    EXPECT_NE(vkctltest::previewWindow(m, "shown.label"), "");
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(vkctltest::slurp(err), "vkctl print: cancelled\n");
    EXPECT_EQ(jobs(), "");
    // None of the unprinted jobs reached the printer: its next job is the next one it decodes.
    ASSERT_EQ(print({file("small.png"), file("small.png")}).status, 0);
    nextJob(2);
    if (!keptDisplay.empty())
        setenv("DISPLAY", keptDisplay.c_str(), 1);
}

// On a desktop the preview is answered with the display's mouse or keys alone: a click where the window
// shows the print bar's Print prints the job; Alt+F4 asks whether to print, and Return takes its Yes.
TEST_F(FirstPrints, OnTheDesktopThePreviewPrintsByAClickOnPrintOrByAltF4AndReturn) {
    std::ofstream(m.root() / "shown.label") << "vk-label 1\nsize 50mm 30mm\n"
                                               "box 5mm 5mm 30mm 15mm fill=#00aa00 width=1pt\n";
    vkctltest::DesktopSession session(m.root());
    ASSERT_TRUE(session.startDisplay()) << session.error();
    setenv("VKR_DISPLAY_WINDOWS", "yes", 1);
    struct Headless {
        ~Headless() {
            setenv("VKR_DISPLAY_WINDOWS", "no", 1);
            unsetenv("DISPLAY");
        }
    } headlessAfter;
    // The shown X window of the title, another than `before`.
    auto shown = [&](const std::string& title, const std::string& before) {
        std::string found;
        vkctltest::waitFor(60, [&] {
            std::istringstream ids(
                vkctltest::tool(m.root(), {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
                    .out);
            for (std::string id; ids >> id;)
                if (id != before)
                    found = id;
            return !found.empty();
        });
        return found;
    };
    // The preview's tool bars share its top row: the standard bar (a border of 2 either side, seven buttons
    // of 28 and three gaps of 8) and, one pixel further, the print bar, whose Print is its first button of
    // 82 by 25.
    const int printX = 224 + 1 + 2 + 41, printY = 2 + 12;
    const struct {
        const char* way;
        bool click;
    } ways[] = {{"a click on Print", true}, {"Alt+F4 and Return", false}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        auto held = std::async(std::launch::async, [&] { return print({file("shown.label"), "--preview"}); });
        const std::string preview = shown("ORVEX Print Preview - shown.label", "");
        ASSERT_FALSE(preview.empty()) << "the preview has no X window";
        // Should the preview not end, it is cancelled as a person without a display would, so that the
        // held print ends.
        struct Unheld {
            const vkr::testing::Machine& m;
            std::future<Result>& held;
            ~Unheld() {
                if (held.valid() && held.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    vkctltest::answerPreview(m, vkctltest::previewWindow(m, "shown.label"), false);
            }
        } unheld{m, held};
        if (way.click) {
            // The display shows the frame's menu bar above the window's own picture.
            const fs::path picture = m.root() / "frame.png";
            ASSERT_EQ(vkctl(m, {"window", "png", vkctltest::previewWindow(m, "shown.label"), picture.string()})
                          .status,
                      0);
            int w = 0, h = 0;
            std::vector<uint32_t> px;
            ASSERT_TRUE(vkr::png::read(picture, w, h, px));
            const std::string geometry =
                vkctltest::tool(m.root(), {"xdotool", "getwindowgeometry", preview}).out;
            int shownW = 0, shownH = 0;
            const size_t at = geometry.find("Geometry: ");
            ASSERT_NE(at, std::string::npos) << geometry;
            ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &shownW, &shownH), 2) << geometry;
            const int bar = shownH - h;
            ASSERT_GE(bar, 0) << geometry;
            ASSERT_EQ(
                vkctltest::tool(m.root(), {"xdotool", "mousemove", "--window", preview, std::to_string(printX),
                                           std::to_string(bar + printY), "click", "1"})
                    .status,
                0);
        } else {
            ASSERT_EQ(
                vkctltest::tool(m.root(), {"xdotool", "windowfocus", "--sync", preview, "key", "alt+F4"})
                    .status,
                0);
            const std::string question = shown("ORVEX Print Preview", "");
            ASSERT_FALSE(question.empty()) << "Alt+F4 asked nothing";
            ASSERT_EQ(
                vkctltest::tool(m.root(), {"xdotool", "windowfocus", "--sync", question, "key", "Return"})
                    .status,
                0);
        }
        ASSERT_EQ(held.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the preview did not end";
        Result r = held.get();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("printed on Sim"), std::string::npos) << r.out;
        nextJob(1);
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

// Every line of `--list-options` prints as offered, on the other models of the family (the VK-R2200's
// lines are printed by the print tests, and the VK-R2210 names the same papers): each medium at each of its
// qualities at that resolution, and, in a test of their own, each named paper. A refusal names only what is
// offered.
class EveryModel : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(EveryModel, EveryListedOptionPrintsAsOffered) {
    const std::string model = std::get<0>(GetParam());
    const bool paperLines = std::get<1>(GetParam());
    vkr::testing::Machine m;
    ASSERT_EQ(vkctl(m, {"setup", "--printer", model, "--port", "SIM:each", "--driver", model}).status, 0);
    SimServer sim(m, "each", {"--model", model});
    writePng(m.root() / "tiny.png", 40, 20, 0xFFFF0000);
    const Result listed = vkctl(m, {"print", "--list-options", "--printer", model});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> papers, media, qualities;
    std::map<std::string, std::vector<std::string>> only; // medium: its own qualities
    std::smatch g;
    const std::regex own(R"(  quality on (.+): (.+))");
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("paper: ", 0) == 0)
            papers = split(line.substr(7));
        else if (line.rfind("media: ", 0) == 0)
            media = split(line.substr(7));
        else if (line.rfind("quality: ", 0) == 0)
            qualities = split(line.substr(9));
        else if (std::regex_match(line, g, own))
            for (const std::string& medium : split(g[1]))
                only[medium] = split(g[2]);
    }
    ASSERT_FALSE(papers.empty()) << listed.out;
    ASSERT_FALSE(media.empty()) << listed.out;
    auto printed = [&](std::vector<std::string> options) {
        options.insert(options.begin(), {"print", (m.root() / "tiny.png").string(), "--printer", model});
        const Result r = vkctl(m, options);
        if (r.status != 0)
            return "refused: " + r.err;
        const std::string done = sim.line();
        if (done.find(" complete pages 1 problems 0") == std::string::npos)
            return "printed badly: " + done + "\n" + sim.summary(done);
        const std::regex resolution(R"("resolution": \{"horizontal": ([0-9]+), "vertical": ([0-9]+)\})");
        const std::string summary = sim.summary(done);
        std::smatch r2;
        return std::regex_search(summary, r2, resolution) ? r2[1].str() + "x" + r2[2].str() : "(none)";
    };
    if (paperLines) {
        for (const std::string& paper : papers)
            EXPECT_EQ(printed({"--paper", paper}).find_first_not_of("0123456789x"), std::string::npos)
                << model << " " << paper;
        return;
    }
    for (const std::string& medium : media)
        for (const std::string& quality : only.count(medium) ? only[medium] : qualities)
            EXPECT_EQ(printed({"--media", medium, "--quality", quality}), quality) << model << " " << medium;
    // A refusal's valid names are the listed ones.
    const Result r =
        vkctl(m, {"print", (m.root() / "tiny.png").string(), "--printer", model, "--media", "No Such"});
    EXPECT_EQ(
        r.err, "vkctl print: unknown media 'No Such'; valid: " + [&] {
            std::string s;
            for (const std::string& x : media)
                s += (s.empty() ? "" : ", ") + x;
            return s;
        }() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Family, EveryModel,
                         ::testing::Values(std::tuple{"VK-R2210", false}, std::tuple{"VK-R2220", false},
                                           std::tuple{"VK-R2220", true}),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)).substr(3) +
                                    (std::get<1>(info.param) ? "Papers" : "Media");
                         });

} // namespace
