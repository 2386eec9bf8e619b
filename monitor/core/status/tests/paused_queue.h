// A queue that is paused, so the jobs spooled to it stay listed until a test deletes them, and the
// progress library stand-in's script for it.
#pragma once

#include "driver_fixture.h"
#include "process.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives a print queue through the Win32 spooler calls and runs the progress service under other
// computer names. SetUp needs DriverScript's setup first, then pauses the queue. The ids that
// spool and spoolTo return are the ones remove takes. Service start and socket lookup share one
// path rule under the machine root, so a test can also watch that path to see the service come and
// go.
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
    DWORD spool(const std::u16string& document) { return spoolTo(u"Label Queue", document, u"RAW"); }
    // Returns 0 both when the printer cannot be opened and when StartDocPrinterW fails, so callers
    // need to test only for a nonzero id.
    DWORD spoolTo(const WCHAR* printer, const std::u16string& document, const WCHAR* type) {
        HANDLE h = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(printer), &h, nullptr))
            return 0;
        DOC_INFO_1W doc{const_cast<LPWSTR>(document.c_str()), nullptr, const_cast<LPWSTR>(type)};
        const DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
        DWORD written = 0;
        WritePrinter(h, const_cast<char*>("label"), 5, &written);
        EndDocPrinter(h);
        ClosePrinter(h);
        return id;
    }
    void remove(DWORD job, const WCHAR* printer = u"Label Queue") {
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer), &h, &admin));
        // An EXPECT, not an ASSERT, so that a failed delete still reaches ClosePrinter.
        EXPECT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE));
        ClosePrinter(h);
    }
    // The progress service as the computer "HOST2" runs it; its pid once its pipe is there, else 0.
    pid_t startServiceAsHost2(const std::filesystem::path& out) { return startServiceAs("HOST2", out); }
    pid_t startServiceAs(const char* host, const std::filesystem::path& out) {
        // Set only around the spawn: the service inherits the name, while this process and its
        // later children keep their own.
        setenv("VKR_COMPUTER", host, 1);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t service = simtest::spawn(
            {(vkr::testing::outDir() / "Watchserver").string(), "/N", "ORVEX_PM_RPCV2_01", "/IS"}, fd, fd);
        unsetenv("VKR_COMPUTER");
        close(fd);
        if (service <= 0)
            return 0;
        // Polls up to 100 times, 50 ms apart, so about five seconds pass before the start counts
        // as failed.
        for (int i = 0; i < 100 && !std::filesystem::exists(serviceSocket(host)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::filesystem::exists(serviceSocket(host)) ? service : 0;
    }
    // Takes the host by value because it lowercases it in place: "HOST2" gives
    // run/rpc/np/host2/ORVEX_PM_RPCV2_01. The last part must match the /N argument given at the
    // start.
    std::filesystem::path serviceSocket(std::string host = "HOST2") const {
        for (char& c : host)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return machine.root() / "run" / "rpc" / "np" / host / "ORVEX_PM_RPCV2_01";
    }
    // This machine's connection to "\\HOST2\Label Queue": the driver's, paused, its jobs despooled as EMF.
    void connectToHost2() {
        ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(kHost2Queue)));
        HANDLE c = nullptr;
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kHost2Queue), &c, &admin));
        DWORD needed = 0;
        // This call is meant to fail: with no buffer it only reports the size needed for the
        // structure and its strings.
        GetPrinterW(c, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        ASSERT_TRUE(GetPrinterW(c, 2, info.data(), needed, &needed));
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        // Only these two pointers change; the other strings still point into info, which must
        // outlive the SetPrinterW call.
        p2->pPortName = const_cast<LPWSTR>(u"FILE:");
        p2->pDriverName = const_cast<LPWSTR>(u"VK-R2200");
        ASSERT_TRUE(SetPrinterW(c, 2, info.data(), 0));
        ASSERT_TRUE(SetPrinterW(c, 0, nullptr, PRINTER_CONTROL_PAUSE));
        DWORD on = 1;
        // Returns an error code, not a BOOL, hence the comparison with ERROR_SUCCESS.
        ASSERT_EQ(SetPrinterDataW(c, const_cast<LPWSTR>(u"EMFDespoolingSetting"), REG_DWORD,
                                  reinterpret_cast<BYTE*>(&on), sizeof on),
                  DWORD(ERROR_SUCCESS));
        ClosePrinter(c);
    }
    static constexpr const WCHAR* kHost2Queue = u"\\\\HOST2\\Label Queue";
    // Each call replaces the whole script, and the temporary stream closes the file before
    // returning.
    void script(const std::string& text) { std::ofstream(machine.root() / "run" / "oxipgi-Label Queue.ini") << text; }
    // A stand-in's call log.
    std::string logOf(const char* name) {
        // A log that does not exist yet reads as an empty string.
        std::ifstream in(machine.root() / "log" / "outside" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
