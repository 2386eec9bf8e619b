// immd-replay SCENE OUT.png: plays a text scene (one render call a line) through the render module bound
// by ordinal, and writes the delivered page.
#include "scene.h"

#include <windows.h>
#include <vkr/unicode.h>

#include <cstdio>
#include <fstream>
#include <sstream>

// Exits with 2 on a wrong argument count, 1 when any later step fails and 0 once the picture is
// written.
int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: immd-replay SCENE OUT.png [MODULE]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "immd-replay: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::u16string name = vkr::toUtf16(argc == 4 ? argv[3] : "Rendermodule.dll");
    HMODULE module = LoadLibraryW(name.c_str());
    if (!module) {
        std::fprintf(stderr, "immd-replay: cannot load the render module\n");
        return 1;
    }
    immd::Entries entries;
    // Looks up exports by number, not by name, and gives up if even one of the 65 is absent,
    // whether or not the scene would call it.
    if (!entries.bind([module](uint16_t n) {
            return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(n)));
        })) {
        std::fprintf(stderr, "immd-replay: the render module lacks an entry\n");
        return 1;
    }
    int rc = 0;
    {
        // This block must end before FreeLibrary: the Scene destructor may still call entry 1001,
        // whose code lives in the module.
        immd::Scene scene(entries);
        std::string error;
        if (!scene.runAll(text.str(), &error)) {
            std::fprintf(stderr, "immd-replay: %s\n", error.c_str());
            // The width stays 0 until a "surface" line succeeds, so a scene without one ends here
            // instead of writing an empty picture.
            rc = 1;
        } else if (scene.page.width == 0 || !scene.page.writePng(argv[2])) {
            std::fprintf(stderr, "immd-replay: no page written to %s\n", argv[2]);
            rc = 1;
        }
    }
    FreeLibrary(module);
    return rc;
}
