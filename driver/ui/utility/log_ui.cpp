// The Orvex Log File Settings dialog (4700): the log switches, the largest log file in KB and the log
// folder, kept in the DEVMODE until the sheet applies them.
#include "utility_dialogs.h"

#include "utility_controls.h"

#include "c_data.h"
#include "pages/c_com_dlg.h"

#include <memory>
#include <new>

namespace {

constexpr int kLogCheck = 4702, kPrintSettingsCheck = 4703, kSizeEdit = 4705, kSizeUpDown = 4706;
constexpr int kLogOkButton = 4717, kLogCancelButton = 4718, kLogHelpButton = 4719;

// OnInitDialog builds each control from the settings, OnCommand lets the controls follow the user,
// and OnOK writes the results back in one go, so leaving through OnCancel skips those Set calls. A
// control pointer stays null when initialisation returned early or an allocation failed, which is
// why the handlers test it before use.
class LogDialog final : public CComDlg {
public:
    // The body runs before the unique_ptr members are destroyed, so the folder control still
    // exists when its bitmaps are deleted.
    ~LogDialog() {
        if (folders != nullptr)
            folders->DeleteBitmaps();
    }

    void OnInitDialog(HWND dialog, PageState* state) override {
        CComDlg::OnInitDialog(dialog, state);
        if (state == nullptr || state->settings == nullptr)
            return;
        CData& s = *state->settings;
        log.reset(new (std::nothrow) CCheckBoxCtrl(dialog, state, kLogCheck, s.GetLogEnable() != 0, 1));
        printSettings.reset(new (std::nothrow) CCheckBoxCtrl(dialog, state, kPrintSettingsCheck,
                                                             s.GetLogPrintSettings() != 0, 1));
        // Both limits start at 0, so they are defined even if a getter leaves its output alone.
        int low = 0, high = 0;
        s.GetLogSizeMin(0, &low);
        s.GetLogSizeMax(0, &high);
        // The settings hold bytes while the control works in KB, and the upper limit is passed
        // before the lower one. The integer division drops a remainder: 1048576 bytes show as
        // 1024, and 1500 bytes would show as 1.
        size.reset(new (std::nothrow)
                       CSpinEditCtrl(dialog, state, kSizeEdit, kSizeUpDown, int(s.GetLogMaxFileSize() / 1024),
                                     high / 1024, low / 1024));
        folders.reset(new (std::nothrow) CFolderSelectCtrl(dialog, state, CFolderSelectCtrl::kLogIds,
                                                           int32_t(s.GetLogUserFolder()), s.GetLogFolder()));
    }

    // The check states are read from the buttons themselves; the pointers only tell whether a
    // control was built, and the setting of a missing control keeps its value. The dialog closes
    // with IDOK in either case.
    void OnOK() override {
        if (pageState != nullptr && pageState->settings != nullptr) {
            CData& s = *pageState->settings;
            if (log != nullptr)
                s.SetLogEnable(IsDlgButtonChecked(window, kLogCheck) == BST_CHECKED ? 1 : 0);
            if (printSettings != nullptr)
                s.SetLogPrintSettings(IsDlgButtonChecked(window, kPrintSettingsCheck) == BST_CHECKED ? 1 : 0);
            if (size != nullptr) {
                size->value = size->ReadValue();
                // Converts KB back to bytes, so 512 is stored as 524288. The cast comes before the
                // product to keep the multiplication unsigned.
                s.SetLogMaxFileSize(DWORD(size->value) * 1024);
            }
            if (folders != nullptr) {
                s.SetLogUserFolder(DWORD(folders->userFolder));
                // With userFolder at 0 the temporary folder is stored in place of the control's
                // path, so the stored folder matches the stored choice.
                if (folders->userFolder == 0) {
                    WCHAR folder[260] = {};
                    s.GetTempFolder(folder);
                    s.SetLogFolder(folder);
                } else {
                    s.SetLogFolder(folders->path);
                }
            }
        }
        EndDialog(window, IDOK);
    }

    void OnCommand(WPARAM wp) {
        if (pageState == nullptr)
            return;
        const int id = LOWORD(wp), code = HIWORD(wp);
        switch (id) {
        case IDCANCEL:
        case kLogCancelButton:
            OnCancel();
            break;
        case kLogCheck:
            if (log != nullptr)
                log->Follow();
            break;
        case kPrintSettingsCheck:
            if (printSettings != nullptr)
                printSettings->Follow();
            break;
        case kSizeEdit:
            if (size != nullptr)
                size->OnEditCommand(id, code);
            break;
        case kLogOkButton:
            OnOK();
            break;
        case kLogHelpButton:
            OnHelp(0);
            break;
        default:
            // The folder control's ids are members read at run time and cannot be case labels, so
            // they are compared here.
            if (folders == nullptr)
                break;
            if (id == folders->ids.defaultRadio || id == folders->ids.selectRadio)
                folders->OnLogFolderRadio();
            else if (id == folders->ids.folderList)
                folders->OnFolderListCommand(code);
            else if (id == folders->ids.driveCombo)
                folders->OnDriveComboCommand(code);
            break;
        }
    }

    std::unique_ptr<CCheckBoxCtrl> log, printSettings;
    std::unique_ptr<CSpinEditCtrl> size;
    std::unique_ptr<CFolderSelectCtrl> folders;
};

} // namespace

// The dialog object lives until WM_DESTROY, where it is deleted; nothing may use self after that
// case. Without an object the message is left to the default dialog handling.
INT_PTR CALLBACK CLogUI::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    LogDialog* self = DialogObjectFor<LogDialog>(window, message, 4700);
    if (self == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitDialog(window, reinterpret_cast<PageState*>(lp));
        return TRUE;
    case WM_COMMAND:
        self->OnCommand(wp);
        return TRUE;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        if (self->folders != nullptr && item != nullptr) {
            self->folders->DrawItem(item, item->CtlType == ODT_COMBOBOX);
            // Moving the selection in an owner-drawn list redraws the items concerned, so the path
            // is brought up to date along with the drawing.
            if (item->CtlType == ODT_LISTBOX)
                self->folders->UpdatePath();
        }
        return TRUE;
    }
    case WM_MEASUREITEM:
        if (self->folders != nullptr)
            self->folders->MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lp));
        return TRUE;
    case WM_VSCROLL:
        // An up-down control reports a changed position as SB_THUMBPOSITION with its own window
        // handle in lp; other scroll messages are ignored.
        if (self->size != nullptr && LOWORD(wp) == SB_THUMBPOSITION &&
            HWND(lp) == GetDlgItem(window, kSizeUpDown))
            self->size->OnThumbPosition();
        return TRUE;
    case WM_DESTROY:
        // Windows still sends messages such as WM_NCDESTROY after this one, so the slot is cleared
        // before the object goes.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    default:
        return self->HandleMessage(message, wp, lp);
    }
}
