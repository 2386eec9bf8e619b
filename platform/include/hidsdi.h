// <hidsdi.h> of the platform.
#pragma once
#ifndef VKR_INCLUDE_HIDSDI_H
#define VKR_INCLUDE_HIDSDI_H

#include "windows.h"
#include "vkr/win/hid.h"
#endif // VKR_INCLUDE_HIDSDI_H
