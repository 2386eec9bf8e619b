/*
 * Writes parameter files, reads them back and follows their values into the record, the preset
 * tree and the amounts. An image of entries becomes bytes and then a temporary file, which goes
 * either to a reader, to check the parsing, or to a record, to check which entries a job selects.
 * Later tests take a record, filled by hand or loaded, and apply it to a tree of built-in presets.
 * Two orders matter: a reader needs its self pointer before its entries are applied, and a tree is
 * released before its zone.
 */
#include <gtest/gtest.h>

#include <lcms2.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "fault_guard.h"
#include "lcms_fixture.h"
#include "param_samples.h"
#include "qc_areas.h"
#include "qc_color.h"
#include "qc_corr_calc.h"
#include "qc_presets.h"
#include "qc_tree.h"

namespace {

namespace fs = std::filesystem;

// A file of the given bytes for the time of a test.
struct TempFile {
    std::string path;
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        // The counter keeps the files of one process apart, and the process id those of test
        // programs running at the same time.
        static int n = 0;
        path = (fs::temp_directory_path() / ("qcparam_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(n++) + ".dat"))
                   .string();
        // The stream closes when the constructor ends, so the bytes are written out before the
        // file is opened again by name.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~TempFile() { std::remove(path.c_str()); }
};

// A reader on the stack, its tables released at the end.
struct Reader {
    QCParamFileReader r{};
    Reader() {
        QCParamFile_InitReader(&r);
        // The reader must point at itself: QCParamFile_ApplyEntries refuses one that does not with
        // QCPF_ERR_SELF. A copied Reader would still point at the first one, so keep it where it
        // was built.
        r.self = &r;
    }
    ~Reader() { QCParamFile_ReleaseReader(&r); }
    // The file is removed as soon as this returns. Entries and values looked up later come from
    // the reader's own tables.
    int read(const std::vector<uint8_t>& bytes) {
        TempFile f(bytes);
        return QCParamFile_Read(&r, f.path.c_str());
    }
    // Returns the first entry with the tag, or nullptr, which is how the tests see that an entry
    // was dropped. A second entry with the same tag is not reachable this way.
    const QCParamFileEntry* find(uint16_t tag) const {
        for (uint32_t i = 0; i < r.entryCount; ++i)
            if (r.entries[i].tag == tag)
                return &r.entries[i];
        return nullptr;
    }
};

// A job that matches the default test entries: kind 2, mode 1 in customScene, and jobKey1 left at
// 0. Tests change these fields before load to select other entries.
struct Job {
    QCSessionParams params{};
    QCCorrSettings settings{};
    Job() {
        params.version = 1;
        params.colorSpaceKind = 2;
        settings.customScene = 1;
    }
    // Sets the path and loads in one step. Tests pass the same record to several loads, so what an
    // earlier load stored must not show through in a later one.
    int load(const std::vector<uint8_t>& bytes, QCParamRecord& record) {
        TempFile f(bytes);
        std::snprintf(params.paramFilePath, sizeof params.paramFilePath, "%s", f.path.c_str());
        return QCParamFile_LoadRecord(&params, &settings, &record);
    }
};

QCParamFileImage image(const char* version, std::vector<QCParamWriterEntry> entries, bool big = false) {
    QCParamFileImage i;
    i.version = version;
    i.bigEndian = big;
    i.entries = std::move(entries);
    return i;
}

std::vector<uint8_t> write(const QCParamFileImage& i) {
    return QCParamFile_Write(i);
}

} // namespace

TEST(ParamFile, TagIndexAndValueSizes) {
    // Tags lie in separate ranges, but their indexes run on without gaps: 0x1247 is 70 and the
    // next known tag, 0x1250, is 71. Tags in the gaps give -1. A size of 0 does not mean an
    // unknown tag, since the list tag 0x130F has it too; only the index tells.
    const struct {
        uint16_t tag;
        int index, size;
    } cases[] = {{0x1201, 0, 2},   {0x1247, 70, 18}, {0x1250, 71, 2}, {0x1251, 72, 2},  {0x1260, 73, 3},
                 {0x1261, 74, 9},  {0x1267, 80, 9},  {0x1301, 81, 8}, {0x130F, 95, 0},  {0x1311, 97, 6},
                 {0x1218, 23, 16}, {0x2201, 98, 0},  {0x2209, 106, 0}, {0x1248, -1, 0}, {0x1200, -1, 0},
                 {0x1252, -1, 0},  {0x1268, -1, 0},  {0x1312, -1, 0}, {0x220A, -1, 0}};
    for (auto c : cases) {
        EXPECT_EQ(QCParamFile_TagIndex(c.tag), c.index) << std::hex << c.tag;
        EXPECT_EQ(QCParamFile_ValueSize(c.tag), c.size) << std::hex << c.tag;
    }
    for (int i = 0; i < QCPF_TAGS; ++i)
        EXPECT_EQ(QCParamFile_TagIndex(QCParamFile_TagDesc(i).tag), i);
    EXPECT_EQ(QCParamFile_Version("0100"), 100);
    EXPECT_EQ(QCParamFile_Version("0121"), 121);
}

// Both layouts in both byte orders carry the same entries; the version, not what follows, picks the layout.
TEST(ParamFile, LayoutsAndByteOrdersReadAlike) {
    for (const char* version : {"0120", "0121"}) {
        QCParamRecord little{}, big{};
        Job job;
        ASSERT_EQ(job.load(write(image(version, ParamShapes(false))), little), 0) << version;
        ASSERT_EQ(job.load(write(image(version, ParamShapes(false), true)), big), 0) << version;
        // Comparing the whole record also catches a wrongly swapped field that none of the checks
        // below names.
        EXPECT_EQ(std::memcmp(&little, &big, sizeof little), 0) << version;
        EXPECT_EQ(little.sCurveCoefficient.value[0], 40);
        EXPECT_EQ(little.skinStd.value[1], 230);
        EXPECT_EQ(little.filmGreen.value[1], -6);
        EXPECT_EQ(little.faceZones[2].distance[3], 4);
        EXPECT_EQ(little.hsbAttributes[5].hue1, 300);
        EXPECT_EQ(little.hsbAttributes[5].brightnessCoefficient, 80);
        EXPECT_EQ(little.brightnessAdjust, -12);
        EXPECT_EQ(little.hsbAdjustCount, 2);
        EXPECT_EQ(little.hsbAdjust[1][0], -30);
        EXPECT_EQ(little.hsbAdjust[1][2], 7);
        EXPECT_EQ(little.hsbAdjust[1][4], 100); // minH
        EXPECT_EQ(little.curvePointCount[1], 2);
        EXPECT_EQ(little.curveOutput[1][1], 200);
        EXPECT_EQ(little.curvePointCount[3], 1);
    }

    // "0121" skips the first-layout entries between the header and the block; "0120" reads only them.
    QCParamFileImage i = image("0121", {ParamEntry(0x1206, {40})});
    i.skipped = {ParamEntry(0x1207, {50})};
    std::vector<uint8_t> bytes = write(i);
    Reader newer;
    ASSERT_EQ(newer.read(bytes), 0);
    EXPECT_NE(newer.find(0x1206), nullptr);
    EXPECT_EQ(newer.find(0x1207), nullptr);
    // The version is four characters at offsets 20 to 23. Changing just these makes the same bytes
    // read as the first layout, so 0x1207 appears and 0x1206 is gone.
    std::memcpy(bytes.data() + 20, "0120", 4);
    Reader older;
    ASSERT_EQ(older.read(bytes), 0);
    EXPECT_EQ(older.find(0x1206), nullptr);
    ASSERT_NE(older.find(0x1207), nullptr);
    EXPECT_EQ(QCParamFile_EntryValue(&older.r, older.find(0x1207), 0), 50);
}

TEST(ParamFile, HeaderAndBlockFailures) {
    auto patched = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    const std::vector<uint8_t> good = write(image("0120", {ParamEntry(0x1206, {40})}));
    // The file header takes 98 bytes, so an end offset of 98 leaves no room for entries: a count
    // of 0 is fine there and a count of 1 is a format error.
    QCParamFileImage emptyAt98 = image("0120", {});
    emptyAt98.entryCount = 0;
    QCParamFileImage oneAt98 = image("0120", {});
    oneAt98.entryCount = 1;
    QCParamFileImage endBelowHeader = image("0120", {ParamEntry(0x1206, {40})});
    endBelowHeader.endOffset = 50;
    QCParamFileImage endPastFile = endBelowHeader;
    // This does not fit a signed 32-bit number. Read as signed it would be negative and count as
    // below the header, giving QCPF_ERR_FORMAT instead of QCPF_ERR_SHORT.
    endPastFile.endOffset = 4000000000;
    QCParamFileImage blockNotBeyond = image("0121", {ParamEntry(0x1206, {40})});
    blockNotBeyond.blockEnd = 108;
    QCParamFileImage blockPastFile = blockNotBeyond;
    blockPastFile.blockEnd = 200000;
    QCParamFileImage extensionPastFile = blockNotBeyond;
    extensionPastFile.endOffset = 90000;
    QCParamFileImage countPastBlock = image("0121", {ParamEntry(0x1206, {40})});
    countPastBlock.entryCount = 3;
    QCParamFileImage newerTagInFirst = image("0120", {ParamEntry(0x1206, {1}), ParamEntry(0x2204, {5})});
    // Broadly, QCPF_ERR_SHORT means that the data ends before something it announces, and
    // QCPF_ERR_FORMAT that a field contradicts the layout. Each case runs on a new reader, so no
    // tables are left from the one before.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int rc;
    } cases[] = {
        {"good", good, 0},
        {"byte 19", patched(good, 19, 'x'), QCPF_ERR_SIGNATURE},
        {"signature", patched(good, 0, 'o'), QCPF_ERR_SIGNATURE},
        {"byte order", patched(good, 24, 'X'), QCPF_ERR_BYTE_ORDER},
        {"tag 0x1103", patched(good, 68, 0x04), QCPF_ERR_FORMAT},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 97), QCPF_ERR_SHORT},
        {"count 0", write(emptyAt98), 0},
        {"count 1, end offset 98", write(oneAt98), QCPF_ERR_FORMAT},
        {"end offset below the header", write(endBelowHeader), QCPF_ERR_FORMAT},
        {"end offset past the file", write(endPastFile), QCPF_ERR_SHORT},
        {"block end not beyond its head", write(blockNotBeyond), QCPF_ERR_FORMAT},
        {"block end past the file", write(blockPastFile), QCPF_ERR_SHORT},
        {"extension block past the file", write(extensionPastFile), QCPF_ERR_SHORT},
        {"more entries than the block holds", write(countPastBlock), QCPF_ERR_SHORT},
        {"0x2204 in the first layout", write(newerTagInFirst), QCPF_ERR_FORMAT},
        {"block tag", patched(write(image("0121", {ParamEntry(0x1206, {40})})), 98, 0x02), QCPF_ERR_FORMAT},
    };
    for (const auto& c : cases) {
        Reader r;
        EXPECT_EQ(r.read(c.bytes), c.rc) << c.name;
    }
    Reader r;
    EXPECT_EQ(QCParamFile_Read(&r.r, "/nonexistent/dir/Zcrparam.dat"), QCPF_ERR_OPEN);
    // Too long for the reader, so it is refused as an argument and not reported as a file that
    // cannot be opened.
    const std::string longPath(260, 'a');
    EXPECT_EQ(QCParamFile_Read(&r.r, longPath.c_str()), QCPF_ERR_ARG);
    EXPECT_EQ(QCParamFile_Read(nullptr, "x"), QCPF_ERR_ARG);
}

