// Windows of other processes. Each process that owns a top-level window listens on a Unix socket in
// <machine>/run/user/, and lists its top-level windows (handle, process, class, title) as one small file
// each in <machine>/run/user/windows/. A window handle carries its process id in its upper bits, so a
// message finds its process without a lookup; a process that has died is seen at once (no such process,
// or a socket nobody listens on) and its entries are swept away.
#include "internal.h"

#include "vkr/clock.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"
#include "vkr/win/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vkr::user::remote {
namespace {

// Carries window messages between processes as one request and one reply over a stream socket.
// publish starts this process's listener if needed and then writes the window's entry, which find,
// enumerate and processes in other processes read back. post and robotCall run exchange on the
// caller's thread, while send runs it on a helper thread so that the caller can serve incoming
// sends meanwhile. On the receiving side each accepted connection gets a thread in
// serveConnection, which turns the request into a local call. gEndpointLock guards gListening, and
// the window lock guards the state send shares with its helper.
constexpr uint32_t kMagic = 0x564B5257; // "VKRW"
constexpr uint32_t kPost = 1, kSend = 2, kRobot = 3;
// 64 MiB. Both ends test lengths against it before they allocate, so a bad header cannot ask for
// more.
constexpr uint32_t kMaxData = 64u << 20;

// Sent as raw bytes, so both processes must agree on the layout. The 32-bit fields come in pairs,
// which keeps the 64-bit ones aligned without hidden gaps: 56 bytes in all. dataLen bytes of
// payload follow; capacity counts UTF-16 units and is set for WM_GETTEXT.
struct Request {
    uint32_t magic, kind;
    uint64_t hwnd;
    uint32_t msg, pad;
    uint64_t wParam;
    int64_t lParam;
    uint64_t dwData;
    uint32_t dataLen, capacity;
};
// Also sent raw, 24 bytes, followed by dataLen bytes. error is a Win32 code that the calling side
// hands to SetLastError.
struct Reply {
    uint32_t ok, error;
    int64_t result;
    uint32_t dataLen, pad;
};

fs::path folder() {
    return vkr::machine::root() / "run" / "user";
}

// The run folder and the window folder are the owner's alone, so that only the machine's own processes
// reach its windows.
void makePrivateFolders() {
    std::error_code ec;
    fs::create_directories(folder() / "windows", ec);
    // create_directories obeys the umask, so the mode is set afterwards. connectTo refuses a
    // folder with group or other bits: 0755 & 077 leaves 055, which is not 0.
    for (const fs::path& p : {folder().parent_path(), folder(), folder() / "windows"})
        ::chmod(p.c_str(), 0700);
}

// A folder or socket that is a link, or not the caller's own, is not followed: it could lead to another
// machine's windows.
bool ownedHere(const fs::path& p, bool socket) {
    struct stat st {};
    // lstat looks at the link itself where stat would look at its target, so a link fails the type
    // test below.
    if (::lstat(p.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    return socket ? S_ISSOCK(st.st_mode) : (S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0);
}
fs::path windowsFolder() {
    return folder() / "windows";
}
fs::path socketOf(DWORD pid) {
    return folder() / (std::to_string(pid) + ".sock");
}

std::string hexOf(HWND h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", (unsigned long long)(uintptr_t)h);
    return buf;
}

DWORD pidOf(HWND h) {
    // The low 24 bits are dropped: handle 0x1234000010 gives process 0x1234.
    return (DWORD)((uintptr_t)h >> 24);
}

} // namespace

bool processAlive(DWORD pid) {
    // kill() with pid 0 addresses the caller's own process group and would succeed, so 0 is ruled
    // out first.
    if (pid == 0)
        return false;
    // EPERM still means that the process exists; it merely belongs to someone else.
    if (::kill((pid_t)pid, 0) != 0 && errno != EPERM)
        return false;
    // A process that has ended but is not yet reaped still answers kill(); its state says it is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        // The command name stands in parentheses and may itself hold spaces or a ')', so the last
        // ')' is the one to count from. In "42 (a) b) Z 1" the state Z is two characters after it.
        // If the file cannot be read, the answer of kill() stands.
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return false;
    }
    return true;
}

namespace {

// A stream may deliver fewer bytes than asked for, hence the loop. End of stream, an error or an
// expired receive timeout gives false, with buf possibly part filled.
bool readAll(int fd, void* buf, size_t n) {
    auto* p = (uint8_t*)buf;
    while (n) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

bool writeAll(int fd, const void* buf, size_t n) {
    auto* p = (const uint8_t*)buf;
    while (n) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
        // process.
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

sockaddr_un addressOf(const fs::path& path, bool* ok) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string s = path.string();
    *ok = s.size() < sizeof a.sun_path;
    // The test above is strict to leave room for the final null: with Linux's 108-byte sun_path,
    // 107 bytes fit. On a longer path the address stays empty and callers must give up.
    if (*ok)
        std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    return a;
}

void sweep(DWORD pid) {
    std::error_code ec;
    fs::remove(socketOf(pid), ec);
    for (auto& e : fs::directory_iterator(windowsFolder(), ec)) {
        std::ifstream f(e.path());
        DWORD p = 0;
        // An entry begins with its process id, so that number alone decides; a leftover .tmp file
        // of the dead process goes too.
        if (f >> p && p == pid)
            fs::remove(e.path(), ec);
    }
}

void serveConnection(int fd) {
    Request req{};
    std::vector<uint8_t> data;
    Reply rep{};
    std::vector<uint8_t> out;
    // A bad header gets no reply: the connection closes and the caller's read fails. capacity has
    // half the limit because each unit takes two bytes, so 32 Mi units already make 64 MiB.
    if (!readAll(fd, &req, sizeof req) || req.magic != kMagic || req.dataLen > kMaxData ||
        req.capacity > kMaxData / 2) {
        ::close(fd);
        return;
    }
    data.resize(req.dataLen);
    if (req.dataLen && !readAll(fd, data.data(), data.size())) {
        ::close(fd);
        return;
    }
    HWND h = (HWND)(uintptr_t)req.hwnd;
    // Tested before the window lookup, because robotCall sends 0 as the window.
    if (req.kind == kRobot) {
        std::string reply = serveRobot(std::string_view((const char*)data.data(), data.size()));
        out.assign(reply.begin(), reply.end());
        rep.ok = 1;
    } else if (!vkr::user::find(h)) {
        rep.error = ERROR_INVALID_WINDOW_HANDLE;
    } else if (req.kind == kPost) {
        rep.ok = PostMessageW(h, req.msg, (WPARAM)req.wParam, (LPARAM)req.lParam);
        rep.error = rep.ok ? 0 : GetLastError();
    } else {
        // A pointer from the sender means nothing in this process, so for the three messages below
        // lParam is rebuilt to point at local storage, which lives until sendLocal returns. For
        // other messages it passes as a plain number.
        LPARAM lp = (LPARAM)req.lParam;
        COPYDATASTRUCT cds{};
        std::u16string text;
        if (req.msg == WM_COPYDATA) {
            cds.dwData = (ULONG_PTR)req.dwData;
            cds.cbData = (DWORD)data.size();
            cds.lpData = data.empty() ? nullptr : data.data();
            lp = (LPARAM)&cds;
        } else if (req.msg == WM_SETTEXT) {
            // The sender leaves out the final null and c_str() supplies it: 10 bytes become 5
            // units plus the terminator.
            text.assign((const char16_t*)data.data(), data.size() / 2);
            lp = (LPARAM)text.c_str();
        } else if (req.msg == WM_GETTEXT) {
            text.assign(req.capacity, u'\0');
            lp = (LPARAM)text.data();
        }
        LRESULT r = 0;
        // No limit applies here: send keeps its timeout in the calling process, so a message whose
        // sender has given up can still be handled.
        rep.ok = sendLocal(h, req.msg, (WPARAM)req.wParam, lp, &r, INFINITE);
        rep.error = rep.ok ? 0 : GetLastError();
        rep.result = r;
        if (rep.ok && req.msg == WM_GETTEXT && req.capacity) {
            // Only the text up to the first null goes back, without a terminator; send adds one in
            // the caller's buffer.
            size_t n = std::char_traits<char16_t>::length(text.c_str());
            out.resize(n * 2);
            std::memcpy(out.data(), text.data(), out.size());
        }
    }
    rep.dataLen = (uint32_t)out.size();
    if (writeAll(fd, &rep, sizeof rep) && !out.empty())
        writeAll(fd, out.data(), out.size());
    ::close(fd);
}

// Outlives the static destructors, as the window state does.
std::mutex& gEndpointLock = *new std::mutex;
fs::path gListening; // the socket this process listens on; a new machine root gets a new one

void ensureEndpoint() {
    std::lock_guard g(gEndpointLock);
    // publish comes here for each window, so the usual case ends at this test. After a failed
    // set-up gListening is not updated, and the next publish tries again.
    if (!gListening.empty() && gListening == socketOf(GetCurrentProcessId()))
        return;
    makePrivateFolders();
    DWORD pid = GetCurrentProcessId();
    auto path = socketOf(pid);
    bool ok;
    sockaddr_un a = addressOf(path, &ok);
    if (!ok)
        return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::unlink(path.c_str());
    // bind() fails on a path that exists, which is why a socket file left by an earlier process
    // with the same id is unlinked first.
    if (::bind(fd, (sockaddr*)&a, sizeof a) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return;
    }
    gListening = path;
    std::thread([fd] {
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                // These two concern a single call or connection, not the listener.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // With a thread for each connection, a send whose handler takes long does not hold up
            // other requests, including those the handler itself brings about.
            std::thread(serveConnection, c).detach();
        }
    }).detach();
}

struct Entry {
    HWND hwnd;
    DWORD pid;
    std::u16string cls, title;
};

bool readEntry(const fs::path& p, Entry& e) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    auto a = s.find('\n');
    auto b = a == std::string::npos ? a : s.find('\n', a + 1);
    if (b == std::string::npos)
        return false;
    // The handle comes from the file name and the title is whatever follows the second newline, so
    // a title may hold newlines. File 1234000010 with "4660\nEdit\nHi\nyou" gives process 4660,
    // class Edit and the two-line title.
    e.pid = (DWORD)std::strtoul(s.substr(0, a).c_str(), nullptr, 10);
    e.cls = toUtf16(s.substr(a + 1, b - a - 1));
    e.title = toUtf16(s.substr(b + 1));
    e.hwnd = (HWND)(uintptr_t)std::strtoull(p.filename().c_str(), nullptr, 16);
    return e.pid != 0;
}

// Live entries of other processes; entries of dead ones are removed on the way.
std::vector<Entry> foreignEntries() {
    std::vector<Entry> out;
    std::error_code ec;
    DWORD me = GetCurrentProcessId();
    std::vector<DWORD> dead;
    for (auto& f : fs::directory_iterator(windowsFolder(), ec)) {
        Entry e;
        // A .tmp file is an entry that publish has not yet renamed into place.
        if (f.path().extension() == ".tmp" || !readEntry(f.path(), e) || e.pid == me)
            continue;
        if (!processAlive(e.pid)) {
            dead.push_back(e.pid);
            continue;
        }
        out.push_back(std::move(e));
    }
    // Swept after the loop, so that files are not removed under the running iterator. A process
    // with three windows is listed three times; the later sweeps find nothing left.
    for (DWORD p : dead)
        sweep(p);
    return out;
}

int connectTo(DWORD pid) {
    bool ok;
    sockaddr_un a = addressOf(socketOf(pid), &ok);
    // The folders are checked as well as the socket, since whoever controls a folder could replace
    // what is in it.
    if (!ok || !ownedHere(folder().parent_path(), false) || !ownedHere(folder(), false) ||
        !ownedHere(socketOf(pid), true))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request and its reply; false when the process or window is gone.
bool exchange(DWORD pid, const Request& req, const std::vector<uint8_t>& data, Reply& rep,
              std::vector<uint8_t>& back, unsigned timeoutSeconds = 0) {
    int fd = connectTo(pid);
    if (fd >= 0 && timeoutSeconds) {
        // The limit applies to each wait for bytes, not to the whole exchange; 0 leaves reads
        // unlimited.
        timeval tv{(time_t)timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    if (fd < 0) {
        // A failed connection alone is no proof of death, so the entries of a process that still
        // runs are kept.
        if (!processAlive(pid))
            sweep(pid);
        rep.error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    bool ok = writeAll(fd, &req, sizeof req) && (data.empty() || writeAll(fd, data.data(), data.size())) &&
              readAll(fd, &rep, sizeof rep) && rep.dataLen <= kMaxData;
    if (ok && rep.dataLen) {
        back.resize(rep.dataLen);
        ok = readAll(fd, back.data(), back.size());
    }
    ::close(fd);
    // A reply cut short may have set rep.ok already, so it is cleared. When the exchange itself
    // worked but the call failed, the receiver's own error code stays.
    if (!ok) {
        rep.ok = 0;
        rep.error = ERROR_INVALID_WINDOW_HANDLE;
    }
    return ok && rep.ok;
}

} // namespace

// Takes over fd: serveConnection closes it on each way out.
void serve(int fd) {
    serveConnection(fd);
}

// Registered names live in one file per machine, one name a line; a name's number is its line. The file
// is only appended to, under an exclusive lock, so numbers never change.
UINT registerMessage(std::u16string_view name) {
    std::error_code ec;
    fs::create_directories(folder(), ec);
    int fd = ::open((folder() / "messages").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    ::flock(fd, LOCK_EX);
    // Read only once the lock is held, so names just added by another process are seen and two
    // processes cannot give one name two numbers.
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        all.append(buf, (size_t)n);
    // Names are compared in upper case, so "Foo" and "FOO" share a number.
    std::u16string key(name);
    for (auto& c : key)
        c = upperChar(c);
    std::string want = toUtf8(key);
    UINT index = 0, found = 0;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            break;
        if (all.compare(start, end - start, want) == 0) {
            // The first line is 0xC000 and the third 0xC002.
            found = 0xC000 + index;
            break;
        }
        ++index;
        start = end + 1;
    }
    // At most 0x4000 names fit, the last being 0xFFFF. A name with a newline would take two lines
    // and shift the numbering, so it is refused with 0.
    if (!found && index < 0x4000 && want.find('\n') == std::string::npos) {
        std::string line = want + "\n";
        if (::lseek(fd, 0, SEEK_END) >= 0 && ::write(fd, line.data(), line.size()) == (ssize_t)line.size())
            found = 0xC000 + index;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return found;
}

bool isForeign(HWND hwnd) {
    DWORD pid = pidOf(hwnd);
    // Special handles drop out here: (HWND)-1 has its top 16 bits set, and small values such as
    // 0xFFFF give process 0.
    return pid != 0 && pid != GetCurrentProcessId() && ((uintptr_t)hwnd >> 48) == 0;
}

void publish(const Window& w) {
    // The listener comes before the entry, so that a process which finds the entry has something
    // to connect to.
    ensureEndpoint();
    std::error_code ec;
    auto path = windowsFolder() / hexOf(w.handle);
    auto tmp = path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << GetCurrentProcessId() << '\n' << toUtf8(w.cls->name) << '\n' << toUtf8(w.text);
    }
    // The rename replaces the old entry in one step, so a reader gets the old text or the new one,
    // never half of it.
    fs::rename(tmp, path, ec);
}

void unpublish(HWND hwnd) {
    std::error_code ec;
    fs::remove(windowsFolder() / hexOf(hwnd), ec);
}

HWND find(std::u16string_view cls, bool anyClass, std::u16string_view title, bool anyTitle) {
    // Classes match without regard to case, titles exactly. With several matches the first in
    // directory order wins, and that order is unspecified.
    for (auto& e : foreignEntries())
        if ((anyClass || equalsNoCase(e.cls, cls)) && (anyTitle || e.title == title))
            return e.hwnd;
    return nullptr;
}

void enumerate(std::vector<HWND>& out) {
    for (auto& e : foreignEntries())
        out.push_back(e.hwnd);
}

std::vector<DWORD> processes() {
    std::vector<DWORD> out;
    // A process with several windows is returned once.
    for (auto& e : foreignEntries())
        if (std::find(out.begin(), out.end(), e.pid) == out.end())
            out.push_back(e.pid);
    return out;
}

bool robotCall(DWORD pid, const std::string& request, std::string& reply) {
    if (pid == 0 || pid == GetCurrentProcessId() || request.size() > kMaxData)
        return false;
    Request req{kMagic, kRobot, 0, 0, 0, 0, 0, 0, (uint32_t)request.size(), 0};
    std::vector<uint8_t> data(request.begin(), request.end()), back;
    Reply rep{};
    // A robot step waits at most for its own bounded waits; a process that hangs beyond that is given up.
    if (!exchange(pid, req, data, rep, back, 120))
        return false;
    reply.assign(back.begin(), back.end());
    return true;
}

DWORD processOf(HWND hwnd) {
    if (!isForeign(hwnd))
        return 0;
    std::error_code ec;
    DWORD pid = pidOf(hwnd);
    // The id in the handle shows only which process would own it; the entry shows that the window
    // was published.
    if (!fs::exists(windowsFolder() / hexOf(hwnd), ec))
        return 0;
    if (!processAlive(pid)) {
        sweep(pid);
        return 0;
    }
    return pid;
}

bool post(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    DWORD pid = pidOf(hwnd);
    if (!processAlive(pid)) {
        sweep(pid);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // lParam crosses as a number, so a pointer in it has no meaning to the receiver.
    Request req{kMagic, kPost, (uint64_t)(uintptr_t)hwnd, msg, 0, (uint64_t)wp, (int64_t)lp, 0, 0, 0};
    Reply rep{};
    std::vector<uint8_t> back;
    if (!exchange(pid, req, {}, rep, back)) {
        SetLastError(rep.error ? rep.error : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

bool send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result, DWORD timeoutMs) {
    DWORD pid = pidOf(hwnd);
    if (!processAlive(pid)) {
        sweep(pid);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // Held by shared_ptr because the helper thread may outlive this call after a timeout; for the
    // same reason the caller's data is copied.
    auto req = std::make_shared<Request>(
        Request{kMagic, kSend, (uint64_t)(uintptr_t)hwnd, msg, 0, (uint64_t)wp, (int64_t)lp, 0, 0, 0});
    auto data = std::make_shared<std::vector<uint8_t>>();
    if (msg == WM_COPYDATA && lp) {
        auto* cds = (const COPYDATASTRUCT*)lp;
        if (cds->cbData > kMaxData) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        req->dwData = cds->dwData;
        if (cds->cbData && cds->lpData)
            data->assign((const uint8_t*)cds->lpData, (const uint8_t*)cds->lpData + cds->cbData);
    } else if (msg == WM_SETTEXT && lp) {
        auto* s = (const char16_t*)lp;
        size_t n = std::char_traits<char16_t>::length(s);
        data->assign((const uint8_t*)s, (const uint8_t*)(s + n));
    } else if (msg == WM_GETTEXT)
        req->capacity = (uint32_t)std::min<WPARAM>(wp, kMaxData / 4);
    req->dataLen = (uint32_t)data->size();

    // The exchange runs beside the caller, which serves sends to its own windows meanwhile.
    struct State {
        std::mutex m;
        bool done = false, ok = false;
        Reply rep{};
        std::vector<uint8_t> back;
        std::condition_variable* wake = nullptr;
    };
    auto st = std::make_shared<State>();
    auto q = currentQueue();
    {
        std::lock_guard g(lock());
        // Points into the calling thread's queue, so it may be used only while that thread still
        // waits.
        st->wake = &q->cv;
    }
    std::thread([st, req, data, pid] {
        Reply rep{};
        std::vector<uint8_t> back;
        bool ok = exchange(pid, *req, *data, rep, back);
        // The results and done are set under the window lock, so the waiting thread sees them
        // together.
        std::lock_guard g(lock());
        st->ok = ok;
        st->rep = rep;
        st->back = std::move(back);
        st->done = true;
        if (st->wake)
            st->wake->notify_all();
    }).detach();
    uint64_t deadline = timeoutMs == INFINITE ? clock::kForever : clock::deadlineAfter(timeoutMs);
    if (!waitServing([&] { return st->done; }, deadline)) {
        std::lock_guard g(lock());
        // Cleared under the lock, so a late reply does not touch the condition variable of a queue
        // that may be gone by then.
        st->wake = nullptr;
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    if (!st->ok) {
        SetLastError(st->rep.error ? st->rep.error : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *result = (LRESULT)st->rep.result;
    if (msg == WM_GETTEXT && wp && lp) {
        // One unit of wp is kept for the null. With wp 5 and 14 bytes back, 7 units are cut to 4,
        // and the result becomes 4.
        size_t n = std::min<size_t>(st->back.size() / 2, wp - 1);
        std::memcpy((void*)lp, st->back.data(), n * 2);
        ((WCHAR*)lp)[n] = 0;
        *result = (LRESULT)n;
    }
    return true;
}

} // namespace vkr::user::remote
