// Stand-in for the installer programs that the driver starts ("Stampsetup" and "Drvsetup" of
// "ExeNameI", the generation-4 agent installer "Bdagentsetup" and the shared-printer installer
// "Bdpprgsrv"): each records its exact command line.
#include "recorder.h"

#include <windows.h>
#include <vkr/unicode.h>

int main() {
    bdagent::record(VKR_PROGRAM_NAME, vkr::toUtf8(GetCommandLineW()));
    return 0;
}
