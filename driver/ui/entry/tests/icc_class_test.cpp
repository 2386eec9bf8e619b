// The colour profile class of a job handle over profiles made with LittleCMS: one with the driver tag
// "drvn", one with both private tags, one with neither and a file that is no profile.
#include "entry/icc_tags.h"
#include "entry/mirel_info.h"

#include "c_data.h"
#include "driver_dev_mode.h"
#include "installed_printer.h"

#include <lcms2.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr cmsTagSignature kDriverTag = cmsTagSignature(0x6472766E),
                          kExcludedTag = cmsTagSignature(0x6D646561);

class ProfileClass : public InstalledPrinter {
protected:
    // A profile in the machine's colour folder with the private tags asked for; its Windows path.
    std::u16string profile(const char* name, bool driverTag, bool excluded) {
        WCHAR path[520] = {};
        const std::u16string wide(name, name + std::char_traits<char>::length(name));
        EXPECT_TRUE(ColorDirectoryPath(wide.c_str(), path, 520));
        cmsHPROFILE h = cmsCreate_sRGBProfile();
        // Private tags as the package's own profiles carry them: signature, reserved word, payload.
        const uint8_t names[20] = {'d', 'r', 'v', 'n', 0,   0,   0,   0,   0,   1,
                                   0,   8,   'V', 'K', '-', 'R', '2', '2', '0', '0'};
        const uint8_t media[16] = {'m', 'd', 'e', 'a', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
        if (driverTag)
            cmsWriteRawTag(h, kDriverTag, names, sizeof names);
        if (excluded)
            cmsWriteRawTag(h, kExcludedTag, media, sizeof media);
        const std::string host = machine.path(path).string();
        EXPECT_TRUE(cmsSaveProfileToFile(h, host.c_str()));
        cmsCloseProfile(h);
        // The tags as another reader of the file sees them.
        cmsHPROFILE back = cmsOpenProfileFromFile(host.c_str(), "r");
        EXPECT_NE(back, nullptr);
        EXPECT_EQ(cmsIsTag(back, kDriverTag) != 0, driverTag);
        EXPECT_EQ(cmsIsTag(back, kExcludedTag) != 0, excluded);
        cmsCloseProfile(back);
        return path;
    }
};

TEST_F(ProfileClass, TheDriverTagGives99AndTheExclusionOrNoTagNone) {
    std::vector<uint8_t> dm = driverDevMode();
    CData* s = CData::Create(dm.data(), printer, nullptr, nullptr, 1);
    ASSERT_NE(s, nullptr);
    struct Case {
        const char* name;
        bool driverTag, excluded;
        int expected;
        bool applies;
    } cases[] = {
        {"driver.icc", true, false, 99, true},
        {"both.icc", true, true, -1, false},
        {"neither.icc", false, false, -1, false},
    };
    for (const Case& c : cases) {
        const std::u16string path = profile(c.name, c.driverTag, c.excluded);
        ProfileTags tags{};
        ASSERT_TRUE(ReadProfileTags(path.c_str(), &tags)) << c.name;
        EXPECT_EQ(tags.driverTag, c.driverTag);
        EXPECT_EQ(tags.excluded, c.excluded);
        bool applies = !c.applies;
        EXPECT_EQ(ClassifyColorProfile(*s, path.c_str(), &applies), c.expected) << c.name;
        EXPECT_EQ(applies, c.applies) << c.name;
    }
    // A file that is no profile.
    WCHAR bad[520] = {};
    ASSERT_TRUE(ColorDirectoryPath(u"invalid.icc", bad, 520));
    std::ofstream(machine.path(bad), std::ios::binary) << "not a colour profile at all";
    ProfileTags tags{};
    EXPECT_FALSE(ReadProfileTags(bad, &tags));
    bool applies = true;
    EXPECT_EQ(ClassifyColorProfile(*s, bad, &applies), -1);
    EXPECT_FALSE(applies);
    CData::Release(s);
}

} // namespace
