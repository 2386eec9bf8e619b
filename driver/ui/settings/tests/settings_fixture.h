// The settings object as the tests hold it, and the printer's stored default DEVMODE they set up.
#pragma once

#include "c_data.h"

#include <winspool.h>

#include "vkr/testing/machine.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

struct ReleasedSettings {
    void operator()(CData* d) const { CData::Release(d); }
};
using Settings = std::unique_ptr<CData, ReleasedSettings>;

// Stores a DEVMODE as the printer's default (levels 2 and 8 share it).
inline void storePrinterDefault(std::u16string printerName, std::vector<uint8_t>& block) {
    HANDLE admin = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &admin, &access));
    PRINTER_INFO_8W info{reinterpret_cast<DEVMODEW*>(block.data())};
    ASSERT_TRUE(SetPrinterW(admin, 8, reinterpret_cast<BYTE*>(&info), 0));
    ClosePrinter(admin);
}

// Adds a queue of a model to the machine and opens it; the caller closes the handle.
inline HANDLE addPrinterQueue(const vkr::testing::Machine& machine, const std::string& name,
                              const std::string& driver) {
    const std::string cmd = (vkr::testing::outDir() / "vkctl").string() + " add-printer \"" + name +
                            "\" --driver " + driver + " --port FILE:" + (machine.root() / "q.prn").string() +
                            " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::u16string wide(name.begin(), name.end());
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(wide.data(), &h, nullptr));
    return h;
}
