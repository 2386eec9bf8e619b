// The transports' public face: port kinds, the port descriptor, the transport interface and the handle
// API. This is the one definition; the firmware writer's interface and the settings manager include it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The values are passed as plain int32_t through the C interface, so existing numbers must stay
// fixed.
enum VKCCCPortKind : int32_t {
    kPortCom = 0,
    kPortLpt = 1,
    kPortUsb = 2,
    kPortNet = 3,
    kPortPrn = 4,
    kPortHid = 5,
    // 6 is no transport kind.
    kPortBdapi = 7,
    // Used for creation only; the finished transport answers kPortPrn when asked for its kind.
    kPortUsbPrn = 8,
};

#pragma pack(push, 1)
// Packed to one byte so that the offsets are fixed across modules: 72 bytes of numbers and
// reserved space, 128 of name and 64 of location make 264.
struct PortDescriptor {
    int32_t kind;
    int32_t syncMode;
    int32_t comIndex;
    int32_t baudIndex;
    int32_t dataBits;
    int32_t parity;
    int32_t stopBits;
    int32_t flowControl;
    int32_t lptIndex;
    // Holds the place at offset 36 so that deviceNumber stays at 40.
    int32_t reserved36;
    int32_t deviceNumber;
    // Bytes 44 to 51; the time-outs begin right behind them at 52.
    uint8_t reserved44[8];
    // Each time-out is a pair, a part per byte and a fixed part. TVKUSBPRN adds them up as
    // multiplier x bytes + constant, in milliseconds.
    uint32_t readTotalMultiplier;
    uint32_t readTotalConstant;
    uint32_t writeTotalMultiplier;
    uint32_t writeTotalConstant;
    int32_t addressKind;
    char name[128];
    char locationId[64];
};
#pragma pack(pop)
// These checks stop the build when a field is moved, added or resized. The reserved fields are
// covered by the offsets of their neighbours.
static_assert(sizeof(PortDescriptor) == 264);
static_assert(offsetof(PortDescriptor, kind) == 0);
static_assert(offsetof(PortDescriptor, syncMode) == 4);
static_assert(offsetof(PortDescriptor, comIndex) == 8);
static_assert(offsetof(PortDescriptor, baudIndex) == 12);
static_assert(offsetof(PortDescriptor, dataBits) == 16);
static_assert(offsetof(PortDescriptor, parity) == 20);
static_assert(offsetof(PortDescriptor, stopBits) == 24);
static_assert(offsetof(PortDescriptor, flowControl) == 28);
static_assert(offsetof(PortDescriptor, lptIndex) == 32);
static_assert(offsetof(PortDescriptor, deviceNumber) == 40);
static_assert(offsetof(PortDescriptor, readTotalMultiplier) == 52);
static_assert(offsetof(PortDescriptor, readTotalConstant) == 56);
static_assert(offsetof(PortDescriptor, writeTotalMultiplier) == 60);
static_assert(offsetof(PortDescriptor, writeTotalConstant) == 64);
static_assert(offsetof(PortDescriptor, addressKind) == 68);
static_assert(offsetof(PortDescriptor, name) == 72);
static_assert(offsetof(PortDescriptor, locationId) == 200);

// What GetDeviceInfo fills on the USB driver's transports (and COM, which asks the same driver).
struct UsbDeviceInfo {
    // The five texts take 5 x 128 = 640 bytes, so the two numbers after them sit at 640 and 644
    // without padding.
    char deviceRelease[128];
    char driverVersion[128];
    char string3[128];
    char string4[128];
    char serialNumber[128];
    int32_t flag;
    int32_t state;
};

// The intptr_t is wide enough to carry a pointer to the caller's own data.
typedef void (*VKCCCProgressFunction)(int32_t perMille, intptr_t value);

// Notification hooks: nothing in the system sets them, so they stay empty.
typedef void (*VKCCCOpenedHook)(int32_t handle);
// The first argument of every hook is the transport's slot, which can be used directly as a handle
// in the VKCCC calls.
typedef void (*VKCCCClosedHook)(int32_t handle);
typedef void (*VKCCCSentHook)(int32_t handle, int32_t channel, int32_t sent, int32_t complete);
typedef void (*VKCCCReceivedHook)(int32_t handle, int32_t queued);

