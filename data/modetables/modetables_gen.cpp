// Writes the type-2000, type-3000 and type-4000 resources of Modetables and the resource script that names them.
//   modetables_gen <output folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "modes.h"
#include "modeselect.h"
#include "printmodes_gen.h"
#include "screens.h"
#include "separation.h"

using namespace modetables;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes into a buffer that already has its final size, low byte first whatever the host's byte
// order. There is no bounds check, so the block builders must get their sizes right beforehand.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = v & 255;
    b[at + 1] = (v >> 8) & 255;
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 255;
}
// Copies the four letters without a terminator; the tag must have at least four characters.
void putTag(Bytes& b, size_t at, const char* tag) {
    std::memcpy(&b[at], tag, 4);
}

// Binary mode keeps the "\r\n" of the mode table from being translated again. A file that can't be
// opened puts the stream in a failed state, so the write does nothing and the result is false.
bool writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(f);
}

// ---- mode master table (resource 100) ----

const char* const kColumns[42] = {
    "CMM-ID",  "cLUT-ID",     "eCnv-ID",    "csMat-ID",   "srcProf-ID", "INK-ID",    "cSMB-ID",
    "mSMB-ID", "ubec_dither", "ubec_extbl", "ubec_vinfo", "ubec_tmp",   "HT-ID",     "Halftone",
    "media",   "H-RES",       "V-RES",      "DocType",    "subType",    "OUT_BIT",   "cDbG0",
    "cDbG255", "mDbg0",       "mDbg255",    "GRID",       "Micro",      "mw_type",   "MW_Mode",
    "Gamma",   "cSMB_Ex",     "mSMB_Ex",    "C_Duty",     "M_Duty",     "Y_Duty",    "K_Duty",
    "R_Duty",  "G_Duty",      "B_Duty",     "Mono_Duty",  "Total_Duty", "Make_Type", "Base_ID"};

// Every media name in kModeDigits also occurs here. modeTableText has the count 73 and the line
// breaks written into its loop, so a longer list needs changes there too.
const char* const kMedia[73] = {"PLAIN",
                                "FINE",
                                "SUPER",
                                "TRANS",
                                "G_FILM",
                                "G_PAPER",
                                "BACK_P",
                                "POSTCARD",
                                "CANVAS",
                                "SUPER_A3",
                                "CANVAS_ROLL",
                                "ULTRA_FINE",
                                "GP_THICK",
                                "GP2",
                                "IRON_PRINT",
                                "SF_POSTCARD",
                                "MAT_PAPER",
                                "SEMI_GLOSSY",
                                "RC_PAPER",
                                "DP_MAT_COM",
                                "DP_MAT_PUB",
                                "PROOF_PAPER",
                                "ART_MAT",
                                "MATTE_HW",
                                "MID_GLOSSY",
                                "P_MAT",
                                "FINE_ART",
                                "MC_PAPER",
                                "SYNTHETIC_PAPER",
                                "AD_SYNTHETIC_PAPER",
                                "PLAIN2",
                                "MC_BACK_P",
                                "VINYL",
                                "MEDIA1",
                                "MEDIA2",
                                "CD_R",
                                "MC_LUST_PAPER",
                                "MAT_BOARD",
                                "CLOTH",
                                "SMOOTH_FA",
                                "TEXTURE_FA",
                                "AD_VINYL",
                                "SCRIM_VINYL",
                                "TYVEC",
                                "PHOTO_GLOSS",
                                "PHOTO_SEMIGLOSS",
                                "NEW_SF",
                                "MEDIA3",
                                "MEDIA4",
                                "MEDIA5",
                                "MEDIA6",
                                "CLPP",
                                "OSF",
                                "OXP",
                                "TEN_A",
                                "MEISHI",
                                "ATENA_MEN",
                                "P_BOARD",
                                "RC_B",
                                "VELVET_FA",
                                "PLAT_P",
                                "S_RC",
                                "ULTRA_FA",
                                "GL_POSTCARD",
                                "DVD_R",
                                "RC_X",
                                "CAST",
                                "CHIRASHI",
                                "HOP_N",
                                "COP_N",
                                "HOP_B",
                                "COP_B",
                                "BROCHURE"};

