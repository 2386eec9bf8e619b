// Lampctl's exports: each sets up its own log, checks its arguments, finds the printer's monitoring
// target and works below it.
#include "lamp_settings.h"
#include "monitoring_target.h"
#include "pinger.h"
#include "program_log.h"


#include <windows.h>

namespace {

constexpr int kMissingArgument = -10;
constexpr int kNoTarget = -13;
constexpr int kLampNotReached = -17;

bool Given(const WCHAR* text) {
    return text && text[0];
}

// The log's end line, whatever way the export leaves.
struct LogSession {
    explicit LogSession(ProgramLogKind kind) { CProgramLog::Open(kind); }
    ~LogSession() { CProgramLog::Close(); }
};

// The printer's monitoring-target key, created when it has none; FALSE logged.
BOOL FindTarget(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, WCHAR (&path)[kTargetPathSize]) {
    int network = 0;
    BOOL created = FALSE;
    if (GetMonitoringTarget(printer, port, modelId, &network, path, kTargetPathSize, &created) != 0 || !path[0]) {
        CProgramLog::DebugLogText(u"Registry path error");
        return FALSE;
    }
    CProgramLog::DebugLogText2(u"Target", path);
    return TRUE;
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
    if (!ReadLampSettings(target, settings) || settings.enable == 0)
        return 0;
    BYTE address[4] = {};
    ParseLampAddress(settings.address, address);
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
