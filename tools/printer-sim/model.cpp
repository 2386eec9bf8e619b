#include "model.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool toInt(const std::string& s, long lo, long hi, int& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool toDouble(const std::string& s, double lo, double hi, double& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (*end || !(v >= lo && v <= hi))
        return false;
    out = v;
    return true;
}

bool toColour(const std::string& s, std::array<double, 3>& rgb) {
    std::string h = s.size() == 7 && s[0] == '#' ? s.substr(1) : s;
    if (h.size() != 6 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::strtol(h.substr(i * 2, 2).c_str(), nullptr, 16) / 255.0;
    return true;
}

} // namespace

std::optional<Model> parseModel(const std::string& text, std::string& error) {
    Model m;
    std::istringstream in(text);
    std::string line, section;
    std::map<std::string, std::pair<std::string, int>> pendingCodes; // code -> (ink name, line)
    int number = 0;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++number;
        std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t.front() == '[') {
            if (t.back() != ']')
                return fail("unclosed section");
            section = trim(t.substr(1, t.size() - 2));
            if (section != "model" && section != "head-start" && section != "codes" && section != "inks" &&
                section != "dots" && section != "usb" && section != "firmware")
                return fail("unknown section [" + section + "]");
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            return fail("not a key = value line");
        std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
        if (section == "usb" || section == "firmware") {
            std::string why;
            if (!setDeviceModelKey(m.device, section, key, value, why))
                return fail(why);
        } else if (section == "model") {
            if (key == "name")
                m.name = value;
            else if (key == "nozzles-per-row") {
                if (!toInt(value, 1, 4096, m.nozzlesPerRow))
                    return fail("bad nozzles-per-row");
            } else if (key == "max-width") {
                if (!toDouble(value, 0.1, 100, m.maxWidthInches))
                    return fail("bad max-width");
            } else if (key == "snmp-enterprise") {
                // It has to fit the two-byte sub-identifier that the command arcs carry.
                if (!toInt(value, 128, 16383, m.snmpEnterprise))
                    return fail("bad snmp-enterprise (128 to 16383)");
            } else if (key == "tp-guard") {
                int hi = 0, lo = 0;
                char extra = 0;
                if (std::sscanf(value.c_str(), "%2x %2x %c", &hi, &lo, &extra) != 2)
                    return fail("bad tp-guard (two hexadecimal bytes)");
                m.tpGuard[0] = static_cast<uint8_t>(hi);
                m.tpGuard[1] = static_cast<uint8_t>(lo);
            } else if (key == "cleaning-reads") {
                if (!toInt(value, 0, 1000, m.cleaningReads))
                    return fail("bad cleaning-reads");
            } else if (key == "cleaning-seconds") {
                if (!toInt(value, 1, 65535, m.cleaningSeconds))
                    return fail("bad cleaning-seconds");
            } else if (key == "nozzle-check") {
                if (!parseNozzleLayout(value, m.nozzleCheck))
                    return fail("bad nozzle-check (left top pitch step line block)");
            } else if (key == "max-length") {
                if (!toDouble(value, 0.1, 1000, m.maxLengthInches))
                    return fail("bad max-length");
            } else
                return fail("unknown key " + key);
        } else if (section == "head-start") {
            int k, v;
            if (!toInt(key, 0, 255, k))
                return fail("bad mode key " + key);
            if (!toInt(value, -100000, 100000, v))
                return fail("bad head start " + value);
            m.headStart[k] = v;
        } else if (section == "codes") {
            // code = ink row
            int code, row;
            std::istringstream parts(value);
            std::string ink, rowText, extra;
            parts >> ink >> rowText >> extra;
            if (!toInt(key, 0, 255, code))
                return fail("bad colour code " + key);
            if (ink.empty() || !toInt(rowText, 0, 15, row) || !extra.empty())
                return fail("expected: code = ink row");
            int index = -1;
            for (size_t i = 0; i < m.inks.size(); ++i)
                if (m.inks[i].name == ink)
                    index = static_cast<int>(i);
            if (index < 0)
                return fail("ink " + ink + " not declared before its codes");
            m.codes[code] = {index, row};
        } else if (section == "inks") {
            Ink ink{key, {}};
            if (key.empty() || key.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string::npos)
                return fail("bad ink name " + key);
            if (!toColour(value, ink.rgb))
                return fail("bad colour " + value + " (expected RRGGBB)");
            m.inks.push_back(ink);
        } else if (section == "dots") {
            int v;
            double c;
            if (!toInt(key, 1, 3, v))
                return fail("dot value must be 1, 2 or 3");
            if (!toDouble(value, 0, 1, c))
                return fail("coverage must lie in 0..1");
            m.coverage[v] = c;
        } else
            return fail("key outside a section");
    }
    if (m.name.empty())
        return fail("no [model] name");
    if (m.maxWidthInches <= 0 || m.maxLengthInches <= 0)
        return fail("no max-width or max-length");
    return m;
}

std::optional<Model> loadModel(const std::string& path, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream s;
    s << f.rdbuf();
    auto m = parseModel(s.str(), error);
    if (!m) {
        error = path + ": " + error;
        return m;
    }
    // The family's maintenance commands stand beside the model files.
    const std::filesystem::path vocabulary = std::filesystem::path(path).parent_path() / "maintenance.ini";
    std::ifstream v(vocabulary, std::ios::binary);
    if (v) {
        std::ostringstream t;
        t << v.rdbuf();
        auto parsed = parseMaintenance(t.str(), error);
        if (!parsed) {
            error = vocabulary.string() + ": " + error;
            return std::nullopt;
        }
        m->maintenance = std::move(*parsed);
    }
    return m;
}

} // namespace sim
