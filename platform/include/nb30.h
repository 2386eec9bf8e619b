#pragma once
#ifndef VKR_INCLUDE_NB30_H
#define VKR_INCLUDE_NB30_H
#include "vkr/win/nb30.h"
#endif // VKR_INCLUDE_NB30_H