// Counts and lengths that point past the block end the read with 290, in both layouts.
TEST(ParamFile, ListsAndLengthsStayInsideTheBlock) {
    for (const char* version : {"0120", "0121"}) {
        QCParamWriterEntry hsb;
        hsb.tag = 0x130F;
        hsb.hsb = {HsbSub(1)};
        hsb.listCount = 7; // seven announced, one present
        Reader a;
        EXPECT_EQ(a.read(write(image(version, {hsb}))), QCPF_ERR_SHORT) << version;
        QCParamWriterEntry curves;
        curves.tag = 0x1310;
        curves.curves[0] = {{1, 2}};
        curves.listCount = 9;
        Reader b;
        EXPECT_EQ(b.read(write(image(version, {curves}))), QCPF_ERR_SHORT) << version;
    }
    // A dropped entry whose length points past the block, with an entry after it.
    QCParamWriterEntry bad = ParamEntry(0x1206, {300});
    // The entry length is the way to the next entry, so it is checked even when the value itself,
    // 300, is dropped.
    bad.entryLength = 5000;
    Reader c;
    EXPECT_EQ(c.read(write(image("0121", {bad, ParamEntry(0x1207, {1})}))), QCPF_ERR_SHORT);
    // The header of the last entry runs past the block.
    const QCParamWriterEntry first = ParamEntry(0x1207, {1});
    std::vector<uint8_t> bytes = write(image("0121", {first, ParamEntry(0x1206, {3})}));
    // Entries start at 108, after the 98 bytes of file header and 10 of block head. Adding the
    // written size of the first entry gives the start of the second. Its header length lies 4
    // bytes in, low byte first: 0x90 + 0x01 * 256 = 400.
    const size_t last = 108 + QCParamFile_WriteEntry(first, true, false).size();
    bytes[last + 4] = 0x90, bytes[last + 5] = 0x01; // header length 400
    Reader d;
    EXPECT_EQ(d.read(bytes), QCPF_ERR_SHORT);
}

