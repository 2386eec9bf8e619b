// Language files written by the tests into a fresh machine's language folder.
#pragma once

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace vkr::views::testing {

inline constexpr const char16_t* kLangFolder = u"C:\\Calibrix\\LANG";

// The file as the generator writes it: UTF-16LE with a byte-order mark, CR LF lines.
inline std::string Utf16File(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        if (c == u'\n') {
            out += std::string("\r\0", 2);
        }
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

class LangFolder {
public:
    explicit LangFolder(const vkr::testing::Machine& machine) : machine_(machine) {}

    std::filesystem::path Write(std::u16string_view name, const std::string& bytes) const {
        std::filesystem::path host =
            machine_.path(std::u16string(kLangFolder) + u"\\" + std::u16string(name));
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << bytes;
        return host;
    }
    std::filesystem::path WriteUtf16(std::u16string_view name, std::u16string_view text) const {
        return Write(name, Utf16File(text));
    }

private:
    const vkr::testing::Machine& machine_;
};

} // namespace vkr::views::testing
