/*
 * Checks how CCommandParam turns switch texts into members, and how parameter files and the
 * command lines naming them are written, read, followed and deleted. The cases mostly pass a text
 * through parsed() and compare the members afterwards. File cases place content at a Windows path
 * through host() and then look at the same host path to see whether reading removed it. Expected
 * texts and byte sequences are spelled out by hand, so a change of format has to be made here as
 * well.
 */
#include "command_param.h"
#include "param_file.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Built from the stored length, so a stray U+0000 inside a member shows up as a difference instead
// of ending the text early.
std::u16string paramText(const CRefString& s) { return std::u16string(s.GetString(), size_t(s.GetLength())); }

std::u16string tempFolder() {
    WCHAR folder[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, folder);
    // The path ends in a backslash, so the tests append file names directly.
    return folder;
}

// Writes UTF-16 units as they are, no byte-order mark.
void writeUnits(const std::filesystem::path& path, const std::u16string& content) {
    // Binary mode keeps CR, LF and zero bytes exactly as the test gives them.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size() * 2));
}

// Returns the object even when Parse fails, so that a test can also check which members were
// filled before the failure.
CCommandParam parsed(const std::u16string& argument, BOOL* result = nullptr) {
    CCommandParam param;
    param.m_argument = argument.c_str();
    BOOL r = param.Parse();
    if (result)
        *result = r;
    return param;
}

// The test framework builds this fixture anew for each test, which gives each one its own Machine.
class CommandParam : public ::testing::Test {
protected:
    std::filesystem::path host(const std::u16string& windowsPath) const { return machine.path(windowsPath); }
    vkr::testing::Machine machine;
};

} // namespace

