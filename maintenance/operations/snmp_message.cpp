/*
 * Wraps printer commands in SNMPv1 requests and takes the replies apart. BuildCommandPacket leads
 * a request through the pieces: the command becomes sub-identifiers, the registry supplies
 * community and enterprise, and one varbind is encoded through a BER tree into a flat buffer the
 * message owns. A received packet goes the other way: its constructor copies and decodes it, and
 * UtReplyOfPacket hands out a pointer into that copy, so the message must outlive the reply.
 * CBrsChunkList separately keeps blocks of received data in a linked list.
 */
#include "snmp_message.h"

#include "ut_system.h"

#include <cstring>
#include <new>

namespace {

// The project's private enterprise number (data/network/snmp.ini).
constexpr DWORD kSnmpEnterprise = 7737;

CBerNode* integer(BYTE value) { return CBerNode::Primitive(0x02, &value, 1); }

// A one-byte INTEGER's value, or -1 for any other node.
int oneByteInteger(const CBerNode* n) {
    // The -1 cannot be mistaken for a value, since a content byte is 0 to 255. The null test comes
    // first because callers pass the result of At() unchecked.
    return n && n->Tag() == 0x02 && n->ContentLength() == 1 ? n->Content()[0] : -1;
}

} // namespace

DWORD UtDefaultSnmpEnterprise() { return kSnmpEnterprise; }

