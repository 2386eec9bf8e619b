// The event log over the machine's database.
#include "vkr/eventlog.h"
#include "text/codepage.h"
#include "base/handles.h"
#include "vkr/machine.h"
#include "registry/systemdb.h"
#include "vkr/unicode.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"
#include "vkr/win/eventlog.h"
#include "vkr/win/memory.h"
#include "vkr/win/process.h"
#include "vkr/win/registry.h"

#include <chrono>
#include <cstring>

namespace {

// Stores the events that programs report as rows of a database table and reads them back.
// Registering a source yields a handle to an object that holds only the source's name. Reports in
// either character width are turned into UTF-16 strings and meet in report, which resolves the
// handle, checks the limits and inserts the row. The same transaction trims the oldest rows from
// time to time, with the bound taken from the registry. readAll undoes the packing of the strings
// that report applies, so the two must change together.
class EventSource : public vkr::KernelObject {
public:
    explicit EventSource(std::u16string name) : name(std::move(name)) {}
    const char* kindName() const override { return "event source"; }
    std::u16string name;
};

// The Application log's size bound, as Windows keeps it: bytes under the log's service key, 20 MB unless
// set. Older records are overwritten once the log would pass it.
constexpr DWORD kDefaultLogBytes = 20u * 1024 * 1024;
constexpr int64_t kPruneEvery = 16; // records between two size checks: the check reads the whole log

// A missing value, one of another type, or zero gives the default. It is read for each report, so
// a new setting applies without a restart.
DWORD logByteBound() {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                     u"MaxSize", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS ||
        value == 0)
        return kDefaultLogBytes;
    return value;
}

// Drops the oldest records until what stays fits the bound; a record counts as Windows stores it.
void pruneLog(vkr::systemdb::Database& db, DWORD bound) {
    // Sizes are summed from the newest record backwards; the first one whose running total passes
    // the bound is deleted with all older ones. With a bound of 1000 and four records of 400
    // bytes, the totals are 400, 800 and 1200, so ids 2 and 1 go. If no total passes, the inner
    // query yields NULL and nothing is deleted. A record counts 56 bytes plus its texts and data:
    // source App and machine PC alone make 56 + 2 * (3 + 2 + 2) = 70.
    vkr::systemdb::Statement s(
        db.handle(),
        "DELETE FROM ev_events WHERE log = 'Application' AND id <= (SELECT id FROM (SELECT id, SUM(56 + "
        "2 * (length(source) + length(machine) + 2) + length(sid) + ifnull(length(strings), 0) + "
        "ifnull(length(data), 0)) OVER (ORDER BY id DESC) AS kept FROM ev_events WHERE log = "
        "'Application') WHERE kept > ? ORDER BY id DESC LIMIT 1)");
    s.bind(1, static_cast<int64_t>(bound));
    s.run();
}

// At most what one event record of the Windows log holds.
constexpr size_t kMaxStrings = 256;
// Applies to the raw data alone; the strings are limited by their number, not their length.
constexpr size_t kMaxData = 61440;

std::u16string fromAnsi(LPCSTR text) {
    return vkr::ansiToWide(text);
}

// Leading backslashes are dropped, so \\PC and PC are the same. A name that is empty or consists
// only of backslashes means the local machine.
bool thisMachine(std::u16string_view server) {
    while (!server.empty() && server.front() == u'\\')
        server.remove_prefix(1);
    return server.empty() || vkr::equalsNoCase(server, vkr::toUtf16(vkr::machine::computerName())) ||
           server == u"." || vkr::equalsNoCase(server, u"localhost");
}

// A null server means the local machine. The log of another machine cannot be opened, and a source
// must have a name.
HANDLE registerSource(const std::u16string* server, const std::u16string& name) {
    if (server && !thisMachine(*server)) {
        SetLastError(ERROR_BAD_NETPATH);
        return nullptr;
    }
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return vkr::handles::insert(std::make_shared<EventSource>(name));
}

