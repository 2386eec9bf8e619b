// Carekit's own SNMP packets: a command carried as the tail of an object identifier in an SNMPv1
// GetRequest, and the reply taken from the response's one variable binding.
#pragma once

#include "ber_codec.h"
#include "ut_string.h"

#include <windows.h>

// The SNMP settings, read under HKLM "SOFTWARE\Orvex\WLN3\WLNCommon" ("SnmpCommunity", REG_SZ, and
// "SnmpEnterprise", REG_DWORD); "public" and the project's enterprise number when absent.
struct UtSnmpSettings {
    WCHAR community[64];
    DWORD enterprise;
};
UtSnmpSettings UtReadSnmpSettings();
DWORD UtDefaultSnmpEnterprise();

class CSnmpMessage {
public:
    // A request: version 0, the community, the PDU tag and the request id.
    CSnmpMessage(const WCHAR* community, BYTE pduTag = 0xA0, BYTE requestId = 1);
    // A received message, copied and decoded at once; Failed() tells whether that failed.
    CSnmpMessage(const BYTE* data, int length);
    virtual ~CSnmpMessage();
    CSnmpMessage(const CSnmpMessage&) = delete;
    CSnmpMessage& operator=(const CSnmpMessage&) = delete;

    // Appends the binding { OID, NULL }; false on a failure.
    bool AddVarbind(const BYTE* oid, int length);
    // 0, or -10 without community, -11 when it is empty in the ANSI code page, 254 to 248 for a step.
    int Encode();
    bool Failed() const { return failed_ == 0xFF; }

    const BYTE* Encoded(int* size) const {
        if (size)
            *size = encodedSize_;
        return encoded_;
    }
    BYTE version = 0, pduTag = 0xA0, requestId = 1, errorStatus = 0, errorIndex = 0;
    // The variable-binding list of a decoded message (a SEQUENCE node), else null.
    const CBerNode* Varbinds() const { return varbinds_; }

private:
    bool decode(const BYTE* data, int length);

    CUtString community_;
    CBerNode* root_ = nullptr;          // the decoded tree
    const CBerNode* varbinds_ = nullptr; // inside root_
    CBerNode* requestBindings_ = nullptr; // the bindings of a request, until Encode takes them
    BYTE* encoded_ = nullptr;
    int encodedSize_ = 0;
    BYTE failed_ = 0;
};

// The command's sub-identifiers: a byte below 0x80 as itself, from 0x80 as 0x81 and byte - 0x80.
class COidBytes {
public:
    COidBytes() = default;
    ~COidBytes() { UtFree(buffer_); }
    COidBytes(const COidBytes&) = delete;
    COidBytes& operator=(const COidBytes&) = delete;
    // A first pass counts, a second fills; false (and the buffer emptied) on a failure.
    bool Encode(const BYTE* command, int length);
    const BYTE* Bytes() const { return buffer_; }
    int Length() const { return length_; }

private:
    BYTE* buffer_ = nullptr;
    int capacity_ = 0, length_ = 0;
};

// The 15 fixed bytes of the command OID: 1.3.6.1.4.1, the enterprise number, 1.2.2.44.1.1.2.1.
void UtCommandOidHead(DWORD enterprise, BYTE out[15]);
// The GetRequest packet for a command: its size, copied when the buffer holds it; 0 when the command
// cannot be encoded, -1 to -5 for the steps that fail.
int BuildCommandPacket(const BYTE* command, int length, BYTE* buffer, int size);
// The reply in a response packet: 0 with the value's content from its second byte, else 8204 (not
// decodable), 8205 (an error status or index), 8206 (not exactly one binding), 8207 (no last element)
// or 8208 (a value shorter than 2 bytes). The reply points into the message.
int UtReplyOfPacket(const CSnmpMessage& message, const BYTE** reply, int* replyLength);

// One block of data a BRS session received: a copy with a terminating zero byte.
class CBrsChunk {
public:
    virtual ~CBrsChunk() { UtFree(data); }
    BYTE* data = nullptr;
    int length = 0;
    int block = 0;
    CBrsChunk* next = nullptr;
};

// The received blocks in arrival order, freed as a whole.
class CBrsChunkList {
public:
    CBrsChunkList() = default;
    ~CBrsChunkList();
    CBrsChunkList(const CBrsChunkList&) = delete;
    CBrsChunkList& operator=(const CBrsChunkList&) = delete;
    // The stored copy, or null (nothing added) on a failure.
    const CBrsChunk* Add(const BYTE* data, int length, int block);
    const CBrsChunk* Head() const { return head_; }
    int Count() const { return count_; }

private:
    CBrsChunk* head_ = nullptr;
    CBrsChunk* tail_ = nullptr;
    int count_ = 0;
};
