// The common controls, under their familiar header name.
#pragma once
#ifndef VKR_INCLUDE_COMMCTRL_H
#define VKR_INCLUDE_COMMCTRL_H

#include "windows.h"
#include "vkr/win/commctrl.h"
#endif // VKR_INCLUDE_COMMCTRL_H
