#include "mode_table.h"

#include "ht_memory.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace halftone {

namespace {

using Fields = std::vector<std::string_view, HtSysAllocator<std::string_view>>;

constexpr int kMaxMethod = 11;
constexpr int kMaxDocIndex = 23;
constexpr int kMinFormat = 500;

// The text of the mode master table: 8-bit, ends at the resource end or at the first NUL or 0x1A.
class ModeMasterTable {
public:
    explicit ModeMasterTable(ByteView b) : p_(reinterpret_cast<const char*>(b.data())), end_(0) {
        while (end_ < b.size() && b.data()[end_] != 0 && b.data()[end_] != 0x1A)
            ++end_;
    }
    bool atEnd() const { return pos_ >= end_; }
    size_t pos() const { return pos_; }
    void seek(size_t pos) { pos_ = pos; }
    char peek() const { return atEnd() ? '\0' : p_[pos_]; }
    std::string_view rest() const { return std::string_view(p_ + pos_, end_ - pos_); }
    std::string_view slice(size_t from) const { return std::string_view(p_ + from, pos_ - from); }
    void advance() { ++pos_; }
    void toLineEnd() {
        while (!atEnd() && p_[pos_] != '\r' && p_[pos_] != '\n')
            ++pos_;
    }
    // Past a CR, an LF or a CR LF.
    void endLine() {
        if (!atEnd() && p_[pos_] == '\r')
            ++pos_;
        if (!atEnd() && p_[pos_] == '\n')
            ++pos_;
    }

private:
    const char* p_;
    size_t end_;
    size_t pos_ = 0;
};

bool isFieldEnd(char c) {
    return c == '\t' || c == '\r' || c == '\n' || c == ' ' || c == '@';
}

// The next field of the line, after the tabs and spaces in front of it; false, with the text at the
// character that ends the line (CR, LF, "@" or the end), when the line has no more fields.
bool HtTextReadToken(ModeMasterTable& text, std::string_view& field) {
    while (!text.atEnd() && (text.peek() == ' ' || text.peek() == '\t'))
        text.advance();
    if (text.atEnd() || isFieldEnd(text.peek()))
        return false;
    size_t start = text.pos();
    while (!text.atEnd() && !isFieldEnd(text.peek()))
        text.advance();
    field = text.slice(start);
    return true;
}

// Moves past the next line end; false when the text ends first.
bool HtTextSkipLine(ModeMasterTable& text) {
    if (text.atEnd())
        return false;
    text.toLineEnd();
    text.endLine();
    return true;
}

// A logical line: its fields, continued over physical lines that end in "@".
bool HtTextReadLogicalLine(ModeMasterTable& text, Fields& fields) {
    fields.clear();
    if (text.atEnd())
        return false;
    for (;;) {
        std::string_view field;
        if (HtTextReadToken(text, field)) {
            fields.push_back(field);
            continue;
        }
        if (text.atEnd())
            return true;
        if (text.peek() != '@') {
            text.endLine();
            return true;
        }
        text.toLineEnd();
        text.endLine();
        if (text.atEnd())
            return true;
    }
}

int32_t numberOf(std::string_view f) {
    size_t i = 0;
    bool negative = false;
    if (i < f.size() && f[i] == '-') {
        negative = true;
        ++i;
    }
    int64_t v = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i)
        if (v < 100000000000)
            v = v * 10 + (f[i] - '0');
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return static_cast<int32_t>(v);
}

std::string_view fieldAt(const Fields& f, long i) {
    return i >= 0 && static_cast<size_t>(i) < f.size() ? f[i] : std::string_view();
}

struct Columns {
    long inkSet, smb, bSmb, cSmb, mSmb, upper, lower, left, right, outBit, srcProf, htId, dither, extbl,
        vinfo, tmp, halftone;
};

long indexOf(const Fields& names, std::string_view a, std::string_view b = {}) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == a || (!b.empty() && names[i] == b))
            return static_cast<long>(i);
    return -1;
}

