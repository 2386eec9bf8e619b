// COM basics as <objbase.h> offers them.
#pragma once
#ifndef VKR_INCLUDE_OBJBASE_H
#define VKR_INCLUDE_OBJBASE_H

#include "vkr/win/com.h"
#endif // VKR_INCLUDE_OBJBASE_H
