// Terminal sessions, under their familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/security.h"
