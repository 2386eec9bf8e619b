// Operation 2, the head cleaning: the short form (confirmation, the watched cleaning, the result) and
// the extended form that ends with the printer's automatic nozzle check.
#pragma once
#include "setting_flows.h"

class CMaintenanceWorker;

class CCleaningFlow : public COperationFlow {
public:
    explicit CCleaningFlow(CUtContext& c) : COperationFlow(c) {}
    virtual ~CCleaningFlow();

    // 0 (next code 1 for a nozzle check), 1 ended, 7 no context, 10 failed.
    WORD Run();
    WORD RunExtended();
    // Operation 11, the automatic cleaning with the printer's automatic nozzle checks (string 5025
    // "YES"): 302, 303 beside the worker, the result table's dialog; 503 and 504 hand over to the
    // nozzle check and the head cleaning with result 0.
    WORD RunAutomatic();
    // 1 when the printer's module asks for the extended form (string 5054 "YES").
    int UseExtendedDialogs() const;

    // 1 selects the result dialog of a cleaning that was not watched (227).
    int monitoringFailed = 0;
    // The time between two status reads of the dialogs that watch the cleaning.
    static constexpr DWORD kWatchPollMs = 2000;
    DWORD watchPollMs = kWatchPollMs;
    // The automatic cleaning's worker, attached (and deleted) by that flow.
    CMaintenanceWorker* worker = nullptr;

private:
    // The extended form's end: previous code 2, the next code, the result.
    WORD endExtended(int next, WORD result);
};

// Puts the nozzle check, the head, roller and cutter cleanings into the dispatcher and the cleaning
// value into the data loop.
void UtInstallCleaningFlows();
