// The familiar name of the GDI declarations.
#pragma once
#ifndef VKR_INCLUDE_WINGDI_H
#define VKR_INCLUDE_WINGDI_H

#include "vkr/win/gdi.h"
#endif // VKR_INCLUDE_WINGDI_H
