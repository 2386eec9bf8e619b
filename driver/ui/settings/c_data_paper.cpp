// Paper sizes of the settings object: the searches over the model's paper list and the user media,
// extents and printable areas in 1/360 inch, the custom size and its unit, and the size accessors that
// report the custom size of the current DEVMODE in place of the stored values.
#include "c_data.h"
#include "c_data_fields.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kCustomPaper = 256;
constexpr int kUserDefinitionPaper = 2000;

// Search masks by kind; the model list lets kind 3 pass every source, the user list only both bits of one.
DWORD modelMask(int kind, int source) {
    // Kinds 1 and 2 each test one of the two bits of a source, and any kind not listed, such as 0,
    // accepts either of them.
    switch (kind) {
    case 1:
        return cdata::sourceBit(source, true);
    case 2:
        return cdata::sourceBit(source, false);
    case 3:
        return 0xFFFFFFFFu;
    default:
        return cdata::sourcePair(source);
    }
}
DWORD userMask(int kind, int source) {
    return kind == 3 ? cdata::sourcePair(source) : modelMask(kind, source);
}

// An inch is 360 units or 254 tenths of a millimetre. Adding half the divisor rounds to the
// nearest value for sizes from 0 up: 3060 gives 2159.
int paperToTenthMm(int v360) {
    return (v360 * 254 + 180) / 360;
}
// The way back, rounded likewise: 2159 gives 3060 again.
int to360Rounded(int tenthMm) {
    return (tenthMm * 360 + 127) / 254;
}

} // namespace

// ---- Searches ------------------------------------------------------------------------------------------

int CData::FindPaperSize(int kind, int paperId, WORD* index) {
    // Searches for the source stored in the DEVMODE; the ForDirection form takes the source from
    // its caller.
    return FindPaperSizeForDirection(kind, paperId, index, m_pDevMode->pvPaperSourceIndex);
}

namespace {
// The first entry of a list whose id matches and whose source test passes; ties go to the lowest index.
template <typename IdAt, typename Allowed>
int findById(int count, int paperId, WORD* index, IdAt idAt, Allowed allowed) {
    // The index is 0 after a failed search as well, which is also a valid position, so callers
    // have to go by the result.
    if (index != nullptr)
        *index = 0;
    for (int i = 0; i < count; ++i) {
        const WORD w = static_cast<WORD>(i);
        int id = 0;
        if (idAt(w, &id) && id == paperId && allowed(w)) {
            if (index != nullptr)
                *index = w;
            return 1;
        }
    }
    return 0;
}
} // namespace

int CData::FindPaperSizeForDirection(int kind, int paperId, WORD* index, int sourceIndex) {
    const DWORD mask = modelMask(kind, sourceIndex);
    // Stays 0 if no count is delivered, and the search then finds nothing.
    int count = 0;
    GetPaperSizeCount(&count);
    return findById(
        count, paperId, index, [&](WORD w, int* id) { return GetPaperSizeAt0(w, id); },
        [&](WORD w) { return IsPaperSizeAllowed(w, mask) != 0; });
}

int CData::FindUserPaper(int kind, int paperId, WORD* index) {
    return FindUserPaperForDirection(kind, paperId, index, m_pDevMode->pvPaperSourceIndex);
}

int CData::FindUserPaperForDirection(int kind, int paperId, WORD* index, int sourceIndex) {
    // Differs from the model search in the mask for kind 3: the user media must still match the
    // source.
    const DWORD mask = userMask(kind, sourceIndex);
    int count = 0;
    GetUserMediaCount(&count);
    return findById(
        count, paperId, index, [&](WORD w, int* id) { return GetUserMediaId(w, id) != 0; },
        [&](WORD w) { return IsUserPaperAllowed(w, mask) != 0; });
}

