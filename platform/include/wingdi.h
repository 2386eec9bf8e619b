// The familiar name of the GDI declarations.
#pragma once

#include "vkr/win/gdi.h"
