/*
 * Loads a firmware library at run time and drives it through bound function pointers. The calls go
 * in order: Load, Bind, Attach, SendPackage, Unload. The first failure is kept in the failure
 * field, and later steps test it or the pointers.
 */
#include "rcc_module.h"

#include "ut_string.h"

#include <cstring>
#include <type_traits>

int CRccModule::Load(const WCHAR* path) {
    Unload();
    failure = 0;
    module_ = path && path[0] ? LoadLibraryW(path) : nullptr;
    if (!module_)
        failure = -100;
    return module_ ? 1 : 0;
}

int CRccModule::Bind() {
    if (!module_)
        return 0;
    const auto bind = [this](auto& entry, const char* name) {
        // After one missing name the remaining calls do nothing, so their pointers stay null.
        if (failure)
            return;
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(module_, name));
        if (!entry)
            failure = -101;
    };
    bind(initialize_, "RCCInitialize");
    bind(terminate_, "RCCTerminate");
    bind(update_, "RCCFirmwareUpdate");
    bind(cancel_, "RCCFirmwareUpdateCancel");
    bind(nameToCommFile_, "RCCPrinterNameToCommFile");
    bind(attach_, "RCCVKCCCAPIAttach");
    bind(detach_, "RCCVKCCCAPIDetach");
    bind(versionAndName_, "RCCGetDeviceFirmwareVersionAndName");
    return failure ? 0 : 1;
}

void CRccModule::Attach() {
    if (attach_)
        attach_();
}

int CRccModule::SendPackage(const WCHAR* printer, const WCHAR* packageFile) {
    // Bind fills the pointers in order and stops at a gap, so the first and last being set with no
    // failure means all those between are set too.
    if (failure || !initialize_ || !versionAndName_)
        return 0;
    char* name = UtWideToAnsi(printer);
    char* package = UtWideToAnsi(packageFile);
    int sent = 0;
    if (name && package) {
        alignas(8) BYTE record[kDeviceRecordSize];
        std::memset(record, 0, sizeof record);
        void* session = nullptr;
        if (nameToCommFile_(name, record) && initialize_(package, &session) == 0 && session) {
            const int result = update_(session, record, 1, 2);
            // A session that was opened is ended whatever the update answered; only then is the
            // result judged.
            terminate_(session);
            sent = result == 0 ? 1 : 0;
        }
    }
    UtFree(name);
    UtFree(package);
    return sent;
}

void CRccModule::Unload() {
    // Detach lies inside the module, so it must be called before FreeLibrary.
    if (detach_)
        detach_();
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    initialize_ = nullptr, terminate_ = nullptr, update_ = nullptr, cancel_ = nullptr;
    nameToCommFile_ = nullptr, attach_ = nullptr, detach_ = nullptr, versionAndName_ = nullptr;
}
