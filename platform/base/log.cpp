#include "vkr/log.h"
#include "vkr/machine.h"

#include <fcntl.h>
#include <filesystem>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace vkr {

bool logEnabled() {
    const char* path = std::getenv("VKR_LOG");
    return path && *path;
}

void logLine(std::string_view area, std::string_view text) {
    const char* path = std::getenv("VKR_LOG");
    if (!path || !*path)
        return;
    static std::mutex lock;
    std::lock_guard guard(lock);
    // Appending whole lines with O_APPEND keeps lines of several processes apart.
    FILE* f = std::fopen(path, "a");
    if (!f)
        return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::string line = std::to_string(ms) + " [" + std::to_string(getpid()) + "] " + std::string(area) +
                       ": " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void machineLog(std::string_view file, std::string_view area, std::string_view text) {
    logLine(area, text);
    std::error_code ec;
    std::filesystem::path folder = machine::root() / "log";
    std::filesystem::create_directories(folder, ec);
    int fd = ::open((folder / std::string(file)).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string line = std::string(text) + "\n";
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

} // namespace vkr
