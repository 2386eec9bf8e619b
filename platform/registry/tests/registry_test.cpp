/*
 * Runs the registry API, in its wide and narrow forms, against a test machine and checks return
 * codes, sizes, types and stored bytes. Each test builds its machine first and then creates the
 * keys it needs, so handles held in local key objects are closed before the machine goes away.
 * Most checks write through one handle or path and read back through another, which shows that
 * names, views and merged roots lead to the same stored key. The last part goes beneath the API to
 * the system database, to cover an upgrade from an older layout and a rolled back transaction.
 */
#include "vkr/machine.h"
#include "registry/systemdb.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/registry.h"
#include "vkr/win/system.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using vkr::testing::Machine;

namespace {

// A key handle that closes itself.
struct Key {
    // Null means there is nothing to close. A test that closes the handle by hand must set this
    // back to null, or the destructor would close it a second time.
    HKEY h = nullptr;
    ~Key() {
        // Running this in a destructor matters because a failed ASSERT returns from the test at
        // once and would skip a close written at its end.
        if (h)
            RegCloseKey(h);
    }
};

// Opens the key if it exists and creates it otherwise, along with missing parents:
// Tree\Child\Grandchild makes three levels in one call. The handle is written straight into the
// holder, and a null disposition pointer means the caller does not care which of the two happened.
LSTATUS create(HKEY root, const char16_t* path, Key& out, REGSAM sam = KEY_ALL_ACCESS,
               DWORD* disp = nullptr) {
    return RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &out.h, disp);
}

// Stores the text together with its terminator, counted in bytes: "me" is (2 + 1) * 2 = 6. The
// extra unit is read from just past the end of the view, so the view must come from a
// null-terminated string and must not be a slice of a longer one.
LSTATUS setString(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

// Copies exactly the units in the view and adds no terminator. A caller that wants one stored has
// to count it in the view's length, as in the view of u"text" with length 5, which gives 10 bytes.
std::vector<uint8_t> bytesOf(std::u16string_view text) {
    std::vector<uint8_t> b(text.size() * 2);
    std::memcpy(b.data(), text.data(), b.size());
    return b;
}

// Walks the indexes from 0 until the API reports that there are no more items, so the result keeps
// the order of enumeration and can be compared as a whole.
std::vector<std::u16string> subKeyNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Reset on every round because the call replaces the buffer's capacity with the length of
        // the name it found; a short name would otherwise shrink the room for the next one.
        DWORD cch = 256;
        LSTATUS rc = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        // On success the count leaves out the terminator, so it is the exact length of the name.
        names.emplace_back(name, cch);
    }
    return names;
}

} // namespace

// The same path is created twice in different case. The second call must open the first key, and
// the spelling given at creation must survive in what enumeration returns.
TEST(Registry, CreateReportsDispositionAndNamesKeepTheirSpelling) {
    Machine m;
    Key a, b, c;
    DWORD disp = 0;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200", a, KEY_ALL_ACCESS, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"software\\ORVEX\\printer\\vk-r2200", b, KEY_ALL_ACCESS, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    ASSERT_EQ(setString(a.h, u"DataFile", u"VKR22.DAT"), ERROR_SUCCESS);
    // One key behind both handles; the value is found under another spelling of its name.
    WCHAR buf[32];
    // Sizes for value data are in bytes, so the 32-unit buffer is passed as 64.
    DWORD cb = sizeof buf, type = 0;
    ASSERT_EQ(RegQueryValueExW(b.h, u"DATAFILE", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf), u"VKR22.DAT");
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Printer", 0, KEY_READ, &c.h),
              ERROR_SUCCESS);
    // The second create spelled the key in lower case; a single entry in the first spelling shows
    // that it neither added a sibling nor renamed the key.
    EXPECT_EQ(subKeyNames(c.h), std::vector<std::u16string>{u"VK-R2200"});
    WCHAR name[64];
    DWORD cch = 64;
    // Unlike the data size above, the name's capacity is counted in characters.
    ASSERT_EQ(RegEnumValueW(b.h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"DataFile");

    // Starts as null so that the check after the failed open can tell that no handle was handed
    // out.
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x7777)), ERROR_INVALID_HANDLE);
}

