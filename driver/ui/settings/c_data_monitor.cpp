// The command lines of the status-monitor programs, from the answer of the status-information module,
// with their parameter files; and the registration of the driver's programs with the elevation policy.
#include "c_data.h"

#include "config/c_flnx.h"
#include "config/ox_file.h"
#include "config/safe_string.h"
#include "entry/debug_hook.h"

#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using GetInfoFn = LONG (*)(LPCWSTR, LPCWSTR, WORD, BYTE*, DWORD, DWORD*);

constexpr DWORD kDataMonitorGenerationOffset = 48;
// The module names its own reply size. A size of 0, or of 1 MiB and more, is refused before the
// buffer is allocated, and the request then ends as -1.
constexpr DWORD kReplyLimit = 1u << 20;
constexpr DWORD kMutexWaitKey = 0;
constexpr const char16_t* kElevationPolicy =
    u"SOFTWARE\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy\\";

// The module's answer to one request; texts are read only where pointer and terminator lie inside it.
struct MonitorReply {
    // Starts as the failure value that buildCommand and GetStatusModulePath test for, so a reply
    // that was not filled counts as failed.
    LONG result = -1;
    std::vector<BYTE> bytes;

    // Gives 0 for a reply shorter than 52 bytes; buildCommand then treats it like any generation
    // other than 1 and adds none of the switches kept for generation 2.
    DWORD generation() const {
        DWORD g = 0;
        if (bytes.size() >= kDataMonitorGenerationOffset + 4)
            std::memcpy(&g, bytes.data() + kDataMonitorGenerationOffset, 4);
        return g;
    }
    // The 8 bytes at the offset are an absolute address that points into this same buffer. The
    // bytes must therefore stay where the module filled them: after a copy or a reallocation of
    // the vector the address would still name the old block.
    bool text(DWORD offset, std::u16string& out) const {
        out.clear();
        if (bytes.size() < offset + 8)
            return false;
        UINT64 address = 0;
        std::memcpy(&address, bytes.data() + offset, sizeof address);
        const UINT64 begin = reinterpret_cast<UINT_PTR>(bytes.data());
        const UINT64 end = begin + bytes.size();
        // With 100 bytes at 0x1000 the end is 0x1064: address 0x1040 passes, 0x1041 fails because
        // it splits a character, and 0x1064 fails because it is past the last byte. A null address
        // fails as lying below the beginning.
        if (address < begin || address >= end || (address - begin) % sizeof(WCHAR) != 0)
            return false;
        for (UINT64 at = address; at + sizeof(WCHAR) <= end; at += sizeof(WCHAR)) {
            WCHAR c;
            std::memcpy(&c, bytes.data() + (at - begin), sizeof c);
            if (c == 0)
                return true;
            out += c;
        }
        // The reply ended before a terminator came. out keeps the characters gathered so far, and
        // only the false result tells the caller not to use them.
        return false;
    }
};

// Asks the status-information module; -1 when it, its entry or the answer is missing.
LONG askModule(CData& data, WORD request, bool serialised, MonitorReply& reply) {
    WCHAR path[260] = {};
    if (!data.GetStatusInfoModuleName(path, 260) || path[0] == 0)
        return -1;
    HMODULE module = LoadLibraryW(path);
    if (module == nullptr)
        return -1;
    auto getInfo = reinterpret_cast<GetInfoFn>(GetProcAddress(module, "WLX_GetInfoW"));
    if (getInfo == nullptr) {
        FreeLibrary(module);
        return -1;
    }
    UiCoreMutex lock = {};
    // The wait stands before the size query and the release after the fill, so one hold spans both
    // calls. buildCommand asks for this, GetStatusModulePath does not.
    if (serialised)
        WaitUiCoreMutex(&lock, data.GetPrinterName());
    const WCHAR* printer = data.GetPrinterName();
    const WCHAR* driver = data.GetDevMode()->pvModelName;
    DWORD needed = 0;
    // The first call passes no buffer and only fetches the size; its result is not looked at.
    // needed starts at 0, so if it is left alone the second call is skipped and the answer is -1.
    getInfo(printer, driver, request, nullptr, 0, &needed);
    reply.result = -1;
    if (needed > 0 && needed < kReplyLimit) {
        reply.bytes.assign(needed, 0);
        DWORD again = needed;
        reply.result = getInfo(printer, driver, request, reply.bytes.data(), needed, &again);
    }
    if (serialised)
        ReleaseUiCoreMutex(&lock);
    // The module can be released here because the reply lies in our own buffer and text() refuses
    // an address outside it, such as one inside the module.
    FreeLibrary(module);
    return reply.result;
}

