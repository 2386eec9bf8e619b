// Questions about the current paper, paper source and media type, and the two small rules built on them:
// the multi-page reset and the duplex cancel.
#include "c_data.h"
#include "c_data_fields.h"

namespace {

// Landscape without two pages per sheet, or portrait with them.
bool isRotated(const DriverDevMode& d) {
    // Two pages per sheet cancel the landscape turn, so orientation 2 with pvMultiPage 2 is
    // unrotated. GetBindingMarginRange uses this to find the physical side behind a binding edge.
    return d.dmPublic.dmOrientation == 2 ? d.pvMultiPage != 2 : d.pvMultiPage == 2;
}

} // namespace

DWORD CData::GetCurrentSourceBit() {
    // Takes the first bit of the pair without the custom-size rule that GetSourceBitForIndex
    // applies.
    return cdata::sourceBit(m_pDevMode->pvPaperSourceIndex, false);
}

DWORD CData::GetSourceBitForId(int sourceId) {
    return GetSourceBitForIndex(sourceIndexOfId(sourceId));
}

// The paper-size bit of the pair when a custom or output size is in use and the source lacks 8192.
DWORD CData::GetSourceBitForIndex(int sourceIndex) {
    const bool second = (m_pDevMode->pvPaperFlags & 1) && !(sourceFlags(sourceIndex, false) & 8192);
    return cdata::sourceBit(sourceIndex, second);
}

WORD CData::GetCurrentMediaTypeIndex() {
    return static_cast<WORD>(CurrentMediaIndex());
}

int CData::GetCurrentMediaNameOffset() {
    int offset = 0;
    GetMediaTypeAt16(GetCurrentMediaTypeIndex(), &offset);
    return offset;
}

int CData::GetMediaNameOffsetForPrintMode(WORD mode) {
    int offset = 0;
    // An unknown mode resolves to media index 0, so the result is then the first media type's
    // offset; 0 comes back when that entry cannot be read.
    GetMediaTypeAt16(static_cast<WORD>(GetMediaTypeIndexOfPrintMode(mode)), &offset);
    return offset;
}

int CData::GetUserMediaPosition() {
    int models = 0;
    GetPaperSizeCount(&models);
    const int position = m_pDevMode->pvPaperIndex;
    // Turns the combined paper index into a position among the user papers: with 20 model papers,
    // index 23 gives 3. A model paper gives 0 as well, so ask IsUserPaperSelected to tell them
    // apart.
    return position >= models ? position - models : 0;
}

int CData::GetSourceOptionValue() {
    // Drops bit 15, so 0x8003 reads as 3.
    return m_pDevMode->pvSourceOption & 0x7FFF;
}

// A paper's printable-area index for the margin setting `column`: its own one (+32) unless the model
// keeps one per setting.
static int areaIndexFor(CData& s, int* out, WORD index, int isModel, int column, bool perSetting) {
    if (out == nullptr)
        return 0;
    // `isModel` equal to 1 means the model table; other values mean the user papers. Without
    // per-setting indices `column` has no effect.
    if (!perSetting)
        return (isModel == 1 ? s.GetPaperSizeAt32(index, out) : s.GetUserMediaValue32(index, out) != 0) ? 1 : 0;
    if (isModel == 1)
        return s.GetModelPrintableAreaIndex(column, index, out);
    // The user-paper counterpart of GetModelPrintableAreaIndex: columns 1 to 4 read +34 to +40, so
    // column 3 reads +38, and other columns fall back to +32. Keep the two switches in step.
    switch (column) {
    case 1:
        return s.GetUserMediaValue34(index, out);
    case 2:
        return s.GetUserMediaValue36(index, out);
    case 3:
        return s.GetUserMediaValue38(index, out);
    case 4:
        return s.GetUserMediaValue40(index, out);
    default:
        return s.GetUserMediaValue32(index, out);
    }
}

int CData::GetPrintableAreaIndex(int* out, WORD index, int isModel) {
    // The column is pvWord492, which UpdatePaperClass fills; after a paper change it must be
    // refreshed before the index is asked for.
    return areaIndexFor(*this, out, index, isModel, m_pDevMode->pvWord492, TestHeaderFlagsA(0x8000));
}

// The job records' form: the model keeps per-setting indices when its header flag word B (+24) has 0x8000.
int CData::GetAreaIndexForMargin(int* out, WORD paperIndex, int mode) {
    return areaIndexFor(*this, out, paperIndex, mode, m_pDevMode->pvWord492, TestHeaderFlagsB(0x8000));
}

