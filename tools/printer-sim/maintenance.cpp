#include "maintenance.h"

#include "status_state.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    const size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool hexByte(const std::string& w, uint8_t& out) {
    if (w.size() != 2 || !std::isxdigit(static_cast<unsigned char>(w[0])) ||
        !std::isxdigit(static_cast<unsigned char>(w[1])))
        return false;
    out = static_cast<uint8_t>(std::stoi(w, nullptr, 16));
    return true;
}

bool count(const std::string& text, int& out) {
    const std::string t = trim(text);
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (t.empty() || *end || v < 0 || v > 64)
        return false;
    out = int(v);
    return true;
}

// The 16-bit items of the settings table.
bool wideItem(int item) {
    return item == 32 || item == 42;
}

} // namespace

int MaintenanceVocabulary::stored(int item, int value) const {
    return value & (wideItem(item) ? 0xFFFF : 0xFF);
}

bool MaintenanceVocabulary::inRange(int item, int written) const {
    const auto it = items.find(item);
    if (it == items.end())
        return true;
    // A signed item's bytes read as the negative value they stand for.
    const int bits = wideItem(item) ? 16 : 8;
    const int value = it->second.low < 0 && written >= 1 << (bits - 1) ? written - (1 << bits) : written;
    return value >= it->second.low && value <= it->second.high;
}

const MaintenanceCommand* MaintenanceVocabulary::find(const std::string& name) const {
    for (const auto& c : commands)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::optional<MaintenanceVocabulary> parseMaintenance(const std::string& text, std::string& error) {
    MaintenanceVocabulary v;
    std::istringstream in(text);
    int lineNo = 0;
    auto fail = [&](const std::string& what) {
        error = "maintenance line " + std::to_string(lineNo) + ": " + what;
        return std::nullopt;
    };
    bool inItems = false;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        line = trim(line.substr(0, line.find(';')));
        if (line.empty())
            continue;
        if (line == "[items]") {
            inItems = true;
            continue;
        }
        if (inItems && line.front() != '[') {
            // item = initial, low..high, meaning
            const size_t eq = line.find('='), c1 = line.find(',', eq), dots = line.find("..", c1), c2 = line.find(',', dots);
            int item = -1;
            SettingItem si;
            char* end = nullptr;
            if (eq == std::string::npos || c1 == std::string::npos || dots == std::string::npos ||
                c2 == std::string::npos)
                return fail("an item is: item = initial, low..high, meaning");
            const std::string number = trim(line.substr(0, eq));
            item = int(std::strtol(number.c_str(), &end, 10));
            if (number.empty() || *end || item < 0 || item >= kSettingItems || v.items.count(item))
                return fail("a setting item is 0 to 80, named once: " + number);
            si.initial = std::atoi(line.substr(eq + 1, c1 - eq - 1).c_str());
            si.low = std::atoi(line.substr(c1 + 1, dots - c1 - 1).c_str());
            si.high = std::atoi(line.substr(dots + 2, c2 - dots - 2).c_str());
            si.meaning = trim(line.substr(c2 + 1));
            if (si.low > si.high || si.initial < si.low || si.initial > si.high)
                return fail("item " + number + ": the initial value lies outside its range");
            v.items[item] = si;
            continue;
        }
        inItems = false;
        if (line.front() == '[') {
            const std::string name = line.size() == 4 && line.back() == ']' ? line.substr(1, 2) : "";
            if (name.size() != 2 || !std::isalpha(static_cast<unsigned char>(name[0])) ||
                !std::isalpha(static_cast<unsigned char>(name[1])) || v.find(name))
                return fail("a command is two letters, named once: " + line);
            v.commands.push_back({});
            v.commands.back().name = name;
            continue;
        }
        const size_t eq = line.find('=');
        if (v.commands.empty() || eq == std::string::npos)
            return fail("key = value inside a command's section");
        MaintenanceCommand& c = v.commands.back();
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "parameters") {
            const size_t slash = value.find('/');
            c.longLength = -1;
            if (!count(value.substr(0, slash), c.length) ||
                (slash != std::string::npos && !count(value.substr(slash + 1), c.longLength)))
                return fail("bad parameters " + value);
        } else if (key == "layout") {
            std::istringstream w(value);
            for (std::string word; w >> word;)
                c.layout.push_back(word);
        } else if (key == "meaning") {
            c.meaning = value;
        } else if (key == "does") {
            c.does = value;
        } else if (key == "counter") {
            c.counter = value;
        } else if (key == "changes") {
            c.changes = value;
        } else {
            return fail("unknown key " + key);
        }
    }
    for (const auto& c : v.commands)
        if (c.layout.size() > size_t(c.length) && c.longLength < 0) {
            error = "maintenance: " + c.name + " names more parameters than it has";
            return std::nullopt;
        }
    return v;
}

