// The decision tables as authored: each chain lists its nodes in order, each row table its key
// columns, item columns and rows. kAny matches every selector value.
#include "modeselect.h"

#include <cstddef>
#include <initializer_list>

namespace modetables {

namespace {

using Bytes = std::vector<uint8_t>;
// The value 0 is an ordinary selector value here, so the wildcard has to lie outside the selector
// range; put16 stores it as FF FF.
constexpr int kAny = -1;
constexpr int kEnd = -1;

// Appends the low byte first and drops everything above 16 bits. -1 becomes FF FF, so kAny, kEnd
// and a plain item value of -1 look alike in the output and only their position tells them apart.
void put16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 255));
    b.push_back(static_cast<uint8_t>((v >> 8) & 255));
}

// A chain node: item 0 names the row table in `value`.
struct Node {
    int id;
    int item;
    int value;
};

// A node's successor isn't stored: ModeSelectResources takes it from the position in this list, so
// inserting or moving a node relinks the chain.
struct Chain {
    std::vector<Node> nodes;
};

// Every row must hold exactly keys.size() + items.size() values. The serialised form carries the
// counts once and no row lengths, so one short row would shift all the values after it.
struct RowTable {
    int id;
    std::vector<int> keys;
    std::vector<int> items;
    std::vector<std::vector<int>> rows; // keys then values
};

Node table(int id, int rowTable) {
    return {id, 0, rowTable};
}
Node item(int id, int item, int value) {
    return {id, item, value};
}

// Built on the first call and shared afterwards. A chain may hold one node, which then ends at
// once, or mix row tables with fixed items, as the one starting at 21000 does.
const std::vector<Chain>& chains() {
    static const std::vector<Chain> c = {
        {{table(20000, 20001)}},
        {{table(20050, 20051), table(20060, 20061)}},
        {{table(20500, 20501)}},
        {{table(20520, 20521)}},
        {{table(21000, 21001), item(21010, 12001, 2), table(21020, 21021), item(21030, 12103, 1),
          table(21100, 21101), table(21200, 21201), table(21210, 21211), table(21220, 21221),
          table(21230, 21231), item(21600, 12600, 64), item(21610, 12601, -1), item(21620, 12602, -1)}},
        {{table(25000, 25001)}},
    };
    return c;
}

// Rows of 20501 (colour) and 20521 (black only): groups by media value, then resolution, dot
// variant, page length class and extent kind.
RowTable rasterModes(int id, bool black) {
    // 14 keys and 15 items make 29 values per row. The media key 10000 takes the values that table
    // 20001 yields as its item 10000, so both lists of media have to agree.
    RowTable t{id,
               {1, 10000, 5, 10102, 49, 3, 4, 7, 8, 55, 6, 52, 58, 47},
               {11001, 11025, 11032, 11014, 11026, 11002, 11003, 11004, 11005, 11006, 11007, 11008, 11009,
                11010, 11011},
               {}};
    // Only these arguments vary between rows. The mode lands in item 11025, the second value after
    // the 14 keys; the other items are the same in every row.
    auto row = [&](int media, int hRes, int key8, int key58, int key47, int mode) {
        t.rows.push_back({kAny, media, kAny,  kAny,  kAny, hRes, 360, kAny, key8, kAny,
                          2,    kAny,  key58, key47, 0,    mode, -1,  0,    -1,   24,
                          0,    0,     36,    0,     0,    0,    5,   20,   0});
    };
    for (int media : {0, 30, 52, 1, 46, 8, 53}) {
        // These two media get rows at 360 only, and key 8 is left open, so two rows each are
        // enough.
        if (media == 0 || media == 30) {
            row(media, 360, kAny, kAny, 0, 32);
            row(media, 360, kAny, kAny, 1, 34);
            continue;
        }
        struct Step {
            int hRes, key8, key58, mode0, mode1;
        };
        // Each step gives two rows, one per value of key 47, whose modes differ by 2. For example
        // 720 with key 8 = 1, key 58 = 1 and key 47 = 1 gives mode 72. Five media with 12 rows and
        // two with 2 make 64 rows.
        const Step steps[] = {{360, 0, kAny, 32, 34}, {360, 1, kAny, 33, 35}, {720, 0, kAny, 65, 67},
                              {720, 1, 0, 65, 67},    {720, 1, 1, 70, 72},    {720, 1, 2, 69, 71}};
        for (const Step& s : steps) {
            int key8 = s.key8;
            int rowMedia = media;
            // In the black table the 720 row for key 8 = 0 is widened to cover the other values of
            // that key too.
            if (black && s.hRes == 720 && s.key8 == 0)
                key8 = kAny;
            if (black && s.hRes == 720 && s.key8 == 1)
                rowMedia = 52;
            row(rowMedia, s.hRes, key8, s.key58, 0, s.mode0);
            row(rowMedia, s.hRes, key8, s.key58, 1, s.mode1);
        }
    }
    return t;
}

