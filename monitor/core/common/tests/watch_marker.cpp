// Started by RunProgram in the tests: writes its process id to the file its command line names, then
// waits (bounded) until the test has opened it and lets it go.
#include <windows.h>

#include <string>

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2)
        return 2;
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, u"Local\\watch_marker_go");
    std::string pid = std::to_string(GetCurrentProcessId());
    // Written aside and renamed, so the test never reads half a marker.
    std::u16string partial = std::u16string(argv[1]) + u".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    WriteFile(file, pid.data(), DWORD(pid.size()), &written, nullptr);
    CloseHandle(file);
    if (!MoveFileW(partial.c_str(), argv[1]))
        return 4;
    if (go)
        WaitForSingleObject(go, 10000);
    LocalFree(argv);
    return 0;
}
