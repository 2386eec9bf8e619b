#include "firmware.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace sim {

namespace {

using namespace std::string_view_literals;

constexpr size_t kSwitchLength = sizeof kLanguageSwitch - 1;
constexpr std::string_view kRecordStart = "\x1B\x1D\x55"sv;
constexpr std::string_view kResetPrefix = "\x1B\x01\x1B\x01@OJL \r\n"sv;
constexpr std::string_view kPackageStart = "RCX\r\nTamlo Orvex OrvexNet Form\r\n"sv;
constexpr std::string_view kDataHeader = "Tamlo Orvex OrvexNet Data"sv;
// The settings block: the packet-mode entry, a reset and remote mode ahead; its own 32 bytes behind.
constexpr std::string_view kSettingsStart =
    "\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL     \n\x1B\x40\x1B(R\x08\x00\x00REMOTE1"sv;
constexpr std::string_view kSettingsEnd =
    "SV\x00\x00\x1B\x00\x00\x00\x1B\x40\x1B(R\x08\x00\x00REMOTE1JE\x01\x00\x00\x1B\x00\x00\x00"sv;
constexpr std::string_view kImage103Mark = "\x7A\x85\x3DS2"sv;

bool startsWith(const Bytes& d, size_t at, std::string_view s) {
    return at <= d.size() && d.size() - at >= s.size() && std::memcmp(d.data() + at, s.data(), s.size()) == 0;
}

// The bytes at `at` are a prefix of `s` (the rest has not come yet).
bool prefixOf(const Bytes& d, size_t at, std::string_view s) {
    size_t n = std::min(d.size() - std::min(at, d.size()), s.size());
    return n == 0 || std::memcmp(d.data() + at, s.data(), n) == 0;
}

size_t find(const Bytes& d, std::string_view s, size_t from) {
    if (s.empty() || d.size() < s.size())
        return std::string::npos;
    for (size_t i = from; i + s.size() <= d.size(); ++i)
        if (d[i] == static_cast<uint8_t>(s[0]) && std::memcmp(d.data() + i, s.data(), s.size()) == 0)
            return i;
    return std::string::npos;
}

std::string hex8(uint32_t v) {
    char t[12];
    std::snprintf(t, sizeof t, "0x%08X", v);
    return t;
}

uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

Verdict refusal(StreamKind kind, std::string why) {
    Verdict v;
    v.outcome = Verdict::Refused;
    v.kind = kind;
    v.reason = std::move(why);
    return v;
}

Verdict incomplete(StreamKind kind) {
    Verdict v;
    v.kind = kind;
    return v;
}

// Stages writes on an erased flash, with every address checked first; the version and board id they
// leave are what the commit would leave.
struct Stage {
    explicit Stage(const JudgeContext& c) : ctx(c), flash(c.layout) {}
    const JudgeContext& ctx;
    Flash flash;
    std::vector<std::pair<uint32_t, Bytes>> writes;
    bool put(uint64_t address, const uint8_t* p, size_t n, std::string& why) {
        if (!flash.inside(address, n)) {
            why = "address " + hex8(static_cast<uint32_t>(address)) + " outside the flash";
            return false;
        }
        if (n == 0)
            return true;
        flash.write(static_cast<uint32_t>(address), p, n);
        writes.emplace_back(static_cast<uint32_t>(address), Bytes(p, p + n));
        return true;
    }
    // The firmware names the board it is for; a firmware for another board is refused.
    Verdict finish(StreamKind kind, size_t used, bool checkBoard) {
        if (checkBoard && flash.boardId() != ctx.boardId)
            return refusal(kind,
                           "board id \"" + flash.boardId() + "\" is not this board's (" + ctx.boardId + ")");
        Verdict v;
        v.outcome = Verdict::Taken;
        v.kind = kind;
        v.writes = std::move(writes);
        v.version = flash.version();
        v.programs = true;
        v.used = used;
        return v;
    }
};

// Motorola S-record text: every record's digits and checksum, one address class with its single
// terminator as the last record, every data address inside the flash.
bool srecordText(const uint8_t* p, size_t n, Stage& stage, std::string& why, char wantClass = 0) {
    char dataType = 0;
    int terminators = 0;
    bool lastWasData = false;
    size_t i = 0;
    while (i < n) {
        if (p[i] != 'S' && p[i] != 's') {
            if (p[i] != '\r' && p[i] != '\n' && p[i] != ' ' && p[i] != '\t') {
                why = "stray byte in the S-records at " + std::to_string(i);
                return false;
            }
            ++i;
            continue;
        }
        if (i + 4 > n) {
            why = "S-record cut short";
            return false;
        }
        char type = static_cast<char>(p[i + 1]);
        int c1 = hexDigit(p[i + 2]), c2 = hexDigit(p[i + 3]);
        if (c1 < 0 || c2 < 0 || type < '0' || type > '9' || type == '4' || type == '6') {
            why = "bad S-record at " + std::to_string(i);
            return false;
        }
        size_t count = static_cast<size_t>(c1 << 4 | c2);
        if (i + 4 + 2 * count > n || count < 3) {
            why = "S-record at " + std::to_string(i) + " runs past its body";
            return false;
        }
        Bytes b(count);
        uint32_t sum = static_cast<uint32_t>(count);
        for (size_t k = 0; k < count; ++k) {
            int h = hexDigit(p[i + 4 + 2 * k]), l = hexDigit(p[i + 5 + 2 * k]);
            if (h < 0 || l < 0) {
                why = "bad digit in the S-record at " + std::to_string(i);
                return false;
            }
            b[k] = static_cast<uint8_t>(h << 4 | l);
            if (k + 1 < count)
                sum += b[k];
        }
        if (static_cast<uint8_t>(~sum) != b.back()) {
            why = "S-record checksum wrong at " + std::to_string(i);
            return false;
        }
        i += 4 + 2 * count;
        if (type == '0' || type == '5')
            continue;
        if (terminators) {
            why = "S-record after the terminator";
            return false;
        }
        bool data = type >= '1' && type <= '3';
        char cls = data ? type : static_cast<char>('1' + ('9' - type)); // S9 ends S1, S8 S2, S7 S3
        if (dataType && cls != dataType) {
            why = "S-records of two address sizes";
            return false;
        }
        dataType = cls;
        int abytes = cls - '0' + 1;
        if (count < static_cast<size_t>(abytes) + 1) {
            why = "S-record shorter than its address";
            return false;
        }
        if (data) {
            if (!stage.put(be(b.data(), abytes), b.data() + abytes, count - abytes - 1, why))
                return false;
            lastWasData = true;
        } else {
            ++terminators;
            lastWasData = false;
        }
    }
    if (!dataType || terminators != 1 || lastWasData) {
        why = "S-records without their single closing terminator";
        return false;
    }
    if (wantClass && dataType != wantClass) {
        why = "S-records of the wrong address size";
        return false;
    }
    return true;
}

// Binary S-records: "S", type character, count, address, data, checksum.
bool binaryRecords(const uint8_t* p, size_t n, Stage& stage, std::string& why) {
    size_t i = 0;
    int terminators = 0;
    while (i < n) {
        if (i + 3 > n || p[i] != 'S' || p[i + 1] < '1' || p[i + 1] > '9') {
            why = "bad binary S-record at " + std::to_string(i);
            return false;
        }
        char type = static_cast<char>(p[i + 1]);
        size_t count = p[i + 2];
        int abytes = type <= '3' ? type - '0' + 1 : '9' - type + 2;
        if (type == '4' || type == '5' || type == '6' || count < static_cast<size_t>(abytes) + 1 ||
            i + 3 + count > n) {
            why = "binary S-record at " + std::to_string(i) + " runs past its body";
            return false;
        }
        uint32_t sum = static_cast<uint32_t>(count);
        for (size_t k = 0; k + 1 < count; ++k)
            sum += p[i + 3 + k];
        if (static_cast<uint8_t>(~sum) != p[i + 2 + count]) {
            why = "binary S-record checksum wrong at " + std::to_string(i);
            return false;
        }
        if (terminators) {
            why = "binary S-record after the terminator";
            return false;
        }
        if (type <= '3') {
            if (!stage.put(be(p + i + 3, abytes), p + i + 3 + abytes, count - abytes - 1, why))
                return false;
        } else {
            ++terminators;
        }
        i += 3 + count;
    }
    if (terminators != 1) {
        why = "binary S-records without their terminator";
        return false;
    }
    return true;
}

// Items: "S", "C" or "X", count (data + 5), address, data, checksum; the closing "X" item ends the body.
bool items(const uint8_t* p, size_t n, Stage& stage, std::string& why) {
    size_t i = 0;
    while (i < n) {
        if (i + 9 > n || p[i] != 'S' || (p[i + 1] != 'C' && p[i + 1] != 'X')) {
            why = "bad item at " + std::to_string(i);
            return false;
        }
        size_t count = be(p + i + 2, 2);
        if (count < 5 || i + 4 + count > n) {
            why = "item at " + std::to_string(i) + " runs past its body";
            return false;
        }
        size_t dataLength = count - 5;
        uint32_t sum = 0;
        for (size_t k = 2; k < 8 + dataLength; ++k)
            sum += p[i + k];
        if (static_cast<uint8_t>(~sum) != p[i + 8 + dataLength]) {
            why = "item checksum wrong at " + std::to_string(i);
            return false;
        }
        if (p[i + 1] == 'X') {
            if (dataLength || i + 9 != n) {
                why = "closing item not the record's last";
                return false;
            }
            return true;
        }
        if (!stage.put(be(p + i + 4, 4), p + i + 8, dataLength, why))
            return false;
        i += 9 + dataLength;
    }
    why = "record without its closing item";
    return false;
}

// A decimal number between `from` and the next `end` character; false when there is none.
bool fieldNumber(const Bytes& d, size_t& at, size_t limit, char end, long long& out) {
    size_t start = at;
    bool negative = at < limit && d[at] == '-';
    if (negative)
        ++at;
    long long v = 0;
    size_t digits = 0;
    while (at < limit && std::isdigit(d[at]) && digits < 12) {
        v = v * 10 + (d[at] - '0');
        ++at;
        ++digits;
    }
    if (!digits || at >= limit || d[at] != end) {
        at = start;
        return false;
    }
    ++at;
    out = negative ? -v : v;
    return true;
}

// The header of a converted record or of a transfer, read from its end: "3;", the length, ";", the byte
// sum, "}". What stands before the "3" is the record's code (the writer keeps five bytes of the original
// header, so a two-character code runs into the "3").
bool partHeader(const uint8_t* h, size_t n, long long& length, long long& sum) {
    if (n < 9 || h[n - 1] != '}')
        return false;
    size_t i = n - 1;
    auto number = [&](long long& out) {
        long long v = 0, scale = 1;
        size_t digits = 0;
        while (i > 0 && std::isdigit(h[i - 1]) && digits < 11) {
            v += (h[i - 1] - '0') * scale;
            scale *= 10;
            --i;
            ++digits;
        }
        if (!digits)
            return false;
        if (i > 0 && h[i - 1] == '-') {
            v = -v;
            --i;
        }
        out = v;
        return i > 0 && h[i - 1] == ';' && (--i, true);
    };
    if (!number(sum) || !number(length))
        return false;
    return i >= 5 && h[i - 1] == '3';
}

// Record streams: the language switch (with CR LF in the converted forms), records, the reset.
Verdict recordStream(const Bytes& d, const JudgeContext& ctx, bool complete) {
    bool converted = startsWith(d, kSwitchLength, "\r\n");
    size_t at = kSwitchLength + (converted ? 2 : 0);
    StreamKind kind = converted ? StreamKind::Part1File : StreamKind::RecordFile;
    Stage stage(ctx);
    size_t records = 0;
    std::string why;
    for (;;) {
        if (converted && startsWith(d, at, kResetPrefix))
            at += kResetPrefix.size();
        if (startsWith(d, at, kResetText)) {
            if (!records)
                return refusal(kind, "no record before the reset");
            return stage.finish(kind, at + sizeof kResetText - 1, true);
        }
        if (at >= d.size() || prefixOf(d, at, kResetText) || (converted && prefixOf(d, at, kResetPrefix)))
            return complete ? refusal(kind, "no reset after the last record") : incomplete(kind);
        if (!startsWith(d, at, kRecordStart)) {
            if (d.size() - at < kRecordStart.size() && prefixOf(d, at, kRecordStart) && !complete)
                return incomplete(kind);
            return refusal(kind, "no reset after the last record");
        }
        // 1B 1D 55, the code character(s), ";", format, ";", length, ";" ... "}".
        size_t close = at + 3;
        while (close < d.size() && close - at < 64 && d[close] != '}')
            ++close;
        if (close >= d.size())
            return complete ? refusal(kind, "record header cut short") : incomplete(kind);
        if (d[close] != '}')
            return refusal(kind, "record header without its end");
        long long length = 0, sum = 0;
        if (converted) {
            if (!partHeader(d.data() + at, close + 1 - at, length, sum))
                return refusal(kind, "bad record header");
        } else {
            size_t p = at + 3;
            while (p < close && d[p] != ';')
                ++p;
            if (p >= close || p == at + 3 || p + 2 >= close || d[p + 2] != ';')
                return refusal(kind, "bad record header");
            size_t q = p + 3;
            if (!fieldNumber(d, q, close + 1, ';', length) && !fieldNumber(d, q, close + 1, '}', length))
                return refusal(kind, "bad record length");
        }
        if (length <= 0)
            return refusal(kind, "record length of 0 or less");
        size_t body = close + 1;
        if (static_cast<unsigned long long>(length) > d.size() - body)
            return complete ? refusal(kind, "record body past the stream's end") : incomplete(kind);
        if (++records > kMaxRecords)
            return refusal(kind, "more than " + std::to_string(kMaxRecords) + " records");
        const uint8_t* b = d.data() + body;
        size_t n = static_cast<size_t>(length);
        if (converted) {
            uint32_t s = 0;
            for (size_t k = 0; k < n; ++k)
                s += b[k];
            if (static_cast<int32_t>(s) != sum)
                return refusal(kind, "record byte sum does not match its header");
            bool isItems = n >= 2 && b[0] == 'S' && (b[1] == 'C' || b[1] == 'X');
            kind = isItems ? StreamKind::Part1File : StreamKind::Part2File;
            if (!(isItems ? items(b, n, stage, why) : binaryRecords(b, n, stage, why)))
                return refusal(kind, why);
        } else if (!srecordText(b, n, stage, why)) {
            return refusal(kind, why);
        }
        at = body + n;
    }
}

Verdict image103(const Bytes& d, const JudgeContext& ctx, bool complete) {
    StreamKind kind = StreamKind::Image103;
    size_t s2 = find(d, "S2", 0);
    if (s2 == std::string::npos)
        return complete ? refusal(kind, "no S2 record") : incomplete(kind);
    if (s2 < 6 || !startsWith(d, s2 - 3, kImage103Mark))
        return refusal(kind, "no 7A 85 3D before the first S2 record");
    size_t reset = find(d, kResetText, s2);
    if (reset == std::string::npos)
        return complete ? refusal(kind, "no reset after the S-records") : incomplete(kind);
    size_t end = reset;
    if (reset >= s2 + kResetPrefix.size() && startsWith(d, reset - kResetPrefix.size(), kResetPrefix))
        end = reset - kResetPrefix.size();
    Stage stage(ctx);
    std::string why;
    if (!srecordText(d.data() + s2, end - s2, stage, why, '2'))
        return refusal(kind, why);
    return stage.finish(kind, reset + sizeof kResetText - 1, true);
}

Verdict block(const Bytes& d, const JudgeContext& ctx, bool complete) {
    bool image = startsWith(d, 0, kImageMagic);
    StreamKind kind = image                             ? StreamKind::ImageBlock
                      : startsWith(d, 0, kVoidImageMagic) ? StreamKind::VoidImage
                                                          : StreamKind::WebBlock;
    if (d.size() < kBlockHeader)
        return complete ? refusal(kind, "block header cut short") : incomplete(kind);
    std::string name;
    for (size_t i = 4; i < 4 + kBlockVersion && d[i]; ++i)
        name += static_cast<char>(d[i]);
    for (char c : name)
        if (c < 0x20 || c > 0x7E)
            return refusal(kind, "block version name unreadable");
    if (name.empty())
        return refusal(kind, "block without its version name");
    uint32_t address = be(d.data() + 20, 4), length = be(d.data() + 24, 4), crc = be(d.data() + 28, 4);
    if (length > d.size() - kBlockHeader)
        return complete || length > (64u << 20) ? refusal(kind, "block payload past the stream's end")
                                                : incomplete(kind);
    const uint8_t* payload = d.data() + kBlockHeader;
    if (crc32(payload, length) != crc)
        return refusal(kind, "block CRC-32 wrong");
    if (kind == StreamKind::VoidImage && address != 0)
        return refusal(kind, "void image with a load address");
    if (!image) {
        Verdict v;
        v.outcome = Verdict::Taken;
        v.kind = kind;
        v.version = name;
        v.block.assign(payload, payload + length);
        v.used = kBlockHeader + length;
        return v;
    }
    Stage stage(ctx);
    std::string why;
    if (!stage.put(address, payload, length, why))
        return refusal(kind, why);
    Verdict v = stage.finish(kind, kBlockHeader + length, false);
    if (v.version != name)
        return refusal(kind, "image version block \"" + v.version + "\" is not its name " + name);
    return v;
}

Verdict settingsBlock(const Bytes& d, bool complete) {
    StreamKind kind = StreamKind::Settings;
    size_t end = find(d, kSettingsEnd, kSettingsStart.size());
    if (end == std::string::npos)
        return complete ? refusal(kind, "settings block without its closing commands") : incomplete(kind);
    Verdict v;
    v.outcome = Verdict::Taken;
    v.kind = kind;
    v.used = end + kSettingsEnd.size();
    v.block.assign(d.begin(), d.begin() + static_cast<long>(v.used));
    v.version = "88888";
    return v;
}

// ---- packages ----

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct TextPart {
    std::map<std::string, std::map<std::string, std::string>> sections; // names lower-cased
    bool has(const std::string& s) const {
        return sections.count(lower(s)) && !sections.at(lower(s)).empty();
    }
    const std::string* get(const std::string& s, const std::string& k) const {
        auto i = sections.find(lower(s));
        if (i == sections.end())
            return nullptr;
        auto j = i->second.find(lower(k));
        return j == i->second.end() || j->second.empty() ? nullptr : &j->second;
    }
};

TextPart readTextPart(const Bytes& d, size_t end) {
    TextPart t;
    std::string text(d.begin(), d.begin() + static_cast<long>(end));
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line[0] == '[' && line.back() == ']') {
            section = lower(line.substr(1, line.size() - 2));
            t.sections[section];
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || section.empty())
            continue;
        std::string key = lower(line.substr(0, eq)), value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.size() > 1023)
            value.resize(1023);
        t.sections[section][key] = value;
    }
    return t;
}

