// Windows command-line rules: how a command line splits into arguments and how arguments join into one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vkr::kernel {

// As CommandLineToArgvW: the program name ends at the next quote when it starts with one (no escapes),
// else at the first blank; the arguments follow the backslash and quote rules of the C runtime.
std::vector<std::u16string> splitCommandLine(std::u16string_view line);
// The program token of a command line for CreateProcessW: the quoted name without its quotes, or, when
// unquoted, the whole line from its first non-blank, for the caller to cut at each blank in turn.
std::u16string_view programToken(std::u16string_view line, bool* quoted);
// Quotes one argument so that splitCommandLine gives it back unchanged.
std::u16string quoteArgument(std::u16string_view argument);

} // namespace vkr::kernel
