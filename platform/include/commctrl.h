// The common controls, under their familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/commctrl.h"
