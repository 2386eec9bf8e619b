// The media-settings file: written media read back, the bytes and xmllint's view of a written file,
// and the files and media the reader refuses.
#include "dialogs/media_settings_file.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = VKR_MEDIA_SETTINGS_FIXTURES;

// Binary mode keeps CR and LF as they are in the file, which the line-end checks rely on. A file
// that cannot be opened gives an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Returns what the command writes to standard output, or an empty string if it cannot be started.
// The exit status is dropped, so a caller that needs it has the shell print it.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        // A line longer than 255 characters arrives in several pieces, which are simply appended.
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    // xmllint versions differ in ending the answer with a line feed.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Sets the fields these tests vary or look for; the rest keep the defaults of the record, so
// ColorManagement, for one, is written as an empty element.
MediaSettingRecord medium(std::u16string name, int16_t coating, int16_t quality, int16_t banding) {
    MediaSettingRecord r;
    r.name = std::move(name);
    r.form = 3;
    r.coating = coating;
    r.width = 1016;
    r.length = 508;
    r.paperHandling = 4;
    r.cutInterval = 5;
    r.saving = 1;
    r.quality = quality;
    r.bandingReduction = banding;
    return r;
}

// A file has two names here: path() gives the one the reader and writer take, host() the one for
// the standard library and xmllint. Both lead to the same file through the machine.
class MediaSettingsFile : public ::testing::Test {
protected:
    std::u16string path(const std::u16string& name) const { return u"C:\\Media\\" + name; }
    fs::path host(const std::u16string& name) const { return machine.path(path(name)); }
    // The writer does not create directories, so the target directory has to exist before a test
    // writes.
    void SetUp() override { fs::create_directories(machine.path(u"C:\\Media")); }
    vkr::testing::Machine machine;
};

TEST_F(MediaSettingsFile, WrittenMediaReadBackWithTheFileFormsOfTheirValues) {
    // Plain media at speed carry banding reduction "Enable" only as an empty element.
    MediaSettingRecord plain = medium(u"Plain & <wide>", 2001, 1, 1);
    plain.colorManagement = 1;
    plain.mode = 0;
    plain.gamma = 18;
    plain.inkProfileAndBrightness = 1;
    plain.bkcmyLevel = -6;
    plain.bkLevel = 0;
    plain.brightness = -2;
    plain.bidirectional = 0;
    // An absent number must come back as absent, not as 0 or as a default.
    plain.cutInterval = MediaSettingRecord::kAbsentNumber;
    MediaSettingRecord synthetic = medium(u"Synthetic", 2008, 2, 1); // quality mode 2
    // The id is not carried through the file: the reader numbers the media from 1, so this one
    // returns as 2.
    synthetic.id = 40;
    MediaSettingRecord band = medium(u"Band", 2010, 1, 0);
    band.form = 6;
    band.saving = 2;
    band.paperHandling = 1024;
    const std::vector<MediaSettingRecord> written = {plain, synthetic, band};
    ASSERT_TRUE(WriteMediaSettingFile(written, path(u"out.xml").c_str()));
    const std::string bytes = readAll(host(u"out.xml"));
    // Markup characters in a name are escaped on writing; the comparison further down shows that
    // reading restores them.
    EXPECT_NE(bytes.find("<MediaName>Plain &amp; &lt;wide&gt;</MediaName>"), std::string::npos);
    EXPECT_NE(bytes.find("<BandingReduction></BandingReduction>"), std::string::npos);

    std::vector<MediaSettingRecord> read;
    ASSERT_EQ(ReadMediaSettingFile(read, path(u"out.xml").c_str()), kMediaSettingsOk);
    ASSERT_EQ(read.size(), 3u);
    std::vector<MediaSettingRecord> expected = written;
    // Some coatings share their file form with another one, and the reader settles on one value
    // for it: 2008 returns as 2007, and 2010 as 2011.
    expected[1].coating = 2007;
    expected[2].coating = 2011;
    for (size_t i = 0; i < expected.size(); ++i) {
        expected[i].id = int16_t(i + 1);
        EXPECT_EQ(read[i], expected[i]) << i;
    }
    // The writer goes through a temporary file beside the target, which must be gone after a
    // successful write.
    EXPECT_FALSE(fs::exists(host(u"out.xml.tmp")));
}

