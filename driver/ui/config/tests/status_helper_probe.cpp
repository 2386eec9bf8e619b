// Plays the status program in the reader's tests: takes the "/FU" parameter file (reading and
// removing it, as the real program does) and keeps its bytes beside it as NAME.seen.
#include <windows.h>
#include <vkr/unicode.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "/FU") == 0) {
            const std::u16string file = vkr::toUtf16(argv[i + 1]);
            const std::u16string seen = file + u".seen";
            return MoveFileW(file.c_str(), seen.c_str()) ? 0 : 2;
        }
    }
    return 1;
}
