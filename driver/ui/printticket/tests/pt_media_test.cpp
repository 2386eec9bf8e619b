// The page size and the printable area: the paper-size utility's custom-size rule, the page-size
// handler's user papers, collation under duplex, and tickets and capabilities of a VK-R2220 queue.
#include "printticket/pt_keyword_handlers.h"
#include "printticket/pt_keywords.h"
#include "printticket/pt_provider.h"

#include "c_data.h"
#include "dev_mode_record.h"
#include "installed_printer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace {

using namespace vkr::pt;

// Settings whose current paper source takes 100 to 2000 wide and 150 to 1000 long (0.1 mm).
class LimitedSource : public CData {
public:
    explicit LimitedSource(HANDLE printer) : CData(nullptr, printer, nullptr, nullptr, 0) {}
    int GetSourceSizeLimits(SourceSize* out) override {
        *out = SourceSize{100, 2000, 150, 1000};
        return 1;
    }
};

TEST_F(InstalledPrinter, PaperUtilityKeepsACustomSizeInsideTheSource) {
    LimitedSource s(printer);
    ASSERT_TRUE(s.IsValid());
    COXInkPaperSizeUtility papers(&s);
    int custom = 0;
    ASSERT_EQ(papers.IndexOf(256, &custom), S_OK);
    DriverDevMode& d = *s.GetDevMode();
    const struct {
        int request[2];
        int stored[2];
    } cases[] = {
        {{5000, 100}, {2000, 150}}, {{50, 5000}, {100, 1000}},
        {{1200, 700}, {1200, 700}}, {{-1, 700}, {1200, 700}}, // a negative dimension keeps the size there is
        {{0, 0}, {100, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.request[0]) + " x " + std::to_string(c.request[1]));
        ASSERT_EQ(papers.SelectPaper(custom, c.request), S_OK);
        EXPECT_EQ(d.dmPublic.dmPaperSize, 256);
        EXPECT_EQ(d.pvCustomUnit, 1);
        int size[2] = {};
        ASSERT_EQ(papers.Dimensions(256, size), S_OK);
        EXPECT_EQ(size[0], c.stored[0]);
        EXPECT_EQ(size[1], c.stored[1]);
        EXPECT_TRUE(papers.SizeMatches(256, c.stored));
        const int off[2] = {c.stored[0] + 2, c.stored[1]};
        EXPECT_FALSE(papers.SizeMatches(256, off));
    }
    // A size kept from inches comes out in 0.1 mm, and the settings change to millimetres.
    d.pvCustomUnit = 2;
    d.pvCustomWidth = 100, d.pvCustomLength = 300;
    const int keep[2] = {-5, -5};
    ASSERT_EQ(papers.SelectPaper(custom, keep), S_OK);
    EXPECT_EQ(d.pvCustomUnit, 1);
    EXPECT_EQ(d.pvCustomWidth, 254);
    EXPECT_EQ(d.pvCustomLength, 762);

    COXInkPaperSizeUtility::Limits l{};
    ASSERT_EQ(papers.PaperLimits(&l), S_OK);
    EXPECT_EQ(l.maxWidth, 2000);
    EXPECT_EQ(l.minHeight, 150);
    int id = -1;
    EXPECT_EQ(papers.PaperIdOf(100000, &id), S_FALSE);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(papers.IndexOf(4242, &custom), S_FALSE);
}

// A user paper of id 3005 in the handler's settings, offered for the current source.
class PtUserPaper : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        ASSERT_EQ(ink.SetInput(printer, 0, nullptr), S_OK);
        ASSERT_EQ(ink.EnsureSettings(), S_OK);
        CData& s = *ink.Settings();
        UserMediaRecord record{};
        std::memcpy(record.name, u"Tag 40 x 60", 24);
        int base = 0;
        ASSERT_TRUE(s.GetPaperSizeAt0(0, &base));
        record.baseId = static_cast<uint16_t>(base);
        record.unit = 1;
        record.width = 400;
        record.length = 600;
        ASSERT_EQ(s.AddUserMedia(&record, 0), 1);
        int count = 0;
        s.GetUserMediaCount(&count);
        ASSERT_GT(count, 0);
        const WORD position = static_cast<WORD>(count - 1);
        s.UserMediaAt(position)->id = 3005;
        const uint32_t mask = 3u << (2 * s.GetDevMode()->pvPaperSourceIndex);
        ASSERT_TRUE(s.SetUserMediaSourceMask(position, &mask));
    }
    COXInkHandler ink;
};

