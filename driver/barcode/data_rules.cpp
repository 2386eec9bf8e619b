/*
 * Turns the caller's raw bytes into the data of a barcode job and decides whether the chosen
 * symbology can carry it. Decoding resolves backslash escapes and stores the result in the job,
 * then a table checks the length, and last a switch by type checks the characters and estimates
 * the width. That order matters: the character checks index the first, last and eleventh bytes
 * directly and rely on the length limits already being met. Each stage returns 0 or a Result code,
 * and the first failure ends the run.
 */
#include "data_rules.h"
#include "char_class.h"

#include "barcode_job.h"

#include "vkr/win/codepage.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace barcode {

namespace {

// Valid for hex digits only, which the caller tests first. Setting bit 0x20 folds upper case to
// lower, so 'A' and 'a' both give 10.
int hexValue(int c) {
    return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A lead byte of the code page followed by a byte that completes it.
bool isDoubleByte(UINT codePage, const unsigned char* p, int remaining) {
    if (remaining < 2 || !IsDBCSLeadByteEx(codePage, p[0]))
        return false;
    WCHAR out[2];
    // A result of 1 means both bytes formed a single character; an invalid pair gives 0, and two
    // separate characters give 2.
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, reinterpret_cast<LPCSTR>(p), 2, out, 2) == 1;
}

// Limits are inclusive and count decoded bytes, so an escape such as \x41 counts as one.
struct LengthRule {
    int type, min, max;
    bool even;
};
constexpr std::array<LengthRule, 20> kLengthRules = {{
    {0, 11, 12, false},   {1, 6, 12, false},     {2, 12, 13, false},    {3, 7, 8, false},
    {4, 1, 255, false},   {7, 1, 255, false},    {5, 2, 254, true},     {6, 2, 255, false},
    {8, 2, 255, false},   {9, 2, 255, false},    {13, 2, 255, false},   {262, 2, 255, false},
    {10, 13, 13, false},  {11, 13, 13, false},   {12, 13, 13, false},   {260, 13, 13, false},
    {261, 13, 13, false}, {257, 1, 7089, false}, {258, 1, 7089, false}, {259, 1, 7089, false},
}};

bool allDigits(const unsigned char* d, int n) {
    for (int i = 0; i < n; ++i)
        if (!isDigit(d[i]))
            return false;
    return true;
}

// Reads up to d[10], so it needs at least 11 digits. Each alternative is one zero pattern that
// UPC-E can suppress: 01200000345 passes by the last, with d[3] = '0' and zeros in d[4] to d[7].
bool upcECompressible(const unsigned char* d) {
    auto zeros = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            if (d[i] != '0')
                return false;
        return true;
    };
    return (zeros(6, 9) && d[10] >= '5' && d[10] <= '9') || zeros(5, 9) || zeros(4, 8) ||
           (zeros(4, 7) && d[3] >= '0' && d[3] <= '2');
}

bool code39Char(int c) {
    // strchr also finds the terminating zero of its string, so a zero byte has to be excluded
    // first.
    return isDigit(c) || isUpper(c) || (c && std::strchr(" $%+-./", c));
}

bool code93Direct(int c) {
    return isDigit(c) || isUpper(c) || (c && std::strchr(" $%+-./", c));
}

bool expandedChar(int c) {
    return c == ' ' || c == '!' || c == '"' || (c >= '%' && c <= '?') || isUpper(c) || c == '_' ||
           isLower(c) || c == '{';
}

// Consumes a run of digits and the GS (29) that must close it. On success i stands after the
// separator; on failure it may have moved, so callers give up at once.
bool maxiDigits(const unsigned char* d, int n, int& i, int minCount, int maxCount) {
    int count = 0;
    while (i < n && isDigit(d[i]))
        ++i, ++count;
    if (count < minCount || count > maxCount || i >= n || d[i] != 29)
        return false;
    ++i;
    return true;
}

