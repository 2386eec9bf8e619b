/*
 * Reads one status reply of a printer and stores it in the registry from the timer of a hidden
 * window. RunStatusExport builds a command text and a temporary key file; ExportMain parses both
 * back into an ExportState, compares the key with the expected one and takes a mutex and a marker
 * for the printer. Creating the window loads the driver helper into gHelper, the timer then runs
 * exportStep, and destroying the window unloads the helper and ends the message loop. Registry
 * writes therefore have to fall between loadHelper and DestroyWindow.
 */
#include "status_export.h"

#include "bounded_format.h"
#include "program_log.h"

#include <winspool.h>

#include <cstring>
#include <vector>

namespace {

constexpr const WCHAR* kDataSection = u"User Mode Printer Driver Information";
constexpr DWORD kMarkerBytes = 30;
constexpr UINT_PTR kExportTimer = 1;
constexpr WORD kStatusLibraryRequest = 4;
// The request-4 reply carries the status library's file name as text from this byte.
constexpr DWORD kStatusLibraryNameOffset = 64;

using CreateKeyFn = LONG (*)(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM, const SECURITY_ATTRIBUTES*, PHKEY,
                             LPDWORD);
using SetValueFn = LONG (*)(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD);
using CloseKeyFn = LONG (*)(HKEY);
using GetInfoFn = LONG (*)(LPCSTR, LPCSTR, WORD, BYTE*, DWORD, DWORD*);
using GetPrinterStatusFn = LONG (*)(LPCSTR, HGLOBAL*);

// After loadHelper either all three pointers are set or none is, so openExportKey tests only
// create and the writers use set and close without a test of their own.
struct HelperCalls {
    CreateKeyFn create = nullptr;
    SetValueFn set = nullptr;
    CloseKeyFn close = nullptr;
};
// The pointers lead into the library held in ExportState::helper, so they are cleared wherever
// that library is freed.
HelperCalls gHelper;

std::u16string toWide(const char* text) {
    // With -1 as input length the count includes the terminator: "abc" gives 4 and is cut back to
    // 3 below. A count of 1 is an empty text and 0 a failed conversion; both return an empty
    // string.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 1)
        return {};
    std::u16string out(size_t(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(size_t(n - 1));
    return out;
}

bool copyText(char* out, size_t size, const std::string& text) {
    // Equal sizes are refused too, because the terminator needs a byte: an array of 260 takes at
    // most 259 characters. A refused text leaves the target unchanged.
    if (text.size() >= size)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The printer's driver folder (with its last backslash) and a value of its driver data file.
struct DriverFiles {
    std::string folder;
    std::u16string dataFile;
};

bool driverFiles(const std::u16string& printer, DriverFiles& out) {
    HANDLE handle = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &handle, nullptr))
        return false;
    DWORD needed = 0;
    // This call only obtains the size; the one below fills a buffer of that size.
    GetPrinterDriverW(handle, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    const bool got = needed && GetPrinterDriverW(handle, nullptr, 2, buffer.data(), needed, &needed);
    ClosePrinter(handle);
    if (!got)
        return false;
    // The structure's strings lie inside buffer, so both are copied out before the function
    // returns.
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
    if (info->pDataFile)
        out.dataFile = info->pDataFile;
    const std::string path = AnsiText(info->pDriverPath);
    const size_t slash = path.rfind('\\');
    // "C:\drv\a.dll" gives "C:\drv\", so a file name can be appended directly. A path without a
    // backslash gives an empty folder.
    out.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return !out.dataFile.empty();
}

std::string dataFileValue(const DriverFiles& files, const WCHAR* key) {
    WCHAR value[MAX_PATH] = {};
    // The data file is read as an INI file. loadHelper and statusLibraryPath test the result for
    // being empty before they append it, since the folder alone names no library.
    GetPrivateProfileStringW(kDataSection, key, u"", value, MAX_PATH, files.dataFile.c_str());
    return AnsiText(value);
}

// The two passes over the command text share the key file that the first one wrote.
struct CommandBuilder {
    std::string printer, driver;
    std::u16string keyFile;

    // Returns the length of the command text with its terminator, or 0 on failure. The first pass
    // comes without a buffer and creates the key file; the second formats the text again and
    // copies it. A buffer that is too small stays unfilled although the needed size is returned.
    int Build(char* buffer, size_t size, bool first) {
        DriverFiles files;
        std::string module;
        if (driverFiles(toWide(printer.c_str()), files))
            module = dataFileValue(files, kExportInfoModuleKey);
        if (first && !WriteKeyFile())
            return 0;
        // Only the file's name goes into the command, as readKeyFile puts the temporary folder in
        // front of it again.
        const size_t slash = keyFile.rfind(u'\\');
        const std::string filePart =
            AnsiText((slash == std::u16string::npos ? keyFile : keyFile.substr(slash + 1)).c_str());
        char text[MAX_PATH];
        if (FAILED(
                FormatToBufferA(text, MAX_PATH, "*A\"%s\" \"%s\" *T\"@\"", module.c_str(), filePart.c_str())))
            return 0;
        const size_t length = std::strlen(text);
        if (buffer && size >= length + 1)
            std::memcpy(buffer, text, length + 1);
        return int(length + 1);
    }

    bool WriteKeyFile() {
        char keyText[MAX_PATH];
        // For driver Drv and printer \\srv\P1 the file holds
        // "SOFTWARE\Orvex\PRINTER\Drv\@\\srv\P1", quotes included. The @ marks where the printer
        // name begins; its backslashes are kept here and replaced only in ParseKeyText.
        if (FAILED(FormatToBufferA(keyText, MAX_PATH, "\"SOFTWARE\\Orvex\\PRINTER\\%s\\@%s\"", driver.c_str(),
                                   printer.c_str())))
            return false;
        WCHAR folder[MAX_PATH + 1], name[MAX_PATH];
        DWORD n = GetTempPathW(MAX_PATH + 1, folder);
        // With 0 as its number GetTempFileNameW picks an unused name and creates the file, which
        // CreateFileW below then opens again.
        if (n == 0 || n > MAX_PATH || !GetTempFileNameW(folder, u"O_S", 0, name))
            return false;
        // Stored before the write is tried, so that RunStatusExport can still find the file after
        // a failure.
        keyFile = name;
        HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr);
        DWORD bytes = DWORD(std::strlen(keyText) + 1), written = 0;
        bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, keyText, bytes, &written, nullptr) &&
                  written == bytes;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!ok)
            DeleteFileW(name);
        return ok;
    }
};

