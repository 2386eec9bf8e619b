// The window and pop-up exports: each sets up the printer context and the modules its window needs,
// runs the window or task to its end and unloads what it loaded.
#pragma once

#include "ink_order_launch.h"

#include <windows.h>

#include <cstdint>

namespace watchcore {

int PrStartView(int viewType, const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                const WCHAR* profilePath, const WCHAR* resourcePath, const void* block, DWORD blockSize);
int PrnStartViewFE(int viewType, const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                   const WCHAR* modelId, const WCHAR* profilePath, const WCHAR* resourcePath, const void* block,
                   DWORD blockSize);
// StatusMonitorSetting's answer; 1 not started.
int PrStartPreference(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                      const WCHAR* profilePath, const WCHAR* resourcePath);
// The dialog's answer; -10 bad arguments or no context.
int PrFatalErrorSetting(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId);
// 0 done, -1 failure or a question already open for the printer.
int PrEntryIconDlg(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId);
int PrDisplaySpoolJob(const WCHAR* printer, HWND owner);
int PrDocumentProperties(const WCHAR* printer);
int PrIconInstall(const WCHAR* optionPrinter, const WCHAR* driver, const WCHAR* modelId);
int PrStartTrayIcon(const WCHAR* printer, int trayOn);
int PrQuillaPopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                  const InkOrderParams* params);
int PrPackagePopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                   const WCHAR* inkNumber, const WCHAR* inkStatus);
int PrQuilSameDrvs(const WCHAR* driver, const WCHAR* modelId, const WCHAR* mode);
int PrGetLinkwayUrl(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                    BYTE category, const WCHAR* additional, DWORD* size, WCHAR* out);

// The document-properties guard's name: every '\' of the printer name as '/', since a name with a
// backslash (a connection "\\HOST\P") names no mutex at all.
void DocumentPropertiesMutexName(const WCHAR* printer, WCHAR* out, size_t size);
// TRUE while the tray-icon entry question is open for the printer.
BOOL EntryQuestionOpen(const WCHAR* printer);

} // namespace watchcore
