#include "escape_instance.h"

namespace escape {

EscapeInstance::EscapeInstance()
    : binding(std::make_unique<PicModuleBinding>()), self(reinterpret_cast<uintptr_t>(this)),
      picCommands(std::make_unique<PicCommandObject>(*binding, *this)),
      tableCommands(std::make_unique<PicTableCommandObject>(*binding, *this)),
      rawCall(std::make_unique<RawCallObject>(*binding, *this)) {}

// The Printface instance and its module go before the objects that reach them.
EscapeInstance::~EscapeInstance() {
    binding->Release();
}

int32_t EscapeInstance::Dispatch(int64_t command, const CommandCall& call) {
    if (command >= 100 && command <= 132) {
        const int32_t r = picCommands->Dispatch(call);
        // Disposing and binding replace the module's lists that the table commands handed out.
        if (command == 101 || command == 102 || command == 103 || command == 121 || command == 122)
            tableCommands->ModuleChanged();
        return r;
    }
    if (command >= 200 && command <= 245)
        return tableCommands->Dispatch(call);
    if (command == 300)
        return rawCall->CallExtendedCommand(call);
    return 5;
}

} // namespace escape
