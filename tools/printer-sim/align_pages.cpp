#include "align_pages.h"

#include "model.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

constexpr GapPattern kGapPatterns[] = {{7, 9}, {3, 5}, {2, 5}}; // patterns 1, 2, 3

// A plane of the page's black ink (the first ink when the model has no black).
Plane& blackPlane(const Model& model, Page& page) {
    size_t black = 0;
    for (size_t i = 0; i < model.inks.size(); ++i) {
        page.planes.push_back({model.inks[i].name, static_cast<int>(i), {}, {}});
        if (model.inks[i].name == "black")
            black = i;
    }
    if (page.planes.empty())
        page.planes.push_back({"K", -1, {}, {}});
    for (Plane& p : page.planes)
        p.rows.assign(size_t(page.lengthDots), std::vector<uint8_t>(size_t(page.widthDots), 0));
    return page.planes[black < page.planes.size() ? black : 0];
}

struct Canvas {
    Plane& plane;
    int64_t width, length;
    void dot(int64_t x, int64_t y) {
        if (x >= 0 && y >= 0 && x < width && y < length && !plane.rows[size_t(y)][size_t(x)]) {
            plane.rows[size_t(y)][size_t(x)] = 3;
            ++plane.dots[3];
        }
    }
    void box(int64_t x0, int64_t y0, int64_t w, int64_t h) {
        for (int64_t y = y0; y < y0 + h; ++y)
            for (int64_t x = x0; x < x0 + w; ++x)
                dot(x, y);
    }
    // A number in 3 x 5 digits of 3-dot squares, its top left at (left, top).
    void numberAt(int n, int64_t left, int64_t top) {
        static constexpr uint8_t kFont[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                                 {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                                 {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
        const std::string digits = std::to_string(n);
        for (size_t k = 0; k < digits.size(); ++k)
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 3; ++c)
                    if (kFont[digits[k] - '0'][r] >> (2 - c) & 1)
                        box(left + int64_t(k) * 12 + c * 3, top + r * 3, 3, 3);
    }
};

int paramAt(const MaintenanceEntry& e, size_t i) { return i < e.parameters.size() ? e.parameters[i] : -1; }

} // namespace

bool stateNumber(const std::string& text, int low, int high, int& out) {
    std::string t = text;
    t.erase(0, t.find_first_not_of(" \t"));
    t.erase(t.find_last_not_of(" \t") + 1);
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (t.empty() || *end || v < low || v > high)
        return false;
    out = int(v);
    return true;
}

bool isAlignSection(const std::string& section) { return section == "alignment"; }

bool setAlignStateKey(AlignState& a, const std::string& section, const std::string& key, const std::string& value,
                      std::string& error) {
    (void)section;
    int id = 0;
    if (key.rfind("gap-", 0) == 0 && stateNumber(key.substr(4), 1, 255, id)) {
        std::vector<int> blocks;
        std::stringstream in(value);
        for (std::string part; std::getline(in, part, ',');) {
            int v;
            if (!stateNumber(part, -50, 50, v)) {
                error = "bad misalignment '" + part + "' for " + key + " (-50 to 50 a block)";
                return false;
            }
            blocks.push_back(v);
        }
        a.gap[id] = blocks;
        return true;
    }
    if (key.rfind("cutter-", 0) == 0 && stateNumber(key.substr(7), 0, 255, id)) {
        int v;
        if (!stateNumber(value, -50, 50, v)) {
            error = "bad misalignment '" + value + "' for " + key + " (-50 to 50)";
            return false;
        }
        a.cutter[id] = v;
        return true;
    }
    error = "unknown key " + key + " in [alignment] (gap-PATTERN, cutter-MEDIA)";
    return false;
}

const GapPattern* gapPattern(int pattern) {
    return pattern >= 1 && pattern <= int(std::size(kGapPatterns)) ? &kGapPatterns[pattern - 1] : nullptr;
}

void AlignKeep::apply(const std::vector<MaintenanceEntry>& entries) {
    for (const auto& e : entries) {
        if (e.name == "BV") {
            const GapPattern* g = gapPattern(paramAt(e, 1));
            const int block = paramAt(e, 2), value = paramAt(e, 3);
            if (g && block >= 1 && block <= g->blocks && value >= 1 && value <= g->candidates)
                gap_[{paramAt(e, 1), block}] += value - middleCandidate(g->candidates);
        } else if (e.name == "BS") {
            closed_.push_back(paramAt(e, 1));
        } else if (e.name == "CM") {
            media_ = std::max(0, paramAt(e, 1));
        } else if (e.name == "CV") {
            const int value = paramAt(e, 1);
            if (value >= 1 && value <= kCutterMarks)
                cutter_[media_] += value - middleCandidate(kCutterMarks);
        }
    }
}

int AlignKeep::gap(int pattern, int block) const {
    const auto it = gap_.find({pattern, block});
    return it == gap_.end() ? 0 : it->second;
}

int AlignKeep::cutter(int media) const {
    const auto it = cutter_.find(media);
    return it == cutter_.end() ? 0 : it->second;
}

std::string AlignKeep::json() const {
    std::string s = "{\"gap\": {";
    std::vector<int> patterns;
    for (const auto& [where, kept] : gap_)
        if (patterns.empty() || patterns.back() != where.first)
            patterns.push_back(where.first);
    for (size_t i = 0; i < patterns.size(); ++i) {
        s += std::string(i ? ", " : "") + "\"" + std::to_string(patterns[i]) + "\": [";
        const GapPattern* g = gapPattern(patterns[i]);
        for (int b = 1; g && b <= g->blocks; ++b)
            s += std::string(b > 1 ? ", " : "") + std::to_string(gap(patterns[i], b));
        s += "]";
    }
    s += "}, \"cutter\": {";
    bool first = true;
    for (const auto& [media, kept] : cutter_) {
        s += (first ? "\"" : ", \"") + std::to_string(media) + "\": " + std::to_string(kept);
        first = false;
    }
    s += "}, \"closed\": [";
    for (size_t i = 0; i < closed_.size(); ++i)
        s += (i ? ", " : "") + std::to_string(closed_[i]);
    return s + "]}";
}

int straightCandidate(const AlignView& view, int pattern, int block) {
    const GapPattern* g = gapPattern(pattern);
    if (!g)
        return 0;
    int misaligned = 0;
    if (view.state)
        if (auto it = view.state->gap.find(pattern); it != view.state->gap.end() && block >= 1 &&
                                                     size_t(block) <= it->second.size())
            misaligned = it->second[size_t(block - 1)];
    const int kept = view.kept ? view.kept->gap(pattern, block) : 0;
    const int straight = middleCandidate(g->candidates) + misaligned - kept;
    return straight >= 1 && straight <= g->candidates ? straight : 0;
}

bool gapPatternPage(const Model& model, const AlignView& view, int pattern, int block, Page& page,
                    std::string& summary) {
    const GapPattern* g = gapPattern(pattern);
    if (!g || block < 0 || block > g->blocks)
        return false;
    constexpr int64_t kPitch = 72, kBand = 100, kMargin = 40;
    page.pageUnit = page.hUnit = page.vUnit = 360;
    page.widthDots = kMargin * 2 + kPitch * g->candidates;
    const int first = block ? block : 1, last = block ? block : g->blocks;
    page.lengthDots = kMargin * 2 + kBand * (last - first + 1);
    Canvas canvas{blackPlane(model, page), page.widthDots, page.lengthDots};
    summary = "{\"pattern\": " + std::to_string(pattern) + ", \"candidates\": " + std::to_string(g->candidates) +
              ", \"blocks\": [";
    for (int b = first; b <= last; ++b) {
        const int straight = straightCandidate(view, pattern, b);
        const int64_t top = kMargin + kBand * (b - first);
        canvas.numberAt(b, 4, top + 22); // the block's number at the left
        for (int j = 1; j <= g->candidates; ++j) {
            const int64_t x = kMargin + kPitch * (j - 1) + kPitch / 2;
            // Without a straight candidate every pair is offset.
            const int64_t offset = straight ? int64_t(j - straight) * 3 : int64_t(j + g->candidates) * 3;
            canvas.box(x, top, 2, 30);
            canvas.box(x + offset, top + 32, 2, 30);
            canvas.numberAt(j, x - 4, top + 70);
        }
        summary += std::string(b > first ? ", " : "") + "{\"block\": " + std::to_string(b) +
                   ", \"straight\": " + std::to_string(straight) + "}";
    }
    summary += "]}";
    page.ejected = true;
    return true;
}

void cutterPatternPage(const Model& model, const AlignView& view, int media, int step, Page& page,
                       std::string& summary) {
    step = std::clamp(step, 4, 60);
    const int middle = middleCandidate(kCutterMarks);
    int misaligned = 0;
    if (view.state)
        if (auto it = view.state->cutter.find(media); it != view.state->cutter.end())
            misaligned = it->second;
    const int kept = view.kept ? view.kept->cutter(media) : 0;
    const int cutAt = middle + misaligned - kept;
    page.pageUnit = page.hUnit = page.vUnit = 360;
    page.widthDots = 400;
    page.lengthDots = 80 + int64_t(step) * (kCutterMarks + 1);
    Canvas canvas{blackPlane(model, page), page.widthDots, page.lengthDots};
    // Marks across the paper, numbered on the left; the cut is the paper's end, drawn as a wide bar.
    for (int j = 1; j <= kCutterMarks; ++j) {
        const int64_t y = 40 + int64_t(step) * j;
        canvas.box(60, y, 300, 1);
        canvas.numberAt(j, 8, y - 7);
        if (j == cutAt)
            canvas.box(40, y - 1, 340, 3);
    }
    summary = "{\"media\": " + std::to_string(media) + ", \"step\": " + std::to_string(step) + ", \"cut-at\": " +
              std::to_string(cutAt >= 1 && cutAt <= kCutterMarks ? cutAt : 0) + ", \"kept\": " + std::to_string(kept) +
              "}";
    page.ejected = true;
}

} // namespace sim
