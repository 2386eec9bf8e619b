// The resource holder against the installed language, common and print-ticket modules and against
// module keys pointed elsewhere: the language choice, the fallbacks, transparent colours and strings.
#include "ui_fixture.h"

namespace {

class ResourceHolder : public UiModules {
protected:
    void SetUp() override {
        UiModules::SetUp();
        installModule("Pagetest");
        installModule("Masktest8");
    }
    static std::u16string fileOf(const WCHAR* path) {
        std::u16string p = path ? path : u"";
        return p.substr(p.rfind(u'\\') + 1);
    }
};

TEST_F(ResourceHolder, TheLanguageModuleFollowsTheUsersLanguage) {
    struct Case {
        const char* userLanguage;
        const char16_t* first;  // UIRESModuleI64
        const char16_t* second; // UIRES2ModuleI64, null: missing
        const char16_t* chosen;
    };
    const Case cases[] = {
        {"0x0411", u"UitextE.dll", u"UitextJ.dll", u"UitextJ.dll"}, // no match: the second key first
        {"0x0409", u"UitextE.dll", u"UitextJ.dll", u"UitextE.dll"}, // a match: the first key first
        {"0x0411", u"UitextE.dll", nullptr, u"UitextE.dll"},        // no match, no second: the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.userLanguage) + " " + vkr::toUtf8(c.chosen));
        machine.setSetting("langid", c.userLanguage);
        setKey(u"UIRESModuleI64", c.first);
        setKey(u"UIRES2ModuleI64", c.second);
        COXRes res(printerName.c_str(), driverName.c_str(), printer);
        ASSERT_NE(res.LanguageModule(), nullptr);
        EXPECT_EQ(fileOf(res.Language()->Path()), c.chosen);
    }
}

TEST_F(ResourceHolder, MissingModulesFallBackToTheLanguageModule) {
    machine.setSetting("langid", "0x0411");
    setKey(u"UIRESModuleCommon64", nullptr);
    setKey(u"UIRESPTModuleI64", nullptr);
    setKey(u"UIRES2PTModuleI64", nullptr);
    {
        COXRes res(printerName.c_str(), driverName.c_str(), printer);
        EXPECT_EQ(fileOf(res.Common()->Path()), u"UitextJ.dll");
        EXPECT_EQ(fileOf(res.PrintTicket()->Path()), u"UitextJ.dll");
        EXPECT_EQ(std::u16string(res.DriverName()), driverName);
    }
    // No printer handle: the holder opens the printer by name.
    COXRes byName(printerName.c_str(), driverName.c_str(), nullptr);
    EXPECT_NE(byName.LanguageModule(), nullptr);
    COXRes unknown(u"No Such Printer", driverName.c_str(), nullptr);
    EXPECT_EQ(unknown.LanguageModule(), nullptr);
    EXPECT_EQ(unknown.GetMaskColor(3100), 0x808000u);
    EXPECT_EQ(unknown.LoadBitmapW(2362), nullptr);
    EXPECT_EQ(unknown.DialogBoxParamW(6380, nullptr, nullptr, 0), -1);
    COXRes unnamed(nullptr, driverName.c_str(), printer);
    EXPECT_EQ(unnamed.Language(), nullptr);
    EXPECT_EQ(std::u16string(unnamed.PrinterName()), u"");
}

TEST_F(ResourceHolder, MaskColoursFollowTheBitmapsDepth) {
    struct Case {
        const char16_t* common;
        int id;
        COLORREF mask;
    };
    const Case cases[] = {
        {u"Masktest8.dll", 3100, 0x808000}, // in the table, 8 bits
        {u"Pagetest.dll", 3100, 0xC6C3C6},  // in the table, 24 bits
        {u"Pagetest.dll", 1, 0x808000},     // not in the table
        {u"Pagetest.dll", 3101, 0x808000},  // in the table, no such bitmap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.common) + " " + std::to_string(c.id));
        setKey(u"UIRESModuleCommon64", c.common);
        COXRes res(printerName.c_str(), driverName.c_str(), printer);
        EXPECT_EQ(res.GetMaskColor(c.id), c.mask);
    }
    setKey(u"UIRESModuleCommon64", u"Pagetest.dll");
    COXRes res(printerName.c_str(), driverName.c_str(), printer);
    EXPECT_EQ(res.Common()->GetBitmapColorBits(3100), 24);
    EXPECT_EQ(res.Common()->GetBitmapColorBits(2362), 0);
    HBITMAP mark = res.LoadBitmapW(3100);
    ASSERT_NE(mark, nullptr);
    BITMAP info{};
    ASSERT_TRUE(GetObjectW(mark, sizeof info, &info));
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(info.bmHeight, 12);
    DeleteObject(mark);
}

TEST_F(ResourceHolder, PrintTicketStringsComeFromTheirOwnModule) {
    machine.setSetting("langid", "0x0409"); // no match with the Japanese first module: PtresE
    COXRes res(printerName.c_str(), driverName.c_str(), printer);
    EXPECT_EQ(fileOf(res.PrintTicket()->Path()), u"PtresE.dll");
    struct Case {
        int kind;
        const char16_t* orientation; // LoadPrintTicketString
        const char16_t* collate;     // LoadPrintTicketString2
    };
    const Case cases[] = {
        {-1, u"Orientation", u"Collate"}, {0, nullptr, u"Uncollated"},       {1, u"Portrait", u"Collated"},
        {2, u"Landscape", nullptr},       {3, u"Rotated Portrait", nullptr}, {4, u"Rotated Landscape", nullptr},
        {5, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        WCHAR text[260] = {};
        const int n = res.LoadPrintTicketString(c.kind, text);
        EXPECT_EQ(n, c.orientation ? int(std::u16string(c.orientation).size()) : 0);
        if (c.orientation) {
            EXPECT_EQ(std::u16string(text), c.orientation);
        }
        text[0] = 0;
        EXPECT_EQ(res.LoadPrintTicketString2(c.kind, text) > 0, c.collate != nullptr);
        if (c.collate) {
            EXPECT_EQ(std::u16string(text), c.collate);
        }
    }
    // String 1 of the language module is a paper's name, not a print-ticket text.
    WCHAR paper[260] = {};
    ASSERT_GT(LoadStringW(res.LanguageModule(), 1, paper, 260), 0);
    EXPECT_NE(std::u16string(paper), u"Collate");
}

} // namespace
