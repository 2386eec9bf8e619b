// The colour profiles of the machine's colour folder, as vkctl installs the package's profiles.
#include "c_data.h"

#include "icc_profile_tags.h"
#include "settings_fixture.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Checks how the settings object lists the colour folder, chooses the default printer profile,
// shortens long names and resolves the source and printer profiles by ICM mode; a separate test
// feeds byte arrays to the readers of single profile tags. Files are put into the folder before
// fresh() makes the object, except in the empty-folder test, which adds one later to see that an
// empty list is read again. Settings are then changed through GetDevMode() and the answers read
// back by index, name or slot.
class ColorProfiles : public InstalledPrinter {
protected:
    std::filesystem::path colorFolder() const {
        return machine.path(u"C:\\Windows\\System32\\spool\\drivers\\color");
    }
    // No DEVMODE and no names are passed, so the tests reach the settings through GetDevMode() of
    // the new object.
    Settings fresh() { return Settings(CData::Create(nullptr, printer, nullptr, nullptr, 0)); }
    static std::u16string printerProfile(CData& s, int i) {
        WCHAR name[260] = {};
        s.GetPrinterProfileName(i, name, 260);
        return name;
    }
    // The default is the entry with flag 0x8 and without 0x10. The walk goes on after a hit so
    // that a second default is reported; -1 means none was found.
    static int defaultPrinterProfile(CData& s) {
        int found = -1;
        for (int i = 0; i < s.GetPrinterProfileCount(1); ++i)
            if (s.TestPrinterProfileFlags(i, 0x8) && !s.TestPrinterProfileFlags(i, 0x10)) {
                EXPECT_EQ(found, -1) << "two defaults";
                found = i;
            }
        return found;
    }
};

} // namespace

TEST_F(ColorProfiles, ListsFlagsAndTheDefaultPrinterProfile) {
    Settings s = fresh();
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->GetProfileCount(1), 5);
    ASSERT_GE(s->GetPrinterProfileCount(0), 3);
    const int srgb = s->FindSrgbProfile();
    EXPECT_EQ(s->TestProfileFlags(srgb, 0x106), 1);
    EXPECT_EQ(s->TestProfileFlags(s->FindAdobeRgbProfile(), 0x2), 1);
    const int def = defaultPrinterProfile(*s);
    ASSERT_GE(def, 0);
    EXPECT_EQ(printerProfile(*s, def), u"VKR22RGB.icc");
    EXPECT_EQ(s->TestPrinterProfileFlags(def, 0x4C9), 1);
    const int matte = s->FindPrinterProfileIndex(u"VKR22MAT.icc");
    EXPECT_EQ(s->TestPrinterProfileFlags(matte, 0x19), 1);
    // The media profile of media type 3 is the gloss profile; another media takes the default.
    WCHAR name[260] = {};
    s->GetDevMode()->pvMediaTypeId = 3;
    EXPECT_EQ(s->GetMediaProfileName(name, 1), 1);
    EXPECT_EQ(std::u16string(name), u"VKR22GLS.icc");
    s->GetDevMode()->pvMediaTypeId = 77;
    EXPECT_EQ(s->GetMediaProfileName(name, 1), 1);
    EXPECT_EQ(std::u16string(name), u"VKR22RGB.icc");
    EXPECT_EQ(s->GetDefaultProfileName(name), 1);
    EXPECT_EQ(std::u16string(name), u"sRGB Color Space Profile.icm");
    // The LUT version of the kind-1 printer profile; the application path of the default.
    s->GetDevMode()->pvIcmFlags = 8;
    s->SetProfileNameN(4, u"VKR22RGB.icc");
    // 99 is the answer when there is no profile to read, as the empty-folder test shows.
    EXPECT_NE(s->CheckIcmProfileVersion(), 99);
    DWORD size = 0;
    // Without a buffer the call just writes the size needed. It counts characters, two more than
    // the length of the path, so the string made from it has room for the closing zero.
    EXPECT_EQ(s->GetIcmProfilePath(nullptr, &size), 0);
    std::u16string path(size, u'\0');
    EXPECT_EQ(s->GetIcmProfilePath(path.data(), &size), 0);
    EXPECT_EQ(std::u16string(path.c_str()).size() + 2, size);
    DWORD small = 4;
    // Room for 4 characters is too little and answers 3, apart from the 2 that means no profile.
    EXPECT_EQ(s->GetIcmProfilePath(path.data(), &small), 3);
    // By name, in either letter case, the description of the entry of that name; an unknown name: nothing.
    WCHAR byIndex[260] = {}, byName[260] = {};
    ASSERT_EQ(s->GetPrinterProfileDescription(matte, byIndex, 260), 1);
    EXPECT_EQ(s->GetPrinterProfileDescriptionByName(u"vkr22mat.ICC", byName, 260), 1);
    EXPECT_EQ(std::u16string(byName), std::u16string(byIndex));
    ASSERT_EQ(s->GetProfileDescription(srgb, byIndex, 260), 1);
    WCHAR srgbName[260] = {};
    ASSERT_EQ(s->GetProfileName(srgb, srgbName, 260), 1);
    EXPECT_EQ(s->GetProfileDescriptionByName(srgbName, byName, 260), 1);
    EXPECT_EQ(std::u16string(byName), std::u16string(byIndex));
    // Copies the closing zero as well. Both failed lookups, the unknown name and the null one,
    // must leave this text in place.
    std::memcpy(byName, u"kept", sizeof u"kept");
    EXPECT_EQ(s->GetProfileDescriptionByName(u"missing.icc", byName, 260), 0);
    EXPECT_EQ(s->GetPrinterProfileDescriptionByName(nullptr, byName, 260), 0);
    EXPECT_EQ(std::u16string(byName), u"kept");
    // Out of range: nothing.
    EXPECT_EQ(s->TestProfileFlags(999, ~0u), 0);
    EXPECT_EQ(s->GetProfileName(-1, name, 260), 0);
}

