// Romwriter, named by the driver data key RCCModuleI: the firmware-package interface that writes the
// void image's package into the printer.
#pragma once
#include <windows.h>

class CRccModule {
public:
    CRccModule() = default;
    ~CRccModule() { Unload(); }
    CRccModule(const CRccModule&) = delete;
    CRccModule& operator=(const CRccModule&) = delete;

    // 1 when the module is loaded; else failure is -100.
    int Load(const WCHAR* path);
    // 1 when all eight entry points were found (binding stops at the first one missing; failure -101).
    int Bind();
    // Calls RCCVKCCCAPIAttach when it was bound.
    void Attach();
    // 1 when the printer took the package (RCCFirmwareUpdate answered 0).
    int SendPackage(const WCHAR* printer, const WCHAR* packageFile);
    // RCCVKCCCAPIDetach when bound, then the module is freed.
    void Unload();

    int failure = 0;
    // The size of the device record RCCFirmwareUpdate takes; its first 264 bytes are the port descriptor.
    static constexpr size_t kDeviceRecordSize = 876;

private:
    using Initialize = int (*)(const char*, void**);
    using Terminate = int (*)(void*);
    using FirmwareUpdate = int (*)(void*, void*, int, int);
    using FirmwareUpdateCancel = int (*)(void*);
    using PrinterNameToCommFile = int (*)(const char*, void*);
    using Attach_ = void (*)();
    using Detach = int (*)();
    using GetVersionAndName = void* (*)();

    HMODULE module_ = nullptr;
    Initialize initialize_ = nullptr;
    Terminate terminate_ = nullptr;
    FirmwareUpdate update_ = nullptr;
    FirmwareUpdateCancel cancel_ = nullptr;
    PrinterNameToCommFile nameToCommFile_ = nullptr;
    Attach_ attach_ = nullptr;
    Detach detach_ = nullptr;
    GetVersionAndName versionAndName_ = nullptr;
};
