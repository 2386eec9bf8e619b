// The views' setting files: Setting.ini beside the module and the Option.ini path.
#include "view_settings.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

TEST(ViewSettingsTest, OptionIniFallsBackToTheDefaultWorkingFolder) {
    vkr::testing::Machine machine;
    // This program's folder holds no Setting.ini: no model, no working folder.
    EXPECT_TRUE(ReadApplicationModel().IsEmpty());
    EXPECT_TRUE(ReadWorkDirName().IsEmpty());
    const std::u16string ini = GetSettingIniPath().str();
    // A program outside the machine has a host path: its own separators.
    ASSERT_GT(ini.size(), 12u);
    EXPECT_EQ(ini.substr(ini.size() - 11), u"Setting.ini");
    EXPECT_TRUE(ini[ini.size() - 12] == u'\\' || ini[ini.size() - 12] == u'/');
    const std::u16string option = GetOptionIniPath().str();
    const std::u16string tail = u"\\ORVEX\\VK-R2210Ver2Calibrix\\Option.ini";
    ASSERT_GT(option.size(), tail.size());
    EXPECT_EQ(option.substr(option.size() - tail.size()), tail);
    EXPECT_TRUE(ReadCommonIniValue(nullptr, 10).IsEmpty());
}
