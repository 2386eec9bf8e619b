// The launcher's status export mode (/BSR): one status reply of a printer read through the status
// library and stored below HKEY_LOCAL_MACHINE through the driver helper, one export per printer at a
// time, from the timer of a hidden window. All texts of the mode are ANSI.
#pragma once

#include <windows.h>

#include <string>

#ifdef VKR_BUILD32
constexpr const WCHAR* kExportInfoModuleKey = u"WLN3ModuleI";
constexpr const WCHAR* kExportHelperKey = u"OXAUDF01";
constexpr const char* kExportClassName = "Pelmo5x";
#else
constexpr const WCHAR* kExportInfoModuleKey = u"WLN3ModuleI64";
constexpr const WCHAR* kExportHelperKey = u"OXAUDF0164";
constexpr const char* kExportClassName = "Pelmo6x";
#endif
constexpr const char* kExportKeyPrefix = "SOFTWARE\\Orvex\\PRINTER\\";

// The export state, in its fixed field order.
struct ExportState {
    char printer[260];
    char printerKey[260];
    char separator;
    char keyPath[260];
    char tempFile[260];
    char infoModule[260];
    void* markerView;
    HANDLE marker;
    HANDLE mutex;
    HMODULE helper;
};

// '\' becomes ',' so that a network printer's name is one registry key name.
std::string PrinterKeyName(const std::string& printer);

// The command text "*A\"module\" \"file\" *T\"@\"" taken apart; the key file it names is read and
// deleted. False for a malformed text or an unreadable file.
bool ParseExportCommand(ExportState& state, const char* command);
// The key text "\"SOFTWARE\...\<driver>\@<printer>\"" taken apart with the state's separator.
bool ParseKeyText(ExportState& state, const char* keyText);

// Parses the command, takes the run mutex and marker and runs the hidden window's one export. Nothing
// is written when the key read back differs from the one expected.
int ExportMain(HINSTANCE instance, const char* command, int show, const std::string& expectedKey);

// Runs the mode for the printer and driver of the request; it always ends the request.
void RunStatusExport(const WCHAR* printer, const WCHAR* driver, HINSTANCE instance, int show);
