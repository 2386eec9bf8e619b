/*
 * Turns BER bytes into a tree of nodes and reads a response's fields from that tree. Each parse
 * step returns the bytes it used, which tells the parent where the next child starts; a 0 at any
 * depth fails the whole tree. ParseResponse checks the message's shape before it writes to out, so
 * a refused message leaves out unchanged.
 */
#include "ber_reader.h"

namespace ber {

namespace {

// 0x30 must match exactly, while the mask needs both bits of 0xA0: 0xA2 passes, 0x02 and 0x04 do
// not.
bool constructed(BYTE tag) {
    return tag == 0x30 || (tag & 0xA0) == 0xA0;
}

// The tag and the length field; the header's size, or 0.
size_t header(const BYTE* data, size_t size, Node& node) {
    if (size < 2)
        return 0;
    node.tag = data[0];
    const BYTE first = data[1];
    if (first < 0x80) {
        node.lengthSize = 1;
        node.lengthRaw[0] = first;
        node.length = first;
        return 2;
    }
    const int extra = first - 0x80;
    // The low bits of the first byte count the length bytes that follow: 82 01 00 means two of
    // them, a length of 256 and a header of 4 bytes with the tag. 0x80 gives a count of 0 and is
    // refused; more than four would overrun lengthRaw.
    if (extra < 1 || extra > 4 || size < size_t(2 + extra))
        return 0;
    node.lengthSize = 1 + extra;
    node.lengthRaw[0] = first;
    uint64_t length = 0;
    for (int i = 0; i < extra; ++i) {
        node.lengthRaw[1 + i] = data[2 + i];
        length = length << 8 | data[2 + i];
    }
    if (length > 0xFFFFFFFFu)
        return 0;
    node.length = uint32_t(length);
    return size_t(2 + extra);
}

// Deeper nesting than any response has is refused, so that no input can exhaust the stack.
constexpr int kMaxDepth = 32;

size_t parse(const BYTE* data, size_t size, Node& node, int depth) {
    if (depth > kMaxDepth)
        return 0;
    const size_t head = header(data, size, node);
    // Subtracting avoids a sum that could overflow, and header() has ensured that head is no
    // larger than size.
    if (!head || node.length > size - head)
        return 0;
    const size_t total = head + node.length;
    node.raw.assign(data, data + total);
    if (!constructed(node.tag)) {
        node.content.assign(data + head, data + total);
        return total;
    }
    size_t at = head;
    while (at < total) {
        auto child = std::make_unique<Node>();
        const size_t used = parse(data + at, total - at, *child, depth + 1);
        if (!used)
            return 0; // a child that overruns its parent, or is broken itself
        if (node.children.size() == node.children.capacity())
            node.children.reserve(node.children.size() + 10);
        node.children.push_back(std::move(child));
        at += used;
    }
    return total;
}

} // namespace

size_t ParseNode(const BYTE* data, size_t size, Node& node) {
    return data ? parse(data, size, node, 0) : 0;
}

bool ParseResponse(const BYTE* data, size_t size, Response& out) {
    if (!data)
        return false;
    Node top;
    if (!ParseNode(data, size, top) || top.tag != 0x30 || top.children.size() != 3)
        return false;
    const Node& version = *top.children[0];
    const Node& community = *top.children[1];
    const Node& pdu = *top.children[2];
    if (version.tag != 0x02 || version.length != 1 || community.tag != 0x04 || (pdu.tag & 0xA0) != 0xA0)
        return false;
    if (pdu.children.size() != 4)
        return false;
    // A length of exactly 1 is what makes the content[0] reads below valid.
    for (int i = 0; i < 3; ++i)
        if (pdu.children[size_t(i)]->tag != 0x02 || pdu.children[size_t(i)]->length != 1)
            return false;
    const Node& list = *pdu.children[3];
    if (list.tag != 0x30)
        return false;
    out = Response();
    out.version = version.content[0];
    out.community = community.content;
    out.pduTag = pdu.tag;
    out.requestId = pdu.children[0]->content[0];
    out.errorStatus = pdu.children[1]->content[0];
    out.errorIndex = pdu.children[2]->content[0];
    for (const auto& b : list.children) {
        Binding binding;
        if (b->tag == 0x30 && b->children.size() == 2 && b->children[0]->tag == 0x06 &&
            !constructed(b->children[1]->tag)) {
            binding.oid = b->children[0]->content;
            binding.valueTag = b->children[1]->tag;
            binding.value = b->children[1]->content;
        }
        // An entry of another shape is added as an empty binding, so positions still match the
        // received list.
        out.bindings.push_back(std::move(binding));
    }
    return true;
}

} // namespace ber
