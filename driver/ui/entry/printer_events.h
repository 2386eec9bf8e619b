// Printer and driver events: the per-printer files, keys and printer data a new queue needs, the status
// agent's installation and removal, the helper programs of the driver data file, the console user's
// default printer across a delete and re-create, and the shared-printer installer.
#pragma once

#include <windows.h>

class CData;

BOOL InitializePrinter(HANDLE printer);
void WriteAgentPrinterData(const WCHAR* printerName, CData* settings);
void InstallStatusAgentForPrinter(const WCHAR* printerName, CData* settings, HANDLE printer);
void InstallStatusAgentForConnection(const WCHAR* printerName, CData* settings);
void RunStampProgram(HANDLE printer, const WCHAR* list);
void RunSetupProgram(HANDLE printer, const WCHAR* printerName, const WCHAR* list);
void ResetConnectionRegistryValues(CData* settings);
void RestoreDefaultPrinter(CData* settings, const WCHAR* printerName);
void RememberDefaultPrinter(CData* settings);
bool SetConsoleUserDefaultPrinter(CData* settings, const WCHAR* printerName);
void RunSharedPrinterInstaller(CData* settings, const WCHAR* printerName, bool on);
// The text after `tag` ("Stamp:", "Setup:") in an "ExeNameI" list up to the next ","; empty when absent.
bool ExeNameEntry(const WCHAR* list, const WCHAR* tag, WCHAR* out, DWORD count);
