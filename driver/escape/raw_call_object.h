// Command 300: a record built by the caller, handed to Printface's extended command unchanged.
#pragma once

#include "command_object.h"

namespace escape {

class RawCallObject {
public:
    RawCallObject(PicModuleBinding& binding, EscapeInstance& owner) : binding_(binding), owner_(owner) {}
    int32_t CallExtendedCommand(const CommandCall& call);

private:
    [[maybe_unused]] PicModuleBinding& binding_;
    [[maybe_unused]] EscapeInstance& owner_;
};

} // namespace escape
