/*
 * Installs the tray program for printers: StartCallingIcon walks the local and connected printers,
 * keeps those that use the given driver and belong to the running program, and for each prepares
 * the registry, adds a startup entry and starts the program. The steps share their state through
 * target keys under HKEY_CURRENT_USER, one subkey per printer found by its "Name" value, so the
 * target must be created before the tray setting is read from it. Arguments for the tray program
 * travel in a parameter file named on its command line. That file is deleted when the start or the
 * startup entry cannot be made, and stays on disk otherwise.
 */
#include "icon_install.h"

#include "bounded_format.h"
#include "c_func_log.h"
#include "c_printer_handle.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "driver_helper.h"
#include "driver_lookup.h"
#include "monitoring_exports.h"
#include "monitoring_target.h"
#include "param_file.h"
#include "target_values.h"

#include <strsafe.h>
#include <vkr/machine.h>
#include <winspool.h>

#include <string>
#include <vector>

namespace {

// Capacity in characters, null included. Functions below that take an out pointer without a size
// assume a buffer of at least this many characters.
constexpr int kIconChars = MAX_PATH;
constexpr DWORD kNameBytes = 520;
// Parents come before children. CreateMonitoringReg walks the levels in this order and gives up at
// the first one it can neither open nor create.
constexpr const WCHAR* kWlnDataLevels[] = {u"Software", u"Software\\Orvex", u"Software\\Orvex\\WLN3",
                                           u"Software\\Orvex\\WLN3\\WLNData", kLocalTargetList};

bool iconEmpty(const WCHAR* text) {
    return !text || !*text;
}

// With a printer name the value is looked up through the printer, without one through the driver
// alone. An empty driver, or a key path that does not fit, gives an empty string.
CRefString setupValue(const WCHAR* driver, const WCHAR* name, const WCHAR* printer) {
    WCHAR key[kIconChars];
    if (iconEmpty(driver) ||
        FAILED(FormatToBuffer(key, kIconChars, u"Software\\Orvex\\WLN3\\Driver\\%s", driver)))
        return CRefString();
    return iconEmpty(printer) ? GetPrivateRegStringByDriver(driver, key, name)
                              : GetPrivateRegString(printer, key, name);
}

// A missing value and an empty one both give FALSE. out is cleared before the lookup, because
// IsMyTargetPrinter tests the text and not the result.
BOOL copySetupValue(const WCHAR* driver, const WCHAR* name, const WCHAR* printer, WCHAR* out) {
    out[0] = 0;
    CRefString value = setupValue(driver, name, printer);
    return !value.IsEmpty() && SUCCEEDED(StringCchCopyW(out, kIconChars, value));
}

// The subkey name at an index, empty when there is none.
std::u16string subkeyAt(HKEY list, DWORD index) {
    // A registry key name has at most 255 characters, so this buffer holds any of them with its
    // null.
    WCHAR name[kIconChars + 1] = {};
    DWORD chars = kIconChars + 1;
    // Any error, not just the end of the list, comes back as an empty name, and the callers' loops
    // stop there.
    if (RegEnumKeyExW(list, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return {};
    return name;
}

// A subkey that cannot be opened gives the same empty name as one without "Name", so
// CleanMonitoringReg treats both as stale.
CRefString targetName(HKEY list, const std::u16string& subkey) {
    CRegistryKey key(list, subkey.c_str(), FALSE);
    return key.IsOpen() ? key.QueryString(u"Name", u"", kNameBytes) : CRefString();
}

// A local target whose printer is gone or no longer printable.
bool staleLocal(const CRefString& name) {
    if (name.IsEmpty())
        return true;
    CPrinterHandle holder;
    HANDLE printer = nullptr;
    if (!holder.Open(name, &printer))
        return true;
    // The first call only asks for the size and is expected to fail; needed stays 0 when the
    // printer cannot be queried at all, which also counts as stale.
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!needed || !GetPrinterW(printer, 2, buffer.data(), needed, &needed))
        return true;
    // The strings of the structure lie inside buffer, so they are valid only as long as it is.
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    return iconEmpty(info->pDriverName) || iconEmpty(info->pPrintProcessor);
}

std::u16string join(const WCHAR* list, const std::u16string& subkey) {
    return std::u16string(list) + u"\\" + subkey;
}

// The full path of the first local target whose "Name" matches; empty when none.
template <class Match> std::u16string findTarget(Match match) {
    CRegistryKey list(HKEY_CURRENT_USER, kLocalTargetList, FALSE);
    if (!list.IsOpen())
        return {};
    for (DWORD index = 0;; ++index) {
        // Targets with an unreadable name reach match as an empty string. Both callers reject an
        // empty printer name beforehand, so such a target is never taken for a match.
        const std::u16string subkey = subkeyAt(list.key(), index);
        if (subkey.empty())
            return {};
        if (match(targetName(list.key(), subkey)))
            return join(kLocalTargetList, subkey);
    }
}

// Writes a new parameter file; its full path in out.
BOOL writeParamFile(CParamFile& file, const WCHAR* lines) {
    // The length is in bytes and leaves out the terminating null, so the file holds the text
    // alone.
    DWORD written = 0;
    return file.WriteNew(lines, DWORD(wcslen(lines) * sizeof(WCHAR)), &written) && file.GetName();
}

} // namespace

BOOL SameProgram(const WCHAR* named, const WCHAR* running) {
    if (lstrcmpiW(named, running) == 0)
        return TRUE;
    // "X.EXE" starts the program X, whose module path then has no extension.
    const size_t n = wcslen(named), r = wcslen(running);
    // The length test comes first so that named + r stays inside the string. For "C:\A\Icon.exe"
    // against "C:\A\Icon" it is 13 == 9 + 4, then the tail matches ".exe" and the first 9
    // characters are compared without regard to case.
    return n == r + 4 && lstrcmpiW(named + r, u".exe") == 0 && CompareStringOrdinal(named, int(r), running, int(r), TRUE) == CSTR_EQUAL;
}

// Cuts the name at its first comma and then drops a single trailing blank: "Office , Copy 2"
// becomes "Office " and then "Office". A null source gives an empty out, and the result is 1 in
// either case.
int SplitPrinterFriendlyName(const WCHAR* source, WCHAR* out) {
    CFuncLog log(u"SplitPrinterFriendlyName");
    out[0] = 0;
    if (!source)
        return 1;
    log.Write(u"Src name : %s", source);
    std::u16string name(source);
    const size_t comma = name.find(u',');
    log.Write(u"comma index : %d", comma == std::u16string::npos ? -1 : int(comma));
    if (comma != std::u16string::npos)
        name.resize(comma);
    log.Write(u"Temp name : %s", name.c_str());
    log.Write(u"Name length : %d", int(name.size()));
    if (!name.empty()) {
        log.Write(u"Last charactor : %d", int(name.back()));
        // The test also covers control characters, which sort below the blank. Only one character
        // goes, so of two trailing blanks one remains.
        if (name.back() <= u' ')
            name.pop_back();
    }
    StringCchCopyW(out, kIconChars, name.c_str());
    log.Write(u"Dest name : %s", out);
    return 1;
}

// Gets the name the spooler itself reports, trying the name as given and then the part after its
// last backslash, so "\\SERVER\Laser" is tried again as "Laser". out stays empty when neither can
// be opened and queried, and StartCallingIcon then falls back to its own text.
void GetRealFriendlyName(const WCHAR* name, WCHAR* out, int size) {
    CFuncLog log(u"GetRealFriendlyName");
    out[0] = 0;
    if (iconEmpty(name))
        return;
    const WCHAR* slash = wcsrchr(name, u'\\');
    for (const WCHAR* candidate : {name, slash ? slash + 1 : nullptr}) {
        if (iconEmpty(candidate))
            continue;
        CPrinterHandle holder;
        HANDLE printer = nullptr;
        if (!holder.Open(candidate, &printer)) {
            log.Write(u"Error OpenPrinter, LastError = %d", int(GetLastError()));
            continue;
        }
        DWORD needed = 0;
        GetPrinterW(printer, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed ? needed : 1);
        if (!needed || !GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
            log.Write(u"Error GetPrinter, LastError = %d", int(GetLastError()));
            continue;
        }
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        if (!iconEmpty(info->pPrinterName) &&
            SUCCEEDED(StringCchCopyW(out, size_t(size), info->pPrinterName)))
            return;
        // A copy that did not fit leaves a truncated name behind. Clearing it keeps out either
        // complete or empty.
        out[0] = 0;
    }
}

BOOL GetModelID(const WCHAR* driver, WCHAR* out, const WCHAR* printer) {
    CFuncLog log(u"GetModelID");
    if (copySetupValue(driver, u"ModelID", printer, out))
        return TRUE;
    log.Write(u"can't open registry. (V_MODELID)");
    return FALSE;
}

// The value found here is the program that RegStartupEntry2 and ExecuteIcon put into the command
// line.
BOOL GetIconPath(const WCHAR* driver, WCHAR* out, const WCHAR* printer) {
    CFuncLog log(u"GetIconPath");
    if (copySetupValue(driver, u"O_SICN", printer, out))
        return TRUE;
    log.Write(u"invalid V_ICON (GetIconPath)");
    return FALSE;
}

// A printer belongs to this process when the "DepExe" value of its driver names the running
// module. The module path is a full one, so "DepExe" has to hold a full path as well.
BOOL IsMyTargetPrinter(const WCHAR* printer, int) {
    CFuncLog log(u"IsMyTargetPrinter");
    log.Write(u"lpTarget = %s", printer ? printer : u"");
    log.Write(u"PARAM_TYPE_PRINTERNAME");
    WCHAR driver[kIconChars] = {};
    if (iconEmpty(printer) || !GetPrinterDriverName(printer, driver) || !driver[0])
        return FALSE;
    WCHAR depExe[kIconChars];
    copySetupValue(driver, u"DepExe", printer, depExe);
    log.Write(u"strDepexeName = %s", depExe);
    if (!depExe[0]) {
        log.Write(u"can't open resigtry. (V_RUN)");
        return FALSE;
    }
    WCHAR self[kIconChars] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, kIconChars);
    // When the path does not fit, GetModuleFileNameW returns the buffer size, so this rejects a
    // truncated path as well as a failure.
    if (n == 0 || n >= DWORD(kIconChars)) {
        log.Write(u"can't get module name.");
        return FALSE;
    }
    if (!SameProgram(depExe, self)) {
        log.Write(u"can't match module name.");
        return FALSE;
    }
    log.Write(u"IsMyTargetPrinter() : end");
    return TRUE;
}