// Every document type of kDocGroups occurs here as well; the count 18 is repeated in
// modeTableText.
const char* const kDocTypes[18] = {"PHOTO",     "R-COLORI",    "GRAPH",     "A-COLORI", "BASE",  "O-PHOTO",
                                   "O-RGB",     "ABWP",        "COPY",      "PROOF",    "DUMMY", "DUMMY",
                                   "BIZ-COLOR", "MULTI-BLACK", "CAD-COLOR", "CAD-LINE", "MACS",  "MB-LINE"};

std::string join(const std::vector<std::string>& fields) {
    std::string s;
    for (size_t i = 0; i < fields.size(); ++i)
        s += (i ? "\t" : "") + fields[i];
    return s;
}

// The fields must stay in the order of kColumns, 42 in all. The numbers for the mode, ink table,
// dither and "ubec_vinfo" lie 100 below the resource ids that main emits: mode 130 belongs to
// resource 230, ink table 230 to 330, dither 714 to 814 and 695 to 795.
std::string modeRow(int mode, const ModeDigits& m, const char* docType, int vRes) {
    DotGain dg = DotGainOf(m);
    int limit = InkLimitPercent(m.mediaClass);
    auto n = [](int v) { return std::to_string(v); };
    // Black-only output splits its dot sizes by the same ink table as colour ("mSMB-ID" = "cSMB-ID").
    std::vector<std::string> f = {
        n(mode), "-1", "-1", "-1", "-1", "-1", n(200 + m.digits), n(200 + m.digits), n(m.dither), "-1", "695", "-1", "200",
        "DB", m.media, n(m.hRes), n(vRes), docType, "0", "2",
        // The columns from here on are not read by Halftoner; they keep the planning values of the mode.
        n(dg.level0), n(dg.level255), n(dg.level0), n(dg.level255), "17", m.micro, "MW_STD", "MW_NORMAL",
        "220", "-1", "-1", "100", "100", "100", "100", "200", "200", "200", "100", n(limit), "GEN", n(mode)};
    return join(f);
}

// Builds the whole text in memory: header lines, column flags and names, the mode rows, then the
// lists of halftones, media, document types and areas. Six document groups with 12 modes, four of
// them doubled for 720 x 720, give 96 rows.
std::string modeTableText() {
    const std::string crlf = "\r\n";
    std::string t = "Ver100\tUpdate\t2012/10/26" + crlf + "//521" + crlf;
    std::vector<std::string> flags, names;
    for (int i = 0; i < 42; ++i) {
        // The first 20 columns, up to "OUT_BIT", carry "PJ"; the next six carry "J" and the rest
        // "P". Moving a column across index 20 or 26 changes its flag.
        flags.push_back(i < 20 ? "PJ" : (i < 26 ? "J" : "P"));
        names.push_back(kColumns[i]);
    }
    t += join(flags) + crlf + join(names) + crlf;
    for (const DocGroup& g : kDocGroups)
        for (const ModeDigits& m : kModeDigits) {
            t += modeRow(g.blocks + m.digits, m, g.docType, 360) + crlf;
            // The second row differs from the first only in V-RES, so both name the same parameter
            // block, ink table and screen.
            if (m.square)
                t += modeRow(g.blocks + m.digits, m, g.docType, 720) + crlf;
        }
    t += "//0123456789" + crlf;
    t += "NO-HT\tED\tDA\tDB" + crlf;
    // The media list is one logical line over eight physical lines.
    for (int i = 0; i < 73; ++i) {
        t += kMedia[i];
        // Every tenth name is followed by "@" to continue the line, seven times in all; the last
        // line holds the three names from index 70 on and ends without the mark.
        bool lineEnd = i % 10 == 9 && i < 70;
        t += lineEnd ? "\t@" + crlf : (i == 72 ? crlf : "\t");
    }
    std::vector<std::string> docs(kDocTypes, kDocTypes + 18);
    t += join(docs) + crlf + "PHOTO" + crlf;
    t += "//Area\tJP\tUS\tEU\tCN\tTW\tKR\tAP" + crlf;
    // Grid sizes per intent (not read).
    std::string grid = "//\tICC Grid Count";
    for (const char* size : {"\t17", "\t33", "\t17", "\t9", "\t17", "\t17", "\t33", "\t17", "\t9", "\t17"})
        grid += size;
    return t + grid + crlf;
}

