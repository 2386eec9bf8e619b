// <setupapi.h> of the platform.
#pragma once
#ifndef VKR_INCLUDE_SETUPAPI_H
#define VKR_INCLUDE_SETUPAPI_H

#include "windows.h"
#include "vkr/win/setupapi.h"
#endif // VKR_INCLUDE_SETUPAPI_H
