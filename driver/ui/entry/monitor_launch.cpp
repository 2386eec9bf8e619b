/*
 * Asks an outside module which program serves a printer's status monitor, prepares the start of
 * that program, and keeps the printer's monitor settings. LaunchMonitorProgram fetches the
 * module's reply, takes file names out of it through ReplyString and builds the command line, plus
 * a parameter file for job kinds, but starts nothing. RunProgramShown and RunProgramHidden do the
 * starting, with the command line and program path as separate arguments. GetStatusMonitorSettings
 * reads the stored setting, lets the user's nation override it and writes the outcome back. No
 * state is kept here between calls.
 */
#include "monitor_launch.h"

#include "entry_support.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "entry/debug_hook.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

// WLN3ModuleI64; the 32-bit build reads it without the suffix.
constexpr WORD kStatusInfoKey = 53;
constexpr DWORD kParameterChars = 259;

using WlxGetInfo = LONG (*)(LPCWSTR, LPCWSTR, WORD, BYTE*, DWORD, DWORD*);

// `count` is the size of the whole buffer, not the room left. A failed append is reported to
// DebugHook only, and the caller carries on with what the buffer holds.
void append(WCHAR* out, DWORD count, const WCHAR* text) {
    if (SafeStrCatW(out, count, text) < 0)
        DebugHook();
}

void quoted(WCHAR* out, DWORD count, const WCHAR* text) {
    append(out, count, u"\"");
    append(out, count, text);
    append(out, count, u"\"");
}

// The lines of the parameter file, CR LF between them and none after the last.
std::u16string parameterText(const WCHAR* printer, const DWORD* jobId, int kind, int mode) {
    // The name goes in unescaped, which is why LaunchMonitorProgram first rejects names with
    // quotes or line breaks. Printer A, job 7, mode 2 and kind 11 give the four lines /P "A", /J
    // "7", /OXM "0" and /FE.
    std::u16string text = u"/P \"";
    text += printer;
    text += u"\"";
    if (jobId) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", int32_t(*jobId));
        text += u"\r\n/J \"";
        for (const char* p = digits; *p; ++p)
            text += char16_t(*p);
        text += u"\"";
    }
    if (mode == 2) {
        text += kind == kMonitorJobProgress ? u"\r\n/OXM \"1\"" : u"\r\n/OXM \"0\"";
        if (kind == kMonitorJobOff)
            text += u"\r\n/FE";
    }
    // A text over 259 units is cut, not refused, so its last lines can be lost or end early.
    if (text.size() > kParameterChars) {
        text.resize(kParameterChars);
        DebugHook();
    }
    return text;
}

// The text is written as raw UTF-16 with no byte order mark, and a short write counts as failure.
bool writeAll(HANDLE file, const std::u16string& text) {
    const DWORD bytes = DWORD(text.size() * sizeof(char16_t));
    DWORD written = 0;
    return WriteFile(file, text.data(), bytes, &written, nullptr) && written == bytes;
}

} // namespace

WORD StatusInfoModuleKey() {
    return kStatusInfoKey;
}

const WCHAR* ReplyString(const BYTE* reply, size_t size, size_t offset) {
    // The field itself must fit: the library name at offset 60 needs a reply of at least 68 bytes.
    if (!reply || offset + sizeof(UINT64) > size)
        return nullptr;
    UINT_PTR address = 0;
    // Copied bytewise because an offset such as 60 is not a multiple of 8.
    std::memcpy(&address, reply + offset, sizeof address);
    const auto begin = reinterpret_cast<UINT_PTR>(reply), end = begin + size;
    // The address must point into this same buffer, at an even distance from its start.
    if (address < begin || address >= end || (address - begin) % sizeof(WCHAR) != 0)
        return nullptr;
    // The terminator must lie inside the reply too.
    for (UINT_PTR p = address; p + sizeof(WCHAR) <= end; p += sizeof(WCHAR)) {
        WCHAR c;
        std::memcpy(&c, reinterpret_cast<const void*>(p), sizeof c);
        if (c == 0)
            return reinterpret_cast<const WCHAR*>(address);
    }
    return nullptr;
}

