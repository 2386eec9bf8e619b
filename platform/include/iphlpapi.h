#pragma once
#include "vkr/win/iphlpapi.h"
