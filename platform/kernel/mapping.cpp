// File mappings over the paging file (shared-memory segments, owner-only) or over an open file, and
// their views. A named mapping keeps a slot in the machine's kernel segment so that other processes find
// it; it goes with its last handle, while views keep their own mapping alive as on Windows.
#include "objects.h"

#include "files/filehandle.h"
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>

#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132L
#endif
#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006L
#endif

namespace vkr {

namespace files {
namespace {
std::atomic<DescriptorSource> descriptorSource{nullptr};
}
DescriptorSource setDescriptorSource(DescriptorSource source) {
    return descriptorSource.exchange(source);
}
int nativeDescriptor(HANDLE file) {
    auto source = descriptorSource.load();
    return source ? source(file) : -1;
}
} // namespace files

namespace kernel {
namespace {

constexpr uint64_t kGranularity = 65536;

class MappingObject : public KernelObject {
public:
    ~MappingObject() override {
        if (fd >= 0)
            close(fd);
        if (segment) {
            Locked l(*segment);
            segment->releaseHolder(slot);
        }
    }
    const char* kindName() const override { return "file mapping"; }

    int fd = -1;
    uint64_t size = 0;
    DWORD protect = PAGE_READONLY;
    Segment* segment = nullptr; // named mappings only
    int slot = -1;
};

struct View {
    size_t length;
    std::shared_ptr<MappingObject> mapping;
    DWORD protect = PAGE_READONLY;
};

struct Views {
    std::mutex lock;
    std::map<uintptr_t, View> views;
};

Views& views() {
    static Views* v = new Views;
    return *v;
}

DWORD baseProtect(DWORD protect) {
    switch (protect & 0xFF) {
    case PAGE_READONLY:
    case PAGE_EXECUTE_READ:
        return PAGE_READONLY;
    case PAGE_READWRITE:
    case PAGE_EXECUTE_READWRITE:
        return PAGE_READWRITE;
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_WRITECOPY:
        return PAGE_WRITECOPY;
    default:
        return 0;
    }
}

int openData(Segment& seg, const Slot& s) {
    if (s.fileBacked)
        return ::open(s.path, (s.protect == PAGE_READWRITE ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return shm_open(seg.mappingName(s.serial).c_str(), O_RDWR | O_CLOEXEC, 0600);
}

std::string descriptorPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[kPathBytes];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) - 1)
        return {};
    return std::string(target, static_cast<size_t>(n));
}

HANDLE insertMapping(std::shared_ptr<MappingObject> m, BOOL inherit, DWORD access) {
    return handles::insert(std::move(m), inherit ? HANDLE_FLAG_INHERIT : 0, access);
}

} // namespace
} // namespace kernel
} // namespace vkr