TEST_F(MediaSettingsFile, BytesAreUtf8LinesOfCrLfIndentedWithTabsAndXmllintAgrees) {
    // The last letter of the name lies outside ASCII, so its two bytes C3 A9 in the file show that
    // the text is really UTF-8.
    MediaSettingRecord seventh = medium(u"Form seven \u00e9", 2003, 2, 0);
    seventh.form = 7;
    ASSERT_TRUE(WriteMediaSettingFile({seventh, medium(u"B", 2012, 1, 1), medium(u"C", 2011, 2, 0)},
                                      path(u"out.xml").c_str()));
    const std::string bytes = readAll(host(u"out.xml"));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the file begins with this text.
    EXPECT_EQ(
        bytes.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<MediaSettingFile>\r\n\t<FileVersion>", 0),
        0u);
    EXPECT_NE(bytes.find("\t\t<PrinterDriver>Orvex VK-R2210 Ver2</PrinterDriver>\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\t\t\t<MediaForm>Die-cutLabelGap</MediaForm>\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\t\t\t<PrintQuality>Quality(Mode1)</PrintQuality>\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\t\t\t<CutInterval>5</CutInterval>\r\n\t\t\t<ColorManagement></ColorManagement>"),
              std::string::npos);
    EXPECT_NE(bytes.find("Form seven \xC3\xA9"), std::string::npos);
    EXPECT_EQ(bytes.find("\n", 0) - 1, bytes.find("\r\n", 0));
    // Each line feed must follow a carriage return, and the count fixes the layout: 11 lines
    // outside the media and 20 for each of the three, 71 in all. Values that are absent still take
    // their line as empty elements, so a new element in the file changes these numbers.
    size_t lines = 0;
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1), ++lines)
        EXPECT_EQ(bytes[at - 1], '\r');
    EXPECT_EQ(lines, 11u + 3 * 20);
    EXPECT_TRUE(bytes.ends_with("\t</MediaSettings>\r\n</MediaSettingFile>\r\n"));

    const std::string file = host(u"out.xml").string();
    // With --noout a well-formed file produces no output, so the answer is just the exit status
    // printed by echo. Messages from xmllint would stand before it and fail the comparison.
    EXPECT_EQ(run("xmllint --noout '" + file + "' 2>&1; echo $?"), "0");
    EXPECT_EQ(run("xmllint --xpath 'count(//MediaSetting)' '" + file + "'"), "3");
    EXPECT_EQ(run("xmllint --xpath 'string(/MediaSettingFile/FileVersion)' '" + file + "'"), "2.0.0.0");
    // The drivers of three models are named in a fixed order, whatever media the file holds.
    EXPECT_EQ(run("xmllint --xpath '//PrinterDriver/text()' '" + file + "'"),
              "Orvex VK-R2200 Ver2\nOrvex VK-R2210 Ver2\nOrvex VK-R2220 Ver2");

    // An empty list still gets its MediaSettings element. The reader tells the two cases apart:
    // empty_media_settings.xml is taken and no_media_settings.xml rejected.
    ASSERT_TRUE(WriteMediaSettingFile({}, path(u"empty.xml").c_str()));
    EXPECT_EQ(
        run("xmllint --xpath 'count(/MediaSettingFile/MediaSettings)' '" + host(u"empty.xml").string() + "'"),
        "1");
}

// A write that fails at any of these points must report false and leave the bytes of the existing
// target untouched, so the old content is read first and compared at the end.
TEST_F(MediaSettingsFile, FailedWritesLeaveTheEarlierFileWhole) {
    ASSERT_TRUE(WriteMediaSettingFile({medium(u"Kept", 2001, 1, 1)}, path(u"out.xml").c_str()));
    const std::string before = readAll(host(u"out.xml"));
    // A name XML cannot carry, and a temporary file that cannot be made.
    EXPECT_FALSE(WriteMediaSettingFile({medium(u"Bell\u0007", 2001, 1, 1)}, path(u"out.xml").c_str()));
    // A directory with the name of the temporary file keeps the writer from creating that file.
    fs::create_directories(host(u"out.xml.tmp"));
    EXPECT_FALSE(WriteMediaSettingFile({medium(u"New", 2001, 1, 1)}, path(u"out.xml").c_str()));
    EXPECT_EQ(readAll(host(u"out.xml")), before);
    // The directory does not exist, and the writer reports this as a failure instead of making it.
    EXPECT_FALSE(WriteMediaSettingFile({}, u"C:\\Missing\\out.xml"));
}

