#include "snmp_message.h"

namespace romwriter {

namespace {

FieldPack* Integer(uint8_t v) {
    return new FieldPack(0x02, nullptr, &v, 1);
}

bool OneByteInteger(FieldPack* f, uint8_t& out) {
    if (!f || f->Tag() != 0x02 || f->Value().size() != 1)
        return false;
    out = f->Value()[0];
    return true;
}

} // namespace

SnmpMessage::SnmpMessage(uint8_t pduTag, uint8_t requestId, std::string community)
    : community_(std::move(community)), pduTag_(pduTag), requestId_(requestId),
      varBinds_(std::make_unique<FieldPack>(0x30)) {}

SnmpMessage::SnmpMessage() : varBinds_(std::make_unique<FieldPack>(0x30)) {}

FieldPack* SnmpMessage::MakeVarBind(const uint8_t* oid, int32_t oidLength, uint8_t valueTag, const uint8_t* value,
                                    int32_t valueLength) {
    auto* bind = new FieldPack(0x30);
    bind->AddChild(new FieldPack(0x06, nullptr, oid, oidLength));
    bind->AddChild(new FieldPack(valueTag, nullptr, value, valueLength));
    if (bind->Encode() < 0) {
        delete bind;
        return nullptr;
    }
    return bind;
}

int32_t SnmpMessage::Encode() {
    FieldPack message(0x30);
    message.AddChild(Integer(version_));
    message.AddChild(new FieldPack(0x04, nullptr, reinterpret_cast<const uint8_t*>(community_.data()),
                                   static_cast<int32_t>(community_.size())));
    auto* pdu = new FieldPack(pduTag_);
    message.AddChild(pdu);
    pdu->AddChild(Integer(requestId_));
    pdu->AddChild(Integer(errorStatus_));
    pdu->AddChild(Integer(errorIndex_));
    // The list is lent to the tree for the encoding and taken back after it.
    pdu->AddChild(varBinds_.get());
    const int32_t n = message.Encode();
    pdu->Children().RemoveTail();
    encoded_ = n < 0 ? std::vector<uint8_t>{} : message.Encoded();
    return n;
}

int32_t SnmpMessage::Decode(const uint8_t* bytes, int32_t n) {
    valid_ = -1;
    varBinds_ = std::make_unique<FieldPack>(0x30);
    decoded_ = std::make_unique<FieldPack>();
    decoded_->SetRaw(bytes, n);
    if (decoded_->Decode() < 0 || decoded_->Tag() != 0x30 || decoded_->ChildCount() != 3)
        return -1;
    FieldPack* community = decoded_->Child(1);
    FieldPack* pdu = decoded_->Child(2);
    if (!OneByteInteger(decoded_->Child(0), version_) || community->Tag() != 0x04 || !IsConstructedTag(pdu->Tag()) ||
        pdu->Tag() == 0x30 || pdu->ChildCount() != 4)
        return -1;
    if (!OneByteInteger(pdu->Child(0), requestId_) || !OneByteInteger(pdu->Child(1), errorStatus_) ||
        !OneByteInteger(pdu->Child(2), errorIndex_) || pdu->Child(3)->Tag() != 0x30)
        return -1;
    community_.assign(community->Value().begin(), community->Value().end());
    pduTag_ = pdu->Tag();
    // The binding list moves out of the tree.
    varBinds_.reset(pdu->Children().RemoveTail());
    encoded_ = decoded_->Encoded();
    decoded_.reset();
    valid_ = 0;
    return static_cast<int32_t>(encoded_.size());
}

} // namespace romwriter
