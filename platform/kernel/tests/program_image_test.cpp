#include "../program_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

bool has(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

TEST(ProgramImage, ReadsImportsAndNeededLibraries) {
    auto loop = vkr::kernel::readProgramImage((std::string(VKR_OUT_DIR) + "/kernel_child_loop").c_str());
    EXPECT_TRUE(loop.elf);
    EXPECT_TRUE(has(loop.imports, "GetMessageW"));
    EXPECT_TRUE(has(loop.libraries, "libvkrplatform.so"));
    auto console = vkr::kernel::readProgramImage((std::string(VKR_OUT_DIR) + "/kernel_child").c_str());
    EXPECT_FALSE(has(console.imports, "GetMessageW"));
}

TEST(ProgramImage, TruncatedAndForeignFilesAreReadSafely) {
    std::ifstream in(std::string(VKR_OUT_DIR) + "/kernel_child_loop", std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 4096u);
    auto dir = std::filesystem::temp_directory_path() / ("vkr-image-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const size_t cuts[] = {0, 3, 63, 64, 200, 4096, whole.size() / 2, whole.size() - 1};
    for (size_t cut : cuts) {
        auto path = dir / "cut";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
        auto image = vkr::kernel::readProgramImage(path.c_str());
        EXPECT_LE(image.imports.size(), 10000u) << cut;
    }
    auto script = dir / "script";
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    EXPECT_FALSE(vkr::kernel::readProgramImage(script.c_str()).elf);
    EXPECT_FALSE(vkr::kernel::readProgramImage((dir / "missing").c_str()).elf);
    std::filesystem::remove_all(dir);
}
