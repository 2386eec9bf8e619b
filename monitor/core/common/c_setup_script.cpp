#include "c_setup_script.h"

#include "c_printer_handle.h"
#include "system_helpers.h"

#include <winspool.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace {

void trimScriptLine(CRefString& text) {
    text.TrimRight();
    text.TrimLeft();
}

CRefString trimmedField(const WCHAR* line, int n) {
    CRefString field = GetField(line, n);
    trimScriptLine(field);
    return field;
}

std::u16string_view view(const CRefString& s) {
    return std::u16string_view(s.GetString(), size_t(s.GetLength()));
}

CRefString upper(const CRefString& s) {
    CRefString copy(s);
    WCHAR* buffer = copy.GetBuffer(0);
    if (buffer)
        CharUpperBuffW(buffer, DWORD(copy.GetLength()));
    return copy;
}

struct OsTag {
    const char16_t* name;
    bool (*matches)(const OSVERSIONINFOW& os);
};

bool isNt(const OSVERSIONINFOW& os) {
    return os.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// The operating-system tags of a script line and when each applies.
constexpr OsTag kOsTags[] = {
    {u"ALL", [](const OSVERSIONINFOW&) { return true; }},
    {u"WIN9X", [](const OSVERSIONINFOW& os) { return os.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS; }},
    {u"WINNT", [](const OSVERSIONINFOW& os) { return isNt(os); }},
    {u"WINNT40", [](const OSVERSIONINFOW& os) { return isNt(os) && os.dwMajorVersion == 4; }},
    {u"WIN2000", [](const OSVERSIONINFOW& os) { return isNt(os) && os.dwMajorVersion >= 5; }},
    {u"WIN2KLATER",
     [](const OSVERSIONINFOW& os) {
         return isNt(os) && ((os.dwMajorVersion == 5 && os.dwMinorVersion >= 1) || os.dwMajorVersion >= 6);
     }},
#ifdef VKR_BUILD32
    {u"BUILD64", [](const OSVERSIONINFOW&) { return false; }},
    {u"BUILD32", [](const OSVERSIONINFOW&) { return true; }},
#else
    {u"BUILD64", [](const OSVERSIONINFOW&) { return true; }},
    {u"BUILD32", [](const OSVERSIONINFOW&) { return false; }},
#endif
};

CRefString systemFolder() {
    CRefString folder;
    WCHAR* buffer = folder.GetBuffer(63);
    if (!buffer)
        return folder;
    UINT n = GetSystemDirectoryW(buffer, 64);
    if (n >= 64) {
        buffer = folder.GetBuffer(n);
        n = buffer ? GetSystemDirectoryW(buffer, n + 1) : 0;
    }
    folder.ReleaseBuffer();
    if (n == 0)
        folder.Empty();
    return folder;
}

// The printer's driver as DRIVER_INFO_2 gives it (the head of DRIVER_INFO_3, without the dependent files
// that nothing here reads), or nothing. One call when the record fits the first guess.
std::vector<BYTE> driverInfo(const WCHAR* printer) {
    std::vector<BYTE> info;
    CPrinterHandle holder;
    HANDLE handle = nullptr;
    if (!holder.Open(printer, &handle))
        return info;
    DWORD needed = 0;
    info.resize(2048);
    if (GetPrinterDriverW(handle, nullptr, 2, info.data(), DWORD(info.size()), &needed))
        return info;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
        info.clear();
        return info;
    }
    info.resize(needed);
    if (!GetPrinterDriverW(handle, nullptr, 2, info.data(), needed, &needed))
        info.clear();
    return info;
}

CRefString scriptFolderOf(const WCHAR* driverPath) {
    CRefString path(driverPath ? driverPath : u"");
    int64_t slash = path.ReverseFindBackslash();
    return slash < 0 ? path : path.Left(uint64_t(slash));
}

CRefString scriptDataFileIn(const CRefString& folder, const WCHAR* dataFile) {
    CRefString file(dataFile ? dataFile : u"");
    if (file.IsEmpty() || file.ReverseFindBackslash() >= 0)
        return file;
    return folder + u"\\" + file;
}

// The script's folder, data file and driver name from one read of the printer's driver.
struct DriverFiles {
    CRefString name, folder, dataFile;
};

