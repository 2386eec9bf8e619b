#include "field_pack.h"

#include <cstring>

namespace romwriter {

namespace {

// Nesting deeper than any SNMP message needs is not decoded (a crafted reply could nest a node per byte).
constexpr int32_t kMaxDepth = 16;

bool IsPrimitiveTag(uint8_t tag) {
    return tag == 0x02 || tag == 0x04 || tag == 0x05 || tag == 0x06 || tag == 0x40;
}

bool IsWritableConstructed(uint8_t tag) {
    return tag == 0x30 || (tag >= 0xA0 && tag <= 0xA4);
}

} // namespace

int32_t EncodeBerLength(BerLength& r, int32_t n) {
    r = BerLength{};
    if (n < 0)
        return 0;
    r.value = n;
    if (n < 0x80) {
        r.first = static_cast<uint8_t>(n);
        r.count = 1;
        return 1;
    }
    int32_t bytes = 0;
    for (uint32_t v = static_cast<uint32_t>(n); v; v >>= 8)
        ++bytes;
    for (int32_t i = 0; i < bytes; ++i)
        r.more[i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * (bytes - 1 - i)));
    r.first = static_cast<uint8_t>(0x80 + bytes);
    r.count = 1 + bytes;
    return r.count;
}

int32_t DecodeBerLength(BerLength& r, const uint8_t* bytes, int32_t available) {
    r = BerLength{};
    if (!bytes || available < 1)
        return 0;
    const uint8_t first = bytes[0];
    if (first < 0x80) {
        r.first = first;
        r.value = first;
        r.count = 1;
        return 1;
    }
    const int32_t more = first & 0x7F;
    if (more == 0 || more > 4 || available < 1 + more)
        return 0;
    uint32_t v = 0;
    for (int32_t i = 0; i < more; ++i)
        v = v << 8 | bytes[1 + i];
    if (v > 0x7FFFFFFFu)
        return 0;
    r.first = first;
    std::memcpy(r.more, bytes + 1, static_cast<size_t>(more));
    r.value = static_cast<int32_t>(v);
    r.count = 1 + more;
    return r.count;
}

FieldPack::FieldPack(uint8_t tag, const BerLength* length, const uint8_t* value, int32_t valueLength) : tag_(tag) {
    if (length && length->count <= 5)
        length_ = *length;
    if (value && valueLength > 0)
        value_.assign(value, value + valueLength);
}

FieldPack::~FieldPack() {
    DeleteChildren();
}

void FieldPack::DeleteChildren() {
    while (!children_.IsEmpty())
        delete children_.RemoveHead();
}

FieldPack* FieldPack::Child(int32_t index) {
    POSITION p = children_.FindIndex(index);
    return p ? children_.GetAt(p) : nullptr;
}

int32_t FieldPack::CalcEncodedSize() {
    int64_t content = 0;
    if (IsConstructedTag(tag_)) {
        for (POSITION p = children_.GetHeadPosition(); p;) {
            int32_t n = children_.GetNext(p)->CalcEncodedSize();
            if (n < 0)
                return -1;
            content += n;
        }
    } else if (IsPrimitiveTag(tag_)) {
        content = static_cast<int64_t>(value_.size());
    } else {
        return -1;
    }
    if (content > 0x7FFFFF00 || EncodeBerLength(length_, static_cast<int32_t>(content)) == 0)
        return -1;
    return 1 + length_.count + static_cast<int32_t>(content);
}

int32_t FieldPack::Encode() {
    if (!IsPrimitiveTag(tag_) && !IsWritableConstructed(tag_))
        return -1;
    const int32_t size = CalcEncodedSize();
    if (size < 0)
        return -1;
    encoded_.clear();
    encoded_.reserve(static_cast<size_t>(size));
    encoded_.push_back(tag_);
    encoded_.push_back(length_.first);
    encoded_.insert(encoded_.end(), length_.more, length_.more + (length_.count - 1));
    if (IsPrimitiveTag(tag_)) {
        encoded_.insert(encoded_.end(), value_.begin(), value_.end());
    } else {
        for (POSITION p = children_.GetHeadPosition(); p;) {
            FieldPack* child = children_.GetNext(p);
            if (child->Encode() < 0)
                return -1;
            encoded_.insert(encoded_.end(), child->encoded_.begin(), child->encoded_.end());
        }
    }
    return static_cast<int32_t>(encoded_.size());
}

void FieldPack::SetRaw(const uint8_t* bytes, int32_t n) {
    encoded_.clear();
    if (bytes && n > 0)
        encoded_.assign(bytes, bytes + n);
}

int32_t FieldPack::Decode() {
    std::vector<uint8_t> raw = encoded_;
    return DecodeAt(raw.data(), static_cast<int32_t>(raw.size()), 0);
}

int32_t FieldPack::DecodeAt(const uint8_t* bytes, int32_t n, int32_t depth) {
    DeleteChildren();
    value_.clear();
    if (n < 2 || depth > kMaxDepth)
        return -1;
    tag_ = bytes[0];
    if (DecodeBerLength(length_, bytes + 1, n - 1) == 0)
        return -1;
    const int32_t head = 1 + length_.count;
    if (length_.value > n - head)
        return -1;
    const int32_t total = head + length_.value;
    if (IsConstructedTag(tag_)) {
        for (int32_t at = head; at < total;) {
            auto* child = new FieldPack;
            const int32_t used = child->DecodeAt(bytes + at, total - at, depth + 1);
            if (used < 0) {
                delete child; // runs past its parent: the children so far stay
                break;
            }
            children_.AddTail(child);
            at += used;
        }
    } else {
        value_.assign(bytes + head, bytes + total);
    }
    encoded_.assign(bytes, bytes + total);
    return total;
}

} // namespace romwriter
