// The HTML Help control, under its familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/htmlhelp.h"
