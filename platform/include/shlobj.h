// The shell's special-folder calls, under their familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/files.h"
