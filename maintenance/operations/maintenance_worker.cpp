/*
 * Runs the worker thread's side of a long automatic printer operation: it polls the device status,
 * turns each reply into a small result code and reports states to the dialog. NotifyDialog sends a
 * message and then blocks on the event until HandleNotification, the dialog's side, has stored an
 * answer in the request word and signalled it. WaitForCleaning and WaitForResult read that word to
 * go on or give up. Attach has to come first, since OpenDevice, the polls and the notifications
 * use the context, window and event it stores.
 */
#include "maintenance_worker.h"

#include "message_dialog.h"
#include "spooler_job.h"
#include "ut_dialog.h"
#include "ut_string.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <new>

namespace {

std::atomic<CMaintenanceWorker*> gCurrent{nullptr};
// The request word; read and written under the current worker's lock.
int gRequest = 0;

constexpr char kBinaryHeader[] = "@BDC ST2\r\n";
constexpr UINT kPromptTemplate = 301, kWarningList = 5052;
constexpr int kStatusError = 0, kStatusWorking = 3, kStatusIdle = 4, kWorkerStatusCleaning = 7,
              kStatusErrorState = 8;

// The first field of a code in a binary reply's list, whole inside the bytes received; null when the
// reply has no binary header or no such field.
const BYTE* findField(const BYTE* reply, int length, BYTE code, int* size) {
    *size = 0;
    if (!reply || length <= 0)
        return nullptr;
    // The terminating zero is no part of the header, so 10 of the array's 11 bytes are compared.
    // The whole reply is searched, as the header need not stand at its start.
    const int header = int(sizeof kBinaryHeader) - 1;
    int at = -1;
    for (int i = 0; i + header <= length && at < 0; ++i)
        if (std::memcmp(reply + i, kBinaryHeader, size_t(header)) == 0)
            at = i + header;
    if (at < 0 || length - at < 2)
        return nullptr;
    // The length is stored low byte first: 0x0C 0x00 is 12 bytes.
    const int listLength = reply[at] | reply[at + 1] << 8;
    const BYTE* list = reply + at + 2;
    // A stated length beyond the bytes received is cut to them, which keeps the walk inside the
    // buffer.
    const int end = listLength < length - at - 2 ? listLength : length - at - 2;
    // Each field is a code, a size and that many bytes: 04 02 10 31 is code 4 with two values, and
    // the next field starts four bytes on.
    for (int off = 0; off + 2 <= end; off += 2 + list[off + 1])
        if (list[off] == code) {
            if (off + 2 + list[off + 1] > end || list[off + 1] == 0)
                return nullptr;
            *size = list[off + 1];
            return list + off + 2;
        }
    return nullptr;
}

// The caller's value stands in for a missing field, so each caller decides what absence means:
// idle for the status, 255 for the result.
int fieldByte(const BYTE* reply, int length, BYTE code, int absent) {
    int n = 0;
    const BYTE* v = findField(reply, length, code, &n);
    return v ? v[0] : absent;
}

// The error states of a poll: status 8, or status 0 with error code 5.
bool errorState(int status, int error) { return status == kStatusErrorState || (status == kStatusError && error == 5); }

} // namespace

CWorkerLock::CWorkerLock() {
    try {
        InitializeCriticalSection(&section_);
        initialised = 1;
    } catch (const std::bad_alloc&) {
        initialised = 0;
    }
}

CWorkerLock::~CWorkerLock() {
    if (initialised)
        DeleteCriticalSection(&section_);
}

void CWorkerLock::Enter() {
    if (!initialised)
        return;
    EnterCriticalSection(&section_);
    entered = 1;
}

void CWorkerLock::Leave() {
    if (!initialised)
        return;
    // Cleared while the section is still held, so it cannot wipe the mark of the next thread to
    // enter.
    entered = 0;
    LeaveCriticalSection(&section_);
}

CMaintenanceWorker::CMaintenanceWorker() { gCurrent = this; }

CMaintenanceWorker::~CMaintenanceWorker() {
    CMaintenanceWorker* self = this;
    // Clears the pointer only while it still names this worker; one constructed later stays
    // current.
    gCurrent.compare_exchange_strong(self, nullptr);
}

