// <winioctl.h> of the platform.
#pragma once
#ifndef VKR_INCLUDE_WINIOCTL_H
#define VKR_INCLUDE_WINIOCTL_H

#include "windows.h"
#include "vkr/win/devices.h"
#endif // VKR_INCLUDE_WINIOCTL_H
