// The Driver Preferences dialog (6150): per-job preferences in the DEVMODE, the status monitor choice in
// the printer's data, the platen and silent values, the unit system and the temporary folder.
#include "utility_dialogs.h"

#include "utility_controls.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "entry/c_ox_res.h"
#include "entry/debug_hook.h"
#include "entry/monitor_launch.h"
#include "pages/c_com_dlg.h"

#include <memory>
#include <new>

namespace {

// Runs a modal preferences dialog over the CData that the shared PageState carries. OnInitDialog
// builds a control object for each option that is offered and hides several of the others, and
// OnCommand keeps those objects in step with clicks. OnOK copies the boxes, radios and folder back
// into CData and PageState. The monitor and help choices are different: they are written as soon
// as their box is clicked, so the values found at opening are kept and OnCancel writes them back.
// The dialog procedure owns the object and deletes it when the window is destroyed.
constexpr int kMonitorBox = 6153, kProgressBox = 6152, kHelpBox = 6170, kPlatenA = 6159, kPlatenB = 6160;
constexpr int kSkipBlankBox = 6169, kSilentBox = 6173, kRawBox = 6154;
constexpr int kMetricRadio = 6177, kInchRadio = 6178;
constexpr int kDriverInfoOk = 6166, kDriverInfoCancel = 6167, kDriverInfoHelp = 6168;
constexpr DWORD kProgressHidden = 0x2, kProgressUnavailable = 0x200, kHelpOff = 0x100;
constexpr DWORD kSkipBlankModelFlags = 0x400000 | 0x200000, kSilentModelFlags = 3072;
constexpr UINT kPlatenNotice = 6184;

// The check boxes that carry one preference flag each.
struct FlagBox {
    int id;
    DWORD flag;
};
// OnInitDialog makes these boxes from the table, but OnOK spells the same id and flag pairs out
// again. A new row or a changed flag therefore has to be repeated there, or the box will show a
// preference that is never saved.
constexpr FlagBox kFlagBoxes[] = {
    {6151, 0x10}, {6154, 0x20}, {6157, 0x800}, {6158, 0x10000}, {6179, 0x20000}, {6197, 0x200000},
};

class DriverInfoDialog final : public CComDlg {
public:
    // CFolderSelectCtrl's own destructor does not free its GDI bitmaps, so they are released here,
    // while the folders member still exists.
    ~DriverInfoDialog() {
        if (folders != nullptr)
            folders->DeleteBitmaps();
    }

    // Dereferences both pointers without a test. OnInitDialog, OnCommand and OnCancel check them
    // before they come here, and new callers must do the same.
    CData& s() { return *pageState->settings; }

    // A null result means that no control object was made for the option. OnOK relies on this to
    // leave the stored value of such an option alone.
    CCheckBoxCtrl* box(int id) {
        for (auto& b : boxes)
            if (b != nullptr && b->id == id)
                return b.get();
        return nullptr;
    }
    // Puts the new box in the first free slot and returns null when the template has no such
    // control, the allocation fails or the slots are used up. After a failed allocation the slot
    // stays empty and the next box can take it.
    CCheckBoxCtrl* makeBox(int id, int checked, int enabled) {
        if (GetDlgItem(window, id) == nullptr)
            return nullptr;
        for (auto& b : boxes)
            if (b == nullptr) {
                b.reset(new (std::nothrow) CCheckBoxCtrl(window, pageState, uint16_t(id), checked, enabled));
                return b.get();
            }
        return nullptr;
    }
    // The control is disabled as well as hidden, because an access key can still reach a hidden
    // control that is enabled.
    void hide(int id) {
        EnableWindow(GetDlgItem(window, id), FALSE);
        ShowWindow(GetDlgItem(window, id), SW_HIDE);
    }
    bool platenA() { return s().IsPlatenOptionASupported() != 0; }
    bool platenB() { return s().IsPlatenOptionBSupported() != 0; }

    // The stored value is inverted with respect to the box: 0 means checked. A value of 1 gives
    // setting 1 and mode 1, while a value of 2 would give setting 2, mode 0 and an unchecked box.
    // Bit 0 of the flags makes the choice read-only.
    void ReadMonitorChoice(int* enable, int* checked) {
        DWORD flags = 0, setting = 0;
        const DWORD value = GetStatusMonitorSettings(s().GetPrinterHandle(), &s(), &flags, &setting);
        *enable = (flags & 1) == 0;
        monitorSetting = int32_t(value);
        monitorMode = value == 1 ? 1 : 0;
        *checked = value == 0;
    }
    // Setting and mode are written as a pair, but the result reports the mode write alone.
    int WriteMonitorChoice() {
        SetStatusMonitorSetting(s().GetPrinterHandle(), &s(), DWORD(monitorSetting));
        return SetStatusMonitorMode(s().GetPrinterHandle(), &s(), DWORD(monitorMode)) ? 1 : 0;
    }
    // The box is made with its check state before it is hidden, because ApplyMonitorChoice and
    // OnOK read that state from the window control even when the user cannot see it.
    void CreateMonitorCheckBox(int checked, int enabled) {
        CCheckBoxCtrl* monitor = makeBox(kMonitorBox, checked, enabled);
        if (monitor != nullptr && IsUtilityForced(&s()))
            hide(kMonitorBox);
    }

