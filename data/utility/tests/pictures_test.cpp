// The settings pages' pictures as ImageMagick reads them: size, 8 bits a channel and an alpha channel
// that is used (some pixels transparent, some opaque).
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

struct PictureCase {
    const char* file;
    int size;
};

} // namespace

TEST(UtilityPicturesTest, ThirtyTwoBitsWithARealAlphaChannel) {
    const PictureCase cases[] = {{"help_13020.bmp", 16},
                                 {"panel_feed_13027.bmp", 32},
                                 {"panel_cut_13028.bmp", 32},
                                 {"panel_cleaning_13029.bmp", 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(VKR_UTILITY_PICTURES_DIR) + "/" + c.file;
        // ImageMagick 6 names a present alpha channel "True", 7 "Blend".
        const std::string read = Output("identify -format '%w %h %z %A' '" + path + "' 2>&1");
        const std::string head = std::to_string(c.size) + " " + std::to_string(c.size) + " 8 ";
        EXPECT_TRUE(read == head + "True" || read == head + "Blend") << read;
        // The corners are clear and the middle is solid.
        EXPECT_EQ(Output("convert '" + path + "' -format '%[fx:p{0,0}.a] %[fx:p{" + std::to_string(c.size / 2) +
                      "," + std::to_string(c.size / 2) + "}.a]' info: 2>&1"),
                  "0 1");
    }
}
