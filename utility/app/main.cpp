// Calibrix: the application object runs the whole program; its exit code keeps all 32 bits.
#include "calibrix_app.h"

int main() {
    int code;
    {
        CCalibrix app;
        code = app.Start(nullptr, GetCommandLineW(), SW_SHOWNORMAL);
    }
    ExitProcess((UINT)code);
}
