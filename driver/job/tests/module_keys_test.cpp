// Module keys of the driver data file and the language folder of a resource module.
#include "job_fixture.h"
#include "module_keys.h"

#include <winspool.h>

#include <set>

using namespace jobtest;

namespace {

// The '?' would show up if a call reported success without writing a path. A zero answer becomes
// "<0>", which keeps it apart from a success with an empty path.
std::u16string modulePath(uint16_t key) {
    WCHAR out[260] = {u'?', 0};
    if (!job::GetDriverModulePath(key, out, kDataFile))
        return u"<0>";
    return out;
}

TEST(ModuleKeys, TableHoldsEveryKeyOnce) {
    std::set<uint16_t> numbers;
    // insert reports false for a number already in the set, so a duplicate key fails and is named
    // in the message.
    for (const auto& k : job::DriverModuleKeyTable) {
        EXPECT_TRUE(numbers.insert(k.number).second) << k.number;
        EXPECT_FALSE(k.name.empty());
    }
    EXPECT_EQ(job::ModuleKeyName(112), u"OXAUDF0164");
    EXPECT_EQ(job::ModuleKeyName(258), u"BSPModuleI64");
    EXPECT_EQ(job::ModuleKeyName(70), u"OutPutResouceNum");
}

TEST_F(JobMachine, KeysResolveBesideTheDataFile) {
    writeDataFile(machine,
                  "NXTPGEXT=x\\y\r\nUIModuleI64=ui.dll\r\nIMMDModule64=Error\r\nHelpFile=..\\evil.dll\r\n"
                  "CfgFileI=C:\\abs.cfg\r\nDatFileI=a/b\r\nZCRRES=" +
                      std::string(255, 'z') + "\r\n");
    struct Case {
        uint16_t key;
        std::u16string path;
    };
    // Key 113 returns its value as written, backslash included, while key 35 is joined to the data
    // file's folder. Key 110 expects success with an empty path, not a zero answer.
    const Case cases[] = {
        {113, u"x\\y"},
        {35, u"C:\\drv\\ui.dll"},
        {27, u"<0>"},
        {3, u"<0>"},
        {63, u"<0>"},
        {90, u"<0>"},
        {259, u"<0>"},
        {25, u"<0>"},
        {29, u"<0>"},
        {30, u"<0>"},
        {34, u"<0>"} /* absent */,
        {110, u""} /* too long */,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(modulePath(c.key), c.path);
    }
    // A refused read must leave the caller's buffer as it was.
    WCHAR untouched[260] = {u'k', 0};
    EXPECT_FALSE(job::ReadDriverModuleKey(3, kDataFile, untouched));
    EXPECT_EQ(untouched[0], u'k');
    WCHAR out[260] = {};
    // Without a backslash the data file name gives no folder to join to.
    EXPECT_EQ(job::GetDriverModulePath(35, out, u"nobackslash.vif"), 0);
}

TEST_F(JobMachine, LanguageFolderHoldsTheSelectedLanguagesCopy) {
    HMODULE aid = LoadLibraryW(u"C:\\drv\\Drvaid.dll");
    ASSERT_NE(aid, nullptr);
    // The entries point into the helper module, so it stays loaded until the last call that uses
    // them.
    job::HelperEntries entries{
        reinterpret_cast<job::HelperRegOpen>(GetProcAddress(aid, MAKEINTRESOURCEA(4))),
        reinterpret_cast<job::HelperRegQuery>(GetProcAddress(aid, MAKEINTRESOURCEA(11))),
        reinterpret_cast<job::HelperRegClose>(GetProcAddress(aid, MAKEINTRESOURCEA(7)))};
    HANDLE added = addPrinter(u"Label");
    ASSERT_NE(added, nullptr);
    ClosePrinter(added);

    WCHAR folderProbe[260] = {};
    EXPECT_EQ(job::GetLanguageFolder(u"VK-R2200", folderProbe, &entries), 0) << "no Program Files folder";
    const std::u16string programFiles = u"C:\\Program Files";
    setProgramFilesDir(programFiles);
    std::u16string langFolder = programFiles + u"\\Orvex\\VK-R2200\\Lang\\0411\\";
    auto host = machine.path(langFolder + u"stamp.dll");
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << "x";
    const std::u16string original = u"C:\\drv\\stamp.dll";
    const std::u16string lang = u"SOFTWARE\\Orvex\\PRINTER\\VK-R2200\\Lang";
    // A null name creates the key without any value in it.
    setMachineDword(lang + u"ID", nullptr, 0);

    // The path buffer is both input and output: it starts as the driver folder's copy and changes
    // only when a language copy is found.
    auto find = [&] {
        WCHAR path[260] = {};
        std::copy(original.begin(), original.end(), path);
        HANDLE printer = nullptr;
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Label"), &printer, nullptr));
        job::FindLanguageModule(path, &entries, printer);
        return std::u16string(path);
    };
    EXPECT_EQ(find(), original) << "no language values";
    // The registry values are added one at a time, so each check shows what is still lacking. Only
    // with both present, and different, does the 0411 copy win.
    setMachineDword(lang, u"SelectLang", 0x0411);
    EXPECT_EQ(find(), original) << "no default language";
    setMachineDword(lang, u"DefaultLang", 0x0409);
    EXPECT_EQ(find(), langFolder + u"stamp.dll");
    WCHAR folder[260] = {};
    EXPECT_EQ(job::GetLanguageFolder(u"VK-R2200", folder, &entries), 1);
    EXPECT_EQ(std::u16string(folder), langFolder);
    setMachineDword(lang, u"SelectLang", 0x0409);
    EXPECT_EQ(find(), original) << "the default language is the driver folder's";
    // Only the 0411 folder was created, so 0412 has no copy to offer and the original path stays.
    setMachineDword(lang, u"SelectLang", 0x0412);
    EXPECT_EQ(find(), original) << "a language folder without the file";
    EXPECT_EQ(job::ReadDriverLanguage(u"VK-R2200", 4, &entries), 0u);
    // Two refusals with different codes: 13 when both key pointer and entries are null, 87 for a
    // 250-character name with both given.
    EXPECT_EQ(job::OpenDriverLangKey(u"VK-R2200", nullptr, 0, nullptr), 13);
    HKEY key = nullptr;
    EXPECT_EQ(job::OpenDriverLangKey(std::u16string(250, u'n').c_str(), &key, 0, &entries), 87);
    FreeLibrary(aid);
}

} // namespace
