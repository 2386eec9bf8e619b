/*
 * Keeps text and byte blocks on the process heap and builds the module's strings in them: copies,
 * code page conversions, string-table entries, formatted text and hex. Null stands for empty text
 * throughout, and the length, copy and convert helpers accept it. CUtString owns one block and
 * frees it when it is replaced or destroyed; CUtResString does its loading, formatting and parsing
 * on top of such a string. Functions that return a raw pointer hand the block to the caller, who
 * releases it with UtFree. Replacements are mostly built first and swapped in afterwards, so a
 * source may point into the old text.
 */
#include "ut_string.h"

#include "resource_ids.h"

#include <strsafe.h>

#include <algorithm>
#include <cstring>

namespace {

// The largest int. Lengths are handed out as int, so a scan that gets this far without a
// terminator answers 0 instead of a cut length.
constexpr size_t kLengthLimit = 2147483647;

bool isBlank(WCHAR c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// The -1 for other characters is what ends the digit loop in GetHexByte.
int hexDigit(WCHAR c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

size_t narrowLength(const char* s) {
    size_t n = 0;
    while (n < kLengthLimit && s[n])
        ++n;
    return n == kLengthLimit ? 0 : n;
}

// The characters a formatted result can need, walked over the format and its arguments: literal runs
// count their length, each conversion what it can produce at most.
size_t formatCapacity(const WCHAR* f, va_list args) {
    // Arguments must be taken in the same order and width as the real formatting takes them, or
    // each later one is misread. For "Item %d of %s" with "abc" the sum is 5 + 32 + 4 + 3, and the
    // terminator makes it 45.
    size_t total = 0;
    for (const WCHAR* p = f; *p; ++p) {
        if (*p != u'%') {
            ++total;
            continue;
        }
        if (p[1] == u'%') {
            ++total;
            ++p;
            continue;
        }
        ++p;
        size_t extra = 0;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            // Room for the 0x prefix that this flag can add.
            if (*p == u'#')
                extra += 2;
            ++p;
        }
        long width = 0, precision = -1;
        // A negative width argument means left alignment, so its magnitude counts. The cap on
        // written digits keeps the sum within a 32-bit long: 0x7FFFFFF * 10 + 9 is 1342177279.
        if (*p == u'*') {
            width = std::abs(va_arg(args, int));
            ++p;
        } else
            for (; *p >= u'0' && *p <= u'9'; ++p)
                width = std::min<long>(width * 10 + (*p - u'0'), 0x7FFFFFF);
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                precision = std::max(va_arg(args, int), 0);
                ++p;
            } else
                for (; *p >= u'0' && *p <= u'9'; ++p)
                    precision = std::min<long>(precision * 10 + (*p - u'0'), 0x7FFFFFF);
        }
        // The longer prefixes are tested before their first letter alone: taking "I" first would
        // leave the 6 of "I64" to be read as the conversion, and "ll" would end up as Long.
        enum { Normal, Short, Long, Wide64, PointerSize } size = Normal;
        for (bool more = true; more && *p;) {
            if (*p == u'h') {
                size = Short;
                ++p;
            } else if (*p == u'l' && p[1] == u'l') {
                size = Wide64;
                p += 2;
            } else if (*p == u'l' || *p == u'w' || *p == u'L') {
                size = Long;
                ++p;
            } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
                size = Wide64;
                p += 3;
            } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
                size = Normal;
                p += 3;
            } else if (*p == u'I') {
                size = PointerSize;
                ++p;
            } else
                more = false;
        }
        // Width plus precision is more than either needs alone, which is fine for an upper bound.
        const size_t both = (size_t)width + (size_t)std::max<long>(precision, 0);
        switch (*p) {
        case u'd':
        case u'i':
        case u'o':
        case u'u':
        case u'x':
        case u'X':
            // A single l needs no case of its own, since long is as wide as int on Windows. The
            // floor of 32 covers the longest plain integer, 22 octal digits for 64 bits.
            if (size == Wide64 || size == PointerSize)
                (void)va_arg(args, long long);
            else
                (void)va_arg(args, int);
            total += std::max<size_t>(both, 32) + extra;
            break;
        case u'p':
            (void)va_arg(args, void*);
            total += std::max<size_t>(both, 32) + extra;
            break;
        case u'e':
        case u'E':
        case u'f':
        case u'g':
        case u'G':
            (void)va_arg(args, double);
            total += std::max<size_t>(both, 128) + extra;
            break;
        case u'c':
        case u'C':
            (void)va_arg(args, int);
            total += 2 + extra;
            break;
        case u's':
        case u'S': {
            const void* s = va_arg(args, const void*);
            // In a wide format "%s" is wide and "%S" narrow; "h" makes either narrow, "l" or "w" wide.
            const bool narrow = size == Short || (*p == u'S' && size != Long);
            // A null string prints as "(null)", six characters.
            size_t len = !s       ? 6
                         : narrow ? narrowLength((const char*)s)
                                  : (size_t)UtTextLength((const WCHAR*)s);
            if (s && len == 0)
                len = 1;
            // Precision cuts the text before width pads it: "%.3s" of "abcdef" counts 3, "%10.3s"
            // counts 10.
            if (precision >= 0)
                len = std::min<size_t>(len, (size_t)precision);
            total += std::max<size_t>(len, (size_t)width) + extra;
            break;
        }
        // Adds no output, but its pointer must still be taken to keep the later arguments in step.
        case u'n':
            (void)va_arg(args, void*);
            break;
        default:
            // The format ended inside a conversion, as in "50%". Returning here keeps the loop's
            // step from moving past the terminator.
            if (!*p)
                return total + 1;
            break;
        }
    }
    return total + 1;
}

} // namespace

