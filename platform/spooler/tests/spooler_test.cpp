/*
 * Exercises the spooler API against a simulated machine: drivers, printers, the default printer,
 * printer data and ports. Each test starts from the fixture's own driver and its FILE: printer,
 * then changes the state through the API and reads it back, often through another level, another
 * handle or the registry. Variable-sized answers mostly go through twoCall, which checks the size
 * protocol on the way, so the buffer it returns must outlive the structure pointers cast from it.
 * Error codes are read with GetLastError directly after the failing call, except for the printer
 * data and registry functions, which return them.
 */
#include "spool_fixture.h"
#include "vkr/win/profile.h"
#include "vkr/win/registry.h"

#include <cstring>

using namespace spooltest;

namespace {

// Builds a DEVMODE with the driver's private bytes directly behind the public structure. They are
// numbered from 1, so with extra = 16 the tail reads 1 to 16 and a lost, shifted or zeroed tail
// shows up in a memcmp.
std::vector<BYTE> makeDevmode(const char16_t* device, short copies, WORD extra = 0) {
    std::vector<BYTE> buf(sizeof(DEVMODEW) + extra, 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(buf.data());
    std::u16string d(device);
    // Copies at most 31 of the 32 characters of dmDeviceName. The buffer starts zeroed, so a
    // longer name is cut but still terminated. The factor 2 turns UTF-16 units into bytes.
    std::memcpy(dm->dmDeviceName, d.c_str(), std::min<size_t>(d.size(), 31) * 2);
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmDriverExtra = extra;
    dm->dmCopies = copies;
    for (WORD i = 0; i < extra; ++i)
        buf[sizeof(DEVMODEW) + i] = static_cast<BYTE>(i + 1);
    return buf;
}

} // namespace

TEST_F(Spooler, DriverLevelsDirectoryAndEnumeration) {
    // Runs the same query at three levels, with twoCall checking at each that one byte less than
    // the reported size is refused.
    for (DWORD level : {1u, 2u, 3u}) {
        SCOPED_TRACE(level);
        auto buf = twoCall([&](BYTE* b, DWORD cb, DWORD* need) {
            return GetPrinterDriverW(printer, nullptr, level, b, cb, need);
        });
        if (level == 1) {
            EXPECT_EQ(std::u16string(reinterpret_cast<DRIVER_INFO_1W*>(buf.data())->pName), u"VK-R2200");
            continue;
        }
        // DRIVER_INFO_3W begins with the same members as DRIVER_INFO_2W, so one cast serves both
        // levels. The members that level 2 lacks may be read only under the level == 3 test below,
        // since a level 2 buffer does not hold them.
        auto* d = reinterpret_cast<DRIVER_INFO_3W*>(buf.data());
        EXPECT_EQ(d->cVersion, 3u);
        EXPECT_EQ(std::u16string(d->pEnvironment), u"Windows x64");
        EXPECT_EQ(std::u16string(d->pDriverPath),
                  u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\UNIDRV.DLL");
        EXPECT_EQ(std::u16string(d->pDataFile), u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\VKR22.DAT");
        // An empty file name must stay empty and not turn into the bare driver directory, which a
        // caller would take for a module to load.
        EXPECT_EQ(std::u16string(d->pConfigFile), u"");
        if (level == 3) {
            EXPECT_EQ(std::u16string(d->pHelpFile),
                      u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\VKR22.HLP");
            std::u16string first(d->pDependentFiles);
            // The next name starts one past the terminator of the first. Both full paths are 53
            // characters long, so the second starts at 54, ends with its terminator at 107, and
            // the list's closing null is at 108, which is 53 + 53 + 2.
            std::u16string second(d->pDependentFiles + first.size() + 1);
            EXPECT_EQ(first, u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\Jobengine.dll");
            EXPECT_EQ(second, u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\Halftoner.dll");
            EXPECT_EQ(d->pDependentFiles[first.size() + second.size() + 2], 0);
            EXPECT_EQ(std::u16string(d->pDefaultDataType), u"RAW");
        }
    }
    DWORD need = 0;
    // A null buffer of size 0 would also be too small, so this shows that the level is checked
    // before the size. The same holds for the two environment checks that follow.
    EXPECT_FALSE(GetPrinterDriverW(printer, nullptr, 7, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    EXPECT_FALSE(GetPrinterDriverW(printer, const_cast<LPWSTR>(u"Windows 4.0"), 2, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ENVIRONMENT));
    // The 32-bit environment has no driver of this printer.
    EXPECT_FALSE(GetPrinterDriverW(printer, const_cast<LPWSTR>(u"Windows NT x86"), 2, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));

    ASSERT_TRUE(addDriver(u"VK-R2210"));
    // Differs from the fixture's driver in case alone. The list below must hold two drivers, with
    // the first still spelled as it was when first added.
    ASSERT_TRUE(addDriver(u"vk-r2200")); // again: replaced, not doubled
    DWORD returned = 0;
    // returned is captured by reference and written by each of twoCall's three calls, so
    // afterwards it holds the count from the last, successful one.
    auto list = twoCall([&](BYTE* b, DWORD cb, DWORD* n) {
        return EnumPrinterDriversW(nullptr, nullptr, 2, b, cb, n, &returned);
    });
    ASSERT_EQ(returned, 2u);
    auto* drivers = reinterpret_cast<DRIVER_INFO_2W*>(list.data());
    EXPECT_EQ(std::u16string(drivers[0].pName), u"VK-R2200");
    EXPECT_EQ(std::u16string(drivers[1].pName), u"VK-R2210");

    auto dir = twoCall([&](BYTE* b, DWORD cb, DWORD* n) {
        return GetPrinterDriverDirectoryW(nullptr, nullptr, 1, b, cb, n);
    });
    // The directory stops at the environment's folder. The \3 in the file paths above is the
    // driver's cVersion, added per driver.
    EXPECT_EQ(std::u16string(reinterpret_cast<WCHAR*>(dir.data())),
              u"C:\\Windows\\System32\\spool\\DRIVERS\\x64");

    // The narrow form answers the same in the ANSI code page.
    auto narrow = twoCall(
        [&](BYTE* b, DWORD cb, DWORD* n) { return GetPrinterDriverA(printer, nullptr, 2, b, cb, n); });
    EXPECT_STREQ(reinterpret_cast<DRIVER_INFO_2A*>(narrow.data())->pDataFile,
                 "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\VKR22.DAT");
}

TEST_F(Spooler, AddPrinterRefusesBadInput) {
    // One row per reason for refusal. A row departs from a valid request in a single respect, so
    // the expected error can be traced to that one field.
    struct Case {
        std::u16string name, port;
        const char16_t* driver;
        DWORD error;
    } cases[] = {
        {u"VK-R2200 TEST", u"FILE:", u"VK-R2200", ERROR_PRINTER_ALREADY_EXISTS}, // names ignore case
        {u"Other", u"FILE:", u"No Such Driver", ERROR_UNKNOWN_PRINTER_DRIVER},
        {u"Other", u"NUL:", u"VK-R2200", ERROR_UNKNOWN_PORT},
        {u"Other", u"TCP:host:99999", u"VK-R2200", ERROR_UNKNOWN_PORT},
        {u"Other", u"SIM:../../etc", u"VK-R2200", ERROR_UNKNOWN_PORT},
        {u"Other", u"", u"VK-R2200", ERROR_UNKNOWN_PORT},
        {u"", u"FILE:", u"VK-R2200", ERROR_INVALID_PRINTER_NAME},
        {u"a,b", u"FILE:", u"VK-R2200", ERROR_INVALID_PRINTER_NAME},
        {u"a\\b", u"FILE:", u"VK-R2200", ERROR_INVALID_PRINTER_NAME},
    };
    // The first row collides with the printer that SetUp made. The others reuse names freely
    // because no row may leave a printer behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.name + u" " + c.port));
        EXPECT_EQ(addPrinter(c.name, c.port, 0, c.driver), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    for (const char16_t* port : {u"TCP:127.0.0.1", u"TCP:printer.local:9100", u"SIM:vk-r2200", u"USB001",
                                 u"COM1", u"LPT1:", u"FILE:C:\\out.prn,USB002"}) {
        // The name is P, the port's length and its first letter. The letter is needed:
        // "TCP:printer.local:9100" and "FILE:C:\out.prn,USB002" are both 22 characters long and
        // become P22T and P22F. The port text itself would not do as a name, since commas and
        // backslashes are refused.
        HANDLE h = addPrinter(w("P" + std::to_string(vkr::wideLength(port))) + port[0], port);
        EXPECT_NE(h, nullptr) << vkr::toUtf8(port);
        ClosePrinter(h);
    }
    HANDLE h = nullptr;
    EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Missing"), &h, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    // Opens through the narrow form and in another case, so both the conversion and the case-blind
    // lookup are covered.
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("vk-r2200 test"), &h, nullptr));
    ClosePrinter(h);
}

// Follows DEVMODEs through the levels. The shared one has 3 copies and the user's own has 7, so
// the copy count alone tells which of the two a level returned.
TEST_F(Spooler, PrinterLevelsAndSetPrinter) {
    auto dm = makeDevmode(u"VK-R2200 Test", 3, 16);
    HANDLE admin = openPrinter(u"vk-r2200 test");
    ASSERT_NE(admin, nullptr);
    {
        auto buf = twoCall([&](BYTE* b, DWORD cb, DWORD* n) { return GetPrinterW(admin, 2, b, cb, n); });
        // Copies the structure but not its strings, which still point into buf. The SetPrinterW
        // call therefore has to happen inside this block, while buf is alive.
        auto info = *reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        EXPECT_EQ(std::u16string(info.pPrinterName), u"VK-R2200 Test");
        EXPECT_EQ(std::u16string(info.pDriverName), u"VK-R2200");
        EXPECT_EQ(info.pDevMode, nullptr);
        // Write back with a DEVMODE and new attributes (network, shared, offline).
        info.pDevMode = reinterpret_cast<DEVMODEW*>(dm.data());
        // Replaces the whole attribute word instead of adding bits to what was read.
        info.Attributes =
            PRINTER_ATTRIBUTE_NETWORK | PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_WORK_OFFLINE;
        info.pShareName = const_cast<LPWSTR>(u"Labels");
        // The descriptor pointer that came with the answer is cleared, so no security information
        // is written back along with the rest.
        info.pSecurityDescriptor = nullptr;
        ASSERT_TRUE(SetPrinterW(admin, 2, reinterpret_cast<BYTE*>(&info), 0));
    }
    // Reads through the fixture's handle what was written through admin, which shows that the
    // change belongs to the printer and not to the handle.
    auto buf = twoCall([&](BYTE* b, DWORD cb, DWORD* n) { return GetPrinterW(printer, 2, b, cb, n); });
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    // The bits are spelled as numbers, 0x418 together, so the values of the named constants used
    // for writing are checked as well.
    EXPECT_EQ(info->Attributes, static_cast<DWORD>(0x10 | 0x8 | 0x400));
    EXPECT_EQ(std::u16string(info->pShareName), u"Labels");
    ASSERT_NE(info->pDevMode, nullptr);
    // dm.size() takes in the 16 private bytes behind the structure, so the driver's part must
    // survive the round trip too.
    EXPECT_EQ(0, std::memcmp(info->pDevMode, dm.data(), dm.size()));

    auto b8 = twoCall([&](BYTE* b, DWORD cb, DWORD* n) { return GetPrinterW(printer, 8, b, cb, n); });
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_8W*>(b8.data())->pDevMode->dmCopies, 3);
    for (DWORD level : {1u, 4u, 5u}) {
        // The printer's name sits in a different structure at each level, so the cast has to
        // follow the level that was asked for.
        auto b = twoCall([&](BYTE* p, DWORD cb, DWORD* n) { return GetPrinterW(printer, level, p, cb, n); });
        const WCHAR* name = level == 1   ? reinterpret_cast<PRINTER_INFO_1W*>(b.data())->pName
                            : level == 4 ? reinterpret_cast<PRINTER_INFO_4W*>(b.data())->pPrinterName
                                         : reinterpret_cast<PRINTER_INFO_5W*>(b.data())->pPrinterName;
        EXPECT_EQ(std::u16string(name), u"VK-R2200 Test") << level;
    }
    // Level 9: no per-user DEVMODE until one is set, even by a handle without administration rights.
    HANDLE user = openPrinter(u"VK-R2200 Test", PRINTER_ACCESS_USE);
    DWORD need = 0;
    PRINTER_INFO_9W nine{};
    // No twoCall here: with a null pDevMode nothing follows the structure, so its bare size is
    // enough and the first call succeeds.
    ASSERT_TRUE(GetPrinterW(user, 9, reinterpret_cast<BYTE*>(&nine), sizeof nine, &need));
    EXPECT_EQ(nine.pDevMode, nullptr);
    auto mine = makeDevmode(u"VK-R2200 Test", 7);
    nine.pDevMode = reinterpret_cast<DEVMODEW*>(mine.data());
    // Goes through a handle with use access only, because these settings belong to the user and
    // not to the printer.
    ASSERT_TRUE(SetPrinterW(user, 9, reinterpret_cast<BYTE*>(&nine), 0));
    auto b9 = twoCall([&](BYTE* b, DWORD cb, DWORD* n) { return GetPrinterW(user, 9, b, cb, n); });
    // Now a DEVMODE follows the structure, so the size has to be asked for and twoCall fits again.
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_9W*>(b9.data())->pDevMode->dmCopies, 7);
    // Level 2 then gives the user's own settings, by the handle and in the list; level 8 the shared ones.
    auto b2 = twoCall([&](BYTE* b, DWORD cb, DWORD* n) { return GetPrinterW(user, 2, b, cb, n); });
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(b2.data())->pDevMode->dmCopies, 7);
    DWORD listed = 0;
    auto all = twoCall([&](BYTE* b, DWORD cb, DWORD* n) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, b, cb, n, &listed);
    });
    bool seen = false;
    // Searches by name instead of relying on a position, and seen makes the test fail if the
    // printer is not in the list at all.
    for (DWORD i = 0; i < listed; ++i) {
        const auto& p = reinterpret_cast<PRINTER_INFO_2W*>(all.data())[i];
        if (std::u16string(p.pPrinterName) == u"VK-R2200 Test") {
            seen = true;
            EXPECT_EQ(p.pDevMode->dmCopies, 7);
        }
    }
    EXPECT_TRUE(seen);
    b8 = twoCall([&](BYTE* b, DWORD cb, DWORD* n) { return GetPrinterW(user, 8, b, cb, n); });
    // The user's 7 copies must not have leaked into the shared settings, which still say 3.
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_8W*>(b8.data())->pDevMode->dmCopies, 3);
    // ... while the shared settings need it.
    EXPECT_FALSE(SetPrinterW(user, 2, buf.data(), 0));
    // The buffer passed was a complete level 2 answer from above, so the refusal comes from the
    // handle's rights and not from bad data.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Level 0 with a command controls the printer instead of changing its settings, and needs the
    // administration right just the same.
    EXPECT_FALSE(SetPrinterW(user, 0, nullptr, PRINTER_CONTROL_PAUSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(GetPrinterW(printer, 3, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    ClosePrinter(user);
    ClosePrinter(admin);
}

// The rights are decided when a printer is opened: each request containing the administer bit is
// refused while the setting is 0, and plain use is still granted.
TEST_F(Spooler, AUserWithoutAdministratorRightsOpensForUseOnly) {
    machine.setSetting("user_admin", "0");
    // The first value is the bare right, the second contains it among others, and the third shows
    // that asking for use as well does not get a reduced handle: the whole open fails.
    for (DWORD access : {DWORD(PRINTER_ACCESS_ADMINISTER), DWORD(PRINTER_ALL_ACCESS),
                         DWORD(PRINTER_ACCESS_USE | PRINTER_ACCESS_ADMINISTER)}) {
        EXPECT_EQ(openPrinter(u"VK-R2200 Test", access), nullptr) << access;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    HANDLE use = openPrinter(u"VK-R2200 Test", PRINTER_ACCESS_USE);
    ASSERT_NE(use, nullptr);
    ClosePrinter(use);
    // The same open succeeds once the setting is back, so the setting is looked up again for later
    // opens and not fixed when the machine starts.
    machine.setSetting("user_admin", "1");
    HANDLE admin = openPrinter(u"VK-R2200 Test");
    ASSERT_NE(admin, nullptr);
    ClosePrinter(admin);
}

TEST_F(Spooler, EnumPrintersSeparatesLocalAndConnections) {
    // The name begins with the fullwidth backslash U+FF3C, as an ordinary backslash is refused in
    // names. The space after it also ends the hex escape. The network attribute, not the port, is
    // what makes this printer a connection.
    HANDLE net = addPrinter(u"\xFF3C Remote", u"TCP:192.0.2.1", PRINTER_ATTRIBUTE_NETWORK);
    ASSERT_NE(net, nullptr);
    ClosePrinter(net);
    struct Case {
        DWORD flags;
        std::vector<std::u16string> names;
    } cases[] = {
        {PRINTER_ENUM_LOCAL, {u"VK-R2200 Test"}},
        {PRINTER_ENUM_CONNECTIONS, {u"\xFF3C Remote"}},
        {PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, {u"VK-R2200 Test", u"\xFF3C Remote"}},
    };
    // Three flag sets at four levels give twelve lists, and the same names in the same order are
    // expected at each level.
    for (const auto& c : cases)
        for (DWORD level : {1u, 2u, 4u, 5u}) {
            SCOPED_TRACE(std::to_string(c.flags) + "/" + std::to_string(level));
            DWORD returned = 0;
            auto buf = twoCall([&](BYTE* b, DWORD cb, DWORD* n) {
                return EnumPrintersW(c.flags, nullptr, level, b, cb, n, &returned);
            });
            // Has to be an ASSERT: the loop below indexes c.names by returned, so a larger count
            // would read past its end.
            ASSERT_EQ(returned, c.names.size());
            for (size_t i = 0; i < returned; ++i) {
                const WCHAR* name =
                    level == 1   ? reinterpret_cast<PRINTER_INFO_1W*>(buf.data())[i].pName
                    : level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(buf.data())[i].pPrinterName
                    : level == 4 ? reinterpret_cast<PRINTER_INFO_4W*>(buf.data())[i].pPrinterName
                                 : reinterpret_cast<PRINTER_INFO_5W*>(buf.data())[i].pPrinterName;
                EXPECT_EQ(std::u16string(name), c.names[i]);
            }
        }
    // Nothing to list: success with nothing needed.
    DWORD need = 99, returned = 99;
    // No default printer has been set, so the list is empty. twoCall cannot be used because it
    // expects the first call to fail. Both counters start at 99 so that the zeros below prove they
    // were written.
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_DEFAULT, nullptr, 2, nullptr, 0, &need, &returned));
    EXPECT_EQ(need, 0u);
    EXPECT_EQ(returned, 0u);
}

// Takes one printer through being made the default and then deleted, and checks that the API, the
// user's registry keys and win.ini agree at each stage.
TEST_F(Spooler, DefaultPrinterFollowsSetAndDelete) {
    WCHAR buf[512];
    DWORD cch = 64;
    EXPECT_FALSE(GetDefaultPrinterW(buf, &cch));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SetDefaultPrinterW(u"Missing"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    // Set in lower case, but reported below with the spelling the printer was created with.
    ASSERT_TRUE(SetDefaultPrinterW(u"vk-r2200 test"));
    cch = 5;
    EXPECT_FALSE(GetDefaultPrinterW(buf, &cch));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The size counts characters, not bytes: 13 for "VK-R2200 Test" plus the terminator. The next
    // call passes this 14 straight back, so it must be exactly enough.
    EXPECT_EQ(cch, 14u);
    ASSERT_TRUE(GetDefaultPrinterW(buf, &cch));
    EXPECT_EQ(std::u16string(buf), u"VK-R2200 Test");
    // The device entry: name, spooler, port.
    DWORD size = sizeof buf;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                           u"Device", RRF_RT_REG_SZ, nullptr, buf, &size),
              ERROR_SUCCESS);
    // The first 23 characters are the name (13), a comma, "winspool" (8) and a comma. The port
    // that follows depends on the machine's directory and is left out here.
    EXPECT_EQ(std::u16string(buf).substr(0, 23), u"VK-R2200 Test,winspool,");
    // ... and the same in win.ini for the profile readers.
    WCHAR device[128];
    // The default ",,," would come back if the entry were missing, and would then fail the
    // comparison with the registry string still held in buf.
    GetProfileStringW(u"windows", u"device", u",,,", device, 128);
    EXPECT_EQ(std::u16string(device), std::u16string(buf));
    DWORD need = 0, returned = 0;
    // Only the checks inside twoCall and the count matter here, so the returned buffer is dropped.
    twoCall([&](BYTE* b, DWORD cb, DWORD* n) {
        return EnumPrintersW(PRINTER_ENUM_DEFAULT, nullptr, 4, b, cb, n, &returned);
    });
    EXPECT_EQ(returned, 1u);
    // Each printer has its Devices entry under the user's key, as the device string's readers expect.
    size = sizeof buf;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Devices",
                           u"VK-R2200 Test", RRF_RT_REG_SZ, nullptr, buf, &size),
              ERROR_SUCCESS);
    // This entry has the driver and port without the printer's name, because the name is already
    // the name of the registry value.
    EXPECT_EQ(std::u16string(buf), u"winspool,FILE:" + w(output.string()));
    ASSERT_TRUE(DeletePrinter(printer));
    // The previous read replaced size with the length it returned, so it is set back to the full
    // buffer.
    size = sizeof buf;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Devices",
                           u"VK-R2200 Test", RRF_RT_REG_SZ, nullptr, buf, &size),
              ERROR_FILE_NOT_FOUND);
    cch = 64;
    // Deleting the default printer leaves no default: no other printer is put in its place.
    EXPECT_FALSE(GetDefaultPrinterW(buf, &cch));
    // The handle is still open but its printer is gone, which is reported as an invalid name.
    // TearDown closes the handle afterwards.
    EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

