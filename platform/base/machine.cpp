#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <ctime>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vkr::machine {

namespace {

std::mutex settingsLock;
struct SettingsCache {
    fs::path file;
    fs::file_time_type stamp{};
    bool present = false;
    std::map<std::string, std::string> values;
};
SettingsCache cache;

std::string envName(std::string_view key) {
    std::string name = "VKR_";
    for (char c : key)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::map<std::string, std::string> readSettings(const fs::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

bool isSep(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool isDriveLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Applies the components of rest to parts: "." stays, ".." drops the last name but never one of the
// fixed prefix, other names lose trailing dots and spaces as on Windows. hostNames keeps names as they
// are (host file systems allow trailing dots).
void applyComponents(std::vector<std::u16string>& parts, std::u16string_view rest, bool hostNames) {
    std::u16string cur;
    auto flush = [&] {
        if (cur.empty() || cur == u".") {
        } else if (cur == u"..") {
            if (!parts.empty())
                parts.pop_back();
        } else {
            if (!hostNames)
                while (!cur.empty() && (cur.back() == u'.' || cur.back() == u' '))
                    cur.pop_back();
            if (!cur.empty())
                parts.push_back(cur);
        }
        cur.clear();
    };
    for (char16_t c : rest) {
        if (isSep(c) || (hostNames && c == u'/'))
            flush();
        else
            cur += c;
    }
    flush();
}

// A full path split into its fixed prefix ("C:", "\\server\share", "\\.", or "" for a host path) and
// its names below it.
struct Split {
    enum Kind { Host, Drive, Unc, Device } kind = Drive;
    std::u16string prefix;
    std::vector<std::u16string> names;
    bool trailing = false;
};

std::u16string currentDirectory() {
    std::error_code ec;
    std::u16string cwd = windowsPath(fs::current_path(ec));
    // A current folder that is gone (or unreadable) leaves relative names at the root of drive C.
    bool absolute = (!cwd.empty() && isSep(cwd[0])) || (cwd.size() >= 2 && cwd[1] == u':');
    return absolute ? cwd : u"C:\\";
}

Split splitFull(std::u16string_view p) {
    Split s;
    s.trailing = !p.empty() && isSep(p.back());
    if (!p.empty() && p[0] == u'/' && !(p.size() >= 2 && p[1] == u'/')) {
        s.kind = Split::Host;
        applyComponents(s.names, p, true);
        return s;
    }
    if (p.size() >= 4 && isSep(p[0]) && isSep(p[1]) && (p[2] == u'?' || p[2] == u'.') && isSep(p[3])) {
        std::u16string_view rest = p.substr(4);
        if (p[2] == u'?' || (rest.size() >= 2 && rest[1] == u':' && isDriveLetter(rest[0]))) {
            if (rest.size() >= 4 && equalsNoCase(rest.substr(0, 3), u"UNC") && isSep(rest[3]))
                return splitFull(std::u16string(u"\\\\") + std::u16string(rest.substr(4)));
            if (rest.size() >= 2 && rest[1] == u':' && isDriveLetter(rest[0]))
                return splitFull(rest);
        }
        s.kind = Split::Device;
        s.prefix = u"\\\\.";
        applyComponents(s.names, rest, false);
        return s;
    }
    if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
        // "\\server\share" is fixed; ".." below it never climbs out of the share.
        std::u16string_view tail = p.substr(2);
        s.kind = Split::Unc;
        s.prefix = u"\\";
        for (int i = 0; i < 2; ++i) {
            while (!tail.empty() && isSep(tail[0]))
                tail.remove_prefix(1);
            size_t end = 0;
            while (end < tail.size() && !isSep(tail[end]))
                ++end;
            if (end)
                s.prefix += u"\\" + std::u16string(tail.substr(0, end));
            tail.remove_prefix(end);
        }
        applyComponents(s.names, tail, false);
        return s;
    }
    if (p.size() >= 2 && p[1] == u':' && isDriveLetter(p[0])) {
        std::u16string_view rest = p.substr(2);
        if (rest.empty() || !isSep(rest[0])) {
            // Drive-relative: from the current folder when it is on that drive, else from its root.
            std::u16string cwd = currentDirectory();
            if (cwd.size() >= 2 && cwd[1] == u':' && lowerChar(cwd[0]) == lowerChar(p[0]))
                return splitFull(rest.empty() ? cwd : cwd + u"\\" + std::u16string(rest));
        }
        s.kind = Split::Drive;
        s.prefix = std::u16string(1, upperChar(p[0])) + u":";
        applyComponents(s.names, rest, false);
        return s;
    }
    std::u16string cwd = currentDirectory();
    if (!p.empty() && isSep(p[0])) {
        // Rooted: the root of the current drive or share; drive C when the current folder is a host one.
        Split base = splitFull(cwd);
        if (base.kind == Split::Host || base.kind == Split::Device) {
            base.kind = Split::Drive;
            base.prefix = u"C:";
        }
        base.names.clear();
        base.trailing = s.trailing;
        applyComponents(base.names, p, false);
        return base;
    }
    Split base = splitFull(cwd);
    base.trailing = s.trailing || (p.empty() && base.trailing);
    applyComponents(base.names, p, base.kind == Split::Host);
    return base;
}

std::u16string joinFull(const Split& s) {
    if (s.kind == Split::Host) {
        std::u16string out;
        for (const auto& n : s.names)
            out += u"/" + n;
        if (out.empty() || s.trailing)
            out += u"/";
        return out;
    }
    std::u16string out = s.prefix;
    for (const auto& n : s.names)
        out += u"\\" + n;
    if (s.names.empty() ? s.kind != Split::Unc || s.trailing : s.trailing)
        out += u"\\";
    return out;
}

// The names of the folders searched without regard to case, in the order a scan gives them, kept while
// a folder is unchanged: Windows paths name folders such as spool\DRIVERS in another case than they have
// here, and every such name would scan its folder again. The folder's status-change time tells a change
// (no program can set it back); a folder is kept only once it has not changed for a while, so that a
// change within one tick of the file system's clock still shows as a change.
struct FolderNames {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    std::vector<std::string> names;
};

constexpr int64_t kStillNs = 200'000'000;

int64_t nanoseconds(const timespec& t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A folder as it was when its names were searched.
struct FolderStamp {
    std::string folder;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t changed = 0;
};

bool unchanged(const FolderStamp& f) {
    struct stat st {};
    return ::stat(f.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == f.device &&
           st.st_ino == f.inode && nanoseconds(st.st_ctim) == f.changed;
}

// The entry of `folder` whose name equals `part` without regard to case, or empty. `kept` receives the
// folder's stamp when its names were (or are now) kept, as a still folder's are.
std::string findNoCase(const fs::path& folder, const std::u16string& part, FolderStamp* kept_out) {
    static std::mutex lock;
    static std::map<std::string, FolderNames> kept;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    auto matching = [&](const std::vector<std::string>& names) {
        for (const std::string& n : names)
            if (equalsNoCase(toUtf16(n), part))
                return n;
        return std::string();
    };
    auto stamp = [&] {
        if (kept_out)
            *kept_out = FolderStamp{folder.native(), st.st_dev, st.st_ino, nanoseconds(st.st_ctim)};
    };
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = kept.find(folder.native());
        if (it != kept.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
            nanoseconds(it->second.changed) == nanoseconds(st.st_ctim)) {
            stamp();
            return matching(it->second.names);
        }
    }
    FolderNames f{st.st_dev, st.st_ino, st.st_ctim, {}};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        f.names.push_back(entry.path().filename().string());
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::string found = matching(f.names);
    struct stat after {};
    if (!ec && nanoseconds(now) - nanoseconds(st.st_ctim) > kStillNs && ::stat(folder.c_str(), &after) == 0 &&
        nanoseconds(after.st_ctim) == nanoseconds(st.st_ctim)) {
        stamp();
        std::lock_guard<std::mutex> g(lock);
        kept[folder.native()] = std::move(f);
    }
    return found;
}

// The last answers of walks that found every component, each with the folders it searched without
// regard to case. An answer stands while it is still there and those folders are unchanged: the names
// found as written are part of the answer, so they are still there, and an unchanged folder has neither
// gained the name as written nor lost or reordered the one matched. One status look-up for the answer and
// one for each searched folder instead of one for every component on the way.
struct Walk {
    fs::path result;
    std::vector<FolderStamp> searched;
};
constexpr size_t kWalksKept = 4096;

std::mutex walksLock;
std::map<std::string, Walk> walks;

bool standing(const Walk& w, struct stat* entry) {
    struct stat st {};
    if (::lstat(w.result.c_str(), &st) != 0)
        return false;
    if (entry)
        *entry = st;
    for (const FolderStamp& f : w.searched)
        if (!unchanged(f))
            return false;
    return true;
}

// Appends the components to base, matching each one without regard to case when it is not there as
// written. Once a folder is missing, the rest is appended as written.
// `entry`, when given, receives the status of the answer's own entry (links not followed) when the walk
// looked at it last, and `looked` tells whether it did.
fs::path resolve(fs::path base, const std::vector<std::u16string>& parts, struct stat* entry = nullptr,
                 bool* looked = nullptr) {
    if (looked)
        *looked = false;
    if (parts.empty())
        return base;
    std::string key = base.native();
    for (const auto& part : parts) {
        key += '\0';
        key += toUtf8(part);
    }
    Walk last;
    {
        std::lock_guard<std::mutex> g(walksLock);
        auto it = walks.find(key);
        if (it != walks.end())
            last = it->second;
    }
    if (!last.result.empty() && standing(last, entry)) {
        if (looked)
            *looked = entry != nullptr;
        return last.result;
    }
    Walk walk;
    bool searching = true, keep = true;
    for (const auto& part : parts) {
        std::string name = toUtf8(part);
        fs::path exact = base / name;
        std::error_code ec;
        if (searching && !fs::exists(fs::symlink_status(exact, ec))) {
            FolderStamp stamp;
            const std::string found = findNoCase(base, part, &stamp);
            if (!found.empty()) {
                exact = base / found;
                if (stamp.folder.empty())
                    keep = false; // a folder that changed just now may change again within a tick
                else
                    walk.searched.push_back(std::move(stamp));
            } else {
                searching = false;
            }
        }
        base = exact;
    }
    if (searching && keep) {
        walk.result = base;
        std::lock_guard<std::mutex> g(walksLock);
        if (walks.size() >= kWalksKept)
            walks.clear();
        walks[key] = std::move(walk);
    }
    return base;
}

} // namespace

fs::path root() {
    const char* env = std::getenv("VKR_MACHINE");
    if (env && *env)
        return fs::path(env);
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : "/tmp";
    }
    return fs::path(home) / ".local/share/vkr/machine";
}

void setRoot(const fs::path& newRoot) {
    setenv("VKR_MACHINE", newRoot.c_str(), 1);
}

void createLayout(const fs::path& r) {
    const std::string user = userName();
    const char* folders[] = {
        "c/Windows/System32/spool/drivers/x64/3",
        "c/Windows/System32/spool/drivers/W32X86/3",
        "c/Windows/System32/spool/drivers/color",
        "c/Windows/System32/spool/PRINTERS",
        "c/Windows/SysWOW64",
        "c/Windows/Fonts",
        "c/Windows/Temp",
        "c/Program Files/Common Files",
        "c/Program Files (x86)/Common Files",
        "c/ProgramData",
        "c/Users/Public/Documents",
        "run",
        "dev",
        "log",
    };
    for (const char* f : folders)
        fs::create_directories(r / f);
    fs::path profile = r / "c/Users" / user;
    for (const char* f : {"AppData/Local/Temp", "AppData/Roaming", "Documents", "Desktop"})
        fs::create_directories(profile / f);
    // Restrict the root to its owner: named objects and sockets of this machine live below it.
    std::error_code ec;
    fs::permissions(r, fs::perms::owner_all, fs::perm_options::replace, ec);
}

namespace {

// The settings file as it is now; the caller holds settingsLock.
const std::map<std::string, std::string>& currentSettings() {
    fs::path file = root() / "machine.conf";
    std::error_code ec;
    auto stamp = fs::last_write_time(file, ec);
    bool present = !ec;
    if (file != cache.file || present != cache.present || (present && stamp != cache.stamp)) {
        cache.file = file;
        cache.present = present;
        cache.stamp = stamp;
        cache.values = present ? readSettings(file) : std::map<std::string, std::string>{};
    }
    return cache.values;
}

} // namespace

std::string setting(std::string_view key, std::string_view fallback) {
    if (const char* env = std::getenv(envName(key).c_str()))
        return env;
    std::lock_guard guard(settingsLock);
    const auto& values = currentSettings();
    auto it = values.find(std::string(key));
    return it != values.end() ? it->second : std::string(fallback);
}

std::vector<std::string> settings(std::initializer_list<std::string_view> keys) {
    std::vector<std::string> out;
    std::vector<std::string_view> fromFile; // with an empty view where the environment answered
    for (std::string_view key : keys) {
        const char* env = std::getenv(envName(key).c_str());
        out.emplace_back(env ? env : "");
        fromFile.push_back(env ? std::string_view() : key);
    }
    std::lock_guard guard(settingsLock);
    const auto& values = currentSettings();
    for (size_t i = 0; i < out.size(); ++i)
        if (!fromFile[i].empty())
            if (auto it = values.find(std::string(fromFile[i])); it != values.end())
                out[i] = it->second;
    return out;
}

namespace {

// The setting's whole number within [least, product], else the product's value.
template <typename Number> Number boundedSetting(std::string_view key, Number product, Number least) {
    const std::string text = setting(key);
    Number n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && n >= least &&
                   n <= product
               ? n
               : product;
}

} // namespace

uint32_t millisecondsSetting(std::string_view key, uint32_t productMs, uint32_t leastMs) {
    return boundedSetting(key, productMs, leastMs);
}

uint64_t bytesSetting(std::string_view key, uint64_t productBytes, uint64_t leastBytes) {
    return boundedSetting(key, productBytes, leastBytes);
}

void setSetting(std::string_view key, std::string_view value) {
    fs::path file = root() / "machine.conf";
    std::lock_guard guard(settingsLock);
    auto values = readSettings(file);
    values[std::string(key)] = std::string(value);
    fs::create_directories(file.parent_path());
    fs::path tmp = file;
    tmp += ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& [k, v] : values)
            out << k << '=' << v << '\n';
    }
    fs::rename(tmp, file);
    cache.file.clear(); // next read reloads, even within the clock's resolution
}

