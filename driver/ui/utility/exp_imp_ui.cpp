// The settings import and export dialog (7900) over the settings transfer engine, and the wait box (7950)
// that the import shows while the status monitor makes itself known.
#include "utility_dialogs.h"

#include "settings_transfer_file.h"
#include "utility_controls.h"

#include "c_data.h"
#include "entry/c_ox_res.h"
#include "entry/monitor_launch.h"
#include "pages/c_com_dlg.h"
#include "pages/c_prop_main.h"

#include <commdlg.h>

#include <memory>
#include <new>

namespace {

// Exports the driver settings to a .bsf file and imports them again through a transfer engine that
// gets its input in a SettingsTransferRequest. ExpImpDialog asks for confirmation where needed and
// for a path, runs the engine with its window disabled, reports the outcome and closes on success.
// After an import it also applies a favorite or marks the settings as changed. A second dialog
// polls for the status monitor until it answers, the time runs out or the user cancels. The engine
// opens that one through a function pointer which is set during static initialisation.
constexpr int kExportButton = 7902, kImportButton = 7903, kCloseButton = 7901, kWaitCancel = 7952;
constexpr int kMediaNameCombo = 2156;
// Posted by the wait dialog to itself, so that polling begins only after the box has been shown
// and painted.
constexpr UINT kStartPolling = WM_USER + 1;
constexpr UINT_PTR kPollTimer = 1;
// Twenty polls at 3000 ms make 60000 ms, the same span as kWaitLimit. Change these together,
// because whichever limit is reached first ends the wait.
constexpr UINT kPollInterval = 3000, kPollLimit = 20;
constexpr DWORD kWaitLimit = 60000;
constexpr int kMonitorLaunchKind = 3;

// The order is tied to the string table: ShowMessage adds the value to kMessageTextBase, so
// kImportQuestion, being 2, loads string 17923. Inserting or moving an entry shifts the texts.
enum MessageKind {
    kExportFailed,
    kImportFailed,
    kImportQuestion,
    kExportDone,
    kImportDone,
    kNoAdminQuestion
};
constexpr UINT kExpImpMessageCaption = 17920, kMessageTextBase = 17921;

// The filter list has to end in two null characters. One is written out and the literal's own
// terminator supplies the other.
constexpr WCHAR kFilter[] = u"BSF(*.bsf)\0*.bsf\0";

// The file dialogs under the driver's activation context, when it holds one; it holds none here.
BOOL SaveFileDialogIsolated(OPENFILENAMEW* dialog) {
    return GetSaveFileNameW(dialog);
}
BOOL OpenFileDialogIsolated(OPENFILENAMEW* dialog) {
    return GetOpenFileNameW(dialog);
}

// A user paper is the current paper: a user medium, or the user-defined size with a user paper id.
bool userPaperInUse(CData& s) {
    // Tested first, so that GetPaperSizeId is asked only about an index that is in range.
    if (s.IsPaperIndexOutOfRange())
        return true;
    int id = 0;
    return s.GetPaperSizeId(WORD(s.GetPaperIndex()), &id) && id == 2000 &&
           s.GetDevMode()->dmPublic.dmPaperSize >= 3000;
}

class ExpImpDialog final : public CComDlg {
public:
    ~ExpImpDialog() = default;

    void OnInitDialog(HWND dialog, PageState* state) override {
        CComDlg::OnInitDialog(dialog, state);
        if (state == nullptr)
            return;
        for (int id : {kExportButton, kImportButton})
            if (GetDlgItem(dialog, id) != nullptr)
                (id == kExportButton ? exportButton : importButton)
                    .reset(new (std::nothrow) CPushButtonCtrl(dialog, state, uint16_t(id)));
    }

    void OnCommand(WPARAM wp) {
        if (pageState == nullptr || pageState->settings == nullptr)
            return;
        switch (LOWORD(wp)) {
        case IDCANCEL:
        case kCloseButton:
            OnCancel();
            break;
        case kExportButton: {
            // Bit 0 is the one that makes the monitor choice read-only in the preferences dialog.
            // Here it does not forbid the export; the user is asked first and anything but OK
            // stops it.
            DWORD flags = 0, setting = 0;
            CData& s = *pageState->settings;
            GetStatusMonitorSettings(s.GetPrinterHandle(), &s, &flags, &setting);
            if ((flags & 1) && ShowMessage(MB_OKCANCEL, kNoAdminQuestion) != IDOK)
                break;
            ExportSettings();
            break;
        }
        case kImportButton:
            if (ShowMessage(MB_OKCANCEL, kImportQuestion) == IDOK)
                ImportSettings();
            break;
        default:
            break;
        }
    }

