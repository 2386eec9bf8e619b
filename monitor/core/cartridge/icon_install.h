// The tray icon's registration for every printer of a driver that belongs to the running program: its
// monitoring target with defaults, its logon entry, a short wait for the ink-order key and a first start
// of the tray program. The program start and the ownership test are shared with the ink-order launch.
#pragma once

#include <windows.h>

constexpr const WCHAR* kRunKey = u"software\\Microsoft\\Windows\\CurrentVersion\\Run";

// 1 done (also when no printer qualified); 0 no model ID, or a handled printer without "TrayIconEnable".
int StartCallingIcon(const WCHAR* optionPrinter, const WCHAR* driver, const WCHAR* modelId);
// TRUE when the printer's driver names the running program as "DepExe"; the type is not used.
BOOL IsMyTargetPrinter(const WCHAR* printer, int type);
// The program a path names is the running one, compared without case; "X.EXE" names the program X.
BOOL SameProgram(const WCHAR* named, const WCHAR* running);
// The text before the first comma less one trailing control character or blank; always 1. out holds
// 260 characters.
int SplitPrinterFriendlyName(const WCHAR* source, WCHAR* out);
// The queue's own name for a name or the part after its last '\'; empty when neither opens.
void GetRealFriendlyName(const WCHAR* name, WCHAR* out, int size);
BOOL CreateDefaultRegistry(const WCHAR* printer, const WCHAR* driver, const WCHAR* modelId, const WCHAR* port);
// 0 done, -1 a list key cannot be opened.
int CleanMonitoringReg();
// The printer's local target, found without case among all targets or made at the first free index,
// with "Name", "Setting" 0 and "Timer" 10 written. 0 done, -1 failed.
int CreateMonitoringReg(const WCHAR* printer, WCHAR* keyPath, int size);
int DeleteMonitoringReg(const WCHAR* keyPath);
// The local target whose "Name" equals the printer exactly; size in bytes (520 at most used).
BOOL GetTargetPrinterKey(const WCHAR* printer, WCHAR* keyPath, int size);
// The "TrayIconEnable" of the first target of the printer (without case) that has it.
BOOL GetTrayIconInfo(const WCHAR* printer, DWORD* value);
void RegStartupEntry2(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId);
void CheckInkOrderReg(const WCHAR* driver);
BOOL ExecuteIcon(const WCHAR* printer, const WCHAR* driver, const WCHAR* modelId, DWORD trayIconValue);
BOOL Execute(const WCHAR* commandLine);
BOOL GetIconPath(const WCHAR* driver, WCHAR* out, const WCHAR* printer);
BOOL GetModelID(const WCHAR* driver, WCHAR* out, const WCHAR* printer);
BOOL IsWow64();
