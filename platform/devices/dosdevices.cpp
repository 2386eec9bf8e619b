// DOS device names: the nodes in <machine>/dev/ and the machine's alias table, where definitions are
// pushed and popped per name (the newest first), shared by every process of the machine.
#include "devices/dosdevices.h"
#include "devices/device_object.h"
#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vkr::devices {

namespace {

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool sameName(const std::string& a, const std::string& b) {
    return upper(a) == upper(b);
}

// The permitted characters leave out tab, newline and slashes, so a name can neither break the
// table's line format nor act as a path with several parts.
bool validName(const std::string& s) {
    if (s.empty() || s.size() > 64)
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
               c == '-' || c == '$' || c == '.';
    });
}

fs::path tablePath() {
    return machine::root() / "run" / "dosdevices";
}

struct Entry {
    std::string name, target;
};

// Reads one definition per line, name and target split at the first tab. Lines without a tab or
// with an invalid name are skipped, so the next save also drops them from the file.
std::vector<Entry> parse(const std::string& text) {
    std::vector<Entry> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        size_t tab = line.find('\t');
        if (tab != std::string::npos && validName(line.substr(0, tab)))
            out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

// The table under an exclusive lock for a change, or a shared one for a look.
class Table {
public:
    // The lock is taken before reading and held until the destructor, so reading, changing and
    // saving form one step for other processes that use this class. A look does not create the
    // table file; if there is none, entries stays empty and ok() is false.
    explicit Table(bool change) {
        std::error_code ec;
        fs::create_directories(tablePath().parent_path(), ec);
        fd_ = ::open(tablePath().c_str(), (change ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        ::flock(fd_, change ? LOCK_EX : LOCK_SH);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0 && text.size() < (1u << 20))
            text.append(buf, static_cast<size_t>(n));
        entries = parse(text);
    }
    // Closing the descriptor also releases the lock, so no separate unlock is needed.
    ~Table() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Needs a table opened for a change, since a look has a read-only descriptor. The file is
    // rewritten in place rather than replaced, so that the locked file stays the one other
    // processes open.
    bool save() {
        std::string text;
        for (const auto& e : entries)
            text += e.name + "\t" + e.target + "\n";
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
            return false;
        return ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    std::vector<Entry> entries; // oldest first

private:
    int fd_ = -1;
};

// The names of the nodes in <machine>/dev/ (the bus folder is not one).
std::vector<std::string> nodeNames() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(machine::root() / "dev", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name != "usb" && validName(name) && name[0] != '.')
            out.push_back(name);
    }
    return out;
}

// Compares against the directory listing instead of asking for the path, because device names
// ignore case while the host's file system may not.
bool nodeExists(const std::string& name) {
    for (const auto& n : nodeNames())
        if (sameName(n, name))
            return true;
    return false;
}

} // namespace

std::vector<std::string> dosTargets(const std::string& name) {
    std::vector<std::string> out;
    if (!validName(name))
        return out;
    {
        // The inner block ends the shared lock before the node directory is searched.
        Table t(false);
        for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it)
            if (sameName(it->name, name))
                out.push_back(it->target);
    }
    if (nodeExists(name))
        out.push_back("\\Device\\" + name);
    return out;
}

std::vector<std::string> dosNames() {
    std::vector<std::string> names = nodeNames();
    Table t(false);
    for (const auto& e : t.entries)
        names.push_back(e.name);
    // Names that differ only in case are listed once. After sorting, the first spelling is kept,
    // and capitals sort before small letters, so COM1 wins over com1.
    std::set<std::string> seen;
    std::vector<std::string> out;
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
        if (seen.insert(upper(n)).second)
            out.push_back(n);
    return out;
}