// 0x100000 of the option flags lets every paper pass the source test.
int CData::IsPaperSizeAllowed(WORD index, DWORD mask) {
    if (m_pDevMode->pvOptionFlags & 0x100000)
        return 1;
    int bits = 0;
    // One shared bit is enough: bits 6 pass a mask of 4 but not a mask of 1. An entry whose bits
    // cannot be read is refused.
    return GetPaperSizeAt16(index, &bits) && (static_cast<DWORD>(bits) & mask) != 0 ? 1 : 0;
}
int CData::IsUserPaperAllowed(WORD index, DWORD mask) {
    if (m_pDevMode->pvOptionFlags & 0x100000)
        return 1;
    int bits = 0;
    return GetUserMediaSourceMask(index, &bits) && (static_cast<DWORD>(bits) & mask) != 0 ? 1 : 0;
}
// The job records' test of a model paper for the current source.
int CData::IsPaperAllowedForSource(WORD paperIndex) {
    return IsPaperSizeAllowed(paperIndex, GetCurrentSourceBit());
}
// Every caller of the user data file's own source test gets the settings' answer.
int CData::TestUserMediaSourceMask(WORD position, DWORD mask) {
    return IsUserPaperAllowed(position, mask);
}

// Both bits of the current source, the model list first.
WORD CData::LocateCurrentPaper(int* listKind) {
    const DriverDevMode& d = *m_pDevMode;
    // Bit 1 of the paper flags puts the output paper in place of the paper of the public DEVMODE
    // part.
    const int paperId = (d.pvPaperFlags & 1) ? d.pvOutputPaperSize : d.dmPublic.dmPaperSize;
    int kind = 0;
    WORD index = 0;
    if (FindPaperSizeForDirection(0, paperId, &index, d.pvPaperSourceIndex))
        kind = 1;
    else if (FindUserPaperForDirection(0, paperId, &index, d.pvPaperSourceIndex))
        kind = 2;
    if (listKind != nullptr)
        *listKind = kind;
    // 0xFFFF stands for a paper in neither list, since 0 is a real index; listKind is then 0.
    return kind != 0 ? index : 0xFFFF;
}

// The two-index form the re-derivation of the flags reads: -1 for the list that does not hold it.
int CData::LocateCurrentPaper(int* modelIndex, int* userIndex) {
    int kind = 0;
    const WORD index = LocateCurrentPaper(&kind);
    if (modelIndex != nullptr)
        *modelIndex = kind == 1 ? index : -1;
    if (userIndex != nullptr)
        *userIndex = kind == 2 ? index : -1;
    return kind != 0 ? 1 : 0;
}

// Numbers both lists as one, the user media behind the models: with 3 model papers, user media 1
// has position 4. The source is not tested, and an unknown id gives 0, like the first model paper.
int CData::GetPaperListPosition(int paperId) {
    int count = 0;
    GetPaperSizeCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (GetPaperSizeAt0(static_cast<WORD>(i), &id) && id == paperId)
            return i;
    }
    int users = 0;
    GetUserMediaCount(&users);
    for (int i = 0; i < users; ++i) {
        int id = 0;
        if (GetUserMediaId(static_cast<WORD>(i), &id) && id == paperId)
            return count + i;
    }
    return 0;
}

// ---- The output paper ----------------------------------------------------------------------------------

int CData::TestOutputPaperFlags(DWORD mask) {
    const int paper = m_pDevMode->pvOutputPaperSize;
    WORD index = 0;
    // The flags stay 0 when neither list has the paper for this source, so the test then fails for
    // every mask.
    int flags = 0;
    if (FindPaperSize(2, paper, &index))
        GetPaperSizeAt20(index, &flags);
    else if (FindUserPaper(2, paper, &index))
        GetUserMediaFlags20(index, &flags);
    return (static_cast<DWORD>(flags) & mask) != 0 ? 1 : 0;
}

int CData::GetOutputPaperCategory(int* out) {
    const int paper = m_pDevMode->pvOutputPaperSize;
    WORD index = 0;
    int category = 0;
    int found = 0;
    if (FindPaperSize(2, paper, &index))
        found = GetPaperSizeAt46(index, &category) ? 1 : 0;
    else if (FindUserPaper(2, paper, &index))
        found = GetUserMediaByte46(index, &category) ? 1 : 0;
    // out is written even when nothing was found, and then holds 0.
    if (out != nullptr)
        *out = category;
    return found;
}