bool HtTableMapColumns(const Fields& names, Columns& c) {
    c.outBit = indexOf(names, "OUT_BIT");
    c.inkSet = indexOf(names, "ink_set");
    if (c.inkSet >= 0 && (c.outBit < 0 || c.inkSet != c.outBit + 1))
        return false;
    c.smb = indexOf(names, "SMB-ID", "SMB_ID");
    c.bSmb = indexOf(names, "bSMB-ID", "bSMB_ID");
    c.cSmb = indexOf(names, "cSMB-ID", "cSMB_ID");
    c.mSmb = indexOf(names, "mSMB-ID", "mSMB_ID");
    c.upper = indexOf(names, "upper");
    c.lower = indexOf(names, "lower");
    c.left = indexOf(names, "left");
    c.right = indexOf(names, "right");
    if (c.upper > 0) {
        long after = c.inkSet >= 0 ? c.inkSet : c.outBit;
        if (after < 0 || c.upper != after + 1 || c.lower != c.upper + 1 || c.left != c.lower + 1 ||
            c.right != c.left + 1 || c.smb < 0 || c.bSmb != c.smb + 1)
            return false;
    } else if (c.smb >= 0 || c.bSmb >= 0) {
        if (c.smb < 0 || c.bSmb != c.smb + 1)
            return false;
    } else if (c.cSmb < 0 || c.mSmb != c.cSmb + 1) {
        return false;
    }
    c.srcProf = indexOf(names, "srcProf-ID");
    c.htId = indexOf(names, "HT-ID");
    c.dither = indexOf(names, "ubec_dither");
    c.extbl = indexOf(names, "ubec_extbl");
    c.vinfo = indexOf(names, "ubec_vinfo");
    c.tmp = indexOf(names, "ubec_tmp");
    if (c.dither >= 0 &&
        (c.extbl != c.dither + 1 || c.vinfo != c.extbl + 1 || c.tmp != c.vinfo + 1 || c.htId != c.tmp + 1))
        return false;
    c.halftone = indexOf(names, "Halftone");
    return c.halftone >= 0;
}

struct KeyNames {
    std::string_view method, media, doc;
};

int32_t HtTableNamesFor(ModeMasterTable& text, const ModeKey& key, KeyNames& names) {
    Fields methods, media, docs, mono;
    if (!HtTextReadLogicalLine(text, methods) || !HtTextReadLogicalLine(text, media) ||
        !HtTextReadLogicalLine(text, docs) || !HtTextReadLogicalLine(text, mono))
        return HT_BAD_MODE_TABLE;
    if (key.method < 0 || key.method > kMaxMethod || key.media < 0 || key.docIndex < 0 ||
        key.docIndex > kMaxDocIndex)
        return HT_BAD_MODE_TABLE;
    names.method = fieldAt(methods, key.method);
    if (!media.empty() && media[0].starts_with("P")) {
        names.media = fieldAt(media, key.media);
    } else {
        int32_t base = numberOf(fieldAt(media, 0));
        names.media = key.media >= base ? fieldAt(media, 1L + key.media - base) : std::string_view();
    }
    names.doc = key.inkConfig != 0 ? fieldAt(docs, key.docIndex) : fieldAt(mono, 0);
    return HT_OK;
}

bool matchesKey(const Fields& row, long h, const KeyNames& names, const ModeKey& key) {
    return fieldAt(row, h) == names.method && fieldAt(row, h + 1) == names.media &&
           numberOf(fieldAt(row, h + 2)) == key.hRes && numberOf(fieldAt(row, h + 3)) == key.vRes &&
           fieldAt(row, h + 4) == names.doc && numberOf(fieldAt(row, h + 5)) == key.subType &&
           numberOf(fieldAt(row, h + 6)) == key.outBits;
}

using Rows = std::vector<Fields, HtSysAllocator<Fields>>;

// The first row that matches the key; 13 for a row without a "Halftone" field before it, 18 for none.
int32_t HtTableFindRow(const Rows& rows, const Columns& c, const KeyNames& names, const ModeKey& key,
                       const Fields*& found) {
    for (const Fields& f : rows) {
        if (static_cast<long>(f.size()) <= c.halftone)
            return HT_BAD_MODE_TABLE;
        if (matchesKey(f, c.halftone, names, key)) {
            found = &f;
            return HT_OK;
        }
    }
    return HT_NO_MODE;
}

bool copyText(std::string_view f, char (&out)[kRowTextMax + 1]) {
    if (f.size() > kRowTextMax)
        return false;
    std::memcpy(out, f.data(), f.size());
    out[f.size()] = '\0';
    return true;
}

