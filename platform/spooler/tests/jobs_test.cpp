/*
 * Exercises the spooler from the client side: documents go in through the Win32 print calls, and
 * the tests check the bytes at the port, the queue as listed and the spool directory. Ports are
 * played by files, a FIFO, a fake device node, and loopback or Unix sockets served by threads.
 * Tests that need a second process start this binary again with a role in an environment variable,
 * which SpoolerWorker.Run turns into an action. Both sides regenerate the same payload from a
 * shared size and seed, so those must be changed together.
 */
#include "spool_fixture.h"
#include "registry/systemdb.h"
#include "vkr/testing/fake_usb_device.h"

#include "vkr/machine.h"
#include "vkr/win/registry.h"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <random>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace spooltest;
namespace fs = std::filesystem;

namespace {

// The generator's sequence is fixed by the C++ standard, so equal size and seed give equal bytes
// in another process too. The tests use that to check what a worker sent without passing the data
// between them.
std::vector<BYTE> randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<BYTE> out(n);
    for (auto& b : out)
        b = static_cast<BYTE>(gen());
    return out;
}

// A file that cannot be opened yields an empty vector, so a missing output shows up as a mismatch
// against the expected data.
std::vector<BYTE> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Prints one RAW document of two pages; the job id, or 0.
DWORD printRaw(HANDLE printer, const std::vector<BYTE>& data, const char16_t* document = u"label") {
    // No output file is named, so the document goes to the printer's own port.
    DOC_INFO_1W doc{const_cast<LPWSTR>(document), nullptr, const_cast<LPWSTR>(u"RAW")};
    DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&doc));
    if (!job)
        return 0;
    // The second page takes the remainder, so an odd size loses nothing: 12345 bytes split into
    // 6172 and 6173.
    size_t half = data.size() / 2;
    for (int page = 0; page < 2; ++page) {
        EXPECT_TRUE(StartPagePrinter(printer));
        DWORD written = 0;
        const BYTE* from = data.data() + (page ? half : 0);
        DWORD count = static_cast<DWORD>(page ? data.size() - half : half);
        EXPECT_TRUE(WritePrinter(printer, const_cast<BYTE*>(from), count, &written));
        EXPECT_EQ(written, count);
        EXPECT_TRUE(EndPagePrinter(printer));
    }
    // Callers look at the output or the queue as soon as this returns, so they rely on an unpaused
    // queue having sent or failed the job by then. It is also why a worker printing to a stuck
    // printer hangs in this call.
    EXPECT_TRUE(EndDocPrinter(printer));
    return job;
}

// The returned structures are copies, but their string pointers lead into storage. The caller must
// keep storage alive while reading them, and another call with the same storage invalidates the
// earlier result's strings.
std::vector<JOB_INFO_2W> jobs(HANDLE printer, std::vector<BYTE>& storage) {
    DWORD need = 0, returned = 0;
    BYTE probe;
    // With a one-byte buffer the call can succeed only if there is nothing to return. Otherwise it
    // fails and leaves the required size in need.
    if (EnumJobsW(printer, 0, 100, 2, &probe, 1, &need, &returned))
        return {}; // empty queue: nothing needed
    // The queue may grow between the two calls while other processes print: asked again then.
    bool ok = false;
    for (int i = 0; i < 10 && !ok; ++i) {
        storage.resize(need);
        // The size goes in by value and comes back through the same variable, so a try that was
        // too small sets the size for the next resize. Any error other than a short buffer ends
        // the loop and is reported below.
        ok = EnumJobsW(printer, 0, 100, 2, storage.data(), need, &need, &returned);
        if (!ok && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    EXPECT_TRUE(ok);
    auto* first = reinterpret_cast<JOB_INFO_2W*>(storage.data());
    return std::vector<JOB_INFO_2W>(first, first + returned);
}

// A listening loopback socket on a free port.
// With `receiveBuffer`, the connections it accepts take that many bytes ahead of the reader (set before
// the listen, so that the window they offer follows it).
int listenLoopback(int& port, int receiveBuffer = 0) {
    // The port stays zero in the cleared address, so the kernel picks a free one at bind, and
    // getsockname reads it back for the caller. The caller owns the returned descriptor.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // From here on the kernel completes connections by itself, up to the backlog, even when no
    // thread accepts them. The killed-despooler test depends on this: its sender connects and
    // fills the socket buffers while nobody reads.
    listen(fd, 8);
    return fd;
}

// A loopback listener that keeps everything one connection sends.
class Listener {
public:
    Listener() {
        fd_ = listenLoopback(port_);
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            char buf[4096];
            ssize_t n;
            // Ends at the sender's close or on an error. A failed accept leaves c at -1, so the
            // first read fails and nothing is collected.
            while ((n = read(c, buf, sizeof buf)) > 0)
                data_.insert(data_.end(), buf, buf + n);
            close(c);
        });
    }
    // If take() was not called, the thread may still sit in accept; shutting the listening socket
    // down wakes it so that the join can finish. The descriptor is closed only after the join, so
    // the thread cannot meet a reused number.
    ~Listener() {
        if (thread_.joinable()) {
            shutdown(fd_, SHUT_RDWR);
            thread_.join();
        }
        close(fd_);
    }
    int port() const { return port_; }
    // Blocks until the sender has closed its connection. Call it once: joining the same thread
    // again throws.
    std::vector<BYTE> take() {
        thread_.join();
        return data_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<BYTE> data_;
};

// Ports time out after one second in the tests of misbehaving printers.
void setPortTimeoutToOneSecond() {
    const char16_t secs[] = u"1";
    HKEY key = nullptr;
    // An ASSERT in a helper leaves only the helper, so the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The time-out is stored as text, and the size counts bytes including the terminator: two
    // char16_t make 4.
    ASSERT_EQ(RegSetValueExW(key, u"TransmissionRetryTimeout", 0, REG_SZ, reinterpret_cast<const BYTE*>(secs),
                             sizeof secs),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// One mebibyte, sized for the slow printer in the serial test: it reads at most 16384 bytes and
// then sleeps 20 ms, so a job takes at least 64 reads, or 1.28 seconds, which is longer than the
// one-second port time-out. The worker and the test both build the payload from this constant.
constexpr size_t kSerialJobSize = 1u << 20;

// 48 MiB, meant to exceed what the socket buffers on both ends can hold, so that a sender whose
// peer does not read blocks partway through.
constexpr size_t kStuckJobSize = 48u << 20;

// A free loopback port with nobody listening.
int closedPort() {
    // Binding finds a free number and closing releases it again, so a connection to it is refused.
    // Nothing reserves the number afterwards.
    int port = 0;
    close(listenLoopback(port));
    return port;
}

} // namespace

// The direct way through the spooler: the port file holds exactly the printed bytes, and a job
// that was sent leaves neither a queue entry nor a spool file behind.
TEST_F(Spooler, RawJobArrivesInTheFileAndLeavesTheQueue) {
    auto data = randomBytes(12000, 1);
    DWORD job = printRaw(printer, data);
    ASSERT_NE(job, 0u);
    EXPECT_EQ(readFile(output), data);
    std::vector<BYTE> storage;
    EXPECT_TRUE(jobs(printer, storage).empty());
    EXPECT_TRUE(fs::is_empty(machine.path(u"C:\\Windows\\System32\\spool\\PRINTERS")));
    // A document that names an output file goes there.
    fs::path other = machine.root() / "named.prn";
    // Kept in a variable because the document structure only points at the name, which must live
    // until StartDocPrinterW has returned.
    std::u16string name = w(other.string());
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"named"), name.data(), nullptr};
    ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&doc)), 0u);
    DWORD written = 0;
    // No page is started here: a write needs an open document, not an open page.
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>("abc"), 3, &written));
    ASSERT_TRUE(EndDocPrinter(printer));
    EXPECT_EQ(readFile(other), (std::vector<BYTE>{'a', 'b', 'c'}));
    // Only raw data is taken, and calls out of order fail.
    DOC_INFO_1W emf{const_cast<LPWSTR>(u"x"), nullptr, const_cast<LPWSTR>(u"NT EMF 1.008")};
    EXPECT_EQ(StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&emf)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATATYPE));
    // The refused start left no document open on the handle, so both the write and the end have
    // nothing to act on.
    EXPECT_FALSE(WritePrinter(printer, const_cast<char*>("a"), 1, &written));
    EXPECT_FALSE(EndDocPrinter(printer));
}

