// The utility's own Setting.ini in the program's folder: the four values the host reads. A missing file
// or key gives the default.
#pragma once

#include <afxwin.h>

// Drive and folder of the running program, with the trailing separator. Tests may point it elsewhere.
const CString& HostProgramFolder();
void SetHostProgramFolder(const CString& folder);
CString SettingIniPath();

// [Search] SearchTime, 10 when absent (the progress dialog bounds it).
int SearchTimeSetting();
// [Common] ApplicationModel, empty when absent.
CString ApplicationModelSetting();
// [Search] ModelName, empty when absent.
CString ModelNameSetting();
// [Search] DriverName, empty when absent (the selection dialog then takes "Orvex VK-R2210 Ver2").
CString DriverNameSetting();
// ApplicationModel, or "VK-R2210" where a name must not be empty (mutex and window property).
CString ModelOrDefault();