// The zero fill is relied on: UtDupString, Append and ToHex write no terminator of their own. A
// request for 0 bytes gives null, which callers treat like a failed allocation.
void* UtAlloc(SIZE_T bytes) {
    return bytes ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes) : nullptr;
}

void UtFree(void* block) {
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

SIZE_T UtBlockSize(const void* block) {
    return block ? HeapSize(GetProcessHeap(), 0, block) : 0;
}

int UtTextLength(const WCHAR* text) {
    if (!text)
        return 0;
    size_t n = 0;
    while (n < kLengthLimit && text[n])
        ++n;
    return n == kLengthLimit ? 0 : (int)n;
}

// Empty text also gives null, so a caller that must tell it from a failed allocation has to check
// the length, as Assign does.
WCHAR* UtDupString(const WCHAR* text) {
    int n = UtTextLength(text);
    if (n == 0)
        return nullptr;
    auto* copy = static_cast<WCHAR*>(UtAlloc(((SIZE_T)n + 1) * sizeof(WCHAR)));
    if (copy)
        std::memcpy(copy, text, (size_t)n * sizeof(WCHAR));
    return copy;
}

WCHAR* UtAnsiToWide(const char* text) {
    if (!text || !*text)
        return nullptr;
    // With length -1 the count includes the terminator: "abc" gives 4, and the block holds 5
    // characters. Null comes back for empty text and for a failed conversion alike.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return nullptr;
    auto* out = static_cast<WCHAR*>(UtAlloc(((SIZE_T)n + 1) * sizeof(WCHAR)));
    if (out && MultiByteToWideChar(CP_ACP, 0, text, -1, out, n + 1) <= 0) {
        UtFree(out);
        return nullptr;
    }
    return out;
}

char* UtWideToAnsi(const WCHAR* text) {
    if (!text || !*text)
        return nullptr;
    // Characters that the ANSI code page lacks become its default character, so the way back to
    // wide text can differ.
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return nullptr;
    auto* out = static_cast<char*>(UtAlloc((SIZE_T)n + 1));
    if (out && WideCharToMultiByte(CP_ACP, 0, text, -1, out, n + 1, nullptr, nullptr) <= 0) {
        UtFree(out);
        return nullptr;
    }
    return out;
}

CUtString::~CUtString() {
    UtFree(text_);
}

// Takes ownership. The block must come from UtAlloc and must not be the one already held, which is
// freed first.
void CUtString::Adopt(WCHAR* text) {
    UtFree(text_);
    text_ = text;
}

bool CUtString::Assign(const WCHAR* text) {
    // Copied before the old block goes, so the text may be part of this string. When the copy
    // fails the string ends up empty and the answer is false; empty text counts as success.
    WCHAR* copy = UtDupString(text);
    UtFree(text_);
    text_ = copy;
    return copy || UtTextLength(text) == 0;
}

bool CUtString::Append(const WCHAR* text) {
    const int add = UtTextLength(text);
    if (add == 0)
        return true;
    const int have = UtTextLength(text_);
    // Unlike Assign, a failure here leaves the old text in place.
    if ((size_t)have + (size_t)add >= kLengthLimit)
        return false;
    auto* joined = static_cast<WCHAR*>(UtAlloc(((SIZE_T)have + add + 1) * sizeof(WCHAR)));
    if (!joined)
        return false;
    if (have)
        std::memcpy(joined, text_, (size_t)have * sizeof(WCHAR));
    std::memcpy(joined + have, text, (size_t)add * sizeof(WCHAR));
    UtFree(text_);
    text_ = joined;
    return true;
}

int CUtResString::LoadString(HMODULE module, UINT id) {
    // Kept even when the load fails, because FormatItemList takes its joining word from the same
    // module. The old text is dropped right away, so a failed load leaves the string empty.
    module_ = module;
    text_.Assign(nullptr);
    // The length comes from the string-table block itself, so that an empty entry reads as missing.
    HRSRC block = FindResourceW(module, MAKEINTRESOURCEW(id / 16 + 1), RT_STRING);
    HGLOBAL data = block ? LoadResource(module, block) : nullptr;
    const auto* p = data ? static_cast<const WORD*>(LockResource(data)) : nullptr;
    if (!p)
        return 0;
    // String tables come in blocks of 16 entries, each a length word followed by its characters.
    // Id 10513 lies in block 658 (10513 / 16 + 1) as entry 1, so one entry is skipped. The bounds
    // tests keep the walk inside the resource.
    const DWORD words = SizeofResource(module, block) / sizeof(WORD);
    DWORD at = 0;
    for (UINT entry = 0; entry < id % 16; ++entry) {
        if (at >= words)
            return 0;
        at += 1 + p[at];
    }
    if (at >= words || p[at] == 0 || at + 1 + p[at] > words)
        return 0;
    const int length = p[at];
    const int capacity = length * 2 + 1;
    auto* text = static_cast<WCHAR*>(UtAlloc((SIZE_T)capacity * sizeof(WCHAR)));
    if (!text)
        return 0;
    int got = LoadStringW(module, id, text, capacity);
    if (got <= 0) {
        UtFree(text);
        return 0;
    }
    text_.Adopt(text);
    return got;
}

int CUtResString::Find(const WCHAR* text) const {
    const WCHAR* s = text_.Get();
    const int n = UtTextLength(s), m = UtTextLength(text);
    if (n == 0 || m == 0)
        return -1;
    // The bound keeps the comparison within the text. The match is exact, including case; -1 means
    // not found or an empty side.
    for (int i = 0; i + m <= n; ++i)
        if (std::memcmp(s + i, text, (size_t)m * sizeof(WCHAR)) == 0)
            return i;
    return -1;
}

int CUtResString::FindBackslash() const {
    return Find(u"\\");
}

bool CUtResString::Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = FormatV(format, args);
    va_end(args);
    return ok;
}

