#pragma once
#include "vkr/win/services.h"