// A job larger than one read of the despool reaches a file whole, and a pipe of the machine too, which the
// kernel cannot copy a file into directly.
TEST_F(Spooler, ALargeJobReachesAFileAndAPipeWhole) {
    // 3 MiB plus 12345 bytes, 3158073 in all. The odd tail makes the last block a partial one for
    // any power-of-two buffer.
    const auto data = randomBytes((3u << 20) + 12345, 5);
    ASSERT_NE(printRaw(printer, data), 0u);
    EXPECT_EQ(readFile(output), data);

    const fs::path node = machine.root() / "dev" / "LPT7";
    fs::create_directories(node.parent_path());
    // The port LPT7: leads to dev/LPT7 under the machine's root, and a FIFO placed there plays the
    // device.
    ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
    HANDLE lpt = addPrinter(u"Pipe", u"LPT7:");
    ASSERT_NE(lpt, nullptr);
    // Opening without blocking returns at once although no writer exists yet. The read end must be
    // open before the job is printed, because opening a FIFO for writing otherwise waits for a
    // reader or fails.
    const int in = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(in, 0);
    std::vector<BYTE> got;
    std::thread reader([&] {
        // Until the writer has come and gone, or a bounded wait has passed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        BYTE buf[65536];
        // A FIFO without a writer reads as 0 bytes, just like one whose writer has gone. The flag
        // tells them apart: a zero ends the loop only after some data has arrived.
        bool opened = false;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{in, POLLIN, 0};
            ::poll(&p, 1, 100);
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n > 0) {
                opened = true;
                got.insert(got.end(), buf, buf + n);
            } else if (n == 0 && opened) {
                break;
            } else if (n == 0 || errno == EAGAIN) {
                // Nothing to read yet, either because no writer has come or because it has paused.
                // The sleep keeps the loop from spinning when poll returns immediately.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    const DWORD job = printRaw(lpt, data);
    // The reader thread fills got and uses the descriptor, so it has to finish before either is
    // touched here.
    reader.join();
    ::close(in);
    ClosePrinter(lpt);
    EXPECT_NE(job, 0u);
    // Checked apart from the content so that a short transfer reports how many bytes arrived.
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

// Both leftovers are an hour old and named alike, so the lock is the only thing that distinguishes
// them. Printing to the same output is what triggers the removal.
TEST_F(Spooler, AFileWritersStalePartIsRemovedAndALiveOneKept) {
    // Left by a writer killed before its rename, long ago; and one that a live writer holds.
    fs::path stale = output.string() + ".part99999", live = output.string() + ".part88888";
    for (const fs::path& p : {stale, live}) {
        std::ofstream(p) << "half a job";
        fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
    }
    // flock works on a read-only descriptor too. The lock lasts as long as this descriptor is
    // open, so it must not be closed before the checks below.
    int held = open(live.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    auto data = randomBytes(5000, 12);
    ASSERT_NE(printRaw(printer, data), 0u);
    EXPECT_EQ(readFile(output), data);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    close(held);
}

// Follows two jobs through a paused queue, where they stay listed and can be inspected, and then
// releases them one at a time to show that pausing a job is separate from pausing the printer.
TEST_F(Spooler, PausedPrinterKeepsItsJobsUntilResumed) {
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    auto first = randomBytes(3000, 2), second = randomBytes(500, 3);
    DWORD a = printRaw(printer, first, u"first");
    DWORD b = printRaw(printer, second, u"second");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    EXPECT_FALSE(fs::exists(output));

    std::vector<BYTE> storage;
    auto queue = jobs(printer, storage);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].JobId, a);
    EXPECT_EQ(std::u16string(queue[0].pDocument), u"first");
    EXPECT_EQ(std::u16string(queue[0].pDatatype), u"RAW");
    EXPECT_EQ(std::u16string(queue[0].pPrinterName), u"VK-R2200 Test");
    EXPECT_EQ(queue[0].TotalPages, 2u);
    // The size covers both pages together: two writes of 1500 bytes each.
    EXPECT_EQ(queue[0].Size, 3000u);
    EXPECT_EQ(queue[0].Position, 1u);
    EXPECT_EQ(queue[1].Position, 2u);
    EXPECT_EQ(queue[0].Status & (JOB_STATUS_SPOOLING | JOB_STATUS_ERROR), 0u);

    // Job levels 1 and 2 with the one-byte probe; a job that is not there is an invalid parameter.
    for (DWORD level : {1u, 2u}) {
        // The level selects the structure written to the buffer, so the result has to be cast to
        // match before the id is read.
        auto buf = twoCall([&](BYTE* p, DWORD cb, DWORD* n) { return GetJobW(printer, b, level, p, cb, n); });
        DWORD id = level == 1 ? reinterpret_cast<JOB_INFO_1W*>(buf.data())->JobId
                              : reinterpret_cast<JOB_INFO_2W*>(buf.data())->JobId;
        EXPECT_EQ(id, b);
    }
    DWORD need = 0;
    BYTE probe;
    EXPECT_FALSE(GetJobW(printer, 9999, 1, &probe, 1, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A needed size of zero separates a job that does not exist from a buffer that is too small.
    // The serial worker uses this difference to see whether its job has left the queue.
    EXPECT_EQ(need, 0u);
    DWORD returned = 0;
    // Asks for one job starting at index 1, the second in the queue. The needed size exceeds the
    // bare structure because the strings are stored behind it.
    EXPECT_FALSE(EnumJobsW(printer, 1, 1, 1, &probe, 1, &need, &returned));
    EXPECT_GT(need, static_cast<DWORD>(sizeof(JOB_INFO_1W)));

    // A paused job stays back when the printer resumes; the other goes out.
    ASSERT_TRUE(SetJobW(printer, a, 0, nullptr, JOB_CONTROL_PAUSE));
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
    // The file holds the second job alone, and further down the first job alone: each job replaces
    // the output file instead of being appended to it.
    EXPECT_EQ(readFile(output), second);
    queue = jobs(printer, storage);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].Status & JOB_STATUS_PAUSED, static_cast<DWORD>(JOB_STATUS_PAUSED));
    ASSERT_TRUE(SetJobW(printer, a, 0, nullptr, JOB_CONTROL_RESUME));
    EXPECT_EQ(readFile(output), first);
    EXPECT_TRUE(jobs(printer, storage).empty());
}

// A failed job keeps its spooled data, so it can be sent again in full, even after the queue has
// been moved to another port.
TEST_F(Spooler, UnreachablePortFailsTheJobAndKeepsItsBytes) {
    int port = closedPort();
    HANDLE net = addPrinter(u"Net", w("TCP:127.0.0.1:" + std::to_string(port)));
    ASSERT_NE(net, nullptr);
    auto data = randomBytes(12000, 4);
    DWORD job = printRaw(net, data);
    ASSERT_NE(job, 0u);
    std::vector<BYTE> storage;
    auto queue = jobs(net, storage);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].Status & JOB_STATUS_ERROR, static_cast<DWORD>(JOB_STATUS_ERROR));
    // The status text tells the user why the job failed, in addition to the error bit.
    ASSERT_NE(queue[0].pStatus, nullptr);
    EXPECT_NE(vkr::toUtf8(queue[0].pStatus).find("cannot be reached"), std::string::npos);

    // Once the printer listens, a restart sends every byte.
    PRINTER_INFO_5W five{};
    Listener listener;
    std::u16string newPort = w("TCP:127.0.0.1:" + std::to_string(listener.port()));
    five.pPortName = newPort.data();
    // The restart below uses the port the queue has at that moment, not the one in force when the
    // job was printed, so the change must come first.
    ASSERT_TRUE(SetPrinterW(net, 5, reinterpret_cast<BYTE*>(&five), 0));
    ASSERT_TRUE(SetJobW(net, job, 0, nullptr, JOB_CONTROL_RESTART));
    // Returns once the port has closed its connection, so the comparison sees everything that was
    // sent.
    EXPECT_EQ(listener.take(), data);
    EXPECT_TRUE(jobs(net, storage).empty());
    ClosePrinter(net);
}

