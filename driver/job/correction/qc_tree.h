// The parameter tree: named, typed values under dotted keys, every node and value block a zone block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qc_zone.h"

// A type number goes into the node's one-byte type field and also serves as a QCParamEntry code,
// where QCV_STRING stands beside QCV_UINT_IMM. A new type must therefore fit a byte and stay clear
// of 64 to 66, 128 and 129.
enum QCValueType : uint8_t {
    QCV_NONE = 0,
    QCV_UINT = 1,
    QCV_INT = 2,
    QCV_DOUBLE = 8,
    QCV_STRING = 9,
    QCV_BLOCK = 11,
    QCV_BYTES = 12,
    QCV_INTS = 13,
    QCV_UINTS = 14,
    QCV_DOUBLES = 17,
};

// Entry codes of value lists beyond the node types.
enum : int32_t {
    QCV_COPY_INTS = 64,
    QCV_COPY_UINTS = 65,
    QCV_COPY_DOUBLES = 66,
    QCV_UINT_IMM = 128,
    QCV_INT_IMM = 129,
};

struct QCTreeNode {
    uint8_t type;
    char inlineName[9];
    QCTreeNode** children;
    char* longName;
    // The members share the same storage, so the node's type has to decide which one is read.
    union {
        uint32_t u;
        int32_t i;
        double d;
        uint64_t length;
    } value;
    void* data;
};

// Holds a pointer or a 32-bit number in place. There is no double member, so a double cannot stand
// in the entry itself.
union QCParamValue {
    void* ptr;
    const void* cptr;
    uint32_t u;
    int32_t i;
    uint64_t raw;
};

// capacity: for codes 64 to 66, how many elements the destination holds; the copy takes no more.
struct QCParamEntry {
    // A null key ends a list, as in the closing {nullptr, 0, 0, {}} entries of the callers; a list
    // carries no length of its own.
    const char* key;
    int32_t code;
    uint32_t capacity;
    QCParamValue value;
};

// The text runs on beyond its one declared byte, so a piece must be allocated with room for it and
// cannot be copied by plain assignment.
struct QCKeyPiece {
    uint32_t length;
    char text[1];
};

QCKeyPiece** QCKey_Split(QCZone* zone, const char* key, char separator);
void QCKey_FreeSplit(QCKeyPiece** pieces);
int QCKey_Compare(const char* a, const char* b);
// Formats a key into buffer of size bytes: 0, or -1 (buffer emptied) when it does not fit.
int QCFormatKey(char* buffer, size_t size, const char* format, ...);

const char* QCTree_Name(const QCTreeNode* node);
QCTreeNode* QCTree_CreateNode(QCZone* zone, const char* name);
QCTreeNode* QCTree_Release(QCTreeNode* node);
void QCTree_Destroy(QCTreeNode* node);
QCTreeNode* QCTree_AddChild(QCTreeNode* parent, QCTreeNode* child);
QCTreeNode* QCTree_RemoveChild(QCTreeNode* parent, QCTreeNode* child);
int QCTree_CountChildren(const QCTreeNode* node);
QCTreeNode* QCTree_FindChild(const QCTreeNode* node, const char* name);
QCTreeNode* QCTree_Find(QCTreeNode* node, const char* key);
QCTreeNode* QCTree_Make(QCTreeNode* node, const char* key);
QCTreeNode* QCTree_MakePath(QCZone* zone, QCTreeNode* root, const char* key);
const char* QCTree_ExpandKey(QCZone* zone, const char* previous, const char* key);

int QCTree_ClearValue(QCTreeNode* node);
int QCTree_SetInt(QCTreeNode* root, const char* key, int32_t value);
int QCTree_AttachBlock(QCTreeNode* node, void* block);
int QCTree_AttachBytes(QCTreeNode* node, void* block);
int QCTree_AttachInts(QCTreeNode* node, void* block);
int QCTree_AttachUInts(QCTreeNode* node, void* block);
int QCTree_AttachDoubles(QCTreeNode* node, void* block);
// The pointer brings no element count. A zone block's header knows only its size in bytes: 8
// values of int32_t stand there as 32.
int QCTree_SetIntArray(QCTreeNode* root, const char* key, void* block);
int QCTree_SetUIntArray(QCTreeNode* root, const char* key, void* block);
uint32_t QCTree_GetUInt(QCTreeNode* node, const char* key, int* missing);
int32_t QCTree_GetInt(QCTreeNode* node, const char* key, int* missing);
void* QCTree_GetArray(QCTreeNode* node, const char* key, int* missing);
uint32_t QCTree_GetValueSize(const QCTreeNode* node, int* missing);
uint32_t QCTree_GetArrayCount(const QCTreeNode* node);
QCTreeNode* QCTree_SetValues(QCZone* zone, QCTreeNode* root, const QCParamEntry* list);
int QCTree_GetValues(QCTreeNode* node, const QCParamEntry* list);