// Fixes the grammar of the switch text: counted and plain quoted values, bare flags, line ends,
// length limits and what happens to malformed switches.
TEST_F(CommandParam, ArgumentTextsGiveTheirMembers) {
    const std::u16string x259(259, u'x'), x260(260, u'x');
    struct Case {
        const char* what;
        std::u16string argument;
        std::u16string printer, driver, model;
        int s, r, u;
        int64_t window;
    };
    // A number after the name is the value's length in characters, and such a value may hold
    // quotes and slashes: a/"b" /c is 8 characters long, hence /P8. A plain value ends at its next
    // quote. 259 characters is the longest value taken; one of 260 stops the parse, so the /S
    // before it counts and the /R after it does not. A name of 80 characters is merely skipped,
    // and the /R behind it still works.
    const Case cases[] = {
        {"counted value with a slash and two quotes", u"/P8 \"a/\"b\" /c\"\n/S", u"a/\"b\" /c", u"", u"", 1, 0, 0, 0},
        {"count larger than the rest", u"/P40 \"abc\"", u"", u"", u"", 0, 0, 0, 0},
        {"flag then quoted switch", u"/S\n/P \"Queue\"\n", u"Queue", u"", u"", 1, 0, 0, 0},
        {"two flags with a blank", u"/S /R", u"", u"", u"", 1, 1, 0, 0},
        {"two flags without a blank", u"/S/R", u"", u"", u"", 1, 0, 0, 0},
        {"lower-case names, an unknown one", u"/p \"q\"\n/zz \"w\"\n/u", u"q", u"", u"", 0, 0, 1, 0},
        {"quoted slash not split", u"/P \"a/S b\"", u"a/S b", u"", u"", 0, 0, 0, 0},
        {"HWND quoted", u"/HWND \"123\"\n/P \"q\"", u"q", u"", u"", 0, 0, 0, 123},
        {"HWND unquoted hides the next switch", u"/HWND 123\n/P \"q\"", u"", u"", u"", 0, 0, 0, 0},
        {"HWND above 32 bits", u"/HWND \"-81985529216486895\"", u"", u"", u"", 0, 0, 0, -81985529216486895LL},
        {"CR LF lines", u"/P \"q\"\r\n/S\r\n/M \"m\"", u"q", u"", u"m", 1, 0, 0, 0},
        {"final U+0000", std::u16string(u"/P3 \"q\"\"\n/S") + u'\0', u"q\"\"", u"", u"", 1, 0, 0, 0},
        {"259 characters", u"/P \"" + x259 + u"\"\n/S", x259, u"", u"", 1, 0, 0, 0},
        {"260 characters end the switches", u"/S\n/P \"" + x260 + u"\"\n/R", u"", u"", u"", 1, 0, 0, 0},
        {"counted 260 ends them too", u"/P260 \"" + x260 + u"\"\n/R", u"", u"", u"", 0, 0, 0, 0},
        {"counted value without its quote", u"/S\n/P3 abc\n/R", u"", u"", u"", 1, 0, 0, 0},
        {"text before the first switch", u"\xFEFFprogram.exe /D \"drv\"", u"", u"drv", u"", 0, 0, 0, 0},
        {"a later value replaces", u"/P \"a\" /P \"b\"", u"b", u"", u"", 0, 0, 0, 0},
        {"a name of 80 characters is ignored", u"/" + std::u16string(80, u'S') + u" /R", u"", u"", u"", 0, 1, 0, 0},
        // The quote lies beyond the switch's end: the seven characters would lie past the text.
        {"counted value ending past the text", u"/P9 \n" + std::u16string(20, u'x') + u"\"ab", u"", u"", u"", 0, 0,
         0, 0},
        {"counted value from a distant quote, inside", u"/P2 \nzz\"abcd", u"ab", u"", u"", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        BOOL result = FALSE;
        CCommandParam p = parsed(c.argument, &result);
        // Parse answers 1 in every row, even where a bad switch ends it early. A malformed text is
        // not reported as a failure.
        EXPECT_TRUE(result) << c.what;
        EXPECT_EQ(paramText(p.m_printer), c.printer) << c.what;
        EXPECT_EQ(paramText(p.m_driver), c.driver) << c.what;
        EXPECT_EQ(paramText(p.m_model), c.model) << c.what;
        EXPECT_EQ(p.m_s, c.s) << c.what;
        EXPECT_EQ(p.m_r, c.r) << c.what;
        EXPECT_EQ(p.m_u, c.u) << c.what;
        EXPECT_EQ(p.m_window, c.window) << c.what;
    }
}

// GetArgument takes the zero-based index of a switch and gives the length of its value: 0 for a
// bare flag and -1 past the last switch.
TEST_F(CommandParam, GetArgumentAnswersTheLengthOrMinusOne) {
    CCommandParam p;
    p.m_argument = u"/P5 \"ab/\"c\"\n/SPL\n/EF \"hkLM\"";
    WCHAR name[kParamValueSize], value[kParamValueSize];
    // The value ab/"c has five characters, so the count carries the reader over the inner quote.
    EXPECT_EQ(p.GetArgument(0, name, value), 5);
    EXPECT_EQ(std::u16string(value), u"ab/\"c");
    EXPECT_EQ(p.GetArgument(1, name, value), 0);
    EXPECT_EQ(std::u16string(name), u"SPL");
    EXPECT_EQ(p.GetArgument(2, name, value), 4);
    EXPECT_EQ(p.GetArgument(3, name, value), -1);
    // Both buffers are emptied on -1, so nothing of the previous switch remains in them.
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(value[0], 0);
    ASSERT_TRUE(p.Parse());
    // The root name is matched without regard to case: "hkLM" gives 2.
    EXPECT_EQ(p.m_registryRoot, 2);
    EXPECT_EQ(p.m_spl, 1);

    CCommandParam empty;
    // Parsing an empty text succeeds and leaves members set beforehand as they were.
    empty.m_printer = u"kept";
    EXPECT_TRUE(empty.Parse()) << "an empty text";
    EXPECT_EQ(paramText(empty.m_printer), u"kept");
}

// A round trip: one object writes its members to a file, the raw text is compared, and a second
// object reads the file back through "/FU".
TEST_F(CommandParam, WrittenFileReadsBackEveryMember) {
    CCommandParam w;
    // 12 characters of quotes, slash, backslash and a fake switch, then 240 more: 252 in all,
    // still within the limit of 259.
    const std::u16string hard = u"Q\" /U \"x/y\\z" + std::u16string(240, u'w');
    w.m_driver = u"VK-R2200";
    w.m_job = u"17";
    w.m_oxm = u"1";
    w.m_t = hard.c_str();
    w.m_rp = u"rp";
    w.m_s = 5; // written when not 0, read back as 1
    w.m_dp = 1;
    w.m_a = 2; // written only when exactly 1
    w.m_fs = 1;
    // This makes 0x1234010001, which needs more than 32 bits, so a handle cut short on the way
    // would be noticed.
    w.m_window = (int64_t(0x1234) << 24) | 0x10001;
    ASSERT_TRUE(w.WriteParamFile(u"Q\" /U \"", u"FILE:", u"VK-R2200"));
    // The written name has no folder, so the full path needs m_tempFolder in front.
    const std::u16string path = paramText(w.m_tempFolder) + paramText(w.m_writtenFile);
    EXPECT_EQ(paramText(w.m_writtenFile).find(u'\\'), std::u16string::npos);

    // Converted outside the code under test. The complete output is compared, so a byte-order mark
    // or a closing U+0000 in the file would also fail the test.
    std::string command = "iconv -f UTF-16LE -t UTF-8 '" + host(path).string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string shown;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        shown.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    // The text is plain ASCII, so its UTF-8 size equals the character count expected after /T.
    std::string hardUtf8 = "Q\" /U \"x/y\\z" + std::string(240, 'w');
    // The order of the switches is part of the expectation. /S carries no number although m_s is
    // 5, and /A is absent because m_a is 2.
    EXPECT_EQ(shown, "/P7 \"Q\" /U \"\"\n/D8 \"VK-R2200\"\n/O5 \"FILE:\"\n/M8 \"VK-R2200\"\n/J2 \"17\"\n/S\n/OXM1 "
                     "\"1\"\n/HWND \"" +
                         std::to_string(w.m_window) + "\"\n/DP\n/T" + std::to_string(hardUtf8.size()) + " \"" +
                         hardUtf8 + "\"\n/RP2 \"rp\"\n/FS\n");

    CCommandParam r;
    r.m_argument = (u"/FU \"" + path + u"\"").c_str();
    ASSERT_TRUE(r.Parse());
    // The name was written as /P7, so the reader takes all seven characters Q" /U " as the value
    // and never meets /U as a switch.
    EXPECT_EQ(paramText(r.m_printer), u"Q\" /U \"") << "a quote in a queue name adds no switch";
    EXPECT_EQ(r.m_u, 0);
    EXPECT_EQ(paramText(r.m_t), hard);
    EXPECT_EQ(paramText(r.m_driver), u"VK-R2200");
    EXPECT_EQ(paramText(r.m_port), u"FILE:");
    EXPECT_EQ(paramText(r.m_model), u"VK-R2200");
    EXPECT_EQ(paramText(r.m_job), u"17");
    EXPECT_EQ(paramText(r.m_oxm), u"1");
    EXPECT_EQ(paramText(r.m_rp), u"rp");
    EXPECT_EQ(r.m_window, w.m_window);
    EXPECT_EQ(r.m_s, 1);
    EXPECT_EQ(r.m_dp, 1);
    EXPECT_EQ(r.m_a, 0);
    EXPECT_EQ(r.m_fs, 1);
    EXPECT_FALSE(std::filesystem::exists(host(path))) << "the reader deletes the file";

    // One character more than the reader accepts: the writer refuses the value and leaves no file
    // behind.
    CCommandParam tooLong;
    tooLong.m_t = std::u16string(260, u't').c_str();
    EXPECT_FALSE(tooLong.WriteParamFile(u"q", u"", u""));
    EXPECT_FALSE(
        std::filesystem::exists(host(paramText(tooLong.m_tempFolder) + paramText(tooLong.m_writtenFile))));
}

// Covers where a "/FU" file is looked for, when it is deleted after reading, and what an
// unreadable or endlessly nested file does to the result.
TEST_F(CommandParam, ParameterFilesFoundKeptAndDeleted) {
    const std::u16string temp = tempFolder();
    std::filesystem::create_directories(host(temp));
    // A bare name found in the temporary folder, deleted after reading unless "/EF" is given.
    writeUnits(host(temp + u"O_S1A.tmp"), u"/P \"from file\"\r\n/S\r\n");
    CCommandParam kept = parsed(u"/FU \"O_S1A.tmp\" /EF \"HKCU\" /R");
    // Switches from the file and from the line end up in the same object: printer and /S come from
    // the file, /R from the line.
    EXPECT_EQ(paramText(kept.m_printer), u"from file");
    EXPECT_EQ(kept.m_r, 1);
    EXPECT_EQ(kept.m_s, 1);
    EXPECT_TRUE(std::filesystem::exists(host(temp + u"O_S1A.tmp")));
    // The file survived the first parse because of "/EF"; the same name without it is read once
    // more and then removed.
    CCommandParam gone = parsed(u"/FU \"O_S1A.tmp\"");
    EXPECT_EQ(paramText(gone.m_printer), u"from file");
    EXPECT_FALSE(std::filesystem::exists(host(temp + u"O_S1A.tmp")));

    BOOL result = TRUE;
    // An unreadable file turns the result to 0, but the switches before and after it are still
    // applied.
    CCommandParam missing = parsed(u"/R /FU \"O_S2.tmp\" /P \"line\"", &result);
    EXPECT_FALSE(result) << "unreadable under either name";
    EXPECT_EQ(missing.m_r, 1);
    EXPECT_EQ(paramText(missing.m_printer), u"line");

    // Any other file named by "/FU" is read but left in place.
    const std::u16string notes = u"C:\\Users\\notes.txt";
    std::filesystem::create_directories(host(notes).parent_path());
    writeUnits(host(notes), u"/P \"n\"");
    CCommandParam read = parsed(u"/FU \"" + notes + u"\"");
    EXPECT_EQ(paramText(read.m_printer), u"n");
    EXPECT_TRUE(std::filesystem::exists(host(notes)));
    // Asked directly, the deletion refuses this path too, so the protection does not depend on the
    // way through Parse.
    EXPECT_FALSE(read.DeleteParamFile(notes.c_str()));
    EXPECT_TRUE(std::filesystem::exists(host(notes)));

    // A file naming itself is followed only so deep.
    const std::u16string self = temp + u"O_S3.tmp";
    writeUnits(host(self), u"/S\n/FU \"" + self + u"\"");
    CCommandParam loop = parsed(u"/FU \"" + self + u"\"", &result);
    EXPECT_FALSE(result);
    // The file was read before the depth limit stopped the chain, so its /S has taken effect
    // although the result is 0.
    EXPECT_EQ(loop.m_s, 1);
}

// The path test decides which files may be deleted, so each part of the name and the folder gets a
// row that breaks it.
TEST_F(CommandParam, ParameterFilePathsAreTheTemporaryFileForms) {
    const std::u16string temp = tempFolder();
    WCHAR common[MAX_PATH];
    // This folder comes without a trailing backslash, unlike the temporary one, so the row below
    // adds it.
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)));
    struct Case {
        std::u16string path;
        BOOL expected;
    };
    // The accepted rows show the three prefixes, one and four digits, and that case does not
    // matter in digits or extension. The refused ones have five digits, no digit, a G among the
    // digits, another prefix, another extension, a subfolder, a foreign folder and no folder at
    // all.
    const Case cases[] = {
        {temp + u"O_S1.tmp", TRUE},          {temp + u"oxiFFFF.tmp", TRUE},
        {std::u16string(common) + u"\\O_H2b.TMP", TRUE},
        {temp + u"O_S12345.tmp", FALSE},     {temp + u"O_S.tmp", FALSE},
        {temp + u"O_SG1.tmp", FALSE},        {temp + u"ABC1.tmp", FALSE},
        {temp + u"O_S1.txt", FALSE},         {temp + u"sub\\O_S1.tmp", FALSE},
        {u"C:\\Users\\O_S1.tmp", FALSE},     {u"O_S1.tmp", FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsParameterFilePath(c.path.c_str()), c.expected) << std::string(c.path.begin(), c.path.end());
}

