/*
 * Leads the user through a sensor alignment: a method, an adjustment, a waiting dialog and a
 * completion message. The two choices combine into a kind from 1 to 4, which goes to the printer
 * in a start packet. WorkerMain waits for the waiting dialog to be ready, sends the packet, polls
 * item 80 and leaves its result in the shared worker object. It then ends that dialog, and Run
 * turns kind and result into the final message.
 */
#include "sensor_align_flow.h"

#include "device_query.h"
#include "send_settings_dialog.h"
#include "status_check_dialog.h"
#include "ut_dispatch.h"

namespace {

constexpr UINT kMethodTemplate = 460, kAdjustTemplate = 461, kWorkerTemplate = 462;
constexpr UINT kUserEnd = WM_USER + 28;

// What item 80 says of the adjustment: -1 keep polling, else the worker result.
int sensorOutcome(int value, int replyState) {
    // A value of -1 ends the polling at once; the start command's reply state decides between 1
    // (zero or below) and 2 (above zero).
    if (value == -1)
        return replyState <= 0 ? 1 : 2;
    if (value == 16 || value == 35)
        return 3;
    if (value == 17 || value == 36)
        return 4;
    if (value == 18 || value == 37)
        return 5;
    if (value >= 32 && value <= 34)
        return 6;
    // Values 0 and 1 mean another round. A value above 1 that matched nothing before, such as 2,
    // ends the polling with result 0, which has no second message.
    return value > 1 ? 0 : -1;
}

// The two radio dialogs share their set-up: the message, radios 800 (checked) and 801, the buttons.
BOOL radioSetup(CUtDialog& d, HWND w, UINT message, UINT first, UINT second, UINT okText) {
    if (!d.StandardSetup(w))
        return FALSE;
    d.ShowControl(516);
    CUtResString text;
    if (!d.LoadText(message, text))
        return FALSE;
    d.ShowControl(525);
    SetDlgItemTextW(w, 525, text.Get());
    d.ShowControl(800, first);
    d.ShowControl(801, second);
    CheckDlgButton(w, 800, BST_CHECKED);
    CheckDlgButton(w, 801, BST_UNCHECKED);
    d.ShowControl(IDCANCEL, 1157);
    d.ShowControl(IDOK, okText);
    d.SetDefaultButton(GetDlgItem(w, IDOK));
    d.BringForward();
    return TRUE;
}

// Folds 399 and other answers into IDCANCEL, so callers see two outcomes.
int asCancel(INT_PTR answer) { return answer == IDOK ? IDOK : IDCANCEL; }

} // namespace

BOOL CSensorMethodDialog::OnInitDialog(HWND w, WPARAM, LPARAM) { return radioSetup(*this, w, 10450, 10451, 10452, 1151); }

void CSensorMethodDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    const WORD code = LOWORD(id);
    if (code == IDOK) {
        method = IsDlgButtonChecked(w, 801) == BST_CHECKED ? 1 : 0;
        EndDialogHidden(w, IDOK);
    } else if (code == IDCANCEL || code == 399) {
        EndDialogHidden(w, code);
    }
}

BOOL CSensorAdjustDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    // Method 0 shows message 10453 and method 1 shows 10454, so method must be set before the
    // dialog opens.
    return radioSetup(*this, w, UINT(10453 + method), 10455, 10456, 1153);
}

void CSensorAdjustDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    const WORD code = LOWORD(id);
    if (code == IDOK) {
        const bool second = IsDlgButtonChecked(w, 801) == BST_CHECKED;
        // Method 0 gives kind 3 for radio 800 and 1 for radio 801; method 1 gives 4 and 2.
        kind = method == 0 ? (second ? 1 : 3) : (second ? 2 : 4);
        EndDialogHidden(w, IDOK);
    } else if (code == IDCANCEL || code == 399) {
        EndDialogHidden(w, code);
    }
}

BOOL CSensorWorkerDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!StandardSetup(w))
        return FALSE;
    if (context->GetIconId())
        ShowControl(516);
    ShowControl(525, 10457);
    // A start of -1 removes the selection from the text, and the null focus keeps keystrokes from
    // reaching a control.
    SendDlgItemMessageW(w, 525, EM_SETSEL, WPARAM(-1), 0);
    SetFocus(nullptr);
    if (!workerEvent)
        return FALSE;
    // Releases WorkerMain, which must not start before the controls are set up.
    SetEvent(workerEvent);
    BringForward();
    return TRUE;
}

void CSensorWorkerDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (LOWORD(id) == IDOK)
        EndDialogHidden(w, IDOK);
}

LRESULT CSensorWorkerDialog::OnUser28(HWND w, WPARAM, LPARAM) {
    SetEvent(workerEvent);
    EndDialogHidden(w, IDOK);
    return 0;
}

