// The service control manager. Services are records of the machine's database (state, pending
// queries left, the script of their transitions), so every process of the machine sees one state.
// Stop and start follow the script instead of running anything: a service here is what its callers
// can observe of it.
#include "kernel/shared.h"
#include "registry/systemdb.h"
#include "services/services.h"
#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/service_records.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/services.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

using vkr::systemdb::Database;
using vkr::systemdb::Statement;

namespace vkr::services {

namespace {

// The machine's count of service changes, in its kernel segment: every process of the machine sees it,
// and a process may keep a service's state it read while the count stands. A segment of this process
// alone (the shared one could not be opened) sees no other process's changes: nothing is kept then.
std::atomic_ref<uint32_t> changeCount(kernel::Segment& segment) {
    // The counter is a plain integer in memory that several processes share, so both the increment
    // in changeServices and the load in isRunning go through atomic_ref; a direct access beside
    // them would be a data race.
    return std::atomic_ref<uint32_t>(segment.h->servicesChanged);
}

bool sharedSegment(const kernel::Segment& segment) {
    // The suffix has eight characters. The length test comes first because size() - 8 would wrap
    // round for a shorter name and compare would throw; such a name counts as shared.
    return segment.shmName.size() < 8 || segment.shmName.compare(segment.shmName.size() - 8, 8, "-private") != 0;
}

// A writing transaction of the services' rows; the count moves once it has ended, committed or not.
void changeServices(const std::function<void(Database&)>& body) {
    // Declared before the transaction runs, so its destructor fires after the transaction has
    // ended, also when an exception leaves it. Were the count moved first, isRunning could read
    // the old state under the new count and keep it.
    struct Bump {
        ~Bump() { changeCount(kernel::Segment::current()).fetch_add(1, std::memory_order_acq_rel); }
    } bump;
    systemdb::transaction(true, body);
}

// The steps of a script in parsed form. The counts are the number of status queries that still
// report the pending state; stuck applies to stops and starts alike and takes precedence over both
// counts.
struct Script {
    int stopPending = 0;
    int startPending = 0;
    bool refuseStop = false;
    bool bounce = false;
    bool failStart = false;
    bool stuck = false;
};

// Parses a script; the error text is empty when it is good.
Script parseScript(const std::string& text, std::string& error) {
    Script s;
    error.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(", \t", at);
        std::string step = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // Separators that follow each other give an empty step: in "start-pending=1,
        // stop-pending=0" the comma ends the first step at 15, and the space at 16 then yields
        // nothing.
        if (step.empty())
            continue;
        // Returns whether the prefix matched, not whether the number was good. A bad number thus
        // stops the chain below, and its error text is not overwritten by "unknown step".
        auto count = [&](const char* prefix, int& out) {
            size_t n = std::strlen(prefix);
            if (step.compare(0, n, prefix) != 0)
                return false;
            std::string digits = step.substr(n);
            // At most four digits are let through, so std::stoi cannot overflow; a sign, a blank
            // or an empty count is refused too.
            if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
                error = "'" + step + "' needs a count from 0 to 9999";
            else
                out = std::stoi(digits);
            return true;
        };
        if (count("stop-pending=", s.stopPending) || count("start-pending=", s.startPending)) {
        } else if (step == "refuse-stop") {
            s.refuseStop = true;
        } else if (step == "bounce") {
            s.bounce = true;
        } else if (step == "fail-start") {
            s.failStart = true;
        } else if (step == "stuck") {
            s.stuck = true;
        } else {
            error = "unknown step '" + step + "'";
        }
        if (!error.empty())
            break;
    }
    return s;
}

// A service as read from the database. Changing it has no effect until store writes it back, and
// store writes just state, pending and bounce.
struct Row {
    std::u16string name;
    DWORD state = SERVICE_STOPPED;
    int64_t pending = 0; // status queries left in a pending state; -1: no end
    bool bounce = false; // the next stop comes back running
    Script script;
    std::string scriptText;
};

// Finds the row by its folded name, so callers may use another case than the stored one; the name
// in the result is the stored spelling. Must run inside a transaction, whose database it is given.
std::optional<Row> load(Database& db, std::u16string_view name) {
    Statement s(db.handle(), "SELECT name, state, pending, bounce, script FROM sv_services WHERE fold=?");
    s.bind(1, systemdb::fold(name));
    if (!s.step())
        return std::nullopt;
    Row r;
    r.name = s.wide(0);
    r.state = static_cast<DWORD>(s.integer(1));
    r.pending = s.integer(2);
    r.bounce = s.integer(3) != 0;
    r.scriptText = s.text(4);
    // add refuses a script with an error before storing it, so none is reported here. Parsing ends
    // at the first bad step and keeps the steps before it.
    std::string ignored;
    r.script = parseScript(r.scriptText, ignored);
    return r;
}

void store(Database& db, const Row& r) {
    Statement s(db.handle(), "UPDATE sv_services SET state=?, pending=?, bounce=? WHERE fold=?");
    s.bind(1, static_cast<int64_t>(r.state)).bind(2, r.pending).bind(3, int64_t(r.bounce ? 1 : 0));
    s.bind(4, systemdb::fold(r.name)).run();
}

// The state is passed apart from the row because a bouncing stop reports SERVICE_STOP_PENDING
// while the row stays running. A null out is accepted, which lets ControlService be called without
// a status buffer.
void fillStatus(const Row& r, DWORD state, LPSERVICE_STATUS out) {
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    out->dwCurrentState = state;
    out->dwControlsAccepted = state == SERVICE_RUNNING && !r.script.refuseStop ? SERVICE_ACCEPT_STOP : 0;
    out->dwWaitHint = state == SERVICE_STOP_PENDING || state == SERVICE_START_PENDING ? 2000 : 0;
}

// What a handle of the manager or of one service holds.
struct ScHandle {
    bool manager = false;
    std::u16string service;
    DWORD access = 0;
};

std::mutex gLock;
std::unordered_map<uintptr_t, std::shared_ptr<ScHandle>> gHandles;
// Values go up by 8 from here (0x60000000, then 0x60000008) and are not handed out again after a
// close, so a stale handle is not found instead of naming a newer object.
uintptr_t gNext = 0x6000'0000; // apart from kernel, registry and printer handles

SC_HANDLE insert(std::shared_ptr<ScHandle> h) {
    std::lock_guard g(gLock);
    uintptr_t v = gNext;
    gNext += 8;
    gHandles[v] = std::move(h);
    return reinterpret_cast<SC_HANDLE>(v);
}

// The caller gets its own shared_ptr, so the object outlives a CloseServiceHandle on another
// thread for as long as the call uses it.
std::shared_ptr<ScHandle> lookup(SC_HANDLE h) {
    std::lock_guard g(gLock);
    auto it = gHandles.find(reinterpret_cast<uintptr_t>(h));
    return it == gHandles.end() ? nullptr : it->second;
}

// Turns generic rights into the specific bits that withService tests. GENERIC_READ, for example,
// gives 0x0001 | 0x0004 | 0x0080 | 0x0008 = 0x008D, and GENERIC_EXECUTE gives 0x0170. Bits outside
// the service rights and DELETE are dropped.
DWORD mapServiceAccess(DWORD a) {
    DWORD out = a & (0x01FF | DELETE);
    if (a & GENERIC_READ)
        out |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
    if (a & GENERIC_WRITE)
        out |= SERVICE_CHANGE_CONFIG;
    if (a & GENERIC_EXECUTE)
        out |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
    if (a & (GENERIC_ALL | MAXIMUM_ALLOWED))
        out |= 0x01FF | DELETE;
    return out;
}

// The same for the manager: GENERIC_EXECUTE gives 0x0001 | 0x0008 = 0x0009, which does not include
// SC_MANAGER_CREATE_SERVICE, so CreateServiceW refuses such a handle.
DWORD mapManagerAccess(DWORD a) {
    DWORD out = (a & 0x003F) | SC_MANAGER_CONNECT; // every open manager handle may connect
    if (a & GENERIC_READ)
        out |= SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if (a & GENERIC_WRITE)
        out |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if (a & GENERIC_EXECUTE)
        out |= SC_MANAGER_LOCK;
    if (a & (GENERIC_ALL | MAXIMUM_ALLOWED))
        out |= 0x003F;
    return out;
}

// Runs body on the service behind a handle, in one write transaction. The body's result is the
// call's error (0: success).
BOOL withService(SC_HANDLE h, DWORD need, const std::function<DWORD(Database&, Row&)>& body) {
    auto handle = lookup(h);
    if (!handle || handle->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Every needed bit must have been asked for when the handle was opened; opening itself refuses
    // no right, so this is where a missing one shows.
    if ((handle->access & need) != need) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD rc = ERROR_SUCCESS;
    try {
        changeServices([&](Database& db) {
            auto row = load(db, handle->service);
            if (!row) {
                rc = ERROR_SERVICE_DOES_NOT_EXIST; // removed under the handle
                return;
            }
            // The row is stored whatever the body returns, so a body that reports an error must
            // leave the row as it found it. The read, the decision and the write share one
            // transaction, which keeps two processes from both acting on the same old state.
            rc = body(db, *row);
            store(db, *row);
        });
    } catch (const std::exception&) {
        // Exceptions must not leave a Windows API call. This also replaces a success already set
        // by the body when the transaction fails afterwards.
        rc = ERROR_GEN_FAILURE;
    }
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}

// Accepts 1 to 256 bytes of printable ASCII without slashes. CreateServiceW passes UTF-8, so a
// letter outside ASCII arrives as bytes of 0x80 or more and is refused.
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 256)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}