// Every transport answers these; the base answers stand where a transport has nothing of its own.
class TVKCCC {
public:
    // The slot must be the table index the object is stored under, because the hooks report it as
    // the handle.
    TVKCCC(int32_t slot, int32_t kind) : slot_(slot), kind_(kind) {}
    // Virtual because the handle table deletes each transport through this base type.
    virtual ~TVKCCC() = default;
    // A transport has one slot and one owner, the table; a copy would share the slot number
    // without being in the table.
    TVKCCC(const TVKCCC&) = delete;
    TVKCCC& operator=(const TVKCCC&) = delete;

    // From here to SetFlowControlOff each transport must give its own answer, even if it is a
    // fixed one, as in TVKUSBPRN for the queue calls.
    virtual int32_t Open() = 0;
    virtual int32_t Write(int32_t channel, const void* data, int32_t length, int32_t* written) = 0;
    virtual int32_t Read(void* buffer, int32_t length, int32_t* read) = 0;
    virtual int32_t Close() = 0;
    virtual int32_t ResetDevice() = 0;
    virtual int32_t GetDeviceInfo(UsbDeviceInfo* info) = 0;
    virtual int32_t IsOpen() = 0;
    virtual int32_t IsReady() = 0;
    virtual int64_t GetHandle() = 0;
    virtual int32_t SetParameters(const PortDescriptor* descriptor) = 0;
    virtual void SetSyncMode(int32_t mode) = 0;
    virtual int32_t GetSendQueueLength() = 0;
    virtual void CancelSend() = 0;
    virtual void ResumeSend() = 0;
    virtual void SuspendSend() = 0;
    virtual int32_t GetSendBlockSize() = 0;
    virtual int32_t SetSendBlockSize(int32_t size) = 0;
    virtual int32_t GetReceiveQueueLength() = 0;
    virtual void PurgeReceive() = 0;
    virtual void ResumeReceive() = 0;
    virtual void SuspendReceive() = 0;
    virtual int32_t GetReceiveBlockSize() = 0;
    virtual int32_t SetReceiveBlockSize(int32_t size) = 0;
    virtual int32_t SetFlowControlOff(int32_t off) = 0;
    // From here on the methods are optional. Without an override they return -1, except
    // IsD4Initialized, which returns 0, and WriteJob, which calls Write.
    virtual int32_t GetDeviceID(int32_t size, char* buffer);
    virtual int32_t D4Initialize();
    virtual int32_t D4Termination();
    virtual int32_t IsD4Initialized();
    virtual int32_t SendReceiveControlChannel(int32_t channel, const void* data, int32_t length, int32_t* done);
    virtual int32_t SendReceiveDataChannel(int32_t channel, const void* data, int32_t length, int32_t* done);
    virtual int32_t ReadReply(void* buffer, int32_t length, int32_t* read);
    virtual int32_t SetProgressFunction(VKCCCProgressFunction function, intptr_t value);
    virtual int32_t WriteReport(int32_t channel, int32_t reportKind, const void* data, int32_t length,
                                int32_t* written);
    virtual int32_t ReadReport(int32_t reportKind, void* buffer, int32_t length, int32_t* read);
    virtual int32_t GetLocationID(char* buffer, int32_t size, int32_t* length);
    virtual int32_t WriteJob(int32_t channel, const void* data, int32_t length, int32_t* written);
    virtual int32_t GetStatus(void* buffer, int32_t length, int32_t* read);
    virtual int32_t GetControlStatus(void* buffer, int32_t length, int32_t* read);

    int32_t slot() const { return slot_; }
    // The kind given to the constructor, which may differ from the one passed to VKCCC_Create.
    int32_t kind() const { return kind_; }

