// The small BER tree codec under Carekit's own SNMP packets: lengths of one to five bytes, nodes that
// are primitive (INTEGER, OCTET STRING, NULL, OBJECT IDENTIFIER) or constructed (SEQUENCE and the
// constructed context and private tags), and a node list whose cells come from a pool of blocks of ten.
#pragma once

#include <windows.h>

class CBerLength {
public:
    // The length part for a value; false for a negative one.
    bool Set(int value);
    // The length part at the start of the bytes: the bytes it takes, or 0 when it cannot be read
    // (0x80, 0x85 to 0xFF, or fewer bytes than it names).
    int Read(const BYTE* data, int available);

    int count = 1;
    BYTE bytes[5] = {};
    int value = 0;
};

class CBerNode;

class CBerNodeList {
public:
    CBerNodeList() = default;
    ~CBerNodeList();
    CBerNodeList(const CBerNodeList&) = delete;
    CBerNodeList& operator=(const CBerNodeList&) = delete;

    // Appends a node, which the list then owns; false (and the node deleted) when no cell can be had.
    bool Append(CBerNode* node);
    int Count() const { return count_; }
    CBerNode* At(int index) const;
    CBerNode* Last() const { return tail_ ? tail_->node : nullptr; }

    struct Cell {
        CBerNode* node;
        Cell* next;
    };
    const Cell* Head() const { return head_; }

private:
    struct Block {
        Cell cells[10];
        Block* next;
    };
    Cell* head_ = nullptr;
    Cell* tail_ = nullptr;
    int count_ = 0;
    Block* blocks_ = nullptr;
    int usedInBlock_ = 10;
};

class CBerNode {
public:
    explicit CBerNode(BYTE tag = 0) : tag_(tag) {}
    virtual ~CBerNode();
    CBerNode(const CBerNode&) = delete;
    CBerNode& operator=(const CBerNode&) = delete;

    static bool IsConstructed(BYTE tag) { return tag == 0x30 || (tag & 0xA0) == 0xA0; }

    // A primitive node with a copy of the content; null on a failure.
    static CBerNode* Primitive(BYTE tag, const BYTE* content, int length);
    // A constructed node appends a child it then owns; false when it is primitive or out of memory.
    bool AddChild(CBerNode* child);

    // The node's whole size (tag, length bytes, content), or -1 when it cannot be encoded.
    int ComputeSize();
    // Encodes into the buffer after ComputeSize: the bytes written, or -1.
    int Encode(BYTE* out, int capacity);
    // Decodes a node at the start of the bytes: the bytes it takes, or 0.
    int Decode(const BYTE* data, int available) { return decode(data, available, 0); }

    BYTE Tag() const { return tag_; }
    const BYTE* Content() const { return content_; }
    int ContentLength() const { return contentLength_; }
    const CBerNodeList& Children() const { return children_; }

private:
    int decode(const BYTE* data, int available, int depth);

    BYTE tag_;
    CBerLength length_;
    BYTE* content_ = nullptr;
    int contentLength_ = 0;
    CBerNodeList children_;
    int size_ = 0;
};
