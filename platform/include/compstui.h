// The host of common property sheets, under its familiar header name.
#pragma once
#ifndef VKR_INCLUDE_COMPSTUI_H
#define VKR_INCLUDE_COMPSTUI_H

#include "windows.h"
#include "vkr/win/compstui.h"
#endif // VKR_INCLUDE_COMPSTUI_H
