/*
 * Holds one transport handle and carries out whole exchanges with a printer over it: connecting,
 * sending commands and files, and reading back versions, states and serial numbers. Connect has to
 * come first, since without a handle the exchanges report failure. Requests leave through
 * writeCommand, the control channel of packet mode or HID reports. Replies come back as text ended
 * by a form feed, as a three-byte status answer, or whole from the transport. The byte readers
 * share queue_, so input left there by one exchange is seen by the next until it is cleared.
 * Success codes differ between methods (1, 2, 5 or 0), so check the one being called.
 */
#include "device_session.h"

#include "data_file.h"
#include "discovery.h"
#include "rcc_frame.h"
#include "record_set.h"
#include "scx_record_file.h"
#include "status_reply.h"

#include <vkr/clock.h>
#include <vkr/machine.h>
#include <vkr/win/devices.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace romwriter {

namespace {

// Flow control bytes can turn up between the bytes of a reply, and the reply readers drop them.
// The form feed marks the end of a text reply.
constexpr uint8_t kXon = 0x11, kXoff = 0x13, kFormFeed = 0x0C;
// Includes the terminating zero, so the longest text reply accepted is 1023 bytes with its form
// feed.
constexpr int32_t kReplyBuffer = 1024;
constexpr int32_t kControlReply = 512;
constexpr int32_t kQueueRead = 1020;

// Tells whether a device type can be used over a port kind. Type 110 with kind 7 gives true, with
// kind 0 false; a type that is not in the table gives false for all kinds.
bool hasTransportClass(int32_t deviceType, int32_t kind) {
    struct Entry {
        int32_t deviceType;
        bool kinds[8]; // port kinds 0 to 7
    };
    static constexpr Entry kTable[] = {
        {100, {true, true, false, false, true, false, false, false}},
        {102, {true, true, false, false, true, false, false, false}},
        {103, {true, true, false, false, true, false, false, false}},
        {120, {false, false, false, false, true, false, false, false}},
        {110, {false, false, false, false, true, false, false, true}},
        {111, {false, false, false, false, true, false, false, true}},
        {900, {false, false, false, false, true, false, false, true}},
        {130, {false, false, false, false, false, true, false, false}},
    };
    // The kind indexes an eight-element row below, so it has to be checked first.
    if (kind < 0 || kind > 7)
        return false;
    for (const Entry& e : kTable)
        if (e.deviceType == deviceType)
            return e.kinds[kind];
    return false;
}

// Cuts the text to fit and terminates it: "12345" into a size of 4 gives "123". A null buffer or a
// size of 0 is accepted and does nothing, which lets callers pass nullptr and 0 for an output they
// do not want.
void copyText(char* out, size_t size, std::string_view s) {
    if (!out || size == 0)
        return;
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

// Refuses an empty string, signs and blanks. ReadMemorySize needs this before atoi, which would
// take "8x" as 8.
bool isDecimal(const char* s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Status and error of a text reply are hexadecimal digit pairs.
int32_t hexPair(const char* s) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 16);
    // strtol leaves end at the start when it finds no digit, which tells a bad reply from a real
    // zero: "1A" gives 26, "G0" gives -1.
    return end != s ? static_cast<int32_t>(v) : -1;
}

// The version of a "vi" reply: the text from `from` up to the ";" that a form feed follows.
bool versionUpToEnd(const uint8_t* reply, int32_t got, size_t from, char* out, size_t size) {
    std::string_view r(reinterpret_cast<const char*>(reply), static_cast<size_t>(got));
    size_t end = r.find(";\x0C", from);
    // A version longer than 17 characters counts as not found rather than being shortened to 17.
    if (from > r.size() || end == std::string_view::npos || end - from > 17)
        return false;
    copyText(out, size, r.substr(from, end - from));
    return true;
}

// Matches only when the refusal is the whole reply, followed by exactly one closing byte of 0xFF
// or a form feed. For item "03", "vi:03:NA;" plus a form feed matches at 10 bytes, while a longer
// reply that merely begins this way does not.
bool isRefusal(const uint8_t* reply, int32_t got, std::string_view item) {
    std::string_view r(reinterpret_cast<const char*>(reply), static_cast<size_t>(got));
    for (std::string_view what : {"NA;", "BUSY;"}) {
        std::string t = "vi:" + std::string(item) + ":" + std::string(what);
        if (r.size() == t.size() + 1 && r.substr(0, t.size()) == t &&
            (static_cast<uint8_t>(r.back()) == 0xFF || r.back() == '\x0C'))
            return true;
    }
    return false;
}

// Opens a short-lived session of its own on the record's port and turns the success code 2 of the
// HID text request into the 1 returned here.
int32_t hidIdHook(vkccc::DeviceRecord* record, char* buffer, int32_t size) {
    CDeviceSession s;
    if (!s.Connect(&record->port))
        return 0;
    int32_t r = s.GetDeviceIdOverHid(buffer, static_cast<size_t>(size));
    s.Close();
    return r == 2 ? 1 : 0;
}

// Wherever sessions are linked in, the USB search asks HID devices for their id through one.
const bool hidHookSet = (vkccc::SetHidDeviceIdHook(&hidIdHook), true);

} // namespace

// A negative transport_ means that there is no handle; the methods test for this before they touch
// the transport.
CDeviceSession::CDeviceSession() : descriptor_{}, transport_(-1), poll_(nullptr), pollValue_(nullptr), keyHigh_(0), keyLow_(0) {}

CDeviceSession::~CDeviceSession() {
    if (transport_ >= 0)
        VKCCC_Destroy(transport_);
}

// Only a callback result of exactly 1 stops a wait. The callback runs on the waiting thread,
// between read attempts, so a slow callback slows the reading too.
bool CDeviceSession::polledAbort() {
    return poll_ && poll_(pollValue_) == 1;
}

// Replaces any earlier connection. When the open itself fails the handle is kept, so OpenPort can
// try again with the same parameters; the handle goes away at the next Connect or in the
// destructor.
int32_t CDeviceSession::Connect(const PortDescriptor* descriptor) {
    if (transport_ >= 0) {
        VKCCC_Destroy(transport_);
        transport_ = -1;
    }
    queue_.clear();
    if (!descriptor)
        return 0;
    // The session works on its own copy because NegotiateSerialSpeed changes the line settings in
    // it. The four saved values are what RestoreSerialSettings goes back to.
    descriptor_ = *descriptor;
    savedBaud_ = descriptor_.baudIndex;
    savedDataBits_ = descriptor_.dataBits;
    savedParity_ = descriptor_.parity;
    savedStopBits_ = descriptor_.stopBits;
    int32_t k = descriptor_.kind;
    if (k != kPortCom && k != kPortLpt && k != kPortPrn && k != kPortHid && k != kPortBdapi)
        return 0;
    transport_ = VKCCC_Create(k);
    if (transport_ < 0)
        return 0;
    VKCCC_SetParameters(transport_, &descriptor_);
    int32_t open = VKCCC_Open(transport_);
    // The transport is asked for a location only when the caller gave none, so a location set by
    // the caller is kept.
    if (open && !descriptor_.locationId[0]) {
        int32_t n = 0;
        char location[64] = {};
        if (VKCCC_GetLocationID(transport_, location, sizeof location, &n) == 0)
            copyText(descriptor_.locationId, sizeof descriptor_.locationId, location);
    }
    return open;
}

