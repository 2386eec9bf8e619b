// Memory of a raster job: every block comes from the caller's table and is cleared on arrival; the
// running total feeds the work-bytes figure of the memory-size query.
#pragma once

#include <cstddef>
#include <cstdint>

#include "irac_records.h"

namespace irac {

struct JobMemory {
    IracAllocatorTable table{};
    uint64_t allocatedBytes = 0;

    void* allocate(size_t bytes) {
        void* p = table.Allocate(bytes);
        if (p) {
            table.Fill(p, 0, bytes);
            allocatedBytes += bytes;
        }
        return p;
    }
    template <class T> T* allocateArray(size_t count) { return static_cast<T*>(allocate(count * sizeof(T))); }
    template <class T> void release(T*& p) {
        if (p)
            table.Free(const_cast<void*>(static_cast<const void*>(p)));
        p = nullptr;
    }
    void copy(void* to, const void* from, size_t bytes) {
        if (bytes)
            table.Copy(to, from, bytes);
    }
};

// Blocks released together: the mode description's tables and a page's schedule. Each block carries
// a link to the previous one in front of its data.
class Arena {
public:
    void* allocate(JobMemory& memory, size_t bytes) {
        auto* node = static_cast<Node*>(memory.allocate(sizeof(Node) + bytes));
        if (!node)
            return nullptr;
        node->previous = last_;
        last_ = node;
        return node + 1;
    }
    template <class T> T* allocateArray(JobMemory& memory, size_t count) {
        return static_cast<T*>(allocate(memory, count * sizeof(T)));
    }
    void releaseAll(JobMemory& memory) {
        while (last_) {
            Node* previous = last_->previous;
            memory.table.Free(last_);
            last_ = previous;
        }
    }
    bool empty() const { return last_ == nullptr; }

private:
    struct alignas(16) Node {
        Node* previous;
    };
    Node* last_ = nullptr;
};

} // namespace irac
