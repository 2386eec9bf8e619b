// PNG files through libpng's simplified interface.
#include "vkr/png.h"

#include <png.h>

#include <cstring>

namespace vkr::png {

bool write(const std::filesystem::path& path, int width, int height, std::span<const uint32_t> argb,
           bool alpha) {
    if (width <= 0 || height <= 0 || argb.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(width);
    img.height = static_cast<png_uint_32>(height);
    img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> buf(static_cast<size_t>(width) * height * channels);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
        uint32_t p = argb[i];
        uint8_t* o = buf.data() + i * channels;
        o[0] = static_cast<uint8_t>(p >> 16);
        o[1] = static_cast<uint8_t>(p >> 8);
        o[2] = static_cast<uint8_t>(p);
        if (alpha)
            o[3] = static_cast<uint8_t>(p >> 24);
    }
    std::filesystem::path tmp = path;
    tmp += ".part";
    if (!png_image_write_to_file(&img, tmp.c_str(), 0, buf.data(), 0, nullptr)) {
        png_image_free(&img);
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

bool read(const std::filesystem::path& path, int& width, int& height, std::vector<uint32_t>& argb) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_BGRA; // little-endian words read as 0xAARRGGBB
    if (img.width == 0 || img.height == 0 || static_cast<uint64_t>(img.width) * img.height > (1u << 28)) {
        png_image_free(&img);
        return false;
    }
    std::vector<uint32_t> px(static_cast<size_t>(img.width) * img.height);
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    width = static_cast<int>(img.width);
    height = static_cast<int>(img.height);
    argb = std::move(px);
    return true;
}

bool writeImage(const std::filesystem::path& path, const bmp::Image& image) {
    std::vector<uint32_t> px(static_cast<size_t>(image.width) * image.height);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            px[static_cast<size_t>(y) * image.width + x] = image.argb(x, y);
    return write(path, image.width, image.height, px, image.alphaMask != 0);
}

bool bmpToPng(const std::filesystem::path& bmpPath, const std::filesystem::path& pngPath,
              std::string* error) {
    bmp::Image image;
    if (!bmp::readFile(bmpPath, image, error))
        return false;
    if (!writeImage(pngPath, image)) {
        if (error)
            *error = "cannot write PNG";
        return false;
    }
    return true;
}

} // namespace vkr::png
