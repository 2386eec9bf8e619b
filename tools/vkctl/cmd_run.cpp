#include "command.h"

namespace vkr::vkctl {

namespace {

int run(const Args&) {
    throw Failure("not available yet");
}

} // namespace

const Command runCommand{"run",
                         "run PROGRAM [ARGS...]",
                         "start a program of the package inside the machine (not available yet)",
                         {},
                         {},
                         run};

} // namespace vkr::vkctl
