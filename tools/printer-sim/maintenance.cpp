/*
 * Simulates the upkeep side of a printer: it reads a text vocabulary of two-letter commands and
 * setting items, decodes command bytes against it, and keeps the resulting settings and counters
 * as a JSON state file. The vocabulary has to be parsed first, since both the decoding of
 * parameters into a MaintenanceEntry and the later Upkeep::apply look commands and ranges up in
 * it. A second path, settingWrite and maintenanceReply, works from fixed byte patterns instead and
 * shares the tp guard bytes. Both paths use wideItem to decide which items take two bytes, so a
 * change there alters decoding, range checks and reply width together.
 */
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

std::string trimMaintenance(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    const size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Exactly two hex digits count as a byte, and out is left alone otherwise. In a layout this is
// what separates a fixed byte from a parameter name, so a two-letter name made of the letters a to
// f would be taken as a byte.
bool hexByte(const std::string& w, uint8_t& out) {
    if (w.size() != 2 || !std::isxdigit(static_cast<unsigned char>(w[0])) ||
        !std::isxdigit(static_cast<unsigned char>(w[1])))
        return false;
    out = static_cast<uint8_t>(std::stoi(w, nullptr, 16));
    return true;
}

// Accepts a whole number from 0 to 64 with nothing after it but blanks; out keeps its old value on
// failure.
bool count(const std::string& text, int& out) {
    const std::string t = trimMaintenance(text);
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (t.empty() || *end || v < 0 || v > 64)
        return false;
    out = int(v);
    return true;
}

// The 16-bit items of the settings table.
// The 16-bit items: the two paper feed adjustments, the ink warning and the power-off timer.
bool wideItem(int item) {
    return item == 2 || item == 3 || item == 32 || item == 42;
}

} // namespace

// Gives the unsigned bit pattern an item holds: -4 becomes 252 in a one-byte item and 65532 in a
// two-byte one.
int MaintenanceVocabulary::stored(int item, int value) const {
    return value & (wideItem(item) ? 0xFFFF : 0xFF);
}

// An item the vocabulary doesn't list passes with any value. The sign is undone only when the
// item's low bound is negative: with low -10, a written 252 is at least 128 and so is checked as
// 252 - 256 = -4, while with low 0 it is checked as 252.
bool MaintenanceVocabulary::inRange(int item, int written) const {
    const auto it = items.find(item);
    if (it == items.end())
        return true;
    // A signed item's bytes read as the negative value they stand for.
    const int bits = wideItem(item) ? 16 : 8;
    const int value = it->second.low < 0 && written >= 1 << (bits - 1) ? written - (1 << bits) : written;
    return value >= it->second.low && value <= it->second.high;
}