// Printers that misbehave on a loopback connection, each on its own thread until told to stop.
enum class Peer { ReadsAll, ReadsSlowly, ReadsNothing, StopsReading, KeepsSending, Resets, SaysRefused, ResetsAtTheEnd };

// Serves one connection in the manner chosen by Peer and counts the bytes taken. The counter and
// the stop flag are atomic because the test thread uses them while the serving thread runs.
class MisbehavingPrinter {
public:
    explicit MisbehavingPrinter(Peer how) {
        fd_ = listenLoopback(port_);
        thread_ = std::thread([this, how] { serve(how); });
    }
    // The flag ends a loop on an accepted connection, and the shutdown wakes a thread still
    // waiting in accept. Both come before the join, which would otherwise hang; the descriptor is
    // closed last because the thread uses it.
    ~MisbehavingPrinter() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    size_t received() const { return received_; }

private:
    void serve(Peer how) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[4096];
        // StopsReading takes about 1 MiB and then leaves the rest of its 16 MiB job in the socket
        // buffers until they are full.
        const size_t stopAt = 1u << 20;
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            // The bounded wait lets the loop notice stop_ within milliseconds even when the sender
            // is silent.
            bool readable = poll(&p, 1, how == Peer::ReadsSlowly ? 2 : 10) > 0;
            // Skips the read but keeps the connection open, so the sender sees neither progress
            // nor a close. Only stop_ ends this state.
            if (how == Peer::ReadsNothing || (how == Peer::StopsReading && received_ >= stopAt))
                continue;
            // Sent on each turn whether or not data has come in. MSG_NOSIGNAL turns a write to a
            // closed connection into an error; without it SIGPIPE would end the test program.
            if (how == Peer::KeepsSending)
                send(c, "status\n", 7, MSG_NOSIGNAL);
            if (!readable)
                continue;
            ssize_t n = read(c, buf, how == Peer::ReadsSlowly ? 1024 : sizeof buf);
            if (n > 0)
                received_ += static_cast<size_t>(n);
            if (how == Peer::Resets && received_ > 0) {
                // Lingering with a zero time makes close drop the connection with a reset instead
                // of the orderly end.
                linger l{1, 0};
                setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                break;
            }
            // A zero read means the sender has finished writing; it can still receive, so the
            // refusal reaches it after the whole job was taken. The expected status text contains
            // neither the leading word nor the line end.
            if (n == 0 && how == Peer::SaysRefused)
                send(c, "refused: page 1 is too long\r\n", 29, MSG_NOSIGNAL);
            if (n == 0 && how == Peer::ResetsAtTheEnd) {
                linger l{1, 0};
                setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            // KeepsSending goes on past the end of the data, so its sender waits for a close that
            // does not come in time.
            if (n == 0 && how != Peer::KeepsSending)
                break;
        }
        close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> received_{0};
    std::thread thread_;
};

