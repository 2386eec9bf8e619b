// Notification-area icons, under their familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/shellapi.h"