// Opens the handle made by Connect again. SendRccRecords pairs it with Close to reconnect without
// building a new transport.
int32_t CDeviceSession::OpenPort() {
    return transport_ < 0 ? 0 : VKCCC_Open(transport_);
}

// Queued bytes belong to the connection being closed and must not answer a request made after
// reopening. The handle itself stays.
int32_t CDeviceSession::Close() {
    queue_.clear();
    return transport_ < 0 ? 0 : VKCCC_Close(transport_);
}

// Reads straight from the transport, past queue_, so bytes that the reply readers have already
// queued are not returned here.
int32_t CDeviceSession::Read(void* buffer, int32_t size, int32_t* count) {
    if (count)
        *count = 0;
    return transport_ < 0 ? 0 : VKCCC_Read(transport_, buffer, size, count);
}

// Turns the transport's success code of 0 into 1.
int32_t CDeviceSession::GetLocationId(char* buffer, int32_t size) {
    int32_t n = 0;
    return transport_ >= 0 && VKCCC_GetLocationID(transport_, buffer, size, &n) == 0 ? 1 : 0;
}

// Keeps the key as its bitwise complement, split into the two bytes that RccFrame is given. Key
// 0x1234 becomes 0xEDCB, so keyHigh_ is 0xED and keyLow_ is 0xCB.
void CDeviceSession::SetKey(uint16_t key) {
    auto k = static_cast<uint16_t>(~key);
    keyHigh_ = static_cast<uint8_t>(k >> 8);
    keyLow_ = static_cast<uint8_t>(k);
}

void CDeviceSession::SetPollCallback(SessionPollCallback callback, void* value) {
    poll_ = callback;
    pollValue_ = value;
}

int32_t CDeviceSession::D4Initialize() {
    return transport_ < 0 ? 0 : VKCCC_D4Initialize(transport_);
}

// Asks the transport at each call instead of remembering the answer, so the result follows the
// mode as it changes.
int32_t CDeviceSession::IsPacketMode() {
    return transport_ < 0 ? 0 : VKCCC_IsD4Initialized(transport_) == 1;
}

void CDeviceSession::DrainInput() {
    if (transport_ < 0)
        return;
    // Half a second after each read lets late input arrive; the machine's setting
    // "romwriter_drain_pause_ms" (1 to 500) shortens it for tests that drive the programs.
    const uint32_t pause = vkr::machine::millisecondsSetting("romwriter_drain_pause_ms", 500);
    std::vector<uint8_t> buf(4096);
    // The second round picks up what arrived during the first pause. At the default setting the
    // call takes at least a second, and it discards at most 8192 bytes from the transport.
    for (int i = 0; i < 2; ++i) {
        int32_t n = 0;
        VKCCC_Read(transport_, buf.data(), 4096, &n);
        vkr::clock::sleepMs(pause);
    }
    // Bytes queued by earlier reads are just as stale as the ones discarded above.
    queue_.clear();
}

// Returns 1 when the CMD: field of the device id contains "D4" anywhere, 0 when it does not, when
// the id call answers -3 or when there is no transport, and -1 when the id cannot be read or has
// no CMD: field.
int32_t CDeviceSession::QueryPacketSupport() {
    if (transport_ < 0)
        return 0;
    char id[512] = {};
    int32_t r = VKCCC_GetDeviceID(transport_, sizeof id - 1, id);
    if (r == -3)
        return 0;
    if (r != 0)
        return -1;
    char cmd[129];
    if (!FindField(id, "CMD:", cmd, sizeof cmd))
        return -1;
    return std::strstr(cmd, "D4") ? 1 : 0;
}

int32_t CDeviceSession::IsPrinterReady() {
    if (transport_ < 0)
        return 0;
    // Only this kind is asked for its port status; the others count as ready.
    if (kind() != kPortPrn)
        return 1;
    auto h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(VKCCC_GetHandle(transport_)));
    uint8_t status = 0;
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_USBPRINT_GET_LPT_STATUS, nullptr, 0, &status, 1, &got, nullptr) || got < 1)
        return 0;
    // Bit 3 of the USB printer port status is set while there is no error, so 0x18 counts as ready
    // and 0x30 does not.
    return status & 0x08 ? 1 : 0;
}

// The methods that take a device type call this first, so an unsuitable pairing fails before
// anything is sent.
int32_t CDeviceSession::SupportsClass(int32_t deviceType) {
    if (transport_ < 0)
        return 0;
    return hasTransportClass(deviceType, kind()) ? 1 : 0;
}

// ---- reply readers

int32_t CDeviceSession::ReadByte(int32_t flag) {
    if (transport_ < 0)
        return -1;
    // The two seconds apply to one byte, not to a whole reply: each call starts a new deadline, so
    // a slowly trickling reply may take much longer in total.
    uint64_t deadline = vkr::clock::deadlineAfter(2000);
    for (;;) {
        // Queued ports are read in bulk and handed out byte by byte from queue_; the others are
        // read one byte at a time. Flow control bytes are filtered only in the second branch,
        // which is why the callers filter as well.
        if (queued()) {
            if (queue_.empty()) {
                uint8_t buf[kQueueRead];
                int32_t n = 0;
                VKCCC_Read(transport_, buf, kQueueRead, &n);
                // The count is limited to the size of buf before it is used as the end of the
                // copy.
                if (n > 0)
                    queue_.insert(queue_.end(), buf, buf + (n < kQueueRead ? n : kQueueRead));
            }
            if (!queue_.empty()) {
                uint8_t b = queue_.front();
                queue_.pop_front();
                return b;
            }
        } else {
            uint8_t b = 0;
            int32_t n = 0;
            VKCCC_Read(transport_, &b, 1, &n);
            if (n == 1) {
                if (b != kXon && b != kXoff)
                    return b;
                continue;
            }
            // With flag 1, an empty first read on an unqueued port ends the call at once instead
            // of waiting for the deadline.
            if (flag == 1)
                return -1;
        }
        if (vkr::clock::nowMs() >= deadline || polledAbort())
            return -1;
        vkr::clock::sleepMs(1);
    }
}

