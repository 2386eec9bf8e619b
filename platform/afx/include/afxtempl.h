// The small collections: arrays, lists with positions, and maps.
#pragma once

#include "afxwin.h"

#include <list>
#include <map>
#include <vector>

// Provides array, list and map containers over the standard library's own. CArray grows on
// request; CList keeps each value in a heap node whose address is its POSITION, so changes
// elsewhere leave it valid; CMap's POSITION is only a number counted over the sorted keys. A walk
// takes a start position and passes it to a Get call that moves it on, until it turns null.
// Containers of pointers do not own what the pointers refer to.
template <class TYPE, class ARG_TYPE = const TYPE&> class CArray : public CObject {
public:
    INT_PTR GetSize() const { return (INT_PTR)m_v.size(); }
    INT_PTR GetCount() const { return GetSize(); }
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_v.empty(); }
    // The second argument is ignored. Added elements are value-initialised, so numbers and
    // pointers start at zero; a negative size empties the array.
    void SetSize(INT_PTR n, INT_PTR = -1) { m_v.resize((size_t)std::max<INT_PTR>(n, 0)); }
    void RemoveAll() { m_v.clear(); }
    // Reads and writes outside the array are refused rather than run past its end.
    TYPE GetAt(INT_PTR i) const { return inside(i) ? m_v[(size_t)i] : TYPE(); }
    void SetAt(INT_PTR i, ARG_TYPE v) {
        if (inside(i))
            m_v[(size_t)i] = v;
    }
    TYPE& ElementAt(INT_PTR i) { return m_v.at((size_t)i); }
    // at() throws std::out_of_range for a bad index; a negative one becomes a huge size_t and is
    // caught too.
    TYPE& operator[](INT_PTR i) { return m_v.at((size_t)i); }
    const TYPE& operator[](INT_PTR i) const { return m_v.at((size_t)i); }
    void SetAtGrow(INT_PTR i, ARG_TYPE v) {
        if (i < 0)
            return;
        if (i >= GetSize())
            SetSize(i + 1);
        m_v[(size_t)i] = v;
    }
    INT_PTR Add(ARG_TYPE v) {
        m_v.push_back(v);
        return GetSize() - 1;
    }
    INT_PTR Append(const CArray& o) {
        INT_PTR at = GetSize();
        m_v.insert(m_v.end(), o.m_v.begin(), o.m_v.end());
        return at;
    }
    void Copy(const CArray& o) { m_v = o.m_v; }
    void InsertAt(INT_PTR i, ARG_TYPE v, INT_PTR count = 1) {
        if (i < 0 || count <= 0)
            return;
        // An index past the end pads first: with 3 elements, inserting one at 5 fills 3 and 4 with
        // defaults and ends at size 6.
        if (i > GetSize())
            SetSize(i);
        m_v.insert(m_v.begin() + i, (size_t)count, v);
    }
    void RemoveAt(INT_PTR i, INT_PTR count = 1) {
        if (!inside(i) || count <= 0)
            return;
        // The end is clamped: RemoveAt(3, 10) on 5 elements erases 3 and 4.
        m_v.erase(m_v.begin() + i, m_v.begin() + std::min<INT_PTR>(i + count, GetSize()));
    }
    TYPE* GetData() { return m_v.data(); }

private:
    bool inside(INT_PTR i) const { return i >= 0 && i < GetSize(); }
    std::vector<TYPE> m_v;
};

class CStringArray : public CArray<CString, const CString&> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CPtrArray : public CArray<void*, void*> {};

