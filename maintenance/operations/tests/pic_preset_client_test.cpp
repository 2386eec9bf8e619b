// The driver preset client against the installed printer's own user interface module.
#include "pic_preset_client.h"

#include "carekit_loaded.h"

#include <filesystem>
#include <set>

namespace {

// Runs CPicPresetClient through its life: loading the driver's module on construction, creating an
// instance, then reading range values and their texts. The module comes from the data file's
// UIModuleI key, or from a fallback in the system folder, so tests that need another module change
// the key before calling setup(). One test swaps in a scripted module, whose settings are set
// before the client call that depends on them.
class PresetClient : public CarekitLoaded {
protected:
    CUtContext& setup() {
        CUtContext& c = UtContext();
        // EXPECT, as gtest's ASSERT macros only compile in functions returning void.
        EXPECT_EQ(c.Setup(self, u"VK-R2200", nullptr, nullptr, nullptr, 9, nullptr, 0), 0);
        return c;
    }
};

TEST_F(PresetClient, ListsTheRangeWithTheDriversTexts) {
    CPicPresetClient client(&setup());
    ASSERT_TRUE(client.Loaded());
    // Starts at -1, so the 0 below proves the client writes the count even when it returns null.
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
    // The set drops duplicates, so equal sizes mean the values are distinct.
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
    // A null value deletes the key.
    ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", u"UIModuleI", nullptr,
                                           dataFile().c_str()));
    CUtContext& c = setup();
    CPicPresetClient missing(&c);
    EXPECT_FALSE(missing.Loaded()) << "no OXSET32.DLL in the system folder yet";
    const std::u16string fallback = str(c.Path(CUtContext::kSystemFolder)) + u"\\OXSET32.DLL";
    ASSERT_TRUE(CopyFileW((std::u16string(kFolder) + u"\\Printface.dll").c_str(), fallback.c_str(), FALSE));
    // Same context, no new Setup: the fallback is looked for when a client is constructed.
    CPicPresetClient client(&c);
    ASSERT_TRUE(client.Loaded());
    EXPECT_EQ(client.CreateInstance(), 1);
}

// A module whose range holds more values than the client keeps, and one of another model kind.
TEST_F(PresetClient, AtMostThirtyValuesAndOnlyModelKindsOneAndTwo) {
    const std::filesystem::path folder = m.root() / "c/Windows/System32/spool/drivers/x64/3";
    std::filesystem::copy_file(PRESET_DOUBLE, folder / "Presetdouble.dll",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", u"UIModuleI", u"Presetdouble.dll",
                                           dataFile().c_str()));
    CUtContext& c = setup();
    {
        CPicPresetClient client(&c);
        ASSERT_TRUE(client.Loaded());
        ASSERT_EQ(client.CreateInstance(), 1);
        int count = 0;
        const int32_t* values = client.GetRangeValues(&count);
        ASSERT_NE(values, nullptr);
        // The double has room for 96 entries and writes all 45, so the cut to 30 is the client's;
        // the last one kept is 100 + 29 = 129.
        EXPECT_EQ(count, 30) << "45 reported";
        EXPECT_EQ(values[0], 100);
        EXPECT_EQ(values[29], 129);
        EXPECT_EQ(str(client.GetString(values[29])), u"Medium 29");
    }
    // 0 and 3 lie just outside the accepted kinds. The double still creates its instance, so the
    // refusal comes from the kind in the printer record.
    for (const char* kind : {"0", "3"}) {
        m.setSetting("preset_kind", kind);
        CPicPresetClient client(&c);
        ASSERT_TRUE(client.Loaded());
        EXPECT_EQ(client.CreateInstance(), 0) << kind;
        EXPECT_FALSE(client.HasInstance());
        EXPECT_EQ(client.GetString(100), nullptr);
    }
    m.setSetting("preset_kind", "2");
    m.setSetting("preset_count", "0");
    CPicPresetClient client(&c);
    ASSERT_EQ(client.CreateInstance(), 1);
    int count = 7;
    // An empty range gives a non-null pointer, unlike a missing instance, which gives null.
    EXPECT_NE(client.GetRangeValues(&count), nullptr);
    EXPECT_EQ(count, 0) << "an empty range";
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
