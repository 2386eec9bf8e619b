// The person at a job's preview, played with vkctl window: the preview window found by its title and
// answered through the question its closing asks (yes prints the job, no cancels it).
#pragma once

#include "vkctl_run.h"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace vkctltest {

// The handle of the preview window of the document, waited for; "" when none comes within a minute.
inline std::string previewWindow(const vkr::testing::Machine& m, const std::string& document) {
    const std::string title = " \"ORVEX Print Preview - " + document + "\"";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        std::istringstream list(vkctl(m, {"window", "list"}).out);
        for (std::string line; std::getline(list, line);)
            if (line.size() > title.size() &&
                line.compare(line.size() - title.size(), title.size(), title) == 0)
                return line.substr(0, line.find(' '));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

inline bool answerPreview(const vkr::testing::Machine& m, const std::string& window, bool print) {
    return vkctl(m, {"window", "close", window}).status == 0 &&
           vkctl(m, {"window", "click", "--dialog", "32025", "--id", print ? "1" : "2", "--wait", "10000"})
                   .status == 0;
}

} // namespace vkctltest
