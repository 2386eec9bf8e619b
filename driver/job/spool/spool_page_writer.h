// Builds spooled pages in the format the job engine reads: one memory block, or a chain of spool files
// split where the caller chooses. Tests and the graphics-module stand-in share it with the reader.
#pragma once

#include "spool_format.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
    const std::vector<uint8_t>& Payload() const { return payload_; }

    // Header and payload in one block.
    std::vector<uint8_t> BuildMemory() const;
    // Writes the chain into a host folder: file i holds payload bytes [split[i-1], split[i]); names are
    // base + index + ".spl". Answers the host path of the first file.
    std::filesystem::path WriteChain(const std::filesystem::path& folder, const std::string& base,
                                     const std::vector<size_t>& splits) const;

private:
    SpoolFileHeader header_;
    std::vector<uint8_t> payload_;
};
