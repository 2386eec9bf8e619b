/*
 * Loads the bidirectional communication library at run time and carries calls to it, turning what
 * it throws into a return code. One process-wide CBdApiBase holds the module, its entry points and
 * the per-printer caches; CBdApi objects count themselves in as its users and copy the entry
 * points, and the last one to go unloads the module. A CBdApiChannel works in a fixed order: it
 * fetches the printer's channel list, selects a channel from it, opens that one and later closes
 * it. Names are converted to the ANSI code page before the library sees them.
 */
#include "bd_api.h"

#include "base_info.h"
#include "c_func_log.h"
#include "driver_lookup.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

// The library is outside code: whatever it throws ends the call as a fault, never the caller.
template <class Call> int32_t guarded(CFuncLog& log, BdEntry entry, Call&& call) {
    try {
        return call();
    } catch (...) {
        log.Write(u"Exception Error : %hs\n", kBdEntryNames[entry]);
        return kBdFault;
    }
}

bool bdEmpty(const WCHAR* text) {
    return !text || !*text;
}

// The name in the ANSI code page, in twice its length plus one byte; false when it does not convert.
bool toAnsi(const WCHAR* name, std::vector<char>& out, CFuncLog& log) {
    const int length = lstrlenW(name);
    // A 10-character name gets 21 bytes, two for each character and one for the terminator, which
    // the length of -1 makes part of the conversion. A name that needs more fails here instead of
    // being cut short.
    out.assign(size_t(length) * 2 + 1, 0);
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, out.data(), int(out.size()), nullptr, nullptr) == 0) {
        log.Write(u"PrinterName Convert Error : %d\n", int(GetLastError()));
        return false;
    }
    return true;
}

} // namespace

CBdApiBase& BdApiBase() {
    static CBdApiBase base;
    return base;
}

CBdApiBase::CBdApiBase() {
    CFuncLog log(u"CBdApiBase::CBdApiBase");
    if (!m_channelLock.Init())
        log.Write(u"m_CsBDGetAvailableChannel Init Error\n");
    if (!m_deviceIdLock.Init())
        log.Write(u"m_CsBDGetDeviceID Init Error\n");
}

CBdApiBase::~CBdApiBase() {
    Destroy();
    m_channelLock.Delete();
    m_deviceIdLock.Delete();
}

int CBdApiBase::BindFunctions(HMODULE module) {
    int all = 1;
    // A missing entry does not stop the loop, and a null module sets the whole table to null.
    for (int e = 0; e < kBdEntryCount; ++e) {
        m_entries[e] = module ? GetProcAddress(module, kBdEntryNames[e]) : nullptr;
        all = all && m_entries[e];
    }
    return all;
}

int CBdApiBase::Initialize() {
    CFuncLog log(u"CBdApiBase::Initialize");
    if (!m_channelLock.IsInitialized() || !m_deviceIdLock.IsInitialized())
        return 0;
    if (!m_module) {
        const CBaseInfo& info = BaseInfo();
        WCHAR value[MAX_PATH] = {};
        if (GetDriverSetupString(value, MAX_PATH, u"BDAPI32", info.m_driverName, info.m_modelId,
                                 info.m_printerName)) {
            WCHAR folder[MAX_PATH] = {};
            CRefString file;
            if (GetInstallPath(folder, info.m_driverName, info.m_modelId, info.m_printerName))
                file = folder;
            file += value;
            m_module = LoadLibraryW(file);
            log.Write(u"BDAPI32 = %s\n", file.GetString());
        }
        // Reached when the driver names no library as well as when the named one did not load.
        if (!m_module)
            m_module = LoadLibraryW(u"BDAPI.DLL");
    }
    // A negative m_initAnswer means BDInitialize has not succeeded yet, so a later call tries
    // again without loading the module twice. Only the answer 0 enables the library; a positive
    // one leaves it disabled and is not retried until Unload sets -1 again.
    if (m_initAnswer < 0 && m_module && BindFunctions(m_module)) {
        m_initAnswer = guarded(log, kBDInitialize, [&] { return Entry<BDInitializeFn>(kBDInitialize)(); });
        if (m_initAnswer == 0)
            m_enabled = 1;
    }
    log.Write(u"m_hBdApi = %d\n", m_initAnswer);
    return m_enabled;
}

