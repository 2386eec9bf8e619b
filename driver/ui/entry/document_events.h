// Document events: the DEVMODE handed back at device-context creation, the registry values of a
// document, and the start of the preview and status monitor programs at the start of a job.
#pragma once

#include <windows.h>

class CData;

inline constexpr DWORD kPreviewLineChars = 520;
inline constexpr DWORD kJobPreviewBit = 2, kJobProgressBit = 1;

bool IsNetworkOrWsdPrinter(HANDLE printer, bool* isWsd);
void AdjustRawSpoolFlag(HANDLE printer, CData* settings, bool isWsd);
bool GetJobPreviewFlags(HANDLE printer, DWORD jobId, DWORD* flags, CData* settings);
// The preview program's command line; false when a part is missing or the line does not fit.
bool BuildPreviewCommandLine(HANDLE printer, const WCHAR* printerName, DWORD jobId, CData* settings,
                             WCHAR* line, WCHAR* program);
bool StartPreviewProgram(HANDLE printer, const WCHAR* printerName, DWORD jobId, CData* settings);
void PrepareDocumentRegistryValues(HANDLE printer, CData* settings);
void DeleteVirtualizedAuditFile();
void ResetDocumentRegistryValues(HANDLE printer);