TEST(ParamFile, NewerLayoutEntries) {
    // Header length 8 carries key 1 only; 9 ends inside key 2.
    QCParamWriterEntry shortHeader = ParamEntry(0x1206, {40}, 3);
    shortHeader.keys[0] = 7;
    shortHeader.headerLength = 8;
    QCParamWriterEntry padded = ParamEntry(0x1207, {41});
    padded.headerLength = 24;
    // Out of range: dropped, and the entry after it is read at its start + entry length.
    QCParamWriterEntry outOfRange = ParamEntry(0x1205, {256});
    outOfRange.headerLength = 24;
    QCParamWriterEntry nine;
    nine.tag = 0x130F;
    nine.hsb.assign(9, HsbSub(1));
    QCParamWriterEntry badKey = ParamEntry(0x1212, {5});
    badKey.keys[4] = 2; // key 5 is 0 or 1
    Reader r;
    // Six entries go in and four stay. A value out of range or a bad key drops its own entry
    // without failing the read, while the entry with nine sub-entries is kept but marked as not in
    // use.
    ASSERT_EQ(r.read(write(image("0121", {shortHeader, padded, outOfRange, nine, badKey,
                                          ParamEntry(0x2204, {550})}))),
              0);
    EXPECT_EQ(r.r.entryCount, 4u);
    const QCParamFileEntry* e = r.find(0x1206);
    ASSERT_NE(e, nullptr);
    // The writer counts keys from 0 and the reader's fields from 1, so keys[0] is key1. Keys
    // beyond the header length read as all ones in their own width, 0xFF or 0xFFFF.
    EXPECT_EQ(e->key1, 7);
    EXPECT_EQ(e->key6, 0xFFFF);
    EXPECT_EQ(e->key4, 0xFF);
    ASSERT_NE(r.find(0x1207), nullptr);
    EXPECT_EQ(QCParamFile_EntryValue(&r.r, r.find(0x1207), 0), 41);
    EXPECT_EQ(r.find(0x1205), nullptr);
    EXPECT_EQ(r.find(0x1212), nullptr);
    ASSERT_NE(r.find(0x130F), nullptr);
    EXPECT_EQ(r.find(0x130F)->inUse, 0);
    ASSERT_NE(r.find(0x2204), nullptr);
    EXPECT_EQ(QCParamFile_EntryValue(&r.r, r.find(0x2204), 0), 550);

    shortHeader.headerLength = 9;
    Reader broken;
    EXPECT_EQ(broken.read(write(image("0121", {shortHeader}))), QCPF_ERR_FORMAT);
}

