// The transport base's answers and the handle table.
#include "vkccc.h"
#include "bdapi_transport.h"
#include "hid_transport.h"
#include "net_transport.h"
#include "prn_transport.h"
#include "tvkcom.h"
#include "tvklpt.h"
#include "usb_transport.h"
#include "usbprn_transport.h"

#include <new>

// Base answers for optional calls: -1 where a transport does not override them. Output arguments
// are left untouched.
int32_t TVKCCC::GetDeviceID(int32_t, char*) { return -1; }
int32_t TVKCCC::D4Initialize() { return -1; }
int32_t TVKCCC::D4Termination() { return -1; }
// Answers 0 and not -1, so that a caller testing for nonzero does not read it as initialized.
int32_t TVKCCC::IsD4Initialized() { return 0; }
int32_t TVKCCC::SendReceiveControlChannel(int32_t, const void*, int32_t, int32_t*) { return -1; }
int32_t TVKCCC::SendReceiveDataChannel(int32_t, const void*, int32_t, int32_t*) { return -1; }
int32_t TVKCCC::ReadReply(void*, int32_t, int32_t*) { return -1; }
int32_t TVKCCC::SetProgressFunction(VKCCCProgressFunction, intptr_t) { return -1; }
int32_t TVKCCC::WriteReport(int32_t, int32_t, const void*, int32_t, int32_t*) { return -1; }
int32_t TVKCCC::ReadReport(int32_t, void*, int32_t, int32_t*) { return -1; }
int32_t TVKCCC::GetLocationID(char*, int32_t, int32_t*) { return -1; }
// The call is virtual, so a transport without a job path of its own sends the job through its
// ordinary Write.
int32_t TVKCCC::WriteJob(int32_t channel, const void* data, int32_t length, int32_t* written) {
    return Write(channel, data, length, written);
}
int32_t TVKCCC::GetStatus(void*, int32_t, int32_t*) { return -1; }
int32_t TVKCCC::GetControlStatus(void*, int32_t, int32_t*) { return -1; }

// The hooks start as null, so each notify method tests its hook before the call and passes the
// slot, which is also the API handle.
void TVKCCC::notifyOpened() {
    if (opened_)
        opened_(slot_);
}
void TVKCCC::notifyClosed() {
    if (closed_)
        closed_(slot_);
}
void TVKCCC::notifySent(int32_t channel, int32_t sent, int32_t complete) {
    if (sent_)
        sent_(slot_, channel, sent, complete);
}
// The queue length is asked of the transport at this moment, and only if a hook is there to
// receive it.
void TVKCCC::notifyReceived() {
    if (received_)
        received_(slot_, GetReceiveQueueLength());
}

namespace vkccc {

namespace {
CRITICAL_SECTION bdapiLock;
// Tells whether the critical section exists. It is read and set without a lock, so creation and
// deletion belong to start-up and shutdown, when no other thread uses them.
bool bdapiLockCreated = false;
} // namespace

// Gives the address even before the lock is created; BdapiLibraryLockCreated tells whether it may
// be entered.
CRITICAL_SECTION* BdapiLibraryLock() { return &bdapiLock; }
void InitBdapiLibraryLock() {
    // A second call does nothing, so a host may create the lock before VKCCC_Attach without it
    // being initialized twice.
    if (!bdapiLockCreated) {
        InitializeCriticalSection(&bdapiLock);
        bdapiLockCreated = true;
    }
}
void DeleteBdapiLibraryLock() {
    // Clearing the flag lets a repeated delete pass and a later Init create the lock again.
    if (bdapiLockCreated) {
        DeleteCriticalSection(&bdapiLock);
        bdapiLockCreated = false;
    }
}
bool BdapiLibraryLockCreated() { return bdapiLockCreated; }

} // namespace vkccc