UtSnmpSettings UtReadSnmpSettings() {
    UtSnmpSettings s{};
    std::memcpy(s.community, u"public", sizeof u"public");
    s.enterprise = kSnmpEnterprise;
    HKEY key = nullptr;
    if (UtRegOpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\WLN3\\WLNCommon", &key) != ERROR_SUCCESS)
        return s;
    WCHAR text[64] = {};
    // Offers 126 of the 128 bytes, so the last character stays out of the query's reach and the
    // text remains terminated.
    DWORD size = sizeof text - sizeof(WCHAR);
    if (UtRegQueryValue(key, u"SnmpCommunity", reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS && text[0]) {
        text[63] = 0;
        std::memcpy(s.community, text, sizeof text);
    }
    DWORD number = 0;
    // Set again because the community query used the same variable for its own length.
    size = sizeof number;
    // Carried as a two-byte sub-identifier, so 128 to 16383.
    if (UtRegQueryValue(key, u"SnmpEnterprise", reinterpret_cast<BYTE*>(&number), &size) == ERROR_SUCCESS &&
        size == sizeof number && number >= 128 && number <= 16383)
        s.enterprise = number;
    UtRegCloseKey(key);
    return s;
}

// The binding list exists from the start so that AddVarbind can append to it. If its allocation
// fails, AddVarbind returns false and Encode returns 254.
CSnmpMessage::CSnmpMessage(const WCHAR* community, BYTE tag, BYTE id) : pduTag(tag), requestId(id) {
    community_.Assign(community);
    requestBindings_ = new (std::nothrow) CBerNode(0x30);
}

CSnmpMessage::CSnmpMessage(const BYTE* data, int length) {
    if (!decode(data, length))
        failed_ = 0xFF;
}

// varbinds_ is not deleted here because it points into root_. requestBindings_ is null once Encode
// has handed it to a tree, so it is not freed twice.
CSnmpMessage::~CSnmpMessage() {
    delete root_;
    delete requestBindings_;
    UtFree(encoded_);
}

bool CSnmpMessage::AddVarbind(const BYTE* oid, int length) {
    if (!requestBindings_ || !oid || length <= 0)
        return false;
    CBerNode* binding = new (std::nothrow) CBerNode(0x30);
    if (!binding)
        return false;
    // Until it is appended to the list the binding belongs to this method, hence the delete on
    // this path.
    if (!binding->AddChild(CBerNode::Primitive(0x06, oid, length)) ||
        !binding->AddChild(CBerNode::Primitive(0x05, nullptr, 0))) {
        delete binding;
        return false;
    }
    return requestBindings_->AddChild(binding);
}

// Works once per request: the bindings move into a tree that is local to this call, so a second
// call finds none and returns 254. The earlier result stays available through Encoded().
int CSnmpMessage::Encode() {
    if (!community_.Get())
        return -10;
    char* ansi = UtWideToAnsi(community_.Get());
    const int ansiLength = ansi ? int(std::strlen(ansi)) : 0;
    if (ansiLength == 0) {
        UtFree(ansi);
        return -11;
    }
    if (!requestBindings_) {
        UtFree(ansi);
        return 254;
    }
    CBerNode message(0x30);
    const bool head = message.AddChild(integer(version));
    const bool named = head && message.AddChild(CBerNode::Primitive(0x04, reinterpret_cast<BYTE*>(ansi), ansiLength));
    // Freed before either result is tested, so both failure returns are covered. head must be
    // tested first, because named is false as well when head failed.
    UtFree(ansi);
    if (!head)
        return 254;
    if (!named)
        return 253;
    CBerNode* pdu = new (std::nothrow) CBerNode(pduTag);
    if (!pdu || !message.AddChild(pdu))
        return 252;
    // The order of the children is the format: request id, error status, error index, bindings.
    // decode() finds them by the same positions.
    if (!pdu->AddChild(integer(requestId)))
        return 251;
    if (!pdu->AddChild(integer(errorStatus)) || !pdu->AddChild(integer(errorIndex)))
        return 250;
    CBerNode* bindings = requestBindings_;
    requestBindings_ = nullptr; // the tree owns it from here, whatever follows
    if (!pdu->AddChild(bindings))
        return 249;
    const int size = message.ComputeSize();
    BYTE* bytes = size > 0 ? static_cast<BYTE*>(UtAlloc(SIZE_T(size))) : nullptr;
    // The written size must match the computed one, and only then is the previous buffer replaced.
    if (!bytes || message.Encode(bytes, size) != size) {
        UtFree(bytes);
        return 248;
    }
    UtFree(encoded_);
    encoded_ = bytes;
    encodedSize_ = size;
    return 0;
}

// The public fields are assigned only after each check has passed, so a rejected packet leaves
// them at their defaults and Varbinds() null.
bool CSnmpMessage::decode(const BYTE* data, int length) {
    if (!data || length <= 0)
        return false;
    encoded_ = static_cast<BYTE*>(UtAlloc(SIZE_T(length)));
    if (!encoded_)
        return false;
    std::memcpy(encoded_, data, size_t(length));
    encodedSize_ = length;
    root_ = new (std::nothrow) CBerNode();
    if (!root_ || !root_->Decode(encoded_, encodedSize_) || root_->Tag() != 0x30)
        return false;
    const CBerNodeList& top = root_->Children();
    const CBerNode* pdu = top.At(2);
    // Expects version, community as an OCTET STRING, then the PDU. The mask accepts a constructed
    // context-specific tag of any number, so both 0xA0 (GetRequest) and 0xA2 (GetResponse) pass,
    // while 0x30 does not.
    if (oneByteInteger(top.At(0)) < 0 || !top.At(1) || top.At(1)->Tag() != 0x04 || !pdu ||
        (pdu->Tag() & 0xE0) != 0xA0)
        return false;
    const CBerNodeList& inner = pdu->Children();
    const int id = oneByteInteger(inner.At(0)), status = oneByteInteger(inner.At(1)),
              index = oneByteInteger(inner.At(2));
    const CBerNode* bindings = inner.At(3);
    if (id < 0 || status < 0 || index < 0 || !bindings || bindings->Tag() != 0x30)
        return false;
    version = BYTE(oneByteInteger(top.At(0)));
    pduTag = pdu->Tag();
    requestId = BYTE(id);
    errorStatus = BYTE(status);
    errorIndex = BYTE(index);
    varbinds_ = bindings;
    return true;
}

// The pair is the base-128 form of 128 to 255. The command 1B 80 FF becomes 1B 81 00 81 7F, five
// bytes.
bool COidBytes::Encode(const BYTE* command, int length) {
    UtFree(buffer_);
    buffer_ = nullptr;
    capacity_ = length_ = 0;
    if (!command || length <= 0)
        return false;
    int needed = 0;
    for (int i = 0; i < length; ++i)
        needed += command[i] < 0x80 ? 1 : 2;
    buffer_ = static_cast<BYTE*>(UtAlloc(SIZE_T(needed)));
    if (!buffer_)
        return false;
    capacity_ = needed;
    for (int i = 0; i < length; ++i) {
        if (command[i] < 0x80) {
            buffer_[length_++] = command[i];
        } else {
            buffer_[length_++] = 0x81;
            buffer_[length_++] = BYTE(command[i] - 0x80);
        }
    }
    return true;
}

// The enterprise number is split into two groups of seven bits, the first with the continuation
// bit: 7737 is 60 * 128 + 57, giving BC 39. A number outside 128 to 16383 would not fit this form.
void UtCommandOidHead(DWORD enterprise, BYTE out[15]) {
    const BYTE head[15] = {0x2B, 0x06, 0x01, 0x04, 0x01, BYTE(0x80 | (enterprise >> 7 & 0x7F)), BYTE(enterprise & 0x7F),
                           0x01, 0x02, 0x02, 0x2C, 0x01, 0x01, 0x02, 0x01};
    std::memcpy(out, head, sizeof head);
}

int BuildCommandPacket(const BYTE* command, int length, BYTE* buffer, int size) {
    COidBytes encoded;
    if (!encoded.Encode(command, length))
        return 0;
    const UtSnmpSettings settings = UtReadSnmpSettings();
    CSnmpMessage message(settings.community);
    if (message.Failed())
        return -1;
    // Keeps the copy below inside oid: 113 bytes remain after the head, enough for 113 command
    // bytes below 0x80 but only 56 from 0x80 up.
    if (15 + encoded.Length() > 128)
        return -2;
    BYTE oid[128];
    UtCommandOidHead(settings.enterprise, oid);
    std::memcpy(oid + 15, encoded.Bytes(), size_t(encoded.Length()));
    if (!message.AddVarbind(oid, 15 + encoded.Length()))
        return -3;
    if (message.Encode() != 0)
        return -4;
    int packetSize = 0;
    const BYTE* packet = message.Encoded(&packetSize);
    if (!packet || packetSize <= 0)
        return -5;
    // A null or short buffer is no error; the caller must compare the returned size with its own
    // to know whether anything was copied.
    if (buffer && size >= packetSize)
        std::memcpy(buffer, packet, size_t(packetSize));
    return packetSize;
}

int UtReplyOfPacket(const CSnmpMessage& message, const BYTE** reply, int* replyLength) {
    if (reply)
        *reply = nullptr;
    if (replyLength)
        *replyLength = 0;
    if (message.Failed() || !message.Varbinds())
        return 8204;
    if (message.errorStatus != 0 || message.errorIndex != 0)
        return 8205;
    if (message.Varbinds()->Children().Count() != 1)
        return 8206;
    // A binding is a pair of OID and value, so its last child is the value.
    const CBerNode* value = message.Varbinds()->Children().At(0)->Children().Last();
    if (!value)
        return 8207;
    // The first content byte is skipped, so two are needed to leave at least one byte of reply;
    // ten content bytes give a reply of nine.
    if (value->ContentLength() < 2)
        return 8208;
    if (reply)
        *reply = value->Content() + 1;
    if (replyLength)
        *replyLength = value->ContentLength() - 1;
    return 0;
}

CBrsChunkList::~CBrsChunkList() {
    while (head_) {
        CBrsChunk* next = head_->next;
        delete head_;
        head_ = next;
    }
}

// Null data is accepted with length 0 and stores an empty block. The upper limit leaves room for
// the extra byte of the allocation.
const CBrsChunk* CBrsChunkList::Add(const BYTE* data, int length, int block) {
    if ((!data && length > 0) || length < 0 || length > 0x7FFFFFF0)
        return nullptr;
    CBrsChunk* c = new (std::nothrow) CBrsChunk;
    if (!c)
        return nullptr;
    c->data = static_cast<BYTE*>(UtAlloc(SIZE_T(length) + 1));
    if (!c->data) {
        delete c;
        return nullptr;
    }
    if (length > 0)
        std::memcpy(c->data, data, size_t(length));
    c->length = length;
    c->block = block;
    (tail_ ? tail_->next : head_) = c;
    tail_ = c;
    ++count_;
    return c;
}
