// Cancel puts the user data's barcode fonts and font replacements back as they stood, ids included.
#include "ucf_fixture.h"
#include "utility/barcode/barcode_records.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace barcode;

namespace {

constexpr const WCHAR* kFile = u"C:\\ProgramData\\Orvex\\user.ucf";

BarcodeFontEntry Font(const char16_t* name, int32_t type) {
    BarcodeWorkRecord work{};
    work.SymbolType = type;
    work.ModuleWidth = 3;
    work.QrModel = 2;
    work.QrVersion = 4;
    BarcodeFontEntry entry{};
    BuildBarcodeFontEntry(work, SymbolHeights{{180, 0, 240}}, &entry, type);
    std::memcpy(entry.name, name, std::char_traits<char16_t>::length(name) * sizeof(WCHAR));
    return entry;
}

FontReplacementEntry Replacement(const char16_t* trueType, int16_t target) {
    FontReplacementEntry entry{};
    entry.kind = 1;
    std::memcpy(entry.trueType, trueType, std::char_traits<char16_t>::length(trueType) * sizeof(WCHAR));
    std::memcpy(entry.replacement, u"BC", 2 * sizeof(WCHAR));
    entry.barcodeFontId = target;
    return entry;
}

std::vector<uint8_t> Bytes(CUcf& store) {
    std::vector<uint8_t> bytes;
    int total = 0;
    store.GetBarcodeFontTotal(&total);
    for (int i = 0; i < total; ++i) {
        BarcodeFontEntry entry{};
        store.GetBarcodeFontAt(WORD(i), &entry);
        const auto* p = reinterpret_cast<const uint8_t*>(&entry);
        bytes.insert(bytes.end(), p, p + sizeof entry);
    }
    for (WORD i = 0; i < store.ReplacementCount(); ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(store.FontReplacementAt(i));
        bytes.insert(bytes.end(), p, p + sizeof(FontReplacementEntry));
    }
    return bytes;
}

TEST(BarcodeCancel, DeletedEntriesComeBackWithTheirIds) {
    vkr::testing::Machine machine;
    std::filesystem::create_directories(machine.path(u"C:\\ProgramData\\Orvex"));
    TestUcf store(kFile);
    for (auto [name, type] : {std::pair{u"EAN", 2}, std::pair{u"QR", 258}, std::pair{u"C39", 4}}) {
        BarcodeFontEntry entry = Font(name, type);
        ASSERT_EQ(store.AddBarcodeFont(&entry, 0), 1);
    }
    // A gap in the ids: the restored list must keep 1024, 1026 and 1027, not renumber them.
    ASSERT_EQ(store.DeleteBarcodeFont(1025), 1);
    BarcodeFontEntry later = Font(u"DM", 264);
    ASSERT_EQ(store.AddBarcodeFont(&later, 0), 1);
    FontReplacementEntry arial = Replacement(u"Arial", 1026), times = Replacement(u"Times", 1024);
    ASSERT_EQ(store.AddFontReplacement(&arial, 0), 1);
    ASSERT_EQ(store.AddFontReplacement(&times, 0), 1);
    const std::vector<uint8_t> before = Bytes(store);

    const UserDataSnapshot snapshot = TakeUserDataSnapshot(store);
    ASSERT_TRUE(snapshot.barcodeFontsTaken);
    ASSERT_EQ(snapshot.barcodeFonts.size(), 3u);
    ASSERT_EQ(snapshot.replacements.size(), 2u);
    // What Delete does: the entry and the replacement that targets it.
    ASSERT_EQ(store.DeleteBarcodeFont(1026), 1);
    store.DeleteFontReplacement(1026, 1);
    BarcodeFontEntry added = Font(u"NEW", 257);
    ASSERT_EQ(store.AddBarcodeFont(&added, 0), 1);
    ASSERT_NE(Bytes(store), before);

    RestoreUserDataSnapshot(store, snapshot);
    EXPECT_EQ(Bytes(store), before);
    TestUcf reread(kFile);
    EXPECT_EQ(Bytes(reread), before); // saved, not only in memory
}

TEST(BarcodeCancel, EmptySnapshotEmptiesTheLists) {
    vkr::testing::Machine machine;
    std::filesystem::create_directories(machine.path(u"C:\\ProgramData\\Orvex"));
    TestUcf store(kFile);
    const UserDataSnapshot snapshot = TakeUserDataSnapshot(store);
    BarcodeFontEntry entry = Font(u"EAN", 2);
    ASSERT_EQ(store.AddBarcodeFont(&entry, 0), 1);
    RestoreUserDataSnapshot(store, snapshot);
    int total = -1;
    store.GetBarcodeFontTotal(&total);
    EXPECT_EQ(total, 0);
}

TEST(BarcodeCancel, UntakenListIsLeftAsItIs) {
    vkr::testing::Machine machine;
    std::filesystem::create_directories(machine.path(u"C:\\ProgramData\\Orvex"));
    TestUcf store(kFile);
    BarcodeFontEntry entry = Font(u"EAN", 2);
    ASSERT_EQ(store.AddBarcodeFont(&entry, 0), 1);
    UserDataSnapshot none;
    RestoreUserDataSnapshot(store, none);
    int total = 0;
    store.GetBarcodeFontTotal(&total);
    EXPECT_EQ(total, 1);
}

} // namespace
