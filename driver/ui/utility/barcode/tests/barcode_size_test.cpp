// The size dialog's rules: the request of each pass per family, the pass and rotation rules of the
// reported sizes, and the shown conversion.
#include "utility/barcode/dlg_barcode_size.h"

#include "job/render/barcode_request.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace barcode;

namespace {

// Copies the parameter struct into the entry as raw bytes, so T must be trivially copyable and no
// larger than the params area. The mark of 1 selects the current layout, and the id must be
// kTestEntryId because the request builder refuses other entries.
template <class T> BarcodeFontEntry Entry(int32_t type, const T& params, int rotation = 0) {
    BarcodeFontEntry e{};
    e.kind = IsLinearType(type) ? kKindBarcode : kKindSymbol;
    e.mark = 1;
    e.fontValue = uint32_t(type);
    e.value80 = uint16_t(rotation);
    e.id = kTestEntryId;
    std::memcpy(e.params, &params, sizeof params);
    return e;
}

} // namespace

TEST(SizeRequest, CommonFieldsAndTheEntryItNeeds) {
    LinearParams p{};
    p.module = 3;
    const BarcodeFontEntry e = Entry(2, p, 3);
    for (int pass = 1; pass <= 3; ++pass) {
        SizeRequest r;
        ASSERT_TRUE(FillSizeRequest(e, pass, r));
        // Passes count from 1 while the resolution table counts from 0. BaseRes and MinRes stay
        // fixed over the passes; EncRes drops to 180 in the first one only.
        EXPECT_EQ(r.request->PrnResH, kPassResolutions[pass - 1].horizontal);
        EXPECT_EQ(r.request->PrnResV, kPassResolutions[pass - 1].vertical);
        EXPECT_EQ(r.request->BaseRes, 360);
        EXPECT_EQ(r.request->MinRes, 180);
        EXPECT_EQ(r.request->EncRes, pass == 1 ? 180 : 360);
        EXPECT_EQ(r.request->Rotate, 3);
        EXPECT_EQ(r.request->ModW, 3);
        // The request reaches its sub-records through these three pointers. The tests below read
        // the same sub-records through r.text, r.twoD and r.params, so they see what the request
        // refers to.
        EXPECT_EQ(r.request->linear, r.text);
        EXPECT_EQ(r.request->twoD, r.twoD);
        EXPECT_EQ(r.request->matrix, r.params);
    }
    SizeRequest r;
    BarcodeFontEntry other = e;
    // Everything but the id is still valid here, so the refusal can only come from the id. The
    // entry is copied afresh before the kind is tested for the same reason.
    other.id = 1025;
    EXPECT_FALSE(FillSizeRequest(other, 2, r)) << "only the size entry";
    other = e;
    other.kind = 0;
    EXPECT_FALSE(FillSizeRequest(other, 2, r)) << "an entry without kind";
}