bool decimal(const std::string* s, long long& v) {
    if (!s || s->empty() || s->size() > 12)
        return false;
    size_t i = (*s)[0] == '-' ? 1 : 0;
    if (i == s->size() || s->find_first_not_of("0123456789", i) != std::string::npos)
        return false;
    v = std::stoll(*s);
    return true;
}

bool validCommandLine(const std::string& v) {
    size_t c1 = v.find(':');
    if (c1 == std::string::npos)
        return false;
    std::string kind = v.substr(0, c1);
    size_t c2 = v.find(':', c1 + 1);
    if ((kind != "D4" && kind != "ND4") || c2 == std::string::npos)
        return false;
    std::string command = v.substr(c1 + 1, c2 - c1 - 1), reply = v.substr(c2 + 1);
    auto hexText = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    };
    return hexText(command) && hexText(reply);
}

// The version name a block's template makes; false when it cannot be made.
bool versionName(int target, const std::string& family, const std::string& version, const std::string& tmpl,
                 std::string& out) {
    out.clear();
    if (tmpl.empty()) {
        if (target == 1) {
            if (version.size() != 4)
                return false;
            out = version.substr(0, 2) + "." + version.substr(2);
            return true;
        }
        if (target == 3) {
            out = family + version;
            return true;
        }
        return false;
    }
    if (target == 3)
        out = family;
    bool pending = false;
    for (char c : tmpl) {
        if (c == '%') {
            if (pending)
                out += '%';
            pending = !pending;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && !(c >= 0x26 && c <= 0x2F))
            return false;
        if (pending) {
            if (!std::isdigit(static_cast<unsigned char>(c)) ||
                static_cast<size_t>(c - '0') >= version.size())
                return false;
            out += version[static_cast<size_t>(c - '0')];
            pending = false;
        } else {
            out += c;
        }
    }
    return true;
}