// The pointer refers to an element inside commands, so it must not be kept across a change to that
// list.
const MaintenanceCommand* MaintenanceVocabulary::find(const std::string& name) const {
    for (const auto& c : commands)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Works line by line and stops at the first error, returning nothing and leaving the reason in
// error. The inItems flag decides whether a line is read as a table row or as a key of the latest
// command.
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
        // With no semicolon, find gives npos and substr keeps the whole line. A semicolon starts a
        // comment anywhere, so no value can contain one.
        line = trimMaintenance(line.substr(0, line.find(';')));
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
            const std::string number = trimMaintenance(line.substr(0, eq));
            item = int(std::strtol(number.c_str(), &end, 10));
            if (number.empty() || *end || item < 0 || item >= kSettingItems || v.items.count(item))
                return fail("a setting item is 0 to 80, named once: " + number);
            si.initial = std::atoi(line.substr(eq + 1, c1 - eq - 1).c_str());
            si.low = std::atoi(line.substr(c1 + 1, dots - c1 - 1).c_str());
            si.high = std::atoi(line.substr(dots + 2, c2 - dots - 2).c_str());
            si.meaning = trimMaintenance(line.substr(c2 + 1));
            if (si.low > si.high || si.initial < si.low || si.initial > si.high)
                return fail("item " + number + ": the initial value lies outside its range");
            v.items[item] = si;
            continue;
        }
        inItems = false;
        if (line.front() == '[') {
            // Only a form like "[tp]" yields a name; anything else becomes empty and fails the
            // check below.
            const std::string name = line.size() == 4 && line.back() == ']' ? line.substr(1, 2) : "";
            if (name.size() != 2 || !std::isalpha(static_cast<unsigned char>(name[0])) ||
                !std::isalpha(static_cast<unsigned char>(name[1])) || v.find(name))
                return fail("a command is two letters, named once: " + line);
            v.commands.push_back({});
            v.commands.back().name = name;
            continue;
        }
        const size_t eq = line.find('=');
        // Keys belong to the last command opened, so one that comes before any command section is
        // refused.
        if (v.commands.empty() || eq == std::string::npos)
            return fail("key = value inside a command's section");
        MaintenanceCommand& c = v.commands.back();
        const std::string key = trimMaintenance(line.substr(0, eq)),
                          value = trimMaintenance(line.substr(eq + 1));
        if (key == "parameters") {
            const size_t slash = value.find('/');
            // -1 marks a command with one form only. "5/6" sets length 5 and longLength 6, while a
            // plain "5" leaves longLength at -1.
            c.longLength = -1;
            if (!count(value.substr(0, slash), c.length) ||
                (slash != std::string::npos && !count(value.substr(slash + 1), c.longLength)))
                return fail("bad parameters " + value);
        } else if (key == "layout") {
            std::istringstream w(value);
            // Words are appended, so a second layout line in the same section extends the first.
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
    // This waits until all lines are read because layout and parameters may come in either order.
    for (const auto& c : v.commands)
        if (c.layout.size() > size_t(c.length) && c.longLength < 0) {
            error = "maintenance: " + c.name + " names more parameters than it has";
            return std::nullopt;
        }
    return v;
}

// Checks the bytes against the command's lengths and fixed layout bytes, fills e and returns a
// JSON object of the named parameters. On failure it returns an empty string with the reason in
// problem, and e may already be partly filled. The item check at the end reads e.item even when
// the layout names no item, so e should come in fresh.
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
        // In the long form the value is two bytes, low byte first: 0x2C then 0x01 gives 44 + 256 =
        // 300. A longLength of -1 turns into the largest size_t and so matches no real length.
        if (name == "value" && len == size_t(c.longLength) && k + 1 < len)
            value = p[k] | p[k + 1] << 8;
        if (name == "item")
            e.item = value;
        if (name == "value")
            e.value = value;
        json += ",\"" + name + "\":" + std::to_string(value);
    }
    // A two-byte item must come in the long form and a one-byte item in the short one; either
    // mismatch is refused.
    if (e.item >= 0 && (e.item >= kSettingItems || wideItem(e.item) != (len == size_t(c.longLength)))) {
        problem = c.name + " writes item " + std::to_string(e.item) + " in the wrong form";
        return "";
    }
    return json + "}";
}

// Merges only when the map differs from the last one taken, so values written by apply survive a
// repeat of the same state. If the state says item 5 is 1 and apply sets it to 3, the same map
// leaves 3, but a map changed in another item puts 5 back to its own value. Items missing from the
// new map keep what they had.
void Upkeep::takeStateSettings(const std::map<int, int>& settings) {
    if (settings == stateSettings_)
        return;
    for (const auto& [item, value] : settings)
        settings_[item] = value;
    stateSettings_ = settings;
}

// Entries take effect in order, so the last write to an item wins. Returns how many of them
// counted as head cleanings in this call.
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
        // Settings keep the unsigned bit pattern, not the signed value. A write outside the item's
        // range is dropped, though its command has already been counted above.
        if (e.item >= 0 && e.item < kSettingItems && e.value >= 0 && vocabulary.inRange(e.item, e.value))
            settings_[e.item] = e.value;
    }
    return cleanings;
}

// Every item number below kSettingItems is printed, with 0 for one never set. The kept_ texts go
// in unquoted, so each must already be a JSON value.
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

