/*
 * Keeps the machine's registry, spooler, service and event tables in one SQLite file, with a
 * single connection per process that is opened on first use. Work enters through transaction(),
 * which takes the process-wide lock, gets the connection from open(), runs the caller's body and
 * repeats it when the file is busy. Bodies query through Statement objects, whose prepared handles
 * return to a per-connection cache. Rows written inside a transaction mark their area, and after
 * the commit counters in a memory-mapped side file are raised; generation() reads them so that
 * kept answers can be dropped when another process changes the data.
 */
#include "registry/systemdb.h"
#include "kernel/shared.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vkr::systemdb {

namespace {

// Version 1: registry keys and values, printers, drivers, ports, printer data and jobs.
// Version 2: values indexed in their order, the machine's own identity, the event log.
// Version 3: the spooler's standard TCP/IP ports and the machine's service records.
constexpr int kSchemaVersion = 4;

// The script runs over an empty file and over any older schema, so each statement must be harmless
// when repeated. CREATE TABLE IF NOT EXISTS leaves an existing table exactly as it is: a column
// added to a definition here reaches new files only. The registry roots have fixed ids 1 and 2
// under parent 0, and machineIdentity() relies on 2 for HKEY_USERS. Uniqueness rests on the fold
// columns, while name keeps the spelling as given.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  class TEXT NOT NULL DEFAULT '',
  security BLOB,
  written INTEGER NOT NULL DEFAULT 0,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS reg_values(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
CREATE TABLE IF NOT EXISTS sp_drivers(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL, fold TEXT NOT NULL,
  environment TEXT NOT NULL, env_fold TEXT NOT NULL,
  version INTEGER NOT NULL,
  driver_path TEXT NOT NULL DEFAULT '', data_file TEXT NOT NULL DEFAULT '',
  config_file TEXT NOT NULL DEFAULT '', help_file TEXT NOT NULL DEFAULT '',
  dependent_files BLOB, monitor_name TEXT NOT NULL DEFAULT '', default_datatype TEXT NOT NULL DEFAULT '',
  UNIQUE(fold, env_fold));
CREATE TABLE IF NOT EXISTS sp_printers(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL, fold TEXT NOT NULL UNIQUE,
  share_name TEXT NOT NULL DEFAULT '', ports TEXT NOT NULL DEFAULT '', driver TEXT NOT NULL DEFAULT '',
  comment TEXT NOT NULL DEFAULT '', location TEXT NOT NULL DEFAULT '', sep_file TEXT NOT NULL DEFAULT '',
  print_processor TEXT NOT NULL DEFAULT '', datatype TEXT NOT NULL DEFAULT '',
  parameters TEXT NOT NULL DEFAULT '', attributes INTEGER NOT NULL DEFAULT 0,
  priority INTEGER NOT NULL DEFAULT 1, default_priority INTEGER NOT NULL DEFAULT 0,
  start_time INTEGER NOT NULL DEFAULT 0, until_time INTEGER NOT NULL DEFAULT 0,
  status INTEGER NOT NULL DEFAULT 0, devmode BLOB);
CREATE TABLE IF NOT EXISTS sp_user_devmodes(
  printer INTEGER NOT NULL, user TEXT NOT NULL, devmode BLOB, PRIMARY KEY(printer, user));
CREATE TABLE IF NOT EXISTS sp_printer_data(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  printer INTEGER NOT NULL, key_name TEXT NOT NULL, key_fold TEXT NOT NULL,
  name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,
  UNIQUE(printer, key_fold, fold));
CREATE TABLE IF NOT EXISTS sp_ports(
  name TEXT NOT NULL, fold TEXT NOT NULL PRIMARY KEY, description TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS sp_jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  printer INTEGER NOT NULL, document TEXT NOT NULL DEFAULT '', datatype TEXT NOT NULL DEFAULT '',
  output_file TEXT NOT NULL DEFAULT '', user TEXT NOT NULL DEFAULT '', machine TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0, priority INTEGER NOT NULL DEFAULT 1,
  pages INTEGER NOT NULL DEFAULT 0, pages_printed INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0, submitted INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '', error_code INTEGER NOT NULL DEFAULT 0,
  spool_file TEXT NOT NULL DEFAULT '', owner_pid INTEGER NOT NULL DEFAULT 0, devmode BLOB);
CREATE INDEX IF NOT EXISTS reg_values_order ON reg_values(key, id);
CREATE TABLE IF NOT EXISTS sys_machine(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ev_events(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  log TEXT NOT NULL, source TEXT NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL,
  event_id INTEGER NOT NULL, sid TEXT NOT NULL DEFAULT '', strings BLOB, data BLOB,
  written INTEGER NOT NULL, pid INTEGER NOT NULL, machine TEXT NOT NULL DEFAULT '');
INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES
  (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (2, 0, 'HKEY_USERS', 'HKEY_USERS');
CREATE TABLE IF NOT EXISTS sp_tcp_ports(
  name TEXT NOT NULL, fold TEXT NOT NULL PRIMARY KEY, host_name TEXT NOT NULL DEFAULT '',
  ip_address TEXT NOT NULL DEFAULT '', port_number INTEGER NOT NULL DEFAULT 9100,
  protocol INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS sv_services(
  name TEXT NOT NULL, fold TEXT NOT NULL PRIMARY KEY, state INTEGER NOT NULL DEFAULT 4,
  pending INTEGER NOT NULL DEFAULT 0, bounce INTEGER NOT NULL DEFAULT 0, script TEXT NOT NULL DEFAULT '');
INSERT OR IGNORE INTO sv_services(name, fold, state) VALUES('spooler', 'SPOOLER', 4);
CREATE TABLE IF NOT EXISTS sv_configs(
  fold TEXT NOT NULL PRIMARY KEY, display_name TEXT NOT NULL DEFAULT '', image_path TEXT NOT NULL DEFAULT '',
  start_type INTEGER NOT NULL DEFAULT 3, marked INTEGER NOT NULL DEFAULT 0);
INSERT OR IGNORE INTO sp_ports(name, fold, description) VALUES
  ('LPT1:', 'LPT1:', 'Local Port'), ('COM1:', 'COM1:', 'Local Port'),
  ('FILE:', 'FILE:', 'Print to File'), ('USB001', 'USB001', 'Virtual printer port for USB');
)sql";

// The machine's own domain part of its account identifiers, drawn once when the database is made.
// A machine made before version 2 kept its user's hive under a fixed identifier; that hive moves to
// the new one, so that nothing the user stored is lost. Every value here is made by this code (digits
// and dashes only), never taken from outside.
std::string machineIdentity(int fromVersion) {
    std::random_device random;
    std::string sid = "S-1-5-21";
    // Each part lies between 100000000 and 4099999999: the remainder is at most 3999999999, and
    // the sum still fits 32 bits without wrapping.
    for (int i = 0; i < 3; ++i)
        sid += "-" + std::to_string(static_cast<uint32_t>(random()) % 4000000000u + 100000000u);
    // OR IGNORE keeps an identity that is already stored, so a later schema update draws new
    // numbers but does not use them.
    std::string sql = "INSERT OR IGNORE INTO sys_machine(name, value) VALUES('domain_sid', '" + sid + "');";
    if (fromVersion == 1) {
        uid_t uid = getuid();
        // Rebuilds the identifier that version 1 gave this host user: uid 1000 stays 1000, while
        // uid 501 becomes 1501.
        unsigned long rid = uid >= 1000 ? static_cast<unsigned long>(uid) : 1000ul + uid;
        const std::string old = "S-1-5-21-3623811015-3361044348-30300820-" + std::to_string(rid);
        const std::string now = sid + "-1001";
        // Only the key's name changes; its id stays, so subkeys and values remain attached. NOT
        // EXISTS avoids breaking UNIQUE(parent, fold), which would undo the whole schema update.
        sql += "UPDATE reg_keys SET name='" + now + "', fold='" + now + "' WHERE parent=2 AND fold='" + old +
               "' AND NOT EXISTS(SELECT 1 FROM reg_keys WHERE parent=2 AND fold='" + now + "');";
    }
    return sql;
}

// Counts database opens, so that what was read from an earlier connection is read again.
std::atomic<int> gOpens{0};

// Extended result codes carry the primary code in their low byte, so SQLITE_BUSY_SNAPSHOT, 517, is
// reduced to 5 and counts as busy.
bool isBusy(int rc) {
    rc &= 0xff;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// Keeps the SQLite code in the Error as well as the text, because transaction() decides from that
// code whether to try again. With a connection the text is that of its latest failure, so call
// this before using the connection for anything else.
[[noreturn]] void fail(sqlite3* db, const char* what, int rc) {
    std::string msg = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    throw Error(msg, rc);
}

// Recursive, because transaction() holds it while it calls open(), and a body may call
// transaction() or generation() again on the same thread.
std::recursive_mutex& lock() {
    static std::recursive_mutex m;
    return m;
}

// The process's one connection, with the file and process it was opened for; open() compares both
// before handing it out. All fields are used under lock().
struct Slot {
    std::unique_ptr<Database> db;
    std::string file;
    pid_t pid = 0;
    int depth = 0; // nesting of transaction()
};
Slot& slot() {
    static Slot s;
    return s;
}

} // namespace

namespace {

// Finished statements of each connection by their text: preparing is most of the cost of a short query.
// Never destroyed, so a connection closed at exit still finds it.
struct StatementCache {
    // Guards the map alone. A statement is in the map only while nobody uses it, so each handle
    // has one user at a time. A multimap is needed because two statements with the same text can
    // be alive together and both come back.
    std::mutex guard;
    std::unordered_map<sqlite3*, std::unordered_multimap<std::string, sqlite3_stmt*>> idle;
};
StatementCache& statementCache() {
    static auto* cache = new StatementCache;
    return *cache;
}
// When 64 statements are already kept for a connection, the next one to finish is finalized
// instead of stored.
constexpr size_t kIdleStatementsPerConnection = 64;

// Before a connection closes: its kept statements go with it.
void dropIdleStatements(sqlite3* db) {
    // The entry must go before the connection does: SQLite may give a later connection the same
    // address, which would then find handles of the closed one.
    StatementCache& cache = statementCache();
    std::lock_guard g(cache.guard);
    auto connection = cache.idle.find(db);
    if (connection == cache.idle.end())
        return;
    for (auto& [sql, stmt] : connection->second)
        sqlite3_finalize(stmt);
    cache.idle.erase(connection);
}

} // namespace

// Looks for an idle handle with exactly the same text and takes it out of the cache; otherwise
// compiles the text. Values belong in bound parameters, since text that differs by a value never
// matches a kept statement.
Statement::Statement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
    {
        StatementCache& cache = statementCache();
        std::lock_guard g(cache.guard);
        auto connection = cache.idle.find(db);
        if (connection != cache.idle.end()) {
            auto hit = connection->second.find(sql_);
            if (hit != connection->second.end()) {
                stmt_ = hit->second;
                connection->second.erase(hit);
                return;
            }
        }
    }
    // The length is passed because a string_view need not end in a zero. Only the first statement
    // of the text is compiled; exec() is the way to run several.
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        fail(db, "prepare", rc);
}

// Hands the handle back for reuse. A Statement must end before its Database does, or it would
// enter the cache under a closed connection.
Statement::~Statement() {
    if (stmt_ == nullptr)
        return;
    // Resetting ends the read that an unfinished query holds open, and clearing the bindings keeps
    // this user's values from reaching the next one.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    {
        StatementCache& cache = statementCache();
        std::lock_guard g(cache.guard);
        auto& idle = cache.idle[db_];
        if (idle.size() < kIdleStatementsPerConnection) {
            idle.emplace(std::move(sql_), stmt_);
            return;
        }
    }
    sqlite3_finalize(stmt_);
}

// Parameters are counted from 1, while result columns are counted from 0. The binders return the
// statement so that calls can be chained.
Statement& Statement::bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}
Statement& Statement::bind(int index, std::string_view utf8) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. The UTF-16 overload depends on this,
    // since its converted string is gone when the call returns.
    sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::bind(int index, std::u16string_view text) {
    return bind(index, toUtf8(text));
}
Statement& Statement::bindBlob(int index, const void* data, size_t size) {
    // A null pointer would bind SQL NULL, which columns such as reg_values.data refuse. Pointing
    // at this byte with length 0 stores an empty blob instead.
    static const char empty = 0;
    sqlite3_bind_blob(stmt_, index, size ? data : &empty, static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::bindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

// True means a row is ready to read, false that the statement has finished. Anything else throws
// with its code, so a busy file met inside a body reaches the retry in transaction().
bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, "step", rc);
}

// Steps to the end and discards any rows, for statements run for their effect.
void Statement::run() {
    while (step()) {
    }
}

// Makes the statement ready to run again. The bindings are cleared too, so every parameter has to
// be bound anew; one left out is NULL.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// SQL NULL reads as 0; isNull() tells the two apart.
int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}
std::string Statement::text(int column) const {
    // The text is fetched before its size, so that the size counts the UTF-8 form. The copy
    // outlives the next step(), which SQLite's own pointer does not.
    const auto* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}
