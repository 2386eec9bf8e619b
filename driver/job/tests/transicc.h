// LittleCMS's own command-line answer for a colour, to judge the job's colour matching by.
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace jobtest {

// transicc's answer for one RGB colour (0-255), rounded.
inline std::array<int, 3> transicc(const std::string& from, const std::string& to, int intent,
                                   std::array<int, 3> rgb) {
    std::string cmd = "echo '" + std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " +
                      std::to_string(rgb[2]) + "' | transicc -i '" + from + "' -o '" + to + "' -t " +
                      std::to_string(intent) + " -n 2>/dev/null | tail -1";
    FILE* p = popen(cmd.c_str(), "r");
    double r = -1, g = -1, b = -1;
    if (p) {
        if (std::fscanf(p, "%lf %lf %lf", &r, &g, &b) != 3)
            r = -1;
        pclose(p);
    }
    return {int(r + 0.5), int(g + 0.5), int(b + 0.5)};
}

} // namespace jobtest
