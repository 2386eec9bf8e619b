// Lampctl's exports: each sets up its own log, checks its arguments, finds the printer's monitoring
// target and works below it.
#include "bounded_format.h"
#include "driver_lookup.h"
#include "lamp_language.h"
#include "lamp_settings.h"
#include "monitoring_target.h"
#include "patuty_dlg.h"
#include "pinger.h"
#include "program_log.h"


#include <windows.h>

namespace {

// Negative results tell the caller which step stopped. The dialog adds its own from -10 to -16,
// with -10 and -13 meaning the same there as here.
constexpr int kMissingArgument = -10;
constexpr int kNoResourceModule = -11;
constexpr int kResourceNotLoaded = -12;
constexpr int kNoTarget = -13;
constexpr int kLampNotReached = -17;

bool Given(const WCHAR* text) {
    return text && text[0];
}

// The log's end line, whatever way the export leaves.
struct LogSession {
    // Declared first in each export, so it is destroyed last and lines logged by later locals,
    // such as the pinger, still fall inside the session.
    explicit LogSession(ProgramLogKind kind) { CProgramLog::Open(kind); }
    ~LogSession() { CProgramLog::Close(); }
};

// The printer's monitoring-target key, created when it has none; FALSE logged.
BOOL FindTarget(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, WCHAR (&path)[kTargetPathSize]) {
    int network = 0;
    BOOL created = FALSE;
    // A zero result with an empty path counts as failure too, since the settings key name is built
    // from this path.
    if (GetMonitoringTarget(printer, port, modelId, &network, path, kTargetPathSize, &created) != 0 || !path[0]) {
        CProgramLog::DebugLogText(u"Registry path error");
        return FALSE;
    }
    CProgramLog::DebugLogText2(u"Target", path);
    return TRUE;
}

// The status monitor's resource module by Lampctl's own choice of the profile's language section; FALSE
// when it is not named.
BOOL ResourceModulePath(const WCHAR* driver, const WCHAR* modelId, const WCHAR* printer, WCHAR (&out)[MAX_PATH]) {
    WCHAR profile[MAX_PATH] = {}, section[MAX_PATH] = {}, name[MAX_PATH] = {}, folder[MAX_PATH] = {};
    int size = int(sizeof section);
    // Each step feeds the next: the profile path gives the section, the section gives ResDll, and
    // the install folder goes in front of that name.
    if (!GetModelProfilePath(profile, MAX_PATH, driver, modelId, printer) || !profile[0] ||
        lampctl::GetLanguageSection(section, &size, profile) != 0 || !section[0])
        return FALSE;
    if (!GetPrivateProfileStringW(section, u"ResDll", u"", name, MAX_PATH, profile) || !name[0] ||
        !GetInstallPath(folder, driver, modelId, printer))
        return FALSE;
    // Nothing is put between the two parts, so the folder has to end with its own separator.
    return SUCCEEDED(FormatToBuffer(out, MAX_PATH, u"%s%s", folder, name));
}

} // namespace

VKR_API int32_t PrPatliteControl(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                            const WCHAR* modelId, int32_t state) {
    LogSession log(ProgramLogKind::LampctlControl);
    CProgramLog::DebugLogText2(u"PrPatliteControl", printer ? printer : u"");
    if (!Given(printer) || !Given(driver) || !Given(port) || !Given(modelId))
        return kMissingArgument;
    WCHAR target[kTargetPathSize] = {};
    if (!FindTarget(printer, port, modelId, target))
        return kNoTarget;
    LampSettings settings;
    // A printer without a lamp key or with the lamp switched off is a success: 0 is returned and
    // no connection is tried.
    if (!ReadLampSettings(target, settings) || settings.enable == 0)
        return 0;
    BYTE address[4] = {};
    ParseLampAddress(settings.address, address);
    // For example state 3 picks the error slot; with 0x90 stored there the lamp is sent the bytes
    // 57 90.
    const BYTE request[2] = {kLampWrite, BYTE(settings.patterns[LampStateOf(state)] & 0xFF)};
    CProgramLog::DebugLogText2(u"IPAddress", settings.address);
    CProgramLog::DebugLogNumber(u"Pattern", request[1]);
    CPinger pinger;
    if (!pinger.DoPing(LampAddress(address), ParseLampPort(settings.port), request, 2)) {
        CProgramLog::DebugLogText(u"Communication error");
        return kLampNotReached;
    }
    return 0;
}

VKR_API int32_t PrPatliteSettingUty(const WCHAR* printer, const WCHAR* driver, const WCHAR* port,
                                    const WCHAR* modelId) {
    LogSession log(ProgramLogKind::LampctlSettings);
    CProgramLog::DebugLogText2(u"PrPatliteSettingUty", printer ? printer : u"");
    if (!Given(printer) || !Given(driver) || !Given(port) || !Given(modelId))
        return kMissingArgument;
    WCHAR path[MAX_PATH] = {};
    // Looking for the file first keeps the two failures apart: an absent module gives -11, one
    // that is there but does not load gives -12.
    if (!ResourceModulePath(driver, modelId, printer, path) || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        CProgramLog::DebugLogText(u"Resource module error");
        return kNoResourceModule;
    }
    CProgramLog::DebugLogText2(u"ResDll", path);
    HMODULE module = LoadLibraryW(path);
    if (!module)
        return kResourceNotLoaded;
    WCHAR target[kTargetPathSize] = {};
    int result = kNoTarget;
    if (FindTarget(printer, port, modelId, target)) {
        // The dialog takes its template and strings from the module, so it must be gone before
        // FreeLibrary; this block's end sees to that.
        CPatUtyDlg dialog(module);
        // Model id comes before port here, the reverse of the export's own order; all are plain
        // strings, so the compiler would not notice a swap.
        result = dialog.DoModal(printer, driver, modelId, port, target);
    }
    CProgramLog::DebugLogNumber(u"Result", result);
    FreeLibrary(module);
    return result;
}
