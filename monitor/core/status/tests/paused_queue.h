// A queue that is paused, so the jobs spooled to it stay listed until a test deletes them, and the
// progress library stand-in's script for it.
#pragma once

#include "driver_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class PausedQueue : public DriverScript {
protected:
    void SetUp() override {
        DriverScript::SetUp();
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Label Queue"), &h, &admin));
        ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE)) << GetLastError();
        ClosePrinter(h);
    }
    DWORD spool(const std::u16string& document) {
        HANDLE h = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(u"Label Queue"), &h, nullptr))
            return 0;
        DOC_INFO_1W doc{const_cast<LPWSTR>(document.c_str()), nullptr, const_cast<LPWSTR>(u"RAW")};
        const DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
        DWORD written = 0;
        WritePrinter(h, const_cast<char*>("label"), 5, &written);
        EndDocPrinter(h);
        ClosePrinter(h);
        return id;
    }
    void remove(DWORD job) {
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Label Queue"), &h, &admin));
        EXPECT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
        ClosePrinter(h);
    }
    void script(const std::string& text) { std::ofstream(machine.root() / "run" / "oxipgi-Label Queue.ini") << text; }
    // A stand-in's call log.
    std::string logOf(const char* name) {
        std::ifstream in(machine.root() / "log" / "outside" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
