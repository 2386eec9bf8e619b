/*
 * Sends short commands to the selected printer and picks the version and serial texts out of the
 * replies. Exchange chooses the way: SNMP GET datagrams when the search state is a network one,
 * otherwise the control channel of a transport that OpenDeviceChannel must have opened before.
 * OneExchange puts open, exchange and close around a single command, and GetDeviceInfo runs it
 * twice. The reply length travels both ways: it holds the buffer's capacity on entry and the byte
 * count on success.
 */
#include "manager_device.h"

#include "bdapi_transport.h"
#include "prn_transport.h"
#include "snmp_message.h"
#include "upi_snmp.h"

#include <winsock2.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

namespace calibrixmgr {

namespace {

constexpr int kDeviceIdSize = 512;
constexpr int kSnmpAttempts = 6;
constexpr DWORD kSnmpWaitMs = 3000;
constexpr int kSnmpReplyMax = 260;
constexpr uint16_t kSnmpPort = 161;

// The request id of every SNMP exchange of the process: the counter starts at 1 and moves first.
std::atomic<uint32_t> snmpRequestCounter{1};

const uint8_t kVersionCommand[] = {'v', 'i', 0x01, 0x00, 0x00};
const uint8_t kStatusCommand[] = {'s', 't', 0x01, 0x00, 0x01};

// ANSI text into a wide buffer of `chars` (room for the zero checked by the caller).
void storeAnsi(const uint8_t* text, int length, char16_t* out, int chars) {
    // MultiByteToWideChar fails on a length of 0, so empty text skips the call. A failed
    // conversion returns 0 as well, and both cases store an empty string.
    int n = length ? MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(text), length, out, chars - 1) : 0;
    out[n > 0 ? n : 0] = 0;
}

// The "CMD:" field of a device id holds "D4" within its first 127 characters.
bool speaksD4(const char* deviceId) {
    std::string_view id(deviceId);
    const size_t at = id.find("CMD:");
    if (at == std::string_view::npos)
        return false;
    std::string_view cmd = id.substr(at + 4);
    cmd = cmd.substr(0, cmd.find(';'));
    // The whole field has to be shorter than 128 characters, so a longer one is refused even when
    // D4 stands near its start. Without a closing semicolon the field runs to the end of the id.
    return cmd.size() < 128 && cmd.find("D4") != std::string_view::npos;
}

std::string ansiOf(const char16_t* wide) {
    char out[1040] = {};
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, sizeof out - 1, nullptr, nullptr);
    return n > 0 ? std::string(out) : std::string();
}

// The printer's IPv4 address for the text: dotted, or looked up; 0 when neither.
ULONG addressOf(const std::string& text) {
    // Both branches give the address in network byte order, ready for sin_addr without htonl.
    ULONG a = inet_addr(text.c_str());
    if (a != INADDR_NONE)
        return a;
    hostent* h = gethostbyname(text.c_str());
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0])
        return 0;
    std::memcpy(&a, h->h_addr_list[0], 4);
    return a;
}

} // namespace

// The text lies between two blanks, and the one byte after the first blank is skipped. With blanks
// at 20 and 26 the text is bytes 22 to 25, and chars must be at least 5 to hold the zero.
int ReadVersionReply(const uint8_t* reply, int length, char16_t* text, int chars) {
    if (!reply || !text || chars <= 0 || length <= 14)
        return kMgrBadValue;
    int blank = 14;
    while (blank < length && reply[blank] != ' ')
        ++blank;
    if (blank >= length || blank == 14)
        return kMgrBadValue;
    const int start = blank + 2;
    int end = start;
    while (end < length && reply[end] != ' ')
        ++end;
    if (end >= length || end == start)
        return kMgrBadValue;
    if (end - start + 1 > chars)
        return kMgrBufferSmall;
    storeAnsi(reply + start, end - start, text, chars);
    // Success needs one more blank, at least three bytes past the one that ends the text: with
    // that at 26, the search starts at 29.
    for (int i = end + 3; i < length; ++i)
        if (reply[i] == ' ')
            return kMgrOk;
    return kMgrBufferSmall;
}

int ReadSerialReply(const uint8_t* reply, int length, char16_t* text, int chars) {
    if (!reply || !text || chars <= 0 || length <= 10)
        return kMgrBadValue;
    const int area = reply[10] | reply[11] << 8;
    // The item area is cut to what really arrived: an announced area of 40 would end at 52, but
    // with 30 bytes received the walk stops at 30.
    const int bound = 12 + area < length ? 12 + area : length;
    for (int at = 12; at + 2 <= bound;) {
        const int type = reply[at], n = reply[at + 1];
        if (at + 2 + n > bound)
            break;
        // Items are a type byte, a size byte and the data. The first item of type 31 ends the
        // walk; n equal to chars is already too long because of the closing zero.
        if (type == 31) {
            if (n >= chars)
                return kMgrBufferSmall;
            storeAnsi(reply + at + 2, n, text, chars);
            return kMgrOk;
        }
        at += 2 + n;
    }
    return kMgrNoItem;
}

