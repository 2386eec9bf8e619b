// The bounded string functions, as system code includes them.
#pragma once

#include "vkr/win/strings.h"
#include "vkr/win/wprintf.h"
