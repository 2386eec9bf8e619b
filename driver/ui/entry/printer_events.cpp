/*
 * Reacts to the spooler's printer and driver events. DrvPrinterEvent opens the printer, builds a
 * settings object for it and hands both to the helpers above it, while DrvDriverEvent has no
 * printer and works from the driver's name and data file path. The names of installers and helper
 * programs come from numbered keys of the driver data file, and state that must outlast one event
 * is kept in registry values reached by numeric id. The generation text in the data file decides
 * whether the status agent is installed through a loaded library or by running its installer as a
 * program. Both entry points catch all C++ exceptions, so none passes into the calling process.
 */
#include "printer_events.h"

#include "entry_support.h"
#include "monitor_launch.h"
#include "psui_session.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "entry/debug_hook.h"
#include "vkr/log.h"

#include <winddiui.h>

#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Entry numbers in the driver data file, as ReadModuleMapKey and GetModuleMapPath take them. They
// must agree with the data files, so they cannot be renumbered here. A few more entries (23, 24
// and 38 to 40 for the agent names, 58 for the helper library) are given as plain numbers where
// they are used.
enum : WORD {
    kKeySaInst = 21,
    kKeySaDat = 22,
    kKeyBdApi = 23,
    kKeyBdpLpt = 24,
    kKeyBdpShare = 25,
    kKeyBdpSAgent = 26,
    kKeyBdpProfile = 27,
    kKeyExeName = 28,
    kKeyZcrRes = 29,
    kKeyModelName = 32,
    kKeyBdApiX = 34,
    kKeyStatusNct = 36,
    kKeyBdRcvCto = 37,
    kKeySharedInstaller = 45,
};
// Ids for RegGetById, RegSetById and RegDeleteValue. kWholeKeyPath is the exception:
// InitializePrinter passes it to GetNative together with an explicit key and value name.
enum : int {
    kValueTempFilePath = 103,
    kValueFilesPath = 105,
    kValueZcrParamFile = 126,
    kValueCutterInfo = 115,
    kValuePlatenInfo = 121,
    kValueDefaultPrinter = 264,
    kValueDuplexInfo = 265,
    kValuePrintPreviewOff = 266,
    kWholeKeyPath = 100,
};
constexpr DWORD kPrinterEventsBothViews = 4;
constexpr DWORD kSectionChars = 32768;
constexpr DWORD kNotifyCode = 0x20006;

using InstallCorvelEx = BOOL (*)(const char*, const char*);
using InstallCorvel = BOOL (*)(const char*);

// The conversion may fill 519 of the 520 zeroed bytes, so the last byte stays zero and the text is
// terminated even when it does not fit. The agent's library functions take char strings, which is
// why the wide names pass through here.
std::string ansi(const WCHAR* text) {
    char out[520] = {};
    WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out - 1, nullptr, nullptr);
    return out;
}

// False means that either the data file path or the key could not be had. Callers must then not
// rely on `out`; InstallStatusAgentForPrinter, for one, empties it again.
bool rawKey(CData& s, WORD key, WCHAR* out, DWORD count) {
    WCHAR dataFile[260] = {};
    return s.GetDataFilePath(dataFile, 260) && ReadModuleMapKey(key, out, count, dataFile);
}

