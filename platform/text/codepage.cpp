#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"

#include <array>
#include <charconv>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct KnownPage {
    UINT id;
    const char* iconvName;
    UINT oem;                // OEM code page of a machine whose ANSI code page this is
    char16_t defaultUnicode; // what an undecodable byte becomes
};

// The code pages a machine may be set to, with their host converter and OEM partner.
constexpr KnownPage kPages[] = {
    {437, "CP437", 437, u'?'},        {850, "CP850", 850, u'?'},   {852, "CP852", 852, u'?'},
    {866, "CP866", 866, u'?'},        {874, "CP874", 874, u'?'},   {932, "CP932", 932, u'\u30FB'},
    {936, "CP936", 936, u'?'},        {949, "CP949", 949, u'?'},   {950, "CP950", 950, u'?'},
    {1250, "CP1250", 852, u'?'},      {1251, "CP1251", 866, u'?'}, {1252, "CP1252", 437, u'?'},
    {1253, "CP1253", 737, u'?'},      {1254, "CP1254", 857, u'?'}, {1255, "CP1255", 862, u'?'},
    {1256, "CP1256", 720, u'?'},      {1257, "CP1257", 775, u'?'}, {1258, "CP1258", 1258, u'?'},
    {737, "CP737", 737, u'?'},        {775, "CP775", 775, u'?'},   {857, "CP857", 857, u'?'},
    {862, "CP862", 862, u'?'},        {720, "CP720", 720, u'?'},   {20127, "ASCII", 437, u'?'},
    {28591, "ISO-8859-1", 437, u'?'},
};

const KnownPage* findPage(UINT id) {
    for (const auto& p : kPages)
        if (p.id == id)
            return &p;
    return nullptr;
}

// One code page's mapping, read once from the host converter into tables. Lookups are then plain array
// reads, safe from any thread, and the conversion rules (errors, default characters, lead bytes) stay
// ours rather than the converter's.
struct Table {
    UINT id = 0;
    char16_t defaultUnicode = u'?';
    bool dbcs = false;
    std::array<bool, 256> lead{};
    std::array<char16_t, 256> single{};
    std::array<bool, 256> singleValid{};
    std::vector<char16_t> pair;                     // lead * 256 + trail -> unit, 0 when undefined
    std::unordered_map<char16_t, uint16_t> reverse; // unit -> byte or (lead << 8 | trail)
};

// Runs the converter over one byte sequence: 1 = one UTF-16 unit made, 0 = incomplete, -1 = invalid.
int probe(iconv_t cd, const char* bytes, size_t n, char16_t& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char16_t buf[4];
    char* in = const_cast<char*>(bytes);
    size_t inLeft = n;
    char* o = reinterpret_cast<char*>(buf);
    size_t oLeft = sizeof(buf);
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    if (r == static_cast<size_t>(-1))
        return errno == EINVAL ? 0 : -1;
    size_t units = (sizeof(buf) - oLeft) / 2;
    if (units != 1 || inLeft != 0)
        return -1; // a byte that decodes to a pair or to nothing is not a character we can map one-to-one
    out = buf[0];
    return 1;
}

std::unique_ptr<Table> buildTable(const KnownPage& page) {
    iconv_t cd = iconv_open("UTF-16LE", page.iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    auto t = std::make_unique<Table>();
    t->id = page.id;
    t->defaultUnicode = page.defaultUnicode;
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        char16_t u = 0;
        int r = probe(cd, &c, 1, u);
        if (r == 1) {
            t->single[b] = u;
            t->singleValid[b] = true;
        } else if (r == 0) {
            t->lead[b] = true;
            t->dbcs = true;
        } else if (page.id >= 1250 && page.id <= 1258 && b >= 0x80 && b <= 0x9F) {
            // The holes of the Windows pages carry the C1 control of the same number there.
            t->single[b] = static_cast<char16_t>(b);
            t->singleValid[b] = true;
        }
    }
    if (t->dbcs) {
        t->pair.assign(65536, 0);
        for (int l = 0; l < 256; ++l) {
            if (!t->lead[l])
                continue;
            for (int tr = 0x20; tr < 256; ++tr) {
                char two[2] = {static_cast<char>(l), static_cast<char>(tr)};
                char16_t u = 0;
                if (probe(cd, two, 2, u) == 1)
                    t->pair[l * 256 + tr] = u;
            }
        }
    }
    iconv_close(cd);
    // Reverse map: the single byte wins over a double-byte form of the same character, and the first
    // (lowest) double-byte code wins among duplicates (NEC and IBM rows repeat characters).
    if (t->dbcs) {
        for (int code = 65535; code >= 0; --code)
            if (t->pair[code])
                t->reverse[t->pair[code]] = static_cast<uint16_t>(code);
    }
    for (int b = 255; b >= 0; --b)
        if (t->singleValid[b])
            t->reverse[t->single[b]] = static_cast<uint16_t>(b);
    return t;
}

