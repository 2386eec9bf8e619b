// What the emulator's decoder makes of a void image's print file.
#pragma once

#include "vkr/testing/machine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A program's standard output and error.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* f = popen((command + " 2>&1").c_str(), "r")) {
        char b[256];
        while (fgets(b, sizeof b, f))
            out += b;
        pclose(f);
    }
    return out;
}

// Decodes the print file into `out` and answers the black plane's inked area as ImageMagick trims it:
// "width height +x +y"; "" when the file cannot be decoded.
inline std::string inkedArea(const std::filesystem::path& printFile, const std::filesystem::path& out) {
    const std::string decode = (vkr::testing::outDir() / "printer-sim").string() + " decode " + printFile.string() +
                               " --out " + out.string() + " > /dev/null 2>&1";
    if (std::system(decode.c_str()) != 0)
        return {};
    const std::string png = (out / "job-0001" / "page-001-black.png").string();
    return commandOutput("convert '" + png + "' -trim -format '%w %h %X %Y' info:");
}