// Returns 5 for a complete reply and 0 otherwise. On an unqueued port the first byte is not waited
// for, but once a reply has begun the rest gets the normal waiting time. The buffer must hold 1024
// bytes. After a 0 it may contain part of a reply without a terminating zero, so use it only after
// a 5.
int32_t CDeviceSession::ReadReplyNoWait(char* buffer, int32_t* length) {
    *length = 0;
    buffer[0] = 0;
    int32_t n = 0;
    for (bool first = true;; first = false) {
        int32_t b = ReadByte(first && !queued() ? 1 : 0);
        if (b < 0)
            return 0;
        // Needed for queued ports, where ReadByte passes these bytes on.
        if (b == kXon || b == kXoff)
            continue;
        if (n >= kReplyBuffer - 1)
            return 0; // longer than a reply can be
        buffer[n++] = static_cast<char>(b);
        if (b == kFormFeed)
            break;
    }
    // The form feed stays in the text and counts towards the length: "OK" and a form feed give 3.
    buffer[n] = 0;
    *length = n;
    return 5;
}

// Differs from ReadReplyNoWait in that the first byte is waited for too, so it suits a request
// that has just been sent. The rules for the buffer and the return value are the same.
int32_t CDeviceSession::ReadReply(char* buffer, int32_t* length) {
    *length = 0;
    buffer[0] = 0;
    int32_t n = 0;
    for (;;) {
        int32_t b = ReadByte(0);
        if (b < 0)
            return 0;
        if (b == kXon || b == kXoff)
            continue;
        if (n >= kReplyBuffer - 1)
            return 0;
        buffer[n++] = static_cast<char>(b);
        if (b == kFormFeed)
            break;
    }
    buffer[n] = 0;
    *length = n;
    return 5;
}

// Reads an answer of three bytes, '1', a value and 0x00, and returns the value: 0x31 0x40 0x00
// gives 0x40. Three bytes of another form, or a further byte behind them, give 0xC0. A timeout, an
// abort or a missing transport gives 0. Unlike in ReadByte, one deadline covers all three bytes.
int32_t CDeviceSession::ReadStatusByte(int32_t seconds) {
    if (transport_ < 0)
        return 0;
    uint64_t deadline = vkr::clock::deadlineAfter(static_cast<uint64_t>(seconds) * 1000);
    uint8_t got[3];
    int32_t n = 0;
    // Makes a single attempt without waiting and gives -1 when nothing is there. Flow control
    // bytes are passed on, so both uses below skip them.
    auto next = [&]() -> int32_t {
        if (queued()) {
            if (queue_.empty()) {
                uint8_t buf[kQueueRead];
                int32_t r = 0;
                VKCCC_Read(transport_, buf, kQueueRead, &r);
                if (r > 0)
                    queue_.insert(queue_.end(), buf, buf + (r < kQueueRead ? r : kQueueRead));
            }
            if (queue_.empty())
                return -1;
            uint8_t b = queue_.front();
            queue_.pop_front();
            return b;
        }
        uint8_t b = 0;
        int32_t r = 0;
        VKCCC_Read(transport_, &b, 1, &r);
        return r == 1 ? b : -1;
    };
    while (n < 3) {
        int32_t b = next();
        if (b == kXon || b == kXoff)
            continue;
        if (b >= 0) {
            got[n++] = static_cast<uint8_t>(b);
            continue;
        }
        // Checked only after an empty read, so bytes that are already waiting are still taken when
        // the deadline has passed.
        if (vkr::clock::nowMs() >= deadline || polledAbort())
            return 0;
        if (kind() <= kPortHid)
            vkr::clock::sleepMs(1);
    }
    // A fourth byte waiting means this was not a status answer.
    int32_t extra = next();
    // Flow control bytes behind the answer do not count as a fourth byte.
    while (extra == kXon || extra == kXoff)
        extra = next();
    if (extra >= 0 || got[0] != '1' || got[2] != 0x00)
        return 0xC0;
    return got[1];
}

// Returns 1 when a complete reply is there, whatever it says. SendDataFile calls this after a
// block on a serial port and takes any reply as a refusal; an unqueued port with no input costs it
// no waiting.
int32_t CDeviceSession::ReadAcknowledgement() {
    char reply[kReplyBuffer];
    int32_t n = 0;
    return ReadReplyNoWait(reply, &n) == 5 ? 1 : 0;
}

// ---- commands

bool CDeviceSession::writeAll(const void* data, int32_t length) {
    // Chooses the report form from the port's own kind, whereas writeCommand leaves that choice to
    // its caller.
    return writeCommand(data, length, kind() == kPortHid);
}

// A short write counts as a failure and is not continued, so after a false the printer may hold
// part of the command.
bool CDeviceSession::writeCommand(const void* data, int32_t length, bool asReport) {
    if (transport_ < 0)
        return false;
    int32_t written = 0;
    int32_t ok = asReport ? VKCCC_WriteReport(transport_, 0, 3, data, length, &written)
                          : VKCCC_Write(transport_, 0, data, length, &written);
    return ok > 0 && written == length;
}

// A 1 says that the bytes were written, not that packet mode is on; D4Initialize and IsPacketMode
// deal with that side.
int32_t CDeviceSession::EnterPacketMode() {
    return writeCommand(kEnterPacketMode.data(), static_cast<int32_t>(kEnterPacketMode.size()), false) ? 1 : 0;
}

// Writes plain bytes on any port kind. ResetPrinterByKind is the form that uses a report for HID.
int32_t CDeviceSession::ResetPrinter() {
    return writeCommand(kResetPrinter.data(), static_cast<int32_t>(kResetPrinter.size()), false) ? 1 : 0;
}

// A kind of -1 stands for the session's own kind; another value decides only between a report and
// a plain write and does not change the port.
int32_t CDeviceSession::ResetPrinterByKind(int32_t k) {
    if (k == -1)
        k = kind();
    return writeCommand(kResetPrinter.data(), static_cast<int32_t>(kResetPrinter.size()), k == kPortHid) ? 1 : 0;
}

// Returns 0 for success and 100 for a failed write, the reverse of its neighbours, because
// SendRccRecords passes the value on as its own result.
int32_t CDeviceSession::EnterRccLanguage(int32_t k) {
    if (k == -1)
        k = kind();
    return writeCommand(kEnterRcc.data(), static_cast<int32_t>(kEnterRcc.size()), k == kPortHid) ? 0 : 100;
}

// Here 1 means success again, unlike in EnterRccLanguage.
int32_t CDeviceSession::EnterRccLanguageNoLf(int32_t k) {
    if (k == -1)
        k = kind();
    return writeCommand(kEnterRccNoLf.data(), static_cast<int32_t>(kEnterRccNoLf.size()), k == kPortHid) ? 1 : 0;
}

