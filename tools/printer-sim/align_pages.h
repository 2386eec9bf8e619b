// The printer's alignment side: its own misalignment (the state file's [alignment]), what it keeps of
// the alignment commands, and the pattern pages the person reads the straight candidates from.
//
//   [alignment]  gap-P = V, V, ...   the misalignment of each block of gap pattern P (candidates)
//                cutter-M = V        the cutter's misalignment on media M (marks)
//
// A gap pattern page (BP 00 P B) prints, for each block of the pattern (or block B alone), numbered
// candidates of line pairs; the candidate whose offset cancels the block's misalignment less what the
// printer keeps for it is printed straight, every other one offset by 3 dots a candidate away. A value
// (BV 00 P B V) keeps V - middle for the block, so the next page prints the middle candidate straight.
// The cutter page (CM 00 M, then CP 00 STEP) prints numbered cut marks STEP dots apart, the cut at the
// mark the media's misalignment less its kept value names; CV 00 V keeps V - middle for that media.
#pragma once

#include "decoder.h"
#include "maintenance.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct AlignState {
    std::map<int, std::vector<int>> gap; // pattern -> misalignment per block
    std::map<int, int> cutter;           // media -> misalignment
};

// A whole number of a state file's value (blanks around it allowed) within low..high.
bool stateNumber(const std::string& text, int low, int high, int& out);

bool isAlignSection(const std::string& section);
// One key of [alignment]; false with `error` when it is bad.
bool setAlignStateKey(AlignState& a, const std::string& section, const std::string& key, const std::string& value,
                      std::string& error);

// The family's gap patterns: blocks and candidates a block; none for other numbers.
struct GapPattern {
    int blocks = 0, candidates = 0;
};
const GapPattern* gapPattern(int pattern);
inline constexpr int kCutterMarks = 9;
// The candidate in the middle, which a printer keeping the right values prints straight.
inline int middleCandidate(int candidates) { return (candidates + 1) / 2; }

// What the printer keeps of the alignment commands of its jobs.
class AlignKeep {
public:
    void apply(const std::vector<MaintenanceEntry>& entries);
    int gap(int pattern, int block) const;
    int cutter(int media) const;
    int media() const { return media_; }
    // {"gap": {"P": [kept per block]}, "cutter": {"M": kept}, "closed": [patterns]}
    std::string json() const;

private:
    std::map<std::pair<int, int>, int> gap_;
    std::map<int, int> cutter_;
    std::vector<int> closed_;
    int media_ = 0;
};

struct AlignView {
    const AlignState* state = nullptr;
    const AlignKeep* kept = nullptr;
};

// The block's straight candidate (1-based), 0 when none of the candidates is straight.
int straightCandidate(const AlignView& view, int pattern, int block);

// The pages; false for a pattern the printer does not have. The summary names the straight candidate
// of each block printed (or the mark the cut falls on).
bool gapPatternPage(const Model& model, const AlignView& view, int pattern, int block, Page& page,
                    std::string& summary);
void cutterPatternPage(const Model& model, const AlignView& view, int media, int step, Page& page,
                       std::string& summary);

} // namespace sim