// Checks the exact text of both kinds of command line, then feeds one of them to the autostart
// clean-up.
TEST_F(CommandParam, CommandLinesQuoteTheProgramAndAutostartCleanUpTakesTheFile) {
    WCHAR line[600];
    const WCHAR* program = u"C:\\Program Files\\Orvex\\Monitor\\Watchtray.exe";
    ASSERT_TRUE(FormatParamCommandLine(line, 600, program, u"O_S5.tmp", nullptr));
    EXPECT_EQ(std::u16string(line), u"\"C:\\Program Files\\Orvex\\Monitor\\Watchtray.exe\" /FU \"O_S5.tmp\"");
    const std::u16string file = tempFolder() + u"O_S5.tmp";
    ASSERT_TRUE(FormatParamCommandLine(line, 600, program, file.c_str(), u"HKCU"));
    EXPECT_EQ(std::u16string(line), u"\"" + std::u16string(program) + u"\" /FU \"" + file + u"\" /EF \"HKCU\"");
    // A buffer that is too small must make the call fail, since a shortened command line could
    // name another file.
    EXPECT_FALSE(FormatParamCommandLine(line, 20, program, u"O_S5.tmp", nullptr));
    ASSERT_TRUE(FormatSwitchCommandLine(line, 600, u"C:\\W.exe", u"Q", u"USB001", u"VK", TRUE));
    // Two blanks stand before /R: one from the format and one from the switch text itself.
    EXPECT_EQ(std::u16string(line), u"\"C:\\W.exe\" /P1 \"Q\" /O6 \"USB001\" /M \"VK\"  /R");

    std::filesystem::create_directories(host(program).parent_path());
    // The program file exists too, so the check after the clean-up can tell whether the wrong
    // quoted path was taken.
    std::ofstream(host(program)) << "the program";
    std::filesystem::create_directories(host(tempFolder()));
    writeUnits(host(file), u"/P \"q\"");
    ASSERT_TRUE(FormatParamCommandLine(line, 600, program, file.c_str(), u"HKCU"));
    EXPECT_TRUE(DeleteAutostartParamFile(line));
    EXPECT_FALSE(std::filesystem::exists(host(file)));
    EXPECT_TRUE(std::filesystem::exists(host(program))) << "the program's quotes come first";
    // An entry without a "/FU" switch names no file to delete and gives 0.
    EXPECT_FALSE(DeleteAutostartParamFile(u"\"C:\\W.exe\" /P \"q\""));
}

