/*
 * Keeps the current user's registry lists of monitoring targets, one for local printers and one
 * for network ports, where each target is a numbered subkey identified by its "Name" value.
 * GetMonitoringTarget looks a target up and otherwise has one created: stale targets are cleaned
 * out, a free number is claimed, and the driver's own library writes the defaults. Separate
 * functions copy notification items from a profile into a target and read a printer's driver, port
 * and model ID.
 */
#include "monitoring_target.h"

#include "bounded_format.h"
#include "c_ref_string.h"
#include "c_setup_script.h"
#include "driver_lookup.h"

#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

typedef int (*SetRegDefaultValueFn)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);

const WCHAR* listKey(int network) {
    return network ? kNetworkTargetList : kLocalTargetList;
}

// All or nothing: text that does not fit with its terminator leaves out untouched. 259 characters
// fit a size of 260, 260 do not.
bool copyOut(WCHAR* out, int size, const std::u16string& text) {
    if (text.size() + 1 > size_t(size))
        return false;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return true;
}

// "Name" of a target key, at most 520 bytes; empty when missing.
std::u16string targetName(HKEY key) {
    WCHAR name[261] = {};
    // 520 bytes are 260 characters, one fewer than the zeroed buffer holds, so the name ends
    // properly even if it was stored without a terminator. A longer value fails the query and
    // reads as empty.
    DWORD size = 520, type = 0;
    if (RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) != ERROR_SUCCESS)
        return {};
    return name;
}

