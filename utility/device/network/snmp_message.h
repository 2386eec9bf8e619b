// One SNMP version 1 message: version, community, PDU with a one-byte request id, error status and
// index, and its variable bindings.
#pragma once

#include "field_pack.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace romwriter {

inline constexpr uint8_t kPduGet = 0xA0, kPduGetNext = 0xA1, kPduResponse = 0xA2;

class SnmpMessage {
public:
    // A request: version 0, error status and index 0, no bindings yet.
    SnmpMessage(uint8_t pduTag, uint8_t requestId, std::string community = "public");
    // For a reply to decode into.
    SnmpMessage();

    // Takes ownership of the binding.
    void AddVarBind(FieldPack* varBind) { varBinds_->AddChild(varBind); }
    // SEQUENCE {OID, value}, encoded; none when it cannot be encoded.
    static FieldPack* MakeVarBind(const uint8_t* oid, int32_t oidLength, uint8_t valueTag, const uint8_t* value,
                                  int32_t valueLength);
    // The encoded size (the bytes in Encoded()), or -1.
    int32_t Encode();
    // Decodes and checks the shape; a message of another shape is marked invalid (-1).
    int32_t Decode(const uint8_t* bytes, int32_t n);

    const std::vector<uint8_t>& Encoded() const { return encoded_; }
    int32_t Valid() const { return valid_; }
    uint8_t Version() const { return version_; }
    const std::string& Community() const { return community_; }
    uint8_t PduTag() const { return pduTag_; }
    uint8_t RequestId() const { return requestId_; }
    uint8_t ErrorStatus() const { return errorStatus_; }
    uint8_t ErrorIndex() const { return errorIndex_; }
    FieldPack& VarBinds() { return *varBinds_; }

private:
    uint8_t version_ = 0;
    std::string community_ = "public";
    uint8_t pduTag_ = 0;
    uint8_t requestId_ = 0;
    uint8_t errorStatus_ = 0;
    uint8_t errorIndex_ = 0;
    std::unique_ptr<FieldPack> varBinds_;
    std::unique_ptr<FieldPack> decoded_; // the reply's tree, which owns its binding list
    std::vector<uint8_t> encoded_;
    int32_t valid_ = 0;
};

} // namespace romwriter
