/*
 * Implements the Windows registry calls over two database tables, reg_keys and reg_values, with
 * keys linked to their parents by id. A wide call typically runs inside guarded, opens a
 * transaction, has resolveHandle turn the HKEY into key ids, and follows a subkey path with
 * openPath or walk. Opened handles live in a process-wide table under tableLock, while predefined
 * handles are resolved afresh by each call that uses them. Failures are thrown as RegError from
 * inside the transaction and become the call's result in guarded. The ANSI calls convert their
 * text and go through the wide ones. The spooler's printer and port keys are written by
 * writeSpoolerViews alone; the public calls refuse to change them.
 */
#include "vkr/win/registry.h"
#include "text/codepage.h"
#include "vkr/log.h"
#include "registry/spooler_views.h"
#include "registry/systemdb.h"
#include "vkr/unicode.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

using vkr::systemdb::Database;
using vkr::systemdb::Statement;

// The environment area expands REG_EXPAND_SZ values; bound weakly so that the registry stands without it.
extern "C" DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) __attribute__((weak));

namespace {

// Fixed row ids of the two trees. Predefined handles and the spooler views start from them without
// a check that the row exists, so both rows have to be in reg_keys under these ids.
constexpr int64_t kMachineRoot = 1;
constexpr int64_t kUsersRoot = 2;
// Counted in UTF-16 units for one path component, not for the whole path: 255 units pass splitPath
// and 256 are refused.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
// In bytes and inclusive: RegQueryValueExW keeps a value of 65536 bytes in memory, and one of
// 65537 is read from the database again.
constexpr size_t kLargestKeptValue = 64 * 1024;

constexpr DWORD SE_DACL_PRESENT = 0x0004;
constexpr DWORD SE_SACL_PRESENT = 0x0010;
constexpr DWORD SE_SELF_RELATIVE = 0x8000;

// A failure that the call reports as its result.
struct RegError {
    // Thrown from inside a transaction callback, so that the work is abandoned rather than
    // committed, and turned into the return value by guarded.
    LSTATUS code;
};

// An open key: the keys it stands for in the database. The merged classes view stands for the user's
// and the machine's classes key at once (the user's first); every other handle stands for one key.
struct OpenKey {
    // The order carries meaning. Reads take the first key that has the value, RegSetValueExW
    // writes to the front, and RegCreateKeyExW creates new keys below the back. The list is not
    // empty for a key in the handle table, because opening fails when nothing was found.
    std::vector<int64_t> ids;
    // The registry view the handle was opened in. Paths opened below the handle inherit it unless
    // the call asks for a view itself.
    bool wow32 = false;
    // Rights already expanded by mapAccess; checkedHandle compares them with what a call needs.
    DWORD access = KEY_ALL_ACCESS;
};

// Guards both table and nextHandle. It is held just for the table operation itself, not while the
// database is in use.
std::mutex tableLock;
std::unordered_map<uintptr_t, std::shared_ptr<OpenKey>> table;
// Values go up by 8 (0x1000, 0x1008, 0x1010) and a closed one is not handed out again, so a stale
// handle fails the lookup instead of reaching another key. They must stay out of the predefined
// range, which is tested first.
uintptr_t nextHandle = 0x1000;

// Publishes a finished key. Callers fill in ids, view and access before this, since other threads
// can look the handle up as soon as the lock is released.
HKEY insertHandle(std::shared_ptr<OpenKey> key) {
    std::lock_guard guard(tableLock);
    uintptr_t value = nextHandle;
    nextHandle += 8;
    table[value] = std::move(key);
    return reinterpret_cast<HKEY>(value);
}

// Tests the whole numeric range, which also takes in predefined handles without a tree here, such
// as HKEY_PERFORMANCE_DATA. Those are refused later, by predefinedKey.
bool isPredefined(HKEY key) {
    auto v = reinterpret_cast<uintptr_t>(key);
    return v >= reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) &&
           v <= reinterpret_cast<uintptr_t>(HKEY_CURRENT_CONFIG);
}

// Replaces the generic rights with registry rights, because checkedHandle tests just the specific
// bits. For example GENERIC_READ | KEY_SET_VALUE becomes KEY_READ | KEY_SET_VALUE. A request of 0
// stays 0, and such a handle then fails the calls that need a right.
DWORD mapAccess(DWORD access) {
    DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (access & (GENERIC_READ | GENERIC_EXECUTE))
        out |= KEY_READ;
    if (access & GENERIC_WRITE)
        out |= KEY_WRITE;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        out |= KEY_ALL_ACCESS;
    return out;
}

// Gives the time as a FILETIME count, in steps of 100 ns since 1601. The constant is the Unix
// epoch in that scale, so one second after it gives 10000000 + 116444736000000000 =
// 116444736010000000.
int64_t fileTimeNow() {
    using namespace std::chrono;
    auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return since / 100 + 116444736000000000LL;
}

std::vector<std::u16string> splitPath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    // Runs before the path is walked, so an overlong component fails the call before a key of that
    // path is created.
    for (const auto& p : parts)
        if (p.size() > kMaxKeyName)
            throw RegError{ERROR_INVALID_PARAMETER};
    return parts;
}

// Matches on the folded name, so spellings that fold alike name the same child. The stored
// spelling plays no part in the lookup.
std::optional<int64_t> childOf(Database& db, int64_t parent, std::u16string_view name) {
    Statement s(db.handle(), "SELECT id FROM reg_keys WHERE parent=? AND fold=?");
    s.bind(1, parent).bind(2, vkr::systemdb::fold(name));
    if (s.step())
        return s.integer(0);
    return std::nullopt;
}

bool keyExists(Database& db, int64_t id) {
    Statement s(db.handle(), "SELECT 1 FROM reg_keys WHERE id=?");
    s.bind(1, id);
    return s.step();
}

// Sets the last write time that RegEnumKeyExW and RegQueryInfoKeyW report. An id without a row
// changes nothing.
void touch(Database& db, int64_t id) {
    Statement s(db.handle(), "UPDATE reg_keys SET written=? WHERE id=?");
    s.bind(1, fileTimeNow()).bind(2, id).run();
}

// Opens the child or makes it. An existing child is returned unchanged: its spelling, class and
// security stay, and the ones passed in are ignored. The created pointer may be null when the
// caller does not care which happened.
int64_t createChild(Database& db, int64_t parent, std::u16string_view name, std::u16string_view cls,
                    const std::vector<uint8_t>* security, bool* created) {
    if (auto id = childOf(db, parent, name)) {
        if (created)
            *created = false;
        return *id;
    }
    Statement s(db.handle(),
                "INSERT INTO reg_keys(parent, name, fold, class, security, written) VALUES(?,?,?,?,?,?)");
    s.bind(1, parent).bind(2, name).bind(3, vkr::systemdb::fold(name)).bind(4, cls);
    // A missing or empty descriptor is stored as NULL, which storedSecurity later answers with an
    // empty descriptor.
    if (security && !security->empty())
        s.bindBlob(5, security->data(), security->size());
    else
        s.bindNull(5);
    s.bind(6, fileTimeNow()).run();
    if (created)
        *created = true;
    // Belongs to the insert just made, so it is taken before anything else could insert on this
    // connection.
    int64_t id = db.lastInsertId();
    // Gaining a subkey counts as a change to the parent, so its write time moves as well.
    touch(db, parent);
    return id;
}

// Follows fixed names through createChild, making what is missing with no class and no security.
// Repeating it is harmless and gives the same id. It knows nothing of the 32-bit view, so callers
// name Wow6432Node themselves.
int64_t ensurePath(Database& db, int64_t from, std::initializer_list<std::u16string_view> parts) {
    int64_t id = from;
    for (auto p : parts)
        id = createChild(db, id, p, u"", nullptr, nullptr);
    return id;
}

// The id that walk compares against to notice that a path has arrived at HKLM\SOFTWARE.
int64_t softwareKey(Database& db) {
    return ensurePath(db, kMachineRoot, {u"SOFTWARE"});
}

// HKEY_CURRENT_USER is no tree of its own but the key under HKEY_USERS named by the user's SID, so
// both routes reach the same rows.
int64_t currentUserKey(Database& db) {
    return ensurePath(db, kUsersRoot, {vkr::systemdb::userSid()});
}

