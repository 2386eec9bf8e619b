// The bidirectional communication library: bound once per process (CBdApiBase), held by each user
// (CBdApi), and one channel of one printer (CBdApiChannel), which the command and status channels
// build on.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"
#include "critical_lock.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

using BDInitializeFn = int32_t (*)();
using BDNameQueryFn = int32_t (*)(int32_t kind, const char* name, BYTE* buffer, int32_t* size);
using BDOpenChannelFn = int32_t (*)(int32_t kind, const char* name, uint32_t channel);
using BDHandleFn = int32_t (*)(int32_t handle);
using BDGetStatusFn = int32_t (*)(int32_t handle, BYTE* buffer, int32_t* size);
using BDReceiveFn = int32_t (*)(int32_t handle, BYTE* buffer, int32_t* size, uint32_t timeout);
using BDSendFn = int32_t (*)(int32_t handle, const BYTE* bytes, int32_t length);

// The entry points in the order they are bound.
enum BdEntry {
    kBDInitialize,
    kBDRelease,
    kBDGetDeviceID,
    kBDGetAvailableChannel,
    kBDOpenChannel,
    kBDCloseChannel,
    kBDSetOption,
    kBDGetOption,
    kBDReceiveCancel,
    kBDGetStatus,
    kBDReceive,
    kBDSend,
    kBdEntryCount
};
inline constexpr const char* kBdEntryNames[kBdEntryCount] = {
    "BDInitialize",   "BDRelease",   "BDGetDeviceID",   "BDGetAvailableChannel",
    "BDOpenChannel",  "BDCloseChannel", "BDSetOption",  "BDGetOption",
    "BDReceiveCancel", "BDGetStatus", "BDReceive",      "BDSend"};

// One entry of a printer's channel list as the library hands it out.
struct BdChannelEntry {
    uint32_t channel;
    uint16_t mode;
    uint8_t unread[2];
};
static_assert(sizeof(BdChannelEntry) == 8);

constexpr int32_t kBdFailed = -1;
constexpr int32_t kBdNoBuffer = -4;
constexpr int32_t kBdNothing = -10; // a receive that timed out
constexpr int32_t kBdNotOpen = -16;
constexpr int32_t kBdUnbound = -15;
constexpr int32_t kBdFault = -99;

class CBdApiBase : public CBaseObject {
public:
    CBdApiBase();
    CBdApiBase(const CBdApiBase&) = delete;
    CBdApiBase& operator=(const CBdApiBase&) = delete;
    ~CBdApiBase() override;

    int Initialize();
    void Destroy();
    int BindFunctions(HMODULE module);
    // The entry count (-1 none, -99 a fault); *list points at the cached entries while the binding lives.
    int BDGetAvailableChannel(int kind, const WCHAR* name, const BYTE** list);
    CRefString BDGetDeviceID(int kind, const WCHAR* name);
    int BDOpenChannel(int kind, const WCHAR* name, uint32_t channel);

    template <class Fn> Fn Entry(BdEntry e) const { return reinterpret_cast<Fn>(m_entries[e]); }

    int m_useCount = 0;
    int m_enabled = 0;
    HMODULE m_module = nullptr;
    int m_initAnswer = -1;
    FARPROC m_entries[kBdEntryCount] = {};

    // Both caches are kept per printer (name kind and name): one process may watch several printers.
    using NameKey = std::pair<int, std::u16string>;
    struct ChannelCache {
        std::vector<BYTE> buffer;
        int count = -1;
    };
    std::map<NameKey, ChannelCache> m_channelCache;
    std::map<NameKey, CRefString> m_deviceIdCache;
    int m_deviceIdAnswer = 0;
    CCriticalLock m_channelLock;
    CCriticalLock m_deviceIdLock;

private:
    void Unload();
};

CBdApiBase& BdApiBase();

// The model of an IEEE 1284 device ID: the text after "MDL:" up to the next ';', else empty.
CRefString DeviceIdModel(const WCHAR* deviceId);

class CBdApi : public CBaseObject {
public:
    CBdApi();
    CBdApi(const CBdApi&) = delete;
    CBdApi& operator=(const CBdApi&) = delete;
    ~CBdApi() override;

    int CopyFunctions();
    CRefString GetDeviceID(int kind, const WCHAR* name);
    int BDCloseChannel(int handle);
    int BDGetStatus(int handle, BYTE* buffer, int32_t* size);
    int BDSend(int handle, const BYTE* bytes, int32_t length);
    int BDReceive(int handle, BYTE* buffer, int32_t* size, uint32_t timeout);
    int BDReceiveCancel(int handle);

    CBdApiBase* m_base = nullptr;
    CRefString m_deviceId;
    // Every entry point but BDGetAvailableChannel, which only the base calls.
    BDInitializeFn m_BDInitialize = nullptr;
    BDInitializeFn m_BDRelease = nullptr;
    BDNameQueryFn m_BDGetDeviceID = nullptr;
    BDOpenChannelFn m_BDOpenChannel = nullptr;
    BDHandleFn m_BDCloseChannel = nullptr;
    FARPROC m_BDSetOption = nullptr;
    FARPROC m_BDGetOption = nullptr;
    BDHandleFn m_BDReceiveCancel = nullptr;
    BDGetStatusFn m_BDGetStatus = nullptr;
    BDReceiveFn m_BDReceive = nullptr;
    BDSendFn m_BDSend = nullptr;
};

// One row of the status channel table: which reply a channel gives (1 the status reply, 2 "hbm") and
// its number.
struct StatusChannelRow {
    int replyKind;
    uint32_t channel;
};
inline constexpr StatusChannelRow kStatusChannelTable[] = {
    {1, 0x00000004}, {1, 0x10000005}, {1, 0x10010003}, {1, 0x10000003}, {2, 0x02000001}, {0, 0},
};
constexpr uint32_t kChannelNetwork = 0x00000004;
constexpr uint32_t kChannelLocalCommand = 0x10000005;

class CBdApiChannel : public CBdApi {
public:
    // kind 1: a printer name, 0: a port name; channel 0 selects nothing.
    CBdApiChannel(int kind, const WCHAR* name, uint32_t channel, uint32_t mode);
    ~CBdApiChannel() override;

    int SelectChannel(uint32_t channel, uint32_t mode);
    static uint32_t EnumStatusChannel(int index);
    int OpenChannel();
    void CloseChannel();
    int BDGetAvailableChannel();

    int m_nameKind = 0;
    WCHAR* m_name = nullptr;
    const BYTE* m_channelList = nullptr;
    int m_channelCount = -1;
    int m_selected = 0;
    uint32_t m_selectedChannel = 0;
    uint32_t m_selectedMode = 0;
    int m_openChannel = -1;
};