// Delivery counts only when the printer has taken the whole job and then closed the connection in
// order. Each case breaks that rule in a different way, or keeps it, and names the text expected
// in the job's status.
TEST_F(Spooler, AJobIsPrintedOnlyWhenThePrinterTookAllOfIt) {
    setPortTimeoutToOneSecond();
    struct Case {
        Peer peer;
        size_t size;
        const char* reason; // nullptr: printed
    } cases[] = {
        {Peer::ReadsAll, 300000, nullptr},
        {Peer::ReadsSlowly, 200000, nullptr},
        {Peer::ReadsNothing, 12000, "did not end the connection"},
        {Peer::StopsReading, 16u << 20, "the printer took "},
        {Peer::KeepsSending, 12000, "did not end the connection"},
        {Peer::Resets, 4u << 20, "the printer ended the connection after "},
        // All taken, then refused: in words, or by a reset instead of the orderly close.
        {Peer::SaysRefused, 12000, "the printer refused the job: page 1 is too long"},
        {Peer::ResetsAtTheEnd, 12000, "the printer refused the job: it reset the connection after taking all 12000"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Adds the case number to any failure message inside this pass of the loop.
        SCOPED_TRACE(n);
        // Created and destroyed in each pass, so a peer that holds its connection open is stopped
        // before the next case begins.
        MisbehavingPrinter peer(c.peer);
        std::u16string name = w("Peer " + std::to_string(n++));
        HANDLE h = addPrinter(name, w("TCP:127.0.0.1:" + std::to_string(peer.port())));
        ASSERT_NE(h, nullptr);
        // n was already advanced for the printer's name, so the seeds run from 21 to 28.
        auto data = randomBytes(c.size, 20 + n);
        ASSERT_NE(printRaw(h, data), 0u);
        std::vector<BYTE> storage;
        auto queue = jobs(h, storage);
        if (!c.reason) {
            EXPECT_TRUE(queue.empty());
            // The peer closes only after counting the last byte, and a job is printed only after
            // that close, so the count is final by now.
            EXPECT_EQ(peer.received(), c.size);
        } else {
            ASSERT_EQ(queue.size(), 1u);
            EXPECT_TRUE(queue[0].Status & JOB_STATUS_ERROR);
            ASSERT_NE(queue[0].pStatus, nullptr);
            EXPECT_NE(vkr::toUtf8(queue[0].pStatus).find(c.reason), std::string::npos) << vkr::toUtf8(queue[0].pStatus);
        }
        ClosePrinter(h);
    }
}

// The name after SIM: selects the socket, here run/sim-vk1.sock under the machine's root. The test
// plays the simulator and has to be listening before the job is printed.
TEST_F(Spooler, SimulatorPortsAreStreamSockets) {
    fs::path sock = machine.root() / "run/sim-vk1.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(fd, 1);
    std::vector<BYTE> got;
    std::thread t([&] {
        int c = accept(fd, nullptr, nullptr);
        char buf[1024];
        ssize_t n;
        while ((n = read(c, buf, sizeof buf)) > 0)
            got.insert(got.end(), buf, buf + n);
        close(c);
    });
    HANDLE h = addPrinter(u"SIM", u"SIM:vk1");
    auto data = randomBytes(5000, 5);
    ASSERT_NE(printRaw(h, data), 0u);
    // The thread ends when the port closes the connection; until then got belongs to it.
    t.join();
    close(fd);
    EXPECT_EQ(got, data);
    ClosePrinter(h);
}

TEST_F(Spooler, DevicePortsWriteThroughTheirDeviceNodes) {
    vkr::testing::FakeNode node("USB001");
    HANDLE h = addPrinter(u"USB", u"USB001");
    auto data = randomBytes(40000, 5); // more than one write to the node
    ASSERT_NE(printRaw(h, data), 0u);
    EXPECT_EQ(node.written(), data);
    ClosePrinter(h);
}

// Covers the ways a job can disappear before it is sent: aborted by its writer, deleted while
// another handle writes it, and deleted while it waits. In each case the spool file must go with
// it.
TEST_F(Spooler, AbortAndDeleteRemoveJobsAndSpoolFiles) {
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"aborted"), nullptr, nullptr};
    ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&doc)), 0u);
    DWORD written;
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>("xyz"), 3, &written));
    ASSERT_TRUE(AbortPrinter(printer));
    std::vector<BYTE> storage;
    EXPECT_TRUE(jobs(printer, storage).empty());
    // The first abort ended the document, so there is nothing left to abort.
    EXPECT_FALSE(AbortPrinter(printer));

    // Paused so that the next job stays queued and can be deleted at the end.
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DWORD job = printRaw(printer, randomBytes(100, 6));
    // Deleting a job that another handle is still writing stops that writer.
    HANDLE other = openPrinter(u"VK-R2200 Test");
    DWORD open = StartDocPrinterW(other, 1, reinterpret_cast<BYTE*>(&doc));
    ASSERT_NE(open, 0u);
    ASSERT_TRUE(SetJobW(printer, open, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_FALSE(WritePrinter(other, const_cast<char*>("late"), 4, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    // The result is not checked because the job is already gone; the call only ends the document
    // on this handle.
    EndDocPrinter(other);
    ClosePrinter(other);
    ASSERT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_TRUE(jobs(printer, storage).empty());
    EXPECT_TRUE(fs::is_empty(machine.path(u"C:\\Windows\\System32\\spool\\PRINTERS")));
    EXPECT_FALSE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Starts this program again as the worker of a role (as the user named, when one is): only a fresh
// process image may open the database.
pid_t startWorker(const std::string& role, const char* user = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VKR_SPOOL_WORKER", role.c_str(), 1);
        if (user)
            setenv("VKR_USER", user, 1);
        // The filter limits the new process to the worker test, which reads its role from the
        // environment.
        execl("/proc/self/exe", "worker", "--gtest_filter=SpoolerWorker.Run", "--gtest_brief=1", nullptr);
        // Reached only if the exec failed. _exit skips the exit handlers inherited from the
        // parent, and the nonzero status makes workerSucceeded return false.
        _exit(127);
    }
    return pid;
}

// Waits for a worker: whether it ended well.
bool workerSucceeded(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Printer data written by several processes at once: every write is there afterwards.
TEST_F(Spooler, ConcurrentProcessesWritePrinterData) {
    // kValues and the value formula must match the last part of SpoolerWorker.Run. Worker 3 stores
    // 3059 under w3-59, and with fewer than 1000 values per worker no two numbers coincide.
    constexpr int kWorkers = 4, kValues = 60;
    std::vector<pid_t> pids;
    // The workers are all started before the first is waited for, so that their writes overlap.
    for (int i = 0; i < kWorkers; ++i)
        pids.push_back(startWorker(std::to_string(i)));
    for (pid_t pid : pids)
        EXPECT_TRUE(workerSucceeded(pid));
    for (int i = 0; i < kWorkers; ++i)
        for (int j = 0; j < kValues; ++j) {
            std::u16string name = w("w" + std::to_string(i) + "-" + std::to_string(j));
            DWORD v = 0, type = 0, need = 0;
            ASSERT_EQ(GetPrinterDataExW(printer, u"Shared", name.c_str(), &type, (BYTE*)&v, 4, &need),
                      ERROR_SUCCESS)
                << vkr::toUtf8(name);
            EXPECT_EQ(v, static_cast<DWORD>(i * 1000 + j));
        }
}

// Runs a worker and waits for it.
bool runWorker(const char* role, const char* user = nullptr) {
    return workerSucceeded(startWorker(role, user));
}

// A job whose owner died before ending the document must not look as if it were still spooling.
// What had been written stays visible, marked as an error.
TEST_F(Spooler, JobOfAProcessThatDiedWhileSpoolingIsKeptAsFailed) {
    ASSERT_TRUE(runWorker("orphan"));
    // Its PID now names a live process (reused, or the owner lived in another PID namespace).
    vkr::systemdb::transaction(true, [](vkr::systemdb::Database& db) {
        // The parent of this process is alive, so a check that only asks whether the recorded PID
        // exists would take the job for one still being written.
        vkr::systemdb::Statement(db.handle(), "UPDATE sp_jobs SET owner_pid=?")
            .bind(1, static_cast<int64_t>(getppid()))
            .run();
    });
    std::vector<BYTE> storage;
    auto queue = jobs(printer, storage);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].Status & (JOB_STATUS_SPOOLING | JOB_STATUS_ERROR),
              static_cast<DWORD>(JOB_STATUS_ERROR));
    // The seven bytes of "partial", which the worker wrote before it ended.
    EXPECT_EQ(queue[0].Size, 7u);
    EXPECT_EQ(std::u16string(queue[0].pDocument), u"orphan");
}

// Kills a sender in the middle of a transfer and expects the queue to notice by itself, then to
// send the job from the beginning on a restart.
TEST_F(Spooler, JobOfAKilledDespoolerFailsAndRestarts) {
    // A printer that accepts the connection and never reads: the despooler blocks in its send.
    int port = 0;
    int fd = listenLoopback(port);
    ASSERT_GE(fd, 0);
    HANDLE stuck = addPrinter(u"Stuck", w("TCP:127.0.0.1:" + std::to_string(port)));
    ASSERT_NE(stuck, nullptr);

    pid_t pid = startWorker("despool");
    std::vector<BYTE> storage;
    bool printing = false;
    // Polls from outside because the worker cannot report while it is blocked; the sleeps add up
    // to at least 10 seconds before giving up.
    for (int i = 0; i < 2000 && !printing; ++i) {
        auto queue = jobs(stuck, storage);
        printing = queue.size() == 1 && (queue[0].Status & JOB_STATUS_PRINTING);
        if (!printing)
            usleep(5000);
    }
    ASSERT_TRUE(printing);
    usleep(100000); // well inside its send
    // SIGKILL leaves the worker no chance to update its job, so the error below must be worked out
    // by others.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    auto queue = jobs(stuck, storage);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].Status & (JOB_STATUS_PRINTING | JOB_STATUS_ERROR),
              static_cast<DWORD>(JOB_STATUS_ERROR));
    ASSERT_NE(queue[0].pStatus, nullptr);
    EXPECT_NE(vkr::toUtf8(queue[0].pStatus).find("ended before the job was sent"), std::string::npos);
    const DWORD job = queue[0].JobId;

    // Now the printer reads: the first connection ends short, the restart brings every byte.
    std::vector<BYTE> last;
    std::thread reader([&] {
        for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) {
            std::vector<BYTE> got;
            char buf[65536];
            for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
                got.insert(got.end(), buf, buf + n);
            close(c);
            last = std::move(got);
        }
    });
    // The restart sends from this process before it returns, so the reader thread must already be
    // running or the call would block against full buffers.
    EXPECT_TRUE(SetJobW(stuck, job, 0, nullptr, JOB_CONTROL_RESTART));
    EXPECT_TRUE(jobs(stuck, storage).empty());
    // Makes accept fail and so ends the reader's loop; last may be read only after the join.
    shutdown(fd, SHUT_RDWR);
    reader.join();
    close(fd);
    EXPECT_TRUE(last == randomBytes(kStuckJobSize, 9)) << last.size() << " bytes arrived";
    ClosePrinter(stuck);
}

