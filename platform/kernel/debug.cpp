// Debugger presence and breaks: a break traps only under a debugger.
#include "vkr/win/kernel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

BOOL IsDebuggerPresent(void) {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return FALSE;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    std::fclose(status);
    return tracer != 0;
}

void DebugBreak(void) {
    if (IsDebuggerPresent())
        std::raise(SIGTRAP);
}
