// The model-data records the adapter's rules read, taken field by field from the settings object's
// model tables. A record that cannot be read is a settings failure (10).
#pragma once

#include "pic_adapter_guard.h"

#include "c_data.h"
#include "c_data_fields.h"

#include <cstdint>

// Turns rows of the settings object's model tables into plain value structs. PicModel finds a row
// through record, which throws when there is none, and the reader for that table picks the fields
// out by fixed byte offsets. The values are copied, so a record does not depend on the row pointer
// afterwards. The readers fill the structs by position, so the order of a struct's members and the
// initializer in its reader must change together.
struct PicSourceRecord {
    int32_t id, nameIndex;
    uint32_t optionBits, flags, flags2;
    uint32_t marginCode; // the record's second option word
};

struct PicPaperRecord {
    int32_t id, textId;
    uint32_t kind;
    int32_t width, length;
    uint32_t sourceBits, flags, marginKind;
};

struct PicMediaRecord {
    int32_t id;
    uint32_t sourceBits, flags, flags3;
    int32_t nameIndex;
    // Kind 2 belongs in the second slot here, so KindSlot must not index this array: it gives 2
    // for that kind, past the end.
    int32_t defaultQuality[2]; // for colour kind 1, and for the others
};

struct PicPrintModeRecord {
    int32_t mediaId;
    uint32_t sourceBits, flags2, colorKinds;
    // By colour kind 1 (colour), 0 (grayscale), 2 (third kind).
    uint32_t management1[3], management2[3], quality[3];
};

struct PicPrintSettingRecord {
    int32_t qualityTextIndex, offered, modeId, mediaId, colorKind;
    uint32_t sourceBits;
    // Taken from the second lowest bit of the word at offset 128: 6 gives true, 5 gives false.
    bool offeredFlag;
    int32_t kind;
    int32_t colorPreset, colorMode;
};

class PicModel {
public:
    explicit PicModel(CData& s) : s_(s) {}

    int SourceCount() {
        return count([this](int* n) { return s_.GetPaperSourceCount(n); });
    }
    int PaperCount() {
        return count([this](int* n) { return s_.GetPaperSizeCount(n); });
    }
    int MediaCount() {
        return count([this](int* n) { return s_.GetMediaTypeCount(n); });
    }
    int PrintModeCount() {
        return count([this](int* n) { return s_.GetPrintModeCount(n); });
    }
    int PrintSettingCount() {
        return count([this](int* n) { return s_.GetPrintSettingCount(n); });
    }

    PicSourceRecord Source(int k) {
        const uint8_t* r = record(cdata::kPaperSources, k);
        // The initializer follows member order, not byte order, which is why the word at offset 6
        // comes last.
        return {cdata::s16(r, 0), cdata::s16(r, 2), cdata::u16(r, 4), cdata::u32(r, 8), cdata::u32(r, 12),
                cdata::u16(r, 6)};
    }
    PicPaperRecord Paper(int i) {
        const uint8_t* r = record(cdata::kPaperSizes, i);
        return {cdata::s16(r, 0),  cdata::s16(r, 2),  cdata::u16(r, 6),  cdata::s32(r, 8),
                cdata::s32(r, 12), cdata::u32(r, 16), cdata::u32(r, 20), r[46]};
    }
    PicMediaRecord Media(int i) {
        const uint8_t* r = record(cdata::kMediaTypes, i);
        return {cdata::s32(r, 0),  cdata::u32(r, 4),  cdata::u32(r, 8), cdata::u32(r, 12),
                cdata::s16(r, 16), {r[44], r[45]}};
    }
    PicPrintModeRecord PrintMode(int i) {
        const uint8_t* r = record(cdata::kPrintModes, i);
        // The per-kind blocks lie 88 bytes apart: the word at 78 for the first slot is at 166 and
        // 254 for the next two. The slots are in KindSlot order.
        return {cdata::s32(r, 12),
                cdata::u32(r, 16),
                cdata::u32(r, 24),
                cdata::u16(r, 48),
                {cdata::u16(r, 78), cdata::u16(r, 166), cdata::u16(r, 254)},
                {cdata::u16(r, 84), cdata::u16(r, 172), cdata::u16(r, 260)},
                {cdata::u16(r, 116), cdata::u16(r, 204), cdata::u16(r, 292)}};
    }
    PicPrintSettingRecord PrintSetting(int i) {
        const uint8_t* r = record(cdata::kPrintSettings, i);
        return {cdata::s16(r, 0),
                cdata::s16(r, 2),
                cdata::s16(r, 6),
                cdata::s32(r, 8),
                cdata::s16(r, 12),
                cdata::u32(r, 112),
                (cdata::u32(r, 128) & 2) != 0,
                cdata::s16(r, 140),
                cdata::s16(r, 16),
                cdata::s16(r, 18)};
    }

    // Slot of a colour kind in the per-kind words: 1 -> 0, 0 -> 1, 2 -> 2.
    static int KindSlot(int colorKind) {
        // Any other kind gives -1, so test the result before using it as an index.
        return colorKind == 1 ? 0 : colorKind == 0 ? 1 : colorKind == 2 ? 2 : -1;
    }

private:
    // A getter that answers false throws, so a returned 0 means an empty table and not a failed
    // read.
    template <class Get> int count(Get get) {
        int n = 0;
        if (!get(&n))
            throw PicAdapterError{kPicPrinterFailure};
        return n;
    }
    // The index is narrowed to 16 bits for the lookup, so -1 would ask for row 65535. Testing the
    // original index refuses it whatever the lookup found.
    const uint8_t* record(int table, int index) {
        size_t size = 0;
        const uint8_t* r = s_.RecordBytes(table, static_cast<WORD>(index), &size);
        if (!r || index < 0)
            throw PicAdapterError{kPicPrinterFailure};
        return r;
    }

    // Held by reference: the settings object must outlive this reader.
    CData& s_;
};
