// <cfgmgr32.h> of the platform.
#pragma once

#include "windows.h"
#include "vkr/win/setupapi.h"
