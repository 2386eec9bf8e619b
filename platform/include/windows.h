// The Windows-shaped interface of the platform layer. Each area has its own header; this one gathers the
// areas that system code expects from <windows.h>.
#pragma once
#ifndef VKR_INCLUDE_WINDOWS_H
#define VKR_INCLUDE_WINDOWS_H

#include "vkr/win/types.h"
#include "vkr/win/error.h"
#include "vkr/win/handle.h"

#if __has_include("vkr/win/strings.h")
#include "vkr/win/strings.h"
#endif
#if __has_include("vkr/win/wprintf.h")
#include "vkr/win/wprintf.h"
#endif
#if __has_include("vkr/win/codepage.h")
#include "vkr/win/codepage.h"
#endif
#if __has_include("vkr/win/memory.h")
#include "vkr/win/memory.h"
#endif
#if __has_include("vkr/win/system.h")
#include "vkr/win/system.h"
#endif
#if __has_include("vkr/win/files.h")
#include "vkr/win/files.h"
#endif
#if __has_include("vkr/win/profile.h")
#include "vkr/win/profile.h"
#endif
#if __has_include("vkr/win/registry.h")
#include "vkr/win/registry.h"
#endif
#include "vkr/win/devices.h"
#if __has_include("vkr/win/kernel.h")
#include "vkr/win/kernel.h"
#endif
#include "vkr/win/security.h"
#include "vkr/win/eventlog.h"
#if __has_include("vkr/win/process.h")
#include "vkr/win/process.h"
#endif
#include "vkr/win/services.h"
#if __has_include("vkr/win/modules.h")
#include "vkr/win/modules.h"
#endif
#if __has_include("vkr/win/resources.h")
#include "vkr/win/resources.h"
#endif
#if __has_include("vkr/win/gdi.h")
#include "vkr/win/gdi.h"
#endif
#if __has_include("vkr/win/user.h")
#include "vkr/win/user.h"
#endif
#endif // VKR_INCLUDE_WINDOWS_H