CMaintenanceWorker* CMaintenanceWorker::Current() { return gCurrent; }

int UtWorkerRequest() {
    CMaintenanceWorker* w = CMaintenanceWorker::Current();
    return w ? w->GetRequest() : 0;
}

void CMaintenanceWorker::SetRequest(int value) {
    lock.Enter();
    gRequest = value;
    lock.Leave();
}

int CMaintenanceWorker::GetRequest() {
    lock.Enter();
    const int v = gRequest;
    lock.Leave();
    return v;
}

void CMaintenanceWorker::Attach(CUtContext* c, HWND dialog, HANDLE event, CUtWorkerDialog* dialogObject) {
    context = c;
    dialogWindow = dialog;
    ackEvent = event;
    owner = dialogObject;
    // The word outlives any worker, so a stop or answer left from an earlier run would otherwise
    // steer this one.
    SetRequest(0);
}

void CMaintenanceWorker::Detach() {
    dialogWindow = nullptr;
    ackEvent = nullptr;
    owner = nullptr;
}

int CMaintenanceWorker::OpenDevice() {
    if (!context || !channel_.Initialize(context->Path(CUtContext::kPrinter), context->Path(CUtContext::kDeviceLibrary)))
        return 0;
    // The result reflects Initialize alone: with a channel type of 0 nothing is opened and the
    // answer is still 1.
    if (const DWORD type = channel_.ChooseChannelType())
        channel_.OpenChannel(type);
    return 1;
}

void CMaintenanceWorker::CloseDevice() {
    channel_.CloseChannel();
    channel_.Terminate();
}

bool CMaintenanceWorker::dialogGone() const { return owner && owner->dialogClosed; }

void CMaintenanceWorker::NotifyDialog(int code) {
    // Without a window or event nobody can answer, so the call returns at once and the request
    // word keeps its value.
    if (!dialogWindow || !ackEvent)
        return;
    // A dialog that has ended answers no notification: the run goes on as stopped. The final codes
    // leave the result the run stored.
    const bool final = code == kEndOk || code == kEndCancel;
    if (dialogGone() || !IsWindow(dialogWindow)) {
        if (!final)
            SetRequest(kStop);
        return;
    }
    SendMessageW(dialogWindow, kUtMsgNotify, WPARAM(WORD(code)), 0);
    // The dialog's end signals the event as well, so this wait ends with it.
    WaitForSingleObject(ackEvent, INFINITE);
    // Reset here so that the next notification waits for its own answer.
    ResetEvent(ackEvent);
    if (!final && dialogGone())
        SetRequest(kStop);
}

void CMaintenanceWorker::EnableOk(HWND window, BOOL enable) {
    if (HWND ok = window ? GetDlgItem(window, IDOK) : nullptr)
        EnableWindow(ok, enable);
}

int CMaintenanceWorker::IsReady() {
    if (!context || !dialogWindow || !ackEvent || !owner)
        return 0;
    // One template out of 1844 to 1849 is enough.
    for (UINT id = 1844; id <= 1849; ++id)
        if (HasCommandTemplate(id))
            return 1;
    return 0;
}

// Checks the codes of field 4 against the list in the warning string, which ends at its first zero
// byte. Without that list, 0x10 to 0x19 and 0x30 to 0x39 count as relevant: 0x31 gives 1, 0x20
// gives 0.
int CMaintenanceWorker::HasRelevantWarning(const BYTE* reply, int length) {
    int n = 0;
    const BYTE* codes = findField(reply, length, 0x04, &n);
    if (!codes)
        return 0;
    CUtResString list;
    const bool listed = context && context->resourceModule && list.LoadString(context->resourceModule, kWarningList) > 0;
    for (int i = 0; i < n; ++i) {
        const BYTE c = codes[i];
        if (!listed) {
            if ((c >= 0x10 && c <= 0x19) || (c >= 0x30 && c <= 0x39))
                return 1;
            continue;
        }
        for (int f = 0; f < 256; ++f) {
            const BYTE w = list.GetHexByte(f);
            if (w == 0)
                break;
            if (w == c)
                return 1;
        }
    }
    return 0;
}