TEST(ParamRecord, SelectionStoresAndClears) {
    Job job;
    job.params.jobKey1 = 3;
    job.settings.customScene = 2;
    // Makes an entry with one key changed; key counts from 0, so 5 is the key compared with
    // customScene and 0 the one compared with jobKey1. A keyValue of -1 matches any job.
    auto keyed = [](uint16_t tag, int32_t value, int key, int32_t keyValue) {
        QCParamWriterEntry e = ParamEntry(tag, {value});
        e.keys[key] = keyValue;
        return e;
    };
    QCParamRecord r{};
    // The more specific entry wins where the two first differ; equal entries keep the first.
    ASSERT_EQ(job.load(write(image("0121", {keyed(0x1206, 10, 5, -1), keyed(0x1206, 20, 5, 2),
                                            keyed(0x1207, 30, 0, -1), keyed(0x1207, 40, 0, 3),
                                            keyed(0x1212, 50, 1, 99), keyed(0x1212, 60, 1, 98),
                                            keyed(0x1213, 70, 5, 1)})),
                       r),
              0);
    // Both 0x1206 entries match mode 2, one through -1 and one by naming it, so the named one
    // gives 20. In the same way jobKey1 = 3 picks 40 over 30. The 0x1213 entry asks for mode 1 and
    // is left out.
    EXPECT_EQ(r.sCurveCoefficient.value[0], 20);
    EXPECT_EQ(r.cbCoefficient.value[0], 40);
    EXPECT_EQ(r.sharpnessThresStd.value[0], 50); // key 2 is never compared
    EXPECT_FALSE(r.yStdLimit.present);           // another correction mode
    EXPECT_TRUE(r.hasItems);

    // First layout: the later matching entry stores over the earlier; a value of 256 leaves its entry out.
    ASSERT_EQ(job.load(write(image("0120", {ParamEntry(0x1206, {10}), ParamEntry(0x1206, {11}),
                                            ParamEntry(0x1208, {0, 10, 256, 10}), ParamEntry(0x1311, {1, 2, 3})})),
                       r),
              0);
    // Loading into the same record replaces the 20 from before. The 256 costs 0x1208 its whole
    // entry, not just that one value. Of the three values of 0x1311 the last lands in slot 3, and
    // slot 0 stays 0.
    EXPECT_EQ(r.sCurveCoefficient.value[0], 11);
    EXPECT_FALSE(r.greenStd.present);
    EXPECT_EQ(r.channelMixAdjust[0], 0);
    EXPECT_EQ(r.channelMixAdjust[3], 3);

    // "0100" stores the film item and clears it again; 0x1310 never fills curve 0.
    QCParamWriterEntry curves;
    curves.tag = 0x1310;
    curves.curves[0] = {{10, 12}};
    ASSERT_EQ(job.load(write(image("0100", {ParamEntry(0x1214, {0, 1, 2, 3}), ParamEntry(0x1260, {1, 2, 3}),
                                            ParamEntry(0x1206, {9})})),
                       r),
              0);
    EXPECT_FALSE(r.filmGreen.present);
    EXPECT_FALSE(r.faceRgbTarget.present);
    EXPECT_TRUE(r.sCurveCoefficient.present);
    ASSERT_EQ(job.load(write(image("0120", {curves})), r), 0);
    // The writer's first curve arrives as curve 1 of the record, so the two are numbered one
    // apart.
    EXPECT_EQ(r.curvePointCount[0], 0);
    EXPECT_EQ(r.curvePointCount[1], 1);

    // jobKey1 -1: an empty record, the file is not opened.
    job.params.jobKey1 = -1;
    std::snprintf(job.params.paramFilePath, sizeof job.params.paramFilePath, "/nonexistent/x.dat");
    // Set so that the clearing can be seen. The path does not exist, so the result 0 proves that
    // the file was not opened; with jobKey1 = 0 the same path gives QCPF_ERR_OPEN.
    r.hasItems = 1;
    EXPECT_EQ(QCParamFile_LoadRecord(&job.params, &job.settings, &r), 0);
    EXPECT_FALSE(r.hasItems);
    job.params.jobKey1 = 0;
    EXPECT_EQ(QCParamFile_LoadRecord(&job.params, &job.settings, &r), QCPF_ERR_OPEN);
    EXPECT_EQ(QCParamFile_LoadRecord(&job.params, nullptr, &r), QCPF_ERR_ARG);

    // Unset match keys and a foreign reader are refused.
    QCParamFileReader reader{};
    QCParamFile_InitReader(&reader);
    // Initialising does not set self, so that check fails first. Once self is right, the missing
    // match keys are the next thing refused.
    EXPECT_EQ(QCParamFile_ApplyEntries(&reader, &r), QCPF_ERR_SELF);
    reader.self = &reader;
    EXPECT_EQ(QCParamFile_ApplyEntries(&reader, &r), QCPF_ERR_KEYS);
    EXPECT_EQ(QCParamFile_ReleaseReader(&reader), 0);
}

