// Notification-area icons, under their familiar header name.
#pragma once
#ifndef VKR_INCLUDE_SHELLAPI_H
#define VKR_INCLUDE_SHELLAPI_H

#include "windows.h"
#include "vkr/win/shellapi.h"
#endif // VKR_INCLUDE_SHELLAPI_H
