#include "command.h"
#include "vkr/service_records.h"

#include <cstdio>

namespace vkr::vkctl {

namespace {

const char* stateName(uint32_t state) {
    static const char* const names[] = {"?", "stopped", "start-pending", "stop-pending", "running"};
    return state < 5 ? names[state] : "?";
}

int run(const Args& args) {
    args.expect(1, 3);
    const auto& words = args.positional();
    const std::string& verb = words[0];
    std::string error;
    if (verb == "list") {
        args.expect(1, 1);
        for (const auto& r : services::list())
            std::printf("%-32s %-14s %s\n", r.name.c_str(), stateName(r.state), r.script.c_str());
        return 0;
    }
    if (verb == "add") {
        args.expect(2, 2);
        if (!services::add(words[1], args.option("script").value_or(""), error))
            throw Failure(error, error.rfind("unknown step", 0) == 0 || error.find("count") != std::string::npos ? 2 : 1);
        std::printf("added service %s\n", words[1].c_str());
        return 0;
    }
    if (verb == "state") {
        args.expect(3, 3);
        if (words[2] != "running" && words[2] != "stopped")
            throw Failure("the state is running or stopped", 2);
        if (!services::setState(words[1], words[2] == "running", error))
            throw Failure(error);
        std::printf("%s %s\n", words[1].c_str(), words[2].c_str());
        return 0;
    }
    throw Failure("unknown action '" + verb + "' (add, list, state)", 2);
}

} // namespace

const Command serviceCommand{"service",
                             "service add NAME [--script STEPS] | service list | service state NAME running|stopped",
                             "the machine's services; a script (stop-pending=N, start-pending=N, refuse-stop, "
                             "bounce, fail-start, stuck) scripts their transitions",
                             {"script"},
                             {},
                             run};

} // namespace vkr::vkctl
