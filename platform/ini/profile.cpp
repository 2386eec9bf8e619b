#include "ini_file.h"
#include "../files/internal.h"
#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/files.h"
#include "vkr/win/profile.h"
#include "vkr/win/registry.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;
using namespace vkr;

namespace {

// "name.ini" lives in the Windows folder; a name with a folder is taken as it is.
std::u16string profileName(std::u16string_view name) {
    bool bare =
        name.find_first_of(u"\\/") == std::u16string_view::npos && !(name.size() >= 2 && name[1] == u':');
    return bare ? u"C:\\Windows\\" + std::u16string(name) : std::u16string(name);
}

fs::path profilePath(std::u16string_view name) {
    return machine::hostPath(profileName(name));
}

// A file to read (win.ini for no name) and, when finding it just looked at its entry, that entry's status.
struct ProfileFile {
    fs::path path;
    struct stat entry {};
    bool looked = false;
};

ProfileFile profileToRead(LPCWSTR name) {
    ProfileFile f;
    f.path =
        machine::hostPath(name && *name ? profileName(name) : u"C:\\Windows\\win.ini", &f.entry, &f.looked);
    return f;
}

fs::path winIni() {
    return machine::hostPath(u"C:\\Windows\\win.ini");
}

bool readBytes(const fs::path& file, std::string* bytes) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

ini::Document load(const fs::path& file) {
    std::string bytes;
    if (!readBytes(file, &bytes))
        return ini::Document::parse({});
    return ini::Document::parse(bytes);
}

// What readers parsed, by path, with the identity and times of the file it came from: a value is read
// again only from a file that changed (writers replace the file, so it is another file).
struct ParsedProfile {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
    std::shared_ptr<const ini::Document> doc;
};
struct ParsedProfiles {
    std::mutex guard;
    std::unordered_map<std::string, ParsedProfile> byPath;
};
ParsedProfiles& parsedProfiles() {
    static auto* parsed = new ParsedProfiles;
    return *parsed;
}
constexpr size_t kParsedProfiles = 32;

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// `known`: the file's entry as finding it just saw it; a plain file's is its status, a link is followed.
std::shared_ptr<const ini::Document> loadForReading(const fs::path& file,
                                                    const struct stat* known = nullptr) {
    struct stat st;
    if (known && S_ISREG(known->st_mode))
        st = *known;
    else if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::make_shared<const ini::Document>(load(file));
    ParsedProfiles& parsed = parsedProfiles();
    const std::string key = file.string();
    {
        std::lock_guard g(parsed.guard);
        auto it = parsed.byPath.find(key);
        if (it != parsed.byPath.end()) {
            const ParsedProfile& p = it->second;
            if (p.device == st.st_dev && p.inode == st.st_ino && p.size == st.st_size &&
                sameTime(p.modified, st.st_mtim) && sameTime(p.changed, st.st_ctim))
                return p.doc;
        }
    }
    // Taken after the stat: a file that changes meanwhile is only read once more next time.
    auto doc = std::make_shared<const ini::Document>(load(file));
    std::lock_guard g(parsed.guard);
    if (parsed.byPath.size() >= kParsedProfiles)
        parsed.byPath.clear();
    parsed.byPath[key] = ParsedProfile{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, doc};
    return doc;
}

void forgetParsedProfiles() {
    ParsedProfiles& parsed = parsedProfiles();
    std::lock_guard g(parsed.guard);
    parsed.byPath.clear();
}

// Writers of one file take turns through an exclusive lock on a byte of the machine's profile lock
// file chosen by the file's path, held across read, change and replace; a crash lets go of it.
class WriterLock {
public:
    explicit WriterLock(const fs::path& file) {
        fs::path lockFile = machine::root() / "run" / "profile.lock";
        fd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::error_code ec;
            fs::create_directories(lockFile.parent_path(), ec);
            fd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
        if (fd_ < 0)
            return;
        std::string key = file.lexically_normal().string();
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        uint64_t h = 0xcbf29ce484222325ull; // FNV-1a: the same byte in every process and build
        for (unsigned char c : key)
            h = (h ^ c) * 0x100000001b3ull;
        fl.l_start = static_cast<off_t>(h & ((1ull << 60) - 1));
        fl.l_len = 1;
        while (fcntl(fd_, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
        }
    }
    ~WriterLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    int fd_ = -1;
};

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Replaces the file with the new text through a temporary file in the same folder, so that a reader
// or a crash sees the old file or the new one, never half of one.
bool replaceFile(const fs::path& file, const std::string& bytes) {
    fs::path tmp =
        file.parent_path() / ("." + file.filename().string() + "." + std::to_string(getpid()) + ".tmp");
    struct stat old;
    bool existed = stat(file.c_str(), &old) == 0;
    int fd =
        open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, existed ? (old.st_mode & 0777) : 0666);
    if (fd < 0)
        return fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && existed) {
        // The new file keeps the old one's attributes.
        struct stat now;
        if (auto bits = files::storedAttributes(file, old); bits && fstat(fd, &now) == 0)
            files::writeStoredAttributes(tmp, now, *bits);
    }
    ok = ok && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
        unlink(tmp.c_str());
        return fail(ERROR_DISK_FULL);
    }
    if (existed)
        files::forgetAttributeRecord(old);
    return true;
}

