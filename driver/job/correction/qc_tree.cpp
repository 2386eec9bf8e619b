/*
 * Keeps a tree of named, typed values that is addressed by dotted keys and held in
 * reference-counted zone memory. A key is split at its dots, the first piece is matched against
 * the starting node, and the rest lead down child by child; setters create what is missing on the
 * way. Values of type QCV_BLOCK and above hold a reference to their data, so a setter clears the
 * old value before it writes a new one. Parameter lists set or read many values in one call, and a
 * key in them can borrow components from the key before it.
 */
#include "qc_tree.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kSlotBytes = sizeof(QCTreeNode*);

QCZone* zoneOf(const QCTreeNode* node) {
    return QCMem_ZoneOf(node);
}

// A child list stores no count. Its capacity follows from the size of its block, and the children
// in use end at the first null slot or at the capacity.
int capacityOf(QCTreeNode** children) {
    return children ? int(QCMem_Size(children) / kSlotBytes) : 0;
}

char* copyText(QCZone* zone, const char* text) {
    size_t n = std::strlen(text);
    // Allocation sizes are 32 bits wide, so a longer text would be cut when converted. The copied
    // bytes do not include the terminator, which comes from the zeroed block.
    if (n >= 0xFFFFFF00u)
        return nullptr;
    auto* copy = static_cast<char*>(QCMem_Calloc(zone, uint32_t(n + 1), 0));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// A key that starts with a dot has an empty first piece and accepts whatever node it starts from.
// Otherwise the first piece must be that node's own name.
bool firstMatches(const QCTreeNode* node, const QCKeyPiece* first) {
    return first->length == 0 || QCKey_Compare(first->text, QCTree_Name(node)) == 0;
}

// The node takes its own reference besides the one the caller holds. A null node gives -1 and
// leaves the block alone, so the caller can still free it.
int attach(QCTreeNode* node, void* block, QCValueType type) {
    if (!node)
        return -1;
    QCTree_ClearValue(node);
    node->value.length = QCMem_Size(block);
    if (block)
        QCMem_Retain(block);
    node->data = block;
    node->type = type;
    return 0;
}

// Walks the key from node; create makes the missing children.
QCTreeNode* walk(QCTreeNode* node, const char* key, bool create) {
    if (!node || !key)
        return nullptr;
    QCKeyPiece** pieces = QCKey_Split(zoneOf(node), key, '.');
    if (!pieces)
        return nullptr;
    QCTreeNode* at = firstMatches(node, pieces[0]) ? node : nullptr;
    for (int i = 1; at && pieces[i]; ++i) {
        QCTreeNode* child = QCTree_FindChild(at, pieces[i]->text);
        if (!child && create) {
            // Adding the child gives the parent a reference, and the release drops the one from
            // creation, so the parent alone holds the node. If adding failed, the same release
            // destroys it.
            QCTreeNode* made = QCTree_CreateNode(zoneOf(at), pieces[i]->text);
            child = made ? QCTree_AddChild(at, made) : nullptr;
            if (made)
                QCTree_Release(made);
        }
        at = child;
    }
    QCKey_FreeSplit(pieces);
    return at;
}

// Converting NaN or a value out of range to an integer is undefined, so NaN becomes 0 and large
// values stop at the limits. The bound 9.2e18 lies just below 2 to the power of 63.
int64_t truncToInt64(double d) {
    if (!(d == d))
        return 0;
    if (d >= 9.2e18)
        return INT64_MAX;
    if (d <= -9.2e18)
        return INT64_MIN;
    return int64_t(d);
}

// Signed values are read by their bits, so -1 gives 4294967295. A double goes through 64 bits and
// keeps the low 32, so -1.0 gives the same. Other types give 0.
uint32_t nodeUInt(const QCTreeNode* n) {
    if (n->type == QCV_UINT || n->type == QCV_INT)
        return n->value.u;
    if (n->type == QCV_DOUBLE)
        return uint32_t(uint64_t(truncToInt64(n->value.d)));
    return 0;
}

// Unlike nodeUInt, a double is limited to the range and does not wrap: 3e9 gives INT32_MAX.
int32_t nodeInt(const QCTreeNode* n) {
    if (n->type == QCV_UINT || n->type == QCV_INT)
        return n->value.i;
    if (n->type == QCV_DOUBLE) {
        double d = std::trunc(n->value.d);
        if (!(d == d))
            return 0;
        return d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
    }
    return 0;
}

} // namespace

