#include "driver_fixture.h"
#include "ink_order.h"
#include "ink_order_dialog.h"

#include "base_info.h"
#include "driver_helper.h"
#include "resource_modules.h"

#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr const WCHAR* kIoUrlKey = u"software\\Orvex\\VK-R2200 IO_URL";
constexpr const WCHAR* kTarget = u"Software\\Orvex\\WLN3\\Target\\Ink Queue";

class InkOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        language = LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "WatchresE.so").string()).c_str());
        ASSERT_NE(language, nullptr);
        SetCurrentStringModule(language);
        BaseInfo().m_driverName = u"VK-R2200";
        BaseInfo().m_modelId = u"VK-R2200";
        vkr::robot::clearMessageBoxes();
    }
    void TearDown() override {
        BaseInfo().Reset();
        SetCurrentStringModule(nullptr);
        FreeLibrary(language);
    }
    void setValue(const WCHAR* name, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kIoUrlKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    std::string opened() {
        std::ifstream in(machine.root() / "log" / "shell.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void profile(const std::string& text) {
        const auto path = machine.root() / "profile.ini";
        std::ofstream(path) << text;
        BaseInfo().m_profilePath = vkr::toUtf16(path.string()).c_str();
    }
    vkr::testing::Machine machine;
    HMODULE language = nullptr;
};

// The pop-up's entry answers -1 when its dialog cannot be made (a module without its template) and
// Cancel without a module or order information; none of them shows anything.
TEST_F(InkOrderTest, ThePopUpsEntryAnswersWhyItShowedNothing) {
    const InkOrderExpInfo info{u"Ink Queue", u"VK-R2200", u"USB001", u"VK-R2200", kOrderMenu,
                               u"50", u"", u"", u"", u""};
    HMODULE other = LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "Wlninfo.so").string()).c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ExpInkOrderDoModal(other, &info), -1);
    FreeLibrary(other);
    EXPECT_EQ(ExpInkOrderDoModal(nullptr, &info), IDCANCEL);
    EXPECT_EQ(ExpInkOrderDoModal(language, nullptr), IDCANCEL);
    EXPECT_TRUE(vkr::robot::messageBoxes().empty());
}

TEST_F(InkOrderTest, BordersFromTheBorderLine) {
    {
        CInkOrder order;
        EXPECT_EQ(std::vector<int>(order.m_borderLine, order.m_borderLine + 4),
                  (std::vector<int>{20, 10, 5, 0}));
        EXPECT_FALSE(order.m_inkOrder);
    }
    setValue(u"BorderLine", u"30,15");
    CInkOrder order;
    EXPECT_EQ(std::vector<int>(order.m_borderLine, order.m_borderLine + 4),
              (std::vector<int>{30, 15, 15, 15}));
}

TEST_F(InkOrderTest, InitOrderLevelsWritesOnlyMissingLevels) {
    CInkOrder order;
    EXPECT_FALSE(order.InitOrderLevels(kTarget));
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, kTarget, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const DWORD seven = 7;
    RegSetValueExW(key, u"InkOrderLevel_2", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven),
                   sizeof seven);
    ASSERT_TRUE(order.InitOrderLevels(kTarget));
    for (auto [name, expected] : {std::pair{u"InkOrderLevel_1", 20u}, std::pair{u"InkOrderLevel_2", 7u},
                                  std::pair{u"InkOrderLevel_3", 20u}, std::pair{u"InkOrderLevel_4", 20u}}) {
        DWORD value = 0, size = sizeof value;
        ASSERT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(value, expected) << vkr::toUtf8(name);
    }
    RegCloseKey(key);
}

TEST_F(InkOrderTest, AddressesLongerThan129CharactersCountAsMissing) {
    CRefString out;
    EXPECT_FALSE(GetNewInkOrderURL(u"INK_OrderURL", u"VK-R2200", 2, out));
    const std::u16string base = u"https://ink.example.com/";
    setValue(u"INK_OrderURL", base + std::u16string(129 - base.size(), u'a'));
    EXPECT_TRUE(GetNewInkOrderURL(u"INK_OrderURL", u"VK-R2200", 2, out));
    EXPECT_EQ(out.GetLength(), 129);
    setValue(u"INK_OrderURL", base + std::u16string(130 - base.size(), u'a'));
    EXPECT_FALSE(GetNewInkOrderURL(u"INK_OrderURL", u"VK-R2200", 2, out));
    setValue(u"INK_IntroURL", u"https://ink.example.com/intro");
    ASSERT_TRUE(GetSmrtQuillaIntroURL(u"INK_OrderURL", u"VK-R2200", 2, out));
    EXPECT_EQ(std::u16string(out.GetString()), u"https://ink.example.com/intro");
}

TEST_F(InkOrderTest, BuyNowAsksAndOpensTheAddressWithItsSuffix) {
    setValue(u"INK_OrderURL", u"https://ink.example.com/order?m=VK-R2200");
    vkr::robot::answerNextMessageBox(IDCANCEL);
    OpenBuyNowURL(nullptr, u"&c=50");
    EXPECT_EQ(opened(), "");
    vkr::robot::answerNextMessageBox(IDOK);
    OpenBuyNowURL(nullptr, u"&c=50");
    EXPECT_NE(opened().find("open https://ink.example.com/order?m=VK-R2200&c=50"), std::string::npos)
        << opened();
    ASSERT_EQ(vkr::robot::messageBoxes().size(), 2u);
    EXPECT_EQ(vkr::robot::messageBoxes()[0].caption, u"Online Ink Purchase Utility");
}