Verdict package(const Bytes& d, const JudgeContext& ctx, bool complete) {
    StreamKind kind = StreamKind::Package;
    size_t ff = find(d, "\x0C"sv, 0);
    if (ff == std::string::npos)
        return complete ? refusal(kind, "parse 76: no form feed after the text part") : incomplete(kind);
    TextPart t = readTextPart(d, ff);
    auto fail = [&](int code, const std::string& why) {
        return refusal(kind, "parse " + std::to_string(code) + ": " + why);
    };
    long long a1 = 0, target = 0, n = 0;
    if (!decimal(t.get("A", "1"), a1) || a1 != 1)
        return fail(64, "format version [A] 1 absent or not 1");
    if (!t.get("A", "2"))
        return fail(65, "target kind [A] 2 absent");
    if (!decimal(t.get("A", "2"), target) || (target != 1 && target != 3 && target != 7))
        return fail(66, "target kind other than 1, 3 or 7");
    bool printer = target == 3 || target == 7;
    if (printer && !t.get("A", "3"))
        return fail(67, "model text [A] 3 absent");
    if (printer && !t.get("A", "5"))
        return fail(69, "family code [A] 5 absent");
    if (target == 1 && !t.get("A", "6"))
        return fail(70, "series [A] 6 absent");
    std::string family = printer ? *t.get("A", "5") : "";
    long long deviceType = 0;
    if (t.has("E")) {
        const char* names[] = {"1", "2", "3"};
        for (int k = 0; k < 3; ++k)
            if (printer && !t.get("E", names[k]))
                return fail(86 + k, "[E] " + std::string(names[k]) + " absent");
        decimal(t.get("E", "2"), deviceType);
        if (const std::string* c = t.get("E", "5")) {
            if (c->find_first_not_of("0123456789") != std::string::npos || c->size() > 6)
                return fail(89, "command line count not all digits");
            long long count = std::stoll(*c);
            for (long long k = 1; k <= count; ++k) {
                const std::string* line = t.get("E", "5." + std::to_string(k));
                if (!line || !validCommandLine(*line))
                    return fail(89, "command line 5." + std::to_string(k) + " absent or invalid");
            }
        }
    } else if (printer) {
        deviceType = t.get("A", "3") && *t.get("A", "3") == "VK-R160" ? 110 : 100;
    }
    struct Block {
        std::string kind, version;
        long long size = 0;
    };
    std::vector<Block> blocks;
    bool hasFirmware = false, hasWeb = false;
    for (n = 1; t.has("Z_" + std::to_string(n)); ++n) {
        std::string z = "Z_" + std::to_string(n);
        Block b;
        b.kind = t.get(z, "1") ? *t.get(z, "1") : "Firmware";
        const std::string* v = t.get(z, "3");
        if (!v)
            return fail(74, z + " without its version [3]");
        std::string name;
        if (!versionName(static_cast<int>(target), family, *v, t.get(z, "4") ? *t.get(z, "4") : "", name))
            return fail(75, z + " version name cannot be made");
        b.version = name;
        if (!decimal(t.get(z, "5"), b.size) || b.size < 0)
            return fail(76, z + " without its size [5]");
        if (b.size == 0) {
            size_t h = find(d, kDataHeader, ff + 1);
            if (h == std::string::npos && !complete)
                return incomplete(kind);
            if (h == std::string::npos || h == ff + 1)
                return fail(76, z + " of size 0 whose data header is missing or right after the form feed");
        }
        hasFirmware |= lower(b.kind) == "firmware";
        hasWeb |= lower(b.kind) == "web";
        blocks.push_back(b);
    }
    if (target == 1 && hasFirmware && !t.get("A", "7"))
        return fail(71, "firmware block without [A] 7");
    if (target == 1 && hasWeb && !t.get("A", "8"))
        return fail(72, "web block without [A] 8");
    // The blocks in order; the printer takes the first firmware or image block, else (a print server's
    // web package) the first web block.
    bool webOnly = std::none_of(blocks.begin(), blocks.end(), [](const Block& b) {
        std::string k = lower(b.kind);
        return k == "firmware" || k == "image";
    });
    size_t at = ff + 1;
    for (const auto& b : blocks) {
        size_t size;
        size_t next;
        if (b.size > 0) {
            if (static_cast<unsigned long long>(b.size) > d.size() - at)
                return complete ? refusal(kind,
                                          "parse 76: block of " + std::to_string(b.size) + " bytes past the file's end")
                                : incomplete(kind);
            size = static_cast<size_t>(b.size);
            next = at + size;
        } else {
            size_t h = find(d, kDataHeader, at);
            if (h == std::string::npos)
                return complete ? refusal(kind, "data header missing after a block") : incomplete(kind);
            size = h - at;
            next = h + kDataHeader.size();
        }
        std::string k = lower(b.kind);
        if (k == "firmware" || k == "image" || (webOnly && k == "web")) {
            Bytes inner(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + size));
            Verdict v;
            if (target == 7 && deviceType == 900) {
                v.outcome = Verdict::Taken;
                v.kind = StreamKind::Settings;
                v.block = std::move(inner);
                v.version = b.version;
            } else {
                v = judgeStream(inner, ctx, true);
                if (v.outcome != Verdict::Taken)
                    return refusal(
                        kind,
                        "block " + b.kind + ": " +
                            (v.outcome == Verdict::Refused ? v.reason : "not a stream the printer takes"));
            }
            v.used = next;
            v.deviceType = static_cast<int>(deviceType);
            return v;
        }
        at = next;
    }
    return refusal(kind, "no firmware, image or web block");
}

} // namespace

