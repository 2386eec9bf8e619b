/*
 * Small system services for a printer utility: resource data, printer handles, the registry, a
 * work folder and the start of a helper program. Registry calls go straight to Win32 before
 * Windows NT 5 and otherwise through a function table, which UtSetRegistryEntries must have copied
 * in first. A launch goes from LaunchHelperProgram through UtWriteParamFile to UtGetWorkFolder;
 * the file and folder names come back as heap texts that the receiver frees. shell32 is loaded for
 * one call at a time and released again.
 */
#include "ut_system.h"

#include "resource_ids.h"
#include "ut_string.h"

#include <shellapi.h>
#include <strsafe.h>

#include <atomic>
#include <mutex>

namespace {

std::mutex gRegistryLock;
UtRegistryEntries gRegistry{};
bool gRegistryLoaded = false;

constexpr LONG kNoHelper = 12;
constexpr REGSAM kReadAccess = 0x20019, kAllAccess = 0xF003F;

// The printer switch in its counted form: the value's length in UTF-16 units, then the value in
// quotes, so that a name holding quotes stays one value.
bool printerSwitch(const WCHAR* printerName, const WCHAR* end, CUtResString& out) {
    // For the name Laser and an empty end this gives /P5 "Laser". The end follows the closing
    // quote: a line feed in the parameter file, nothing on a command line.
    return out.Format(u"/P%d \"%s\"%s", UtTextLength(printerName), printerName, end);
}

} // namespace

int CUtRcDataItems::Load() {
    if (items_)
        return 1;
    if (!context_)
        return 0;
    // The bytes belong to the loaded module: nothing is freed here, and the pointer holds only
    // while the module stays loaded. After a failed lookup the next call tries again.
    HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(carekit::kRcDataExtraItems), RT_RCDATA);
    HGLOBAL data = r ? LoadResource(module_, r) : nullptr;
    items_ = data ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
    size_ = items_ ? SizeofResource(module_, r) : 0;
    (void)flag_;
    return items_ != nullptr;
}

CUtPrinterHandle::~CUtPrinterHandle() {
    close();
}

void CUtPrinterHandle::close() {
    // A borrowed handle is only forgotten. Clearing the borrowed mark matters for Open, whose new
    // handle belongs to this object and must be closed by it.
    if (handle_ && !borrowed_)
        ClosePrinter(handle_);
    handle_ = nullptr;
    borrowed_ = 0;
}

int CUtPrinterHandle::Open(const WCHAR* printerName, HANDLE* out) {
    close();
    if (out)
        *out = nullptr;
    if (UtTextLength(printerName) == 0)
        return 0;
    WCHAR* name = UtDupString(printerName);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    BOOL ok = name && OpenPrinterW(name, &handle_, &defaults);
    UtFree(name);
    if (!ok) {
        handle_ = nullptr;
        return 0;
    }
    if (out)
        *out = handle_;
    return 1;
}

int UtFileExists(const WCHAR* path) {
    if (!path)
        return 0;
    WIN32_FIND_DATAW data;
    // A search rather than an open: a directory counts as well, and a pattern counts when
    // something matches it.
    HANDLE h = FindFirstFileW(path, &data);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(h);
    return 1;
}

