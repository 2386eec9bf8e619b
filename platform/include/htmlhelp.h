// The HTML Help control, under its familiar header name.
#pragma once
#ifndef VKR_INCLUDE_HTMLHELP_H
#define VKR_INCLUDE_HTMLHELP_H

#include "windows.h"
#include "vkr/win/htmlhelp.h"
#endif // VKR_INCLUDE_HTMLHELP_H
