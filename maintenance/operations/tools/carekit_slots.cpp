// Prints the configuration slots Carekit gathers for an installed printer, and whether its resource
// module, language module and driver helper load:  carekit_slots PRINTER
// Carekit lies in the driver's folder, whose configuration it gathers.
#include "ut_config.h"

#include "vkr/unicode.h"

#include <winspool.h>

#include <cstdio>
#include <string>
#include <vector>

// Exits with 2 on wrong usage and 1 when the printer or its driver information cannot be read.
// Modules that fail to load are only printed, and the exit code stays 0.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: carekit_slots PRINTER\n");
        return 2;
    }
    const std::u16string printer = vkr::toUtf16(argv[1]);
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) {
        std::fprintf(stderr, "carekit_slots: no printer %s\n", argv[1]);
        return 1;
    }
    DWORD needed = 0;
    // This call is expected to fail; it only reports the size that the second call needs.
    GetPrinterDriverW(h, nullptr, 3, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed ? needed : 1);
    const bool ok = needed && GetPrinterDriverW(h, nullptr, 3, buf.data(), needed, &needed);
    ClosePrinter(h);
    if (!ok)
        return 1;
    std::u16string folder = reinterpret_cast<DRIVER_INFO_3W*>(buf.data())->pDriverPath;
    folder.resize(folder.rfind(u'\\'));
    HMODULE self = LoadLibraryW((folder + u"\\Carekit.dll").c_str());

    CUtPrinterConfig c;
    // The order matters. SetDriverName(nullptr) looks the driver up through the printer slot,
    // ResolveIniPath puts a bare file name into the Carekit folder, and the getters read nothing
    // until both folders and the data file are set.
    c.SetPrinterName(printer.c_str());
    c.SetDriverName(nullptr);
    c.GetSystemFolder();
    c.GetModuleFolder(self);
    c.ResolveIniPath(printer.c_str());
    DWORD fallback = 0;
    c.GetStatusInfoModulePath();
    c.GetInkReplaceModulePath();
    c.GetResourceModulePath();
    c.GetLanguageModulePath(&fallback);
    c.GetUiModulePath();
    c.GetPtrModulePath();
    c.GetRccModulePath();
    c.GetRomVersion();
    c.GetRomVersion2();
    c.GetDeviceLibraryFromIni();
    for (int slot = 0; slot < CUtPrinterConfig::kSlots; ++slot) {
        const WCHAR* s = c.Slot(slot);
        std::printf("%2d %s\n", slot, s ? vkr::toUtf8(s).c_str() : "");
    }
    auto loads = [](const WCHAR* path) {
        // Mapping the file as data shows that it can be loaded without running its code. After
        // FreeLibrary the handle is only compared with null.
        HMODULE m = path ? LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr;
        if (m)
            FreeLibrary(m);
        return m ? "loads" : "missing";
    };
    std::printf("resource module %s\n", loads(c.Slot(CUtPrinterConfig::kResource)));
    std::printf("language module %s%s\n", loads(c.Slot(CUtPrinterConfig::kLanguage)), fallback ? " (fallback)" : "");
    std::printf("driver helper %s\n", LoadDriverHelper(printer.c_str()) ? "bound" : "not bound");
    UnloadDriverHelper();
    if (self)
        FreeLibrary(self);
    return 0;
}
