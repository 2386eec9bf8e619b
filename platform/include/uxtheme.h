// Visual styles, under their familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/theme.h"
