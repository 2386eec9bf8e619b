#pragma once
#ifndef VKR_INCLUDE_IPHLPAPI_H
#define VKR_INCLUDE_IPHLPAPI_H
#include "vkr/win/iphlpapi.h"
#endif // VKR_INCLUDE_IPHLPAPI_H
