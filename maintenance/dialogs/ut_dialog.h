// The base of every maintenance dialog: one dialog procedure that dispatches to virtual handlers, the
// modal loops, the worker-dialog pattern and the shared painting and text helpers.
#pragma once
#include "device_channel.h"
#include "ut_context.h"
#include "ut_string.h"
#include <windows.h>

// Messages between a worker and its dialog.
inline constexpr UINT kUtMsgProgressStart = WM_USER + 20;
inline constexpr UINT kUtMsgProgressEnd = WM_USER + 21;
inline constexpr UINT kUtMsgProgressPause = WM_USER + 22;
inline constexpr UINT kUtMsgProgressResume = WM_USER + 23;
inline constexpr UINT kUtMsgDone = WM_USER + 24;
inline constexpr UINT kUtMsgNotify = WM_USER + 25;
inline constexpr UINT kUtMsgEnableOk = WM_USER + 26;
// The request word value a worker reads when its dialog is gone.
inline constexpr int kUtStopRequest = 100;

class CUtDialog {
public:
    CUtDialog() = default;
    virtual ~CUtDialog() = default;
    CUtDialog(const CUtDialog&) = delete;
    CUtDialog& operator=(const CUtDialog&) = delete;

    // The slots, in order.
    virtual INT_PTR DoModal(CUtContext* context, HWND owner, UINT templateId);
    virtual DWORD WorkerMain() { return 0; }
    virtual BOOL OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void OnMove(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void OnPaint(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void OnDrawItem(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void OnClose(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void OnDestroy(HWND, WPARAM, LPARAM) {}
    virtual void OnTimer(HWND, WPARAM, LPARAM) {}
    virtual void OnCommand(HWND, WPARAM, LPARAM) {}
    virtual void OnUser20(HWND, WPARAM, LPARAM) { finished = 0, running = 1; }
    virtual void OnUser21(HWND, WPARAM, LPARAM) { running = 0, finished = 1; }
    virtual void OnUser22(HWND, WPARAM, LPARAM) { running = 0; }
    virtual void OnUser23(HWND, WPARAM, LPARAM) { running = 1; }
    virtual void OnSessionEnding(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void OnWindowPosChanging(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void OnUser24(HWND window, WPARAM, LPARAM) { EndDialogHidden(window, IDOK); }
    virtual void OnEndSession(HWND window, WPARAM, LPARAM) { EndDialogHidden(window, IDCANCEL); }
    virtual void OnPowerSuspend(HWND window, WPARAM wParam, LPARAM) {
        if (wParam == 0 || wParam == 4)
            EndDialogHidden(window, IDCANCEL);
    }
    virtual LRESULT OnUser25(HWND, WPARAM, LPARAM) { return 0; }
    virtual void OnUser26(HWND, WPARAM, LPARAM) {}
    virtual LRESULT OnUser27(HWND, WPARAM, LPARAM) { return 0; }
    virtual LRESULT OnUser28(HWND, WPARAM, LPARAM) { return 0; }
    virtual void SetDefaultButton(HWND button);

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    INT_PTR DoModalMessage(CUtContext* context, HWND owner, UINT templateId);
    void EndDialogHidden(HWND window, INT_PTR code);
    int ShowMessageBox(UINT textId, UINT type);
    int LoadText(UINT id, CUtResString& text);
    int ModifyStyle(DWORD clear, DWORD set);
    int ModifyStyleEx(DWORD clear, DWORD set);
    void SetBigIcon(HWND window);
    void RemoveSystemMenuItems();
    static void HideOptionalControls(HWND window);
    static void CenterOnScreen(HWND window);
    void PaintBitmap(HWND window, const DRAWITEMSTRUCT* item, UINT bitmapId);
    void PaintProgressBar(HWND window, HWND bar);
    // The standard set-up steps 1 to 5 (the subclass fills its controls, then calls BringForward).
    BOOL StandardSetup(HWND window);
    void BringForward();
    // Parts of the set-up: system menu, app-window style and big icon; the remembered place or the
    // centre (remembered then); the operation's title.
    void ApplyDialogStyles();
    void PlaceWindow(bool atRemembered);
    void SetOperationTitle();
    // Shows a control with its text from the language module (no text for id 0).
    void ShowControl(int id, UINT textId = 0);
    // The frame animation: FindFrames at start, StepFrame on timer 4.
    void FindFrames();
    void StepFrame();

    // Members, in order.
    HANDLE workerEvent = nullptr;
    HANDLE workerThread = nullptr;
    HWND window = nullptr;
    HWND ownerWindow = nullptr;
    int finished = 0;
    int running = 0;
    int sessionEnding = 0;
    int ended = 0;
    CUtContext* context = nullptr;
    SHORT regionCount = 0;
    SHORT defaultRegionText = 0;
    const WORD* regionEntries = nullptr;

    // Progress members of the dialogs that show it.
    int expectedMs = -1;
    int elapsedMs = 0;
    long long startTick = -1;
    double percent = 0;
    double pixelsPerPercent = 0;
    RECT barRect = {};
    int barReady = 0;
    // The animation's frames; firstFrame 0 means none.
    UINT firstFrame = 0, lastFrame = 0, currentFrame = 0;

protected:
    // The override's text id for `id` with its text in `text`, or `id` when there is none.
    UINT RegionOverride(UINT id, CUtResString& text);
    INT_PTR runModal(UINT templateId);
    bool regionRead_ = false;
};

// The worker-dialog DoModal: event "Local\<name>", the worker thread, the modal loop, then the join.
// When the loop has returned the dialog counts as gone for the worker: Notify answers the stop request
// at once, so a worker that notifies after the user closed the dialog is never left waiting.
class CUtWorkerDialog : public CUtDialog {
public:
    explicit CUtWorkerDialog(const WCHAR* eventName) : eventName_(eventName) {}
    INT_PTR DoModal(CUtContext* context, HWND owner, UINT templateId) override;
    // The worker's side of WM_USER+25: sends the code, waits for the answer, returns the request word.
    int Notify(int code);
    // The dialog's side: stores the answer and releases the worker (exactly once per notification).
    void Answer(int request);
    LRESULT OnUser25(HWND window, WPARAM wParam, LPARAM lParam) override;
    // Set when the modal loop has returned.
    volatile LONG dialogClosed = 0;
    // Answer to an unknown code; subclasses map their own codes.
    virtual int AnswerFor(HWND window, int code);

protected:
    static DWORD WINAPI threadBody(LPVOID self);
    const WCHAR* eventName_;
    CRITICAL_SECTION lock_{};
    bool lockReady_ = false;
    int request_ = 0;
    bool answered_ = false; // an answer the worker has not taken yet
    bool gone_ = false;
};

// Whether a module holds a non-empty string, or a bitmap, of that id.
bool UtHasString(HMODULE module, UINT id);
bool UtHasBitmap(HMODULE module, UINT id);

// "Local\" in front of the name on the systems that have session namespaces.
void UtEventName(const WCHAR* name, CUtResString& out);
// The device channel of the running operation, which a session end closes under the worker's feet.
void UtSetDialogChannel(CUtDeviceChannel* channel);
CUtDeviceChannel* UtDialogChannel();
