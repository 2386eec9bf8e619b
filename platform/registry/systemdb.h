// The machine's database (<machine>/system.db): one SQLite file shared by every process of a machine,
// holding the registry and the spooler. WAL mode lets readers run beside a writer; writers wait for
// each other (busy timeout, then retry), and a process killed mid-write leaves the last commit whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vkr::systemdb {

// Thrown by the layer below when SQLite fails for good; the API shims turn it into an error number.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// One prepared statement. Values are always bound, never spliced into the SQL text. A finished statement
// is kept by its connection for the next one of the same text.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, int64_t value);
    Statement& bind(int index, std::string_view utf8);
    Statement& bind(int index, std::u16string_view text); // stored as UTF-8
    Statement& bindBlob(int index, const void* data, size_t size);
    Statement& bindNull(int index);
    // True while a row is available.
    bool step();
    // Runs to completion (for statements without rows).
    void run();
    void reset();

    int64_t integer(int column) const;
    std::string text(int column) const;
    std::u16string wide(int column) const;
    std::vector<uint8_t> blob(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;
};

// The connection of this process to the current machine's database. Opening creates the file
// (owner-only) and brings the schema up to date.
class Database {
public:
    sqlite3* handle() const { return db_; }
    int64_t lastInsertId() const;
    int changes() const;
    void exec(std::string_view sql);

    ~Database();

private:
    friend Database& open();
    friend void transaction(bool, const std::function<void(Database&)>&);
    explicit Database(const std::string& file);
    // BEGIN, BEGIN IMMEDIATE, COMMIT and ROLLBACK run around every call of the layer: prepared once per
    // connection instead of parsed by sqlite3_exec each time. Returns the step's result, SQLITE_OK when done.
    enum class Control { Begin, BeginWrite, Commit, Rollback };
    int control(Control which);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* control_[4] = {};
};

// The database of the current machine root (reopened when the root changes or after fork).
Database& open();

// Runs body inside one transaction (BEGIN IMMEDIATE for writers), retried from the start when the
// database is busy or locked; the thread holds the process's database lock meanwhile. Exceptions of
// body roll back and propagate.
void transaction(bool write, const std::function<void(Database&)>& body);

// SQLite folds only ASCII; names of keys, values and printers fold like Windows, so the folded form is
// stored beside the name as written.
std::string fold(std::u16string_view name);

// The machine's domain identifier "S-1-5-21-a-b-c", drawn once when its database is made.
std::u16string machineSid();
// Security identifier of the host user (the key name of HKEY_CURRENT_USER under HKEY_USERS): the
// machine's identifier with the relative id 1001, the same for every process of the machine.
std::u16string userSid();

} // namespace vkr::systemdb