// Four processes print to one queue at once, and each job must arrive complete on a connection of
// its own. The jobs waiting their turn must also show that in their status.
TEST_F(Spooler, JobsOfOneQueueAreSentOneAtATime) {
    // A printer that serves one connection at a time and takes a second or more for each job, longer
    // than the port's time-out: a job sent while another is served would fail. Its small receive buffer
    // keeps what it still reads after the port has sent the last byte well inside the port's wait for
    // the close (with the system's buffer, up to a second of its slow reads).
    setPortTimeoutToOneSecond();
    int port = 0;
    int fd = listenLoopback(port, 32 * 1024);
    ASSERT_GE(fd, 0);
    constexpr int kWorkers = 4;
    std::vector<std::vector<BYTE>> got;
    std::thread printerThread([&] {
        for (int i = 0; i < kWorkers; ++i) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            std::vector<BYTE> job;
            char buf[16384];
            // The pause sits in the loop's step, so it follows each read and sets the printer's
            // pace.
            for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0; usleep(20000))
                job.insert(job.end(), buf, buf + n);
            close(c);
            got.push_back(std::move(job));
        }
    });
    HANDLE one = addPrinter(u"One At A Time", w("TCP:127.0.0.1:" + std::to_string(port)));
    ASSERT_NE(one, nullptr);
    std::vector<pid_t> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.push_back(startWorker("serial"));
    bool sawWaiting = false;
    std::vector<BYTE> storage;
    for (int i = 0; i < 3000 && got.size() < kWorkers && !sawWaiting; ++i) {
        for (const auto& j : jobs(one, storage))
            sawWaiting = sawWaiting || (j.pStatus && std::u16string(j.pStatus) == u"waiting for the printer");
        usleep(5000);
    }
    EXPECT_TRUE(sawWaiting) << "the queue shows jobs that wait for the printer";
    for (pid_t pid : workers)
        EXPECT_TRUE(workerSucceeded(pid));
    // If fewer jobs than expected connected, the printer thread would still be waiting in accept;
    // this releases it so that the test fails instead of hanging.
    shutdown(fd, SHUT_RDWR);
    printerThread.join();
    close(fd);
    ASSERT_EQ(got.size(), size_t(kWorkers));
    for (const auto& job : got)
        EXPECT_TRUE(job == randomBytes(kSerialJobSize, 11)) << job.size() << " bytes arrived";
    EXPECT_TRUE(jobs(one, storage).empty());
    ClosePrinter(one);
}