// ---- halftone parameter blocks ----

constexpr int kNodes = 17;
// One code for each ink in the order cyan, magenta, yellow, black, the order in which the grid and
// the gray axis store their amounts.
constexpr uint8_t kInkCodes[4] = {1, 2, 3, 0};
// Gray levels from dark to light. The steps are 8 or 9 up to 233 and then shrink to 3, so the
// lightest grays are sampled most closely.
constexpr uint8_t kGrayNodes[32] = {0,   8,   17,  26,  35,  44,  53,  62,  71,  80,  89,
                                    98,  107, 116, 125, 134, 143, 152, 161, 170, 179, 188,
                                    197, 206, 215, 224, 233, 239, 244, 248, 252, 255};

// Gives 0, 15, 31, 47 and so on to 255: the first interval is 15 wide and the others 16. Node 0
// needs its own case, since the formula would give -1.
uint8_t nodePosition(int i) {
    return i == 0 ? 0 : (i == kNodes - 1 ? 255 : static_cast<uint8_t>(16 * i - 1));
}
uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// Each ink's direction along each axis: -1 falls as the axis lightens, +1 rises (under-colour removal
// gives way). Cyan falls along red and rises along green and blue, and so on; black falls along all.
constexpr int kDirection[4][3] = {{-1, 1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, -1, -1}};

// The grid of one ink limit, node by node (axis 0 slowest), four inks per node. Where the limit makes an
// ink turn back along an axis, the ink is lowered to the smallest value it has on the lighter side, which
// keeps every node inside the limit.
std::vector<double> separatedGrid(double limit) {
    const int n = kNodes;
    std::vector<double> g(size_t(n) * n * n * 4);
    // The last axis and then the ink vary fastest. The loop in paramBlock that copies the grid
    // relies on this, as it writes the vector out in storage order.
    auto at = [&](int i0, int i1, int i2, int c) -> double& {
        return g[((size_t(i0) * n + i1) * n + i2) * 4 + c];
    };
    for (int i0 = 0; i0 < n; ++i0)
        for (int i1 = 0; i1 < n; ++i1)
            for (int i2 = 0; i2 < n; ++i2) {
                Inks ink = Separate(nodePosition(i0) / 255.0, nodePosition(i1) / 255.0,
                                    nodePosition(i2) / 255.0, limit);
                at(i0, i1, i2, 0) = ink.c;
                at(i0, i1, i2, 1) = ink.m;
                at(i0, i1, i2, 2) = ink.y;
                at(i0, i1, i2, 3) = ink.k;
            }
    // One sweep per axis is enough: a running minimum along one axis leaves the order already
    // reached along another intact.
    for (int c = 0; c < 4; ++c)
        for (int axis = 0; axis < 3; ++axis) {
            const bool falls = kDirection[c][axis] < 0;
            for (int u = 0; u < n; ++u)
                for (int v = 0; v < n; ++v)
                    for (int s = 1; s < n; ++s) {
                        // A falling ink is swept from node 0 upwards and a rising one from node 16
                        // downwards, each node capped by the one just finished. Falling amounts
                        // 0.5, 0.3, 0.4 become 0.5, 0.3, 0.3. Sweeping the other way would compare
                        // with neighbours not yet corrected.
                        int k = falls ? s : n - 1 - s, from = falls ? k - 1 : k + 1;
                        int p[3], q[3];
                        p[axis] = k;
                        q[axis] = from;
                        // p and q differ only along the swept axis; u and v fix the other two, so
                        // each sweep follows one straight line of 17 nodes.
                        p[(axis + 1) % 3] = q[(axis + 1) % 3] = u;
                        p[(axis + 2) % 3] = q[(axis + 2) % 3] = v;
                        double& here = at(p[0], p[1], p[2], c);
                        here = std::min(here, at(q[0], q[1], q[2], c));
                    }
        }
    return g;
}

