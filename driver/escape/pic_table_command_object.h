// Commands 200 to 245: the functions of the printer description's table.
#pragma once

#include "command_object.h"

namespace escape {

class PicTableCommandObject {
public:
    PicTableCommandObject(PicModuleBinding& binding, EscapeInstance& owner)
        : binding_(binding), owner_(owner) {}
    int32_t Dispatch(const CommandCall& call);

private:
    [[maybe_unused]] PicModuleBinding& binding_;
    [[maybe_unused]] EscapeInstance& owner_;
};

} // namespace escape