// A process that prints may first have to send an older job that nobody else is sending. While it
// does, its own job has to be listed as waiting rather than without an explanation.
TEST_F(Spooler, AJobWhoseSenderSendsAnEarlierOneFirstShowsThatItWaits) {
    // A printer that takes what it is sent only when the test lets it.
    int port = 0;
    int fd = listenLoopback(port);
    ASSERT_GE(fd, 0);
    std::atomic<bool> let{false};
    std::vector<std::vector<BYTE>> got;
    std::thread printerThread([&] {
        for (int i = 0; i < 2; ++i) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            // The connection is accepted but neither read nor closed, so the sender stays with the
            // earlier job for as long as the test needs to look at the queue.
            while (!let)
                usleep(2000);
            std::vector<BYTE> job;
            char buf[16384];
            for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
                job.insert(job.end(), buf, buf + n);
            close(c);
            got.push_back(std::move(job));
        }
    });
    HANDLE later = addPrinter(u"Later", w("TCP:127.0.0.1:" + std::to_string(port)));
    ASSERT_NE(later, nullptr);
    // An earlier job ready with no sender of its own: queued on the paused printer, whose pause then
    // ended without a resume's despooling.
    ASSERT_TRUE(SetPrinterW(later, 0, nullptr, PRINTER_CONTROL_PAUSE));
    ASSERT_NE(printRaw(later, randomBytes(1000, 21), u"earlier"), 0u);
    // Changing the row directly clears the pause without the sending that PRINTER_CONTROL_RESUME
    // would start, so the earlier job stays ready and unsent.
    vkr::systemdb::transaction(true, [](vkr::systemdb::Database& db) {
        vkr::systemdb::Statement(db.handle(), "UPDATE sp_printers SET status=0").run();
    });
    // The next job's sender sends the earlier one first: meanwhile its own job waits for the printer.
    pid_t pid = startWorker("later");
    std::vector<BYTE> storage;
    bool shown = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        auto queue = jobs(later, storage);
        shown = queue.size() == 2 && (queue[0].Status & JOB_STATUS_PRINTING) && queue[1].pStatus &&
                std::u16string(queue[1].pStatus) == u"waiting for the printer";
        if (!shown)
            usleep(5000);
    }
    EXPECT_TRUE(shown) << "the job whose sender sends an earlier one shows that it waits";
    // Must come before waiting for the worker, which cannot finish until the printer has closed
    // both connections.
    let = true;
    EXPECT_TRUE(workerSucceeded(pid));
    shutdown(fd, SHUT_RDWR);
    printerThread.join();
    close(fd);
    // Seed 21 belongs to the earlier job and seed 22 to the worker's, so this checks the order as
    // well as the content.
    EXPECT_EQ(got, (std::vector<std::vector<BYTE>>{randomBytes(1000, 21), randomBytes(1000, 22)}));
    EXPECT_TRUE(jobs(later, storage).empty());
    ClosePrinter(later);
}

