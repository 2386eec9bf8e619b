// Shared inside the spooler: printer handles, rows of the database, the packing of info records into
// callers' buffers, and the ports.
#pragma once

#include "registry/systemdb.h"
#include "vkr/tcp_ports.h"
#include "vkr/win/spooler.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vkr::spooler {

// A failure the call reports through its result and the last error.
struct SpoolError {
    DWORD code;
};

struct PrinterRow {
    int64_t id = 0;
    std::u16string name, shareName, ports, driver, comment, location, sepFile, printProcessor, datatype,
        parameters;
    DWORD attributes = 0, priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0, status = 0;
    std::vector<uint8_t> devmode;
    DWORD jobs = 0;
};

struct JobRow {
    int64_t id = 0;
    int64_t printer = 0;
    std::u16string document, datatype, outputFile, user, machine, error, spoolFile;
    DWORD status = 0, priority = 1, pages = 0, pagesPrinted = 0, size = 0, errorCode = 0;
    int64_t submitted = 0; // milliseconds since 1970, UTC
    std::vector<uint8_t> devmode;
};

// What an open printer handle holds.
struct PrinterHandle {
    int64_t printer = 0; // 0: the local print server
    DWORD access = 0;
    std::u16string datatype;
    std::vector<uint8_t> devmode;
    // The job being spooled through this handle.
    int64_t job = 0;
    int spoolFd = -1;
    DWORD pages = 0;
    bool inPage = false;
    uint64_t written = 0;
    uint64_t recorded = 0; // size last written to the job's row
};

std::shared_ptr<PrinterHandle> handleFor(HANDLE h);
HANDLE insertHandle(std::shared_ptr<PrinterHandle> handle);
bool removeHandle(HANDLE h);

// Runs a call body: SpoolError and database failures become FALSE with the last error set.
BOOL guard(const std::function<void()>& body);
DWORD guardStatus(const std::function<DWORD()>& body);

std::optional<PrinterRow> loadPrinter(systemdb::Database& db, int64_t id);
std::optional<PrinterRow> findPrinter(systemdb::Database& db, std::u16string_view name);
std::vector<PrinterRow> allPrinters(systemdb::Database& db);
// The printer of a handle; ERROR_INVALID_HANDLE when the handle is unknown or names the server.
PrinterRow printerOf(systemdb::Database& db, const PrinterHandle& h);
// The driver's name of the handle's printer alone, and the printer's id alone: the calls that need no
// more leave the rest of its row (its DEVMODE, its count of jobs) unread. Fail as printerOf does.
std::u16string driverNameOf(systemdb::Database& db, const PrinterHandle& h);
int64_t printerIdOf(systemdb::Database& db, const PrinterHandle& h);

std::vector<JobRow> jobsOf(systemdb::Database& db, int64_t printer);
std::optional<JobRow> loadJob(systemdb::Database& db, int64_t id);

// Size of a DEVMODE (public part and the driver's private part); 0 when the record is unusable.
size_t devmodeSize(const DEVMODEW* dm);
std::vector<uint8_t> copyDevmode(const DEVMODEW* dm);

// Places info records and the strings and blocks they point to into a caller's buffer. The first pass
// only measures; the records are written when everything fits.
class Packer {
public:
    Packer(BYTE* buffer, size_t capacity, size_t fixed) : buf_(buffer), cap_(capacity), used_(align(fixed)) {}
    bool measuring() const { return buf_ == nullptr; }
    LPWSTR str(std::u16string_view s);
    LPWSTR multi(const std::vector<std::u16string>& items);
    BYTE* block(const std::vector<uint8_t>& data);
    LPSTR narrow(std::string_view s);
    LPSTR narrowMulti(const std::vector<std::string>& items);
    size_t used() const { return used_; }

private:
    static size_t align(size_t n) { return (n + 7) & ~size_t(7); }
    BYTE* take(size_t n);
    BYTE* buf_;
    size_t cap_;
    size_t used_;
};

// Writes `count` records of type T with fill(record, index, packer); the two-call protocol with
// ERROR_INSUFFICIENT_BUFFER and the needed size.
template <class T>
void packRecords(size_t count, LPBYTE out, DWORD cbBuf, LPDWORD pcbNeeded,
                 const std::function<void(T&, size_t, Packer&)>& fill) {
    Packer measure(nullptr, 0, sizeof(T) * count);
    for (size_t i = 0; i < count; ++i) {
        T scratch{};
        fill(scratch, i, measure);
    }
    if (pcbNeeded)
        *pcbNeeded = static_cast<DWORD>(count ? measure.used() : 0);
    if (count == 0)
        return;
    if (!out || cbBuf < measure.used())
        throw SpoolError{ERROR_INSUFFICIENT_BUFFER};
    std::memset(out, 0, measure.used());
    Packer pack(out, cbBuf, sizeof(T) * count);
    T* records = reinterpret_cast<T*>(out);
    for (size_t i = 0; i < count; ++i)
        fill(records[i], i, pack);
}

// Ports. A port name is checked when a printer names it; the job's bytes go out when it despools.
bool validPortName(std::u16string_view port);
std::vector<std::u16string> splitPorts(std::u16string_view ports);
// Sends the spool file to the port (or to the output file the document named). 0 or an error number,
// with a line for the job's status text.
DWORD sendToPort(std::u16string_view port, std::u16string_view outputFile, const std::filesystem::path& spool,
                 std::u16string& error);

// Standard TCP/IP ports (named, kept in their own table) and the registry views made from the
// spooler's tables, rewritten in every transaction that changes a queue or a port.
std::optional<StandardTcpPort> findTcpPort(systemdb::Database& db, std::u16string_view name);
void refreshRegistryViews(systemdb::Database& db);

// Despools every job of the printer that is ready (printer running, job neither paused nor failed).
void despoolReady(int64_t printer);
// Despools one job now; the job's row records the outcome.
void despoolJob(int64_t job);

// Removes the spool files of a queue's jobs and the queue's own lock file, when the queue goes.
void removeQueueFiles(systemdb::Database& db, int64_t printer);

std::filesystem::path spoolFolder();
int64_t nowMillis();
std::u16string userName();

} // namespace vkr::spooler
