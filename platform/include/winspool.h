// The familiar name of the spooler interface.
#pragma once
#ifndef VKR_INCLUDE_WINSPOOL_H
#define VKR_INCLUDE_WINSPOOL_H
#include "vkr/win/spooler.h"
#endif // VKR_INCLUDE_WINSPOOL_H