namespace {

// Handles are indexes into this table, so valid ones run from 0 to 255.
constexpr int32_t kSlots = 256;
TVKCCC* slots[kSlots];
CRITICAL_SECTION tableLock;

TVKCCC* at(int32_t handle) {
    // The unsigned cast covers both ends in one test: -1 becomes 0xFFFFFFFF and is refused like
    // 256.
    if (static_cast<uint32_t>(handle) >= static_cast<uint32_t>(kSlots))
        return nullptr;
    // The lock covers the lookup, not the use of the object. A caller must not destroy a handle
    // while another thread still has a call running on it.
    EnterCriticalSection(&tableLock);
    TVKCCC* t = slots[handle];
    LeaveCriticalSection(&tableLock);
    return t;
}

// Runs with tableLock held. The nothrow form returns null when memory runs out, so no allocation
// exception skips the unlock in VKCCC_Create.
TVKCCC* make(int32_t kind, int32_t slot) {
    switch (kind) {
    case kPortCom:
        return new (std::nothrow) vkccc::TVKCOM(slot);
    case kPortLpt:
        return new (std::nothrow) vkccc::TVKLPT(slot);
    case kPortUsb:
        return new (std::nothrow) vkccc::TVKUSB(slot);
    case kPortNet:
        return new (std::nothrow) vkccc::TVKNET(slot);
    case kPortPrn:
        return new (std::nothrow) vkccc::TVKPRN(slot);
    case kPortHid:
        return new (std::nothrow) vkccc::TVKHID(slot);
    case kPortBdapi:
        return new (std::nothrow) vkccc::TVKBDAPI(slot);
    // The object made here reports kPortPrn as its kind, not the value it was created with.
    case kPortUsbPrn:
        return new (std::nothrow) vkccc::TVKUSBPRN(slot);
    // An unknown kind, such as 6, gives null, and VKCCC_Create turns that into -1.
    default:
        // The other kinds join with their transports.
        return nullptr;
    }
}

void zero(int32_t* count) {
    if (count)
        *count = 0;
}

} // namespace