int DeleteMonitoringReg(const WCHAR* keyPath) {
    return DeleteRegistryTree(keyPath);
}

// Removes local targets that staleLocal rejects, but network targets only when they have no name;
// a network printer that cannot be reached keeps its target. Returns -1 at the first list that
// does not open, without going on to the next.
int CleanMonitoringReg() {
    CFuncLog log(u"CleanMonitoringReg");
    for (const WCHAR* listPath : {kLocalTargetList, kNetworkTargetList}) {
        // Compares addresses and not text, which works because listPath is copied from that same
        // constant.
        const bool local = listPath == kLocalTargetList;
        CRegistryKey list(HKEY_CURRENT_USER, listPath, FALSE, KEY_ALL_ACCESS);
        if (!list.IsOpen())
            return -1;
        // A deletion moves the next target to the same index: it is looked at again there.
        for (DWORD index = 0;;) {
            const std::u16string subkey = subkeyAt(list.key(), index);
            if (subkey.empty())
                break;
            const CRefString name = targetName(list.key(), subkey);
            const bool stale = local ? staleLocal(name) : name.IsEmpty();
            if (!stale) {
                ++index;
                continue;
            }
            const std::u16string path = join(listPath, subkey);
            if (local) {
                CRegistryKey target(HKEY_CURRENT_USER, path.c_str(), FALSE, KEY_ALL_ACCESS);
                // Written before the deletion, so a target that cannot be deleted keeps this value
                // until CreateMonitoringReg reuses it and sets 0 again.
                target.SetDword(u"Setting", 255);
            }
            // Moves on when the deletion failed, or when the same subkey still stands at this
            // index after a reported success; otherwise the loop would retry it forever. With A, B
            // and C, deleting B at index 1 brings C to index 1, and the index stays.
            if (DeleteMonitoringReg(path.c_str()) != 0 || subkeyAt(list.key(), index) == subkey)
                ++index;
        }
    }
    return 0;
}

