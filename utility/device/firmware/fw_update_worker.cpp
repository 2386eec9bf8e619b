#include "fw_update_worker.h"

#include "data_file.h"
#include "device_session.h"
#include "rcx_file.h"
#include "romwriter_session.h"
#include "update_procedures.h"

#include <vkr/clock.h>
#include <vkr/machine.h>

#include <algorithm>

namespace romwriter {

CRomwriterFWUpdate::~CRomwriterFWUpdate() {
    if (thread)
        CloseHandle(thread);
}

int64_t CRomwriterFWUpdate::Report(int32_t stage, int64_t progress, int64_t extra) {
    return session ? session->ReportProgress(index, stage, progress, extra) : 0;
}

bool CRomwriterFWUpdate::Wait(uint32_t milliseconds) {
    uint64_t end = vkr::clock::deadlineAfter(milliseconds);
    while (!Cancelled()) {
        uint64_t now = vkr::clock::nowMs();
        if (now >= end)
            return true;
        vkr::clock::sleepMs(static_cast<uint32_t>(std::min<uint64_t>(100, end - now)));
    }
    return false;
}

int32_t CRomwriterFWUpdate::TickVerificationWait() {
    uint64_t elapsed = vkr::clock::nowMs() - waitStart;
    if (waitTotal <= 0 || elapsed >= static_cast<uint64_t>(waitTotal))
        return 1;
    int32_t perMille = static_cast<int32_t>(elapsed * 1000 / static_cast<uint64_t>(waitTotal));
    if (perMille != lastPerMille) {
        lastPerMille = perMille;
        Report(kStageVerifyWait, perMille, waitTotal);
    }
    return Cancelled() ? 1 : 0;
}

int32_t CRomwriterFWUpdate::SendFile(CBSFile* file) {
    if (!file)
        return 100;
    // A cancel is taken up to here; a transfer once started runs to its end, so no printer is left with
    // half its firmware.
    if (Cancelled())
        return kResultCancelled;
    Report(kStageTransferBegins, file->GetSize());
    int32_t ok = device->SendDataFile(file, &ForwardTransferProgress, reinterpret_cast<intptr_t>(this));
    Report(kStageTransferEnded, 0);
    return ok ? 0 : 100;
}

void ForwardTransferProgress(int32_t perMille, intptr_t worker) {
    reinterpret_cast<CRomwriterFWUpdate*>(worker)->Report(kStageTransfer, perMille);
}

namespace {

int32_t runProcedure(CRomwriterFWUpdate& w) {
    switch (w.session->DeviceType()) {
    case 100:
    case 102:
        return UpdateClass100(w);
    case 103:
        return UpdateClass103(w);
    case 110:
    case 111:
        return UpdateClass110(w);
    case 120:
        return UpdateClass120(w);
    case 130:
        return UpdateClass130(w);
    case 900:
        return UpdateClass900(w);
    default:
        return 3;
    }
}

} // namespace

void CRomwriterFWUpdate::RunUpdateWorker() {
    record.port.syncMode = 1;
    speedChanged = 0;
    if (raw && (!data || data->GetSize() == 0)) {
        record.result = 100;
        return;
    }
    // A cancel before the threads started sends nothing at all.
    if (Cancelled()) {
        record.result = kResultCancelled;
        return;
    }
    Step(0);
    bool opened = false;
    device = static_cast<CDeviceSession*>(record.session);
    if (!device) {
        device = session->OpenDeviceSession(&record);
        opened = device != nullptr;
    }
    if (!device) {
        record.result = 98;
        return;
    }
    int32_t result = 0;
    if (raw) {
        Step(1000);
        result = SendFile(data);
    } else {
        result = runProcedure(*this);
    }
    if (result == 0) {
        // The line is put back while the port is still open: once it is closed there is nothing left
        // to apply the saved settings to, and the host's line would stay at the negotiated speed. The
        // second's wait comes first: a written byte may still be on its way, and one that leaves after
        // the speed changed back arrives garbled.
        if (speedChanged) {
            vkr::clock::sleepMs(1000);
            device->RestoreSerialSettings();
        }
        device->Close();
        if (!raw) {
            Report(kStageRestart, 0);
            // The package's restart time in seconds; the machine's setting "romwriter_restart_second_ms"
            // (1 to 1000) makes each of them shorter for tests that drive the programs.
            const uint32_t second = vkr::machine::millisecondsSetting("romwriter_restart_second_ms", 1000);
            const uint32_t total = static_cast<uint32_t>(std::max(0, session->Package()->b3)) * second;
            // Elapsed counts the waits, so the reports are the same on every run.
            uint64_t elapsed = 0;
            while (elapsed < total) {
                const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(second, total - elapsed));
                if (!Wait(step)) {
                    result = kResultCancelled;
                    break;
                }
                elapsed += step;
                if (elapsed < total)
                    Report(kStageRestartWait, static_cast<int64_t>(elapsed * 1000 / total), total);
            }
            // The printer's own word ends every update, whatever the caller's flags: a transfer the
            // printer lost (a power cut, a reset) or a printer that does not come back is a failure.
            if (result == 0) {
                Report(kStageRestartWait, 1000, total);
                result = VerifyUpdate(*this);
            }
        }
    }
    record.result = result;
    if (opened)
        delete device;
    device = nullptr;
}

DWORD WINAPI UpdateWorkerThread(LPVOID worker) {
    static_cast<CRomwriterFWUpdate*>(worker)->RunUpdateWorker();
    return 0;
}

} // namespace romwriter
