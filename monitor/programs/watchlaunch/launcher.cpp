/*
 * Turns the command line of one start into one action, such as opening a window of the printer's
 * status library, starting tray programs or closing monitors. RunDispatcher parses the line,
 * completes the model ID and deals with closing and icon removal before runMode picks a single
 * mode by fixed precedence. Most modes take the same path: find a library from driver, model and
 * printer, load it for the call, bind an export by name and hand over the parameters. Request
 * carries the parsed parameters along by reference. The modes' results end in runMode, so the user
 * learns of trouble through message boxes and the program log.
 */
#include "launcher.h"

#include "bounded_format.h"
#include "driver_helper.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "param_block.h"
#include "param_file.h"
#include "program_log.h"
#include "program_params.h"
#include "status_export.h"

#include <commctrl.h>
#include <strsafe.h>
#include <winspool.h>

#include <memory>
#include <vector>

namespace {

constexpr int kPathChars = MAX_PATH;
constexpr int kCommandChars = 520;

using StartPreferenceFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*,
                                  const WCHAR*);
using FatalErrorSettingFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);
using StartViewFn = int (*)(int, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*,
                            const WCHAR*, BYTE*, DWORD);
using DisplaySpoolJobFn = int (*)(const WCHAR*, HWND);
using DocumentPropertiesFn = int (*)(const WCHAR*);
using IconInstallFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*);
using QuillaPopUpFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR**);
using QuilSameDrvsFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*);
using PackagePopUpFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*,
                               const WCHAR*);
using PrinterDialogFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*, const WCHAR*);

void box(const WCHAR* text, UINT type = MB_OK) {
    MessageBoxW(nullptr, text, kLauncherCaption, type);
}

// A library loaded for one call and freed after it.
class CallLibrary {
public:
    explicit CallLibrary(const WCHAR* path) : module_(LoadLibraryW(path)) {}
    ~CallLibrary() {
        if (module_)
            FreeLibrary(module_);
    }
    CallLibrary(const CallLibrary&) = delete;
    CallLibrary& operator=(const CallLibrary&) = delete;
    explicit operator bool() const { return module_ != nullptr; }
    // Null when the library has no such export, which callers test before the call. The pointer is
    // good only as long as this object lives, since the destructor frees the module.
    template <class Fn> Fn bind(const char* name) const {
        return reinterpret_cast<Fn>(GetProcAddress(module_, name));
    }

private:
    HMODULE module_;
};

// The library at the path for one call; the boxes of a missing file and of a failed load are shown here.
std::unique_ptr<CallLibrary> loadForCall(const WCHAR* path) {
    // Lookups that find nothing hand in an empty path, so they end in the same box as a file that
    // is gone.
    if (!path || !path[0] || !FileExists(path)) {
        box(kNoFileText);
        return nullptr;
    }
    auto library = std::make_unique<CallLibrary>(path);
    if (!*library) {
        box(kNoInformationText);
        return nullptr;
    }
    return library;
}

// Holds a reference and no copy: the CCommandParam must outlive the request, as the one on
// RunDispatcher's stack does. The pointers given out here lead into its strings.
struct Request {
    const CCommandParam& p;
    const WCHAR* printer() const { return p.m_printer; }
    const WCHAR* driver() const { return p.m_driver; }
    const WCHAR* port() const { return p.m_port; }
    const WCHAR* model() const { return p.m_model; }
    // The profile's status library, empty when it is not named.
    CRefString statusLibrary() const {
        WCHAR library[kPathChars] = {};
        return GetPrnDllPath(library, driver(), model(), printer()) ? CRefString(library) : CRefString();
    }
};

