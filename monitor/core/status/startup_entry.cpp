/*
 * Keeps a printer's tray program in the current user's start entries, starts that program
 * directly, and shows the printer's settings dialog and stores the choice. Both tray functions
 * find the program with trayProgram, have CCommandParam write a parameter file and build a command
 * line that names it. Only StartTrayIconExe can fall back to putting the names on the command
 * line. The settings dialog takes one of two routes, depending on the Windows platform.
 */
#include "startup_entry.h"

#include "bounded_format.h"
#include "c_func_log.h"
#include "command_param.h"
#include "driver_lookup.h"
#include "icon_install.h"
#include "param_file.h"
#include "system_helpers.h"
#include "target_values.h"

#include <strsafe.h>
#include <winddiui.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kStartupChars = MAX_PATH;
constexpr DWORD kEntryBytes = 1040;

bool startupEmpty(const WCHAR* text) {
    return !text || !*text;
}

// A name with a double quote or a line break would add switches of its own to a command line.
bool safeOnCommandLine(const WCHAR* text) {
    for (const WCHAR* p = text ? text : u""; *p; ++p)
        if (*p == u'"' || *p == u'\r' || *p == u'\n')
            return false;
    return true;
}

// out must hold kStartupChars characters. An empty path counts as a failure even when the lookup
// succeeded.
BOOL trayProgram(WCHAR* out, const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer) {
    return GetDriverExePath(out, kStartupChars, u"O_SICN", u"Watchtray.EXE", driver, modelId, printer) &&
           out[0];
}

// The DEVMODE the printer's driver answers for it, sized by the driver.
std::vector<BYTE> devModeBuffer(HANDLE printer, const WCHAR* name) {
    // With mode 0 the call shows nothing and answers the bytes needed, the driver's private part
    // included. An error is negative and gives an empty buffer, which callers must test for.
    const LONG size = DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(name), nullptr, nullptr, 0);
    return std::vector<BYTE>(size > 0 ? size_t(size) : 0);
}

int documentProperties9x(const WCHAR* name) {
    HANDLE printer = nullptr;
    if (!OpenPrinterForUse(name, &printer))
        return 0;
    std::vector<BYTE> devMode = devModeBuffer(printer, name);
    auto* out = reinterpret_cast<DEVMODEW*>(devMode.data());
    // Filled with the current settings first, so that the buffer carries its own sizes.
    LONG result = devMode.empty() ? -1
                                  : DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(name), out, nullptr,
                                                        DM_OUT_BUFFER);
    // This call shows the dialog and, through DM_OUT_DEFAULT, has the choice stored as the
    // default. Cancelling gives something other than IDOK and so the answer 0.
    if (result == IDOK)
        result = DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(name), out, nullptr,
                                     DM_IN_PROMPT | DM_OUT_DEFAULT);
    ClosePrinter(printer);
    return result == IDOK ? 1 : 0;
}

int documentPropertiesNt(const WCHAR* name) {
    CFuncLog log(u"DocumentPropertiesForPrinter");
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE | PRINTER_ACCESS_ADMINISTER};
    HANDLE printer = nullptr;
    // Administrator access is tried first because storing at level 2 needs it; without it the
    // printer is opened for use only.
    BOOL administered = OpenPrinterW(const_cast<LPWSTR>(name), &printer, &access);
    if (!administered && !OpenPrinterForUse(name, &printer))
        return 0;
    log.Write(u"administered : %d", int(administered));
    int stored = 0;
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed ? needed : 1);
    if (needed && GetPrinterW(printer, 2, info.data(), needed, &needed)) {
        auto* info2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        // Declared out here because input may point into it, or into info, until the dialog has
        // closed.
        std::vector<BYTE> current;
        DEVMODEW* input = info2->pDevMode;
        if (!input) {
            current = devModeBuffer(printer, name);
            if (!current.empty() &&
                DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(name),
                                    reinterpret_cast<DEVMODEW*>(current.data()), nullptr, DM_OUT_BUFFER) == IDOK)
                input = reinterpret_cast<DEVMODEW*>(current.data());
        }
        // The copy below is capped at the smaller of the two sizes, dmSize plus dmDriverExtra
        // being the full length of the input. A stored DEVMODE from a driver with a larger private
        // part therefore cannot overrun chosen.
        std::vector<BYTE> chosen = devModeBuffer(printer, name);
        // The output starts as the input: a driver may keep the header's sizes of the buffer it is given.
        if (input)
            std::memcpy(chosen.data(), input, std::min(chosen.size(), size_t(input->dmSize) + input->dmDriverExtra));
        if (input && !chosen.empty() &&
            DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(name), reinterpret_cast<DEVMODEW*>(chosen.data()),
                                input, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER) == IDOK) {
            auto* result = reinterpret_cast<DEVMODEW*>(chosen.data());
            // The choice is stored at the first level that accepts it: 2 with the printer's other
            // settings as just read, then 8 for the default of all users, then 9 for the current
            // user only. The last can work for a user without rights over the printer.
            if (administered) {
                info2->pDevMode = result;
                info2->pSecurityDescriptor = nullptr; // the printer's security stays as it is
                stored = SetPrinterW(printer, 2, info.data(), 0) ? 1 : 0;
            }
            if (!stored) {
                PRINTER_INFO_8W global{result};
                stored = SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&global), 0) ? 1 : 0;
            }
            if (!stored) {
                PRINTER_INFO_9W user{result};
                stored = SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&user), 0) ? 1 : 0;
            }
            log.Write(u"stored : %d", stored);
        }
    }
    ClosePrinter(printer);
    return stored;
}

} // namespace