// Returns a null-terminated list, which the caller releases with QCKey_FreeSplit. Empty pieces are
// kept, so .A.B gives an empty piece, A and B, and an empty key gives one empty piece. Callers can
// therefore read the first piece without a check.
QCKeyPiece** QCKey_Split(QCZone* zone, const char* key, char separator) {
    if (!key)
        return nullptr;
    uint32_t n = 1;
    for (const char* p = key; *p; ++p)
        n += *p == separator;
    auto** pieces = static_cast<QCKeyPiece**>(QCMem_Calloc(zone, (n + 1) * sizeof(QCKeyPiece*), 0));
    if (!pieces)
        return nullptr;
    const char* start = key;
    for (uint32_t i = 0; i < n; ++i) {
        const char* end = std::strchr(start, separator);
        size_t len = end ? size_t(end - start) : std::strlen(start);
        // Length field, text and terminator share one block, and the terminator comes from the
        // zeroed memory.
        auto* piece = static_cast<QCKeyPiece*>(QCMem_Calloc(zone, uint32_t(sizeof(uint32_t) + len + 1), 0));
        // The unfilled slots are still null, so QCKey_FreeSplit stops right after the pieces made
        // so far.
        if (!piece) {
            QCKey_FreeSplit(pieces);
            return nullptr;
        }
        piece->length = uint32_t(len);
        std::memcpy(piece->text, start, len);
        pieces[i] = piece;
        start = end ? end + 1 : start + len;
    }
    return pieces;
}

void QCKey_FreeSplit(QCKeyPiece** pieces) {
    if (!pieces)
        return;
    for (int i = 0; pieces[i]; ++i)
        QCMem_Free(pieces[i]);
    QCMem_Free(pieces);
}

int QCKey_Compare(const char* a, const char* b) {
    return std::strcmp(a, b);
}

int QCFormatKey(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0)
        return -1;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // A result that does not fit is emptied, so that a shortened key cannot address a different
    // node.
    if (n < 0 || size_t(n) >= size) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

const char* QCTree_Name(const QCTreeNode* node) {
    return node->longName ? node->longName : node->inlineName;
}

QCTreeNode* QCTree_CreateNode(QCZone* zone, const char* name) {
    auto* node = static_cast<QCTreeNode*>(QCMem_Calloc(zone, sizeof(QCTreeNode), 0));
    if (!node)
        return nullptr;
    if (!name)
        name = "";
    size_t n = std::strlen(name);
    // Up to 8 characters are kept inside the node together with their terminator. Sampling fits,
    // while Histogram with 9 gets a block of its own.
    if (n <= 8) {
        std::memcpy(node->inlineName, name, n + 1);
    } else if (!(node->longName = copyText(zone, name))) {
        QCMem_Free(node);
        return nullptr;
    }
    return node;
}

// The last reference goes through QCTree_Destroy, so that children and value are released too. The
// pointer is returned even when the node is gone, so the caller must not follow it unless another
// reference exists.
QCTreeNode* QCTree_Release(QCTreeNode* node) {
    if (!node)
        return nullptr;
    if (QCMem_Header(node)->refCount <= 1)
        QCTree_Destroy(node);
    else
        QCMem_Release(node);
    return node;
}