// The bar height in the dots of each pass and rotation, and the HRI point sizes by type and font.
TEST(SizeRequest, LinearBarHeightAndHriSize) {
    struct Case {
        int type, hriFont, rotation, barHeight;
        // Expected start heights for passes 1 to 3. Upright, 101 becomes 51 in pass 1, halved and
        // rounded up, and stays 101 in the others. Turned by rotation 1 or 3, the bars run along
        // the other axis, so pass 3 doubles it to 202 and pass 1 leaves it.
        int heights[3];
        float points;
    };
    const Case cases[] = {
        {2, 0, 0, 101, {51, 101, 101}, 9.5f},  {2, 1, 2, 100, {50, 100, 100}, 7.0f},
        {8, 2, 1, 101, {101, 101, 202}, 6.2f}, {4, 0, 3, 80, {80, 80, 160}, 6.175f},
        {5, 1, 0, 80, {40, 80, 80}, 4.8f},     {6, 2, 0, 80, {40, 80, 80}, 4.04f},
        {6, 3, 0, 80, {40, 80, 80}, 0.0f},
    };
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: 801 is type 8 with rotation 1.
        SCOPED_TRACE(c.type * 100 + c.rotation);
        LinearParams p{};
        p.hriPosition = 2;
        p.hriFont = int16_t(c.hriFont);
        p.module = 2;
        p.barHeight = c.barHeight;
        p.characterSpacing = 1.5f;
        p.elementRatio = 2.5f;
        p.adjustBarWidth = 1;
        p.quietZone = 1;
        p.composite = 1;
        p.minimizeWidth = 1;
        for (int pass = 1; pass <= 3; ++pass) {
            SizeRequest r;
            ASSERT_TRUE(FillSizeRequest(Entry(c.type, p, c.rotation), pass, r));
            EXPECT_EQ(r.initialHeight, c.heights[pass - 1]) << pass;
            // The height in the parameter record stays unscaled in every pass; only initialHeight
            // is converted to the dots of the pass.
            EXPECT_EQ(r.params->ElH, c.barHeight);
            EXPECT_FLOAT_EQ(r.text->HRISize, c.points);
            EXPECT_EQ(r.text->HRIPos, 2);
            EXPECT_FLOAT_EQ(r.params->CharGap, 1.5f);
            EXPECT_FLOAT_EQ(r.params->ElRatio, 2.5f);
            EXPECT_EQ(r.text->ReductBar, 1);
            EXPECT_EQ(r.text->CmpType, 4);
            // The minimize flag is set in every case, but it must reach the request for type 8
            // alone.
            EXPECT_EQ(r.text->Code128Conv, c.type == 8 ? 1 : 0);
            EXPECT_EQ(r.request->QtZone, 1);
        }
    }
}

TEST(SizeRequest, ExpandedStackedRowWidth) {
    struct Case {
        int segments, module;
        int widths[3];
    };
    // m x ((segments / 2) x 49 + 4), one more for an odd module at 180 dpi.
    const Case cases[] = {{4, 2, {204, 204, 204}}, {5, 3, {307, 306, 306}}, {0, 3, {0, 0, 0}}};
    // Traced: 4 segments at module 2 give 2 x (2 x 49 + 4) = 204. With 5 segments the half is cut
    // to 2, so module 3 gives 306, and 307 in pass 1. Zero segments must yield 0, although the
    // formula alone would give 12.
    for (const Case& c : cases) {
        DataBarExpandedParams p{};
        p.segments = c.segments;
        p.module = c.module;
        p.composite = 1;
        for (int pass = 1; pass <= 3; ++pass) {
            SizeRequest r;
            ASSERT_TRUE(FillSizeRequest(Entry(262, p), pass, r));
            EXPECT_EQ(r.text->RSSMaxW, c.widths[pass - 1]) << c.segments << " " << pass;
            EXPECT_EQ(r.text->CmpType, 4);
            EXPECT_EQ(r.initialHeight, 1);
        }
    }
}

