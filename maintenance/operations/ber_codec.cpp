/*
 * Builds, measures, writes and parses trees of BER nodes. For output, nodes are made with
 * Primitive and AddChild, then ComputeSize works from the leaves up and stores each node's length
 * part and size, which Encode relies on; a tree changed after that has to be measured again. For
 * input, decode fills a node and creates its descendants recursively. Parents own their children
 * through the node list, so deleting the root frees the whole tree.
 */
#include "ber_codec.h"

#include "ut_string.h"

#include <cstring>
#include <new>

namespace {
constexpr int kDeepest = 16; // nesting beyond this is refused when decoding
}

bool CBerLength::Set(int v) {
    if (v < 0)
        return false;
    value = v;
    // Values below 128 take one byte. Otherwise the first byte is 0x80 plus the number of value
    // bytes, highest first: 300 needs two, giving 82 01 2C and a count of 3.
    if (v < 128) {
        count = 1;
        bytes[0] = BYTE(v);
        return true;
    }
    int n = 0;
    for (unsigned rest = unsigned(v); rest; rest >>= 8)
        ++n;
    count = n + 1;
    bytes[0] = BYTE(0x80 + n);
    for (int k = 0; k < n; ++k)
        bytes[1 + k] = BYTE(unsigned(v) >> (8 * (n - 1 - k)));
    return true;
}

int CBerLength::Read(const BYTE* data, int available) {
    if (!data || available < 1)
        return 0;
    const BYTE first = data[0];
    if (first < 0x80) {
        count = 1;
        bytes[0] = first;
        value = first;
        return 1;
    }
    const int n = first - 0x80;
    // At most four value bytes are accepted, which with the first byte just fill bytes[5].
    if (n < 1 || n > 4 || available < 1 + n)
        return 0;
    unsigned v = 0;
    for (int k = 0; k < n; ++k)
        v = v << 8 | data[1 + k];
    // The value has to fit an int. Longer forms than needed are accepted: 81 05 reads as 5 with a
    // count of 2.
    if (v > 0x7FFFFFFF)
        return 0;
    count = 1 + n;
    std::memcpy(bytes, data, size_t(count));
    value = int(v);
    return count;
}

CBerNodeList::~CBerNodeList() {
    // The cells live inside the blocks, so the nodes are deleted before any block goes.
    for (Cell* c = head_; c; c = c->next)
        delete c->node;
    while (blocks_) {
        Block* next = blocks_->next;
        delete blocks_;
        blocks_ = next;
    }
}

bool CBerNodeList::Append(CBerNode* node) {
    if (!node)
        return false;
    // usedInBlock_ starts at 10, so the first append also allocates a block.
    if (usedInBlock_ == 10) {
        Block* b = new (std::nothrow) Block{};
        if (!b) {
            delete node;
            return false;
        }
        b->next = blocks_;
        blocks_ = b;
        usedInBlock_ = 0;
    }
    Cell* c = &blocks_->cells[usedInBlock_++];
    c->node = node;
    c->next = nullptr;
    (tail_ ? tail_->next : head_) = c;
    tail_ = c;
    ++count_;
    return true;
}

CBerNode* CBerNodeList::At(int index) const {
    const Cell* c = head_;
    for (int i = 0; c && i < index; ++i)
        c = c->next;
    return index >= 0 && c ? c->node : nullptr;
}

CBerNode::~CBerNode() { UtFree(content_); }

CBerNode* CBerNode::Primitive(BYTE tag, const BYTE* content, int length) {
    // A null content is allowed only with length 0, and content_ then stays null.
    if (IsConstructed(tag) || length < 0 || (length > 0 && !content))
        return nullptr;
    CBerNode* n = new (std::nothrow) CBerNode(tag);
    if (!n)
        return nullptr;
    if (length > 0) {
        n->content_ = static_cast<BYTE*>(UtAlloc(SIZE_T(length)));
        if (!n->content_) {
            delete n;
            return nullptr;
        }
        std::memcpy(n->content_, content, size_t(length));
    }
    n->contentLength_ = length;
    return n;
}

bool CBerNode::AddChild(CBerNode* child) {
    if (!IsConstructed(tag_)) {
        // The child is deleted on refusal too, so the caller must not touch it after a false
        // result.
        delete child;
        return false;
    }
    return children_.Append(child);
}

int CBerNode::ComputeSize() {
    int content = 0;
    if (IsConstructed(tag_)) {
        for (const auto* c = children_.Head(); c; c = c->next) {
            // Each child stores its own length part here. A SEQUENCE holding a one-byte INTEGER
            // gets 3 from the child and becomes 5 itself.
            const int s = c->node->ComputeSize();
            if (s < 0 || s > 0x7FFFFFF0 - content)
                return -1;
            content += s;
        }
    } else if (tag_ == 0x02 || tag_ == 0x04 || tag_ == 0x05 || tag_ == 0x06) {
        content = contentLength_;
    } else {
        // Other primitive tags can be created and decoded, but not measured or encoded.
        return -1;
    }
    if (!length_.Set(content) || content > 0x7FFFFFF0 - 1 - length_.count)
        return -1;
    size_ = 1 + length_.count + content;
    return size_;
}

int CBerNode::Encode(BYTE* out, int capacity) {
    if (!out || size_ <= 0 || capacity < size_)
        return -1;
    out[0] = tag_;
    std::memcpy(out + 1, length_.bytes, size_t(length_.count));
    int at = 1 + length_.count;
    if (IsConstructed(tag_)) {
        for (const auto* c = children_.Head(); c; c = c->next) {
            // Each child checks its stored size against the room left. A failure may leave the
            // buffer partly written.
            const int n = c->node->Encode(out + at, capacity - at);
            if (n < 0)
                return -1;
            at += n;
        }
    } else if (contentLength_ > 0) {
        std::memcpy(out + at, content_, size_t(contentLength_));
        at += contentLength_;
    }
    return at;
}

int CBerNode::decode(const BYTE* data, int available, int depth) {
    if (!data || available < 2 || depth > kDeepest)
        return 0;
    tag_ = data[0];
    const int l = length_.Read(data + 1, available - 1);
    if (!l)
        return 0;
    const int header = 1 + l;
    // Subtracting the header avoids the overflow that adding it to a large length could cause.
    if (length_.value > available - header)
        return 0;
    const BYTE* content = data + header;
    const int n = length_.value;
    if (IsConstructed(tag_)) {
        for (int at = 0; at < n;) {
            CBerNode* child = new (std::nothrow) CBerNode();
            if (!child)
                return 0;
            // The child sees only the rest of its parent's content, so it cannot read past the
            // parent's end. A success takes at least 2 bytes, so the loop advances.
            const int used = child->decode(content + at, n - at, depth + 1);
            if (!used || !children_.Append(child)) {
                // When Append fails it has already deleted the child; only a child that failed to
                // decode is freed here.
                if (!used)
                    delete child;
                return 0;
            }
            at += used;
        }
    } else {
        UtFree(content_);
        content_ = nullptr;
        if (n > 0) {
            content_ = static_cast<BYTE*>(UtAlloc(SIZE_T(n)));
            if (!content_)
                return 0;
            std::memcpy(content_, content, size_t(n));
        }
        contentLength_ = n;
    }
    // Bytes after the node are no error; the caller learns from the result where it ends.
    size_ = header + n;
    return size_;
}