bool defineDosDevice(DWORD flags, const std::string& name, const std::string* target) {
    if (!validName(name) || (flags & ~(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION |
                                       DDD_EXACT_MATCH_ON_REMOVE | DDD_NO_BROADCAST_SYSTEM)))
        return fail(ERROR_INVALID_PARAMETER);
    std::string full;
    if (target) {
        // Tab and line ends are refused because they separate the fields and entries of the table
        // file.
        if (target->empty() || target->size() > 1024 || target->find_first_of("\t\n\r") != std::string::npos)
            return fail(ERROR_INVALID_PARAMETER);
        full = (flags & DDD_RAW_TARGET_PATH) ? *target : "\\??\\" + *target;
    }
    Table t(true);
    if (!t.ok())
        return fail(ERROR_ACCESS_DENIED);
    if (flags & DDD_REMOVE_DEFINITION) {
        // Searches from the newest definition and removes one at most, which brings the previous
        // definition of that name back into force.
        for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it) {
            if (!sameName(it->name, name))
                continue;
            bool match = !target || ((flags & DDD_EXACT_MATCH_ON_REMOVE)
                                         ? it->target == full
                                         : it->target.compare(0, full.size(), full) == 0);
            if (match) {
                // The base() of a reverse iterator points one past its element, so it is advanced
                // once first to erase the entry just matched.
                t.entries.erase(std::next(it).base());
                return t.save() ? true : fail(ERROR_WRITE_FAULT);
            }
        }
        // Only table entries can be removed; a name that exists merely as a node ends here.
        return fail(ERROR_FILE_NOT_FOUND);
    }
    if (!target)
        return fail(ERROR_INVALID_PARAMETER);
    // Repeated definitions are kept as separate entries, and each needs its own removal.
    t.entries.push_back({name, full});
    return t.save() ? true : fail(ERROR_WRITE_FAULT);
}

} // namespace vkr::devices

using namespace vkr;
using namespace vkr::devices;

namespace {

// Writes the multi-string (each text ended, one more end after the last) into out of room characters.
template <class Char, class Convert>
DWORD putList(const std::vector<std::string>& items, Char* out, DWORD room, Convert convert) {
    std::basic_string<Char> all;
    for (const auto& i : items) {
        all += convert(i);
        all += Char(0);
    }
    all += Char(0);
    // All or nothing: a short buffer gets no partial list. The items "AB" and "C" need 6
    // characters, 3 and 2 with their ends plus the final one, and that total is also the return
    // value.
    if (!out || all.size() > room) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(all.begin(), all.end(), out);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(all.size());
}

// Without a name it lists the names and succeeds even if there are none; with a name, an empty
// result is an error. The answer is the Win32 error, 0 for success.
DWORD query(const std::string* name, std::vector<std::string>& items) {
    if (!name) {
        items = dosNames();
        return 0;
    }
    items = dosTargets(*name);
    return items.empty() ? ERROR_FILE_NOT_FOUND : 0;
}

} // namespace

VKR_API DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    std::string name = lpDeviceName ? lpDeviceName : "";
    std::vector<std::string> items;
    if (DWORD e = query(lpDeviceName ? &name : nullptr, items)) {
        SetLastError(e);
        return 0;
    }
    return putList<char>(items, lpTargetPath, ucchMax,
                         [](const std::string& s) { return wideToAnsi(std::u16string(s.begin(), s.end())); });
}

VKR_API DWORD QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax) {
    std::string name = lpDeviceName ? toUtf8(lpDeviceName) : "";
    std::vector<std::string> items;
    if (DWORD e = query(lpDeviceName ? &name : nullptr, items)) {
        SetLastError(e);
        return 0;
    }
    return putList<char16_t>(items, lpTargetPath, ucchMax, [](const std::string& s) { return toUtf16(s); });
}

VKR_API BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath) {
    if (!lpDeviceName)
        return fail(ERROR_INVALID_PARAMETER);
    std::string target = lpTargetPath ? toUtf8(ansiToWide(lpTargetPath)) : "";
    // A null target stays distinct from an empty one: null is accepted for a removal, while an
    // empty string is refused.
    return defineDosDevice(dwFlags, toUtf8(ansiToWide(lpDeviceName)), lpTargetPath ? &target : nullptr);
}

VKR_API BOOL DefineDosDeviceW(DWORD dwFlags, LPCWSTR lpDeviceName, LPCWSTR lpTargetPath) {
    if (!lpDeviceName)
        return fail(ERROR_INVALID_PARAMETER);
    std::string target = lpTargetPath ? toUtf8(lpTargetPath) : "";
    return defineDosDevice(dwFlags, toUtf8(lpDeviceName), lpTargetPath ? &target : nullptr);
}