    // Called by the worker threads and the transports themselves.
    void notifyOpened();
    void notifyClosed();
    // Arguments go to the hook unchanged, with the slot put in front.
    void notifySent(int32_t channel, int32_t sent, int32_t complete);
    void notifyReceived();

protected:
    int32_t slot_;
    int32_t kind_;
    // Null means that nobody listens, and the notify methods then do nothing.
    VKCCCOpenedHook opened_ = nullptr;
    VKCCCClosedHook closed_ = nullptr;
    VKCCCSentHook sent_ = nullptr;
    VKCCCReceivedHook received_ = nullptr;
};

extern "C" {
// Call this first and VKCCC_Detach last: the lock that the handle calls enter exists only between
// the two.
void VKCCC_Attach(void);
void VKCCC_Detach(void);
// Returns a handle from 0 to 255, or -1 for an unknown kind, a full table or no memory. Since 0 is
// valid, test for a negative value.
int32_t VKCCC_Create(int32_t kind);
// Deletes the transport and frees its number for the next Create. Returns -1 only for a number
// outside the table.
int32_t VKCCC_Destroy(int32_t handle);
int32_t VKCCC_GetPortKind(int32_t handle);
// The descriptor's kind plays no part in the choice of transport, which was settled by
// VKCCC_Create.
int32_t VKCCC_SetParameters(int32_t handle, const PortDescriptor* descriptor);
int32_t VKCCC_Open(int32_t handle);
int32_t VKCCC_Close(int32_t handle);
// A result of -1 stands for a handle without a transport; other results come from the transport
// itself.
int32_t VKCCC_Write(int32_t handle, int32_t channel, const void* data, int32_t length, int32_t* written);
int32_t VKCCC_Read(int32_t handle, void* buffer, int32_t length, int32_t* read);
int64_t VKCCC_GetHandle(int32_t handle);
int32_t VKCCC_GetDeviceID(int32_t handle, int32_t size, char* buffer);
int32_t VKCCC_D4Initialize(int32_t handle);
// Has three outcomes: -1 for a bad handle, 0 from the base answer, or the transport's own. A plain
// nonzero test would take a bad handle for yes.
int32_t VKCCC_IsD4Initialized(int32_t handle);
int32_t VKCCC_SendReceiveControlChannel(int32_t handle, int32_t channel, const void* data, int32_t length,
                                        int32_t* done);
int32_t VKCCC_SendReceiveDataChannel(int32_t handle, int32_t channel, const void* data, int32_t length,
                                     int32_t* done);
int32_t VKCCC_ReadReply(int32_t handle, void* buffer, int32_t length, int32_t* read);
int32_t VKCCC_SetProgressFunction(int32_t handle, VKCCCProgressFunction function, intptr_t value);
// -1 can mean a bad handle or a transport without reports; VKCCC_GetPortKind tells them apart, as
// it fails only for the handle.
int32_t VKCCC_WriteReport(int32_t handle, int32_t channel, int32_t reportKind, const void* data, int32_t length,
                          int32_t* written);
int32_t VKCCC_ReadReport(int32_t handle, int32_t reportKind, void* buffer, int32_t length, int32_t* read);
int32_t VKCCC_GetLocationID(int32_t handle, char* buffer, int32_t size, int32_t* length);
// Reaches Write on transports that do not treat jobs separately.
int32_t VKCCC_WriteJob(int32_t handle, int32_t channel, const void* data, int32_t length, int32_t* written);
int32_t VKCCC_GetStatus(int32_t handle, void* buffer, int32_t length, int32_t* read);
int32_t VKCCC_GetControlStatus(int32_t handle, void* buffer, int32_t length, int32_t* read);
}

// The process-wide lock of the bidirectional library binding: made once by VKCCC_Attach (or by a host
// that binds the library itself), deleted once by VKCCC_Detach.
namespace vkccc {
// Returns a pointer to the one shared lock, which the caller enters and leaves but must not
// delete.
CRITICAL_SECTION* BdapiLibraryLock();
// May be called more than once; calls after the first change nothing until the lock is deleted.
void InitBdapiLibraryLock();
void DeleteBdapiLibraryLock();
bool BdapiLibraryLockCreated();
} // namespace vkccc