void QCTree_Destroy(QCTreeNode* node) {
    if (!node)
        return;
    // Children are released and not destroyed outright, so one that is held elsewhere lives on.
    for (int i = 0; i < capacityOf(node->children) && node->children[i]; ++i)
        QCTree_Release(node->children[i]);
    QCMem_Release(node->children);
    QCMem_Release(node->longName);
    QCTree_ClearValue(node);
    QCMem_Release(node);
}

// The parent takes its own reference, and the caller keeps and later releases the one it had. Null
// means a missing argument or no memory.
QCTreeNode* QCTree_AddChild(QCTreeNode* parent, QCTreeNode* child) {
    if (!parent || !child)
        return nullptr;
    if (!parent->children) {
        parent->children = static_cast<QCTreeNode**>(QCMem_Calloc(zoneOf(parent), 2 * kSlotBytes, 0));
        if (!parent->children)
            return nullptr;
    }
    // Another child of the same name is removed first, so that the new one takes its place and
    // lookups by name cannot find the old one.
    for (QCTreeNode* same; (same = QCTree_FindChild(parent, QCTree_Name(child))) && same != child;)
        QCTree_RemoveChild(parent, same);
    // The first attempt looks for a free slot. If there is none, the list grows by two, say from 2
    // to 4 slots, and the second attempt finds room.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int capacity = capacityOf(parent->children);
        for (int i = 0; i < capacity; ++i)
            if (!parent->children[i]) {
                parent->children[i] = child;
                QCMem_Retain(child);
                return child;
            }
        auto** grown =
            static_cast<QCTreeNode**>(QCMem_Calloc(zoneOf(parent), uint32_t(capacity + 2) * kSlotBytes, 0));
        if (!grown)
            return nullptr;
        std::memcpy(grown, parent->children, size_t(capacity) * kSlotBytes);
        QCMem_Free(parent->children);
        parent->children = grown;
    }
    return nullptr;
}

QCTreeNode* QCTree_RemoveChild(QCTreeNode* parent, QCTreeNode* child) {
    if (!parent || !child || !parent->children)
        return nullptr;
    int capacity = capacityOf(parent->children);
    int slot = -1;
    for (int i = 0; i < capacity && parent->children[i]; ++i)
        if (parent->children[i] == child) {
            slot = i;
            break;
        }
    if (slot < 0)
        return nullptr;
    // This must be read before the release, which may destroy the child. The pointer is returned
    // only if someone else still holds the node.
    bool lives = QCMem_Header(child)->refCount > 1;
    QCTree_Release(child);
    // Later children move up by one, which keeps their order and leaves no null in the middle. A
    // gap would hide everything behind it from the scans, which stop at the first null.
    int used = slot;
    while (used + 1 < capacity && parent->children[used + 1]) {
        parent->children[used] = parent->children[used + 1];
        ++used;
    }
    parent->children[used] = nullptr;
    return lives ? child : nullptr;
}

int QCTree_CountChildren(const QCTreeNode* node) {
    if (!node)
        return 0;
    int n = 0;
    while (n < capacityOf(node->children) && node->children[n])
        ++n;
    return n;
}

QCTreeNode* QCTree_FindChild(const QCTreeNode* node, const char* name) {
    if (!node || !name)
        return nullptr;
    for (int i = 0; i < capacityOf(node->children) && node->children[i]; ++i)
        if (QCKey_Compare(QCTree_Name(node->children[i]), name) == 0)
            return node->children[i];
    return nullptr;
}

QCTreeNode* QCTree_Find(QCTreeNode* node, const char* key) {
    return walk(node, key, false);
}

QCTreeNode* QCTree_Make(QCTreeNode* node, const char* key) {
    return walk(node, key, true);
}

