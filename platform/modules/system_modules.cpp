/*
 * Turns a load or lookup name into a row number of the system module table, and tells whether the
 * machine has that row's library. The two answers are separate: uxtheme still gets its index on a
 * machine whose setting says it is missing, so the index alone does not mean the module can be
 * loaded.
 */
#include "system_modules.h"

#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <cstring>

#include <string>

namespace vkr::modules {

int systemModuleIndex(std::u16string_view name) {
    size_t slash = name.find_last_of(u"\\/");
    std::u16string_view file = slash == std::u16string_view::npos ? name : name.substr(slash + 1);
    if (!file.empty() && file.back() == u'.')
        file.remove_suffix(1); // "name." means the name without an extension
    size_t count = 0;
    const SystemModule* modules = systemModules(count);
    for (size_t i = 0; i < count; ++i) {
        std::u16string stem = toUtf16(modules[i].stem);
        if (file.size() < stem.size() || !equalsNoCase(file.substr(0, stem.size()), stem))
            continue;
        // What follows the stem must be nothing or this row's own extension: "kernel32x.dll"
        // leaves "x.dll" and "user32.drv" leaves ".drv", so both end at -1.
        std::u16string_view rest = file.substr(stem.size());
        if (rest.empty() || equalsNoCase(rest, toUtf16(modules[i].extension)))
            return static_cast<int>(i);
    }
    return -1;
}

bool systemModuleInstalled(int index) {
    size_t count = 0;
    const SystemModule* modules = systemModules(count);
    if (index < 0 || static_cast<size_t>(index) >= count)
        return false;
    // Machines without visual styles (older systems) lack the theme library altogether.
    if (std::strcmp(modules[index].stem, "uxtheme") == 0)
        return vkr::machine::setting("uxtheme", "inactive") != "missing";
    return true;
}

} // namespace vkr::modules
