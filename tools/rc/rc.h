// The resource compiler: RC-syntax scripts in, resource bundles (vkr/resource_bundle.h) out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkr::rc {

// Every failure names the file, the line and the reason.
class Error : public std::runtime_error {
public:
    Error(std::string file, int line, std::string reason);
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    const std::string& reason() const { return reason_; }

private:
    std::string file_;
    int line_;
    std::string reason_;
};

// A type or name: a 16-bit id, or (when text is not empty) a string stored in upper case.
struct Id {
    uint16_t number = 0;
    std::u16string text;
    bool isName() const { return !text.empty(); }
    bool operator<(const Id& o) const;
    bool operator==(const Id& o) const { return number == o.number && text == o.text; }
};

struct Resource {
    Id type;
    Id name;
    uint16_t language = 0;
    uint16_t memoryFlags = 0x1030;
    std::vector<uint8_t> data;
};

struct Options {
    std::vector<std::filesystem::path> includeDirs;
    std::map<std::string, std::string> defines;
};

// Compiles a script; the files it read (includes and resource files) go into dependencies.
std::vector<Resource> compileFile(const std::filesystem::path& script, const Options& options,
                                  std::set<std::filesystem::path>* dependencies = nullptr);
// Same for a script held in memory; relative file names are taken from folder.
std::vector<Resource> compileText(const std::string& text, const std::string& fileName,
                                  const std::filesystem::path& folder, const Options& options,
                                  std::set<std::filesystem::path>* dependencies = nullptr);

std::vector<uint8_t> writeBundle(const std::vector<Resource>& resources);

// The built-in constants of the platform headers (styles, control classes, languages, version
// fields): name to replacement text.
const std::map<std::string, std::string>& builtinDefines();

} // namespace vkr::rc