// Finds or creates the printer's target, resets its "Setting" and "Timer", and returns 0 with the
// key path in keyPath, or -1 on any failure. Calling it again for the same printer reuses the
// target, as names are compared without regard to case.
int CreateMonitoringReg(const WCHAR* printer, WCHAR* keyPath, int size) {
    CFuncLog log(u"CreateMonitoringReg");
    log.Write(u"lpPrinterName = %s, lpRegBuff = %s, dwRegBuffSize = %d", printer ? printer : u"",
              keyPath ? keyPath : u"", size);
    if (iconEmpty(printer) || !keyPath || size <= 0)
        return -1;
    keyPath[0] = 0;
    for (const WCHAR* level : kWlnDataLevels) {
        HKEY key = nullptr;
        // Opening for reading comes first, so a level that already exists needs no further rights
        // here.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, level, 0, KEY_READ, &key) != ERROR_SUCCESS &&
            RegCreateKeyExW(HKEY_CURRENT_USER, level, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS) {
            log.Write(u"return -1");
            return -1;
        }
        RegCloseKey(key);
    }
    // The printer's own target wherever it lies, so that a gap before it makes no second one.
    std::u16string path = findTarget([&](const CRefString& name) { return lstrcmpiW(name, printer) == 0; });
    // Runs only when the printer has no target yet, and takes the lowest number whose key does not
    // open: with P0000000000000000 and P0000000000000002 present it picks P0000000000000001.
    for (unsigned n = 0; path.empty(); ++n) {
        // Stops before n would wrap to 0 and start the search over.
        if (n == 0xFFFFFFFFu)
            return -1;
        WCHAR subkey[32];
        FormatToBuffer(subkey, 32, u"P%016u", n);
        HKEY probe = nullptr;
        const std::u16string candidate = join(kLocalTargetList, subkey);
        if (RegOpenKeyExW(HKEY_CURRENT_USER, candidate.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS) {
            RegCloseKey(probe);
            continue;
        }
        path = candidate;
    }
    CRegistryKey target(HKEY_CURRENT_USER, path.c_str(), TRUE, KEY_ALL_ACCESS);
    // "Name" is written first because the target is found by it; a target without one is removed
    // by the next CleanMonitoringReg.
    if (!target.IsOpen() || !target.SetString(u"Name", printer) || !target.SetDword(u"Setting", 0) ||
        !target.SetDword(u"Timer", 10) || FAILED(StringCchCopyW(keyPath, size_t(size), path.c_str())))
        return -1;
    return 0;
}

BOOL CreateDefaultRegistry(const WCHAR* printer, const WCHAR* driver, const WCHAR* modelId, const WCHAR* port) {
    CFuncLog log(u"CreateDefaultRegistry");
    // Stale targets go first, so their numbers can be reused. The result is ignored: on a first
    // run the lists may not exist yet, and CreateMonitoringReg creates what it needs.
    CleanMonitoringReg();
    WCHAR target[kIconChars];
    if (CreateMonitoringReg(printer, target, kIconChars) != 0) {
        log.Write(u"failed CreateMonitoringReg().");
        return FALSE;
    }
    log.Write(u"CreateMonitoringReg(). - %s", target);
    WCHAR profile[kIconChars] = {};
    // Without a profile path the target created above remains, but no default values are written
    // to it.
    if (!GetModelProfilePath(profile, kIconChars, driver, modelId, printer) || !profile[0])
        return FALSE;
    watchcore::PrSetRegDefaultValue(printer, driver, port, modelId, profile);
    log.Write(u"CreateDefaultRegistry() : end");
    return TRUE;
}

// Unlike CreateMonitoringReg and GetTrayIconInfo, this match is case-sensitive: "laser" does not
// find a target named "Laser". keyPath is not touched when there is no match.
BOOL GetTargetPrinterKey(const WCHAR* printer, WCHAR* keyPath, int size) {
    if (iconEmpty(printer) || !keyPath || size <= 0)
        return FALSE;
    const std::u16string path = findTarget([&](const CRefString& name) { return wcscmp(name, printer) == 0; });
    return !path.empty() && SUCCEEDED(StringCchCopyW(keyPath, size_t(size), path.c_str()));
}

// Reads "TrayIconEnable" from the printer's local target. value may be null when only its presence
// matters, and is left unchanged when the result is FALSE.
BOOL GetTrayIconInfo(const WCHAR* printer, DWORD* value) {
    CFuncLog log(u"GetTrayIconInfo");
    BOOL found = FALSE;
    CRegistryKey list(HKEY_CURRENT_USER, kLocalTargetList, FALSE);
    if (!list.IsOpen()) {
        log.Write(u"can't open registry. (HKEY_CURRENT_USER\\LPRINTER_KEY)");
        return FALSE;
    }
    for (DWORD index = 0; !found && !iconEmpty(printer); ++index) {
        const std::u16string subkey = subkeyAt(list.key(), index);
        if (subkey.empty())
            break;
        CRegistryKey target(list.key(), subkey.c_str(), FALSE);
        if (!target.IsOpen()) {
            log.Write(u"can't match printer (%s).", subkey.c_str());
            continue;
        }
        if (lstrcmpiW(target.QueryString(u"Name", u"", kNameBytes), printer) != 0) {
            log.Write(u"can't match printer (V_NAME).");
            continue;
        }
        const DWORD enable = target.QueryDwordOrMinusOne(u"TrayIconEnable");
        // -1 stands for a missing value, so a stored 0xFFFFFFFF counts as missing too. The search
        // goes on, and a later target with the same name can still supply the setting.
        if (enable == DWORD(-1)) {
            log.Write(u"can't get TrayIconEnable (%s).", subkey.c_str());
            continue;
        }
        if (value)
            *value = enable;
        found = TRUE;
    }
    log.Write(u"GetTrayIconInfo() : result = %s", found ? u"TRUE" : u"FALSE");
    return found;
}

// TRUE only for a 32-bit process on 64-bit Windows. It describes this process and not the edition
// of the system, as a 64-bit build gets FALSE there. RegStartupEntry2 uses it to choose the
// registry view.
BOOL IsWow64() {
    CFuncLog log(u"IsWow64");
    typedef BOOL(WINAPI * IsWow64Fn)(HANDLE, PBOOL);
    auto fn = reinterpret_cast<IsWow64Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(u"kernel32"), "IsWow64Process")));
    if (!fn) {
        log.Write(u"IsWow64() IsWow64Process is disable");
        return FALSE;
    }
    BOOL wow = FALSE;
    // A 64-bit build is never redirected.
    if (sizeof(void*) == 8 || !fn(GetCurrentProcess(), &wow))
        wow = FALSE;
    log.Write(wow ? u"IsWow64() OS is 64bit edition" : u"IsWow64() OS is 32bit edition");
    return wow;
}