// A list whose positions stay valid while other elements come and go.
template <class TYPE, class ARG_TYPE = const TYPE&> class CList : public CObject {
    struct Node : __POSITION {
        TYPE value;
        explicit Node(ARG_TYPE v) : value(v) {}
    };

public:
    ~CList() override { RemoveAll(); }
    INT_PTR GetCount() const { return (INT_PTR)m_nodes.size(); }
    INT_PTR GetSize() const { return GetCount(); }
    bool IsEmpty() const { return m_nodes.empty(); }
    POSITION AddTail(ARG_TYPE v) { return insert(m_nodes.end(), v); }
    POSITION AddHead(ARG_TYPE v) { return insert(m_nodes.begin(), v); }
    // A null position means the front here and the back in InsertAfter; any other must be in the
    // list.
    POSITION InsertBefore(POSITION p, ARG_TYPE v) { return p ? insert(find(p), v) : AddHead(v); }
    POSITION InsertAfter(POSITION p, ARG_TYPE v) { return p ? insert(std::next(find(p)), v) : AddTail(v); }
    TYPE& GetHead() { return m_nodes.front()->value; }
    TYPE& GetTail() { return m_nodes.back()->value; }
    // The list must not be empty. The value is copied out first, because RemoveAt deletes the node
    // that holds it.
    TYPE RemoveHead() {
        TYPE v = m_nodes.front()->value;
        RemoveAt(m_nodes.front());
        return v;
    }
    TYPE RemoveTail() {
        TYPE v = m_nodes.back()->value;
        RemoveAt(m_nodes.back());
        return v;
    }
    POSITION GetHeadPosition() const { return m_nodes.empty() ? nullptr : m_nodes.front(); }
    POSITION GetTailPosition() const { return m_nodes.empty() ? nullptr : m_nodes.back(); }
    // p must be a position in this list. It has already moved on when the call returns, so a loop
    // may keep a copy of the old position and remove that element without losing its place.
    TYPE& GetNext(POSITION& p) {
        auto it = find(p);
        Node* n = *it;
        ++it;
        p = it == m_nodes.end() ? nullptr : *it;
        return n->value;
    }
    TYPE& GetPrev(POSITION& p) {
        auto it = find(p);
        Node* n = *it;
        p = it == m_nodes.begin() ? nullptr : *std::prev(it);
        return n->value;
    }
    // No search here, unlike GetNext: p is cast straight to its node, so it must be live.
    TYPE& GetAt(POSITION p) { return static_cast<Node*>(p)->value; }
    void SetAt(POSITION p, ARG_TYPE v) { static_cast<Node*>(p)->value = v; }
    // Compares addresses before touching a node, so a position that is not in the list is ignored.
    void RemoveAt(POSITION p) {
        auto it = find(p);
        if (it == m_nodes.end())
            return;
        delete *it;
        m_nodes.erase(it);
    }
    void RemoveAll() {
        for (Node* n : m_nodes)
            delete n;
        m_nodes.clear();
    }
    // The search starts behind after, so passing the last match finds the next one.
    POSITION Find(ARG_TYPE v, POSITION after = nullptr) const {
        auto it = after ? std::next(find(after)) : m_nodes.begin();
        for (; it != m_nodes.end(); ++it)
            if ((*it)->value == v)
                return *it;
        return nullptr;
    }
    POSITION FindIndex(INT_PTR i) const {
        if (i < 0 || i >= GetCount())
            return nullptr;
        return *std::next(m_nodes.begin(), i);
    }

private:
    // Linear in the list's length, and so are GetNext, GetPrev, RemoveAt and insertion by
    // position, which are built on it.
    typename std::list<Node*>::const_iterator find(POSITION p) const {
        for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it)
            if (*it == p)
                return it;
        return m_nodes.end();
    }
    POSITION insert(typename std::list<Node*>::const_iterator at, ARG_TYPE v) {
        Node* n = new Node(v);
        m_nodes.insert(at, n);
        return n;
    }
    std::list<Node*> m_nodes;
};

class CPtrList : public CList<void*, void*> {};
class CObList : public CList<CObject*, CObject*> {};
class CStringList : public CList<CString, const CString&> {};

// Gives a pointer list typed access by casting the base's results, so TYPE must be a pointer type.
// These methods hide the base's rather than override them; calls through a BASE reference stay
// untyped.
template <class BASE, class TYPE> class CTypedPtrList : public BASE {
public:
    TYPE& GetNext(POSITION& p) { return (TYPE&)BASE::GetNext(p); }
    TYPE& GetPrev(POSITION& p) { return (TYPE&)BASE::GetPrev(p); }
    TYPE& GetAt(POSITION p) { return (TYPE&)BASE::GetAt(p); }
    TYPE& GetHead() { return (TYPE&)BASE::GetHead(); }
    TYPE& GetTail() { return (TYPE&)BASE::GetTail(); }
    TYPE RemoveHead() { return (TYPE)BASE::RemoveHead(); }
    TYPE RemoveTail() { return (TYPE)BASE::RemoveTail(); }
    POSITION AddTail(TYPE v) { return BASE::AddTail(v); }
    POSITION AddHead(TYPE v) { return BASE::AddHead(v); }
};

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE> class CMap : public CObject {
public:
    INT_PTR GetCount() const { return (INT_PTR)m_map.size(); }
    INT_PTR GetSize() const { return GetCount(); }
    bool IsEmpty() const { return m_map.empty(); }
    // On a miss v keeps its old value.
    BOOL Lookup(ARG_KEY k, VALUE& v) const {
        auto it = m_map.find(k);
        if (it == m_map.end())
            return FALSE;
        v = it->second;
        return TRUE;
    }
    void SetAt(ARG_KEY k, ARG_VALUE v) { m_map[k] = v; }
    // Reading a missing key inserts a default value for it; Lookup does not.
    VALUE& operator[](ARG_KEY k) { return m_map[k]; }
    BOOL RemoveKey(ARG_KEY k) { return m_map.erase(k) ? TRUE : FALSE; }
    void RemoveAll() { m_map.clear(); }
    // Positions walk the keys in order; a position is the index of the next entry plus one.
    POSITION GetStartPosition() const { return m_map.empty() ? nullptr : (POSITION)(uintptr_t)1; }
    // With 2 entries the start position 1 gives entry 0 and moves to 2, which gives entry 1 and
    // ends at null. Adding or removing keys during the walk shifts the indexes behind the
    // positions.
    void GetNextAssoc(POSITION& p, KEY& k, VALUE& v) const {
        // A null position wraps round to the largest size_t and takes the early exit, leaving k
        // and v alone.
        auto i = (size_t)(uintptr_t)p - 1;
        if (i >= m_map.size()) {
            p = nullptr;
            return;
        }
        auto it = std::next(m_map.begin(), (ptrdiff_t)i);
        k = it->first;
        v = it->second;
        p = i + 1 < m_map.size() ? (POSITION)(uintptr_t)(i + 2) : nullptr;
    }

private:
    std::map<KEY, VALUE> m_map;
};
