/*
 * Loads a converter library, calls its one entry point once and frees it again, so each conversion
 * needs its own Load.
 */
#include "prn_to_rcx_module.h"

#include "ut_string.h"

int CPrnToRcxModule::Load(const WCHAR* path) {
    // Releases a module left from an earlier Load, whose handle would otherwise be lost.
    Unload();
    failure = 0;
    module_ = path && path[0] ? LoadLibraryW(path) : nullptr;
    if (!module_) {
        failure = -100;
        return 0;
    }
    entry_ = reinterpret_cast<Entry>(GetProcAddress(module_, "PRNtoRCX"));
    if (!entry_) {
        // Unload leaves failure alone, so -101 survives for the caller.
        failure = -101;
        Unload();
        return 0;
    }
    return 1;
}

int CPrnToRcxModule::Convert(const WCHAR* printFile, const WCHAR* packageFile, LONG width, LONG height) {
    int answer = -1;
    char* prn = UtWideToAnsi(printFile);
    char* rcx = UtWideToAnsi(packageFile);
    if (entry_ && prn && rcx)
        answer = entry_(10, prn, rcx, int(width), int(height), 0);
    UtFree(prn);
    UtFree(rcx);
    Unload();
    return answer;
}

void CPrnToRcxModule::Unload() {
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    entry_ = nullptr;
}
