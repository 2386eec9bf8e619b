// The host side of IEEE 1284.4 packet mode over an already open port: the magic string and the Init
// and Exit transactions on socket 0, and requests and replies over the control channel (socket 2) and
// the data channel (socket 64), each opened, credited and closed around every exchange.
#pragma once

#include "port_io.h"

#include <cstdint>
#include <vector>

namespace vkccc {

#pragma pack(push, 1)
// Byte packing fixes the layout at 15 bytes: the single-byte timeout puts readRetries at offset
// 11, where normal alignment would place it at 12.
struct D4Param {
    // Used twice: as the credit granted to the printer on either channel, and as the most the host
    // asks for on the control channel.
    int16_t credit = 1;
    // Packet sizes include the six-byte header, so 64 leaves 58 bytes of payload.
    int16_t ctrlPacketSize = 64;
    // Requested as the printer-to-host size for both channels, and also the most bytes accepted in
    // one receive.
    int16_t replyPacketSize = 512;
    int16_t dataCreditRequest = 50;
    int16_t dataPacketSize = 4096;
    uint8_t creditTimeout = 30;
    // Passed to the port with readWait during D4Initialize, so a change has no effect on a session
    // already running.
    int16_t readRetries = 25;
    int16_t readWait = 200;
};
#pragma pack(pop)

// Socket 0 carries the transactions and needs no opening; the other two must be opened before use.
inline constexpr uint8_t kSocketTransaction = 0, kSocketControl = 2, kSocketData = 64;

// Called after every data packet with the request's length, the bytes written so far and the user value.
typedef int32_t (*D4ProgressFunction)(uint32_t total, uint32_t done, void* user);

// An array of single characters has no terminating zero, so sizeof is exactly the number of bytes
// to send.
inline constexpr uint8_t kD4MagicString[27] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'O', 'J', 'L', ' ', '1', '2', '8', '4',
                                               '.',  '4',  0x0A, '@',  'O',  'J', 'L', 0x0A, '@', 'O', 'J', 'L', 0x0A};

// The transactions on socket 0: command byte, the bytes after it (s = the socket), the request length.
struct D4Transaction {
    const char* name;
    uint8_t command;
    const char* body;
    // Counts the six-byte header as well: Credit has five bytes after it, 11 in all.
    int32_t length;
};
inline constexpr D4Transaction kD4Transactions[] = {
    {"Init", 0x00, "00 10", 8},
    {"Exit", 0x08, "08", 7},
    {"OpenChannel", 0x01, "01 s s, host-to-printer size, printer-to-host size, 00 00 00 00", 17},
    {"Credit", 0x03, "03 s s credit", 11},
    {"CreditRequest", 0x04, "04 s s FF FF, maximum outstanding credit", 13},
    {"CloseChannel", 0x02, "02 s s 00", 10},
};

