// Colour management as <icm.h> offers it.
#pragma once
#ifndef VKR_INCLUDE_ICM_H
#define VKR_INCLUDE_ICM_H

#include "vkr/win/icm.h"
#endif // VKR_INCLUDE_ICM_H