// The quoted value from p on (at most 259 characters); p moves behind its closing quote.
bool readQuoted(const char*& p, char* out) {
    const char* open = std::strchr(p, '"');
    if (!open)
        return false;
    const char* close = std::strchr(open + 1, '"');
    // The callers' arrays have 260 bytes, so 259 characters and the terminator just fit. On
    // failure p stays where it was.
    if (!close || close - open - 1 >= MAX_PATH)
        return false;
    std::memcpy(out, open + 1, size_t(close - open - 1));
    out[close - open - 1] = 0;
    p = close + 1;
    return true;
}

bool readKeyFile(const char* fileName, char* keyText) {
    WCHAR folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH - 1)
        return false;
    std::u16string path(folder);
    if (path.back() != u'\\')
        path += u'\\';
    path += toWide(fileName);
    // The file is opened without sharing, which fails while another handle to it is open;
    // WriteKeyFile must have closed its own by now.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD read = 0;
    // keyText has MAX_PATH + 1 bytes, so a shorter file is always terminated by the zeros. A full
    // read of 260 bytes is cut to 259 characters, the most that ExportState::keyPath can hold.
    std::memset(keyText, 0, MAX_PATH + 1);
    const bool ok = ReadFile(file, keyText, MAX_PATH, &read, nullptr);
    if (read == MAX_PATH)
        keyText[MAX_PATH - 1] = 0;
    CloseHandle(file);
    // The file serves a single run and is deleted even when reading it failed.
    DeleteFileW(path.c_str());
    return ok;
}

