// Builds spooled pages in the format the job engine reads: one memory block, or a chain of spool files
// split where the caller chooses. Tests and the graphics-module stand-in share it with the reader.
#pragma once

#include "spool_format.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A page's records as they are added. A page holds its pictures' rows, tens of megabytes added a strip
// at a time: a block that large grows by remapping its pages, not by copying what is there. Room kept
// in front of the records lets a header go before them in the same block, so that the page can be
// handed over whole without copying it.
class PageBytes {
public:
    PageBytes() = default;
    explicit PageBytes(size_t front) : front_(front) {}
    PageBytes(const PageBytes& o) { *this = o; }
    PageBytes& operator=(const PageBytes& o);
    PageBytes(PageBytes&& o) noexcept;
    PageBytes& operator=(PageBytes&& o) noexcept;
    ~PageBytes();
    const uint8_t* data() const { return at_ ? at_ + front_ : nullptr; }
    size_t size() const { return size_; }
    size_t capacity() const { return allocated_ - front_ * (allocated_ != 0); }
    // The room in front of the records, followed by them; made when there are none yet.
    uint8_t* Front();
    // Throws std::bad_alloc when the memory is not there, as a vector does.
    void reserve(size_t bytes);
    void append(const void* bytes, size_t count);

private:
    void release();
    void grow(size_t total);

    uint8_t* at_ = nullptr; // the front room, then the records
    size_t front_ = 0, size_ = 0, allocated_ = 0;
};

class SpoolPageWriter {
public:
    SpoolPageWriter();
    // The header of the first file (later files carry only the chain).
    SpoolFileHeader& Header() { return header_; }
    // Appends one record as it stands (its length is the caller's).
    void Add(const void* record, size_t size);
    void Add(const std::vector<uint8_t>& record) { Add(record.data(), record.size()); }
    // Room for `more` bytes ahead of records added piecewise, without regrowing for each piece.
    void Reserve(size_t more);
    // Appends the 4-byte page attribute record that ends a page.
    void AddPageAttributes(uint8_t flags, uint8_t complexity);
    const PageBytes& Payload() const { return payload_; }

    // Header and payload in one block.
    std::vector<uint8_t> BuildMemory() const;
    // The same block in place: the header as it stands now is laid in front of the payload, which is not
    // copied. Valid until the next Add; MemorySize() bytes long.
    uint8_t* MemoryPage();
    size_t MemorySize() const { return kSpoolHeaderSize + payload_.size(); }
    // Writes the chain into a host folder: file i holds payload bytes [split[i-1], split[i]); names are
    // base + index + ".spl". Answers the host path of the first file.
    std::filesystem::path WriteChain(const std::filesystem::path& folder, const std::string& base,
                                     const std::vector<size_t>& splits) const;

private:
    SpoolFileHeader header_;
    PageBytes payload_;
};