    int ShowMessage(UINT type, int kind) {
        WCHAR text[520] = {}, caption[260] = {};
        HMODULE language =
            pageState && pageState->resources ? pageState->resources->LanguageModule() : nullptr;
        // Without a language module both strings stay empty and the message box still opens, so
        // callers get a real button result in either case.
        if (language != nullptr) {
            LoadStringW(language, kMessageTextBase + UINT(kind), text, 520);
            LoadStringW(language, kExpImpMessageCaption, caption, 260);
        }
        return MessageBoxW(window, text, caption, type);
    }

    // Returns 0 both when the user backs out of the file dialog and when the engine fails, but
    // only a failure is reported. In both cases the dialog stays open for another try; success
    // closes it.
    int ExportSettings() {
        WCHAR path[260] = {};
        if (!ready() || !askPath(path, true))
            return 0;
        const int done = transfer(path, ExportSettingsFile);
        if (!done) {
            ShowMessage(MB_OK, kExportFailed);
            return 0;
        }
        ShowMessage(MB_OK, kExportDone);
        End(IDOK);
        return done;
    }

    int ImportSettings() {
        WCHAR path[260] = {};
        if (!ready() || !askPath(path, false))
            return 0;
        CData& s = *pageState->settings;
        // This has to be asked before the transfer, since the import works on this same CData and
        // may replace the paper it describes.
        const bool userPaper = userPaperInUse(s);
        const int done = transfer(path, ImportSettingsFile);
        if (!done) {
            ShowMessage(MB_OK, kImportFailed);
            return 0;
        }
        int n = 0, k = 0;
        s.GetFavoriteCount(&n);
        s.GetKind7FavoriteCount(&k);
        int applied = 0;
        // Picks the last favorite index once the kind 7 entries are taken off the count: with n =
        // 5 and k = 2 it is 5 - 2 - 1 = 2. The test n > k keeps the index from going below zero.
        if (n > 0 && k > 0 && n > k) {
            s.ApplyUserSetting(n - k - 1, &applied);
        } else {
            s.MarkSettingsChanged();
            if (userPaper)
                ReselectPaperAfterImport();
        }
        ShowMessage(MB_OK, kImportDone);
        End(IDOK);
        return done;
    }

    // Replaces a user paper that was selected before the import with the fallback size. The media
    // name control is created only for this call, to run its selection handling and refill the
    // combo.
    void ReselectPaperAfterImport() {
        std::unique_ptr<CMediaNameCtrl> group(new (std::nothrow)
                                                  CMediaNameCtrl(window, pageState, kMediaNameCombo));
        if (group == nullptr)
            return;
        CData& s = *pageState->settings;
        const int index = s.GetFallbackPaperSizeIndex();
        // Index and size id are both set before the control is used, so that it works from the new
        // paper. If the index has no size id, only the index changes.
        s.SetPaperIndex(index);
        int id = 0;
        if (s.GetPaperSizeId(WORD(index), &id))
            s.SetPaperSize(id);
        group->OnCommand(kMediaNameCombo, 1, 1);
        group->Fill();
    }

    std::unique_ptr<CPushButtonCtrl> exportButton, importButton;

private:
    // The resources are part of the test because the transfer request hands them on to the engine,
    // and the wait box cannot open without them.
    bool ready() const {
        return pageState != nullptr && pageState->settings != nullptr && pageState->resources != nullptr;
    }

    // The caller's buffer must hold 260 characters and start with a null, since the file dialog
    // shows its content as the initial name. Cancel and a dialog error both give false. An export
    // asks before overwriting, while an import requires an existing file.
    bool askPath(WCHAR* path, bool save) {
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = window;
        dialog.lpstrFilter = kFilter;
        dialog.lpstrFile = path;
        dialog.nMaxFile = 260;
        dialog.lpstrDefExt = u"bsf";
        dialog.Flags = save
                           ? OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXTENSIONDIFFERENT
                           : OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXTENSIONDIFFERENT | OFN_FILEMUSTEXIST;
        return (save ? SaveFileDialogIsolated(&dialog) : OpenFileDialogIsolated(&dialog)) != FALSE;
    }

    // One engine call with the window disabled under the wait cursor.
    int transfer(const WCHAR* path, int (*engine)(SettingsTransferRequest*, const WCHAR*)) {
        // The request starts zeroed, so fields not set below are 0 or null. If it cannot be
        // allocated the result is 0, the same as an engine failure.
        std::unique_ptr<SettingsTransferRequest> request(new (std::nothrow) SettingsTransferRequest{});
        if (request == nullptr)
            return 0;
        request->owner = window;
        request->settings = pageState->settings;
        request->resources = pageState->resources;
        request->pageState = pageState;
        request->monitorModeZero = 1;
        request->monitorOnByImport = 1;
        HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        // The engine may open the wait box, which processes messages while the engine is still
        // running. The disabled window keeps a second export or import from being started in the
        // meantime.
        EnableWindow(window, FALSE);
        const int done = engine(request.get(), path);
        SetCursor(previous);
        EnableWindow(window, TRUE);
        return done;
    }
};

// The polling state of one wait. The timer member stays 0 until StartPolling sets it, and the
// timer is killed only while it holds kPollTimer.
struct ImportWaitState {
    HWND owner;
    UINT_PTR timer;
    UINT polls;
    PageState* session;
    CData* settings;
};

class ImpWaitDialog final : public CComDlg {
public:
    ~ImpWaitDialog() = default;