TEST_F(CommandParam, ParamFileWritesAndReadsWholeFiles) {
    CParamFile file;
    DWORD written = 0;
    const std::u16string content = u"/TD\n/P5 \"Queue\"";
    EXPECT_FALSE(file.WriteNew(content.data(), 0, &written));
    // The terminator is written along with the text: (15 + 1) * 2 = 32 bytes.
    ASSERT_TRUE(file.WriteNew(content.data(), DWORD((content.size() + 1) * 2), &written));
    EXPECT_EQ(written, (content.size() + 1) * 2);
    std::u16string name = file.GetName();
    // Ties the two halves together: the names WriteNew gets from the system must be ones that the
    // path test accepts.
    EXPECT_TRUE(IsParameterFilePath(name.c_str()));

    CParamFile reader;
    const WCHAR* read = nullptr;
    ASSERT_TRUE(reader.Read(name.c_str(), &read));
    EXPECT_EQ(std::u16string(read), content);
    CCommandParam p;
    p.m_argument = read;
    ASSERT_TRUE(p.Parse());
    EXPECT_EQ(p.m_td, 1);
    EXPECT_EQ(paramText(p.m_printer), u"Queue");
    // Read leaves its handle open without sharing delete access, so the reader must let go before
    // the file can be deleted.
    reader.Reset();
    EXPECT_TRUE(file.DeleteFile());
    EXPECT_FALSE(std::filesystem::exists(host(name)));
    EXPECT_TRUE(file.DeleteFile()) << "no file is also done";
    EXPECT_FALSE(reader.Read(name.c_str(), &read));
    // A failed Read sets the out pointer to null, so the earlier text, already freed, cannot be
    // used by mistake.
    EXPECT_EQ(read, nullptr);
}

