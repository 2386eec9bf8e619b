// The driver preset client against the installed printer's own user interface module.
#include "pic_preset_client.h"

#include "carekit_loaded.h"

#include <set>

namespace {

class PresetClient : public CarekitLoaded {
protected:
    CUtContext& setup() {
        CUtContext& c = UtContext();
        EXPECT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 9, nullptr, 0), 0);
        return c;
    }
};

TEST_F(PresetClient, ListsTheRangeWithTheDriversTexts) {
    CPicPresetClient client(&setup());
    ASSERT_TRUE(client.Loaded());
    int count = -1;
    EXPECT_EQ(client.GetString(0), nullptr) << "no instance yet";
    EXPECT_EQ(client.GetRangeValues(&count), nullptr);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(client.CreateInstance(), 1);
    EXPECT_EQ(client.CreateInstance(), 1) << "the instance is kept";
    const int32_t* values = client.GetRangeValues(&count);
    ASSERT_NE(values, nullptr);
    ASSERT_GT(count, 0);
    EXPECT_LE(count, CPicPresetClient::kMaxValues);
    std::set<int32_t> distinct(values, values + count);
    EXPECT_EQ(int(distinct.size()), count);
    const WCHAR* text = client.GetString(values[0]);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(UtTextLength(text), 0);
    client.Unload();
    EXPECT_FALSE(client.Loaded());
    EXPECT_EQ(client.GetString(values[0]), nullptr);
    EXPECT_EQ(client.CreateInstance(), 0) << "nothing to create after unloading";
}

TEST_F(PresetClient, WithoutTheKeyTheFallbackModuleIsAsked) {
    ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", u"UIModuleI", nullptr,
                                           dataFile().c_str()));
    CUtContext& c = setup();
    CPicPresetClient missing(&c);
    EXPECT_FALSE(missing.Loaded()) << "no OXSET32.DLL in the system folder yet";
    const std::u16string fallback = str(c.Path(CUtContext::kSystemFolder)) + u"\\OXSET32.DLL";
    ASSERT_TRUE(CopyFileW((std::u16string(kFolder) + u"\\Printface.dll").c_str(), fallback.c_str(), FALSE));
    CPicPresetClient client(&c);
    ASSERT_TRUE(client.Loaded());
    EXPECT_EQ(client.CreateInstance(), 1);
}

TEST_F(PresetClient, AnEmptyContextLeavesItEmpty) {
    CPicPresetClient none(nullptr);
    EXPECT_FALSE(none.Loaded());
    EXPECT_EQ(none.CreateInstance(), 0);
    int count = 5;
    EXPECT_EQ(none.GetRangeValues(&count), nullptr);
    EXPECT_EQ(count, 0);
}

} // namespace