TEST_F(PtUserPaper, UserPapersAreNamedByTheirId) {
    COXInkPageMediaSize h(&ink);
    ASSERT_EQ(h.Prepare(), S_OK);
    ASSERT_FALSE(h.Options().empty());
    const MediaSizeOption& last = h.Options().back();
    EXPECT_EQ(last.paperId, 3005);
    EXPECT_EQ(last.displayName, u"Tag 40 x 60");
    EXPECT_EQ(last.width, 400);
    EXPECT_EQ(last.height, 600);

    const std::u16string priv = ink.Keywords()->PrivateNamespace();
    PtKeywordKey key;
    ASSERT_EQ(h.ValueToOption(3005, &key), S_OK);
    EXPECT_EQ(key, (PtKeywordKey{u"OXUserDefinePaper3005", priv}));
    ASSERT_EQ(h.ValueToOption(256, &key), S_OK);
    EXPECT_EQ(key, (PtKeywordKey{u"CustomMediaSize", kPrintSchemaKeywords}));
    EXPECT_EQ(h.ValueToOption(3006, &key), E_FAIL);

    const struct {
        PtKeywordKey option;
        HRESULT hr;
        int value;
    } cases[] = {
        {{u"OXUserDefinePaper3005", priv}, S_OK, 3005},
        {{u"OXUserDefinePaper3005", u"urn:any"}, S_OK, 3005}, // the namespace is not compared here
        {{u"ISOA4", kPrintSchemaKeywords}, S_OK, 9},
        {{u"OXUserDefinePaper9", priv}, E_FAIL, 0}, // 9 is no user paper
        {{u"OXUserDefinePaperZ12", priv}, E_FAIL, 0},
    };
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(h.OptionToValue(c.option, &value), c.hr) << vkr::toUtf8(c.option.name);
        if (c.hr == S_OK) {
            EXPECT_EQ(value, c.value);
        }
    }
    // Nothing left to read a number from ("X" is one of the prefix's letters): the whole call fails.
    int value = 0;
    EXPECT_THROW(h.OptionToValue({u"OXUserDefinePaper", priv}, &value), std::invalid_argument);
    EXPECT_THROW(h.OptionToValue({u"OXUserDefinePaperX", priv}, &value), std::invalid_argument);

    // Selecting it by its own size selects it; a wrong size of a named paper still takes the paper.
    const int size[2] = {400, 600};
    EXPECT_EQ(h.SetValue(3005, size), S_OK);
    EXPECT_EQ(ink.Settings()->GetDevMode()->dmPublic.dmPaperSize, 3005);
    EXPECT_EQ(h.SetValue(3005, nullptr), E_INVALIDARG);
    EXPECT_EQ(h.SetValue(4242, size), S_FALSE);
}

TEST_F(PtUserPaper, CollateIsForcedOnWithDuplex) {
    COXInkJobCollateAllDocuments h(&ink);
    CData& s = *ink.Settings();
    for (const auto& [duplex, asked, stored] : {std::tuple{1, 0, 0}, {1, 1, 1}, {2, 0, 1}, {3, 0, 1}}) {
        s.GetDevMode()->dmPublic.dmDuplex = static_cast<short>(duplex);
        ASSERT_EQ(h.SetValue(asked, nullptr), S_OK);
        int value = -1;
        ASSERT_EQ(h.GetValue(&value), S_OK);
        EXPECT_EQ(value, stored) << "duplex " << duplex << " collate " << asked;
    }
    // With duplex the only offer is "Collated".
    ASSERT_EQ(h.Prepare(), S_OK);
    ASSERT_EQ(h.Options().size(), 1u);
    EXPECT_EQ(h.Options()[0].value, 1);
}

} // namespace
