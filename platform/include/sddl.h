// Identifiers as text, under their familiar header name.
#pragma once
#ifndef VKR_INCLUDE_SDDL_H
#define VKR_INCLUDE_SDDL_H

#include "windows.h"
#include "vkr/win/security.h"
#endif // VKR_INCLUDE_SDDL_H