bool userIsAdministrator() {
    return vkr::machine::setting("user_admin", "1") != "0";
}

// A service marked for deletion goes once it is stopped and no handle of this process holds it.
void removeIfDone(const std::u16string& name) {
    {
        // The lock covers the scan alone and is released before the transaction, so handle lookups
        // on other threads do not wait for the database. A remaining handle means its own close
        // will come here again.
        std::lock_guard g(gLock);
        for (const auto& [value, handle] : gHandles)
            if (!handle->manager && systemdb::fold(handle->service) == systemdb::fold(name))
                return;
    }
    changeServices([&](Database& db) {
        // The join needs a configuration row as well; a service made by add has none until
        // DeleteService inserts one. Mark and state are checked in the transaction that deletes,
        // so the state cannot change in between.
        Statement marked(db.handle(), "SELECT 1 FROM sv_configs c JOIN sv_services s ON s.fold = c.fold "
                                      "WHERE c.fold=? AND c.marked=1 AND s.state=?");
        marked.bind(1, systemdb::fold(name)).bind(2, int64_t(SERVICE_STOPPED));
        if (!marked.step())
            return;
        Statement(db.handle(), "DELETE FROM sv_services WHERE fold=?").bind(1, systemdb::fold(name)).run();
        Statement(db.handle(), "DELETE FROM sv_configs WHERE fold=?").bind(1, systemdb::fold(name)).run();
    });
}

} // namespace