// -1 when the write or the read failed, 0 when the reply lacks the field, 1 with its value.
int32_t CDeviceSession::rccRequest(uint8_t command, const char* field, char* out, size_t size, bool asReport) {
    // Only the line test carries a payload; the other commands sent from here are framed without
    // one.
    std::vector<uint8_t> f = RccFrame(keyHigh_, keyLow_, command,
                                      command == kRccTestLine ? kTestLineBytes.data() : nullptr,
                                      command == kRccTestLine ? kTestLineBytes.size() : 0);
    if (!writeCommand(f.data(), static_cast<int32_t>(f.size()), asReport))
        return -1;
    char reply[kReplyBuffer];
    int32_t n = 0;
    if (ReadReply(reply, &n) != 5)
        return -1;
    return FindField(reply, field, out, size) ? 1 : 0;
}

// Returns 2 with the version, 3 when the printer answered twice without the field, and 0 when an
// exchange failed. The second attempt is made only after an answer that lacks the field, since a
// failed exchange has already used up its waiting time or its write.
int32_t CDeviceSession::ReadFirmwareVersionRcc(char* out, size_t size) {
    int32_t r = rccRequest(kRccFirmwareVersion, "VR:", out, size);
    if (r == 0)
        r = rccRequest(kRccFirmwareVersion, "VR:", out, size);
    return r < 0 ? 0 : r == 0 ? 3 : 2;
}

int32_t CDeviceSession::ReadRccVersion(char* out, size_t size) {
    return rccRequest(kRccVersion, "RCC:", out, size) == 1 ? 1 : 0;
}

int32_t CDeviceSession::ReadSerialNumberRcc(char* out, size_t size) {
    return rccRequest(kRccSerialNumber, "SN:", out, size) == 1 ? 1 : 0;
}

int32_t CDeviceSession::ReadSerialSettings(char* out, size_t size) {
    return rccRequest(kRccReadSerialSettings, "SR:", out, size) == 1 ? 1 : 0;
}

// Sends exactly four characters and needs no terminating zero. No reply is read, so a 1 only means
// that the frame was written.
int32_t CDeviceSession::SetSerialSettings(const char settings[4]) {
    std::vector<uint8_t> f =
        RccFrame(keyHigh_, keyLow_, kRccSetSerialSettings, reinterpret_cast<const uint8_t*>(settings), 4);
    return writeCommand(f.data(), static_cast<int32_t>(f.size()), false) ? 1 : 0;
}

// Any value of the field other than "NG" passes. A missing field or a missing reply fails the test
// like "NG" does.
int32_t CDeviceSession::TestLine() {
    char rcv[16];
    return rccRequest(kRccTestLine, "RCV:", rcv, sizeof rcv) == 1 && std::strcmp(rcv, "NG") != 0 ? 1 : 0;
}

int32_t CDeviceSession::ReadBoardId(char* out, size_t size) {
    return rccRequest(kRccBoardId, "ID:", out, size) == 1 ? 1 : 0;
}

// Accepts only the listed sizes and multiplies them by 1024, so "8" gives 8192. Text such as "12"
// or "8x" is a failure and leaves the result at 0. On a HID port the request goes out as a report.
int32_t CDeviceSession::ReadMemorySize(int32_t* kilobytes) {
    char size[16];
    *kilobytes = 0;
    if (rccRequest(kRccMemorySize, "SIZE:", size, sizeof size, kind() == kPortHid) != 1 || !isDecimal(size))
        return 0;
    int v = std::atoi(size);
    for (int ok : {1, 2, 4, 8, 16, 32})
        if (v == ok) {
            *kilobytes = v * 1024;
            return 1;
        }
    return 0;
}

// Returns 2 with the name, 3 when a reply came but lacks "MDL:" or ";CLS", and 0 when the write or
// the read failed. The output is emptied first, so it never keeps an older name.
int32_t CDeviceSession::ReadModelNameEjl(char* out, size_t size) {
    copyText(out, size, "");
    if (!writeCommand(kOjlId.data(), static_cast<int32_t>(kOjlId.size()), false))
        return 0;
    char reply[kReplyBuffer];
    int32_t n = 0;
    if (ReadReply(reply, &n) != 5)
        return 0;
    const char* at = std::strstr(reply, "MDL:");
    if (!at || !std::strstr(at, ";CLS"))
        return 3;
    // The name ends at its own ";", also where other fields stand between it and the class.
    copyText(out, size, std::string_view(at + 4, std::strcspn(at + 4, ";")));
    return 2;
}

// ---- remote mode

int32_t CDeviceSession::StatusReplyOff() {
    // Undoes the kRemoteStatusOn request with which QueryStatusRemote begins.
    std::vector<uint8_t> b = RemoteBlock(kRemoteStatusOff);
    return writeCommand(b.data(), static_cast<int32_t>(b.size()), false) ? 1 : 0;
}

// Returns the form reported by ParseStatusReply, or 0 when no reply was obtained. Callers need
// that form to know whether the status and error buffers hold text or raw bytes.
int32_t CDeviceSession::QueryStatusRemote(char* status, size_t statusSize, char* error, size_t errorSize,
                                          char* revision, size_t revisionSize) {
    copyText(status, statusSize, "");
    copyText(error, errorSize, "");
    copyText(revision, revisionSize, "");
    if (transport_ < 0)
        return 0;
    // This transport delivers the status by itself, so nothing has to be switched on or off.
    if (kind() == kPortBdapi) {
        std::vector<uint8_t> reply(1024);
        int32_t n = 0;
        if (VKCCC_GetStatus(transport_, reply.data(), 1024, &n) != 1 || n < 0 || n > 1024)
            return 0;
        return ParseStatusReply(reply.data(), static_cast<size_t>(n), status, statusSize, error, errorSize,
                                revision, revisionSize);
    }
    std::vector<uint8_t> on = RemoteBlock(kRemoteStatusOn);
    if (!writeCommand(on.data(), static_cast<int32_t>(on.size()), false))
        return 0;
    // A queued port gets two seconds before the first read, in addition to the waiting time that
    // ReadByte allows.
    if (queued())
        vkr::clock::sleepMs(2000);
    char reply[kReplyBuffer];
    int32_t n = 0;
    int32_t read = ReadReply(reply, &n);
    // StatusReplyOff stands first in the condition so that it runs even when the read failed;
    // otherwise the printer would be left with status replies switched on.
    if (!StatusReplyOff() || read != 5)
        return 0;
    return ParseStatusReply(reinterpret_cast<uint8_t*>(reply), static_cast<size_t>(n), status, statusSize, error,
                            errorSize, revision, revisionSize);
}

