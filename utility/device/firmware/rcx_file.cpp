/*
 * Reads a package file, which is a text part of named sections up to the first form feed, followed
 * by the data of its blocks. Parse loads the whole file, lets TextPart split the text into
 * sections and keys, and fills the reader's fields in the order A, B, C, E and then the numbered
 * Z_ sections, stopping at the first rule that fails. The simple getters answer from those fields,
 * so they need Parse first, while IsRcxFile and GetBlockOffset read the file again. The setting
 * file's path is shared by all readers and must be set before Parse to have an effect.
 */
#include "rcx_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <windows.h>

namespace romwriter {

namespace {

constexpr char kFormLine[] = "Tamlo Orvex OrvexNet Form";
constexpr char kDataHeader[] = "Tamlo Orvex OrvexNet Data";
// The array's closing zero is left out, since the header is searched for in raw file bytes.
constexpr size_t kDataHeaderLength = sizeof kDataHeader - 1;
constexpr size_t kValueChars = 1023;
// The fixed device key of the "VK-Q946" fix-up when Setting.ini names none.
constexpr char kDefaultFixedKey[] = "40719";

// One path for the whole process, made on first use. Empty means no setting file was named, and
// Parse then falls back to the built-in key.
std::string& settingFile() {
    static std::string path;
    return path;
}

std::string lower(std::string s) {
    // The step through unsigned char is needed because tolower is undefined for negative values,
    // which a plain char above 0x7F can give.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool equalNoCase(const std::string& a, const char* b) {
    return lower(a) == lower(b);
}

// A number as the profile functions read one: optional sign, leading digits, the rest ignored.
int32_t number(const std::string& s) {
    // Text without leading digits gives 0, so an absent key read as an empty string also becomes
    // 0.
    return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
}

size_t find(const std::vector<uint8_t>& d, const char* s, size_t n, size_t from) {
    // Testing i + n against the size keeps memcmp inside the data, and a start at or past the end
    // simply finds nothing.
    for (size_t i = from; i + n <= d.size(); ++i)
        if (std::memcmp(d.data() + i, s, n) == 0)
            return i;
    return std::string::npos;
}

} // namespace

std::u16string WidePath(const std::string& s) {
    // A length of -1 makes the count include the closing zero, so the buffer is made n long and
    // cut to n - 1 afterwards. A failed conversion gives an empty path.
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::u16string w(n > 0 ? static_cast<size_t>(n) : 1, u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
    w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return w;
}

// The text part as the profile functions read it: section and key names without regard to case, the
// first of a repeated name counts, surrounding quotes removed, 1023 characters of a value, an empty
// value absent. Only the bytes before the first form feed are read, so a block never adds keys.
struct TextPart {
    struct Section {
        // Every non-blank line is kept here, even one without an equals sign, because hasLines
        // decides by it whether a section exists at all.
        std::vector<std::string> lines;
        std::map<std::string, std::string> keys;
    };
    std::map<std::string, Section> sections;

    explicit TextPart(const std::vector<uint8_t>& d) {
        size_t end = find(d, "\x0C", 1, 0);
        if (end == std::string::npos)
            end = d.size();
        std::string text(d.begin(), d.begin() + static_cast<long>(end));
        Section* current = nullptr;
        size_t at = 0;
        while (at < text.size()) {
            size_t eol = text.find('\n', at);
            std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
            at = eol == std::string::npos ? text.size() : eol + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos)
                continue;
            line = line.substr(first);
            if (line[0] == '[') {
                size_t close = line.find(']');
                std::string name =
                    lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
                // A section name seen before sets current to null, so the lines of the repeat are
                // skipped and not added to the first one.
                current = sections.count(name) ? nullptr : &sections[name];
                continue;
            }
            if (!current)
                continue;
            current->lines.push_back(line);
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = line.substr(0, eq);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
                key.pop_back();
            std::string value = line.substr(eq + 1);
            size_t v0 = value.find_first_not_of(" \t");
            value = v0 == std::string::npos ? "" : value.substr(v0);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            // Blanks were trimmed before this, so those inside the quotes survive, and only one
            // matching pair is taken off.
            if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                      (value.front() == '\'' && value.back() == '\'')))
                value = value.substr(1, value.size() - 2);
            if (value.size() > kValueChars)
                value.resize(kValueChars);
            // emplace keeps the first entry even when its value is empty: "3=" followed by "3=X"
            // leaves key 3 absent for get.
            current->keys.emplace(lower(key), value);
        }
    }
    bool hasLines(const std::string& s) const {
        auto i = sections.find(lower(s));
        return i != sections.end() && !i->second.lines.empty();
    }
    // The value, or null when the key is absent or empty.
    const std::string* get(const std::string& s, const std::string& k) const {
        auto i = sections.find(lower(s));
        if (i == sections.end())
            return nullptr;
        auto j = i->second.keys.find(lower(k));
        return j == i->second.keys.end() || j->second.empty() ? nullptr : &j->second;
    }
};