bool isRunning(std::u16string_view name) {
    // Asked before every spooler call: the answer last read is kept while the machine's count of service
    // changes stands, taken before the read so that a change during it is read again next time.
    struct Kept {
        // The count belongs to one segment, so the segment's address is part of the key: an equal
        // count in another segment says nothing about this answer.
        const kernel::Segment* segment = nullptr;
        uint32_t count = 0;
        std::string fold;
        bool running = false;
    };
    static std::mutex lock;
    // One answer is kept for the whole process; asking for a different service replaces it.
    static Kept kept;
    kernel::Segment& segment = kernel::Segment::current();
    const bool shared = sharedSegment(segment);
    // If the count is 5 here and moves to 6 during the read below, the answer is stored under 5,
    // and the next call sees 6 and reads again.
    const uint32_t count = changeCount(segment).load(std::memory_order_acquire);
    const std::string fold = systemdb::fold(name);
    if (shared) {
        std::lock_guard g(lock);
        if (kept.segment == &segment && kept.count == count && kept.fold == fold)
            return kept.running;
    }
    bool running = false;
    systemdb::transaction(false, [&](Database& db) {
        auto row = load(db, name);
        // Pending states count as not running. This read does not use up a pending query, so a
        // pending start stays so here until QueryServiceStatus completes it.
        running = row && row->state == SERVICE_RUNNING;
    });
    if (shared) {
        std::lock_guard g(lock);
        kept = Kept{&segment, count, fold, running};
    }
    return running;
}