// The caller closes the key through gHelper.close. Null means that there is no helper or that the
// call failed; the writers then leave out their values without a message.
HKEY openExportKey(const ExportState& state) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (!gHelper.create || gHelper.create(HKEY_LOCAL_MACHINE, state.keyPath, 0, nullptr, 0,
                                          KEY_READ | KEY_WRITE, nullptr, &key, &disposition) != 0)
        return nullptr;
    return key;
}

// Flag 2 goes with a status reply and flag 1 with a failure. A failure does not touch BD_STATUS,
// so a reply from an earlier run can remain there and only BD_FLAG tells the two cases apart.
void writeStatusValues(const ExportState& state, DWORD flag, const BYTE* reply = nullptr, DWORD size = 0) {
    HKEY key = openExportKey(state);
    if (!key)
        return;
    // The reply goes ahead of the flag, so that flag 2 is not set before its data has been handed
    // over.
    if (flag == 2)
        gHelper.set(key, "BD_STATUS", 0, REG_BINARY, reply, size);
    // The lowest byte comes first: flag 2 is stored as 02 00 00 00.
    const BYTE flagBytes[4] = {BYTE(flag), BYTE(flag >> 8), BYTE(flag >> 16), BYTE(flag >> 24)};
    gHelper.set(key, "BD_FLAG", 0, REG_BINARY, flagBytes, sizeof flagBytes);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // BD_TIME is the raw SYSTEMTIME in local time, eight 16-bit fields, so its layout is part of
    // the stored format.
    static_assert(sizeof now == 16);
    gHelper.set(key, "BD_TIME", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&now), sizeof now);
    gHelper.close(key);
}

void writeDebugText(const ExportState& state, const char* text) {
    HKEY key = openExportKey(state);
    if (!key)
        return;
    gHelper.set(key, "BD_DEBUG", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                DWORD(std::strlen(text) + 1));
    gHelper.close(key);
}

// The status library's file, from the status-information module's request 4; empty on failure.
std::string statusLibraryPath(const ExportState& state, const DriverFiles& files) {
    // A module named in the command takes precedence over the entry in the driver data file.
    std::string module =
        state.infoModule[0] ? std::string(state.infoModule) : dataFileValue(files, kExportInfoModuleKey);
    if (module.empty())
        return {};
    HMODULE info = LoadLibraryW(toWide((files.folder + module).c_str()).c_str());
    if (!info)
        return {};
    std::string path;
    if (auto getInfo = reinterpret_cast<GetInfoFn>(GetProcAddress(info, "WLX_GetInfo"))) {
        DWORD size = 0;
        getInfo(state.printer, nullptr, kStatusLibraryRequest, nullptr, 0, &size);
        if (size > kStatusLibraryNameOffset) {
            // The extra zero byte ends a name that fills the reply. With size 80 the vector has 81
            // bytes and the name may take 81 - 1 - 64 = 16. The limit uses reply.size() because
            // the second call may change size.
            std::vector<BYTE> reply(size + 1, 0);
            if (getInfo(state.printer, nullptr, kStatusLibraryRequest, reply.data(), size, &size) == 1) {
                // Bounded by the reply: a name without terminator ends at its last byte.
                const char* name = reinterpret_cast<const char*>(reply.data() + kStatusLibraryNameOffset);
                if (*name)
                    path = files.folder +
                           std::string(name, strnlen(name, reply.size() - 1 - kStatusLibraryNameOffset));
            }
        }
    }
    FreeLibrary(info);
    return path;
}