namespace {

// Section A: which key is required for which target kinds, with the code its absence gives.
struct AKeyRule {
    int key;
    int32_t code;
    bool printerKinds; // required for kinds 3 and 7
    bool kind1;        // required for kind 1
};
// The order matters when several keys are missing: Parse walks the table from the top and returns
// the code of the first one.
constexpr AKeyRule kAKeys[] = {
    {3, kRcxNoModel, true, false}, {5, kRcxNoFamily, true, false}, {6, kRcxNoSeries, false, true}};

// Sections B and C: the defaults of the key table.
struct BcKeyRule {
    const char* section;
    int key;
    enum Form { Bool, Number, OneOrTwo } form;
    int32_t fallback; // -1: TRUE for kind 1, FALSE otherwise
};
// The fallback column serves the Bool and Number forms. OneOrTwo does not consult it: the text "1"
// gives 1 and anything else, absence included, gives 2.
constexpr BcKeyRule kBcKeys[] = {{"B", 1, BcKeyRule::Bool, -1},    {"B", 2, BcKeyRule::Bool, 0},
                                 {"B", 3, BcKeyRule::Number, 1},   {"B", 4, BcKeyRule::Number, 150},
                                 {"C", 1, BcKeyRule::OneOrTwo, 2}, {"C", 2, BcKeyRule::OneOrTwo, 2}};

// Letters, digits and the characters from & to / may stand in a version template. The percent
// sign, 0x25, lies just below that range and is handled before this test.
bool isTemplateChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || (c >= 0x26 && c <= 0x2F);
}

} // namespace

// Converts a digit string of either case. With an odd count the first digit becomes the high half
// of a byte of its own, so "ABC" gives A0 BC. Empty text or a single foreign character fails, and
// out is then left as it was.
bool HexToBytes(const std::string& digits, std::vector<uint8_t>& out) {
    if (digits.empty())
        return false;
    std::vector<uint8_t> b;
    size_t i = 0;
    auto value = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (char c : digits)
        if (value(c) < 0)
            return false;
    if (digits.size() % 2) {
        b.push_back(static_cast<uint8_t>(value(digits[0]) << 4));
        i = 1;
    }
    // The odd digit is already used up, so an even number remains and digits[i + 1] exists on each
    // pass.
    for (; i + 1 < digits.size() + 1 && i < digits.size(); i += 2)
        b.push_back(static_cast<uint8_t>(value(digits[i]) << 4 | value(digits[i + 1])));
    out = std::move(b);
    return true;
}

// Splits a line of the form kind:command:reply, with both byte strings in hex: "D4:1B40:06" gives
// kind 0, command 1B 40 and reply 06. The members are assigned only after every piece has been
// accepted, so a failed line changes nothing. A third colon would fall into the reply and fail
// there as a non-hex character.
bool CRcxE5Command::Parse(const std::string& v) {
    size_t c1 = v.find(':');
    if (c1 == std::string::npos)
        return false;
    std::string k = v.substr(0, c1);
    int32_t parsedKind = k == "D4" ? 0 : k == "ND4" ? 1 : -1;
    size_t c2 = v.find(':', c1 + 1);
    if (parsedKind < 0 || c2 == std::string::npos)
        return false;
    std::vector<uint8_t> c, r;
    if (!HexToBytes(v.substr(c1 + 1, c2 - c1 - 1), c) || !HexToBytes(v.substr(c2 + 1), r))
        return false;
    command = std::move(c);
    reply = std::move(r);
    kind = parsedKind;
    return true;
}

