/*
 * Loads the bidirectional communication library at run time and wraps its entries in calls that
 * check arguments, binding and channel state first. Load comes first, then OpenChannel, whose
 * handle the status, send and receive calls share; the channel list and device id queries need
 * only a bound library. Calls that hand out a heap block go through one size-then-fetch helper,
 * while the others pass the caller's buffer straight on. Negative library answers are kept in
 * lastError_, except those from closing and releasing; refusals for a bad argument or a closed
 * channel are only returned.
 */
#include "bd_library.h"

#include "ut_string.h"

namespace {

template <typename F>
bool bind(HMODULE module, const char* name, F& entry) {
    entry = reinterpret_cast<F>(GetProcAddress(module, name));
    return entry != nullptr;
}

// The size query and the fetch of one variable-length result: `call` with a null buffer must answer -4
// and the size; a zeroed block of size + 1 bytes is then filled. The second call's answer, or the
// first's when it was not -4 (then nothing is allocated), or -1 when no block could be had.
template <typename Call>
int fetch(Call call, BYTE** block, int32_t* size) {
    *block = nullptr;
    *size = 0;
    int r = call(nullptr, size);
    // The first call passes no buffer, so zero or a positive answer yields no data and becomes -1;
    // negative codes other than -4 pass through.
    if (r != bdlib::kNeedSize)
        return r < 0 ? r : -1;
    // The upper bound keeps size + 1 from overflowing int32_t. A size of 0 is accepted and gets a
    // one-byte block.
    if (*size < 0 || *size > 0x7FFFFFF0)
        return -1;
    const int32_t allocated = *size + 1;
    *block = static_cast<BYTE*>(UtAlloc(SIZE_T(allocated)));
    if (!*block)
        return -1;
    // For a reported size of 10 the block has 11 bytes, and a written-back 50 becomes 11. On a
    // negative answer the block stays allocated, so the caller has to free it.
    r = call(*block, size);
    // A size written back beyond the block is cut to the block.
    if (*size < 0 || *size > allocated)
        *size = allocated;
    return r;
}

} // namespace

int CUtBdLibrary::Load(const WCHAR* libraryPath) {
    // The path matters only while no module is held; a later call with another path keeps the
    // current library.
    if (!module_) {
        module_ = libraryPath ? LoadLibraryW(libraryPath) : nullptr;
        if (!module_) {
            lastError_ = bdlib::kNotLoadable;
            return 0;
        }
        if (!Bind()) {
            lastError_ = bdlib::kNameMissing;
            Unload();
            return 0;
        }
    }
    if (!initialized_) {
        const int r = initialize_();
        if (r < 0) {
            lastError_ = r;
            // initialized_ is still 0 here, so Unload frees the module without calling release_,
            // and the next Load starts again from LoadLibraryW.
            Unload();
        } else {
            initialized_ = 1;
        }
    }
    return int(initialized_);
}

int CUtBdLibrary::Bind() {
    return module_ && bind(module_, "BDInitialize", initialize_) && bind(module_, "BDRelease", release_) &&
           bind(module_, "BDGetAvailableChannel", getAvailableChannel_) &&
           bind(module_, "BDOpenChannel", openChannel_) && bind(module_, "BDCloseChannel", closeChannel_) &&
           bind(module_, "BDReceive", receive_) && bind(module_, "BDSend", send_) &&
           bind(module_, "BDGetStatus", getStatus_) && bind(module_, "BDGetDeviceID", getDeviceId_);
}

void CUtBdLibrary::Unload() {
    // Closing and releasing run code inside the module, so both have to come before FreeLibrary.
    CloseChannel();
    if (initialized_ && release_)
        release_();
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    initialized_ = 0;
    // These pointers lead into the freed module; the kNotBound checks of the other methods rely on
    // their being null.
    initialize_ = nullptr;
    release_ = nullptr;
    getAvailableChannel_ = nullptr;
    openChannel_ = nullptr;
    closeChannel_ = nullptr;
    receive_ = nullptr;
    send_ = nullptr;
    getStatus_ = nullptr;
    getDeviceId_ = nullptr;
}

