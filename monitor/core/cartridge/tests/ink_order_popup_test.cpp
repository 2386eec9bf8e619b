/*
 * Drives the ink-order model against a simulated machine and compares its parsed levels, labels
 * and messages with known texts. The fixture loads three resource modules, and rebuild() turns a
 * fixed request plus a level text into a CInkOrderInfo, from which GetMainMessage then makes the
 * dialog's text. Values written by setValue() act as the driver's settings, so a test must write
 * them before it rebuilds. The message tests also set ShutOff themselves after the rebuild, since
 * rebuilding leaves it unknown.
 */
#include "ink_order_dialog.h"

#include "base_info.h"
#include "c_func_log.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const WCHAR* kIoUrlKey = u"Software\\Orvex\\VK-R2200 IO_URL";

HMODULE loadModule(const char* name) {
    return LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / name).string()).c_str());
}

std::string utf8(const CRefString& text) { return vkr::toUtf8(std::u16string(text.GetString())); }

class InkOrderModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        english = loadModule("WatchresE.so");
        order3 = loadModule("FakeInkOrderRes3.so");
        noOrder = loadModule("FakeInkOrderResNone.so");
        ASSERT_TRUE(english && order3 && noOrder);
        BaseInfo().m_printerName = u"Lab";
    }
    void TearDown() override {
        BaseInfo().Reset();
        FreeLibrary(english);
        FreeLibrary(order3);
        FreeLibrary(noOrder);
    }
    // Creates the key when it is missing. The size passed is in bytes and counts the closing zero,
    // so 149 characters make 300 bytes.
    void setValue(const WCHAR* name, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kIoUrlKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    // The fixed codes "01020304" and "01030405" give four positions: black, cyan, magenta, yellow.
    // A null module means the English one. The check is an EXPECT because a gtest ASSERT cannot be
    // used in a function that returns a value.
    CInkOrderInfo rebuild(int32_t type, const WCHAR* inkLeft, HMODULE module = nullptr) {
        const InkOrderExpInfo request{u"Lab", u"VK-R2200", u"USB001", u"VK-R2200", type, inkLeft,
                                      u"https://ink.example.com", u"T1", u"01020304", u"01030405"};
        CInkOrderInfo info;
        EXPECT_TRUE(info.ReBuildOrderInfo(module ? module : english, &request));
        return info;
    }
    vkr::testing::Machine machine;
    HMODULE english = nullptr;
    HMODULE order3 = nullptr;
    HMODULE noOrder = nullptr;
};

TEST_F(InkOrderModelTest, InkRemainTextGivesLevelsTwoCharactersAPosition) {
    struct Case {
        const WCHAR* text;
        std::vector<int> levels;
        int count;
    };
    // Pairs are hexadecimal: "1A" is 26. A character that is no hex digit counts as 0, so "G1" is
    // 1 and "1G" is 16, and a lone last character still makes a position. The letter pairs NA, WE
    // or RE, and CI give 255, 254 and 253 in either case. A fifth pair is dropped.
    const Case cases[] = {
        {u"1A05NA", {26, 5, 255, 0}, 3}, {u"1A0", {26, 0, 0, 0}, 2},     {u"na", {255, 0, 0, 0}, 1},
        {u"We", {254, 0, 0, 0}, 1},      {u"rE", {254, 0, 0, 0}, 1},     {u"ci", {253, 0, 0, 0}, 1},
        {u"G1", {1, 0, 0, 0}, 1},        {u"1G", {16, 0, 0, 0}, 1},      {u"ff00FF1011", {255, 0, 255, 16}, 4},
        {u"", {0, 0, 0, 0}, 0}};
    for (const Case& c : cases) {
        CInkOrderInfo info;
        // A leftover level must not survive: with the empty text the expected first level is 0,
        // not 77.
        info.inkQnt[0] = 77;
        info.SetInkRemain(c.text);
        EXPECT_EQ(std::vector<int>(info.inkQnt, info.inkQnt + 4), c.levels) << vkr::toUtf8(c.text);
        EXPECT_EQ(info.m_inkCount, c.count) << vkr::toUtf8(c.text);
        EXPECT_EQ(info.m_levelsPresent, c.count > 0) << vkr::toUtf8(c.text);
    }
}

TEST_F(InkOrderModelTest, CodesAreTwoDecimalDigitsAPosition) {
    CInkOrderInfo info;
    info.SetInkCode(u"0103040599");
    // Read as decimal, unlike the levels. The fifth pair, 99, is dropped, and positions the text
    // does not reach become 0, as "1207" shows.
    EXPECT_EQ(std::vector<int>(info.inkCodes, info.inkCodes + 4), (std::vector<int>{1, 3, 4, 5}));
    info.SetNotifyCode(u"1207");
    EXPECT_EQ(std::vector<int>(info.m_notifyCodes, info.m_notifyCodes + 4), (std::vector<int>{12, 7, 0, 0}));
}