// A null output pointer skips its value. An unreadable reply is reported to the dialog here, so
// callers just return 1 without a notification of their own.
int CMaintenanceWorker::ReadPollStatus(int* status, int* error, int* warning, int* result) {
    if (!context || !context->deviceLibraryPresent)
        return 0;
    int length = 0;
    const BYTE* reply = channel_.ReadStatusRaw(&length);
    if (!reply || length <= 0) {
        NotifyDialog(kUnreadable);
        return 0;
    }
    const int s = fieldByte(reply, length, 0x01, kStatusIdle);
    if (status)
        *status = s;
    // The error code has meaning only with status 0; for other statuses the caller gets 0.
    if (error)
        *error = s == kStatusError ? fieldByte(reply, length, 0x02, 0) : 0;
    if (warning)
        *warning = HasRelevantWarning(reply, length);
    if (result)
        *result = fieldByte(reply, length, 0x1A, 255);
    return 1;
}

// Answers 0 when nothing was reported, 1 when no status could be read, 2 for a warning and 6 for
// an error state. Status 0 with an error other than 5 answers 0 before the warning is looked at.
int CMaintenanceWorker::CheckReady() {
    if (!context || !context->deviceLibraryPresent)
        return 1;
    int status = 0, error = 0, warning = 0;
    if (!ReadPollStatus(&status, &error, &warning, nullptr))
        return 1;
    if (errorState(status, error)) {
        NotifyDialog(kErrorState);
        return 6;
    }
    if (status == kStatusError)
        return 0;
    if (warning) {
        NotifyDialog(kWarning);
        return 2;
    }
    return 0;
}

// Waits until the cleaning state has been seen and then left: statuses 4, 7, 7, 4 return 0 at the
// fourth poll. Running out of time gives 5, as a stopping error does.
int CMaintenanceWorker::WaitForStart() {
    if (!context || !context->deviceLibraryPresent)
        return 1;
    bool sawCleaning = false;
    for (const DWORD start = GetTickCount(); since(start) < DWORD(startLimit);) {
        int status = 0, error = 0, warning = 0;
        if (!ReadPollStatus(&status, &error, &warning, nullptr))
            return 1;
        if (sawCleaning && status != kWorkerStatusCleaning)
            return 0;
        if (status == kWorkerStatusCleaning)
            sawCleaning = true;
        // While a relevant warning is present, an error state is passed over and polling goes on
        // up to the limit.
        if (errorState(status, error) && !warning) {
            NotifyDialog(kErrorState);
            return 6;
        }
        if (status == kStatusError && !errorState(status, error)) {
            NotifyDialog(kStopped);
            return 5;
        }
        Sleep(pollMs);
    }
    return 5;
}

int CMaintenanceWorker::WaitForCleaning() {
    if (!context || !context->deviceLibraryPresent)
        return 1;
    bool stopAsked = false;
    int others = 0;
    for (DWORD start = GetTickCount(); since(start) < DWORD(cleaningLimit);) {
        // Remembered apart from the request word, because a later answer from the dialog can
        // replace the stop there.
        if (GetRequest() == kStop)
            stopAsked = true;
        int status = 0, error = 0;
        if (!ReadPollStatus(&status, &error, nullptr, nullptr))
            return 1;
        if (status == kStatusWorking) {
            others = 0;
        } else if (status == kWorkerStatusCleaning) {
            NotifyDialog(kCleaning);
            // The plain answer to this code is 0, so any other value, such as a stop, ends the
            // wait while the printer is still cleaning.
            if (GetRequest() != 0)
                return 4;
            others = 0;
        } else if (status == kStatusError) {
            if (error == 6 || error == 55) {
                NotifyDialog(error == 6 ? kCleaningError6 : kCleaningError55);
                if (GetRequest() != kGoOn)
                    return 5;
                // The go-ahead is used up and the limit starts afresh, so the time the user spent
                // on the prompt does not count.
                SetRequest(0);
                start = GetTickCount();
                others = 0;
            } else {
                NotifyDialog(kStopped);
                return 5;
            }
        } else if (++others > 3) {
            // Reached at the fourth poll in a row with another status, such as idle. A 3 or 7 in
            // between restarts the count, so a short gap between two phases does not end the wait.
            return stopAsked ? kStop : 0;
        }
        Sleep(pollMs);
    }
    return 5;
}

