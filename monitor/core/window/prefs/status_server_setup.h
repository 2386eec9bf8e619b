// The status server that serves shared printers to other computers: whether its service is there,
// and its install, removal and update from the copy the driver brings.
#pragma once

#include <windows.h>

constexpr const WCHAR* kDefaultStatusServerService = u"ORVEX_PM_RPCV2_01";

struct StatusServerSetup {
    const WCHAR* driver;
    const WCHAR* modelId;
    const WCHAR* printer;
    const WCHAR* serviceName; // empty: the default service name
};

// -2 no service manager, -1 no such service, 2 running, 1 in another state, 0 the query failed.
int ChkSRP(const WCHAR* serviceName);
// The server's copy in the system directory, which only administrators can write.
BOOL StatusServerDestination(const StatusServerSetup& setup, WCHAR* source, WCHAR* destination);
// install 1: copy over the destination and run it with " /IS"; 0: run it with " /R".
// 1 done, 255 no server program path, 254 the program cannot be opened for reading.
int SetSRP(const StatusServerSetup& setup, int install);
// A copy older than the driver's server (by last write) is replaced: removed, waited for, installed.
// TRUE when it was replaced.
BOOL UpdateStatusServer(const StatusServerSetup& setup);