int CData::GetModelPrintableAreaIndex(int column, WORD index, int* out) {
    switch (column) {
    case 1:
        return GetPaperSizeAt34(index, out) ? 1 : 0;
    case 2:
        return GetPaperSizeAt36(index, out) ? 1 : 0;
    case 3:
        return GetPaperSizeAt38(index, out) ? 1 : 0;
    case 4:
        return GetPaperSizeAt40(index, out) ? 1 : 0;
    default:
        return GetPaperSizeAt32(index, out) ? 1 : 0;
    }
}

int CData::GetPaperClass() {
    const DriverDevMode& d = *m_pDevMode;
    // With flag 2 or 8 set, the class comes from the output paper instead of the document's paper.
    const int paper = (d.pvPaperFlags & (2 | 8)) ? d.pvOutputPaperSize : d.dmPublic.dmPaperSize;
    WORD index = 0;
    int v = 0;
    // Model papers are searched first, so a user paper with the same number is reached just when
    // the model has none.
    if (FindPaperSize(2, paper, &index))
        GetPaperSizeAt24(index, &v);
    else if (FindUserPaper(2, paper, &index))
        GetUserMediaFlags24(index, &v);
    // The low four bits hold the class plus one: 0x23 gives 3 - 1 = 2. A stored 0 and a paper
    // found in neither table both give class 0.
    return (v & 0xF) != 0 ? (v & 0xF) - 1 : 0;
}

void CData::UpdatePaperClass() {
    m_pDevMode->pvWord492 = static_cast<uint16_t>(GetPaperClass());
}

int CData::GetCurrentSourceSizePair(int useFirst, int32_t out[2]) {
    const DriverDevMode& d = *m_pDevMode;
    int count = 0;
    GetPaperSourceCount(&count);
    const WORD source = sourceIndexOfId(d.dmPublic.dmDefaultSource);
    // The result is 1 on this path too, so it does not tell whether `out` was filled; callers
    // should initialise it.
    if (source >= count || out == nullptr)
        return 1;
    const int paper = d.dmPublic.dmPaperSize;
    WORD index = 0;
    const bool known = FindPaperSize(0, paper, &index) || FindUserPaper(0, paper, &index);
    // The pair at +40 needs both a known paper and `useFirst` equal to 0; an unknown paper gets
    // the pair at +32 whatever was asked.
    if (useFirst != 0 || !known)
        CopyPaperSourceAt32(source, out, 8);
    else
        CopyPaperSourceAt40(source, out, 8);
    return 1;
}

int CData::IsPaperPortraitShaped() {
    const DriverDevMode& d = *m_pDevMode;
    // Explicit dimensions in the DEVMODE win, but both must be positive; otherwise the size is
    // looked up. Square paper counts as portrait.
    if (d.dmPublic.dmPaperWidth > 0 && d.dmPublic.dmPaperLength > 0)
        return d.dmPublic.dmPaperLength >= d.dmPublic.dmPaperWidth ? 1 : 0;
    int32_t size[2] = {};
    GetPaperSizeTenthMm(size);
    return size[1] >= size[0] ? 1 : 0;
}

int CData::IsPrintableAreaOriented() {
    const DriverDevMode& d = *m_pDevMode;
    const int32_t* m = d.pvPaperMargins;
    const int w = d.pvPaperExtent[0] - m[2] - m[0], h = d.pvPaperExtent[1] - m[3] - m[1];
    const bool portrait = d.dmPublic.dmOrientation != 2;
    // Gives 1 when the longer side of the printable area agrees with the orientation: 100 by 200
    // fits portrait but not landscape. A square area fits portrait alone.
    return (w < h && portrait) || (h < w && !portrait) || (w == h && portrait) ? 1 : 0;
}

int CData::GetPosterSheetCount() {
    switch (m_pDevMode->pvMultiPage) {
    case -1:
        return 4;
    case -2:
        return 9;
    case -3:
        return 16;
    case -4:
        // -4 breaks the square pattern of the others: it has 2 sheets, and GetPosterSide gives 1
        // for it.
        return 2;
    default:
        return 0;
    }
}

int CData::GetPosterSide() {
    switch (m_pDevMode->pvMultiPage) {
    case -1:
        return 2;
    case -2:
        return 3;
    case -3:
        return 4;
    case -4:
        return 1;
    default:
        return 0;
    }
}

