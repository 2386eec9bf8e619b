// What the utility pages' buttons do: the maintenance module's operations, the printer settings
// utility, the status monitor programs, the driver utility dialogs and the printer's queue window.
#pragma once

#include "form_obj.h"

namespace UtilImp {

// The maintenance module (module key 33) called with (printer, driver, null, model); commands 1 and 2.
class CTavinUtilImp final : public WinObj::CUtilCommandBase {
public:
    CTavinUtilImp(UtilCommon::IUtilData* data, int buttonId, int command)
        : CUtilCommandBase(buttonId, command), data_(data) {}
    ~CTavinUtilImp() override;
    uint16_t Execute() override;

private:
    UtilCommon::IUtilData* data_;
    bool prepared_ = false;
    WCHAR modulePath_[260] = {};
    WCHAR modelName_[32] = {};
    HMODULE module_ = nullptr;
};

// The printer settings utility ("CommonPrnUtil"), command 37.
class CCommonPrnUtilImp final : public WinObj::CUtilCommandBase {
public:
    CCommonPrnUtilImp(HWND page, UtilCommon::IUtilData* data, int buttonId)
        : CUtilCommandBase(buttonId, 37), page_(page), data_(data) {}
    uint16_t Execute() override;
    bool LastStartSucceeded() const { return started_; }

private:
    HWND page_;
    UtilCommon::IUtilData* data_;
    bool started_ = false;
};

// The status monitor programs through the settings' launchers: 21 the monitor, 22 its preferences,
// 24 the fatal-error notification settings.
class CCorvelImp final : public WinObj::CUtilCommandBase {
public:
    CCorvelImp(HWND page, UtilCommon::IUtilComIns* services, int buttonId, int command)
        : CUtilCommandBase(buttonId, command), page_(page), services_(services) {}
    uint16_t Execute() override;
    bool LastRun() const { return lastRun_; }

private:
    uint16_t start(int launcherAnswer, WCHAR* commandLine);
    HWND page_;
    UtilCommon::IUtilComIns* services_;
    bool lastRun_ = false;
};

// The driver utility dialogs, run modally with the page state: 31, 33, 34, 35, 36.
class CUtilDlgImp final : public WinObj::CUtilCommandBase {
public:
    CUtilDlgImp(HWND page, UtilCommon::IUtilComIns* services, int buttonId, int command)
        : CUtilCommandBase(buttonId, command), page_(page), services_(services) {}
    uint16_t Execute() override;
    bool DialogChanged() const { return changed_; }
    bool LastRun() const { return lastRun_; }

private:
    HWND page_;
    UtilCommon::IUtilComIns* services_;
    bool changed_ = false;
    bool lastRun_ = false;
};

// The printer's queue window, command 51.
class CSplUIImp final : public WinObj::CUtilCommandBase {
public:
    CSplUIImp(HWND page, const WCHAR* printerName, int buttonId);
    uint16_t Execute() override;

private:
    HWND page_;
    WCHAR printer_[260] = {};
};

WinObj::IUtilCommand* MakeUtilityCommand(HWND page, UtilCommon::IUtilComIns* services, int buttonId, int command);
WinObj::IUtilCommand* MakeDriverUtilityCommand(HWND page, UtilCommon::IUtilComIns* services, int buttonId,
                                               int command);

} // namespace UtilImp
