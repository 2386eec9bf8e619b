// libFuzzer entry for the INI reader: any bytes parse, and what they give serialises and parses again.
#include "../ini_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = vkr::ini::Document::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& section : doc.sectionNames()) {
        doc.keyNames(section);
        doc.sectionLines(section);
    }
    vkr::ini::Document::parse(doc.serialize());
    return 0;
}
