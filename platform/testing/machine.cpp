#include "vkr/testing/machine.h"
#include "vkr/machine.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace vkr::testing {

Machine::Machine() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vkr-machine-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary machine root");
    root_ = pattern;
    if (const char* prev = std::getenv("VKR_MACHINE")) {
        previous_ = prev;
        hadPrevious_ = true;
    }
    machine::setRoot(root_);
    machine::createLayout(root_);
    // Tests stay headless where a display exists, unless they ask for it (for the programs they start).
    setenv("VKR_DISPLAY_WINDOWS", "no", 0);
}

Machine::~Machine() {
    machine::endProcesses();
    if (hadPrevious_)
        setenv("VKR_MACHINE", previous_.c_str(), 1);
    else
        unsetenv("VKR_MACHINE");
    if (!keep_) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

fs::path Machine::path(std::u16string_view windowsPath) const { return machine::hostPath(windowsPath); }

void Machine::setSetting(std::string_view key, std::string_view value) { machine::setSetting(key, value); }

fs::path outDir() {
#ifdef VKR_OUT_DIR
    return fs::path(VKR_OUT_DIR);
#else
    const char* dir = std::getenv("VKR_OUT_DIR");
    return dir ? fs::path(dir) : fs::current_path();
#endif
}

} // namespace vkr::testing
