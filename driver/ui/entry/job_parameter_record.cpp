// Record kind 1, the job parameter record, and the model sources it shares with the page record.
#include "job_parameter_record.h"

#include "brs_preparation.h"
#include "c_data.h"
#include "job_records.h"
#include "record_sources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Reads a signed little-endian word: bytes FF FF give -1. A missing record or an offset past its
// end reads as 0, which callers rely on instead of testing for a record.
int32_t RecordView::s16(size_t at) const {
    return data != nullptr && at + 2 <= size ? int16_t(data[at] | data[at + 1] << 8) : 0;
}

int32_t RecordView::s32(size_t at) const {
    if (data == nullptr || at + 4 > size)
        return 0;
    // The bytes are combined unsigned, so a high byte of 0x80 or more does not shift into the sign
    // of an int.
    return int32_t(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                   uint32_t(data[at + 3]) << 24);
}

// For these layout codes geometry and BuildJobParameterRecord take offsets from the printable-area
// records.
bool RecordSources::borderless() const {
    return layoutCode == 64 || layoutCode == 65 || layoutCode == 72 || layoutCode == 8272 ||
           layoutCode == 16448;
}

RecordView ModelRecord(CData& s, int table, int index) {
    RecordView v;
    // Tested before the cast to WORD: 65536 would otherwise wrap to record 0, and the -1 of a
    // failed search to record 65535.
    if (index >= 0 && index <= 0xFFFF)
        v.data = s.RecordBytes(table, WORD(index), &v.size);
    return v;
}

int32_t ToDots(int32_t value, int32_t resolution) {
    // Adds half a unit before dividing, so positive values are rounded: 7 at 600 dpi gives 12,
    // where truncation would give 11.
    return Wrap32((int64_t(value) * resolution + 180) / 360);
}

namespace {

// The paper-size record of the output paper that the source allows, else the last one.
int currentPaperIndex(CData& s) {
    int count = 0;
    s.GetPaperSizeCount(&count);
    const int id = s.GetDevMode()->pvOutputPaperSize;
    for (int i = 0; i < count; ++i)
        if (ModelRecord(s, kTablePaperSize, i).s16(0) == id && s.IsPaperAllowedForSource(WORD(i)))
            return i;
    // With an empty table this is -1, which ModelRecord turns into an empty view.
    return count - 1;
}

// A mode id is matched together with its media type, so both the word at 0 and the value at 12
// have to agree.
int findMode(CData& s, int mediaId, int modeId) {
    int count = 0;
    s.GetPrintModeCount(&count);
    for (int i = 0; i < count; ++i) {
        const RecordView m = ModelRecord(s, kTablePrintMode, i);
        if (m.s32(12) == mediaId && m.s16(0) == modeId)
            return i;
    }
    return -1;
}

struct JobParameterRecordArea {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

} // namespace

// Collects the table records that the page and job records draw on. The mode has to be found
// before the variant, because the variant's mode id is stored in the mode record.
RecordSources GatherSources(CData& s) {
    RecordSources r;
    DriverDevMode& d = *s.GetDevMode();
    r.paper = ModelRecord(s, kTablePaperSize, currentPaperIndex(s));
    r.source = ModelRecord(s, kTablePaperSource, d.pvPaperSourceIndex);
    int mediaCount = 0;
    s.GetMediaTypeCount(&mediaCount);
    // The loop runs on after a match, so the last record with the media id is the one kept.
    for (int i = 0; i < mediaCount; ++i)
        if (ModelRecord(s, kTableMediaType, i).s32(0) == d.pvMediaTypeId)
            r.media = ModelRecord(s, kTableMediaType, i);
    r.mode = ModelRecord(s, kTablePrintMode, findMode(s, d.pvMediaTypeId, d.pvModeId));
    // Picks the word that holds the variant's mode id and the matching block offset: 52 and 88 by
    // default, 54 and 176 for colour kind 2 if the header allows it, 50 and 0 for colour. The
    // blocks lie 88 bytes apart.
    size_t at = 52;
    r.variantBlock = 88;
    if (s.TestHeaderFlagsB(0x8000) && d.pvColorKind == 2)
        at = 54, r.variantBlock = 176;
    else if (d.dmPublic.dmColor == DMCOLOR_COLOR)
        at = 50, r.variantBlock = 0;
    r.variant = ModelRecord(s, kTablePrintMode, findMode(s, d.pvMediaTypeId, r.mode.s16(at)));
    r.xRes = d.pvResolution[0];
    r.yRes = d.pvResolution[1];
    r.layoutCode = s.GetLayoutCode();
    return r;
}

// A job text in the system code page, cut to `limit` bytes without leaving half a character.
uint32_t AnsiJobText(const WCHAR* text, uint32_t length, char* out, uint32_t limit) {
    if (text == nullptr || length == 0)
        return 0;
    char buffer[1040] = {};
    // The conversion goes through a larger buffer so that the cut can be made on whole characters.
    // Text needing more than 1039 bytes makes the call fail, and the result is then 0, not a cut
    // text.
    int n =
        WideCharToMultiByte(CP_ACP, 0, text, int(length), buffer, int(sizeof buffer - 1), nullptr, nullptr);
    if (n <= 0)
        return 0;
    uint32_t used = std::min(uint32_t(n), limit);
    if (used == limit) {
        // The last byte is a lead byte only if the bytes before it did not end a character there.
        uint32_t i = 0;
        // Walks whole characters from the start. With a limit of 5, three double-byte characters
        // step to 2, 4 and 6; 6 is past the end, so the half character goes and 4 bytes remain.
        while (i < used)
            i += IsDBCSLeadByte(BYTE(buffer[i])) ? 2 : 1;
        if (i > used)
            --used;
    }
    std::memcpy(out, buffer, used);
    // The terminator comes after the counted bytes, so `out` needs room for limit + 1.
    out[used] = 0;
    return used;
}

namespace {

// Working state while one job record is filled. The methods write into `r` and read each other's
// results there: geometry() needs flagsB, and block4() needs the sizes from geometry().
struct JobBuild {
    CData& s;
    MirelInfo* info;
    StructBuildState& b;
    DriverDevMode& d;
    RecordSources src;
    JobParameterRecord& r;

