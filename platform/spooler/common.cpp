/*
 * Holds what the spooler's API functions share: the table of printer handles, the turning of
 * exceptions into error codes, the reading of printer and job rows, and the packing of records and
 * strings into a caller's buffer. A call on a printer runs inside guard or guardStatus, gets its
 * PrinterHandle from handleFor, and reads rows through helpers that throw SpoolError when the
 * handle names no printer or the printer's row is gone. Packer serves two passes over the same
 * data, one without a buffer to measure and one with a buffer to write.
 */
#include "spooler_internal.h"
#include "services/services.h"
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <chrono>
#include <mutex>
#include <new>
#include <unordered_map>

using vkr::systemdb::Database;
using vkr::systemdb::Statement;

namespace vkr::spooler {

namespace {
// Guards both table and nextHandle. It is held for the table access alone, not while a handle is
// in use.
std::mutex tableLock;
// Shared ownership lets a call that has already fetched its PrinterHandle finish with it while
// another thread closes the handle.
std::unordered_map<uintptr_t, std::shared_ptr<PrinterHandle>> table;
// Printer handles live in their own range, apart from kernel handles and registry keys.
uintptr_t nextHandle = 0x5000'0000;

// readPrinter fetches these by position, from 0 for id to 18 for the job count, so a column added
// or moved here must be moved there too. The subquery refers to sp_printers by name, so the query
// around it must select from that table without an alias.
constexpr const char* kPrinterColumns =
    "id, name, share_name, ports, driver, comment, location, sep_file, print_processor, datatype, "
    "parameters, "
    "attributes, priority, default_priority, start_time, until_time, status, devmode, "
    "(SELECT COUNT(*) FROM sp_jobs j WHERE j.printer=sp_printers.id)";

PrinterRow readPrinter(const Statement& s) {
    PrinterRow r;
    r.id = s.integer(0);
    r.name = s.wide(1);
    r.shareName = s.wide(2);
    r.ports = s.wide(3);
    r.driver = s.wide(4);
    r.comment = s.wide(5);
    r.location = s.wide(6);
    r.sepFile = s.wide(7);
    r.printProcessor = s.wide(8);
    r.datatype = s.wide(9);
    r.parameters = s.wide(10);
    r.attributes = static_cast<DWORD>(s.integer(11));
    r.priority = static_cast<DWORD>(s.integer(12));
    r.defaultPriority = static_cast<DWORD>(s.integer(13));
    r.startTime = static_cast<DWORD>(s.integer(14));
    r.untilTime = static_cast<DWORD>(s.integer(15));
    r.status = static_cast<DWORD>(s.integer(16));
    // A NULL column means the queue has no DEVMODE stored, and the field keeps its initial value.
    if (!s.isNull(17))
        r.devmode = s.blob(17);
    r.jobs = static_cast<DWORD>(s.integer(18));
    return r;
}

constexpr const char* kJobColumns =
    "id, printer, document, datatype, output_file, user, machine, status, priority, "
    "pages, pages_printed, size, submitted, error, error_code, spool_file, devmode";

JobRow readJob(const Statement& s) {
    JobRow j;
    j.id = s.integer(0);
    j.printer = s.integer(1);
    j.document = s.wide(2);
    j.datatype = s.wide(3);
    j.outputFile = s.wide(4);
    j.user = s.wide(5);
    j.machine = s.wide(6);
    j.status = static_cast<DWORD>(s.integer(7));
    j.priority = static_cast<DWORD>(s.integer(8));
    j.pages = static_cast<DWORD>(s.integer(9));
    j.pagesPrinted = static_cast<DWORD>(s.integer(10));
    j.size = static_cast<DWORD>(s.integer(11));
    j.submitted = s.integer(12);
    j.error = s.wide(13);
    j.errorCode = static_cast<DWORD>(s.integer(14));
    j.spoolFile = s.wide(15);
    if (!s.isNull(16))
        j.devmode = s.blob(16);
    return j;
}
} // namespace

std::shared_ptr<PrinterHandle> handleFor(HANDLE h) {
    std::lock_guard guard(tableLock);
    auto it = table.find(reinterpret_cast<uintptr_t>(h));
    return it == table.end() ? nullptr : it->second;
}

HANDLE insertHandle(std::shared_ptr<PrinterHandle> handle) {
    std::lock_guard guard(tableLock);
    uintptr_t v = nextHandle;
    // The counter only grows: after 0x50000000 comes 0x50000008, and a closed value is not handed
    // out again for another printer.
    nextHandle += 8;
    table[v] = std::move(handle);
    return reinterpret_cast<HANDLE>(v);
}

bool removeHandle(HANDLE h) {
    std::lock_guard guard(tableLock);
    return table.erase(reinterpret_cast<uintptr_t>(h)) > 0;
}

// Handlers are tried in order, so the specific ones must stay above std::exception, which would
// otherwise take bad_alloc as well. Body may therefore report failure either by its return value
// or by throwing.
DWORD guardStatus(const std::function<DWORD()>& body) {
    try {
        // A stopped spooler service answers no call, as the print server it stands for would not.
        if (!services::isRunning(u"spooler"))
            return RPC_S_SERVER_UNAVAILABLE;
        return body();
    } catch (const SpoolError& e) {
        return e.code;
    } catch (const systemdb::Error& e) {
        logLine("spooler", e.what());
        return ERROR_CANTWRITE;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception& e) {
        logLine("spooler", e.what());
        return ERROR_GEN_FAILURE;
    }
}

// Turns the status into the BOOL convention: the last error is written on failure and left alone
// on success.
BOOL guard(const std::function<void()>& body) {
    DWORD rc = guardStatus([&] {
        body();
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}

std::optional<PrinterRow> loadPrinter(Database& db, int64_t id) {
    Statement s(db.handle(), std::string("SELECT ") + kPrinterColumns + " FROM sp_printers WHERE id=?");
    s.bind(1, id);
    if (s.step())
        return readPrinter(s);
    return std::nullopt;
}

std::optional<PrinterRow> findPrinter(Database& db, std::u16string_view name) {
    Statement s(db.handle(), std::string("SELECT ") + kPrinterColumns + " FROM sp_printers WHERE fold=?");
    s.bind(1, systemdb::fold(name));
    if (s.step())
        return readPrinter(s);
    return std::nullopt;
}

std::vector<PrinterRow> allPrinters(Database& db) {
    Statement s(db.handle(), std::string("SELECT ") + kPrinterColumns + " FROM sp_printers ORDER BY fold");
    std::vector<PrinterRow> out;
    while (s.step())
        out.push_back(readPrinter(s));
    return out;
}

// A printer id of 0 marks a handle that names no printer, such as that of the print server.
PrinterRow printerOf(Database& db, const PrinterHandle& h) {
    if (!h.printer)
        throw SpoolError{ERROR_INVALID_HANDLE};
    auto row = loadPrinter(db, h.printer);
    if (!row)
        throw SpoolError{ERROR_INVALID_PRINTER_NAME}; // deleted under the handle
    // *row is an lvalue, so without the move the whole row with its strings would be copied.
    return std::move(*row);
}

namespace {

// `read` of the one column `sql` selects from the handle's printer row; fails as printerOf does.
template <class Read> auto printerColumn(Database& db, const PrinterHandle& h, const char* sql, Read read) {
    if (!h.printer)
        throw SpoolError{ERROR_INVALID_HANDLE};
    Statement s(db.handle(), sql);
    s.bind(1, h.printer);
    if (!s.step())
        throw SpoolError{ERROR_INVALID_PRINTER_NAME};
    return read(s);
}

} // namespace

std::u16string driverNameOf(Database& db, const PrinterHandle& h) {
    return printerColumn(db, h, "SELECT driver FROM sp_printers WHERE id=?",
                         [](const Statement& s) { return s.wide(0); });
}

// Reads back the id the handle already holds; what it adds is the failure when the row has been
// deleted.
int64_t printerIdOf(Database& db, const PrinterHandle& h) {
    return printerColumn(db, h, "SELECT id FROM sp_printers WHERE id=?",
                         [](const Statement& s) { return s.integer(0); });
}

std::vector<JobRow> jobsOf(Database& db, int64_t printer) {
    Statement s(db.handle(),
                std::string("SELECT ") + kJobColumns + " FROM sp_jobs WHERE printer=? ORDER BY id");
    s.bind(1, printer);
    std::vector<JobRow> out;
    while (s.step())
        out.push_back(readJob(s));
    return out;
}

std::optional<JobRow> loadJob(Database& db, int64_t id) {
    Statement s(db.handle(), std::string("SELECT ") + kJobColumns + " FROM sp_jobs WHERE id=?");
    s.bind(1, id);
    if (s.step())
        return readJob(s);
    return std::nullopt;
}

// Returns the whole length, the public part plus the driver's private part, or 0 for a record it
// rejects. With dmSize 220 and dmDriverExtra 100 that is 320 bytes.
size_t devmodeSize(const DEVMODEW* dm) {
    if (!dm)
        return 0;
    // The public part must at least reach dmFields; larger records of newer versions are kept whole.
    if (dm->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD) || dm->dmSize > 4096)
        return 0;
    return static_cast<size_t>(dm->dmSize) + dm->dmDriverExtra;
}

std::vector<uint8_t> copyDevmode(const DEVMODEW* dm) {
    size_t n = devmodeSize(dm);
    if (!n)
        throw SpoolError{ERROR_INVALID_PARAMETER};
    const auto* b = reinterpret_cast<const uint8_t*>(dm);
    return std::vector<uint8_t>(b, b + n);
}

// Advances used_ even without a buffer, which is how a measuring pass gets its total. The size is
// not compared with the buffer here, so callers must measure first and pack only into one that is
// large enough.
BYTE* Packer::take(size_t n) {
    size_t at = used_;
    used_ += align(n);
    if (!buf_)
        return nullptr;
    return buf_ + at;
}

// The text is copied by length, so NULs inside it survive, and multi depends on that. For "ab" it
// takes (2 + 1) * 2 = 6 bytes before alignment.
LPWSTR Packer::str(std::u16string_view s) {
    BYTE* p = take((s.size() + 1) * 2);
    if (!p)
        return nullptr;
    std::memcpy(p, s.data(), s.size() * 2);
    std::memset(p + s.size() * 2, 0, 2);
    return reinterpret_cast<LPWSTR>(p);
}

// The items a and bc become a, NUL, b, c, NUL, and str adds one more NUL, 6 units in all. An empty
// list gives two NULs.
LPWSTR Packer::multi(const std::vector<std::u16string>& items) {
    std::u16string joined;
    for (const auto& i : items) {
        joined += i;
        joined += u'\0';
    }
    if (joined.empty())
        joined += u'\0';
    return str(joined); // str adds the final terminator
}

BYTE* Packer::block(const std::vector<uint8_t>& data) {
    if (data.empty())
        return nullptr;
    BYTE* p = take(data.size());
    if (p)
        std::memcpy(p, data.data(), data.size());
    return p;
}

LPSTR Packer::narrow(std::string_view s) {
    BYTE* p = take(s.size() + 1);
    if (!p)
        return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return reinterpret_cast<LPSTR>(p);
}

LPSTR Packer::narrowMulti(const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& i : items) {
        joined += i;
        joined += '\0';
    }
    if (joined.empty())
        joined += '\0';
    return narrow(joined);
}

// A folder that already exists is no error. A failure throws a filesystem exception, which
// guardStatus turns into ERROR_GEN_FAILURE.
std::filesystem::path spoolFolder() {
    auto dir = machine::hostPath(u"C:\\Windows\\System32\\spool\\PRINTERS");
    std::filesystem::create_directories(dir);
    return dir;
}

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::u16string userName() {
    return toUtf16(machine::userName());
}

} // namespace vkr::spooler
