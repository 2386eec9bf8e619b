#include "auto_runs.h"
#include "status_state.h"

#include "head_state.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace sim {

namespace {

std::string trimState(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;)
        w.push_back(x);
    return w;
}

bool toLong(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long long v = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? std::strtoll(s.c_str() + 2, &end, 16)
                                                                               : std::strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool toInt(const std::string& s, long long lo, long long hi, int& out) {
    long long v;
    if (!toLong(s, lo, hi, v))
        return false;
    out = static_cast<int>(v);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "01 00", "0100" or "0x0102".
bool toBytes(const std::string& s, Bytes& out) {
    std::string digits;
    std::string t = trimState(s);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    for (char c : t)
        if (c != ' ' && c != '\t')
            digits += c;
    if (digits.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        int h = hexDigit(digits[i]), l = hexDigit(digits[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out.push_back(static_cast<uint8_t>(h * 16 + l));
    }
    return true;
}

bool toFlag(const std::string& s, long& out) {
    if (s == "yes" || s == "on" || s == "1")
        out = 1;
    else if (s == "no" || s == "off" || s == "0")
        out = 0;
    else
        return false;
    return true;
}

} // namespace

State::State() {
    // Genuine chips of the four inks, made in May 2026.
    const int ic[4][2] = {{0x0012, 0x0034}, {0x0013, 0x0035}, {0x0014, 0x0036}, {0x0015, 0x0037}};
    for (int k = 0; k < 4; ++k) {
        Slot& s = slots[static_cast<size_t>(k)];
        s.version = 1;
        s.pdy = 26;
        s.pdm = 5;
        s.ic1 = ic[k][0];
        s.ic2 = ic[k][1];
        s.ik1 = k + 1;
        s.ik2 = 0;
        s.log = "Orvex";
    }
}

const Fault* State::fault(const std::string& name, uint32_t channel) const {
    const Fault* every = nullptr;
    for (const auto& f : faults) {
        if (f.name != name)
            continue;
        if (f.channel && channel && *f.channel == channel)
            return f.value ? &f : nullptr;
        if (!f.channel)
            every = &f;
    }
    return every && every->value ? every : nullptr;
}

bool parseState(const std::string& text, State& st, PresetLoader presets, std::string& error, int depth) {
    std::istringstream in(text);
    std::string line, section;
    int number = 0;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::string t = trimState(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t.front() == '[') {
            if (t.back() != ']')
                return fail("unclosed section");
            section = trimState(t.substr(1, t.size() - 2));
            static const char* known[] = {"status", "inks",  "tanks",    "slot1",  "slot2",   "slot3",
                                          "slot4",  "channels", "device", "faults", "settings", "brs", "nozzles"};
            bool ok = false;
            for (const char* k : known)
                ok = ok || section == k;
            if (!ok && !isDeviceSection(section) && !isNetSection(section) && !isAlignSection(section) &&
                !isAutoSection(section))
                return fail("unknown section [" + section + "]");
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            return fail("not a key = value line");
        std::string key = trimState(t.substr(0, eq)), value = trimState(t.substr(eq + 1));
        if (section.empty()) {
            if (key != "preset")
                return fail("key outside a section: " + key);
            std::string presetText, why;
            if (depth >= 4)
                return fail("presets nest too deep");
            if (!presets || !presets(value, presetText, why))
                return fail(why.empty() ? "no preset " + value : why);
            if (!parseState(presetText, st, presets, why, depth + 1))
                return fail("preset " + value + ": " + why);
            continue;
        }
        if (isDeviceSection(section)) {
            std::string why;
            if (!setDeviceStateKey(st.device, section, key, value, why))
                return fail(why);
        } else if (isNetSection(section)) {
            std::string why;
            if (!setNetStateKey(st.net, section, key, value, why))
                return fail(why);
        } else if (isAutoSection(section)) {
            std::string why;
            if (!setAutoStateKey(st.autoRuns, section, key, value, why))
                return fail(why);
        } else if (isAlignSection(section)) {
            std::string why;
            if (!setAlignStateKey(st.align, section, key, value, why))
                return fail(why);
        } else if (section == "status") {
            int* small[] = {&st.status, &st.item37, &st.rc, &st.shortStatus};
            const char* smallNames[] = {"status", "item37", "rc", "short-status"};
            bool done = false;
            for (size_t i = 0; i < 4 && !done; ++i)
                if (key == smallNames[i]) {
                    if (!toInt(value, 0, 255, *small[i]))
                        return fail("bad " + key + " (0 to 255)");
                    done = true;
                }
            if (done)
                continue;
            if (key == "tp") // the TP value (item 3) by its name
                key = "item3";
            if (key == "rs-clears") {
                if (!toInt(value, 0, 1000, st.rsClears))
                    return fail("bad rs-clears (0 to 1000)");
            } else if (key == "item3") {
                if (!toInt(value, 0, 255, st.item3))
                    return fail("bad tp (0 to 255)");
            } else if (key == "tc" || key == "variant" || key == "result-byte" || key == "presence" ||
                       key == "solid-id") {
                // The items the maintenance library reads, by their names.
                RawItem item;
                int v = 0;
                if (key == "tc") {
                    if (!toInt(value, 0, 65535, v))
                        return fail("bad tc (0 to 65535)");
                    st.tc = v;
                    item = {0x0C, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}};
                } else if (key == "presence") {
                    if (value != "yes" && value != "no")
                        return fail("presence is yes or no");
                    if (value == "no")
                        continue;
                    item = {0x2F, {1}};
                } else if (key == "solid-id") {
                    if (!toBytes(value, item.data) || item.data.empty() || item.data.size() > 255)
                        return fail("bad solid-id (hex bytes)");
                    item.type = 0x1F;
                } else {
                    if (!toInt(value, 0, 255, v))
                        return fail("bad " + key + " (0 to 255)");
                    item = {static_cast<uint8_t>(key == "variant" ? 0x1D : 0x1A), {static_cast<uint8_t>(v)}};
                }
                st.extras.push_back(item);
            } else if (key == "error") {
                if (value == "none")
                    st.error = -1;
                else if (!toInt(value, 0, 255, st.error))
                    return fail("bad error (none or 0 to 255)");
            } else if (key == "warnings") {
                st.warnings.clear();
                for (const auto& w : words(value)) {
                    int v;
                    if (!toInt(w, 0, 255, v))
                        return fail("bad warning " + w);
                    st.warnings.push_back(static_cast<uint8_t>(v));
                }
            } else if (key == "item6" || key == "item31" || key == "logo-check" || key == "cartridge-flags") {
                Bytes& b = key == "item6" ? st.item6 : key == "item31" ? st.item31 : key == "logo-check" ? st.logoCheck : st.cartridgeFlags;
                bool& has = key == "item6" ? st.hasItem6 : key == "item31" ? st.hasItem31 : key == "logo-check" ? st.hasLogoCheck : st.hasCartridgeFlags;
                if (key == "item31")
                    st.noItem31 = value == "none";
                if (value == "none") {
                    has = false;
                    b.clear();
                } else if (!toBytes(value, b) || b.empty() || b.size() > 255)
                    return fail("bad " + key + " (hex bytes)");
                else if (key == "item6" && b.size() != 2)
                    return fail("item6 is two bytes");
                else
                    has = true;
            } else if (key == "item25") {
                auto w = words(value);
                State::Item25 v;
                long long n;
                if (value == "none") {
                    st.item25.reset();
                    continue;
                }
                if (w.size() < 2 || !toInt(w[0], 0, 255, v.sub) || !toLong(w[1], 0, 0xFFFFFFFFLL, n))
                    return fail("expected: item25 = sub-kind value [text]");
                v.value = static_cast<uint32_t>(n);
                size_t at = value.find(w[1]) + w[1].size();
                v.text = trimState(value.substr(at));
                if (v.text.size() > 200)
                    return fail("item25 text too long");
                st.item25 = v;
            } else if (key == "ink-entry-size") {
                if (!toInt(value, 3, 4, st.inkEntrySize))
                    return fail("ink-entry-size is 3 or 4");
            } else if (key == "reply") {
                if (value == "binary")
                    st.reply = ReplyForm::Binary;
                else if (value == "ascii")
                    st.reply = ReplyForm::Ascii;
                else if (value == "hbm")
                    st.reply = ReplyForm::Hbm;
                else
                    return fail("reply is binary, ascii or hbm");
            } else if (key == "ascii-end") {
                if (value == "ff")
                    st.asciiEnd = 0xFF;
                else if (value == "0c")
                    st.asciiEnd = 0x0C;
                else
                    return fail("ascii-end is ff or 0c");
            } else if (key == "extra") {
                auto w = words(value);
                RawItem item;
                int type;
                if (w.empty() || !toInt(w[0], 0, 255, type) ||
                    !toBytes(value.substr(value.find(w[0]) + w[0].size()), item.data) || item.data.size() > 255)
                    return fail("expected: extra = type hex-bytes");
                item.type = static_cast<uint8_t>(type);
                st.extras.push_back(item);
            } else
                return fail("unknown key " + key);
        } else if (section == "brs") {
            if (key == "file")
                st.brs.file = value;
            else if (key == "version") {
                if (!toInt(value, 1, 2, st.brs.version))
                    return fail("version is 1 or 2");
            } else if (key == "max-data") {
                if (!toInt(value, 1, 65535, st.brs.maxData))
                    return fail("bad max-data (1 to 65535)");
            } else if (key == "solid-id") {
                RawItem item{0x1F, {}};
                if (!toBytes(value, item.data) || item.data.empty() || item.data.size() > 255)
                    return fail("bad solid-id (hex bytes)");
                st.extras.push_back(item);
            } else
                return fail("unknown key " + key);
        } else if (section == "nozzles") {
            std::string why;
            if (!checkNozzleLine(key, value, why))
                return fail(why);
            st.nozzles[key] = value;
        } else if (section == "settings") {
            // The printer's setting items and their first values.
            int item, v;
            if (toInt(key, 0, 80, item) && value == "na") {
                st.settings[item] = -1; // a printer without the item
                continue;
            }
            if (!toInt(key, 0, 80, item) || !toInt(value, 0, 65535, v))
                return fail("expected: item (0 to 80) = value (0 to 65535, or na)");
            st.settings[item] = v;
        } else if (section == "inks") {
            int index;
            if (key == "count") {
                int n;
                if (!toInt(value, 0, 10, n))
                    return fail("count is 0 to 10");
                st.inks.resize(static_cast<size_t>(n));
            } else if (toInt(key, 1, 10, index)) {
                auto w = words(value);
                InkEntry e;
                if ((w.size() != 3 && w.size() != 4) || !toInt(w[0], 0, 255, e.code) ||
                    !toInt(w[1], 0, 255, e.colour) || !toInt(w[2], 0, 255, e.remain) ||
                    (w.size() == 4 && !toInt(w[3], 0, 255, e.extra)))
                    return fail("expected: N = code colour remain [extra]");
                if (st.inks.size() < static_cast<size_t>(index))
                    st.inks.resize(static_cast<size_t>(index));
                st.inks[static_cast<size_t>(index - 1)] = e;
            } else
                return fail("unknown key " + key);
        } else if (section == "tanks") {
            if (key != "remains")
                return fail("unknown key " + key);
            st.tanks.clear();
            for (const auto& w : words(value)) {
                int v;
                if (!toInt(w, 0, 255, v) || st.tanks.size() >= 10)
                    return fail("bad tank remain " + w);
                st.tanks.push_back(static_cast<uint8_t>(v));
            }
        } else if (section.rfind("slot", 0) == 0) {
            Slot& s = st.slots[static_cast<size_t>(section[4] - '1')];
            struct Num {
                const char* name;
                std::optional<int>* field;
                int max;
            } nums[] = {{"version", &s.version, 255}, {"pdy", &s.pdy, 255},   {"pdm", &s.pdm, 255},
                        {"ic1", &s.ic1, 0xFFFF},      {"ic2", &s.ic2, 0xFFFF}, {"ik1", &s.ik1, 255},
                        {"ik2", &s.ik2, 255}};
            bool done = false;
            for (auto& n : nums)
                if (key == n.name) {
                    int v;
                    if (value == "none")
                        n.field->reset();
                    else if (!toInt(value, 0, n.max, v))
                        return fail("bad " + key);
                    else
                        *n.field = v;
                    done = true;
                }
            if (done)
                continue;
            if (key == "log") {
                if (value == "none")
                    s.log.reset();
                else if (value.find(';') != std::string::npos)
                    return fail("log holds no ';'");
                else
                    s.log = value;
            } else if (key == "end") {
                if (value == "ff")
                    s.end = 0xFF;
                else if (value == "0c")
                    s.end = 0x0C;
                else
                    return fail("end is ff or 0c");
            } else if (key == "raw") {
                Bytes b;
                if (value == "none")
                    s.raw.reset();
                else if (!toBytes(value, b))
                    return fail("bad raw (hex bytes)");
                else
                    s.raw = b;
            } else
                return fail("unknown key " + key);
        } else if (section == "channels") {
            if (key != "list")
                return fail("unknown key " + key);
            std::vector<ChannelEntry> list;
            std::string item;
            std::istringstream parts(value);
            while (std::getline(parts, item, ',')) {
                item = trimState(item);
                size_t colon = item.find(':');
                long long ch, mode;
                if (colon == std::string::npos ||
                    !toLong(trimState(item.substr(0, colon)), 0, 0xFFFFFFFFLL, ch) ||
                    !toLong(trimState(item.substr(colon + 1)), 0, 0xFFFF, mode))
                    return fail("expected: list = CHANNEL:MODE,...");
                list.push_back({static_cast<uint32_t>(ch), static_cast<uint16_t>(mode)});
            }
            st.channels = list;
        } else if (section == "device") {
            if (key == "id")
                st.deviceId = value;
            else if (key == "print-server") {
                if (value != "d4" && value != "plain")
                    return fail("print-server is d4 or plain");
                st.d4 = value == "d4";
            } else if (key == "sensor-busy") {
                if (!toInt(value, 0, 1000, st.sensorBusy))
                    return fail("sensor-busy is 0 to 1000");
            } else if (key == "ex-capability") {
                if (value != "yes" && value != "no")
                    return fail("ex-capability is yes or no");
                st.exCapability = value == "yes";
            } else if (key == "tp" || key == "rj") {
                std::string up;
                for (char c : value)
                    up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (up != "OK" && up != "BUSY" && up != "NA")
                    return fail(key + " is ok, busy or na");
                (key == "tp" ? st.tpReply : st.rjReply) = up;
            } else
                return fail("unknown key " + key);
        } else if (section == "faults") {
            Fault f;
            size_t at = key.find('@');
            f.name = at == std::string::npos ? key : key.substr(0, at);
            if (at != std::string::npos) {
                long long ch;
                if (!toLong(key.substr(at + 1), 1, 0xFFFFFFFFLL, ch))
                    return fail("bad channel in " + key);
                f.channel = static_cast<uint32_t>(ch);
            }
            static const char* flags[] = {"no-reply",    "garbage",     "drop",       "refuse-open",
                                          "status-busy", "wrong-model", "snmp-bad-id", "snmp-silent",
                                          "brs-na",      "brs-wrong-block", "brs-oversize", "brs-cut",
                                          "brs-no-ff",   "brs-count-change", "brs-echo"};
            bool flag = false;
            for (const char* n : flags)
                flag = flag || f.name == n;
            long long v;
            if (flag) {
                if (!toFlag(value, f.value))
                    return fail(f.name + " takes yes or no");
            } else if (f.name == "truncate" || f.name == "slow") {
                if (!toLong(value, 0, f.name == "slow" ? 600000 : 1 << 20, v))
                    return fail("bad " + f.name);
                f.value = static_cast<long>(v);
                if (f.name == "truncate" && v == 0)
                    f.value = -1; // cut to nothing; 0 would read as "off"
            } else if (isNetFlagFault(f.name)) {
                if (!toFlag(value, f.value))
                    return fail(f.name + " takes yes or no");
            } else if (isNetNumberFault(f.name)) {
                if (!toLong(value, 0, 1 << 30, v))
                    return fail("bad " + f.name);
                f.value = static_cast<long>(v);
            } else if (isDeviceFlagFault(f.name)) {
                if (!toFlag(value, f.value))
                    return fail(f.name + " takes yes or no");
            } else if (isDeviceNumberFault(f.name)) {
                if (!toLong(value, 0, 1 << 30, v))
                    return fail("bad " + f.name);
                f.value = static_cast<long>(v);
            } else if (f.name == "d4-error") {
                // CODE@STEP: the error packet's code, and the transaction command byte it answers
                size_t sep = value.find('@');
                long long step = -1;
                if (!toLong(value.substr(0, sep), 0x80, 0xFF, v) ||
                    (sep != std::string::npos && !toLong(value.substr(sep + 1), 0, 0xFF, step)))
                    return fail("d4-error is CODE@STEP");
                f.value = static_cast<long>(v);
                f.step = static_cast<long>(step);
            } else if (f.name == "snmp-error") {
                if (!toLong(value, 0, 5, v))
                    return fail("snmp-error is 0 to 5");
                f.value = static_cast<long>(v);
            } else
                return fail("unknown fault " + f.name);
            if (f.channel && (f.name.rfind("snmp-", 0) == 0 || f.name == "wrong-model"))
                return fail(f.name + " belongs to no channel");
            // A later line for the same fault and scope replaces the earlier one.
            std::erase_if(st.faults, [&](const Fault& o) { return o.name == f.name && o.channel == f.channel; });
            st.faults.push_back(f);
        }
    }
    return true;
}

bool StateSource::refresh(std::string& error) {
    if (path_.empty())
        return true;
    struct stat s {};
    if (::stat(path_.c_str(), &s) != 0) {
        error = "cannot read " + path_;
        return false;
    }
    Stamp now{s.st_mtim.tv_sec, s.st_mtim.tv_nsec, static_cast<long long>(s.st_ino), s.st_size};
    if (now == stamp_)
        return true;
    std::ifstream f(path_, std::ios::binary);
    if (!f.is_open()) {
        error = "cannot read " + path_;
        return false;
    }
    std::ostringstream text;
    text << f.rdbuf();
    State fresh;
    // A bad file is reported once; the printer goes on with what it said before.
    stamp_ = now;
    if (!parseState(text.str(), fresh, presets_, error)) {
        error = path_ + ": " + error;
        return false;
    }
    state_ = std::move(fresh);
    return true;
}

} // namespace sim
