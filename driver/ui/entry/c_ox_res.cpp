#include "c_ox_res.h"

#include "config/safe_string.h"

COXRes::COXRes(const WCHAR* printerName, const WCHAR* modelName, HANDLE printer) {
    if (!printerName || !modelName || !flnx_.Attach(printerName, modelName, printer))
        return;
    WCHAR path[260];
    if (flnx_.GetUiResourceModuleName(path, 260))
        language_ = loadAsData(path);
    if (!language_)
        return;
    if (flnx_.GetModuleName(printer, path, 260, 55))
        common_ = loadAsData(path);
    if (!common_)
        return;
    // The print-ticket resources follow the UI language like the other language pairs.
    bool match = flnx_.IsUiLanguageMatch(printer);
    if (flnx_.GetModuleName(printer, path, 260, match ? 61 : 62) ||
        flnx_.GetModuleName(printer, path, 260, match ? 62 : 61))
        printTicket_ = loadAsData(path);
    if (!printTicket_)
        return;
    SafeStrCopyW(printerName_, 260, printerName);
    SafeStrCopyW(modelName_, 260, modelName);
}

COXRes::~COXRes() {
    for (HINSTANCE module : {printTicket_, common_, language_})
        if (module)
            FreeLibrary(module);
}

HINSTANCE COXRes::loadAsData(const WCHAR* path) {
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}
