#include "c_registry_key.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const WCHAR* kRoot = u"Software\\Orvex\\WLN3\\Test";

std::u16string keyText(const CRefString& s) {
    return std::u16string(s.GetString(), size_t(s.GetLength()));
}

class RegistryKey : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
};

} // namespace

TEST_F(RegistryKey, CreateOpenAndAccess) {
    {
        CRegistryKey first(HKEY_CURRENT_USER, kRoot, TRUE);
        EXPECT_TRUE(first.IsOpen());
    }
    CRegistryKey again(HKEY_CURRENT_USER, kRoot, TRUE, 0);
    EXPECT_TRUE(again.IsOpen());
    EXPECT_EQ(again.access(), REGSAM(0xF003F)) << "creating takes KEY_ALL_ACCESS";
    EXPECT_FALSE(again.Create(HKEY_CURRENT_USER, kRoot)) << "an existing key is not new";
    EXPECT_TRUE(again.IsOpen());
    CRegistryKey fresh;
    EXPECT_TRUE(fresh.Create(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3\\Test\\New"));

    CRegistryKey reader(HKEY_CURRENT_USER, kRoot, FALSE);
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.access(), REGSAM(0x20019)) << "opening takes KEY_READ";
    EXPECT_FALSE(reader.SetDword(u"x", 1)) << "a read-only key takes no writes";

    CRegistryKey missing(HKEY_CURRENT_USER, u"Software\\Orvex\\Nothing", FALSE);
    EXPECT_FALSE(missing.IsOpen());
    missing.Close();
    EXPECT_EQ(missing.key(), nullptr);
}

TEST_F(RegistryKey, TypedReadsFallBackToTheirDefaults) {
    CRegistryKey key(HKEY_CURRENT_USER, kRoot, TRUE);
    const std::u16string longText(2000, u'w');
    ASSERT_TRUE(key.SetString(u"Long", longText.c_str()));
    ASSERT_TRUE(key.SetString(u"Short", u"abc"));
    ASSERT_TRUE(key.SetDword(u"Number", 42));
    ULONGLONG wide = 7;
    ASSERT_EQ(
        RegSetValueExW(key.key(), u"Wide", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide), sizeof wide),
        ERROR_SUCCESS);
    WORD narrow = 5;
    ASSERT_EQ(RegSetValueExW(key.key(), u"Narrow", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&narrow), 2),
              ERROR_SUCCESS);
    CRegistryKey closed(HKEY_CURRENT_USER, u"Software\\Orvex\\Nothing", FALSE);

    struct StringCase {
        const char* what;
        const CRegistryKey& key;
        const WCHAR* name;
        DWORD size;
        std::u16string expected;
    };
    const StringCase strings[] = {
        {"size 0 asks the size", key, u"Long", 0, longText},
        {"exact size", key, u"Short", 8, u"abc"},
        {"a size below the data", key, u"Short", 4, u"default"},
        {"missing value", key, u"None", 0, u"default"},
        {"closed key", closed, u"Short", 0, u"default"},
    };
    for (const StringCase& c : strings)
        EXPECT_EQ(keyText(c.key.QueryString(c.name, u"default", c.size)), c.expected) << c.what;

    struct DwordCase {
        const char* what;
        const CRegistryKey& key;
        const WCHAR* name;
        DWORD expected;
    };
    const DwordCase dwords[] = {
        {"a DWORD", key, u"Number", 42},           {"missing value", key, u"None", 99},
        {"an eight-byte value", key, u"Wide", 99}, {"a two-byte value", key, u"Narrow", 99},
        {"closed key", closed, u"Number", 99},
    };
    for (const DwordCase& c : dwords)
        EXPECT_EQ(c.key.QueryDword(c.name, 99), c.expected) << c.what;
    EXPECT_EQ(key.QueryDwordOrMinusOne(u"None"), DWORD(-1));
    EXPECT_EQ(key.QueryDwordOrMinusOne(u"Number"), 42u);
}

TEST_F(RegistryKey, EnumerationAndDeletion) {
    CRegistryKey root(HKEY_CURRENT_USER, kRoot, TRUE);
    for (const WCHAR* path : {u"Tree\\Child\\Grand1", u"Tree\\Child\\Grand2", u"Tree\\Other"}) {
        CRegistryKey sub(root.key(), path, TRUE);
        ASSERT_TRUE(sub.IsOpen());
        sub.SetDword(u"v", 1);
    }
    root.SetDword(u"First", 1);
    EXPECT_EQ(keyText(root.EnumKey(0)), u"Tree");
    EXPECT_EQ(keyText(root.EnumKey(1)), u"") << "past the end";
    EXPECT_EQ(keyText(root.EnumValue(0)), u"First");
    EXPECT_EQ(keyText(root.EnumValue(1)), u"");

    EXPECT_TRUE(root.DeleteKeyTree(u"Tree"));
    CRegistryKey gone(root.key(), u"Tree", FALSE);
    EXPECT_FALSE(gone.IsOpen());
    EXPECT_FALSE(root.DeleteKeyTree(u"Tree")) << "nothing to delete";
    CRegistryKey closed;
    EXPECT_EQ(keyText(closed.EnumKey(0)), u"");
}

TEST_F(RegistryKey, ThirtyTwoBitViewAndStatusBlock) {
    HKEY view = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Only32", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &view, nullptr),
              ERROR_SUCCESS);
    const char16_t value[] = u"thirty-two";
    RegSetValueExW(view, u"Where", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    RegCloseKey(view);

    CRegistryKey key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Only32", FALSE);
    EXPECT_FALSE(key.IsOpen()) << "not in the 64-bit view";
    EXPECT_TRUE(key.OpenLocalMachine32(u"SOFTWARE\\Orvex\\Only32"));
    EXPECT_EQ(key.access(), REGSAM(0x20219));
    EXPECT_EQ(keyText(key.QueryString(u"Where", u"")), u"thirty-two");

    CRegistryKey target(HKEY_CURRENT_USER, kRoot, TRUE);
    EXPECT_EQ(target.QueryStatusSize(), 0u);
    EXPECT_EQ(target.QueryStatusData(), nullptr);
    const BYTE reply[] = {0x40, 0x42, 0x44, 0x43, 0x00};
    ASSERT_EQ(RegSetValueExW(target.key(), u"Status", 0, REG_BINARY, reply, sizeof reply), ERROR_SUCCESS);
    EXPECT_EQ(target.QueryStatusSize(), sizeof reply);
    BYTE* data = target.QueryStatusData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<BYTE>(data, data + sizeof reply), std::vector<BYTE>(reply, reply + sizeof reply));
    std::free(data);
}
