// Plays the preview host and the status monitor programs in the job-start tests: records its exact
// command line in <machine>/log/fakes/NAME.log and, for a "/FU" parameter file, keeps the file's bytes as
// NAME.fu and removes the file, as the real programs do.
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const std::filesystem::path folder = vkr::machine::root() / "log" / "fakes";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (std::string(VKR_PROGRAM_NAME) + ".log"), std::ios::app)
        << vkr::toUtf8(GetCommandLineW()) << '\n';
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "/FU") {
            const std::u16string file = vkr::toUtf16(argv[i + 1]);
            const std::u16string kept =
                vkr::toUtf16((folder / (std::string(VKR_PROGRAM_NAME) + ".fu")).string());
            return MoveFileExW(file.c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
        }
    return 0;
}
