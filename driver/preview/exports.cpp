// Previewpane's exports: argument checks and the call into the watermark code, nothing more.
#include "watermark/settings_dialog.h"
#include "watermark/text_watermark.h"
#include "watermark/user_dialog.h"
#include "watermark/watermark_dib.h"
#include "window/preview_app.h"

#include <cstring>
#include <exception>

using namespace watermark;

namespace {

// Runs f and turns a C++ exception into the failure value, so that none unwinds out of an exported
// C function into the host. noexcept holds because the handler only returns a value. Both paths
// give f's own return type.
template <typename F> auto guarded(F&& f, decltype(f()) failure) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

// Both watermark dialogs take the same eleven arguments; the margins are copied at once.
using DialogRunner = WatermarkRecord* (*)(HWND, HINSTANCE, const WatermarkRecord*, int16_t*, int16_t*, int,
                                          SIZE, const RECT*, const WCHAR*, const HelpCallbackTable*);
// Null margins become an all-zero rectangle, so the runner receives a valid pointer either way.
// The copy lives on this stack frame: the runner may use its address until it returns, but must
// not keep it.
WatermarkRecord* runDialog(DialogRunner run, HWND owner, HINSTANCE module, const WatermarkRecord* records,
                           int16_t* count, int16_t* selected, int maxUser, SIZE pageSize, const RECT* margins,
                           const WCHAR* helpPath, const HelpCallbackTable* helpCallbacks) {
    RECT copied{};
    if (margins != nullptr)
        std::memcpy(&copied, margins, sizeof copied);
    return guarded(
        [&] {
            return run(owner, module, records, count, selected, maxUser, pageSize, &copied, helpPath,
                       helpCallbacks);
        },
        static_cast<WatermarkRecord*>(nullptr));
}

} // namespace

extern "C" {

// An exception answers 1 here, not 0 as in the two functions below.
VKR_API int PreParseWBFCreateInfo(WCHAR* createInfo, WatermarkCreateInfo* info) {
    return guarded([&] { return ParseWatermarkCreateInfo(createInfo, info); }, 1);
}

VKR_API int PreCreateTextWBF(HINSTANCE module, const WatermarkCreateInfo* info, WCHAR* fileName) {
    if (info == nullptr || fileName == nullptr)
        return 0;
    return guarded([&] { return CreateTextWbf(module, info, fileName); }, 0);
}

VKR_API int PreCreateTextWatermarkBitmap(const WatermarkRecord* record, WCHAR* fileName) {
    if (record == nullptr || fileName == nullptr)
        return 0;
    // The record is const for the caller, while CreateTextWatermarkFile gets a pointer to this
    // local copy, so whatever it does to the record stays here.
    WatermarkRecord copy;
    std::memcpy(&copy, record, sizeof copy);
    return guarded([&] { return CreateTextWatermarkFile(&copy, fileName); }, 0);
}

VKR_API short PreReadDib(const WCHAR* fileName, void** dib, DWORD* size, int flags, HINSTANCE module,
                         WORD id) {
    // The two results go out through these pointers, so without either one nothing is read. A
    // missing pointer and an exception give different codes: kDibUnreadable here, kDibNoMemory
    // below.
    if (dib == nullptr || size == nullptr)
        return kDibUnreadable;
    return guarded([&] { return ReadWatermarkDib(fileName, dib, size, flags, module, id); },
                   short(kDibNoMemory));
}

VKR_API int PreCreateSmallDIB(HWND window, const BITMAPINFO* source, int bitCount, WCHAR* thumbnailName,
                              const WCHAR* sourceName, int unique, const WCHAR* folder) {
    return guarded(
        [&] { return CreateSmallDib(window, source, bitCount, thumbnailName, sourceName, unique, folder); },
        0);
}
// The unnamed pointer after margins holds its place in the exported signature and is dropped; the
// other arguments go to runDialog, and an exception gives null.
VKR_API WatermarkRecord* PreWaterAddDeleteDlg(HWND owner, HINSTANCE module, const WatermarkRecord* records,
                                              int16_t* count, int16_t* selected, int maxUser, SIZE pageSize,
                                              const RECT* margins, void* /*reserved*/, const WCHAR* helpPath,
                                              const HelpCallbackTable* helpCallbacks) {
    return runDialog(RunWatermarkAddDeleteDialog, owner, module, records, count, selected, maxUser, pageSize,
                     margins, helpPath, helpCallbacks);
}

// Same signature and argument handling as PreWaterAddDeleteDlg; the runner alone selects the other
// dialog.
VKR_API WatermarkRecord* PreWatermarkDialog(HWND owner, HINSTANCE module, const WatermarkRecord* records,
                                            int16_t* count, int16_t* selected, int maxUser, SIZE pageSize,
                                            const RECT* margins, void* /*reserved*/, const WCHAR* helpPath,
                                            const HelpCallbackTable* helpCallbacks) {
    return runDialog(RunWatermarkDialog, owner, module, records, count, selected, maxUser, pageSize, margins,
                     helpPath, helpCallbacks);
}

// The preview's entries: each runs in the library's own module state, so resources and window classes
// come from Previewpane and not from the host.
VKR_API int32_t GetDLLVersion() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return kPreviewVersion;
}

VKR_API HWND InitPreview(uint64_t context, const PreviewHostCallbacks* table, int32_t options,
                         const WCHAR* uiResource, const WCHAR* secondResource) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Inside the guard, an exception during start-up reaches the host as a null window.
    return guarded(
        [&] { return PreviewApp().InitPreview(context, table, options, uiResource, secondResource); },
        HWND(nullptr));
}

VKR_API void StartPreview() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // guarded has to return something on both paths, so the lambda gives a dummy 0. The export is
    // void: a failure here stays silent towards the host.
    guarded(
        [&] {
            PreviewApp().StartPreview();
            return 0;
        },
        0);
}

// The application starts and exits with the library, as a framework library's does.
VKR_API BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The module handle is stored before InitInstance runs, so start-up code can already use
        // it.
        PreviewApp().m_hInstance = module;
        // A FALSE answer, also given after an exception, makes the system refuse the attach, and
        // loading the library fails.
        return guarded([] { return PreviewApp().InitInstance(); }, FALSE);
    }
    // The system ignores the result of a detach, so ExitInstance's value is dropped. Thread
    // notifications match neither test and just answer TRUE.
    if (reason == DLL_PROCESS_DETACH)
        guarded([] { return PreviewApp().ExitInstance(); }, 0);
    return TRUE;
}
}
