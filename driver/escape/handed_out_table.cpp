/*
 * Keeps what was handed out under the value the application sees, so a returned handle is looked
 * up and not dereferenced. Buffers free themselves with their map, module blocks need GlobalFree,
 * and a list is just a remembered handle and count, voided by SlotCalled before RecordList sets it
 * again.
 */
#include "handed_out_table.h"

namespace escape {

HandedOutTable::~HandedOutTable() {
    for (const auto& [handle, length] : blocks_)
        GlobalFree(reinterpret_cast<HGLOBAL>(uintptr_t(handle)));
}

HandedOutTable::Buffer& HandedOutTable::NewBuffer(size_t size, int32_t tag) {
    Buffer b{std::make_unique<uint8_t[]>(size), size, tag};
    // Read before the move; moving the unique_ptr leaves the array where it is, so the key stays
    // true.
    const uint64_t handle = HandleOf(b);
    return buffers_.emplace(handle, std::move(b)).first->second;
}

HandedOutTable::Buffer* HandedOutTable::FindBuffer(uint64_t handle, int32_t tag, size_t size) {
    auto it = buffers_.find(handle);
    if (it == buffers_.end() || it->second.tag != tag || (size && it->second.size != size))
        return nullptr;
    return &it->second;
}

void HandedOutTable::ReleaseBuffer(uint64_t handle) {
    buffers_.erase(handle);
}

// Every call counts, so a list recorded after one call never matches the generation of another.
void HandedOutTable::SlotCalled(size_t place) {
    // Count -1 marks a place without a list, which ListMatches refuses even for count 0.
    lists_[place] = List{0, -1, ++calls_};
}

void HandedOutTable::RecordList(size_t place, uint64_t handle, int64_t count) {
    List& l = lists_[place];
    l.handle = handle;
    l.count = count;
}

bool HandedOutTable::ListMatches(size_t place, uint64_t handle, int64_t count) const {
    auto it = lists_.find(place);
    return it != lists_.end() && it->second.count >= 0 && it->second.handle == handle && count >= 0 &&
           count <= it->second.count;
}

uint64_t HandedOutTable::Generation(size_t place) const {
    auto it = lists_.find(place);
    return it == lists_.end() ? 0 : it->second.generation;
}

void HandedOutTable::ForgetModuleLists() {
    for (auto& [place, list] : lists_)
        list = List{0, -1, ++calls_};
}

void HandedOutTable::RecordBlock(HGLOBAL block, int64_t length) {
    if (block)
        blocks_[reinterpret_cast<uintptr_t>(block)] = length;
}

HGLOBAL HandedOutTable::TakeBlock(uint64_t handle, int64_t length) {
    auto it = blocks_.find(handle);
    // A wrong length leaves the block recorded, so it can still be taken later or freed by the
    // destructor.
    if (it == blocks_.end() || it->second != length)
        return nullptr;
    blocks_.erase(it);
    return reinterpret_cast<HGLOBAL>(uintptr_t(handle));
}

} // namespace escape