std::u16string Statement::wide(int column) const {
    return toUtf16(text(column));
}
std::vector<uint8_t> Statement::blob(int column) const {
    // SQLite returns a null pointer for an empty blob as well as for NULL, so both become an empty
    // vector.
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}
// Ask this before reading the column in another form: SQLite leaves the reported type undefined
// after a conversion.
bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Database::Database(const std::string& file) {
    // A machine root made here (before any setup) is its owner's alone, as setup would make it.
    const fs::path folder = fs::path(file).parent_path();
    // Errors are collected, not thrown; a folder that could not be made shows up in the access
    // checks below. create_directories returns true only when it made something, so the
    // permissions of an existing folder stay untouched.
    std::error_code ec;
    if (!fs::exists(folder, ec) && fs::create_directories(folder, ec))
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    // A root that cannot be written (a read-only copy, another user's machine) is opened for queries
    // only: reads work, every write fails, and nothing is created there.
    const bool readOnly = ::access(folder.c_str(), W_OK) != 0 ||
                          (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0);
    if (readOnly && ::access(file.c_str(), R_OK) != 0)
        throw Error("open " + file + ": the machine root is read-only and holds no database",
                    SQLITE_READONLY);
    // Create the file owner-only before SQLite opens it; its -wal and -shm files copy this mode.
    if (!readOnly) {
        // Without O_TRUNC an existing database keeps its contents, and SQLite accepts a file of
        // zero length as an empty database. A failure here is left for sqlite3_open_v2 to report.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    int rc = sqlite3_open_v2(file.c_str(), &db_,
                             (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                                 SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails. The message is read from it
        // first, and it is closed by hand because a constructor that throws does not run the
        // destructor.
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        dropIdleStatements(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("open " + file + ": " + msg, rc);
    }
    sqlite3_busy_timeout(db_, 10000);
    // journal_mode needs a moment without other writers on a fresh file; retry while busy.
    for (int attempt = 0; !readOnly; ++attempt) {
        char* err = nullptr;
        // WAL lets readers go on while one process writes. With synchronous=NORMAL a power loss
        // may drop the latest commits but does not damage the file.
        rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;",
                          nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc == SQLITE_OK)
            break;
        // The attempts are bounded: with a 10 ms pause after each busy one, the 202nd failure is
        // final.
        if (!isBusy(rc) || attempt > 200)
            fail(db_, "journal mode", rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A new file reports user_version 0, which is below every schema version and so leads to the
    // full script.
    int version = 0;
    {
        Statement s(db_, "PRAGMA user_version");
        if (s.step())
            version = static_cast<int>(s.integer(0));
    }
    if (version > kSchemaVersion)
        throw Error("system.db was made by a newer version of this platform");
    if (version < kSchemaVersion && readOnly) {
        // The version query above left its statement in the cache, and sqlite3_close refuses to
        // close a connection that still has statements.
        dropIdleStatements(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("system.db needs an update, but the machine root is read-only", SQLITE_READONLY);
    }
    if (version < kSchemaVersion) {
        for (int attempt = 0;; ++attempt) {
            // Tables, identity and version number are committed together, so a file is either
            // wholly at its old version or wholly at the new one. If another process updates it
            // after the version was read here, running the script again changes nothing.
            std::string sql = "BEGIN IMMEDIATE;" + std::string(kSchema) + machineIdentity(version) +
                              "PRAGMA user_version=" + std::to_string(kSchemaVersion) + "; COMMIT;";
            char* err = nullptr;
            rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
            sqlite3_free(err);
            if (rc == SQLITE_OK)
                break;
            // sqlite3_exec stops at the first error and leaves the transaction open, so it is
            // ended before the next attempt. If BEGIN itself failed, this has nothing to undo and
            // its result is ignored.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            if (!isBusy(rc) || attempt > 200)
                fail(db_, "schema", rc);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!readOnly)
        ::chmod(file.c_str(), 0600);
    // Comes before countChanges() below, which does nothing until the counters are mapped.
    mapChangeCounters(file, readOnly);
    if (!readOnly)
        sqlite3_update_hook(db_, &Database::noteTable, this);
    // A schema made or brought up to date is a change other processes' kept answers must not outlive.
    if (version < kSchemaVersion)
        countChanges(0);
    // Counted only once the connection is fully usable; machineSid() and generation() compare this
    // number.
    ++gOpens;
}

// Maps one 64-bit counter per area from a file beside the database, shared by all processes that
// use it. Any failure leaves changes_ null: the database still works, but generation() then
// reports its answer as not known.
void Database::mapChangeCounters(const std::string& file, bool readOnly) {
    constexpr size_t kBytes = kAreas * sizeof(uint64_t);
    const std::string counters = file + "-changes";
    const int fd = ::open(counters.c_str(), (readOnly ? O_RDONLY : O_RDWR | O_CREAT) | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    // The file is only ever grown, and the new bytes are zero, so counters already in use are not
    // set back. A read-only connection cannot grow it and does without.
    if (::fstat(fd, &st) != 0 ||
        (st.st_size < off_t(kBytes) && (readOnly || ::ftruncate(fd, off_t(kBytes)) != 0))) {
        ::close(fd);
        return;
    }
    void* p = ::mmap(nullptr, kBytes, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p != MAP_FAILED)
        changes_ = static_cast<uint64_t*>(p);
}

// SQLite calls this during a step for each row inserted, updated or deleted, so it must not use
// the connection; it only sets a bit. A change to reg_values marks Registry, one to sp_jobs marks
// Jobs and one to sp_printers marks Rest.
void Database::noteTable(void* self, int, const char*, const char* table, long long) {
    const std::string_view name = table ? table : "";
    const Area area = name.starts_with("reg_") ? Area::Registry : name == "sp_jobs" ? Area::Jobs : Area::Rest;
    static_cast<Database*>(self)->touched_ |= 1u << int(area);
}

// Bit a stands for counter a: a mask of 5 raises counters 0 and 2 and leaves 1 alone. A mask of 0
// raises them all. The additions are atomic because other processes raise the same memory.
void Database::countChanges(unsigned areas) {
    if (!changes_)
        return;
    for (int a = 0; a < kAreas; ++a)
        if (!areas || (areas & (1u << a)))
            __atomic_fetch_add(&changes_[a], 1, __ATOMIC_SEQ_CST);
}

Database::~Database() {
    if (changes_)
        ::munmap(changes_, kAreas * sizeof(uint64_t));
    // These handles never enter the statement cache, so they are finalized here. Those that were
    // never prepared are null, which sqlite3_finalize accepts.
    for (sqlite3_stmt* stmt : control_)
        sqlite3_finalize(stmt);
    dropIdleStatements(db_);
    sqlite3_close_v2(db_);
}

int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}
int Database::changes() const {
    return sqlite3_changes(db_);
}

// Prepares each command on first use and keeps it for the life of the connection. Failures are
// returned, not thrown, so that transaction() can choose between waiting and giving up.
int Database::control(Control which) {
    // The order must match the Control enumerators, which index both this table and control_.
    // BEGIN takes no lock until the first access, while BEGIN IMMEDIATE claims the write lock at
    // once.
    static constexpr const char* kSql[] = {"BEGIN", "BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
    sqlite3_stmt*& stmt = control_[int(which)];
    if (stmt == nullptr) {
        const int rc = sqlite3_prepare_v2(db_, kSql[int(which)], -1, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            stmt = nullptr;
            return rc;
        }
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

void Database::exec(std::string_view sql) {
    char* err = nullptr;
    // The copy supplies the terminating zero that sqlite3_exec needs. Several statements may be
    // given; outside a transaction, those before a failing one stay in effect.
    int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK)
        fail(db_, "exec", rc);
}

// Returns the connection for the current machine root, opening it again when the root or the
// process has changed. The reference is good only until such a change, so fetch it anew for each
// use.
Database& open() {
    std::lock_guard guard(lock());
    Slot& s = slot();
    std::string file = (machine::root() / "system.db").string();
    if (s.db && s.pid != kernel::selfPid()) {
        // A connection inherited through fork must not be used or closed here: it belongs to the parent.
        (void)s.db.release();
    }
    if (!s.db || s.file != file) {
        // Replacing the connection now would destroy the one the running body still holds.
        if (s.depth > 0)
            throw Error("machine root changed inside a transaction");
        // The old connection is closed first. If opening the new one throws, the slot stays empty
        // and the next call tries again.
        s.db.reset();
        s.db.reset(new Database(file));
        s.file = file;
        s.pid = kernel::selfPid();
    }
    return *s.db;
}

// Runs the body as one unit that is committed whole or not at all. The body may run more than once
// when the file is busy, so it should assign its results, not append to them, and leave effects
// outside the database until this returns.
void transaction(bool write, const std::function<void(Database&)>& body) {
    std::lock_guard guard(lock());
    Slot& s = slot();
    Database& db = open();
    // The inner call neither commits nor retries, and its write flag has no effect: the outermost
    // call decides. An exception that the outer body catches does not undo what the inner one
    // wrote.
    if (s.depth > 0) {
        // Nested: part of the outer transaction.
        body(db);
        return;
    }
    for (int attempt = 0;; ++attempt) {
        int rc = db.control(write ? Database::Control::BeginWrite : Database::Control::Begin);
        if (rc != SQLITE_OK) {
            // Nothing has begun yet, so there is nothing to roll back before waiting. Attempts are
            // shared by begin, body and commit, up to about a thousand in all.
            if (isBusy(rc) && attempt < 1000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            fail(db.db_, "begin", rc);
        }
        ++s.depth;
        try {
            // A reader's body can write too (a predefined key made on first use): what counts is a change.
            const int64_t before = sqlite3_total_changes64(db.db_);
            // Clears marks left by an earlier attempt that was rolled back.
            db.touched_ = 0;
            body(db);
            // Lowered before the commit, since the body is over. The handlers below therefore test
            // the depth first: a failed commit throws from inside this try and must not lower it
            // twice.
            --s.depth;
            // Rows changed that no table was named for (a table emptied whole): every area.
            const bool changed = db.touched_ || sqlite3_total_changes64(db.db_) != before;
            rc = db.control(Database::Control::Commit);
            if (rc == SQLITE_OK) {
                // Must follow the commit. If the counters rose first, another process could read
                // the old rows, keep them under the new number and never notice the change. A read
                // that falls between commit and count is merely repeated.
                if (changed)
                    db.countChanges(db.touched_);
                return;
            }
            // A busy commit leaves the transaction open. It is undone here, and the next attempt
            // runs the body from the start.
            db.control(Database::Control::Rollback);
            if (!isBusy(rc) || attempt >= 1000)
                fail(db.db_, "commit", rc);
        } catch (const Error& e) {
            if (s.depth > 0)
                --s.depth;
            db.control(Database::Control::Rollback);
            // Only a busy file is worth another attempt; other errors go to the caller after the
            // rollback. After a failed commit the rollback above is a second one, whose result is
            // ignored.
            if (!isBusy(e.code()) || attempt >= 1000)
                throw;
        } catch (...) {
            if (s.depth > 0)
                --s.depth;
            db.control(Database::Control::Rollback);
            throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Gives a mark to store beside an answer read from the area; the answer holds while the mark stays
// equal. Take it before reading, since a change made between the read and a later mark would be
// missed.
Generation generation(Area area) {
    std::lock_guard guard(lock());
    Database& db = open();
    Generation g;
    // Inside a transaction its own writes are seen before they are committed, and may yet roll back.
    if (slot().depth > 0)
        return g;
    // The counters belong to one file, so the number of opens is included to tell answers from an
    // earlier connection, perhaps to another root, from current ones.
    g.opens = uint64_t(gOpens.load());
    if (const uint64_t* counters = db.changeCounters()) {
        g.changes = __atomic_load_n(&counters[int(area)], __ATOMIC_SEQ_CST);
        g.known = true;
    }
    return g;
}

// Gives the form stored in the fold columns, so lookups ignore case: "Spooler" becomes "SPOOLER",
// as in the seeded service row.
std::string fold(std::u16string_view name) {
    return toUtf8(upperCopy(name));
}

std::u16string machineSid() {
    static std::mutex guard;
    static std::string cachedFile, cachedSid;
    static int cachedOpen = -1;
    std::lock_guard g(guard);
    std::string file = (machine::root() / "system.db").string();
    open(); // (re)opens the database, and with it the count
    // The kept identity serves only the same file and the same open. The starting count of -1
    // matches no real count, so the first call reads the table.
    if (cachedFile != file || cachedSid.empty() || cachedOpen != gOpens.load()) {
        std::string sid;
        transaction(false, [&](Database& db) {
            Statement s(db.handle(), "SELECT value FROM sys_machine WHERE name = 'domain_sid'");
            if (s.step())
                sid = s.text(0);
        });
        // Thrown before anything is kept, so a failed read leaves the earlier values alone and the
        // next call reads again.
        if (sid.empty())
            throw Error("system.db holds no machine identity");
        cachedFile = file;
        cachedSid = sid;
        cachedOpen = gOpens.load();
    }
    return toUtf16(cachedSid);
}

// The ending must agree with the one machineIdentity() uses when it moves a version 1 hive, or the
// user's stored keys would no longer be found.
std::u16string userSid() {
    // The host user is the machine's first local account.
    return machineSid() + u"-1001";
}

} // namespace vkr::systemdb