// A missing, empty or overlong value gives the defaults 20, 10, 5, 0. A short list repeats its
// last number, so "30,15" becomes 30, 15, 15, 15, and a fifth number is ignored.
TEST_F(InkOrderModelTest, BorderLineFromTheDriversKey) {
    auto borders = [] {
        int32_t b[4];
        ReadBorderLine(u"VK-R2200", b);
        return std::vector<int>(b, b + 4);
    };
    EXPECT_EQ(borders(), (std::vector<int>{20, 10, 5, 0}));
    setValue(u"BorderLine", u"");
    EXPECT_EQ(borders(), (std::vector<int>{20, 10, 5, 0}));
    setValue(u"BorderLine", u"30,15");
    EXPECT_EQ(borders(), (std::vector<int>{30, 15, 15, 15}));
    setValue(u"BorderLine", u"40,30,20,10,5");
    EXPECT_EQ(borders(), (std::vector<int>{40, 30, 20, 10}));
    // 300 bytes with the zero do not fit the 256 the value may take.
    setValue(u"BorderLine", u"30," + std::u16string(146, u'1'));
    EXPECT_EQ(borders(), (std::vector<int>{20, 10, 5, 0}));
}

TEST_F(InkOrderModelTest, LabelsFromTheCodesAndTheDriversReplacements) {
    {
        const CInkOrderInfo info = rebuild(kOrderMenu, u"");
        EXPECT_EQ(utf8(info.m_labels[0]), "Black");
        EXPECT_EQ(utf8(info.m_labels[3]), "Yellow");
        EXPECT_EQ(info.OrderType, kOrderMenu);
        EXPECT_EQ(info.ShutOff, kShutOffUnknown);
    }
    // Position 0 takes its label from "011" and its number from "111", position 1 from "012" and
    // "112", and so on. Here "111" and "012" are left out on purpose.
    setValue(u"011", u"Photo Black");
    setValue(u"112", u"PB-2");
    setValue(u"113", u"M-1");
    setValue(u"013", u"Deep Magenta");
    const CInkOrderInfo info = rebuild(kOrderMenu, u"");
    EXPECT_EQ(utf8(info.m_labels[0]), "Photo Black");
    EXPECT_EQ(utf8(info.m_numbers[0]), "");
    // A number without its replacement label is not used.
    EXPECT_EQ(utf8(info.m_labels[1]), "Cyan");
    EXPECT_EQ(utf8(info.m_numbers[1]), "");
    EXPECT_EQ(utf8(info.m_labels[2]), "Deep Magenta");
    EXPECT_EQ(utf8(info.m_numbers[2]), "M-1");
    // A position without a label ends the list.
    CInkOrderInfo unknown = rebuild(kOrderMenu, u"");
    // Code 99 has no label. FillLabels must also clear what the rebuild had put there, or "Cyan"
    // and "Deep Magenta" would remain behind the end of the list.
    unknown.SetInkCode(u"0199");
    unknown.FillLabels();
    EXPECT_EQ(utf8(unknown.m_labels[0]), "Photo Black");
    EXPECT_TRUE(unknown.m_labels[1].IsEmpty() && unknown.m_labels[2].IsEmpty());
}

TEST_F(InkOrderModelTest, NullArgumentsAreRefused) {
    const InkOrderExpInfo request{};
    CInkOrderInfo info;
    EXPECT_FALSE(info.ReBuildOrderInfo(nullptr, &request));
    EXPECT_FALSE(info.ReBuildOrderInfo(english, nullptr));
}

TEST_F(InkOrderModelTest, MainMessageByTypeShutOffAndArgumentOrder) {
    struct Case {
        int32_t type;
        int32_t shutOff;
        HMODULE* module;
        const WCHAR* levels;
        const char* message;
    };
    // Levels 0x00, 0x08, 0x0F, 0x64 (100): black, cyan, magenta, yellow.
    const Case cases[] = {
        {kOrderMenu, kShutOffEnable, &order3, u"00080F64", "[Buy|\r\nBlack\r\nCyan\r\nMagenta\r\n]"},
        {kOrderMenu, kShutOffDisable, &order3, u"00080F64", "{Buy}"},
        {5, kShutOffEnable, &order3, u"00080F64", "<\r\nBlack\r\nCyan\r\n|Buy|Later>"},
        {6, kShutOffDisable, &order3, u"00080F64", "#\r\nBlack\r\n|Buy|Later"},
        // The last border 0 lists only empty cartridges.
        {7, kShutOffEnable, &order3, u"00080F64", "(\r\nBlack\r\n|Buy)"},
        {7, kShutOffDisable, &order3, u"0A080F64", "=\r\n|Buy"},
        {4, kShutOffUnknown, &order3, u"00080F64", ""},
        {9, kShutOffEnable, &order3, u"00080F64", ""},
        {kOrderMenu, kShutOffEnable, &noOrder, u"00", ""},
        {kOrderMenu, kShutOffDisable, &english, u"", "Click Where to Buy to order ink for Lab."},
        {7, kShutOffDisable, &english, u"FF00",
         "Empty:\r\nCyan\r\nMagenta\r\nYellow\r\n Click Where to Buy to order ink for Lab."},
    };
    for (const Case& c : cases) {
        CInkOrderInfo info = rebuild(c.type, c.levels, *c.module);
        // Has to follow the rebuild, which leaves kShutOffUnknown; with that value type 4 gives no
        // message.
        info.ShutOff = c.shutOff;
        const BOOL numbers[4] = {};
        CRefString message;
        EXPECT_EQ(info.GetMainMessage(*c.module, numbers, message), *c.message != 0) << c.message;
        EXPECT_EQ(utf8(message), c.message);
    }
}

