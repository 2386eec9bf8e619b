// The shell's light-weight path helpers, under their familiar header name.
#pragma once
#ifndef VKR_INCLUDE_SHLWAPI_H
#define VKR_INCLUDE_SHLWAPI_H

#include "windows.h"
#include "vkr/win/files.h"
#endif // VKR_INCLUDE_SHLWAPI_H
