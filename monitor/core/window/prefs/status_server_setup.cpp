/*
 * Installs, removes and updates the status server by running its own program from the system
 * directory with a switch. Source and destination are worked out in one place, which both the
 * update and the install or removal use. An update compares file times, removes the old server,
 * polls the service until it is gone and then installs.
 */
#include "status_server_setup.h"

#include "bounded_format.h"
#include "c_func_log.h"
#include "driver_lookup.h"
#include "system_helpers.h"

namespace {

constexpr int kRemovalPolls = 20;
constexpr DWORD kRemovalPollMs = 500;

const WCHAR* FileNameOf(const WCHAR* path) {
    const WCHAR* name = path;
    // The name starts after the last separator of either kind: "C:\a/b.exe" gives "b.exe", and a
    // path without one comes back whole.
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/')
            name = p + 1;
    return name;
}

BOOL LastWrite(const WCHAR* path, FILETIME* time) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return FALSE;
    *time = data.ftLastWriteTime;
    return TRUE;
}

} // namespace

int ChkSRP(const WCHAR* serviceName) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return -2;
    SC_HANDLE service = OpenServiceW(manager, serviceName && serviceName[0] ? serviceName : kDefaultStatusServerService,
                                     SERVICE_QUERY_STATUS);
    int result = -1;
    if (service) {
        SERVICE_STATUS status{};
        result = !QueryServiceStatus(service, &status) ? 0 : status.dwCurrentState == SERVICE_RUNNING ? 2 : 1;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return result;
}

BOOL StatusServerDestination(const StatusServerSetup& setup, WCHAR* source, WCHAR* destination) {
    if (!GetStatusServerPath(source, setup.driver, setup.modelId, setup.printer) || !source[0])
        return FALSE;
    // Never a folder ordinary users can write: an administrator's OK would install what they put there.
    WCHAR folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // A result of MAX_PATH or more is the size the buffer would need, so folder holds no usable
    // path then.
    if (length == 0 || length >= MAX_PATH)
        return FALSE;
    return SUCCEEDED(FormatToBuffer(destination, MAX_PATH, u"%s\\%s", folder, FileNameOf(source)));
}

int SetSRP(const StatusServerSetup& setup, int install) {
    CFuncLog log(u"SetSRP");
    WCHAR source[MAX_PATH] = {}, destination[MAX_PATH] = {};
    if (!StatusServerDestination(setup, source, destination))
        return 255;
    if (install) {
        // Opening the source first lets an unreadable one end with 254 before anything is copied
        // or run.
        HANDLE file = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 254;
        CloseHandle(file);
        CopyFileW(source, destination, FALSE);
    }
    WCHAR command[MAX_PATH + 16] = {};
    // The quotes keep a destination with spaces together as one program path.
    FormatToBuffer(command, MAX_PATH + 16, u"\"%s\" %s", destination, install ? u"/IS" : u"/R");
    log.Write(u"%s\n", command);
    RunProgram(command);
    return 1;
}

BOOL UpdateStatusServer(const StatusServerSetup& setup) {
    WCHAR source[MAX_PATH] = {}, destination[MAX_PATH] = {};
    if (!StatusServerDestination(setup, source, destination))
        return FALSE;
    FILETIME sourceTime{}, copyTime{};
    if (!LastWrite(source, &sourceTime))
        return FALSE;
    // CopyFileW keeps the last write time, so a current copy compares equal and is left alone.
    // With no copy there at all, the update goes ahead.
    if (LastWrite(destination, &copyTime) && CompareFileTime(&copyTime, &sourceTime) >= 0)
        return FALSE;
    SetSRP(setup, 0);
    // Waits at most 20 times 500 ms, 10 seconds, for the service to vanish. Any negative answer
    // ends the wait, and after the last poll the install runs regardless.
    for (int poll = 0; poll < kRemovalPolls && ChkSRP(setup.serviceName) >= 0; ++poll)
        Sleep(kRemovalPollMs);
    SetSRP(setup, 1);
    return TRUE;
}