// Returns the root and not the node that the key names, so callers look that node up afterwards.
// With no root, one is made from the first piece; a root that does not match the first piece gives
// null.
QCTreeNode* QCTree_MakePath(QCZone* zone, QCTreeNode* root, const char* key) {
    QCKeyPiece** pieces = QCKey_Split(zone, key, '.');
    if (!pieces)
        return root;
    bool created = false;
    if (!root) {
        root = QCTree_CreateNode(zone, pieces[0]->text);
        created = true;
    } else if (!firstMatches(root, pieces[0])) {
        root = nullptr;
    }
    QCTreeNode* at = root;
    for (int i = 1; at && pieces[i]; ++i) {
        QCTreeNode* child = QCTree_FindChild(at, pieces[i]->text);
        if (!child) {
            QCTreeNode* made = QCTree_CreateNode(zone, pieces[i]->text);
            child = made ? QCTree_AddChild(at, made) : nullptr;
            if (made)
                QCTree_Release(made);
        }
        at = child;
    }
    QCKey_FreeSplit(pieces);
    if (root && !at) {
        // Just a root made in this call is taken back. An existing root keeps the nodes added
        // before the failure.
        if (created)
            QCTree_Release(root);
        return nullptr;
    }
    return root;
}

// Without a previous key the key itself comes back, otherwise a zone copy that the caller must
// free. Callers tell the two apart by comparing pointers. After A.B.C, the key A..D expands to
// A.B.D.
const char* QCTree_ExpandKey(QCZone* zone, const char* previous, const char* key) {
    if (!key)
        return nullptr;
    if (!previous)
        return key;
    std::string out;
    const char* p = key;
    int position = 0;
    while (true) {
        const char* end = std::strchr(p, '.');
        std::string piece = end ? std::string(p, end) : std::string(p);
        // An empty component between two dots takes the previous key's component at that position.
        if (piece.empty() && position > 0 && end) {
            const char* q = previous;
            for (int i = 0; i < position && q; ++i) {
                q = std::strchr(q, '.');
                if (q)
                    ++q;
            }
            if (q) {
                const char* qe = std::strchr(q, '.');
                piece = qe ? std::string(q, qe) : std::string(q);
            }
        }
        out += piece;
        if (!end)
            break;
        out += '.';
        p = end + 1;
        ++position;
    }
    return copyText(zone, out.c_str());
}

// Drops the reference of a block value but leaves the type as it was, so a setter must write the
// new type afterwards.
int QCTree_ClearValue(QCTreeNode* node) {
    if (!node)
        return -1;
    if (node->type >= QCV_BLOCK) {
        QCMem_Release(node->data);
        node->value.length = 0;
        node->data = nullptr;
    }
    return 0;
}

int QCTree_SetInt(QCTreeNode* root, const char* key, int32_t value) {
    QCTreeNode* node = QCTree_Make(root, key);
    if (!node)
        return -1;
    QCTree_ClearValue(node);
    node->value.length = 0;
    node->value.i = value;
    node->type = QCV_INT;
    return 0;
}

int QCTree_AttachBlock(QCTreeNode* node, void* block) {
    return attach(node, block, QCV_BLOCK);
}
int QCTree_AttachBytes(QCTreeNode* node, void* block) {
    return attach(node, block, QCV_BYTES);
}
int QCTree_AttachInts(QCTreeNode* node, void* block) {
    return attach(node, block, QCV_INTS);
}
int QCTree_AttachUInts(QCTreeNode* node, void* block) {
    return attach(node, block, QCV_UINTS);
}
int QCTree_AttachDoubles(QCTreeNode* node, void* block) {
    return attach(node, block, QCV_DOUBLES);
}

// If the path cannot be made, the null node passes into the attach call and comes back as -1.
int QCTree_SetIntArray(QCTreeNode* root, const char* key, void* block) {
    return QCTree_AttachInts(QCTree_Make(root, key), block);
}
int QCTree_SetUIntArray(QCTreeNode* root, const char* key, void* block) {
    return QCTree_AttachUInts(QCTree_Make(root, key), block);
}

// The optional flag tells an absent node, -1, from one whose value is 0.
uint32_t QCTree_GetUInt(QCTreeNode* node, const char* key, int* missing) {
    QCTreeNode* n = QCTree_Find(node, key);
    if (missing)
        *missing = n ? 0 : -1;
    return n ? nodeUInt(n) : 0;
}

