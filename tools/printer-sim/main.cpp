// printer-sim: plays one printer of the family. Decodes printer data into pages from a file or from the
// spooler's SIM: port and a loopback raw port.
#include "decoder.h"
#include "output.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

#ifndef SIM_MODELS_DIR
#define SIM_MODELS_DIR ""
#endif

namespace {

constexpr int kExitClean = 0, kExitProblems = 1, kExitUsage = 2, kExitUnusable = 3;

volatile sig_atomic_t stopping = 0;
void onSignal(int) {
    stopping = 1;
}

int usage(const char* why) {
    if (why)
        std::fprintf(stderr, "printer-sim: %s\n", why);
    std::fprintf(stderr,
                 "usage: printer-sim decode FILE --out DIR [--model M] [--framed|--unframed]\n"
                 "       printer-sim serve --model M --out DIR [--machine ROOT --name N] [--tcp PORT]\n"
                 "                         [--drop-after BYTES] [--framed|--unframed]\n");
    return kExitUsage;
}

// A model by file name or by name, from $VKR_SIM_MODELS, the models folder beside the program, or the
// source tree.
std::optional<sim::Model> findModel(const std::string& m, std::string& error) {
    if (m.find('/') != std::string::npos || (m.size() > 4 && m.substr(m.size() - 4) == ".ini"))
        return sim::loadModel(m, error);
    std::string stem;
    for (char c : m) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) {
            error = "bad model name " + m;
            return std::nullopt;
        }
        stem += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::vector<fs::path> dirs;
    if (const char* env = std::getenv("VKR_SIM_MODELS"))
        dirs.emplace_back(env);
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        dirs.push_back(self.parent_path() / "printer-sim-models");
    if (*SIM_MODELS_DIR)
        dirs.emplace_back(SIM_MODELS_DIR);
    for (const auto& d : dirs) {
        fs::path f = d / (stem + ".ini");
        if (fs::exists(f, ec))
            return sim::loadModel(f.string(), error);
    }
    error = "no model " + m;
    return std::nullopt;
}

struct Options {
    std::string command, file, out, model = "vk-r2200", machine, name;
    sim::Framing framing = sim::Framing::Auto;
    long tcp = -1;
    long long dropAfter = -1;
};

bool number(const char* s, long long lo, long long hi, long long& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s, &end, 10);
    return *s && !*end && !errno && v >= lo && v <= hi;
}

struct JobResult {
    bool written = false;
    bool clean = false;
    std::string line;
};

// One job from a stream of pieces read by `read` (returns bytes, 0 at the end, -1 when cut).
template <class ReadFn> JobResult runJob(const sim::Model& model, const Options& o, ReadFn read) {
    JobResult r;
    sim::JobFolder folder(o.out, model);
    if (!folder.ok()) {
        r.line = folder.error();
        return r;
    }
    sim::Decoder decoder(model, o.framing, &folder);
    std::vector<uint8_t> buf(65536);
    bool whole = true;
    for (;;) {
        long n = read(buf.data(), buf.size());
        if (n < 0) {
            whole = false;
            break;
        }
        if (n == 0)
            break;
        decoder.feed(buf.data(), static_cast<size_t>(n));
    }
    decoder.finish(whole);
    const auto& job = decoder.summary();
    if (!folder.commit(job)) {
        r.line = folder.error();
        return r;
    }
    r.written = true;
    r.clean = job.problems.empty() && job.complete;
    r.line = folder.path().filename().string() + (job.complete ? " complete" : " incomplete") + " pages " +
             std::to_string(job.pages.size()) + " problems " + std::to_string(job.problems.size()) + " " +
             folder.path().string();
    return r;
}

int decode(const sim::Model& model, const Options& o) {
    int fd = ::open(o.file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        std::fprintf(stderr, "printer-sim: cannot read %s: %s\n", o.file.c_str(), std::strerror(errno));
        return kExitUnusable;
    }
    bool failed = false;
    JobResult r = runJob(model, o, [&](uint8_t* p, size_t n) -> long {
        ssize_t got = ::read(fd, p, n);
        if (got < 0)
            failed = true;
        return got < 0 ? -1 : static_cast<long>(got);
    });
    ::close(fd);
    if (!r.written) {
        std::fprintf(stderr, "printer-sim: %s\n", r.line.c_str());
        return kExitUnusable;
    }
    std::printf("%s\n", r.line.c_str());
    if (failed)
        return kExitUnusable;
    return r.clean ? kExitClean : kExitProblems;
}

