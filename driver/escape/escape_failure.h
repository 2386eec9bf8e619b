// How a failure below a command object becomes its answer: the code is thrown, and the command
// object's boundary turns it, an exhausted heap or anything unexpected into its result.
#pragma once

#include <cstdint>
#include <new>

namespace escape {

// Thrown by code below the command objects; its code is the command's answer.
struct EscapeFailure {
    int32_t code;
};

[[noreturn]] inline void Fail(int32_t code) {
    throw EscapeFailure{code};
}

// The results of the application-interface side and of the device-data side for the two failures that
// carry no code of their own.
struct FailureCodes {
    int32_t outOfMemory;
    int32_t unexpected;
};
inline constexpr FailureCodes kPicFailures{4, 100};
inline constexpr FailureCodes kOxdiFailures{-5, -7};

template <typename F> int32_t AnswerOf(const FailureCodes& codes, F&& command) noexcept {
    try {
        return command();
    } catch (const EscapeFailure& f) {
        return f.code;
    } catch (const std::bad_alloc&) {
        return codes.outOfMemory;
    } catch (...) {
        return codes.unexpected;
    }
}

} // namespace escape