TEST_F(MediaSettingsFile, WholeFilesRefusedOrTaken) {
    const struct {
        const char* file;
        int result;
        // Counts the records appended to the list, which is not empty when the reader is called.
        size_t added;
    } cases[] = {{"other_model.xml", kMediaSettingsRejected, 0},
                 {"newer_version.xml", kMediaSettingsRejected, 0},
                 {"no_media_settings.xml", kMediaSettingsRejected, 0},
                 {"broken.xml", kMediaSettingsRejected, 0},
                 {"second_driver.xml", kMediaSettingsOk, 1},
                 {"empty_media_settings.xml", kMediaSettingsOk, 0},
                 {"two_media.xml", kMediaSettingsOk, 2}};
    for (const auto& c : cases) {
        // One record is already in the list, so the size check also shows that reading appends and
        // that a rejected file removes nothing. For two_media.xml the size becomes 3.
        std::vector<MediaSettingRecord> list(1);
        // These files are read by their host path, unlike the C:\Media files of the other tests.
        const std::u16string file = vkr::toUtf16((kFixtures / c.file).string());
        EXPECT_EQ(ReadMediaSettingFile(list, file.c_str()), c.result) << c.file;
        EXPECT_EQ(list.size(), 1 + c.added) << c.file;
    }
    std::vector<MediaSettingRecord> list;
    // A missing file gives the same result as a file whose content is rejected.
    EXPECT_EQ(ReadMediaSettingFile(list, u"C:\\Media\\none.xml"), kMediaSettingsRejected);
}

// The second medium of the two-media fixture changed: refused with the first kept, or taken.
TEST_F(MediaSettingsFile, BadMediaStopTheReadingAndKeepTheMediaBefore) {
    const std::string base = readAll(kFixtures / "two_media.xml");
    const size_t second = base.find("<MediaName>Second");
    ASSERT_NE(second, std::string::npos);
    // Replaces the first match at or after the second medium, because the first medium can hold
    // the same elements and must stay valid. A text that is not found fails the test and returns
    // the fixture unchanged; EXPECT is used since ASSERT cannot leave a lambda that returns a
    // value.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string text = base;
        const size_t at = text.find(from, second);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Plain media at speed accept no banding value of "Enable", although leaving the element out
    // reads as on.
    const std::string quality = "<PrintQuality>Speed</PrintQuality>";
    // One case joins this element to the quality with a line feed and six spaces, so it depends on
    // the exact layout of the fixture; reformatting that file breaks the search.
    const std::string plain = "<MediaCoatingType>Plain</MediaCoatingType>";
    // Each case edits one spot. The cut interval must be present but may be empty, and a number
    // must lie in 1 to 255: 0, 256 and 12a are refused. The width is more lenient about trailing
    // text, taking 1000mm but not abc or 70000. Coating names are case-sensitive. Unknown elements
    // and an empty Gamma are passed over, while an empty name is refused.
    const struct {
        std::string from, to;
        int result;
    } cases[] = {
        {"<CutInterval>3</CutInterval>", "", kMediaSettingsBadMedium},
        {"<CutInterval>3</CutInterval>", "<CutInterval>12a</CutInterval>", kMediaSettingsBadMedium},
        {"<CutInterval>3</CutInterval>", "<CutInterval>0</CutInterval>", kMediaSettingsBadMedium},
        {"<CutInterval>3</CutInterval>", "<CutInterval>256</CutInterval>", kMediaSettingsBadMedium},
        {"<CutInterval>3</CutInterval>", "<CutInterval>255</CutInterval>", kMediaSettingsOk},
        {"<CutInterval>3</CutInterval>", "<CutInterval></CutInterval>", kMediaSettingsOk},
        {plain, "<MediaCoatingType>plain</MediaCoatingType>", kMediaSettingsBadMedium},
        {"<MediaWidth>1000</MediaWidth>", "<MediaWidth>70000</MediaWidth>", kMediaSettingsBadMedium},
        {"<MediaWidth>1000</MediaWidth>", "<MediaWidth>abc</MediaWidth>", kMediaSettingsBadMedium},
        {"<MediaWidth>1000</MediaWidth>", "<MediaWidth>1000mm</MediaWidth>", kMediaSettingsOk},
        {quality, "<PrintQuality>Quality(Mode1)</PrintQuality>", kMediaSettingsBadMedium},
        {plain + "\n      " + quality,
         "<MediaCoatingType>Matte</MediaCoatingType><PrintQuality>Quality(Mode2)</PrintQuality>"
         "<BandingReduction>Disable</BandingReduction>",
         kMediaSettingsBadMedium},
        {quality, quality + "<BandingReduction>Enable</BandingReduction>", kMediaSettingsBadMedium},
        {quality, quality + "<Gamma>2.0</Gamma>", kMediaSettingsBadMedium},
        {quality, quality + "<Unknown>x</Unknown><Gamma></Gamma>", kMediaSettingsOk},
        {"<MediaName>Second</MediaName>", "<MediaName></MediaName>", kMediaSettingsBadMedium},
    };
    for (const auto& c : cases) {
        std::vector<MediaSettingRecord> list;
        // The edited text goes straight to the parser, so no file has to be written for each case.
        EXPECT_EQ(ReadMediaSettingText(list, vkr::toUtf16(changed(c.from, c.to))), c.result) << c.to;
        // A bad second medium leaves one record, a good one gives two. The first must be there
        // with id 1 either way.
        ASSERT_EQ(list.size(), c.result == kMediaSettingsOk ? 2u : 1u) << c.to;
        EXPECT_EQ(list[0].name, u"First");
        EXPECT_EQ(list[0].id, 1);
    }
}