// Each value is asked for its size with a null buffer, then read into a buffer that is too short,
// then into one with room to spare. The table covers string, number, raw and empty data, and the
// unnamed default value.
TEST(Registry, TypedValuesFollowTheTwoCallProtocol) {
    Machine m;
    Key k;
    ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Orvex\\Types", k), ERROR_SUCCESS);
    const DWORD dword = 0x12345678;
    const uint64_t qword = 0x0102030405060708ull;
    // Eight units are written out and the literal adds its own terminator, so the view of 9 units
    // ends in the two nulls that close a multi-string: 18 bytes in all.
    const char16_t multi[] = u"one\0two\0";
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<uint8_t> data;
    } cases[] = {
        {u"Sz", REG_SZ, bytesOf(std::u16string_view(u"text", 5))},
        {u"Expand", REG_EXPAND_SZ, bytesOf(std::u16string_view(u"%WINDIR%\\x", 11))},
        {u"Multi", REG_MULTI_SZ, bytesOf(std::u16string_view(multi, 9))},
        {u"Dword", REG_DWORD,
         std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&dword),
                              reinterpret_cast<const uint8_t*>(&dword) + 4)},
        {u"Qword", REG_QWORD,
         std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&qword),
                              reinterpret_cast<const uint8_t*>(&qword) + 8)},
        {u"Binary", REG_BINARY, {0, 1, 2, 0xFF, 0x80}},
        {u"None", REG_NONE, {}},
        {u"", REG_SZ, bytesOf(std::u16string_view(u"default", 8))},
    };
    // Everything is written before anything is read, so a value that overwrote another one would
    // show up in the second loop.
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExW(k.h, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.name));
        // The type starts at 99, which no row uses. REG_NONE is 0, so a start value of 0 would
        // hide a call that never wrote the type.
        DWORD type = 99, cb = 0;
        ASSERT_EQ(RegQueryValueExW(k.h, c.name, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(cb, c.data.size());
        // Empty data has no shorter buffer to try, and its size minus one would wrap around to a
        // huge number.
        if (!c.data.empty()) {
            // One byte short is the tightest failing case: 9 bytes for the 10 of u"text". The call
            // must fail and still report the full size, so that a caller can allocate and try
            // again.
            std::vector<uint8_t> small(c.data.size() - 1, 0xCC);
            DWORD smallCb = static_cast<DWORD>(small.size());
            EXPECT_EQ(RegQueryValueExW(k.h, c.name, nullptr, nullptr, small.data(), &smallCb),
                      ERROR_MORE_DATA);
            EXPECT_EQ(smallCb, c.data.size());
        }
        // Four spare bytes hold a filler. The returned size has to come down to the stored size,
        // or the resized vector would keep filler bytes and differ from the original data.
        std::vector<uint8_t> out(c.data.size() + 4, 0xCC);
        DWORD outCb = static_cast<DWORD>(out.size());
        ASSERT_EQ(RegQueryValueExW(k.h, c.name, nullptr, nullptr, out.data(), &outCb), ERROR_SUCCESS);
        out.resize(outCb);
        EXPECT_EQ(out, c.data);
    }
    // Overwriting changes the type and the size; deleting makes the value go.
    ASSERT_EQ(RegSetValueExW(k.h, u"dword", 0, REG_BINARY, reinterpret_cast<const BYTE*>("ab"), 2),
              ERROR_SUCCESS);
    // The value was written as "Dword" and overwritten as "dword"; it must now be found with the
    // new type and 2 bytes in place of 4.
    DWORD type = 0, cb = 0;
    ASSERT_EQ(RegQueryValueExW(k.h, u"Dword", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(RegDeleteValueW(k.h, u"DWORD"), ERROR_SUCCESS);
    // The second delete uses the original spelling and finds nothing, so the first one removed the
    // value itself and did not leave a twin that differs in case.
    EXPECT_EQ(RegDeleteValueW(k.h, u"Dword"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(k.h, u"Dword", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(k.h, u"NoSuch", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
}

// Checks the type filter of RegGetValueW and the terminators it supplies. The table is driven
// through size queries and short buffers; the full reads follow after it.
TEST(Registry, GetValueRestrictsTypesAndTerminatesStrings) {
    Machine m;
    Key k;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Get", k), ERROR_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(k.h, u"Flag", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    // Stored without its terminator: readers through RegGetValueW still get one.
    ASSERT_EQ(RegSetValueExW(k.h, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"abc"), 6),
              ERROR_SUCCESS);
    // Three units are stored without any closing null. A multi-string needs two, so the reported
    // size is expected to grow from 6 to 10 bytes, while the plain string above grows from 6 to 8.
    ASSERT_EQ(RegSetValueExW(k.h, u"BareMulti", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(u"a\0b"), 6),
              ERROR_SUCCESS);
    ASSERT_EQ(setString(k.h, u"Exp", u"plain", REG_EXPAND_SZ), ERROR_SUCCESS);

    // The expected type and size are compared only for rows that succeed, so the failing rows
    // carry zeros there. "Exp" was stored with its terminator and stays at 12 bytes. It reads as
    // REG_SZ when expansion is allowed, and asking for REG_EXPAND_SZ without RRF_NOEXPAND is
    // refused as a bad parameter.
    struct Case {
        const char16_t* value;
        DWORD flags;
        LSTATUS rc;
        DWORD type;
        DWORD size;
    } cases[] = {
        {u"Flag", RRF_RT_REG_DWORD, ERROR_SUCCESS, REG_DWORD, 4},
        {u"Flag", RRF_RT_DWORD, ERROR_SUCCESS, REG_DWORD, 4},
        {u"Flag", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, 0, 0},
        {u"Bare", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, 8},
        {u"Bare", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0, 0},
        {u"BareMulti", RRF_RT_REG_MULTI_SZ, ERROR_SUCCESS, REG_MULTI_SZ, 10},
        {u"Exp", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ, 12},
        {u"Exp", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, 0, 0},
        {u"Exp", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, 12},
        {u"Missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.value) + " " + std::to_string(c.flags));
        DWORD type = 0, size = 0;
        LSTATUS rc = RegGetValueW(k.h, nullptr, c.value, c.flags, &type, nullptr, &size);
        ASSERT_EQ(rc, c.rc);
        // A failed row has no size to work with; going on with size 0 would wrap around in the
        // short-buffer step.
        if (rc != ERROR_SUCCESS)
            continue;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        std::vector<uint8_t> small(size - 1);
        // One byte too few for the data with its added terminators. For "Bare" that is 7, more
        // than the 6 bytes stored, so this also shows that the terminator counts towards the room
        // needed.
        DWORD smallSize = size - 1;
        EXPECT_EQ(RegGetValueW(k.h, nullptr, c.value, c.flags, nullptr, small.data(), &smallSize),
                  ERROR_MORE_DATA);
        EXPECT_EQ(smallSize, size);
    }
    WCHAR text[8];
    DWORD size = sizeof text;
    // Here the key is named by a path below a predefined root, where the calls above passed an
    // open handle and no subkey.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Get", u"Bare", RRF_RT_REG_SZ, nullptr, text,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"abc");
    // Starts with all bits set so that clearing is visible. The type does not match and the call
    // fails, yet RRF_ZEROONFAILURE must still leave the buffer zeroed.
    DWORD zeroed = 0xFFFFFFFF;
    size = 4;
    EXPECT_EQ(
        RegGetValueW(k.h, nullptr, u"Bare", RRF_RT_REG_DWORD | RRF_ZEROONFAILURE, nullptr, &zeroed, &size),
        ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(zeroed, 0u);
}

// Writes different text under the same path through the 32-bit and the default view, then reads it
// back by each route that should lead to one or the other.
TEST(Registry, ThirtyTwoAndSixtyFourBitViewsAreSeparate) {
    Machine m;
    Key k32, k64, back;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\View", k32, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    ASSERT_EQ(setString(k32.h, u"Bits", u"32"), ERROR_SUCCESS);
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\View", k64, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(setString(k64.h, u"Bits", u"64"), ERROR_SUCCESS);

    auto read = [](REGSAM view, const char16_t* path) {
        WCHAR buf[8] = {};
        DWORD size = sizeof buf;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
            return std::u16string(u"<none>");
        RegQueryValueExW(key, u"Bits", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(key);
        return std::u16string(buf);
    };
    EXPECT_EQ(read(KEY_WOW64_32KEY, u"SOFTWARE\\Orvex\\View"), u"32");
    EXPECT_EQ(read(KEY_WOW64_64KEY, u"SOFTWARE\\Orvex\\View"), u"64");
    EXPECT_EQ(read(0, u"SOFTWARE\\Orvex\\View"), u"64"); // a 64-bit module's default
    // The 32-bit keys can also be reached by their literal location without any view flag.
    EXPECT_EQ(read(0, u"SOFTWARE\\Wow6432Node\\Orvex\\View"), u"32");
    // Combining the flag with the literal location must not redirect twice; it ends at the same
    // key.
    EXPECT_EQ(read(KEY_WOW64_32KEY, u"SOFTWARE\\Wow6432Node\\Orvex\\View"), u"32");
    // Keys outside SOFTWARE are one for both views.
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Shared", back, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    ASSERT_EQ(setString(back.h, u"Bits", u"any"), ERROR_SUCCESS);
    // Written through the 32-bit view and read through the 64-bit one, which works only if the
    // path was not redirected.
    EXPECT_EQ(read(KEY_WOW64_64KEY, u"SYSTEM\\Shared"), u"any");

    // Deletes the 32-bit key alone. The two reads that follow check both sides: one key is gone,
    // its 64-bit counterpart keeps its value.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\View", KEY_WOW64_32KEY, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(read(KEY_WOW64_32KEY, u"SOFTWARE\\Orvex\\View"), u"<none>");
    EXPECT_EQ(read(KEY_WOW64_64KEY, u"SOFTWARE\\Orvex\\View"), u"64");
}

// First come the deletes that must be refused, then a leaf deleted while a handle to it is open,
// then whole trees. The order matters: the refusals rely on Tree still having its full chain of
// children.
TEST(Registry, DeletesThatMustFailAndKeysDeletedUnderAnOpenHandle) {
    Machine m;
    Key parent, child;
    ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Orvex\\Tree\\Child\\Grandchild", child), ERROR_SUCCESS);
    ASSERT_EQ(setString(child.h, u"v", u"x"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex", 0, KEY_ALL_ACCESS, &parent.h),
              ERROR_SUCCESS);

    // Tree has a child and Child has a grandchild, so neither can go through the plain delete,
    // which takes only keys without subkeys.
    EXPECT_EQ(RegDeleteKeyW(parent.h, u"Tree"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyExW(parent.h, u"Tree\\Child", KEY_WOW64_64KEY, 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(parent.h, u"NoSuch"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(parent.h, nullptr), ERROR_INVALID_PARAMETER);
    // An empty name stands for the root itself, which must not be deleted. The tree deletes below
    // try the same with a null subkey, and the last one names the user's hive through HKEY_USERS
    // instead of HKEY_CURRENT_USER.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_USERS, vkr::systemdb::userSid().c_str()), ERROR_ACCESS_DENIED);

    // The leaf goes; its handle then answers ERROR_KEY_DELETED.
    EXPECT_EQ(RegDeleteKeyW(parent.h, u"Tree\\Child\\Grandchild"), ERROR_SUCCESS);
    DWORD cb = 0;
    // The handle was opened before the delete and is still held. Both reading and writing through
    // it must report the deletion and not a missing value.
    EXPECT_EQ(RegQueryValueExW(child.h, u"v", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
    EXPECT_EQ(setString(child.h, u"v", u"y"), ERROR_KEY_DELETED);

    // A tree goes whole; without a subkey the key stays and is emptied.
    Key deep;
    // Tree\Child is still there after its leaf was deleted, so this gives Tree a second branch,
    // and the tree delete has to remove both. The handle to the deepest key is open meanwhile.
    ASSERT_EQ(create(parent.h, u"Tree\\A\\B\\C", deep), ERROR_SUCCESS);
    // Puts a value on the parent itself, so that the later call without a subkey has values as
    // well as subkeys to clear.
    ASSERT_EQ(setString(parent.h, u"top", u"kept?"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(parent.h, u"Tree"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(parent.h, u"Tree", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(create(parent.h, u"Again\\Sub", deep), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(parent.h, nullptr), ERROR_SUCCESS);
    // Nonzero start values make sure that the zeros checked below were written by the call. That
    // the query succeeds at all shows that the parent key outlived its own emptying.
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(parent.h, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(RegDeleteTreeW(parent.h, u"NoSuch"), ERROR_FILE_NOT_FOUND);
}

// Pins down the two orders, which differ: subkeys are sorted by name, values keep their order of
// creation. The rest tries buffers just too small and indexes just past the end.
TEST(Registry, EnumerationOrderAndShortBuffers) {
    Machine m;
    Key k;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Enum", k), ERROR_SUCCESS);
    for (const char16_t* name : {u"delta", u"Bravo", u"alpha", u"Charlie"}) {
        // Declared inside the loop, so each handle is closed before the next subkey is made.
        Key one;
        ASSERT_EQ(create(k.h, name, one), ERROR_SUCCESS);
    }
    // Subkeys come sorted without regard to case; values in the order they were first written.
    EXPECT_EQ(subKeyNames(k.h), (std::vector<std::u16string>{u"alpha", u"Bravo", u"Charlie", u"delta"}));
    for (const char16_t* name : {u"Zeta", u"Alpha", u"Mid"})
        ASSERT_EQ(setString(k.h, name, u"v"), ERROR_SUCCESS);
    // Rewriting under another spelling must change the data only. "Zeta" has to keep its first
    // place and its first spelling in the list below.
    ASSERT_EQ(setString(k.h, u"ZETA", u"again"), ERROR_SUCCESS);
    std::vector<std::u16string> values;
    for (DWORD i = 0;; ++i) {
        WCHAR name[32];
        DWORD cch = 32;
        if (RegEnumValueW(k.h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        values.emplace_back(name, cch);
    }
    EXPECT_EQ(values, (std::vector<std::u16string>{u"Zeta", u"Alpha", u"Mid"}));

    WCHAR name[8];
    DWORD cch = 5; // "alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(k.h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Set again because the count is both input and output. The input includes room for the
    // terminator and the output does not: 6 goes in and 5 comes back.
    cch = 6;
    EXPECT_EQ(RegEnumKeyExW(k.h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(cch, 5u);
    cch = 8;
    // Four subkeys have indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExW(k.h, 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // The name has enough room here and the data does not, so the failure comes from the data
    // buffer alone, and the size needed must be reported for it.
    BYTE data[2];
    DWORD cb = sizeof data;
    cch = 8;
    EXPECT_EQ(RegEnumValueW(k.h, 0, name, &cch, nullptr, nullptr, data, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 12u); // "again" with its terminator
    cch = 8;
    EXPECT_EQ(RegEnumValueW(k.h, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

// Gives the key two subkeys and two values of different lengths, so that each reported maximum
// comes from the longer one.
TEST(Registry, QueryInfoReportsCountsAndMaxima) {
    Machine m;
    Key k, sub;
    // The class parameter is declared as a pointer to mutable text, so the literal needs a cast.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Info", 0, const_cast<LPWSTR>(u"Cls"), 0,
                              KEY_ALL_ACCESS, nullptr, &k.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(k.h, u"LongerSubKeyName", 0, const_cast<LPWSTR>(u"ClassName"), 0,
                              KEY_ALL_ACCESS, nullptr, &sub.h, nullptr),
              ERROR_SUCCESS);
    Key other;
    ASSERT_EQ(create(k.h, u"S", other), ERROR_SUCCESS);
    ASSERT_EQ(setString(k.h, u"A", u"twelve chars"), ERROR_SUCCESS);
    ASSERT_EQ(setString(k.h, u"LongValueName", u"x"), ERROR_SUCCESS);
    WCHAR cls[8];
    // The class size is the only one here that is also an input, so it alone needs a starting
    // value; the others are written by the call.
    DWORD cchClass = 8, subKeys, maxSub, maxClass, values, maxName, maxData, sec;
    FILETIME ft{};
    ASSERT_EQ(RegQueryInfoKeyW(k.h, cls, &cchClass, nullptr, &subKeys, &maxSub, &maxClass, &values, &maxName,
                               &maxData, &sec, &ft),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(cls), u"Cls");
    EXPECT_EQ(cchClass, 3u);
    EXPECT_EQ(subKeys, 2u);
    // "LongerSubKeyName" has 16 characters. Name and class maxima count characters without a
    // terminator, so "ClassName" gives 9 and "LongValueName" 13.
    EXPECT_EQ(maxSub, 16u);
    EXPECT_EQ(maxClass, 9u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 13u);
    // Data is counted in bytes with the stored terminator: "twelve chars" is (12 + 1) * 2 = 26.
    EXPECT_EQ(maxData, 26u);
    // The header of a self-relative security descriptor alone takes 20 bytes, so no valid one is
    // smaller.
    EXPECT_GE(sec, 20u);
    // File times count 100-nanosecond steps from 1601, so the high half is nonzero for any
    // present-day write time.
    EXPECT_NE(ft.dwHighDateTime, 0u);
    WCHAR tiny[2];
    // "Cls" needs 4 characters with its terminator, so 2 are too few.
    DWORD cchTiny = 2;
    EXPECT_EQ(RegQueryInfoKeyW(k.h, tiny, &cchTiny, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
}

// Covers the roots that are views of other places: the current user's hive is reached through
// HKEY_USERS, and the classes root combines the user's and the machine's classes. It ends with the
// access rights of a handle.
TEST(Registry, CurrentUserClassesRootAndAccess) {
    Machine m;
    Key user;
    ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Orvex", user), ERROR_SUCCESS);
    ASSERT_EQ(setString(user.h, u"Who", u"me"), ERROR_SUCCESS);
    std::u16string viaUsers = vkr::systemdb::userSid() + u"\\Software\\Orvex";
    WCHAR buf[16];
    DWORD size = sizeof buf;
    ASSERT_EQ(RegGetValueW(HKEY_USERS, viaUsers.c_str(), u"Who", RRF_RT_REG_SZ, nullptr, buf, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf), u"me");

    // HKCR: the user's classes win over the machine's; both are listed once.
    Key mc, uc, cr;
    ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{1}", mc), ERROR_SUCCESS);
    ASSERT_EQ(setString(mc.h, u"", u"machine"), ERROR_SUCCESS);
    ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{2}", uc), ERROR_SUCCESS);
    ASSERT_EQ(setString(uc.h, u"", u"user"), ERROR_SUCCESS);
    Key both;
    ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{1}", both), ERROR_SUCCESS);
    // A null name and the empty name used above both mean the key's default value.
    ASSERT_EQ(setString(both.h, nullptr, u"override"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &cr.h), ERROR_SUCCESS);
    // {1} exists on both sides and {2} only for the user, so three stored keys must give two
    // names.
    EXPECT_EQ(subKeyNames(cr.h), (std::vector<std::u16string>{u"{1}", u"{2}"}));
    // The earlier read left the size of "me" in here, which would be too small for "override".
    size = sizeof buf;
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{1}", nullptr, RRF_RT_REG_SZ, nullptr, buf, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf), u"override");
    // New classes keys go to the machine's classes.
    Key fresh, check;
    // CLSID already exists under both the user and the machine, so this also settles which of the
    // two receives a new child.
    ASSERT_EQ(create(HKEY_CLASSES_ROOT, u"CLSID\\{3}", fresh), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{3}", 0, KEY_READ, &check.h),
              ERROR_SUCCESS);

    // A read-only handle refuses writes.
    Key ro;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex", 0, KEY_READ, &ro.h), ERROR_SUCCESS);
    // The same key was opened with full access earlier and that handle is still open, so rights
    // belong to the handle and not to the key.
    EXPECT_EQ(setString(ro.h, u"Who", u"you"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(ro.h, u"Who"), ERROR_ACCESS_DENIED);
}

TEST(Registry, SecurityDescriptorsAreKeptAsMetadata) {
    Machine m;
    // Self-relative: header, then a DACL with one allowed entry for Everyone (S-1-1-0), KEY_ALL_ACCESS,
    // CONTAINER_INHERIT_ACE.
    const uint8_t everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // These 8 bytes and the 12 of the identifier make up the entry's 20. The list adds a header of
    // 8 for 28, and the descriptor's header of 20 brings the total to 48. Every length and offset
    // written here depends on those sums.
    std::vector<uint8_t> ace = {0, 2, 20, 0, 0x3F, 0, 0x0F, 0};
    ace.insert(ace.end(), everyone, everyone + sizeof everyone);
    std::vector<uint8_t> acl = {2, 0, 28, 0, 1, 0, 0, 0};
    acl.insert(acl.end(), ace.begin(), ace.end());
    std::vector<uint8_t> sd(20, 0);
    sd[0] = 1;
    sd[2] = 0x04;
    sd[3] = 0x80; // SE_DACL_PRESENT | SE_SELF_RELATIVE
    sd[16] = 20;  // DACL offset
    sd.insert(sd.end(), acl.begin(), acl.end());

    // Carries the descriptor into the create call, so it takes effect as the key is made.
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.data(), FALSE};
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\PRINTER", 0, nullptr, 0, KEY_ALL_ACCESS,
                              &sa, &k.h, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    // As with values, a first call with no buffer reports the size needed, here 48, though the
    // code for a short buffer is a different one.
    EXPECT_EQ(RegGetKeySecurity(k.h, DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, sd.size());
    std::vector<uint8_t> out(size);
    ASSERT_EQ(RegGetKeySecurity(k.h, DACL_SECURITY_INFORMATION, out.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(out, sd);
    // Replacing only the owner keeps the access list.
    std::vector<uint8_t> owner(20, 0);
    // The smallest descriptor that names an owner: the header with the owner's offset set to 20,
    // followed by the identifier. It contains no access list, so a call that replaced the whole
    // descriptor would lose the old one.
    owner[0] = 1;
    owner[3] = 0x80;
    owner[4] = 20;
    owner.insert(owner.end(), everyone, everyone + sizeof everyone);
    ASSERT_EQ(RegSetKeySecurity(k.h, OWNER_SECURITY_INFORMATION, owner.data()), ERROR_SUCCESS);
    size = static_cast<DWORD>(out.size());
    ASSERT_EQ(RegGetKeySecurity(k.h, DACL_SECURITY_INFORMATION, out.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(out, sd);
    size = 0;
    EXPECT_EQ(RegGetKeySecurity(k.h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, &size),
              ERROR_INSUFFICIENT_BUFFER);
    // Asking for both parts returns one header with the list and the owner behind it: 48 + 12 = 60
    // bytes.
    EXPECT_EQ(size, sd.size() + sizeof everyone);
    // The database file stays the owner's alone.
    auto perms = std::filesystem::status(m.root() / "system.db").permissions();
    // Looks only at the bits for group and others; the owner's own rights are left open.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

// The same stored value is read through both calls: RegGetValueW has to expand it and report it as
// a plain string, RegQueryValueExW has to return the text and type as written.
TEST(Registry, GetValueExpandsEnvironmentStrings) {
    Machine m;
    ASSERT_TRUE(SetEnvironmentVariableW(u"VKR_REG_TEST", u"expanded"));
    Key k;
    ASSERT_EQ(create(HKEY_CURRENT_USER, u"Software\\Orvex\\Expand", k), ERROR_SUCCESS);
    ASSERT_EQ(setString(k.h, u"Path", u"%VKR_REG_TEST%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegGetValueW(k.h, nullptr, u"Path", RRF_RT_REG_SZ, &type, nullptr, &size), ERROR_SUCCESS);
    // The size is in bytes and the buffer in 2-byte units. The second call relies on the first
    // having reported enough room for the expanded text, not for the stored one.
    std::vector<WCHAR> buf(size / 2);
    ASSERT_EQ(RegGetValueW(k.h, nullptr, u"Path", RRF_RT_REG_SZ, &type, buf.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::u16string(buf.data()), u"expanded\\x");
    // "expanded\x" has 10 characters, which with the terminator makes 22 bytes. The stored form
    // would take 34.
    EXPECT_EQ(size, 22u);
    // RegQueryValueExW leaves the value as stored.
    size = static_cast<DWORD>(buf.size() * 2);
    std::vector<WCHAR> raw(32);
    // The full 64 bytes of the 32-unit buffer, since the unexpanded text is longer than the
    // expanded one.
    size = 64;
    ASSERT_EQ(RegQueryValueExW(k.h, u"Path", nullptr, &type, reinterpret_cast<BYTE*>(raw.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(std::u16string(raw.data()), u"%VKR_REG_TEST%\\x");
}

// Walks a key with 1600 values of 4096 bytes, about 6.5 million bytes of data, and checks that no
// value is skipped, repeated or out of place.
TEST(Registry, LongValueWalksReadEveryValueOnce) {
    Machine m;
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Walk", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k.h, nullptr),
              ERROR_SUCCESS);
    constexpr int kValues = 1600;
    std::vector<BYTE> data(4096);
    for (int i = 0; i < kValues; ++i) {
        // Names run from v1600 down to v1, so a walk sorted by name would fail at the first entry.
        std::u16string name = vkr::toUtf16("v" + std::to_string(kValues - i)); // names out of order
        // Each value is filled with the low byte of its index, so the pattern repeats after 256
        // values; the name check tells the repeats apart.
        std::memset(data.data(), i & 0xFF, data.size());
        ASSERT_EQ(
            RegSetValueExW(k.h, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
    }
    int seen = 0;
    for (DWORD i = 0;; ++i) {
        WCHAR name[32];
        // Both sizes are reset on every round because the call overwrites them with what it
        // returned.
        DWORD cch = 32, type = 0, size = static_cast<DWORD>(data.size());
        LSTATUS rc = RegEnumValueW(k.h, i, name, &cch, nullptr, &type, data.data(), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        // Values come in the order they were made.
        EXPECT_EQ(std::u16string(name), vkr::toUtf16("v" + std::to_string(kValues - static_cast<int>(i))));
        // Checking the last byte shows that the data arrived up to its end.
        EXPECT_EQ(data[4095], static_cast<BYTE>(i & 0xFF));
        ++seen;
    }
    EXPECT_EQ(seen, kValues);
}

// Writes with the wide calls and reads with the narrow ones. Names and string data must be
// converted to the code page, and other data must pass through unchanged.
TEST(Registry, NarrowFormsUseTheAnsiCodePage) {
    Machine m;
    // Set before the first narrow call, since the byte strings below have their meaning only in
    // this code page.
    m.setSetting("acp", "932");
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\u65E5\u672C", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k.h, nullptr),
              ERROR_SUCCESS);
    const std::u16string text = u"\u30E9\u30D9\u30EB";
    ASSERT_EQ(RegSetValueExW(k.h, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    DWORD four = 4;
    ASSERT_EQ(RegSetValueExW(k.h, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), 4),
              ERROR_SUCCESS);
    Key narrow;
    // These bytes spell, in code page 932, the same key name that was created wide above.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\x93\xFA\x96\x7B", 0, KEY_READ, &narrow.h),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(narrow.h, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The size is that of the converted text, 3 * 2 + 1 = 7, and not the 8 bytes held in wide
    // form.
    EXPECT_EQ(size, 7u) << "three double-byte characters and the terminator";
    char buf[16] = {};
    // Room for all three characters but not for the terminator, which must still count as too
    // small.
    DWORD small = 6;
    EXPECT_EQ(RegQueryValueExA(narrow.h, "Name", nullptr, &type, reinterpret_cast<BYTE*>(buf), &small),
              ERROR_MORE_DATA);
    EXPECT_EQ(small, 7u);
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(narrow.h, "Name", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, "\x83\x89\x83\x78\x83\x8B");
    DWORD value = 0;
    size = 4;
    // A number is not text, so its four bytes must come back without conversion.
    ASSERT_EQ(RegQueryValueExA(narrow.h, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(RegQueryValueExA(narrow.h, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// The other direction: creates, writes, lists and deletes through the narrow calls, with a wide
// read in between to show that the text was converted before it was stored.
TEST(Registry, NarrowWritersAndWalksUseTheAnsiCodePage) {
    Machine m;
    m.setSetting("acp", "932");
    Key k;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\x93\xFA\x96\x7B", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    const char text[] = "\x83\x89\x83\x78\x83\x8B";
    // The size of the array includes its terminator, so 7 bytes are passed.
    ASSERT_EQ(RegSetValueExA(k.h, "\x96\xBC", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    DWORD seven = 7;
    ASSERT_EQ(RegSetValueExA(k.h, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4),
              ERROR_SUCCESS);
    Key child;
    ASSERT_EQ(RegCreateKeyExA(k.h, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child.h, nullptr),
              ERROR_SUCCESS);

    // Zero-filled and larger than needed, so the text built from it ends properly.
    WCHAR wide[8] = {};
    DWORD size = sizeof wide, type = 0;
    ASSERT_EQ(RegQueryValueExW(k.h, u"\u540D", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(wide), u"\u30E9\u30D9\u30EB") << "stored wide";

    char name[32] = {};
    DWORD nameSize = sizeof name;
    char data[32] = {};
    size = sizeof data;
    ASSERT_EQ(RegEnumValueA(k.h, 0, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "\x96\xBC");
    // The name's count leaves out the terminator while the data's size includes it: 2 for one
    // double-byte character, 7 for three and the null.
    EXPECT_EQ(nameSize, 2u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(data, text);
    EXPECT_EQ(size, 7u);
    // A single byte cannot hold even the two-byte name, let alone its terminator.
    nameSize = 1;
    EXPECT_EQ(RegEnumValueA(k.h, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(k.h, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    nameSize = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(k.h, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Child");
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(k.h, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    DWORD subKeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k.h, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(values, 2u);

    EXPECT_EQ(RegDeleteValueA(k.h, "\x96\xBC"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(k.h, "\x96\xBC", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Closed by hand so that no handle is open on the child when it is deleted; the field is then
    // cleared to keep the destructor from closing it again.
    RegCloseKey(child.h);
    child.h = nullptr;
    EXPECT_EQ(RegDeleteKeyA(k.h, "Child"), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryInfoKeyA(k.h, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    // "Count" is left, so deleting the other value touched nothing else.
    EXPECT_EQ(values, 1u);
}

// Rewrites the machine's database into its earlier layout, has it opened again, and checks that
// the user gets a new identifier while the keys in the old hive can still be reached.
TEST(Registry, AnOlderMachineKeepsItsUsersHiveUnderTheNewIdentifier) {
    Machine m;
    uid_t uid = getuid();
    // The last part of the old identifier follows the process's user id: 1000 and above are used
    // as they are, lower ones are shifted up, so 0 becomes 1000.
    unsigned long rid = uid >= 1000 ? static_cast<unsigned long>(uid) : 1000ul + uid;
    const std::string old = "S-1-5-21-3623811015-3361044348-30300820-" + std::to_string(rid);
    // A machine database as version 1 left it: the user's hive under the fixed identifier.
    vkr::systemdb::transaction(true, [&](vkr::systemdb::Database& db) {
        // Clears the present hive under parent 2 first, so that the old one inserted next is the
        // only one there.
        db.exec("DROP TABLE sys_machine; DELETE FROM reg_keys WHERE parent=2;");
        vkr::systemdb::Statement(db.handle(), "INSERT INTO reg_keys(parent, name, fold) VALUES(2, ?, ?)")
            .bind(1, std::string_view(old))
            .bind(2, std::string_view(old))
            .run();
        // Must be read before the next insert, which would replace it with its own row id; the key
        // "Kept" needs the hive's id as its parent.
        int64_t hive = db.lastInsertId();
        vkr::systemdb::Statement(db.handle(),
                                 "INSERT INTO reg_keys(parent, name, fold) VALUES(?, 'Kept', 'KEPT')")
            .bind(1, hive)
            .run();
        // Marks the file as version 1 and comes last, once its content matches that layout.
        db.exec("PRAGMA user_version=1;");
    });
    // Opened again, as the next process would.
    const auto root = vkr::machine::root();
    // Opening a database under another root first means that going back to the old root has to
    // open the changed file anew.
    vkr::machine::setRoot(root / "elsewhere");
    vkr::systemdb::open();
    vkr::machine::setRoot(root);
    std::u16string sid = vkr::systemdb::userSid();
    EXPECT_NE(vkr::toUtf8(sid), old);
    // The new identifier ends in 1001 whatever the user id is, unlike the old one built above.
    EXPECT_EQ(sid.substr(sid.size() - 5), u"-1001");
    Key k;
    // The lookup goes through the current user's root, so it succeeds only if the old hive, with
    // its content, now stands behind the new identifier.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Kept", 0, KEY_READ, &k.h), ERROR_SUCCESS);
}

// A value read inside a transaction that then rolls back is not what a later read answers, however
// often it was asked inside.
TEST(Registry, ValuesReadInsideARolledBackTransactionAreNotKept) {
    vkr::testing::Machine m;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Undone", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Returns the number or -1 if the read fails, so a missing value cannot be taken for a stored
    // 0.
    const auto read = [&] {
        DWORD v = 0, size = sizeof v;
        return RegQueryValueExW(key, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) ==
                       ERROR_SUCCESS
                   ? long(v)
                   : -1L;
    };
    DWORD one = 1, two = 2;
    ASSERT_EQ(RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    EXPECT_EQ(read(), 1);
    // A type of its own, so that the check below accepts just this exception and not some other
    // failure inside the transaction.
    struct Undo {};
    EXPECT_THROW(vkr::systemdb::transaction(true,
                                            [&](vkr::systemdb::Database&) {
                                                RegSetValueExW(key, u"V", 0, REG_DWORD,
                                                               reinterpret_cast<BYTE*>(&two), 4);
                                                // The transaction must see its own write. The second
                                                // read covers the case where the first one left a
                                                // remembered answer behind.
                                                EXPECT_EQ(read(), 2);
                                                EXPECT_EQ(read(), 2);
                                                // Leaving by exception is what makes the transaction
                                                // roll back; the exception then travels on to the
                                                // check around it.
                                                throw Undo{};
                                            }),
                 Undo);
    // The value from before the transaction, 1, must be back. A 2 here would mean that an answer
    // from inside had outlived the rollback.
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(read(), 1);
    RegCloseKey(key);
}
