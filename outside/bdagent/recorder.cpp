/*
 * Appends one line per call to a log file named after the caller, creating the folder first; a
 * failed write goes unreported.
 */
#include "recorder.h"

#include <vkr/machine.h>

#include <filesystem>
#include <fstream>

namespace bdagent {

void record(const char* name, const std::string& line) {
    const std::filesystem::path folder = vkr::machine::root() / "log" / "outside";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder / (std::string(name) + ".log"), std::ios::app | std::ios::binary);
    out << line << '\n';
}

} // namespace bdagent
