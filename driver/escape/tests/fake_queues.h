// A test machine with queues whose driver data files name the stand-in Printface (or a build of it
// that lacks a name, or none), and the stand-in's log of calls.
#pragma once

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace escapetest {

inline constexpr const char16_t* kDriverFolder = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3";

// The package's data file with its ExportAPI section rewritten: PICModule64 and OXDIModule64 name the
// module given, or are left out when it is empty.
inline std::string dataFileNaming(const std::string& module) {
    std::ifstream in(vkr::testing::outDir() / "VKR2200.VIF", std::ios::binary);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("PICModule64=", 0) == 0 || line.rfind("OXDIModule64=", 0) == 0) {
            if (!module.empty())
                out += line.substr(0, line.find('=') + 1) + module + "\r\n";
            continue;
        }
        out += line + "\n";
    }
    return out;
}

inline void addDriver(const char16_t* name, const char16_t* dataFile) {
    DRIVER_INFO_2W d{};
    d.cVersion = 3;
    d.pName = const_cast<LPWSTR>(name);
    d.pEnvironment = const_cast<LPWSTR>(u"Windows x64");
    d.pDriverPath = const_cast<LPWSTR>(u"graphics.dll");
    d.pDataFile = const_cast<LPWSTR>(dataFile);
    d.pConfigFile = const_cast<LPWSTR>(u"");
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&d)));
}

inline void addQueue(const char16_t* name, const char16_t* driver) {
    PRINTER_INFO_2W p{};
    p.pPrinterName = const_cast<LPWSTR>(name);
    p.pPortName = const_cast<LPWSTR>(u"FILE:");
    p.pDriverName = const_cast<LPWSTR>(driver);
    p.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
    p.pDatatype = const_cast<LPWSTR>(u"RAW");
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(h, nullptr);
    ClosePrinter(h);
}

using Calls = std::vector<std::string>;

// Queues "Fake A" (the default) and "Fake B" on the stand-in, "No Extended" on the build without the
// extended command, "No Key" on a data file that names no module.
class FakeQueues : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const fs::path folder = machine.path(kDriverFolder);
        fs::create_directories(folder);
        for (const char* module : {"EscFakePic.so", "EscFakePicNoExt.so"})
            fs::copy_file(vkr::testing::outDir() / module, folder / module);
        std::ofstream(folder / "ESCFAKE.VIF", std::ios::binary) << dataFileNaming("EscFakePic.dll");
        std::ofstream(folder / "ESCNOEXT.VIF", std::ios::binary) << dataFileNaming("EscFakePicNoExt.dll");
        std::ofstream(folder / "ESCNOKEY.VIF", std::ios::binary) << dataFileNaming("");
        addDriver(u"Esc Fake", u"ESCFAKE.VIF");
        addDriver(u"Esc NoExt", u"ESCNOEXT.VIF");
        addDriver(u"Esc NoKey", u"ESCNOKEY.VIF");
        addQueue(u"Fake A", u"Esc Fake");
        addQueue(u"Fake B", u"Esc Fake");
        addQueue(u"No Extended", u"Esc NoExt");
        addQueue(u"No Key", u"Esc NoKey");
        ASSERT_TRUE(SetDefaultPrinterW(u"Fake A"));
    }

    // The stand-in's calls since the last look.
    Calls calls() {
        const std::filesystem::path log = machine.root() / "log" / "escfake.log";
        std::ifstream in(log);
        Calls lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        in.close();
        std::filesystem::remove(log);
        return lines;
    }

    vkr::testing::Machine machine;
};

} // namespace escapetest