TEST_F(ColorProfiles, AnEqualDateGoesToTheLaterProfile) {
    // A copy has the same content and so the same profile date, which leaves the list order to
    // decide.
    std::filesystem::copy_file(colorFolder() / "VKR22RGB.icc", colorFolder() / "VKR22RG2.icc");
    Settings s = fresh();
    ASSERT_NE(s, nullptr);
    int first = -1, second = -1;
    for (int i = 0; i < s->GetPrinterProfileCount(1); ++i) {
        const std::u16string n = printerProfile(*s, i);
        if (n == u"VKR22RGB.icc" || n == u"VKR22RG2.icc")
            (first < 0 ? first : second) = i;
    }
    ASSERT_GE(second, 0);
    EXPECT_EQ(defaultPrinterProfile(*s), second);
}

TEST_F(ColorProfiles, LongNamesAreKeptAsAliases) {
    std::filesystem::copy_file(colorFolder() / "VKR22RGB.icc", colorFolder() / "VKR22RGBX.icc");
    Settings s = fresh();
    ASSERT_NE(s, nullptr);
    // With 13 characters this name gets an alias of 8 that starts with QCFN, while the 12
    // characters of VKR22MAT.icc stay. Both conversions work in place, so the same buffer is input
    // and output.
    WCHAR name[260] = u"VKR22RGBX.icc";
    ASSERT_EQ(s->ProfileNameToStored(name), 1);
    EXPECT_EQ(std::u16string(name).substr(0, 4), u"QCFN");
    EXPECT_EQ(std::u16string(name).size(), 8u);
    ASSERT_EQ(s->StoredToProfileName(name), 1);
    EXPECT_EQ(std::u16string(name), u"VKR22RGBX.icc");
    // A short name stays as it is, both ways.
    WCHAR plain[260] = u"VKR22MAT.icc";
    ASSERT_EQ(s->ProfileNameToStored(plain), 1);
    EXPECT_EQ(std::u16string(plain), u"VKR22MAT.icc");
    // ICM mode 2: the kind-1 source profile is the source profile of all three kinds.
    s->GetDevMode()->pvIcmMode = 2;
    s->SetProfileName1(u"VKR22RGBX.icc");
    WCHAR got[3][260] = {};
    for (int n = 1; n <= 3; ++n) {
        // Each slot hands back the full name, not the alias.
        ASSERT_EQ(s->GetProfileNameN(n, got[n - 1]), 1);
        EXPECT_EQ(std::u16string(got[n - 1]), u"VKR22RGBX.icc");
    }
}