// Status window, progress meter, error pop-up, preferences and fatal-error settings.
int procExecute(const Request& r, int kind, param_block::Block* block, BOOL fatal) {
    // Returns 2 when the call could not be prepared, with a box shown, and 0 when the library
    // lacks the export. Otherwise the export's own result is returned.
    if (r.p.m_port.IsEmpty()) {
        box(kNoInformationText);
        return 2;
    }
    WCHAR profile[kPathChars] = {}, resources[kPathChars] = {}, library[kPathChars] = {};
    GetModelProfilePath(profile, kPathChars, r.driver(), r.model(), r.printer());
    if (!GetResDllPath(resources, r.driver(), r.model(), r.printer()) ||
        !GetPrnDllPath(library, r.driver(), r.model(), r.printer()) || !FileExists(resources) ||
        !FileExists(library)) {
        CProgramLog::DebugLogText2(u"Error file", library);
        box(kNoFileText);
        return 2;
    }
    CallLibrary status(library);
    if (!status) {
        box(kNoInformationText);
        return 2;
    }
    // Kinds 0 and 5 have exports of their own; the other kinds share the view export below.
    if (kind == 0) {
        auto fn = status.bind<StartPreferenceFn>("PrStartPreference");
        return fn ? fn(r.printer(), r.driver(), r.port(), r.model(), profile, resources) : 0;
    }
    if (kind == 5) {
        auto fn = status.bind<FatalErrorSettingFn>("PrFatalErrorSetting");
        return fn ? fn(r.printer(), r.driver(), r.port(), r.model()) : 0;
    }
    // The library numbers its views differently from the kinds used here: kind 1 becomes view 2,
    // kind 2 becomes view 1 and kind 4 becomes view 3. /S, for example, arrives as kind 2 and
    // opens view 1.
    const int view = kind == 1 ? 2 : kind == 2 ? 1 : kind == 4 ? 3 : 0;
    auto fn = status.bind<StartViewFn>(fatal ? "PrnStartViewFE" : "PrStartView");
    if (!fn)
        return 0;
    // Only the job start brings a block. It belongs to runMode and lives until this call returns;
    // the other kinds pass null with size 0.
    return fn(view, r.printer(), r.driver(), r.port(), r.model(), profile, resources,
              block ? block->data() : nullptr, block ? DWORD(block->size()) : 0);
}

// The status library by driver, model and printer; once more with the printer's part after its last
// backslash (a shared printer's queue name). Empty when not found, with the box shown.
CRefString findStatusLibrary(const Request& r, const WCHAR* printer) {
    WCHAR library[kPathChars] = {};
    if (!GetPrnDllPath(library, r.driver(), r.model(), printer)) {
        CProgramLog::DebugLogText(u"Error GetProcPath(1)");
        // For \\server\queue the full name is tried first and then queue alone. A name without a
        // backslash, or a null one, has no second try.
        const WCHAR* slash = printer ? wcsrchr(printer, u'\\') : nullptr;
        if (!slash || !GetPrnDllPath(library, r.driver(), r.model(), slash + 1)) {
            box(kNoFileText);
            return CRefString();
        }
    }
    if (!FileExists(library)) {
        CProgramLog::DebugLogText(u"Error CheckExistFile");
        box(kNoFileText);
        return CRefString();
    }
    return CRefString(library);
}

// Document properties, tray icon on, ink order and smart ink order.
int procExecute2(const Request& r, int kind) {
    const CRefString path = findStatusLibrary(r, r.printer());
    // findStatusLibrary has already shown its box when the path is empty, so loadForCall is
    // skipped to avoid a second one.
    auto library = path.IsEmpty() ? nullptr : loadForCall(path);
    if (!library)
        return 2;
    const CallLibrary& status = *library;
    const CCommandParam& p = r.p;
    switch (kind) {
    case 0: {
        auto fn = status.bind<DocumentPropertiesFn>("PrDocumentProperties");
        return fn ? fn(r.printer()) : 0;
    }
    case 1: {
        auto fn = status.bind<IconInstallFn>("PrIconInstall");
        return fn ? fn(r.printer(), r.driver(), r.model()) : 0;
    }
    case 2: {
        // The pointers lead into the parameter's strings, which outlive the call. No count goes
        // with the array: the export's name settles how many entries there are, four here and six
        // for the smart order below.
        const WCHAR* texts[] = {p.m_t, p.m_l, p.m_n, p.m_ic};
        auto fn = status.bind<QuillaPopUpFn>("PrQuillaPopUp");
        return fn ? fn(r.printer(), r.driver(), r.port(), r.model(), texts) : 0;
    }
    default: {
        const WCHAR* texts[] = {p.m_t, p.m_l, p.m_n, p.m_ic, p.m_cn, p.m_tc};
        auto fn = status.bind<QuillaPopUpFn>("PrSmrtQuillaPopUp");
        return fn ? fn(r.printer(), r.driver(), r.port(), r.model(), texts) : 0;
    }
    }
}

int procExecute3(const Request& r) {
    auto status = loadForCall(r.statusLibrary());
    if (!status)
        return 2;
    auto fn = status->bind<PackagePopUpFn>("PrPackagePopUp");
    return fn ? fn(r.printer(), r.driver(), r.port(), r.model(), r.p.m_x, r.p.m_ps) : 0;
}

