// The familiar name of the user-mode printer driver interface.
#pragma once
#include "vkr/win/ddiui.h"