std::string checkScript(const std::string& script) {
    std::string error;
    parseScript(script, error);
    return error;
}

bool add(const std::string& name, const std::string& script, std::string& error) {
    if (!validName(name)) {
        error = "'" + name + "' is not a service name";
        return false;
    }
    Script s = parseScript(script, error);
    if (!error.empty())
        return false;
    bool added = false;
    changeServices([&](Database& db) {
        // A name already taken, in any case, makes the insert do nothing, and db.changes() then
        // returns 0; that is how the duplicate is noticed below. This rests on the table allowing
        // each fold once.
        Statement st(db.handle(), "INSERT OR IGNORE INTO sv_services(name, fold, state, pending, bounce, script) "
                                  "VALUES(?,?,?,0,?,?)");
        std::u16string wide = toUtf16(name);
        // A service added here starts out running, while CreateServiceW makes a stopped one.
        st.bind(1, wide).bind(2, systemdb::fold(wide)).bind(3, int64_t(SERVICE_RUNNING));
        st.bind(4, int64_t(s.bounce ? 1 : 0)).bind(5, std::string_view(script)).run();
        added = db.changes() > 0;
    });
    if (!added)
        error = "service '" + name + "' exists";
    return added;
}

std::vector<Record> list() {
    std::vector<Record> out;
    systemdb::transaction(false, [&](Database& db) {
        // A left join, since services made by add have no configuration row and must be listed
        // too.
        Statement s(db.handle(), "SELECT s.name, s.state, s.script, c.display_name, c.image_path, c.start_type, c.marked "
                                 "FROM sv_services s LEFT JOIN sv_configs c ON c.fold = s.fold ORDER BY s.fold");
        while (s.step()) {
            Record r{s.text(0), static_cast<uint32_t>(s.integer(1)), s.text(2)};
            r.displayName = s.text(3);
            r.imagePath = s.text(4);
            // Without a configuration row, or with one that DeleteService inserted just for the
            // mark, the column may be null and start type 3 is reported.
            r.startType = s.isNull(5) ? 3u : static_cast<uint32_t>(s.integer(5));
            r.markedForDelete = s.integer(6) != 0;
            out.push_back(std::move(r));
        }
    });
    return out;
}

bool setState(const std::string& name, bool running, std::string& error) {
    bool found = false;
    changeServices([&](Database& db) {
        auto row = load(db, toUtf16(name));
        if (!row)
            return;
        found = true;
        row->state = running ? SERVICE_RUNNING : SERVICE_STOPPED;
        // Forcing a state ends any transition under way and arms the script's bounce again, which
        // a stop may have used up.
        row->pending = 0;
        row->bounce = row->script.bounce;
        store(db, *row);
    });
    if (!found)
        error = "no service '" + name + "'";
    return found;
}

} // namespace vkr::services

