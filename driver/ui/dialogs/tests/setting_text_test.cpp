// Setting labels and value texts against the installed English module, for the current settings and for
// a stored favourite.
#include "dialogs/setting_text.h"

#include "pages/tests/ui_fixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

class SettingText : public UiSettings {
protected:
    void SetUp() override {
        UiSettings::SetUp();
        bind();
        context = {resources, settings};
    }
public:
    template <typename T> void poke(size_t offset, T value) {
        std::memcpy(reinterpret_cast<BYTE*>(settings->GetDevMode()) + offset, &value, sizeof value);
    }
protected:
    // The value text, or "(none)" when the setting has none.
    std::u16string value(int id, int index = kCurrentSettings) {
        WCHAR buffer[260] = {};
        return FormatSettingValue(context, id, index, buffer, 260) ? std::u16string(buffer) : u"(none)";
    }
    // Stores the current settings as a favourite and answers its position.
    int StoreFavorite(const WCHAR* name, const WCHAR* comment) {
        FavoriteRecord record{};
        std::memcpy(&record.devMode, settings->GetDevMode(), sizeof record.devMode);
        DWORD id = 0;
        EXPECT_EQ(settings->AddFavorite(name, comment, &record, &id, 0), CUcf::kAddStored);
        return settings->FindFavoriteByName(name);
    }
    SettingTextContext context;
};

TEST_F(SettingText, TheTableHoldsEachIdOnceWithItsListFlag) {
    int rowsOutsideLists = 0;
    for (int i = 0; i < kSettingTextRowCount; ++i) {
        for (int j = i + 1; j < kSettingTextRowCount; ++j)
            EXPECT_NE(SettingTextTable[i].id, SettingTextTable[j].id) << i << " " << j;
        rowsOutsideLists += SettingTextTable[i].listFlag == 0;
        WCHAR label[260] = {};
        int flag = -1;
        EXPECT_NE(GetSettingLabel(context, SettingTextTable[i].id, label, 260, &flag), 0) << SettingTextTable[i].id;
    }
    EXPECT_EQ(rowsOutsideLists, 3);
}