void exportStep(HWND window, ExportState& state) {
    // A window timer repeats until it is killed; stopping it first keeps the export to one run.
    KillTimer(window, kExportTimer);
    DriverFiles files;
    driverFiles(toWide(state.printer), files);
    const std::string library = statusLibraryPath(state, files);
    if (library.empty()) {
        writeStatusValues(state, 1);
        writeDebugText(state, "Failed to get WLN File Name");
        // WM_DESTROY is handled inside this call and clears gHelper, so the failure has to be
        // recorded before it.
        DestroyWindow(window);
        return;
    }
    if (HKEY key = openExportKey(state)) {
        gHelper.set(key, "BD_DEBUG2", 0, REG_SZ, reinterpret_cast<const BYTE*>(state.infoModule),
                    DWORD(std::strlen(state.infoModule)));
        gHelper.close(key);
    }
    HMODULE status = LoadLibraryW(toWide(library.c_str()).c_str());
    if (!status) {
        writeStatusValues(state, 1);
        writeDebugText(state, "Failed to load Corvel Status Func DLL");
    } else if (auto get =
                   reinterpret_cast<GetPrinterStatusFn>(GetProcAddress(status, "PrGetPrinterStatus"))) {
        HGLOBAL reply = nullptr;
        const LONG result = get(state.printer, &reply);
        CProgramLog::DebugLogNumber(u"PrGetPrinterStatus", int(result));
        const BYTE* bytes = reply ? static_cast<const BYTE*>(GlobalLock(reply)) : nullptr;
        // A positive result is the reply's length in bytes. It is checked against the block, so a
        // result of 300 with a block of 256 counts as a failure instead of being read past its
        // end.
        if (result > 0 && bytes && SIZE_T(result) <= GlobalSize(reply)) {
            writeStatusValues(state, 2, bytes, DWORD(result));
            writeDebugText(state, "Success to get Status");
        } else {
            // A failing call that still hands back a block is a failure all the same.
            writeStatusValues(state, 1);
            writeDebugText(state, "Failed to get Status");
        }
        if (reply) {
            if (bytes)
                GlobalUnlock(reply);
            // The block is freed here whatever the result was, and only after its bytes have been
            // written to the registry.
            GlobalFree(reply);
        }
    } else {
        writeStatusValues(state, 1);
        writeDebugText(state, "Failed to get Corvel Status Func Address");
    }
    if (status)
        FreeLibrary(status);
    DestroyWindow(window);
}

bool loadHelper(ExportState& state) {
    DriverFiles files;
    if (!driverFiles(toWide(state.printer), files))
        return false;
    const std::string name = dataFileValue(files, kExportHelperKey);
    const std::string path = files.folder + name;
    if (name.empty() || path.size() >= MAX_PATH)
        return false;
    state.helper = LoadLibraryW(toWide(path.c_str()).c_str());
    if (!state.helper)
        return false;
    // The exports are found by ordinal and cast unchecked, so the numbers and the function types
    // above must both match the helper.
    gHelper.create = reinterpret_cast<CreateKeyFn>(GetProcAddress(state.helper, MAKEINTRESOURCEA(1)));
    gHelper.set = reinterpret_cast<SetValueFn>(GetProcAddress(state.helper, MAKEINTRESOURCEA(14)));
    gHelper.close = reinterpret_cast<CloseKeyFn>(GetProcAddress(state.helper, MAKEINTRESOURCEA(7)));
    if (gHelper.create && gHelper.set && gHelper.close)
        return true;
    // A helper that lacks one of the calls is dropped as a whole; clearing state.helper keeps
    // WM_DESTROY from freeing it a second time.
    FreeLibrary(state.helper);
    state.helper = nullptr;
    gHelper = {};
    return false;
}