// The keys a predefined handle stands for, in the given view.
OpenKey predefinedKey(Database& db, HKEY key, bool wow32) {
    // Depends on the handle and the view alone. Keys that a predefined handle needs are created
    // when they are missing, so the returned ids have rows behind them.
    OpenKey k;
    k.wow32 = wow32;
    if (key == HKEY_LOCAL_MACHINE)
        k.ids = {kMachineRoot};
    else if (key == HKEY_USERS)
        k.ids = {kUsersRoot};
    else if (key == HKEY_CURRENT_USER)
        k.ids = {currentUserKey(db)};
    else if (key == HKEY_CURRENT_CONFIG)
        k.ids = {ensurePath(db, kMachineRoot,
                            {u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current"})};
    else if (key == HKEY_CLASSES_ROOT) {
        // The user's key must come first and the machine's last: lookups let the first hit win,
        // and RegCreateKeyExW puts new keys under the last id.
        int64_t user = ensurePath(db, currentUserKey(db), {u"Software", u"Classes"});
        // The 32-bit classes are reached by their real path here, because ensurePath does not
        // redirect as walk does.
        int64_t machine = wow32 ? ensurePath(db, softwareKey(db), {u"Wow6432Node", u"Classes"})
                                : ensurePath(db, softwareKey(db), {u"Classes"});
        k.ids = {user, machine};
    } else
        throw RegError{ERROR_INVALID_HANDLE};
    return k;
}

// Hands out a shared reference, so a RegCloseKey on another thread can remove the table entry
// while the current call still uses the key.
std::shared_ptr<OpenKey> lookupHandle(HKEY key) {
    std::lock_guard guard(tableLock);
    auto it = table.find(reinterpret_cast<uintptr_t>(key));
    if (it == table.end())
        return nullptr;
    return it->second;
}

// An opened (not predefined) handle's key, checked for the access the call needs.
std::shared_ptr<OpenKey> checkedHandle(HKEY key, DWORD need) {
    // Throws rather than returning null, so the result can be used at once. It does not touch the
    // database and so does not notice a deleted key; resolveHandle does that.
    auto open = lookupHandle(key);
    if (!open)
        throw RegError{ERROR_INVALID_HANDLE};
    // The mask compares just the registry-specific rights in the low 16 bits. A handle opened with
    // KEY_SET_VALUE (2) asked for KEY_QUERY_VALUE (1) gives 0, not 1, and is denied. A need of 0
    // skips the test.
    if (need && (open->access & need & 0xFFFF) != (need & 0xFFFF))
        throw RegError{ERROR_ACCESS_DENIED};
    return open;
}

// The open key behind a handle (predefined or opened), checked for the access the call needs.
OpenKey resolveHandle(Database& db, HKEY key, DWORD need, int viewOverride = 0) {
    // Predefined handles have no stored rights, so need is not applied to them. They are in the
    // 64-bit view unless the call asks for the 32-bit one.
    if (isPredefined(key)) {
        bool wow32 = viewOverride == KEY_WOW64_32KEY;
        return predefinedKey(db, key, wow32);
    }
    // Works on a copy, so the view override and the filtering below change this call's key and not
    // the one in the handle table.
    OpenKey k = *checkedHandle(key, need);
    if (viewOverride)
        k.wow32 = viewOverride == KEY_WOW64_32KEY;
    // Another handle may have deleted a key since this one was opened. In the merged view the
    // handle goes on with the key that is left, and it fails once none remains. Callers may
    // therefore use ids.front() without a check.
    std::vector<int64_t> live;
    for (int64_t id : k.ids)
        if (keyExists(db, id))
            live.push_back(id);
    if (live.empty())
        throw RegError{ERROR_KEY_DELETED};
    k.ids = live;
    return k;
}

// Walks a subkey path from one key. Arriving at HKLM\SOFTWARE in the 32-bit view steps into its
// Wow6432Node unless the path names that node itself.
std::optional<int64_t> walk(Database& db, int64_t from, const std::vector<std::u16string>& parts, bool wow32,
                            bool create, std::u16string_view cls, const std::vector<uint8_t>* security,
                            bool* created) {
    // With the 64-bit view the marker is -1, an id that the walk is not meant to meet, so no
    // redirection takes place.
    const int64_t software = wow32 ? softwareKey(db) : -1;
    int64_t id = from;
    if (created)
        *created = false;
    // Runs one round past the last part, so that a path ending at SOFTWARE, or an empty path from
    // it, is redirected too. In the 32-bit view SOFTWARE\Foo from HKLM goes to SOFTWARE, then in
    // the next round to Wow6432Node, then to Foo.
    for (size_t i = 0; i <= parts.size(); ++i) {
        // When the next part is Wow6432Node the ordinary step below enters it. Without this test
        // the path would end up in a second node nested in the first.
        if (wow32 && id == software && !(i < parts.size() && vkr::equalsNoCase(parts[i], u"Wow6432Node"))) {
            id = createChild(db, id, u"Wow6432Node", u"", nullptr, nullptr);
        }
        if (i == parts.size())
            break;
        if (create) {
            bool made = false;
            // Class and security belong to the last component. Keys made on the way there get an
            // empty class and no descriptor.
            id = createChild(db, id, parts[i], i + 1 == parts.size() ? cls : std::u16string_view(),
                             i + 1 == parts.size() ? security : nullptr, &made);
            // Set when a component had to be made. As an existing last key implies existing
            // parents, this is the same as the last key being new.
            if (made && created)
                *created = true;
        } else {
            auto next = childOf(db, id, parts[i]);
            if (!next)
                return std::nullopt;
            id = *next;
        }
    }
    return id;
}

// Keys a subkey path names from an open key: every backing key where it exists.
std::vector<int64_t> openPath(Database& db, const OpenKey& base, std::u16string_view subKey) {
    // Keeps the order of the base keys, so in the merged view the user's key is still the front
    // one when it exists. A path found in just one of the two trees gives one id, and an empty
    // result means not found. The caller decides which error that is.
    auto parts = splitPath(subKey);
    std::vector<int64_t> found;
    for (int64_t id : base.ids)
        if (auto k = walk(db, id, parts, base.wow32, false, {}, nullptr, nullptr))
            found.push_back(*k);
    return found;
}

// The key of a kept answer: the keys a handle stands for (or the predefined handle) and a folded name.
std::string answerKey(char kind, HKEY predefined, const std::vector<int64_t>& ids, bool wow32,
                      std::u16string_view name) {
    // The layout is the kind, a view digit, the predefined handle, the number of ids, the ids and
    // then the name. The count keeps an id from being read as the start of the name, so different
    // questions cannot give the same key. With one id the name starts at byte 2 + 8 + 8 + 8 = 26.
    std::string key(1, kind);
    key += wow32 ? '3' : '6';
    const auto add = [&key](uint64_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    add(reinterpret_cast<uintptr_t>(predefined));
    add(ids.size());
    for (int64_t id : ids)
        add(uint64_t(id));
    key += vkr::systemdb::fold(name);
    return key;
}

// The outer frame of the calls that use the database: it turns failures into result codes, so that
// callers of the C interface do not see these exceptions. Bodies throw from any depth, including
// from inside a transaction.
LSTATUS guarded(const std::function<LSTATUS()>& body) {
    try {
        return body();
    } catch (const RegError& e) {
        return e.code;
    } catch (const vkr::systemdb::Error& e) {
        vkr::logLine("registry", e.what());
        return ERROR_REGISTRY_IO_FAILED;
    } catch (const std::bad_alloc&) {
        // Has to stand before the std::exception handler, which would otherwise catch it and
        // report an I/O failure.
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception& e) {
        vkr::logLine("registry", e.what());
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Security descriptors are kept in self-relative form; a caller's absolute descriptor is flattened.
struct SecurityParts {
    // Holds the SACL and DACL present bits next to the parts. A set bit with an empty list is a
    // null ACL, which differs from no ACL at all, so the two must be changed together.
    WORD control = 0;
    std::vector<uint8_t> owner, group, sacl, dacl;
};

// A SID has 8 fixed bytes and 4 for each sub-authority, whose number is in byte 1. S-1-5-32-544
// has two, which gives 8 + 2 * 4 = 16 bytes. A null SID has length 0.
size_t sidLength(const uint8_t* sid) {
    return sid ? 8u + 4u * sid[1] : 0u;
}
// The ACL states its own total size in bytes 2 and 3. A stated size below the 8-byte header is
// raised to 8, so that at least the header is copied.
size_t aclLength(const uint8_t* acl) {
    if (!acl)
        return 0;
    WORD size;
    std::memcpy(&size, acl + 2, 2);
    return size < 8 ? 8 : size;
}

// Copies the parts out of either descriptor layout, so the result no longer refers to the caller's
// memory. A null descriptor or a revision other than 1 is refused. The order of the four parts is
// owner, group, SACL, DACL in both layouts.
SecurityParts partsFromDescriptor(const void* descriptor) {
    SecurityParts p;
    const auto* b = static_cast<const uint8_t*>(descriptor);
    if (!b || b[0] != 1)
        throw RegError{ERROR_INVALID_SECURITY_DESCR};
    std::memcpy(&p.control, b + 2, 2);
    const uint8_t *owner, *group, *sacl, *dacl;
    // In self-relative form the four fields from byte 4 are 32-bit offsets from the start of the
    // descriptor, and an offset of 0 means the part is absent.
    if (p.control & SE_SELF_RELATIVE) {
        DWORD off[4];
        std::memcpy(off, b + 4, 16);
        owner = off[0] ? b + off[0] : nullptr;
        group = off[1] ? b + off[1] : nullptr;
        sacl = off[2] ? b + off[2] : nullptr;
        dacl = off[3] ? b + off[3] : nullptr;
    } else {
        // In absolute form the fields are pointers. With 8-byte pointers the 4-byte head is
        // padded, so they start at byte 8.
        const uint8_t* ptrs[4];
        std::memcpy(ptrs, b + 8, sizeof ptrs);
        owner = ptrs[0];
        group = ptrs[1];
        sacl = ptrs[2];
        dacl = ptrs[3];
    }
    if (owner)
        p.owner.assign(owner, owner + sidLength(owner));
    if (group)
        p.group.assign(group, group + sidLength(group));
    // An ACL counts only when its present bit is set; without the bit its field is ignored. With
    // the bit and no pointer the list stays empty and the bit remains in control, which records a
    // null ACL.
    if ((p.control & SE_SACL_PRESENT) && sacl)
        p.sacl.assign(sacl, sacl + aclLength(sacl));
    if ((p.control & SE_DACL_PRESENT) && dacl)
        p.dacl.assign(dacl, dacl + aclLength(dacl));
    p.control = static_cast<WORD>(p.control | SE_SELF_RELATIVE);
    return p;
}

// Builds a descriptor with just the parts asked for: a 20-byte head followed by owner, group, SACL
// and DACL. With a DACL of 28 bytes alone, its offset is 20 and the whole is 48 bytes. Of the
// control bits, the present bits of the requested ACLs are carried over and the others are left
// out.
std::vector<uint8_t> selfRelative(const SecurityParts& p, SECURITY_INFORMATION which) {
    std::vector<uint8_t> out(20, 0);
    out[0] = 1;
    WORD control = SE_SELF_RELATIVE;
    DWORD off[4] = {0, 0, 0, 0};
    auto append = [&](const std::vector<uint8_t>& part, int slot) {
        if (part.empty())
            return;
        // The current end of the buffer is where the part will start, so the offset is taken
        // before the bytes are added. A part that is skipped keeps offset 0, which means absent.
        off[slot] = static_cast<DWORD>(out.size());
        out.insert(out.end(), part.begin(), part.end());
    };
    if (which & OWNER_SECURITY_INFORMATION)
        append(p.owner, 0);
    if (which & GROUP_SECURITY_INFORMATION)
        append(p.group, 1);
    if (which & SACL_SECURITY_INFORMATION) {
        control |= p.control & SE_SACL_PRESENT;
        append(p.sacl, 2);
    }
    if (which & DACL_SECURITY_INFORMATION) {
        control |= p.control & SE_DACL_PRESENT;
        append(p.dacl, 3);
    }
    // The head is filled in last, because the offsets and control bits are known only after the
    // parts have been added.
    std::memcpy(out.data() + 2, &control, 2);
    std::memcpy(out.data() + 4, off, 16);
    return out;
}

constexpr SECURITY_INFORMATION kAllParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                           DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// A key without a stored descriptor answers with an empty one of 20 bytes, so callers can parse
// the result without a special case.
std::vector<uint8_t> storedSecurity(Database& db, int64_t id) {
    Statement s(db.handle(), "SELECT security FROM reg_keys WHERE id=?");
    s.bind(1, id);
    if (s.step() && !s.isNull(0))
        return s.blob(0);
    return selfRelative(SecurityParts{}, kAllParts);
}

// One stored value: the name in its stored spelling and the data as the raw bytes that were
// written, which for strings may lack a terminator.
struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

// The first key that has the value wins, so in the merged view a user's value hides the machine's
// of the same name. A value with no data is still found; nullopt means there is no such value.
std::optional<Value> findValue(Database& db, const std::vector<int64_t>& ids, std::u16string_view name) {
    for (int64_t id : ids) {
        Statement s(db.handle(), "SELECT name, type, data FROM reg_values WHERE key=? AND fold=?");
        s.bind(1, id).bind(2, vkr::systemdb::fold(name));
        if (s.step())
            return Value{s.wide(0), static_cast<DWORD>(s.integer(1)), s.blob(2)};
    }
    return std::nullopt;
}

// Values of a key, in the order they were first written; the merged view lists the user's first.
std::vector<Value> listValues(Database& db, const std::vector<int64_t>& ids) {
    std::vector<Value> out;
    // Folded names already listed. They matter from the second key on: a machine value is skipped
    // when the user's key has one of the same name, which matches what findValue returns for it.
    std::vector<std::string> seen;
    for (int64_t id : ids) {
        Statement s(db.handle(), "SELECT name, type, data, fold FROM reg_values WHERE key=? ORDER BY id");
        s.bind(1, id);
        while (s.step()) {
            std::string f = s.text(3);
            if (std::find(seen.begin(), seen.end(), f) != seen.end())
                continue;
            seen.push_back(f);
            out.push_back(Value{s.wide(0), static_cast<DWORD>(s.integer(1)), s.blob(2)});
        }
    }
    return out;
}

struct SubKey {
    std::u16string name;
    std::u16string cls;
    int64_t written = 0;
    // The folded name, by which subkeys are merged and sorted.
    std::string fold;
};

// Subkeys in the order of their folded names, as the registry keeps them.
std::vector<SubKey> listSubKeys(Database& db, const std::vector<int64_t>& ids) {
    // The map does two jobs: it sorts by folded name and drops duplicates. The first key's entry
    // stays, so a subkey present in both trees shows the user's spelling, class and write time.
    std::map<std::string, SubKey> merged;
    for (int64_t id : ids) {
        Statement s(db.handle(), "SELECT name, class, written, fold FROM reg_keys WHERE parent=?");
        s.bind(1, id);
        while (s.step()) {
            std::string f = s.text(3);
            if (!merged.count(f))
                merged[f] = SubKey{s.wide(0), s.wide(1), s.integer(2), f};
        }
    }
    std::vector<SubKey> out;
    for (auto& [f, k] : merged)
        out.push_back(std::move(k));
    return out;
}

// One entry by index; a plain key is read with one row, the merged view is listed whole.
std::optional<SubKey> subKeyAt(Database& db, const std::vector<int64_t>& ids, DWORD index) {
    // Callers enumerate by counting the index up, so reading one row avoids building the whole
    // list on every step. Both branches order by the folded name. An index past the end gives
    // nullopt, which becomes ERROR_NO_MORE_ITEMS.
    if (ids.size() == 1) {
        Statement s(
            db.handle(),
            "SELECT name, class, written, fold FROM reg_keys WHERE parent=? ORDER BY fold LIMIT 1 OFFSET ?");
        s.bind(1, ids.front()).bind(2, static_cast<int64_t>(index));
        if (s.step())
            return SubKey{s.wide(0), s.wide(1), s.integer(2), s.text(3)};
        return std::nullopt;
    }
    auto all = listSubKeys(db, ids);
    if (index >= all.size())
        return std::nullopt;
    return all[index];
}

std::optional<Value> valueAt(Database& db, const std::vector<int64_t>& ids, DWORD index) {
    if (ids.size() == 1) {
        // The position is found in the (key, id) index alone, then the one row is read by its id: the
        // data of the values before it is never touched, so a walk over large values stays linear.
        Statement at(db.handle(), "SELECT id FROM reg_values WHERE key=? ORDER BY id LIMIT 1 OFFSET ?");
        at.bind(1, ids.front()).bind(2, static_cast<int64_t>(index));
        if (!at.step())
            return std::nullopt;
        Statement s(db.handle(), "SELECT name, type, data FROM reg_values WHERE id=?");
        s.bind(1, at.integer(0));
        if (s.step())
            return Value{s.wide(0), static_cast<DWORD>(s.integer(1)), s.blob(2)};
        return std::nullopt;
    }
    // With two keys, duplicates must be dropped before positions can be counted, so the index is
    // applied to the merged list.
    auto all = listValues(db, ids);
    if (index >= all.size())
        return std::nullopt;
    return all[index];
}

// Splits the count into two 32-bit halves: 0x019DB1DED53E8000 gives low 0xD53E8000 and high
// 0x019DB1DE. A null pointer means the caller does not want the time.
void setFileTime(PFILETIME ft, int64_t value) {
    if (!ft)
        return;
    ft->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFF);
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

// The result is 0 when no view was asked for, which leaves the handle's own view in place. If both
// flags are set, the 32-bit one wins.
int viewOf(REGSAM sam) {
    if (sam & KEY_WOW64_32KEY)
        return KEY_WOW64_32KEY;
    if (sam & KEY_WOW64_64KEY)
        return KEY_WOW64_64KEY;
    return 0;
}

// Copies a name into a character buffer: 234 when it does not fit with its terminator.
LSTATUS copyName(std::u16string_view name, LPWSTR out, LPDWORD cch) {
    // On input the count is the buffer size with the terminator, on output the length without it.
    // The name Run needs a count of 4 and sets it to 3. When it does not fit, the count is left as
    // it was.
    if (!cch)
        return ERROR_INVALID_PARAMETER;
    if (!out || *cch < name.size() + 1) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.data(), name.size() * 2);
    out[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Shared tail of the query calls: the size protocol over one stored value.
LSTATUS copyData(const std::vector<uint8_t>& data, LPBYTE out, LPDWORD cb) {
    // Without a count there is nowhere to report a size, so that is accepted only when no data is
    // wanted either.
    if (!cb)
        return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(data.size());
    if (!out) {
        *cb = size;
        return ERROR_SUCCESS;
    }
    // The needed size is reported and the buffer is left untouched. A 10-byte value asked for with
    // a 4-byte buffer sets the count to 10, and the caller can retry with that.
    if (*cb < size) {
        *cb = size;
        return ERROR_MORE_DATA;
    }
    if (size)
        std::memcpy(out, data.data(), size);
    *cb = size;
    return ERROR_SUCCESS;
}

bool isStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Appends the terminators a string value lacks (a whole character first, then one, or two for
// REG_MULTI_SZ), so that readers never run past the data.
void terminate(std::vector<uint8_t>& data, DWORD type) {
    // Rounds an odd length up to whole UTF-16 units first, since the tests below look at pairs of
    // bytes.
    if (data.size() % 2)
        data.push_back(0);
    auto endsWithNul = [&](size_t back) {
        return data.size() >= 2 * back && std::all_of(data.end() - static_cast<long>(2 * back), data.end(),
                                                      [](uint8_t b) { return b == 0; });
    };
    // Four bytes holding two characters become six, while data that already ends in a zero
    // character is left alone. Empty data becomes a single terminator.
    if (!endsWithNul(1))
        data.insert(data.end(), {0, 0});
    // A list needs a second terminator after its last string: one letter and one zero, 4 bytes,
    // becomes 6. Data that is just one zero character is an empty list and stays at 2 bytes.
    if (type == REG_MULTI_SZ && data.size() > 2 && !endsWithNul(2))
        data.insert(data.end(), {0, 0});
}

// Gives the RegGetValueW filter bit for a stored type. Types not listed give 0, which matches no
// filter, so RegGetValueW refuses them even when the caller accepts RRF_RT_ANY.
DWORD typeFlag(DWORD type) {
    switch (type) {
    case REG_NONE:
        return RRF_RT_REG_NONE;
    case REG_SZ:
        return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
        return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
        return RRF_RT_REG_BINARY;
    case REG_DWORD:
        return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
        return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
        return RRF_RT_REG_QWORD;
    default:
        return 0;
    }
}

// Falls back to the data as it came in when the expansion function is not linked in or fails. It
// expects data that terminate has already completed.
std::vector<uint8_t> expandStrings(const std::vector<uint8_t>& data) {
    if (!ExpandEnvironmentStringsW)
        return data;
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    // Cuts the text at its first zero character, so a terminator or anything behind it does not
    // take part in the expansion.
    text = std::u16string(vkr::view(text.c_str()));
    // The first call asks for the size, terminator included, and the second fills a buffer of that
    // size.
    DWORD need = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (need == 0)
        return data;
    std::u16string out(need, u'\0');
    DWORD got = ExpandEnvironmentStringsW(text.c_str(), out.data(), need);
    // The environment can change between the two calls. If the text no longer fits, the unexpanded
    // data is returned rather than a cut one.
    if (got == 0 || got > need)
        return data;
    out.resize(vkr::wideLength(out.c_str()));
    // One character more than the text, zero-filled, serves as the terminator: 10 characters give
    // 22 bytes.
    std::vector<uint8_t> bytes((out.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), out.data(), out.size() * 2);
    return bytes;
}

// The roots and the users' hives (HKEY_USERS\<SID>).
bool isHiveRoot(Database& db, int64_t id) {
    // These keys are protected from deletion by deleteKeyImpl and RegDeleteTreeW. The two fixed
    // ids need no query; for the others, having the users root as parent decides.
    if (id == kMachineRoot || id == kUsersRoot)
        return true;
    Statement s(db.handle(), "SELECT parent FROM reg_keys WHERE id=?");
    s.bind(1, id);
    return s.step() && s.integer(0) == kUsersRoot;
}

// Paths below HKLM of the two spooler views. writeView writes there, and touchesSpoolerView looks
// them up to refuse changes from the registry calls.
constexpr std::u16string_view kPrintersView[] = {u"SYSTEM", u"CurrentControlSet", u"Control", u"Print",
                                                  u"Printers"};
constexpr std::u16string_view kPortsView[] = {u"SYSTEM",   u"CurrentControlSet",     u"Control", u"Print",
                                               u"Monitors", u"Standard TCP/IP Port", u"Ports"};

// Looks a view's root up without creating it. As long as the view has not been written there is no
// such key, and touchesSpoolerView then has nothing to protect there.
template <size_t N> std::optional<int64_t> existingPath(Database& db, const std::u16string_view (&parts)[N]) {
    int64_t id = kMachineRoot;
    for (auto p : parts) {
        auto next = childOf(db, id, p);
        if (!next)
            return std::nullopt;
        id = *next;
    }
    return id;
}

// Whether a key lies in one of the spooler's views (the view roots included), or, with holding, whether
// a view lies within the key's tree.
bool touchesSpoolerView(Database& db, int64_t id, bool holding) {
    std::vector<int64_t> roots;
    for (auto root : {existingPath(db, kPrintersView), existingPath(db, kPortsView)})
        if (root)
            roots.push_back(*root);
    // Climbs from key through its parents until it meets top. A parent of 0 or a missing row ends
    // the climb.
    auto within = [&](int64_t key, int64_t top) {
        for (int64_t at = key; at;) {
            if (at == top)
                return true;
            Statement s(db.handle(), "SELECT parent FROM reg_keys WHERE id=?");
            s.bind(1, at);
            at = s.step() ? s.integer(0) : 0;
        }
        return false;
    };
    // The second test is for deletions, which take everything below a key with them. Deleting
    // Control\Print would remove the Printers view under it and is refused, while setting a value
    // on Print itself is allowed.
    for (int64_t root : roots)
        if (within(id, root) || (holding && within(root, id)))
            return true;
    return false;
}

// Meant to be called inside the write transaction. Deletions of keys pass holding as true; changes
// to a single key do not.
void refuseInView(Database& db, int64_t id, bool holding = false) {
    if (touchesSpoolerView(db, id, holding))
        throw RegError{ERROR_ACCESS_DENIED};
}

LSTATUS deleteKeyImpl(HKEY hKey, LPCWSTR lpSubKey, int view) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        LSTATUS result = ERROR_SUCCESS;
        vkr::systemdb::transaction(true, [&](Database& db) {
            // No right is required of the handle, as the key being deleted is named by the path
            // and not by the handle.
            OpenKey base = resolveHandle(db, hKey, 0, view);
            auto targets = openPath(db, base, vkr::view(lpSubKey));
            if (targets.empty())
                throw RegError{ERROR_FILE_NOT_FOUND};
            // In the merged view just the front key goes, the user's when it exists, and a machine
            // key of the same name then shows through.
            int64_t id = targets.front();
            if (isHiveRoot(db, id))
                throw RegError{ERROR_ACCESS_DENIED};
            refuseInView(db, id, true);
            // Only a key without subkeys is deleted here; RegDeleteTreeW is the call that removes
            // a whole tree.
            Statement kids(db.handle(), "SELECT 1 FROM reg_keys WHERE parent=? LIMIT 1");
            kids.bind(1, id);
            if (kids.step())
                throw RegError{ERROR_ACCESS_DENIED};
            // Read before the row is deleted, as the parent cannot be found afterwards and its
            // write time still has to be updated.
            Statement parent(db.handle(), "SELECT parent FROM reg_keys WHERE id=?");
            parent.bind(1, id);
            int64_t parentId = parent.step() ? parent.integer(0) : 0;
            Statement(db.handle(), "DELETE FROM reg_values WHERE key=?").bind(1, id).run();
            Statement(db.handle(), "DELETE FROM reg_keys WHERE id=?").bind(1, id).run();
            if (parentId)
                touch(db, parentId);
        });
        return result;
    });
}

} // namespace

VKR_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR lpClass, DWORD, REGSAM samDesired,
                                const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                LPDWORD lpdwDisposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return guarded([&] {
        auto key = std::make_shared<OpenKey>();
        bool created = false;
        std::vector<uint8_t> security;
        // Flattened before the transaction starts, so a bad descriptor fails without touching the
        // database. The copy also ends the dependence on the caller's memory.
        if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor)
            security =
                selfRelative(partsFromDescriptor(lpSecurityAttributes->lpSecurityDescriptor), kAllParts);
        vkr::systemdb::transaction(true, [&](Database& db) {
            OpenKey base = resolveHandle(db, hKey, KEY_CREATE_SUB_KEY, viewOf(samDesired));
            auto parts = splitPath(vkr::view(lpSubKey));
            // An existing key is simply opened, with its keys from both trees in the merged view.
            // Class and descriptor are then ignored, and the disposition says that the key was
            // already there.
            auto existing = openPath(db, base, vkr::view(lpSubKey));
            if (!existing.empty()) {
                key->ids = existing;
            } else {
                // A new key under the merged classes view goes to the machine's classes.
                auto id = walk(db, base.ids.back(), parts, base.wow32, true, vkr::view(lpClass), &security,
                               &created);
                refuseInView(db, *id); // rolls the new keys back
                key->ids = {*id};
            }
            key->wow32 = base.wow32;
        });
        // The handle is made only after the transaction has finished, so a call that fails there
        // leaves phkResult null and no entry in the table.
        key->access = mapAccess(samDesired);
        *phkResult = insertHandle(key);
        if (lpdwDisposition)
            *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

// Asks for full access and no particular view, so the key is opened in the view of the parent
// handle.
VKR_API LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, phkResult, nullptr);
}

VKR_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return guarded([&] {
        // What is kept between calls: the ids and the view, but not the access, which belongs to
        // the single open.
        struct Opened {
            std::vector<int64_t> ids;
            bool wow32 = false;
        };
        // Never destroyed: threads still asking at exit find it.
        static auto& kept = *new vkr::systemdb::KeptAnswers<Opened>(vkr::systemdb::Area::Registry);
        const int view = viewOf(samDesired);
        const auto read = [&] {
            // No right is required of the base handle for opening a subkey.
            Opened opened;
            vkr::systemdb::transaction(false, [&](Database& db) {
                OpenKey base = resolveHandle(db, hKey, 0, view);
                opened.ids = openPath(db, base, vkr::view(lpSubKey));
                opened.wow32 = base.wow32;
            });
            return opened;
        };
        // Kept by what the handle stands for, in the view asked for; an unknown handle fails in `read`.
        Opened opened;
        // The question is keyed by the ids behind the handle rather than the handle's number, so
        // different handles to the same key share an answer. The view is part of it because the
        // same path can lead to different keys in the two views.
        if (isPredefined(hKey))
            opened = kept.get(answerKey('o', hKey, {}, view == KEY_WOW64_32KEY, vkr::view(lpSubKey)), read);
        else if (auto open = lookupHandle(hKey))
            opened = kept.get(answerKey('o', nullptr, open->ids, view ? view == KEY_WOW64_32KEY : open->wow32,
                                        vkr::view(lpSubKey)),
                              read);
        else
            opened = read();
        // A kept answer still gives a new OpenKey and a new handle each time, so closing one
        // handle leaves the others open and each has its own rights.
        auto key = std::make_shared<OpenKey>();
        key->ids = std::move(opened.ids);
        key->wow32 = opened.wow32;
        if (key->ids.empty())
            return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        key->access = mapAccess(samDesired);
        *phkResult = insertHandle(key);
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

VKR_API LSTATUS RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return RegOpenKeyExW(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

// Predefined handles are not in the table, and closing them does nothing. Closing an opened handle
// twice gives ERROR_INVALID_HANDLE the second time. Calls still running with the key keep their
// own reference to it.
VKR_API LSTATUS RegCloseKey(HKEY hKey) {
    if (isPredefined(hKey))
        return ERROR_SUCCESS;
    std::lock_guard guard(tableLock);
    return table.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

VKR_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                 LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        // A deleted key is an answer too: its handle keeps failing the same way.
        struct Found {
            std::optional<Value> value;
            bool deleted = false;
        };
        static auto& kept = *new vkr::systemdb::KeptAnswers<Found>(vkr::systemdb::Area::Registry);
        const auto read = [&] {
            Found found;
            // Just the deleted-key failure is turned into an answer that can be kept. Other
            // failures pass on to guarded.
            try {
                vkr::systemdb::transaction(false, [&](Database& db) {
                    OpenKey key = resolveHandle(db, hKey, KEY_QUERY_VALUE);
                    found.value = findValue(db, key.ids, vkr::view(lpValueName));
                });
            } catch (const RegError& e) {
                if (e.code != ERROR_KEY_DELETED)
                    throw;
                found.deleted = true;
            }
            return found;
        };
        // Large values are read again rather than held.
        const auto worth = [](const Found& f) {
            return !f.value || f.value->data.size() <= kLargestKeptValue;
        };
        // checkedHandle runs before the kept answers are consulted, on every call. The answer key
        // says nothing of rights, so without this a handle lacking KEY_QUERY_VALUE could get an
        // answer that another handle had fetched. The view is passed as false because a value
        // depends on the key ids alone.
        Found found = isPredefined(hKey)
                          ? read()
                          : kept.get(answerKey('q', nullptr, checkedHandle(hKey, KEY_QUERY_VALUE)->ids, false,
                                               vkr::view(lpValueName)),
                                     read, worth);
        if (found.deleted)
            throw RegError{ERROR_KEY_DELETED};
        std::optional<Value>& value = found.value;
        if (!value)
            return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        // The type is reported before the size test, so a caller whose buffer is too small learns
        // it along with the needed size.
        if (lpType)
            *lpType = value->type;
        return copyData(value->data, lpData, lpcbData);
    });
}

VKR_API LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                             PVOID pvData, LPDWORD pcbData) {
    if ((pvData && !pcbData) || !(dwFlags & RRF_RT_ANY))
        return ERROR_INVALID_PARAMETER;
    // Asking for unexpanded strings only makes sense with RRF_NOEXPAND.
    if ((dwFlags & RRF_RT_ANY) == RRF_RT_REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND))
        return ERROR_INVALID_PARAMETER;
    // Taken before copyData overwrites the count with the needed size. For a 10-byte value and a
    // 4-byte buffer the count becomes 10, but zeroing on failure must clear just the caller's 4
    // bytes.
    const DWORD callerSize = pcbData ? *pcbData : 0;
    auto zero = [&] {
        if ((dwFlags & RRF_ZEROONFAILURE) && pvData && callerSize)
            std::memset(pvData, 0, callerSize);
    };
    LSTATUS rc = guarded([&] {
        std::optional<Value> value;
        int view = (dwFlags & RRF_SUBKEY_WOW6432KEY)   ? KEY_WOW64_32KEY
                   : (dwFlags & RRF_SUBKEY_WOW6464KEY) ? KEY_WOW64_64KEY
                                                       : 0;
        vkr::systemdb::transaction(false, [&](Database& db) {
            // The view flags concern the subkey path, so they are applied only when there is one.
            OpenKey key = resolveHandle(db, hkey, KEY_QUERY_VALUE, lpSubKey && *lpSubKey ? view : 0);
            if (lpSubKey && *lpSubKey) {
                // From here on the ids are those of the subkey, and the value lookup is the same
                // with and without a path.
                key.ids = openPath(db, key, vkr::view(lpSubKey));
                if (key.ids.empty())
                    throw RegError{ERROR_FILE_NOT_FOUND};
            }
            value = findValue(db, key.ids, vkr::view(lpValue));
        });
        if (!value)
            return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        DWORD type = value->type;
        std::vector<uint8_t> data = value->data;
        // Completed before the type filter and the size protocol, so the reported size includes
        // the added terminators. The stored value is not changed.
        if (isStringType(type))
            terminate(data, type);
        // Expansion changes the type as well. A caller that accepts just RRF_RT_REG_SZ therefore
        // gets an expandable string in expanded form, while with RRF_NOEXPAND it keeps its own
        // type and needs the matching flag.
        if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
            data = expandStrings(data);
            type = REG_SZ;
        }
        // An expanded string counts as REG_SZ.
        if (!(dwFlags & typeFlag(type)))
            return static_cast<LSTATUS>(ERROR_UNSUPPORTED_TYPE);
        if (pdwType)
            *pdwType = type;
        return copyData(data, static_cast<LPBYTE>(pvData), pcbData);
    });
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
        zero();
    else if (rc == ERROR_MORE_DATA && (dwFlags & RRF_ZEROONFAILURE) && pvData && callerSize)
        std::memset(pvData, 0, callerSize);
    return rc;
}

VKR_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                               DWORD cbData) {
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    // A name of 16383 characters is accepted and one of 16384 is refused.
    if (vkr::wideLength(lpValueName) > kMaxValueName)
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        vkr::systemdb::transaction(true, [&](Database& db) {
            OpenKey key = resolveHandle(db, hKey, KEY_SET_VALUE);
            // Through the merged classes view the value goes to the front key, the user's when it
            // exists. The machine's value stays and is hidden by the new one.
            int64_t id = key.ids.front();
            refuseInView(db, id);
            std::u16string name(vkr::view(lpValueName));
            // The name keeps the spelling of its first write; the value keeps its place in the order.
            Statement s(db.handle(),
                        "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?,?,?,?,?) "
                        "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
            s.bind(1, id)
                .bind(2, name)
                .bind(3, vkr::systemdb::fold(name))
                .bind(4, static_cast<int64_t>(dwType));
            // The bytes are stored as given, without added terminators; RegGetValueW completes
            // strings when it reads them.
            s.bindBlob(5, lpData, cbData).run();
            touch(db, id);
        });
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

VKR_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return guarded([&] {
        bool removed = false;
        vkr::systemdb::transaction(true, [&](Database& db) {
            OpenKey key = resolveHandle(db, hKey, KEY_SET_VALUE);
            // Tries the keys in order and stops at the first one that had the value. In the merged
            // view a machine value of the same name stays and becomes visible.
            for (int64_t id : key.ids) {
                refuseInView(db, id);
                Statement s(db.handle(), "DELETE FROM reg_values WHERE key=? AND fold=?");
                s.bind(1, id).bind(2, vkr::systemdb::fold(vkr::view(lpValueName))).run();
                // Has to be read straight after the DELETE, because the UPDATE in touch sets the
                // count anew.
                if (db.changes() > 0) {
                    removed = true;
                    touch(db, id);
                    break;
                }
            }
        });
        return static_cast<LSTATUS>(removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    });
}

VKR_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    return deleteKeyImpl(hKey, lpSubKey, 0);
}

VKR_API LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD) {
    return deleteKeyImpl(hKey, lpSubKey, viewOf(samDesired));
}

