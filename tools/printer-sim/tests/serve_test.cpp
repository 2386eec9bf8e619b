// The emulator as the spooler meets it: the program serving SIM:N on a test machine, jobs sent by vkctl.
#include "process.h"
#include "stream_writer.h"
#include "vkr/testing/machine.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fstream>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;
using namespace simtest;

namespace {

class Serve : public ::testing::Test {
protected:
    void SetUp() override {
        // The machine as a user sets it up: the driver package and one queue on the emulator's port.
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        out = m.root() / "pages";
    }
    std::vector<std::string> serveArgs() const {
        return {"--model", "VK-R2200", "--machine", m.root().string(),
                "--name",  "vk1",      "--out",     out.string()};
    }
    vkr::testing::Machine m;
    fs::path out;
};

TEST_F(Serve, TwoRawJobsToTheSimPortGiveTwoFolders) {
    Emulator sim(serveArgs());
    fs::path sock = m.root() / "run" / "sim-vk1.sock";
    ASSERT_EQ(sim.line(), "listening on " + sock.string());
    EXPECT_EQ(fs::status(sock).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    writeFile(m.root() / "job.prn", smallJob());
    for (int i = 1; i <= 2; ++i) {
        Result r = run(m, "vkctl", {"print", "--raw", (m.root() / "job.prn").string(), "--printer", "Sim"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string line = sim.line();
        std::string name = "job-000" + std::to_string(i);
        EXPECT_EQ(line.rfind(name + " complete pages 1 problems 0", 0), 0u) << line;
        fs::path job = out / name;
        for (const char* f : {"summary.json", "page-001.png", "page-001-black.png", "page-001-yellow.png"})
            EXPECT_TRUE(fs::exists(job / f)) << job / f;
        EXPECT_NE(slurp(job / "summary.json").find("\"complete\": true"), std::string::npos);
    }
    // A second emulator on the same live socket is refused.
    Result again = run(m, "printer-sim",
                       {"serve", "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1",
                        "--out", out.string()});
    EXPECT_EQ(again.status, 3);
    EXPECT_NE(again.err.find("another emulator serves"), std::string::npos) << again.err;
}

TEST_F(Serve, StaleSocketIsReplaced) {
    fs::path sock = m.root() / "run" / "sim-vk1.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd); // left behind by an emulator that died
    Emulator sim(serveArgs());
    ASSERT_EQ(sim.line(), "listening on " + sock.string());
    writeFile(m.root() / "job.prn", smallJob());
    ASSERT_EQ(run(m, "vkctl", {"print", "--raw", (m.root() / "job.prn").string(), "--printer", "Sim"}).status,
              0);
    EXPECT_EQ(sim.line().rfind("job-0001 complete", 0), 0u);
}

// A printer that drops the connection after a byte count takes no byte past it, so the job fails with
// the port's reason and stays in the queue in error, also when the whole job would fit the printer's
// first read (a small job, or a drop before the first byte).
TEST_F(Serve, DropAfterFailsTheJob) {
    struct Case {
        size_t bytes;
        const char* dropAfter;
    } cases[] = {
        {4 << 20, "1000"}, // more than the socket holds: the sender is still writing when the printer goes
        {3000, "1000"},
        {3000, "0"},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.bytes) + " bytes, drop after " + c.dropAfter;
        out = m.root() / ("pages-" + std::string(c.dropAfter) + "-" + std::to_string(c.bytes));
        auto args = serveArgs();
        args.insert(args.end(), {"--drop-after", c.dropAfter});
        Emulator sim(args);
        ASSERT_NE(sim.line(), "");
        Bytes job = smallJob();
        job.resize(c.bytes, 0x11);
        writeFile(m.root() / "job.prn", job);
        Result r = run(m, "vkctl", {"print", "--raw", (m.root() / "job.prn").string(), "--printer", "Sim"});
        EXPECT_EQ(r.status, 1) << what << ": " << r.out;
       
        EXPECT_NE(
            r.err.find("failed and stays in the queue: SIM:vk1: the printer ended the connection after "),
            std::string::npos)
            << what << ": " << r.err;
        const std::string line = sim.line();
        EXPECT_EQ(line.rfind("job-0001 incomplete", 0), 0u) << what << ": " << line;
        EXPECT_NE(line.find("(dropped)"), std::string::npos) << what;
        EXPECT_EQ(sim.exitCode(), 1) << what;
        EXPECT_NE(slurp(out / "job-0001" / "summary.json").find("\"complete\": false"), std::string::npos)
            << what;
        // Failed, with the reason, not sent: the queue keeps it until it is cancelled.
        Result listed = run(m, "vkctl", {"jobs"});
        const size_t at = listed.out.find("\terror\tSIM:vk1: the printer ended the connection after ");
        EXPECT_NE(at, std::string::npos) << what << ": " << listed.out;
        const std::string id = listed.out.substr(0, listed.out.find('\t'));
        EXPECT_EQ(run(m, "vkctl", {"jobs", "Sim", "--cancel", id}).status, 0) << what << ": " << listed.out;
    }
}

// The small job with its page 40 inches long, past the model's 36: its bytes stay the same in number.
Bytes overlongJob() {
    Bytes job = smallJob();
    const Bytes len40 = le32(40 * 360);
    for (const auto& [from, to] : {std::pair{esc('C', le32(90)), esc('C', len40)},
                                   std::pair{esc('S', cat({le32(180), le32(90)})), esc('S', cat({le32(180), len40}))}}) {
        auto at = std::search(job.begin(), job.end(), from.begin(), from.end());
        EXPECT_NE(at, job.end());
        if (at != job.end())
            std::copy(to.begin(), to.end(), at);
    }
    return job;
}

// A page the printer refuses fails the job with the printer's reason: the sender is told before the close.
TEST_F(Serve, ARefusedPageFailsTheJob) {
    Emulator sim(serveArgs());
    ASSERT_NE(sim.line(), "");
    writeFile(m.root() / "job.prn", overlongJob());
    Result r = run(m, "vkctl", {"print", "--raw", (m.root() / "job.prn").string(), "--printer", "Sim"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("failed and stays in the queue: SIM:vk1: the printer refused the job: page 1 is larger "
                         "than the model's largest paper"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(sim.line().rfind("job-0001 complete pages 1 problems 1", 0), 0u);
    // A page it takes still prints.
    writeFile(m.root() / "job.prn", smallJob());
    r = run(m, "vkctl", {"print", "--raw", (m.root() / "job.prn").string(), "--printer", "Sim"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim.line().rfind("job-0002 complete pages 1 problems 0", 0), 0u);
}

TEST_F(Serve, LoopbackPortTakesRawJobs) {
    Emulator sim({"--model", "VK-R2200", "--tcp", "0", "--out", out.string()});
    std::string line = sim.line();
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    int port = std::stoi(line.substr(line.rfind(':') + 1));
    ASSERT_GT(port, 0);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Bytes job = smallJob();
    ASSERT_EQ(write(fd, job.data(), job.size()), static_cast<ssize_t>(job.size()));
    close(fd);
    EXPECT_EQ(sim.line().rfind("job-0001 complete pages 1 problems 0", 0), 0u);
}

TEST(Decode, ExitCodesSayHowItWent) {
    vkr::testing::Machine m;
    writeFile(m.root() / "good.prn", smallJob());
    Bytes cut = smallJob();
    cut.resize(cut.size() / 2);
    writeFile(m.root() / "cut.prn", cut);
    std::string out = (m.root() / "pages").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"decode", (m.root() / "good.prn").string(), "--out", out}, 0, "job-0001 complete"},
        {{"decode", (m.root() / "cut.prn").string(), "--out", out, "--framed"}, 1, "job-0002 incomplete"},
        {{"decode", (m.root() / "none.prn").string(), "--out", out}, 3, "cannot read"},
        {{"decode", m.root().string(), "--out", out}, 3, "Is a directory"},
        {{"decode", (m.root() / "good.prn").string(), "--out", (m.root() / "good.prn").string()},
         3,
         "cannot make"},
        {{"decode", (m.root() / "good.prn").string(), "--out", out, "--model", "VK-R9999"}, 3, "no model"},
        {{"decode", (m.root() / "good.prn").string()}, 2, "--out is missing"},
        {{"serve", "--model", "VK-R2200", "--out", out}, 2, "--tcp"},
        {{"print"}, 2, "unknown command"},
    };
    for (const auto& c : cases) {
        Result r = run(m, "printer-sim", c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}

} // namespace
