// The small setting files the views read: Setting.ini beside the plug-in module (the model name of the
// titles and the name of the working folder) and where Option.ini lies.
#pragma once

#include <afxstr.h>

#include <cstdint>

// Drive and folder of this module's own file, followed by "Setting.ini".
CString GetSettingIniPath();
// [Common] ApplicationModel, at most 128 characters; empty when missing.
CString ReadApplicationModel();
// [Common] value of the key read into a buffer of `chars` characters; empty when missing.
CString ReadCommonIniValue(LPCWSTR key, uint32_t chars);
CString ReadWorkDirName();
// <common application data>\ORVEX\<working folder>\Option.ini; the working folder defaults to
// "VK-R2210Ver2Calibrix".
CString GetOptionIniPath();