// A switch with its value in double quotes; the counted form when the value holds a quote or a line end,
// which the parameter-file reader takes whole.
void dataMonitorAppendSwitch(std::u16string& out, const char16_t* name, const std::u16string& value) {
    out += name;
    // The count is in UTF-16 units and follows the name directly: /P with the value Office gives
    // /P "Office", while A"B gives /P3 "A"B".
    if (value.find_first_of(u"\"\r\n") != std::u16string::npos) {
        const std::string count = std::to_string(value.size());
        out += std::u16string(count.begin(), count.end());
    }
    out += u" \"";
    out += value;
    out += u"\"";
}

// Creates the parameter file with its text; the file is gone again when the write fails.
bool writeParameterFile(const std::u16string& text, WCHAR* name) {
    WCHAR folder[260] = {};
    const DWORD n = GetTempPathW(260, folder);
    // GetTempPathW returns the needed length when the buffer is too short, hence the test against
    // 260. Given 0 as its number, GetTempFileNameW picks a free name and creates the empty file,
    // so from here on a failure has something to remove.
    if (n == 0 || n >= 260 || !GetTempFileNameW(folder, u"oxi", 0, name))
        return false;
    COXFile file(name);
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    // The text goes out as bare UTF-16 units without byte-order mark or terminator, so 10
    // characters are 20 bytes. A short write fails like a refused open.
    const bool written = file.Open(0x01) && file.Write(text.data(), bytes) == static_cast<int>(bytes);
    // Closed before the delete, since Windows can refuse to delete a file that is still open.
    file.Close();
    if (!written)
        DeleteFileW(name);
    return written;
}

// Appends to the caller's buffer; a cut text calls the debug hook.
void append(WCHAR* out, DWORD size, const std::u16string& text) {
    if (SafeStrCatW(out, size, text.c_str()) < 0)
        DebugHook();
}

