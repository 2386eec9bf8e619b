#include "auto_runs.h"

#include "align_pages.h"

#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

// What a check of each type reports when the script says nothing more.
int passing(int type) { return type == 1 ? 1 : type == 3 ? 3 : 5; }

} // namespace

bool isAutoSection(const std::string& section) { return section == "auto-check" || section == "sensor"; }

bool setAutoStateKey(AutoState& a, const std::string& section, const std::string& key, const std::string& value,
                     std::string& error) {
    auto one = [&](int low, int high, int& out) {
        if (stateNumber(value, low, high, out))
            return true;
        error = "bad " + key + " '" + value + "' in [" + section + "] (" + std::to_string(low) + " to " +
                std::to_string(high) + ")";
        return false;
    };
    if (section == "sensor") {
        if (key == "outcome")
            return one(0, 255, a.sensorOutcome);
        if (key == "reads")
            return one(0, 1000, a.sensorReads);
    } else if (key == "results" || key == "results-1" || key == "results-3") {
        const int type = key == "results" ? 2 : key[8] - '0';
        std::vector<int> list;
        std::stringstream in(value);
        for (std::string part; std::getline(in, part, ',');) {
            int v;
            if (!stateNumber(part, 0, 255, v)) {
                error = "bad outcome '" + part + "' in " + key + " (0 to 255 each)";
                return false;
            }
            list.push_back(v);
        }
        a.results[type] = list;
        return true;
    } else if (key == "reads") {
        return one(0, 1000, a.reads);
    } else if (key == "leftover") {
        return one(0, 255, a.leftover);
    } else if (key == "cleaning-error") {
        if (!one(0, 255, a.cleaningError))
            return false;
        if (a.cleaningError != 0 && a.cleaningError != 6 && a.cleaningError != 55) {
            error = "cleaning-error is 6 or 55 (0: none)";
            return false;
        }
        return true;
    } else if (key == "error-reads") {
        return one(1, 1000, a.errorReads);
    }
    error = "unknown key " + key + " in [" + section + "]";
    return false;
}

void AutoRuns::startCheck(int type, const AutoState& script) {
    std::lock_guard lock(mutex_);
    const auto it = script.results.find(type);
    size_t& used = used_[type];
    outcome_ = it != script.results.end() && used < it->second.size() ? it->second[used] : passing(type);
    ++used;
    checkReads_ = script.reads;
}

void AutoRuns::startCleaning(const AutoState& script) {
    std::lock_guard lock(mutex_);
    errorCode_ = script.cleaningError;
    errorReads_ = script.cleaningError ? script.errorReads : 0;
}

void AutoRuns::startSensor(const AutoState& script) {
    std::lock_guard lock(mutex_);
    sensorReads_ = script.sensorReads;
    sensorOutcome_ = script.sensorOutcome;
}

void AutoRuns::clearError() {
    std::lock_guard lock(mutex_);
    errorCode_ = 0;
    errorReads_ = 0;
}

void AutoRuns::statusRead(bool cleaning) {
    std::lock_guard lock(mutex_);
    if (checkReads_ > 0)
        --checkReads_;
    if (!cleaning && errorCode_ && errorReads_ > 0 && --errorReads_ == 0)
        errorCode_ = 0;
}

void AutoRuns::sensorRead() {
    std::lock_guard lock(mutex_);
    if (sensorReads_ > 0)
        --sensorReads_;
}

void AutoRuns::decorate(State& st) {
    std::lock_guard lock(mutex_);
    const int result = checkReads_ > 0 ? 128 : outcome_ >= 0 ? outcome_ : st.autoRuns.leftover;
    if (result >= 0)
        st.extras.push_back({0x1A, {static_cast<uint8_t>(result)}});
    // The scripted error follows the cleaning that it stops.
    if (errorCode_ && st.status != 7)
        st.status = 0, st.error = errorCode_;
    // The adjustment's progress is what item 80 reads report, busy questions or not.
    if (sensorReads_ >= 0) {
        st.settings[80] = sensorReads_ > 0 ? 1 : sensorOutcome_;
        st.tpReply = "OK";
    }
}

} // namespace sim