// Every line the layer writes to the transport log.
enum class D4Line : int {
    // The order must match kD4Lines, because Log uses the value as an index. Error80 to Error87
    // must also stay consecutive, since JudgeReply computes the enumerator from the error code.
    SetD4Param, D4Initialize, D4Termination, SendReceiveControlChannel, SendDataChannel, SendRecieveDataChannel,
    LibIllegal, MagicStringResult, InitResult, ExitResult, OpenChannelResult, CreditResult, CreditRequestResult,
    CloseChannelResult, OpenCtrlRequestSize, OpenDataRequestSize, OpenCtrlResponseSize, OpenDataResponseSize,
    CreditCtrlPermit, CreditDataPermit, CreditCtrlSecondary, CreditDataSecondary, CreditRequestCtrl,
    CreditRequestData, CreditRequestCtrlPrimary, CreditRequestDataPrimary, OpenChannelCtrlFailed,
    OpenChannelDataFailed, CreditFailed, CreditRequestFailed, FaildPs, FaildSp, CommunicationError, ControlWrote,
    IllegalPacket, IllegalResponse, ControlReceived, CloseChannelCtrlFailed, CloseChannelDataFailed,
    DataRequestLength, CallFunction, DataWrote, DataReplyRequestLength, DataReplyWrote, DataReplyReceived,
    PacketMismatch, ErrorUnknown, Error80, Error81, Error82, Error83, Error84, Error85, Error86, Error87,
};
// These are printf formats: changing a conversion means changing the arguments of the matching Log
// or LogResult call too.
inline constexpr const char* kD4Lines[] = {
    "<<< CCBTCtrl::SetD4Param >>>\n",
    "<<< CCBTCtrl::D4Initialize >>>\n",
    "<<< CCBTCtrl::D4Termination >>>\n",
    "<<< CCBTCtrl::SendReceiveControlChannel >>>\n",
    "<<< CCBTCtrl::SendDataChannel >>>\n",
    "<<< CCBTCtrl::SendRecieveDataChannel >>>\n",
    "CBTER_LIB_ILLEGAL\n",
    "CCBTCtrl::CBT_MagicString - 0x%08X\n",
    "CCBTCtrl::CBT_Init - 0x%08X\n",
    "CCBTCtrl::CBT_Exit - 0x%08X\n",
    "CCBTCtrl::CBT_OpenChannel - 0x%08X\n",
    "CCBTCtrl::CBT_Credit - 0x%08X\n",
    "CCBTCtrl::CBT_CreditRequest - 0x%08X\n",
    "CCBTCtrl::CBT_CloseChannel - 0x%08X\n",
    "CCBTCtrl::CBT_OpenChannel : CTRL CHANNEL(request size) = PS:%ld, SP:%ld.\n",
    "CCBTCtrl::CBT_OpenChannel : DATA CHANNEL(request size) = PS:%ld, SP:%ld.\n",
    "CCBTCtrl::CBT_OpenChannel : CTRL CHANNEL(response size) = PS:%ld, SP:%ld.\n",
    "CCBTControl::CBT_OpenChannel : DATA CHANNEL(response size) = PS:%ld, SP:%ld.\n",
    "CCBTCtrl::CBT_Credit : CTRL CHANNEL(permit credit) = %ld.\n",
    "CCBTCtrl::CBT_Credit : DATA CHANNEL(permit credit) = %ld.\n",
    "CCBTCtrl::CBT_Credit : CTRL CHANNEL(secondary credit) = %ld.\n",
    "CCBTCtrl::CBT_Credit : DATA CHANNEL(secondary credit) = %ld.\n",
    "CCBTCtrl::CBT_CreditRequest : CTRL CHANNEL(request credit) = %ld.\n",
    "CCBTCtrl::CBT_CreditRequest : DATA CHANNEL(request credit) = %ld.\n",
    "CCBTCtrl::CBT_CreditRequest : CTRL CHANNEL(primary credit) = %ld.\n",
    "CCBTCtrl::CBT_CreditRequest : DATA CHANNEL(primary credit) = %ld.\n",
    "OpenChannel [CTRL] = 0x%08X\n",
    "OpenChannel [DATA] = 0x%08X\n",
    "Credit = 0x%08X\n",
    "CreditRequest = 0x%08X\n",
    "Faild PS packet size= 0x%08X\n",
    "Faild SP packet size= 0x%08X\n",
    "Communication Error = 0x%08X\n",
    "CCBTCtrl::SendReceiveControlChannel : Request Wrote Length = %ld. Wrote Length = %ld.\n",
    "Illegal Packet PSID:SSID [%02X:%02X]\n",
    "Illegal Response = 0x%08X [%ld:%ld]\n",
    "CCBTCtrl::SendReceiveControlChannel : Received Length = %ld.\n",
    "CloseChannel [CTRL] = 0x%08X\n",
    "CloseChannel [DATA] = 0x%08X\n",
    "CCBTCtrl::SendDataChannel : Request Length = %ld.\n",
    "call function(%ld, %ld, 0x%08X)\n",
    "CCBTCtrl::SendDataChannel : Wrote Length = %ld.\n",
    "CCBTCtrl::SendRecieveDataChannel : Request Length = %ld.\n",
    "CCBTCtrl::SendRecieveDataChannel : Wrote Length = %ld.\n",
    "CCBTCtrl::SendRecieveDataChannel : Received Length = %ld.\n",
    "**** Packet Mismatch. [SD:0x%02X, RV:0x%02X] *****.\n",
    "ErrorPacket!!! ERCD_UNKNOWN_ERROR.\n",
    "ErrorPacket!!! ERRORPACKET_PACKET_LENGTH.\n",
    "ErrorPacket!!! ERRORPACKET_PACKET_HAS_NO_CREDIT.\n",
    "ErrorPacket!!! ERRORPACKET_REPLAY_INVALID.\n",
    "ErrorPacket!!! ERRORPACKET_SIZE_INVALID.\n",
    "ErrorPacket!!! ERRORPACKET_CHANNEL_IS_NOT_OPENED.\n",
    "ErrorPacket!!! ERRORPACKET_RESULT_INVALID.\n",
    "ErrorPacket!!! ERRORPACKET_CREDIT_OVERFLOW.\n",
    "ErrorPacket!!! ERRORPACKET_CBT_REPLY_INVALID.\n",
};
// Catches a line added to only one of the two lists. It compares counts, not order, so two swapped
// lines would still compile.
static_assert(sizeof(kD4Lines) / sizeof(kD4Lines[0]) == static_cast<int>(D4Line::Error87) + 1);