bool driverFiles(const WCHAR* printer, DriverFiles& out) {
    std::vector<BYTE> info = driverInfo(printer);
    if (info.empty())
        return false;
    const auto* driver = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
    out.name = driver->pName ? driver->pName : u"";
    out.folder = scriptFolderOf(driver->pDriverPath);
    out.dataFile = scriptDataFileIn(out.folder, driver->pDataFile);
    return true;
}

CRefString scriptPathFrom(const CRefString& folder, const CRefString& dataFile, const WCHAR* driverName) {
    CRefString name;
    if (dataFile.IsEmpty())
        return name;
    WCHAR buffer[64] = {};
    if (IsWindowsNT()) {
        GetPrivateProfileStringW(u"User Mode Printer Driver Information", u"SADatI", u"", buffer, 64,
                                 dataFile);
        name = buffer;
    } else {
        GetPrivateProfileStringW(driverName, u"52", u"", buffer, 64, dataFile);
        name = buffer;
        std::u16string_view text = view(name);
        if (size_t comma = text.find(u','); comma != std::u16string_view::npos)
            name = name.Left(comma);
    }
    if (name.IsEmpty())
        return name;
    return folder.IsEmpty() ? name : folder + u"\\" + name;
}

} // namespace

// --- Value forms ---

DWORD GetSetupValueType(const WCHAR* value) {
    CRefString text(value ? value : u"");
    const CRefString upperText = upper(text);
    std::u16string_view up = view(upperText);
    if (up.find(u"DRIVERDIR") != std::u16string_view::npos ||
        up.find(u"SYSTEMDIR") != std::u16string_view::npos)
        return REG_SZ;
    const int64_t n = text.GetLength();
    if (n >= 2 && text.GetString()[0] == u'"' && text.GetString()[n - 1] == u'"')
        return REG_SZ;
    return REG_DWORD;
}

int32_t ParseSetupNumber(const WCHAR* value) {
    if (!value)
        return 0;
    long long n;
    if (value[0] == u'0' && (value[1] == u'x' || value[1] == u'X'))
        n = wcstoll(value + 2, nullptr, 16);
    else
        n = wcstoll(value, nullptr, 10);
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return int32_t(n);
}

CRefString ExpandPathMacros(const CRefString& value, const WCHAR* driverFolder) {
    CRefString result;
    if (value.IsEmpty() || !driverFolder || !*driverFolder)
        return result;
    CRefString up = upper(value);
    if (view(up) == u"DRIVERDIR")
        return CRefString(driverFolder);
    if (view(up) == u"SYSTEMDIR")
        return systemFolder();
    std::u16string_view text = view(value);
    size_t at = text.find(u"DRIVERDIR");
    bool driver = at != std::u16string_view::npos;
    if (!driver)
        at = text.find(u"SYSTEMDIR");
    if (at == std::u16string_view::npos)
        return StripQuotes(value);
    size_t after = at + 9;
    if (after >= text.size() || text[after] != u'+')
        return result;
    CRefString rest = value.Mid(after + 1);
    trimScriptLine(rest);
    rest = StripQuotes(rest);
    trimScriptLine(rest);
    if (rest.IsEmpty())
        return result;
    return (driver ? CRefString(driverFolder) : systemFolder()) + rest;
}

BOOL MatchOsTag(const WCHAR* tag) {
    if (!tag)
        return FALSE;
    OSVERSIONINFOW os{};
    os.dwOSVersionInfoSize = sizeof os;
    if (!GetVersionExW(&os))
        return FALSE;
    for (const OsTag& entry : kOsTags)
        if (lstrcmpiW(tag, entry.name) == 0)
            return entry.matches(os);
    return FALSE;
}

// --- CSetupScript ---

void CSetupScript::Clear() {
    m_paths.clear();
    m_values.clear();
}

namespace {

// The printer's (or driver's) script read into `reader`, with the driver folder its values name.
bool readScript(const WCHAR* printer, CScriptReader& reader, CRefString& folder) {
    DriverFiles driver;
    if (!driverFiles(printer, driver) || driver.dataFile.IsEmpty() || driver.folder.IsEmpty())
        return false;
    const CRefString path = scriptPathFrom(driver.folder, driver.dataFile, driver.name);
    folder = driver.folder;
    return !path.IsEmpty() && reader.LoadFile(path);
}

bool readDriverScript(const WCHAR* driver, CScriptReader& reader, CRefString& folder) {
    // One look at the installed drivers gives both the script's path and its folder.
    CRefString dataFile;
    if (!FindDriverFiles(driver, folder, dataFile))
        return false;
    const CRefString path = scriptPathFrom(folder, dataFile, driver);
    return !path.IsEmpty() && reader.LoadFile(path);
}

} // namespace

