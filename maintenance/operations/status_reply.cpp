/*
 * Turns a printer's status reply into a UtStatusRecord. Parse resets the record, tries the binary
 * form and falls back to the text form; each parser goes through kFields and searches the reply
 * for that row's field. The order of fields in the reply therefore does not matter, and a missing
 * field keeps its reset value. The order of the table does matter: the ink row must stay ahead of
 * the warnings row, because warnings overwrite ink levels.
 */
#include "status_reply.h"

#include <cstring>

namespace {

enum class Value { FirstByte, Tc, Variant, Rc, Inks, Ignored, Warnings, Flag2F, Text08 };

// The parser's field table: binary code (0: text only) and text tag (null: binary only).
constexpr struct {
    int row;
    BYTE code;
    const char* tag;
    Value value;
    // Null for the rows whose case stores elsewhere than in a single int; only cases whose rows
    // all have a member may store through it.
    int UtStatusRecord::*field;
} kFields[] = {
    {1, 0x01, "ST:", Value::FirstByte, &UtStatusRecord::status},
    {2, 0x02, "ER:", Value::FirstByte, &UtStatusRecord::error},
    {3, 0x03, "TP:", Value::FirstByte, &UtStatusRecord::tp},
    {4, 0x0C, "TC:", Value::Tc, &UtStatusRecord::tc},
    {8, 0x1D, nullptr, Value::Variant, &UtStatusRecord::variant},
    {9, 0x0E, "RC:", Value::Rc, &UtStatusRecord::rc},
    {5, 0x0F, "INK:", Value::Inks, nullptr},
    {6, 0x00, "IQ:", Value::Ignored, nullptr},
    {7, 0x04, "WR:", Value::Warnings, nullptr},
    {10, 0x2F, nullptr, Value::Flag2F, &UtStatusRecord::field2F},
    {11, 0x08, nullptr, Value::Text08, nullptr},
};

// The two headers differ at the eighth character, "2" against the carriage return, so neither is
// found in place of the other.
constexpr char kReplyBinaryHeader[] = "@BDC ST2\r\n";
constexpr char kTextHeader[] = "@BDC ST\r\n";

// The position just after the header, sought at the start and after each ";"; -1 when absent.
int findHeader(const BYTE* data, int length, const char* header) {
    const int n = int(std::strlen(header));
    // Limits only where a header may start, since binary data after it can contain zero bytes. In
    // "MFG:X;@BDC ST2\r\n" the header starts at 6 and the result is 16.
    const int end = UtReplyTextEnd(data, length);
    for (int at = 0; at <= end; ++at) {
        if (at > 0 && data[at - 1] != ';')
            continue;
        if (length - at >= n && std::memcmp(data + at, header, size_t(n)) == 0)
            return at + n;
    }
    return -1;
}

int hexDigit(BYTE c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A hexadecimal number read over the whole value; characters that are no digit are skipped.
int hexNumber(const BYTE* p, int n) {
    // Unsigned, so that a long value drops its upper digits and keeps the last eight. "0A,1" reads
    // as 0xA1 because the comma is skipped.
    unsigned v = 0;
    for (int i = 0; i < n; ++i)
        if (hexDigit(p[i]) >= 0)
            v = v << 4 | unsigned(hexDigit(p[i]));
    return int(v);
}

bool is(BYTE c, char a) { return c == BYTE(a); }

// The letters become negative marks, which cannot collide with a level, as that is the byte
// itself.
int levelOf(BYTE level) {
    if (level == 0)
        return 0;
    if (is(level, 'r') || is(level, 'w'))
        return -3;
    if (is(level, 'n'))
        return -2;
    return level;
}

// A zero in either byte wins over the letters, and r or w wins over n. Without any of them the
// second byte is dropped: 0x50 followed by 0x31 gives 0x50.
int levelOf(BYTE level, BYTE next) {
    if (level == 0 || next == 0)
        return 0;
    if (is(level, 'w') || is(level, 'r') || is(next, 'w') || is(next, 'r'))
        return -3;
    if (is(level, 'n') || is(next, 'n'))
        return -2;
    return level;
}

// 0xFF marks a free slot, as reset() leaves them. Once all slots are taken, further codes are
// dropped.
void storeWarning(UtStatusRecord& r, BYTE code) {
    for (BYTE& w : r.warnings)
        if (w == 0xFF) {
            w = code;
            return;
        }
}

} // namespace

int UtReplyTextEnd(const BYTE* data, int length) {
    for (int i = 0; i < length; ++i)
        if (data[i] == 0 || data[i] == 0x0C)
            return i;
    return length;
}

void CStatusReply::reset() {
    record_.form = -1;
    record_.status = -1;
    record_.error = 0;
    for (auto& i : record_.inks)
        i = UtInkEntry{};
    record_.tp = -1;
    record_.tc = 0;
    record_.variant = -1;
    record_.rc = 0;
    record_.warning20 = 0;
    std::memset(record_.warnings, 0xFF, sizeof record_.warnings);
    record_.field2F = 0;
}

// The result tells that a header was found, not that any field was. A binary header rules out the
// text form even if its list is cut short.
int CStatusReply::Parse(const BYTE* data, int length) {
    reset();
    if (!data || length <= 0)
        return 0;
    if (parseBinary(data, length))
        return 1;
    return parseText(data, length) ? 1 : 0;
}

bool CStatusReply::parseBinary(const BYTE* data, int length) {
    const int at = findHeader(data, length, kReplyBinaryHeader);
    if (at < 0)
        return false;
    record_.form = 1;
    if (length - at < 2)
        return true;
    // The list length is little-endian: 2A 01 is 298. Using the smaller of it and the bytes
    // received lets a truncated reply be read as far as it goes.
    const int listLength = data[at] | data[at + 1] << 8;
    const BYTE* list = data + at + 2;
    const int there = length - at - 2;
    const int end = listLength < there ? listLength : there;
    for (const auto& f : kFields) {
        if (f.code == 0 || f.code > 0x7F)
            continue;
        // The first field of the row's code, whole inside the bytes received.
        const BYTE* v = nullptr;
        int n = 0;
        // Each field is a code, a length byte and the value, so the step is 2 plus the length. In
        // 01 01 04 02 01 00 the status 4 is at offset 0 and the error 0 at offset 3.
        for (int off = 0; off + 2 <= end; off += 2 + list[off + 1]) {
            if (list[off] != f.code)
                continue;
            if (off + 2 + list[off + 1] <= end) {
                v = list + off + 2;
                n = list[off + 1];
            }
            break;
        }
        // An empty value counts as absent, which is what allows the cases below to read v[0].
        if (!v || n == 0)
            continue;
        UtStatusRecord& r = record_;
        switch (f.value) {
        case Value::FirstByte:
        case Value::Variant:
            r.*f.field = v[0];
            break;
        case Value::Tc:
            if (n == 2)
                r.tc = v[0] | v[1] << 8;
            break;
        case Value::Rc: {
            unsigned value = 0;
            // Big-endian, unlike the tc value above, and limited to four bytes to fit the int: 01
            // 02 gives 258.
            for (int k = 0; k < n && k < 4; ++k)
                value = value << 8 | v[k];
            r.rc = int(value);
            break;
        }
        case Value::Inks: {
            // The first byte is the size of one entry. A zero must be refused, as the loop below
            // would not advance.
            const int size = v[0];
            if (size == 0)
                break;
            int stored = 0;
            // With size 3 and n 7 the entries start at 1 and 4. An entry that is cut off is not
            // read.
            for (int off = 1; stored < 10 && off + size <= n && off < n - 1; off += size) {
                const BYTE* e = v + off;
                UtInkEntry& ink = r.inks[stored++];
                ink.colour = e[0];
                ink.state = size >= 2 ? e[1] : 0;
                if (size >= 3)
                    ink.level = size == 3 ? levelOf(e[2]) : levelOf(e[2], e[3]);
            }
            break;
        }
        case Value::Warnings:
            for (int k = 0; k < n && k < 32; ++k) {
                r.warnings[k] = v[k];
                if (v[k] == 0x20)
                    r.warning20 = 1;
                // Here the code gives the ink slot directly: 0x13 marks inks[3]. The text form
                // uses a mapping table instead.
                if (v[k] >= 0x10 && v[k] <= 0x19)
                    r.inks[v[k] - 0x10].level = -1;
            }
            break;
        case Value::Flag2F:
            r.field2F = 1;
            break;
        case Value::Text08: {
            char text[256] = {};
            // Copying at most 255 bytes into the zeroed array leaves the text terminated.
            std::memcpy(text, v, size_t(n < 255 ? n : 255));
            WCHAR* wide = UtAnsiToWide(text);
            r.text08.Adopt(wide);
            break;
        }
        case Value::Ignored:
            break;
        }
    }
    return true;
}

bool CStatusReply::parseText(const BYTE* data, int length) {
    const int at = findHeader(data, length, kTextHeader);
    if (at < 0)
        return false;
    record_.form = 0;
    const int end = UtReplyTextEnd(data, length) > at ? UtReplyTextEnd(data, length) : at;
    for (const auto& f : kFields) {
        if (!f.tag)
            continue;
        const int tagLength = int(std::strlen(f.tag));
        // The tag at the start of the text or after a ";"; its value runs to the next ";".
        const BYTE* v = nullptr;
        int n = 0;
        for (int p = at; p + tagLength <= end; ++p) {
            // Skips a tag that appears inside another value, as it would not follow a separator.
            if (p > at && data[p - 1] != ';')
                continue;
            if (std::memcmp(data + p, f.tag, size_t(tagLength)) != 0)
                continue;
            v = data + p + tagLength;
            while (v + n < data + end && v[n] != ';')
                ++n;
            break;
        }
        if (!v || n == 0)
            continue;
        UtStatusRecord& r = record_;
        switch (f.value) {
        case Value::FirstByte:
        case Value::Rc:
            // The whole value is read as hexadecimal, so "ST:0A" gives 10.
            r.*f.field = hexNumber(v, n);
            break;
        case Value::Tc:
            // Only a value of exactly four characters counts: "TC:0102" gives 258.
            r.tc = n == 4 ? hexNumber(v, n) : 0;
            break;
        case Value::Inks: {
            int stored = 0;
            // Entries lie five characters apart and only the first character of each is read:
            // "1abc,2" stores the digits 1 and 2. A missing comma ends the list.
            for (int p = 0; p < n && stored < 10; p += 5) {
                const int digit = hexDigit(v[p]);
                r.inks[stored++] = UtInkEntry{digit < 0 ? 0 : digit, -1, 64};
                if (p + 4 >= n || v[p + 4] != ',')
                    break;
            }
            break;
        }
        case Value::Warnings: {
            // Several codes share a slot: 0x10 and 0x18 both mark inks[0], while 0x11, 0x17 and
            // 0x19 mark inks[1].
            static constexpr int kLevelOf[] = {0, 1, 2, 3, 4, 5, 6, 1, 0, 1}; // codes 0x10 to 0x19
            // Codes are two digits and a comma: "10,16" gives 0x10 and 0x16, marking slots 0 and
            // 6. A lone digit at the end is not read.
            for (int p = 0; p + 1 < n + 1 && p + 2 <= n; p += 3) {
                if (hexDigit(v[p]) < 0 || hexDigit(v[p + 1]) < 0)
                    break;
                const BYTE code = BYTE(hexDigit(v[p]) << 4 | hexDigit(v[p + 1]));
                storeWarning(r, code);
                if (code >= 0x10 && code <= 0x19)
                    r.inks[kLevelOf[code - 0x10]].level = -1;
                if (p + 2 < n && v[p + 2] != ',')
                    break;
            }
            break;
        }
        // Apart from Ignored, these rows have no tag and were passed over at the top of the loop.
        case Value::Ignored:
        case Value::Variant:
        case Value::Flag2F:
        case Value::Text08:
            break;
        }
    }
    return true;
}
