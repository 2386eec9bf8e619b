// The label file parser on any bytes: it answers a label or an error with a place, and never reads past
// its input.
#include "../label_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vkr::vkctl::Label label;
    vkr::vkctl::LabelError error;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!vkr::vkctl::ParseLabel(text, label, error) &&
        (error.line < 1 || error.column < 1 || error.message.empty()))
        __builtin_trap();
    return 0;
}
