// libFuzzer entry for the resource compiler: a script either compiles into a bundle or is refused.
#include "rc.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto resources = vkr::rc::compileText(text, "fuzz.rc", "/nonexistent", {});
        vkr::rc::writeBundle(resources);
    } catch (const vkr::rc::Error&) {
    }
    return 0;
}
