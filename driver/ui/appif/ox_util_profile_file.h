// A sectioned text profile whose lines can be switched per platform by "#if", "#elif", "#else" and
// "#endif" over the symbols "WIN32", "MACOSX" and "MAC". Bytes are taken as they are, in the ANSI code
// page: a double-byte character is never split and never read as a delimiter.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The values of one key line.
using ProfileLine = std::vector<std::string>;

class OXUtilProfileFile {
public:
    using KeyMap = std::map<std::string, ProfileLine>;

    OXUtilProfileFile() = default;
    virtual ~OXUtilProfileFile() = default;

    // Each returns 0 or a code of the family (1 out of memory, 2, 3, 7, 12 anything else). Parse reads
    // exactly `length` bytes of `text`, terminators included.
    int Parse(const char* text, int length);
    int GetValue(const std::string& section, const std::string& key, ProfileLine* values, bool* found) const;
    int FindSection(const std::string& section, bool* found);
    int NextKey(std::string* key, ProfileLine* values, bool* last);

    const std::map<std::string, KeyMap>& Sections() const { return sections_; }
    // For lists made of several files: sections moved in or out after parsing.
    std::map<std::string, KeyMap>& EditSections() { return sections_; }

private:
    void ParseText(const char* text, int length);
    void ParseLine(const std::string& line);
    void ParseDirective(class ProfileCursor& cur);

    std::map<std::string, KeyMap> sections_;
    int32_t activeMask_ = 7;
    int32_t remainingMask_ = 0;
    int32_t lastDirective_ = 3;
    std::string currentSection_;
    KeyMap enumeration_;
    KeyMap::const_iterator position_ = enumeration_.end();
    bool leadBytes_[256] = {};
};
