/*
 * Runs a packet session with a printer: setup sends the magic string and then Init, and each
 * transfer opens a channel, obtains credit, sends packets and closes the channel again. Requests
 * on socket 0 after the magic string go through Transaction, Exchange and JudgeReply. All replies
 * land in one shared buffer, so fields must be read before the next request overwrites them.
 * lastError_ is sticky: while it is nonzero, setup and transfers refuse to start. Parameters must
 * be accepted before D4Initialize, which creates the port that transfers use.
 */
#include "cbt_ctrl.h"
#include "tstring.h"
#include "write_log.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace vkccc {

namespace {

// Each class fills the high byte, so OrError can merge it with a cause in the low byte. A timer
// failure of 177 (0xB1) during a credit request becomes 0x9B1.
constexpr int32_t kClassMagic = 0x100, kClassInit = 0x200, kClassExit = 0x300, kClassOpen = 0x700,
                  kClassCredit = 0x800, kClassCreditRequest = 0x900, kClassClose = 0xA00, kClassControlPath = 0x0B00,
                  kClassDataSend = 0x0C00;
// kErrNoCredit already contains its class, 0x900, so it is set without OrError. Values above
// 0x7FFF turn negative in the 16-bit lastError_ but stay nonzero, which is what the guards test.
constexpr int32_t kErrMismatch = 144, kErrUnknown = 255, kErrTooLong = 0xF0D1, kErrParam = 210, kErrAlloc = 212,
                  kErrChannelOpen = 214, kErrTimerLimit = 177, kErrTimerClock = 176, kErrNoCredit = 0x9B2,
                  kErrSetup = 0xF2D4;

// Packet fields are big-endian: 512 is stored as 02 00. Bits above the low sixteen are dropped.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The header of a packet: PSID, SSID, length with the header, credit, control.
void header(uint8_t* p, uint8_t socket, uint32_t length, uint8_t credit, uint8_t control) {
    // Both ends of a channel use the same socket number, so the two id bytes are equal;
    // ReceiveReply checks both.
    p[0] = p[1] = socket;
    put16(p + 2, length);
    p[4] = credit;
    p[5] = control;
}

} // namespace

// Loads the default parameters, so D4Initialize can be called without an explicit SetD4Param. A
// failure leaves an error set, and that blocks D4Initialize.
CCBTCtrl::CCBTCtrl() {
    D4Param defaults;
    if (SetD4Param(&defaults) != 1)
        OrError(0xF100);
}

CCBTCtrl::~CCBTCtrl() {
    // An initialized session is closed on the wire first. D4Termination may already have deleted
    // port_ and set it to null, and deleting null does nothing.
    D4Termination();
    delete port_;
}

// The arguments must match the conversions of the chosen line in kD4Lines in number and type. The
// compiler cannot check that here, which is why callers cast to long or unsigned explicitly.
void CCBTCtrl::Log(D4Line line, ...) {
    if (!logging_)
        return;
    va_list args;
    va_start(args, line);
    CWriteLog::GetLog().VPrintf(kD4Lines[static_cast<int>(line)], args);
    va_end(args);
}

void CCBTCtrl::Opening() {
    logging_ = CWriteLog::GetLog().Enabled();
    // Passes the switch on, so the port and this layer agree for the whole operation.
    if (port_)
        port_->SetLogging(logging_);
    if (logging_)
        CWriteLog::GetLog().Printf("%s", kLogOpening);
}

void CCBTCtrl::Closing() {
    if (logging_)
        CWriteLog::GetLog().Printf("%s", kLogClosing);
}

// A transaction's result line and the slash line.
void CCBTCtrl::LogResult(D4Line line, uint32_t code) {
    if (logging_)
        CWriteLog::GetLog().PrintfWithSeparator(kD4Lines[static_cast<int>(line)], static_cast<unsigned>(code));
}

// Port results -1 to -5 become 161 to 165, for example -5 gives 165; all others become 255.
// Callers then usually add their class with OrError.
void CCBTCtrl::PortError(int32_t result) {
    SetError(result <= -1 && result >= -5 ? 160 - result : kErrUnknown);
}

