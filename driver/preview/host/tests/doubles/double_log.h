// The doubles' shared record: one line per event, appended to the file VKR_PREVIEW_LOG names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline void DoubleLog(const std::string& line) {
    const char* path = std::getenv("VKR_PREVIEW_LOG");
    if (!path)
        return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

inline std::string DoubleText(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s)
        out += *s < 0x80 ? char(*s) : '?';
    return out;
}
