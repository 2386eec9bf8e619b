#include "spool_page_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace {

// From this size on a page's block is mapped on its own and grows by mremap, which moves its pages
// without copying them; realloc copies a block that the heap keeps (vkctl print keeps freed blocks
// below 32 MB there, and a page's pictures are tens of megabytes).
constexpr size_t kMappedBytes = size_t(1) << 20;
// Whole large pages: the system then places the block, and each remapping of it, on a large page's
// boundary, so that the advice below covers all of it instead of the large pages that happen to fit.
constexpr size_t kLargePage = size_t(2) << 20;

size_t mappedSize(size_t bytes) {
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

} // namespace

PageBytes::PageBytes(PageBytes&& o) noexcept {
    *this = std::move(o);
}

PageBytes& PageBytes::operator=(PageBytes&& o) noexcept {
    if (this != &o) {
        release();
        at_ = std::exchange(o.at_, nullptr);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
}

PageBytes& PageBytes::operator=(const PageBytes& o) {
    if (this != &o) {
        size_ = 0;
        reserve(o.size_);
        if (o.size_)
            std::memcpy(at_, o.at_, o.size_);
        size_ = o.size_;
    }
    return *this;
}

PageBytes::~PageBytes() {
    release();
}

void PageBytes::release() {
    if (capacity_ >= kMappedBytes)
        ::munmap(at_, capacity_);
    else
        std::free(at_);
    at_ = nullptr;
}

void PageBytes::reserve(size_t bytes) {
    if (bytes <= capacity_)
        return;
    if (bytes < kMappedBytes) {
        void* at = std::realloc(at_, bytes);
        if (!at)
            throw std::bad_alloc();
        at_ = static_cast<uint8_t*>(at);
        capacity_ = bytes;
        return;
    }
    const size_t size = mappedSize(bytes);
    void* at = MAP_FAILED;
    if (capacity_ >= kMappedBytes) {
        at = ::mremap(at_, capacity_, size, MREMAP_MAYMOVE);
    } else {
        at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED && size_)
            std::memcpy(at, at_, size_);
        if (at != MAP_FAILED)
            std::free(at_);
    }
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    // Large pages: a page of pictures is faulted in a few hundred times less often.
    ::madvise(at, size, MADV_HUGEPAGE);
    at_ = static_cast<uint8_t*>(at);
    capacity_ = size;
}

void PageBytes::append(const void* bytes, size_t count) {
    if (!count)
        return;
    if (capacity_ - size_ < count)
        reserve(std::max(size_ + count, capacity_ * 2));
    std::memcpy(at_ + size_, bytes, count);
    size_ += count;
}

SpoolPageWriter::SpoolPageWriter() {
    std::memset(&header_, 0, sizeof header_);
}

void SpoolPageWriter::Add(const void* record, size_t size) {
    auto* p = static_cast<const uint8_t*>(record);
    payload_.append(p, size);
}

void SpoolPageWriter::Reserve(size_t more) {
    if (payload_.capacity() - payload_.size() < more)
        payload_.reserve(std::max(payload_.size() + more, payload_.capacity() * 2));
}

void SpoolPageWriter::AddPageAttributes(uint8_t flags, uint8_t complexity) {
    const uint8_t r[4] = {0x14, flags, complexity, 0};
    Add(r, sizeof r);
}

std::vector<uint8_t> SpoolPageWriter::BuildMemory() const {
    std::vector<uint8_t> block(kSpoolHeaderSize + payload_.size());
    std::memcpy(block.data(), &header_, kSpoolHeaderSize);
    if (payload_.size())
        std::memcpy(block.data() + kSpoolHeaderSize, payload_.data(), payload_.size());
    return block;
}

std::filesystem::path SpoolPageWriter::WriteChain(const std::filesystem::path& folder,
                                                  const std::string& base,
                                                  const std::vector<size_t>& splits) const {
    std::vector<size_t> ends = splits;
    ends.push_back(payload_.size());
    size_t from = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        SpoolFileHeader h = {};
        if (i == 0)
            h = header_;
        std::memset(h.nextFile, 0, sizeof h.nextFile);
        if (i + 1 < ends.size()) {
            std::string next = base + std::to_string(i + 1) + ".spl";
            for (size_t c = 0; c < next.size() && c + 1 < kSpoolNameChars; ++c)
                h.nextFile[c] = static_cast<WCHAR>(next[c]);
        }
        size_t to = ends[i] < from ? from : ends[i];
        std::ofstream out(folder / (base + std::to_string(i) + ".spl"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(&h), kSpoolHeaderSize);
        out.write(reinterpret_cast<const char*>(payload_.data() + from),
                  static_cast<std::streamsize>(to - from));
        from = to;
    }
    return folder / (base + "0.spl");
}
