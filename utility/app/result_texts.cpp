// The result messages' table, apart from the host that shows them, so that the machine tool words the
// results of the silent backup and restore alike.
#include "result_messages.h"

#include <windows.h>

#include <iterator>

namespace {

constexpr char16_t kPrinterError[] = u"Printer error. (Error code: %d) \nClear the error and try again.";
constexpr char16_t kUnexpected[] =
    u"An unexpected error occurred. (Error code: %d) \nCheck the operating environment.";

constexpr ResultMessage kBackupMessages[] = {
    {0, 0, u"MSG_1201_00", u"The process completed successfully.", MB_ICONINFORMATION},
    {1, 1, u"MSG_1201_01",
     u"The process completed successfully. \nSome items could not be saved because the setting values could "
     u"not "
     u"be retrieved.",
     MB_ICONINFORMATION},
    {-63, -62, u"MSG_1202_01", u"Failed to save the file. \nSave the file to a different location.",
     MB_ICONWARNING},
    {-54, -41, u"MSG_013_00", kPrinterError, MB_ICONWARNING},
    {-26, -22, u"MSG_1202_00",
     u"Failed to obtain the printer information. \n(Error code: %d) \n\nMake sure the printer is connected "
     u"and "
     u"turned on.",
     MB_ICONWARNING},
    {INT32_MIN, INT32_MAX, u"MSG_012_02", kUnexpected, MB_ICONERROR},
};

constexpr char16_t kRestoreFailed[] = u"Failed to restore the information to the printer. \n(Error code: %d) "
                                      u"\n\nMake sure the printer is connected "
                                      u"and turned on.";

constexpr ResultMessage kRestoreMessages[] = {
    {0, 0, u"MSG_1211_00",
     u"The process completed successfully. \nTo change the printer settings, turn the printer off and then "
     u"back on.",
     MB_ICONINFORMATION},
    {-82, -82, u"MSG_1212_00", kRestoreFailed, MB_ICONWARNING},
    {-27, -27, u"MSG_1212_00", kRestoreFailed, MB_ICONWARNING},
    {-25, -22, u"MSG_1212_00", kRestoreFailed, MB_ICONWARNING},
    {-64, -64, u"MSG_1212_02",
     u"The backup information could not be registered to the printer because it is invalid.\nCheck whether "
     u"the "
     u"specified file is the correct backup file.",
     MB_ICONWARNING},
    {-63, -62, u"MSG_1212_01",
     u"Failed to open the file. \nCheck whether the path of the specified file is correct.", MB_ICONWARNING},
    {-54, -41, u"MSG_013_00", kPrinterError, MB_ICONWARNING},
    {INT32_MIN, INT32_MAX, u"MSG_012_02", kUnexpected, MB_ICONERROR},
};

template <size_t N> const ResultMessage* rowOf(const ResultMessage (&table)[N], int32_t code) {
    for (const ResultMessage& row : table)
        if (code >= row.low && code <= row.high)
            return &row;
    return &table[N - 1];
}

} // namespace

const ResultMessage* BackupResultMessage(int32_t code) {
    return rowOf(kBackupMessages, code);
}

const ResultMessage* RestoreResultMessage(int32_t code) {
    return rowOf(kRestoreMessages, code);
}