// The spooler's socket: a live one belongs to another emulator and is refused; a stale one is replaced.
int listenUnix(const fs::path& path, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + path.string();
        return -1;
    }
    std::strcpy(addr.sun_path, path.c_str());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path.string() + " exists and is no socket";
            return -1;
        }
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live) {
            error = "another emulator serves " + path.string();
            return -1;
        }
        ::unlink(path.c_str());
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t old = ::umask(0177);
    int rc = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

int listenTcp(long port, int& bound, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    bound = ntohs(a.sin_port);
    return fd;
}

int serve(const sim::Model& model, const Options& o) {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::vector<int> listeners;
    fs::path socketPath;
    std::string error;
    if (!o.machine.empty()) {
        socketPath = fs::path(o.machine) / "run" / ("sim-" + o.name + ".sock");
        int fd = listenUnix(socketPath, error);
        if (fd < 0) {
            std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
            return kExitUnusable;
        }
        listeners.push_back(fd);
        std::printf("listening on %s\n", socketPath.c_str());
    }
    if (o.tcp >= 0) {
        int bound = 0;
        int fd = listenTcp(o.tcp, bound, error);
        if (fd < 0) {
            std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
            if (!socketPath.empty())
                ::unlink(socketPath.c_str());
            return kExitUnusable;
        }
        listeners.push_back(fd);
        std::printf("listening on 127.0.0.1:%d\n", bound);
    }
    std::fflush(stdout);
    int rc = kExitClean;
    while (!stopping) {
        std::vector<pollfd> fds;
        for (int fd : listeners)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 500) <= 0)
            continue;
        for (const auto& p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            int c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            long long total = 0;
            bool dropped = false;
            JobResult r = runJob(model, o, [&](uint8_t* buf, size_t n) -> long {
                if (o.dropAfter >= 0) {
                    if (total >= o.dropAfter) {
                        dropped = true;
                        return -1;
                    }
                    n = std::min<size_t>(n, static_cast<size_t>(o.dropAfter - total));
                }
                ssize_t got;
                do
                    got = ::read(c, buf, n);
                while (got < 0 && errno == EINTR && !stopping);
                if (got > 0)
                    total += got;
                return got < 0 ? -1 : static_cast<long>(got);
            });
            ::close(c);
            std::printf("%s%s\n", r.line.c_str(), dropped ? " (dropped)" : "");
            std::fflush(stdout);
            if (!r.written)
                rc = kExitUnusable;
            else if (!r.clean && rc == kExitClean)
                rc = kExitProblems;
            if (dropped) {
                // The printer dies mid-job: the sender sees the connection go.
                stopping = 1;
                rc = kExitProblems;
                break;
            }
        }
    }
    for (int fd : listeners)
        ::close(fd);
    if (!socketPath.empty())
        ::unlink(socketPath.c_str());
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2)
        return usage(nullptr);
    o.command = argv[1];
    if (o.command != "decode" && o.command != "serve")
        return usage(("unknown command " + o.command).c_str());
    bool modelGiven = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long long v;
        if (a == "--framed")
            o.framing = sim::Framing::Framed;
        else if (a == "--unframed")
            o.framing = sim::Framing::Unframed;
        else if (a == "--out" || a == "--model" || a == "--machine" || a == "--name" || a == "--tcp" ||
                 a == "--drop-after") {
            const char* s = value();
            if (!s)
                return usage((a + " needs a value").c_str());
            if (a == "--out")
                o.out = s;
            else if (a == "--model")
                o.model = s, modelGiven = true;
            else if (a == "--machine")
                o.machine = s;
            else if (a == "--name")
                o.name = s;
            else if (a == "--tcp") {
                if (!number(s, 0, 65535, v))
                    return usage("--tcp needs a port from 0 to 65535");
                o.tcp = static_cast<long>(v);
            } else {
                if (!number(s, 0, 1LL << 50, v))
                    return usage("--drop-after needs a byte count");
                o.dropAfter = v;
            }
        } else if (o.command == "decode" && o.file.empty() && (a.empty() || a[0] != '-'))
            o.file = a;
        else
            return usage(("unknown argument " + a).c_str());
    }
    if (o.out.empty())
        return usage("--out is missing");
    if (o.command == "decode" && o.file.empty())
        return usage("no FILE to decode");
    if (o.command == "serve") {
        if (!modelGiven)
            return usage("serve needs --model");
        if (o.machine.empty() != o.name.empty())
            return usage("--machine and --name come together");
        if (o.machine.empty() && o.tcp < 0)
            return usage("serve needs --machine and --name, or --tcp");
        for (char c : o.name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
                return usage("bad emulator name");
        if (o.name == "." || o.name == "..")
            return usage("bad emulator name");
    }
    std::string error;
    auto model = findModel(o.model, error);
    if (!model) {
        std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
        return kExitUnusable;
    }
    return o.command == "decode" ? decode(*model, o) : serve(*model, o);
}
