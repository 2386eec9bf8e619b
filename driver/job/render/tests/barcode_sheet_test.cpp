// Label sheets carrying every symbology the barcode manager draws, printed through the page driver, the
// render module stand-in and the band writer double; each symbol is cut from the printed page, scaled to
// square pixels with ImageMagick and read back by zbarimg or ZXingReader. The manager double counts its
// calls over pages of many bands.
#include "barcode_job_fixture.h"
#include "sheet_fixture.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

using namespace jobtest;

namespace {

constexpr int kBorder = 8;

// kModules: no reader here knows the symbology; the upright symbol's middle line is compared module by
// module with the row in content.
enum Reader { kZbar, kZxing, kZxingUpright, kModules };

struct Symbology {
    const char* name;
    Entry entry;
    std::u16string data;
    std::string content; // as the reader reports it
    Reader reader;
    const char* format = ""; // ZXingReader's name of it
    int span = 1;            // cells it takes each way
};

// Linear entries: two dots a module, bars 80 dots high at 360 dpi, a quiet zone of ten modules.
Entry linear(int32_t type) {
    return Entry(1, type).p(1, 2).p(2, 80).p(6, 10);
}

std::vector<Symbology> symbologies() {
    return {
        {"UPC-A", linear(0).put16(88, 2), u"03600029145", "036000291452", kZxing, "UPC-A"},
        {"UPC-E", linear(1), u"123450", "01234505", kZxing, "UPC-E"},
        {"EAN-13", linear(2).put16(88, 2).put16(90, 1), u"400638133393", "4006381333931", kZxing, "EAN-13"},
        {"EAN-8", linear(3), u"9638507", "96385074", kZxing, "EAN-8"},
        {"Code 39", linear(4).put16(88, 2).put16(90, 2), u"CODE39", "CODE39", kZbar},
        {"ITF", linear(5), u"123456", "123456", kZxing, "ITF"},
        {"Codabar", linear(6), u"A40156B", "A40156B", kZbar},
        {"Code 93", linear(7), u"CODE93", "CODE93", kZxing, "Code93"},
        {"Code 128 converted", linear(8).p(8, 1), u"VK 1234", "VK 1234", kZbar},
        {"GS1-128", linear(9), u"(01)0950110153000*", "0109501101530003", kZxing, "Code128"},
        {"DataBar", linear(10), u"0950110153000", "0109501101530003", kZbar},
        {"DataBar Truncated", linear(11), u"2001234567890", "0120012345678909", kZbar},
        {"DataBar Limited", linear(12), u"1501234567890",
         "01000110011000110110101001110100101011010011010010010110001101110011001101", kModules},
        {"DataBar Expanded", linear(13), u"(01)09501101530003", "0109501101530003", kZbar},
        {"GS1-128 element string", linear(14), u"(01)0950110153000*(17)250101(30)8(21)X1",
         "01095011015300031725010130"
         "8\x1d"
         "21X1",
         kZxing, "Code128", 2},
        {"DataBar Expanded element string", linear(15), u"(01)09501101530003(17)250101(30)8(10)ABC123",
         "(01)09501101530003(17)250101(30)8(10)ABC123", kZxingUpright, "DataBarExpanded", 2},
        {"PDF417", Entry(2, 257).p(0, 3).p(2, 2).p(3, 2).p(4, 3).p(6, 2), u"VK-R2200 PDF417",
         "VK-R2200 PDF417", kZxing, "PDF417"},
        {"QR Code", Entry(2, 258).p(0, 1).put16(92, 2).p(3, 3).p(4, 4), u"VK-R2200 QR", "VK-R2200 QR", kZbar},
        {"MaxiCode", Entry(2, 259).put16(88, 4), u"VK-R2200 MaxiCode", "VK-R2200 MaxiCode", kZxingUpright,
         "MaxiCode"},
        {"DataBar Stacked", Entry(2, 260).p(0, 2), u"0950110153000", "0109501101530003", kZbar},
        {"DataBar Stacked Omnidirectional", Entry(2, 261).p(0, 2), u"0950110153000", "0109501101530003",
         kZbar},
        {"DataBar Expanded Stacked", Entry(2, 262).p(0, 4).p(1, 2), u"(01)09501101530003(10)ABC123",
         "(01)09501101530003(10)ABC123", kZxingUpright, "DataBarExpanded"},
        {"Aztec", Entry(2, 263).p(1, 1).p(3, 1).p(5, 3), u"VK-R2200 Aztec", "VK-R2200 Aztec", kZxing,
         "Aztec"},
        {"DataMatrix", Entry(2, 264).p(0, 1).p(2, 3).p(3, 2), u"VK-R2200 DataMatrix", "VK-R2200 DataMatrix",
         kZxing, "DataMatrix"},
        {"DataMatrix rectangle", Entry(2, 265).put16(2, 1).put16(104, 1).p(6, 36).p(7, 16).p(2, 3).p(3, 2),
         u"DM rect", "DM rect", kZxing, "DataMatrix"},
    };
}

// The data of each file in zbarimg's XML report.
std::map<std::string, std::string> zbarResults(const std::string& xml) {
    std::map<std::string, std::string> found;
    for (size_t at = 0; (at = xml.find("<source href='", at)) != std::string::npos;) {
        at += 14;
        const std::string file = xml.substr(at, xml.find('\'', at) - at);
        const size_t end = std::min(xml.find("</source>", at), xml.size()), data = xml.find("<data", at);
        if (data == std::string::npos || data > end)
            continue;
        const size_t open = xml.find("<![CDATA[", data) + 9, close = xml.find("]]>", open);
        found[file] = xml.substr(open, close - open);
    }
    return found;
}

// The modules of the middle line of a symbol cut to its dark extent: the leading space module is trimmed
// off with the white around it.
std::string middleLine(const std::filesystem::path& png, size_t modules) {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!vkr::png::read(png, w, h, px) || w % int(modules - 1))
        return "unreadable or not a whole number of modules: " + std::to_string(w) + " pixels";
    const int m = w / int(modules - 1);
    std::string line = "0";
    for (int x = m / 2; x < w; x += m)
        line += (px[size_t(h / 2) * size_t(w) + size_t(x)] & 0xFFFFFF) == 0 ? '1' : '0';
    return line;
}

