// COM basics as <objbase.h> offers them.
#pragma once

#include "vkr/win/com.h"