// Checks the fields that open a MaxiCode carrier message: an optional nine-byte header, a postal
// code, then two numbers of one to three digits. In mode 2, 123456789 GS 840 GS 001 GS passes.
bool maxiCarrierMessage(const unsigned char* d, int n, int mode) {
    int i = 0;
    // The literal is split because a hex escape takes every hex digit that follows; joined, \x1e
    // would swallow the 01.
    if (n > 10 && std::memcmp(d,
                              "[)>\x1e"
                              "01\x1d",
                              7) == 0) {
        if (!isDigit(d[7]) || !isDigit(d[8]))
            return false;
        i = 9;
    }
    if (mode == 2) {
        if (!maxiDigits(d, n, i, 1, 9))
            return false;
    } else {
        int count = 0;
        while (i < n && d[i] != 29) {
            // Tested before the range check, since '{' lies above 95. The pair uses up two of the
            // six characters allowed.
            if (d[i] == '{') {
                if (i + 1 >= n || !std::strchr("1234BCS", d[i + 1]) || d[i + 1] == 0)
                    return false;
                count += 2, i += 2;
            } else if (d[i] <= 95) {
                ++count, ++i;
            } else {
                return false;
            }
        }
        if (count < 1 || count > 6 || i >= n)
            return false;
        ++i;
    }
    return maxiDigits(d, n, i, 1, 3) && maxiDigits(d, n, i, 1, 3);
}

} // namespace

// The decoded data stays in the job even when a later check rejects it.
int DecodeBarcodeInput(BarcodeJob& job, int length, const unsigned char* data) {
    if (length <= 0 || data == nullptr)
        return Result::Length;
    std::vector<unsigned char> out;
    try {
        // No step writes more bytes than it reads, so this one reservation, with a byte for the
        // terminator, covers every push below.
        out.reserve(static_cast<size_t>(length) + 1);
    } catch (const std::bad_alloc&) {
        job.data.clear();
        job.dataLength = 0;
        return Result::Memory;
    }
    // The ANSI code page is looked up once: it is a machine setting, read from its file on each query.
    const UINT codePage = GetACP();
    for (int i = 0; i < length;) {
        // Must come before the escape test: in some code pages the second byte of a pair can be
        // 0x5C, which would be mistaken for a backslash.
        if (isDoubleByte(codePage, data + i, length - i)) {
            out.push_back(data[i]);
            out.push_back(data[i + 1]);
            i += 2;
            continue;
        }
        if (data[i] == '\\' && i + 1 < length) {
            if (data[i + 1] == '\\') {
                out.push_back('\\');
                i += 2;
                continue;
            }
            // \x41 becomes 4 * 16 + 1 = 65. An incomplete or unknown escape falls through and is
            // kept literally.
            if (data[i + 1] == 'x' && i + 3 < length && isHex(data[i + 2]) && isHex(data[i + 3])) {
                out.push_back(static_cast<unsigned char>(hexValue(data[i + 2]) * 16 + hexValue(data[i + 3])));
                i += 4;
                continue;
            }
        }
        out.push_back(data[i++]);
    }
    // Taken before the zero is appended, so the terminator is not part of the length.
    job.dataLength = static_cast<int32_t>(out.size());
    out.push_back(0);
    job.data = std::move(out);
    if (int r = CheckBarcodeData(job, job.type, job.dataLength))
        return r;
    return job.CheckDataCharacters(job.type, job.dataLength, job.data.data());
}

int CheckBarcodeData(const BarcodeJob&, int type, int length) {
    for (const LengthRule& rule : kLengthRules)
        if (rule.type == type) {
            if (length < rule.min || length > rule.max || (rule.even && (length & 1)))
                return Result::Length;
            // The table's range of 6 to 12 has a gap here: 9 and 10 digits match no form of UPC-E.
            if (type == BarcodeType::UpcE && length > 8 && length < 11)
                return Result::Length;
            return 0;
        }
    return Result::Length;
}