const char* RcxResultText(int32_t code) {
    switch (code) {
    case 0: return "parsed";
    case 1: return "the file cannot be opened";
    case 3: return "not a package this writer takes";
    case 5: return "the packages of the set do not belong together";
    case 64: return "[A] 1 absent or not 1";
    case 65: return "[A] 2 (the target kind) absent";
    case 66: return "a target kind other than 1, 3 and 7";
    case 67: return "[A] 3 (the model) absent";
    case 69: return "[A] 5 (the family) absent";
    case 70: return "[A] 6 (the series) absent";
    case 71: return "a firmware block without [A] 7";
    case 72: return "a web block without [A] 8";
    case 74: return "a block without its version (key 3)";
    case 75: return "a block's version name cannot be built";
    case 76: return "a block without its size, without its data, or past the end of the file";
    case 81: return "a set of too many packages";
    case 86: return "[E] 1 absent";
    case 87: return "[E] 2 absent";
    case 88: return "[E] 3 absent";
    case 89: return "the check lines of [E] are not valid";
    case 112: return "the path is too long";
    case 0xFFFF: return "out of memory or a read error";
    default: return "unknown result";
    }
}

// Text other than TRUE or FALSE in any case, the empty string included, gives the caller's
// fallback.
int32_t ParseBoolText(const std::string& text, int32_t fallback) {
    std::string u = upper(text);
    return u == "TRUE" ? 1 : u == "FALSE" ? 0 : fallback;
}

void CUpdateFile::GetDescription(char* buffer, size_t size) {
    if (buffer && size)
        lstrcpynA(buffer, description_.c_str(), static_cast<int>(size));
}

// Loads the file in one read and sets code only on failure. An empty file succeeds with an empty
// vector. A length above 2 GB, a short read, a file exception and a failed allocation all share
// one code, so a caller can tell only a failed open from the rest.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, int32_t& code) {
    CFile f;
    if (!f.Open(WidePath(path).c_str(), CFile::modeRead | CFile::shareDenyNone)) {
        code = kRcxCannotOpen;
        return false;
    }
    try {
        ULONGLONG n = f.GetLength();
        if (n > (1ull << 31)) {
            code = kRcxNoMemory;
            return false;
        }
        out.resize(static_cast<size_t>(n));
        if (n && f.Read(out.data(), static_cast<UINT>(n)) != n) {
            code = kRcxNoMemory;
            return false;
        }
    } catch (const CFileException&) {
        code = kRcxNoMemory;
        return false;
    } catch (const std::bad_alloc&) {
        code = kRcxNoMemory;
        return false;
    }
    return true;
}

CNewRcxFile::CNewRcxFile(std::string path) : path_(std::move(path)) {}

void CNewRcxFile::SetSettingFile(const std::string& path) {
    settingFile() = path;
}

// Kinds 1 and 3 overwrite the stored class. Kind 7 returns whatever transferClass already holds.
int32_t CNewRcxFile::GetTransferClass() {
    if (targetKind == 1)
        transferClass = 4;
    else if (targetKind == 3)
        transferClass = 255;
    return transferClass;
}

// Without a template the name follows the target kind: kind 1 needs exactly four characters and
// turns "0123" into "01.23", kind 3 puts the family in front, and any other kind fails. With a
// template, a percent sign and a digit pick the version character at that index, so "%0%1.%2" with
// version "ABC" gives "AB.C". For kind 3 the family also precedes the template's result.
int32_t CNewRcxFile::BuildVersionName(const std::string& version, const std::string& tmpl, std::string& out,
                                      size_t capacity) const {
    out.clear();
    if (tmpl.empty()) {
        if (targetKind == 1) {
            if (version.size() != 4)
                return kRcxBadVersionName;
            out = version.substr(0, 2) + "." + version.substr(2);
        } else if (targetKind == 3) {
            out = family + version;
        } else {
            return kRcxBadVersionName;
        }
        return out.size() > capacity ? kRcxNoMemory : 0;
    }
    if (targetKind == 3) {
        if (family.size() > capacity)
            return kRcxNoMemory;
        out = family;
    }
    bool pending = false;
    for (char c : tmpl) {
        // Each pass adds at most one character, so testing before it keeps the name within
        // capacity.
        if (out.size() >= capacity)
            return kRcxNoMemory;
        if (c == '%') {
            // A second percent sign in a row writes one literal percent sign and ends the pending
            // state.
            if (pending)
                out += '%';
            pending = !pending;
            continue;
        }
        if (!isTemplateChar(c))
            return 3;
        if (pending) {
            // The index is a single digit, so a template can reach the first ten characters of the
            // version, and an index past its end is refused.
            if (!std::isdigit(static_cast<unsigned char>(c)) ||
                static_cast<size_t>(c - '0') >= version.size())
                return 3;
            out += version[static_cast<size_t>(c - '0')];
            pending = false;
        } else {
            out += c;
        }
    }
    return 0;
}