// Fixes all sizes first, then lays out the directory and sections in one pass, and finally fills
// each section through its recorded offset. The buffer starts zeroed, so bytes that aren't written
// below stay 0.
Bytes paramBlock(int mode, const ModeDigits& m) {
    // The two flags are never both true: the gray axis needs a nonzero group and the graphics
    // records need group 0. Blocks therefore have 8, 9 or 10 tags.
    const bool egry = HasGrayAxis(mode), graphics = HasGraphicsRecords(mode);
    const size_t cgrySize = 8 + kNodes * 4, gmcnSize = 6 + 256, mlutSize = 8 + 2 * kNodes;
    // The 8 belongs to the directory entry of "mlut" and the 16 to those of "cgry" and "gmcn". The
    // total is 19930 bytes for a plain block, 20246 with "egry" and 20284 with the graphics
    // records.
    const size_t size = (egry ? 20196 : 19880) + 8 + mlutSize + (graphics ? 16 + cgrySize + gmcnSize : 0);
    // Every block also carries "mlut", the black amounts of its gray nodes, for black-only output.
    const int tags = (egry ? 9 : 8) + (graphics ? 2 : 0);
    const double limit = InkLimitPercent(m.mediaClass) / 100.0;
    const DotGain dg = DotGainOf(m);
    Bytes b(size, 0);
    b[0] = 'O';
    b[1] = 'X';
    std::memcpy(&b[14], "355100", 6);
    put32(b, 20, tags);

    const size_t clutSize = 10 + 4 + 3 * kNodes + kNodes * kNodes * kNodes * 4;
    const size_t egrySize = 14 + 4 + 32 + 32 * 4 * 2;
    // Counts everything but "rstp" and "inkd": the 24-byte header, 8 bytes per directory entry,
    // the four 8-byte sections and the tables.
    const size_t fixed = 24 + 8 * tags + 4 * 8 + clutSize + mlutSize + (egry ? egrySize : 0) +
                         (graphics ? cgrySize + gmcnSize : 0);
    // "inkd" takes whatever is left of the total: 31 bytes, or 33 with "egry". It needs 14 for its
    // tag, limit and duties, so a section that grows without the total growing too would eat into
    // it and finally make this unsigned difference wrap.
    const size_t rstpSize = 20, inkdSize = size - fixed - rstpSize;
    // This order is the order of the directory and of the sections in the block. The fixed indexes
    // into offsets below depend on it, so a new tag in the middle shifts them all.
    const char* order[11] = {"rstp", "inkd", "cdbg", "mdbg", "gama", "encd", "egry",
                             "cgry", "gmcn", "mlut", "clut"};
    const size_t sizes[11] = {rstpSize,
                              inkdSize,
                              8,
                              8,
                              8,
                              8,
                              egry ? egrySize : 0,
                              graphics ? cgrySize : 0,
                              graphics ? gmcnSize : 0,
                              mlutSize,
                              clutSize};
    // The sections start right behind the directory, at byte 88 with 8 tags.
    size_t at = 24 + 8 * tags;
    size_t offsets[11] = {};
    int entry = 0;
    for (int i = 0; i < 11; ++i) {
        // An absent section gets no directory entry and its offset stays 0, which is the block
        // header. Code that fills an optional section must therefore test the same flag as its
        // size.
        if (sizes[i] == 0)
            continue;
        offsets[i] = at;
        putTag(b, 24 + 8 * entry, order[i]);
        // The offset counts from the start of the block and points at the section's own copy of
        // the tag, so the data begins 4 bytes further on.
        put32(b, 24 + 8 * entry + 4, static_cast<uint32_t>(at));
        putTag(b, at, order[i]);
        at += sizes[i];
        // Counts written entries separately from i, so the directory has no gaps; after the loop
        // it must equal the tag count stored at byte 20.
        ++entry;
    }
    // "rstp": raster steps of the mode; "inkd": total ink limit and per-ink duties, in percent.
    put16(b, offsets[0] + 4, m.hRes);
    put16(b, offsets[0] + 6, 360);
    put16(b, offsets[1] + 4, InkLimitPercent(m.mediaClass));
    for (int i = 0; i < 4; ++i)
        put16(b, offsets[1] + 6 + 2 * i, 100);
    // Colour and black-only output get the same dot-gain pair, as in the "cDbG" and "mDbg" columns
    // of modeRow.
    put16(b, offsets[2] + 4, dg.level0);
    put16(b, offsets[2] + 6, dg.level255);
    put16(b, offsets[3] + 4, dg.level0);
    put16(b, offsets[3] + 6, dg.level255);
    put16(b, offsets[4] + 4, 220);
    for (int i = 0; i < 4; ++i)
        b[offsets[5] + 4 + i] = 1;
    // Ink codes start at byte 14 of the section, the 32 gray levels at 18 and the amounts at 50.
    // Four 16-bit amounts for each level bring the section to 306 bytes, which is egrySize.
    if (egry) {
        size_t e = offsets[6];
        b[e + 5] = 4;
        b[e + 7] = 32;
        put16(b, e + 8, 220);
        b[e + 10] = 8;
        std::memcpy(&b[e + 14], kInkCodes, 4);
        std::memcpy(&b[e + 18], kGrayNodes, 32);
        for (int i = 0; i < 32; ++i) {
            double v = kGrayNodes[i] / 255.0;
            // Equal values on all three axes give the neutral gray. These amounts come straight
            // from Separate and don't pass through the sweeps of separatedGrid.
            Inks ink = Separate(v, v, v, limit);
            const double amounts[4] = {ink.c, ink.m, ink.y, ink.k};
            for (int c = 0; c < 4; ++c)
                put16(b, e + 50 + 2 * (i * 4 + c), toByte(amounts[c]));
        }
    }
    // Three axes, four inks and 17 nodes per axis come first. The ink codes follow at byte 14 - 4
    // = 10, the three position lists at 14 and the grid at 65; 65 + 17 * 17 * 17 * 4 gives
    // clutSize, 19717.
    size_t c = offsets[10];
    b[c + 4] = 3;
    b[c + 5] = 4;
    b[c + 7] = b[c + 8] = b[c + 9] = kNodes;
    std::memcpy(&b[c + 10], kInkCodes, 4);
    for (int axis = 0; axis < 3; ++axis)
        for (int i = 0; i < kNodes; ++i)
            b[c + 14 + axis * kNodes + i] = nodePosition(i);
    std::vector<double> grid = separatedGrid(limit);
    size_t g = c + 14 + 3 * kNodes;
    for (double v : grid)
        b[g++] = toByte(v);
    // Black alone on the grid's node positions: the amount follows the darkness of the gray.
    const size_t mlut = offsets[9];
    // The node count is followed by 17 positions and then 17 amounts. Node 0 is the darkest and
    // gets 255, node 1 at position 15 gets 240, and node 16 gets 0.
    b[mlut + 7] = kNodes;
    for (int i = 0; i < kNodes; ++i) {
        b[mlut + 8 + i] = nodePosition(i);
        b[mlut + 8 + kNodes + i] = toByte(1 - nodePosition(i) / 255.0);
    }
    if (graphics) {
        // "GRAPH" prints its greys in black alone (the gray rows replace the grid's gray diagonal); its
        // gray curve is the identity.
        const size_t rows = offsets[7] + 8;
        // Only the fourth byte of each row, black, is written; the other three inks keep the zero
        // from the buffer's start.
        for (int i = 0; i < kNodes; ++i)
            b[rows + 4 * i + 3] = toByte(1 - nodePosition(i) / 255.0);
        for (int v = 0; v < 256; ++v)
            b[offsets[8] + 6 + v] = static_cast<uint8_t>(v);
    }
    return b;
}