const Table* tableFor(UINT id) {
    static std::mutex lock;
    static std::map<UINT, std::unique_ptr<Table>> tables;
    const KnownPage* page = findPage(id);
    if (!page)
        return nullptr;
    std::lock_guard<std::mutex> g(lock);
    auto it = tables.find(id);
    if (it == tables.end())
        it = tables.emplace(id, buildTable(*page)).first;
    return it->second.get();
}

UINT machineAcp() {
    std::string v = vkr::machine::setting("acp", "1252");
    UINT id = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), id);
    if (ec != std::errc() || p != v.data() + v.size() || !findPage(id) || id == 20127 || id == 28591)
        return 1252;
    return id;
}

UINT machineOemcp() {
    const KnownPage* page = findPage(machineAcp());
    return page ? page->oem : 437;
}

// Resolves the pseudo code pages. 0 means "not a code page we convert".
UINT resolve(UINT cp) {
    switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP:
        return machineAcp();
    case CP_OEMCP:
        return machineOemcp();
    case CP_UTF8:
        return CP_UTF8;
    default:
        return findPage(cp) ? cp : 0;
    }
}

// UTF-8 decoding as Windows does it: each maximal invalid subpart becomes one U+FFFD.
// Returns false on the first invalid sequence when strict.
bool decodeUtf8(const unsigned char* s, size_t n, std::u16string& out, bool strict) {
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        size_t need;
        char32_t c;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            c = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            c = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            if (strict)
                return false;
            out += u'\uFFFD';
            ++i;
            continue;
        }
        size_t j = 1;
        bool ok = true;
        for (; j <= need; ++j) {
            if (i + j >= n) {
                ok = false;
                break;
            }
            unsigned char t = s[i + j];
            unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (t < l || t > h) {
                ok = false;
                break;
            }
            c = (c << 6) | (t & 0x3F);
        }
        if (!ok) {
            if (strict)
                return false;
            out += u'\uFFFD';
            i += j;
            continue;
        }
        vkr::appendUtf16(out, c);
        i += need + 1;
    }
    return true;
}

bool decodeTable(const Table& t, const unsigned char* s, size_t n, std::u16string& out, bool strict) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = s[i];
        if (t.lead[b]) {
            char16_t u = i + 1 < n ? t.pair[b * 256 + s[i + 1]] : 0;
            if (u) {
                out += u;
                ++i;
                continue;
            }
            if (strict)
                return false;
            // A lead byte without a valid trail stands alone; the next byte is read afresh.
            out += t.defaultUnicode;
            continue;
        }
        if (!t.singleValid[b]) {
            if (strict)
                return false;
            out += t.defaultUnicode;
            continue;
        }
        out += t.single[b];
    }
    return true;
}

