// The keyword and option tables through the two query objects: lookups, tie-breaks and the bounds.
#include "printticket/pt_query.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace vkr::pt;

// Checks the static tables that translate between print schema names and driver numbers, without a
// printer or COM. One query object numbers the keywords and lists versions and namespaces; the
// other maps option values to names and back. A name counts only together with its namespace, so
// the tests repeat lookups with the right name in the wrong namespace. The last test reads the raw
// rows, because the lookups depend on names being unique within a table.
const std::u16string kPrivateUri = u"http://schemas.orvex.example/printschema/inkjet/v200";

// Keyword indexes run from 1 to 18, with -1 for no match, while versions and namespaces are
// numbered from 0. Mixing the two conventions would shift a lookup by one row.
TEST(PtKeywordTable, IndexPairsVersionsAndNamespaces) {
    COXInkQueryPrintTicket q;
    EXPECT_EQ(q.PrivateNamespace(), kPrivateUri);
    EXPECT_EQ(q.KeywordIndex(u"PageDevmodeSnapshot", kPrivateUri.c_str()), 1);
    EXPECT_EQ(q.KeywordIndex(u"PageDevmodeSnapshot", kPrintSchemaKeywords), -1);
    EXPECT_EQ(q.KeywordIndex(u"JobBPECalibrationDue", kBpeSchema), 14);
    EXPECT_EQ(q.KeywordIndex(nullptr, kPrintSchemaKeywords), -1);
    EXPECT_EQ(q.KeywordIndex(u"PageMediaSize", nullptr), -1);

    PtKeywordKey key;
    // 0 and 19 are the nearest indexes outside the valid range, so an off-by-one in either bound
    // shows here.
    EXPECT_EQ(q.KeywordPair(0, &key), E_FAIL);
    EXPECT_EQ(q.KeywordPair(19, &key), E_FAIL);
    EXPECT_EQ(q.KeywordPair(1, nullptr), E_FAIL);
    ASSERT_EQ(q.KeywordPair(18, &key), S_OK);
    EXPECT_EQ(key, (PtKeywordKey{u"PageImageableSize", kPrintSchemaKeywords}));

    // Every row finds itself again, and the list keeps the walk order.
    PtKeywordList all{{u"stale", u"stale"}};
    // The list arrives holding a stale entry. Exactly 18 entries afterwards, with the first one
    // resolving to index 1, means the call replaces the content instead of appending.
    ASSERT_EQ(q.AllKeywords(&all), S_OK);
    ASSERT_EQ(all.size(), 18u);
    // The vector counts from 0 and the keywords from 1, hence i - 1. A duplicated pair would
    // return the earlier index and fail at the later row.
    for (int i = 1; i <= 18; ++i)
        EXPECT_EQ(q.KeywordIndex(all[i - 1].name.c_str(), all[i - 1].ns.c_str()), i);
    EXPECT_EQ(q.AllKeywords(nullptr), E_FAIL);

    EXPECT_EQ(q.VersionCount(), 1);
    EXPECT_EQ(q.Version(0), 1);
    EXPECT_EQ(q.FirstVersion(), 1);
    EXPECT_EQ(q.Version(1), -1);
    EXPECT_EQ(q.Version(-1), -1);
    EXPECT_EQ(q.NamespaceCount(), 2);
    EXPECT_EQ(q.Namespace(0), kPrivateUri);
    EXPECT_EQ(q.Namespace(1), std::u16string(kBpeSchema));
    // Past the end the answer is a null pointer, so callers must check before building a string
    // from it.
    EXPECT_EQ(q.Namespace(2), nullptr);
}

// Only the host part changes; the path stays. The private rows follow the namespace given to the
// object, so the default URI stops matching once another host is set.
TEST(PtKeywordTable, PrivateHostIsASetting) {
    EXPECT_EQ(PrivateNamespaceFor(u"ink.test"), u"http://ink.test/printschema/inkjet/v200");
    COXInkQueryPrintTicket q(PrivateNamespaceFor(u"ink.test"));
    EXPECT_EQ(q.KeywordIndex(u"PageDevmodeSnapshot", u"http://ink.test/printschema/inkjet/v200"), 1);
    EXPECT_EQ(q.KeywordIndex(u"PageDevmodeSnapshot", kPrivateUri.c_str()), -1);
}

// One expected pairing, tested in both directions separately because several options can share a
// value. An E_FAIL in valueToOption means that the value does not give this option; it may still
// give another.
struct MatchCase {
    PtTableId table;
    int value;
    const char16_t* option;
    bool privateNs;
    HRESULT valueToOption;  // S_OK when value gives option
    HRESULT optionToValue;  // S_OK when option gives value
};

