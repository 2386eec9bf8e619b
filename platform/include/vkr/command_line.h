// Windows command-line rules, for tools that build command lines for the machine's programs.
#pragma once
#ifndef VKR_INCLUDE_VKR_COMMAND_LINE_H
#define VKR_INCLUDE_VKR_COMMAND_LINE_H

#include "../../kernel/cmdline.h"
#endif // VKR_INCLUDE_VKR_COMMAND_LINE_H
