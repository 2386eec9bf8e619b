// The familiar name of the spooler interface.
#pragma once
#include "vkr/win/spooler.h"
