// Commands 100 to 132: the application printing interface, one Printface export per command.
#pragma once

#include "command_object.h"

#include <array>

namespace escape {

class PicCommandObject {
public:
    PicCommandObject(PicModuleBinding& binding, EscapeInstance& owner);
    // index = command - 100; outside 0 to 32: 5; an empty entry: 10.
    int32_t Dispatch(const CommandCall& call);

private:
    using Operation = int32_t (PicCommandObject::*)(const CommandCall&);
    int32_t OnCreate(const CommandCall& call);
    int32_t OnCreatePreset(const CommandCall& call);
    int32_t OnDispose(const CommandCall& call);
    // The commands that need a bound printer, until their conversions exist.
    int32_t OnUnbound(const CommandCall& call);
    int32_t Create(const CommandCall& call, int32_t kind);

    static const std::array<Operation, 33> kCommands;
    PicModuleBinding& binding_;
    EscapeInstance& owner_;
};

} // namespace escape