// Base letters of Latin Extended-A (U+0100 to U+017F); 0 where there is none.
constexpr char kLatinExtendedA[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi\0\0JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo"
    "OoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZz";
static_assert(sizeof(kLatinExtendedA) - 1 == 0x17F - 0x100, "one entry per character up to U+017E");

// The character Windows writes instead when a code page lacks one (its "best fit"), or 0.
char16_t bestFit(UINT page, char16_t c) {
    if (page == 932) {
        struct Fit {
            char16_t from, to;
        };
        static constexpr Fit kFits[] = {{0x301C, 0xFF5E}, {0x2016, 0x2225}, {0x2212, 0xFF0D},
                                        {0x00A5, u'\\'},  {0x203E, u'~'},   {0x00A2, 0xFFE0},
                                        {0x00A3, 0xFFE1}, {0x00AC, 0xFFE2}};
        for (const auto& f : kFits)
            if (f.from == c)
                return f.to;
        return 0;
    }
    if (c >= 0xFF01 && c <= 0xFF5E)
        return static_cast<char16_t>(c - 0xFF01 + 0x21); // full-width forms of ASCII
    if (c == 0x3000)
        return u' ';
    if (c >= 0x0100 && c < 0x0100 + sizeof(kLatinExtendedA) - 1)
        return static_cast<unsigned char>(kLatinExtendedA[c - 0x0100]);
    return 0;
}

void encodeTable(const Table& t, const char16_t* s, size_t n, std::string& out, std::string_view defaultChar,
                 bool& usedDefault, bool allowBestFit = true) {
    for (size_t i = 0; i < n; ++i) {
        auto it = t.reverse.find(s[i]);
        if (it == t.reverse.end() && allowBestFit) {
            if (char16_t fit = bestFit(t.id, s[i]))
                it = t.reverse.find(fit);
        }
        if (it == t.reverse.end()) {
            out += defaultChar;
            usedDefault = true;
            continue;
        }
        uint16_t code = it->second;
        if (code > 0xFF)
            out += static_cast<char>(code >> 8);
        out += static_cast<char>(code & 0xFF);
    }
}

// Characters of a double-byte default character, as Windows reads lpDefaultChar: one character of the
// code page (a lead byte takes its trail with it).
std::string defaultCharOf(const Table& t, LPCSTR given) {
    if (!given || !*given)
        return "?";
    unsigned char b = static_cast<unsigned char>(given[0]);
    if (t.lead[b] && given[1])
        return std::string(given, 2);
    return std::string(given, 1);
}

} // namespace

VKR_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = resolve(CodePage);
    if (!cp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD allowed = cp == CP_UTF8
                              ? MB_ERR_INVALID_CHARS
                              : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
    if ((dwFlags & ~allowed) || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    std::u16string out;
    out.reserve(n);
    bool ok;
    if (cp == CP_UTF8) {
        ok = decodeUtf8(bytes, n, out, strict);
    } else {
        const Table* t = tableFor(cp);
        if (!t) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        ok = decodeTable(*t, bytes, n, out, strict);
    }
    if (!ok) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (out.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cchWideChar == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cchWideChar)) {
        std::memcpy(lpWideCharStr, out.data(), static_cast<size_t>(cchWideChar) * sizeof(WCHAR));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(WCHAR));
    return static_cast<int>(out.size());
}