TEST(SizeRequest, AztecAndDataMatrixZerosForMinimizeAndDefault) {
    AztecParams a{};
    a.symbolType = 1;
    a.minimizeLayers = 1;
    a.layers = 7;
    a.eccDefault = 1;
    a.eccPercent = 33;
    a.cellSize = 4;
    SizeRequest r;
    ASSERT_TRUE(FillSizeRequest(Entry(263, a), 2, r));
    EXPECT_EQ(r.params->ATSmbType, 1);
    // Zero stands for a choice left to the encoder, so the stored 7 layers and 33 percent must not
    // get through while the minimize and default flags are set. The second request clears both
    // flags and expects the numbers themselves.
    EXPECT_EQ(r.params->ATLayNum, 0);
    EXPECT_EQ(r.params->ATErrLvl, 0);
    EXPECT_EQ(r.request->ModW, 4);
    a.minimizeLayers = 0;
    a.eccDefault = 0;
    SizeRequest specified;
    ASSERT_TRUE(FillSizeRequest(Entry(263, a), 2, specified));
    EXPECT_EQ(specified.params->ATLayNum, 7);
    EXPECT_EQ(specified.params->ATErrLvl, 33);

    struct Case {
        int type, mark, minimize, cells, shape, minimizeHorizontal;
        int square, kind, horizontal, vertical;
    };
    // With mark 0 the cells are a size index, so 3 becomes 14, while mark 1 passes 24 on as it is;
    // minimize gives 0 under either mark. For 265 minimizing clears the horizontal size only, and
    // the vertical 16 remains.
    const Case cases[] = {
        {264, 1, 1, 24, 0, 0, 0, 0, 0, 0},   {264, 1, 0, 24, 0, 0, 24, 0, 0, 0},
        {264, 0, 0, 3, 0, 0, 14, 0, 0, 0},   {264, 0, 1, 3, 0, 0, 0, 0, 0, 0},
        {265, 1, 0, 0, 1, 1, 0, 1, 0, 16},   {265, 1, 0, 0, 1, 0, 0, 1, 36, 16},
    };
    for (const Case& c : cases) {
        DataMatrixParams p{};
        p.minimize = c.minimize;
        p.cells = c.cells;
        p.cellSize = 3;
        p.quietZone = 1;
        p.shape = int16_t(c.shape);
        p.minimizeHorizontal = c.minimizeHorizontal;
        p.horizontalCells = 36;
        p.verticalCells = 16;
        BarcodeFontEntry e = Entry(c.type, p);
        // The helper sets the mark to 1, so the cases for older entries have to overwrite it
        // before the request is filled.
        e.mark = uint16_t(c.mark);
        SizeRequest m;
        ASSERT_TRUE(FillSizeRequest(e, 3, m));
        EXPECT_EQ(m.params->DMSqSize, c.square);
        EXPECT_EQ(m.params->DMSmbType, c.kind);
        EXPECT_EQ(m.params->DMRecHSize, c.horizontal);
        EXPECT_EQ(m.params->DMRecVSize, c.vertical);
        EXPECT_EQ(m.request->ModW, 3);
        EXPECT_EQ(m.request->QtZone, 1);
    }
}

TEST(SizeRequest, TwoDimensionalRecords) {
    // Filled by position, so reordering the members of the struct would shift these values without
    // a compile error. The first five differ from one another, which lets the checks below notice
    // that.
    Pdf417Params pdf{4, 10, 3, 2, 6, 1, 1, {}};
    SizeRequest r;
    ASSERT_TRUE(FillSizeRequest(Entry(257, pdf), 1, r));
    EXPECT_EQ(r.twoD->PDFCol, 4);
    EXPECT_EQ(r.twoD->PDFRow, 10);
    EXPECT_EQ(r.twoD->PDFModH, 6);
    EXPECT_EQ(r.twoD->PDFErrCrctLvlType, 0);
    EXPECT_EQ(r.twoD->PDFErrCrctLvl, 3);
    EXPECT_EQ(r.twoD->PDFOpt, 1);
    EXPECT_EQ(r.request->ModW, 2);
    QrParams qr{};
    qr.eccLevel = 2;
    qr.model = 2;
    qr.version = 5;
    qr.module = 4;
    SizeRequest q;
    ASSERT_TRUE(FillSizeRequest(Entry(258, qr), 2, q));
    EXPECT_EQ(q.twoD->QRErrLvl, 2);
    EXPECT_EQ(q.twoD->QRModel, 2);
    EXPECT_EQ(q.twoD->QRInVer, 5);
    EXPECT_EQ(q.request->ModW, 4);
    MaxiCodeParams maxi{};
    maxi.mode = 3;
    maxi.quietZone = 1;
    // Each symbology gets a request of its own, so nothing set for the one before can satisfy a
    // check here. ModW in particular must be 0, as this type takes no module width.
    SizeRequest m;
    ASSERT_TRUE(FillSizeRequest(Entry(259, maxi), 2, m));
    EXPECT_EQ(m.twoD->MaxiMode, 3);
    EXPECT_EQ(m.request->ModW, 0);
    EXPECT_EQ(m.request->QtZone, 1);
}

