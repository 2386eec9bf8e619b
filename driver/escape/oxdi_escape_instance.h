// One device-data session of DevEscapeForOxdi: the session record it hands to the OXDD_ exports.
#pragma once

#include "command_object.h"

#include <cstdint>
#include <memory>

namespace escape {

class OxdiEscapeInstance {
public:
    // Commands 400 to 413; -7 outside them.
    int32_t Dispatch(int64_t command, const CommandCall& call);
    // The session record goes before the instance, whatever the last command answered.
    void FreeRecord() { record_.reset(); }

private:
    std::unique_ptr<uint8_t[]> record_;
};

} // namespace escape
