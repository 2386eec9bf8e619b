// The support links' reader of the web-link module, under the sanitizer: the module's address and our
// copy are both freed, also when the module has no LW_freeW and we free its block ourselves.
#include "linkway_url.h"
#include "test_queue.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <winspool.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kFolder = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3";

class LinkwayUrl : public ::testing::Test {
protected:
    // A queue whose driver data file holds the given module keys; both stand-ins lie in the driver folder
    // under their Windows names.
    void install(const std::string& keys) {
        const fs::path folder = m.path(kFolder);
        fs::create_directories(folder);
        for (const char* name : {"Linkway", "Linkway_nofree"})
            fs::copy_file(vkr::testing::outDir() / (std::string(name) + ".so"), folder / (std::string(name) + ".dll"),
                          fs::copy_options::overwrite_existing);
        std::ofstream(folder / "link.vif", std::ios::binary)
            << "[User Mode Printer Driver Information]\r\nModelNameI=VK-R2200\r\n" << keys;
        HANDLE h = AddTestQueue(u"Labels", u"link.vif");
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
    }
    std::string log() {
        std::ifstream in(m.root() / "log" / "outside" / "Linkway.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    vkr::testing::Machine m;
};

TEST_F(LinkwayUrl, AddressCopiedAndEveryBlockFreedWithOrWithoutTheModulesFree) {
    for (const char* module : {"Linkway.dll", "Linkway_nofree.dll"}) {
        SCOPED_TRACE(module);
        install(std::string("LinkwayModuleI32=") + module + "\r\n");
        CLinkwayUrl link(u"Labels");
        WCHAR out[128] = {};
        DWORD size = sizeof out;
        ASSERT_EQ(link.GetLinkwayUrl(out, u"q=1", 3, &size), 0);
        // The module's block is gone again, whichever of the two freed it.
        const std::string calls = log();
        const size_t at = calls.rfind("block=");
        ASSERT_NE(at, std::string::npos) << calls;
        void* block = reinterpret_cast<void*>(std::strtoull(calls.c_str() + at + 6, nullptr, 16));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(GlobalSize(static_cast<HGLOBAL>(block)), 0u) << "the module's address was not freed";
        EXPECT_EQ(std::u16string(out), u"https://support.example.com/VK-R2200/c3?q=1");
        EXPECT_EQ(size, DWORD(sizeof(u"https://support.example.com/VK-R2200/c3?q=1")));
        // Asked again on the same object: the first copy is given back first.
        size = 4;
        EXPECT_EQ(link.GetLinkwayUrl(out, nullptr, 3, &size), 2);
        EXPECT_EQ(size, DWORD(sizeof(u"https://support.example.com/VK-R2200/c3")));
        DeletePrinterDriverW(nullptr, const_cast<LPWSTR>(u"Windows x64"), const_cast<LPWSTR>(u"VK-R2200"));
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        if (OpenPrinterW(const_cast<LPWSTR>(u"Labels"), &printer, &all)) {
            DeletePrinter(printer);
            ClosePrinter(printer);
        }
    }
    EXPECT_NE(log().find("free"), std::string::npos) << "the full module frees its own";
}

} // namespace