BOOL CSetupScript::Load(const WCHAR* printer) {
    Clear();
    CScriptReader reader;
    CRefString folder;
    return readScript(printer, reader, folder) && LoadFrom(reader, folder);
}

BOOL CSetupScript::LoadByDriver(const WCHAR* driver) {
    Clear();
    CScriptReader reader;
    CRefString folder;
    return readDriverScript(driver, reader, folder) && LoadFrom(reader, folder);
}

namespace {

// What a parse of a script depends on: its bytes, the driver folder and the system folder its values
// name, and the version its lines' system tags are matched against.
struct ParseInputs {
    std::vector<BYTE> bytes;
    std::u16string driverFolder, systemFolder;
    bool versionKnown = false;
    DWORD platform = 0, major = 0, minor = 0;
    bool operator==(const ParseInputs&) const = default;
};

// A parse's result in plain strings: the reference-counted strings of one thread are not shared.
struct ParsedScript {
    ParseInputs inputs;
    bool parsed = false;
    std::vector<std::pair<std::u16string, std::u16string>> paths; // tag, key path
    struct Value {
        std::u16string tag, name, text;
        DWORD type;
        int64_t number;
    };
    std::vector<Value> values;
};

std::u16string plain(const CRefString& s) {
    return std::u16string(s.GetString(), size_t(s.GetLength()));
}

ParseInputs inputsOf(const CScriptReader& reader, const WCHAR* driverFolder) {
    ParseInputs in;
    if (reader.Bytes() && reader.Size())
        in.bytes.assign(reader.Bytes(), reader.Bytes() + reader.Size());
    in.driverFolder = driverFolder ? driverFolder : u"";
    in.systemFolder = plain(systemFolder());
    OSVERSIONINFOW os{};
    os.dwOSVersionInfoSize = sizeof os;
    in.versionKnown = GetVersionExW(&os) != FALSE;
    if (in.versionKnown) {
        in.platform = os.dwPlatformId;
        in.major = os.dwMajorVersion;
        in.minor = os.dwMinorVersion;
    }
    return in;
}

// The last scripts parsed by this process: every look-up reads its script afresh, and one whose bytes and
// surroundings are those of a kept parse takes that parse's result instead of parsing again.
constexpr size_t kParsesKept = 4;
std::mutex parsesLock;
std::vector<std::shared_ptr<const ParsedScript>> parses;

// The parse of the script `reader` holds: the kept one for its bytes and surroundings, else one made now
// (and kept).
std::shared_ptr<const ParsedScript> parsedFor(CScriptReader& reader, const WCHAR* driverFolder) {
    ParseInputs inputs = inputsOf(reader, driverFolder);
    {
        std::lock_guard<std::mutex> g(parsesLock);
        for (const auto& kept : parses)
            if (kept->inputs == inputs)
                return kept;
    }
    CSetupScript script;
    auto result = std::make_shared<ParsedScript>();
    result->parsed = script.ParsePaths(reader) && script.ParseEntries(driverFolder, reader);
    if (result->parsed) {
        for (const SetupPathEntry& p : script.paths())
            result->paths.emplace_back(plain(p.tag), plain(p.keyPath));
        for (const SetupValueEntry& v : script.values())
            result->values.push_back(
                {plain(v.tag), plain(v.name), plain(v.stringValue), v.type, v.numberValue});
    }
    result->inputs = std::move(inputs);
    std::lock_guard<std::mutex> g(parsesLock);
    if (parses.size() >= kParsesKept)
        parses.erase(parses.begin());
    parses.push_back(result);
    return result;
}

// The value of a key path and name in a parse, as CSetupScript::Find finds it; null when there is none.
const ParsedScript::Value* valueIn(const ParsedScript& parse, const WCHAR* keyPath, const WCHAR* name) {
    for (const auto& [tag, path] : parse.paths) {
        if (lstrcmpiW(path.c_str(), keyPath) != 0)
            continue;
        for (const ParsedScript::Value& v : parse.values)
            if (lstrcmpiW(v.tag.c_str(), tag.c_str()) == 0 && lstrcmpiW(v.name.c_str(), name) == 0)
                return &v;
        return nullptr;
    }
    return nullptr;
}

} // namespace