VKR_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return guarded([&] {
        vkr::systemdb::transaction(true, [&](Database& db) {
            OpenKey base = resolveHandle(db, hKey, 0);
            // Unlike RegDeleteKeyW this handles the keys of both trees in the merged view. They
            // share one transaction, so a refusal for the second key also undoes the work on the
            // first.
            std::vector<int64_t> targets = base.ids;
            bool self = !lpSubKey || !*lpSubKey;
            if (!self) {
                targets = openPath(db, base, vkr::view(lpSubKey));
                if (targets.empty())
                    throw RegError{ERROR_FILE_NOT_FOUND};
            }
            for (int64_t id : targets) {
                // A hive may be emptied below its first level, never removed or wiped whole.
                if (isHiveRoot(db, id))
                    throw RegError{ERROR_ACCESS_DENIED};
                refuseInView(db, id, true);
                // Without a subkey the key itself stays and loses its values and subkeys.
                const char* tree = "WITH RECURSIVE t(id) AS (SELECT ? UNION ALL SELECT k.id FROM reg_keys k "
                                   "JOIN t ON k.parent=t.id) ";
                // Values go before keys, because the tree is found through the parent links in
                // reg_keys. Once those rows are gone, the values could not be traced any more.
                std::string values =
                    std::string(tree) + "DELETE FROM reg_values WHERE key IN (SELECT id FROM t)";
                // ?1 refers to the same parameter as the ? that starts the recursion, so a single
                // bind supplies both. It spares the starting key when no subkey was named.
                std::string keys = std::string(tree) + "DELETE FROM reg_keys WHERE id IN (SELECT id FROM t)" +
                                   (self ? " AND id<>?1" : "");
                Statement(db.handle(), values).bind(1, id).run();
                Statement(db.handle(), keys).bind(1, id).run();
                if (self)
                    touch(db, id);
            }
        });
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

VKR_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                              LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        std::optional<SubKey> found;
        vkr::systemdb::transaction(false, [&](Database& db) {
            OpenKey key = resolveHandle(db, hKey, KEY_ENUMERATE_SUB_KEYS);
            found = subKeyAt(db, key.ids, dwIndex);
        });
        // An index past the last subkey ends the caller's loop. As positions are worked out anew
        // on each call, deleting subkeys while counting up shifts the ones that follow.
        if (!found)
            return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
        const SubKey& k = *found;
        LSTATUS rc = copyName(k.name, lpName, lpcchName);
        if (rc != ERROR_SUCCESS)
            return rc;
        // The class is copied after the name, so a class buffer that is too small fails the call
        // with the name already delivered. The time is set only when both fitted.
        if (lpClass) {
            rc = copyName(k.cls, lpClass, lpcchClass);
            if (rc != ERROR_SUCCESS)
                return rc;
        }
        setFileTime(lpftLastWriteTime, k.written);
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

VKR_API LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        std::optional<Value> found;
        vkr::systemdb::transaction(false, [&](Database& db) {
            OpenKey key = resolveHandle(db, hKey, KEY_QUERY_VALUE);
            found = valueAt(db, key.ids, dwIndex);
        });
        if (!found)
            return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
        const Value& v = *found;
        // The data part is carried out even when the name does not fit, so the type and the needed
        // data size are still reported. The name's error is then the one returned.
        LSTATUS nameRc = copyName(v.name, lpValueName, lpcchValueName);
        if (lpType)
            *lpType = v.type;
        LSTATUS dataRc = copyData(v.data, lpData, lpcbData);
        return nameRc != ERROR_SUCCESS ? nameRc : dataRc;
    });
}

