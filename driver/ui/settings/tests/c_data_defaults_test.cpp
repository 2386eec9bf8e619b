// The factory defaults, the printer's default DEVMODE, the per-printer values and the log settings of the
// settings object, on a machine set up by vkctl.
#include "c_data.h"

#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "settings_fixture.h"

#include <winspool.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

class SettingsDefaults : public InstalledPrinter {
protected:
    // A further queue of a model; its handle is closed with the fixture.
    // A further queue of a model; its handle is closed with the fixture.
    HANDLE addQueue(const std::string& name, const std::string& driver) {
        opened.push_back(addPrinterQueue(machine, name, driver));
        return opened.back();
    }
    void TearDown() override {
        for (HANDLE h : opened)
            if (h != nullptr)
                ClosePrinter(h);
        InstalledPrinter::TearDown();
    }
    static Settings fresh(HANDLE h) { return Settings(CData::Create(nullptr, h, nullptr, nullptr, 0)); }
    void storeDefault(std::vector<uint8_t>& block) { storePrinterDefault(printerName, block); }
    std::u16string dataFile(CData& s) {
        WCHAR path[260] = {};
        EXPECT_TRUE(s.GetDataFilePath(path, 260));
        return path;
    }
    std::vector<HANDLE> opened;
};

DWORD readDword(CData& s, int id, bool* found = nullptr) {
    DWORD value = 0, size = sizeof value;
    const bool ok = s.Reg().GetById(id, &value, &size, 0) == ERROR_SUCCESS;
    if (found != nullptr)
        *found = ok;
    return value;
}

} // namespace

// Every model, metric and U.S. measurement: a whole DEVMODE this driver accepts as its own.
TEST_F(SettingsDefaults, FactoryDefaultsOfEveryModelAndLocale) {
    struct Case {
        const char* driver;
        const char* lcid;
        bool metric;
    } cases[] = {
        {"VK-R2200", "0x0409", false}, {"VK-R2200", "2057", true},    {"VK-R2210", "0x0409", false},
        {"VK-R2210", "2057", true},    {"VK-R2220", "0x0409", false}, {"VK-R2220", "2057", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.lcid);
        machine.setSetting("lcid", c.lcid);
        const std::string name = "Queue " + std::to_string(n++);
        Settings s = fresh(addQueue(name, c.driver));
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->OwnsDevMode());
        const DriverDevMode& d = *s->GetDevMode();
        EXPECT_EQ(d.dmPublic.dmSize, 220);
        EXPECT_EQ(d.dmPublic.dmDriverExtra, kDevModeDriverExtra);
        EXPECT_EQ(d.dmPublic.dmSpecVersion, 0x401);
        EXPECT_EQ(d.dmPublic.dmDriverVersion, 1333);
        int fields = 0;
        ASSERT_TRUE(s->GetModelFields(&fields));
        EXPECT_EQ(d.dmPublic.dmFields, static_cast<DWORD>(fields));
        EXPECT_EQ(std::u16string(d.pvModelName), std::u16string(c.driver, c.driver + std::strlen(c.driver)));
        EXPECT_EQ(std::u16string(d.dmPublic.dmDeviceName), std::u16string(name.begin(), name.end()));
        EXPECT_EQ(d.dmPublic.dmCopies, 1);
        EXPECT_EQ(d.dmPublic.dmScale, 100);
        EXPECT_EQ(d.dmPublic.dmDitherType, 5u);
        // Option word 80 without PMSetting; bit 64 goes again with the log step, 0x20000 comes.
        EXPECT_EQ(d.pvOptionFlags & 0xFFu, 16u);
        EXPECT_EQ(d.pvOptionFlags & 0x6000u, s->TestHeaderFlagsB(0x800000) ? 0x6000u : 0x2000u);
        EXPECT_EQ(d.pvOptionFlags & 0x220000u, 0x20000u);
        EXPECT_EQ(d.pvFlags292, s->TestHeaderFlagsC(1) ? 1u : 0u);
        EXPECT_EQ(d.pvBindingMargin, c.metric ? 30 : 12);
        EXPECT_EQ(d.pvFlags964 & 16u, c.metric ? 16u : 0u);
        EXPECT_EQ(d.pvMetricUnits, c.metric ? 1u : 0u);
        EXPECT_EQ(d.pvFlags488, 1u | 16u | 128u);
        EXPECT_EQ(d.pvWord1082, 1);
        EXPECT_EQ(d.pvMessageFlags & 32u, 32u);
        EXPECT_EQ(d.pvFlags952 & 2u, 2u);
        EXPECT_EQ(d.pvCustomUnit, 1);
        // The shipped watermark letters are all "R".
        EXPECT_EQ(std::vector<uint8_t>(d.pvWatermark996, d.pvWatermark996 + 4),
                  (std::vector<uint8_t>{0, 0, 255, 0}));
        EXPECT_EQ(d.pvWatermarkSize, 50);
        EXPECT_EQ(d.pvWatermark1002, 20);
        EXPECT_EQ(d.pvWord222, 1033);
        int variant = 0;
        BYTE key[16] = {};
        ASSERT_TRUE(s->GetCurrentInkVariant(&variant));
        ASSERT_TRUE(s->CCfgDat::GetInkVariantKey(static_cast<WORD>(variant), key));
        EXPECT_EQ(std::memcmp(d.pvInkVariantKey, key, 16), 0);
        int symbology = 0, extra = 0;
        if (s->FindCodeListValue(257, &symbology) &&
            s->GetBarcodeList28At44(static_cast<WORD>(symbology), &extra)) {
            EXPECT_EQ(d.pvTriple4[1], static_cast<uint32_t>(extra));
        }
        int maxSize = 0;
        ASSERT_TRUE(s->GetDefaultsAt32(0, &maxSize));
        EXPECT_EQ(d.pvLogMaxFileSize, static_cast<uint32_t>(maxSize));
        // The default-settings favourite is in the user data file.
        int defaults = 0;
        s->GetDefaultFavoriteCount(&defaults);
        EXPECT_EQ(defaults, 1);
        EXPECT_GE(s->FindFavoriteByName(u"Default Settings"), 0);
        // The copy is accepted as this driver's own.
        std::vector<uint8_t> copy(kDevModeSize);
        std::memcpy(copy.data(), &d, kDevModeSize);
        EXPECT_TRUE(s->IsKnownPaperSize(d.dmPublic.dmPaperSize));
        EXPECT_EQ(s->ValidateDevMode(copy.data(), nullptr), 1);
    }
}

