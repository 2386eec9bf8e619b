// Code-page conversions for the platform's own code (INI files, narrow exports, logs). Characters that
// the code page cannot hold become its default character; undecodable bytes its default Unicode
// character (U+FFFD for UTF-8).
#pragma once

#include "vkr/win/types.h"

#include <string>
#include <string_view>

namespace vkr {

// codePage 0 (CP_ACP) is the machine's ANSI code page.
std::u16string ansiToWide(std::string_view text, UINT codePage = 0);
std::string wideToAnsi(std::u16string_view text, UINT codePage = 0);

} // namespace vkr
