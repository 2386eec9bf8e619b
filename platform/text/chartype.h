// Character classes of UTF-16 units for the text area.
#pragma once

#include <cstdint>

namespace vkr::text {

bool isSpace(char16_t c);
bool isDigit(char16_t c); // ASCII digits only, as the runtime reads numbers
bool isAlpha(char16_t c);
bool isUpper(char16_t c);
bool isLower(char16_t c);
bool isPunct(char16_t c);
bool isCntrl(char16_t c);
bool isCombining(char16_t c);
bool isRightToLeft(char16_t c);
uint16_t ctype1(char16_t c);
uint16_t ctype2(char16_t c);
uint16_t ctype3(char16_t c);

} // namespace vkr::text