// Starts a program hidden without waiting; its full path is the application name.
void startHidden(const WCHAR* program, std::u16string line, bool wait = false) {
    // A line of 520 characters or more is dropped whole, so a program is never started with a cut
    // argument. The caller is not told, here or when the start itself fails.
    if (line.size() >= 520) {
        DebugHook();
        return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag Windows ignores wShowWindow and the window would appear.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command line, so it gets a private, terminated copy
    // instead of the string's own storage.
    std::vector<WCHAR> buffer(line.begin(), line.end());
    buffer.push_back(0);
    if (!CreateProcessW(program, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return;
    // The wait ends after 300000 ms, five minutes. A program still running then is left to run;
    // only the wait is given up.
    if (wait)
        WaitForSingleObject(info.hProcess, 300000);
    // Closing the two handles does not end the program, it only releases this process's hold on
    // it.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

// Loads the helper module only when the settings do not have it yet. A module without the notify
// function is passed over, and the two output values and the answer are ignored, so a failure here
// does not stop the event's remaining steps.
void notifyDriverHelper(CData& s, HANDLE printer) {
    if (!s.Reg().HasDriverModule())
        s.Reg().LoadDriverModule(printer);
    if (auto notify = s.Reg().DriverNotify()) {
        DWORD a = 0, b = 0;
        notify(kNotifyCode, &a, &b);
    }
}

void commonEnd(CData& s) {
    s.RegisterElevationPolicy(1);
    s.RegisterElevationPolicy(2);
}

// The output is cleared before the read, so whatever the caller put there is lost even when the
// read fails. A 0 can therefore mean a stored 0 or a missing value, and callers must test the
// returned status (0 is success) as well.
LONG regDword(CData& s, int id, DWORD* value) {
    DWORD size = sizeof *value;
    *value = 0;
    return s.RegGetById(id, value, &size, 0);
}

void printerEventsSetDword(CData& s, int id, DWORD value) {
    s.RegSetById(id, &value, sizeof value, 0);
}

// Windows NT 4.0 or 2000, where the agent's printer data and the shared-printer service differ.
bool isLegacyNt() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info) || info.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return false;
    // Exact pairs are compared, so 5.1 (Windows XP) and everything later is not legacy. A failed
    // version query gives false as well.
    return (info.dwMajorVersion == 4 && info.dwMinorVersion == 0) ||
           (info.dwMajorVersion == 5 && info.dwMinorVersion == 0);
}

void setPrinterText(HANDLE printer, const WCHAR* name, const WCHAR* text) {
    std::u16string value(text);
    std::u16string valueName(name);
    // The size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8. The local
    // copies exist because the call takes non-const pointers.
    SetPrinterDataW(printer, valueName.data(), REG_SZ, reinterpret_cast<BYTE*>(value.data()),
                    DWORD((value.size() + 1) * sizeof(WCHAR)));
}

// `out` must have room for 260 characters, because SHGetFolderPathW is given no size. Only S_OK
// counts: S_FALSE, a valid folder id whose folder does not exist, is a failure here.
bool commonDataFolder(WCHAR* out) {
    return SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, out) == S_OK;
}

} // namespace

// With the list "Stamp:a.exe,Setup:b.exe" and the tag "Setup:", the tag is found at 12, the name
// starts at 12 + 6 = 18 and the result is "b.exe". On every failure `out` is left as an empty
// string.
bool ExeNameEntry(const WCHAR* list, const WCHAR* tag, WCHAR* out, DWORD count) {
    out[0] = 0;
    if (!list)
        return false;
    std::u16string_view text(list), t(tag);
    const size_t at = text.find(t);
    if (at == std::u16string_view::npos)
        return false;
    std::u16string_view name = text.substr(at + t.size());
    // When no "," follows, find gives npos and substr keeps the whole rest, so the last entry
    // needs no closing comma.
    name = name.substr(0, name.find(u','));
    // Equality is refused too, to leave room for the terminator: a count of 260 takes names of up
    // to 259 characters.
    if (name.empty() || name.size() >= count)
        return false;
    std::memcpy(out, name.data(), name.size() * sizeof(WCHAR));
    out[name.size()] = 0;
    return true;
}