// The subkey name at an index (260 characters); false at the end of the list or for an empty name.
bool subkeyAt(HKEY key, DWORD index, WCHAR (&sub)[261]) {
    // Counted in characters and overwritten by each call, so it is set afresh every time. An
    // enumeration error looks the same as the end of the list.
    DWORD size = 260;
    return RegEnumKeyExW(key, index, sub, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           sub[0];
}

void setDword(HKEY key, const WCHAR* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Used by staleLocal only and replaced through SetTargetPrinterOpen; GetPrinterDriverAndPort calls
// OpenPrinterForUse directly.
TargetPrinterOpenFn g_openPrinter = OpenPrinterForUse;

// A local target is stale without a name, when its printer is unknown, or when the printer lacks a
// driver or print processor; a printer whose information cannot be read keeps its target.
bool staleLocal(HKEY key) {
    std::u16string name = targetName(key);
    if (name.empty())
        return true;
    HANDLE printer = nullptr;
    // Clears an error left by an earlier call, so that an open that fails without setting one is
    // not taken for an unknown printer and its target deleted.
    SetLastError(0);
    if (!g_openPrinter(name.c_str(), &printer))
        return GetLastError() == ERROR_INVALID_PRINTER_NAME; // a failing spooler keeps the target
    bool stale = false;
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed) {
        std::vector<BYTE> info(needed);
        if (GetPrinterW(printer, 2, info.data(), needed, &needed)) {
            auto* p = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
            stale = !p->pDriverName || !*p->pDriverName || !p->pPrintProcessor || !*p->pPrintProcessor;
        }
    }
    ClosePrinter(printer);
    return stale;
}

// Walks one list, deleting the stale targets; the index moves on only past a kept target.
void cleanList(HKEY list, const WCHAR* listPath, bool local) {
    for (DWORD index = 0;;) {
        WCHAR sub[261] = {};
        if (!subkeyAt(list, index, sub))
            return;
        HKEY key = nullptr;
        bool stale = false;
        if (RegOpenKeyExW(list, sub, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            stale = local ? staleLocal(key) : targetName(key).empty();
            // A local target whose deletion then fails is left with Setting at 255.
            if (stale && local)
                setDword(key, u"Setting", 255);
            // Closed before the deletion, because Windows removes a deleted key only once its last
            // handle is closed.
            RegCloseKey(key);
        }
        // A deletion moves the later subkeys down by one, so the same index already names the next
        // target: after removing index 1 of 0, 1, 2, the old 2 is found at 1. A deletion that
        // reports failure steps on as for a kept target.
        if (stale && DeleteRegistryTree((std::u16string(listPath) + u"\\" + sub).c_str()) == 0)
            continue;
        ++index;
    }
}

// Copies section lines of the form marker, three digits, "=", number into DWORD values named by
// the digits: with the marker "ITEM", "ITEM005=12" becomes the value "005" holding 12. Values
// already present are kept, so repeated calls only fill gaps.
BOOL copyItems(const WCHAR* target, const WCHAR* section, const WCHAR* profile, const WCHAR* subkey,
               const WCHAR* countKey, const std::u16string& marker) {
    if (!target || !section || !profile)
        return FALSE;
    HKEY key = nullptr;
    DWORD disposition = 0;
    const std::u16string path = std::u16string(target) + u"\\" + subkey;
    // The subkey is created before the profile is read, so a section with a zero count returns
    // FALSE but still leaves the key behind.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return FALSE;
    const bool existed = disposition == REG_OPENED_EXISTING_KEY;
    const UINT count = GetPrivateProfileIntW(section, countKey, 0, profile);
    std::vector<WCHAR> text(32767, 0);
    const DWORD read = count ? GetPrivateProfileSectionW(section, text.data(), 32767, profile) : 0;
    // The section call returns the buffer size less 2, here 32765, when the text was cut off. Such
    // a section is refused as a whole rather than copied in part.
    if (count == 0 || read >= 32765) {
        RegCloseKey(key);
        return FALSE;
    }
    UINT taken = 0;
    for (const WCHAR* line = text.data(); *line && taken < count;
         line += std::char_traits<char16_t>::length(line) + 1) {
        std::u16string entry(line);
        // The 4 stands for three digits and the "=", so the fixed positions read below lie inside
        // the entry.
        if (entry.size() < marker.size() + 4 || entry.compare(0, marker.size(), marker) != 0)
            continue;
        const std::u16string digits = entry.substr(marker.size(), 3);
        bool decimal = entry[marker.size() + 3] == u'=';
        for (char16_t c : digits)
            decimal = decimal && c >= u'0' && c <= u'9';
        if (!decimal)
            continue;
        // Counts each well-formed line, even one whose value exists already, so the count key
        // limits the lines considered and not the values written.
        ++taken;
        if (existed &&
            RegQueryValueExW(key, digits.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            continue;
        DWORD value = 0;
        // Stops at the first character that is not a digit: "12abc" gives 12, and an empty value
        // gives 0.
        for (size_t i = marker.size() + 4; i < entry.size() && entry[i] >= u'0' && entry[i] <= u'9'; ++i)
            value = value * 10 + DWORD(entry[i] - u'0');
        setDword(key, digits.c_str(), value);
    }
    RegCloseKey(key);
    return TRUE;
}

} // namespace

int GetMonitoringTarget(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, int* network,
                        WCHAR* keyPath, int size, BOOL* created) {
    // The printer name wins; the port identifies the target only when there is no printer name,
    // and that choice also selects the network list.
    const bool byPort = (!printer || !*printer) && port && *port;
    const int flag = byPort ? 1 : 0;
    if (network)
        *network = flag;
    // Without a path buffer the caller learns only the network flag; nothing is searched or
    // created.
    if (!keyPath)
        return 1;
    const WCHAR* name = byPort ? port : (printer ? printer : u"");
    if (FindMonitoringTargetKey(name, flag, keyPath, size > 0 ? size : kTargetPathSize) == 0)
        return 0;
    // Reached for every lookup failure, a missing list included. keyPath needs room for
    // kTargetPathSize characters, the limit the new path is copied by.
    const int result = CreateMonitoringTarget(printer, port, modelId, flag, keyPath);
    // Written only on this path; when an existing target is found, the caller's value stays as it
    // was.
    if (created)
        *created = result == 0;
    return result;
}

// Returns 0 with the path filled in, 1 when no target matches or the path does not fit, and 4 when
// the list cannot be opened. Names compare without regard to case and the first match ends the
// search.
int FindMonitoringTargetKey(const WCHAR* name, int network, WCHAR* keyPath, int size) {
    HKEY list = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, listKey(network), 0, KEY_READ, &list) != ERROR_SUCCESS)
        return 4;
    int result = 1;
    for (DWORD index = 0;; ++index) {
        WCHAR sub[261] = {};
        if (!subkeyAt(list, index, sub))
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(list, sub, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        const std::u16string found = targetName(key);
        RegCloseKey(key);
        if (name && lstrcmpiW(found.c_str(), name) == 0) {
            const std::u16string path = std::u16string(listKey(network)) + u"\\" + sub;
            result =
                keyPath && copyOut(keyPath, size < kTargetPathSize ? size : kTargetPathSize, path) ? 0 : 1;
            break;
        }
    }
    RegCloseKey(list);
    return result;
}

// Returns 1 when the target could not be added, 4 when the driver's library is not found or does
// not load, 5 when it lacks the defaults function, and otherwise that function's answer. After 4
// or 5 the new key stays, so a later lookup by name finds it.
int CreateMonitoringTarget(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, int network,
                           WCHAR* keyPath) {
    // Cleaning first frees the numbers of stale targets for the search that follows. Its result is
    // not needed, since a missing list is created by the next step.
    CleanMonitoringTargets();
    if (AddMonitoringTarget(network ? port : printer, network, keyPath) != 0)
        return 1;
    WCHAR driver[MAX_PATH] = {}, library[MAX_PATH] = {};
    GetPrinterDriverName(printer, driver);
    if (!GetPrnDllPath(library, driver, modelId, printer))
        return 4;
    HMODULE module = LoadLibraryW(library);
    if (!module)
        return 4;
    auto setDefaults = reinterpret_cast<SetRegDefaultValueFn>(GetProcAddress(module, "PrSetRegDefaultValue"));
    if (!setDefaults) {
        FreeLibrary(module);
        return 5;
    }
    const int result = setDefaults(printer, driver, port, modelId, nullptr);
    FreeLibrary(module);
    return result;
}

// Returns 0 on success, 1 when Setting does not read back as 0, 2 when the name cannot be written,
// 3 or 4 when the subkey or the list cannot be created, 5 when the path cannot be handed back, and
// 6 when it cannot be formatted.
int AddMonitoringTarget(const WCHAR* name, int network, WCHAR* keyPath) {
    HKEY list = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, listKey(network), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &list,
                        nullptr) != ERROR_SUCCESS)
        return 4;
    RegCloseKey(list);
    const WCHAR* text = name ? name : u"";
    for (int index = 0; index < 2147483647; ++index) {
        WCHAR path[kTargetPathSize + 40] = {};
        if (FAILED(FormatToBuffer(path, std::size(path), kTargetSubkeyFormat, listKey(network), index)))
            return 6;
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition) != ERROR_SUCCESS)
            return 3;
        // The create call is also the test for a free number: an opened key belongs to another
        // target, so the next index is tried. With 0 and 1 taken the new target gets 2, and a gap
        // left by cleaning is filled first.
        if (disposition == REG_OPENED_EXISTING_KEY) {
            RegCloseKey(key);
            continue;
        }
        int result = 0;
        // The registry counts bytes with the terminator, so "LPT1:" takes 12.
        const DWORD bytes = DWORD((std::char_traits<char16_t>::length(text) + 1) * sizeof(WCHAR));
        if (RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) !=
            ERROR_SUCCESS)
            result = 2;
        else if (!keyPath || !copyOut(keyPath, kTargetPathSize, path))
            result = 5;
        if (result == 0) {
            setDword(key, u"Setting", 0);
            setDword(key, u"Timer", 10);
            // setDword reports no failure, so Setting is read back to check that it was stored;
            // starting from 1 keeps an untouched variable from passing for 0.
            DWORD setting = 1, size = sizeof setting;
            if (RegQueryValueExW(key, u"Setting", nullptr, nullptr, reinterpret_cast<BYTE*>(&setting),
                                 &size) != ERROR_SUCCESS ||
                setting != 0)
                result = 1;
        }
        RegCloseKey(key);
        return result;
    }
    return 1;
}