extern "C" {

// Must run before any other handle call, as they all enter tableLock. It empties the table without
// deleting, so it must not be repeated while transports exist.
void VKCCC_Attach(void) {
    InitializeCriticalSection(&tableLock);
    for (auto& s : slots)
        s = nullptr;
    vkccc::InitBdapiLibraryLock();
}

void VKCCC_Detach(void) {
    // Each slot is emptied under the lock and its object deleted outside it, so a slow destructor
    // does not hold up the table.
    for (auto& s : slots) {
        EnterCriticalSection(&tableLock);
        TVKCCC* t = s;
        s = nullptr;
        LeaveCriticalSection(&tableLock);
        delete t;
    }
    // The lock goes last, after the loop has used it for every slot; no handle call may follow.
    DeleteCriticalSection(&tableLock);
    vkccc::DeleteBdapiLibraryLock();
}

int32_t VKCCC_Create(int32_t kind) {
    // Held from the search to the store, so two threads cannot pick the same free slot.
    EnterCriticalSection(&tableLock);
    int32_t slot = 0;
    // Takes the lowest free slot, so handles are reused: with 0, 1 and 2 in use, destroying 1
    // makes the next Create return 1. A handle kept after Destroy may then name a different
    // transport.
    while (slot < kSlots && slots[slot])
        ++slot;
    // With all 256 slots taken nothing is constructed and the result is -1.
    TVKCCC* t = slot < kSlots ? make(kind, slot) : nullptr;
    if (t)
        slots[slot] = t;
    LeaveCriticalSection(&tableLock);
    return t ? slot : -1;
}

int32_t VKCCC_Destroy(int32_t handle) {
    if (static_cast<uint32_t>(handle) >= static_cast<uint32_t>(kSlots))
        return -1;
    // The slot is emptied under the lock a concurrent Create searches under; the object goes after.
    EnterCriticalSection(&tableLock);
    TVKCCC* t = slots[handle];
    slots[handle] = nullptr;
    LeaveCriticalSection(&tableLock);
    // Deleting null does nothing, so an empty slot within range also returns 1.
    delete t;
    return 1;
}

int32_t VKCCC_GetPortKind(int32_t handle) {
    TVKCCC* t = at(handle);
    return t ? t->kind() : -1;
}

int32_t VKCCC_SetParameters(int32_t handle, const PortDescriptor* descriptor) {
    TVKCCC* t = at(handle);
    return t ? t->SetParameters(descriptor) : -1;
}

int32_t VKCCC_Open(int32_t handle) {
    TVKCCC* t = at(handle);
    return t ? t->Open() : -1;
}

int32_t VKCCC_Close(int32_t handle) {
    TVKCCC* t = at(handle);
    return t ? t->Close() : -1;
}

int32_t VKCCC_Write(int32_t handle, int32_t channel, const void* data, int32_t length, int32_t* written) {
    TVKCCC* t = at(handle);
    if (!t) {
        // The transport is not there to set the count, so it is cleared here and the caller sees
        // no stale number.
        zero(written);
        return -1;
    }
    return t->Write(channel, data, length, written);
}

int32_t VKCCC_Read(int32_t handle, void* buffer, int32_t length, int32_t* read) {
    TVKCCC* t = at(handle);
    if (!t) {
        zero(read);
        return -1;
    }
    return t->Read(buffer, length, read);
}

int64_t VKCCC_GetHandle(int32_t handle) {
    TVKCCC* t = at(handle);
    // The -1 is widened to 64 bits, so it stays -1 in the result.
    return t ? t->GetHandle() : -1;
}

int32_t VKCCC_GetDeviceID(int32_t handle, int32_t size, char* buffer) {
    TVKCCC* t = at(handle);
    return t ? t->GetDeviceID(size, buffer) : -1;
}

int32_t VKCCC_D4Initialize(int32_t handle) {
    TVKCCC* t = at(handle);
    return t ? t->D4Initialize() : -1;
}

int32_t VKCCC_IsD4Initialized(int32_t handle) {
    TVKCCC* t = at(handle);
    return t ? t->IsD4Initialized() : -1;
}

int32_t VKCCC_SendReceiveControlChannel(int32_t handle, int32_t channel, const void* data, int32_t length,
                                        int32_t* done) {
    TVKCCC* t = at(handle);
    return t ? t->SendReceiveControlChannel(channel, data, length, done) : -1;
}

int32_t VKCCC_SendReceiveDataChannel(int32_t handle, int32_t channel, const void* data, int32_t length,
                                     int32_t* done) {
    TVKCCC* t = at(handle);
    return t ? t->SendReceiveDataChannel(channel, data, length, done) : -1;
}

int32_t VKCCC_ReadReply(int32_t handle, void* buffer, int32_t length, int32_t* read) {
    TVKCCC* t = at(handle);
    return t ? t->ReadReply(buffer, length, read) : -1;
}

int32_t VKCCC_SetProgressFunction(int32_t handle, VKCCCProgressFunction function, intptr_t value) {
    TVKCCC* t = at(handle);
    return t ? t->SetProgressFunction(function, value) : -1;
}

int32_t VKCCC_WriteReport(int32_t handle, int32_t channel, int32_t reportKind, const void* data, int32_t length,
                          int32_t* written) {
    TVKCCC* t = at(handle);
    if (!t)
        return -1;
    // Cleared ahead of the call because the base answer returns -1 without touching the count.
    // With a bad handle the count keeps its old value.
    zero(written);
    return t->WriteReport(channel, reportKind, data, length, written);
}

int32_t VKCCC_ReadReport(int32_t handle, int32_t reportKind, void* buffer, int32_t length, int32_t* read) {
    TVKCCC* t = at(handle);
    if (!t)
        return -1;
    zero(read);
    return t->ReadReport(reportKind, buffer, length, read);
}

int32_t VKCCC_GetLocationID(int32_t handle, char* buffer, int32_t size, int32_t* length) {
    TVKCCC* t = at(handle);
    if (!t)
        return -1;
    // Same order as the report calls: the length is set to 0 first, since the base GetLocationID
    // does not write it.
    zero(length);
    return t->GetLocationID(buffer, size, length);
}

int32_t VKCCC_WriteJob(int32_t handle, int32_t channel, const void* data, int32_t length, int32_t* written) {
    TVKCCC* t = at(handle);
    // Unlike VKCCC_Write, a bad handle leaves *written as it was, so check the result before using
    // the count.
    return t ? t->WriteJob(channel, data, length, written) : -1;
}

int32_t VKCCC_GetStatus(int32_t handle, void* buffer, int32_t length, int32_t* read) {
    TVKCCC* t = at(handle);
    return t ? t->GetStatus(buffer, length, read) : -1;
}

int32_t VKCCC_GetControlStatus(int32_t handle, void* buffer, int32_t length, int32_t* read) {
    TVKCCC* t = at(handle);
    return t ? t->GetControlStatus(buffer, length, read) : -1;
}

} // extern "C"
