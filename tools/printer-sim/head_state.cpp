#include "head_state.h"

#include "decoder.h"
#include "model.h"

#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool number(const std::string& s, int lo, int hi, int& out) {
    const std::string t = trimmed(s);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 6)
        return false;
    out = std::atoi(t.c_str());
    return out >= lo && out <= hi;
}

// INK[ROW] into the ink's name (or letter) and the row.
bool splitKey(const std::string& key, std::string& ink, int& row) {
    row = 0;
    ink = key;
    if (!ink.empty() && (ink.back() == '0' || ink.back() == '1')) {
        row = ink.back() - '0';
        ink.pop_back();
    }
    return !ink.empty() && ink.find_first_of("0123456789") == std::string::npos;
}

// Each "NOZZLE[:CLEANINGS]" of the list; false at the first that does not parse.
template <class Fn> bool eachClog(const std::string& value, Fn fn) {
    std::istringstream in(value);
    for (std::string part; std::getline(in, part, ',');) {
        if (trimmed(part).empty())
            continue;
        const size_t colon = part.find(':');
        int nozzle = 0, cleanings = 1;
        if (!number(part.substr(0, colon), 0, 4095, nozzle) ||
            (colon != std::string::npos && !number(part.substr(colon + 1), 1, 1000, cleanings)))
            return false;
        fn(nozzle, cleanings);
    }
    return true;
}

int inkIndex(const Model& model, const std::string& ink) {
    for (size_t i = 0; i < model.inks.size(); ++i)
        if (model.inks[i].name == ink || inkLetter(model.inks[i].name) == ink)
            return static_cast<int>(i);
    return -1;
}

int rowsOf(const Model& model, int ink) {
    int rows = 1;
    for (const auto& [code, target] : model.codes)
        if (target.ink == ink && target.row + 1 > rows)
            rows = target.row + 1;
    return rows;
}

std::string list(const std::vector<int>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

} // namespace

std::string inkLetter(const std::string& name) {
    if (name == "black")
        return "K";
    return name.empty() ? "?" : std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
}

bool checkNozzleLine(const std::string& key, const std::string& value, std::string& why) {
    std::string ink;
    int row = 0;
    if (!splitKey(key, ink, row)) {
        why = "bad nozzle key " + key + " (INK or INK0, INK1)";
        return false;
    }
    if (!eachClog(value, [](int, int) {})) {
        why = "bad nozzle list for " + key + " (NOZZLE[:CLEANINGS], ...)";
        return false;
    }
    return true;
}

bool parseNozzleLayout(const std::string& value, NozzleCheckLayout& l) {
    std::istringstream in(value);
    int* fields[] = {&l.left, &l.top, &l.pitch, &l.step, &l.line, &l.block};
    for (int* f : fields) {
        std::string word;
        if (!(in >> word) || !number(word, 0, 4096, *f))
            return false;
    }
    std::string rest;
    return !(in >> rest) && l.pitch > 0 && l.line > 0;
}

void Head::takeState(const std::map<std::string, std::string>& lines, const Model& model) {
    if (lines == taken_)
        return;
    taken_ = lines;
    clogs_.clear();
    for (const auto& [key, value] : lines) {
        std::string ink;
        int row = 0;
        if (!splitKey(key, ink, row))
            continue;
        const int i = inkIndex(model, ink);
        if (i < 0)
            continue;
        eachClog(value, [&](int nozzle, int cleanings) {
            if (nozzle < model.nozzlesPerRow)
                clogs_[{i, row, nozzle}] = cleanings;
        });
    }
}

void Head::clean(int strength) {
    const int reach = strength ? 3 : 1;
    for (auto it = clogs_.begin(); it != clogs_.end();)
        if ((it->second -= reach) <= 0)
            it = clogs_.erase(it);
        else
            ++it;
}

bool Head::clogged(int ink, int row, int nozzle) const { return clogs_.count({ink, row, nozzle}) != 0; }

std::string Head::json(const Model& model) const {
    std::map<std::string, std::vector<int>> byRow;
    for (const auto& [where, left] : clogs_) {
        const auto& [ink, row, nozzle] = where;
        byRow[inkLetter(model.inks[size_t(ink)].name) + std::to_string(row)].push_back(nozzle);
    }
    std::string s = "{";
    for (const auto& [key, nozzles] : byRow)
        s += (s.size() > 1 ? ", \"" : "\"") + key + "\": " + list(nozzles);
    return s + "}";
}

void nozzleCheckPage(const Model& model, const NozzleCheckLayout& layout, const Head* head, int pattern, Page& page,
                     std::string& summary) {
    const int scale = pattern == 1 ? 2 : 1;
    int blocks = 0;
    for (size_t i = 0; i < model.inks.size(); ++i)
        blocks += rowsOf(model, int(i));
    const int64_t width = int64_t(layout.left * 2 + layout.pitch * model.nozzlesPerRow) * scale;
    const int64_t length = int64_t(layout.top * 2 + layout.block * blocks) * scale;
    page.pageUnit = page.hUnit = page.vUnit = 360;
    page.widthDots = width, page.lengthDots = length;
    summary = "{\"pattern\": " + std::to_string(pattern) + ", \"nozzles-per-row\": " +
              std::to_string(model.nozzlesPerRow) + ", \"inks\": {";
    int block = 0;
    for (size_t i = 0; i < model.inks.size(); ++i) {
        page.planes.push_back({model.inks[i].name, static_cast<int>(i), {}, {}});
        Plane& plane = page.planes.back();
        plane.rows.assign(size_t(length), std::vector<uint8_t>(size_t(width), 0));
        summary += std::string(i ? ", " : "") + "\"" + inkLetter(model.inks[i].name) + "\": [";
        const int rows = rowsOf(model, int(i));
        for (int row = 0; row < rows; ++row, ++block) {
            std::vector<int> printed, missing;
            for (int n = 0; n < model.nozzlesPerRow; ++n) {
                if (head && head->clogged(int(i), row, n)) {
                    missing.push_back(n);
                    continue;
                }
                printed.push_back(n);
                const int64_t x0 = int64_t(layout.left + n * layout.pitch) * scale;
                const int64_t y0 = int64_t(layout.top + block * layout.block + (n % 10) * layout.step) * scale;
                for (int64_t y = y0; y < y0 + int64_t(layout.line) * scale && y < length; ++y)
                    for (int64_t x = x0; x < x0 + scale && x < width; ++x) {
                        plane.rows[size_t(y)][size_t(x)] = 3;
                        ++plane.dots[3];
                    }
            }
            summary += std::string(row ? ", " : "") + "{\"row\": " + std::to_string(row) + ", \"printed\": " +
                       list(printed) + ", \"missing\": " + list(missing) + "}";
        }
        summary += "]";
    }
    summary += "}}";
    page.ejected = true;
}

} // namespace sim