TEST_F(SettingText, LabelsAndHeadings) {
    struct Case {
        int id;
        int result;
        const char16_t* label;
        int flag;
    };
    const Case cases[] = {
        {1000, 1, u"<General>", 1}, {1001, 1, u"<Options>", 1},          {0, 1, u"Name", 0},
        {2, 1, u"Creation Date and Time", 0}, {61, 1, u"Borderless Printing", 1}, {24, 0, u"", -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        WCHAR label[260] = {};
        int flag = -7;
        EXPECT_EQ(GetSettingLabel(context, c.id, label, 260, &flag) != 0, c.result != 0);
        EXPECT_EQ(std::u16string(label), c.label);
        EXPECT_EQ(flag, c.flag);
    }
    // A short buffer cuts the bracketed heading.
    WCHAR shortLabel[5] = {};
    EXPECT_NE(GetSettingLabel(context, 1000, shortLabel, 5, nullptr), 0);
    EXPECT_EQ(std::u16string(shortLabel), u"<Gen");
    EXPECT_EQ(GetSettingLabel(context, 1000, nullptr, 5, nullptr), 0);
    for (int index : {kCurrentSettings, 0, 50}) {
        EXPECT_EQ(value(1000, index), u"");
        EXPECT_EQ(value(1001, index), u"");
    }
}

TEST_F(SettingText, CurrentValues) {
    struct Case {
        const char* what;
        std::function<void(SettingText&)> set;
        int id;
        const char16_t* text;
    };
    const Case cases[] = {
        {"mm width", [](SettingText& t) { t.poke<int32_t>(9812, 1), t.poke<int32_t>(836, 2100); }, 58, u"210.0 mm"},
        {"inch width", [](SettingText& t) { t.poke<int32_t>(9812, 0), t.poke<int32_t>(836, 2100); }, 58, u"8.27 inch"},
        {"signed inch", [](SettingText& t) { t.poke<int32_t>(9812, 0), t.poke<int32_t>(1092, -2100); }, 49,
         u"-8.27 inch"},
        {"signed mm", [](SettingText& t) { t.poke<int32_t>(9812, 1), t.poke<int32_t>(1088, -15); }, 50, u"-1.5 mm"},
        {"no reduction", [](SettingText& t) { t.poke<int32_t>(956, 0), t.poke<uint16_t>(960, 75); }, 34, u"(none)"},
        {"reduced scale", [](SettingText& t) { t.poke<int32_t>(956, 0x8), t.poke<uint16_t>(960, 75); }, 34, u"75%"},
        {"width before reduction off", [](SettingText& t) { t.poke<int32_t>(956, 0x4); }, 47, u"(none)"},
        {"platen default", [](SettingText& t) { t.poke<int32_t>(1104, 0); }, 53, u"Default"},
        {"platen 55", [](SettingText& t) { t.poke<int32_t>(1104, 1), t.poke<int32_t>(1108, 55); }, 53, u"Unknown"},
        {"platen 65", [](SettingText& t) { t.poke<int32_t>(1104, 1), t.poke<int32_t>(1108, 65); }, 53, u"Level 5"},
        {"platen 90", [](SettingText& t) { t.poke<int32_t>(1104, 1), t.poke<int32_t>(1108, 90); }, 53, u"Level 10"},
        {"brightness 5",
         [](SettingText& t) { t.poke<uint16_t>(344, 0), t.poke<int8_t>(426, 1), t.poke<int8_t>(424, 5); }, 45,
         u"Level 2"},
        {"brightness -2",
         [](SettingText& t) { t.poke<uint16_t>(344, 0), t.poke<int8_t>(426, 1), t.poke<int8_t>(424, -2); }, 45,
         u"Level -2"},
        {"brightness without controls", [](SettingText& t) { t.poke<uint16_t>(344, 0), t.poke<int8_t>(426, 0); },
         45, u"Off"},
        {"ink profile 70",
         [](SettingText& t) { t.poke<uint16_t>(344, 0), t.poke<int8_t>(426, 1), t.poke<int32_t>(18824, 70); }, 55,
         u"Level -6"},
        {"ink profile 72",
         [](SettingText& t) { t.poke<uint16_t>(344, 0), t.poke<int8_t>(426, 1), t.poke<int32_t>(18828, 72); }, 56,
         u"Unknown"},
        {"preset ICM", [](SettingText& t) { t.poke<uint16_t>(344, 1); }, 13, u"ICM"},
        {"preset 3", [](SettingText& t) { t.poke<uint16_t>(344, 3); }, 13, u"(none)"},
        {"every page", [](SettingText& t) { t.poke<int32_t>(488, 0x11); }, 42, u"Auto Cut(After Every Page)"},
        {"peel off", [](SettingText& t) { t.poke<int32_t>(488, 0x180); }, 42, u"No Auto Cut(Feed To Peel Off Position)"},
        {"stop", [](SettingText& t) { t.poke<int32_t>(488, 0); }, 42, u"No Auto Cut(Stop at the Print End Position)"},
        {"interval", [](SettingText& t) { t.poke<int32_t>(488, 0x41), t.poke<int16_t>(1082, 7); }, 43, u"7"},
        {"interval without count", [](SettingText& t) { t.poke<int32_t>(488, 0x1), t.poke<int16_t>(1082, 7); }, 43,
         u"(none)"},
        {"notification 3", [](SettingText& t) { t.poke<uint8_t>(1084, 3); }, 44, u"(none)"},
        {"copies", [](SettingText& t) { t.poke<int16_t>(86, -3); }, 30, u"-3"},
        {"landscape", [](SettingText& t) { t.poke<int16_t>(76, 2); }, 23, u"Landscape"},
        {"collate", [](SettingText& t) { t.poke<int16_t>(100, 1); }, 31, u"On"},
        {"reverse", [](SettingText& t) { t.poke<int32_t>(472, 0x100); }, 32, u"Off"},
        {"rotate", [](SettingText& t) { t.poke<int32_t>(472, 0x100); }, 28, u"On"},
        {"borderless", [](SettingText& t) { t.poke<int32_t>(952, 0x2); }, 61, u"On"},
        {"media form", [](SettingText& t) { t.poke<uint16_t>(776, 3), t.poke<int16_t>(78, 9); }, 60,
         u"Continuous Label"},
        {"A4", [](SettingText& t) { t.poke<int16_t>(78, 9); }, 22, u"A4"},
        {"custom", [](SettingText& t) { t.poke<int16_t>(78, 256); }, 22, u"Custom Size"},
        {"no user media", [](SettingText& t) { t.poke<int16_t>(78, 3999); }, 22, u"(none)"},
        {"output media off", [](SettingText& t) { t.poke<int32_t>(956, 0), t.poke<uint16_t>(846, 9); }, 33, u"(none)"},
        {"output media", [](SettingText& t) { t.poke<int32_t>(956, 0x2), t.poke<uint16_t>(846, 9); }, 33, u"A4"},
        {"name of current", [](SettingText&) {}, 0, u"(none)"},
        {"stamp of current", [](SettingText&) {}, 2, u"(none)"},
        {"no row", [](SettingText&) {}, 24, u"(none)"},
    };
    const std::vector<BYTE> original(reinterpret_cast<const BYTE*>(settings->GetDevMode()),
                                     reinterpret_cast<const BYTE*>(settings->GetDevMode()) + kDevModeSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(settings->GetDevMode(), original.data(), kDevModeSize);
        c.set(*this);
        EXPECT_EQ(value(c.id), c.text);
    }
}

TEST_F(SettingText, GammaFollowsTheOfferedValues) {
    // Colour without the print mode's gamma adjustment has no gamma to show.
    int mode = -1, kind = -1, colorMode = -1;
    ASSERT_TRUE(settings->GetMediaSelection(&mode, &kind, nullptr, &colorMode, nullptr, 0, 0));
    ASSERT_EQ(kind, 1);
    ASSERT_FALSE(settings->TestPrintModeSubFlag(WORD(mode), 1, colorMode));
    EXPECT_EQ(value(14), u"(none)");
    poke<int16_t>(340, 0);
    for (int g : {220, 180}) {
        poke<uint16_t>(350, uint16_t(g));
        EXPECT_EQ(value(14), g == 220 ? u"2.2" : u"1.8");
    }
    struct Case {
        int hundredths;
        const char16_t* text;
    };
    for (const Case& c : {Case{220, u"2.2"}, {180, u"1.8"}, {205, u"2.05"}, {200, u"2.0"}, {215, u"2.15"}}) {
        WCHAR text[16] = {};
        FormatGammaNumber(c.hundredths, text, 16);
        EXPECT_EQ(std::u16string(text), c.text) << c.hundredths;
    }
}

TEST_F(SettingText, FavouritesReadTheirOwnDevModeInTheCurrentUnit) {
    poke<int32_t>(9812, 1);
    poke<int32_t>(836, 2100);
    poke<int16_t>(86, 4);
    poke<int32_t>(472, 0x100);
    const int n = StoreFavorite(u"Shipping", u"big boxes");
    ASSERT_GE(n, 0);
    poke<int32_t>(9812, 0);
    poke<int16_t>(86, 1);
    poke<int32_t>(472, 0);
    EXPECT_EQ(value(0, n), u"Shipping");
    EXPECT_EQ(value(1, n), u"big boxes");
    EXPECT_EQ(value(30, n), u"4");
    EXPECT_EQ(value(28, n), u"On");
    EXPECT_EQ(value(58, n), u"8.27 inch");
    EXPECT_EQ(value(30), u"1");

    SYSTEMTIME stamp{};
    ASSERT_TRUE(settings->GetFavoriteStamp(WORD(n), &stamp, sizeof stamp));
    WCHAR date[80] = {}, time[80] = {};
    ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &stamp, nullptr, date, 80), 0);
    ASSERT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &stamp, nullptr, time, 80), 0);
    EXPECT_EQ(value(2, n), std::u16string(date) + u" " + time);

    // An index with no favourite: no value, except the flag rows, which read "not set".
    const int missing = n + 100;
    for (int id : {0, 1, 2, 22, 30, 58, 60, 14, 23})
        EXPECT_EQ(value(id, missing), u"(none)") << id;
    for (int id : {8, 28, 32, 61})
        EXPECT_EQ(value(id, missing), u"Off") << id;
}

