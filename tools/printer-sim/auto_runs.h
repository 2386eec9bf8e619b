// The printer's automatic runs: the automatic checks and alignment measurements whose outcome the
// status reply's result byte (field 0x1A) reports, a cleaning scripted to stop with an error, and the
// sensor adjustment that the setting item 80 reports.
//
//   [auto-check]  results = 6, 6, 5   outcomes of the nozzle checks (AS 00 02), in order; then 5
//                 results-1 = ...     outcomes of the start checks (AS 00 01); then 1
//                 results-3 = ...     outcomes of the alignment measurements (AS 00 03); then 3
//                 reads = 2           status reads a check reports 128 (running) before its outcome
//                 leftover = 1        the result byte before any check (none: no field)
//                 cleaning-error = 6  the next cleaning stops with error 6 or 55 ...
//                 error-reads = 1     ... for this many status reads after it, or until "rs"
//   [sensor]      outcome = 2         item 80 after an adjustment (16, 17, 18, 32 the failures)
//                 reads = 2           item 80 reads that answer 1 (running) first
#pragma once

#include "status_state.h"

#include <deque>
#include <mutex>
#include <string>

namespace sim {

bool isAutoSection(const std::string& section);
bool setAutoStateKey(AutoState& a, const std::string& section, const std::string& key, const std::string& value,
                     std::string& error);

class AutoRuns {
public:
    // A check of a type (1 start, 2 nozzles, 3 alignment) started by a job.
    void startCheck(int type, const AutoState& script);
    // A cleaning started: it clears an error left and may stop with the scripted one.
    void startCleaning(const AutoState& script);
    // The sensor adjustment's start command.
    void startSensor(const AutoState& script);
    void clearError();
    // One status read, one read of item 80; `cleaning`: the printer still reports its cleaning.
    void statusRead(bool cleaning);
    void sensorRead();
    // The state as the status and setting replies show it.
    void decorate(State& st);

private:
    std::mutex mutex_;
    long checkReads_ = 0;
    int outcome_ = -1; // the last check's; -1 none yet
    std::map<int, size_t> used_; // outcomes taken of each type's list
    int errorCode_ = 0;
    long errorReads_ = 0;
    long sensorReads_ = -1;   // -1: no adjustment started
    int sensorOutcome_ = 2;
};

} // namespace sim