TEST_F(ColorProfiles, AnEmptyColorFolderAnswersNoneAndIsReadAgainLater) {
    const std::filesystem::path saved = machine.root() / "saved-color";
    std::filesystem::rename(colorFolder(), saved);
    // The rename took the folder itself away; it is made again so that the object meets an empty
    // folder and not a missing one.
    std::filesystem::create_directories(colorFolder());
    Settings s = fresh();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetProfileCount(1), 0);
    DWORD size = 260;
    WCHAR path[260] = {};
    EXPECT_EQ(s->GetIcmProfilePath(path, &size), 2);
    s->GetDevMode()->pvIcmFlags = 8;
    EXPECT_EQ(s->CheckIcmProfileVersion(), 99);
    std::filesystem::copy_file(saved / "VKR22RGB.icc", colorFolder() / "VKR22RGB.icc");
    // The same object finds the new file: a count of 0 is not kept as the final answer.
    EXPECT_EQ(s->GetProfileCount(1), 1);
}

// Damaged tags: a length, count or offset past the element makes the tag absent.
TEST(ProfileTags, LengthsCountsAndOffsetsStayInsideTheElement) {
    using Bytes = std::vector<uint8_t>;
    // A tag element starts with 8 bytes of type and reserved space. The readers are given zeros
    // there, so these tests depend on the fields behind them.
    const Bytes head(8, 0);
    auto with = [&](Bytes tail) {
        Bytes b = head;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    std::string text;
    // Numbers are stored with the high byte first: length 3, then three characters, 8 + 4 + 3 = 15
    // bytes in all.
    EXPECT_TRUE(icctags::ReadDescription(with({0, 0, 0, 3, 'a', 'b', 'c'}).data(), 15, &text));
    EXPECT_EQ(text, "abc");
    const Bytes longDesc = with({0, 0, 0, 4, 'a', 'b', 'c'});
    EXPECT_FALSE(icctags::ReadDescription(longDesc.data(), longDesc.size(), &text));
    // Adding the 12 bytes in front to this length in 32 bits would wrap to 11 and seem to fit the
    // element of 12 bytes.
    const Bytes hugeDesc = with({0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_FALSE(icctags::ReadDescription(hugeDesc.data(), hugeDesc.size(), &text));
    bool match = false;
    // Two names, each behind a 16-bit length: xyz with 3 and vk-r2200 with 8. The second matches
    // VK-R2200 although the letter case differs.
    const Bytes names = with({0, 2, 0, 3, 'x', 'y', 'z', 0, 8, 'v', 'k', '-', 'r', '2', '2', '0', '0'});
    EXPECT_TRUE(icctags::ReadDriverNames(names.data(), names.size(), "VK-R2200", &match));
    EXPECT_TRUE(match);
    const Bytes cutName = with({0, 1, 0, 9, 'V', 'K'});
    EXPECT_FALSE(icctags::ReadDriverNames(cutName.data(), cutName.size(), "VK", &match));
    // A length of 0 ends the list before the count of 5 is reached. That is a valid tag without a
    // match, so the call succeeds and must set match to false itself.
    const Bytes ended = with({0, 5, 0, 0});
    EXPECT_TRUE(icctags::ReadDriverNames(ended.data(), ended.size(), "VK", &match));
    EXPECT_FALSE(match);
    int32_t ids[icctags::kMediaIdCapacity] = {};
    int count = 0;
    const Bytes media = with({0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4});
    EXPECT_TRUE(icctags::ReadMediaIds(media.data(), media.size(), ids, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ids[1], 4);
    // Read as a count, 0x40000001 times 4 bytes wraps to 4 in 32 bits, which would look like a
    // list of one.
    const Bytes farOffset = with({0x40, 0, 0, 1});
    EXPECT_FALSE(icctags::ReadMediaIds(farOffset.data(), farOffset.size(), ids, &count));
    // Three ids are announced and one follows.
    const Bytes shortList = with({0, 0, 0, 3, 0, 0, 0, 3});
    EXPECT_FALSE(icctags::ReadMediaIds(shortList.data(), shortList.size(), ids, &count));
    int version = 0;
    EXPECT_FALSE(icctags::ReadLutVersion(head.data(), head.size(), &version));
}

TEST_F(ColorProfiles, IcmModeTwoTakesOneSourceAndTheMediaProfileForAllKinds) {
    Settings s = fresh();
    ASSERT_NE(s, nullptr);
    DriverDevMode& d = *s->GetDevMode();
    d.pvMediaTypeId = 3;
    ASSERT_EQ(s->SetIcmMode2(0), 1);
    // The mode is set already, so the second call reports no change.
    EXPECT_EQ(s->SetIcmMode2(0), 0);
    EXPECT_EQ(d.pvIcmMode, 2u);
    EXPECT_EQ(d.dmPublic.dmICMMethod, 3u);
    EXPECT_EQ(d.pvIcmFlags & (8u | 16u | 32u), 8u | 16u | 32u);
    WCHAR name[260] = {};
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(s->GetProfileNameN(n, name), 1) << n;
        EXPECT_EQ(std::u16string(name), u"sRGB Color Space Profile.icm");
    }
    // Slots 4 to 6 are the printer side of the three kinds; media type 3 gives them the gloss
    // profile.
    for (int n = 4; n <= 6; ++n) {
        ASSERT_EQ(s->GetProfileNameN(n, name), 1) << n;
        EXPECT_EQ(std::u16string(name), u"VKR22GLS.icc");
    }
    EXPECT_EQ(d.pvIcmFlags & (64u | 128u | 256u), 64u | 128u | 256u);
    EXPECT_EQ(s->IsProfileSelectionBroken(), 0);
    EXPECT_EQ(s->HasMediaOrPlainPrinterProfile(), 1);
    EXPECT_EQ(s->GetKind1Intent(), d.pvIntent752);
    // Eight characters and the zero, 18 bytes, written past the setters. No profile of that name
    // is in the folder, so the selection counts as broken.
    std::memcpy(d.pvProfileName5, u"GONE.icc", 18);
    EXPECT_EQ(s->IsProfileSelectionBroken(), 1);
    DWORD size = 0;
    // Success is 1 here, unlike GetIcmProfilePath, where it is 0.
    EXPECT_EQ(s->GetMediaProfilePath(3, nullptr, &size), 1);
    EXPECT_GT(size, 12u);
    s->ResetIcm();
    EXPECT_EQ(d.pvIcmMode, 0u);
    EXPECT_EQ(s->GetProfileNameN(1, name), 0);
}

TEST_F(ColorProfiles, FavoriteProfileNamesAreStoredShort) {
    std::filesystem::copy_file(colorFolder() / "VKR22RGB.icc", colorFolder() / "VKR22RGBX.icc");
    Settings s = fresh();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetProfileCount(1) > 0, true);
    const int position = s->FindFavoriteByName(u"Default Settings");
    ASSERT_GE(position, 0);
    const WORD f = static_cast<WORD>(position);
    ASSERT_EQ(s->SetFavoriteKindProfile(f, 1, u"VKR22RGBX.icc"), 1);
    // Kind 1 is kept in name slot 4, as the alias of the 13-character name. GetFavoriteProfileName
    // takes the slot number and turns the alias back.
    EXPECT_EQ(std::u16string(s->FavoriteAt(f)->devMode.pvProfileName4).substr(0, 4), u"QCFN");
    EXPECT_EQ(s->FavoriteAt(f)->devMode.pvIntent752, 2u);
    WCHAR name[260] = {};
    ASSERT_EQ(s->GetFavoriteProfileName(f, 4, name), 1);
    EXPECT_EQ(std::u16string(name), u"VKR22RGBX.icc");
    // The slots used are 1 to 6, so 7 has no name.
    EXPECT_EQ(s->GetFavoriteProfileName(f, 7, name), 0);
}
