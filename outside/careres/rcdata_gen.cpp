// Writes the resource script of one model's resource module and the files it names:
//   rcdata_gen --model VKR2200 --features models.txt --templates DIR --out DIR
// Feature switches come from the model's column of the feature table; each templates/NNNN.txt becomes
// the RT_RCDATA resource NNNN in little-endian 16-bit words; the operation icons are drawn here.
// A malformed line fails the run with its file and line, so the build fails with it.
#include "../../data/pictures/bmp_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const fs::path& file, int line, const std::string& what) {
    throw Failure(file.string() + ":" + std::to_string(line) + ": " + what);
}

// Operation names of the command templates; any other operation is written by number.
constexpr struct {
    const char* name;
    uint16_t code;
} kOperations[] = {
    {"end", 0},           {"enter-remote", 256}, {"exit-remote", 257},  {"reset-twice", 258},
    {"form-feed", 259},   {"exit-packet", 260},  {"job-start", 261},    {"time", 262},
    {"reset", 263},       {"line-feed", 264},    {"return", 265},       {"vi", 266},
    {"ld", 267},          {"nc", 268},           {"ch", 269},           {"repeat", 512},
    {"block-end", 513},   {"item-number", 514},  {"number", 515},       {"last-pass-cut", 516},
    {"items", 517},       {"next-item", 518},    {"sub-count", 519},    {"next-sub-item", 520},
    {"page-end", 521},    {"position-a", 522},   {"patch", 523},        {"job-header", 529},
    {"no-job-end", 530},  {"byte-command", 531}, {"raw-resource", 532}, {"position-b", 533},
    {"position-c", 534},
};

// Words of a line before its "#" comment.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

bool number(const std::string& w, uint16_t& out) {
    char* end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 0);
    if (w.empty() || *end || v < -32768 || v > 65535)
        return false;
    out = uint16_t(v);
    return true;
}

// A template: one entry a line, "operation flags parameter"; a table ("table" on its first line): rows
// of words, written as they stand. A first line "models M..." keeps it to those models' modules.
std::vector<uint16_t> readTemplate(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        throw Failure(file.string() + ": cannot read");
    std::vector<uint16_t> out;
    bool table = false, first = true;
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        const auto w = words(line);
        if (w.empty())
            continue;
        // "models M..." before the rest: the template belongs to those models' modules only.
        if (first && w[0] == "models")
            continue;
        if (first && w.size() == 1 && w[0] == "table") {
            table = true;
            first = false;
            continue;
        }
        first = false;
        if (table) {
            for (const auto& x : w) {
                uint16_t v;
                if (!number(x, v))
                    fail(file, lineNo, "not a 16-bit word: " + x);
                out.push_back(v);
            }
            continue;
        }
        if (w.size() != 3)
            fail(file, lineNo, "an entry is operation, flags and parameter");
        uint16_t code = 0, flags = 0, parameter = 0;
        bool named = false;
        for (const auto& op : kOperations)
            if (w[0] == op.name) {
                code = op.code;
                named = true;
            }
        if (!named && !number(w[0], code))
            fail(file, lineNo, "unknown operation " + w[0]);
        if (!number(w[1], flags))
            fail(file, lineNo, "flags are not a number: " + w[1]);
        if (!number(w[2], parameter))
            fail(file, lineNo, "parameter is not a number: " + w[2]);
        out.insert(out.end(), {code, flags, parameter});
    }
    if (table)
        return out;
    if (out.empty())
        fail(file, lineNo, "a template without entries");
    std::vector<uint16_t> withCount{uint16_t(out.size() / 3)};
    withCount.insert(withCount.end(), out.begin(), out.end());
    return withCount;
}

// Whether a template source belongs to the model: all of them unless its "models" line names others.
bool forModel(const fs::path& file, const std::string& model) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto w = words(line);
        if (w.empty())
            continue;
        return w[0] != "models" || std::find(w.begin() + 1, w.end(), model) != w.end();
    }
    return true;
}

void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw Failure(file.string() + ": cannot write");
}