int32_t QCTree_GetInt(QCTreeNode* node, const char* key, int* missing) {
    QCTreeNode* n = QCTree_Find(node, key);
    if (missing)
        *missing = n ? 0 : -1;
    return n ? nodeInt(n) : 0;
}

// Returns the node's own pointer without taking a reference, so it is good only as long as the
// node keeps this value.
void* QCTree_GetArray(QCTreeNode* node, const char* key, int* missing) {
    QCTreeNode* n = QCTree_Find(node, key);
    if (missing)
        *missing = n ? 0 : -1;
    return n ? n->data : nullptr;
}

uint32_t QCTree_GetValueSize(const QCTreeNode* node, int* missing) {
    if (!node) {
        if (missing)
            *missing = -1;
        return 0;
    }
    if (missing)
        *missing = 0;
    if ((node->type >= QCV_BLOCK && node->data) || node->type == QCV_STRING)
        return uint32_t(node->value.length);
    return 0;
}

// Counts elements, where QCTree_GetValueSize counts bytes. Scalars, strings and untyped blocks
// give 0.
uint32_t QCTree_GetArrayCount(const QCTreeNode* node) {
    if (!node)
        return 0;
    uint32_t bytes = uint32_t(node->value.length);
    switch (node->type) {
    case QCV_BYTES:
        return bytes;
    case QCV_INTS:
    case QCV_UINTS:
        return bytes / 4;
    case QCV_DOUBLES:
        return bytes / 8;
    default:
        return 0;
    }
}

// The list ends at a null key. With a null root the first key creates one, and the root is
// returned for the caller to keep. A path that cannot be made gives null.
QCTreeNode* QCTree_SetValues(QCZone* zone, QCTreeNode* root, const QCParamEntry* list) {
    if (!list || !list->key)
        return root;
    char* previous = nullptr;
    bool createdRoot = false;
    for (const QCParamEntry* e = list; e->key; ++e) {
        // The key is copied so that the previous key is a zone block in either case and can be
        // freed in the same way.
        char* copy = copyText(zone, e->key);
        if (!copy)
            break;
        const char* expanded = QCTree_ExpandKey(zone, previous, copy);
        if (expanded != copy)
            QCMem_Free(copy);
        if (!expanded)
            break;
        // The old key may go only now, because the expansion above still read from it.
        if (previous)
            QCMem_Free(previous);
        previous = const_cast<char*>(expanded);
        QCTreeNode* made = QCTree_MakePath(zone, root, expanded);
        if (!made) {
            QCMem_Free(previous);
            // A root that this list made goes again, so that a failed list leaves nothing behind.
            if (createdRoot)
                QCTree_Release(root);
            return nullptr;
        }
        // This must look at the root before the next line replaces it.
        createdRoot = createdRoot || !root;
        root = made;
        QCTreeNode* node = QCTree_Find(root, expanded);
        if (!node)
            continue;
        switch (e->code) {
        case QCV_UINT:
        case QCV_UINT_IMM:
        case QCV_INT:
        case QCV_INT_IMM:
            QCTree_ClearValue(node);
            node->value.length = 0;
            // The immediate codes carry the number in the entry itself, the others point to it.
            // The comparison relies on the immediate codes being numbered above the pointer codes.
            node->value.u =
                e->code >= QCV_UINT_IMM ? e->value.u : *static_cast<const uint32_t*>(e->value.cptr);
            node->type = e->code == QCV_UINT || e->code == QCV_UINT_IMM ? QCV_UINT : QCV_INT;
            break;
        case QCV_DOUBLE:
            QCTree_ClearValue(node);
            node->value.d = *static_cast<const double*>(e->value.cptr);
            node->type = QCV_DOUBLE;
            break;
        case QCV_STRING:
            QCTree_ClearValue(node);
            // The text is neither copied nor retained, so it must stay in place for as long as the
            // node refers to it. The length includes the terminator, so abc counts 4.
            node->data = const_cast<void*>(e->value.cptr);
            node->value.length = e->value.cptr ? std::strlen(static_cast<const char*>(e->value.cptr)) + 1 : 0;
            node->type = QCV_STRING;
            break;
        case QCV_BLOCK:
        case QCV_BYTES:
        case QCV_INTS:
        case QCV_UINTS:
        case QCV_DOUBLES:
            attach(node, e->value.ptr, QCValueType(e->code));
            break;
        default:
            break;
        }
    }
    if (previous)
        QCMem_Free(previous);
    return root;
}

