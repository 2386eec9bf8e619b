// Inside the devices area: the small INI reader for the bus description files (outside input: sizes
// bounded, anything unreadable simply absent).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::devices {

// Decimal or 0x hexadecimal, the whole text; false otherwise.
bool parseNumber(std::string_view text, long& out);

class Ini {
public:
    static Ini load(const std::filesystem::path& file);
    static Ini parse(std::string_view text);

    // Section and key names are matched without regard to case (kept in lower case).
    const std::vector<std::string>& sections() const { return order_; }
    bool hasSection(const std::string& section) const;
    bool has(const std::string& section, const std::string& key) const;
    std::string text(const std::string& section, const std::string& key) const;
    long number(const std::string& section, const std::string& key, long fallback) const;

private:
    std::vector<std::string> order_;
    std::map<std::string, std::map<std::string, std::string>> values_;
};

} // namespace vkr::devices
