/*
 * Turns INI text into a map of sections, each a map of keys to text, with the order of first
 * appearance kept beside it. A file is read whole, up to a limit, and handed to the parser, which
 * skips lines it can't use instead of failing. Names are lowered both when stored and when looked
 * up, so the two sides must use the same folding. Numbers stay text until they are asked for.
 */
#include "devices/ini.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace vkr::devices {

namespace {

constexpr size_t kMaxFile = 256 * 1024;

// Folds ASCII letters only, so the result doesn't depend on the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns a view into the caller's text, which must outlive it. Dropping a trailing '\r' lets
// files with CRLF line ends parse the same.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// out is written only on success. Without a 0x prefix the base is 10, so "010" is ten and not
// octal eight.
bool parseNumber(std::string_view text, long& out) {
    text = trim(text);
    if (text.empty() || text.size() > 20)
        return false;
    std::string s(text);
    int base = 10;
    const char* p = s.c_str();
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // strtol would accept a sign or a leading space itself, even after the prefix; here "-5" and
    // "0x-5" are both refused.
    if (*p == '-' || *p == '+' || *p == ' ')
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so it must be cleared first.
    // The check on *end refuses trailing text such as "12ab".
    errno = 0;
    long v = std::strtol(p, &end, base);
    if (errno || !end || *end || end == p)
        return false;
    out = v;
    return true;
}

Ini Ini::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    // One byte more than the limit is requested, which tells a file of exactly kMaxFile bytes from
    // a larger one. A larger one gives an empty Ini, not a cut one.
    std::string text(kMaxFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    size_t n = static_cast<size_t>(in.gcount());
    if (n > kMaxFile)
        return {};
    text.resize(n);
    return parse(text);
}

Ini Ini::parse(std::string_view text) {
    Ini ini;
    std::string section;
    bool inSection = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line =
            trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            if (close == std::string_view::npos) {
                // After a broken header the keys that follow are dropped; otherwise they would
                // land in the previous section.
                inSection = false;
                continue;
            }
            section = lower(trim(line.substr(1, close - 1)));
            inSection = true;
            // A repeated header continues the earlier section and keeps its first place in the
            // order. A section without keys is recorded too.
            if (!ini.values_.count(section)) {
                ini.values_[section];
                ini.order_.push_back(section);
            }
            continue;
        }
        // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c". Of duplicate
        // keys in a section, the first is kept.
        size_t eq = line.find('=');
        if (!inSection || eq == std::string_view::npos)
            continue;
        std::string key = lower(trim(line.substr(0, eq)));
        auto& keys = ini.values_[section];
        if (!keys.count(key))
            keys[key] = std::string(trim(line.substr(eq + 1)));
    }
    return ini;
}

bool Ini::hasSection(const std::string& section) const {
    return values_.count(lower(section)) != 0;
}

bool Ini::has(const std::string& section, const std::string& key) const {
    auto s = values_.find(lower(section));
    return s != values_.end() && s->second.count(lower(key));
}

// A missing key and an empty value both give an empty string; has() tells them apart.
std::string Ini::text(const std::string& section, const std::string& key) const {
    auto s = values_.find(lower(section));
    if (s == values_.end())
        return {};
    auto k = s->second.find(lower(key));
    return k == s->second.end() ? std::string() : k->second;
}

// The fallback also covers a value that is present but not a number.
long Ini::number(const std::string& section, const std::string& key, long fallback) const {
    long v = 0;
    return has(section, key) && parseNumber(text(section, key), v) ? v : fallback;
}

} // namespace vkr::devices