// ---- ink table blocks ----

constexpr size_t kInkBlockSize = 1578;
// Stands for full coverage by one dot size. Both screens put the same number in their headers.
constexpr int kAmountMax = 4080;

// Dot-size splitting: small dots build the highlights, medium dots take over, large dots fill the
// shadows; the dot-size-weighted ink rises in a straight line with the level.
Bytes inkBlock(const ModeDigits& m) {
    // The 720 modes use two dot sizes, the 360 modes three. The unused third size is 0, and its
    // amounts stay 0 at every level.
    const bool twoDots = m.hRes == 720;
    const int sizes[3] = {100, twoDots ? 239 : 220, twoDots ? 0 : 440};
    const DotGain dg = DotGainOf(m);
    Bytes b(kInkBlockSize, 0);
    put32(b, 0, kInkBlockSize);
    const uint8_t magic[4] = {0xFB, 0x69, 0xF7, 0xDC};
    std::memcpy(&b[4], magic, 4);
    put32(b, 8, 3);
    put16(b, 16, 3);
    put16(b, 18, 256);
    put16(b, 20, 16);
    b[22] = 4;
    put16(b, 24, 0);
    // Phase ends: small dots up to 60 % coverage, then medium up to 85 % (100 % when it is the largest),
    // then large dots to full coverage.
    const double smallEnd = 0.60, mediumEnd = twoDots ? 1.0 : 0.85;
    // The dot-size-weighted ink at the end of each phase: 60, 187 and 440 with three sizes, 60,
    // 239 and 239 with two.
    const double w1 = smallEnd * sizes[0], w2 = mediumEnd * sizes[1], w3 = twoDots ? w2 : 1.0 * sizes[2];
    for (int level = 0; level < 256; ++level) {
        // Level 64 of a three-size mode gives w = 110.43, in the second phase with t = 0.397.
        // Small dots cover 0.362 and medium dots 0.338, stored as 1476 and 1377, and 100 * 0.362 +
        // 220 * 0.338 leads back to w.
        double w = w3 * level / 255.0;
        double a[3] = {0, 0, 0};
        if (w <= w1) {
            a[0] = w / sizes[0];
        } else if (w <= w2) {
            double t = (w - w1) / (w2 - w1);
            a[0] = (1 - t) * smallEnd;
            a[1] = t * mediumEnd;
        } else {
            // With two dot sizes w never exceeds w2, so this branch isn't entered and its zero
            // divisor w3 - w2 doesn't matter.
            double t = (w - w2) / (w3 - w2);
            a[1] = (1 - t) * mediumEnd;
            a[2] = t;
        }
        for (int d = 0; d < 3; ++d)
            put16(b, 32 + 2 * (level * 3 + d), static_cast<uint32_t>(std::lround(a[d] * kAmountMax)));
    }
    // The table of 256 levels with three 16-bit amounts ends at 1568. The dot-gain pair and three
    // sizes add 10 bytes, which makes kInkBlockSize.
    size_t tail = 32 + 256 * 3 * 2;
    put16(b, tail, dg.level0);
    put16(b, tail + 2, dg.level255);
    for (int d = 0; d < 3; ++d)
        put16(b, tail + 4 + 2 * d, sizes[d]);
    return b;
}