bool IsSafePrinterName(const WCHAR* name) {
    if (!name)
        return false;
    for (const WCHAR* p = name; *p; ++p)
        if (*p == u'"' || *p == u'\r' || *p == u'\n')
            return false;
    return true;
}

int LaunchMonitorProgram(WCHAR* commandLine, DWORD count, HANDLE printer, int kind, const DWORD* jobId,
                         CData* settings, MonitorLaunch* launch) {
    if (!commandLine || count == 0 || !settings)
        return -1;
    // Emptied first, so an early failure leaves no old command line behind.
    commandLine[0] = 0;
    MonitorLaunch local{};
    // Callers that pass no `launch` get a local one, so the code below can write to `out` without
    // checks.
    MonitorLaunch& out = launch ? *launch : local;
    out = MonitorLaunch{};
    WCHAR driver[256] = {}, name[256] = {}, modulePath[260] = {};
    if (!ReadDriverName(printer, driver, 256) || !ReadPrinterName(printer, name, 256))
        return -1;
    // A name that could close a quoted argument or start a new line reaches no command line.
    if (!IsSafePrinterName(name))
        return -1;
    if (!settings->GetModuleMapPath(kStatusInfoKey, modulePath, 260))
        return -1;
    HMODULE module = LoadLibraryW(modulePath);
    if (!module)
        return -1;
    auto getInfo = reinterpret_cast<WlxGetInfo>(GetProcAddress(module, "WLX_GetInfoW"));
    if (!getInfo) {
        FreeLibrary(module);
        return -1;
    }
    DWORD needed = 0;
    // The first call passes no buffer and only learns the size; 0 is treated as failure.
    getInfo(name, driver, WORD(kWlxRequest), nullptr, 0, &needed);
    HGLOBAL replyBlock = needed ? GlobalAlloc(GPTR, needed) : nullptr;
    if (!replyBlock) {
        FreeLibrary(module);
        return -1;
    }
    auto* reply = static_cast<BYTE*>(GlobalLock(replyBlock));
    DWORD size = needed;
    const LONG result = getInfo(name, driver, WORD(kWlxRequest), reply, size, &needed);
    // The module can go now: ReplyString accepts only texts inside our own buffer, so nothing used
    // later points into the module.
    FreeLibrary(module);
    // Exits from here on go through this, or the reply block would leak.
    auto finish = [&](int answer) {
        GlobalUnlock(replyBlock);
        GlobalFree(replyBlock);
        return answer;
    };
    if (result == -1)
        return finish(-1);
    if (result == 0)
        return finish(1);
    int32_t mode = 0;
    // A reply shorter than 52 bytes has no mode field, and the mode stays 0.
    if (size >= kReplyMode + sizeof mode)
        std::memcpy(&mode, reply + kReplyMode, sizeof mode);
    WCHAR folder[260] = {};
    if (!ReadDriverFolder(printer, folder, 260))
        return finish(-1);
    // Joins folder and file name as they stand, adding no separator. When the reply has no such
    // text it returns false and leaves both outputs untouched.
    auto program = [&](size_t offset) {
        const WCHAR* file = ReplyString(reply, size, offset);
        if (!file)
            return false;
        SafeStrCopyW(out.program, 260, folder);
        append(out.program, 260, file);
        SafeStrCopyW(commandLine, count, out.program);
        return true;
    };
    switch (kind) {
    case kMonitorQuery:
        // A query wants only the result number; the command line stays empty.
        break;
    case kMonitorLibrary:
        if (!program(kReplyLibrary))
            return finish(-1);
        break;
    case kMonitorAgentInstall: {
        // The argument is looked up before program() writes anything, so a missing text leaves the
        // command line empty.
        const WCHAR* argument = ReplyString(reply, size, kReplyInstallArgument);
        if (!argument || !program(kReplyInstallProgram))
            return finish(-1);
        append(commandLine, count, u" /I:");
        quoted(commandLine, count, argument);
        break;
    }
    default: {
        // A quiet job in mode 1 ends here, before any file is created, with an empty command line:
        // 2 if the module answered 2, otherwise 3.
        if (mode == 1 && kind == kMonitorJobQuiet)
            return finish(result != 2 ? 3 : 2);
        const bool jobKind =
            kind == kMonitorJobProgress || kind == kMonitorJobQuiet || kind == kMonitorJobOff;
        // Checked before the temporary file exists, so a missing name leaves no file behind; it
        // also means program() below will find its text.
        if (jobKind && !ReplyString(reply, size, kReplyMonitorProgram))
            return finish(-1);
        WCHAR temp[260] = {};
        // GetTempPathW returns the length it needs when the buffer is too small, hence the upper
        // check. GetTempFileNameW with 0 creates the file itself, so a failed open below still has
        // one to delete.
        const DWORD tempChars = GetTempPathW(260, temp);
        if (tempChars == 0 || tempChars >= 260 || !GetTempFileNameW(temp, u"oxi", 0, out.parameterFile))
            return finish(-1);
        HANDLE file =
            CreateFileW(out.parameterFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DeleteFileW(out.parameterFile);
            out.parameterFile[0] = 0;
            return finish(-1);
        }
        bool written = true;
        if (jobKind) {
            program(kReplyMonitorProgram);
            append(commandLine, count, u" /FU ");
            quoted(commandLine, count, out.parameterFile);
            written = writeAll(file, parameterText(name, jobId, kind, mode));
        }
        // Closed before the delete below: the file was opened without delete sharing, so
        // DeleteFileW would fail while the handle is open.
        CloseHandle(file);
        if (!written) {
            // Nothing half-written is left for a program that will not start.
            DeleteFileW(out.parameterFile);
            out.parameterFile[0] = 0;
            commandLine[0] = 0;
            return finish(-1);
        }
        break;
    }
    }
    // The module's answer 2 outranks the mode: answer 2 with mode 1 gives 2, not 3.
    return finish(result == 2 ? 2 : mode == 1 ? 3 : 4);
}