LRESULT CALLBACK exportWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_CREATE has stored the pointer, and some messages arrive before that; hence the
    // tests of state below.
    auto* state = reinterpret_cast<ExportState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE: {
        state = static_cast<ExportState*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(state));
        if (loadHelper(*state)) {
            // The export waits for the timer, so it runs from ExportMain's message loop and not
            // inside CreateWindowExW.
            SetTimer(window, kExportTimer, 50, nullptr);
        } else {
            CProgramLog::DebugLogText(u"status export: no driver helper");
            // Closed once created, so that the message loop sees the quit.
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        return 0;
    }
    case WM_TIMER:
        if (wParam == kExportTimer && state)
            exportStep(window, *state);
        return 0;
    case WM_DESTROY:
        if (state && state->helper) {
            FreeLibrary(state->helper);
            state->helper = nullptr;
            gHelper = {};
        }
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void releaseRunObjects(ExportState& state, bool owned) {
    if (state.markerView)
        UnmapViewOfFile(state.markerView);
    if (state.marker)
        CloseHandle(state.marker);
    // The marker is already closed at this point, so the next export to get the mutex does not run
    // into this one's marker. Only the thread that owns a mutex can release it, hence the flag.
    if (state.mutex) {
        if (owned)
            ReleaseMutex(state.mutex);
        CloseHandle(state.mutex);
    }
    state.markerView = nullptr;
    state.marker = state.mutex = nullptr;
}

} // namespace

int ExportMain(HINSTANCE instance, const char* command, int show, const std::string& expectedKey) {
    if (LOBYTE(LOWORD(GetVersion())) <= 4)
        return 0;
    // Zeroed memory leaves the handles null, which lets releaseRunObjects work at whatever step
    // the run stops.
    auto* state =
        static_cast<ExportState*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ExportState)));
    if (!state)
        return 0;
    bool owned = false;
    // Takes owned by reference and so sees whether the mutex was obtained later on. It frees
    // state, which must not be used afterwards; its 0 is also what a completed run returns, so
    // only the log tells them apart.
    auto fail = [&](const WCHAR* why) {
        CProgramLog::DebugLogText(why);
        releaseRunObjects(*state, owned);
        HeapFree(GetProcessHeap(), 0, state);
        return 0;
    };
    if (!ParseExportCommand(*state, command))
        return fail(u"status export: command not parsed");
    // The key comes back from a file anyone could have replaced meanwhile: only the key this export
    // wrote is written to.
    if (expectedKey != state->keyPath)
        return fail(u"status export: the key file names another key, nothing written");
    // Object names allow no backslash after the "Local\" prefix, so printerKey with its commas is
    // used instead of the printer's name.
    char name[MAX_PATH];
    if (FAILED(FormatToBufferA(name, MAX_PATH, "Local\\%s_MUTEX_%s", kExportClassName, state->printerKey)))
        return fail(u"status export: mutex name");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    state->mutex = CreateMutexA(&sa, FALSE, name);
    if (state->mutex) {
        // Zero wait time: a second export for the same printer gives up at once instead of
        // queueing. A mutex abandoned by a process that ended does not time out and is taken over.
        if (WaitForSingleObject(state->mutex, 0) == WAIT_TIMEOUT)
            return fail(u"status export: another export of the printer runs");
        owned = true;
    }
    if (FAILED(FormatToBufferA(name, MAX_PATH, "Local\\%s_MMF_%s", kExportClassName, state->printerKey)))
        return fail(u"status export: marker name");
    // The marker also covers what the mutex does not: a mutex that could not be created, or one
    // taken again by the thread that already owns it.
    state->marker = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMarkerBytes,
                                       toWide(name).c_str());
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!state->marker || existed)
        return fail(u"status export: run marker present or not made");
    state->markerView = MapViewOfFile(state->marker, FILE_MAP_ALL_ACCESS, 0, 0, kMarkerBytes);
    if (!state->markerView)
        return fail(u"status export: run marker not mapped");
    std::memset(state->markerView, 0, kMarkerBytes);

    const std::u16string className = toWide(kExportClassName);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = exportWindowProc;
    cls.cbWndExtra = 40;
    cls.hInstance = instance;
    cls.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    cls.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    cls.lpszClassName = className.c_str();
    RegisterClassExW(&cls);
    int quit = 0;
    // The state travels as the creation parameter, from which WM_CREATE picks it up; it has to
    // live until the message loop has ended.
    HWND window = CreateWindowExW(0, className.c_str(), u"Orvex BDAPI Program", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, state);
    if (window) {
        ShowWindow(window, show);
        ShowWindow(window, SW_HIDE);
        UpdateWindow(window);
        MSG message;
        // Runs until WM_DESTROY posts the quit message, after exportStep or after the close sent
        // for a missing helper.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        quit = int(message.wParam);
    }
    releaseRunObjects(*state, owned);
    HeapFree(GetProcessHeap(), 0, state);
    return quit;
}