// Where each symbology goes, in cells: span x span cells each, row by row where they fit.
std::vector<std::pair<int, int>> layout(const std::vector<Symbology>& table, int columns, int& rows) {
    std::vector<std::vector<bool>> used;
    std::vector<std::pair<int, int>> at;
    for (const Symbology& s : table)
        for (int cell = 0;; ++cell) {
            const int c = cell % columns, r = cell / columns;
            if (c + s.span > columns)
                continue;
            while (used.size() < size_t(r + s.span))
                used.emplace_back(size_t(columns), false);
            bool free = true;
            for (int y = r; y < r + s.span; ++y)
                for (int x = c; x < c + s.span; ++x)
                    free = free && !used[size_t(y)][size_t(x)];
            if (!free)
                continue;
            for (int y = r; y < r + s.span; ++y)
                for (int x = c; x < c + s.span; ++x)
                    used[size_t(y)][size_t(x)] = true;
            at.emplace_back(c, r);
            break;
        }
    rows = int(used.size());
    return at;
}

class BarcodeSheet : public SheetJob {
protected:
    void SetUp() override {
        SheetJob::SetUp();
        manager("Barcodemanager.so");
        logFile = jobLogOn(machine, record->log);
    }
    void manager(const char* built) {
        writeDataFile(machine, "IMMDModule64=immd.dll\r\nUIModuleI64=pf.dll\r\nOutputModuleI=bw.dll\r\n"
                               "BMGModuleI64=bmg.dll\r\nBCDModuleI64=bcd.dll\r\nBSPModuleI64=bsp.dat\r\n");
        std::filesystem::remove(machine.path(u"C:\\drv\\bmg.so"));
        if (built)
            placeModule(machine, built, "bmg.so");
        placeModule(machine, "Barcodemaker.so", "bcd.so");
    }
    void font(const Entry& e) { job->record.barcodeFonts[job->record.barcodeFontCount++] = e.e; }
    std::vector<std::string> logLines(const std::string& tag) {
        std::vector<std::string> out;
        for (const std::string& line : takeLines(logFile, true))
            if (line.rfind("JBC," + tag + ",", 0) == 0)
                out.push_back(line);
        return out;
    }
    std::filesystem::path pagePng(int n) const {
        return machine.root() / ("page" + std::to_string(n) + ".png");
    }
    std::filesystem::path logFile;
};

