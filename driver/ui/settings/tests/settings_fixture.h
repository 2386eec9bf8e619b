// The settings object as the tests hold it, and the printer's stored default DEVMODE they set up.
#pragma once

#include "c_data.h"

#include <winspool.h>

#include "installed_printer.h"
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

// Stores a user medium on the model's paper 256; its id, or 0 when it was not stored.
inline int addUserMedium(CData& s, const std::u16string& name, int width, int length, int16_t unit) {
    UserMediaRecord r{};
    name.copy(r.name, 63);
    r.width = width;
    r.length = length;
    r.unit = unit;
    r.baseId = 256;
    if (s.AddUserMedia(&r, 0) != CUcf::kAddStored)
        return 0;
    int count = 0, id = 0;
    s.GetUserMediaCount(&count);
    s.GetUserMediaId(static_cast<WORD>(count - 1), &id);
    return id;
}

// The queue "Labels" with a settings object of its factory defaults.
class FreshSettings : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        s.reset(CData::Create(nullptr, printer, nullptr, nullptr, 0));
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override {
        s.reset();
        InstalledPrinter::TearDown();
    }
    DriverDevMode& d() { return *s->GetDevMode(); }
    Settings s;
};