TEST_F(MediaSettingsFile, ReadValuesOfTheFixture) {
    std::vector<MediaSettingRecord> list;
    const std::string base = readAll(kFixtures / "two_media.xml");
    std::string text = base;
    // The 29 is the length of the element being replaced. A name of 300 characters is not refused
    // but cut to kMediaSettingNameLimit, as the check on list[1].name shows.
    text.replace(text.find("<MediaName>Second</MediaName>"), 29,
                 "<MediaName>" + std::string(300, 'n') + "</MediaName>");
    // Searching from the end hits the second medium, so the first keeps its interval of 3. The 28
    // is again the length of the replaced element.
    text.replace(text.rfind("<CutInterval>3</CutInterval>"), 28, "<CutInterval></CutInterval>");
    ASSERT_EQ(ReadMediaSettingText(list, vkr::toUtf16(text)), kMediaSettingsOk);
    ASSERT_EQ(list.size(), 2u);
    const MediaSettingRecord& first = list[0];
    EXPECT_EQ(first.form, 3);
    EXPECT_EQ(first.coating, 2001);
    EXPECT_EQ(first.width, 1000);
    EXPECT_EQ(first.length, 500);
    EXPECT_EQ(first.quality, 1);
    EXPECT_EQ(first.paperHandling, 1);
    EXPECT_EQ(first.cutInterval, 3);
    EXPECT_EQ(first.bandingReduction, 1); // plain at speed without a value: on
    // There are two marks for a missing value: kAbsent for this field, and kAbsentNumber for
    // brightness and the cut interval. Code that tests for absence has to use the one that belongs
    // to the field.
    EXPECT_EQ(first.colorManagement, MediaSettingRecord::kAbsent);
    EXPECT_EQ(first.brightness, MediaSettingRecord::kAbsentNumber);
    EXPECT_EQ(list[1].name, std::u16string(kMediaSettingNameLimit, u'n'));
    EXPECT_EQ(list[1].cutInterval, MediaSettingRecord::kAbsentNumber);
    EXPECT_EQ(list[1].id, 2);
}

} // namespace