// Key 5 of [E] holds the count and keys 5.1, 5.2 and so on hold the lines. A missing count is
// allowed and means no commands, but once a count is given, each line up to it must exist and
// parse. Lines beyond the count are not looked at.
int32_t CNewRcxFile::ParseCommandLines(const TextPart& t) {
    commands_.clear();
    const std::string* count = t.get("E", "5");
    if (!count) {
        presentE &= ~0x10u;
        return 0;
    }
    if (count->find_first_not_of("0123456789") != std::string::npos)
        return kRcxBadCommandLines;
    long n = std::strtol(count->c_str(), nullptr, 10);
    // Six digits at most, so the loop below is bounded by 999999 whatever the file says.
    if (count->size() > 6)
        return kRcxBadCommandLines;
    for (long k = 1; k <= n; ++k) {
        const std::string* line = t.get("E", "5." + std::to_string(k));
        CRcxE5Command c;
        if (!line || !c.Parse(*line))
            return kRcxBadCommandLines;
        commands_.push_back(std::move(c));
    }
    presentE |= 0x10u;
    return 0;
}

// Returns 0 or the code of the first failed rule, with the fields read before it left filled.
// Blocks and presence bits are added to what the object holds and not reset first, so use one
// reader for one Parse.
int32_t CNewRcxFile::Parse() {
    std::vector<uint8_t> d;
    int32_t code = 0;
    if (!ReadWholeFile(path_, d, code))
        return code;
    try {
        TextPart t(d);
        // An empty value counts as absent here, because get returns null for it.
        auto has = [&](const char* s, int k) { return t.get(s, std::to_string(k)) != nullptr; };
        auto text = [&](const char* s, int k) {
            return has(s, k) ? *t.get(s, std::to_string(k)) : std::string();
        };
        // [A]
        for (int k = 1; k <= 9; ++k)
            if (has("A", k))
                presentA |= 1u << (k - 1);
        // Only the leading digits are read, so "1.05" passes as 1.
        if (!has("A", 1) || number(text("A", 1)) != 1)
            return kRcxFormatVersion;
        formatVersion = 1;
        if (!has("A", 2))
            return kRcxNoTargetKind;
        targetKind = number(text("A", 2));
        if (targetKind != 1 && targetKind != 3 && targetKind != 7)
            return kRcxBadTargetKind;
        const bool printer = targetKind == 3 || targetKind == 7;
        for (const auto& r : kAKeys)
            if (!has("A", r.key) && ((r.printerKinds && printer) || (r.kind1 && targetKind == 1)))
                return r.code;
        model_ = text("A", 3);
        versionPrefix = text("A", 4);
        // The family stays empty for kind 1 even when the file names one.
        family = printer ? text("A", 5) : std::string();
        series = number(text("A", 6));
        firmwareValue = number(text("A", 7));
        webLevel = number(text("A", 8));
        // [B], [C]
        for (const auto& r : kBcKeys) {
            bool present = has(r.section, r.key);
            int32_t fallback = r.fallback < 0 ? (targetKind == 1 ? 1 : 0) : r.fallback;
            std::string v = text(r.section, r.key);
            int32_t value = r.form == BcKeyRule::Bool     ? ParseBoolText(v, fallback)
                            : r.form == BcKeyRule::Number ? (present ? number(v) : fallback)
                                                          : (v == "1" ? 1 : 2);
            // The presence bits tell a value the file gave from a default that happens to be
            // equal: key 3 sets bit 2, that is 4.
            uint32_t bit = 1u << (r.key - 1);
            int32_t* slots[] = {&b1, &b2, &b3, &b4};
            if (r.section[0] == 'B') {
                *slots[r.key - 1] = value;
                presentB |= present ? bit : 0;
            } else {
                (r.key == 1 ? c1 : c2) = value;
                presentC |= present ? bit : 0;
            }
        }
        // [E]
        if (t.hasLines("E")) {
            // The printer kinds must have all three keys and fail with the code of the first one
            // missing. Kind 1 may omit any of them, and the field then keeps its earlier value.
            const int32_t codes[] = {kRcxNoE1, kRcxNoE2, kRcxNoE3};
            int32_t* values[] = {&e1, &deviceType, &e3};
            for (int k = 1; k <= 3; ++k) {
                if (has("E", k)) {
                    presentE |= 1u << (k - 1);
                    *values[k - 1] = number(text("E", k));
                } else if (printer) {
                    return codes[k - 1];
                }
            }
            deviceKey_ = text("E", 4);
            if (!deviceKey_.empty())
                presentE |= 8u;
            if (int32_t r = ParseCommandLines(t); r != 0) {
                commands_.clear();
                return r;
            }
        } else if (printer) {
            // Without an [E] section the device values come from the model name, and presentE
            // stays unset because the file gave none of them.
            e1 = 1;
            bool r160 = model_ == "VK-R160";
            deviceType = r160 ? 110 : 100;
            e3 = r160 ? 1 : 0;
            deviceKey_.clear();
            if (model_ == "VK-Q946") {
                e1 = 1;
                deviceType = 100;
                e3 = 0;
                char key[16] = {};
                // With a null file name this call reads Win.ini, so its answer is used only when a
                // setting file was named; otherwise the next statement takes the built-in key.
                GetPrivateProfileStringA("Package", "FixedDeviceKey", kDefaultFixedKey, key, sizeof key,
                                         settingFile().empty() ? nullptr : settingFile().c_str());
                deviceKey_ = settingFile().empty() ? kDefaultFixedKey : key;
            }
        } else {
            deviceType = series == 29 ? 111 : 110;
        }
        // The blocks; the running offset walks the data part so that a block past the file's end is
        // refused here, before any sender reads it.
        size_t ff = find(d, "\x0C", 1, 0);
        // Data starts right after the form feed. Without one, at stands at the end of the file,
        // and the tests below refuse any block.
        size_t at = ff == std::string::npos ? d.size() : ff + 1;
        bool hasFirmware = false, hasWeb = false;
        // Blocks must be numbered without a gap from 1: with Z_1 and Z_3 present, only Z_1 is
        // read.
        for (int n = 1; t.hasLines("Z_" + std::to_string(n)); ++n) {
            std::string z = "Z_" + std::to_string(n);
            RcxBlockEntry b;
            auto zHas = [&](int k) { return t.get(z, std::to_string(k)) != nullptr; };
            auto zText = [&](int k) { return zHas(k) ? *t.get(z, std::to_string(k)) : std::string(); };
            // In present, a missing key n clears bit n - 1, as with key 4 and the value 8 below.
            if (!zHas(1))
                b.present &= ~1;
            b.kind = zHas(1) ? zText(1) : "Firmware";
            if (b.kind == "Image")
                imageFlag = 1;
            if (!zHas(2))
                b.present &= ~2;
            b.name = zHas(2) ? zText(2) : b.kind;
            if (!zHas(3))
                return kRcxNoBlockVersion;
            b.version = zText(3);
            if (!zHas(4))
                b.present &= ~8;
            b.versionTemplate = zText(4);
            // Every cause of failure, a name that is too long included, is reported as the same
            // bad version name.
            if (BuildVersionName(b.version, b.versionTemplate, b.versionName, 1024) != 0)
                return kRcxBadVersionName;
            if (!zHas(5))
                return kRcxBadBlock;
            b.size = number(zText(5));
            if (b.size < 0)
                return kRcxBadBlock;
            // A size of 0 marks a block that ends where a data header begins, and the walk goes on
            // behind that header. When none follows, at is put one past the end, so a later block
            // with a size is refused.
            if (b.size == 0) {
                size_t h = ff == std::string::npos ? std::string::npos
                                                   : find(d, kDataHeader, kDataHeaderLength, ff + 1);
                if (h == std::string::npos || h == ff + 1)
                    return kRcxBadBlock;
                size_t next = find(d, kDataHeader, kDataHeaderLength, std::min(at, d.size()));
                at = next == std::string::npos ? d.size() + 1 : next + kDataHeaderLength;
            } else {
                // The order of the tests matters: at is compared first because the unsigned
                // subtraction would wrap otherwise. With 1000 bytes and at = 900, a size of 100
                // fits and 101 is refused.
                if (ff == std::string::npos || at > d.size() || static_cast<size_t>(b.size) > d.size() - at)
                    return kRcxBadBlock;
                at += static_cast<size_t>(b.size);
            }
            if (!zHas(6))
                b.present &= ~0x20;
            b.number = zHas(6) ? number(zText(6)) : 1;
            hasFirmware |= equalNoCase(b.kind, "Firmware");
            hasWeb |= equalNoCase(b.kind, "Web");
            blocks_.push_back(std::move(b));
        }
        // Asked only after the loop, since the need for these [A] keys depends on the kinds of all
        // the blocks.
        if (targetKind == 1 && hasFirmware && !has("A", 7))
            return kRcxNoFirmwareValue;
        if (targetKind == 1 && hasWeb && !has("A", 8))
            return kRcxNoWebLevel;
        if (model_ == "VK-Q946") {
            // These are lower limits: the defaults 1 and 150 rise to 60 and 300, while larger
            // values from the file are kept.
            b3 = std::max(b3, 60);
            b4 = std::max(b4, 300);
        }
        // The record code: the byte after each 1B 1D 55 until one is not "1".
        recordCode = 0;
        // The search covers the whole file, text part included. Codes "1", "1", "3" give '3', a
        // file with only "1" gives '1', and one without the mark leaves 0. A mark at the very end
        // has no byte after it and changes nothing.
        for (size_t i = find(d, "\x1B\x1D\x55", 3, 0); i != std::string::npos;
             i = find(d, "\x1B\x1D\x55", 3, i + 3)) {
            if (i + 3 >= d.size())
                break;
            recordCode = d[i + 3];
            if (recordCode != '1')
                break;
        }
    } catch (const std::bad_alloc&) {
        return kRcxNoMemory;
    }
    return 0;
}

