// One instance of the application printing interface: the binding to Printface and the three command
// objects that serve its ranges, all made together and freed together.
#pragma once

#include "pic_command_object.h"
#include "pic_module_binding.h"
#include "pic_table_command_object.h"
#include "raw_call_object.h"

#include <cstdint>
#include <memory>

namespace escape {

class EscapeInstance {
public:
    // Throws std::bad_alloc when a part cannot be made; nothing made stays behind.
    EscapeInstance();
    ~EscapeInstance();
    EscapeInstance(const EscapeInstance&) = delete;
    EscapeInstance& operator=(const EscapeInstance&) = delete;

    // Routes one request by its full signed command number; 5 outside 100-132, 200-245 and 300.
    int32_t Dispatch(int64_t command, const CommandCall& call);

    std::unique_ptr<PicModuleBinding> binding;
    uint64_t self; // the value handed to the application
    std::unique_ptr<PicCommandObject> picCommands;
    std::unique_ptr<PicTableCommandObject> tableCommands;
    std::unique_ptr<RawCallObject> rawCall;
};

} // namespace escape
