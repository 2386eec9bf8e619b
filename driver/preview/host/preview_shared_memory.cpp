/*
 * The preview's side of a job's shared memory: it opens the control block, reads counts and states
 * from it, and copies out page headers and items. One view of the block stays mapped from
 * construction to Close. The job and preview states are handled under the control mutex, while the
 * counts and the spool flag are read without it. Sizes found in an item are checked against its
 * mapping before anything is copied.
 */
#include "preview_shared_memory.h"

#include <cstddef>
#include <cstring>

namespace {

// Copies the bytes, so the offset need not be aligned for a 32-bit read.
uint32_t wordAt(const uint8_t* p, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// An abandoned mutex is owned by the waiter too and has to be released like any other.
bool acquired(DWORD wait) {
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

} // namespace

CPreviewSharedMemory::CPreviewSharedMemory(const std::u16string& jobName, bool plain)
    : name_(PreviewFullName(jobName, plain)) {
    InitializeCriticalSection(&lock_);
    controlMutex_ = CreateMutexW(security_.get(), FALSE, (name_ + kControlMutexSuffix).c_str());
    commandMutex_ = CreateMutexW(security_.get(), FALSE, (name_ + kCommandMutexSuffix).c_str());
    // The block is opened, not created, so mapping_ stays null when the job has not made it. The
    // mutexes above are created if they do not exist yet.
    mapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, TRUE, name_.c_str());
    // One view for the object's life: the main loop reads the block every pass.
    if (mapping_ && !(control_ = static_cast<uint8_t*>(
                          MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(PreviewJobControl))))) {
        // Dropping the mapping when the view fails means that a set mapping_ implies a usable
        // control_.
        CloseHandle(mapping_);
        mapping_ = nullptr;
    }
}

CPreviewSharedMemory::~CPreviewSharedMemory() {
    Close();
    DeleteCriticalSection(&lock_);
}

// May be called repeatedly, since each handle is nulled once closed; the destructor calls it again
// after an explicit Close.
void CPreviewSharedMemory::Close() {
    if (control_)
        UnmapViewOfFile(control_);
    control_ = nullptr;
    for (HANDLE* h : {&mapping_, &controlMutex_, &commandMutex_, &running_}) {
        if (*h)
            CloseHandle(*h);
        *h = nullptr;
    }
}

// Returns the state that was replaced, or 0 when the block or mutex is not available. Both words
// change under one hold of the mutex, so SetJobState cannot write between them.
uint32_t CPreviewSharedMemory::SetPreviewState(uint32_t state) {
    if (!mapping_ || !controlMutex_ || !acquired(WaitForSingleObject(controlMutex_, INFINITE)))
        return 0;
    uint32_t old = 0;
    if (uint8_t* p = control_) {
        old = wordAt(p, offsetof(PreviewJobControl, previewState));
        const int32_t ended = -1;
        std::memcpy(p + offsetof(PreviewJobControl, jobState), &ended, 4);
        std::memcpy(p + offsetof(PreviewJobControl, previewState), &state, 4);
    }
    ReleaseMutex(controlMutex_);
    return old;
}

// Waits zero milliseconds, so a busy mutex gives 0 at once instead of holding up the caller; 0
// therefore also means "not known now".
int32_t CPreviewSharedMemory::ReadJobState() {
    if (!mapping_ || !controlMutex_ || !acquired(WaitForSingleObject(controlMutex_, 0)))
        return 0;
    const int32_t state = control_ ? int32_t(wordAt(control_, offsetof(PreviewJobControl, jobState))) : 0;
    ReleaseMutex(controlMutex_);
    return state;
}

uint32_t CPreviewSharedMemory::controlWord(size_t offset) {
    return control_ ? wordAt(control_, offset) : 0;
}

uint32_t CPreviewSharedMemory::GetPageItemCount() {
    return controlWord(offsetof(PreviewJobControl, itemCount));
}

uint32_t CPreviewSharedMemory::IsSpoolComplete() {
    return controlWord(offsetof(PreviewJobControl, spoolDone));
}

bool CPreviewSharedMemory::ReadDataItem(uint32_t n, void* buffer, uint32_t* size) {
    return readItem(false, n, buffer, size);
}

bool CPreviewSharedMemory::ReadPageItem(uint32_t n, void* buffer, uint32_t* size) {
    return readItem(true, n, buffer, size);
}

bool CPreviewSharedMemory::readItem(bool page, uint32_t n, void* buffer, uint32_t* size) {
    if (!buffer || !size || !mapping_)
        return false;
    // Clears the caller's buffer up front, so a call that fails later leaves zeros, not the
    // previous item.
    std::memset(buffer, 0, *size);
    const uint32_t count =
        controlWord(page ? offsetof(PreviewJobControl, itemCount) : offsetof(PreviewJobControl, headerCount));
    if (n == 0 || n > count)
        return false;
    const std::u16string itemName = page ? PreviewItemName(name_, n) : PreviewHeaderName(name_, n);
    HANDLE item = OpenFileMappingW(FILE_MAP_READ, FALSE, itemName.c_str());
    if (!item)
        return false;
    bool ok = false;
    if (auto* view = static_cast<const uint8_t*>(MapViewOfFile(item, FILE_MAP_READ, 0, 0, 0))) {
        MEMORY_BASIC_INFORMATION info{};
        // RegionSize is rounded up to whole memory pages: a 528-byte item shows as 4096. It bounds
        // what can be read, not the item's exact length.
        const size_t mapped = VirtualQuery(view, &info, sizeof info) ? info.RegionSize : 0;
        uint32_t total = 0;
        // The size is read once into total, and the checks and the copy all use that value, even
        // if the shared word changes meanwhile.
        if (mapped >= 4)
            std::memcpy(&total, view, 4);
        // A page item must at least reach its path at offset 8; a header needs only its size word.
        const uint32_t fixed = page ? offsetof(PreviewPageItem, spoolPath) : 4;
        if (mapped >= 4 && total >= fixed && total <= mapped) {
            // A buffer that is too small fails the call but returns the needed size, so the caller
            // can try again.
            if (*size < total) {
                *size = total;
            } else if (page) {
                // The spool path must end within its field and within the item.
                const size_t units = std::min<size_t>(260, (total - fixed) / sizeof(WCHAR));
                // A total of 528 allows (528 - 8) / 2 = 260 characters, a total of 28 only 10. The
                // item is accepted if one of them is a zero character.
                const auto* path = view + fixed;
                for (size_t i = 0; i < units && !ok; ++i)
                    ok = path[2 * i] == 0 && path[2 * i + 1] == 0;
            } else {
                ok = true;
            }
            if (ok) {
                std::memcpy(buffer, view, total);
                *size = total;
            }
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(item);
    return ok;
}

// Creates the mutex with this thread as initial owner; a second call keeps the existing handle.
bool CPreviewSharedMemory::MarkRunning() {
    if (!running_)
        running_ = CreateMutexW(security_.get(), TRUE, (name_ + kRunningSuffix).c_str());
    return running_ != nullptr;
}

// Must run on the thread that called MarkRunning, as only the owner can release a mutex. Without a
// running mutex it does nothing.
void CPreviewSharedMemory::ReleaseRunning() {
    if (!running_)
        return;
    ReleaseMutex(running_);
    CloseHandle(running_);
    running_ = nullptr;
}