// Ink order for a driver without printer or port: through the first printer of that driver.
int procExecQuilShCut(const Request& r) {
    DWORD needed = 0, count = 0;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    // The first call has no buffer and is expected to fail; it is made to learn the size needed.
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    // At least one byte, so that data() is a usable pointer even when no printer is installed.
    std::vector<BYTE> buffer(needed ? needed : 1);
    // Fails if the list has outgrown the measured size in the meantime. The mode then ends without
    // a box.
    if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count))
        return 2;
    CRefString printer;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (info[i].pDriverName && wcscmp(info[i].pDriverName, r.driver()) == 0) {
            printer = info[i].pPrinterName;
            break;
        }
    CProgramLog::DebugLogText2(u"QuilShCut printer", printer);
    const CRefString path = findStatusLibrary(r, printer);
    auto status = path.IsEmpty() ? nullptr : loadForCall(path);
    if (!status)
        return 2;
    auto fn = status->bind<QuilSameDrvsFn>("PrQuilSameDrvs");
    return fn ? fn(r.driver(), r.model(), r.p.m_t) : 0;
}

int spoolJobUi(const Request& r) {
    auto status = loadForCall(r.statusLibrary());
    if (!status)
        return 2;
    if (auto fn = status->bind<DisplaySpoolJobFn>("PrDisplaySpoolJob"))
        return fn(r.printer(), reinterpret_cast<HWND>(UINT_PTR(r.p.m_window)));
    return 0;
}

// The signal-lamp library: found as the status library, by the profile's "PATLITE".
int lampLibraryPath(const Request& r, WCHAR* out) {
    // Cleared first, so that the early return leaves an empty path.
    out[0] = 0;
    WCHAR profile[kPathChars] = {}, folder[kPathChars] = {}, name[kPathChars] = {};
    if (!GetModelProfilePath(profile, kPathChars, r.driver(), r.model(), r.printer()) ||
        !GetInstallPath(folder, r.driver(), r.model(), r.printer()))
        return 0;
    // The section is the model ID. A missing entry gives an empty name, which counts as no
    // library.
    GetPrivateProfileStringW(r.model(), u"PATLITE", u"", name, kPathChars, profile);
    // The two parts are joined with nothing between them, so the folder has to bring its own
    // closing backslash.
    return name[0] && SUCCEEDED(FormatToBuffer(out, kPathChars, u"%s%s", folder, name));
}

// The tray-icon entry dialog (lamp = 0) and the signal-lamp settings (lamp = 1).
int printerDialog(const Request& r, bool lamp) {
    if (r.p.m_port.IsEmpty()) {
        box(kNoInformationText);
        return 2;
    }
    WCHAR lampLibrary[kPathChars] = {};
    // A lamp library that is not found becomes an empty path, which makes loadForCall show the
    // missing-file box.
    auto module =
        loadForCall(lamp ? (lampLibraryPath(r, lampLibrary) ? CRefString(lampLibrary) : CRefString())
                         : r.statusLibrary());
    if (!module)
        return 2;
    auto fn = module->bind<PrinterDialogFn>(lamp ? "PrPatliteSettingUty" : "PrEntryIconDlg");
    // A missing export counts as a failure here and gives 2, where the other modes give 0.
    const int result = fn ? fn(r.printer(), r.driver(), r.port(), r.model()) : 2;
    if (lamp)
        CProgramLog::DebugLogNumber(u"ret", result);
    return result;
}

bool startProgram(const WCHAR* application, const WCHAR* commandLine) {
    // CreateProcessW may write into its command line, so it gets a writable copy, with the
    // terminator included by the + 1.
    std::vector<WCHAR> line(commandLine, commandLine + wcslen(commandLine) + 1);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CProgramLog::DebugLogText(u"Error CreateProcess");
        return false;
    }
    // Closing both handles does not end the new process; it merely stops this program from holding
    // on to it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Done ends the whole run, even if a step failed on the way. NotInstalled lets RunDispatcher go on
// to the normal modes.
enum class TrayRemoval { Done, NotInstalled };

