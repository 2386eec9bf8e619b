// The profile reader over any bytes and lengths, in a single-byte and a double-byte ANSI code page.
#include "ox_util_profile_file.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    setenv("VKR_ACP", data[0] & 1 ? "932" : "1252", 1);
    // Exactly the text's bytes, so that a read past them is seen; a length that may fall short of them,
    // or be 0 or negative.
    std::vector<char> text(data + 2, data + size);
    const int cut = data[1] & 0x7F;
    const int length = data[1] & 0x80 ? -cut : static_cast<int>(text.size()) - cut;
    OXUtilProfileFile p;
    p.Parse(text.empty() ? nullptr : text.data(), length);
    for (const auto& [section, keys] : p.Sections()) {
        bool found = false;
        if (p.FindSection(section, &found) != 0 || !found || keys.empty())
            std::abort();
        bool last = false;
        while (!last) {
            std::string key;
            ProfileLine values;
            if (p.NextKey(&key, &values, &last) != 0)
                std::abort();
            ProfileLine again;
            if (p.GetValue(section, key, &again, &found) != 0 || !found || again != values)
                std::abort();
        }
    }
    return 0;
}