// Besides channels and counters this drops the progress function, so a caller must register it
// again after SetD4Param or D4Initialize.
void CCBTCtrl::ResetChannels() {
    control_ = Channel{};
    data_ = Channel{};
    written_ = 0;
    replyLength_ = 0;
    progress_ = nullptr;
    progressUser_ = nullptr;
}

bool CCBTCtrl::AllocateBuffers() {
    // Vectors report lack of memory by throwing; the exception is turned into false because this
    // layer reports failures by code.
    try {
        dataPacket_.assign(static_cast<size_t>(param_.dataPacketSize), 0);
        ctrlPacket_.assign(static_cast<size_t>(param_.ctrlPacketSize), 0);
        // The reply's fixed fields are read up to byte 13 even when a reply is shorter.
        reply_.assign(static_cast<size_t>(param_.replyPacketSize) + 16, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CCBTCtrl::FreeBuffers() {
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(dataPacket_);
    std::vector<uint8_t>().swap(ctrlPacket_);
    std::vector<uint8_t>().swap(reply_);
}

int32_t CCBTCtrl::SetD4Param(const D4Param* p) {
    // Cleared before any check, so a refused call leaves the layer unusable until a later call
    // succeeds.
    valid_ = 0;
    Opening();
    Log(D4Line::SetD4Param);
    if (control_.open || data_.open) {
        SetError(kErrChannelOpen);
    } else {
        ResetChannels();
        // The five sizes and credits must be positive; the timeout, retry and wait values are not
        // checked here.
        if (!p || p->credit <= 0 || p->ctrlPacketSize <= 0 || p->replyPacketSize <= 0 || p->dataCreditRequest <= 0 ||
            p->dataPacketSize <= 0)
            SetError(kErrParam);
    }
    // This also sees an error from an earlier call, so good parameters are refused until
    // ClearError has been called.
    if (lastError_ == 0) {
        param_ = *p;
        if (AllocateBuffers()) {
            valid_ = 1;
            Closing();
            return 1;
        }
        SetError(kErrAlloc);
    }
    Closing();
    return -3;
}

int32_t CCBTCtrl::D4Initialize(HANDLE port) {
    Opening();
    Log(D4Line::D4Initialize);
    if (lastError_ != 0)
        return -3;
    if (control_.open || data_.open) {
        SetError(kErrChannelOpen);
        return -3;
    }
    if (!valid_)
        return -3;
    ResetChannels();
    // Set before the port exists, so D4Termination cleans up even when a later setup step fails.
    terminated_ = 0;
    delete port_;
    port_ = new (std::nothrow) CPortIO;
    // The buffers are allocated again here because D4Termination frees them while the parameters
    // stay valid.
    if (!port_ || !AllocateBuffers()) {
        SetError(kErrSetup);
        return -3;
    }
    port_->SetLogging(logging_);
    int32_t r = port_->SetHandle(port);
    if (r == 1)
        r = port_->SetRetry(param_.readRetries, param_.readWait);
    // The reply buffer is only scratch space here; it is zeroed before the first real reply is
    // received.
    if (r == 1)
        r = port_->DrainInput(reply_.data(), param_.replyPacketSize);
    if (r != 1) {
        PortError(r);
        // Marks the port error as a setup failure: result -1 gives 161 (0xA1), which ends as
        // 0xF2A1.
        OrError(0xF200);
        return -1;
    }
    // The magic string has to come first, since it switches the printer into packet mode and Init
    // is already a packet.
    r = CBT_MagicString();
    if (r == 1)
        r = CBT_Init();
    if (r != 1)
        return r;
    Closing();
    return 1;
}

int32_t CCBTCtrl::D4Termination() {
    Opening();
    Log(D4Line::D4Termination);
    // A repeated call, or one on an object that was never initialized, sends nothing and counts as
    // success.
    if (terminated_)
        return 1;
    terminated_ = 1;
    int32_t r = 1;
    bool closed = true;
    // The order is data channel, control channel, Exit. Once a close fails, the remaining requests
    // are skipped and its result is returned.
    if (data_.open) {
        r = CBT_CloseChannel(kSocketData, 0);
        closed = r == 1;
    }
    if (closed) {
        if (control_.open) {
            r = CBT_CloseChannel(kSocketControl, 0);
            if (r == 1)
                r = CBT_Exit();
        } else {
            r = CBT_Exit();
        }
    }
    // Local resources are released whatever the printer answered, so a session cannot be resumed
    // after a failed termination; D4Initialize has to build it again.
    FreeBuffers();
    delete port_;
    port_ = nullptr;
    Closing();
    return r;
}

// Classifies the reply in reply_ by its byte 6. A normal reply repeats the command plus 0x80, so
// OpenChannel (0x01) expects 0x81. The value 0x7F marks an error packet with its code in byte 9.
// Returns 1 or -2, and sets lastError_ on failure.
int32_t CCBTCtrl::JudgeReply(uint8_t command) {
    const uint8_t* p = reply_.data();
    if (p[6] == 0x7F) {
        uint8_t code = p[9];
        if (code >= 0x80 && code <= 0x87) {
            SetError(code);
            // The log line is found by offset: code 0x83 is Error80 plus 3, Error83. This depends
            // on those enumerators staying consecutive.
            Log(static_cast<D4Line>(static_cast<int>(D4Line::Error80) + (code - 0x80)));
        } else {
            SetError(kErrUnknown);
            Log(D4Line::ErrorUnknown);
        }
        return -2;
    }
    if (p[6] != static_cast<uint8_t>(command + 0x80)) {
        SetError(kErrMismatch);
        Log(D4Line::PacketMismatch, p[6], command);
        return -2;
    }
    return 1;
}

// The request must be at least seven bytes long, because byte 6 is its command and is used to
// judge the reply.
int32_t CCBTCtrl::Exchange(const uint8_t* request, int32_t length) {
    if (!port_) {
        SetError(213);
        return -3;
    }
    int32_t r = port_->Send(request, length);
    if (r == 1) {
        // Without clearing, a short reply would leave fields of the previous one in place, and
        // they would be read as new.
        std::memset(reply_.data(), 0, reply_.size());
        replyLength_ = 0;
        r = port_->Receive(reply_.data(), param_.replyPacketSize, &replyLength_);
    }
    if (r != 1) {
        PortError(r);
        return -1;
    }
    return JudgeReply(request[6]);
}

// Adds the six-byte header to a body and runs the exchange. The request buffer limits bodies to 26
// bytes; the longest sent here is 11. With resultByte set, a nonzero byte 7 in the reply also
// counts as failure.
int32_t CCBTCtrl::Transaction(const uint8_t* body, int32_t bodyLength, int32_t cls, bool resultByte, D4Line line) {
    uint8_t request[32];
    header(request, kSocketTransaction, static_cast<uint32_t>(6 + bodyLength), 1, 0);
    std::memcpy(request + 6, body, static_cast<size_t>(bodyLength));
    int32_t r = Exchange(request, 6 + bodyLength);
    if (r != 1) {
        // Keeps the cause already stored and adds the request's class: port error 0xA1 while
        // opening a channel becomes 0x7A1.
        OrError(cls);
    } else if (resultByte && reply_[7] != 0) {
        uint8_t code = reply_[7];
        // Result codes 1 to 9 and 11 to 13 are kept, others become 0xFF. For OpenChannel, 4 gives
        // 0x704 and 10 gives 0x7FF.
        SetError(cls + ((code >= 1 && code <= 9) || (code >= 11 && code <= 13) ? code : 0xFF));
        r = -2;
    }
    LogResult(line, static_cast<uint32_t>(lastError_ & 0xFFFF));
    return r;
}

int32_t CCBTCtrl::CBT_MagicString() {
    // Sent as it stands, because the string carries its own leading bytes and must not get the
    // header that Transaction adds. A missing port is treated as port result -5.
    int32_t r = port_ ? port_->Send(kD4MagicString, sizeof kD4MagicString) : -5;
    if (r == 1) {
        std::memset(reply_.data(), 0, reply_.size());
        r = port_->Receive(reply_.data(), param_.replyPacketSize, &replyLength_);
        // Byte 6 of the string is 'O' (0x4F), so JudgeReply expects 0xCF in the reply.
        if (r == 1)
            r = JudgeReply(kD4MagicString[6]);
        else
            PortError(r), r = -1;
    } else {
        PortError(r);
        r = -1;
    }
    if (r != 1) {
        OrError(kClassMagic);
    } else if (reply_[7] != 0) {
        uint8_t code = reply_[7];
        SetError(kClassMagic + ((code >= 1 && code <= 9) || (code >= 11 && code <= 13) ? code : 0xFF));
        r = -2;
    }
    LogResult(D4Line::MagicStringResult, static_cast<uint32_t>(lastError_ & 0xFFFF));
    return r;
}

int32_t CCBTCtrl::CBT_Init() {
    const uint8_t body[] = {0x00, 0x10};
    return Transaction(body, sizeof body, kClassInit, true, D4Line::InitResult);
}

int32_t CCBTCtrl::CBT_Exit() {
    const uint8_t body[] = {0x08};
    // The false argument means byte 7 of the reply is not examined: a matching command byte is
    // enough.
    return Transaction(body, sizeof body, kClassExit, false, D4Line::ExitResult);
}

int32_t CCBTCtrl::CBT_OpenChannel(uint8_t socket) {
    if (socket != kSocketControl && socket != kSocketData) {
        SetError(0x7D2);
        LogResult(D4Line::OpenChannelResult, 0x7D2u);
        return -3;
    }
    bool ctrl = socket == kSocketControl;
    uint32_t ps = static_cast<uint32_t>(ctrl ? param_.ctrlPacketSize : param_.dataPacketSize);
    uint32_t sp = static_cast<uint32_t>(param_.replyPacketSize);
    Log(ctrl ? D4Line::OpenCtrlRequestSize : D4Line::OpenDataRequestSize, static_cast<long>(ps), static_cast<long>(sp));
    // The initializer zeroes the rest of the array, so the last four bytes go out as zeros after
    // the two sizes.
    uint8_t body[11] = {0x01, socket, socket};
    put16(body + 3, ps);
    put16(body + 5, sp);
    int32_t r = Transaction(body, sizeof body, kClassOpen, true, D4Line::OpenChannelResult);
    if (r == 1) {
        Channel* c = ChannelOf(socket);
        c->open = 1;
        // A newly opened channel has no credit in either direction; both kinds must be obtained
        // again before use.
        c->primary = c->secondary = 0;
        // The printer's answer replaces the requested sizes. In a reply too short to hold them
        // they read as zero, which the senders' payload checks catch.
        c->hostToPrinter = get16(reply_.data() + 10);
        c->printerToHost = get16(reply_.data() + 12);
        Log(ctrl ? D4Line::OpenCtrlResponseSize : D4Line::OpenDataResponseSize, static_cast<long>(c->hostToPrinter),
            static_cast<long>(c->printerToHost));
    }
    return r;
}

// Gives the printer credit to send on this channel, which it needs before it can reply.
int32_t CCBTCtrl::CBT_Credit(uint8_t socket) {
    if (socket != kSocketControl && socket != kSocketData) {
        SetError(0x8D2);
        LogResult(D4Line::CreditResult, 0x8D2u);
        return -3;
    }
    bool ctrl = socket == kSocketControl;
    Log(ctrl ? D4Line::CreditCtrlPermit : D4Line::CreditDataPermit, static_cast<long>(param_.credit));
    uint8_t body[5] = {0x03, socket, socket};
    put16(body + 3, static_cast<uint32_t>(param_.credit));
    int32_t r = Transaction(body, sizeof body, kClassCredit, true, D4Line::CreditResult);
    if (r == 1) {
        Channel* c = ChannelOf(socket);
        // The total is raised but not lowered when replies arrive, and transfers grant only when
        // it is zero, so one grant serves each opening of a channel.
        c->secondary = static_cast<uint16_t>(c->secondary + param_.credit);
        Log(ctrl ? D4Line::CreditCtrlSecondary : D4Line::CreditDataSecondary, static_cast<long>(c->secondary));
    }
    return r;
}

// Asks the printer for credit to send packets, and repeats the request until some is granted or
// the timer runs out.
int32_t CCBTCtrl::CBT_CreditRequest(uint8_t socket) {
    if (socket != kSocketControl && socket != kSocketData) {
        SetError(0x9D2);
        LogResult(D4Line::CreditRequestResult, 0x9D2u);
        return -3;
    }
    bool ctrl = socket == kSocketControl;
    // By default one packet is requested for the control channel and fifty for the data channel,
    // which carries the bulk.
    int16_t maximum = ctrl ? param_.credit : param_.dataCreditRequest;
    Log(ctrl ? D4Line::CreditRequestCtrl : D4Line::CreditRequestData, static_cast<long>(maximum));
    CWtcLclTime timer;
    if (timer.Start(param_.creditTimeout) != 1) {
        SetError(kErrTimerLimit);
        OrError(kClassCreditRequest);
        LogResult(D4Line::CreditRequestResult, static_cast<uint32_t>(lastError_ & 0xFFFF));
        return -3;
    }
    uint8_t body[7] = {0x04, socket, socket, 0xFF, 0xFF};
    // Fills the two bytes that the initializer left at zero.
    put16(body + 5, static_cast<uint32_t>(maximum));
    for (;;) {
        int32_t r = Transaction(body, sizeof body, kClassCreditRequest, true, D4Line::CreditRequestResult);
        if (r != 1)
            return r;
        uint16_t granted = get16(reply_.data() + 10);
        // A grant of zero is a valid answer from a busy printer, not an error; the loop asks again
        // at once, without a pause.
        if (granted != 0) {
            Channel* c = ChannelOf(socket);
            c->primary = static_cast<uint16_t>(c->primary + granted);
            Log(ctrl ? D4Line::CreditRequestCtrlPrimary : D4Line::CreditRequestDataPrimary, static_cast<long>(c->primary));
            return 1;
        }
        // The timer is checked only after a zero grant, so at least one request always goes out.
        int32_t elapsed = timer.CheckElapsed();
        if (elapsed == 1) {
            SetError(kErrNoCredit);
            return -2;
        }
        if (elapsed < 0) {
            SetError(kErrTimerClock);
            OrError(kClassCreditRequest);
            return -3;
        }
    }
}

// A failed close leaves the channel marked open, so D4Termination tries to close it again.
int32_t CCBTCtrl::CBT_CloseChannel(uint8_t socket, uint8_t flag) {
    const uint8_t body[] = {0x02, socket, socket, flag};
    int32_t r = Transaction(body, sizeof body, kClassClose, true, D4Line::CloseChannelResult);
    // Clears sizes and credits along with the open flag, so nothing carries over to the next
    // opening.
    if (r == 1)
        *ChannelOf(socket) = Channel{};
    return r;
}

// Adds the 0xB00 class and ends the operation's log. It does not close the channel, which stays
// open until D4Termination.
int32_t CCBTCtrl::ErrorExit(D4Line line, int32_t result) {
    OrError(kClassControlPath);
    Log(line, static_cast<unsigned>(lastError_ & 0xFFFF));
    Closing();
    // A failed size test is a failure, not the success of the step before it.
    return result == 1 ? -3 : result;
}

// Receives one packet, checks it, hands out its payload and closes the channel. It serves both the
// control and the data channel.
int32_t CCBTCtrl::ReceiveReply(uint8_t socket, uint8_t lastCommand, void* reply, int32_t capacity,
                               int32_t* replyLength, D4Line received, D4Line closeFailed) {
    std::memset(reply_.data(), 0, reply_.size());
    replyLength_ = 0;
    int32_t r = port_->Receive(reply_.data(), param_.replyPacketSize, &replyLength_);
    if (r != 1) {
        PortError(r);
        return ErrorExit(D4Line::CommunicationError, -1);
    }
    // A packet for another socket is judged as a transaction reply, so an error packet from the
    // printer is reported with its own code.
    if (reply_[0] != socket || reply_[1] != socket) {
        Log(D4Line::IllegalPacket, reply_[0], reply_[1]);
        Closing();
        r = JudgeReply(lastCommand);
        if (r != 1)
            return r;
    }
    // The payload must fit before anything is copied: a 20-byte packet needs a capacity of 14. The
    // limit applies even when reply is null.
    if (replyLength_ < 6 || capacity < replyLength_ - 6) {
        SetError(kErrTooLong);
        Log(D4Line::IllegalResponse, static_cast<unsigned>(static_cast<int32_t>(lastError_)),
            static_cast<long>(replyLength_), static_cast<long>(capacity));
        Closing();
        return -3;
    }
    int32_t n = replyLength_ - 6;
    if (n > 0 && reply)
        std::memcpy(reply, reply_.data() + 6, static_cast<size_t>(n));
    if (replyLength)
        *replyLength = n;
    Log(received, static_cast<long>(n));
    // The close must follow the copy above, because its own reply overwrites reply_.
    r = CBT_CloseChannel(socket, 0);
    if (r != 1) {
        Log(closeFailed, static_cast<unsigned>(r));
        return r;
    }
    Closing();
    return 1;
}

int32_t CCBTCtrl::SendReceiveControlChannel(const void* data, int32_t length, void* reply, int32_t capacity,
                                            int32_t* replyLength) {
    Opening();
    Log(D4Line::SendReceiveControlChannel);
    // Nothing has been sent at this point, so a refusal leaves the printer's state as it was. A
    // zero length is accepted, with or without data.
    if (lastError_ != 0 || !valid_ || !port_ || length < 0 || (length > 0 && !data)) {
        Log(D4Line::LibIllegal);
        Closing();
        return -3;
    }
    int32_t r = CBT_OpenChannel(kSocketControl);
    if (r != 1) {
        Log(D4Line::OpenChannelCtrlFailed, static_cast<unsigned>(r));
        return r;
    }
    // The printer needs this credit to send its reply, so it is granted before the request goes
    // out.
    if (control_.secondary == 0) {
        r = CBT_Credit(kSocketControl);
        if (r != 1) {
            Log(D4Line::CreditFailed, static_cast<unsigned>(r));
            return r;
        }
    }
    // Packets are built in a buffer of ctrlPacketSize bytes, so a larger agreed size would overrun
    // it. A size of 6 or less leaves no room after the header, and the loop below could not
    // advance.
    if (param_.ctrlPacketSize < control_.hostToPrinter || control_.hostToPrinter <= 6)
        return ErrorExit(D4Line::FaildPs, r);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int32_t payload = control_.hostToPrinter - 6;
    int32_t sent = 0;
    uint8_t lastCommand = 0;
    while (sent < length) {
        if (control_.primary == 0) {
            r = CBT_CreditRequest(kSocketControl);
            if (r != 1) {
                Log(D4Line::CreditRequestFailed, static_cast<unsigned>(r));
                return r;
            }
        }
        // With an agreed size of 64 the payload is 58, so 100 bytes go as packets of 58 and 42.
        int32_t n = length - sent < payload ? length - sent : payload;
        header(ctrlPacket_.data(), kSocketControl, static_cast<uint32_t>(n + 6), 0, 0);
        std::memcpy(ctrlPacket_.data() + 6, bytes + sent, static_cast<size_t>(n));
        // The first payload byte of the last packet is kept, since ReceiveReply may have to judge
        // the answer against it.
        lastCommand = ctrlPacket_[6];
        r = port_->Send(ctrlPacket_.data(), n + 6);
        if (r != 1) {
            PortError(r);
            return ErrorExit(D4Line::CommunicationError, -1);
        }
        // Each packet costs one credit, and the loop asks for more when none is left.
        --control_.primary;
        sent += n;
    }
    Log(D4Line::ControlWrote, static_cast<long>(length), static_cast<long>(sent));
    // The printer may send packets up to its agreed size, so that size must not exceed what
    // Receive is allowed to store.
    if (param_.replyPacketSize < control_.printerToHost)
        return ErrorExit(D4Line::FaildSp, 1);
    return ReceiveReply(kSocketControl, lastCommand, reply, capacity, replyLength, D4Line::ControlReceived,
                        D4Line::CloseChannelCtrlFailed);
}

// Opens the data channel and sends everything, leaving the channel open on success so that the
// caller can read a reply or close it.
int32_t CCBTCtrl::SendDataPackets(const uint8_t* data, int32_t length, int32_t* written, bool replyNext) {
    const D4Line requestLine = replyNext ? D4Line::DataReplyRequestLength : D4Line::DataRequestLength;
    // Both counts are reset before the first step that can fail, so a failed opening reports zero
    // bytes.
    written_ = 0;
    if (written)
        *written = 0;
    int32_t r = CBT_OpenChannel(kSocketData);
    if (r != 1) {
        Log(D4Line::OpenChannelDataFailed, static_cast<unsigned>(r));
        return r;
    }
    Log(requestLine, static_cast<long>(length));
    // The printer may grant more than the packet buffer holds: packets stay within the buffer.
    int32_t payload = data_.hostToPrinter - 6;
    if (payload > param_.dataPacketSize - 6)
        payload = param_.dataPacketSize - 6;
    // Without payload room the loop would never advance. An empty request is let through, as it
    // sends no packets.
    if (payload <= 0 && length > 0) {
        SetError(kErrParam);
        OrError(kClassDataSend);
        Log(D4Line::CommunicationError, static_cast<unsigned>(lastError_ & 0xFFFF));
        return -3;
    }
    int32_t sent = 0;
    while (sent < length) {
        if (data_.secondary == 0) {
            r = CBT_Credit(kSocketData);
            if (r != 1) {
                Log(D4Line::CreditFailed, static_cast<unsigned>(r));
                return r;
            }
        }
        if (data_.primary == 0) {
            r = CBT_CreditRequest(kSocketData);
            if (r != 1) {
                Log(D4Line::CreditRequestFailed, static_cast<unsigned>(r));
                return r;
            }
        }
        int32_t left = length - sent;
        int32_t n = left < payload ? left : payload;
        // The control bit marks a packet that is not full. With a payload of 4090, 5000 bytes go
        // as 4090 without the bit and 910 with it.
        header(dataPacket_.data(), kSocketData, static_cast<uint32_t>(n + 6), 0, left < payload ? 0x01 : 0x00);
        std::memcpy(dataPacket_.data() + 6, data + sent, static_cast<size_t>(n));
        r = port_->Send(dataPacket_.data(), n + 6);
        if (r != 1) {
            PortError(r);
            OrError(kClassDataSend);
            Log(D4Line::CommunicationError, static_cast<unsigned>(lastError_ & 0xFFFF));
            return -1;
        }
        --data_.primary;
        sent += n;
        written_ += static_cast<uint32_t>(n);
        // Updated after each packet, so the caller knows how much went out even if a later packet
        // fails.
        if (written)
            *written = sent;
        if (progress_) {
            Log(D4Line::CallFunction, static_cast<long>(length), static_cast<long>(written_),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(progressUser_)));
            // The function runs on the sending thread between packets, and its return value is
            // ignored.
            progress_(static_cast<uint32_t>(length), written_, progressUser_);
        }
    }
    Log(replyNext ? D4Line::DataReplyWrote : D4Line::DataWrote, static_cast<long>(written_));
    return 1;
}

int32_t CCBTCtrl::SendDataChannel(const void* data, int32_t length, int32_t* written) {
    Opening();
    Log(D4Line::SendDataChannel);
    if (lastError_ != 0 || !valid_ || !port_ || length < 0 || (length > 0 && !data)) {
        Log(D4Line::LibIllegal);
        Closing();
        return -3;
    }
    int32_t r = SendDataPackets(static_cast<const uint8_t*>(data), length, written, false);
    if (r != 1)
        return r;
    // The result of the close becomes the result of the call, so a failure here can follow a
    // complete transfer; written still holds the full count.
    r = CBT_CloseChannel(kSocketData, 0);
    if (r != 1)
        Log(D4Line::CloseChannelDataFailed, static_cast<unsigned>(r));
    Closing();
    return r;
}

int32_t CCBTCtrl::SendRecieveDataChannel(const void* data, int32_t length, int32_t* written, void* reply,
                                         int32_t capacity, int32_t* replyLength) {
    Opening();
    Log(D4Line::SendRecieveDataChannel);
    if (lastError_ != 0 || !valid_ || !port_ || length < 0 || (length > 0 && !data)) {
        Log(D4Line::LibIllegal);
        Closing();
        return -3;
    }
    int32_t r = SendDataPackets(static_cast<const uint8_t*>(data), length, written, true);
    if (r != 1)
        return r;
    // Checked after the data has gone out, so a failure here does not mean that nothing was sent.
    if (param_.replyPacketSize < data_.printerToHost)
        return ErrorExit(D4Line::FaildSp, 1);
    return ReceiveReply(kSocketData, dataPacket_[6], reply, capacity, replyLength, D4Line::DataReplyReceived,
                        D4Line::CloseChannelDataFailed);
}

} // namespace vkccc
