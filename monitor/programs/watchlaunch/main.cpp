// Watchlaunch: carries out one status-monitor request per start and ends with exit code 0.
#include "driver_helper.h"
#include "launcher.h"
#include "program_log.h"

#include <windows.h>

int main() {
    CProgramLog::Open(ProgramLogKind::Watchlaunch);
    RunDispatcher(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
    if (IsDriverHelperOpen())
        CloseDriverHelper();
    CProgramLog::Close();
    return 0;
}
