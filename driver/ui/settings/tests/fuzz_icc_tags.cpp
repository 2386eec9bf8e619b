// libFuzzer target: the element bytes of a private profile tag, of any content and length, through the
// tag readers. The element is exactly as long as the input, so a read past it is caught.
#include "icc_profile_tags.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::vector<uint8_t> element(data + 1, data + size);
    std::string text;
    int version = 0, count = 0;
    bool match = false;
    int32_t ids[icctags::kMediaIdCapacity] = {};
    switch (data[0] & 3) {
    case 0:
        icctags::ReadDescription(element.data(), element.size(), &text);
        break;
    case 1:
        icctags::ReadLutVersion(element.data(), element.size(), &version);
        break;
    case 2:
        icctags::ReadDriverNames(element.data(), element.size(), "VK-R2200", &match);
        break;
    default:
        if (icctags::ReadMediaIds(element.data(), element.size(), ids, &count) &&
            (count < 0 || count > icctags::kMediaIdCapacity))
            __builtin_trap();
        break;
    }
    return 0;
}