// Borderless shows why the directions differ: value 1 gives the first row, Borderless, yet the
// private Level1 also reads back as 1. A number can thus come back from a round trip under a
// different name.
TEST(PtOptionTables, ValueAndOptionLookups) {
    const MatchCase cases[] = {
        {kTableBorderless, 1, u"Borderless", false, S_OK, S_OK},  // first row wins for value 1
        {kTableBorderless, 1, u"Level1", true, E_FAIL, S_OK},     // ... yet Level1 reads back as 1
        {kTableBorderless, 0, u"Level0", true, S_OK, S_OK},
        {kTableBorderless, 0, u"Level0", false, E_FAIL, E_FAIL},  // Level0 is private only
        {kTableOrientation, 5, u"Sideways", false, E_FAIL, E_FAIL},
        {kTableOrientation, 4, u"ReverseLandscape", false, S_OK, S_OK},
        {kTableMediaSize, 256, u"CustomMediaSize", false, S_OK, S_OK},
        {kTableMediaSize, 9, u"ISOA4", false, S_OK, S_OK},
        {kTableMediaSize, 623, u"NorthAmerica14x17", false, S_OK, S_OK},  // last psk row
        {kTableMediaSize, 267, u"IndexCard5x8", true, S_OK, S_OK},        // first private row
        {kTableMediaSize, 367, u"LongPaper420x550", true, S_OK, S_OK},
        {kTableMediaSize, 379, u"LongPaper420x1117", true, S_OK, S_OK},
        {kTableMediaSize, 470, u"LongPaper17x44", true, S_OK, S_OK},
        {kTableMediaSize, 2000, u"PaperBSZOOM", true, S_OK, S_OK},
        {kTableMediaSize, 1001, u"", true, E_FAIL, E_FAIL},  // authored label sizes have no row
        {kTableCollate, 0, u"Uncollated", false, S_OK, S_OK},
        {kTableOutputColor, 3, u"AdvancedBlackAndWhite", true, S_OK, S_OK},
        {kTableOutputQuality, 999, u"AdvancedSetting", true, S_OK, S_OK},
        {kTableInputBin, 261, u"RolllPaper4in", true, S_OK, S_OK},
        {kTableInputBin, 7, u"AutoSheetFeeder", false, S_OK, S_OK},
        {kTableMediaType, 353, u"EnvelopePlain", false, S_OK, S_OK},
        {kTableMediaType, 257, u"360dpiInkJet Paper", true, S_OK, S_OK},
        {kTableMediaType, 2012, u"BSGlossyMediaLabel", true, S_OK, S_OK},
        {kTableDuplex, 3, u"TwoSidedShortEdge", false, S_OK, S_OK},
        {kTableSelectionType, 1, u"PickOne", false, S_OK, S_OK},
        {kTableConstraint, 4, u"DeviceSettings", false, S_OK, S_OK},
        {kTableDestinationProfile, 1, u"Application", false, S_OK, S_OK},
    };
    COXInkQueryMatching m;
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "table " << c.table << " value " << c.value);
        // The privateNs flag selects the namespace half of the key, which is how Level0 can be
        // found as private and fail as public.
        const PtKeywordKey option{c.option, c.privateNs ? kPrivateUri : kPrintSchemaKeywords};
        PtKeywordKey got;
        const HRESULT v2o = m.ValueToOption(c.table, c.value, &got);
        if (c.valueToOption == S_OK) {
            ASSERT_EQ(v2o, S_OK);
            EXPECT_EQ(got, option);
        } else if (v2o == S_OK) {
            // Success is allowed here as long as the result is some other option, as when value 1
            // returns Borderless for the Level1 row.
            EXPECT_NE(got, option);
        }
        // No row expects -77, so a lookup that reports success without storing a value is caught.
        int value = -77;
        EXPECT_EQ(m.OptionToValue(c.table, &option, &value), c.optionToValue);
        if (c.optionToValue == S_OK) {
            EXPECT_EQ(value, c.value);
        }
    }
    PtKeywordKey got;
    int value;
    EXPECT_EQ(m.ValueToOption(kTableCollate, 1, nullptr), E_FAIL);
    EXPECT_EQ(m.OptionToValue(kTableCollate, nullptr, &value), E_FAIL);
    // kTableCount is one past the last table id, so it must be refused before it is used as an
    // index.
    EXPECT_EQ(m.ValueToOption(kTableCount, 1, &got), E_FAIL);
}

TEST(PtOptionTables, RowsAreUniqueWithinATable) {
    // A duplicated name would hide the later row from option-to-value.
    for (int t = 0; t < kTableCount; ++t) {
        // Created anew for each table, so the same name may appear in two tables. The namespace is
        // part of the entry, so a public and a private row may also share a name. Holding the name
        // as a string compares text and not pointers.
        std::set<std::pair<std::u16string, int>> seen;
        for (int i = 0; i < kOptionTables[t].count; ++i)
            EXPECT_TRUE(seen.insert({kOptionTables[t].rows[i].name, kOptionTables[t].rows[i].ns}).second)
                << "table " << t << " row " << i;
    }
}

}  // namespace