int CMaintenanceWorker::WaitForIdle() {
    if (!context || !context->deviceLibraryPresent)
        return 1;
    for (const DWORD start = GetTickCount(); since(start) < DWORD(idleLimit);) {
        int status = 0, error = 0;
        if (!ReadPollStatus(&status, &error, nullptr, nullptr))
            return 1;
        if (status == kStatusIdle)
            return 0;
        // Error 55 is waited out here without a notification; other error codes end the wait.
        if (status == kStatusError && error != 55) {
            NotifyDialog(kStopped);
            return 5;
        }
        Sleep(pollMs);
    }
    return 5;
}

// For type 2, results 5, 128, 5 give success at the third poll, as the first 5 precedes any 128 or
// 255. After a 128, a 6 answers 0 without success and a 7 answers 10.
int CMaintenanceWorker::WaitForResult(int type, int* success) {
    if (success)
        *success = 0;
    if (!context || !context->deviceLibraryPresent)
        return 1;
    if (type < 1 || type > 3)
        return 5;
    // The success value of each type, and the value that answers 0 without success (type 2 only).
    static constexpr int kSuccess[] = {0, 1, 5, 3}, kNotPassed[] = {0, -1, 6, -1};
    bool fresh = false;
    for (DWORD start = GetTickCount(); since(start) < DWORD(resultLimit);) {
        int status = 0, error = 0, result = 255;
        if (!ReadPollStatus(&status, &error, nullptr, &result))
            return 1;
        if (status == kStatusError) {
            if (error != 55) {
                NotifyDialog(kStopped);
                return 5;
            }
            NotifyDialog(kCleaningError55);
            if (GetRequest() != kGoOn) {
                NotifyDialog(kStopped);
                return 5;
            }
            SetRequest(0);
            start = GetTickCount();
        } else if (status != kWorkerStatusCleaning) {
            // Values before a 128 (running) or 255 (no result) are left from an earlier check.
            if (result == 128 || result == 255) {
                fresh = true;
            } else if (fresh && result != 0) {
                if (result == kSuccess[type]) {
                    if (success)
                        *success = 1;
                    return 0;
                }
                // The -1 entries cannot equal a byte from the reply, so types 1 and 3 answer 10
                // for any fresh non-zero result but their success value.
                return result == kNotPassed[type] ? 0 : 10;
            }
        }
        Sleep(pollMs);
    }
    return 5;
}

int CMaintenanceWorker::HasCommandTemplate(UINT id) const {
    return context && id && context->resourceModule &&
           FindResourceW(context->resourceModule, MAKEINTRESOURCEW(id), RT_RCDATA) != nullptr;
}

int CMaintenanceWorker::CanSelectKind() const {
    return (HasCommandTemplate(1855) || HasCommandTemplate(1856)) && HasCommandTemplate(1841);
}

// SendKindCommand sends without looking for its template, so this is the check to make before
// using it.
int CMaintenanceWorker::CanSendKinds() const {
    return HasCommandTemplate(1913) && HasCommandTemplate(1914) && HasCommandTemplate(1915) && HasCommandTemplate(1841);
}

WORD CMaintenanceWorker::send(UINT id) { return context ? CSpoolerJob::SendCommandTemplate(context, id) : WORD(4); }

WORD CMaintenanceWorker::SendStartCommand() { return send(1840); }
WORD CMaintenanceWorker::SendEndCommand() { return send(1841); }
WORD CMaintenanceWorker::SendResetCommand() { return send(1852); }
WORD CMaintenanceWorker::SendOnOffCommand(int flag) { return send(flag ? 1857 : 1858); }

