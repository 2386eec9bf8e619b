// Stand-in for the bidirectional library's set-up program "bdapiset.exe": records its exact command
// line and, unless the machine setting bdapiset_reply is 0, posts the message of "/Ret=WM:window;message"
// (both hexadecimal) to that window, as the program does when it has switched the agent.
#include "recorder.h"

#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstdlib>
#include <string>

int main() {
    const std::string line = vkr::toUtf8(GetCommandLineW());
    bdagent::record("bdapiset", line);
    if (vkr::machine::setting("bdapiset_reply", "1") == "0")
        return 0;
    const std::string::size_type at = line.find("/Ret=WM:");
    if (at == std::string::npos)
        return 1;
    char* end = nullptr;
    const unsigned long long window = std::strtoull(line.c_str() + at + 8, &end, 16);
    if (!end || *end != ';')
        return 1;
    const unsigned long message = std::strtoul(end + 1, nullptr, 16);
    return PostMessageW(reinterpret_cast<HWND>(uintptr_t(window)), UINT(message), 0, 0) ? 0 : 1;
}
