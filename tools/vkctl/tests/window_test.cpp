// vkctl run, window and tray: programs started inside the machine, their dialogs and tray icons seen and
// driven from another process, as a person at a terminal and the end-to-end tests do.
#include "vkctl_run.h"
#include "vkr/png.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using vkctltest::Result;
using vkctltest::slurp;
using vkctltest::vkctl;

namespace {

// The probe program installed in the package's folder, as setup installs the package's programs.
void installProbe(const vkr::testing::Machine& m) {
    fs::path folder = m.path(u"C:\\Program Files\\Orvex\\Probe");
    fs::create_directories(folder);
    fs::copy_file(vkr::testing::outDir() / "vkctl_probe", folder / "vkctl_probe",
                  fs::copy_options::overwrite_existing);
}

// A probe started beside the test, its standard output kept in a file of its own.
class Probe {
public:
    Probe(const vkr::testing::Machine& m, std::vector<std::string> args, const std::string& tag)
        : out_(m.root() / ("probe-" + tag + ".out")) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = vkctltest::spawnProgram("vkctl_probe", args, &fa);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Probe() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    std::string output() const { return slurp(out_); }
    // Waits (at most 30 s) until the output holds the text.
    bool says(const std::string& text) const {
        for (int i = 0; i < 3000; ++i) {
            if (output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits (at most 30 s) for the probe to end; its exit status (128 + the signal that ended it), -1 when
    // it did not end.
    int ended() {
        for (int i = 0; i < 3000 && !ended_; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ended_ ? status_ : -1;
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::string lineWith(const std::string& text, const std::string& part) {
    for (const auto& l : lines(text))
        if (l.find(part) != std::string::npos)
            return l;
    return {};
}

std::string identify(const fs::path& file) {
    std::string cmd = "identify -format '%m %wx%h' '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

class Programs : public ::testing::Test {
protected:
    void SetUp() override { installProbe(m); }
    vkr::testing::Machine m;
};

TEST_F(Programs, RunPassesTheCommandLineAndExitCodeAndEndsWhatOutlivesItsTimeout) {
    Result r = vkctl(m, {"run", "vkctl_probe", "args", "7", "a b", "q\"x", "back\\slash\\"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("line=[vkctl_probe args 7 \"a b\" \"q\\\"x\" back\\slash\\]"), std::string::npos)
        << r.err;

    r = vkctl(m,
              {"run", "C:\\Program Files\\Orvex\\Probe\\vkctl_probe.exe", "args", "0", "--", "--play", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("line=[\"C:\\Program Files\\Orvex\\Probe\\vkctl_probe.exe\" args 0 --play x]"),
              std::string::npos)
        << r.err;

    // Read as `pid=$(vkctl run ... --detach)` reads it: through a pipe, to its end, which comes with
    // vkctl's own end and not the detached program's.
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeEnds[1], 1);
    const pid_t detaching = vkctltest::spawnProgram("vkctl", {"run", "vkctl_probe", "hang", "--detach"}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeEnds[1]);
    ASSERT_GT(detaching, 0);
    std::string printed;
    bool ended = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !ended && std::chrono::steady_clock::now() < until;) {
        pollfd p{pipeEnds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char b[64];
        const ssize_t n = ::read(pipeEnds[0], b, sizeof b);
        ended = n <= 0;
        if (n > 0)
            printed.append(b, size_t(n));
    }
    ::close(pipeEnds[0]);
    int status = -1;
    ::waitpid(detaching, &status, 0);
    pid_t pid = (pid_t)std::strtol(printed.c_str(), nullptr, 10);
    if (!ended && pid > 0)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(ended) << "the output stays open with the detached program: " << printed;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(pid, 0) << r.out;
    EXPECT_EQ(::kill(pid, 0), 0) << "the detached program runs on";
    ::kill(pid, SIGKILL);

    r = vkctl(m, {"run", "vkctl_probe", "hang", "--timeout", "1"});
    EXPECT_EQ(r.status, 124);
    EXPECT_NE(r.err.find("did not end within 1 s and was ended"), std::string::npos) << r.err;

    r = vkctl(m, {"run", "nosuch.exe", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vkctl run: no program 'nosuch.exe' in the machine\n");
}

TEST_F(Programs, ADialogOfAnotherProcessIsListedDumpedPicturedTypedIntoAndClosedWithOk) {
    Probe a(m, {"dialog"}, "dialog");
    ASSERT_GT(a.pid(), 0);
    HWND dialog = vkr::robot::waitForDialog(4700, 30000);
    ASSERT_NE(dialog, nullptr) << "the robot sees the other process's dialog";

    Result r = vkctl(m, {"window", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string row = lineWith(r.out, "dialog=4700");
    EXPECT_NE(row.find("pid=" + std::to_string(a.pid())), std::string::npos) << r.out;
    EXPECT_NE(row.find("class=#32770"), std::string::npos) << row;
    EXPECT_NE(row.find("visible enabled \"Probe Form\""), std::string::npos) << row;
    const std::string handle = row.substr(0, row.find(' '));

    r = vkctl(m, {"window", "dump", handle});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"Edit id=4702", "Button id=4703 \"&Agree\" check=0", "ListBox id=4704",
                             "items=[Roll|Sheet|Fan-fold]", "Button id=1 \"OK\"", "default"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;

    // The robot's own calls reach the controls of the other process too.
    HWND list = vkr::robot::item(dialog, 4704);
    EXPECT_EQ(vkr::robot::items(list).size(), 3u);
    EXPECT_TRUE(vkr::robot::select(list, 1));
    EXPECT_EQ(vkr::robot::selection(list), 1);
    EXPECT_TRUE(vkr::robot::click(vkr::robot::item(dialog, 4703)));
    EXPECT_EQ(vkr::robot::checkState(vkr::robot::item(dialog, 4703)), (UINT)BST_CHECKED);

    fs::path picture = m.root() / "dialog.png";
    r = vkctl(m, {"window", "png", "--dialog", "4700", picture.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string size = r.out.substr(r.out.rfind(' ') + 1);
    size.pop_back();
    EXPECT_EQ(identify(picture), "PNG " + size);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(vkr::png::read(picture, w, h, px));
    std::set<uint32_t> colours(px.begin(), px.end());
    EXPECT_GT(colours.size(), 4u) << "the face, the fields, the frames and the texts";
    EXPECT_TRUE(colours.count(0xFFFFFFFF)) << "the edit and the list are white";
    EXPECT_TRUE(colours.count(0xFF000000) || colours.count(0xFF000001)) << "texts are drawn";

    ASSERT_EQ(vkctl(m, {"window", "type", "--dialog", "4700", "--id", "4702", "Zebra 42"}).status, 0);
    EXPECT_EQ(vkr::robot::text(vkr::robot::item(dialog, 4702)), u"Zebra 42");
    r = vkctl(m, {"window", "click", "--dialog", "4700", "--id", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(a.ended(), 0);
    EXPECT_NE(a.output().find("name=Zebra 42\nresult=1\n"), std::string::npos) << a.output();
    EXPECT_TRUE(vkr::robot::waitGone(dialog, 5000));

    r = vkctl(m, {"window", "click", handle});
    EXPECT_EQ(r.status, 1) << "the window is gone";
}

// A wait asks every process in turn: one whose windows do not match answers a null handle, and the
// dialog of a process asked later is still found, whichever order the processes are asked in.
TEST_F(Programs, ADialogIsFoundBehindProcessesWithOtherWindows) {
    std::vector<std::unique_ptr<Probe>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(
            std::make_unique<Probe>(m, std::vector<std::string>{"tray"}, "tray" + std::to_string(i)));
        ASSERT_TRUE(others.back()->says("tray ready"));
    }
    Probe a(m, {"dialog"}, "dialog");
    ASSERT_TRUE(vkr::robot::waitForDialog(4700, 30000)) << "the dialog came";
    Result r = vkctl(m, {"window", "dump", "--dialog", "4700", "--wait", "30000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Edit id=4702"), std::string::npos) << r.out;
    r = vkctl(m, {"window", "click", "--dialog", "4700", "--id", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(a.ended(), 0);
}

TEST_F(Programs, PlayStopsAtAWrongStepAndRunsNothingOfAScriptWithASyntaxError) {
    Probe a(m, {"dialog"}, "play");
    ASSERT_NE(vkr::robot::waitForDialog(4700, 30000), nullptr);
    auto play = [&](const std::string& script) {
        fs::path file = m.root() / "steps.txt";
        std::ofstream(file) << script;
        return vkctl(m, {"window", "play", file.string()});
    };
    Result r = play("wait dialog 4700\ntype 4702 Ann\nfrobnicate 3\nclick 1\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "line 3: frobnicate 3: unknown step 'frobnicate'\n");
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_EQ(vkr::robot::text(vkr::robot::item(vkr::robot::waitForDialog(4700), 4702)), u"");

    r = play("wait dialog 4700\n# a comment\ntype 4702 Ann Lee\nexpect 4702 Ann\nclick 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "line 4: expect 4702 Ann: control 4702 (Edit): wanted \"Ann\", found \"Ann Lee\"\n");
    EXPECT_NE(r.out.find("line 3: type 4702 Ann Lee: ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Edit id=4702 \"Ann Lee\""), std::string::npos) << "each step shows the dialog";

    r = play("wait dialog 4700\ncheck 4703\nclick 9999\nclick 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 3: click 9999: no control 9999 in dialog 4700"), std::string::npos) << r.err;
    EXPECT_NE(vkr::robot::waitForDialog(4700, 0), nullptr) << "the step after the wrong one did not run";

    // The message box Cancel raises takes the answer the script gave for the next box.
    HWND dialog = vkr::robot::waitForDialog(4700);
    ASSERT_EQ(play("wait dialog 4700\nanswer no\nclick 2\n").status, 0);
    auto boxes = vkr::robot::messageBoxes(dialog);
    ASSERT_EQ(boxes.size(), 1u) << "the other process's boxes are read from here";
    EXPECT_EQ(boxes[0].text, u"Discard the form?");
    EXPECT_EQ(boxes[0].answer, IDNO);
    r = play("wait dialog 4700\nselect 4704 2\nexpect 4704 Fan-fold\npng " + (m.root() / "p.png").string() +
             "\nanswer YES\nclick 2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(identify(m.root() / "p.png").substr(0, 4), "PNG ");
    EXPECT_EQ(a.ended(), 0);
    EXPECT_NE(a.output().find("result=2"), std::string::npos) << a.output();
    EXPECT_EQ(play("answer maybe\n").err,
              "line 1: answer maybe: 'answer' needs a button (ok, cancel, yes, no, ... or "
              "its id)\n");
}

// A click whose handler opens a modal box returns once the box waits, as a user's click does: the box
// is then answered from the terminal, and the handler goes on.
TEST_F(Programs, AClickWhoseHandlerOpensABoxReturnsWhileTheBoxWaits) {
    Probe a(m, {"dialog"}, "modal");
    HWND dialog = vkr::robot::waitForDialog(4700, 30000);
    ASSERT_NE(dialog, nullptr);
    vkr::robot::holdMessageBoxes(dialog, true);
    Result r = vkctl(m, {"window", "click", "--dialog", "4700", "--id", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    HWND box = vkr::robot::waitForMessageBox(30000);
    ASSERT_NE(box, nullptr) << "Cancel asks first";
    std::ostringstream text;
    text << std::hex << reinterpret_cast<uintptr_t>(box);
    r = vkctl(m, {"window", "answer", text.str(), "yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(a.ended(), 0);
    EXPECT_NE(a.output().find("result=2"), std::string::npos) << a.output();
}

// A box already open when the answer is given for the process takes it, as the next box would; the
// list shows it meanwhile.
TEST_F(Programs, AnAnswerForTheProcessReachesTheBoxAlreadyOpen) {
    Probe a(m, {"dialog"}, "modal");
    HWND dialog = vkr::robot::waitForDialog(4700, 30000);
    ASSERT_NE(dialog, nullptr);
    vkr::robot::holdMessageBoxes(dialog, true);
    Result r = vkctl(m, {"window", "click", "--dialog", "4700", "--id", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_NE(vkr::robot::waitForMessageBox(30000), nullptr) << "Cancel asks first";
    r = vkctl(m, {"window", "list"});
    EXPECT_NE(r.out.find("\"Probe Form\""), std::string::npos) << r.out;
    std::ostringstream text;
    text << std::hex << reinterpret_cast<uintptr_t>(dialog);
    r = vkctl(m, {"window", "answer", text.str(), "yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(a.ended(), 0);
    EXPECT_NE(a.output().find("result=2"), std::string::npos) << a.output();
}

TEST_F(Programs, TrayIconsOfAnotherProcessAreListedClickedAndGoWithIt) {
    Probe a(m, {"tray"}, "tray");
    ASSERT_TRUE(a.says("tray ready"));
    Result r = vkctl(m, {"tray", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    const std::string pid = "pid=" + std::to_string(a.pid());
    EXPECT_NE(rows[0].find(pid + " id=1 icon=vkctl_probe#920 size=32x32 tip=\"Probe one\""),
              std::string::npos)
        << rows[0];
    EXPECT_NE(rows[1].find(pid + " id=2 icon=pixels:"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("size=16x16 tip=\"Probe two\""), std::string::npos) << rows[1];

    r = vkctl(m, {"tray", "click", "1", "--right"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "menu (dismissed):\n    100  Swap icon  [default]\n  --------\n    101  Pause  [grayed]\n"
              "    102  Quit\n");

    r = vkctl(m, {"tray", "click", "1", "--right", "--menu", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(a.says("command 100"));
    r = vkctl(m, {"tray", "list"});
    EXPECT_NE(r.out.find("id=1 icon=vkctl_probe#921 size=32x32 tip=\"Swapped\""), std::string::npos) << r.out;

    r = vkctl(m, {"tray", "click", "1", "--right", "--menu", "101"});
    EXPECT_EQ(r.status, 1) << "a grayed command cannot be chosen";

    r = vkctl(m, {"tray", "click", "2", "--hold", "ctrl,shift"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(a.says("left 2 ctrl=1 shift=1 async-ctrl=1"));
    ASSERT_EQ(vkctl(m, {"tray", "click", "2"}).status, 0);
    EXPECT_TRUE(a.says("left 2 ctrl=0 shift=0 async-ctrl=0"));

    r = vkctl(m, {"tray", "click", "1", "--right", "--menu", "102"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Quit ends the owner: the answer may or may not have left it first.
    EXPECT_TRUE(r.out == "menu command 102 chosen\n" ||
                r.out == "the icon's owner ended while it handled the click\n")
        << r.out;
    EXPECT_EQ(a.ended(), 0);
    r = vkctl(m, {"tray", "list"});
    EXPECT_EQ(r.out, "") << "the icons went with their process";
    EXPECT_EQ(vkctl(m, {"tray", "click", "1"}).status, 1);
}

} // namespace

namespace {

// A machine with the probe and a queue whose document properties it shows.
class PlayOnTheDriver : public ::testing::Test {
protected:
    void SetUp() override {
        installProbe(m);
        ASSERT_EQ(
            vkctl(m, {"setup", "--printer", "VK-R2200", "--port", "FILE:" + (m.root() / "out.prn").string()})
                .status,
            0);
    }
    vkr::testing::Machine m;
};

// The sheet has no tabs: a script turns its pages with `page`, and a page it does not have stops it.
TEST_F(PlayOnTheDriver, AScriptTurnsThePagesOfTheDocumentProperties) {
    Probe a(m, {"docprops", "VK-R2200"}, "pages");
    ASSERT_NE(vkr::robot::waitForDialog(900, 30000), nullptr);
    fs::path script = m.root() / "pages.txt";
    std::ofstream(script) << "wait dialog 900\npage 2\nwait dialog 903 2000\npage 3\nwait dialog 902 2000\n"
                             "page 7\nclick 2\n";
    Result r = vkctl(m, {"window", "play", script.string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "line 6: page 7: the window around dialog 902 has no page 7\n");
    EXPECT_NE(r.out.find("line 5: wait dialog 902 2000: ok\n"), std::string::npos) << r.out;
    EXPECT_NE(vkr::robot::waitForDialog(902, 0), nullptr) << "the step after the wrong one did not run";
    EXPECT_EQ(vkr::robot::waitForDialog(900, 0), nullptr) << "the first page is hidden";
    std::ofstream(script) << "wait dialog 902\nclick 2\n";
    EXPECT_EQ(vkctl(m, {"window", "play", script.string()}).status, 0);
    EXPECT_EQ(a.ended(), 0);
}

TEST_F(PlayOnTheDriver, AScriptChangesThePaperOfTheDocumentPropertiesAndPressesOk) {
    Probe a(m, {"docprops", "VK-R2200"}, "docprops");
    HWND page = vkr::robot::waitForDialog(900, 30000);
    ASSERT_NE(page, nullptr) << "the General page of the other process";
    HWND media = vkr::robot::item(page, 2156);
    auto names = vkr::robot::items(media);
    int current = vkr::robot::selection(media);
    ASSERT_GE(names.size(), 2u);
    const int chosen = current + 1 < (int)names.size() ? current + 1 : current - 1;
    const std::string name = vkr::toUtf8(names[(size_t)chosen]);

    fs::path script = m.root() / "paper.txt";
    std::ofstream(script) << "wait dialog 900\nselect 2156 " << chosen << "\nexpect 2156 " << name
                          << "\nclick 1\n";
    Result r = vkctl(m, {"window", "play", script.string()});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("line 4: click 1: ok\n"), std::string::npos) << r.out;
    EXPECT_EQ(a.ended(), 0);
    // The paper of the DEVMODE the program got back is the one chosen, not the queue's default.
    auto out = lines(a.output());
    ASSERT_EQ(out.size(), 2u) << a.output();
    const std::string before = out[0].substr(out[0].find('=') + 1);
    EXPECT_EQ(out[1].rfind("answer=1 paper=", 0), 0u) << out[1];
    const std::string after = out[1].substr(15, out[1].find(' ', 15) - 15);
    EXPECT_NE(after, before) << a.output();
    EXPECT_NE(after, "0") << a.output();
}

} // namespace
