// The Previewhost program: attaches to a previewed job, runs Previewpane's frame on a thread of its own
// and feeds it the job's pages from the main thread. The 32-bit build reads its companions' keys
// without the "64" suffix.
#pragma once

#include "command_line.h"
#include "host_callbacks.h"
#include "main_loop.h"
#include "page_feeder.h"

#include <afxwin.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Whether a module key belongs to Previewhost's share of the driver's key table (keys 1 to 112 that
// the table names).
bool IsPreviewhostModuleKey(uint16_t key);

// The companions the driver data file names, each empty when its key is missing.
struct PreviewModulePaths {
    std::u16string uiResource, statusMonitor, previewLibrary, jobEngine, umr, immd, reserved, uiModule,
        watermarkFile, watermarkDialog, helpFile, stampResource, drvaid;
};

// The registry functions of Drvaid, bound by ordinal at each call; 13 when Drvaid or the ordinal is
// missing.
class DrvaidRegistry {
public:
    explicit DrvaidRegistry(HMODULE module) : module_(module) {}
    LONG Open(HKEY root, LPCWSTR path, REGSAM access, HKEY* key) const;
    LONG Query(HKEY key, LPCWSTR name, DWORD* type, void* data, DWORD* size) const;
    LONG Close(HKEY key) const;
    LONG RemoveEntry(HKEY key, LPCWSTR name) const;

private:
    FARPROC entry(int ordinal) const;
    HMODULE module_;
};

// True when the data file lies in the machine's printer-driver folder without stepping out of it.
bool PreviewTrustedDataFile(const std::u16string& dataFile);

// Every companion path the data file names. A data file outside the driver folder names none.
PreviewModulePaths ReadPreviewModulePaths(const std::u16string& dataFile, const DrvaidRegistry* registry);

class COXIPRGApp : public CWinApp {
public:
    COXIPRGApp() : CWinApp(u"Previewhost") {}
    ~COXIPRGApp() override;
    // The whole program; always false so that the framework ends afterwards.
    BOOL InitInstance() override;

    // The parts InitInstance runs, for the tests.
    void ParseArguments(std::u16string_view text);
    PreviewCommandLine command;
    PreviewModulePaths modules;
    int32_t previewVersion = 0;

private:
    static UINT uiThread(LPVOID self);
    void runUi();
    void bindJobEngine();
    void removeJobEntry();
    void end();

    HMODULE drvaid_ = nullptr;
    HMODULE jobEngine_ = nullptr;
    std::unique_ptr<CPreviewSharedMemory> memory_;
    std::unique_ptr<PreviewHostState> host_;
    CWinThread* thread_ = nullptr;
    std::atomic<HWND> frame_{nullptr};
    JcpFunctionTable* table_ = nullptr;
};
