// What the job engine's test doubles share: a call log appended to the file named by VKR_DOUBLE_LOG,
// and the calls told to fail, named in VKR_DOUBLE_FAIL (words separated by spaces).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace jobdouble {

inline void log(const std::string& line) {
    if (const char* path = std::getenv("VKR_DOUBLE_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
}

inline bool fails(const std::string& call) {
    const char* list = std::getenv("VKR_DOUBLE_FAIL");
    if (!list)
        return false;
    std::string words = std::string(" ") + list + " ";
    return words.find(" " + call + " ") != std::string::npos;
}

} // namespace jobdouble