const char* streamKindName(StreamKind k) {
    switch (k) {
    case StreamKind::RecordFile:
        return "record-file";
    case StreamKind::Part1File:
        return "part1-file";
    case StreamKind::Part2File:
        return "part2-file";
    case StreamKind::Image103:
        return "s2-image";
    case StreamKind::Package:
        return "package";
    case StreamKind::ImageBlock:
        return "image-block";
    case StreamKind::WebBlock:
        return "web-block";
    case StreamKind::VoidImage:
        return "void-image";
    case StreamKind::Settings:
        return "settings";
    default:
        return "unknown";
    }
}

StreamKind detectStream(const uint8_t* p, size_t n, bool& enough) {
    Bytes d(p, p + std::min<size_t>(n, 4096));
    struct Start {
        std::string_view text;
        StreamKind kind;
    } const starts[] = {{kPackageStart, StreamKind::Package},
                        {std::string_view(kImageMagic, 4), StreamKind::ImageBlock},
                        {std::string_view(kWebMagic, 4), StreamKind::WebBlock},
                        {std::string_view(kVoidImageMagic, 4), StreamKind::VoidImage},
                        {kSettingsStart, StreamKind::Settings}};
    enough = true;
    for (const auto& s : starts) {
        if (startsWith(d, 0, s.text))
            return s.kind;
        if (d.size() < s.text.size() && prefixOf(d, 0, s.text))
            enough = false;
    }
    // A record stream: the switch and a record right after it (with CR LF in the converted forms); the
    // switch alone opens the firmware language's dialogue instead.
    std::string_view sw(kLanguageSwitch, kSwitchLength);
    if (startsWith(d, 0, sw)) {
        size_t at = kSwitchLength + (startsWith(d, kSwitchLength, "\r\n") ? 2 : 0);
        if (startsWith(d, at, kRecordStart))
            return StreamKind::RecordFile;
        if (d.size() == kSwitchLength + 2 && at == d.size())
            return StreamKind::Unknown; // the switch alone: the dialogue's
        if (prefixOf(d, kSwitchLength, "\r\n") && d.size() < kSwitchLength + 2)
            enough = false;
        else if (d.size() < at + kRecordStart.size() && prefixOf(d, at, kRecordStart))
            enough = false;
        return StreamKind::Unknown;
    }
    if (d.size() < sw.size() && prefixOf(d, 0, sw))
        enough = false;
    if (startsWith(d, 0, "\x1B\x7C\x00"sv)) {
        // The S2 image opens like a frame of the firmware language; a whole frame without the image's
        // mark is the dialogue's.
        size_t mark = find(d, kImage103Mark, 3);
        if (mark != std::string::npos && mark < 64)
            return StreamKind::Image103;
        size_t frame = d.size() >= 5 ? static_cast<size_t>(d[3] | d[4] << 8) + 5 : 64;
        if (d.size() < std::min<size_t>(frame, 64))
            enough = false;
    }
    return StreamKind::Unknown;
}