DWORD CSensorWorkerDialog::WorkerMain() {
    WaitForSingleObject(workerEvent, INFINITE);
    ResetEvent(workerEvent);
    int result = 0, answer = 0, replyState = -1;
    const WCHAR* printer = context->Path(CUtContext::kPrinter);
    const WCHAR* library = context->Path(CUtContext::kDeviceLibrary);
    {
        // The block closes the query object before the polling below reads the device by its own
        // call.
        CDeviceQuery q;
        if (q.Open(printer, library)) {
            // Opening the device is enough to go on: without a reply, answer stays 1 and
            // replyState stays -1, and the polling still takes place.
            answer = 1;
            const BYTE start[] = {0x74, 0x70, 0x05, 0x00, 0x00, 0x9E, 0x7B, 0x50, BYTE(kind)};
            int length = 0;
            const BYTE* reply = q.Send(start, int(sizeof start)) ? q.ReceivePacket(&length) : nullptr;
            if (reply && length > 0) {
                q.replyState = -1;
                answer = q.ParseBusyReply(reply, length);
                replyState = q.replyState;
                context->settings.item80State = replyState;
            }
        }
    }
    if (answer == 0) {
        result = replyState <= 0 ? 1 : 2;
    } else if (kind >= 1 && kind <= 4) {
        for (int round = 1; round <= maxPolls; ++round) {
            UtDeviceValues values;
            const int value = ReadDeviceSettings(28, values, printer, library) ? values.item80 : -1;
            context->settings.item80 = value;
            const int outcome = sensorOutcome(value, replyState);
            if (outcome >= 0) {
                result = outcome;
                break;
            }
            // This stands when the rounds run out: with maxPolls at 3, three undecided reads end
            // in 2 after two sleeps.
            result = 2;
            if (round < maxPolls)
                Sleep(pollMs);
        }
    }
    // The result must be stored before the message is sent. SendMessageW returns only once the
    // window has handled it, and Run reads the result as soon as DoModal ends.
    if (worker)
        worker->SetRequest(result);
    if (HWND w = window)
        SendMessageW(w, kUserEnd, 0, 0);
    return 0;
}

int CSensorAlignFlow::AskMethod(int* method) {
    CSensorMethodDialog d;
    UtSetTavinWindow(nullptr);
    const INT_PTR answer = d.DoModal(context, owner, kMethodTemplate);
    UtSetTavinWindow(nullptr);
    if (answer == IDOK && method)
        *method = d.method;
    return asCancel(answer);
}

int CSensorAlignFlow::Run(int method) {
    if (!context)
        return 2;
    CSensorAdjustDialog adjust;
    adjust.method = method;
    UtSetTavinWindow(nullptr);
    const INT_PTR chosen = adjust.DoModal(context, owner, kAdjustTemplate);
    UtSetTavinWindow(nullptr);
    if (chosen != IDOK)
        return asCancel(chosen);
    CMaintenanceWorker holder;
    // A worker dialog that cannot start reports "no answer", not a result left by an earlier run.
    holder.SetRequest(1);
    // Declared after holder and so destroyed before it, which keeps the worker pointer valid for
    // the dialog's whole life.
    CSensorWorkerDialog run;
    run.kind = adjust.kind;
    run.worker = &holder;
    run.pollMs = pollMs;
    run.DoModal(context, owner, kWorkerTemplate);
    workerResult = holder.GetRequest();
    const int k = adjust.kind;
    // Kind 2 with result 0 gives completion 2, text 10460. Kind 2 with result 3 gives completion
    // 5, texts 10463 and 10473.
    const int completion = workerResult ? (k == 1 || k == 3 ? 4 : 5) : k == 1 ? 0 : k == 2 ? 2 : k == 3 ? 1 : 3;
    CSendSettingsDialog done;
    // SetSensorResult looks its strings up through the context before Run is called.
    done.context = context;
    if (!done.SetSensorResult(SHORT(completion), SHORT(workerResult)))
        return 399;
    return int(done.Run(context, owner));
}

namespace {

int sensorStatusCheck(CUtContext& c) {
    CStatusCheckDialog check;
    check.context = &c;
    return check.Run(c.owner);
}
int sensorMethod(CUtContext& c, int* method) { return CSensorAlignFlow(c).AskMethod(method); }
int sensorAlign(CUtContext& c, int method) { return CSensorAlignFlow(c).Run(method); }

} // namespace

void UtInstallSensorFlow() {
    // Static, so the address handed over stays valid after this function returns.
    static const UtSensorEntries entries{&sensorStatusCheck, &sensorMethod, &sensorAlign};
    UtSetSensorEntries(&entries);
}