// Kinds 0, 10 and 11 have a second template to fall back on: kind 10 sends 1910, or 1843 where
// 1910 is absent. Kind 12 has none, and other kinds use 1842. If the chosen template is absent
// too, nothing is sent and the answer is 4.
WORD CMaintenanceWorker::SendSelectedCommand(int kind) {
    if (!context)
        return 4;
    UINT id = 1842;
    switch (kind) {
    case 0: id = HasCommandTemplate(1843) ? 1843 : 1842; break;
    case 10: id = HasCommandTemplate(1910) ? 1910 : 1843; break;
    case 11: id = HasCommandTemplate(1911) ? 1911 : 1843; break;
    case 12: id = 1912; break;
    default: break;
    }
    return HasCommandTemplate(id) ? send(id) : WORD(4);
}

WORD CMaintenanceWorker::SendKindCommand(int kind) {
    if (!context)
        return 4;
    switch (kind) {
    case 10: return send(1913);
    case 11: return send(1914);
    case 12: return send(1915);
    default: return 4;
    }
}

void CMaintenanceWorker::acknowledge(int answer) {
    // A plain acknowledgement leaves the user's stop standing: it would otherwise be lost whenever it
    // came between the worker's read of the request word and its next notification.
    lock.Enter();
    // The test and the write share one hold of the lock, so a stop set by another thread cannot
    // slip in between and be overwritten.
    if (!(answer == 0 && gRequest == kStop))
        gRequest = answer;
    lock.Leave();
    // Signalled after the word is stored, so the worker finds the answer when it wakes.
    if (ackEvent)
        SetEvent(ackEvent);
}

WORD CMaintenanceWorker::prompt(HWND dialog, UINT message) {
    CUtMessageDialog box;
    UtMessageDescriptor d;
    d.kind = 4;
    d.templateId = kPromptTemplate;
    d.messageId = WORD(message);
    // A box that cannot be set up leaves 0 here, which counts as declined.
    INT_PTR answer = 0;
    if (box.Setup(context, d))
        answer = box.DoModalDescriptor(context, dialog);
    const int request = answer == 510 ? kGoOn : kDeclined;
    // HandleNotification disabled OK before asking, so going on has to enable it again.
    if (request == kGoOn)
        EnableOk(dialog, TRUE);
    acknowledge(request);
    return WORD(request);
}

WORD CMaintenanceWorker::HandleNotification(HWND dialog, int tableKind, int code) {
    struct Row {
        int code, answer;
        bool disableOk;
        UINT prompt;
    };
    static constexpr Row kCleaningRows[] = {{1, 1, true, 0}, {2, 2, true, 0},     {6, 6, true, 0},     {3, 3, true, 1402},
                                            {4, 0, false, 0}, {5, 5, true, 0},    {12, 12, true, 1430}};
    // Differs from the cleaning rows in code 2 alone: a warning is answered with 0 here and OK
    // stays enabled.
    static constexpr Row kAlignRows[] = {{1, 1, true, 0}, {2, 0, false, 0},    {6, 6, true, 0},     {3, 3, true, 1402},
                                         {4, 0, false, 0}, {5, 5, true, 0},    {12, 12, true, 1430}};
    const Row* rows = tableKind == 11 ? kCleaningRows : tableKind == 3 ? kAlignRows : nullptr;
    // One bound serves both tables, so they must keep the same number of rows. Any other table
    // kind has no rows and goes on to the end codes.
    for (size_t i = 0; rows && i < std::size(kCleaningRows); ++i) {
        if (rows[i].code != code)
            continue;
        if (rows[i].disableOk)
            EnableOk(dialog, FALSE);
        if (rows[i].prompt)
            return prompt(dialog, rows[i].prompt);
        acknowledge(rows[i].answer);
        return WORD(rows[i].answer);
    }
    if (code == kEndOk || code == kEndCancel) {
        // Signalled directly, since acknowledge would write to the request word.
        if (ackEvent)
            SetEvent(ackEvent);
        const INT_PTR end = code == kEndOk ? IDOK : IDCANCEL;
        if (owner)
            owner->EndDialogHidden(dialog, end);
        else
            EndDialog(dialog, end);
        return WORD(code);
    }
    // A code without a row still needs an answer, or the worker would stay blocked in
    // NotifyDialog.
    acknowledge(0);
    return 0;
}