std::string maintenanceValues(const MaintenanceCommand& c, const uint8_t* p, size_t len, MaintenanceEntry& e,
                              std::string& problem) {
    if (len != size_t(c.length) && (c.longLength < 0 || len != size_t(c.longLength))) {
        problem = c.name + " with " + std::to_string(len) + " parameter bytes";
        return "";
    }
    e.parameters.assign(p, p + len);
    std::string json = "{\"size\":" + std::to_string(len);
    for (size_t k = 0; k < c.layout.size() && k < len; ++k) {
        uint8_t fixed = 0;
        const std::string& name = c.layout[k];
        if (hexByte(name, fixed)) {
            if (p[k] != fixed) {
                problem = c.name + " parameter " + std::to_string(k) + " is not " + name;
                return "";
            }
            continue;
        }
        int value = p[k];
        if (name == "value" && len == size_t(c.longLength) && k + 1 < len)
            value = p[k] | p[k + 1] << 8;
        if (name == "item")
            e.item = value;
        if (name == "value")
            e.value = value;
        json += ",\"" + name + "\":" + std::to_string(value);
    }
    if (e.item >= 0 && (e.item >= kSettingItems || wideItem(e.item) != (len == size_t(c.longLength)))) {
        problem = c.name + " writes item " + std::to_string(e.item) + " in the wrong form";
        return "";
    }
    return json + "}";
}

void Upkeep::takeStateSettings(const std::map<int, int>& settings) {
    if (settings == stateSettings_)
        return;
    for (const auto& [item, value] : settings)
        settings_[item] = value;
    stateSettings_ = settings;
}

int Upkeep::apply(const std::vector<MaintenanceEntry>& entries, const MaintenanceVocabulary& vocabulary) {
    int cleanings = 0;
    for (const auto& e : entries) {
        const MaintenanceCommand* c = vocabulary.find(e.name);
        if (!c)
            continue;
        if (!c->counter.empty())
            ++counters_[c->counter];
        if (c->counter == "head-cleanings")
            ++cleanings;
        if (e.item >= 0 && e.item < kSettingItems && e.value >= 0 && vocabulary.inRange(e.item, e.value))
            settings_[e.item] = e.value;
    }
    return cleanings;
}

std::string Upkeep::json() const {
    std::string s = "{\n  \"settings\": {";
    for (int item = 0; item < kSettingItems; ++item) {
        const auto it = settings_.find(item);
        s += (item ? ", \"" : "\"") + std::to_string(item) + "\": " + std::to_string(it == settings_.end() ? 0 : it->second);
    }
    s += "},\n  \"counters\": {";
    bool first = true;
    for (const auto& [name, n] : counters_) {
        s += (first ? "\"" : ", \"") + name + "\": " + std::to_string(n);
        first = false;
    }
    s += "}";
    for (const auto& [name, text] : kept_)
        s += ",\n  \"" + name + "\": " + text;
    return s + "\n}\n";
}

bool Upkeep::write(const std::string& out, std::string& error) const {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(out) / "printer-state.json";
    const fs::path tmp = fs::path(out) / "printer-state.json.new";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << json();
        if (!f) {
            error = "cannot write " + tmp.string();
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) {
        error = "cannot write " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> maintenanceReply(const std::vector<uint8_t>& c, const State& st,
                                                     std::string& note) {
    auto reply = [](const std::string& text) {
        std::vector<uint8_t> b(text.begin(), text.end());
        b.push_back(0x0C);
        return b;
    };
    auto hex = [](int v, int digits) {
        char t[8];
        std::snprintf(t, sizeof t, "%0*X", digits, v);
        return std::string(t);
    };
    const std::string name = c.size() >= 2 ? std::string(c.begin(), c.begin() + 2) : "";
    static const std::vector<uint8_t> exTail{0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05};
    if ((name == "ex" || name == "EX") && c.size() == 9 && std::equal(exTail.begin(), exTail.end(), c.begin() + 2)) {
        note = "capability";
        return reply(name + (st.exCapability ? ":01;" : ":00;"));
    }
    if (name == "tp" && c.size() == 8 && c[2] == 4 && c[3] == 0 && c[4] == 1 && c[5] == 0x9E && c[6] == 0x7B) {
        const int item = c[7];
        note = "read " + std::to_string(item);
        if (item == 80 && st.tpReply != "OK")
            return reply("tp:0050:" + st.tpReply + ";");
        const auto it = st.settings.find(item);
        const std::string value =
            it == st.settings.end() || it->second < 0 ? "NA" : hex(it->second, item == 32 || item == 42 ? 4 : 2);
        return reply("tp:01" + hex(item, 2) + ":" + value + ";");
    }
    if (name == "rs" && c.size() >= 5) {
        note = "rs";
        return reply("rs:01:OK;");
    }
    return std::nullopt;
}

} // namespace sim
