// What every route object shares: the state codes it reports, the progress phases and the frame that
// stores a state and tells the target of it.
#pragma once

#include "update_engine.h"

#include <cstdint>

namespace romwriter {

// State codes (high half of a reported code; the low half is 0 on reaching the state, else the error).
enum NdxState : uint16_t {
    kStateLoading = 0x0200,
    kStatePreparing = 0x0220,
    kStatePrepared = 0x0228,
    kStatePassword = 0x0240,
    kStatePasswordAccepted = 0x0248,
    kStateHttpFirmware = 0x0260,
    kStateHttpFirmwareSent = 0x0268,
    kStateRawFirmware = 0x0280,
    kStateRawFirmwareSent = 0x0288,
    kStateWeb = 0x02A0,
    kStateWebSent = 0x02A8,
    kStateRawImage = 0x02C0,
    kStateRawImageSent = 0x02C8,
    kStateChecking = 0x12E0,
    kStateChecked = 0x12E8,
};

struct NdxStateEntry {
    uint16_t value;
    const char* meaning;
};
inline constexpr NdxStateEntry kNdxStateCodes[] = {
    {0x0200, "started: package loading"},
    {0x0220, "preparing the printer"},
    {0x0228, "prepared"},
    {0x0240, "sending the password"},
    {0x0248, "password accepted"},
    {0x0260, "sending firmware over HTTP"},
    {0x0268, "firmware sent"},
    {0x0280, "sending firmware over the raw port"},
    {0x0288, "sent over the raw port"},
    {0x02A0, "sending web content"},
    {0x02A8, "web content sent"},
    {0x02C0, "sending an image over the raw port"},
    {0x02C8, "image sent"},
    {0x12E0, "checking the printer after the update"},
    {0x12E8, "check passed"},
};

// Progress phases handed to the target's ReportProgress(phase, per-mille, total).
enum NdxPhase : int32_t {
    kPhasePrepare = 0,
    kPhaseSendBegin = 1,
    kPhaseSending = 2,
    kPhaseSendEnd = 3,
    kPhaseWaitBegin = 4,
    kPhaseWaiting = 5,
    kPhaseChecking = 6,
    kPhaseFinished = 9,
};

// Handler answers that are not errors of a step.
inline constexpr int32_t kAlreadyCurrent = static_cast<int32_t>(0x80000003u);
inline constexpr int32_t kNotYet = static_cast<int32_t>(0x80000007u);
inline constexpr int32_t kNotYetEither = static_cast<int32_t>(0x80000008u);
inline constexpr int32_t kNoHandler = 0xFFFF;
// The error a "not yet" answer leaves when the check's deadline passed: its high bit stays, so that it
// does not read as error 7 or 8 of a check.
inline constexpr int32_t NotYetError(int32_t answer) {
    return answer == kNotYet ? 0x8007 : answer == kNotYetEither ? 0x8008 : answer;
}

// A route object with its state code; subclasses drive their handler through the five steps.
class CNDXUpdateRoute : public CNDXUpdateBase {
public:
    explicit CNDXUpdateRoute(CNDXLocalPrinterInfo* target) : target_(target) {}
    uint32_t StateCode() const { return state_; }

protected:
    void ReportState(uint32_t code) {
        state_ = code;
        if (target_)
            target_->ReportCode(code);
    }
    // The current state with the error in its low half.
    void ReportFailure(int32_t error) {
        ReportState((state_ & 0xFFFF0000u) | (static_cast<uint32_t>(error) & 0xFFFFu));
    }
    void ReportStep(uint16_t state) { ReportState(static_cast<uint32_t>(state) << 16); }
    void Progress(int32_t phase, int32_t perMille, int64_t total = 0) {
        if (target_)
            target_->ReportProgress(phase, perMille, total);
    }

    CNDXLocalPrinterInfo* target_;
    uint32_t state_ = 0;
};

} // namespace romwriter
