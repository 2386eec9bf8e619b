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

// The utility's own bitmaps as ImageMagick reads them: their sizes, the arrows' pure green around the
// triangle (the colour drawn transparent) and the printer picture's used alpha channel.
TEST(UtilityPicturesTest, TheMenuAndStatusPaneBitmaps) {
    struct Sized {
        const char* file;
        int width, height;
    };
    const Sized cases[] = {{"menu_background_132.bmp", 300, 600}, {"menu_band_134.bmp", 300, 30},
                           {"arrow_expanded_168.bmp", 8, 8},      {"arrow_collapsed_169.bmp", 8, 8},
                           {"apply_normal_176.bmp", 108, 36},     {"apply_pressed_177.bmp", 108, 36},
                           {"apply_disabled_178.bmp", 108, 36},   {"apply_focus_179.bmp", 108, 36},
                           {"help_normal_182.bmp", 48, 32},       {"help_pressed_183.bmp", 48, 32},
                           {"help_disabled_184.bmp", 48, 32},     {"help_focus_185.bmp", 48, 32},
                           {"printer_1037.bmp", 32, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(VKR_UTILITY_PICTURES_DIR) + "/" + c.file;
        EXPECT_EQ(Output("identify -format '%w %h' '" + path + "' 2>&1"),
                  std::to_string(c.width) + " " + std::to_string(c.height));
    }
    for (const char* arrow : {"arrow_expanded_168.bmp", "arrow_collapsed_169.bmp"}) {
        SCOPED_TRACE(arrow);
        const std::string path = std::string(VKR_UTILITY_PICTURES_DIR) + "/" + arrow;
        // A corner is exactly green; the middle is the arrow's colour.
        const std::string corner = Output("convert '" + path + "' -format '%[pixel:p{7,0}]' info: 2>&1");
        EXPECT_NE(corner.find("(0,255,0)"), std::string::npos) << corner;
        EXPECT_EQ(Output("convert '" + path + "' -format '%[pixel:p{3,4}]' info: 2>&1").find("(0,255,0)"),
                  std::string::npos);
    }
    const std::string printer = std::string(VKR_UTILITY_PICTURES_DIR) + "/printer_1037.bmp";
    EXPECT_EQ(Output("convert '" + printer + "' -format '%[fx:p{0,0}.a] %[fx:p{16,16}.a]' info: 2>&1"), "0 1");
}
