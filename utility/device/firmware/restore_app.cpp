/*
 * Finds the companion program through the registry, reads its state from named mutexes, and starts
 * it or runs its stop program. SetRestoreAppUtil ties the steps together: it looks up the folder,
 * derives the mutex names from the program's path, and acts on the state found. Nothing is
 * remembered between calls, so each call looks at the registry and the mutexes afresh.
 */
#include "restore_app.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace romwriter {

namespace {

constexpr size_t kFolderSize = 260;

bool isLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEE);
}

bool isPlainFile(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The program by its full path as the application name, with an empty command line: a folder with
// blanks in it cannot be split into another program's name.
bool startProgram(const std::string& path, PROCESS_INFORMATION& pi) {
    if (!isPlainFile(path))
        return false;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    char noArguments[1] = {0};
    return CreateProcessA(path.c_str(), noArguments, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi) != FALSE;
}

} // namespace

int32_t FindRestoreAppFolder(char* folder) {
    if (!folder)
        return 0;
    for (const char* model : kRestoreUtilityModels) {
        const std::string keyName = std::string("SOFTWARE\\ORVEX\\") + model + " Utility";
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        DWORD type = 0, size = 0;
        std::string value;
        // The first query fetches the type and size, the second the text. A size of 1 can hold no
        // more than the terminator and is passed over.
        if (RegQueryValueExA(key, "Path", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 1 &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // The extra zero byte ends the text even when the registry value was stored without a
            // terminator.
            std::vector<char> data(size + 1, 0);
            if (RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
                ERROR_SUCCESS)
                value = data.data();
        }
        RegCloseKey(key);
        if (value.empty())
            continue;
        std::string candidate = value + "\\";
        // The folder and its terminator must fit the caller's 260 bytes. A utility whose folder
        // lacks the program does not end the search; the next model is tried.
        if (candidate.size() < kFolderSize && isPlainFile(candidate + kRestoreAppProgram)) {
            std::snprintf(folder, kFolderSize, "%s", candidate.c_str());
            return 1;
        }
    }
    return 0;
}

int32_t MakePathMutexName(const char* path, int32_t number, int32_t withUser, char* out, size_t size) {
    if (!path || !out || size == 0)
        return 0;
    char shortPath[MAX_PATH] = {};
    DWORD n = GetShortPathNameA(path, shortPath, MAX_PATH);
    // The short form needs an existing file; when it cannot be had, or does not fit, the path is
    // used as given.
    std::string text = n > 0 && n < MAX_PATH ? std::string(shortPath) : std::string(path);
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (isLeadByte(c)) {
            ++i; // the second byte may read as "\" or a letter; it belongs to the character
        } else if (c == '\\') {
            // A mutex name may hold no backslash after its "Global\" prefix. With number 1 and no
            // user, "C:\Tools\vk.exe" becomes "1:C:/TOOLS/VK.EXE".
            text[i] = '/';
        } else if (c >= 'a' && c <= 'z') {
            text[i] = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (text.empty())
        return 0;
    std::string prefix;
    if (withUser) {
        char user[257] = {};
        DWORD length = sizeof user;
        if (GetUserNameA(user, &length))
            prefix = std::string(user) + ":";
    }
    std::snprintf(out, size, "%d:%s%s", number, prefix.c_str(), text.c_str());
    return 1;
}

int32_t IsNamedMutexPresent(HANDLE* slot, const char* name) {
    if (slot && *slot)
        return 1;
    if (!name)
        return 0;
    const std::string full = std::string("Global\\MUTEX:") + name;
    HANDLE h = CreateMutexA(nullptr, FALSE, full.c_str());
    if (!h)
        return 0;
    // The error code must be read before CloseHandle, which may change it. Closing the handle at
    // once keeps this probe from holding the mutex and making the program look as if it were
    // running.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(h);
    if (slot)
        *slot = nullptr;
    return existed ? 1 : 0;
}

int32_t GetRestoreAppState(const char* folder) {
    if (!folder)
        return -1;
    const std::string path = std::string(folder) + kRestoreAppProgram;
    char name[2 * MAX_PATH];
    HANDLE slot = nullptr;
    if (!MakePathMutexName(path.c_str(), 0, 0, name, sizeof name) || !IsNamedMutexPresent(&slot, name))
        return 0;
    // Mutex 1 is looked at only after mutex 0 was found, so on its own it does not count as
    // running.
    if (MakePathMutexName(path.c_str(), 1, 0, name, sizeof name) && IsNamedMutexPresent(&slot, name))
        return 1;
    return 2;
}

int32_t StartRestoreApp(const char* folder) {
    if (!folder)
        return 0;
    PROCESS_INFORMATION pi{};
    if (!startProgram(std::string(folder) + kRestoreAppProgram, pi))
        return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 1;
}

int32_t RunRestoreAppStop(const char* folder) {
    if (!folder)
        return 0;
    PROCESS_INFORMATION pi{};
    if (!startProgram(std::string(folder) + kRestoreAppStopProgram, pi))
        return 0;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    // Preset to a failure, so an exit code that cannot be read does not pass for success.
    DWORD code = 1;
    const bool got = GetExitCodeProcess(pi.hProcess, &code) != FALSE;
    CloseHandle(pi.hProcess);
    return got && code == 0 ? 1 : 0;
}

int32_t SetRestoreAppUtil(int32_t stop, int32_t* state) {
    if (!state)
        return 0;
    *state = -1;
    if (stop != 0 && stop != 1)
        return 0;
    char folder[kFolderSize] = {};
    if (!FindRestoreAppFolder(folder)) {
        *state = 0;
        return 1;
    }
    const int32_t s = GetRestoreAppState(folder);
    // A companion in either running state needs no second start.
    if (stop == 0)
        return s == 1 || s == 2 ? 1 : StartRestoreApp(folder);
    // Only state 2 is stopped. In the other states the call succeeds and *state stays -1, which
    // tells the caller that nothing was stopped here.
    if (s != 2)
        return 1;
    if (!RunRestoreAppStop(folder))
        return 0;
    *state = 2;
    return 1;
}

} // namespace romwriter