// Null puts the normal open function back.
void SetTargetPrinterOpen(TargetPrinterOpenFn open) {
    g_openPrinter = open ? open : OpenPrinterForUse;
}

// Local targets are checked against the spooler, network ones only for a name. The first list that
// cannot be opened ends the run with -1, so without a local list the network list is not visited.
int CleanMonitoringTargets() {
    for (int network : {0, 1}) {
        HKEY list = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, listKey(network), 0, KEY_ALL_ACCESS, &list) != ERROR_SUCCESS)
            return -1;
        cleanList(list, listKey(network), network == 0);
        RegCloseKey(list);
    }
    return 0;
}

int DeleteRegistryTree(const WCHAR* path) {
    // An empty path would open HKEY_CURRENT_USER itself, and the loop below would then delete
    // everything under it.
    if (!path || !*path)
        return -1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return -1;
    for (;;) {
        WCHAR sub[261] = {};
        // Asks for index 0 each time, because deleting a child moves the next one to the front.
        if (!subkeyAt(key, 0, sub))
            break;
        if (DeleteRegistryTree((std::u16string(path) + u"\\" + sub).c_str()) != 0) {
            RegCloseKey(key);
            return -1;
        }
    }
    RegCloseKey(key);
    // The children must go first: RegDeleteKeyW refuses a key that still has subkeys.
    RegDeleteKeyW(HKEY_CURRENT_USER, path);
    return 0;
}