// /R: the tray program of the printer is told to remove its icon through a parameter file.
TrayRemoval removeTrayIcon(const Request& r) {
    if (r.p.m_model.IsEmpty()) {
        box(kInvalidParameterText, MB_ICONWARNING);
        return TrayRemoval::Done;
    }
    WCHAR tray[kPathChars] = {};
    if (!GetDriverExePath(tray, kPathChars, u"O_SICN", u"Watchtray.EXE", r.driver(), r.model(), r.printer()))
        return TrayRemoval::NotInstalled;
    WCHAR text[2 * kPathChars + 32];
    // Each name is preceded by its length in characters: the printer VK-R2200 gives /P8
    // "VK-R2200". If the text does not fit, nothing is written or started.
    if (FAILED(FormatToBuffer(text, std::size(text), u"/P%d \"%s\"\n/M%d \"%s\"\n/R",
                              int(r.p.m_printer.GetLength()), r.printer(), int(r.p.m_model.GetLength()),
                              r.model())))
        return TrayRemoval::Done;
    CParamFile file;
    DWORD written = 0;
    // The size is in bytes and includes the terminator: ten characters take (10 + 1) * 2 = 22.
    if (!file.WriteNew(text, DWORD((wcslen(text) + 1) * sizeof(WCHAR)), &written))
        return TrayRemoval::Done;
    WCHAR line[kCommandChars];
    // The file is deleted here only if the tray program could not be started. After a good start
    // it has to stay, because that program opens it by name in its own time.
    if (FAILED(FormatToBuffer(line, kCommandChars, u"\"%s\" /FU \"%s\"", tray, file.GetName())) ||
        !startProgram(tray, line))
        file.DeleteFile();
    return TrayRemoval::Done;
}

// /C: the tray programs of the autostart entries, each started as the program found for its printer so
// that an unquoted path with blanks cannot start another program.
void restartTrayPrograms() {
    const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    for (HKEY root : roots) {
        CProgramRegistryKey run;
        if (!run.Open(root, u"software\\Microsoft\\Windows\\CurrentVersion\\Run", KEY_READ))
            continue;
        // The index also advances for skipped entries, so one unreadable or foreign value does not
        // stop the search.
        for (DWORD index = 0;; ++index) {
            WCHAR name[260] = {};
            // The two extra bytes are not offered to the registry and stay zero. A string stored
            // without its terminator therefore still ends inside the array, even at the full 1040
            // bytes.
            BYTE data[1040 + 2] = {};
            // RegEnumValueW overwrites both sizes with what it found, so they must be set to the
            // full capacity again for each value.
            DWORD nameChars = 260, dataBytes = 1040, type = 0;
            LONG read = RegEnumValueW(run.key(), index, name, &nameChars, nullptr, &type, data, &dataBytes);
            if (read == ERROR_NO_MORE_ITEMS)
                break;
            if (read != ERROR_SUCCESS || type != REG_SZ)
                continue;
            WCHAR driver[kPathChars] = {}, port[kPathChars] = {};
            // The value's name is taken as a printer name. Entries of other programs normally fail
            // this lookup and are left alone.
            if (!GetPrinterDriverAndPort(name, driver, port) || !driver[0])
                continue;
            WCHAR model[kPathChars] = {};
            // The model ID of a user's entry is looked up by printer and driver, while that of a
            // machine-wide entry is read from the driver's own key.
            if (root == HKEY_CURRENT_USER) {
                GetDriverModelID(name, driver, model);
            } else {
                CProgramRegistryKey key;
                WCHAR path[kPathChars];
                if (SUCCEEDED(
                        FormatToBuffer(path, kPathChars, u"Software\\Orvex\\WLN3\\Driver\\%s", driver)) &&
                    key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ))
                    StringCchCopyW(model, kPathChars, key.QueryString(u"ModelID", u""));
            }
            if (!model[0])
                continue;
            WCHAR tray[kPathChars] = {};
            if (!GetDriverExePath(tray, kPathChars, u"O_SICN", u"Watchtray.EXE", driver, model, name))
                continue;
            const WCHAR* entry = reinterpret_cast<const WCHAR*>(data);
            const size_t length = wcslen(tray);
            // Compares the start of the entry, past an opening quote, with the expected path,
            // ignoring case. wcsnlen limits the count to what the entry holds, so a shorter entry
            // is not read past its end and simply differs. What follows the path is not compared.
            const WCHAR* start = entry[0] == u'"' ? entry + 1 : entry;
            if (CompareStringOrdinal(start, int(wcsnlen(start, length)), tray, int(length), TRUE) ==
                CSTR_EQUAL)
                startProgram(tray, entry);
        }
    }
}

