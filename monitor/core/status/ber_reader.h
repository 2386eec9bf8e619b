// A minimal BER reader for the SNMP v1 responses of a print server: a tree of nodes, and the
// response's fields taken from it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ber {

struct Node {
    BYTE tag = 0;
    int lengthSize = 0;      // bytes of the length field
    BYTE lengthRaw[5] = {};  // the length field as it came
    uint32_t length = 0;     // its value
    std::vector<BYTE> content; // primitive nodes: the content bytes
    std::vector<BYTE> raw;     // the node's own bytes: tag, length field and content
    std::vector<std::unique_ptr<Node>> children; // grown in blocks of 10
};

// One node at the start of `data`; the bytes it took, or 0 when it fails.
size_t ParseNode(const BYTE* data, size_t size, Node& node);

struct Binding {
    std::vector<BYTE> oid;   // the identifier's content
    BYTE valueTag = 0;
    std::vector<BYTE> value; // the value's content
};

struct Response {
    BYTE version = 0;
    std::vector<BYTE> community;
    BYTE pduTag = 0;
    BYTE requestId = 0;
    BYTE errorStatus = 0;
    BYTE errorIndex = 0;
    std::vector<Binding> bindings;
};

// A message: a SEQUENCE of version, community and a PDU of three one-byte INTEGERs and the binding list.
bool ParseResponse(const BYTE* data, size_t size, Response& out);

} // namespace ber
