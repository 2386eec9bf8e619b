// A Previewpane whose frame records the host's messages 1034 and 1045. VKR_PANE_AT_END says what it
// does once spooling has ended (1034 with -1, -1): "close" ends the preview, "print" and "cancel" give
// the decision first, "abandon" abandons the preview; anything else keeps the frame open until 1045.
#include "double_log.h"
#include "host_callbacks.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

const PreviewHostCallbacks* g_table = nullptr;
uint64_t g_context = 0;
HWND g_frame = nullptr;

void end(HWND w) {
    DestroyWindow(w);
    PostQuitMessage(0);
}

void atEnd(HWND w) {
    const char* mode = std::getenv("VKR_PANE_AT_END");
    const std::string m = mode ? mode : "";
    if (m == "print" || m == "cancel") {
        g_table->setPreviewState(g_context, m == "print" ? 1 : 0);
        end(w);
    } else if (m == "abandon") {
        DoubleLog("abandon " + std::to_string(g_table->abandonPreview(g_context, 0, 0, 0, 0)));
        end(w);
    } else if (m == "close") {
        end(w);
    }
}

LRESULT CALLBACK frameProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    if (message == 1034) {
        DoubleLog("pages " + std::to_string(int32_t(intptr_t(wp))) + " " +
                  std::to_string(int32_t(intptr_t(lp))));
        if (int32_t(intptr_t(wp)) == -1)
            atEnd(w);
        return 0;
    }
    if (message == 1045) {
        DoubleLog("close");
        end(w);
        return 0;
    }
    return DefWindowProcW(w, message, wp, lp);
}

} // namespace

extern "C" VKR_API int32_t GetDLLVersion() {
    return 200;
}

extern "C" VKR_API HWND InitPreview(uint64_t context, const PreviewHostCallbacks* table, int32_t options,
                                    const char16_t* uiResource, const char16_t* stampResource) {
    g_table = table;
    g_context = context;
    DoubleLog("frame " + std::to_string(options) + " " + DoubleText(uiResource) + " [" +
              DoubleText(stampResource) + "]");
    if (std::getenv("VKR_PANE_NO_FRAME"))
        return nullptr;
    WNDCLASSW c{};
    c.lpfnWndProc = frameProc;
    c.lpszClassName = u"PreviewFrameDouble";
    RegisterClassW(&c);
    g_frame = CreateWindowExW(0, u"PreviewFrameDouble", u"Preview", 0, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
    return g_frame;
}

extern "C" VKR_API void StartPreview() {
    if (!g_frame)
        return;
    // The host holds the frame by now: a test that waits for this line knows its job state is seen with it.
    DoubleLog("start");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0)
        DispatchMessageW(&m);
    g_frame = nullptr;
}