bool CUtResString::FormatV(const WCHAR* format, va_list args) {
    if (!format)
        return false;
    va_list walk;
    // Measuring uses up an argument list, so it runs on a copy and the original stays fresh for
    // the formatting itself.
    va_copy(walk, args);
    const size_t capacity = formatCapacity(format, walk);
    va_end(walk);
    if (capacity >= kLengthLimit)
        return false;
    auto* out = static_cast<WCHAR*>(UtAlloc(capacity * sizeof(WCHAR)));
    if (!out)
        return false;
    // A result that does not fit is reported as a failure, and the old text stays. Because the old
    // block is freed only after this call, the arguments may point into it.
    if (FAILED(StringCchVPrintfW(out, capacity, format, args))) {
        UtFree(out);
        return false;
    }
    // An empty result is stored as null, like empty text elsewhere, and still counts as success.
    if (*out)
        text_.Adopt(out);
    else {
        UtFree(out);
        text_.Assign(nullptr);
    }
    return true;
}

BYTE CUtResString::GetHexByte(int field) const {
    const WCHAR* s = text_.Get();
    if (!s)
        return 0;
    // Fields count from 0 and are separated by commas. In "1B, 4,,FF" field 0 gives 0x1B, field 1
    // gives 4, field 2 is empty and gives 0, field 3 gives 255. A missing field also gives 0, so
    // it looks the same as a stored 0.
    for (int i = 0; i < field; ++i) {
        while (*s && *s != u',')
            ++s;
        if (!*s)
            return 0;
        ++s;
    }
    while (*s == u' ' || *s == u'\t')
        ++s;
    if (*s == u',')
        return 0;
    int value = 0;
    // At most two digits are read, which keeps the value within a byte.
    for (int digits = 0; digits < 2 && hexDigit(*s) >= 0; ++digits, ++s)
        value = value * 16 + hexDigit(*s);
    return (BYTE)value;
}

