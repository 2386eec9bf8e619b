// What one instance's table commands handed an application between two calls: the bridge's record
// buffers and kept header blocks, the status reply blocks of 237, and per table slot the list that the
// module last returned. Handles that come back are looked up here before anything reads or frees them;
// whatever is still out when the instance goes is freed with it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace escape {

class HandedOutTable {
public:
    HandedOutTable() = default;
    ~HandedOutTable();
    HandedOutTable(const HandedOutTable&) = delete;
    HandedOutTable& operator=(const HandedOutTable&) = delete;

    // Memory of the bridge, zero-filled, named by its address; tag says which command made it and
    // place and generation which module call filled it.
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size;
        int32_t tag;
        int32_t formWord = 0;
        size_t place = 0;
        uint64_t generation = 0;
    };
    Buffer& NewBuffer(size_t size, int32_t tag);
    // The buffer of that handle, tag and (unless 0) size, or null.
    Buffer* FindBuffer(uint64_t handle, int32_t tag, size_t size = 0);
    void ReleaseBuffer(uint64_t handle);
    static uint64_t HandleOf(const Buffer& b) { return reinterpret_cast<uintptr_t>(b.bytes.get()); }

    // A module call of the table place: what it returned before is no longer valid.
    void SlotCalled(size_t place);
    void RecordList(size_t place, uint64_t handle, int64_t count);
    // True when the handle is the place's last list and count is within it.
    bool ListMatches(size_t place, uint64_t handle, int64_t count) const;
    uint64_t Generation(size_t place) const;
    // A new printer or a released module: every module list is gone.
    void ForgetModuleLists();

    // Status reply blocks handed over by the module, to be freed with GlobalFree.
    void RecordBlock(HGLOBAL block, int64_t length);
    // The block of that handle when its recorded length is length; it leaves the table.
    HGLOBAL TakeBlock(uint64_t handle, int64_t length);

    size_t Outstanding() const { return buffers_.size() + blocks_.size(); }

private:
    struct List {
        uint64_t handle = 0;
        int64_t count = -1;
        uint64_t generation = 0;
    };
    std::map<uint64_t, Buffer> buffers_;
    std::map<uint64_t, int64_t> blocks_;
    std::map<size_t, List> lists_;
    uint64_t calls_ = 0;
};

} // namespace escape