std::string userName() {
    std::string configured = setting("user");
    if (!configured.empty())
        return configured;
    // The account's name, looked up once for each user id the process runs as.
    static std::mutex lock;
    static std::map<uid_t, std::string> names;
    const uid_t uid = getuid();
    std::lock_guard<std::mutex> g(lock);
    auto it = names.find(uid);
    if (it == names.end()) {
        const passwd* pw = getpwuid(uid);
        it = names.emplace(uid, pw && pw->pw_name && *pw->pw_name ? pw->pw_name : "user").first;
    }
    return it->second;
}

std::string computerName() {
    std::string configured = setting("computer");
    if (!configured.empty())
        return configured;
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0])
        return "VKR-PC";
    std::string name;
    for (char* p = buf; *p && *p != '.'; ++p)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return name.substr(0, 15); // NetBIOS names are at most 15 characters
}

std::u16string fullPath(std::u16string_view p) {
    return joinFull(splitFull(p));
}

fs::path hostPath(std::u16string_view p) {
    bool looked = false;
    return hostPath(p, nullptr, &looked);
}

fs::path hostPath(std::u16string_view p, struct stat* entry, bool* looked) {
    *looked = false;
    if (!p.empty() && p[0] == u'/' && !(p.size() >= 2 && p[1] == u'/'))
        return fs::path(toUtf8(p)); // a host path names the user's own file, as it is written
    Split s = splitFull(p);
    const fs::path r = root();
    switch (s.kind) {
    case Split::Host:
        return resolve(fs::path("/"), s.names, entry, looked); // a relative name below a host folder

    case Split::Device:
        return resolve(r / "dev", s.names, entry, looked);
    case Split::Unc: {
        std::vector<std::u16string> names;
        applyComponents(names, s.prefix, false);
        names.insert(names.end(), s.names.begin(), s.names.end());
        return resolve(r / "unc", names, entry, looked);
    }
    case Split::Drive:
        break;
    }
    std::string letter(1, static_cast<char>(lowerChar(s.prefix[0])));
    return resolve(r / letter, s.names, entry, looked);
}