// Pass 1 (180 dpi rows) doubles the vertical extent, pass 3 (720 dpi columns) halves the horizontal one.
TEST(SizeRules, PassAndRotation) {
    struct Case {
        int pass, rotation, width, height;
        int32_t expected[6];
    };
    // Each pass writes its own pair of slots, starting at 2 x (pass - 1). For odd rotations the
    // symbol's width lies along the vertical axis: in pass 1, 100 by 40 becomes 200 by 40 instead
    // of 100 by 80. Halving drops the remainder, so 201 becomes 100 and 41 becomes 20.
    const Case cases[] = {
        {1, 0, 100, 40, {100, 80, 0, 0, 0, 0}}, {1, 1, 100, 40, {200, 40, 0, 0, 0, 0}},
        {1, 2, 100, 40, {100, 80, 0, 0, 0, 0}}, {1, 3, 100, 40, {200, 40, 0, 0, 0, 0}},
        {2, 1, 100, 40, {0, 0, 100, 40, 0, 0}}, {3, 0, 201, 41, {0, 0, 0, 0, 100, 41}},
        {3, 1, 201, 41, {0, 0, 0, 0, 201, 20}}, {3, 3, 201, 41, {0, 0, 0, 0, 201, 20}},
    };
    for (const Case& c : cases) {
        // Zeroed for every case, so the four slots that belong to the other passes show any stray
        // write.
        int32_t sizes[6] = {};
        StorePassSize(c.pass, c.rotation, c.width, c.height, sizes);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(sizes[i], c.expected[i]) << c.pass << "/" << c.rotation << " at " << i;
    }
}

TEST(SizeRules, ShownConversion) {
    // Sizes count in 360ths of an inch and come back as whole tenths of a millimetre or hundredths
    // of an inch. 600 dots are 1.667 inch or 42.33 mm, hence 167 and 423.
    EXPECT_EQ(DisplayedSize(600, true), 423);
    EXPECT_EQ(DisplayedSize(600, false), 167);
    EXPECT_EQ(FormatSize(600, true), u"42.3");
    EXPECT_EQ(FormatSize(600, false), u"1.67");
    EXPECT_EQ(FormatSize(0, true), u"0.0");
    EXPECT_EQ(FormatSize(0, false), u"0.00");
    // Rounded at the half: 1 dot is 0.0706 mm, shown 0.1; 0.00278 inch, shown 0.00.
    EXPECT_EQ(FormatSize(1, true), u"0.1");
    // One dot is about 0.28 hundredths of an inch, which rounds down, so a symbol that isn't empty
    // can still be shown as zero in inches.
    EXPECT_EQ(FormatSize(1, false), u"0.00");
    // Odd modules go up to the next even number and even ones stay as they are.
    EXPECT_EQ(EvenModule(3), 4);
    EXPECT_EQ(EvenModule(4), 4);
}

TEST(SizeRules, ContextHelpIdsOfTheValueFields) {
    // The help id depends on the symbol type as well as on the control: 7711 leads to 37700 for
    // type 2 but to 37701 for 263. A control without a help text, such as 7729 here, gives 0.
    EXPECT_EQ(SizeFieldHelpId(7711, 2), 37700);
    EXPECT_EQ(SizeFieldHelpId(7711, 263), 37701);
    EXPECT_EQ(SizeFieldHelpId(7734, 265), 37709);
    EXPECT_EQ(SizeFieldHelpId(7734, 258), 37708);
    EXPECT_EQ(SizeFieldHelpId(7740, 2), 37711);
    EXPECT_EQ(SizeFieldHelpId(7729, 2), 0);
}