int32_t CNewRcxFile::IsRcxFile() {
    std::vector<uint8_t> d;
    int32_t code = 0;
    if (!ReadWholeFile(path_, d, code))
        return 0;
    // The first two lines decide, so 2100 bytes are enough: two lines of up to 1024 characters and
    // their line ends.
    std::string s(d.begin(), d.begin() + static_cast<long>(std::min<size_t>(d.size(), 2100)));
    auto line = [&](size_t& at) {
        size_t eol = s.find('\n', at);
        std::string l =
            s.substr(at, std::min(eol == std::string::npos ? s.size() - at : eol - at, size_t(1024)));
        at = eol == std::string::npos ? s.size() : eol + 1;
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        return l;
    };
    size_t at = 0;
    if (line(at) != "RCX")
        return 1;
    return line(at) == kFormLine ? 0 : 1;
}

// Finds a block by walking all blocks before it, since offsets are not stored. With the form feed
// at 499 and sizes 100 and 200, index 1 gives offset 600 and size 200. Either output pointer may
// be null. A failure to read the file leaves both outputs alone, while any later failure sets them
// to 0.
int32_t CNewRcxFile::GetBlockOffset(int32_t index, uint32_t* offset, uint32_t* size) {
    std::vector<uint8_t> d;
    int32_t code = 0;
    if (!ReadWholeFile(path_, d, code))
        return code;
    auto none = [&](int32_t r) {
        if (offset)
            *offset = 0;
        if (size)
            *size = 0;
        return r;
    };
    size_t ff = find(d, "\x0C", 1, 0);
    if (ff == std::string::npos)
        return none(kRcxBadBlock);
    TextPart t(d);
    size_t at = ff + 1;
    for (int32_t i = 0;; ++i) {
        std::string z = "Z_" + std::to_string(i + 1);
        // An index past the last block ends here, when its section is missing, and this is also
        // what ends the loop.
        if (!t.hasLines(z) || index < 0)
            return none(kRcxBadBlock);
        const std::string* v = t.get(z, "5");
        int32_t n = v ? number(*v) : 0;
        size_t blockSize, next;
        if (n > 0) {
            if (at > d.size() || static_cast<size_t>(n) > d.size() - at)
                return none(kRcxBadBlock); // a size past the file's end is never handed on
            blockSize = static_cast<size_t>(n);
            next = at + blockSize;
        } else {
            // The block's size is the distance to the next header: from at = 500 to a header at
            // 800 it is 300, and the next block starts at 825, behind the 25 header characters.
            size_t h = at <= d.size() ? find(d, kDataHeader, kDataHeaderLength, at) : std::string::npos;
            if (h == std::string::npos)
                return none(kRcxBadBlock);
            blockSize = h - at;
            next = h + kDataHeaderLength;
        }
        // Tested after the bounds, so a bad block also makes every block behind it unreachable.
        if (i == index) {
            if (offset)
                *offset = static_cast<uint32_t>(at);
            if (size)
                *size = static_cast<uint32_t>(blockSize);
            return 0;
        }
        at = next;
    }
}