// Returns how many entries had no node, or -1 without a starting node. Numbers and pointers are
// then written as 0 or null, so such outputs need no default from the caller.
int QCTree_GetValues(QCTreeNode* node, const QCParamEntry* list) {
    if (!node)
        return -1;
    if (!list)
        return 0;
    QCZone* zone = zoneOf(node);
    // The previous key, expanded; owned is the zone copy to free, when it is one.
    const char* previous = nullptr;
    char* owned = nullptr;
    int missing = 0;
    for (const QCParamEntry* e = list; e->key; ++e) {
        const char* expanded = QCTree_ExpandKey(zone, previous, e->key);
        if (!expanded)
            break;
        if (owned)
            QCMem_Free(owned);
        // The first key comes back unchanged from the expansion and belongs to the caller's list,
        // so it must not be freed.
        owned = expanded != e->key ? const_cast<char*>(expanded) : nullptr;
        previous = expanded;
        QCTreeNode* n = QCTree_Find(node, expanded);
        switch (e->code) {
        case QCV_UINT:
        case QCV_UINT_IMM:
        case QCV_INT:
        case QCV_INT_IMM: {
            uint32_t v = !n                                               ? 0
                         : e->code == QCV_UINT || e->code == QCV_UINT_IMM ? nodeUInt(n)
                                                                          : uint32_t(nodeInt(n));
            *static_cast<uint32_t*>(e->value.ptr) = v;
            missing += !n;
            break;
        }
        case QCV_DOUBLE: {
            double v = 0;
            if (n)
                v = n->type == QCV_UINT     ? double(n->value.u)
                    : n->type == QCV_INT    ? double(n->value.i)
                    : n->type == QCV_DOUBLE ? n->value.d
                                            : 0.0;
            *static_cast<double*>(e->value.ptr) = v;
            missing += !n;
            break;
        }
        // The caller receives the node's own pointer, with no copy and no reference taken.
        case QCV_STRING:
        case QCV_BLOCK:
        case QCV_BYTES:
        case QCV_INTS:
        case QCV_UINTS:
        case QCV_DOUBLES:
            *static_cast<void**>(e->value.ptr) = n ? n->data : nullptr;
            missing += !n;
            break;
        case QCV_COPY_INTS:
        case QCV_COPY_UINTS:
        case QCV_COPY_DOUBLES: {
            // An absent node leaves the destination as it is and does not count as missing, so the
            // caller can put defaults there beforehand.
            if (!n)
                break;
            uint8_t want = e->code == QCV_COPY_INTS    ? QCV_INTS
                           : e->code == QCV_COPY_UINTS ? QCV_UINTS
                                                       : QCV_DOUBLES;
            // At most capacity elements are copied: an array of 10 with room for 4 gives its first
            // 4. The stored type must match exactly, as nothing is converted here.
            uint32_t count = QCTree_GetArrayCount(n);
            if (count > e->capacity)
                count = e->capacity;
            if (count > 0 && n->type == want && e->value.ptr && n->data)
                std::memcpy(e->value.ptr, n->data, size_t(count) * (want == QCV_DOUBLES ? 8 : 4));
            break;
        }
        default:
            break;
        }
    }
    if (owned)
        QCMem_Free(owned);
    return missing;
}