// Makes the tray program start at logon through a value under kRunKey, named after the printer, or
// after the port when the printer name is empty. The new parameter file and command line are built
// before the old entry is touched, so a failure in building them leaves that entry working.
void RegStartupEntry2(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId) {
    CFuncLog log(u"RegStartupEntry2");
    const WCHAR* entry = !iconEmpty(printer) ? printer : port;
    WCHAR program[kIconChars];
    if (iconEmpty(entry) || !GetIconPath(driver, program, printer))
        return;
    WCHAR lines[kIconChars];
    const WCHAR* p = printer ? printer : u"";
    const WCHAR* o = port ? port : u"";
    // The number after /P and /O is the length of the text in quotes: the printer "Laser 2" is
    // written as /P7 "Laser 2". Text that does not fit means no startup entry, and the caller is
    // not told.
    if (FAILED(FormatToBuffer(lines, kIconChars, u"/P%d \"%s\"\n/O%d \"%s\"\n/M \"%s\"", int(wcslen(p)), p,
                              int(wcslen(o)), o, modelId ? modelId : u"")))
        return;
    CParamFile file;
    if (!writeParamFile(file, lines))
        return;
    WCHAR command[kIconChars];
    if (!FormatParamCommandLine(command, kIconChars, program, file.GetName(), u"HKCU")) {
        file.DeleteFile();
        return;
    }
    log.Write(u"szStartupCmdLine - %s", command);
    // The old value's file goes first: each run would otherwise leave one more behind.
    DelOldIconRegFile(entry);
    HKEY run = nullptr;
    // The flag asks for the 64-bit view of the registry when a 32-bit build runs on 64-bit
    // Windows.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS | (IsWow64() ? KEY_WOW64_64KEY : 0),
                        nullptr, &run, nullptr) != ERROR_SUCCESS) {
        file.DeleteFile();
        return;
    }
    // REG_SZ data is counted in bytes with its null: a command of 10 characters is stored as 22
    // bytes.
    RegSetValueExW(run, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                   DWORD((wcslen(command) + 1) * sizeof(WCHAR)));
    RegCloseKey(run);
    file.FreeNames(); // left in place for the tray program's later starts
    log.Write(u"RegStartupEntry() : end");
}