// Runs for a new queue and for a new connection, and may run again for a printer that already has
// values. Some values are therefore written only when absent (files folder, cutter), while others
// are derived from the header flags again each time (platen, duplex). Only a missing second
// settings object gives FALSE; failures of the single steps are passed over.
BOOL InitializePrinter(HANDLE printer) {
    {
        // This object, created with 1 as the last argument, serves just the two file steps. The
        // inner braces end its scope before the second object is created.
        SettingsScope first(CData::Create(nullptr, printer, nullptr, nullptr, 1));
        if (first) {
            first->WriteDefaultDevModeFile();
            first->EnsureImageLogIni();
        }
    }
    SettingsScope settings(CData::Create(nullptr, printer, nullptr, nullptr, 0));
    if (!settings)
        return FALSE;
    CData& s = *settings.get();
    WCHAR driver[32] = {}, dataFile[260] = {}, folder[260] = {};
    ReadDriverName(printer, driver, 32);
    s.GetDataFilePath(dataFile, 260);
    // The driver's files folder and the printer's keys, with default rights as the configuration store
    // makes its own.
    if (commonDataFolder(folder)) {
        SafeStrCatW(folder, 260, u"\\Orvex");
        CreateDirectoryW(folder, nullptr);
        SafeStrCatW(folder, 260, u"\\");
        // Two conditions guard the rest: the full name must have fitted, and a folder left by an
        // earlier run counts as success, as CreateDirectoryW fails with ERROR_ALREADY_EXISTS for
        // it.
        if (SafeStrCatW(folder, 260, driver) >= 0 &&
            (CreateDirectoryW(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)) {
            WCHAR current[260] = {};
            DWORD size = sizeof current;
            // A folder already recorded is kept. A new one is stored with a closing backslash,
            // which is added only now because the folder had to be created first. For a connection
            // the old value was just deleted by ResetConnectionRegistryValues, so it is written
            // afresh.
            if (s.RegGetById(kValueFilesPath, current, &size, 0) != 0) {
                SafeStrCatW(folder, 260, u"\\");
                s.RegSetById(kValueFilesPath, folder, DWORD((SafeStrLenW(folder, 260) + 1) * sizeof(WCHAR)),
                             0);
            }
        }
    }
    s.Reg().CreateKeyForViews(u"SOFTWARE\\Orvex\\PRINTER", s.GetPrinterName(), kPrinterEventsBothViews);
    WCHAR zcr[260] = {};
    if (s.GetModuleMapPath(kKeyZcrRes, zcr, 260))
        s.RegSetById(kValueZcrParamFile, zcr, DWORD((SafeStrLenW(zcr, 260) + 1) * sizeof(WCHAR)),
                     kPrinterEventsBothViews);
    if (s.TestHeaderFlagsA(0x20)) {
        DWORD one = 1;
        SetPrinterDataW(printer, const_cast<LPWSTR>(u"CBT Enable"), REG_DWORD, reinterpret_cast<BYTE*>(&one),
                        sizeof one);
    }
    if (s.TestHeaderFlagsB(0x18) || s.TestHeaderFlagsB(0x60)) {
        // Bit 0 comes from header flag 0x10 and bit 1 from 0x40, so both together give 3. The
        // value is stored as two bytes, not as a DWORD.
        const WORD platen = WORD((s.TestHeaderFlagsB(0x10) ? 1 : 0) | (s.TestHeaderFlagsB(0x40) ? 2 : 0));
        s.RegSetById(kValuePlatenInfo, &platen, sizeof platen, 0);
    }
    if (s.TestHeaderFlagsC(0x30)) {
        DWORD cutter = 0, size = sizeof cutter;
        // A value that can be read and has at least two bytes is left alone, so a setting made
        // earlier survives another initialization. Otherwise the start value is 1 with header flag
        // 0x20 and 0 without it.
        if (s.RegGetById(kValueCutterInfo, &cutter, &size, 0) != 0 || size < 2)
            printerEventsSetDword(s, kValueCutterInfo, s.TestHeaderFlagsC(0x20) ? 1 : 0);
    }
    if (s.TestHeaderFlagsD(4) || s.TestHeaderFlagsD(8))
        printerEventsSetDword(s, kValueDuplexInfo, s.TestHeaderFlagsD(0x20) ? 1 : 0);
    DWORD preview = 0, size = sizeof preview;
    // A stored 1 is handled like a missing value, because 1 is also the default written below and
    // does not show a deliberate choice. So a stored 0 stays 0, a stored 1 becomes 0 when the
    // printer key holds 0, and with neither value present the result is 1.
    if (s.RegGetById(kValuePrintPreviewOff, &preview, &size, 0) != 0 || size < 2 || preview == 1) {
        // The printer key's own value, when it has one, else off.
        DWORD printerValue = 0, printerSize = sizeof printerValue;
        const bool fromPrinter = s.Reg().GetNative(s.Reg().PrinterKey(), u"PRINTPREVIEWOFF", kWholeKeyPath,
                                                   &printerValue, &printerSize, 0) == ERROR_SUCCESS;
        printerEventsSetDword(s, kValuePrintPreviewOff, fromPrinter ? printerValue : 1);
    }
    s.EnsureLoaded();
    s.EnsureWatermarkFile();
    return TRUE;
}

// Fills the printer data the status agent reads: five fixed names on the legacy systems, the lines
// of a data file section on later ones. When the printer cannot be opened with full access nothing
// is written and the caller is not told.
void WriteAgentPrinterData(const WCHAR* printerName, CData* settings) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &access))
        return;
    WCHAR dataFile[260] = {};
    if (isLegacyNt()) {
        // The agent's file names, from their module keys.
        static constexpr struct {
            WORD key;
            const WCHAR* name;
        } kNames[] = {{38, u"BDPMON24Name"},
                      {23, u"BDAPI4Name"},
                      {24, u"BDPLPT4Name"},
                      {39, u"QCBTEGName"},
                      {40, u"BDPCHPName"}};
        WCHAR value[256] = {};
        // The first entry is also the test for the whole group: if it cannot be read with a count
        // of 13, none of the five names is written. After that each name stands alone, and one
        // that is missing is skipped.
        if (settings->GetDataFilePath(dataFile, 260) &&
            ReadModuleMapKey(kNames[0].key, value, 13, dataFile)) {
            for (const auto& n : kNames)
                if (ReadModuleMapKey(n.key, value, 256, dataFile))
                    setPrinterText(printer, n.name, value);
        }
    } else if (settings->GetDataFilePath(dataFile, 260)) {
        std::vector<WCHAR> section(kSectionChars, 0);
        const DWORD n =
            GetPrivateProfileSectionW(u"PrinterDriverData", section.data(), kSectionChars, dataFile);
        // GetPrivateProfileSectionW answers the buffer size less 2, here 32766, when the section
        // did not fit. Nothing is taken over then, since the last line could be cut in the middle.
        if (n == kSectionChars - 2) {
            MessageBoxW(nullptr, u"The size of a section exceeded 32KByte(s).", u"VIF Read Error", MB_OK);
        } else if (n > 0 && std::u16string_view(section.data()) != u"Error") {
            // The section is a run of terminated strings closed by an empty one. After "a=1",
            // length 3, the next line starts 4 characters on; the loop ends at the empty string.
            for (const WCHAR* line = section.data(); *line; line += SafeStrLenW(line, kSectionChars) + 1) {
                std::u16string entry(line);
                const size_t eq = entry.find(u'=');
                // Lines without "=" or with nothing before it are skipped. Only the first "="
                // separates, so "k=a=b" gives the name "k" and the value "a=b".
                if (eq == std::u16string::npos || eq == 0)
                    continue;
                setPrinterText(printer, entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str());
            }
        }
    }
    ClosePrinter(printer);
    // A new queue starts with the status monitor switched off.
    DWORD one = 1;
    HANDLE own = nullptr;
    if (OpenPrinterW(const_cast<LPWSTR>(printerName), &own, &access)) {
        SetPrinterDataW(own, const_cast<LPWSTR>(u"WLNSetting"), REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
        SetPrinterDataW(own, const_cast<LPWSTR>(u"WLNMode"), REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
        ClosePrinter(own);
    }
}

// An absent or empty generation and "3" both go through the installer library, "4" runs the
// installer as a program, and any other text installs nothing.
void InstallStatusAgentForPrinter(const WCHAR* printerName, CData* settings, HANDLE printer) {
    CData& s = *settings;
    WCHAR dataFile[260] = {}, installer[260] = {}, data[260] = {}, generation[32] = {};
    if (!s.GetDataFilePath(dataFile, 260) || !s.GetModuleMapPath(kKeySaInst, installer, 260))
        return;
    if (!rawKey(s, kKeyBdApiX, generation, 32))
        generation[0] = 0;
    const std::u16string_view g(generation);
    if (g.empty() || g == u"3") {
        HMODULE module = LoadLibraryW(installer);
        auto install =
            module ? reinterpret_cast<InstallCorvelEx>(GetProcAddress(module, "PrInstallCorvelEx")) : nullptr;
        // Without the library or its entry point, the monitor launcher is asked for a program
        // instead. Answers 2 to 4 are the ones for which that program is started.
        if (!install) {
            WCHAR line[260] = {};
            MonitorLaunch launch{};
            const int answer = LaunchMonitorProgram(line, 260, printer, 0, nullptr, &s, &launch);
            if (answer >= 2 && answer <= 4)
                RunProgramShown(line, launch.program);
        } else if (s.GetModuleMapPath(kKeySaDat, data, 260)) {
            install(ansi(data).c_str(), ansi(printerName).c_str());
        }
        // `install` points into this library, so it can be released only after the call has
        // returned.
        if (module)
            FreeLibrary(module);
    } else if (g == u"4") {
        InstallStatusAgentForConnection(printerName, settings);
    }
}

// Tests the generation again although InstallStatusAgentForPrinter has done so, because the
// add-connection event calls it directly. The resulting arguments are /IU:"data file" /P:"printer
// name".
void InstallStatusAgentForConnection(const WCHAR* printerName, CData* settings) {
    CData& s = *settings;
    WCHAR installer[260] = {}, data[260] = {}, generation[32] = {};
    // The printer name is placed between quotes in a command line, so IsSafePrinterName must
    // accept it before anything is built from it.
    if (!IsSafePrinterName(printerName) || !rawKey(s, kKeyBdApiX, generation, 32) ||
        std::u16string_view(generation) != u"4" || !s.GetModuleMapPath(kKeySaInst, installer, 260) ||
        !s.GetModuleMapPath(kKeySaDat, data, 260))
        return;
    std::u16string line = installer;
    line += u" /IU:\"";
    line += data;
    line += u"\" /P:\"";
    line += printerName;
    line += u"\"";
    startHidden(installer, line);
}

void RunStampProgram(HANDLE printer, const WCHAR* list) {
    WCHAR file[260] = {}, folder[260] = {}, system[260] = {};
    if (!ExeNameEntry(list, u"Stamp:", file, 260) || !ReadDriverFolder(printer, folder, 260))
        return;
    GetSystemDirectoryW(system, 260);
    // The two parts are joined with nothing between them, so the folder text must already end in a
    // backslash. The program gets the system directory as its one argument.
    std::u16string program = std::u16string(folder) + file;
    startHidden(program.c_str(), program + u" " + system);
}

void RunSetupProgram(HANDLE printer, const WCHAR* printerName, const WCHAR* list) {
    WCHAR file[260] = {}, folder[260] = {};
    if (!IsSafePrinterName(printerName) || !ExeNameEntry(list, u"Setup:", file, 260) ||
        !ReadDriverFolder(printer, folder, 260))
        return;
    std::u16string parameter = u"\"";
    parameter += printerName;
    parameter += u"\" /s";
    // The quotes and " /s" add 5 characters, so a printer name of 94 characters (94 + 5 = 99) is
    // still accepted and one of 95 is not.
    if (parameter.size() > 99) {
        DebugHook();
        return;
    }
    std::u16string program = std::u16string(folder) + file;
    startHidden(program.c_str(), program + parameter);
}

// Must run before InitializePrinter, which writes a new files folder only when it finds none. Only
// values that can be read into the 520-byte probe are deleted.
void ResetConnectionRegistryValues(CData* settings) {
    static constexpr int kIds[] = {kValueTempFilePath, kValueFilesPath, 187, 188, 189, 190, 191};
    for (int id : kIds) {
        BYTE probe[520];
        DWORD size = sizeof probe;
        if (settings->RegGetById(id, probe, &size, 0) == 0)
            settings->RegDeleteValue(nullptr, nullptr, id, 0);
    }
}

// Second half of a handshake with RememberDefaultPrinter: the delete event turns a stored 0 into
// 1, and the next initialize event turns it back to 0. The reset happens only after the default
// printer was really set, so a failed attempt leaves the 1 for a later try.
void RestoreDefaultPrinter(CData* settings, const WCHAR* printerName) {
    DWORD value = 0;
    if (regDword(*settings, kValueDefaultPrinter, &value) == 0 && value == 1 &&
        SetConsoleUserDefaultPrinter(settings, printerName))
        printerEventsSetDword(*settings, kValueDefaultPrinter, 0);
}

void RememberDefaultPrinter(CData* settings) {
    DWORD value = 1;
    // Only a stored 0 is changed. A missing value stays missing, and RestoreDefaultPrinter then
    // does nothing for that printer.
    if (regDword(*settings, kValueDefaultPrinter, &value) == 0 && value == 0)
        printerEventsSetDword(*settings, kValueDefaultPrinter, 1);
}

// Printer events run in the spooler's service account, whose default printer is not that of the
// person at the console. The function therefore finds the console session's user, takes the SID
// from the token and writes the Device value in that user's part of HKEY_USERS.
bool SetConsoleUserDefaultPrinter(CData*, const WCHAR* printerName) {
    using ActiveSession = DWORD (*)();
    using QueryToken = BOOL (*)(ULONG, PHANDLE);
    // Both functions are looked up at run time, because WTSGetActiveConsoleSessionId does not
    // exist on Windows 2000 and a fixed import would keep the module from loading there.
    HMODULE kernel = LoadLibraryW(u"kernel32.dll"), wts = LoadLibraryW(u"wtsapi32.dll");
    auto active =
        kernel ? reinterpret_cast<ActiveSession>(GetProcAddress(kernel, "WTSGetActiveConsoleSessionId"))
               : nullptr;
    auto query = wts ? reinterpret_cast<QueryToken>(GetProcAddress(wts, "WTSQueryUserToken")) : nullptr;
    WCHAR* sid = nullptr;
    // WTSGetActiveConsoleSessionId itself answers 0xFFFFFFFF when no session is attached. Using
    // the same value for a missing function lets one test cover both cases.
    const DWORD session = active ? active() : DWORD(-1);
    HANDLE token = nullptr;
    if (session != DWORD(-1) && query && query(session, &token)) {
        DWORD needed = 0;
        // This first call is expected to fail; it only reports the size needed. The vector gets at
        // least one byte even if that size stays 0.
        GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
        std::vector<BYTE> user(needed ? needed : 1);
        if (needed && GetTokenInformation(token, TokenUser, user.data(), needed, &needed))
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
        CloseHandle(token);
    }
    if (kernel)
        FreeLibrary(kernel);
    if (wts)
        FreeLibrary(wts);
    // Without a console user's SID, the default is set for the calling account instead.
    if (!sid)
        return SetDefaultPrinterW(printerName) != FALSE;
    // The device string: the printer's file-name part cut at the first ",", then its Devices entry.
    std::u16string name(printerName);
    // "\\server\Office,A4" first becomes "Office,A4" and then "Office". With a Devices entry of
    // "winspool,Ne00:" the device string is "Office,winspool,Ne00:". The Devices lookup itself
    // uses the full printer name.
    const size_t slash = name.rfind(u'\\');
    if (slash != std::u16string::npos)
        name = name.substr(slash + 1);
    name = name.substr(0, name.find(u','));
    const std::u16string base = std::u16string(sid) + u"\\Software\\Microsoft\\Windows NT\\CurrentVersion\\";
    // ConvertSidToStringSidW allocates its text with LocalAlloc, so LocalFree must release it.
    // `base` already holds a copy.
    LocalFree(sid);
    WCHAR entry[260] = {};
    DWORD size = sizeof entry;
    if (RegGetValueW(HKEY_USERS, (base + u"Devices").c_str(), printerName, RRF_RT_REG_SZ, nullptr, entry,
                     &size) != ERROR_SUCCESS)
        return false;
    const std::u16string device = name + u"," + entry;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_USERS, (base + u"Windows").c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(key, u"Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(device.c_str()),
                                   DWORD((device.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

void RunSharedPrinterInstaller(CData* settings, const WCHAR* printerName, bool on) {
    WCHAR folder[260] = {}, path[260] = {};
    if (isLegacyNt() || !IsSafePrinterName(printerName) || !commonDataFolder(folder) ||
        !settings->GetModuleMapPath(kKeySharedInstaller, path, 260))
        return;
    // Only the file name is taken from the module key's path; the program itself is started from
    // the folder below the common application data. A path without a backslash is used whole.
    const WCHAR* file = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\')
            file = p + 1;
    std::u16string program = std::u16string(folder) + u"\\Orvex\\OXW!3 SSRP\\" + file;
    // /IS is passed when sharing was switched on and /IR when it was switched off.
    std::u16string line = program + (on ? u" /IS" : u" /IR") + u" /PN:\"" + printerName + u"\"";
    startHidden(program.c_str(), line);
}

// The answer is TRUE on every path, failures included, so trouble in these extra steps does not
// show up as a failed printer operation.
extern "C" VKR_API BOOL DrvPrinterEvent(LPWSTR printerName, int event, DWORD, LPARAM data) {
    try {
        if (event != PRINTER_EVENT_INITIALIZE && event != PRINTER_EVENT_ADD_CONNECTION &&
            event != PRINTER_EVENT_DELETE && event != PRINTER_EVENT_ATTRIBUTES_CHANGED)
            return TRUE;
        // The attribute case below reads its old and new values through `data`, so the event is
        // ignored without it.
        if (event == PRINTER_EVENT_ATTRIBUTES_CHANGED && !data)
            return TRUE;
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr,
                                 event == PRINTER_EVENT_ADD_CONNECTION ? DWORD(SERVER_READ)
                                                                       : DWORD(PRINTER_ALL_ACCESS)};
        if (!printerName || !OpenPrinterW(printerName, &printer, &access))
            return TRUE;
        {
            // The settings are created from the printer handle, so the surrounding block ends
            // their scope before ClosePrinter.
            SettingsScope settings(CData::Create(nullptr, printer, nullptr, nullptr, 0));
            if (settings) {
                CData& s = *settings.get();
                WCHAR driver[32] = {}, list[260] = {};
                ReadDriverName(printer, driver, 32);
                switch (event) {
                case PRINTER_EVENT_INITIALIZE:
                    if (CCustomInstReg* reg = CCustomInstReg::Open(driver)) {
                        const DWORD one = 1;
                        // ApplyNewQueueSettingsFile looks for this mark when the next property
                        // session is created and then imports the waiting settings file. Without
                        // the driver's BSF key there is nothing to mark.
                        RegSetValueExW(reg->Key(), u"MakeNewQueue", 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&one), sizeof one);
                        delete reg;
                    }
                    InitializePrinter(printer);
                    WriteAgentPrinterData(printerName, &s);
                    InstallStatusAgentForPrinter(printerName, &s, printer);
                    if (rawKey(s, kKeyExeName, list, 260)) {
                        RunStampProgram(printer, list);
                        RunSetupProgram(printer, printerName, list);
                    }
                    RestoreDefaultPrinter(&s, printerName);
                    notifyDriverHelper(s, printer);
                    commonEnd(s);
                    break;
                case PRINTER_EVENT_ADD_CONNECTION:
                    ResetConnectionRegistryValues(&s);
                    InitializePrinter(printer);
                    InstallStatusAgentForConnection(printerName, &s);
                    // Only the "Stamp:" program runs for a connection; the "Setup:" program
                    // belongs to the initialize event.
                    if (rawKey(s, kKeyExeName, list, 260))
                        RunStampProgram(printer, list);
                    notifyDriverHelper(s, printer);
                    commonEnd(s);
                    break;
                case PRINTER_EVENT_DELETE:
                    RememberDefaultPrinter(&s);
                    break;
                case PRINTER_EVENT_ATTRIBUTES_CHANGED: {
                    const auto* change = reinterpret_cast<const PRINTER_EVENT_ATTRIBUTES_INFO*>(data);
                    const bool was = change->dwOldAttributes & PRINTER_ATTRIBUTE_SHARED,
                               is = change->dwNewAttributes & PRINTER_ATTRIBUTE_SHARED;
                    // The event also comes for changes of other attributes, so the installer runs
                    // only when the shared bit (0x8) differs. Old 0x8 and new 0 means sharing
                    // ended, which leads to /IR.
                    if (was != is)
                        RunSharedPrinterInstaller(&s, printerName, is);
                    vkr::logLine("printface", "[PRINTER_EVENT_ATTRIBUTES_CHANGED]:LEAVE");
                    break;
                }
                }
            }
        }
        ClosePrinter(printer);
        return TRUE;
    } catch (...) {
        return TRUE;
    }
}

namespace {

// A file named by a module key of a driver data file, in that file's folder.
bool keyPathOf(const WCHAR* dataFile, WORD key, WCHAR* out) {
    return ReadModuleMapKey(key, out, 260, dataFile) && MakePathInDriverFolder(out, 260, dataFile, 1);
}

// Removes a key only when it has neither subkeys nor values, so keys still used by another printer
// driver stay. `view` picks the 32-bit or 64-bit registry view and must be the same for the check
// and the deletion.
void DeleteEmptyKey(HKEY root, const WCHAR* path, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 0, values = 0;
    const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                        nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subkeys == 0 && values == 0;
    RegCloseKey(key);
    if (empty)
        RegDeleteKeyExW(root, path, view, 0);
}

} // namespace

extern "C" VKR_API BOOL DrvDriverEvent(DWORD event, DWORD level, LPBYTE driverInfo, LPARAM) {
    try {
        // Level 3 is what makes the cast to DRIVER_INFO_3W below valid. Other events and levels
        // are answered with FALSE.
        if ((event != DRIVER_EVENT_INITIALIZE && event != DRIVER_EVENT_DELETE) || level != 3 || !driverInfo)
            return FALSE;
        const auto* info = reinterpret_cast<const DRIVER_INFO_3W*>(driverInfo);
        if (!info->pDataFile || !info->pName)
            return FALSE;
        const WCHAR* dataFile = info->pDataFile;
        WCHAR installer[260] = {}, data[260] = {}, helper[260] = {}, generation[32] = {};
        const bool haveInstaller = keyPathOf(dataFile, kKeySaInst, installer);
        const bool haveData = keyPathOf(dataFile, kKeySaDat, data);
        // A missing generation key reads as empty, which is not "4", so the agent is then handled
        // through its library.
        if (!ReadModuleMapKey(kKeyBdApiX, generation, 32, dataFile))
            generation[0] = 0;
        const bool fourth = std::u16string_view(generation) == u"4";
        HMODULE agent = haveInstaller ? LoadLibraryW(installer) : nullptr;
        if (event == DRIVER_EVENT_INITIALIZE) {
            if (keyPathOf(dataFile, 58, helper)) {
                if (HMODULE drvaid = LoadLibraryW(helper)) {
                    using Notify = LONG (*)(DWORD, DWORD*, DWORD*);
                    // The function is exported by number, not by name. No printer exists during a
                    // driver event, so the library is found through the data file instead of
                    // through the settings, as notifyDriverHelper does it.
                    if (auto notify =
                            reinterpret_cast<Notify>(GetProcAddress(drvaid, MAKEINTRESOURCEA(20)))) {
                        DWORD a = 0, b = 0;
                        notify(kNotifyCode, &a, &b);
                    }
                    FreeLibrary(drvaid);
                }
            }
            if (fourth) {
                // The fourth generation's installer is run as a program from this same file, so
                // the loaded copy is released first. Clearing the pointer keeps the common release
                // at the end from freeing it twice.
                if (agent)
                    FreeLibrary(agent);
                agent = nullptr;
                if (haveInstaller && haveData) {
                    std::u16string line = std::u16string(installer) + u" /IS:\"" + data + u" \"";
                    startHidden(installer, line, true);
                }
            } else if (agent) {
                if (auto install = reinterpret_cast<InstallCorvel>(GetProcAddress(agent, "PrInstallCorvel")))
                    install(ansi(data).c_str());
            }
        } else {
            if (fourth) {
                // The driver name and the data file path both go between quotes in the command
                // line, so both must pass the check; if either fails, the uninstaller is not
                // started.
                if (haveInstaller && IsSafePrinterName(info->pName) && IsSafePrinterName(dataFile)) {
                    std::u16string line =
                        std::u16string(installer) + u" /RU:\"" + info->pName + u"\" /V:\"" + dataFile + u"\"";
                    startHidden(installer, line, true);
                }
            } else if (agent) {
                if (auto remove = reinterpret_cast<InstallCorvel>(GetProcAddress(agent, "PrUnInstallCorvel")))
                    remove(ansi(info->pName).c_str());
            }
            const std::u16string key = std::u16string(u"SOFTWARE\\Orvex\\PRINTER\\") + info->pName;
            for (REGSAM view : {REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)}) {
                RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
                // The inner key has to go first: while PRINTER exists, the Orvex key still has a
                // subkey and would be kept.
                DeleteEmptyKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\PRINTER", view);
                DeleteEmptyKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex", view);
            }
        }
        if (agent)
            FreeLibrary(agent);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}
