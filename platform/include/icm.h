// Colour management as <icm.h> offers it.
#pragma once

#include "vkr/win/icm.h"
