// The common dialogs, under their familiar header name.
#pragma once
#ifndef VKR_INCLUDE_COMMDLG_H
#define VKR_INCLUDE_COMMDLG_H

#include "windows.h"
#include "vkr/win/commdlg.h"
#endif // VKR_INCLUDE_COMMDLG_H