TEST_F(InkOrderModelTest, MainMessageShowsNumbersWhereTheTemplateHasTheirControls) {
    setValue(u"011", u"Photo Black");
    setValue(u"111", u"PB-2");
    setValue(u"012", u"Light Cyan");
    setValue(u"112", u"LC-1");
    CInkOrderInfo info = rebuild(kOrderMenu, u"0000", order3);
    info.ShutOff = kShutOffEnable;
    // Position 0 has a number but no control, so "PB-2" stays out. Positions 2 and 3 have a
    // control but no number, so their labels stand alone with no trailing space.
    const BOOL numbers[4] = {FALSE, TRUE, TRUE, TRUE};
    CRefString message;
    ASSERT_TRUE(info.GetMainMessage(order3, numbers, message));
    EXPECT_EQ(utf8(message), "[Buy|\r\nPhoto Black\r\nLight Cyan LC-1\r\nMagenta\r\nYellow\r\n]");
}

TEST_F(InkOrderModelTest, ConfiguredTextsAreFilledOnlyAtTheirMarkers) {
    setValue(u"Custom_BtnWhereToBuy", u"Shop");
    // Types 4, 6 and 5 use Custom_Msg20, Custom_Msg05 and Custom_Msg10. The first has the three
    // markers that fit (list, shop button, later button), and its "%%" comes out as one percent
    // sign.
    setValue(u"Custom_Msg20", u"%s: 100%% %s / %s");
    setValue(u"Custom_Msg05", u"%s %s %s %s %s");
    setValue(u"Custom_Msg10", u"%s %n");
    HKEY log = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &log,
                    nullptr);
    const DWORD on = 1;
    RegSetValueExW(log, u"log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(log);
    // The switch is read from the registry here, so the value must be written first. The log's
    // folders are made parent first because CreateDirectoryW creates one level at a time.
    ReadFuncLogSwitch();
    for (const WCHAR* folder : {u"C:\\ProgramData", u"C:\\ProgramData\\Orvex", u"C:\\ProgramData\\Orvex\\WLN3"})
        CreateDirectoryW(folder, nullptr);
    const BOOL numbers[4] = {};
    auto message = [&](int32_t type) {
        CInkOrderInfo info = rebuild(type, u"00646464", order3);
        info.ShutOff = kShutOffEnable;
        CRefString text;
        info.GetMainMessage(order3, numbers, text);
        return utf8(text);
    };
    EXPECT_EQ(message(4), "\r\nBlack\r\n: 100% Shop / Later");
    // More "%s" than arguments, or another conversion: the module's template instead.
    EXPECT_EQ(message(6), "<\r\nBlack\r\n|Shop|Later>");
    EXPECT_EQ(message(5), "<\r\nBlack\r\n|Shop|Later>");
    std::ifstream in(machine.path(u"C:\\ProgramData\\Orvex\\WLN3\\WLN3_V5_BS.LOG"), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // The log is UTF-16, so two bytes make one character.
    std::u16string wide(bytes.size() / 2, u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    const std::string text = vkr::toUtf8(wide);
    EXPECT_NE(text.find("Custom_Msg10 does not fit its arguments"), std::string::npos) << text;
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3");
    // Read again after the key is gone, so that the logging switched on here does not stay on for
    // later tests.
    ReadFuncLogSwitch();
}

TEST_F(InkOrderModelTest, TemplateFilling) {
    // The second argument is itself "%s": inserted text is copied as it is and not scanned for
    // markers again.
    const WCHAR* args[2] = {u"a", u"%s"};
    CRefString out;
    EXPECT_TRUE(FillMessageTemplate(u"x%sy%sz%%", args, 2, out));
    EXPECT_EQ(utf8(out), "xay%sz%");
    // Refused are three markers for two arguments, a lone percent sign, and string conversions
    // other than plain "%s".
    for (const WCHAR* bad : {u"%s%s%s", u"%d", u"%n", u"%", u"%S", u"%ls"})
        EXPECT_FALSE(FillMessageTemplate(bad, args, 2, out)) << vkr::toUtf8(bad);
}

} // namespace