Verdict judgeStream(const Bytes& d, const JudgeContext& ctx, bool complete) {
    bool enough = true;
    switch (detectStream(d.data(), d.size(), enough)) {
    case StreamKind::Package:
        return package(d, ctx, complete);
    case StreamKind::ImageBlock:
    case StreamKind::WebBlock:
    case StreamKind::VoidImage:
        return block(d, ctx, complete);
    case StreamKind::Settings:
        return settingsBlock(d, complete);
    case StreamKind::Image103:
        return image103(d, ctx, complete);
    case StreamKind::Unknown:
        if (!enough && !complete)
            return incomplete(StreamKind::Unknown);
        return refusal(StreamKind::Unknown, "not a firmware, package or settings stream");
    default:
        return recordStream(d, ctx, complete);
    }
}

// ---- the item transfer ----

uint8_t RccTransfer::refuse(uint8_t status) {
    refused_ = true;
    open_ = false;
    return status;
}

uint8_t RccTransfer::header(const std::string& c) {
    long long length = 0, sum = 0;
    if (!partHeader(reinterpret_cast<const uint8_t*>(c.data()), c.size(), length, sum) || length <= 0)
        return refuse(kLength);
    if (open_)
        return refuse(kLength); // the last record never closed
    open_ = true;
    wantLength_ = length;
    wantSum_ = sum;
    gotLength_ = gotSum_ = 0;
    boardTouched_ = false;
    return kTaken;
}