// Each writer's file byte for byte, found by its full path, parsed and deleted.
TEST_F(CommandParam, EveryWritersFileParses) {
    const std::u16string temp = tempFolder();
    WCHAR common[MAX_PATH];
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)));
    // Some of the contents below end in a written U+0000 and others do not; both must parse alike.
    const std::u16string end(1, u'\0');
    // Nine characters including the two quotes, hence /P9 in the rows that use it.
    const std::u16string q = u"Queue \"A\"";
    struct Case {
        const char* writer;
        std::u16string file, content;
        std::u16string printer, port, model, job, oxm;
        int r, s, i, spl, td, fe, e;
        int64_t window;
    };
    // The rows differ in line ends (LF or CR LF), in counted or plain values and in the file
    // prefix. The window value 4311744513 is above 4294967295, so it is lost if it is cut to 32
    // bits.
    const Case cases[] = {
        {"entry icon", temp + u"O_S10.tmp", u"/TD\n/P9 \"" + q + u"\"" + end, q, u"", u"", u"", u"", 0, 0, 0, 0, 1, 0, 0, 0},
        {"spool-job view", temp + u"O_S11.tmp",
         u"/P9 \"" + q + u"\"\n/D8 \"VK-R2200\"\n/M6 \"VKR220\"\n/HWND \"4311744513\"\n/SPL" + end, q, u"", u"VKR220",
         u"", u"", 0, 0, 0, 1, 0, 0, 0, 4311744513LL},
        {"icon installation", temp + u"O_S12.tmp", u"/P9 \"" + q + u"\"\n/M6 \"VKR220\"\n/R\n/I\n" + end, q, u"",
         u"VKR220", u"", u"", 1, 0, 1, 0, 0, 0, 0, 0},
        {"ink-order autostart", temp + u"O_S13.tmp", u"/P9 \"" + q + u"\"\n/O6 \"USB001\"\n/M \"VKR220\"" + end, q,
         u"USB001", u"VKR220", u"", u"", 0, 0, 0, 0, 0, 0, 0, 0},
        {"Watchtray", temp + u"O_S14.tmp", u"/P9 \"" + q + u"\"\n/O6 \"USB001\"\n/M6 \"VKR220\"\n/E" + end, q,
         u"USB001", u"VKR220", u"", u"", 0, 0, 0, 0, 0, 0, 1, 0},
        {"Watchloop with job", temp + u"O_S15.tmp",
         u"/P9 \"" + q + u"\"\n/O6 \"USB001\"\n/M6 \"VKR220\"\n/J \"12\"\n/OXM \"1\"\n/S" + end, q, u"USB001",
         u"VKR220", u"12", u"1", 0, 1, 0, 0, 0, 0, 0, 0},
        {"Watchloop fatal error", temp + u"O_S16.tmp",
         u"/P9 \"" + q + u"\"\n/O6 \"USB001\"\n/M6 \"VKR220\"\n/S\n/FE" + end, q, u"USB001", u"VKR220", u"", u"",
         0, 1, 0, 0, 0, 1, 0, 0},
        {"Watchlaunch", temp + u"O_S17.tmp", u"/P9 \"" + q + u"\"\n/M6 \"VKR220\"\n/R" + end, q, u"", u"VKR220", u"",
         u"", 1, 0, 0, 0, 0, 0, 0, 0},
        {"Printface", temp + u"oxi1F.tmp", u"/P \"Label Queue\"\r\n/J \"5\"\r\n/OXM \"0\"\r\n/FE", u"Label Queue",
         u"", u"", u"5", u"0", 0, 0, 0, 0, 0, 1, 0, 0},
        {"Carekit", std::u16string(common) + u"\\O_H3.tmp", u"/P \"Label Queue\"\n", u"Label Queue", u"", u"", u"",
         u"", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The rows lie in two folders, the temporary one and the common application-data one, and
        // either may not exist yet.
        std::filesystem::create_directories(host(c.file).parent_path());
        writeUnits(host(c.file), c.content);
        CCommandParam p = parsed(u"/FU \"" + c.file + u"\"");
        EXPECT_EQ(paramText(p.m_printer), c.printer) << c.writer;
        EXPECT_EQ(paramText(p.m_port), c.port) << c.writer;
        EXPECT_EQ(paramText(p.m_model), c.model) << c.writer;
        EXPECT_EQ(paramText(p.m_job), c.job) << c.writer;
        EXPECT_EQ(paramText(p.m_oxm), c.oxm) << c.writer;
        EXPECT_EQ(p.m_r, c.r) << c.writer;
        EXPECT_EQ(p.m_s, c.s) << c.writer;
        EXPECT_EQ(p.m_i, c.i) << c.writer;
        EXPECT_EQ(p.m_spl, c.spl) << c.writer;
        EXPECT_EQ(p.m_td, c.td) << c.writer;
        EXPECT_EQ(p.m_fe, c.fe) << c.writer;
        EXPECT_EQ(p.m_e, c.e) << c.writer;
        EXPECT_EQ(p.m_window, c.window) << c.writer;
        // Deletion after reading shows that all three prefixes are recognised in the folders their
        // writers use.
        EXPECT_FALSE(std::filesystem::exists(host(c.file))) << c.writer;
    }
}

