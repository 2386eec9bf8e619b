// Writing a whole host file or nothing: the bytes go to a file of this process beside the target, which
// is then renamed over it, so a failed or interrupted write leaves the old file whole. Header-only, so
// that the build's own tools, which run before the platform exists, write their outputs the same way.
#pragma once
#ifndef VKR_INCLUDE_VKR_REPLACE_FILE_H
#define VKR_INCLUDE_VKR_REPLACE_FILE_H

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace vkr {

enum class ReplaceResult { ok, cannotCreate, writeFailed, renameFailed };

inline ReplaceResult replaceFile(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temp = target;
    temp += ".part" + std::to_string(::getpid());
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return ReplaceResult::cannotCreate;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(temp, ec);
            return ReplaceResult::writeFailed;
        }
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return ReplaceResult::renameFailed;
    }
    return ReplaceResult::ok;
}

} // namespace vkr
#endif // VKR_INCLUDE_VKR_REPLACE_FILE_H