uint8_t RccTransfer::item(const uint8_t* p, size_t n, bool flashFails) {
    ++items_;
    if (!open_ || n < 9)
        return refuse(kLength);
    size_t dataLength = n - 9;
    uint32_t sum = 0;
    for (size_t k = 2; k < 8 + dataLength; ++k)
        sum += p[k];
    if (static_cast<uint8_t>(~sum) != p[n - 1])
        return refuse(kChecksum);
    if (dataLength + 10 > ctx_.memorySize)
        return refuse(kLength);
    gotLength_ += static_cast<long long>(n);
    uint32_t all = sum;
    all += p[0] + p[1] + p[n - 1];
    gotSum_ = static_cast<int32_t>(static_cast<uint32_t>(gotSum_) + all);
    uint32_t address = be(p + 4, 4);
    if (p[1] == 'X') {
        open_ = false;
        if (gotLength_ != wantLength_ || gotSum_ != wantSum_)
            return refuse(kLength);
        if (boardTouched_ && staged_.boardId() != ctx_.boardId)
            return refuse(kBoard);
        ++records_;
        return kTaken;
    }
    if (!staged_.inside(address, dataLength))
        return refuse(kAddress);
    if (flashFails)
        return refuse(kFlashFail);
    const FlashLayout& l = ctx_.layout;
    if (address < l.boardIdAddress + l.boardIdLength && address + dataLength > l.boardIdAddress)
        boardTouched_ = true;
    staged_.write(address, p + 8, dataLength);
    writes_.emplace_back(address, Bytes(p + 8, p + 8 + dataLength));
    return kTaken;
}

