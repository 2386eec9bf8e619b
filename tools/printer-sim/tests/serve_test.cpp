// The emulator as the spooler meets it: the program serving SIM:N on a test machine, jobs sent by vkctl.
#include "stream_writer.h"
#include "vkr/testing/machine.h"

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

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t spawn(std::vector<std::string> all, int out, int err) {
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Result {
    int status = -1;
    std::string out, err;
};

Result run(const vkr::testing::Machine& m, const std::string& program, std::vector<std::string> args) {
    fs::path out = m.root() / "run.out", err = m.root() / "run.err";
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), (vkr::testing::outDir() / program).string());
    pid_t pid = spawn(args, o, e);
    close(o);
    close(e);
    Result r;
    r.status = pid > 0 ? waitExit(pid) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// A running `printer-sim serve`, its standard output read line by line.
class Emulator {
public:
    explicit Emulator(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        args.insert(args.begin(), {(vkr::testing::outDir() / "printer-sim").string(), "serve"});
        int devnull = open("/dev/null", O_WRONLY);
        pid_ = spawn(args, fds[1], devnull);
        close(devnull);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Emulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitExit(pid_);
        }
        if (out_ >= 0)
            close(out_);
    }
    // The next line, or "" after ten seconds without one.
    std::string line() {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return "";
            char b[512];
            ssize_t n = read(out_, b, sizeof b);
            if (n <= 0)
                return "";
            buffer_.append(b, static_cast<size_t>(n));
        }
    }
    int exitCode() {
        int code = waitExit(pid_);
        pid_ = -1;
        return code;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// A small whole job: header, one page with a dot of each ink, job end.
Bytes smallJob() {
    Stream s;
    s.frame(9)
        .add({0x1B, 0x40})
        .add({0x1B, 0x40})
        .add(remoteEntry())
        .add(remote("PM", {0, 0}))
        .add(snCommand());
    s.add(remoteExit())
        .add(esc('G', {1}))
        .add(esc('U', {4, 4, 2, 0xA0, 0x05}))
        .add({0x1B, 0x55, 0x00})
        .frame(10);
    s.add(esc('C', le32(90))).add(esc('S', cat({le32(180), le32(90)}))).add(esc('l', le32(0)));
    s.add(esc('c', cat({le32(-20), le32(100)}))).add(esc('D', {0x40, 0x38, 0x50, 0x28})).add(esc('m', {65}));
    s.add(esc('e', {0, 20})).add(esc('v', le32(61))).add(esc('d', {0})).flush();
    for (int code : {0, 1, 2, 4})
        s.add(raster(code, 2, 4, {Bytes{0xC0, 0, 0, 0}})).flush();
    s.frame(3).add({0x0C}).frame(4);
    s.frame(1).add({0x1B, 0x40}).add(remoteEntry()).add(remote("JE", {0})).add(remoteExit()).frame(2);
    return s.framed();
}

void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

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

TEST_F(Serve, DropAfterFailsTheJob) {
    auto args = serveArgs();
    args.insert(args.end(), {"--drop-after", "1000"});
    Emulator sim(args);
    ASSERT_NE(sim.line(), "");
    // More than the socket holds, so that the sender is still writing when the printer goes.
    Bytes big = smallJob();
    big.resize(4 << 20, 0x11);
    writeFile(m.root() / "job.prn", big);
    Result r = run(m, "vkctl", {"print", "--raw", (m.root() / "job.prn").string(), "--printer", "Sim"});
    EXPECT_EQ(r.status, 1) << r.out;
    std::string line = sim.line();
    EXPECT_EQ(line.rfind("job-0001 incomplete", 0), 0u) << line;
    EXPECT_NE(line.find("(dropped)"), std::string::npos);
    EXPECT_EQ(sim.exitCode(), 1);
    EXPECT_NE(slurp(out / "job-0001" / "summary.json").find("\"complete\": false"), std::string::npos);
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
