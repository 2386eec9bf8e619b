#include "pic_command_object.h"

#include "escape_failure.h"
#include "escape_instance.h"

#include <cstring>

namespace escape {

namespace {
constexpr int32_t kFirst = 100;
constexpr int32_t kBadArgument = 5;
constexpr int32_t kEmptySlot = 10;
constexpr int32_t kNotBound = 8;
} // namespace

// Indexed by command - 100; null entries (111, 131, 132) answer 10.
const std::array<PicCommandObject::Operation, 33> PicCommandObject::kCommands = [] {
    std::array<Operation, 33> t{};
    t.fill(&PicCommandObject::OnUnbound);
    t[100 - kFirst] = &PicCommandObject::OnCreate;
    t[101 - kFirst] = &PicCommandObject::OnDispose;
    t[111 - kFirst] = nullptr;
    t[120 - kFirst] = &PicCommandObject::OnCreatePreset;
    t[131 - kFirst] = nullptr;
    t[132 - kFirst] = nullptr;
    return t;
}();

PicCommandObject::PicCommandObject(PicModuleBinding& binding, EscapeInstance& owner)
    : binding_(binding), owner_(owner) {}

int32_t PicCommandObject::Dispatch(const CommandCall& call) {
    return AnswerOf(kPicFailures, [&] {
        const int64_t index = int64_t(call.command) - kFirst;
        if (index < 0 || index >= int64_t(kCommands.size()))
            return kBadArgument;
        Operation op = kCommands[size_t(index)];
        return op ? (this->*op)(call) : kEmptySlot;
    });
}

// The version is only recorded: Printface judges it when the first printer is bound and its instance
// is made.
int32_t PicCommandObject::Create(const CommandCall& call, int32_t kind) {
    if (!SizesAre(call, 8, 8))
        return kBadArgument;
    int64_t version = 0;
    std::memcpy(&version, call.in, 8);
    binding_.version = static_cast<int32_t>(version);
    binding_.kind = kind;
    const uint64_t self = owner_.self;
    std::memcpy(call.out, &self, 8);
    return 0;
}

int32_t PicCommandObject::OnCreate(const CommandCall& call) {
    return Create(call, 1);
}
int32_t PicCommandObject::OnCreatePreset(const CommandCall& call) {
    return Create(call, 2);
}

int32_t PicCommandObject::OnDispose(const CommandCall& call) {
    if (!SizesAre(call, 0, 0))
        return kBadArgument;
    binding_.Release();
    return 0;
}

int32_t PicCommandObject::OnUnbound(const CommandCall&) {
    return kNotBound;
}

} // namespace escape