int CUtBdLibrary::GetChannelList(const char* printer, BYTE** buffer, int* count) {
    if (!printer || !buffer || !count)
        return bdlib::kMissingArgument;
    if (!getAvailableChannel_)
        return bdlib::kNotBound;
    int32_t size = 0;
    const int r = fetch([&](BYTE* b, int32_t* s) { return getAvailableChannel_(1, printer, b, s); }, buffer, &size);
    // On failure *count is left untouched.
    if (r < 0) {
        lastError_ = r;
        UtFree(*buffer);
        *buffer = nullptr;
        return r;
    }
    // No more records than the bytes written hold.
    const int fits = size / int(sizeof(UtChannelRecord));
    *count = r < fits ? r : fits;
    // The library's own answer is returned even when *count was cut: 20 bytes hold 2 records of 8
    // bytes, so an answer of 5 sets *count to 2 and still returns 5.
    return r;
}

int CUtBdLibrary::OpenChannel(const char* printer, DWORD type) {
    if (!printer)
        return bdlib::kMissingArgument;
    if (!openChannel_)
        return bdlib::kNotBound;
    const int r = openChannel_(1, printer, type);
    // Zero is a valid handle. A failed open leaves handle_ as it was.
    if (r >= 0)
        handle_ = r;
    return keep(r);
}

int CUtBdLibrary::CloseChannel() {
    int r = 0;
    if (handle_ >= 0 && closeChannel_)
        r = closeChannel_(handle_);
    // The handle is dropped even when closing fails.
    handle_ = -1;
    return r;
}

int CUtBdLibrary::GetStatus(BYTE** buffer, int* length) {
    if (!buffer || !length)
        return bdlib::kMissingArgument;
    if (!getStatus_ || handle_ < 0)
        return bdlib::kNotBound;
    int32_t size = 0;
    const int r = fetch([&](BYTE* b, int32_t* s) { return getStatus_(handle_, b, s); }, buffer, &size);
    if (r >= 1) {
        *length = size;
        return r;
    }
    // An answer of 0 also lands here: the caller gets 0 and no block, while lastError_ becomes -1.
    lastError_ = r < 0 ? r : -1;
    UtFree(*buffer);
    *buffer = nullptr;
    *length = 0;
    return r;
}

int CUtBdLibrary::SendReceive(const BYTE* data, int length, BYTE** reply, int* replyLength) {
    if (!data || length <= 0 || !reply || !replyLength)
        return bdlib::kMissingArgument;
    *reply = nullptr;
    *replyLength = 0;
    if (handle_ < 0)
        return bdlib::kNotOpen;
    if (!send_ || !receive_)
        return bdlib::kNotBound;
    int r = send_(handle_, data, length);
    // The reply is awaited only after a positive send result.
    if (r <= 0) {
        lastError_ = r < 0 ? r : -1;
        return r;
    }
    int32_t size = 0;
    // The size query and the fetch each get the full receiveTimeout, so the wait can last up to
    // twice that long.
    r = fetch([&](BYTE* b, int32_t* s) { return receive_(handle_, b, s, receiveTimeout); }, reply, &size);
    if (r > 0) {
        *replyLength = r < size ? r : size;
        return r;
    }
    lastError_ = r < 0 ? r : -1;
    UtFree(*reply);
    *reply = nullptr;
    return r;
}

int CUtBdLibrary::Send(const BYTE* data, int length) {
    if (!data || length <= 0)
        return bdlib::kMissingArgument;
    if (handle_ < 0)
        return bdlib::kNotOpen;
    if (!send_)
        return bdlib::kNotBound;
    return keep(send_(handle_, data, length));
}

int CUtBdLibrary::Receive(BYTE* buffer, int32_t* size, DWORD timeout) {
    if (!size)
        return bdlib::kMissingArgument;
    if (handle_ < 0)
        return bdlib::kNotOpen;
    if (!receive_)
        return bdlib::kNotBound;
    // With a null buffer this is the size query, and its -4 is kept in lastError_ like any other
    // negative answer.
    return keep(receive_(handle_, buffer, size, timeout));
}

int CUtBdLibrary::QueryChannelList(const char* printer, BYTE* buffer, int32_t* size) {
    if (!size)
        return bdlib::kMissingArgument;
    if (!getAvailableChannel_)
        return bdlib::kNotBound;
    return keep(getAvailableChannel_(1, printer, buffer, size));
}

int CUtBdLibrary::GetStatusRaw(BYTE* buffer, int32_t* size) {
    if (!size)
        return bdlib::kMissingArgument;
    if (!getStatus_ || handle_ < 0)
        return bdlib::kNotBound;
    return keep(getStatus_(handle_, buffer, size));
}

int CUtBdLibrary::GetDeviceId(const char* printer, BYTE* buffer, int32_t* length) {
    if (!length)
        return bdlib::kMissingArgument;
    if (!getDeviceId_)
        return bdlib::kNotBound;
    return keep(getDeviceId_(1, printer, buffer, length));
}
