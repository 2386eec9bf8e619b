#include "command_line.h"

#include <vector>

namespace {

// The decimal number at the start of s; 0 without digits, held to 32 bits.
uint32_t decimal(std::u16string_view s) {
    uint64_t v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9')
            break;
        v = v * 10 + uint64_t(c - u'0');
        if (v > UINT32_MAX)
            return UINT32_MAX;
    }
    return uint32_t(v);
}

} // namespace

PreviewCommandLine ParsePreviewCommandLine(std::u16string_view text) {
    std::vector<std::u16string_view> tokens;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(u",\t\n", at);
        const size_t stop = end == std::u16string_view::npos ? text.size() : end;
        if (stop > at)
            tokens.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    PreviewCommandLine c;
    auto token = [&](size_t i) { return i < tokens.size() ? tokens[i] : std::u16string_view(); };
    c.jobName = std::u16string(token(0));
    // The prefix is not compared: the id is what follows its 16 characters.
    c.jobId = c.jobName.size() > 16 ? decimal(std::u16string_view(c.jobName).substr(16)) : 0;
    c.dataFile = std::u16string(token(1));
    c.printer = std::u16string(token(2));
    c.flags = decimal(token(3));
    c.options = decimal(token(4));
    return c;
}