// The margin of the binding edge bounds the range from below; a margin under 3 mm keeps the defaults.
int CData::GetBindingMarginRange(int16_t out[2]) {
    const DriverDevMode& d = *m_pDevMode;
    const bool metric = (d.pvFlags964 & 16) != 0;
    const bool duplex = IsDuplexOn() != 0;
    // The default range is 3 to 30 mm, in tenths of a millimetre or hundredths of an inch; 12 and
    // 118 are what SetMarginUnitInch makes of 30 and 300.
    int low = metric ? 30 : 12, high = metric ? 300 : 118;
    if (!(duplex && (d.pvFlags964 & 1))) {
        int32_t m[4] = {};
        ComputePaperMargins(m, d.pvOutputPaperSize, 1);
        const bool rotated = isRotated(d);
        const int edge = duplex ? d.pvBindingEdge : 0;
        // The margins run left, top, right, bottom, and rotation moves the choice one place on:
        // left to top, top to right, right to bottom. Without duplex the left edge is used.
        const int e = edge == 1   ? (rotated ? m[3] : m[2])
                      : edge == 2 ? (rotated ? m[2] : m[1])
                                  : (rotated ? m[1] : m[0]);
        // Margins are in 1/360 inch and become tenths of a millimetre: 60 gives 15420 / 360 = 42,
        // so the lower bound is 42, or 17 in hundredths of an inch.
        const int f = (e * 254 + 180) / 360;
        if (f >= 30) {
            const int v = metric ? f : (f * 100 + 127) / 254;
            low = v;
            // A margin above 30 mm leaves no room under the usual maximum, so both bounds become
            // that margin: 450 gives 318 to 318 in metric.
            high = f <= 300 ? (metric ? 300 : 118) : v;
        }
    }
    if (out != nullptr) {
        out[0] = static_cast<int16_t>(low);
        out[1] = static_cast<int16_t>(high);
    }
    return 1;
}

int CData::TestCurrentSourceFlags() {
    const int source = m_pDevMode->pvPaperSourceIndex;
    if (sourceFlags(source, false) & 0x400000)
        return 0;
    return (sourceFlags(source, true) & 2048) ? 1 : 0;
}

int CData::TestCurrentSourceOptionFlags() {
    const DriverDevMode& d = *m_pDevMode;
    const int source = d.pvPaperSourceIndex;
    // Needs the 0x400000 flag that makes TestCurrentSourceFlags return 0, so the two tests cannot
    // both be 1 for the same source.
    return TestHeaderFlagsD(1) && (sourceFlags(source, false) & 0x400000) && !(d.pvPaperFlags & (2 | 8)) &&
                   d.pvWord494 != 1 && (sourceFlags(source, true) & 2048)
               ? 1
               : 0;
}

int CData::IsMultiPageForbidden() {
    bool e = (sourceFlags(m_pDevMode->pvPaperSourceIndex, false) & 0x1000) != 0;
    // Either source test lifts the 0x1000 ban, but not the one from paper kinds 2 and 3 below.
    if (TestCurrentSourceOptionFlags() == 1 || TestCurrentSourceFlags() == 1)
        e = false;
    const int current = GetCurrentPaperSizeKind(), output = GetOutputPaperSizeKind();
    return e || current == 2 || current == 3 || output == 2 || output == 3 ? 1 : 0;
}

void CData::ResetMultiPageIfForbidden() {
    DriverDevMode& d = *m_pDevMode;
    bool e = (sourceFlags(d.pvPaperSourceIndex, false) & 0x1000) != 0;
    // Narrower than in IsMultiPageForbidden: here the ban is lifted for poster layouts alone, so
    // several pages per sheet are still reset.
    if ((TestCurrentSourceOptionFlags() == 1 || TestCurrentSourceFlags() == 1) && d.pvMultiPage < 0)
        e = false;
    // Checked after the lift so that nothing can undo it: square output paper does not keep more
    // than one page per sheet.
    if (IsPaperSquare(d.pvOutputPaperSize) && d.pvMultiPage > 1)
        e = true;
    const int current = GetCurrentPaperSizeKind(), output = GetOutputPaperSizeKind();
    if (e || current == 2 || current == 3 || output == 2 || output == 3) {
        ChangeMultiPage(1);
        m_pDevMode->pvLayoutFlags &= ~64u;
    }
}

void CData::CancelDuplex() {
    // This must come before duplex is switched off, because IsDuplexBit4Or32 returns 0 once it is.
    if (IsDuplexBit4Or32())
        SetFlags964Bit4(0);
    if (IsDuplexOn()) {
        // DisableDuplexBit1 binds the edge again and so writes duplex mode 2 or 3; ChangeDuplex(1)
        // has to follow it, or duplex would stay on.
        DisableDuplexBit1();
        ChangeDuplex(1);
    }
    // Runs even if duplex was already off, so on models with this flag a call also resets
    // collation, rotation and layout bit 128.
    if (TestHeaderFlagsC(128)) {
        m_pDevMode->dmPublic.dmCollate = 0;
        SetRotate180(0);
        m_pDevMode->pvLayoutFlags &= ~128u;
    }
}
