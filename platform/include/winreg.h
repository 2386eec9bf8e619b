// The familiar name of the registry interface.
#pragma once
#ifndef VKR_INCLUDE_WINREG_H
#define VKR_INCLUDE_WINREG_H
#include "vkr/win/registry.h"
#endif // VKR_INCLUDE_WINREG_H
