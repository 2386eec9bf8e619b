#pragma once
#include "vkr/win/nb30.h"
