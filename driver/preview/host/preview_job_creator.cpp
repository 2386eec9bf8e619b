/*
 * Plays the spooling side of a previewed job: creates the control block and its mutexes, then
 * publishes page headers and items as separate named mappings. AddHeader and AddItem take the next
 * number from the block, and publish creates the mapping, fills it and raises the count. Callers
 * should test ok() first, and finish with SetSpoolDone after the last page.
 */
#include "preview_job_creator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

PreviewJobCreator::PreviewJobCreator(const std::u16string& fullName) : name_(fullName) {
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, security_.get(), PAGE_READWRITE, 0,
                                  sizeof(PreviewJobControl), name_.c_str());
    control_ = CreateMutexW(security_.get(), FALSE, (name_ + kControlMutexSuffix).c_str());
    command_ = CreateMutexW(security_.get(), FALSE, (name_ + kCommandMutexSuffix).c_str());
}

PreviewJobCreator::~PreviewJobCreator() {
    // A named mapping disappears with its last handle, so published items can be opened by name
    // only while this object, or a reader, holds them.
    for (HANDLE h : items_)
        CloseHandle(h);
    for (HANDLE h : {mapping_, control_, command_})
        if (h)
            CloseHandle(h);
}

// Maps the block for this one write; if the mapping fails, nothing is written and the caller is
// not told.
void PreviewJobCreator::writeWord(size_t offset, const void* value) {
    if (void* v =
            mapping_ ? MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(PreviewJobControl)) : nullptr) {
        std::memcpy(static_cast<uint8_t*>(v) + offset, value, 4);
        UnmapViewOfFile(v);
    }
}

PreviewJobControl PreviewJobCreator::Read() const {
    PreviewJobControl c{};
    if (void* v = mapping_ ? MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, sizeof c) : nullptr) {
        std::memcpy(&c, v, sizeof c);
        UnmapViewOfFile(v);
    }
    return c;
}

bool PreviewJobCreator::publish(const std::u16string& name, const void* bytes, size_t size,
                                size_t countOffset) {
    if (!ok() || size == 0)
        return false;
    HANDLE item = CreateFileMappingW(INVALID_HANDLE_VALUE, security_.get(), PAGE_READWRITE, 0, DWORD(size),
                                     name.c_str());
    if (!item)
        return false;
    void* v = MapViewOfFile(item, FILE_MAP_WRITE, 0, 0, size);
    if (!v) {
        CloseHandle(item);
        return false;
    }
    std::memcpy(v, bytes, size);
    UnmapViewOfFile(v);
    // Keeping the handle keeps the item alive for readers that open it later.
    items_.push_back(item);
    // The count rises only once the item is complete.
    uint32_t count =
        (countOffset == offsetof(PreviewJobControl, itemCount) ? Read().itemCount : Read().headerCount) + 1;
    // With itemCount at 2, AddItem has named the new item "_PD3" and 3 is stored here; a failure
    // above leaves the count, and so the next number, unchanged.
    writeWord(countOffset, &count);
    return true;
}

bool PreviewJobCreator::AddHeader(const void* bytes, size_t size) {
    return publish(PreviewHeaderName(name_, Read().headerCount + 1), bytes, size,
                   offsetof(PreviewJobControl, headerCount));
}

bool PreviewJobCreator::AddItem(const void* bytes, size_t size) {
    return publish(PreviewItemName(name_, Read().itemCount + 1), bytes, size,
                   offsetof(PreviewJobControl, itemCount));
}

bool PreviewJobCreator::AddPage(const std::u16string& spoolPath, bool newHeader) {
    PreviewPageItem item{};
    item.size = sizeof item;
    item.newHeader = newHeader ? 1 : 0;
    // At most 259 characters are copied into the zeroed field, so a terminator remains, which
    // ReadPageItem requires.
    std::copy_n(spoolPath.begin(), std::min<size_t>(spoolPath.size(), 259), item.spoolPath);
    return AddItem(&item, sizeof item);
}

void PreviewJobCreator::SetJobState(int32_t state) {
    if (!control_)
        return;
    // The preview writes jobState under the same mutex. An abandoned wait also grants ownership,
    // so it goes on to write and release.
    DWORD w = WaitForSingleObject(control_, INFINITE);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
        return;
    writeWord(offsetof(PreviewJobControl, jobState), &state);
    ReleaseMutex(control_);
}

// Call after the last AddPage: the flag tells the reader that the item count is final.
void PreviewJobCreator::SetSpoolDone() {
    const uint32_t done = 1;
    writeWord(offsetof(PreviewJobControl, spoolDone), &done);
}