void CBdApiBase::Destroy() {
    if (m_useCount > 0)
        return;
    CFuncLog log(u"CBdApiBase::Destroy");
    {
        // The lists handed out by BDGetAvailableChannel point into this cache, so it may be
        // emptied only once no user is left.
        CLockHolder hold(m_channelLock);
        m_channelCache.clear();
    }
    if (m_initAnswer >= 0 && m_entries[kBDRelease]) {
        int answer = guarded(log, kBDRelease, [&] { return Entry<BDInitializeFn>(kBDRelease)(); });
        log.Write(u"BDRelease = %d\n", answer);
    }
    Unload();
}

// Whatever BDRelease answered, the module is gone afterwards: nothing of it may be called again, and
// the next user loads it afresh.
void CBdApiBase::Unload() {
    if (m_module)
        FreeLibrary(m_module);
    m_module = nullptr;
    m_initAnswer = -1;
    m_enabled = 0;
    for (auto& e : m_entries)
        e = nullptr;
}

int CBdApiBase::BDGetAvailableChannel(int kind, const WCHAR* name, const BYTE** list) {
    CFuncLog log(u"CBdApiBase::BDGetAvailableChannel");
    if (list)
        *list = nullptr;
    CLockHolder hold(m_channelLock);
    if (!m_enabled || bdEmpty(name))
        return -1;
    // A map entry keeps its place when other printers are added, and a buffer with a positive
    // count is not written again, so pointers already given out stay valid until Destroy clears
    // the cache.
    ChannelCache& cache = m_channelCache[NameKey(kind, name)];
    if (cache.count > 0) {
        if (list)
            *list = cache.buffer.data();
        return cache.count;
    }
    std::vector<char> ansi;
    if (!toAnsi(name, ansi, log))
        return -1;
    cache.buffer.clear();
    cache.count = -1;
    auto query = Entry<BDNameQueryFn>(kBDGetAvailableChannel);
    int32_t size = 0;
    // The first call passes no buffer to learn the size; kBdNoBuffer with a positive size is the
    // one answer that leads on. A fault or another negative answer goes to the caller as it is,
    // and the rest becomes -1.
    int32_t answer = guarded(log, kBDGetAvailableChannel, [&] { return query(kind, ansi.data(), nullptr, &size); });
    if (answer != kBdNoBuffer || size <= 0)
        return answer < 0 ? answer : -1;
    // With a size of 20 the buffer has 21 bytes and the capacity below is (21 - 1) / 8 = 2 whole
    // entries, so an answer of 3 is cut to 2.
    cache.buffer.assign(size_t(size) + 1, 0);
    answer = guarded(log, kBDGetAvailableChannel, [&] { return query(kind, ansi.data(), cache.buffer.data(), &size); });
    // A count is never taken beyond the entries the buffer holds.
    const int capacity = int((cache.buffer.size() - 1) / sizeof(BdChannelEntry));
    if (answer > capacity)
        answer = capacity;
    if (answer <= 0) {
        cache.buffer.clear();
        cache.count = -1;
        return answer < 0 ? answer : -1;
    }
    cache.count = answer;
    if (list)
        *list = cache.buffer.data();
    log.Write(u"channel count = %d\n", answer);
    return answer;
}

CRefString CBdApiBase::BDGetDeviceID(int kind, const WCHAR* name) {
    CFuncLog log(u"CBdApiBase::BDGetDeviceID");
    CLockHolder hold(m_deviceIdLock);
    if (!m_enabled || bdEmpty(name))
        return CRefString();
    const NameKey key(kind, name);
    // A hit does not ask the library, so m_deviceIdAnswer still holds the result of the last real
    // query.
    if (auto it = m_deviceIdCache.find(key); it != m_deviceIdCache.end() && !it->second.IsEmpty())
        return it->second;
    std::vector<char> ansi;
    if (!toAnsi(name, ansi, log))
        return CRefString();
    auto query = Entry<BDNameQueryFn>(kBDGetDeviceID);
    int32_t size = 0;
    m_deviceIdAnswer = guarded(log, kBDGetDeviceID, [&] { return query(kind, ansi.data(), nullptr, &size); });
    if (m_deviceIdAnswer != kBdNoBuffer || size <= 0)
        return CRefString();
    std::vector<char> buffer(size_t(size) + 1, 0);
    m_deviceIdAnswer =
        guarded(log, kBDGetDeviceID, [&] { return query(kind, ansi.data(), reinterpret_cast<BYTE*>(buffer.data()), &size); });
    log.Write(u"BDGetDeviceID = %d\n", m_deviceIdAnswer);
    // Only a successful read is the printer's ID; a failed one leaves nothing to keep.
    if (m_deviceIdAnswer != 0)
        return CRefString();
    buffer.back() = 0;
    CRefString id(buffer.data());
    if (!id.IsEmpty())
        m_deviceIdCache[key] = id;
    return id;
}