// Returns 2 with the version and 0 otherwise. The text starts five characters after "VI:" begins,
// that is behind the tag and two more characters: "VI:00B1.2;" gives "B1.2". The length check
// keeps that start inside the string.
int32_t CDeviceSession::ReadVersionRemoteVi(char* out, size_t size) {
    copyText(out, size, "");
    std::vector<uint8_t> b = RemoteBlock(kRemoteVersion);
    if (!writeCommand(b.data(), static_cast<int32_t>(b.size()), false))
        return 0;
    char reply[kReplyBuffer];
    int32_t n = 0;
    if (ReadReply(reply, &n) != 5)
        return 0;
    const char* at = std::strstr(reply, "VI:");
    if (!at || std::strlen(at) < 5)
        return 0;
    copyText(out, size, std::string_view(at + 5, std::strcspn(at + 5, ";")));
    return 2;
}

// ---- control channel

int32_t CDeviceSession::controlRequest(const uint8_t* request, uint8_t* reply, int32_t* got) {
    *got = 0;
    // The control channel exists only in packet mode. The reply buffer must hold 512 bytes.
    if (transport_ < 0 || !IsPacketMode())
        return 0;
    int32_t done = 0;
    // Exactly five bytes are sent, so a request passed in must have at least that many.
    if (VKCCC_SendReceiveControlChannel(transport_, 0, request, 5, &done) != 1)
        return 0;
    // The count is checked here because the callers use it directly as the length of a view on
    // their buffer.
    if (VKCCC_ReadReply(transport_, reply, kControlReply, got) != 1 || *got < 0 || *got > kControlReply)
        return 0;
    return 1;
}

// The given size is observed only on a BDAPI port. The other path may fill 512 bytes whatever the
// size says, so the buffer has to be at least that large.
int32_t CDeviceSession::statusOverControl(uint8_t* reply, int32_t size, int32_t* got) {
    *got = 0;
    if (transport_ >= 0 && kind() == kPortBdapi)
        return VKCCC_GetControlStatus(transport_, reply, size, got) == 1 && *got >= 0 && *got <= size ? 1 : 0;
    return controlRequest(reinterpret_cast<const uint8_t*>(kCtlStatus.data()), reply, got);
}

// Sets the state to 0 for an "OK" answer and to 1 for "BUSY". Any other answer returns 0 and
// leaves the caller's state untouched.
int32_t CDeviceSession::QueryLoaderState(int32_t* state) {
    uint8_t reply[kControlReply];
    int32_t n = 0;
    if (!controlRequest(reinterpret_cast<const uint8_t*>(kCtlLoaderState.data()), reply, &n))
        return 0;
    std::string_view r(reinterpret_cast<const char*>(reply), static_cast<size_t>(n));
    if (r.starts_with("fl:01:OK;"))
        *state = 0;
    else if (r.starts_with("fl:01:BUSY;"))
        *state = 1;
    else
        return 0;
    return 1;
}

// Takes the version from behind the first pair of blanks up to the closing ";" and form feed. A
// reply of "@BDC PS", CR LF, "vi:00:X  1.20;" and a form feed gives "1.20".
int32_t CDeviceSession::ReadVersionVi00(char* out, size_t size) {
    copyText(out, size, "");
    uint8_t reply[kControlReply];
    int32_t n = 0;
    if (!controlRequest(reinterpret_cast<const uint8_t*>(kCtlVersion00.data()), reply, &n) || n < 10 || n > 511 ||
        isRefusal(reply, n, "00"))
        return 0;
    std::string_view r(reinterpret_cast<const char*>(reply), static_cast<size_t>(n));
    if (!r.starts_with("@BDC PS\r\n"))
        return 0;
    size_t blanks = r.find("  ");
    return blanks != std::string_view::npos && versionUpToEnd(reply, n, blanks + 2, out, size) ? 1 : 0;
}

// Differs from ReadVersionVi00 in that the version stands at a fixed place, so no blanks are
// searched for.
int32_t CDeviceSession::ReadVersionVi03(char* out, size_t size) {
    copyText(out, size, "");
    uint8_t reply[kControlReply];
    int32_t n = 0;
    if (!controlRequest(reinterpret_cast<const uint8_t*>(kCtlVersion03.data()), reply, &n) || n < 16 || n > 511 ||
        isRefusal(reply, n, "03"))
        return 0;
    std::string_view r(reinterpret_cast<const char*>(reply), static_cast<size_t>(n));
    if (!r.starts_with("@BDC PS\r\nvi:03"))
        return 0;
    // The line "@BDC PS" with its CR LF takes 9 bytes and "vi:03" another 5; one separator
    // follows, which puts the version at offset 15. The minimum of 16 bytes above guarantees that
    // there is something at that place.
    return versionUpToEnd(reply, n, 15, out, size) ? 1 : 0;
}

// Works in packet mode and on a BDAPI port, and returns the same form codes as QueryStatusRemote.
int32_t CDeviceSession::QueryStatusControl(char* status, size_t statusSize, char* error, size_t errorSize,
                                           char* revision, size_t revisionSize) {
    copyText(status, statusSize, "");
    copyText(error, errorSize, "");
    copyText(revision, revisionSize, "");
    uint8_t reply[kControlReply];
    int32_t n = 0;
    if (!statusOverControl(reply, kControlReply, &n))
        return 0;
    return ParseStatusReply(reply, static_cast<size_t>(n), status, statusSize, error, errorSize, revision,
                            revisionSize);
}

// Looks up item 0x1F of the status reply, so it needs no request of its own beyond the status. The
// header alone is ten bytes, and a shorter reply is refused.
int32_t CDeviceSession::ReadSerialNumber(char* out, size_t size) {
    copyText(out, size, "");
    uint8_t reply[kControlReply];
    int32_t n = 0;
    if (!statusOverControl(reply, kControlReply, &n) || n <= 9)
        return 0;
    if (std::memcmp(reply, "@BDC ST2\r\n", n < 10 ? static_cast<size_t>(n) : 10) != 0 || n < 10)
        return 0;
    // Room for ten characters and the terminating zero.
    char serial[11];
    if (FindStatusItem(reply, static_cast<size_t>(n), 0x1F, serial, sizeof serial) < 0)
        return 0;
    copyText(out, size, serial);
    return 1;
}

// Sends the same request as ReadVersionVi00 but accepts any header, going by the first colon and
// the first semicolon. ReadFirmwareVersion falls back on it when the status reply gives no
// revision.
int32_t CDeviceSession::ReadVersionField(char* out, size_t size) {
    copyText(out, size, "");
    uint8_t reply[kControlReply + 1];
    int32_t n = 0;
    if (!controlRequest(reinterpret_cast<const uint8_t*>(kCtlVersion00.data()), reply, &n))
        return 0;
    std::string_view r(reinterpret_cast<const char*>(reply), static_cast<size_t>(n));
    size_t colon = r.find(':'), semi = r.find(';');
    if (colon == std::string_view::npos || semi == std::string_view::npos || semi <= colon + 1)
        return 0;
    size_t from = colon + 3, len = semi - colon - 1;
    // substr throws for a start beyond the end of the view, which a colon close to the end of the
    // reply could cause.
    if (from >= r.size())
        return 0;
    len = std::min({len, r.size() - from, size_t{64}});
    copyText(out, size, r.substr(from, len));
    return 1;
}