int BarcodeJob::CheckDataCharacters(int type, int length, unsigned char* d) {
    bool bad = false;
    int64_t modules = 0; // estimated width, for the symbologies that have an estimate
    switch (type) {
    case BarcodeType::UpcA:
    case BarcodeType::Ean13:
    case BarcodeType::Ean8:
    case BarcodeType::DataBarOmni:
    case BarcodeType::DataBarTruncated:
    case BarcodeType::DataBarStacked:
    case BarcodeType::DataBarStackedOmni:
        bad = !allDigits(d, length);
        break;
    case BarcodeType::UpcE:
        // Only the six-digit form omits the number system; every longer form must start with 0.
        if (length != 6 && d[0] != '0')
            bad = true;
        else if (length >= 11 && (!allDigits(d, length) || !upcECompressible(d)))
            bad = true;
        else
            bad = !allDigits(d, length);
        break;
    case BarcodeType::DataBarLimited:
        bad = !(d[0] == '0' || d[0] == '1') || !allDigits(d, length);
        break;
    case BarcodeType::Itf:
        bad = !allDigits(d, length);
        // A pair of digits takes 18 modules, start and stop together 9: ten digits give 99.
        modules = 18LL * length / 2 + 9;
        break;
    case BarcodeType::Code39: {
        int dataChars = 0;
        for (int i = 0; i < length; ++i) {
            if (d[i] == '*') {
                // A start character first, a stop character last; data after a stop would be lost.
                if (i != 0 && i != length - 1)
                    bad = true;
            } else if (!code39Char(d[i])) {
                bad = true;
            } else {
                ++dataChars;
            }
        }
        // Start and stop characters alone make no symbol a reader accepts.
        if (dataChars == 0)
            bad = true;
        modules = 16LL * length + 31;
        break;
    }
    case BarcodeType::Codabar: {
        int wideChars = 0, narrowChars = 0;
        for (int i = 0; i < length; ++i) {
            const int c = d[i];
            if ((c >= 'A' && c <= 'D') || c == '+' || c == '.' || c == '/' || c == ':')
                ++wideChars;
            else if (isDigit(c) || c == '$' || c == '-')
                ++narrowChars;
            else
                bad = true;
        }
        auto startStop = [](int c) { return c >= 'A' && c <= 'D'; };
        if (!startStop(d[0]) || !startStop(d[length - 1]))
            bad = true;
        // Each character includes the gap after it, and the last gap is dropped: A1B gives 28 + 12
        // - 1 = 39.
        modules = 14LL * wideChars + 12LL * narrowChars - 1;
        break;
    }
    case BarcodeType::Code93: {
        int direct = 0, shifted = 0;
        for (int i = 0; i < length; ++i) {
            if (d[i] >= 128)
                bad = true;
            else if (code93Direct(d[i]))
                ++direct;
            else
                ++shifted;
        }
        // A character outside the direct set needs two symbol characters of 9 modules. The 37
        // covers start, stop and two check characters.
        modules = 18LL * shifted + 9LL * direct + 37;
        break;
    }
    case BarcodeType::Code128: {
        int escapes = 0;
        for (int i = 0; i < length; ++i) {
            if (d[i] >= 128) {
                bad = true;
            } else if (d[i] == '{') {
                ++escapes;
                if (i + 1 >= length || !d[i + 1] || !std::strchr("1234ABCS{", d[i + 1]))
                    bad = true;
                // Skips the selector, so the second brace of {{ does not open another escape.
                ++i;
            }
        }
        // An escape pair counts as one symbol character: {BAB gives 11 * 3 + 24 = 57.
        modules = 11LL * (length - escapes) + 24;
        break;
    }
    case BarcodeType::Gs1128:
        for (int i = 0; i < length; ++i)
            if (d[i] >= 128)
                bad = true;
        break;
    case BarcodeType::DataBarExpanded:
    case BarcodeType::DataBarExpandedStacked: {
        int from = 2;
        if (d[0] == '(') {
            // An AI of 2 to 4 digits, as the element-string splitter reads it.
            int digits = 0;
            // Counting up to five lets an AI that is too long show itself and fail below.
            while (digits < 5 && 1 + digits < length && isDigit(d[1 + digits]))
                ++digits;
            if (digits < 2 || digits > 4 || 1 + digits >= length || d[1 + digits] != ')')
                bad = true;
            from = 2 + digits;
        } else if (!isDigit(d[0]) || length < 2 || !isDigit(d[1])) {
            bad = true;
        }
        // Starts after the part already verified: index 4 for (01), index 2 for plain digits.
        for (int i = from; !bad && i < length; ++i)
            if (!expandedChar(d[i]))
                bad = true;
        break;
    }
    case BarcodeType::MaxiCode:
        if (maxiMode == 2 || maxiMode == 3)
            bad = !maxiCarrierMessage(d, length, maxiMode);
        break;
    default:
        break;
    }
    // Excess width is reported ahead of bad characters when both apply; types without an estimate
    // keep modules at 0.
    if (modules > maxWidth)
        return Result::TooLarge;
    return bad ? Result::Content : 0;
}

} // namespace barcode
