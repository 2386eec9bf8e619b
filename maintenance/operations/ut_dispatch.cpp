/*
 * Drives the context's operation code as a small state machine: a code's row in gRows names its
 * flow, the flow runs against the one shared CUtContext, and handOver moves the code on until it
 * is 0 or outside the loop's range. RunOperationLoop serves the window operations,
 * RunDataOperation the range, get and set requests. Both expect Setup to have filled the context,
 * and both release it before they return. Flow, sensor and data entries sit in tables that can be
 * replaced at run time, so they are copied under gTablesLock before they are called.
 */
#include "ut_dispatch.h"

#include "ink_replace_module.h"
#include "resource_ids.h"
#include "spooler_job.h"

#include <mutex>

namespace {

// 10 is one of the answers on which resultRule ends the operation, and RunOperationLoop passes it
// out unchanged as a result word.
constexpr WORD kDispatchFailed = 10;
// The data calls answer -7 when the request could not be run, -1 for a type other than 1 to 3, and
// -2 for a null range or a value outside the accepted ones.
constexpr LONG kRefusedData = -7, kUnknownType = -1, kBadArgument = -2;

WORD notLanded(CUtContext& c) {
    c.resultWord = kDispatchFailed;
    return kDispatchFailed;
}

// The ink-replacement windows: the support type the feature test asks for, and the window state.
constexpr struct {
    int code;
    int supportType;
    WORD (*run)(CUtContext&);
} kInkWindows[] = {{4, 1, &RunInkReplaceWindow},
                   {5, 0, &RunInkReplacementUtility},
                   {7, 10, &RunAbsInkReplacement},
                   {13, 3, &RunMaintenanceTankWindow},
                   {16, 4, &RunPaperJamWindow}};

WORD runInkWindowState(CUtContext& c);
WORD runSensorState(CUtContext& c);

UtOperationRow gRows[] = {
    {1, true, &notLanded},  {2, true, &notLanded},  {3, true, &notLanded},  {4, false, &runInkWindowState},
    {5, false, &runInkWindowState}, {6, false, nullptr}, {7, false, &runInkWindowState}, {8, false, nullptr},
    {9, true, &notLanded},  {10, true, &notLanded}, {11, true, &notLanded}, {12, true, nullptr},
    {13, false, &runInkWindowState}, {14, true, nullptr}, {15, true, &notLanded}, {16, false, &runInkWindowState},
    {17, true, &notLanded}, {18, true, &notLanded}, {19, true, &notLanded}, {20, true, &notLanded},
    {21, true, &notLanded}, {22, true, &notLanded}, {23, true, &notLanded}, {24, true, &notLanded},
    {25, false, nullptr},   {26, false, nullptr},   {27, false, nullptr},   {28, true, &runSensorState},
    {29, true, nullptr},    {32, true, &notLanded},
};

int sensorNotLanded(CUtContext&) { return kDispatchFailed; }
int methodNotLanded(CUtContext&, int*) { return IDCANCEL; }
int alignNotLanded(CUtContext&, int) { return kDispatchFailed; }
UtSensorEntries gSensor{&sensorNotLanded, &methodNotLanded, &alignNotLanded};

LONG getNotLanded(CUtContext&, WORD*) { return kRefusedData; }
LONG sendValueNotLanded(CUtContext&, SHORT) { return kRefusedData; }

// The paper detection mode: template 10513 with the value's field of parameter list 10540.
LONG sendPaperDetection(CUtContext& c, SHORT value) {
    const UINT strings[] = {carekit::kParamsPaperDetection};
    const WORD fields[] = {WORD(value)};
    return CSpoolerJob::SendCommandTemplateWithValues(&c, strings, 1, fields, carekit::kTemplatePaperDetection) == 0
               ? 0
               : kRefusedData;
}
LONG sendCleaning(CUtContext& c) {
    return CSpoolerJob::SendMaintenanceCommand(&c, 2) == 0 ? 0 : kRefusedData;
}
constexpr UtDataEntries kLandedData{&getNotLanded,       &getNotLanded, &getNotLanded,
                                    &sendPaperDetection, &sendCleaning, &sendValueNotLanded};
UtDataEntries gData = kLandedData;

// Guards the flows in gRows, gSensor and gData. It is held just long enough to copy or replace
// entries, not while an entry runs: the mutex is not recursive, so an entry that installed another
// one would otherwise lock up.
std::mutex gTablesLock;

bool inLoop(int code) { return (code >= 1 && code <= 28) || code == 32; }

// previous := current (when nonzero), current := next.
void handOver(CUtContext& c, int next) {
    // The test keeps previousOperation intact when two hand-overs to 0 follow each other.
    // Operation 28 hands over to 0 itself (previous 28, current 0); if resultRule then does so
    // again, previous stays 28 and countDown still finds the right counter.
    if (c.operation != 0)
        c.previousOperation = c.operation;
    c.operation = next;
}

void resultRule(CUtContext& c, WORD answer) {
    // Codes 4 and 5 survive an ending answer, so a flow that has handed over to one of these ink
    // windows still gets there on the next pass. With other answers the code stays as the flow
    // left it.
    if ((answer == 1 || answer == 7 || answer == 10) && c.operation != 4 && c.operation != 5)
        handOver(c, 0);
}

void countDown(int code) {
    // Code 32 shares the counter of operation 3. The counter stops at 0, so a count-down without a
    // matching count-up does not make it negative.
    LONG* counter = code >= 1 && code <= 28 ? UtReentryCounter(code) : code == 32 ? UtReentryCounter(3) : nullptr;
    if (counter && *counter > 0)
        --*counter;
}

void countUp(int code) {
    if (LONG* counter = UtReentryCounter(code))
        ++*counter;
}

WORD runInkWindowState(CUtContext& c) {
    // The answer stays 10 when the support type is switched off for this printer, and the window
    // is then not run. Either way the operation ends here, because the code is set to 0.
    WORD answer = kDispatchFailed;
    for (const auto& w : kInkWindows)
        if (w.code == c.operation && c.IsOperationSupported(nullptr, w.supportType))
            answer = w.run(c);
    handOver(c, 0);
    c.resultWord = answer;
    return answer;
}

WORD runSensorState(CUtContext& c) {
    UtSensorEntries s;
    {
        std::lock_guard g(gTablesLock);
        s = gSensor;
    }
    // The entries were copied above, so the dialogs run without the lock, and a table installed
    // meanwhile takes effect at the next run.
    const int check = s.statusCheck(c);
    if (check == 2) {
        c.resultWord = 1;
        // The row runs for code 28, so a 4 or 5 here was set by the status check itself. It is
        // kept, and the loop goes on with that window.
        if (c.operation != 4 && c.operation != 5)
            handOver(c, 0);
        return 1;
    }
    if (check != 1) {
        c.resultWord = kDispatchFailed;
        handOver(c, 0);
        return kDispatchFailed;
    }
    int method = 0;
    const int chosen = s.method(c, &method);
    WORD result = kDispatchFailed;
    if (chosen == IDOK) {
        const int aligned = s.align(c, method);
        // Done becomes result word 0 and cancelled becomes 1, which RunOperationLoop both reports
        // as 0. Any other alignment answer, or a dialog answer besides IDOK and IDCANCEL, leaves
        // 10.
        result = aligned == 1 ? 0 : aligned == 2 ? 1 : kDispatchFailed;
    } else if (chosen == IDCANCEL) {
        result = 1;
    }
    handOver(c, 0);
    c.resultWord = result;
    return result;
}

} // namespace