// Returns -1 on failure and 1 when the module answers 0; otherwise 2, 3 or 4 as worked out below.
// Some kinds return that state alone and leave out untouched. The others also get a command line:
// folder, program text, then the switches or the name of a parameter file.
int16_t buildCommand(CData& data, WORD request, WCHAR* out, DWORD size, WORD kind, const DWORD* jobId) {
    MonitorReply reply;
    const LONG result = askModule(data, request, true, reply);
    if (result == -1)
        return -1;
    if (result == 0)
        return 1;
    const DWORD generation = reply.generation();
    // A module result of 2 wins over the generation. With a result of 1, generation 1 gives 3 and
    // generation 2 gives 4.
    const int16_t answer = result == 2 ? 2 : generation == 1 ? 3 : 4;
    const bool second = generation == 2;
    // The text slot of the program each kind starts, and whether it takes a parameter file.
    DWORD program = 0;
    bool withFile = true;
    switch (kind) {
    case 5:
        return answer;
    case 0:
    case 1:
        program = 32;
        withFile = false;
        break;
    case 6:
    case 10:
        program = 60;
        withFile = false;
        break;
    case 8:
        // For generation 1 this kind has no command line, so the caller gets the state and an
        // unchanged buffer.
        if (generation == 1)
            return answer;
        program = 24;
        break;
    case 7:
        program = 24;
        break;
    case 2:
        program = 8;
        break;
    case 3:
    case 9:
        program = 16;
        break;
    case 12:
        // Only BuildMonitorCommandEx sends request 4; through BuildMonitorCommand this kind yields
        // just the state.
        if (request != 4)
            return answer;
        program = 16;
        break;
    default:
        return answer;
    }
    // Tested only after the kinds that return the state alone, so those may be asked with a null
    // buffer.
    if (out == nullptr || size == 0)
        return -1;
    std::u16string programText, argument;
    // The texts are read before the parameter file is created, so a reply that fails here leaves
    // no file behind.
    if (!reply.text(program, programText) || ((kind == 0 || kind == 1) && !reply.text(0, argument)))
        return -1;
    WCHAR folder[260] = {};
    if (!data.Flnx().GetDriverFolder(folder))
        folder[0] = 0;
    std::u16string line;
    if (withFile) {
        dataMonitorAppendSwitch(line, u"/P", data.GetPrinterName());
        if (kind == 7 || kind == 8) {
            line += u"\r\n";
            // Kind 7 with job 12 on a second-generation printer named Office writes three lines:
            // /P "Office", /J "12" and /OXM "1". Kind 8 differs only in the last value, 0.
            if (jobId != nullptr) {
                const std::string job = std::to_string(*jobId);
                line += u"/J \"" + std::u16string(job.begin(), job.end()) + u"\"";
            }
            if (second)
                line += kind == 7 ? u"\r\n/OXM \"1\"" : u"\r\n/OXM \"0\"";
        } else if (second) {
            line += kind == 3 ? u"\r\n/E" : kind == 9 ? u"\r\n/PLU" : kind == 12 ? u"\r\n/FS" : u"";
        }
    }
    WCHAR file[260] = {};
    // On success the file outlives this call, because the started program reads it by the name
    // given after /FU.
    if (withFile && !writeParameterFile(line, file))
        return -1;
    // Without a driver folder the line starts with the program text. Nothing is put between the
    // two, so a separator has to come from one of them.
    SafeStrCopyW(out, size, folder);
    append(out, size, programText);
    if (kind == 0 || kind == 1) {
        append(out, size, u" /I:\"" + argument + u"\"");
        if (kind == 1)
            append(out, size, u" /NP");
    }
    if (withFile)
        append(out, size, u" /FU \"" + std::u16string(file) + u"\"");
    return answer;
}

// A GUID text of the RPC form: 36 characters, hexadecimal digits and the four dashes.
bool wellFormedGuid(const WCHAR* text) {
    // A shorter text fails at its terminator, which is neither dash nor digit, so the loop does
    // not read beyond it.
    for (int i = 0; i < 36; ++i) {
        const WCHAR c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return false;
    }
    return text[36] == 0;
}

bool keyHolds(const std::u16string& path, const char16_t* name, const WCHAR* expected) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // The query may fill 520 bytes, which is 260 characters; the 261st stays zero and ends a value
    // that was stored without a terminator. Longer data makes the query fail, and the key then
    // counts as not matching.
    WCHAR value[261] = {};
    DWORD bytes = 520, type = 0;
    const bool read =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read && type == REG_SZ && SafeStrEqualW(value, expected, 260);
}

} // namespace

int16_t CData::BuildMonitorCommand(WCHAR* out, DWORD size, WORD kind, const DWORD* jobId) {
    return buildCommand(*this, 3, out, size, kind, jobId);
}

int16_t CData::BuildMonitorCommandEx(WCHAR* out, DWORD size, WORD kind, const DWORD* jobId) {
    return buildCommand(*this, 4, out, size, kind, jobId);
}

// out needs room for 260 characters. The text comes from slot 24, the one kinds 7 and 8 start
// their program from.
int CData::GetStatusModulePath(WCHAR* out) {
    if (out == nullptr)
        return 0;
    MonitorReply reply;
    const LONG result = askModule(*this, 3, false, reply);
    std::u16string text;
    if (result == -1 || result == 0 || !reply.text(24, text))
        return 0;
    SafeStrCopyW(out, 260, text.c_str());
    return 1;
}