int CBdApiBase::BDOpenChannel(int kind, const WCHAR* name, uint32_t channel) {
    CFuncLog log(u"CBdApiBase::BDOpenChannel");
    if (!m_enabled || bdEmpty(name) || !m_entries[kBDOpenChannel])
        return -1;
    std::vector<char> ansi;
    if (!toAnsi(name, ansi, log))
        return -1;
    auto open = Entry<BDOpenChannelFn>(kBDOpenChannel);
    int handle = guarded(log, kBDOpenChannel, [&] { return open(kind, ansi.data(), channel); });
    log.Write(u"channel = 0x%08X, handle = %d\n", channel, handle);
    return handle;
}

CRefString DeviceIdModel(const WCHAR* deviceId) {
    const WCHAR* mdl = deviceId ? wcsstr(deviceId, u"MDL:") : nullptr;
    const WCHAR* end = mdl ? wcschr(mdl + 4, u';') : nullptr;
    // For "MFG:A;MDL:B12;" mdl is at 6 and end at 13, so 13 - 6 - 4 = 3 characters are taken:
    // "B12". An ID whose model has no closing ';' gives an empty string.
    return end ? CRefString(mdl + 4).Left(uint64_t(end - mdl - 4)) : CRefString();
}

CBdApi::CBdApi() : m_base(&BdApiBase()) {
    // Counting comes first, so that from here on another user's Destroy returns without unloading.
    ++m_base->m_useCount;
    if (!m_base->m_enabled)
        m_base->Initialize();
    if (m_base->m_enabled)
        m_base->m_enabled = CopyFunctions();
}

CBdApi::~CBdApi() {
    if (!m_base)
        return;
    if (m_base->m_useCount > 0)
        --m_base->m_useCount;
    // This runs after the derived destructors, so a channel must have been closed by then: the
    // last user's Destroy unloads the code that closes it.
    m_base->Destroy();
}

int CBdApi::CopyFunctions() {
    const CBdApiBase& b = *m_base;
    m_BDInitialize = b.Entry<BDInitializeFn>(kBDInitialize);
    m_BDRelease = b.Entry<BDInitializeFn>(kBDRelease);
    m_BDGetDeviceID = b.Entry<BDNameQueryFn>(kBDGetDeviceID);
    m_BDOpenChannel = b.Entry<BDOpenChannelFn>(kBDOpenChannel);
    m_BDCloseChannel = b.Entry<BDHandleFn>(kBDCloseChannel);
    m_BDSetOption = b.m_entries[kBDSetOption];
    m_BDGetOption = b.m_entries[kBDGetOption];
    m_BDReceiveCancel = b.Entry<BDHandleFn>(kBDReceiveCancel);
    m_BDGetStatus = b.Entry<BDGetStatusFn>(kBDGetStatus);
    m_BDReceive = b.Entry<BDReceiveFn>(kBDReceive);
    m_BDSend = b.Entry<BDSendFn>(kBDSend);
    return m_BDInitialize && m_BDRelease && m_BDGetDeviceID && m_BDOpenChannel && m_BDCloseChannel &&
                   m_BDSetOption && m_BDGetOption && m_BDReceiveCancel && m_BDGetStatus && m_BDReceive && m_BDSend
               ? 1
               : 0;
}

CRefString CBdApi::GetDeviceID(int kind, const WCHAR* name) {
    if (!m_base || bdEmpty(name))
        m_deviceId.Empty();
    else
        m_deviceId = m_base->BDGetDeviceID(kind, name);
    return m_deviceId;
}

int CBdApi::BDCloseChannel(int handle) {
    CFuncLog log(u"CBdApi::BDCloseChannel");
    // The copied pointer is null when the library was not enabled as this object was built; the
    // call then answers -15. The wrappers below keep the same rule.
    if (!m_base || !m_BDCloseChannel)
        return kBdUnbound;
    return guarded(log, kBDCloseChannel, [&] { return m_BDCloseChannel(handle); });
}

int CBdApi::BDGetStatus(int handle, BYTE* buffer, int32_t* size) {
    CFuncLog log(u"CBdApi::BDGetStatus");
    if (!m_base || !m_BDGetStatus)
        return kBdUnbound;
    return guarded(log, kBDGetStatus, [&] { return m_BDGetStatus(handle, buffer, size); });
}

