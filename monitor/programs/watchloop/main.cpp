// Watchloop: the background monitor; exit code 0 whatever the outcome.
#include "program_log.h"
#include "watchloop.h"

int main() {
    CProgramLog::Open(ProgramLogKind::Watchloop);
    theApp.m_instance = GetModuleHandleW(nullptr);
    theApp.m_commandLine = GetCommandLineW();
    if (theApp.InitInstance())
        theApp.Run();
    theApp.ExitInstance();
    CProgramLog::Close();
    return 0;
}
