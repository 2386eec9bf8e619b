#include "driver_fixture.h"
#include "driver_helper.h"

#include "vkr/unicode.h"

#include <string>

namespace {

void writeValues(const WCHAR* path) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    DWORD number = 42;
    RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    const WCHAR text[] = u"through the helper";
    RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegCloseKey(key);
}

constexpr const WCHAR* kKey = u"Software\\Orvex\\WLN3\\HelperTest";

} // namespace

// Without a helper file in the driver folder nothing opens and the key reads the registry itself.
TEST_F(DriverScript, HelperMissingLeavesTheRegistryRoute) {
    EXPECT_EQ(OpenDriverHelper(1, u"Label Queue"), -1);
    EXPECT_FALSE(IsDriverHelperOpen());
    EXPECT_FALSE(IsHelperSetABound());
    EXPECT_EQ(OpenDriverHelper(3, u"Label Queue"), -1) << "unknown kind";
    EXPECT_EQ(OpenDriverHelper(1, nullptr), -1);
    EXPECT_EQ(text(GetHelperModulePath(u"Label Queue")), text(folder) + u"\\Drvaid.DLL");
    EXPECT_EQ(text(GetHelperModulePathByDriver(u"VK-R2200")), text(folder) + u"\\Drvaid.DLL");
    EXPECT_EQ(text(GetHelperModulePath(u"No Such Queue")), u"Drvaid.DLL");

    writeValues(kKey);
    CHelperRegistryKey key(kKey);
    EXPECT_EQ(key.QueryDword(u"Number"), 42u);
    EXPECT_EQ(key.QueryDword(u"Missing"), 0u);
    EXPECT_EQ(key.QueryDword(u"Missing", 7), 7u);
    EXPECT_EQ(text(key.QueryString(u"Text", u"-")), u"through the helper");
    CHelperRegistryKey absent(u"Software\\Orvex\\NoSuchKey");
    EXPECT_EQ(absent.QueryDword(u"Number", 5), 5u);
    EXPECT_EQ(HelperRegOpenKey(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, nullptr), 12) << "set A not bound";
}

// The data file may name the helper under the module key of the build.
TEST_F(DriverScript, DataFileNamesTheHelper) {
#ifdef VKR_BUILD32
    write(u"\\VKR22.DAT", "[User Mode Printer Driver Information]\r\nOXAUDF01=Aid2.dll\r\n");
#else
    write(u"\\VKR22.DAT", "[User Mode Printer Driver Information]\r\nOXAUDF0164=Aid2.dll\r\n");
#endif
    EXPECT_EQ(text(GetHelperModulePath(u"Label Queue")), text(folder) + u"\\Aid2.dll");
}

#ifdef VKCTL_PROGRAM
// On a machine set up by vkctl the stand-in lies in the driver folder: it opens once per process, binds the
// registry set (the stand-in lacks the other set) and reads HKEY_LOCAL_MACHINE for the key.
TEST(InstalledHelper, OpensOnceAndReadsThroughTheHelper) {
    vkr::testing::Machine machine;
    auto vkctl = [&](const std::string& args) { return runVkctl(machine, args); };
    ASSERT_EQ(vkctl("setup"), 0);
    ASSERT_EQ(vkctl("add-printer 'Helper Queue' --driver VK-R2200 --port FILE:/dev/null"), 0);
    writeValues(kKey);

    ASSERT_EQ(OpenDriverHelper(1, u"Helper Queue"), 1);
    EXPECT_TRUE(IsDriverHelperOpen());
    EXPECT_TRUE(IsHelperSetABound());
    EXPECT_FALSE(IsHelperSetBBound());
    HMODULE module = GetDriverHelperModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(OpenDriverHelper(2, u"VK-R2200"), 1) << "already open";
    EXPECT_EQ(GetDriverHelperModule(), module);
    {
        CHelperRegistryKey key(kKey);
        EXPECT_EQ(key.QueryDword(u"Number"), 42u);
        EXPECT_EQ(key.QueryDword(u"Missing", 9), 9u);
        EXPECT_EQ(text(key.QueryString(u"Text", u"-")), u"through the helper");
        EXPECT_EQ(text(key.QueryString(u"Missing", u"-")), u"-");
    }
    CloseDriverHelper();
    EXPECT_FALSE(IsDriverHelperOpen());
    EXPECT_FALSE(IsHelperSetABound());
    EXPECT_EQ(GetDriverHelperModule(), nullptr);

    ASSERT_EQ(OpenDriverHelper(2, u"VK-R2200"), 1) << "by driver name";
    EXPECT_NE(GetDriverHelperModule(), nullptr);
    CloseDriverHelper();
}
#endif