VKR_API LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                 LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                 LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                 LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        std::vector<SubKey> keys;
        std::vector<Value> values;
        std::u16string cls;
        int64_t written = 0;
        size_t securitySize = 0;
        vkr::systemdb::transaction(false, [&](Database& db) {
            OpenKey key = resolveHandle(db, hKey, KEY_QUERY_VALUE);
            keys = listSubKeys(db, key.ids);
            values = listValues(db, key.ids);
            Statement s(db.handle(), "SELECT class, written FROM reg_keys WHERE id=?");
            // In the merged view the class, write time and security are those of the front key,
            // while the counts cover both trees without duplicates.
            s.bind(1, key.ids.front());
            if (s.step()) {
                cls = s.wide(0);
                written = s.integer(1);
            }
            securitySize = storedSecurity(db, key.ids.front()).size();
        });
        // The class is dealt with first, and if it does not fit the call returns before the counts
        // are written. The needed length is reported without the terminator, also when just the
        // length is asked for.
        if (lpClass) {
            LSTATUS rc = copyName(cls, lpClass, lpcchClass);
            if (rc != ERROR_SUCCESS) {
                if (lpcchClass)
                    *lpcchClass = static_cast<DWORD>(cls.size());
                return rc;
            }
        } else if (lpcchClass) {
            *lpcchClass = static_cast<DWORD>(cls.size());
        }
        // Name and class maxima are in characters without a terminator, the data maximum is in
        // bytes. Callers sizing a name buffer add one: a longest name of 4 needs room for 5. A key
        // with no entries gives zeros.
        size_t maxKey = 0, maxClass = 0, maxName = 0, maxData = 0;
        for (const auto& k : keys) {
            maxKey = std::max(maxKey, k.name.size());
            maxClass = std::max(maxClass, k.cls.size());
        }
        for (const auto& v : values) {
            maxName = std::max(maxName, v.name.size());
            maxData = std::max(maxData, v.data.size());
        }
        if (lpcSubKeys)
            *lpcSubKeys = static_cast<DWORD>(keys.size());
        if (lpcbMaxSubKeyLen)
            *lpcbMaxSubKeyLen = static_cast<DWORD>(maxKey);
        if (lpcbMaxClassLen)
            *lpcbMaxClassLen = static_cast<DWORD>(maxClass);
        if (lpcValues)
            *lpcValues = static_cast<DWORD>(values.size());
        if (lpcbMaxValueNameLen)
            *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
        if (lpcbMaxValueLen)
            *lpcbMaxValueLen = static_cast<DWORD>(maxData);
        if (lpcbSecurityDescriptor)
            *lpcbSecurityDescriptor = static_cast<DWORD>(securitySize);
        setFileTime(lpftLastWriteTime, written);
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