int CData::IsOutputPaperFlagged1024() {
    int category = 0;
    GetOutputPaperCategory(&category);
    // A category that could not be read counts as 0 here, but a paper found in neither list still
    // fails because its flags are 0.
    return TestOutputPaperFlags(1024) && (category == 0 || category == 3) ? 1 : 0;
}

// 1 for a model paper (or none), 0 for a user media definition.
int CData::GetOutputPaperIndex(WORD* index) {
    const DriverDevMode& d = *m_pDevMode;
    int paper = 0;
    // With flag 2 or 8 the output paper decides. Otherwise pvPaperIndex does, in the joint
    // numbering of GetPaperListPosition: with 3 model papers, position 4 is user media 1.
    if (d.pvPaperFlags & (2 | 8)) {
        paper = d.pvOutputPaperSize;
    } else {
        int models = 0;
        GetPaperSizeCount(&models);
        const int position = d.pvPaperIndex;
        if (position < models)
            GetPaperSizeAt0(static_cast<WORD>(position), &paper);
        else
            GetUserMediaId(static_cast<WORD>(position - models), &paper);
    }
    WORD found = 0;
    int result = 1;
    // The model list has precedence, and the user list is searched only when it lacks the id. If
    // both fail, the index is 0 and the result stays 1.
    if (!FindPaperSize(0, paper, &found) && FindUserPaper(0, paper, &found))
        result = 0;
    if (index != nullptr)
        *index = found;
    return result;
}

int CData::GetOutputPaperPrintableArea(void* out, DWORD size) {
    // The area record is four 32-bit numbers, so another size is refused.
    if (out == nullptr || size != 16)
        return 0;
    const int paper = m_pDevMode->pvOutputPaperSize;
    WORD index = 0;
    int area = 0;
    if (FindPaperSize(2, paper, &index))
        GetPrintableAreaIndex(&area, index, 1);
    else if (FindUserPaper(2, paper, &index))
        GetPrintableAreaIndex(&area, index, 0);
    else
        return 0;
    return CopyPrintableAreaRecord(static_cast<WORD>(area), out, size) ? 1 : 0;
}

int CData::GetPaperSizeArea(WORD index, void* out) {
    if (out == nullptr)
        return 0;
    const uint8_t* r = RecordBytes(cdata::kPaperSizes, index, nullptr);
    // A record that is not there leads to area 0, and the result then depends on whether that area
    // can be copied.
    const WORD area = r != nullptr ? cdata::u16(r, 48) : 0;
    return CopyPrintableAreaRecord(area, out, 16) ? 1 : 0;
}

// ---- Extents -------------------------------------------------------------------------------------------

// A device-unit extent in 1/360 inch; without a resolution there is no correction.
static int devToModel(int value, int resolution) {
    // At 600 units an inch, 1200 units are 2 inches and give 720.
    return resolution != 0 ? value * 360 / resolution : 0;
}

