// <cfgmgr32.h> of the platform.
#pragma once
// A guard as well: GCC can lose a header's "once" inside a precompiled header and read it again.
#ifndef VKR_INCLUDE_CFGMGR32_H
#define VKR_INCLUDE_CFGMGR32_H

#include "windows.h"
#include "vkr/win/setupapi.h"
#endif // VKR_INCLUDE_CFGMGR32_H
