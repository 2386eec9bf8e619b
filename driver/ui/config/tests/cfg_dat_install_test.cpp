// The model data of an installed printer: the module map names the file in the driver folder, the
// registry accessor keeps INKINF.
#include "config/c_cfg_dat.h"
#include "installed_printer.h"

#include <cstring>

namespace {

class InstalledCfgDat : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        ASSERT_EQ(cfg.Flnx().Attach(printerName.c_str(), driverName.c_str(), printer), 1);
        ASSERT_EQ(cfg.Reg().Attach(printerName.c_str(), driverName.c_str(), printer), 1);
    }
    CCfgDat cfg;
};

TEST_F(InstalledCfgDat, LoadsTheModelFileOfTheDriverFolder) {
    ASSERT_TRUE(std::filesystem::exists(driverFolder() / "VKR2200J.CFG"));
    ASSERT_TRUE(cfg.EnsureLoaded());
    int sources = 0;
    // The VK-R2200 has four paper sources and one ink set.
    ASSERT_TRUE(cfg.GetPaperSourceCount(&sources));
    EXPECT_EQ(sources, 4);
    BYTE key[16];
    ASSERT_TRUE(cfg.GetInkVariantKey(0, key));
    EXPECT_EQ(key[0], 0x21);
    EXPECT_FALSE(cfg.GetInkVariantKey(1, key));
}

TEST_F(InstalledCfgDat, InkInfoRoundTripsThroughThePrinterData) {
    InkInfoRecord fallback{};
    cfg.GetInkInfoKey(&fallback); // no INKINF yet: built from the default variant
    EXPECT_EQ(fallback.valid, 1u);
    EXPECT_EQ(fallback.inkPositions, 4u);
    EXPECT_EQ(fallback.key[0], 0x21);

    InkInfoRecord stored{1, 4, {0x31, 0x32, 0x33, 0x34}, {}};
    ASSERT_EQ(cfg.Reg().SetById(CCfgDat::kInkInfoValueId, &stored, sizeof(stored), 0), 0);
    InkInfoRecord back{};
    cfg.GetInkInfoKey(&back);
    EXPECT_EQ(std::memcmp(&back, &stored, sizeof(stored)), 0);
}

} // namespace
