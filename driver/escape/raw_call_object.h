// Command 300: a record built by the caller, handed to Printface's extended command unchanged.
#pragma once

#include "command_object.h"

namespace escape {

class RawCallObject {
public:
    RawCallObject(PicModuleBinding& binding, EscapeInstance& owner) : binding_(binding), owner_(owner) {}
    int32_t CallExtendedCommand(const CommandCall& call);

private:
    PicModuleBinding& binding_;
    [[maybe_unused]] EscapeInstance& owner_;
};

// Whether a payload of this size holds the whole record the extended command makes Printface read.
bool ExtendedRecordFits(int32_t command, const uint8_t* payload, int32_t size);

} // namespace escape