    void OnInitDialog(HWND dialog, PageState* state) override {
        CComDlg::OnInitDialog(dialog, state);
        if (state == nullptr)
            return;
        wait.reset(new (std::nothrow) ImportWaitState{dialog, 0, 0, state, state->settings});
        ShowWindow(dialog, SW_SHOW);
        UpdateWindow(dialog);
        PostMessageW(dialog, kStartPolling, 0, 0);
    }

    void StartPolling() {
        if (wait == nullptr)
            return;
        // The time limit counts from here and not from the creation of the dialog, so it covers
        // only the polling itself.
        startTick = GetTickCount();
        wait->timer = SetTimer(window, kPollTimer, kPollInterval, nullptr);
    }

    // Asks for the monitor's command line and uses only the return value: 3 or 4 ends the wait
    // with success, and missing settings count as -1. The text in scratch is discarded.
    void OnTimer(UINT_PTR id) {
        if (wait == nullptr)
            return;
        bool found = false;
        if (id == kPollTimer) {
            ++wait->polls;
            WCHAR scratch[260] = {};
            const int answer =
                wait->settings != nullptr
                    ? wait->settings->BuildMonitorCommandLine(scratch, 260, kMonitorLaunchKind, nullptr)
                    : -1;
            if (answer == 3 || answer == 4) {
                found = true;
                // The timer is stopped before the dialog closes, and found keeps the limit test
                // below from cancelling a wait that has just succeeded on its last poll.
                if (wait->timer == kPollTimer)
                    KillTimer(window, kPollTimer);
                OnOK();
            }
        }
        // The unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFF00
        // and a present value of 0x100 give 0x200, or 512 ms.
        if (!found && (GetTickCount() - startTick >= kWaitLimit || wait->polls == kPollLimit))
            OnCancel();
    }

    // Serves both the Cancel button and the expired limit. The timer goes first, so no further
    // tick is set off while the dialog closes.
    void OnCancel() override {
        if (wait != nullptr && wait->timer == kPollTimer)
            KillTimer(window, kPollTimer);
        CComDlg::OnCancel();
    }

    std::unique_ptr<ImportWaitState> wait;
    DWORD startTick = 0;
};

} // namespace

INT_PTR CALLBACK CExpImpUI::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    ExpImpDialog* self = DialogObjectFor<ExpImpDialog>(window, message, 7900);
    if (self == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitDialog(window, reinterpret_cast<PageState*>(lp));
        return TRUE;
    case WM_COMMAND:
        self->OnCommand(wp);
        return TRUE;
    case WM_DESTROY:
        // Cleared before the delete, so that messages arriving after WM_DESTROY cannot pick up the
        // old pointer.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    default:
        return self->HandleMessage(message, wp, lp);
    }
}

INT_PTR CALLBACK CImpWaitUI::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    ImpWaitDialog* self = DialogObjectFor<ImpWaitDialog>(window, message, kImportWaitDialog);
    if (self == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitDialog(window, reinterpret_cast<PageState*>(lp));
        return TRUE;
    case WM_COMMAND:
        // Only the Cancel button ends the wait early; Escape does nothing.
        if (self->pageState != nullptr && LOWORD(wp) == kWaitCancel)
            self->OnCancel();
        return TRUE;
    case WM_TIMER:
        self->OnTimer(UINT_PTR(wp));
        return TRUE;
    case kStartPolling:
        self->StartPolling();
        return TRUE;
    case WM_DESTROY:
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    default:
        return self->HandleMessage(message, wp, lp);
    }
}

namespace {

// The engine's wait for the status monitor opens the box over its owner.
INT_PTR showImportWaitBox(SettingsTransferRequest* request) {
    // An incomplete request gives the same answer as a user who pressed Cancel, so the engine has
    // no extra case to handle.
    if (request == nullptr || request->resources == nullptr || request->pageState == nullptr)
        return IDCANCEL;
    return request->resources->DialogBoxParam(kImportWaitDialog, request->owner, CImpWaitUI::DialogProc,
                                              LPARAM(request->pageState));
}

// The comma expression stores the pointer and yields true, which makes the assignment part of
// initialising a namespace constant. The constant itself is not read.
[[maybe_unused]] const bool kWaitBoxInstalled = (importWaitBox = &showImportWaitBox, true);

} // namespace
