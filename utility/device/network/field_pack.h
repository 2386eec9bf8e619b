// ASN.1 BER nodes for the SNMP client: a tag, its length record, the value of a primitive node or the
// children of a constructed one, and the encoded bytes.
#pragma once

#include <afxtempl.h>

#include <cstdint>
#include <vector>

namespace romwriter {

// A BER length as written: the first byte and up to four more; count 0 marks it empty.
struct BerLength {
    int32_t value = 0;
    uint8_t first = 0;
    uint8_t more[4] = {};
    int32_t count = 0; // 1 to 5
};

// The length record of n: one byte below 128, else 0x80 + the count of its big-endian bytes (at most 4).
// Answers the count of length bytes; 0 (record empty) for a negative n.
int32_t EncodeBerLength(BerLength& record, int32_t n);
// The length at `bytes` (at most `available` of them); the count of length bytes, or 0 (record empty)
// for a long form of 0 or more than 4 bytes, one cut short, or one above the int32 range.
int32_t DecodeBerLength(BerLength& record, const uint8_t* bytes, int32_t available);

inline bool IsConstructedTag(uint8_t tag) {
    return tag == 0x30 || (tag & 0xA0) == 0xA0;
}

class FieldPack;
using FieldPackList = CTypedPtrList<CObList, FieldPack*>;

class FieldPack : public CObject {
public:
    // A length record with more than five length bytes counts as none.
    FieldPack(uint8_t tag = 0, const BerLength* length = nullptr, const uint8_t* value = nullptr,
              int32_t valueLength = 0);
    ~FieldPack() override;
    FieldPack(const FieldPack&) = delete;
    FieldPack& operator=(const FieldPack&) = delete;

    // Takes ownership of the child.
    void AddChild(FieldPack* child) { children_.AddTail(child); }
    // Content length from the children (or the value), the length record rebuilt; the encoded size or -1.
    int32_t CalcEncodedSize();
    // Tag, length bytes and content into the encoded bytes; the size, or -1 for a tag it cannot write.
    int32_t Encode();
    // The bytes Decode reads (copied).
    void SetRaw(const uint8_t* bytes, int32_t n);
    // Tag, length and content from the raw bytes; a child running past its parent stops the decoding
    // there. The node's total size, or -1.
    int32_t Decode();

    uint8_t Tag() const { return tag_; }
    const BerLength& Length() const { return length_; }
    const std::vector<uint8_t>& Value() const { return value_; }
    const std::vector<uint8_t>& Encoded() const { return encoded_; }
    FieldPackList& Children() { return children_; }
    int32_t ChildCount() const { return static_cast<int32_t>(children_.GetCount()); }
    // The child at `index` (from 0), or none.
    FieldPack* Child(int32_t index);

private:
    int32_t DecodeAt(const uint8_t* bytes, int32_t n, int32_t depth);
    void DeleteChildren();

    uint8_t tag_ = 0;
    BerLength length_;
    std::vector<uint8_t> value_;
    std::vector<uint8_t> encoded_; // raw bytes before Decode, the encoding after Encode
    FieldPackList children_;
};

} // namespace romwriter
