#include "status_reply.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr char kBinaryHeader[] = "@BDC ST2";
constexpr char kTextHeader[] = "@BDC ST";
constexpr BYTE kFormFeed = 0x0C;

int hexDigit(BYTE c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

BYTE upper(BYTE c) {
    return (c >= 'a' && c <= 'z') ? BYTE(c - 'a' + 'A') : c;
}

// A counted byte list of n entries; null when memory runs out.
std::unique_ptr<BYTE[]> newByteList(LONG n) {
    std::unique_ptr<BYTE[]> list(new (std::nothrow) BYTE[n + 1]());
    if (list)
        list[0] = BYTE(n);
    return list;
}

std::unique_ptr<LONG[]> newIntList(LONG n) {
    std::unique_ptr<LONG[]> list(new (std::nothrow) LONG[n + 1]());
    if (list)
        list[0] = n;
    return list;
}

// Frees the field's earlier block before the new one is built, so a failed allocation leaves null.
template <class T> bool refill(std::unique_ptr<T[]>& field, std::unique_ptr<T[]> (*make)(LONG), LONG n) {
    field.reset();
    field = make(n);
    return field != nullptr;
}

bool copyList(std::unique_ptr<BYTE[]>& field, const BYTE* data, LONG d) {
    if (!refill(field, newByteList, d))
        return false;
    if (d > 0)
        std::memcpy(field.get() + 1, data, size_t(d));
    return true;
}

// A level byte or a marker letter of an ink entry, into its level and state bits.
void inkState(BYTE marker, BYTE* level, LONG* flags) {
    switch (marker) {
    case 'r':
        *level = 255, *flags = kInkStateRefill;
        break;
    case 'w':
        *level = 255, *flags = kInkStateWarning;
        break;
    case 'n':
        *level = 255, *flags = kInkStateNotAvailable;
        break;
    case 'g':
    case 'i':
        *level = 255, *flags = kInkStateCartridge;
        break;
    default:
        *level = marker > 100 ? 100 : marker;
        *flags = kInkStateLevel;
        break;
    }
}

// The least data length a record needs before its handler reads it.
LONG minimumDataLength(BYTE type) {
    switch (type) {
    case 1:
    case 2:
    case 24:
    case 28:
    case 29:
        return 1;
    case 6:
        return 2;
    case 15:
        return 1;
    case 40:
        return 4;
    default:
        return 0;
    }
}

} // namespace

bool CStatusReply::SetReply(const void* data, LONG n) {
    reply_.reset();
    replyLength_ = 0;
    bodyOffset_ = -1;
    bodyLength_ = 0;
    if (n < 0)
        return false;
    reply_.reset(new (std::nothrow) BYTE[size_t(n) + 1]());
    if (!reply_)
        return false;
    if (n > 0 && data)
        std::memcpy(reply_.get(), data, size_t(n));
    replyLength_ = n;
    return true;
}

void CStatusReply::SetLayout(const StatusLayout* layout) {
    layout_.reset();
    if (layout)
        layout_.reset(new (std::nothrow) StatusLayout(*layout));
}

LONG CStatusReply::ParseReply() {
    const BYTE* r = reply_.get();
    const LONG n = replyLength_;
    if (!r || n <= 0)
        return -1;
    if (n >= 8 && std::memcmp(r, kBinaryHeader, 8) == 0)
        replyKind_ = 1;
    else if (n >= 7 && std::memcmp(r, kTextHeader, 7) == 0)
        replyKind_ = 0;
    else
        return -1;
    reply_[size_t(n)] = 0;

    const void* cr = std::memchr(r, 0x0D, size_t(n));
    if (!cr)
        return -1;
    const LONG start = LONG(static_cast<const BYTE*>(cr) - r) + 2;
    if (start > n) {
        bodyOffset_ = -1;
        return -1;
    }
    bodyOffset_ = start;
    bodyLength_ = n - start;
    return replyKind_ == 1 ? ParseBinaryReply() : ParseTextReply();
}

