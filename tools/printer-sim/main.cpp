// printer-sim: plays one printer of the family. Decodes printer data into pages from a file or from the
// spooler's SIM: port and a loopback raw port, and answers status and commands on its bidirectional
// channels and its SNMP agent.
#include "bd_endpoint.h"
#include "decoder.h"
#include "http_server.h"
#include "output.h"
#include "raw_port.h"
#include "replies.h"
#include "serial_item.h"
#include "snmp_agent.h"
#include "usb_device.h"
#include "udp_device.h"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <strings.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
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
#ifndef SIM_STATES_DIR
#define SIM_STATES_DIR ""
#endif

namespace {

constexpr int kExitClean = 0, kExitProblems = 1, kExitUsage = 2, kExitUnusable = 3;

volatile sig_atomic_t stopping = 0;
void onSignal(int) {
    stopping = 1;
}

// The usage on standard error after a wrong command line; asked for, on standard output.
int usage(const char* why, FILE* to = stderr) {
    if (why)
        std::fprintf(stderr, "printer-sim: %s\n", why);
    std::fprintf(to,
                 "usage: printer-sim decode FILE --out DIR [--model M] [--framed|--unframed]\n"
                 "       printer-sim serve --model M --out DIR [--machine ROOT --name N] [--tcp PORT]\n"
                 "                         [--drop-after BYTES] [--framed|--unframed]\n"
                 "                         [--state FILE|PRESET] [--connection usb|network|legacy]\n"
                 "                         [--snmp PORT] [--enterprise N]\n"
                 "                         [--usb [HUB:PORT]] [--usb-port USBnnn] [--hid] [--disc-drive]\n"
                 "                         [--vkusb N] [--com COMn] [--lpt LPTn] [--device-type T]\n"
                 "                         [--net 192.0.2.N [--host-name NAME]] [--udp-device PORT] [--http PORT]\n"
                 "       printer-sim status-reply --model M --state FILE|PRESET [--name N] [--form binary|ascii|hbm]\n"
                 "                         [--raw]\n"
                 "       printer-sim firmware-check FILE [--model M] [--device-type T]\n");
    if (to == stdout)
        std::fprintf(to,
                     "\nserve plays one printer: it decodes each job into DIR/job-NNNN (page PNGs and summary.json),\n"
                     "lists its endpoints in ROOT/run/sim-N.endpoints, appends every command it answers to\n"
                     "DIR/commands.log and keeps its state in DIR/printer-state.json. --state names a state file\n"
                     "(sections [status], [inks], [tanks], [nozzles], [faults], [settings], ...) or a preset of\n"
                     "tools/printer-sim/states (ready, paper-out, ink-low, cover-open, ...); the file is read again\n"
                     "when it changes. The README's section \"The printer emulator\" shows an example of each.\n");
    return to == stdout ? kExitClean : kExitUsage;
}

// A file `stem`.ini from $ENV, the folder `copies` beside the program, or the source tree's `source`.
std::optional<fs::path> findBeside(const std::string& stem, const char* env, const char* copies, const char* source,
                                   const char* ending = ".ini") {
    std::vector<fs::path> dirs;
    if (const char* e = std::getenv(env))
        dirs.emplace_back(e);
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        dirs.push_back(self.parent_path() / copies);
    if (*source)
        dirs.emplace_back(source);
    for (const auto& d : dirs) {
        fs::path f = d / (stem + ending);
        if (fs::exists(f, ec))
            return f;
    }
    return std::nullopt;
}

bool isPath(const std::string& m) {
    return m.find('/') != std::string::npos || (m.size() > 4 && m.substr(m.size() - 4) == ".ini");
}

// A plain name, lower-cased; empty when it holds anything but letters, digits, '-' and '_'.
std::string stemOf(const std::string& m) {
    std::string stem;
    for (char c : m) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            return {};
        stem += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return stem;
}

// A model by file name or by name, from $VKR_SIM_MODELS, the models folder beside the program, or the
// source tree.
std::optional<sim::Model> findModel(const std::string& m, std::string& error) {
    if (isPath(m))
        return sim::loadModel(m, error);
    std::string stem = stemOf(m);
    if (stem.empty()) {
        error = "bad model name " + m;
        return std::nullopt;
    }
    if (auto f = findBeside(stem, "VKR_SIM_MODELS", "printer-sim-models", SIM_MODELS_DIR))
        return sim::loadModel(f->string(), error);
    error = "no model " + m;
    return std::nullopt;
}

// The state presets, found like the models.
std::optional<fs::path> findPreset(const std::string& name) {
    std::string stem = stemOf(name);
    if (stem.empty())
        return std::nullopt;
    return findBeside(stem, "VKR_SIM_STATES", "printer-sim-states", SIM_STATES_DIR);
}

bool loadPreset(const std::string& name, std::string& text, std::string& error) {
    auto f = findPreset(name);
    if (!f) {
        error = "no preset " + name;
        return false;
    }
    std::ifstream in(*f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (!in.is_open()) {
        error = "cannot read " + f->string();
        return false;
    }
    text = s.str();
    return true;
}

struct Options {
    std::string command, file, out, model = "vk-r2200", machine, name;
    sim::Framing framing = sim::Framing::Auto;
    long tcp = -1;
    long long dropAfter = -1;
    std::string state;
    sim::Connection connection = sim::Connection::Usb;
    long snmp = -1, enterprise = -1;
    std::string net, hostName;
    long udpDevice = -1, http = -1;
    sim::ReplyForm form = sim::ReplyForm::Binary;
    bool formGiven = false, raw = false;
    sim::LocalOptions local;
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
    std::string refusal; // why the printer would not print a page, or empty
    std::string line;
    std::vector<sim::MaintenanceEntry> maintenance;
};

// One job from a stream of pieces read by `read` (returns bytes, 0 at the end, -1 when cut).
template <class ReadFn>
JobResult runJob(const sim::Model& model, const Options& o, ReadFn read, const std::map<int, int>* settings = nullptr,
                 const sim::Head* head = nullptr, const sim::AlignView* align = nullptr) {
    JobResult r;
    sim::JobFolder folder(o.out, model);
    if (!folder.ok()) {
        r.line = folder.error();
        return r;
    }
    sim::Decoder decoder(model, o.framing, &folder);
    decoder.settings(settings);
    decoder.head(head);
    decoder.alignment(align);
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
    r.maintenance = job.maintenance;
    r.clean = job.problems.empty() && job.complete;
    for (const sim::Page& p : job.pages)
        if (p.refused) {
            r.refusal = "page " + std::to_string(p.number) + " is larger than the model's largest paper";
            break;
        }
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

// The state the options name: a file, a preset by name, or none (the printer is ready).
std::optional<sim::StateSource> stateSource(const Options& o, std::string& error) {
    std::string path = o.state;
    if (!path.empty() && !isPath(path)) {
        auto f = findPreset(path);
        if (!f) {
            error = "no state preset " + path;
            return std::nullopt;
        }
        path = f->string();
    }
    sim::StateSource source(path, loadPreset);
    if (!source.refresh(error))
        return std::nullopt;
    return source;
}

// The time the AID automatic check announces (TC) while it runs.
constexpr int kAidCheckSeconds = 20;

sim::PrinterConfig printerConfig(const sim::Model& model, const Options& o) {
    sim::PrinterConfig c;
    c.model = model.name;
    c.connection = o.connection;
    c.enterprise = static_cast<uint32_t>(o.enterprise >= 0 ? o.enterprise : model.snmpEnterprise);
    // The agent's community is no argument, which every local user could read: the state file's
    // [net] community, else VKR_SIM_COMMUNITY, else "public".
    if (const char* e = std::getenv("VKR_SIM_COMMUNITY"); e && *e && std::strlen(e) <= 64)
        c.community = e;
    c.out = o.out;
    c.device = model.device;
    c.onUsb = o.local.usb;
    // The response file the model's printer holds, authored beside the states.
    if (auto f = findBeside("brs/" + stemOf(model.name), "VKR_SIM_STATES", "printer-sim-states", SIM_STATES_DIR, ".log"))
        c.brsFile = *f;
    for (const auto& [item, s] : model.maintenance.items)
        c.settings[item] = model.maintenance.stored(item, s.initial);
    return c;
}

int statusReply(const sim::Model& model, const Options& o) {
    std::string error;
    auto source = stateSource(o, error);
    if (!source) {
        std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
        return kExitUnusable;
    }
    sim::State st = source->state();
    // The same reply the serving printer gives: its running version is the model's unless the state names one.
    if (!st.device.version)
        st.device.version = model.device.version;
    sim::setSerialItemText(sim::serialFromName(o.name));
    sim::Bytes b = sim::statusReply(st, o.formGiven ? o.form : st.reply);
    if (o.raw)
        std::fwrite(b.data(), 1, b.size(), stdout);
    else
        std::printf("%s\n", sim::hex(b).c_str());
    return std::fflush(stdout) == 0 ? kExitClean : kExitUnusable;
}

// Written when every endpoint listens, so that a reader finds them all or none.
bool writeEndpoints(const fs::path& file, const std::string& text, std::string& error) {
    fs::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f.flush()) {
            error = "cannot write " + tmp.string();
            return false;
        }
    }
    std::error_code ec;
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
    fs::rename(tmp, file, ec);
    if (ec) {
        error = "cannot write " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The printer's other UDP port, played by a second socket (replies from another port).
constexpr int kAltUdpPort = 3290;

std::string macText(const std::array<uint8_t, 6>& m) {
    char t[18];
    std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// The MAC is the state's, else the documentation range's address numbered like the printer's address.
sim::NetIdentity netIdentity(const sim::Model& model, const Options& o, const sim::State& st) {
    sim::NetIdentity id;
    id.modelName = model.name;
    id.mac = {0x00, 0x00, 0x5E, 0x00, 0x53, 0x01};
    if (!o.net.empty())
        id.mac[5] = static_cast<uint8_t>(std::atoi(o.net.c_str() + 8));
    if (st.net.mac)
        sim::parseMac(*st.net.mac, id.mac.data());
    return id;
}

// Uploads are bounded by the model's flash (at least a megabyte when the model names none) plus 64 KiB.
size_t uploadLimit(const sim::Model& model) {
    return std::max<size_t>(model.device.flashSize, 1 << 20) + 65536;
}

// How long a connection may stay without a byte before it counts as gone.
constexpr int kIdleSeconds = 120;

// Reads until 4096 bytes (or `limit`, when smaller) came or the client shut its side; true for the
// latter. `silent`: nothing came within the idle time.
bool readHead(int c, sim::Bytes& head, bool& silent, size_t limit) {
    uint8_t buf[4096];
    silent = false;
    limit = std::min(limit, sizeof buf);
    while (head.size() < limit && !stopping) {
        ssize_t got = ::read(c, buf, limit - head.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && head.empty())
            silent = true;
        if (got <= 0)
            return true;
        head.insert(head.end(), buf, buf + got);
    }
    return false;
}

// Connections the never-close-9100 fault keeps open: a client that shut only its sending side cannot
// be told from one that left, so each is held until the client's own drain limit has passed.
struct Held {
    int fd;
    std::chrono::steady_clock::time_point since;
};
constexpr auto kHoldLimit = std::chrono::seconds(180);

void closeHeld(std::vector<Held>& held, bool all) {
    auto now = std::chrono::steady_clock::now();
    std::erase_if(held, [&](const Held& h) {
        if (!all && now - h.since < kHoldLimit)
            return false;
        ::close(h.fd);
        return true;
    });
}

// A connection ended as a printer that lost its power ends it: the client's next segment meets a reset.
void abortConnection(int c) {
    linger now{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(c);
}

// A firmware, package or settings stream over the raw port: taken as it comes, judged, committed or
// refused. The scripted power cut drops the connection at once (true); otherwise the rest of the
// client's bytes are read before the printer restarts.
bool takeUpload(sim::Printer& printer, int c, const sim::Bytes& head, bool whole, size_t limit) {
    sim::FirmwareStore* fw = printer.firmware();
    if (!fw)
        return false;
    sim::StreamIntake intake(*fw, "raw", limit);
    sim::Bytes passOn;
    sim::State st = printer.state();
    auto step = intake.feed(head.data(), head.size(), st, passOn);
    uint8_t buf[65536];
    while (!whole && !stopping && !intake.cut()) {
        ssize_t got = ::read(c, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (step != sim::StreamIntake::Step::NotMine)
            step = intake.feed(buf, static_cast<size_t>(got), printer.state(), passOn);
    }
    if (!intake.cut())
        intake.end(printer.state());
    if (step == sim::StreamIntake::Step::NotMine)
        fw->refused("raw", "not a firmware, package or settings stream");
    return intake.cut();
}

// Reads a stream or package as the printer would, without a device.
int firmwareCheck(const sim::Model& model, const Options& o) {
    std::ifstream in(o.file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.is_open() || std::filesystem::is_directory(o.file)) {
        std::fprintf(stderr, "printer-sim: cannot read %s\n", o.file.c_str());
        return kExitUnusable;
    }
    std::string t = text.str();
    sim::Bytes data(t.begin(), t.end());
    sim::FirmwareStore store(model.device, {});
    sim::State st;
    sim::Verdict v = sim::judgeStream(data, store.context(st), true);
    int type = o.local.deviceType;
    if (v.outcome == sim::Verdict::Taken && type >= 0 && v.deviceType && v.deviceType != type) {
        v.outcome = sim::Verdict::Refused;
        v.reason = "package for device type " + std::to_string(v.deviceType) + ", not " + std::to_string(type);
    }
    if (v.outcome != sim::Verdict::Taken) {
        std::printf("refused %s: %s\n", sim::streamKindName(v.kind), v.reason.c_str());
        return kExitProblems;
    }
    std::printf("taken %s version %s\n", sim::streamKindName(v.kind), v.version.c_str());
    return kExitClean;
}

int serve(const sim::Model& model, const Options& o) {
    std::signal(SIGPIPE, SIG_IGN);
    // Each emulator its own serial number unless the state file gives item 31.
    sim::setSerialItemText(sim::serialFromName(o.name));
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::string error;
    auto source = stateSource(o, error);
    if (!source) {
        std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
        return kExitUnusable;
    }
    sim::setTpGuard(model.tpGuard);
    sim::Printer printer(printerConfig(model, o), *source);
    // printer-state.json: the jobs' maintenance commands and the settings manager's writes, which
    // arrive on the endpoints' threads.
    sim::Upkeep upkeep;
    sim::AlignKeep alignKeep; // the alignment values the jobs sent, which the next pattern page shows
    std::mutex upkeepLock;
    std::map<std::string, int> headAdjustments;
    bool settingsSaved = false;
    printer.onSettingWrite([&](const sim::SettingWrite& w) {
        std::lock_guard lock(upkeepLock);
        upkeep.takeStateSettings(printer.state().settings);
        for (const auto& [item, value] : w.items)
            upkeep.set(item, value);
        for (const auto& [name, value] : w.recorded)
            headAdjustments[name] = value;
        settingsSaved = settingsSaved || w.saved;
        std::string adjust = "{";
        for (const auto& [name, value] : headAdjustments)
            adjust += (adjust.size() > 1 ? ", \"" : "\"") + name + "\": " + std::to_string(value);
        upkeep.keep("head-adjustments", adjust + "}");
        upkeep.keep("settings-saved", settingsSaved ? "true" : "false");
        if (w.sensor >= 0)
            upkeep.keep("sensor", std::to_string(w.sensor));
        std::string error;
        if (!upkeep.write(o.out, error))
            std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
    });
    sim::SnmpAgent agent(printer);
    sim::BdEndpoint channels(printer, agent);
    std::vector<int> listeners;
    size_t tcpListener = SIZE_MAX; // the raw port's, when played
    int tcpPort = 0;
    std::vector<std::string> said;
    fs::path socketPath, bdPath, endpointsPath;
    std::string endpoints;
    auto giveUp = [&](const std::string& why) {
        std::fprintf(stderr, "printer-sim: %s\n", why.c_str());
        for (int fd : listeners)
            ::close(fd);
        if (!socketPath.empty())
            ::unlink(socketPath.c_str());
        return kExitUnusable;
    };
    if (!o.machine.empty()) {
        fs::path run = fs::path(o.machine) / "run";
        socketPath = run / ("sim-" + o.name + ".sock");
        int fd = sim::listenUnixSocket(socketPath, error);
        if (fd < 0) {
            socketPath.clear();
            return giveUp(error);
        }
        listeners.push_back(fd);
        said.push_back("listening on " + socketPath.string());
        bdPath = run / ("sim-" + o.name + "-bd.sock");
        if (!channels.start(bdPath, error))
            return giveUp(error);
        endpointsPath = run / ("sim-" + o.name + ".endpoints");
        endpoints += "bd " + bdPath.string() + "\n";
    }
    if (o.tcp >= 0) {
        int bound = 0;
        int fd = listenTcp(o.tcp, bound, error);
        if (fd < 0)
            return giveUp(error);
        tcpListener = listeners.size();
        tcpPort = bound;
        listeners.push_back(fd);
        said.push_back("listening on 127.0.0.1:" + std::to_string(bound));
        endpoints += "tcp 127.0.0.1:" + std::to_string(bound) + "\n";
    }
    if (o.snmp >= 0) {
        int bound = 0;
        if (!agent.start(static_cast<int>(o.snmp), bound, error))
            return giveUp(error);
        said.push_back("listening on udp 127.0.0.1:" + std::to_string(bound));
        endpoints += "snmp 127.0.0.1:" + std::to_string(bound) + "\n";
    }
    // Print data from the local endpoints goes through the same decoder as the spooler's jobs.
    struct LocalJob {
        std::unique_ptr<sim::JobFolder> folder;
        std::unique_ptr<sim::Decoder> decoder;
    } localJob;
    sim::JobSink jobs;
    jobs.data = [&](const uint8_t* p, size_t n) {
        if (!localJob.decoder) {
            localJob.folder = std::make_unique<sim::JobFolder>(o.out, model);
            if (!localJob.folder->ok()) {
                std::fprintf(stderr, "printer-sim: %s\n", localJob.folder->error().c_str());
                localJob.folder.reset();
                return;
            }
            localJob.decoder = std::make_unique<sim::Decoder>(model, o.framing, localJob.folder.get());
        }
        localJob.decoder->feed(p, n);
    };
    jobs.end = [&] {
        if (!localJob.decoder)
            return;
        localJob.decoder->finish(true);
        const auto& job = localJob.decoder->summary();
        if (localJob.folder->commit(job))
            std::printf("%s%s pages %zu problems %zu %s\n", localJob.folder->path().filename().c_str(),
                        job.complete ? " complete" : " incomplete", job.pages.size(), job.problems.size(),
                        localJob.folder->path().c_str());
        std::fflush(stdout);
        localJob.decoder.reset();
        localJob.folder.reset();
    };
    sim::LocalOptions local = o.local;
    local.machine = o.machine;
    local.name = o.name;
    sim::LocalEndpoints localEndpoints(printer, model.device, model.name, local, jobs);
    if (local.usb || local.com || local.lpt) {
        if (!localEndpoints.start(endpoints, error))
            return giveUp(error);
    }
    sim::UdpDevice udpDevice(printer, netIdentity(model, o, printer.state()));
    if (o.udpDevice >= 0) {
        int bound = 0, alt = 0;
        if (!udpDevice.start(static_cast<int>(o.udpDevice), bound, alt, error))
            return giveUp(error);
        said.push_back("listening on udp 127.0.0.1:" + std::to_string(bound));
        endpoints += "udp-device 127.0.0.1:" + std::to_string(bound) + "\n";
        endpoints += "udp-alt 127.0.0.1:" + std::to_string(alt) + " " + std::to_string(kAltUdpPort) + "\n";
    }
    sim::HttpServer web(printer, uploadLimit(model));
    if (o.http >= 0) {
        int bound = 0;
        if (!web.start(static_cast<int>(o.http), bound, error))
            return giveUp(error);
        said.push_back("listening on http 127.0.0.1:" + std::to_string(bound));
        endpoints += "http 127.0.0.1:" + std::to_string(bound) + "\n";
    }
    // The network view of device.json, from the lines the network reads.
    sim::NetView view(o.udpDevice >= 0 || o.http >= 0 || !o.net.empty() ? fs::path(o.out) : fs::path());
    udpDevice.setView(&view);
    web.setView(&view);
    if (sim::FirmwareStore* fw = printer.firmware(); fw && (o.udpDevice >= 0 || o.http >= 0 || !o.net.empty())) {
        view.setExtra([fw] { return fw->json(); });
        fw->onChange([&view] { view.refresh(); });
    }
    {
        sim::State st = printer.state();
        std::string perr;
        view.set("admin-password", sim::adminPassword(st.net, perr) ? "set" : "none");
        view.set("print-server-type", st.net.printServerType);
        view.set("scramble", st.net.scramble ? "yes" : "no");
    }
    if (!o.net.empty()) {
        endpoints += "net-address " + o.net + "\n";
        if (!o.hostName.empty())
            endpoints += "host-name " + o.hostName + "\n";
        endpoints += "mac " + macText(netIdentity(model, o, printer.state()).mac) + "\n";
        endpoints += "pid " + std::to_string(::getpid()) + "\n";
    }
    std::istringstream lines(endpoints);
    for (std::string line; std::getline(lines, line);)
        if (size_t sp = line.find(' '); sp != std::string::npos && line.rfind("bd ", 0) != 0)
            view.set(line.substr(0, sp), line.substr(sp + 1));
    if (!endpointsPath.empty()) {
        sim::State st = printer.state();
        endpoints += "device-id " + printer.deviceId(st) + "\n";
        endpoints += "channels " + sim::channelsText(sim::channelList(st, o.connection)) + "\n";
        if (!writeEndpoints(endpointsPath, endpoints, error))
            return giveUp(error);
    }
    for (const auto& line : said)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    int rc = kExitClean;
    std::vector<Held> held;
    sim::Head printHead;
    // Each connection is served on its own thread, so that a client that sends nothing or trickles
    // delays no other; the streams themselves are taken one at a time under engineLock.
    std::mutex engineLock, heldLock;
    auto hold = [&](int c) {
        std::lock_guard lock(heldLock);
        held.push_back({c, std::chrono::steady_clock::now()});
    };
    auto serveConnection = [&](int c, const sim::State& st) {
        bool holdOpen = st.fault("never-close-9100");
        if (holdOpen)
            printer.faultApplied("never-close-9100");
        // The first bytes tell what the connection carries.
        sim::Bytes head;
        if (st.fault("reset-9100")) {
            uint8_t first;
            (void)::read(c, &first, 1);
            printer.faultApplied("reset-9100");
            abortConnection(c);
            return;
        }
        bool silent = false;
        // A printer set to drop the connection takes no byte past the count before it goes.
        bool whole =
            readHead(c, head, silent,
                     o.dropAfter >= 0 ? static_cast<size_t>(std::min<long long>(o.dropAfter, 4096)) : 4096);
        if (silent) {
            ::close(c); // a client that never said a word in the connection's time
            return;
        }
        // What follows changes the printer: one connection's stream at a time, as a printer takes them.
        std::lock_guard engine(engineLock);
        sim::Bytes answer;
        sim::RawKind kind = sim::classifyRaw(head, whole, st, answer);
        bool enough = true;
        if (kind == sim::RawKind::PrintJob &&
            sim::detectStream(head.data(), head.size(), enough) != sim::StreamKind::Unknown)
            kind = sim::RawKind::Package;
        printer.count(std::string("raw-") + sim::rawKindName(kind));
        if (kind != sim::RawKind::PrintJob) {
            if (kind == sim::RawKind::Check)
                ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            else if (takeUpload(printer, c, head, whole, uploadLimit(model))) {
                abortConnection(c);
                return;
            }
            if (holdOpen)
                hold(c);
            else
                ::close(c);
            return;
        }
        size_t headAt = 0;
        long long total = 0;
        bool dropped = false;
        const std::map<int, int> settings = printer.state().settings; // what a pattern page shows
        printHead.takeState(printer.state().nozzles, model);
        const sim::AlignState misaligned = printer.state().align;
        const sim::AlignView alignView{&misaligned, &alignKeep};
        JobResult r = runJob(
            model, o,
            [&](uint8_t* buf, size_t n) -> long {
                if (headAt < head.size()) {
                    n = std::min(n, head.size() - headAt);
                    if (o.dropAfter >= 0)
                        n = std::min<size_t>(
                            n, static_cast<size_t>(std::max<long long>(0, o.dropAfter - total)));
                    if (n > 0) {
                        std::memcpy(buf, head.data() + headAt, n);
                        headAt += n;
                        total += static_cast<long long>(n);
                        return static_cast<long>(n);
                    }
                }
                if (whole && headAt >= head.size())
                    return 0;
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
            },
            &settings, &printHead, &alignView);
        if (dropped)
            abortConnection(c); // reset: the sender learns that not all of its bytes were taken
        else if (holdOpen)
            hold(c);
        else
            sim::endJobConnection(c, r.refusal);
        // A job's maintenance commands are commands the printer received: logged with the others,
        // the job's folder named beside them.
        for (const auto& e : r.maintenance) {
            std::string note = e.name;
            for (int v : e.parameters)
                note += " " + std::to_string(v);
            printer.record("job", {}, {}, note + " (" + r.line.substr(0, r.line.find(' ')) + ")");
        }
        // What the job's maintenance commands changed is kept before the job is announced.
        std::unique_lock upkept(upkeepLock);
        upkeep.takeStateSettings(printer.state().settings);
        if (upkeep.apply(r.maintenance, model.maintenance) > 0)
            printer.startCleaning(model.cleaningReads, model.cleaningSeconds);
        for (const auto& e : r.maintenance)
            if (e.name == "CH") {
                const int strength = e.parameters.size() > 1 ? e.parameters[1] : 0;
                printHead.clean(strength);
                upkeep.add("cleaning-ink", strength ? 3 : 1);
            }
        upkeep.keep("clogged", printHead.json(model));
        alignKeep.apply(r.maintenance);
        upkeep.keep("alignment", alignKeep.json());
        for (const auto& e : r.maintenance)
            if (e.name == "AI")
                printer.startAidCheck(model.cleaningReads, kAidCheckSeconds);
        // The automatic runs: checks report through the result byte; cleanings may stop with the
        // scripted error; the check reset cleans as well.
        for (const auto& e : r.maintenance) {
            const sim::AutoState script = printer.state().autoRuns;
            if (e.name == "AS" && e.parameters.size() > 1)
                printer.autoRuns().startCheck(e.parameters[1], script);
            if (e.name == "CH" || e.name == "AR")
                printer.autoRuns().startCleaning(script);
            if (e.name == "AR")
                printer.startCleaning(model.cleaningReads, model.cleaningSeconds);
        }
        printer.keepSettings(upkeep.settings());
        if (!upkeep.write(o.out, error))
            std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
        upkept.unlock();
        // The settings manager's writes a job carried, as the settings blocks' are taken.
        for (const auto& e : r.maintenance)
            if (e.name == "EX" || e.name == "DD" || e.name == "SV") {
                std::vector<uint8_t> c(e.name.begin(), e.name.end());
                c.push_back(static_cast<uint8_t>(e.parameters.size() & 0xFF));
                c.push_back(static_cast<uint8_t>(e.parameters.size() >> 8));
                c.insert(c.end(), e.parameters.begin(), e.parameters.end());
                if (auto w = sim::settingWrite(c.data(), c.size()))
                    printer.takeWrite(*w);
            }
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
        }
    };
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        int fd;
    };
    std::vector<Connection> connections;
    while (!stopping) {
        {
            std::lock_guard lock(heldLock);
            closeHeld(held, false);
        }
        std::erase_if(connections, [](Connection& k) {
            if (!*k.done)
                return false;
            k.thread.join();
            return true;
        });
        // refuse-9100 shuts the raw port, so that connects are refused; lifted, it listens again on its port.
        if (tcpListener != SIZE_MAX) {
            int& fd = listeners[tcpListener];
            bool refuse = printer.state().fault("refuse-9100") != nullptr;
            if (refuse && fd >= 0) {
                printer.faultApplied("refuse-9100");
                ::close(fd);
                fd = -1;
            } else if (!refuse && fd < 0) {
                int bound = 0;
                if ((fd = listenTcp(tcpPort, bound, error)) < 0)
                    std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
            }
        }
        std::vector<pollfd> fds;
        for (int fd : listeners)
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (const auto& p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            int c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            sim::State st = printer.state();
            if (printer.firmware() && printer.firmware()->offline()) {
                ::close(c); // restarting: nothing answers
                continue;
            }
            if (st.fault("refuse-9100")) {
                printer.faultApplied("refuse-9100");
                ::close(c);
                continue;
            }
            timeval idle{kIdleSeconds, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
            auto done = std::make_shared<std::atomic<bool>>(false);
            connections.push_back({std::thread([&serveConnection, c, st, done] {
                                       serveConnection(c, st);
                                       *done = true;
                                   }),
                                   done, c});
        }
    }
    // Connections still open end with the printer: their reads return and their threads are joined.
    for (auto& k : connections) {
        if (!*k.done)
            ::shutdown(k.fd, SHUT_RDWR);
        k.thread.join();
    }
    {
        std::lock_guard lock(heldLock);
        closeHeld(held, true);
    }
    if (!endpointsPath.empty())
        ::unlink(endpointsPath.c_str());
    localEndpoints.stop();
    channels.stop();
    agent.stop();
    udpDevice.stop();
    web.stop();
    for (int fd : listeners)
        if (fd >= 0)
            ::close(fd);
    if (!socketPath.empty())
        ::unlink(socketPath.c_str());
    if (!printer.writeSummary(error)) {
        std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
        rc = kExitUnusable;
    }
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2)
        return usage(nullptr);
    o.command = argv[1];
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || (i == 1 && (o.command == "-h" || o.command == "help")))
            return usage(nullptr, stdout);
    if (o.command != "decode" && o.command != "serve" && o.command != "status-reply" && o.command != "firmware-check")
        return usage(("unknown command " + o.command).c_str());
    bool modelGiven = false, serving = o.command == "serve", checking = o.command == "firmware-check";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long long v;
        if (a == "--framed")
            o.framing = sim::Framing::Framed;
        else if (a == "--unframed")
            o.framing = sim::Framing::Unframed;
        else if (a == "--raw" && o.command == "status-reply")
            o.raw = true;
        else if (serving && (a == "--hid" || a == "--disc-drive")) {
            (a == "--hid" ? o.local.hid : o.local.disc) = true;
        } else if (serving && a == "--usb") {
            o.local.usb = true;
            // An optional HUB:PORT follows.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                std::string t = argv[++i];
                size_t colon = t.find(':');
                long long port;
                if (colon == std::string::npos || colon == 0 || t.find_first_not_of("0123456789.", 0) < colon ||
                    !number(t.c_str() + colon + 1, 1, 127, port))
                    return usage("--usb takes HUB:PORT (a hub location such as 0 or 0.2, and a port)");
                o.local.usbHub = t;
            }
        } else if (checking && a == "--device-type") {
            const char* t = value();
            if (!t || !number(t, 0, 9999, v))
                return usage("--device-type needs a number");
            o.local.deviceType = static_cast<int>(v);
        } else if (serving && (a == "--usb-port" || a == "--vkusb" || a == "--com" || a == "--lpt" || a == "--device-type")) {
            const char* s = value();
            if (!s)
                return usage((a + " needs a value").c_str());
            std::string t = s;
            auto prefixed = [&](const char* stem, long long hi, int& out) {
                size_t n = std::strlen(stem);
                std::string digits = t.size() > n && strncasecmp(t.c_str(), stem, n) == 0 ? t.substr(n) : t;
                if (!number(digits.c_str(), 1, hi, v))
                    return false;
                out = static_cast<int>(v);
                return true;
            };
            bool ok = a == "--usb-port" ? prefixed("USB", 999, o.local.usbPort)
                      : a == "--vkusb"  ? prefixed("VKUSB", 999, o.local.vkusb)
                      : a == "--com"    ? prefixed("COM", 255, o.local.com)
                      : a == "--lpt"    ? prefixed("LPT", 9, o.local.lpt)
                                        : prefixed("", 9999, o.local.deviceType);
            if (!ok)
                return usage((a + " needs a number (" + a.substr(2) + " given as NAMEn or n)").c_str());
        }
        else if (a == "--out" || a == "--model" || a == "--machine" || a == "--name" || a == "--tcp" ||
                 a == "--drop-after" || a == "--state" || a == "--connection" || a == "--snmp" ||
                 a == "--enterprise" || a == "--form" || a == "--net" ||
                 a == "--host-name" || a == "--udp-device" || a == "--http") {
            const char* s = value();
            if (!s)
                return usage((a + " needs a value").c_str());
            std::string t = s;
            bool forServe = a != "--model" && a != "--state" && a != "--form" && a != "--out" &&
                            (a != "--name" || checking);
            if ((o.command == "status-reply" || checking) && forServe)
                return usage(("unknown argument " + a).c_str());
            if (a == "--out")
                o.out = t;
            else if (a == "--model")
                o.model = t, modelGiven = true;
            else if (a == "--machine")
                o.machine = t;
            else if (a == "--name")
                o.name = t;
            else if (a == "--state")
                o.state = t;
            else if (a == "--connection") {
                if (t == "usb")
                    o.connection = sim::Connection::Usb;
                else if (t == "network")
                    o.connection = sim::Connection::Network;
                else if (t == "legacy")
                    o.connection = sim::Connection::Legacy;
                else
                    return usage("--connection is usb, network or legacy");
            } else if (a == "--form") {
                if (t == "binary")
                    o.form = sim::ReplyForm::Binary;
                else if (t == "ascii")
                    o.form = sim::ReplyForm::Ascii;
                else if (t == "hbm")
                    o.form = sim::ReplyForm::Hbm;
                else
                    return usage("--form is binary, ascii or hbm");
                o.formGiven = true;
            } else if (a == "--tcp" || a == "--snmp" || a == "--udp-device" || a == "--http") {
                if (!number(s, 0, 65535, v))
                    return usage((a + " needs a port from 0 to 65535").c_str());
                (a == "--tcp" ? o.tcp : a == "--snmp" ? o.snmp : a == "--http" ? o.http : o.udpDevice) =
                    static_cast<long>(v);
            } else if (a == "--net") {
                if (t.rfind("192.0.2.", 0) != 0 || !number(s + 8, 1, 254, v))
                    return usage("--net needs an address 192.0.2.N with N from 1 to 254");
                o.net = t;
            } else if (a == "--host-name") {
                if (t.empty() || t.size() > 63 || t.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                      "0123456789-._") != std::string::npos)
                    return usage("--host-name takes letters, digits, '-', '.' and '_'");
                o.hostName = t;
            } else if (a == "--enterprise") {
                if (!number(s, 128, 16383, v))
                    return usage("--enterprise needs a number from 128 to 16383");
                o.enterprise = static_cast<long>(v);
            } else {
                if (!number(s, 0, 1LL << 50, v))
                    return usage("--drop-after needs a byte count");
                o.dropAfter = v;
            }
        } else if ((o.command == "decode" || checking) && o.file.empty() && (a.empty() || a[0] != '-'))
            o.file = a;
        else
            return usage(("unknown argument " + a).c_str());
    }
    if (o.out.empty() && o.command != "status-reply" && !checking)
        return usage("--out is missing");
    if (o.command == "decode" && o.file.empty())
        return usage("no FILE to decode");
    if (o.command == "status-reply" && o.state.empty())
        return usage("status-reply needs --state");
    if (checking && o.file.empty())
        return usage("no FILE to check");
    if (o.command != "decode" && !checking && !modelGiven)
        return usage((o.command + " needs --model").c_str());
    if (serving) {
        if (o.machine.empty() != o.name.empty())
            return usage("--machine and --name come together");
        if (o.machine.empty() && o.tcp < 0 && o.snmp < 0 && o.udpDevice < 0 && o.http < 0)
            return usage("serve needs --machine and --name, --tcp, --snmp, --udp-device or --http");
        if (o.machine.empty() && (o.local.usb || o.local.com || o.local.lpt))
            return usage("--usb, --com and --lpt need --machine");
        if (!o.local.usb && (o.local.hid || o.local.disc || o.local.vkusb))
            return usage("--hid, --disc-drive and --vkusb need --usb");
        if (!o.hostName.empty() && o.net.empty())
            return usage("--host-name needs --net");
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
    if (serving && o.snmp >= 0 && o.enterprise < 0 && model->snmpEnterprise == 0) {
        std::fprintf(stderr, "printer-sim: the model names no snmp-enterprise; give --enterprise\n");
        return kExitUnusable;
    }
    if (o.command == "decode")
        return decode(*model, o);
    if (checking)
        return firmwareCheck(*model, o);
    return o.command == "serve" ? serve(*model, o) : statusReply(*model, o);
}
