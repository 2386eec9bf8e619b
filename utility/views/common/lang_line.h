// The line syntax of the language files: "key=value", values in parts split at "||", entry numbers at
// the end of keys, references into the common lists and the two text escapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::views {

// Longest line the language files carry; longer ones are skipped whole rather than cut.
inline constexpr size_t kMaxLangLine = 2047;
// A numbered list grows to its highest number; a number beyond this would make one line reserve
// gigabytes of empty slots, so such a line is skipped.
inline constexpr int32_t kMaxLangEntryNumber = 0xFFFF;

// Splits at the first "="; nothing when there is none or the key or the value is empty.
bool SplitKeyValue(std::u16string_view line, std::u16string_view& key, std::u16string_view& value);
// Every "||" separates two parts; empty parts between separators count.
std::vector<std::u16string_view> SplitText(std::u16string_view value);
// Decimal digits, or hexadecimal ones after "0x"/"0X"; anything else (or a value past int32) is no number.
std::optional<int32_t> ParseNumber(std::u16string_view text);
// The number of a key is its last "_" part.
std::optional<int32_t> ParseEntryNumber(std::u16string_view key);
// A part read as an optional number: -1 when it is not one.
int32_t OptionalNumber(std::u16string_view part);

enum class RefList { None, CmnStr, CmnMsg };
struct Reference {
    RefList list = RefList::None;
    std::optional<int32_t> number; // empty: the reference names no usable entry
};
// What a text starting with "]" refers to; RefList::None leaves the text as it is.
Reference ParseReference(std::u16string_view text);
// Backslash-n becomes CR LF, backslash-t a tab.
std::u16string ReplaceEscapes(std::u16string_view text);

} // namespace vkr::views