std::u16string windowsPath(const fs::path& host) {
    fs::path normal = host.lexically_normal();
    fs::path r = root().lexically_normal();
    auto rel = normal.lexically_relative(r);
    if (rel.empty() || *rel.begin() == "..") {
        // The current folder comes back with links resolved; the root may have been named through one.
        std::error_code ec;
        fs::path real = fs::weakly_canonical(r, ec);
        if (!ec && real != r)
            rel = normal.lexically_relative(real);
    }
    if (rel.empty() || *rel.begin() == "..")
        return toUtf16(host.string());
    std::vector<std::string> parts;
    for (const auto& part : rel)
        if (!part.empty() && part != ".")
            parts.push_back(part.string());
    if (parts.empty())
        return toUtf16(host.string());
    std::u16string out;
    size_t from = 1;
    const std::string& first = parts[0];
    if (first.size() == 1 && std::isalpha(static_cast<unsigned char>(first[0]))) {
        out = std::u16string(1, upperChar(static_cast<char16_t>(first[0]))) + u":";
        if (parts.size() == 1)
            return out + u"\\";
    } else if (first == "unc") {
        out = u"\\";
    } else if (first == "dev") {
        out = u"\\\\.";
    } else {
        return toUtf16(host.string());
    }
    for (size_t i = from; i < parts.size(); ++i)
        out += u"\\" + toUtf16(parts[i]);
    return out;
}

} // namespace vkr::machine
