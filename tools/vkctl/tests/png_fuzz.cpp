// Any bytes after a PNG signature, decoded the quick way and by libpng alone: the quick way never takes
// a file libpng refuses and never gives other pixels than libpng's.
#include "../png_fast.h"
#include "../print_sources.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = ::memfd_create("png", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0)
        __builtin_trap();
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.insert(png.end(), data, data + size);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, png.data(), png.size(), 0) != ssize_t(png.size()))
        __builtin_trap();
    // Small enough that no picture of the input takes long, scaled ones included.
    const uint64_t pixels = 1 << 20;
    vkr::vkctl::Picture quick, libpng;
    std::string error;
    std::vector<uint8_t> bytes = png;
    const bool taken = vkr::vkctl::DecodePlainPng(bytes.data(), bytes.size(), quick, pixels);
    const bool ok = vkr::vkctl::DecodePngByLibpng(path, libpng, error, pixels);
    if (taken && (!ok || quick.width != libpng.width || quick.height != libpng.height ||
                  quick.stride != libpng.stride || quick.dpiX != libpng.dpiX || quick.dpiY != libpng.dpiY ||
                  quick.bgr != libpng.bgr))
        __builtin_trap();
    return 0;
}
