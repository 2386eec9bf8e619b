#pragma once
#include "vkr/win/winsock.h"
