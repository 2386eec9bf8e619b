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
        front_ = o.front_;
        size_ = std::exchange(o.size_, 0);
        allocated_ = std::exchange(o.allocated_, 0);
    }
    return *this;
}

PageBytes& PageBytes::operator=(const PageBytes& o) {
    if (this != &o) {
        release();
        front_ = o.front_;
        size_ = 0;
        if (o.at_) {
            grow(o.front_ + o.size_);
            std::memcpy(at_, o.at_, o.front_ + o.size_);
        }
        size_ = o.size_;
    }
    return *this;
}

PageBytes::~PageBytes() {
    release();
}

void PageBytes::release() {
    if (allocated_ >= kMappedBytes)
        ::munmap(at_, allocated_);
    else
        std::free(at_);
    at_ = nullptr;
    allocated_ = 0;
}

void PageBytes::reserve(size_t bytes) {
    if (at_ && bytes <= capacity())
        return;
    grow(front_ + bytes);
}

uint8_t* PageBytes::Front() {
    if (!at_)
        grow(front_);
    return at_;
}

void PageBytes::grow(size_t total) {
    if (total == 0)
        total = 1; // an empty page still has a block to hand over
    if (total < kMappedBytes) {
        void* at = std::realloc(at_, total);
        if (!at)
            throw std::bad_alloc();
        at_ = static_cast<uint8_t*>(at);
        allocated_ = total;
        return;
    }
    const size_t size = mappedSize(total);
    void* at = MAP_FAILED;
    if (allocated_ >= kMappedBytes) {
        at = ::mremap(at_, allocated_, size, MREMAP_MAYMOVE);
    } else {
        at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED && at_)
            std::memcpy(at, at_, front_ + size_);
        if (at != MAP_FAILED)
            std::free(at_);
    }
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    // Large pages: a page of pictures is faulted in a few hundred times less often.
    ::madvise(at, size, MADV_HUGEPAGE);
    at_ = static_cast<uint8_t*>(at);
    allocated_ = size;
}

void PageBytes::append(const void* bytes, size_t count) {
    if (!count)
        return;
    if (capacity() - size_ < count || !at_)
        reserve(std::max(size_ + count, capacity() * 2));
    std::memcpy(at_ + front_ + size_, bytes, count);
    size_ += count;
}

SpoolPageWriter::SpoolPageWriter() : payload_(kSpoolHeaderSize) {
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

uint8_t* SpoolPageWriter::MemoryPage() {
    uint8_t* block = payload_.Front();
    std::memcpy(block, &header_, kSpoolHeaderSize);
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