// The symbologies in groups, each printed on pages of its own, so that no one test prints a sheet of
// them all (seconds a page under the sanitizer); each group's cells make up about one row of that sheet.
struct SymbologyGroup {
    const char* name;
    int columns;
    std::vector<const char*> members; // in the order they are laid out
};

std::vector<SymbologyGroup> symbologyGroups() {
    return {
        {"Retail", 6, {"UPC-A", "UPC-E", "EAN-13", "EAN-8", "ITF", "Code 39"}},
        {"Industrial",
         6,
         {"Codabar", "Code 93", "Code 128 converted", "GS1-128", "DataBar", "DataBar Truncated"}},
        {"Gs1128ElementString", 3, {"GS1-128 element string", "DataBar Limited", "DataBar Expanded"}},
        {"DataBarExpandedElementString", 3, {"DataBar Expanded element string", "PDF417", "QR Code"}},
        {"TwoDimensional",
         7,
         {"MaxiCode", "DataBar Stacked", "DataBar Stacked Omnidirectional", "DataBar Expanded Stacked",
          "Aztec", "DataMatrix", "DataMatrix rectangle"}},
    };
}

// Each symbology's place in the table, its number in the job and the parity that picks its record type.
size_t tableIndex(const std::vector<Symbology>& table, const std::string& name) {
    for (size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name)
            return i;
    return table.size();
}

// The groups together hold every symbology once, and every group both record types on each page.
TEST(BarcodeSheetGroups, HoldEverySymbologyOnceAndBothRecordTypes) {
    const std::vector<Symbology> table = symbologies();
    std::vector<int> seen(table.size(), 0);
    for (const SymbologyGroup& g : symbologyGroups()) {
        int parities[2] = {0, 0};
        for (const char* name : g.members) {
            const size_t i = tableIndex(table, name);
            ASSERT_LT(i, table.size()) << name;
            ++seen[i];
            ++parities[i % 2];
        }
        EXPECT_TRUE(parities[0] && parities[1]) << g.name;
    }
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(seen[i], 1) << table[i].name;
}

struct Resolution {
    uint32_t h, v;
};
struct ReadBackCase {
    Resolution res;
    SymbologyGroup group;
};
// Also the case's name in the test list.
void PrintTo(const ReadBackCase& c, std::ostream* os) {
    *os << "At" << c.res.h << "x" << c.res.v << "_" << c.group.name;
}
// The groups after the first: the first group of each resolution is read by the tests named below.
std::vector<ReadBackCase> readBackCases() {
    std::vector<ReadBackCase> cases;
    const std::vector<SymbologyGroup> groups = symbologyGroups();
    for (const Resolution res : {Resolution{360, 180}, Resolution{360, 360}, Resolution{720, 360}})
        for (size_t g = 1; g < groups.size(); ++g)
            cases.push_back({res, groups[g]});
    return cases;
}

// One resolution and one group a test, so that each job's symbols are read and its log checked on its
// own.
class BarcodeSheetReadBack : public BarcodeSheet {
protected:
    void readBack(const Resolution res, const SymbologyGroup& group);
};
class BarcodeSheetGroupReadBack : public BarcodeSheetReadBack,
                                  public ::testing::WithParamInterface<ReadBackCase> {};