// \\srv\P1 becomes ,,srv,P1.
std::string PrinterKeyName(const std::string& printer) {
    std::string key = printer;
    for (char& c : key)
        if (c == '\\')
            c = ',';
    return key;
}

// With @ as separator, "SOFTWARE\Orvex\PRINTER\Drv\@\\srv\P1" gives the printer \\srv\P1 and the
// key SOFTWARE\Orvex\PRINTER\Drv\,,srv,P1. The first separator splits the text, so a printer name
// may itself contain one. Without a separator the text is refused.
bool ParseKeyText(ExportState& state, const char* keyText) {
    const char* separator = state.separator ? std::strchr(keyText, state.separator) : nullptr;
    std::string printer;
    if (separator) {
        const char* end = std::strchr(separator + 1, '"');
        printer = end ? std::string(separator + 1, end) : std::string(separator + 1);
    }
    const char* open = std::strchr(keyText, '"');
    if (!open || !separator || separator < open)
        return false;
    // keyText may be state.keyPath itself, as in ParseExportCommand. The parts are therefore
    // copied into strings before keyPath is overwritten.
    const std::string key = std::string(open + 1, separator) + PrinterKeyName(printer);
    return copyText(state.printer, sizeof state.printer, printer) &&
           copyText(state.printerKey, sizeof state.printerKey, PrinterKeyName(printer)) &&
           copyText(state.keyPath, sizeof state.keyPath, key);
}

bool ParseExportCommand(ExportState& state, const char* command) {
    const char* p = command ? std::strstr(command, "*A") : nullptr;
    if (!p)
        return false;
    p += 2;
    char fileName[MAX_PATH];
    if (!readQuoted(p, state.infoModule) || !readQuoted(p, fileName))
        return false;
    char keyText[MAX_PATH + 1];
    if (!readKeyFile(fileName, keyText))
        return false;
    // Holds the quoted text for the moment; ParseKeyText replaces it with the bare key path.
    copyText(state.keyPath, sizeof state.keyPath, keyText);
    const char* token = std::strchr(p, '*');
    if (!token)
        return false;
    // Without a *T part the separator stays 0 and ParseKeyText fails.
    state.separator = 0;
    if (token[1] == 'T') {
        const char* q = token + 2;
        char value[MAX_PATH];
        if (!readQuoted(q, value) || std::strlen(value) != 1)
            return false;
        state.separator = value[0];
    }
    return ParseKeyText(state, state.keyPath);
}

void RunStatusExport(const WCHAR* printer, const WCHAR* driver, HINSTANCE instance, int show) {
    CommandBuilder builder;
    builder.printer = AnsiText(printer);
    builder.driver = AnsiText(driver);
    CProgramLog::DebugLogText2A("BSR printer", builder.printer.c_str());
    CProgramLog::DebugLogText2A("BSR driver", builder.driver.c_str());
    // Writes the key file and measures the command; the second call below fills a buffer of
    // exactly this size.
    const int size = builder.Build(nullptr, 0, true);
    if (size >= 1) {
        std::vector<char> command(size_t(size), 0);
        if (builder.Build(command.data(), command.size(), false) < 1) {
            CProgramLog::DebugLogText(u"parameter error ");
        } else {
            CProgramLog::DebugLogText2A("BSR command", command.data());
            // Put together from the request and not from the key file, so that ExportMain has
            // something independent to compare with.
            const std::string expected =
                std::string(kExportKeyPrefix) + builder.driver + "\\" + PrinterKeyName(builder.printer);
            ExportMain(instance, command.data(), show, expected);
        }
    }
    // Normally readKeyFile has deleted the file already; this catches runs that stopped before
    // reading it.
    if (!builder.keyFile.empty() && GetFileAttributesW(builder.keyFile.c_str()) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(builder.keyFile.c_str());
}
