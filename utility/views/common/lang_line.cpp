/*
 * Takes language file text apart without keeping any state. SplitKeyValue and SplitText return
 * views into the caller's text, which must outlive them; ReplaceEscapes builds a new string.
 * Number reading ends in ParseNumber, and its callers differ in which piece they pass and how they
 * report a failure.
 */
#include "lang_line.h"

namespace vkr::views {

bool SplitKeyValue(std::u16string_view line, std::u16string_view& key, std::u16string_view& value) {
    const size_t eq = line.find(u'=');
    // "A=B=C" gives the key "A" and the value "B=C". On false, key and value keep what they held
    // before.
    if (eq == std::u16string_view::npos || eq == 0 || eq + 1 == line.size())
        return false;
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}

std::vector<std::u16string_view> SplitText(std::u16string_view value) {
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = value.find(u"||", start);
        if (bar == std::u16string_view::npos) {
            // The rest after the last separator is a part too, so the result is never empty: ""
            // gives one empty part and "a||" gives "a" and "".
            parts.push_back(value.substr(start));
            return parts;
        }
        parts.push_back(value.substr(start, bar - start));
        start = bar + 2;
    }
}

std::optional<int32_t> ParseNumber(std::u16string_view text) {
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Catches an empty text as well as a bare "0x".
    if (text.empty())
        return std::nullopt;
    uint64_t v = 0;
    for (char16_t c : text) {
        unsigned d = c >= u'0' && c <= u'9'                 ? unsigned(c - u'0')
                     : base == 16 && c >= u'a' && c <= u'f' ? unsigned(c - u'a' + 10)
                     : base == 16 && c >= u'A' && c <= u'F' ? unsigned(c - u'A' + 10)
                                                            : 99u;
        if (d >= base)
            return std::nullopt;
        v = v * base + d;
        // Checked after each digit, so v never grows far enough to overflow 64 bits: 2147483647
        // passes and 2147483648 does not. A sign is no digit, so results are never negative.
        if (v > INT32_MAX)
            return std::nullopt;
    }
    return static_cast<int32_t>(v);
}

std::optional<int32_t> ParseEntryNumber(std::u16string_view key) {
    const size_t us = key.rfind(u'_');
    // "S_STR_12" gives 12, a key without "_" is read whole, and "S_" has no number.
    return ParseNumber(us == std::u16string_view::npos ? key : key.substr(us + 1));
}

int32_t OptionalNumber(std::u16string_view part) {
    return ParseNumber(part).value_or(-1);
}

Reference ParseReference(std::u16string_view text) {
    Reference ref;
    if (text.empty() || text[0] != u']')
        return ref;
    const std::u16string_view rest = text.substr(1);
    RefList list = rest.find(u"CMN_STR") != std::u16string_view::npos   ? RefList::CmnStr
                   : rest.find(u"CMN_MSG") != std::u16string_view::npos ? RefList::CmnMsg
                                                                        : RefList::None;
    if (list == RefList::None)
        return ref;
    const size_t first = rest.find(u'_');
    const size_t second = rest.find(u'_', first + 1);
    // Exactly two underscores are required: "]CMN_STR_12" refers to entry 12 of CmnStr, while
    // "]CMN_STR" and "]CMN_STR_1_2" stay plain text. The list is set only after this test, so
    // "]CMN_STR_x" is a reference with no number.
    if (second == std::u16string_view::npos || rest.find(u'_', second + 1) != std::u16string_view::npos)
        return ref; // not three parts: the text stays as written
    ref.list = list;
    ref.number = ParseNumber(rest.substr(second + 1));
    return ref;
}

std::u16string ReplaceEscapes(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        // Other backslashes, including one at the very end, are copied as they are. A doubled
        // backslash is not an escape of its own: the second one still pairs with a following n or
        // t.
        if (text[i] == u'\\' && i + 1 < text.size() && (text[i + 1] == u'n' || text[i + 1] == u't')) {
            out += text[i + 1] == u'n' ? u"\r\n" : u"\t";
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace vkr::views