TEST_F(SettingsDefaults, NoBidCommModelsGetFlags15) {
    Settings probe = fresh(printer);
    ASSERT_NE(probe, nullptr);
    const std::u16string file = dataFile(*probe);
    ASSERT_TRUE(WritePrivateProfileStringW(u"ModelInfo", u"NoBidComm", u"1", file.c_str()));
    // "Labels" keeps the default stored when it was made; a queue made now starts from the flags.
    Settings s = fresh(addQueue("NoBid", "VK-R2200"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetDevMode()->pvFlags292, 15u);
    EXPECT_EQ(s->GetDevMode()->pvOptionFlags & 0x40u, 0u);
}

// The stored default is taken only when it is this driver's of version 1333 with known papers.
TEST_F(SettingsDefaults, StoredDefaultsAreTakenOnlyWhenWhole) {
    struct Case {
        const char* what;
        void (*change)(DriverDevMode&);
        bool taken;
    } cases[] = {
        {"whole", [](DriverDevMode&) {}, true},
        {"version 1332", [](DriverDevMode& d) { d.dmPublic.dmDriverVersion = 1332; }, false},
        {"other model", [](DriverDevMode& d) { std::memcpy(d.pvModelName, u"VK-R2210", 18); }, false},
        {"paper 3005 without its user medium", [](DriverDevMode& d) { d.dmPublic.dmPaperSize = 3005; },
         false},
        {"output paper 3005 without its user medium", [](DriverDevMode& d) { d.pvOutputPaperSize = 3005; },
         false},
    };
    for (const Case& c : cases) {
        auto stored = driverDevMode();
        asDevMode(stored)->dmPublic.dmCopies = 7;
        c.change(*asDevMode(stored));
        storeDefault(stored);
        Settings s = fresh(printer);
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(s->GetCopies(), c.taken ? 7 : 1) << c.what;
    }
}

TEST_F(SettingsDefaults, ResetKeepsThePrinterNameCutTo31Characters) {
    const std::string longName(40, 'N');
    Settings s = fresh(addQueue(longName, "VK-R2200"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::u16string(s->GetDevMode()->dmPublic.dmDeviceName), std::u16string(31, u'N'));
    // Reset keeping the options: the user's option bits and message-dialog flag stay, the rest is new.
    DriverDevMode& d = *s->GetDevMode();
    d.dmPublic.dmCopies = 9;
    d.pvOptionFlags |= 0x800;
    d.pvMessageFlags = 0x700;
    ASSERT_EQ(s->SetMessageDialogFlag(0x300), 1);
    s->ResetToDefaultsKeepingOptions(0);
    EXPECT_EQ(d.dmPublic.dmCopies, 1);
    EXPECT_EQ(d.pvOptionFlags & 0x800u, 0x800u);
    EXPECT_EQ(d.pvMessageFlags, 0x20u);
    DWORD flag = 0;
    ASSERT_EQ(s->GetMessageDialogFlag(&flag), 1);
    EXPECT_EQ(flag, 0x20u);
    bool found = false;
    readDword(*s, 276, &found);
    EXPECT_TRUE(found);
}