// Gives the driver's key under HKEY_LOCAL_MACHINE some time to appear. It reports nothing back:
// the caller goes on whether the key was found or not.
void CheckInkOrderReg(const WCHAR* driver) {
    CFuncLog log(u"CheckInkOrderReg");
    WCHAR path[kIconChars];
    // The blank before IO_URL is part of the key name, so a driver "X" leads to "software\Orvex\X
    // IO_URL".
    if (iconEmpty(driver) || FAILED(FormatToBuffer(path, kIconChars, u"software\\Orvex\\%s IO_URL", driver)))
        return;
    log.Write(u"Check key name : %s", path);
    // A second way to the same key, tried when the direct open fails and again after each wait.
    auto throughHelper = [&] {
        HKEY key = nullptr;
        if (HelperRegOpenKey(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    };
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        log.Write(u"Key is found.");
        return;
    }
    if (throughHelper()) {
        log.Write(u"Key is found.");
        return;
    }
    log.Write(u"Key is not found.");
    // The machine's setting "watchcore_ink_order_wait_ms" shortens the three waits where a test drives
    // the install on a machine without the key.
    const DWORD waitMs = vkr::machine::millisecondsSetting("watchcore_ink_order_wait_ms", 1000);
    // Ends early once the key appears. At 1000 ms a round, the caller is held up for about three
    // seconds at most. The logged text names 1000ms even when waitMs is shorter.
    for (int i = 1; i <= 3; ++i) {
        Sleep(waitMs);
        log.Write(u"Wait 1000ms x %d.", i);
        if (throughHelper())
            break;
    }
    log.Write(u"CheckInkOrderReg() : end2");
}

// Starts the command without waiting for it, so TRUE means that the process was created and not
// that it has finished or succeeded.
BOOL Execute(const WCHAR* commandLine) {
    CFuncLog log(u"Execute");
    log.Write(u"Execute - %s", commandLine ? commandLine : u"");
    if (iconEmpty(commandLine))
        return FALSE;
    std::u16string copy;
    try {
        // CreateProcessW may write into its command line, so it needs a buffer of its own and not
        // the caller's constant text. A failed allocation becomes FALSE here and does not reach
        // the caller as an exception.
        copy = commandLine;
    } catch (...) {
        return FALSE;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, copy.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return FALSE;
    // Closing the handles does not end the process; keeping them would leak two for each start.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    log.Write(u"success execute.");
    return TRUE;
}

BOOL ExecuteIcon(const WCHAR* printer, const WCHAR* driver, const WCHAR* modelId, DWORD trayIconValue) {
    CFuncLog log(u"ExecuteIcon");
    const WCHAR* p = printer ? printer : u"";
    const WCHAR* m = modelId ? modelId : u"";
    log.Write(u"lpPrinter : %s", p);
    log.Write(u"lpDriver : %s", driver ? driver : u"");
    log.Write(u"lpModelID : %s", m);
    log.Write(u"dwIconInfo : %d", int(trayIconValue));
    log.Write(u"bInstall : %d", 1);
    // Room for two texts of up to 259 characters each, with 64 more for the switches, lengths,
    // quotes and line breaks.
    WCHAR lines[kIconChars * 2 + 64];
    // For the printer "Laser", the model "M10" and a tray value of 0 the lines are /P5 "Laser",
    // /M3 "M10", /R and /I. With any other tray value /R is left out.
    if (FAILED(FormatToBuffer(lines, std::size(lines), u"/P%d \"%s\"\n/M%d \"%s\"\n%s/I\n", int(wcslen(p)), p,
                              int(wcslen(m)), m, trayIconValue == 0 ? u"/R\n" : u"")))
        return FALSE;
    CParamFile file;
    if (!writeParamFile(file, lines))
        return FALSE;
    WCHAR program[kIconChars], command[kIconChars * 2 + 16];
    if (!GetIconPath(driver, program, printer)) {
        log.Write(u"can't get icon path.");
        file.DeleteFile();
        return FALSE;
    }
    // The program quoted: an install folder with a blank would start whatever its first word names.
    BOOL started = FormatParamCommandLine(command, std::size(command), program, file.GetName(), nullptr) &&
                   Execute(command);
    // Execute returns before the program has read its parameters, so after a successful start the
    // file must stay on disk, and only the names held here are released.
    if (!started)
        file.DeleteFile(); // no program reads it
    else
        file.FreeNames();
    return started;
}

// Handles the one printer named by optionPrinter, or each matching printer when that is empty.
// Returns 0 when no model ID or no tray setting can be found, and 1 otherwise, even if no printer
// matched or a program failed to start.
int StartCallingIcon(const WCHAR* optionPrinter, const WCHAR* driver, const WCHAR* modelIdIn) {
    CFuncLog log(u"StartCallingIcon");
    WCHAR target[kIconChars] = {};
    if (!iconEmpty(optionPrinter)) {
        log.Write(u"optionPrinter : %s", optionPrinter);
        WCHAR reduced[kIconChars];
        SplitPrinterFriendlyName(optionPrinter, reduced);
        GetRealFriendlyName(reduced, target, kIconChars);
        // When the spooler does not know the name, the shortened text itself is compared with the
        // printers below.
        if (!target[0])
            StringCchCopyW(target, kIconChars, reduced);
        log.Write(u"target printer : %s", target);
    }
    WCHAR modelId[kIconChars] = {};
    // The caller's model ID wins over the registry. It is settled once, before the loop, and
    // serves all printers handled in this run.
    if (!iconEmpty(modelIdIn))
        StringCchCopyW(modelId, kIconChars, modelIdIn);
    else if (!GetModelID(driver, modelId, target[0] ? target : nullptr)) {
        log.Write(u"invalid /M parameter.");
        return 0;
    }
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    log.Write(u"EnumPrinters size = %d", int(needed));
    std::vector<BYTE> buffer(needed ? needed : 1);
    // A failed enumeration counts as no printers, so the loop is skipped and the result is still
    // 1.
    if (!needed || !EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count))
        count = 0;
    log.Write(u"EnumPrinters count = %d", int(count));
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        const PRINTER_INFO_2W& info = printers[i];
        const WCHAR* name = info.pPrinterName ? info.pPrinterName : u"";
        const WCHAR* drv = info.pDriverName ? info.pDriverName : u"";
        // An empty driver matches nothing, so every printer is skipped.
        if (iconEmpty(driver) || lstrcmpiW(drv, driver) != 0) {
            log.Write(u"invalid my target driver. (drvname:%s)", drv);
            continue;
        }
        if (!IsMyTargetPrinter(name, 1)) {
            log.Write(u"invalid my target printer. (drvname:%s)", drv);
            continue;
        }
        if (target[0]) {
            const bool handled = lstrcmpiW(name, target) == 0;
            log.Write(u"Execute is %d", int(handled));
            if (!handled)
                continue;
        }
        const WCHAR* port = info.pPortName ? info.pPortName : u"";
        // The result is not checked here; what decides is whether the tray setting can be read
        // from the target next. If not, the whole run ends and later printers are not handled.
        CreateDefaultRegistry(name, driver, modelId, port);
        DWORD tray = 0;
        if (!GetTrayIconInfo(name, &tray)) {
            log.Write(u"faild get trayicon info. ");
            return 0;
        }
        // The startup entry is made before the possible wait for the ink order key, and the
        // program starts only after that wait. A failed step here does not keep the next one from
        // running.
        RegStartupEntry2(name, driver, port, modelId);
        CheckInkOrderReg(driver);
        ExecuteIcon(name, driver, modelId, tray);
    }
    return 1;
}
