#pragma once
#ifndef VKR_INCLUDE_WINSOCK_H
#define VKR_INCLUDE_WINSOCK_H
#include "vkr/win/winsock.h"
#endif // VKR_INCLUDE_WINSOCK_H
