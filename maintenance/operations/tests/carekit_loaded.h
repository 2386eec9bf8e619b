// The installed printer with Carekit loaded from its driver folder; the operation context is released
// after each test.
#pragma once

#include "installed_printer.h"
#include "ut_context.h"

class CarekitLoaded : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        self = LoadLibraryW((std::u16string(kFolder) + u"\\Carekit.dll").c_str());
        ASSERT_NE(self, nullptr);
    }
    void TearDown() override {
        UtContext().Release();
        if (self)
            FreeLibrary(self);
    }
    // The model forces the genuine-cartridge check on every status read, and each check waits about four
    // seconds for the printer by its own timing: tests of what follows the reads go without it.
    static void WithoutForcedCartridgeCheck(CUtContext& c) { c.alwaysCheckCartridges = 0; }
    HMODULE self = nullptr;
};