// Calls return 1 on success, -1 for a port failure, -2 for an error in the printer's answer and -3
// when the layer itself refuses or cannot go on; GetLastError gives the detail. Channel state and
// packet buffers are shared by all operations without a lock, so calls on one object must not
// overlap.
class CCBTCtrl {
public:
    CCBTCtrl();
    virtual ~CCBTCtrl();
    // The object owns port_ through a raw pointer, and a copy would delete it a second time.
    CCBTCtrl(const CCBTCtrl&) = delete;
    CCBTCtrl& operator=(const CCBTCtrl&) = delete;

    int32_t SetD4Param(const D4Param* p);
    int32_t D4Initialize(HANDLE port);
    int32_t D4Termination();
    int32_t SendReceiveControlChannel(const void* data, int32_t length, void* reply, int32_t capacity,
                                      int32_t* replyLength);
    int32_t SendDataChannel(const void* data, int32_t length, int32_t* written);
    int32_t SendRecieveDataChannel(const void* data, int32_t length, int32_t* written, void* reply,
                                   int32_t capacity, int32_t* replyLength);
    // The value is signed: 0xF2A1 is returned as -3423, so mask it with 0xFFFF before comparing it
    // with a hexadecimal code.
    int16_t GetLastError() const { return lastError_; }
    // Successful calls do not reset the error. After a failure this must be called before the next
    // setup or transfer.
    void ClearError() { lastError_ = 0; }
    // Register after D4Initialize, which clears both values. The user pointer is only stored and
    // handed back, so it must stay valid while transfers run.
    void SetProgressFunction(D4ProgressFunction f, void* user) {
        progress_ = f;
        progressUser_ = user;
    }

private:
    // Sizes are those the printer agreed to, header included. primary counts the packets the host
    // may still send; secondary is the credit given to the printer.
    struct Channel {
        int32_t open = 0;
        uint16_t hostToPrinter = 0, printerToHost = 0;
        uint16_t primary = 0, secondary = 0;
    };
    void ResetChannels();
    bool AllocateBuffers();
    void FreeBuffers();
    void Log(D4Line line, ...);
    void Opening();
    void Closing();
    void LogResult(D4Line line, uint32_t code);
    // Replaces the previous error and keeps the low sixteen bits.
    void SetError(int32_t code) { lastError_ = static_cast<int16_t>(code); }
    // Adds bits to the stored error, so the cause must be set first and the class afterwards.
    void OrError(int32_t bits) { lastError_ = static_cast<int16_t>(lastError_ | bits); }
    void PortError(int32_t result);
    // Any socket other than the control socket yields the data channel, so methods that take an
    // outside value check it first.
    Channel* ChannelOf(uint8_t socket) { return socket == kSocketControl ? &control_ : &data_; }

    // One request on socket 0 and its reply, judged: 1, -1 port, -2 reply error.
    int32_t Exchange(const uint8_t* request, int32_t length);
    // Steps 1-2 of the judgement of a reply to a request whose byte 6 is command.
    int32_t JudgeReply(uint8_t command);
    int32_t Transaction(const uint8_t* body, int32_t bodyLength, int32_t cls, bool resultByte, D4Line line);
    int32_t CBT_MagicString();
    int32_t CBT_Init();
    int32_t CBT_Exit();
    int32_t CBT_OpenChannel(uint8_t socket);
    int32_t CBT_Credit(uint8_t socket);
    int32_t CBT_CreditRequest(uint8_t socket);
    int32_t CBT_CloseChannel(uint8_t socket, uint8_t flag);
    // The data channel's packets: written counts the payload that went.
    int32_t SendDataPackets(const uint8_t* data, int32_t length, int32_t* written, bool replyNext);
    // Steps 7-9 of the control exchange on a socket.
    int32_t ReceiveReply(uint8_t socket, uint8_t lastCommand, void* reply, int32_t capacity, int32_t* replyLength,
                         D4Line received, D4Line closeFailed);
    int32_t ErrorExit(D4Line line, int32_t result);

    D4Param param_;
    Channel control_, data_;
    uint32_t written_ = 0;
    // Reused for every packet. reply_ is 16 bytes longer than replyPacketSize, so its fixed fields
    // can be read after a short reply.
    std::vector<uint8_t> dataPacket_, ctrlPacket_, reply_;
    int32_t replyLength_ = 0;
    // Owned here: created by D4Initialize, deleted by D4Termination, and null in between, which
    // the transfers check.
    CPortIO* port_ = nullptr;
    int16_t lastError_ = 0;
    D4ProgressFunction progress_ = nullptr;
    void* progressUser_ = nullptr;
    // 1 once parameters were accepted and buffers allocated. D4Termination leaves it set, so a new
    // D4Initialize needs no new parameters.
    int32_t valid_ = 0;
    // Starts at 1, so destroying an object that was never initialized sends nothing.
    int32_t terminated_ = 1;
    // Whether this operation logs: the switch is read once per operation, not per packet.
    bool logging_ = true;
};

} // namespace vkccc
