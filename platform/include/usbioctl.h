// <usbioctl.h> of the platform.
#pragma once

#include "windows.h"
#include "vkr/win/usbioctl.h"