// The body of the worker processes: the role picks one action, and a role that matches no name is
// taken as the number of a printer-data writer. It has no fixture because it works on the machine
// the parent test set up. A failed assertion leaves the test and gives a nonzero exit status.
TEST(SpoolerWorker, Run) {
    const char* role = std::getenv("VKR_SPOOL_WORKER");
    if (!role)
        GTEST_SKIP() << "only runs as a worker process";
    if (std::string(role) == "despool") {
        // Prints more than the socket buffers hold to a printer that never reads, and is killed there.
        HANDLE stuck = openPrinter(u"Stuck");
        ASSERT_NE(stuck, nullptr);
        printRaw(stuck, randomBytes(kStuckJobSize, 9), u"stuck");
        // Reached only if printing returned before the kill arrived.
        _exit(3);
    }
    if (std::string(role) == "later") {
        HANDLE later = openPrinter(u"Later");
        ASSERT_NE(later, nullptr);
        ASSERT_NE(printRaw(later, randomBytes(1000, 22), u"mine"), 0u);
        // _exit ends the process without the usual cleanup, so failures recorded so far must be
        // turned into the exit status by hand.
        _exit(HasFailure() ? 1 : 0);
    }
    if (std::string(role) == "serial") {
        // One job to a queue that others print to at the same time: it must be sent whole, not fail.
        HANDLE one = openPrinter(u"One At A Time");
        ASSERT_NE(one, nullptr);
        DWORD job = printRaw(one, randomBytes(kSerialJobSize, 11), u"serial");
        ASSERT_NE(job, 0u);
        DWORD need = 0;
        BYTE probe;
        // The one-byte buffer makes the call fail in either case. A needed size of zero means that
        // the job has been sent and is gone; otherwise it is still queued and its status is
        // fetched for the failure message.
        ASSERT_FALSE(GetJobW(one, job, 1, &probe, 1, &need));
        if (need) {
            std::vector<BYTE> info(need);
            ASSERT_TRUE(GetJobW(one, job, 1, info.data(), need, &need));
            const auto* j = reinterpret_cast<const JOB_INFO_1W*>(info.data());
            ADD_FAILURE() << "the job stays in the queue, status " << j->Status << ": "
                          << (j->pStatus ? vkr::toUtf8(j->pStatus) : "");
        }
        _exit(HasFailure() ? 1 : 0);
    }
    HANDLE h = openPrinter(u"VK-R2200 Test");
    ASSERT_NE(h, nullptr);
    if (std::string(role) == "other-user") {
        // Started with another user's name: its job belongs to that user.
        ASSERT_NE(printRaw(h, randomBytes(10, 12), u"theirs"), 0u);
        _exit(HasFailure() ? 1 : 0);
    }
    if (std::string(role) == "orphan") {
        // Spools part of a document and ends without ending it.
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"orphan"), nullptr, nullptr};
        ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&doc)), 0u);
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(h, const_cast<char*>("partial"), 7, &written));
        // Neither the document nor the handle is closed, so the job stays behind in the state of a
        // writer that died.
        _exit(0);
    }
    int id = std::atoi(role);
    // The count has to equal kValues in the parent test, which reads back each of these names.
    for (int j = 0; j < 60; ++j) {
        std::u16string name = w("w" + std::to_string(id) + "-" + std::to_string(j));
        DWORD v = static_cast<DWORD>(id * 1000 + j);
        ASSERT_EQ(SetPrinterDataExW(h, u"Shared", name.c_str(), REG_DWORD, (BYTE*)&v, 4), ERROR_SUCCESS);
        DWORD seen = 0, type = 0, need = 0;
        std::u16string other = w("w0-" + std::to_string(j));
        // Mixes reads of worker 0's values into the concurrent writes. The result is ignored
        // because that value may not have been written yet.
        GetPrinterDataExW(h, u"Shared", other.c_str(), &type, (BYTE*)&seen, 4, &need);
    }
    ClosePrinter(h);
}

// A handle without the administration right may remove its own user's jobs but not another user's,
// while one with full access may remove both.
TEST_F(Spooler, AnotherUsersJobIsRemovedOnlyWithTheAdministrationRight) {
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    ASSERT_TRUE(runWorker("other-user", "someone-else"));
    const DWORD mine = printRaw(printer, randomBytes(10, 13), u"mine");
    std::vector<BYTE> storage;
    auto queue = jobs(printer, storage);
    ASSERT_EQ(queue.size(), 2u);
    // Found by comparing ids, so the test does not depend on the order in which the queue lists
    // the two jobs.
    const DWORD theirs = queue[0].JobId == mine ? queue[1].JobId : queue[0].JobId;
    EXPECT_EQ(std::u16string(queue[0].JobId == mine ? queue[1].pUserName : queue[0].pUserName), u"someone-else");

    // Use and read rights only, without the administration right.
    PRINTER_DEFAULTSW read{nullptr, nullptr, PRINTER_ACCESS_USE | READ_CONTROL};
    HANDLE user = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"VK-R2200 Test"), &user, &read));
    for (DWORD command : {DWORD(JOB_CONTROL_DELETE), DWORD(JOB_CONTROL_CANCEL)}) {
        EXPECT_FALSE(SetJobW(user, theirs, 0, nullptr, command));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_TRUE(SetJobW(user, theirs, 0, nullptr, JOB_CONTROL_PAUSE)) << "only removal is refused";
    EXPECT_TRUE(SetJobW(user, mine, 0, nullptr, JOB_CONTROL_DELETE));
    ClosePrinter(user);
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE administrator = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"VK-R2200 Test"), &administrator, &admin));
    EXPECT_TRUE(SetJobW(administrator, theirs, 0, nullptr, JOB_CONTROL_DELETE));
    ClosePrinter(administrator);
    EXPECT_TRUE(jobs(printer, storage).empty());
}

// A job takes the settings in force when it is printed. The first is printed while only the shared
// default exists and keeps 3 copies; the second comes after the user's own default was set, which
// takes precedence, and gets 7.
TEST_F(Spooler, JobCarriesTheUsersDefaultSettings) {
    std::vector<BYTE> shared(sizeof(DEVMODEW), 0), mine(sizeof(DEVMODEW), 0);
    auto* a = reinterpret_cast<DEVMODEW*>(shared.data());
    auto* b = reinterpret_cast<DEVMODEW*>(mine.data());
    a->dmSize = b->dmSize = sizeof(DEVMODEW);
    a->dmCopies = 3;
    b->dmCopies = 7;
    // Level 8 sets the default shared by all users of the printer, level 9 the one of the current
    // user.
    PRINTER_INFO_8W eight{a};
    ASSERT_TRUE(SetPrinterW(printer, 8, reinterpret_cast<BYTE*>(&eight), 0));
    // Keeps both jobs in the queue so that their settings can still be read.
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DWORD first = printRaw(printer, randomBytes(10, 10));
    PRINTER_INFO_9W nine{b};
    ASSERT_TRUE(SetPrinterW(printer, 9, reinterpret_cast<BYTE*>(&nine), 0));
    DWORD second = printRaw(printer, randomBytes(10, 11));
    for (auto [job, copies] : {std::pair{first, 3}, std::pair{second, 7}}) {
        auto buf = twoCall([&](BYTE* p, DWORD cb, DWORD* n) { return GetJobW(printer, job, 2, p, cb, n); });
        auto* info = reinterpret_cast<JOB_INFO_2W*>(buf.data());
        ASSERT_NE(info->pDevMode, nullptr);
        EXPECT_EQ(info->pDevMode->dmCopies, copies);
    }
}

