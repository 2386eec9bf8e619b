// The launcher: one status-monitor request per start, carried out through the status library's
// exports, the signal-lamp library, the tray program or the monitors' windows.
#pragma once

#include "command_param.h"

#include <windows.h>

constexpr const WCHAR* kLauncherCaption = u"Orvex Watchline 3";
constexpr const WCHAR* kNoFileText = u"Could not find specified file.";
constexpr const WCHAR* kNoInformationText = u"No information is available for this printer.";
constexpr const WCHAR* kInvalidParameterText = u"Invalid Parameter.";

// Runs the request of the process's command line.
void RunDispatcher(HINSTANCE instance, int show);

// /U: the monitors of one printer (printer or port given) or of all printers.
void CloseMonitorPrograms(const CCommandParam& param);
