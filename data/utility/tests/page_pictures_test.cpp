// The pictures of the paper, behaviour and notification pages as ImageMagick reads them: the paper
// pictures 24 bits without alpha, the small pictures 32 bits with an alpha channel that is used.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

std::string Path(const char* file) {
    return std::string(VKR_UTILITY_PICTURES_DIR) + "/" + file;
}

} // namespace

TEST(PagePicturesTest, PaperPicturesAre24BitsAtTheirSizes) {
    const struct {
        const char* file;
        int width, height;
    } cases[] = {{"paper_guide_removed_13009.bmp", 500, 300}, {"paper_guide_attached_13010.bmp", 500, 300},
                 {"paper_roll_13012.bmp", 170, 90},           {"paper_fanfold_13013.bmp", 170, 90},
                 {"paper_large_roll_13015.bmp", 170, 90},     {"paper_continuous_13016.bmp", 170, 90},
                 {"paper_gap_label_13017.bmp", 170, 90},      {"paper_bm_label_13018.bmp", 170, 90},
                 {"paper_bm_continuous_13019.bmp", 170, 90}};
    std::string seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // %[channels] names the colour channels; "srgb" alone has no alpha.
        const std::string read = Output("identify -format '%w %h %z %[channels] %k' '" + Path(c.file) + "' 2>&1");
        const std::string head = std::to_string(c.width) + " " + std::to_string(c.height) + " 8 ";
        EXPECT_EQ(read.rfind(head, 0), 0u) << read;
        EXPECT_EQ(read.find("srgba"), std::string::npos) << read;
        EXPECT_EQ(Output("head -c 30 '" + Path(c.file) + "' | tail -c 2 | od -An -tu2 | tr -d ' \\n'"), "24");
        // Line art: more than the ground's colour, and each picture its own.
        const std::string colours = read.substr(read.rfind(' ') + 1);
        EXPECT_GT(std::stoi(colours), 2) << read;
        const std::string sum = Output("convert '" + Path(c.file) + "' rgb:- | md5sum");
        EXPECT_EQ(seen.find(sum), std::string::npos) << "the same picture as another";
        seen += sum;
    }
}

TEST(PagePicturesTest, SmallPicturesAre32BitsWithARealAlphaChannel) {
    for (const char* file : {"paper_feeder_13027.bmp", "paper_detection_13028.bmp", "behave_nozzle_13028.bmp",
                             "behave_loading_13029.bmp", "notice_beep_13027.bmp", "notice_led_13028.bmp",
                             "notice_media_13029.bmp"}) {
        SCOPED_TRACE(file);
        // ImageMagick 6 names a present alpha channel "True", 7 "Blend".
        const std::string read = Output("identify -format '%w %h %z %A' '" + Path(file) + "' 2>&1");
        EXPECT_TRUE(read == "32 32 8 True" || read == "32 32 8 Blend") << read;
        // Some pixels clear, some solid.
        EXPECT_EQ(Output("convert '" + Path(file) + "' -alpha extract -format '%[fx:minima] %[fx:maxima]' info: 2>&1"),
                  "0 1");
    }
}