    uint32_t h20() { return s.HeaderDword(20); }
    uint32_t h24() { return s.HeaderDword(24); }
    uint32_t h28() { return s.HeaderDword(28); }
    uint32_t h32() { return s.HeaderDword(32); }
    bool duplex() const { return d.dmPublic.dmDuplex == 2 || d.dmPublic.dmDuplex == 3; }
    // Either bit counts as automatic; flagsB() treats duplex without them as manual.
    bool automaticDuplex() const { return (d.pvFlags964 & (0x4 | 0x20)) != 0; }
    uint32_t mb() const { return info->block->flags; }

    JobParameterRecordArea areaAt(int index) {
        const RecordView v = ModelRecord(s, kTablePrintableArea, index);
        return {v.s32(0), v.s32(4), v.s32(8), v.s32(12)};
    }
    // Finds the printable area for a margin setting. Only k == -1 is special: it keeps the index
    // in the paper record, while any other value lets the settings replace it.
    JobParameterRecordArea area(int k) {
        const WORD paper = WORD(currentPaperIndex(s));
        // This layout uses the area of the whole paper if the settings can supply it, and
        // otherwise falls through to the indexed one.
        if (src.layoutCode == 16448 && !(h28() & 0x200)) {
            int32_t whole[4] = {};
            if (s.GetPaperSizeArea(paper, whole))
                return {whole[0], whole[1], whole[2], whole[3]};
        }
        int index = src.paper.s16(32);
        if (k != -1 && !s.GetAreaIndexForMargin(&index, paper, 1))
            index = src.paper.s16(32);
        return areaAt(index);
    }
    LONG printerValue(int id, void* out, DWORD size) {
        DWORD n = size;
        return s.RegGetById(id, out, &n, 0);
    }

