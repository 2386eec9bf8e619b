/*
 * Lets the user change the printer's AID value, send the check command or register an image, and
 * offers the value to the data calls. UtInstallAidFlow enters runAid under code 20 and the getter
 * and setter among the data entries; each builds a CAidFlow for one call. RunAidOperation checks
 * the status, shows the menu and opens the dialogs of the chosen branch. The setting dialog and
 * SetAidValue meet in sendCode and share one numbering of codes, which the tables translate to
 * printer and data values.
 */
#include "aid_flow.h"

#include "aid_void_dialog.h"
#include "message_dialog.h"
#include "send_settings_dialog.h"
#include "resource_ids.h"
#include "spooler_job.h"
#include "ut_dispatch.h"
#include "ut_system.h"

namespace {

constexpr WORD kAidCancelled = 1, kAidFailed = 10;
constexpr UtChoiceTable kAidMenu{417, 10300, {10301, 10302, 10304}, 3, 1157, 1184};

// The printer's AID value of dialog 418's options 800-803 (the selection, the code sent).
constexpr int kPrinterValueOfCode[4] = {1, 2, 4, 3};
// The data value of codes 0 to 5, and the code of data values 1 to 6.
constexpr WORD kDataValueOfCode[6] = {1, 2, 5, 6, 3, 4};
// The inverse of the table above, with -1 for the unused 0: data value 3 gives code 4, and code 4
// gives 3 back. The two must be changed together.
constexpr int kCodeOfDataValue[7] = {-1, 0, 1, 4, 5, 2, 3};

// Codes 0 to 3 set the printer's value; 4 and 5 are sent with their own template.
WORD sendCode(CUtContext* c, int code) {
    // Code 2 goes out as field 2 in template 10511, code 5 as field 1 in template 10521.
    const UINT strings[] = {code < 4 ? 10539u : 10545u};
    const WORD fields[] = {WORD(code < 4 ? code : code - 4)};
    return CSpoolerJob::SendCommandTemplateWithValues(c, strings, 1, fields, code < 4 ? 10511 : 10521);
}

int codeOfPrinterValue(int value) {
    for (int code = 0; code < 4; ++code)
        if (kPrinterValueOfCode[code] == value)
            return code;
    return -1;
}

} // namespace

int IsStatusMonitorEnabled(const WCHAR* printer) {
    if (!printer || !printer[0])
        return 0;
    CUtPrinterHandle handle;
    HANDLE h = nullptr;
    if (!handle.Open(printer, &h) || !h)
        return 0;
    DWORD type = 0, value = 0, needed = 0;
    const DWORD read = GetPrinterDataW(h, const_cast<LPWSTR>(u"WLNSetting"), &type, reinterpret_cast<BYTE*>(&value),
                                       sizeof value, &needed);
    // Only a successful read of exactly 1 counts as off. A missing value or a failed read counts
    // as on, while a printer that could not be opened has already given 0.
    return read == ERROR_SUCCESS && value == 1 ? 0 : 1;
}

// --- dialog 418 ---

BOOL CAidSettingDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 10305, 1157, 1153))
        return FALSE;
    monitor_ = IsStatusMonitorEnabled(context->Path(CUtContext::kPrinter)) != 0;
    // A current value of 4 is code 2, so option 802 is marked, while 3 marks 803. A value without
    // a code marks none.
    const int code = codeOfPrinterValue(current);
    const UINT texts[] = {10306, 10307, 10308, 10309};
    for (int i = 0; i < 4; ++i)
        Radio(800 + i, texts[i], i == code);
    if (!monitor_)
        EnableWindow(GetDlgItem(w, 802), FALSE);
    selection = code < 0 ? 0 : code;
    BringForward();
    return TRUE;
}

void CAidSettingDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == 800 || id == 801 || id == 803) {
        // 802 can be marked and disabled at once, when it is the current value but the monitor is
        // off; its mark is removed here once another option is clicked.
        if (!monitor_ && selection == 2)
            CheckDlgButton(w, 802, BST_UNCHECKED);
        return;
    }
    if (id != IDOK) {
        EndOnCancel(w, id);
        return;
    }
    if (Checked(800)) {
        CUtMessageDialog confirm;
        UtMessageDescriptor d;
        d.kind = 6, d.templateId = 297, d.messageId = 10326;
        if (confirm.Setup(context, d) && confirm.DoModalDescriptor(context, w) != IDOK)
            return;
        selection = 0;
    } else if (Checked(801)) {
        selection = 1;
    } else if (Checked(802)) {
        // Reached when 802 was the current value and the user confirms without choosing another;
        // the dialog stays open after the message.
        if (!monitor_) {
            CUtMessageDialog message;
            UtMessageDescriptor d;
            d.kind = 5, d.templateId = 296, d.messageId = 10327;
            if (message.Setup(context, d))
                message.DoModalDescriptor(context, w);
            return;
        }
        selection = 2;
    } else if (Checked(803)) {
        selection = 3;
    }
    if (sendCode(context, selection) != 0) {
        ShowMessageBox(carekit::kMessageSendFailed, MB_OK);
        EndDialogHidden(w, 399);
        return;
    }
    EndDialogHidden(w, IDOK);
}

