// The print head as the printer keeps it: the clogged nozzles of each ink and row (the state file's
// [nozzles]), what a head cleaning clears of them, and the nozzle check page that shows them.
//
//   [nozzles]  INK[ROW] = NOZZLE[:CLEANINGS], ...   INK is the ink's letter (K, C, M, Y) or its name,
//              ROW 0 or 1 (none: 0); CLEANINGS is how many normal cleanings the clog takes (1)
//   e.g.       K = 12, 45:3
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace sim {

// Where the nozzle check page puts each nozzle's line (model file, [model] nozzle-check): block b =
// 2 x ink + row starts at (left, top + b x block); nozzle n's line is `line` dots down from
// (left + n x pitch, start + (n mod 10) x step). The second pattern doubles everything.
struct NozzleCheckLayout {
    int left = 40, top = 40, pitch = 2, step = 10, line = 8, block = 120;
};

struct Model;
struct Page;

// A state file's [nozzles] line; false with `why` when it does not parse.
bool checkNozzleLine(const std::string& key, const std::string& value, std::string& why);
// The model file's nozzle-check value: six numbers.
bool parseNozzleLayout(const std::string& value, NozzleCheckLayout& layout);

class Head {
public:
    // The state file's [nozzles] lines: whenever they change there, the head takes them as its clogs.
    void takeState(const std::map<std::string, std::string>& lines, const Model& model);
    // A cleaning of the given strength (0 normal, reaching one cleaning; 1 strong, reaching three).
    void clean(int strength);
    bool clogged(int ink, int row, int nozzle) const;
    // {"K0": [12, 45], ...}: the clogs left.
    std::string json(const Model& model) const;

private:
    std::map<std::tuple<int, int, int>, int> clogs_; // (ink, row, nozzle) -> cleanings still needed
    std::map<std::string, std::string> taken_;
};

// The ink's letter as the state file and the summaries name it.
std::string inkLetter(const std::string& inkName);
// The nozzle check page of pattern 0 (or 1, double size) for the head (none: every nozzle prints);
// the summary member lists per ink the nozzles that printed and those missing.
void nozzleCheckPage(const Model& model, const NozzleCheckLayout& layout, const Head* head, int pattern, Page& page,
                     std::string& summary);

} // namespace sim
