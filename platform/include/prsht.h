// Property sheets, under their familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/prsht.h"
