// The records file of the spy raster stage (iracspy.cpp says its layout), read back: per job the
// records it was started with and the mode blocks it loaded, per page the calls in their order.
#pragma once

#include "irac_records.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace iracspy {

// Line i of lines has the number firstLine + i. A line that was not given keeps its empty place,
// so the numbering of those after it holds.
struct Draw {
    int32_t firstLine = 0;
    std::vector<std::vector<uint8_t>> lines; // planes x line bytes each; empty for a line not given
};
struct Page {
    int32_t xStart = 0;
    uint8_t codes[16] = {};
    std::vector<Draw> draws;
    bool ended = false;
};
struct Job {
    IracModeRecord mode{};
    IracSizeRecord size{};
    int16_t headSkew = 0;
    // The 16 offset bytes are in the file either way, so this flag alone tells whether
    // planeOffsets means anything.
    bool planeOffsetsGiven = false;
    int8_t planeOffsets[16] = {};
    uint64_t options = 0;
    // Keyed by the id in the 'B' record; a second block with the same id replaces the first.
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    std::vector<Page> pages;
    bool ended = false;
    // A plane count of zero or less gives 0 bytes; 4 planes of 90 bytes give 360.
    size_t lineBytes() const { return size_t(size.planes > 0 ? size.planes : 0) * size_t(size.lineBytes); }
    // Every given line of a page by its number.
    std::map<int32_t, std::vector<uint8_t>> lines(const Page& p) const {
        std::map<int32_t, std::vector<uint8_t>> all;
        for (const Draw& d : p.draws)
            for (size_t i = 0; i < d.lines.size(); ++i)
                if (!d.lines[i].empty())
                    all[d.firstLine + int32_t(i)] = d.lines[i];
        return all;
    }
};

// False for a file that is cut short or holds a record of another kind.
inline bool Read(const std::filesystem::path& file, std::vector<Job>& jobs) {
    std::ifstream in(file, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    // Copies n bytes and moves on, or returns false with the position unmoved. Fields land as raw
    // memory, so the file must have this build's record layout.
    auto take = [&](void* to, size_t n) {
        if (at + n > s.size())
            return false;
        std::memcpy(to, s.data() + at, n);
        at += n;
        return true;
    };
    while (at < s.size()) {
        const char kind = s[at++];
        // Jobs are appended and never cleared. Pass an empty vector, or the first records may
        // attach to a job that was there before.
        if (kind != 'J' && jobs.empty())
            return false;
        // Looked up anew for each record, because adding a job can move the vector's storage.
        Job* job = jobs.empty() ? nullptr : &jobs.back();
        switch (kind) {
        case 'J': {
            Job j;
            uint8_t given = 0;
            if (!take(&j.mode, sizeof j.mode) || !take(&j.size, sizeof j.size) || !take(&j.headSkew, 2) ||
                !take(&given, 1) || !take(j.planeOffsets, 16) || !take(&j.options, 8))
                return false;
            j.planeOffsetsGiven = given != 0;
            jobs.push_back(std::move(j));
            break;
        }
        case 'B': {
            uint32_t id = 0, n = 0;
            if (!take(&id, 4) || !take(&n, 4) || at + n > s.size())
                return false;
            job->blocks[id].assign(s.begin() + long(at), s.begin() + long(at + n));
            at += n;
            break;
        }
        case 'P': {
            Page p;
            if (!take(&p.xStart, 4) || !take(p.codes, 16))
                return false;
            job->pages.push_back(std::move(p));
            break;
        }
        case 'D': {
            Draw d;
            int16_t count = 0;
            if (job->pages.empty() || !take(&d.firstLine, 4) || !take(&count, 2) || count < 0 || count > 2)
                return false;
            for (int i = 0; i < count; ++i) {
                uint8_t given = 0;
                if (!take(&given, 1))
                    return false;
                // A line not given is its flag byte alone, with no data bytes behind it.
                std::vector<uint8_t> line(given ? job->lineBytes() : 0);
                if (!line.empty() && !take(line.data(), line.size()))
                    return false;
                d.lines.push_back(std::move(line));
            }
            job->pages.back().draws.push_back(std::move(d));
            break;
        }
        case 'E':
            if (job->pages.empty())
                return false;
            job->pages.back().ended = true;
            break;
        case 'X':
            job->ended = true;
            break;
        default:
            return false;
        }
    }
    // A file that stops exactly between two records also ends here; an ended flag still false
    // shows the page or job was not closed.
    return true;
}

} // namespace iracspy