// ---- screen information (resource 795): phases of eight planes in eighths of the matrix ----

Bytes screenInfo() {
    // The pairs are all different, so no two planes get the same phase. bitPackedScreen holds the
    // same list, and the two should be changed together.
    const uint8_t eighths[8][2] = {{0, 0}, {4, 1}, {6, 3}, {5, 5}, {5, 2}, {1, 4}, {3, 6}, {2, 7}};
    Bytes b(68, 0);
    put32(b, 0, 68);
    const uint8_t magic[4] = {0xE7, 0xCB, 0x0D, 0xFF};
    std::memcpy(&b[4], magic, 4);
    put32(b, 8, 1);
    put32(b, 12, 20);
    put32(b, 16, 8);
    for (int i = 0; i < 8; ++i) {
        // Each six-byte entry holds two fractions, numerator then denominator 8, each followed by
        // a zero byte. Eight entries from byte 20 fill the block up to 68.
        uint8_t* e = &b[20 + 6 * i];
        e[0] = eighths[i][0];
        e[1] = 8;
        e[2] = 0;
        e[3] = eighths[i][1];
        e[4] = 8;
        e[5] = 0;
    }
    return b;
}

// ---- screens: blue-noise threshold matrices ----

constexpr uint32_t kScreenSeed720 = 0x0B1E7720u, kScreenSeed360 = 0x0B1E7360u;

