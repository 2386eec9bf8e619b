// The text of an INI file as the profile functions see it: sections of "key=value" lines, read from
// UTF-16 (with a byte-order mark), UTF-8 (with its mark) or the ANSI code page, and written back in
// the same encoding with every line it did not change kept as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::ini {

enum class Encoding { Ansi, Utf16Le, Utf16Be, Utf8 };

struct Line {
    std::u16string text;    // the line as read, without its line break
    std::u16string key;     // trimmed; empty for blank lines and comments
    std::u16string value;   // trimmed, quotes kept
    bool isSection = false; // "[name]": key holds the name
    bool isEntry = false;   // a line inside a section that names a key (with or without "=")
    bool hasEquals = false;
};

class Document {
public:
    static Document parse(std::string_view bytes);
    std::string serialize() const;

    // Section names in file order; keys of the first section of that name in file order.
    std::vector<std::u16string> sectionNames() const;
    std::vector<std::u16string> keyNames(std::u16string_view section) const;
    // "key=value" lines of the first section of that name, as GetPrivateProfileSection answers them.
    std::vector<std::u16string> sectionLines(std::u16string_view section) const;
    bool hasSection(std::u16string_view section) const;
    // The value of the first such key, quotes around it taken off.
    std::optional<std::u16string> value(std::u16string_view section, std::u16string_view key) const;

    void setValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);
    // False when there was nothing to delete.
    bool deleteKey(std::u16string_view section, std::u16string_view key);
    bool deleteSection(std::u16string_view section);
    // Replaces the section's lines (creating the section when missing).
    void replaceSection(std::u16string_view section, const std::vector<std::u16string>& lines);

    Encoding encoding = Encoding::Ansi;

private:
    static Line classify(std::u16string text, bool inSection);
    // Index of the first section header of that name, or lines.size().
    size_t findSection(std::u16string_view section) const;
    // One past the section's last entry line (before the blank lines that end it).
    size_t sectionEnd(size_t header) const;

    std::vector<Line> lines_;
};

std::u16string trim(std::u16string_view text);

} // namespace vkr::ini