LONG CStatusReply::finishParse() {
    if (!stPresent || (stValue == 0 && !erPresent))
        return -1;
    if (!wrPresent)
        wrCodes.reset();
    if (!iqPresent)
        iqLevels.reset();
    if (!inkPresent)
        inkCodes.reset();
    if (!ppPresent)
        ppFirst = ppSecond = 255;
    if (!cdPresent)
        cdLast = 0;
    return 0;
}

// Checks every record up to the reply's own length before any of them is used: a reply whose length
// runs past what was received, or whose records run past that length or are too short for their
// fields, is refused as a whole.
bool CStatusReply::checkBinaryRecords(LONG limit) const {
    const BYTE* b = body();
    for (LONG at = 2; at < limit;) {
        if (at + 2 > limit)
            return false;
        const BYTE type = b[at];
        const LONG d = b[at + 1];
        if (at + 2 + d > limit)
            return false;
        if (d < minimumDataLength(type))
            return false;
        // Entries of record 15 carry the ink code and the level byte; shorter entries cannot be read.
        if (type == 15 && b[at + 2] < 3)
            return false;
        at += d + 2;
    }
    return true;
}

LONG CStatusReply::ParseBinaryReply() {
    cursor_ = 0;
    if (bodyOffset_ < 0 || bodyLength_ < 2)
        return -1;
    const BYTE* b = body();
    const LONG limit = LONG(b[0]) | (LONG(b[1]) << 8);
    if (limit == 0 || limit > bodyLength_)
        return -1;
    if (!checkBinaryRecords(limit))
        return -1;
    for (cursor_ = 2; cursor_ < limit;) {
        const BYTE type = b[cursor_];
        const LONG d = b[cursor_ + 1];
        if (!handleBinaryRecord(type, b + cursor_ + 2, d))
            return -1;
        cursor_ += d + 2;
    }
    return finishParse();
}

bool CStatusReply::handleBinaryRecord(BYTE type, const BYTE* data, LONG d) {
    switch (type) {
    case 1:
        stPresent = 1, stValue = data[0];
        return true;
    case 2:
        erPresent = 1, erValue = data[0];
        return true;
    case 4:
        wrPresent = 1;
        return copyList(wrCodes, data, d);
    case 6:
        ppPresent = 1, ppFirst = data[0], ppSecond = data[1];
        return true;
    case 10:
        // A kind-3 record without its ten bytes carries no CD value.
        if (d >= 10 && data[0] == 3)
            cdPresent = 1, cdLast = data[9];
        return true;
    case 11: {
        const StatusLayout* layout = layout_.get();
        const uint64_t n = layout ? uint64_t(layout->inkSlots) * layout->idRows : 0;
        if (!layout || n + 1 > uint64_t(d)) {
            aiPresent = 0;
            return true;
        }
        aiPresent = 1;
        return copyList(aiIds, data + 1, LONG(n));
    }
    case 14:
        rcPresent = 1;
        return copyList(rcList, data, d);
    case 15: {
        inkPresent = 1, iqPresent = 1;
        const LONG e = data[0];
        const LONG count = (d - 1) / e;
        if (!refill(inkCodes, newIntList, count) || !refill(iqLevels, newByteList, count) ||
            !refill(iqFlags, newIntList, count))
            return false;
        for (LONG i = 1; i <= count; ++i) {
            const BYTE* entry = data + 1 + (i - 1) * e;
            inkCodes[i] = (LONG(entry[0]) << 8) | entry[1];
            inkState(entry[2], &iqLevels[i], &iqFlags[i]);
        }
        return true;
    }
    case 18:
        sbPresent = 1;
        sbText.reset();
        sbText.reset(new (std::nothrow) char[size_t(d) + 4]());
        if (!sbText)
            return false;
        std::memcpy(sbText.get(), "SB:", 3);
        std::memcpy(sbText.get() + 3, data, size_t(d));
        sbSize = DWORD(d + 4);
        return true;
    case 21:
        record21Present = 1;
        return copyList(record21List, data, d);
    case 27:
        record27Present = 1;
        return copyList(record27List, data, d);
    case 36:
        record36Present = 1;
        return copyList(record36List, data, d);
    case 41:
        record41Present = 1;
        return copyList(record41List, data, d);
    case 42:
        record42Present = 1;
        return copyList(record42List, data, d);
    case 24:
        record24Present = 1, record24Value = data[0];
        return true;
    case 28:
        record28Present = 1, record28Value = data[0];
        return true;
    case 29:
        record29Present = 1, record29Value = data[0];
        return true;
    case 31:
        record31Present = 1;
        record31Text.reset();
        record31Text.reset(new (std::nothrow) char[size_t(d) + 1]());
        if (!record31Text)
            return false;
        std::memcpy(record31Text.get(), data, size_t(d));
        record31Size = DWORD(d + 1);
        return true;
    case 32:
        record32Present = 1;
        record32Block.reset();
        record32Block.reset(new (std::nothrow) BYTE[size_t(d) + 2]());
        if (!record32Block)
            return false;
        std::memcpy(record32Block.get(), data - 2, size_t(d) + 2);
        return true;
    case 40:
        record40Present = 1;
        record40Value =
            DWORD(data[0]) | (DWORD(data[1]) << 8) | (DWORD(data[2]) << 16) | (DWORD(data[3]) << 24);
        return true;
    default:
        return true;
    }
}