VKR_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                LPBOOL lpUsedDefaultChar) {
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = resolve(CodePage);
    if (!cp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = cchWideChar == -1 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                                 : static_cast<size_t>(cchWideChar);
    std::string out;
    out.reserve(n);
    if (cp == CP_UTF8) {
        if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (lpDefaultChar || lpUsedDefaultChar) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (!vkr::appendUtf8(out, std::u16string_view(lpWideCharStr, n),
                             (dwFlags & WC_ERR_INVALID_CHARS) != 0)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        const DWORD allowed =
            WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
        if (dwFlags & ~allowed) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        const Table* t = tableFor(cp);
        if (!t) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        bool used = false;
        encodeTable(*t, lpWideCharStr, n, out, defaultCharOf(*t, lpDefaultChar), used,
                    !(dwFlags & WC_NO_BEST_FIT_CHARS));
        if (lpUsedDefaultChar)
            *lpUsedDefaultChar = used ? TRUE : FALSE;
    }
    if (out.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cbMultiByte == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cbMultiByte)) {
        std::memcpy(lpMultiByteStr, out.data(), static_cast<size_t>(cbMultiByte));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return static_cast<int>(out.size());
}

VKR_API UINT GetACP(void) {
    return machineAcp();
}

VKR_API UINT GetOEMCP(void) {
    return machineOemcp();
}

VKR_API BOOL IsValidCodePage(UINT CodePage) {
    if (CodePage == CP_UTF8)
        return TRUE;
    return CodePage > CP_THREAD_ACP && findPage(CodePage) && tableFor(CodePage) ? TRUE : FALSE;
}

VKR_API BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo) {
    UINT cp = resolve(CodePage);
    if (!lpCPInfo || !cp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(lpCPInfo, 0, sizeof(*lpCPInfo));
    lpCPInfo->DefaultChar[0] = '?';
    if (cp == CP_UTF8) {
        lpCPInfo->MaxCharSize = 4;
        return TRUE;
    }
    const Table* t = tableFor(cp);
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpCPInfo->MaxCharSize = t->dbcs ? 2 : 1;
    // Lead-byte ranges as pairs, ended by a zero pair.
    int k = 0;
    for (int b = 0; b < 256 && k + 2 < MAX_LEADBYTES; ++b) {
        if (!t->lead[b])
            continue;
        int e = b;
        while (e + 1 < 256 && t->lead[e + 1])
            ++e;
        lpCPInfo->LeadByte[k++] = static_cast<BYTE>(b);
        lpCPInfo->LeadByte[k++] = static_cast<BYTE>(e);
        b = e;
    }
    return TRUE;
}

VKR_API BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
    UINT cp = resolve(CodePage);
    if (!cp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (cp == CP_UTF8)
        return FALSE;
    const Table* t = tableFor(cp);
    return t && t->lead[TestChar] ? TRUE : FALSE;
}

VKR_API BOOL IsDBCSLeadByte(BYTE TestChar) {
    return IsDBCSLeadByteEx(CP_ACP, TestChar);
}

VKR_API LPSTR CharNextExA(WORD CodePage, LPCSTR lpCurrentChar, DWORD) {
    if (!lpCurrentChar || !*lpCurrentChar)
        return const_cast<LPSTR>(lpCurrentChar);
    if (IsDBCSLeadByteEx(CodePage, static_cast<BYTE>(*lpCurrentChar)) && lpCurrentChar[1])
        return const_cast<LPSTR>(lpCurrentChar + 2);
    return const_cast<LPSTR>(lpCurrentChar + 1);
}

VKR_API LPSTR CharNextA(LPCSTR lpsz) {
    return CharNextExA(CP_ACP, lpsz, 0);
}

VKR_API LPSTR CharPrevExA(WORD CodePage, LPCSTR lpStart, LPCSTR lpCurrentChar, DWORD) {
    if (!lpStart || !lpCurrentChar || lpCurrentChar <= lpStart)
        return const_cast<LPSTR>(lpStart);
    // Walk forward from the start: a trail byte may look like a lead byte, so only a forward scan
    // finds the character boundary before the current position.
    LPCSTR p = lpStart;
    for (;;) {
        LPCSTR next = CharNextExA(CodePage, p, 0);
        if (next >= lpCurrentChar || next == p)
            return const_cast<LPSTR>(p);
        p = next;
    }
}

VKR_API LPSTR CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent) {
    return CharPrevExA(CP_ACP, lpszStart, lpszCurrent, 0);
}

namespace vkr {

std::u16string ansiToWide(std::string_view text, UINT codePage) {
    std::u16string out;
    UINT cp = resolve(codePage);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (cp == CP_UTF8) {
        decodeUtf8(bytes, text.size(), out, false);
    } else if (const Table* t = cp ? tableFor(cp) : nullptr) {
        decodeTable(*t, bytes, text.size(), out, false);
    } else {
        for (unsigned char c : text)
            out += static_cast<char16_t>(c);
    }
    return out;
}

std::string wideToAnsi(std::u16string_view text, UINT codePage) {
    std::string out;
    UINT cp = resolve(codePage);
    if (cp == CP_UTF8) {
        vkr::appendUtf8(out, text, false);
    } else if (const Table* t = cp ? tableFor(cp) : nullptr) {
        bool used = false;
        encodeTable(*t, text.data(), text.size(), out, "?", used);
    } else {
        for (char16_t c : text)
            out += c < 0x100 ? static_cast<char>(c) : '?';
    }
    return out;
}

} // namespace vkr
