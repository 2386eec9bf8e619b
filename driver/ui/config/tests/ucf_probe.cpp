// The second process of the user data tests: ucf_probe PATH PREFIX COUNT adds COUNT favourites named
// PREFIX0, PREFIX1, ... to the user data file at the Windows path PATH.
#include "ucf_fixture.h"

#include "vkr/unicode.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::u16string path = vkr::toUtf16(argv[1]);
    TestUcf ucf(path.c_str(), UcfModel{40, 2, 3, 60});
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        const std::u16string name = vkr::toUtf16(std::string(argv[2]) + std::to_string(i));
        FavoriteRecord r = makeFavorite(2);
        DWORD id = 0;
        if (ucf.AddFavorite(name.c_str(), u"", &r, &id, 0) != 1)
            return 1;
    }
    return 0;
}