int CBdApi::BDSend(int handle, const BYTE* bytes, int32_t length) {
    CFuncLog log(u"CBdApi::BDSend");
    if (!m_base || !m_BDSend)
        return kBdUnbound;
    return guarded(log, kBDSend, [&] { return m_BDSend(handle, bytes, length); });
}

int CBdApi::BDReceive(int handle, BYTE* buffer, int32_t* size, uint32_t timeout) {
    CFuncLog log(u"CBdApi::BDReceive");
    if (!m_base || !m_BDReceive)
        return kBdUnbound;
    return guarded(log, kBDReceive, [&] { return m_BDReceive(handle, buffer, size, timeout); });
}

int CBdApi::BDReceiveCancel(int handle) {
    CFuncLog log(u"CBdApi::BDReceiveCancel");
    if (!m_base || !m_BDReceiveCancel)
        return kBdUnbound;
    return guarded(log, kBDReceiveCancel, [&] { return m_BDReceiveCancel(handle); });
}

CBdApiChannel::CBdApiChannel(int kind, const WCHAR* name, uint32_t channel, uint32_t mode) : m_nameKind(kind) {
    if (!m_base || !m_base->m_enabled || (kind != 0 && kind != 1) || !name)
        return;
    const size_t length = size_t(lstrlenW(name));
    if (length >= std::numeric_limits<size_t>::max() / sizeof(WCHAR))
        return;
    m_name = new (std::nothrow) WCHAR[length + 1];
    if (!m_name)
        return;
    std::memcpy(m_name, name, length * sizeof(WCHAR));
    m_name[length] = 0;
    if (channel != 0)
        SelectChannel(channel, mode);
}

CBdApiChannel::~CBdApiChannel() {
    delete[] m_name;
    m_name = nullptr;
}

int CBdApiChannel::BDGetAvailableChannel() {
    const BYTE* list = nullptr;
    const int count = m_base && m_name ? m_base->BDGetAvailableChannel(m_nameKind, m_name, &list) : -1;
    if (count > 0 && list) {
        // Borrowed from the cache of CBdApiBase: it is not freed here and holds while this object
        // counts as a user.
        m_channelList = list;
        m_channelCount = count;
        return 1;
    }
    m_channelList = nullptr;
    m_channelCount = -1;
    return 0;
}

int CBdApiChannel::SelectChannel(uint32_t channel, uint32_t mode) {
    CFuncLog log(u"CBdApiChannel::SelectChannel");
    // The selection must not change under an open handle, so it is refused until CloseChannel.
    if (m_openChannel >= 0)
        return -1;
    if (!m_channelList && BDGetAvailableChannel() != 1) {
        m_selected = 0;
        return -1;
    }
    m_selectedChannel = 0;
    m_selectedMode = 0;
    for (int i = 0; i < m_channelCount; ++i) {
        BdChannelEntry entry;
        std::memcpy(&entry, m_channelList + size_t(i) * sizeof entry, sizeof entry);
        if (entry.channel != channel)
            continue;
        // All requested bits must be there: for mode 3 an entry with 7 fits, as 7 & 3 = 3, and one
        // with 1 does not. The entry's full mode is kept, and the first entry with the number
        // decides.
        if ((entry.mode & mode) == mode) {
            m_selectedChannel = entry.channel;
            m_selectedMode = entry.mode;
        }
        break;
    }
    // 0 here means the printer's list lacks the channel or the mode, while the -1 above means
    // there was no list or a channel is open.
    m_selected = m_selectedChannel == channel ? 1 : 0;
    log.Write(u"channel = 0x%08X, mode = 0x%X, selected = %d\n", channel, mode, m_selected);
    return m_selected;
}

uint32_t CBdApiChannel::EnumStatusChannel(int index) {
    constexpr int rows = int(std::size(kStatusChannelTable));
    // The last row holds 0 as well, so index 4 gives 0x02000001 and 5 gives 0, the same as an
    // index out of range; a loop can run until 0.
    return index >= 0 && index < rows ? kStatusChannelTable[index].channel : 0;
}

int CBdApiChannel::OpenChannel() {
    if (!m_selected)
        return 0;
    m_openChannel = m_base ? m_base->BDOpenChannel(m_nameKind, m_name, m_selectedChannel) : -1;
    return m_openChannel;
}

void CBdApiChannel::CloseChannel() {
    if (m_openChannel < 0)
        return;
    // The answer is not looked at: the handle is given up either way, and a second call finds -1
    // and returns.
    BDCloseChannel(m_openChannel);
    m_openChannel = -1;
}
