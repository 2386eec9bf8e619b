// A machine set up by vkctl with the driver package and the queue "Labels", for the settings benchmarks.
#pragma once

#include "vkr/testing/machine.h"

#include <cstdlib>
#include <string>

inline bool setUpLabelsQueue(const vkr::testing::Machine& machine, const char* model = "VK-R2200") {
    const std::string cmd = (vkr::testing::outDir() / "vkctl").string() + " setup --printer Labels --driver " +
                            model + " --port FILE:" + (machine.root() / "out.prn").string() + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}
