#pragma once
#ifndef VKR_INCLUDE_WINSOCK2_H
#define VKR_INCLUDE_WINSOCK2_H
#include "vkr/win/winsock.h"
#endif // VKR_INCLUDE_WINSOCK2_H
