// Printer data back into pages: block framing, job, page and remote commands, raster commands with their
// run-length packing, and the placement of every dot. Fed in pieces as the data arrives.
#pragma once

#include "model.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

enum class Framing { Auto, Framed, Unframed };

// One command seen, with its values as a JSON object.
struct Entry {
    uint64_t offset = 0;
    std::string name;
    std::string values; // JSON object text, "{}" when the command has none
};

struct Problem {
    uint64_t offset = 0;
    std::string kind; // "truncated", "malformed", "unknown", "garbage", "order", "raster", "framing", "page"
    std::string text;
};

struct Collision {
    std::string plane;
    int64_t x = 0, y = 0;
    int pass = 0;
    uint64_t offset = 0;
};

struct Plane {
    std::string name;
    int ink = -1;                           // index into the model's inks, -1 for an unknown code
    std::vector<std::vector<uint8_t>> rows; // [y][x] dot values 0-3, rows grown as dots arrive
    uint64_t dots[4] = {0, 0, 0, 0};        // by dot value
};

struct Page {
    int number = 0;
    uint64_t offset = 0;
    int pageUnit = 0, hUnit = 0, vUnit = 0; // per inch
    int64_t widthDots = 0, lengthDots = 0;  // on the dot grid: horizontal and vertical units
    bool refused = false;
    bool ejected = false; // 0C seen
    std::vector<Plane> planes;
    uint64_t outside = 0;
    uint64_t collisions = 0;
    std::vector<Collision> firstCollisions; // the first 16
    int copies = 1;
    std::vector<std::string> files; // written by the sink
};

class PageSink {
public:
    virtual ~PageSink() = default;
    // A finished page; its planes are released afterwards.
    virtual void page(Page& page) = 0;
};

struct Fillers {
    uint64_t xon = 0, zeros = 0, ojl = 0, pads = 0;
};

// A job that asks the printer to print its settings sheet ("AI" commands).
struct SettingsSheet {
    bool asked = false;
    std::vector<int> kinds; // in the order asked: 0 printer ID, 1-3 option information
    std::string time;       // the job's "TI" values (JSON), or "null"
};

struct JobSummary {
    std::string framing;
    bool complete = false;
    std::vector<Entry> commands;
    uint64_t commandsLeftOut = 0; // past the bound on listed commands
    std::vector<Problem> problems;
    std::vector<Page> pages; // without their planes
    int copies = 1;          // from DN
    Fillers fillers;
    uint64_t bytes = 0;
    std::vector<MaintenanceEntry> maintenance; // the maintenance commands, in their order
    std::string nozzleCheck;                   // the last nozzle check page's nozzles (JSON), or empty
    std::string alignment;                     // the last alignment page's straight candidates (JSON), or empty
    std::string text;                          // the job's first text line
    SettingsSheet sheet;
};

// Unpacks one packed line of exactly `bytes` output bytes from `in`. Returns false when `in` ends before
// the line is whole. `overshoot` is set when a code reaches past the line (its excess is dropped),
// `reserved` when the unused code 0x80 appears (read as a no-op; more than 128 of them end the line).
bool unpackLine(const uint8_t* in, size_t avail, size_t bytes, std::vector<uint8_t>& out, size_t& consumed,
                bool& overshoot, bool& reserved);

class Head;
struct AlignView;

class Decoder {
public:
    Decoder(const Model& model, Framing framing, PageSink* sink);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The printer's setting items, which the print start pattern (PS) reads; none: the first values.
    void settings(const std::map<int, int>* items);
    // The head whose clogs the nozzle check page (NC) shows; none: every nozzle prints.
    void head(const Head* h);
    // What the alignment pages (BP, CP) show; none: a printer without misalignment or kept values.
    void alignment(const AlignView* view);
    void feed(const uint8_t* data, size_t size);
    // End of the stream; `whole` is false when the connection was cut.
    void finish(bool whole);
    const JobSummary& summary() const;

private:
    struct Impl;
    Impl* impl_;
};

} // namespace sim
