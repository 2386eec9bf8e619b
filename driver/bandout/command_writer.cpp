/*
 * Turns the mode settings and the job's records into printer command bytes and hands them to the
 * output buffer, closing packets at fixed points of the job. The calls run job start, page start,
 * page end and job end, and each public one wraps a private body that may throw in guarded(),
 * which turns exceptions into codes. SetPageValues has to come before WritePageEnd, because the
 * page end depends on the abandoned state and the line count, and the job end reads the abandoned
 * state again. A mode item of -1 stands for a missing value, so most are tested before use.
 */
#include "command_writer.h"

#include "band_errors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace bandout {

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the low 16 bits, low byte first: 1440 becomes A0 05. Larger values lose their upper bits
// without an error.
void le16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 255));
    b.push_back(static_cast<uint8_t>((v >> 8) & 255));
}
// Negative values come out in two's complement, so -2 is written as FE FF FF FF.
void le32(Bytes& b, int64_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 255));
}
// Values are cut to one byte, which makes an untested item of -1 come out as FF.
Bytes cmd(std::initializer_list<int> bytes) {
    Bytes b;
    for (int v : bytes)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}
// Ceiling of a non-negative quotient; a negative one truncates, which is its ceiling too.
int64_t ceilDiv(int64_t n, int64_t d) {
    // 7 / 2 gives (7 + 1) / 2 = 4 and -7 / 2 gives -3. The divisor must be positive.
    return n > 0 ? (n + d - 1) / d : n / d;
}
bool pageKind(int kind) {
    return kind == 0 || kind == 1 || kind == 2 || kind == 7;
}
// The bytes of a kept record string: at most its count, never beyond its terminator.
size_t textLength(const char* text, int count) {
    if (!text || count <= 0)
        return 0;
    // A count of 5 over "abc" yields 3, so copying this many bytes stays inside the string. Null
    // text yields 0.
    return std::min(static_cast<size_t>(count), std::strlen(text));
}

// Paper size code to the "MS" media pair.
struct MediaPair {
    int code, e, f;
};
constexpr MediaPair kMediaTable[] = {
    {1, 8, 0},    {5, 10, 0},  {7, 28, 0},  {8, 1, 0},   {9, 3, 0},    {11, 5, 0},   {12, 2, 0},
    {13, 4, 0},   {20, 35, 0}, {27, 39, 0}, {28, 42, 0}, {31, 43, 0},  {258, 32, 0}, {260, 12, 0},
    {262, 45, 0}, {263, 6, 0}, {264, 7, 0}, {266, 9, 0}, {267, 47, 0}, {268, 48, 0}, {269, 51, 0},
    {270, 52, 0}, {288, 3, 1}, {292, 4, 1}, {293, 8, 1},
};

} // namespace

// Resolutions below 1 are refused because later commands divide by them. Item 11026 multiplies the
// horizontal resolution and may be absent, but not 0 or negative when it would be used. The
// exception reaches BandJob, which answers -10.
CommandWriter::CommandWriter(const PrintModeSettings& mode, const BandOptionRecord& option,
                             const BandNameRecord* names, const BandAdjustmentRecord* adjustment,
                             OutputBuffer& out)
    : mode_(mode), job_(mode.Job()), option_(option), names_(names), adjustment_(adjustment), out_(out),
      A_(mode.WordA()), B_(mode.WordB()), C_(mode.WordC()) {
    if (job_.imageXRes < 1 || job_.imageYRes < 1 || job_.printXRes < 1 || job_.printYRes < 1)
        throw TextException{kParameterException};
    if (a(11) && item(11022) != 1 && item(11026) != -1 && item(11026) < 1)
        throw TextException{kParameterException};
    if (job_.remoteBlock && job_.remoteBlock->length < 0)
        throw TextException{kParameterException};
}

// -15 for a refused write; -10 when a command could not be assembled for want of memory.
template <typename F> int CommandWriter::guarded(F&& body) {
    // The bodies need no checks after each write, since a refused one leaves the whole body at
    // once; commands already put before it are not taken back here.
    try {
        body();
        return 0;
    } catch (const TextException&) {
        return -15;
    } catch (const std::bad_alloc&) {
        return -10;
    }
}

