// <usbioctl.h> of the platform.
#pragma once
#ifndef VKR_INCLUDE_USBIOCTL_H
#define VKR_INCLUDE_USBIOCTL_H

#include "windows.h"
#include "vkr/win/usbioctl.h"
#endif // VKR_INCLUDE_USBIOCTL_H