    uint32_t flagsA();
    uint32_t flagsB();
    void geometry();
    int32_t sourceId();
    int32_t paperId();
    void block2();
    void block3();
    void block4();
    void block5();
};

// Builds the first flag word from the paper, the variant, the source, the mode and the DEVMODE.
// Later lines override earlier ones, so their order is part of the result.
uint32_t JobBuild::flagsA() {
    int paperCount = 0;
    s.GetPaperSizeCount(&paperCount);
    // An index past the table is held to the last paper.
    const int pIndex = d.pvPaperIndex < paperCount ? d.pvPaperIndex : paperCount - 1;
    const uint32_t p = uint32_t(ModelRecord(s, kTablePaperSize, pIndex).s32(20));
    const uint32_t v = uint32_t(src.variantValue(108));
    const uint32_t sf = uint32_t(src.source.s32(12));
    const uint32_t m = uint32_t(src.mode.s32(20));
    const uint32_t f = d.pvFlags444;
    uint32_t a = 0;
    if ((f & 0x1) || (p & 0x8) || ((sf & 0x20) && !(v & 0x1)))
        a |= 0x1;
    if (f & 0x2)
        a |= 0x2;
    if ((f & 0x4) && !(p & 0x800) && !(sf & 0x200))
        a |= 0x4;
    // The mode record overrides the user's choice of bit 0x2: one flag forces it on, the other
    // off.
    if (m & 0x800)
        a |= 0x2;
    else if (m & 0x1000)
        a &= ~0x2u;
    // Bit 0x2 becomes the opposite of bit 0x4, so bit 0x4 has to be settled before this line.
    if (m & 0x10000)
        a = (a & ~0x2u) | ((a & 0x4) ? 0 : 0x2);
    if ((h20() & 0x10000000) && (m & 0x10000000) && (mb() & kMirelForceColor))
        a |= 0x8;
    // Bit 0x10 reports that one of the three options is set. Bits 0x20 and 0x40 name a single
    // side, so with both 0x400 and 0x800 set neither is added.
    if ((h24() & 0x400) && (f & (0x200 | 0x400 | 0x800))) {
        a |= 0x10;
        if ((f & 0x400) && !(f & 0x800))
            a |= 0x20;
        if ((f & 0x800) && !(f & 0x400))
            a |= 0x40;
    }
    if ((h24() & 0x8000) && d.pvColorKind == 2)
        a |= 0x80;
    if (b.brsFlags & 0x2)
        a |= 0x100;
    return a;
}

// Builds the second flag word, whose top bit is always set. The duplex marker step clears bits set
// above it, and geometry() may later drop bit 0x10.
uint32_t JobBuild::flagsB() {
    const uint32_t s12 = uint32_t(src.source.s32(12));
    const uint32_t f472 = d.pvLayoutFlags, f476 = d.pvOptionFlags, f484 = d.pvMediaFlags, f488 = d.pvFlags488;
    uint32_t x = 0x80000000u;
    if ((f484 & 0x1) && (f484 & 0x100) && !(s12 & 0x1))
        x |= 0x1;
    if (s12 & 0x1)
        x |= 0x4000000 | 0x200;
    if (mb() & kMirelFlag400)
        x |= 0x2;
    if (f476 & 0x1)
        x |= 0x4;
    if (d.pvFlags288 & 0x1)
        x |= 0x8;
    if ((d.pvFlags952 & 0x2) || (f472 & 0x4))
        x |= 0x10;
    if (f472 & 0x4)
        x |= 0x10000;
    if ((f488 & 0x1) && !src.media.has(8, 0x4))
        x |= 0x20;
    if (f484 & 0x2)
        x |= 0x40;
    if (d.pvFlags444 & 0x8)
        x |= 0x80;
    const bool sideFeed = (x & (0x1 | 0x400)) != 0 || (f484 & 0x8);
    if (f484 & 0x8)
        x |= 0x400;
    // With side feed and media flag 0x100, flag 0x20 decides between two bits: without it 0x200 is
    // set here, with it 0x800 follows below.
    if ((f472 & 0x10) || (h20() & 0x1000) || d.pvMultiPage < 0 || duplex() ||
        (sideFeed && (f484 & 0x100) && !(f484 & 0x20)))
        x |= 0x200;
    if (sideFeed && (f484 & 0x100) && (f484 & 0x20))
        x |= 0x800;
    // Manual duplex gets 0x1000 and one bit for the pass; when both pass flags are present the
    // back side wins.
    if (duplex() && !automaticDuplex()) {
        x |= 0x1000;
        if (mb() & kMirelManualDuplexBack)
            x |= 0x2000;
        else if (mb() & kMirelManualDuplex)
            x |= 0x4000;
    }
    // The marker takes the place of the ordinary pass bits, so it has to come after the lines that
    // set 0x4000 and 0x200.
    if (duplex() && (mb() & kMirelDuplexMarker))
        x = (x | 0x8000 | 0x2000) & ~(0x4000u | 0x200u);
    if ((d.dmPublic.dmColor == DMCOLOR_MONOCHROME && (src.mode.s16(48) & 0x4)) ||
        ((f476 & 0x1000) && d.pvColorPreset == 2 && (d.pvCorrectionMode == 4 || d.pvCorrectionMode == 7)) ||
        ((mb() & kMirelForceColor) && info->block->colorAtCreation == DMCOLOR_MONOCHROME))
        x |= 0x40000;
    if ((f488 & 0x1) && (f488 & 0x4) && (mb() & kMirelFlag10))
        x |= 0x80000;
    DWORD silent = 0;
    const bool haveSilent = printerValue(127, &silent, 4) == ERROR_SUCCESS;
    if (h20() & 0x3000000) {
        // A value stored for the printer beats the model's default, which is header bit 0x2000000.
        // The mode record is asked only if the header has neither bit.
        if (haveSilent ? silent == 1 : (h20() & 0x2000000) != 0)
            x |= 0x200000;
    } else if (src.mode.has(20, 0x4000000)) {
        x |= 0x200000;
    }
    if (duplex() && automaticDuplex())
        x |= 0x400000;
    WCHAR dataFile[260] = {}, command[64] = {};
    // The call returns the number of characters copied, so a missing or empty entry sets no bit.
    if (s.Flnx().GetDataFilePath(dataFile, 260) &&
        GetPrivateProfileStringW(u"ModelDependentCommand", u"PrePrintJS0", u"", command, 64, dataFile) > 0)
        x |= 0x800000;
    if ((h20() & 0x4000000) && (d.pvFlags444 & 0x100))
        x |= 0x1000000;
    else if (h32() & 0xC00) {
        // Uses the stored value the other way round from bit 0x200000: 0 sets this bit. With
        // nothing stored, it is set when header bit 0x400 is clear.
        if (haveSilent ? silent == 0 : !(h32() & 0x400))
            x |= 0x1000000;
    } else if (src.mode.has(24, 0x1)) {
        x |= 0x1000000;
    }
    DWORD platen = 0;
    if ((h24() & (0x8 | 0x10)) && printerValue(121, &platen, 4) == ERROR_SUCCESS && (platen & 0x1))
        x |= 0x2000000;
    return x;
}

// Works out the printable, band and page sizes in dots and the top offset. Band and page start
// from the same size and are then reduced by separate rules. The width cap comes before the
// exchange of width and height, and the flag correction comes last because it compares the final
// sizes.
void JobBuild::geometry() {
    const int32_t* e = d.pvPaperExtent;
    const int32_t* a = d.pvPaperMargins; // left, top, right, bottom
    const int32_t* bb = d.pvRect900;
    // 32-bit arithmetic as the band writer reads it: a DEVMODE of any content wraps, it never traps.
    const int32_t w = Wrap32(int64_t(e[0]) + bb[0] + bb[2] - a[0] - a[2]);
    const int32_t h = Wrap32(int64_t(e[1]) + bb[1] + bb[3] - a[1] - a[3]);
    const JobParameterRecordArea bySetting = area(int16_t(d.pvWord492));
    // Both stay 0 for other layouts, so their printable size is the full paper extent.
    int32_t ex = 0, ey = 0;
    if (src.borderless()) {
        ex = ToDots(bySetting.left + bySetting.right, src.xRes);
        ey = (src.layoutCode == 16448 && (h28() & 0x200))
                 ? 0
                 : ToDots(bySetting.top + bySetting.bottom, src.yRes);
    }
    r.printableWidth = Wrap32(int64_t(e[0]) - ex);
    r.printableHeight = Wrap32(int64_t(e[1]) - ey);
    r.bandWidth = w;
    r.bandHeight = h;
    const int code = src.layoutCode;
    if (!((h28() & 0x200) && (code == 64 || code == 65 || code == 16448))) {
        if ((d.pvFlags952 & 0x2) && !src.source.has(8, 0x20000)) {
            const int32_t diff =
                Wrap32(int64_t(areaAt(src.paper.s16(28)).bottom) - areaAt(src.paper.s16(30)).bottom);
            // Only a larger bottom margin in the first area shortens the band: a difference of 18
            // at 600 dpi takes off 30 dots.
            if (diff > 0)
                r.bandHeight = Wrap32(int64_t(r.bandHeight) - ToDots(diff, src.yRes));
        }
        r.bandHeight = Wrap32(int64_t(r.bandHeight) - ey);
        if ((h20() & 0x40000) && src.borderless())
            r.bandHeight = Wrap32(
                int64_t(r.bandHeight) +
                ToDots(Wrap32(int64_t(areaAt(src.paper.s16(32)).top) - areaAt(src.paper.s16(42)).bottom),
                       src.xRes));
    }
    // The page takes the untrimmed size, so the band height reductions above do not reach it.
    r.pageWidth = w;
    r.pageHeight = h;
    // Custom and user papers narrower than every listed size of the source lose the side allowance.
    const int paperSize = d.dmPublic.dmPaperSize;
    if (!(h28() & 0x200) && ((d.pvMediaFlags & 0x8) || (d.pvLayoutFlags & 0x4)) &&
        (paperSize == 256 || s.IsUserPaperId(paperSize))) {
        const int32_t c = (42 * src.xRes + 180) / 360;
        // Still scaled by 360, so m / 360 is the sum of both sides in dots and m / 720 is half of
        // it. Sides of 10 and 10 at 600 dpi give 12180, hence 33 and 16; with c at 70 an unmatched
        // paper loses 86 dots.
        const int32_t m = src.xRes * (bySetting.left + bySetting.right) + 180;
        int count = 0;
        s.GetPaperSizeCount(&count);
        bool near = false;
        for (int i = 0; i < count && !near; ++i) {
            const RecordView p = ModelRecord(s, kTablePaperSize, i);
            near = p.s16(0) != 256 && s.IsPaperAllowedForSource(WORD(i)) &&
                   std::llabs(int64_t(ToDots(p.s32(8), src.xRes)) + m / 360 - r.bandWidth) <= c;
        }
        if (!near) {
            r.bandWidth = Wrap32(int64_t(r.bandWidth) - c - m / 720);
            r.pageWidth = Wrap32(int64_t(r.pageWidth) - c - m / 720);
        }
    }
    if (h28() & 0x200) {
        const bool mediaFlag = src.media.has(8, 0x200000);
        int32_t reduction = 0;
        if (code == 64 || code == 65) {
            const JobParameterRecordArea a0 = area(0), a1 = area(-1);
            const int32_t sum = a0.top + a0.bottom + a1.top + a1.bottom;
            // The allowance of 156/360 inch is added before rounding; alone it is 260 dots at 600
            // dpi.
            reduction = ToDots(mediaFlag ? sum + 156 : sum, src.yRes);
        } else if (code == 16448 && mediaFlag && (d.pvFlags952 & 0x2)) {
            reduction = ToDots(156, src.yRes);
        }
        r.bandHeight = Wrap32(int64_t(r.bandHeight) - reduction);
        r.pageHeight = Wrap32(int64_t(r.pageHeight) - reduction);
    }
    // No width may exceed what the source can feed. A missing source record reads as 0 and brings
    // both widths down to 0.
    const int32_t limit = ToDots(src.source.s32(48), src.xRes);
    r.bandWidth = std::min(r.bandWidth, limit);
    r.pageWidth = std::min(r.pageWidth, limit);
    // Exchanged only after the cap, because the limit applies to the width across the feed.
    if (d.pvOptionFlags & 0x200) {
        std::swap(r.printableWidth, r.printableHeight);
        std::swap(r.bandWidth, r.bandHeight);
        std::swap(r.pageWidth, r.pageHeight);
    }
    // After a half turn the paper's bottom margin is the one at the top; two turns cancel.
    const bool oneOf = ((d.pvLayoutFlags & 0x800) != 0) != ((d.pvLayoutFlags & 0x100) != 0);
    int32_t t = oneOf ? a[3] : a[1];
    if (src.borderless())
        t = ToDots(((h24() & 0x4) ? areaAt(src.paper.s16(44)) : area(-1)).top, src.xRes);
    r.topOffset = Wrap32(int64_t(t) - bb[1]);
    // With equal band and page sizes bit 0x10 is withdrawn, unless 0x10000 is set too. This needs
    // flagsB to be filled before geometry() is called.
    if (!(r.flagsB & 0x10000) && r.bandWidth == r.pageWidth && r.bandHeight == r.pageHeight)
        r.flagsB &= ~0x10u;
}

int32_t JobBuild::sourceId() {
    // The DEVMODE's source stands unless the header and the source record both ask for a
    // substitute.
    if (!((h32() & (0x4 | 0x8)) && src.source.has(12, 0x40)))
        return d.dmPublic.dmDefaultSource;
    const uint32_t want = s.IsDefaultMediaAndPaper() ? 0x2000 : 0x10;
    const uint32_t side = uint32_t(src.source.s32(8)) & 0x400000;
    int count = 0;
    s.GetPaperSourceCount(&count);
    for (int i = 0; i < count; ++i) {
        const RecordView v = ModelRecord(s, kTablePaperSource, i);
        // The first source with the wanted flag and the same 0x400000 bit is taken; if none
        // matches, the first source in the table is.
        if (v.has(12, want) && (uint32_t(v.s32(8)) & 0x400000) == side)
            return v.s16(0);
    }
    return ModelRecord(s, kTablePaperSource, 0).s16(0);
}

// Listed papers keep their id. User papers are treated as custom, and a custom paper is reported
// as the nearest listed width, as 3000 when short, or as 256.
int32_t JobBuild::paperId() {
    int32_t id = d.pvOutputPaperSize;
    if (s.IsUserPaperId(id))
        id = 256;
    if (id != 256)
        return id;
    if (!(h28() & 0x200) && (d.pvMediaFlags & 0x1)) {
        int count = 0;
        s.GetPaperSizeCount(&count);
        int32_t best = 256, bestDistance = 0;
        for (int i = 0; i < count; ++i) {
            const RecordView p = ModelRecord(s, kTablePaperSize, i);
            const int32_t pid = p.s16(0);
            if (pid == 256 || pid == 2000 || !s.IsPaperAllowedForSource(WORD(i)))
                continue;
            // Widths are compared in tenths of a millimetre: 2976 becomes 2100. On a tie the
            // earlier paper stays, and a `best` of 256 means that none has been taken yet.
            const int32_t distance = std::abs((p.s32(8) * 254 + 180) / 360 - d.dmPublic.dmPaperWidth);
            if (best == 256 || distance < bestDistance)
                best = pid, bestDistance = distance;
        }
        return best;
    }
    // Up to 1500 tenths of a millimetre counts as short: 3543 dots at 600 dpi is 1499 and gives
    // 3000. A resolution of 0 skips the division and gives 256.
    return src.yRes > 0 && (int64_t(d.pvPaperExtent[1]) * 254) / src.yRes <= 1500 ? 3000 : 256;
}

void JobBuild::block2() {
    JobRecordBlock2* k = r.block2;
    const uint32_t head = s.HeaderDword(124);
    // A zero header word means the model has no such block; the pointer is cleared along with it
    // so that the record shows the block as absent.
    if (head == 0) {
        FreeLockedBlock(k), r.block2 = nullptr;
        return;
    }
    const uint8_t* o = d.pvOptionBytes; // DEVMODE bytes 408..418
    const bool fixed = d.pvColorPreset != 0 || d.pvByte426 != 1;
    uint32_t flags = head;
    if (!(o[7] & 0x1))
        flags &= ~0x8u;
    if ((h32() & (0x4 | 0x8)) && (!automaticDuplex() || s.IsPaperOrMediaExcluded()))
        flags &= ~0x201u;
    if (fixed)
        flags &= ~0x800u;
    k->version = b.jobBlock2;
    k->flags = flags;
    // Maps a signed percentage to a factor where 1024 is unchanged: 0 gives 1024, 50 gives 1536
    // and -100 gives 0.
    k->value8 = ((int8_t(o[0]) + 100) * 1024) / 100;
    const int64_t dd = int32_t(d.pvDword18824), cc = int32_t(d.pvDword18828);
    k->value12 = fixed ? 1024 : int32_t((dd * 1024 + 50) / 100);
    // Both percentages are multiplied in 64 bits and rounded once: 50 and 100 give 512.
    k->value16 = fixed ? 1024 : int32_t((cc * dd * 1024 + 5000) / 10000);
    k->byte409 = int8_t(o[1]);
    k->byte410 = o[2];
    k->byte411 = o[3];
    k->byte412 = o[4];
    k->byte413 = o[5];
    k->byte414 = o[6];
    DWORD value = 0;
    // For these models the printer's stored value replaces the DEVMODE byte, and a failed read
    // counts as 0.
    if (h24() & (0x20 | 0x40))
        k->platen = printerValue(121, &value, 4) == ERROR_SUCCESS && (value & 0x2) ? 1 : 0;
    else
        k->platen = o[8];
    value = 0;
    if (h24() & 0x4000)
        k->rotation = printerValue(150, &value, 4) == ERROR_SUCCESS ? uint16_t(value) : 0;
    else
        k->rotation = o[9];
    k->byte418 = o[10];
}

void JobBuild::block3() {
    JobRecordBlock3* k = r.block3;
    // Without the header flag the block is dropped, its three buffers before the block that points
    // to them.
    if (!(h20() & 0x4000)) {
        FreeLockedBlock(k->inkCodes);
        FreeLockedBlock(k->jobText1);
        FreeLockedBlock(k->jobText2);
        FreeLockedBlock(k), r.block3 = nullptr;
        return;
    }
    k->version = b.jobBlock3;
    BYTE key[16] = {};
    const uint32_t mask = s.HeaderDword(176);
    // Keeps the key bytes whose mask bit is set and packs them together: a mask of 0x5 stores
    // key[0] and key[2] with a count of 2.
    if (static_cast<CCfgDat&>(s).GetInkVariantKey(WORD(s.HeaderDword(172)), key))
        for (int j = 0; j < 16; ++j)
            if (mask & (1u << j))
                k->inkCodes[k->inkCodeCount++] = char(key[j]);
    const MirelBlock& mb = *info->block;
    k->jobText1Length = AnsiJobText(mb.jobText1, mb.jobText1Length, k->jobText1, kJobText1Limit);
    k->jobText2Length = AnsiJobText(mb.jobText2, mb.jobText2Length, k->jobText2, kJobText2Limit);
}

// Describes an outer and an inner size from the band and page sizes, so geometry() must have run,
// including its exchange of width and height.
void JobBuild::block4() {
    JobRecordBlock4* k = r.block4;
    const bool wide = (h28() & 0x200) != 0;
    const bool made =
        wide ? src.source.has(8, 0x40000) : (src.source.has(8, 0x400000) && src.layoutCode != 16448);
    if (!made) {
        FreeLockedBlock(k), r.block4 = nullptr;
        return;
    }
    k->version = b.jobBlock4;
    if (wide && src.layoutCode == 16448) {
        k->outerWidth = r.bandWidth;
        k->outerHeight = r.bandHeight;
        k->innerWidth = r.pageWidth;
        k->innerHeight = r.pageHeight;
        return;
    }
    JobParameterRecordArea o;
    if (h24() & 0x4) {
        if (src.borderless())
            o = areaAt(src.paper.s16(44));
    } else {
        o = area(-1);
    }
    const JobParameterRecordArea in = area(int16_t(d.pvWord492));
    auto dots = [&](int32_t v) { return ToDots(v, src.xRes); };
    // Each margin is rounded on its own before the subtraction: outer sides of 10 and inner sides
    // of 5 at 600 dpi give 17 + 17 - 8 - 8 = 18, and an xOffset of 9.
    const int32_t dd = dots(o.left) + dots(o.right) - dots(in.right) - dots(in.left);
    k->outerWidth = r.bandWidth + dd;
    k->outerHeight = r.bandHeight;
    k->innerWidth = r.pageWidth + dd;
    k->xOffset = dots(o.left) - dots(in.left);
    if (wide) {
        k->innerHeight = r.pageHeight;
    } else {
        k->yOffset = dots(o.top) - dots(in.top);
        k->innerHeight = r.pageHeight + dots(o.top) + dots(o.bottom) - dots(in.top) - dots(in.bottom);
    }
}

void JobBuild::block5() {
    JobRecordBlock5* k = r.block5;
    const uint8_t n = s.HeaderByte(130);
    // The list holds a count and at most seven codes.
    if (!(s.HeaderDword(40) & 0x2) || n == 0 || n > 7) {
        FreeLockedBlock(k->codes);
        FreeLockedBlock(k), r.block5 = nullptr;
        return;
    }
    k->version = b.jobBlock5;
    uint8_t value[8] = {};
    // The list is copied only if its own count agrees with the model's; otherwise the block stays
    // without this printer's codes.
    if (printerValue(147, value, 8) == ERROR_SUCCESS && value[0] == n)
        std::memcpy(k->codes, value, 1 + n);
}

} // namespace

// Frees a finished record or one whose allocation stopped halfway, so nested buffers are reached
// only through blocks that exist. Inner buffers go before the block that holds their pointers.
void FreeJobParameterRecord(JobParameterRecord* r) {
    if (r == nullptr)
        return;
    FreeLockedBlock(r->block1);
    FreeLockedBlock(r->statusText);
    FreeLockedBlock(r->block2);
    if (r->block3) {
        FreeLockedBlock(r->block3->inkCodes);
        FreeLockedBlock(r->block3->jobText1);
        FreeLockedBlock(r->block3->jobText2);
        FreeLockedBlock(r->block3);
    }
    FreeLockedBlock(r->block4);
    if (r->block5) {
        FreeLockedBlock(r->block5->codes);
        FreeLockedBlock(r->block5);
    }
    FreeLockedBlock(r->outputModulePath);
    FreeBrsBlock(r->brs);
    FreeLockedBlock(r);
}

// Allocates everything first, then fills the fixed fields, then the optional blocks. The caller
// owns the result and returns it through FreeJobParameterRecord; null means that memory ran out or
// the build state held an error.
JobParameterRecord* BuildJobParameterRecord(MirelInfo* info) {
    CData& s = *info->block->settings;
    StructBuildState& b = *info->build;
    auto* r = static_cast<JobParameterRecord*>(BuildAlloc(&b, sizeof(JobParameterRecord)));
    if (r == nullptr)
        return nullptr;
    r->statusText = static_cast<char*>(BuildAlloc(&b, 260));
    r->outputModulePath = static_cast<char*>(BuildAlloc(&b, kModulePathBytes));
    // The versions in the build state decide which optional blocks exist; any other version leaves
    // the pointer without a block, and the fill step below skips it.
    if (b.jobBlock2 == 1 || b.jobBlock2 == 2)
        r->block2 = static_cast<JobRecordBlock2*>(BuildAlloc(&b, sizeof(JobRecordBlock2)));
    if (b.jobBlock3 == 1)
        if ((r->block3 = static_cast<JobRecordBlock3*>(BuildAlloc(&b, sizeof(JobRecordBlock3))))) {
            r->block3->inkCodes = static_cast<char*>(BuildAlloc(&b, 260));
            r->block3->jobText1 = static_cast<char*>(BuildAlloc(&b, 520));
            r->block3->jobText2 = static_cast<char*>(BuildAlloc(&b, 520));
        }
    if (b.jobBlock4 == 1)
        r->block4 = static_cast<JobRecordBlock4*>(BuildAlloc(&b, sizeof(JobRecordBlock4)));
    if (b.jobBlock5 == 1)
        if ((r->block5 = static_cast<JobRecordBlock5*>(BuildAlloc(&b, sizeof(JobRecordBlock5)))))
            r->block5->codes = static_cast<uint8_t*>(BuildAlloc(&b, kCodeListSize));
    // One test covers all the allocations above, before any of the buffers is filled.
    if (b.error != kBuildOk) {
        FreeJobParameterRecord(r);
        return nullptr;
    }
    DriverDevMode& d = *s.GetDevMode();
    JobBuild j{s, info, b, d, GatherSources(s), *r};
    r->version = b.jobVersion;
    r->seven = 7;
    r->variant56 = j.src.variantValue(56);
    r->xResolution = j.src.xRes;
    r->yResolution = j.src.yRes;
    r->mode44 = j.src.mode.s16(44);
    r->mode46 = j.src.mode.s16(46);
    r->dword848 = d.pvDword848;
    r->mediaId = JobMediaId(d);
    r->passKind = j.src.mode.has(20, 0x4000) ? 2 : 1;
    r->copies = d.dmPublic.dmCopies;
    r->flagsA = j.flagsA();
    // Must stay ahead of geometry(), which reads this word and may clear a bit in it.
    r->flagsB = j.flagsB();
    j.geometry();
    r->sourceId = j.sourceId();
    r->paperId = j.paperId();
    r->allOnes = 0xFFFF;
    r->variant60 = j.src.variantValue(60);
    if (j.src.borderless())
        r->borderlessLeft = ((j.h24() & 0x4) ? j.areaAt(j.src.paper.s16(44)) : j.area(-1)).left;
    int32_t word828 = 0;
    std::memcpy(&word828, &d.pvWord828, 4);
    r->word828 = uint32_t(word828);
    const MirelBlock& mb = *info->block;
    if (mb.statusText != nullptr && mb.statusLength > 0) {
        // At most 259 of the 260 allocated bytes are overwritten, which keeps the last one out of
        // reach of the text.
        const size_t n = std::min<size_t>(mb.statusLength, 259);
        std::memcpy(r->statusText, mb.statusText, n);
    } else {
        FreeLockedBlock(r->statusText), r->statusText = nullptr;
    }
    WCHAR path[260] = {};
    s.GetModuleMapPath(11, path, 260);
    WideCharToMultiByte(CP_ACP, 0, path, -1, r->outputModulePath, int(kModulePathBytes), nullptr, nullptr);
    // Records built here carry no block 1, so JobRecordsEqual finds a null pointer there on both
    // sides.
    FreeLockedBlock(r->block1), r->block1 = nullptr;
    if (r->block2)
        j.block2();
    if (r->block3)
        j.block3();
    if (r->block4)
        j.block4();
    if (r->block5)
        j.block5();
    r->brs = BuildBrsBlock(s, b);
    return r;
}
