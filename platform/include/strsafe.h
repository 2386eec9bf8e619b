// The bounded string functions, as system code includes them.
#pragma once
#ifndef VKR_INCLUDE_STRSAFE_H
#define VKR_INCLUDE_STRSAFE_H

#include "vkr/win/strings.h"
#include "vkr/win/wprintf.h"
#endif // VKR_INCLUDE_STRSAFE_H