// The pointer leads into the reader's own vector, so it must not outlive the reader or a change to
// its blocks. An index out of range gives null.
const RcxBlockEntry* CNewRcxFile::GetBlockEntry(int32_t index) const {
    return index >= 0 && index < GetBlockCount() ? &blocks_[static_cast<size_t>(index)] : nullptr;
}

const CRcxE5Command* CNewRcxFile::GetE5Command(int32_t index) const {
    return index >= 0 && index < GetE5CommandCount() ? &commands_[static_cast<size_t>(index)] : nullptr;
}

// The mask and the result answer differently. The mask adds 1 for firmware, 2 for web and 4 for
// image blocks; the result is 2 for firmware with web, 0 for web alone and 1 otherwise. Firmware
// with an image gives mask 5 and result 1, and a package with no known kind also gives 1.
int32_t CNewRcxFile::GetContentKinds(int32_t* mask) const {
    int f = 0, w = 0, i = 0;
    for (const auto& b : blocks_) {
        f += equalNoCase(b.kind, "Firmware");
        w += equalNoCase(b.kind, "Web");
        i += equalNoCase(b.kind, "Image");
    }
    if (mask)
        *mask = (f > 0 ? 1 : 0) + (w > 0 ? 2 : 0) + (i > 0 ? 4 : 0);
    if (f > 0)
        return w > 0 ? 2 : 1;
    return w > 0 ? 0 : 1;
}