TEST_F(SettingText, WithoutResourceModulesOnlyFreeTextRemains) {
    context.resources = nullptr;
    poke<int32_t>(9812, 1);
    poke<int32_t>(836, 2100);
    poke<int16_t>(86, 2);
    WCHAR label[260] = {};
    EXPECT_EQ(GetSettingLabel(context, 0, label, 260, nullptr), 0);
    EXPECT_EQ(value(30), u"2");
    EXPECT_EQ(value(58), u"210.0");
    EXPECT_EQ(value(23), u"(none)");
    EXPECT_EQ(value(22), u"(none)");
    // Text longer than the buffer is cut.
    WCHAR shortText[4] = {};
    context.resources = resources;
    ASSERT_NE(FormatSettingValue(context, 58, kCurrentSettings, shortText, 4), 0);
    EXPECT_EQ(std::u16string(shortText), u"210");
}

TEST_F(SettingText, TheComparisonListsBothSidesInTableOrder) {
    poke<int32_t>(9812, 1);
    poke<int16_t>(86, 3);
    poke<int32_t>(956, 0);
    const int n = StoreFavorite(u"Reduced", u"");
    ASSERT_GE(n, 0);
    // Only the favourite reduces to another medium: its scale has no current counterpart.
    std::vector<BYTE> stored(kDevModeSize);
    ASSERT_TRUE(settings->GetFavoriteDevMode(WORD(n), stored.data(), kDevModeSize));
    const int32_t reduced = 0x2;
    const uint16_t scale = 80;
    std::memcpy(stored.data() + 956, &reduced, 4);
    std::memcpy(stored.data() + 960, &scale, 2);
    ASSERT_TRUE(settings->SetFavoriteDevMode(WORD(n), stored.data(), kDevModeSize));
    poke<int16_t>(86, 5);

    const auto rows = BuildSettingComparison(context, n);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().id, 1000);
    EXPECT_EQ(rows.front().label, u"<General>");
    EXPECT_EQ(rows.front().current, u"");
    int previous = -1;
    auto find = [&](int id) -> const SettingComparisonRow* {
        for (const auto& r : rows)
            if (r.id == id)
                return &r;
        return nullptr;
    };
    for (const auto& r : rows) {
        int position = 0;
        while (SettingTextTable[position].id != r.id)
            ++position;
        EXPECT_GT(position, previous) << r.id;
        previous = position;
        EXPECT_NE(SettingTextTable[position].listFlag, 0);
    }
    ASSERT_NE(find(30), nullptr);
    EXPECT_EQ(find(30)->label, u" Number of Prints");
    EXPECT_EQ(find(30)->current, u"5");
    EXPECT_EQ(find(30)->saved, u"3");
    ASSERT_NE(find(34), nullptr);
    EXPECT_EQ(find(34)->current, u"-");
    EXPECT_EQ(find(34)->saved, u"80%");
    // Neither side reduces the cut interval: the row is left out.
    EXPECT_EQ(find(43), nullptr);
    // No favourite: every setting with a current value shows "-" beside it.
    for (const auto& r : BuildSettingComparison(context, -1))
        if (r.id < 1000) {
            EXPECT_EQ(r.saved, u"-") << r.id;
        }
}

} // namespace
