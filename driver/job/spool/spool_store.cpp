/*
 * Presents a page's payload as one run of bytes, held either in a caller's memory block or in a
 * chain of spool files linked by the name in each header. OpenChain walks the links once, keeps a
 * file and a mapping handle per file, and drops each view once the header is read. Span adds up
 * payload sizes to find the file that holds an offset and maps it again when needed; the header
 * and tail getters do so for the first and last file. A pointer into a file holds until a later
 * call unmaps its view.
 */
#include "spool_store.h"

#include "job_context.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// A next-file name is a bare name, terminated within its field.
bool bareName(const WCHAR* field, std::u16string& name) {
    size_t n = 0;
    // The scan stops at the field's size, so an unterminated name is refused, not read past. An
    // empty field passes as an empty name, which ends the chain in OpenChain.
    while (n < kSpoolNameChars && field[n])
        ++n;
    if (n == kSpoolNameChars)
        return false;
    name.assign(field, n);
    if (name.find_first_of(u"\\/:") != std::u16string::npos)
        return false;
    return name != u"." && name != u"..";
}

} // namespace

SpoolStore::~SpoolStore() {
    // Closes what OpenChain gathered. The memory block is not freed: it stays the caller's and
    // must outlive the store's use of it.
    for (SpoolFileView& f : files_) {
        if (f.view)
            UnmapViewOfFile(f.view);
        if (f.mapping)
            CloseHandle(f.mapping);
        if (f.file && f.file != INVALID_HANDLE_VALUE)
            CloseHandle(f.file);
    }
}

void SpoolStore::fail(uint32_t bit) {
    if (job_)
        SetPageError(job_, bit);
}

bool SpoolStore::keepsViews() const {
    return job_ && ((job_->jobFlags & kJobCorrection) || (job_->optionFlags & kOptPerImageCorrection));
}

// With this flag, writes through a view go to private pages that vanish when it is unmapped. The
// flag must stay as it was in OpenChain, because a PAGE_WRITECOPY mapping cannot be viewed with
// FILE_MAP_ALL_ACCESS.
bool SpoolStore::copyOnWrite() const {
    return job_ && (job_->jobFlags & kJobCopyOnWrite);
}

bool SpoolStore::map(SpoolFileView& f) {
    if (f.view)
        return true;
    f.view = static_cast<uint8_t*>(
        MapViewOfFile(f.mapping, copyOnWrite() ? FILE_MAP_COPY : FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!f.view) {
        fail(kPageErrorMemory);
        return false;
    }
    return true;
}

int32_t SpoolStore::SetMemoryPage(uint8_t* block, int32_t size) {
    // The signed comparison also refuses a negative size, which the unsigned subtraction below
    // would turn into a huge payload. A bare header passes with a payload of 0.
    if (!block || size < static_cast<int32_t>(kSpoolHeaderSize)) {
        fail(kPageErrorBadRecord);
        return 0;
    }
    memoryPage_ = true;
    block_ = block;
    blockPayload_ = static_cast<uint32_t>(size) - kSpoolHeaderSize;
    return 1;
}

int32_t SpoolStore::OpenChain(WCHAR path[260]) {
    memoryPage_ = false;
    std::u16string_view given(path);
    size_t slash = given.find_last_of(u"\\/");
    size_t nameAt = slash == std::u16string_view::npos ? 0 : slash + 1;
    std::u16string first(given.substr(nameAt));
    if (first.empty() || first.size() + 1 > kSpoolNameChars)
        return 0;
    std::u16string folder(given.substr(0, nameAt));
    std::vector<std::u16string> seen;
    std::u16string name = first;
    bool copy = copyOnWrite();
    while (!name.empty()) {
        std::u16string full = folder + name;
        // At most 259 characters leave room for the terminator. The first file passes here too, so
        // copying its path back into the 260-character buffer at the end fits.
        if (full.size() >= 260)
            return 0;
        SpoolFileView f{0,
                        CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr),
                        nullptr, nullptr};
        if (f.file == INVALID_HANDLE_VALUE) {
            fail(kPageErrorBadRecord);
            return 0;
        }
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(f.file, &size) || static_cast<uint64_t>(size.QuadPart) < kSpoolHeaderSize) {
            CloseHandle(f.file);
            fail(kPageErrorBadRecord);
            return 0;
        }
        f.mapping =
            CreateFileMappingW(f.file, nullptr, copy ? PAGE_WRITECOPY : PAGE_READWRITE, 0, 0, nullptr);
        if (f.mapping)
            f.view = static_cast<uint8_t*>(
                MapViewOfFile(f.mapping, copy ? FILE_MAP_COPY : FILE_MAP_ALL_ACCESS, 0, 0, 0));
        // The file is not yet in files_, so the destructor would not see these handles; they are
        // closed by hand.
        if (!f.mapping || !f.view) {
            if (f.mapping)
                CloseHandle(f.mapping);
            CloseHandle(f.file);
            fail(kPageErrorMemory);
            return 0;
        }
        f.payloadSize = static_cast<uint64_t>(size.QuadPart) - kSpoolHeaderSize;
        std::u16string next;
        bool bare = bareName(reinterpret_cast<const SpoolFileHeader*>(f.view)->nextFile, next);
        UnmapViewOfFile(f.view);
        f.view = nullptr;
        // From here the destructor closes both handles, so the refusals below need no cleanup.
        files_.push_back(f);
        chainPayload_ += f.payloadSize;
        seen.push_back(name);
        // The chain stays in its folder and ends: no paths, no file twice.
        if (!bare) {
            fail(kPageErrorBadRecord);
            return 0;
        }
        // The list already holds the current file, so a file naming itself is caught as well. The
        // comparison ignores case, as Windows file names do.
        for (const auto& s : seen) {
            if (!next.empty() && lstrcmpiW(s.c_str(), next.c_str()) == 0) {
                fail(kPageErrorBadRecord);
                return 0;
            }
        }
        name = next;
    }
    std::u16string back = folder + first;
    std::memcpy(path, back.c_str(), (back.size() + 1) * sizeof(WCHAR));
    return 1;
}