// Resource 814: cell-ordered, layout 2, 512 x 256 in cells of 4 x 2, y shift 2. Within a cell the
// thresholds are stored rising, and the position nibble of stored entry k names the stored entry that
// holds raster position k of the cell.
Bytes cellOrderedScreen() {
    const int w = 512, h = 256, cw = 4, ch = 2;
    // The thresholds come row by row, w to a row, as the index in the cell loop assumes. Together
    // with the 72-byte header they take 262216 bytes.
    std::vector<uint16_t> t = ThresholdsOf(VoidAndClusterRanks(w, h, kScreenSeed720));
    Bytes b(72 + size_t(w) * h * 2, 0);
    put32(b, 0, static_cast<uint32_t>(b.size()));
    const uint8_t magic[4] = {0xE7, 0xCB, 0x0D, 0x1E};
    std::memcpy(&b[4], magic, 4);
    put32(b, 8, 2);
    put32(b, 12, 72);
    put32(b, 16, cw * ch);
    put32(b, 20, cw);
    put32(b, 24, ch);
    put32(b, 28, w * h / (cw * ch));
    put32(b, 32, w);
    put32(b, 36, h);
    put32(b, 40, 4080);
    put32(b, 44, 2);
    put32(b, 48, 1);
    put32(b, 52, 0);
    put32(b, 56, 2);
    size_t at = 72;
    for (int cy = 0; cy < h / ch; ++cy)
        for (int cx = 0; cx < w / cw; ++cx) {
            int order[8];
            uint16_t v[8];
            for (int k = 0; k < 8; ++k) {
                // k runs through the cell in raster order: k / 4 is the row and k % 4 the column.
                v[k] = t[size_t(cy * ch + k / cw) * w + cx * cw + k % cw];
                order[k] = k;
            }
            // The sort is stable, so equal thresholds keep their raster order and the result is
            // the same with any standard library.
            std::stable_sort(order, order + 8, [&](int a, int c) { return v[a] < v[c]; });
            // The inverse of order. If raster position 5 has the lowest threshold, order[0] is 5
            // and storedOf[5] is 0.
            int storedOf[8];
            for (int s = 0; s < 8; ++s)
                storedOf[order[s]] = s;
            for (int s = 0; s < 8; ++s) {
                // Two unrelated things share the word: the low 12 bits hold the threshold of
                // stored entry s, and the top nibble tells where raster position s went. A
                // threshold of 4096 or more would spill into the nibble.
                put16(b, at, v[order[s]] | (storedOf[s] << 12));
                at += 2;
            }
        }
    return b;
}

