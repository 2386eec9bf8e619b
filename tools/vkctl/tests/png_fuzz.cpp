// Any bytes after a PNG signature, decoded the quick way and by libpng alone: the quick way never takes
// a file libpng refuses and never gives other pixels than libpng's. When the first byte is even every
// whole chunk's CRC is set right first, so that changed bytes reach past the checks.
#include "../png_fast.h"
#include "../print_sources.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>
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
    if (size == 0)
        return 0;
    png.insert(png.end(), data + 1, data + size);
    for (size_t at = 8; (data[0] & 1) == 0 && png.size() - at >= 12;) {
        const uint32_t length =
            uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (png.size() - at - 12 < length)
            break;
        const uint32_t crc = libdeflate_crc32(0, png.data() + at + 4, size_t(length) + 4);
        for (int i = 0; i < 4; ++i)
            png[at + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        at += 12 + size_t(length);
    }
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
