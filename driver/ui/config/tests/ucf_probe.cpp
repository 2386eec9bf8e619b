// The second process of the user data tests: ucf_probe PATH COMMAND... runs the commands (see
// runUcfCommand) in order on one object over the user data file at the Windows path PATH, and exits 0
// when each succeeded.
#include "ucf_fixture.h"

#include "vkr/unicode.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::u16string path = vkr::toUtf16(argv[1]);
    TestUcf ucf(path.c_str(), UcfModel{40, 2, 3, 60});
    for (int i = 2; i < argc; ++i)
        if (!runUcfCommand(ucf, argv[i]))
            return 1;
    return 0;
}
