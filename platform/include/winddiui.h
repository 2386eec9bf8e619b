// The familiar name of the user-mode printer driver interface.
#pragma once
#ifndef VKR_INCLUDE_WINDDIUI_H
#define VKR_INCLUDE_WINDDIUI_H
#include "vkr/win/ddiui.h"
#endif // VKR_INCLUDE_WINDDIUI_H
