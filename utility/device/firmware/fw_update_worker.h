// The per-printer worker of the per-device update flow: one thread per printer of the list, opening
// (or reusing) its device session, running the procedure of the package's device type, waiting for the
// restart and, when asked, verifying the new firmware.
#pragma once

#include "romwriter.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace romwriter {

class CBSFile;
class CDeviceSession;
class CRomwriter;

// What a cancel leaves in an entry: the low half of the network engine's cancelled status, so that both
// update flows report a cancel alike.
inline constexpr int32_t kResultCancelled = 4096;

class CRomwriterFWUpdate {
public:
    CRomwriterFWUpdate() = default;
    virtual ~CRomwriterFWUpdate();
    CRomwriterFWUpdate(const CRomwriterFWUpdate&) = delete;
    CRomwriterFWUpdate& operator=(const CRomwriterFWUpdate&) = delete;

    CRomwriter* session = nullptr;
    int32_t index = 0;
    DeviceRecord record{};
    int32_t flags = 0;
    int32_t key = 0;
    int32_t speedChanged = 0;
    CBSFile* data = nullptr;
    int32_t raw = 0;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    std::atomic<int32_t> cancelled{0};
    uint64_t waitStart = 0; // platform clock, milliseconds
    int32_t waitTotal = 0;
    int32_t lastPerMille = 0;

    // The device session the procedures talk to (the stored one or one opened for the run).
    CDeviceSession* device = nullptr;

    void RunUpdateWorker();
    int64_t Report(int32_t stage, int64_t progress, int64_t extra = 0);
    // Stage 11 progress of a procedure.
    void Step(int64_t perMille) { Report(kStagePreparePrinter, perMille); }
    // 1 once the verification time is over; reports stage 6 when its per mille changed.
    int32_t TickVerificationWait();
    // Sleeps in steps of at most 100 ms; false when the update was cancelled meanwhile.
    bool Wait(uint32_t milliseconds);
    bool Cancelled() const { return cancelled != 0; }
    // Stage 1, the transfer (stage 2 progress), stage 3: 0, or 100 when the file did not go out; a cancel
    // before it starts: kResultCancelled.
    int32_t SendFile(CBSFile* file);
};

// The thread entry: runs the worker and ends with exit code 0.
DWORD WINAPI UpdateWorkerThread(LPVOID worker);
// The transfer progress callback: stage 2 for the worker given as the value.
void ForwardTransferProgress(int32_t perMille, intptr_t worker);

} // namespace romwriter