// Answers 1 on every path, so the result does not tell whether the registry was changed.
int RegStartupEntry(int trayIconOn, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                    const WCHAR* modelId) {
    CFuncLog log(u"RegStartupEntry");
    // The printer name, or the port when there is none, becomes the name of the registry value.
    // Switching off must therefore be given the same names as switching on.
    const WCHAR* entry = !startupEmpty(printer) ? printer : port;
    if (startupEmpty(entry))
        return 1;
    DelOldIconRegFile(entry);
    HKEY run = nullptr;
    if (trayIconOn == 1) {
        WCHAR program[kStartupChars] = {}, text[kEntryBytes / sizeof(WCHAR)] = {};
        CCommandParam param;
        // When no file is written, text keeps its initial empty string, and that is what goes into
        // the registry.
        const BOOL written = param.WriteParamFile(printer ? printer : u"", port ? port : u"", modelId ? modelId : u"");
        const CRefString file = param.m_tempFolder + param.m_writtenFile;
        // A text that cannot be made is written empty rather than leaving the old one.
        if (written && (!trayProgram(program, driver, modelId, printer) ||
                        !FormatParamCommandLine(text, std::size(text), program, file, u"HKCU"))) {
            text[0] = 0;
            DeleteFileW(file);
        }
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr) ==
            ERROR_SUCCESS) {
            // The size is in bytes and includes the terminator: 10 characters make 22 bytes.
            RegSetValueExW(run, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           DWORD((wcslen(text) + 1) * sizeof(WCHAR)));
            RegCloseKey(run);
        }
        return 1;
    }
    // Opened, not created: without the key there is no entry to remove.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &run) != ERROR_SUCCESS)
        return 1;
    BYTE data[kEntryBytes] = {};
    DWORD type = 0, size = kEntryBytes;
    if (RegQueryValueExW(run, entry, nullptr, &type, data, &size) == ERROR_SUCCESS && size > 0)
        RegDeleteValueW(run, entry);
    RegCloseKey(run);
    return 1;
}

int StartTrayIconExe(int trayIconOn, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                     const WCHAR* modelId) {
    CFuncLog log(u"StartTrayIconExe");
    const WCHAR* p = printer ? printer : u"";
    const WCHAR* o = port ? port : u"";
    const WCHAR* m = modelId ? modelId : u"";
    WCHAR program[kStartupChars] = {};
    if (!trayProgram(program, driver, modelId, printer))
        return 0;
    CCommandParam param;
    // Set before the file is written; it carries the same choice that the switch form below
    // receives as trayIconOn != 1.
    param.m_r = trayIconOn == 1 ? 0 : 1;
    const BOOL written = param.WriteParamFile(p, o, m);
    WCHAR command[kStartupChars * 4];
    // With a parameter file the names stay off the command line. They are checked for quotes and
    // line breaks only in the other branch, where they become part of it.
    if (written) {
        if (!FormatParamCommandLine(command, std::size(command), program, param.m_writtenFile, nullptr)) {
            param.DeleteParamFile(param.m_writtenFile);
            return 0;
        }
    } else if (!safeOnCommandLine(p) || !safeOnCommandLine(o) || !safeOnCommandLine(m) ||
               !FormatSwitchCommandLine(command, std::size(command), program, p, o, m, trayIconOn != 1)) {
        return 0;
    }
    log.Write(u"szCmdLine = %s", command);
    // After a successful start the file is left in place, as the new program was given its name;
    // after a failed one nobody will read it and it is deleted.
    if (RunProgram(command))
        return 1;
    if (written)
        param.DeleteParamFile(param.m_writtenFile);
    return 0;
}

int DocumentPropertiesForPrinter(const WCHAR* printer) {
    if (startupEmpty(printer) || !IsMyTargetPrinter(printer, 1))
        return 0;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version))
        return 0;
    // The 9x route lets the driver store the choice, while the NT route from version 5 on stores
    // it with SetPrinterW. NT versions below 5 get neither and answer 0.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
        return documentProperties9x(printer);
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5)
        return documentPropertiesNt(printer);
    return 0;
}