using namespace vkr;
using namespace vkr::kernel;

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName) {
    DWORD protect = baseProtect(flProtect);
    if (!protect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    const bool paging = hFile == INVALID_HANDLE_VALUE;
    std::u16string qualified;
    bool named = lpName && *lpName;
    if (named && !qualifyName(lpName, qualified))
        return nullptr;
    BOOL inherit = lpFileMappingAttributes && lpFileMappingAttributes->bInheritHandle;

    auto m = std::make_shared<MappingObject>();
    m->protect = protect;
    int fileFd = -1;
    if (paging) {
        if (size == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    } else {
        fileFd = files::nativeDescriptor(hFile);
        if (fileFd < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        int mode = fcntl(fileFd, F_GETFL) & O_ACCMODE;
        if (protect == PAGE_READWRITE && mode != O_RDWR) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }

    Segment* seg = named ? &Segment::current() : nullptr;
    std::unique_ptr<Locked> locked;
    if (seg) {
        locked = std::make_unique<Locked>(*seg);
        int index = seg->find(qualified);
        if (index >= 0) {
            Slot& s = seg->h->slots[index];
            if (s.kind != kMapping) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            // An existing mapping is opened as it is; size and protection of this call do not apply.
            m->fd = openData(*seg, s);
            if (m->fd < 0 || !seg->addHolder(index)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            m->size = s.size;
            m->protect = s.protect;
            m->segment = seg;
            m->slot = index;
            HANDLE h = insertMapping(std::move(m), inherit, FILE_MAP_ALL_ACCESS);
            SetLastError(ERROR_ALREADY_EXISTS);
            return h;
        }
    }

    if (paging) {
        if (seg) {
            int index = seg->allocate(kMapping, qualified);
            if (index < 0) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            Slot& s = seg->h->slots[index];
            std::string shmName = seg->mappingName(s.serial);
            shm_unlink(shmName.c_str()); // a leftover of a machine whose processes all died
            m->fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (m->fd < 0 || ftruncate(m->fd, static_cast<off_t>(size)) != 0 || !seg->addHolder(index)) {
                seg->free(index);
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            s.size = size;
            s.protect = protect;
            m->segment = seg;
            m->slot = index;
        } else {
            m->fd = memfd_create("vkr-mapping", MFD_CLOEXEC);
            if (m->fd < 0 || ftruncate(m->fd, static_cast<off_t>(size)) != 0) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
        }
        m->size = size;
    } else {
        struct stat st {};
        if (fstat(fileFd, &st) != 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        uint64_t fileSize = static_cast<uint64_t>(st.st_size);
        if (size == 0)
            size = fileSize;
        if (size == 0) {
            SetLastError(ERROR_FILE_INVALID);
            return nullptr;
        }
        if (size > fileSize) {
            // Only a writable mapping may grow its file, as on Windows.
            if (protect != PAGE_READWRITE || ftruncate(fileFd, static_cast<off_t>(size)) != 0) {
                SetLastError(protect != PAGE_READWRITE ? ERROR_NOT_ENOUGH_MEMORY : ERROR_DISK_FULL);
                return nullptr;
            }
        }
        m->fd = fcntl(fileFd, F_DUPFD_CLOEXEC, 0); // the mapping keeps the file open after its handle closes
        m->size = size;
        if (seg) {
            std::string path = descriptorPath(fileFd);
            int index = path.empty() ? -1 : seg->allocate(kMapping, qualified);
            if (index < 0 || !seg->addHolder(index)) {
                if (index >= 0)
                    seg->free(index);
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            Slot& s = seg->h->slots[index];
            s.fileBacked = 1;
            s.size = size;
            s.protect = protect;
            std::memcpy(s.path, path.c_str(), path.size() + 1);
            m->segment = seg;
            m->slot = index;
        }
    }
    HANDLE h = insertMapping(std::move(m), inherit, FILE_MAP_ALL_ACCESS);
    SetLastError(ERROR_SUCCESS);
    return h;
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    std::u16string qualified;
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!qualifyName(lpName, qualified))
        return nullptr;
    Segment& seg = Segment::current();
    Locked l(seg);
    int index = seg.find(qualified);
    if (index < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    Slot& s = seg.h->slots[index];
    if (s.kind != kMapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto m = std::make_shared<MappingObject>();
    m->fd = openData(seg, s);
    if (m->fd < 0 || !seg.addHolder(index)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    m->size = s.size;
    m->protect = s.protect;
    m->segment = &seg;
    m->slot = index;
    return insertMapping(std::move(m), bInheritHandle, dwDesiredAccess);
}

LPVOID MapViewOfFileEx(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                       DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap, LPVOID lpBaseAddress) {
    auto m = handles::get<MappingObject>(hFileMappingObject);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DWORD handleAccess = 0;
    handles::flags(hFileMappingObject, nullptr, &handleAccess);
    uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    if (offset % kGranularity) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= m->size || dwNumberOfBytesToMap > m->size - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    size_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : static_cast<size_t>(m->size - offset);

    const DWORD access = dwDesiredAccess & ~FILE_MAP_EXECUTE;
    int prot = PROT_READ;
    int flags = MAP_SHARED;
    if (access == FILE_MAP_COPY) {
        prot |= PROT_WRITE;
        flags = MAP_PRIVATE; // copy-on-write: writes stay in this view, the file never changes
    } else if (access & FILE_MAP_WRITE) {
        if (m->protect != PAGE_READWRITE || (handleAccess && !(handleAccess & FILE_MAP_WRITE))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        prot |= PROT_WRITE;
    } else if (!(access & FILE_MAP_READ)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (lpBaseAddress)
        flags |= MAP_FIXED_NOREPLACE;
    void* p = mmap(lpBaseAddress, length, prot, flags, m->fd, static_cast<off_t>(offset));
    if (p == MAP_FAILED || (lpBaseAddress && p != lpBaseAddress)) {
        if (p != MAP_FAILED)
            munmap(p, length);
        SetLastError(lpBaseAddress ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Views& v = views();
    std::lock_guard guard(v.lock);
    v.views[reinterpret_cast<uintptr_t>(p)] =
        View{length, std::move(m), (prot & PROT_WRITE) ? DWORD{PAGE_READWRITE} : DWORD{PAGE_READONLY}};
    return p;
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    return MapViewOfFileEx(hFileMappingObject, dwDesiredAccess, dwFileOffsetHigh, dwFileOffsetLow,
                           dwNumberOfBytesToMap, nullptr);
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    std::shared_ptr<MappingObject> released; // dropped outside the lock: it may free a named slot
    Views& v = views();
    {
        std::lock_guard guard(v.lock);
        auto it = v.views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
        if (it == v.views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        munmap(const_cast<void*>(lpBaseAddress), it->second.length);
        released = std::move(it->second.mapping);
        v.views.erase(it);
    }
    return TRUE;
}

BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
    Views& v = views();
    std::lock_guard guard(v.lock);
    auto address = reinterpret_cast<uintptr_t>(lpBaseAddress);
    auto it = v.views.upper_bound(address);
    if (it == v.views.begin()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    --it;
    if (address >= it->first + it->second.length) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t end = it->first + it->second.length;
    if (dwNumberOfBytesToFlush && dwNumberOfBytesToFlush < end - address)
        end = address + dwNumberOfBytesToFlush;
    uintptr_t start = address & ~(page - 1);
    if (msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The host's region around an address from /proc/self/maps: [start, end) and whether it is readable,
// writable and backed by a file; false for an address in no region.
bool hostRegion(uintptr_t address, uintptr_t& start, uintptr_t& end, DWORD& protect, DWORD& type) {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    char line[512];
    bool found = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long a = 0, b = 0, inode = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %lu", &a, &b, perms, &inode) != 4)
            continue;
        if (address < a || address >= b)
            continue;
        start = a;
        end = b;
        protect = perms[1] == 'w' ? PAGE_READWRITE : perms[0] == 'r' ? PAGE_READONLY : PAGE_NOACCESS;
        if (perms[2] == 'x')
            protect = perms[1] == 'w' ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ;
        type = inode ? (perms[2] == 'x' ? MEM_IMAGE : MEM_MAPPED) : MEM_PRIVATE;
        found = true;
        break;
    }
    std::fclose(maps);
    return found;
}

} // namespace

SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
    if (!lpBuffer || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<uintptr_t>(lpAddress);
    const uintptr_t page = address & ~(pageSize - 1);
    MEMORY_BASIC_INFORMATION info{};
    info.BaseAddress = reinterpret_cast<PVOID>(page);
    {
        // A view of ours answers with its own base and its size in whole pages.
        Views& v = views();
        std::lock_guard guard(v.lock);
        auto it = v.views.upper_bound(address);
        if (it != v.views.begin()) {
            --it;
            const uintptr_t end = (it->first + it->second.length + pageSize - 1) & ~(pageSize - 1);
            if (address < end) {
                info.AllocationBase = reinterpret_cast<PVOID>(it->first);
                info.AllocationProtect = it->second.protect;
                info.RegionSize = end - page;
                info.State = MEM_COMMIT;
                info.Protect = it->second.protect;
                info.Type = MEM_MAPPED;
                *lpBuffer = info;
                return sizeof info;
            }
        }
    }
    uintptr_t start = 0, end = 0;
    DWORD protect = 0, type = 0;
    if (hostRegion(address, start, end, protect, type)) {
        info.AllocationBase = reinterpret_cast<PVOID>(start);
        info.AllocationProtect = protect;
        info.RegionSize = end - page;
        info.State = MEM_COMMIT;
        info.Protect = protect;
        info.Type = type;
    } else {
        info.RegionSize = pageSize;
        info.State = MEM_FREE;
        info.Protect = PAGE_NOACCESS;
    }
    *lpBuffer = info;
    return sizeof info;
}