void traceParam(const CCommandParam& p) {
    CProgramLog::DebugLogText2(u"Printer", p.m_printer);
    CProgramLog::DebugLogText2(u"Port", p.m_port);
    CProgramLog::DebugLogText2(u"Driver", p.m_driver);
    CProgramLog::DebugLogText2(u"ModelID", p.m_model);
    CProgramLog::DebugLogNumber(u"/E", p.m_e);
    CProgramLog::DebugLogText2(u"JobID", p.m_job);
    CProgramLog::DebugLogNumber(u"/S", p.m_s);
    CProgramLog::DebugLogNumber(u"/FS", p.m_fs);
    CProgramLog::DebugLogNumber(u"/FE", p.m_fe);
}

// The modes in their order of precedence; /C and /BSR need no model ID.
void runMode(const Request& r, HINSTANCE instance, int show) {
    const CCommandParam& p = r.p;
    if (p.m_c) {
        restartTrayPrograms();
        return;
    }
    // False only when /BSR will really be the mode that runs. /BSR alone needs no model ID, but
    // together with /E it does, since /E is tested earlier below. m_td, m_plu and m_fs are not
    // listed because /BSR comes before them.
    const bool showing = !p.m_bsr || p.m_e || !p.m_job.IsEmpty() || p.m_s || p.m_spl || p.m_dp || p.m_i ||
                         p.m_a || p.m_asmrt || p.m_ppop;
    if (showing && p.m_model.IsEmpty()) {
        box(kInvalidParameterText, MB_ICONWARNING);
        return;
    }
    // Either a printer or a port is enough to go directly to the printer's library; with neither,
    // ink order searches for a printer by driver.
    const bool named = !p.m_printer.IsEmpty() || !p.m_port.IsEmpty();
    if (p.m_e) {
        procExecute(r, 0, nullptr, FALSE);
    } else if (!p.m_job.IsEmpty()) {
        // The block is a local that must last until procExecute returns, as the library receives a
        // pointer to its data.
        param_block::Block block = param_block::Build(param_block::kFlagJobStart, p.m_job, p.m_oxm);
        procExecute(r, 4, &block, FALSE);
    } else if (p.m_s) {
        procExecute(r, 2, nullptr, p.m_fe);
    } else if (p.m_spl) {
        spoolJobUi(r);
    } else if (p.m_dp) {
        procExecute2(r, 0);
    } else if (p.m_i) {
        procExecute2(r, 1);
    } else if (p.m_a) {
        named ? procExecute2(r, 2) : procExecQuilShCut(r);
    } else if (p.m_asmrt) {
        named ? procExecute2(r, 3) : procExecQuilShCut(r);
    } else if (p.m_ppop) {
        procExecute3(r);
    } else if (p.m_bsr) {
        RunStatusExport(p.m_printer, p.m_driver, instance, show);
    } else if (p.m_td) {
        printerDialog(r, false);
    } else if (p.m_plu) {
        printerDialog(r, true);
    } else if (p.m_fs) {
        procExecute(r, 5, nullptr, FALSE);
    } else {
        // With no other mode asked for, the status window opens, through the fatal-error export if
        // /FE was given.
        procExecute(r, 1, nullptr, p.m_fe);
    }
}

} // namespace

void RunDispatcher(HINSTANCE instance, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    CCommandParam param;
    // Parse works on m_argument, so the line has to be stored first.
    param.m_argument = GetCommandLineW();
    CProgramLog::DebugLogText2(u"CommandLine", param.m_argument);
    param.Parse();
    traceParam(param);
    // /FE drops the job, so that runMode does not take the job-start branch, which would open its
    // view without the fatal-error export. The trace above still shows the job as given.
    if (param.m_fe) {
        param.m_job.Empty();
        param.m_oxm.Empty();
    }
    // Comes before everything that relies on the model ID: icon removal and most modes stop with a
    // box when it is empty.
    FillModelID(param);
    // Closing is done before the driver helper is opened, so monitors can be closed even when the
    // helper fails.
    if (param.m_u) {
        CloseMonitorPrograms(param);
        return;
    }
    // Without a driver (an autostart restart alone) there is no helper to find, and none is needed.
    if (!param.m_driver.IsEmpty() && OpenDriverHelper(2, param.m_driver) == -1) {
        CProgramLog::DebugLogText(u"OXAUDF error");
        return;
    }
    const Request request{param};
    // When no tray program is found for the printer, the start is not over: runMode goes on with
    // the remaining switches, and opens the status window if there are none.
    if (param.m_r && removeTrayIcon(request) == TrayRemoval::Done)
        return;
    runMode(request, instance, show);
}
