// The 32-bit build reads the module keys of the 32-bit builds: the names without the 64 suffix, and the
// keys that have no 64-bit twin as they are.
#include "c_data.h"
#include "config/c_flnx.h"
#include "driver_dev_mode.h"
#include "installed_printer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

class Printface32 : public InstalledPrinter {};

std::u16string fileOf(const WCHAR* path) {
    std::u16string p(path);
    return p.substr(p.rfind(u'\\') + 1);
}

TEST_F(Printface32, ModuleKeysResolveToThe32BitCompanions) {
    std::vector<uint8_t> dm = driverDevMode();
    CData* s = CData::Create(dm.data(), printer, nullptr, nullptr, 1);
    ASSERT_NE(s, nullptr);
    struct Case {
        WORD key;
        const char16_t* file;
    } cases[] = {
        {53, u"Wlninfo32.dll"}, // WLN3ModuleI64 -> WLN3ModuleI
        {58, u"Drvaid32.dll"},  // OXAUDF0164 -> OXAUDF01
        {56, u"Zcroka32.dll"},  // ZCROKA0164 -> ZCROKA01
        {13, u"Iracstage.dll"}, // MWModule has no twin
        {18, u"Previewhost.exe"},
    };
    for (const Case& c : cases) {
        WCHAR path[260] = {};
        ASSERT_TRUE(s->GetModuleMapPath(c.key, path, 260)) << c.key;
        EXPECT_EQ(fileOf(path), c.file) << c.key;
        EXPECT_EQ(std::u16string(path).rfind(u"C:\\", 0), 0u);
    }
    CData::Release(s);
    // The installed package carries the 32-bit build beside the 64-bit one.
    EXPECT_TRUE(std::filesystem::exists(driverFolder() / "Printface32.dll"));
}

} // namespace
