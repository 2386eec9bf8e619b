// A machine with a driver folder holding the data file and the job's companions.
#pragma once

#include "job_context.h"
#include "vkr/testing/machine.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace jobtest {

inline constexpr char16_t kDataFile[] = u"C:\\drv\\model.vif";

// Writes the data file's module section; each line "Key=value".
inline void writeDataFile(const vkr::testing::Machine& m, const std::string& lines) {
    auto path = m.path(kDataFile);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "[User Mode Printer Driver Information]\r\n" << lines;
}

// Places a built module in the driver folder under the given name.
inline void placeModule(const vkr::testing::Machine& m, const std::string& built, const std::string& as) {
    auto dir = m.path(u"C:\\drv");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(vkr::testing::outDir() / built, dir / as,
                               std::filesystem::copy_options::overwrite_existing);
}

// HKLM values of the language lookup: a 32-bit value (none: only the key) and the Program Files folder.
inline void setMachineDword(const std::u16string& key, const char16_t* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    if (name)
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    RegCloseKey(k);
}
inline void setProgramFilesDir(const std::u16string& folder) {
    HKEY cv = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &cv, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(cv, u"ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * 2));
    RegCloseKey(cv);
}

// A record that JCStartDoc accepts: sizes, resolutions, the data file.
inline std::unique_ptr<JobRecord> plainRecord() {
    auto r = std::make_unique<JobRecord>();
    std::memset(r.get(), 0, sizeof *r);
    r->secondPartSize = kJobRecordLargest - kJobRecordFixedPart;
    r->logicalWidth = 2000;
    r->logicalHeight = 3000;
    r->sheetWidth = 2400;
    r->sheetHeight = 3600;
    r->resolutionX = 360;
    r->resolutionY = 360;
    r->orientation = 1;
    std::u16string_view f(kDataFile);
    std::copy(f.begin(), f.end(), r->driverDataFile);
    return r;
}

// A printer of the family on a FILE: port, with its driver.
inline HANDLE addPrinter(const char16_t* name) {
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = const_cast<LPWSTR>(u"VK-R2200");
    d.pEnvironment = const_cast<LPWSTR>(u"Windows x64");
    d.pDriverPath = const_cast<LPWSTR>(u"UNIDRV.DLL");
    d.pDataFile = const_cast<LPWSTR>(u"VKR22.DAT");
    d.pConfigFile = const_cast<LPWSTR>(u""); // no configuration module: one that will not load refuses the queue
    AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
    PRINTER_INFO_2W p{};
    p.pPrinterName = const_cast<LPWSTR>(name);
    p.pPortName = const_cast<LPWSTR>(u"FILE:");
    p.pDriverName = const_cast<LPWSTR>(u"VK-R2200");
    p.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
    p.pDatatype = const_cast<LPWSTR>(u"RAW");
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
}

class JobMachine : public ::testing::Test {
protected:
    void SetUp() override {
        writeDataFile(machine, "OXAUDF0164=Drvaid.dll\r\nUIModuleI64=ui.dll\r\n");
        placeModule(machine, "Drvaid.so", "Drvaid.so");
        placeModule(machine, "jobtestui.so", "ui.so");
    }
    vkr::testing::Machine machine;
    PrinterInfoRecord info{};
};

} // namespace jobtest