// ---- HID requests

int32_t CDeviceSession::HidRequest(const uint8_t* request, int32_t length, int32_t replySize, uint8_t* reply,
                                   int32_t* got) {
    *got = 0;
    if (transport_ < 0 || kind() != kPortHid)
        return 0;
    int32_t written = 0;
    // The report must go out in full before a reply is looked for.
    if (VKCCC_WriteReport(transport_, 0, 1, request, length, &written) <= 0 || written != length)
        return 0;
    uint64_t deadline = vkr::clock::deadlineAfter(2000);
    for (;;) {
        // A result of 1 is a reply and a negative one a failure; 0 means that nothing has arrived
        // yet, and the loop asks again for up to two seconds.
        int32_t r = VKCCC_ReadReport(transport_, 1, reply, replySize, got);
        if (r == 1)
            return 1;
        if (r < 0 || vkr::clock::nowMs() >= deadline || polledAbort()) {
            *got = 0;
            return 0;
        }
        vkr::clock::sleepMs(0);
    }
}

// Expects byte 0x01, the digits "200" and somewhere after them 0x1F; the text runs from there to a
// zero byte or the end of the reply. So 0x01 "200" 0x1F "ABC" gives "ABC". Success is 2, not 1.
int32_t CDeviceSession::HidTextRequest(const uint8_t request[7], char* out, size_t size) {
    copyText(out, size, "");
    uint8_t reply[1024];
    int32_t n = 0;
    // The literal is written in two parts because a hexadecimal escape would otherwise take the
    // digits that follow it as its own.
    if (!HidRequest(request, 7, sizeof reply, reply, &n) || n < 4 || std::memcmp(reply, "\x01" "200", 4) != 0)
        return 0;
    std::string_view r(reinterpret_cast<const char*>(reply), static_cast<size_t>(n));
    size_t sep = r.find('\x1F');
    if (sep == std::string_view::npos)
        return 0;
    std::string_view text = r.substr(sep + 1);
    copyText(out, size, text.substr(0, text.find('\0')));
    return 2;
}

int32_t CDeviceSession::GetDeviceIdOverHid(char* out, size_t size) {
    return HidTextRequest(kHidDeviceId.data(), out, size);
}

// Unlike the text requests it expects "300" and returns 1 for success. The three outputs are
// written only then.
int32_t CDeviceSession::ReadHidState(uint32_t* value, uint16_t* value2, uint8_t* flags) {
    uint8_t reply[1024];
    int32_t n = 0;
    if (!HidRequest(kHidState.data(), 7, sizeof reply, reply, &n) || n < 4 || std::memcmp(reply, "\x01" "300", 4) != 0)
        return 0;
    const uint8_t* sep = static_cast<const uint8_t*>(std::memchr(reply, 0x1F, static_cast<size_t>(n)));
    // Four bytes of value, two of value2 and one of flags must follow the separator.
    if (!sep || reply + n - (sep + 1) < 7)
        return 0;
    // Both numbers are little-endian: 0x10 0x27 0x00 0x00 gives 10000. The fourth byte is widened
    // to unsigned before the shift so that a set top bit cannot overflow a signed int.
    const uint8_t* p = sep + 1;
    *value = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    *value2 = static_cast<uint16_t>(p[4] | p[5] << 8);
    *flags = p[6];
    return 1;
}

// ---- by device type

int32_t CDeviceSession::ReadStatusValues(int32_t deviceType, int32_t* status, int32_t* error) {
    *status = *error = -1;
    if (!SupportsClass(deviceType))
        return 0;
    char st[16], er[16];
    int32_t form = 0;
    // Outside packet mode only type 120 is asked by remote commands. For the other types form
    // stays 0, and the caller gets 0 with both values at -1.
    if (IsPacketMode())
        form = QueryStatusControl(st, sizeof st, er, sizeof er, nullptr, 0);
    else if (deviceType == 120)
        form = QueryStatusRemote(st, sizeof st, er, sizeof er, nullptr, 0);
    // A text reply carries digits, so "80" becomes 128; a binary reply carries the value as the
    // byte itself.
    if (form == kStatusText) {
        *status = hexPair(st);
        *error = hexPair(er);
    } else if (form == kStatusBinary) {
        // A status or error byte 0 is a value, not an empty item.
        *status = static_cast<uint8_t>(st[0]);
        *error = static_cast<uint8_t>(er[0]);
    }
    return form ? 1 : 0;
}

// The source depends on the port first and the device type second. USB printer and BDAPI ports
// take the name from the device id, while the others need a request that the type understands.
int32_t CDeviceSession::ReadModelName(int32_t deviceType, char* out, size_t size) {
    copyText(out, size, "");
    if (!SupportsClass(deviceType))
        return 0;
    if (kind() == kPortPrn || kind() == kPortBdapi) {
        char id[512] = {};
        if (VKCCC_GetDeviceID(transport_, sizeof id - 1, id) != 0)
            return 0;
        // An empty MDL: field counts as a failure, so a 1 guarantees a name that is not empty.
        return FindField(id, "MDL:", out, size) && out[0] ? 1 : 0;
    }
    if (deviceType == 100 || deviceType == 102 || deviceType == 103)
        return ReadModelNameEjl(out, size) == 2 ? 1 : 0;
    if (deviceType == 130)
        return HidTextRequest(kHidModelName.data(), out, size) == 2 ? 1 : 0;
    return 0;
}

// Tries the cheapest source that the mode offers. In packet mode the type no longer matters once
// SupportsClass has passed; otherwise the type selects the command language.
int32_t CDeviceSession::ReadFirmwareVersion(int32_t deviceType, char* out, size_t size) {
    copyText(out, size, "");
    if (!SupportsClass(deviceType))
        return 0;
    char st[16], er[16];
    if (IsPacketMode()) {
        // The revision is written straight into the caller's buffer. A valid status reply may
        // leave it empty, and then the separate version request is tried.
        if (QueryStatusControl(st, sizeof st, er, sizeof er, out, size) && out[0])
            return 1;
        return ReadVersionField(out, size);
    }
    // Nothing is sent to a USB printer port that reports an error.
    if (!IsPrinterReady())
        return 0;
    switch (deviceType) {
    case 100:
    case 102:
    case 103:
        return ReadFirmwareVersionRcc(out, size) == 2 ? 1 : 0;
    case 110:
    case 111:
    case 900:
        if (QueryStatusRemote(st, sizeof st, er, sizeof er, out, size) && out[0])
            return 1;
        return ReadVersionRemoteVi(out, size) == 2 ? 1 : 0;
    case 120:
        return QueryStatusRemote(st, sizeof st, er, sizeof er, out, size) && out[0] ? 1 : 0;
    case 130:
        return HidTextRequest(kHidVersion.data(), out, size) == 2 ? 1 : 0;
    default:
        return 0;
    }
}