TEST_F(InkOrderTest, BuyNowWithoutConfirmationWhenTheProfileSaysSo) {
    setValue(u"INK_OrderURL", u"HTTPS://ink.example.com/order");
    profile("[VK-R2200]\r\nBuyInkMsgDlg=0\r\n");
    OpenBuyNowURL(nullptr, nullptr);
    EXPECT_TRUE(vkr::robot::messageBoxes().empty());
    EXPECT_NE(opened().find("open HTTPS://ink.example.com/order"), std::string::npos) << opened();
}

// A language module with an address prefix puts it before the driver's address; the whole address
// must be one for the web.
TEST_F(InkOrderTest, BuyNowPutsTheLanguagesAddressPrefixFirst) {
    HMODULE prefixed = LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "FakeGuideRes.so").string()).c_str());
    ASSERT_NE(prefixed, nullptr);
    SetCurrentStringModule(prefixed);
    setValue(u"INK_OrderURL", u"ink.example.com/order");
    profile("[VK-R2200]\r\nBuyInkMsgDlg=0\r\n");
    OpenBuyNowURL(nullptr, u"&c=50");
    SetCurrentStringModule(language);
    FreeLibrary(prefixed);
    EXPECT_NE(opened().find("open https://ink.example.com/go?to=ink.example.com/order&c=50"), std::string::npos)
        << opened();
}

TEST_F(InkOrderTest, BuyNowOpensNothingButWebAddresses) {
    profile("[VK-R2200]\r\nBuyInkMsgDlg=0\r\n");
    OpenBuyNowURL(nullptr, u"&c=50"); // no address at all
    for (const char16_t* address : {u"calc.exe", u"file:///etc/passwd", u"\\\\server\\share\\run.exe"}) {
        setValue(u"INK_OrderURL", address);
        OpenBuyNowURL(nullptr, u"&c=50");
    }
    EXPECT_EQ(opened(), "");
}

} // namespace

namespace {

// A queue whose driver's setup script gives an ink tank type: ink ordering is on for its printer.
class InkTankTypeTest : public DriverScript {
protected:
    void TearDown() override { BaseInfo().Reset(); }
    void script(const char* tankType) {
        std::string text = "[Install]\r\nREGPATH=D,\"HKEY_LOCAL_MACHINE\\Software\\Orvex\\WLN3\\Driver\\VK-"
                           "R2200\\InkOrder\"\r\n";
        if (tankType)
            text += std::string("REGENTER=D,\"InkTankType\",\"") + tankType + "\"\r\n";
        write(u"\\Bdagent.dat", text);
    }
};

TEST_F(InkTankTypeTest, InkOrderingFollowsTheDriversTankType) {
    script(nullptr);
    CRefString type;
    EXPECT_FALSE(GetInkTankType(u"InkTankType", u"Label Queue", 1, type));
    EXPECT_FALSE(GetInkTankType(u"InkTankType", u"No such queue", 1, type));
    script("2");
    ASSERT_TRUE(GetInkTankType(u"InkTankType", u"Label Queue", 1, type));
    EXPECT_EQ(std::u16string(type.GetString()), u"2");
    BaseInfo().m_printerName = u"Label Queue";
    BaseInfo().m_driverName = u"VK-R2200";
    CInkOrder order;
    EXPECT_TRUE(order.m_inkOrder);
    order.SetDisableState(kTarget);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTarget, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 7, size = sizeof value;
    EXPECT_EQ(
        RegQueryValueExW(key, u"InkOrderDisable", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);
    RegCloseKey(key);
}

// A key the reader cannot open itself (here one in the registry view only the helper reads) is read
// through the driver helper once the helper is open: the addresses and the where-to-buy text.
TEST_F(InkTankTypeTest, TheIoUrlKeyIsReadThroughTheDriverHelper) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kIoUrlKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (auto [name, value] : {std::pair{u"INK_OrderURL", u"https://ink.example.com/helper"},
                               std::pair{u"Custom_BtnWhereToBuy", u"Where to Buy"}})
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       DWORD((std::char_traits<char16_t>::length(value) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    CRefString out;
    EXPECT_FALSE(GetNewInkOrderURL(u"INK_OrderURL", u"VK-R2200", 2, out));
    EXPECT_TRUE(CInkOrder::GetWhereToBuyButtonText(u"VK-R2200").IsEmpty());
    std::filesystem::copy_file(vkr::testing::outDir() / "DrvaidView.so", machine.path(folderText() + u"\\Drvaid.DLL"),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(OpenDriverHelper(1, u"Label Queue"), 1);
    EXPECT_TRUE(GetNewInkOrderURL(u"INK_OrderURL", u"VK-R2200", 2, out));
    EXPECT_EQ(text(out), u"https://ink.example.com/helper");
    EXPECT_EQ(text(CInkOrder::GetWhereToBuyButtonText(u"VK-R2200")), u"Where to Buy");
    CloseDriverHelper();
}

} // namespace