// The narrow-character calls must reach the same printer and return narrow strings in their
// structures.
TEST_F(Spooler, NarrowFormsOpenPrintAndListDrivers) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("VK-R2200 Test"), &h, &defaults));
    DOC_INFO_1A doc{const_cast<LPSTR>("VK-R2200 Test data"), nullptr, const_cast<LPSTR>("RAW")};
    ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&doc)), 0u);
    ASSERT_TRUE(StartPagePrinter(h));
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>("@BDC ST2\r\n"), 10, &written));
    ASSERT_TRUE(EndPagePrinter(h));
    ASSERT_TRUE(EndDocPrinter(h));
    EXPECT_EQ(readFile(output), (std::vector<BYTE>{'@', 'B', 'D', 'C', ' ', 'S', 'T', '2', '\r', '\n'}));
    ClosePrinter(h);
    DWORD returned = 0;
    // returned is written by each of the calls and holds the number of drivers after the last one.
    auto list = twoCall([&](BYTE* b, DWORD cb, DWORD* n) {
        return EnumPrinterDriversA(nullptr, nullptr, 2, b, cb, n, &returned);
    });
    ASSERT_EQ(returned, 1u);
    auto* d = reinterpret_cast<DRIVER_INFO_2A*>(list.data());
    EXPECT_STREQ(d->pName, "VK-R2200");
    EXPECT_STREQ(d->pDriverPath, "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\UNIDRV.DLL");
}

// A printer another computer shares: listed as a connection, opened by its full name, its jobs keep
// their data type and go to the port it was given.
TEST_F(Spooler, AConnectionKeepsItsJobsDataTypeAndDespoolsToItsPort) {
    // Refused in turn: no share, an empty share, no leading backslashes, an empty computer name,
    // and a comma in the share name.
    for (const char16_t* bad : {u"\\\\HOST2", u"\\\\HOST2\\", u"HOST2\\P1", u"\\\\\\P1", u"\\\\HOST2\\P,1"})
        EXPECT_FALSE(AddPrinterConnectionW(const_cast<LPWSTR>(bad))) << vkr::toUtf8(bad);
    const std::u16string own = u"\\\\" + w(vkr::machine::computerName()) + u"\\P1";
    EXPECT_FALSE(AddPrinterConnectionW(const_cast<LPWSTR>(own.c_str()))) << "this computer's own share";
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\HOST2\\P1")));
    // Names are compared without regard to case, so this is the existing connection, and the
    // single entry counted below confirms that no second one was made.
    EXPECT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\host2\\p1"))) << "connected already";
    // Each flag must list exactly one printer, so a connection does not appear among the local
    // ones, nor the local queue among the connections.
    for (DWORD flags : {DWORD(PRINTER_ENUM_CONNECTIONS), DWORD(PRINTER_ENUM_LOCAL)}) {
        DWORD needed = 0, count = 0;
        EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
        // At least one byte, so that data() is usable even if nothing was needed.
        std::vector<BYTE> b(needed ? needed : 1);
        ASSERT_TRUE(EnumPrintersW(flags, nullptr, 4, b.data(), needed, &needed, &count));
        auto* list = reinterpret_cast<PRINTER_INFO_4W*>(b.data());
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(std::u16string(list[0].pPrinterName), flags == PRINTER_ENUM_CONNECTIONS ? u"\\\\HOST2\\P1" : u"VK-R2200 Test");
    }
    HANDLE c = openPrinter(u"\\\\HOST2\\P1");
    ASSERT_NE(c, nullptr);
    const fs::path out = machine.root() / "shared.prn";
    // The structure is read, changed in place and written back, so the members not touched here
    // keep their values. The new strings lie outside the buffer and must outlive SetPrinterW.
    std::vector<BYTE> info = twoCall([&](BYTE* b, DWORD n, DWORD* need) { return GetPrinterW(c, 2, b, n, need); });
    auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    EXPECT_TRUE(p2->Attributes & PRINTER_ATTRIBUTE_NETWORK);
    std::u16string port = u"FILE:" + w(out.string());
    p2->pPortName = port.data();
    p2->pDriverName = const_cast<LPWSTR>(u"VK-R2200");
    ASSERT_TRUE(SetPrinterW(c, 2, info.data(), 0));
    // The local queue refuses this data type in the first test; a connection accepts it and must
    // report it unchanged.
    DOC_INFO_1W emf{const_cast<LPWSTR>(u"shared"), nullptr, const_cast<LPWSTR>(u"NT EMF 1.008")};
    const DWORD job = StartDocPrinterW(c, 1, reinterpret_cast<BYTE*>(&emf));
    ASSERT_NE(job, 0u);
    // Read while the document is still open, because the job leaves the queue once it has been
    // sent.
    std::vector<BYTE> j2 = twoCall([&](BYTE* b, DWORD n, DWORD* need) { return GetJobW(c, job, 2, b, n, need); });
    EXPECT_EQ(std::u16string(reinterpret_cast<JOB_INFO_2W*>(j2.data())->pDatatype), u"NT EMF 1.008");
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(c, const_cast<char*>("emf"), 3, &written));
    ASSERT_TRUE(EndDocPrinter(c));
    EXPECT_EQ(readFile(out), (std::vector<BYTE>{'e', 'm', 'f'}));
    ClosePrinter(c);
    EXPECT_FALSE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"VK-R2200 Test"))) << "a queue is no connection";
    ASSERT_TRUE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\HOST2\\P1")));
    // Deleting the connection also removes the name under which it could be opened.
    EXPECT_EQ(openPrinter(u"\\\\HOST2\\P1"), nullptr);
}