BOOL CSetupScript::LoadFrom(CScriptReader& reader, const WCHAR* driverFolder) {
    Clear();
    const std::shared_ptr<const ParsedScript> parse = parsedFor(reader, driverFolder);
    if (!parse->parsed)
        return FALSE;
    m_paths.reserve(parse->paths.size());
    for (const auto& [tag, keyPath] : parse->paths) {
        SetupPathEntry entry;
        entry.tag = tag.c_str();
        entry.keyPath = keyPath.c_str();
        m_paths.push_back(entry);
    }
    m_values.reserve(parse->values.size());
    for (const ParsedScript::Value& v : parse->values) {
        SetupValueEntry entry;
        entry.tag = v.tag.c_str();
        entry.name = v.name.c_str();
        entry.type = v.type;
        entry.stringValue = v.text.c_str();
        entry.numberValue = v.number;
        m_values.push_back(entry);
    }
    return TRUE;
}

BOOL CSetupScript::ParsePaths(CScriptReader& reader) {
    if (!reader.FindSection(u"Install"))
        return FALSE;
    CRefString line;
    while (reader.NextKeyLine(u"REGPATH", line)) {
        SetupPathEntry entry;
        entry.tag = trimmedField(line, 0);
        CRefString path = StripQuotes(trimmedField(line, 1));
        size_t root = view(path).find(u"HKEY_LOCAL_MACHINE\\");
        if (root == std::u16string_view::npos)
            continue;
        entry.keyPath = path.Mid(root + 19);
        if (!entry.tag.IsEmpty() && !entry.keyPath.IsEmpty())
            m_paths.push_back(entry);
    }
    return !m_paths.empty();
}

BOOL CSetupScript::ParseEntries(const WCHAR* driverFolder, CScriptReader& reader) {
    if (!driverFolder || !*driverFolder || !reader.FindSection(u"Install"))
        return FALSE;
    CRefString line;
    while (reader.NextKeyLine(u"REGENTER", line)) {
        SetupValueEntry entry;
        entry.tag = trimmedField(line, 0);
        entry.name = StripQuotes(trimmedField(line, 1));
        CRefString value = trimmedField(line, 2);
        if (entry.tag.IsEmpty() || entry.name.IsEmpty() || value.IsEmpty())
            continue;
        entry.type = GetSetupValueType(value);
        if (entry.type == REG_SZ) {
            entry.stringValue = ExpandPathMacros(value, driverFolder);
            if (entry.stringValue.IsEmpty())
                continue;
        } else {
            entry.numberValue = ParseSetupNumber(value);
        }
        bool tagged = false, applies = false;
        for (int n = 3;; ++n) {
            CRefString tag = trimmedField(line, n);
            if (tag.IsEmpty())
                break;
            tagged = true;
            if (MatchOsTag(tag))
                applies = true;
        }
        if (tagged && !applies)
            continue;
        // A line right after one for the same value replaces it; further apart the first one stays.
        if (!m_values.empty() && view(m_values.back().tag) == view(entry.tag) &&
            view(m_values.back().name) == view(entry.name))
            m_values.pop_back();
        m_values.push_back(entry);
    }
    return !m_values.empty();
}

const SetupValueEntry* CSetupScript::Find(const WCHAR* keyPath, const WCHAR* name) const {
    for (const SetupPathEntry& path : m_paths) {
        if (lstrcmpiW(path.keyPath, keyPath) != 0)
            continue;
        for (const SetupValueEntry& value : m_values)
            if (lstrcmpiW(value.tag, path.tag) == 0 && lstrcmpiW(value.name, name) == 0)
                return &value;
        return nullptr;
    }
    return nullptr;
}

CRefString CSetupScript::FindString(const WCHAR* keyPath, const WCHAR* name) const {
    const SetupValueEntry* entry = Find(keyPath, name);
    return entry && entry->type == REG_SZ ? entry->stringValue : CRefString();
}

int64_t CSetupScript::FindDword(const WCHAR* keyPath, const WCHAR* name) const {
    const SetupValueEntry* entry = Find(keyPath, name);
    return entry && entry->type == REG_DWORD ? entry->numberValue : -1;
}

// --- Lookups ---

namespace {

bool given(const WCHAR* a, const WCHAR* b, const WCHAR* c) {
    return a && *a && b && *b && c && *c;
}

} // namespace