// --- dialog 420 ---

BOOL CAidCheckCommandDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    if (!Start(w, 10314, 1157, 10316))
        return FALSE;
    BringForward();
    return TRUE;
}

void CAidCheckCommandDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id != IDOK && id != 812) {
        EndOnCancel(w, id);
        return;
    }
    if (CSpoolerJob::SendMaintenanceCommand(context, 20) != 0) {
        ShowMessageBox(carekit::kMessageSendFailed, MB_OK);
        EndDialogHidden(w, 399);
        return;
    }
    EndDialogHidden(w, IDOK);
}

// --- the flow ---

WORD CAidFlow::RunAidOperation() {
    if (WORD r = statusCheck())
        return r;
    CChoiceDialog menu(kAidMenu);
    if (menu.Show(context, owner) != IDOK)
        return finish(kAidCancelled);
    // Choices 0 and 2 have their own branches; what is left falls through to the registration at
    // the end.
    const int k = menu.choice;
    if (k == 0) {
        int& value = context->settings.item36;
        if (!inRange(value, value >= 1 && value <= 4, 2))
            return finish(kAidCancelled);
        CAidSettingDialog d;
        d.current = value;
        const INT_PTR answer = d.DoModal(context, owner, 418);
        if (answer != IDOK)
            return finish(answer == IDCANCEL ? kAidCancelled : kAidFailed);
        return complete(3, false);
    }
    if (k == 2) {
        CAidCheckCommandDialog d;
        if (d.DoModal(context, owner, 420) != IDOK)
            return finish(kAidFailed);
        return complete(6, false);
    }
    // A confirmed "not registered" is still a failed registration.
    const INT_PTR confirmed = RegisterVoidImage();
    // A 1 can come only from the last dialog of RegisterVoidImage, because its early exits return
    // 2 or an answer other than IDOK.
    return finish(confirmed == 1 && UtVoidImageResult() == 4 ? 0 : kAidFailed);
}

INT_PTR CAidFlow::RegisterVoidImage() {
    if (!image_)
        image_.reset(new (std::nothrow) CRegisteredImage);
    if (!image_)
        return 2;
    CImageFileDialog file;
    file.image = image_.get();
    const INT_PTR chosen = file.DoModal(context, owner, 419);
    if (chosen == 399 || chosen < 0)
        return 2;
    if (chosen != IDOK)
        return chosen;
    CAidVoidDialog wait;
    wait.image = image_.get();
    wait.DoModal(context, owner, 421);
    const int kind = UtVoidImageResult();
    if (kind != 4 && kind != 5)
        return 2;
    CSendSettingsDialog d;
    d.context = context;
    if (!d.SetKind(kind))
        return 2;
    return d.Run(context, owner);
}

LONG CAidFlow::GetAidValue(WORD* value) {
    if (const LONG answer = silentCheck(value))
        return answer;
    // The printer's value yields only codes 0 to 3, so the caller gets 1, 2, 5 or 6, not 3 or 4:
    // an item36 of 4 is code 2 and gives 5. A value without a code gives 0 and the answer -9.
    const int code = codeOfPrinterValue(context->settings.item36);
    *value = code < 0 ? 0 : kDataValueOfCode[code];
    return code < 0 ? -9 : 0;
}

LONG CAidFlow::SetAidValue(SHORT value) {
    if (value < 1 || value > 6)
        return -2;
    if (!context)
        return -7;
    // Data value 5 is code 2, the option 802 that the dialog also refuses without the monitor; 3,
    // which is code 4, falls under the same rule.
    if ((value == 3 || value == 5) && !IsStatusMonitorEnabled(context->Path(CUtContext::kPrinter)))
        return -7;
    return sendCode(context, kCodeOfDataValue[value]) == 0 ? 0 : -7;
}

namespace {

WORD runAid(CUtContext& c) {
    CAidFlow flow(c);
    return flow.RunAidOperation();
}
LONG getAid(CUtContext& c, WORD* value) {
    CAidFlow flow(c);
    return flow.GetAidValue(value);
}
LONG setAid(CUtContext& c, SHORT value) {
    CAidFlow flow(c);
    return flow.SetAidValue(value);
}

} // namespace

void UtInstallAidFlow() {
    static const bool installed = [] {
        UtSetFlowEntry(20, &runAid);
        UtDataEntries data{};
        // The current entries are read first and only the two AID ones replaced, so those that
        // other flows have registered are kept.
        UtGetDataEntries(&data);
        data.getAid = &getAid;
        data.setAid = &setAid;
        UtSetDataEntries(&data);
        return true;
    }();
    (void)installed;
}