    void OnInitDialog(HWND dialog, PageState* state) override {
        CComDlg::OnInitDialog(dialog, state);
        if (state == nullptr || state->settings == nullptr)
            return;
        for (const FlagBox& f : kFlagBoxes)
            makeBox(f.id, s().TestFlag(f.flag), 1);
        // When the progress box is hidden no object is made for it, so OnOK will not touch flag
        // 0x40.
        if (s().TestHideFlags(kProgressHidden))
            hide(kProgressBox);
        else
            makeBox(kProgressBox, s().TestFlag(0x40),
                    !s().TestRestrictFlags(kProgressUnavailable) && state->statusMonitorUsable != 0);
        int enable = 0, checked = 0;
        ReadMonitorChoice(&enable, &checked);
        CreateMonitorCheckBox(checked, enable);
        // The progress box keeps its check mark, but whether it can be used now follows the
        // monitor box.
        if (CCheckBoxCtrl* progress = box(kProgressBox))
            progress->Show(progress->checked, checked);
        // These copies must be taken after ReadMonitorChoice and before any click, since
        // ApplyMonitorChoice overwrites the working pair while the dialog is open and OnCancel
        // compares against the copies.
        monitorSettingAtOpen = monitorSetting;
        monitorModeAtOpen = monitorMode;
        int wsd = 0;
        if (CCheckBoxCtrl* raw = box(kRawBox);
            raw != nullptr && IsWsdPortPrinter(s().GetPrinterHandle(), &wsd) && wsd)
            raw->Show(raw->checked, 0);
        // Page flag 0x10 has the opposite sense to the box: a set flag shows as unchecked. OnOK
        // inverts it again when it saves.
        if (s().TestModelFlags(kSkipBlankModelFlags))
            makeBox(kSkipBlankBox, !s().TestPageFlag(0x10), 1);
        else
            hide(kSkipBlankBox);
        // Bit 0 belongs to the first platen box and bit 1 to the second, so a word of 2 checks
        // only the second. The word stays 0 when neither option is supported.
        WORD platen = 0;
        if (platenA() || platenB())
            s().GetPlatenInfo(&platen);
        if (platenA())
            makeBox(kPlatenA, platen & 1, 1);
        else
            hide(kPlatenA);
        if (platenB())
            makeBox(kPlatenB, (platen & 2) != 0, 1);
        else
            hide(kPlatenB);
        DWORD stored = 0;
        s().GetMessageFlags(&stored);
        // Help counts as off only when the bit is set in both places, the help flags and the
        // stored message flags. The box shows the opposite, checked while help is on.
        helpOffAtOpen = (s().GetHelpFlags() & kHelpOff) && (stored & kHelpOff) ? 1 : 0;
        makeBox(kHelpBox, !helpOffAtOpen, 1);
        folders.reset(new (std::nothrow) CFolderSelectCtrl(dialog, state));
        if (s().TestModelFlags2(kSilentModelFlags))
            makeBox(kSilentBox, s().GetSilentMode() == 0, 1);
        else
            hide(kSilentBox);
        units.reset(new (std::nothrow)
                        CRadioPairCtrl(dialog, state, kMetricRadio, kInchRadio, s().IsMetric() != 0));
    }

    // Carries a click on the monitor box through to the printer, then brings the dependent
    // controls into line. Checked is 0 and unchecked is 1. Comparing with both the setting and the
    // mode also catches a pair that disagreed when it was read, and an unchanged choice writes
    // nothing.
    void ApplyMonitorChoice() {
        const int32_t setting = IsDlgButtonChecked(window, kMonitorBox) == BST_CHECKED ? 0 : 1;
        if (setting != monitorSetting || setting != monitorMode) {
            monitorSetting = monitorMode = setting;
            pageState->statusMonitorUsable = setting == 0 ? 1 : 0;
            WriteMonitorChoice();
        }
        EnableWindow(GetDlgItem(window, 6151), TRUE);
        EnableWindow(GetDlgItem(window, kProgressBox),
                     !s().TestRestrictFlags(kProgressUnavailable) && pageState->statusMonitorUsable != 0);
        int enable = 0, checked = 0;
        // Reading back after the write replaces the working pair with what is actually stored and
        // fetches the read-only bit again, which decides whether the box stays enabled.
        ReadMonitorChoice(&enable, &checked);
        if (IsUtilityForced(&s()))
            hide(kMonitorBox);
        else
            EnableWindow(GetDlgItem(window, kMonitorBox), enable);
        // 6154 keeps its own rule: a WSD or network printer spools RAW whatever the user says.
        for (auto& b : boxes)
            if (b != nullptr && b->id != kMonitorBox && b->id != kProgressBox && b->id != 6151 &&
                (b->id != kRawBox || b->enabled))
                EnableWindow(GetDlgItem(window, b->id), TRUE);
        if (units != nullptr)
            units->Enable(TRUE);
        refreshCurrentSettings();
    }