Verdict RccTransfer::verdict() const {
    Verdict v;
    v.kind = StreamKind::Part1File;
    if (!complete()) {
        v.outcome = Verdict::Refused;
        v.reason = refused_ ? "an item was refused" : "the transfer did not end";
        return v;
    }
    v.outcome = Verdict::Taken;
    v.writes = writes_;
    v.version = staged_.version();
    v.programs = true;
    return v;
}

// ---- the store ----

std::string jsonQuoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            q += c;
    }
    return q + "\"";
}

FirmwareStore::FirmwareStore(const DeviceModel& model, std::filesystem::path out)
    : model_(model), out_(std::move(out)), flash_(flashLayout(model)) {
    // The model's own image: its version and board id in their blocks.
    const FlashLayout& l = flash_.layout();
    std::string v = model.version.substr(0, l.versionLength), b = model.boardId.substr(0, l.boardIdLength);
    if (flash_.inside(l.versionAddress, v.size()))
        flash_.write(l.versionAddress, reinterpret_cast<const uint8_t*>(v.data()), v.size());
    if (flash_.inside(l.boardIdAddress, b.size()))
        flash_.write(l.boardIdAddress, reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

void FirmwareStore::start(const State& st) {
    std::lock_guard lock(mutex_);
    // A half-written flash file of a process that was killed while writing it is nobody's.
    if (!out_.empty()) {
        std::error_code ec;
        std::filesystem::remove(out_ / "flash.srec.tmp", ec);
    }
    if (st.device.keepFlash && !out_.empty()) {
        std::ifstream in(out_ / "flash.srec", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        std::string error;
        if (in.is_open() && !flash_.loadSrec(s.str(), error))
            std::fprintf(stderr, "printer-sim: kept flash not read: %s\n", error.c_str());
        incomplete_ = flash_.version() == "00000000";
    }
    writeFiles();
}

JudgeContext FirmwareStore::context(const State& st) const {
    JudgeContext c;
    c.layout = flash_.layout();
    c.boardId = model_.boardId;
    const Fault* size = st.fault("size");
    c.memorySize = static_cast<uint32_t>((size ? size->value : model_.memoryKb) * 1024);
    return c;
}

void FirmwareStore::commit(const Verdict& v, const std::string& where, const State& st, bool restartNow) {
    if (v.kind == StreamKind::VoidImage)
        return voidImage(v, where);
    {
        std::lock_guard lock(mutex_);
        if (v.kind == StreamKind::WebBlock) {
            webVersion_ = v.version;
        } else if (v.programs) {
            flash_.erase();
            for (const auto& [address, bytes] : v.writes)
                flash_.write(address, bytes.data(), bytes.size());
            incomplete_ = false;
            flashTaken_ = true;
        }
        ++taken_;
        lastResult_ = "taken";
        lastWhy_ = std::string(streamKindName(v.kind)) + " " + v.version;
        lastWhere_ = where;
        if (restartNow)
            restartLocked(st.device.restartMs);
        writeFiles();
    }
    changed();
}

void FirmwareStore::restart(const State& st) {
    {
        std::lock_guard lock(mutex_);
        restartLocked(st.device.restartMs);
    }
    changed();
}

void FirmwareStore::refused(const std::string& where, const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        ++refusals_;
        lastResult_ = "refused";
        lastWhy_ = why;
        lastWhere_ = where;
        writeFiles();
    }
    changed();
}

void FirmwareStore::settings(const Bytes& block, const std::string& where) {
    {
        std::lock_guard lock(mutex_);
        char name[48];
        std::snprintf(name, sizeof name, "settings-%04ld.bin", ++settings_);
        if (!out_.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(out_, ec);
            std::filesystem::path tmp = out_ / (std::string(name) + ".tmp");
            {
                std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(block.data()),
                        static_cast<std::streamsize>(block.size()));
            }
            std::filesystem::rename(tmp, out_ / name, ec);
        }
        lastResult_ = "taken";
        lastWhy_ = std::string("settings ") + name;
        lastWhere_ = where;
        writeFiles();
    }
    if (settingsListener_)
        settingsListener_(block);
    changed();
}

void FirmwareStore::voidImage(const Verdict& v, const std::string& where) {
    {
        std::lock_guard lock(mutex_);
        if (!out_.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(out_, ec);
            std::filesystem::path tmp = out_ / "void-image.prn.tmp";
            {
                std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(v.block.data()), static_cast<std::streamsize>(v.block.size()));
            }
            std::filesystem::rename(tmp, out_ / "void-image.prn", ec);
        }
        voidVersion_ = v.version;
        ++voidImages_;
        ++taken_;
        lastResult_ = "taken";
        lastWhy_ = std::string(streamKindName(v.kind)) + " " + v.version;
        lastWhere_ = where;
        writeFiles();
    }
    changed();
}

std::string FirmwareStore::voidImageVersion() {
    std::lock_guard lock(mutex_);
    return voidVersion_;
}

bool FirmwareStore::powerCutDue(const State& st, long long count) {
    const Fault* f = st.fault("power-cut-after");
    std::lock_guard lock(mutex_);
    return f && !powerCutDone_ && count >= f->value;
}

void FirmwareStore::powerCut(const std::string& where, const State& st) {
    {
        std::lock_guard lock(mutex_);
        powerCutDone_ = true;
        ++powerCuts_;
        // The write was under way: what the flash held is gone, and only the loader starts.
        flash_.erase();
        incomplete_ = true;
        lastResult_ = "power-cut";
        lastWhy_ = "power cut during the update";
        lastWhere_ = where;
        restartLocked(st.device.restartMs);
        writeFiles();
    }
    changed();
}