// Gives width and height in 1/360 inch. The result is 1 in every case; a paper that neither list
// holds has an extent of 0 x 0 before the addition for media flag 8.
int CData::GetPaperExtent(int paperId, int32_t out[2]) {
    const DriverDevMode& d = *m_pDevMode;
    const int32_t* r1 = d.pvPaperMargins;
    const int32_t* r2 = d.pvRect900;
    // The extent in device units, plus the opposite sides of pvRect900 and minus those of the
    // paper margins. Only the first custom-size branch below uses it.
    const int cx = devToModel(r2[2] + r2[0] + d.pvPaperExtent[0] - r1[2] - r1[0], d.pvResolution[0]);
    const int cy = devToModel(r2[3] + r2[1] + d.pvPaperExtent[1] - r1[3] - r1[1], d.pvResolution[1]);
    int32_t size[2] = {0, 0};
    WORD index = 0;
    if (paperId == kCustomPaper) {
        // When the custom paper is the current one and paper flag 1 is set, its size is rebuilt
        // from the DEVMODE extent and the sides of its printable area.
        if ((d.pvPaperFlags & 1) && d.dmPublic.dmPaperSize == kCustomPaper) {
            int area = 0;
            if (d.pvFlags952 & 2)
                GetPaperSizeAt30(0, &area);
            else
                GetPaperSizeAt28(0, &area);
            int32_t m[4] = {};
            CopyPrintableAreaRecord(static_cast<WORD>(area), m, sizeof m);
            size[0] = m[0] + m[2] + cx;
            size[1] = m[1] + m[3] + cy;
        } else {
            // Turns tenths of a millimetre into 1/360 inch and truncates, unlike to360Rounded.
            size[0] = d.pvCustomWidth * 360 / 254;
            size[1] = d.pvCustomLength * 360 / 254;
        }
    } else if (FindPaperSize(0, paperId, &index)) {
        // Reaches this class's own accessor, which can put the custom size of the DEVMODE in place
        // of the stored one.
        GetPaperSizeQword8(index, size, sizeof size);
    } else if (FindUserPaper(0, paperId, &index)) {
        int32_t user[2] = {};
        GetUserMediaSize(index, user, sizeof user);
        // User media come in tenths of a millimetre or hundredths of an inch: 2159 * 360 / 254 and
        // 850 * 360 / 100 both give 3060.
        const int divisor = TestUserMediaUnit(index, 1) ? 254 : 100;
        size[0] = user[0] * 360 / divisor;
        size[1] = user[1] * 360 / divisor;
    }
    if (d.pvMediaFlags & 8) {
        int32_t m[4] = {};
        // The sides added to the width belong to the output paper, even when paperId names another
        // one; the height is not changed.
        if (GetOutputPaperPrintableArea(m, sizeof m))
            size[0] += m[0] + m[2];
    }
    if (out != nullptr) {
        out[0] = size[0];
        out[1] = size[1];
    }
    return 1;
}

// An output extent of 0 (or no resolution) gives no zoom: the stored one stays.
void CData::ComputeFitToPageZoom() {
    DriverDevMode& d = *m_pDevMode;
    if (!(d.pvPaperFlags & 2))
        return;
    const int32_t* r1 = d.pvPaperMargins;
    const int32_t* r2 = d.pvRect900;
    // The output extent is taken crosswise: element 1 is set against the horizontal size and
    // element 0 against the vertical.
    const int w = d.pvOutputExtent[1], h = d.pvOutputExtent[0];
    if (w == 0 || h == 0 || d.pvResolution[0] == 0 || d.pvResolution[1] == 0)
        return;
    const int px = (d.pvPaperExtent[0] + r2[0] + r2[2] - r1[2] - r1[0]) * 360 / d.pvResolution[0];
    const int py = (d.pvPaperExtent[1] + r2[1] + r2[3] - r1[3] - r1[1]) * 360 / d.pvResolution[1];
    // The ratio in percent, rounded: a paper 3060 wide on an output 4209 wide gives (306000 +
    // 2104) / 4209 = 73.
    const auto zx = static_cast<int16_t>((px * 100 + w / 2) / w);
    const auto zy = static_cast<int16_t>((py * 100 + h / 2) / h);
    // The smaller ratio is taken, so that the page fits in both directions.
    d.pvZoom = static_cast<uint16_t>(std::min(zx, zy));
}

int CData::GetSourceLengthLimit(int sourceIndex) {
    const DriverDevMode& d = *m_pDevMode;
    const int current = CurrentSourceId();
    if ((TestHeaderFlagsC(256) || TestHeaderFlagsC(512)) && (current == 530 || current == 531) &&
        (d.pvMediaFlags & 4)) {
        // The length in this table is in 1/360 inch and is converted to tenths of a millimetre. A
        // missing record gives a limit of 0.
        const uint8_t* r = RecordBytes(cdata::kLengthTable, static_cast<WORD>(d.pvWord830), nullptr);
        return r != nullptr ? paperToTenthMm(cdata::s32(r, 4)) : 0;
    }
    int length = 0;
    GetPaperSourceAt48(static_cast<WORD>(sourceIndex), &length);
    return length;
}

