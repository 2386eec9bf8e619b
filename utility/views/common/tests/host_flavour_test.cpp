// The host's copy of the reader, built from the same source with VKR_VIEWS_HOST.
#include "c_lang_res_mgr.h"
#include "lang_fixture.h"

#include <gtest/gtest.h>

using vkr::testing::Machine;
using vkr::views::testing::kLangFolder;
using vkr::views::testing::LangFolder;

TEST(HostLangResMgrTest, MissingKeyLeavesTheCallersText) {
    Machine machine;
    LangFolder(machine).WriteUtf16(u"0409.DAT", u"[COMMON]\nSTR_1_00=found\n");
    CLangResMgr mgr;
    CString text(u"%s Calibrix");
    EXPECT_EQ(mgr.GetString(u"STR_1_00", text), 0); // nothing loaded yet
    EXPECT_EQ(text.str(), u"%s Calibrix");
    ASSERT_EQ(mgr.SetLanguage(kLangFolder, 0x0409), 2);
    ASSERT_EQ(mgr.LoadCommonSections(), 0);
    EXPECT_EQ(mgr.GetString(u"STR_2_00", text), 0);
    EXPECT_EQ(text.str(), u"%s Calibrix");
    EXPECT_EQ(mgr.GetString(u"STR_1_00", text), 0);
    EXPECT_EQ(text.str(), u"found");
}