BOOL report(HANDLE log, WORD type, WORD category, DWORD eventId, PSID sid,
            const std::vector<std::u16string>& strings, DWORD dataSize, const void* data) {
    auto source = vkr::handles::get<EventSource>(log);
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A null data pointer is accepted only together with a size of 0.
    if (strings.size() > kMaxStrings || dataSize > kMaxData || (dataSize && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string sidText;
    if (sid) {
        LPWSTR text = nullptr;
        // The call allocates the text, so it is copied and then released with LocalFree. An event
        // without a user keeps an empty text.
        if (!ConvertSidToStringSidW(sid, &text))
            return FALSE; // ERROR_INVALID_SID
        sidText = text;
        LocalFree(text);
    }
    // The strings as the record keeps them: UTF-16, each with its terminator.
    std::u16string packed;
    // The terminators keep empty strings and their positions: "a" followed by an empty string is
    // stored as a, 0, 0, six bytes, and is read back as two strings.
    for (const auto& s : strings) {
        packed += s;
        packed += u'\0';
    }
    // Whole seconds from the host's system clock, so a virtual clock set through vkr::clock does
    // not shift the time of an event.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const DWORD bound = logByteBound();
    try {
        // Insertion and trimming share one transaction, so a failure while trimming also undoes
        // the insertion.
        vkr::systemdb::transaction(true, [&](vkr::systemdb::Database& db) {
            vkr::systemdb::Statement s(
                db.handle(),
                "INSERT INTO ev_events(log, source, type, category, event_id, sid, strings, "
                "data, written, pid, machine) VALUES('Application', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // The bind positions follow the order of the question marks. The log's name is fixed
            // in the statement and takes no position.
            s.bind(1, source->name)
                .bind(2, static_cast<int64_t>(type))
                .bind(3, static_cast<int64_t>(category))
                .bind(4, static_cast<int64_t>(eventId))
                .bind(5, sidText)
                .bindBlob(6, packed.data(), packed.size() * sizeof(char16_t))
                .bindBlob(7, data, dataSize)
                .bind(8, now)
                .bind(9, static_cast<int64_t>(GetCurrentProcessId()))
                .bind(10, std::string_view(vkr::machine::computerName()));
            s.run();
            // Trims when the new id is a multiple of 16, such as 32 or 48. In between, the log may
            // stand above its bound.
            if (db.lastInsertId() % kPruneEvery == 0)
                pruneLog(db, bound);
        });
    } catch (const vkr::systemdb::Error&) {
        // Any database error is reported as a full log. Other exceptions pass on to reportWith,
        // which answers them with its own code.
        SetLastError(ERROR_LOG_FILE_FULL);
        return FALSE;
    }
    return TRUE;
}

// The strings of either width, then the report.
template <class Char, class Convert>
BOOL reportWith(HANDLE log, WORD type, WORD category, DWORD eventId, PSID sid, WORD count, DWORD dataSize,
                const Char** strings, const void* data, Convert convert) {
    try {
        // The array may be null only when the count is 0.
        if (count && !strings) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::vector<std::u16string> texts;
        // A null entry becomes an empty string instead of being skipped, so the strings after it
        // keep their numbers.
        for (WORD i = 0; i < count; ++i)
            texts.push_back(strings[i] ? convert(strings[i]) : std::u16string());
        return report(log, type, category, eventId, sid, texts, dataSize, data);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

} // namespace

namespace vkr::eventlog {

// Returns the events oldest first and does not filter by log. Database errors are not caught here
// and reach the caller.
std::vector<Event> readAll() {
    std::vector<Event> out;
    systemdb::transaction(false, [&](systemdb::Database& db) {
        systemdb::Statement s(db.handle(),
                              "SELECT id, written, source, type, category, event_id, sid, strings, data, "
                              "pid FROM ev_events ORDER BY id");
        while (s.step()) {
            Event e;
            // The column numbers follow the order of the SELECT list, so a change to one must be
            // made in the other.
            e.record = s.integer(0);
            e.written = s.integer(1);
            e.source = s.text(2);
            e.type = static_cast<unsigned>(s.integer(3));
            e.category = static_cast<unsigned>(s.integer(4));
            e.eventId = static_cast<uint32_t>(s.integer(5));
            e.sid = s.text(6);
            std::vector<uint8_t> packed = s.blob(7);
            std::u16string current;
            // Two bytes make one UTF-16 unit, low byte first: 41 00 00 00 is the string A. A
            // string counts only once its terminator is reached, and a single byte left at the end
            // is ignored.
            for (size_t i = 0; i + 1 < packed.size(); i += 2) {
                char16_t c = static_cast<char16_t>(packed[i] | (packed[i + 1] << 8));
                if (c == 0) {
                    e.strings.push_back(current);
                    current.clear();
                } else {
                    current += c;
                }
            }
            e.data = s.blob(8);
            e.pid = s.integer(9);
            out.push_back(std::move(e));
        }
    });
    return out;
}

// Returns constant strings that the caller must not free. Any value outside the list gives
// "unknown".
const char* typeName(unsigned type) {
    switch (type) {
    case EVENTLOG_SUCCESS:
        return "success";
    case EVENTLOG_ERROR_TYPE:
        return "error";
    case EVENTLOG_WARNING_TYPE:
        return "warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "information";
    case EVENTLOG_AUDIT_SUCCESS:
        return "audit-success";
    case EVENTLOG_AUDIT_FAILURE:
        return "audit-failure";
    default:
        return "unknown";
    }
}

} // namespace vkr::eventlog

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
    try {
        std::u16string server = lpUNCServerName ? lpUNCServerName : u"";
        // The pointer stays null when no server was given. A null source name becomes empty, which
        // registerSource rejects as an invalid parameter.
        return registerSource(lpUNCServerName ? &server : nullptr, lpSourceName ? lpSourceName : u"");
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    try {
        std::u16string server = lpUNCServerName ? fromAnsi(lpUNCServerName) : u"";
        return registerSource(lpUNCServerName ? &server : nullptr,
                              lpSourceName ? fromAnsi(lpSourceName) : u"");
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
    // The kind is checked before the removal, so this call does not close a handle that belongs to
    // something other than an event source.
    if (!vkr::handles::get<EventSource>(hEventLog) || !vkr::handles::remove(hEventLog)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
    // The strings are already UTF-16, so the converter only copies them.
    return reportWith(hEventLog, wType, wCategory, dwEventID, lpUserSid, wNumStrings, dwDataSize, lpStrings,
                      lpRawData, [](LPCWSTR s) { return std::u16string(s); });
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData) {
    // Only the strings are converted from the ANSI code page; the raw data is stored byte for
    // byte.
    return reportWith(hEventLog, wType, wCategory, dwEventID, lpUserSid, wNumStrings, dwDataSize, lpStrings,
                      lpRawData, fromAnsi);
}