// Resource 817: bit-packed, kind 2, 512 x 512, 16-bit entries, y shift 4, phases in the header for 4 to 8
// planes at eighths of the matrix, so that no two planes share a dot position.
Bytes bitPackedScreen() {
    const int w = 512, h = 512;
    std::vector<uint16_t> t = ThresholdsOf(VoidAndClusterRanks(w, h, kScreenSeed360));
    Bytes b(256 + size_t(w) * h * 2, 0);
    put32(b, 0, static_cast<uint32_t>(b.size()));
    const uint8_t magic[4] = {0xCF, 0xF9, 0x2E, 0x47};
    std::memcpy(&b[4], magic, 4);
    b[8] = 1;
    b[9] = 2;
    put16(b, 10, 256);
    put16(b, 12, w);
    put16(b, 14, h);
    put16(b, 16, 4080);
    b[22] = 2;
    b[23] = 0;
    b[24] = 4;
    b[25] = 0;
    b[26] = 25;
    b[27] = 0;
    const uint8_t eighths[8][2] = {{0, 0}, {4, 1}, {6, 3}, {5, 5}, {5, 2}, {1, 4}, {3, 6}, {2, 7}};
    // Each plane takes 4 bytes, so the lists fill 32 to 48, 48 to 72, 72 to 100 and 100 to 132
    // without overlapping and end well before the thresholds at 256.
    const struct {
        size_t at;
        int planes;
    } lists[] = {{32, 4}, {48, 6}, {72, 7}, {100, 8}};
    for (const auto& l : lists)
        for (int i = 0; i < l.planes; ++i) {
            // Turns eighths into dots of the matrix: the second plane, 4 and 1 eighths, gets 256
            // and 64. A list for fewer planes is simply the start of the longest one.
            put16(b, l.at + 4 * i, eighths[i][0] * w / 8);
            put16(b, l.at + 4 * i + 2, eighths[i][1] * h / 8);
        }
    for (size_t i = 0; i < t.size(); ++i)
        put16(b, 256 + 2 * i, t[i]);
    return b;
}

} // namespace

// Returns 2 for a missing argument and 1 when a file can't be written. The output folder must
// exist already, since opening a file doesn't create it.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: modetables_gen <output folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string rc = "// Generated: the halftone tables of Modetables.\n";
    // Writes one resource and adds its line to the script, such as 100 2000 "mode_table.txt". The
    // name goes in without the folder, so the script refers to files beside itself. A failed write
    // ends the program here, before any script is written.
    auto emit = [&](int id, const std::string& name, const void* data, size_t size, int type = 2000) {
        if (!writeFile(dir + "/" + name, data, size)) {
            std::fprintf(stderr, "modetables_gen: cannot write %s\n", name.c_str());
            std::exit(1);
        }
        rc += std::to_string(id) + " " + std::to_string(type) + " \"" + name + "\"\n";
    };
    std::string text = modeTableText();
    emit(100, "mode_table.txt", text.data(), text.size());
    for (int group : kBlockGroups)
        for (const ModeDigits& m : kModeDigits) {
            // Digits 30 give modes 30, 130 and 530, hence resources 130, 230 and 630. The 36
            // blocks keep clear of the ink tables at 311 to 364.
            int mode = group + m.digits;
            Bytes block = paramBlock(mode, m);
            emit(mode + 100, "param_" + std::to_string(mode + 100) + ".bin", block.data(), block.size());
        }
    // Ink tables depend only on the last two digits, so one table serves all three groups.
    for (const ModeDigits& m : kModeDigits) {
        Bytes block = inkBlock(m);
        emit(300 + m.digits, "ink_" + std::to_string(300 + m.digits) + ".bin", block.data(), block.size());
    }
    Bytes info = screenInfo();
    emit(795, "screen_info_795.bin", info.data(), info.size());
    Bytes cells = cellOrderedScreen();
    emit(814, "screen_814.bin", cells.data(), cells.size());
    Bytes packed = bitPackedScreen();
    emit(817, "screen_817.bin", packed.data(), packed.size());
    for (const auto& [id, block] : PrintModeBlocks())
        emit(id, "printmode_" + std::to_string(id) + ".bin", block.data(), block.size(), 4000);
    for (const auto& [id, table] : ModeSelectResources())
        emit(id, "modeselect_" + std::to_string(id) + ".bin", table.data(), table.size(), 3000);
    // The script comes last, when its lines are complete and every file it names has been written.
    return writeFile(dir + "/Modetables.rc", rc.data(), rc.size()) ? 0 : 1;
}