ManagerDevice::ManagerDevice(const RomwriterBinding* romwriter, ManagerSettings settings)
    : romwriter_(romwriter), settings_(std::move(settings)) {
    InitializeCriticalSection(&lock_);
    // The BDAPI lock is shared by the process. Only the object that created it notes that in
    // ownsBdapiLock_, and only that object deletes it.
    if (!vkccc::BdapiLibraryLockCreated()) {
        vkccc::InitBdapiLibraryLock();
        ownsBdapiLock_ = true;
    }
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
}

ManagerDevice::~ManagerDevice() {
    // The search object and the transport go first, while the BDAPI lock, Winsock and lock_ still
    // exist.
    DropSearchAndTransport();
    DeleteBdapiLock();
    WSACleanup();
    DeleteCriticalSection(&lock_);
}

void ManagerDevice::DropSearchAndTransport() {
    searchObject_.reset();
    transport_.reset();
}

void ManagerDevice::DeleteBdapiLock() {
    if (ownsBdapiLock_)
        vkccc::DeleteBdapiLibraryLock();
    // Clearing the flag makes a second call harmless, as DeleteBdapiLock can run before the
    // destructor does.
    ownsBdapiLock_ = false;
}

SearchState ManagerDevice::searchState() {
    EnterCriticalSection(&lock_);
    // Callers get a copy taken under the lock, a snapshot that may be outdated by the time they
    // use it.
    SearchState s = state_;
    LeaveCriticalSection(&lock_);
    return s;
}

int ManagerDevice::OpenDeviceChannel() {
    // A network search needs no transport, and a channel that is already open is kept.
    if (searchState().kind == kSearchNetwork || transport_)
        return kMgrOk;
    if (!selected_)
        return kMgrNoDevice;
    if (selected_->port.kind == kPortBdapi)
        transport_ = std::make_unique<vkccc::TVKBDAPI>(0);
    else
        transport_ = std::make_unique<vkccc::TVKPRN>(0);
    char id[kDeviceIdSize] = {};
    // The success values differ: SetParameters and Open answer 1, GetDeviceID and D4Initialize
    // answer 0. Each failure drops the transport, so one left in transport_ has passed all the
    // steps.
    if (transport_->SetParameters(&selected_->port) != 1 || transport_->Open() != 1 ||
        transport_->GetDeviceID(kDeviceIdSize, id) != 0) {
        transport_.reset();
        return kMgrChannelClosed;
    }
    id[kDeviceIdSize - 1] = 0;
    if (!speaksD4(id) || transport_->D4Initialize() != 0) {
        transport_.reset();
        return kMgrChannelClosed;
    }
    return kMgrOk;
}

void ManagerDevice::CloseDeviceChannel() {
    transport_.reset();
}

// On the direct way a failed exchange leaves *replyLength as the caller set it, and zero bytes
// sent or received count as failure.
int ManagerDevice::Exchange(const uint8_t* command, int length, uint8_t* reply, int* replyLength) {
    if (searchState().kind == kSearchNetwork)
        return SendCommandOverSnmp(command, length, reply, replyLength);
    if (!command || length <= 0 || !reply || !replyLength || *replyLength <= 0)
        return kMgrBadValue;
    if (!transport_)
        return kMgrChannelClosed;
    int32_t sent = 0;
    if (transport_->SendReceiveControlChannel(0, command, length, &sent) != 1 || sent == 0)
        return kMgrSendFailed;
    int32_t received = 0;
    if (transport_->ReadReply(reply, *replyLength, &received) != 1 || received == 0)
        return kMgrNoReply;
    *replyLength = received;
    return kMgrOk;
}

