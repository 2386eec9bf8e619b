// UTF-16 helpers for the platform's own code. Every stored and exchanged text of the system is UTF-16;
// host interfaces (file names, environment, sockets) speak UTF-8.
#pragma once
#ifndef VKR_INCLUDE_VKR_UNICODE_H
#define VKR_INCLUDE_VKR_UNICODE_H

#include "vkr/win/types.h"

#include <string>
#include <string_view>

namespace vkr {

std::string toUtf8(std::u16string_view text);
// Appends the UTF-8 form of text. A lone surrogate becomes U+FFFD, or, when strict, stops the
// encoding there with false.
bool appendUtf8(std::string& out, std::u16string_view text, bool strict);
std::u16string toUtf16(std::string_view utf8);
// Appends one code point (at most U+10FFFF), as a surrogate pair above the Basic Multilingual Plane.
void appendUtf16(std::u16string& out, char32_t c);
inline std::u16string_view view(const WCHAR* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}
size_t wideLength(const WCHAR* text);

// Simple (one-to-one) case mapping over the Basic Multilingual Plane, as Windows compares names.
char16_t upperChar(char16_t c);
char16_t lowerChar(char16_t c);
std::u16string upperCopy(std::u16string_view text);
bool equalsNoCase(std::u16string_view a, std::u16string_view b);
int compareNoCase(std::u16string_view a, std::u16string_view b);

} // namespace vkr
#endif // VKR_INCLUDE_VKR_UNICODE_H
