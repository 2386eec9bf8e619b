// A machine with one driver and one printer, for the spooler's tests.
#pragma once

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/spooler.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace spooltest {

// Lets the fixture build printer and port names from narrow strings such as a filesystem path.
inline std::u16string w(const std::string& s) {
    return vkr::toUtf16(s);
}

inline BOOL addDriver(const char16_t* name, const char16_t* helpFile = u"VKR22.HLP") {
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = const_cast<LPWSTR>(name);
    d.pEnvironment = const_cast<LPWSTR>(u"Windows x64");
    d.pDriverPath = const_cast<LPWSTR>(u"UNIDRV.DLL");
    d.pDataFile = const_cast<LPWSTR>(u"VKR22.DAT");
    d.pConfigFile = const_cast<LPWSTR>(u""); // a RAW driver: no configuration module to load
    d.pHelpFile = const_cast<LPWSTR>(helpFile);
    // A list of strings ended by an empty one: the written \0 closes the second name and the
    // literal's own terminator closes the list.
    d.pDependentFiles = const_cast<LPWSTR>(u"Jobengine.dll\0Halftoner.dll\0");
    d.pDefaultDataType = const_cast<LPWSTR>(u"RAW");
    return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
}

inline HANDLE addPrinter(const std::u16string& name, const std::u16string& port, DWORD attributes = 0,
                         const char16_t* driver = u"VK-R2200") {
    PRINTER_INFO_2W p{};
    // The structure takes pointers to writable text, so the const arguments are copied into locals
    // that live until AddPrinterW has returned.
    std::u16string n = name, po = port;
    p.pPrinterName = n.data();
    p.pPortName = po.data();
    p.pDriverName = const_cast<LPWSTR>(driver);
    p.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
    p.pDatatype = const_cast<LPWSTR>(u"RAW");
    p.Attributes = attributes;
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
}

inline HANDLE openPrinter(const std::u16string& name, DWORD access = PRINTER_ALL_ACCESS) {
    PRINTER_DEFAULTSW d{nullptr, nullptr, access};
    std::u16string n = name;
    HANDLE h = nullptr;
    return OpenPrinterW(n.data(), &h, &d) ? h : nullptr;
}

// Calls an info function twice: first for the size (expecting 122), then with exactly that size.
template <class Call> std::vector<BYTE> twoCall(Call call) {
    DWORD needed = 0;
    BYTE probe = 0;
    EXPECT_FALSE(call(&probe, 1, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(needed, 1u);
    std::vector<BYTE> buf(needed);
    DWORD again = 0;
    // A failed EXPECT_GT does not stop the function, so this guard keeps needed - 1 from wrapping
    // round when needed is 0.
    if (needed > 1) {
        EXPECT_FALSE(call(buf.data(), needed - 1, &again)) << "one byte short must fail";
    }
    EXPECT_TRUE(call(buf.data(), needed, &again));
    EXPECT_EQ(again, needed);
    // The structures in the buffer point at strings further on in the same buffer. Returning the
    // vector hands over its heap block without moving it, so those pointers stay good as long as
    // the caller keeps the vector.
    return buf;
}

class Spooler : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver comes first because the printer names it, and AddPrinterW refuses an unknown
        // driver.
        ASSERT_TRUE(addDriver(u"VK-R2200"));
        output = machine.root() / "out.prn";
        printer = addPrinter(u"VK-R2200 Test", u"FILE:" + w(output.string()));
        ASSERT_NE(printer, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT in SetUp, when there may be no handle to close.
        if (printer)
            ClosePrinter(printer);
    }
    vkr::testing::Machine machine;
    std::filesystem::path output;
    HANDLE printer = nullptr;
};

} // namespace spooltest