LONG CStatusReply::FindBinaryRecord(BYTE type, LONG* dataLength) const {
    if (!reply_ || replyKind_ != 1 || bodyOffset_ < 0 || bodyLength_ < 2)
        return -1;
    const BYTE* b = body();
    const LONG limit = LONG(b[0]) | (LONG(b[1]) << 8);
    if (limit == 0 || limit > bodyLength_ || !checkBinaryRecords(limit))
        return -1;
    for (LONG at = 2; at < limit; at += b[at + 1] + 2) {
        if (b[at] == type) {
            if (dataLength)
                *dataLength = b[at + 1];
            return at;
        }
    }
    return -1;
}

// ---- text walk ----

bool CStatusReply::hexPair(LONG at, BYTE* out) const {
    if (at < 0 || at + 2 > bodyLength_)
        return false;
    const int hi = hexDigit(body()[at]);
    const int lo = hexDigit(body()[at + 1]);
    if (hi < 0 || lo < 0)
        return false;
    *out = BYTE(hi * 16 + lo);
    return true;
}

bool CStatusReply::hexWord(LONG at, WORD* out) const {
    BYTE hi, lo;
    if (!hexPair(at, &hi) || !hexPair(at + 2, &lo))
        return false;
    *out = WORD((hi << 8) | lo);
    return true;
}

bool CStatusReply::matchText(LONG at, const char* text, bool ignoreCase) const {
    const LONG len = LONG(std::strlen(text));
    if (at < 0 || at + len > bodyLength_)
        return false;
    for (LONG i = 0; i < len; ++i) {
        const BYTE c = body()[at + i];
        if ((ignoreCase ? upper(c) : c) != BYTE(text[i]))
            return false;
    }
    return true;
}

bool CStatusReply::takeSemicolon() {
    if (cursor_ >= bodyLength_ || body()[cursor_] != ';')
        return false;
    ++cursor_;
    return true;
}

// Characters other than ',' up to the field's ';', in entries of the given width; 0 without a ';'.
// A count beyond the 8-bit list count is refused (-1) rather than wrapped.
LONG CStatusReply::entryCount(LONG at, LONG width) const {
    if (at >= bodyLength_ || body()[at] == ';')
        return 0;
    LONG chars = 0;
    for (LONG i = at; i < bodyLength_; ++i) {
        const BYTE c = body()[i];
        if (c == ';') {
            const LONG count = chars / width;
            return count > 255 ? -1 : count;
        }
        if (c != ',')
            ++chars;
    }
    return 0;
}

