// The timer and adjustment pages' pictures as ImageMagick reads them: the small ones 32 bits with an
// alpha channel that is used, the feed dialog's media paths 24 bits with the dialog's labels falling on
// the areas they name.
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

TEST(AdjustmentPictures, SmallPicturesHaveAUsedAlphaChannel) {
    for (const char* file : {"timer_pause_13039.bmp", "timer_standby_13040.bmp", "feed_cut_13048.bmp",
                             "feed_vertical_13049.bmp", "feed_horizontal_13050.bmp", "head_feed_13033.bmp",
                             "head_bidirectional_13034.bmp", "sensor_gap_13031.bmp", "sensor_mark_13032.bmp"}) {
        SCOPED_TRACE(file);
        // ImageMagick 6 names a present alpha channel "True", 7 "Blend".
        const std::string read = Output("identify -format '%w %h %z %A' '" + Path(file) + "' 2>&1");
        EXPECT_TRUE(read == "32 32 8 True" || read == "32 32 8 Blend") << read;
        EXPECT_EQ(Output("convert '" + Path(file) + "' -format '%[fx:p{0,0}.a] %[fx:p{3,16}.a]' info: 2>&1"), "0 1");
    }
}

TEST(AdjustmentPictures, MediaPathsAreOpaqueAndTheirLabelsLieOnWhatTheyName) {
    // Dialog units from the picture's corner (6, 84): 1.5 pixels across, 13/8 down.
    auto at = [](double x, double y) {
        return "p{" + std::to_string(int((x - 6) * 1.5)) + "," + std::to_string(int((y - 84) * 13 / 8)) + "}";
    };
    for (const char* file : {"feed_cut_path_13001.bmp", "feed_vertical_path_13007.bmp", "feed_horizontal_path_13012.bmp"}) {
        SCOPED_TRACE(file);
        const std::string read = Output("identify -format '%w %h %z %[channels]' '" + Path(file) + "' 2>&1");
        EXPECT_EQ(read, "447 221 8 srgb"); // no alpha channel
        // The centres of the three "Printable Area" labels on the labels' grey printable areas, the feed
        // direction label's on white.
        std::string format;
        for (double left : {87.0, 151.0, 213.0})
            format += "%[hex:" + at(left + 16, 140.5) + "] ";
        format += "%[hex:" + at(38, 162.5) + "]";
        EXPECT_EQ(Output("convert '" + Path(file) + "' -format '" + format + "' info: 2>&1"),
                  "CCCCCC CCCCCC CCCCCC FFFFFF");
    }
}
