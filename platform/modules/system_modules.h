// The system's own libraries (kernel32, user32, ...): their functions live in the platform library, so
// loading one by name gives a handle onto the platform, and a file of the same name is never loaded.
#pragma once

#include <cstddef>
#include <string_view>

namespace vkr::modules {

struct SystemFunction {
    const char* name;
    unsigned ordinal;             // 0: by name only
    const char* symbol = nullptr; // the platform's symbol when it differs from the name
};

struct SystemModule {
    const char* stem;      // "kernel32"
    const char* extension; // ".dll", ".drv", ".ocx"
    const SystemFunction* functions;
    size_t count;
};

// Every system module, in a fixed order (the index is part of the module's identity).
const SystemModule* systemModules(size_t& count);

// The index of the system module a load or lookup name means, or -1: any case, with the module's own
// extension or none, bare or with a folder.
int systemModuleIndex(std::u16string_view name);
// Whether the machine has that system module: the machine setting uxtheme=missing removes UxTheme.
bool systemModuleInstalled(int index);

} // namespace vkr::modules
