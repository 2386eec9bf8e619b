// Windows command-line rules, for tools that build command lines for the machine's programs.
#pragma once

#include "../../kernel/cmdline.h"