// Writes a side file in the same directory and renames it over the real one, so a failed stream
// returns with the earlier printer-state.json still in place. The inner block closes the stream
// before the rename.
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

namespace {
// One served model a process: its guard is set once before serving.
uint8_t tpGuard[2] = {kTpGuard[0], kTpGuard[1]};
} // namespace

// Both settingWrite and maintenanceReply compare against these bytes, so one call changes which tp
// commands are accepted for writing and for reading.
void setTpGuard(const uint8_t guard[2]) {
    tpGuard[0] = guard[0];
    tpGuard[1] = guard[1];
}

int settingDigits(int item) {
    return wideItem(item) ? 4 : 2;
}

// Expects two name letters, a length with the low byte first, then that many parameter bytes. No
// result means the command is incomplete or not a setting write; a result with refused set means
// it was one but carried the wrong guard.
std::optional<SettingWrite> settingWrite(const uint8_t* c, size_t n) {
    if (n < 4)
        return std::nullopt;
    const std::string name(c, c + 2);
    const size_t length = c[2] | c[3] << 8;
    if (n < 4 + length)
        return std::nullopt;
    const uint8_t* p = c + 4;
    SettingWrite w;
    if (name == "SV") {
        w.saved = true;
        return w;
    }
    // The length test comes first so that the four leading zeros and the function byte p[4] are
    // known to be there. Item numbers are in hex here: 0x20 and 0x2A are the two-byte items 32 and
    // 42 of wideItem.
    if (name == "EX" && (length == 6 || length == 7) && std::all_of(p, p + 4, [](uint8_t b) { return b == 0; })) {
        const int fn = p[4], a = p[5], b = length == 7 ? p[6] : 0;
        if (length == 6 && fn == 0x24)
            w.items[0x30] = a;
        else if (length == 6 && fn == 0x28)
            w.items[0x24] = a;
        else if (length == 7 && fn == 0x27 && a <= 1)
            w.items[a ? 0x23 : 0x22] = b;
        else if (length == 6 && fn == 0x02 && a <= 1)
            w.items[0x20] = a ? 0 : 0xFFFF;
        else if (length == 6 && fn == 0x2A)
            w.items[0x27] = a;
        else if (length == 7 && fn == 0x29 && a == b && a <= 1)
            w.items[0x25] = a;
        else if (length == 7 && fn == 0x2C && a <= 2)
            w.items[a == 0 ? 0x28 : a == 1 ? 0x29 : 0x2F] = b;
        else if (length == 7 && fn == 0x34)
            w.items[0x2A] = a | b << 8;
        else if (length == 6 && fn == 0x35)
            w.items[0x2B] = a;
        else
            return std::nullopt;
        return w;
    }
    if (name == "DD" && length == 5) {
        // The amount is a signed byte, scaled and then masked to the item's width. For 0xFF, which
        // is -1, code 0x60 stores -2 as 0xFFFE and code 0x32 stores -4 as 0xFC.
        const int code = p[1], bb = static_cast<int8_t>(p[3]);
        if (code == 0x60 || code == 0x70)
            w.items[code == 0x60 ? 0x02 : 0x03] = (2 * bb) & 0xFFFF;
        else if (code == 0x32 || code == 0x33)
            w.items[0x00] = (4 * bb) & 0xFF;
        else if (code == 0x20 || code == 0x01 || code == 0x04) {
            char key[24];
            std::snprintf(key, sizeof key, "head-adjust-%02X", code);
            w.recorded[key] = bb;
        } else
            return std::nullopt;
        return w;
    }
    // The setting write; the panel's on/off form (pair 27 03) is not one.
    if (name == "tp" && (length == 5 || length == 6) && p[0] == 0 && !(p[1] == 0x27 && p[2] == 0x03)) {
        // A wrong guard gives a refused result rather than none, so a caller can tell it from an
        // unrelated command.
        if (p[1] != tpGuard[0] || p[2] != tpGuard[1]) {
            w.refused = true;
            return w;
        }
        const int item = p[3], value = length == 6 ? p[4] | p[5] << 8 : p[4];
        // Item 80 goes to sensor and never into the items map, so it is tested before the table
        // bound.
        if (item == 80)
            w.sensor = value;
        else if (item < kSettingItems)
            w.items[item] = value;
        return w;
    }
    return std::nullopt;
}

