// A look into a program file: what it imports and which libraries it needs. WaitForInputIdle uses it to
// tell window programs from others without running them.
#pragma once

#include <string>
#include <vector>

namespace vkr::kernel {

struct ProgramImage {
    bool elf = false;                   // a 64-bit ELF file (scripts and others are not)
    std::vector<std::string> imports;   // undefined dynamic symbols
    std::vector<std::string> libraries; // DT_NEEDED names
};

ProgramImage readProgramImage(const char* path);

} // namespace vkr::kernel
