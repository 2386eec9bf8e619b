// The shell's light-weight path helpers, under their familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/files.h"