void BarcodeSheetReadBack::readBack(const Resolution res, const SymbologyGroup& group) {
    const std::vector<Symbology> all = symbologies();
    // The group's symbologies with their places in the whole table, which set their numbers and record
    // types as on a sheet of them all.
    std::vector<Symbology> table;
    std::vector<size_t> index;
    for (const char* name : group.members) {
        index.push_back(tableIndex(all, name));
        ASSERT_LT(index.back(), all.size()) << name;
        table.push_back(all[index.back()]);
    }
    const int kColumns = group.columns;
    constexpr int kCell = 480; // a cell of 480 dots at 360 dpi, in either direction
    int rows = 0;
    const auto cells = layout(table, kColumns, rows);
    struct Cut {
        std::string name;
        std::filesystem::path png;
        const Symbology* symbology;
    };
    std::vector<Cut> cuts;
    const auto folder = machine.root() / "cuts";
    std::filesystem::create_directories(folder);
    {
        // The job, its page in printer dots.
        TearDown();
        job = nullptr;
        SetUp();
        const int cellW = kCell * int(res.h) / 360, cellH = kCell * int(res.v) / 360;
        record->logicalWidth = record->sheetWidth = uint32_t(kColumns * cellW);
        record->logicalHeight = record->sheetHeight = uint32_t(rows * cellH);
        start(); // whole pages, not bands: barcode text still needs the pages' objects prepared
        job->record.barcodeResolutionX = res.h, job->record.barcodeResolutionY = res.v;
        for (uint16_t rotation = 0; rotation < 4; ++rotation) {
            const std::string where = " at " + std::to_string(res.h) + "x" + std::to_string(res.v) +
                                      " rotation " + std::to_string(rotation);
            job->record.barcodeFontCount = 0;
            SpoolPageWriter w;
            w.Add(clipRecord(0, 0, 1, 1)); // excludes every symbol, which is still drawn whole
            std::string convert = "convert " + pagePng(rotation + 1).string() + " -write mpr:page";
            for (size_t i = 0; i < table.size(); ++i) {
                const Symbology& s = table[i];
                const auto fontId = uint16_t(1024 + index[i]);
                font(Entry(s.entry).put16(128, fontId).put16(80, rotation));
                const int x = cells[i].first * cellW, y = cells[i].second * cellH;
                // Both record types on every page, each symbology in both over the rotations.
                w.Add(textRecord((index[i] + rotation) % 2 == 1, fontId, {x + 20, y + 20, x + 30, y + 30},
                                 s.data));
                const auto png = folder / (std::to_string(cuts.size()) + ".png");
                char crop[64];
                std::snprintf(crop, sizeof crop, "%dx%d+%d+%d", cellW * s.span, cellH * s.span, x + kBorder,
                              y + kBorder);
                convert += std::string(" \\( mpr:page -crop ") + crop +
                           " +repage -trim +repage -scale 100%x" + std::to_string(200 * res.h / res.v / 2) +
                           "%";
                // ZXingReader reads MaxiCode and DataBar Expanded only upright.
                if (s.reader == kZxingUpright || s.reader == kModules)
                    convert += " -rotate " + std::to_string(360 - 90 * rotation);
                if (s.reader != kModules)
                    convert += " -bordercolor white -border 40";
                convert += " -write " + png.string() + " +delete \\)";
                cuts.push_back({s.name + where, png, &s});
            }
            w.AddPageAttributes(0x4, 0);
            ASSERT_EQ(print(w.BuildMemory()), 1) << where << std::hex << " page error " << job->pageError;
            ASSERT_EQ(std::system((convert + " null:").c_str()), 0) << convert;
        }
    }
    // The readers, a few processes at a time; zbarimg takes all its files in one run.
    std::vector<std::string> results(cuts.size());
    std::string zbar = "zbarimg --xml -q";
    for (const Cut& c : cuts)
        if (c.symbology->reader == kZbar)
            zbar += " " + c.png.string();
    const auto found = zbarResults(commandOutput(zbar));
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int n = 0; n < 4; ++n)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < cuts.size();) {
                const Symbology& s = *cuts[i].symbology;
                if (s.reader == kZbar) {
                    const auto it = found.find(cuts[i].png.string());
                    results[i] = it == found.end() ? "" : it->second;
                } else if (s.reader != kModules) {
                    results[i] = commandOutput(std::string("ZXingReader -bytes ") +
                                               (s.reader == kZxingUpright ? "-ispure " : "") + "-format " +
                                               s.format + " " + cuts[i].png.string());
                }
            }
        });
    for (auto& t : workers)
        t.join();
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (cuts[i].symbology->reader == kModules) {
            EXPECT_EQ(middleLine(cuts[i].png, cuts[i].symbology->content.size()), cuts[i].symbology->content)
                << cuts[i].name << " (" << cuts[i].png << ")";
            continue;
        }
        EXPECT_EQ(results[i], cuts[i].symbology->content) << cuts[i].name << " (" << cuts[i].png << ")";
    }
    // Every symbol was made: no barcode failed.
    for (const std::string& line : logLines("BCER"))
        ADD_FAILURE() << line;
}

