/*
 * Carries out the work behind the utility pages' buttons. Two factories turn a command number into
 * an object, whose Execute calls a maintenance module, starts a program, runs a dialog or opens
 * the printer's queue. Several classes serve more than one number and look at command_ again in
 * Execute, so a new number needs both a factory case and its table row or branch. The caller owns
 * the object returned, while the object only borrows the page window and the services.
 */
#include "utility_commands.h"

#include "entry/monitor_launch.h"
#include "entry/page_state.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <shellapi.h>
#include <shlobj.h>

#include <new>
#include <string>

namespace UtilImp {

namespace {

// Ties a command number to the name of the function that the maintenance module exports for it.
struct MaintenanceExport {
    int command;
    const char* name;
};
constexpr MaintenanceExport kMaintenanceExports[] = {{1, "UtPrintNozzleTestPatternW"}, {2, "UtCleanHeadW"}};
using MaintenanceFn = WORD (*)(const WCHAR* printer, const WCHAR* driver, const WCHAR* reserved, const WCHAR* model);

// Templates do not follow the order of the commands, hence a table: command 33 runs template 7500,
// but 34 runs 4700.
struct UtilityDialog {
    int command, templateId;
};
constexpr UtilityDialog kUtilityDialogs[] = {{31, 6150}, {32, 6230}, {33, 7500},
                                             {34, 4700}, {35, 7800}, {36, 7900}};

constexpr UINT kMonitorCaption = 2880, kMonitorMissing = 2881, kFatalCaption = 2882, kFatalAdminOnly = 2883;
// Launcher kinds: command 21 uses 2 and command 22 uses 3 through LaunchMonitor, while command 24
// uses 12 through LaunchMonitorEx.
constexpr int kMonitorKind = 2, kPreferencesKind = 3, kFatalErrorsKind = 12;

} // namespace

// ---- Maintenance module ---------------------------------------------------------------------------------

CTavinUtilImp::~CTavinUtilImp() {
    // The module stays loaded between clicks and is released only with the command.
    if (module_)
        FreeLibrary(module_);
}

uint16_t CTavinUtilImp::Execute() {
    if (!data_)
        return 1;
    if (!prepared_) {
        if (!data_->GetUtilModulePath(modulePath_, 260)) {
            // Clearing the first character drops any partial text left by the failed call.
            modulePath_[0] = 0;
            return 1;
        }
        if (!data_->GetModelName(modelName_, 32)) {
            modelName_[0] = 0;
            return 1;
        }
        // Set only after both texts were read, so a failure is tried again on the next click and a
        // success is not repeated.
        prepared_ = true;
    }
    const char* exportName = nullptr;
    for (const MaintenanceExport& e : kMaintenanceExports)
        if (e.command == command_)
            exportName = e.name;
    if (!exportName)
        return 1;
    // Loaded on the first run that gets this far; a failed load leaves module_ null, so the next
    // click tries again.
    if (!module_)
        module_ = LoadLibraryW(modulePath_);
    if (!module_)
        return 1;
    // The cast is unchecked: MaintenanceFn has to match the export's real signature, because the
    // compiler cannot compare them.
    auto run = reinterpret_cast<MaintenanceFn>(GetProcAddress(module_, exportName));
    if (!run)
        return 1;
    // The export signals success with 0. Any other answer, such as 5, is reduced to 1.
    return run(data_->GetPrinterName(), data_->GetDriverName(), nullptr, modelName_) != 0 ? 1 : 0;
}

// ---- Printer settings utility ---------------------------------------------------------------------------

uint16_t CCommonPrnUtilImp::Execute() {
    WCHAR path[260] = {};
    if (!data_ || !data_->GetSettingsUtilityPath(path, 260))
        return 1;
    const WCHAR* printer = data_->GetPrinterName();
    // An empty name would leave the -q switch with nothing between its quotes, so the utility is
    // not started.
    if (!printer || !printer[0])
        return 1;
    // The utility takes its own path first, then the switches and the printer in double quotes.
    const std::u16string parameters = std::u16string(path) + u" -mp -q\"" + printer + u"\"";
    const auto answer = reinterpret_cast<uintptr_t>(ShellExecuteW(nullptr, u"open", path, parameters.c_str(),
                                                                  nullptr, SW_SHOWNORMAL));
    started_ = (answer & 0xFFFF) != 0;
    return started_ ? 0 : 1;
}

// ---- Status monitor programs ----------------------------------------------------------------------------

uint16_t CCorvelImp::start(int launcherAnswer, WCHAR* commandLine) {
    // Only 3 and 4 leave a command line to be run here. Any other answer ends the command as done,
    // with no message.
    if (launcherAnswer != 3 && launcherAnswer != 4)
        return 0;
    if (RunProgramShown(commandLine, nullptr))
        return 0;
    // Both texts start empty, so the message box still appears if a string cannot be loaded.
    // GetRes is used without a test because Execute has already checked it.
    WCHAR text[260] = {}, caption[260] = {};
    services_->GetRes()->LoadText(kMonitorMissing, text, 260);
    services_->GetRes()->LoadText(kMonitorCaption, caption, 260);
    MessageBoxW(page_, text, caption, MB_ICONERROR);
    return 1;
}

uint16_t CCorvelImp::Execute() {
    UtilCommon::IUtilData* data = services_ ? services_->GetData() : nullptr;
    if (!data || !services_->GetRes())
        return 1;
    WCHAR commandLine[260] = {};
    // Starts as failure, so a number matching no branch below answers 1.
    uint16_t answer = 1;
    if (command_ == 21 || command_ == 22) {
        const int launched =
            data->LaunchMonitor(commandLine, 260, command_ == 21 ? kMonitorKind : kPreferencesKind, nullptr);
        answer = start(launched, commandLine);
    } else if (command_ == 24) {
        CData* settings = services_->GetPageState() ? services_->GetPageState()->settings : nullptr;
        if (!settings)
            return 1;
        // Zeroed first, so bit 0 reads as clear unless the call sets it.
        DWORD flags = 0, setting = 0;
        GetStatusMonitorSettings(data->GetPrinterHandle(), settings, &flags, &setting);
        // With bit 0 set the user sees a notice and nothing is launched. The click still counts as
        // handled, so the answer is 0.
        if (flags & 1) {
            WCHAR text[260] = {}, caption[260] = {};
            services_->GetRes()->LoadText(kFatalAdminOnly, text, 260);
            services_->GetRes()->LoadText(kFatalCaption, caption, 260);
            MessageBoxW(page_, text, caption, MB_OK);
            answer = 0;
        } else {
            answer = start(data->LaunchMonitorEx(commandLine, 260, kFatalErrorsKind, nullptr), commandLine);
        }
    }
    lastRun_ = answer == 0;
    return answer;
}

// ---- Driver utility dialogs -----------------------------------------------------------------------------

uint16_t CUtilDlgImp::Execute() {
    // 0 stands for "no dialog", which works because no row of the table has template 0.
    int templateId = 0;
    for (const UtilityDialog& d : kUtilityDialogs)
        if (d.command == command_)
            templateId = d.templateId;
    if (!templateId) {
        lastRun_ = false;
        return 1;
    }
    // Cleared before the dialog runs, so a failed run cannot leave the previous run's OK behind.
    changed_ = false;
    if (!services_ || !services_->GetRes() || !page_)
        return 1;
    const INT_PTR result =
        services_->GetDialogRunner()(templateId, page_, services_->GetRes(), services_->GetPageState());
    // A dialog that is not there yet leaves the page as it was, as any missing module does.
    if (result == UtilCommon::kDialogMissing) {
        lastRun_ = false;
        return 1;
    }
    // Only OK counts as a change. After Cancel changed_ is false, yet lastRun_ is true and the
    // answer is 0, because the dialog did run.
    changed_ = result == IDOK;
    lastRun_ = true;
    return 0;
}

// ---- The printer's queue --------------------------------------------------------------------------------

CSplUIImp::CSplUIImp(HWND page, const WCHAR* printerName, int buttonId) : CUtilCommandBase(buttonId, 51), page_(page) {
    // The text is copied, so the command does not depend on how long the caller's pointer lasts.
    if (printerName)
        SafeStrCopyW(printer_, 260, printerName);
}

uint16_t CSplUIImp::Execute() {
    if (!printer_[0])
        return 1;
    // The last argument, FALSE, means the call does not wait for the queue window. Its result is
    // not examined: 0 says the request was made.
    SHInvokePrinterCommandW(page_, PRINTACTION_OPEN, printer_, nullptr, FALSE);
    return 0;
}

// ---- Factories ------------------------------------------------------------------------------------------

WinObj::IUtilCommand* MakeUtilityCommand(HWND page, UtilCommon::IUtilComIns* services, int buttonId, int command) {
    // Missing services give null data. The command is still created, and its Execute then answers
    // 1.
    UtilCommon::IUtilData* data = services ? services->GetData() : nullptr;
    switch (command) {
    case 1:
    case 2:
        return new (std::nothrow) CTavinUtilImp(data, buttonId, command);
    case 37:
        return new (std::nothrow) CCommonPrnUtilImp(page, data, buttonId);
    default:
        return nullptr;
    }
}

// Serves a different set of numbers from MakeUtilityCommand; a page's button table must use
// numbers its own factory knows.
WinObj::IUtilCommand* MakeDriverUtilityCommand(HWND page, UtilCommon::IUtilComIns* services, int buttonId,
                                               int command) {
    switch (command) {
    case 21:
    case 22:
    case 24:
        return new (std::nothrow) CCorvelImp(page, services, buttonId, command);
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
        return new (std::nothrow) CUtilDlgImp(page, services, buttonId, command);
    case 51: {
        // The printer name is fixed when the button is made. Without data it is null, and nothing
        // is copied into the command.
        UtilCommon::IUtilData* data = services ? services->GetData() : nullptr;
        return new (std::nothrow) CSplUIImp(page, data ? data->GetPrinterName() : nullptr, buttonId);
    }
    default:
        // Null also results from a failed allocation. CPictureButton::IsCommand checks for it, so
        // such a button matches no control id.
        return nullptr;
    }
}

} // namespace UtilImp