// A 32-bit icon of one size: a rounded tile in the operation's colour with a pattern of bars that
// differs per id, so each operation's icon can be told apart.
std::vector<uint8_t> icon(int id, int size) {
    const uint32_t colours[] = {0x2F6FB5, 0xC0392B, 0x27AE60, 0x8E44AD, 0xD68910, 0x117A65, 0x5D6D7E, 0xB03A2E};
    const uint32_t colour = colours[id % 8];
    std::vector<uint8_t> bits, mask;
    const int maskStride = ((size + 31) / 32) * 4;
    for (int y = size - 1; y >= 0; --y) { // bottom row first
        std::vector<uint8_t> maskRow(size_t(maskStride), 0);
        for (int x = 0; x < size; ++x) {
            const int edge = size / 8;
            const bool corner = (x < edge || x >= size - edge) && (y < edge || y >= size - edge);
            const bool bar = ((x * 8 / size) + (id % 5)) % 3 == 0 && y > size / 4 && y < size * 3 / 4;
            const uint32_t c = bar ? 0xFFFFFF : colour;
            bits.insert(bits.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(corner ? 0 : 255)});
            if (corner)
                maskRow[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        mask.insert(mask.end(), maskRow.begin(), maskRow.end());
    }
    std::vector<uint8_t> image;
    pictures::infoHeader(image, size, size * 2, 32, uint32_t(bits.size() + mask.size()), 0);
    image.insert(image.end(), bits.begin(), bits.end());
    image.insert(image.end(), mask.begin(), mask.end());
    std::vector<uint8_t> out;
    pictures::put16(out, 0);
    pictures::put16(out, 1);
    pictures::put16(out, 1);
    out.insert(out.end(), {uint8_t(size), uint8_t(size), 0, 0});
    pictures::put16(out, 1);
    pictures::put16(out, 32);
    pictures::put32(out, uint32_t(image.size()));
    pictures::put32(out, 6 + 16);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

// The model's switches: id -> text, from the column of the model ("-" = absent).
std::map<int, std::string> features(const fs::path& file, const std::string& model) {
    std::ifstream in(file);
    if (!in)
        throw Failure(file.string() + ": cannot read");
    std::vector<std::string> models;
    std::map<int, std::string> out;
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        const auto w = words(line);
        if (w.empty())
            continue;
        if (w[0] == "id") {
            models.assign(w.begin() + 1, w.end());
            continue;
        }
        if (models.empty())
            fail(file, lineNo, "the models line (id MODEL...) comes first");
        if (w.size() != models.size() + 1)
            fail(file, lineNo, "one value per model");
        uint16_t id;
        if (!number(w[0], id))
            fail(file, lineNo, "not a string id: " + w[0]);
        for (size_t k = 0; k < models.size(); ++k)
            if (models[k] == model && w[k + 1] != "-")
                out[id] = w[k + 1];
    }
    bool known = false;
    for (const auto& m : models)
        known |= m == model;
    if (!known)
        throw Failure(file.string() + ": no column for " + model);
    return out;
}

// The icons: the operation icons 1000-1015, 1006 the dialogs' big one.
constexpr int kFirstIcon = 1000, kLastIcon = 1015, kBigIcon = 1006;
constexpr int kFirstFrame = 6510, kFrames = 4;

// Byte lists: exit packet mode, job start, job end (count, then the bytes).
constexpr const char* kByteLists[][2] = {
    {"4300", "1B, 00, 00, 00, 1B, 01, 40, 4F, 4A, 4C, 20, 31, 32, 38, 34, 2E, 34, 0A, 40, 4F, 4A, 4C, 20, 20, 20, 20, 20, 0A"},
    {"4301", "08, 4A, 53, 04, 00, 00, 00, 00, 00"},
    {"4302", "1A, 1B, 40, 1B, 40, 1B, 28, 52, 08, 00, 00, 52, 45, 4D, 4F, 54, 45, 31, 4A, 45, 01, 00, 00, 1B, 00, 00, 00"},
    // The maintenance commands the templates send as string commands: the second nozzle check pattern,
    // roller cleaning, cutter cleaning, the automatic AID check and the print start check patterns 0-4.
    {"10553", "06, 4E, 43, 02, 00, 00, 01"},
    {"10550", "06, 52, 43, 02, 00, 00, 00"},
    {"10551", "06, 43, 54, 02, 00, 00, 00"},
    {"10552", "06, 41, 49, 02, 00, 00, 00"},
    {"10590", "06, 50, 53, 02, 00, 00, 00"},
    {"10591", "06, 50, 53, 02, 00, 00, 01"},
    {"10592", "06, 50, 53, 02, 00, 00, 02"},
    {"10593", "06, 50, 53, 02, 00, 00, 03"},
    {"10594", "06, 50, 53, 02, 00, 00, 04"},
    // The setting writes "tp" 00 9E 7B item value, byte list 10600 + item; the templates put the value
    // byte at position 8 (and the high byte of the 16-bit items 32 and 42 at 9).
    {"10600", "09, 74, 70, 05, 00, 00, 9E, 7B, 00, 00"},
    {"10601", "09, 74, 70, 05, 00, 00, 9E, 7B, 01, 00"},
    {"10610", "09, 74, 70, 05, 00, 00, 9E, 7B, 0A, 00"},
    {"10611", "09, 74, 70, 05, 00, 00, 9E, 7B, 0B, 00"},
    {"10612", "09, 74, 70, 05, 00, 00, 9E, 7B, 0C, 00"},
    {"10613", "09, 74, 70, 05, 00, 00, 9E, 7B, 0D, 00"},
    {"10614", "09, 74, 70, 05, 00, 00, 9E, 7B, 0E, 00"},
    {"10632", "0A, 74, 70, 06, 00, 00, 9E, 7B, 20, 00, 00"},
    {"10633", "09, 74, 70, 05, 00, 00, 9E, 7B, 21, 00"},
    {"10634", "09, 74, 70, 05, 00, 00, 9E, 7B, 22, 00"},
    {"10635", "09, 74, 70, 05, 00, 00, 9E, 7B, 23, 00"},
    {"10636", "09, 74, 70, 05, 00, 00, 9E, 7B, 24, 00"},
    {"10637", "09, 74, 70, 05, 00, 00, 9E, 7B, 25, 00"},
    {"10638", "09, 74, 70, 05, 00, 00, 9E, 7B, 26, 00"},
    {"10639", "09, 74, 70, 05, 00, 00, 9E, 7B, 27, 00"},
    {"10640", "09, 74, 70, 05, 00, 00, 9E, 7B, 28, 00"},
    {"10641", "09, 74, 70, 05, 00, 00, 9E, 7B, 29, 00"},
    {"10642", "0A, 74, 70, 06, 00, 00, 9E, 7B, 2A, 00, 00"},
    {"10643", "09, 74, 70, 05, 00, 00, 9E, 7B, 2B, 00"},
    // Parameter strings: field n is the printer's value of the dialog's selection n.
    // print start position 0: the numbers 1 to 13
    {"10530", "01, 02, 03, 04, 05, 06, 07, 08, 09, 0A, 0B, 0C, 0D"},
    // print start position 1: the numbers 1 to 13
    {"10531", "01, 02, 03, 04, 05, 06, 07, 08, 09, 0A, 0B, 0C, 0D"},
    // print start position 2: the numbers 1 to 13
    {"10532", "01, 02, 03, 04, 05, 06, 07, 08, 09, 0A, 0B, 0C, 0D"},
    // print start position 3: the numbers 1 to 7
    {"10533", "01, 02, 03, 04, 05, 06, 07"},
    // print start position 4: the numbers 1 to 7
    {"10534", "01, 02, 03, 04, 05, 06, 07"},
    // paper feed: 800 feeds to the cutter (2), 801 to the tear-off edge (1), 802 not at all (0)
    {"10535", "02, 01, 00"},
    // ink low warning: on (FF FF) or off
    {"10536", "FF, 00"},
    // maintenance tank warning: on or off
    {"10537", "01, 00"},
    // paper end warnings: on or off
    {"10538", "01, 00"},
    // paper detection: the radios 800-803 stand for the modes 0, 3, 1 and 2
    {"10540", "00, 03, 01, 02"},
    // cutter position of the internal roll: entry i is (i - 14) x 4 positions
    {"10541", "C8, CC, D0, D4, D8, DC, E0, E4, E8, EC, F0, F4, F8, FC, 00, 04, 08, 0C, 10, 14, 18, 1C, 20, 24, 28, 2C, 30, 34, 38"},
    // cutter position of the tear-off roll
    {"10542", "C8, CC, D0, D4, D8, DC, E0, E4, E8, EC, F0, F4, F8, FC, 00, 04, 08, 0C, 10, 14, 18, 1C, 20, 24, 28, 2C, 30, 34, 38"},
    // pause button: enabled or disabled
    {"10555", "01, 00"},
    // feed and cut buttons: enabled or disabled
    {"10556", "01, 00"},
    // The cartridge codes whose origin the cleaning's status check asks after (count, then the codes).
    {"5012", "04, 01, 03, 04, 05"},
    // Gap adjustment: the adjustment writes "DD" of codes 10 and 11, the keep command "SV", the pattern "GP".
    {"10557", "09, 44, 44, 05, 00, 00, 10, 01, 00, 00"},
    {"10558", "09, 44, 44, 05, 00, 00, 11, 01, 00, 00"},
    {"10559", "04, 53, 56, 00, 00"},
    {"10560", "06, 47, 50, 02, 00, 00, 00"},
    // gap adjustment values: the label gap 1 to 9, the print position 1 to 5, the paper feed -2 to 2
    {"1860", "01, 02, 03, 04, 05, 06, 07, 08, 09"},
    {"1861", "01, 02, 03, 04, 05"},
    {"1862", "FE, FF, 00, 01, 02"},
    // AID setting: codes 0 to 3 are the printer values 1, 2, 4 and 3; codes 4 and 5 the values 5 and 6
    {"10539", "01, 02, 04, 03"},
    {"10545", "05, 06"},
    // sleep time: 3 to 15 minutes
    {"10573", "03, 04, 05, 06, 07, 08, 09, 0A, 0B, 0C, 0D, 0E, 0F"},
    // Print head alignment: the patterns "BP" 00 pattern block (block 0: all of them), the values "BV" 00
    // pattern block value, the closings "BS" 00 pattern (pattern 0: the whole alignment).
    {"10700", "07, 42, 50, 03, 00, 00, 01, 00"},
    {"10701", "07, 42, 50, 03, 00, 00, 02, 00"},
    {"10702", "07, 42, 50, 03, 00, 00, 03, 01"},
    {"10703", "07, 42, 50, 03, 00, 00, 03, 02"},
    {"10705", "08, 42, 56, 04, 00, 00, 01, 00, 00"},
    {"10706", "08, 42, 56, 04, 00, 00, 02, 00, 00"},
    {"10707", "08, 42, 56, 04, 00, 00, 03, 00, 00"},
    {"10710", "06, 42, 53, 02, 00, 00, 01"},
    {"10711", "06, 42, 53, 02, 00, 00, 02"},
    {"10712", "06, 42, 53, 02, 00, 00, 03"},
    {"10713", "06, 42, 53, 02, 00, 00, 00"},
    // The automatic runs: the checks "AS" 00 type (1 start, 2 nozzles, 3 alignment), the automatic
    // alignment's patterns "AP" 00 pattern, the ends "AE" 00 what, keep "AK", the check reset "AR", the
    // checks-ran flag "AO" 00 on, the strong cleaning "CH" 00 01.
    {"10730", "06, 41, 53, 02, 00, 00, 01"},
    {"10731", "06, 41, 53, 02, 00, 00, 02"},
    {"10732", "06, 41, 53, 02, 00, 00, 03"},
    {"10733", "06, 41, 50, 02, 00, 00, 01"},
    {"10734", "06, 41, 50, 02, 00, 00, 02"},
    {"10735", "06, 41, 50, 02, 00, 00, 03"},
    {"10736", "06, 41, 45, 02, 00, 00, 00"},
    {"10737", "06, 41, 45, 02, 00, 00, 01"},
    {"10738", "06, 41, 4B, 02, 00, 00, 00"},
    {"10739", "06, 41, 52, 02, 00, 00, 00"},
    {"10740", "06, 41, 4F, 02, 00, 00, 01"},
    {"10741", "06, 41, 4F, 02, 00, 00, 00"},
    {"10742", "06, 43, 48, 02, 00, 00, 01"},
    // Cutter alignment: the marks "CP" 00 step, the value "CV" 00 value.
    {"10715", "06, 43, 50, 02, 00, 00, 00"},
    {"10716", "06, 43, 56, 02, 00, 00, 00"},
};

void run(const std::string& model, const fs::path& featureFile, const fs::path& templates, const fs::path& out) {
    fs::create_directories(out);
    std::ostringstream rc;
    rc << "// Resource module of the " << model << ", written by rcdata_gen.\n"
       << "LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL\n\nSTRINGTABLE\nBEGIN\n";
    for (const auto& [id, text] : features(featureFile, model))
        rc << "    " << id << " \"" << text << "\"\n";
    for (const auto& list : kByteLists)
        rc << "    " << list[0] << " \"" << list[1] << "\"\n";
    rc << "END\n\n";
    for (int id = kFirstIcon; id <= kLastIcon; ++id) {
        const std::string name = "icon" + std::to_string(id) + ".ico";
        writeBytes(out / name, icon(id, id == kBigIcon ? 48 : 32));
        rc << id << " ICON \"" << name << "\"\n";
    }
    // The frames of the waiting animation: a dot walking round a 32 x 32 square, pure red (transparent)
    // around it.
    for (int frame = 0; frame < kFrames; ++frame) {
        const std::string name = "bitmap" + std::to_string(kFirstFrame + frame) + ".bmp";
        std::vector<uint8_t> bits;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const int cx = frame == 0 || frame == 3 ? 8 : 24, cy = frame < 2 ? 8 : 24;
                const bool dot = (x - cx) * (x - cx) + (y - cy) * (y - cy) < 36;
                bits.push_back(dot ? 0x40 : 0x00), bits.push_back(dot ? 0x40 : 0x00), bits.push_back(dot ? 0x40 : 0xFF);
            }
        writeBytes(out / name, pictures::bmpFile(32, 32, 24, {}, bits));
        rc << kFirstFrame + frame << " BITMAP \"" << name << "\"\n";
    }
    // The pictures of the setting dialogs: the paper detection modes 0-3 (10261-10264: labels with gaps,
    // continuous paper, black marks, label edges) and the cutter positions of the two paper paths
    // (6600, 6601: the paper with the cut line across it), pure red around what is drawn.
    auto picture = [&](int id, int w, int h, int kind) {
        const std::string name = "bitmap" + std::to_string(id) + ".bmp";
        std::vector<uint8_t> bits;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool paper = x >= w / 4 && x < w * 3 / 4;
                bool dark = false;
                if (kind == 0) dark = paper && y % 16 < 2;           // gaps
                if (kind == 2) dark = paper && y % 16 < 4 && x < w / 3; // black marks
                if (kind == 3) dark = paper && (x == w / 4 || x == w * 3 / 4 - 1); // edges
                if (kind >= 4) dark = paper && y == h / 2 + (kind - 4) * 4; // the cut line
                const uint8_t b = dark ? 0x20 : paper ? 0xF0 : 0x00, r = dark ? 0x20 : paper ? 0xF0 : 0xFF;
                bits.push_back(b), bits.push_back(b), bits.push_back(r);
            }
        writeBytes(out / name, pictures::bmpFile(w, h, 24, {}, bits));
        rc << id << " BITMAP \"" << name << "\"\n";
    };
    for (int mode = 0; mode < 4; ++mode)
        picture(10261 + mode, 80, 52, mode);
    picture(6600, 384, 140, 4);
    picture(6601, 384, 140, 5);
    // The nozzle check samples: the printed page (6500), a good check (6505) and a bad one with lines
    // missing (6506): per ink a staircase of short lines, one per nozzle, on white paper.
    auto nozzles = [&](int id, bool gaps) {
        const int w = 120, h = 64;
        const std::string name = "bitmap" + std::to_string(id) + ".bmp";
        static constexpr uint8_t kInks[4][3] = {{0x20, 0x1F, 0x23}, {0x8C, 0x00, 0xEC}, {0xF5, 0xCC, 0x30}, {0x00, 0xF2, 0xFF}};
        std::vector<uint8_t> bits;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int ink = y / 16, n = (x - 4) / 2, step = (y % 16) - 2;
                const bool line = x >= 4 && x < w - 4 && x % 2 == 0 && step >= (n % 5) * 2 && step < (n % 5) * 2 + 4 &&
                                  !(gaps && (n * 7 + ink * 3) % 23 == 0);
                const uint8_t* c = line ? kInks[ink] : nullptr;
                bits.push_back(c ? c[0] : 0xFF), bits.push_back(c ? c[1] : 0xFF), bits.push_back(c ? c[2] : 0xFF);
            }
        writeBytes(out / name, pictures::bmpFile(w, h, 24, {}, bits));
        rc << id << " BITMAP \"" << name << "\"\n";
    };
    // The alignment's sample (6610): a straight line pair beside two offset ones, as the printer prints
    // its candidates.
    {
        const int w = 96, h = 48;
        std::vector<uint8_t> bits;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool line = false;
                for (int pair = 0; pair < 3; ++pair) {
                    const int cx = 16 + pair * 32, shift = y < h / 2 ? 0 : (pair - 1) * 5;
                    line = line || ((x == cx + shift || x == cx + shift + 1) && y > 4 && y < h - 4 && y != h / 2);
                }
                bits.push_back(line ? 0x20 : 0xFF), bits.push_back(line ? 0x20 : 0xFF), bits.push_back(line ? 0x20 : 0xFF);
            }
        writeBytes(out / "bitmap6610.bmp", pictures::bmpFile(w, h, 24, {}, bits));
        rc << "6610 BITMAP \"bitmap6610.bmp\"\n";
    }
    nozzles(6500, false);
    nozzles(6505, false);
    nozzles(6506, true);
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(templates))
        if (e.path().extension() == ".txt")
            sources.push_back(e.path());
    std::sort(sources.begin(), sources.end());
    for (const auto& source : sources) {
        uint16_t id;
        if (!number(source.stem().string(), id) || id == 0)
            throw Failure(source.string() + ": a template's file is named by its resource id");
        std::vector<uint8_t> bytes;
        for (uint16_t w : readTemplate(source))
            pictures::put16(bytes, w);
        const std::string name = "rcdata" + std::to_string(id) + ".bin";
        writeBytes(out / name, bytes);
        if (forModel(source, model))
            rc << id << " RCDATA \"" << name << "\"\n";
    }
    rc << "\n1 VERSIONINFO\nFILEVERSION 1, 0, 0, 0\nPRODUCTVERSION 1, 0, 0, 0\nFILEFLAGSMASK 0x3F\nFILEFLAGS 0\n"
          "FILEOS 0x40004\nFILETYPE 2\nFILESUBTYPE 0\nBEGIN\n    BLOCK \"StringFileInfo\"\n    BEGIN\n"
          "        BLOCK \"000004B0\"\n        BEGIN\n"
          "            VALUE \"FileDescription\", \"Maintenance resources of the "
       << model << "\"\n            VALUE \"FileVersion\", \"1.00\"\n            VALUE \"OriginalFilename\", \"Careres"
       << model << ".dll\"\n        END\n    END\n    BLOCK \"VarFileInfo\"\n    BEGIN\n"
          "        VALUE \"Translation\", 0x0000, 0x04B0\n    END\nEND\n";
    std::ofstream script(out / "careres.rc");
    script << rc.str();
    if (!script)
        throw Failure((out / "careres.rc").string() + ": cannot write");
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2)
        args[argv[i]] = argv[i + 1];
    for (const char* need : {"--model", "--features", "--templates", "--out"})
        if (!args.count(need)) {
            std::fprintf(stderr, "usage: rcdata_gen --model MODEL --features FILE --templates DIR --out DIR\n");
            return 2;
        }
    try {
        run(args["--model"], args["--features"], args["--templates"], args["--out"]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rcdata_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
