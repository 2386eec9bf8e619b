// The Windows programs' environment. The machine supplies the Windows folders and the user's profile;
// what a program sets lives in this process and is handed to the programs it starts through host
// variables VKR_WENV_<NAME>; the host's own variables come last.
#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/system.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

// Answers lookups of variables by name and replaces %NAME% references in text. A lookup goes
// through the override map, then the computed machine defaults, then the host's environment, and
// stops at the first that knows the name; a recorded removal also ends it. Setting a variable
// changes the map and a prefixed host variable together. The map is filled from such host
// variables once, on first use, which is how a started program sees its parent's changes. The
// narrow calls convert their text and share the same lookup.
extern char** environ;

namespace {

constexpr char kPrefix[] = "VKR_WENV_";
// An empty value is a legal setting, so a removal needs a mark of its own in the host variable.
constexpr char kDeleted[] = "\x7F"; // marks a variable a program removed

// The lock guards both the flag and the map. A name that is absent was never touched, while a name
// without a value was removed; lookup treats the two differently.
struct Overrides {
    std::mutex lock;
    bool loaded = false;
    std::map<std::u16string, std::optional<std::u16string>> values; // upper-case name -> value, or removed
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

// The caller must hold the lock. Prefixed host variables that change later by other means are not
// picked up, because the scan runs only once.
void loadInherited(Overrides& o) {
    if (o.loaded)
        return;
    o.loaded = true;
    // Leaves out the array's terminator, so only the prefix itself is compared.
    const size_t n = sizeof(kPrefix) - 1;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        if (entry.compare(0, n, kPrefix) != 0)
            continue;
        // The first equals sign ends the name, so a value may contain more of them. VKR_WENV_A=x=y
        // gives the name A and the value x=y.
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        // The name is kept as spelled. SetEnvironmentVariableW writes it in upper case, the form
        // lookup searches for.
        std::u16string name = vkr::toUtf16(entry.substr(n, eq - n));
        std::string value = entry.substr(eq + 1);
        if (value == kDeleted)
            o.values[name] = std::nullopt;
        else
            o.values[name] = vkr::toUtf16(value);
    }
}

// Expects the name in upper case. An empty result means that the machine has no say and lets
// lookup go on to the host.
std::optional<std::u16string> machineDefault(const std::u16string& upper) {
    const std::u16string user = vkr::toUtf16(vkr::machine::userName());
    const std::u16string profile = u"C:\\Users\\" + user;
    if (upper == u"SYSTEMROOT" || upper == u"WINDIR")
        return u"C:\\Windows";
    if (upper == u"SYSTEMDRIVE" || upper == u"HOMEDRIVE")
        return u"C:";
    if (upper == u"PROGRAMFILES" || upper == u"PROGRAMW6432")
        return u"C:\\Program Files";
    if (upper == u"PROGRAMFILES(X86)")
        return u"C:\\Program Files (x86)";
    if (upper == u"COMMONPROGRAMFILES" || upper == u"COMMONPROGRAMW6432")
        return u"C:\\Program Files\\Common Files";
    if (upper == u"COMMONPROGRAMFILES(X86)")
        return u"C:\\Program Files (x86)\\Common Files";
    if (upper == u"PROGRAMDATA" || upper == u"ALLUSERSPROFILE")
        return u"C:\\ProgramData";
    if (upper == u"PUBLIC")
        return u"C:\\Users\\Public";
    if (upper == u"USERPROFILE")
        return profile;
    if (upper == u"HOMEPATH")
        return u"\\Users\\" + user;
    if (upper == u"APPDATA")
        return profile + u"\\AppData\\Roaming";
    if (upper == u"LOCALAPPDATA")
        return profile + u"\\AppData\\Local";
    if (upper == u"TEMP" || upper == u"TMP")
        return profile + u"\\AppData\\Local\\Temp";
    if (upper == u"USERNAME")
        return user;
    // The user's domain is the computer's own name. If that cannot be had, the host's variable of
    // the same name may still answer.
    if (upper == u"COMPUTERNAME" || upper == u"USERDOMAIN") {
        WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (GetComputerNameW(name, &size))
            return std::u16string(name, size);
        return std::nullopt;
    }
    if (upper == u"OS")
        return u"Windows_NT";
    if (upper == u"PROCESSOR_ARCHITECTURE")
        return u"AMD64";
    if (upper == u"NUMBER_OF_PROCESSORS") {
        SYSTEM_INFO info;
        GetNativeSystemInfo(&info);
        return vkr::toUtf16(std::to_string(info.dwNumberOfProcessors));
    }
    if (upper == u"COMSPEC")
        return u"C:\\Windows\\system32\\cmd.exe";
    if (upper == u"PATHEXT")
        return u".COM;.EXE;.BAT;.CMD";
    // Answering here hides the host's own PATH from Windows programs, unless a program has set one
    // itself.
    if (upper == u"PATH")
        return u"C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem";
    return std::nullopt;
}

// Host names are case-sensitive and Windows names are not, so the list is scanned with a
// comparison that ignores case. The first match wins.
std::optional<std::u16string> hostVariable(const std::u16string& name) {
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq)
            continue;
        if (vkr::equalsNoCase(vkr::toUtf16(std::string(*e, static_cast<size_t>(eq - *e))), name))
            return vkr::toUtf16(eq + 1);
    }
    return std::nullopt;
}

