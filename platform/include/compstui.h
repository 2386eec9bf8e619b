// The host of common property sheets, under its familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/compstui.h"
