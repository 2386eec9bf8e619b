#include "result_messages.h"

#include "calibrix_app.h"

#include <iterator>

namespace {

void show(const ResultMessage* row, int32_t code) {
    CCalibrix* app = HostApp();
    if (app && app->QuietMode)
        return;
    CString text;
    text.Format(HostText(row->key, row->text), code);
    HostMessage(text, row->icon);
}

} // namespace

void ShowBackupResult(int32_t code) {
    show(BackupResultMessage(code), code);
}

void ShowRestoreResult(int32_t code) {
    show(RestoreResultMessage(code), code);
}
