#include "driver_fixture.h"
#include "driver_helper.h"

#include "vkr/unicode.h"

#include <filesystem>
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
// A machine set up by vkctl with one queue: the stand-in lies in the driver folder.
class InstalledHelper : public InstalledQueue {
protected:
    InstalledHelper() : InstalledQueue("Helper Queue") {}
    void SetUp() override {
        InstalledQueue::SetUp();
        writeValues(kKey);
    }
    void TearDown() override { CloseDriverHelper(); }
    // Puts a double in the stand-in's place.
    void replaceHelper(const char* file) {
        const CRefString installed = GetHelperModulePath(u"Helper Queue");
        std::filesystem::copy_file(file, machine.path(text(installed)),
                                   std::filesystem::copy_options::overwrite_existing);
    }
};

// It opens once per process, binds both sets and reads HKEY_LOCAL_MACHINE through the helper.
TEST_F(InstalledHelper, OpensOnceAndReadsThroughTheHelper) {
    ASSERT_EQ(OpenDriverHelper(1, u"Helper Queue"), 1);
    EXPECT_TRUE(IsDriverHelperOpen());
    EXPECT_TRUE(IsHelperSetABound());
    EXPECT_TRUE(IsHelperSetBBound());
    HMODULE module = GetDriverHelperModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(OpenDriverHelper(2, u"VK-R2200"), 1) << "already open";
    EXPECT_EQ(GetDriverHelperModule(), module);
    {
        CHelperRegistryKey key(kKey);
        EXPECT_TRUE(key.IsOpen());
        EXPECT_EQ(key.QueryDword(u"Number"), 42u);
        EXPECT_EQ(key.QueryDword(u"Missing"), 0u);
        EXPECT_EQ(key.QueryDword(u"Missing", 9), 9u);
        EXPECT_EQ(text(key.QueryString(u"Text", u"-")), u"through the helper");
        EXPECT_EQ(text(key.QueryString(u"Missing", u"-")), u"-");
    }
    CloseDriverHelper();
    EXPECT_FALSE(IsDriverHelperOpen());
    EXPECT_FALSE(IsHelperSetABound());
    EXPECT_FALSE(IsHelperSetBBound());
    EXPECT_EQ(GetDriverHelperModule(), nullptr);

    ASSERT_EQ(OpenDriverHelper(2, u"VK-R2200"), 1) << "by driver name, loaded again";
    EXPECT_NE(GetDriverHelperModule(), nullptr);
}

// The ANSI ordinals create a key, set a value, read it back (also wide), walk and describe it.
TEST_F(InstalledHelper, AnsiOrdinalsRoundTrip) {
    ASSERT_EQ(OpenDriverHelper(1, u"Helper Queue"), 1);
    HMODULE module = GetDriverHelperModule();
    auto at = [&](WORD ordinal) { return GetProcAddress(module, MAKEINTRESOURCEA(ordinal)); };
    auto create = reinterpret_cast<LONG (*)(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM,
                                            const SECURITY_ATTRIBUTES*, PHKEY, LPDWORD)>(at(1));
    auto set = reinterpret_cast<LONG (*)(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD)>(at(14));
    auto query = reinterpret_cast<LONG (*)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD)>(at(10));
    auto queryWide = reinterpret_cast<LONG (*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD)>(at(11));
    auto enumKey =
        reinterpret_cast<LONG (*)(HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPSTR, LPDWORD, PFILETIME)>(at(8));
    auto enumValue =
        reinterpret_cast<LONG (*)(HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD)>(at(16));
    auto info = reinterpret_cast<LONG (*)(HKEY, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD,
                                          LPDWORD, LPDWORD, LPDWORD, PFILETIME)>(at(18));
    auto close = reinterpret_cast<LONG (*)(HKEY)>(at(7));
    ASSERT_TRUE(create && set && query && queryWide && enumKey && enumValue && info && close);

    HKEY key = nullptr, child = nullptr;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, "Software\\Orvex\\WLN3\\AnsiTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                     nullptr, &key, nullptr),
              0);
    ASSERT_EQ(create(key, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), 0);
    EXPECT_EQ(close(child), 0);
    const char value[] = "narrow text";
    ASSERT_EQ(set(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value), 0);
    char narrow[32] = {};
    DWORD size = sizeof narrow, type = 0;
    ASSERT_EQ(query(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), 0);
    EXPECT_STREQ(narrow, value);
    WCHAR wide[32] = {};
    size = sizeof wide;
    ASSERT_EQ(queryWide(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size), 0);
    EXPECT_EQ(std::u16string(wide), u"narrow text");

    char name[32] = {};
    DWORD nameSize = sizeof name;
    ASSERT_EQ(enumKey(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "Child");
    nameSize = sizeof name;
    ASSERT_EQ(enumValue(key, 0, name, &nameSize, nullptr, &type, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "Name");
    EXPECT_EQ(type, DWORD(REG_SZ));
    DWORD subKeys = 0, values = 0;
    ASSERT_EQ(info(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr),
              0);
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(close(key), 0);
}

// Without ordinal 11 the registry set stays null: the open still answers 1, the key stays closed and
// reads give their defaults.
TEST_F(InstalledHelper, WithoutOrdinal11TheKeyGivesDefaults) {
    replaceHelper(DRVAID_NO11);
    ASSERT_EQ(OpenDriverHelper(1, u"Helper Queue"), 1);
    EXPECT_FALSE(IsHelperSetABound());
    EXPECT_TRUE(IsHelperSetBBound());
    HKEY raw = nullptr;
    EXPECT_EQ(HelperRegOpenKey(nullptr, kKey, 0, KEY_READ, &raw), 12);
    DWORD size = 0;
    EXPECT_EQ(HelperRegQueryValue(nullptr, u"Number", nullptr, nullptr, nullptr, &size), 12);
    CHelperRegistryKey key(kKey);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.QueryDword(u"Number"), 0u);
    EXPECT_EQ(key.QueryDword(u"Number", 3), 3u);
    EXPECT_EQ(text(key.QueryString(u"Text", u"-")), u"-");
}

// Without ordinal 1 the ANSI set stays null and keys close through the system.
TEST_F(InstalledHelper, WithoutOrdinal1KeysCloseThroughTheSystem) {
    replaceHelper(DRVAID_NO1);
    ASSERT_EQ(OpenDriverHelper(1, u"Helper Queue"), 1);
    EXPECT_TRUE(IsHelperSetABound());
    EXPECT_FALSE(IsHelperSetBBound());
    {
        CHelperRegistryKey key(kKey);
        EXPECT_TRUE(key.IsOpen());
        EXPECT_EQ(key.QueryDword(u"Number"), 42u);
        key.Close();
        EXPECT_FALSE(key.IsOpen());
    }
    HKEY reopened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &reopened), 0);
    RegCloseKey(reopened);
}
#endif