const UtOperationRow* UtFindOperationRow(int code) {
    // The returned pointer stays valid, since the table is static, but its flow can be replaced at
    // any time. Read that field under gTablesLock, as RunOperationLoop does.
    for (const auto& r : gRows)
        if (r.code == code)
            return &r;
    return nullptr;
}

void UtSetFlowEntry(int code, UtFlowEntry flow) {
    std::lock_guard g(gTablesLock);
    // A null flow puts notLanded in the row even where the table starts with a working state, such
    // as 4 or 28.
    for (auto& r : gRows)
        if (r.code == code && r.flow)
            r.flow = flow ? flow : &notLanded;
}

void UtSetSensorEntries(const UtSensorEntries* entries) {
    std::lock_guard g(gTablesLock);
    gSensor = entries ? *entries : UtSensorEntries{&sensorNotLanded, &methodNotLanded, &alignNotLanded};
}

void UtSetDataEntries(const UtDataEntries* entries) {
    std::lock_guard g(gTablesLock);
    gData = entries ? *entries : kLandedData;
}

void UtGetDataEntries(UtDataEntries* entries) {
    std::lock_guard g(gTablesLock);
    *entries = gData;
}

WORD RunOperationLoop() {
    CUtContext& c = UtContext();
    bool first = true;
    while (inLoop(c.operation)) {
        // The first pass relies on what Setup found. Later passes look for the bidirectional
        // library again, and the field reads 0 during the check.
        if (!first) {
            c.deviceLibraryPresent = 0;
            c.deviceLibraryPresent = DWORD(c.CheckDeviceLibrary());
        }
        countUp(c.operation);
        const UtOperationRow* row = UtFindOperationRow(c.operation);
        UtFlowEntry flow = nullptr;
        {
            std::lock_guard g(gTablesLock);
            flow = row ? row->flow : nullptr;
        }
        // A row without a flow ends the loop and leaves the result word as it was.
        if (!flow) {
            handOver(c, 0);
        } else {
            resultRule(c, flow(c));
        }
        // The hand-over has moved the code that just ran into previousOperation, so that is the
        // one to count down.
        countDown(c.previousOperation);
        first = false;
        if (c.operation == 0)
            break;
    }
    // Has to be read before Release, which gives up the context's state.
    const WORD result = c.resultWord;
    c.Release();
    return result == 0 || result == 1 ? 0 : result;
}