    // The message is sent, not posted, so the current settings window has handled it before the
    // caller goes on. Without such a window nothing happens.
    void refreshCurrentSettings() {
        if (pageState->currentSettings != nullptr && pageState->currentSettings->window != nullptr)
            SendMessageW(pageState->currentSettings->window, WM_USER, 0, 0);
    }

    // Cases that end in break reach the lookup at the bottom, where the clicked box's object
    // follows the control. Cases that return have either updated their objects themselves or have
    // none to update.
    void OnCommand(WPARAM wp) {
        if (pageState == nullptr || pageState->settings == nullptr)
            return;
        const int id = LOWORD(wp), code = HIWORD(wp);
        switch (id) {
        case IDCANCEL:
        case kDriverInfoCancel:
            OnCancel();
            return;
        case kDriverInfoOk:
            OnOK();
            return;
        case kDriverInfoHelp:
            OnHelp(0);
            return;
        case kMonitorBox: {
            const bool on = IsDlgButtonChecked(window, kMonitorBox) == BST_CHECKED;
            // Switching the monitor on also checks the progress box, unless the restriction flag
            // forbids it, and switching it off clears the check. ApplyMonitorChoice then settles
            // whether the progress box is enabled.
            if (CCheckBoxCtrl* progress = box(kProgressBox))
                progress->Show(on && !s().TestRestrictFlags(kProgressUnavailable), progress->enabled);
            if (CCheckBoxCtrl* monitor = box(kMonitorBox))
                monitor->Follow();
            ApplyMonitorChoice();
            return;
        }
        case kPlatenB:
            // The notice appears when the option is being switched on, not when it is cleared. If
            // the language module is missing the text stays empty, but the message box still
            // opens.
            if (IsDlgButtonChecked(window, kPlatenB) == BST_CHECKED) {
                WCHAR text[520] = {};
                HMODULE language = pageState->resources ? pageState->resources->LanguageModule() : nullptr;
                if (language != nullptr)
                    LoadStringW(language, kPlatenNotice, text, 520);
                MessageBoxW(window, text, s().GetDeviceName(), MB_OK);
            }
            break;
        case kHelpBox: {
            DWORD stored = 0;
            // Both words are read afresh and only the help bit is changed, so the other bits
            // survive. OnInitDialog needs the bit in both places to see help as off, hence the two
            // writes.
            s().GetMessageFlags(&stored);
            const bool on = IsDlgButtonChecked(window, kHelpBox) == BST_CHECKED;
            const DWORD word = s().GetHelpFlags();
            s().SetHelpFlags(on ? word & ~kHelpOff : word | kHelpOff);
            s().SetMessageFlags(on ? stored & ~kHelpOff : stored | kHelpOff);
            break;
        }
        case kMetricRadio:
        case kInchRadio:
            if (units != nullptr)
                units->Follow();
            return;
        default:
            // The folder control's ids are members chosen at run time, so they cannot be case
            // labels and are compared here.
            if (folders != nullptr) {
                if (id == folders->ids.defaultRadio || id == folders->ids.selectRadio)
                    folders->OnTempFolderRadio();
                else if (id == folders->ids.folderList)
                    folders->OnFolderListCommand(code);
                else if (id == folders->ids.driveCombo)
                    folders->OnDriveComboCommand(code);
            }
            break;
        }
        if (CCheckBoxCtrl* b = box(id))
            b->Follow();
    }

    // Reads the live state of the window control, and treats an option without a control object as
    // unchecked.
    bool checkedBox(int id) {
        CCheckBoxCtrl* b = box(id);
        return b != nullptr && IsDlgButtonChecked(window, id) == BST_CHECKED;
    }