int UtIsWindowsNt5() {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExW(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion >= 5;
}

void UtSetRegistryEntries(const UtRegistryEntries* entries) {
    std::lock_guard g(gRegistryLock);
    gRegistryLoaded = entries != nullptr;
    gRegistry = entries ? *entries : UtRegistryEntries{};
}

namespace {

// Null stands for a missing table as well as for a missing entry. The lock covers the reading of
// the pointer, not the later call, so the helper has to stay loaded until running registry calls
// are back.
template <class F> F registryEntry(F UtRegistryEntries::*which) {
    std::lock_guard g(gRegistryLock);
    return gRegistryLoaded ? gRegistry.*which : nullptr;
}

} // namespace

LONG UtRegOpenKey(HKEY key, const WCHAR* subkey, HKEY* out) {
    if (!subkey)
        return 0;
    if (!UtIsWindowsNt5())
        return RegOpenKeyExW(key, subkey, 0, kReadAccess, out);
    auto open = registryEntry(&UtRegistryEntries::open);
    if (!open)
        return kNoHelper;
    CUtString copy;
    copy.Assign(subkey);
    return open(key, copy.Get() ? copy.Get() : u"", 0, kReadAccess, out);
}

LONG UtRegCreateKey(HKEY key, const WCHAR* subkey, HKEY* out, DWORD* disposition) {
    if (!subkey)
        return 0;
    if (!UtIsWindowsNt5())
        return RegCreateKeyExW(key, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, kAllAccess, nullptr, out,
                               disposition);
    auto create = registryEntry(&UtRegistryEntries::create);
    if (!create)
        return kNoHelper;
    CUtString copy;
    copy.Assign(subkey);
    return create(key, copy.Get() ? copy.Get() : u"", 0, nullptr, 0, kAllAccess, nullptr, out, disposition);
}

LONG UtRegQueryValue(HKEY key, const WCHAR* name, BYTE* data, DWORD* size) {
    if (!name)
        return 0;
    if (!UtIsWindowsNt5())
        return RegQueryValueExW(key, name, nullptr, nullptr, data, size);
    auto query = registryEntry(&UtRegistryEntries::query);
    return query ? query(key, name, nullptr, nullptr, data, size) : kNoHelper;
}

LONG UtRegSetValue(HKEY key, const WCHAR* name, DWORD type, const BYTE* data, DWORD size) {
    if (!name)
        return 0;
    if (!UtIsWindowsNt5())
        return RegSetValueExW(key, name, 0, type, data, size);
    auto set = registryEntry(&UtRegistryEntries::set);
    return set ? set(key, name, 0, type, data, size) : kNoHelper;
}

LONG UtRegCloseKey(HKEY key) {
    if (!UtIsWindowsNt5())
        return RegCloseKey(key);
    // A key opened by the helper goes back through the helper. Close keys before
    // UtSetRegistryEntries(nullptr): afterwards the answer is 12 and the key stays open.
    auto close = registryEntry(&UtRegistryEntries::close);
    return close ? close(key) : kNoHelper;
}

HMODULE LoadShell32() {
    WCHAR system[MAX_PATH], path[MAX_PATH + 16];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // A length of MAX_PATH or more means that the buffer was too small. At most 259 characters,
    // the 12 of "\shell32.dll" and the terminator make 272, within the 276 of path. The bare name
    // below, with its wider search, is the second choice.
    if (n > 0 && n < MAX_PATH && SUCCEEDED(StringCchPrintfW(path, MAX_PATH + 16, u"%s\\shell32.dll", system)))
        if (HMODULE m = LoadLibraryW(path))
            return m;
    return LoadLibraryW(u"shell32.dll");
}

namespace {
// Whether shell32 offered the function the last time it was asked for.
std::atomic<int> gSpecialFolderFound{0};
} // namespace

int GetSpecialFolderPath(HWND window, WCHAR* buffer, int folder) {
    using Fn = BOOL(WINAPI*)(HWND, LPWSTR, int, BOOL);
    HMODULE shell = LoadShell32();
    Fn fn = shell ? reinterpret_cast<Fn>(GetProcAddress(shell, "SHGetSpecialFolderPathW")) : nullptr;
    // Kept apart from the call's result so that UtGetWorkFolder can tell a missing function from a
    // failed call.
    gSpecialFolderFound = fn != nullptr;
    int ok = fn ? fn(window, buffer, folder, FALSE) : 0;
    if (shell)
        FreeLibrary(shell);
    return ok;
}

WCHAR* UtGetWorkFolder(DWORD* capacity) {
    auto* buffer = static_cast<WCHAR*>(UtAlloc(261 * sizeof(WCHAR)));
    if (!buffer)
        return nullptr;
    bool ok = false;
    if (UtIsWindowsNt5()) {
        ok = GetSpecialFolderPath(nullptr, buffer, CSIDL_COMMON_APPDATA) != 0;
        // The temporary folder replaces the common one only when shell32 lacks the function; a
        // call that fails leads to null.
        if (!ok && !gSpecialFolderFound)
            ok = GetTempPathW(260, buffer) != 0;
    } else {
        ok = GetTempPathW(260, buffer) != 0;
    }
    if (!ok) {
        UtFree(buffer);
        return nullptr;
    }
    if (capacity)
        *capacity = 260;
    return buffer;
}

WCHAR* UtWriteParamFile(const WCHAR* printerName) {
    if (UtTextLength(printerName) == 0)
        return nullptr;
    DWORD capacity = 0;
    WCHAR* folder = UtGetWorkFolder(&capacity);
    if (!folder)
        return nullptr;
    auto* name = static_cast<WCHAR*>(UtAlloc(MAX_PATH * sizeof(WCHAR)));
    // With 0 as its number GetTempFileNameW picks a free name and also creates the empty file, so
    // later failures must delete it.
    UINT made = name ? GetTempFileNameW(folder, u"O_H", 0, name) : 0;
    UtFree(folder);
    if (!made) {
        UtFree(name);
        return nullptr;
    }
    CUtResString line;
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE && printerSwitch(printerName, u"\n", line);
    if (ok) {
        const DWORD bytes = (DWORD)line.GetLength() * sizeof(WCHAR);
        DWORD written = 0;
        ok = WriteFile(file, line.Get(), bytes, &written, nullptr) && written == bytes;
    }
    // The file was opened without sharing, so it must be closed before DeleteFileW can remove it.
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!ok) {
        DeleteFileW(name);
        UtFree(name);
        return nullptr;
    }
    return name;
}

int LaunchHelperProgram(const WCHAR* programPath, const WCHAR* printerName) {
    if (UtTextLength(programPath) == 0 || UtTextLength(printerName) == 0)
        return 0;
    CUtResString parameters;
    WCHAR* file = UtWriteParamFile(printerName);
    bool ok;
    // The file is used only when its path is shorter than the name: an 80-character name with a
    // 45-character path goes by file, while a 20-character name goes directly as a switch and the
    // file is deleted.
    if (file && UtTextLength(file) < UtTextLength(printerName)) {
        ok = parameters.Format(u"/FU \"%s\"", file);
    } else {
        if (file)
            DeleteFileW(file);
        ok = printerSwitch(printerName, u"", parameters);
    }
    UtFree(file);
    if (!ok)
        return 0;
    using Fn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    HMODULE shell = LoadShell32();
    Fn run = shell ? reinterpret_cast<Fn>(GetProcAddress(shell, "ShellExecuteW")) : nullptr;
    INT_PTR result =
        run ? (INT_PTR)run(nullptr, u"open", programPath, parameters.Get(), nullptr, SW_SHOWNORMAL) : 0;
    if (shell)
        FreeLibrary(shell);
    return result > 32 ? 1 : 0;
}