int32_t HtTableReadRow(const Fields& f, const Columns& c, bool colour, ModeRow& row) {
    long i = 0;
    auto next = [&] { return numberOf(fieldAt(f, i++)); };
    row = ModeRow{};
    row.cmmId = next();
    i += 2;
    row.csMatId = next();
    row.srcProfId = c.srcProf >= 0 ? next() : -1;
    row.inkId = next();
    if (c.smb >= 0) {
        row.smbId = next();
        row.smbId2 = next();
    } else {
        int32_t cSmb = next(), mSmb = next();
        row.smbId = colour ? cSmb : mSmb;
        row.smbId2 = -1;
    }
    row.ditherId = row.extblId = row.vinfoId = row.tmpId = -1;
    if (c.dither >= 0) {
        row.ditherId = next();
        row.extblId = next();
        row.vinfoId = next();
        row.tmpId = next();
    }
    row.htId = next();
    if (row.htId == 0)
        row.htId = -1;
    i += 7;
    if (c.inkSet >= 0 && !copyText(fieldAt(f, i++), row.inkSetText))
        return HT_BAD_MODE_TABLE;
    if (c.smb >= 0)
        i += 4;
    i += 5;
    if (!copyText(fieldAt(f, i++), row.microText))
        return HT_BAD_MODE_TABLE;
    return HT_OK;
}

} // namespace

ModeKey HtModeKeyFrom(const HalftoneSourceDesc& s, const HalftoneOutputDesc& o) {
    ModeKey k{};
    k.subType = s.subType;
    k.media = s.media;
    k.docIndex = s.docType;
    if (o.inkConfig == 0 || s.colorMode == 4)
        k.docIndex = 0;
    if (k.docIndex == 2 || s.colorMode == 1)
        k.docIndex = 4;
    k.method = o.method;
    k.inkConfig = o.inkConfig;
    k.hRes = o.hRes;
    k.vRes = o.vRes;
    k.outBits = o.outBits;
    return k;
}

int32_t HtTableParse(ByteView bytes, const ModeKey& key, ModeRow& row) {
    ModeMasterTable text(bytes);
    size_t mark = text.rest().find("//");
    if (mark == std::string_view::npos)
        return HT_BAD_MODE_TABLE;
    text.seek(mark + 2);
    if (static_cast<unsigned char>(text.peek()) < '3')
        return HT_BAD_MODE_TABLE;
    Fields fields;
    size_t afterMark = text.pos();
    if (!HtTextReadLogicalLine(text, fields) || fields.empty() || numberOf(fields[0]) < kMinFormat)
        return HT_BAD_MODE_TABLE;
    // The format line is one physical line; re-read from the mark so that "@" cannot stretch it.
    text.seek(afterMark);
    if (!HtTextSkipLine(text) || !HtTextSkipLine(text))
        return HT_BAD_MODE_TABLE;
    Fields names;
    Columns columns{};
    if (!HtTextReadLogicalLine(text, names) || !HtTableMapColumns(names, columns))
        return HT_BAD_MODE_TABLE;

    Rows rows;
    for (;;) {
        if (text.atEnd())
            return HT_BAD_MODE_TABLE;
        if (text.peek() == '/') {
            HtTextSkipLine(text);
            break;
        }
        rows.emplace_back();
        HtTextReadLogicalLine(text, rows.back());
    }

    KeyNames keyNames;
    if (int32_t rc = HtTableNamesFor(text, key, keyNames))
        return rc;

    const Fields* found = nullptr;
    if (int32_t rc = HtTableFindRow(rows, columns, keyNames, key, found))
        return rc;
    if (int32_t rc = HtTableReadRow(*found, columns, key.inkConfig != 0, row))
        return rc;
    if (row.cmmId == 0 || row.csMatId != -1 || row.srcProfId != -1)
        return HT_NO_MODE;
    return HT_OK;
}

ModeRow* HtTableSelectMode(HtPool* pool, HtResContext* context, const ModeKey& key, int32_t* code) {
    if (!pool || !context) {
        *code = HT_MISSING;
        return nullptr;
    }
    ByteView text = HtResLoad(context, 0, code);
    if (*code) {
        HtResRelease(context);
        return nullptr;
    }
    ModeRow found{};
    try {
        *code = HtTableParse(text, key, found);
    } catch (...) {
        HtResRelease(context);
        throw;
    }
    HtResRelease(context);
    if (*code)
        return nullptr;
    ModeRow* row = HtPoolNew<ModeRow>(pool, code);
    if (row)
        *row = found;
    return row;
}

int32_t HtInkSetNumber(const ModeRow& row) {
    int32_t v = 0;
    for (const char* p = row.inkSetText; *p >= '0' && *p <= '9'; ++p)
        if (v < 100000000)
            v = v * 10 + (*p - '0');
    return v;
}

} // namespace halftone