void CData::UpdateOutputPaperLengthFlag(int limit) {
    DriverDevMode& d = *m_pDevMode;
    int32_t size[2] = {};
    GetPaperExtent(d.pvOutputPaperSize, size);
    // Starts as zeros, so if the printable area cannot be read the full paper size is compared.
    int32_t m[4] = {};
    GetOutputPaperPrintableArea(m, sizeof m);
    const int width = paperToTenthMm(size[0] - m[0] - m[2]);
    const int length = paperToTenthMm(size[1] - m[1] - m[3]);
    // Sets the flag only for a paper longer than wide, with media flag 4, whose length is at most
    // the limit in tenths of a millimetre; a length equal to the limit passes. In all other cases
    // an earlier flag is cleared.
    if (width < length && (d.pvMediaFlags & 4) && length <= limit)
        d.pvOptionFlags |= 0x200;
    else
        d.pvOptionFlags &= ~0x200u;
}

// ---- The custom size -----------------------------------------------------------------------------------

void CData::SetCustomSizeUnit(int unit) {
    if (unit != m_pDevMode->pvCustomUnit) {
        // Converts before the new unit is stored, because ConvertCustomSizeUnit compares with the
        // stored unit and would return at once if it were already changed.
        ConvertCustomSizeUnit(unit);
        m_pDevMode->pvCustomUnit = static_cast<uint16_t>(unit);
    }
}

// A value that converts to 0 or less is kept as it was.
void CData::ConvertCustomSizeUnit(int unit) {
    DriverDevMode& d = *m_pDevMode;
    if (unit == d.pvCustomUnit)
        return;
    for (int32_t* v : {&d.pvCustomWidth, &d.pvCustomLength}) {
        // Unit 1 turns hundredths of an inch into tenths of a millimetre: 850 gives 2159. Any
        // other unit goes the opposite way, 2159 to 850. A single tenth of a millimetre would
        // become 0 and is therefore kept as 1.
        const int converted = unit == 1 ? (*v * 254 + 50) / 100 : (*v * 100 + 127) / 254;
        if (converted > 0)
            *v = converted;
    }
}

int CData::IsOutputPaperAspectUnderTwo() {
    int32_t size[2] = {};
    GetPaperExtentForLayout(m_pDevMode->pvOutputPaperSize, size, 1);
    const int shorter = std::min(size[0], size[1]), longer = std::max(size[0], size[1]);
    // Both limits are excluded: a square paper and one exactly twice as long as wide give 0. 3060
    // x 3960 gives 1, since 3960 is below 6120.
    return shorter < longer && longer < 2 * shorter ? 1 : 0;
}

int CData::IsOutputPaperAgainstOrientation() {
    int32_t size[2] = {};
    GetPaperExtentForLayout(m_pDevMode->pvOutputPaperSize, size, 1);
    // Orientation 2 is landscape, where a paper taller than wide gives 1; in any other orientation
    // a wider one does. A square paper gives 0 both ways.
    return m_pDevMode->dmPublic.dmOrientation == 2 ? (size[0] < size[1] ? 1 : 0)
                                                   : (size[1] < size[0] ? 1 : 0);
}

void CData::StoreCustomSizeInModel() {
    const DriverDevMode& d = *m_pDevMode;
    if (d.dmPublic.dmPaperSize != kCustomPaper && d.pvOutputPaperSize != kCustomPaper)
        return;
    // The model list keeps its sizes in 1/360 inch, so the custom size is converted before it is
    // stored.
    const int32_t size[2] = {to360Rounded(d.pvCustomWidth), to360Rounded(d.pvCustomLength)};
    int count = 0;
    GetPaperSizeCount(&count);
    for (int i = 0; i < count; ++i) {
        int id = 0;
        // Compares ids without a source test and changes only the first record of the custom
        // paper.
        if (GetPaperSizeAt0(static_cast<WORD>(i), &id) && id == kCustomPaper) {
            SetPaperSizeAt8(static_cast<WORD>(i), size, sizeof size);
            return;
        }
    }
}

void CData::ApplyPaperSizeFromModel() {
    int32_t size[2] = {};
    // Takes the entry at index 1 of the model list. If it cannot be read, the two fields keep
    // their values, but the fit mode is set all the same. Despite their names the fields hold
    // tenths of a millimetre.
    if (GetPaperSizeDimensions(1, size, sizeof size)) {
        m_pDevMode->pvCustomWidthMm = paperToTenthMm(size[0]);
        m_pDevMode->pvCustomLengthMm = paperToTenthMm(size[1]);
    }
    SetPaperFitMode(-2);
}

