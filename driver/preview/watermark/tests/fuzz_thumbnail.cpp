// The thumbnail check over outside files.
#include "watermark/watermark_files.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/fuzz_watermark_swb." + std::to_string(getpid()) + ".SWB";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // The path goes into the second record, so the index is used too.
    static WatermarkRecord records[2] = {};
    for (size_t i = 0; i < path.size(); ++i)
        records[1].thumbnailPath[i] = path[i];
    const DWORD n = watermark::CheckThumbnail(records, 1, 2);
    // A size other than 0 promises that many bytes behind the 14-byte file header. The sum is done
    // in 64 bits so that a huge size cannot wrap round and pass.
    if (n != 0 && uint64_t{n} + 14 > size)
        __builtin_trap();
    return 0;
}