bool SetStatusMonitorValue(HANDLE printer, CData*, const WCHAR* valueName, DWORD value) {
    WCHAR name[260] = {};
    if (!ReadPrinterName(printer, name, 260))
        return false;
    // The caller's handle only supplies the name. Writing printer data needs administer access, so
    // a second handle is opened for it, and a user without that right gets false.
    HANDLE own = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name, &own, &access))
        return false;
    const DWORD rc = SetPrinterDataW(own, const_cast<LPWSTR>(valueName), REG_DWORD,
                                     reinterpret_cast<BYTE*>(&value), sizeof value);
    ClosePrinter(own);
    return rc == ERROR_SUCCESS;
}

bool SetStatusMonitorSetting(HANDLE printer, CData* settings, DWORD value) {
    return SetStatusMonitorValue(printer, settings, u"WLNSetting", value);
}

bool SetStatusMonitorMode(HANDLE printer, CData* settings, DWORD value) {
    return SetStatusMonitorValue(printer, settings, u"WLNMode", value);
}

bool IsUtilityForced(CData* settings) {
    return IsUserNationListed(settings, u"ForceUse");
}

bool IsUserNationListed(CData* settings, const WCHAR* key) {
    WCHAR dataFile[260] = {}, list[260] = {};
    if (!settings || !key || !settings->GetDataFilePath(dataFile, 260))
        return false;
    GetPrivateProfileStringW(u"Utility", key, u"Error", list, 260, dataFile);
    // "Error" is the default handed to the profile call, so it marks a missing key or file.
    if (std::u16string_view(list) == u"Error")
        return false;
    const long nation = long(GetUserGeoID(GEOCLASS_NATION));
    std::u16string_view rest(list);
    while (!rest.empty()) {
        const size_t comma = rest.find(u',');
        std::u16string_view token = rest.substr(0, comma);
        long value = 0;
        bool digits = false, negative = false;
        size_t i = 0;
        while (i < token.size() && token[i] == u' ')
            ++i;
        if (i < token.size() && token[i] == u'-') {
            negative = true;
            ++i;
        }
        // The bound keeps the value from overflowing: at most 99999999 * 10 + 9 = 999999999, which
        // fits a 32-bit long. In the list "39, 244" the second token skips its blank and reads as
        // 244.
        for (; i < token.size() && token[i] >= u'0' && token[i] <= u'9' && value < 100000000; ++i) {
            value = value * 10 + (token[i] - u'0');
            digits = true;
        }
        // An empty token has no digits and so cannot match as 0.
        if (digits && (negative ? -value : value) == nation)
            return true;
        if (comma == std::u16string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    return false;
}

// The printer's own value comes first, then registry value 151, then a default of 1; a listed
// nation turns any of them into 0. The mode is 1 only for the value 1, so a stored 2 is written
// back as setting 2 and mode 0. The value is returned even when writing fails.
DWORD GetStatusMonitorSettings(HANDLE printer, CData* settings, DWORD* flags, DWORD* wlnSetting) {
    DWORD value = 0, type = 0, needed = 0, mode = 0;
    bool read = GetPrinterDataW(printer, const_cast<LPWSTR>(u"WLNSetting"), &type,
                                reinterpret_cast<BYTE*>(&value), sizeof value, &needed) == ERROR_SUCCESS &&
                needed == sizeof value;
    if (!read && settings) {
        DWORD size = sizeof value;
        value = 0;
        read = settings->RegGetById(151, &value, &size, 0) == 0;
    }
    const bool forced = IsUtilityForced(settings);
    if (read) {
        if (forced)
            value = 0;
    } else {
        value = forced ? 0 : 1;
    }
    mode = value == 1 ? 1 : 0;
    // The single & makes both writes run even if the first fails.
    const bool ok =
        SetStatusMonitorSetting(printer, settings, value) & SetStatusMonitorMode(printer, settings, mode);
    // Only bit 0 is touched: set when either write failed, cleared when both worked.
    if (flags)
        *flags = ok ? (*flags & ~1u) : (*flags | 1u);
    if (wlnSetting)
        *wlnSetting = value;
    return value;
}

bool RunProgramShown(WCHAR* commandLine, const WCHAR* program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    // Closing the handles does not stop the program; true means only that it was created.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

bool RunProgramHidden(WCHAR* commandLine, PROCESS_INFORMATION* info, const WCHAR* program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION local{};
    PROCESS_INFORMATION& pi = info ? *info : local;
    if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &pi))
        return false;
    CloseHandle(pi.hThread);
    // Waits without a time limit until the program is ready for input. False can therefore also
    // mean that the wait failed after the program had started.
    const DWORD wait = WaitForInputIdle(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    // Both handles are already closed, so the caller gets null for them; the process id stays and
    // can be given to CloseProcessWindow.
    pi.hProcess = nullptr;
    pi.hThread = nullptr;
    return wait == 0;
}

// Window enumeration callback. It posts WM_CLOSE to the first window of the process and returns
// FALSE, which ends the enumeration, so other windows of that process get no message.
BOOL CALLBACK CloseProcessWindow(HWND window, LPARAM processId) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == DWORD(processId)) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return FALSE;
    }
    return TRUE;
}

int TruncateToLength(WCHAR* text, DWORD count, int n) {
    if (!text || n < 0)
        return 0;
    size_t length = SafeStrLenW(text, count);
    // Cuts back one CharPrevW step at a time, so the text can end up shorter than n if a step
    // spans several units.
    while (length > size_t(n)) {
        WCHAR* end = text + length;
        WCHAR* prev = CharPrevW(text, end);
        *prev = 0;
        length = size_t(prev - text);
    }
    return 0;
}