LONG UtDataEntry(HMODULE module, const WCHAR* printer, const WCHAR* driver, const WCHAR* third,
                 const WCHAR* fourth, int code, int type, UINT_PTR argument) {
    CUtContext& c = UtContext();
    if (c.Setup(module, printer, driver, third, fourth, code, nullptr, 0) != 0) {
        c.Release();
        return kRefusedData;
    }
    return RunDataOperation(type, argument);
}

LONG RunDataOperation(int type, UINT_PTR argument) {
    CUtContext& c = UtContext();
    CUtResString s;
    // Data operations need a non-empty switch string in the printer's resource module; LoadString
    // answers 0 for an empty entry as well as for a missing one.
    if (!c.resourceModule || s.LoadString(c.resourceModule, carekit::kSwitchDataOperations) == 0) {
        c.Release();
        return kRefusedData;
    }
    UtDataEntries d;
    {
        std::lock_guard g(gTablesLock);
        d = gData;
    }
    LONG answer = kRefusedData;
    bool first = true;
    // Each branch below leaves the code at 0, so one pass is made. A code outside the loop's range
    // goes straight to Release with -7.
    while (inLoop(c.operation)) {
        if (!first)
            c.deviceLibraryPresent = DWORD(c.CheckDeviceLibrary());
        // The setting states the pass moves through are not the code it counted, so the pass counts
        // its own code down again; else the counter would stay up and keep the modules loaded.
        const int counted = c.operation;
        countUp(counted);
        if (c.operation == 25) {
            // The argument is a pointer for 25 and 26 but the value itself for 27, where its low
            // 16 bits are read as signed: 0xFFFF arrives as -1.
            answer = GetSettingRange(type, reinterpret_cast<UtSettingRange*>(argument));
        } else if (c.operation == 26) {
            WORD* value = reinterpret_cast<WORD*>(argument);
            answer = kUnknownType;
            if (type == 1) {
                // The getter runs with the setting's own operation as the current code: 21, 2 or
                // 20.
                handOver(c, 21);
                answer = d.getPaperDetection(c, value);
            } else if (type == 2) {
                handOver(c, 2);
                answer = d.getCleaning(c, value);
            } else if (type == 3) {
                handOver(c, 20);
                answer = d.getAid(c, value);
            }
            handOver(c, 0);
        } else if (c.operation == 27) {
            answer = SetSettingValue(type, SHORT(WORD(argument)));
        } else {
            handOver(c, 0);
            answer = kRefusedData;
        }
        countDown(counted);
        first = false;
        if (c.operation == 0)
            break;
    }
    c.Release();
    return answer;
}

LONG GetSettingRange(int type, UtSettingRange* range) {
    static constexpr WORD kPaperDetection[] = {0, 1, 2, 3};
    static constexpr WORD kCleaning[] = {0, 1};
    static constexpr WORD kAid[] = {1, 2, 3, 4, 5, 6};
    constexpr struct {
        int type;
        int state;
        const WORD* values;
        WORD count;
    } kRanges[] = {{1, 21, kPaperDetection, 4}, {2, 2, kCleaning, 2}, {3, 20, kAid, 6}};
    CUtContext& c = UtContext();
    LONG answer = kUnknownType;
    for (const auto& r : kRanges) {
        if (r.type != type)
            continue;
        handOver(c, r.state);
        // Checked after the type, so an unknown type answers -1 even with a null range.
        if (!range) {
            answer = kBadArgument;
            break;
        }
        // A caller can pass null values to learn the count, then call again with room for that
        // many WORDs; the incoming count is not read. Type 3 gives count 6, size 2 and the values
        // 1 to 6.
        range->count = r.count;
        range->size = 2;
        if (range->values)
            for (WORD k = 0; k < r.count; ++k)
                range->values[k] = r.values[k];
        answer = 0;
    }
    handOver(c, 0);
    return answer;
}

LONG SetSettingValue(int type, SHORT value) {
    CUtContext& c = UtContext();
    UtDataEntries d;
    {
        std::lock_guard g(gTablesLock);
        d = gData;
    }
    LONG answer = kUnknownType;
    if (type == 1) {
        handOver(c, 21);
        // Values are checked before anything is sent: type 1 takes 0 to 3, type 2 takes just 1,
        // the value that starts a cleaning. Type 3 passes its value on to setAid as it is.
        answer = value >= 0 && value <= 3 ? d.sendPaperDetection(c, value) : kBadArgument;
    } else if (type == 2) {
        handOver(c, 2);
        answer = value == 1 ? d.sendCleaning(c) : kBadArgument;
    } else if (type == 3) {
        handOver(c, 20);
        answer = d.setAid(c, value);
    }
    handOver(c, 0);
    return answer;
}
