// One queue under load and under kills, judged where the jobs land: many vkctl print processes at
// once, each job printed once; print processes killed at each stage, then a resume that leaves the
// machine as it was.
#include "pages_pdf.h"
#include "sim_server.h"
#include "vkctl_run.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::SimServer;
using vkctltest::slurp;
using vkctltest::vkctl;

// Waits for a condition by time, not by tries: the machine may be loaded.
bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A vkctl started and left running, in a process group of its own (so that what it starts can be told
// apart), its output kept beside the machine.
class Running {
public:
    Running(const vkr::testing::Machine& m, const std::string& name, const std::vector<std::string>& args)
        : out_(m.root() / (name + ".out")), err_(m.root() / (name + ".err")) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&at, 0);
        pid_ = vkctltest::spawnProgram("vkctl", args, &fa, &at);
        group_ = pid_;
        posix_spawnattr_destroy(&at);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // Its exit status, once it ends (-1 when killed).
    int wait() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status_;
    }
    int kill9() {
        if (pid_ > 0)
            kill(pid_, SIGKILL);
        return wait();
    }
    // The processes of its group that run (not zombies): itself while it runs, and what it started.
    size_t running() const {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string stat = slurp(e.path() / "stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close + 2));
            char state = 0;
            long parent = 0, group = 0;
            rest >> state >> parent >> group;
            n += group == group_ && state != 'Z';
        }
        return n;
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    pid_t group_ = -1;
    int status_ = -1;
};

// The emulator held still (SIGSTOP) while a test looks at the queue; it goes on when the hold ends.
class Hold {
public:
    explicit Hold(const SimServer& sim) : pid_(sim.pid()) { kill(pid_, SIGSTOP); }
    ~Hold() { release(); }
    void release() {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);)
        out.push_back(l);
    return out;
}

