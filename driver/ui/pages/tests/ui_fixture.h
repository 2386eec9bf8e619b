// Fixtures of the page, dialog and sheet tests: the installed queue with the tests' own resource modules
// beside the package's, module keys pointed at them, and a settings object with its resource holder.
#pragma once

#include "config/c_flnx.h"
#include "entry/c_ox_res.h"
#include "entry/page_state.h"
#include "installed_printer.h"
#include "sheet_wait.h"

#include "c_data.h"
#include "vkr/robot.h"

#include <prsht.h>

#include <winddiui.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

class UiModules : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        WCHAR path[260] = {};
        ASSERT_TRUE(FetchDriverDataFile(printer, path));
        dataFile = path;
    }
    // Copies a test module (Pagetest, Masktest8) into the driver folder.
    void installModule(const char* module) {
        std::filesystem::copy_file(vkr::testing::outDir() / (std::string(module) + ".so"),
                                   driverFolder() / (std::string(module) + ".so"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // A module key of the data file set to a file name, or removed with null.
    void setKey(const char16_t* key, const char16_t* value) {
        ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", key, value,
                                               dataFile.c_str()));
    }
    void useLanguageModule(const char* module) {
        installModule(module);
        const std::u16string name = vkr::toUtf16(module) + u".dll";
        for (const char16_t* key : {u"UIRESModuleI64", u"UIRES2ModuleI64"})
            setKey(key, name.c_str());
    }
    std::u16string dataFile;
};

// A page state with the settings object and the resource holder of the queue, as a sheet has them.
class UiSettings : public UiModules {
protected:
    void bind() {
        settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
        ASSERT_NE(settings, nullptr);
        resources = new COXRes(printerName.c_str(), driverName.c_str(), printer);
        ASSERT_NE(resources->LanguageModule(), nullptr);
        state.settings = settings;
        state.resources = resources;
    }
    // The installed English texts, and no message box recorded yet.
    void bindEnglish() {
        machine.setSetting("langid", "0x0409");
        bind();
        vkr::robot::clearMessageBoxes();
    }
    void TearDown() override {
        delete resources;
        if (settings)
            CData::Release(settings);
        UiModules::TearDown();
    }
    CData* settings = nullptr;
    COXRes* resources = nullptr;
    PageState state{};
};

// The document sheet opened through DocumentPropertiesW on the queue's defaults, the output beside it.
class DocumentSheet : public UiModules {
protected:
    void SetUp() override {
        UiModules::SetUp();
        machine.setSetting("langid", "0x0409");
        defaults.resize(kDevModeSize);
        ASSERT_EQ(DocumentPropertiesW(nullptr, printer, printerName.data(), dm(defaults), nullptr, DM_OUT_BUFFER), IDOK);
        vkr::robot::clearMessageBoxes();
    }
    static DEVMODEW* dm(std::vector<BYTE>& block) { return reinterpret_cast<DEVMODEW*>(block.data()); }
    static DriverDevMode* pv(std::vector<BYTE>& block) { return reinterpret_cast<DriverDevMode*>(block.data()); }
    // Prompts with `in` while `user` plays on the sheet and its current page; the output goes to `out`.
    LONG run(std::vector<BYTE>& in, const std::function<void(HWND sheet, HWND page)>& user, DWORD extra = 0) {
        out.assign(kDevModeSize, 0);
        dm(out)->dmSize = dm(defaults)->dmSize;
        dm(out)->dmDriverExtra = dm(defaults)->dmDriverExtra;
        std::thread robot([&] {
            HWND sheet = waitForSheet();
            ASSERT_NE(sheet, nullptr);
            user(sheet, reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)));
        });
        const LONG answer = DocumentPropertiesW(nullptr, printer, printerName.data(), dm(out), dm(in),
                                                DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER | extra);
        robot.join();
        return answer;
    }
    std::vector<BYTE> defaults, out;
};
