#include "vkr/unicode.h"
#include "vkr/win/memory.h"
#include "vkr/win/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char16_t* line;
    std::vector<std::u16string> args;
};

const SplitCase kSplits[] = {
    {u"prog a b", {u"prog", u"a", u"b"}},
    {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
    {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
    {u"prog \"\" \"\" x", {u"prog", u"", u"", u"x"}},
    {u"prog a\\\\b \\\\\\\\", {u"prog", u"a\\\\b", u"\\\\\\\\"}},
    {u"prog a\\\"b", {u"prog", u"a\"b"}},
    {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
    {u"prog \"a\\\\\" b", {u"prog", u"a\\", u"b"}},
    {u"prog a\\\\\\\\\"b c\" d", {u"prog", u"a\\\\b c", u"d"}},
    {u"prog a\"b\"\" c d", {u"prog", u"ab\" c d"}},
    {u"prog \t a\t\tb  ", {u"prog", u"a", u"b"}},
    {u"C:\\dir\\pro\\\"g x", {u"C:\\dir\\pro\\\"g", u"x"}},
    {u"\"pro\\\"g x", {u"pro\\", u"g", u"x"}},
    {u" lead", {u"", u"lead"}},
};

} // namespace

TEST(CommandLine, SplitsAsWindows) {
    for (const auto& c : kSplits) {
        int n = 0;
        LPWSTR* argv = CommandLineToArgvW(c.line, &n);
        ASSERT_NE(argv, nullptr);
        std::vector<std::u16string> got(argv, argv + n);
        EXPECT_EQ(got, c.args) << vkr::toUtf8(c.line);
        EXPECT_EQ(argv[n], nullptr);
        LocalFree(argv);
    }
    int n = 0;
    LPWSTR* self = CommandLineToArgvW(u"", &n);
    ASSERT_EQ(n, 1);
    EXPECT_NE(std::u16string(self[0]).find(u"platform_kernel_parser_tests"), std::u16string::npos);
    LocalFree(self);
}

TEST(CommandLine, ProcessNotStartedByCreateProcessJoinsItsArguments) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::u16string> argv;
    for (size_t pos = 0; pos < all.size();) {
        size_t end = all.find('\0', pos);
        argv.push_back(vkr::toUtf16(all.substr(pos, end - pos)));
        pos = end + 1;
    }
    int n = 0;
    LPWSTR* back = CommandLineToArgvW(GetCommandLineW(), &n);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<std::u16string>(back, back + n), argv);
    LocalFree(back);
    EXPECT_EQ(CommandLineToArgvW(u"x", nullptr), nullptr);
}