// Covers storing, reading, listing and deleting values. These functions return their error code
// directly, so GetLastError is not consulted.
TEST_F(Spooler, PrinterDataTwoCallEnumerationAndKeys) {
    DWORD mode = 2;
    const std::u16string text = u"VK-R2200";
    ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"StatusMonitorMode"), REG_DWORD,
                              reinterpret_cast<BYTE*>(&mode), 4),
              ERROR_SUCCESS);
    // 18 bytes are the 8 characters and the terminator at two bytes each. c_str() guarantees that
    // the terminator is there to be copied.
    ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"Model"), REG_SZ, (BYTE*)text.c_str(), 18),
              ERROR_SUCCESS);
    DWORD type = 0, need = 0;
    BYTE small[4];
    // Value names ignore case. The 4-byte buffer is too small, and the full size must be reported
    // all the same.
    EXPECT_EQ(GetPrinterDataW(printer, const_cast<LPWSTR>(u"MODEL"), &type, small, sizeof small, &need),
              ERROR_MORE_DATA);
    EXPECT_EQ(need, 18u);
    WCHAR model[9];
    EXPECT_EQ(GetPrinterDataW(printer, const_cast<LPWSTR>(u"model"), &type, (BYTE*)model, 18, &need),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::u16string(model), text);
    EXPECT_EQ(GetPrinterDataW(printer, const_cast<LPWSTR>(u"Nope"), &type, small, 4, &need),
              ERROR_FILE_NOT_FOUND);
    // The plain forms use the driver's key of the Ex forms.
    DWORD got = 0;
    // The plain call stored the value and the Ex call finds it under "PrinterDriverData", so both
    // work on the same table.
    EXPECT_EQ(
        GetPrinterDataExW(printer, u"PrinterDriverData", u"StatusMonitorMode", &type, (BYTE*)&got, 4, &need),
        ERROR_SUCCESS);
    EXPECT_EQ(got, 2u);

    DWORD maxName = 0, maxData = 0;
    // With both sizes 0 the call returns no value but the largest name and data sizes, which a
    // caller uses to allocate once for the whole enumeration.
    ASSERT_EQ(EnumPrinterDataW(printer, 0, nullptr, 0, &maxName, nullptr, nullptr, 0, &maxData),
              ERROR_SUCCESS);
    EXPECT_EQ(maxName, 36u); // "StatusMonitorMode" with its terminator
    // The string's 18 bytes are larger than the DWORD's 4. The two maxima come from different
    // values: the longest name belongs to the DWORD.
    EXPECT_EQ(maxData, 18u);
    WCHAR name[32];
    BYTE data[32];
    DWORD cbName = 0, cbData = 0;
    // Only the name buffer is too small here, and the name size it needs is still reported. Sizes
    // are in bytes, so 4 has room for two characters.
    EXPECT_EQ(EnumPrinterDataW(printer, 0, name, 4, &cbName, &type, data, sizeof data, &cbData),
              ERROR_MORE_DATA);
    EXPECT_EQ(cbName, 36u);
    // Values come back in the order they were set, so Model has index 1. Index 2 is past the end,
    // which tells a caller's loop to stop.
    ASSERT_EQ(EnumPrinterDataW(printer, 1, name, sizeof name, &cbName, &type, data, sizeof data, &cbData),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Model");
    EXPECT_EQ(EnumPrinterDataW(printer, 2, name, sizeof name, &cbName, &type, data, sizeof data, &cbData),
              ERROR_NO_MORE_ITEMS);

    // A nested key is made by writing to it, with no separate step to create it. It is then found
    // again in lower case.
    ASSERT_EQ(SetPrinterDataExW(printer, u"Orvex\\Status", u"Interval", REG_DWORD, (BYTE*)&mode, 4),
              ERROR_SUCCESS);
    ASSERT_EQ(SetPrinterDataExW(printer, u"Orvex\\Status", u"Lamp", REG_BINARY, (BYTE*)"\x01\x02", 2),
              ERROR_SUCCESS);
    DWORD cbEnum = 0, count = 0;
    EXPECT_EQ(EnumPrinterDataExW(printer, u"orvex\\status", nullptr, 0, &cbEnum, &count), ERROR_MORE_DATA);
    // The value structures stand at the front of this buffer and point at names and data in it, so
    // it has to stay alive while v is in use.
    std::vector<BYTE> values(cbEnum);
    ASSERT_EQ(EnumPrinterDataExW(printer, u"Orvex\\Status", values.data(), cbEnum, &cbEnum, &count),
              ERROR_SUCCESS);
    ASSERT_EQ(count, 2u);
    auto* v = reinterpret_cast<PRINTER_ENUM_VALUESW*>(values.data());
    EXPECT_EQ(std::u16string(v[1].pValueName), u"Lamp");
    // Binary data keeps its exact length of 2, with no terminator counted.
    EXPECT_EQ(v[1].cbData, 2u);
    EXPECT_EQ(v[1].pData[1], 2);
    EXPECT_EQ(EnumPrinterDataExW(printer, u"Nothing", nullptr, 0, &cbEnum, &count), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(DeletePrinterDataExW(printer, u"Orvex\\Status", u"lamp"), ERROR_SUCCESS);
    // The first deletion, spelled in lower case, removed the value, so the second must not find
    // it.
    EXPECT_EQ(DeletePrinterDataExW(printer, u"Orvex\\Status", u"Lamp"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeletePrinterDataW(printer, const_cast<LPWSTR>(u"Model")), ERROR_SUCCESS);
    // Writing needs the administration right.
    HANDLE user = openPrinter(u"VK-R2200 Test", PRINTER_ACCESS_USE);
    // The refused write names a value that does not exist, and the read below shows that the same
    // handle may still look at the data.
    EXPECT_EQ(SetPrinterDataW(user, const_cast<LPWSTR>(u"X"), REG_DWORD, (BYTE*)&mode, 4),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetPrinterDataW(user, const_cast<LPWSTR>(u"StatusMonitorMode"), &type, (BYTE*)&got, 4, &need),
              ERROR_SUCCESS);
    ClosePrinter(user);
}

// Ports come from two sources, the built-in ones and those that printers use, so adding a printer
// on a TCP port must make that port appear in the list.
TEST_F(Spooler, PortsAreListedWithTheirKinds) {
    HANDLE tcp = addPrinter(u"Net", u"TCP:127.0.0.1:9100");
    ClosePrinter(tcp);
    DWORD returned = 0;
    auto buf =
        twoCall([&](BYTE* b, DWORD cb, DWORD* n) { return EnumPortsW(nullptr, 2, b, cb, n, &returned); });
    std::vector<std::u16string> names;
    bool sawNet = false;
    for (DWORD i = 0; i < returned; ++i) {
        auto& p = reinterpret_cast<PORT_INFO_2W*>(buf.data())[i];
        names.emplace_back(p.pPortName);
        // Checked for this one port, whose network flag is set from its kind.
        if (names.back() == u"TCP:127.0.0.1:9100")
            sawNet = (p.fPortType & PORT_TYPE_NET_ATTACHED) != 0;
    }
    // Looks for each port instead of comparing the whole list, because the fixture's printer also
    // brings a port of its own whose name varies.
    for (const char16_t* expected : {u"COM1:", u"FILE:", u"LPT1:", u"USB001", u"TCP:127.0.0.1:9100"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << vkr::toUtf8(expected);
    EXPECT_TRUE(sawNet);
    auto one =
        twoCall([&](BYTE* b, DWORD cb, DWORD* n) { return EnumPortsW(nullptr, 1, b, cb, n, &returned); });
    // Level 1 carries less about each port but must list as many of them as level 2 did.
    EXPECT_EQ(returned, names.size());
}

// The printer's driver asked again after it was replaced, and after the printer was given another one.
TEST_F(Spooler, DriverAskedAgainFollowsItsReplacementAndThePrintersNewDriver) {
    // Uses level 3 because the help file, by which the two versions of the driver are told apart,
    // is missing at the lower levels. The strings are copied out before buf goes away.
    const auto ask = [&] {
        auto buf = twoCall([&](BYTE* b, DWORD cb, DWORD* need) {
            return GetPrinterDriverW(printer, nullptr, 3, b, cb, need);
        });
        auto* d = reinterpret_cast<DRIVER_INFO_3W*>(buf.data());
        return std::u16string(d->pName) + u"|" + d->pHelpFile;
    };
    const std::u16string folder = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\";
    EXPECT_EQ(ask(), u"VK-R2200|" + folder + u"VKR22.HLP");
    // Asked twice with nothing changed in between, so a repeated answer must match the first
    // before the replacement below is put to the test.
    EXPECT_EQ(ask(), u"VK-R2200|" + folder + u"VKR22.HLP");
    ASSERT_TRUE(addDriver(u"VK-R2200", u"OTHER.HLP"));
    // The printer was not touched, yet it must show the new help file: it refers to its driver by
    // name and does not keep the old details.
    EXPECT_EQ(ask(), u"VK-R2200|" + folder + u"OTHER.HLP");
    ASSERT_TRUE(addDriver(u"VK-R2210"));
    auto info = twoCall([&](BYTE* b, DWORD cb, DWORD* need) { return GetPrinterW(printer, 2, b, cb, need); });
    auto* p = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    // The rest of the level 2 answer is written back as it was read, so the driver is the change
    // under test. Its new name is a literal and needs no buffer of its own.
    p->pDriverName = const_cast<LPWSTR>(u"VK-R2210");
    p->pSecurityDescriptor = nullptr;
    ASSERT_TRUE(SetPrinterW(printer, 2, info.data(), 0));
    // The second driver was added with the default help file, so both halves of the answer change.
    EXPECT_EQ(ask(), u"VK-R2210|" + folder + u"VKR22.HLP");
}
