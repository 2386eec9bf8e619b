// Visual styles, under their familiar header name.
#pragma once
#ifndef VKR_INCLUDE_UXTHEME_H
#define VKR_INCLUDE_UXTHEME_H

#include "windows.h"
#include "vkr/win/theme.h"
#endif // VKR_INCLUDE_UXTHEME_H