std::vector<RowTable> rowTables() {
    std::vector<RowTable> t;
    t.push_back({20001,
                 {1, 2, 5},
                 {10000, 10002},
                 {{2000, kAny, kAny, 0, 0},
                  {2001, kAny, kAny, 30, 1},
                  {2002, kAny, kAny, 52, 2},
                  {2003, kAny, kAny, 1, 3},
                  {2007, kAny, kAny, 46, 4},
                  {2011, kAny, kAny, 8, 5},
                  {2012, kAny, kAny, 53, 6}}});
    t.push_back({20051,
                 {3, 4, 8, 48},
                 {10100},
                 {{360, 180, 0, kAny, 1779},
                  {360, 180, 1, kAny, 1539},
                  {360, 360, kAny, 0, 1542},
                  {360, 360, kAny, 1, 1543},
                  {720, 360, kAny, kAny, 3078},
                  {720, 720, kAny, kAny, 3084},
                  {1440, 1440, kAny, kAny, 6168}}});
    RowTable media{20061, {2}, {10102}, {{281, 2}, {285, 2}}};
    for (int paper : {20, 27, 31, 272, 273, 274, 275, 276, 277})
        media.rows.push_back({paper, 3});
    media.rows.push_back({263, 4});
    // Paper 20 fits both its own row and this one, so the catch-all stands after the specific
    // papers; the other tables that end in a kAny row keep the same order.
    media.rows.push_back({kAny, 1});
    t.push_back(media);
    t.push_back(rasterModes(20501, false));
    t.push_back(rasterModes(20521, true));
    t.push_back({21001, {50}, {12000}, {{0, 2}, {1, 7}, {kAny, 1}}});
    // With no key columns, nothing is compared and the single row holds just the two item values.
    t.push_back({21021, {}, {12002, 12003}, {{0, 0}}});
    t.push_back({21101, {2}, {12100}, {{kAny, 0}}});
    t.push_back({21201, {1}, {12200, 12201}, {{kAny, 66, 0}}});
    t.push_back({21211,
                 {2, 5},
                 {12240, 12241},
                 {{263, 282, 1, 1}, {263, 283, 1, 1}, {kAny, 4, 2, 1}, {kAny, kAny, 1, 2}}});
    // Paper size code to paper class.
    const int papers[][2] = {
        {9, 0},    {1, 1},    {5, 2},    {11, 3},   {260, 4},  {13, 5},   {7, 6},    {266, 7},  {270, 8},
        {269, 9},  {285, 10}, {267, 11}, {268, 12}, {278, 13}, {279, 14}, {281, 15}, {263, 16}, {264, 17},
        {272, 22}, {273, 23}, {274, 24}, {275, 25}, {276, 26}, {277, 27}, {284, 28}, {20, 29},  {31, 30},
        {27, 31},  {271, 32}, {282, 33}, {297, 35}, {298, 36}, {300, 37}, {299, 38}, {303, 39}, {304, 40},
        {302, 41}, {301, 42}, {306, 43}, {258, 61}, {8, 62},   {12, 63},  {262, 64}, {286, 65}, {259, 66},
        {257, 67}, {261, 68}, {305, 69}, {307, 70}, {280, 10}, {283, 15}, {256, 99}, {kAny, 99}};
    // Several codes may share a class, as 285 and 280 both give 10. The closing kAny pair gives 99
    // to a code not listed.
    RowTable classes{25001, {2}, {20000}, {}};
    for (const auto& p : papers)
        classes.rows.push_back({p[0], p[1]});
    t.push_back(classes);
    return t;
}

} // namespace

// Chain nodes come first, then row tables. The ids must differ across both, because the generator
// builds the file name from the id and a repeated one would overwrite the earlier file.
std::vector<std::pair<int, std::vector<uint8_t>>> ModeSelectResources() {
    std::vector<std::pair<int, Bytes>> out;
    for (const Chain& c : chains())
        for (std::size_t i = 0; i < c.nodes.size(); ++i) {
            Bytes b;
            put16(b, c.nodes[i].item);
            put16(b, c.nodes[i].value);
            // Each node takes six bytes: item, value, next id. Node 21000 is written as 0, 21001,
            // 21010, and the last node of a chain gets kEnd.
            put16(b, i + 1 < c.nodes.size() ? c.nodes[i + 1].id : kEnd);
            out.emplace_back(c.nodes[i].id, b);
        }
    for (const RowTable& t : rowTables()) {
        Bytes b;
        put16(b, 0);
        put16(b, 0);
        // The three counts follow two zero words, so the header takes 10 bytes. Table 20501 has 64
        // rows of 29 values: 10 + 58 + 64 * 58 = 3780 bytes.
        put16(b, static_cast<int>(t.rows.size()));
        put16(b, static_cast<int>(t.keys.size()));
        put16(b, static_cast<int>(t.items.size()));
        for (int k : t.keys)
            put16(b, k);
        for (int it : t.items)
            put16(b, it);
        for (const auto& r : t.rows)
            for (int v : r)
                put16(b, v);
        out.emplace_back(t.id, b);
    }
    return out;
}

} // namespace modetables
