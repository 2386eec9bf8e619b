// The command line as the driver, scripts and users give it, through the Windows argument rules.
#include "ext_command_line_info.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char16_t* line;
    int32_t mode;
    const char16_t *queue, *port, *file, *device;
    bool noCheck, hidden;
};

// The program path comes first; the driver's Printer Utilities button passes it again as an argument.
const Case kCases[] = {
    {u"Calibrix.exe -mr -mb -fC:\\a.ini", kRunSilentRestore, u"", u"", u"C:\\a.ini", u"", false, false},
    {u"Calibrix.exe /mbe /mp", kRunSaveToFile, u"", u"", u"", u"", false, false},
    {u"Calibrix.exe -mp -q\"VK-R2210 A\" -q\"B\"", kRunForPrinter, u"VK-R2210 A", u"", u"", u"", false,
     false},
    {u"Calibrix.exe -pt", kRunInteractive, u"", u"t", u"", u"", false, false},
    {u"Calibrix.exe -port1 -pUSB002", kRunInteractive, u"", u"ort1", u"", u"", false, false},
    {u"Calibrix.exe -sdev -s2 -fx -fy", kRunInteractive, u"", u"", u"x", u"dev", false, false},
    {u"Calibrix.exe -mb -nc -hide -fC:\\b.ini", kRunSilentBackup, u"", u"", u"C:\\b.ini", u"", true, true},
    {u"Calibrix.exe \"C:\\Program Files\\Orvex\\Calibrix\\VK-R2210\\Calibrix.exe\" -mp -q\"Q\"",
     kRunForPrinter, u"Q", u"", u"", u"", false, false},
    // Names are case-sensitive and exact: these are no switches at all.
    {u"Calibrix.exe -MP -Hide -ncx mp", kRunInteractive, u"", u"", u"", u"", false, false},
};

} // namespace

TEST(CommandLine, SwitchesByTheirTableAndOrder) {
    for (const Case& c : kCases) {
        CExtCommandLineInfo info;
        ParseCommandLine(c.line, info);
        SCOPED_TRACE(std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line)));
        EXPECT_EQ(info.RunMode, c.mode);
        EXPECT_EQ(info.QueueName.str(), c.queue);
        EXPECT_EQ(info.PortText.str(), c.port);
        EXPECT_EQ(info.FilePath.str(), c.file);
        EXPECT_EQ(info.DevicePath.str(), c.device);
        EXPECT_EQ(info.NoCheck, c.noCheck);
        EXPECT_EQ(info.Hidden, c.hidden);
        EXPECT_EQ(info.LaunchKind, 0);
    }
}
