// The machine's database (<machine>/system.db): one SQLite file shared by every process of a machine,
// holding the registry and the spooler. WAL mode lets readers run beside a writer; writers wait for
// each other (busy timeout, then retry), and a process killed mid-write leaves the last commit whole.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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

    // The counts of commits that changed each area of this database, from any process (see
    // `generation`); null when the counters could not be mapped.
    const uint64_t* changeCounters() const { return changes_; }

private:
    friend Database& open();
    friend void transaction(bool, const std::function<void(Database&)>&);
    explicit Database(const std::string& file);
    // BEGIN, BEGIN IMMEDIATE, COMMIT and ROLLBACK run around every call of the layer: prepared once per
    // connection instead of parsed by sqlite3_exec each time. Returns the step's result, SQLITE_OK when done.
    enum class Control { Begin, BeginWrite, Commit, Rollback };
    int control(Control which);
    void mapChangeCounters(const std::string& file, bool readOnly);
    // Counts a commit in the areas whose tables it changed (every area when it cannot tell).
    void countChanges(unsigned areas);
    static void noteTable(void* self, int, const char*, const char* table, long long);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* control_[4] = {};
    uint64_t* changes_ = nullptr;
    unsigned touched_ = 0; // areas whose tables the current transaction changed
};

// The database of the current machine root (reopened when the root changes or after fork).
Database& open();

// Runs body inside one transaction (BEGIN IMMEDIATE for writers), retried from the start when the
// database is busy or locked; the thread holds the process's database lock meanwhile. Exceptions of
// body roll back and propagate.
void transaction(bool write, const std::function<void(Database&)>& body);

// Where an area of the database stands for readers that keep what they read: equal generations mean
// the same connection and no commit that changed the area in between, from this process or another
// (every commit of a change counts itself in a small file beside the database that each process maps). An
// answer read inside a transaction begun after taking a generation holds while `generation()` stays
// equal to it. `known` is false where no counter is mapped: then nothing may be kept.
// The areas are counted apart, so that a job's progress does not end what was kept of the registry or
// of the printers: the registry's keys and values, the jobs, and everything else.
enum class Area { Registry, Jobs, Rest };
inline constexpr int kAreas = 3;
struct Generation {
    uint64_t opens = 0;
    uint64_t changes = 0;
    bool known = false;
    bool operator==(const Generation&) const = default;
};
Generation generation(Area area);

// Answers read from one area of the database, kept for the process while the area's generation
// stands: most of a print's look-ups ask again what an earlier call of the same process read.
template <class Answer> class KeptAnswers {
public:
    explicit KeptAnswers(Area area) : area_(area) {}
    // The kept answer to `key`, else what `read` gives (it runs its own transaction), kept when `worth`
    // says so and the area has not changed since the generation taken before it ran.
    template <class Read, class Worth> Answer get(std::string key, Read&& read, Worth&& worth) {
        const Generation readAt = generation(area_);
        if (readAt.known) {
            std::lock_guard guard(lock_);
            if (readAt != stamp_) {
                answers_.clear();
                stamp_ = readAt;
            } else if (auto it = answers_.find(key); it != answers_.end()) {
                return it->second;
            }
        }
        Answer answer = read();
        if (readAt.known && worth(answer)) {
            std::lock_guard guard(lock_);
            if (readAt == stamp_) {
                if (answers_.size() >= kMostKept)
                    answers_.clear();
                answers_.insert_or_assign(std::move(key), answer);
            }
        }
        return answer;
    }
    template <class Read> Answer get(std::string key, Read&& read) {
        return get(std::move(key), std::forward<Read>(read), [](const Answer&) { return true; });
    }

private:
    static constexpr size_t kMostKept = 4096;
    const Area area_;
    std::mutex lock_;
    Generation stamp_;
    std::unordered_map<std::string, Answer> answers_;
};

// SQLite folds only ASCII; names of keys, values and printers fold like Windows, so the folded form is
// stored beside the name as written.
std::string fold(std::u16string_view name);

// The machine's domain identifier "S-1-5-21-a-b-c", drawn once when its database is made.
std::u16string machineSid();
// Security identifier of the host user (the key name of HKEY_CURRENT_USER under HKEY_USERS): the
// machine's identifier with the relative id 1001, the same for every process of the machine.
std::u16string userSid();

} // namespace vkr::systemdb