bool CStatusReply::textST(BYTE* value, DWORD* present) {
    BYTE v;
    if (!hexPair(cursor_, &v))
        return false;
    *present = 1, *value = v;
    cursor_ += 2;
    return takeSemicolon();
}

bool CStatusReply::textWR() {
    wrPresent = 1;
    const LONG count = entryCount(cursor_, 2);
    if (count <= 0)
        return false;
    if (!refill(wrCodes, newByteList, count))
        return false;
    for (LONG i = 1; i <= count; ++i) {
        if (!hexPair(cursor_, &wrCodes[i]))
            return false;
        cursor_ += 2;
        if (cursor_ < bodyLength_ && body()[cursor_] == ',')
            ++cursor_;
    }
    return takeSemicolon();
}

bool CStatusReply::textIQ() {
    iqPresent = 1;
    const LONG count = entryCount(cursor_, 2);
    if (count <= 0)
        return false;
    if (!refill(iqLevels, newByteList, count) || !refill(iqFlags, newIntList, count))
        return false;
    for (LONG i = 1; i <= count; ++i, cursor_ += 2) {
        BYTE v;
        if (matchText(cursor_, "NA", true))
            iqLevels[i] = 255, iqFlags[i] = kInkStateNotAvailable;
        else if (matchText(cursor_, "RE", true))
            iqLevels[i] = 255, iqFlags[i] = kInkStateRefill;
        else if (matchText(cursor_, "WE", true))
            iqLevels[i] = 255, iqFlags[i] = kInkStateWarning;
        else if (matchText(cursor_, "CI", true))
            iqLevels[i] = 255, iqFlags[i] = kInkStateCartridge;
        else if (hexPair(cursor_, &v))
            iqLevels[i] = v > 100 ? 100 : v, iqFlags[i] = kInkStateLevel;
        else
            return false;
    }
    return takeSemicolon();
}

bool CStatusReply::textPP() {
    ppFirst = ppSecond = 255;
    BYTE first, second;
    if (cursor_ >= bodyLength_ || body()[cursor_] == ';' || cursor_ + 4 > bodyLength_)
        return false;
    if (!hexPair(cursor_, &first) || !hexPair(cursor_ + 2, &second))
        return false;
    cursor_ += 4;
    if (cursor_ >= bodyLength_ || body()[cursor_] != ';')
        return false;
    if (first <= 2)
        ppFirst = first, ppSecond = second;
    ppPresent = 1;
    ++cursor_;
    return true;
}

bool CStatusReply::textCD() {
    static constexpr LONG kWidths[] = {2, 4, 2, 2, 4, 2, 2, 2, 1};
    bool ended = false;
    for (LONG column = 0; column < LONG(std::size(kWidths)) && !ended; ++column) {
        const LONG w = kWidths[column];
        if (cursor_ + w > bodyLength_)
            return false;
        if (w == 2) {
            BYTE v = 255;
            if (!matchText(cursor_, "NA", false) && !hexPair(cursor_, &v))
                return false;
            if (column == 7)
                cdLast = v;
        } else if (w == 4) {
            WORD v;
            if (!matchText(cursor_, "NAVL", false) && !hexWord(cursor_, &v))
                return false;
        }
        cursor_ += w;
        ended = cursor_ < bodyLength_ && body()[cursor_] == ';';
    }
    while (cursor_ < bodyLength_ && body()[cursor_] != ';')
        ++cursor_;
    if (cursor_ >= bodyLength_)
        return false;
    cdPresent = 1;
    ++cursor_;
    return true;
}