    // Saves each preference only if its box was made, so an option that was not offered keeps its
    // stored value. The monitor choice is the exception and is written on each OK.
    void OnOK() override {
        CData& d = s();
        if (box(6151) != nullptr)
            d.SetFlag(0x10, checkedBox(6151));
        if (box(kProgressBox) != nullptr)
            d.SetFlag(0x40, checkedBox(kProgressBox));
        const bool monitorOn = IsDlgButtonChecked(window, kMonitorBox) == BST_CHECKED;
        monitorSetting = monitorMode = monitorOn ? 0 : 1;
        pageState->statusMonitorUsable = monitorOn ? 1 : 0;
        WriteMonitorChoice();
        // With the monitor off, an active duplex setting is changed to mode 1 unless feature bit
        // 0x4 or 0x20 is set. The current settings window is told, because its contents no longer
        // match.
        if (!monitorOn && d.IsDuplexActive() && (d.GetFeatureFlags() & (0x4 | 0x20)) == 0) {
            d.ApplyDuplexMode(1);
            refreshCurrentSettings();
        }
        for (int id : {6154, 6157, 6158})
            if (box(id) != nullptr)
                d.SetFlag(id == 6154 ? 0x20 : id == 6157 ? 0x800 : 0x10000, checkedBox(id));
        if (d.TestModelFlags(kSkipBlankModelFlags) && box(kSkipBlankBox) != nullptr)
            d.SetPageFlag(0x10, !checkedBox(kSkipBlankBox));
        if (d.TestModelFlags2(kSilentModelFlags) && box(kSilentBox) != nullptr)
            d.SetSilentMode(checkedBox(kSilentBox) ? 0 : 1);
        // Both options share one word. With both supported and only the second checked, the sum is
        // 0 | 2 = 2; an unsupported option contributes 0.
        if (platenA() || platenB())
            d.SetPlatenInfo(WORD((platenA() && checkedBox(kPlatenA) ? 1 : 0) |
                                 (platenB() && checkedBox(kPlatenB) ? 2 : 0)));
        // These are the two PageState fields from which the folder control starts, so the next
        // opening within the same session shows this choice.
        if (folders != nullptr) {
            SafeStrCopyW(pageState->text, 260, folders->path);
            pageState->utilityUpdate = folders->userFolder;
        }
        for (int id : {6179, 6197})
            if (box(id) != nullptr)
                d.SetFlag(id == 6179 ? 0x20000 : 0x200000, checkedBox(id));
        if (units != nullptr)
            d.SetMetric(units->firstOn);
        EndDialog(window, IDOK);
    }

    void OnCancel() override {
        if (pageState != nullptr && pageState->settings != nullptr) {
            // A click on the monitor box has already reached the printer, so leaving the dialog is
            // not enough to undo it. The write is skipped when the setting is the one found at
            // opening.
            if (monitorSetting != monitorSettingAtOpen) {
                monitorSetting = monitorSettingAtOpen;
                monitorMode = monitorModeAtOpen;
                pageState->statusMonitorUsable = monitorSettingAtOpen == 1 ? 0 : 1;
                WriteMonitorChoice();
            }
            if (box(kHelpBox) != nullptr) {
                DWORD stored = 0;
                s().GetMessageFlags(&stored);
                const DWORD word = s().GetHelpFlags();
                // Only the help bit goes back to its opening state; the words are read again so
                // that their other bits are not rolled back.
                s().SetHelpFlags(helpOffAtOpen ? word | kHelpOff : word & ~kHelpOff);
                s().SetMessageFlags(helpOffAtOpen ? stored | kHelpOff : stored & ~kHelpOff);
            }
        }
        CComDlg::OnCancel();
    }

    // Thirteen slots are exactly enough: six from kFlagBoxes plus progress, monitor, skip blank,
    // two platen, help and silent. Another box needs a larger array, otherwise makeBox returns
    // null for it.
    std::unique_ptr<CCheckBoxCtrl> boxes[13];
    std::unique_ptr<CFolderSelectCtrl> folders;
    std::unique_ptr<CRadioPairCtrl> units;
    int32_t monitorSetting = 1, monitorSettingAtOpen = 1;
    int32_t helpOffAtOpen = 0;
    int32_t monitorMode = 1, monitorModeAtOpen = 1;
};

} // namespace

INT_PTR CALLBACK CDriverInfoUI::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    DriverInfoDialog* self = DialogObjectFor<DriverInfoDialog>(window, message, 6150);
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
        if (self->pageState != nullptr && self->folders != nullptr && item != nullptr) {
            self->folders->DrawItem(item, item->CtlType == ODT_COMBOBOX);
            // Refreshing the path whenever a list row is drawn keeps the path text in step with
            // the selection, as a change of selection redraws rows.
            if (item->CtlType == ODT_LISTBOX)
                self->folders->UpdatePath();
        }
        return TRUE;
    }
    case WM_MEASUREITEM:
        if (self->pageState != nullptr && self->folders != nullptr)
            self->folders->MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lp));
        return TRUE;
    case WM_DESTROY:
        // The window still receives WM_NCDESTROY after this message, so the pointer is cleared
        // before the object is deleted.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    default:
        return self->HandleMessage(message, wp, lp);
    }
}
