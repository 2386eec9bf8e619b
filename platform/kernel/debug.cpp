// Debugger presence and breaks: a break traps only under a debugger.
#include "vkr/log.h"
#include "vkr/unicode.h"
#include "vkr/win/codepage.h"
#include "vkr/win/kernel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

namespace {

void debugLine(std::string text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    vkr::logLine("debug", text);
}

} // namespace

void OutputDebugStringW(LPCWSTR lpOutputString) {
    if (lpOutputString && vkr::logEnabled())
        debugLine(vkr::toUtf8(lpOutputString));
}

void OutputDebugStringA(LPCSTR lpOutputString) {
    if (!lpOutputString || !vkr::logEnabled())
        return;
    int n = MultiByteToWideChar(CP_ACP, 0, lpOutputString, -1, nullptr, 0);
    std::u16string wide(n > 0 ? size_t(n) : 0, u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, lpOutputString, -1, wide.data(), n);
    if (!wide.empty())
        wide.pop_back();
    debugLine(vkr::toUtf8(wide));
}