int ManagerDevice::SendCommandOverSnmp(const uint8_t* command, int length, uint8_t* reply, int* replyLength) {
    if (!replyLength)
        return kMgrBadValue;
    if (!command || length <= 0 || !reply || *replyLength <= 0)
        return kMgrBadValue;
    if (!snmpTarget_)
        return kMgrSendFailed;
    SnmpTargetRecord target = *snmpTarget_;
    target.kind = 1;
    const std::string address = ansiOf(target.address);
    if (target.kind != 1 || address.empty())
        return kMgrSendFailed;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET)
        return kMgrSendFailed;
    // Closes the socket on every return below, including those inside the receive loop.
    struct Closer {
        SOCKET s;
        ~Closer() { closesocket(s); }
    } closer{s};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSnmpPort);
    to.sin_addr.s_addr = addressOf(address);

    // Command bytes of 128 and more take two bytes each, 81 and (byte - 128).
    const std::vector<uint8_t> oid = romwriter::SnmpCommandOid(settings_.enterprise, command, length);
    // Only the low byte of the counter is used, so the first id is 2 and ids repeat after 256
    // requests. All attempts share one id, which lets a late answer to an earlier attempt still
    // count.
    const uint8_t id = static_cast<uint8_t>(++snmpRequestCounter);
    romwriter::SnmpMessage request(romwriter::kPduGet, id, settings_.community);
    // A GET carries the name with an empty value, tag 0x05 (NULL); the command itself is coded in
    // the OID.
    romwriter::FieldPack* bind =
        romwriter::SnmpMessage::MakeVarBind(oid.data(), static_cast<int32_t>(oid.size()), 0x05, nullptr, 0);
    if (!bind)
        return kMgrSendFailed;
    request.AddVarBind(bind);
    if (request.Encode() <= 0)
        return kMgrSendFailed;
    const std::vector<uint8_t>& packet = request.Encoded();

    // A silent printer costs six waits of 3000 ms, about 18 seconds, before the final
    // kMgrSendFailed.
    for (int attempt = 0; attempt < kSnmpAttempts; ++attempt) {
        if (sendto(s, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to) != static_cast<int>(packet.size()))
            return kMgrSendFailed;
        const DWORD start = GetTickCount();
        for (;;) {
            // The unsigned difference stays right when the tick count wraps. The time runs per
            // attempt, so dropped datagrams do not extend it.
            const DWORD spent = GetTickCount() - start;
            if (spent >= kSnmpWaitMs)
                break; // time-out: the same request again
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(s, &readable);
            // With 500 ms spent, 2500 remain: 2 seconds and 500000 microseconds.
            timeval wait{static_cast<long>((kSnmpWaitMs - spent) / 1000), static_cast<long>((kSnmpWaitMs - spent) % 1000 * 1000)};
            const int ready = select(0, &readable, nullptr, nullptr, &wait);
            if (ready < 0)
                return kMgrSendFailed;
            if (ready == 0)
                continue;
            uint8_t datagram[2048];
            sockaddr_in from{};
            int fromLength = sizeof from;
            const int n = recvfrom(s, reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                // An unreachable port reported for the request: the printer is not there.
                return kMgrSendFailed;
            }
            // Only the printer's answer to this request counts; anything else is dropped and the wait
            // goes on.
            if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port || n > kSnmpReplyMax)
                continue;
            romwriter::SnmpMessage answer;
            if (answer.Decode(datagram, n) < 0 || answer.Valid() != 0 || answer.RequestId() != id ||
                answer.PduTag() != romwriter::kPduResponse || answer.VarBinds().ChildCount() < 1)
                continue;
            romwriter::FieldPack* b = answer.VarBinds().Child(0);
            romwriter::FieldPack* name = b ? b->Child(0) : nullptr;
            romwriter::FieldPack* value = b ? b->Child(1) : nullptr;
            // The answer must name the OID that was asked; the one-byte id alone could match an
            // older request.
            if (!name || name->Tag() != 0x06 || name->Value().size() != oid.size() ||
                std::memcmp(name->Value().data(), oid.data(), oid.size()) != 0)
                continue;
            if (answer.ErrorStatus() != 0 || answer.ErrorIndex() != 0 || !value)
                return kMgrSendFailed;
            const std::vector<uint8_t>& v = value->Value();
            // The first value byte is a status: anything but 0 means no reply data, and it is not
            // passed on.
            if (v.empty() || v[0] != 0)
                return kMgrNoReply;
            size_t keep = v.size() - 1;
            // At most one byte less than the capacity is copied, the rest is cut without an error.
            // A value of the status byte alone gives kMgrOk with length 0, unlike the direct way.
            if (keep > static_cast<size_t>(*replyLength - 1))
                keep = static_cast<size_t>(*replyLength - 1);
            std::memcpy(reply, v.data() + 1, keep);
            *replyLength = static_cast<int>(keep);
            return kMgrOk;
        }
    }
    return kMgrSendFailed;
}

// A channel that was open before the call is used and then closed too, so a series of commands on
// one channel must call Exchange itself.
int ManagerDevice::OneExchange(const uint8_t* command, int length, uint8_t* reply, int* replyLength) {
    int r = OpenDeviceChannel();
    if (r != kMgrOk)
        return r;
    r = Exchange(command, length, reply, replyLength);
    CloseDeviceChannel();
    return r;
}

int ManagerDevice::GetDeviceInfo(char16_t* versionText, char16_t* serialText, int versionChars, int serialChars) {
    if (!versionText || !serialText || versionChars <= 0 || serialChars <= 0)
        return kMgrBadValue;
    if (!selected_)
        return kMgrNoDevice;
    uint8_t reply[256];
    int n = sizeof reply;
    int r = OneExchange(kVersionCommand, sizeof kVersionCommand, reply, &n);
    if (r != kMgrOk)
        return r;
    if ((r = ReadVersionReply(reply, n, versionText, versionChars)) != kMgrOk)
        return r;
    // The first exchange replaced n with its reply length, so the capacity has to be set again.
    n = sizeof reply;
    if ((r = OneExchange(kStatusCommand, sizeof kStatusCommand, reply, &n)) != kMgrOk)
        return r;
    // When this step fails, the version text has already been stored.
    return ReadSerialReply(reply, n, serialText, serialChars);
}

} // namespace calibrixmgr