VKR_API LSTATUS RegFlushKey(HKEY hKey) {
    return guarded([&] {
        // Every change is committed when its call returns; flushing only checks the handle.
        vkr::systemdb::transaction(false, [&](Database& db) { resolveHandle(db, hKey, 0); });
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

VKR_API LSTATUS RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                                  PSECURITY_DESCRIPTOR pSecurityDescriptor, LPDWORD lpcbSecurityDescriptor) {
    if (!lpcbSecurityDescriptor)
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        std::vector<uint8_t> stored;
        vkr::systemdb::transaction(false, [&](Database& db) {
            OpenKey key = resolveHandle(db, hKey, 0);
            stored = storedSecurity(db, key.ids.front());
        });
        // The stored descriptor is taken apart and rebuilt with the requested parts alone, so the
        // size depends on the request and is at least the 20-byte head.
        std::vector<uint8_t> out = selfRelative(partsFromDescriptor(stored.data()), SecurityInformation);
        // Asking with a null buffer is the way to learn the size, and it gives
        // ERROR_INSUFFICIENT_BUFFER rather than success.
        if (!pSecurityDescriptor || *lpcbSecurityDescriptor < out.size()) {
            *lpcbSecurityDescriptor = static_cast<DWORD>(out.size());
            return static_cast<LSTATUS>(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(pSecurityDescriptor, out.data(), out.size());
        *lpcbSecurityDescriptor = static_cast<DWORD>(out.size());
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

VKR_API LSTATUS RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                                  PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    if (!pSecurityDescriptor)
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        // Parsed before the transaction, so a malformed descriptor fails without touching the
        // database.
        SecurityParts given = partsFromDescriptor(pSecurityDescriptor);
        vkr::systemdb::transaction(true, [&](Database& db) {
            OpenKey key = resolveHandle(db, hKey, 0);
            int64_t id = key.ids.front();
            refuseInView(db, id);
            std::vector<uint8_t> stored = storedSecurity(db, id);
            // Starts from what is stored, so parts that SecurityInformation does not name keep
            // their old content.
            SecurityParts merged = partsFromDescriptor(stored.data());
            if (SecurityInformation & OWNER_SECURITY_INFORMATION)
                merged.owner = given.owner;
            if (SecurityInformation & GROUP_SECURITY_INFORMATION)
                merged.group = given.group;
            // The list and its present bit are replaced together. A descriptor with the bit set
            // and no list stores a null DACL, and one without the bit removes the DACL.
            if (SecurityInformation & DACL_SECURITY_INFORMATION) {
                merged.dacl = given.dacl;
                merged.control = static_cast<WORD>((merged.control & ~SE_DACL_PRESENT) |
                                                   (given.control & SE_DACL_PRESENT));
            }
            if (SecurityInformation & SACL_SECURITY_INFORMATION) {
                merged.sacl = given.sacl;
                merged.control = static_cast<WORD>((merged.control & ~SE_SACL_PRESENT) |
                                                   (given.control & SE_SACL_PRESENT));
            }
            std::vector<uint8_t> blob = selfRelative(merged, kAllParts);
            Statement s(db.handle(), "UPDATE reg_keys SET security=? WHERE id=?");
            s.bindBlob(1, blob.data(), blob.size()).bind(2, id).run();
        });
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

namespace {

// Text values in the ANSI code page, each string with its terminator, as the narrow readers expect.
bool isText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Null and an empty string both come out empty here, so callers test the original pointer to pass
// null on to the wide call.
std::u16string wideOf(LPCSTR text) {
    return text ? vkr::ansiToWide(text) : std::u16string();
}

// A stored value's bytes as a narrow reader sees them.
void narrowData(DWORD type, std::vector<BYTE>& raw) {
    if (!isText(type))
        return;
    // Counts whole UTF-16 units, so an odd last byte is dropped: 5 bytes give 2 characters. Data
    // that is not text has been left as it is above.
    std::u16string text(raw.size() / 2, u'\0');
    std::memcpy(text.data(), raw.data(), text.size() * 2);
    std::string narrow = vkr::wideToAnsi(text);
    raw.assign(narrow.begin(), narrow.end());
}

// The size protocol of the narrow readers over converted bytes.
LSTATUS deliverNarrow(const std::vector<BYTE>& raw, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpcbData)
        return ERROR_SUCCESS;
    // The buffer size is saved first, because the count is overwritten with the needed size
    // whether or not the data fits.
    const DWORD available = *lpcbData;
    *lpcbData = static_cast<DWORD>(raw.size());
    if (!lpData)
        return ERROR_SUCCESS;
    if (available < raw.size())
        return ERROR_MORE_DATA;
    std::memcpy(lpData, raw.data(), raw.size());
    return ERROR_SUCCESS;
}

// A name in the ANSI code page; the count without the terminator, the same protocol as the wide names.
LSTATUS copyNarrowName(std::u16string_view name, LPSTR out, LPDWORD cch) {
    if (!cch)
        return ERROR_INVALID_PARAMETER;
    std::string narrow = vkr::wideToAnsi(name);
    // The test uses the converted length, which can differ from the number of wide characters. On
    // failure the count is left as it was.
    if (!out || *cch < narrow.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(out, narrow.data(), narrow.size());
    out[narrow.size()] = 0;
    *cch = static_cast<DWORD>(narrow.size());
    return ERROR_SUCCESS;
}

// Reads one value by its wide name into narrow bytes.
LSTATUS readNarrow(HKEY hKey, LPCWSTR name, DWORD& type, std::vector<BYTE>& raw) {
    // Asks for the size and then for the data. If the value grows in between, the second call
    // returns ERROR_MORE_DATA, which goes to the caller; if it shrinks, the second resize drops
    // the surplus.
    DWORD size = 0;
    LSTATUS rc = RegQueryValueExW(hKey, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    raw.resize(size);
    rc = RegQueryValueExW(hKey, name, nullptr, &type, raw.data(), &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    raw.resize(size);
    narrowData(type, raw);
    return ERROR_SUCCESS;
}

// The longest value name, 16383 characters, plus its terminator.
constexpr DWORD kLongestName = 16384; // value names; key names are shorter

} // namespace

VKR_API LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                              PHKEY phkResult) {
    try {
        // Only the conversion can throw here, since the wide call turns its own failures into
        // codes.
        std::u16string sub = lpSubKey ? vkr::ansiToWide(lpSubKey) : std::u16string();
        return RegOpenKeyExW(hKey, lpSubKey ? sub.c_str() : nullptr, ulOptions, samDesired, phkResult);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

VKR_API LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                 LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    try {
        std::u16string name = wideOf(lpValueName);
        DWORD type = 0;
        std::vector<BYTE> raw;
        // The whole value is read even when the caller asks just for its size, because the narrow
        // size is known only after the conversion.
        LSTATUS rc = readNarrow(hKey, lpValueName ? name.c_str() : nullptr, type, raw);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (lpType)
            *lpType = type;
        return deliverNarrow(raw, lpData, lpcbData);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

VKR_API LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                PHKEY phkResult, LPDWORD lpdwDisposition) {
    try {
        std::u16string sub = wideOf(lpSubKey), cls = wideOf(lpClass);
        return RegCreateKeyExW(hKey, lpSubKey ? sub.c_str() : nullptr, Reserved,
                               lpClass ? cls.data() : nullptr, dwOptions, samDesired, lpSecurityAttributes,
                               phkResult, lpdwDisposition);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

VKR_API LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    try {
        std::u16string sub = wideOf(lpSubKey);
        // A null subkey stays null, so that the wide call refuses it instead of taking it as an
        // empty path.
        return RegDeleteKeyW(hKey, lpSubKey ? sub.c_str() : nullptr);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

VKR_API LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    try {
        std::u16string name = wideOf(lpValueName);
        return RegDeleteValueW(hKey, lpValueName ? name.c_str() : nullptr);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Text data is taken in the ANSI code page and stored wide, with the terminators the wide writer adds.
VKR_API LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                               const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    try {
        std::u16string name = wideOf(lpValueName);
        LPCWSTR wideName = lpValueName ? name.c_str() : nullptr;
        // Data of other types has no characters to convert and goes on byte for byte, as does a
        // call without data.
        if (!isText(dwType) || !lpData)
            return RegSetValueExW(hKey, wideName, Reserved, dwType, lpData, cbData);
        // The length comes from cbData and not from a terminator, so the separators inside a
        // REG_MULTI_SZ are part of the text. In a single-byte code page the 6 bytes of hello with
        // its terminator become 6 characters, stored as 12 bytes.
        std::u16string text =
            vkr::ansiToWide(std::string_view(reinterpret_cast<const char*>(lpData), size_t(cbData)));
        return RegSetValueExW(hKey, wideName, Reserved, dwType, reinterpret_cast<const BYTE*>(text.data()),
                              static_cast<DWORD>(text.size() * 2));
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

VKR_API LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                              LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    try {
        // The wide call writes into buffers of full size, so whether the caller's buffer is large
        // enough is decided after the conversion, on the narrow length.
        std::u16string name(kLongestName, u'\0'), cls(kLongestName, u'\0');
        DWORD nameSize = kLongestName, classSize = kLongestName;
        FILETIME written{};
        LSTATUS rc = RegEnumKeyExW(hKey, dwIndex, name.data(), &nameSize, nullptr,
                                   lpClass ? cls.data() : nullptr, lpClass ? &classSize : nullptr, &written);
        if (rc != ERROR_SUCCESS)
            return rc;
        rc = copyNarrowName(std::u16string_view(name.data(), nameSize), lpName, lpcchName);
        if (rc == ERROR_SUCCESS && lpClass)
            rc = copyNarrowName(std::u16string_view(cls.data(), classSize), lpClass, lpcchClass);
        // The time goes through a local and reaches the caller only once the name and class have
        // fitted.
        if (rc == ERROR_SUCCESS && lpftLastWriteTime)
            *lpftLastWriteTime = written;
        return rc;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

VKR_API LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    try {
        std::u16string name(kLongestName, u'\0');
        DWORD nameSize = kLongestName;
        // Gets the name by index and then the value by that name, in separate reads. If the value
        // is deleted in between, the result is ERROR_FILE_NOT_FOUND. In the merged view both steps
        // prefer the user's value, so they agree.
        LSTATUS rc = RegEnumValueW(hKey, dwIndex, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            return rc;
        name.resize(nameSize);
        DWORD type = 0;
        std::vector<BYTE> raw;
        rc = readNarrow(hKey, name.c_str(), type, raw);
        if (rc != ERROR_SUCCESS)
            return rc;
        LSTATUS nameRc = copyNarrowName(name, lpValueName, lpcchValueName);
        if (lpType)
            *lpType = type;
        // As in the wide form, the data is delivered or sized even when the name does not fit, and
        // the name's error comes first.
        LSTATUS dataRc = deliverNarrow(raw, lpData, lpcbData);
        return nameRc != ERROR_SUCCESS ? nameRc : dataRc;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// The counts are those of the wide forms; the class comes in the ANSI code page.
VKR_API LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                 LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                 LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                 LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    try {
        std::u16string cls(kLongestName, u'\0');
        DWORD classSize = kLongestName;
        // The class is fetched into a local buffer even when the caller does not want it; the
        // counts go directly to the caller's pointers.
        LSTATUS rc = RegQueryInfoKeyW(hKey, cls.data(), &classSize, nullptr, lpcSubKeys, lpcbMaxSubKeyLen,
                                      lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen,
                                      lpcbSecurityDescriptor, lpftLastWriteTime);
        if (rc != ERROR_SUCCESS || !lpClass)
            return rc;
        return copyNarrowName(std::u16string_view(cls.data(), classSize), lpClass, lpcchClass);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

namespace vkr::registry {

// The resize fills with zeros and the copy leaves the last two bytes alone, which gives the
// terminator. Three characters make 8 bytes.
ViewValue textValue(std::u16string_view name, std::u16string_view text) {
    ViewValue v{std::u16string(name), REG_SZ, {}};
    v.data.resize((text.size() + 1) * 2);
    std::memcpy(v.data.data(), text.data(), text.size() * 2);
    return v;
}

// The four bytes are stored in the machine's own byte order.
ViewValue dwordValue(std::u16string_view name, DWORD value) {
    ViewValue v{std::u16string(name), REG_DWORD, std::vector<uint8_t>(4)};
    std::memcpy(v.data.data(), &value, 4);
    return v;
}

namespace {

// Brings a view in line with the given keys: it makes the root path, removes keys that are no
// longer listed, then adds or updates the rest. Kept keys retain their ids, so handles open on
// them go on working. It writes to the tables directly and so is not subject to refuseInView.
template <size_t N>
void writeView(Database& db, const std::u16string_view (&path)[N], const std::vector<ViewKey>& keys) {
    int64_t root = kMachineRoot;
    for (auto p : path)
        root = createChild(db, root, p, u"", nullptr, nullptr);
    // Keys no longer in the spooler's tables go, with everything below them.
    Statement kids(db.handle(), "SELECT id, fold FROM reg_keys WHERE parent=?");
    kids.bind(1, root);
    // Collected first and deleted afterwards, so rows do not vanish from the table while the query
    // is still stepping through it.
    std::vector<int64_t> stale;
    while (kids.step()) {
        std::string fold = kids.text(1);
        bool keep = std::any_of(keys.begin(), keys.end(),
                                [&](const ViewKey& k) { return vkr::systemdb::fold(k.name) == fold; });
        if (!keep)
            stale.push_back(kids.integer(0));
    }
    // Ends the query before the deletions below change the table it reads.
    kids.reset();
    const char* tree =
        "WITH RECURSIVE t(id) AS (SELECT ? UNION ALL SELECT k.id FROM reg_keys k JOIN t ON k.parent=t.id) ";
    for (int64_t id : stale) {
        // The values have to go first, since the tree can be found only while its key rows exist.
        Statement(db.handle(), std::string(tree) + "DELETE FROM reg_values WHERE key IN (SELECT id FROM t)")
            .bind(1, id)
            .run();
        Statement(db.handle(), std::string(tree) + "DELETE FROM reg_keys WHERE id IN (SELECT id FROM t)")
            .bind(1, id)
            .run();
    }
    for (const ViewKey& k : keys) {
        int64_t id = createChild(db, root, k.name, u"", nullptr, nullptr);
        for (const ViewValue& v : k.values) {
            // A value that exists already keeps its row and so its place in the enumeration order;
            // its type and data are replaced.
            Statement s(db.handle(),
                        "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?,?,?,?,?) "
                        "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
            s.bind(1, id)
                .bind(2, v.name)
                .bind(3, vkr::systemdb::fold(v.name))
                .bind(4, static_cast<int64_t>(v.type));
            s.bindBlob(5, v.data.data(), v.data.size()).run();
        }
    }
}

} // namespace

// Uses the caller's Database and starts no transaction of its own, so the two views change
// together only if the caller has one open. An empty list clears the view but leaves its root key.
void writeSpoolerViews(Database& db, const std::vector<ViewKey>& printers,
                       const std::vector<ViewKey>& ports) {
    writeView(db, kPrintersView, printers);
    writeView(db, kPortsView, ports);
}

} // namespace vkr::registry