void CNewRcxFile::GetTargetPort(RcxTargetPort* r) const {
    if (!r)
        return;
    r->targetKind = targetKind;
    // For kind 1 the text is not written, so the caller's buffer keeps what it held.
    if (targetKind == 3 || targetKind == 7)
        lstrcpynA(r->text, family.c_str(), sizeof r->text);
    r->b1 = b1;
    r->b2 = b2;
    r->b3 = b3;
    r->b4 = b4;
    r->c1 = c1;
    r->c2 = c2;
}

// A name too long for the buffer is cut to size - 1 characters and still closed with a zero. The
// result is 0 even when nothing could be copied.
int32_t CNewRcxFile::GetModelName(char* buffer, size_t size) const {
    if (buffer && size)
        lstrcpynA(buffer, model_.c_str(), static_cast<int>(size));
    return 0;
}

int32_t CNewRcxFile::GetA4Text(char* buffer, size_t size) const {
    if (buffer && size)
        lstrcpynA(buffer, versionPrefix.c_str(), static_cast<int>(size));
    return 0;
}

// Answers 1 unless the device type is one of three exempt values, or is 100 with record code '3'
// or 'Z'. Both fields come from Parse, the record code from the file's data and not from a key.
int32_t CNewRcxFile::RequiresTargetMatch() const {
    if (deviceType == 102 || deviceType == 103 || deviceType == 900)
        return 0;
    if (deviceType == 100 && (recordCode == '3' || recordCode == 'Z'))
        return 0;
    return 1;
}

} // namespace romwriter