using namespace vkr::services;

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    // Only this machine's manager answers; another machine's name is a server that cannot be reached.
    if (lpMachineName && *lpMachineName) {
        std::u16string_view m = vkr::view(lpMachineName);
        // Strips the leading backslashes, so "\\NAME" and "NAME" both compare as NAME.
        while (!m.empty() && m.front() == u'\\')
            m.remove_prefix(1);
        if (!vkr::equalsNoCase(m, vkr::toUtf16(vkr::machine::computerName()))) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return nullptr;
        }
    }
    if (lpDatabaseName && *lpDatabaseName && !vkr::equalsNoCase(vkr::view(lpDatabaseName), u"ServicesActive")) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    auto h = std::make_shared<ScHandle>();
    h->manager = true;
    // No right is refused here; what was asked for is recorded and CreateServiceW checks it later.
    h->access = mapManagerAccess(dwDesiredAccess);
    return insert(std::move(h));
}

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
    std::u16string m = lpMachineName ? vkr::ansiToWide(lpMachineName) : u"";
    std::u16string d = lpDatabaseName ? vkr::ansiToWide(lpDatabaseName) : u"";
    return OpenSCManagerW(lpMachineName ? m.c_str() : nullptr, lpDatabaseName ? d.c_str() : nullptr,
                          dwDesiredAccess);
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    auto manager = lookup(hSCManager);
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!lpServiceName) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    std::optional<Row> row;
    try {
        // A read transaction, so the change count stays put and answers kept by isRunning remain
        // valid. The row is copied out because it is used after the transaction.
        vkr::systemdb::transaction(false, [&](Database& db) { row = load(db, vkr::view(lpServiceName)); });
    } catch (const std::exception&) {
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    if (!row) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    auto h = std::make_shared<ScHandle>();
    // Keeps the stored spelling, not the caller's.
    h->service = row->name;
    h->access = mapServiceAccess(dwDesiredAccess);
    return insert(std::move(h));
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
    if (!lpServiceName)
        return OpenServiceW(hSCManager, nullptr, dwDesiredAccess);
    // The converted string is a temporary that lives until the end of this statement, which covers
    // the whole call.
    return OpenServiceW(hSCManager, vkr::ansiToWide(lpServiceName).c_str(), dwDesiredAccess);
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    if (!lpServiceStatus) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return withService(hService, SERVICE_QUERY_STATUS, [&](Database&, Row& r) -> DWORD {
        // Queries drive the transition. With stop-pending=2 the first query lowers pending to 1,
        // the second to 0, both still reporting the pending state, and the third reports
        // SERVICE_STOPPED. A pending of -1 meets neither branch and so lasts forever.
        if (r.state == SERVICE_STOP_PENDING || r.state == SERVICE_START_PENDING) {
            if (r.pending > 0)
                --r.pending;
            else if (r.pending == 0)
                r.state = r.state == SERVICE_STOP_PENDING ? SERVICE_STOPPED : SERVICE_RUNNING;
        }
        fillStatus(r, r.state, lpServiceStatus);
        return ERROR_SUCCESS;
    });
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    DWORD need = dwControl == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                 : dwControl == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                            : SERVICE_PAUSE_CONTINUE;
    return withService(hService, need, [&](Database&, Row& r) -> DWORD {
        // Filled before the checks, so a refused control still hands back the current state.
        fillStatus(r, r.state, lpServiceStatus);
        if (dwControl == SERVICE_CONTROL_INTERROGATE)
            return r.state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SUCCESS;
        if (dwControl != SERVICE_CONTROL_STOP)
            return ERROR_INVALID_SERVICE_CONTROL;
        if (r.state == SERVICE_STOPPED)
            return ERROR_SERVICE_NOT_ACTIVE;
        // Left here are the pending states: a service in transition takes no second stop.
        if (r.state != SERVICE_RUNNING)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        if (r.script.refuseStop)
            return ERROR_INVALID_SERVICE_CONTROL;
        // Tested before stuck and stop-pending, so a bouncing stop ignores both. The flag is
        // cleared, and the next stop follows the rest of the script; StartServiceW does not set it
        // again, setState does.
        if (r.bounce) {
            // The service takes the stop and comes back: the next query finds it running again.
            r.bounce = false;
            fillStatus(r, SERVICE_STOP_PENDING, lpServiceStatus);
            return ERROR_SUCCESS;
        }
        if (r.script.stuck || r.script.stopPending > 0) {
            r.state = SERVICE_STOP_PENDING;
            r.pending = r.script.stuck ? -1 : r.script.stopPending;
        } else {
            r.state = SERVICE_STOPPED;
        }
        fillStatus(r, r.state, lpServiceStatus);
        return ERROR_SUCCESS;
    });
}

BOOL StartServiceW(SC_HANDLE hService, DWORD, LPCWSTR*) {
    return withService(hService, SERVICE_START, [&](Database&, Row& r) -> DWORD {
        // A pending stop or start also counts as already running; a start needs the stopped state.
        if (r.state != SERVICE_STOPPED)
            return ERROR_SERVICE_ALREADY_RUNNING;
        // The row stays stopped, so each further start fails the same way.
        if (r.script.failStart)
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        if (r.script.stuck || r.script.startPending > 0) {
            r.state = SERVICE_START_PENDING;
            r.pending = r.script.stuck ? -1 : r.script.startPending;
        } else {
            r.state = SERVICE_RUNNING;
        }
        return ERROR_SUCCESS;
    });
}

BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR*) {
    // The arguments can be dropped because StartServiceW ignores them.
    return StartServiceW(hService, dwNumServiceArgs, nullptr);
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    std::u16string service;
    {
        std::lock_guard g(gLock);
        auto it = gHandles.find(reinterpret_cast<uintptr_t>(hSCObject));
        if (it == gHandles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (!it->second->manager)
            service = it->second->service;
        // The name is copied before this erase destroys the entry. The erase must come before
        // removeIfDone, which would otherwise find this very handle and keep the service; the
        // block ends first because removeIfDone takes gLock itself, and the mutex is not
        // recursive.
        gHandles.erase(it);
    }
    if (!service.empty()) {
        try {
            // The handle is already closed, so a database error does not fail the call. The mark
            // stays in the database, and closing a later handle of the service tries again.
            removeIfDone(service);
        } catch (const std::exception&) {
        }
    }
    return TRUE;
}

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD, DWORD dwStartType, DWORD, LPCWSTR lpBinaryPathName, LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR,
                         LPCWSTR) {
    auto manager = lookup(hSCManager);
    if (!manager || !manager->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(manager->access & SC_MANAGER_CREATE_SERVICE) || !userIsAdministrator()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!lpServiceName || !lpBinaryPathName || !*lpBinaryPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string name(lpServiceName);
    if (!validName(vkr::toUtf8(name))) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    DWORD rc = ERROR_SUCCESS;
    try {
        changeServices([&](Database& db) {
            // A service marked for deletion still has its row, so its name stays taken until
            // removeIfDone deletes it.
            if (load(db, name)) {
                rc = ERROR_SERVICE_EXISTS;
                return;
            }
            const std::string fold = vkr::systemdb::fold(name);
            // Pending, bounce and script are left to the table's defaults. Both inserts share the
            // transaction, so a failure leaves no service without its configuration.
            Statement row(db.handle(), "INSERT INTO sv_services(name, fold, state) VALUES(?,?,?)");
            row.bind(1, name).bind(2, fold).bind(3, int64_t(SERVICE_STOPPED)).run();
            Statement config(db.handle(), "INSERT OR REPLACE INTO sv_configs(fold, display_name, image_path, start_type, "
                                          "marked) VALUES(?,?,?,?,0)");
            const std::u16string display = lpDisplayName ? std::u16string(lpDisplayName) : name;
            const std::u16string image(lpBinaryPathName);
            config.bind(1, fold).bind(2, display).bind(3, image).bind(4, int64_t(dwStartType)).run();
        });
    } catch (const std::exception&) {
        rc = ERROR_GEN_FAILURE;
    }
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return nullptr;
    }
    auto h = std::make_shared<ScHandle>();
    h->service = name;
    h->access = mapServiceAccess(dwDesiredAccess);
    return insert(std::move(h));
}

BOOL DeleteService(SC_HANDLE hService) {
    if (!userIsAdministrator()) {
        auto handle = lookup(hService);
        // withService is not reached without administrator rights, so the handle is looked up here
        // to tell a bad handle or a manager's from a refused user.
        SetLastError(handle && !handle->manager ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return withService(hService, DELETE, [&](Database& db, Row& r) -> DWORD {
        const std::string fold = vkr::systemdb::fold(r.name);
        Statement marked(db.handle(), "SELECT marked FROM sv_configs WHERE fold=?");
        marked.bind(1, fold);
        if (marked.step() && marked.integer(0) != 0)
            return ERROR_SERVICE_MARKED_FOR_DELETE;
        // A service made by add has no configuration row to mark, so one is inserted first; an
        // existing row is left as it is.
        Statement(db.handle(), "INSERT OR IGNORE INTO sv_configs(fold) VALUES(?)").bind(1, fold).run();
        Statement(db.handle(), "UPDATE sv_configs SET marked=1 WHERE fold=?").bind(1, fold).run();
        // The service's row stays for now: the caller's own handle still holds it, and
        // CloseServiceHandle does the removal.
        return ERROR_SUCCESS;
    });
}