int32_t CDeviceSession::ReadImageVersion(int32_t deviceType, char* out, size_t size) {
    copyText(out, size, "");
    if (transport_ < 0 || (deviceType != 110 && deviceType != 111))
        return 0;
    if (!IsPacketMode()) {
        IsPrinterReady();
        return 0;
    }
    // Type 110 is asked for item 00 and type 111 for item 03; both need the packet mode checked
    // above.
    return deviceType == 110 ? ReadVersionVi00(out, size) : ReadVersionVi03(out, size);
}

// Splits the BSFU: field of the device id into mode, selector, version and file name, as list
// items 0 to 3. A missing number becomes 0 and a missing text stays empty.
int32_t CDeviceSession::ReadDeviceIdFields(size_t modelSize, char* model, int32_t* mode, int32_t* selector,
                                           char* version, size_t versionSize, char* fileName, size_t fileNameSize) {
    copyText(model, modelSize, "");
    copyText(version, versionSize, "");
    copyText(fileName, fileNameSize, "");
    *mode = *selector = 0;
    char id[1024] = {};
    if (transport_ < 0)
        return 0;
    if (kind() == kPortPrn) {
        // The length passed is below the size of the zero-filled buffer, so the id stays
        // terminated.
        if (VKCCC_GetDeviceID(transport_, 511, id) != 0)
            return 0;
    } else if (kind() == kPortHid) {
        if (GetDeviceIdOverHid(id, sizeof id) != 2)
            return 0;
    } else {
        return 0;
    }
    // Filled in before BSFU: is looked for, so the caller may receive a model name even when the
    // result is 0.
    FindField(id, "MDL:", model, modelSize);
    char fwid[65];
    if (!FindField(id, "BSFU:", fwid, sizeof fwid) || !fwid[0])
        return 0;
    char item[65];
    *mode = GetListItem(fwid, 0, item, sizeof item) ? std::atoi(item) : 0;
    *selector = GetListItem(fwid, 1, item, sizeof item) ? std::atoi(item) : 0;
    GetListItem(fwid, 2, version, versionSize);
    GetListItem(fwid, 3, fileName, fileNameSize);
    return 1;
}

// ---- sending

int32_t CDeviceSession::SendDataFile(CBSFile* file, VKCCCProgressFunction progress, intptr_t value) {
    if (transport_ < 0 || !file)
        return 0;
    bool packet = IsPacketMode() != 0;
    bool hid = kind() == kPortHid;
    uint32_t total = file->GetSize();
    const uint8_t* data = file->GetData();
    if (!data || total == 0)
        return 0;
    // Packet mode hands over the file in one write. Otherwise it goes in blocks: 2500 bytes on a
    // serial port are sent as 1024, 1024 and 452.
    uint32_t block = packet ? total : hid ? 1020 : 1024;
    // With a single write the loop below could report nothing in between, so the transport calls
    // the progress function itself.
    if (packet)
        VKCCC_SetProgressFunction(transport_, progress, value);
    int32_t result = 1;
    for (uint32_t sent = 0; sent < total;) {
        uint32_t n = total - sent < block ? total - sent : block;
        int32_t written = 0;
        int32_t ok = hid ? VKCCC_WriteReport(transport_, 0, 3, data + sent, static_cast<int32_t>(n), &written)
                         : VKCCC_WriteJob(transport_, 0, data + sent, static_cast<int32_t>(n), &written);
        if (ok <= 0 || written != static_cast<int32_t>(n)) {
            result = 0;
            break;
        }
        sent += n;
        if (kind() == kPortCom && ReadAcknowledgement()) {
            // The printer refused the data: let it settle before saying so.
            ResetPrinter();
            vkr::clock::sleepMs(10000);
            result = 0;
            break;
        }
        if (!packet) {
            // Progress is counted in thousandths. The product needs 64 bits, because sent times
            // 1000 passes the 32-bit range from about 4.29 million bytes on.
            if (progress)
                progress(static_cast<int32_t>(static_cast<uint64_t>(sent) * 1000 / total), value);
            vkr::clock::sleepMs(10);
        }
    }
    // When sending in blocks, the last block has already reported 1000, so the callback may see
    // that value twice.
    if (result && progress)
        progress(1000, value);
    // The loop is left by break and not by return, so that the callback is removed after a failure
    // too and cannot be called once this method has ended.
    if (packet)
        VKCCC_SetProgressFunction(transport_, nullptr, 0);
    return result;
}

// Sends the record set for the given memory size, waiting for a status answer after each header
// command and each item. Returns 0 for success, 65535 when there is no usable record set,
// transport or port kind, 100 when a write or the reopening fails, and otherwise the code that
// StatusByteToResult makes of the printer's answer.
int32_t CDeviceSession::SendRccRecords(CBSFile* file, int32_t memorySize, VKCCCProgressFunction progress,
                                       intptr_t value) {
    auto* tfile = dynamic_cast<CBSTFile*>(file);
    if (!tfile || memorySize == 0 || !tfile->reader() || transport_ < 0)
        return 65535;
    const CSCXFormatRecordInfoManager* set = tfile->reader()->FindRecordSet(memorySize);
    if (!set || set->entries.empty())
        return 65535;
    // The total serves only the progress figure. The division by it happens inside the item loop,
    // so it is at least 1 there even if some entries are empty.
    int64_t allItems = 0;
    for (const RecordSetEntry& e : set->entries)
        allItems += static_cast<int64_t>(e.items.items.size());

    char model[128];
    ReadModelNameEjl(model, sizeof model);
    if (int32_t r = EnterRccLanguage())
        return r;
    vkr::clock::sleepMs(5500);
    int32_t k = kind();
    if (k > kPortHid)
        return 65535;
    // On these kinds the printer's status answer, awaited for up to a minute, shows whether the
    // switch of language worked. The remaining kinds are closed and opened again instead, with no
    // status read.
    if (k == kPortCom || k == kPortLpt || k == kPortNet) {
        if (int32_t r = StatusByteToResult(static_cast<uint8_t>(ReadStatusByte(60))))
            return r;
    } else {
        Close();
        vkr::clock::sleepMs(3000);
        if (!OpenPort())
            return 100;
    }
    // Once records are being sent, an early exit must reset the printer first, or it would stay in
    // the middle of the transfer.
    auto fail = [&](int32_t code) {
        ResetPrinterByKind();
        return code;
    };
    int64_t done = 0;
    for (const RecordSetEntry& e : set->entries) {
        // strnlen stops at the end of the field, so a command that fills it without a terminating
        // zero is still measured correctly.
        auto headerLength = static_cast<int32_t>(strnlen(e.headerCommand, sizeof e.headerCommand));
        if (!writeAll(e.headerCommand, headerLength))
            return fail(100);
        if (int32_t r = StatusByteToResult(static_cast<uint8_t>(ReadStatusByte(60))))
            return fail(r);
        for (size_t i = 0; i < e.items.items.size(); ++i) {
            std::vector<uint8_t> bytes = e.items.Bytes(i);
            if (!writeAll(bytes.data(), static_cast<int32_t>(bytes.size())))
                return fail(100);
            if (int32_t r = StatusByteToResult(static_cast<uint8_t>(ReadStatusByte(60))))
                return fail(r);
            // Reports the items finished before this one: four items give 0, 250, 500 and 750, and
            // the final 1000 comes only after the reset.
            if (progress)
                progress(static_cast<int32_t>(done * 1000 / allItems), value);
            ++done;
        }
    }
    ResetPrinterByKind();
    if (progress)
        progress(1000, value);
    return 0;
}

