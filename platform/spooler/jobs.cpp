// Jobs: spooling through a printer handle, the queue, despooling to the port.
#include "spooler_internal.h"
#include "text/codepage.h"
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace vkr::spooler;
using vkr::systemdb::Database;
using vkr::systemdb::Statement;

namespace {

constexpr uint64_t kRecordEvery = 256 * 1024;

constexpr char16_t kWaitingForPrinter[] = u"waiting for the printer";

constexpr DWORD kHeld = JOB_STATUS_PAUSED | JOB_STATUS_ERROR | JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING |
                        JOB_STATUS_DELETING | JOB_STATUS_PRINTED;

std::shared_ptr<PrinterHandle> printerHandle(HANDLE h) {
    auto p = handleFor(h);
    if (!p)
        throw SpoolError{ERROR_INVALID_HANDLE};
    if (!p->printer)
        throw SpoolError{ERROR_INVALID_HANDLE};
    return p;
}

SYSTEMTIME systemTime(int64_t millis) {
    time_t secs = static_cast<time_t>(millis / 1000);
    tm t{};
    gmtime_r(&secs, &t);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.tm_year + 1900);
    st.wMonth = static_cast<WORD>(t.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st.wDay = static_cast<WORD>(t.tm_mday);
    st.wHour = static_cast<WORD>(t.tm_hour);
    st.wMinute = static_cast<WORD>(t.tm_min);
    st.wSecond = static_cast<WORD>(t.tm_sec);
    st.wMilliseconds = static_cast<WORD>(millis % 1000);
    return st;
}

void setStatus(Database& db, int64_t job, DWORD status, DWORD errorCode, std::u16string_view error) {
    Statement s(db.handle(), "UPDATE sp_jobs SET status=?, error_code=?, error=? WHERE id=?");
    s.bind(1, static_cast<int64_t>(status))
        .bind(2, static_cast<int64_t>(errorCode))
        .bind(3, error)
        .bind(4, job)
        .run();
}

void removeJob(Database& db, const JobRow& job) {
    Statement(db.handle(), "DELETE FROM sp_jobs WHERE id=?").bind(1, job.id).run();
    std::error_code ec;
    std::filesystem::remove(vkr::toUtf8(job.spoolFile), ec);
}

struct QueueEntry {
    JobRow job;
    PrinterRow printer;
    DWORD position;
};

void fillJob1(JOB_INFO_1W& r, Packer& p, const QueueEntry& e) {
    r.JobId = static_cast<DWORD>(e.job.id);
    r.pPrinterName = p.str(e.printer.name);
    r.pMachineName = p.str(e.job.machine);
    r.pUserName = p.str(e.job.user);
    r.pDocument = p.str(e.job.document);
    r.pDatatype = p.str(e.job.datatype);
    r.pStatus = e.job.error.empty() ? nullptr : p.str(e.job.error);
    r.Status = e.job.status;
    r.Priority = e.job.priority;
    r.Position = e.position;
    r.TotalPages = e.job.pages;
    r.PagesPrinted = e.job.pagesPrinted;
    r.Submitted = systemTime(e.job.submitted);
}

void fillJob2(JOB_INFO_2W& r, Packer& p, const QueueEntry& e) {
    r.JobId = static_cast<DWORD>(e.job.id);
    r.pPrinterName = p.str(e.printer.name);
    r.pMachineName = p.str(e.job.machine);
    r.pUserName = p.str(e.job.user);
    r.pDocument = p.str(e.job.document);
    r.pNotifyName = p.str(e.job.user);
    r.pDatatype = p.str(e.job.datatype);
    r.pPrintProcessor = p.str(e.printer.printProcessor);
    r.pParameters = p.str(u"");
    r.pDriverName = p.str(e.printer.driver);
    r.pDevMode = reinterpret_cast<LPDEVMODEW>(p.block(e.job.devmode));
    r.pStatus = e.job.error.empty() ? nullptr : p.str(e.job.error);
    r.pSecurityDescriptor = nullptr;
    r.Status = e.job.status;
    r.Priority = e.job.priority;
    r.Position = e.position;
    r.StartTime = e.printer.startTime;
    r.UntilTime = e.printer.untilTime;
    r.TotalPages = e.job.pages;
    r.Size = e.job.size;
    r.Submitted = systemTime(e.job.submitted);
    r.Time = 0;
    r.PagesPrinted = e.job.pagesPrinted;
}

void packJobs(DWORD level, const std::vector<QueueEntry>& entries, LPBYTE out, DWORD cbBuf,
              LPDWORD pcbNeeded) {
    if (level == 1)
        packRecords<JOB_INFO_1W>(entries.size(), out, cbBuf, pcbNeeded,
                                 [&](JOB_INFO_1W& r, size_t i, Packer& p) { fillJob1(r, p, entries[i]); });
    else if (level == 2)
        packRecords<JOB_INFO_2W>(entries.size(), out, cbBuf, pcbNeeded,
                                 [&](JOB_INFO_2W& r, size_t i, Packer& p) { fillJob2(r, p, entries[i]); });
    else
        throw SpoolError{ERROR_INVALID_LEVEL};
}

bool printerHolds(const PrinterRow& p) {
    return (p.status & PRINTER_STATUS_PAUSED) || (p.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
}

DWORD startDoc(HANDLE hPrinter, std::u16string docName, std::u16string outputFile, std::u16string datatype) {
    DWORD jobId = 0;
    BOOL ok = guard([&] {
        auto h = printerHandle(hPrinter);
        if (h->job)
            throw SpoolError{ERROR_INVALID_PRINTER_STATE};
        if (datatype.empty())
            datatype = h->datatype;
        std::filesystem::path folder = spoolFolder();
        vkr::systemdb::transaction(true, [&](Database& db) {
            PrinterRow printer = printerOf(db, *h);
            if (datatype.empty())
                datatype = printer.datatype.empty() ? u"RAW" : printer.datatype;
            // Only raw data is spooled: the port receives the job's bytes as they were written. A
            // connection's job goes to the server computer as it is and keeps its data type.
            if (!(printer.attributes & PRINTER_ATTRIBUTE_NETWORK) && !vkr::equalsNoCase(datatype.substr(0, 3), u"RAW"))
                throw SpoolError{ERROR_INVALID_DATATYPE};
            // The job's settings: the handle's, else the user's own default, else the printer's.
            std::vector<uint8_t> dm = h->devmode;
            if (dm.empty()) {
                Statement u(db.handle(), "SELECT devmode FROM sp_user_devmodes WHERE printer=? AND user=?");
                u.bind(1, printer.id).bind(2, userName());
                if (u.step() && !u.isNull(0))
                    dm = u.blob(0);
            }
            if (dm.empty())
                dm = printer.devmode;
            Statement s(db.handle(),
                        "INSERT INTO sp_jobs(printer, document, datatype, output_file, user, machine, "
                        "status, priority, submitted, owner_pid, devmode) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
            s.bind(1, printer.id).bind(2, docName).bind(3, datatype).bind(4, outputFile);
            s.bind(5, userName()).bind(6, u"\\\\" + vkr::toUtf16(vkr::machine::computerName()));
            s.bind(7, static_cast<int64_t>(JOB_STATUS_SPOOLING))
                .bind(8, static_cast<int64_t>(printer.defaultPriority ? printer.defaultPriority : 1));
            s.bind(9, nowMillis()).bind(10, static_cast<int64_t>(getpid()));
            if (dm.empty())
                s.bindNull(11);
            else
                s.bindBlob(11, dm.data(), dm.size());
            s.run();
            int64_t id = db.lastInsertId();
            char name[32];
            snprintf(name, sizeof name, "%05lld.SPL", static_cast<long long>(id));
            std::filesystem::path file = folder / name;
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
                throw SpoolError{ERROR_NO_SPOOL_SPACE};
            // Held while the document is written, so that a dead writer shows whatever its PID now names.
            ::flock(fd, LOCK_EX | LOCK_NB);
            Statement(db.handle(), "UPDATE sp_jobs SET spool_file=? WHERE id=?")
                .bind(1, file.string())
                .bind(2, id)
                .run();
            h->job = id;
            h->spoolFd = fd;
            h->pages = 0;
            h->inPage = false;
            h->written = 0;
            h->recorded = 0;
            jobId = static_cast<DWORD>(id);
        });
    });
    return ok ? jobId : 0;
}

void closeSpool(PrinterHandle& h) {
    if (h.spoolFd >= 0) {
        ::fsync(h.spoolFd);
        ::close(h.spoolFd);
    }
    h.spoolFd = -1;
    h.job = 0;
}

bool lockIsFree(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Beside the spool folder, which holds only the jobs' files.
std::filesystem::path queueLockFile(int64_t printer) {
    std::filesystem::path folder = spoolFolder().parent_path() / "LOCKS";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder / ("queue-" + std::to_string(printer) + ".lock");
}

// A job whose spooling or despooling process died stays, failed, with the bytes it got and the reason;
// a restart sends it again. Without this a killed despooler would leave the job printing for ever. The
// owner is known dead by the lock it held (the spool file's while spooling, the queue's while sending),
// which the kernel drops with it: its PID may name another process by now, or none in our namespace.
void reclaimOrphans(int64_t printer) {
    constexpr DWORD kOwned = JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING;
    struct Owned {
        int64_t id;
        DWORD state; // its owned bits when its lock was looked at
        std::filesystem::path lock;
    };
    std::vector<Owned> owned, orphans;
    vkr::systemdb::transaction(false, [&](Database& db) {
        Statement s(db.handle(), "SELECT id, status, spool_file FROM sp_jobs WHERE printer=? AND (status & ?)<>0");
        s.bind(1, printer).bind(2, static_cast<int64_t>(kOwned));
        while (s.step()) {
            const DWORD state = static_cast<DWORD>(s.integer(1)) & kOwned;
            owned.push_back({s.integer(0), state,
                             (state & JOB_STATUS_SPOOLING) ? std::filesystem::path(vkr::toUtf8(s.wide(2)))
                                                           : queueLockFile(printer)});
        }
    });
    for (const auto& o : owned)
        if (lockIsFree(o.lock))
            orphans.push_back(o);
    if (orphans.empty())
        return;
    vkr::systemdb::transaction(true, [&](Database& db) {
        for (const auto& o : orphans) {
            const int64_t id = o.id;
            auto j = loadJob(db, id);
            // A job that moved on meanwhile (spooled, then claimed by a sender) has another owner, whose
            // lock was not the one found free.
            if (!j || (j->status & kOwned) != o.state)
                continue;
            const bool spooling = j->status & JOB_STATUS_SPOOLING;
            if (spooling) {
                std::error_code ec;
                auto size = std::filesystem::file_size(vkr::toUtf8(j->spoolFile), ec);
                Statement(db.handle(), "UPDATE sp_jobs SET size=? WHERE id=?")
                    .bind(1, static_cast<int64_t>(ec ? 0 : size))
                    .bind(2, id)
                    .run();
            }
            setStatus(db, id, (j->status & ~kOwned) | JOB_STATUS_ERROR, ERROR_PRINT_CANCELLED,
                      spooling ? u"the program spooling this job ended before the document did"
                               : u"the program sending this job to the port ended before the job was sent");
        }
    });
}

} // namespace

namespace vkr::spooler {

namespace {

// Sends one job that is ready; false when it was not (held, claimed or gone meanwhile).
bool sendJob(int64_t jobId) {
    JobRow job;
    PrinterRow printer;
    bool claimed = false;
    // Claim the job first, so that two processes never send it twice.
    systemdb::transaction(true, [&](Database& db) {
        auto j = loadJob(db, jobId);
        if (!j || (j->status & kHeld))
            return;
        auto p = loadPrinter(db, j->printer);
        if (!p || printerHolds(*p))
            return;
        job = *j;
        printer = *p;
        setStatus(db, jobId, JOB_STATUS_PRINTING, 0, {});
        // The sender owns the job now: if it dies, the queue must not wait for it.
        Statement(db.handle(), "UPDATE sp_jobs SET owner_pid=? WHERE id=?")
            .bind(1, static_cast<int64_t>(getpid()))
            .bind(2, jobId)
            .run();
        claimed = true;
    });
    if (!claimed)
        return false;
    std::u16string error;
    DWORD rc = ERROR_UNKNOWN_PORT;
    for (const auto& port : splitPorts(printer.ports)) {
        rc = sendToPort(port, job.outputFile, toUtf8(job.spoolFile), error);
        if (rc == ERROR_SUCCESS)
            break;
    }
    systemdb::transaction(true, [&](Database& db) {
        auto j = loadJob(db, jobId);
        if (!j)
            return; // deleted meanwhile
        if (rc == ERROR_SUCCESS) {
            if (printer.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS) {
                Statement(
                    db.handle(),
                    "UPDATE sp_jobs SET status=?, pages_printed=pages, error='', error_code=0 WHERE id=?")
                    .bind(1, static_cast<int64_t>(JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE))
                    .bind(2, jobId)
                    .run();
            } else {
                removeJob(db, *j);
            }
        } else {
            // The job stays with its spool file, so that nothing is lost; a restart sends it again.
            logLine("spooler", "job " + std::to_string(jobId) + ": " + toUtf8(error));
            setStatus(db, jobId, JOB_STATUS_ERROR, rc, error);
        }
    });
    return true;
}

// One job at a time per queue, as the printer serves one connection at a time: a lock file of the queue
// is held while a job of the queue is sent. The kernel drops it with a dead sender.
class QueueLock {
public:
    explicit QueueLock(int64_t printer) {
        fd_ = ::open(queueLockFile(printer).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    ~QueueLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
    bool tryLock() { return fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    void lock() {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    int fd_ = -1;
};

bool ready(const JobRow& j) {
    return !(j.status & kHeld);
}

// The queue's first job that is ready to go, or 0; `mine` tells whether that job is still waiting.
int64_t firstReady(int64_t printerId, int64_t mine, bool& mineWaits) {
    int64_t first = 0;
    mineWaits = false;
    systemdb::transaction(false, [&](Database& db) {
        auto p = loadPrinter(db, printerId);
        if (!p || printerHolds(*p))
            return;
        for (const auto& j : jobsOf(db, printerId)) {
            if (!ready(j))
                continue;
            if (!first)
                first = j.id;
            if (j.id == mine)
                mineWaits = true;
        }
    });
    return first;
}

// A ready job that waits while another is sent says so in its status.
void showWaiting(int64_t jobId) {
    systemdb::transaction(true, [&](Database& db) {
        Statement(db.handle(), "UPDATE sp_jobs SET error=? WHERE id=? AND (status & ?)=0")
            .bind(1, std::u16string_view(kWaitingForPrinter))
            .bind(2, jobId)
            .bind(3, static_cast<int64_t>(kHeld))
            .run();
    });
}

} // namespace

void despoolJob(int64_t jobId) {
    int64_t printerId = 0;
    bool sentByAnother = false;
    systemdb::transaction(false, [&](Database& db) {
        auto j = loadJob(db, jobId);
        if (!j)
            return;
        // Another process that sends the queue's earlier jobs first may have claimed this one already:
        // its caller waits for that sender as it would for its own send.
        sentByAnother = j->status & JOB_STATUS_PRINTING;
        if (ready(*j) || sentByAnother)
            printerId = j->printer;
    });
    if (!printerId)
        return;
    if (sentByAnother) {
        QueueLock(printerId).lock();
        return;
    }
    QueueLock lock(printerId);
    if (!lock.tryLock()) {
        showWaiting(jobId);
        lock.lock();
    }
    // Under the lock the queue goes in order: earlier jobs first, until this one has been sent.
    for (bool mineWaits = true; mineWaits;) {
        int64_t next = firstReady(printerId, jobId, mineWaits);
        if (!next || !mineWaits)
            break;
        if (next != jobId)
            showWaiting(jobId);
        if (!sendJob(next))
            break;
    }
}

void removeQueueFiles(Database& db, int64_t printer) {
    std::error_code ec;
    for (const auto& job : jobsOf(db, printer))
        std::filesystem::remove(toUtf8(job.spoolFile), ec);
    std::filesystem::remove(queueLockFile(printer), ec);
}

void despoolReady(int64_t printerId) {
    std::vector<int64_t> ready;
    systemdb::transaction(false, [&](Database& db) {
        auto p = loadPrinter(db, printerId);
        if (!p || printerHolds(*p))
            return;
        for (const auto& j : jobsOf(db, printerId))
            if (!(j.status & kHeld))
                ready.push_back(j.id);
    });
    for (int64_t id : ready)
        despoolJob(id);
}

} // namespace vkr::spooler

VKR_API DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    if (Level != 1 || !pDocInfo) {
        SetLastError(Level != 1 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* d = reinterpret_cast<DOC_INFO_1W*>(pDocInfo);
    return startDoc(hPrinter, std::u16string(vkr::view(d->pDocName)),
                    std::u16string(vkr::view(d->pOutputFile)), std::u16string(vkr::view(d->pDatatype)));
}

VKR_API DWORD StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    if (Level != 1 || !pDocInfo) {
        SetLastError(Level != 1 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* d = reinterpret_cast<DOC_INFO_1A*>(pDocInfo);
    auto wide = [](LPSTR s) { return s ? vkr::ansiToWide(s) : std::u16string(); };
    return startDoc(hPrinter, wide(d->pDocName), wide(d->pOutputFile), wide(d->pDatatype));
}

VKR_API BOOL StartPagePrinter(HANDLE hPrinter) {
    return guard([&] {
        auto h = printerHandle(hPrinter);
        if (!h->job)
            throw SpoolError{ERROR_SPL_NO_STARTDOC};
        h->inPage = true;
    });
}

VKR_API BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    if (pcWritten)
        *pcWritten = 0;
    return guard([&] {
        auto h = printerHandle(hPrinter);
        if (!h->job)
            throw SpoolError{ERROR_SPL_NO_STARTDOC};
        if (!pBuf && cbBuf)
            throw SpoolError{ERROR_INVALID_PARAMETER};
        // A job deleted from the queue while it is being written stops taking data. The row is looked at
        // on the first write and then every few hundred kilobytes, not on every small write.
        if (h->written == 0 || h->written + cbBuf - h->recorded >= kRecordEvery) {
            bool alive = true;
            vkr::systemdb::transaction(true, [&](Database& db) {
                Statement s(db.handle(), "UPDATE sp_jobs SET size=? WHERE id=? AND (status & ?)=0");
                s.bind(1, static_cast<int64_t>(h->written + cbBuf))
                    .bind(2, h->job)
                    .bind(3, static_cast<int64_t>(JOB_STATUS_DELETING))
                    .run();
                alive = db.changes() > 0;
            });
            if (!alive)
                throw SpoolError{ERROR_PRINT_CANCELLED};
            h->recorded = h->written + cbBuf;
        }
        const auto* p = static_cast<const uint8_t*>(pBuf);
        size_t left = cbBuf;
        while (left) {
            ssize_t n = ::write(h->spoolFd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw SpoolError{errno == ENOSPC ? DWORD(ERROR_DISK_FULL) : DWORD(ERROR_WRITE_FAULT)};
            p += n;
            left -= static_cast<size_t>(n);
        }
        h->written += cbBuf;
        if (pcWritten)
            *pcWritten = cbBuf;
        // The spool file keeps the bytes, not how they were handed over: the trace keeps that.
        if (vkr::logEnabled())
            vkr::logLine("spooler", "job " + std::to_string(h->job) + ": WritePrinter of " +
                                        std::to_string(cbBuf) + " bytes");
    });
}

VKR_API BOOL EndPagePrinter(HANDLE hPrinter) {
    return guard([&] {
        auto h = printerHandle(hPrinter);
        if (!h->job)
            throw SpoolError{ERROR_SPL_NO_STARTDOC};
        h->inPage = false;
        ++h->pages;
        vkr::systemdb::transaction(true, [&](Database& db) {
            Statement(db.handle(), "UPDATE sp_jobs SET pages=? WHERE id=?")
                .bind(1, static_cast<int64_t>(h->pages))
                .bind(2, h->job)
                .run();
        });
    });
}

VKR_API BOOL EndDocPrinter(HANDLE hPrinter) {
    int64_t job = 0;
    BOOL ok = guard([&] {
        auto h = printerHandle(hPrinter);
        if (!h->job)
            throw SpoolError{ERROR_SPL_NO_STARTDOC};
        if (h->inPage) {
            h->inPage = false;
            ++h->pages;
        }
        job = h->job;
        const DWORD pages = h->pages;
        const uint64_t size = h->written;
        ::fsync(h->spoolFd);
        // The writer's lock on the spool file goes only once the job has left the spooling state.
        struct Close {
            PrinterHandle& h;
            ~Close() { closeSpool(h); }
        } close{*h};
        vkr::systemdb::transaction(true, [&](Database& db) {
            auto j = loadJob(db, job);
            if (!j)
                return;
            if (j->status & JOB_STATUS_DELETING) {
                removeJob(db, *j);
                job = 0;
                return;
            }
            // Spooled: the job now waits in the queue (keeping a pause set meanwhile).
            Statement(db.handle(), "UPDATE sp_jobs SET status=?, pages=?, size=? WHERE id=?")
                .bind(1, static_cast<int64_t>(j->status & JOB_STATUS_PAUSED))
                .bind(2, static_cast<int64_t>(pages))
                .bind(3, static_cast<int64_t>(size))
                .bind(4, job)
                .run();
        });
    });
    // The document was accepted; how the port fared is the job's status, as with any queue.
    if (ok && job)
        despoolJob(job);
    return ok;
}

VKR_API BOOL AbortPrinter(HANDLE hPrinter) {
    return guard([&] {
        auto h = printerHandle(hPrinter);
        if (!h->job)
            throw SpoolError{ERROR_SPL_NO_STARTDOC};
        int64_t job = h->job;
        closeSpool(*h);
        vkr::systemdb::transaction(true, [&](Database& db) {
            if (auto j = loadJob(db, job))
                removeJob(db, *j);
        });
    });
}

VKR_API BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                       LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcReturned = 0;
    return guard([&] {
        auto h = printerHandle(hPrinter);
        reclaimOrphans(h->printer);
        std::vector<QueueEntry> entries;
        vkr::systemdb::transaction(false, [&](Database& db) {
            PrinterRow printer = printerOf(db, *h);
            auto jobs = jobsOf(db, printer.id);
            for (size_t i = FirstJob; i < jobs.size() && entries.size() < NoJobs; ++i)
                entries.push_back({jobs[i], printer, static_cast<DWORD>(i + 1)});
        });
        packJobs(Level, entries, pJob, cbBuf, pcbNeeded);
        *pcReturned = static_cast<DWORD>(entries.size());
    });
}

VKR_API BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    if (!pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcbNeeded = 0;
    return guard([&] {
        auto h = printerHandle(hPrinter);
        reclaimOrphans(h->printer);
        std::vector<QueueEntry> entries;
        vkr::systemdb::transaction(false, [&](Database& db) {
            PrinterRow printer = printerOf(db, *h);
            auto jobs = jobsOf(db, printer.id);
            for (size_t i = 0; i < jobs.size(); ++i)
                if (jobs[i].id == JobId)
                    entries.push_back({jobs[i], printer, static_cast<DWORD>(i + 1)});
        });
        if (entries.empty())
            throw SpoolError{ERROR_INVALID_PARAMETER};
        packJobs(Level, entries, pJob, cbBuf, pcbNeeded);
    });
}

VKR_API BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    bool send = false;
    BOOL ok = guard([&] {
        auto h = printerHandle(hPrinter);
        reclaimOrphans(h->printer);
        vkr::systemdb::transaction(true, [&](Database& db) {
            PrinterRow printer = printerOf(db, *h);
            auto job = loadJob(db, JobId);
            if (!job || job->printer != printer.id)
                throw SpoolError{ERROR_INVALID_PARAMETER};
            if (Level == 1 || Level == 2) {
                if (!pJob)
                    throw SpoolError{ERROR_INVALID_PARAMETER};
                // The document name and priority can be changed; the rest is the spooler's.
                LPWSTR document = Level == 1 ? reinterpret_cast<JOB_INFO_1W*>(pJob)->pDocument
                                             : reinterpret_cast<JOB_INFO_2W*>(pJob)->pDocument;
                DWORD priority = Level == 1 ? reinterpret_cast<JOB_INFO_1W*>(pJob)->Priority
                                            : reinterpret_cast<JOB_INFO_2W*>(pJob)->Priority;
                if (priority < 1 || priority > 99)
                    throw SpoolError{ERROR_INVALID_PRIORITY};
                Statement s(db.handle(), "UPDATE sp_jobs SET document=?, priority=? WHERE id=?");
                s.bind(1, document ? vkr::view(document) : std::u16string_view(job->document));
                s.bind(2, static_cast<int64_t>(priority)).bind(3, job->id).run();
            } else if (Level != 0) {
                throw SpoolError{ERROR_INVALID_LEVEL};
            }
            switch (Command) {
            case 0:
                break;
            case JOB_CONTROL_PAUSE:
                setStatus(db, job->id, job->status | JOB_STATUS_PAUSED, job->errorCode, job->error);
                break;
            case JOB_CONTROL_RESUME:
                setStatus(db, job->id, job->status & ~static_cast<DWORD>(JOB_STATUS_PAUSED), job->errorCode,
                          job->error);
                send = true;
                break;
            case JOB_CONTROL_RESTART:
                // A failed or printed job is sent again from its spool file.
                setStatus(db, job->id,
                          job->status & ~static_cast<DWORD>(JOB_STATUS_ERROR | JOB_STATUS_PRINTED |
                                                            JOB_STATUS_COMPLETE),
                          0, {});
                send = true;
                break;
            case JOB_CONTROL_CANCEL:
            case JOB_CONTROL_DELETE:
                // A user removes only his own jobs; another's takes the printer's administration right.
                if (job->user != userName() && !(h->access & PRINTER_ACCESS_ADMINISTER))
                    throw SpoolError{ERROR_ACCESS_DENIED};
                if (job->status & JOB_STATUS_SPOOLING)
                    // Still being written: its writer ends it and the file goes then.
                    setStatus(db, job->id, job->status | JOB_STATUS_DELETING, job->errorCode, job->error);
                else
                    removeJob(db, *job);
                break;
            case JOB_CONTROL_SENT_TO_PRINTER:
            case JOB_CONTROL_LAST_PAGE_EJECTED:
                break;
            default:
                throw SpoolError{ERROR_INVALID_PARAMETER};
            }
        });
    });
    if (ok && send)
        despoolJob(JobId);
    return ok;
}