// Sends a real window handle through a parameter file, then measures how many files may name one
// another in a row.
TEST_F(CommandParam, RealWindowHandleAndFileChainsUpToTheDepth) {
    HWND window = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    CCommandParam w;
    w.m_window = int64_t(reinterpret_cast<intptr_t>(window));
    // Without high bits in the handle the test would pass even if the value were cut to 32 bits,
    // so it stops here in that case.
    ASSERT_GT(uint64_t(w.m_window), 0xFFFFFFFFull) << "the platform's handles use the high bits";
    ASSERT_TRUE(w.WriteParamFile(u"q", u"", u""));
    CCommandParam r = parsed(u"/FU \"" + paramText(w.m_tempFolder) + paramText(w.m_writtenFile) + u"\"");
    EXPECT_EQ(reinterpret_cast<HWND>(intptr_t(r.m_window)), window);
    EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(intptr_t(r.m_window))));
    DestroyWindow(window);

    // The command line names file 1, which names 2, which names 3: read whole; one more is not read.
    const std::u16string temp = tempFolder();
    std::filesystem::create_directories(host(temp));
    // Writes O_S1.tmp up to the given number, each naming the next except the last, and parses
    // from the first. The level is a single digit, so at most nine files work. The files are
    // written anew on each call because reading deletes them.
    auto chain = [&](int files) {
        for (int i = 1; i <= files; ++i) {
            std::u16string content = u"/P \"level " + std::u16string(1, char16_t(u'0' + i)) + u"\"\n";
            if (i < files)
                content += u"/FU \"" + temp + u"O_S" + std::u16string(1, char16_t(u'0' + i + 1)) + u".tmp\"";
            writeUnits(host(temp + u"O_S" + std::u16string(1, char16_t(u'0' + i)) + u".tmp"), content);
        }
        BOOL result = FALSE;
        CCommandParam p = parsed(u"/FU \"" + temp + u"O_S1.tmp\"", &result);
        return std::make_pair(result, paramText(p.m_printer));
    };
    // In each file /P stands before /FU, so the value of the deeper file comes later and replaces
    // the outer one: level 3 remains.
    EXPECT_EQ(chain(3), std::make_pair(BOOL(TRUE), std::u16string(u"level 3")));
    // Only the result is compared here: the fourth file lies beyond the depth, so the parse
    // answers 0.
    EXPECT_EQ(chain(4).first, FALSE);
}