WCHAR* CUtResString::FormatItemList(int count) const {
    const WCHAR* text = text_.Get();
    const int length = UtTextLength(text);
    if (length == 0)
        return nullptr;
    // The loaded text is itself the format and gets a single argument: the list for %s, otherwise
    // the count for %d. It must therefore hold no further conversion. Text with neither is
    // returned as a plain copy.
    if (Find(u"%s") >= 0) {
        CUtResString joiner(module_);
        const bool through = count > 2;
        if (!joiner.LoadString(module_, through ? carekit::kTextJoinThrough : carekit::kTextJoinAnd))
            joiner.Assign(through ? u"through" : u"and");
        if (!joiner.Get())
            return nullptr;
        WCHAR list[64] = {};
        // With the built-in words, count 1 gives "#1", 2 gives "#1 and #2" and 5 gives "#1 through
        // #5". Counts below 1 or above 15 give null.
        if (count == 1 || count == 2) {
            WCHAR piece[32];
            for (int i = 1; i <= count; ++i) {
                if (i == 1)
                    StringCchPrintfW(piece, 32, u"#%d", i);
                else
                    StringCchPrintfW(piece, 32, u" %s #%d", joiner.Get(), i);
                StringCchCatW(list, 64, piece);
            }
        } else if (count >= 3 && count <= 15) {
            StringCchPrintfW(list, 64, u"#1 %s #%d", joiner.Get(), count);
        } else {
            return nullptr;
        }
        // "Ink %s" has length 6, so 28 characters are reserved, enough for "Ink #1 through #5". A
        // result that does not fit gives null, not a cut text.
        const size_t capacity = (size_t)length * 2 + 16;
        auto* out = static_cast<WCHAR*>(UtAlloc(capacity * sizeof(WCHAR)));
        if (out && FAILED(StringCchPrintfW(out, capacity, text, list))) {
            UtFree(out);
            return nullptr;
        }
        return out;
    }
    if (Find(u"%d") >= 0) {
        // The two characters of "%d" are replaced, so there is room for a count of up to five
        // characters plus the terminator.
        const size_t capacity = (size_t)length + 4;
        auto* out = static_cast<WCHAR*>(UtAlloc(capacity * sizeof(WCHAR)));
        if (out && FAILED(StringCchPrintfW(out, capacity, text, count))) {
            UtFree(out);
            return nullptr;
        }
        return out;
    }
    return UtDupString(text);
}

void CUtResString::TrimValue() {
    const WCHAR* s = text_.Get();
    if (!s)
        return;
    // Keeps the first word and drops what follows a blank or a #: "  12 # note" becomes "12". Text
    // that starts with # becomes empty, stored as null.
    std::u16string v(s);
    for (int pass = 0; pass < 2; ++pass) {
        size_t start = 0;
        while (start < v.size() && isBlank(v[start]))
            ++start;
        v.erase(0, start);
        size_t cut = 0;
        while (cut < v.size() && !isBlank(v[cut]) && v[cut] != u'#')
            ++cut;
        v.resize(cut);
    }
    text_.Assign(v.c_str());
}

WCHAR* FormatPaddedNumber(int number) {
    // 42 gives "  42 ", while 12345 fills all seven characters and loses the trailing space. The
    // cut text is still terminated, so the call's result can be ignored.
    auto* out = static_cast<WCHAR*>(UtAlloc(8 * sizeof(WCHAR)));
    if (out)
        StringCchPrintfW(out, 8, u"  %d ", number); // a longer number is cut to the 7 characters
    return out;
}

int UtHasRightToLeftText(const WCHAR* text) {
    const int n = UtTextLength(text);
    if (n == 0)
        return 0;
    auto* types = static_cast<WORD*>(UtAlloc((SIZE_T)n * sizeof(WORD)));
    if (!types)
        return 0;
    int found = 0;
    // Fills one class word per character. These classes exclude each other and are not flags,
    // hence the plain comparison. Empty text, failed memory or a failed call all answer 0.
    if (GetStringTypeExW(LOCALE_SYSTEM_DEFAULT, CT_CTYPE2, text, n, types))
        for (int i = 0; i < n && !found; ++i)
            found = types[i] == C2_RIGHTTOLEFT;
    UtFree(types);
    return found;
}

bool CUtByteBuffer::Allocate(SIZE_T bytes) {
    // The new block is zero-filled and takes over nothing from the old one. A request that fails,
    // or asks for 0 bytes, keeps the old block.
    BYTE* block = static_cast<BYTE*>(UtAlloc(bytes));
    if (!block)
        return false;
    UtFree(block_);
    block_ = block;
    return true;
}

bool CUtByteBuffer::ToHex(SIZE_T length) {
    const SIZE_T size = Size();
    if (!block_ || size == 0)
        return false;
    // 0 or too large a length means the whole block.
    if (length == 0 || length > size)
        length = size;
    auto* hex = static_cast<char*>(UtAlloc(length * 2 + 1));
    if (!hex)
        return false;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (SIZE_T i = 0; i < length; ++i) {
        // High half first: the bytes 1B FF become the text "1BFF". The new block is 5 bytes with
        // its terminator and replaces the raw bytes, so a second call would encode the text
        // itself.
        hex[i * 2] = kDigits[block_[i] >> 4];
        hex[i * 2 + 1] = kDigits[block_[i] & 0x0F];
    }
    UtFree(block_);
    block_ = reinterpret_cast<BYTE*>(hex);
    return true;
}