namespace {

using ScriptRead = bool (*)(const WCHAR*, CScriptReader&, CRefString&);

// The value a lookup asks for, from the parse of the script as read afresh (the kept parse when it is
// the same script), without copying the whole parse; null when the script cannot be read or parsed or
// holds no such value.
const ParsedScript::Value* lookUp(ScriptRead read, const WCHAR* who, const WCHAR* keyPath, const WCHAR* name,
                                  std::shared_ptr<const ParsedScript>& parse) {
    if (!given(who, keyPath, name))
        return nullptr;
    CScriptReader reader;
    CRefString folder;
    parse = read(who, reader, folder) ? parsedFor(reader, folder) : nullptr;
    return parse && parse->parsed ? valueIn(*parse, keyPath, name) : nullptr;
}

CRefString stringOf(const ParsedScript::Value* v) {
    CRefString s;
    if (v && v->type == REG_SZ)
        s = v->text.c_str();
    return s;
}

int64_t dwordOf(const ParsedScript::Value* v) {
    return v && v->type == REG_DWORD ? v->number : -1;
}

} // namespace

CRefString GetPrivateRegString(const WCHAR* printer, const WCHAR* keyPath, const WCHAR* name) {
    std::shared_ptr<const ParsedScript> parse;
    return stringOf(lookUp(readScript, printer, keyPath, name, parse));
}

int64_t GetPrivateRegDword(const WCHAR* printer, const WCHAR* keyPath, const WCHAR* name) {
    std::shared_ptr<const ParsedScript> parse;
    return dwordOf(lookUp(readScript, printer, keyPath, name, parse));
}

CRefString GetPrivateRegStringByDriver(const WCHAR* driver, const WCHAR* keyPath, const WCHAR* name) {
    std::shared_ptr<const ParsedScript> parse;
    return stringOf(lookUp(readDriverScript, driver, keyPath, name, parse));
}

int64_t GetPrivateRegDwordByDriver(const WCHAR* driver, const WCHAR* keyPath, const WCHAR* name) {
    std::shared_ptr<const ParsedScript> parse;
    return dwordOf(lookUp(readDriverScript, driver, keyPath, name, parse));
}

CRefString GetSetupFileValue(const WCHAR* printer, const WCHAR* section, const WCHAR* key) {
    CRefString path;
    if (!given(printer, section, key) || !GetSetupScriptPath(printer, path))
        return CRefString();
    WCHAR buffer[128] = {};
    GetPrivateProfileStringW(section, key, u"", buffer, 128, path);
    return CRefString(buffer[0] ? buffer : nullptr);
}

BOOL GetDriverDirectory(const WCHAR* printer, CRefString& folder) {
    folder.Empty();
    DriverFiles driver;
    if (!driverFiles(printer, driver))
        return FALSE;
    folder = driver.folder;
    return !folder.IsEmpty();
}

BOOL GetDriverDataFilePath(const WCHAR* printer, CRefString& path) {
    path.Empty();
    DriverFiles driver;
    if (!driverFiles(printer, driver))
        return FALSE;
    path = driver.dataFile;
    return !path.IsEmpty();
}

BOOL GetSetupScriptPath(const WCHAR* printer, CRefString& path) {
    path.Empty();
    DriverFiles driver;
    if (!driverFiles(printer, driver) || driver.dataFile.IsEmpty())
        return FALSE;
    path = scriptPathFrom(driver.folder, driver.dataFile, driver.name);
    return !path.IsEmpty();
}

BOOL FindDriverFiles(const WCHAR* driver, CRefString& folder, CRefString& dataFile) {
    folder.Empty();
    dataFile.Empty();
    if (!driver || !*driver)
        return FALSE;
    DWORD count = 0;
    const std::vector<BYTE> buffer = InstalledDrivers(count);
    auto* drivers = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (!drivers[i].pName || lstrcmpW(drivers[i].pName, driver) != 0)
            continue;
        folder = scriptFolderOf(drivers[i].pDriverPath);
        dataFile = scriptDataFileIn(folder, drivers[i].pDataFile);
        return !folder.IsEmpty();
    }
    return FALSE;
}

BOOL GetSetupScriptPathByDriver(const WCHAR* driver, CRefString& path) {
    CRefString folder, dataFile;
    path.Empty();
    if (!FindDriverFiles(driver, folder, dataFile))
        return FALSE;
    path = scriptPathFrom(folder, dataFile, driver);
    return !path.IsEmpty();
}