int CommandWriter::WriteJobStart(bool restart) {
    return guarded([&] { jobStart(restart); });
}
int CommandWriter::WritePageStart(bool pageFlag, int trimmedLines) {
    return guarded([&] { pageStart(pageFlag, trimmedLines); });
}
int CommandWriter::WritePageEnd(bool pageFlag) {
    return guarded([&] { pageEnd(pageFlag); });
}
int CommandWriter::WriteJobEnd() {
    return guarded([&] { jobEnd(); });
}

void CommandWriter::remoteEntry() {
    // The length of 8 covers the zero byte and the seven letters of REMOTE1.
    put(cmd({0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1'}));
}

// Writes the two-letter name, a 16-bit parameter length and the parameters: "PM" with two zero
// bytes becomes 50 4D 02 00 00 00. It is valid between remoteEntry() and the closing 1B 00 00 00.
void CommandWriter::remote(const char name[3], const Bytes& params) {
    // Assembled to the command's own size, so long name-record strings are written whole.
    Bytes b = {static_cast<uint8_t>(name[0]), static_cast<uint8_t>(name[1])};
    le16(b, static_cast<int>(params.size()));
    b.insert(b.end(), params.begin(), params.end());
    put(b);
}

void CommandWriter::jobStart(bool restart) {
    if (!a(7))
        out_.EndPacket(9);
    // A restart in place skips the reset and the remote settings, which the printer still holds
    // from the running job, and goes on with the resolution commands.
    if (!restart) {
        if (a(15) && c(1) && !f2(23))
            put(Bytes(16384, 0x11));
        if (b(2)) {
            static const char kOjl[] = "\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL     \n";
            // The length is given explicitly because the literal begins with zero bytes: 5 + 12 +
            // 10 = 27, leaving out the final terminator.
            put(Bytes(kOjl, kOjl + 27));
        }
        // The reset has to come before the settings, which it would otherwise undo.
        put(cmd({0x1B, 0x40, 0x1B, 0x40}));
        if (!a(10)) {
            remoteSettings();
            if (a(7))
                zeros(24);
        }
        put(cmd({0x1B, 0x28, 0x47, 0x01, 0x00, 0x01}));
    }
    const int u = unitResolution();
    if (!a(11)) {
        // The unit is written as a fraction of 3600, so a resolution of 720 gives 5.
        put(cmd({0x1B, 0x28, 0x55, 0x01, 0x00, 3600 / u}));
    } else {
        int64_t x = job_.printXRes;
        if (item(11022) == 1)
            x *= 2;
        else if (item(11026) > 1)
            x *= item(11026);
        const int64_t y = u;
        // The base m is 1440, or the larger resolution when one exceeds it. With x 1440 and y 720
        // the bytes are 2, 2, 1 and the base A0 05; with x 2880 the base is 2880 and they are 4,
        // 4, 1.
        const int64_t m = x <= 1440 && y <= 1440 ? 1440 : std::max(x, y);
        Bytes b = cmd({0x1B, 0x28, 0x55, 0x05, 0x00, static_cast<int>(m / y), static_cast<int>(m / y),
                       static_cast<int>(m / x)});
        le16(b, static_cast<int>(m));
        put(b);
    }
    int direction;
    // c(21) wins over c(22), and either overrides the job flag. Otherwise an adjustment of version
    // 2 or later with flag 0x80 and a positive w34 forces direction 1.
    if (c(21))
        direction = 1;
    else if (c(22))
        direction = 0;
    else {
        direction = f1(2) ? 0 : 1;
        if (!a(15) && adjustment_ && adjustment_->version >= 2 && (adjustment_->flags & 0x80) &&
            adjustment_->w34 > 0)
            direction = 1;
    }
    put(cmd({0x1B, 0x55, direction}));
    if (!a(15) && !restart)
        put(cmd({0x1B, 0x28, 0x69, 0x01, 0x00, mode_.Microweave()}));
    if (item(11000) != -1 && !a(15))
        put(cmd({0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, item(11000)}));
    if (b(1))
        put(cmd({0x1B, 0x28, 0x73, 0x01, 0x00, 0x02}));
    // When c(17) holds, the colour commands are written at each page start instead.
    if (!c(17))
        colourCommands();
    if (a(15) && item(11027) != -1 && item(11028) != -1 && item(11000) != -1) {
        put(cmd({0x1B, 0x28, 0x69, 0x03, 0x00, item(11027), item(11028), 0x00}));
        put(cmd({0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, item(11000)}));
    }
    if (a(7)) {
        put(cmd({0x1B}));
        zeros(27);
    } else {
        out_.EndPacket(10);
    }
}

// Item 11017 decides when it is present. Next, an odd item 11005 gives 1; the test against -1 is
// needed because -1 is odd as well. Failing that, c(10), c(11) or c(12) select 1 for colour mode 0
// and 2 for the others. If no value is found, colour mode 0 gets the older 1B 72 command and other
// modes get none.
void CommandWriter::colourCommands() {
    int value = item(11017);
    if (value < 0) {
        if (item(11005) != -1 && (item(11005) & 1))
            value = 1;
        else if (c(10) || c(11) || c(12))
            value = job_.colourMode != 0 ? 2 : 1;
        else
            value = -1;
    }
    if (value >= 0)
        put(cmd({0x1B, 0x28, 0x4B, 0x02, 0x00, 0x00, value}));
    else if (job_.colourMode == 0)
        put(cmd({0x1B, 0x72, 0x00}));
    if (c(19))
        put(cmd({0x1B, 0x28, 0x4B, 0x02, 0x00, 0x01, f1(12) ? 1 : 0}));
}

void CommandWriter::remoteSettings() {
    remoteEntry();
    if (a(2)) {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        // The year goes out high byte first, unlike the lengths: 2024 becomes 07 E8. tm_mon counts
        // from 0, hence the + 1.
        const int year = t.tm_year + 1900;
        remote("TI",
               cmd({0x00, year >> 8, year & 255, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}));
    }
    if (c(2) && !f2(23)) {
        if (names_ && names_->version >= 1) {
            if (names_->count48 != -2) {
                Bytes p(3, 0);
                // A null text gives n = 0, so the insertion below copies an empty range.
                const size_t n = textLength(names_->text40, names_->count48);
                p.insert(p.end(), names_->text40, names_->text40 + n);
                p.push_back(0);
                remote("JS", p);
            }
            // value68 is -1 for a version 1 record, which therefore skips this command.
            if (c(13) && names_->text56 && names_->count64 > 0 && names_->value68 >= 0) {
                Bytes p = {0x00, static_cast<uint8_t>(names_->value68 & 255)};
                le32(p, names_->value72);
                const size_t n = textLength(names_->text56, names_->count64);
                p.insert(p.end(), names_->text56, names_->text56 + n);
                remote("JH", p);
            }
            if (a(15)) {
                Bytes p(3, 0);
                const size_t n = textLength(names_->text24, names_->count32);
                p.insert(p.end(), names_->text24, names_->text24 + n);
                remote("JU", p);
            }
            if (c(18)) {
                auto padded = [](const char* text, size_t n, size_t width) {
                    Bytes p(width, ' ');
                    std::memcpy(p.data(), text, n);
                    return p;
                };
                const size_t n80 = textLength(names_->text80, names_->count88);
                // The count is tested against the field width before the copy, so n80 cannot
                // exceed the 40 bytes. A two-letter text is followed by 38 spaces.
                if (names_->text80 && static_cast<size_t>(std::max(names_->count88, 0)) <= 40) {
                    Bytes p = {0x00, 0x01};
                    Bytes t = padded(names_->text80, n80, 40);
                    p.insert(p.end(), t.begin(), t.end());
                    remote("HD", p);
                }
                const size_t n96 = textLength(names_->text96, names_->count104);
                if (names_->text96 && static_cast<size_t>(std::max(names_->count104, 0)) <= 10) {
                    Bytes p = {0x00, 0x02};
                    Bytes t = padded(names_->text96, n96, 10);
                    p.insert(p.end(), t.begin(), t.end());
                    remote("HD", p);
                }
            }
        } else if (!names_) {
            // Without a name record the command is still sent, with zeros in place of the text.
            remote("JS", Bytes(4, 0));
            if (a(15))
                remote("JU", Bytes(3, 0));
        }
    }
    if (c(18) && names_ && names_->version >= 4 && names_->text112 && names_->count120 >= 1 &&
        names_->count120 <= 10) {
        Bytes p = {0x00, 0x04};
        Bytes t(10, ' ');
        const size_t n = textLength(names_->text112, names_->count120);
        std::memcpy(t.data(), names_->text112, n);
        p.insert(p.end(), t.begin(), t.end());
        remote("HD", p);
    }
    if (c(15) && !c(11) && !c(12))
        remote("MI", cmd({0x00, 0x01, item(10002), item(20000)}));
    if (!a(15))
        remote("PM", cmd({0x00, 0x00}));
    remote("EX", cmd({0x00, 0x00, 0x00, 0x00, 0x2D, 0x01}));
    if (b(10)) {
        int n = -1;
        // The first match wins: f2(12) takes precedence over f2(22), and both over c(11) and
        // c(12). If none holds, no "DP" is sent.
        if (f2(12))
            n = 1;
        else if (f2(22))
            n = 2;
        else if (c(11) || c(12))
            n = 0;
        if (n >= 0)
            remote("DP", cmd({0x00, n}));
    }
    if (b(15)) {
        Bytes p = {0x00};
        le16(p, job_.copies);
        p.push_back(0);
        p.push_back(0);
        remote("DN", p);
    }
    if (b(6))
        remote("PN", cmd({0x00, 0x01}));
    if (a(3))
        remote("CB", cmd({0x00, 0x00}));
    if (b(3))
        remote("IR", cmd({0x00, f2(0) ? 1 : 3}));

    // Fields that are not filled in below stay FF and count in the checksum as such.
    Bytes sn(24, 0xFF);
    auto set16 = [&](size_t at, int64_t v) {
        sn[at] = static_cast<uint8_t>(v & 255);
        sn[at + 1] = static_cast<uint8_t>((v >> 8) & 255);
    };
    // Paper sizes are converted at 254 units per inch and rounded up: a width of 2976 at 360 per
    // inch is 2099.7, written as 2100.
    set16(2, ceilDiv((int64_t{option_.offset12} + option_.offset8 + job_.paperWidth) * 254, job_.imageXRes));
    if (pageKind(option_.printKind))
        set16(4, ceilDiv(int64_t{job_.paperLength} * 254, job_.imageYRes));
    set16(6, item(10002));
    if (option_.value36 != 0)
        sn[16] = static_cast<uint8_t>(std::abs(option_.value40));
    // The sum covers the first 22 bytes and must be taken after the other fields are set. Its
    // maximum, 22 * 255 = 5610, fits the two bytes it is stored in.
    int sum = 0;
    for (int i = 0; i < 22; ++i)
        sum += sn[i];
    set16(22, sum);
    Bytes p = {0x00, static_cast<uint8_t>(item(12600))};
    p.insert(p.end(), sn.begin(), sn.end());
    remote("SN", p);

    for (const auto& [x, y] : mode_.UsPairs())
        remote("US", cmd({0x00, x, y}));
    if (a(4))
        remote("NS", cmd({0x00, job_.mediaId == 2 ? 1 : 0}));
    if (a(5))
        remote("EX", cmd({0x00, 0x00, 0x00, 0x00, 0x05, f2(0) ? 1 : f2(26) ? 2 : 0}));
    if (a(14) || b(12)) {
        if (item(12210) != -1 && item(12211) != -1)
            remote("FP", cmd({0x00, item(12210), item(12211)}));
        else if (f2(10) || f2(16))
            remote("FP", cmd({0x00, 0xB0, 0xFF}));
        else
            remote("FP", cmd({0x00, 0x00, 0x00}));
    }
    const auto& ex = mode_.ExValues();
    if (!ex.empty()) {
        Bytes q = cmd({0x00, 0x00, 0x00, 0x00, 0x1A});
        // The command always carries eight values: missing ones are sent as 0 and those beyond the
        // eighth are dropped.
        for (int i = 0; i < 8; ++i)
            q.push_back(static_cast<uint8_t>(i < static_cast<int>(ex.size()) ? ex[i] : 0));
        remote("EX", q);
    }
    if (b(8))
        for (const auto& [code, value] : mode_.DrPairs()) {
            // Adjustments are added to a copy, so the settings stay unchanged. For a value of 300
            // with w22 = 2 under flag 4 the result is 500.
            int v = value;
            if (adjustment_) {
                const uint32_t fl = adjustment_->flags;
                if (((code == 0 && !a(15)) || (code == 0x40 && a(15))) && (fl & 4) &&
                    adjustment_->version >= 1)
                    v += adjustment_->w22 * 100;
                if (code == 1 && (fl & 0x40))
                    v += adjustment_->w32;
                if (code == 0x42 && (fl & 0x200) && adjustment_->version >= 2)
                    v += adjustment_->w38;
            }
            Bytes q = {0x00, static_cast<uint8_t>(code)};
            le16(q, v);
            remote("DR", q);
        }
    if (item(12102) != -1)
        remote("IK", cmd({0x00, item(12102)}));
    else if (a(15))
        remote("IK", cmd({0x00, b(9) ? 1 : 0}));
    if (a(15) && a(5)) {
        remote("EX", cmd({0x00, 0x00, 0x00, 0x00, 0x14, f2(6) && !f2(10) && !f2(16) ? 1 : 0}));
        remote("AC", cmd({0x00, f2(5) ? 1 : f2(6) ? 2 : 0}));
        remote("AC", cmd({0x00, f2(0) && f2(11) ? 0x41 : 0x40}));
    }
    if (a(15)) {
        int n = item(10003) == -1 ? 1 : item(10003);
        if (adjustment_ && (adjustment_->flags & 8))
            n = std::min<int>(adjustment_->w24, 255);
        remote("PH", cmd({0x00, n}));
    }
    if (a(8)) {
        if (!f2(3))
            remote("PC", cmd({0x00, 0x00}));
        remote("MT", cmd({0x00, 0x00, item(10004) == -1 ? 0 : item(10004)}));
    } else if (c(5)) {
        remote("PC", cmd({0x00, f2(3) ? 1 : 0}));
    }
    if (c(4))
        remote("EX", cmd({0x00, 0x00, 0x00, 0x00, 0x17,
                          job_.exValue == 1 || job_.exValue == 2 ? job_.exValue : 0}));
    if (a(8) || a(9)) {
        // A paper code missing from the table is sent as FF FF.
        int e = 0xFF, f = 0xFF;
        for (const MediaPair& m : kMediaTable)
            if (m.code == job_.paperCode) {
                e = m.e;
                f = m.f;
            }
        int64_t w = job_.paperWidth, l = job_.paperLength;
        // The sizes are brought to 360 per inch: 5952 at 720 becomes 2976, and a size at 180 is
        // doubled. Other resolutions pass unchanged.
        if (job_.imageXRes == 180) {
            w *= 2;
            l *= 2;
        } else if (job_.imageXRes == 720) {
            w /= 2;
            l /= 2;
        }
        Bytes q = {0x00, 0x00, static_cast<uint8_t>(e), static_cast<uint8_t>(f)};
        le16(q, static_cast<int>(w));
        le16(q, static_cast<int>(l));
        remote("MS", q);
    }
    if (f2(2) && job_.copies > 1)
        remote("CS", cmd({0x00, 0x00}));
    if (!a(15) && f2(0) && f2(5) && job_.colourOffset && job_.colourOffset->kind == 1) {
        const int u = unitResolution();
        // Resolutions outside these four give -1, and then neither "CO" command is sent.
        const int r = u == 360 ? 0 : u == 720 ? 1 : u == 1440 ? 2 : u == 2880 ? 3 : -1;
        // At 540 the scale is 57600 / imageYRes rounded up, 160 for 360. The constructor has made
        // sure that the divisor is at least 1.
        const int64_t v = job_.printYRes == 540 ? (job_.imageYRes + 57599) / job_.imageYRes : vScale();
        const int kind2 = job_.colourOffset->subKind;
        if (r >= 0 && kind2 >= 1 && kind2 <= 3) {
            const int64_t av = int64_t{job_.colourOffset->first} * v / 10;
            const int64_t bv = int64_t{job_.colourOffset->second} * v / 10;
            // subKind 1 selects 1 and 0, subKind 2 selects 0 and 0, and subKind 3 selects 1 and 2.
            // The two commands differ in this selector and in the offset they carry.
            const int firstSel = kind2 == 2 ? 0 : 1;
            const int secondSel = kind2 == 3 ? 2 : 0;
            Bytes q1 = {0x00, 0x00, static_cast<uint8_t>(firstSel), static_cast<uint8_t>(r)};
            le32(q1, av);
            remote("CO", q1);
            Bytes q2 = {0x00, 0x00, static_cast<uint8_t>(secondSel), static_cast<uint8_t>(r)};
            le32(q2, bv);
            remote("CO", q2);
        }
    }
    if (option_.remote24 >= 1 && option_.remote24 <= 3)
        remote("EX", cmd({0x00, 0x00, 0x00, 0x00, 0x25, 3 - option_.remote24}));
    if (option_.remote25 == 1)
        remote("BB", cmd({0x00, 0x01, 0x00, 0x00, 0x00}));
    else if (option_.remote25 == 2)
        remote("BB", cmd({0x00, 0x00, 0x00, 0x01, 0x00}));
    if (option_.startDistance != 0) {
        if (option_.startDistance == 3 && option_.buttonValue >= 1 && option_.buttonValue <= 255)
            remote("BC", cmd({0x00, 0x00, option_.buttonValue, 0x00}));
        remote("BC", cmd({0x00, 0x01, 0x00, 0x00}));
    }
    // The caller's bytes are sent unchanged while remote mode is still open, so they must be
    // complete remote commands themselves.
    if (job_.remoteBlock && job_.remoteBlock->bytes && job_.remoteBlock->length > 0)
        out_.Append(job_.remoteBlock->bytes, static_cast<size_t>(job_.remoteBlock->length));
    put(cmd({0x1B, 0x00, 0x00, 0x00}));
}

void CommandWriter::pageStart(bool pageFlag, int trimmed) {
    const int64_t v = vScale(), h = hScale();
    const int extra = pageKind(option_.printKind) ? option_.offset16 : 0;
    Bytes b = cmd({0x1B, 0x28, 0x43, 0x04, 0x00});
    // The trimmed lines are subtracted after scaling, so they count in output lines: length 4209
    // with v = 20 gives 8418, less 300 is 8118. The paper size and the bottom margin below are
    // reduced equally, which keeps the three consistent.
    le32(b, (int64_t{job_.paperLength} + extra) * v / 10 - trimmed);
    put(b);
    if (a(12)) {
        const int extra2 = option_.printKind == 1 ? option_.offset16 : 0;
        Bytes s = cmd({0x1B, 0x28, 0x53, 0x08, 0x00});
        le32(s, (int64_t{option_.offset12} + option_.offset8 + job_.paperWidth) * h / 10);
        le32(s, (int64_t{job_.paperLength} + extra2) * v / 10 - trimmed);
        put(s);
    }
    const int p = f2(4) ? job_.printableWidthAlt : job_.printableWidth;
    Bytes l = cmd({0x1B, 0x28, 0x6C, 0x04, 0x00});
    // The printable area is centred on the paper and then shifted: width 3060 with 2880 printable
    // leaves 90 on the left before offset8 is added.
    le32(l, ((int64_t{job_.paperWidth} - p) / 2 + option_.offset8) * h / 10);
    put(l);
    const int q = f2(4) ? job_.printableLengthAlt : job_.printableLength;
    Bytes m = cmd({0x1B, 0x28, 0x63, 0x08, 0x00});
    le32(m, -int64_t{item(11010)});
    le32(m, (int64_t{job_.bottomDistance} + q) * v / 10 + item(11011) - trimmed);
    put(m);
    if (c(17))
        colourCommands();
    if (f2(27) && f2(9) && (f2(1) || pageFlag)) {
        out_.EndPacket(13);
        put(cmd({0x1B, 0x28, 0x6A, 0x01, 0x00, 0x01}));
        out_.EndPacket(14);
    }
}

// Feeds item 12101 in steps that fit one byte: 600 gives two feeds of 255 and one of 90. The
// spacing is set to 3C afterwards. A missing item gives six feeds at the spacing in force.
void CommandWriter::lineFeedRun() {
    const int s = item(12101);
    if (s < 0) {
        put(Bytes(6, 0x0A));
    } else if (s >= 256) {
        put(cmd({0x1B, 0x2B, 0xFF}));
        put(Bytes(static_cast<size_t>(s / 255), 0x0A));
        if (s % 255)
            put(cmd({0x1B, 0x2B, s % 255, 0x0A}));
        put(cmd({0x1B, 0x2B, 0x3C}));
    } else {
        put(cmd({0x1B, 0x2B, s, 0x0A, 0x1B, 0x2B, 0x3C}));
    }
}

// Each way through brackets its commands with EndPacket(3) and EndPacket(4). An abandoned page
// leaves early in two cases and is otherwise closed like a finished one.
void CommandWriter::pageEnd(bool pageFlag) {
    if (page_.abandoned) {
        if (a(15)) {
            out_.EndPacket(3);
            if (a(5)) {
                put(cmd({0x1B, 0x40}));
                remoteEntry();
                remote("AC", cmd({0x00, 0x41}));
                put(cmd({0x1B, 0x00, 0x00, 0x00}));
            }
            put(cmd({0x0C}));
            out_.EndPacket(4);
            return;
        }
        if (a(5) && a(14) && f2(0)) {
            out_.EndPacket(3);
            lineFeedRun();
            out_.EndPacket(4);
            return;
        }
    }
    out_.EndPacket(3);
    if (a(15)) {
        if (job_.mediaCode == 7 && f2(9) && page_.linesDrawn == 0)
            put(cmd({0x0A}));
        put(cmd({0x0C}));
        const int64_t l = vScale() * job_.printableLength / 10;
        if (f2(0) && f2(9) && !f2(11) && !page_.fill && l > 0) {
            // n is the number of whole pages not covered by drawn lines: with l 1000, page count 3
            // and 1500 lines drawn, (3000 - 1500) / 1000 = 1 extra feed. If nothing was drawn n
            // equals the page count, and the first is skipped because the 0C above has already
            // ejected that page.
            const int64_t n = (l * page_.pageCount - page_.linesDrawn) / l;
            for (int64_t i = 0; i < n; ++i)
                if (!(i == 0 && n == page_.pageCount))
                    put(cmd({0x0A, 0x0C}));
        }
    } else {
        if (pageFlag)
            put(cmd({0x0C}));
        if (f2(2) && job_.copies > 1) {
            put(cmd({0x1B, 0x40}));
            remoteEntry();
            remote("CE", cmd({0x00}));
            put(cmd({0x1B, 0x00, 0x00, 0x00}));
            zeros(45);
            remoteEntry();
            Bytes q = {0x00};
            // The page just printed is the first copy, so three copies ask for two more.
            le16(q, job_.copies - 1);
            remote("CG", q);
            put(cmd({0x1B, 0x00, 0x00, 0x00}));
            zeros(24);
        }
    }
    out_.EndPacket(4);
}

void CommandWriter::jobEnd() {
    out_.EndPacket(1);
    put(cmd({0x1B, 0x40}));
    remoteEntry();
    // Answers the value sent in the header: 1 there is followed by 0 here, and 3 by 2.
    if (b(3))
        remote("IR", cmd({0x00, f2(0) ? 0 : 2}));
    if (b(10) && (f2(12) || f2(22))) {
        // The abandoned state is that of the last page whose values were set; a measuring pass
        // does not change it.
        if (f2(15) || page_.abandoned || f2(22)) {
            remote("DP", cmd({0x00, 0x00}));
            if (!f2(29))
                remote("LD", {});
        }
    } else if (!f2(29)) {
        remote("LD", {});
    }
    if (b(5) && !f2(23))
        remote("JE", cmd({0x00}));
    put(cmd({0x1B, 0x00, 0x00, 0x00}));
    if (b(13))
        zeros(3);
    out_.EndPacket(2);
    // The flush comes last so that the closing commands leave the buffer before BandJob releases
    // it.
    out_.Flush();
}

} // namespace bandout