// A stored registration counts only when its key is one of ours: a forged value names another program.
int CData::RegisterElevationPolicy(int which) {
    // When this value cannot be read the call ends with 1 and registers nothing.
    if (Reg().GetNative(nullptr, nullptr, 33, nullptr, nullptr, 0) != ERROR_SUCCESS)
        return 1;
    const char16_t* valueName = which == 1 ? u"APP1" : which == 2 ? u"APP2" : nullptr;
    if (valueName == nullptr)
        return 0;
    WCHAR dataFile[260] = {}, program[260] = {};
    if (!GetDataFilePath(dataFile, 260))
        return 0;
    if (which == 1) {
        WCHAR entry[260] = {};
        if (!ReadModuleMapKey(18, entry, 260, dataFile))
            return 0;
        const WCHAR* name = entry;
        // Moves name behind each separator, so tools\bin/mon.exe gives mon.exe. An entry that ends
        // in a separator gives an empty name, which is refused below.
        for (const WCHAR* p = entry; *p != 0; ++p)
            if (*p == u'\\' || *p == u'/')
                name = p + 1;
        SafeStrCopyW(program, 260, name);
    } else if (!GetStatusModulePath(program)) {
        return 0;
    }
    if (program[0] == 0)
        return 0;
    WCHAR appPath[260] = {};
    SafeStrCopyW(appPath, 260, dataFile);
    // Cuts at the last backslash: C:\drv\x.dat becomes C:\drv. A path without one is kept whole.
    WCHAR* slash = nullptr;
    for (WCHAR* p = appPath; *p != 0; ++p)
        if (*p == u'\\')
            slash = p;
    if (slash != nullptr)
        *slash = 0;
    WCHAR stored[38] = {};
    DWORD bytes = 37 * sizeof(WCHAR);
    if (Reg().GetByTable(nullptr, valueName, 278, stored, &bytes, 0) == ERROR_SUCCESS) {
        stored[37] = 0;
        const std::u16string key = std::u16string(kElevationPolicy) + u"{" + stored + u"}";
        // The form is tested first, so a stored text with a backslash in it, which would lead to a
        // different key, does not reach the registry. If any of the three tests fails, a new GUID
        // is registered and the old key stays as it is.
        if (wellFormedGuid(stored) && keyHolds(key, u"AppName", program) &&
            keyHolds(key, u"AppPath", appPath))
            return 1;
    }
    GUID guid{};
    RPC_WSTR text = nullptr;
    if (CoCreateGuid(&guid) != S_OK || UuidToStringW(&guid, &text) != RPC_S_OK || text == nullptr)
        return 0;
    WCHAR guidText[37] = {};
    // Copied before the release, since UuidToStringW allocates the text and RpcStringFreeW gives
    // it back.
    SafeStrCopyW(guidText, 37, text);
    RpcStringFreeW(&text);
    const std::u16string path = std::u16string(kElevationPolicy) + u"{" + guidText + u"}";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(key);
    const auto textBytes = [](const WCHAR* t) {
        // The size of a REG_SZ value includes its terminator: mon.exe has 7 characters and takes
        // 16 bytes.
        return static_cast<DWORD>((SafeStrLenW(t, 260) + 1) * sizeof(WCHAR));
    };
    const DWORD policy = 3;
    if (Reg().SetByTable(path.c_str(), u"AppName", 279, REG_SZ, program, textBytes(program), 0) !=
            ERROR_SUCCESS ||
        Reg().SetByTable(path.c_str(), u"AppPath", 279, REG_SZ, appPath, textBytes(appPath), 0) !=
            ERROR_SUCCESS ||
        Reg().SetByTable(path.c_str(), u"Policy", 280, REG_DWORD, &policy, sizeof policy, 0) != ERROR_SUCCESS)
        return 0;
    // The GUID is remembered last, once the key has its three values. After an earlier failure the
    // stored value still names the previous registration, and the next call starts again with a
    // fresh GUID.
    return Reg().SetByTable(nullptr, valueName, 278, REG_SZ, guidText, textBytes(guidText), 4) ==
                   ERROR_SUCCESS
               ? 1
               : 0;
}
