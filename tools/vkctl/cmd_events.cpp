#include "command.h"
#include "vkr/eventlog.h"

#include <cstdio>
#include <ctime>

namespace vkr::vkctl {

namespace {

int run(const Args& args) {
    args.expect(0, 0);
    for (const auto& e : eventlog::readAll()) {
        char when[32] = "";
        std::time_t t = static_cast<std::time_t>(e.written);
        std::tm local{};
        if (localtime_r(&t, &local))
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
        std::string strings;
        for (const auto& s : e.strings)
            strings += "\t" + narrow(s);
        std::printf("%lld\t%s\t%s\t%s\t0x%08X\t%u\t%s%s\n", static_cast<long long>(e.record), when,
                    eventlog::typeName(e.type), e.source.c_str(), e.eventId, e.category,
                    e.sid.empty() ? "-" : e.sid.c_str(), strings.c_str());
    }
    return 0;
}

} // namespace

const Command eventsCommand{
    "events",
    "events",
    "list the event log, oldest first: record, time, type, source, event id, category, user and the strings",
    {},
    {},
    run};

} // namespace vkr::vkctl