bool CStatusReply::textAI() {
    for (;;) {
        if (matchText(cursor_, "CW:", false)) {
            BYTE unused;
            if (!hexPair(cursor_ + 3, &unused))
                return false;
            cursor_ += 5;
            const LONG count = entryCount(cursor_, 2);
            if (count < 0)
                return false;
            std::unique_ptr<BYTE[]> ids = newByteList(count);
            if (!ids) {
                aiIds.reset();
                return false;
            }
            // The count runs to the field's ';'; the list itself ends at the next separator.
            LONG got = 0;
            while (got < count && cursor_ < bodyLength_ && body()[cursor_] != ',' && body()[cursor_] != ';') {
                BYTE v;
                if (matchText(cursor_, "NA", false))
                    v = 50;
                else if (!hexPair(cursor_, &v))
                    return false;
                ids[++got] = v;
                cursor_ += 2;
            }
            ids[0] = BYTE(got);
            aiIds = std::move(ids);
            aiPresent = 1;
        }
        while (cursor_ < bodyLength_ && body()[cursor_] != ',' && body()[cursor_] != ';')
            ++cursor_;
        if (cursor_ >= bodyLength_)
            return false;
        const BYTE separator = body()[cursor_++];
        if (separator == ';')
            return true;
    }
}

bool CStatusReply::textRC() {
    BYTE v;
    rcPresent = 1;
    if (!hexPair(cursor_, &v))
        return false;
    if (!refill(rcList, newByteList, 1))
        return false;
    rcList[1] = v;
    cursor_ += 2;
    return takeSemicolon();
}

bool CStatusReply::textINK() {
    inkPresent = 1;
    const LONG count = entryCount(cursor_, 4);
    if (count < 0)
        return false;
    if (!refill(inkCodes, newIntList, count))
        return false;
    for (LONG i = 1; i <= count; ++i) {
        WORD v;
        if (!hexWord(cursor_, &v))
            return false;
        inkCodes[i] = v;
        cursor_ += 4;
        if (cursor_ < bodyLength_ && body()[cursor_] == ',')
            ++cursor_;
    }
    return takeSemicolon();
}

bool CStatusReply::textSB() {
    sbPresent = 1;
    const LONG length = entryCount(cursor_, 1);
    if (length < 0)
        return false;
    sbText.reset();
    sbText.reset(new (std::nothrow) char[size_t(length) + 1]());
    if (!sbText)
        return false;
    std::memcpy(sbText.get(), body() + cursor_, size_t(length));
    sbSize = DWORD(length + 1);
    cursor_ += length;
    return takeSemicolon();
}

LONG CStatusReply::ParseTextReply() {
    if (bodyOffset_ < 0)
        return -1;
    cursor_ = 0;
    while (cursor_ < bodyLength_ && body()[cursor_] != kFormFeed) {
        bool ok = true;
        if (matchText(cursor_, "ST:", true))
            cursor_ += 3, ok = textST(&stValue, &stPresent);
        else if (matchText(cursor_, "ER:", true))
            cursor_ += 3, ok = textST(&erValue, &erPresent);
        else if (matchText(cursor_, "WR:", true))
            cursor_ += 3, ok = textWR();
        else if (matchText(cursor_, "IQ:", true))
            cursor_ += 3, ok = textIQ();
        else if (matchText(cursor_, "PP:", true))
            cursor_ += 3, ok = textPP();
        else if (matchText(cursor_, "CD:", true))
            cursor_ += 3, ok = textCD();
        else if (matchText(cursor_, "AI:", true))
            cursor_ += 3, ok = textAI();
        else if (matchText(cursor_, "RC:", true))
            cursor_ += 3, ok = textRC();
        else if (matchText(cursor_, "INK:", true))
            cursor_ += 4, ok = textINK();
        else if (matchText(cursor_, "SB:", true))
            ok = textSB();
        else
            ++cursor_;
        if (!ok)
            return -1;
    }
    return finishParse();
}
