// The XML document object model as <msxml6.h> offers it.
#pragma once
#ifndef VKR_INCLUDE_MSXML6_H
#define VKR_INCLUDE_MSXML6_H

#include "vkr/win/msxml.h"
#endif // VKR_INCLUDE_MSXML6_H
