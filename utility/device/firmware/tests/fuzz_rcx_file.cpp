// Any bytes as a package file: the reader parses or refuses them and finds every block inside the file.
#include "rcx_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/fuzz-rcx-" + std::to_string(getpid()) + ".rcx";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    romwriter::CNewRcxFile r(path);
    if (r.Parse() == 0)
        for (int32_t i = 0; i < r.GetBlockCount(); ++i) {
            uint32_t offset = 0, length = 0;
            if (r.GetBlockOffset(i, &offset, &length) == 0 && (offset > size || length > size - offset))
                std::abort();
        }
    r.IsRcxFile();
    return 0;
}
