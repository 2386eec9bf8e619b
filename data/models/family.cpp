// The content that every model of the family shares: paper sizes (cut down to the model's print width),
// printable areas, media types, print modes, qualities, presets, option lists, defaults and the tables of
// the barcode settings dialog. Sizes are in 1/360 inch, source limits in 0.1 mm.
#include "model_data.h"

#include <algorithm>

namespace models {
namespace {

constexpr int inch(double v) {
    return static_cast<int>(v * 360 + 0.5);
}
constexpr int mm(double v) {
    return static_cast<int>(v * 360 / 25.4 + 0.5);
}

// Media forms: 0 die-cut label (gap), 1 die-cut label (black mark), 2 black-mark die-cut label (gap),
// 3 continuous label, 4 black-mark full-page label, 5 continuous paper, 6 continuous paper with black
// marks, 7 transparent die-cut label, 8 transparent full-page label.
// A paper's name is the string whose id is the paper id.
struct Paper {
    int id;
    int width, height;
    int form;
    int category;    // 0 label, 1 tag, 2 continuous, 3 sheet
    uint32_t class4; // the locale's default paper: metric or inch
};

using flags::kPaperClassInch;
using flags::kPaperClassMetric;

const Paper kPapers[] = {
    {256, 0, inch(6), 0, 0, 0},  // custom size, width of the model
    {2000, 0, inch(6), 5, 2, 0}, // user definition named by the output paper
    {1001, inch(4), inch(6), 0, 0, kPaperClassInch},
    {1002, inch(4), inch(4), 0, 0, 0},
    {1003, inch(4), inch(3), 0, 0, 0},
    {1004, inch(4), inch(2), 0, 0, 0},
    {1005, inch(3), inch(2), 0, 0, 0},
    {1006, inch(2), inch(1), 0, 0, 0},
    {1007, mm(100), mm(150), 0, 0, kPaperClassMetric},
    {1008, mm(50), mm(30), 0, 0, 0},
    {1009, inch(4), inch(6), 1, 0, 0},
    {1010, inch(2), inch(3.5), 4, 1, 0},
    {1011, inch(2), inch(3.5), 2, 1, 0},
    {1012, inch(1), inch(10), 0, 1, 0},
    {1013, inch(4), inch(6), 5, 2, 0},
    {1014, inch(4), inch(6), 3, 2, 0},
    {1015, inch(4), inch(6), 6, 2, 0},
    {1016, inch(4), inch(6), 8, 2, 0},
    {70, mm(105), mm(148), 5, 3, 0}, // A6
    {1017, inch(8), inch(5), 0, 0, 0},
    {1018, inch(8), inch(10), 0, 0, 0},
    {11, mm(148), mm(210), 5, 3, 0},   // A5
    {9, mm(210), mm(297), 5, 3, 0},    // A4
    {1, inch(8.5), inch(11), 5, 3, 0}, // Letter
};

// Media ids are the ones the media-settings file and the print ticket know: 2000 plain paper, 2001 plain
// label, 2002 matte paper, 2003 matte label, 2007 synthetic label, 2008 synthetic paper, 2011 wristband
// (2010 is the file's other wristband id and stays free), 2012 glossy label. Names are 1100 + position.
struct Media {
    int id;
    int digits360, digits720; // modes of the halftone tables; 0: none
    uint32_t flagsA, flagsB;
    int quality; // default quality value
    bool coated; // matte and glossy coatings take the photo correction
};

using namespace flags;

const Media kMedia[] = {
    {2000, 11, 0, kMediaDefaultKindSecond, 0, 2, false},                 // plain paper
    {2001, 15, 0, kMediaDefaultKindFirst, kMediaBDefault, 2, false},     // plain label
    {2002, 27, 30, 0, 0, 2, true},                                       // matte paper
    {2003, 27, 30, 0, 0, 3, true},                                       // matte label
    {2004, 40, 43, 0, 0, 3, true},                                       // high-gloss paper
    {2005, 21, 24, kMediaFilm, 0, 2, false},                             // white film
    {2006, 21, 24, kMediaFilm, 0, 2, false},                             // clear film
    {2007, 61, 64, kMediaSynthetic, 0, 2, false},                        // synthetic label (PET)
    {2008, 61, 64, kMediaSynthetic, 0, 2, false},                        // synthetic paper (PP)
    {2009, 27, 30, 0, 0, 2, true},                                       // matte tag
    {2011, 61, 64, kMediaSynthetic | kMediaNotSourceKind1, 0, 2, false}, // wristband
    {2012, 40, 43, 0, 0, 3, true},                                       // glossy label
    {2013, 40, 43, 0, 0, 2, true},                                       // glossy tag
};

Record entry8(int value, int text, int flags) {
    return std::move(Record(8).u16(0, value).u16(2, text).u16(4, flags));
}

uint32_t allSourcesMask(size_t sources) {
    uint32_t mask = 0;
    for (size_t s = 0; s < sources && s < 16; ++s)
        mask |= 3u << (2 * s);
    return mask;
}

void addPrintMode(ModelData& m, int id, int qualityIndex, int mediaId, int xRes, int yRes, uint32_t sources,
                  int qualityValue, uint32_t flags24) {
    // Every mode serves colour kinds 0 and 1.
    Record r(320);
    // Every mode prints variable-size dots, two bits a dot, the only kind the band writer's raster
    // modes hold; the pair at +44 is the print resolution the raster modes are chosen by.
    r.u16(0, id).u16(2, qualityIndex).u16(4, qualityIndex).u32(12, mediaId).u32(16, sources);
    r.u32(20, kModeVariableDots).u32(24, flags24);
    r.u16(40, xRes).u16(42, yRes).u16(44, xRes).u16(46, yRes);
    r.u16(48, kKindMask0 | kKindMask1).u16(50, id).u16(52, id).u16(54, id);
    // Colour-kind blocks: kind 1 (colour) at 56, kind 0 (monochrome) at 144, kind 2 at 232.
    // Each block's first word is the band writer's colour mode (1 the four inks, 0 black only); its
    // allowed halftoning methods are error-free dithering only (the setting's value 2).
    for (int block : {56, 144}) {
        r.u32(block, block == 56 ? kColourModeFourInks : kColourModeBlack);
        r.u16(block + 18, kHalftoneDitherAllowed);
        r.u16(block + 8, 1)
            .u16(block + 60, qualityValue)
            .u16(block + 64, 1)
            .u16(block + 66, 0)
            .u16(block + 68, 0);
        r.u16(block + 78, 0x3F);
    }
    r.u16(232 + 60, qualityValue);
    m.table(8).push_back(std::move(r));
}

Record printSetting(int preset, int qualityLevel, int modeId, int mediaId, int colorKind, int colorPreset,
                    int colorMode, uint32_t correction, uint32_t sources, uint32_t flags124, int kind) {
    Record r(144);
    r.u16(0, preset).u16(2, qualityLevel).u16(6, modeId).u32(8, mediaId).u16(12, colorKind);
    r.u16(14, kHalftoneDither);
    r.u16(16, colorPreset).u16(18, colorMode).u32(24, correction).u16(22, 220);
    r.u32(112, sources).u32(124, flags124).u16(140, kind);
    return r;
}

void addBarcodeTables(ModelData& m) {
    // 16: display filter (All, Barcodes, 2D Symbols).
    m.table(16) = {entry8(0, 0, 1), entry8(1, 1, 0), entry8(2, 2, 0)};
    // 17: symbology list: type, name index, default flag at +4, kind (0 linear, 1 2D) at +6, flags at +8
    // (2 offered). UPC-A is the default: the barcode dialog composes its test text before it takes the
    // defaults, from a record of type 0, so the text it opens with is the default symbology's own.
    const int types[][2] = {{0, 0},     {1, 1},     {2, 2},     {3, 3},     {4, 4},
                            {5, 5},     {6, 6},     {7, 7},     {8, 8},     {9, 10},
                            {10, 11},   {11, 12},   {12, 15},   {13, 14},   {14, 9},
                            {15, 13},   {257, 257}, {258, 258}, {259, 259}, {260, 260},
                            {261, 261}, {262, 262}, {263, 263}, {264, 264}, {265, 265}};
    for (const auto& t : types) {
        bool twoD = t[0] >= 257;
        int nameIndex = twoD ? 257 + (t[0] - 257) : t[1];
        m.table(17).push_back(std::move(
            Record(16).u16(0, t[0]).u16(2, nameIndex).u16(4, t[0] == 0 ? 1 : 0).u16(6, twoD).u16(8, 2)));
    }
    // 18: rotation; 19: HRI position; 20: HRI font; 21: PDF417 error correction; 22: QR model;
    // 23: QR error correction; 24: MaxiCode mode; 25: Aztec type; 26: DataMatrix size.
    for (int i = 0; i < 4; ++i)
        m.table(18).push_back(entry8(i, i, i == 0));
    // The HRI positions stand in the order of their placement kinds (none, above, below, both), as the
    // dialog uses an entry's index as its kind.
    for (int i = 0; i < 4; ++i)
        m.table(19).push_back(entry8(i, i, i == 2));
    for (int i = 0; i < 3; ++i)
        m.table(20).push_back(entry8(i, i, i == 0));
    for (int i = 0; i <= 8; ++i)
        m.table(21).push_back(entry8(i, i, i == 2));
    m.table(22) = {entry8(1, 0, 0), entry8(2, 1, 1)};
    const char qr[] = {'L', 'M', 'Q', 'H'};
    for (int i = 0; i < 4; ++i)
        m.table(23).push_back(entry8(i, qr[i] - 'A', i == 1));
    for (int mode = 2; mode <= 6; ++mode)
        m.table(24).push_back(entry8(mode, mode - 2, mode == 4));
    m.table(25) = {entry8(0, 0, 1), entry8(1, 1, 0)};
    const int squares[] = {10, 12, 14, 16, 18, 20, 22, 24, 26,  32,  36,  40,
                           44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};
    for (int i = 0; i < 24; ++i)
        m.table(26).push_back(entry8(squares[i], i, i == 1)); // 12 x 12 holds the ten-digit sample
    // 27: barcode defaults: flags (0x10 quiet zone), then module, bar height, adjust bar width, character
    // spacing x10, element ratio x10, PDF417 columns, rows, module width, module height, QR version,
    // QR module, Aztec layers flag, layers, correction flag, percentage, cell size, DataMatrix square
    // and rectangle flags, cell size, DataBar segments, DataBar module and two spare values.
    {
        Record r(56);
        r.u32(0, 0x10);
        const int values[24] = {3, 120, 0, 10, 25, 4, 0, 3, 6, 1, 4, 0, 4, 0, 23, 4, 1, 0, 4, 4, 3, 0, 0, 0};
        for (int i = 0; i < 24; ++i)
            r.u16(4 + 2 * i, values[i]);
        m.table(27).push_back(std::move(r));
    }
    // 28: symbol size settings of the three symbologies with size records (kinds 0, 257, 259), and
    // 29: the symbology id to record map.
    const int sized[] = {0, 257, 259};
    for (int i = 0; i < 3; ++i) {
        Record r(48);
        for (int b = 0; b < 9; ++b)
            r.u8(b, b + 1);
        for (int w = 0; w < 13; ++w)
            r.u16(10 + 2 * w, (i + 1) * 10 + w);
        r.u32(36, 360).u32(40, 720).u32(44, 100 + i);
        m.table(28).push_back(std::move(r));
        m.table(29).push_back(std::move(Record(8).u16(0, sized[i]).u16(2, i)));
    }
    // Every other symbology the model offers finds the record of its family: linear symbols the first,
    // MaxiCode the third, the other two-dimensional and stacked symbols the second.
    for (const auto& t : types)
        if (t[0] != 0 && t[0] != 257 && t[0] != 259)
            m.table(29).push_back(std::move(Record(8).u16(0, t[0]).u16(2, t[0] < 257 ? 0 : 1)));
    // 30: DataMatrix rectangle heights; 31: rectangle widths with the height they belong to at +4;
    // 32: device fonts of the HRI text.
    const int heights[] = {8, 12, 16};
    for (int i = 0; i < 3; ++i)
        m.table(30).push_back(entry8(heights[i], i, i == 0));
    // Each row count's first column count is its default; the texts are "18", "32", "26", "36", "48".
    const int rect[][3] = {{18, 8, 0}, {32, 8, 1}, {26, 12, 2}, {36, 12, 3}, {36, 16, 3}, {48, 16, 4}};
    for (int i = 0; i < 6; ++i)
        m.table(31).push_back(std::move(
            Record(16).u16(0, rect[i][0]).u16(2, rect[i][2]).u16(4, rect[i][1]).u16(6, i % 2 == 0)));
    m.table(32) = {entry8(0, 0, 1), entry8(1, 1, 0)};
}

} // namespace

uint32_t sourceUseBits(const ModelData& m, int width, int height) {
    const int w = tenthMm(width), h = tenthMm(height);
    uint32_t bits = 0;
    for (size_t s = 0; s < m.table(3).size() && s < 16; ++s) {
        const Record& src = m.table(3)[s];
        if (src.s32(60) <= w && w <= src.s32(56) && src.s32(68) <= h && h <= src.s32(64))
            bits |= 3u << (2 * s);
    }
    return bits;
}

std::vector<int> referencedStringIds(const ModelData& m) {
    std::vector<int> ids;
    for (const Record& p : m.table(1))
        ids.push_back(p.s16(0));
    for (const Record& s : m.table(3))
        ids.push_back(kSourceNameBase + s.s16(2));
    for (const Record& q : m.table(5)) {
        ids.push_back(kQualityNameBase + q.s16(0));
        ids.push_back(kQualityNameBase + q.s16(2));
    }
    for (const Record& t : m.table(6))
        ids.push_back(kMediaNameBase + t.s16(16));
    for (const Record& f : m.table(14))
        ids.push_back(kFormNameBase + f.w16(0));
    // The after-print handling, notification and media saving choices.
    const std::pair<int, int> lists[] = {{9, 9030}, {10, 9040}, {11, 9050}, {13, 9020}};
    for (const auto& [table, base] : lists)
        for (const Record& e : m.table(table))
            ids.push_back(base + e.w16(2));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

ModelData buildModel(const ModelTraits& t) {
    ModelData m;
    m.name = t.name;
    m.fileStem = t.fileStem;
    const uint32_t sources = allSourcesMask(t.sources.size());

    // Table 3 first: the paper sizes are offered by the sources they fit.
    for (const PaperSource& s : t.sources) {
        Record r(104);
        r.u16(0, s.id).u16(2, s.nameOffset).u32(8, s.flagsA).u32(12, s.flagsB);
        r.u32(32, s.maxWidth).u32(36, s.maxLength).u32(40, s.minWidth).u32(44, s.minLength);
        r.u32(48, s.lengthLimit)
            .u32(56, s.maxWidth)
            .u32(60, s.minWidth)
            .u32(64, s.maxLength)
            .u32(68, s.minLength);
        m.table(3).push_back(std::move(r));
    }
    // Table 1: paper sizes up to the print width that some source takes; the custom and user sizes take
    // the full width.
    for (const Paper& p : kPapers) {
        int width = p.width == 0 ? t.printWidth : p.width;
        const uint32_t use = sourceUseBits(m, width, p.height);
        if (width > t.printWidth || use == 0)
            continue;
        Record r(68);
        r.u16(0, p.id).u16(2, p.id).u16(4, p.class4).u16(6, width > p.height ? 1 : 0);
        r.u32(8, width).u32(12, p.height);
        r.u32(16, use).u32(20, p.class4 == kPaperClassInch ? kPaperDefaultSize : 0).u16(28, 0).u16(30, 1);
        r.u8(46, p.category).u16(48, p.form == 5 || p.form == 6 || p.form == 8 ? 2 : 0).u16(64, p.form);
        m.table(1).push_back(std::move(r));
    }
    // Table 2: 1.5 mm all round, borderless, and continuous media without top and bottom margins.
    m.table(2) = {std::move(Record(16).u32(0, 21).u32(4, 21).u32(8, 21).u32(12, 21)), Record(16),
                  std::move(Record(16).u32(0, 21).u32(8, 21))};
    m.table(4) = {std::move(Record(16).u16(0, 0).u16(2, 0).u32(4, 1)),
                  std::move(Record(16).u16(0, 1).u16(2, 1))};
    // Table 5: draft, normal, fine and photo ("Micro" dots) qualities.
    for (int q = 0; q < 4; ++q)
        m.table(5).push_back(std::move(Record(8).u16(0, q).u16(2, q + 4).u8(4, q + 1)));
    int nameIndex = 0;
    for (const Media& media : kMedia) {
        Record r(56);
        r.u32(0, media.id).u32(4, sources).u32(8, media.flagsA).u32(12, media.flagsB).u16(16, nameIndex++);
        r.u16(38, (1u << t.sources.size()) - 1).u16(40, 0).u8(44, media.quality).u8(45, media.quality);
        m.table(6).push_back(std::move(r));
        // Print modes: 360 x 360 normal, 720 x 360 fine and 720 x 720 photo where the media has them.
        const uint32_t photo = media.coated ? kModePhotoCorrection : 0;
        addPrintMode(m, 100 + media.digits360, 1, media.id, 360, 360, sources, 2, photo);
        if (media.id == 2000)
            addPrintMode(m, 115, 0, media.id, 360, 360, sources, 1, 0);
        if (media.digits720 != 0) {
            const uint32_t profile = (media.flagsA & kMediaFilm ? kModeMediaProfile : 0) | photo;
            addPrintMode(m, 100 + media.digits720, 2, media.id, 720, 360, sources, 3, profile);
            addPrintMode(m, 200 + media.digits720, 3, media.id, 720, 720, sources, 4, profile);
        }
    }
    // 7: symbol heights in dots: two-dimensional symbols, spare, composite symbols.
    m.table(7) = {std::move(Record(8).u16(0, 180).u16(2, 0).u16(4, 240))};
    m.table(9) = {entry8(0, 0, 1), entry8(1, 1, 0), entry8(2, 2, 0)};
    m.table(10) = {entry8(2000, 0, 1), entry8(2001, 1, 0)};
    // 11: notification codes 0 (none), 1 (at job end), 2 (at page end) over texts 9052, 9051, 9050.
    m.table(11) = {entry8(0, 2, 1), entry8(1, 1, 0), entry8(2, 0, 0)};
    // 12: the GS1 DataBar Expanded Stacked segments per row, 2 to 20; the defaults record's 4 flagged.
    m.table(12).clear();
    for (int segments = 2; segments <= 20; segments += 2)
        m.table(12).push_back(entry8(segments, segments / 2 - 1, segments == 4));
    m.table(13) = {entry8(0, 0, 1), entry8(1, 1, 0)};
    for (int form = 0; form <= 8; ++form)
        m.table(14).push_back(
            std::move(Record(16).u16(0, form).u16(2, form).u16(4, form == 0).u16(6, form <= 1)));
    {
        // Record 0: print position adjustment (0.1 mm: horizontal default, vertical maximum and minimum,
        // vertical default, horizontal maximum and minimum) and the log defaults: off, default folder, a
        // largest file of 1024 KB between 512 KB and 102400 KB (the values are bytes).
        Record r(44);
        r.u16(4, 0).u16(6, 30).u16(8, -30).u16(10, 0).u16(12, 30).u16(14, -30);
        r.u16(28, 0).u16(30, 1).u32(32, 1024 << 10).u32(36, 512 << 10).u32(40, 102400 << 10);
        m.table(15).push_back(std::move(r));
    }
    addBarcodeTables(m);

    // Print settings. Group A: a preset of every print mode of every media for each colour kind the
    // mode serves, preset id = quality index, the media's default quality in colour marked; group B: the
    // same presets with the alternate setting flag (ids from 8), so the preset scans over the first B
    // records see all of group A; group C: presets 6 (vivid colour) and 7 (monochrome).
    for (const Record& pm : m.table(8)) {
        const int mediaId = pm.s32(12), quality = pm.s16(4), modeId = pm.s16(0);
        const auto media = std::find_if(std::begin(kMedia), std::end(kMedia),
                                        [&](const Media& x) { return x.id == mediaId; });
        for (int kind : {1, 0}) {
            if ((pm.w16(48) & (kind == 1 ? kKindMask1 : kKindMask0)) == 0)
                continue;
            const int value = pm.w16(kind == 1 ? 56 + 60 : 144 + 60);
            const uint32_t first = kind == 1 && value == media->quality ? kSettingDefaultOfMedia : 0;
            const int preset = quality;
            m.groupA.push_back(printSetting(preset, quality + 1, modeId, mediaId, kind, 0, 0, 0, sources,
                                            first | kSettingPreferred, 0));
            Record alternate =
                printSetting(preset + 8, quality + 1, modeId, mediaId, kind, 0, 0, 0, sources, 0, 0);
            alternate.u32(116, kSettingAlternate);
            m.groupB.push_back(std::move(alternate));
        }
    }
    m.groupC.push_back(printSetting(6, 3, 143, 2012, 1, 6, 0, 10, sources, 0, 6));
    m.groupC.push_back(printSetting(7, 2, 111, 2000, 0, 0, 0, 0, sources, 0, 6));
    m.capacityD = 20;
    m.capacityE = 30;
    m.capacityF = 60;
    m.capacityG = 10;

    Record& h = m.dataHeader;
    h.u16(cfgfmt::kDhVersion, cfgfmt::kVersion);
    h.u32(cfgfmt::kDhModelFields, 0x0201BF1F);
    h.u32(cfgfmt::kDhFlagsA, t.flagsA).u32(cfgfmt::kDhFlagsB, t.flagsB).u32(cfgfmt::kDhFlagsC, t.flagsC);
    h.u32(cfgfmt::kDhFlagsD, t.flagsD).u32(cfgfmt::kDhInkCount, 4).u32(cfgfmt::kDhInkFlags, 0);
    h.u16(cfgfmt::kDhInkVariantCount, t.inkVariants.size());
    h.u16(cfgfmt::kDhWatermarkCapacity, 20).u16(116, 0).u16(118, 0).u32(cfgfmt::kDhOptionBits, 0x7);
    h.u8(128, 1).u8(129, 1).u8(130, 0).u8(132, 4).u16(134, 0).u8(138, 4);
    for (int k = 0; k < 10; ++k)
        h.u8(140 + k, kJobRecordVersions[k]);
    const uint8_t inkColours[4] = {1, 2, 3, 4}; // K, C, M, Y
    for (int i = 0; i < 4; ++i)
        h.u8(156 + i, inkColours[i]);
    h.u16(cfgfmt::kDhCurrentInkVariant, t.currentInkVariant)
        .u16(cfgfmt::kDhDefaultInkVariant, t.defaultInkVariant);
    h.u32(cfgfmt::kDhInkCodeMask, 0xF);
    h.u8(180, 1).u8(181, 1).u16(182, 1).u16(184, t.modelCode);
    for (const InkVariant& v : t.inkVariants) {
        Record r(cfgfmt::kInkVariantSize);
        for (int i = 0; i < 16; ++i)
            r.u8(8 + i, v.codes[i]);
        m.inkVariants.push_back(std::move(r));
    }
    if (!t.lfpLengths.empty()) {
        m.lfpBlock.u16(0, cfgfmt::kLfpBlockSize).u16(2, 0).u32(4, 1).u16(8, t.lfpLengths.size());
        for (size_t i = 0; i < t.lfpLengths.size(); ++i)
            m.lfpRecords.push_back(std::move(Record(16).u16(0, i).u16(2, 0).u32(4, t.lfpLengths[i])));
    }
    // Option table of the finishing dialog: none, and the rewinder with its two values.
    m.extRecords = {std::move(Record(16).u16(0, 0).u16(2, 0).u16(4, 0).u16(6, 0)),
                    std::move(Record(16).u16(0, 1).u16(2, 1).u16(4, 2).u16(6, 1))};
    return m;
}

} // namespace models