// Reads the printer's own serial settings, sends them back to it, and moves the port to the same
// settings. Returns 1 when the line test then passes. After a failed test the port keeps the new
// settings until RestoreSerialSettings is called.
int32_t CDeviceSession::NegotiateSerialSpeed() {
    char sn[64], sr[16];
    // The exchanges run in this order and stop at the first failure, before the port is changed.
    // The length of 4 has to be certain because SetSerialSettings sends four characters without
    // looking for an end.
    if (!ReadSerialNumberRcc(sn, sizeof sn) || !ReadSerialSettings(sr, sizeof sr) || std::strlen(sr) != 4 ||
        !SetSerialSettings(sr))
        return 0;
    descriptor_.baudIndex = BaudIndexOfSpeed(sr[0]);
    descriptor_.dataBits = sr[1] == '1' ? 8 : 7;
    // A character outside '0' to '2' keeps the parity in use.
    if (sr[2] >= '0' && sr[2] <= '2')
        descriptor_.parity = sr[2] - '0';
    // The last two codes cross over: '1' gives 2 and '2' gives 1. Any other character keeps the
    // current value.
    if (sr[3] == '0')
        descriptor_.stopBits = 0;
    else if (sr[3] == '1')
        descriptor_.stopBits = 2;
    else if (sr[3] == '2')
        descriptor_.stopBits = 1;
    // The port follows a second after the command was written, and the line then gets two more
    // seconds before it is tested.
    vkr::clock::sleepMs(1000);
    VKCCC_SetParameters(transport_, &descriptor_);
    vkr::clock::sleepMs(2000);
    if (TestLine())
        return 1;
    ReadSerialNumberRcc(sn, sizeof sn);
    return 0;
}

// Changes the port's side alone; nothing is sent to the printer. Without a transport the stored
// settings are still put back.
int32_t CDeviceSession::RestoreSerialSettings() {
    descriptor_.baudIndex = savedBaud_;
    descriptor_.dataBits = savedDataBits_;
    descriptor_.parity = savedParity_;
    descriptor_.stopBits = savedStopBits_;
    // This timeout was not among the values saved by Connect, so it is worked out again from the
    // saved speed.
    descriptor_.writeTotalConstant = WriteTimeoutOfBaud(savedBaud_);
    if (transport_ >= 0)
        VKCCC_SetParameters(transport_, &descriptor_);
    return 1;
}

// Sends over the control channel and polls until a reply equals the expected bytes in length and
// content. Replies that differ are dropped and the wait goes on. The deadline is checked after a
// read, so even 0 milliseconds allow one attempt.
int32_t CDeviceSession::WriteAndExpect(const void* data, int32_t length, const void* expected,
                                       int32_t expectedLength, uint32_t milliseconds) {
    if (transport_ < 0 || !IsPacketMode())
        return 0;
    int32_t done = 0;
    if (VKCCC_SendReceiveControlChannel(transport_, 0, data, length, &done) != 1)
        return 0;
    // At least one byte is allocated so that there is a real buffer even when the expected length
    // is 0.
    std::vector<uint8_t> reply(static_cast<size_t>(expectedLength > 0 ? expectedLength : 1));
    uint64_t deadline = vkr::clock::deadlineAfter(milliseconds);
    for (;;) {
        int32_t n = 0;
        if (VKCCC_ReadReply(transport_, reply.data(), expectedLength, &n) == 1 && n == expectedLength &&
            std::memcmp(reply.data(), expected, static_cast<size_t>(n)) == 0)
            return 1;
        if (vkr::clock::nowMs() >= deadline || polledAbort())
            return 0;
        vkr::clock::sleepMs(10);
    }
}

// The counterpart of WriteAndExpect for the data channel, which also works on a port outside
// packet mode.
int32_t CDeviceSession::WriteDataAndExpect(const void* data, int32_t length, const void* expected,
                                           int32_t expectedLength, uint32_t milliseconds) {
    if (transport_ < 0)
        return 0;
    bool packet = IsPacketMode() != 0;
    int32_t done = 0;
    // The two calls signal success differently: the data channel by exactly 1, the plain write by
    // a positive result together with the full length.
    if (packet ? VKCCC_SendReceiveDataChannel(transport_, 0, data, length, &done) != 1
               : VKCCC_Write(transport_, 0, data, length, &done) <= 0 || done != length)
        return 0;
    std::vector<uint8_t> reply(static_cast<size_t>(expectedLength > 0 ? expectedLength : 1));
    std::vector<uint8_t> held;
    uint64_t deadline = vkr::clock::deadlineAfter(milliseconds);
    for (;;) {
        int32_t n = 0;
        if (packet) {
            if (VKCCC_ReadReply(transport_, reply.data(), expectedLength, &n) == 1 && n == expectedLength &&
                std::memcmp(reply.data(), expected, static_cast<size_t>(n)) == 0)
                return 1;
        } else {
            // A plain port hands the reply out in pieces: gather until the expected length is there.
            VKCCC_Read(transport_, reply.data(), expectedLength, &n);
            if (n > 0)
                held.insert(held.end(), reply.begin(), reply.begin() + n);
            // Compares the last bytes gathered, so stray input in front does no harm: with "OK"
            // expected, "xOK" matches. The expected bytes must be the latest ones at the time of
            // the check.
            if (held.size() >= static_cast<size_t>(expectedLength)) {
                if (std::memcmp(held.data() + held.size() - static_cast<size_t>(expectedLength), expected,
                                static_cast<size_t>(expectedLength)) == 0)
                    return 1;
            }
        }
        // Held bytes are kept from one round to the next, so a reply split over several reads is
        // still recognised before the deadline.
        if (vkr::clock::nowMs() >= deadline || polledAbort())
            return 0;
        vkr::clock::sleepMs(10);
    }
}

} // namespace romwriter
