#pragma once
#ifndef VKR_INCLUDE_WINSVC_H
#define VKR_INCLUDE_WINSVC_H
#include "vkr/win/services.h"
#endif // VKR_INCLUDE_WINSVC_H
