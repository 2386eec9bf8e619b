// A fresh machine root per test, in a temporary folder, removed afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vkr::testing {

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Host path of a Windows path on this machine.
    std::filesystem::path path(std::u16string_view windowsPath) const;
    void setSetting(std::string_view key, std::string_view value);
    // Keeps the folder after the test, for a look at what went wrong.
    void keep() { keep_ = true; }

private:
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_ = false;
    bool keep_ = false;
};

// Folder of the built deliverables and programs.
std::filesystem::path outDir();

} // namespace vkr::testing
