// Starting Previewhost as the driver does, and reading what the doubles recorded.
#pragma once

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The program with "<job name>,<data file>,<printer>,<flags>,<options>" after its name.
inline bool StartPreviewhost(const char* program, const std::u16string& tokens, PROCESS_INFORMATION* pi) {
    std::u16string app = vkr::toUtf16((vkr::testing::outDir() / program).string());
    std::u16string line = vkr::toUtf16(program) + u" " + tokens;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi);
}

// Its exit code once it has ended on its own (STILL_ACTIVE when it did not within a minute).
inline DWORD FinishPreviewhost(PROCESS_INFORMATION* pi) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(pi->hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi->hProcess, &code);
    else
        TerminateProcess(pi->hProcess, 1);
    CloseHandle(pi->hProcess);
    CloseHandle(pi->hThread);
    *pi = {};
    return code;
}

inline std::vector<std::string> LogLines(const std::filesystem::path& log, const std::string& prefix) {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}
