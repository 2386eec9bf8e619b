// The common dialogs, under their familiar header name.
#pragma once

#include "windows.h"
#include "vkr/win/commdlg.h"