size_t count(const std::vector<std::string>& list, const std::string& part) {
    return size_t(std::count_if(list.begin(), list.end(),
                                [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// A label of one box whose length (in millimetres) tells its job apart on the printer.
void writeLabel(const fs::path& p, int widthMm, int lengthMm, bool filled) {
    std::ofstream(p) << "vk-label 1\nsize " << widthMm << "mm " << lengthMm << "mm\nbox 1mm 1mm "
                     << widthMm - 2 << "mm " << lengthMm - 2 << "mm" << (filled ? " fill=#3060c0" : "")
                     << "\ntext 2mm 2mm \"" << p.stem().string() << "\"\n";
}

// The lengths, in millimetres, of the pages of a job the emulator announced.
std::vector<int> pageLengthsMm(const SimServer& sim, const std::string& announcement) {
    const std::string summary = sim.summary(announcement);
    static const std::regex page(
        "\"resolution\": \\{\"horizontal\": \\d+, \"vertical\": (\\d+)\\}, \"size_dots\": "
        "\\{\"width\": \\d+, \"length\": (\\d+)\\}");
    std::vector<int> out;
    for (std::sregex_iterator i(summary.begin(), summary.end(), page), end; i != end; ++i)
        out.push_back(int(std::lround(std::stod((*i)[2]) * 25.4 / std::stod((*i)[1]))));
    return out;
}

// The bytes of the pages a database holds data in, as its readers see it (through its write-ahead log):
// the free pages a deletion leaves stay in the file for the next rows, and the log is reused from its
// start once it is written back, so neither is part of what the machine has grown by.
uintmax_t databaseBytesInUse(const fs::path& db) {
    sqlite3* h = nullptr;
    int64_t pages = 0, free = 0, size = 0;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        auto value = [&](const char* pragma) {
            sqlite3_stmt* s = nullptr;
            int64_t v = 0;
            if (sqlite3_prepare_v2(h, pragma, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                v = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
            return v;
        };
        pages = value("PRAGMA page_count");
        free = value("PRAGMA freelist_count");
        size = value("PRAGMA page_size");
    }
    sqlite3_close(h);
    return uintmax_t((pages - free) * size);
}

// The machine's own files (its drive, registry and spooler, devices, sockets) and their sizes: not the
// emulator's pages nor the tests' files beside them, and not the logs, which grow with every print by
// design and are bounded by their writers, nor the window records of programs still running (the
// status monitor a print starts may show its window while the machine is looked at).
std::map<std::string, uintmax_t> machineFiles(const vkr::testing::Machine& m) {
    std::map<std::string, uintmax_t> files;
    for (const auto& top : fs::directory_iterator(m.root())) {
        const std::string name = top.path().filename().string();
        if (name == "system.db")
            files[name] = databaseBytesInUse(top.path());
        if (!top.is_directory() || (name != "c" && name != "dev" && name != "run"))
            continue;
        for (const auto& e : fs::recursive_directory_iterator(top.path()))
            if (const std::string at = fs::relative(e.path(), m.root()).string();
                e.is_regular_file() && e.path().extension() != ".log" && at.rfind("run/user/windows/", 0) != 0)
                files[at] = e.file_size();
    }
    return files;
}

uintmax_t total(const std::map<std::string, uintmax_t>& files) {
    uintmax_t n = 0;
    for (const auto& [name, size] : files)
        n += size;
    return n;
}

// The files that came, went or changed their size between two looks.
std::string changes(const std::map<std::string, uintmax_t>& before,
                    const std::map<std::string, uintmax_t>& after) {
    std::string out;
    for (const auto& [name, size] : after)
        if (!before.count(name) || before.at(name) != size)
            out += name + ": " + (before.count(name) ? std::to_string(before.at(name)) : "-") + " -> " +
                   std::to_string(size) + "\n";
    for (const auto& [name, size] : before)
        if (!after.count(name))
            out += name + ": " + std::to_string(size) + " -> -\n";
    return out;
}

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A queue "Sim" on its own emulator. A port that takes nothing fails its job after the port's time-out;
// held emulators and loaded machines get five minutes. The status monitor stays off: the programs it starts
// with each print would count among the print's processes and outlive it.
class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = vkctl(m, {"setup", "--printer", "Sim", "--port", "SIM:queue", "--status-monitor", "off"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = vkctl(m, {"reg", "set", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                      "TransmissionRetryTimeout", "--type", "REG_SZ", "--data", "300"});
        ASSERT_EQ(r.status, 0) << r.err;
        spool = m.path(u"C:\\Windows\\System32\\spool\\PRINTERS");
        fs::create_directories(m.root() / "in");
    }
    fs::path in(const std::string& name) const { return m.root() / "in" / name; }
    std::vector<std::string> jobs() { return lines(vkctl(m, {"jobs", "Sim"}).out); }

    vkr::testing::Machine m;
    fs::path spool;
};

} // namespace

// Eight print processes at once, two of them large: while one job is sent the others wait for the
// printer, shown as such, and every job reaches the printer whole and once. The emulator is held
// until all are queued, so that they surely meet.
TEST_F(Queue, EightPrintsAtOnceEachPrintOnce) {
    SimServer sim(m, "queue");
    std::vector<int> lengths;
    for (int i = 0; i < 8; ++i) {
        const bool large = i % 4 == 0;
        lengths.push_back(large ? 100 + i : 20 + i);
        writeLabel(in("job" + std::to_string(i) + ".label"), large ? 80 : 30, lengths.back(), large);
    }
    Hold hold(sim);
    std::vector<std::unique_ptr<Running>> prints;
    for (int i = 0; i < 8; ++i)
        prints.push_back(std::make_unique<Running>(
            m, "print" + std::to_string(i),
            std::vector<std::string>{"print", in("job" + std::to_string(i) + ".label").string(), "--printer",
                                     "Sim"}));
    std::vector<std::string> seen;
    waitFor(
        [&] {
            seen = jobs();
            return seen.size() == 8 && count(seen, "\tprinting") == 1 &&
                   count(seen, "waiting for the printer") == 7;
        },
        120);
    hold.release();
    std::string listing;
    for (const auto& l : seen)
        listing += l + "\n";
    EXPECT_EQ(count(seen, "\tprinting"), 1u) << listing;
    EXPECT_GE(count(seen, "\tqueued\twaiting for the printer"), 1u) << listing;

    for (size_t i = 0; i < prints.size(); ++i) {
        EXPECT_EQ(prints[i]->wait(), 0) << i << ": " << prints[i]->err();
        EXPECT_NE(prints[i]->out().find(" printed on Sim"), std::string::npos) << prints[i]->out();
    }
    std::vector<int> received;
    for (int i = 0; i < 8; ++i) {
        const std::string done = sim.line();
        EXPECT_NE(done.find(" complete pages 1 problems 0 "), std::string::npos) << done;
        if (done.empty())
            break;
        for (int mm : pageLengthsMm(sim, done))
            received.push_back(mm);
    }
    sim.stop();
    EXPECT_EQ(sim.line(), "") << "no job went to the printer twice";
    std::sort(received.begin(), received.end());
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ(received, lengths);
    EXPECT_TRUE(jobs().empty());
    EXPECT_TRUE(folderNames(spool).empty());
}

namespace {

// A PDF of two 100 x 60 mm pages: a filled box, then `strokes` wide strokes that take poppler seconds
// to render, so that its job stays spooling for as long as a test needs.
void writeSlowPdf(const fs::path& p, int strokes) {
    std::string wide = "20 w\n";
    for (int i = 0; i < strokes; ++i)
        wide += "10 10 m 270 160 l S\n";
    std::ofstream(p, std::ios::binary) << vkctltest::pdfOfPages({"0.2 0.4 0.8 rg 10 10 260 150 re f\n", wide});
}

// The line of `vkctl jobs` that lists this document, or "".
std::string lineOf(const std::vector<std::string>& listing, const std::string& document) {
    for (const auto& l : listing)
        if (l.find("\tSim\t" + document + "\t") != std::string::npos)
            return l;
    return "";
}

} // namespace

// vkctl print killed while its job spools, while it waits for the printer and while it sends; then a
// resume: the jobs that can print are printed whole, the one cut short while spooling goes, and the
// spool folder and the machine's size are what they were before.
TEST_F(Queue, AKillSweepAndAResumeLeaveTheMachineAsItWas) {
    SimServer sim(m, "queue");
    writeLabel(in("warm.label"), 30, 20, false);
    writeLabel(in("waiting.label"), 30, 25, false);
    writeLabel(in("sending.label"), 80, 120, true); // more than the socket's buffers hold
    writeSlowPdf(in("spooling.pdf"), 100000);
    // The machine as it stands once its queue has printed.
    Result warm = vkctl(m, {"print", in("warm.label").string(), "--printer", "Sim"});
    ASSERT_EQ(warm.status, 0) << warm.err;
    ASSERT_NE(sim.line().find(" complete "), std::string::npos);
    const std::vector<std::string> spoolBefore = folderNames(spool);
    const auto filesBefore = machineFiles(m);

    {
        // Killed while its second page renders (in a process of its own): the job leaves spooling once
        // the print has ended, and the render ends with it.
        Running print(m, "spooling", {"print", in("spooling.pdf").string(), "--printer", "Sim"});
        ASSERT_TRUE(waitFor(
            [&] {
                return print.running() == 2 &&
                       lineOf(jobs(), "spooling.pdf").find("\t1 pages\tspooling") != std::string::npos;
            },
            120))
            << lineOf(jobs(), "spooling.pdf");
        print.kill9();
        EXPECT_TRUE(waitFor([&] { return print.running() == 0; }, 30))
            << "the page's render outlived its print";
        EXPECT_TRUE(waitFor(
            [&] { return lineOf(jobs(), "spooling.pdf").find("\terror\t") != std::string::npos; }, 30))
            << lineOf(jobs(), "spooling.pdf");
    }
    {
        // The printer held: one job sends and never finishes, another waits for it; both are killed.
        Hold hold(sim);
        Running sending(m, "sending", {"print", in("sending.label").string(), "--printer", "Sim"});
        ASSERT_TRUE(waitFor(
            [&] { return lineOf(jobs(), "sending.label").find("\tprinting") != std::string::npos; }, 120))
            << lineOf(jobs(), "sending.label");
        Running waiting(m, "waiting", {"print", in("waiting.label").string(), "--printer", "Sim"});
        ASSERT_TRUE(waitFor(
            [&] {
                return lineOf(jobs(), "waiting.label").find("waiting for the printer") != std::string::npos;
            },
            120))
            << lineOf(jobs(), "waiting.label");
        waiting.kill9();
        sending.kill9();
        hold.release();
        // What the killed sender had sent reaches the printer cut short.
        const std::string cut = sim.line();
        EXPECT_NE(sim.summary(cut).find("\"complete\": false"), std::string::npos) << cut;
    }
    std::vector<std::string> listing = jobs();
    EXPECT_EQ(listing.size(), 3u);
    EXPECT_EQ(count(listing, "\tprinting"), 0u);

    Result resumed = vkctl(m, {"resume", "Sim"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.out.find(" removed: the program spooling this job ended before the document did\n"),
              std::string::npos)
        << resumed.out;
    std::vector<int> received;
    for (int i = 0; i < 2; ++i) {
        const std::string done = sim.line();
        EXPECT_NE(done.find(" complete pages 1 problems 0 "), std::string::npos) << done;
        for (int mm : pageLengthsMm(sim, done))
            received.push_back(mm);
    }
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<int>{25, 120}));
    EXPECT_TRUE(jobs().empty()) << resumed.out;
    EXPECT_EQ(folderNames(spool), spoolBefore);
    const auto filesAfter = machineFiles(m);
    EXPECT_EQ(total(filesAfter), total(filesBefore)) << changes(filesBefore, filesAfter);
    sim.stop();
    EXPECT_EQ(sim.line(), "") << "nothing more went to the printer";
}
