// The shell's special-folder calls, under their familiar header name.
#pragma once
#ifndef VKR_INCLUDE_SHLOBJ_H
#define VKR_INCLUDE_SHLOBJ_H

#include "windows.h"
#include "vkr/win/files.h"
#endif // VKR_INCLUDE_SHLOBJ_H
