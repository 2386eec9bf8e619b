// Plays the launcher the status window's queue command starts: records its exact command line and the
// text of the parameter file named after "/FU" in <machine>/log/queue_launch.log, then deletes the
// file as the launcher does.
#include "vkr/log.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <string>
#include <vector>

int main() {
    const std::u16string line = GetCommandLineW();
    vkr::machineLog("queue_launch.log", "queue_launch", "command " + vkr::toUtf8(line));
    const auto at = line.find(u"/FU \"");
    if (at == std::u16string::npos)
        return 1;
    const auto end = line.find(u'"', at + 5);
    const std::u16string file = line.substr(at + 5, end == std::u16string::npos ? std::u16string::npos : end - at - 5);
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    std::vector<char16_t> text(4096, 0);
    DWORD read = 0;
    ReadFile(h, text.data(), DWORD((text.size() - 1) * sizeof(char16_t)), &read, nullptr);
    CloseHandle(h);
    std::u16string content(text.data(), read / sizeof(char16_t));
    if (!content.empty() && content.back() == 0)
        content.pop_back();
    // One line of the log: the breaks written as "\n".
    std::string escaped;
    for (char c : vkr::toUtf8(content))
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    vkr::machineLog("queue_launch.log", "queue_launch", "file " + escaped);
    DeleteFileW(file.c_str());
    return 0;
}
