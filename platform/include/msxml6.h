// The XML document object model as <msxml6.h> offers it.
#pragma once

#include "vkr/win/msxml.h"