std::optional<std::u16string> lookup(std::u16string_view name) {
    std::u16string upper = vkr::upperCopy(name);
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> g(o.lock);
        loadInherited(o);
        auto it = o.values.find(upper);
        // Returned even when it holds no value: a removed variable must not reappear through the
        // machine defaults or the host.
        if (it != o.values.end())
            return it->second;
    }
    if (auto v = machineDefault(upper))
        return v;
    return hostVariable(std::u16string(name));
}

// An equals sign separates name and value in a host entry, so a name that contains one could not
// be stored and read back.
bool validName(std::u16string_view name) {
    return !name.empty() && name.find(u'=') == std::u16string_view::npos;
}

// Inserted values are not scanned again, so a percent sign inside a value stays as it is.
std::u16string expand(std::u16string_view src) {
    std::u16string out;
    size_t i = 0;
    while (i < src.size()) {
        if (src[i] != u'%') {
            out += src[i++];
            continue;
        }
        size_t close = src.find(u'%', i + 1);
        // A percent sign without a partner is plain text, as is all that follows it.
        if (close == std::u16string_view::npos) {
            out.append(src.substr(i));
            break;
        }
        std::u16string_view name = src.substr(i + 1, close - i - 1);
        std::optional<std::u16string> value;
        if (validName(name))
            value = lookup(name);
        if (value) {
            out += *value;
            i = close + 1;
        } else {
            // Left as written; the closing sign may open the next reference.
            out += u'%';
            out.append(name);
            // If NOPE is unset, %NOPE%OS% first yields %NOPE, then the second sign opens %OS%, and
            // the result is %NOPEWindows_NT.
            i = close;
        }
    }
    return out;
}

} // namespace

VKR_API DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    if (!name || !validName(name)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    auto value = lookup(name);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // Sizes are in characters. For "abc", a size of 3 returns 4, the room needed with the
    // terminator, and writes nothing; a size of 4 copies the text and returns 3.
    if (!buffer || size <= value->size())
        return static_cast<DWORD>(value->size() + 1);
    std::memcpy(buffer, value->c_str(), (value->size() + 1) * sizeof(WCHAR));
    // An empty value returns 0 just like a failure. Clearing the error lets the caller tell the
    // two apart.
    if (value->empty())
        SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value->size());
}

VKR_API DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    if (!name) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::u16string wideName = vkr::ansiToWide(name);
    if (!validName(wideName)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    auto value = lookup(wideName);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::string narrow = vkr::wideToAnsi(*value);
    // Measured after the conversion, because the number of bytes can differ from the number of
    // UTF-16 units.
    if (!buffer || size <= narrow.size())
        return static_cast<DWORD>(narrow.size() + 1);
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return static_cast<DWORD>(narrow.size());
}

VKR_API BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    if (!name || !validName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string upper = vkr::upperCopy(name);
    Overrides& o = overrides();
    // Held across both writes, so that two threads setting the same name cannot leave the map and
    // the host variable with different values.
    std::lock_guard<std::mutex> g(o.lock);
    loadInherited(o);
    std::string hostName = kPrefix + vkr::toUtf8(upper);
    if (value) {
        o.values[upper] = std::u16string(value);
        setenv(hostName.c_str(), vkr::toUtf8(value).c_str(), 1);
    } else {
        // The entry is kept without a value instead of being erased. Erasing it would bring the
        // machine's default back, here and in programs started later.
        o.values[upper] = std::nullopt;
        setenv(hostName.c_str(), kDeleted, 1);
    }
    return TRUE;
}

VKR_API BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string wideValue = value ? vkr::ansiToWide(value) : std::u16string();
    // A null value stays null and removes the variable, while an empty string sets it to empty.
    return SetEnvironmentVariableW(vkr::ansiToWide(name).c_str(), value ? wideValue.c_str() : nullptr);
}

VKR_API DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string out = expand(src);
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    // The text is copied whole or not at all. A buffer that is too small receives an empty string,
    // and the returned size tells the caller what to allocate.
    if (dst && size >= needed)
        std::memcpy(dst, out.c_str(), needed * sizeof(WCHAR));
    else if (dst && size > 0)
        dst[0] = 0;
    return needed;
}

VKR_API DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size) {
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // References are expanded in UTF-16 and the result converted afterwards, so the size returned
    // is in bytes of the narrow text.
    std::string out = vkr::wideToAnsi(expand(vkr::ansiToWide(src)));
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (dst && size >= needed)
        std::memcpy(dst, out.c_str(), needed);
    else if (dst && size > 0)
        dst[0] = 0;
    return needed;
}