// Gathers the writes of all commands after the first REMOTE1 into one result, later values
// replacing earlier ones. A block without that marker gives an empty result.
SettingWrite remoteBlockWrites(const std::vector<uint8_t>& block) {
    SettingWrite all;
    static const std::string kRemote = "REMOTE1";
    auto at = std::search(block.begin(), block.end(), kRemote.begin(), kRemote.end());
    if (at == block.end())
        return all;
    size_t i = static_cast<size_t>(at - block.begin()) + kRemote.size();
    // Commands follow one another until the block's escape ends remote mode.
    while (i + 4 <= block.size() && block[i] != 0x1B) {
        const size_t length = block[i + 2] | block[i + 3] << 8;
        // A command cut off by the end of the block stops the walk; what was gathered before it is
        // kept.
        if (i + 4 + length > block.size())
            break;
        // Unknown and refused commands add nothing but are still stepped over by their length, so
        // the walk stays aligned. An escape byte inside parameters is skipped the same way and
        // doesn't end it.
        if (auto w = settingWrite(block.data() + i, 4 + length); w && !w->refused) {
            for (const auto& [item, value] : w->items)
                all.items[item] = value;
            for (const auto& [name, value] : w->recorded)
                all.recorded[name] = value;
            all.saved = all.saved || w->saved;
            if (w->sensor >= 0)
                all.sensor = w->sensor;
        }
        i += 4 + length;
    }
    return all;
}

// Answers the few commands that have a reply, built from the given state, and returns nothing for
// others. note is set only when there is a reply.
std::optional<std::vector<uint8_t>> maintenanceReply(const std::vector<uint8_t>& c, const State& st,
                                                     std::string& note) {
    auto reply = [](const std::string& text) {
        std::vector<uint8_t> b(text.begin(), text.end());
        // Each reply ends with a form feed byte.
        b.push_back(0x0C);
        return b;
    };
    auto hex = [](int v, int digits) {
        char t[8];
        std::snprintf(t, sizeof t, "%0*X", digits, v);
        return std::string(t);
    };
    const std::string name = c.size() >= 2 ? std::string(c.begin(), c.begin() + 2) : "";
    // The tail covers the two length bytes (5, low byte first) and the five parameters, which with
    // the name makes the nine bytes tested below.
    static const std::vector<uint8_t> exTail{0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05};
    if ((name == "ex" || name == "EX") && c.size() == 9 && std::equal(exTail.begin(), exTail.end(), c.begin() + 2)) {
        note = "capability";
        return reply(name + (st.exCapability ? ":01;" : ":00;"));
    }
    if (name == "tp" && c.size() == 8 && c[2] == 4 && c[3] == 0 && c[4] == 1 && c[5] == tpGuard[0] && c[6] == tpGuard[1]) {
        const int item = c[7];
        note = "read " + std::to_string(item);
        // Any tpReply other than "OK" replaces the answer for item 80, whose number is 0x50; with
        // "OK" the item is looked up like the rest.
        if (item == 80 && st.tpReply != "OK")
            return reply("tp:0050:" + st.tpReply + ";");
        const auto it = st.settings.find(item);
        // A missing or negative setting reads as NA. Otherwise the width follows the item: item 42
        // holding 300 answers "tp:012A:012C;".
        const std::string value =
            it == st.settings.end() || it->second < 0 ? "NA" : hex(it->second, settingDigits(item));
        return reply("tp:01" + hex(item, 2) + ":" + value + ";");
    }
    if (name == "rs" && c.size() >= 5) {
        note = "rs";
        return reply("rs:01:OK;");
    }
    return std::nullopt;
}

} // namespace sim