uint64_t SpoolStore::PayloadSize() const {
    return memoryPage_ ? blockPayload_ : chainPayload_;
}

size_t SpoolStore::MappedViews() const {
    size_t n = 0;
    for (const auto& f : files_)
        n += f.view != nullptr;
    return n;
}

// With payloads of 100 and 50 bytes, offset 120 lies in the second file and gives 150 - 120 = 30;
// offset 100 is that file's first byte and gives 50.
uint64_t SpoolStore::ContiguousAt(uint64_t offset) const {
    if (memoryPage_)
        return offset < blockPayload_ ? blockPayload_ - offset : 0;
    uint64_t base = 0;
    for (const auto& f : files_) {
        if (offset < base + f.payloadSize)
            return base + f.payloadSize - offset;
        base += f.payloadSize;
    }
    return 0;
}

uint8_t* SpoolStore::Span(uint64_t offset, uint64_t& contiguous) {
    contiguous = 0;
    if (memoryPage_) {
        if (offset >= blockPayload_)
            return nullptr;
        contiguous = blockPayload_ - offset;
        return block_ + kSpoolHeaderSize + offset;
    }
    // A walk stays in one file for many records: the file of the last answer is tried first.
    if (lastFile_ < files_.size()) {
        SpoolFileView& f = files_[lastFile_];
        // The view must be tested too: UnmapAll clears views but leaves lastFile_ pointing at the
        // file.
        if (f.view && offset >= lastBase_ && offset < lastBase_ + f.payloadSize) {
            contiguous = lastBase_ + f.payloadSize - offset;
            return f.view + kSpoolHeaderSize + (offset - lastBase_);
        }
    }
    uint64_t base = 0;
    bool keep = keepsViews();
    for (SpoolFileView& f : files_) {
        if (offset < base + f.payloadSize) {
            if (!map(f))
                return nullptr;
            lastFile_ = size_t(&f - files_.data());
            lastBase_ = base;
            contiguous = base + f.payloadSize - offset;
            return f.view + kSpoolHeaderSize + (offset - base);
        }
        // Only files before the one found are unmapped here; after a step backwards, later files
        // stay mapped.
        if (f.view && !keep) {
            UnmapViewOfFile(f.view);
            f.view = nullptr;
        }
        base += f.payloadSize;
    }
    return nullptr;
}

// Span returns null past the end without an error; here that sets the memory error as well.
uint8_t* SpoolStore::GetPayload(uint64_t offset) {
    uint64_t run = 0;
    uint8_t* p = Span(offset, run);
    if (!p)
        fail(kPageErrorMemory);
    return p;
}

int32_t SpoolStore::UnmapAll() {
    if (files_.empty())
        return 0;
    for (SpoolFileView& f : files_) {
        if (f.view)
            UnmapViewOfFile(f.view);
        f.view = nullptr;
    }
    return 1;
}

SpoolFileHeader* SpoolStore::GetFirstHeader() {
    if (memoryPage_)
        return reinterpret_cast<SpoolFileHeader*>(block_);
    if (files_.empty()) {
        fail(kPageErrorMemory);
        return nullptr;
    }
    SpoolFileView& f = files_.front();
    // Drops the other views before mapping this one, which ends any pointers into them.
    if (!f.view && !keepsViews())
        UnmapAll();
    return map(f) ? reinterpret_cast<SpoolFileHeader*>(f.view) : nullptr;
}

uint8_t* SpoolStore::GetPageTail() {
    if (memoryPage_)
        return blockPayload_ >= 4 ? block_ + blockPayload_ + kSpoolHeaderSize - 4 : nullptr;
    if (files_.empty()) {
        fail(kPageErrorMemory);
        return nullptr;
    }
    SpoolFileView& f = files_.back();
    // The tail is the last four payload bytes, 96 to 99 of 100, and must lie in the last file; it
    // is not pieced together from two files.
    if (f.payloadSize < 4)
        return nullptr;
    if (!f.view && !keepsViews())
        UnmapAll();
    return map(f) ? f.view + f.payloadSize + kSpoolHeaderSize - 4 : nullptr;
}