// A read that fails at any allocation leaves the record empty and nothing allocated.
TEST(ParamRecord, AllocationFailuresLeaveNothing) {
    const std::vector<uint8_t> bytes = write(image("0121", ParamShapes(true)));
    // Each round refuses a later allocation. Once n is beyond what the load needs, nothing is
    // refused and it returns 0, so both results are accepted. The bytes are built before the loop,
    // outside the guards.
    for (long n = 1; n <= 8; ++n) {
        FaultGuard guard(n);
        Job job;
        QCParamRecord r{};
        const int rc = job.load(bytes, r);
        EXPECT_TRUE(rc == 0 || rc == QCPF_ERR_MEMORY) << n;
        if (rc) {
            EXPECT_FALSE(r.hasItems) << n;
        }
    }
}

namespace {

// Members are built in the order they are declared: the guard before the zone, and the zone before
// the tree made in it. The constructor then fills the tree with the built-in presets.
struct Session {
    FaultGuard guard;
    QCZone* zone = QCMem_CreateZone();
    QCTreeNode* root = QCTree_CreateNode(zone, "Root");
    QCCorrObject object{};
    Session() {
        object.root = root;
        QCPreset_InitTables(root);
    }
    // The tree goes first because its nodes belong to the zone; scratch memory and the zone itself
    // follow.
    ~Session() {
        QCTree_Release(root);
        QCMem_FreeScratch(zone);
        QCMem_DestroyZone(zone);
    }
    // Keys start with a dot and are relative to ".Preset.QCParamP", so ".HighLow.Index" finds the
    // number of the entry in force.
    int32_t at(const std::string& key) { return QCTree_GetInt(root, (".Preset.QCParamP" + key).c_str(), nullptr); }
    std::vector<int32_t> array(const std::string& key) {
        QCTreeNode* n = QCTree_Find(root, (".Preset.QCParamP" + key).c_str());
        if (!n || !n->data)
            return {};
        auto* v = static_cast<const int32_t*>(n->data);
        return {v, v + QCTree_GetArrayCount(n)};
    }
};

// L of grey g in the Adobe RGB (1998)/2.2 space as LittleCMS converts it, as the engine's 8-bit code.
int32_t greyL(int g) {
    cmsHPROFILE rgb = qctest::MakeRgbProfile(qctest::kWideD50, 2.2);
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    // Without optimisation LittleCMS runs the full calculation instead of a precomputed table,
    // which makes it an exact reference for the engine's own result.
    cmsHTRANSFORM t = cmsCreateTransform(rgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOOPTIMIZE);
    const uint8_t in[3] = {uint8_t(g), uint8_t(g), uint8_t(g)};
    cmsCIELab out{};
    cmsDoTransform(t, in, &out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(rgb);
    cmsCloseProfile(lab);
    // Scales L from 0..100 to 0..255 and rounds: an L of 50 gives 127.5 + 0.5 = 128.
    return int32_t(out.L / 100.0 * 255.0 + 0.5);
}

} // namespace

TEST(TableFilePresets, EntriesHundredFromTheRecord) {
    Session s;
    QCParamRecord r{};
    r.hasItems = 1;
    r.highLow = {1, {128}};
    // After the leading 1 come the base colour 300, 200, 150, then the target, then the
    // coefficients 7, 8, 9. It sits in slot 5, so only element 5 of each 64-element array may
    // differ from 0.
    r.hsbAttributes[5] = {1, 300, 200, 150, 120, 100, 90, 7, 8, 9};
    ASSERT_EQ(QCPreset_ApplyTableFile(&s.object, &r), 0);
    EXPECT_EQ(s.object.tableRecord, &r);
    EXPECT_EQ(s.at(".HighLow.Index"), 100);
    EXPECT_NEAR(s.at(".HighLow.100"), greyL(128), 1);
    EXPECT_EQ(s.at(".AttrHSB_BaseP.Index"), 100);
    EXPECT_EQ(s.at(".HSB_Coefficient.Index"), 100);
    QCMatrixDesc desc{3, 3, nullptr};
    const double m[9] = {0.6098, 0.2053, 0.1492, 0.3111, 0.6257, 0.0632, 0.0194, 0.0609, 0.7448};
    desc.values = m;
    // The base colour is stored as Lab codes, not as hue, saturation and brightness. The expected
    // numbers therefore come from the same converter, opened with the Adobe RGB matrix and gamma
    // 2.2.
    QCColorConverter* c = QCColor_OpenHsbToLab(&desc, 2.2);
    int32_t lab[3];
    QCColor_ConvertTriple16To8(c, &lab[0], &lab[1], &lab[2], 300, 200, 150);
    QCColor_Close(c);
    // A value of -1 skips the check of element 5; the array's size and its other elements are
    // still checked.
    const struct {
        const char* key;
        int32_t value;
    } arrays[] = {{".AttrHSB_H_BaseP.100", lab[0]}, {".AttrHSB_S_BaseP.100", lab[1]},
                  {".AttrHSB_B_BaseP.100", lab[2]}, {".HSB_H_Coefficient.100", 7},
                  {".HSB_B_Coefficient.100", 9},    {".AttrHSB_S_Target.100", -1}};
    for (auto a : arrays) {
        std::vector<int32_t> v = s.array(a.key);
        ASSERT_EQ(v.size(), 64u) << a.key;
        if (a.value >= 0) {
            EXPECT_EQ(v[5], a.value) << a.key;
        }
        for (int i = 0; i < 64; ++i) {
            if (i != 5) {
                EXPECT_EQ(v[i], 0) << a.key << " " << i;
            }
        }
    }
    EXPECT_EQ(s.at(".SatuStd.Index"), 3); // not in the record: the built-in stays

    // Without items nothing is written, and a record in force before is forgotten.
    QCParamRecord empty{};
    s.object.tableRecord = &r;
    ASSERT_EQ(QCPreset_ApplyTableFile(&s.object, &empty), 0);
    EXPECT_EQ(s.object.tableRecord, nullptr);
    // An array refused: 1107 and no record in force (a refused converter changes nothing).
    int refused = 0;
    // Refuses one allocation after another. Some refusals only hit the converter and still return
    // 0, so the loop counts the 1107 results, and at least one has to occur for the test to mean
    // anything.
    for (long n = 1; n <= 16; ++n) {
        FaultGuard refuse(n);
        const int rc = QCPreset_ApplyTableFile(&s.object, &r);
        EXPECT_TRUE(rc == 0 || rc == QCCALC_ERR_MEMORY) << n;
        if (rc) {
            EXPECT_EQ(s.object.tableRecord, nullptr) << n;
        }
        refused += rc == QCCALC_ERR_MEMORY;
    }
    EXPECT_GT(refused, 0);
}

TEST(TableFilePresets, OffsetsOntoTheAmounts) {
    QCParamRecord r{};
    r.hasItems = 1;
    r.contrastAdjust = 5;
    r.channelMixAdjust[2] = -3;
    r.hsbAdjustCount = 1;
    // Three offsets for hue, saturation and brightness, then four numbers for each of them: inner
    // size, minimum, maximum, second size. For hue that is 1, 100, 140, 2.
    const int32_t adjust[15] = {10, -5, 7, 1, 100, 140, 2, 3, 30, 90, 4, 5, 20, 80, 6};
    std::memcpy(r.hsbAdjust[0], adjust, sizeof adjust);
    r.curvePointCount[1] = 7;
    for (int j = 0; j < 7; ++j)
        r.curveInput[1][j] = j, r.curveOutput[1][j] = 2 * j;
    QCAmounts a{};
    // The starting values show what is added and what is replaced: contrast becomes 1 + 5 = 6,
    // while the HSB count of 4 gives way to the record's 1, and to 0 in the second call.
    a.contrast = 1;
    a.hsbPointCount[2] = 4;
    a.portraitPointCount[1] = 6;
    ASSERT_EQ(QCAmounts_AddTableOffsets(&a, &r), 0);
    EXPECT_EQ(a.contrast, 6);
    EXPECT_EQ(a.channelMix[2], -3);
    EXPECT_EQ(a.hsbPointCount[2], 1);
    const QCHsbPoint& p = a.hsbPoints[QC_HSB_TABLE_FIRST];
    EXPECT_EQ(p.hue, 10);
    EXPECT_EQ(p.brightness, 7);
    EXPECT_EQ(p.infH1Size, 1);
    EXPECT_EQ(p.minH, 100);
    EXPECT_EQ(p.maxH, 140);
    EXPECT_EQ(p.infH2Size, 2);
    EXPECT_EQ(p.minS, 30);
    EXPECT_EQ(p.infB2Size, 6);
    EXPECT_EQ(p.attribute, 0);
    // The counts 6 and 7 would make 13, but the total is held at 10. Slot 6 holds the record's
    // point 6, with output 2 * 6 = 12.
    EXPECT_EQ(a.portraitPointCount[1], 10);
    EXPECT_EQ(a.portraitOutput[1][6], 12);
    r.hsbAdjustCount = 0;
    ASSERT_EQ(QCAmounts_AddTableOffsets(&a, &r), 0);
    EXPECT_EQ(a.hsbPointCount[2], 0);
    EXPECT_EQ(QCAmounts_AddTableOffsets(nullptr, &r), QCCALC_ERR_AMOUNTS);
}

TEST(TableFilePresets, ColourSpaceOfTheImage) {
    Session s;
    QCColorSpaceInfo info{};
    ASSERT_EQ(QCBasicInfo_GetColorSpace(s.root, &info), 0);
    EXPECT_EQ(info.rowSize, 3u);
    EXPECT_EQ(info.colSize, 3u);
    EXPECT_DOUBLE_EQ(info.gamma, 2.2);
    double srgb[9], gamma;
    QCColor_GetSrgbModel(srgb, &gamma);
    EXPECT_EQ(std::memcmp(info.matrix, srgb, sizeof srgb), 0);
    // The matrix is allocated for the caller, who has to free it.
    QCMem_Free(info.matrix);
    EXPECT_EQ(QCBasicInfo_GetColorSpace(s.root, nullptr), 1001);
}

// The shipped file loads whole; a job it matches gets presets that differ from the built-ins exactly at
// the file's items, and a job it does not match keeps them all.
TEST(ShippedParamFile, LoadsWholeAndRetunesOnlyItsJobs) {
    // VKR_OUT_DIR has to be a string literal, as it is joined to the file name at compile time.
    // The parameter file must exist there before the test runs.
    const std::string path = VKR_OUT_DIR "/Zcrparam.dat";
    ASSERT_TRUE(fs::exists(path));
    Reader all;
    ASSERT_EQ(QCParamFile_Read(&all.r, path.c_str()), 0);
    ASSERT_GT(all.r.entryCount, 0u);
    for (uint32_t i = 0; i < all.r.entryCount; ++i)
        EXPECT_TRUE(all.r.entries[i].inUse) << std::hex << all.r.entries[i].tag;
    EXPECT_EQ(std::string(all.r.header.version, 4), "0121");
    EXPECT_EQ(all.r.bigEndian, 0);

    // Loads the record for one kind and mode, applies it to a new session and collects the presets
    // in force. A new tree each time keeps one job's changes out of the next.
    auto presets = [&](int kind, int scene, std::map<std::string, std::vector<int32_t>>& out) {
        Session s;
        QCSessionParams params{};
        params.version = 1;
        params.colorSpaceKind = kind;
        std::snprintf(params.paramFilePath, sizeof params.paramFilePath, "%s", path.c_str());
        QCCorrSettings settings{};
        settings.customScene = scene;
        QCParamRecord record{};
        EXPECT_EQ(QCParamFile_LoadRecord(&params, &settings, &record), 0);
        EXPECT_EQ(QCPreset_ApplyTableFile(&s.object, &record), 0);
        // Every ".Index" key and the value each selects.
        QCTreeNode* preset = QCTree_Find(s.root, ".Preset.QCParamP");
        // Visits the tree depth first. At each "Index" node it stores, under the parent's path,
        // the index followed by the value it selects, so an index of 3 below ".SatuStd" leads to
        // ".SatuStd.3". It is a std::function so that it can call itself.
        std::function<void(QCTreeNode*, const std::string&)> walk = [&](QCTreeNode* n, const std::string& at) {
            const int count = QCTree_CountChildren(n);
            for (int i = 0; i < count; ++i) {
                QCTreeNode* child = n->children[i];
                const std::string key = at + "." + QCTree_Name(child);
                if (std::string(QCTree_Name(child)) == "Index") {
                    const std::string chosen = at + "." + std::to_string(child->value.i);
                    QCTreeNode* v = QCTree_Find(preset, chosen.c_str());
                    std::vector<int32_t> value{child->value.i};
                    // An array adds all its elements and a plain node its one number. If the
                    // selected node does not exist, only the index is kept.
                    if (v && v->data)
                        value.insert(value.end(), static_cast<const int32_t*>(v->data),
                                     static_cast<const int32_t*>(v->data) + QCTree_GetArrayCount(v));
                    else if (v)
                        value.push_back(v->value.i);
                    out[at] = value;
                }
                walk(child, key);
            }
        };
        walk(preset, "");
        return record;
    };
    std::map<std::string, std::vector<int32_t>> builtIn, wide, portrait, other;
    presets(9, 9, builtIn); // no entry names kind 9 or mode 9
    QCParamRecord wideRecord = presets(2, 1, wide);
    QCParamRecord portraitRecord = presets(1, 2, portrait);
    QCParamRecord otherRecord = presets(1, 5, other);
    EXPECT_FALSE(otherRecord.hasItems);
    EXPECT_EQ(other, builtIn);
    // Names the keys whose index or selected value is not the built-in one. The lookup with at()
    // throws on a key that the built-in tree lacks, so an extra key cannot pass unnoticed.
    auto differing = [&](const std::map<std::string, std::vector<int32_t>>& m) {
        std::set<std::string> d;
        for (const auto& [key, value] : m)
            if (builtIn.at(key) != value)
                d.insert(key);
        return d;
    };
    EXPECT_EQ(differing(wide), (std::set<std::string>{".SatuStd"}));
    EXPECT_TRUE(wideRecord.satuStd.present);
    EXPECT_EQ(differing(portrait), (std::set<std::string>{".SkinStd", ".OkaoConfidenceThres"}));
    // This value does not show in the presets compared above. It is an offset for the amounts, so
    // it is checked in the record itself.
    EXPECT_LT(portraitRecord.sharpnessAdjust, 0);
}

TEST(CorrectionSetUp, ColourSpacesAndTheSessionRecord) {
    // Matrix elements times 10000, so 6098 is the 0.6098 used for the converter above.
    constexpr int32_t srgb[9] = {4361, 3851, 1431, 2224, 7169, 606, 139, 971, 7141};
    constexpr int32_t adobe[9] = {6098, 2053, 1492, 3111, 6257, 632, 194, 609, 7448};
    // 36 bytes are the nine 4-byte elements.
    auto matrixIs = [](const QCColorSpaceDef* s, const int32_t* m) { return std::memcmp(s->matrix, m, 36) == 0; };
    QCColorControl c{};
    // Exponents are given in tenths, so 18 is 1.8. Kind 2 selects the Adobe RGB matrix for the
    // output and kind 1 sRGB, while the source space is sRGB with 2.2 here.
    ASSERT_EQ(QCCorr_SetDefaultCurves(&c, 18, 2), 0);
    EXPECT_TRUE(matrixIs(c.outputSpace, adobe));
    EXPECT_EQ(c.outputSpace->exponentA, 18);
    EXPECT_EQ(c.outputSpace->exponentB, 18);
    EXPECT_EQ(c.outputSpace->twoExponents, 0);
    EXPECT_TRUE(matrixIs(c.sourceSpace, srgb));
    EXPECT_EQ(c.sourceSpace->exponentA, 22);
    // A second call keeps the matrix chosen first and takes the new exponent.
    ASSERT_EQ(QCCorr_SetDefaultCurves(&c, -20, 1), 0);
    EXPECT_TRUE(matrixIs(c.outputSpace, adobe));
    // The negative exponent is stored with its sign, and this call turns twoExponents on.
    EXPECT_EQ(c.outputSpace->exponentA, -20);
    EXPECT_EQ(c.outputSpace->twoExponents, 1);
    QCBlockFree(c.sourceSpace);
    QCBlockFree(c.outputSpace);
    QCColorControl s{};
    ASSERT_EQ(QCCorr_SetDefaultCurves(&s, 22, 1), 0);
    EXPECT_TRUE(matrixIs(s.outputSpace, srgb));
    QCBlockFree(s.sourceSpace);
    QCBlockFree(s.outputSpace);
    EXPECT_EQ(QCCorr_SetDefaultCurves(nullptr, 22, 1), 1002);
    {
        FaultGuard refuse(1); // the source space's block cannot be had
        QCColorControl r{};
        EXPECT_EQ(QCCorr_SetDefaultCurves(&r, 22, 1), 1002);
        // A failed call may leave one of the two spaces made, so both are released here as after a
        // good call, while the guard is still in force.
        QCBlockFree(r.sourceSpace);
        QCBlockFree(r.outputSpace);
    }

    // The session's set-up fills its record from the parameter file with the session's own keys.
    Job job;
    job.settings.customScene = 2;
    // Only the entry made for mode 2, the job's customScene, may reach the record; the 44 made for
    // mode 1 must stay out.
    TempFile file(write(image("0121", {ParamEntry(0x1206, {33}, 2), ParamEntry(0x1207, {44}, 1)})));
    std::snprintf(job.params.paramFilePath, sizeof job.params.paramFilePath, "%s", file.path.c_str());
    QCColorControl control{};
    QCCorrObject object{};
    QCParamRecord record{};
    // With no tree the presets cannot be applied, yet the call succeeds: it fills the colour
    // control and the record from the file. A missing colour control, in contrast, is an error.
    ASSERT_EQ(QCPreset_InitRecord(nullptr, &job.params, &control, &object, &job.settings, &record), 0);
    EXPECT_EQ(control.sampleBits, 8);
    EXPECT_EQ(control.colorSpaceKindOut, 2);
    EXPECT_EQ(record.sCurveCoefficient.value[0], 33);
    EXPECT_FALSE(record.cbCoefficient.present);
    EXPECT_EQ(object.tableRecord, nullptr); // no tree yet
    EXPECT_EQ(QCPreset_InitRecord(nullptr, &job.params, nullptr, &object, &job.settings, &record), QCCALC_ERR_CONTROL);
}
