// The familiar name of the registry interface.
#pragma once
#include "vkr/win/registry.h"
