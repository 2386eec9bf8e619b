// Monitoring targets: one key per watched printer below HKEY_CURRENT_USER, holding its name, its settings
// and the live values of the status acquisition; found, created, filled and cleaned up here.
#pragma once

#include <windows.h>

constexpr const WCHAR* kLocalTargetList = u"Software\\Orvex\\WLN3\\WLNData\\OXLTarget";
constexpr const WCHAR* kNetworkTargetList = u"Software\\Orvex\\WLN3\\WLNData\\OXNTarget";
constexpr const WCHAR* kTargetSubkeyFormat = u"%s\\P%016d";
constexpr int kTargetPathSize = 260;

// 0 found or created; otherwise CreateMonitoringTarget's code. The created flag is left as it was when
// the target was found. A size of 0 means 260.
int GetMonitoringTarget(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, int* network,
                        WCHAR* keyPath, int size, BOOL* created);
// 0 found, 1 not found, 4 the list key cannot be opened.
int FindMonitoringTargetKey(const WCHAR* name, int network, WCHAR* keyPath, int size);
// 0 created and filled; 1 not added; 4 status library not loaded; 5 its default writer missing; else its
// result.
int CreateMonitoringTarget(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, int network,
                           WCHAR* keyPath);
// 0 added; 1 no free index or "Setting" not read back; 2 "Name" not written; 3 subkey not created;
// 4 list key not created; 5 key path too long; 6 subkey path not formed.
int AddMonitoringTarget(const WCHAR* name, int network, WCHAR* keyPath);
// 0 done; -1 a list key cannot be opened. A local target goes when its name is missing or empty, when its
// printer is unknown (ERROR_INVALID_PRINTER_NAME; any other failing open keeps it) or lacks a driver or
// print processor.
int CleanMonitoringTargets();
// The printer open of the clean-up (OpenPrinterForUse); null restores it.
typedef BOOL (*TargetPrinterOpenFn)(const WCHAR* printer, HANDLE* out);
void SetTargetPrinterOpen(TargetPrinterOpenFn open);
// Deletes an HKEY_CURRENT_USER key and everything below; 0 done, -1 a key not opened or a path not formed.
int DeleteRegistryTree(const WCHAR* path);
BOOL CopyNotifyItemsToRegistry(const WCHAR* target, const WCHAR* section, const WCHAR* profile);
BOOL CopyFatalErrorItemsToRegistry(const WCHAR* target, const WCHAR* section, const WCHAR* profile);
// Both outs (260 characters) start empty; non-zero when either was copied.
int GetPrinterDriverAndPort(const WCHAR* printer, WCHAR* driver, WCHAR* port);
// The setup value "ModelID" of the driver's key (260 characters); 1 when it is defined, else 0 with the
// out empty.
int GetDriverModelID(const WCHAR* printer, const WCHAR* driver, WCHAR* out);