BOOL CopyNotifyItemsToRegistry(const WCHAR* target, const WCHAR* section, const WCHAR* profile) {
    // The "ITEMNUM" line also begins with the marker "ITEM", but "NUM" is not three digits, so it
    // is not copied as an item.
    return copyItems(target, section, profile, u"Notify", u"ITEMNUM", u"ITEM");
}

BOOL CopyFatalErrorItemsToRegistry(const WCHAR* target, const WCHAR* section, const WCHAR* profile) {
    return copyItems(target, section, profile, u"FtErrNtfy", u"ITEMFTNUM", u"ITEM_FTERR");
}

// Both buffers hold MAX_PATH characters and either may be null. They are emptied first and 1 means
// that at least one was filled, so a caller that needs both checks each.
int GetPrinterDriverAndPort(const WCHAR* printer, WCHAR* driver, WCHAR* port) {
    if (driver)
        driver[0] = 0;
    if (port)
        port[0] = 0;
    HANDLE handle = nullptr;
    if (!printer || !*printer || !OpenPrinterForUse(printer, &handle))
        return 0;
    int copied = 0;
    DWORD needed = 0;
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    if (needed && GetPrinterW(handle, 2, info.data(), needed, &needed)) {
        auto* p = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        if (driver && p->pDriverName && copyOut(driver, MAX_PATH, p->pDriverName))
            copied = 1;
        if (port && p->pPortName && copyOut(port, MAX_PATH, p->pPortName))
            copied = 1;
    }
    ClosePrinter(handle);
    return copied;
}

// Returns 1 with the model ID in out, which must hold MAX_PATH characters; a missing or longer
// value returns 0 and leaves out empty.
int GetDriverModelID(const WCHAR* printer, const WCHAR* driver, WCHAR* out) {
    if (!out)
        return 0;
    const std::u16string key = std::u16string(u"Software\\Orvex\\WLN3\\Driver\\") + (driver ? driver : u"");
    const CRefString value = GetPrivateRegString(printer, key.c_str(), u"ModelID");
    out[0] = 0;
    if (value.IsEmpty())
        return 0;
    return copyOut(out, MAX_PATH, std::u16string(value.GetString(), size_t(value.GetLength()))) ? 1 : 0;
}
