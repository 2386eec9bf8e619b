/*
 * Splits one request and one reply buffer into header and payload and hands the payload to an
 * instance object. The create commands (100 and 120 on one side, 400 on the other) build an
 * instance and enter it in a live set when the command answers 0. Later commands must bring back a
 * value found in that side's set, and 101 or 401 take it out and destroy the instance. A return of
 * 1 means the reply holds a result, 0 that the frame was refused or something was thrown.
 */
#include "escape_entry.h"

#include "escape_api.h"
#include "escape_instance.h"
#include "oxdi_escape_instance.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace escape {

namespace {

constexpr int32_t kMissingInstance = 5;
constexpr int32_t kPicOutOfMemory = 4;
constexpr int32_t kOxdiOutOfMemory = -5;
constexpr int64_t kPicDispose = 101, kOxdiOpen = 400, kOxdiClose = 401;

// The instance values an export handed out and has not destroyed yet. An application may pass any
// value; only one of these is ever taken for an instance. The set is the process's only shared state
// of the bridge and holds nothing but the values.
class LiveSet {
public:
    void Add(uint64_t v) {
        std::lock_guard g(lock_);
        values_.insert(v);
    }
    void Remove(uint64_t v) {
        std::lock_guard g(lock_);
        values_.erase(v);
    }
    bool Contains(uint64_t v) {
        std::lock_guard g(lock_);
        return values_.count(v) != 0;
    }
    size_t Size() {
        std::lock_guard g(lock_);
        return values_.size();
    }

private:
    std::mutex lock_;
    std::unordered_set<uint64_t> values_;
};

// Never destroyed: instances outlive whatever unloads the library last.
LiveSet& picLive() {
    static LiveSet* s = new LiveSet;
    return *s;
}
LiveSet& oxdiLive() {
    static LiveSet* s = new LiveSet;
    return *s;
}

struct Frame {
    int64_t command;
    uint64_t instance;
    CommandCall call;
};

// A request shorter than its header or a reply shorter than its result is refused like a missing one,
// before anything is read or written.
bool readFrame(int32_t inSize, const void* in, int32_t outSize, void* out, Frame& f) {
    // The header sizes are cast to int32_t so that the comparison is signed and a negative size is
    // refused; unsigned, -1 would pass as a huge length.
    if (!in || !out || inSize < int32_t(kRequestHeaderSize) || outSize < int32_t(kReplyHeaderSize))
        return false;
    EscapeRequest r;
    std::memcpy(&r, in, sizeof r);
    // The frame keeps the 64-bit number while the call gets it cut to 32 bits. Choosing by the
    // full number keeps 4294967396, which cuts to 100, from creating an instance.
    f.command = r.command;
    f.instance = static_cast<uint64_t>(r.instance);
    f.call = {static_cast<int32_t>(r.command), inSize - int32_t(kRequestHeaderSize),
              static_cast<const uint8_t*>(in) + kRequestHeaderSize, outSize - int32_t(kReplyHeaderSize),
              static_cast<uint8_t*>(out) + kReplyHeaderSize};
    return true;
}

void writeResult(void* out, int32_t result) {
    // Sign-extended to eight bytes, so -5 reads back as -5 from a 64-bit field.
    const int64_t wide = result;
    std::memcpy(out, &wide, sizeof wide);
}

template <typename Instance> Instance* liveInstance(LiveSet& live, uint64_t value) {
    // The lookup has to come before the cast, since the value is an address supplied by the
    // caller.
    return value && live.Contains(value) ? reinterpret_cast<Instance*>(static_cast<uintptr_t>(value))
                                         : nullptr;
}

} // namespace

int32_t PicEntry(int32_t inSize, const void* in, int32_t outSize, void* out) noexcept {
    try {
        Frame f;
        if (!readFrame(inSize, in, outSize, out, f))
            return 0;
        if (f.command == 100 || f.command == 120) {
            std::unique_ptr<EscapeInstance> made;
            try {
                made = std::make_unique<EscapeInstance>();
            } catch (const std::bad_alloc&) {
                writeResult(out, kPicOutOfMemory);
                return 1;
            }
            const int32_t result = made->Dispatch(f.command, f.call);
            writeResult(out, result);
            // On 0 the instance is released to live under its value in the set; with another
            // result made still owns it and destroys it on return.
            if (result == 0)
                picLive().Add(made.release()->self);
            return 1;
        }
        auto* instance = liveInstance<EscapeInstance>(picLive(), f.instance);
        if (!instance) {
            writeResult(out, kMissingInstance);
            return 1;
        }
        writeResult(out, instance->Dispatch(f.command, f.call));
        if (f.command == kPicDispose) {
            // Taken out before the delete: once the memory is free, another thread's create may
            // get the same address, and a later Remove would drop that new instance.
            picLive().Remove(f.instance);
            delete instance;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t OxdiEntry(int32_t inSize, const void* in, int32_t outSize, void* out) noexcept {
    try {
        Frame f;
        if (!readFrame(inSize, in, outSize, out, f))
            return 0;
        if (f.command == kOxdiOpen) {
            std::unique_ptr<OxdiEscapeInstance> made(new (std::nothrow) OxdiEscapeInstance);
            if (!made) {
                writeResult(out, kOxdiOutOfMemory);
                return 1;
            }
            const int32_t result = made->Dispatch(f.command, f.call);
            writeResult(out, result);
            // A failed open frees the record by an explicit call, as close does before its delete;
            // the object itself then goes with made.
            if (result == 0)
                oxdiLive().Add(reinterpret_cast<uintptr_t>(made.release()));
            else
                made->FreeRecord();
            return 1;
        }
        auto* instance = liveInstance<OxdiEscapeInstance>(oxdiLive(), f.instance);
        if (!instance) {
            writeResult(out, kMissingInstance);
            return 1;
        }
        writeResult(out, instance->Dispatch(f.command, f.call));
        if (f.command == kOxdiClose) {
            oxdiLive().Remove(f.instance);
            instance->FreeRecord();
            delete instance;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

size_t LivePicInstances() {
    return picLive().Size();
}
size_t LiveOxdiInstances() {
    return oxdiLive().Size();
}

} // namespace escape