// An unquoted program path under "C:\\Program Files" starts "C:\\Program" when that file exists.
TEST_F(CommandParam, QuotedProgramPathIsNotCutAtItsBlank) {
    std::ofstream(host(u"C:\\Program")) << "not the monitor"; // not executable: found, then refused
    const WCHAR* program = u"C:\\Program Files\\Orvex\\Monitor\\Watchtray.exe";
    // Expects the start to fail and returns the reason. Neither line can start anything here, and
    // the error code tells which file was tried.
    auto start = [](const WCHAR* line) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW needs a writable command line, so the constant text is copied.
        std::u16string copy(line);
        EXPECT_FALSE(CreateProcessW(nullptr, copy.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        return GetLastError();
    };
    const std::u16string unquoted = std::u16string(program) + u" /FU \"O_S1.tmp\"";
    // Access denied means that a file was found and refused: without quotes the path is first
    // tried up to its blank, which is C:\Program.
    EXPECT_EQ(start(unquoted.c_str()), DWORD(ERROR_ACCESS_DENIED)) << "the old line picks C:\\Program";
    WCHAR line[400];
    ASSERT_TRUE(FormatParamCommandLine(line, 400, program, u"O_S1.tmp", nullptr));
    // With quotes the path is taken whole. The monitor program is not present in this test, so not
    // found is the right answer, and C:\Program is never touched.
    EXPECT_EQ(start(line), DWORD(ERROR_FILE_NOT_FOUND)) << "only the named program is looked for";
}
