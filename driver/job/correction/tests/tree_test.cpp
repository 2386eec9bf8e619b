/*
 * Checks the parameter tree: node names and child order, storing and reading typed values through
 * key lists, key shorthand, formatting and splitting. Most tests share a fixture with one zone and
 * a root named Root, and its teardown proves that releasing the root and sweeping once empties the
 * zone. Reference counts run through all of it: a release only lowers a count, and the memory goes
 * at the next sweep. The last test builds a tree from a list again and again, refusing a different
 * allocation each time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fault_guard.h"
#include "qc_tree.h"

namespace {

// The root must be released before the sweep, as the sweep takes only blocks of count 0. A test
// that keeps a reference of its own fails here on the zone's count.
struct TreeFixture : ::testing::Test {
    FaultGuard guard;
    QCZone* zone = QCMem_CreateZone();
    QCTreeNode* root = QCTree_CreateNode(zone, "Root");
    void TearDown() override {
        QCTree_Release(root);
        QCMem_FreeScratch(zone);
        EXPECT_EQ(zone->count, 0) << "every block goes with the root";
        QCMem_DestroyZone(zone);
        EXPECT_EQ(guard.faults.live, 0);
    }
    std::vector<std::string> childNames(QCTreeNode* node) {
        std::vector<std::string> names;
        for (int i = 0; i < QCTree_CountChildren(node); ++i)
            names.push_back(QCTree_Name(node->children[i]));
        return names;
    }
    // The parent takes its own reference, so the creating one is released at once. The returned
    // pointer is borrowed and lasts only while the root keeps the child.
    QCTreeNode* child(const char* name) {
        QCTreeNode* n = QCTree_CreateNode(zone, name);
        QCTree_AddChild(root, n);
        QCTree_Release(n);
        return n;
    }
};

} // namespace

TEST_F(TreeFixture, NamesChildrenAndGrowth) {
    // Eight characters still fit the inline field; the ninth sends a name to a block of its own.
    QCTreeNode* eight = child("Eight888");
    QCTreeNode* nine = child("Nine99999");
    EXPECT_EQ(eight->longName, nullptr);
    EXPECT_STREQ(eight->inlineName, "Eight888");
    ASSERT_NE(nine->longName, nullptr);
    EXPECT_EQ(QCTree_FindChild(root, "Eight888"), eight);
    EXPECT_EQ(QCTree_FindChild(root, "Nine99999"), nine);
    // The child array holds 8-byte pointers: 16 bytes are two slots, 32 are four and 48 are six.
    EXPECT_EQ(QCMem_Size(root->children), 16u);
    child("C");
    EXPECT_EQ(QCMem_Size(root->children), 32u) << "the third child grows 2 to 4";
    child("D");
    child("E");
    EXPECT_EQ(QCMem_Size(root->children), 48u) << "the fifth grows 4 to 6";

    // A child of an existing name replaces it; the ones behind move up and the new one goes last.
    QCTreeNode* replacement = child("Eight888");
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"Nine99999", "C", "D", "E", "Eight888"}));
    EXPECT_EQ(QCTree_FindChild(root, "Eight888"), replacement);
    // Reading the replaced node is still possible because no sweep has run since its count dropped
    // to 0.
    EXPECT_EQ(QCMem_Header(eight)->refCount, 0) << "the old child is released";

    // The first piece of a key names the root. Left empty, as in \".C\", it matches too, but
    // another name such as \"Other\" finds nothing and makes nothing.
    EXPECT_EQ(QCTree_Find(root, ""), root);
    EXPECT_EQ(QCTree_Find(root, "Root"), root);
    EXPECT_EQ(QCTree_Find(root, "Other.C"), nullptr);
    EXPECT_EQ(QCTree_Find(root, ".C"), QCTree_FindChild(root, "C"));
    EXPECT_EQ(QCTree_Make(root, "Other.X"), nullptr);
    // The missing nodes A and B are made on the way to C, and each is then held by its parent
    // alone.
    QCTreeNode* deep = QCTree_Make(root, ".A.B.C");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(QCTree_Find(root, "Root.A.B.C"), deep);
    EXPECT_EQ(QCMem_Header(deep)->refCount, 1);
}

TEST_F(TreeFixture, ValuesAndLists) {
    // A scratch block starts at count 0 and would go at the next sweep, unless a node takes it.
    uint32_t* counts = static_cast<uint32_t*>(QCMem_Calloc(zone, 4 * sizeof(uint32_t), 1));
    for (int i = 0; i < 4; ++i)
        counts[i] = uint32_t(10 + i);
    double minusOneHalf = -1.5, pi = 3.25;
    uint32_t seven = 7;
    const QCParamEntry set[] = {
        {".Preset.HighLow.Index", QCV_INT_IMM, 0, {.i = 155}},
        {"..SatuStd.0", QCV_UINT_IMM, 0, {.u = 120}},
        {"...1", QCV_UINT, 0, {.cptr = &seven}},
        {".Neg", QCV_DOUBLE, 0, {.cptr = &minusOneHalf}},
        {".Pi", QCV_DOUBLE, 0, {.cptr = &pi}},
        {".Counts", QCV_UINTS, 0, {.ptr = counts}},
        {".Empty", QCV_INTS, 0, {.ptr = nullptr}},
        {".Name", QCV_STRING, 0, {.cptr = "RGB24"}},
        {nullptr, 0, 0, {}},
    };
    ASSERT_EQ(QCTree_SetValues(zone, root, set), root);
    // This sweep removes leftovers of building the tree, so the reads below see only what the
    // nodes themselves hold.
    QCMem_FreeScratch(zone);
    EXPECT_EQ(QCTree_GetInt(root, ".Preset.HighLow.Index", nullptr), 155);
    EXPECT_EQ(QCTree_GetUInt(root, ".Preset.SatuStd.0", nullptr), 120u);
    EXPECT_EQ(QCTree_GetUInt(root, ".Preset.SatuStd.1", nullptr), 7u) << "\"...1\" after \"..SatuStd.0\"";
    // Reading a double as an integer cuts the fraction: -1.5 becomes -1, which as unsigned is
    // 0xFFFFFFFF.
    EXPECT_EQ(QCTree_GetUInt(root, ".Neg", nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(QCTree_GetInt(root, ".Neg", nullptr), -1);
    int missing = 5;
    // A missing key yields 0, the same as a stored zero; only the status tells them apart.
    EXPECT_EQ(QCTree_GetInt(root, ".Nothing", &missing), 0);
    EXPECT_EQ(missing, -1);
    // A null list still makes a node of its type, with no elements.
    QCTreeNode* empty = QCTree_Find(root, ".Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->type, QCV_INTS);
    EXPECT_EQ(QCTree_GetArrayCount(empty), 0u);
    QCTreeNode* countsNode = QCTree_Find(root, ".Counts");
    EXPECT_EQ(QCTree_GetArrayCount(countsNode), 4u);
    EXPECT_EQ(QCMem_Header(counts)->refCount, 1) << "the node holds the scratch block through the sweep";
    // Five letters and the terminator.
    EXPECT_EQ(QCTree_GetValueSize(QCTree_Find(root, ".Name"), nullptr), 6u);

    // The filler values show which elements a copy left alone. A missing key leaves an array
    // untouched, whereas a missing scalar is stored as 0.
    uint32_t copied[8] = {99, 99, 99, 99, 99, 99, 99, 99};
    int32_t wrongType[4] = {-7, -7, -7, -7};
    uint32_t index = 0, satu = 0;
    double d = 0, asDouble = 0;
    void* text = nullptr;
    const QCParamEntry get[] = {
        {".Counts", QCV_COPY_UINTS, 3, {.ptr = copied}},
        {".Counts", QCV_COPY_INTS, 4, {.ptr = wrongType}},
        {".Nothing", QCV_COPY_UINTS, 8, {.ptr = copied}},
        {".Preset.HighLow.Index", QCV_UINT, 0, {.ptr = &index}},
        {"..SatuStd.1", QCV_INT_IMM, 0, {.ptr = &satu}},
        {".Pi", QCV_DOUBLE, 0, {.ptr = &d}},
        {".Preset.HighLow.Index", QCV_DOUBLE, 0, {.ptr = &asDouble}},
        {".Name", QCV_STRING, 0, {.ptr = &text}},
        {".Missing", QCV_DOUBLE, 0, {.ptr = &d}},
        {nullptr, 0, 0, {}},
    };
    d = 1;
    // Missing keys and mismatched types do not change the return value; the null root below does.
    EXPECT_EQ(QCTree_GetValues(root, get), 1);
    EXPECT_EQ(std::vector<uint32_t>(copied, copied + 5), (std::vector<uint32_t>{10, 11, 12, 99, 99}))
        << "the copy stops at the destination's capacity";
    EXPECT_EQ(wrongType[0], -7) << "code 64 on a type-14 node copies nothing";
    EXPECT_EQ(index, 155u);
    EXPECT_EQ(satu, 7u);
    EXPECT_DOUBLE_EQ(asDouble, 155.0);
    EXPECT_EQ(d, 0.0) << "the missing key came last and stores 0";
    EXPECT_STREQ(static_cast<const char*>(text), "RGB24");
    EXPECT_EQ(QCTree_GetValues(nullptr, get), -1);

    // Dropping a subtree only counts down; the blocks go at the sweep.
    QCTreeNode* preset = QCTree_Find(root, ".Preset");
    int blocks = zone->count;
    EXPECT_EQ(QCTree_RemoveChild(root, preset), nullptr);
    EXPECT_EQ(zone->count, blocks);
    QCMem_FreeScratch(zone);
    EXPECT_LT(zone->count, blocks);
    EXPECT_EQ(QCTree_Find(root, ".Preset"), nullptr);
}

// An empty piece of the new key takes the previous key's piece at the same position. After
// \".HighLow.Index\", \"..0\" splits into two empty pieces and \"0\"; the second empty one becomes
// HighLow, giving \".HighLow.0\". Where the previous key has no such piece, it stays empty, as in
// \".A..x\".
TEST_F(TreeFixture, KeyExpansionAndFormatting) {
    struct Case {
        const char* previous;
        const char* key;
        const char* expanded;
    };
    const Case cases[] = {
        {".HighLow.Index", "..0", ".HighLow.0"},
        {".ColorArea.ColorBalance.Start.Index", "....0", ".ColorArea.ColorBalance.Start.0"},
        {".Sampling.AbsoluteColorValue", "...0.AreaNumX", ".Sampling.AbsoluteColorValue.0.AreaNumX"},
        {".Sampling.FaceInfo.Okao", "....1.DetectMode", ".Sampling.FaceInfo.Okao.1.DetectMode"},
        {".A", "...x", ".A..x"},
        {".A.B", ".C.D", ".C.D"},
        {".A.B", "", ""},
    };
    for (const Case& c : cases) {
        const char* out = QCTree_ExpandKey(zone, c.previous, c.key);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.expanded) << c.previous << " then " << c.key;
        QCMem_Free(const_cast<char*>(out));
    }
    const char* key = "..x";
    // Without a previous key the input pointer itself comes back, so it must not be freed like the
    // expanded strings above.
    EXPECT_EQ(QCTree_ExpandKey(zone, nullptr, key), key);
    EXPECT_EQ(QCTree_ExpandKey(zone, ".a", nullptr), nullptr);

    char buffer[12];
    // \".Max.1/2.3\" needs 10 characters and a terminator, which fits 12. The longer text needs
    // 17, so it is refused and the buffer is emptied instead of cut.
    EXPECT_EQ(QCFormatKey(buffer, sizeof(buffer), ".Max.%d/%d.%d", 1, 2, 3), 0);
    EXPECT_STREQ(buffer, ".Max.1/2.3");
    EXPECT_EQ(QCFormatKey(buffer, sizeof(buffer), ".Max.%d/%d.%d", 100, 200, 300), -1);
    EXPECT_STREQ(buffer, "");

    QCKeyPiece** pieces = QCKey_Split(zone, ".a..bc", '.');
    ASSERT_NE(pieces, nullptr);
    std::vector<std::string> texts;
    // A null pointer ends the array of pieces; a leading dot and a double dot each give an empty
    // piece.
    for (int i = 0; pieces[i]; ++i)
        texts.push_back(pieces[i]->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"", "a", "", "bc"}));
    EXPECT_EQ(pieces[3]->length, 2u);
    QCKey_FreeSplit(pieces);
}

// Each turn needs its own guard and zone, so the fixture is not used. The first pass counts the
// allocations, and the loop then refuses them one at a time.
TEST(TreeFaults, EveryAllocationOfAListRefusedInTurn) {
    double v = 2.5;
    const QCParamEntry set[] = {
        {".BasicInfo.ImageWidth", QCV_UINT_IMM, 0, {.u = 640}},
        {"..ImageHeightLongName", QCV_UINT_IMM, 0, {.u = 480}},
        {".Gamma", QCV_DOUBLE, 0, {.cptr = &v}},
        {nullptr, 0, 0, {}},
    };
    long total;
    {
        FaultGuard counting;
        QCZone* zone = QCMem_CreateZone();
        long before = counting.faults.allocCalls;
        // With a null root the call makes the root itself, so that allocation is refused in turn
        // as well.
        QCTreeNode* root = QCTree_SetValues(zone, nullptr, set);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(QCTree_GetUInt(root, ".BasicInfo.ImageHeightLongName", nullptr), 480u);
        total = counting.faults.allocCalls - before;
        QCMem_DestroyZone(zone);
    }
    for (long n = 1; n <= total; ++n) {
        FaultGuard guard;
        QCZone* zone = QCMem_CreateZone();
        guard.faults.failAlloc = guard.faults.allocCalls + n;
        QCTreeNode* root = QCTree_SetValues(zone, nullptr, set);
        // Whether a refusal yields a root or null, one sweep must leave the zone empty.
        if (root)
            QCTree_Release(root);
        QCMem_FreeScratch(zone);
        EXPECT_EQ(zone->count, 0) << "allocation " << n << " of " << total;
        QCMem_DestroyZone(zone);
        EXPECT_EQ(guard.faults.live, 0) << "allocation " << n;
    }
}
