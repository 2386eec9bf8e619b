// Previewhost and Previewhost32: the application object does the whole run in its start-up.
#include "preview_host_app.h"

int main() {
    COXIPRGApp app;
    return app.Start(nullptr, GetCommandLineW(), SW_HIDE);
}