// The first group keeps the names of the tests that once read the whole sheet at each resolution.
TEST_F(BarcodeSheetReadBack, EverySymbologyReadsBackFromThePrintedLabelsAt360x180) {
    readBack({360, 180}, symbologyGroups()[0]);
}
TEST_F(BarcodeSheetReadBack, EverySymbologyReadsBackFromThePrintedLabelsAt360x360) {
    readBack({360, 360}, symbologyGroups()[0]);
}
TEST_F(BarcodeSheetReadBack, EverySymbologyReadsBackFromThePrintedLabelsAt720x360) {
    readBack({720, 360}, symbologyGroups()[0]);
}
TEST_P(BarcodeSheetGroupReadBack, SymbologiesReadBackFromThePrintedLabels) {
    readBack(GetParam().res, GetParam().group);
}
INSTANTIATE_TEST_SUITE_P(EverySymbology, BarcodeSheetGroupReadBack, ::testing::ValuesIn(readBackCases()));

} // namespace

TEST_F(BarcodeSheet, ManagerIsCalledOncePerSymbolHoweverManyBands) {
    struct Case {
        const char* failing;
        size_t callsPerSymbol;
    };
    for (const Case& c : {Case{"", 1}, Case{"Resize", 2}}) {
        SCOPED_TRACE(c.failing);
        TearDown();
        job = nullptr;
        SetUp();
        manager("jobtestbmg.so");
        setenv("VKR_DOUBLE_FAIL", c.failing, 1);
        start(kJobBandMode);
        ASSERT_NE(smallBands(), nullptr);
        job->record.barcodeResolutionX = job->record.barcodeResolutionY = 360;
        font(Entry(2, 258, 1024).p(0, 1).put16(92, 2).p(3, 3).p(4, 4));
        // Three symbols of the double's 24 x 16 dots, the second across the first band edge.
        const int32_t at[3][2] = {{20, 10}, {120, 56}, {220, 150}};
        SpoolPageWriter w;
        for (const auto& p : at)
            w.Add(textRecord(false, 1024, {p[0], p[1], p[0] + 5, p[1] + 5}, u"abc"));
        w.AddPageAttributes(0x4, 0);
        clearCalls();
        ASSERT_EQ(print(w.BuildMemory()), 1);
        size_t made = 0;
        for (const std::string& line : calls())
            made += line.rfind("MakeBarcodeEX", 0) == 0;
        EXPECT_EQ(made, 3 * c.callsPerSymbol);
        int width = 0, h = 0;
        const auto px = image(1, width, h);
        ASSERT_FALSE(px.empty());
        for (const auto& p : at)
            for (int y = -1; y <= 16; ++y)
                for (int x = -1; x <= 24; ++x) {
                    const bool inside = x >= 0 && x < 24 && y >= 0 && y < 16;
                    ASSERT_EQ(px[size_t(p[1] + y + kBorder) * width + p[0] + x + kBorder],
                              inside ? 0u : 0xFFFFFFu)
                        << "symbol at " << p[0] << "," << p[1] << ", dot " << x << "," << y;
                }
    }
}

TEST_F(BarcodeSheet, MissingManagerPrintsThePageWithoutTheBarcode) {
    manager(nullptr);
    start();
    job->record.barcodeResolutionX = job->record.barcodeResolutionY = 360;
    font(Entry(2, 258, 1024).p(0, 1).put16(92, 2).p(3, 3).p(4, 4));
    SpoolPageWriter w;
    w.Add(brushRecord(0x0000FF));
    addBox(w, 10, 10, 50, 50);
    w.Add(textRecord(true, 1024, {100, 20, 110, 30}, u"abc"));
    w.AddPageAttributes(0x4, 0);
    ASSERT_EQ(print(w.BuildMemory()), 1) << std::hex << job->pageError;
    int width = 0, h = 0;
    const auto px = image(1, width, h);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(px[size_t(30 + kBorder) * width + 30 + kBorder], 0xFF0000u);
    for (int y = 20; y < 150; ++y)
        for (int x = 100; x < 250; ++x)
            ASSERT_EQ(px[size_t(y + kBorder) * width + x + kBorder], 0xFFFFFFu) << x << "," << y;
    const auto failed = logLines("BCER");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(",Font=1024,Result=-3"), std::string::npos) << failed[0];
}