void FirmwareStore::restartLocked(long ms) {
    ++restarts_;
    offlineUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    upSince_ = offlineUntil_;
}

std::string FirmwareStore::version() {
    std::lock_guard lock(mutex_);
    return flash_.version();
}

std::string FirmwareStore::takenVersion() {
    std::lock_guard lock(mutex_);
    return flashTaken_ ? flash_.version() : std::string();
}

std::string FirmwareStore::webVersion() {
    std::lock_guard lock(mutex_);
    return webVersion_;
}

bool FirmwareStore::loader() {
    std::lock_guard lock(mutex_);
    return incomplete_;
}

bool FirmwareStore::offline() {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() < offlineUntil_;
}

long long FirmwareStore::upFor() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - upSince_)
        .count();
}

long FirmwareStore::restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
}

std::string FirmwareStore::json() {
    std::lock_guard lock(mutex_);
    std::string s =
        "\"firmware\": {\"version\": " + jsonQuoted(flash_.version()) +
        ", \"flash\": " + jsonQuoted(incomplete_ ? "incomplete" : "complete") +
        ", \"flash-digest\": " + jsonQuoted(flash_.digest()) +
        ", \"board-id\": " + jsonQuoted(model_.boardId) + ", \"restarts\": " + std::to_string(restarts_) +
        ", \"power-cuts\": " + std::to_string(powerCuts_) + ", \"taken\": " + std::to_string(taken_) +
        ", \"refused\": " + std::to_string(refusals_) + ", \"settings\": " + std::to_string(settings_) +
        ", \"web-version\": " + jsonQuoted(webVersion_) + ", \"void-image\": " + jsonQuoted(voidVersion_) +
        ", \"void-images\": " + std::to_string(voidImages_) + ", \"last-result\": " + jsonQuoted(lastResult_) +
        ", \"last-why\": " + jsonQuoted(lastWhy_) + ", \"last-endpoint\": " + jsonQuoted(lastWhere_) + "}";
    return s;
}

void FirmwareStore::onChange(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(f));
}

void FirmwareStore::changed() {
    std::vector<std::function<void()>> ls;
    {
        std::lock_guard lock(mutex_);
        ls = listeners_;
    }
    for (auto& f : ls)
        f();
}

void FirmwareStore::writeFiles() {
    if (out_.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(out_, ec);
    std::filesystem::path tmp = out_ / "flash.srec.tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << flash_.srec();
        if (!f.flush())
            return;
    }
    std::filesystem::rename(tmp, out_ / "flash.srec", ec);
}

// ---- the endpoints' intake ----

StreamIntake::Step StreamIntake::feed(const uint8_t* p, size_t n, const State& st, Bytes& passOn) {
    if (state_ == Discarding)
        return Step::Taking;
    if (state_ == Idle || state_ == Probing) {
        buf_.insert(buf_.end(), p, p + n);
        bool enough = true;
        StreamKind k = detectStream(buf_.data(), buf_.size(), enough);
        if (k == StreamKind::Unknown) {
            if (!enough && buf_.size() < 4096) {
                state_ = Probing;
                return Step::Taking;
            }
            passOn = std::exchange(buf_, {});
            state_ = Idle;
            return Step::NotMine;
        }
        state_ = Taking;
        judgedAt_ = 0;
    } else {
        buf_.insert(buf_.end(), p, p + n);
    }
    if (store_.powerCutDue(st, static_cast<long long>(buf_.size()))) {
        cut_ = true;
        buf_.clear();
        state_ = Discarding;
        store_.powerCut(where_, st);
        return Step::Done;
    }
    if (buf_.size() > limit_) {
        Verdict v;
        v.outcome = Verdict::Refused;
        v.reason = "stream above the upload limit";
        finish(v, st);
        return Step::Done;
    }
    // Judged as it grows; large streams every 64 KiB only, and whole at their end.
    if (lineMode_ || buf_.size() < (256u << 10) || buf_.size() - judgedAt_ >= (64u << 10)) {
        judgedAt_ = buf_.size();
        Verdict v = judgeStream(buf_, store_.context(st), false);
        if (v.outcome != Verdict::Incomplete) {
            finish(v, st);
            return Step::Done;
        }
    }
    return Step::Taking;
}

void StreamIntake::end(const State& st) {
    if (std::exchange(pendingRestart_, false))
        store_.restart(st);
    if (state_ == Taking || state_ == Probing) {
        bool probing = state_ == Probing;
        Verdict v = judgeStream(buf_, store_.context(st), true);
        if (!probing || v.kind != StreamKind::Unknown)
            finish(v, st);
        if (std::exchange(pendingRestart_, false))
            store_.restart(st);
    }
    buf_.clear();
    state_ = Idle;
}

void StreamIntake::reset() {
    buf_.clear();
    state_ = Idle;
    cut_ = false;
}

void StreamIntake::finish(const Verdict& v, const State& st) {
    last_ = v;
    buf_.clear();
    state_ = lineMode_ ? Idle : Discarding;
    if (v.outcome == Verdict::Taken) {
        if (v.kind == StreamKind::Settings) {
            store_.settings(v.block, where_);
        } else if (v.kind == StreamKind::VoidImage) {
            store_.voidImage(v, where_);
        } else {
            store_.commit(v, where_, st, lineMode_);
            pendingRestart_ = !lineMode_;
        }
        return;
    }
    store_.refused(where_, v.reason);
    std::string t = "ER:" + v.reason + ";";
    reply_.assign(t.begin(), t.end());
    reply_.push_back(0x0C);
}

} // namespace sim