// Runs a change of the file under the writers' lock; false with the last error when the file cannot
// be written. change answers whether anything changed.
bool modify(const fs::path& file, const std::function<bool(ini::Document&)>& change) {
    WriterLock lock(file);
    struct stat st;
    bool exists = stat(file.c_str(), &st) == 0;
    if (exists && (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0))
        return fail(ERROR_ACCESS_DENIED); // a folder, or a read-only file
    // An open of the file elsewhere that refuses writers keeps it, as it would on Windows.
    files::ShareLock share;
    if (exists)
        if (DWORD e = share.acquire(st.st_dev, st.st_ino, GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
            return fail(e);
    ini::Document doc = load(file);
    if (!change(doc))
        return true;
    return replaceFile(file, doc.serialize());
}

// Copy-out rules of the profile functions. A value that does not fit is cut to nSize - 1 characters;
// a list of names that does not fit is cut and closed with two terminators, answering nSize - 2.
template <class Char> DWORD copyValue(const std::basic_string<Char>& value, Char* out, DWORD size) {
    if (!out || size == 0)
        return 0;
    size_t n = value.size() < size ? value.size() : size - 1;
    value.copy(out, n);
    out[n] = 0;
    return static_cast<DWORD>(n);
}

template <class Char>
DWORD copyList(const std::vector<std::basic_string<Char>>& items, Char* out, DWORD size) {
    if (!out || size == 0)
        return 0;
    std::basic_string<Char> all;
    for (const auto& item : items) {
        all += item;
        all += Char(0);
    }
    if (all.size() + 1 <= size) {
        all.copy(out, all.size());
        out[all.size()] = 0;
        if (all.empty() && size > 1)
            out[1] = 0;
        return static_cast<DWORD>(all.size());
    }
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    all.copy(out, size - 2);
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

// Windows reads the number as RtlUnicodeStringToInteger does with base 0: a sign, then "0x", "0o" or
// "0b" for the base, then the digits up to the first that is not one; no digits gives 0.
UINT parseInt(std::u16string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
        negative = s[i++] == u'-';
    unsigned base = 10;
    if (i + 1 < s.size() && s[i] == u'0') {
        char16_t p = s[i + 1];
        if (p == u'x' || p == u'X')
            base = 16;
        else if (p == u'o' || p == u'O')
            base = 8;
        else if (p == u'b' || p == u'B')
            base = 2;
        if (base != 10)
            i += 2;
    }
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        unsigned d = c >= u'0' && c <= u'9'   ? c - u'0'
                     : c >= u'a' && c <= u'f' ? c - u'a' + 10
                     : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                              : 99;
        if (d >= base)
            break;
        v = v * base + d;
    }
    return negative ? static_cast<UINT>(0u - v) : v;
}

// What GetPrivateProfileString answers before it is copied out: a value, or a list of names.
struct Answer {
    bool isList = false;
    std::u16string value;
    std::vector<std::u16string> list;
};

Answer lookup(const WCHAR* app, const WCHAR* key, const WCHAR* deflt, const ProfileFile& file) {
    Answer a;
    const auto parsed = loadForReading(file.path, file.looked ? &file.entry : nullptr);
    const ini::Document& doc = *parsed;
    if (!app) {
        a.isList = true;
        a.list = doc.sectionNames();
        return a;
    }
    if (!key) {
        a.isList = true;
        a.list = doc.keyNames(app);
        return a;
    }
    if (auto v = doc.value(app, key)) {
        a.value = *v;
        return a;
    }
    // The default loses its trailing blanks, as on Windows.
    std::u16string d(view(deflt));
    while (!d.empty() && (d.back() == u' ' || d.back() == u'\t'))
        d.pop_back();
    a.value = d;
    return a;
}

std::u16string wide(const char* s) {
    return ansiToWide(s);
}

} // namespace

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Answer a = lookup(lpAppName, lpKeyName, lpDefault, profileToRead(lpFileName));
    SetLastError(ERROR_SUCCESS);
    return a.isList ? copyList(a.list, lpReturnedString, nSize) : copyValue(a.value, lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string app = lpAppName ? wide(lpAppName) : u"", key = lpKeyName ? wide(lpKeyName) : u"";
    std::u16string def = lpDefault ? wide(lpDefault) : u"", name = lpFileName ? wide(lpFileName) : u"";
    Answer a = lookup(lpAppName ? app.c_str() : nullptr, lpKeyName ? key.c_str() : nullptr, def.c_str(),
                      profileToRead(lpFileName ? name.c_str() : nullptr));
    SetLastError(ERROR_SUCCESS);
    if (!a.isList)
        return copyValue(wideToAnsi(a.value), lpReturnedString, nSize);
    std::vector<std::string> list;
    for (const auto& item : a.list)
        list.push_back(wideToAnsi(item));
    return copyList(list, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
    if (!lpAppName || !lpKeyName)
        return 0;
    const ProfileFile file = profileToRead(lpFileName);
    auto v = loadForReading(file.path, file.looked ? &file.entry : nullptr)->value(lpAppName, lpKeyName);
    if (!v || v->empty())
        return static_cast<UINT>(nDefault);
    return parseInt(*v);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    if (!lpAppName || !lpKeyName)
        return 0;
    std::u16string name = lpFileName ? wide(lpFileName) : u"";
    return GetPrivateProfileIntW(wide(lpAppName).c_str(), wide(lpKeyName).c_str(), nDefault,
                                 lpFileName ? name.c_str() : nullptr);
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    if (!lpReturnedString || nSize == 0 || !lpAppName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        if (lpReturnedString && nSize)
            lpReturnedString[0] = 0;
        return 0;
    }
    const ProfileFile file = profileToRead(lpFileName);
    SetLastError(ERROR_SUCCESS);
    return copyList(loadForReading(file.path, file.looked ? &file.entry : nullptr)->sectionLines(lpAppName),
                    lpReturnedString, nSize);
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName) {
    if (!lpszReturnBuffer || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const ProfileFile file = profileToRead(lpFileName);
    SetLastError(ERROR_SUCCESS);
    return copyList(loadForReading(file.path, file.looked ? &file.entry : nullptr)->sectionNames(),
                    lpszReturnBuffer, nSize);
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
    if (!lpAppName && !lpKeyName && !lpString) {
        forgetParsedProfiles(); // the "flush the cache" call: what was parsed is read again
        return TRUE;
    }
    if (!lpAppName)
        return fail(ERROR_INVALID_PARAMETER);
    fs::path file = lpFileName && *lpFileName ? profilePath(lpFileName) : winIni();
    std::u16string app(lpAppName);
    return modify(file, [&](ini::Document& doc) {
        if (!lpKeyName)
            return doc.deleteSection(app);
        if (!lpString)
            return doc.deleteKey(app, lpKeyName);
        // A key or value with a line break would turn into other lines; it ends where the line would.
        auto line = [](std::u16string_view s) {
            std::u16string t(s.substr(0, s.find_first_of(u"\r\n")));
            return t;
        };
        doc.setValue(line(app), ini::trim(line(lpKeyName)), line(lpString));
        return true;
    });
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    std::u16string app = lpAppName ? wide(lpAppName) : u"", key = lpKeyName ? wide(lpKeyName) : u"";
    std::u16string value = lpString ? wide(lpString) : u"", name = lpFileName ? wide(lpFileName) : u"";
    return WritePrivateProfileStringW(lpAppName ? app.c_str() : nullptr, lpKeyName ? key.c_str() : nullptr,
                                      lpString ? value.c_str() : nullptr,
                                      lpFileName ? name.c_str() : nullptr);
}

BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName) {
    if (!lpAppName)
        return fail(ERROR_INVALID_PARAMETER);
    fs::path file = lpFileName && *lpFileName ? profilePath(lpFileName) : winIni();
    std::u16string app(lpAppName);
    std::vector<std::u16string> lines;
    for (const WCHAR* p = lpString; p && *p; p += wideLength(p) + 1) {
        std::u16string_view entry(p);
        lines.emplace_back(entry.substr(0, entry.find_first_of(u"\r\n")));
    }
    return modify(file, [&](ini::Document& doc) {
        if (!lpString)
            return doc.deleteSection(app);
        doc.replaceSection(app, lines);
        return true;
    });
}

namespace {

// The printer sections of win.ini are the user's registry keys that the spooler keeps, as Windows maps
// them; the other sections stay in the file.
const char16_t* mappedPrinterKey(LPCWSTR section) {
    static const struct {
        const char16_t* section;
        const char16_t* key;
    } kMapped[] = {{u"Devices", u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Devices"},
                   {u"PrinterPorts", u"Software\\Microsoft\\Windows NT\\CurrentVersion\\PrinterPorts"}};
    for (const auto& m : kMapped)
        if (section && equalsNoCase(section, m.section))
            return m.key;
    return nullptr;
}

// What GetProfileStringW answers for text: cut to the buffer, terminated, the characters copied.
DWORD copyProfileText(std::u16string_view text, LPWSTR out, DWORD size, bool list) {
    if (!out || size == 0)
        return 0;
    const DWORD reserve = list ? 2 : 1;
    if (size < reserve) {
        out[0] = 0;
        return 0;
    }
    const DWORD n = DWORD(std::min<size_t>(text.size(), size - reserve));
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    if (list)
        out[n + 1] = 0;
    return n;
}

DWORD mappedProfileString(const char16_t* key, LPCWSTR name, LPCWSTR fallback, LPWSTR out, DWORD size) {
    HKEY k = nullptr;
    std::u16string text;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
        if (name) {
            DWORD bytes = 0, type = 0;
            if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
                type == REG_SZ) {
                text.resize(bytes / 2 + 1);
                if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
                    ERROR_SUCCESS)
                    text.clear();
                text.resize(std::char_traits<char16_t>::length(text.c_str()));
                RegCloseKey(k);
                return copyProfileText(text, out, size, false);
            }
        } else {
            // Every entry's name, each ended by a zero.
            for (DWORD i = 0;; ++i) {
                WCHAR value[256];
                DWORD chars = 256;
                if (RegEnumValueW(k, i, value, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
                text.append(value, chars).push_back(u'\0');
            }
            RegCloseKey(k);
            if (!text.empty())
                text.pop_back();
            return copyProfileText(text, out, size, true);
        }
        RegCloseKey(k);
    }
    if (!name)
        return copyProfileText({}, out, size, true);
    return copyProfileText(fallback ? std::u16string_view(fallback) : std::u16string_view(), out, size,
                           false);
}

} // namespace

DWORD GetProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                        DWORD nSize) {
    if (const char16_t* key = mappedPrinterKey(lpAppName))
        return mappedProfileString(key, lpKeyName, lpDefault, lpReturnedString, nSize);
    return GetPrivateProfileStringW(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, u"win.ini");
}

UINT GetProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault) {
    return GetPrivateProfileIntW(lpAppName, lpKeyName, nDefault, u"win.ini");
}

BOOL WriteProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString) {
    return WritePrivateProfileStringW(lpAppName, lpKeyName, lpString, u"win.ini");
}