// ---- The size accessors over the current DEVMODE -------------------------------------------------------

namespace {
// The accessors below refuse a DEVMODE outside this range, before any of them uses the custom
// fields in place of a stored size.
bool isCurrentVersion(const DriverDevMode& d) {
    return d.dmPublic.dmSpecVersion == 0x401 && d.dmPublic.dmDriverVersion >= 1315 &&
           d.dmPublic.dmDriverVersion <= 1333;
}
// The paper must be both the chosen and the output paper, with both flags set; otherwise the
// stored size is reported.
bool isCustomOf(const DriverDevMode& d, int id) {
    return (d.pvOptionFlags & 0x80000) && (d.pvPaperFlags & 1) && d.dmPublic.dmPaperSize == id &&
           d.pvOutputPaperSize == id;
}
} // namespace

// The custom size of a matching paper is rounded; the user definition 2000 truncates.
int CData::GetPaperSizeDimensions(WORD index, void* out, DWORD size) {
    const DriverDevMode& d = *m_pDevMode;
    int id = 0;
    if (out == nullptr || size != 8 || !isCurrentVersion(d) || !GetPaperSizeAt0(index, &id))
        return 0;
    int32_t v[2];
    // Tested before the id 2000, so that a user definition which is also the current custom paper
    // is rounded. 1480 gives 2098 here and 2097 in the truncating branch.
    if (isCustomOf(d, id)) {
        v[0] = to360Rounded(d.pvCustomWidthMm);
        v[1] = to360Rounded(d.pvCustomLengthMm);
    } else if (id == kUserDefinitionPaper) {
        v[0] = d.pvCustomWidthMm * 360 / 254;
        v[1] = d.pvCustomLengthMm * 360 / 254;
    } else {
        // The base class has to be named: an unqualified call would reach the accessor of this
        // class, which calls this method again without end.
        return CCfgDat::GetPaperSizeQword8(index, out, size) ? 1 : 0;
    }
    std::memcpy(out, v, sizeof v);
    return 1;
}

int CData::GetPaperSizeRecordCurrent(WORD index, void* out, DWORD size) {
    if (out == nullptr || size != 68 || !isCurrentVersion(*m_pDevMode) ||
        !CCfgDat::GetPaperSizeRecord(index, out, size))
        return 0;
    int32_t v[2];
    // The width and height take 8 bytes from offset 8 of the 68-byte record. If they cannot be
    // had, the copied record stays as it is and the result is still 1.
    if (GetPaperSizeDimensions(index, v, sizeof v))
        std::memcpy(static_cast<uint8_t*>(out) + 8, v, sizeof v);
    return 1;
}

int CData::GetUserPaperDimensions(WORD index, void* out, DWORD size) {
    const DriverDevMode& d = *m_pDevMode;
    int id = 0;
    if (out == nullptr || size != 8 || !isCurrentVersion(d) || !GetUserMediaId(index, &id))
        return 0;
    if (isCustomOf(d, id)) {
        // Handed out unconverted in tenths of a millimetre, whereas the model papers' accessor
        // gives 1/360 inch. GetPaperExtent does the conversion for user media.
        const int32_t v[2] = {d.pvCustomWidthMm, d.pvCustomLengthMm};
        std::memcpy(out, v, sizeof v);
        return 1;
    }
    return CUcf::GetUserMediaSize(index, out, size);
}

bool CData::GetPaperSizeQword8(WORD index, void* out, DWORD size) {
    // Calls by this name within the class, such as the one in GetPaperExtent, thus see the custom
    // size of the DEVMODE.
    return GetPaperSizeDimensions(index, out, size) != 0;
}
bool CData::GetPaperSizeRecord(WORD index, void* out, DWORD size) {
    return GetPaperSizeRecordCurrent(index, out, size) != 0;
}
int CData::GetUserMediaSize(WORD position, void* out, DWORD size) {
    return GetUserPaperDimensions(position, out, size);
}
